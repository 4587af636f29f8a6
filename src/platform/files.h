// DOS file services over the host file system.
//
// Names are DOS names: drive C: is the host root, '\' and '/' both separate,
// and each component names the host entry that the directory search lists
// under it (aliases.h): the entry itself when its name is a DOS name, in any
// case, or the entry whose alias it is. A component that is no DOS name (a
// directory on the way) names the entry spelled so, else one that differs
// only in case. A new file is created with the spelling given. A component
// that ends in one '.' ("FOO.") names the entry without it, as "FOO." and
// "FOO" are the same file to DOS. Names inside the current directory resolve
// from its host path, not from its DOS form. Every call returns 0 or a
// DOS error number (2 file not found, 3 path not found, 4 too many open
// files, 5 access denied, 6 invalid handle, 15 invalid drive, 100 disk read
// error, 101 disk write error, 103 file not open).
//
// Read-only is enforced here for every user, root included: an existing file
// whose host mode lacks the owner-write bit cannot be opened for writing,
// replaced or deleted (error 5).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fileidentity.h"
#include "platform/pstring.h"

enum class FileMode : std::uint8_t { Closed, Input, InOut };

// A file variable: the handle, its open mode, records of one byte, and the
// name it was last bound to.
struct FileRec {
  int Handle = -1;
  FileMode Mode = FileMode::Closed;
  FixedStr<79> Name;
  // A file made by CreateReplacing is written under a temporary name in the
  // target's directory and only takes the target's place when it is closed.
  bool Replacing = false;
  bool MustBeNew = false;  // made by CreateNewFile
  std::string TempPath;    // host path of the temporary file; empty while it has no name
  std::string TargetPath;  // host path that the temporary file will replace
  // Transfers go through one buffer, so that a file of many small blocks
  // costs few system calls; position and size are kept here, not asked of
  // the system for every block. Held only while the file is open.
  std::unique_ptr<std::uint8_t[]> Buf;  // null until the first transfer
  std::uint32_t BufCap = 0;             // 0: transfers go straight through
  std::uint32_t BufLen = 0;             // bytes read ahead, or waiting to be written
  std::uint32_t BufAt = 0;              // next read-ahead byte to hand out
  bool BufWriting = false;              // BufLen counts bytes waiting to be written
  bool WriteFailed = false;             // a flush met a full disk: nothing more is written
  // Bytes given by WriteFileKept that have not gone out yet: the caller's
  // own memory, written in place once a transfer that does not follow on
  // from them comes, or the file is closed.
  const std::uint8_t* Kept = nullptr;
  std::size_t KeptLen = 0;
  // A replacing file's bytes are sent on to the disk while it is written
  // (WritebackStep), so that the flush at its close waits for the last ones.
  std::int64_t Sent = 0;           // bytes written to the system
  std::int64_t WritebackFrom = 0;  // where the bytes not yet sent on start
  std::int64_t Pos = 0;            // position seen by the caller
  std::int64_t Size = -1;          // -1 until it is first needed
  std::string HostPath;            // host path of the open file, for failure reports
  // A save made by CreateReplacingChecked: what the target must still be
  // at the commit, and after it the identity of the file written.
  bool Checked = false;
  FileIdentity Seen;
};

// Binds f to name; nothing is opened. A still open f is not closed.
void AssignFile(FileRec& f, std::string_view name);
// Opens the existing file f is bound to, for reading (Input) or for reading
// and writing (InOut). A name that holds a directory, device, fifo or socket
// is refused with 5. A still open f is closed first (a replacing one is
// abandoned).
int OpenExisting(FileRec& f, FileMode mode);
// Starts writing f's file anew. The old file, if any, stays untouched until
// CloseFile commits the new one (temporary file, fsync, rename, directory
// fsync). A read-only target, or a directory that does not exist, fails here.
// A target that is a symbolic link is replaced at the link's destination;
// the new file keeps the old one's permission bits (and owner where allowed),
// a new file gets 0666 less the umask. A still open f is closed first (a
// replacing one is abandoned).
int CreateReplacing(FileRec& f);
// As CreateReplacing, for a file that must not exist yet: a file of that
// name that exists now, or that appears before the commit, is kept and the
// create (or the commit) fails with 5. A save never replaces a file it has
// not seen.
int CreateNewFile(FileRec& f);

// Transfers up to n bytes; `done` tells how many moved (fewer than n at the
// end of the file, or when the disk is full). Reads are served from a
// read-ahead buffer (at most one system read per call); writes are gathered
// and go out when the buffer is full and when the file is closed. A write
// that meets a full disk (ENOSPC, EDQUOT, EFBIG, or a short count), here or
// at a later flush of gathered bytes, is a short write, not an error; once
// it happened, every later write of the file moves nothing.
int ReadFile(FileRec& f, void* buffer, std::uint16_t n, std::uint16_t& done);
int WriteFile(FileRec& f, const void* buffer, std::uint16_t n, std::uint16_t& done);
// As WriteFile, for bytes that stay unchanged in the caller's memory until
// the file is closed or abandoned: they are not copied but written from
// where they lie, and calls whose bytes follow on in memory from the last
// ones go out together in one system write. So the images of a library
// read in one go are saved in a few large writes, as a copy of the file
// would be. A run of kept bytes too short to be worth its own system write
// is gathered as WriteFile's are. A full disk met when kept bytes go out is
// a short write of the call that sent them on (or kFlushDiskFull at the
// close), as for gathered bytes.
int WriteFileKept(FileRec& f, const void* buffer, std::uint16_t n, std::uint16_t& done);

// Answered from the file record: the size is asked of the system once (when
// first needed) and then follows the writes.
int FileSizeOf(FileRec& f, std::int32_t& size);
int FilePosOf(FileRec& f, std::int32_t& pos);
int FileEof(FileRec& f, bool& eof);

// Returned by CloseFile when the final flush of a replacing file (its
// gathered writes or the fsync) met a full disk: the new file is discarded
// and the old one kept, as for a short write.
constexpr int kFlushDiskFull = -1;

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
// Free bytes of the file system that holds the named file (or its
// directory); -1 when the drive or directory is not valid.
std::int64_t DiskFreeFor(std::string_view name);

// The host path that a DOS name resolves to (case-insensitive matching as
// above; components that match nothing keep the spelling given). Returns 0
// or a DOS error: 15 for a drive other than C:, 3 for a name holding a NUL
// byte or a removed current directory, and the error of a directory on the
// way that exists but cannot be listed (5 for one without read permission).
int ResolveDosName(std::string_view name, std::string& hostPath);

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
