#include "store/writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <regex>

#include "common/blocks.h"
#include "common/strings.h"
#include "platform/terminal.h"
#include "store/store_testing.h"
#include "store/unitops.h"
#include "store/units.h"

namespace {

using Writer = StoreTest;

std::vector<UnitDesc> ThreeUnits() {
  UnitDesc c;
  c.Name = "C";
  c.CodeSize = 1;  // one byte takes 16 in the file
  c.Seed = 3;
  c.ReservedFill = 0xFF;
  return {FullDesc("A", 1), FullDesc("B", 2, {"A", "SYSTEM"}), c};
}

TEST_F(Writer, SavingWritesEveryImageBackWithItsHeaderTailZero) {
  const std::vector<UnitDesc> descs = ThreeUnits();
  Put("LIB.ZKB", BuildLibrary(descs));
  Load("lib.zkb");
  ASSERT_EQ(StoreStatus, StatusOk);
  PaneRec& p = Panes[0];
  p.Modified = true;
  SavePane();
  const Bytes want = CanonicalLibrary(descs);
  EXPECT_EQ(Get("LIB.ZKB"), want);
  EXPECT_EQ(want.size(), BuildLibrary(descs).size());
  EXPECT_FALSE(p.Modified);
  EXPECT_TRUE(p.Exists);
  EXPECT_EQ(p.FileSize, static_cast<std::int32_t>(want.size()));
  EXPECT_EQ(p.FileVar.Mode, FileMode::Closed);
  EXPECT_EQ(Entries(), (std::set<std::string>{"LIB.ZKB"}));

  // A file that the store wrote comes back unchanged.
  ClearPane();
  Load("LIB.ZKB");
  SavePane();
  EXPECT_EQ(Get("LIB.ZKB"), want);
}

TEST_F(Writer, ALibraryOfVariedUnitsIsSavedByteForByteAndADeleteTakesOutOneImage) {
  // Units of many sizes, names and used units, one of them using thousands.
  std::vector<UnitDesc> descs = MixedDescs(3000, 7);
  std::vector<std::string> uses;
  for (int i = 0; i < 3000; i += 2) uses.push_back(descs[static_cast<std::size_t>(i)].Name);
  descs.insert(descs.begin() + 1000, FullDesc("WIDE", 9, uses));
  std::vector<std::string> names;
  for (const UnitDesc& d : descs) names.push_back(d.Name);
  Put("LIB.ZKB", BuildLibrary(descs));
  Load("LIB.ZKB");
  ASSERT_EQ(StoreStatus, StatusOk);
  ASSERT_EQ(Names(), names);
  EXPECT_EQ(UnitNameList(EntryNo(1000)->Unit).size(), uses.size() + 1);
  Panes[0].Modified = true;
  SavePane();
  ASSERT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(Get("LIB.ZKB"), CanonicalLibrary(descs));

  // The last unit is found at the end of the walk, and only its image goes.
  testing::internal::CaptureStdout();
  DeleteUnit(descs.back().Name);
  DeleteUnit("WIDE");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  SavePane();
  ASSERT_EQ(StoreStatus, StatusOk);
  descs.pop_back();
  descs.erase(descs.begin() + 1000);
  EXPECT_EQ(Get("LIB.ZKB"), CanonicalLibrary(descs));
}

TEST_F(Writer, WritesBytes44To63AsZero) {
  Put("A.ZKM", BuildUnit(FullDesc("A", 1)));
  Load("A.ZKM");
  ASSERT_EQ(StoreStatus, StatusOk);
  UnitImage* u = EntryNo(0)->Unit;
  for (int i = 44; i < 64; ++i) EXPECT_EQ(u->Symbols[i], 0) << i;
  std::memset(u->Symbols + 44, 0x77, 20);
  FileRec f;
  AssignFile(f, "OUT.ZKM");
  ASSERT_EQ(CreateReplacing(f), 0);
  WriteUnitImage(f, u);
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(Get("OUT.ZKM"), Canonical(FullDesc("A", 1)));
}

TEST_F(Writer, SavingAnEmptyPaneDeletesItsFile) {
  Put("LIB.ZKB", BuildUnit(FullDesc("A", 1)));
  Load("LIB.ZKB");
  RemoveUnit(EntryNo(0));
  PaneRec& p = Panes[0];
  p.Modified = true;
  testing::internal::CaptureStdout();
  SavePane();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(Entries().empty());
  EXPECT_FALSE(p.Exists);
  EXPECT_FALSE(p.Modified);

  // With no file there is nothing to do on disk.
  p.Modified = true;
  SavePane();
  EXPECT_TRUE(Entries().empty());
  EXPECT_FALSE(p.Modified);
}

TEST_F(Writer, SavingEmptyPaneClearsSizeLine) {
  GoInteractive();
  Put("LIB.ZKB", BuildUnit(FullDesc("A", 1)));
  Load("LIB.ZKB");
  ShowFileSize();
  ASSERT_EQ(MemTermText(22, 6, 23), "File size:     0 K");
  RemoveUnit(EntryNo(0));
  Panes[0].Modified = true;
  SavePane();
  EXPECT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(MemTermText(22, 6, 40), std::string(35, ' '));
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(MemTermBellCount(), 0u);
}

TEST_F(Writer, AnEmptyPaneWhoseFileCannotBeDeletedIsAFailedSave) {
  Put("RO.ZKB", BuildUnit(FullDesc("A", 1)));
  MakeReadOnly("RO.ZKB");
  Load("RO.ZKB");
  RemoveUnit(EntryNo(0));
  PaneRec& p = Panes[0];
  p.Modified = true;
  testing::internal::CaptureStdout();
  SavePane();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error writing file (" + p.FileName.str() + ").\n");
  EXPECT_EQ(Get("RO.ZKB"), BuildUnit(FullDesc("A", 1)));
  EXPECT_TRUE(p.Modified);
  EXPECT_TRUE(p.Exists);
}

TEST_F(Writer, AFileThatCannotBeCreatedIsAnErrorWritingFile) {
  const Bytes lib = BuildLibrary(ThreeUnits());
  Put("RO.ZKB", lib);
  MakeReadOnly("RO.ZKB");
  struct Case {
    const char* target;
  } cases[] = {{"RO.ZKB"}, {"NODIR\\NEW.ZKB"}};
  for (const Case& c : cases) {
    Load("RO.ZKB");
    ASSERT_EQ(StoreStatus, StatusOk);
    PaneRec& p = Panes[0];
    p.FileName = FullFileName(c.target);
    p.Modified = true;
    const std::int32_t size = p.FileSize;
    testing::internal::CaptureStdout();
    SavePane();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error writing file (" + p.FileName.str() + ").\n")
        << c.target;
    EXPECT_TRUE(p.Modified) << c.target;
    EXPECT_EQ(p.FileSize, size);
    EXPECT_EQ(Get("RO.ZKB"), lib);
    EXPECT_EQ(Entries(), (std::set<std::string>{"RO.ZKB"})) << c.target;
    ClearPane();
  }
}

TEST_F(Writer, ADiskFullAtAnyWriteKeepsTheOldFile) {
  // A pane whose save meets every kind of write: the library's images go
  // out from where they lie, in two runs around the unit that left; six
  // units added from files of their own are gathered, the buffer going out
  // once while they are written and once more when the file is closed.
  std::vector<UnitDesc> descs;
  for (int i = 0; i < 20; ++i) {
    UnitDesc d = FullDesc("U" + std::to_string(i), static_cast<std::uint8_t>(i));
    d.CodeSize = 60000;
    descs.push_back(d);
  }
  const Bytes old = BuildLibrary(descs);
  Put("LIB.ZKB", old);
  Bytes saved = CanonicalLibrary({descs.begin(), descs.begin() + 5});
  const Bytes rest = CanonicalLibrary({descs.begin() + 6, descs.end()});
  saved.insert(saved.end(), rest.begin(), rest.end());
  for (int i = 0; i < 6; ++i) {
    UnitDesc d = FullDesc("ADD" + std::to_string(i), static_cast<std::uint8_t>(40 + i));
    d.CodeSize = 50000;
    Put("ADD" + std::to_string(i) + ".ZKM", BuildUnit(d));
    const Bytes unit = Canonical(d);
    saved.insert(saved.end(), unit.begin(), unit.end());
  }
  const std::set<std::string> files = Entries();
  auto prepare = [this] {
    Load("LIB.ZKB");
    RemoveUnit(EntryNo(5));
    for (int i = 0; i < 6; ++i) AddUnitFile("ADD" + std::to_string(i));
    ASSERT_EQ(StoreStatus, StatusOk);
    Panes[0].Modified = true;
  };

  prepare();
  OsClearFaults();
  SavePane();
  ASSERT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(Get("LIB.ZKB"), saved);
  // Each of the save's writes fails in turn below; how few they are is the
  // benchmark's business.
  const std::size_t writes = OsCallCount(OsOp::Write);
  ClearPane();
  Put("LIB.ZKB", old);

  // The sweep reaches the last write: one fault past it finds none.
  prepare();
  OsFailNth(OsOp::Write, writes + 1, ENOSPC);
  SavePane();
  EXPECT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(Get("LIB.ZKB"), saved);
  OsClearFaults();
  ClearPane();
  Put("LIB.ZKB", old);

  struct Fault {
    const char* what;
    bool shortWrite;
  } faults[] = {{"short write", true}, {"ENOSPC", false}};
  for (const Fault& fault : faults) {
    for (std::size_t n = 1; n <= writes; ++n) {
      prepare();
      PaneRec& p = Panes[0];
      if (fault.shortWrite) {
        OsShortNth(OsOp::Write, n, 5);
      } else {
        OsFailNth(OsOp::Write, n, ENOSPC);
      }
      testing::internal::CaptureStdout();
      SavePane();
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "Disk full (" + p.FileName.str() + ").\n")
          << fault.what << " at write " << n;
      EXPECT_EQ(Get("LIB.ZKB"), old) << fault.what << " at write " << n;
      EXPECT_EQ(Entries(), files) << fault.what << " at write " << n;
      EXPECT_TRUE(p.Modified);
      EXPECT_TRUE(p.Exists);
      EXPECT_EQ(p.FileSize, static_cast<std::int32_t>(old.size()));
      EXPECT_EQ(p.FileVar.Mode, FileMode::Closed);
      OsClearFaults();
      ClearPane();
    }
  }

