// DOS file services over the host file system: binding a file variable to
// a name, opening, replacing, closing and deleting files. Names are DOS
// names, resolved as dospaths.h tells; the transfers of an open file are in
// transfers.h. Every call returns 0 or a DOS error number (doserrors.h: 2
// file not found, 3 path not found, 4 too many open files, 5 access denied,
// 6 invalid handle, 15 invalid drive, 100 disk read error, 101 disk write
// error, 103 file not open).
//
// Read-only is enforced here for every user, root included: an existing file
// whose host mode lacks the owner-write bit cannot be opened for writing,
// replaced or deleted (error 5).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/doserrors.h"
#include "platform/filerec.h"

// Binds f to name; nothing is opened. A still open f is not closed.
void AssignFile(FileRec& f, std::string_view name);
// Opens the existing file f is bound to, for reading (Input) or for reading
// and writing (InOut). A name that holds a directory, device, fifo or socket
// is refused with 5. A still open f is closed first (a replacing one is
// abandoned). While the library lock holds the file of that name, Input
// opens the file that was locked (filelock.h: OpenLockedLibrary).
int OpenExisting(FileRec& f, FileMode mode);
// Starts writing f's file anew. The old file, if any, stays untouched until
// CloseFile commits the new one (temporary file, fsync, rename, directory
// fsync). A read-only target, or a directory that does not exist, fails here.
// A target that is a symbolic link is replaced at the link's destination;
// the new file keeps the old one's permission bits (and owner where allowed),
// a new file gets what any new file of its directory gets (the directory's
// default ACL, else 0666 less the umask). A still open f is closed first (a
// replacing one is abandoned).
int CreateReplacing(FileRec& f);
// As CreateReplacing, for a file that must not exist yet: a file of that
// name that exists now, or that appears before the commit, is kept and the
// create (or the commit) fails with 5. A save never replaces a file it has
// not seen.
int CreateNewFile(FileRec& f);

// The identity of the file that f has open (0 or a DOS error).
int IdentityOfOpenFile(const FileRec& f, FileIdentity& id);

// As CreateReplacing (CreateNewFile when `seen` is Absent), for a save of
// a file that the caller read as `seen`: at the start and again at the
// commit the file must still be that, or the save ends with kChangedOnDisk
// and the file is left alone. The commit takes the new file into the
// library lock (filelock.h) when this process holds one, and after it
// f.Seen is the identity of the file written.
int CreateReplacingChecked(FileRec& f, const FileIdentity& seen);
// As DeleteFileName, for a file the caller read as `seen` (Any: whatever is
// there). A file that is gone already is what was asked for.
int DeleteFileChecked(std::string_view name, const FileIdentity& seen);

// Closes f. For a file made by CreateReplacing this commits it over its
// target; on any failure of the commit the temporary file is removed and the
// target is left as it was. A save also removes the temporary files that
// ended runs left in the target's directory; a killed save leaves none where
// the file system can make unnamed files.
int CloseFile(FileRec& f);
// Closes f without committing: a replacing file's temporary is removed and
// its target untouched. Never fails; a closed f is left alone.
void AbandonFile(FileRec& f);

// Deletes the named file (read-only files are refused with 5). A name that
// is a symbolic link deletes the link's destination, as a save replaces it;
// the link stays.
int DeleteFileName(std::string_view name);
// True when both names resolve to the same existing host file.
bool SameFile(std::string_view a, std::string_view b);
// True when both names reach one file, whether or not it exists yet: the
// same existing file, or the same name in the same directory (through
// symbolic links, as a save follows them), where a save of either would
// create it. False when a look-up on the way fails.
bool SameFileOrPlace(std::string_view a, std::string_view b);

// Free bytes of the file system that holds the named file (or its
// directory); -1 when the drive or directory is not valid.
std::int64_t DiskFreeFor(std::string_view name);
