// Checking libraries for scripts: damaged images, units stored twice, names
// that batch commands cannot reach, and used units that no library holds.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "store/scan.h"

// A library as checked: its DOS name and what scanning it found.
struct CheckedLibrary {
  std::string Name;
  LibraryScan Scan;
};

// The line of a library that could not be read whole ("C:\LIB\A.ZKB: image
// 3 at offset 640 is damaged: bad magic"); empty for one read whole.
std::string ScanFailureLine(const std::string& name, const LibraryScan& scan);

// The problem lines of the libraries, in order, each given to `line` as it
// is found: for each library its own problems, then every used unit that
// none of them holds. Returns their number.
std::size_t CheckProblems(const std::vector<CheckedLibrary>& libraries,
                          const std::function<void(const std::string&)>& line);
// The closing line: "2 libraries, 14 units, 1 problem".
std::string CheckSummary(const std::vector<CheckedLibrary>& libraries, std::size_t problems);

// Checks the libraries `dos` (the DOS forms of the names typed) and writes
// the problems and the closing line on standard output. Returns 0 when there
// is no problem, 1 otherwise.
int CheckLibraries(const std::vector<std::string>& dos);
