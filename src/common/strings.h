// String shaping. Every result is a new string cut at 255 characters;
// positions count from 1. Characters are single code page 437 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Cuts s to at most 255 characters (the longest length-prefixed string).
std::string Cut255(std::string s);

std::string Spaces(std::uint16_t n);  // n at most 80
std::string PadStr(std::string_view s, char fill, std::uint16_t width);
std::string PadSpaces(std::string_view s, std::uint16_t width);
std::string TruncStr(std::string_view s, std::uint16_t n);
std::string CentreStr(std::string_view s, std::uint16_t width);
std::string UpperStr(std::string_view s);
