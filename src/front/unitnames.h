// The images of a scanned library by unit name, case ignored as the
// librarian's lookups ignore it: the first image of each name and the later
// ones of the same name, found without a walk of the library per lookup.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "store/scan.h"

struct UnitNames {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // Per image: the first image of its name, and the next image of the same
  // name after it (kNone after the last).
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

// Names the images of `units`, which must outlive the result's use.
UnitNames NameUnits(const std::vector<ScannedUnit>& units);
// The first image of `units` named `name` (case ignored), or kNone.
std::uint32_t FindUnitNamed(const UnitNames& names, const std::vector<ScannedUnit>& units,
                            std::string_view name);

// Per image, the images of the same library whose units use its name (case
// ignored), each once and in file order: Users[Start[i]] up to
// Users[Start[i + 1]].
struct UnitUsers {
  std::vector<std::uint32_t> Start;
  std::vector<std::uint32_t> Users;
};
UnitUsers UsersOfUnits(const std::vector<ScannedUnit>& units, const UnitNames& names);
