#include "front/listing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// `data` is 32 bits wide where the other sizes are 16, so that a sum of two 16-bit sizes fits, as
// in 65535 + 65520 = 131055.
ScannedUnit U(const std::string& name, std::vector<std::string> uses, std::uint16_t code, std::uint32_t data,
              std::uint16_t symbols) {
  ScannedUnit u;
  u.Name = name;
  u.Uses = std::move(uses);
  u.Code = code;
  u.Data = data;
  u.Symbols = symbols;
  return u;
}

TEST(UnitListing, LineFieldsStaySeparatedAtEveryWidth) {
  EXPECT_EQ(UnitListingLine(U("GRAPHICS", {"SYSTEM", "CRT", "DOS"}, 4000, 312, 160)),
            "GRAPHICS    4000   312   160  SYSTEM CRT DOS");
  EXPECT_EQ(UnitListingLine(U("A", {}, 0, 0, 64)), "A              0     0    64");
  // A long name in full, the largest sizes, an empty name.
  EXPECT_EQ(UnitListingLine(U("VERYLONGNAME", {"X"}, 65520, 65535 + 65520, 65520)),
            "VERYLONGNAME   65520 131055 65520  X");
  EXPECT_EQ(UnitListingLine(U("", {}, 1, 2, 3)), "               1     2     3");
  // Code page 437 names in UTF-8; the name is padded by its characters.
  EXPECT_EQ(UnitListingLine(U("\x80X", {"\xE1"}, 1, 2, 3)), "\u00C7X             1     2     3  \u00DF");
}

TEST(UnitListing, JsonKeepsOrderAndEscapesControls) {
  ScannedUnit a = U("A\x1b\x7f", {"B", "\x01"}, 1, 2, 64);
  a.Offset = 0;
  a.Bytes = 96;
  ScannedUnit b = U("\x9B", {}, 3, 4, 80);
  b.Offset = 96;
  b.Bytes = 80;
  const std::string text = UnitListingJson({a, b});
  for (unsigned char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c);
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(j.dump(),
            "[{\"name\":\"A\\u001b\x7f\",\"code\":1,\"data\":2,\"symbols\":64,"
            "\"uses\":[\"B\",\"\\u0001\"],\"used_by\":[],\"offset\":0,\"bytes\":96},"
            "{\"name\":\"\u00A2\",\"code\":3,\"data\":4,\"symbols\":80,"
            "\"uses\":[],\"used_by\":[],\"offset\":96,\"bytes\":80}]");
  EXPECT_EQ(UnitListingJson({}), "[]");
}

// used_by: the users of every image, in file order wherever they stand, a
// name compared as the librarian's lookups compare it.
TEST(UnitListing, JsonNamesTheUsersOfEachImage) {
  const std::vector<ScannedUnit> units = {
      U("CRT", {"SYSTEM"}, 1, 0, 64),
      U("SYSTEM", {}, 1, 0, 64),
      U("DOS", {"system", "SYSTEM"}, 1, 0, 64),  // a user once, however it spells the name
      U("LONE", {}, 1, 0, 64),
      U("GRAPH", {"CRT", "NOWHERE"}, 1, 0, 64),
      U("SYSTEM", {}, 2, 0, 64),  // stored twice: each image has the users
      U("SELF", {"SELF"}, 1, 0, 64),
  };
  const nlohmann::json j = nlohmann::json::parse(UnitListingJson(units));
  const std::vector<std::vector<std::string>> want = {{"GRAPH"}, {"CRT", "DOS"}, {},      {},
                                                      {},        {"CRT", "DOS"}, {"SELF"}};
  ASSERT_EQ(j.size(), units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(j[i]["used_by"].get<std::vector<std::string>>(), want[i]) << units[i].Name;
  }
}

}  // namespace
