#include "screen/picker.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/filenames.h"
#include "common/keys.h"
#include "platform/dospaths.h"
#include "platform/heap.h"
#include "platform/heap_testing.h"
#include "platform/memterm_testing.h"
#include "platform/oscalls_testing.h"
#include "screen/screen_testing.h"
#include "screen/video.h"
#include "screen/windows.h"

namespace fs = std::filesystem;

namespace {

// Strips blanks at both ends; a cell of nothing but blanks becomes empty, which PageCells takes as
// unused.
std::string Trim(std::string s) {
  std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  std::size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

// The browsing window's page: the texts of the non-empty cells in order.
std::vector<std::string> PageCells(const Shot& s) {
  std::vector<std::string> cells;
  // The window's corners are (9, 7) and (72, 17), so its inner area starts at column 10, row 8:
  // nine rows of four cells, each 14 wide and 15 apart.
  for (int row = 8; row <= 16; ++row) {
    for (int col : {10, 25, 40, 55}) {
      std::string t = Trim(s.Text(row, col, col + 13));
      if (!t.empty()) cells.push_back(t);
    }
  }
  return cells;
}

// Joins the texts of all cells drawn in the bar colour, so a highlight left behind on a second
// cell makes the comparison fail instead of going unnoticed.
std::string Highlighted(const Shot& s) {
  std::string found;
  for (int row = 8; row <= 16; ++row) {
    for (int col : {10, 25, 40, 55}) {
      if (s.AttrRun(row, col, col + 13, Colours[PickBar])) found += Trim(s.Text(row, col, col + 13));
    }
  }
  return found;
}

// The title on the top edge of the browsing window.
std::string Title(const Shot& s) {
  std::string t;
  for (char c : s.Text(7, 10, 71)) {
    // Drops the frame's horizontal line characters, leaving the title and the corners out of the
    // range read.
    if (c != static_cast<char>(0xC4)) t.push_back(c);
  }
  return Trim(t);
}

// Searches every shot, not just the last, because an error box has already been closed by the time
// the last one is taken. The text must lie within one row.
bool SawText(const std::string& text) {
  for (const Shot& s : g_shots) {
    for (int y = 1; y <= 25; ++y) {
      if (s.Text(y).find(text) != std::string::npos) return true;
    }
  }
  return false;
}

void PushKeys(const std::vector<int>& keys) {
  for (int k : keys) MemTermPushKey(static_cast<std::uint8_t>(k));
}

std::vector<int> Times(int n, int key) { return std::vector<int>(static_cast<std::size_t>(n), key); }

// Lets the case tables write a key sequence as a sum, for example nine Downs followed by nine Ups.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The leading zeros make name order the same as number order, so entry i of a listing is file i:
// FileName(7, 2) is F07.ZKM.
std::string FileName(int i, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "F%0*d.ZKM", digits, i);
  return buf;
}

// A fresh directory under /tmp with a valid DOS name, made the current one.
class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenTestReset();
    ForgetDosFormsForTests();
    std::random_device rd;
    char name[16];
    std::snprintf(name, sizeof name, "ZP%06X", rd() & 0xFFFFFFu);
    host_ = fs::path("/tmp") / name;
    fs::create_directory(host_);
    oldCwd_ = fs::current_path();
    fs::current_path(host_);
    dos_ = std::string("C:\\TMP\\") + name + "\\";
    heap_ = HeapGetAccount();
  }

  void TearDown() override {
    // An injected failure that was not used up must not reach the next test.
    HeapClearFaults();
    HeapAccount now = HeapGetAccount();
    // Each listed entry has its own heap block, so equal counts show that all were freed on
    // whichever way PickFile returned. The mismatch count covers the size passed when freeing,
    // which the picker works out again from the entry's length byte.
    EXPECT_EQ(now.LiveBlocks, heap_.LiveBlocks);
    EXPECT_EQ(now.LiveBytes, heap_.LiveBytes);
    EXPECT_EQ(now.SizeMismatches, heap_.SizeMismatches);
    EXPECT_EQ(MemTermUnderruns(), 0u);
    EXPECT_EQ(MemTermPendingBytes(), 0u);
    EXPECT_EQ(CurWin, nullptr);
    // Leaves the temporary directory before deleting it. The deletion takes an error code, so a
    // failure there does not throw.
    fs::current_path(oldCwd_);
    std::error_code ec;
    fs::remove_all(host_, ec);
  }

  // The parent directory must exist already: the stream does not create it, and a failed open
  // would go unreported here.
  void File(const std::string& rel) { std::ofstream(host_ / rel) << "x"; }
  void Dir(const std::string& rel) { fs::create_directories(host_ / rel); }
  void Files(int n, int digits = 2) {
    for (int i = 1; i <= n; ++i) File(FileName(i, digits));
  }

  fs::path host_;
  fs::path oldCwd_;
  std::string dos_;
  HeapAccount heap_;
};

