// DOS paths and the host paths they name.
//
// Drive C: is the host root; a directory too deep to be named from the
// drive above it is the root of a drive of its own (drives.h): its DOS form
// from the nearest root above it would be longer than kDosDirMax. '\' and
// '/' both separate, "X:\.." at a drive's root is its parent in the host
// tree, and each component names the host entry that the directory search
// lists under it (aliases.h): the entry itself when its name is a DOS name, in any case, or
// the entry whose alias it is. A component that is no DOS name (a directory
// on the way) names the entry spelled so, else one that differs only in
// case. A component that names nothing keeps the spelling given, the name
// of a new file. A component that ends in one '.' ("FOO.") names the entry
// without it, as "FOO." and "FOO" are the same file to DOS. Names inside the
// current directory resolve from its host path, not from its DOS form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest DOS form of a directory: with the separator that a name adds,
// the 63 characters a full name keeps of its directory.
constexpr std::size_t kDosDirMax = 62;

// The host path that a DOS name resolves to (case-insensitive matching as
// above; components that match nothing keep the spelling given). A name
// without a drive is on the current directory's drive. Returns 0 or a DOS
// error: 15 for a drive the run does not have, 3 for a name holding a NUL
// byte or a removed current directory, and the error of a directory on the
// way that exists but cannot be listed (5 for one without read permission).
int ResolveDosName(std::string_view name, std::string& hostPath);

// The DOS form of the absolute host directory `dir` (no "." or ".."
// components; they need not exist): the drive of its nearest root and the
// DOS names below it joined by '\' ("C:\HOME\ALEX~RZC\PROJECTS", "D:\"
// for a drive's root itself), a component seen under its alias when its name
// is no DOS name of its own, one that does not exist as spelled. False when
// its drive needs a letter and none is left.
bool DosFormOfHostDir(const std::string& dir, std::string& dos);
// The DOS form, as DosFormOfHostDir gives it, of the directory that the DOS
// name `dir` resolves to; false also when it does not resolve.
bool CanonicalDosDir(std::string_view dir, std::string& dos);

// The current directory in DOS form, as DosFormOfHostDir gives it; its
// components' names are worked out once for each current directory.
// Empty when the host has no current directory any more (it was removed):
// names relative to it then resolve to nothing (error 3) rather than to some
// other place; empty too when its host path holds a '\', is PATH_MAX
// characters long or longer, or its drive has no letter left.
std::string CurrentDosDir();
// Whether the current directory's host path holds a '\'.
bool CurrentDirHoldsBackslash();

// How a name typed by the user gets its extension: Default adds one when the
// name has none (a library named on the command line); Replace puts it in
// place of the typed one (the unit file of a '+' command).
enum class TypedExt { Default, Replace };

// The DOS name under which the program works with a name typed by the user
// (relative to the current directory, or from the root; '/' or '\'). Each
// component that names an existing host entry exactly as spelled, whatever
// its length or case, becomes that entry's DOS name (its alias where it needs
// one); the last one also when it names the entry with the extension `ext`
// added or in place of its own (ext in any case). Other components stay as
// typed and resolve as DOS names; a pattern's last component stays as typed.
// False, with `refused` holding the component as typed, when a component is
// neither: no DOS name and no existing entry, which would otherwise be cut
// into the name of some other file; and when the last one names a hidden
// entry (".name"), which the program's existence checks do not see. True
// with `dos` as typed when a look-up on the way fails (no current directory,
// a directory that cannot be listed): using the name then tells the failure.
// A name that would be longer than a pane's file name of 79 characters (with
// the extension the caller adds) is given from the drive of its directory
// instead (D:\LIB.ZKB), so that no name of any length is cut.
bool DosFormOfTyped(std::string_view typed, std::string_view ext, TypedExt how, std::string& dos,
                    std::string& refused);
// Whether a typed name (no pattern) names an existing directory, "..",
// "SUB" and "/srv" as much as "SUB\"; `dos` is then its DOS form as
// DosFormOfTyped gives it, ending in a separator.
bool TypedDirectory(std::string_view typed, std::string& dos);

// Forgets the drive letters and the directory names worked out so far, as
// at the start of a run: for tests, which make many runs in one process.
void ForgetDosFormsForTests();
