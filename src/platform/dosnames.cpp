#include "platform/dosnames.h"

#include <algorithm>
#include <string>

#include "platform/cp437.h"

namespace {

// One part (name or extension) of a pattern against the same part of a name,
// both laid out as the fixed-width fields of DOS: '*' turns the rest of the
// pattern's field into '?', the name's field is padded with blanks, and '?'
// matches any character, a blank included.
bool MatchPart(std::string_view pat, std::string_view name, std::size_t width) {
  std::string p(width, ' ');
  for (std::size_t i = 0, k = 0; i < pat.size() && k < width; ++i) {
    if (pat[i] == '*') {
      while (k < width) p[k++] = '?';
      break;
    }
    p[k++] = UpperAZ(pat[i]);
  }
  for (std::size_t k = 0; k < width; ++k) {
    char c = k < name.size() ? UpperAZ(name[k]) : ' ';
    if (p[k] != '?' && p[k] != c) return false;
  }
  return name.size() <= width;
}

void SplitNameExt(std::string_view s, std::string_view& base, std::string_view& ext) {
  std::size_t dot = s.find('.');
  if (dot == std::string_view::npos) {
    base = s;
    ext = {};
  } else {
    base = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

}  // namespace

bool IsDosNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // clang-format off
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '(': case ')':
    case '-': case '@': case '^': case '_': case '`': case '{': case '}': case '~':
      return true;
    default:
      return false;
  }
  // clang-format on
}

bool IsValidDosName(std::string_view name) {
  std::string_view base, ext;
  SplitNameExt(name, base, ext);
  bool hasDot = name.find('.') != std::string_view::npos;
  if (base.empty() || base.size() > 8) return false;
  if (hasDot && (ext.empty() || ext.size() > 3)) return false;
  return std::all_of(base.begin(), base.end(), IsDosNameChar) &&
         std::all_of(ext.begin(), ext.end(), IsDosNameChar);
}

bool WildMatch(std::string_view pattern, std::string_view name) {
  std::string_view pb, pe, nb, ne;
  SplitNameExt(pattern, pb, pe);
  if (name == "." || name == "..") {
    nb = name;
    ne = {};
  } else {
    SplitNameExt(name, nb, ne);
  }
  return MatchPart(pb, nb, 8) && MatchPart(pe, ne, 3);
}

bool EndsInDosFileName(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  std::size_t cut = name.find_last_of("\\/");
  std::string last(cut == std::string_view::npos ? name : name.substr(cut + 1));
  if (last.size() >= 2 && last.back() == '.' && last[last.size() - 2] != '.') last.pop_back();
  for (char& c : last) c = UpperAZ(c);
  return IsValidDosName(last);
}
