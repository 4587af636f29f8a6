// Replacing a file: the new file is written as a temporary in its target's
// directory and takes the target's place only when it is committed, so the
// old file stays whole until the new one is safely on disk (leftovers.h
// tells what a killed save can leave behind). Private to platform/.
#pragma once

#include <string>

#include "platform/fileidentity.h"

// A new, empty, private file in `dir`, unnamed where the host allows it
// (`path` empty) and named otherwise. Returns the descriptor, or -1 with
// errno set.
int CreateTemp(const std::string& dir, std::string& path);

// Follows `path` through symbolic links to the name that really holds the
// file (which need not exist yet). Returns 0 or a DOS error.
int FollowLinks(std::string& path);

// The last steps of a replacing file, whose descriptor is `fd` and whose
// temporary name is `temp` (empty while it has none): flushed, given the
// target's permissions, named, renamed over `target`, and the directory
// flushed. A new file that must be new (`mustBeNew`) never replaces one that
// appeared meanwhile. Any failure leaves the target as it was and nothing
// new beside it. Returns 0, a DOS error or kFlushDiskFull; the descriptor is
// closed either way. With `seen`, a checked save: the target must still be
// what it says (else kChangedOnDisk), the new file joins the library lock
// before it takes the name, and `seen` becomes the identity of the file
// written.
int CommitReplacing(int fd, std::string temp, std::string target, bool mustBeNew,
                    FileIdentity* seen = nullptr);
