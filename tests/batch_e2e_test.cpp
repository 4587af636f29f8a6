// Batch mode and the program's entry, through the real binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/banner_testing.h"
#include "tests/run_testing.h"
#include "tests/syntax_testing.h"
#include "tools/unitbuilder.h"

namespace {

namespace fs = std::filesystem;

// Files written by other tools may carry anything in header bytes 44-63;
// the librarian writes them as zeros.
constexpr std::uint8_t kForeignFill = 0x5A;

// All four units carry the non-zero fill, so their bytes as built differ from their canonical
// form. A test that finds canonical bytes in a file therefore knows that the program wrote it, and
// did not just leave or copy what the test had put there.
const UnitDesc kAlpha = TestUnit("ALPHA", 1).WithReserved(kForeignFill);
const UnitDesc kBeta = TestUnit("BETA", 2).WithCode(300).WithReserved(kForeignFill);
const UnitDesc kGamma = TestUnit("GAMMA", 3).WithReserved(kForeignFill);
const UnitDesc kDelta = TestUnit("DELTA", 4).WithReserved(kForeignFill);

// Returns nothing because ASSERT_TRUE needs a void function. A failed write is recorded and ends
// this helper alone; the calling test goes on.
void Put(const TempDir& d, const std::string& name, const Bytes& b) {
  ASSERT_TRUE(WriteBytes((d / name).string(), b));
}
Bytes Get(const TempDir& d, const std::string& name) { return ReadBytes((d / name).string()); }

// A snapshot that tells whether a file was rewritten: a hard link made
// beside it stops being the same file when a save replaces it, and the
// modification time changes when it is written in place.
struct Untouched {
  fs::path File;
  fs::path Link;
  fs::file_time_type Time;
  // The link goes to the Io directory, not beside the file in Work, so that it doesn't show up in
  // the listings of Work that the tests compare. Build the snapshot after the file has its final
  // content and before the run: a later write by the test itself would count as a change.
  Untouched(const TempDir& d, const std::string& name) : File(d / name), Link(d.Io() / (name + ".link")) {
    fs::create_hard_link(File, Link);
    Time = fs::last_write_time(File);
  }
  // The order matters: a library that was deleted stops at the first check and gives false, where
  // last_write_time would throw for a missing file.
  bool Holds() const {
    return fs::exists(File) && fs::equivalent(File, Link) && fs::last_write_time(File) == Time;
  }
};

// ---- the commands ----

TEST(BatchCommands, Table) {
  // An empty Library stands for "not rewritten", so a row can't express a library that vanishes
  // with its last unit; DeletingEveryUnitDeletesTheLibrary covers that. NewFiles has a default so
  // that rows may leave it out.
  struct Case {
    const char* What;
    std::vector<std::string> Commands;  // after the library LIB.ZKB
    std::string Output;                 // after the banner
    int Status;
    std::vector<UnitDesc> Library;  // as rewritten; empty: not rewritten
    std::vector<std::string> NewFiles = {};
  };
  const std::vector<Case> cases = {
      {"add", {"/+delta"}, "", 0, {kAlpha, kBeta, kGamma, kDelta}},
      {"add, typed extension dropped", {"/+delta.xyz"}, "", 0, {kAlpha, kBeta, kGamma, kDelta}},
      {"add, file missing", {"/+missing.xyz"}, "Unit not found (MISSING.ZKM).\n", 1, {}},
      {"add, a pattern that matches", {"/+*"}, "Unit not found (*.ZKM).\n", 1, {}},
      {"add, a pattern with ?", {"/+DELT?.ZKM"}, "Unit not found (DELT?.ZKM).\n", 1, {}},
      {"add, already there", {"/+ALPHA"}, "Unit already in file (ALPHA.ZKM).\n", 1, {}},
      {"add, not a unit file", {"/+junk"}, "Unit format error (JUNK.ZKM).\n", 1, {}},
      {"delete", {"/-beta"}, "", 0, {kAlpha, kGamma}},
      {"delete, any case", {"/-BeTa"}, "", 0, {kAlpha, kGamma}},
      {"delete, missing: still rewritten",
       {"/-nounit"},
       "Unit not found (NOUNIT.ZKM).\n",
       1,
       {kAlpha, kBeta, kGamma}},
      {"extract: library not rewritten", {"/*gamma"}, "", 0, {}, {"GAMMA.ZKM"}},
      {"extract, missing", {"/*nounit"}, "Unit not found (NOUNIT.ZKM).\n", 1, {}},
      {"bad commands",
       {"/+", "/-", "/x", "delta", "/?"},
       "Bad command: /+\nBad command: /-\nBad command: /x\nBad command: delta\nBad command: /?\n",
       1,
       {}},
      {"query option with a name does nothing", {"/?delta"}, "", 0, {}},
      {"failures do not stop later commands",
       {"/x", "/-alpha", "/*nounit", "/+delta"},
       "Bad command: /x\nUnit not found (NOUNIT.ZKM).\n",
       1,
       {kBeta, kGamma, kDelta}},
  };
  // Every rewritten library shows header bytes 44-63 as zeros.
  ASSERT_NE(Canonical(kAlpha), BuildUnit(kAlpha));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir d;
    Put(d, "LIB.ZKB", BuildLibrary({kAlpha, kBeta, kGamma}));
    Put(d, "DELTA.ZKM", BuildUnit(kDelta));
    // A hundred blanks are enough of a file to be found and read, but no unit: the row for /+junk
    // needs a format error, not a missing file.
    Put(d, "JUNK.ZKM", Bytes(100, 0x20));
    // This ALPHA is built differently from the one in the library (9 against 1), and the refused
    // /+ALPHA must leave the library's own in place.
    Put(d, "ALPHA.ZKM", BuildUnit(TestUnit("ALPHA", 9).WithReserved(kForeignFill)));
    // Taken once all input files are there and before the run, so any difference afterwards is the
    // program's doing.
    const auto before = Listing(d.Work());
    Untouched lib(d, "LIB.ZKB");
    // Typed in lower case while the file on disk is LIB.ZKB: each row also checks that the name is
    // matched to the upper-case file.
    std::vector<std::string> args{"lib.zkb"};
    args.insert(args.end(), c.Commands.begin(), c.Commands.end());

    const RunResult r = RunIn(d, args);
    // The whole output is compared, so a missing, doubled or reordered message fails too. Messages
    // about commands belong on standard output; standard error stays empty.
    EXPECT_EQ(r.Out, kBanner + c.Output);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Status, c.Status);
    if (c.Library.empty()) {
      EXPECT_TRUE(lib.Holds()) << "the library was rewritten";
    } else {
      EXPECT_EQ(Get(d, "LIB.ZKB"), CanonicalLibrary(c.Library));
    }
    // The names are sorted again after the new ones are added, to match the order of Listing.
    // Comparing the full listing also catches a temporary file left behind by a save.
    std::vector<std::string> expectedListing = before;
    expectedListing.insert(expectedListing.end(), c.NewFiles.begin(), c.NewFiles.end());
    std::sort(expectedListing.begin(), expectedListing.end());
    EXPECT_EQ(Listing(d.Work()), expectedListing);
    // The content check is tied to GAMMA.ZKM, the one file that a row now extracts. A row that
    // extracts another unit needs this check widened.
    if (!c.NewFiles.empty()) {
      EXPECT_EQ(Get(d, "GAMMA.ZKM"), Canonical(kGamma));
    }
  }
}

