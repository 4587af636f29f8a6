#include "tty/cellstyle.h"

namespace {

constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int Foregrounds(ColourDepth depth) { return depth == ColourDepth::Sixteen ? 16 : 8; }

}  // namespace

int AnsiColour(int pcColour) {
  const int base = kAnsi[pcColour & 7];
  return (pcColour & 8) != 0 ? base + 8 : base;
}

CellStyle StyleForAttr(std::uint8_t attr, ColourDepth depth) {
  CellStyle s;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  if (depth == ColourDepth::Mono) {
    // A monochrome screen has normal, bright and inverse text: 07h plain,
    // 0Fh bold, 70h reverse.
    s.bold = (fg & 8) != 0;
    s.reverse = bg != 0;
    return s;
  }
  s.bg = AnsiColour(bg);
  if (depth == ColourDepth::Sixteen) {
    s.fg = AnsiColour(fg);
  } else {
    s.fg = AnsiColour(fg & 7);
    s.bold = (fg & 8) != 0;
  }
  return s;
}

int PairCount(ColourDepth depth) { return depth == ColourDepth::Mono ? 1 : 8 * Foregrounds(depth); }

int PairFor(int fg, int bg, ColourDepth depth) {
  if (depth == ColourDepth::Mono || fg < 0 || bg < 0) return 0;
  // Numbered background-major; light grey on black (index 7) trades places
  // with black on black (index 0) so that it is pair 0.
  const int index = bg * Foregrounds(depth) + fg;
  if (index == 7) return 0;
  if (index == 0) return 7;
  return index;
}
