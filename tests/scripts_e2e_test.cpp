// The options for scripts (--list, --json, --check) and the manners of a
// command (unknown options, write errors), through the real binary.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_testing.h"
#include "tools/unitbuilder.h"

namespace {

namespace fs = std::filesystem;

// Runs the real zkmshift binary on small libraries built in memory and compares its standard
// output, standard error, exit status and files with exact expectations. A case builds images from
// the unit descriptions below, puts them into its own temporary directory, runs the program there
// and reads the captured result. The expected figures come from the same descriptions, so changing
// a shared unit moves both sides, except where a literal line pins the layout. Later parts repeat
// the runs with hostile bytes in names, wrong options and an output that refuses writes.
const UnitDesc kGraphics = TestUnit("GRAPHICS", 1)
                               .WithUses({"SYSTEM", "CRT", "DOS", "PLOTZ3"})
                               .WithCode(4000)
                               .WithData(300)
                               .WithExtra(12);
const UnitDesc kSystem = TestUnit("SYSTEM", 2).WithCode(9000).WithData(1200).WithExtra(0);
const UnitDesc kCrt = TestUnit("CRT", 3)
                          .WithUses({"SYSTEM", "DOS"})
                          .WithCode(1)
                          .WithData(65520)
                          .WithExtra(65000);  // data above 16 bits
// The code is 65520 bytes long, the largest block accepted: --check calls 65521 "larger than
// 65520".
const UnitDesc kDos = TestUnit("DOS", 4).WithUses({"SYSTEM"}).WithCode(65520).WithData(17).WithExtra(4);
// Its code and data are empty, and it and GRAPHICS use each other, so listings and checks meet
// both a unit of size zero and a circle of uses.
const UnitDesc kPlotz = TestUnit("PLOTZ3", 5).WithUses({"GRAPHICS"}).WithCode(0).WithData(0).WithExtra(0);

// The assertion leaves only this helper, not the test that called it: after a failed write the
// test goes on and fails again at its own checks. An empty `b` makes an empty library.
void Put(const TempDir& d, const std::string& name, const Bytes& b) {
  ASSERT_TRUE(WriteBytes((d / name).string(), b));
}

// The line ends are dropped, and a last line without one still counts. To pin the final line end,
// compare the raw text instead.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

// Runs of blanks count as one separator, so this checks the values and their order but says
// nothing about columns; tests of the layout compare whole lines.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> v;
  std::istringstream in(line);
  for (std::string f; in >> f;) v.push_back(f);
  return v;
}

// The figures of a unit: its symbols size and its data size (the data
// block and the extra data together).
std::uint16_t SymbolsOf(const UnitDesc& u) { return u.SymbolsSize != 0 ? u.SymbolsSize : MinSymbolsSize(u); }
// The sum needs 32 bits: for CRT it is 65520 + 65000 = 130520, while 16 bits end at 65535.
std::uint32_t DataOf(const UnitDesc& u) { return std::uint32_t{u.DataBlockSize} + u.DataExtraSize; }

// Whether a run can meet a file without read permission: an ordinary user
// can, root only by running as "nobody".
bool CanBeLockedOut() { return !RunningAsRoot() || CanRunAsNobody(); }

// ---- --list ----

TEST(List, TextFormOneLinePerUnitInFileOrder) {
  TempDir d;
  const std::vector<UnitDesc> units = {kGraphics, kSystem, kCrt, kDos, kPlotz};
  Put(d, "LIB.ZKB", BuildLibrary(units));
  const RunResult r = RunIn(d, {"--list", "lib"});  // the default extension is .ZKB
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  const std::vector<std::string> lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const UnitDesc& u = units[i];
    // The order of a listing line: name, code, data, symbols, then the used units as the
    // description orders them.
    std::vector<std::string> want = {u.Name, std::to_string(u.CodeSize), std::to_string(DataOf(u)),
                                     std::to_string(SymbolsOf(u))};
    want.insert(want.end(), u.Uses.begin(), u.Uses.end());
    EXPECT_EQ(Fields(lines[i]), want) << lines[i];
  }
  // The shape of a line: the name in 8 columns, the sizes right-aligned.
  EXPECT_EQ(lines[0], "GRAPHICS    4000   312   140  SYSTEM CRT DOS PLOTZ3");
  // The symbols sizes fit 64 bytes plus, for each name, 10 bytes and its letters. SYSTEM holds
  // only its own name: 64 + 16 = 80. GRAPHICS holds five names: 64 + 18 + 16 + 13 + 13 + 16 = 140.
  EXPECT_EQ(lines[1], "SYSTEM      9000  1200    80");
}

