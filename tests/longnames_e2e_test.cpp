// Long and non-ASCII host names, through the real binary: seen by their 8.3
// aliases, reached when typed as they are spelled, refused when they name
// nothing; and the current directory's own spelling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/banner_testing.h"
#include "tests/run_testing.h"
#include "tests/tmux_testing.h"
#include "tools/unitbuilder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const UnitDesc kAlpha = TestUnit("ALPHA", 1);
const UnitDesc kBeta = TestUnit("BETA", 2);
const UnitDesc kGamma = TestUnit("GAMMA", 3);

void Put(const fs::path& file, const std::vector<UnitDesc>& descs) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(WriteBytes(file.string(), BuildLibrary(descs)));
}

std::string NotDos(const std::string& name) {
  return "zkmshift: '" + name + "' is not a DOS file name (up to 8 characters, a dot and 3)\n";
}

// ---- batch mode ----

// A typed name that is no DOS name and names no file would be cut into some
// other file's name (my_graphics_lib.zkb into MY_GRAPH.ZKB): refused, with
// nothing touched.
TEST(LongNames, ATypedLongNameThatNamesNothingIsRefused) {
  struct Case {
    std::vector<std::string> Args;
    std::string Refused;
  };
  const std::vector<Case> cases = {
      {{"my_graphics_lib.zkb", "/+x"}, "my_graphics_lib.zkb"},
      {{"my_graphics_lib", "/+x"}, "my_graphics_lib"},
      {{"LIB.ZKB", "/+no_such_long_unit"}, "no_such_long_unit"},
      {{"LIB.ZKB", "/-a", "/+x", "/+sub/\xC3\xA9t\xC3\xA9"}, "\xC3\xA9t\xC3\xA9"},
      {{"no-such-dir/LIB.ZKB", "/+x"}, "no-such-dir"},
      {{"my_graphics_lib.zkb"}, "my_graphics_lib.zkb"},  // interactive: before the terminal
      {{"LIB.ZKB", "other_long_name.zkm"}, "other_long_name.zkm"},
      // A unit named longer than 8 would be cut into another unit's name
      // (ALPHABETA into ALPHABET), and so another unit file.
      {{"LIB.ZKB", "/-alphabeta"}, "alphabeta"},
      {{"LIB.ZKB", "/*x", "/*sub/alphabeta.zkm"}, "alphabeta.zkm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.back());
    TempDir d;
    Put(d / "LIB.ZKB", {kAlpha, TestUnit("ALPHABET", 4), TestUnit("ALPHABETA", 5)});
    Put(d / "X.ZKM", {kBeta});
    fs::create_directory(d / "sub");
    const auto before = Listing(d.Work());
    const Bytes lib = ReadBytes((d / "LIB.ZKB").string());
    const RunResult r = RunIn(d, c.Args);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, NotDos(c.Refused));
    EXPECT_EQ(Listing(d.Work()), before);
    EXPECT_EQ(ReadBytes((d / "LIB.ZKB").string()), lib);
  }
}

// The same names reach the files once they exist: the library is saved
// under its own host name, in its own directory, and nothing else appears.
TEST(LongNames, TypedLongNamesReachTheFilesTheySpell) {
  TempDir d;
  Put(d / "zelkor-compiler/my_graphics_lib.zkb", {kAlpha, kBeta});
  Put(d / "zelkor-compiler/units/graphics_lines.zkm", {kGamma});
  Put(d / "MY_GRAPH.ZKB", {kBeta});  // what the name would have been cut to
  const RunResult r =
      RunIn(d, {"zelkor-compiler/my_graphics_lib.zkb", "/-beta", "/+zelkor-compiler/units/graphics_lines"});
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(ReadBytes((d / "zelkor-compiler/my_graphics_lib.zkb").string()),
            CanonicalLibrary({kAlpha, kGamma}));
  EXPECT_EQ(ReadBytes((d / "MY_GRAPH.ZKB").string()), BuildLibrary({kBeta}));
  EXPECT_EQ(Listing(d / "zelkor-compiler"), (std::vector<std::string>{"my_graphics_lib.zkb", "units"}));
  // From the root as well; without an extension batch mode's library is the
  // unit file, here my_graphics_lib.zkm.
  const RunResult again = RunIn(d, {(d / "zelkor-compiler/my_graphics_lib.zkb").string(), "/-gamma"});
  EXPECT_EQ(again.Status, 0) << again.Out;
  EXPECT_EQ(ReadBytes((d / "zelkor-compiler/my_graphics_lib.zkb").string()), CanonicalLibrary({kAlpha}));
  Put(d / "zelkor-compiler/my_graphics_lib.zkm", {kBeta});
  const RunResult unit = RunIn(d, {"zelkor-compiler/my_graphics_lib", "/-beta", "/+x"});
  EXPECT_EQ(unit.Status, 1) << unit.Out;  // X.ZKM is not there
  EXPECT_FALSE(fs::exists(d / "zelkor-compiler/my_graphics_lib.zkm")) << "its last unit went: deleted";
  // '/*' still extracts by unit name.
  const RunResult extract = RunIn(d, {"zelkor-compiler/my_graphics_lib.zkb", "/*alpha"});
  EXPECT_EQ(extract.Status, 0) << extract.Out;
  EXPECT_EQ(ReadBytes((d / "ALPHA.ZKM").string()), Canonical(kAlpha));
}

