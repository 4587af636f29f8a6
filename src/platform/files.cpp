#include "platform/files.h"

#include <cerrno>
#include <limits>
#include <string>
#include <utility>

#include "platform/dosnames.h"
#include "platform/dospaths.h"
#include "platform/fileidentity.h"
#include "platform/filelock.h"
#include "platform/filerelease.h"
#include "platform/hostpaths.h"
#include "platform/leftovers.h"
#include "platform/oscalls_table.h"
#include "platform/osfailure.h"
#include "platform/replacing.h"
#include "platform/transfers.h"

namespace {

void ForgetHandle(FileRec& f) {
  StartTransfers(f, -1);
  f.Handle = -1;
  f.Mode = FileMode::Closed;
  f.Replacing = false;
  f.Replace = Replacement{};
  f.HostPath.clear();
}

// Closes a file that is still open before it is opened anew.
void CloseBeforeReopen(FileRec& f) {
  if (f.Mode == FileMode::Closed) return;
  if (f.Replacing) {
    AbandonFile(f);
  } else {
    kOs.Close(f.Handle);
    ForgetHandle(f);
  }
}

// Commits a replacing file that is closed: the record lets go of it first,
// so that it is closed however the commit ends.
int CommitOf(FileRec& f) {
  const int fd = f.Handle;
  std::string temp = std::move(f.Replace.TempPath);
  std::string target = std::move(f.Replace.TargetPath);
  const bool mustBeNew = f.Replace.MustBeNew;
  const bool checked = f.Replace.Checked;
  ForgetHandle(f);
  return CommitReplacing(fd, std::move(temp), std::move(target), mustBeNew, checked ? &f.Seen : nullptr);
}

}  // namespace

int IdentityOfOpenFile(const FileRec& f, FileIdentity& id) {
  ForgetOsFailure();
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  struct stat st {};
  if (kOs.Fstat(f.Handle, &st) != 0) return ReadError("fstat", errno, f.HostPath);
  id = IdentityOfStat(st);
  return 0;
}

void AssignFile(FileRec& f, std::string_view name) { f.Name = name; }

int OpenExisting(FileRec& f, FileMode mode) {
  CloseBeforeReopen(f);
  ForgetOsFailure();
  if (mode == FileMode::Closed) return kInvalidHandle;
  if (f.Name.empty()) return kFileNotFound;
  std::string path;
  if (int err = ResolveDosName(f.Name.view(), path); err != 0) return err;
  if (!EndsInDosFileName(f.Name.view())) return MissingError(path);
  // Under the library lock the load reads the file that was locked,
  // whatever the name reaches now.
  int fd = -1;
  if (mode == FileMode::Input && (fd = OpenLockedLibrary(path.c_str())) < 0 && errno != 0)
    return NameError("dup", errno, path);
  if (fd < 0) {
    struct stat st {};
    if (kOs.Stat(path.c_str(), &st) != 0) return NameError("stat", errno, path);
    // Directories, devices, fifos and sockets are not files to DOS.
    if (!S_ISREG(st.st_mode)) return Refused();
    if (mode == FileMode::InOut && IsReadOnly(st)) return Refused();
    fd = kOs.Open(path.c_str(), mode == FileMode::InOut ? O_RDWR : O_RDONLY, 0);
    if (fd < 0) return NameError("open", errno, path);
  }
  f.Handle = fd;
  f.Mode = mode;
  f.Replacing = false;
  StartTransfers(f, -1);
  f.HostPath = path;
  return 0;
}

namespace {

int StartReplacing(FileRec& f, bool mustBeNew, const FileIdentity* seen = nullptr) {
  CloseBeforeReopen(f);
  f.Seen = seen != nullptr ? *seen : FileIdentity{};
  ForgetOsFailure();
  if (f.Name.empty()) return kPathNotFound;
  std::string target;
  if (int err = ResolveDosName(f.Name.view(), target); err != 0) return err;
  // A name that no DOS file can have cannot be made either; "path not found"
  // is what DOS itself answers when asked to create one.
  if (!EndsInDosFileName(f.Name.view())) return kPathNotFound;
  if (int err = FollowLinks(target); err != 0) return err;
  struct stat st {};
  const bool exists = kOs.Stat(target.c_str(), &st) == 0;
  if (exists) {
    // A checked save of a file that was missing: one has appeared.
    if (mustBeNew) return seen != nullptr ? kChangedOnDisk : NameError("create", EEXIST, target);
    if (!S_ISREG(st.st_mode) || IsReadOnly(st)) return Refused();
  } else if (errno != ENOENT) {
    return NameError("stat", errno, target);
  } else if (!IsDir(HostDirOf(target))) {
    NoteOsFailure("open", ENOENT, HostDirOf(target));
    return kPathNotFound;
  }
  if (seen != nullptr && CheckSeen(*seen, exists, st) != 0) return kChangedOnDisk;
  const std::string dir = HostDirOf(target);
  // Removing an ended save's second name of the target changes the
  // target's change time, and only that: what was seen still holds.
  if (RemoveStaleTemps(dir) && seen != nullptr && exists) RenewSeen(target, *seen, f.Seen);
  std::string temp;
  int fd = CreateTemp(dir, temp);
  if (fd < 0) return NameError("open", errno, temp.empty() ? dir : temp);
  f.Handle = fd;
  f.Mode = FileMode::InOut;
  f.Replacing = true;
  f.Replace.MustBeNew = mustBeNew;
  f.Replace.TempPath = temp;
  f.Replace.TargetPath = target;
  f.Replace.Checked = seen != nullptr;
  StartTransfers(f, 0);
  f.HostPath = target;
  return 0;
}

}  // namespace