TEST(List, JsonFormHasEveryFieldAndTheImagesPlace) {
  TempDir d;
  const std::vector<UnitDesc> units = {kGraphics, kSystem, kCrt, kDos, kPlotz};
  Put(d, "LIB.ZKB", BuildLibrary(units));
  const RunResult r = RunIn(d, {"--list", "--json", "LIB.ZKB"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  const nlohmann::json j = nlohmann::json::parse(r.Out);
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), units.size());
  // Images stand back to back from offset 0, so the offset expected of each is the sum of the
  // sizes before it.
  std::size_t offset = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const UnitDesc& u = units[i];
    const std::size_t bytes = BuildUnit(u).size();
    // Seven of the eight fields are checked here; the eighth, used_by, has a test of its own. A
    // new field in the output must raise this count.
    EXPECT_EQ(j[i].size(), 8u);
    EXPECT_EQ(j[i]["name"], u.Name);
    EXPECT_EQ(j[i]["code"], u.CodeSize);
    EXPECT_EQ(j[i]["data"], DataOf(u));
    EXPECT_EQ(j[i]["symbols"], SymbolsOf(u));
    EXPECT_EQ(j[i]["uses"].get<std::vector<std::string>>(), u.Uses);
    EXPECT_EQ(j[i]["offset"], offset);
    EXPECT_EQ(j[i]["bytes"], bytes);
    offset += bytes;
  }
  // An empty library is an empty array.
  Put(d, "EMPTY.ZKB", {});
  // The options are given in the other order here, which must make no difference.
  const RunResult e = RunIn(d, {"--json", "--list", "empty"});
  EXPECT_EQ(e.Status, 0);
  EXPECT_EQ(nlohmann::json::parse(e.Out), nlohmann::json::array());
}

// used_by: the units of the same library that use a unit, in file order
// (a user may stand before the unit it uses); the text form is unchanged.
TEST(List, JsonNamesTheUnitsThatUseEachUnit) {
  TempDir d;
  // No unit here is called NOWHERE, so this use may add nothing to any used_by list.
  const UnitDesc lone = TestUnit("LONE", 6).WithUses({"NOWHERE"});
  Put(d, "LIB.ZKB", BuildLibrary({kCrt, kSystem, kDos, lone}));
  const RunResult r = RunIn(d, {"--list", "--json", "lib"});
  EXPECT_EQ(r.Status, 0);
  const nlohmann::json j = nlohmann::json::parse(r.Out);
  ASSERT_EQ(j.size(), 4u);
  // In library order: nobody uses CRT; SYSTEM is used by CRT, which stands before it, and by DOS,
  // which stands after it; DOS is used by CRT; nobody uses LONE.
  const std::vector<std::vector<std::string>> want = {{}, {"CRT", "DOS"}, {"CRT"}, {}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(j[i]["used_by"].get<std::vector<std::string>>(), want[i]) << j[i]["name"];
  }
  const RunResult t = RunIn(d, {"--list", "lib"});
  EXPECT_EQ(Lines(t.Out).at(1), "SYSTEM      9000  1200    80");
  EXPECT_EQ(Fields(Lines(t.Out).at(0)),
            (std::vector<std::string>{"CRT", "1", std::to_string(DataOf(kCrt)),
                                      std::to_string(SymbolsOf(kCrt)), "SYSTEM", "DOS"}));
}

// The text form replaces each control byte with '?', while JSON must carry it in escaped form, so
// that a parser gets the real name back. The literals are split after a hex escape because such an
// escape takes in every hex digit that follows: "\x80A" would be one number.
TEST(List, NamesGoOutAsUtf8WithoutControls) {
  TempDir d;
  // 80h and E1h are code page 437 letters; ESC and DEL are controls.
  // clang-format off
  const UnitDesc odd = TestUnit("\x80" "A\x1b]0;x\x07", 7).WithUses({"\xE1" "B", "C\x7f"}).WithCode(10).WithData(0).WithExtra(0);
  // clang-format on
  Put(d, "ODD.ZKM", BuildUnit(odd));
  const RunResult t = RunIn(d, {"--list", "odd.zkm"});
  EXPECT_EQ(t.Status, 0);
  // The converted name is 8 letters wide although it has more bytes in UTF-8, so the padding must
  // count letters. The last three blanks fit a symbols size of three digits: 64 + 18 + 12 + 12 =
  // 106.
  EXPECT_EQ(t.Out, "\u00C7A?]0;x?      10     0   " + std::to_string(SymbolsOf(odd)) +
                       "  \u00DF"
                       "B C?\n");
  const RunResult j = RunIn(d, {"--list", "odd.zkm", "--json"});  // as GNU tools allow
  EXPECT_EQ(j.Status, 0);
  // Looks at the raw text before parsing: below 20h only the line end may appear, and 7Fh not at
  // all.
  for (unsigned char c : j.Out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c);
  const nlohmann::json v = nlohmann::json::parse(j.Out);
  // After parsing, the control bytes are back, which shows that JSON loses nothing that the text
  // form hides.
  EXPECT_EQ(v[0]["name"], "\u00C7A\x1b]0;x\x07");
  EXPECT_EQ(v[0]["uses"], (std::vector<std::string>{"\u00DF"
                                                    "B",
                                                    "C\x7f"}));
}

