#include "front/interactive.h"

#include <gtest/gtest.h>

#include "front/copydelete.h"
#include "front/interactive_testing.h"
#include "front/panes.h"

namespace {

using namespace iatest;

const std::vector<UnitDesc> kLeft = {TestUnit("A", 1).WithCode(100).WithData(10),
                                     TestUnit("B", 2).WithCode(200).WithData(20),
                                     TestUnit("C", 3).WithCode(300).WithData(30)};
const std::vector<UnitDesc> kRight = {TestUnit("V1", 4).WithCode(50).WithData(5),
                                      TestUnit("V2", 5).WithCode(60).WithData(6)};

class InteractiveModeTest : public InteractiveTest {
 protected:
  // Both libraries loaded, the left pane current.
  void OpenBoth() {
    WriteLib("ZELKOR.ZKB", kLeft);
    WriteLib("OTHER.ZKB", kRight);
    leftBytes_ = ReadBytes(Path("ZELKOR.ZKB"));
    rightBytes_ = ReadBytes(Path("OTHER.ZKB"));
    SetArgs({"ZELKOR.ZKB", "OTHER.ZKB"});
    StartUp();
  }
  // Deletes the last unit of the current pane.
  static void DeleteLast() {
    CursorEnd();
    ToggleMark();
    DeleteMarkedUnits();
  }
  void ModifyBoth() {
    DeleteLast();
    SwitchPanes();
    DeleteLast();
    SwitchPanes();
  }
  // The questions shown at the key reads so far, as the file they name.
  static std::vector<std::string> Questions() {
    std::vector<std::string> q;
    for (const auto& s : g_atRead) {
      const std::string row = s.Text(9);
      const auto at = row.find("Save ");
      const auto end = row.find(" (Y/N)?");
      if (at == std::string::npos || end == std::string::npos) continue;
      std::string name = row.substr(at + 5, end - at - 5);
      if (q.empty() || q.back() != name) q.push_back(name);
    }
    return q;
  }

  Bytes leftBytes_;
  Bytes rightBytes_;
};

// ---- the whole of interactive mode ----

TEST_F(InteractiveModeTest, RunCopiesSavesAndClearsScreen) {
  WriteLib("ZELKOR.ZKB", kLeft);
  // Mark B, copy it into the unnamed right pane (which becomes B.ZKM), switch,
  // save, quit: nothing is modified any more, so no question.
  PushKeys({KeyDown, '+', KeyIns, KeyF6, KeyF2, KeyEsc});
  RunInteractive();
  EXPECT_EQ(ReadBytes(Path("B.ZKM")), Canonical(kLeft[1]));
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), BuildLibrary(kLeft)) << "the left pane was not saved";
  EXPECT_TRUE(Questions().empty());
  for (int y = 1; y <= 25; ++y) {
    EXPECT_EQ(MemTermText(y), std::string(80, ' ')) << "row " << y;
    EXPECT_EQ(MemTermAttr(1, y), 0x07);
    EXPECT_EQ(MemTermAttr(80, y), 0x07);
  }
  EXPECT_EQ(Panes[0].UnitCount, 0);
  EXPECT_EQ(Panes[1].UnitCount, 0);
  // The first key read saw the start-up screen with the cursor hidden.
  ASSERT_FALSE(g_atRead.empty());
  EXPECT_EQ(g_atRead.front().Text(1), CentreStr("Zelkor Unit Librarian", 80));
  EXPECT_EQ(g_atRead.front().Text(25, 1, 16), " F1-Help F2-Save");
  EXPECT_EQ(DisplayGetCursorShape(), HiddenCursor);
}

