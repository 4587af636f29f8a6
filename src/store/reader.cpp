#include "store/reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "common/blocks.h"
#include "common/strings.h"
#include "platform/cp437.h"
#include "platform/transfers.h"
#include "store/nameindex.h"
#include "store/records.h"
#include "store/pane.h"
#include "store/status.h"

void ReadBlock(FileRec& f, void* buffer, std::uint16_t n) {
  // After a read error nothing more is read, and it stays the failure told.
  if (n == 0 || StoreStatus == StatusReadError) return;
  std::uint16_t done = 0;
  if (ReadFile(f, buffer, n, done) != 0) {
    FailFromFile(StatusReadError);
    return;
  }
  if (done < n) StoreStatus = StatusFormatError;
}

UnitImage* ReadUnitImage(FileRec& f, ImageFault* fault) {
  ImageFault unused = ImageFault::None;
  if (fault == nullptr) fault = &unused;
  std::uint8_t header[kHeaderSize];
  std::memset(header, 0, sizeof header);
  ReadBlock(f, header, kHeaderSize);
  if (StoreStatus == StatusReadError) return nullptr;  // no fault of the image
  *fault = StoreStatus != StatusOk ? ImageFault::FileEnds : UnitImageFault(header, false);
  if (*fault != ImageFault::None) {
    StoreStatus = StatusFormatError;
    return nullptr;
  }
  // These bytes are zero in memory as in every file that the store writes.
  std::memset(header + kOfsReserved, 0, kHeaderSize - kOfsReserved);

  const std::uint16_t symbols = HeaderWord(header, kOfsSymbolsSize);
  const std::uint16_t code = HeaderWord(header, kOfsCodeSize);
  const std::uint16_t third = HeaderWord(header, kOfsThirdBlockSize);
  const std::uint16_t data = HeaderWord(header, kOfsDataBlockSize);
  const std::uint16_t fifth = HeaderWord(header, kOfsFifthBlockSize);

  // The record and the five blocks come in one request.
  UnitImage* u = NewUnitImage(header);
  if (u == nullptr) {
    StoreStatus = StatusNoMemory;
    return nullptr;
  }

  // File order: symbols, code, third, data, fifth; each block in one transfer.
  ReadBlock(f, u->Symbols + kHeaderSize, static_cast<std::uint16_t>(BlockSize(symbols) - kHeaderSize));
  ReadBlock(f, u->CodeBlock, BlockSize(code));
  ReadBlock(f, u->ThirdBlock, BlockSize(third));
  ReadBlock(f, u->DataBlock, BlockSize(data));
  ReadBlock(f, u->FifthBlock, BlockSize(fifth));

  if (StoreStatus == StatusOk) {
    *fault = UnitImageFault(u->Symbols, true);
    if (*fault != ImageFault::None) StoreStatus = StatusFormatError;
  } else if (StoreStatus == StatusFormatError) {
    *fault = ImageFault::FileEnds;
  }
  if (StoreStatus != StatusOk) {
    FreeUnit(u);
    return nullptr;
  }
  return u;
}

