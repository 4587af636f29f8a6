// The limits and the failures of the file system, through the real binary:
// a file that cannot be read or whose existence cannot be checked, a pane
// of 65535 units, a copy that would name a pane after an existing file,
// and a pattern whose directory would be cut.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/banner_testing.h"
#include "tests/run_testing.h"
#include "tests/tmux_testing.h"
#include "tools/hostfs_testing.h"
#include "tools/unitbuilder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// n units of a symbols block each, named N00001, N00002, ...
Bytes ManyUnits(int n) {
  std::vector<UnitDesc> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "N%05d", i + 1);
    v[static_cast<std::size_t>(i)].Name = name;
    v[static_cast<std::size_t>(i)].Seed = static_cast<std::uint8_t>(i);
  }
  return BuildLibrary(v);
}

bool HaveStrace() { return std::system("command -v strace >/dev/null 2>&1") == 0; }

// The program under strace with `args` (what to trace, what to fail). The
// leak checker of the sanitizer build cannot work under ptrace, so it is
// switched off for the traced program.
std::vector<std::string> Strace(std::vector<std::string> args) {
  std::vector<std::string> v{"strace", "-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"};
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

// ---- batch mode ----

// Each lookup of the library's name fails in turn (EIO, as a failing disk
// gives it), and so does every reading of its directory, where a failed
// lookup sends the search. The library is never taken for missing: it is
// either read and changed as asked, or reported and left as it was.
TEST(EdgesBatch, FailedExistenceCheckKeepsLibrary) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  std::vector<UnitDesc> units;
  for (int i = 1; i <= 40; ++i)
    units.push_back(TestUnit("U" + std::to_string(i), static_cast<std::uint8_t>(i)));
  const Bytes lib = BuildLibrary(units);
  std::vector<UnitDesc> added = units;
  added.push_back(TestUnit("N1", 41));
  added.push_back(TestUnit("N2", 42));
  const Bytes changed = CanonicalLibrary(added);
  // strace fails only the calls that name the library or the directory.
  auto failing = [](const TempDir& d, int when) {
    return Strace({"-P", (d / "LIB.ZKB").string(), "-P", d.Work().string(), "-e",
                   "inject=newfstatat:error=EIO:when=" + std::to_string(when), "-e",
                   "inject=getdents64:error=EIO"});
  };
  int reported = 0;
  bool checkFailed = false;
  for (int when = 1; when <= 12; ++when) {
    SCOPED_TRACE("lookup " + std::to_string(when) + " fails");
    TempDir d;
    ASSERT_TRUE(WriteBytes((d / "LIB.ZKB").string(), lib));
    ASSERT_TRUE(WriteBytes((d / "N1.ZKM").string(), BuildUnit(added[40])));
    ASSERT_TRUE(WriteBytes((d / "N2.ZKM").string(), BuildUnit(added[41])));
    RunOptions o;
    o.Under = failing(d, when);
    const RunResult r = RunIn(d, {"LIB.ZKB", "/+N1", "/+N2"}, o);
    const Bytes now = ReadBytes((d / "LIB.ZKB").string());
    if (r.Status == 0) {
      EXPECT_EQ(r.Out, kBanner);
      EXPECT_EQ(now, changed);
    } else {
      EXPECT_EQ(r.Status, 1) << r.Err;
      // At most the failing calls themselves are told.
      EXPECT_TRUE(std::regex_match(
          r.Err, std::regex("(zkmshift: (readdir|l?stat|fstat) /[^\n]*: Input/output error\n)*")))
          << r.Err;
      EXPECT_EQ(r.Out.rfind(kBanner, 0), 0u) << r.Out;
      EXPECT_NE(r.Out.find("Error"), std::string::npos) << r.Out;
      EXPECT_EQ(now, lib);
      ++reported;
      // One of them is the check of the library itself (those before it
      // work out its DOS name, which a guess can stand in for).
      if (r.Out == kBanner + "Error reading file (" + DosPath(d / "LIB.ZKB") + ").\n") checkFailed = true;
    }
    for (const std::string& name : Listing(d.Work()))
      EXPECT_EQ(name.find(".zkmshift-"), std::string::npos) << name;
  }
  EXPECT_GT(reported, 0) << "no lookup of the run was made to fail";
  EXPECT_TRUE(checkFailed) << "no failing lookup was the check of the library";
}

