#include "platform/filelock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/fileidentity.h"
#include "platform/files.h"
#include "platform/files_testing.h"
#include "platform/oscalls_testing.h"
#include "platform/scratchdir_testing.h"
#include "platform/transfers.h"

namespace {

// Whether another holder (an open file of its own, as another process has)
// is kept out of the lock of the file or directory at `path`.
bool Locked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

struct FileLockTest : ScratchDir {
  void TearDown() override {
    UnlockLibrary();
    ScratchDir::TearDown();
  }
};

// The lock is on the library itself and goes on to the file that a save
// under it puts in its place; a library that does not exist is covered by
// its directory, and the library its save creates is locked too. Giving the
// lock up frees all of it.
TEST_F(FileLockTest, CoversTheLibraryAndTheFileItsSaveWrites) {
  Put("LIB.ZKB", "old");
  LockLibrary("LIB.ZKB", nullptr);
  EXPECT_TRUE(HoldsLibraryLock());
  EXPECT_TRUE(Locked(At("LIB.ZKB")));
  EXPECT_FALSE(Locked(dir_));
  FileIdentity any;
  ASSERT_EQ(SaveChecked("LIB.ZKB", "new", any), 0);
  EXPECT_EQ(Get("LIB.ZKB"), "new");
  EXPECT_TRUE(Locked(At("LIB.ZKB"))) << "the new file is not covered";
  UnlockLibrary();
  EXPECT_FALSE(HoldsLibraryLock());
  EXPECT_FALSE(Locked(At("LIB.ZKB")));

  LockLibrary("NEW.ZKB", nullptr);
  EXPECT_TRUE(Locked(dir_));
  FileIdentity absent = FileIdentity::Absent();
  ASSERT_EQ(SaveChecked("NEW.ZKB", "made", absent), 0);
  EXPECT_TRUE(Locked(At("NEW.ZKB")));
  UnlockLibrary();
  EXPECT_FALSE(Locked(dir_));
  EXPECT_FALSE(Locked(At("NEW.ZKB")));
  EXPECT_EQ(Entries(), (std::set<std::string>{"LIB.ZKB", "NEW.ZKB"})) << "a lock leaves no file of its own";
}

// The name reaches another file by the time the lock is had (another run
// saved meanwhile, or created the library): the lock is taken again on what
// the name reaches now.
TEST_F(FileLockTest, FollowsTheNameToWhatReplacedTheLockedFile) {
  Put("LIB.ZKB", "old");
  Put("OTHER", "saved meanwhile");
  OsActBeforeNth(OsOp::Flock, 1,
                 [this] { ASSERT_EQ(std::rename(At("OTHER").c_str(), At("LIB.ZKB").c_str()), 0); });
  LockLibrary("LIB.ZKB", nullptr);
  EXPECT_TRUE(Locked(At("LIB.ZKB")));
  EXPECT_EQ(OsCallCount(OsOp::Flock), 2u);
  UnlockLibrary();

  OsClearFaults();
  OsActBeforeNth(OsOp::Flock, 1, [this] { Put("NEW.ZKB", "created meanwhile"); });
  LockLibrary("NEW.ZKB", nullptr);
  EXPECT_TRUE(Locked(At("NEW.ZKB")));
  EXPECT_FALSE(Locked(dir_)) << "the directory is held only while the library is missing";
}

// A file system that refuses advisory locks: the run goes on without one,
// silently, and its save works as before.
TEST_F(FileLockTest, ARefusedLockIsGoneWithout) {
  for (int err : {ENOLCK, EOPNOTSUPP, EINVAL}) {
    SCOPED_TRACE(err);
    Put("LIB.ZKB", "old");
    OsClearFaults();
    OsFailNth(OsOp::Flock, 1, err);
    testing::internal::CaptureStderr();
    LockLibrary("LIB.ZKB", [](std::string_view) { std::fputs("told\n", stderr); });
    EXPECT_FALSE(HoldsLibraryLock());
    EXPECT_FALSE(Locked(At("LIB.ZKB")));
    FileIdentity any;
    EXPECT_EQ(SaveChecked("LIB.ZKB", "new", any), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Get("LIB.ZKB"), "new");
  }
  // Nor is a name that cannot be opened (the load then reports it).
  OsClearFaults();
  OsFailNth(OsOp::Open, 1, EACCES);
  LockLibrary("LIB.ZKB", nullptr);
  EXPECT_FALSE(HoldsLibraryLock());
}

// Held by another, the lock is waited for; the wait is told once, after
// about a second, and the lock is had when the other lets go.
TEST_F(FileLockTest, AWaitIsToldOnce) {
  Put("LIB.ZKB", "old");
  // 51 polls, 20 ms apart, find it held; the wait that follows ends at once.
  for (std::size_t n = 1; n <= 51; ++n) OsFailNth(OsOp::Flock, n, EWOULDBLOCK);
  static int told = 0;
  static std::string name;
  told = 0;
  LockLibrary("C:LIB.ZKB", [](std::string_view n) {
    ++told;
    name = n;
  });
  EXPECT_EQ(told, 1);
  EXPECT_EQ(name, "C:LIB.ZKB");
  EXPECT_TRUE(Locked(At("LIB.ZKB")));
  EXPECT_EQ(OsCallCount(OsOp::Flock), 52u) << "51 polls, then the wait after the notice";
}

// Held by another, a wait with a way out asks it while waiting, before and
// after the notice, and keeps nothing when it says so; one that is never
// taken waits on until the other lets go. For a library and for a missing
// one (whose directory is the lock).
TEST_F(FileLockTest, AWaitWithAWayOutEndsWhenItSaysSo) {
  struct Case {
    const char* Name;
    bool Exists;
    bool GiveUp;
  };
  for (const Case c : {Case{"LIB.ZKB", true, true}, Case{"LIB.ZKB", true, false}, Case{"NEW.ZKB", false, true},
                       Case{"NEW.ZKB", false, false}}) {
    SCOPED_TRACE(std::string(c.Name) + (c.GiveUp ? " given up" : " waited for"));
    UnlockLibrary();
    if (c.Exists) Put(c.Name, "old");
    const std::string held = c.Exists ? At(c.Name) : dir_;
    static int other = -1;
    static bool told = false;
    static bool giveUp = false;
    static int askedAfterNotice = 0;
    other = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    told = false;
    giveUp = c.GiveUp;
    askedAfterNotice = 0;
    const LockResult r = LockLibrary(
        c.Name, [](std::string_view) { told = true; },
        [] {
          if (!told) return false;
          // Asked on after the notice: the wait did not go into the system.
          if (++askedAfterNotice < 3) return false;
          if (giveUp) return true;
          ::close(other);
          other = -1;
          return false;
        });
    EXPECT_TRUE(told);
    EXPECT_EQ(askedAfterNotice, 3);
    if (c.GiveUp) {
      EXPECT_EQ(r, LockResult::GivenUp);
      EXPECT_FALSE(HoldsLibraryLock());
      ::close(other);
      EXPECT_FALSE(Locked(held)) << "a wait given up keeps no descriptor that holds it";
    } else {
      EXPECT_EQ(r, LockResult::Done);
      EXPECT_TRUE(HoldsLibraryLock());
      EXPECT_TRUE(Locked(held));
    }
  }
}

}  // namespace
