// The real terminal back end under tmux, driven through termprobe: what the
// terminal shows for the grid, the keys as they arrive, and the terminal's
// state after every way out of the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/tmux_testing.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kProbe = TERMPROBE_BIN;

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The cells x1..x2 of row y as one string.
std::string Text(const StyledScreen& s, int y, int x1, int x2) {
  std::string out;
  for (int x = x1; x <= x2; ++x) out += s.at(y - 1).at(x - 1).text;
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const ScreenCell& At(const StyledScreen& s, int x, int y) { return s.at(y - 1).at(x - 1); }

bool StartProbe(TmuxPane& pane, TmuxOptions options = {}) {
  return pane.Start("exec " + ShellQuote(kProbe), options) && pane.WaitForText("video mode") &&
         pane.WaitStable();
}

// The glyph rows: bytes 00h-FFh, 32 to a row, framed by the single line.
const char* const kGlyphRows[8] = {
    "│  ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼ │",  "│  !\"#$%&'()*+,-./0123456789:;<=>? │",
    "│ @ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_ │", "│ `abcdefghijklmnopqrstuvwxyz{|}~⌂ │",
    "│ ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ │",  "│ áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐ │",
    "│ └┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀ │",  "│ αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0 │",
};

TEST(TerminalScreen, ShowsEveryGlyphAsTheGridHolds) {
  TmuxPane pane;
  ASSERT_TRUE(StartProbe(pane));
  EXPECT_TRUE(pane.AlternateOn());
  const StyledScreen s = pane.Cells();
  ASSERT_GE(s.size(), 25u);
  EXPECT_EQ(Text(s, 2, 1, 36), "┌" + Repeat("─", 34) + "┐");
  for (int r = 0; r < 8; ++r) EXPECT_EQ(Text(s, 3 + r, 1, 36), kGlyphRows[r]) << "glyph row " << r;
  EXPECT_EQ(Text(s, 12, 1, 1) + Text(s, 12, 36, 36), "└┘");
  EXPECT_EQ(Text(s, 3, 40, 41) + Text(s, 3, 78, 78) + Text(s, 11, 40, 40) + Text(s, 11, 78, 78) +
                Text(s, 6, 40, 40),
            "╔═╗╚╝║");
  EXPECT_EQ(Text(s, 25, 1, 36), " q Quit  b Bell  p Pause  h Cursor  ");
  EXPECT_EQ(Text(s, 14, 2, 13), "video mode 3");
  // Nothing outside the grid's text: no stray bytes from control codes.
  EXPECT_EQ(Text(s, 13, 1, 80), std::string(80, ' '));
}

struct ColourCase {
  const char* term;
  const char* noColor;
  const char* videoMode;
  // Expected styles: YELLOW (1Eh), RED (4Fh), GREEN (02h), status key (74h),
  // BOLD (0Fh), PLAIN (07h), REVERSE (70h).
  ScreenCell yellow, red, green, statusKey, bold, plain, reverse;
};

ScreenCell Style(int fg, int bg, bool bold = false, bool reverse = false) {
  ScreenCell c;
  c.fg = fg;
  c.bg = bg;
  c.bold = bold;
  c.reverse = reverse;
  return c;
}

void ExpectStyle(const ScreenCell& got, const ScreenCell& want, const std::string& what) {
  EXPECT_EQ(got.fg, want.fg) << what << " foreground";
  EXPECT_EQ(got.bg, want.bg) << what << " background";
  EXPECT_EQ(got.bold, want.bold) << what << " bold";
  EXPECT_EQ(got.reverse, want.reverse) << what << " reverse";
}

TEST(TerminalScreen, AttributesShowInPcColourOrder) {
  const ColourCase cases[] = {
      // 256 colours: bright foregrounds are colours 8-15.
      {"xterm-256color", "", "video mode 3", Style(11, 4), Style(15, 1), Style(2, 0), Style(1, 7),
       Style(15, 0), Style(7, 0), Style(0, 7)},
      {"tmux-256color", "", "video mode 3", Style(11, 4), Style(15, 1), Style(2, 0), Style(1, 7),
       Style(15, 0), Style(7, 0), Style(0, 7)},
      // 8 colours: bright foregrounds are bold.
      {"screen", "", "video mode 3", Style(3, 4, true), Style(7, 1, true), Style(2, 0), Style(1, 7),
       Style(7, 0, true), Style(7, 0), Style(0, 7)},
      // NO_COLOR: monochrome, 0Fh bold, 07h plain, 70h reverse.
      {"xterm-256color", "1", "video mode 7", Style(-1, -1, true, true), Style(-1, -1, true, true),
       Style(-1, -1), Style(-1, -1, false, true), Style(-1, -1, true), Style(-1, -1),
       Style(-1, -1, false, true)},
      // No colours in the terminal description: monochrome too.
      {"vt100", "", "video mode 7", Style(-1, -1, true, true), Style(-1, -1, true, true), Style(-1, -1),
       Style(-1, -1, false, true), Style(-1, -1, true), Style(-1, -1), Style(-1, -1, false, true)},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(std::string(c.term) + (*c.noColor != '\0' ? " NO_COLOR" : ""));
    TmuxPane pane;
    TmuxOptions options;
    options.term = c.term;
    if (*c.noColor != '\0') options.env.push_back(std::string("NO_COLOR=") + c.noColor);
    ASSERT_TRUE(StartProbe(pane, options));
    const StyledScreen s = pane.Cells();
    ASSERT_GE(s.size(), 25u);
    EXPECT_EQ(Text(s, 14, 2, 13), c.videoMode);
    ExpectStyle(At(s, 24, 20), c.yellow, "YELLOW");
    ExpectStyle(At(s, 32, 20), c.red, "RED");
    ExpectStyle(At(s, 37, 20), c.green, "GREEN");
    ExpectStyle(At(s, 2, 25), c.statusKey, "status key");
    ExpectStyle(At(s, 2, 20), c.bold, "BOLD");
    ExpectStyle(At(s, 8, 20), c.plain, "PLAIN");
    ExpectStyle(At(s, 15, 20), c.reverse, "REVERSE");
  }
}

TEST(TerminalScreen, WithoutUtf8FramesUseLines) {
  TmuxPane pane;
  TmuxOptions options;
  options.env = {"LC_ALL=C"};
  ASSERT_TRUE(StartProbe(pane, options));
  const StyledScreen s = pane.Cells();
  ASSERT_GE(s.size(), 25u);
  // Frame corners and lines in the line-drawing set.
  // clang-format off
  for (auto [x, y, letter] : {std::tuple{1, 2, "l"}, {36, 2, "k"}, {2, 2, "q"}, {1, 3, "x"}, {1, 12, "m"},
                              {40, 3, "l"}, {41, 3, "q"}, {78, 11, "j"}}) {
    // clang-format on
    EXPECT_EQ(At(s, x, y).text, letter) << x << "," << y;
    EXPECT_TRUE(At(s, x, y).lineDrawing) << x << "," << y;
  }
  // Control-code pictures, accented letters and Greek as plain ASCII.
  EXPECT_EQ(Text(s, 3, 3, 10), " @@v***o");
  EXPECT_EQ(Text(s, 7, 3, 10), "Cueaaaac");
  EXPECT_EQ(Text(s, 10, 3, 6), "aBGp");
  EXPECT_FALSE(At(s, 4, 3).lineDrawing);
  for (const auto& row : s) {
    for (const ScreenCell& cell : row) {
      ASSERT_EQ(cell.text.size(), 1u) << "a byte outside ASCII reached the terminal";
      ASSERT_GE(static_cast<unsigned char>(cell.text[0]), 0x20);
      ASSERT_LT(static_cast<unsigned char>(cell.text[0]), 0x7F);
    }
  }
}

struct KeyCase {
  const char* name;  // tmux key name
  const char* code;  // as termprobe echoes it
};

const KeyCase kKeys[] = {
    {"F1", "0 59"},    {"F2", "0 60"},   {"F3", "0 61"},   {"F4", "0 62"}, {"F5", "0 63"},   {"F6", "0 64"},
    {"F10", "0 68"},   {"Home", "0 71"}, {"End", "0 79"},  {"Up", "0 72"}, {"Down", "0 80"}, {"Left", "0 75"},
    {"Right", "0 77"}, {"PgUp", "0 73"}, {"PgDn", "0 81"}, {"IC", "0 82"}, {"DC", "0 83"},   {"BSpace", "8"},
    {"Enter", "13"},   {"Escape", "27"}, {"C-c", "3"},     {"C-s", "19"},  {"C-q", "17"},    {"C-x", "24"},
    {"C-a", "1"},      {"Tab", "9"},     {"a", "97"},      {"é", "130"},   {"ß", "225"},
};

TEST(TerminalKeys, TmuxKeysArriveAsPcCodes) {
  for (const char* term : {"xterm-256color", "tmux-256color", "screen", "linux"}) {
    SCOPED_TRACE(term);
    TmuxPane pane;
    TmuxOptions options;
    options.term = term;
    ASSERT_TRUE(StartProbe(pane, options));
    int n = 0;
    for (const KeyCase& k : kKeys) {
      pane.SendKeys({k.name});
      const std::string want = "key " + std::to_string(++n) + ": " + k.code + " ";
      ASSERT_TRUE(pane.WaitForText(want)) << k.name << ": row 16 is \"" << pane.Row(16) << "\"";
    }
  }
}

// Esc held with a key (Alt) is Esc, then that key; a whole sequence of a
// key the PC has no code for gives nothing, and the key after it arrives.
TEST(TerminalKeys, AltKeysAreEscThenTheKeyUnknownKeysGiveNothing) {
  for (const char* term : {"xterm-256color", "linux"}) {
    SCOPED_TRACE(term);
    TmuxPane pane;
    TmuxOptions options;
    options.term = term;
    ASSERT_TRUE(StartProbe(pane, options));
    pane.SendKeys({"M-n", "M-Y", "M-Up"});
    pane.SendText("\033[99~");
    pane.SendKeys({"a"});
    // Esc n, Esc Y, nothing, nothing, a: the a is the fifth key.
    ASSERT_TRUE(pane.WaitForText("key 5: 97 ")) << "row 16 is \"" << pane.Row(16) << "\"";
    pane.SendKeys({"Escape"});
    ASSERT_TRUE(pane.WaitForText("key 6: 27 ")) << "row 16 is \"" << pane.Row(16) << "\"";
  }
}

// Bytes that make no character in the locale's UTF-8 (Latin-1 letters from
// a terminal set up for another code page, Alt sent as the eighth bit) are
// no keys, however many come one after the other; they are not the end of
// the input, and the keys after them arrive.
TEST(TerminalKeys, BytesThatMakeNoCharacterAreNoEndOfInput) {
  TmuxPane pane;
  ASSERT_TRUE(StartProbe(pane));
  for (int i = 0; i < 8; ++i) {
    pane.SendBytes(i % 2 == 0 ? "\xE9" : "\xE1\xFF");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  pane.SendKeys({"a"});
  ASSERT_TRUE(pane.WaitForText("key 1: 97 ")) << "row 16 is \"" << pane.Row(16) << "\"";
  EXPECT_FALSE(pane.Dead());
}

TEST(TerminalKeys, KeysTypedDuringAPauseAreKept) {
  TmuxPane pane;
  ASSERT_TRUE(StartProbe(pane));
  pane.SendKeys({"p", "x", "y"});
  ASSERT_TRUE(pane.WaitForText("pausing"));
  ASSERT_TRUE(pane.WaitForText("key 3: 121 "));
  EXPECT_THAT(pane.Capture(), HasSubstr("paused "));
}

TEST(TerminalKeys, TheBreakSignalStaysIgnored) {
  TmuxPane pane;
  ASSERT_TRUE(StartProbe(pane));
  ASSERT_TRUE(pane.Signal("INT"));
  pane.SendKeys({"a"});
  ASSERT_TRUE(pane.WaitForText("key 1: 97 "));
  EXPECT_FALSE(pane.Dead());
}

TEST(TerminalScreen, CursorShowsUnlessShapeHidesIt) {
  TmuxPane pane;
  ASSERT_TRUE(StartProbe(pane));
  EXPECT_EQ(pane.Query("#{cursor_flag}"), "0");
  pane.SendKeys({"h"});
  ASSERT_TRUE(pane.WaitForText("key 1: 104 "));
  ASSERT_TRUE(pane.WaitStable());
  EXPECT_EQ(pane.Query("#{cursor_flag} #{cursor_x} #{cursor_y}"), "1 4 17");
  pane.SendKeys({"h"});
  ASSERT_TRUE(pane.WaitForText("key 2: 104 "));
  ASSERT_TRUE(pane.WaitStable());
  EXPECT_EQ(pane.Query("#{cursor_flag}"), "0");
}

TEST(TerminalScreen, BellRingsTheTerminalBell) {
  TmuxPane pane;
  ASSERT_TRUE(StartProbe(pane));
  EXPECT_EQ(pane.Query("#{window_bell_flag}"), "0");
  pane.SendKeys({"b"});
  ASSERT_TRUE(pane.WaitForText("key 1: 98 "));
  ASSERT_TRUE(pane.WaitStable());
  EXPECT_EQ(pane.Query("#{window_bell_flag}"), "1");
}

TEST(TerminalScreen, SmallTerminalShowsWhatFits) {
  TmuxPane pane;
  ASSERT_TRUE(StartProbe(pane));
  pane.Resize(60, 20);
  ASSERT_TRUE(pane.WaitForText("needs an 80 x 25 terminal"));
  ASSERT_TRUE(pane.WaitStable());
  StyledScreen s = pane.Cells();
  ASSERT_EQ(s.size(), 20u);
  EXPECT_THAT(Text(s, 20, 1, 60), HasSubstr("needs an 80 x 25 terminal"));
  EXPECT_EQ(Text(s, 3, 1, 36), kGlyphRows[0]);
  EXPECT_EQ(Text(s, 3, 40, 60), "╔" + Repeat("═", 20));
  // A narrower terminal gets a shorter notice, whole.
  for (const auto& [cols, rows, notice] : {std::tuple{45, 12, "needs an 80 x 25 terminal (this is 45 x 12)"},
                                           std::tuple{30, 8, "needs 80 x 25, is 30 x 8"},
                                           std::tuple{20, 5, "needs 80 x 25"}, std::tuple{14, 5, "80x25"}}) {
    pane.Resize(cols, rows);
    ASSERT_TRUE(pane.WaitForText(notice)) << cols << " x " << rows << ": " << pane.Capture();
  }
  pane.Resize(60, 20);
  ASSERT_TRUE(pane.WaitForText("needs an 80 x 25 terminal"));
  // Keys still work, and growing back repaints the whole grid.
  pane.SendKeys({"F2"});
  ASSERT_TRUE(pane.WaitForText("key 1: 0 60 "));
  pane.Resize(80, 25);
  ASSERT_TRUE(pane.WaitForText("q Quit"));
  ASSERT_TRUE(pane.WaitStable());
  s = pane.Cells();
  ASSERT_EQ(s.size(), 25u);
  EXPECT_THAT(pane.Capture(), Not(HasSubstr("needs an 80 x 25")));
  EXPECT_EQ(Text(s, 3, 78, 78), "╗");
  EXPECT_EQ(Text(s, 20, 2, 5), "BOLD");
  EXPECT_EQ(Text(s, 16, 2, 13), "key 1: 0 60 ");
  for (int r = 0; r < 8; ++r) EXPECT_EQ(Text(s, 3 + r, 1, 36), kGlyphRows[r]);
}

// The terminal modes a shell finds after the program: the normal, cooked
// ones. stty -a lists each flag, with a '-' when it is off.
void ExpectCookedModes(const std::string& stty) {
  std::istringstream words(stty);
  std::vector<std::string> all;
  for (std::string w; words >> w;) all.push_back(w);
  for (const char* flag : {"icanon", "echo", "isig", "icrnl", "opost", "onlcr", "ixon"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), flag), all.end()) << flag << " is off:\n" << stty;
  }
}

