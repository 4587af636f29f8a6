#include "tty/keydecode.h"

#include <curses.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<int>;

Bytes Decode(int code, bool isKeyCode) {
  KeyQueue q;
  DecodeCursesKey(code, isKeyCode, q);
  return Bytes(q.begin(), q.end());
}

TEST(KeyDecode, KeyCodesBecomeAZeroAndTheScanCode) {
  const struct {
    int key;
    Bytes want;
  } cases[] = {
      // clang-format off
      {KEY_F(1), {0, 59}},   {KEY_F(2), {0, 60}},   {KEY_F(5), {0, 63}},    {KEY_F(6), {0, 64}},
      {KEY_F(10), {0, 68}},  {KEY_HOME, {0, 71}},   {KEY_FIND, {0, 71}},    {KEY_A1, {0, 71}},
      {KEY_UP, {0, 72}},     {KEY_PPAGE, {0, 73}},  {KEY_A3, {0, 73}},      {KEY_LEFT, {0, 75}},
      {KEY_RIGHT, {0, 77}},  {KEY_END, {0, 79}},    {KEY_SELECT, {0, 79}},  {KEY_C1, {0, 79}},
      {KEY_DOWN, {0, 80}},   {KEY_NPAGE, {0, 81}},  {KEY_C3, {0, 81}},      {KEY_IC, {0, 82}},
      {KEY_DC, {0, 83}},     {KEY_BACKSPACE, {8}},  {KEY_ENTER, {13}},
      // Keys the PC stream has no code for are dropped.
      {KEY_F(11), {}},       {KEY_F(13), {}},       {KEY_SR, {}},           {KEY_B2, {}},
      {KEY_MOUSE, {}},       {KEY_SUSPEND, {}},
      // clang-format on
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(c.key, true), c.want) << "key code " << c.key;
    KeyQueue q;
    EXPECT_EQ(DecodeCursesKey(c.key, true, q), !c.want.empty()) << "key code " << c.key;
  }
}

TEST(KeyDecode, CharactersBecomeTheirCodePageByte) {
  const struct {
    int ch;
    Bytes want;
  } cases
      [] =
          {
              {'a', {97}},     {' ', {32}},  {'~', {126}},  {13, {13}},    {10, {13}},    {127, {8}},
              {8, {8}},        {27, {27}},   {3, {3}},      {19, {19}},    {17, {17}},    {26, {26}},
              {25, {25}},      {9, {9}},     {0xE9, {130}}, {0xC7, {128}}, {0xDF, {225}}, {0xA3, {156}},
              {0x2591, {176}}, {0, {}},  // a NUL would swallow the next key as a scan code
              {0x263A, {}},    {0x4E00, {}}, {0x9B, {}},    {-1, {}},
          };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.ch, false), c.want) << "character " << c.ch;
}

// ---- the decoder on its own clock ----

constexpr int kEsc = 27;

// Bytes that arrive together at one moment of the decoder's clock.
struct Arrival {
  std::uint64_t atMs;
  std::string bytes;
};

// Feeds the arrivals as the terminal back end does: whatever has come is
// given to the decoder at once; between arrivals (and after the last) a
// waiting run is decided when its deadline comes first.
Bytes Typed(KeyDecoder& d, const std::vector<Arrival>& arrivals) {
  KeyQueue q;
  for (const Arrival& a : arrivals) {
    if (KeyDecoderWaiting(d) && KeyDecoderDeadline(d) <= a.atMs)
      KeyDecoderTimeout(d, KeyDecoderDeadline(d), q);
    for (char c : a.bytes) FeedKeyDecoder(d, static_cast<unsigned char>(c), a.atMs, q);
  }
  if (KeyDecoderWaiting(d)) KeyDecoderTimeout(d, KeyDecoderDeadline(d), q);
  EXPECT_FALSE(KeyDecoderWaiting(d));
  return Bytes(q.begin(), q.end());
}

Bytes TypedAtOnce(const std::string& bytes) {
  KeyDecoder d;
  AddRawKeySequences(d);
  return Typed(d, {{1000, bytes}});
}

std::string Shown(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += b == 27  ? std::string("ESC")
           : b < 32 ? "^" + std::string(1, static_cast<char>(b + 64))
                    : std::string(1, c);
  }
  return out;
}