// ---- moving through pages

struct MoveCase {
  const char* what;
  int files;  // the entries are the files F01.ZKM ... and "..\" last
  std::vector<int> keys;
  int highlighted;
  // The first and last entry numbers on the page, counted from 1 as the picker does.
  int first;
  int last;
};

class PickerMoveTest : public PickerTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(PickerMoveTest, Moves) {
  const MoveCase& c = GetParam();
  Files(c.files);
  auto entry = [&c](int i) { return i == c.files + 1 ? std::string("..\\") : FileName(i, 2); };
  // Esc ends browsing without changing the page, and the last shot is taken while waiting for it,
  // after all the moves.
  PushKeys(c.keys + std::vector<int>{KeyEsc});
  std::string name = "*.ZKM";
  EXPECT_FALSE(PickFile(name, "Load File Name", true));
  const Shot& s = g_shots.back();
  std::vector<std::string> want;
  for (int i = c.first; i <= c.last; ++i) want.push_back(entry(i));
  EXPECT_EQ(Highlighted(s), entry(c.highlighted));
  EXPECT_EQ(PageCells(s), want);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PickerMoveTest,
    ::testing::Values(
        MoveCase{"FirstPage", 36, {}, 1, 1, 36},
        MoveCase{"DownWithinThePage", 36, Times(8, KeyDown), 33, 1, 36},
        MoveCase{"DownScrollsOneRow", 36, Times(9, KeyDown), 37, 5, 37},
        MoveCase{"CtrlXIsDown", 36, Times(9, 24), 37, 5, 37},
        MoveCase{"RightScrollsOneRow", 36, Times(36, KeyRight), 37, 5, 37},
        MoveCase{"UpScrollsBack", 36, Times(9, KeyDown) + Times(9, KeyUp), 1, 1, 36},
        MoveCase{"LeftScrollsBack", 36, Times(9, KeyDown) + Times(33, KeyLeft), 4, 1, 36},
        MoveCase{"NoMoveBeforeTheFirst", 36, {KeyUp, KeyLeft, KeyPgUp, KeyHome}, 1, 1, 36},
        MoveCase{"EndOf37", 36, {KeyEnd}, 37, 5, 37},
        MoveCase{"HomeAfterEnd", 36, {KeyEnd, KeyHome}, 1, 1, 36},
        MoveCase{"NoMovePastTheLast", 36, {KeyEnd, KeyDown, KeyRight, KeyPgDn, KeyEnd}, 37, 5, 37},
        MoveCase{"EndOf50", 49, {KeyEnd}, 50, 17, 50},
        MoveCase{"PgUpFrom50", 49, {KeyEnd, KeyPgUp}, 14, 1, 36},
        MoveCase{"PgUpToTheColumnTop", 49, {KeyEnd, KeyPgUp, KeyPgUp}, 2, 1, 36},
        MoveCase{"PgUpToColumnTopScrolls", 36, {KeyEnd, KeyUp, KeyPgUp}, 1, 1, 36},
        MoveCase{"PgDnAWholePage", 49, {KeyPgDn}, 37, 37, 50},
        MoveCase{"PgDnToLastInColumn", 36, {KeyRight, KeyPgDn}, 34, 1, 36},
        MoveCase{"PgDnToLastInColumnScrolls", 49, Times(4, KeyDown) + std::vector<int>{KeyPgDn}, 49, 17, 50},
        MoveCase{"EndWithinThePage", 10, {KeyEnd}, 11, 1, 11}),
    [](const ::testing::TestParamInfo<MoveCase>& p) { return std::string(p.param.what); });