// An ordinary project path, far longer than 62 characters spelled out, is
// short in DOS form: the program starts there, shows it by its aliases, and
// works on the files in it.
TEST(LongNames, ADeepProjectPathStartsAndShowsByItsAliases) {
  TempDir d;
  const fs::path units = d.Work() / "alexandra" / "projects" / "zelkor-compiler" / "graphics" / "units";
  fs::create_directories(units);
  ASSERT_GT(DosPath(units).size(), 62u);
  Put(units / "DELTA.ZKM", {kBeta});
  Bytes bad = BuildLibrary({kAlpha});
  bad.resize(bad.size() - 5);
  ASSERT_TRUE(WriteBytes((units / "BAD.ZKB").string(), bad));
  const RunResult r = RunProgram(ZKMSHIFT_BIN, {"lib.zkb", "/+delta"}, units, d.Io());
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(ReadBytes((units / "LIB.ZKB").string()), CanonicalLibrary({kBeta}));

  // The failure line names the library by the DOS form.
  const RunResult damaged = RunProgram(ZKMSHIFT_BIN, {"bad.zkb", "/-x"}, units, d.Io());
  const std::string line = damaged.Out.substr(kBanner.size());
  ASSERT_THAT(line, StartsWith("Unit format error (C:\\"));
  const std::string name = line.substr(19, line.find(')') - 19);
  EXPECT_THAT(name, HasSubstr("\\W\\ALEX~"));
  EXPECT_THAT(name, HasSubstr("\\PROJECTS\\ZELK~"));
  EXPECT_THAT(name, HasSubstr("\\GRAPHICS\\UNITS\\BAD.ZKB"));
  EXPECT_LE(name.size(), 75u);
  for (char c : name) EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
}

// With Work/ and WORK/ side by side, a run in Work/ works on Work/'s files.
TEST(LongNames, LowerCaseCwdNeverReachesSibling) {
  TempDir d;
  Put(d / "Work/LIB.ZKB", {kAlpha, kBeta});
  Put(d / "WORK/LIB.ZKB", {kAlpha, kBeta});
  const RunResult r = RunProgram(ZKMSHIFT_BIN, {"LIB.ZKB", "/-beta"}, d / "Work", d.Io());
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(ReadBytes((d / "Work/LIB.ZKB").string()), CanonicalLibrary({kAlpha}));
  EXPECT_EQ(ReadBytes((d / "WORK/LIB.ZKB").string()), BuildLibrary({kAlpha, kBeta}));
}

