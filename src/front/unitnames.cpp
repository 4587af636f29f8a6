/*
 * Lets the header's templates work on units held in a list or in a library scan. NamesOf and
 * UsesOf wrap either source as the two functions the templates take, and keep only a reference to
 * it. NameUnits has to run first, because the lookup and the user lists read its result, and must
 * then be given the same source.
 */
#include "front/unitnames.h"

namespace {

auto NamesOf(const std::vector<ScannedUnit>& units) {
  return [&units](std::uint32_t i) -> std::string_view { return units[i].Name; };
}
auto UsesOf(const std::vector<ScannedUnit>& units) {
  return [&units](std::uint32_t i, const auto& take) {
    for (const std::string& used : units[i].Uses) take(used);
  };
}
auto NamesOf(const LibraryScan& scan) {
  return [&scan](std::uint32_t i) { return scan.Name(i); };
}
auto UsesOf(const LibraryScan& scan) {
  return [&scan](std::uint32_t i, const auto& take) {
    // The first name of a record is the image's own; passing it on would list an image as its own
    // user.
    bool own = true;
    scan.Units.ForNames(scan.Units.At(i), [&](std::string_view name) {
      if (!own) take(name);
      own = false;
    });
  };
}

}  // namespace

UnitNames NameUnits(const std::vector<ScannedUnit>& units) { return NameUnitsOf(units.size(), NamesOf(units)); }

std::uint32_t FindUnitNamed(const UnitNames& names, const std::vector<ScannedUnit>& units,
                            std::string_view name) {
  return FindUnitNamedOf(names, NamesOf(units), name);
}

UnitUsers UsersOfUnits(const std::vector<ScannedUnit>& units, const UnitNames& names) {
  return UsersOfUnitsOf(units.size(), names, NamesOf(units), UsesOf(units));
}

UnitNames NameUnits(const LibraryScan& scan) { return NameUnitsOf(scan.Count(), NamesOf(scan), false); }

UnitUsers UsersOfUnits(const LibraryScan& scan, const UnitNames& names) {
  return UsersOfUnitsOf(scan.Count(), names, NamesOf(scan), UsesOf(scan));
}
