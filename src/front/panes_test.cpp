#include "front/panes.h"

#include <gtest/gtest.h>

#include <set>

#include "front/copydelete.h"
#include "front/interactive.h"
#include "front/interactive_testing.h"
#include "front/loading.h"

namespace {

using namespace iatest;

// ---- the list line ----

// The sizes of the unit shown; its symbols block is 200 bytes.
struct LineCase {
  const char* What;
  std::string Name;
  std::vector<std::string> Uses;
  std::uint16_t Code, Data, Extra;
  bool Marked;
  std::string Expected;
};

TEST(UnitListLine, LaysOutMarkNameSizesAndUses) {
  // Mark, name (8), code (6), data = extra + data block (6), symbols (6), a
  // space, then the second used unit (9), or 5 of its characters and "..."
  // when a third follows.
  // clang-format off
  const std::vector<LineCase> cases = {
      {"no uses", "ALPHA", {}, 100, 20, 4, false,
       std::string(" ") + "ALPHA   " + "   100" + "    24" + "   200" + " " + "         "},
      {"one use shows nothing", "ALPHA", {"SYSTEM"}, 1, 2, 3, false,
       std::string(" ") + "ALPHA   " + "     1" + "     5" + "   200" + " " + "         "},
      {"exactly two uses", "BETA", {"SYSTEM", "GRAPHICS"}, 65535, 0, 0, false,
       std::string(" ") + "BETA    " + " 65535" + "     0" + "   200" + " " + "GRAPHICS "},
      {"second use cut to fit", "BETA", {"SYSTEM", "VERYLONGNAME1"}, 7, 7, 0, false,
       std::string(" ") + "BETA    " + "     7" + "     7" + "   200" + " " + "VERYLONGN"},
      {"three uses", "GAMMA", {"SYSTEM", "GRAPHICS", "DOS"}, 10, 10, 10, false,
       std::string(" ") + "GAMMA   " + "    10" + "    20" + "   200" + " " + "GRAPH... "},
      {"three short uses", "GAMMA", {"A", "B", "C"}, 10, 10, 10, false,
       std::string(" ") + "GAMMA   " + "    10" + "    20" + "   200" + " " + "B...     "},
      {"marked, long name cut to 8", "LONGUNITNAME", {}, 1, 1, 0, true,
       std::string("\x10") + "LONGUNIT" + "     1" + "     1" + "   200" + " " + "         "},
      {"data size is a 16-bit sum", "WRAP", {}, 0, 65000, 1000, false,
       std::string(" ") + "WRAP    " + "     0" + "   464" + "   200" + " " + "         "},
  };
  // clang-format on
  for (const auto& c : cases) {
    const UnitDesc desc = TestUnit(c.Name).WithUses(c.Uses).WithCode(c.Code).WithData(c.Data);
    Bytes image = BuildUnit(desc.WithExtra(c.Extra).WithSymbols(200));
    UnitImage u;
    u.Symbols = image.data();
    UnitEntry e{&u, c.Marked, false, nullptr, nullptr};
    std::string line = UnitListLine(&e);
    EXPECT_EQ(line.size(), 37u) << c.What;
    EXPECT_EQ(line, c.Expected) << c.What;
  }
}

// ---- the cursor, scrolling and marks on the screen ----

class PanesTest : public InteractiveTest {
 protected:
  // The unit name shown on screen row y of the left pane.
  static std::string NameOnRow(int y) { return MemTermText(y, 3, 10); }
  // Column 1 is the frame and column 2 the mark, the first cell of a list line, so the attribute
  // there tells whether the bar is on the row.
  static bool BarOnRow(int y) { return MemTermAttr(2, y) == Colours[UnitBar]; }
};

// Rows 7 to 19 hold the 13 list lines: the window starts on row 4 and the list on its interior row
// 3. With 14 units just one move in each direction has to scroll.
TEST_F(PanesTest, DownAtBottomScrollsByOne) {
  WriteLib("ZELKOR.ZKB", Numbered(14));
  StartUp();
  for (int i = 0; i < 12; ++i) CursorDown();
  EXPECT_EQ(Panes[0].CurLine, 13);
  EXPECT_EQ(Panes[0].TopLine, 1);
  EXPECT_EQ(NameOnRow(19), "U13     ");
  EXPECT_TRUE(BarOnRow(19));
  EXPECT_FALSE(BarOnRow(18));

  CursorDown();
  EXPECT_EQ(Panes[0].CurLine, 14);
  EXPECT_EQ(Panes[0].TopLine, 2);
  EXPECT_EQ(NameOnRow(7), "U02     ");
  EXPECT_EQ(NameOnRow(19), "U14     ");
  EXPECT_TRUE(BarOnRow(19));
  EXPECT_FALSE(BarOnRow(18));

  CursorDown();  // already on the last unit
  EXPECT_EQ(Panes[0].CurLine, 14);
  EXPECT_EQ(Panes[0].TopLine, 2);

  // From 14 back to 2, which is now the top line, so the view stays put until the next Up.
  for (int i = 0; i < 12; ++i) CursorUp();
  EXPECT_EQ(Panes[0].CurLine, 2);
  EXPECT_EQ(Panes[0].TopLine, 2);
  EXPECT_TRUE(BarOnRow(7));

  CursorUp();
  EXPECT_EQ(Panes[0].CurLine, 1);
  EXPECT_EQ(Panes[0].TopLine, 1);
  EXPECT_EQ(NameOnRow(7), "U01     ");
  EXPECT_EQ(NameOnRow(19), "U13     ");
  EXPECT_TRUE(BarOnRow(7));
  EXPECT_FALSE(BarOnRow(8));

  CursorUp();  // already on the first unit
  EXPECT_EQ(Panes[0].CurLine, 1);
}

TEST_F(PanesTest, EndAndHomeJump) {
  WriteLib("ZELKOR.ZKB", Numbered(30));
  StartUp();
  // 30 - 12 puts unit 18 on row 7 and the last one on row 19.
  CursorEnd();
  EXPECT_EQ(Panes[0].CurLine, 30);
  EXPECT_EQ(Panes[0].TopLine, 18);
  for (int y = 7; y <= 19; ++y) {
    char want[32];
    std::snprintf(want, sizeof want, "U%02d     ", y - 7 + 18);
    EXPECT_EQ(NameOnRow(y), want) << "row " << y;
    EXPECT_EQ(BarOnRow(y), y == 19) << "row " << y;
  }
  CursorHome();
  EXPECT_EQ(Panes[0].CurLine, 1);
  EXPECT_EQ(Panes[0].TopLine, 1);
  for (int y = 7; y <= 19; ++y) {
    char want[32];
    std::snprintf(want, sizeof want, "U%02d     ", y - 6);
    EXPECT_EQ(NameOnRow(y), want) << "row " << y;
    EXPECT_EQ(BarOnRow(y), y == 7) << "row " << y;
  }
}

// The list's positions are 16 bits wide; no walk may wrap at the last one.
TEST_F(PanesTest, EveryMoveWorksInAPaneOf65535Units) {
  WriteLib("ZELKOR.ZKB", Many(65535));
  StartUp();
  ASSERT_EQ(Panes[0].UnitCount, 65535);
  // The top line is 65535 - 12 = 65523, and the redraw had to stop after position 65535 instead of
  // going round to 0.
  CursorEnd();
  EXPECT_EQ(Panes[0].CurLine, 65535);
  EXPECT_EQ(Panes[0].TopLine, 65523);
  EXPECT_EQ(NameOnRow(7), "N65523  ");
  EXPECT_EQ(NameOnRow(19), "N65535  ");
  EXPECT_TRUE(BarOnRow(19));
  CursorDown();  // at the last unit: nothing
  EXPECT_EQ(Panes[0].CurLine, 65535);
  for (int i = 0; i < 13; ++i) CursorUp();
  EXPECT_EQ(Panes[0].CurLine, 65522);
  EXPECT_EQ(Panes[0].TopLine, 65522);
  for (int i = 0; i < 13; ++i) CursorDown();  // the last Down scrolls onto the last unit
  EXPECT_EQ(Panes[0].CurLine, 65535);
  EXPECT_EQ(Panes[0].TopLine, 65523);
  EXPECT_EQ(NameOnRow(19), "N65535  ");
  EXPECT_TRUE(BarOnRow(19));
  ToggleMark();
  EXPECT_EQ(MemTermChar(2, 19), '\x10');
  CursorHome();
  EXPECT_EQ(NameOnRow(7), "N00001  ");
  ExpectConsistent(0);
}

TEST_F(PanesTest, EndOnAShortListStaysOnTheFirstPage) {
  WriteLib("ZELKOR.ZKB", Numbered(5));
  StartUp();
  CursorEnd();
  EXPECT_EQ(Panes[0].CurLine, 5);
  EXPECT_EQ(Panes[0].TopLine, 1);
  EXPECT_EQ(NameOnRow(7), "U01     ");
  EXPECT_TRUE(BarOnRow(11));
  EXPECT_EQ(MemTermText(12, 2, 38), std::string(37, ' '));
}

TEST_F(PanesTest, AMarkStaysWhenTheBarMovesOnOrOff) {
  WriteLib("ZELKOR.ZKB", Numbered(3));
  StartUp();
  ToggleMark();
  EXPECT_TRUE(EntryAt(0, 1)->Marked);
  EXPECT_EQ(MemTermChar(2, 7), '\x10');
  EXPECT_TRUE(BarOnRow(7));
  EXPECT_EQ(Panes[0].CurLine, 1) << "marking does not move the cursor";

  // The move draws both lines afresh from their entries, so the mark has to come from the entry
  // and not from what the screen showed.
  CursorDown();
  EXPECT_EQ(MemTermChar(2, 7), '\x10');
  EXPECT_FALSE(BarOnRow(7));
  EXPECT_EQ(MemTermChar(2, 8), ' ');
  EXPECT_TRUE(BarOnRow(8));

  CursorUp();
  EXPECT_EQ(MemTermChar(2, 7), '\x10');
  EXPECT_TRUE(BarOnRow(7));
  ToggleMark();
  EXPECT_FALSE(EntryAt(0, 1)->Marked);
  EXPECT_EQ(MemTermChar(2, 7), ' ');
  EXPECT_EQ(ListMarks(0), (std::vector<bool>{false, false, false}));
}

// An empty pane still has CurLine and TopLine at 1. Up, Down and the mark return before drawing,
// while Home and End repaint the pane and must give the same cells.
TEST_F(PanesTest, EmptyPaneShowsHeaderOnlyAndIgnoresMarkAndMoves) {
  WriteLib("ZELKOR.ZKB", Numbered(2));
  StartUp();
  SwitchPanes();  // the right pane: NONAME.ZKM, empty
  ASSERT_EQ(Panes[1].UnitCount, 0);
  // The right window starts at column 42, so its interior begins at 43 and the header text, one
  // column further in, at 44.
  EXPECT_EQ(MemTermText(5, 44, 74), "Unit      Code  Data  Syms Uses");
  EXPECT_EQ(MemTermText(6, 43, 79), std::string(37, '\xC4'));
  EXPECT_EQ(MemTermText(7, 43, 79), std::string(37, ' '));
  Screen before = Now();
  ToggleMark();
  CursorUp();
  CursorDown();
  CursorHome();
  CursorEnd();
  EXPECT_EQ(Now().Cells, before.Cells);
  EXPECT_EQ(Panes[1].CurLine, 1);
  EXPECT_EQ(Panes[1].TopLine, 1);
}

// The bar and the double-line frame belong to the current pane. Each pane keeps its own CurLine
// while the other is current, so the left bar comes back on unit 2, row 8.
TEST_F(PanesTest, SwitchingMovesTheBarAndSwapsTheFrames) {
  WriteLib("ZELKOR.ZKB", Numbered(3));
  WriteLib("OTHER.ZKB", Numbered(4, "V"));
  SetArgs({"ZELKOR.ZKB", "OTHER.ZKB"});
  StartUp();
  CursorDown();
  EXPECT_EQ(MemTermChar(1, 4), '\xC9');
  EXPECT_EQ(MemTermChar(42, 4), '\xDA');
  EXPECT_TRUE(BarOnRow(8));
  EXPECT_EQ(MemTermAttr(43, 7), Colours[UnitLine]);

  SwitchPanes();
  EXPECT_EQ(CurPane, 1);
  EXPECT_EQ(CurWin, &Panes[1].Win);
  EXPECT_EQ(MemTermChar(1, 4), '\xDA');
  EXPECT_EQ(MemTermChar(39, 20), '\xD9');
  EXPECT_EQ(MemTermChar(42, 4), '\xC9');
  EXPECT_EQ(MemTermChar(80, 20), '\xBC');
  EXPECT_FALSE(BarOnRow(8));
  EXPECT_EQ(MemTermAttr(43, 7), Colours[UnitBar]);
  EXPECT_EQ(MemTermText(7, 44, 51), "V01     ");

  SwitchPanes();
  EXPECT_EQ(CurPane, 0);
  EXPECT_EQ(CurWin, &Panes[0].Win);
  EXPECT_EQ(Panes[0].CurLine, 2);
  EXPECT_EQ(Panes[1].CurLine, 1);
  EXPECT_TRUE(BarOnRow(8));
  EXPECT_EQ(MemTermAttr(43, 7), Colours[UnitLine]);
  EXPECT_EQ(MemTermChar(1, 4), '\xC9');
  EXPECT_EQ(MemTermChar(42, 4), '\xDA');
}

// The attributes of the title cells on a pane's top frame row (the cells
// that are not frame lines).
std::set<std::uint8_t> TitleAttrs(int pane) {
  std::set<std::uint8_t> attrs;
  const int left = pane == 0 ? 1 : 42;
  for (int x = left + 1; x < left + 38; ++x) {
    const auto c = static_cast<std::uint8_t>(MemTermChar(x, 4));
    if (c != BoxChars[0][4] && c != BoxChars[1][4]) attrs.insert(MemTermAttr(x, 4));
  }
  return attrs;
}

// Where the terminal draws double lines as single ones, the current pane's
// title is in reverse video: before and after a switch, on an empty pane,
// after a load and after a copy into the other pane.
TEST_F(PanesTest, WithoutDoubleLinesTheCurrentPanesTitleIsReversed) {
  const struct {
    int Mode;
    std::uint8_t Reversed;  // the title attribute, reversed
  } modes[] = {{3, 0x07}, {7, 0x70}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.Mode);
    MemTermSetVideoMode(m.Mode);
    MemTermSetDoubleLines(false);
    DetectVideo();
    const std::set<std::uint8_t> plain = {Colours[PaneTitle]};
    const std::set<std::uint8_t> reversed = {m.Reversed};
    WriteLib("ZELKOR.ZKB", Numbered(3));
    SetArgs({"ZELKOR.ZKB"});
    StartUp();
    EXPECT_EQ(TitleAttrs(0), reversed);
    EXPECT_EQ(TitleAttrs(1), plain);
    SwitchPanes();  // to the empty right pane
    EXPECT_EQ(TitleAttrs(0), plain);
    EXPECT_EQ(TitleAttrs(1), reversed);
    SwitchPanes();
    EXPECT_EQ(TitleAttrs(0), reversed);
    ToggleMark();
    CopyMarkedUnits();  // names the right pane and draws its frame anew
    EXPECT_EQ(TitleAttrs(1), plain);
    EXPECT_EQ(TitleAttrs(0), reversed);
    SwitchPanes();
    WriteLib("OTHER.ZKB", Numbered(2, "V"));
    CurrentPane().FileName = "OTHER.ZKB";
    LoadPane(true);
    EXPECT_EQ(TitleAttrs(1), reversed);
    EXPECT_EQ(TitleAttrs(0), plain);
    for (std::uint8_t i = 0; i < 2; ++i) {
      CurPane = i;
      ClearPane();
    }
    CurPane = 0;
  }
  // With double lines the titles are as they always were.
  MemTermSetVideoMode(3);
  MemTermSetDoubleLines(true);
  DetectVideo();
  StartUp();
  EXPECT_EQ(TitleAttrs(0), std::set<std::uint8_t>{Colours[PaneTitle]});
  EXPECT_EQ(TitleAttrs(1), std::set<std::uint8_t>{Colours[PaneTitle]});
}

