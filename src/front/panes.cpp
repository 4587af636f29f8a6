/*
 * Keeps the bar and the scroll position of each pane's unit list and draws the lists. The moves
 * change CurLine and TopLine of the current pane first, then either redraw the two lines the bar
 * left and reached or, when the list scrolled, repaint it through RedrawPane. Positions count from
 * 1. Single lines are written in the current window, so the pane's own window must be open,
 * whereas RedrawPane opens it and then returns to the former one. Outside interactive mode
 * positions and marks still change, but the list is not drawn.
 */
#include "front/panes.h"

#include "common/numbers.h"
#include "common/strings.h"
#include "platform/terminal.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "store/pane.h"

namespace {

constexpr std::uint16_t kListLines = 13;
constexpr char kMarkChar = '\x10';
constexpr char kRuleChar = '\xC4';

// Interior row of list position pos in a pane.
std::uint16_t RowOf(const PaneRec& p, std::uint16_t pos) {
  // The header takes rows 1 and 2, so the line at TopLine falls on row 3; with TopLine 18,
  // position 30 lands on row 15.
  return static_cast<std::uint16_t>(pos - p.TopLine + 3);
}

// Draws the line that lost the bar, then the one that got it.
void DrawMove(std::uint16_t from, std::uint16_t to) {
  // CurLine must already hold the new position, because DrawUnitLine picks the bar's colour from
  // it.
  DrawUnitLine(CurPane, from);
  DrawUnitLine(CurPane, to);
}

}  // namespace

UnitEntry* EntryAt(std::uint8_t pane, std::uint16_t pos) {
  if (pos == 0) return nullptr;
  UnitEntry* e = Panes[pane].FirstEntry;
  for (std::uint16_t i = 1; i < pos && e != nullptr; ++i) e = e->Next;
  return e;
}

std::string UnitListLine(const UnitEntry* entry) {
  const UnitImage* u = entry->Unit;
  std::string text = PadSpaces(UnitNameAt(u, 0), 8);
  text += NumStr(CodeSize(u), 6);
  // The sum is kept to 16 bits: 65000 and 1000 show as 464.
  text += NumStr(static_cast<std::uint16_t>(DataExtraSize(u) + DataBlockSize(u)), 6);
  text += NumStr(SymbolsSize(u), 6);
  text += ' ';
  text += UnitNameAt(u, 2);
  text = TruncStr(text, 37);
  // The name starts after 27 characters, so cutting at 32 leaves five of it: GRAPHICS becomes
  // "GRAPH...".
  if (!UnitNameAt(u, 3).empty()) text = TruncStr(text, 32) + "...";
  return (entry->Marked ? kMarkChar : ' ') + PadSpaces(text, 36);
}

void DrawPaneFrame(bool current) {
  std::uint8_t title = Colours[PaneTitle];
  // A terminal without double lines draws both frames alike, and an empty
  // pane has no bar: the current pane's title then stands in reverse video.
  if (current && !DisplayHasDoubleLines())
    title = static_cast<std::uint8_t>(((title & 0x07) << 4) | ((title >> 4) & 0x07));
  DrawFrame(current ? 1 : 0, title, Colours[PaneFrame]);
}

void DrawListHeader() {
  if (!Interactive) return;
  // This wipes the whole window, so the unit lines have to be drawn after the header.
  ClearWin(Colours[PaneFrame]);
  WinPutStr("Unit      Code  Data  Syms Uses", 2, 1, Colours[PaneTitle]);
  WinPutStr(std::string(37, kRuleChar), 1, 2, Colours[PaneTitle]);
}

void DrawUnitLine(std::uint8_t pane, std::uint16_t pos) {
  const PaneRec& p = Panes[pane];
  if (!Interactive || p.UnitCount == 0) return;
  const UnitEntry* e = EntryAt(pane, pos);
  // A position scrolled out of view is skipped, so callers need not check for it.
  if (e == nullptr || pos < p.TopLine || pos - p.TopLine >= kListLines) return;
  std::uint8_t attr = (pos == p.CurLine && pane == CurPane) ? Colours[UnitBar] : Colours[UnitLine];
  WinPutStr(UnitListLine(e), 1, RowOf(p, pos), attr);
}

void RedrawPane(std::uint8_t pane) {
  if (!Interactive) return;
  PaneRec& p = Panes[pane];
  WinRec* saved = CurWin;
  OpenWin(p.Win);
  ClearWin(Colours[PaneFrame]);
  DrawListHeader();
  DrawPaneFrame(pane == CurPane);
  // Wider than a position, so that the walk ends after the 65535th.
  for (std::uint32_t pos = p.TopLine; pos - p.TopLine < kListLines && pos <= p.UnitCount; ++pos)
    DrawUnitLine(pane, static_cast<std::uint16_t>(pos));
  if (saved != nullptr) OpenWin(*saved);
}

