#include "store/writer.h"

#include <cstring>

#include "common/blocks.h"
#include "common/filenames.h"
#include "common/numbers.h"
#include "common/strings.h"
#include "platform/doserrors.h"
#include "platform/fileidentity.h"
#include "platform/filelock.h"
#include "platform/terminal.h"
#include "platform/transfers.h"
#include "screen/boxes.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "store/pane.h"
#include "store/records.h"
#include "store/status.h"

namespace {

constexpr std::size_t kTitlePathMax = 35;

// Batch mode keeps the library open from the load to the save. Nothing was
// written through that handle, so a failing close of it harms no file.
void CloseIfOpen(FileRec& f) {
  if (f.Mode != FileMode::Closed) CloseFile(f);
}

void WriteChain(FileRec& f, const PaneRec& p) {
  UnitImage* first = p.FirstEntry == nullptr ? nullptr : p.FirstEntry->Unit;
  WalkAhead<UnitImage> ahead(first, true);
  for (UnitImage* u = first; u != nullptr; u = u->NextUnit) {
    ahead.Step();
    WriteUnitImage(f, u);
  }
}

// A file that is gone, or whose directory is gone, needs no deleting.
bool IsMissing(int err) { return err == kFileNotFound || err == kPathNotFound; }

// The empty pane's file goes, if it is still the one `seen` says. One that
// stays (read-only, or a directory that refuses the deletion) is a failed
// save; one that is gone already is what was asked for. False when the file
// changed on disk (nothing deleted, nothing reported).
bool DeletePaneFile(PaneRec& p, const FileIdentity& seen) {
  CloseIfOpen(p.FileVar);
  AssignFile(p.FileVar, p.FileName);
  // Only a file that could be opened for writing is deleted, as on DOS.
  FileRec probe;
  AssignFile(probe, p.FileName);
  int err = OpenExisting(probe, FileMode::InOut);
  if (err == 0) {
    CloseFile(probe);
    err = DeleteFileChecked(p.FileName, seen);
  }
  if (err == kChangedOnDisk) return false;
  if (err != 0 && !IsMissing(err)) {
    FailFromFile(StatusWriteError);
    return true;
  }
  // "Missing" must be true: a file that a failing look-up merely did not
  // find is still there, and the save did not delete it. The failure is
  // taken before the look-up, which starts afresh, so that it is told.
  if (err != 0) {
    const std::uint8_t before = StoreStatus;
    FailFromFile(StatusWriteError);
    if (FileExists(p.FileName)) return true;
    SetStoreStatus(before);
  }
  p.Exists = false;
  p.Seen = FileIdentity::Absent();
  return true;
}

// Bytes of any length written now from where they lie (a pass buffer that
// is then reused); a failure as WriteBlock's.
void WriteNow(FileRec& f, const std::uint8_t* bytes, std::size_t n) {
  std::size_t done = 0;
  if (WriteFileNow(f, bytes, n, done) != 0) {
    FailFromFile(StatusWriteError);
  } else if (done < n) {
    FailFromFile(StatusDiskFull);
  }
}

enum class Copy : std::uint8_t { Done, Changed, Failed };

// The library's own units that stay, copied from its file `library` into
// the new file f in one pass through one buffer: each image is checked
// against its record as it passes (a short read or another header is a
// file changed since the load), its header bytes 44-63 go out as zeros,
// and neighbouring images go out in one write. Failed with StoreStatus set.
Copy CopyLibraryUnits(FileRec& f, FileRec& library, RecordSet& set, std::int64_t size) {
  HeapBlock made;
  std::uint8_t* buffer = PassBufferOf(set, made);
  if (buffer == nullptr) {
    StoreStatus = StatusNoMemory;
    return Copy::Failed;
  }
  if (SeekFile(library, 0) != 0) {
    FailFromFile(StatusReadError);
    return Copy::Failed;
  }
  FilePass s{library, buffer, size};
  const std::uint8_t* pending = nullptr;
  std::size_t pendingLen = 0;
  auto flush = [&] {
    if (pendingLen != 0) WriteNow(f, pending, pendingLen);
    pendingLen = 0;
    return StoreStatus == StatusOk;
  };
  std::int64_t next = 0;  // where the next image starts
  for (std::size_t i = 0; i < set.Count; ++i) {
    const UnitRecord& r = set.At(i);
    const std::int64_t offset = next;
    next += r.Bytes;
    if (r.Gone) continue;
    const std::int64_t gap = offset - s.Offset();
    if (gap < 0) return Copy::Changed;
    if (static_cast<std::uint64_t>(gap) <= s.Len - s.At) {
      s.At += static_cast<std::size_t>(gap);
    } else {
      // Past what the buffer holds: the images between are not copied.
      if (!flush()) return Copy::Failed;
      if (SeekFile(library, offset) != 0) {
        FailFromFile(StatusReadError);
        return Copy::Failed;
      }
      s.BufStart = offset;
      s.Len = s.At = 0;
    }
    // A read that refills the buffer moves its bytes: what is pending goes
    // first.
    if (s.Len - s.At < r.Bytes && !flush()) return Copy::Failed;
    if (!s.Have(r.Bytes)) {
      if (!s.Failed) return Copy::Changed;
      FailFromFile(StatusReadError);
      return Copy::Failed;
    }
    std::uint8_t* image = s.Here();
    std::memset(image + kOfsReserved, 0, kHeaderSize - kOfsReserved);
    if (!ImageMatchesRecord(set, r, image, r.Bytes)) return Copy::Changed;
    if (pendingLen != 0 && pending + pendingLen == image) {
      pendingLen += r.Bytes;
    } else {
      if (!flush()) return Copy::Failed;
      pending = image;
      pendingLen = r.Bytes;
    }
    s.At += r.Bytes;
  }
  return flush() ? Copy::Done : Copy::Failed;
}

// A step of the save failed: nothing of the new file takes the old one's
// place, and the save reports `code`.
void FailSave(PaneRec& p, std::uint8_t code) {
  if (StoreStatus == StatusOk) FailFromFile(code);
  AbandonFile(p.FileVar);
}

// Writes the pane over its file, if that is still the one `seen` says.
// False when the file changed on disk (nothing written, nothing reported).
bool WritePaneFile(PaneRec& p, const FileIdentity& seen) {
  // Batch mode copies the units of the library that stay from its file,
  // open since the load; the pane's file record goes on to the new file.
  struct Held {
    FileRec File;
    ~Held() { AbandonFile(File); }
  } library;
  const bool copies = p.Library.Live != 0;
  if (copies && p.FileVar.Mode == FileMode::Closed) {
    // The units it would copy are nowhere else: nothing is written.
    FailFromFile(StatusWriteError);
    return true;
  }
  if (copies) {
    library.File = std::move(p.FileVar);
    p.FileVar = FileRec{};
  }
  CloseIfOpen(p.FileVar);
  AssignFile(p.FileVar, p.FileName);
  const int created = CreateReplacingChecked(p.FileVar, seen);
  if (created == kChangedOnDisk) return false;
  if (created != 0) {
    FailFromFile(StatusWriteError);
    return true;
  }
  if (copies) {
    const Copy copied = CopyLibraryUnits(p.FileVar, library.File, p.Library, p.Seen.Size);
    if (copied == Copy::Changed) {
      AbandonFile(p.FileVar);
      return false;
    }
  }
  WriteChain(p.FileVar, p);
  if (StoreStatus != StatusOk) {
    FailSave(p, StoreStatus);
    return true;
  }
  // What was copied is what the load read: the library itself, held open,
  // has not been written since (a change in place, or a cut, shows in its
  // size and times).
  if (copies) {
    FileIdentity now;
    if (IdentityOfOpenFile(library.File, now) != 0) {
      FailSave(p, StatusWriteError);
      return true;
    }
    // Against what the commit checks the name with: the seen identity,
    // renewed where the save's own sweep of an ended save's second name
    // changed the change time only.
    if (now != p.FileVar.Seen) {
      AbandonFile(p.FileVar);
      return false;
    }
  }
  std::int32_t size = 0;
  if (FileSizeOf(p.FileVar, size) != 0) {
    FailSave(p, StatusWriteError);
    return true;
  }
  const int err = CloseFile(p.FileVar);
  if (err == kChangedOnDisk) return false;
  if (err != 0) {
    // The commit has removed the new file and kept the old one.
    FailFromFile(err == kFlushDiskFull ? StatusDiskFull : StatusWriteError);
    return true;
  }
  p.FileSize = size;
  p.Exists = true;
  p.Seen = p.FileVar.Seen;
  return true;
}

// Interactive saves take the library lock for as long as they write. A
// wait is shown in a box of its own, before the save's own box opens (one
// message box at a time), and the user may give it up with Esc.
bool g_waitBoxShown = false;

void ShowLockWait(std::string_view name) {
  // The name shortened as in a title, so that no word is cut; on a line of
  // its own where the sentence would not fit.
  std::string file = PathTitle(UpperStr(name));
  file = file.substr(1, file.size() - 2);
  std::string text = "Waiting for another zkmshift to finish with";
  text += text.size() + 1 + file.size() <= kMsgLineMax ? ' ' : '\r';
  text += file;
  text += "\rPress ESC to give up";
  MsgBox(text);
  g_waitBoxShown = true;
}

// Asked while the lock is waited for. A termination signal ends the program
// here, as at every wait, with nothing saved. Keys are answers only while
// the box shows: those typed before it appeared stay for later, and only
// Esc answers it (other keys are dropped, as the error box drops them).
// Esc counts at any size of the terminal, as at a question: giving the
// wait up loses nothing.
bool GiveUpLockWait() {
  if (!KbdKeyWaiting() || !g_waitBoxShown) return false;
  while (KbdKeyWaiting()) {
    if (KbdReadByte() == 27) return true;
  }
  return false;
}

// Takes the lock for an interactive save of p; false when the user gave
// the wait up (nothing held, the screen as before).
LockResult LockForSave(const PaneRec& p) {
  g_waitBoxShown = false;
  const LockResult r = LockLibrary(p.FileName, ShowLockWait, GiveUpLockWait);
  if (g_waitBoxShown) CloseWin();
  g_waitBoxShown = false;
  // A termination signal that came in the last moments of a wait still
  // ends the program before anything is written.
  KbdKeyWaiting();
  return r;
}

// Writes or deletes the pane's file; false when it changed on disk.
bool WriteOrDelete(PaneRec& p, const FileIdentity& seen) {
  if (p.UnitCount != 0) return WritePaneFile(p, seen);
  return !p.Exists || DeletePaneFile(p, seen);
}

}  // namespace