TEST(EdgesBatch, ReadErrorRunsNoCommand) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  TempDir d;
  // The library is read a buffer at a time: large enough for several reads
  // of its load (a buffer is a mebibyte).
  std::vector<UnitDesc> units = {TestUnit("ALPHA", 1), TestUnit("BETA", 2)};
  for (int i = 1; i <= 70; ++i) {
    units.push_back(TestUnit("BIG" + std::to_string(i), static_cast<std::uint8_t>(i)));
    units.back().CodeSize = 60000;
  }
  const Bytes lib = BuildLibrary(units);
  ASSERT_TRUE(WriteBytes((d / "LIB.ZKB").string(), lib));
  ASSERT_TRUE(WriteBytes((d / "GAMMA.ZKM").string(), BuildUnit(TestUnit("GAMMA", 3))));
  for (int when : {1, 2, 4}) {
    SCOPED_TRACE("read " + std::to_string(when) + " of the library fails");
    RunOptions o;
    o.Under = Strace({"-P", (d / "LIB.ZKB").string(), "-e", "trace=read", "-e",
                      "inject=read:error=EIO:when=" + std::to_string(when)});
    const RunResult r = RunIn(d, {"lib.zkb", "/+gamma", "/-alpha", "/*beta"}, o);
    EXPECT_EQ(r.Out, kBanner + "Error reading file (" + DosPath(d / "LIB.ZKB") + ").\n");
    EXPECT_EQ(r.Err, "zkmshift: read " + (d / "LIB.ZKB").string() + ": Input/output error\n");
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(ReadBytes((d / "LIB.ZKB").string()), lib);
    EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"GAMMA.ZKM", "LIB.ZKB"}));
  }
}