int CreateReplacing(FileRec& f) { return StartReplacing(f, false); }
int CreateNewFile(FileRec& f) { return StartReplacing(f, true); }
int CreateReplacingChecked(FileRec& f, const FileIdentity& seen) {
  return StartReplacing(f, seen.Is == FileIdentity::State::Absent, &seen);
}

int CloseFile(FileRec& f) {
  ForgetOsFailure();
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  if (int err = FlushTransfers(f); err != 0) {
    AbandonFile(f);
    return err;
  }
  if (f.Replacing) return CommitOf(f);
  FileMode mode = f.Mode;
  int fd = f.Handle;
  const std::string path = f.HostPath;
  ForgetHandle(f);
  if (kOs.Close(fd) != 0) {
    return mode == FileMode::InOut ? WriteError("close", errno, path) : ReadError("close", errno, path);
  }
  return 0;
}

void AbandonFile(FileRec& f) {
  if (f.Mode == FileMode::Closed) return;
  kOs.Close(f.Handle);
  if (f.Replacing && !f.Replace.TempPath.empty()) RemoveName(f.Replace.TempPath);
  ForgetHandle(f);
}

int DeleteFileName(std::string_view name) { return DeleteFileChecked(name, FileIdentity{}); }

int DeleteFileChecked(std::string_view name, const FileIdentity& seen) {
  std::string path;
  if (int err = ResolveDosName(name, path); err != 0) return err;
  if (!EndsInDosFileName(name)) return MissingError(path);
  // The file is where a save would write it: at the end of a chain of links,
  // which stay behind. A link whose destination is gone names no file.
  if (int err = FollowLinks(path); err != 0) return err;
  struct stat st {};
  if (kOs.Lstat(path.c_str(), &st) != 0) return NameError("lstat", errno, path);
  if (int err = CheckSeen(seen, true, st); err != 0) return err;
  if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return Refused();
  if (UnlinkLettingGo(path.c_str(), st) != 0) return NameError("unlink", errno, path);
  return 0;
}

bool SameFile(std::string_view a, std::string_view b) {
  std::string pa, pb;
  if (!EndsInDosFileName(a) || !EndsInDosFileName(b)) return false;
  if (ResolveDosName(a, pa) != 0 || ResolveDosName(b, pb) != 0) return false;
  struct stat sa {
  }, sb{};
  if (kOs.Stat(pa.c_str(), &sa) != 0 || kOs.Stat(pb.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// Whether two host names are one to DOS, which ignores the case of a-z.
bool SameDosSpelling(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// The host path that a save of `name` writes (after its links); false when
// a look-up on the way fails.
bool SavedAt(std::string_view name, std::string& path) {
  return EndsInDosFileName(name) && ResolveDosName(name, path) == 0 && FollowLinks(path) == 0;
}

}  // namespace

bool SameFileOrPlace(std::string_view a, std::string_view b) {
  if (SameFile(a, b)) return true;
  std::string pa, pb;
  if (!SavedAt(a, pa) || !SavedAt(b, pb)) return false;
  const std::string da = HostDirOf(pa), db = HostDirOf(pb);
  struct stat sa {
  }, sb{};
  if (kOs.Stat(da.c_str(), &sa) != 0 || kOs.Stat(db.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino &&
         SameDosSpelling(pa.substr(pa.find_last_of('/') + 1), pb.substr(pb.find_last_of('/') + 1));
}

std::int64_t DiskFreeFor(std::string_view name) {
  std::string path;
  if (ResolveDosName(name, path) != 0) return -1;
  struct statvfs vs {};
  if (kOs.Statvfs(path.c_str(), &vs) != 0) {
    if (errno != ENOENT || kOs.Statvfs(HostDirOf(path).c_str(), &vs) != 0) return -1;
  }
  // The C library already puts the block size where a file system gives no
  // fragment size; a file system of its own (FUSE) may still answer 0, or
  // counts too large for 64 bits.
  unsigned long long frsize = vs.f_frsize;
  unsigned long long avail = vs.f_bavail;
  constexpr unsigned long long kMax =
      static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (frsize != 0 && avail > kMax / frsize) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(avail * frsize);
}
