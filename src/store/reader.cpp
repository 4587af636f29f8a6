#include "store/reader.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "common/blocks.h"
#include "common/strings.h"
#include "store/pane.h"
#include "store/status.h"

namespace {

// The list is 16-bit counted.
constexpr std::uint16_t kMaxUnits = 65535;

// The entries of the current pane by stored own name, so that finding the
// unit a new image replaces takes no walk of the pane. An open-addressed
// table of entry references kept at most two-thirds full: a few bytes per
// unit, where a map of strings would cost more than a small unit itself.
// An entry goes into the first never-used slot along its probe run, so
// entries of equal names lie along the run in the order they were added and
// the first one found is the first in the chain. Built once per read and
// kept up to date by it; a table that cannot be had is "Not enough memory".
struct NameIndex {
  std::unique_ptr<UnitEntry*[]> slots;
  // Beside each slot the low half of its name's hash: a probe looks at
  // another unit's name only when it matches, and the table grows without
  // looking at any unit again (the slot of a name is its hash's low bits).
  std::unique_ptr<std::uint32_t[]> tags;
  std::size_t capacity = 0;  // a power of two, at most 2^32
  std::size_t used = 0;      // entries and the slots of taken ones
  std::size_t live = 0;      // entries

  static std::uint32_t Hash(std::string_view name) {
    std::uint64_t h = 14695981039346656037ull;
    for (char c : name) h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
    // Names differing only in their last characters must not crowd into
    // neighbouring slots: mix every bit into the low ones.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h);
  }

  // Marks a slot whose entry was taken; probe runs go on past it.
  static UnitEntry* Taken() {
    static UnitEntry taken;
    return &taken;
  }

  static void Place(UnitEntry** into, std::uint32_t* intoTags, std::size_t cap, UnitEntry* e,
                    std::uint32_t h) {
    std::size_t i = h & (cap - 1);
    while (into[i] != nullptr) i = (i + 1) & (cap - 1);
    into[i] = e;
    intoTags[i] = h;
  }

  // A table of cap empty slots in place of the present one, holding its
  // entries. Each probe run is moved whole and in order, starting after an
  // empty slot (a run never crosses one), so entries of equal names keep
  // their order.
  bool Grow(std::size_t cap) {
    std::unique_ptr<UnitEntry*[]> s(new (std::nothrow) UnitEntry*[cap]());
    std::unique_ptr<std::uint32_t[]> t(s != nullptr ? new (std::nothrow) std::uint32_t[cap] : nullptr);
    if (t == nullptr) return false;
    std::size_t start = 0;
    while (capacity != 0 && slots[start] != nullptr) ++start;
    for (std::size_t k = 0; k < capacity; ++k) {
      const std::size_t i = (start + k) & (capacity - 1);
      if (slots[i] != nullptr && slots[i] != Taken()) Place(s.get(), t.get(), cap, slots[i], tags[i]);
    }
    slots = std::move(s);
    tags = std::move(t);
    capacity = cap;
    used = live;
    return true;
  }

  void Insert(UnitEntry* e) {
    Place(slots.get(), tags.get(), capacity, e, Hash(OwnNameView(e->Unit)));
    ++used;
    ++live;
  }

  // Indexes every entry of the list from first, in list order.
  bool Build(UnitEntry* first) {
    std::size_t count = 0;
    for (UnitEntry* e = first; e != nullptr; e = e->Next) ++count;
    std::size_t cap = 64;
    while (cap < 2 * (count + 1)) cap *= 2;
    if (!Grow(cap)) return false;
    for (UnitEntry* e = first; e != nullptr; e = e->Next) Insert(e);
    return true;
  }

  // Adds e.
  bool Add(UnitEntry* e) {
    if (3 * (used + 1) > 2 * capacity) {
      std::size_t cap = 64;
      while (cap < 2 * (live + 1)) cap *= 2;
      if (!Grow(cap)) return false;
    }
    Insert(e);
    return true;
  }

