// The entries of one host directory with the DOS names they are seen under
// (aliases.h). The directory search and the resolution of names both read
// directories through here, so that what a search lists is exactly what
// opening the same name reaches. Private to platform/.
#pragma once

#include <string>
#include <string_view>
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

// Returned by FirstSpelling when the directory must be read instead.
constexpr int kReadTheDirectory = -1;

// The first in byte order of the entries of host directory `dir` whose names
// differ from `name` only in the case of its letters a-z from position
// `from` on (given there in upper case, which comes first). Each spelling is
// looked up by itself, so that one name costs a few lookups, not a reading
// of a directory that may hold tens of thousands of entries (and, name
// after name, a time that grows with the square of their count). Returns 0
// with the entry in `found`, ENOENT when there is none, or
// kReadTheDirectory when the spellings are too many for the directory's
// size or a lookup failed otherwise than with ENOENT: the caller then reads
// the directory, which also tells the failure.
int FirstSpelling(const std::string& dir, std::string_view name, std::size_t from, std::string& found);

// The DOS name of the existing entry `name` of host directory `dir`. A name
// that is a valid 8.3 name once upper-cased is seen under it when no other
// spelling of it comes first, which a few lookups tell; others need the
// listing. Returns 0 or the errno of ListHostDir; an entry that is not in the
// listing gets ENOENT.
int DosNameOfEntry(const std::string& dir, const std::string& name, std::string& dos);
