#include "platform/replacing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/files_testing.h"
#include "platform/oscalls_table.h"
#include "platform/oscalls_testing.h"
#include "platform/osfailure.h"
#include "platform/scratchdir_testing.h"
#include "platform/transfers.h"

namespace {

using Replacing = FilesTest;
using ReplacingFaults = ScratchDir;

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

TEST_F(Replacing, FileMadeReadOnlyWhileBeingReplacedIsKept) {
  FileRec f;
  ASSERT_NO_FATAL_FAILURE(OpenToReplaceOld(f));
  std::uint16_t done = 0;
  ASSERT_EQ(WriteFile(f, "new", 3, done), 0);
  ::chmod(At("lib.zkb").c_str(), 0444);
  EXPECT_EQ(CloseFile(f), 5);
  ExpectOldFileAlone();
}

TEST_F(Replacing, ReplacingCommitsOnlyOnClose) {
  Put("lib.zkb", "old contents");
  FileRec f;
  AssignFile(f, "LIB.ZKB");
  ASSERT_EQ(CreateReplacing(f), 0);
  EXPECT_EQ(f.Mode, FileMode::InOut);
  std::uint16_t done = 0;
  ASSERT_EQ(WriteFile(f, "new", 3, done), 0);
  std::int32_t size = 0;
  EXPECT_EQ(FileSizeOf(f, size), 0);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(Get("lib.zkb"), "old contents");  // not yet
  // The temporary file is private while it is written, and has no name
  // where the file system allows it.
  struct stat st {};
  ASSERT_EQ(::fstat(f.Handle, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(f.Replace.TempPath, "");
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
  EXPECT_EQ(CloseFile(f), 0);
  EXPECT_EQ(Get("lib.zkb"), "new");
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});  // the existing host name

  ASSERT_EQ(CreateReplacing(f), 0);
  ASSERT_EQ(WriteFile(f, "abandoned", 9, done), 0);
  AbandonFile(f);
  EXPECT_EQ(f.Mode, FileMode::Closed);
  EXPECT_EQ(Get("lib.zkb"), "new");
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
}

// A directory whose path leaves no room within PATH_MAX for the names a
// save makes beside its file (the temporary, the old file's second name)
// still has its files replaced, plainly and as checked saves, and keeps
// nothing else.
TEST_F(Replacing, ADirectoryNearPathMaxStillHasItsFilesReplaced) {
  // The file's own path fits with 24 characters to spare; ".zkmshift-..."
  // names are longer than that.
  std::string deep = dir_;
  const std::size_t want = PATH_MAX - 30;
  while (deep.size() + 1 + 200 < want) deep += "/" + std::string(200, 'd');
  deep += "/" + std::string(want - deep.size() - 1, 'e');
  ASSERT_EQ(deep.size(), want);
  std::filesystem::create_directories(deep);
  std::filesystem::current_path(deep);
  const std::string lib = deep + "/LIB.ZKB";
  auto content = [&lib] {
    std::ifstream in(lib, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  FileIdentity seen = FileIdentity::Absent();
  ASSERT_EQ(SaveChecked("LIB.ZKB", "first", seen), 0);
  EXPECT_EQ(SaveChecked("LIB.ZKB", "second", seen), 0);
  EXPECT_EQ(content(), "second");
  EXPECT_EQ(Save("LIB.ZKB", "third"), 0);
  EXPECT_EQ(content(), "third");
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(deep)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"LIB.ZKB"});
  std::filesystem::current_path(dir_);
}

// Where the file system cannot make unnamed files the temporary is named,
// privately, by the process and a random part.
TEST_F(Replacing, NamedTemporariesAreNotPredictable) {
  FileRec a, b;
  AssignFile(a, "A.ZKM");
  AssignFile(b, "A.ZKM");
  OsFailNth(OsOp::Open, 1, EOPNOTSUPP);
  ASSERT_EQ(CreateReplacing(a), 0);
  OsFailNth(OsOp::Open, 1, EOPNOTSUPP);
  ASSERT_EQ(CreateReplacing(b), 0);
  const std::string prefix = dir_ + "/.zkmshift-";
  EXPECT_EQ(a.Replace.TempPath.substr(0, prefix.size()), prefix);
  EXPECT_NE(a.Replace.TempPath.find("-" + std::to_string(::getpid()) + "-"), std::string::npos)
      << a.Replace.TempPath;
  EXPECT_NE(a.Replace.TempPath, b.Replace.TempPath);
  EXPECT_EQ(ModeOf(a.Replace.TempPath.substr(dir_.size() + 1)), 0600u);
  EXPECT_EQ(Entries().size(), 2u);
  AbandonFile(a);
  AbandonFile(b);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(Replacing, EveryFailingCallOfASaveKeepsTheOldFile) {
  const std::string oldData = "old library contents";
  const std::string newData = "the new library";
  Put("lib.zkb", oldData, 0640);
  ASSERT_EQ(Save("LIB.ZKB", newData), 0);

  struct OpCase {
    OsOp Op;
    const char* Label;
    bool MustFail;  // false: a best-effort call, the save may still succeed
  } ops[] = {
      {OsOp::Open, "open", true},     {OsOp::Write, "write", true},    {OsOp::Fsync, "fsync", true},
      {OsOp::Rename, "rename", true}, {OsOp::Close, "close", false},   {OsOp::Stat, "stat", false},
      {OsOp::Link, "link", false},    {OsOp::Unlink, "unlink", false}, {OsOp::Opendir, "opendir", false},
      {OsOp::Linkat, "linkat", true}, {OsOp::Fchmod, "fchmod", true},  {OsOp::Readdir, "readdir", false},
  };
  for (const OpCase& c : ops) {
    Put("lib.zkb", oldData, 0640);
    OsClearFaults();
    ASSERT_EQ(Save("LIB.ZKB", newData), 0);
    const std::size_t calls = OsCallCount(c.Op);
    if (c.MustFail) {
      EXPECT_GT(calls, 0u) << c.Label;
    }
    for (std::size_t k = 1; k <= calls; ++k) {
      Put("lib.zkb", oldData, 0640);
      OsClearFaults();
      OsFailNth(c.Op, k, EIO);
      const int result = Save("LIB.ZKB", newData);
      OsClearFaults();
      const std::string where = std::string(c.Label) + " #" + std::to_string(k);
      if (c.MustFail) {
        EXPECT_NE(result, 0) << where;
      }
      if (result != 0) {
        EXPECT_EQ(Get("lib.zkb"), oldData) << where;
      } else {
        EXPECT_EQ(Get("lib.zkb"), newData) << where;
      }
      EXPECT_EQ(ModeOf("lib.zkb"), 0640u) << where;
      // Nothing stays beside it, not even when removing the old file's
      // second name fails once.
      EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"}) << where;
    }
  }
}

TEST_F(Replacing, FailedSaveOfANewFileLeavesNothing) {
  OsClearFaults();
  ASSERT_EQ(Save("NEW.ZKM", "data"), 0);
  const std::size_t fsyncs = OsCallCount(OsOp::Fsync);
  ASSERT_EQ(fsyncs, 2u);  // the file, then its directory
  for (std::size_t k = 1; k <= fsyncs; ++k) {
    std::filesystem::remove(At("NEW.ZKM"));
    OsClearFaults();
    OsFailNth(OsOp::Fsync, k, EIO);
    EXPECT_EQ(Save("NEW.ZKM", "data"), 101) << k;
    EXPECT_TRUE(Entries().empty()) << k;
  }
}

TEST_F(Replacing, ReplacedFileKeepsPermissionsAndOwner) {
  Put("exec.zkb", "old", 0750);
  ASSERT_EQ(Save("EXEC.ZKB", "new"), 0);
  EXPECT_EQ(ModeOf("exec.zkb"), 0750u);

  ASSERT_EQ(Save("FRESH.ZKB", "new"), 0);
  EXPECT_EQ(ModeOf("FRESH.ZKB"), 0644u);  // 0666 less the umask

  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  Put("theirs.zkb", "old", 0664);
  ASSERT_EQ(::chown(At("theirs.zkb").c_str(), 12345, 23456), 0);
  ASSERT_EQ(Save("THEIRS.ZKB", "new"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(At("theirs.zkb").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 23456u);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST_F(Replacing, SymbolicLinkIsReplacedAtItsDestination) {
  Put("real/lib.zkb", "old", 0640);
  std::filesystem::create_symlink("real/lib.zkb", At("link.zkb"));   // relative
  std::filesystem::create_symlink(At("link.zkb"), At("chain.zkb"));  // absolute, to a link
  std::filesystem::create_symlink("real/later.zkb", At("dangling.zkb"));

  ASSERT_EQ(Save("LINK.ZKB", "via link"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(At("link.zkb")));
  EXPECT_EQ(Get("real/lib.zkb"), "via link");
  EXPECT_EQ(ModeOf("real/lib.zkb"), 0640u);

  ASSERT_EQ(Save("CHAIN.ZKB", "via chain"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(At("chain.zkb")));
  EXPECT_TRUE(std::filesystem::is_symlink(At("link.zkb")));
  EXPECT_EQ(Get("real/lib.zkb"), "via chain");

  ASSERT_EQ(Save("DANGLING.ZKB", "made"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(At("dangling.zkb")));
  EXPECT_EQ(Get("real/later.zkb"), "made");
  EXPECT_EQ(Entries("real"), (std::set<std::string>{"lib.zkb", "later.zkb"}));

  std::filesystem::create_symlink("loop2", At("loop1"));
  std::filesystem::create_symlink("loop1", At("loop2"));
  EXPECT_EQ(Save("LOOP1", "x"), 3);
}

// A failing step of the commit is told as its errno stands for, with the call
// that failed, and the old file stays as it was, with nothing beside it.
TEST_F(ReplacingFaults, FailingCommitStepKeepsOldFile) {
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
// Where that cannot be done the new file stands and the save is done, but
// noted as one that may not survive a crash. A directory that does not
// support flushing (EINVAL) is no failure at all.
TEST_F(ReplacingFaults, AFailedDirFlushIsUndoneOrTheSaveIsDoneWithANote) {
  SettleOncePerRun();
  struct Case {
    const char* What;
    bool Existed;
    int FlushErr;
    OsOp AlsoFails;  // Count_: nothing else fails
    std::size_t Nth;
    int Want;
    const char* After;  // the file's content; empty: no file
    bool Noted;
  } cases[] = {
      {"put back", true, EIO, OsOp::Count_, 0, 101, "old", false},
      {"put back, full disk", true, ENOSPC, OsOp::Count_, 0, kFlushDiskFull, "old", false},
      {"put back, quota", true, EDQUOT, OsOp::Count_, 0, kFlushDiskFull, "old", false},
      {"new file removed", false, EIO, OsOp::Count_, 0, 101, "", false},
      {"new file removed, full disk", false, ENOSPC, OsOp::Count_, 0, kFlushDiskFull, "", false},
      {"the rename back fails", true, EIO, OsOp::Rename, 2, 0, "new", true},
      {"no second name of the old file", true, EIO, OsOp::Link, 1, 0, "new", true},
      {"the new file cannot be removed", false, EIO, OsOp::Unlink, 1, 0, "new", true},
      {"flushing not supported", true, EINVAL, OsOp::Count_, 0, 0, "new", false},
      {"flushing not supported, new file", false, EINVAL, OsOp::Count_, 0, 0, "new", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove(At("lib.zkb"));
    std::filesystem::remove(At("LIB.ZKB"));
    // A new file takes the name as the program spells it.
    const std::string host = c.Existed ? "lib.zkb" : "LIB.ZKB";
    if (c.Existed) Put(host, "old", 0640);
    OsFailure stale;
    (void)TakeUnflushedCommit(stale);
    OsClearFaults();
    OsFailNth(OsOp::Fsync, 2, c.FlushErr);  // the file, then its directory
    if (c.AlsoFails != OsOp::Count_) OsFailNth(c.AlsoFails, c.Nth, EIO);
    EXPECT_EQ(SaveAs("LIB.ZKB", "new"), c.Want);
    OsClearFaults();
    OsFailure noted;
    const bool wasNoted = TakeUnflushedCommit(noted);
    EXPECT_EQ(wasNoted, c.Noted);
    if (wasNoted) {
      EXPECT_EQ(OsFailureText(noted), "fsync " + dir_ + ": " + std::strerror(c.FlushErr));
    }
    if (*c.After != '\0') {
      EXPECT_EQ(Get(host), c.After);
      EXPECT_EQ(Entries(), std::set<std::string>{host});
    } else {
      EXPECT_TRUE(Entries().empty());
    }
  }
  // A save that flushes its directory notes nothing.
  ASSERT_EQ(SaveAs("LIB.ZKB", "newer"), 0);
  OsFailure noted;
  EXPECT_FALSE(TakeUnflushedCommit(noted));
}

// Running as another user than the file's owner, the save gives the new file
// the old one's owner where it may, else its group, else neither; none of
// these is a reason to fail the save.
TEST_F(ReplacingFaults, OwnershipIsHandedOnWhereThePlatformAllows) {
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
TEST_F(ReplacingFaults, ATargetThatBecameADirectoryIsNotReplaced) {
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
TEST_F(ReplacingFaults, ANewFileThatCannotBeMadeIsAFailedCreate) {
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
TEST_F(ReplacingFaults, TheSecondNameOfTheOldFileIsBestEffort) {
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
}

// In a sticky directory only the file's owner, the directory's owner or
// root may remove a name: a second name of the old file is made only then.
TEST_F(ReplacingFaults, StickyDirSecondNameOnlyIfRemovable) {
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
TEST_F(ReplacingFaults, ANamedNewFileNeverReplacesOneThatAppeared) {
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
TEST_F(ReplacingFaults, WithoutUnnamedFilesTheNewFileIsNamed) {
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
// Where the name cannot be taken away, the file (flushed already) stands,
// and the save is done, noted as one that may not survive a crash.
TEST_F(ReplacingFaults, ANewFileThatFailsAfterItsLinkIsGone) {
  SettleOncePerRun();
  struct Case {
    OsOp Op;
    std::size_t Nth;  // counted from the close
    int Err;
    int Want;
    bool Stays = false;  // the name cannot be taken away
  } cases[] = {
      {OsOp::Close, 1, EIO, 101},  // the new file's own close
      {OsOp::Close, 1, ENOSPC, kFlushDiskFull},
      {OsOp::Open, 1, EMFILE, 4},  // the directory, for its flush
      {OsOp::Fsync, 2, EIO, 101},  // the file's flush, then the directory's
      {OsOp::Close, 1, EIO, 0, true},
      {OsOp::Open, 1, EMFILE, 0, true},
      {OsOp::Fsync, 2, EIO, 0, true},
  };
  for (const Case& c : cases) {
    const std::string where =
        std::string(OsOpName(c.Op)) + " errno " + std::to_string(c.Err) + (c.Stays ? ", stays" : "");
    std::filesystem::remove(At("NEW.ZKM"));
    OsClearFaults();
    FileRec f;
    AssignFile(f, "NEW.ZKM");
    ASSERT_EQ(CreateNewFile(f), 0) << where;
    if (f.Replace.TempPath.size() != 0) GTEST_SKIP() << "no unnamed files on this file system";
    std::uint16_t done = 0;
    ASSERT_EQ(WriteFile(f, "unit", 4, done), 0);
    OsFailNth(c.Op, c.Nth, c.Err);
    if (c.Stays) OsFailNth(OsOp::Unlink, 1, EIO);
    OsFailure stale;
    (void)TakeUnflushedCommit(stale);
    EXPECT_EQ(CloseFile(f), c.Want) << where;
    EXPECT_EQ(OsCallCount(OsOp::Linkat), 1u) << where;
    OsClearFaults();
    OsFailure noted;
    EXPECT_EQ(TakeUnflushedCommit(noted), c.Stays) << where;
    if (c.Stays) {
      EXPECT_EQ(noted.Err, c.Err) << where;
      EXPECT_EQ(Get("NEW.ZKM"), "unit") << where;
      EXPECT_EQ(Entries(), std::set<std::string>{"NEW.ZKM"}) << where;
    } else {
      EXPECT_TRUE(Entries().empty()) << where;
    }
  }
}

}  // namespace
