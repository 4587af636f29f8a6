// Numbers as text.
#pragma once

#include <cstdint>
#include <string>

// v in decimal. width >= 0: right-aligned in width characters, never cut;
// width < 0: zero-padded to |width| digits.
std::string NumStr(std::uint16_t v, std::int16_t width);
// v in decimal with '-' when negative, right-aligned in width, never cut.
std::string LongStr(std::int32_t v, std::int16_t width);
std::uint16_t MaxWord(std::uint16_t a, std::uint16_t b);
std::uint16_t MinWord(std::uint16_t a, std::uint16_t b);
