/*
 * Drives the cell-level screen routines and reads the result back through the MemTerm helpers or
 * from VideoMem itself. Grid tests reset the screen first, then write known cells and compare both
 * the touched cells and their neighbours, so a write that strays by one cell shows. The later
 * tests follow the state InitScreen and ScreenExit share: the two save areas, the starting cursor
 * shape and the heap account.
 */
#include "screen/video.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/heap.h"
#include "platform/heap_testing.h"
#include "screen/screen_testing.h"

namespace {

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override { ScreenTestReset(); }
};

struct ModeCase {
  int mode;
  bool colour;
};

class DetectVideoTest : public ::testing::TestWithParam<ModeCase> {};

// Resets for itself, since this fixture does not derive from VideoTest. Mode 19 stands for the
// modes that fall through to the default branch and get the colour palette.
TEST_P(DetectVideoTest, ChoosesThePaletteByVideoMode) {
  ScreenTestReset();
  MemTermSetVideoMode(GetParam().mode);
  DetectVideo();
  const std::uint8_t* want = GetParam().colour ? ColourAttrs : MonoAttrs;
  EXPECT_EQ(std::memcmp(Colours, want, 32), 0);
  EXPECT_EQ(VideoMem, DisplayCells());
}

INSTANTIATE_TEST_SUITE_P(Modes, DetectVideoTest,
                         ::testing::Values(ModeCase{0, false}, ModeCase{1, true}, ModeCase{2, false},
                                           ModeCase{3, true}, ModeCase{4, true}, ModeCase{5, false},
                                           ModeCase{6, false}, ModeCase{7, false}, ModeCase{8, true},
                                           ModeCase{9, true}, ModeCase{10, true}, ModeCase{11, true},
                                           ModeCase{19, true}));

TEST(PaletteTest, MonochromeMarksBarsByReverseVideo) {
  // A few entries where the two palettes differ in kind, not just in colour.
  EXPECT_EQ(MonoAttrs, PaletteAttrs + 32);
  EXPECT_EQ(ColourAttrs[UnitBar], 0x0F);
  EXPECT_EQ(MonoAttrs[UnitBar], 0x70);
  EXPECT_EQ(ColourAttrs[StatusKey], 0x74);
  EXPECT_EQ(MonoAttrs[UnitLine], 0x07);
  EXPECT_EQ(ColourAttrs[ErrorKey], 0x4E);
  EXPECT_EQ(MonoAttrs[InputFresh], 0x70);
  EXPECT_EQ(MonoAttrs[MsgText], 0x70);
  EXPECT_EQ(ColourAttrs[Desktop], 0x1E);
}

TEST_F(VideoTest, PutStrOfAnEmptyStringChangesNoCell) {
  FillPattern();
  Shot before = ShotNow();
  PutStr("", 40, 12, 0x1E);
  EXPECT_TRUE(SameCells(before, ShotNow()));
}

// Column 75 of row 3 is cell 2 * 80 + 74 = 234, so F lands in cell 239, the last of the row, and G
// in cell 240, the first of row 4.
TEST_F(VideoTest, PutStrRunsOnIntoTheNextRow) {
  PutStr("ABCDEFGHIJ", 75, 3, 0x4F);
  EXPECT_EQ(MemTermText(3, 75, 80), "ABCDEF");
  EXPECT_EQ(MemTermText(4, 1, 4), "GHIJ");
  EXPECT_EQ(MemTermAttr(80, 3), 0x4F);
  EXPECT_EQ(MemTermAttr(1, 4), 0x4F);
  EXPECT_EQ(MemTermChar(74, 3), '\0');
  EXPECT_EQ(MemTermChar(5, 4), '\0');
}

TEST_F(VideoTest, PutStrStopsAtTheEndOfTheGrid) {
  // X and Y take cells 1998 and 1999; Z would be cell 2000, one past the grid, where PutStr stops.
  PutStr("XYZ", 79, 25, 0x70);
  EXPECT_EQ(MemTermText(25, 79, 80), "XY");
  EXPECT_EQ(MemTermText(1, 1, 2), std::string(2, '\0'));  // nothing wrapped to the top
}

