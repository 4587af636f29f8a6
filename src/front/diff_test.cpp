#include "front/diff.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// A unit as a scan gives it; `digest` stands for the image's bytes.
ScannedUnit U(const std::string& name, std::uint64_t digest, std::vector<std::string> uses = {},
              std::uint16_t code = 1) {
  ScannedUnit u;
  u.Name = name;
  u.Uses = std::move(uses);
  u.Code = code;
  u.Data = 0;
  u.Symbols = 64;
  u.Digest[0] = digest;
  u.Digest[1] = ~digest;
  return u;
}

std::vector<std::string> Lines(const std::vector<ScannedUnit>& older, const std::vector<ScannedUnit>& newer) {
  const DiffInput in{"OLD.ZKB", "NEW.ZKB", &older, &newer};
  std::vector<std::string> lines;
  for (const UnitDifference& d : CompareLibraries(older, newer)) lines.push_back(DifferenceLine(in, d));
  return lines;
}

TEST(CompareLibraries, EachKindOfDifferenceInItsPlace) {
  struct Case {
    const char* What;
    std::vector<ScannedUnit> Old, New;
    std::vector<std::string> Lines;
  } cases[] = {
      {"order alone", {U("A", 1), U("B", 2), U("C", 3)}, {U("C", 3), U("A", 1), U("B", 2)}, {}},
      {"both empty", {}, {}, {}},
      {"all removed", {U("A", 1), U("B", 2)}, {}, {"- A", "- B"}},
      {"all added", {}, {U("A", 1), U("B", 2)}, {"+ A", "+ B"}},
      // A changed unit stands at its place in the old library, the added
      // ones after every old one, in the new library's order.
      {"removed, changed, added",
       {U("D", 4), U("A", 1), U("B", 2)},
       {U("F", 6), U("A", 1), U("E", 5), U("D", 9, {}, 7)},
       {"~ D code 1 -> 7", "- B", "+ F", "+ E"}},
      {"bytes alone", {U("A", 1)}, {U("A", 2)}, {"~ A image bytes"}},
      // The librarian finds a unit whatever the case of its name.
      {"the same unit spelled in another case", {U("Crt", 1)}, {U("CRT", 2)}, {"~ Crt name Crt -> CRT"}},
      // A doubled unit is compared by its first image.
      {"doubled in either library",
       {U("A", 1), U("B", 2), U("a", 8)},
       {U("A", 1), U("B", 2), U("C", 3), U("B", 9), U("C", 3)},
       {"! A doubled in OLD.ZKB", "! B doubled in NEW.ZKB", "+ C", "! C doubled in NEW.ZKB"}},
      {"doubled and changed",
       {U("A", 1), U("A", 5)},
       {U("A", 5)},
       {"~ A image bytes", "! A doubled in OLD.ZKB"}},
      {"doubled alike in both",
       {U("A", 1), U("A", 1)},
       {U("A", 1), U("A", 1)},
       {"! A doubled in OLD.ZKB", "! A doubled in NEW.ZKB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Lines(c.Old, c.New), c.Lines);
  }
}

// Images whose digests agree but whose fields do not still differ: the
// fields are compared too.
TEST(CompareLibraries, FieldsCountWhereTheDigestsAgree) {
  EXPECT_EQ(Lines({U("A", 1, {"X"})}, {U("A", 1, {"Y"})}), std::vector<std::string>{"~ A uses -X +Y"});
}

TEST(ChangedFields, EachFieldThatDiffersInItsTurn) {
  ScannedUnit big = U("A", 1);
  big.Data = 65535;
  ScannedUnit bigger = U("A", 2, {}, 2);
  bigger.Data = 131055;
  bigger.Symbols = 80;
  struct Case {
    ScannedUnit Before, After;
    std::string Fields;
  } cases[] = {
      {U("A", 1), U("A", 2), "image bytes"},
      {U("A", 1, {}, 1), U("A", 2, {}, 2), "code 1 -> 2"},
      {big, bigger, "code 1 -> 2, data 65535 -> 131055, symbols 64 -> 80"},
      {U("A", 1, {"SYSTEM", "DOS", "CRT"}), U("A", 2, {"SYSTEM", "GRAPH", "CRT", "MOUSE"}),
       "uses -DOS +GRAPH +MOUSE"},
      // Names that both lists hold, in another order or as often: the
      // lists whole, or what one holds more often.
      {U("A", 1, {"X", "Y"}), U("A", 2, {"Y", "X"}), "uses X Y -> Y X"},
      {U("A", 1, {"X", "X", "Y"}), U("A", 2, {"X", "Y"}), "uses -X"},
      {U("A", 1, {"dos"}), U("A", 2, {"DOS"}), "uses -dos +DOS"},
      {U("a", 1, {"\x80"}, 3), U("A", 2, {}, 4), "name a -> A, code 3 -> 4, uses -\u00C7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Fields);
    EXPECT_EQ(ChangedFields(c.Before, c.After), c.Fields);
  }
}

TEST(DifferencesJson, AnObjectPerDifferenceWithWhatEachKindNeeds) {
  const std::vector<ScannedUnit> older = {U("A\x1b", 1), U("B", 2, {"A"}, 5), U("D", 4), U("D", 4)};
  const std::vector<ScannedUnit> newer = {U("B", 3, {"C"}, 6), U("C", 7), U("D", 4)};
  const DiffInput in{"C:\\OLD.ZKB", "C:\\NEW.ZKB", &older, &newer};
  const std::vector<UnitDifference> diffs = CompareLibraries(older, newer);
  const std::string text = DifferencesJson(in, diffs);
  for (unsigned char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c);
  EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(),
            "[{\"name\":\"A\\u001b\",\"change\":\"removed\"},"
            "{\"name\":\"B\",\"change\":\"changed\","
            "\"before\":{\"name\":\"B\",\"code\":5,\"data\":0,\"symbols\":64,\"uses\":[\"A\"]},"
            "\"after\":{\"name\":\"B\",\"code\":6,\"data\":0,\"symbols\":64,\"uses\":[\"C\"]}},"
            "{\"name\":\"D\",\"change\":\"doubled\",\"file\":\"C:\\\\OLD.ZKB\"},"
            "{\"name\":\"C\",\"change\":\"added\"}]");
  EXPECT_EQ(DiffSummary(diffs), "1 removed, 1 added, 1 changed, 1 doubled");
  EXPECT_EQ(DifferencesJson(in, {}), "[]");
}

}  // namespace
