#include "front/copydelete.h"

#include <gtest/gtest.h>

#include "front/interactive.h"
#include "front/interactive_testing.h"
#include "front/panes.h"
#include "platform/heap_testing.h"

namespace {

using namespace iatest;

class CopyDeleteTest : public InteractiveTest {
 protected:
  // Marks the units at the given list positions of the current pane.
  static void Mark(std::initializer_list<int> positions) {
    for (int pos : positions) EntryAt(CurPane, static_cast<std::uint16_t>(pos))->Marked = true;
  }
};

// ---- copying ----

TEST_F(CopyDeleteTest, CopiesMarkedToEndSkipsHeldNames) {
  std::vector<UnitDesc> src = {TestUnit("A", 1).WithUses({"SYSTEM"}).WithCode(100).WithData(10),
                               TestUnit("B", 2).WithCode(200).WithData(20),
                               TestUnit("C", 3).WithCode(300).WithData(30),
                               TestUnit("D", 4).WithUses({"X", "Y", "Z"}).WithCode(400).WithData(40)};
  std::vector<UnitDesc> dst = Numbered(4, "V");
  dst.push_back(TestUnit("B", 9).WithCode(999).WithData(9));  // same name as a source unit, other contents
  WriteLib("ZELKOR.ZKB", src);
  WriteLib("OTHER.ZKB", dst);
  SetArgs({"ZELKOR.ZKB", "OTHER.ZKB"});
  StartUp();
  SwitchPanes();
  CursorDown();
  CursorDown();
  SwitchPanes();
  CursorEnd();
  CursorUp();
  Mark({1, 2, 3, 4});

  CopyMarkedUnits();

  EXPECT_EQ(ListNames(1), (std::vector<std::string>{"V01", "V02", "V03", "V04", "B", "A", "C", "D"}));
  EXPECT_EQ(ListMarks(1), (std::vector<bool>{false, false, false, false, false, true, true, true}));
  EXPECT_EQ(ListMarks(0), (std::vector<bool>{false, true, false, false}))
      << "only the unit that was skipped keeps its mark";
  ExpectConsistent(0);
  ExpectConsistent(1);
  EXPECT_TRUE(Panes[1].Modified);
  EXPECT_FALSE(Panes[0].Modified);
  EXPECT_EQ(Panes[1].CurLine, 1);
  EXPECT_EQ(Panes[1].TopLine, 1);
  EXPECT_EQ(Panes[0].CurLine, 3) << "the source pane's cursor stays";
  EXPECT_EQ(CurWin, &Panes[0].Win);
  EXPECT_EQ(Panes[1].FileName, Dos("OTHER.ZKB")) << "a named pane keeps its name";
  // The other pane is redrawn with its new units and without the bar.
  EXPECT_EQ(MemTermText(12, 43, 44),
            "\x10"
            "A");
  EXPECT_EQ(MemTermAttr(43, 7), Colours[UnitLine]);
  EXPECT_EQ(MemTermChar(42, 4), '\xDA');

  // The copies are the units' own: with the source pane gone they are still
  // whole, and they are written exactly as read.
  ClearPane();
  CurPane = 1;
  SavePane();
  CurPane = 0;
  std::vector<UnitDesc> expected = dst;
  expected.insert(expected.end(), {src[0], src[2], src[3]});
  EXPECT_EQ(ReadBytes(Path("OTHER.ZKB")), CanonicalLibrary(expected));
}

struct RenameCase {
  std::string UnitName;
  std::string SecondParam;  // the right pane's file
  std::string Expected;     // the pane's file afterwards, in the current directory
};

TEST_F(CopyDeleteTest, CopyNamesUnnamedPaneAfterUnit) {
  std::filesystem::create_directory(dir_ / "SUB");
  const std::vector<RenameCase> cases = {
      {"MYUNIT", "", "MYUNIT.ZKM"},
      {"MYUNIT", "SUB/NONAME.ZKM", "MYUNIT.ZKM"},
      {"LONGUNITNAME", "", "LONGUNIT.ZKM"},
      {"lower", "", "LOWER.ZKM"},
      {"A.B", "", "NONAME.ZKM"},
      {"SUB\\X", "", "NONAME.ZKM"},
      {"../X", "", "NONAME.ZKM"},
      {"C:X", "", "NONAME.ZKM"},
      {"A B", "", "NONAME.ZKM"},
      {"*", "", "NONAME.ZKM"},
      {"TAB\tX", "", "NONAME.ZKM"},
      // A character that no file name may hold counts beyond the eighth too.
      {"LONGUNIT.ZKB", "", "NONAME.ZKM"},
      {"LONGUNIT\\X", "", "NONAME.ZKM"},
      {"LONGUNIT X", "", "NONAME.ZKM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.UnitName + " into " + (c.SecondParam.empty() ? "NONAME.ZKM" : c.SecondParam));
    WriteLib("ZELKOR.ZKB", {TestUnit(c.UnitName), TestUnit("OTHER")});
    SetArgs(c.SecondParam.empty() ? std::vector<std::string>{}
                                  : std::vector<std::string>{"ZELKOR.ZKB", c.SecondParam});
    StartUp();
    Mark({1, 2});
    CopyMarkedUnits();
    EXPECT_EQ(Panes[1].UnitCount, 2);
    EXPECT_EQ(Panes[1].FileName, Dos(c.Expected));
    EXPECT_EQ(Panes[1].FileVar.Name, Panes[1].FileName);
    EXPECT_EQ(Panes[1].Win.Title, PathTitle(Panes[1].FileName));
    EXPECT_TRUE(Panes[1].Modified);
    EXPECT_FALSE(Panes[1].Exists);
    if (c.Expected != "NONAME.ZKM") {
      EXPECT_NE(MemTermText(4, 42, 80).find(std::string(Panes[1].Win.Title)), std::string::npos)
          << "the frame shows the new title";
      EXPECT_FALSE(std::filesystem::exists(Path(c.Expected))) << "nothing is written yet";
    }
    for (std::uint8_t i = 0; i < 2; ++i) {
      CurPane = i;
      ClearPane();
    }
    CurPane = 0;
  }
}

TEST_F(CopyDeleteTest, RenamedPaneDropsItsOldFile) {
  // NONAME.ZKM exists and opens in the right pane. A copy renames the pane
  // after its first unit, N1, but the pane's units were never read from
  // N1.ZKM: emptying and saving the pane must delete neither file, and no
  // size of NONAME.ZKM may stay under the new title.
  WriteLib("ZELKOR.ZKB", {TestUnit("A")});
  WriteLib("NONAME.ZKM", {TestUnit("N1"), TestUnit("N2"), TestUnit("N3")});
  const Bytes noname = ReadBytes(Path("NONAME.ZKM"));
  StartUp();
  ASSERT_TRUE(Panes[1].Exists);
  ASSERT_NE(MemTermText(22, 46, 80).find("File size:"), std::string::npos);
  Mark({1});

  CopyMarkedUnits();

  EXPECT_EQ(Panes[1].FileName, Dos("N1.ZKM"));
  EXPECT_FALSE(Panes[1].Exists);
  EXPECT_EQ(MemTermText(22, 46, 80), std::string(35, ' ')) << "no figure of NONAME.ZKM stays";
  EXPECT_EQ(MemTermText(23, 46, 80), std::string(35, ' '));

  SwitchPanes();
  for (std::uint16_t pos = 1; pos <= Panes[1].UnitCount; ++pos) EntryAt(1, pos)->Marked = true;
  DeleteMarkedUnits();
  ASSERT_EQ(Panes[1].UnitCount, 0);
  SaveCommand();
  EXPECT_FALSE(std::filesystem::exists(Path("N1.ZKM")));
  EXPECT_EQ(ReadBytes(Path("NONAME.ZKM")), noname);
}

TEST_F(CopyDeleteTest, CopyNeverNamesPaneAfterOtherFile) {
  // A.ZKM holds A and B and is open on the left. Copying A into the empty
  // right pane would name it A.ZKM too, and saving it would replace the
  // left pane's file with A alone: the pane keeps its name instead.
  WriteLib("A.ZKM", {TestUnit("A"), TestUnit("B")});
  const Bytes before = ReadBytes(Path("A.ZKM"));
  SetArgs({"a.zkm"});
  StartUp();
  Mark({1});

  CopyMarkedUnits();

  EXPECT_EQ(Panes[1].UnitCount, 1);
  EXPECT_EQ(Panes[1].FileName, Dos("NONAME.ZKM"));
  SwitchPanes();
  SaveCommand();
  EXPECT_EQ(ReadBytes(Path("A.ZKM")), before);
}

// The name of another file is taken only when no file of that name exists:
// a save would replace it by the units copied into the pane.
TEST_F(CopyDeleteTest, CopyNeverNamesPaneAfterExistingFile) {
  const Bytes mine = BuildLibrary({TestUnit("OLD", 7).WithCode(700).WithData(70)});
  struct Case {
    const char* What;
    std::string UnitName;
    std::string Existing;  // host name of the file that is there
  };
  const std::vector<Case> cases = {
      {"same spelling", "MYUNIT", "MYUNIT.ZKM"},
      {"other case", "MYUNIT", "myunit.zkm"},
      {"name cut to 8", "LONGUNITNAME", "LONGUNIT.ZKM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteLib("ZELKOR.ZKB", {TestUnit(c.UnitName)});
    ASSERT_TRUE(WriteBytes(Path(c.Existing), mine));
    StartUp();
    Mark({1});
    CopyMarkedUnits();
    EXPECT_EQ(Panes[1].UnitCount, 1);
    EXPECT_EQ(Panes[1].FileName, Dos("NONAME.ZKM"));
    EXPECT_EQ(Panes[1].FileVar.Name, Panes[1].FileName);
    EXPECT_EQ(ReadBytes(Path(c.Existing)), mine);
    std::filesystem::remove(Path(c.Existing));
    for (std::uint8_t i = 0; i < 2; ++i) {
      CurPane = i;
      ClearPane();
    }
    CurPane = 0;
  }
  // A check that cannot tell whether the file is there does not take it.
  WriteLib("ZELKOR.ZKB", {TestUnit("MYUNIT")});
  StartUp();
  Mark({1});
  for (std::size_t n = 1; n <= 8; ++n) OsFailNth(OsOp::Opendir, n, EACCES);
  CopyMarkedUnits();
  OsClearFaults();
  EXPECT_EQ(Panes[1].FileName, Dos("NONAME.ZKM"));
  EXPECT_EQ(Panes[1].UnitCount, 1);
}

// A pane holds at most 65535 units: a copy stops there with a message of
// its own, the units that did not fit stay marked, and a full pane takes
// nothing.
TEST_F(CopyDeleteTest, ACopyStopsAtTheLimitOf65535Units) {
  WriteLib("ZELKOR.ZKB",
           {TestUnit("A", 1).WithCode(100).WithData(10), TestUnit("B", 2).WithCode(200).WithData(20)});
  WriteLib("BIG.ZKB", Many(65534));
  SetArgs({"ZELKOR.ZKB", "BIG.ZKB"});
  StartUp();
  ASSERT_EQ(Panes[1].UnitCount, 65534);
  Mark({1, 2});
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round == 1 ? "one unit fits" : "the pane is full");
    const std::size_t readsBefore = g_atRead.size();
    const HeapAccount before = HeapGetAccount();
    PushKeys({KeyEsc});
    CopyMarkedUnits();
    ASSERT_EQ(g_atRead.size() - readsBefore, 1u) << "one error box";
    EXPECT_TRUE(g_atRead.back().Contains("Too many units."));
    EXPECT_TRUE(g_atRead.back().Contains("File: " + Dos("BIG.ZKB")));
    EXPECT_EQ(Panes[1].UnitCount, 65535);
    EXPECT_EQ(UnitNameAt(Panes[1].LastUnit, 0), "A");
    EXPECT_EQ(ListMarks(0), (std::vector<bool>{false, true}));
    if (round == 2) {
      EXPECT_EQ(HeapGetAccount().LiveBlocks, before.LiveBlocks) << "nothing was added";
    }
  }
  EXPECT_EQ(StoreStatus, 0);
  ExpectConsistent(1);
}

TEST_F(CopyDeleteTest, NoMemoryKeepsEarlierCopies) {
  // Each copy takes two heap blocks: the image (its record and its five
  // blocks) and the list entry. A failure at either, in the first copy or
  // the second, must leave the copies made before it and nothing of the
  // one that failed.
  const std::vector<UnitDesc> src = {TestUnit("A", 1).WithCode(100).WithData(10),
                                     TestUnit("B", 2).WithCode(200).WithData(20),
                                     TestUnit("C", 3).WithCode(300).WithData(30)};
  WriteLib("ZELKOR.ZKB", src);
  const std::size_t oneCopy = BlockSize(sizeof(UnitImage)) + BlockSize(sizeof(UnitEntry)) +
                              BlockSize(MinSymbolsSize(src[0])) + BlockSize(100) + BlockSize(8) +
                              BlockSize(10) + BlockSize(3);
  for (std::size_t failAt = 1; failAt <= 4; ++failAt) {
    SCOPED_TRACE("request " + std::to_string(failAt) + " fails");
    StartUp();
    Mark({1, 2, 3});
    const std::size_t bellsBefore = MemTermBellCount();
    const std::size_t readsBefore = g_atRead.size();
    const HeapAccount before = HeapGetAccount();
    const bool firstFails = failAt <= 2;
    PushKeys({KeyEsc});  // dismisses the error box
    HeapFailNth(failAt);
    CopyMarkedUnits();
    const HeapAccount after = HeapGetAccount();

    EXPECT_EQ(StoreStatus, 0);
    EXPECT_EQ(MemTermBellCount() - bellsBefore, 1u) << "reported once";
    ASSERT_EQ(g_atRead.size() - readsBefore, 1u);
    const Screen& box = g_atRead.back();
    EXPECT_TRUE(box.Contains("Not enough memory."));
    EXPECT_TRUE(box.Contains("File: " + Dos(firstFails ? "NONAME.ZKM" : "A.ZKM")));
    if (firstFails) {
      EXPECT_EQ(Panes[1].UnitCount, 0);
      EXPECT_FALSE(Panes[1].Modified);
      EXPECT_EQ(Panes[1].FileName, Dos("NONAME.ZKM"));
      EXPECT_EQ(ListMarks(0), (std::vector<bool>{true, true, true}));
      EXPECT_EQ(after.LiveBlocks, before.LiveBlocks);
      EXPECT_EQ(after.LiveBytes, before.LiveBytes);
    } else {
      EXPECT_EQ(ListNames(1), (std::vector<std::string>{"A"}));
      EXPECT_TRUE(Panes[1].Modified);
      EXPECT_EQ(ListMarks(0), (std::vector<bool>{false, true, true}));
      EXPECT_EQ(after.LiveBlocks, before.LiveBlocks + 2);
      EXPECT_EQ(after.LiveBytes, before.LiveBytes + oneCopy);
    }
    EXPECT_EQ(after.SizeMismatches, before.SizeMismatches);
    ExpectConsistent(1);
    EXPECT_EQ(CurWin, &Panes[0].Win);
    HeapClearFaults();
    for (std::uint8_t i = 0; i < 2; ++i) {
      CurPane = i;
      ClearPane();
    }
    CurPane = 0;
  }
}

TEST_F(CopyDeleteTest, InsAndDelWithoutMarksChangeNothing) {
  WriteLib("ZELKOR.ZKB", Numbered(3));
  WriteLib("OTHER.ZKB", Numbered(2, "V"));
  SetArgs({"ZELKOR.ZKB", "OTHER.ZKB"});
  StartUp();
  const Screen before = Now();
  CopyMarkedUnits();
  DeleteMarkedUnits();
  EXPECT_EQ(Now().Cells, before.Cells);
  EXPECT_EQ(Panes[0].UnitCount, 3);
  EXPECT_EQ(Panes[1].UnitCount, 2);
  EXPECT_FALSE(Panes[0].Modified);
  EXPECT_FALSE(Panes[1].Modified);
}

// ---- deleting ----

struct DeleteCase {
  const char* What;
  std::vector<std::string> Units;
  std::vector<int> Marked;
  std::vector<std::string> Left;
};

TEST_F(CopyDeleteTest, DeletingKeepsListWithBarOnFirst) {
  const std::vector<DeleteCase> cases = {
      {"first", {"A", "B", "C", "D"}, {1}, {"B", "C", "D"}},
      {"last", {"A", "B", "C", "D"}, {4}, {"A", "B", "C"}},
      {"two in the middle", {"A", "B", "C", "D"}, {2, 3}, {"A", "D"}},
      {"first and last", {"A", "B", "C", "D"}, {1, 4}, {"B", "C"}},
      {"all", {"A", "B", "C", "D"}, {1, 2, 3, 4}, {}},
      {"the only one", {"A"}, {1}, {}},
      // Names stored in lower case never match an upper-cased lookup; the
      // deletion still takes exactly the marked units out of the chain.
      {"names in lower case", {"lowa", "B", "lowc", "D"}, {1, 3}, {"B", "D"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<UnitDesc> descs;
    for (const auto& n : c.Units) descs.push_back(TestUnit(n));
    WriteLib("ZELKOR.ZKB", descs);
    StartUp();
    CursorEnd();
    for (int pos : c.Marked) EntryAt(0, static_cast<std::uint16_t>(pos))->Marked = true;
    const HeapAccount before = HeapGetAccount();

    DeleteMarkedUnits();

    EXPECT_EQ(ListNames(0), c.Left);
    ExpectConsistent(0);
    EXPECT_TRUE(Panes[0].Modified);
    EXPECT_EQ(Panes[0].CurLine, 1);
    EXPECT_EQ(Panes[0].TopLine, 1);
    const HeapAccount after = HeapGetAccount();
    // The units were read in one run, which goes back to the heap (its
    // record, bytes and slots) with the last of them.
    EXPECT_EQ(before.LiveBlocks - after.LiveBlocks, c.Left.empty() ? 3u : 0u) << "every block released";
    EXPECT_EQ(after.SizeMismatches, before.SizeMismatches);
    // The list on the screen follows.
    for (std::size_t i = 0; i < 4; ++i) {
      const int row = static_cast<int>(7 + i);
      const std::string shown = MemTermText(row, 3, 10);
      if (i < c.Left.size()) {
        EXPECT_EQ(shown, PadSpaces(c.Left[i], 8)) << "row " << row;
      } else {
        EXPECT_EQ(shown, std::string(8, ' ')) << "row " << row;
      }
    }
    if (!c.Left.empty()) {
      EXPECT_EQ(MemTermAttr(2, 7), Colours[UnitBar]);
    }
    EXPECT_EQ(Panes[1].UnitCount, 0) << "the other pane is not touched";
    // What is left can still be saved and read back.
    SavePane();
    EXPECT_EQ(std::filesystem::exists(Path("ZELKOR.ZKB")), !c.Left.empty());
    ClearPane();
  }
}

TEST_F(CopyDeleteTest, SavingEmptiedPaneRemovesFile) {
  WriteLib("ZELKOR.ZKB", Numbered(2));
  StartUp();
  ASSERT_NE(MemTermText(22, 6, 40).find("File size:"), std::string::npos);
  ASSERT_NE(MemTermText(23, 6, 40).find("Drive C:"), std::string::npos);
  Mark({1, 2});
  DeleteMarkedUnits();
  EXPECT_TRUE(std::filesystem::exists(Path("ZELKOR.ZKB"))) << "deleting writes nothing";
  SaveCommand();
  EXPECT_FALSE(std::filesystem::exists(Path("ZELKOR.ZKB")));
  EXPECT_FALSE(Panes[0].Modified);
  EXPECT_FALSE(Panes[0].Exists);
  EXPECT_EQ(MemTermText(22, 6, 40), std::string(35, ' '));
  EXPECT_EQ(MemTermText(23, 6, 40), std::string(35, ' '));
}

}  // namespace
