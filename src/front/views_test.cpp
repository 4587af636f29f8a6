/*
 * Checks the two pop-up views by what they leave on an in-memory screen. The keys are queued
 * before a view is called, since the view returns only after reading its closing key; g_atRead
 * then holds the screens seen at those reads, the first showing the view as it opened. Comparing
 * the screen before and after the call shows that the view cleaned up behind itself. One test
 * calls DrawHelpPage directly, to check text and colours row by row.
 */
#include "front/views.h"

#include <gtest/gtest.h>

#include "front/helptext.h"
#include "front/interactive.h"
#include "front/interactive_testing.h"
#include "front/panes.h"

namespace {

using namespace iatest;

class ViewsTest : public InteractiveTest {};

// Rows of the help window's interior are screen rows 5-22; text starts at
// screen column 3.
int HelpRow(int r) { return 4 + r; }

// Two texts far apart on the page identify it, so a page drawn only in part or shifted by a row
// does not pass.
bool ShowsPage1(const Screen& s) {
  return s.Text(HelpRow(2), 38, 45) == "Modshunt" && s.Text(HelpRow(7), 3, 19) == "Hot Key Reference";
}
bool ShowsPage2(const Screen& s) {
  return s.Text(HelpRow(2), 3, 21) == "Command Line Usage:" &&
         s.Text(HelpRow(16), 3, 33) == "   zkmshift zelkor.zkb /*plotz3";
}

// Opens a window of the same size as ShowHelp does, but without its key loop, so that pos can be
// checked after each page.
TEST_F(ViewsTest, HelpPagesAreDrawnRowByRowWithTheirEmphasis) {
  WinRec w;
  MakeWin(w, 1, 4, 80, 23, true, " Help ");
  OpenWin(w);
  ClearWin(Colours[HelpTitle]);
  std::size_t pos = 0;
  DrawHelpPage(pos);
  ASSERT_GT(pos, 0u);
  EXPECT_EQ(HelpPages[pos - 1], '\x10') << "page 1 ends after the byte 16";
  Screen s = Now();
  EXPECT_TRUE(ShowsPage1(s));
  // The 35 spaces before the emphasis are written with it.
  EXPECT_EQ(s.Text(HelpRow(2), 3, 37), std::string(35, ' '));
  EXPECT_EQ(s.Attr(3, HelpRow(2)), Colours[HelpBold]);
  EXPECT_EQ(s.Attr(45, HelpRow(2)), Colours[HelpBold]);
  EXPECT_EQ(s.Text(HelpRow(4), 3, 67), "The Modshunt is used for moving units created by a user's program");
  EXPECT_EQ(s.Attr(3, HelpRow(4)), Colours[HelpText]);
  EXPECT_EQ(s.Text(HelpRow(9), 3, 15), "  F1     Help");
  // Two blanks put the F of F1 in screen column 5; column 8 lies just behind the key name, where
  // the emphasis has ended again.
  EXPECT_EQ(s.Attr(5, HelpRow(9)), Colours[HelpBold]);
  EXPECT_EQ(s.Attr(8, HelpRow(9)), Colours[HelpText]);
  EXPECT_EQ(s.Text(HelpRow(14), 3, 68), "  +      Mark or unmark a unit (SPACE: and go down, *: invert all)");
  EXPECT_EQ(s.Text(HelpRow(17), 3, 39), "  ESC    Exit to the operating system");
  // Columns 2 to 79 are the whole interior, 78 wide. The text starts in column 3 and its 76
  // characters end in column 78, so one blank is left on either side.
  EXPECT_EQ(
      s.Text(HelpRow(18), 2, 79),
      "   A-Z    Jump by first letters; UP, DOWN, HOME, END, PGUP, PGDN move the bar" + std::string(1, ' '))
      << "the last row of the window";
  EXPECT_EQ(s.Attr(5, HelpRow(18)), Colours[HelpBold]);
  EXPECT_EQ(s.Attr(12, HelpRow(18)), Colours[HelpText]);
  EXPECT_EQ(s.Text(HelpRow(1), 2, 79), std::string(78, ' '));

  // Drawing a page writes only its own runs, so without this the longer first page would show
  // through below and beside the second. pos is kept as page 1 left it.
  ClearWin(Colours[HelpTitle]);
  DrawHelpPage(pos);
  EXPECT_EQ(HelpPages[pos - 1], '\x1A') << "page 2 ends at the byte 26";
  s = Now();
  EXPECT_TRUE(ShowsPage2(s));
  EXPECT_EQ(s.Attr(3, HelpRow(2)), Colours[HelpBold]);
  EXPECT_EQ(s.Text(HelpRow(6), 3, 30), "   [options]: +  Adds a unit");
  EXPECT_EQ(s.Attr(3, HelpRow(6)), Colours[HelpText]);
  EXPECT_EQ(s.Text(HelpRow(17), 2, 79), std::string(78, ' ')) << "page 2 has 16 rows";
  CloseWin();
}

struct HelpKeys {
  const char* What;
  std::vector<int> Keys;
  bool SawPage2;
};

TEST_F(ViewsTest, HelpGoesToPage2OnEnterAndClosesOnEscOnly) {
  WriteLib("ZELKOR.ZKB", Numbered(3));
  StartUp();
  const Screen before = Now();
  const std::vector<HelpKeys> cases = {
      {"Esc on page 1", {KeyEsc}, false},
      {"Enter, then Esc", {KeyEnter, KeyEsc}, true},
      {"other keys ignored on both pages",
       {'x', KeyF2, '+', KeyDown, KeyEnter, KeyEnter, 'y', KeyF1, KeyIns, KeyEsc},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // The screens gather across calls, so they are emptied for each case; otherwise front() would
    // still be the first screen of the case before.
    g_atRead.clear();
    for (int k : c.Keys) MemTermPushKey(static_cast<std::uint8_t>(k));
    ShowHelp();
    EXPECT_EQ(MemTermPendingBytes(), 0u) << "Esc is the last key read";
    ASSERT_FALSE(g_atRead.empty());
    EXPECT_TRUE(ShowsPage1(g_atRead.front()));
    // The status line text is passed with backslashes, which come out in turn as a dash and a
    // blank: "Enter\Next Page\Esc\Exit Help" reads "Enter-Next Page Esc-Exit Help".
    EXPECT_NE(g_atRead.front().Text(25).find("Enter-Next Page Esc-Exit Help"), std::string::npos);
    EXPECT_EQ(g_atRead.front().Char(1, 4), '\xC9');
    EXPECT_EQ(g_atRead.front().Text(4, 38, 43), " Help ");
    bool page2 = false;
    // All captured screens are searched, so that the Esc case also proves page 2 never came up in
    // between.
    for (const auto& s : g_atRead) page2 = page2 || ShowsPage2(s);
    EXPECT_EQ(page2, c.SawPage2);
    if (c.SawPage2) {
      const Screen& last = g_atRead.back();
      EXPECT_TRUE(ShowsPage2(last));
      EXPECT_FALSE(last.Contains("Hot Key Reference")) << "page 1 was cleared";
      EXPECT_NE(last.Text(25).find("Esc-Exit Help"), std::string::npos);
      EXPECT_EQ(last.Text(25).find("Enter"), std::string::npos);
    }
    // Closed again: the screen under it, the main status line, nothing else.
    EXPECT_EQ(Now().Cells, before.Cells);
    EXPECT_EQ(CurWin, &Panes[0].Win);
    EXPECT_EQ(ListMarks(0), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(Panes[0].CurLine, 1);
  }
}

struct InfoCase {
  UnitDesc Desc;
  int CloseKey;
  std::string Row1;
  std::string Uses;
};

// The names have exactly 8 characters only for n up to 9; a second digit would make them longer,
// and the view would cut them.
std::vector<std::string> Names8(int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back("NAME000" + std::to_string(i));
  return v;
}

TEST_F(ViewsTest, UnitInfoShowsSizesAndTheUsedUnits) {
  auto desc = [](std::string name, std::vector<std::string> uses) {
    UnitDesc s = TestUnit(std::move(name), 7).WithUses(std::move(uses)).WithCode(1234).WithData(600);
    s.SymbolsSize = 2000;
    // The view adds this to the 600 of WithData, which gives the 666 expected in the data row.
    s.DataExtraSize = 66;
    return s;
  };
  std::vector<std::string> fits = Names8(6);
  // Six names of 8 take 5 + 48 + 10 = 63 characters with "Uses " and five separators. The next
  // separator makes 65 and SIXSIX 71, which still fits; another separator and Z would make 74, so
  // ".." stands in for Z.
  fits.push_back("SIXSIX");  // ends exactly at the limit
  fits.push_back("Z");
  const std::vector<InfoCase> cases = {
      {desc("ALPHA", {}), KeyEsc, "Unit name               ALPHA", "Uses no other Units."},
      {desc("BETA", {"SYSTEM", "GRAPHICS"}), '+', "Unit name                BETA", "Uses SYSTEM, GRAPHICS."},
      {desc("LONGUNITNAME", {"VERYLONGNAME", "X"}), KeyF4, "Unit name            LONGUNIT",
       "Uses VERYLONG, X."},
      {desc("DELTA", Names8(9)), KeyF3, "Unit name               DELTA",
       "Uses NAME0001, NAME0002, NAME0003, NAME0004, NAME0005, NAME0006, ..."},
      {desc("EPSILON", fits), KeyDel, "Unit name             EPSILON",
       "Uses NAME0001, NAME0002, NAME0003, NAME0004, NAME0005, NAME0006, SIXSIX, ..."},
  };
  // The bar starts on this extra unit, so the first CursorDown of the loop lands on the first case
  // and each later one on the next. The library must therefore hold the cases in the order of the
  // list.
  std::vector<UnitDesc> descs = {TestUnit("FIRST")};
  for (const auto& c : cases) descs.push_back(c.Desc);
  WriteLib("ZELKOR.ZKB", descs);
  StartUp();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Desc.Name);
    CursorDown();  // the unit under the bar is the one shown
    // Taken after the bar has moved, as the closed view has to give back exactly this screen.
    const Screen before = Now();
    g_atRead.clear();
    MemTermPushKey(static_cast<std::uint8_t>(c.CloseKey));
    ShowUnitInfo();
    EXPECT_EQ(MemTermPendingBytes(), 0u);
    ASSERT_FALSE(g_atRead.empty());
    const Screen& s = g_atRead.front();
    EXPECT_EQ(s.Char(1, 5), '\xC9');
    EXPECT_EQ(s.Char(80, 12), '\xBC');
    EXPECT_NE(s.Text(5).find(" Get Unit Info "), std::string::npos);
    EXPECT_NE(s.Text(25).find("Any Key-Exit"), std::string::npos);
    EXPECT_EQ(s.Text(6, 3, 31), c.Row1);
    EXPECT_EQ(s.Text(7, 3, 31), "Code size                1234");
    EXPECT_EQ(s.Text(8, 3, 31), "Data size                 666");
    EXPECT_EQ(s.Text(9, 3, 31), "Symbols space            2000");
    // Row 10 is window row 5, left blank between the sizes and the list of used units.
    EXPECT_EQ(s.Text(10, 2, 79), std::string(78, ' '));
    EXPECT_EQ(s.Text(11, 3, static_cast<int>(2 + c.Uses.size())), c.Uses);
    // A blank right behind the period shows that nothing follows the expected text, which the
    // comparison above cannot tell.
    EXPECT_EQ(s.Char(static_cast<int>(3 + c.Uses.size()), 11), ' ');
    EXPECT_EQ(s.Attr(3, 11), Colours[InfoText]);
    // The key only closes the window.
    EXPECT_EQ(Now().Cells, before.Cells);
    EXPECT_EQ(CurWin, &Panes[0].Win);
    // Among the closing keys are '+' and Del, which mark and delete in the command loop; the
    // unchanged count and the missing mark show that they were used up by the view.
    EXPECT_EQ(Panes[0].UnitCount, descs.size());
    EXPECT_FALSE(EntryAt(0, Panes[0].CurLine)->Marked);
  }
}

TEST_F(ViewsTest, UnitInfoOnAnEmptyPaneOpensNothing) {
  WriteLib("ZELKOR.ZKB", Numbered(1));
  StartUp();
  SwitchPanes();  // the right pane is empty
  ASSERT_EQ(Panes[1].UnitCount, 0);
  const Screen before = Now();
  g_atRead.clear();
  ShowUnitInfo();
  // No screen was captured, so the view returned without waiting for a key; none was queued for
  // it.
  EXPECT_TRUE(g_atRead.empty());
  EXPECT_EQ(Now().Cells, before.Cells);
}

}  // namespace