  // The final flush meeting a full disk is a full disk too.
  Load("LIB.ZKB");
  OsFailNth(OsOp::Fsync, 1, ENOSPC);
  testing::internal::CaptureStdout();
  SavePane();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Disk full (" + Panes[0].FileName.str() + ").\n");
  EXPECT_EQ(Get("LIB.ZKB"), old);
  EXPECT_EQ(Entries(), files);
}

// An error that the system reports anywhere in a save is a failed save:
// the old file stays, nothing new is left beside it, the pane stays
// modified, and the program goes on.
TEST_F(Writer, AnIoErrorOfASaveIsAFailedSaveThatKeepsTheOldFile) {
  const Bytes old = BuildLibrary({FullDesc("A", 1), FullDesc("B", 2)});
  struct Case {
    OsOp op;
    std::size_t n;
    int err;
  } cases[] = {
      {OsOp::Write, 1, EIO},     {OsOp::Fsync, 1, EIO},    {OsOp::Fsync, 2, EIO},   {OsOp::Fchmod, 1, EPERM},
      {OsOp::Rename, 1, EACCES}, {OsOp::Rename, 1, EPERM}, {OsOp::Open, 1, EACCES}, {OsOp::Close, 2, EIO},
  };
  for (const Case& c : cases) {
    const std::string where =
        std::string(OsOpName(c.op)) + " #" + std::to_string(c.n) + " " + std::strerror(c.err);
    Put("LIB.ZKB", old);
    Load("LIB.ZKB");
    ASSERT_EQ(StoreStatus, StatusOk);
    PaneRec& p = Panes[0];
    p.Modified = true;
    const std::uint32_t failures = ReportedFailures;
    OsClearFaults();
    OsFailNth(c.op, c.n, c.err);
    testing::internal::CaptureStdout();
    SavePane();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error writing file (" + p.FileName.str() + ").\n")
        << where;
    EXPECT_EQ(ReportedFailures, failures + 1) << where;
    EXPECT_EQ(Get("LIB.ZKB"), old) << where;
    EXPECT_EQ(Entries(), (std::set<std::string>{"LIB.ZKB"})) << where;
    EXPECT_TRUE(p.Modified) << where;
    EXPECT_TRUE(p.Exists) << where;
    EXPECT_EQ(p.FileVar.Mode, FileMode::Closed) << where;
    OsClearFaults();
    ClearPane();
  }
}

