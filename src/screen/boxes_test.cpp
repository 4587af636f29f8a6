/*
 * Drives the text shortener, the status line and the message, error and yes/no boxes against a
 * terminal kept in memory, and compares characters, colours and cursor cell by cell. The error and
 * yes/no boxes do not return until a key ends them, so a test queues its keys first, calls the
 * box, and then studies the screens collected in g_shots while it was open. The message box
 * returns at once and stays open, so its tests look at the screen directly and close the window
 * themselves. Screen, key queue and counters are shared state, which is why screen tests begin
 * with ScreenTestReset.
 */
#include "screen/boxes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/keys.h"
#include "platform/memterm_testing.h"
#include "screen/screen_testing.h"
#include "screen/video.h"

namespace {

// Turns a code above 127, such as a frame corner, into a string that can be joined to expected
// text with +.
std::string Ch(std::uint8_t c) { return std::string(1, static_cast<char>(c)); }

// Only TEST_F tests get this reset and the underrun check. The parameterised fixtures for the
// error and yes/no boxes derive straight from TestWithParam, so their bodies have to do both
// themselves.
class BoxesTest : public ::testing::Test {
 protected:
  void SetUp() override { ScreenTestReset(); }
  void TearDown() override { EXPECT_EQ(MemTermUnderruns(), 0u); }
};

// ---- ShortenMiddle

struct ShortenCase {
  std::string in;
  std::size_t max;
  std::string out;
};

class ShortenMiddleTest : public ::testing::TestWithParam<ShortenCase> {};

TEST_P(ShortenMiddleTest, KeepsStartAndEnd) {
  std::string got = ShortenMiddle(GetParam().in, GetParam().max);
  EXPECT_EQ(got, GetParam().out);
  // Holds for limits of 3 and less too, where the three dots would already fill or exceed the
  // room.
  EXPECT_LE(got.size(), GetParam().max);
}

// A limit of 9 leaves 6 characters beside the dots, 3 at each end; 8 leaves 5, and the odd one
// goes to the end, giving 2 and 3. With 24 the split is 10 and 11. A limit of 2 has no room for
// dots, so the text is simply cut.
INSTANTIATE_TEST_SUITE_P(Cases, ShortenMiddleTest,
                         ::testing::Values(ShortenCase{"C:\\UNITS\\A.ZKM", 20, "C:\\UNITS\\A.ZKM"},
                                           ShortenCase{"0123456789", 10, "0123456789"},
                                           ShortenCase{"0123456789", 9, "012...789"},
                                           ShortenCase{"0123456789", 8, "01...789"},
                                           ShortenCase{"C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\UNIT1.ZKM", 24,
                                                       "C:\\AAAAAAA...C\\UNIT1.ZKM"},
                                           ShortenCase{"", 0, ""}, ShortenCase{"abcdef", 2, "ab"}));

// ---- StatusLine

TEST_F(BoxesTest, StatusLineOfTheMainList) {
  StatusLine("F1\\Help\\F2\\Save\\F3\\New\\F4\\Info\\F6\\Switch\\+\\Mark\\Ins\\Copy\\Del\\Delete\\Esc\\Quit");
  Shot s = ShotNow();
  EXPECT_EQ(s.Text(25), " F1-Help F2-Save F3-New F4-Info F6-Switch +-Mark Ins-Copy Del-Delete Esc-Quit   ");
  struct Key {
    int col;
    std::string name;
  };
  // First column of the label-coloured stretch before the next key. It starts at 1 because the row
  // begins with a blank. Each pass checks the gap and then the key, so together with the check
  // after the loop all 80 cells have their colour verified.
  int x = 1;
  for (const Key& k : {Key{2, "F1"}, Key{10, "F2"}, Key{18, "F3"}, Key{25, "F4"}, Key{33, "F6"}, Key{43, "+"},
                       Key{50, "Ins"}, Key{59, "Del"}, Key{70, "Esc"}}) {
    int end = k.col + static_cast<int>(k.name.size()) - 1;
    EXPECT_EQ(s.Text(25, k.col, end), k.name);
    EXPECT_TRUE(s.AttrRun(25, x, k.col - 1, Colours[StatusText])) << k.name;
    EXPECT_TRUE(s.AttrRun(25, k.col, end, Colours[StatusKey])) << k.name;
    x = end + 1;
  }
  EXPECT_TRUE(s.AttrRun(25, x, 80, Colours[StatusText]));
  // Esc stands in columns 70-72 and "-Quit " in 73-78, so column 78 is the label's own trailing
  // blank and 79-80 come from blanking the row.
  EXPECT_EQ(s.Text(25, 78, 80), "   ");
}

TEST_F(BoxesTest, StatusLineWithOneKey) {
  // Fills the row first, so that anything StatusLine failed to blank would show up as # behind the
  // short text.
  PutStr(std::string(80, '#'), 1, 25, 0x1E);
  StatusLine("Any Key\\Exit");
  Shot s = ShotNow();
  EXPECT_EQ(s.Text(25, 1, 14), " Any Key-Exit ");
  EXPECT_TRUE(s.AttrRun(25, 2, 8, Colours[StatusKey]));
  EXPECT_TRUE(s.AttrRun(25, 9, 80, Colours[StatusText]));
  EXPECT_EQ(s.Text(25, 15, 80), std::string(66, ' '));
}

TEST_F(BoxesTest, StatusLineWithAnEmptyLabel) {
  // The list reads A, an empty label, B, Next. An empty label is drawn as a lone "-" without the
  // usual trailing blank, so B follows directly in column 4.
  StatusLine("A\\\\B\\Next");
  Shot s = ShotNow();
  EXPECT_EQ(s.Text(25, 1, 11), " A-B-Next  ");
  EXPECT_EQ(s.Attr(3, 25), Colours[StatusText]);
  EXPECT_EQ(s.Attr(4, 25), Colours[StatusKey]);
}

TEST_F(BoxesTest, StatusLineTooLongEndsAtTheScreenEdge) {
  // From column 2 only 79 of the 90 characters fit. The next free column is then 81, past the
  // edge, so the label is not drawn at all.
  StatusLine(std::string(90, 'K') + "\\Label");
  Shot s = ShotNow();
  EXPECT_EQ(s.Text(25, 2, 80), std::string(79, 'K'));
  EXPECT_EQ(s.Char(1, 25), ' ');
}

// ---- MsgBox

TEST_F(BoxesTest, MsgBoxNewFile) {
  // A patterned background makes the later comparison meaningful: a cell the box covered and did
  // not bring back would differ.
  FillPattern();
  Shot before = ShotNow();
  std::uint16_t shape = GetCursorShape();
  MsgBox("New file");
  Shot s = ShotNow();
  EXPECT_EQ(CurWin, &MsgWin);
  // Eight characters plus 4 for frame and padding make 12 columns: left is 40 - 6 = 34 and right
  // is 40 + 11 / 2 = 45.
  EXPECT_EQ(MsgWin.Left, 34);
  EXPECT_EQ(MsgWin.Right, 45);
  EXPECT_EQ(s.Text(12, 34, 45), Ch(0xC9) + std::string(10, static_cast<char>(0xCD)) + Ch(0xBB));
  EXPECT_EQ(s.Text(13, 34, 45), Ch(0xBA) + " New file " + Ch(0xBA));
  EXPECT_EQ(s.Text(14, 34, 34), Ch(0xC8));
  EXPECT_EQ(s.Text(14, 45, 45), Ch(0xBC));
  EXPECT_TRUE(s.AttrRun(13, 36, 43, Colours[MsgText]));
  // The padding keeps the colour the window was cleared with; only the text itself is written in
  // MsgText.
  EXPECT_EQ(s.Attr(35, 13), Colours[MsgTitle]);
  EXPECT_EQ(s.Text(13, 33, 33), before.Text(13, 33, 33));
  EXPECT_EQ(s.Text(13, 46, 46), before.Text(13, 46, 46));
  EXPECT_EQ(GetCursorShape(), shape);
  CloseWin();
  EXPECT_TRUE(SameCells(before, ShotNow()));
  EXPECT_EQ(CurWin, nullptr);
}

TEST_F(BoxesTest, MsgBoxShortensALongPath) {
  std::string path = "C:\\" + std::string(90, 'D') + "\\LIBRARY.ZKB";
  MsgBox("Saving " + path);
  Shot s = ShotNow();
  // The 112 characters are cut to 75, which with 4 more gives 79 columns, 1 to 79. The text then
  // fills columns 3-77, its first and last 36 characters around the dots.
  EXPECT_EQ(MsgWin.Left, 1);
  EXPECT_EQ(MsgWin.Right, 79);
  std::string text = s.Text(13, 3, 77);
  EXPECT_EQ(text.substr(0, 10), "Saving C:\\");
  EXPECT_NE(text.find("..."), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 12), "\\LIBRARY.ZKB");
  CloseWin();
}

