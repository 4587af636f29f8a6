// The rules of DOS 8.3 names, apart from any directory: which characters a
// name may hold, which names are valid, and how a wildcard pattern matches
// one. Both the directory search and the resolution of names judge names
// here, and so agree.
#pragma once

#include <string_view>

// A character that a DOS file name may hold: A-Z, 0-9 and ! # $ % & ' ( ) - @ ^ _ ` { } ~.
bool IsDosNameChar(char c);
// A valid 8.3 name: 1-8 name characters, optionally a dot and 1-3 more.
bool IsValidDosName(std::string_view name);
// DOS 8.3 wildcard matching of a name against a pattern, name and extension
// apart: '*' matches the rest of its part, '?' one character or none at the
// end of a part; "*.*" matches names without an extension too.
bool WildMatch(std::string_view pattern, std::string_view name);
// Whether the last component of a DOS path is an 8.3 file name (after the
// trailing-dot rule, upper-cased). The directory search lists nothing else,
// so a file named otherwise must not be reachable by opening, replacing,
// deleting or comparing either: a file that the search cannot see but a save
// could replace would be lost. Directories on the way may be named anyhow.
bool EndsInDosFileName(std::string_view name);
