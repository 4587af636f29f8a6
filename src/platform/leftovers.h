// The names that a save leaves in its target's directory while it runs,
// and their removal.
//
// A new file is written as a temporary in its target's directory and takes
// the target's place only at the commit (replacing.h). Where the file system
// allows it the temporary has no name until the commit links it in, so a
// process killed while writing leaves nothing behind. The names that remain
// (the fallback temporary, the moment of the commit between naming and
// renaming, the old file kept until the directory is flushed) are
// ".zkmshift-SPACE-PID-RANDOM.tmp" and ".old", SPACE telling the host boot
// and process-id namespace of the process PID: a later save in the same
// directory removes those whose process has ended. While a save runs its
// names are also kept where an exit step finds them, so that a program
// ended in the middle of a save removes them itself. Private to platform/.
#pragma once

#include <string>

struct stat;

// A fresh name of ours in `dir` of the kind ".tmp" or ".old".
std::string TempName(const std::string& dir, const char* kind);

// Removes what ended runs left in `dir`. This process has no commit under
// way while it starts a save, so an old file of its own is a leftover too;
// its own temporaries may belong to a file still being written and stay.
// Best effort: a failure here does not stop the save. A directory of many
// entries is swept only every so many saves. True when it removed an old
// file's second name (which changes that file's change time).
bool RemoveStaleTemps(const std::string& dir);

// Notes a name before it is made, so that no moment passes in which it
// exists and nobody would remove it. A name too long to keep is left to the
// next save's clean-up.
void NoteLiveName(const std::string& path);
// The name is gone, or has become the target's: it must not be removed.
void ForgetLiveName(const std::string& path);

// Removes a name of ours, trying twice; a name that stays is removed by a
// later save once this process has ended. With `st`, what lstat said of
// the file, the last name of a large file lets it go (filerelease.h).
void RemoveName(const std::string& path, const struct stat* st = nullptr);