// Lines apart: the box grows a row for each, shorter lines are centred
// under the longest, and closing it brings back every row it covered.
TEST_F(BoxesTest, MsgBoxOfSeveralLines) {
  FillPattern();
  Shot before = ShotNow();
  MsgBox("Waiting for C:\\LIB.ZKB\rPress ESC");
  Shot s = ShotNow();
  EXPECT_EQ(MsgWin.Left, 27);
  EXPECT_EQ(MsgWin.Right, 52);
  EXPECT_EQ(MsgWin.Bottom, 15);
  EXPECT_EQ(s.Text(13, 27, 52), Ch(0xBA) + " Waiting for C:\\LIB.ZKB " + Ch(0xBA));
  // The longest line has 22 characters and this one 9. Half of the difference of 13 rounds down to
  // 6, so the text starts 6 columns further in, at column 35, and the odd blank falls on the
  // right.
  EXPECT_EQ(s.Text(14, 27, 52), Ch(0xBA) + "       Press ESC        " + Ch(0xBA));
  EXPECT_TRUE(s.AttrRun(14, 35, 43, Colours[MsgText]));
  EXPECT_EQ(s.Text(15, 27, 27), Ch(0xC8));
  EXPECT_EQ(s.Text(16, 27, 52), before.Text(16, 27, 52));
  CloseWin();
  EXPECT_TRUE(SameCells(before, ShotNow()));
  EXPECT_EQ(CurWin, nullptr);
}

