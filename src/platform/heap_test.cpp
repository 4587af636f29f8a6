#include "platform/heap.h"
#include "platform/heap_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeapClearFaults();
    base_ = HeapGetAccount();
  }
  void TearDown() override { HeapClearFaults(); }
  HeapAccount base_;
};

TEST_F(HeapTest, ARequestBeyondWhatTheAccountHoldsFails) {
  EXPECT_EQ(HeapGet(std::size_t{1} << 33), nullptr);
  const HeapAccount now = HeapGetAccount();
  EXPECT_EQ(now.LiveBlocks, base_.LiveBlocks);
  EXPECT_EQ(now.LiveBytes, base_.LiveBytes);
}

TEST_F(HeapTest, AccountFollowsLiveBlocks) {
  void* a = HeapGet(16);
  void* b = HeapGet(100);
  void* z1 = HeapGet(0);
  void* z2 = HeapGet(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(z1, nullptr);  // zero bytes still give a block of their own
  ASSERT_NE(z2, nullptr);
  EXPECT_NE(z1, z2);
  std::memset(a, 0xAA, 16);
  std::memset(b, 0xBB, 100);
  EXPECT_EQ(static_cast<unsigned char*>(a)[15], 0xAA);  // blocks do not overlap
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % alignof(void*), 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % alignof(std::uint64_t), 0u);

  HeapAccount now = HeapGetAccount();
  EXPECT_EQ(now.LiveBytes - base_.LiveBytes, 116u);
  EXPECT_EQ(now.LiveBlocks - base_.LiveBlocks, 4u);
  EXPECT_EQ(now.Requests - base_.Requests, 4u);

  HeapFree(b, 100);
  HeapFree(z1, 0);
  HeapFree(nullptr, 50);  // ignored
  now = HeapGetAccount();
  EXPECT_EQ(now.LiveBytes - base_.LiveBytes, 16u);
  EXPECT_EQ(now.LiveBlocks - base_.LiveBlocks, 2u);
  EXPECT_EQ(now.SizeMismatches, base_.SizeMismatches);

  HeapFree(a, 32);  // not the size asked for
  HeapFree(z2, 0);
  now = HeapGetAccount();
  EXPECT_EQ(now.SizeMismatches - base_.SizeMismatches, 1u);
  EXPECT_EQ(now.LiveBytes, base_.LiveBytes);  // the size asked for goes back
  EXPECT_EQ(now.LiveBlocks, base_.LiveBlocks);
}

TEST_F(HeapTest, LimitRefusesWhatWouldGoAboveIt) {
  HeapSetLimit(base_.LiveBytes + 100);
  void* a = HeapGet(60);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(HeapGet(41), nullptr);  // 101 would be above
  void* b = HeapGet(40);            // exactly at the limit is fine
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(HeapGet(1), nullptr);
  HeapFree(a, 60);
  void* c = HeapGet(60);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(HeapGetAccount().Requests - base_.Requests, 5u);  // failed ones count too
  HeapClearFaults();
  void* big = HeapGet(1000);
  EXPECT_NE(big, nullptr);
  HeapFree(big, 1000);
  HeapFree(b, 40);
  HeapFree(c, 60);
  EXPECT_EQ(HeapGet(static_cast<std::size_t>(-1)), nullptr);  // the machine says no
  EXPECT_EQ(HeapGetAccount().LiveBlocks, base_.LiveBlocks);
}

TEST_F(HeapTest, TheNthRequestFailsOnce) {
  HeapFailNth(3);
  std::vector<void*> got;
  for (int i = 0; i < 5; ++i) got.push_back(HeapGet(8));
  EXPECT_NE(got[0], nullptr);
  EXPECT_NE(got[1], nullptr);
  EXPECT_EQ(got[2], nullptr);
  EXPECT_NE(got[3], nullptr);
  EXPECT_NE(got[4], nullptr);
  for (void* p : got) HeapFree(p, 8);

  HeapFailNth(1);
  HeapFailNth(0);  // switched off again
  void* p = HeapGet(8);
  EXPECT_NE(p, nullptr);
  HeapFree(p, 8);
  EXPECT_EQ(HeapGetAccount().LiveBlocks, base_.LiveBlocks);
}

TEST(HeapReleaseTest, ReleaseAllGivesBackEveryLiveBlock) {
  HeapClearFaults();
  for (int i = 0; i < 10; ++i) ASSERT_NE(HeapGet(static_cast<std::size_t>(i * 16)), nullptr);
  void* kept = HeapGet(32);
  HeapFree(kept, 32);
  HeapReleaseAll();
  HeapAccount a = HeapGetAccount();
  EXPECT_EQ(a.LiveBytes, 0u);
  EXPECT_EQ(a.LiveBlocks, 0u);
  // The heap works on as before.
  void* p = HeapGet(16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(HeapGetAccount().LiveBlocks, 1u);
  HeapFree(p, 16);
  EXPECT_EQ(HeapGetAccount().LiveBlocks, 0u);
}

// In a child process: the release at exit lets go of every block the test
// program holds, which the tests after it would miss.
TEST(HeapReleaseTest, ReleaseAtExitSettlesTheAccountAtOnce) {
  EXPECT_EXIT(
      {
        HeapClearFaults();
        std::vector<void*> before;
        for (int i = 1; i <= 10; ++i) before.push_back(HeapGet(static_cast<std::size_t>(i * 16)));
        HeapReleaseAllAtExit();
        int failures = 0;
        auto expect = [&failures](bool ok) { failures += ok ? 0 : 1; };
        expect(HeapGetAccount().LiveBlocks == 0 && HeapGetAccount().LiveBytes == 0);
        // A block released so is no longer live: giving it back changes nothing.
        const std::size_t mismatches = HeapGetAccount().SizeMismatches;
        HeapFree(before[3], 64);
        HeapFree(before[4], 1);
        expect(HeapGetAccount().LiveBlocks == 0 && HeapGetAccount().LiveBytes == 0);
        expect(HeapGetAccount().SizeMismatches == mismatches);
        // Blocks got after it are counted and given back as before...
        void* p = HeapGet(48);
        void* q = HeapGet(32);
        expect(p != nullptr && q != nullptr && HeapGetAccount().LiveBlocks == 2);
        HeapFree(p, 48);
        expect(HeapGetAccount().LiveBlocks == 1 && HeapGetAccount().LiveBytes == 32);
        // ... and a second release takes them too.
        HeapReleaseAllAtExit();
        expect(HeapGetAccount().LiveBlocks == 0 && HeapGetAccount().LiveBytes == 0);
        std::exit(failures);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