TEST_F(Writer, UndeletableEmptyPaneFileFailsSave) {
  for (int err : {EACCES, EPERM, EIO}) {
    const Bytes old = BuildUnit(FullDesc("A", 1));
    Put("LIB.ZKB", old);
    Load("LIB.ZKB");
    RemoveUnit(EntryNo(0));
    PaneRec& p = Panes[0];
    p.Modified = true;
    OsFailNth(OsOp::Unlink, 1, err);
    testing::internal::CaptureStdout();
    SavePane();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error writing file (" + p.FileName.str() + ").\n")
        << std::strerror(err);
    EXPECT_EQ(Get("LIB.ZKB"), old);
    EXPECT_TRUE(p.Modified);
    EXPECT_TRUE(p.Exists);
    OsClearFaults();
    ClearPane();
  }
}

// A pane whose file was missing makes it only while it is still missing: a
// file that has appeared under its name since is never replaced.
TEST_F(Writer, APaneWithoutAFileNeverReplacesOneThatAppeared) {
  Put("A.ZKM", BuildUnit(FullDesc("A", 1)));
  Load("A.ZKM");
  ASSERT_EQ(StoreStatus, StatusOk);
  PaneRec& p = Panes[0];
  // As a pane that was loaded from the missing NEW.ZKB and got a unit.
  p.FileName = FullFileName("NEW.ZKB");
  p.Exists = false;
  p.Modified = true;
  const Bytes theirs = BuildUnit(FullDesc("THEIRS", 3));
  Put("NEW.ZKB", theirs);
  testing::internal::CaptureStdout();
  SavePane();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error writing file (" + p.FileName.str() + ").\n");
  EXPECT_EQ(Get("NEW.ZKB"), theirs);
  EXPECT_TRUE(p.Modified);
  EXPECT_FALSE(p.Exists);

  // Gone again: the save makes it, and later saves replace their own file.
  fs::remove("NEW.ZKB");
  SavePane();
  EXPECT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(Get("NEW.ZKB"), Canonical(FullDesc("A", 1)));
  EXPECT_TRUE(p.Exists);
  p.Modified = true;
  SavePane();
  EXPECT_FALSE(p.Modified);
  EXPECT_EQ(Entries(), (std::set<std::string>{"A.ZKM", "NEW.ZKB"}));
}

