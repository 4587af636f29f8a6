/*
 * Pins down padding, sign placement and the 255-character limit of NumStr and LongStr, using
 * tables of value, width and expected text.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(Numbers, NumStrAlignsOrZeroPadsAndNeverCuts) {
  struct Case {
    std::uint16_t v;
    std::int16_t width;
    const char* want;
  } cases[] = {
      {7, 6, "     7"}, {65535, 3, "65535"}, {5, -3, "005"}, {1234, -3, "1234"},
      {0, 0, "0"},      {0, -2, "00"},       {42, 2, "42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumStr(c.v, c.width), c.want) << c.v << " width " << c.width;
  }
}

// The sign counts towards the width: -12 in 5 takes two spaces, and the smallest 32-bit value
// comes out whole at width 0.
TEST(Numbers, LongStrKeepsTheSignInsideTheField) {
  struct Case {
    std::int32_t v;
    std::int16_t width;
    const char* want;
  } cases[] = {
      {-12, 5, "  -12"},
      {12, 6, "    12"},
      {123456789, 3, "123456789"},
      {std::numeric_limits<std::int32_t>::min(), 0, "-2147483648"},
      {0, 1, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LongStr(c.v, c.width), c.want) << c.v << " width " << c.width;
  }
}

TEST(Numbers, WideFieldsAreCutAt255) {
  // The longest string holds 255 characters; the digits come last, so a cut
  // keeps only padding.
  EXPECT_EQ(NumStr(7, 300), std::string(255, ' '));
  EXPECT_EQ(NumStr(7, -300), std::string(255, '0'));
  EXPECT_EQ(LongStr(-12, 300), std::string(255, ' '));
  // 255 is the widest field that loses nothing: 254 spaces and the digit fit exactly.
  EXPECT_EQ(NumStr(7, 255), std::string(254, ' ') + "7");
}

}  // namespace
