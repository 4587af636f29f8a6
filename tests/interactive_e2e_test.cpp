// The full-screen librarian through the real binary, in a tmux pane of
// 80 x 25.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/banner_testing.h"
#include "tests/run_testing.h"
#include "tests/tmux_testing.h"
#include "tools/unitbuilder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const UnitDesc kSystem =
    TestUnit("SYSTEM", 1).WithCode(9120).WithData(1630).WithExtra(2).WithSymbols(300).WithReserved(0x33);
const UnitDesc kCrt = TestUnit("CRT", 2)
                          .WithUses({"SYSTEM", "DOS"})
                          .WithCode(4480)
                          .WithData(96)
                          .WithExtra(2)
                          .WithSymbols(300)
                          .WithReserved(0x33);
const UnitDesc kGraph = TestUnit("GRAPH", 3)
                            .WithUses({"SYSTEM", "DOS", "CRT"})
                            .WithCode(28600)
                            .WithData(4096)
                            .WithExtra(2)
                            .WithSymbols(300)
                            .WithReserved(0x33);
const UnitDesc kPlotz = TestUnit("PLOTZ3", 4)
                            .WithUses({"SYSTEM", "GRAPH"})
                            .WithCode(640)
                            .WithData(270)
                            .WithExtra(2)
                            .WithSymbols(300)
                            .WithReserved(0x33);

// The file-size line of a file of n bytes.
std::string FileSizeText(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "File size:%6zu K", (n + 512) >> 10);
  return buf;
}