TEST(BatchCommands, NoExtensionMeansDotZkm) {
  TempDir d;
  Put(d, "DELTA.ZKM", BuildUnit(kDelta));
  const RunResult r = RunIn(d, {"mylib", "/+delta"});
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"DELTA.ZKM", "MYLIB.ZKM"}));
  // A library of one unit has the same bytes as that unit's own file, so Canonical serves here in
  // place of CanonicalLibrary.
  EXPECT_EQ(Get(d, "MYLIB.ZKM"), Canonical(kDelta));
}

// A trailing dot only says "no extension": "noext." is the file NOEXT.
TEST(BatchCommands, TrailingDotLibraryIsWithoutDot) {
  TempDir d;
  Put(d, "NOEXT", BuildLibrary({kAlpha, kBeta}));
  const RunResult r = RunIn(d, {"noext.", "/-alpha"});
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(Get(d, "NOEXT"), CanonicalLibrary({kBeta}));
  EXPECT_EQ(Listing(d.Work()), std::vector<std::string>{"NOEXT"});
}

// Two separate runs: the first creates FOO, the second must find it again by the same typed name.
// If it looked elsewhere, FOO would lack BETA or a second library would appear in the listing.
TEST(BatchCommands, NewTrailingDotLibraryIsFound) {
  TempDir d;
  Put(d, "A.ZKM", BuildUnit(kAlpha));
  Put(d, "B.ZKM", BuildUnit(kBeta));
  for (const char* unit : {"/+a", "/+b"}) {
    const RunResult r = RunIn(d, {"foo.", unit});
    EXPECT_EQ(r.Out, kBanner) << unit;
    EXPECT_EQ(r.Status, 0) << unit;
  }
  EXPECT_EQ(Get(d, "FOO"), CanonicalLibrary({kAlpha, kBeta}));
  EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"A.ZKM", "B.ZKM", "FOO"}));
}

