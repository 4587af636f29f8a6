#include "store/units.h"

#include <gtest/gtest.h>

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

TEST_F(Units, TheHeaderFieldsAreReadLeastSignificantByteFirst) {
  UnitDesc s = FullDesc("A", 1);
  s.CodeSize = 0x1234;
  s.DataExtraSize = 0xBEEF;
  Put("A.ZKM", BuildUnit(s));
  Load("A.ZKM");
  ASSERT_EQ(StoreStatus, StatusOk);
  const UnitImage* u = EntryNo(0)->Unit;
  EXPECT_EQ(CodeSize(u), 0x1234);
  EXPECT_EQ(DataBlockSize(u), 7);
  EXPECT_EQ(ThirdBlockSize(u), 1);
  EXPECT_EQ(FifthBlockSize(u), 20);
  EXPECT_EQ(DataExtraSize(u), 0xBEEF);
  EXPECT_EQ(SymbolsSize(u), MinSymbolsSize(s));
  EXPECT_EQ(NameListOfs(u), 64);
}

}  // namespace
