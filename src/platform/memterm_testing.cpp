#include "platform/memterm_testing.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <utility>

namespace {

// A scripted byte, and how long the user waited before it came; or, with
// Cols set, the terminal taking a new size at that point of the script; or,
// with Call set, something that happens outside the program at that point.
struct ScriptedByte {
  std::uint8_t Byte;
  std::uint64_t PauseMs;
  int Cols = 0;
  int Rows = 0;
  std::function<void()> Call = nullptr;
};

struct MemState {
  std::deque<ScriptedByte> keys;
  std::uint64_t pendingPause = 0;  // for the next byte pushed
  std::size_t underruns = 0;
  std::size_t bells = 0;
  std::uint64_t clockMs = 0;
  std::size_t presents = 0;
  int videoMode = 3;
  bool doubleLines = true;
  int cols = kScreenCols;
  int rows = kScreenRows;
  ScreenRect question;  // as last presented
};

MemState g_mem;

bool MemFits() { return g_mem.cols >= kScreenCols && g_mem.rows >= kScreenRows; }

// As the real terminal: a terminal too small for the grid gives its last row
// to the size notice.
bool MemShows(const ScreenRect& r) {
  if (MemFits()) return true;
  return r.Right <= g_mem.cols && r.Bottom <= std::min(g_mem.rows, kScreenRows) - 1;
}

// Takes the resize or the call at the head of the script, if one is there.
bool TakeResize() {
  if (g_mem.keys.empty()) return false;
  if (g_mem.keys.front().Call) {
    const std::function<void()> call = std::move(g_mem.keys.front().Call);
    g_mem.keys.pop_front();
    call();
    return true;
  }
  if (g_mem.keys.front().Cols == 0) return false;
  const ScriptedByte r = g_mem.keys.front();
  g_mem.keys.pop_front();
  g_mem.clockMs += r.PauseMs;
  g_mem.cols = r.Cols;
  g_mem.rows = r.Rows;
  return true;
}

bool MemStart(std::string& /*error*/) { return true; }
void MemStop() {}
int MemVideoMode() { return g_mem.videoMode; }
void MemPresent(const std::uint8_t*, std::uint16_t, int, int, const ScreenRect& question) {
  ++g_mem.presents;
  g_mem.question = question;
}

int MemReadByte() {
  while (TakeResize()) {
  }
  if (g_mem.keys.empty()) {
    ++g_mem.underruns;
    return 27;
  }
  const ScriptedByte b = g_mem.keys.front();
  g_mem.keys.pop_front();
  g_mem.clockMs += b.PauseMs;
  return b.Byte;
}

void MemBell() { ++g_mem.bells; }
void MemSleep(unsigned ms) { g_mem.clockMs += ms; }
std::uint64_t MemNowMs() { return g_mem.clockMs; }
bool MemDoubleLines() { return g_mem.doubleLines; }

bool MemAwaitShown(const ScreenRect& r) {
  while (!MemShows(r)) {
    if (!TakeResize()) return false;
  }
  return true;
}

bool MemKeyWaiting() {
  while (TakeResize()) {
  }
  return !g_mem.keys.empty();
}

// The pause goes to the first byte pushed after it; for a two-byte key that is the leading 0.
void Push(std::uint8_t b) {
  g_mem.keys.push_back({b, g_mem.pendingPause});
  g_mem.pendingPause = 0;
}

const TerminalBackend kMemoryTerminal = {
    "memory", MemStart, MemStop,        MemVideoMode, MemPresent,    MemReadByte,   MemBell,
    MemSleep, MemNowMs, MemDoubleLines, MemShows,     MemAwaitShown, MemKeyWaiting,
};

}  // namespace

const TerminalBackend* MemoryTerminal() { return &kMemoryTerminal; }

void MemTermReset() {
  g_mem = MemState{};
  std::memset(DisplayCells(), 0, kScreenBytes);
  DisplaySetCursorShape(0x0607);
  DisplaySetCursorPos(1, 1);
  UseTerminalBackend(&kMemoryTerminal);
}

void MemTermSetVideoMode(int mode) { g_mem.videoMode = mode; }
void MemTermSetDoubleLines(bool shown) { g_mem.doubleLines = shown; }

void MemTermSetSize(int cols, int rows) {
  g_mem.cols = cols;
  g_mem.rows = rows;
}

void MemTermPushResize(int cols, int rows) {
  g_mem.keys.push_back({0, g_mem.pendingPause, cols, rows});
  g_mem.pendingPause = 0;
}

void MemTermPushCall(std::function<void()> call) { g_mem.keys.push_back({0, 0, 0, 0, std::move(call)}); }

void MemTermPushBytes(std::string_view bytes) {
  for (char c : bytes) Push(static_cast<std::uint8_t>(c));
}

void MemTermPushKey(std::uint8_t code) {
  if (code >= 128) {
    Push(0);
    Push(static_cast<std::uint8_t>(code - 128));
  } else {
    Push(code);
  }
}

// Pauses add up until a byte is pushed: 100 and then 50 give that byte 150.
void MemTermPushPause(std::uint64_t ms) { g_mem.pendingPause += ms; }

std::size_t MemTermPendingBytes() { return g_mem.keys.size(); }
std::size_t MemTermUnderruns() { return g_mem.underruns; }
std::size_t MemTermBellCount() { return g_mem.bells; }
std::uint64_t MemTermClockMs() { return g_mem.clockMs; }
std::size_t MemTermPresentCount() { return g_mem.presents; }
bool MemTermQuestionHidden() { return !IsNoRect(g_mem.question) && !MemShows(g_mem.question); }

std::string MemTermText(int y, int x1, int x2) {
  std::string s;
  for (int x = x1; x <= x2; ++x) s.push_back(MemTermChar(x, y));
  return s;
}

// Cells take two bytes, character then attribute, in rows of 160: column 3 of row 2 is at 160 + 4
// = 164, its attribute at 165.
char MemTermChar(int x, int y) { return static_cast<char>(DisplayCells()[(y - 1) * 160 + (x - 1) * 2]); }

std::uint8_t MemTermAttr(int x, int y) { return DisplayCells()[(y - 1) * 160 + (x - 1) * 2 + 1]; }