namespace {

// A block transfer with WriteFile or WriteFileKept; an error the system
// reports is a failed write (the caller removes the new file), fewer bytes
// than asked is a full disk.
template <int (*Write)(FileRec&, const void*, std::uint16_t, std::uint16_t&)>
void Transfer(FileRec& f, const void* buffer, std::uint16_t n) {
  if (n == 0) return;
  std::uint16_t done = 0;
  if (Write(f, buffer, n, done) != 0) {
    FailFromFile(StatusWriteError);
  } else if (done < n) {
    FailFromFile(StatusDiskFull);
  }
}

}  // namespace

void WriteBlock(FileRec& f, const void* buffer, std::uint16_t n) { Transfer<WriteFile>(f, buffer, n); }

void WriteUnitImage(FileRec& f, const UnitImage* u) {
  // Header bytes 44-63 hold nothing in memory (the references live in the
  // record) and go out as zeros. The image stays as it is until the file is
  // closed, so its blocks are written from where they lie: the images of a
  // run, one after the other in memory, go out in a few large writes.
  std::memset(u->Symbols + kOfsReserved, 0, kHeaderSize - kOfsReserved);
  const std::uint16_t symbols = BlockSize(SymbolsSize(u));
  const std::uint16_t code = BlockSize(CodeSize(u));
  const std::uint16_t third = BlockSize(ThirdBlockSize(u));
  const std::uint16_t data = BlockSize(DataBlockSize(u));
  const std::uint16_t fifth = BlockSize(FifthBlockSize(u));
  // Every image made by the store has its blocks one after the other in
  // file order; one that fits in a block goes in one transfer.
  const std::size_t whole = std::size_t{symbols} + code + third + data + fifth;
  if (whole <= kMaxBlock && u->CodeBlock == u->Symbols + symbols && u->ThirdBlock == u->CodeBlock + code &&
      u->DataBlock == u->ThirdBlock + third && u->FifthBlock == u->DataBlock + data) {
    Transfer<WriteFileKept>(f, u->Symbols, static_cast<std::uint16_t>(whole));
    return;
  }
  Transfer<WriteFileKept>(f, u->Symbols, symbols);
  Transfer<WriteFileKept>(f, u->CodeBlock, code);
  Transfer<WriteFileKept>(f, u->ThirdBlock, third);
  Transfer<WriteFileKept>(f, u->DataBlock, data);
  Transfer<WriteFileKept>(f, u->FifthBlock, fifth);
}

