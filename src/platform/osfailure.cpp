/*
 * Keeps two independent one-entry records, each with its own pending flag: noting overwrites the
 * entry, taking copies it out once, and the text functions format a record for a report.
 */
#include "platform/osfailure.h"

#include <cstring>

namespace {

OsFailure g_last;
bool g_pending = false;
OsFailure g_unflushed;
bool g_unflushedPending = false;

}  // namespace

void NoteOsFailure(std::string_view call, int err, std::string_view path) {
  g_last.Call = call;
  g_last.Err = err;
  g_last.Path = path;
  g_pending = true;
}

void ForgetOsFailure() { g_pending = false; }

bool TakeOsFailure(OsFailure& out) {
  // With nothing pending, out keeps whatever the caller had in it.
  if (!g_pending) return false;
  out = g_last;
  g_pending = false;
  return true;
}

// CommitReplacing may move a failure here that it has just taken from g_last, so a save that
// counts as done does not leave it pending there.
void NoteUnflushedCommit(std::string_view call, int err, std::string_view path) {
  g_unflushed.Call = call;
  g_unflushed.Err = err;
  g_unflushed.Path = path;
  g_unflushedPending = true;
}

void ForgetUnflushedCommit() { g_unflushedPending = false; }

bool TakeUnflushedCommit(OsFailure& out) {
  if (!g_unflushedPending) return false;
  out = g_unflushed;
  g_unflushedPending = false;
  return true;
}

std::string OsFailureText(const OsFailure& f) {
  std::string text = f.Call;
  // An empty path drops its space too: "open", 2 and no path give "open: No such file or
  // directory".
  if (!f.Path.empty()) {
    text += ' ';
    text += f.Path;
  }
  text += ": ";
  text += OsFailureReason(f);
  return text;
}

std::string OsFailureReason(const OsFailure& f) { return std::strerror(f.Err); }
