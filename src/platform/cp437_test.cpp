#include "platform/cp437.h"

#include <gtest/gtest.h>
#include <wchar.h>

#include <clocale>
#include <set>
#include <string>

namespace {

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

TEST(Cp437, EveryByteHasAPrintableOneColumnGlyph) {
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  for (int b = 0; b < 256; ++b) {
    const char32_t g = Cp437ToUnicode(static_cast<std::uint8_t>(b));
    EXPECT_FALSE(IsControl(g)) << "byte " << b;
    // A glyph the terminal draws two columns wide (or not at all) would
    // shift the rest of its row.
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(g)), 1) << "byte " << b;
  }
  std::setlocale(LC_CTYPE, before.c_str());
}

TEST(Cp437, EveryByteHasAPrintableAsciiStandIn) {
  for (int b = 0; b < 256; ++b) {
    const char c = Cp437ToAscii(static_cast<std::uint8_t>(b));
    EXPECT_GE(c, 0x20) << "byte " << b;
    EXPECT_LT(c, 0x7F) << "byte " << b;
  }
  for (int b = 0x20; b < 0x7F; ++b) EXPECT_EQ(Cp437ToAscii(static_cast<std::uint8_t>(b)), b);
}

TEST(Cp437, GlyphsAreThoseOfThePc) {
  const struct {
    std::uint8_t byte;
    char32_t glyph;
    char ascii;
  } cases[] = {
      {0x00, U' ', ' '},      {0x01, U'\u263A', '@'}, {0x03, U'\u2665', 'v'}, {0x10, U'\u25BA', '>'},
      {0x1F, U'\u25BC', 'v'}, {0x20, U' ', ' '},      {0x41, U'A', 'A'},      {0x7E, U'~', '~'},
      {0x7F, U'\u2302', '^'}, {0x80, U'\u00C7', 'C'}, {0x82, U'\u00E9', 'e'}, {0x9C, U'\u00A3', 'L'},
      {0xB0, U'\u2591', '#'}, {0xB3, U'\u2502', '|'}, {0xBA, U'\u2551', '|'}, {0xBB, U'\u2557', '+'},
      {0xC4, U'\u2500', '-'}, {0xC9, U'\u2554', '+'}, {0xCD, U'\u2550', '='}, {0xD9, U'\u2518', '+'},
      {0xDA, U'\u250C', '+'}, {0xDB, U'\u2588', '#'}, {0xE1, U'\u00DF', 'B'}, {0xE3, U'\u03C0', 'p'},
      {0xF1, U'\u00B1', '+'}, {0xFD, U'\u00B2', '2'}, {0xFE, U'\u25A0', '#'}, {0xFF, U'\u00A0', ' '},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(Cp437ToUnicode(c.byte)), static_cast<std::uint32_t>(c.glyph))
        << "byte " << int(c.byte);
    EXPECT_EQ(Cp437ToAscii(c.byte), c.ascii) << "byte " << int(c.byte);
  }
}

TEST(Cp437, GlyphsAreDistinctApartFromTheBlankOfByteZero) {
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    EXPECT_TRUE(seen.insert(Cp437ToUnicode(static_cast<std::uint8_t>(b))).second) << "byte " << b;
  }
}

TEST(Cp437, TypedCharactersMapBackToTheirByte) {
  for (int b = 0x80; b < 256; ++b) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<std::uint8_t>(b))), b) << "byte " << b;
  }
  for (int c = 0; c < 0x80; ++c) EXPECT_EQ(UnicodeToCp437(static_cast<char32_t>(c)), c);
  EXPECT_EQ(UnicodeToCp437(U'\u03B2'), 0xE1);  // Greek beta, drawn as the sharp s
  EXPECT_EQ(UnicodeToCp437(U'\u03BC'), 0xE6);  // Greek mu, the micro sign
  // Pictures of control codes stay pictures: a typed smiling face is no Ctrl-A.
  EXPECT_EQ(UnicodeToCp437(U'\u263A'), -1);
  EXPECT_EQ(UnicodeToCp437(U'\u2302'), -1);
  EXPECT_EQ(UnicodeToCp437(U'\u4E00'), -1);
  EXPECT_EQ(UnicodeToCp437(U'\u0153'), -1);  // oe, not in the code page
  EXPECT_EQ(UnicodeToCp437(0x85), -1);       // a C1 control
}

TEST(Cp437, FrameCharactersUseTheLineDrawingSet) {
  // Single and double frames as the screen toolkit draws them, then the
  // joints and the mixed forms.
  const struct {
    std::uint8_t byte;
    char letter;
  } cases[] = {
      {0xDA, 'l'}, {0xBF, 'k'}, {0xC0, 'm'}, {0xD9, 'j'}, {0xC4, 'q'}, {0xB3, 'x'}, {0xC9, 'l'},
      {0xBB, 'k'}, {0xC8, 'm'}, {0xBC, 'j'}, {0xCD, 'q'}, {0xBA, 'x'}, {0xC3, 't'}, {0xB4, 'u'},
      {0xC2, 'w'}, {0xC1, 'v'}, {0xC5, 'n'}, {0xCE, 'n'}, {0xD5, 'l'}, {0xB7, 'k'}, {0xD3, 'm'},
      {0xBE, 'j'}, {0xC7, 't'}, {0xB9, 'u'}, {0xD1, 'w'}, {0xD0, 'v'}, {0xD8, 'n'},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437LineDrawing(c.byte), c.letter) << "byte " << int(c.byte);
  for (int b = 0; b < 256; ++b) {
    const bool frame = b >= 0xB3 && b <= 0xDA;
    EXPECT_EQ(Cp437LineDrawing(static_cast<std::uint8_t>(b)) != 0, frame) << "byte " << b;
  }
}

}  // namespace

namespace {

TEST(Cp437TextToUtf8Test, GlyphsAboveAsciiControlsKept) {
  EXPECT_EQ(Cp437TextToUtf8("GRAPHICS"), "GRAPHICS");
  EXPECT_EQ(Cp437TextToUtf8("\x80\x9B\xE1\xFF"), "\u00C7\u00A2\u00DF\u00A0");  // two-byte glyphs
  EXPECT_EQ(Cp437TextToUtf8("\xB0\xC9\xFE"), "\u2591\u2554\u25A0");            // three-byte glyphs
  EXPECT_EQ(Cp437TextToUtf8(std::string("a\x1B\x01\x7F\0", 5)), std::string("a\x1B\x01\x7F\0", 5));
  // Every byte of the upper half gives one valid character and no C1 control.
  for (int b = 0x80; b <= 0xFF; ++b) {
    const std::string u = Cp437TextToUtf8(std::string(1, static_cast<char>(b)));
    ASSERT_GE(u.size(), 2u) << b;
    EXPECT_FALSE(static_cast<unsigned char>(u[0]) == 0xC2 && static_cast<unsigned char>(u[1]) < 0xA0) << b;
    char32_t c = u.size() == 2 ? ((u[0] & 0x1F) << 6) | (u[1] & 0x3F)
                               : ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
    EXPECT_EQ(c, Cp437ToUnicode(static_cast<std::uint8_t>(b))) << b;
  }
}

}  // namespace
