// File-name handling on DOS names ('\' and '/' both separate).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct PathParts {
  std::string Dir;   // up to and including the last '\', '/' or ':', at most 67
  std::string Name;  // up to the first '.', at most 8
  std::string Ext;   // from that '.', at most 4
};

PathParts SplitPath(std::string_view path);
// The full upper-case path against the current drive and directory, '\'
// separators, "." and ".." resolved, wildcards kept; at most 75 characters.
// A directory too deep to be named from its drive, or one above the root of
// a deep directory's drive, is named from the drive of its own nearest root
// (C:\...\DEEP\SUB\X.ZKB may be D:\SUB\X.ZKB, D:\..\X.ZKB the parent's
// X.ZKB), as the platform's drives have it.
// Without a current directory (it was removed) a relative name on drive C
// stays relative, upper-cased, and names nothing.
std::string FullFileName(std::string_view name);
// True when FullFileName(name) cuts nothing: the first 79 characters hold the
// whole name, and its directory has a DOS form that fits (one can be had
// unless the drive letters have all been given). A name that does not fit
// would be cut into another file's name.
bool FullFileNameFits(std::string_view name);
std::string NameAndExt(std::string_view path);
std::string StripExt(std::string_view path);
// ext without its dot ("ZKM").
std::string DefaultExt(std::string_view path, std::string_view ext);
// The answer of an existence check, which can fail: a directory that cannot
// be opened or read, an entry that cannot be looked at, no memory. Only
// FileMissing converts to false, so a caller that asks only "could it be
// there?" never takes a failed check for a missing file.
// FileNoMemory is a check that failed for want of memory.
enum FileCheck : std::uint8_t { FileMissing = 0, FileFound = 1, FileUnknown = 2, FileNoMemory = 3 };
// Whether a search for name (wildcards allowed) with no extra attributes
// finds a file.
FileCheck FileExists(std::string_view name);
// Deletes the file when it can be opened for reading and writing.
void EraseFile(std::string_view name);