void SavePane() {
  PaneRec& p = CurrentPane();
  // A pane without an existing file of its own (missing when it was
  // loaded, or unreadable) must not replace a file it has never seen.
  FileIdentity seen = p.Exists ? p.Seen : FileIdentity::Absent();
  for (;;) {
    // Batch mode holds its library's lock from before the load.
    const LockResult lock =
        Interactive && (p.UnitCount != 0 || p.Exists) ? LockForSave(p) : LockResult::Unneeded;
    if (lock == LockResult::GivenUp) {
      // The pane stays modified, so a save question that asked stops too.
      ErrorBox("Save given up: nothing was saved\rFile: " + p.FileName.str());
      return;
    }
    if (lock == LockResult::NoLock || lock == LockResult::Failed) {
      // Nothing is saved without the lock; the pane stays modified.
      FailFromFile(StatusWriteError);
      ReportStatus(p.FileVar);
      return;
    }
    bool boxShown = false;
    if (Interactive && p.UnitCount != 0) {
      // The box shortens a name that would not fit.
      MsgBox("Saving " + p.FileName.str());
      boxShown = true;
    }
    const bool same = WriteOrDelete(p, seen);
    if (Interactive) UnlockLibrary();
    if (same) {
      if (StoreStatus == StatusOk) {
        p.Modified = false;
        ShowFileSize();
        ShowFreeSpace();
      }
      if (boxShown) CloseWin();
      break;
    }
    if (boxShown) CloseWin();
    const std::string name = UpperStr(p.FileName.view());
    if (!Interactive) {
      FailWithCause(StatusWriteError, name + " changed on disk since it was read; nothing was saved");
      break;
    }
    // The user decides; a No or Esc leaves the file and the pane as they are.
    bool yes = false;
    // A name too long for the question is shortened as in a title, so that
    // the file's own name stays whole.
    constexpr std::string_view kChanged = " changed on disk. Save anyway";
    std::string file = p.FileName.str();
    if (file.size() + kChanged.size() > kAskLineMax) {
      file = PathTitle(file);
      file = file.substr(1, file.size() - 2);
    }
    if (!AskYesNo(file + std::string(kChanged), yes) || !yes) return;
    seen = FileIdentity{};
  }
  ReportStatus(p.FileVar);
  ReportUnflushedSave(p.FileVar);
}