// ---- what is listed

TEST_F(PickerTest, ListsFilesThenDirectoriesThenParent) {
  // B is created before A, so the order seen on the page cannot be the order of creation.
  File("B.ZKM");
  File("A.ZKM");
  File("C.TXT");
  File("NOEXT");
  Dir("ZSUB");
  Dir("ASUB");
  Dir("ABCDEFGH.IJK");
  Dir("RODIR");
  // Without the owner's write permission the directory counts as read-only; the picker masks that
  // attribute out, so RODIR must still appear.
  fs::permissions(host_ / "RODIR", fs::perms::owner_write, fs::perm_options::remove);
  PushKeys({KeyEsc});
  std::string name = "*.*";
  EXPECT_FALSE(PickFile(name, "Load File Name", true));
  const Shot& s = g_shots.back();
  EXPECT_EQ(PageCells(s), (std::vector<std::string>{"A.ZKM", "B.ZKM", "C.TXT", "NOEXT.", "ABCDEFGH.IJK\\",
                                                    "ASUB\\", "RODIR\\", "ZSUB\\", "..\\"}));
  EXPECT_EQ(Title(s), dos_ + "*.*");
  // Cells are 14 wide, 15 apart; the bar covers the whole cell.
  EXPECT_EQ(s.Text(8, 10, 24), " A.ZKM         ");
  EXPECT_TRUE(s.AttrRun(8, 10, 23, Colours[PickBar]));
  EXPECT_TRUE(s.AttrRun(8, 25, 38, Colours[PickItem]));
  // As the fifth entry it starts the second row. The blank, the 12 characters of the name and the
  // backslash fill all 14 columns; the 15th read here is the gap between cells.
  EXPECT_EQ(s.Text(9, 10, 24), " ABCDEFGH.IJK\\ ");  // its "\\" takes the cell's last blank
}

// The listing is built from two searches: the typed pattern finds the files, then *.* finds the
// directories. SUB therefore appears although it does not match *.ZKM, while B.ZKB is left out.
TEST_F(PickerTest, PatternSelectsFilesButNotDirectories) {
  File("A.ZKM");
  File("B.ZKB");
  Dir("SUB");
  PushKeys({KeyEsc});
  std::string name = "*.ZKM";
  EXPECT_FALSE(PickFile(name, "Load File Name", true));
  EXPECT_EQ(PageCells(g_shots.back()), (std::vector<std::string>{"A.ZKM", "SUB\\", "..\\"}));
}

TEST_F(PickerTest, RootHasNoParentEntry) {
  PushKeys({KeyEnd, KeyEsc});
  // What else the root holds depends on the machine, so the checks look only for TMP and for a
  // last entry that is not the parent.
  std::string name = "C:\\*.*";
  EXPECT_FALSE(PickFile(name, "Load File Name", true));
  ASSERT_GE(g_shots.size(), 2u);
  std::vector<std::string> cells = PageCells(g_shots.back());
  ASSERT_FALSE(cells.empty());
  EXPECT_NE(cells.back(), "..\\");
  EXPECT_EQ(Highlighted(g_shots.back()), cells.back());
  EXPECT_NE(std::find(cells.begin(), cells.end(), "TMP\\"), cells.end());
}