// The grids the terminal was given to show, oldest first.
std::vector<Shot> g_presented;

// Copies the grid, because the test looks at it only after the box is closed, and then passes the
// call on so that the memory terminal still counts it.
void RecordPresent(const std::uint8_t* cells, std::uint16_t shape, int x, int y, const ScreenRect& question) {
  Shot s;
  std::memcpy(s.Cells.data(), cells, kScreenBytes);
  s.Shape = shape;
  s.CursorX = x;
  s.CursorY = y;
  g_presented.push_back(s);
  MemoryTerminal()->Present(cells, shape, x, y, question);
}

TEST_F(BoxesTest, MsgBoxIsShownBeforeTheWorkItAnnouncesStarts) {
  // Nothing waits between the box and its closing, as in a save: the box
  // must have reached the terminal by itself.
  TerminalBackend recording = *ShotTerminal();
  // Only Present is replaced in the copy; the other entries remain those of the shot terminal.
  recording.Present = RecordPresent;
  UseTerminalBackend(&recording);
  g_presented.clear();
  const std::size_t presents = MemTermPresentCount();

  MsgBox("Saving C:\\LIB.ZKB");
  // Counted before CloseWin, so that nothing the close might present can pass for the box itself.
  const std::size_t shown = g_presented.size();
  CloseWin();
  // Put back before the first ASSERT, which leaves the test at once when it fails; the recording
  // backend is a local object and must not stay in use after that.
  UseTerminalBackend(ShotTerminal());

  ASSERT_EQ(shown, 1u);
  EXPECT_EQ(MemTermPresentCount(), presents + 1);
  EXPECT_EQ(g_presented[0].Text(13, 30, 50), Ch(0xBA) + " Saving C:\\LIB.ZKB " + Ch(0xBA));
}

// ---- ErrorBox

