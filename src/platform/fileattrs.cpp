#include "platform/fileattrs.h"

#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/oscalls_table.h"

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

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

// Whether `acl` is an ACL in its stored form: a header of the known version
// and whole entries.
bool IsStoredAcl(const std::vector<char>& acl) {
  const std::size_t header = sizeof(posix_acl_xattr_header);
  if (acl.size() < header || (acl.size() - header) % sizeof(posix_acl_xattr_entry) != 0) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(acl.data());
  return (bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24)) == POSIX_ACL_XATTR_VERSION;
}

// A directory's default ACL as a file created with `mode` there gets it:
// the owner's, the other users' and the mask's entries (the owning group's
// where there is no mask) within the mode, as the kernel makes them;
// `bits` become the permission bits it stands for.
void MaskNewAcl(std::vector<char>& acl, mode_t mode, mode_t& bits) {
  auto* bytes = reinterpret_cast<unsigned char*>(acl.data());
  const std::size_t entry = sizeof(posix_acl_xattr_entry);
  std::size_t owner = 0, group = 0, mask = 0, other = 0;  // offsets of their perm fields
  for (std::size_t at = sizeof(posix_acl_xattr_header); at < acl.size(); at += entry) {
    const std::uint16_t tag = Le16(bytes + at);
    if (tag == ACL_USER_OBJ) owner = at + 2;
    if (tag == ACL_GROUP_OBJ) group = at + 2;
    if (tag == ACL_MASK) mask = at + 2;
    if (tag == ACL_OTHER) other = at + 2;
  }
  const auto within = [&](std::size_t perm, unsigned allowed) -> unsigned {
    if (perm == 0) return 0;
    bytes[perm] = static_cast<unsigned char>(bytes[perm] & allowed & 7);
    bytes[perm + 1] = 0;
    return bytes[perm];
  };
  const unsigned u = within(owner, (mode >> 6) & 7);
  const unsigned g = within(mask != 0 ? mask : group, (mode >> 3) & 7);
  const unsigned o = within(other, mode & 7);
  bits = static_cast<mode_t>((u << 6) | (g << 3) | o);
}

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

mode_t NewFileModes(const std::string& dir, int newFd, mode_t umask) {
  constexpr mode_t kNewMode = 0666;
  std::vector<char> acl;
  // Through "." the directory itself is asked, also where its name is a link.
  const int got = ReadAttribute(dir + "/.", kDefaultAcl, acl);
  if (got == ENODATA || NoAttributesHere(got) || (got == 0 && acl.empty())) return kNewMode & ~umask;
  if (got != 0 || !IsStoredAcl(acl)) {
    (void)kOs.Fremovexattr(newFd, kAccessAcl);
    return kNewMode & 0600 & ~umask;
  }
  mode_t bits = 0;
  MaskNewAcl(acl, kNewMode, bits);
  if (kOs.Fsetxattr(newFd, kAccessAcl, acl.data(), acl.size(), 0) == 0) return bits;
  // Whatever the new file holds of an ACL now is not what it should be.
  (void)kOs.Fremovexattr(newFd, kAccessAcl);
  const int grant = AclGroupGrant(std::string_view(acl.data(), acl.size()));
  return (bits & ~static_cast<mode_t>(070)) | static_cast<mode_t>((grant < 0 ? 0 : grant) << 3);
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
