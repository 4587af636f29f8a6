#include "tty/keydecode.h"

#include <curses.h>

#include <cstdlib>

#include "platform/cp437.h"

const RawKeySequence kRawKeySequences[] = {
    // Function keys: xterm (SS3), VT220 and rxvt, Linux console.
    // clang-format off
    {"\033OP", KEY_F(1)},    {"\033OQ", KEY_F(2)},    {"\033OR", KEY_F(3)},    {"\033OS", KEY_F(4)},
    {"\033[11~", KEY_F(1)},  {"\033[12~", KEY_F(2)},  {"\033[13~", KEY_F(3)},  {"\033[14~", KEY_F(4)},
    {"\033[[A", KEY_F(1)},   {"\033[[B", KEY_F(2)},   {"\033[[C", KEY_F(3)},   {"\033[[D", KEY_F(4)},
    {"\033[[E", KEY_F(5)},   {"\033[15~", KEY_F(5)},  {"\033[17~", KEY_F(6)},  {"\033[18~", KEY_F(7)},
    {"\033[19~", KEY_F(8)},  {"\033[20~", KEY_F(9)},  {"\033[21~", KEY_F(10)},
    // Home and End: VT220 and Linux, rxvt, xterm in normal and application mode.
    {"\033[1~", KEY_HOME},   {"\033[7~", KEY_HOME},   {"\033[H", KEY_HOME},    {"\033OH", KEY_HOME},
    {"\033[4~", KEY_END},    {"\033[8~", KEY_END},    {"\033[F", KEY_END},     {"\033OF", KEY_END},
    {"\033[2~", KEY_IC},     {"\033[3~", KEY_DC},     {"\033[5~", KEY_PPAGE},  {"\033[6~", KEY_NPAGE},
    // Arrows in normal and in application cursor mode.
    {"\033[A", KEY_UP},      {"\033[B", KEY_DOWN},    {"\033[C", KEY_RIGHT},   {"\033[D", KEY_LEFT},
    {"\033OA", KEY_UP},      {"\033OB", KEY_DOWN},    {"\033OC", KEY_RIGHT},   {"\033OD", KEY_LEFT},
    // clang-format on
};
const std::size_t kRawKeySequenceCount = sizeof(kRawKeySequences) / sizeof(kRawKeySequences[0]);

namespace {

// The PC scan code of a key code, or 0 when the PC keyboard has no such key.
int ScanCode(int key) {
  if (key >= KEY_F(1) && key <= KEY_F(10)) return 59 + (key - KEY_F(1));
  switch (key) {
    case KEY_HOME:
    case KEY_FIND:  // VT220 "Find", where Home sits on a PC keyboard
    case KEY_A1:    // keypad 7
      return 71;
    case KEY_UP: return 72;
    case KEY_PPAGE:
    case KEY_A3:  // keypad 9
      return 73;
    case KEY_LEFT: return 75;
    case KEY_RIGHT: return 77;
    case KEY_END:
    case KEY_SELECT:  // VT220 "Select", where End sits
    case KEY_C1:      // keypad 1
      return 79;
    case KEY_DOWN: return 80;
    case KEY_NPAGE:
    case KEY_C3:  // keypad 3
      return 81;
    case KEY_IC: return 82;
    case KEY_DC: return 83;
    default: return 0;
  }
}

}  // namespace

bool DecodeCursesKey(int code, bool isKeyCode, KeyQueue& out) {
  if (isKeyCode) {
    if (code == KEY_BACKSPACE) {
      out.push_back(8);
      return true;
    }
    if (code == KEY_ENTER) {
      out.push_back(13);
      return true;
    }
    const int scan = ScanCode(code);
    if (scan == 0) return false;
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(scan));
    return true;
  }
  switch (code) {
    case 0:  // a NUL would start a scan-code pair of its own
      return false;
    case 10:
    case 13: out.push_back(13); return true;
    case 127: out.push_back(8); return true;
    default: break;
  }
  if (code < 0) return false;
  const int b = UnicodeToCp437(static_cast<char32_t>(code));
  if (b <= 0) return false;
  out.push_back(static_cast<std::uint8_t>(b));
  return true;
}

