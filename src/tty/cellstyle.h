// How a PC text attribute shows on a terminal: colours, bold, reverse video.
//
// The PC numbers its colours 0 black, 1 blue, 2 green, 3 cyan, 4 red,
// 5 magenta, 6 brown, 7 light grey, 8-15 their bright forms; terminals number
// them in the ANSI order (1 red, 4 blue, ...). Bit 7 (blink) is ignored.
#pragma once

#include <cstdint>

enum class ColourDepth {
  Mono,     // no colours: bright text bold, light background reverse video
  Eight,    // 8 colours: bright foregrounds as bold
  Sixteen,  // 16 or more: bright foregrounds as colours 8-15
};

struct CellStyle {
  int fg = -1;  // terminal colour number, -1 in monochrome
  int bg = -1;
  bool bold = false;
  bool reverse = false;
};

// The terminal colour number (ANSI order) of PC colour 0-15.
int AnsiColour(int pcColour);

CellStyle StyleForAttr(std::uint8_t attr, ColourDepth depth);

// Colour pairs: every foreground/background combination the styles use has
// its own pair, 0 up to PairCount(depth) - 1. Pair 0 is light grey on black,
// the terminal's idea of normal text.
int PairCount(ColourDepth depth);
int PairFor(int fg, int bg, ColourDepth depth);
