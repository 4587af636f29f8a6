#include "platform/transfers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/files_testing.h"
#include "platform/oscalls_table.h"
#include "platform/oscalls_testing.h"
#include "platform/osfailure.h"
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

using TransfersTest = FilesTest;
using TransferFaults = ScratchDir;

TEST_F(TransfersTest, ReadsThroughAFileWithPositionSizeAndEnd) {
  Put("data.bin", "0123456789");
  FileRec f;
  AssignFile(f, "DATA.BIN");
  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  std::int32_t size = 0, pos = -1;
  bool eof = true;
  EXPECT_EQ(FileSizeOf(f, size), 0);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(FileEof(f, eof), 0);
  EXPECT_FALSE(eof);
  char buf[8];
  std::uint16_t done = 0;
  EXPECT_EQ(ReadFile(f, buf, 8, done), 0);
  EXPECT_EQ(done, 8);
  EXPECT_EQ(FilePosOf(f, pos), 0);
  EXPECT_EQ(pos, 8);
  EXPECT_EQ(ReadFile(f, buf, 8, done), 0);
  EXPECT_EQ(done, 2);  // a short read at the end is no error
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(FileEof(f, eof), 0);
  EXPECT_TRUE(eof);
  EXPECT_EQ(CloseFile(f), 0);
  EXPECT_EQ(f.Mode, FileMode::Closed);
}

TEST_F(TransfersTest, ClosedAndReadOnlyHandlesAreRefused) {
  Put("file.zkm", "x");
  FileRec f;
  AssignFile(f, "FILE.ZKM");
  char buf[4];
  std::uint16_t done = 9;
  std::int32_t n = 0;
  bool eof = false;
  EXPECT_EQ(ReadFile(f, buf, 4, done), 103);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(WriteFile(f, buf, 4, done), 103);
  EXPECT_EQ(FileSizeOf(f, n), 103);
  EXPECT_EQ(FilePosOf(f, n), 103);
  EXPECT_EQ(FileEof(f, eof), 103);
  EXPECT_EQ(CloseFile(f), 103);
  AbandonFile(f);  // a closed file is left alone

  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  EXPECT_EQ(WriteFile(f, "y", 1, done), 5);
  EXPECT_EQ(CloseFile(f), 0);
  EXPECT_EQ(Get("file.zkm"), "x");
}

TEST_F(TransfersTest, OsFailuresOfTransfersBecomeDosNumbers) {
  Put("file.zkm", "abc");
  FileRec f;
  AssignFile(f, "FILE.ZKM");
  char buf[4];
  std::uint16_t done = 0;

  OsFailNth(OsOp::Open, 1, EMFILE);
  EXPECT_EQ(OpenExisting(f, FileMode::Input), 4);
  // A system call without memory (opendir, open) is DOS's "insufficient
  // memory", not a refused access.
  OsFailNth(OsOp::Open, 1, ENOMEM);
  EXPECT_EQ(OpenExisting(f, FileMode::Input), 8);

  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  OsFailNth(OsOp::Read, 1, EIO);
  EXPECT_EQ(ReadFile(f, buf, 4, done), 100);
  OsShortNth(OsOp::Read, 1, 1);
  EXPECT_EQ(ReadFile(f, buf, 4, done), 0);
  EXPECT_EQ(done, 1);
  OsFailNth(OsOp::Close, 1, EIO);
  EXPECT_EQ(CloseFile(f), 101);
  EXPECT_EQ(f.Mode, FileMode::Closed);

  // A gathered write fails where it goes out: at the close.
  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  ASSERT_EQ(WriteFile(f, "z", 1, done), 0);
  OsFailNth(OsOp::Write, 1, EIO);
  EXPECT_EQ(CloseFile(f), 101);
  EXPECT_EQ(f.Mode, FileMode::Closed);
  EXPECT_EQ(Get("file.zkm"), "abc");
}

