// The reader with the C++ library's allocations failing: its name index is
// kept in standard containers, and a refusal there must end as "Not enough
// memory" with the pane consistent and every block given back, as a heap
// refusal does, never as an exception out of the store.
#include <algorithm>

#include "store/pane.h"
#include "store/store_testing.h"
#include "tests/newfail/failing_new_testing.h"

namespace {

// Long names, so that every name is a string of its own on the free store,
// and a unit held twice, so that the replacement's lookup runs too.
const std::vector<UnitDesc> kLibrary = {
    FullDesc("FIRST_UNIT_OF_THE_LIBRARY", 1), FullDesc("SECOND_UNIT_OF_THE_LIBRARY", 2),
    FullDesc("FIRST_UNIT_OF_THE_LIBRARY", 3), FullDesc("THIRD_UNIT_OF_THE_LIBRARY", 4)};

// LIB.ZKB as loaded: its first unit replaced by its third.
const std::vector<std::string> kLoaded = {"SECOND_UNIT_OF_THE_LIBRARY", "FIRST_UNIT_OF_THE_LIBRARY",
                                          "THIRD_UNIT_OF_THE_LIBRARY"};

class ReaderWithoutNew : public StoreTest {
 protected:
  // Load without its read: the pane's file open, the pane empty.
  void OpenOnly(const std::string& name) {
    CurPane = 0;
    PaneRec& p = Panes[0];
    p.FileName = FullFileName(name);
    AssignFile(p.FileVar, p.FileName);
    ASSERT_EQ(OpenExisting(p.FileVar, FileMode::Input), 0) << name;
  }

  // Runs ReadUnits with the nth allocation from its start failing (and every
  // later one with `onwards`); false when an exception left it.
  bool ReadFailingAt(std::size_t n, bool onwards) {
    bool threw = false;
    FailNewAt(n, onwards);
    try {
      ReadUnits(Panes[0].FileVar);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    FailNewOff();
    return !threw;
  }

  // The library, and a unit file to add to it: one of its units replaces a
  // unit of the library, the other is new.
  void PutLibraryAndMore() {
    Put("LIB.ZKB", BuildLibrary(kLibrary));
    Put("MORE.ZKM",
        BuildLibrary({FullDesc("SECOND_UNIT_OF_THE_LIBRARY", 5), FullDesc("A_NEW_UNIT_NAMED_AT_LENGTH", 6)}));
  }

  // Load whole, with nothing failing, the pane's file then closed.
  void LoadOnly(const std::string& name) {
    OpenOnly(name);
    ReadUnits(Panes[0].FileVar);
    ASSERT_EQ(StoreStatus, StatusOk);
    Close();
  }

  void Close() {
    AbandonFile(Panes[0].FileVar);
    StoreStatus = StatusOk;
  }
};

TEST_F(ReaderWithoutNew, NoAllocationAtAllIsNotEnoughMemory) {
  Put("LIB.ZKB", BuildLibrary(kLibrary));
  OpenOnly("LIB.ZKB");
  EXPECT_TRUE(ReadFailingAt(1, true)) << "an exception left the reader";
  EXPECT_EQ(StoreStatus, StatusNoMemory);
  EXPECT_EQ(Panes[0].UnitCount, 0);
  FreePaneUnits();
  Close();
}

TEST_F(ReaderWithoutNew, EachAllocationOfALoadAndAnAddFailing) {
  PutLibraryAndMore();

  // How many allocations each read makes when none fails.
  OpenOnly("LIB.ZKB");
  ASSERT_TRUE(ReadFailingAt(1000000, false));
  const std::size_t loadCalls = NewCallsSinceArmed();
  ASSERT_EQ(StoreStatus, StatusOk);
  ASSERT_EQ(Names(), kLoaded);
  Close();
  AssignFile(Panes[0].FileVar, FullFileName("MORE.ZKM"));
  ASSERT_EQ(OpenExisting(Panes[0].FileVar, FileMode::Input), 0);
  ASSERT_TRUE(ReadFailingAt(1000000, false));
  const std::size_t addCalls = NewCallsSinceArmed();
  ASSERT_EQ(StoreStatus, StatusOk);
  Close();
  ClearPane();
  ASSERT_GT(loadCalls, 0u) << "the index allocates";
  ASSERT_GT(addCalls, 0u);

  for (std::size_t n = 1; n <= loadCalls; ++n) {
    OpenOnly("LIB.ZKB");
    EXPECT_TRUE(ReadFailingAt(n, false)) << "load, allocation " << n;
    // A refusal the reader can do without (a transfer buffer) leaves the
    // load whole; any other is "Not enough memory" with the pane empty.
    if (StoreStatus == StatusOk) {
      EXPECT_EQ(Names(), kLoaded) << "load, allocation " << n;
    } else {
      EXPECT_EQ(StoreStatus, StatusNoMemory) << "load, allocation " << n;
      EXPECT_EQ(Panes[0].UnitCount, 0) << "load, allocation " << n;
    }
    FreePaneUnits();
    Close();
    EXPECT_EQ(HeapGetAccount().LiveBlocks, heap0_.LiveBlocks) << "load, allocation " << n;
  }

  for (std::size_t n = 1; n <= addCalls; ++n) {
    LoadOnly("LIB.ZKB");
    AssignFile(Panes[0].FileVar, FullFileName("MORE.ZKM"));
    ASSERT_EQ(OpenExisting(Panes[0].FileVar, FileMode::Input), 0);
    EXPECT_TRUE(ReadFailingAt(n, false)) << "add, allocation " << n;
    EXPECT_TRUE(StoreStatus == StatusOk || StoreStatus == StatusNoMemory) << "add, allocation " << n;
    // What was in the pane stays; what the add appended before it failed
    // stays too, and the list, the chain and the count agree.
    std::vector<std::string> names = Names();
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& s) { return s != kLoaded[1] && s != kLoaded[2]; }),
                names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kLoaded[1], kLoaded[2]})) << "add, allocation " << n;
    Close();
    ClearPane();
    EXPECT_EQ(HeapGetAccount().LiveBlocks, heap0_.LiveBlocks) << "add, allocation " << n;
  }
}

