// The entries of one host directory with the DOS names they are seen under
// (aliases.h). The directory search and the resolution of names both read
// directories through here, so that what a search lists is exactly what
// opening the same name reaches. Private to platform/.
#pragma once

#include <string>
#include <vector>

struct HostEntry {
  std::string Host;  // the name in the host directory
  std::string Dos;   // the 8.3 name it is seen under; empty: not seen
};

// Reads host directory `dir`: every entry but "." and "..", in byte order of
// the host names, each with its DOS name. Returns 0, or the errno of opening
// the directory or of a failing read. Without `readError` a failing read
// leaves `entries` empty (a part of a listing can give entries other aliases
// than the whole would); with it, the errno of a failing read goes there and
// the entries read so far are kept, with the aliases that part gives them.
int ListHostDir(const std::string& dir, std::vector<HostEntry>& entries, int* readError = nullptr);

// The DOS name of the existing entry `name` of host directory `dir`. A name
// in upper case that is a valid 8.3 name is its own DOS name and needs no
// listing. Returns 0 or the errno of ListHostDir; an entry that is not in the
// listing gets ENOENT.
int DosNameOfEntry(const std::string& dir, const std::string& name, std::string& dos);