TEST_F(TransfersTest, FullDiskIsAShortWriteOrAFlushFailure) {
  // Writes are gathered: a short file goes out in one write when it is
  // closed, a file larger than the buffer also while it is written.
  const std::string small = "new contents";
  const std::string large(600 * 1024, 'x');
  struct Case {
    const std::string* Data;
    OsOp Op;
    std::size_t Nth;
    int Err;  // 0: the write comes up short instead
    int Want;
  } cases[] = {
      {&small, OsOp::Write, 1, ENOSPC, kFlushDiskFull},  // the flush at the close
      {&small, OsOp::Write, 1, EDQUOT, kFlushDiskFull},
      {&small, OsOp::Write, 1, EFBIG, kFlushDiskFull},
      {&small, OsOp::Write, 1, 0, kFlushDiskFull},
      {&small, OsOp::Write, 1, EIO, 101},
      {&large, OsOp::Write, 1, ENOSPC, kShortWrite},  // a flush of a full buffer
      {&large, OsOp::Write, 2, 0, kShortWrite},
      {&large, OsOp::Write, 2, EIO, 101},
      {&large, OsOp::Write, 3, ENOSPC, kFlushDiskFull},  // the rest, at the close
      {&large, OsOp::Write, 3, EIO, 101},
      {&small, OsOp::Fsync, 1, ENOSPC, kFlushDiskFull},  // the file
      {&small, OsOp::Fsync, 1, EDQUOT, kFlushDiskFull},
      {&small, OsOp::Fsync, 2, ENOSPC, kFlushDiskFull},  // its directory
      {&small, OsOp::Fsync, 1, EIO, 101},
  };
  for (const Case& c : cases) {
    Put("lib.zkb", "old", 0644);
    OsClearFaults();
    if (c.Err == 0) {
      OsShortNth(c.Op, c.Nth, 5);
    } else {
      OsFailNth(c.Op, c.Nth, c.Err);
    }
    EXPECT_EQ(Save("LIB.ZKB", *c.Data), c.Want)
        << c.Data->size() << " bytes, call " << c.Nth << " errno " << c.Err;
    ExpectOldFileAlone();
  }

  // Once a flush met a full disk nothing more is written, and the close
  // reports the full disk again.
  FileRec f;
  ASSERT_NO_FATAL_FAILURE(OpenToReplaceOld(f));
  const std::string chunk(60000, 'y');
  OsFailNth(OsOp::Write, 1, ENOSPC);
  std::uint16_t done = 0;
  std::size_t calls = 0;
  do {
    ASSERT_EQ(WriteFile(f, chunk.data(), 60000, done), 0);
    ++calls;
  } while (done == 60000 && calls < 100);
  EXPECT_LT(done, 60000);
  EXPECT_EQ(WriteFile(f, "abc", 3, done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(CloseFile(f), kFlushDiskFull);
  EXPECT_EQ(f.Mode, FileMode::Closed);
  ExpectOldFileAlone();
}

TEST_F(TransfersTest, TransfersCostCallsByTheByteNotByTheBlock) {
  std::string data(1024 * 1024 + 100, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  OsClearFaults();
  ASSERT_EQ(Save("BIG.ZKB", data), 0);  // in 4-byte writes
  // Not a call per block: how few there are is the benchmark's figure.
  EXPECT_LT(OsCallCount(OsOp::Write), 100u);
  EXPECT_EQ(Get("BIG.ZKB"), data);

  FileRec f;
  AssignFile(f, "BIG.ZKB");
  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  OsClearFaults();
  std::string back;
  char buf[300];
  bool eof = false;
  std::int32_t pos = -1, size = -1;
  for (;;) {
    ASSERT_EQ(FileEof(f, eof), 0);
    if (eof) break;
    std::uint16_t done = 0;
    ASSERT_EQ(ReadFile(f, buf, sizeof buf, done), 0);
    back.append(buf, done);
    ASSERT_EQ(FilePosOf(f, pos), 0);
    ASSERT_EQ(pos, static_cast<std::int32_t>(back.size()));
    if (done < sizeof buf) break;
  }
  ASSERT_EQ(FileSizeOf(f, size), 0);
  EXPECT_EQ(size, static_cast<std::int32_t>(data.size()));
  EXPECT_EQ(back, data);
  EXPECT_LT(OsCallCount(OsOp::Read), 100u);
  EXPECT_EQ(OsCallCount(OsOp::Stat), 1u);  // the size, asked once
  EXPECT_EQ(CloseFile(f), 0);
}

// The ranges a save sent on to the disk, recorded in place of the call.
std::vector<std::pair<off_t, off_t>> g_sentOn;
int RecordWriteback(int, off_t offset, off_t bytes) {
  g_sentOn.emplace_back(offset, bytes);
  return 0;
}

// A file being replaced goes to the disk while it is written, a mebibyte
// at a time in file order, so that the flush at its close waits for the
// last bytes only. That is only advice: when it fails the save goes on. A
// small file, or one written in place, sends nothing on.
TEST_F(TransfersTest, AReplacingFileGoesToTheDiskWhileItIsWritten) {
  std::string data(3 * 1024 * 1024 + 100, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 5 + i / 509);
  OsTable& table = OsTableForTests();
  const auto real = table.StartWriteback;
  table.StartWriteback = RecordWriteback;
  g_sentOn.clear();
  ASSERT_EQ(Save("BIG.ZKB", data), 0);  // gathered, a buffer at a time
  table.StartWriteback = real;
  constexpr off_t kMiB = 1024 * 1024;
  EXPECT_EQ(g_sentOn, (std::vector<std::pair<off_t, off_t>>{{0, kMiB}, {kMiB, kMiB}, {2 * kMiB, kMiB}}));
  EXPECT_EQ(Get("BIG.ZKB"), data);

  OsClearFaults();
  OsFailNth(OsOp::StartWriteback, 1, EIO);
  OsFailNth(OsOp::StartWriteback, 3, EBADF);
  ASSERT_EQ(Save("BIG.ZKB", data + "x"), 0);
  EXPECT_EQ(OsCallCount(OsOp::StartWriteback), 3u);
  EXPECT_EQ(Get("BIG.ZKB"), data + "x");

  OsClearFaults();
  ASSERT_EQ(Save("SMALL.ZKB", data.substr(0, 200000)), 0);
  FileRec f;
  AssignFile(f, "BIG.ZKB");
  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  for (std::size_t at = 0; at < data.size(); at += 60000) {
    std::uint16_t done = 0;
    ASSERT_EQ(WriteFile(f, data.data() + at,
                        static_cast<std::uint16_t>(std::min<std::size_t>(60000, data.size() - at)), done),
              0);
  }
  EXPECT_EQ(CloseFile(f), 0);
  EXPECT_EQ(OsCallCount(OsOp::StartWriteback), 0u);
}

// Kept bytes are written from the caller's memory, runs that follow on in
// memory together, and a short run gathered with the bytes of ordinary
// writes: whichever way they go out, the file holds them in file order.
TEST_F(TransfersTest, KeptBytesGoOutFromWhereTheyLieInFileOrder) {
  std::string image(3 * 1024 * 1024 + 48, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 11 + i / 4093);
  const std::string tail = image.substr(0, 4000);  // kept too, but apart and short
  FileRec f;
  AssignFile(f, "LIB.ZKB");
  ASSERT_EQ(CreateReplacing(f), 0);
  OsClearFaults();
  std::uint16_t done = 0;
  ASSERT_EQ(WriteFile(f, "head", 4, done), 0);
  // The large image in blocks of 60000, each following the one before.
  for (std::size_t at = 0; at < image.size(); at += 60000) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(60000, image.size() - at));
    ASSERT_EQ(WriteFileKept(f, image.data() + at, n, done), 0);
    ASSERT_EQ(done, n);
  }
  ASSERT_EQ(WriteFileKept(f, tail.data(), static_cast<std::uint16_t>(tail.size()), done), 0);
  ASSERT_EQ(WriteFile(f, "end", 3, done), 0);
  std::int32_t pos = 0;
  ASSERT_EQ(FilePosOf(f, pos), 0);
  EXPECT_EQ(pos, static_cast<std::int32_t>(4 + image.size() + tail.size() + 3));
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(Get("LIB.ZKB"), "head" + image + tail + "end");

  // Kept bytes not sent yet go before a read of the same file, and are
  // dropped with an abandoned file.
  Put("f.zkm", "0123456789");
  AssignFile(f, "F.ZKM");
  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  ASSERT_EQ(WriteFileKept(f, "ab", 2, done), 0);
  char buf[3];
  ASSERT_EQ(ReadFile(f, buf, 3, done), 0);
  EXPECT_EQ(std::string(buf, done), "234");
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(Get("f.zkm"), "ab23456789");
  AssignFile(f, "F.ZKM");
  ASSERT_EQ(CreateReplacing(f), 0);
  ASSERT_EQ(WriteFileKept(f, image.data(), 60000, done), 0);
  AbandonFile(f);
  EXPECT_EQ(Get("f.zkm"), "ab23456789");
  EXPECT_EQ(Entries(), (std::set<std::string>{"f.zkm", "LIB.ZKB"}));
}

// A full disk met when kept bytes go out: the call that sent them on comes
// up short, every later write moves nothing, and the close says so again;
// met at the close, the close says it. The old file stays either way.
TEST_F(TransfersTest, AFullDiskAtKeptBytesIsAShortWrite) {
  const std::string run(200000, 'k');
  const std::string apart(200000, 'a');
  struct Case {
    const char* What;
    std::size_t Nth;
    int Err;  // 0: the write comes up short instead
    bool ShortAtSecondRun;
  } cases[] = {
      {"the first run, sent on by the second", 1, ENOSPC, true},
      {"the first run, short", 1, 0, true},
      {"the second run, at the close", 2, ENOSPC, false},
      {"the second run, short at the close", 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    FileRec f;
    ASSERT_NO_FATAL_FAILURE(OpenToReplaceOld(f));
    OsClearFaults();
    if (c.Err == 0) {
      OsShortNth(OsOp::Write, c.Nth, 5);
    } else {
      OsFailNth(OsOp::Write, c.Nth, c.Err);
    }
    std::uint16_t done = 0;
    for (std::size_t at = 0; at < run.size(); at += 50000) {
      ASSERT_EQ(WriteFileKept(f, run.data() + at, 50000, done), 0);
      ASSERT_EQ(done, 50000);
    }
    ASSERT_EQ(WriteFileKept(f, apart.data(), 50000, done), 0);
    EXPECT_EQ(done, c.ShortAtSecondRun ? 0 : 50000);
    ASSERT_EQ(WriteFile(f, "x", 1, done), 0);
    EXPECT_EQ(done, c.ShortAtSecondRun ? 0 : 1);
    EXPECT_EQ(CloseFile(f), kFlushDiskFull);
    ExpectOldFileAlone();
  }
  // Any other error of the system is a failed write, told by the call.
  FileRec f;
  ASSERT_NO_FATAL_FAILURE(OpenToReplaceOld(f));
  OsClearFaults();
  OsFailNth(OsOp::Write, 1, EIO);
  std::uint16_t done = 0;
  ASSERT_EQ(WriteFileKept(f, run.data(), 50000, done), 0);
  ASSERT_EQ(WriteFileKept(f, run.data() + 50000, 50000, done), 0);
  EXPECT_EQ(WriteFileKept(f, apart.data(), 50000, done), 101);
  AbandonFile(f);
  EXPECT_EQ(Get("lib.zkb"), "old");
}

// A large read past the read-ahead goes straight into the caller's memory;
// small ones are served from the read-ahead. The bytes come in order either
// way, and a block that runs past the end of the file comes up short.
TEST_F(TransfersTest, LargeReadsPastTheReadAheadComeWhole) {
  std::string data(300000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 5 + i / 307);
  Put("big.zkb", data);
  FileRec f;
  AssignFile(f, "BIG.ZKB");
  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  OsClearFaults();
  std::string back(data.size(), '\0');
  std::uint16_t done = 0;
  ASSERT_EQ(ReadFile(f, back.data(), 64, done), 0);  // fills the read-ahead
  std::size_t at = done;
  while (at < back.size()) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(65520, back.size() - at));
    ASSERT_EQ(ReadFile(f, back.data() + at, n, done), 0);
    if (done == 0) break;
    at += done;
  }
  EXPECT_EQ(back, data);
  // A block that runs far past the read-ahead: the rest of it is read
  // straight (and comes up short at the end of the file).
  ASSERT_EQ(CloseFile(f), 0);
  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  OsClearFaults();
  back.assign(data.size() + 50000, '\0');
  ASSERT_EQ(ReadFile(f, back.data(), 100, done), 0);
  for (at = 100; done != 0; at += done) ASSERT_EQ(ReadFile(f, back.data() + at, 50000, done), 0);
  back.resize(at);
  EXPECT_EQ(back, data);
  ASSERT_EQ(CloseFile(f), 0);
}

