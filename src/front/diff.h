// Comparing two libraries (or unit files) unit by unit, for reviews and
// scripts: which units only one of them holds, which differ and in what, and
// which are stored twice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/scan.h"

enum class DiffChange : std::uint8_t {
  Removed,  // only in the old library
  Added,    // only in the new one
  Changed,  // in both, with images that differ
  Doubled,  // stored twice in one of them
};

// One difference. A unit is its name, case ignored, as the librarian's
// lookups take it; a unit stored twice is compared by its first image.
struct UnitDifference {
  DiffChange Change = DiffChange::Removed;
  bool InNew = false;          // Added, or Doubled in the new library
  std::uint32_t Image = 0;     // the unit's first image in its library (the old one's when Changed)
  std::uint32_t NewImage = 0;  // Changed: the new library's first image
};

// The differences of two libraries read whole, in the order they are told:
// the old library's units in its order, each with its change and its
// doublings (in the old library, then in the new), then the units only the
// new library holds, in its order. Order alone is no difference.
std::vector<UnitDifference> CompareLibraries(const std::vector<ScannedUnit>& older,
                                             const std::vector<ScannedUnit>& newer);

// What differs between two images of a unit: "code 1 -> 2, uses -DOS
// +SYSTEM", or "image bytes" when none of the fields does. Names in UTF-8
// through the code page 437 table.
std::string ChangedFields(const ScannedUnit& before, const ScannedUnit& after);

// Two libraries as compared: their DOS names and sound scans.
struct DiffInput {
  std::string OldName, NewName;
  const std::vector<ScannedUnit>* Old = nullptr;
  const std::vector<ScannedUnit>* New = nullptr;
};

// The line of one difference ("- NAME", "~ NAME code 1 -> 2", "! NAME
// doubled in FILE"), control characters left for the writer.
std::string DifferenceLine(const DiffInput& in, const UnitDifference& d);
// The closing line: "1 removed, 0 added, 2 changed, 0 doubled".
std::string DiffSummary(const std::vector<UnitDifference>& diffs);
// One JSON array with an object per difference: name, change ("removed",
// "added", "changed", "doubled"); for a change before and after (name, code,
// data, symbols, uses); for a doubling the file.
std::string DifferencesJson(const DiffInput& in, const std::vector<UnitDifference>& diffs);

// Compares the libraries `oldDos` and `newDos` (the DOS forms of the names
// typed) and writes the differences on standard output: nothing when there
// is none, otherwise "--- OLD" and "+++ NEW", a line per difference and the
// summary (or the JSON array, "[]" when there is none). A library that
// cannot be read whole gives its line on standard error, as --check writes
// it, and nothing on standard output. Returns 0 for no difference, 1 for a
// difference, 2 when a library could not be read or standard output could
// not be written.
int DiffLibraries(std::string_view oldDos, std::string_view newDos, bool json);
