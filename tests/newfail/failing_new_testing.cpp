/*
 * Every replaced form of operator new ends in one of two getters over the C allocator, and each
 * getter first asks a shared counter whether this call is to be refused. The throwing forms turn
 * the getter's null into std::bad_alloc, while the nothrow forms hand it on. The counter and flags
 * are plain globals without locking, so a chosen n names a definite allocation only while a single
 * thread allocates.
 */
#include "tests/newfail/failing_new_testing.h"

#include <cstdlib>
#include <new>

namespace {

std::size_t g_calls = 0;
std::size_t g_failAt = 0;  // 0: unarmed
bool g_onwards = false;
bool g_refused = false;

// Calls count only while armed. Armed with 3, the first two calls pass, the third is refused and
// the fourth passes again, unless g_onwards is set.
bool Refuse() {
  if (g_failAt == 0) return false;
  ++g_calls;
  if (g_calls == g_failAt || (g_onwards && g_calls > g_failAt)) {
    g_refused = true;
    return true;
  }
  return false;
}

void* Get(std::size_t n) {
  if (Refuse()) return nullptr;
  // malloc(0) may return null, which OrThrow would take for exhaustion.
  return std::malloc(n == 0 ? 1 : n);
}

void* GetAligned(std::size_t n, std::align_val_t a) {
  if (Refuse()) return nullptr;
  const auto align = static_cast<std::size_t>(a);
  // aligned_alloc wants a size that is a multiple of the alignment: 40 bytes at alignment 32
  // become 71 / 32 * 32 = 64.
  return std::aligned_alloc(align, (n + align - 1) / align * align);
}

void* OrThrow(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void FailNewAt(std::size_t n, bool onwards) {
  g_calls = 0;
  g_refused = false;
  g_onwards = onwards;
  g_failAt = n;
}

// Leaves g_calls and g_refused alone; the next FailNewAt clears them.
void FailNewOff() { g_failAt = 0; }
std::size_t NewCallsSinceArmed() { return g_calls; }
bool NewRefused() { return g_refused; }

void* operator new(std::size_t n) { return OrThrow(Get(n)); }
void* operator new[](std::size_t n) { return OrThrow(Get(n)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Get(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Get(n); }
void* operator new(std::size_t n, std::align_val_t a) { return OrThrow(GetAligned(n, a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return OrThrow(GetAligned(n, a)); }
// clang-format off
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return GetAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return GetAligned(n, a); }
// clang-format on

void operator delete(void* p) noexcept { std::free(p); }
// free takes back blocks of malloc and aligned_alloc alike, so size and alignment can be ignored.
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