TEST_F(Writer, PathTitleCutsTheMiddleDirectories) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"C:\\WORK\\MYLIB.ZKB", " C:\\WORK\\MYLIB.ZKB "},
      {"C:\\PROJECTS\\UNITS\\LIBRARY\\CURRENT\\MYLIB.ZKB", " C:\\PROJECTS\\...\\CURRENT\\MYLIB.ZKB "},
      // exactly 35 characters: kept
      {"C:\\ABCDEFGH\\ABCDEFGH\\ABCDEFG\\AB.ZKB", " C:\\ABCDEFGH\\ABCDEFGH\\ABCDEFG\\AB.ZKB "},
      // 36: one level goes
      {"C:\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\AB.ZKB", " C:\\ABCDEFGH\\...\\ABCDEFGH\\AB.ZKB "},
      // a long host directory goes like any other
      {"C:\\A\\B\\" + std::string(40, 'L') + "\\U.ZKB", " C:\\A\\...\\U.ZKB "},
      // a long first directory: the cut stops at the last separator
      {"C:\\" + std::string(40, 'L') + "\\B\\U.ZKB", " C:\\" + std::string(40, 'L') + "\\...\\U.ZKB "},
      // no separator after the first directory: nothing to cut
      {"C:\\" + std::string(40, 'L') + "\\U.ZKB", " C:\\" + std::string(40, 'L') + "\\U.ZKB "},
  };
  for (const Case& c : cases) EXPECT_EQ(PathTitle(c.path), c.want) << c.path;
  EXPECT_EQ(PathTitle("C:\\PROJECTS\\UNITS\\LIBRARY\\CURRENT\\MYLIB.ZKB").size(), 35u);
}

