/*
 * Turns integers into decimal text padded on the left; wherever padding applies, PadLeft builds
 * the field and makes the 255-character cut.
 */
#include "common/numbers.h"

#include "common/strings.h"

namespace {

// Padded on the left up to width, then cut as every string is.
std::string PadLeft(std::string s, std::size_t width, char fill) {
  // The test keeps the unsigned subtraction from wrapping when s is already wider than the field.
  if (s.size() < width) s.insert(0, width - s.size(), fill);
  return Cut255(std::move(s));
}

}  // namespace

std::string NumStr(std::uint16_t v, std::int16_t width) {
  std::string s = std::to_string(v);
  if (width >= 0) return PadLeft(std::move(s), static_cast<std::size_t>(width), ' ');
  // Widened to int before negating, so -32768 gives 32768.
  return PadLeft(std::move(s), static_cast<std::size_t>(-static_cast<int>(width)), '0');
}

std::string LongStr(std::int32_t v, std::int16_t width) {
  std::string s = std::to_string(v);
  if (width <= 0) return s;
  return PadLeft(std::move(s), static_cast<std::size_t>(width), ' ');
}

std::uint16_t MaxWord(std::uint16_t a, std::uint16_t b) { return a > b ? a : b; }
std::uint16_t MinWord(std::uint16_t a, std::uint16_t b) { return a < b ? a : b; }
