#include "platform/transfers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "platform/doserrors.h"
#include "platform/oscalls_table.h"
#include "platform/osfailure.h"

namespace {

// A read of at least this many bytes past the read-ahead goes straight into
// the caller's memory.
constexpr std::size_t kDirectReadFrom = 16 * 1024;

// Large enough that a library of many small units moves in few calls, small
// beside the library itself.
constexpr std::uint32_t kTransferBuffer = 256 * 1024;

// The buffer is made at the first transfer. Without memory for it the file
// still works, each transfer going straight to the system (and asking for
// the buffer again).
void EnsureBuffer(FileRec& f) {
  if (f.Io.Buf != nullptr) return;
  f.Io.Buf.reset(new (std::nothrow) std::uint8_t[kTransferBuffer]);
  f.Io.BufCap = f.Io.Buf != nullptr ? kTransferBuffer : 0;
}

enum class WriteOutcome { Done, DiskFull, Error };

// A replacing file is flushed when it is closed, and a flush that starts
// the disk on every byte of a large file waits for all of them. Each
// mebibyte written is sent on to the disk at once instead, while the rest
// is being written: the flush then waits for the last ones only. Only
// advice: a failure here is met again, and told, by the flush.
constexpr std::int64_t kWritebackStep = 1024 * 1024;

void WritebackStep(FileRec& f, std::size_t put) {
  if (!f.Replacing) return;
  f.Io.Sent += static_cast<std::int64_t>(put);
  // Each time the bytes sent pass a mebibyte mark, whatever the sizes of
  // the writes that take them there.
  if (f.Io.Sent / kWritebackStep == f.Io.WritebackFrom / kWritebackStep) return;
  (void)kOs.StartWriteback(f.Handle, static_cast<off_t>(f.Io.WritebackFrom),
                           static_cast<off_t>(f.Io.Sent - f.Io.WritebackFrom));
  f.Io.WritebackFrom = f.Io.Sent;
}

// Writes n bytes (never 0: callers send nothing empty) of f in one call. A
// full disk or a short count is DiskFull (a short count on a regular file
// means the disk is full); err gets the DOS number of any other failure.
WriteOutcome WriteOut(FileRec& f, const std::uint8_t* bytes, std::size_t n, std::size_t& put, int& err) {
  put = 0;
  ssize_t r;
  do {
    r = kOs.Write(f.Handle, bytes, n);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    if (IsDiskFull(errno)) {
      NoteOsFailure("write", errno, f.HostPath);
      return WriteOutcome::DiskFull;
    }
    err = WriteError("write", errno, f.HostPath);
    return WriteOutcome::Error;
  }
  put = static_cast<std::size_t>(r);
  WritebackStep(f, put);
  if (put == n) return WriteOutcome::Done;
  // A short count does not say why the disk is full (the file system, a
  // quota, the file-size limit). The rest, written once more, meets the
  // reason, which the report tells; the file is given up either way.
  do {
    r = kOs.Write(f.Handle, bytes + put, n - put);
  } while (r < 0 && errno == EINTR);
  if (r < 0 && !IsDiskFull(errno)) {
    err = WriteError("write", errno, f.HostPath);
    return WriteOutcome::Error;
  }
  if (r < 0) NoteOsFailure("write", errno, f.HostPath);
  return WriteOutcome::DiskFull;
}

// Sends the gathered bytes. On a full disk the file is marked so that
// nothing more is written; the gathered bytes are dropped either way.
WriteOutcome FlushGathered(FileRec& f, int& err) {
  if (!f.Io.BufWriting || f.Io.BufLen == 0) return WriteOutcome::Done;
  std::size_t put = 0;
  WriteOutcome out = WriteOut(f, f.Io.Buf.get(), f.Io.BufLen, put, err);
  f.Io.BufLen = 0;
  if (out != WriteOutcome::Done) f.Io.WriteFailed = true;
  return out;
}

// Adds n bytes to the gathered ones, sending the buffer each time it fills;
// `taken` counts the bytes gathered or sent. Without a buffer the bytes go
// out in one system write.
WriteOutcome Gather(FileRec& f, const std::uint8_t* in, std::size_t n, std::size_t& taken, int& err) {
  taken = 0;
  if (f.Io.BufCap == 0) {
    WriteOutcome out = WriteOut(f, in, n, taken, err);
    if (out == WriteOutcome::DiskFull) f.Io.WriteFailed = true;
    return out;
  }
  while (taken < n) {
    std::size_t room = std::min<std::size_t>(n - taken, f.Io.BufCap - f.Io.BufLen);
    std::memcpy(f.Io.Buf.get() + f.Io.BufLen, in + taken, room);
    f.Io.BufLen += static_cast<std::uint32_t>(room);
    taken += room;
    if (f.Io.BufLen == f.Io.BufCap) {
      WriteOutcome out = FlushGathered(f, err);
      if (out != WriteOutcome::Done) return out;
    }
  }
  return WriteOutcome::Done;
}

// Kept bytes shorter than this are gathered: a system write of their own
// would cost more than the copy.
constexpr std::size_t kKeptWriteFrom = 64 * 1024;
constexpr std::size_t kKeptWritePiece = 1024 * 1024;

// Sends the kept bytes on: a long run in place, after the gathered bytes
// that come before it; a short one into the buffer.
WriteOutcome SendKept(FileRec& f, int& err) {
  if (f.Io.KeptLen == 0) return WriteOutcome::Done;
  const std::uint8_t* kept = f.Io.Kept;
  const std::size_t len = f.Io.KeptLen;
  f.Io.Kept = nullptr;
  f.Io.KeptLen = 0;
  std::size_t put = 0;
  if (len < kKeptWriteFrom) return Gather(f, kept, len, put, err);
  WriteOutcome out = FlushGathered(f, err);
  // In pieces of at most a mebibyte: a single write of many megabytes was
  // measured to take up to four times as long as the same bytes in pieces.
  for (std::size_t at = 0; out == WriteOutcome::Done && at < len; at += put) {
    out = WriteOut(f, kept + at, std::min(len - at, kKeptWritePiece), put, err);
  }
  if (out != WriteOutcome::Done) f.Io.WriteFailed = true;
  return out;
}

// Every byte written so far goes to the system: the kept ones, then what
// is gathered (kept bytes that were gathered come before the gathered ones
// of later calls, in file order).
WriteOutcome FlushWrites(FileRec& f, int& err) {
  WriteOutcome out = SendKept(f, err);
  if (out != WriteOutcome::Done) return out;
  return FlushGathered(f, err);
}

// Read-ahead that the caller has not taken yet lies beyond the position
// the system holds for the caller: go back to the caller's position before
// writing there.
int DropReadAhead(FileRec& f) {
  if (f.Io.BufWriting) return 0;
  if (f.Io.BufAt < f.Io.BufLen && kOs.Lseek(f.Handle, static_cast<off_t>(f.Io.Pos), SEEK_SET) < 0) {
    return WriteError("lseek", errno, f.HostPath);
  }
  f.Io.BufLen = 0;
  f.Io.BufAt = 0;
  return 0;
}

}  // namespace