TEST_F(InteractiveModeTest, LoopGoesOnAfterCancelledQuit) {
  WriteLib("ZELKOR.ZKB", kLeft);
  // Letters only move the bar: 'a' finds A, under the bar already, and 'A'
  // at once makes the prefix AA, which no unit has (a beep). Ctrl-X is
  // Down, Ctrl-G is Del. The first quit is cancelled in its question, the second is
  // answered No.
  PushKeys({'a', 'A', 24, '+', 7, KeyEsc, KeyEsc, KeyEsc, 'N'});
  StartUp();
  CommandLoop();
  EXPECT_EQ(Questions(), (std::vector<std::string>{Dos("ZELKOR.ZKB")}));
  int shown = 0;
  for (const auto& s : g_atRead) shown += s.Text(9).find("(Y/N)?") != std::string::npos ? 1 : 0;
  EXPECT_EQ(shown, 2) << "asked once per quit";
  // When the first question came, B was gone from the list.
  const Screen* atQuestion = nullptr;
  for (const auto& s : g_atRead)
    if (s.Text(9).find("(Y/N)?") != std::string::npos) {
      atQuestion = &s;
      break;
    }
  ASSERT_NE(atQuestion, nullptr);
  EXPECT_EQ(atQuestion->Text(7, 3, 10), "A       ");
  EXPECT_EQ(atQuestion->Text(8, 3, 10), "C       ");
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), BuildLibrary(kLeft)) << "answered No: not saved";
  EXPECT_EQ(Panes[0].UnitCount, 0);
}

// ---- while the terminal is too small ----

// A key that would change a pane or a file only rings the bell while the
// terminal is too small to show the screen: the panes, the file and the
// screen stay as they were, and no dialog opens.
TEST_F(InteractiveModeTest, KeysThatChangeSomethingOnlyRingWhileTooSmall) {
  const struct {
    const char* What;
    int Key;
  } cases[] = {
      {"+", '+'},      {"Space", ' '}, {"*", '*'},    {"Ins", KeyIns},
      {"Del", KeyDel}, {"Ctrl-G", 7},  {"F2", KeyF2}, {"F3", KeyF3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    OpenBoth();
    DeleteLast();  // the left pane is modified: F2 would save it
    ToggleMark();  // A marked
    const Bytes saved = ReadBytes(Path("ZELKOR.ZKB"));
    const Screen before = Now();
    MemTermSetSize(60, 20);
    const std::size_t reads = g_atRead.size();
    const std::size_t bells = MemTermBellCount();
    MemTermPushKey(static_cast<std::uint8_t>(c.Key));
    MemTermPushResize(80, 25);
    PushKeys({KeyEsc, 'N'});
    CommandLoop();
    const std::size_t keyBytes = c.Key >= 128 ? 2 : 1;
    ASSERT_GT(g_atRead.size(), reads + keyBytes);
    const Screen& after = g_atRead[reads + keyBytes];  // as the next key was read
    for (int y = 1; y <= 25; ++y) {
      EXPECT_EQ(after.Text(y), before.Text(y)) << "row " << y;
      for (int x = 1; x <= kScreenCols; ++x) EXPECT_EQ(after.Attr(x, y), before.Attr(x, y)) << x << "," << y;
    }
    EXPECT_EQ(MemTermBellCount() - bells, 1u);
    EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), saved) << "nothing was saved";
    EXPECT_EQ(Questions(), (std::vector<std::string>{Dos("ZELKOR.ZKB")}))
        << "the quit asked once, at full size";
    g_atRead.clear();
  }
}

// The bar and the views still work while the terminal is too small.
TEST_F(InteractiveModeTest, MovesAndViewsWorkWhileTooSmall) {
  OpenBoth();
  MemTermSetSize(79, 25);
  PushKeys({KeyDown, 'c', KeyF6, KeyF1, KeyEsc, KeyF4, 'x', KeyEsc});
  CommandLoop();
  EXPECT_EQ(MemTermBellCount(), 0u);
  bool sawHelp = false;
  bool sawInfo = false;
  for (const Screen& s : g_atRead) {
    sawHelp = sawHelp || s.Contains("Hot Key Reference");
    sawInfo = sawInfo || s.Contains("Unit name");
  }
  EXPECT_TRUE(sawHelp);
  EXPECT_TRUE(sawInfo);
  // The screen as F6 was read (Down is two bytes, then 'c'): Down and the
  // typed name had taken the bar to C.
  EXPECT_EQ(g_atRead.at(3).Attr(2, 9), Colours[UnitBar]);
}

