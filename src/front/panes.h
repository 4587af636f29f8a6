// The panes on the screen: list lines, redrawing, the bar and marks.
#pragma once

#include <cstdint>
#include <string>

#include "store/units.h"

// The entry at 1-based list position pos of a pane (nullptr beyond the list).
UnitEntry* EntryAt(std::uint8_t pane, std::uint16_t pos);
// The 37-character list line of an entry, mark included.
std::string UnitListLine(const UnitEntry* entry);

void DrawListHeader();
void DrawUnitLine(std::uint8_t pane, std::uint16_t pos);
void RedrawPane(std::uint8_t pane);
void ToggleMark();
void CursorUp();
void CursorDown();
void CursorHome();
void CursorEnd();
