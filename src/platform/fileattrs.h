// What a replacing file takes over from the file it replaces beyond its
// owner and mode: the extended attributes, POSIX ACLs among them. Private to
// platform/.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

// Copies every extended attribute of the old file at host path `oldPath`
// (not following a last symbolic link) to the new file `newFd`, and returns
// the permission bits the new file is to get. That is `mode`, the old file's
// own, unless its access ACL could not be carried over: the mode's group
// bits are then the ACL's mask, so the owning group gets what the ACL grants
// it (its group entry within the mask) instead, and the new file is never
// more open than the old one. An attribute that cannot be read or set is
// left behind without failing the save; an old file without an access ACL
// leaves none on the new file either (a directory's default one would
// otherwise widen it). A file system without extended attributes changes
// nothing. A refused allocation goes on as std::bad_alloc.
mode_t CarryAttributes(const std::string& oldPath, int newFd, mode_t mode);

// Gives the new file `newFd`, which replaces no file, what any file created
// in directory `dir` with mode 0666 gets there: the directory's default ACL
// within 0666, where it has one, or else 0666 less `umask`. Returns the
// permission bits the new file is to get (they agree with the ACL given).
// Where the default ACL cannot be given, the new file keeps no ACL and its
// group bits are what the ACL grants the owning group, so it is never more
// open than the ACL would have made it; where the directory's ACL cannot be
// read, only the owner may read and write. A refused allocation goes on as
// std::bad_alloc.
mode_t NewFileModes(const std::string& dir, int newFd, mode_t umask);

// What an access ACL in its stored form (the value of
// "system.posix_acl_access") grants the owning group: the group entry's
// bits within the mask, 0-7. -1 when the value is no ACL.
int AclGroupGrant(std::string_view acl);