// Esc with nothing changed quits while the terminal is too small; with a
// question to ask it waits for the size to come back, dropping the keys
// typed meanwhile with a bell, and an Esc meanwhile gives the quit up.
TEST_F(InteractiveModeTest, QuitQuestionsWaitUntilTheyCanBeSeen) {
  OpenBoth();
  MemTermSetSize(40, 12);
  PushKeys({KeyEsc});
  CommandLoop();
  EXPECT_TRUE(Questions().empty());
  EXPECT_EQ(Panes[0].UnitCount, 0) << "quit at once";

  // 'y' typed blind would save: it only rings the bell.
  g_atRead.clear();
  OpenBoth();
  DeleteLast();
  const Bytes saved = ReadBytes(Path("ZELKOR.ZKB"));
  MemTermSetSize(40, 12);
  PushKeys({KeyEsc, 'y'});
  MemTermPushResize(80, 25);
  PushKeys({'n'});
  CommandLoop();
  EXPECT_EQ(MemTermBellCount(), 1u);
  EXPECT_EQ(Questions(), (std::vector<std::string>{Dos("ZELKOR.ZKB")}));
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), saved);
  EXPECT_EQ(Panes[0].UnitCount, 0) << "the quit went through";

  // An Esc while waiting gives the quit up; the loop goes on.
  g_atRead.clear();
  OpenBoth();
  DeleteLast();
  MemTermSetSize(40, 12);
  PushKeys({KeyEsc, KeyEsc, KeyDown});
  MemTermPushResize(80, 25);
  PushKeys({KeyEsc, 'n'});
  CommandLoop();
  EXPECT_EQ(Questions(), (std::vector<std::string>{Dos("ZELKOR.ZKB")})) << "asked once, after the resize";
  int asked = 0;
  for (const Screen& s : g_atRead) asked += s.Text(9).find("(Y/N)?") != std::string::npos ? 1 : 0;
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), saved);
}

// Whether each key read had a question waiting that the terminal could not
// show (the size notice then says so).
std::vector<bool> g_questionHiddenAtRead;
int ReadNotingTheQuestion() {
  g_questionHiddenAtRead.push_back(MemTermQuestionHidden());
  return CaptureReadByte();
}

// While a quit waits for the terminal to grow, the notice says that a
// question is waiting and the bar and the views go on working; keys that
// would change something still only ring the bell.
TEST_F(InteractiveModeTest, TheBarAndViewsWorkWhileTheQuitWaits) {
  OpenBoth();
  DeleteLast();
  const Bytes saved = ReadBytes(Path("ZELKOR.ZKB"));
  TerminalBackend noting = *CapturingTerminal();
  noting.ReadByte = ReadNotingTheQuestion;
  UseTerminalBackend(&noting);
  g_questionHiddenAtRead.clear();
  g_atRead.clear();
  MemTermSetSize(60, 20);
  PushKeys({KeyHome, KeyEsc, KeyDown, KeyF4, 'x', '+'});
  MemTermPushResize(80, 25);
  PushKeys({'n'});
  CommandLoop();
  UseTerminalBackend(CapturingTerminal());
  // Home, Esc: no question yet; Down (2 bytes), F4 (2), x, + with the quit
  // waiting; then n answers the question, shown whole.
  ASSERT_EQ(g_questionHiddenAtRead.size(), 10u);
  EXPECT_EQ(g_questionHiddenAtRead,
            (std::vector<bool>{false, false, false, true, true, true, true, true, true, false}));
  EXPECT_EQ(g_atRead.at(5).Attr(2, 8), Colours[UnitBar]) << "Down moved the bar to B";
  EXPECT_TRUE(g_atRead.at(7).Contains("Unit name")) << "F4 showed the unit";
  EXPECT_EQ(MemTermBellCount(), 1u) << "only + rang";
  EXPECT_EQ(Questions(), (std::vector<std::string>{Dos("ZELKOR.ZKB")}));
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), saved);
  EXPECT_EQ(Panes[0].UnitCount, 0) << "the quit went through";
}

// ---- the quit questions ----

struct QuitCase {
  const char* What;
  std::vector<int> Keys;
  bool Ends;
  std::size_t Questions;
  bool RightEmptied;
  bool LeftSaved;
  bool RightSaved;
};

