// Code page 437, the character set of the cell grid, and the glyphs the
// terminal shows for it.
//
// Every one of the 256 bytes has a glyph, control codes included (01h the
// smiling face ... 1Fh, 7Fh the house; 00h shows blank), so no byte of the
// grid ever reaches the terminal as a control character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// c upper-cased as names are: the letters a-z only, as on DOS.
inline char UpperAZ(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// s with UpperAZ applied to each character.
inline std::string UpperCopy(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = UpperAZ(c);
  return u;
}

// The Unicode glyph of byte b, for terminals with a UTF-8 locale.
char32_t Cp437ToUnicode(std::uint8_t b);

// The code page 437 byte of Unicode character c (0-255), or -1 when the code
// page has no such character. Bytes 80h-FFh are found from their glyphs and
// printable ASCII maps to itself; the control-code glyphs are not mapped back,
// so a typed smiling face never becomes a control key.
int UnicodeToCp437(char32_t c);

// The plain ASCII stand-in (20h-7Eh) of byte b, for terminals without UTF-8.
char Cp437ToAscii(std::uint8_t b);

// The line-drawing character of the terminal's alternate character set (the
// VT100 letter: 'l' top-left corner, 'q' horizontal line, 'x' vertical line,
// ...) that stands for byte b, or 0 when b is not a frame character. Double
// and mixed lines fall back to the single lines, the only ones VT100 has.
char Cp437LineDrawing(std::uint8_t b);

// Text of code page 437 bytes as UTF-8, for names written to standard output:
// printable ASCII stays, bytes 80h-FFh become their glyphs, and the control
// bytes (below 20h, 7Fh) stay as they are, for the writer to escape or
// replace; they are not turned into their pictures.
std::string Cp437TextToUtf8(std::string_view bytes);