namespace {

// A read in progress: where new entries go and the index that finds the
// units they replace.
struct Reading {
  PaneRec& Pane;
  UnitEntry* Last;
  NameIndex Index;
};

// Puts e (its unit set, k the unit's NameKey) at the end of the pane, the
// first unit of the same name leaving it. False, with nothing changed and
// StoreStatus 9, when the pane is full; true with StoreStatus 6 when the
// index cannot grow (the entry is in then).
bool AppendUnit(Reading& r, UnitEntry* e, const NameKey& k) {
  PaneRec& p = r.Pane;
  // A unit read twice: the earlier one leaves, the later one takes its
  // place at the end. Only a unit that replaces none makes the list longer.
  // The library's own units that are still in its file (batch mode) come
  // before the list.
  char buffer[80];
  const bool replaced = p.Library.Live != 0 && p.Library.TakeFirst(k.Key(buffer)) >= 0;
  if (replaced) --p.UnitCount;
  UnitEntry* dup = replaced ? nullptr : r.Index.TakeFirst(k);
  if (!replaced && dup == nullptr && p.UnitCount == kMaxPaneUnits) {
    StoreStatus = StatusTooManyUnits;
    return false;
  }
  if (dup != nullptr) {
    if (dup == r.Last) r.Last = dup->Prev;
    RemoveUnit(dup);
  }
  UnitImage* unit = e->Unit;
  e->Marked = false;
  e->Next = nullptr;
  e->Prev = r.Last;
  if (r.Last == nullptr) {
    p.FirstEntry = e;
  } else {
    r.Last->Next = e;
  }
  if (p.LastUnit != nullptr) p.LastUnit->NextUnit = unit;
  p.LastUnit = unit;
  r.Last = e;
  ++p.UnitCount;
  if (!r.Index.Add(e, k.StoredHash)) StoreStatus = StatusNoMemory;
  return true;
}

// Up to n bytes into `into`, in transfers of at most a block; fewer at the
// end of the file. A read error sets StoreStatus.
std::size_t ReadBytes(FileRec& f, std::uint8_t* into, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const auto ask = static_cast<std::uint16_t>(std::min<std::size_t>(n - got, kMaxBlock));
    std::uint16_t done = 0;
    if (ReadFile(f, into + got, ask, done) != 0) {
      FailFromFile(StatusReadError);
      break;
    }
    got += done;
    if (done < ask) break;
  }
  return got;
}

// Asks the processor for the bytes of a run a few kilobytes ahead of a pass
// over its images. A pass reads the header and name list of each image, and
// where the next image starts is known only from the header of this one: the
// processor, which finds evenly spaced reads by itself, cannot guess where
// images of many sizes lie, and waiting for each header in turn would be
// most of the pass's time. Each image asks for the same number of lines, a
// little more than most images hold, so that no branch depends on the
// image's size (a branch that went one way for one image and another way
// for the next would cost about what the wait did).
struct StreamAhead {
  static constexpr std::size_t kNear = 2048;
  static constexpr std::size_t kFar = 8192;
  static constexpr std::size_t kLine = 64;
  static constexpr std::size_t kLines = 6;
  const std::uint8_t* Bytes;
  std::size_t Size;  // more than 0
  std::size_t Fetched = 0;
  // The pass has come to `offset`.
  void At(std::size_t offset) {
    const std::size_t from = std::clamp(Fetched, offset + kNear, offset + kFar);
    for (std::size_t i = 0; i < kLines; ++i) __builtin_prefetch(Bytes + std::min(from + i * kLine, Size - 1));
    Fetched = from + kLines * kLine;
  }
};

// The number of whole, sound images at the start of the n bytes, and the
// fault of the next one (None when the bytes end with an image). Each
// image's header bytes 44-63 are set to zero, as in every image in memory.
std::size_t CountImages(std::uint8_t* bytes, std::size_t n, ImageFault& fault) {
  fault = ImageFault::None;
  std::size_t count = 0;
  StreamAhead stream{bytes, n};
  for (std::size_t o = 0; o < n; ++count) {
    stream.At(o);
    std::uint8_t* image = bytes + o;
    if (n - o < kHeaderSize) {
      fault = ImageFault::FileEnds;
    } else if (fault = UnitImageFault(image, false); fault == ImageFault::None) {
      const std::size_t size = ImageFileBytes(image);
      if (size > n - o) {
        fault = ImageFault::FileEnds;
      } else {
        std::memset(image + kOfsReserved, 0, kHeaderSize - kOfsReserved);
        fault = NameListFaultOf(image);
        o += size;
      }
    }
    if (fault != ImageFault::None) break;
  }
  return count;
}