void StartTransfers(FileRec& f, std::int64_t size) {
  f.Io = Transfers{};
  f.Io.Size = size;
}

int FlushTransfers(FileRec& f) {
  int err = 0;
  WriteOutcome out = FlushWrites(f, err);
  if (out == WriteOutcome::Done && !f.Io.WriteFailed) return 0;
  if (out == WriteOutcome::Error) return err;
  return f.Replacing ? kFlushDiskFull : kWriteFault;
}

int ReadFile(FileRec& f, void* buffer, std::uint16_t n, std::uint16_t& done) {
  done = 0;
  ForgetOsFailure();
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  if (n == 0) return 0;
  if (f.Io.BufWriting) {
    int err = 0;
    if (FlushWrites(f, err) == WriteOutcome::Error) return err;
    f.Io.BufWriting = false;
  }
  EnsureBuffer(f);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t got = std::min<std::size_t>(n, f.Io.BufLen - f.Io.BufAt);
  if (got > 0) std::memcpy(out, f.Io.Buf.get() + f.Io.BufAt, got);
  f.Io.BufAt += static_cast<std::uint32_t>(got);
  if (got < n) {
    // One system read for the rest: straight into the caller's memory when
    // there is no buffer or the rest is large (a library read in one go
    // then moves without a copy), otherwise a whole buffer ahead.
    const bool direct = f.Io.BufCap == 0 || n - got >= kDirectReadFrom;
    if (direct) {
      f.Io.BufLen = 0;
      f.Io.BufAt = 0;
    }
    std::uint8_t* into = direct ? out + got : f.Io.Buf.get();
    std::size_t ask = direct ? n - got : f.Io.BufCap;
    ssize_t r;
    do {
      r = kOs.Read(f.Handle, into, ask);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      f.Io.Pos += static_cast<std::int64_t>(got);
      return ReadError("read", errno, f.HostPath);
    }
    if (direct) {
      got += static_cast<std::size_t>(r);
    } else {
      f.Io.BufLen = static_cast<std::uint32_t>(r);
      std::size_t more = std::min<std::size_t>(n - got, f.Io.BufLen);
      std::memcpy(out + got, f.Io.Buf.get(), more);
      f.Io.BufAt = static_cast<std::uint32_t>(more);
      got += more;
    }
  }
  f.Io.Pos += static_cast<std::int64_t>(got);
  done = static_cast<std::uint16_t>(got);
  return 0;
}