TEST_F(Writer, TheFileSizeLineRoundsToTheNearestKilobyte) {
  GoInteractive();
  struct Case {
    std::uint8_t pane;
    std::int32_t size;
    const char* want;
  } cases[] = {
      {0, 511, "File size:     0 K"},
      {0, 512, "File size:     1 K"},
      {0, 12 * 1024 + 57, "File size:    12 K"},
      {1, 1023 * 1024 + 600, "File size:  1024 K"},
  };
  for (const Case& c : cases) {
    CurPane = c.pane;
    Panes[c.pane].Exists = true;
    Panes[c.pane].FileSize = c.size;
    ShowFileSize();
    const int x = 40 * c.pane + 6;
    EXPECT_EQ(MemTermText(22, x, x + 34), PadSpaces(c.want, 35)) << c.size;
    EXPECT_EQ(MemTermAttr(x, 22), Colours[DiskInfo]);
    EXPECT_EQ(MemTermAttr(x + 34, 22), Colours[DiskInfo]);
  }
  // A pane without a file only clears its line.
  Panes[1].Exists = false;
  ShowFileSize();
  EXPECT_EQ(MemTermText(22, 46, 80), std::string(35, ' '));
  EXPECT_EQ(MemTermText(22, 6, 23), "File size:    12 K");
}

TEST_F(Writer, TheFreeSpaceLineShowsTheFullFigure) {
  GoInteractive();
  Put("LIB.ZKB", BuildUnit(FullDesc("A", 1)));
  Panes[1].FileName = FullFileName("LIB.ZKB");
  Panes[1].Exists = true;
  ShowFreeSpace();
  std::string line = MemTermText(23, 46, 80);
  ASSERT_NE(line.find(" K free"), std::string::npos) << line;
  line.resize(line.find(" K free") + 7);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex("Drive C:( *)([0-9]+) K free"))) << line;
  EXPECT_GE(m[1].length(), 1) << line;
  EXPECT_TRUE(m[1].length() == 1 || m[1].length() + m[2].length() == 8) << line;
  const double shown = std::stod(m[2]);
  const double actual = static_cast<double>(DiskFreeFor(Panes[1].FileName.view())) / 1024.0;
  EXPECT_NEAR(shown, actual, 64.0 * 1024.0) << "within 64 M of what the system reports now";
  EXPECT_EQ(MemTermAttr(46, 23), Colours[DiskInfo]);
  // Pane 0 has no file: its place stays as it was.
  EXPECT_EQ(MemTermText(23, 1, 40), std::string(40, '\0'));

  // Whatever stood on the pane's part of the row before (a longer figure)
  // is gone after the next showing.
  PutStr(std::string(35, '9'), 46, 23, Colours[DiskInfo]);
  ShowFreeSpace();
  const std::string again = MemTermText(23, 46, 80);
  EXPECT_EQ(again.substr(again.find(" K free") + 7), std::string(35 - again.find(" K free") - 7, ' '))
      << again;
}

// The figure stands right-aligned in 8 columns; a longer one keeps a blank
// between it and the drive it names.
TEST(FreeSpaceText, KeepsABlankBeforeTheFigure) {
  struct Case {
    char drive;
    std::uint64_t k;
    const char* want;
  } cases[] = {
      {'C', 1234, "Drive C:    1234 K free"},
      {'C', 9999999, "Drive C: 9999999 K free"},
      {'C', 79794820, "Drive C: 79794820 K free"},
      {'D', 123456789012, "Drive D: 123456789012 K free"},
  };
  for (const Case& c : cases) EXPECT_EQ(FreeSpaceText(c.drive, c.k), c.want) << c.k;
}