TEST(List, FailuresGoToStandardErrorWithNoListing) {
  Bytes damaged = BuildLibrary({kSystem, kDos});
  // The cut falls in the second image, so SYSTEM is still whole; the listing must stay empty all
  // the same.
  damaged.resize(damaged.size() - 20);
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    std::string Before, After;  // the line around the library's name
    bool Locked = false;        // the library has no read permission
  } cases[] = {
      {"damaged", {"--list", "bad.zkb"}, "Unit format error (", ")."},
      {"damaged, json", {"--list", "--json", "bad.zkb"}, "Unit format error (", ")."},
      // As --check tells it.
      {"missing", {"--list", "none.zkb"}, "", ": no such file"},
      {"missing, json", {"--list", "--json", "none.zkb"}, "", ": no such file"},
      {"unreadable", {"--list", "locked.zkb"}, "Error reading file (", ").", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Leaves out this one case where the lock would have no effect; the others still run.
    if (c.Locked && !CanBeLockedOut()) continue;
    TempDir d;
    Put(d, "BAD.ZKB", damaged);
    Put(d, "LOCKED.ZKB", BuildLibrary({kSystem}));
    // Every case gets the locked file, so that the directory listing checked below is the same for
    // all of them.
    fs::permissions(d / "LOCKED.ZKB", fs::perms::none);
    RunOptions o;
    // Root reads a file whatever its permission bits say, so the program has to run as another
    // user for the lock to count.
    o.AsNobody = c.Locked && RunningAsRoot();
    const RunResult r = RunIn(d, c.Args, o);
    // Relies on the library being the last argument of each case. The name is put in upper case
    // because the messages and the file on disk have it so.
    std::string file = c.Args.back();
    for (char& ch : file) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A failure of the system is followed by what the system said.
    const std::string told =
        c.Locked ? "zkmshift: open " + (d / file).string() + ": Permission denied\n" : "";
    EXPECT_EQ(r.Err, c.Before + DosPath(d / file) + c.After + "\n" + told);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Status, 1);
    // A failed listing may neither leave a file behind nor change the damaged library.
    EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"BAD.ZKB", "LOCKED.ZKB"}));
    EXPECT_EQ(ReadBytes((d / "BAD.ZKB").string()), damaged);
  }
}

TEST(List, LongHostNamesAreReachedAndShownByTheirAlias) {
  TempDir d;
  Bytes damaged = BuildLibrary({kSystem});
  // One missing byte at the end is enough to make the library damaged.
  damaged.resize(damaged.size() - 1);
  Put(d, "my_graphics_lib.zkb", BuildLibrary({kSystem, kDos}));
  Put(d, "damaged_library.zkb", damaged);
  const RunResult ok = RunIn(d, {"--list", "my_graphics_lib.zkb"});
  EXPECT_EQ(ok.Status, 0);
  EXPECT_EQ(Lines(ok.Out).size(), 2u);
  // Messages name the file as the panes do: by its 8.3 alias.
  const RunResult bad = RunIn(d, {"--list", "damaged_library.zkb"});
  EXPECT_EQ(bad.Status, 1);
  // `rfind` with position 0 tests for a beginning. Only the first four letters of the alias are
  // compared, so the test does not depend on how the rest of it is formed.
  EXPECT_EQ(bad.Err.rfind("Unit format error (" + DosPath(d.Work()) + "\\DAMA", 0), 0u) << bad.Err;
  EXPECT_EQ(bad.Err.find("damaged_library"), std::string::npos) << bad.Err;
  // A long name that names nothing is refused before anything is read.
  const RunResult none = RunIn(d, {"--check", "my_graphics_lib.zkb", "missing_library.zkb"});
  EXPECT_EQ(none.Status, 2);
  EXPECT_EQ(none.Out, "");
  EXPECT_NE(none.Err.find("'missing_library.zkb' is not a DOS file name"), std::string::npos) << none.Err;
}

// ---- --check ----

// Runs --check in a directory holding `files` and returns its output lines.
struct CheckRun {
  RunResult R;
  // R.Out split into lines; the unsplit text stays in R for tests that need the exact form.
  std::vector<std::string> Out;
};
// Passes the names on as typed and in the given order, which decides the order of the problem
// lines. It checks nothing itself, so each test must look at the status and at standard error.
CheckRun Check(const TempDir& d, const std::vector<std::string>& libraries) {
  std::vector<std::string> args = {"--check"};
  args.insert(args.end(), libraries.begin(), libraries.end());
  CheckRun c;
  c.R = RunIn(d, args);
  c.Out = Lines(c.R.Out);
  return c;
}

// Uses are looked up across all the libraries given: GRAPHICS finds SYSTEM, CRT and DOS only in
// the second one. That GRAPHICS and PLOTZ3 use each other is no problem either.
TEST(Check, ACleanPairHasNoProblem) {
  TempDir d;
  Put(d, "MYLIB.ZKB", BuildLibrary({kGraphics, kPlotz}));
  Put(d, "ZELKOR.ZKB", BuildLibrary({kSystem, kCrt, kDos}));
  const CheckRun c = Check(d, {"mylib.zkb", "zelkor"});
  EXPECT_EQ(c.Out, std::vector<std::string>{"2 libraries, 5 units, 0 problems"});
  EXPECT_EQ(c.R.Err, "");
  EXPECT_EQ(c.R.Status, 0);
  EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"MYLIB.ZKB", "ZELKOR.ZKB"}));
}

