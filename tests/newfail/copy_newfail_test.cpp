// Copying marked units into the other pane looks each one up in an index of
// that pane's names; without memory for the index the copy walks the pane
// instead, to the same end.
#include "front/copydelete.h"
#include "front/interactive_testing.h"
#include "tests/newfail/failing_new_testing.h"

namespace {

using namespace iatest;

using CopyWithoutNew = InteractiveTest;

TEST_F(CopyWithoutNew, WithoutItsIndexTheCopyWalksThePaneToTheSameEnd) {
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "index" : "walk");
    // A unit stored as "b" is not the "B" that lookups upper-case to; "C"
    // is in the other pane already and stays marked.
    WriteLib("ZELKOR.ZKB", {TestUnit("A").WithCode(100), TestUnit("b").WithCode(200),
                            TestUnit("B").WithCode(300), TestUnit("C").WithCode(400)});
    WriteLib("OTHER.ZKB", {TestUnit("b").WithCode(500), TestUnit("C").WithCode(600)});
    SetArgs({"ZELKOR.ZKB", "OTHER.ZKB"});
    StartUp();
    for (UnitEntry* e = Panes[0].FirstEntry; e != nullptr; e = e->Next) e->Marked = true;
    // The index's table is the copy's first allocation.
    FailNewAt(indexed ? 1000000 : 1);
    CopyMarkedUnits();
    EXPECT_EQ(NewRefused(), !indexed);
    FailNewOff();
    EXPECT_EQ(StoreStatus, StatusOk);
    EXPECT_EQ(ListNames(1), (std::vector<std::string>{"b", "C", "A", "b", "B"}));
    EXPECT_EQ(ListMarks(0), (std::vector<bool>{false, false, false, true}));
    ExpectConsistent(1);
    for (std::uint8_t i = 0; i < 2; ++i) {
      CurPane = i;
      ClearPane();
    }
    CurPane = 0;
  }
}

}  // namespace