struct SignalCase {
  const char* name;  // a signal, or the key that ends the probe
  int number;        // 0 for a key
};

TEST(TerminalExit, EveryWayOutRestoresTerminal) {
  const SignalCase cases[] = {
      {"TERM", 15}, {"HUP", 1}, {"QUIT", 3},                           // exit steps, then the signal
      {"SEGV", 11}, {"BUS", 7}, {"FPE", 8},  {"ABRT", 6}, {"ILL", 4},  // crashes
      {"q", 0},     {"r", 0},  // the normal end, and a plain return from main
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxPane pane;
    // A plain non-interactive shell starts the probe under a known pid and
    // reports the terminal modes when it is gone.
    const std::string script = "ulimit -c 0; sh -c 'echo $$ > probe.pid; exec \"$0\"' " + ShellQuote(kProbe) +
                               "; echo \"status $?\"; stty -a > stty.txt; echo shell-done; exec cat";
    TmuxOptions options;
    // A sanitizer build would report the crash signals itself.
    options.env = {
        "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"};
    ASSERT_TRUE(pane.Start("exec dash -c " + ShellQuote(script), options));
    ASSERT_TRUE(pane.WaitForText("video mode"));
    ASSERT_TRUE(pane.WaitStable());
    ASSERT_TRUE(pane.AlternateOn());
    if (c.number != 0) {
      const int pid = std::stoi(ReadAll(pane.TempDir() / "probe.pid"));
      ASSERT_TRUE(pane.Signal(c.name, pid));
    } else {
      pane.SendKeys({c.name});
    }
    ASSERT_TRUE(pane.WaitForText("shell-done")) << pane.Capture();
    EXPECT_THAT(pane.Capture(), HasSubstr("status " + std::to_string(c.number == 0 ? 0 : 128 + c.number)));
    EXPECT_FALSE(pane.AlternateOn());
    EXPECT_EQ(pane.Query("#{cursor_flag}"), "1");
    ExpectCookedModes(ReadAll(pane.TempDir() / "stty.txt"));
  }
}