// An ordinary user often works below a directory that it may enter but not
// list (a home directory under a 0711 /home): the current directory's own
// names need no listing of it.
TEST(LongNames, CwdBelowUnlistableDirWorks) {
  RunOptions options;
  if (RunningAsRoot()) {
    if (!CanRunAsNobody()) GTEST_SKIP() << "running as root and cannot run the program as nobody (setpriv)";
    options.AsNobody = true;
  }
  TempDir d;
  const fs::path project = d.Work() / "locked" / "my-project";
  Put(project / "lib.zkb", {kAlpha});
  Put(project / "x.zkm", {kBeta});
  fs::permissions(project, fs::perms::all);
  fs::permissions(project / "lib.zkb", fs::perms::all);
  fs::permissions(d.Work() / "locked", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const RunResult r = RunProgram(ZKMSHIFT_BIN, {"lib.zkb", "/+x"}, project, d.Io(), options);
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(ReadBytes((project / "lib.zkb").string()), CanonicalLibrary({kAlpha, kBeta}));
  fs::permissions(d.Work() / "locked", fs::perms::owner_all);
}

TEST(LongNames, CwdWithBackslashIsRefused) {
  TempDir d;
  const fs::path dir = d.Work() / "a\\b";
  Put(dir / "LIB.ZKB", {kAlpha});
  Put(dir / "X.ZKM", {kBeta});
  for (const std::vector<std::string>& args : {std::vector<std::string>{"LIB.ZKB", "/+x"}, {"LIB.ZKB"}}) {
    const RunResult r = RunProgram(ZKMSHIFT_BIN, args, dir, d.Io());
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_THAT(r.Err, HasSubstr("'\\'"));
    EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << "one line: " << r.Err;
    EXPECT_EQ(ReadBytes((dir / "LIB.ZKB").string()), BuildLibrary({kAlpha}));
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"LIB.ZKB", "X.ZKM"}));
  }
}

// ---- interactive mode ----

