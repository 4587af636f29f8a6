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

// What an access ACL in its stored form (the value of
// "system.posix_acl_access") grants the owning group: the group entry's
// bits within the mask, 0-7. -1 when the value is no ACL.
int AclGroupGrant(std::string_view acl);
