/*
 * Checks the rounding of block sizes and, through the heap's account of live blocks and bytes,
 * that what GetBlock takes is given back by FreeBlock or the exit step.
 */
#include "common/blocks.h"

#include <gtest/gtest.h>

#include "platform/heap.h"
#include "platform/heap_testing.h"
#include "platform/process.h"

namespace {

TEST(Blocks, BlockSizeRoundsUpTo16In16Bits) {
  struct Case {
    // 65521 + 15 is 65536, whose only set bit lies outside the mask 0xFFF0, so sizes above 65520
    // round to 0.
    std::uint16_t n, want;
  } cases[] = {{0, 0}, {1, 16}, {16, 16}, {17, 32}, {65520, 65520}, {65521, 0}, {65535, 0}};
  for (const Case& c : cases) EXPECT_EQ(BlockSize(c.n), c.want) << c.n;
}

TEST(Blocks, BlocksAreRequestedAndReturnedInRoundedSizes) {
  const HeapAccount before = HeapGetAccount();
  void* p = nullptr;
  GetBlock(p, 17);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(HeapGetAccount().LiveBytes, before.LiveBytes + 32);
  FreeBlock(p, 17);
  const HeapAccount after = HeapGetAccount();
  EXPECT_EQ(after.LiveBytes, before.LiveBytes);
  EXPECT_EQ(after.LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(after.SizeMismatches, before.SizeMismatches);
}

TEST(Blocks, ARefusedRequestYieldsNull) {
  HeapFailNth(1);
  // Starts out non-null, so the null below can only come from GetBlock.
  std::uint8_t* p = reinterpret_cast<std::uint8_t*>(&p);
  GetBlock(p, 64);
  EXPECT_EQ(p, nullptr);
  HeapClearFaults();
}

TEST(Blocks, TheExitStepReleasesEveryBlock) {
  // Runs in a child process, so the test program's own heap keeps its blocks.
  EXPECT_EXIT(
      {
        InitCommon();
        void* a = nullptr;
        void* b = nullptr;
        GetBlock(a, 100);
        GetBlock(b, 65520);
        RunExitSteps();
        std::exit(HeapGetAccount().LiveBlocks == 0 && HeapGetAccount().LiveBytes == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
