// Interactive saves that find the library held by another process: the
// wait box, giving the wait up with Esc, and the screen once the wait is
// over, for F2 and for the saves of the quit and load questions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "front/copydelete.h"
#include "front/interactive.h"
#include "front/interactive_testing.h"
#include "front/panes.h"

namespace {

using namespace iatest;

namespace fs = std::filesystem;

const std::vector<UnitDesc> kUnits = {TestUnit("A", 1), TestUnit("B", 2), TestUnit("C", 3)};

// Another process that holds the lock of a file, as `flock FILE command`
// does, until it is let go.
struct OtherHolder {
  pid_t Pid = -1;
  int Go = -1;

  bool Hold(const std::string& path) {
    int ready[2];
    int go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return false;
    Pid = fork();
    if (Pid == 0) {
      close(ready[0]);
      close(go[1]);
      const int fd = open(path.c_str(), O_RDONLY);
      char held = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
      (void)!write(ready[1], &held, 1);
      (void)!read(go[0], &held, 1);
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    Go = go[1];
    char held = 0;
    const bool ok = Pid > 0 && read(ready[0], &held, 1) == 1 && held == 1;
    close(ready[0]);
    return ok;
  }
  void Release() {
    if (Go < 0) return;
    close(Go);
    Go = -1;
    waitpid(Pid, nullptr, 0);
    Pid = -1;
  }
  ~OtherHolder() { Release(); }
};

// The screen with the free-space figures left out: they are the file
// system's, which other programs may change between two saves.
std::vector<std::uint8_t> Masked(const Screen& s) {
  std::vector<std::uint8_t> cells = s.Cells;
  for (int x = 1; x <= kScreenCols; ++x) {
    std::uint8_t& c = cells[static_cast<std::size_t>(((23 - 1) * kScreenCols + (x - 1)) * 2)];
    if (c >= '0' && c <= '9') c = '#';
  }
  return cells;
}

// The rows of a screen that differ from another's, for a failure message.
std::string Differences(const Screen& want, const Screen& got) {
  std::string d;
  const std::vector<std::uint8_t> w = Masked(want);
  const std::vector<std::uint8_t> g = Masked(got);
  for (int y = 1; y <= kScreenRows; ++y) {
    const auto from = static_cast<std::ptrdiff_t>((y - 1) * kScreenCols * 2);
    if (!std::equal(w.begin() + from, w.begin() + from + kScreenCols * 2, g.begin() + from)) {
      d += "row " + std::to_string(y) + ":\n  want |" + want.Text(y) + "|\n  got  |" + got.Text(y) + "|\n";
    }
  }
  return d;
}

#define EXPECT_SAME_SCREEN(want, got) EXPECT_TRUE(Masked(want) == Masked(got)) << Differences(want, got)

class LockWaitTest : public InteractiveTest {
 protected:
  // ZELKOR.ZKB (in `sub` below the directory) in the left pane, its last
  // unit deleted there; the right pane empty. Starts afresh each time.
  void LoadAndModify(const std::string& sub = "") {
    for (std::uint8_t i = 0; i < 2; ++i) {
      CurPane = i;
      ClearPane();
      ResetPane();
      Panes[i].Win = WinRec{};
    }
    CurPane = 0;
    CurWin = nullptr;
    library_ = sub.empty() ? "ZELKOR.ZKB" : sub + "/ZELKOR.ZKB";
    fs::create_directories(Path(sub.empty() ? "." : sub));
    WriteLib(library_, kUnits);
    SetArgs({library_});
    StartUp();
    CursorEnd();
    ToggleMark();
    DeleteMarkedUnits();
  }
  Bytes Unchanged() const { return BuildLibrary(kUnits); }
  Bytes Saved() const { return CanonicalLibrary({kUnits[0], kUnits[1]}); }
  // The screens that showed the wait box, as it was read.
  static std::vector<Screen> WaitShown() {
    std::vector<Screen> v;
    for (const Screen& s : g_atRead)
      if (s.Contains("Waiting for another zkmshift")) v.push_back(s);
    return v;
  }