// A row without its trailing blanks, as tmux shows it.
std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Polls until the file holds exactly `want`.
bool WaitForFile(const fs::path& file, const Bytes& want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(file) && ReadBytes(file.string()) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The program runs in WORK below the pane's directory; the shell that
// started it writes its exit status beside that. (tmux itself does not
// always come to collect the status of a program that has ended.)
fs::path WorkDir(TmuxPane& pane) { return pane.TempDir() / "WORK"; }

bool StartLibrarian(TmuxPane& pane, const std::string& params, std::vector<std::string> env = {}) {
  fs::create_directories(WorkDir(pane));
  TmuxOptions options;
  options.dir = WorkDir(pane);
  options.env = std::move(env);
  return pane.Start(ShellQuote(ZKMSHIFT_BIN) + (params.empty() ? "" : " " + params) + "; echo $? > ../STATUS",
                    options);
}

// Polls until the program has ended; its exit status, -1 at the deadline.
int ExitStatusOf(TmuxPane& pane) {
  const fs::path file = pane.TempDir() / "STATUS";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (fs::exists(file)) {
      const Bytes b = ReadBytes(file.string());
      if (!b.empty() && b.back() == '\n') return std::stoi(std::string(b.begin(), b.end()));
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// What the screen shows: every character, and the colours of every cell
// that is not blank (the colour of a blank's foreground cannot be seen).
// Blanks at the end of a row are left out: tmux keeps those of a cleared
// line apart from written ones, which look the same. With `maskRow`, the
// digits of that row are left out too.
std::string VisibleOf(TmuxPane& pane, int maskRow = 0) {
  std::string v;
  int y = 0;
  for (auto row : pane.Cells()) {
    ++y;
    while (!row.empty() && row.back().text == " ") row.pop_back();
    for (const auto& c : row) {
      v += y == maskRow && c.text.size() == 1 && c.text[0] >= '0' && c.text[0] <= '9' ? "#" : c.text;
      v += "/" + std::to_string(c.bg);
      if (c.text != " ") v += "," + std::to_string(c.fg) + (c.bold ? "b" : "");
      v += ' ';
    }
    v += '\n';
  }
  return v;
}

class InteractiveE2E : public ::testing::Test {
 protected:
  fs::path File(const std::string& name) { return WorkDir(pane_) / name; }
  void Put(const std::string& name, const std::vector<UnitDesc>& descs) {
    fs::create_directories(WorkDir(pane_));
    ASSERT_TRUE(WriteBytes(File(name).string(), BuildLibrary(descs)));
  }
  // Starts the librarian with these parameters and waits for its first screen.
  void Run(const std::string& params = "", std::vector<std::string> env = {}) {
    ASSERT_TRUE(StartLibrarian(pane_, params, std::move(env)));
    ASSERT_TRUE(pane_.WaitForText("Esc-Quit"));
    ASSERT_TRUE(pane_.WaitStable());
  }
  void Keys(std::initializer_list<std::string_view> keys) {
    pane_.SendKeys(keys);
    ASSERT_TRUE(pane_.WaitStable());
  }
  std::string Visible() { return VisibleOf(pane_); }
  // Background colour of the cell at (x, y).
  int Bg(int x, int y) {
    return pane_.Cells()[static_cast<std::size_t>(y - 1)][static_cast<std::size_t>(x - 1)].bg;
  }

  TmuxPane pane_;
};

TEST_F(InteractiveE2E, FirstScreenShowsTitlesAndPanes) {
  Put("ZELKOR.ZKB", {kSystem, kCrt, kGraph});
  Run();
  EXPECT_EQ(Trim(pane_.Row(1)), std::string(29, ' ') + "Zelkor Unit Librarian");
  EXPECT_EQ(Trim(pane_.Row(2)), std::string(34, ' ') + kVersionText);
  const std::string frames = pane_.Row(4);
  EXPECT_THAT(frames, StartsWith("╔"));
  EXPECT_THAT(frames, HasSubstr("ZELKOR.ZKB ═"));
  EXPECT_THAT(frames, HasSubstr("╗  ┌"));
  EXPECT_THAT(frames, HasSubstr("NONAME.ZKM ─"));
  EXPECT_THAT(frames, HasSubstr("┐"));
  EXPECT_EQ(pane_.Row(5), "║ Unit      Code  Data  Syms Uses     ║  │ Unit      Code  Data  Syms Uses     │");
  EXPECT_THAT(pane_.Row(6), StartsWith("║─────────────────────────────────────║"));
  EXPECT_THAT(pane_.Row(7), StartsWith("║ SYSTEM    9120  1632   300          ║  │ "));
  EXPECT_THAT(pane_.Row(8), StartsWith("║ CRT       4480    98   300 DOS      ║"));
  EXPECT_THAT(pane_.Row(9), StartsWith("║ GRAPH    28600  4098   300 DOS...   ║"));
  EXPECT_THAT(pane_.Row(10), StartsWith("║                                     ║"));
  EXPECT_THAT(pane_.Row(20), StartsWith("╚═════"));
  EXPECT_THAT(pane_.Row(20), HasSubstr("└─────"));
  EXPECT_EQ(Trim(pane_.Row(22)), "     " + FileSizeText(BuildLibrary({kSystem, kCrt, kGraph}).size()));
  EXPECT_THAT(pane_.Row(23), StartsWith("     Drive C:"));
  EXPECT_THAT(pane_.Row(23), HasSubstr(" K free"));
  // The free space in full, not cut to 16 bits; other programs may write
  // meanwhile, so it only has to come close.
  const std::string freeRow = pane_.Row(23);
  const double shownK = std::stod(freeRow.substr(13, freeRow.find(" K free") - 13));
  const double actualK = static_cast<double>(fs::space(WorkDir(pane_)).available) / 1024.0;
  EXPECT_NEAR(shownK, actualK, actualK / 100 + 1024) << freeRow;
  EXPECT_EQ(Trim(pane_.Row(25)),
            " F1-Help F2-Save F3-New F4-Info F6-Switch +-Mark Ins-Copy Del-Delete Esc-Quit");
  // The bar stands on the first unit of the left pane only; the cursor is hidden.
  EXPECT_NE(Bg(3, 7), Bg(3, 8));
  EXPECT_EQ(Bg(3, 8), Bg(44, 7));
  EXPECT_EQ(pane_.Query("#{cursor_flag}"), "0");
  Keys({"Escape"});
  EXPECT_EQ(ExitStatusOf(pane_), 0);
}

// Under LANG=C both frames are single lines: the current pane's title is
// in reverse video instead, an empty pane's too.
TEST_F(InteractiveE2E, WithoutUtf8TheCurrentPaneShowsByItsTitle) {
  Put("ZELKOR.ZKB", {kSystem, kCrt});
  Run("", {"LANG=C"});
  // The cells of a pane's title on row 4, and whether all of them are shown
  // in reverse video against the frame's line beside them.
  const auto titleReversed = [this](int left) {
    const StyledScreen s = pane_.Cells();
    const std::vector<ScreenCell>& row = s.at(3);
    const ScreenCell& line = row.at(static_cast<std::size_t>(left));  // the frame line after the corner
    EXPECT_TRUE(line.lineDrawing);
    int cells = 0;
    bool reversed = true;
    for (int x = left; x < left + 38; ++x) {
      const ScreenCell& c = row.at(static_cast<std::size_t>(x));
      if (c.lineDrawing) continue;
      ++cells;
      reversed = reversed && c.fg == line.bg && c.bg == line.fg;
    }
    EXPECT_GT(cells, 10) << "no title on the frame";
    return reversed && cells > 0;
  };
  const auto pane = [this](int left) {
    std::string s;
    for (int x = left; x < left + 39; ++x) s += pane_.Cells().at(3).at(static_cast<std::size_t>(x)).text;
    return s;
  };
  EXPECT_THAT(pane(0), HasSubstr("ZELKOR.ZKB"));
  EXPECT_TRUE(titleReversed(0));
  EXPECT_FALSE(titleReversed(41));
  Keys({"F6"});  // to the empty right pane
  EXPECT_FALSE(titleReversed(0));
  EXPECT_TRUE(titleReversed(41));
  EXPECT_THAT(pane(41), HasSubstr("NONAME.ZKM"));
  Keys({"F6"});
  EXPECT_TRUE(titleReversed(0));
  EXPECT_FALSE(titleReversed(41));
  Keys({"Escape"});
  EXPECT_EQ(ExitStatusOf(pane_), 0);
}

// While the terminal is too small, keys that would change something only
// ring the bell and the bar still moves; a quit with a question to ask
// waits until the terminal is large enough to show it.
TEST_F(InteractiveE2E, KeysWhileTheTerminalIsTooSmall) {
  Put("ZELKOR.ZKB", {kSystem, kCrt});
  const Bytes lib = BuildLibrary({kSystem, kCrt});
  Run();
  pane_.Resize(60, 20);
  ASSERT_TRUE(pane_.WaitForText("needs an 80 x 25 terminal"));
  EXPECT_EQ(pane_.Query("#{window_bell_flag}"), "0");
  Keys({"+", "DC", "Down"});
  EXPECT_EQ(pane_.Query("#{window_bell_flag}"), "1");
  pane_.Resize(80, 25);
  ASSERT_TRUE(pane_.WaitForText("Esc-Quit"));
  ASSERT_TRUE(pane_.WaitStable());
  EXPECT_THAT(pane_.Row(7), StartsWith("║ SYSTEM ")) << "not marked, not deleted";
  EXPECT_THAT(pane_.Row(8), StartsWith("║ CRT "));
  EXPECT_NE(Bg(3, 8), Bg(3, 7)) << "the bar moved to CRT";

  Keys({"+", "DC"});
  EXPECT_THAT(pane_.Row(7), StartsWith("║ SYSTEM "));
  pane_.Resize(60, 20);
  ASSERT_TRUE(pane_.WaitForText("needs an 80 x 25 terminal"));
  Keys({"Escape"});
  // The quit waits, and says so; the bar still moves meanwhile.
  ASSERT_TRUE(pane_.WaitForText("a question is waiting"));
  EXPECT_THAT(pane_.Capture(), Not(HasSubstr("(Y/N)?")));
  EXPECT_FALSE(fs::exists(pane_.TempDir() / "STATUS"));
  const int bells = pane_.Query("#{window_bell_flag}") == "1" ? 1 : 0;
  Keys({"Up"});
  EXPECT_EQ(Bg(3, 8), Bg(3, 9)) << "the bar left CRT";
  EXPECT_NE(Bg(3, 7), Bg(3, 8)) << "the bar is on SYSTEM";
  EXPECT_EQ(pane_.Query("#{window_bell_flag}") == "1" ? 1 : 0, bells);
  pane_.Resize(80, 25);
  ASSERT_TRUE(pane_.WaitForText("(Y/N)?")) << pane_.Capture();
  Keys({"n"});
  EXPECT_EQ(ExitStatusOf(pane_), 0);
  EXPECT_EQ(ReadBytes(File("ZELKOR.ZKB").string()), lib);
}

TEST_F(InteractiveE2E, MarkedUnitsCopiedAndSaved) {
  Put("ZELKOR.ZKB", {kSystem, kCrt, kGraph});
  Put("OTHER.ZKB", {kPlotz});
  Run("ZELKOR.ZKB OTHER.ZKB");
  Keys({"Down", "+", "Down", "+"});
  EXPECT_THAT(pane_.Row(8), StartsWith("║►CRT "));
  EXPECT_THAT(pane_.Row(9), StartsWith("║►GRAPH "));
  Keys({"IC"});
  EXPECT_THAT(pane_.Row(7), HasSubstr("│ PLOTZ3 "));
  EXPECT_THAT(pane_.Row(8), HasSubstr("│►CRT "));
  EXPECT_THAT(pane_.Row(9), HasSubstr("│►GRAPH "));
  EXPECT_THAT(pane_.Row(8), StartsWith("║ CRT ")) << "the source marks are gone";
  Keys({"F6", "F2"});
  EXPECT_TRUE(WaitForFile(File("OTHER.ZKB"), CanonicalLibrary({kPlotz, kCrt, kGraph})));
  EXPECT_EQ(ReadBytes(File("ZELKOR.ZKB").string()), BuildLibrary({kSystem, kCrt, kGraph}));
  ASSERT_TRUE(pane_.WaitStable());
  EXPECT_THAT(pane_.Row(22).substr(45),
              StartsWith(FileSizeText(CanonicalLibrary({kPlotz, kCrt, kGraph}).size())));
  // Nothing is modified any more: Esc ends at once.
  Keys({"Escape"});
  EXPECT_EQ(ExitStatusOf(pane_), 0);
}

TEST_F(InteractiveE2E, HelpShowsTwoPagesAndRestoresTheScreen) {
  Put("ZELKOR.ZKB", {kSystem});
  Run();
  const std::string before = Visible();
  pane_.SendKeys({"F1"});
  ASSERT_TRUE(pane_.WaitForText("Hot Key Reference"));
  ASSERT_TRUE(pane_.WaitStable());
  EXPECT_THAT(pane_.Row(4), HasSubstr("═ Help ═"));
  EXPECT_THAT(pane_.Row(6), HasSubstr("Modshunt"));
  EXPECT_THAT(pane_.Row(13), HasSubstr("  F1     Help"));
  // The keys that move the bar, on the page's last row.
  EXPECT_THAT(pane_.Row(22), HasSubstr("UP, DOWN, HOME, END, PGUP, PGDN"));
  EXPECT_THAT(pane_.Row(25), StartsWith(" Enter-Next Page Esc-Exit Help "));
  pane_.SendKeys({"Enter"});
  ASSERT_TRUE(pane_.WaitForText("Command Line Usage:"));
  ASSERT_TRUE(pane_.WaitStable());
  EXPECT_THAT(pane_.Capture(), Not(HasSubstr("Hot Key Reference")));
  EXPECT_THAT(pane_.Row(20), HasSubstr("   zkmshift zelkor.zkb /*plotz3"));
  EXPECT_THAT(pane_.Row(25), StartsWith(" Esc-Exit Help "));
  Keys({"Escape"});
  EXPECT_EQ(Visible(), before);
}

// Over a slow link the bytes of F1 (xterm's Esc O P) can arrive apart: it is
// still F1, not an Esc that would quit.
TEST_F(InteractiveE2E, AFunctionKeySplitByASlowLinkIsStillThatKey) {
  Put("ZELKOR.ZKB", {kSystem});
  Run();
  for (const char* part : {"\033", "O", "P"}) {
    pane_.SendText(part);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(pane_.WaitForText("Hot Key Reference")) << pane_.Capture();
  EXPECT_FALSE(fs::exists(pane_.TempDir() / "STATUS")) << "the program ended";
  Keys({"Escape"});
  EXPECT_THAT(pane_.Capture(), Not(HasSubstr("Hot Key Reference")));
  Keys({"Escape"});
  EXPECT_EQ(ExitStatusOf(pane_), 0);
}

TEST_F(InteractiveE2E, UnitInformationShowsSizesAndUses) {
  Put("ZELKOR.ZKB", {kSystem, kGraph});
  Run();
  const std::string before = Visible();
  Keys({"Down", "F4"});
  EXPECT_THAT(pane_.Row(5), HasSubstr("═ Get Unit Info ═"));
  EXPECT_THAT(pane_.Row(6), StartsWith("║ Unit name               GRAPH "));
  EXPECT_THAT(pane_.Row(7), StartsWith("║ Code size               28600 "));
  EXPECT_THAT(pane_.Row(8), StartsWith("║ Data size                4098 "));
  EXPECT_THAT(pane_.Row(9), StartsWith("║ Symbols space             300 "));
  EXPECT_THAT(pane_.Row(11), StartsWith("║ Uses SYSTEM, DOS, CRT. "));
  EXPECT_THAT(pane_.Row(25), StartsWith(" Any Key-Exit "));
  // A function key only closes the window.
  Keys({"F3"});
  Keys({"Up"});
  EXPECT_EQ(Visible(), before);
}

struct QuitCase {
  const char* First;   // answer about the other pane (the right one)
  const char* Second;  // answer about the current pane
};

TEST_F(InteractiveE2E, DeletionsSavedOnlyOnYes) {
  for (const QuitCase c : {QuitCase{"y", "n"}, QuitCase{"n", "Y"}}) {
    SCOPED_TRACE(std::string(c.First) + c.Second);
    TmuxPane pane;
    fs::create_directories(WorkDir(pane));
    const fs::path left = WorkDir(pane) / "ZELKOR.ZKB";
    const fs::path right = WorkDir(pane) / "OTHER.ZKB";
    ASSERT_TRUE(WriteBytes(left.string(), BuildLibrary({kSystem, kCrt, kGraph})));
    ASSERT_TRUE(WriteBytes(right.string(), BuildLibrary({kPlotz, kCrt})));
    ASSERT_TRUE(StartLibrarian(pane, "ZELKOR.ZKB OTHER.ZKB"));
    ASSERT_TRUE(pane.WaitForText("Esc-Quit"));
    // Delete PLOTZ3 on the right and CRT on the left; the left pane is current.
    pane.SendKeys({"F6", "+", "DC", "F6", "Down", "+", "DC"});
    ASSERT_TRUE(pane.WaitStable());
    EXPECT_THAT(pane.Row(7), StartsWith("║ SYSTEM "));
    EXPECT_THAT(pane.Row(8), StartsWith("║ GRAPH "));
    EXPECT_THAT(pane.Row(7), HasSubstr("│ CRT "));
    EXPECT_EQ(ReadBytes(left.string()), BuildLibrary({kSystem, kCrt, kGraph})) << "deleting writes nothing";

    pane.SendKeys({"Escape"});
    ASSERT_TRUE(pane.WaitForText("(Y/N)?"));
    EXPECT_THAT(pane.Row(9), HasSubstr("OTHER.ZKB (Y/N)?")) << "the other pane first";
    pane.SendText(c.First);
    ASSERT_TRUE(pane.WaitForText("ZELKOR.ZKB (Y/N)?"));
    pane.SendText(c.Second);
    EXPECT_EQ(ExitStatusOf(pane), 0);
    EXPECT_EQ(ReadBytes(right.string()),
              c.First[0] == 'y' ? CanonicalLibrary({kCrt}) : BuildLibrary({kPlotz, kCrt}));
    EXPECT_EQ(ReadBytes(left.string()), c.Second[0] == 'Y' ? CanonicalLibrary({kSystem, kGraph})
                                                           : BuildLibrary({kSystem, kCrt, kGraph}));
  }
}

// What the terminal is sent for a move of the bar: every byte the program
// writes reaches tmux, which copies the pane's output to a file.
TEST_F(InteractiveE2E, BarMoveAndPageSendLittle) {
  std::vector<UnitDesc> descs;
  for (int i = 1; i <= 60; ++i) {
    UnitDesc d;
    char name[16];
    std::snprintf(name, sizeof name, "UNIT%02d", i);
    d.Name = name;
    d.Uses = {"SYSTEM", "GRAPHICS"};
    d.CodeSize = static_cast<std::uint16_t>(100 * i);
    descs.push_back(d);
  }
  Put("BIG.ZKB", descs);
  Run("BIG.ZKB");
  const fs::path out = pane_.TempDir() / "output";
  ASSERT_EQ(pane_.Tmux("pipe-pane -O " + ShellQuote("cat >> " + ShellQuote(out.string()))), 0);
  // Bytes sent for the key: the output has settled when its size stays.
  auto sent = [&](std::string_view key) {
    auto size = [&] { return fs::exists(out) ? fs::file_size(out) : 0; };
    const auto before = size();
    pane_.SendKeys({key});
    EXPECT_TRUE(pane_.WaitStable());
    auto now = size();
    for (int quiet = 0; quiet < 3;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto later = size();
      quiet = later == now ? quiet + 1 : 0;
      now = later;
    }
    return now - before;
  };
  const auto down = sent("Down");
  const auto pageDown = sent("PgDn");  // bar to 15, the list down by one line
  const auto fullPage = sent("PgDn");  // bar to 28, every line of the list changes
  const auto end = sent("End");        // a repaint of the list, every line changing
  const auto home = sent("Home");      // and back
  std::printf("bytes sent: Down %ju, PgDn %ju, PgDn by a whole page %ju, End %ju, Home %ju\n",
              static_cast<std::uintmax_t>(down), static_cast<std::uintmax_t>(pageDown),
              static_cast<std::uintmax_t>(fullPage), static_cast<std::uintmax_t>(end),
              static_cast<std::uintmax_t>(home));
  EXPECT_GT(down, 0u);
  EXPECT_LE(down, 160u);
  EXPECT_GT(pageDown, 0u);
  EXPECT_GT(fullPage, 0u);
  const auto repaint = std::max(end, home);
  EXPECT_LE(pageDown, repaint);
  EXPECT_LE(fullPage, repaint);
  EXPECT_THAT(pane_.Row(7), ::testing::HasSubstr("UNIT01"));
}

// ---- the keyboard as a terminal user knows it ----

// Keys that come at once, faster than anyone types (a paste, a key held
// with Alt, a slow machine), are each still a key: an Esc is the Esc key
// and the bytes behind it keys of their own.
TEST_F(InteractiveE2E, NoTypedKeyIsLost) {
  struct Case {
    const char* What;
    std::vector<std::string> Setup;  // tmux keys first
    bool OpenHelp;
    std::vector<std::string> Texts;  // then these, each in one write, 10 ms apart
    bool Ends;                       // the program ended (with status 0)
  };
  const Case cases[] = {
      {"Esc and Down in one write: the help closes and the bar moves", {}, true, {"\033\033[B"}, false},
      {"Esc and Esc in one write: the help closes and the program quits", {}, true, {"\033\033"}, true},
      {"Esc, then n within 30 ms, on a modified pane: quits without saving",
       {"+", "DC"},
       false,
       {"\033", "n"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TmuxPane pane;
    fs::create_directories(WorkDir(pane));
    const fs::path lib = WorkDir(pane) / "ZELKOR.ZKB";
    ASSERT_TRUE(WriteBytes(lib.string(), BuildLibrary({kSystem, kCrt})));
    ASSERT_TRUE(StartLibrarian(pane, ""));
    ASSERT_TRUE(pane.WaitForText("Esc-Quit"));
    for (const std::string& k : c.Setup) pane.SendKeys({k});
    if (c.OpenHelp) {
      pane.SendKeys({"F1"});
      ASSERT_TRUE(pane.WaitForText("Hot Key Reference"));
    }
    ASSERT_TRUE(pane.WaitStable());
    for (const std::string& t : c.Texts) {
      pane.SendText(t);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (c.Ends) {
      EXPECT_EQ(ExitStatusOf(pane), 0) << pane.Capture();
    } else {
      ASSERT_TRUE(pane.WaitStable());
      EXPECT_THAT(pane.Capture(), Not(HasSubstr("Hot Key Reference")));
      const StyledScreen s = pane.Cells();
      EXPECT_NE(s.at(7).at(2).bg, s.at(6).at(2).bg) << "the bar is on CRT";
      EXPECT_FALSE(fs::exists(pane.TempDir() / "STATUS")) << "the program ended";
    }
    EXPECT_EQ(ReadBytes(lib.string()), BuildLibrary({kSystem, kCrt})) << "nothing was saved";
  }
}

// The state letter of process pid in /proc ('T' stopped, 'S' asleep, ...).
char ProcessState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return '?';
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

bool WaitForState(int pid, char state) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ProcessState(pid) != state) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Ctrl-L paints the screen anew over whatever else wrote to the terminal,
// at any key the program waits for; so does going on after a SIGSTOP.
TEST_F(InteractiveE2E, CtrlLAndSigcontRepaintTheScreen) {
  const struct {
    const char* What;
    std::vector<std::string> Setup;  // tmux keys
    bool ByStop;                     // SIGSTOP, the stray text, SIGCONT; else the stray text, Ctrl-L
    std::vector<std::string> Finish;
  } cases[] = {
      {"Ctrl-L in the lists", {}, false, {"Escape"}},
      {"Ctrl-L at the save question", {"+", "DC", "Escape"}, false, {"n"}},
      {"Ctrl-L in the help", {"F1"}, false, {"Escape", "Escape"}},
      {"SIGCONT after SIGSTOP", {}, true, {"Escape"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TmuxPane pane;
    fs::create_directories(WorkDir(pane));
    ASSERT_TRUE(WriteBytes((WorkDir(pane) / "ZELKOR.ZKB").string(), BuildLibrary({kSystem, kCrt})));
    TmuxOptions options;
    options.dir = WorkDir(pane);
    ASSERT_TRUE(pane.Start(
        "sh -c 'echo $$ > ../zk.pid; exec \"$0\"' " + ShellQuote(ZKMSHIFT_BIN) + "; echo $? > ../STATUS",
        options));
    ASSERT_TRUE(pane.WaitForText("Esc-Quit"));
    for (const std::string& k : c.Setup) pane.SendKeys({k});
    ASSERT_TRUE(pane.WaitStable());
    const std::string before = VisibleOf(pane);
    int pid = 0;
    std::ifstream(pane.TempDir() / "zk.pid") >> pid;
    ASSERT_GT(pid, 0);
    if (c.ByStop) {
      ASSERT_TRUE(pane.Signal("STOP", pid));
      ASSERT_TRUE(WaitForState(pid, 'T'));
    }
    {
      std::ofstream tty(pane.Query("#{pane_tty}"));
      ASSERT_TRUE(tty.good());
      tty << "\033[10;5HSTRAY TEXT FROM ELSEWHERE\033[2;1H\033[K" << std::flush;
    }
    ASSERT_TRUE(pane.WaitForText("STRAY TEXT"));
    if (c.ByStop) {
      ASSERT_TRUE(pane.Signal("CONT", pid));
    } else {
      pane.SendKeys({"C-l"});
    }
    ASSERT_TRUE(pane.WaitStable());
    EXPECT_EQ(VisibleOf(pane), before);
    for (const std::string& k : c.Finish) {
      pane.SendKeys({k});
      ASSERT_TRUE(pane.WaitStable());
    }
    EXPECT_EQ(ExitStatusOf(pane), 0);
  }
}

// Under a shell with job control, Ctrl-Z gives the terminal back and stops
// the program, as a SIGTSTP from outside does; fg (SIGCONT, and the terminal
// handed back) brings it back as it was, the open help window and all. A
// script (or make) that started the program is stopped with it, as the
// terminal's own suspend key stops the whole job, so that the shell takes
// the terminal back.
TEST_F(InteractiveE2E, CtrlZSuspendsAndFgResumes) {
  const struct {
    const char* What;
    bool ByKey;
    bool UnderAScript;
  } cases[] = {{"Ctrl-Z", true, false}, {"kill -TSTP", false, false}, {"Ctrl-Z under a script", true, true}};
  for (const auto& c : cases) {
    const bool byKey = c.ByKey;
    SCOPED_TRACE(c.What);
    TmuxPane pane;
    fs::create_directories(WorkDir(pane));
    ASSERT_TRUE(WriteBytes((WorkDir(pane) / "ZELKOR.ZKB").string(), BuildLibrary({kSystem, kCrt})));
    TmuxOptions options;
    options.dir = WorkDir(pane);
    ASSERT_TRUE(pane.Start("exec bash --norc --noprofile -i", options));
    const std::string run = "sh -c 'echo $$ > ../zk.pid; exec \"$0\"' " + ShellQuote(ZKMSHIFT_BIN);
    if (c.UnderAScript) {
      std::ofstream(pane.TempDir() / "job.sh") << run << "\n";
      pane.SendText("sh ../job.sh\r");
    } else {
      pane.SendText(run + "\r");
    }
    ASSERT_TRUE(pane.WaitForText("Esc-Quit"));
    pane.SendKeys({"F1"});
    ASSERT_TRUE(pane.WaitForText("Hot Key Reference"));
    ASSERT_TRUE(pane.WaitStable());
    const std::string before = VisibleOf(pane);
    int pid = 0;
    std::ifstream(pane.TempDir() / "zk.pid") >> pid;
    ASSERT_GT(pid, 0);

    if (byKey) {
      pane.SendKeys({"C-z"});
    } else {
      ASSERT_TRUE(pane.Signal("TSTP", pid));
    }
    ASSERT_TRUE(WaitForState(pid, 'T')) << "state " << ProcessState(pid);
    ASSERT_TRUE(pane.WaitForText("Stopped")) << pane.Capture();
    EXPECT_FALSE(pane.AlternateOn()) << "the terminal was given back";

    pane.SendText("fg\r");
    ASSERT_TRUE(pane.WaitForText("Hot Key Reference"));
    ASSERT_TRUE(pane.WaitStable());
    EXPECT_NE(ProcessState(pid), 'T');
    EXPECT_EQ(VisibleOf(pane), before);
    pane.SendKeys({"Escape"});
    ASSERT_TRUE(pane.WaitStable());
    EXPECT_THAT(pane.Capture(), Not(HasSubstr("Hot Key Reference")));
    pane.SendKeys({"Escape"});
    ASSERT_TRUE(WaitForState(pid, '?')) << "the program did not end";
    pane.SendText("echo status $?\r");
    EXPECT_TRUE(pane.WaitForText("status 0")) << pane.Capture();
  }
}

// A stopped program that the shell's `kill %1` ends (SIGTERM, then SIGCONT
// so that it can act on it) ends, with nothing saved, though it goes on in
// the background: the terminal is the shell's by then, and waiting to set
// its modes again would stop the program anew, for good.
TEST_F(InteractiveE2E, KillOfAStoppedProgramEndsIt) {
  for (const bool byKey : {true, false}) {
    SCOPED_TRACE(byKey ? "Ctrl-Z" : "SIGSTOP");
    TmuxPane pane;
    fs::create_directories(WorkDir(pane));
    const fs::path lib = WorkDir(pane) / "ZELKOR.ZKB";
    ASSERT_TRUE(WriteBytes(lib.string(), BuildLibrary({kSystem, kCrt})));
    // The job: a shell that outlives the signal and writes the program's
    // exit status, and the program with its pid.
    {
      std::ofstream job(pane.TempDir() / "job.sh");
      job << "trap '' TERM\n"
          << "sh -c 'echo $$ > ../zk.pid; exec \"$0\"' " << ShellQuote(ZKMSHIFT_BIN) << "\n"
          << "echo $? > ../STATUS\n";
    }
    TmuxOptions options;
    options.dir = WorkDir(pane);
    ASSERT_TRUE(pane.Start("exec bash --norc --noprofile -i", options));
    pane.SendText("sh ../job.sh\r");
    ASSERT_TRUE(pane.WaitForText("Esc-Quit"));
    pane.SendKeys({"+", "DC"});
    ASSERT_TRUE(pane.WaitStable());
    int pid = 0;
    std::ifstream(pane.TempDir() / "zk.pid") >> pid;
    ASSERT_GT(pid, 0);
    if (byKey) {
      pane.SendKeys({"C-z"});
    } else {
      // A stop of the whole job from outside, which the shell sees.
      ASSERT_EQ(::kill(-getpgid(pid), SIGSTOP), 0);
    }
    ASSERT_TRUE(WaitForState(pid, 'T'));
    ASSERT_TRUE(pane.WaitForText("Stopped")) << pane.Capture();

    pane.SendText("kill %1\r");
    EXPECT_EQ(ExitStatusOf(pane), 128 + SIGTERM) << "state " << ProcessState(pid) << "\n" << pane.Capture();
    EXPECT_EQ(ReadBytes(lib.string()), BuildLibrary({kSystem, kCrt})) << "something was saved";
    if (ProcessState(pid) == 'T') {
      ASSERT_TRUE(pane.Signal("KILL", pid));
    }
  }
}

// Started without job control (SIGTSTP ignored), the program cannot be
// suspended: Ctrl-Z rings the bell and changes nothing.
TEST_F(InteractiveE2E, CtrlZWithoutJobControlRingsTheBell) {
  Put("ZELKOR.ZKB", {kSystem, kCrt});
  TmuxOptions options;
  options.dir = WorkDir(pane_);
  ASSERT_TRUE(pane_.Start("trap '' TSTP; " + ShellQuote(ZKMSHIFT_BIN) + "; echo $? > ../STATUS", options));
  ASSERT_TRUE(pane_.WaitForText("Esc-Quit"));
  ASSERT_TRUE(pane_.WaitStable());
  const std::string before = Visible();
  EXPECT_EQ(pane_.Query("#{window_bell_flag}"), "0");
  Keys({"C-z"});
  EXPECT_EQ(pane_.Query("#{window_bell_flag}"), "1");
  EXPECT_TRUE(pane_.AlternateOn());
  EXPECT_EQ(Visible(), before);
  Keys({"Escape"});
  EXPECT_EQ(ExitStatusOf(pane_), 0);
}

// A question that the terminal has become too small to show whole takes no
// answer: y rings the bell and saves nothing; once the terminal is large
// enough again the question is there and takes its answer.
TEST_F(InteractiveE2E, AQuestionTheTerminalCannotShowTakesNoAnswer) {
  Put("ZELKOR.ZKB", {kSystem, kCrt});
  const Bytes lib = BuildLibrary({kSystem, kCrt});
  Run();
  Keys({"+", "DC", "Escape"});
  ASSERT_TRUE(pane_.WaitForText("(Y/N)?"));
  pane_.Resize(60, 20);
  ASSERT_TRUE(pane_.WaitForText("a question is waiting")) << pane_.Capture();
  EXPECT_EQ(pane_.Query("#{window_bell_flag}"), "0");
  Keys({"y"});
  EXPECT_EQ(pane_.Query("#{window_bell_flag}"), "1");
  EXPECT_EQ(ReadBytes(File("ZELKOR.ZKB").string()), lib) << "y saved";
  EXPECT_FALSE(fs::exists(pane_.TempDir() / "STATUS"));
  pane_.Resize(80, 25);
  // The whole box is back, its right edge too.
  ASSERT_TRUE(pane_.WaitForText("ZELKOR.ZKB (Y/N)?   │")) << pane_.Capture();
  EXPECT_THAT(pane_.Capture(), Not(HasSubstr("needs 80 x 25")));
  Keys({"n"});
  EXPECT_EQ(ExitStatusOf(pane_), 0);
  EXPECT_EQ(ReadBytes(File("ZELKOR.ZKB").string()), lib);
}

// A save that the system refuses says why in the error box, as batch mode
// does on standard error: here the user may not write in the directory.
TEST_F(InteractiveE2E, ARefusedSaveSaysWhy) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "cannot run the program as nobody (setpriv)";
  Put("ZELKOR.ZKB", {kSystem, kCrt});
  const Bytes lib = BuildLibrary({kSystem, kCrt});
  fs::permissions(pane_.TempDir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(WorkDir(pane_), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  TmuxOptions options;
  options.dir = WorkDir(pane_);
  ASSERT_TRUE(pane_.Start("setpriv --reuid=65534 --regid=65534 --clear-groups -- " +
                              ShellQuote(ZKMSHIFT_BIN) + "; echo $? > ../STATUS",
                          options));
  ASSERT_TRUE(pane_.WaitForText("Esc-Quit"));
  Keys({"+", "DC", "F2"});
  ASSERT_TRUE(pane_.WaitForText("Press ESC.")) << pane_.Capture();
  const std::string box = pane_.Capture();
  EXPECT_THAT(box, HasSubstr("Error writing file."));
  EXPECT_THAT(box, HasSubstr("File: "));
  EXPECT_THAT(pane_.Row(15), HasSubstr(" Permission denied ")) << box;
  Keys({"Escape", "Escape"});
  ASSERT_TRUE(pane_.WaitForText("(Y/N)?"));
  Keys({"n"});
  EXPECT_EQ(ExitStatusOf(pane_), 0);
  EXPECT_EQ(ReadBytes(File("ZELKOR.ZKB").string()), lib);
}

// The lock of a file held by `flock FILE ...` in the background, as a
// user's script holds a library, until Release (or the end of the test).
struct FlockHolder {
  fs::path Dir;
  std::string File;

  bool Hold(const fs::path& dir, const std::string& file) {
    Dir = dir;
    File = file;
    fs::remove(Dir / "held");
    fs::remove(Dir / "go");
    const std::string cmd = "cd " + ShellQuote(Dir.string()) + " && (flock " + ShellQuote(file) +
                            " sh -c 'touch held; i=0; until [ -e go ]; do i=$((i+1)); [ $i -gt 3000 ] && "
                            "break; sleep 0.01; done' >/dev/null 2>&1 &)";
    if (std::system(cmd.c_str()) != 0) return false;
    for (int i = 0; i < 500 && !fs::exists(Dir / "held"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(Dir / "held");
  }
  // Returns once the lock is free.
  void Release() {
    if (Dir.empty()) return;
    WriteBytes((Dir / "go").string(), {});
    const std::string free =
        "cd " + ShellQuote(Dir.string()) + " && flock -w 10 " + ShellQuote(File) + " true";
    (void)!std::system(free.c_str());
    fs::remove(Dir / "held");
    Dir.clear();
  }
  ~FlockHolder() { Release(); }
};

bool HaveFlock() { return std::system("flock -h >/dev/null 2>&1") == 0; }

// Polls until the screen no longer holds text; false at the deadline.
bool WaitGone(TmuxPane& pane, std::string_view text) {
  for (int i = 0; i < 250; ++i) {
    if (pane.Capture().find(text) == std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The rows (1-based) in which two screens of VisibleOf differ, for a
// failure message.
std::string RowsThatDiffer(const std::string& want, const std::string& got) {
  std::string rows;
  std::size_t a = 0, b = 0;
  for (int y = 1; a < want.size() || b < got.size(); ++y) {
    const std::size_t ea = std::min(want.find('\n', a), want.size());
    const std::size_t eb = std::min(got.find('\n', b), got.size());
    if (want.compare(a, ea - a, got, b, eb - b) != 0) rows += " " + std::to_string(y);
    a = ea + 1;
    b = eb + 1;
  }
  return "rows that differ:" + rows;
}
#define EXPECT_SAME_SCREEN(want, got)                \
  do {                                               \
    const std::string w_ = (want), g_ = (got);       \
    EXPECT_TRUE(w_ == g_) << RowsThatDiffer(w_, g_); \
  } while (false)

// The librarian on ZELKOR.ZKB in `dir`, its exit status and its pid
// written to `io`.
bool StartIn(TmuxPane& pane, const fs::path& dir, const fs::path& io) {
  TmuxOptions options;
  options.dir = dir;
  const std::string pid = ShellQuote((io / "PID").string());
  const std::string status = ShellQuote((io / "STATUS").string());
  fs::remove(io / "STATUS");
  return pane.Start("sh -c 'echo $$ > " + pid + "; exec \"$0\" \"$@\"' " + ShellQuote(ZKMSHIFT_BIN) +
                        " ZELKOR.ZKB; echo $? > " + status,
                    options);
}

// ZELKOR.ZKB holds SYSTEM, CRT and GRAPH; CRT is deleted in the pane.
void DeleteCrt(TmuxPane& pane) {
  ASSERT_TRUE(pane.WaitForText("Esc-Quit"));
  pane.SendKeys({"Down", "+", "DC"});
  ASSERT_TRUE(pane.WaitStable());
  ASSERT_THAT(pane.Row(8), StartsWith("║ GRAPH "));
}

// An F2 that finds the library held by a user's `flock`: it waits, and says
// so in a box. Esc gives it up: nothing saved, a message, and then the
// screen as before F2. Once the lock is free, F2 saves, and the screen is
// the one a save that did not wait leaves (the same keys in the same
// directory without the lock), also after the bar moves and after F3's
// picker has come and gone.
TEST_F(InteractiveE2E, ASaveThatWaitsForTheLockCanBeGivenUp) {
  if (!HaveFlock()) GTEST_SKIP() << "flock(1) is not installed (Debian package util-linux)";
  const fs::path work = WorkDir(pane_);
  const Bytes original = BuildLibrary({kSystem, kCrt, kGraph});
  const Bytes saved = CanonicalLibrary({kSystem, kGraph});
  fs::create_directories(work);
  // The free-space figure (row 23) is the file system's and may move.
  auto screen = [](TmuxPane& p) {
    EXPECT_TRUE(p.WaitStable());
    return VisibleOf(p, 23);
  };
  std::string unwaited, unwaitedDown, unwaitedF3;
  {
    TmuxPane reference;
    ASSERT_TRUE(WriteBytes((work / "ZELKOR.ZKB").string(), original));
    ASSERT_TRUE(StartIn(reference, work, reference.TempDir()));
    DeleteCrt(reference);
    reference.SendKeys({"F2"});
    ASSERT_TRUE(WaitForFile(work / "ZELKOR.ZKB", saved));
    ASSERT_TRUE(WaitGone(reference, "Saving"));
    unwaited = screen(reference);
    reference.SendKeys({"Down"});
    unwaitedDown = screen(reference);
    reference.SendKeys({"F3"});
    ASSERT_TRUE(reference.WaitForText("Load File Name"));
    reference.SendKeys({"Escape"});
    ASSERT_TRUE(WaitGone(reference, "Load File Name"));
    unwaitedF3 = screen(reference);
  }

  ASSERT_TRUE(WriteBytes((work / "ZELKOR.ZKB").string(), original));
  ASSERT_TRUE(StartIn(pane_, work, pane_.TempDir()));
  DeleteCrt(pane_);
  const std::string before = screen(pane_);
  FlockHolder holder;
  ASSERT_TRUE(holder.Hold(work, "ZELKOR.ZKB"));
  pane_.SendKeys({"F2"});
  ASSERT_TRUE(pane_.WaitForText("Press ESC to give up")) << pane_.Capture();
  EXPECT_THAT(pane_.Capture(), HasSubstr("Waiting for another zkmshift to finish with"));
  EXPECT_THAT(pane_.Capture(), Not(HasSubstr("Saving")));
  pane_.SendKeys({"Escape"});
  ASSERT_TRUE(pane_.WaitForText("nothing was saved")) << pane_.Capture();
  EXPECT_THAT(pane_.Capture(), Not(HasSubstr("Waiting for another zkmshift")));
  pane_.SendKeys({"Escape"});
  ASSERT_TRUE(WaitGone(pane_, "nothing was saved"));
  EXPECT_SAME_SCREEN(before, screen(pane_));
  EXPECT_EQ(ReadBytes((work / "ZELKOR.ZKB").string()), original);

  holder.Release();
  pane_.SendKeys({"F2"});
  ASSERT_TRUE(WaitForFile(work / "ZELKOR.ZKB", saved));
  ASSERT_TRUE(WaitGone(pane_, "Saving"));
  EXPECT_SAME_SCREEN(unwaited, screen(pane_));
  pane_.SendKeys({"Down"});
  EXPECT_SAME_SCREEN(unwaitedDown, screen(pane_));
  pane_.SendKeys({"F3"});
  ASSERT_TRUE(pane_.WaitForText("Load File Name"));
  pane_.SendKeys({"Escape"});
  ASSERT_TRUE(WaitGone(pane_, "Load File Name"));
  EXPECT_SAME_SCREEN(unwaitedF3, screen(pane_));
}

// SIGTERM or SIGHUP while an F2 waits for the lock ends the program by the
// signal, and nothing is saved, not even once the lock is free.
TEST_F(InteractiveE2E, ASignalEndsASaveThatWaitsForTheLock) {
  if (!HaveFlock()) GTEST_SKIP() << "flock(1) is not installed (Debian package util-linux)";
  const fs::path work = WorkDir(pane_);
  const Bytes original = BuildLibrary({kSystem, kCrt, kGraph});
  fs::create_directories(work);
  for (const auto& [name, number] : {std::pair<const char*, int>{"TERM", 15}, {"HUP", 1}}) {
    SCOPED_TRACE(name);
    TmuxPane pane;
    ASSERT_TRUE(WriteBytes((work / "ZELKOR.ZKB").string(), original));
    ASSERT_TRUE(StartIn(pane, work, pane.TempDir()));
    DeleteCrt(pane);
    FlockHolder holder;
    ASSERT_TRUE(holder.Hold(work, "ZELKOR.ZKB"));
    pane.SendKeys({"F2"});
    ASSERT_TRUE(pane.WaitForText("Press ESC to give up")) << pane.Capture();
    const Bytes pid = ReadBytes((pane.TempDir() / "PID").string());
    ASSERT_TRUE(pane.Signal(name, std::stoi(std::string(pid.begin(), pid.end()))));
    holder.Release();
    const fs::path status = pane.TempDir() / "STATUS";
    for (int i = 0; i < 500 && !fs::exists(status); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Bytes st = ReadBytes(status.string());
    EXPECT_EQ(std::string(st.begin(), st.end()), std::to_string(128 + number) + "\n");
    EXPECT_EQ(ReadBytes((work / "ZELKOR.ZKB").string()), original);
  }
}

}  // namespace
