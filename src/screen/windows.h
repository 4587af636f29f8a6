// Framed windows, the current window, and saving what a window covers.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/pstring.h"

// Edges are inclusive screen positions counted from 1, frame included.
struct WinRec {
  std::uint8_t Left = 0;
  std::uint8_t Top = 0;
  std::uint8_t Right = 0;
  std::uint8_t Bottom = 0;
  std::uint8_t Width = 0;
  // Fills an 80-column top edge between its corners.
  FixedStr<78> Title;
  // Set by OpenWin; CloseWin makes it current again.
  WinRec* PrevWin = nullptr;
  bool SaveBack = false;
};

// Refers to the caller's own record, which must outlive its time on the chain.
extern WinRec* CurWin;

void MakeWin(WinRec& w, std::uint16_t left, std::uint16_t top, std::uint16_t right, std::uint16_t bottom,
             bool saveBack, std::string_view title);
void OpenWin(WinRec& w);
void CloseWin();
void DrawFrame(std::uint8_t style, std::uint8_t titleAttr, std::uint8_t frameAttr);
void ClearWin(std::uint8_t attr);
void WinPutStr(std::string_view s, std::uint16_t x, std::uint16_t y, std::uint8_t attr);
void WinGotoXY(std::uint16_t x, std::uint16_t y);
