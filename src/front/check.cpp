#include "front/check.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "common/filenames.h"
#include "common/strings.h"
#include "front/listing.h"
#include "platform/cp437.h"
#include "platform/process.h"
#include "store/nameindex.h"
#include "store/pane.h"

namespace {

// Only 1 takes the singular, so none reads "0 problems".
std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// A name as it appears in a problem line.
std::string Shown(std::string_view name) { return Cp437TextToUtf8(name); }

std::uint32_t UpperHash(std::string_view name) {
  std::uint64_t h = NameIndex::kHashStart;
  for (char c : name) h = NameIndex::HashStep(h, UpperAZ(c));
  return NameIndex::HashEnd(h);
}

bool SameUpper(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAZ(a[i]) != UpperAZ(b[i])) return false;
  }
  return true;
}

std::size_t TableSize(std::size_t n) {
  std::size_t cap = 64;
  while (cap < 2 * n) cap *= 2;
  return cap;
}

// The images the librarian keeps when it reads the library: an image
// replaces the first kept one whose stored name is its own name
// upper-cased. `kept[i]` tells it of image i (0-based); each replacement
// gives a line. A few words an image: for each stored name met, the kept
// images of that name in file order, chained.
std::vector<bool> KeptImages(const CheckedLibrary& lib, const std::function<void(const std::string&)>& line) {
  const LibraryScan& scan = lib.Scan;
  const std::size_t n = scan.Count();
  std::vector<bool> kept(n, true);
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // The table holds, for each stored name, the first image of that name
  // (its owner); the owner's head and tail are the kept images of the name.
  const std::size_t cap = TableSize(n);
  std::vector<std::uint32_t> table(cap, kNone);
  std::vector<std::uint32_t> head(n, kNone), tail(n, kNone), next(n, kNone);
  auto slotOf = [&](std::string_view stored, bool upper) {
    const std::uint32_t h = upper ? UpperHash(stored) : NameIndex::Hash(stored);
    std::size_t i = h & (cap - 1);
    for (; table[i] != kNone; i = (i + 1) & (cap - 1)) {
      const std::string_view other = scan.Name(table[i]);
      if (upper ? other.size() == stored.size() && UpperStr(stored) == other : other == stored) break;
    }
    return i;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view name = scan.Name(i);
    // The kept images stored as this name upper-cased.
    const std::size_t keySlot = slotOf(name, true);
    if (table[keySlot] != kNone && head[table[keySlot]] != kNone) {
      const std::uint32_t owner = table[keySlot];
      const std::uint32_t earlier = head[owner];
      head[owner] = next[earlier];
      if (head[owner] == kNone) tail[owner] = kNone;
      kept[earlier] = false;
      if (line) {
        line(lib.Name + ": " + Shown(name) + " is stored twice, as images " + std::to_string(earlier + 1) +
             " and " + std::to_string(i + 1) + "; the librarian keeps image " + std::to_string(i + 1));
      }
    }
    const std::size_t slot = slotOf(name, false);
    if (table[slot] == kNone) table[slot] = static_cast<std::uint32_t>(i);
    const std::uint32_t owner = table[slot];
    if (tail[owner] == kNone) {
      head[owner] = static_cast<std::uint32_t>(i);
    } else {
      next[tail[owner]] = static_cast<std::uint32_t>(i);
    }
    tail[owner] = static_cast<std::uint32_t>(i);
  }
  return kept;
}

std::size_t KeptCount(const std::vector<bool>& kept) {
  std::size_t count = 0;
  for (bool k : kept) count += k ? 1 : 0;
  return count;
}

}  // namespace

