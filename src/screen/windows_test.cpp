/*
 * Draws windows and compares the resulting screen cells, characters and attributes alike, with
 * what the geometry demands. Tests that look for damage outside a window fill the screen with a
 * pattern and take a Shot first, then compare against it. Several tests end with their window
 * still open, leaving CurWin on a local record that is gone, so each test depends on the reset at
 * its start to begin with no current window.
 */
#include "screen/windows.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/screen_testing.h"
#include "screen/video.h"

namespace {

// Two different attributes, so that a cell drawn as title can be told from one drawn as frame even
// where the characters agree.
constexpr std::uint8_t kTitle = 0x4F;
constexpr std::uint8_t kFrame = 0x1E;

std::string Repeat(std::uint8_t ch, int n) {
  return std::string(static_cast<std::size_t>(n), static_cast<char>(ch));
}
std::string Ch(std::uint8_t c) { return std::string(1, static_cast<char>(c)); }

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { ScreenTestReset(); }
};

TEST_F(WindowsTest, HelpWindowFrameWithCentredTitle) {
  WinRec w;
  MakeWin(w, 1, 4, 80, 23, true, " Help ");
  EXPECT_EQ(w.Width, 80);
  OpenWin(w);
  DrawFrame(1, kTitle, kFrame);
  Shot s = ShotNow();
  // The title takes 6 of the 78 inner cells and the other 72 split evenly, 36 on each side.
  EXPECT_EQ(s.Text(4), Ch(0xC9) + Repeat(0xCD, 36) + " Help " + Repeat(0xCD, 36) + Ch(0xBB));
  EXPECT_TRUE(s.AttrRun(4, 1, 37, kFrame));
  // The corner and 36 edge cells fill columns 1 to 37, so the title covers 38 to 43.
  EXPECT_TRUE(s.AttrRun(4, 38, 43, kTitle));
  EXPECT_TRUE(s.AttrRun(4, 44, 80, kFrame));
  for (int y = 5; y <= 22; ++y) {
    ASSERT_EQ(s.Text(y, 1, 1), Ch(0xBA)) << y;
    ASSERT_EQ(s.Text(y, 80, 80), Ch(0xBA)) << y;
    ASSERT_EQ(s.Attr(80, y), kFrame) << y;
    ASSERT_EQ(s.Char(2, y), '\0') << "the interior is left alone";
  }
  EXPECT_EQ(s.Text(23), Ch(0xC8) + Repeat(0xCD, 78) + Ch(0xBC));
  EXPECT_TRUE(s.AttrRun(23, 1, 80, kFrame));
  CloseWin();
}

struct TitleCase {
  std::string title;
  int leftRun;   // edge characters between the left corner and the title
  int rightRun;  // and between the title and the right corner
  std::string shown;
};

// The frame spans columns 1 to 39, which leaves 37 cells between the corners for title and edge.
class FrameTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(FrameTitleTest, TitleSplitsTheTopEdgeWithoutGap) {
  ScreenTestReset();
  const TitleCase& c = GetParam();
  WinRec w;
  MakeWin(w, 1, 2, 39, 6, false, c.title);
  OpenWin(w);
  DrawFrame(0, kTitle, kFrame);
  Shot s = ShotNow();
  EXPECT_EQ(s.Text(2, 1, 39),
            Ch(0xDA) + Repeat(0xC4, c.leftRun) + c.shown + Repeat(0xC4, c.rightRun) + Ch(0xBF));
  // Column 1 is the corner. For the 12-character title this gives columns 14 to 25, with the right
  // run in 26 to 38. An empty title ends one column before it starts, and the frame checks on both
  // sides then cover the whole edge.
  int titleStart = 2 + c.leftRun;
  int titleEnd = titleStart + static_cast<int>(c.shown.size()) - 1;
  EXPECT_TRUE(s.AttrRun(2, 1, titleStart - 1, kFrame));
  EXPECT_TRUE(s.AttrRun(2, titleStart, titleEnd, kTitle));
  EXPECT_TRUE(s.AttrRun(2, titleEnd + 1, 39, kFrame));
  // The first column past the frame shows that no run was drawn too long.
  EXPECT_EQ(s.Char(40, 2), '\0');
  EXPECT_EQ(s.Text(6, 1, 39), Ch(0xC0) + Repeat(0xC4, 37) + Ch(0xD9));
}

