// Listing a file of units for scripts: one line per image, or JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/scan.h"

// The DOS full name of a library, as a pane names it, with the default
// extension ".ZKB". `dos` is the DOS form of the name the user typed.
std::string LibraryName(std::string_view dos);

// The line of one unit: its name in full, the code, data and symbols sizes,
// then every unit it uses, separated by spaces. Names are in UTF-8 through
// the code page 437 table; control characters are left for the writer.
std::string UnitListingLine(const ScannedUnit& u);
// One JSON array with an object per unit: name, code, data, symbols, uses,
// used_by (the units of the same library that use it, in file order),
// offset, bytes. Control characters are escaped.
std::string UnitListingJson(const std::vector<ScannedUnit>& units);

// A JSON string with its quotes, of UTF-8 text; every control character
// escaped, 7Fh included.
std::string JsonString(const std::string& text);
// A JSON array of the names of code page 437 text, laid out at the object
// depth of the listings: "[]", or one name a line indented by `indent` + 2
// and the closing bracket by `indent`.
std::string JsonNameArray(const std::vector<std::string>& names, std::size_t indent);

// Writes the whole lines of `text` on standard output and takes them out
// of it once it has gathered a part's worth (or, with `all`, writes it all),
// so that a large output is never held whole.
void WriteWholeLines(std::string& text, bool all);

// The problem line of a library that is not there, as --check and --list
// both write it: "<name>: no such file".
std::string NoSuchFileLine(std::string_view name);

// Lists the library `dos` on standard output; a missing one gives its
// NoSuchFileLine, an unreadable or damaged one a store message with its
// name, on standard error and with no listing. Returns the exit status (0
// or 1).
int ListLibrary(std::string_view dos, bool json);
