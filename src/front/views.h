// The help window and the unit information window.
#pragma once

#include <cstddef>
#include <string_view>

// The status line of the command loop, shown at start and again whenever a
// pop-up view closes.
constexpr std::string_view MainStatusList =
    "F1\\Help\\F2\\Save\\F3\\New\\F4\\Info\\F6\\Switch\\+\\Mark\\Ins\\Copy\\Del\\Delete\\Esc\\Quit";

void ShowHelp();
void ShowUnitInfo();
// Draws one page of the help text from byte position pos (0-based here) and
// leaves pos after the byte that ended the page.
void DrawHelpPage(std::size_t& pos);
