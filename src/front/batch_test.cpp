#include "front/batch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/blocks.h"
#include "front/loading.h"
#include "platform/dospaths.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/memterm_testing.h"
#include "platform/oscalls_testing.h"
#include "platform/process.h"
#include "screen/video.h"
#include "store/pane.h"
#include "store/status.h"
#include "store/writer.h"
#include "store/unitops.h"
#include "store/units.h"
#include "tests/banner_testing.h"
#include "tests/syntax_testing.h"
#include "tools/hostfs_testing.h"
#include "tools/unitbuilder.h"

namespace {

namespace fs = std::filesystem;

// The command line: the program's name, then these parameters.
class Args {
 public:
  explicit Args(std::vector<std::string> params) : words_(std::move(params)) {
    words_.insert(words_.begin(), "zkmshift");
    for (auto& w : words_) argv_.push_back(w.data());
    SetParams(static_cast<int>(argv_.size()), argv_.data());
  }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

const std::string& kSyntax = kExpectedSyntax;

TEST(BatchModeChosen, LooksAtTheFormOfParametersOneTwo) {
  struct Case {
    std::vector<std::string> Params;
    bool Batch;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"?"}, true},
      {{"/?"}, true},
      {{"??"}, false},
      {{"/+x"}, true},  // taken as the library's name
      {{"lib", "/x"}, true},
      {{"lib", "+x"}, false},  // no slash: two panes
      {{"lib", "other"}, false},
      {{"lib", "other", "/+x"}, false},  // parameter 3 is not looked at
      {{"", "/-x"}, true},
      // A host path from the root names a file; a command it is not.
      {{"/srv/units/lib.zkb"}, false},
      {{"/srv/units/lib.zkb", "/srv/units/other.zkm"}, false},
      {{"lib", "/srv/units/other.zkm"}, false},
      {{"/srv/units/lib.zkb", "/+unit"}, true},
      {{"/lib.zkb"}, true},  // no second '/': a command, as ever
      {{"/x/"}, false},
      {{"/+a/b"}, true},  // the commands stay commands whatever follows
      {{"lib", "/-units/x"}, true},
      {{"lib", "/*c:/units/x"}, true},
      {{"/?a/b"}, true},
  };
  for (const auto& c : cases) {
    Args args(c.Params);
    std::string shown;
    for (const auto& p : c.Params) shown += "[" + p + "]";
    EXPECT_EQ(BatchModeChosen(), c.Batch) << shown;
  }
}

TEST(ShowSyntax, PrintsPageTwoAsPlainLines) {
  testing::internal::CaptureStdout();
  ShowSyntax();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kSyntax);
}

// Batch runs in a fresh temporary directory holding LIB.ZKB (ALPHA, BETA)
// and the unit file GAMMA.ZKM.
class RunBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = fs::current_path();
    dir_ = NewScratchDir("zb");
    fs::current_path(dir_);
    MemTermReset();
    Interactive = false;
    InitCommon();
    InitScreen();
    StoreStatus = 0;
    CurPane = 0;
    ResetPane();
    lib_ = BuildLibrary({TestUnit("ALPHA", 1), TestUnit("BETA", 2)});
    ASSERT_TRUE(WriteBytes("LIB.ZKB", lib_));
    ASSERT_TRUE(WriteBytes("GAMMA.ZKM", BuildUnit(TestUnit("GAMMA", 3))));
    start_ = HeapGetAccount();
  }

  void TearDown() override {
    CurPane = 0;
    AbandonFile(Panes[0].FileVar);
    ClearPane();
    StoreStatus = 0;
    fs::current_path(oldCwd_);
    fs::remove_all(dir_);
  }

  static std::string Run(std::vector<std::string> params) {
    Args args(std::move(params));
    testing::internal::CaptureStdout();
    RunBatch();
    return testing::internal::GetCapturedStdout();
  }

  // The pane's units in order, the library's own that are still in its
  // file first.
  static std::vector<std::string> Units() {
    std::vector<std::string> v;
    const RecordSet& lib = Panes[0].Library;
    for (std::size_t i = 0; i < lib.Count; ++i) {
      if (!lib.At(i).Gone) v.emplace_back(lib.OwnName(lib.At(i)));
    }
    for (const UnitEntry* e = Panes[0].FirstEntry; e != nullptr; e = e->Next)
      v.push_back(UnitNameAt(e->Unit, 0));
    return v;
  }

  fs::path dir_;
  Bytes lib_;
  HeapAccount start_;

 private:
  fs::path oldCwd_;
};

