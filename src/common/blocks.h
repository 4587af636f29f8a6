// Heap blocks sized in multiples of 16 bytes, and the common routines'
// set-up: the heap mark, the hook that makes a failed request yield null,
// and the exit step that releases every block at the end.
#pragma once

#include <cstdint>

inline std::uint16_t BlockSize(std::uint16_t n) { return static_cast<std::uint16_t>((n + 15u) & 0xFFF0u); }
// p := a block of BlockSize(size) bytes, or nullptr when the heap cannot supply it.
void GetBlock(void*& p, std::uint16_t size);
template <typename T>
void GetBlock(T*& p, std::uint16_t size) {
  void* v = nullptr;
  GetBlock(v, size);
  p = static_cast<T*>(v);
}
// Returns a block; size is the size that was requested.
void FreeBlock(void* p, std::uint16_t size);

// Runs once at start-up, before the screen toolkit's set-up.
void InitCommon();
