// The help window and the unit information window.
#pragma once

#include <cstddef>

void ShowHelp();
void ShowUnitInfo();
// Draws one page of the help text from byte position pos (0-based here) and
// leaves pos after the byte that ended the page.
void DrawHelpPage(std::size_t& pos);
