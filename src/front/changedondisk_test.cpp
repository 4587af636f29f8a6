// Interactive saves of a file that changed on disk since its pane read it:
// the question, its answers, and the saves of the quit and load questions.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "front/copydelete.h"
#include "front/interactive.h"
#include "front/interactive_testing.h"
#include "front/panes.h"

namespace {

using namespace iatest;

namespace fs = std::filesystem;

const std::vector<UnitDesc> kLeft = {TestUnit("A", 1), TestUnit("B", 2), TestUnit("C", 3)};
const std::vector<UnitDesc> kTheirs = {TestUnit("T", 9)};

class ChangedOnDiskTest : public InteractiveTest {
 protected:
  // ZELKOR.ZKB loaded into the left pane (and `right` into the right one),
  // its last unit deleted there.
  void LoadAndModify(const std::string& right = "") {
    WriteLib("ZELKOR.ZKB", kLeft);
    SetArgs(right.empty() ? std::vector<std::string>{"ZELKOR.ZKB"}
                          : std::vector<std::string>{"ZELKOR.ZKB", right});
    StartUp();
    DeleteLast();
  }
  static void DeleteLast() {
    CursorEnd();
    ToggleMark();
    DeleteMarkedUnits();
  }
  // The file that another program left.
  void Theirs(const std::string& name) const { WriteLib(name, kTheirs); }

  // The "changed on disk" questions shown at the key reads, as the file
  // they name.
  static std::vector<std::string> Asked() {
    std::vector<std::string> q;
    for (const auto& s : g_atRead) {
      const std::string row = s.Text(9);
      const auto end = row.find(" changed on disk. Save anyway (Y/N)?");
      if (end == std::string::npos) continue;
      const auto at = row.find("C:\\");
      q.push_back(row.substr(at, end - at));
    }
    return q;
  }
  static bool ErrorShown() {
    for (const auto& s : g_atRead)
      if (s.Contains("Error writing file")) return true;
    return false;
  }
};

// F2 on a file that another program rewrote, replaced or removed: the
// question; No and Esc leave the file and the pane (still modified, no
// error); Yes saves the pane over whatever is there.
TEST_F(ChangedOnDiskTest, SaveAsksAndEachAnswerDoesWhatItSays) {
  struct Change {
    const char* What;
    std::function<void()> Do;
  } const changes[] = {
      {"rewritten", [this] { Theirs("ZELKOR.ZKB"); }},
      {"replaced",
       [this] {
         Theirs("NEWER.ZKB");
         fs::rename(Path("NEWER.ZKB"), Path("ZELKOR.ZKB"));
       }},
      {"removed", [this] { fs::remove(Path("ZELKOR.ZKB")); }},
  };
  for (const Change& c : changes) {
    for (const int answer : {int{'N'}, int{KeyEsc}, int{'Y'}}) {
      SCOPED_TRACE(std::string(c.What) + ", answered " + std::to_string(answer));
      TearDown();
      SetUp();
      LoadAndModify();
      c.Do();
      const bool existsNow = fs::exists(Path("ZELKOR.ZKB"));
      const Bytes before = existsNow ? ReadBytes(Path("ZELKOR.ZKB")) : Bytes{};
      g_atRead.clear();
      PushKeys({answer});
      SaveCommand();
      EXPECT_EQ(Asked(), std::vector<std::string>{Dos("ZELKOR.ZKB")});
      EXPECT_FALSE(ErrorShown());
      if (answer == 'Y') {
        EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), CanonicalLibrary({kLeft[0], kLeft[1]}));
        EXPECT_FALSE(Panes[0].Modified);
      } else {
        EXPECT_EQ(fs::exists(Path("ZELKOR.ZKB")), existsNow);
        if (existsNow) {
          EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), before);
        }
        EXPECT_TRUE(Panes[0].Modified);
        EXPECT_EQ(ListNames(0), (std::vector<std::string>{"A", "B"}));
      }
    }
  }
}