void WriteRecordedUnit(FileRec& f, PaneRec& p, std::size_t record) {
  const UnitRecord& r = p.Library.At(record);
  HeapBlock image(r.Bytes);
  if (image.Ptr == nullptr) {
    StoreStatus = StatusNoMemory;
    return;
  }
  auto* bytes = static_cast<std::uint8_t*>(image.Ptr);
  std::size_t got = 0;
  if (SeekFile(p.FileVar, p.Library.OffsetOf(record)) != 0 || ReadFileInto(p.FileVar, bytes, r.Bytes, got) != 0) {
    FailFromFile(StatusCreateError);
    return;
  }
  if (got == r.Bytes) std::memset(bytes + kOfsReserved, 0, kHeaderSize - kOfsReserved);
  if (got != r.Bytes || !ImageMatchesRecord(p.Library, r, bytes, got)) {
    FailWithCause(StatusCreateError, UpperStr(p.FileName.view()) + " changed on disk since it was read; nothing was saved");
    return;
  }
  WriteNow(f, bytes, got);
}

std::string PathTitle(std::string_view path) {
  std::string s(path);
  if (s.size() > kTitlePathMax) {
    // i: the separator behind the first directory; j moves on from one
    // separator to the next until the rest fits. Positions are 0-based here.
    std::size_t i = s.find('\\', 3);
    if (i != std::string::npos) {
      std::size_t j = i;
      while (s.size() - j + i >= 32) {
        std::size_t next = s.find('\\', j + 1);
        if (next == std::string::npos) break;
        j = next;
      }
      if (j != i) s = s.substr(0, i + 1) + "..." + s.substr(j);
    }
  }
  return " " + s + " ";
}