TEST_F(RunBatchTest, SyntaxRequestPrintsSyntaxOnly) {
  for (const char* request : {"?", "/?"}) {
    SCOPED_TRACE(request);
    ResetPane();
    // Further parameters are ignored, even commands.
    EXPECT_EQ(Run({request, "/-alpha", "/x"}), kBanner + kSyntax);
    EXPECT_EQ(BatchExitStatus(), 0);
    EXPECT_TRUE(Panes[0].FileName.empty()) << "nothing is loaded";
    EXPECT_EQ(ReadBytes("LIB.ZKB"), lib_);
    EXPECT_EQ(HeapGetAccount().LiveBlocks, start_.LiveBlocks);
  }
}

TEST_F(RunBatchTest, CommandParameters) {
  const std::string longBad = "/x" + std::string(100, 'q');
  struct Case {
    std::vector<std::string> Commands;
    std::string Output;  // after the banner
    std::vector<std::string> Units;
    int Status;
  };
  const std::vector<Case> cases = {
      {{}, "", {"ALPHA", "BETA"}, 0},
      {{"/+"}, "Bad command: /+\n", {"ALPHA", "BETA"}, 1},
      {{"/-"}, "Bad command: /-\n", {"ALPHA", "BETA"}, 1},
      {{"/*"}, "Bad command: /*\n", {"ALPHA", "BETA"}, 1},
      {{"/"}, "Bad command: /\n", {"ALPHA", "BETA"}, 1},
      {{"/?"}, "Bad command: /?\n", {"ALPHA", "BETA"}, 1},
      {{"/xgamma"}, "Bad command: /xgamma\n", {"ALPHA", "BETA"}, 1},
      {{"gamma"}, "Bad command: gamma\n", {"ALPHA", "BETA"}, 1},
      {{"+gamma"}, "Bad command: +gamma\n", {"ALPHA", "BETA"}, 1},
      {{longBad}, "Bad command: " + longBad + "\n", {"ALPHA", "BETA"}, 1},  // as typed, not cut
      {{"/?gamma"}, "", {"ALPHA", "BETA"}, 0},
      // A typed extension is dropped: GAMMA.ZKM is read.
      {{"/+gamma.xyz"}, "", {"ALPHA", "BETA", "GAMMA"}, 0},
      {{"/-Alpha"}, "", {"BETA"}, 0},
      // A bad parameter does not stop the ones after it; the output keeps
      // the order of the parameters.
      {{"/-nounit", "/q", "/+gamma", "/+gamma"},
       "Unit not found (NOUNIT.ZKM).\nBad command: /q\nUnit already in file (GAMMA.ZKM).\n",
       {"ALPHA", "BETA", "GAMMA"},
       1},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& p : c.Commands) shown += "[" + p + "]";
    SCOPED_TRACE(shown);
    CurPane = 0;
    AbandonFile(Panes[0].FileVar);
    ClearPane();
    ASSERT_TRUE(WriteBytes("LIB.ZKB", lib_));
    std::vector<std::string> params{"lib.zkb"};
    params.insert(params.end(), c.Commands.begin(), c.Commands.end());
    EXPECT_EQ(Run(params), kBanner + c.Output);
    EXPECT_EQ(Units(), c.Units);
    EXPECT_EQ(BatchExitStatus(), c.Status);
    EXPECT_EQ(StoreStatus, 0);
    EXPECT_FALSE(Panes[0].Modified) << "a change is saved at the end";
  }
}