// A file that appears where the pane's file was missing is asked about
// too, as is a change made while the save is under way (just before the
// flush of the new file): Yes then writes the pane again.
TEST_F(ChangedOnDiskTest, ACreatedFileAndAChangeDuringTheSaveAreAsked) {
  LoadAndModify("NEW.ZKM");
  // Copy A into the empty right pane, whose file does not exist.
  CursorHome();
  ToggleMark();
  CopyMarkedUnits();
  SwitchPanes();
  Theirs("NEW.ZKM");
  g_atRead.clear();
  PushKeys({'N'});
  SaveCommand();
  EXPECT_EQ(Asked(), std::vector<std::string>{Dos("NEW.ZKM")});
  EXPECT_EQ(ReadBytes(Path("NEW.ZKM")), BuildLibrary(kTheirs));
  EXPECT_TRUE(Panes[1].Modified);

  SwitchPanes();
  g_atRead.clear();
  OsActBeforeNth(OsOp::Fsync, 1, [this] { Theirs("ZELKOR.ZKB"); });
  PushKeys({'Y'});
  SaveCommand();
  EXPECT_EQ(Asked(), std::vector<std::string>{Dos("ZELKOR.ZKB")});
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), CanonicalLibrary({kLeft[0], kLeft[1]}));
  EXPECT_FALSE(Panes[0].Modified);
}

// Both panes hold one file: the first save goes through unasked and the
// pane takes the identity of what it wrote; the other pane's save asks,
// and the first pane's next save asks in its turn.
TEST_F(ChangedOnDiskTest, TheOtherPanesSaveOfTheSameFileAsks) {
  LoadAndModify("ZELKOR.ZKB");
  SaveCommand();
  EXPECT_TRUE(Asked().empty());
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), CanonicalLibrary({kLeft[0], kLeft[1]}));
  SwitchPanes();
  CursorHome();
  ToggleMark();
  DeleteMarkedUnits();
  g_atRead.clear();
  PushKeys({'Y'});
  SaveCommand();
  EXPECT_EQ(Asked(), std::vector<std::string>{Dos("ZELKOR.ZKB")});
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), CanonicalLibrary({kLeft[1], kLeft[2]}));
  SwitchPanes();
  DeleteLast();
  g_atRead.clear();
  PushKeys({'N'});
  SaveCommand();
  EXPECT_EQ(Asked().size(), 1u);
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), CanonicalLibrary({kLeft[1], kLeft[2]}));
}

// The save questions of quitting and of F3 go through the same check: No
// at the second question stops the command as a failed save does.
TEST_F(ChangedOnDiskTest, QuitAndLoadQuestionsAskBeforeSavingOverAChange) {
  LoadAndModify();
  Theirs("ZELKOR.ZKB");
  g_atRead.clear();
  PushKeys({'Y', 'N'});
  EXPECT_FALSE(QuitCommand());
  EXPECT_EQ(Asked(), std::vector<std::string>{Dos("ZELKOR.ZKB")});
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), BuildLibrary(kTheirs));
  EXPECT_TRUE(Panes[0].Modified);

  g_atRead.clear();
  PushKeys({'Y', KeyEsc});
  LoadCommand();
  EXPECT_EQ(Asked(), std::vector<std::string>{Dos("ZELKOR.ZKB")});
  EXPECT_EQ(g_atRead.size(), 2u) << "the two questions, and no picker";
  EXPECT_EQ(ListNames(0), (std::vector<std::string>{"A", "B"}));

  // Yes at both: saved, and the quit goes on.
  g_atRead.clear();
  PushKeys({'Y', 'Y'});
  EXPECT_TRUE(QuitCommand());
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), CanonicalLibrary({kLeft[0], kLeft[1]}));
}

// A save whose new file stands though its directory could not be flushed
// (and the old file could not be put back) is done: a box says it may not
// survive a crash, the pane is saved, and its next save asks nothing.
TEST_F(ChangedOnDiskTest, ASaveThatCannotBeUndoneIsDoneAndTheNextAsksNothing) {
  LoadAndModify();
  for (std::size_t n = 1; n <= 4; ++n) OsFailNth(OsOp::Link, n, EPERM);
  OsFailNth(OsOp::Fsync, 2, EIO);  // the new file, then its directory
  g_atRead.clear();
  PushKeys({KeyEsc});
  SaveCommand();
  OsClearFaults();
  ASSERT_EQ(g_atRead.size(), 1u);
  EXPECT_TRUE(g_atRead[0].Contains("Saved, but the save may not survive a crash."));
  EXPECT_TRUE(g_atRead[0].Contains("File: " + Dos("ZELKOR.ZKB")));
  EXPECT_FALSE(ErrorShown());
  EXPECT_FALSE(Now().Contains("may not survive"));
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), CanonicalLibrary({kLeft[0], kLeft[1]}));
  EXPECT_FALSE(Panes[0].Modified);

  DeleteLast();
  g_atRead.clear();
  SaveCommand();
  EXPECT_TRUE(Asked().empty());
  EXPECT_TRUE(g_atRead.empty());
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), CanonicalLibrary({kLeft[0]}));
}