TEST_F(TransfersTest, WritingAfterReadingWritesAtTheReadPosition) {
  Put("file.zkm", "abcdef");
  FileRec f;
  AssignFile(f, "FILE.ZKM");
  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  char buf[2];
  std::uint16_t done = 0;
  ASSERT_EQ(ReadFile(f, buf, 2, done), 0);
  ASSERT_EQ(done, 2);
  ASSERT_EQ(WriteFile(f, "XY", 2, done), 0);
  ASSERT_EQ(done, 2);
  ASSERT_EQ(ReadFile(f, buf, 2, done), 0);
  EXPECT_EQ(std::string(buf, done), "ef");
  bool eof = false;
  ASSERT_EQ(FileEof(f, eof), 0);
  EXPECT_TRUE(eof);
  ASSERT_EQ(WriteFile(f, "gh", 2, done), 0);
  std::int32_t size = 0;
  ASSERT_EQ(FileSizeOf(f, size), 0);
  EXPECT_EQ(size, 8);
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(Get("file.zkm"), "abXYefgh");

  // Going back to the position the caller reached can fail too.
  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  ASSERT_EQ(ReadFile(f, buf, 2, done), 0);
  OsFailNth(OsOp::Lseek, 1, EIO);
  EXPECT_EQ(WriteFile(f, "zz", 2, done), 101);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(Get("file.zkm"), "abXYefgh");
}