TEST_F(RunBatchTest, ExitStatusCountsOnlyTheFailuresOfItsOwnRun) {
  EXPECT_EQ(Run({"lib.zkb", "/*nounit"}), kBanner + "Unit not found (NOUNIT.ZKM).\n");
  EXPECT_EQ(BatchExitStatus(), 1);
  AbandonFile(Panes[0].FileVar);
  ClearPane();
  EXPECT_EQ(Run({"lib.zkb", "/*ALPHA"}), kBanner);
  EXPECT_EQ(BatchExitStatus(), 0);
  EXPECT_EQ(ReadBytes("ALPHA.ZKM"), BuildUnit(TestUnit("ALPHA", 1)));
}

TEST_F(RunBatchTest, LibraryNamedWithoutExtensionIsAUnitFile) {
  EXPECT_EQ(Run({"mylib", "/+gamma"}), kBanner);
  EXPECT_EQ(Panes[0].FileName.view(), CurrentDosDir() + "\\MYLIB.ZKM");
  EXPECT_EQ(ReadBytes("MYLIB.ZKM"), BuildUnit(TestUnit("GAMMA", 3)));
}

// A library that is there but cannot be loaded: the commands meant for it
// must not go to some other file, so none runs and nothing is written.
TEST_F(RunBatchTest, UnloadableLibraryRunsNoCommand) {
  Bytes damaged = lib_;
  damaged.resize(damaged.size() - 7);
  const Bytes noname = BuildUnit(TestUnit("ALPHA", 9));
  struct Case {
    const char* What;
    Bytes Library;
    OsOp Op;  // Count_: no fault
    int Errno;
    std::string Message;
    bool Every = false;  // every call of Op fails, not the first only
  };
  const std::vector<Case> cases = {
      {"damaged", damaged, OsOp::Count_, 0, "Unit format error"},
      // Every open: the first is the library lock's; a library that cannot
      // be opened for its lock fails as its load would.
      {"cannot be opened", lib_, OsOp::Open, EACCES, "Error reading file", true},
      {"read error", lib_, OsOp::Read, EIO, "Error reading file"},
      // No lookup of the name works, nor the reading of the directory that
      // follows.
      {"existence check fails", lib_, OsOp::Stat, EIO, "Error reading file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    CurPane = 0;
    AbandonFile(Panes[0].FileVar);
    ClearPane();
    ASSERT_TRUE(WriteBytes("LIB.ZKB", c.Library));
    ASSERT_TRUE(WriteBytes("NONAME.ZKM", noname));
    OsClearFaults();
    for (std::size_t n = 1; c.Op != OsOp::Count_ && n <= (c.Every ? 1000 : 1); ++n)
      OsFailNth(c.Op, n, c.Errno);
    const std::string out = Run({"lib.zkb", "/-alpha", "/+gamma", "/*beta"});
    OsClearFaults();
    EXPECT_EQ(out, kBanner + c.Message + " (" + CurrentDosDir() + "\\LIB.ZKB).\n");
    EXPECT_EQ(BatchExitStatus(), 1);
    EXPECT_EQ(ReadBytes("LIB.ZKB"), c.Library);
    EXPECT_EQ(ReadBytes("NONAME.ZKM"), noname) << "the commands went to another file";
    EXPECT_FALSE(fs::exists("BETA.ZKM"));
    EXPECT_EQ(Panes[0].UnitCount, 0);
    EXPECT_EQ(StoreStatus, 0);
  }
}

TEST_F(RunBatchTest, SlashedFirstParameterIsTheLibrary) {
  EXPECT_EQ(Run({"/+gamma"}), kBanner);
  EXPECT_EQ(BatchExitStatus(), 0);
  // The leading slash names the root of the drive.
  EXPECT_EQ(Panes[0].FileName.view(), "C:\\+GAMMA.ZKM");
  EXPECT_EQ(Panes[0].UnitCount, 0);
  EXPECT_FALSE(Panes[0].Modified);
}

}  // namespace