TEST_F(PickerTest, EntersADirectoryAndComesBack) {
  File("A.ZKM");
  File("B.ZKM");
  Dir("SUB");
  File("SUB/INNER.ZKM");
  // Each listing starts with its first entry highlighted, so two Rights go from A.ZKM to SUB and
  // one goes from INNER.ZKM to the parent entry.
  PushKeys({KeyRight, KeyRight, KeyEnter,  // into SUB
            KeyRight, KeyEnter,            // "..\" back up
            KeyRight, KeyRight, KeyEnter,  // into SUB again
            KeyEnter});                    // INNER.ZKM
  std::string name = "*.ZKM";
  EXPECT_TRUE(PickFile(name, "Load File Name", true));
  EXPECT_EQ(name, dos_ + "SUB\\INNER.ZKM");
  ASSERT_EQ(g_shots.size(), 9u);
  // Three keys have been handled at shot 3 and five at shot 5: the first waits after entering SUB
  // and after coming back.
  const Shot& inSub = g_shots[3];
  EXPECT_EQ(Title(inSub), dos_ + "SUB\\*.ZKM");
  EXPECT_EQ(PageCells(inSub), (std::vector<std::string>{"INNER.ZKM", "..\\"}));
  EXPECT_EQ(Highlighted(inSub), "INNER.ZKM");
  const Shot& back = g_shots[5];
  EXPECT_EQ(Title(back), dos_ + "*.ZKM");
  EXPECT_EQ(PageCells(back), (std::vector<std::string>{"A.ZKM", "B.ZKM", "SUB\\", "..\\"}));
  EXPECT_EQ(Highlighted(back), "A.ZKM");
}

TEST_F(PickerTest, EntersAFullEightThreeDirectory) {
  Dir("ABCDEFGH.IJK");
  File("ABCDEFGH.IJK/U.ZKM");
  // No file above matches the pattern, so the directory is the first entry: one Enter opens it and
  // the next takes U.ZKM.
  PushKeys({KeyEnter, KeyEnter});
  std::string name = "*.ZKM";
  EXPECT_TRUE(PickFile(name, "Load File Name", true));
  EXPECT_EQ(name, dos_ + "ABCDEFGH.IJK\\U.ZKM");
}

TEST_F(PickerTest, FileWithoutExtensionKeepsItsDot) {
  File("NOEXT");
  PushKeys({KeyEnter});
  std::string name = "*.*";
  EXPECT_TRUE(PickFile(name, "Load File Name", true));
  // The dot added for the listing stays in the name handed back.
  EXPECT_EQ(name, dos_ + "NOEXT.");
}

// ---- the typed name

struct TypedCase {
  const char* what;
  std::string typed;
};

class PickerTypedTest : public PickerTest, public ::testing::WithParamInterface<TypedCase> {};

