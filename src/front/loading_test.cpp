#include "front/loading.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/blocks.h"
#include "common/filenames.h"
#include "platform/dospaths.h"
#include "platform/heap.h"
#include "platform/heap_testing.h"
#include "platform/memterm_testing.h"
#include "platform/oscalls_testing.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "store/pane.h"
#include "store/status.h"
#include "store/units.h"
#include "store/writer.h"
#include "tools/hostfs_testing.h"
#include "tools/unitbuilder.h"

namespace {

namespace fs = std::filesystem;

// The pane's units in order: in batch mode those of the library still in
// its file come first.
std::vector<std::string> Names(const PaneRec& p) {
  std::vector<std::string> v;
  for (std::size_t i = 0; i < p.Library.Count; ++i) {
    if (!p.Library.At(i).Gone) v.emplace_back(p.Library.OwnName(p.Library.At(i)));
  }
  for (const UnitEntry* e = p.FirstEntry; e != nullptr; e = e->Next) v.push_back(UnitNameAt(e->Unit, 0));
  return v;
}

// Each test runs in a fresh, short-named temporary directory, in batch
// mode unless it switches to the in-memory terminal, with the current pane
// reset as every caller of LoadPane leaves it.
class LoadPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = fs::current_path();
    dir_ = NewScratchDir("zl");
    fs::current_path(dir_);
    MemTermReset();
    Interactive = false;
    InitCommon();
    InitScreen();
    HeapClearFaults();
    OsClearFaults();
    StoreStatus = 0;
    CurWin = nullptr;
    for (std::uint8_t i = 0; i < 2; ++i) {
      CurPane = i;
      ResetPane();
      Panes[i].Win = WinRec{};
    }
    CurPane = 0;
    start_ = HeapGetAccount();
  }

  void TearDown() override {
    HeapClearFaults();
    OsClearFaults();
    for (std::uint8_t i = 0; i < 2; ++i) {
      CurPane = i;
      AbandonFile(CurrentPane().FileVar);
      ClearPane();
    }
    CurPane = 0;
    CurWin = nullptr;
    StoreStatus = 0;
    Interactive = false;
    EXPECT_EQ(MemTermUnderruns(), 0u) << "the key script ran out";
    MemTermReset();
    fs::current_path(oldCwd_);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  void Write(const std::string& name, const Bytes& b) const {
    ASSERT_TRUE(WriteBytes((dir_ / name).string(), b));
  }

  // Loads the current pane from `name` in batch mode and returns what the
  // load wrote as failure lines.
  static std::string LoadBatch(const std::string& name) {
    CurrentPane().FileName = name;
    testing::internal::CaptureStdout();
    LoadPane(false);
    return testing::internal::GetCapturedStdout();
  }

  void ExpectHeapAtStart() const {
    HeapAccount now = HeapGetAccount();
    EXPECT_EQ(now.LiveBytes, start_.LiveBytes);
    EXPECT_EQ(now.LiveBlocks, start_.LiveBlocks);
    EXPECT_EQ(now.SizeMismatches, start_.SizeMismatches);
  }

  static void ExpectEmpty(const PaneRec& p) {
    EXPECT_EQ(p.FirstEntry, nullptr);
    EXPECT_EQ(p.LastUnit, nullptr);
    EXPECT_EQ(p.UnitCount, 0);
    EXPECT_FALSE(p.Exists);
    EXPECT_FALSE(p.Modified);
  }

  fs::path dir_;
  HeapAccount start_;

 private:
  fs::path oldCwd_;
};

// ---- names ----

TEST_F(LoadPaneTest, StoresFullPathWithDefaultExt) {
  fs::create_directory(dir_ / "Sub");
  const std::string here = CurrentDosDir();
  struct Case {
    const char* Given;
    std::string Stored;
  };
  const std::vector<Case> cases = {
      {"mylib", here + "\\MYLIB.ZKM"},      {"mylib.zkb", here + "\\MYLIB.ZKB"},
      {"mylib.", here + "\\MYLIB."},  // a bare dot keeps its empty extension
      {"Sub/Lib", here + "\\SUB\\LIB.ZKM"}, {"sub\\..\\x.y", here + "\\X.Y"},
  };
  for (const auto& c : cases) {
    CurPane = 0;
    ResetPane();
    EXPECT_EQ(LoadBatch(c.Given), "") << c.Given;
    EXPECT_EQ(Panes[0].FileName.view(), c.Stored) << c.Given;
    EXPECT_EQ(Panes[0].FileVar.Name.view(), c.Stored) << c.Given << ": the file variable is bound to it";
  }
}