namespace {

// What WriteFile and WriteFileKept check and prepare before taking bytes;
// false with `result` set when the call ends there.
bool StartWrite(FileRec& f, std::uint16_t n, int& result) {
  result = 0;
  ForgetOsFailure();
  if (f.Mode == FileMode::Closed) {
    result = kFileNotOpen;
    return false;
  }
  if (f.Mode == FileMode::Input) {
    result = kAccessDenied;
    return false;
  }
  if (n == 0 || f.Io.WriteFailed) return false;
  if (result = DropReadAhead(f); result != 0) return false;
  f.Io.BufWriting = true;
  EnsureBuffer(f);
  return true;
}

void Advance(FileRec& f, std::size_t taken, std::uint16_t& done) {
  f.Io.Pos += static_cast<std::int64_t>(taken);
  if (f.Io.Size >= 0 && f.Io.Pos > f.Io.Size) f.Io.Size = f.Io.Pos;
  done = static_cast<std::uint16_t>(taken);
}

}  // namespace

int WriteFile(FileRec& f, const void* buffer, std::uint16_t n, std::uint16_t& done) {
  done = 0;
  int err = 0;
  if (!StartWrite(f, n, err)) return err;
  // Kept bytes come first in the file.
  WriteOutcome out = SendKept(f, err);
  std::size_t taken = 0;
  if (out == WriteOutcome::Done) out = Gather(f, static_cast<const std::uint8_t*>(buffer), n, taken, err);
  if (out == WriteOutcome::Error) return err;
  // On a full disk what this call gathered went with the failed flush;
  // written straight, the system said how much of it went out.
  if (out == WriteOutcome::DiskFull && f.Io.BufCap != 0) taken = 0;
  Advance(f, taken, done);
  return 0;
}

int WriteFileKept(FileRec& f, const void* buffer, std::uint16_t n, std::uint16_t& done) {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  // Bytes that follow on from the kept run only make it longer: the file is
  // open for writing then, and nothing has failed (a failure ends the run).
  if (f.Io.KeptLen != 0 && f.Io.Kept + f.Io.KeptLen == in && !f.Io.WriteFailed) {
    ForgetOsFailure();
    f.Io.KeptLen += n;
    Advance(f, n, done);
    return 0;
  }
  done = 0;
  int err = 0;
  if (!StartWrite(f, n, err)) return err;
  // The kept run ends here; it goes on before these bytes are kept.
  WriteOutcome out = SendKept(f, err);
  if (out == WriteOutcome::Error) return err;
  if (out == WriteOutcome::DiskFull) return 0;
  f.Io.Kept = in;
  f.Io.KeptLen = n;
  Advance(f, n, done);
  return 0;
}