TEST_F(BoxesTest, ErrorBoxOneLine) {
  FillPattern();
  Shot before = ShotNow();
  SetCursorShape(0x0607);
  // Queued before the call, because ErrorBox keeps reading until it gets Esc.
  MemTermPushKey(KeyEsc);
  ErrorBox("No files found");
  ASSERT_EQ(g_shots.size(), 1u);
  const Shot& s = g_shots[0];
  // With its full stop the text has 15 characters, so the inner width is 15 + 14 = 29. The left
  // edge is (78 - 29) / 2 = 24 and the right edge 24 + 30 = 54.
  EXPECT_EQ(s.Text(12, 24, 54), Ch(0xC9) + std::string(11, static_cast<char>(0xCD)) + " Error " +
                                    std::string(11, static_cast<char>(0xCD)) + Ch(0xBB));
  EXPECT_TRUE(s.AttrRun(12, 36, 42, Colours[ErrorTitle]));
  EXPECT_EQ(s.Attr(24, 12), Colours[ErrorFrame]);
  EXPECT_EQ(s.Text(13, 24, 54), Ch(0xBA) + " No files found.  Press ESC. " + Ch(0xBA));
  EXPECT_TRUE(s.AttrRun(13, 26, 40, Colours[ErrorText]));
  EXPECT_TRUE(s.AttrRun(13, 43, 47, Colours[ErrorText]));
  // The prompt is written with a gap, and ESC is then put into it in its own colour, which leaves
  // the full stop after it in the text colour.
  EXPECT_TRUE(s.AttrRun(13, 49, 51, Colours[ErrorKey]));
  EXPECT_EQ(s.Attr(52, 13), Colours[ErrorText]);
  EXPECT_EQ(s.Attr(53, 13), Colours[ErrorTitle]);
  EXPECT_EQ(s.Text(14, 24, 24), Ch(0xC8));
  EXPECT_EQ(s.Text(14, 54, 54), Ch(0xBC));
  EXPECT_EQ(s.Text(12, 23, 23), before.Text(12, 23, 23));
  EXPECT_EQ(s.Text(15, 24, 54), before.Text(15, 24, 54));
  EXPECT_EQ(s.Shape, HiddenCursor);
  EXPECT_EQ(MemTermBellCount(), 1u);
  EXPECT_EQ(MemTermClockMs(), 100u);
  EXPECT_TRUE(SameCells(before, ShotNow()));
  EXPECT_EQ(GetCursorShape(), 0x0607);
  EXPECT_EQ(CurWin, nullptr);
}

TEST_F(BoxesTest, ErrorBoxTwoLines) {
  MemTermPushKey(KeyEsc);
  ErrorBox("Disk full\rFile: C:\\AB\\CD.ZKB");  // 9 and 18 characters
  ASSERT_EQ(g_shots.size(), 1u);
  const Shot& s = g_shots[0];
  // The file line sets the width: 18 + 2 = 20, against 12 for "Disk full." with its margins. The
  // left edge is (78 - 20) / 2 = 29, and ESC starts at window column (20 - 10) / 2 + 7 = 12, which
  // is screen column 41.
  EXPECT_EQ(s.Text(12, 29, 29), Ch(0xC9));
  EXPECT_EQ(s.Text(12, 50, 50), Ch(0xBB));
  EXPECT_EQ(s.Char(51, 12), '\0');
  EXPECT_EQ(s.Text(13, 30, 49), "     Disk full.     ");
  EXPECT_EQ(s.Text(14, 30, 49), " File: C:\\AB\\CD.ZKB ");
  EXPECT_EQ(s.Text(15, 30, 49), "     Press ESC.     ");
  EXPECT_TRUE(s.AttrRun(15, 35, 40, Colours[ErrorText]));
  EXPECT_TRUE(s.AttrRun(15, 41, 43, Colours[ErrorKey]));
  EXPECT_EQ(s.Attr(44, 15), Colours[ErrorText]);
  EXPECT_EQ(s.Text(16, 29, 29), Ch(0xC8));
  EXPECT_EQ(s.Text(16, 50, 50), Ch(0xBC));
}

