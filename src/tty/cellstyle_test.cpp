#include "tty/cellstyle.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(CellStyle, PcColoursMapToTheAnsiOrder) {
  // black blue green cyan red magenta brown grey, then the bright ones.
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(AnsiColour(pc), expected[pc]) << "PC colour " << pc;
}

TEST(CellStyle, AttributesShowAsColoursBoldAndReverse) {
  const struct {
    std::uint8_t attr;
    ColourDepth depth;
    CellStyle want;
  } cases[] = {
      // 16 colours: bright foregrounds are colours of their own.
      {0x1E, ColourDepth::Sixteen, {11, 4, false, false}},  // yellow on blue
      {0x74, ColourDepth::Sixteen, {1, 7, false, false}},   // red on light grey
      {0x4F, ColourDepth::Sixteen, {15, 1, false, false}},  // white on red
      {0x07, ColourDepth::Sixteen, {7, 0, false, false}},
      {0x9E, ColourDepth::Sixteen, {11, 4, false, false}},  // blink ignored
      {0xF1, ColourDepth::Sixteen, {4, 7, false, false}},   // blink bit is no bright background
      // 8 colours: bright is bold.
      {0x1E, ColourDepth::Eight, {3, 4, true, false}},
      {0x0F, ColourDepth::Eight, {7, 0, true, false}},
      {0x70, ColourDepth::Eight, {0, 7, false, false}},
      {0x36, ColourDepth::Eight, {3, 6, false, false}},  // brown on cyan
      // Monochrome: bright bold, a light background reverse video.
      {0x0F, ColourDepth::Mono, {-1, -1, true, false}},
      {0x07, ColourDepth::Mono, {-1, -1, false, false}},
      {0x70, ColourDepth::Mono, {-1, -1, false, true}},
      {0x78, ColourDepth::Mono, {-1, -1, true, true}},
      {0x87, ColourDepth::Mono, {-1, -1, false, false}},
  };
  for (const auto& c : cases) {
    const CellStyle got = StyleForAttr(c.attr, c.depth);
    SCOPED_TRACE(testing::Message() << "attribute " << std::hex << int(c.attr) << " depth "
                                    << static_cast<int>(c.depth));
    EXPECT_EQ(got.fg, c.want.fg);
    EXPECT_EQ(got.bg, c.want.bg);
    EXPECT_EQ(got.bold, c.want.bold);
    EXPECT_EQ(got.reverse, c.want.reverse);
  }
}

TEST(CellStyle, EveryColourPairIsItsOwn) {
  for (ColourDepth depth : {ColourDepth::Eight, ColourDepth::Sixteen}) {
    std::set<int> pairs;
    for (int attr = 0; attr < 256; ++attr) {
      const CellStyle s = StyleForAttr(static_cast<std::uint8_t>(attr), depth);
      const int pair = PairFor(s.fg, s.bg, depth);
      EXPECT_GE(pair, 0);
      EXPECT_LT(pair, PairCount(depth));
      pairs.insert(pair * 256 + s.fg * 16 + s.bg);
    }
    // The same pair never stands for two colour combinations.
    std::set<int> byPair;
    for (int key : pairs) EXPECT_TRUE(byPair.insert(key / 256).second) << "pair " << key / 256;
    EXPECT_EQ(static_cast<int>(byPair.size()), PairCount(depth));
  }
  EXPECT_EQ(PairFor(7, 0, ColourDepth::Eight), 0);
  EXPECT_EQ(PairFor(7, 0, ColourDepth::Sixteen), 0);
  EXPECT_EQ(PairCount(ColourDepth::Eight), 64);
  EXPECT_EQ(PairCount(ColourDepth::Sixteen), 128);
}

}  // namespace