void SetUpKeyboard() {
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  // Long enough that a function key whose bytes a slow link has split
  // still arrives as that key, and not as an Esc (which would quit).
  const char* delay = std::getenv("ESCDELAY");
  if (delay == nullptr || *delay == '\0') set_escdelay(kEscapeDelayMs);
  // Some descriptions bind a control character to a key (the Linux console
  // makes Ctrl-Z its "suspend" key); control keys arrive as themselves.
  for (int c = 1; c < 32; ++c) {
    if (c == 27) continue;
    const char seq[2] = {static_cast<char>(c), '\0'};
    if (key_defined(seq) > 0) define_key(seq, 0);
  }
  for (std::size_t i = 0; i < kRawKeySequenceCount; ++i) {
    // A sequence the description already binds keeps its code (the decoder
    // knows the VT220 names); only unknown ones are added.
    if (key_defined(kRawKeySequences[i].bytes) == 0) {
      define_key(kRawKeySequences[i].bytes, kRawKeySequences[i].key);
    }
  }
}

namespace {

// Reads one key from the terminal library, waiting at most ms for it (0:
// only one that is already waiting).
int ReadCursesKey(int ms, wint_t& ch) {
  wtimeout(stdscr, ms);
  return wget_wch(stdscr, &ch);
}

bool IsChar(int rc, wint_t ch, wint_t want) { return rc == OK && ch == want; }

// Reads and drops the rest of a run that began with Esc and went on at once
// with (rc, ch): an Alt+key, or an escape sequence the terminal library did
// not recognise and handed back byte by byte. The bytes of a sequence that
// started are allowed the escape delay to arrive.
void DropEscapeRun(int rc, wint_t ch) {
  const int delay = get_escdelay();
  // Esc Esc: a meta-prefixed key (Alt+Up as Esc Esc [ A) or Alt+Esc.
  while (IsChar(rc, ch, 27)) {
    rc = ReadCursesKey(0, ch);
    if (rc == ERR) return;
  }
  if (IsChar(rc, ch, '[')) {
    // Control sequence: parameter and intermediate bytes, then the final
    // byte (40h-7Eh).
    for (;;) {
      rc = ReadCursesKey(delay, ch);
      if (rc != OK || ch < 0x20 || ch > 0x3F) return;
    }
  }
  if (IsChar(rc, ch, 'O')) ReadCursesKey(delay, ch);  // Esc O and its one final byte
  // Anything else was the key held with Alt, already read.
}

}  // namespace

KeyRead TakeCursesKey(KeyQueue& out) {
  wint_t ch = 0;
  const int rc = ReadCursesKey(0, ch);
  if (rc == ERR) return KeyRead::None;
  const bool isKeyCode = rc == KEY_CODE_YES;
  if (isKeyCode && ch == KEY_RESIZE) return KeyRead::Resize;
  if (!isKeyCode && ch == 27) {
    // The terminal library has waited the escape delay for more: an Esc
    // with nothing behind it is the Esc key; with more bytes behind it
    // already, it is one key the PC stream has no code for.
    wint_t next = 0;
    const int nextRc = ReadCursesKey(0, next);
    if (nextRc == ERR) {
      out.push_back(27);
      return KeyRead::Key;
    }
    if (nextRc == KEY_CODE_YES && next == KEY_RESIZE) {
      out.push_back(27);
      return KeyRead::Resize;
    }
    DropEscapeRun(nextRc, next);
    return KeyRead::Dropped;
  }
  return DecodeCursesKey(static_cast<int>(ch), isKeyCode, out) ? KeyRead::Key : KeyRead::Dropped;
}