// A name without wildcards comes back exactly as typed and opens no listing, whether it passes
// through the line input or is given with browseNow set.
TEST_P(PickerTypedTest, AsTyped) {
  Dir("SUB");
  File("UNIT1.ZKM");
  FillPattern();
  Shot before = ShotNow();
  MemTermPushKey(KeyCtrlY);
  MemTermPushBytes(GetParam().typed);
  MemTermPushKey(KeyEnter);
  std::string name = dos_ + "*.ZKM";
  EXPECT_TRUE(PickFile(name, "Load File Name", false));
  EXPECT_EQ(name, GetParam().typed);
  EXPECT_TRUE(SameCells(before, ShotNow()));
  // Column 9, row 7 is the browsing window's top left corner. The line input's window starts at
  // row 8, so this cell changes only if the browsing window opens.
  for (const Shot& s : g_shots) EXPECT_EQ(s.Char(9, 7), before.Char(9, 7)) << "no browsing window";

  g_shots.clear();
  name = GetParam().typed;
  // No keys are queued here: the call must return without waiting for one, which the empty g_shots
  // confirms.
  EXPECT_TRUE(PickFile(name, "", true));
  EXPECT_EQ(name, GetParam().typed);
  EXPECT_TRUE(g_shots.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, PickerTypedTest,
    ::testing::Values(TypedCase{"DriveAndName", "c:unit1"}, TypedCase{"LowerCaseFile", "unit1.zkm"},
                      TypedCase{"NameOfNoDirectory", "unit1"}, TypedCase{"MissingFile", "..\\nosuch.zkb"}),
    [](const ::testing::TestParamInfo<TypedCase>& p) { return std::string(p.param.what); });

struct ListAllCase {
  const char* what;
  std::string typed;
  // Either empty or ending in a backslash, so it can be joined directly between dos_ and a file
  // name.
  std::string dir;  // under the test directory
};

class PickerListAllTest : public PickerTest, public ::testing::WithParamInterface<ListAllCase> {};

TEST_P(PickerListAllTest, ListsAll) {
  Dir("SUB");
  File("SUB/X.ZKB");
  File("Y.TXT");
  // Clears the default first. In the EmptyLine case nothing is typed, and Enter alone would accept
  // *.ZKM.
  MemTermPushKey(KeyCtrlY);
  MemTermPushBytes(GetParam().typed);
  // The first Enter accepts the line, the second takes the first entry of the listing.
  PushKeys({KeyEnter, KeyEnter});
  std::string name = "*.ZKM";
  EXPECT_TRUE(PickFile(name, "Load File Name", false));
  const Shot& listing = g_shots.back();
  // A directory without a file name gets the pattern *.*, which is why the title shows it and
  // files of any extension are listed.
  EXPECT_EQ(Title(listing), dos_ + GetParam().dir + "*.*");
  std::string first = GetParam().dir.empty() ? "Y.TXT" : "X.ZKB";
  EXPECT_EQ(PageCells(listing).front(), first);
  EXPECT_EQ(name, dos_ + GetParam().dir + first);
}

INSTANTIATE_TEST_SUITE_P(Lines, PickerListAllTest,
                         ::testing::Values(ListAllCase{"EmptyLine", "", ""},
                                           ListAllCase{"TrailingBackslash", "SUB\\", "SUB\\"},
                                           ListAllCase{"DirectoryWithoutBackslash", "sub", "SUB\\"},
                                           ListAllCase{"SlashAsSeparator", "sub/", "SUB\\"}),
                         [](const ::testing::TestParamInfo<ListAllCase>& p) {
                           return std::string(p.param.what);
                         });

// ".." typed alone is the parent directory, listed as "..\" would be.
TEST_F(PickerTest, TypedParentIsListed) {
  Dir("SUB");
  File("Y.TXT");
  fs::current_path(host_ / "SUB");
  MemTermPushKey(KeyCtrlY);
  MemTermPushBytes("..");
  PushKeys({KeyEnter, KeyEnter});
  std::string name = "*.ZKM";
  EXPECT_TRUE(PickFile(name, "Load File Name", false));
  const Shot& listing = g_shots.back();
  EXPECT_EQ(Title(listing), dos_ + "*.*");
  EXPECT_EQ(PageCells(listing), (std::vector<std::string>{"Y.TXT", "SUB\\", "..\\"}));
  EXPECT_EQ(name, dos_ + "Y.TXT");
  fs::current_path(host_);
}

TEST_F(PickerTest, EscInTheLineInputOpensNoListing) {
  File("A.ZKM");
  PushKeys({'x', KeyEsc});
  std::string name = "*.ZKM";
  EXPECT_FALSE(PickFile(name, "Load File Name", false));
  EXPECT_EQ(name, "*.ZKM");
  // Both shots belong to the line input, one before x and one before Esc.
  EXPECT_EQ(g_shots.size(), 2u);
}

// ---- nothing to show, and too much

TEST_F(PickerTest, NothingFoundClosesAndFails) {
  FillPattern();
  Shot before = ShotNow();
  // One key is enough: when the first listing is empty, PickFile closes its window without waiting
  // for a browsing key.
  PushKeys({KeyEsc});  // for the error box
  std::string name = dos_ + "NOSUCH\\*.ZKM";
  EXPECT_FALSE(PickFile(name, "Load File Name", true));
  ASSERT_EQ(g_shots.size(), 1u);
  EXPECT_EQ(Trim(g_shots[0].Text(13, 25, 53)), "No files found.  Press ESC.");
  EXPECT_TRUE(SameCells(before, ShotNow()));
}

// Below a directory whose DOS form is 60 characters, a subdirectory is too
// deep to be named from C: and is listed as the root of a drive of its
// own; its "..\" leads back up, and entering it again finds the same drive.
TEST_F(PickerTest, DirectoryTooDeepForCIsListedAsADriveOfItsOwn) {
  const std::string deep = "ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH";
  Dir(deep + "/ABCDEFGH");
  File(deep + "/ABCDEFGH/U.ZKM");
  for (const char* f : {"U1.ZKM", "U2.ZKM", "U3.ZKM", "U4.ZKM"}) File(deep + "/" + f);
  fs::current_path(host_ / deep);
  const std::string deepDos = FullFileName("");
  ASSERT_EQ(deepDos.size(), 61u);                  // with its separator
  PushKeys(Times(4, KeyRight) +                    // the sixth level, entry 5
           std::vector<int>{KeyEnter,              // into it: D:\ .
                            KeyRight, KeyEnter} +  // ..\, back up
           Times(4, KeyRight) +
           std::vector<int>{KeyEnter,    // into it again
                            KeyEnter});  // U.ZKM
  std::string name = "*.ZKM";
  EXPECT_TRUE(PickFile(name, "Load File Name", true));
  EXPECT_EQ(name, "D:\\U.ZKM");
  const std::vector<std::string> outer{"U1.ZKM", "U2.ZKM", "U3.ZKM", "U4.ZKM", "ABCDEFGH\\", "..\\"};
  const std::vector<std::string> inner{"U.ZKM", "..\\"};
  struct Seen {
    std::size_t shot;
    std::string title;
    const std::vector<std::string>* cells;
  } seen[] = {{0, deepDos + "*.ZKM", &outer},
              {5, "D:\\*.ZKM", &inner},
              {7, deepDos + "*.ZKM", &outer},
              {12, "D:\\*.ZKM", &inner}};
  ASSERT_EQ(g_shots.size(), 13u);
  for (const Seen& s : seen) {
    // The frame shows as much of the title as fits.
    EXPECT_EQ(Title(g_shots[s.shot]), s.title.substr(0, deepDos.size())) << s.shot;
    EXPECT_EQ(PageCells(g_shots[s.shot]), *s.cells) << s.shot;
  }
  fs::current_path(host_);
}

// A directory named in exactly 62 characters keeps its name; its
// subdirectory is a drive of its own, never the directory above it.
TEST_F(PickerTest, SubdirOfFullLengthDirIsADriveNotItsParent) {
  std::string deep = "ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/A";
  Dir(deep + "/SUB");
  File(deep + "/OUTER.ZKM");
  File(deep + "/SUB/INNER.ZKM");
  fs::current_path(host_ / deep);
  ASSERT_EQ(FullFileName("").size(), 63u);
  PushKeys({KeyRight,    // SUB\, after OUTER.ZKM
            KeyEnter,    // into it
            KeyEnter});  // INNER.ZKM
  std::string name = "*.ZKM";
  EXPECT_TRUE(PickFile(name, "Load File Name", true));
  EXPECT_EQ(name, "D:\\INNER.ZKM");
  ASSERT_EQ(g_shots.size(), 3u);
  EXPECT_EQ(PageCells(g_shots[0]), (std::vector<std::string>{"OUTER.ZKM", "SUB\\", "..\\"}));
  EXPECT_EQ(Title(g_shots[2]), "D:\\*.ZKM");
  EXPECT_EQ(PageCells(g_shots[2]), (std::vector<std::string>{"INNER.ZKM", "..\\"}));
  fs::current_path(host_);
}

// A pattern whose directory is too deep for C: lists that directory, from
// its drive, whether given at start-up or typed after F3.
TEST_F(PickerTest, PatternBelowFullDirListsItsOwnDirectory) {
  const std::string deep = "ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/A";
  Dir(deep + "/SUB");
  File(deep + "/OUTER.ZKM");
  File(deep + "/SUB/INNER.ZKM");
  std::string dosDeep = dos_ + deep + "\\";
  for (char& c : dosDeep) c = c == '/' ? '\\' : c;
  ASSERT_EQ(dosDeep.size(), 63u);
  for (bool browseNow : {true, false}) {
    SCOPED_TRACE(browseNow ? "from the command line" : "typed after F3");
    g_shots.clear();
    if (!browseNow) PushKeys({KeyEnter});  // the line input takes the pattern
    PushKeys({KeyEnter});                  // INNER.ZKM
    std::string name = dosDeep + "SUB\\*.ZKM";
    EXPECT_TRUE(PickFile(name, "Load File Name", browseNow));
    EXPECT_EQ(name, "D:\\INNER.ZKM");
    for (const Shot& shot : g_shots) {
      for (const std::string& cell : PageCells(shot)) EXPECT_NE(cell, "OUTER.ZKM");
    }
  }
}

// ---- jumping by typed letters

// As in the panes: a letter jumps to the next entry that begins with it
// (case ignored, round to the first), letters typed within a second of each
// other extend the name, and a name that begins no entry rings the bell.
TEST_F(PickerTest, TypedLettersJumpToAnEntry) {
  struct Step {
    int Key;
    std::uint64_t PauseMs;  // before the key
    const char* Highlighted;
  };
  const struct {
    const char* What;
    std::vector<Step> Steps;
    std::size_t Bells;
  } cases[] = {
      {"the same letter goes on, round to the first",
       {{'b', 0, "BETA.ZKM"}, {'b', 1500, "BRAVO.ZKM"}, {'b', 1500, "BOX\\"}, {'b', 1500, "BETA.ZKM"}},
       0},
      {"letters typed together extend the name", {{'b', 0, "BETA.ZKM"}, {'r', 200, "BRAVO.ZKM"}}, 0},
      {"a pause starts a new name", {{'b', 0, "BETA.ZKM"}, {'r', 1500, "BETA.ZKM"}}, 1},
      {"case is ignored; digits and _ are name keys", {{'C', 0, "CHARLIE.ZKM"}, {'_', 1500, "_X.ZKM"}}, 0},
      // Without the Right between them, "be" would go round to BETA.
      {"another key ends the name",
       {{'b', 0, "BETA.ZKM"}, {KeyRight, 0, "BRAVO.ZKM"}, {'e', 100, "BRAVO.ZKM"}},
       1},
  };
  for (const char* f : {"ALPHA.ZKM", "BETA.ZKM", "BRAVO.ZKM", "CHARLIE.ZKM", "_X.ZKM"}) File(f);
  Dir("BOX");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ScreenTestReset();
    for (const Step& st : c.Steps) {
      MemTermPushPause(st.PauseMs);
      PushKeys({st.Key});
    }
    PushKeys({KeyEsc});
    std::string name = "*.ZKM";
    EXPECT_FALSE(PickFile(name, "Load File Name", true));
    // The shot at each key read shows what the key before it did.
    ASSERT_EQ(g_shots.size(), c.Steps.size() + 1);
    for (std::size_t i = 0; i < c.Steps.size(); ++i) {
      EXPECT_EQ(Highlighted(g_shots[i + 1]), c.Steps[i].Highlighted) << "after key " << i + 1;
    }
    EXPECT_EQ(MemTermBellCount(), c.Bells);
  }
}