TEST(BatchCommands, MissingLibraryIsCreatedByAdding) {
  TempDir d;
  Put(d, "DELTA.ZKM", BuildUnit(kDelta));
  Put(d, "BETA.ZKM", BuildUnit(kBeta));
  const RunResult r = RunIn(d, {"new.zkb", "/+delta", "/+beta"});
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(r.Status, 0);
  // The units stand in the order of the commands, DELTA before BETA, not sorted by name.
  EXPECT_EQ(Get(d, "NEW.ZKB"), CanonicalLibrary({kDelta, kBeta}));
}

TEST(BatchCommands, ExtractingFromMissingWritesNothing) {
  TempDir d;
  const RunResult r = RunIn(d, {"new.zkb", "/*alpha", "/*beta"});
  EXPECT_EQ(r.Out, kBanner + "Unit not found (ALPHA.ZKM).\nUnit not found (BETA.ZKM).\n");
  EXPECT_EQ(r.Status, 1);
  // Naming a library that doesn't exist must not create it unless something is added, and a failed
  // extract must leave no empty unit file.
  EXPECT_TRUE(Listing(d.Work()).empty());
}

TEST(BatchCommands, DeleteThenAddTakesTheUnitFromItsFile) {
  TempDir d;
  // The unit of the same name in the file differs from the library's (7 against 1, and its code),
  // so the final comparison tells which of the two was saved. Without the /-a before it, /+a would
  // be refused as already in the file.
  const UnitDesc fromFile = TestUnit("A", 7).WithCode(90).WithReserved(kForeignFill);
  Put(d, "LIB.ZKB", BuildLibrary({TestUnit("A", 1).WithReserved(kForeignFill)}));
  Put(d, "A.ZKM", BuildUnit(fromFile));
  const RunResult r = RunIn(d, {"lib.zkb", "/-a", "/+a"});
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(Get(d, "LIB.ZKB"), Canonical(fromFile));
}

TEST(BatchCommands, DeletingEveryUnitDeletesTheLibrary) {
  TempDir d;
  Put(d, "LIB.ZKB", BuildLibrary({kAlpha, kBeta}));
  const RunResult r = RunIn(d, {"lib.zkb", "/-alpha", "/-beta"});
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(r.Status, 0);
  // No empty library file is left: removing the last unit removes the file, and that counts as
  // success.
  EXPECT_TRUE(Listing(d.Work()).empty());
}

TEST(BatchCommands, AddingALibraryFileAppendsAllItsUnits) {
  TempDir d;
  Put(d, "LIB.ZKB", BuildLibrary({kAlpha}));
  // The extension is .ZKM because /+lib2 names a unit file without one and .ZKM is what gets
  // filled in; a LIB2.ZKB would not be found.
  Put(d, "LIB2.ZKM", BuildLibrary({kBeta, kGamma, kDelta}));
  const RunResult r = RunIn(d, {"lib.zkb", "/+lib2"});
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(Get(d, "LIB.ZKB"), CanonicalLibrary({kAlpha, kBeta, kGamma, kDelta}));
}