TEST(TerminalExit, ClosingTheTerminalEndsTheProgram) {
  TmuxPane pane;
  ASSERT_TRUE(pane.Start("exec " + ShellQuote(kProbe)));
  ASSERT_TRUE(pane.WaitForText("video mode"));
  // Closing the pane hangs the terminal up under the program.
  const int pid = pane.PanePid();
  ASSERT_GT(pid, 0);
  pane.Tmux("kill-pane -t zk");
  // The process ends soon after: it is gone, or a zombie that tmux has not
  // reaped yet.
  const auto gone = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!gone() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone());
}

TEST(TerminalStartFailure, UnusableTerminalIsRefused) {
  struct Case {
    std::string command;
    std::string term;
    std::string says;
  };
  const Case cases[] = {
      {ShellQuote(kProbe) + " </dev/null", "xterm-256color", "termprobe: standard input is not a terminal"},
      {ShellQuote(kProbe) + " >out.txt", "xterm-256color", "termprobe: standard output is not a terminal"},
      {ShellQuote(kProbe), "no-such-terminal",
       "termprobe: the terminal type \"no-such-terminal\" is unknown"},
      {ShellQuote(ZKMSHIFT_BIN), "no-such-terminal",
       "zkmshift: interactive mode needs a terminal: the terminal type \"no-such-terminal\" is unknown"},
      // Known, but it can neither place the cursor nor clear the screen.
      {ShellQuote(kProbe), "dumb",
       "termprobe: the terminal type \"dumb\" is unknown or cannot show a full screen"},
      {ShellQuote(ZKMSHIFT_BIN), "dumb",
       "zkmshift: interactive mode needs a terminal: the terminal type \"dumb\" is unknown or cannot show a full "
       "screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " TERM=" + c.term);
    TmuxPane pane;
    TmuxOptions options;
    options.term = c.term;
    // The terminal library keeps a block it allocated for a terminal type it
    // could not find; a sanitizer build would report it at exit.
    std::ofstream(pane.TempDir() / "lsan.supp") << "leak:new_prescr\n";
    options.env = {"LSAN_OPTIONS=suppressions=" + (pane.TempDir() / "lsan.supp").string()};
    ASSERT_TRUE(pane.Start(c.command + "; echo \"status $?\"; exec cat", options));
    ASSERT_TRUE(pane.WaitForText("status "));
    std::string screen = pane.Capture();
    std::erase(screen, '\n');  // a long line wraps
    EXPECT_THAT(screen, HasSubstr(c.says));
    EXPECT_THAT(screen, HasSubstr("status 2"));
  }
}

}  // namespace