TEST(Check, EachDamageIsNamedWithItsImageAndOffset) {
  const Bytes two = BuildLibrary({kSystem, TestUnit("LONE", 8).WithCode(99).WithData(5).WithExtra(0)});
  // The images have no gap between them, so the size of the first two is the offset the message
  // must name.
  const std::size_t at = two.size();  // the third image starts here
  UnitDesc dos = kDos;
  // The names of DOS need 64 + 13 + 16 = 93 bytes. The size is set here so that the cases have a
  // known block to step outside of: a list start of 200 lies beyond 96.
  dos.SymbolsSize = 96;
  const std::size_t list = 64;  // the name list of the damaged image
  struct Case {
    // Value 0 marks the case that cuts the file instead of changing a word; a new case that writes
    // a zero word would need another mark. The loop case changes the word at 64 + 8 + 3 = 75, the
    // last one of the 13-byte entry for DOS, to 64, so that the list leads back to its own start.
    const char* What;
    std::size_t Ofs;  // word of the third image to change
    std::uint16_t Value;
    std::string Reason;
  } cases[] = {
      {"magic", 2, 0x4B5A, "bad magic"},  // "ZKZK"
      {"symbols size", kHdrSymbols, 63, "symbols size below 64"},
      {"block size", kHdrFifth, 65521, "block larger than 65520"},
      {"list start", kHdrNameList, 200, "name list outside the symbols block"},
      {"list loop", list + 8 + 3, static_cast<std::uint16_t>(list), "name list loops"},
      {"cut", 0, 0, "file ends inside the unit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir d;
    Bytes img = BuildUnit(dos);
    if (c.Value != 0) {
      PutWord(img, c.Ofs, c.Value);
    } else {
      // One byte less makes the image shorter than its header says.
      img.resize(img.size() - 1);
    }
    Bytes lib = two;
    lib.insert(lib.end(), img.begin(), img.end());
    // PLOTZ3 uses GRAPHICS, which this library lacks. If checking went on past the damage, the
    // counts would show a third unit and a second problem.
    const Bytes tail = BuildUnit(kPlotz);  // never reached: checking stops
    // The cut image must stay last: bytes added after it would fill the gap, and the file would no
    // longer end inside the unit.
    if (c.Value != 0) lib.insert(lib.end(), tail.begin(), tail.end());
    Put(d, "LIB.ZKB", lib);
    const CheckRun r = Check(d, {"lib"});
    const std::string name = DosPath(d / "LIB.ZKB");
    // The damaged image counts as a problem but not as a unit, hence "2 units, 1 problem" for a
    // file of three or four images.
    EXPECT_EQ(r.Out, (std::vector<std::string>{
                         name + ": image 3 at offset " + std::to_string(at) + " is damaged: " + c.Reason,
                         "1 library, 2 units, 1 problem"}));
    EXPECT_EQ(r.R.Status, 1);
  }
}

TEST(Check, DoublesLowerCaseAndMissingUnitsAreProblems) {
  TempDir d;
  UnitDesc lower = TestUnit("Plotz3", 9).WithUses({"GRAPHICS"}).WithCode(3).WithData(0).WithExtra(0);
  UnitDesc sys2 = kSystem;
  // A different code size keeps the second SYSTEM from being a plain copy of the first.
  sys2.CodeSize = 7;
  Put(d, "A.ZKB", BuildLibrary({kSystem, kGraphics, lower, sys2}));
  Put(d, "B.ZKB", BuildLibrary({kCrt}));
  const std::string a = DosPath(d / "A.ZKB");
  const std::string b = DosPath(d / "B.ZKB");
  const std::string none = DosPath(d / "NONE.ZKB");
  const CheckRun r = Check(d, {"a", "none", "b"});
  // The problems of each library come first, in the order of the arguments, then the uses that
  // nothing satisfies. The missing file counts among the 3 libraries. The 5 images make 4 units,
  // as the doubled SYSTEM counts once.
  EXPECT_EQ(r.Out, (std::vector<std::string>{
                       a + ": Plotz3 (image 3) is not named in upper case; batch commands cannot reach it",
                       a + ": SYSTEM is stored twice, as images 1 and 4; the librarian keeps image 4",
                       none + ": no such file",
                       // PLOTZ3 counts as held, as a lookup ignores case.
                       a + ": GRAPHICS uses DOS, which none of the libraries holds",
                       b + ": CRT uses DOS, which none of the libraries holds",
                       "3 libraries, 4 units, 5 problems"}));
  EXPECT_EQ(r.R.Status, 1);
  // Every library counts, not only the first: with DOS in a third one, only
  // the other problems stay.
  Put(d, "C.ZKB", BuildLibrary({kDos}));
  const CheckRun r2 = Check(d, {"a", "b", "c"});
  EXPECT_EQ(r2.Out.size(), 3u);
  // DOS raises the units to 5 and settles both unsatisfied uses, and NONE.ZKB is not asked for.
  // The lower-case name and the doubled SYSTEM remain.
  EXPECT_EQ(r2.Out.back(), "3 libraries, 5 units, 2 problems");
}

TEST(Check, AnUnreadableLibraryIsAProblem) {
  if (!CanBeLockedOut()) GTEST_SKIP() << "root, and no user \"nobody\" to run as";
  TempDir d;
  Put(d, "LOCKED.ZKB", BuildLibrary({kSystem}));
  fs::permissions(d / "LOCKED.ZKB", fs::perms::none);
  RunOptions o;
  o.AsNobody = RunningAsRoot();
  // Unlike --list, --check reports the failed read on standard output, as one of its problems, and
  // goes on to the closing counts.
  const RunResult r = RunIn(d, {"--check", "locked"}, o);
  EXPECT_EQ(r.Out, DosPath(d / "LOCKED.ZKB") + ": cannot be read (open " + (d / "LOCKED.ZKB").string() +
                       ": Permission denied)\n1 library, 0 units, 1 problem\n");
  EXPECT_EQ(r.Status, 1);
}

// ---- --diff ----

// The lines --diff writes for differences: the headers naming the two
// files, the lines, the closing counts.
std::vector<std::string> DiffLines(const std::string& old, const std::string& neu,
                                   const std::vector<std::string>& lines, const std::string& counts) {
  // The headers take the names in the form the program prints, so callers pass DOS paths, not the
  // arguments as typed.
  std::vector<std::string> v = {"--- " + old, "+++ " + neu};
  v.insert(v.end(), lines.begin(), lines.end());
  v.push_back(counts);
  return v;
}

// The lines follow the old library: its removed, changed and doubled units in its own order, then
// the added ones. Units are matched by name, so their place in the file makes no difference.
TEST(Diff, ALinePerDifferenceAndTheStatus) {
  // The setters return a changed copy and leave the shared unit as it was. Without DOS, CRT loses
  // 13 bytes of symbols, 106 to 93, so one edit shows in three parts of the line.
  const UnitDesc crt2 = kCrt.WithCode(2).WithUses({"SYSTEM"});
  const std::string crtChange = "~ CRT code 1 -> 2, symbols " + std::to_string(SymbolsOf(kCrt)) + " -> " +
                                std::to_string(SymbolsOf(crt2)) + ", uses -DOS";
  UnitDesc dosBytes = kDos;
  // With equal fields there is no figure to tell, so the line must say "image bytes".
  dosBytes.Seed = 40;  // other bytes, the same fields
  struct Case {
    const char* What;
    std::vector<UnitDesc> Old, New;
    std::string OldFile, NewFile;    // as typed, naming OLD.ZKB and NEW.ZKB, or the unit files
    std::vector<std::string> Lines;  // none: nothing written, status 0; NEW stands for the new file
    std::string Counts;
  } cases[] = {
      {"the same units in another order, other bytes 44-63",
       {kSystem, kCrt, kDos},
       {kDos, kSystem.WithReserved(0x5A), kCrt.WithReserved(0xFF)},
       "old",
       "new",
       {},
       ""},
      {"removed, changed and added units",
       {kGraphics, kSystem, kCrt, kDos},
       {kPlotz, kSystem, dosBytes, crt2},
       "old",
       "new.zkb",
       {"- GRAPHICS", crtChange, "~ DOS image bytes", "+ PLOTZ3"},
       "1 removed, 1 added, 2 changed, 0 doubled"},
      // Compared by the first image: the later one is not told as a change.
      {"a unit stored twice",
       {kSystem, kCrt},
       {kSystem, kCrt, kSystem.WithCode(7)},
       "old",
       "new",
       {"! SYSTEM doubled in NEW"},
       "0 removed, 0 added, 0 changed, 1 doubled"},
      {"unit files",
       {kCrt},
       {crt2},
       "old.zkm",
       "new.zkm",
       {crtChange},
       "0 removed, 0 added, 1 changed, 0 doubled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir d;
    // The typed extension decides what is written: for .zkm one bare unit image, the first of each
    // list, otherwise a library.
    const bool units = c.OldFile.find(".zkm") != std::string::npos;
    const std::string oldFile = units ? "OLD.ZKM" : "OLD.ZKB", newFile = units ? "NEW.ZKM" : "NEW.ZKB";
    Put(d, oldFile, units ? BuildUnit(c.Old[0]) : BuildLibrary(c.Old));
    Put(d, newFile, units ? BuildUnit(c.New[0]) : BuildLibrary(c.New));
    const RunResult r = RunIn(d, {"--diff", c.OldFile, c.NewFile});
    EXPECT_EQ(r.Err, "");
    // The names come sorted, so the new file stands before the old one.
    EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{newFile, oldFile}));
    // A doubled unit alone is already a difference: its case has 0 changed and still ends with
    // status 1. Only a run without any line ends with 0.
    if (c.Lines.empty()) {
      EXPECT_EQ(r.Status, 0);
      EXPECT_EQ(r.Out, "");
      continue;
    }
    EXPECT_EQ(r.Status, 1);
    std::vector<std::string> lines = c.Lines;
    for (std::string& l : lines) {
      // The size is tested first because `size() - 4` would wrap round for a shorter line. Only
      // the last three letters are replaced, so the blank before the path stays.
      if (l.size() > 3 && l.compare(l.size() - 4, 4, " NEW") == 0)
        l.replace(l.size() - 3, 3, DosPath(d / newFile));
    }
    EXPECT_EQ(Lines(r.Out), DiffLines(DosPath(d / oldFile), DosPath(d / newFile), lines, c.Counts));
  }
}