TEST(BatchCommands, ExtractIntoMissingDirFails) {
  // The path on C: is looked up from the host's root, so a machine that has such a directory could
  // not show the failure.
  if (fs::exists("/nodir") || fs::exists("/NODIR")) GTEST_SKIP() << "/nodir exists on this machine";
  TempDir d;
  Put(d, "LIB.ZKB", BuildLibrary({kAlpha}));
  Untouched lib(d, "LIB.ZKB");
  const RunResult r = RunIn(d, {"lib.zkb", "/*C:\\NODIR\\ALPHA"});
  EXPECT_EQ(r.Out, kBanner + "Error creating file (C:\\NODIR\\ALPHA.ZKM).\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(lib.Holds());
  // The failed extract must not make the missing directory either.
  EXPECT_FALSE(fs::exists("/nodir"));
}

// A unit is never extracted over the library being worked on, nor onto
// the name its save is to create: the extract fails alone and the library's
// other commands are saved.
TEST(BatchCommands, ExtractingOntoTheOpenLibraryIsRefused) {
  {
    TempDir d;
    // A library kept as a unit file of the same name as one of its units.
    Put(d, "LIB.ZKM", BuildLibrary({TestUnit("LIB", 1).WithReserved(kForeignFill), kBeta}));
    Untouched lib(d, "LIB.ZKM");
    const RunResult r = RunIn(d, {"lib", "/*lib"});
    EXPECT_EQ(r.Out, kBanner + "Error creating file (LIB.ZKM).\n");
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(lib.Holds());
  }
  // Both spellings lead to L.ZKM, which does not exist when the run starts: here the clash is with
  // a file that is still to be saved.
  for (const std::string library : {"L.ZKM", "l"}) {
    TempDir d;
    const UnitDesc l = TestUnit("L", 5).WithReserved(kForeignFill);
    // The unit file for L is kept in SUB, since an L.ZKM in the working directory would itself be
    // opened as the library.
    fs::create_directory(d / "SUB");
    Put(d, "SUB/L.ZKM", BuildUnit(l));
    Put(d, "A.ZKM", BuildUnit(kAlpha));
    const RunResult r = RunIn(d, {library, "/+SUB\\L", "/+A", "/*L"});
    EXPECT_EQ(r.Out, kBanner + "Error creating file (L.ZKM).\n") << library;
    EXPECT_EQ(r.Err, "") << library;
    EXPECT_EQ(r.Status, 1) << library;
    // Both adds were saved although the extract after them failed, and the file holds the whole
    // library rather than the lone unit L.
    EXPECT_EQ(Get(d, "L.ZKM"), CanonicalLibrary({l, kAlpha})) << library;
    EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"A.ZKM", "L.ZKM", "SUB"})) << library;
  }
}

TEST(BatchCommands, ReadOnlyLibraryIsNeverSaved) {
  TempDir d;
  const Bytes original = BuildLibrary({kAlpha, kBeta});
  Put(d, "RO.ZKB", original);
  // The mode is changed after Put, which has to write the file first.
  fs::permissions(d / "RO.ZKB", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const RunResult r = RunIn(d, {"ro.zkb", "/*alpha", "/-beta"});
  // The deletion itself draws no message; the error comes from the save and names the library by
  // its full DOS path. The extract before it still stands, as the ALPHA.ZKM checked below shows.
  EXPECT_EQ(r.Out, kBanner + "Error writing file (" + DosPath(d / "RO.ZKB") + ").\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(Get(d, "ALPHA.ZKM"), Canonical(kAlpha));
  EXPECT_EQ(Get(d, "RO.ZKB"), original);
  EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"ALPHA.ZKM", "RO.ZKB"}));
}

// A host file typed by its own name, though it is no 8.3 name, is the
// library: it is loaded, and saved under that name.
TEST(BatchCommands, HostNameTypedIsSavedUnderIt) {
  // Each name breaks the 8.3 form in its own way: a blank, a plus sign, and a base name of 15
  // characters.
  for (const char* name : {"my lib.zkb", "a+b.zkm", "my_graphics_lib.zkb"}) {
    SCOPED_TRACE(name);
    TempDir d;
    Put(d, name,
        BuildLibrary({TestUnit("K1", 1).WithCode(1).WithReserved(kForeignFill),
                      TestUnit("K2", 2).WithCode(2).WithReserved(kForeignFill)}));
    Put(d, "X.ZKM", BuildUnit(TestUnit("X", 5).WithCode(5).WithReserved(kForeignFill)));
    const RunResult r = RunIn(d, {name, "/+x"});
    EXPECT_EQ(r.Out, kBanner);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(Get(d, name), CanonicalLibrary({TestUnit("K1", 1).WithCode(1).WithReserved(kForeignFill),
                                              TestUnit("K2", 2).WithCode(2).WithReserved(kForeignFill),
                                              TestUnit("X", 5).WithCode(5).WithReserved(kForeignFill)}));
    // Upper-case letters sort before lower-case ones, so X.ZKM comes first for all three names.
    EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"X.ZKM", name}));
  }
  // So is a unit file to add, its extension given or not.
  for (const char* typed : {"/+my unit", "/+my unit.zkm", "/+my unit.xyz"}) {
    SCOPED_TRACE(typed);
    TempDir d;
    Put(d, "my unit.zkm", BuildUnit(TestUnit("MU", 3).WithReserved(kForeignFill)));
    // The new library's name has no host file to match, so it is created in upper case as NEW.ZKB,
    // while the existing unit file keeps its own spelling.
    const RunResult r = RunIn(d, {"new.zkb", typed});
    EXPECT_EQ(r.Out, kBanner);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(Get(d, "NEW.ZKB"), Canonical(TestUnit("MU", 3).WithReserved(kForeignFill)));
    EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"NEW.ZKB", "my unit.zkm"}));
  }
}