// An interrupted read or write is made again; the caller never sees it.
TEST_F(TransferFaults, InterruptedTransfersAreRepeated) {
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
TEST_F(TransferFaults, ReadAfterFailedWriteIsWriteFault) {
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

TEST_F(TransferFaults, EmptyTransfersAndAClosedModeDoNothing) {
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
TEST_F(TransferFaults, NoBufferMemoryGoesStraight) {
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

namespace {

// A write that comes up short is a full disk; the write of the rest after it
// tells why (a file-size limit, a full file system), or that it was some
// other failure.
TEST_F(TransferFaults, AShortWriteIsToldByTheWriteAfterIt) {
  struct Case {
    int Err;  // of the write after the short one; 0: it works
    int Want;
  } cases[] = {{EFBIG, kFlushDiskFull}, {ENOSPC, kFlushDiskFull}, {EIO, 101}, {0, kFlushDiskFull}};
  for (const Case& c : cases) {
    const std::string where = "then errno " + std::to_string(c.Err);
    Put("lib.zkb", "old");
    OsClearFaults();
    OsShortNth(OsOp::Write, 1, 2);
    if (c.Err != 0) OsFailNth(OsOp::Write, 2, c.Err);
    EXPECT_EQ(Save("LIB.ZKB", "new data"), c.Want) << where;
    OsFailure told;
    const bool toldAny = TakeOsFailure(told);
    EXPECT_EQ(toldAny, c.Err != 0) << where;
    if (toldAny) {
      EXPECT_EQ(told.Call, "write") << where;
      EXPECT_EQ(told.Err, c.Err) << where;
    }
    OsClearFaults();
    EXPECT_EQ(Get("lib.zkb"), "old") << where;
    EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"}) << where;
  }
}

}  // namespace
