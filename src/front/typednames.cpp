#include "front/typednames.h"

std::string TypedAsDos(std::string_view typed, std::string_view ext, TypedExt how) {
  std::string dos, refused;
  return DosFormOfTyped(typed, ext, how, dos, refused) ? dos : std::string(typed);
}

std::string NotADosNameText(std::string_view refused) {
  // Not "'" + ...: g++ 12 -O3 reports a false -Wrestrict for a one-letter literal in front.
  std::string text(1, '\'');
  text += refused;
  text += "' is not a DOS file name (up to 8 characters, a dot and 3)";
  return text;
}
