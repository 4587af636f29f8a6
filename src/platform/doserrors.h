// The DOS error numbers that the file services answer with, and how an
// errno met by one of them becomes one. Every call of the file layer
// returns 0 or one of these.
#pragma once

#include <string>

enum DosError : int {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpen = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNoMemory = 8,
  kInvalidDrive = 15,
  kNoMoreFiles = 18,
  kReadFault = 100,
  kWriteFault = 101,
  kFileNotOpen = 103,
};

// Returned by CloseFile when the final flush of a replacing file (its
// gathered writes or the fsync) met a full disk: the new file is discarded
// and the old one kept, as for a short write. No DOS number: the caller
// tells a full disk apart from a failed write.
constexpr int kFlushDiskFull = -1;

// The mappings below record the failure (osfailure.h) where they are given
// the call that met it, so the report can say which call failed where.

// The DOS number of an errno that `call` met while finding, opening,
// creating or deleting `path`.
int NameError(const char* call, int err, const std::string& path);
// The same mapping, for an errno that was recorded where it was met.
int NameErrorNumber(int err, const std::string& path);
// ENOENT for `path`: 2 when its directory exists, else 3.
int MissingError(const std::string& path);
// An errno of a write, a flush or a close of a written file.
int WriteError(const char* call, int err, const std::string& path);
// An errno of a read, or a look at an open file.
int ReadError(const char* call, int err, const std::string& path);
// An errno met while listing a directory (the listing records its own
// failures).
int ListError(int err);
// A refusal of the file layer's own (a read-only file, a directory where a
// file is wanted): no failure of the system is behind it, so none is told.
int Refused();
// ENOSPC, EDQUOT and EFBIG: a write that meets one is a short write.
bool IsDiskFull(int err);