// An entry off the page brings the page that shows it with the least
// scrolling: forward, its row becomes the last one.
TEST_F(PickerTest, AJumpOffThePageScrollsToIt) {
  Files(40);
  PushKeys({'f', '4', KeyEsc});
  std::string name = "*.ZKM";
  EXPECT_FALSE(PickFile(name, "Load File Name", true));
  ASSERT_EQ(g_shots.size(), 3u);
  EXPECT_EQ(Highlighted(g_shots.back()), "F40.ZKM");
  EXPECT_EQ(Trim(g_shots.back().Text(8, 10, 23)), "F05.ZKM") << "entries 5-40 are shown";
}

// A listing holds 1000 entries. Where there are more, files are left out
// and the directories and the way up stay, so that the listing always leads
// on; the order stays files, directories, "..\\".
struct TooManyCase {
  int files;
  int dirs;
  bool message;
  std::string last;        // highlighted after End
  std::string beforeLast;  // and after Left
};

class PickerTooManyTest : public PickerTest, public ::testing::WithParamInterface<TooManyCase> {};

TEST_P(PickerTooManyTest, KeepsTheDirectoriesAndTheWayUp) {
  Files(GetParam().files, 4);
  for (int i = 1; i <= GetParam().dirs; ++i) Dir("D" + std::to_string(i));
  if (GetParam().message) PushKeys({KeyEsc});
  PushKeys({KeyEnd, KeyLeft, KeyEsc});
  std::string name = "*.ZKM";
  EXPECT_FALSE(PickFile(name, "Load File Name", true));
  EXPECT_EQ(SawText("Too many files."), GetParam().message);
  ASSERT_GE(g_shots.size(), 2u);
  EXPECT_EQ(Highlighted(g_shots[g_shots.size() - 2]), GetParam().last);
  EXPECT_EQ(Highlighted(g_shots.back()), GetParam().beforeLast);
}