TEST_F(Writer, BatchModeDrawsNothing) {
  std::array<std::uint8_t, kScreenBytes> before{};
  std::memcpy(before.data(), DisplayCells(), kScreenBytes);
  Put("LIB.ZKB", BuildUnit(FullDesc("A", 1)));
  Load("LIB.ZKB");
  Panes[0].Modified = true;
  SavePane();
  ShowFileSize();
  ShowFreeSpace();
  EXPECT_EQ(std::memcmp(before.data(), DisplayCells(), kScreenBytes), 0);
}

TEST_F(Writer, SaveUpdatesLinesRestoresRest) {
  GoInteractive();
  std::uint8_t* cells = DisplayCells();
  for (int i = 0; i < kScreenBytes; ++i) cells[i] = static_cast<std::uint8_t>('!' + i % 90);
  std::array<std::uint8_t, kScreenBytes> before{};
  std::memcpy(before.data(), cells, kScreenBytes);

  Put("LIB.ZKB", BuildLibrary(ThreeUnits()));
  Load("LIB.ZKB");
  Panes[0].Modified = true;
  SavePane();
  EXPECT_EQ(StoreStatus, StatusOk);
  EXPECT_EQ(MemTermText(22, 6, 23), "File size:     1 K");
  EXPECT_EQ(MemTermText(23, 6, 13), "Drive C:");
  for (int y = 1; y <= kScreenRows; ++y) {
    if (y == 22 || y == 23) continue;
    EXPECT_EQ(std::memcmp(before.data() + (y - 1) * 160, cells + (y - 1) * 160, 160), 0)
        << "row " << y << " not restored";
  }
}

}  // namespace

namespace {

using FailureCause = StoreTest;

// In batch mode a failure that the system caused is followed by one line on
// standard error naming the call, the host path and the system's message;
// standard output stays as it was.
TEST_F(FailureCause, BatchModeTellsTheFailingCallOnStandardError) {
  const Bytes old = BuildUnit(FullDesc("A", 1));
  const std::string host = (root_ / "LIB.ZKB").string();
  struct Case {
    OsOp op;
    int err;
    std::string want;
  } cases[] = {
      {OsOp::Rename, EPERM, "zkmshift: rename " + host + ": Operation not permitted\n"},
      {OsOp::Write, EIO, "zkmshift: write " + host + ": Input/output error\n"},
      {OsOp::Fchmod, EPERM, "zkmshift: fchmod " + host + ": Operation not permitted\n"},
      {OsOp::Fsync, ENOSPC, "zkmshift: fsync " + host + ": No space left on device\n"},
      {OsOp::Write, ENOSPC, "zkmshift: write " + host + ": No space left on device\n"},
  };
  for (const Case& c : cases) {
    Put("LIB.ZKB", old);
    Load("LIB.ZKB");
    Panes[0].Modified = true;
    OsFailNth(c.op, 1, c.err);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    SavePane();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want) << OsOpName(c.op);
    EXPECT_EQ(out.find("zkmshift:"), std::string::npos) << out;
    OsClearFaults();
    ClearPane();
  }
}