// Whether the first `count` images of a run's bytes, appended to the pane as
// AppendUnit appends them, leave it within kMaxPaneUnits units: StatusOk when
// they do, StatusTooManyUnits when they do not, and StatusNoMemory when the
// table it needs cannot be had. An image replaces the first unit stored as
// its key (its upper-cased name), which only a unit stored in upper case can
// be. Asked before any unit goes in, so that a read that would overfill the
// pane leaves it as it was.
std::uint8_t ImagesFitPane(const Reading& r, std::uint8_t* bytes, std::size_t count) {
  // Each upper-cased name met among the images: where one image of that key
  // lies, and how many units stored as it the pane then holds.
  struct Name {
    std::size_t Offset;
    std::uint32_t Hash;
    std::uint32_t InPane;
    bool Met;
  };
  std::size_t cap = 64;
  while (cap < 2 * count) cap *= 2;
  std::unique_ptr<Name[]> names(new (std::nothrow) Name[cap]());
  if (names == nullptr) return StatusNoMemory;
  std::size_t units = r.Pane.UnitCount;
  std::size_t offset = 0;
  for (std::size_t k = 0; k < count; ++k) {
    UnitImage image;
    image.Symbols = bytes + offset;
    const NameKey key(&image);
    char buffer[80];
    const std::string_view name = key.Key(buffer);
    std::size_t i = key.KeyHash & (cap - 1);
    for (; names[i].Met; i = (i + 1) & (cap - 1)) {
      char other[80];
      UnitImage met;
      met.Symbols = bytes + names[i].Offset;
      if (names[i].Hash == key.KeyHash && NameKey(&met).Key(other) == name) break;
    }
    Name& n = names[i];
    if (!n.Met) {
      const std::size_t inLibrary = r.Pane.Library.CountStored(name);
      n = {offset, key.KeyHash, r.Index.CountStored(name, key.KeyHash) + static_cast<std::uint32_t>(inLibrary), true};
    }
    if (n.InPane > 0) {
      --n.InPane;
    } else if (++units > kMaxPaneUnits) {
      return StatusTooManyUnits;
    }
    if (key.StoredIsKey) ++n.InPane;
    offset += ImageFileBytes(image.Symbols);
  }
  return StatusOk;
}

// Reads the rest of the file as one run: one read of all its bytes into
// one block, the images used where they lie. Everything the run needs is
// asked for before any unit goes into the pane, so that a refusal leaves
// the pane as it was. False, with nothing read, when the rest is empty or
// its size is not known within 31 bits: the images are then read one by
// one.
bool ReadRun(FileRec& f, Reading& r) {
  std::int32_t size = 0;
  std::int32_t pos = 0;
  if (FileSizeOf(f, size) != 0 || FilePosOf(f, pos) != 0) {
    FailFromFile(StatusReadError);
    return true;
  }
  if (size == std::numeric_limits<std::int32_t>::max() || size <= pos) return false;
  const auto length = static_cast<std::size_t>(size - pos);
  UnitRun* run = NewUnitRun(length);
  if (run == nullptr) {
    StoreStatus = StatusNoMemory;
    return true;
  }

  // The first header on its own: a file that is no library is told so
  // without being read whole.
  std::size_t got = ReadBytes(f, run->Bytes, std::min<std::size_t>(length, kHeaderSize));
  if (StoreStatus == StatusOk && got == kHeaderSize &&
      UnitImageFault(run->Bytes, false) == ImageFault::None) {
    got += ReadBytes(f, run->Bytes + got, length - got);
  }
  // A read error ends the file where it struck: the whole images before it
  // go in, as when they are read one by one, and it is the failure told.
  const std::uint8_t readFailure = StoreStatus;
  StoreStatus = StatusOk;

  ImageFault fault = ImageFault::None;
  const std::size_t count = CountImages(run->Bytes, got, fault);
  if (count > 0 && (!GiveRunSlots(run, count) || !r.Index.Reserve(count))) StoreStatus = StatusNoMemory;
  if (StoreStatus == StatusOk && r.Pane.UnitCount + count > kMaxPaneUnits) {
    StoreStatus = ImagesFitPane(r, run->Bytes, count);
  }
  // A few images ahead, the index slot of each name is fetched early: the
  // slots of a large library lie far apart, and waiting for each in turn
  // was most of the time a load spent on its index.
  constexpr std::size_t kAhead = 8;
  struct Ahead {
    NameKey Key;
    std::size_t Offset = 0;  // where the image starts in the run
  };
  Ahead ahead[kAhead];  // the images k to k + kAhead - 1
  std::size_t aheadK = 0;
  std::size_t aheadOffset = 0;
  StreamAhead stream{run->Bytes, got};
  for (std::size_t k = 0; k < count && StoreStatus == StatusOk; ++k) {
    for (; aheadK < count && aheadK < k + kAhead; ++aheadK) {
      stream.At(aheadOffset);
      UnitImage image;
      image.Symbols = run->Bytes + aheadOffset;
      Ahead& a = ahead[aheadK % kAhead];
      a = {NameKey(&image), aheadOffset};
      r.Index.Prefetch(a.Key.KeyHash);
      aheadOffset += ImageFileBytes(image.Symbols);
    }
    const Ahead& a = ahead[k % kAhead];
    UnitEntry* e = RunEntryAt(run, k, a.Offset);
    if (!AppendUnit(r, e, a.Key)) {
      FreeUnit(e->Unit);
      FreeUnitEntry(e);
    }
  }
  if (readFailure != StatusOk) {
    StoreStatus = readFailure;
  } else if (fault != ImageFault::None && StoreStatus == StatusOk) {
    StoreStatus = StatusFormatError;
  }
  ReleaseRun(run);
  return true;
}

}  // namespace

