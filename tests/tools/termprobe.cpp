// termprobe: a small full-screen program for testing the terminal back end.
//
// It draws into the cell grid through the platform interface only, as the
// librarian does: a title row, a single-line frame holding all 256 glyphs of
// code page 437, a double-line frame, attribute samples and a status line.
// Each key it reads is echoed on row 16 as "key N: CODE" (a key without a
// character as "0 SCAN"). Keys: q ends, r ends by returning from main
// without stopping the terminal itself, b rings the bell, p pauses 700 ms
// (keys typed meanwhile are kept), h shows or hides the cursor at (5, 18).
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/terminal.h"
#include "tty/cursesterm.h"

namespace {

void Put(int x, int y, std::uint8_t ch, std::uint8_t attr) {
  std::uint8_t* cell = DisplayCells() + ((y - 1) * kScreenCols + (x - 1)) * 2;
  cell[0] = ch;
  cell[1] = attr;
}

void PutText(int x, int y, std::string_view text, std::uint8_t attr) {
  for (char c : text) Put(x++, y, static_cast<std::uint8_t>(c), attr);
}

void Fill(int x1, int y1, int x2, int y2, std::uint8_t attr) {
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) Put(x, y, ' ', attr);
  }
}

// Corners top-left, top-right, bottom-left, bottom-right, then the
// horizontal and the vertical line.
void Frame(int x1, int y1, int x2, int y2, const std::uint8_t (&box)[6], std::uint8_t attr) {
  Put(x1, y1, box[0], attr);
  Put(x2, y1, box[1], attr);
  Put(x1, y2, box[2], attr);
  Put(x2, y2, box[3], attr);
  for (int x = x1 + 1; x < x2; ++x) {
    Put(x, y1, box[4], attr);
    Put(x, y2, box[4], attr);
  }
  for (int y = y1 + 1; y < y2; ++y) {
    Put(x1, y, box[5], attr);
    Put(x2, y, box[5], attr);
  }
}

constexpr std::uint8_t kSingle[6] = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
constexpr std::uint8_t kDouble[6] = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};

void DrawScreen() {
  Fill(1, 1, kScreenCols, kScreenRows, 0x07);
  Fill(1, 1, kScreenCols, 1, 0x1E);
  PutText(35, 1, "termprobe", 0x1E);
  Fill(1, 2, kScreenCols, 12, 0x70);
  Frame(1, 2, 36, 12, kSingle, 0x70);
  for (int i = 0; i < 256; ++i) Put(3 + i % 32, 3 + i / 32, static_cast<std::uint8_t>(i), 0x70);
  Frame(40, 3, 78, 11, kDouble, 0x1F);
  Fill(41, 4, 77, 10, 0x1F);
  PutText(42, 5, "double frame", 0x1F);
  PutText(2, 14, "video mode " + std::to_string(DisplayVideoMode()), 0x07);
  PutText(2, 20, "BOLD", 0x0F);
  PutText(8, 20, "PLAIN", 0x07);
  PutText(15, 20, "REVERSE", 0x70);
  PutText(24, 20, "YELLOW", 0x1E);
  PutText(32, 20, "RED", 0x4F);
  PutText(37, 20, "GREEN", 0x02);
  Fill(1, kScreenRows, kScreenCols, kScreenRows, 0x70);
  int x = 2;
  for (auto [key, label] : {std::pair{"q", "Quit"}, {"b", "Bell"}, {"p", "Pause"}, {"h", "Cursor"}}) {
    PutText(x, kScreenRows, key, 0x74);
    PutText(x + 2, kScreenRows, label, 0x70);
    x += 4 + static_cast<int>(std::string_view(label).size());
  }
}

void ShowKey(int count, const std::string& code) {
  Fill(1, 16, kScreenCols, 16, 0x07);
  PutText(2, 16, "key " + std::to_string(count) + ": " + code, 0x0F);
}

}  // namespace

int main(int argc, char** argv) {
  SetParams(argc, argv);
  IgnoreBreak();
  UseTerminalBackend(CursesTerminal());
  DrawScreen();
  std::string error;
  if (!TerminalStart(error)) {
    std::fprintf(stderr, "termprobe: %s\n", error.c_str());
    return 2;
  }
  DisplaySetCursorShape(0x2000);
  DisplaySetCursorPos(5, 18);
  int count = 0;
  for (;;) {
    const std::uint8_t b = KbdReadByte();
    std::string code = std::to_string(b);
    if (b == 0) code += " " + std::to_string(KbdReadByte());
    ShowKey(++count, code);
    if (b == 'q') break;
    if (b == 'r') return 0;
    if (b == 'b') {
      SpeakerTone(220);
      ClockDelay(100);
      SpeakerOff();
    } else if (b == 'p') {
      PutText(2, 17, "pausing", 0x07);
      ClockDelay(700);
      PutText(2, 17, "paused ", 0x07);
    } else if (b == 'h') {
      DisplaySetCursorShape(DisplayGetCursorShape() == 0x2000 ? 0x0607 : 0x2000);
    }
  }
  Fill(1, 1, kScreenCols, kScreenRows, 0x07);
  DisplayPresent();
  TerminalStop();
  return 0;
}
