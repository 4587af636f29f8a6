#include "platform/oscalls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/oscalls_table.h"

namespace {

class OsCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  OsFailNth(OsOp::Stat, 2, EACCES);  // counted from here: the 2nd stat after this
  EXPECT_EQ(kOs.Fstat(fd_, &st), 0);
  int other = kOs.Open(path_.c_str(), O_RDONLY, 0);  // another kind
  EXPECT_GE(other, 0);
  ::close(other);
  errno = 0;
  EXPECT_EQ(kOs.Lstat(path_.c_str(), &st), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(kOs.Stat(path_.c_str(), &st), 0);  // once only
  EXPECT_EQ(OsCallCount(OsOp::Stat), 4u);
  EXPECT_EQ(OsCallCount(OsOp::Open), 1u);
  OsClearFaults();
  EXPECT_EQ(OsCallCount(OsOp::Stat), 0u);
}

TEST_F(OsCallsTest, ShortTransfersMoveOnlyWhatWasSaid) {
  OsShortNth(OsOp::Write, 1, 2);
  EXPECT_EQ(kOs.Write(fd_, "abcdef", 6), 2);
  EXPECT_EQ(kOs.Write(fd_, "XYZ", 3), 3);
  ASSERT_EQ(kOs.Lseek(fd_, 0, SEEK_SET), 0);
  char buf[8] = {};
  OsShortNth(OsOp::Read, 1, 3);
  EXPECT_EQ(kOs.Read(fd_, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "abX");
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
  EXPECT_EQ(::fstat(fd, &st), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
