// The text display, keyboard, speaker and clock.
//
// The display is the 80 x 25 cell grid (character then attribute, row after
// row) in memory, written directly by the screen toolkit. A back end presents
// the grid whenever the program is about to wait: before reading a key,
// pausing or beeping. Two back ends exist: the real terminal (ncursesw) and
// an in-memory one for tests (memterm_testing.h); the core never knows which runs.
#pragma once

#include <cstdint>
#include <string>

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenBytes = kScreenCols * kScreenRows * 2;

// A rectangle of screen cells, 1-based and inclusive; all zero is none.
struct ScreenRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};
constexpr ScreenRect kWholeScreen = {1, 1, kScreenCols, kScreenRows};
inline bool IsNoRect(const ScreenRect& r) {
  return r.Left == 0 && r.Top == 0 && r.Right == 0 && r.Bottom == 0;
}

struct TerminalBackend {
  const char* Name;
  // Takes over the terminal for full-screen use; false with a reason when it
  // cannot (no terminal, unknown terminal type).
  bool (*Start)(std::string& error);
  // Gives the terminal back in its normal mode; safe to call twice.
  void (*Stop)();
  // The PC video mode the display corresponds to: 3 for colour, 7 for
  // monochrome (no colours, or NO_COLOR set).
  int (*VideoMode)();
  // Shows the grid. cursorX/cursorY are 1-based screen positions; a shape
  // with bit 5 of its high byte set hides the cursor. question: the box
  // that waits for an answer (none: all zero); while the terminal cannot
  // show it whole, the size notice says that a question is waiting.
  void (*Present)(const std::uint8_t* cells, std::uint16_t cursorShape, int cursorX, int cursorY,
                  const ScreenRect& question);
  // The next byte of the PC key stream (a character, or 0 followed by a scan
  // code); -1 when the input is gone for good.
  int (*ReadByte)();
  void (*Bell)();
  void (*Sleep)(unsigned ms);
  // Milliseconds on a clock that only goes forward (its start is arbitrary).
  std::uint64_t (*NowMs)();
  // Whether the terminal can show the double-line frame characters (without
  // UTF-8 it has single lines only).
  bool (*DoubleLines)();
  // Whether the terminal shows the cells of r whole: all of them when it is
  // large enough for the grid, otherwise those that fit above the row that
  // says what size is needed.
  bool (*Shows)(const ScreenRect& r);
  // Waits until the terminal shows r whole (true) or a key is waiting
  // (false; the key is left for the next read). False also when the input
  // is gone.
  bool (*AwaitShown)(const ScreenRect& r);
  // Whether a key's bytes are there to be read now; never waits. Like every
  // wait, it first acts on a termination signal that has arrived, so that
  // work that waits without reading keys can still be ended.
  bool (*KeyWaiting)();
};

// Chooses the back end: the program's entry chooses the real terminal, tests
// the in-memory one. Until then there is no terminal (nothing is shown, the
// input is gone).
void UseTerminalBackend(const TerminalBackend* backend);
const TerminalBackend* CurrentTerminalBackend();

// The cell grid (kScreenBytes bytes).
std::uint8_t* DisplayCells();
int DisplayVideoMode();

std::uint16_t DisplayGetCursorShape();
void DisplaySetCursorShape(std::uint16_t shape);
// Places the cursor at 1-based screen position (x, y); outside the screen is ignored.
void DisplaySetCursorPos(int x, int y);
void DisplayGetCursorPos(int& x, int& y);

// Presents the grid now.
void DisplayPresent();

// Whether double-line frames show as such.
bool DisplayHasDoubleLines();
// Whether the terminal shows the whole grid; a smaller one shows what fits
// and says that 80 x 25 is needed.
bool DisplayFits();
// Whether the terminal shows the cells of r whole.
bool DisplayShows(const ScreenRect& r);
// The box that waits for an answer (none: all zero); while the terminal
// cannot show it whole, the size notice says that a question is waiting.
// Returns the box set before, for the caller to put back.
ScreenRect DisplaySetQuestion(const ScreenRect& box);

// Full-screen use of the terminal: started by interactive mode, stopped by
// every way out of the program.
bool TerminalStart(std::string& error);
void TerminalStop();

// Waits for and returns the next byte of the key stream. Presents the grid
// first. When the input is gone the program ends cleanly (exit steps, the
// terminal restored, a line on standard error, exit code 1).
std::uint8_t KbdReadByte();
// Presents the grid, then waits until the terminal shows r whole (true) or
// a key is there to be read (false).
bool KbdAwaitShown(const ScreenRect& r);
// For work that waits on something else and can be cut short: whether a
// key is there to be read now (KbdReadByte then takes it without waiting).
// A termination signal that has arrived ends the program here, as at every
// wait (exit steps, the terminal restored, nothing saved).
bool KbdKeyWaiting();

// The speaker: a tone starts with the terminal bell; SpeakerOff ends it.
void SpeakerTone(unsigned hz);
void SpeakerOff();
// Waits ms milliseconds (presents first); keys pressed meanwhile are kept.
void ClockDelay(unsigned ms);
// The program's clock in milliseconds, for telling how far apart two key
// presses were; only differences mean anything.
std::uint64_t ClockMs();