TEST_F(PanesTest, NothingIsDrawnOutsideInteractiveMode) {
  WriteLib("ZELKOR.ZKB", Numbered(3));
  StartUp();
  // With the panes wiped off, a cell drawn by the calls below would differ from the saved screen.
  ClearRect(1, 1, 80, 25, 0x07);
  Screen before = Now();
  Interactive = false;
  RedrawPane(0);
  DrawUnitLine(0, 1);
  DrawListHeader();
  EXPECT_EQ(Now().Cells, before.Cells);
}

// ---- pages and typing a name ----

struct Press {
  int Key;
  std::uint64_t PauseMs = 0;  // how long before it the user waited
};

// Runs the command loop over the presses, then Esc (the panes are unchanged,
// so it quits at once); what the screen showed after each press, as seen
// when the next key was read.
std::vector<Screen> AfterEach(const std::vector<Press>& presses) {
  // Indices into g_atRead, which gets a screen at each read of a key. The entry numbered by the
  // reads before a press shows the screen ahead of that press, so the count after it points to its
  // result. From an empty log, a key below 128 and then one of 128 or more, which takes two reads,
  // give 1 and 3.
  std::vector<std::size_t> at;
  std::size_t reads = g_atRead.size();
  for (const Press& p : presses) {
    MemTermPushPause(p.PauseMs);
    MemTermPushKey(static_cast<std::uint8_t>(p.Key));
    reads += p.Key >= 128 ? 2 : 1;
    at.push_back(reads);
  }
  // Esc also gives the last press a following read, without which it would have no screen.
  PushKeys({KeyEsc});
  CommandLoop();
  EXPECT_EQ(MemTermUnderruns(), 0u);
  std::vector<Screen> out;
  for (std::size_t i : at) out.push_back(g_atRead.at(i));
  return out;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The name under the bar in the left pane, and the name on its first line.
std::string BarName(const Screen& s) {
  // Looks at the left pane alone; an empty result means that no line there has the bar.
  for (int y = 7; y <= 19; ++y)
    if (s.Attr(2, y) == Colours[UnitBar]) return TrimRight(s.Text(y, 3, 10));
  return "";
}
std::string TopName(const Screen& s) { return TrimRight(s.Text(7, 3, 10)); }

// The same start is played twice: with 13 single moves called directly, then with the page key
// through the command loop. The two screens must agree in text and colours.
TEST_F(PanesTest, PageMovesBarAsThirteenMoves) {
  struct Case {
    const char* What;
    int Units;
    int Downs;  // the bar's start: this many Downs from the top
    bool PageDown;
  } cases[] = {
      {"down from the top", 40, 0, true},
      {"down within the first page", 40, 5, true},
      {"down to the last unit, stopping there", 40, 30, true},
      {"down on the last unit", 40, 39, true},
      {"down in a short list", 5, 1, true},
      {"up from the last unit", 40, 39, false},
      {"up within the page", 40, 20, false},
      {"up to the first unit, stopping there", 40, 8, false},
      {"up on the first unit", 40, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteLib("ZELKOR.ZKB", Numbered(c.Units));
    StartUp();
    for (int i = 0; i < c.Downs; ++i) CursorDown();
    // At an end of the list the surplus moves do nothing: 30 Downs put the bar on 31, and 13 more
    // stop at 40, just as the page key has to.
    for (int i = 0; i < 13; ++i) c.PageDown ? CursorDown() : CursorUp();
    const Screen want = Now();
    ClearPane();

    StartUp();
    for (int i = 0; i < c.Downs; ++i) CursorDown();
    const std::vector<Screen> got = AfterEach({{c.PageDown ? KeyPgDn : KeyPgUp}});
    EXPECT_EQ(BarName(got[0]), BarName(want));
    EXPECT_EQ(TopName(got[0]), TopName(want));
    // Up to the file-size line (free space moves on while other programs run).
    for (int y = 1; y <= 22; ++y) {
      EXPECT_EQ(got[0].Text(y), want.Text(y)) << "row " << y;
      for (int x = 1; x <= kScreenCols; ++x) EXPECT_EQ(got[0].Attr(x, y), want.Attr(x, y)) << x << "," << y;
    }
  }
}

TEST_F(PanesTest, CtrlCAndCtrlRArePageDownAndPageUp) {
  WriteLib("ZELKOR.ZKB", Numbered(40));
  StartUp();
  // Codes 3 and 18 are Ctrl-C and Ctrl-R. The bar goes from 1 to 14 and 27, with the top at 27 -
  // 12 = 15, then back to 14, which lies above that top and so becomes the new one.
  const std::vector<Screen> got = AfterEach({{3}, {3}, {18}});
  EXPECT_EQ(BarName(got[1]), "U27");
  EXPECT_EQ(TopName(got[1]), "U15");
  EXPECT_TRUE(got[1].Attr(2, 19) == Colours[UnitBar]);
  EXPECT_EQ(BarName(got[2]), "U14");
  EXPECT_EQ(TopName(got[2]), "U14");
  EXPECT_EQ(MemTermBellCount(), 0u);
}

TEST_F(PanesTest, TypedPrefixJumpsToNextUnit) {
  WriteLib("ZELKOR.ZKB", {TestUnit("ALPHA"), TestUnit("BETA"), TestUnit("bravo"), TestUnit("BZ"),
                          TestUnit("CHARLIE"), TestUnit("_UNDER"), TestUnit("9LIVES"), TestUnit("RHO")});
  StartUp();
  struct Step {
    const char* What;
    Press Key;
    const char* Bar;  // the unit under the bar then
  } steps[] = {
      {"a fresh letter looks from the unit after the bar", {'b'}, "BETA"},
      {"typed on at once, it extends the prefix from the bar", {'R'}, "bravo"},
      {"exactly a second later still extends it", {'a', 1000}, "bravo"},
      {"no unit begins with BRAX: the bar stays (a beep)", {'x'}, "bravo"},
      {"after a pause the letter starts anew", {'b', 1001}, "BZ"},
      {"and the search goes round to the top", {'b', 1500}, "BETA"},
      {"the underscore is part of names", {'_', 1500}, "_UNDER"},
      {"so are digits", {'9', 1500}, "9LIVES"},
      {"a letter no name begins with (a beep)", {'q', 1500}, "9LIVES"},
      {"the bar moves on", {KeyUp, 1500}, "_UNDER"},
      {"another key ended the prefix: R starts anew", {'r'}, "RHO"},
      {"and B after it at once makes RB, which no name has (a beep)", {'b'}, "RHO"},
  };
  std::vector<Press> presses;
  for (const Step& st : steps) presses.push_back(st.Key);
  const std::vector<Screen> got = AfterEach(presses);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(BarName(got[i]), steps[i].Bar) << steps[i].What;
  EXPECT_EQ(MemTermBellCount(), 3u);
}

// Pasted letters that match no unit each ring the bell and hold nothing
// up: the clock does not move on for them.
TEST_F(PanesTest, TypingThatMatchesNothingRingsWithoutPausing) {
  WriteLib("ZELKOR.ZKB", Numbered(3));
  StartUp();
  const std::vector<Screen> got = AfterEach(std::vector<Press>(50, Press{'q'}));
  EXPECT_EQ(BarName(got.back()), "U01");
  EXPECT_EQ(MemTermBellCount(), 50u);
  EXPECT_EQ(MemTermClockMs(), 0u);
}

// ---- marking with Space and '*' ----

// How many units of a pane are marked.
std::size_t MarkCount(std::uint8_t pane) {
  std::size_t n = 0;
  for (bool m : ListMarks(pane)) n += m ? 1 : 0;
  return n;
}

// The mark column of the left pane's list rows, '>' for a mark, '.' for none
// and ' ' for a row without a unit.
std::string MarkColumn(const Screen& s) {
  std::string out;
  for (int y = 7; y <= 19; ++y) {
    const bool unit = s.Char(3, y) != ' ';
    out += s.Char(2, y) == '\x10' ? '>' : unit ? '.' : ' ';
  }
  return out;
}

TEST_F(PanesTest, SpaceAndStarDoNothingOnAnEmptyPane) {
  SetArgs({"EMPTY.ZKB"});
  StartUp();
  const Screen before = Now();
  const std::vector<Screen> got = AfterEach({{' '}, {'*'}, {' '}});
  for (int y = 1; y <= 22; ++y) EXPECT_EQ(got.back().Text(y), before.Text(y)) << "row " << y;
  for (int x = 1; x <= 39; ++x) EXPECT_EQ(got.back().Attr(x, 7), before.Attr(x, 7)) << x;
  EXPECT_EQ(Panes[0].UnitCount, 0);
  EXPECT_FALSE(Panes[0].Modified);
  EXPECT_EQ(MemTermBellCount(), 0u);
}

TEST_F(PanesTest, SpaceAndStarOnAOneUnitPane) {
  WriteLib("ZELKOR.ZKB", Numbered(1));
  StartUp();
  const std::vector<Screen> got = AfterEach({{' '}, {' '}, {'*'}, {'*'}});
  const char* want[] = {">", ".", ">", "."};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(MarkColumn(got[i]).substr(0, 2), std::string(want[i]) + " ") << "after press " << i + 1;
    EXPECT_EQ(BarName(got[i]), "U01") << "the bar stays on the only unit";
  }
  EXPECT_FALSE(Panes[0].Modified) << "marks change no file";
}

TEST_F(PanesTest, SpaceMarksAndMovesDownAndStarInvertsEveryMark) {
  WriteLib("ZELKOR.ZKB", Numbered(14));
  StartUp();
  std::vector<Press> presses(13, Press{' '});  // U01-U13 marked, the list scrolled by one
  presses.push_back({' '});                    // U14 marked, the bar stays on it
  presses.push_back({'+'});                    // U14 unmarked again
  presses.push_back({'*'});                    // every mark changes: only U14 marked
  const std::vector<Screen> got = AfterEach(presses);
  EXPECT_EQ(BarName(got[12]), "U14");
  EXPECT_EQ(TopName(got[12]), "U02");
  EXPECT_EQ(MarkColumn(got[12]), ">>>>>>>>>>>>.");
  EXPECT_EQ(BarName(got[13]), "U14");
  EXPECT_EQ(MarkColumn(got[13]), ">>>>>>>>>>>>>");
  EXPECT_EQ(MarkColumn(got[14]), ">>>>>>>>>>>>.");
  EXPECT_EQ(MarkColumn(got[15]), "............>");
  EXPECT_EQ(BarName(got[15]), "U14") << "the bar does not move";
  EXPECT_EQ(TopName(got[15]), "U02");
  EXPECT_EQ(got[15].Attr(2, 19), Colours[UnitBar]);
}

TEST_F(PanesTest, SpaceAndStarAtTheFullCountOfUnits) {
  WriteLib("ZELKOR.ZKB", Many(65535));
  StartUp();
  ASSERT_EQ(Panes[0].UnitCount, 65535);
  InvertMarks();
  EXPECT_EQ(MarkCount(0), 65535u) << "no mark: every unit marked";
  EXPECT_EQ(MarkColumn(Now()), ">>>>>>>>>>>>>");
  CursorEnd();
  MarkAndMoveDown();
  EXPECT_EQ(Panes[0].CurLine, 65535) << "the bar stays on the last unit";
  EXPECT_EQ(MarkColumn(Now()), ">>>>>>>>>>>>.");
  InvertMarks();
  EXPECT_EQ(MarkCount(0), 1u);
  EXPECT_TRUE(ListMarks(0).back());
  EXPECT_EQ(MarkColumn(Now()), "............>");
  EXPECT_EQ(BarName(Now()), "N65535");
  CursorHome();
  MarkAndMoveDown();
  EXPECT_EQ(BarName(Now()), "N00002");
  EXPECT_EQ(MarkColumn(Now()), ">............");
  EXPECT_EQ(MarkCount(0), 2u);
  ExpectConsistent(0);
}

TEST_F(PanesTest, PagesAndTypingWorkAtTheFullCountOfUnits) {
  std::vector<UnitDesc> descs;
  descs.reserve(65535);
  for (int i = 1; i <= 65535; ++i) {
    char name[16];
    // Five digits with leading zeros let each typed digit narrow the search, and make a name tell
    // its position.
    std::snprintf(name, sizeof name, "U%05d", i);
    UnitDesc d;
    d.Name = name;
    descs.push_back(d);
  }
  WriteLib("ZELKOR.ZKB", descs);
  StartUp();
  ASSERT_EQ(Panes[0].UnitCount, 65535);
  // clang-format off
  const std::vector<Screen> got =
      AfterEach({{KeyEnd}, {KeyPgDn}, {KeyPgUp}, {KeyPgDn}, {KeyPgDn}, {'u'}, {'0'}, {'0'}, {'0'}, {'0'},
                 {'2'}, {'U', 1500}, {'6'}, {'5'}, {'5'}, {'3'}, {'4'}});
  // clang-format on
  EXPECT_EQ(BarName(got[1]), "U65535");  // PgDn on the last unit
  EXPECT_EQ(TopName(got[1]), "U65523");
  // 65535 - 13 = 65522 lies one above the old top line, so the list scrolls by one.
  EXPECT_EQ(BarName(got[2]), "U65522");
  EXPECT_EQ(TopName(got[2]), "U65522");
  EXPECT_EQ(BarName(got[4]), "U65535");
  // From the last unit the search goes round to the first.
  EXPECT_EQ(BarName(got[5]), "U00001");
  // U00001 begins with each prefix from U to U0000, so the bar stays there until the 2 is typed.
  EXPECT_EQ(BarName(got[10]), "U00002");
  EXPECT_EQ(TopName(got[10]), "U00001");
  // The fresh U goes on to U00003; the digits then lead through U60000, U65000, U65500 and U65530
  // to U65534, each search starting at the bar. The last jump leaves the view, so the top becomes
  // 65534 - 12 = 65522.
  EXPECT_EQ(BarName(got[16]), "U65534");
  EXPECT_EQ(TopName(got[16]), "U65522");
  EXPECT_EQ(MemTermBellCount(), 0u);
}

}  // namespace
