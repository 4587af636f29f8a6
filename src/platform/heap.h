// The process heap, with an account of live blocks and bytes so that tests
// can check that every block was given back, and a gate through which the
// tests' fault hooks (heap_testing.h: a byte limit, the Nth request failing)
// refuse requests. By default only the machine limits it.
#pragma once

#include <cstddef>

// Returns a block of at least `bytes` bytes (zero bytes give a valid, unique
// block), aligned for pointers and 64-bit integers, or nullptr when the limit
// or an injected failure refuses it, the request is above 4 GiB, or the
// machine has no memory left.
void* HeapGet(std::size_t bytes);
// Gives back a block obtained from HeapGet; `bytes` is the size that was
// asked for. nullptr is ignored.
void HeapFree(void* block, std::size_t bytes);
// Releases every live block at once, handing each back to the system's
// allocator.
void HeapReleaseAll();
// The end-of-program exit step: every live block is released from the
// account at once (LiveBlocks and LiveBytes 0; a later HeapFree of one of
// them is ignored), without handing back each block, since the memory goes
// back to the system with the process right after. The blocks stay
// reachable from the heap, so a leak checker sees them as held. Called a
// second time, it releases the blocks got since as HeapReleaseAll does.
void HeapReleaseAllAtExit();

struct HeapAccount {
  std::size_t LiveBytes = 0;  // sum of the sizes asked for by live blocks
  std::size_t LiveBlocks = 0;
  std::size_t Requests = 0;        // every HeapGet since start, failed ones included
  std::size_t SizeMismatches = 0;  // HeapFree calls whose size differed from the request
};
HeapAccount HeapGetAccount();

// Asked before each request (the account already counts it); false refuses
// the request. nullptr, the default, refuses nothing.
using HeapGate = bool (*)(std::size_t bytes, const HeapAccount& account);
void HeapSetGate(HeapGate gate);