// A name too long for the question is shortened as a title is: the drive
// and first directory, "...", and the last directories with the file's
// name whole; no word is cut and the question itself stays whole.
TEST_F(ChangedOnDiskTest, ALongNameInTheQuestionKeepsTheFilesName) {
  const std::string sub = "level001/level002/level003/level004/level005";
  fs::create_directories(Path(sub));
  fs::current_path(Path(sub));
  WriteLib(sub + "/ZELKOR.ZKB", kLeft);
  SetArgs({"ZELKOR.ZKB"});
  StartUp();
  DeleteLast();
  Theirs(sub + "/ZELKOR.ZKB");
  const std::string full = Dos("ZELKOR.ZKB");
  ASSERT_GT(full.size() + std::string(" changed on disk. Save anyway").size(), 66u) << full;
  g_atRead.clear();
  PushKeys({'N'});
  SaveCommand();
  std::string shown;
  for (const auto& s : g_atRead) {
    const std::string row = s.Text(9);
    const auto end = row.find(" changed on disk. Save anyway (Y/N)?");
    if (end == std::string::npos) continue;
    const auto at = row.find(full.substr(0, 3));
    ASSERT_NE(at, std::string::npos) << row;
    shown = row.substr(at, end - at);
  }
  const auto dots = shown.find("...");
  ASSERT_NE(dots, std::string::npos) << shown;
  const std::string head = shown.substr(0, dots);
  const std::string tail = shown.substr(dots + 3);
  EXPECT_EQ(full.substr(0, head.size()), head);
  EXPECT_EQ(head.back(), '\\') << shown;
  ASSERT_LE(tail.size(), full.size());
  EXPECT_EQ(full.substr(full.size() - tail.size()), tail);
  EXPECT_EQ(tail.substr(0, 1), "\\") << shown;
  const std::string name = "\\ZELKOR.ZKB";
  EXPECT_TRUE(tail.size() >= name.size() && tail.compare(tail.size() - name.size(), name.size(), name) == 0)
      << shown;
  EXPECT_TRUE(Panes[0].Modified);
}

// Emptying the pane deletes its file, after the same question.
TEST_F(ChangedOnDiskTest, DeletingAnEmptiedPanesFileAsksToo) {
  LoadAndModify();
  DeleteLast();
  DeleteLast();
  ASSERT_EQ(Panes[0].UnitCount, 0);
  Theirs("ZELKOR.ZKB");
  g_atRead.clear();
  PushKeys({'N'});
  SaveCommand();
  EXPECT_EQ(Asked(), std::vector<std::string>{Dos("ZELKOR.ZKB")});
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), BuildLibrary(kTheirs));
  g_atRead.clear();
  PushKeys({'Y'});
  SaveCommand();
  EXPECT_FALSE(fs::exists(Path("ZELKOR.ZKB")));
  EXPECT_FALSE(Panes[0].Modified);
}

}  // namespace

namespace {

// Where the file system gives no lock, an interactive save saves nothing
// either: an error box, the file as it was, the pane still modified.
TEST_F(ChangedOnDiskTest, ASaveWithoutALockSavesNothing) {
  LoadAndModify();
  const Bytes before = ReadBytes(Path("ZELKOR.ZKB"));
  for (std::size_t n = 1; n <= 100; ++n) OsFailNth(OsOp::Flock, n, ENOLCK);
  g_atRead.clear();
  PushKeys({KeyEsc});
  SaveCommand();
  OsClearFaults();
  EXPECT_TRUE(ErrorShown());
  EXPECT_EQ(ReadBytes(Path("ZELKOR.ZKB")), before);
  EXPECT_TRUE(Panes[0].Modified);
}

}  // namespace
