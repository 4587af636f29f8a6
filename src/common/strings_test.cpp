/*
 * Checks the shaping functions at their edges: exact fits, empty text, zero widths and lengths
 * past 255.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

namespace {

// Width 0 gives an empty string whatever the text, and a text of exactly the width gets no fill.
TEST(Strings, PadStrCutsOrFillsToExactWidth) {
  struct Case {
    const char* s;
    char fill;
    std::uint16_t width;
    const char* want;
  } cases[] = {
      {"ABCDEF", '.', 4, "ABCD"}, {"AB", '.', 4, "AB.."}, {"AB", '.', 2, "AB"},
      {"", '-', 3, "---"},        {"ABC", ' ', 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PadStr(c.s, c.fill, c.width), c.want) << c.s << " to " << c.width;
  }
  EXPECT_EQ(PadSpaces("AB", 4), "AB  ");
}

// ABC in 3 takes the early return, while empty text in 3 is built from 1 space before and 2 after.
TEST(Strings, CentreStrPutsTheOddSpaceOnTheRight) {
  struct Case {
    const char* s;
    std::uint16_t width;
    const char* want;
  } cases[] = {
      {"AB", 5, " AB  "}, {"AB", 6, "  AB  "}, {"A", 2, "A "}, {"ABC", 3, "ABC"}, {"", 3, "   "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CentreStr(c.s, c.width), c.want) << c.s << " in " << c.width;
  }
}

TEST(Strings, TruncStrCutsButNeverPads) {
  EXPECT_EQ(TruncStr("ABCDEF", 3), "ABC");
  EXPECT_EQ(TruncStr("AB", 5), "AB");
  EXPECT_EQ(TruncStr("AB", 0), "");
}

TEST(Strings, UpperStrChangesOnlyAsciiLetters) {
  // 0x84 and 0x94 are a-umlaut and o-umlaut in code page 437.
  EXPECT_EQ(UpperStr("az AZ09 `{@[ \x84\x94"), "AZ AZ09 `{@[ \x84\x94");
}

TEST(Strings, ResultsAreCutAt255) {
  const std::string longText(300, 'x');
  EXPECT_EQ(PadStr("", '.', 300).size(), 255u);
  EXPECT_EQ(UpperStr(longText), std::string(255, 'X'));
  EXPECT_EQ(TruncStr(longText, 260).size(), 255u);
  // The field is built 300 wide, with 149 spaces before AB, and only then cut, so it loses 45
  // spaces from its right end.
  EXPECT_EQ(CentreStr("AB", 300).size(), 255u);
  EXPECT_EQ(Cut255(longText).size(), 255u);
  EXPECT_EQ(Cut255("short"), "short");
  EXPECT_EQ(Spaces(80), std::string(80, ' '));
  EXPECT_EQ(Spaces(0), "");
}

}  // namespace
