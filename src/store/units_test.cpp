#include "store/units.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "store/store_testing.h"

namespace {

using Units = StoreTest;

TEST_F(Units, UnitNameAtGivesTheOwnNameThenTheUsedUnits) {
  Put("LIB.ZKB", BuildLibrary({FullDesc("MyUnit", 1, {"DOS", "Crt"}), FullDesc("B", 2)}));
  Load("LIB.ZKB");
  ASSERT_EQ(StoreStatus, StatusOk);
  const UnitImage* u = EntryNo(0)->Unit;
  EXPECT_EQ(UnitNameAt(u, 0), "MyUnit");  // as stored, no change of case
  EXPECT_EQ(UnitNameAt(u, 1), "DOS");
  EXPECT_EQ(UnitNameAt(u, 2), "Crt");
  EXPECT_EQ(UnitNameAt(u, 3), "");
  EXPECT_EQ(UnitNameAt(u, 60000), "");
  EXPECT_EQ(UnitNameAt(EntryNo(1)->Unit, 1), "");
}

TEST_F(Units, NoNameListMeansNoNames) {
  Bytes img = BuildUnit(FullDesc("A", 1, {"B"}));
  // A list offset of 0 means there is no list at all, so even entry 0, the unit's own name, comes
  // back empty.
  PutWord(img, kHdrNameList, 0);
  Put("A.ZKM", img);
  Load("A.ZKM");
  ASSERT_EQ(StoreStatus, StatusOk);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(UnitNameAt(EntryNo(0)->Unit, static_cast<std::uint16_t>(n)), "") << n;
}

TEST_F(Units, LongNamesAreCutTo79) {
  const std::string name(100, 'N');
  Put("A.ZKM", BuildUnit(FullDesc(name, 1)));
  Load("A.ZKM");
  ASSERT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(UnitNameAt(EntryNo(0)->Unit, 0), name.substr(0, 79));
}

TEST_F(Units, UnitNameListGivesInOneWalkWhatUnitNameAtGivesOneByOne) {
  std::vector<std::string> wide{"WIDE"};
  for (int i = 0; i < 3000; ++i) wide.push_back("USED" + std::to_string(i));
  const Bytes plain = BuildUnit(FullDesc("Own", 1, {"DOS", "", "Crt"}));
  Bytes noList = plain;
  PutWord(noList, kHdrNameList, 0);
  // A, B and C at 64, 75 and 86 in a symbols block of 112 bytes; B's
  // next-entry word lies at 84.
  const Bytes abc = BuildUnit(FullDesc("A", 1, {"B", "C"}));
  Bytes outside = abc;
  PutWord(outside, 84, 110);  // an entry at 110 would end past the block
  Bytes loop = abc;
  PutWord(loop, 84, 64);  // B leads back to A: the walk stops after 112 / 10 entries
  struct Case {
    const char* what;
    Bytes image;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"own name and used units", plain, {"Own", "DOS", "", "Crt"}},
      {"thousands of used units", BuildUnit(FullDesc("WIDE", 2, {wide.begin() + 1, wide.end()})), wide},
      {"no name list", noList, {}},
      {"a name cut to 79", BuildUnit(FullDesc(std::string(100, 'N'), 3)), {std::string(79, 'N')}},
      {"an entry outside the block", outside, {"A", "B"}},
      {"a list that loops", loop, {"A", "B", "A", "B", "A", "B", "A", "B", "A", "B", "A"}},
  };
  for (const Case& c : cases) {
    Bytes image = c.image;
    UnitImage u;
    u.Symbols = image.data();
    EXPECT_EQ(UnitNameList(&u), c.want) << c.what;
    EXPECT_EQ(UnitNameCount(&u), c.want.size()) << c.what;
    for (std::size_t n = 0; n < c.want.size(); ++n) {
      ASSERT_EQ(UnitNameAt(&u, static_cast<std::uint16_t>(n)), c.want[n]) << c.what << ", name " << n;
    }
  }
}

TEST_F(Units, TheHeaderFieldsAreReadLeastSignificantByteFirst) {
  UnitDesc s = FullDesc("A", 1);
  // The two bytes differ, so a swapped read would show: 0x34 | (0x12 << 8) gives 0x1234, the other
  // order 0x3412.
  s.CodeSize = 0x1234;
  s.DataExtraSize = 0xBEEF;
  Put("A.ZKM", BuildUnit(s));
  Load("A.ZKM");
  ASSERT_EQ(StoreStatus, StatusOk);
  const UnitImage* u = EntryNo(0)->Unit;
  EXPECT_EQ(CodeSize(u), 0x1234);
  // Sizes come back as stored, not rounded: 7 stays 7, though the block takes 16 bytes in the
  // file.
  EXPECT_EQ(DataBlockSize(u), 7);
  EXPECT_EQ(ThirdBlockSize(u), 1);
  EXPECT_EQ(FifthBlockSize(u), 20);
  EXPECT_EQ(DataExtraSize(u), 0xBEEF);
  EXPECT_EQ(SymbolsSize(u), MinSymbolsSize(s));
  EXPECT_EQ(NameListOfs(u), 64);
}

// The largest list a symbols block holds is read whole; one name more is
// refused by the builder itself instead of being written past the block.
TEST_F(Units, TheLargestNameListIsReadWholeAndOneMoreIsRefusedByTheBuilder) {
  UnitDesc d = TestUnit("WIDE");
  // 64 + 10 + 4 for the unit's own name, 18 for each used name of 8.
  for (int k = 0; 64 + 10 + 4 + 18 * (k + 1) <= 65520; ++k) d.Uses.push_back("U" + std::to_string(1000000 + k));
  Put("WIDE.ZKM", BuildUnit(d));
  Load("WIDE.ZKM");
  ASSERT_EQ(StoreStatus, StatusOk);
  const UnitImage* u = EntryNo(0)->Unit;
  EXPECT_EQ(UnitNameAt(u, static_cast<std::uint16_t>(d.Uses.size())), d.Uses.back());
  EXPECT_GT(SymbolsSize(u), 65520 - 18);
  d.Uses.push_back("ONEMORE");
  EXPECT_THROW(BuildUnit(d), std::length_error);
}

}  // namespace
