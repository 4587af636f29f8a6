// The help text: lines separated by 13, 10; byte 2 toggles emphasis; a line
// holding only byte 16 ends page 1; byte 26 ends the text.
#pragma once

#include <string_view>

extern const std::string_view HelpPages;
