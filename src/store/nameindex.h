// The units of a pane by their stored own names, so that finding the unit
// of a name takes no walk of the pane: what a read looks up for each image,
// and what a copy looks up for each unit it copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "platform/cp437.h"
#include "store/units.h"

struct NameKey;

// The entries of a pane by stored own name, so that finding the unit a new
// image replaces, or a unit of a name, takes no walk of the pane. An open-addressed
// table of entry references kept at most two-thirds full: a few bytes per
// unit, where a map of strings would cost more than a small unit itself.
// An entry goes into the first never-used slot along its probe run, so
// entries of equal names lie along the run in the order they were added and
// the first one found is the first in the chain. Built once per read (or
// copy) and kept up to date by it; a read takes a table that cannot be had
// for "Not enough memory".
struct NameIndex {
  // Beside each entry the low half of its name's hash: a probe looks at
  // another unit's name only when it matches, and the table grows without
  // looking at any unit again (the slot of a name is its hash's low bits).
  // Side by side, so that a probe costs one cache line, not two.
  struct Slot {
    UnitEntry* Entry;
    std::uint32_t Tag;
  };
  std::unique_ptr<Slot[]> slots;
  std::size_t capacity = 0;  // a power of two, at most 2^32
  std::size_t used = 0;      // entries and the slots of taken ones
  std::size_t live = 0;      // entries

  static constexpr std::uint64_t kHashStart = 14695981039346656037ull;
  static std::uint64_t HashStep(std::uint64_t h, char c) {
    return (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
  }
  // Names differing only in their last characters must not crowd into
  // neighbouring slots: every bit is mixed into the low ones.
  static std::uint32_t HashEnd(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h);
  }
  static std::uint32_t Hash(std::string_view name) {
    std::uint64_t h = kHashStart;
    for (char c : name) h = HashStep(h, c);
    return HashEnd(h);
  }

  // Marks a slot whose entry was taken; probe runs go on past it.
  static UnitEntry* Taken() {
    static UnitEntry taken;
    return &taken;
  }

  static void Place(Slot* into, std::size_t cap, UnitEntry* e, std::uint32_t h) {
    std::size_t i = h & (cap - 1);
    while (into[i].Entry != nullptr) i = (i + 1) & (cap - 1);
    into[i] = {e, h};
  }

  // A table of cap empty slots in place of the present one, holding its
  // entries. Each probe run is moved whole and in order, starting after an
  // empty slot (a run never crosses one), so entries of equal names keep
  // their order.
  bool Grow(std::size_t cap) {
    std::unique_ptr<Slot[]> s(new (std::nothrow) Slot[cap]());
    if (s == nullptr) return false;
    std::size_t start = 0;
    while (capacity != 0 && slots[start].Entry != nullptr) ++start;
    for (std::size_t k = 0; k < capacity; ++k) {
      const Slot& from = slots[(start + k) & (capacity - 1)];
      if (from.Entry != nullptr && from.Entry != Taken()) Place(s.get(), cap, from.Entry, from.Tag);
    }
    slots = std::move(s);
    capacity = cap;
    used = live;
    return true;
  }

  void Insert(UnitEntry* e, std::uint32_t h) {
    Place(slots.get(), capacity, e, h);
    ++used;
    ++live;
  }

  // Indexes every entry of the list from first, in list order.
  bool Build(UnitEntry* first) {
    std::size_t count = 0;
    for (UnitEntry* e = first; e != nullptr; e = e->Next) ++count;
    std::size_t cap = 64;
    while (cap < 2 * (count + 1)) cap *= 2;
    if (!Grow(cap)) return false;
    WalkAhead<UnitEntry> ahead(first, false);
    for (UnitEntry* e = first; e != nullptr; e = e->Next) {
      ahead.Step();
      Insert(e, Hash(OwnNameView(e->Unit)));
    }
    return true;
  }

  // Room for n more entries. A read that knows how many units it brings
  // asks once: grown one doubling at a time, the table of a large library
  // would be built a dozen times over, every entry moved each time.
  bool Reserve(std::size_t n) {
    if (3 * (used + n) <= 2 * capacity) return true;
    std::size_t cap = 64;
    while (cap < 2 * (live + n + 1)) cap *= 2;
    return Grow(cap);
  }

  // Adds e, whose stored own name has the hash h.
  bool Add(UnitEntry* e, std::uint32_t h) {
    if (!Reserve(1)) return false;
    Insert(e, h);
    return true;
  }

  // Asks the processor for the slot where a name of hash h is looked for:
  // a reader that knows the names to come hides the wait for memory.
  void Prefetch(std::uint32_t h) const {
    if (capacity != 0) __builtin_prefetch(&slots[h & (capacity - 1)], 1);
  }

  // The number of entries stored as `key` (an upper-cased name), whose
  // hash is h.
  std::uint32_t CountStored(std::string_view key, std::uint32_t h) const;

  // Takes out and returns the first entry stored under the key of k
  // (compared as stored with the upper-cased name); nullptr when none.
  UnitEntry* TakeFirst(const NameKey& k);
};

// What the index needs of a unit's own name, worked out in one pass over
// it: nearly every name is stored in upper case, and is then its own key.
struct NameKey {
  std::string_view Stored;       // the own name as stored
  std::uint32_t KeyHash = 0;     // the hash of its upper-case form, the key
  std::uint32_t StoredHash = 0;  // the hash of the stored form
  bool StoredIsKey = true;       // it has no lower-case letter

  NameKey() = default;
  explicit NameKey(const UnitImage* u) : Stored(OwnNameView(u)) {
    std::uint64_t h = NameIndex::kHashStart;
    for (char c : Stored) {
      const char up = UpperAZ(c);
      StoredIsKey = StoredIsKey && up == c;
      h = NameIndex::HashStep(h, up);
    }
    KeyHash = NameIndex::HashEnd(h);
    StoredHash = StoredIsKey ? KeyHash : NameIndex::Hash(Stored);
  }

  // The key itself, in `buffer` when it is not the stored name: the reader
  // asks for no memory but the heap's, so that every refusal is "Not enough
  // memory".
  std::string_view Key(char (&buffer)[80]) const {
    if (StoredIsKey) return Stored;
    for (std::size_t i = 0; i < Stored.size(); ++i) buffer[i] = UpperAZ(Stored[i]);
    return {buffer, Stored.size()};
  }
};
