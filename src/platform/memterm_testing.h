// The in-memory terminal back end used by tests: the grid, scripted keys, a
// recorded bell and a clock that does not really sleep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/terminal.h"

const TerminalBackend* MemoryTerminal();

// Blank grid (zero bytes), no keys, clock 0, no bells, video mode 3, double
// lines shown, 80 x 25, cursor shape 0607h at (1, 1); makes the memory back
// end current.
void MemTermReset();
void MemTermSetVideoMode(int mode);
// A terminal without double-line frame characters (as under LANG=C).
void MemTermSetDoubleLines(bool shown);
// The terminal's size now; under 80 x 25 the grid does not fit.
void MemTermSetSize(int cols, int rows);
// The terminal takes this size when the script comes to it (after the keys
// queued before it): a resize by the user.
void MemTermPushResize(int cols, int rows);

// Runs `call` when the script comes to it (after the keys queued before
// it, at the read, the look for a waiting key or the wait for a size that
// finds it first): something that happens outside the program meanwhile.
void MemTermPushCall(std::function<void()> call);

// Queues raw bytes of the key stream.
void MemTermPushBytes(std::string_view bytes);
// Queues one KeyCode: codes of 128 and above go in as 0 and code - 128.
void MemTermPushKey(std::uint8_t code);
// The next byte queued comes ms milliseconds later: the clock moves on by
// ms when it is read.
void MemTermPushPause(std::uint64_t ms);
// Bytes (and resizes and calls) of the script not taken yet.
std::size_t MemTermPendingBytes();
// Reads after the script ran out; each returns Esc (27). A test that ends
// with a non-zero count ran out of keys.
std::size_t MemTermUnderruns();

std::size_t MemTermBellCount();
std::uint64_t MemTermClockMs();
std::size_t MemTermPresentCount();
// Whether the question box of the last presentation is one that the
// terminal, at its size now, cannot show whole (the size notice says so).
bool MemTermQuestionHidden();

// Reading the grid: characters of row y (1-based) from column x1 to x2.
std::string MemTermText(int y, int x1 = 1, int x2 = kScreenCols);
char MemTermChar(int x, int y);
std::uint8_t MemTermAttr(int x, int y);
