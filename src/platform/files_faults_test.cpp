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
TEST_F(FileFaultsTest, ReadAfterFailedWriteIsWriteFault) {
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
TEST_F(FileFaultsTest, NoBufferMemoryGoesStraight) {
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

// ---- names ------------------------------------------------------------------

// A directory on the way to the current one that cannot be listed gets its
// first choice of a name, and such a form is not kept: the next call, with
// the listing back, shows the real alias.
TEST_F(FileFaultsTest, CurrentDosDirPastUnlistableDir) {
  MakeDir("zelkor-compiler");
  // A file that holds the alias's first choice pushes the directory to its
  // second one, so the two forms differ.
  Put(AliasCandidate("zelkor-compiler", 0), "x");
  const std::string guess = DosDir() + "\\" + AliasCandidate("zelkor-compiler", 0);
  const std::string real = DosDir() + "\\" + AliasCandidate("zelkor-compiler", 1);
  std::filesystem::current_path(At("zelkor-compiler"));
  // "tmp" and the scratch directory's name are valid names, which a few
  // lookups confirm; only "zelkor-compiler" needs the scratch directory read.
  // A lookup that fails has the directory read instead, to the same answer.
  struct Case {
    OsOp Op;
    std::size_t Nth;
    int Err;
    const std::string* Want;
  } cases[] = {
      {OsOp::Opendir, 1, EACCES, &guess}, {OsOp::Readdir, 1, EIO, &guess}, {OsOp::Readdir, 2, EIO, &guess},
      {OsOp::Stat, 1, EIO, &real},        {OsOp::Stat, 2, EACCES, &real},
  };
  for (const Case& c : cases) {
    OsClearFaults();
    OsFailNth(c.Op, c.Nth, c.Err);
    EXPECT_EQ(CurrentDosDir(), *c.Want) << OsOpName(c.Op) << " #" << c.Nth << " errno " << c.Err;
  }
  OsClearFaults();
  EXPECT_EQ(CurrentDosDir(), real);
  // Once worked out in full it is kept: no listing is asked again.
  OsClearFaults();
  EXPECT_EQ(CurrentDosDir(), real);
  EXPECT_EQ(OsCallCount(OsOp::Opendir), 0u);
  std::filesystem::current_path(dir_);
}

// Without a current directory only names from the root can be resolved.
TEST_F(FileFaultsTest, NoCwdOnlyRootNamesResolve) {
  Put("lib.zkb", "x");
  std::string host, dos, refused;
  OsFailNth(OsOp::Getcwd, 1, ENOENT);
  EXPECT_EQ(CurrentDosDir(), "");
  OsClearFaults();
  OsFailNth(OsOp::Getcwd, 1, ENOENT);
  EXPECT_FALSE(CurrentDirHoldsBackslash());
  OsClearFaults();
  OsFailNth(OsOp::Getcwd, 1, EACCES);
  EXPECT_EQ(ResolveDosName("LIB.ZKB", host), 3);
  OsClearFaults();
  OsFailNth(OsOp::Getcwd, 1, EACCES);
  ASSERT_EQ(ResolveDosName(DosDir() + "\\LIB.ZKB", host), 0);
  EXPECT_EQ(host, At("lib.zkb"));
  // A typed name is left as typed; opening it then tells what is wrong.
  OsClearFaults();
  OsFailNth(OsOp::Getcwd, 1, ENOENT);
  EXPECT_TRUE(DosFormOfTyped("lib", "ZKB", TypedExt::Default, dos, refused));
  EXPECT_EQ(dos, "lib");
  EXPECT_EQ(refused, "");
}

// Typing a name takes listings of each directory on the way; whichever of
// them fails, the name the program goes on with reaches the same file.
TEST_F(FileFaultsTest, FailingListingsKeepToTheFile) {
  Put("zelkor-compiler/lib.zkb", "x");
  Put("zelkor-compiler/LIBS.ZKB", "y");
  const std::string want = At("zelkor-compiler/lib.zkb");
  // The name as the caller completes it: the default extension where the
  // last part has none.
  auto reached = [](std::string dos) {
    const std::size_t cut = dos.find_last_of("\\/");
    if (dos.find('.', cut == std::string::npos ? 0 : cut) == std::string::npos) dos += ".ZKB";
    std::string host;
    return ResolveDosName(dos, host) == 0 ? host : "error";
  };
  for (const char* typed : {"zelkor-compiler/lib", "zelkor-compiler/lib.zkb", "zelkor-compiler/LIB"}) {
    for (OsOp op : {OsOp::Opendir, OsOp::Readdir, OsOp::Stat}) {
      OsClearFaults();
      std::string dos, refused;
      ASSERT_TRUE(DosFormOfTyped(typed, "ZKB", TypedExt::Default, dos, refused)) << typed;
      ASSERT_EQ(reached(dos), want) << typed;
      const std::size_t calls = OsCallCount(op);
      for (std::size_t k = 1; k <= calls; ++k) {
        OsClearFaults();
        OsFailNth(op, k, EIO);
        const bool ok = DosFormOfTyped(typed, "ZKB", TypedExt::Default, dos, refused);
        OsClearFaults();
        const std::string where = std::string(typed) + ", " + OsOpName(op) + " #" + std::to_string(k);
        EXPECT_TRUE(ok) << where;
        EXPECT_EQ(refused, "") << where;
        EXPECT_EQ(reached(dos), want) << where << ": " << dos;
      }
    }
  }
}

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

// ---- saves ------------------------------------------------------------------

// Saves `data` under `name`: create, one write, close; a failure on the way
// abandons the new file.
int SaveAs(const std::string& name, const std::string& data) {
  FileRec f;
  AssignFile(f, name);
  if (int err = CreateReplacing(f); err != 0) return err;
  std::uint16_t done = 0;
  if (int err = WriteFile(f, data.data(), static_cast<std::uint16_t>(data.size()), done); err != 0) {
    AbandonFile(f);
    return err;
  }
  return CloseFile(f);
}

// What a save does once per run (the tag of its temporaries' names) is done
// before the counting starts, so that the nth call is the same in every test.
void SettleOncePerRun() {
  ASSERT_EQ(SaveAs("SETTLE.ZKB", "x"), 0);
  ASSERT_EQ(DeleteFileName("SETTLE.ZKB"), 0);
  OsClearFaults();
}

// A failing step of the commit is told as its errno stands for, with the call
// that failed, and the old file stays as it was, with nothing beside it.
TEST_F(FileFaultsTest, FailingCommitStepKeepsOldFile) {
  SettleOncePerRun();
  struct Case {
    OsOp Op;
    int Err;
    int Want;
    const char* Call;
  } cases[] = {
      {OsOp::Fchmod, EPERM, 5, "fchmod"},
      {OsOp::Fchmod, EROFS, 5, "fchmod"},
      {OsOp::Fchmod, EIO, 101, "fchmod"},
      {OsOp::Linkat, ENOSPC, kFlushDiskFull, "linkat"},  // naming the unnamed new file
      {OsOp::Linkat, EIO, 101, "linkat"},
      {OsOp::Close, ENOSPC, kFlushDiskFull, "close"},
      {OsOp::Close, EDQUOT, kFlushDiskFull, "close"},
      {OsOp::Close, EIO, 101, "close"},
      {OsOp::Rename, ENOSPC, kFlushDiskFull, "rename"},
      {OsOp::Rename, EACCES, 5, "rename"},
      {OsOp::Rename, EROFS, 5, "rename"},
      {OsOp::Rename, EXDEV, 101, "rename"},
      {OsOp::Rename, EIO, 101, "rename"},
  };
  for (const char* target :
       std::initializer_list<const char*>{"lib.zkb", nullptr}) {  // an old file, then none
    for (const Case& c : cases) {
      const std::string where = std::string(target != nullptr ? "old file, " : "new file, ") +
                                OsOpName(c.Op) + " errno " + std::to_string(c.Err);
      std::filesystem::remove(At("lib.zkb"));
      if (target != nullptr) Put(target, "old", 0640);
      ASSERT_EQ(SaveAs("LIB.ZKB", "old"), 0);
      if (target != nullptr) ::chmod(At("lib.zkb").c_str(), 0640);
      if (OsCallCount(c.Op) == 0) continue;  // a file system that names new files at once
      if (target == nullptr) std::filesystem::remove(At("LIB.ZKB"));
      const std::size_t fds = OpenDescriptors();
      OsClearFaults();
      OsFailNth(c.Op, 1, c.Err);
      EXPECT_EQ(SaveAs("LIB.ZKB", "new"), c.Want) << where;
      OsFailure told;
      ASSERT_TRUE(TakeOsFailure(told)) << where;
      EXPECT_EQ(told.Call, c.Call) << where;
      EXPECT_EQ(told.Err, c.Err) << where;
      OsClearFaults();
      EXPECT_EQ(OpenDescriptors(), fds) << where;
      if (target != nullptr) {
        EXPECT_EQ(Get("lib.zkb"), "old") << where;
        EXPECT_EQ(ModeOf("lib.zkb"), 0640u) << where;
        EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"}) << where;
      } else {
        EXPECT_TRUE(Entries().empty()) << where;
      }
    }
  }
}

// The directory's flush failing after the rename: the old file is put back
// (or the new one removed when there was none), so the failure told is true.
TEST_F(FileFaultsTest, FailedDirFlushPutsOldFileBack) {
  SettleOncePerRun();
  for (int err : {EIO, ENOSPC, EDQUOT}) {
    const int want = err == EIO ? 101 : kFlushDiskFull;
    for (bool existed : {true, false}) {
      std::filesystem::remove(At("lib.zkb"));
      if (existed) Put("lib.zkb", "old", 0640);
      OsClearFaults();
      OsFailNth(OsOp::Fsync, 2, err);  // the file, then its directory
      EXPECT_EQ(SaveAs("LIB.ZKB", "new"), want) << err;
      OsClearFaults();
      if (existed) {
        EXPECT_EQ(Get("lib.zkb"), "old") << err;
        EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"}) << err;
      } else {
        EXPECT_TRUE(Entries().empty()) << err;
      }
    }
  }
  // When even putting the old file back fails, the file is still whole, old
  // or new, and no second name stays beside it.
  Put("lib.zkb", "old", 0640);
  OsClearFaults();
  OsFailNth(OsOp::Fsync, 2, EIO);
  OsFailNth(OsOp::Rename, 2, EIO);  // the rename back
  EXPECT_EQ(SaveAs("LIB.ZKB", "new"), 101);
  EXPECT_EQ(OsCallCount(OsOp::Rename), 2u);
  OsClearFaults();
  EXPECT_TRUE(Get("lib.zkb") == "old" || Get("lib.zkb") == "new") << Get("lib.zkb");
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
}

// Running as another user than the file's owner, the save gives the new file
// the old one's owner where it may, else its group, else neither; none of
// these is a reason to fail the save.
TEST_F(FileFaultsTest, OwnershipIsHandedOnWhereThePlatformAllows) {
  SettleOncePerRun();
  struct Case {
    OsOp Who;               // the id that differs from the file's
    std::size_t FailFirst;  // how many of the fchown calls fail
    std::size_t Calls;
  } cases[] = {{OsOp::Geteuid, 0, 1}, {OsOp::Geteuid, 1, 2}, {OsOp::Geteuid, 2, 2}, {OsOp::Getegid, 0, 1}};
  for (const Case& c : cases) {
    Put("lib.zkb", "old", 0640);
    OsClearFaults();
    OsFailNth(c.Who, 1, 4242);  // "we" are user (or group) 4242, not the owner
    for (std::size_t k = 1; k <= c.FailFirst; ++k) OsFailNth(OsOp::Fchown, k, EPERM);
    EXPECT_EQ(SaveAs("LIB.ZKB", "new"), 0) << c.FailFirst;
    EXPECT_EQ(OsCallCount(OsOp::Fchown), c.Calls) << c.FailFirst;
    OsClearFaults();
    EXPECT_EQ(Get("lib.zkb"), "new");
    EXPECT_EQ(ModeOf("lib.zkb"), 0640u);
    EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
  }
  // The owner saving his own file changes no ownership.
  OsClearFaults();
  EXPECT_EQ(SaveAs("LIB.ZKB", "again"), 0);
  EXPECT_EQ(OsCallCount(OsOp::Fchown), 0u);
}

// A target that turned into something else than a file while the new file
// was written is not replaced.
TEST_F(FileFaultsTest, ATargetThatBecameADirectoryIsNotReplaced) {
  Put("lib.zkb", "old");
  FileRec f;
  AssignFile(f, "LIB.ZKB");
  ASSERT_EQ(CreateReplacing(f), 0);
  std::uint16_t done = 0;
  ASSERT_EQ(WriteFile(f, "new", 3, done), 0);
  std::filesystem::remove(At("lib.zkb"));
  MakeDir("lib.zkb");
  EXPECT_EQ(CloseFile(f), 5);
  EXPECT_TRUE(std::filesystem::is_directory(At("lib.zkb")));
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
}

// Temporary names that are all taken, and a file variable bound to nothing.
TEST_F(FileFaultsTest, ANewFileThatCannotBeMadeIsAFailedCreate) {
  SettleOncePerRun();
  Put("lib.zkb", "old");
  // Without unnamed files every one of the named temporaries tried exists.
  OsFailNth(OsOp::Open, 1, EOPNOTSUPP);
  for (std::size_t k = 2; k <= 40; ++k) OsFailNth(OsOp::Open, k, EEXIST);
  FileRec f;
  AssignFile(f, "LIB.ZKB");
  EXPECT_EQ(CreateReplacing(f), 5);
  EXPECT_EQ(f.Mode, FileMode::Closed);
  EXPECT_EQ(OsCallCount(OsOp::Open), 33u);
  OsClearFaults();
  EXPECT_EQ(Get("lib.zkb"), "old");
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
  FileRec unbound;
  EXPECT_EQ(CreateReplacing(unbound), 3);
  EXPECT_EQ(unbound.Mode, FileMode::Closed);
}

// The old file is kept under a second name until the directory is flushed.
// Where that name cannot be had (taken, no hard links, a sticky directory
// where it could not be removed again) the save goes on without it; a
// second name that cannot be removed is left for a later save to remove.
TEST_F(FileFaultsTest, TheSecondNameOfTheOldFileIsBestEffort) {
  SettleOncePerRun();
  struct Case {
    const char* What;
    std::size_t LinkEexist;   // how many links meet a taken name
    int LinkErr;              // then the next one fails so (0: it works)
    std::size_t UnlinkFails;  // removals of the second name that fail
    std::size_t Links;
    std::size_t Left;  // names left beside the file
  } cases[] = {
      {"plain", 0, 0, 0, 1, 0},
      {"a taken name", 1, 0, 0, 2, 0},
      {"every name taken", 32, 0, 0, 32, 0},
      {"no hard links", 0, EPERM, 0, 1, 0},
      {"removed at the second try", 0, 0, 1, 1, 0},
      {"cannot be removed", 0, 0, 2, 1, 1},
  };
  for (const Case& c : cases) {
    Put("lib.zkb", "old", 0640);
    OsClearFaults();
    std::size_t k = 1;
    for (; k <= c.LinkEexist; ++k) OsFailNth(OsOp::Link, k, EEXIST);
    if (c.LinkErr != 0) OsFailNth(OsOp::Link, k, c.LinkErr);
    for (std::size_t u = 1; u <= c.UnlinkFails; ++u) OsFailNth(OsOp::Unlink, u, EIO);
    EXPECT_EQ(SaveAs("LIB.ZKB", "new"), 0) << c.What;
    EXPECT_EQ(OsCallCount(OsOp::Link), c.Links) << c.What;
    OsClearFaults();
    EXPECT_EQ(Get("lib.zkb"), "new") << c.What;
    EXPECT_EQ(ModeOf("lib.zkb"), 0640u) << c.What;
    EXPECT_EQ(Entries().size(), 1 + c.Left) << c.What;
  }
  // The next save removes the name that an ended commit of this run left.
  ASSERT_EQ(SaveAs("LIB.ZKB", "newer"), 0);
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
  EXPECT_EQ(Get("lib.zkb"), "newer");

  // Without the second name a failed flush of the directory cannot put the
  // old file back: the file is whole, old or new, and nothing is beside it.
  Put("lib.zkb", "old", 0640);
  OsClearFaults();
  OsFailNth(OsOp::Link, 1, EPERM);
  OsFailNth(OsOp::Fsync, 2, EIO);
  EXPECT_EQ(SaveAs("LIB.ZKB", "new"), 101);
  OsClearFaults();
  EXPECT_TRUE(Get("lib.zkb") == "old" || Get("lib.zkb") == "new") << Get("lib.zkb");
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
}

// In a sticky directory only the file's owner, the directory's owner or
// root may remove a name: a second name of the old file is made only then.
TEST_F(FileFaultsTest, StickyDirSecondNameOnlyIfRemovable) {
  SettleOncePerRun();
  MakeDir("shared");
  ASSERT_EQ(::chmod(At("shared").c_str(), 01777), 0);
  struct Case {
    uid_t Self;
    uid_t FileOwner;
    uid_t DirOwner;
    std::size_t Links;
  } cases[] = {{0, 0, 0, 1}, {4242, 4242, 0, 1}, {4242, 0, 4242, 1}, {4242, 0, 0, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(::chown(At("shared").c_str(), c.DirOwner, 0), 0);
    Put("shared/lib.zkb", "old", 0644);
    ASSERT_EQ(::chown(At("shared/lib.zkb").c_str(), c.FileOwner, 0), 0);
    OsClearFaults();
    for (std::size_t k = 1; k <= 8; ++k) OsFailNth(OsOp::Geteuid, k, static_cast<int>(c.Self));
    EXPECT_EQ(SaveAs("SHARED\\LIB.ZKB", "new"), 0) << c.Self << " " << c.FileOwner;
    EXPECT_EQ(OsCallCount(OsOp::Link), c.Links) << c.Self << " " << c.FileOwner;
    OsClearFaults();
    EXPECT_EQ(Get("shared/lib.zkb"), "new");
    EXPECT_EQ(Entries("shared"), std::set<std::string>{"lib.zkb"});
  }
}

// A file that must be new, written under a name of its own (no unnamed
// files here), takes its place by a rename that never replaces, or by a
// link where the file system has no such rename; a file that appeared
// meanwhile is kept either way.
TEST_F(FileFaultsTest, ANamedNewFileNeverReplacesOneThatAppeared) {
  SettleOncePerRun();
  struct Case {
    const char* What;
    int RenameErr;  // of the rename that never replaces (0: it works)
    int LinkErr;    // of the link instead
    int Want;
  } cases[] = {
      {"renamed", 0, 0, 0},
      {"no such rename: linked", EINVAL, 0, 0},
      {"no such call: linked", ENOSYS, 0, 0},
      {"not on this file system: linked", EOPNOTSUPP, 0, 0},
      {"the name appeared", EEXIST, 0, 101},
      {"the name appeared before the link", EINVAL, EEXIST, 101},
      {"a full disk at the link", EINVAL, ENOSPC, kFlushDiskFull},
      {"the rename fails", EIO, 0, 101},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(At("NEW.ZKM"));
    OsClearFaults();
    OsFailNth(OsOp::Open, 1, EOPNOTSUPP);  // no unnamed files
    if (c.RenameErr != 0) OsFailNth(OsOp::Renameat2, 1, c.RenameErr);
    if (c.LinkErr != 0) OsFailNth(OsOp::Link, 1, c.LinkErr);
    FileRec f;
    AssignFile(f, "NEW.ZKM");
    ASSERT_EQ(CreateNewFile(f), 0) << c.What;
    std::uint16_t done = 0;
    ASSERT_EQ(WriteFile(f, "unit", 4, done), 0);
    EXPECT_EQ(CloseFile(f), c.Want) << c.What;
    EXPECT_EQ(OsCallCount(OsOp::Renameat2), 1u) << c.What;
    OsClearFaults();
    if (c.Want == 0) {
      EXPECT_EQ(Get("NEW.ZKM"), "unit") << c.What;
      EXPECT_EQ(Entries(), std::set<std::string>{"NEW.ZKM"}) << c.What;
    } else {
      EXPECT_TRUE(Entries().empty()) << c.What;
    }
  }
}

// The new file is unnamed where the host allows it; otherwise, or when the
// name to link it in by cannot be had, it gets a name of its own.
TEST_F(FileFaultsTest, WithoutUnnamedFilesTheNewFileIsNamed) {
  SettleOncePerRun();
  struct Case {
    const char* What;
    OsOp Op;
    std::size_t Nth;
    int Err;
    int Want;
  } cases[] = {
      {"no unnamed files here", OsOp::Open, 1, EOPNOTSUPP, 0},
      {"a kernel that does not know them", OsOp::Open, 1, EISDIR, 0},
      {"no /proc to name it by", OsOp::Stat, 0, ENOENT, 0},  // the stat after the open
      {"a named one taken", OsOp::Open, 2, EEXIST, 0},       // with the first case's fault too
      {"the directory refuses", OsOp::Open, 1, EACCES, 5},
  };
  for (const Case& c : cases) {
    Put("lib.zkb", "old");
    OsClearFaults();
    // Count the stat calls up to the one that looks at /proc.
    std::size_t nth = c.Nth;
    if (c.Op == OsOp::Stat) {
      FileRec probe;
      AssignFile(probe, "LIB.ZKB");
      ASSERT_EQ(CreateReplacing(probe), 0);
      nth = OsCallCount(OsOp::Stat);
      AbandonFile(probe);
      OsClearFaults();
    }
    if (c.Op == OsOp::Open && c.Nth == 2) OsFailNth(OsOp::Open, 1, EOPNOTSUPP);
    OsFailNth(c.Op, nth, c.Err);
    EXPECT_EQ(SaveAs("LIB.ZKB", "new"), c.Want) << c.What;
    OsClearFaults();
    EXPECT_EQ(Get("lib.zkb"), c.Want == 0 ? "new" : "old") << c.What;
    EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"}) << c.What;
  }
}

}  // namespace

namespace {

// A file that must be new and is linked in under its own name at once: a
// failure of a later step of its commit (the close, the directory's open or
// flush) takes the name away again, so the failed create leaves no file.
TEST_F(FileFaultsTest, ANewFileThatFailsAfterItsLinkIsGone) {
  SettleOncePerRun();
  struct Case {
    OsOp Op;
    std::size_t Nth;  // counted from the close
    int Err;
    int Want;
  } cases[] = {
      {OsOp::Close, 1, EIO, 101},  // the new file's own close
      {OsOp::Close, 1, ENOSPC, kFlushDiskFull},
      {OsOp::Open, 1, EMFILE, 4},  // the directory, for its flush
      {OsOp::Fsync, 2, EIO, 101},  // the file's flush, then the directory's
  };
  for (const Case& c : cases) {
    const std::string where = std::string(OsOpName(c.Op)) + " errno " + std::to_string(c.Err);
    std::filesystem::remove(At("NEW.ZKM"));
    OsClearFaults();
    FileRec f;
    AssignFile(f, "NEW.ZKM");
    ASSERT_EQ(CreateNewFile(f), 0) << where;
    if (f.TempPath.size() != 0) GTEST_SKIP() << "no unnamed files on this file system";
    std::uint16_t done = 0;
    ASSERT_EQ(WriteFile(f, "unit", 4, done), 0);
    OsFailNth(c.Op, c.Nth, c.Err);
    EXPECT_EQ(CloseFile(f), c.Want) << where;
    EXPECT_EQ(OsCallCount(OsOp::Linkat), 1u) << where;
    OsClearFaults();
    EXPECT_TRUE(Entries().empty()) << where;
  }
}

}  // namespace

namespace {

// A write that comes up short is a full disk; the write of the rest after it
// tells why (a file-size limit, a full file system), or that it was some
// other failure.
TEST_F(FileFaultsTest, AShortWriteIsToldByTheWriteAfterIt) {
  SettleOncePerRun();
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
    EXPECT_EQ(SaveAs("LIB.ZKB", "new data"), c.Want) << where;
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