namespace {

// Another program that takes no lock changes the library between the load
// and the commit of its save (just before the flush of the new file): the
// run saves nothing, says so, and fails; the unit it extracted stays.
TEST_F(RunBatchTest, ALibraryChangedOnDiskIsNotSavedOver) {
  const Bytes theirs = BuildLibrary({TestUnit("THEIRS", 7)});
  struct Case {
    const char* What;
    const char* Library;  // LIB.ZKB exists; NEW.ZKB does not
    void (*Change)(const Bytes& theirs);
    bool Left;  // the library is there afterwards, holding `theirs`
  } const cases[] = {
      {"rewritten in place", "LIB.ZKB", [](const Bytes& b) { ASSERT_TRUE(WriteBytes("LIB.ZKB", b)); }, true},
      {"replaced", "LIB.ZKB",
       [](const Bytes& b) {
         ASSERT_TRUE(WriteBytes("OTHER", b));
         fs::rename("OTHER", "LIB.ZKB");
       },
       true},
      {"removed", "LIB.ZKB", [](const Bytes&) { fs::remove("LIB.ZKB"); }, false},
      {"created", "NEW.ZKB", [](const Bytes& b) { ASSERT_TRUE(WriteBytes("NEW.ZKB", b)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_TRUE(WriteBytes("LIB.ZKB", lib_));
    fs::remove("NEW.ZKB");
    fs::remove("ALPHA.ZKM");
    CurPane = 0;
    AbandonFile(Panes[0].FileVar);
    ClearPane();
    OsClearFaults();
    // Flushes 1 and 2 belong to the extract (its file, its directory).
    const bool extracts = std::string(c.Library) == "LIB.ZKB";
    OsActBeforeNth(OsOp::Fsync, extracts ? 3 : 1, [&] { c.Change(theirs); });
    testing::internal::CaptureStderr();
    const std::string out = extracts ? Run({c.Library, "/*alpha", "/+gamma"}) : Run({c.Library, "/+gamma"});
    const std::string err = testing::internal::GetCapturedStderr();
    OsClearFaults();
    const std::string name = CurrentDosDir() + "\\" + c.Library;
    EXPECT_EQ(out, kBanner + "Error writing file (" + name + ").\n");
    EXPECT_EQ(err, "zkmshift: " + name + " changed on disk since it was read; nothing was saved\n");
    EXPECT_EQ(BatchExitStatus(), 1);
    if (c.Left) {
      EXPECT_EQ(ReadBytes(c.Library), theirs);
    } else {
      EXPECT_FALSE(fs::exists(c.Library));
    }
    EXPECT_EQ(fs::exists("ALPHA.ZKM"), extracts) << "the extracted unit stays";
  }
}

// A library of 40 units of 60000 code bytes: over two mebibytes, so that a
// copy of it takes several reads; and the same with units 30 and 31, of one
// size, swapped, so that a rewrite in place keeps its size.
struct BigLibrary {
  std::vector<UnitDesc> Units;
  Bytes Lib;
  Bytes Swapped;
};

BigLibrary MakeBigLibrary() {
  std::vector<UnitDesc> units;
  for (int i = 0; i < 40; ++i) {
    units.push_back(TestUnit("U" + std::to_string(i), static_cast<std::uint8_t>(i)).WithCode(60000));
  }
  BigLibrary big{units, BuildLibrary(units), {}};
  std::swap(units[30], units[31]);
  big.Swapped = BuildLibrary(units);
  return big;
}

// The save copies the units that stay from the library's file, so the
// library must still be what the load read: another program that rewrites
// it in place (same size) or cuts it, just before the copy or in the middle
// of it, makes the run save nothing, say so, and fail; the library is left
// as that program made it. A read that fails during the copy fails the
// save the same way, with the system's reason.
TEST_F(RunBatchTest, WhatTheSaveCopiesIsWhatTheLoadRead) {
  const BigLibrary big = MakeBigLibrary();
  const std::vector<UnitDesc>& units = big.Units;
  const Bytes& lib = big.Lib;
  const Bytes& swappedLib = big.Swapped;
  ASSERT_EQ(swappedLib.size(), lib.size());
  Bytes codeChanged = lib;
  codeChanged[lib.size() - 100] ^= 0xFF;  // inside the last unit's code; no header changes
  // The library's times lie in the past, as those of a library at rest:
  // a change now shows in them.
  auto putLibrary = [&] {
    ASSERT_TRUE(WriteBytes("BIG.ZKB", lib));
    fs::last_write_time("BIG.ZKB", fs::last_write_time("BIG.ZKB") - std::chrono::hours(1));
  };
  auto inPlace = [](const Bytes& b) {
    std::fstream f("BIG.ZKB", std::ios::in | std::ios::out | std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  struct Case {
    const char* What;
    std::function<void()> Change;
    Bytes Left;  // the library afterwards
  } const cases[] = {
      {"rewritten in place with two units swapped", [&] { inPlace(swappedLib); }, swappedLib},
      {"rewritten in place with other code bytes", [&] { inPlace(codeChanged); }, codeChanged},
      {"cut in half", [&] { fs::resize_file("BIG.ZKB", lib.size() / 2); },
       Bytes(lib.begin(), lib.begin() + static_cast<long>(lib.size() / 2))},
      {"emptied", [&] { fs::resize_file("BIG.ZKB", 0); }, Bytes()},
  };
  const std::string name = CurrentDosDir() + "\\BIG.ZKB";
  auto run = [&] {
    CurPane = 0;
    AbandonFile(Panes[0].FileVar);
    ClearPane();
    testing::internal::CaptureStderr();
    const std::string out = Run({"big.zkb", "/-U3", "/+gamma"});
    const std::string err = testing::internal::GetCapturedStderr();
    OsClearFaults();
    return std::make_pair(out, err);
  };
  // The reads of the load, and so where the copy's reads start: the save
  // begins with its move to the start of the library, the first move after
  // a read.
  putLibrary();
  std::size_t loadReads = 0;
  std::size_t saveSeek = 0;
  for (std::size_t n = 1; n <= 4; ++n) {
    OsActBeforeNth(OsOp::Lseek, n, [&, n] {
      if (saveSeek == 0 && OsCallCount(OsOp::Read) != 0) {
        saveSeek = n;
        loadReads = OsCallCount(OsOp::Read);
      }
    });
  }
  run();
  ASSERT_NE(saveSeek, 0u);
  ASSERT_GT(loadReads, 1u);
  for (const Case& c : cases) {
    for (const bool duringCopy : {false, true}) {
      SCOPED_TRACE(std::string(c.What) + (duringCopy ? ", during the copy" : ", before the copy"));
      putLibrary();
      if (duringCopy) {
        OsActBeforeNth(OsOp::Read, loadReads + 2, c.Change);
      } else {
        OsActBeforeNth(OsOp::Lseek, saveSeek, c.Change);
      }
      const auto [out, err] = run();
      EXPECT_EQ(out, kBanner + "Error writing file (" + name + ").\n");
      EXPECT_EQ(err, "zkmshift: " + name + " changed on disk since it was read; nothing was saved\n");
      EXPECT_EQ(BatchExitStatus(), 1);
      EXPECT_EQ(ReadBytes("BIG.ZKB"), c.Left);
      for (const auto& e : fs::directory_iterator(dir_)) {
        EXPECT_EQ(e.path().filename().string().rfind(".zkmshift-", 0), std::string::npos) << e.path();
      }
    }
  }
  putLibrary();
  OsFailNth(OsOp::Read, loadReads + 2, EIO);
  const auto [out, err] = run();
  EXPECT_EQ(out, kBanner + "Error reading file (" + name + ").\n");
  EXPECT_EQ(err, "zkmshift: read " + (dir_ / "BIG.ZKB").string() + ": Input/output error\n");
  EXPECT_EQ(BatchExitStatus(), 1);
  EXPECT_EQ(ReadBytes("BIG.ZKB"), lib);
  // Left alone, the same run saves the library without U3, with GAMMA.
  putLibrary();
  const auto [okOut, okErr] = run();
  EXPECT_EQ(okOut, kBanner);
  EXPECT_EQ(okErr, "");
  std::vector<UnitDesc> kept = units;
  kept.erase(kept.begin() + 3);
  kept.push_back(TestUnit("GAMMA", 3));
  EXPECT_EQ(ReadBytes("BIG.ZKB"), CanonicalLibrary(kept));
}

// An extract of a unit of the library reads it from the library at its
// command: a library that no longer holds it as it was read (another
// program rewrote it in place or cut it since the load), or a read that
// fails, writes no unit file and says why.
TEST_F(RunBatchTest, AnExtractReadsItsUnitAsTheLoadReadIt) {
  const BigLibrary big = MakeBigLibrary();
  const std::vector<UnitDesc>& units = big.Units;
  const Bytes& lib = big.Lib;
  const Bytes& swappedLib = big.Swapped;
  const std::string name = CurrentDosDir() + "\\BIG.ZKB";
  const std::string path = (dir_ / "BIG.ZKB").string();
  const std::string changed = "zkmshift: " + name + " changed on disk since it was read; nothing was saved\n";
  struct Case {
    const char* What;
    std::function<void()> Change;  // just before the extract's move to its unit
    int ReadErrno;                 // or its read fails
    std::string Err;
  } const cases[] = {
      {"rewritten in place", [&] { ASSERT_TRUE(WriteBytes("BIG.ZKB", swappedLib)); }, 0, changed},
      {"cut before the unit", [&] { fs::resize_file("BIG.ZKB", lib.size() / 2); }, 0, changed},
      {"a read error", [] {}, EIO, "zkmshift: read " + path + ": Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_TRUE(WriteBytes("BIG.ZKB", lib));
    fs::remove("U31.ZKM");
    CurPane = 0;
    AbandonFile(Panes[0].FileVar);
    ClearPane();
    OsClearFaults();
    // A run of extracts takes no lock: the extract's move is the first.
    OsActBeforeNth(OsOp::Lseek, 1, [&] {
      c.Change();
      if (c.ReadErrno != 0) OsFailNth(OsOp::Read, 1, c.ReadErrno);
    });
    testing::internal::CaptureStderr();
    const std::string out = Run({"big.zkb", "/*u31"});
    const std::string err = testing::internal::GetCapturedStderr();
    OsClearFaults();
    EXPECT_EQ(out, kBanner + "Error creating file (U31.ZKM).\n");
    EXPECT_EQ(err, c.Err);
    EXPECT_EQ(BatchExitStatus(), 1);
    EXPECT_FALSE(fs::exists("U31.ZKM"));
  }
  // Left alone, the unit is extracted as it lies in the library.
  ASSERT_TRUE(WriteBytes("BIG.ZKB", lib));
  CurPane = 0;
  AbandonFile(Panes[0].FileVar);
  ClearPane();
  EXPECT_EQ(Run({"big.zkb", "/*u31"}), kBanner);
  EXPECT_EQ(ReadBytes("U31.ZKM"), Canonical(units[31]));
}

// The units of the library that stay are copied from its open file: a save
// that finds the file no longer open writes nothing rather than a library
// without them.
TEST_F(RunBatchTest, ASaveWithoutTheLibrarysFileWritesNothing) {
  CurPane = 0;
  PaneRec& p = Panes[0];
  p.FileName = "LIB.ZKB";
  LoadPane(false);
  ASSERT_EQ(p.UnitCount, 2);
  ASSERT_EQ(p.Library.Live, 2u);
  DeleteUnit("beta");
  AbandonFile(p.FileVar);
  testing::internal::CaptureStdout();
  SavePane();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Error writing file (" + CurrentDosDir() + "\\LIB.ZKB).\n");
  EXPECT_TRUE(p.Modified);
  EXPECT_EQ(ReadBytes("LIB.ZKB"), lib_);
}

// Where the file system gives no lock (refused at once, or during the
// wait for another holder), a run that would change the library runs none
// of its commands, says why, and fails; the library stays as it was.
TEST_F(RunBatchTest, WithoutALockNothingIsSaved) {
  struct Case {
    const char* What;
    const char* Library;  // LIB.ZKB exists; NEW.ZKB does not
    bool Waits;           // held by another first
    int Errno;
  } const cases[] = {
      {"no locks", "LIB.ZKB", false, ENOLCK},
      {"not supported", "LIB.ZKB", false, EOPNOTSUPP},
      {"refused during the wait", "LIB.ZKB", true, ENOLCK},
      {"a new library", "NEW.ZKB", false, ENOLCK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_TRUE(WriteBytes("LIB.ZKB", lib_));
    CurPane = 0;
    AbandonFile(Panes[0].FileVar);
    ClearPane();
    OsClearFaults();
    if (c.Waits) {
      OsFailNth(OsOp::Flock, 1, EWOULDBLOCK);
      for (std::size_t n = 1; n <= 1000; ++n) OsFailNth(OsOp::FlockWait, n, c.Errno);
    } else {
      for (std::size_t n = 1; n <= 1000; ++n) OsFailNth(OsOp::Flock, n, c.Errno);
    }
    testing::internal::CaptureStderr();
    const std::string out = Run({c.Library, "/*alpha", "/+gamma", "/-beta"});
    const std::string err = testing::internal::GetCapturedStderr();
    OsClearFaults();
    const std::string name = CurrentDosDir() + "\\" + c.Library;
    const fs::path here = fs::current_path();
    const std::string locked =
        std::string(c.Library) == "LIB.ZKB" ? (here / "LIB.ZKB").string() : here.string();
    EXPECT_EQ(out, kBanner + "Error writing file (" + name + ").\n");
    EXPECT_EQ(err, "zkmshift: no lock available for " + name + " (flock " + locked + ": " +
                       std::strerror(c.Errno) + "); nothing was saved\n");
    EXPECT_EQ(BatchExitStatus(), 1);
    EXPECT_EQ(ReadBytes("LIB.ZKB"), lib_);
    EXPECT_FALSE(fs::exists("NEW.ZKB"));
    EXPECT_FALSE(fs::exists("ALPHA.ZKM")) << "no command ran";
  }
}

// A run whose commands only read the library (extracts, '/?', bad
// commands) takes no lock; one with a '+' or '-' does.
TEST_F(RunBatchTest, OnlyARunThatChangesTheLibraryLocksIt) {
  struct Case {
    std::vector<std::string> Params;
    bool Locks;
  } const cases[] = {
      {{"lib.zkb", "/*alpha"}, false},
      {{"lib.zkb", "/?x", "/x", "/+", "/-"}, false},
      {{"lib.zkb", "/*alpha", "/-beta"}, true},
      {{"lib.zkb", "/+gamma"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Params.back());
    ASSERT_TRUE(WriteBytes("LIB.ZKB", lib_));
    CurPane = 0;
    AbandonFile(Panes[0].FileVar);
    ClearPane();
    OsClearFaults();
    Run(c.Params);
    EXPECT_EQ(OsCallCount(OsOp::Flock) > 0, c.Locks);
  }
}

}  // namespace
