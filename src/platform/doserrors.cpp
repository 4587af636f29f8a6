/*
 * Turns an errno into a DOS error number according to what was being attempted, so one errno can
 * give different answers: EIO is 100 when looking up a name but 101 when writing.
 */
#include "platform/doserrors.h"

#include <cerrno>

#include "platform/hostpaths.h"
#include "platform/osfailure.h"

// The parent directory is looked at when this is called, after the failure, so the answer reflects
// the disk at that later moment.
int MissingError(const std::string& path) { return IsDir(HostDirOf(path)) ? kFileNotFound : kPathNotFound; }

int NameError(const char* call, int err, const std::string& path) {
  NoteOsFailure(call, err, path);
  return NameErrorNumber(err, path);
}

int NameErrorNumber(int err, const std::string& path) {
  switch (err) {
    case ENOENT: return MissingError(path);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpen;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNoMemory;
    case EIO: return kReadFault;
    default: return kAccessDenied;  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, ...
  }
}

int WriteError(const char* call, int err, const std::string& path) {
  NoteOsFailure(call, err, path);
  if (err == EBADF) return kInvalidHandle;
  if (err == EACCES || err == EPERM || err == EROFS) return kAccessDenied;
  // A full disk ends here as 101 too, so a caller that must tell it apart has to pass the errno to
  // IsDiskFull.
  return kWriteFault;
}

int ReadError(const char* call, int err, const std::string& path) {
  NoteOsFailure(call, err, path);
  if (err == EBADF) return kInvalidHandle;
  return kReadFault;
}

int ListError(int err) {
  switch (err) {
    case ENOENT:
    // The missing thing is the directory itself, hence 3 without the look at its parent that
    // MissingError takes.
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM: return kAccessDenied;
    case EMFILE:
    case ENFILE: return kTooManyOpen;
    case ENOMEM: return kNoMemory;
    default: return kReadFault;
  }
}

int Refused() {
  // Without this, a failure recorded earlier could be reported as the cause of this refusal.
  ForgetOsFailure();
  return kAccessDenied;
}

bool IsDiskFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }
