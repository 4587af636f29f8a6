// Test support for the screen toolkit: a memory terminal that also keeps a
// picture of the grid and the cursor each time the program waits for a key,
// so that a test can see a box that is gone by the time the call returns.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memterm_testing.h"
#include "platform/terminal.h"
#include "screen/video.h"
#include "screen/windows.h"

struct Shot {
  std::array<std::uint8_t, kScreenBytes> Cells{};
  std::uint16_t Shape = 0;
  int CursorX = 0;
  int CursorY = 0;

  char Char(int x, int y) const { return static_cast<char>(Cells[(y - 1) * 160 + (x - 1) * 2]); }
  std::uint8_t Attr(int x, int y) const { return Cells[(y - 1) * 160 + (x - 1) * 2 + 1]; }
  std::string Text(int y, int x1 = 1, int x2 = kScreenCols) const {
    std::string s;
    for (int x = x1; x <= x2; ++x) s.push_back(Char(x, y));
    return s;
  }
  // True when every cell from x1 to x2 of row y has attribute a.
  bool AttrRun(int y, int x1, int x2, std::uint8_t a) const {
    for (int x = x1; x <= x2; ++x) {
      if (Attr(x, y) != a) return false;
    }
    return true;
  }
};

inline Shot ShotNow() {
  Shot s;
  std::memcpy(s.Cells.data(), DisplayCells(), kScreenBytes);
  s.Shape = DisplayGetCursorShape();
  DisplayGetCursorPos(s.CursorX, s.CursorY);
  return s;
}

// The pictures taken at each key press read, oldest first (the scan code
// that follows a 0 byte belongs to the same key and takes none).
inline std::vector<Shot> g_shots;
inline bool g_scanCodeNext = false;

inline int ShotReadByte() {
  if (!g_scanCodeNext) g_shots.push_back(ShotNow());
  int b = MemoryTerminal()->ReadByte();
  g_scanCodeNext = !g_scanCodeNext && b == 0;
  return b;
}

inline const TerminalBackend* ShotTerminal() {
  static TerminalBackend backend = [] {
    TerminalBackend b = *MemoryTerminal();
    b.Name = "memory with pictures";
    b.ReadByte = ShotReadByte;
    return b;
  }();
  return &backend;
}

// A fresh memory terminal in video mode 3 with the toolkit set up on it and
// no window open (a test that failed may have left one).
inline void ScreenTestReset() {
  MemTermReset();
  InitScreen();
  CurWin = nullptr;
  UseTerminalBackend(ShotTerminal());
  g_shots.clear();
  g_scanCodeNext = false;
}

// Fills every cell with a character and an attribute that depend on its
// place, so that any cell put back wrongly shows.
inline void FillPattern() {
  std::uint8_t* cells = DisplayCells();
  for (int i = 0; i < kScreenCols * kScreenRows; ++i) {
    cells[i * 2] = static_cast<std::uint8_t>('!' + i % 90);
    cells[i * 2 + 1] = static_cast<std::uint8_t>(i * 7 % 256);
  }
}

inline bool SameCells(const Shot& a, const Shot& b) { return a.Cells == b.Cells; }