// Thirteen characters leave 24 cells, 12 a side; twelve leave 25, and the odd one goes right. The
// empty title has no visible split, so its 37 edge cells are all counted as the right run. Fifty
// characters are cut to 37 and leave no edge.
INSTANTIATE_TEST_SUITE_P(Titles, FrameTitleTest,
                         ::testing::Values(TitleCase{"ThirteenChars", 12, 12, "ThirteenChars"},
                                           TitleCase{"TwelveChars!", 12, 13, "TwelveChars!"},
                                           TitleCase{"", 0, 37, ""}, TitleCase{"X", 18, 18, "X"},
                                           TitleCase{std::string(50, 'T'), 0, 0, std::string(37, 'T')},
                                           TitleCase{std::string(37, 'E'), 0, 0, std::string(37, 'E')}));

// The top and bottom edges touch, so there are no side rows and ClearWin finds no interior. Rows 4
// and 7 must keep the pattern.
TEST_F(WindowsTest, TwoRowWindowHasNoSides) {
  FillPattern();
  Shot before = ShotNow();
  WinRec w;
  MakeWin(w, 10, 5, 20, 6, false, "");
  OpenWin(w);
  DrawFrame(0, kTitle, kFrame);
  ClearWin(0x07);
  Shot s = ShotNow();
  EXPECT_EQ(s.Text(5, 10, 20), Ch(0xDA) + Repeat(0xC4, 9) + Ch(0xBF));
  EXPECT_EQ(s.Text(6, 10, 20), Ch(0xC0) + Repeat(0xC4, 9) + Ch(0xD9));
  EXPECT_EQ(s.Text(4, 10, 20), before.Text(4, 10, 20));
  EXPECT_EQ(s.Text(7, 10, 20), before.Text(7, 10, 20));
}

// With no inner cells the title is cut to nothing, yet the sides are still drawn on rows 6 and 7.
// Columns 9 and 12 are the neighbours that must survive.
TEST_F(WindowsTest, TwoColumnWindowHasOnlyCornersOnItsEdges) {
  FillPattern();
  Shot before = ShotNow();
  WinRec w;
  MakeWin(w, 10, 5, 11, 8, false, "Title");
  OpenWin(w);
  DrawFrame(1, kTitle, kFrame);
  ClearWin(0x07);
  Shot s = ShotNow();
  EXPECT_EQ(s.Text(5, 9, 12), before.Text(5, 9, 9) + Ch(0xC9) + Ch(0xBB) + before.Text(5, 12, 12));
  EXPECT_EQ(s.Text(6, 10, 11), Ch(0xBA) + Ch(0xBA));
  EXPECT_EQ(s.Text(7, 10, 11), Ch(0xBA) + Ch(0xBA));
  EXPECT_EQ(s.Text(8, 9, 12), before.Text(8, 9, 9) + Ch(0xC8) + Ch(0xBC) + before.Text(8, 12, 12));
  EXPECT_TRUE(s.AttrRun(5, 10, 11, kFrame));
}

// No frame is drawn, so the edge cells still hold the pattern and show that only columns 4 to 6 of
// rows 3 and 4 were cleared.
TEST_F(WindowsTest, ClearWinBlanksTheInteriorOnly) {
  FillPattern();
  Shot before = ShotNow();
  WinRec w;
  MakeWin(w, 3, 2, 7, 5, false, "");
  OpenWin(w);
  ClearWin(0x1E);
  Shot s = ShotNow();
  EXPECT_EQ(s.Text(3, 3, 7), before.Text(3, 3, 3) + "   " + before.Text(3, 7, 7));
  EXPECT_EQ(s.Text(4, 4, 6), "   ");
  EXPECT_TRUE(s.AttrRun(4, 4, 6, 0x1E));
  EXPECT_EQ(s.Text(2, 3, 7), before.Text(2, 3, 7));
  EXPECT_EQ(s.Text(5, 3, 7), before.Text(5, 3, 7));
}

TEST_F(WindowsTest, WinPutStrCountsFromTheFrame) {
  WinRec w;
  MakeWin(w, 10, 5, 30, 9, false, "");
  OpenWin(w);
  DrawFrame(0, kTitle, kFrame);
  WinPutStr("ab", 1, 1, 0x70);
  EXPECT_EQ(MemTermText(6, 11, 12), "ab");
  EXPECT_EQ(MemTermAttr(11, 6), 0x70);
  // Offset 0, 0 is the corner at column 10, row 5, and replaces the frame character there.
  WinPutStr("#", 0, 0, 0x70);
  EXPECT_EQ(MemTermChar(10, 5), '#');
}

