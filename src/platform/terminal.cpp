/*
 * Keeps the cell grid, cursor and question box in file-level state and passes terminal work to the
 * chosen back end through its table of function pointers. Callers change that state without
 * output; it reaches the back end when DisplayPresent runs, which reading a key, awaiting a
 * rectangle, sounding a tone and delaying do first. Choose the back end before TerminalStart, and
 * keep it until TerminalStop, because both calls go to whichever one is current.
 */
#include "platform/terminal.h"

#include <cstring>

#include "platform/process.h"

namespace {

std::uint8_t g_cells[kScreenBytes];
const TerminalBackend* g_backend = nullptr;
std::uint16_t g_cursorShape = 0x0607;
int g_cursorX = 1;
int g_cursorY = 1;
bool g_started = false;
ScreenRect g_question;

// Until a back end is chosen there is no terminal: nothing is shown and the
// input is gone, so nothing can hang waiting for a key.
bool NoStart(std::string& error) {
  error = "no terminal back end";
  return false;
}
void NoStop() {}
int NoVideoMode() { return 3; }
void NoPresent(const std::uint8_t*, std::uint16_t, int, int, const ScreenRect&) {}
int NoReadByte() { return -1; }
void NoBell() {}
void NoSleep(unsigned) {}
std::uint64_t NoNowMs() { return 0; }
bool NoDoubleLines() { return true; }
bool NoShows(const ScreenRect&) { return true; }
bool NoAwaitShown(const ScreenRect&) { return true; }
bool NoKeyWaiting() { return false; }

// The entries follow the field order of TerminalBackend. Neighbours such as Shows and AwaitShown
// have the same type, so swapping them would still compile.
const TerminalBackend kNoTerminal = {
    "none",  NoStart, NoStop,        NoVideoMode, NoPresent,    NoReadByte,   NoBell,
    NoSleep, NoNowMs, NoDoubleLines, NoShows,     NoAwaitShown, NoKeyWaiting,
};

const TerminalBackend* Backend() { return g_backend != nullptr ? g_backend : &kNoTerminal; }

}  // namespace

void UseTerminalBackend(const TerminalBackend* backend) { g_backend = backend; }
const TerminalBackend* CurrentTerminalBackend() { return Backend(); }

std::uint8_t* DisplayCells() { return g_cells; }
int DisplayVideoMode() { return Backend()->VideoMode(); }

std::uint16_t DisplayGetCursorShape() { return g_cursorShape; }
void DisplaySetCursorShape(std::uint16_t shape) { g_cursorShape = shape; }

void DisplaySetCursorPos(int x, int y) {
  // Both coordinates are checked before either is stored: (81, 5) leaves x and y as they were.
  if (x < 1 || x > kScreenCols || y < 1 || y > kScreenRows) return;
  g_cursorX = x;
  g_cursorY = y;
}

void DisplayGetCursorPos(int& x, int& y) {
  x = g_cursorX;
  y = g_cursorY;
}

void DisplayPresent() { Backend()->Present(g_cells, g_cursorShape, g_cursorX, g_cursorY, g_question); }

bool DisplayHasDoubleLines() { return Backend()->DoubleLines(); }
bool DisplayFits() { return Backend()->Shows(kWholeScreen); }
bool DisplayShows(const ScreenRect& r) { return Backend()->Shows(r); }

ScreenRect DisplaySetQuestion(const ScreenRect& box) {
  const ScreenRect before = g_question;
  g_question = box;
  return before;
}

bool TerminalStart(std::string& error) {
  // A repeated start succeeds without calling the back end again, and leaves error untouched.
  if (g_started) return true;
  g_started = Backend()->Start(error);
  // Every way out of the program gives the terminal back.
  if (g_started) SetRestoreStep(TerminalStop);
  return g_started;
}

void TerminalStop() {
  if (!g_started) return;
  // Cleared before Stop, so a further call returns at once.
  g_started = false;
  Backend()->Stop();
}

std::uint8_t KbdReadByte() {
  DisplayPresent();
  int b = Backend()->ReadByte();
  if (b < 0) {
    // The terminal is gone (end of input, hang-up): nobody can answer a
    // question any more, so end without touching any file.
    RunExitSteps();
    // Comes before the message, so that the line is written to a terminal back in its normal mode.
    TerminalStop();
    ErrorWriteLine("zkmshift: the terminal went away; nothing was saved");
    Halt(1);
  }
  return static_cast<std::uint8_t>(b);
}

bool KbdAwaitShown(const ScreenRect& r) {
  DisplayPresent();
  return Backend()->AwaitShown(r);
}

// Unlike the waiting calls, this does not present the grid; a caller that polls must do so itself.
bool KbdKeyWaiting() { return Backend()->KeyWaiting(); }

void SpeakerTone(unsigned /*hz*/) {
  DisplayPresent();
  Backend()->Bell();
}

// Nothing to end: Bell takes no duration, and the tone's pitch is ignored.
void SpeakerOff() {}

void ClockDelay(unsigned ms) {
  DisplayPresent();
  Backend()->Sleep(ms);
}

std::uint64_t ClockMs() { return Backend()->NowMs(); }
