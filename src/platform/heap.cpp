#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

// Every block carries this header in front of it; the live blocks form a
// doubly linked list through it so that HeapReleaseAll can find them all.
// It is kept small because a pane of many small units holds two blocks per
// unit; blocks are aligned for pointers and integers, which is all they hold.
struct BlockHeader {
  BlockHeader* Prev;
  BlockHeader* Next;
  std::uint32_t Bytes;  // the size asked for
  std::uint32_t Tag;    // g_liveTag while the block is live
};
static_assert(sizeof(BlockHeader) == 24);

constexpr std::uint32_t kLiveTag = 0x5A4B4D48u;  // "ZKMH"
// The tag of live blocks. The release at exit moves it on, which makes every
// block given out before it not live at once, without visiting any.
std::uint32_t g_liveTag = kLiveTag;
// The blocks released at exit, kept reachable.
BlockHeader* g_releasedAtExit = nullptr;

// A library is read as many small blocks in one go and given back in one go
// at the end. Grown in steps of 128 KiB, as the allocator does by default,
// a heap of 30 MB takes hundreds of system calls to grow and as many to
// shrink again while it is emptied; in steps of 1 MiB it takes a few dozen.
// Address space that is never touched costs no memory, and a larger step
// was measured to raise the peak of a load (by about 170 KB) for no
// further gain.
constexpr int kHeapGrowthStep = 1024 * 1024;

bool TuneAllocator() { return mallopt(M_TOP_PAD, kHeapGrowthStep) == 1; }

[[maybe_unused]] const bool g_tuned = TuneAllocator();

// A block this large holds the images of a whole library read in one go. It
// is filled at once, so it is backed by huge pages where the system allows:
// faulting in a 30 MB library 4 KiB at a time costs about as much as reading
// it, in 2 MiB pages a small part of that. Only advice: where the system has
// no huge pages to give, the block works the same in small ones.
constexpr std::size_t kHugePagesFrom = 4 * 1024 * 1024;

void AdviseHugePages(void* raw, std::size_t bytes) {
  constexpr std::uintptr_t kPage = 4096;
  const auto from = (reinterpret_cast<std::uintptr_t>(raw) + kPage - 1) & ~(kPage - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(raw) + bytes) & ~(kPage - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

BlockHeader* g_first = nullptr;
HeapAccount g_account;
HeapGate g_gate = nullptr;

void Unlink(BlockHeader* h) {
  if (h->Prev != nullptr)
    h->Prev->Next = h->Next;
  else
    g_first = h->Next;
  if (h->Next != nullptr) h->Next->Prev = h->Prev;
  h->Tag = 0;
}

}  // namespace

void* HeapGet(std::size_t bytes) {
  ++g_account.Requests;
  if (g_gate != nullptr && !g_gate(bytes, g_account)) return nullptr;
  if (bytes > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  void* raw = std::malloc(sizeof(BlockHeader) + bytes);
  if (raw == nullptr) return nullptr;
  if (bytes >= kHugePagesFrom) AdviseHugePages(raw, sizeof(BlockHeader) + bytes);
  auto* h = static_cast<BlockHeader*>(raw);
  h->Prev = nullptr;
  h->Next = g_first;
  h->Bytes = static_cast<std::uint32_t>(bytes);
  h->Tag = g_liveTag;
  if (g_first != nullptr) g_first->Prev = h;
  g_first = h;
  g_account.LiveBytes += bytes;
  ++g_account.LiveBlocks;
  return h + 1;
}

void HeapFree(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  BlockHeader* h = static_cast<BlockHeader*>(block) - 1;
  if (h->Tag != g_liveTag) return;  // not a live block of ours: leave it alone
  if (h->Bytes != bytes) ++g_account.SizeMismatches;
  Unlink(h);
  g_account.LiveBytes -= h->Bytes;
  --g_account.LiveBlocks;
  std::free(h);
}

void HeapReleaseAll() {
  while (g_first != nullptr) {
    BlockHeader* h = g_first;
    Unlink(h);
    std::free(h);
  }
  g_account.LiveBytes = 0;
  g_account.LiveBlocks = 0;
}

void HeapReleaseAllAtExit() {
  if (g_releasedAtExit != nullptr) {
    HeapReleaseAll();
    return;
  }
  // Walking the 120,000 blocks of a library of 60,000 small units to free
  // each one, only for the process to end, takes about a tenth of the time
  // of its load and save.
  g_releasedAtExit = g_first;
  g_first = nullptr;
  ++g_liveTag;
  g_account.LiveBytes = 0;
  g_account.LiveBlocks = 0;
}

HeapAccount HeapGetAccount() { return g_account; }

void HeapSetGate(HeapGate gate) { g_gate = gate; }