std::string ScanFailureLine(const std::string& name, const LibraryScan& scan) {
  const std::string image = std::to_string(scan.Count() + 1);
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

std::size_t CheckProblems(const std::vector<CheckedLibrary>& libraries,
                          const std::function<void(const std::string&)>& emit) {
  std::size_t problems = 0;
  auto line = [&](const std::string& text) {
    ++problems;
    emit(text);
  };
  std::vector<std::vector<bool>> kept;
  // Every unit of every library, by its name upper-cased, as lookups
  // compare: its number among the units of all libraries, which start at
  // starts[library].
  std::vector<std::size_t> starts;
  std::size_t total = 0;
  for (const CheckedLibrary& lib : libraries) {
    starts.push_back(total);
    total += lib.Scan.Count();
  }
  const std::size_t cap = TableSize(total);
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::vector<std::uint32_t> held(cap, kNone);
  auto nameOf = [&](std::uint32_t ref) {
    const std::size_t l = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), ref) - starts.begin()) - 1;
    return libraries[l].Scan.Name(ref - starts[l]);
  };
  auto heldSlot = [&](std::string_view name) {
    std::size_t i = UpperHash(name) & (cap - 1);
    while (held[i] != kNone && !SameUpper(nameOf(held[i]), name)) i = (i + 1) & (cap - 1);
    return i;
  };
  for (std::size_t l = 0; l < libraries.size(); ++l) {
    const CheckedLibrary& lib = libraries[l];
    const LibraryScan& scan = lib.Scan;
    if (scan.Outcome != ScanOutcome::Read) line(ScanFailureLine(lib.Name, scan));
    for (std::size_t i = 0; i < scan.Count(); ++i) {
      const std::string_view name = scan.Name(i);
      if (UpperStr(name) != name) {
        line(lib.Name + ": " + Shown(name) + " (image " + std::to_string(i + 1) +
             ") is not named in upper case; batch commands cannot reach it");
      } else if (StripExt(name) != name) {
        // A command's name loses what lies past 8 characters or a dot.
        line(lib.Name + ": " + Shown(name) + " (image " + std::to_string(i + 1) +
             ") is no name of up to 8 characters without a dot; batch commands cannot reach it");
      }
      const std::size_t slot = heldSlot(name);
      if (held[slot] == kNone) held[slot] = static_cast<std::uint32_t>(starts[l] + i);
    }
    kept.push_back(KeptImages(lib, line));
    const std::size_t keeps = KeptCount(kept.back());
    if (keeps > kMaxPaneUnits) {
      line(lib.Name + ": " + Count(keeps, "unit", "units") + " to keep, more than the " +
           std::to_string(kMaxPaneUnits) + " the librarian can hold; it cannot be loaded");
    }
  }
  for (std::size_t l = 0; l < libraries.size(); ++l) {
    const CheckedLibrary& lib = libraries[l];
    const LibraryScan& scan = lib.Scan;
    for (std::size_t i = 0; i < scan.Count(); ++i) {
      if (!kept[l][i]) continue;
      bool own = true;
      scan.Units.ForNames(scan.Units.At(i), [&](std::string_view used) {
        if (own) {
          own = false;
        } else if (!used.empty() && held[heldSlot(used)] == kNone) {
          line(lib.Name + ": " + Shown(scan.Name(i)) + " uses " + Shown(used) + ", which none of the libraries holds");
        }
      });
    }
  }
  return problems;
}

std::string CheckSummary(const std::vector<CheckedLibrary>& libraries, std::size_t problems) {
  std::size_t units = 0;
  for (const CheckedLibrary& lib : libraries) units += KeptCount(KeptImages(lib, nullptr));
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
  // Written as they are found, a piece at a time. Each line made printable
  // on its own: a line end in a name is no line end of the report.
  constexpr std::size_t kPiece = 64 * 1024;
  std::string text;
  const std::size_t problems = CheckProblems(libraries, [&](const std::string& line) {
    text += PrintableLine(line);
    text += '\n';
    if (text.size() >= kPiece) {
      ConsoleWriteText(text);
      text.clear();
    }
  });
  text += CheckSummary(libraries, problems) + '\n';
  ConsoleWriteText(text);
  return problems == 0 ? 0 : 1;
}