TEST_F(InteractiveModeTest, QuitAsksAboutTheOtherPaneFirst) {
  const std::vector<QuitCase> cases = {
      {"Esc in the first question", {KeyEsc}, false, 1, false, false, false},
      {"No, then Esc", {'n', KeyEsc}, false, 2, true, false, false},
      {"Yes, then Esc", {'Y', KeyEsc}, false, 2, true, false, true},
      {"No, No", {'N', 'N'}, true, 2, true, false, false},
      {"No, Yes", {'N', 'y'}, true, 2, true, true, false},
      {"Yes, Yes", {'Y', 'Y'}, true, 2, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    OpenBoth();
    ModifyBoth();
    g_atRead.clear();
    for (int k : c.Keys) MemTermPushKey(static_cast<std::uint8_t>(k));
    EXPECT_EQ(QuitCommand(), c.Ends);

    std::vector<std::string> expected = {Dos("OTHER.ZKB"), Dos("ZELKOR.ZKB")};
    expected.resize(c.Questions);
    EXPECT_EQ(Questions(), expected);
    EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")),
              c.LeftSaved ? CanonicalLibrary({kLeft[0], kLeft[1]}) : leftBytes_);
    EXPECT_EQ(ReadBytes(Path("OTHER.ZKB")), c.RightSaved ? CanonicalLibrary({kRight[0]}) : rightBytes_);
    EXPECT_EQ(CurPane, 0);
    if (!c.Ends) {
      EXPECT_EQ(CurWin, &Panes[0].Win);
      EXPECT_EQ(ListNames(0), (std::vector<std::string>{"A", "B"})) << "the current pane stays";
      EXPECT_TRUE(Panes[0].Modified);
      if (c.RightEmptied) {
        EXPECT_EQ(Panes[1].UnitCount, 0);
        EXPECT_FALSE(Panes[1].Modified);
        EXPECT_FALSE(Panes[1].Exists);
        EXPECT_EQ(Panes[1].FileName, Dos("NONAME.ZKM"));
        EXPECT_EQ(Panes[1].Win.Title, PathTitle(Dos("NONAME.ZKM")));
        EXPECT_NE(MemTermText(4, 42, 80).find(std::string(Panes[1].Win.Title)), std::string::npos);
        EXPECT_EQ(MemTermChar(42, 4), '\xDA');
        EXPECT_EQ(MemTermText(7, 43, 79), std::string(37, ' '));
        // No figure of the old file stays on the screen.
        EXPECT_EQ(MemTermText(22, 41, 80), std::string(40, ' '));
        EXPECT_EQ(MemTermText(23, 41, 80), std::string(40, ' '));
        EXPECT_NE(MemTermText(22, 6, 40).find("File size:"), std::string::npos);
      } else {
        EXPECT_EQ(ListNames(1), (std::vector<std::string>{"V1"}));
        EXPECT_TRUE(Panes[1].Modified);
        EXPECT_NE(MemTermText(22, 46, 80).find("File size:"), std::string::npos);
      }
    } else {
      EXPECT_EQ(Panes[0].UnitCount, 0);
      EXPECT_EQ(Panes[1].UnitCount, 0);
    }
    for (std::uint8_t i = 0; i < 2; ++i) {
      CurPane = i;
      ClearPane();
    }
    CurPane = 0;
  }
}

TEST_F(InteractiveModeTest, OnlyModifiedPanesAreAskedAbout) {
  struct Case {
    bool Left, Right;
    std::vector<int> Keys;
    std::vector<std::string> Asked;
  };
  const std::vector<Case> cases = {
      {false, false, {}, {}},
      {true, false, {'N'}, {"ZELKOR.ZKB"}},
      {false, true, {'N'}, {"OTHER.ZKB"}},
  };
  for (const auto& c : cases) {
    OpenBoth();
    if (c.Left) DeleteLast();
    if (c.Right) {
      SwitchPanes();
      DeleteLast();
      SwitchPanes();
    }
    g_atRead.clear();
    for (int k : c.Keys) MemTermPushKey(static_cast<std::uint8_t>(k));
    EXPECT_TRUE(QuitCommand());
    std::vector<std::string> asked;
    for (const auto& a : c.Asked) asked.push_back(Dos(a));
    EXPECT_EQ(Questions(), asked);
    EXPECT_EQ(Panes[0].UnitCount + Panes[1].UnitCount, 0);
  }
}

