// Keys from the terminal turned into the PC key stream.
//
// The terminal sends a key without a character as an escape sequence. The
// sequences known here are those of the terminal description and the ones
// listed below (the forms of xterm, the Linux console, rxvt and VT220 for
// the same key), so a key gives the same code whichever form the terminal
// sends. The PC stream has one byte for a key with a character and a 0 byte
// followed by the scan code for a key without one (F1 0,59 ... F10 0,68;
// Home 0,71; Up 0,72; PgUp 0,73; Left 0,75; Right 0,77; End 0,79; Down 0,80;
// PgDn 0,81; Ins 0,82; Del 0,83).
//
// Nothing typed is lost: an Esc followed by bytes that begin no known
// sequence is the Esc key and then each of those bytes as a key of its own,
// however quickly they came. A lone Esc is the Esc key once the escape delay
// has passed without a following byte, so that a function key whose bytes a
// slow link has split still arrives as that key. A complete sequence of the
// form terminals send for keys (ESC [ digits and semicolons, then a capital
// letter or ~ ^ $ @; ESC O, digits, a capital letter) that names no key of
// the PC (Ctrl-Up, Shift-F1, F12) is one key and gives nothing.
//
// Ctrl-L and Ctrl-Z are the terminal's own keys: they come out as requests to
// repaint the screen and to suspend the program, never as key bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Decoded but not read yet: bytes of the PC key stream (0-255; a scan code
// waits here behind its 0 byte) and the two requests below, in the order
// they were typed.
using KeyQueue = std::deque<int>;
enum : int {
  kRepaintRequest = 0x100,  // Ctrl-L
  kSuspendRequest = 0x101,  // Ctrl-Z
};

// One escape sequence and the terminal library's key code for it.
struct RawKeySequence {
  const char* bytes;
  int key;
};
extern const RawKeySequence kRawKeySequences[];
extern const std::size_t kRawKeySequenceCount;

// Appends the PC bytes of one key to out: `code` is a key code of the
// terminal library (function keys and the like) when isKeyCode is set, else
// a character (Unicode). Returns false for a key the PC stream has no code
// for (F11, shifted keys, a NUL, a character outside code page 437), which
// gives nothing.
bool DecodeCursesKey(int code, bool isKeyCode, KeyQueue& out);

constexpr unsigned kEscapeDelayMs = 100;
constexpr unsigned kMaxEscapeDelayMs = 10000;
// The escape delay an ESCDELAY value asks for: a whole number of
// milliseconds from 0 to 10000; anything else (none, empty, a sign, letters,
// a number beyond the range) gives kEscapeDelayMs.
unsigned EscapeDelayFrom(const char* value);

// A known sequence: its bytes (beginning with Esc) and its key code.
struct KnownKey {
  std::string Bytes;
  int Key = 0;
};

// The decoder's state between keys. Times are milliseconds on the caller's
// clock, passed in with every step; the decoder keeps the time of the last
// byte of a started sequence, and its deadline follows from that alone.
struct KeyDecoder {
  std::vector<KnownKey> Known;
  unsigned DelayMs = kEscapeDelayMs;
  static constexpr std::size_t kMaxRun = 32;
  char32_t Run[kMaxRun] = {};  // an escape sequence begun, not decided yet
  std::size_t RunLength = 0;
  std::uint64_t LastMs = 0;  // when the run's last character came
};

// Makes bytes a known sequence of key; a sequence already known keeps its
// first key, and one that does not begin with Esc (or is Esc alone) is not
// taken.
void AddKnownKey(KeyDecoder& d, const std::string& bytes, int key);
// The table above, for sequences the terminal description does not bind.
void AddRawKeySequences(KeyDecoder& d);

// One character from the terminal, arriving at nowMs.
void FeedKeyDecoder(KeyDecoder& d, char32_t ch, std::uint64_t nowMs, KeyQueue& out);
// Whether a sequence has begun and waits for its next character, and until
// when it waits: once the deadline has passed with nothing more, the run is
// decided as it stands (KeyDecoderTimeout).
bool KeyDecoderWaiting(const KeyDecoder& d);
std::uint64_t KeyDecoderDeadline(const KeyDecoder& d);
// Nothing more has come by nowMs: a run whose deadline has passed is decided.
void KeyDecoderTimeout(KeyDecoder& d, std::uint64_t nowMs, KeyQueue& out);
// Decides a waiting run at once (the terminal changed its size, or its input
// ended).
void KeyDecoderFlush(KeyDecoder& d, KeyQueue& out);

// Sets the keyboard modes of the current terminal-library screen: raw (so
// Ctrl-C, Ctrl-S, Ctrl-Q and Ctrl-Z arrive as keys), no echo, no newline
// translation, no decoding by the library; and fills d with every sequence
// the terminal description binds and the table above, and the escape delay
// of the ESCDELAY environment variable.
void SetUpKeyboard(KeyDecoder& d);

enum class KeyRead {
  Char,    // a character was read and given to the decoder
  Resize,  // the terminal changed its size (a waiting run was decided first)
  None,    // no character is waiting (or the input is gone)
};

// Takes the next character that is waiting from the terminal library,
// without waiting for one, and feeds it to d at nowMs.
KeyRead TakeCursesKey(KeyDecoder& d, std::uint64_t nowMs, KeyQueue& out);
