// The panes on the screen: list lines, redrawing, the bar and marks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/units.h"

// The entry at 1-based list position pos of a pane (nullptr beyond the list).
UnitEntry* EntryAt(std::uint8_t pane, std::uint16_t pos);
// The 37-character list line of an entry, mark included.
std::string UnitListLine(const UnitEntry* entry);

// The frame of the pane whose window is current: double lines for the
// current pane, single lines for the other.
void DrawPaneFrame(bool current);
void DrawListHeader();
void DrawUnitLine(std::uint8_t pane, std::uint16_t pos);
void RedrawPane(std::uint8_t pane);
void ToggleMark();
// Space: marks or unmarks the unit under the bar, then moves the bar down
// a line (on the last unit it stays), so that a run of units is marked by
// holding the key.
void MarkAndMoveDown();
// '*': every unit of the current pane changes its mark, so that a pane
// with no mark gets every unit marked.
void InvertMarks();
void CursorUp();
void CursorDown();
void CursorHome();
void CursorEnd();
// A page of 13 lines up or down: where 13 presses of Up or Down would take
// the bar, drawn at most as one repaint of the list.
void CursorPageUp();
void CursorPageDown();
// Moves the bar to the first unit from list position `from` on (wrapping
// round to the first) whose name begins with prefix, case ignored; false,
// with the bar left alone, when no unit's name does.
bool JumpToPrefix(std::string_view prefix, std::uint16_t from);