TEST_F(InteractiveModeTest, FailedSaveInQuestionKeepsPane) {
  OpenBoth();
  ModifyBoth();
  std::filesystem::permissions(Path("OTHER.ZKB"),
                               std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  // Yes for the other pane; its save fails and is reported (Esc closes the
  // error box); the quit stops there.
  g_atRead.clear();
  PushKeys({'Y', KeyEsc});
  EXPECT_FALSE(QuitCommand());
  EXPECT_TRUE(g_atRead.back().Contains("Error writing file."));
  EXPECT_EQ(Questions(), (std::vector<std::string>{Dos("OTHER.ZKB")})) << "no second question";
  EXPECT_EQ(ListNames(1), (std::vector<std::string>{"V1"}));
  EXPECT_TRUE(Panes[1].Modified);
  EXPECT_EQ(Panes[1].FileName, Dos("OTHER.ZKB"));
  EXPECT_EQ(ListNames(0), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ReadBytes(Path("OTHER.ZKB")), rightBytes_);

  // The same in the second question: the other pane is given up (No), the
  // current one's save fails and it keeps its units.
  std::filesystem::permissions(Path("OTHER.ZKB"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  std::filesystem::permissions(Path("ZELKOR.ZKB"), std::filesystem::perms::owner_read);
  g_atRead.clear();
  PushKeys({'N', 'Y', KeyEsc});
  EXPECT_FALSE(QuitCommand());
  EXPECT_TRUE(g_atRead.back().Contains("Error writing file."));
  EXPECT_EQ(Panes[1].UnitCount, 0);
  EXPECT_EQ(Panes[1].FileName, Dos("NONAME.ZKM"));
  EXPECT_EQ(ListNames(0), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(Panes[0].Modified);
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), leftBytes_);

  // F3 stops in the same way and opens no picker.
  g_atRead.clear();
  PushKeys({'Y', KeyEsc});
  LoadCommand();
  EXPECT_EQ(g_atRead.size(), 2u) << "the question and the error box, nothing more";
  EXPECT_EQ(ListNames(0), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(Panes[0].Modified);
  EXPECT_EQ(Panes[0].FileName, Dos("ZELKOR.ZKB"));
  std::filesystem::permissions(Path("ZELKOR.ZKB"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

// ---- F2 ----

TEST_F(InteractiveModeTest, SaveWritesOnlyAModifiedPane) {
  OpenBoth();
  OsClearFaults();
  const Screen before = Now();
  SaveCommand();
  EXPECT_EQ(OsCallCount(OsOp::Open), 0u) << "an unmodified pane is never written";
  EXPECT_EQ(OsCallCount(OsOp::Write), 0u);
  EXPECT_EQ(Now().Cells, before.Cells);

  DeleteLast();
  SaveCommand();
  EXPECT_FALSE(Panes[0].Modified);
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), CanonicalLibrary({kLeft[0], kLeft[1]}));
  EXPECT_EQ(Panes[0].FileSize, static_cast<std::int32_t>(ReadBytes(Path("ZELKOR.ZKB")).size()));
  EXPECT_EQ(ReadBytes(Path("OTHER.ZKB")), rightBytes_);
  EXPECT_EQ(MemTermText(22, 6, 15), "File size:");
  EXPECT_EQ(MemTermText(23, 6, 13), "Drive C:");
  EXPECT_EQ(CurWin, &Panes[0].Win);
}

// ---- F3 ----

TEST_F(InteractiveModeTest, LoadCancelledInThePickerKeepsThePane) {
  OpenBoth();
  DeleteLast();
  g_atRead.clear();
  PushKeys({'N', KeyEsc});  // no save; Esc in the line input
  LoadCommand();
  EXPECT_EQ(Questions(), (std::vector<std::string>{Dos("ZELKOR.ZKB")}));
  // The line input offered the unit-file pattern of the current directory.
  EXPECT_EQ(g_atRead.back().Text(9, 3, static_cast<int>(2 + Dos("*.ZKM").size())), Dos("*.ZKM"));
  EXPECT_EQ(ListNames(0), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(Panes[0].Modified);
  EXPECT_EQ(Panes[0].FileName, Dos("ZELKOR.ZKB"));
  EXPECT_EQ(CurWin, &Panes[0].Win);

  // Esc in the question stops before the picker.
  g_atRead.clear();
  PushKeys({KeyEsc});
  LoadCommand();
  EXPECT_EQ(g_atRead.size(), 1u);
  EXPECT_EQ(ListNames(0), (std::vector<std::string>{"A", "B"}));
}

TEST_F(InteractiveModeTest, SaveQuestionDeletingFileClears) {
  OpenBoth();
  ASSERT_NE(MemTermText(22, 6, 40).find("File size:"), std::string::npos);
  ASSERT_NE(MemTermText(23, 6, 40).find("Drive C:"), std::string::npos);
  for (UnitEntry* e = Panes[0].FirstEntry; e != nullptr; e = e->Next) e->Marked = true;
  DeleteMarkedUnits();
  // Yes saves the empty pane, which deletes its file; the picker is then
  // cancelled, so the pane stays without a file and shows no figure.
  PushKeys({'Y', KeyEsc});
  LoadCommand();
  EXPECT_FALSE(std::filesystem::exists(Path("ZELKOR.ZKB")));
  EXPECT_FALSE(Panes[0].Exists);
  EXPECT_EQ(Panes[0].FileName, Dos("ZELKOR.ZKB"));
  EXPECT_EQ(MemTermText(22, 1, 40), std::string(40, ' '));
  EXPECT_EQ(MemTermText(23, 1, 40), std::string(40, ' '));
  EXPECT_NE(MemTermText(22, 46, 80).find("File size:"), std::string::npos) << "the other pane's stay";
  EXPECT_NE(MemTermText(23, 46, 80).find("Drive C:"), std::string::npos);
  EXPECT_EQ(CurWin, &Panes[0].Win);
}

TEST_F(InteractiveModeTest, LoadOfNewNameShowsNewFile) {
  OpenBoth();
  ASSERT_NE(MemTermText(22, 6, 40).find("File size:"), std::string::npos);
  const std::uint64_t clock = MemTermClockMs();
  PushText("newlib");
  PushKeys({KeyEnter});
  LoadCommand();
  EXPECT_EQ(MemTermClockMs() - clock, 1000u);
  ASSERT_EQ(g_atSleep.size(), 1u);
  EXPECT_EQ(g_atSleep[0].Text(13, 36, 43), "New file");
  EXPECT_EQ(g_atSleep[0].Char(34, 12), '\xC9');
  EXPECT_FALSE(Now().Contains("New file")) << "the box is gone again";
  EXPECT_EQ(Panes[0].FileName, Dos("NEWLIB.ZKM"));
  EXPECT_FALSE(Panes[0].Exists);
  EXPECT_EQ(Panes[0].UnitCount, 0);
  EXPECT_FALSE(Panes[0].Modified);
  EXPECT_NE(MemTermText(4, 1, 39).find(PathTitle(Dos("NEWLIB.ZKM"))), std::string::npos);
  EXPECT_EQ(MemTermChar(1, 4), '\xC9');
  EXPECT_EQ(MemTermText(7, 2, 38), std::string(37, ' '));
  EXPECT_EQ(MemTermText(22, 1, 40), std::string(40, ' '));
  EXPECT_EQ(MemTermText(23, 1, 40), std::string(40, ' '));
  EXPECT_FALSE(std::filesystem::exists(Path("NEWLIB.ZKM")));
  EXPECT_EQ(CurWin, &Panes[0].Win);
  EXPECT_EQ(ListNames(1), (std::vector<std::string>{"V1", "V2"}));
}

// A file whose existence cannot be checked is neither a new file nor a
// reason to stop: the load reports it and the other pane stays as it was.
TEST_F(InteractiveModeTest, LoadOfUncheckableFileIsReadError) {
  OpenBoth();
  WriteLib("UNITX.ZKM", {TestUnit("UNITX")});
  SwitchPanes();
  EntryAt(1, 1)->Marked = true;
  DeleteMarkedUnits();  // the other pane is changed
  SwitchPanes();
  g_atRead.clear();
  g_atSleep.clear();
  // Nothing in the directory can be looked up or read, so the fallback's
  // check fails too: Esc for each of the two error boxes.
  PushText("unitx");
  PushKeys({KeyEnter, KeyEsc, KeyEsc});
  for (std::size_t n = 1; n <= 2000; ++n) {
    OsFailNth(OsOp::Stat, n, EIO);
    OsFailNth(OsOp::Readdir, n, EIO);
  }
  LoadCommand();
  OsClearFaults();
  for (const Screen& at : g_atSleep) EXPECT_FALSE(at.Contains("New file"));
  ASSERT_GE(g_atRead.size(), 2u);
  EXPECT_TRUE(g_atRead[g_atRead.size() - 2].Contains("Error reading file."));
  EXPECT_TRUE(g_atRead[g_atRead.size() - 2].Contains("File: " + Dos("UNITX.ZKM")));
  EXPECT_TRUE(g_atRead.back().Contains("File: " + Dos("NONAME.ZKM")));
  EXPECT_EQ(Panes[0].FileName, Dos("NONAME.ZKM"));
  EXPECT_EQ(Panes[0].UnitCount, 0);
  EXPECT_EQ(ListNames(1), (std::vector<std::string>{"V2"}));
  EXPECT_TRUE(Panes[1].Modified);
  EXPECT_EQ(CurWin, &Panes[0].Win);
}

// A typed name whose directory is too deep for C: is named from a drive of
// its own and loads; once no letter is left for one more such directory,
// the name would be cut into another file's: the load is refused and the
// pane stays.
TEST_F(InteractiveModeTest, LoadOfDeepNameTakesItsDriveUntilNoLetterIsLeft) {
  OpenBoth();
  // The last of these directories is too deep to be named from C:; so is
  // every other directory beside it.
  std::string deep;
  while (FullFileName("").size() + deep.size() <= 63) deep += "dddddddd/";
  const std::string parent = deep.substr(0, deep.size() - 9);
  std::filesystem::create_directories(dir_ / deep);
  WriteLib(deep + "V.ZKM", {TestUnit("V9", 9)});
  PushText(deep + "v");
  PushKeys({KeyEnter});
  LoadCommand();
  EXPECT_EQ(Panes[0].FileName, "D:\\V.ZKM");
  EXPECT_EQ(ListNames(0), (std::vector<std::string>{"V9"}));
  EXPECT_NE(MemTermText(23, 6, 40).find("Drive D:"), std::string::npos) << MemTermText(23, 6, 40);

  for (char letter = 'E'; letter <= 'Z'; ++letter) {
    const std::string sub = parent + "root" + letter;
    std::filesystem::create_directories(dir_ / sub);
    ASSERT_EQ(FullFileName(sub + "/x.zkm"), std::string(1, letter) + ":\\X.ZKM");
  }
  std::filesystem::create_directories(dir_ / (parent + "more"));
  const std::string typed = parent + "more/lib";
  ASSERT_FALSE(FullFileNameFits(typed));
  g_atRead.clear();
  PushText(typed);
  PushKeys({KeyEnter, KeyEsc});  // Esc closes the error box
  LoadCommand();
  ASSERT_FALSE(g_atRead.empty());
  EXPECT_TRUE(g_atRead.back().Contains("Path too long")) << "the error box waits for Esc";
  for (const Screen& at : g_atSleep) EXPECT_FALSE(at.Contains("New file"));
  EXPECT_FALSE(Now().Contains("Path too long"));
  EXPECT_EQ(Panes[0].FileName, "D:\\V.ZKM");
  EXPECT_EQ(ListNames(0), (std::vector<std::string>{"V9"}));
  EXPECT_TRUE(Panes[0].Exists);
  EXPECT_EQ(CurWin, &Panes[0].Win);
  EXPECT_EQ(ListNames(1), (std::vector<std::string>{"V1", "V2"}));

  // A name that fits still loads.
  g_atRead.clear();
  PushText("lib");
  PushKeys({KeyEnter});
  LoadCommand();
  EXPECT_EQ(Panes[0].FileName, Dos("LIB.ZKM"));
}

// A library of more units than a pane can count is told as such, and the
// pane falls back to an empty NONAME.ZKM; the file stays as it was.
TEST_F(InteractiveModeTest, LoadOfMoreUnitsThanAPaneHoldsIsTooManyUnits) {
  OpenBoth();
  std::vector<UnitDesc> over = Many(65535);
  over.push_back(TestUnit("EXTRA"));
  WriteLib("OVER.ZKB", over);
  const Bytes before = ReadBytes(Path("OVER.ZKB"));
  PushText("over.zkb");
  PushKeys({KeyEnter, KeyEsc});  // Esc closes the error box
  LoadCommand();
  ASSERT_FALSE(g_atRead.empty());
  EXPECT_TRUE(g_atRead.back().Contains("Too many units.")) << "the error box waits for Esc";
  EXPECT_TRUE(g_atRead.back().Contains("File: " + Dos("OVER.ZKB")));
  EXPECT_FALSE(g_atRead.back().Contains("Not enough memory"));
  EXPECT_EQ(Panes[0].FileName, Dos("NONAME.ZKM"));
  EXPECT_EQ(Panes[0].UnitCount, 0);
  ExpectConsistent(0);
  EXPECT_EQ(ReadBytes(Path("OVER.ZKB")), before);
}

TEST_F(InteractiveModeTest, LoadReplacesCurrentPane) {
  OpenBoth();
  WriteLib("UNITX.ZKM", {TestUnit("UNITX").WithUses({"A", "B"})});
  PushText("unitx");
  PushKeys({KeyEnter});
  LoadCommand();
  EXPECT_TRUE(g_atSleep.empty());
  EXPECT_EQ(Panes[0].FileName, Dos("UNITX.ZKM"));
  EXPECT_EQ(ListNames(0), (std::vector<std::string>{"UNITX"}));
  EXPECT_TRUE(Panes[0].Exists);
  EXPECT_EQ(MemTermText(7, 3, 10), "UNITX   ");
  EXPECT_EQ(MemTermAttr(2, 7), Colours[UnitBar]);
  EXPECT_EQ(MemTermText(22, 6, 23), "File size:     0 K");
  EXPECT_EQ(MemTermText(23, 6, 13), "Drive C:");
}

// F3 with a host name: one that spells an existing file loads it under its
// alias; one that is no DOS name and names nothing is refused in the error
// box, and the pane stays.
TEST_F(InteractiveModeTest, LoadOfLongHostName) {
  OpenBoth();
  PushText("no_such_long_name.zkm");
  PushKeys({KeyEnter, KeyEsc});  // Esc closes the error box
  LoadCommand();
  ASSERT_FALSE(g_atRead.empty());
  EXPECT_TRUE(g_atRead.back().Contains("Not a DOS file name")) << "the error box waits for Esc";
  EXPECT_TRUE(g_atRead.back().Contains("no_such_long_name.zkm"));
  for (const Screen& at : g_atSleep) EXPECT_FALSE(at.Contains("New file"));
  EXPECT_EQ(Panes[0].FileName, Dos("ZELKOR.ZKB"));
  EXPECT_EQ(ListNames(0), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(std::filesystem::exists(Path("NO_SUCH_.ZKM")));

  WriteLib("graphics_lines.zkm", {TestUnit("GLINES").WithUses({"A"})});
  g_atSleep.clear();
  PushText("graphics_lines");
  PushKeys({KeyEnter});
  LoadCommand();
  EXPECT_TRUE(g_atSleep.empty()) << "no New file: it exists";
  const std::string loaded = Panes[0].FileName.str();
  const std::string prefix = Dos("GRAP~");
  EXPECT_EQ(loaded.substr(0, prefix.size()), prefix) << loaded;
  EXPECT_EQ(loaded.size(), prefix.size() + 7) << loaded;  // the tag and ".ZKM"
  EXPECT_EQ(loaded.substr(loaded.size() - 4), ".ZKM") << loaded;
  EXPECT_EQ(ListNames(0), (std::vector<std::string>{"GLINES"}));
}

}  // namespace
