/*
 * Checks the fault injection that the file layer's tests rely on, by making calls through kOs and
 * comparing results, errno and call counts with what was injected beforehand. A fault is stored
 * against a call number of one kind, so the order of injections and calls within a test decides
 * which call is hit. Counters and faults are global to the process, so the fixture clears them
 * around each test. Setup and cleanup use the plain system calls, which bypass the table and
 * neither count nor fail.
 */
#include "platform/oscalls_testing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/oscalls_table.h"

namespace {

class OsCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counts left by earlier code would otherwise show up in the OsCallCount checks.
    OsClearFaults();
    char tmpl[] = "/tmp/zkosXXXXXX";
    fd_ = ::mkstemp(tmpl);
    ASSERT_GE(fd_, 0);
    path_ = tmpl;
  }
  void TearDown() override {
    OsClearFaults();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd_ = -1;
  std::string path_;
};

TEST_F(OsCallsTest, FaultsHitTheNthCallFromNowOfTheirKindOnly) {
  struct stat st {};
  ASSERT_EQ(kOs.Stat(path_.c_str(), &st), 0);
  // One stat is already counted, so the fault is stored for call 1 + 2 = 3: Fstat is call 2 and
  // passes, Lstat is call 3 and fails.
  OsFailNth(OsOp::Stat, 2, EACCES);  // counted from here: the 2nd stat after this
  EXPECT_EQ(kOs.Fstat(fd_, &st), 0);
  int other = kOs.Open(path_.c_str(), O_RDONLY, 0);  // another kind
  EXPECT_GE(other, 0);
  ::close(other);
  errno = 0;
  EXPECT_EQ(kOs.Lstat(path_.c_str(), &st), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(kOs.Stat(path_.c_str(), &st), 0);  // once only
  // The failed Lstat is counted too, and the three stat calls share one counter.
  EXPECT_EQ(OsCallCount(OsOp::Stat), 4u);
  EXPECT_EQ(OsCallCount(OsOp::Open), 1u);
  OsClearFaults();
  EXPECT_EQ(OsCallCount(OsOp::Stat), 0u);
}

TEST_F(OsCallsTest, ShortTransfersMoveOnlyWhatWasSaid) {
  OsShortNth(OsOp::Write, 1, 2);
  EXPECT_EQ(kOs.Write(fd_, "abcdef", 6), 2);
  EXPECT_EQ(kOs.Write(fd_, "XYZ", 3), 3);
  // Reads and writes share the descriptor's offset, which stands at 5 after "ab" and "XYZ".
  ASSERT_EQ(kOs.Lseek(fd_, 0, SEEK_SET), 0);
  char buf[8] = {};
  OsShortNth(OsOp::Read, 1, 3);
  EXPECT_EQ(kOs.Read(fd_, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "abX");
  // An injected failure returns before the real read, so the offset stays at 3 and "YZ" is left
  // for the next read.
  OsFailNth(OsOp::Read, 1, EIO);
  EXPECT_EQ(kOs.Read(fd_, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(kOs.Read(fd_, buf, sizeof buf), 2);  // the failed read moved nothing
}

TEST_F(OsCallsTest, AFailedCloseStillReleasesTheDescriptor) {
  int fd = kOs.Open(path_.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  OsFailNth(OsOp::Close, 1, EIO);
  EXPECT_EQ(kOs.Close(fd), -1);
  struct stat st {};
  // Asked with the plain call, so that the answer comes from the kernel and not from a wrapper.
  EXPECT_EQ(::fstat(fd, &st), -1);
  EXPECT_EQ(errno, EBADF);
}

// Every kind of call can be made to fail, so that every failure branch of
// the file layer can be reached from a test.
TEST_F(OsCallsTest, EveryKindOfCallCanBeFailed) {
  const std::string dir = path_.substr(0, path_.rfind('/'));
  struct stat st {};
  struct statvfs vfs {};
  char buf[16];
  std::string cwd;
  // Opened outside the table, so the Opendir case still counts one call; the stream must stay open
  // until the Readdir case has run.
  DIR* d = ::opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  struct Case {
    OsOp op;
    std::function<bool()> failed;  // true when the call reported its failure
  };
  // The wrappers fail before reaching the real call, so nothing is renamed, linked or started
  // here. Cases that also test errno are mostly ones where the real call could give the same
  // result by itself, such as unlinking a missing name or readlink on a regular file; EIO shows
  // that the failure was the injected one.
  const Case cases[] = {
      {OsOp::Open, [&] { return kOs.Open(path_.c_str(), O_RDONLY, 0) == -1; }},
      {OsOp::Read, [&] { return kOs.Read(fd_, buf, 1) == -1; }},
      {OsOp::Write, [&] { return kOs.Write(fd_, "x", 1) == -1; }},
      {OsOp::Fsync, [&] { return kOs.Fsync(fd_) == -1; }},
      {OsOp::StartWriteback, [&] { return kOs.StartWriteback(fd_, 0, 0) == -1; }},
      {OsOp::Rename, [&] { return kOs.Rename(path_.c_str(), path_.c_str()) == -1; }},
      {OsOp::Unlink, [&] { return kOs.Unlink((path_ + ".none").c_str()) == -1 && errno == EIO; }},
      {OsOp::Link, [&] { return kOs.Link(path_.c_str(), (path_ + ".l").c_str()) == -1; }},
      {OsOp::Linkat,
       [&] { return kOs.Linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, (path_ + ".l").c_str(), 0) == -1; }},
      {OsOp::Renameat2, [&] { return kOs.Renameat2(path_.c_str(), path_.c_str(), 0) == -1; }},
      {OsOp::Stat, [&] { return kOs.Fstat(fd_, &st) == -1; }},
      {OsOp::Opendir, [&] { return kOs.Opendir(dir.c_str()) == nullptr; }},
      {OsOp::Readdir, [&] { return kOs.Readdir(d) == nullptr && errno == EIO; }},
      {OsOp::Statvfs, [&] { return kOs.Statvfs(path_.c_str(), &vfs) == -1; }},
      {OsOp::Fchmod, [&] { return kOs.Fchmod(fd_, 0600) == -1; }},
      {OsOp::Fchown, [&] { return kOs.Fchown(fd_, static_cast<uid_t>(-1), static_cast<gid_t>(-1)) == -1; }},
      {OsOp::Lseek, [&] { return kOs.Lseek(fd_, 0, SEEK_SET) == -1; }},
      {OsOp::Listxattr, [&] { return kOs.Llistxattr(path_.c_str(), buf, sizeof buf) == -1; }},
      {OsOp::Getxattr, [&] { return kOs.Lgetxattr(path_.c_str(), "user.x", buf, sizeof buf) == -1; }},
      {OsOp::Setxattr, [&] { return kOs.Fsetxattr(fd_, "user.x", "v", 1, 0) == -1; }},
      {OsOp::Removexattr, [&] { return kOs.Fremovexattr(fd_, "user.x") == -1 && errno == EIO; }},
      {OsOp::Readlink, [&] { return kOs.Readlink(path_.c_str(), buf, sizeof buf) == -1 && errno == EIO; }},
      {OsOp::Getcwd, [&] { return !kOs.Getcwd(cwd) && errno == EIO; }},
      {OsOp::Kill, [&] { return kOs.Kill(::getpid(), 0) == -1; }},
      {OsOp::Pipe,
       [&] {
         int fds[2];
         return kOs.Pipe(fds) == -1;
       }},
      {OsOp::StartHolder, [&] { return kOs.StartHolder(fd_, fd_, fd_) == -1; }},
      {OsOp::CloseRange, [&] { return kOs.CloseRange(1u << 30, (1u << 30) + 1, 0) == -1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(OsOpName(c.op));
    OsFailNth(c.op, 1, EIO);
    errno = 0;
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(OsCallCount(c.op), 1u);
    OsClearFaults();
  }
  // Kept out of the loop because it really closes d, even when it reports failure.
  OsFailNth(OsOp::Closedir, 1, EIO);
  EXPECT_EQ(kOs.Closedir(d), -1);  // and the stream is released all the same
}

// The queries that cannot fail answer the injected value instead, so a test
// can run a save as if the process were another user, or had another mask.
TEST_F(OsCallsTest, QueriesAnswerTheInjectedValue) {
  // This is call 1, so the fault below lands on call 2 and the last Geteuid, call 3, gets the real
  // id again.
  const uid_t uid = kOs.Geteuid();
  OsFailNth(OsOp::Geteuid, 1, 4321);
  OsFailNth(OsOp::Getegid, 1, 8765);
  OsFailNth(OsOp::CurrentUmask, 1, 077);
  OsFailNth(OsOp::Getpid, 1, 99999);
  EXPECT_EQ(kOs.Geteuid(), 4321u);
  EXPECT_EQ(kOs.Getegid(), 8765u);
  EXPECT_EQ(kOs.CurrentUmask(), 077u);
  EXPECT_EQ(kOs.Getpid(), 99999);
  EXPECT_EQ(kOs.Geteuid(), uid);
}

}  // namespace