  std::string library_;
  OtherHolder other_;
};

// Esc gives the wait up: nothing is saved, the pane stays modified, a box
// says so, and then the screen is as before F2. Typed before the box came,
// the Esc is kept until the box shows.
TEST_F(LockWaitTest, EscGivesTheWaitUpAndLeavesTheScreenAsBefore) {
  LoadAndModify();
  const Screen before = Now();
  ASSERT_TRUE(other_.Hold(Path(library_)));
  g_atRead.clear();
  PushKeys({KeyEsc, KeyEsc});
  SaveCommand();
  EXPECT_EQ(ReadBytes(Path(library_)), Unchanged());
  EXPECT_TRUE(Panes[0].Modified);
  ASSERT_EQ(g_atRead.size(), 2u) << "the wait box, then the message";
  EXPECT_TRUE(g_atRead[0].Contains("Waiting for another zkmshift to finish with " + Dos(library_)));
  EXPECT_TRUE(g_atRead[0].Contains("Press ESC to give up"));
  EXPECT_FALSE(g_atRead[0].Contains("Saving"));
  EXPECT_TRUE(g_atRead[1].Contains("Save given up: nothing was saved."));
  EXPECT_FALSE(g_atRead[1].Contains("Waiting for another zkmshift"))
      << "the wait box stayed under the message";
  EXPECT_SAME_SCREEN(before, Now());
  EXPECT_EQ(CurWin, &Panes[0].Win);

  // Once the other lets go, F2 saves at once.
  other_.Release();
  g_atRead.clear();
  SaveCommand();
  EXPECT_TRUE(g_atRead.empty());
  EXPECT_EQ(ReadBytes(Path(library_)), Saved());
  EXPECT_FALSE(Panes[0].Modified);
}

// Esc is the way out of the wait at any size of the terminal, as at a
// question: a terminal one row short shows the box whole, a small one cuts
// it; giving the wait up loses nothing either way.
TEST_F(LockWaitTest, EscGivesTheWaitUpOnASmallTerminal) {
  const struct {
    int Cols, Rows;
  } sizes[] = {{40, 12}, {80, 24}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.Cols) + " x " + std::to_string(size.Rows));
    LoadAndModify();
    MemTermSetSize(size.Cols, size.Rows);
    ASSERT_TRUE(other_.Hold(Path(library_)));
    g_atRead.clear();
    PushKeys({KeyEsc, KeyEsc});
    // Should the Esc not count, the wait ends here and the save goes on.
    MemTermPushCall([this] { other_.Release(); });
    SaveCommand();
    // Runs the call the wait did not come to, so that no later case meets it.
    EXPECT_FALSE(KbdKeyWaiting()) << "keys left unread";
    MemTermSetSize(80, 25);
    EXPECT_EQ(ReadBytes(Path(library_)), Unchanged());
    EXPECT_TRUE(Panes[0].Modified);
    ASSERT_EQ(g_atRead.size(), 2u) << "the wait box, then the message";
    EXPECT_TRUE(g_atRead[1].Contains("Save given up: nothing was saved."));
  }
}

// The wait ends when the other lets go: the save goes on, and the screen
// is, cell for cell, the one a save that did not wait leaves, also after
// the bar moves and after F3's picker has come and gone. Keys other than
// Esc do not end the wait.
TEST_F(LockWaitTest, AfterTheWaitTheScreenIsAsAfterASaveThatDidNotWait) {
  // F3, then Esc at the picker; then the bar moves.
  auto afterwards = [] {
    PushKeys({KeyEsc});
    LoadCommand();
    CursorHome();
  };
  LoadAndModify();
  const Screen firstBefore = Now();
  SaveCommand();
  ASSERT_EQ(ReadBytes(Path(library_)), Saved());
  const Screen unwaited = Now();
  afterwards();
  const Screen unwaitedLater = Now();

  LoadAndModify();
  EXPECT_SAME_SCREEN(firstBefore, Now());
  ASSERT_TRUE(other_.Hold(Path(library_)));
  g_atRead.clear();
  PushKeys({'x', KeyEnter});
  MemTermPushCall([this] { other_.Release(); });
  SaveCommand();
  EXPECT_EQ(WaitShown().size(), 2u) << "the two keys were read while the box showed";
  EXPECT_EQ(g_atRead.size(), 2u);
  EXPECT_EQ(ReadBytes(Path(library_)), Saved());
  EXPECT_FALSE(Panes[0].Modified);
  EXPECT_EQ(CurWin, &Panes[0].Win);
  EXPECT_SAME_SCREEN(unwaited, Now());
  afterwards();
  EXPECT_SAME_SCREEN(unwaitedLater, Now());
}