// A pane counts its units in 16 bits: neither a load nor a '+' goes past
// 65535, and the library is not rewritten for a command that failed.
TEST(EdgesBatch, NoWayIntoAPaneGoesPast65535Units) {
  TempDir d;
  const Bytes full = ManyUnits(65535);
  ASSERT_TRUE(WriteBytes((d / "BIG.ZKB").string(), full));
  ASSERT_TRUE(WriteBytes((d / "X.ZKM").string(), BuildUnit(TestUnit("X", 1))));
  RunResult r = RunIn(d, {"big.zkb", "/+x"});
  EXPECT_EQ(r.Out, kBanner + "Too many units (X.ZKM).\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(ReadBytes((d / "BIG.ZKB").string()), full);

  // A unit that takes the place of one of its name still fits.
  ASSERT_TRUE(WriteBytes((d / "N00002.ZKM").string(), BuildUnit(TestUnit("N00002", 7))));
  ASSERT_TRUE(fs::create_directory(d / "SUB"));
  fs::rename(d / "N00002.ZKM", d / "SUB" / "N00002.ZKM");
  r = RunIn(d, {"big.zkb", "/+sub\\n00002", "/*n00002"});
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(ReadBytes((d / "N00002.ZKM").string()), Canonical(TestUnit("N00002", 7)));
  UnitDesc replaced;
  replaced.Name = "N00002";
  replaced.Seed = 1;
  EXPECT_EQ(ReadBytes((d / "BIG.ZKB").string()).size(),
            full.size() - BuildUnit(replaced).size() + Canonical(TestUnit("N00002", 7)).size());

  // One unit more than a pane holds cannot be loaded at all.
  Bytes over = full;
  const Bytes one = BuildUnit(TestUnit("X", 1));
  over.insert(over.end(), one.begin(), one.end());
  ASSERT_TRUE(WriteBytes((d / "OVER.ZKB").string(), over));
  r = RunIn(d, {"over.zkb", "/-x", "/*n00001"});
  EXPECT_EQ(r.Out, kBanner + "Too many units (" + DosPath(d / "OVER.ZKB") + ").\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(ReadBytes((d / "OVER.ZKB").string()), over);
  EXPECT_FALSE(fs::exists(d / "N00001.ZKM"));

  // More images than a pane holds load when the later ones take the places
  // of units of their names: the pane counts units, not images.
  Bytes replacing = full;
  for (const char* name : {"N00001", "N00003"}) {
    const Bytes later = BuildUnit(TestUnit(name, 9));
    replacing.insert(replacing.end(), later.begin(), later.end());
  }
  ASSERT_TRUE(WriteBytes((d / "REPL.ZKB").string(), replacing));
  r = RunIn(d, {"repl.zkb", "/*n00003"});
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(ReadBytes((d / "N00003.ZKM").string()), Canonical(TestUnit("N00003", 9)));
}

// ---- interactive mode ----

// The librarian in tmux, working in a directory of 8.3 names of its own
// (so that every name on the screen is known exactly), optionally as the
// unprivileged user "nobody".
class EdgesInteractive : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = NewScratchDir("zk", "/tmp");
    ASSERT_FALSE(work_.empty());
    fs::permissions(work_, fs::perms::all);
  }
  void TearDown() override {
    pane_.Kill();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(work_, ec); it != fs::recursive_directory_iterator();
         ++it)
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(work_, ec);
  }

  void Put(const std::string& name, const Bytes& b) { ASSERT_TRUE(WriteBytes((work_ / name).string(), b)); }
  Bytes Get(const std::string& name) { return ReadBytes((work_ / name).string()); }

  // Starts the librarian with these parameters (already quoted for the
  // shell) and waits for its first screen, or for `first` when given.
  void Run(const std::string& params, bool asNobody = false, const std::string& first = "Esc-Quit",
           const fs::path& cwd = {}) {
    std::string program = ZKMSHIFT_BIN;
    std::string command;
    if (asNobody) {
      // The build tree may lie where "nobody" cannot reach it.
      const fs::path copy = pane_.TempDir() / "zkmshift";
      fs::copy_file(ZKMSHIFT_BIN, copy, fs::copy_options::overwrite_existing);
      fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
      fs::permissions(pane_.TempDir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
      command = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
      program = copy.string();
    }
    command += ShellQuote(program) + (params.empty() ? "" : " " + params) + "; echo $? > " +
               ShellQuote((pane_.TempDir() / "STATUS").string());
    TmuxOptions options;
    options.dir = cwd.empty() ? work_ : cwd;
    ASSERT_TRUE(pane_.Start(command, options));
    ASSERT_TRUE(pane_.WaitForText(first, kLong)) << pane_.Capture();
    ASSERT_TRUE(pane_.WaitStable());
  }
  void Keys(std::initializer_list<std::string_view> keys) {
    pane_.SendKeys(keys);
    ASSERT_TRUE(pane_.WaitStable());
  }
  // The program's exit status once it has ended; -1 at the deadline.
  int ExitStatus() {
    const fs::path file = pane_.TempDir() / "STATUS";
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    for (;;) {
      if (fs::exists(file)) {
        const Bytes b = ReadBytes(file.string());
        if (!b.empty() && b.back() == '\n') return std::stoi(std::string(b.begin(), b.end()));
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::string Dos(const std::string& name) { return DosPath(work_ / name); }
  // The characters of row y from column x1 to x2.
  std::string Text(int y, int x1, int x2) {
    const StyledScreen cells = pane_.Cells();
    std::string s;
    for (int x = x1; x <= x2; ++x)
      s += cells[static_cast<std::size_t>(y - 1)][static_cast<std::size_t>(x - 1)].text;
    return s;
  }
  // A pane's title row (row 4).
  std::string Title(int pane) { return pane == 0 ? Text(4, 1, 39) : Text(4, 42, 80); }
  // The name of the unit on a list row of a pane.
  std::string UnitOnRow(int pane, int y) { return pane == 0 ? Text(y, 3, 10) : Text(y, 44, 51); }

  // Long enough for a pane of 65535 units in the sanitizer build.
  static constexpr std::chrono::milliseconds kLong = std::chrono::seconds(60);

  fs::path work_;
  TmuxPane pane_;
};

bool CanRunNobody() { return !RunningAsRoot() || CanRunAsNobody(); }

// A library that exists but cannot be opened, at start-up and after F3: the
// error box says so, the pane falls back to an empty NONAME.ZKM, and the
// other pane, changed, is kept.
TEST_F(EdgesInteractive, UnopenableFileIsReportedAndGoesOn) {
  if (!CanRunNobody()) GTEST_SKIP() << "running as root and cannot run the program as nobody (setpriv)";
  const bool asNobody = RunningAsRoot();
  const Bytes locked = BuildLibrary({TestUnit("SECRET", 1)});
  const Bytes other = BuildLibrary({TestUnit("ALPHA", 2), TestUnit("BETA", 3)});
  Put("LOCKED.ZKB", locked);
  Put("OTHER.ZKB", other);
  fs::permissions(work_ / "LOCKED.ZKB", fs::perms::none);

  Run("LOCKED.ZKB OTHER.ZKB", asNobody, "Error reading file.");
  EXPECT_THAT(pane_.Capture(), HasSubstr("File: " + Dos("LOCKED.ZKB")));
  Keys({"Escape"});
  EXPECT_THAT(Title(0), HasSubstr("NONAME.ZKM"));
  EXPECT_EQ(UnitOnRow(1, 7), "ALPHA   ");

  // The right pane is changed, then the left one loads the locked file again.
  Keys({"F6", "+", "DC"});
  ASSERT_EQ(UnitOnRow(1, 7), "BETA    ");
  Keys({"F6", "F3", "C-y"});
  pane_.SendText("LOCKED.ZKB");
  Keys({"Enter"});
  ASSERT_TRUE(pane_.WaitForText("Error reading file.")) << pane_.Capture();
  Keys({"Escape"});
  EXPECT_THAT(Title(0), HasSubstr("NONAME.ZKM"));
  EXPECT_EQ(UnitOnRow(1, 7), "BETA    ") << "the other pane is untouched";
  Keys({"Escape"});
  ASSERT_TRUE(pane_.WaitForText("Save " + Dos("OTHER.ZKB"))) << pane_.Capture();
  Keys({"n"});
  EXPECT_EQ(ExitStatus(), 0);
  fs::permissions(work_ / "LOCKED.ZKB", fs::perms::owner_read);
  EXPECT_EQ(Get("LOCKED.ZKB"), locked);
  EXPECT_EQ(Get("OTHER.ZKB"), other);
}

// Every walk of the list reaches the 65535th unit and comes back.
TEST_F(EdgesInteractive, EveryMoveWorksInAPaneOf65535Units) {
  Put("BIG.ZKB", ManyUnits(65535));
  Run("BIG.ZKB", false, "N00001");
  pane_.SendKeys({"End"});
  ASSERT_TRUE(pane_.WaitForText("N65535", kLong)) << pane_.Capture();
  ASSERT_TRUE(pane_.WaitStable());
  EXPECT_EQ(UnitOnRow(0, 7), "N65523  ");
  EXPECT_EQ(UnitOnRow(0, 19), "N65535  ");
  Keys({"Down"});
  for (int i = 0; i < 13; ++i) Keys({"Up"});
  EXPECT_EQ(UnitOnRow(0, 7), "N65522  ");
  for (int i = 0; i < 13; ++i) Keys({"Down"});
  EXPECT_EQ(UnitOnRow(0, 19), "N65535  ");
  EXPECT_EQ(UnitOnRow(0, 7), "N65523  ");
  Keys({"Home"});
  EXPECT_EQ(UnitOnRow(0, 7), "N00001  ");
  Keys({"Escape"});
  EXPECT_EQ(ExitStatus(), 0);
}

// A copy into a pane of 65535 units changes nothing there: quitting or
// saving afterwards keeps the library whole.
TEST_F(EdgesInteractive, CopyIntoFullPaneIsTooManyUnits) {
  const Bytes big = ManyUnits(65535);
  Put("BIG.ZKB", big);
  Put("ZELKOR.ZKB", BuildLibrary({TestUnit("A", 1)}));
  Run("ZELKOR.ZKB BIG.ZKB", false, "N00001");
  Keys({"+", "IC"});
  ASSERT_TRUE(pane_.WaitForText("Too many units.", kLong)) << pane_.Capture();
  EXPECT_THAT(pane_.Capture(), HasSubstr("File: " + Dos("BIG.ZKB")));
  Keys({"Escape"});
  EXPECT_EQ(UnitOnRow(1, 7), "N00001  ");
  pane_.SendKeys({"F6", "End"});
  ASSERT_TRUE(pane_.WaitForText("N65535", kLong)) << pane_.Capture();
  ASSERT_TRUE(pane_.WaitStable());
  Keys({"F2"});      // nothing changed: nothing to save
  Keys({"Escape"});  // no question: neither pane changed
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(Get("BIG.ZKB"), big);
}

// Copying into an unnamed pane does not name it after a file that is
// there, which its save would replace.
TEST_F(EdgesInteractive, CopyKeepsNameBesideExistingFile) {
  const Bytes mine = BuildLibrary({TestUnit("OLD1", 1), TestUnit("OLD2", 2)});
  Put("MYUNIT.ZKM", mine);
  Put("ZELKOR.ZKB", BuildLibrary({TestUnit("MYUNIT", 3)}));
  Run("");
  Keys({"+", "IC"});
  EXPECT_THAT(Title(1), HasSubstr("NONAME.ZKM"));
  EXPECT_EQ(UnitOnRow(1, 7), "MYUNIT  ");
  Keys({"F6", "F2"});
  Keys({"Escape"});
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(Get("MYUNIT.ZKM"), mine);
  EXPECT_EQ(Get("NONAME.ZKM"), CanonicalLibrary({TestUnit("MYUNIT", 3)}));
}

// A pattern whose directory, with its separator, is 63 characters long
// before SUB\: cut to fit it would name SUB's parent, whose files must not
// be offered, neither from the command line nor after F3.
// A directory whose DOS form from C: is `size` characters long.
fs::path DirOfForm(const fs::path& base, std::size_t size) {
  fs::path deep = base;
  std::string dos = DosPath(deep) + "\\";
  while (dos.size() < size + 1) {
    // Up to 8 characters and the separator, never leaving room for 1 only.
    std::size_t len = std::min<std::size_t>(8, size - dos.size());
    if (size + 1 - dos.size() - (len + 1) == 1) --len;
    deep /= std::string(len, 'D');
    dos += std::string(len, 'D') + "\\";
  }
  fs::create_directories(deep);
  return deep;
}

// A pattern whose directory is too deep for C: lists that directory from a
// drive of its own, at start-up and after F3, and never the one above it.
TEST_F(EdgesInteractive, PatternBelowFullDirListsItFromItsDrive) {
  const fs::path full = DirOfForm(work_, 62);
  ASSERT_EQ(DosPath(full).size(), 62u);
  fs::create_directories(full / "SUB");
  ASSERT_TRUE(WriteBytes((full / "OUTER.ZKB").string(), BuildLibrary({TestUnit("OUTER", 1)})));
  ASSERT_TRUE(WriteBytes((full / "SUB" / "INNER.ZKB").string(), BuildLibrary({TestUnit("INNER", 2)})));
  const std::string pattern = DosPath(full) + "\\SUB\\*.ZKB";

  Run(ShellQuote(pattern), false, "INNER.ZKB");
  EXPECT_THAT(pane_.Capture(), Not(HasSubstr("OUTER.ZKB")));
  EXPECT_THAT(pane_.Capture(), HasSubstr("D:\\*.ZKB"));
  Keys({"Enter"});
  ASSERT_TRUE(pane_.WaitForText("Esc-Quit")) << pane_.Capture();
  EXPECT_THAT(Title(0), HasSubstr("D:\\INNER.ZKB"));
  EXPECT_THAT(UnitOnRow(0, 7), HasSubstr("INNER"));

  Keys({"F3", "C-y"});
  pane_.SendText(pattern);
  Keys({"Enter"});
  ASSERT_TRUE(pane_.WaitForText("INNER.ZKB")) << pane_.Capture();
  EXPECT_THAT(pane_.Capture(), Not(HasSubstr("OUTER.ZKB")));
  Keys({"Escape"});
  Keys({"Escape"});
  EXPECT_EQ(ExitStatus(), 0);
}

// In a directory that is a drive's root: a load, a delete and F2 there;
// the picker out of the drive's root to its parent and back in; "SUB" and
// ".." typed after F3 list those directories.
TEST_F(EdgesInteractive, DeepDirectoryWorksAsAShallowOne) {
  const fs::path deep = DirOfForm(work_, 63);
  ASSERT_EQ(DosPath(deep).size(), 63u);
  fs::create_directories(deep / "SUB");
  ASSERT_TRUE(
      WriteBytes((deep / "LIB.ZKB").string(), BuildLibrary({TestUnit("ALPHA", 1), TestUnit("BETA", 2)})));
  ASSERT_TRUE(WriteBytes((deep / "SUB" / "S.ZKM").string(), BuildUnit(TestUnit("SUNIT", 3))));
  Run("LIB.ZKB", false, "Esc-Quit", deep);
  EXPECT_THAT(Title(0), HasSubstr("D:\\LIB.ZKB"));
  EXPECT_THAT(Text(23, 1, 40), HasSubstr("Drive D: "));
  Keys({"End", "+", "DC"});
  ASSERT_TRUE(pane_.WaitStable());
  Keys({"F2"});
  ASSERT_TRUE(pane_.WaitStable());
  EXPECT_EQ(ReadBytes((deep / "LIB.ZKB").string()), CanonicalLibrary({TestUnit("ALPHA", 1)}));

  // Typed without its separator, a directory is listed.
  Keys({"F3", "C-y"});
  pane_.SendText("SUB");
  Keys({"Enter"});
  ASSERT_TRUE(pane_.WaitForText("S.ZKM")) << pane_.Capture();
  EXPECT_THAT(pane_.Capture(), HasSubstr("D:\\SUB\\*.*"));
  Keys({"Escape"});
  // ".." at the drive's root is its parent on C:, which holds only the
  // drive's directory; into it again, into SUB, and S.ZKM is loaded.
  Keys({"F3", "C-y"});
  pane_.SendText("..");
  Keys({"Enter"});
  const std::string parent = DosPath(deep.parent_path()) + "\\*.*";
  ASSERT_TRUE(pane_.WaitForText(parent.substr(0, 40))) << pane_.Capture();
  EXPECT_THAT(pane_.Capture(), HasSubstr(deep.filename().string() + "\\"));
  Keys({"Enter"});
  ASSERT_TRUE(pane_.WaitForText("D:\\*.*")) << pane_.Capture();
  EXPECT_THAT(pane_.Capture(), HasSubstr("LIB.ZKB"));
  Keys({"Right", "Enter"});
  ASSERT_TRUE(pane_.WaitForText("S.ZKM")) << pane_.Capture();
  Keys({"Enter"});
  ASSERT_TRUE(pane_.WaitForText("Esc-Quit")) << pane_.Capture();
  EXPECT_THAT(Title(0), HasSubstr("D:\\SUB\\S.ZKM"));
  EXPECT_THAT(UnitOnRow(0, 7), HasSubstr("SUNIT"));
  Keys({"Escape"});
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(Listing(deep), (std::vector<std::string>{"LIB.ZKB", "SUB"}));
}

// Host paths from '/' as the first and second parameters open both panes.
// Their drives are D: and E:, in order: a file is no drive's root, even
// where its name would not fit below its directory's drive.
TEST_F(EdgesInteractive, AbsolutePathsOpenBothPanes) {
  const fs::path deep = DirOfForm(work_, 63);
  const fs::path below = deep / "DDDDDDDD" / "DDDDDDDD" / "DDDDDDDD" / "DDDDDDDD" / "DDDDDDDD" / "DDDDDDDD";
  fs::create_directories(below);
  const fs::path other = DirOfForm(work_ / "O", 63);
  ASSERT_TRUE(WriteBytes((below / "lib.zkb").string(), BuildLibrary({TestUnit("ALPHA", 1)})));
  ASSERT_TRUE(WriteBytes((other / "other.zkm").string(), BuildUnit(TestUnit("OTHER", 2))));
  Run(ShellQuote((below / "lib.zkb").string()) + " " + ShellQuote((other / "other.zkm").string()));
  EXPECT_THAT(Title(0), HasSubstr("D:\\DDDDDDDD\\...\\DDDDDDDD\\LIB.ZKB"));
  EXPECT_THAT(Title(1), HasSubstr("E:\\OTHER.ZKM"));
  EXPECT_THAT(UnitOnRow(0, 7), HasSubstr("ALPHA"));
  EXPECT_THAT(UnitOnRow(1, 7), HasSubstr("OTHER"));
  Keys({"Escape"});
  EXPECT_EQ(ExitStatus(), 0);
}

// A save that the directory refuses (another user's library in a sticky
// directory) is an error box, and the program goes on: the pane keeps its
// change, the quit question offers it again, and a failed save there stops
// the quit as Esc would.
TEST_F(EdgesInteractive, RefusedSaveIsAnErrorBox) {
  if (!RunningAsRoot() || !CanRunAsNobody()) GTEST_SKIP() << "needs root, to run the program as nobody";
  fs::permissions(work_, fs::perms::all | fs::perms::sticky_bit);
  const Bytes lib = BuildLibrary({TestUnit("ALPHA", 1), TestUnit("BETA", 2)});
  Put("LIB.ZKB", lib);
  fs::permissions(work_ / "LIB.ZKB", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::group_write | fs::perms::others_read |
                                         fs::perms::others_write);
  Run("LIB.ZKB", true);
  Keys({"+", "DC"});
  ASSERT_EQ(UnitOnRow(0, 7), "BETA    ");
  Keys({"F2"});
  ASSERT_TRUE(pane_.WaitForText("Error writing file.")) << pane_.Capture();
  EXPECT_THAT(pane_.Capture(), HasSubstr("File: " + Dos("LIB.ZKB")));
  Keys({"Escape"});
  EXPECT_EQ(UnitOnRow(0, 7), "BETA    ");
  Keys({"Escape"});
  ASSERT_TRUE(pane_.WaitForText("Save " + Dos("LIB.ZKB"))) << pane_.Capture();
  Keys({"y"});
  ASSERT_TRUE(pane_.WaitForText("Error writing file.")) << pane_.Capture();
  Keys({"Escape"});
  EXPECT_EQ(UnitOnRow(0, 7), "BETA    ") << "still running, the pane as it was";
  Keys({"Escape"});
  ASSERT_TRUE(pane_.WaitForText("Save " + Dos("LIB.ZKB"))) << pane_.Capture();
  Keys({"n"});
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(Get("LIB.ZKB"), lib);
  EXPECT_EQ(Listing(work_), std::vector<std::string>{"LIB.ZKB"}) << "no temporary is left";
}

}  // namespace