void ReadUnits(FileRec& f) {
  PaneRec& p = CurrentPane();
  const bool wasEmpty = p.FirstEntry == nullptr && p.Library.Live == 0;
  UnitEntry* last = p.FirstEntry;
  for (UnitEntry* e = p.FirstEntry; e != nullptr; e = e->Next) last = e;
  Reading r{p, last, {}};
  if (!r.Index.Build(p.FirstEntry)) StoreStatus = StatusNoMemory;

  // Most files are read in one go; images that follow (a file that grew
  // since its size was asked), or a file too large for one block, one by
  // one.
  if (StoreStatus == StatusOk) ReadRun(f, r);
  for (;;) {
    if (StoreStatus != StatusOk) break;
    bool eof = false;
    if (FileEof(f, eof) != 0) {
      FailFromFile(StatusReadError);
      break;
    }
    if (eof) break;

    UnitImage* unit = ReadUnitImage(f);
    if (StoreStatus != StatusOk) break;

    // Everything the new unit needs is had before anything leaves the pane,
    // so a failure keeps the unit it would have replaced.
    UnitEntry* e = NewUnitEntry();
    if (e == nullptr) {
      StoreStatus = StatusNoMemory;
      FreeUnit(unit);
      break;
    }
    e->Unit = unit;
    if (!AppendUnit(r, e, NameKey(unit))) {
      FreeUnitEntry(e);
      FreeUnit(unit);
      break;
    }
  }

  if (StoreStatus != StatusOk && wasEmpty) p.UnitCount = 0;
}

void ReadLibrary(FileRec& f, std::int64_t size) {
  PaneRec& p = CurrentPane();
  const PassOutcome out = ReadRecords(f, size, RecordPass::Library, p.Library);
  if (out.End != PassEnd::Done) {
    switch (out.End) {
      case PassEnd::ReadError: FailFromFile(StatusReadError); break;
      case PassEnd::NoMemory: StoreStatus = StatusNoMemory; break;
      case PassEnd::TooMany: StoreStatus = StatusTooManyUnits; break;
      default: StoreStatus = StatusFormatError; break;
    }
    p.Library.Clear();
    p.UnitCount = 0;
    return;
  }
  p.UnitCount = static_cast<std::uint16_t>(p.Library.Live);
}
