#include "front/check.h"

#include <deque>
#include <set>
#include <unordered_map>

#include "common/filenames.h"
#include "common/strings.h"
#include "front/listing.h"
#include "platform/cp437.h"
#include "platform/process.h"
#include "store/pane.h"

namespace {

std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// A name as it appears in a problem line.
std::string Shown(const std::string& name) { return Cp437TextToUtf8(name); }

// The numbers (1-based, in file order) of the images the librarian keeps
// when it reads the library: an image replaces the first kept one whose
// stored name is its own name upper-cased. Each replacement adds a line.
std::vector<std::size_t> KeptImages(const CheckedLibrary& lib, std::vector<std::string>& lines) {
  const std::vector<ScannedUnit>& units = lib.Scan.Units;
  std::vector<bool> kept(units.size(), true);
  // The kept images by stored name, in file order.
  std::unordered_map<std::string, std::deque<std::size_t>> byName;
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto it = byName.find(UpperStr(units[i].Name));
    if (it != byName.end()) {
      const std::size_t earlier = it->second.front();
      it->second.pop_front();
      if (it->second.empty()) byName.erase(it);
      kept[earlier] = false;
      lines.push_back(lib.Name + ": " + Shown(units[i].Name) + " is stored twice, as images " +
                      std::to_string(earlier + 1) + " and " + std::to_string(i + 1) +
                      "; the librarian keeps image " + std::to_string(i + 1));
    }
    byName[units[i].Name].push_back(i);
  }
  std::vector<std::size_t> numbers;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (kept[i]) numbers.push_back(i + 1);
  }
  return numbers;
}

}  // namespace

std::string ScanFailureLine(const std::string& name, const LibraryScan& scan) {
  const std::string image = std::to_string(scan.Units.size() + 1);
  switch (scan.Outcome) {
    case ScanOutcome::Missing: return NoSuchFileLine(name);
    case ScanOutcome::Unreadable:
      return name + ": cannot be read" + (scan.Cause.empty() ? "" : " (" + scan.Cause + ")");
    case ScanOutcome::NoMemory: return name + ": not enough memory to read image " + image;
    case ScanOutcome::Damaged:
      return name + ": image " + image + " at offset " + std::to_string(scan.FaultOffset) +
             " is damaged: " + std::string(ImageFaultText(scan.Fault));
    case ScanOutcome::Read: break;
  }
  return "";
}

std::vector<std::string> CheckProblems(const std::vector<CheckedLibrary>& libraries) {
  std::vector<std::string> lines;
  std::vector<std::vector<std::size_t>> kept;
  std::set<std::string> held;  // upper-cased, as lookups compare
  for (const CheckedLibrary& lib : libraries) {
    const LibraryScan& scan = lib.Scan;
    const std::vector<ScannedUnit>& units = scan.Units;
    if (scan.Outcome != ScanOutcome::Read) lines.push_back(ScanFailureLine(lib.Name, scan));
    for (std::size_t i = 0; i < units.size(); ++i) {
      const std::string& name = units[i].Name;
      const std::string image = " (image " + std::to_string(i + 1) + ")";
      if (UpperStr(name) != name) {
        lines.push_back(lib.Name + ": " + Shown(name) + image +
                        " is not named in upper case; batch commands cannot reach it");
      } else if (StripExt(name) != name) {
        // A command's name loses what lies past 8 characters or a dot.
        lines.push_back(lib.Name + ": " + Shown(name) + image +
                        " is no name of up to 8 characters without a dot; batch commands cannot reach it");
      }
      held.insert(UpperStr(name));
    }
    kept.push_back(KeptImages(lib, lines));
    if (kept.back().size() > kMaxPaneUnits) {
      lines.push_back(lib.Name + ": " + Count(kept.back().size(), "unit", "units") +
                      " to keep, more than the " + std::to_string(kMaxPaneUnits) +
                      " the librarian can hold; it cannot be loaded");
    }
  }
  for (std::size_t l = 0; l < libraries.size(); ++l) {
    const CheckedLibrary& lib = libraries[l];
    for (std::size_t number : kept[l]) {
      const ScannedUnit& u = lib.Scan.Units[number - 1];
      for (const std::string& used : u.Uses) {
        if (used.empty() || held.count(UpperStr(used)) != 0) continue;
        lines.push_back(lib.Name + ": " + Shown(u.Name) + " uses " + Shown(used) +
                        ", which none of the libraries holds");
      }
    }
  }
  return lines;
}

std::string CheckSummary(const std::vector<CheckedLibrary>& libraries, std::size_t problems) {
  std::size_t units = 0;
  std::vector<std::string> ignored;
  for (const CheckedLibrary& lib : libraries) units += KeptImages(lib, ignored).size();
  return Count(libraries.size(), "library", "libraries") + ", " + Count(units, "unit", "units") + ", " +
         Count(problems, "problem", "problems");
}

int CheckLibraries(const std::vector<std::string>& dos) {
  std::vector<CheckedLibrary> libraries;
  for (const std::string& t : dos) {
    CheckedLibrary lib;
    lib.Name = LibraryName(t);
    lib.Scan = ScanLibrary(lib.Name);
    libraries.push_back(std::move(lib));
  }
  const std::vector<std::string> problems = CheckProblems(libraries);
  // Each line made printable on its own: a line end in a name is no line
  // end of the report.
  std::string text;
  for (const std::string& line : problems) text += PrintableLine(line) + '\n';
  text += CheckSummary(libraries, problems.size()) + '\n';
  ConsoleWriteText(text);
  return problems.empty() ? 0 : 1;
}