TEST_F(VideoTest, ClearRectBlanksOnlyTheRectangle) {
  FillPattern();
  Shot before = ShotNow();
  ClearRect(5, 3, 8, 4, 0x1E);
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      bool inside = x >= 5 && x <= 8 && y >= 3 && y <= 4;
      if (inside) {
        EXPECT_EQ(MemTermChar(x, y), ' ');
        EXPECT_EQ(MemTermAttr(x, y), 0x1E);
      } else {
        // ASSERT rather than EXPECT, so that a stray clear ends the test at the first wrong cell
        // instead of reporting up to 2000.
        ASSERT_EQ(MemTermChar(x, y), before.Char(x, y)) << x << "," << y;
        ASSERT_EQ(MemTermAttr(x, y), before.Attr(x, y)) << x << "," << y;
      }
    }
  }
}

TEST_F(VideoTest, ClearRectKeepsToTheScreen) {
  // The far corner is cut from 200, 90 to 80, 25 before the loops run, so column 200 does not
  // spill into following rows.
  ClearRect(78, 24, 200, 90, 0x07);
  EXPECT_EQ(MemTermText(25, 78, 80), "   ");
  EXPECT_EQ(MemTermChar(77, 25), '\0');
}

TEST_F(VideoTest, SwappedCursorShapeComesBack) {
  EXPECT_EQ(StartCursor, 0x0607);
  EXPECT_EQ(HiddenCursor, 0x2000);
  std::uint16_t old = SwapCursorShape(HiddenCursor);
  EXPECT_EQ(old, 0x0607);
  EXPECT_EQ(GetCursorShape(), 0x2000);
  // Swaps nest: the inner one returns 0x2000, and restoring in reverse order brings back 0x0607.
  std::uint16_t inner = SwapCursorShape(0x0007);
  SetCursorShape(inner);
  SetCursorShape(old);
  EXPECT_EQ(DisplayGetCursorShape(), 0x0607);
}

TEST_F(VideoTest, MovesCopyWholeCells) {
  std::uint8_t row[6] = {'a', 1, 'b', 2, 'c', 3};
  // Byte 160 starts row 2, as a row is 80 cells of two bytes, character then attribute.
  MoveToScreen(row, VideoMem + 160, 6);
  EXPECT_EQ(MemTermText(2, 1, 3), "abc");
  EXPECT_EQ(MemTermAttr(3, 2), 3);
  std::uint8_t back[6] = {};
  MoveFromScreen(VideoMem + 160, back, 6);
  EXPECT_EQ(std::memcmp(back, row, 6), 0);
}

TEST_F(VideoTest, ScreenExitRestoresTheCursorAndReturnsBothAreas) {
  HeapAccount before = HeapGetAccount();
  SetCursorShape(HiddenCursor);
  // As if the program ended while the error box had the small area in use.
  SaveArea = ErrSaveArea;
  ScreenExit();
  HeapAccount after = HeapGetAccount();
  EXPECT_EQ(DisplayGetCursorShape(), 0x0607);
  EXPECT_EQ(before.LiveBlocks - after.LiveBlocks, 2u);
  // 4000 bytes for the full screen and 960 for the error box. ScreenExit frees the full area
  // through its own pointer, so redirecting SaveArea changes neither sum.
  EXPECT_EQ(before.LiveBytes - after.LiveBytes, 4960u);
  EXPECT_EQ(after.SizeMismatches, before.SizeMismatches);
  ScreenExit();  // a second run has nothing left to return
  EXPECT_EQ(HeapGetAccount().LiveBlocks, after.LiveBlocks);
  InitScreen();
  EXPECT_NE(SaveArea, nullptr);
  EXPECT_NE(ErrSaveArea, nullptr);
  EXPECT_NE(SaveArea, ErrSaveArea);
}

TEST_F(VideoTest, InitScreenKeepsItsAreasWhenRunAgain) {
  HeapAccount before = HeapGetAccount();
  std::uint8_t* area = SaveArea;
  InitScreen();
  EXPECT_EQ(SaveArea, area);
  EXPECT_EQ(HeapGetAccount().LiveBlocks, before.LiveBlocks);
}

using VideoDeathTest = VideoTest;

// The areas are given back first, because InitScreen requests only those it lacks and the failure
// would otherwise never be met. Request 1 is the full-screen area, request 2 the error box's.
// EXPECT_EXIT runs the block in a child process, so this process keeps its areas.
TEST_F(VideoDeathTest, StartUpWithoutMemoryForTheAreasStops) {
  for (int failing : {1, 2}) {
    EXPECT_EXIT(
        {
          ScreenExit();
          HeapFailNth(static_cast<std::size_t>(failing));
          InitScreen();
        },
        ::testing::ExitedWithCode(2), "not enough memory for the screen")
        << "request " << failing;
  }
}

}  // namespace