// "LIB .ZKB" is not LIB.ZKB, nor any DOS name: the run refuses it before it
// touches anything, rather than cutting it into another name.
TEST(BatchCommands, LibraryNameWithABlankInsideIsRefused) {
  TempDir d;
  // The library holds an X so that the command would have something to delete if the name were cut
  // to LIB.ZKB.
  Put(d, "LIB.ZKB", BuildLibrary({kAlpha, TestUnit("X", 5).WithReserved(kForeignFill)}));
  Untouched lib(d, "LIB.ZKB");
  const RunResult r = RunIn(d, {"LIB .ZKB", "/-x"});
  // Not even the banner is written: the refusal comes before batch mode begins, goes to standard
  // error and gives status 2, where a failed command gives 1.
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "zkmshift: 'LIB .ZKB' is not a DOS file name (up to 8 characters, a dot and 3)\n");
  EXPECT_EQ(r.Status, 2);
  EXPECT_TRUE(lib.Holds());
  EXPECT_EQ(Listing(d.Work()), std::vector<std::string>{"LIB.ZKB"});
}

// The commands were meant for the damaged library's units: none runs, and
// no other file (a NONAME.ZKM of the directory) takes them.
TEST(BatchCommands, DamagedLibraryIsReportedAndRunsNoCommand) {
  TempDir d;
  Bytes bad = BuildLibrary({kAlpha, kBeta});
  // Cutting 9 bytes off the end leaves the first unit, ALPHA, whole, so /-alpha could seem to work
  // on a reader that stopped at the damage.
  bad.resize(bad.size() - 9);
  Put(d, "BAD.ZKB", bad);
  Put(d, "DELTA.ZKM", BuildUnit(kDelta));
  // It holds an ALPHA, and DELTA.ZKM is there to be added: both commands would succeed and change
  // this file if they fell through to it.
  const Bytes noname = BuildLibrary({kAlpha});
  Put(d, "NONAME.ZKM", noname);
  const RunResult r = RunIn(d, {"bad.zkb", "/-alpha", "/+delta"});
  EXPECT_EQ(r.Out, kBanner + "Unit format error (" + DosPath(d / "BAD.ZKB") + ").\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(Get(d, "BAD.ZKB"), bad);
  EXPECT_EQ(Get(d, "NONAME.ZKM"), noname);
  EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"BAD.ZKB", "DELTA.ZKM", "NONAME.ZKM"}));
}

// ---- the entry ----