class LongNamesE2E : public ::testing::Test {
 protected:
  fs::path Work() { return pane_.TempDir() / "w"; }
  // Starts the librarian in `dir` (default Work()) and waits for its first
  // screen, or for `text` when given.
  void Run(const std::string& params, const fs::path& dir = {}, const std::string& text = "Esc-Quit") {
    fs::create_directories(Work());
    TmuxOptions options;
    options.dir = dir.empty() ? Work() : dir;
    ASSERT_TRUE(pane_.Start(ShellQuote(ZKMSHIFT_BIN) + " " + params + "; exec cat", options));
    ASSERT_TRUE(pane_.WaitForText(text));
    ASSERT_TRUE(pane_.WaitStable());
  }
  void Keys(std::initializer_list<std::string_view> keys) {
    pane_.SendKeys(keys);
    ASSERT_TRUE(pane_.WaitStable());
  }
  // Polls until the file holds exactly `want`.
  bool WaitForFile(const fs::path& file, const Bytes& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(file) && ReadBytes(file.string()) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The texts of the picker cells on row y, left to right: the words of the
  // row but the frame lines (of the picker and of the panes beside it), the
  // only characters outside ASCII there.
  std::vector<std::string> Cells(int y) {
    std::istringstream in(pane_.Row(y));
    std::vector<std::string> out;
    for (std::string word; in >> word;) {
      if (static_cast<unsigned char>(word[0]) < 0x80) out.push_back(word);
    }
    return out;
  }

  TmuxPane pane_;
};

// The picker lists a long-named file and a long-named directory by their
// aliases; a unit file inside the directory loads through them, and its save
// keeps its host name.
TEST_F(LongNamesE2E, PickerListsAndLoadsByAliases) {
  Put(Work() / "my_long_unit_file.zkm", {kAlpha});
  Put(Work() / "zelkor-compiler/graphics_lines.zkm", {kBeta, kGamma});
  Run("'*.zkm'", {}, "..\\");
  // Files first, then directories, then the parent.
  const std::vector<std::string> cells = Cells(8);
  ASSERT_EQ(cells.size(), 3u) << pane_.Capture();
  const std::string file = cells[0];
  const std::string dir = cells[1];
  EXPECT_THAT(file, StartsWith("MY_L~"));
  EXPECT_THAT(file, testing::EndsWith(".ZKM"));
  EXPECT_EQ(file.size(), 12u);
  EXPECT_THAT(dir, StartsWith("ZELK~"));
  EXPECT_THAT(dir, testing::EndsWith("\\"));
  EXPECT_EQ(cells[2], "..\\");
  EXPECT_THAT(pane_.Capture(), Not(HasSubstr("my_long"))) << pane_.Capture();

  Keys({"Right", "Enter"});  // into the directory
  ASSERT_FALSE(Cells(8).empty());
  const std::string inner = Cells(8)[0];
  EXPECT_THAT(inner, StartsWith("GRAP~"));
  EXPECT_THAT(pane_.Row(7), HasSubstr(dir.substr(0, dir.size() - 1) + "\\*.ZKM"));
  Keys({"Enter"});  // the unit file
  ASSERT_TRUE(pane_.WaitForText("Esc-Quit"));
  EXPECT_THAT(pane_.Row(4), HasSubstr(inner));
  EXPECT_THAT(pane_.Row(7), StartsWith("║ BETA "));
  EXPECT_THAT(pane_.Row(8), StartsWith("║ GAMMA "));

  // Deleting BETA and saving rewrites the file under its own name.
  Keys({"+", "DC", "F2"});
  const fs::path lines = Work() / "zelkor-compiler/graphics_lines.zkm";
  EXPECT_TRUE(WaitForFile(lines, CanonicalLibrary({kGamma})));
  EXPECT_EQ(Listing(Work() / "zelkor-compiler"), std::vector<std::string>{"graphics_lines.zkm"});
  EXPECT_EQ(Listing(Work()), (std::vector<std::string>{"my_long_unit_file.zkm", "zelkor-compiler"}));
}

// A long name typed on the command line or after F3 loads the file it
// spells; one that names nothing is refused in an error box and the pane
// stays.
TEST_F(LongNamesE2E, TypedLongNamesLoadAndUnknownOnesAreRefused) {
  Put(Work() / "my_graphics_lib.zkb", {kAlpha, kBeta});
  Put(Work() / "zelkor-compiler/graphics_lines.zkm", {kGamma});
  Run("my_graphics_lib.zkb");
  EXPECT_THAT(pane_.Row(4), HasSubstr("\\MY_G~"));
  EXPECT_THAT(pane_.Row(7), StartsWith("║ ALPHA "));
  EXPECT_THAT(pane_.Row(8), StartsWith("║ BETA "));

  Keys({"F3", "C-y"});
  pane_.SendText("no_such_long_name.zkm");
  Keys({"Enter"});
  EXPECT_TRUE(pane_.WaitForText("Not a DOS file name"));
  EXPECT_THAT(pane_.Capture(), HasSubstr("no_such_long_name.zkm"));
  Keys({"Escape"});
  EXPECT_THAT(pane_.Row(7), StartsWith("║ ALPHA ")) << "the pane stays";

  Keys({"F3", "C-y"});
  pane_.SendText("zelkor-compiler/graphics_lines");
  Keys({"Enter"});
  ASSERT_TRUE(pane_.WaitForText("GAMMA"));
  EXPECT_THAT(pane_.Row(4), HasSubstr("\\ZELK~"));
  EXPECT_THAT(pane_.Row(4), HasSubstr("\\GRAP~"));
  EXPECT_THAT(pane_.Row(7), StartsWith("║ GAMMA "));
  EXPECT_THAT(pane_.Capture(), Not(HasSubstr("New file")));
}

// In Work/ beside WORK/, the pane shows Work/'s library, under a title that
// names Work/ by its alias, and the picker browses Work/.
TEST_F(LongNamesE2E, LowerCaseCwdShowsItself) {
  Put(Work() / "Work/LIB.ZKB", {kAlpha});
  Put(Work() / "Work/MINE.ZKM", {kGamma});
  Put(Work() / "WORK/LIB.ZKB", {kBeta});
  Put(Work() / "WORK/THEIRS.ZKM", {kGamma});
  Run("LIB.ZKB", Work() / "Work");
  EXPECT_THAT(pane_.Row(7), StartsWith("║ ALPHA "));
  EXPECT_THAT(pane_.Row(4), HasSubstr("\\WORK~"));
  Keys({"F3", "Enter"});  // the picker on *.ZKM of the current directory
  EXPECT_EQ(Cells(8), (std::vector<std::string>{"MINE.ZKM", "..\\"}));
  // The parent holds both, each under a name of its own; WORK\ is the other.
  Keys({"Right", "Enter"});
  const std::vector<std::string> parent = Cells(8);
  ASSERT_EQ(parent.size(), 3u) << pane_.Capture();
  EXPECT_EQ(parent[0], "WORK\\");
  EXPECT_THAT(parent[1], StartsWith("WORK~"));
  Keys({"Enter"});
  EXPECT_EQ(Cells(8), (std::vector<std::string>{"THEIRS.ZKM", "..\\"}));
  Keys({"Right", "Enter", "Right", "Enter"});  // up again, and into Work/
  EXPECT_EQ(Cells(8), (std::vector<std::string>{"MINE.ZKM", "..\\"}));
}

}  // namespace
