#include "front/panes.h"

#include "common/numbers.h"
#include "common/strings.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "store/pane.h"

namespace {

constexpr std::uint16_t kListLines = 13;
constexpr char kMarkChar = '\x10';
constexpr char kRuleChar = '\xC4';

// Interior row of list position pos in a pane.
std::uint16_t RowOf(const PaneRec& p, std::uint16_t pos) {
  return static_cast<std::uint16_t>(pos - p.TopLine + 3);
}

// Draws the line that lost the bar, then the one that got it.
void DrawMove(std::uint16_t from, std::uint16_t to) {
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
  text += NumStr(static_cast<std::uint16_t>(DataExtraSize(u) + DataBlockSize(u)), 6);
  text += NumStr(SymbolsSize(u), 6);
  text += ' ';
  text += UnitNameAt(u, 2);
  text = TruncStr(text, 37);
  if (!UnitNameAt(u, 3).empty()) text = TruncStr(text, 32) + "...";
  return (entry->Marked ? kMarkChar : ' ') + PadSpaces(text, 36);
}

void DrawListHeader() {
  if (!Interactive) return;
  ClearWin(Colours[PaneFrame]);
  WinPutStr("Unit      Code  Data  Syms Uses", 2, 1, Colours[PaneTitle]);
  WinPutStr(std::string(37, kRuleChar), 1, 2, Colours[PaneTitle]);
}

void DrawUnitLine(std::uint8_t pane, std::uint16_t pos) {
  const PaneRec& p = Panes[pane];
  if (!Interactive || p.UnitCount == 0) return;
  const UnitEntry* e = EntryAt(pane, pos);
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
  DrawFrame(pane == CurPane ? 1 : 0, Colours[PaneTitle], Colours[PaneFrame]);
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
  if (p.CurLine == p.TopLine + kListLines) {
    ++p.TopLine;
    RedrawPane(CurPane);
  } else {
    DrawMove(static_cast<std::uint16_t>(p.CurLine - 1), p.CurLine);
  }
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
    p.TopLine = p.UnitCount <= kListLines ? 1 : static_cast<std::uint16_t>(p.UnitCount - 12);
  }
  RedrawPane(CurPane);
}
