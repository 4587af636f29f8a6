// The images of a scanned library by unit name, case ignored as the
// librarian's lookups ignore it: the first image of each name and the later
// ones of the same name, found without a walk of the library per lookup.
// The images are given by their number and two functions: nameAt(i), the
// image's own name, and usesOf(i, take), which gives take() each name the
// image uses, in order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "store/nameindex.h"
#include "store/scan.h"

struct UnitNames {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // Per image: the first image of its name (when asked for), and the next
  // image of the same name after it (kNone after the last).
  std::vector<std::uint32_t> First;
  std::vector<std::uint32_t> Next;
  // The first images in an open-addressed table kept at most half full,
  // each beside its name's hash, so that a probe compares names only when
  // the hashes agree.
  struct Slot {
    std::uint32_t Image = kNone;
    std::uint32_t Hash = 0;
  };
  std::vector<Slot> Slots;  // a power of two of them
};

// Per image, the images of the same library whose units use its name (case
// ignored), each once and in file order: Users[Start[i]] up to
// Users[Start[i + 1]].
struct UnitUsers {
  std::vector<std::uint32_t> Start;
  std::vector<std::uint32_t> Users;
};

namespace unitnames_detail {

inline std::uint32_t CaselessHash(std::string_view name) {
  std::uint64_t h = NameIndex::kHashStart;
  for (char c : name) h = NameIndex::HashStep(h, UpperAZ(c));
  return NameIndex::HashEnd(h);
}

inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAZ(a[i]) != UpperAZ(b[i])) return false;
  }
  return true;
}

// The slot holding the first image of `name`, or the empty slot where it
// would go.
template <typename NameAt>
std::size_t SlotOf(const UnitNames& names, const NameAt& nameAt, std::string_view name, std::uint32_t h) {
  const std::size_t mask = names.Slots.size() - 1;
  std::size_t i = h & mask;
  for (;;) {
    const UnitNames::Slot& s = names.Slots[i];
    if (s.Image == UnitNames::kNone || (s.Hash == h && SameName(nameAt(s.Image), name))) return i;
    i = (i + 1) & mask;
  }
}

}  // namespace unitnames_detail

// Names the `count` images; First only with `firsts`.
template <typename NameAt>
UnitNames NameUnitsOf(std::size_t count, const NameAt& nameAt, bool firsts = true) {
  using namespace unitnames_detail;
  UnitNames names;
  std::size_t cap = 16;
  while (cap < 2 * (count + 1)) cap *= 2;
  names.Slots.resize(cap);
  if (firsts) names.First.resize(count, UnitNames::kNone);
  names.Next.resize(count, UnitNames::kNone);
  // The last image of each name so far, to chain the next one behind it.
  std::vector<std::uint32_t> last(count, UnitNames::kNone);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string_view name = nameAt(i);
    const std::uint32_t h = CaselessHash(name);
    UnitNames::Slot& s = names.Slots[SlotOf(names, nameAt, name, h)];
    if (s.Image == UnitNames::kNone) {
      s = {i, h};
      if (firsts) names.First[i] = i;
      last[i] = i;
      continue;
    }
    const std::uint32_t first = s.Image;
    if (firsts) names.First[i] = first;
    names.Next[last[first]] = i;
    last[first] = i;
  }
  return names;
}

// The first image named `name` (case ignored), or kNone.
template <typename NameAt>
std::uint32_t FindUnitNamedOf(const UnitNames& names, const NameAt& nameAt, std::string_view name) {
  using namespace unitnames_detail;
  if (names.Slots.empty()) return UnitNames::kNone;
  return names.Slots[SlotOf(names, nameAt, name, CaselessHash(name))].Image;
}

template <typename NameAt, typename UsesOf>
UnitUsers UsersOfUnitsOf(std::size_t count, const UnitNames& names, const NameAt& nameAt, const UsesOf& usesOf) {
  // Two passes of the same walk: the first counts each image's users, the
  // second puts them in place, so that the lists take one block between them.
  // In the second, Start[t] is where the next user of t goes; at the end it
  // is where t's users end, and the starts are moved back into place.
  // The images a user uses are gathered for each user on its own (a name
  // used twice counts once), so that nothing is kept per image but the
  // lists.
  UnitUsers users;
  users.Start.assign(count + 1, 0);
  std::vector<std::uint32_t> used;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint32_t i = 0; i < count; ++i) {
      used.clear();
      usesOf(i, [&](std::string_view name) {
        for (std::uint32_t t = FindUnitNamedOf(names, nameAt, name); t != UnitNames::kNone; t = names.Next[t]) {
          used.push_back(t);
        }
      });
      std::sort(used.begin(), used.end());
      used.erase(std::unique(used.begin(), used.end()), used.end());
      for (const std::uint32_t t : used) {
        if (pass == 0) {
          ++users.Start[t + 1];
        } else {
          users.Users[users.Start[t]++] = i;
        }
      }
    }
    if (pass == 0) {
      for (std::size_t t = 0; t < count; ++t) users.Start[t + 1] += users.Start[t];
      users.Users.resize(users.Start.back());
    }
  }
  for (std::size_t t = count; t > 0; --t) users.Start[t] = users.Start[t - 1];
  users.Start[0] = 0;
  return users;
}

// The same for the units of a list, which must outlive the result's use.
UnitNames NameUnits(const std::vector<ScannedUnit>& units);
std::uint32_t FindUnitNamed(const UnitNames& names, const std::vector<ScannedUnit>& units,
                            std::string_view name);
UnitUsers UsersOfUnits(const std::vector<ScannedUnit>& units, const UnitNames& names);
// And for the records of a scan (without First).
UnitNames NameUnits(const LibraryScan& scan);
UnitUsers UsersOfUnits(const LibraryScan& scan, const UnitNames& names);