// A save whose directory cannot be flushed once the new file has the name,
// and whose old file cannot be put back, is done: no failure, but a line on
// standard error that it may not survive a crash. The pane takes what it
// wrote, so its next save goes through. A directory that does not support
// flushing says nothing. An extract is told the same way.
TEST_F(FailureCause, ASaveThatCannotBeUndoneIsDoneWithAWarning) {
  const Bytes old = BuildLibrary({FullDesc("A", 1), FullDesc("B", 2)});
  const std::string warning =
      "was saved, but may not survive a crash: fsync " + root_.string() + ": Input/output error\n";
  struct Case {
    int FlushErr;
    bool Extract;
    std::string Told;  // after "zkmshift: " and the name
  } cases[] = {
      {EIO, false, warning},
      {EINVAL, false, ""},
      {EIO, true, warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(std::strerror(c.FlushErr)) + (c.Extract ? ", extract" : ", save"));
    Put("LIB.ZKB", old);
    Put("B.ZKM", BuildUnit(FullDesc("X", 9)));
    Load("LIB.ZKB");
    PaneRec& p = Panes[0];
    const std::uint32_t failures = ReportedFailures;
    OsClearFaults();
    // No second name of the old file to put back.
    for (std::size_t n = 1; n <= 4; ++n) OsFailNth(OsOp::Link, n, EPERM);
    OsFailNth(OsOp::Fsync, 2, c.FlushErr);  // the new file, then its directory
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    if (c.Extract) {
      ExtractUnit("B");
    } else {
      RemoveUnit(EntryNo(0));
      p.Modified = true;
      SavePane();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string name = c.Extract ? "B.ZKM" : p.FileName.str();
    EXPECT_EQ(err, c.Told.empty() ? "" : "zkmshift: " + name + " " + c.Told);
    EXPECT_EQ(ReportedFailures, failures);
    OsClearFaults();
    if (c.Extract) {
      EXPECT_EQ(Get("B.ZKM"), CanonicalLibrary({FullDesc("B", 2)}));
    } else {
      EXPECT_EQ(Get("LIB.ZKB"), CanonicalLibrary({FullDesc("B", 2)}));
      EXPECT_FALSE(p.Modified);
      // The file written is the pane's own now.
      ReadOn("B.ZKM");
      p.Modified = true;
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      SavePane();
      EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(Get("LIB.ZKB"), CanonicalLibrary({FullDesc("B", 2), FullDesc("X", 9)}));
    }
    EXPECT_EQ(Entries(), (std::set<std::string>{"B.ZKM", "LIB.ZKB"}));
    ClearPane();
  }
}

// A failure that is not the system's (a read-only file, a missing unit)
// tells nothing more, even right after one that was told or one that was
// handled without a report.
TEST_F(FailureCause, NoStaleCauseIsToldWithALaterFailure) {
  Put("LIB.ZKB", BuildUnit(FullDesc("A", 1)));
  Put("RO.ZKB", BuildUnit(FullDesc("A", 1)));
  MakeReadOnly("RO.ZKB");
  Load("LIB.ZKB");
  testing::internal::CaptureStderr();
  // Handled inside a successful save: the old file's second name cannot be
  // removed the first time.
  Panes[0].Modified = true;
  OsFailNth(OsOp::Unlink, 1, EIO);
  SavePane();
  OsClearFaults();
  ASSERT_EQ(StoreStatus, StatusOk);
  // A handled failure of a probe, then failures that are not the system's.
  FileRec probe;
  AssignFile(probe, "NONE.ZKM");
  EXPECT_NE(OpenExisting(probe, FileMode::Input), 0);
  Panes[0].FileName = FullFileName("RO.ZKB");
  Panes[0].Exists = true;
  Panes[0].Seen = FileIdentity{};  // not the identity of LIB.ZKB
  Panes[0].Modified = true;
  testing::internal::CaptureStdout();
  SavePane();
  StoreStatus = StatusUnitNotFound;
  ReportStatus(probe);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error writing file (" + Panes[0].FileName.str() + ").\nUnit not found (NONE.ZKM).\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The screen shows only the message; the cause goes nowhere there.
TEST_F(FailureCause, InteractiveModeShowsNoCause) {
  GoInteractive();
  Put("LIB.ZKB", BuildUnit(FullDesc("A", 1)));
  Load("LIB.ZKB");
  Panes[0].Modified = true;
  MemTermPushKey(27);  // Esc closes the error box
  OsFailNth(OsOp::Rename, 1, EPERM);
  testing::internal::CaptureStderr();
  SavePane();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  OsClearFaults();
  // Nothing is left over for the next batch report either.
  Interactive = false;
  StoreStatus = StatusUnitNotFound;
  FileRec f;
  AssignFile(f, "X.ZKM");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ReportStatus(f);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