void ShowFileSize() {
  if (!Interactive) return;
  const PaneRec& p = CurrentPane();
  const auto x = static_cast<std::uint16_t>(40 * CurPane + 6);
  ClearRect(x, 22, static_cast<std::uint16_t>(40 * CurPane + 40), 22, Colours[DiskInfo]);
  if (!p.Exists) return;
  const std::uint32_t k = (static_cast<std::uint32_t>(p.FileSize) + 512u) >> 10;
  PutStr("File size:" + LongStr(static_cast<std::int32_t>(k), 6) + " K", x, 22, Colours[DiskInfo]);
}

std::string FreeSpaceText(char drive, std::uint64_t kilobytes) {
  // Right-aligned in 8 columns, and never against the drive's colon.
  std::string figure = std::to_string(kilobytes);
  figure.insert(0, figure.size() < 8 ? 8 - figure.size() : 1, ' ');
  std::string line = "Drive ";
  line += drive;
  line += ':';
  line += figure;
  line += " K free";
  return line;
}

void ShowFreeSpace() {
  if (!Interactive) return;
  for (std::uint8_t i = 0; i < 2; ++i) {
    const PaneRec& p = Panes[i];
    if (!p.Exists) continue;
    const char d = p.FileName.empty() ? 'C' : p.FileName[0];
    const std::int64_t free = DiskFreeFor(p.FileName.view());
    const std::uint64_t k = free < 0 ? 0 : (static_cast<std::uint64_t>(free) + 512u) >> 10;
    const std::string line = FreeSpaceText(d, k);
    // The full figure can be longer than the 16-bit one ever was, so the
    // pane's part of the row is cleared first and no digit of a longer
    // earlier figure stays behind.
    const auto x = static_cast<std::uint16_t>(40 * i + 6);
    ClearRect(x, 23, static_cast<std::uint16_t>(40 * i + 40), 23, Colours[DiskInfo]);
    PutStr(line, x, 23, Colours[DiskInfo]);
  }
}

void ClearDiskLines(std::uint8_t pane) {
  if (!Interactive) return;
  const auto left = static_cast<std::uint16_t>(40 * pane + 6);
  ClearRect(left, 22, static_cast<std::uint16_t>(40 * pane + 40), 23, Colours[DiskInfo]);
}
