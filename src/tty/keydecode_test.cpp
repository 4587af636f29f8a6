#include "tty/keydecode.h"

#include <curses.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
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

// A screen of the terminal library on pipes: bytes written into `in` are
// what the terminal sends, decoded exactly as the back end decodes them.
struct PipeScreen {
  int in[2] = {-1, -1};
  FILE* input = nullptr;
  FILE* output = nullptr;
  SCREEN* screen = nullptr;

  explicit PipeScreen(const char* term) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    if (pipe(in) != 0) return;
    input = fdopen(in[0], "r");
    output = std::fopen("/dev/null", "w");
    screen = newterm(term, output, input);
    if (screen == nullptr) return;
    set_term(screen);
    SetUpKeyboard();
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

  // Everything the bytes decode to.
  Bytes Keys(const std::string& bytes) {
    if (write(in[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return {-2};
    KeyQueue q;
    while (TakeCursesKey(q) != KeyRead::None) {
    }
    return Bytes(q.begin(), q.end());
  }
};

struct SequenceCase {
  const char* bytes;
  Bytes want;
};

// The forms real terminals send: xterm (normal and application mode), the
// Linux console, VT220 and rxvt.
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
    // Control keys arrive as themselves, whatever the description binds.
    {"\x7f", {8}},          {"\x08", {8}},          {"\r", {13}},           {"\n", {13}},
    {"\x03", {3}},          {"\x13", {19}},         {"\x11", {17}},         {"\x1a", {26}},
    // clang-format on
    // UTF-8 characters as their code page byte; others dropped.
    {"\xc3\xa9", {130}},
    {"\xe2\x96\x91", {176}},
    {"\xe4\xb8\x80", {}},
    // A key followed by a character.
    {"\033[Ax", {0, 72, 'x'}},
    // Esc with more bytes behind it at once is not the Esc key but an Alt+key
    // or a sequence nobody knows: the whole run is dropped, and the key after
    // it still arrives.
    // clang-format off
    {"\033x", {}},          {"\033n", {}},          {"\033Y", {}},         {"\033[99~", {}},
    {"\033[1;3A", {}},      {"\033\033[A", {}},     {"\033Oz", {}},        {"\033[99~a", {'a'}},
    {"\033nq", {'q'}},      {"\033n\033[A", {0, 72}},
    // clang-format on
};

TEST(KeyDecode, SequencesDecodeUnderEveryTerm) {
  for (const char* term : {"xterm-256color", "linux", "screen", "tmux-256color", "vt100"}) {
    SCOPED_TRACE(term);
    PipeScreen s(term);
    ASSERT_NE(s.screen, nullptr) << "no terminal description for " << term;
    for (const SequenceCase& c : kSequences) {
      std::string shown;
      for (const char* p = c.bytes; *p != '\0'; ++p) {
        shown += *p == '\033' ? std::string("ESC") : std::string(1, *p);
      }
      EXPECT_EQ(s.Keys(c.bytes), c.want) << "sequence " << shown;
    }
  }
}

// Bytes written after a pause each, and everything they decode to, read as
// the back end reads: whatever is waiting whenever input is readable.
struct TimedPart {
  int afterMs;
  const char* bytes;
};

Bytes TypeTimed(PipeScreen& s, const std::vector<TimedPart>& parts) {
  std::thread typist([&s, parts] {
    for (const TimedPart& p : parts) {
      std::this_thread::sleep_for(std::chrono::milliseconds(p.afterMs));
      const std::size_t n = std::strlen(p.bytes);
      if (write(s.in[1], p.bytes, n) != static_cast<ssize_t>(n)) return;
    }
  });
  int total = 0;
  for (const TimedPart& p : parts) total += p.afterMs;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(total + 200);
  KeyQueue q;
  while (std::chrono::steady_clock::now() < end) {
    while (TakeCursesKey(q) != KeyRead::None) {
    }
    pollfd fd = {s.in[0], POLLIN, 0};
    poll(&fd, 1, 5);
  }
  typist.join();
  while (TakeCursesKey(q) != KeyRead::None) {
  }
  return Bytes(q.begin(), q.end());
}

TEST(KeyDecode, EscapeIsTheEscKeyOnlyWhenNothingFollowsAtOnce) {
  unsetenv("ESCDELAY");
  const struct {
    const char* what;
    std::vector<TimedPart> parts;
    Bytes want;
  } cases[] = {
      {"a lone Esc", {{0, "\033"}}, {27}},
      // Typing speed is given generous gaps: the decision must not depend
      // on how quickly a loaded machine schedules the reader.
      {"Esc, then N typed 200 ms later", {{0, "\033"}, {200, "N"}}, {27, 'N'}},
      {"Esc, then n typed 250 ms later", {{0, "\033"}, {250, "n"}}, {27, 'n'}},
      {"Esc twice at typing speed", {{0, "\033"}, {250, "\033"}}, {27, 27}},
      {"Alt+N", {{0, "\033n"}}, {}},
      {"Alt+N, then Esc later", {{0, "\033n"}, {250, "\033"}}, {27}},
      {"an unknown sequence in one piece", {{0, "\033[99~"}}, {}},
      // Over a slow link the bytes of one key can come apart.
      {"F1 with 50 ms between its bytes", {{0, "\033"}, {50, "O"}, {50, "P"}}, {0, 59}},
      {"Up with 50 ms between its bytes", {{0, "\033"}, {50, "[A"}}, {0, 72}},
  };
  PipeScreen s("xterm-256color");
  ASSERT_NE(s.screen, nullptr);
  for (const auto& c : cases) EXPECT_EQ(TypeTimed(s, c.parts), c.want) << c.what;
}

TEST(KeyDecode, LoneEscapeArrivesWithinTheEscapeDelay) {
  unsetenv("ESCDELAY");
  PipeScreen s("xterm-256color");
  ASSERT_NE(s.screen, nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Keys("\033"), (Bytes{27}));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(400));
  EXPECT_EQ(get_escdelay(), 100);
}

TEST(KeyDecode, TheEnvironmentSetsAnotherEscapeDelay) {
  setenv("ESCDELAY", "40", 1);
  {
    PipeScreen s("xterm-256color");
    ASSERT_NE(s.screen, nullptr);
    EXPECT_EQ(get_escdelay(), 40);
  }
  unsetenv("ESCDELAY");
}

}  // namespace
