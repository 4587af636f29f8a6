#include "front/batch.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "common/filenames.h"
#include "common/strings.h"
#include "front/helptext.h"
#include "front/loading.h"
#include "front/typednames.h"
#include "platform/dospaths.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/osfailure.h"
#include "platform/process.h"
#include "store/pane.h"
#include "store/status.h"
#include "store/unitops.h"
#include "store/writer.h"

namespace {

// The option characters accepted after a '/'.
constexpr std::string_view BatchOptions = "*+-?";
constexpr std::size_t kParamMax = 79;

// What batch mode has written that makes its run a failure: the "Bad
// command: " lines of this run, and the failure count when it began.
std::uint32_t g_badCommands = 0;
std::uint32_t g_failuresAtStart = 0;

std::string Cut79(std::string s) {
  if (s.size() > kParamMax) s.resize(kParamMax);
  return s;
}

// One command parameter: the store operation it names, or a "Bad command: "
// line with the parameter exactly as typed.
void RunCommand(const std::string& typed) {
  std::string s = Cut79(typed);
  char option = 0;
  bool bad = true;
  if (!s.empty() && s[0] == '/') {
    s.erase(0, 1);
    if (!s.empty() && BatchOptions.find(s[0]) != std::string_view::npos) {
      option = s[0];
      s.erase(0, 1);
      bad = s.empty();
    }
  }
  if (bad) {
    ConsoleWriteLine("Bad command: " + typed);
    ++g_badCommands;
    return;
  }
  // A unit file typed by its host name is reached by its DOS name, and a
  // long one is named from its directory's drive rather than cut. A typed
  // extension is dropped; a directory stays.
  if (option == '+' || option == '*') s = Cut79(TypedAsDos(typed.substr(2), "ZKM", TypedExt::Replace));
  s = Cut79(StripExt(s));
  switch (option) {
    case '+': AddUnitFile(s); break;
    case '-': DeleteUnit(s); break;
    case '*': ExtractUnit(s); break;
    default:  // '?' with a name behind it does nothing
      break;
  }
}

// Whether a command parameter changes the library: a '+' or a '-' with a
// name. A run of none of them only reads it.
bool ChangesLibrary(const std::string& typed) {
  return typed.size() > 2 && typed[0] == '/' && (typed[1] == '+' || typed[1] == '-');
}

void TellLockWait(std::string_view name) {
  ErrorWriteLine("zkmshift: waiting for another zkmshift to finish with " + UpperStr(name));
}

// A run that would change the library but cannot lock it runs no command.
// A library that could not even be looked at for its lock fails as its
// load would have; where the file system gives no lock, the run says so.
void FailUnlocked(const std::string& name, LockResult lock) {
  if (lock == LockResult::Failed) {
    FailFromFile(StatusReadError);
  } else {
    OsFailure os;
    const std::string why = TakeOsFailure(os) ? " (" + OsFailureText(os) + ")" : std::string();
    FailWithCause(StatusWriteError, "no lock available for " + UpperStr(name) + why + "; nothing was saved");
  }
  FileRec& f = Panes[0].FileVar;
  AssignFile(f, name);
  ReportStatus(f);
}

}  // namespace

bool IsHostPath(std::string_view p) {
  if (p.size() < 2 || p[0] != '/' || p.find('/', 1) == std::string_view::npos) return false;
  return BatchOptions.find(p[1]) == std::string_view::npos;
}

bool BatchModeChosen() {
  const std::string p1 = ParamStr(1);
  const std::string p2 = ParamStr(2);
  auto command = [](const std::string& p) { return !p.empty() && p[0] == '/' && !IsHostPath(p); };
  return p1 == "?" || command(p1) || command(p2);
}

void ShowSyntax() {
  std::size_t pos = HelpPages.find('\x10');
  if (pos == std::string_view::npos) return;
  std::string line;
  for (++pos; pos < HelpPages.size(); ++pos) {
    const char b = HelpPages[pos];
    if (b == '\x1A') break;
    if (b == '\r') {
      ConsoleWriteLine(line);
      line.clear();
      ++pos;  // the 10 of the line end
    } else if (b != '\x02') {
      line += b;
    }
  }
}

void RunBatch() {
  g_badCommands = 0;
  g_failuresAtStart = ReportedFailures;
  ConsoleWriteLine(BannerLine());
  ConsoleWriteLine("");
  CurPane = 0;
  const std::string library = ParamStr(1);
  if (library == "?" || library == "/?") {
    ShowSyntax();
    return;
  }
  ResetPane();
  PaneRec& pane = Panes[0];
  // Without an extension the library is looked for as a unit file.
  pane.FileName = DefaultExt(TypedAsDos(library, "ZKM", TypedExt::Default), "ZKM");
  // A run that changes the library holds it from before the load until its
  // save has committed, so that runs on one library take turns.
  bool changes = false;
  for (int i = 2; i <= ParamCount(); ++i) changes = changes || ChangesLibrary(Cut79(ParamStr(i)));
  // The name the load works with.
  const std::string locked = DefaultExt(FullFileName(pane.FileName.view()), "ZKM");
  const LockResult lock = changes ? LockLibrary(locked, TellLockWait) : LockResult::Unneeded;
  if (lock == LockResult::NoLock || lock == LockResult::Failed) {
    // Nothing is read unlocked, so nothing can be saved without the lock.
    FailUnlocked(locked, lock);
    return;
  }
  const std::uint32_t failuresBefore = ReportedFailures;
  LoadPane(false);
  // A library that is there but could not be loaded takes no command: they
  // were meant for its units, and a save would replace it.
  if (ReportedFailures == failuresBefore) {
    for (int i = 2; i <= ParamCount(); ++i) RunCommand(ParamStr(i));
    if (pane.Modified) SavePane();
  }
  UnlockLibrary();
}

int BatchExitStatus() { return g_badCommands != 0 || ReportedFailures != g_failuresAtStart ? 1 : 0; }
