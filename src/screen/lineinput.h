// The one-line editor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// True on Enter; Esc returns false and leaves text unchanged.
bool InputLine(std::string& text, std::string_view prompt, std::uint16_t maxLen);
