// The failure paths of the file services, reached through the OS-call table:
// each failing call of a kind, at its place, and what the caller is told.
// What must hold after every failure: the DOS number that the errno stands
// for, the file's bytes unchanged, and no descriptor left open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/aliases.h"
#include "platform/dirsearch.h"
#include "platform/dospaths.h"
#include "platform/files.h"
#include "platform/oscalls_testing.h"
#include "platform/osfailure.h"
#include "platform/scratchdir_testing.h"
#include "platform/transfers.h"

namespace {

using FileFaultsTest = ScratchDir;

enum class Step { Open, Read, WriteAtClose, CloseInput, CloseInOut, SizeOf, Eof };

const char* StepName(Step s) {
  switch (s) {
    case Step::Open: return "open";
    case Step::Read: return "read";
    case Step::WriteAtClose: return "write at close";
    case Step::CloseInput: return "close of a read file";
    case Step::CloseInOut: return "close of a written file";
    case Step::SizeOf: return "size";
    case Step::Eof: return "end test";
  }
  return "?";
}

// Runs one step on FILE.ZKM (holding "abc") with the first call of `op`
// failing with `err`, and returns what the failing service answered; every
// service before the failing one must succeed.
int RunStepFailing(Step step, OsOp op, int err) {
  FileRec f;
  AssignFile(f, "FILE.ZKM");
  const FileMode mode =
      step == Step::CloseInput || step == Step::Read || step == Step::SizeOf || step == Step::Eof
          ? FileMode::Input
          : FileMode::InOut;
  if (step == Step::Open) {
    OsFailNth(op, 1, err);
    return OpenExisting(f, mode);
  }
  EXPECT_EQ(OpenExisting(f, mode), 0);
  char buf[8];
  std::uint16_t done = 0;
  std::int32_t size = 0;
  bool eof = false;
  int result = 0;
  switch (step) {
    case Step::Read:
      OsFailNth(op, 1, err);
      result = ReadFile(f, buf, sizeof buf, done);
      EXPECT_EQ(done, 0);
      break;
    case Step::WriteAtClose:
      EXPECT_EQ(WriteFile(f, "xyz", 3, done), 0);
      EXPECT_EQ(done, 3);  // gathered: nothing has gone out yet
      OsFailNth(op, 1, err);
      result = CloseFile(f);
      break;
    case Step::CloseInput:
    case Step::CloseInOut:
      OsFailNth(op, 1, err);
      result = CloseFile(f);
      break;
    case Step::SizeOf:
      OsFailNth(op, 1, err);
      result = FileSizeOf(f, size);
      break;
    case Step::Eof:
      EXPECT_EQ(ReadFile(f, buf, 1, done), 0);
      OsFailNth(op, 1, err);
      result = FileEof(f, eof);
      break;
    case Step::Open: break;
  }
  OsClearFaults();
  if (step == Step::WriteAtClose || step == Step::CloseInput || step == Step::CloseInOut) {
    EXPECT_EQ(f.Mode, FileMode::Closed) << StepName(step);  // a failed close still lets go
  } else {
    EXPECT_EQ(CloseFile(f), 0) << StepName(step);  // the file stays usable
  }
  return result;
}

TEST_F(FileFaultsTest, FailingCallsGiveDosNumbers) {
  struct Case {
    Step At;
    OsOp Op;
    int Err;
    int Want;
  } cases[] = {
      // The file was found, then opening it failed.
      {Step::Open, OsOp::Open, EACCES, 5},
      {Step::Open, OsOp::Open, EPERM, 5},
      {Step::Open, OsOp::Open, EROFS, 5},
      {Step::Open, OsOp::Open, ETXTBSY, 5},
      {Step::Open, OsOp::Open, ENOTDIR, 3},
      {Step::Open, OsOp::Open, ENAMETOOLONG, 3},
      {Step::Open, OsOp::Open, ELOOP, 3},
      {Step::Open, OsOp::Open, EMFILE, 4},
      {Step::Open, OsOp::Open, ENFILE, 4},
      {Step::Open, OsOp::Open, EBADF, 6},
      {Step::Open, OsOp::Open, EIO, 100},
      {Step::Open, OsOp::Open, ENOENT, 2},  // removed since it was found
      {Step::Read, OsOp::Read, EIO, 100},
      {Step::Read, OsOp::Read, EBADF, 6},
      {Step::Read, OsOp::Read, EISDIR, 100},
      {Step::WriteAtClose, OsOp::Write, EIO, 101},
      {Step::WriteAtClose, OsOp::Write, EBADF, 6},
      {Step::WriteAtClose, OsOp::Write, EACCES, 5},
      {Step::WriteAtClose, OsOp::Write, EPERM, 5},
      {Step::WriteAtClose, OsOp::Write, EROFS, 5},
      // A file written in place has no old copy to keep: a full disk is a
      // write fault like any other.
      {Step::WriteAtClose, OsOp::Write, ENOSPC, 101},
      {Step::CloseInput, OsOp::Close, EIO, 100},
      {Step::CloseInput, OsOp::Close, EBADF, 6},
      {Step::CloseInOut, OsOp::Close, EIO, 101},
      {Step::CloseInOut, OsOp::Close, EBADF, 6},
      {Step::SizeOf, OsOp::Stat, EIO, 100},
      {Step::SizeOf, OsOp::Stat, EBADF, 6},
      {Step::Eof, OsOp::Stat, EIO, 100},
  };
  for (const Case& c : cases) {
    Put("file.zkm", "abc");
    const std::size_t fds = OpenDescriptors();
    OsClearFaults();
    const int got = RunStepFailing(c.At, c.Op, c.Err);
    const std::string where =
        std::string(StepName(c.At)) + ", " + OsOpName(c.Op) + " errno " + std::to_string(c.Err);
    EXPECT_EQ(got, c.Want) << where;
    EXPECT_EQ(Get("file.zkm"), "abc") << where;
    EXPECT_EQ(OpenDescriptors(), fds) << where;
    EXPECT_EQ(Entries(), std::set<std::string>{"file.zkm"}) << where;
  }
}

// Opening a file variable that is still open closes its old handle first.
TEST_F(FileFaultsTest, ReopeningAnOpenFileReleasesItsHandle) {
  Put("file.zkm", "abc");
  const std::size_t fds = OpenDescriptors();
  FileRec f;
  AssignFile(f, "FILE.ZKM");
  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  EXPECT_EQ(OsCallCount(OsOp::Close), 1u);
  EXPECT_EQ(OpenDescriptors(), fds + 1);
  EXPECT_EQ(f.Mode, FileMode::InOut);
  EXPECT_EQ(CloseFile(f), 0);
  EXPECT_EQ(OpenDescriptors(), fds);
}

// ---- names ------------------------------------------------------------------

// A failure on the way to either file is never taken for "the same file".
TEST_F(FileFaultsTest, SameFileIsFalseWhenALookUpFails) {
  Put("lib.zkb", "x");
  Put("other.zkb", "y");
  EXPECT_FALSE(SameFile("LIB.ZKB", "my lib.zkb"));     // the second is no DOS name
  EXPECT_FALSE(SameFile("LIB.ZKB", "E:\\LIB.ZKB"));    // nor on any drive
  EXPECT_FALSE(SameFile("LIB.ZKB", "C:\\DEV\\NULL"));  // another file system
  for (OsOp op : {OsOp::Stat, OsOp::Opendir, OsOp::Getcwd}) {
    OsClearFaults();
    ASSERT_TRUE(SameFile("LIB.ZKB", "lib.zkb"));
    const std::size_t calls = OsCallCount(op);
    for (std::size_t k = 1; k <= calls; ++k) {
      const std::string where = std::string(OsOpName(op)) + " #" + std::to_string(k);
      OsClearFaults();
      OsFailNth(op, k, EIO);
      const bool same = SameFile("LIB.ZKB", "lib.zkb");
      // The last two stat calls look at the two files themselves.
      if (op == OsOp::Stat && k + 2 > calls) {
        EXPECT_FALSE(same) << where;
      }
      OsClearFaults();
      OsFailNth(op, k, EIO);
      EXPECT_FALSE(SameFile("LIB.ZKB", "other.zkb")) << where;
    }
  }
}

TEST_F(FileFaultsTest, FreeSpaceThatCannotBeHadIsMinusOne) {
  Put("lib.zkb", "x");
  struct Case {
    const char* Name;
    std::size_t Nth;
    int Err;
    bool Known;
  } cases[] = {
      {"LIB.ZKB", 1, EIO, false}, {"LIB.ZKB", 1, ENOENT, true},  // gone meanwhile: its directory answers
      {"NEW.ZKB", 1, EIO, false},                                // only "no such file" asks the directory
      {"NEW.ZKB", 2, EIO, false},                                // the directory's own question fails
      {"NEW.ZKB", 3, EIO, true},
  };
  for (const Case& c : cases) {
    OsClearFaults();
    OsFailNth(OsOp::Statvfs, c.Nth, c.Err);
    const std::int64_t got = DiskFreeFor(c.Name);
    if (c.Known) {
      EXPECT_GE(got, 0) << c.Name << " #" << c.Nth;
    } else {
      EXPECT_EQ(got, -1) << c.Name << " #" << c.Nth;
    }
  }
}

// ---- links ------------------------------------------------------------------

// A link that cannot be followed names no file: nothing is deleted or made.
TEST_F(FileFaultsTest, LinksThatCannotBeFollowedReachNoFile) {
  Put("real.zkb", "data");
  std::filesystem::create_symlink("real.zkb", At("LINK.ZKB"));
  std::filesystem::create_symlink("LOOPB.ZKB", At("LOOPA.ZKB"));
  std::filesystem::create_symlink("LOOPA.ZKB", At("LOOPB.ZKB"));
  const std::set<std::string> entries = Entries();
  struct Case {
    const char* Name;
    int ReadlinkErr;  // 0: the link is read
    bool Delete;      // else a save
    int Want;
  } cases[] = {
      {"LINK.ZKB", EIO, true, 100},  {"LINK.ZKB", EIO, false, 100},
      {"LINK.ZKB", EACCES, true, 5}, {"LINK.ZKB", EACCES, false, 5},
      {"LOOPA.ZKB", 0, true, 3},     {"LOOPA.ZKB", 0, false, 3},  // round and round
  };
  for (const Case& c : cases) {
    OsClearFaults();
    if (c.ReadlinkErr != 0) OsFailNth(OsOp::Readlink, 1, c.ReadlinkErr);
    int got = 0;
    if (c.Delete) {
      got = DeleteFileName(c.Name);
    } else {
      FileRec f;
      AssignFile(f, c.Name);
      got = CreateReplacing(f);
      EXPECT_EQ(f.Mode, FileMode::Closed) << c.Name;
    }
    EXPECT_EQ(got, c.Want) << c.Name << (c.Delete ? " delete" : " save") << " errno " << c.ReadlinkErr;
    EXPECT_EQ(Entries(), entries) << c.Name;
    EXPECT_EQ(Get("real.zkb"), "data");
  }
}

}  // namespace
