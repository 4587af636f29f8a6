// The drives through which the host tree is seen. C: is the host root. A
// directory too deep to be named from the drive above it (its DOS form would
// be longer than a full name may keep of its directory) is the root of a
// drive of its own, as a folder mounted as a drive: which directories are
// such roots follows from the tree alone (dospaths.h), and each root gets a
// letter, D: to Z: in order of first use, when a name is first given from
// it. A letter once given stays with its directory for the whole run; none
// is ever stored.
#pragma once

#include <string>

// The host root of drive `letter` (either case): "/" for C:, the directory
// given the letter for another; empty when the run has no such drive.
std::string DriveRoot(char letter);
// The letter of the drive whose root is the host directory `root` (without
// a trailing '/'), given the next free letter when it has none yet; 0 when
// every letter is taken.
char DriveLetterOf(const std::string& root);
// Whether the host directory `dir` is the root of a drive that has a letter.
bool HasDriveLetter(const std::string& dir);

// Forgets every letter given so far, as at the start of a run: for tests,
// which run many "runs" in one process.
void ForgetDrivesForTests();
