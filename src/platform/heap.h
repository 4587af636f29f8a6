// The process heap, with an account of live blocks and bytes so that tests
// can check that every block was given back, a settable byte limit, and a
// hook that makes the Nth request fail. By default only the machine limits it.
#pragma once

#include <cstddef>

// Returns a block of at least `bytes` bytes (zero bytes give a valid, unique
// block), or nullptr when the limit or an injected failure refuses it, or the
// machine has no memory left.
void* HeapGet(std::size_t bytes);
// Gives back a block obtained from HeapGet; `bytes` is the size that was
// asked for. nullptr is ignored.
void HeapFree(void* block, std::size_t bytes);
// Releases every live block at once (the end-of-program exit step).
void HeapReleaseAll();

struct HeapAccount {
  std::size_t LiveBytes = 0;    // sum of the sizes asked for by live blocks
  std::size_t LiveBlocks = 0;
  std::size_t Requests = 0;     // every HeapGet since start, failed ones included
  std::size_t SizeMismatches = 0;  // HeapFree calls whose size differed from the request
};
HeapAccount HeapGetAccount();

// 0 means no limit. A request that would take LiveBytes above the limit fails.
void HeapSetLimit(std::size_t bytes);
// The nth request from now (1 = the next one) fails; 0 switches it off.
void HeapFailNth(std::size_t n);
// Clears the limit and the injected failure.
void HeapClearFaults();
