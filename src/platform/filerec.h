// The file record: what the program holds of a file variable, from its
// binding to a name to its close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/fileidentity.h"
#include "platform/pstring.h"

enum class FileMode : std::uint8_t { Closed, Input, InOut };

// A file made by CreateReplacing is written under a temporary name in the
// target's directory and only takes the target's place when it is closed.
struct Replacement {
  bool MustBeNew = false;  // made by CreateNewFile
  std::string TempPath;    // host path of the temporary file; empty while it has no name
  std::string TargetPath;  // host path that the temporary file will replace
  bool Checked = false;    // made by CreateReplacingChecked
};

// Transfers go through one buffer, so that a file of many small blocks
// costs few system calls; position and size are kept here, not asked of
// the system for every block. Held only while the file is open.
struct Transfers {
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
};

// A file variable: the name it was last bound to, and while it is open the
// handle, its open mode (records of one byte), the host path it reached,
// what a replacing file will replace and the state of its transfers.
struct FileRec {
  FixedStr<79> Name;
  int Handle = -1;
  FileMode Mode = FileMode::Closed;
  std::string HostPath;  // host path of the open file, for failure reports
  bool Replacing = false;
  Replacement Replace;  // while Replacing
  Transfers Io;
  // A save made by CreateReplacingChecked: what the target must still be
  // at the commit, and after it the identity of the file written.
  FileIdentity Seen;
};
