/*
 * Shapes text by cutting, padding, centring or upper-casing copies of it, with kMaxLen bounding
 * each result.
 */
#include "common/strings.h"

#include <algorithm>

#include "platform/cp437.h"

namespace {

constexpr std::size_t kMaxLen = 255;

}  // namespace

std::string Cut255(std::string s) {
  if (s.size() > kMaxLen) s.resize(kMaxLen);
  return s;
}

std::string Spaces(std::uint16_t n) { return std::string(std::min<std::size_t>(n, kMaxLen), ' '); }

std::string PadStr(std::string_view s, char fill, std::uint16_t width) {
  std::size_t w = std::min<std::size_t>(width, kMaxLen);
  // Cutting to w first means r is never longer than w, so the fill count below cannot wrap.
  std::string r(s.substr(0, w));
  r.append(w - r.size(), fill);
  return r;
}

std::string PadSpaces(std::string_view s, std::uint16_t width) { return PadStr(s, ' ', width); }

std::string TruncStr(std::string_view s, std::uint16_t n) { return Cut255(std::string(s.substr(0, n))); }

std::string CentreStr(std::string_view s, std::uint16_t width) {
  // A text wider than the field is given back as it is: there is nothing to centre.
  if (s.size() >= width) return Cut255(std::string(s));
  // Halving rounds down, so an odd space goes to the right: AB in 5 gets 1 before and 2 after.
  std::size_t left = (width - s.size()) / 2;
  std::string r(left, ' ');
  r.append(s);
  r.append(width - r.size(), ' ');
  return Cut255(std::move(r));
}

std::string UpperStr(std::string_view s) {
  // Cut before mapping, so the loop handles at most 255 characters.
  std::string r(s.substr(0, kMaxLen));
  for (char& c : r) c = UpperAZ(c);
  return r;
}
