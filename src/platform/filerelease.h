// Removing the last name of a large file without waiting for its blocks
// to be freed. Private to platform/.
#pragma once

struct stat;

// unlink(path), where st is what lstat said of it. The last name of a large
// file is removed while a descriptor still holds the file, which is then
// dropped by a process of its own; other files are simply unlinked.
// Returns 0, or -1 with errno set, as unlink does.
int UnlinkLettingGo(const char* path, const struct stat& st);
