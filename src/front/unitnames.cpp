#include "front/unitnames.h"

#include "platform/cp437.h"
#include "store/nameindex.h"

namespace {

std::uint32_t CaselessHash(std::string_view name) {
  std::uint64_t h = NameIndex::kHashStart;
  for (char c : name) h = NameIndex::HashStep(h, UpperAZ(c));
  return NameIndex::HashEnd(h);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAZ(a[i]) != UpperAZ(b[i])) return false;
  }
  return true;
}

// The slot holding the first image of `name`, or the empty slot where it
// would go.
std::size_t SlotOf(const UnitNames& names, const std::vector<ScannedUnit>& units, std::string_view name,
                   std::uint32_t h) {
  const std::size_t mask = names.Slots.size() - 1;
  std::size_t i = h & mask;
  for (;;) {
    const UnitNames::Slot& s = names.Slots[i];
    if (s.Image == UnitNames::kNone || (s.Hash == h && SameName(units[s.Image].Name, name))) return i;
    i = (i + 1) & mask;
  }
}

}  // namespace

UnitNames NameUnits(const std::vector<ScannedUnit>& units) {
  UnitNames names;
  std::size_t cap = 16;
  while (cap < 2 * (units.size() + 1)) cap *= 2;
  names.Slots.resize(cap);
  names.First.resize(units.size(), UnitNames::kNone);
  names.Next.resize(units.size(), UnitNames::kNone);
  // The last image of each name so far, to chain the next one behind it.
  std::vector<std::uint32_t> last(units.size(), UnitNames::kNone);
  for (std::uint32_t i = 0; i < units.size(); ++i) {
    const std::uint32_t h = CaselessHash(units[i].Name);
    UnitNames::Slot& s = names.Slots[SlotOf(names, units, units[i].Name, h)];
    if (s.Image == UnitNames::kNone) {
      s = {i, h};
      names.First[i] = i;
      last[i] = i;
      continue;
    }
    const std::uint32_t first = s.Image;
    names.First[i] = first;
    names.Next[last[first]] = i;
    last[first] = i;
  }
  return names;
}

std::uint32_t FindUnitNamed(const UnitNames& names, const std::vector<ScannedUnit>& units,
                            std::string_view name) {
  if (names.Slots.empty()) return UnitNames::kNone;
  return names.Slots[SlotOf(names, units, name, CaselessHash(name))].Image;
}

UnitUsers UsersOfUnits(const std::vector<ScannedUnit>& units, const UnitNames& names) {
  // Two passes of the same walk: the first counts each image's users, the
  // second puts them in place, so that the lists take one block between them.
  UnitUsers users;
  users.Start.assign(units.size() + 1, 0);
  std::vector<std::uint32_t> lastUser(units.size(), UnitNames::kNone);
  std::vector<std::uint32_t> filled;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint32_t i = 0; i < units.size(); ++i) {
      for (const std::string& used : units[i].Uses) {
        for (std::uint32_t t = FindUnitNamed(names, units, used); t != UnitNames::kNone; t = names.Next[t]) {
          // A name used twice counts once.
          if (lastUser[t] == i) continue;
          lastUser[t] = i;
          if (pass == 0) {
            ++users.Start[t + 1];
          } else {
            users.Users[users.Start[t] + filled[t]++] = i;
          }
        }
      }
    }
    if (pass == 0) {
      for (std::size_t t = 0; t < units.size(); ++t) users.Start[t + 1] += users.Start[t];
      users.Users.resize(users.Start.back());
      filled.assign(units.size(), 0);
      lastUser.assign(units.size(), UnitNames::kNone);
    }
  }
  return users;
}
