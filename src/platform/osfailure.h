// The last failure of an operating-system call that the file layer turned
// into a DOS error: which call, its errno and the host path it was made on.
// A DOS number alone ("5") cannot say whether a rename was refused or a
// directory could not be read; this record can, for the report.
//
// The record is pending from the failure until it is taken or until the next
// file service starts, so it always belongs to the service that failed last.
#pragma once

#include <string>
#include <string_view>

struct OsFailure {
  std::string Call;  // "rename", "open", ...
  int Err = 0;       // errno
  std::string Path;  // the host path the call was made on; may be empty
};

// Records a failure; the file layer calls it where it turns an errno into a
// DOS error.
void NoteOsFailure(std::string_view call, int err, std::string_view path);
// Forgets a pending failure (each file service does so as it starts).
void ForgetOsFailure();
// Gives the pending failure, if any, and forgets it.
bool TakeOsFailure(OsFailure& out);
// A commit that is done although its new name may not survive a crash: the
// directory could not be flushed once the new file had taken the name, and
// the old file could not be put back. The call that failed is kept, apart
// from the pending failure, from the commit until it is taken; each commit
// forgets the one before.
void NoteUnflushedCommit(std::string_view call, int err, std::string_view path);
void ForgetUnflushedCommit();
bool TakeUnflushedCommit(OsFailure& out);

// "rename /home/ann/lib/LIB.ZKB: Operation not permitted": the call, the
// host path and the system's message for errno.
std::string OsFailureText(const OsFailure& f);
// The system's message for errno alone ("Permission denied").
std::string OsFailureReason(const OsFailure& f);
