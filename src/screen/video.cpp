#include "screen/video.h"

#include <cstring>

#include "common/blocks.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace {

constexpr std::uint16_t kSaveAreaBytes = 4000;
constexpr int kCells = kScreenCols * kScreenRows;

// The full-screen area as it was taken, so that it is returned with its own
// size even when the program ends while the error box has SaveArea pointed
// at the small area.
std::uint8_t* g_mainArea = nullptr;
bool g_exitInstalled = false;

bool IsColourMode(int mode) {
  switch (mode) {
    case 0:
    case 2:
    case 5:
    case 6:  // black-and-white on a colour adapter
    case 7:  // monochrome adapter
      return false;
    default:  // 1, 3, 4, 8, 9, 10, and every later mode, shown in colour
      return true;
  }
}

}  // namespace

const std::uint8_t PaletteAttrs[64] = {
    // ColourAttrs
    // clang-format off
    0x1E, 0x70, 0x70, 0x70, 0x0F, 0x1E, 0x74, 0x70,
    0x70, 0x70, 0x71, 0x70, 0x4F, 0x47, 0x4E, 0x4F,
    0x70, 0x70, 0x0F, 0x70, 0x70, 0x70, 0x0F, 0x70,
    0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70,
    // MonoAttrs
    0x0F, 0x0F, 0x0F, 0x07, 0x70, 0x0F, 0x70, 0x0F,
    0x0F, 0x0F, 0x0F, 0x07, 0x0F, 0x0F, 0x70, 0x0F,
    0x0F, 0x0F, 0x70, 0x0F, 0x0F, 0x0F, 0x70, 0x0F,
    0x0F, 0x0F, 0x0F, 0x0F, 0x70, 0x70, 0x70, 0x70,
    // clang-format on
};
const std::uint8_t* const ColourAttrs = PaletteAttrs;
const std::uint8_t* const MonoAttrs = PaletteAttrs + 32;

const std::uint8_t BoxChars[2][7] = {
    {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xC4, 0xB3},
    {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xCD, 0xBA},
};

std::uint8_t* VideoMem = nullptr;
std::uint8_t Colours[32] = {};
std::uint16_t StartCursor = 0;
std::uint16_t HiddenCursor = 0x2000;
std::uint8_t* SaveArea = nullptr;
std::uint8_t* ErrSaveArea = nullptr;

void DetectVideo() {
  VideoMem = DisplayCells();
  const std::uint8_t* palette = IsColourMode(DisplayVideoMode()) ? ColourAttrs : MonoAttrs;
  std::memcpy(Colours, palette, sizeof Colours);
}

void InitScreen() {
  if (!TryInitScreen()) {
    // Every window that saves its background would write through a null area.
    ErrorWriteLine("zkmshift: not enough memory for the screen");
    Halt(2);
  }
}

bool TryInitScreen() {
  DetectVideo();
  // Taken once: a second set-up (tests run many) keeps the areas it has.
  if (g_mainArea == nullptr) GetBlock(g_mainArea, kSaveAreaBytes);
  if (ErrSaveArea == nullptr) GetBlock(ErrSaveArea, kErrSaveAreaBytes);
  if (g_mainArea == nullptr || ErrSaveArea == nullptr) return false;
  SaveArea = g_mainArea;
  StartCursor = GetCursorShape();
  HiddenCursor = 0x2000;
  if (!g_exitInstalled) {
    g_exitInstalled = true;
    AddExitStep(ScreenExit);
  }
  return true;
}

void ScreenExit() {
  SetCursorShape(StartCursor);
  if (g_mainArea != nullptr) FreeBlock(g_mainArea, kSaveAreaBytes);
  if (ErrSaveArea != nullptr) FreeBlock(ErrSaveArea, kErrSaveAreaBytes);
  g_mainArea = nullptr;
  ErrSaveArea = nullptr;
  SaveArea = nullptr;
  g_exitInstalled = false;
}

void PutStr(std::string_view s, std::uint16_t x, std::uint16_t y, std::uint8_t attr) {
  if (s.empty() || VideoMem == nullptr) return;
  // Cells follow each other row after row; a cell outside the grid is not
  // written, so a text running off the last row ends there.
  int cell = (static_cast<int>(y) - 1) * kScreenCols + (static_cast<int>(x) - 1);
  for (char c : s) {
    if (cell >= kCells) break;
    if (cell >= 0) {
      VideoMem[cell * 2] = static_cast<std::uint8_t>(c);
      VideoMem[cell * 2 + 1] = attr;
    }
    ++cell;
  }
}

void ClearRect(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2, std::uint8_t attr) {
  if (VideoMem == nullptr) return;
  int left = x1 < 1 ? 1 : x1;
  int top = y1 < 1 ? 1 : y1;
  int right = x2 > kScreenCols ? kScreenCols : x2;
  int bottom = y2 > kScreenRows ? kScreenRows : y2;
  for (int row = top; row <= bottom; ++row) {
    for (int col = left; col <= right; ++col) {
      int cell = (row - 1) * kScreenCols + (col - 1);
      VideoMem[cell * 2] = ' ';
      VideoMem[cell * 2 + 1] = attr;
    }
  }
}

std::uint16_t GetCursorShape() { return DisplayGetCursorShape(); }

void SetCursorShape(std::uint16_t shape) { DisplaySetCursorShape(shape); }

std::uint16_t SwapCursorShape(std::uint16_t shape) {
  std::uint16_t old = GetCursorShape();
  SetCursorShape(shape);
  return old;
}

void MoveToScreen(const std::uint8_t* src, std::uint8_t* dst, std::uint16_t count) {
  std::memmove(dst, src, count & ~1u);
}

void MoveFromScreen(const std::uint8_t* src, std::uint8_t* dst, std::uint16_t count) {
  std::memmove(dst, src, count & ~1u);
}
