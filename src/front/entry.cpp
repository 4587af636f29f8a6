#include "front/entry.h"

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "common/blocks.h"
#include "common/filenames.h"
#include "front/batch.h"
#include "front/check.h"
#include "front/diff.h"
#include "front/helptext.h"
#include "front/interactive.h"
#include "front/listing.h"
#include "front/typednames.h"
#include "platform/dospaths.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "screen/video.h"
#include "store/pane.h"

namespace {

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Whether the pane name `expanded`, made from the parameter `typed`, keeps
// its whole name when it is expanded; one that would be cut names another
// file, so it is refused with a line naming it.
bool NameFits(const std::string& typed, const std::string& expanded) {
  if (FullFileNameFits(expanded)) return true;
  ErrorWriteLine("zkmshift: path too long for a DOS file name: " + typed);
  return false;
}

// Whether a typed file name names an existing entry or is a DOS name; one
// that is neither is refused with a line naming it.
bool TypedNameUsable(const std::string& typed, std::string_view ext, TypedExt how, std::string& dos) {
  std::string refused;
  if (DosFormOfTyped(typed, ext, how, dos, refused)) return true;
  ErrorWriteLine("zkmshift: " + NotADosNameText(refused));
  return false;
}

// Whether the unit a '-' or '*' command names keeps its name: a name part
// longer than a DOS file name's would be cut, and so name another unit (and
// another unit file); it is refused with a line naming it.
bool UnitNameUsable(const std::string& typed) {
  const std::size_t from = typed.find_last_of("\\/:");
  const std::string_view last = std::string_view(typed).substr(from == std::string::npos ? 0 : from + 1);
  if (SplitPath(typed).Name.size() == last.substr(0, last.find('.')).size()) return true;
  ErrorWriteLine("zkmshift: " + NotADosNameText(last));
  return false;
}

// The file names of the command line that the panes will expand: batch
// mode's library and the unit files of its '+' commands, and in interactive
// mode parameters 1 and 2 (the directories of a pattern for the picker).
bool StartNamesFit() {
  const std::string p1 = ParamStr(1);
  std::string dos;
  if (BatchModeChosen()) {
    if (p1 == "?" || p1 == "/?") return true;
    if (!TypedNameUsable(p1, "ZKM", TypedExt::Default, dos) || !NameFits(p1, DefaultExt(dos, "ZKM")))
      return false;
    for (int i = 2; i <= ParamCount(); ++i) {
      const std::string param = ParamStr(i);
      if (param.size() <= 2) continue;
      const std::string_view command = std::string_view(param).substr(0, 2);
      const std::string name = param.substr(2);
      if (command == "/+" && !TypedNameUsable(name, "ZKM", TypedExt::Replace, dos)) return false;
      if ((command == "/-" || command == "/*") && !UnitNameUsable(name)) return false;
      // A unit file or target of any length is named from its directory's
      // drive; only one that no drive can take is refused.
      std::string refused;
      if ((command == "/+" ||
           (command == "/*" && DosFormOfTyped(name, "ZKM", TypedExt::Replace, dos, refused))) &&
          !NameFits(name, StripExt(dos) + ".ZKM"))
        return false;
    }
    return true;
  }
  const std::string p2 = ParamStr(2);
  // A directory opens the picker there.
  if (TypedDirectory(p1, dos)) {
    if (!NameFits(p1, dos + "*.ZKB")) return false;
  } else {
    if (!p1.empty() && !TypedNameUsable(p1, "ZKB", TypedExt::Default, dos)) return false;
    if (!p1.empty() && !HasWildcard(p1) && !NameFits(p1, DefaultExt(dos, "ZKB"))) return false;
  }
  if (TypedDirectory(p2, dos)) return NameFits(p2, dos + "*.ZKM");
  if (!p2.empty() && !TypedNameUsable(p2, "ZKM", TypedExt::Default, dos)) return false;
  return p2.empty() || HasWildcard(p2) || NameFits(p2, dos);
}

// The options, after the syntax listing of --help.
constexpr std::string_view kOptionLines[] = {
    "",
    "   Options:",
    "",
    "   --list LIBRARY          the units of a library, one line each:",
    "                           name, code, data and symbols sizes, uses",
    "   --list --json LIBRARY   the same as one JSON array",
    "   --check LIBRARY...      damaged, doubled and missing units",
    "   --diff OLD NEW          how two libraries differ, a line per unit:",
    "                           - only in OLD, + only in NEW, ~ changed",
    "   --diff --json OLD NEW   the same as one JSON array",
    "   -h, --help              this text",
    "   -V, --version           the version",
};

// A parameter that is meant as an option: "--..." or "-" and a letter.
bool LooksLikeOption(std::string_view p) {
  if (p.size() >= 2 && p[0] == '-' && p[1] == '-') return true;
  return p.size() >= 2 && p[0] == '-' && ((p[1] >= 'a' && p[1] <= 'z') || (p[1] >= 'A' && p[1] <= 'Z'));
}

int UsageError(const std::string& line) {
  ErrorWriteLine("zkmshift: " + line);
  ErrorWriteLine("Try 'zkmshift --help'.");
  return 2;
}

// --list [--json] LIBRARY, --diff [--json] OLD NEW (--json may also stand
// first or last) and --check LIBRARY...: the names must fit as for a pane;
// nothing is written to any file.
int RunOption(const std::string& first) {
  std::string mode;  // "--list" or "--diff"; none for --check
  bool json = false;
  std::vector<std::string> names;
  for (int i = 1; i <= ParamCount(); ++i) {
    const std::string p = ParamStr(i);
    if (i == 1 && p == "--check") continue;
    if (first != "--check" && (p == "--list" || p == "--diff") && mode.empty()) {
      mode = p;
    } else if (first != "--check" && (p == "--list" || p == "--diff") && p != mode) {
      return UsageError("--list and --diff cannot be given together");
    } else if (first != "--check" && p == "--json" && !json) {
      json = true;
    } else if (LooksLikeOption(p)) {
      return UsageError("unknown option '" + p + "'");
    } else {
      names.push_back(p);
    }
  }
  if (first != "--check" && mode.empty()) return UsageError("--json goes with --list or --diff");
  const bool list = mode == "--list";
  const bool diff = mode == "--diff";
  if (diff && names.size() != 2) return UsageError("--diff takes two libraries, the old and the new");
  const std::string option = mode.empty() ? "--check" : mode;
  if (names.empty()) return UsageError(option + " needs a library");
  if (list && names.size() > 1) return UsageError("--list takes one library");
  // Each name reaches the entry it spells, as a pane's name does.
  for (std::string& n : names) {
    std::string dos;
    if (!TypedNameUsable(n, "ZKB", TypedExt::Default, dos) || !NameFits(n, DefaultExt(dos, "ZKB"))) return 2;
    n = dos;
  }
  if (diff) return DiffLibraries(names[0], names[1], json);
  return list ? ListLibrary(names[0], json) : CheckLibraries(names);
}

}  // namespace

