// Keys from the terminal turned into the PC key stream.
//
// The terminal library recognises the escape sequences of function and
// cursor keys from the terminal description; the sequences listed here are
// added to it where the description lacks them (the forms of xterm, the
// Linux console, rxvt and VT220 for the same key), so a key gives the same
// code whichever form the terminal sends. The PC stream has one byte for a
// key with a character and a 0 byte followed by the scan code for a key
// without one (F1 0,59 ... F10 0,68; Home 0,71; Up 0,72; PgUp 0,73; Left 0,75;
// Right 0,77; End 0,79; Down 0,80; PgDn 0,81; Ins 0,82; Del 0,83).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

// Bytes of the PC key stream decoded but not read yet (a scan code waits
// here behind its 0 byte).
using KeyQueue = std::deque<std::uint8_t>;

// One escape sequence and the terminal library's key code for it.
struct RawKeySequence {
  const char* bytes;
  int key;
};
extern const RawKeySequence kRawKeySequences[];
extern const std::size_t kRawKeySequenceCount;

// Appends the PC bytes of one key from the terminal library to out: `code`
// is a key code (function keys and the like) when isKeyCode is set, else a
// character (Unicode). Returns false for a key the PC stream has no code for
// (F11, shifted keys, a NUL, a character outside code page 437), which is
// dropped.
bool DecodeCursesKey(int code, bool isKeyCode, KeyQueue& out);

// Sets the keyboard modes of the current terminal-library screen: raw (so
// Ctrl-C, Ctrl-S, Ctrl-Q and Ctrl-Z arrive as keys), no echo, no newline
// translation, keypad decoding with the sequences above added and without
// any binding of a single control character, and an escape delay of
// kEscapeDelayMs unless the ESCDELAY environment variable sets one.
void SetUpKeyboard();
constexpr int kEscapeDelayMs = 100;

enum class KeyRead {
  Key,      // a key was decoded into the queue
  Dropped,  // a key was read that the PC stream has no code for
  Resize,   // the terminal changed its size
  None,     // no key is waiting (or the input is gone)
};

// Takes the next key that is waiting, without waiting for one (a started
// escape sequence is completed within the escape delay). An Esc is the Esc
// key (27) only when nothing follows it within the escape delay; an Esc with
// more bytes already behind it (an Alt+key, a sequence the terminal library
// does not know) is read to its end and Dropped as one key. Resize may leave
// a lone Esc read just before it in the queue.
KeyRead TakeCursesKey(KeyQueue& out);