// The system's reason for a failure stands on a third line, after the file;
// the box grows by a row and is as wide as its widest line.
TEST_F(BoxesTest, ErrorBoxThreeLines) {
  FillPattern();
  Shot before = ShotNow();
  MemTermPushKey(KeyEsc);
  ErrorBox("Disk full\rFile: C:\\AB\\CD.ZKB\rNo space left on device");  // 9, 18 and 23 characters
  ASSERT_EQ(g_shots.size(), 1u);
  const Shot& s = g_shots[0];
  // w = 25: columns 26-52.
  EXPECT_EQ(s.Text(12, 26, 26), Ch(0xC9));
  EXPECT_EQ(s.Text(12, 52, 52), Ch(0xBB));
  EXPECT_EQ(s.Text(13, 27, 51), "       Disk full.        ");
  EXPECT_EQ(s.Text(14, 27, 51), "   File: C:\\AB\\CD.ZKB    ");
  EXPECT_EQ(s.Text(15, 27, 51), " No space left on device ");
  EXPECT_EQ(s.Text(16, 27, 51), "       Press ESC.        ");
  EXPECT_TRUE(s.AttrRun(16, 40, 42, Colours[ErrorKey]));
  EXPECT_EQ(s.Text(17, 26, 26), Ch(0xC8));
  EXPECT_EQ(s.Text(17, 52, 52), Ch(0xBC));
  EXPECT_EQ(s.Text(18, 26, 52), before.Text(18, 26, 52));
  EXPECT_TRUE(SameCells(before, ShotNow()));
}

TEST_F(BoxesTest, ErrorBoxEndingInCrIsOneLine) {
  MemTermPushKey(KeyEsc);
  ErrorBox("Oops\r");
  const Shot& s = g_shots.at(0);
  // The text and the prompt share a row as in the one-line box, yet the frame has the height of
  // the two-line one, so rows 14 and 15 stay blank.
  EXPECT_EQ(s.Text(13, 29, 49), Ch(0xBA) + " Oops.  Press ESC. " + Ch(0xBA));
  EXPECT_EQ(s.Text(14, 30, 48), std::string(19, ' '));
  EXPECT_EQ(s.Text(15, 30, 48), std::string(19, ' '));
  EXPECT_EQ(s.Text(16, 29, 29), Ch(0xC8));
}

TEST_F(BoxesTest, OnlyEscDismissesTheErrorBox) {
  MemTermPushBytes("a\r ");
  MemTermPushKey(KeyF1);
  MemTermPushKey(KeyHome);
  MemTermPushBytes(
      "\x1b"
      "z");
  ErrorBox("Unit not found");
  EXPECT_EQ(MemTermPendingBytes(), 1u);  // the key after Esc stays unread
  // Three plain characters, two function or cursor keys and Esc: six keystrokes, with the box
  // unchanged in each shot.
  EXPECT_EQ(g_shots.size(), 6u);
  for (const Shot& s : g_shots) EXPECT_EQ(s.Text(13, 26, 40), "Unit not found.");
  EXPECT_EQ(MemTermBellCount(), 1u);
}

struct LongErrorCase {
  std::string text;
  std::string tail;  // what the longest line must still end with
};

class LongErrorBoxTest : public ::testing::TestWithParam<LongErrorCase> {};