INSTANTIATE_TEST_SUITE_P(Counts, PickerTooManyTest,
                         ::testing::Values(TooManyCase{999, 0, false, "..\\", "F0999.ZKM"},
                                           TooManyCase{1000, 0, true, "..\\", "F0999.ZKM"},
                                           TooManyCase{998, 3, true, "..\\", "D3\\"},
                                           // D999 sorts last of the 1000, so it is the one left out.
                                           TooManyCase{0, 1000, true, "..\\", "D998\\"}));

// ---- running out of memory while listing

struct HeapCase {
  std::size_t failing;  // the request that fails
  std::vector<std::string> shown;
};

class PickerHeapTest : public PickerTest, public ::testing::WithParamInterface<HeapCase> {};

// A directory the system had no memory to open is a listing the heap cut
// short, never an empty directory: each directory opened on the way fails
// in turn (the listing's own among them).
TEST_F(PickerTest, NoMemoryToListTheDirectoryIsSaidSo) {
  File("A.ZKM");
  OsClearFaults();
  std::string name = "*.ZKM";
  PushKeys({KeyEsc});
  // This run without failures only counts the directories opened, which sets how many rounds
  // follow.
  ASSERT_FALSE(PickFile(name, "Load File Name", true));
  const std::size_t opens = OsCallCount(OsOp::Opendir);
  ASSERT_GT(opens, 0u);
  int cutShort = 0;
  for (std::size_t k = 1; k <= opens; ++k) {
    ScreenTestReset();
    PushKeys({KeyEsc, KeyEsc});  // the error box, the listing: what comes
    OsClearFaults();
    OsFailNth(OsOp::Opendir, k, ENOMEM);
    name = "*.ZKM";
    EXPECT_FALSE(PickFile(name, "Load File Name", true)) << "opendir " << k;
    OsClearFaults();
    EXPECT_FALSE(SawText("No files found.")) << "opendir " << k;
    if (SawText("Not enough memory for entire directory.")) ++cutShort;
  }
  // Not every failed open has to shorten the listing, so one such round is enough.
  EXPECT_GT(cutShort, 0) << "no failed opendir reached the listing";
  // A round can end without using its second Esc; the reset discards it before TearDown checks for
  // pending input.
  ScreenTestReset();
}