// The saves of the quit and load questions wait the same way; given up,
// the command stops as after Esc at its question.
TEST_F(LockWaitTest, AQuestionsSaveGivenUpStopsItsCommand) {
  struct Case {
    const char* Name;
    bool (*Command)();
  };
  const Case cases[] = {
      {"quit", [] { return QuitCommand(); }},
      {"load",
       [] {
         LoadCommand();
         return false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    LoadAndModify();
    const Screen before = Now();
    ASSERT_TRUE(other_.Hold(Path(library_)));
    g_atRead.clear();
    PushKeys({'Y', KeyEsc, KeyEsc});
    EXPECT_FALSE(c.Command());
    other_.Release();
    EXPECT_EQ(g_atRead.size(), 3u) << "the question, the wait box, the message; no picker";
    EXPECT_EQ(WaitShown().size(), 1u);
    EXPECT_EQ(ReadBytes(Path(library_)), Unchanged());
    EXPECT_TRUE(Panes[0].Modified);
    EXPECT_EQ(ListNames(0), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(CurWin, &Panes[0].Win);
    // The quit has emptied the other pane already, as after Esc there.
    if (std::string(c.Name) == "load") {
      EXPECT_SAME_SCREEN(before, Now());
    }
    EXPECT_FALSE(Now().Contains("Waiting for another zkmshift"));
  }
}

// The box names the file as a pane's title does, shortened at its
// directories and never inside a word; a name too long for the sentence's
// line gets one of its own.
TEST_F(LockWaitTest, TheWaitBoxShortensTheNameAsTitlesDo) {
  // A directory that makes the name 35 characters long: the longest a
  // title leaves whole, too long to follow the sentence on its line.
  const std::size_t fill = 35 - Dos("ZELKOR.ZKB").size() - 1;
  if (fill < 1 || fill > 8) GTEST_SKIP() << "the temporary directory's DOS name does not suit the case";
  struct Case {
    std::string Sub;
    int NameRow;  // the row of the name: 13 after the sentence, 14 alone
    bool Cut;
  };
  const Case cases[] = {
      {"", 13, false},
      {"AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD", 13, true},
      {std::string(fill, 'E'), 14, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sub);
    LoadAndModify(c.Sub);
    const std::string title = PathTitle(Dos(library_));
    const std::string name = title.substr(1, title.size() - 2);
    EXPECT_EQ(name.find("\\...\\") != std::string::npos, c.Cut) << name;
    ASSERT_TRUE(other_.Hold(Path(library_)));
    g_atRead.clear();
    PushKeys({KeyEsc, KeyEsc});
    SaveCommand();
    other_.Release();
    const std::vector<Screen> shown = WaitShown();
    ASSERT_EQ(shown.size(), 1u);
    const Screen& s = shown[0];
    const std::string sentence = "Waiting for another zkmshift to finish with";
    const std::string row13 = s.Text(13);
    const std::string nameRow = s.Text(c.NameRow);
    EXPECT_NE(row13.find(c.NameRow == 13 ? " " + sentence + " " + name + " " : " " + sentence + " "),
              std::string::npos)
        << row13;
    EXPECT_NE(nameRow.find(" " + name + " "), std::string::npos) << nameRow;
    EXPECT_NE(s.Text(c.NameRow + 1).find(" Press ESC to give up "), std::string::npos);
    EXPECT_EQ(ReadBytes(Path(library_)), Unchanged());
  }
}

}  // namespace
