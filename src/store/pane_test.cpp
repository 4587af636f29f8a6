/*
 * Checks the operations that take units out of a pane, which is held together twice: entries
 * linked by Next and Prev, and unit images linked by NextUnit, with LastUnit and UnitCount beside
 * them. RemoveUnit must change all of these together, while UnlinkUnit touches the chain alone.
 * The tests therefore load small libraries, remove or unlink by position, name or identity, and
 * compare what is left; some rewire the chain by hand to reach a particular path.
 */
#include "store/pane.h"

#include <gtest/gtest.h>

#include "store/store_testing.h"

namespace {

using Pane = StoreTest;

// Head, middle and tail take different paths: the head has no previous unit and moves FirstEntry
// on, the tail moves LastUnit back. Each case loads the library afresh.
TEST_F(Pane, RemoveUnitKeepsListChainAndCountInStep) {
  struct Case {
    std::size_t remove;
    std::vector<std::string> left;
  } cases[] = {
      {0, {"B", "C"}},
      {1, {"A", "C"}},
      {2, {"A", "B"}},
  };
  Put("LIB.ZKB", BuildLibrary({FullDesc("A", 1), FullDesc("B", 2), FullDesc("C", 3)}));
  for (const Case& c : cases) {
    Load("LIB.ZKB");
    ASSERT_EQ(StoreStatus, StatusOk);
    RemoveUnit(EntryNo(c.remove));
    EXPECT_EQ(Names(), c.left) << "removing entry " << c.remove;
    ClearPane();
    AbandonFile(Panes[0].FileVar);
  }
  Put("ONE.ZKM", BuildUnit(FullDesc("A", 1)));
  Load("ONE.ZKM");
  // The only unit is head and tail at once, so FirstEntry has to end as null.
  RemoveUnit(EntryNo(0));
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(Panes[0].FirstEntry, nullptr);
}

TEST_F(Pane, RemoveUnitFindsItsUnitInAChainOutOfListOrder) {
  // Removal takes the unit before it in the chain to be that of the entry
  // before it in the list; where the chain says otherwise, it is walked.
  Put("LIB.ZKB", BuildLibrary({FullDesc("A", 1), FullDesc("B", 2), FullDesc("C", 3)}));
  Load("LIB.ZKB");
  ASSERT_EQ(StoreStatus, StatusOk);
  UnitImage* a = EntryNo(0)->Unit;
  UnitImage* b = EntryNo(1)->Unit;
  UnitImage* c = EntryNo(2)->Unit;
  a->NextUnit = c;  // the chain A, C, B against the list A, B, C
  c->NextUnit = b;
  b->NextUnit = nullptr;
  Panes[0].LastUnit = b;
  // The entry before C is B, but B's NextUnit is null, not C, so RemoveUnit falls back to
  // UnlinkImage. That walk meets A and then C, and joins A to B; LastUnit already names B and
  // stays.
  RemoveUnit(EntryNo(2));
  EXPECT_EQ(a->NextUnit, b);
  EXPECT_EQ(Panes[0].LastUnit, b);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(Pane, RemoveUnitTakesOutItsOwnUnitWhateverItsStoredName) {
  // Stored names in lower case are never matched by an upper-cased key, so
  // two units of the same lower-case name can stand in one pane.
  Put("LIB.ZKB", BuildLibrary({FullDesc("dup", 1), FullDesc("dup", 2), FullDesc("low", 3)}));
  Load("LIB.ZKB");
  ASSERT_EQ(StoreStatus, StatusOk);
  ASSERT_EQ(Names(), (std::vector<std::string>{"dup", "dup", "low"}));
  UnitImage* first = EntryNo(0)->Unit;
  // Removes the second of two equal names. A search by name would look for DUP and match neither;
  // the entry leads to the exact image.
  RemoveUnit(EntryNo(1));
  EXPECT_EQ(Names(), (std::vector<std::string>{"dup", "low"}));
  EXPECT_EQ(EntryNo(0)->Unit, first);
  RemoveUnit(EntryNo(1));
  EXPECT_EQ(Names(), (std::vector<std::string>{"dup"}));
}

TEST_F(Pane, UnlinkUnitTakesAUnitOutOfTheChainOnly) {
  Put("LIB.ZKB", BuildLibrary({FullDesc("A", 1), FullDesc("B", 2), FullDesc("C", 3), FullDesc("low", 4)}));
  Load("LIB.ZKB");
  ASSERT_EQ(StoreStatus, StatusOk);
  PaneRec& p = Panes[0];
  UnitImage* a = EntryNo(0)->Unit;
  UnitImage* b = EntryNo(1)->Unit;
  UnitImage* c = EntryNo(2)->Unit;

  EXPECT_EQ(UnlinkUnit("b"), b);
  EXPECT_EQ(a->NextUnit, c);
  EXPECT_EQ(p.UnitCount, 4);
  // Unlinking left b's own NextUnit at c, so this one link makes the chain whole again.
  a->NextUnit = b;

  EXPECT_EQ(UnlinkUnit("A"), a);
  EXPECT_EQ(p.FirstEntry->Unit, b) << "the first entry names the new head";
  // Puts a back under its entry. Otherwise two entries would name b, and freeing the pane would
  // release b twice and a not at all.
  p.FirstEntry->Unit = a;

  EXPECT_EQ(UnlinkUnit("LOW"), nullptr);
  EXPECT_EQ(UnlinkUnit("low"), nullptr) << "the key is upper-cased, stored names are not";
  EXPECT_EQ(UnlinkUnit("D"), nullptr);

  // With the fourth unit gone C is the tail, so the next unlink must also move LastUnit back to b.
  RemoveUnit(EntryNo(3));
  EXPECT_EQ(UnlinkUnit("C"), c);
  EXPECT_EQ(p.LastUnit, b);
  EXPECT_EQ(b->NextUnit, nullptr);
  b->NextUnit = c;
  p.LastUnit = c;
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C"}));
}

// With no first entry the walk starts at null and ends at once.
TEST_F(Pane, UnlinkUnitOnAnEmptyPaneFindsNothing) { EXPECT_EQ(UnlinkUnit("A"), nullptr); }

// Each field set here differs from its default, so one left alone would show. The count of 3 has
// no entries behind it: ResetPane neither walks nor frees the list, which is why ClearPane calls
// FreePaneUnits before it.
TEST_F(Pane, ResetPaneClearsEverythingButTheWindow) {
  PaneRec& p = Panes[0];
  p.Win.Left = 1;
  p.Win.Title = " C:\\X.ZKM ";
  p.FileName = "C:\\X.ZKM";
  p.FileVar.Name = "C:\\X.ZKM";
  p.Exists = p.Modified = true;
  p.UnitCount = 3;
  p.CurLine = 2;
  p.TopLine = 2;
  p.FileSize = 99;
  ResetPane();
  EXPECT_EQ(p.Win.Left, 1);
  EXPECT_EQ(p.Win.Title, " C:\\X.ZKM ");
  EXPECT_TRUE(p.FileName.empty());
  EXPECT_TRUE(p.FileVar.Name.empty());
  EXPECT_FALSE(p.Exists);
  EXPECT_FALSE(p.Modified);
  EXPECT_EQ(p.UnitCount, 0);
  EXPECT_EQ(p.CurLine, 1);
  EXPECT_EQ(p.TopLine, 1);
  EXPECT_EQ(p.FileSize, 0);
}

TEST_F(Pane, ClearPaneGivesBackEveryBlock) {
  Put("LIB.ZKB", BuildLibrary({FullDesc("A", 1), FullDesc("B", 2)}));
  Load("LIB.ZKB");
  ASSERT_EQ(StoreStatus, StatusOk);
  // Shows that loading did take blocks, so that the equal counts below mean something.
  EXPECT_GT(HeapGetAccount().LiveBlocks, heap0_.LiveBlocks);
  ClearPane();
  EXPECT_EQ(HeapGetAccount().LiveBlocks, heap0_.LiveBlocks);
  EXPECT_EQ(HeapGetAccount().LiveBytes, heap0_.LiveBytes);
  EXPECT_EQ(Panes[0].FirstEntry, nullptr);
  EXPECT_EQ(Panes[0].LastUnit, nullptr);
}

}  // namespace