TEST(Entry, HelpAndVersion) {
  const std::string& syntax = kExpectedSyntax;
  struct Case {
    std::vector<std::string> Args;
    std::string Out;
  };
  // --help goes on with the options after the syntax listing.
  const std::string options =
      "\n"
      "   Options:\n"
      "\n"
      "   --list LIBRARY          the units of a library, one line each:\n"
      "                           name, code, data and symbols sizes, uses\n"
      "   --list --json LIBRARY   the same as one JSON array\n"
      "   --check LIBRARY...      damaged, doubled and missing units\n"
      "   --diff OLD NEW          how two libraries differ, a line per unit:\n"
      "                           - only in OLD, + only in NEW, ~ changed\n"
      "   --diff --json OLD NEW   the same as one JSON array\n"
      "   -h, --help              this text\n"
      "   -V, --version           the version\n";
  // The version options write the version line alone, without the banner's empty line. The help
  // and syntax rows show that the first parameter decides: the library or command after it is
  // ignored. After a library name, /? is a bad command instead, as the table above has it.
  const std::vector<Case> cases = {
      {{"--help"}, kBanner + syntax + options},
      {{"-h", "lib.zkb"}, kBanner + syntax + options},
      {{"--version"}, kVersionLine},
      {{"-V"}, kVersionLine},
      {{"?"}, kBanner + syntax},
      {{"/?", "/-alpha"}, kBanner + syntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    TempDir d;
    Put(d, "ALPHA.ZKM", BuildUnit(kAlpha));
    const RunResult r = RunIn(d, c.Args);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(Listing(d.Work()), std::vector<std::string>{"ALPHA.ZKM"});
  }
}

// A run started with standard input, output and error closed works as with
// them on /dev/null: no file it writes takes their numbers (a line for
// standard error would land in it) and no write to them fails.
TEST(Entry, ClosedStandardStreamsAreTheNullDevice) {
  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string Library;
    std::vector<UnitDesc> Units;
  } cases[] = {
      {{"new.zkb", "/+alpha"}, 0, "NEW.ZKB", {kAlpha}},
      {{"lib.zkb", "/+beta", "/+none", "/-alpha"}, 1, "LIB.ZKB", {kBeta}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    TempDir d;
    Put(d, "ALPHA.ZKM", BuildUnit(kAlpha));
    Put(d, "BETA.ZKM", BuildUnit(kBeta));
    Put(d, "LIB.ZKB", BuildLibrary({kAlpha}));
    RunOptions closed;
    // With sh -c, the first word after the script becomes $0 and the rest $@, so the program and
    // its parameters pass through unchanged. The exec puts the program in the shell's place with
    // descriptors 0, 1 and 2 closed, and its exit status is the one reported.
    closed.Under = {"sh", "-c", "exec \"$0\" \"$@\" <&- >&- 2>&-"};
    const RunResult r = RunIn(d, c.Args, closed);
    EXPECT_EQ(r.Out + r.Err, "");
    EXPECT_EQ(r.Status, c.Status);
    // Comparing every byte shows a message that landed in the library because the file had been
    // given the number of a closed stream.
    EXPECT_EQ(Get(d, c.Library), CanonicalLibrary(c.Units));
    std::vector<std::string> files = {"ALPHA.ZKM", "BETA.ZKM", "LIB.ZKB"};
    if (c.Library != "LIB.ZKB") files.push_back(c.Library);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(Listing(d.Work()), files);
  }
}

TEST(Entry, InteractiveWithoutTerminalTouchesNothing) {
  // None of these parameter lists holds a batch command, +x included, since it lacks the slash;
  // each one asks for the interactive screen.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"lib.zkb"}, {"lib.zkb", "other.zkb"}, {"lib.zkb", "+x"}}) {
    SCOPED_TRACE(args.empty() ? "no parameters" : args.back());
    TempDir d;
    Put(d, "LIB.ZKB", BuildLibrary({kAlpha}));
    Untouched lib(d, "LIB.ZKB");
    const RunResult r = RunIn(d, args);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    // This must come before the next check: for an empty string size() - 1 wraps around to npos,
    // which is also what find returns, and the comparison would pass.
    ASSERT_FALSE(r.Err.empty());
    EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << "one line: " << r.Err;
    EXPECT_TRUE(lib.Holds());
    EXPECT_EQ(Listing(d.Work()), std::vector<std::string>{"LIB.ZKB"});
  }
}

TEST(BatchCommands, UnopenableLibraryRunsNoCommand) {
  // The owner's read bit only holds back an unprivileged user, so as root
  // the run drops to "nobody".
  RunOptions options;
  if (RunningAsRoot()) {
    if (!CanRunAsNobody()) GTEST_SKIP() << "running as root and cannot run the program as nobody (setpriv)";
    options.AsNobody = true;
  }
  TempDir d;
  const Bytes lib = BuildLibrary({kAlpha});
  Put(d, "LIB.ZKB", lib);
  Put(d, "DELTA.ZKM", BuildUnit(kDelta));
  // Done last, after the library is written, since no permission bits are left to open it with.
  fs::permissions(d / "LIB.ZKB", fs::perms::none);
  const RunResult r = RunIn(d, {"lib.zkb", "/+delta"}, options);
  EXPECT_EQ(r.Out, kBanner + "Error reading file (" + DosPath(d / "LIB.ZKB") + ").\n");
  // The two streams name the file differently: a DOS path in the message on standard output, the
  // host path with the system's reason on standard error.
  EXPECT_EQ(r.Err, "zkmshift: open " + (d / "LIB.ZKB").string() + ": Permission denied\n");
  EXPECT_EQ(r.Status, 1);
  // The read bit is given back so that the test itself can read the library and compare it.
  fs::permissions(d / "LIB.ZKB", fs::perms::owner_read);
  EXPECT_EQ(Get(d, "LIB.ZKB"), lib);
  EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"DELTA.ZKM", "LIB.ZKB"}));
}

}  // namespace
