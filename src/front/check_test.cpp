/*
 * Builds library scans in memory, with no file read, and compares the exact problem lines and the
 * closing line they lead to. U makes a scanned unit and Lib adds units to a scan in order, so a
 * unit's place in the list is its image number, from 1. The one-argument CheckProblems gathers
 * what the checker hands to its callback.
 */
#include "front/check.h"

#include <gtest/gtest.h>

#include "store/pane.h"

namespace {

ScannedUnit U(const std::string& name, std::vector<std::string> uses = {}) {
  ScannedUnit u;
  u.Name = name;
  u.Uses = std::move(uses);
  return u;
}

CheckedLibrary Lib(const std::string& name, const std::vector<ScannedUnit>& units) {
  CheckedLibrary l;
  l.Name = name;
  // Goes through AddScannedUnit instead of filling the scan by hand, so the rule for which image
  // replaces which is exercised too.
  for (const ScannedUnit& u : units) EXPECT_TRUE(AddScannedUnit(l.Scan, u));
  return l;
}

std::vector<std::string> CheckProblems(const std::vector<CheckedLibrary>& libraries) {
  std::vector<std::string> lines;
  const std::size_t count = ::CheckProblems(libraries, [&](const std::string& line) { lines.push_back(line); });
  // Holds for every test that uses this wrapper: the number returned must match the lines given
  // out.
  EXPECT_EQ(count, lines.size());
  return lines;
}

TEST(CheckProblems, StoredTwiceFollowsWhatTheReaderKeeps) {
  // An image replaces the first kept one stored under its upper-cased name:
  // a later "a" replaces "A", a later "A" does not replace "a".
  const std::vector<CheckedLibrary> libs = {
      Lib("L", {U("A"), U("B"), U("A"), U("a"), U("A"), U("b"), U("B")})};
  const std::vector<std::string> lines = CheckProblems(libs);
  // Lines about names come before those about doubles, each group in image order. Image 5 has no
  // line: by then image 4 has replaced image 3, so no kept unit is stored as "A".
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "L: a (image 4) is not named in upper case; batch commands cannot reach it",
                       "L: b (image 6) is not named in upper case; batch commands cannot reach it",
                       "L: A is stored twice, as images 1 and 3; the librarian keeps image 3",
                       "L: a is stored twice, as images 3 and 4; the librarian keeps image 4",
                       "L: b is stored twice, as images 2 and 6; the librarian keeps image 6",
                   }));
  // Kept: 4 (a), 5 (A), 6 (b) and 7 (B).
  EXPECT_EQ(CheckSummary(libs, lines.size()), "1 library, 4 units, 5 problems");
}

TEST(CheckProblems, UsedUnitsFoundInAnyLibraryAnyCase) {
  CheckedLibrary damaged = Lib("D", {U("EARLY", {"GONE"})});
  // Set after EARLY was added, so the scan keeps one good unit and the fault falls on image 2.
  // EARLY still satisfies MAIN's use.
  damaged.Scan.Outcome = ScanOutcome::Damaged;
  damaged.Scan.Fault = ImageFault::BadMagic;
  damaged.Scan.FaultOffset = 96;
  CheckedLibrary missing = Lib("M", {});
  missing.Scan.Outcome = ScanOutcome::Missing;
  const std::vector<CheckedLibrary> libs = {Lib("L1", {U("MAIN", {"crt", "HELPER", "PLOTZ3", "EARLY"})}),
                                            damaged, missing, Lib("L2", {U("CRT"), U("Helper")})};
  EXPECT_EQ(CheckProblems(libs),
            (std::vector<std::string>{
                "D: image 2 at offset 96 is damaged: bad magic",
                "M: no such file",
                "L2: Helper (image 2) is not named in upper case; batch commands cannot reach it",
                "L1: MAIN uses PLOTZ3, which none of the libraries holds",
                "D: EARLY uses GONE, which none of the libraries holds",
            }));
  // The damaged and the missing library count as libraries too; the units are 1 + 1 + 0 + 2.
  EXPECT_EQ(CheckSummary(libs, 5), "4 libraries, 4 units, 5 problems");
  EXPECT_EQ(CheckSummary({Lib("X", {U("ONE")})}, 0), "1 library, 1 unit, 0 problems");
}

TEST(CheckProblems, NamesThatBatchCommandsCutAreUnreachable) {
  // EIGHTCHR is just at the limit of 8 characters. SUB\UNIT also has 8 and no dot, so its
  // backslash brings no line.
  const std::vector<CheckedLibrary> libs = {
      Lib("L", {U("EIGHTCHR"), U("NINECHARS"), U("A.B"), U("SUB\\UNIT")})};
  EXPECT_EQ(
      CheckProblems(libs),
      (std::vector<std::string>{
          "L: NINECHARS (image 2) is no name of up to 8 characters without a dot; batch commands cannot "
          "reach it",
          "L: A.B (image 3) is no name of up to 8 characters without a dot; batch commands cannot reach it",
      }));
}

TEST(CheckProblems, MoreUnitsThanAPaneHoldsCannotBeLoaded) {
  // What counts is what a load keeps: a unit stored twice is kept once.
  std::vector<ScannedUnit> units;
  for (std::size_t i = 0; i < kMaxPaneUnits; ++i) units.push_back(U("U" + std::to_string(i)));
  // U7 is image 8 because the names start at U0. This second one is image 65536, yet 65535 units
  // are kept, exactly the limit.
  units.push_back(U("U7"));
  const std::vector<CheckedLibrary> full = {Lib("L", units)};
  EXPECT_EQ(CheckProblems(full),
            (std::vector<std::string>{
                "L: U7 is stored twice, as images 8 and 65536; the librarian keeps image 65536"}));
  units.push_back(U("ONEMORE"));
  const std::vector<CheckedLibrary> over = {Lib("L", units)};
  const std::vector<std::string> lines = CheckProblems(over);
  // Stops the test here on a wrong count, since lines[1] is read next; lines[0] is still the line
  // about U7.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "L: 65536 units to keep, more than the 65535 the librarian can hold; it cannot be loaded");
}

}  // namespace
