/*
 * Pairs the units of two scanned libraries by name and tells the differences as text lines or as
 * JSON. CompareLibraries yields small records that hold only a kind and image indexes, so the
 * functions that word them need the same two vectors, reached through DiffInput, alive and
 * unchanged. DiffLibraries drives a whole run: it scans both libraries, compares them, formats
 * each record and turns the outcome into an exit status. Names are compared as raw bytes and
 * converted to UTF-8 only on output.
 */
#include "front/diff.h"

#include <unordered_map>

#include "front/check.h"
#include "front/listing.h"
#include "front/unitnames.h"
#include "platform/cp437.h"
#include "platform/process.h"

namespace {

std::string Shown(const std::string& name) { return Cp437TextToUtf8(name); }

// An exact comparison: names that differ only in case, or the same uses in another order, count as
// different here.
bool SameFields(const ScannedUnit& a, const ScannedUnit& b) {
  return a.Name == b.Name && a.Code == b.Code && a.Data == b.Data && a.Symbols == b.Symbols &&
         a.Uses == b.Uses;
}

// Differing digests settle the matter at once; equal ones are not enough, since the fields must
// agree as well.
bool SameImage(const ScannedUnit& a, const ScannedUnit& b) {
  return a.Digest[0] == b.Digest[0] && a.Digest[1] == b.Digest[1] && SameFields(a, b);
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ' ';
    out += Shown(n);
  }
  return out;
}

// "uses -DOS +SYSTEM": the used units that only one of the two lists holds
// (as many times as it holds them more often), the old list's in its
// order, then the new one's. Lists that hold the same names in another
// order are given whole.
std::string UsesChange(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::string text = "uses";
  auto onlyIn = [&text](const std::vector<std::string>& these, const std::vector<std::string>& others,
                        const char* sign) {
    // Counts how often each name is still unmatched in the other list. For X X Y against X Y the
    // first X uses up the single count, the second finds 0 and gives "-X", and Y matches; the pass
    // the other way adds nothing, so the result is "uses -X".
    std::unordered_map<std::string_view, std::size_t> left;
    for (const std::string& n : others) ++left[n];
    for (const std::string& n : these) {
      auto it = left.find(n);
      if (it != left.end() && it->second > 0) {
        --it->second;
      } else {
        text += ' ';
        text += sign;
        text += Shown(n);
      }
    }
  };
  onlyIn(before, after, "-");
  onlyIn(after, before, "+");
  // Neither pass found a surplus, so the lists hold the same names equally often. ChangedFields
  // calls this only for unequal lists, which leaves the order as the difference: "uses X Y -> Y
  // X".
  if (text == "uses") text += " " + Joined(before) + " -> " + Joined(after);
  return text;
}

// Appends the JSON object of one difference, laid out as the listings are.
void AppendDifferenceJson(std::string& out, const DiffInput& in, const UnitDifference& d) {
  // Indexed by the value of DiffChange, so the words must keep the order of its enumerators.
  static constexpr const char* kChange[] = {"removed", "added", "changed", "doubled"};
  const std::vector<ScannedUnit>& lib = d.InNew ? *in.New : *in.Old;
  out += "  {\n";
  out += "    \"name\": " + JsonString(Shown(lib[d.Image].Name)) + ",\n";
  out += "    \"change\": \"" + std::string(kChange[static_cast<int>(d.Change)]) + "\"";
  if (d.Change == DiffChange::Changed) {
    // Each block starts with the comma that closes the member before it, so none is left trailing
    // after the last.
    auto unit = [&out](const char* key, const ScannedUnit& u) {
      out += ",\n    \"" + std::string(key) + "\": {\n";
      out += "      \"name\": " + JsonString(Shown(u.Name)) + ",\n";
      out += "      \"code\": " + std::to_string(u.Code) + ",\n";
      out += "      \"data\": " + std::to_string(u.Data) + ",\n";
      out += "      \"symbols\": " + std::to_string(u.Symbols) + ",\n";
      out += "      \"uses\": " + JsonNameArray(u.Uses, 6) + "\n    }";
    };
    unit("before", (*in.Old)[d.Image]);
    unit("after", (*in.New)[d.NewImage]);
  } else if (d.Change == DiffChange::Doubled) {
    out += ",\n    \"file\": " + JsonString(Shown(d.InNew ? in.NewName : in.OldName));
  }
  // No line end follows the brace: the callers put the comma or the closing bracket there.
  out += "\n  }";
}

}  // namespace

std::vector<UnitDifference> CompareLibraries(const std::vector<ScannedUnit>& older,
                                             const std::vector<ScannedUnit>& newer) {
  const UnitNames oldNames = NameUnits(older);
  const UnitNames newNames = NameUnits(newer);
  std::vector<bool> matched(newer.size(), false);
  std::vector<UnitDifference> diffs;
  for (std::uint32_t i = 0; i < older.size(); ++i) {
    // Later images of a name already met are skipped, so a name is compared once, however often it
    // is stored.
    if (oldNames.First[i] != i) continue;
    const std::uint32_t j = FindUnitNamed(newNames, newer, older[i].Name);
    if (j == UnitNames::kNone) {
      diffs.push_back({DiffChange::Removed, false, i, 0});
    } else {
      // Set for equal images too; otherwise the second loop would report the unit as added.
      matched[j] = true;
      if (!SameImage(older[i], newer[j])) diffs.push_back({DiffChange::Changed, false, i, j});
    }
    // Independent of the comparison above: a unit that is removed or changed and also stored twice
    // gives two records.
    if (oldNames.Next[i] != UnitNames::kNone) diffs.push_back({DiffChange::Doubled, false, i, 0});
    if (j != UnitNames::kNone && newNames.Next[j] != UnitNames::kNone) {
      diffs.push_back({DiffChange::Doubled, true, j, 0});
    }
  }
  for (std::uint32_t j = 0; j < newer.size(); ++j) {
    // Matched units had any doubling in the new library told by the first loop. With C stored at 2
    // and 4 and absent from the old library, only index 2 passes, giving one Added and one
    // Doubled.
    if (newNames.First[j] != j || matched[j]) continue;
    diffs.push_back({DiffChange::Added, true, j, 0});
    if (newNames.Next[j] != UnitNames::kNone) diffs.push_back({DiffChange::Doubled, true, j, 0});
  }
  return diffs;
}

