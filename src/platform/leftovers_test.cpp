#include "platform/leftovers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/files_testing.h"
#include "platform/oscalls_testing.h"
#include "platform/osfailure.h"
#include "platform/scratchdir_testing.h"

namespace {

// The process id of a child that has already ended: no process has it now.
pid_t EndedPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// The tag of this process's space (host boot and pid namespace) in the
// names of its temporaries, as a named temporary shows it.
std::string OurSpace() {
  FileRec f;
  AssignFile(f, "SPACE.ZKM");
  OsFailNth(OsOp::Open, 1, EOPNOTSUPP);  // no unnamed file: a named one
  if (CreateReplacing(f) != 0) return "";
  const std::string name = f.Replace.TempPath.substr(f.Replace.TempPath.rfind('/') + 1);
  AbandonFile(f);
  OsClearFaults();
  const std::size_t from = std::string(".zkmshift-").size();
  return name.substr(from, name.find('-', from) - from);
}

std::string TempOf(pid_t pid, const char* kind, const std::string& space = OurSpace()) {
  return ".zkmshift-" + space + "-" + std::to_string(pid) + "-0123456789abcdef" + kind;
}

using Leftovers = FilesTest;

// A save removes what ended runs left in its directory, and nothing that a
// live run may still be writing.
TEST_F(Leftovers, ASaveRemovesTheTemporariesOfEndedRunsOnly) {
  const pid_t ended = EndedPid();
  const pid_t self = ::getpid();
  const pid_t alive = ::getppid();
  Put(TempOf(ended, ".tmp"), "partial copy");
  Put(TempOf(ended, ".old"), "old copy");
  Put(TempOf(alive, ".tmp"), "another run's file");
  Put(TempOf(alive, ".old"), "another run's old file");
  Put(TempOf(self, ".tmp"), "a file this process is writing");
  Put(TempOf(self, ".old"), "this process's leftover");
  // Another host or container (another space): its ids cannot be checked.
  Put(TempOf(ended, ".tmp", "0badf00d"), "another space's file");
  Put(".zkmshift-12x-0123456789abcdef.tmp", "not ours");
  Put(TempOf(ended, ".tmpx"), "not ours");
  Put("keep.zkb", "a library");
  Put("sub/" + TempOf(ended, ".tmp"), "another directory");
  ASSERT_EQ(Save("LIB.ZKB", "new"), 0);
  EXPECT_EQ(Entries(),
            (std::set<std::string>{TempOf(alive, ".tmp"), TempOf(alive, ".old"), TempOf(self, ".tmp"),
                                   TempOf(ended, ".tmp", "0badf00d"), ".zkmshift-12x-0123456789abcdef.tmp",
                                   TempOf(ended, ".tmpx"), "keep.zkb", "LIB.ZKB", "sub"}));
  EXPECT_EQ(Entries("sub"), std::set<std::string>{TempOf(ended, ".tmp")});

  // The clean-up is best effort: when the directory cannot be read for it,
  // or a leftover cannot be removed, the save still succeeds.
  Put(TempOf(ended, ".tmp"), "partial copy");
  OsClearFaults();
  OsFailNth(OsOp::Opendir, 1, EIO);
  EXPECT_EQ(Save("LIB.ZKB", "newer"), 0);
  EXPECT_EQ(Get("LIB.ZKB"), "newer");
}

// A run whose process cannot be asked about (another user's, EPERM) or whose
// question fails otherwise may still be writing: its files stay.
TEST_F(Leftovers, TemporariesOfARunThatCannotBeAskedAboutStay) {
  const pid_t ended = EndedPid();
  const std::string space = OurSpace();
  for (int err : {EPERM, EINVAL}) {
    Put(TempOf(ended, ".tmp", space), "maybe still written");
    OsClearFaults();
    OsFailNth(OsOp::Kill, 1, err);
    ASSERT_EQ(Save("LIB.ZKB", "new"), 0);
    EXPECT_EQ(OsCallCount(OsOp::Kill), 1u);
    EXPECT_EQ(Entries(), (std::set<std::string>{TempOf(ended, ".tmp", space), "LIB.ZKB"})) << err;
  }
  OsClearFaults();
  ASSERT_EQ(Save("LIB.ZKB", "newer"), 0);  // asked again: it has ended
  EXPECT_EQ(Entries(), std::set<std::string>{"LIB.ZKB"});
}

// A directory of many entries is swept for leftovers only every so many
// saves, so that saving thousands of files into it one by one does not read
// all of it for each; what ended runs left there goes all the same, and a
// name of this run's own that stayed has the next save sweep.
TEST_F(Leftovers, ALargeDirectoryIsSweptEverySoManySaves) {
  // Named while the directory is small: working out a temporary's name
  // starts a file there.
  const std::string leftover = TempOf(EndedPid(), ".tmp");
  for (int k = 0; k < 600; ++k) Put("F" + std::to_string(1000 + k) + ".ZKM", "");
  OsClearFaults();
  ASSERT_EQ(Save("LIB.ZKB", "1"), 0);
  EXPECT_EQ(OsCallCount(OsOp::Opendir), 1u);
  Put(leftover, "partial copy");
  std::vector<std::size_t> sweeps;
  for (int k = 0; k < 4; ++k) {
    OsClearFaults();
    ASSERT_EQ(Save("LIB.ZKB", "2"), 0);
    sweeps.push_back(OsCallCount(OsOp::Opendir));
    if (k == 1) {
      EXPECT_TRUE(std::filesystem::exists(At(leftover)));
    }
  }
  // About 600 entries: every third save reads the directory.
  EXPECT_EQ(sweeps, (std::vector<std::size_t>{0, 0, 1, 0}));
  EXPECT_FALSE(std::filesystem::exists(At(leftover)));

  // The old file's second name cannot be removed: it stays, and the next
  // save, which would have skipped the sweep, removes it.
  OsClearFaults();
  ASSERT_EQ(Save("LIB.ZKB", "3"), 0);
  const std::size_t unlinks = OsCallCount(OsOp::Unlink);
  OsClearFaults();
  for (std::size_t k = 1; k <= unlinks + 1; ++k) OsFailNth(OsOp::Unlink, k, EIO);
  ASSERT_EQ(Save("LIB.ZKB", "4"), 0);
  EXPECT_EQ(Entries().size(), 602u);  // the old file's second name beside LIB.ZKB
  OsClearFaults();
  ASSERT_EQ(Save("LIB.ZKB", "5"), 0);
  EXPECT_EQ(OsCallCount(OsOp::Opendir), 1u);
  EXPECT_EQ(Entries().size(), 601u);
  EXPECT_EQ(Get("LIB.ZKB"), "5");
}

// The old file's second name, kept while the directory is flushed, goes
// even when removing it fails once; every save leaves only the target.
TEST_F(Leftovers, TheOldFilesSecondNameNeverOutlivesTheCommit) {
  Put("lib.zkb", "old", 0640);
  OsClearFaults();
  ASSERT_EQ(Save("LIB.ZKB", "new"), 0);
  const std::size_t unlinks = OsCallCount(OsOp::Unlink);
  ASSERT_GE(unlinks, 1u);
  for (std::size_t k = 1; k <= unlinks; ++k) {
    OsClearFaults();
    OsFailNth(OsOp::Unlink, k, EIO);
    EXPECT_EQ(Save("LIB.ZKB", "newer"), 0) << k;
    EXPECT_EQ(Get("lib.zkb"), "newer") << k;
    EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"}) << k;
  }
}

// A file that must be new is never put over a file that appeared after it
// was begun, on either kind of temporary, and the file that appeared stays.
TEST_F(Leftovers, ANewFileNeverReplacesOneThatAppeared) {
  for (bool named : {false, true}) {
    const char* how = named ? "named temporary" : "unnamed temporary";
    std::filesystem::remove(At("NEW.ZKB"));
    FileRec f;
    AssignFile(f, "NEW.ZKB");
    if (named) OsFailNth(OsOp::Open, 1, EOPNOTSUPP);
    ASSERT_EQ(CreateNewFile(f), 0) << how;
    std::uint16_t done = 0;
    ASSERT_EQ(WriteFile(f, "mine", 4, done), 0);
    Put("NEW.ZKB", "someone else's");
    EXPECT_EQ(CloseFile(f), 5) << how;
    EXPECT_EQ(Get("NEW.ZKB"), "someone else's") << how;
    EXPECT_EQ(Entries(), std::set<std::string>{"NEW.ZKB"}) << how;

    // Where it is still missing, it is made; where it exists already, the
    // create itself fails.
    std::filesystem::remove(At("NEW.ZKB"));
    if (named) OsFailNth(OsOp::Open, 1, EOPNOTSUPP);
    ASSERT_EQ(CreateNewFile(f), 0) << how;
    ASSERT_EQ(WriteFile(f, "mine", 4, done), 0);
    EXPECT_EQ(CloseFile(f), 0) << how;
    EXPECT_EQ(Get("NEW.ZKB"), "mine") << how;
    EXPECT_EQ(CreateNewFile(f), 5) << how;
    EXPECT_EQ(Entries(), std::set<std::string>{"NEW.ZKB"}) << how;
    OsClearFaults();
  }

  // Where the file system has no rename that refuses to replace, a link
  // (which never replaces) and an unlink do the same.
  std::filesystem::remove(At("NEW.ZKB"));
  FileRec f;
  AssignFile(f, "NEW.ZKB");
  OsFailNth(OsOp::Open, 1, EOPNOTSUPP);
  ASSERT_EQ(CreateNewFile(f), 0);
  Put("NEW.ZKB", "someone else's");
  OsFailNth(OsOp::Renameat2, 1, EINVAL);
  EXPECT_EQ(CloseFile(f), 5);
  EXPECT_EQ(Get("NEW.ZKB"), "someone else's");
  EXPECT_EQ(Entries(), std::set<std::string>{"NEW.ZKB"});
}

// The failure behind a DOS error is kept: the call, its errno and the host
// path, for the report.
TEST_F(Leftovers, TheLastOsFailureNamesCallErrnoAndPath) {
  Put("lib.zkb", "old");
  OsFailNth(OsOp::Rename, 1, EPERM);
  EXPECT_EQ(Save("LIB.ZKB", "new"), 5);
  OsFailure f;
  ASSERT_TRUE(TakeOsFailure(f));
  EXPECT_EQ(OsFailureText(f), "rename " + At("lib.zkb") + ": Operation not permitted");
  EXPECT_FALSE(TakeOsFailure(f)) << "taken once";

  // A failure that is not the system's leaves nothing to tell, and a failure
  // handled inside an earlier call is forgotten when the next call starts.
  OsFailNth(OsOp::Unlink, 1, EACCES);
  EXPECT_EQ(DeleteFileName("LIB.ZKB"), 5);
  Put("ro.zkb", "x", 0444);
  EXPECT_EQ(Save("RO.ZKB", "new"), 5);
  EXPECT_FALSE(TakeOsFailure(f));
}

}  // namespace