void MainProcedure() {
  IgnoreBreak();
  Interactive = !BatchModeChosen();
  if (Interactive) {
    RunInteractive();
  } else {
    RunBatch();
  }
}

void ShowUsage() {
  ConsoleWriteLine(BannerLine());
  ConsoleWriteLine("");
  ShowSyntax();
  for (std::string_view line : kOptionLines) ConsoleWriteLine(line);
}

namespace {

// The exit status of a run that wrote to standard output: a failed write
// makes it 1, with one line on standard error.
int Finish(int status) {
  if (ReportConsoleError() && status == 0) return 1;
  return status;
}

void EndWithoutMemory();

// The exit status of a run that ends without memory: 1, but 2 for --diff,
// whose 1 says that the libraries differ.
int g_noMemoryStatus = 1;

// The run proper; ProgramMain adds the last net for memory around it.
int RunProgram(int argc, char** argv) {
  // Before anything is opened: a library must never take the number of a
  // closed standard stream.
  if (!OpenClosedStandardStreams()) {
    ErrorWriteLine("zkmshift: a closed standard stream cannot be opened on /dev/null");
    return 2;
  }
  SetParams(argc, argv);
  IgnoreWriteSignals();
  const std::string first = ParamStr(1);
  if (first == "--help" || first == "-h") {
    ShowUsage();
    return 0;
  }
  if (first == "--version" || first == "-V") {
    ConsoleWriteLine(BannerLine());
    return 0;
  }
  const bool option = first == "--list" || first == "--json" || first == "--check" || first == "--diff";
  if (!option && LooksLikeOption(first)) return UsageError("unknown option '" + first + "'");
  InitCommon();
  // Full names are built on the current directory; one that has no DOS form
  // would give wrong names, so nothing is touched.
  if (CurrentDosDir().empty()) {
    ErrorWriteLine(CurrentDirHoldsBackslash() ? "zkmshift: the current directory's path holds a '\\', "
                                                "which no DOS name can"
                                              : "zkmshift: the current directory cannot be determined");
    RunExitSteps();
    return 2;
  }
  if (option) {
    const int status = RunOption(first);
    RunExitSteps();
    return status;
  }
  if (!StartNamesFit()) {
    RunExitSteps();
    return 2;
  }
  if (!BatchModeChosen()) {
    InitScreen();
  } else if (!TryInitScreen()) {
    // Batch mode shows no screen, but its code shares the screen's areas;
    // without memory for them the run ends as any other refusal does.
    EndWithoutMemory();
    return 1;
  }
  MainProcedure();
  RunExitSteps();
  TerminalStop();
  return Interactive ? 0 : BatchExitStatus();
}

// Memory that the store and the screens ask for comes from the heap, and a
// refusal there is reported ("Not enough memory"). The standard library's
// strings and containers can be refused anywhere; the places that ask for
// much (the reader's name index, the picker's listing) catch that
// themselves, and any other refusal ends the program here, cleanly: a
// pane's save in progress gives up its temporary file, nothing more is
// written, and the terminal is given back.
// The way out asks for no memory of its own; should it still meet a refusal
// (in an exit step, say), it ends at once.
void EndWithoutMemory() {
  static bool ending = false;
  if (ending) std::_Exit(g_noMemoryStatus);
  ending = true;
  try {
    for (PaneRec& p : Panes) AbandonFile(p.FileVar);
    RunExitSteps();
    TerminalStop();
  } catch (const std::bad_alloc&) {
  }
  ErrorWriteLine("zkmshift: not enough memory; the program ended without saving");
}

// What throwing std::bad_alloc asks of malloc for the exception itself (its
// header and the object); the same size, so that the block given back just
// before is the one it gets.
constexpr std::size_t kExceptionRoom = 136;

// Called by operator new when malloc refused it. The refusal goes on as
// std::bad_alloc when there is room for the exception; without it (the C++
// library's emergency pool for exceptions, taken at start-up, was refused
// too) throwing would abort, so the program ends here instead.
void OnNoMemory() {
  void* room = std::malloc(kExceptionRoom);
  if (room == nullptr) {
    EndWithoutMemory();
    std::exit(g_noMemoryStatus);
  }
  std::free(room);
  throw std::bad_alloc();
}

}  // namespace

int ProgramMain(int argc, char** argv) {
  // Known before anything asks for memory.
  const std::string_view first = argc > 1 ? argv[1] : "";
  for (int i = 1; i < argc && first.substr(0, 2) == "--" && first != "--check"; ++i) {
    if (std::string_view(argv[i]) == "--diff") g_noMemoryStatus = 2;
  }
  std::set_new_handler(OnNoMemory);
  try {
    return Finish(RunProgram(argc, argv));
  } catch (const std::bad_alloc&) {
    EndWithoutMemory();
    return g_noMemoryStatus;
  }
}
