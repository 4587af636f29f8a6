#include "platform/filelock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/fileidentity.h"
#include "platform/files.h"
#include "platform/files_testing.h"
#include "platform/oscalls_table.h"
#include "platform/oscalls_testing.h"
#include "platform/osfailure.h"
#include "platform/scratchdir_testing.h"
#include "platform/transfers.h"
#include "tools/hostfs_testing.h"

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

// Another process that holds the lock of `path` for as long as this
// object lives.
struct OtherHolder {
  explicit OtherHolder(const std::string& path) {
    int ready[2], done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      const int fd = ::open(path.c_str(), O_RDONLY);
      char b = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      if (::write(ready[1], &b, 1) != 1) ::_exit(1);
      while (::read(done[0], &b, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char b = 0;
    held_ = ::read(ready[0], &b, 1) == 1 && b == 'y';
    ::close(ready[0]);
    release_ = done[1];
  }
  ~OtherHolder() { Release(); }
  void Release() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    release_ = -1;
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// What is left to read of an open file.
std::string ReadRest(FileRec& f) {
  std::string out;
  char buf[64];
  for (;;) {
    std::uint16_t done = 0;
    if (ReadFile(f, buf, sizeof buf, done) != 0 || done == 0) return out;
    out.append(buf, done);
  }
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
// the name reaches now, however often that happens.
TEST_F(FileLockTest, FollowsTheNameToWhatReplacedTheLockedFile) {
  Put("LIB.ZKB", "old");
  // 150 saves by others, each just before this process gets the lock.
  for (std::size_t n = 1; n <= 150; ++n) {
    OsActBeforeNth(OsOp::Flock, n, [this, n] {
      Put("OTHER", "saved meanwhile " + std::to_string(n));
      ASSERT_EQ(std::rename(At("OTHER").c_str(), At("LIB.ZKB").c_str()), 0);
    });
  }
  EXPECT_EQ(LockLibrary("LIB.ZKB", nullptr), LockResult::Held);
  EXPECT_TRUE(Locked(At("LIB.ZKB")));
  FileRec f;
  AssignFile(f, "LIB.ZKB");
  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  EXPECT_EQ(ReadRest(f), "saved meanwhile 150");
  AbandonFile(f);
  UnlockLibrary();

  OsClearFaults();
  OsActBeforeNth(OsOp::Flock, 1, [this] { Put("NEW.ZKB", "created meanwhile"); });
  EXPECT_EQ(LockLibrary("NEW.ZKB", nullptr), LockResult::Held);
  EXPECT_TRUE(Locked(At("NEW.ZKB")));
  EXPECT_FALSE(Locked(dir_)) << "the directory is held only while the library is missing";
}

// The load reads the file that was locked, through the lock's own open
// file (read-write where the file may be written), even when the name is
// replaced by a program that takes no lock; once the save's new file has
// joined the lock, the name is opened as any other.
TEST_F(FileLockTest, TheLoadReadsTheLockedFile) {
  Put("LIB.ZKB", "locked");
  ASSERT_EQ(LockLibrary("LIB.ZKB", nullptr), LockResult::Held);
  Put("OTHER", "put there unlocked");
  ASSERT_EQ(std::rename(At("OTHER").c_str(), At("LIB.ZKB").c_str()), 0);
  FileRec f;
  AssignFile(f, "LIB.ZKB");
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
    EXPECT_EQ(::fcntl(f.Handle, F_GETFL) & O_ACCMODE, O_RDWR);
    EXPECT_EQ(ReadRest(f), "locked") << "each open starts at the beginning";
    AbandonFile(f);
  }
  // Another library, and an open for writing, reach their names.
  Put("B.ZKB", "b");
  FileRec b;
  AssignFile(b, "B.ZKB");
  ASSERT_EQ(OpenExisting(b, FileMode::Input), 0);
  EXPECT_EQ(ReadRest(b), "b");
  AbandonFile(b);
  ASSERT_EQ(OpenExisting(f, FileMode::InOut), 0);
  EXPECT_EQ(ReadRest(f), "put there unlocked");
  AbandonFile(f);
  FileIdentity any;
  ASSERT_EQ(SaveChecked("LIB.ZKB", "saved", any), 0);
  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  EXPECT_EQ(ReadRest(f), "saved");
  AbandonFile(f);
  UnlockLibrary();

  // A file this process may replace but not write is locked for reading.
  OsFailNth(OsOp::Open, 1, EACCES);
  ASSERT_EQ(LockLibrary("LIB.ZKB", nullptr), LockResult::Held);
  EXPECT_TRUE(Locked(At("LIB.ZKB")));
  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  EXPECT_EQ(::fcntl(f.Handle, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(ReadRest(f), "saved");
  AbandonFile(f);
}

// What the run is told when it gets no lock of its own: none needed (a
// read-only library, a name that is no file, a directory that does not
// exist), none to be had (a file system that refuses it, before or during
// the wait: the reason is pending), or a library that cannot be looked at.
TEST_F(FileLockTest, WithoutALockTheRunIsToldWhy) {
  Put("RO.ZKB", "ro", 0444);
  MakeDir("DIR.ZKB");
  Put("LIB.ZKB", "lib");
  struct Case {
    const char* What;
    const char* Name;
    OsOp Fail;
    std::size_t Nth;
    int Err;
    LockResult Result;
    const char* Call;  // the pending failure's call, if any
  } cases[] = {
      {"a read-only library", "RO.ZKB", OsOp::Flock, 0, 0, LockResult::Unneeded, nullptr},
      {"a directory", "DIR.ZKB", OsOp::Flock, 0, 0, LockResult::Unneeded, nullptr},
      {"a missing directory", "NONE\\LIB.ZKB", OsOp::Flock, 0, 0, LockResult::Unneeded, nullptr},
      {"no locks", "LIB.ZKB", OsOp::Flock, 1, ENOLCK, LockResult::NoLock, "flock"},
      {"not supported", "LIB.ZKB", OsOp::Flock, 1, EOPNOTSUPP, LockResult::NoLock, "flock"},
      {"a read-only descriptor refused", "LIB.ZKB", OsOp::Flock, 1, EBADF, LockResult::NoLock, "flock"},
      {"no locks for a new library", "NEW.ZKB", OsOp::Flock, 1, ENOLCK, LockResult::NoLock, "flock"},
      {"refused while waiting", "LIB.ZKB", OsOp::FlockWait, 1, ENOLCK, LockResult::NoLock, "flock"},
      {"an open that fails", "LIB.ZKB", OsOp::Open, 1, EIO, LockResult::Failed, "open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    OsClearFaults();
    if (c.Fail == OsOp::FlockWait) OsFailNth(OsOp::Flock, 1, EWOULDBLOCK);
    OsFailNth(c.Fail, c.Nth, c.Err);
    ForgetOsFailure();
    EXPECT_EQ(LockLibrary(c.Name, nullptr), c.Result);
    EXPECT_FALSE(HoldsLibraryLock());
    EXPECT_FALSE(Locked(At("LIB.ZKB")));
    OsFailure f;
    ASSERT_EQ(TakeOsFailure(f), c.Call != nullptr);
    if (c.Call != nullptr) {
      EXPECT_EQ(f.Call, c.Call);
      EXPECT_EQ(f.Err, c.Err);
      EXPECT_NE(f.Path, "");
    }
  }
}

// Held by another, the lock is waited for; the wait is told once, after
// about a second, and the lock is had when the other lets go. A wait that
// may be given up asks at least every 50 ms, and ends when told to.
TEST_F(FileLockTest, AWaitIsToldOnceAndMayBeGivenUp) {
  Put("LIB.ZKB", "old");
  OsFailNth(OsOp::Flock, 1, EWOULDBLOCK);
  OsFailNth(OsOp::FlockWait, 1, EWOULDBLOCK);  // the second went by
  static int told = 0;
  static std::string name;
  told = 0;
  EXPECT_EQ(LockLibrary("C:LIB.ZKB",
                        [](std::string_view n) {
                          ++told;
                          name = n;
                        }),
            LockResult::Held);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(name, "C:LIB.ZKB");
  EXPECT_TRUE(Locked(At("LIB.ZKB")));
  UnlockLibrary();

  // A real holder: another process.
  const OtherHolder other(At("LIB.ZKB"));
  ASSERT_TRUE(other.held_);
  static int asked = 0;
  asked = 0;
  OsClearFaults();
  EXPECT_EQ(LockLibrary("LIB.ZKB", nullptr, [] { return ++asked == 3; }), LockResult::GivenUp);
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(HoldsLibraryLock());
  EXPECT_EQ(OsCallCount(OsOp::FlockWait), 2u) << "asked between waits";
}

// The timed wait of the OS-call table: it ends at its time while another
// holds the lock, and with the lock once it is free.
TEST_F(FileLockTest, ATimedWaitEndsAtItsTimeOrWithTheLock) {
  Put("LIB.ZKB", "old");
  const int fd = ::open(At("LIB.ZKB").c_str(), O_RDWR | O_CLOEXEC);
  {
    const OtherHolder other(At("LIB.ZKB"));
    ASSERT_TRUE(other.held_);
    errno = 0;
    EXPECT_EQ(kOs.FlockWait(fd, 30), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(kOs.FlockWait(fd, 0), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
  }
  EXPECT_EQ(kOs.FlockWait(fd, 30), 0);
  EXPECT_TRUE(Locked(At("LIB.ZKB")));
  ::close(fd);
}

// Waiters queue in the library's directory before they wait in the
// kernel; where the directory gives no byte-range locks they wait without
// a queue. Either way the lock is had once the holder lets go, and nothing
// of the queue is kept.
TEST_F(FileLockTest, TheQueueIsLeftBehindOrDoneWithout) {
  Put("LIB.ZKB", "old");
  for (const bool queue : {true, false}) {
    SCOPED_TRACE(queue ? "a queue" : "no queue");
    static OtherHolder* other = nullptr;
    OtherHolder holder(At("LIB.ZKB"));
    ASSERT_TRUE(holder.held_);
    other = &holder;
    OsClearFaults();
    for (std::size_t n = 1; !queue && n <= 1000; ++n) OsFailNth(OsOp::RangeLock, n, ENOLCK);
    const std::size_t before = OpenDescriptors();
    static int asked = 0;
    asked = 0;
    EXPECT_EQ(LockLibrary("LIB.ZKB", nullptr,
                          [] {
                            if (++asked == 2) other->Release();
                            return false;
                          }),
              LockResult::Held);
    EXPECT_GE(asked, 2);
    EXPECT_TRUE(Locked(At("LIB.ZKB")));
    EXPECT_GT(OsCallCount(OsOp::RangeLock), 0u);
    // The holder's pipe went, the library's descriptor came: nothing of the
    // queue stays.
    EXPECT_EQ(OpenDescriptors(), before);
    UnlockLibrary();
  }
}

// A run started under its caller's lock (a descriptor it inherited holds
// the library) works under that lock instead of waiting for itself; its
// save's new file is locked by the run. A caller's shared lock would be a
// wait for the caller: the run gets no lock, and is told why.
TEST_F(FileLockTest, ACallersLockCoversTheRun) {
  Put("LIB.ZKB", "old");
  const int caller = ::open(At("LIB.ZKB").c_str(), O_RDONLY);  // no close-on-exec, as inherited
  ASSERT_EQ(::flock(caller, LOCK_EX), 0);
  EXPECT_EQ(LockLibrary("LIB.ZKB", nullptr), LockResult::Held);
  EXPECT_TRUE(HoldsLibraryLock());
  EXPECT_EQ(OsCallCount(OsOp::FlockWait), 0u) << "no wait";
  FileIdentity any;
  ASSERT_EQ(SaveChecked("LIB.ZKB", "new", any), 0);
  EXPECT_TRUE(Locked(At("LIB.ZKB"))) << "the new file is not covered";
  UnlockLibrary();
  EXPECT_FALSE(Locked(At("LIB.ZKB")));
  ::close(caller);

  OsClearFaults();
  const int shared = ::open(At("LIB.ZKB").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(shared, LOCK_SH), 0);
  ForgetOsFailure();
  EXPECT_EQ(LockLibrary("LIB.ZKB", nullptr), LockResult::NoLock);
  OsFailure f;
  ASSERT_TRUE(TakeOsFailure(f));
  EXPECT_EQ(f.Err, EDEADLK);
  EXPECT_EQ(OsCallCount(OsOp::FlockWait), 0u);
  ::close(shared);
}

// Runs started side by side under one caller's lock all find it, so they
// take turns among themselves by the lock of the library's directory, held
// with the library's: waiting while another such run holds it, going on at
// once where the caller holds the directory too, and under the caller's
// lock alone where the directory takes no lock.
TEST_F(FileLockTest, RunsUnderOneCallersLockTakeTurnsByTheDirectory) {
  Put("LIB.ZKB", "old");
  const int caller = ::open(At("LIB.ZKB").c_str(), O_RDONLY);  // no close-on-exec, as inherited
  ASSERT_EQ(::flock(caller, LOCK_EX), 0);
  enum class DirIs { Free, HeldByAnother, HeldByTheCaller, TakesNoLock };
  struct Case {
    const char* What;
    DirIs D;
    bool Waits;
    bool DirLocked;  // by this run, while it holds the library
  } const cases[] = {
      {"the directory is free", DirIs::Free, false, true},
      {"another run holds the directory", DirIs::HeldByAnother, true, true},
      {"the caller holds the directory too", DirIs::HeldByTheCaller, false, false},
      {"the directory takes no lock", DirIs::TakesNoLock, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    OsClearFaults();
    ForgetOsFailure();
    static OtherHolder* other = nullptr;
    std::unique_ptr<OtherHolder> holder;
    if (c.D == DirIs::HeldByAnother) {
      holder = std::make_unique<OtherHolder>(At("."));
      ASSERT_TRUE(holder->held_);
    }
    other = holder.get();
    int callerDir = -1;
    if (c.D == DirIs::HeldByTheCaller) {
      callerDir = ::open(At(".").c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_EQ(::flock(callerDir, LOCK_EX), 0);
    }
    // The library's try, refused by the caller's lock, then the directory's.
    if (c.D == DirIs::TakesNoLock) OsFailNth(OsOp::Flock, 2, ENOLCK);
    static int asked = 0;
    asked = 0;
    EXPECT_EQ(LockLibrary("LIB.ZKB", nullptr,
                          [] {
                            if (++asked == 2 && other != nullptr) other->Release();
                            return false;
                          }),
              LockResult::Held);
    EXPECT_EQ(OsCallCount(OsOp::FlockWait) > 0, c.Waits);
    OsFailure f;
    EXPECT_FALSE(TakeOsFailure(f)) << f.Call << " " << f.Err;
    if (callerDir >= 0) ::close(callerDir);
    EXPECT_EQ(Locked(At(".")), c.DirLocked);
    UnlockLibrary();
    EXPECT_FALSE(Locked(At(".")));
  }
  ::close(caller);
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
  for (const Case c : {Case{"LIB.ZKB", true, true}, Case{"LIB.ZKB", true, false},
                       Case{"NEW.ZKB", false, true}, Case{"NEW.ZKB", false, false}}) {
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
      EXPECT_EQ(r, LockResult::Held);
      EXPECT_TRUE(HoldsLibraryLock());
      EXPECT_TRUE(Locked(held));
    }
  }
}

}  // namespace