void ToggleMark() {
  PaneRec& p = CurrentPane();
  if (p.UnitCount == 0) return;
  UnitEntry* e = EntryAt(CurPane, p.CurLine);
  if (e == nullptr) return;
  e->Marked = !e->Marked;
  DrawUnitLine(CurPane, p.CurLine);
}

void MarkAndMoveDown() {
  if (CurrentPane().UnitCount == 0) return;
  // Marking comes before the move, or the mark would land on the next unit. On the last unit the
  // bar stays, so a second call takes the mark off again.
  ToggleMark();
  CursorDown();
}

void InvertMarks() {
  PaneRec& p = CurrentPane();
  if (p.UnitCount == 0) return;
  for (UnitEntry* e = p.FirstEntry; e != nullptr; e = e->Next) e->Marked = !e->Marked;
  RedrawPane(CurPane);
}

void CursorUp() {
  PaneRec& p = CurrentPane();
  if (p.CurLine <= 1) return;
  --p.CurLine;
  if (p.CurLine < p.TopLine) {
    --p.TopLine;
    RedrawPane(CurPane);
  } else {
    DrawMove(static_cast<std::uint16_t>(p.CurLine + 1), p.CurLine);
  }
}

void CursorDown() {
  PaneRec& p = CurrentPane();
  if (p.CurLine >= p.UnitCount) return;
  ++p.CurLine;
  // From TopLine 1, reaching position 14 scrolls the list to TopLine 2.
  if (p.CurLine == p.TopLine + kListLines) {
    ++p.TopLine;
    RedrawPane(CurPane);
  } else {
    DrawMove(static_cast<std::uint16_t>(p.CurLine - 1), p.CurLine);
  }
}

namespace {

// Puts the bar on list position pos, scrolling as little as keeps it in
// view, and draws what changed: the list when it scrolled, otherwise the
// two lines of the move.
void MoveBarTo(std::uint16_t pos) {
  // Callers pass a pos between 1 and UnitCount; it is not checked here.
  PaneRec& p = CurrentPane();
  const std::uint16_t from = p.CurLine;
  const std::uint16_t top = p.TopLine;
  p.CurLine = pos;
  if (pos < p.TopLine) p.TopLine = pos;
  // With TopLine 2, moving to 27 gives TopLine 15, which puts the bar on the last visible line.
  if (pos - p.TopLine >= kListLines) p.TopLine = static_cast<std::uint16_t>(pos - (kListLines - 1));
  if (p.TopLine != top) {
    RedrawPane(CurPane);
  } else if (pos != from) {
    DrawMove(from, pos);
  }
}

}  // namespace

void CursorPageUp() {
  PaneRec& p = CurrentPane();
  if (p.UnitCount == 0) return;
  MoveBarTo(p.CurLine > kListLines ? static_cast<std::uint16_t>(p.CurLine - kListLines) : 1);
}

void CursorPageDown() {
  PaneRec& p = CurrentPane();
  if (p.UnitCount == 0) return;
  // Added in 32 bits, since 65530 + 13 would wrap to 7 in 16 and send the bar to the top.
  const std::uint32_t to = std::uint32_t{p.CurLine} + kListLines;
  MoveBarTo(to > p.UnitCount ? p.UnitCount : static_cast<std::uint16_t>(to));
}

bool JumpToPrefix(std::string_view prefix, std::uint16_t from) {
  PaneRec& p = CurrentPane();
  if (p.UnitCount == 0 || prefix.empty()) return false;
  // A start just past the last unit thus begins again at the first.
  if (from < 1 || from > p.UnitCount) from = 1;
  const std::string want = UpperStr(prefix);
  auto matches = [&want](const UnitEntry* e) {
    return UpperStr(UnitNameAt(e->Unit, 0).substr(0, want.size())) == want;
  };
  // One walk of the list: from `from` to the end, then from the start.
  std::uint16_t pos = from;
  for (const UnitEntry* e = EntryAt(CurPane, from); e != nullptr; e = e->Next, ++pos) {
    if (matches(e)) {
      MoveBarTo(pos);
      return true;
    }
  }
  pos = 1;
  // Stops short of `from`, so no entry is tested twice.
  for (const UnitEntry* e = p.FirstEntry; e != nullptr && pos < from; e = e->Next, ++pos) {
    if (matches(e)) {
      MoveBarTo(pos);
      return true;
    }
  }
  return false;
}

void CursorHome() {
  PaneRec& p = CurrentPane();
  p.CurLine = 1;
  p.TopLine = 1;
  RedrawPane(CurPane);
}

void CursorEnd() {
  PaneRec& p = CurrentPane();
  if (p.UnitCount > 0) {
    p.CurLine = p.UnitCount;
    // The 12 is kListLines - 1 and must change with it; 30 units give TopLine 18, showing 18 to
    // 30.
    p.TopLine = p.UnitCount <= kListLines ? 1 : static_cast<std::uint16_t>(p.UnitCount - 12);
  }
  RedrawPane(CurPane);
}