TEST_F(LoadPaneTest, MissingFileLeavesEmptyPane) {
  EXPECT_EQ(LoadBatch("absent.zkb"), "");
  const PaneRec& p = Panes[0];
  EXPECT_EQ(p.FileName.view(), CurrentDosDir() + "\\ABSENT.ZKB");
  ExpectEmpty(p);
  EXPECT_EQ(p.FileVar.Mode, FileMode::Closed);
  EXPECT_TRUE(fs::is_empty(dir_));
  ExpectHeapAtStart();
}

// ---- a library that reads well ----

TEST_F(LoadPaneTest, ReadsAllAndKeepsBatchFileOpen) {
  const Bytes lib = BuildLibrary({TestUnit("ALPHA", 1), TestUnit("BETA", 2), TestUnit("GAMMA", 3)});
  Write("lib.zkb", lib);
  EXPECT_EQ(LoadBatch("lib.zkb"), "");
  const PaneRec& p = Panes[0];
  EXPECT_EQ(Names(p), (std::vector<std::string>{"ALPHA", "BETA", "GAMMA"}));
  EXPECT_EQ(p.UnitCount, 3);
  EXPECT_TRUE(p.Exists);
  EXPECT_FALSE(p.Modified);
  EXPECT_EQ(p.FileSize, static_cast<std::int32_t>(lib.size()));
  // The batch commands and the save work on the file that stays open, and
  // the load only reads it.
  EXPECT_EQ(p.FileVar.Mode, FileMode::Input);
}

