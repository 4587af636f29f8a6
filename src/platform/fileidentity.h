// What a file was when the program read it, so that a later save can tell
// whether anything has changed, replaced, created or removed it since: the
// device and inode it lives on, its size and its modification and change
// times to the nanosecond, or that there was no such file.
#pragma once

#include <cstdint>
#include <string>

struct stat;

struct FileIdentity {
  enum class State : std::uint8_t {
    Any,      // nothing is known or wanted: a save replaces whatever is there
    Absent,   // there was no file of that name
    Present,  // the file described by the fields below
    Unsure,   // a file was written whose identity could not be had: any file there counts as changed
  };
  State Is = State::Any;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModifiedSec = 0;
  std::int64_t ModifiedNsec = 0;
  std::int64_t ChangedSec = 0;
  std::int64_t ChangedNsec = 0;

  static FileIdentity Absent() {
    FileIdentity id;
    id.Is = State::Absent;
    return id;
  }
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Returned by CreateReplacingChecked, CloseFile and DeleteFileChecked when
// the file is no longer the one the caller saw: nothing was written or
// deleted.
constexpr int kChangedOnDisk = -2;

// The identity checks as the file layer's commit uses them. Private to
// platform/.

FileIdentity IdentityOfStat(const struct stat& st);
// 0 when the target, there (`st`) or not, is still what `seen` says;
// kChangedOnDisk otherwise.
int CheckSeen(const FileIdentity& seen, bool exists, const struct stat& st);

// `renewed` becomes what the file at `target` is now, when it differs
// from `seen` in its change time only.
void RenewSeen(const std::string& target, const FileIdentity& seen, FileIdentity& renewed);

// Before the new file of a checked save takes its name: a second
// descriptor of it in `held`, which the library lock keeps (`byLock`) when
// this process holds one, so that the lock goes on to the file that
// replaces the library. 0, or the DOS error of a failed commit.
int HoldWrittenFile(int fd, const std::string& target, int& held, bool& byLock);
// The identity of the file written, from its held descriptor; Unsure when
// the system cannot tell it.
FileIdentity IdentityOfHeld(int held);