// What a character typed on its own decodes to.
Bytes Alone(char c) {
  if (c == 12) return {kRepaintRequest};
  if (c == 26) return {kSuspendRequest};
  return Decode(static_cast<unsigned char>(c), false);
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(KeyDecoder, EveryKnownSequenceIsItsKey) {
  for (std::size_t i = 0; i < kRawKeySequenceCount; ++i) {
    const std::string bytes = kRawKeySequences[i].bytes;
    EXPECT_EQ(TypedAtOnce(bytes), Decode(kRawKeySequences[i].key, true)) << Shown(bytes);
    // A key right behind it is a key of its own.
    EXPECT_EQ(TypedAtOnce(bytes + "n"), Decode(kRawKeySequences[i].key, true) + Bytes{'n'}) << Shown(bytes);
  }
}

// Nothing typed is lost: a sequence broken off by a byte that cannot go on
// with it is Esc and each of its bytes, then that byte; a broken sequence
// followed by a whole key gives that key too.
TEST(KeyDecoder, EveryPrefixFollowedByAnotherByteIsEscThenEachByte) {
  const std::string followers[] = {"n", " ", "\x01", "\r", "\x7f", "\033", "\033[B"};
  for (std::size_t i = 0; i < kRawKeySequenceCount; ++i) {
    const std::string whole = kRawKeySequences[i].bytes;
    for (std::size_t n = 1; n < whole.size(); ++n) {
      const std::string prefix = whole.substr(0, n);
      for (const std::string& next : followers) {
        Bytes want = {kEsc};
        for (char c : prefix.substr(1)) want = want + Alone(c);
        if (next == "\033[B") {
          want = want + Bytes{0, 80};
        } else {
          want = want + Alone(next[0]);
        }
        EXPECT_EQ(TypedAtOnce(prefix + next), want) << Shown(prefix) << " then " << Shown(next);
      }
    }
  }
}

TEST(KeyDecoder, EscapesAndTheKeysAfterThem) {
  const struct {
    const char* bytes;
    Bytes want;
  } cases[] = {
      {"\033", {kEsc}},
      {"\033\033", {kEsc, kEsc}},
      {"\033\033\033", {kEsc, kEsc, kEsc}},
      {"\033\033[B", {kEsc, 0, 80}},  // Esc, then Down, in one write
      {"\033n", {kEsc, 'n'}},         // Alt+N is Esc, then N
      {"\033nq", {kEsc, 'n', 'q'}},
      {"\033n\033[A", {kEsc, 'n', 0, 72}},
      {"\033Y", {kEsc, 'Y'}},
      {"\033Oz", {kEsc, 'O', 'z'}},
      {"\033[x", {kEsc, '[', 'x'}},
      {"\033[1;5x", {kEsc, '[', '1', ';', '5', 'x'}},
      {"\033\r", {kEsc, 13}},
      // Whole key reports of keys the PC has no code for give nothing, and
      // the key after them still arrives.
      {"\033[1;5A", {}},  // Ctrl-Up
      {"\033[1;3A", {}},  // Alt+Up
      {"\033[23~", {}},   // F11
      {"\033[3;5~", {}},  // Ctrl-Del
      {"\033[Z", {}},     // Shift-Tab
      {"\033O2P", {}},    // Shift-F1 of older xterms
      {"\033[99~a", {'a'}},
      // The terminal's own keys.
      {"\x0c", {kRepaintRequest}},
      {"\x1a", {kSuspendRequest}},
      {"a\x1a"
       "b",
       {'a', kSuspendRequest, 'b'}},
      {"\033\x0c", {kEsc, kRepaintRequest}},
  };
  for (const auto& c : cases) EXPECT_EQ(TypedAtOnce(c.bytes), c.want) << Shown(c.bytes);
}

// Times are the decoder's own: the run waits escape-delay milliseconds
// after each of its bytes, and no longer.
TEST(KeyDecoder, ARunWaitsTheEscapeDelayAfterEachByte) {
  KeyDecoder d;
  AddRawKeySequences(d);
  ASSERT_EQ(d.DelayMs, 100u);
  KeyQueue q;
  FeedKeyDecoder(d, kEsc, 5000, q);
  EXPECT_TRUE(KeyDecoderWaiting(d));
  EXPECT_EQ(KeyDecoderDeadline(d), 5100u);
  KeyDecoderTimeout(d, 5099, q);
  EXPECT_TRUE(q.empty());
  FeedKeyDecoder(d, 'O', 5099, q);
  EXPECT_EQ(KeyDecoderDeadline(d), 5199u) << "the deadline follows the last byte";
  FeedKeyDecoder(d, 'P', 5198, q);
  EXPECT_FALSE(KeyDecoderWaiting(d));
  EXPECT_EQ(Bytes(q.begin(), q.end()), (Bytes{0, 59}));

  const struct {
    const char* what;
    std::vector<Arrival> arrivals;
    Bytes want;
  } cases[] = {
      {"Esc, then n 30 ms later", {{0, "\033"}, {30, "n"}}, {kEsc, 'n'}},
      {"Esc, then n 100 ms later", {{0, "\033"}, {100, "n"}}, {kEsc, 'n'}},
      {"Esc twice, 50 ms apart", {{0, "\033"}, {50, "\033"}}, {kEsc, kEsc}},
      {"F1 with 60 ms between its bytes", {{0, "\033"}, {60, "O"}, {120, "P"}}, {0, 59}},
      {"Up split after its Esc", {{0, "\033"}, {99, "[A"}}, {0, 72}},
      {"Up split past the delay", {{0, "\033"}, {101, "[A"}}, {kEsc, '[', 'A'}},
      {"Up cut off after its [", {{0, "\033["}, {150, "A"}}, {kEsc, '[', 'A'}},
  };
  for (const auto& c : cases) {
    KeyDecoder e;
    AddRawKeySequences(e);
    EXPECT_EQ(Typed(e, c.arrivals), c.want) << c.what;
  }
}

TEST(KeyDecoder, EscapeDelayFromTheEnvironment) {
  const struct {
    const char* value;
    unsigned ms;
  } cases[] = {
      {nullptr, 100},
      {"", 100},
      {"40", 40},
      {"0", 0},
      {"10000", 10000},
      {"10001", 100},
      {"abc", 100},
      {"-5", 100},
      {"+40", 100},
      {" 40", 100},
      {"4x", 100},
      {"1e3", 100},
      {"99999999999999999999", 100},
      {"4294967336", 100},
  };
  for (const auto& c : cases) {
    const char* shown = c.value == nullptr ? "(unset)" : c.value;
    EXPECT_EQ(EscapeDelayFrom(c.value), c.ms) << shown;
    // The delay chosen is the one a lone Esc waits on the decoder's clock.
    KeyDecoder d;
    d.DelayMs = EscapeDelayFrom(c.value);
    KeyQueue q;
    FeedKeyDecoder(d, kEsc, 777, q);
    EXPECT_EQ(KeyDecoderDeadline(d), 777u + c.ms) << shown;
    KeyDecoderTimeout(d, 777u + c.ms, q);
    EXPECT_EQ(Bytes(q.begin(), q.end()), (Bytes{kEsc})) << shown;
  }
}

// ---- the decoder behind the terminal library ----

// A screen of the terminal library on pipes: bytes written into `in` are
// what the terminal sends, decoded exactly as the back end decodes them.
struct PipeScreen {
  int in[2] = {-1, -1};
  FILE* input = nullptr;
  FILE* output = nullptr;
  SCREEN* screen = nullptr;
  KeyDecoder decoder;

  explicit PipeScreen(const char* term) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    if (pipe(in) != 0) return;
    input = fdopen(in[0], "r");
    output = std::fopen("/dev/null", "w");
    screen = newterm(term, output, input);
    if (screen == nullptr) return;
    set_term(screen);
    SetUpKeyboard(decoder);
  }
  ~PipeScreen() {
    if (screen != nullptr) {
      endwin();
      delscreen(screen);
    }
    if (input != nullptr) std::fclose(input);
    if (output != nullptr) std::fclose(output);
    if (in[1] >= 0) close(in[1]);
  }

  // Everything the bytes decode to, written at once.
  Bytes Keys(const std::string& bytes) {
    if (write(in[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return {-2};
    KeyQueue q;
    while (TakeCursesKey(decoder, 0, q) != KeyRead::None) {
    }
    KeyDecoderTimeout(decoder, KeyDecoderDeadline(decoder), q);
    return Bytes(q.begin(), q.end());
  }
};

struct SequenceCase {
  const char* bytes;
  Bytes want;
};

// The forms real terminals send: xterm (normal and application mode), the
// Linux console, VT220 and rxvt; and what the terminal descriptions add.
const SequenceCase kSequences[] = {
    // clang-format off
    {"\033OP", {0, 59}},    {"\033OQ", {0, 60}},    {"\033OR", {0, 61}},    {"\033OS", {0, 62}},
    {"\033[11~", {0, 59}},  {"\033[12~", {0, 60}},  {"\033[13~", {0, 61}},  {"\033[14~", {0, 62}},
    {"\033[[A", {0, 59}},   {"\033[[B", {0, 60}},   {"\033[[C", {0, 61}},   {"\033[[D", {0, 62}},
    {"\033[[E", {0, 63}},   {"\033[15~", {0, 63}},  {"\033[17~", {0, 64}},  {"\033[21~", {0, 68}},
    {"\033[1~", {0, 71}},   {"\033[7~", {0, 71}},   {"\033[H", {0, 71}},    {"\033OH", {0, 71}},
    {"\033[4~", {0, 79}},   {"\033[8~", {0, 79}},   {"\033[F", {0, 79}},    {"\033OF", {0, 79}},
    {"\033[2~", {0, 82}},   {"\033[3~", {0, 83}},   {"\033[5~", {0, 73}},   {"\033[6~", {0, 81}},
    {"\033[A", {0, 72}},    {"\033[B", {0, 80}},    {"\033[C", {0, 77}},    {"\033[D", {0, 75}},
    {"\033OA", {0, 72}},    {"\033OB", {0, 80}},    {"\033OC", {0, 77}},    {"\033OD", {0, 75}},
    // Control keys arrive as themselves, whatever the description binds;
    // Ctrl-L and Ctrl-Z are the terminal's own.
    {"\x7f", {8}},          {"\x08", {8}},          {"\r", {13}},           {"\n", {13}},
    {"\x03", {3}},          {"\x13", {19}},         {"\x11", {17}},         {"\x1a", {kSuspendRequest}},
    {"\x0c", {kRepaintRequest}},
    // clang-format on
    // UTF-8 characters as their code page byte; others give nothing.
    {"\xc3\xa9", {130}},
    {"\xe2\x96\x91", {176}},
    {"\xe4\xb8\x80", {}},
    // A key followed by a character.
    {"\033[Ax", {0, 72, 'x'}},
    // Esc with bytes behind it that begin no key: Esc, then each of them.
    // clang-format off
    {"\033x", {27, 'x'}},   {"\033n", {27, 'n'}},   {"\033\033", {27, 27}},  {"\033\033[B", {27, 0, 80}},
    {"\033Oz", {27, 'O', 'z'}},                     {"\033n\033[A", {27, 'n', 0, 72}},
    // Keys the PC has no code for give nothing, and the key after them arrives.
    {"\033[99~", {}},       {"\033[1;5A", {}},      {"\033[24~", {}},        {"\033[99~a", {'a'}},
    // clang-format on
};

TEST(KeyDecode, SequencesDecodeUnderEveryTerm) {
  for (const char* term : {"xterm-256color", "linux", "screen", "tmux-256color", "vt100", "vt52"}) {
    SCOPED_TRACE(term);
    PipeScreen s(term);
    ASSERT_NE(s.screen, nullptr) << "no terminal description for " << term;
    for (const SequenceCase& c : kSequences)
      EXPECT_EQ(s.Keys(c.bytes), c.want) << "sequence " << Shown(c.bytes);
  }
}

// What only a terminal description knows: the VT52's arrows, and the
// description's names for keys where the table has others.
TEST(KeyDecode, TheDescriptionsOwnSequencesAreKnown) {
  PipeScreen vt52("vt52");
  ASSERT_NE(vt52.screen, nullptr);
  EXPECT_EQ(vt52.Keys("\033A\033B\033C\033D"), (Bytes{0, 72, 0, 80, 0, 77, 0, 75}));
  PipeScreen xterm("xterm-256color");
  ASSERT_NE(xterm.screen, nullptr);
  bool ctrlUp = false;
  for (const KnownKey& k : xterm.decoder.Known) ctrlUp = ctrlUp || k.Bytes == "\033[1;5A";
  EXPECT_TRUE(ctrlUp) << "the description's extended keys are taken";
}

TEST(KeyDecode, TheEnvironmentSetsTheEscapeDelay) {
  for (const auto& [value, ms] : {std::pair{"40", 40u}, std::pair{"abc", 100u}, std::pair{"-5", 100u}}) {
    setenv("ESCDELAY", value, 1);
    PipeScreen s("xterm-256color");
    ASSERT_NE(s.screen, nullptr);
    EXPECT_EQ(s.decoder.DelayMs, ms) << value;
  }
  unsetenv("ESCDELAY");
  PipeScreen s("xterm-256color");
  ASSERT_NE(s.screen, nullptr);
  EXPECT_EQ(s.decoder.DelayMs, 100u);
}

}  // namespace
