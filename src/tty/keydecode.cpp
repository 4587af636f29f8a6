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

unsigned EscapeDelayFrom(const char* value) {
  if (value == nullptr || *value == '\0') return kEscapeDelayMs;
  unsigned ms = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return kEscapeDelayMs;
    ms = ms * 10 + static_cast<unsigned>(*p - '0');
    if (ms > kMaxEscapeDelayMs) return kEscapeDelayMs;
  }
  return ms;
}

void AddKnownKey(KeyDecoder& d, const std::string& bytes, int key) {
  if (bytes.size() < 2 || bytes[0] != '\033' || bytes.size() > KeyDecoder::kMaxRun) return;
  for (const KnownKey& k : d.Known) {
    if (k.Bytes == bytes) return;
  }
  d.Known.push_back({bytes, key});
}

void AddRawKeySequences(KeyDecoder& d) {
  for (std::size_t i = 0; i < kRawKeySequenceCount; ++i)
    AddKnownKey(d, kRawKeySequences[i].bytes, kRawKeySequences[i].key);
}

namespace {

// What a run of characters is to the known sequences and to the forms that
// terminals send for keys.
struct RunMatch {
  int Exact = -1;          // the known sequence it is, or -1
  bool Longer = false;     // it begins a longer known sequence
  bool FormBegun = false;  // it begins the form of a key report
  bool FormWhole = false;  // it is a whole key report
};

bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }

RunMatch Match(const KeyDecoder& d, const char32_t* run, std::size_t n) {
  RunMatch m;
  for (std::size_t i = 0; i < d.Known.size(); ++i) {
    const std::string& b = d.Known[i].Bytes;
    if (b.size() < n) continue;
    bool same = true;
    for (std::size_t j = 0; j < n && same; ++j) same = static_cast<unsigned char>(b[j]) == run[j];
    if (!same) continue;
    if (b.size() == n) {
      m.Exact = static_cast<int>(i);
    } else {
      m.Longer = true;
    }
  }
  // ESC [ parameters (digits and semicolons) and a final byte; ESC O, digits
  // (a modifier) and a capital letter.
  if (n >= 2 && run[0] == 27 && (run[1] == '[' || run[1] == 'O')) {
    const bool csi = run[1] == '[';
    std::size_t i = 2;
    while (i < n && (IsDigit(run[i]) || (csi && run[i] == ';'))) ++i;
    if (i == n) {
      m.FormBegun = true;
    } else if (i == n - 1) {
      const char32_t f = run[i];
      m.FormWhole = (f >= 'A' && f <= 'Z') || (csi && (f == '~' || f == '^' || f == '$' || f == '@'));
    }
  }
  return m;
}

void Plain(char32_t ch, KeyQueue& out) {
  if (ch == 12) {
    out.push_back(kRepaintRequest);
  } else if (ch == 26) {
    out.push_back(kSuspendRequest);
  } else {
    DecodeCursesKey(static_cast<int>(ch), false, out);
  }
}

// The run can go no further: the longest known sequence it begins with is
// that key, otherwise its Esc is the Esc key; what follows is typed anew.
void Decide(KeyDecoder& d, KeyQueue& out) {
  std::size_t used = 1;
  int key = -1;
  for (std::size_t k = d.RunLength; k >= 2; --k) {
    const RunMatch m = Match(d, d.Run, k);
    if (m.Exact >= 0) {
      used = k;
      key = d.Known[static_cast<std::size_t>(m.Exact)].Key;
      break;
    }
  }
  if (key >= 0) {
    DecodeCursesKey(key, true, out);
  } else {
    Plain(27, out);
  }
  char32_t rest[KeyDecoder::kMaxRun];
  const std::size_t restLength = d.RunLength - used;
  for (std::size_t i = 0; i < restLength; ++i) rest[i] = d.Run[used + i];
  d.RunLength = 0;
  for (std::size_t i = 0; i < restLength; ++i) FeedKeyDecoder(d, rest[i], d.LastMs, out);
}

}  // namespace

void FeedKeyDecoder(KeyDecoder& d, char32_t ch, std::uint64_t nowMs, KeyQueue& out) {
  if (d.RunLength == 0) {
    if (ch == 27) {
      d.Run[0] = ch;
      d.RunLength = 1;
      d.LastMs = nowMs;
    } else {
      Plain(ch, out);
    }
    return;
  }
  if (d.RunLength < KeyDecoder::kMaxRun) {
    d.Run[d.RunLength++] = ch;
    const RunMatch m = Match(d, d.Run, d.RunLength);
    if (m.Exact >= 0 && !m.Longer) {
      d.RunLength = 0;
      DecodeCursesKey(d.Known[static_cast<std::size_t>(m.Exact)].Key, true, out);
      return;
    }
    if (m.Longer || (m.FormBegun && m.Exact < 0)) {
      d.LastMs = nowMs;
      return;
    }
    if (m.FormWhole) {
      d.RunLength = 0;  // a key the PC has no code for
      return;
    }
    --d.RunLength;
  }
  // ch cannot go on with the run: the run is decided, then ch is typed anew.
  Decide(d, out);
  FeedKeyDecoder(d, ch, nowMs, out);
}

bool KeyDecoderWaiting(const KeyDecoder& d) { return d.RunLength > 0; }

std::uint64_t KeyDecoderDeadline(const KeyDecoder& d) { return d.LastMs + d.DelayMs; }

void KeyDecoderTimeout(KeyDecoder& d, std::uint64_t nowMs, KeyQueue& out) {
  if (d.RunLength > 0 && nowMs >= KeyDecoderDeadline(d)) Decide(d, out);
}

void KeyDecoderFlush(KeyDecoder& d, KeyQueue& out) {
  if (d.RunLength > 0) Decide(d, out);
}

void SetUpKeyboard(KeyDecoder& d) {
  raw();
  noecho();
  nonl();
  meta(stdscr, TRUE);
  // The library builds its table of the description's sequences when keypad
  // decoding is first switched on; the decoding itself stays off, so every
  // character reaches the decoder here as it was typed.
  keypad(stdscr, TRUE);
  keypad(stdscr, FALSE);
  d = KeyDecoder{};
  d.DelayMs = EscapeDelayFrom(std::getenv("ESCDELAY"));
  // The description's own names of the keys come first (the VT220 Find and
  // Select, say); the table adds only the forms it does not bind. Codes
  // beyond KEY_MAX are the description's extended keys (Ctrl-Up and such).
  for (int code = KEY_MIN; code <= KEY_MAX + 1024; ++code) {
    for (int i = 0;; ++i) {
      char* bytes = keybound(code, i);
      if (bytes == nullptr) break;
      AddKnownKey(d, bytes, code);
      std::free(bytes);
    }
  }
  AddRawKeySequences(d);
}

KeyRead TakeCursesKey(KeyDecoder& d, std::uint64_t nowMs, KeyQueue& out) {
  wint_t ch = 0;
  wtimeout(stdscr, 0);
  const int rc = wget_wch(stdscr, &ch);
  if (rc == ERR) return KeyRead::None;
  if (rc == KEY_CODE_YES) {
    if (ch == KEY_RESIZE) {
      KeyDecoderFlush(d, out);
      return KeyRead::Resize;
    }
    // With the library's decoding off no other key code comes; one that did
    // would still be a key.
    KeyDecoderFlush(d, out);
    DecodeCursesKey(static_cast<int>(ch), true, out);
    return KeyRead::Char;
  }
  FeedKeyDecoder(d, static_cast<char32_t>(ch), nowMs, out);
  return KeyRead::Char;
}
