#include "platform/fileattrs.h"

#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/oscalls_table.h"

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// Errors that say the file system keeps no extended attributes at all.
bool NoAttributesHere(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

// One call that fills a buffer of a size it tells when asked with none: the
// size first, then the bytes, again when they grew in between. 0, or the
// errno of the last call.
template <typename Call>
int ReadSized(Call call, std::vector<char>& out) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t n = call(nullptr, 0);
    if (n < 0) return errno;
    out.resize(static_cast<std::size_t>(n));
    if (n == 0) return 0;
    n = call(out.data(), out.size());
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

int ReadAttribute(const std::string& path, const char* name, std::vector<char>& value) {
  return ReadSized([&](char* buf, std::size_t size) { return kOs.Lgetxattr(path.c_str(), name, buf, size); },
                   value);
}

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

int AclGroupGrant(std::string_view acl) {
  const std::size_t header = sizeof(posix_acl_xattr_header);
  const std::size_t entry = sizeof(posix_acl_xattr_entry);
  if (acl.size() < header || (acl.size() - header) % entry != 0) return -1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(acl.data());
  if ((bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24)) != POSIX_ACL_XATTR_VERSION)
    return -1;
  int group = -1;
  int mask = 7;  // an ACL of the three base entries has no mask
  for (std::size_t at = header; at < acl.size(); at += entry) {
    const std::uint16_t tag = Le16(bytes + at);
    const int perm = Le16(bytes + at + 2) & 7;
    if (tag == ACL_GROUP_OBJ) group = perm;
    if (tag == ACL_MASK) mask = perm;
  }
  return group < 0 ? -1 : (group & mask);
}

mode_t CarryAttributes(const std::string& oldPath, int newFd, mode_t mode) {
  std::vector<char> names;
  int err = ReadSized([&](char* buf, std::size_t size) { return kOs.Llistxattr(oldPath.c_str(), buf, size); },
                      names);
  if (err != 0 && NoAttributesHere(err)) return mode;
  // The access ACL, as far as it is known: whether the old file has one,
  // its stored form, and whether the new file got it.
  bool aclKnown = true;
  bool hasAcl = false;
  bool aclCarried = false;
  std::vector<char> acl;
  std::vector<char> value;
  if (err == 0) {
    for (std::size_t at = 0; at < names.size();) {
      const char* name = names.data() + at;
      const std::size_t len = strnlen(name, names.size() - at);
      at += len + 1;
      if (len == 0 || at > names.size()) continue;
      const bool isAcl = std::strcmp(name, kAccessAcl) == 0;
      const int got = ReadAttribute(oldPath, name, value);
      if (got != 0) {
        // Removed meanwhile: nothing to carry. Unreadable: an ACL that
        // cannot be seen might be there.
        if (isAcl && got != ENODATA) aclKnown = false;
        continue;
      }
      const bool set = kOs.Fsetxattr(newFd, name, value.data(), value.size(), 0) == 0;
      if (isAcl) {
        hasAcl = true;
        aclCarried = set;
        acl = value;
      }
    }
  } else {
    // The names cannot be had; the ACL alone still decides how open the new
    // file may be.
    const int got = ReadAttribute(oldPath, kAccessAcl, acl);
    if (got == 0) {
      hasAcl = true;
      aclCarried = kOs.Fsetxattr(newFd, kAccessAcl, acl.data(), acl.size(), 0) == 0;
    } else if (got != ENODATA && !NoAttributesHere(got)) {
      aclKnown = false;
    }
  }
  if (aclCarried) return mode;
  // Whatever the new file holds of an ACL now (a directory's default one)
  // is not the old file's.
  (void)kOs.Fremovexattr(newFd, kAccessAcl);
  if (!aclKnown) return mode & ~static_cast<mode_t>(070);
  if (!hasAcl) return mode;
  const int grant = AclGroupGrant(std::string_view(acl.data(), acl.size()));
  return (mode & ~static_cast<mode_t>(070)) | static_cast<mode_t>((grant < 0 ? 0 : grant) << 3);
}