TEST_F(LoadPaneTest, ReadOnlyLibraryLoads) {
  Write("ro.zkb", BuildLibrary({TestUnit("ALPHA", 1), TestUnit("BETA", 2)}));
  fs::permissions(dir_ / "ro.zkb", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(LoadBatch("ro.zkb"), "");
  EXPECT_EQ(Names(Panes[0]), (std::vector<std::string>{"ALPHA", "BETA"}));
  EXPECT_TRUE(Panes[0].Exists);
}

// ---- a file that fails to read ----

TEST_F(LoadPaneTest, DamagedFileHasNoBatchFallback) {
  const std::string here = CurrentDosDir();
  struct Case {
    const char* What;
    Bytes Contents;
    const char* Message;
  };
  Bytes wrongMagic = BuildUnit(TestUnit("ALPHA", 1));
  wrongMagic[3] = '5';
  Bytes lowerMagic = BuildUnit(TestUnit("ALPHA", 1));
  lowerMagic[0] = 'z';
  // Two good units, then a third cut short inside its data block: nothing
  // of the library may stay in memory.
  Bytes laterCut =
      BuildLibrary({TestUnit("ALPHA", 1), TestUnit("BETA", 2), TestUnit("GAMMA", 3).WithCode(300)});
  laterCut.resize(laterCut.size() - 20);
  Bytes stray = BuildLibrary({TestUnit("ALPHA", 1)});
  stray.insert(stray.end(), 10, 0xAA);
  const std::vector<Case> cases = {
      {"wrong magic digit", wrongMagic, "Unit format error"},
      {"lower-case magic", lowerMagic, "Unit format error"},
      {"later unit cut short", laterCut, "Unit format error"},
      {"stray bytes at the end", stray, "Unit format error"},
  };
  // Batch mode's commands belong to the library named: a NONAME.ZKM of the
  // current directory is not loaded in its place.
  Write("NONAME.ZKM", BuildLibrary({TestUnit("SPARE", 9)}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    CurPane = 0;
    ResetPane();
    Write("bad.zkb", c.Contents);
    const std::string out = LoadBatch("bad.zkb");
    EXPECT_EQ(out, std::string(c.Message) + " (" + here + "\\BAD.ZKB).\n");
    const PaneRec& p = Panes[0];
    EXPECT_EQ(p.FileName.view(), here + "\\BAD.ZKB");
    EXPECT_EQ(p.FileVar.Mode, FileMode::Closed) << "the damaged file is closed";
    ExpectEmpty(p);
    EXPECT_EQ(StoreStatus, 0);
    ExpectHeapAtStart();
  }
}

TEST_F(LoadPaneTest, DamagedNoNameFileLeavesItEmpty) {
  Bytes bad = BuildLibrary({TestUnit("ALPHA", 1), TestUnit("BETA", 2)});
  bad.resize(bad.size() - 5);
  Write("NONAME.ZKM", bad);
  const std::string noname = CurrentDosDir() + "\\NONAME.ZKM";
  EXPECT_EQ(LoadBatch("noname"), "Unit format error (" + noname + ").\n");
  const PaneRec& p = Panes[0];
  EXPECT_EQ(p.FileName.view(), noname);
  ExpectEmpty(p);
  EXPECT_EQ(p.FileVar.Mode, FileMode::Closed);
  ExpectHeapAtStart();
}

TEST_F(LoadPaneTest, NoMemoryIsReportedOnce) {
  Write("lib.zkb", BuildLibrary({TestUnit("ALPHA", 1), TestUnit("BETA", 2), TestUnit("GAMMA", 3)}));
  // How many requests a clean load makes.
  EXPECT_EQ(LoadBatch("lib.zkb"), "");
  const std::size_t requests = HeapGetAccount().Requests - start_.Requests;
  ASSERT_GE(requests, 3u) << "the run's record, bytes or slots are not requested from the heap";
  AbandonFile(Panes[0].FileVar);
  ClearPane();
  ExpectHeapAtStart();

  const std::string expected = "Not enough memory (" + CurrentDosDir() + "\\LIB.ZKB).\n";
  for (std::size_t n = 1; n <= requests; ++n) {
    SCOPED_TRACE("request " + std::to_string(n));
    CurPane = 0;
    ResetPane();
    HeapFailNth(n);
    EXPECT_EQ(LoadBatch("lib.zkb"), expected);
    HeapClearFaults();
    EXPECT_EQ(Panes[0].FileName.view(), CurrentDosDir() + "\\LIB.ZKB");
    ExpectEmpty(Panes[0]);
    ExpectHeapAtStart();
  }
}

// Every call of a load, failed in turn: the library either loads whole or
// is "Error reading file", never a run-time error, never "missing".
TEST_F(LoadPaneTest, AnyFailingCallOfTheLoadIsErrorReadingFile) {
  const Bytes lib = BuildLibrary({TestUnit("ALPHA", 1), TestUnit("BETA", 2), TestUnit("GAMMA", 3)});
  Write("lib.zkb", lib);
  const std::string full = CurrentDosDir() + "\\LIB.ZKB";
  const std::string expected = "Error reading file (" + full + ").\n";
  // (A load asks the system for no position: the file record keeps it.)
  struct Plan {
    OsOp Op;  // each of its calls fails in turn
    int Errno;
    OsOp Also = OsOp::Count_;  // every call of this fails too
    int AlsoErrno = 0;
  };
  // Names are looked up one spelling at a time; a lookup that fails sends
  // the search to read the directory, which may fail as well.
  const Plan plans[] = {
      {OsOp::Stat, EIO},
      {OsOp::Open, EIO},
      {OsOp::Read, EIO},
      {OsOp::Stat, EIO, OsOp::Opendir, EACCES},
      {OsOp::Stat, EIO, OsOp::Readdir, EIO},
  };
  for (const Plan& plan : plans) {
    const OsOp op = plan.Op;
    OsClearFaults();
    EXPECT_EQ(LoadBatch("lib.zkb"), "");
    const std::size_t calls = OsCallCount(op);
    AbandonFile(Panes[0].FileVar);
    ClearPane();
    std::size_t failures = 0;
    for (std::size_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::string(OsOpName(op)) + " " + std::to_string(n) +
                   (plan.Also == OsOp::Count_ ? "" : std::string(" and every ") + OsOpName(plan.Also)));
      CurPane = 0;
      ResetPane();
      OsClearFaults();
      OsFailNth(op, n, plan.Errno);
      for (std::size_t m = 1; plan.Also != OsOp::Count_ && m <= 100; ++m)
        OsFailNth(plan.Also, m, plan.AlsoErrno);
      const std::string out = LoadBatch("lib.zkb");
      OsClearFaults();
      const PaneRec& p = Panes[0];
      if (out.empty()) {
        // A call whose failure the load could go around.
        EXPECT_EQ(p.UnitCount, 3);
        EXPECT_TRUE(p.Exists);
      } else {
        ++failures;
        EXPECT_EQ(out, expected);
        EXPECT_EQ(p.FileName.view(), full);
        EXPECT_EQ(p.FileVar.Mode, FileMode::Closed);
        ExpectEmpty(p);
      }
      EXPECT_EQ(StoreStatus, 0);
      AbandonFile(Panes[0].FileVar);
      ClearPane();
      ExpectHeapAtStart();
    }
    EXPECT_GT(failures, 0u) << OsOpName(op) << ": no failure of it reached the load";
  }
  EXPECT_EQ(ReadBytes((dir_ / "lib.zkb").string()), lib);
}

// ---- interactive mode: the pane's window and its lines ----

class LoadPaneScreenTest : public LoadPaneTest {
 protected:
  void SetUp() override {
    LoadPaneTest::SetUp();
    Interactive = true;
    ClearRect(1, 1, kScreenCols, kScreenRows, Colours[Desktop]);
    MakeWin(Panes[0].Win, 1, 4, 39, 20, false, "");
    MakeWin(Panes[1].Win, 42, 4, 80, 20, false, "");
  }

  // Fills rows 22 and 23 of both panes with a figure of an earlier file.
  static void OldDiskLines() {
    for (std::uint16_t pane = 0; pane < 2; ++pane) {
      PutStr("File size:    99 K", static_cast<std::uint16_t>(40 * pane + 6), 22, Colours[DiskInfo]);
      PutStr("Drive C:    1234 K free", static_cast<std::uint16_t>(40 * pane + 6), 23, Colours[DiskInfo]);
    }
  }

  static bool RowBlank(std::uint16_t row, int x1, int x2) {
    for (int x = x1; x <= x2; ++x) {
      const char c = MemTermChar(x, row);
      if (c != ' ' && c != '\0') return false;
      if (MemTermAttr(x, row) != Colours[DiskInfo]) return false;
    }
    return true;
  }
};

TEST_F(LoadPaneScreenTest, ShowsListTitleAndFileSize) {
  // 4400 bytes: shown as 4 K.
  Write("lib.zkb", BuildLibrary({TestUnit("ALPHA", 1), TestUnit("BETA", 2).WithCode(4000)}));
  CurrentPane().FileName = "lib.zkb";
  LoadPane(true);
  const PaneRec& p = Panes[0];
  EXPECT_EQ(p.FileSize, 4400);
  EXPECT_EQ(p.Win.Title.view(), PathTitle(p.FileName.view()));
  EXPECT_EQ(CurWin, &Panes[0].Win) << "the pane's window is current";
  EXPECT_NE(MemTermText(4, 1, 39).find(p.Win.Title.view()), std::string::npos);
  EXPECT_EQ(static_cast<std::uint8_t>(MemTermChar(1, 4)), BoxChars[1][0]) << "double-line frame";
  EXPECT_NE(MemTermText(5, 1, 39).find("Unit      Code  Data  Syms Uses"), std::string::npos);
  EXPECT_NE(MemTermText(7, 1, 39).find("ALPHA"), std::string::npos);
  EXPECT_NE(MemTermText(8, 1, 39).find("BETA"), std::string::npos);
  EXPECT_EQ(MemTermText(22, 6, 23), "File size:     4 K");
  EXPECT_EQ(p.FileVar.Mode, FileMode::Closed) << "interactive mode closes the file after reading";
  EXPECT_TRUE(p.Exists);
  EXPECT_EQ(MemTermBellCount(), 0u);
}

// A long load shows the pane's frame and title while the file is read,
// not a blank or stale terminal.
TEST_F(LoadPaneScreenTest, FrameIsShownBeforeTheRead) {
  Write("lib.zkb", BuildLibrary({TestUnit("ALPHA", 1)}));
  for (const char* name : {"lib.zkb", "missing.zkb"}) {
    SCOPED_TRACE(name);
    const std::size_t before = MemTermPresentCount();
    CurrentPane().FileName = name;
    LoadPane(true);
    EXPECT_GT(MemTermPresentCount(), before);
    ClearPane();
  }
}

TEST_F(LoadPaneScreenTest, InactiveMissingFileDrawsOneFrame) {
  OldDiskLines();
  CurPane = 1;
  CurrentPane().FileName = "new.zkb";
  LoadPane(false);
  EXPECT_EQ(static_cast<std::uint8_t>(MemTermChar(42, 4)), BoxChars[0][0]) << "single-line frame";
  EXPECT_EQ(static_cast<std::uint8_t>(MemTermChar(80, 20)), BoxChars[0][3]);
  EXPECT_NE(MemTermText(4, 42, 80).find("NEW.ZKB"), std::string::npos);
  EXPECT_TRUE(RowBlank(22, 46, 80));
  EXPECT_TRUE(RowBlank(23, 46, 80));
  // The other pane's lines are not this load's business.
  EXPECT_EQ(MemTermText(22, 6, 23), "File size:    99 K");
  EXPECT_EQ(MemTermText(23, 6, 28), "Drive C:    1234 K free");
}

TEST_F(LoadPaneScreenTest, DamagedFileShowsOneErrorBox) {
  OldDiskLines();
  Bytes bad = BuildLibrary({TestUnit("ALPHA", 1), TestUnit("BETA", 2)});
  bad.resize(bad.size() - 3);
  Write("bad.zkb", bad);
  MemTermPushKey(27);  // the error box waits for Esc
  CurrentPane().FileName = "bad.zkb";
  LoadPane(true);
  EXPECT_EQ(MemTermBellCount(), 1u) << "one report";
  EXPECT_EQ(MemTermPendingBytes(), 0u);
  const PaneRec& p = Panes[0];
  EXPECT_EQ(p.FileName.view(), CurrentDosDir() + "\\NONAME.ZKM");
  EXPECT_EQ(p.Win.Title.view(), PathTitle(p.FileName.view()));
  EXPECT_NE(MemTermText(4, 1, 39).find("NONAME.ZKM"), std::string::npos);
  EXPECT_EQ(MemTermText(7, 1, 39).find("ALPHA"), std::string::npos) << "no unit of the damaged file is shown";
  ExpectEmpty(p);
  EXPECT_TRUE(RowBlank(22, 6, 40));
  EXPECT_TRUE(RowBlank(23, 6, 40));
  ExpectHeapAtStart();
}

TEST_F(LoadPaneScreenTest, FallbackLoadsAValidNoName) {
  Bytes bad = BuildUnit(TestUnit("ALPHA", 1));
  bad[1] = 'X';
  Write("bad.zkb", bad);
  const Bytes noname = BuildLibrary({TestUnit("SPARE", 9)});
  Write("NONAME.ZKM", noname);
  MemTermPushKey(27);
  CurrentPane().FileName = "bad.zkb";
  LoadPane(true);
  EXPECT_EQ(MemTermBellCount(), 1u);
  const PaneRec& p = Panes[0];
  EXPECT_EQ(p.FileName.view(), CurrentDosDir() + "\\NONAME.ZKM");
  EXPECT_EQ(Names(p), std::vector<std::string>{"SPARE"});
  EXPECT_TRUE(p.Exists);
  EXPECT_EQ(p.FileSize, static_cast<std::int32_t>(noname.size()));
}

TEST_F(LoadPaneScreenTest, DamagedFallbackIsReportedToo) {
  Bytes bad = BuildLibrary({TestUnit("ALPHA", 1), TestUnit("BETA", 2)});
  bad.resize(bad.size() - 5);
  Write("NONAME.ZKM", bad);
  Write("other.zkb", Bytes{'Z', 'K', 'M'});
  MemTermPushKey(27);
  MemTermPushKey(27);
  CurrentPane().FileName = "other.zkb";
  LoadPane(true);
  EXPECT_EQ(MemTermBellCount(), 2u) << "the file, then its fallback";
  EXPECT_EQ(MemTermPendingBytes(), 0u);
  const PaneRec& p = Panes[0];
  EXPECT_EQ(p.FileName.view(), CurrentDosDir() + "\\NONAME.ZKM");
  ExpectEmpty(p);
  EXPECT_EQ(p.FileVar.Mode, FileMode::Closed);
  ExpectHeapAtStart();
}

// A library that is there but cannot be read is reported as such and the
// program goes on, as with a damaged one.
TEST_F(LoadPaneScreenTest, UnopenableFileShowsReadError) {
  Write("lib.zkb", BuildLibrary({TestUnit("ALPHA", 1)}));
  // The file cannot be opened; or nothing in its directory can be looked
  // at, so that even whether it exists is not known.
  for (OsOp op : {OsOp::Open, OsOp::Stat}) {
    SCOPED_TRACE(OsOpName(op));
    CurPane = 0;
    ClearPane();
    MemTermReset();
    MemTermPushKey(27);
    OsClearFaults();
    for (std::size_t n = 1; n <= (op == OsOp::Open ? 1 : 100); ++n)
      OsFailNth(op, n, op == OsOp::Open ? EACCES : EIO);
    CurrentPane().FileName = "lib.zkb";
    LoadPane(true);
    OsClearFaults();
    EXPECT_EQ(MemTermBellCount(), 1u);
    EXPECT_EQ(Panes[0].FileName.view(), CurrentDosDir() + "\\NONAME.ZKM");
    ExpectEmpty(Panes[0]);
  }
}

TEST_F(LoadPaneScreenTest, DamagedNoNameFileClearsBothDiskLines) {
  OldDiskLines();
  Write("NONAME.ZKM", Bytes(70, 0x41));
  MemTermPushKey(27);
  CurrentPane().FileName = "noname";
  LoadPane(true);
  EXPECT_EQ(MemTermBellCount(), 1u);
  ExpectEmpty(Panes[0]);
  EXPECT_EQ(Panes[0].FileName.view(), CurrentDosDir() + "\\NONAME.ZKM");
  EXPECT_TRUE(RowBlank(22, 6, 40));
  EXPECT_TRUE(RowBlank(23, 6, 40));
}

}  // namespace
