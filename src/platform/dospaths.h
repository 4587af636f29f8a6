// DOS paths and the host paths they name.
//
// Drive C: is the host root, '\' and '/' both separate, and each component
// names the host entry that the directory search lists under it
// (aliases.h): the entry itself when its name is a DOS name, in any case, or
// the entry whose alias it is. A component that is no DOS name (a directory
// on the way) names the entry spelled so, else one that differs only in
// case. A component that names nothing keeps the spelling given, the name
// of a new file. A component that ends in one '.' ("FOO.") names the entry
// without it, as "FOO." and "FOO" are the same file to DOS. Names inside the
// current directory resolve from its host path, not from its DOS form.
#pragma once

#include <string>
#include <string_view>

// The host path that a DOS name resolves to (case-insensitive matching as
// above; components that match nothing keep the spelling given). Returns 0
// or a DOS error: 15 for a drive other than C:, 3 for a name holding a NUL
// byte or a removed current directory, and the error of a directory on the
// way that exists but cannot be listed (5 for one without read permission).
int ResolveDosName(std::string_view name, std::string& hostPath);

// The current directory in DOS form: "C:\" followed by the DOS names of the
// host components joined by '\' (just "C:\" at the root), a component
// being seen under its alias when its name is no DOS name of its own
// (C:\HOME\ALEX~RZC\PROJECTS). Worked out once for each current directory.
// Empty when the host has no current directory any more (it was removed):
// names relative to it then resolve to nothing (error 3) rather than to some
// other place; empty too when its host path holds a '\'.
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
bool DosFormOfTyped(std::string_view typed, std::string_view ext, TypedExt how, std::string& dos,
                    std::string& refused);