TEST_F(WindowsTest, SavingWindowPutsBackEveryCell) {
  FillPattern();
  Shot before = ShotNow();
  WinRec w;
  MakeWin(w, 5, 3, 60, 20, true, " Saved ");
  OpenWin(w);
  DrawFrame(1, kTitle, kFrame);
  ClearWin(0x70);
  WinPutStr("inside", 2, 2, 0x71);
  // Without this the final comparison would also pass if nothing had been drawn.
  EXPECT_FALSE(SameCells(before, ShotNow()));
  CloseWin();
  EXPECT_TRUE(SameCells(before, ShotNow()));
  EXPECT_EQ(CurWin, nullptr);
}

// 25 rows of 160 bytes fill the 4000-byte area exactly; the last row ends at 3840 + 160.
TEST_F(WindowsTest, FullScreenWindowFitsTheSaveArea) {
  FillPattern();
  Shot before = ShotNow();
  WinRec w;
  MakeWin(w, 1, 1, 80, 25, true, "");
  OpenWin(w);
  ClearWin(0x00);
  DrawFrame(0, kTitle, kFrame);
  CloseWin();
  EXPECT_TRUE(SameCells(before, ShotNow()));
}

TEST_F(WindowsTest, WindowWithoutSavingLeavesItsDrawing) {
  WinRec w;
  MakeWin(w, 1, 1, 10, 3, false, "");
  OpenWin(w);
  ClearWin(0x70);
  CloseWin();
  EXPECT_EQ(MemTermAttr(2, 2), 0x70);
}

TEST_F(WindowsTest, CurrentWindowChain) {
  WinRec pane;
  WinRec dialog;
  MakeWin(pane, 1, 4, 39, 20, false, "");
  MakeWin(dialog, 20, 8, 50, 12, true, "");
  OpenWin(pane);
  EXPECT_EQ(CurWin, &pane);
  EXPECT_EQ(pane.PrevWin, nullptr);
  OpenWin(dialog);
  EXPECT_EQ(CurWin, &dialog);
  EXPECT_EQ(dialog.PrevWin, &pane);
  CloseWin();
  EXPECT_EQ(CurWin, &pane);
  // A pane is made current again without being closed.
  OpenWin(pane);
  // Opening the window that is already current makes it its own predecessor, so CloseWin would
  // never leave it. The chain is therefore ended by hand below.
  EXPECT_EQ(pane.PrevWin, &pane);
  CurWin = nullptr;
  CloseWin();  // nothing open: nothing happens
  DrawFrame(0, kTitle, kFrame);
  ClearWin(0x70);
  WinPutStr("x", 1, 1, 0x70);
  EXPECT_EQ(CurWin, nullptr);
  // Had the offsets been taken as a screen position, the x would stand here.
  EXPECT_EQ(MemTermChar(1, 1), '\0');
}

TEST_F(WindowsTest, MakeWinCutsTheTitle) {
  WinRec w;
  MakeWin(w, 1, 1, 80, 3, true, std::string(100, 'x'));
  EXPECT_EQ(w.Title.size(), 78u);
  EXPECT_TRUE(w.SaveBack);
  EXPECT_EQ(w.PrevWin, nullptr);
}

TEST_F(WindowsTest, WinGotoXYPlacesTheCursor) {
  int x = 0;
  int y = 0;
  WinGotoXY(7, 9);  // no window: screen position
  DisplayGetCursorPos(x, y);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 9);
  WinRec w;
  MakeWin(w, 10, 5, 30, 9, false, "");
  OpenWin(w);
  WinGotoXY(1, 1);
  DisplayGetCursorPos(x, y);
  EXPECT_EQ(x, 11);
  EXPECT_EQ(y, 6);
  // 10 + 75 is column 85, so the cursor keeps its last position.
  WinGotoXY(75, 1);  // off the screen: ignored
  DisplayGetCursorPos(x, y);
  EXPECT_EQ(x, 11);
  EXPECT_EQ(y, 6);
}

}  // namespace
