#include "common/blocks.h"

#include "platform/heap.h"
#include "platform/process.h"

namespace {

bool g_commonReady = false;

// Every block requested since set-up goes back to the heap at once.
void ReleaseBlocks() { HeapReleaseAllAtExit(); }

}  // namespace

void GetBlock(void*& p, std::uint16_t size) { p = HeapGet(BlockSize(size)); }

void FreeBlock(void* p, std::uint16_t size) { HeapFree(p, BlockSize(size)); }

void InitCommon() {
  // The heap itself yields null on exhaustion instead of stopping the
  // program, and it hands out nothing before this set-up runs, so every
  // live block at the end lies above the mark and is released by the exit
  // step.
  if (g_commonReady) return;
  g_commonReady = true;
  AddExitStep(ReleaseBlocks);
}