// Entries are requested in listing order: the files are requests 1 to 3, the directories 4 and 5,
// the parent 6. Failing request k therefore leaves k - 1 entries. Listing stops at the first
// failure, so the parent is not added after an earlier one even if memory would be available
// again.
TEST_P(PickerHeapTest, ShowsWhatWasListed) {
  File("A.ZKM");
  File("B.ZKM");
  File("C.ZKM");
  Dir("D1");
  Dir("D2");
  bool listed = !GetParam().shown.empty();
  PushKeys({KeyEsc});              // the error box
  if (listed) PushKeys({KeyEsc});  // the listing; an empty one closes by itself
  HeapFailNth(GetParam().failing);
  std::string name = "*.ZKM";
  EXPECT_FALSE(PickFile(name, "Load File Name", true));
  EXPECT_TRUE(SawText("Not enough memory for entire directory."));
  // One shot is the error box; the second exists only if there was something to browse.
  ASSERT_EQ(g_shots.size(), listed ? 2u : 1u);
  if (listed) {
    EXPECT_EQ(PageCells(g_shots.back()), GetParam().shown);
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, PickerHeapTest,
                         ::testing::Values(HeapCase{1, {}}, HeapCase{2, {"A.ZKM"}},
                                           HeapCase{4, {"A.ZKM", "B.ZKM", "C.ZKM"}},
                                           HeapCase{5, {"A.ZKM", "B.ZKM", "C.ZKM", "D1\\"}},
                                           HeapCase{6, {"A.ZKM", "B.ZKM", "C.ZKM", "D1\\", "D2\\"}}));

}  // namespace
