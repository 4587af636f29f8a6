/*
 * Walks a probe run from the hash's low bits to the first never-used slot, which exists because
 * the table is never filled.
 */
#include "store/nameindex.h"

UnitEntry* NameIndex::TakeFirst(const NameKey& k) {
  if (capacity == 0) return nullptr;
  char buffer[80];
  std::string_view key;
  bool haveKey = false;
  const std::uint32_t h = k.KeyHash;
  for (std::size_t i = h & (capacity - 1); slots[i].Entry != nullptr; i = (i + 1) & (capacity - 1)) {
    Slot& at = slots[i];
    if (at.Tag != h || at.Entry == Taken()) continue;
    // The key is worked out once, at the first matching tag.
    if (!haveKey) {
      key = k.Key(buffer);
      haveKey = true;
    }
    if (UnitNameIs(at.Entry->Unit, key)) {
      UnitEntry* e = at.Entry;
      // Emptying the slot would cut off later entries of the run; used still counts it until Grow.
      at.Entry = Taken();
      --live;
      return e;
    }
  }
  return nullptr;
}

std::uint32_t NameIndex::CountStored(std::string_view key, std::uint32_t h) const {
  std::uint32_t n = 0;
  if (capacity == 0) return n;
  for (std::size_t i = h & (capacity - 1); slots[i].Entry != nullptr; i = (i + 1) & (capacity - 1)) {
    const Slot& at = slots[i];
    if (at.Tag == h && at.Entry != Taken() && UnitNameIs(at.Entry->Unit, key)) ++n;
  }
  return n;
}