TEST(Diff, JsonFormHasAnObjectPerDifference) {
  TempDir d;
  const UnitDesc crt2 = kCrt.WithCode(2).WithUses({"SYSTEM", "MOUSE"});
  // SYSTEM is stored twice in the old library this time. Its first image equals the new one, so it
  // may appear as doubled but not as changed.
  Put(d, "OLD.ZKB", BuildLibrary({kGraphics, kSystem, kCrt, kSystem.WithCode(5)}));
  Put(d, "NEW.ZKB", BuildLibrary({kSystem, crt2, kPlotz}));
  const RunResult r = RunIn(d, {"--diff", "--json", "old", "new"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "");
  const nlohmann::json j = nlohmann::json::parse(r.Out);
  // The figures of a unit inside a change are those of the listing without offset, bytes and
  // used_by.
  auto figures = [](const UnitDesc& u) {
    return nlohmann::json{{"name", u.Name},
                          {"code", u.CodeSize},
                          {"data", DataOf(u)},
                          {"symbols", SymbolsOf(u)},
                          {"uses", u.Uses}};
  };
  // Each inner list holds only pairs that begin with a string, so the JSON library makes it an
  // object; the outer list holds objects and becomes an array.
  const nlohmann::json want = {
      {{"name", "GRAPHICS"}, {"change", "removed"}},
      {{"name", "SYSTEM"}, {"change", "doubled"}, {"file", DosPath(d / "OLD.ZKB")}},
      {{"name", "CRT"}, {"change", "changed"}, {"before", figures(kCrt)}, {"after", figures(crt2)}},
      {{"name", "PLOTZ3"}, {"change", "added"}},
  };
  EXPECT_EQ(j, want) << r.Out;
  // No difference: an empty array, status 0.
  const RunResult same = RunIn(d, {"--diff", "new", "new", "--json"});
  EXPECT_EQ(same.Status, 0);
  EXPECT_EQ(nlohmann::json::parse(same.Out), nlohmann::json::array());
}

TEST(Diff, ALibraryThatCannotBeReadWholeIsStatus2WithItsLine) {
  Bytes cut = BuildLibrary({kSystem, kDos});
  // The first image is whole, so its size is the offset at which the damaged second one is
  // reported.
  const std::size_t second = BuildUnit(kSystem).size();
  cut.resize(cut.size() - 20);
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    std::vector<std::string> Err;  // NAME stands for the directory's DOS form
    bool Locked = false;
  } cases[] = {
      {"missing old", {"--diff", "none", "good"}, {"DIR\\NONE.ZKB: no such file"}},
      {"missing new, json", {"--diff", "--json", "good", "none"}, {"DIR\\NONE.ZKB: no such file"}},
      {"damaged",
       {"--diff", "good", "bad"},
       {"DIR\\BAD.ZKB: image 2 at offset " + std::to_string(second) +
        " is damaged: file ends inside the unit"}},
      {"both",
       {"--diff", "bad", "none.zkm"},
       {"DIR\\BAD.ZKB: image 2 at offset " + std::to_string(second) +
            " is damaged: file ends inside the unit",
        "DIR\\NONE.ZKM: no such file"}},
      {"unreadable",
       {"--diff", "locked", "good"},
       {"DIR\\LOCKED.ZKB: cannot be read (open HOST/LOCKED.ZKB: Permission denied)"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Locked && !CanBeLockedOut()) continue;
    TempDir d;
    Put(d, "GOOD.ZKB", BuildLibrary({kSystem}));
    Put(d, "BAD.ZKB", cut);
    Put(d, "LOCKED.ZKB", BuildLibrary({kSystem}));
    fs::permissions(d / "LOCKED.ZKB", fs::perms::none);
    RunOptions o;
    o.AsNobody = c.Locked && RunningAsRoot();
    const RunResult r = RunIn(d, c.Args, o);
    std::string err;
    // The line is taken as a copy because the placeholders are filled in for this run's directory.
    for (std::string line : c.Err) {
      // Each expected line begins with the three letters DIR, which give way to the directory as
      // DOS shows it; HOST, where present, becomes the path on the host.
      line.replace(0, 3, DosPath(d.Work()));
      if (const auto at = line.find("HOST"); at != std::string::npos) line.replace(at, 4, d.Work().string());
      err += line + "\n";
    }
    EXPECT_EQ(r.Err, err);
    EXPECT_EQ(r.Out, "");
    // Status 1 would claim that the libraries were compared and differ, so a failed read needs
    // another number.
    EXPECT_EQ(r.Status, 2);
  }
}

// Outputs larger than the parts they are written in come whole, each line
// once and in order.
TEST(Diff, LargeOutputsComeWholeLineByLine) {
  TempDir d;
  std::vector<UnitDesc> units;
  std::vector<std::string> removed;
  for (int i = 0; i < 10000; ++i) {
    // The seed is a byte and starts again after 255, so U0 and U256 share one; the names alone
    // keep the units apart. Every unit uses U0, even U0 itself.
    units.push_back(TestUnit("U" + std::to_string(i), static_cast<std::uint8_t>(i)).WithUses({"U0"}));
    removed.push_back("- U" + std::to_string(i));
  }
  Put(d, "BIG.ZKB", BuildLibrary(units));
  Put(d, "EMPTY.ZKB", {});
  const RunResult text = RunIn(d, {"--diff", "big", "empty"});
  EXPECT_EQ(text.Status, 1);
  // Comparing the whole list finds a line lost, repeated or torn where two parts of the output
  // meet.
  EXPECT_EQ(Lines(text.Out), DiffLines(DosPath(d / "BIG.ZKB"), DosPath(d / "EMPTY.ZKB"), removed,
                                       "10000 removed, 0 added, 0 changed, 0 doubled"));
  const RunResult json = RunIn(d, {"--diff", "--json", "empty", "big"});
  EXPECT_EQ(json.Status, 1);
  const nlohmann::json j = nlohmann::json::parse(json.Out);
  ASSERT_EQ(j.size(), units.size());
  // The last object shows that the array was written to its end.
  EXPECT_EQ(j.back(), (nlohmann::json{{"name", "U9999"}, {"change", "added"}}));
  const RunResult list = RunIn(d, {"--list", "--json", "big"});
  const nlohmann::json l = nlohmann::json::parse(list.Out);
  ASSERT_EQ(l.size(), units.size());
  // One unit with 10000 users makes a single JSON object large too, not only the array.
  EXPECT_EQ(l[0]["used_by"].size(), units.size());
  // The last image starts where a library of the first 9999 units would end.
  EXPECT_EQ(l[9999]["offset"], BuildLibrary(std::vector<UnitDesc>(units.begin(), units.end() - 1)).size());
  EXPECT_EQ(Lines(RunIn(d, {"--list", "big"}).Out).size(), units.size());
}

// ---- control bytes of names ----

// Whether text holds a byte that a terminal could take as a control: below
// 32 other than the line end, 127, or a UTF-8 C1 control.
bool HoldsControl(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\n') || b == 0x7F) return true;
    // In UTF-8 the C1 controls are C2h followed by 80h to 9Fh. C2h A2h is the cent sign, a
    // printable letter that one of the cases below expects, so the second byte has to be looked
    // at.
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

TEST(Output, ControlBytesOfNamesAreWrittenAsQuestionMarks) {
  const std::string title = "a\x1b]0;x\x07";  // sets a terminal's title
  // The literal is split so that the hex escape ends before the digit 2. C2h 9Bh is one control in
  // UTF-8 and therefore becomes a single '?' in a typed name.
  const std::string csi =
      "b\xc2\x9b"
      "2J";  // clears it, in UTF-8
  struct Case {
    std::vector<std::string> Args;
    // Looked for as a piece of the output, not as the whole of it, so a case can leave out paths
    // and counts.
    std::string Out;  // a line that must be there, control bytes as '?'
    std::string Err;
  } cases[] = {
      {{"LIB.ZKB", "/+" + title}, "", "zkmshift: 'a?]0;x?' is not a DOS file name"},
      {{"LIB.ZKB", "/-" + csi}, "Unit not found (B?2J.ZKM).", ""},
      {{"LIB.ZKB", "/?x", "x" + title}, "Bad command: xa?]0;x?", ""},
      {{"LIB.ZKB", "/*" + csi + "\x7f"}, "Unit not found (B?2J?.ZKM).", ""},
      // Unit names are code page 437: C2h 9Bh are two letters there.
      {{"--list", "odd"}, "E?]0;X?        1     0   121  D?[2J \u252C\u00A2 U?V\n", ""},
      {{"--check", "odd"}, "E?]0;X? uses D?[2J, which none of the libraries holds", ""},
      {{"--check", "odd"}, "E?]0;X? uses U?V, which none of the libraries holds\n", ""},
      {{"--diff", "lib", "odd"}, "\n+ E?]0;X?\n", ""},
      {{"--list", title}, "", "zkmshift: 'a?]0;x?' is not a DOS file name"},
      {{"--" + title}, "", "zkmshift: unknown option '--a?]0;x?'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Out + c.Err);
    TempDir d;
    Put(d, "LIB.ZKB", BuildLibrary({kSystem}));
    // A line end in a name is no line end of a listing.
    UnitDesc odd = TestUnit("E\x1b]0;X\x07", 6)
                       .WithUses({"D\x1b[2J", "\xc2\x9b", "U\nV"})
                       .WithCode(1)
                       .WithData(0)
                       .WithExtra(0);
    Put(d, "ODD.ZKB", BuildLibrary({odd}));
    const RunResult r = RunIn(d, c.Args);
    EXPECT_FALSE(HoldsControl(r.Out)) << r.Out;
    EXPECT_FALSE(HoldsControl(r.Err)) << r.Err;
    EXPECT_NE(r.Out.find(c.Out), std::string::npos) << r.Out;
    EXPECT_NE(r.Err.find(c.Err), std::string::npos) << r.Err;
  }
}

// ---- the manners of a command ----

TEST(Options, UnknownOrIncompleteOptionsTouchNothing) {
  // The first argument sets the form of the command, and later ones are judged by it: --list after
  // --check is unknown, while --list after --diff gets a message of its own. --json is taken once.
  struct Case {
    std::vector<std::string> Args;
    std::string Line;  // the first line on standard error
  } cases[] = {
      {{"-x"}, "zkmshift: unknown option '-x'"},
      {{"--bogus", "lib.zkb"}, "zkmshift: unknown option '--bogus'"},
      {{"--json", "lib.zkb"}, "zkmshift: --json goes with --list or --diff"},
      {{"--list", "--json", "lib.zkb", "--json"}, "zkmshift: unknown option '--json'"},
      {{"--check", "--list", "lib.zkb"}, "zkmshift: unknown option '--list'"},
      {{"--"}, "zkmshift: unknown option '--'"},
      {{"--list", "--bogus", "lib.zkb"}, "zkmshift: unknown option '--bogus'"},
      {{"--check", "lib.zkb", "-v"}, "zkmshift: unknown option '-v'"},
      {{"--list"}, "zkmshift: --list needs a library"},
      {{"--list", "--json"}, "zkmshift: --list needs a library"},
      {{"--check"}, "zkmshift: --check needs a library"},
      {{"--list", "lib.zkb", "other.zkb"}, "zkmshift: --list takes one library"},
      {{"--diff", "lib.zkb"}, "zkmshift: --diff takes two libraries, the old and the new"},
      {{"--diff", "--json", "lib", "lib", "lib"},
       "zkmshift: --diff takes two libraries, the old and the new"},
      {{"--diff"}, "zkmshift: --diff takes two libraries, the old and the new"},
      {{"--diff", "lib", "--list", "lib"}, "zkmshift: --list and --diff cannot be given together"},
      {{"--check", "--diff", "lib", "lib"}, "zkmshift: unknown option '--diff'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0] + " " + (c.Args.size() > 1 ? c.Args[1] : ""));
    TempDir d;
    Put(d, "LIB.ZKB", BuildLibrary({kSystem}));
    const RunResult r = RunIn(d, c.Args);
    EXPECT_EQ(r.Err, c.Line + "\nTry 'zkmshift --help'.\n");
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Status, 2);
    // The library must still be the only file there, so a refused command has created nothing.
    EXPECT_EQ(Listing(d.Work()), std::vector<std::string>{"LIB.ZKB"});
  }
  // A library whose name begins with '-' is reached through "./".
  TempDir d;
  Put(d, "-X.ZKB", BuildLibrary({kSystem}));
  // Behind "./" the name is treated like any other: it gets the default extension and finds the
  // file in upper case.
  const RunResult r = RunIn(d, {"--list", "./-x"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(Fields(r.Out).at(0), "SYSTEM");
}

// Runs the program with standard output on a pipe whose reading end is
// already closed; returns the exit status and standard error.
RunResult RunIntoClosedPipe(const TempDir& d, const std::vector<std::string>& args) {
  RunResult r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  // The reading end is closed before the program starts, so that no write
  // of it can ever find a reader.
  ::close(fds[0]);
  // Standard error goes to a file outside the work directory, so that it neither appears among the
  // program's files nor needs a reader while the program runs.
  const fs::path err = d.Io() / "stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(e, 2);
    // The child leaves through `_exit`, so it cannot run the test program's exit handlers or flush
    // its copied buffers. 120 and 127 are not among the expected statuses, so a failed start shows
    // up in the test.
    if (::chdir(d.Work().c_str()) != 0) ::_exit(120);
    ::signal(SIGPIPE, SIG_DFL);  // as a shell leaves it
    // `execv` wants pointers to non-const characters but does not change the strings. They belong
    // to `args`, which outlives the call.
    std::vector<char*> argv = {const_cast<char*>(ZKMSHIFT_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // `execv` finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execv(ZKMSHIFT_BIN, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal is given as a shell gives it: SIGPIPE, number 13, would make 141. The tests
  // expect 1 or 2, so the program has to outlive the signal and report the error itself.
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read only after the wait, when the child has ended and the file is complete. Out stays empty,
  // since nothing can read that pipe.
  r.Err = [&] {
    std::ifstream in(err);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return r;
}

// --diff ends with 2 instead, as diff and cmp do: its 1 says that the
// libraries differ.
TEST(Options, FailedWritesToStandardOutputEndWithAFailureStatus) {
  // The number is the status expected from both kinds of failure below, the full device and the
  // closed pipe. The last run writes only "[]", so even the shortest output must be checked for
  // errors.
  const std::vector<std::pair<std::vector<std::string>, int>> runs = {
      {{"--help"}, 1},
      {{"--version"}, 1},
      {{"--list", "lib"}, 1},
      {{"--list", "--json", "lib"}, 1},
      {{"--check", "lib"}, 1},
      {{"?"}, 1},
      {{"lib.zkb", "/-crt"}, 1},
      {{"--diff", "lib", "other"}, 2},
      {{"--diff", "--json", "lib", "lib"}, 2},  // "[]"
  };
  for (const auto& [args, want] : runs) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    {
      // Each run gets fresh libraries, because "/-crt" rewrites LIB.ZKB.
      TempDir d;
      Put(d, "LIB.ZKB", BuildLibrary({kSystem, kCrt}));
      Put(d, "OTHER.ZKB", BuildLibrary({kSystem}));
      const fs::path out = d.Io() / "full";
      // Every write to /dev/full fails with "No space left on device", the text expected below.
      fs::create_symlink("/dev/full", out);
      std::string cmd = "cd '" + d.Work().string() + "' && '" + ZKMSHIFT_BIN + "'";
      for (const std::string& a : args) cmd += " '" + a + "'";
      // `echo` runs last, so `std::system` returns 0 as long as the shell itself worked; the
      // program's own status is in the file "rc".
      cmd += " >/dev/full 2>'" + (d.Io() / "err").string() + "'; echo $? >'" + (d.Io() / "rc").string() + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      std::ifstream rc(d.Io() / "rc"), err(d.Io() / "err");
      // Stays -1 if "rc" cannot be opened, which matches no expected status.
      int status = -1;
      rc >> status;
      std::string e((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
      EXPECT_EQ(e, "zkmshift: write error: No space left on device\n");
      EXPECT_EQ(status, want);
      // Batch mode still did its work: only the report was lost.
      if (args.size() == 2 && args[1] == "/-crt") {
        // Without CRT the library holds SYSTEM alone, so the failed report must not have stopped
        // or undone the deletion.
        EXPECT_EQ(ReadBytes((d / "LIB.ZKB").string()), CanonicalLibrary({kSystem}));
      }
    }
    {
      TempDir d;
      Put(d, "LIB.ZKB", BuildLibrary({kSystem, kCrt}));
      Put(d, "OTHER.ZKB", BuildLibrary({kSystem}));
      const RunResult r = RunIntoClosedPipe(d, args);
      // The same message as for the full device with another reason, so both failures are reported
      // in one form.
      EXPECT_EQ(r.Err, "zkmshift: write error: Broken pipe\n");
      EXPECT_EQ(r.Status, want);
    }
  }
}

}  // namespace
