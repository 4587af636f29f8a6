#include "platform/dosnames.h"

#include <gtest/gtest.h>

namespace {

TEST(WildMatchTest, MatchesNameAndExtensionApart) {
  struct Case {
    const char* Pattern;
    const char* Name;
    bool Match;
  } cases[] = {
      {"*.*", "LIB.ZKB", true},
      {"*.*", "NOEXT", true},  // "*.*" finds names without an extension too
      {"*.ZKM", "UNIT.ZKM", true},
      {"*.ZKM", "UNIT.ZKB", false},
      {"*.ZKM", "UNIT", false},
      {"*", "NOEXT", true},
      {"*", "LIB.ZKB", false},  // no extension in the pattern: none in the name
      {"U*.ZK?", "UNIT.ZKM", true},
      {"U*X.ZKM", "UNIT.ZKM", true},  // '*' takes the rest of its part
      {"A?C.ZKM", "ABC.ZKM", true},
      {"A?C.ZKM", "AC.ZKM", false},  // '?' inside a part needs a character
      {"AB?.ZKM", "AB.ZKM", true},   // ... but may match none at the end
      {"AB??????.ZK?", "AB.ZK", true},
      {"????????.???", "ABCDEFGH.XYZ", true},
      {"???.*", "ABCD.ZKM", false},
      {"UNIT.ZKM", "UNIT.ZKM", true},
      {"unit.zkm", "UNIT.ZKM", true},  // case of a-z does not count
      {"UNIT.ZKM", "UNIT2.ZKM", false},
      {"LONGNAME12.ZKM", "LONGNAME.ZKM", true},  // parts are cut to 8 and 3
      {"*.", "NOEXT", true},
      {"*.", "LIB.ZKB", false},
      {".ZKM", "UNIT.ZKM", false},
      {"", "UNIT", false},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*.ZKM", "..", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildMatch(c.Pattern, c.Name), c.Match) << c.Pattern << " vs " << c.Name;
  }
}

TEST(DosNameTest, ValidNamesAreEightDotThree) {
  struct Case {
    const char* Name;
    bool Valid;
  } cases[] = {
      {"A", true},        {"ABCDEFGH.XYZ", true}, {"ABCDEFGHI", false}, {"A.XYZW", false},
      {"A.", false},      {".A", false},          {"A.B.C", false},     {"", false},
      {"lower", false},   {"A B", false},         {"A*", false},        {"A?", false},
      {"A\\B", false},    {"A:B", false},         {"!#$%&'()", true},   {"-@^_`{}~1", false},
      {"-@^_`{}~", true}, {"X.{}~", true},        {"\xC7", false},      {"A+B", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidDosName(c.Name), c.Valid) << c.Name;
  EXPECT_TRUE(IsDosNameChar('Z'));
  EXPECT_FALSE(IsDosNameChar('z'));
  EXPECT_FALSE(IsDosNameChar('.'));
}

// Only the last component has to be a file name; the trailing dot says "no
// extension" there as it does everywhere.
TEST(DosNameTest, APathEndsInAFileNameByItsLastComponentOnly) {
  struct Case {
    const char* Path;
    bool EndsInFileName;
  } cases[] = {
      {"LIB.ZKB", true}, {"lib.zkb", true},   {"C:\\DIR\\LIB.ZKB", true},    {"my dir/u3.zkm", true},
      {"NOEXT.", true},  {"C:LIB.ZKB", true}, {"DIR\\long name.zkb", false}, {"C:\\DIR\\", false},
      {"C:", false},     {"LIB..", false},    {"UNIT.ZKMX", false},          {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EndsInDosFileName(c.Path), c.EndsInFileName) << c.Path;
}

}  // namespace
