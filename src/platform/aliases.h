// The 8.3 names under which the entries of one host directory are seen.
//
// An entry whose name, upper-cased, is a valid 8.3 name is seen under that
// name, unless another entry of the directory has the same upper-cased name
// and comes first in byte order (an all-upper-case spelling always does).
// Every other entry is seen through an alias: up to 4 of its name's valid
// characters upper-cased, '~', a tag of 3 characters (0-9, A-Z), and up to 3
// valid characters of its last extension, as in my_graphics_lib.zkb ->
// MY_G~97R.ZKB.
//
// The tag is a hash of the host name without its last extension, so an alias
// depends on its own host name only: entries that come and go beside it leave
// it alone. The one exception is a true collision, where another entry's name
// or alias equals a candidate (1 in 46656 for two names that share their first
// four valid characters and their extension): the entries then take their
// candidates in byte order of their host names, each the first candidate that
// is still free, so the outcome depends only on which names exist, never on
// the order of a listing. The extension stays out of the hash so that the
// aliases of my_unit.zkb and my_unit.zkm differ only in their extensions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Candidate k (0 = the first choice) for the alias of the host name `host`.
std::string AliasCandidate(std::string_view host, unsigned k);

// The DOS names of a directory's entries: `hosts` holds the host names in
// byte order, without "." and ".."; the result holds, for each, the name it is
// seen under (never equal to another's). An entry left without a name (only
// when every candidate is taken, which no real directory reaches) gets "".
std::vector<std::string> DosNamesOf(const std::vector<std::string>& hosts);