  // Takes out and returns the first entry stored under key (compared as
  // stored, key already upper-cased); nullptr when none.
  UnitEntry* TakeFirst(std::string_view key) {
    if (capacity == 0) return nullptr;
    const std::uint32_t h = Hash(key);
    for (std::size_t i = h & (capacity - 1); slots[i] != nullptr; i = (i + 1) & (capacity - 1)) {
      if (tags[i] == h && slots[i] != Taken() && UnitNameIs(slots[i]->Unit, key)) {
        UnitEntry* e = slots[i];
        slots[i] = Taken();
        --live;
        return e;
      }
    }
    return nullptr;
  }
};

// The unit's own name upper-cased, in `buffer`: the reader asks for no
// memory but the heap's, so that every refusal is "Not enough memory".
std::string_view UpperName(const UnitImage* u, char (&buffer)[80]) {
  const std::string_view name = OwnNameView(u);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    buffer[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return {buffer, name.size()};
}

}  // namespace

std::string_view ImageFaultText(ImageFault fault) {
  switch (fault) {
    case ImageFault::FileEnds: return "file ends inside the unit";
    case ImageFault::BadMagic: return "bad magic";
    case ImageFault::SymbolsBelow64: return "symbols size below 64";
    case ImageFault::BlockTooLarge: return "block larger than 65520";
    case ImageFault::NameListOutside: return "name list outside the symbols block";
    case ImageFault::NameListLoops: return "name list loops";
    case ImageFault::None: break;
  }
  return {};
}

ImageFault UnitImageFault(const std::uint8_t* symbols, bool wholeBlock) {
  if (std::memcmp(symbols, "ZKM6", 4) != 0) return ImageFault::BadMagic;
  const std::uint16_t size = HeaderWord(symbols, kOfsSymbolsSize);
  if (size < kHeaderSize) return ImageFault::SymbolsBelow64;
  // Block sizes above this round to 0 in 16 bits; no valid image has one.
  for (std::uint16_t ofs :
       {kOfsSymbolsSize, kOfsCodeSize, kOfsDataBlockSize, kOfsThirdBlockSize, kOfsFifthBlockSize}) {
    if (HeaderWord(symbols, ofs) > kMaxBlock) return ImageFault::BlockTooLarge;
  }
  if (!wholeBlock) return ImageFault::None;
  switch (NameListCheck(symbols, size)) {
    case NameListFault::Outside: return ImageFault::NameListOutside;
    case NameListFault::Loops: return ImageFault::NameListLoops;
    case NameListFault::None: break;
  }
  return ImageFault::None;
}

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

void ReadUnits(FileRec& f) {
  PaneRec& p = CurrentPane();
  const bool wasEmpty = p.FirstEntry == nullptr;
  UnitEntry* last = p.FirstEntry;
  for (UnitEntry* e = p.FirstEntry; e != nullptr; e = e->Next) last = e;
  NameIndex index;
  if (!index.Build(p.FirstEntry)) StoreStatus = StatusNoMemory;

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
    char upper[80];

    // Everything the new unit needs is had before anything leaves the pane,
    // so a failure keeps the unit it would have replaced.
    UnitEntry* e = NewUnitEntry();
    if (e == nullptr) {
      StoreStatus = StatusNoMemory;
      FreeUnit(unit);
      break;
    }
    // A unit read twice: the earlier one leaves, the later one takes its
    // place at the end. Only a unit that replaces none makes the list longer.
    UnitEntry* dup = index.TakeFirst(UpperName(unit, upper));
    if (dup == nullptr && p.UnitCount == kMaxUnits) {
      StoreStatus = StatusNoMemory;
      FreeBlock(e, sizeof(UnitEntry));
      FreeUnit(unit);
      break;
    }
    if (dup != nullptr) {
      if (dup == last) last = dup->Prev;
      RemoveUnit(dup);
    }
    e->Unit = unit;
    e->Marked = false;
    e->Next = nullptr;
    e->Prev = last;
    if (last == nullptr) {
      p.FirstEntry = e;
    } else {
      last->Next = e;
    }
    if (p.LastUnit != nullptr) p.LastUnit->NextUnit = unit;
    p.LastUnit = unit;
    last = e;
    ++p.UnitCount;
    if (!index.Add(e)) StoreStatus = StatusNoMemory;
  }

  if (StoreStatus != StatusOk && wasEmpty) p.UnitCount = 0;
}