int ReadFileInto(FileRec& f, void* buffer, std::size_t n, std::size_t& done) {
  done = 0;
  ForgetOsFailure();
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  if (f.Io.BufWriting) {
    int err = 0;
    if (FlushWrites(f, err) == WriteOutcome::Error) return err;
    f.Io.BufWriting = false;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t got = 0;
  if (f.Io.Buf != nullptr) {
    got = std::min<std::size_t>(n, f.Io.BufLen - f.Io.BufAt);
    if (got > 0) std::memcpy(out, f.Io.Buf.get() + f.Io.BufAt, got);
    f.Io.BufAt += static_cast<std::uint32_t>(got);
  }
  while (got < n) {
    ssize_t r;
    do {
      r = kOs.Read(f.Handle, out + got, n - got);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      f.Io.Pos += static_cast<std::int64_t>(got);
      done = got;
      return ReadError("read", errno, f.HostPath);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  f.Io.Pos += static_cast<std::int64_t>(got);
  done = got;
  return 0;
}

int SeekFile(FileRec& f, std::int64_t pos) {
  ForgetOsFailure();
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  if (f.Io.BufWriting) return kAccessDenied;
  if (kOs.Lseek(f.Handle, static_cast<off_t>(pos), SEEK_SET) < 0) return ReadError("lseek", errno, f.HostPath);
  f.Io.BufLen = 0;
  f.Io.BufAt = 0;
  f.Io.Pos = pos;
  return 0;
}

int WriteFileNow(FileRec& f, const void* buffer, std::size_t n, std::size_t& done) {
  done = 0;
  ForgetOsFailure();
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  if (f.Mode == FileMode::Input) return kAccessDenied;
  if (n == 0 || f.Io.WriteFailed) return 0;
  if (int err = DropReadAhead(f); err != 0) return err;
  f.Io.BufWriting = true;
  int err = 0;
  WriteOutcome out = FlushWrites(f, err);
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::size_t taken = 0;
  // In pieces of at most a mebibyte, as kept bytes go.
  for (std::size_t put = 0; out == WriteOutcome::Done && taken < n; taken += put) {
    out = WriteOut(f, in + taken, std::min(n - taken, kKeptWritePiece), put, err);
  }
  if (out == WriteOutcome::Error) return err;
  if (out == WriteOutcome::DiskFull) f.Io.WriteFailed = true;
  f.Io.Pos += static_cast<std::int64_t>(taken);
  if (f.Io.Size >= 0 && f.Io.Pos > f.Io.Size) f.Io.Size = f.Io.Pos;
  done = taken;
  return 0;
}

namespace {

constexpr std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::int32_t>::max()));
}

// The file's size, asked of the system the first time only.
int KnownSize(FileRec& f, std::int64_t& size) {
  if (f.Io.Size < 0) {
    struct stat st {};
    if (kOs.Fstat(f.Handle, &st) != 0) return ReadError("fstat", errno, f.HostPath);
    f.Io.Size = std::max<std::int64_t>(st.st_size, f.Io.Pos);
  }
  size = f.Io.Size;
  return 0;
}

}  // namespace

int FileSizeOf(FileRec& f, std::int32_t& size) {
  size = 0;
  ForgetOsFailure();
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  std::int64_t s = 0;
  if (int err = KnownSize(f, s); err != 0) return err;
  size = Clamp32(s);
  return 0;
}

int FilePosOf(FileRec& f, std::int32_t& pos) {
  pos = 0;
  ForgetOsFailure();
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  pos = Clamp32(f.Io.Pos);
  return 0;
}

int FileEof(FileRec& f, bool& eof) {
  eof = true;
  if (f.Mode == FileMode::Closed) return kFileNotOpen;
  std::int64_t size = 0;
  if (int err = KnownSize(f, size); err != 0) return err;
  eof = f.Io.Pos >= size;
  return 0;
}
