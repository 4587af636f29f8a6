// Directory search (find first / find next) with DOS 8.3 names, wildcards
// and attributes. Every host entry is seen under its DOS name (aliases.h):
// its name upper-cased when that is a valid 8.3 name of its own, otherwise
// its alias. They come in byte order of the host names. "." and ".." are
// returned in every directory but the root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pstring.h"

enum : std::uint8_t {
  faReadOnly = 1,
  faHidden = 2,
  faSysFile = 4,
  faVolumeID = 8,
  faDirectory = 16,
  faArchive = 32,
};

struct SearchRec {
  FixedStr<12> Name;
  std::uint8_t Attr = 0;
  std::int32_t Size = 0;
  // The matches of the search, gathered when it starts.
  struct Found {
    std::string Name;
    std::uint8_t Attr;
    std::int32_t Size;
  };
  std::vector<Found> Matches;
  std::size_t NextMatch = 0;
  // The DOS error of a failure met after the listing began (a directory
  // read, an entry that could not be looked at); 0 when the search saw
  // every entry. The matches found are kept all the same.
  int Failure = 0;
};

// Finds the first entry matching pattern (a DOS name whose last component may
// hold '*' and '?'). attr 0 finds ordinary files, read-only and archive ones
// included; faDirectory adds directories, faHidden hidden entries. Returns 0
// with s filled, or a DOS error: 2 or 18 when nothing matches, 3 when the
// directory does not exist, another error (5 access denied, 4 too many open
// files, 8 no memory, 100 read fault) when it cannot be listed; 8 also when
// there was no memory for the listing itself.
int FindFirst(std::string_view pattern, std::uint8_t attr, SearchRec& s);
// The next match; 18 when there are no more.
int FindNext(SearchRec& s);