TEST_P(LongErrorBoxTest, StaysWithinItsArea) {
  // This fixture has no SetUp, so the screen and the key queue are reset here.
  ScreenTestReset();
  FillPattern();
  Shot before = ShotNow();
  MemTermPushKey(KeyEsc);
  ErrorBox(GetParam().text);
  const Shot& s = g_shots.at(0);
  // The frame's corners are found on row 12 at both ends, inside the screen.
  int left = 0;
  int right = 0;
  for (int x = 1; x <= 80; ++x) {
    if (s.Char(x, 12) == static_cast<char>(0xC9)) left = x;
    if (s.Char(x, 12) == static_cast<char>(0xBB)) right = x;
  }
  ASSERT_GE(left, 1);
  ASSERT_LE(right, 80);
  ASSERT_GT(right, left);
  // The inner width must not pass 76, the limit the text lengths in boxes.cpp are chosen for.
  EXPECT_LE(right - left - 1, 76);
  bool found = false;
  // The shortened line is either the message on row 13 or the file on row 14, depending on the
  // case, so both are searched.
  for (int y = 13; y <= 14; ++y) {
    std::string row = s.Text(y, left + 1, right - 1);
    if (row.find("...") != std::string::npos && row.find(GetParam().tail) != std::string::npos) found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(SameCells(before, ShotNow()));
  EXPECT_EQ(MemTermUnderruns(), 0u);
}

// These texts reach the limit of 76 by different sums: a file line cut to 74 plus 2, a single line
// cut to 61 plus the full stop and 14, and a first line cut to 73 plus the full stop and 2.
INSTANTIATE_TEST_SUITE_P(Texts, LongErrorBoxTest,
                         ::testing::Values(LongErrorCase{"Error writing file\rFile: C:\\" +
                                                             std::string(60, 'P') + "\\ABCDEFGH.ZKB",
                                                         "\\ABCDEFGH.ZKB"},
                                           LongErrorCase{std::string(100, 'M') + "END", "END."},
                                           LongErrorCase{std::string(100, 'L') + "\rshort", "L."},
                                           LongErrorCase{"Error writing file\rFile: C:\\" +
                                                             std::string(60, 'P') +
                                                             "\\ABCDEFGH.ZKB\rPermission denied",
                                                         "\\ABCDEFGH.ZKB"}));

TEST_F(BoxesTest, ErrorBoxOverASavingWindowKeepsItsBackground) {
  FillPattern();
  Shot original = ShotNow();
  std::uint8_t* mainArea = SaveArea;
  WinRec help;
  MakeWin(help, 1, 4, 80, 23, true, " Help ");
  OpenWin(help);
  DrawFrame(1, Colours[HelpTitle], Colours[HelpFrame]);
  ClearWin(Colours[HelpTitle]);
  WinPutStr("page text", 2, 2, Colours[HelpText]);
  Shot withHelp = ShotNow();

  MemTermPushKey(KeyEsc);
  ErrorBox("Unit format error\rFile: C:\\X.ZKB");
  // The help window comes back intact here, and its own background after the CloseWin below. Were
  // both windows to save into one area, the error box would overwrite what the help window had
  // kept.
  EXPECT_TRUE(SameCells(withHelp, ShotNow()));
  EXPECT_EQ(SaveArea, mainArea);
  EXPECT_EQ(CurWin, &help);
  CloseWin();
  EXPECT_TRUE(SameCells(original, ShotNow()));
}

// ---- AskYesNo

struct AskCase {
  std::string keys;
  bool result;
  bool yes;
  std::size_t left;  // bytes still queued afterwards
};

class AskYesNoTest : public ::testing::TestWithParam<AskCase> {};

TEST_P(AskYesNoTest, Answers) {
  ScreenTestReset();
  MemTermPushBytes(GetParam().keys);
  // Starts as the opposite of the expected value, so the test fails if AskYesNo leaves it unset,
  // on Esc as well.
  bool yes = !GetParam().yes;
  EXPECT_EQ(AskYesNo("Save changes", yes), GetParam().result);
  EXPECT_EQ(yes, GetParam().yes);
  EXPECT_EQ(MemTermPendingBytes(), GetParam().left);
  EXPECT_EQ(MemTermBellCount(), 0u);
  EXPECT_EQ(MemTermUnderruns(), 0u);
}

// Keys outside the answer set are passed over silently. The string with zero bytes needs its
// length of 6 given, or it would end at the first zero. In the last case the Y ends the question
// and the n stays queued.
INSTANTIATE_TEST_SUITE_P(Keys, AskYesNoTest,
                         ::testing::Values(AskCase{"y", true, true, 0}, AskCase{"Y", true, true, 0},
                                           AskCase{"n", true, false, 0}, AskCase{"N", true, false, 0},
                                           AskCase{"\x1b", false, false, 0},
                                           AskCase{"a\rq\x19 y", true, true, 0},
                                           AskCase{std::string("\0;\0G\x01n", 6), true, false, 0},
                                           AskCase{"Yn", true, true, 1}));

// An answer counts only while the box can be seen whole: on a terminal too
// small for it, Y and N ring the bell and the size notice says that a
// question is waiting; Esc still gives the question up, and once the
// terminal shows the box again the answer is taken.
TEST_F(BoxesTest, AskYesNoTakesNoAnswerItCannotShow) {
  const struct {
    const char* What;
    int Cols, Rows;
    const char* Keys;  // typed while the terminal has that size
    bool Result;       // after the terminal grows back (and n, if still asked)
    bool Yes;
    std::size_t Bells;
  } cases[] = {
      {"cut on the right", 60, 20, "yY", true, false, 2},
      {"cut at the bottom", 80, 10, "y", true, false, 1},  // the notice takes row 10
      {"Esc while cut", 60, 20, "y\x1b", false, false, 1},
      {"whole on a terminal one row short", 80, 24, "y", true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ScreenTestReset();
    // The order matters: the small size is in force when the case's keys are read, and the resize
    // is queued before the final n, so that n meets a box shown whole.
    MemTermSetSize(c.Cols, c.Rows);
    MemTermPushBytes(c.Keys);
    MemTermPushResize(80, 25);
    MemTermPushBytes("n");
    bool yes = !c.Yes;
    // 42 characters: the box spans columns 13-67.
    EXPECT_EQ(AskYesNo("Save C:\\WORK\\PROJECTS\\LIBRARIES\\ZELKOR.ZKB", yes), c.Result);
    EXPECT_EQ(yes, c.Yes);
    EXPECT_EQ(MemTermBellCount(), c.Bells);
    EXPECT_EQ(MemTermUnderruns(), 0u);
    ASSERT_FALSE(g_shots.empty());
    // The box was drawn at once, whatever the size.
    EXPECT_NE(g_shots[0].Text(9, 13, 67).find("ZELKOR.ZKB (Y/N)?"), std::string::npos);
    // DisplaySetQuestion returns the rectangle set before, so this call both reads what AskYesNo
    // left behind and clears it for the next case.
    EXPECT_EQ(DisplaySetQuestion({}).Right, 0) << "the question is not left set";
  }
}

TEST_F(BoxesTest, AskYesNoLayoutAndCursor) {
  FillPattern();
  Shot before = ShotNow();
  SetCursorShape(HiddenCursor);
  MemTermPushBytes("x");
  MemTermPushKey(KeyEsc);
  bool yes = true;
  EXPECT_FALSE(AskYesNo("Save C:\\UNITS\\AB.ZKB", yes));  // 20 characters
  EXPECT_FALSE(yes);
  // One shot for the x, which is no answer and changes nothing, and one for Esc.
  ASSERT_EQ(g_shots.size(), 2u);
  for (const Shot& s : g_shots) {
    EXPECT_EQ(s.Text(8, 24, 24), Ch(0xDA));
    EXPECT_EQ(s.Text(8, 56, 56), Ch(0xBF));
    EXPECT_EQ(s.Text(8, 25, 55), std::string(31, static_cast<char>(0xC4)));
    EXPECT_EQ(s.Text(9, 24, 56), Ch(0xB3) + " Save C:\\UNITS\\AB.ZKB (Y/N)?   " + Ch(0xB3));
    EXPECT_TRUE(s.AttrRun(9, 25, 55, Colours[InputText]));
    EXPECT_EQ(s.Text(10, 24, 24), Ch(0xC0));
    EXPECT_EQ(s.Text(9, 23, 23), before.Text(9, 23, 23));
    // Twenty characters plus 13 make 33 columns, 24 to 56. The question with its " (Y/N)?" ends in
    // column 52, and the cursor waits at 54, one blank further on.
    EXPECT_EQ(s.CursorX, 54);
    EXPECT_EQ(s.CursorY, 9);
    EXPECT_EQ(s.Shape, StartCursor);
  }
  EXPECT_EQ(GetCursorShape(), HiddenCursor);
  EXPECT_TRUE(SameCells(before, ShotNow()));
  EXPECT_EQ(CurWin, nullptr);
}

TEST_F(BoxesTest, AskYesNoShortensALongPrompt) {
  MemTermPushBytes("n");
  bool yes = true;
  EXPECT_TRUE(AskYesNo("Save C:\\" + std::string(80, 'Q') + "\\LAST.ZKB", yes));
  const Shot& s = g_shots.at(0);
  // The 97 characters are cut to 66, and 13 more make 79 columns. The text with " (Y/N)?" takes 73
  // of them, columns 3-75, which leaves the cursor its place at 77 inside the frame.
  EXPECT_EQ(s.Text(8, 1, 1), Ch(0xDA));
  EXPECT_EQ(s.Text(8, 79, 79), Ch(0xBF));
  std::string row = s.Text(9, 3, 75);
  EXPECT_EQ(row.substr(0, 8), "Save C:\\");
  EXPECT_NE(row.find("..."), std::string::npos);
  EXPECT_EQ(row.substr(row.size() - 16), "\\LAST.ZKB (Y/N)?");
  EXPECT_EQ(s.Text(9, 76, 78), "   ");
  EXPECT_EQ(s.CursorX, 77);
}

}  // namespace