// An add that may overfill a nearly full pane is weighed before any unit
// goes in; a refusal while weighing it leaves the pane as it was.
TEST_F(ReaderWithoutNew, AnAddToANearlyFullPaneFailingLeavesThePane) {
  PutLibraryAndMore();
  std::size_t refused = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    LoadOnly("LIB.ZKB");
    // Room for one more unit: the add fits, as one of its two units
    // replaces a unit of the pane.
    Panes[0].UnitCount = kMaxPaneUnits - 1;
    AssignFile(Panes[0].FileVar, FullFileName("MORE.ZKM"));
    ASSERT_EQ(OpenExisting(Panes[0].FileVar, FileMode::Input), 0);
    EXPECT_TRUE(ReadFailingAt(n, false));
    const bool done = NewCallsSinceArmed() < n;
    if (StoreStatus == StatusOk) {
      EXPECT_EQ(Panes[0].UnitCount, kMaxPaneUnits);
      Panes[0].UnitCount = 4;
      EXPECT_EQ(Names(), (std::vector<std::string>{kLoaded[1], kLoaded[2], "SECOND_UNIT_OF_THE_LIBRARY",
                                                   "A_NEW_UNIT_NAMED_AT_LENGTH"}));
    } else {
      ++refused;
      EXPECT_EQ(StoreStatus, StatusNoMemory);
      EXPECT_EQ(Panes[0].UnitCount, kMaxPaneUnits - 1);
      Panes[0].UnitCount = 3;
      EXPECT_EQ(Names(), kLoaded);
    }
    Close();
    ClearPane();
    EXPECT_EQ(HeapGetAccount().LiveBlocks, heap0_.LiveBlocks);
    if (done) break;
  }
  EXPECT_GT(refused, 0u);
}

}  // namespace
