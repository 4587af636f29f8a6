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
#include "platform/files.h"
#include "platform/oscalls.h"
#include "platform/scratchdir_testing.h"

namespace {

// While set, a request for a transfer buffer finds no memory; smaller
// requests (the test's own strings and vectors) are served as usual.
bool g_noTransferBuffer = false;
constexpr std::size_t kTransferBufferBytes = 256 * 1024;

}  // namespace

// The file layer asks for its transfer buffer without throwing; this lets a
// test refuse it. Memory comes from the throwing form, so that the matching
// operator delete[] (the sanitizers' own, in their build) releases it.
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  if (g_noTransferBuffer && bytes >= kTransferBufferBytes) return nullptr;
  try {
    return ::operator new[](bytes);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using FileFaultsTest = ScratchDir;

// Descriptors the process holds, to see that a failure released its handle.
std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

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
  const FileMode mode = step == Step::CloseInput || step == Step::Read || step == Step::SizeOf || step == Step::Eof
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

TEST_F(FileFaultsTest, EachFailingCallIsToldAsTheDosNumberOfItsErrno) {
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
    const std::string where = std::string(StepName(c.At)) + ", " + OsOpName(c.Op) + " errno " + std::to_string(c.Err);
    EXPECT_EQ(got, c.Want) << where;
    EXPECT_EQ(Get("file.zkm"), "abc") << where;
    EXPECT_EQ(OpenDescriptors(), fds) << where;
    EXPECT_EQ(Entries(), std::set<std::string>{"file.zkm"}) << where;
  }
}

// An interrupted read or write is made again; the caller never sees it.
TEST_F(FileFaultsTest, InterruptedTransfersAreRepeated) {
  for (OsOp op : {OsOp::Read, OsOp::Write}) {
    Put("file.zkm", "abc");
    OsClearFaults();
    OsFailNth(op, 1, EINTR);
    FileRec f;
    AssignFile(f, "FILE.ZKM");
    ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
    char buf[3];
    std::uint16_t done = 0;
    if (op == OsOp::Read) {
      EXPECT_EQ(ReadFile(f, buf, 3, done), 0);
      EXPECT_EQ(std::string(buf, done), "abc");
    } else {
      EXPECT_EQ(WriteFile(f, "xy", 2, done), 0);
      EXPECT_EQ(done, 2);
    }
    EXPECT_EQ(CloseFile(f), 0) << OsOpName(op);
    EXPECT_EQ(OsCallCount(op), 2u) << OsOpName(op);
    EXPECT_EQ(Get("file.zkm"), op == OsOp::Read ? "abc" : "xyc") << OsOpName(op);
  }
}

// Reading after writing first sends what was gathered; when that fails the
// read says so instead of handing out bytes from beyond the failed write.
TEST_F(FileFaultsTest, ReadAfterAFailedGatheredWriteIsAWriteFault) {
  Put("file.zkm", "abcdef");
  FileRec f;
  AssignFile(f, "FILE.ZKM");
  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  std::uint16_t done = 0;
  ASSERT_EQ(WriteFile(f, "XY", 2, done), 0);
  OsFailNth(OsOp::Write, 1, EIO);
  char buf[4];
  EXPECT_EQ(ReadFile(f, buf, 4, done), 101);
  EXPECT_EQ(done, 0);
  OsClearFaults();
  AbandonFile(f);
  EXPECT_EQ(Get("file.zkm"), "abcdef");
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

TEST_F(FileFaultsTest, EmptyTransfersAndAClosedModeDoNothing) {
  Put("file.zkm", "abc");
  FileRec f;
  AssignFile(f, "FILE.ZKM");
  EXPECT_EQ(OpenExisting(f, FileMode::Closed), 6);
  EXPECT_EQ(f.Mode, FileMode::Closed);
  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  char buf[1];
  std::uint16_t done = 9;
  EXPECT_EQ(ReadFile(f, buf, 0, done), 0);
  EXPECT_EQ(done, 0);
  done = 9;
  EXPECT_EQ(WriteFile(f, "x", 0, done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(OsCallCount(OsOp::Read) + OsCallCount(OsOp::Write), 0u);
  EXPECT_EQ(CloseFile(f), 0);
  EXPECT_EQ(Get("file.zkm"), "abc");
}

// Without memory for the transfer buffer every transfer goes straight to the
// system: the bytes are the same, and its failures are told the same way.
TEST_F(FileFaultsTest, WithoutMemoryForTheBufferTransfersGoStraightThrough) {
  std::string data(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 509);
  Put("lib.zkb", "old");
  g_noTransferBuffer = true;
  auto write = [&](const std::string& name, std::string& shortBy) {
    FileRec f;
    AssignFile(f, name);
    int err = CreateReplacing(f);
    for (std::size_t i = 0; err == 0 && i < data.size(); i += 60000) {
      const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(60000, data.size() - i));
      std::uint16_t done = 0;
      err = WriteFile(f, data.data() + i, n, done);
      if (err == 0 && done < n) {
        shortBy = std::to_string(i) + "+" + std::to_string(done);
        break;
      }
    }
    if (err != 0 || !shortBy.empty()) {
      AbandonFile(f);
      return err;
    }
    return CloseFile(f);
  };
  std::string shortBy;
  ASSERT_EQ(write("LIB.ZKB", shortBy), 0);
  EXPECT_EQ(OsCallCount(OsOp::Write), 6u);  // one call per block written
  EXPECT_EQ(Get("lib.zkb"), data);

  // Read back in blocks of 1000: one system read per block, the last short.
  FileRec f;
  AssignFile(f, "LIB.ZKB");
  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  OsClearFaults();
  std::string back;
  char buf[1000];
  for (;;) {
    std::uint16_t done = 0;
    ASSERT_EQ(ReadFile(f, buf, sizeof buf, done), 0);
    if (done == 0) break;
    back.append(buf, done);
  }
  EXPECT_EQ(back, data);
  EXPECT_EQ(OsCallCount(OsOp::Read), data.size() / 1000 + 2);
  EXPECT_EQ(CloseFile(f), 0);

  // A failing or full write is told at the block that met it.
  Put("lib.zkb", "old");
  OsClearFaults();
  OsFailNth(OsOp::Write, 2, EIO);
  shortBy.clear();
  EXPECT_EQ(write("LIB.ZKB", shortBy), 101);
  OsClearFaults();
  OsFailNth(OsOp::Write, 3, ENOSPC);
  shortBy.clear();
  EXPECT_EQ(write("LIB.ZKB", shortBy), 0);
  EXPECT_EQ(shortBy, "120000+0");
  OsClearFaults();
  OsShortNth(OsOp::Write, 1, 100);
  shortBy.clear();
  EXPECT_EQ(write("LIB.ZKB", shortBy), 0);
  EXPECT_EQ(shortBy, "0+100");
  g_noTransferBuffer = false;
  OsClearFaults();
  EXPECT_EQ(Get("lib.zkb"), "old");
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
}

}  // namespace