std::string ChangedFields(const ScannedUnit& before, const ScannedUnit& after) {
  std::string text;
  auto field = [&text](const std::string& part) {
    if (!text.empty()) text += ", ";
    text += part;
  };
  auto figure = [&field](const char* name, std::uint32_t a, std::uint32_t b) {
    if (a != b) field(std::string(name) + " " + std::to_string(a) + " -> " + std::to_string(b));
  };
  // The same unit spelled in another case.
  if (before.Name != after.Name) field("name " + Shown(before.Name) + " -> " + Shown(after.Name));
  figure("code", before.Code, after.Code);
  figure("data", before.Data, after.Data);
  figure("symbols", before.Symbols, after.Symbols);
  if (before.Uses != after.Uses) field(UsesChange(before.Uses, after.Uses));
  // Reached for a pair whose digests differ while every field agrees.
  return text.empty() ? "image bytes" : text;
}

std::string DifferenceLine(const DiffInput& in, const UnitDifference& d) {
  const std::vector<ScannedUnit>& lib = d.InNew ? *in.New : *in.Old;
  const std::string name = Shown(lib[d.Image].Name);
  switch (d.Change) {
    case DiffChange::Removed: return "- " + name;
    case DiffChange::Added: return "+ " + name;
    // A Changed record has InNew false, so lib is the old library and the line starts with the old
    // spelling of the name.
    case DiffChange::Changed: return "~ " + name + " " + ChangedFields(lib[d.Image], (*in.New)[d.NewImage]);
    case DiffChange::Doubled: return "! " + name + " doubled in " + (d.InNew ? in.NewName : in.OldName);
  }
  return "";
}

std::string DiffSummary(const std::vector<UnitDifference>& diffs) {
  // One counter per DiffChange value, in the enumerators' order, which the summary's wording
  // follows.
  std::size_t count[4] = {0, 0, 0, 0};
  for (const UnitDifference& d : diffs) ++count[static_cast<int>(d.Change)];
  return std::to_string(count[0]) + " removed, " + std::to_string(count[1]) + " added, " +
         std::to_string(count[2]) + " changed, " + std::to_string(count[3]) + " doubled";
}

std::string DifferencesJson(const DiffInput& in, const std::vector<UnitDifference>& diffs) {
  if (diffs.empty()) return "[]";
  std::string out = "[";
  for (std::size_t k = 0; k < diffs.size(); ++k) {
    out += k == 0 ? "\n" : ",\n";
    AppendDifferenceJson(out, in, diffs[k]);
  }
  return out + "\n]";
}

int DiffLibraries(std::string_view oldDos, std::string_view newDos, bool json) {
  const std::string names[2] = {LibraryName(oldDos), LibraryName(newDos)};
  std::vector<ScannedUnit> units[2];
  bool whole = true;
  for (int k = 0; k < 2; ++k) {
    // A library that cannot be compared keeps nothing while the other is read.
    const LibraryScan scan = ScanLibrary(names[k], true);
    if (scan.Outcome == ScanOutcome::Read) {
      units[k] = ScannedUnits(scan);
      continue;
    }
    ErrorWriteLine(ScanFailureLine(names[k], scan));
    whole = false;
  }
  // Decided only after both scans, so two unreadable libraries give two error lines, and before
  // anything goes to standard output.
  if (!whole) return 2;
  const DiffInput in{names[0], names[1], &units[0], &units[1]};
  const std::vector<UnitDifference> diffs = CompareLibraries(units[0], units[1]);
  std::string text;
  if (json) {
    text = "[";
    for (std::size_t k = 0; k < diffs.size(); ++k) {
      // The separator is added ahead of each object, so the text handed over below ends in an
      // unfinished line, "  }", that the next round or the closing bracket completes.
      text += k == 0 ? "\n" : ",\n";
      AppendDifferenceJson(text, in, diffs[k]);
      WriteWholeLines(text, false);
    }
    text += diffs.empty() ? "]" : "\n]";
    WriteWholeLines(text, true);
  } else if (!diffs.empty()) {
    // Each line made printable on its own: a line end in a name is no line
    // end of the report.
    text = PrintableLine("--- " + in.OldName) + '\n' + PrintableLine("+++ " + in.NewName) + '\n';
    for (const UnitDifference& d : diffs) {
      text += PrintableLine(DifferenceLine(in, d));
      text += '\n';
      WriteWholeLines(text, false);
    }
    text += DiffSummary(diffs) + '\n';
    WriteWholeLines(text, true);
  }
  // A failed write outranks the result, since 0 or 1 would vouch for a report that did not arrive
  // whole. Finish in entry.cpp alters only a status of 0, so this 2 becomes the exit code.
  if (ConsoleWriteError() != 0) return 2;
  return diffs.empty() ? 0 : 1;
}
