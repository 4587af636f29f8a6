// What a file was when the program read it, so that a later save can tell
// whether anything has changed, replaced, created or removed it since: the
// device and inode it lives on, its size and its modification and change
// times to the nanosecond, or that there was no such file.
#pragma once

#include <cstdint>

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
