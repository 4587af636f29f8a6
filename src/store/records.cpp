#include "store/records.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/blocks.h"
#include "platform/cp437.h"
#include "platform/heap.h"
#include "platform/transfers.h"
#include "store/nameindex.h"

HeapBlock::HeapBlock(std::size_t bytes) : Ptr(HeapGet(bytes)), Bytes(bytes) {}

HeapBlock& HeapBlock::operator=(HeapBlock&& other) noexcept {
  if (this != &other) {
    HeapFree(Ptr, Bytes);
    Ptr = other.Ptr;
    Bytes = other.Bytes;
    other.Ptr = nullptr;
  }
  return *this;
}

HeapBlock::~HeapBlock() { HeapFree(Ptr, Bytes); }

namespace {

std::uint16_t WordAt(const std::uint8_t* b, std::size_t ofs) {
  return static_cast<std::uint16_t>(b[ofs] | (b[ofs + 1] << 8));
}

std::uint32_t SumOfHeader(const std::uint8_t* image) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < kOfsReserved; ++i) h = (h ^ image[i]) * 16777619u;
  return h;
}

// The names of the name list of a sound symbols block (NameListCheck found
// nothing wrong), each cut to kUnitNameMax characters, given to `take` in
// list order; at most `most` of them.
template <typename Take>
void WalkNames(const std::uint8_t* sym, std::size_t most, Take take) {
  std::uint16_t o = WordAt(sym, kOfsNameList);
  for (std::size_t n = 0; o != 0 && n < most; ++n) {
    const std::size_t len = sym[o + 3];
    take(std::string_view(reinterpret_cast<const char*>(sym + o + 4), std::min(len, kUnitNameMax)));
    o = WordAt(sym, o + 8u + len);
  }
}

// Where the names of a record start: a chunk number and an offset in it.
const char* NamesStart(const RecordSet& set, const UnitRecord& r) {
  return static_cast<const char*>(set.NameChunks[r.NamesAt >> 16].Ptr) + (r.NamesAt & 0xFFFFu);
}

// Room for `bytes` bytes of names in one chunk; nullptr when the heap
// cannot supply a new chunk.
char* NameRoom(RecordSet& set, std::size_t bytes, std::uint32_t& at) {
  if (set.NameChunks.empty() || set.NameUsed + bytes > RecordSet::kNameChunk) {
    HeapBlock chunk(RecordSet::kNameChunk);
    if (chunk.Ptr == nullptr) return nullptr;
    set.NameChunks.push_back(std::move(chunk));
    set.NameUsed = 0;
  }
  at = static_cast<std::uint32_t>(((set.NameChunks.size() - 1) << 16) | set.NameUsed);
  char* room = static_cast<char*>(set.NameChunks.back().Ptr) + set.NameUsed;
  set.NameUsed += bytes;
  return room;
}

void Place(RecordSet::Slot* into, std::size_t cap, std::uint32_t record, std::uint32_t h) {
  std::size_t i = h & (cap - 1);
  while (into[i].Record != 0) i = (i + 1) & (cap - 1);
  into[i] = {record, h};
}

// A table of cap slots in place of the present one. Each probe run moves
// whole and in order, starting after an empty slot, so records of equal
// names keep their file order along their run.
bool Grow(RecordSet& set, std::size_t cap) {
  HeapBlock block(cap * sizeof(RecordSet::Slot));
  if (block.Ptr == nullptr) return false;
  auto* s = static_cast<RecordSet::Slot*>(block.Ptr);
  std::fill(s, s + cap, RecordSet::Slot{0, 0});
  const RecordSet::Slot* old = set.SlotAt();
  std::size_t start = 0;
  while (set.Capacity != 0 && old[start].Record != 0) ++start;
  std::size_t live = 0;
  for (std::size_t k = 0; k < set.Capacity; ++k) {
    const RecordSet::Slot& from = old[(start + k) & (set.Capacity - 1)];
    if (from.Record != 0 && from.Record != RecordSet::kTaken) {
      Place(s, cap, from.Record, from.Hash);
      ++live;
    }
  }
  set.Slots = std::move(block);
  set.Capacity = cap;
  set.SlotsUsed = live;
  return true;
}

bool Index(RecordSet& set, std::size_t record, std::string_view name) {
  if (3 * (set.SlotsUsed + 1) > 2 * set.Capacity && !Grow(set, std::max<std::size_t>(64, 2 * set.Capacity))) {
    return false;
  }
  Place(set.SlotAt(), set.Capacity, static_cast<std::uint32_t>(record + 1), NameIndex::Hash(name));
  ++set.SlotsUsed;
  return true;
}

// The slot of the first record not taken whose stored own name is key; -1.
long SlotOf(const RecordSet& set, std::string_view key) {
  if (set.Capacity == 0) return -1;
  const std::uint32_t h = NameIndex::Hash(key);
  for (std::size_t i = h & (set.Capacity - 1);; i = (i + 1) & (set.Capacity - 1)) {
    const RecordSet::Slot& s = set.SlotAt()[i];
    if (s.Record == 0) return -1;
    if (s.Record != RecordSet::kTaken && s.Hash == h && set.OwnName(set.At(s.Record - 1)) == key) {
      return static_cast<long>(i);
    }
  }
}

}  // namespace

UnitRecord* AppendRecord(RecordSet& set, std::size_t nameBytes, char*& names) {
  std::uint32_t at = 0;
  names = NameRoom(set, nameBytes, at);
  if (names == nullptr) return nullptr;
  if (set.Count % RecordSet::kChunkRecords == 0) {
    HeapBlock chunk(RecordSet::kChunkRecords * sizeof(UnitRecord));
    if (chunk.Ptr == nullptr) return nullptr;
    set.Chunks.push_back(std::move(chunk));
  }
  UnitRecord* r = &set.At(set.Count);
  *r = UnitRecord{};
  r->NamesAt = at;
  ++set.Count;
  ++set.Live;
  return r;
}

std::string_view RecordSet::Name(const UnitRecord& r, std::size_t n) const {
  if (n >= r.NameCount) return {};
  const char* p = NamesStart(*this, r);
  for (; n > 0; --n) p += 1 + static_cast<std::uint8_t>(*p);
  return {p + 1, static_cast<std::uint8_t>(*p)};
}

long RecordSet::Find(std::string_view key) const {
  const long slot = SlotOf(*this, key);
  return slot < 0 ? -1 : static_cast<long>(SlotAt()[static_cast<std::size_t>(slot)].Record - 1);
}

long RecordSet::TakeFirst(std::string_view key) {
  const long slot = SlotOf(*this, key);
  if (slot < 0) return -1;
  Slot& s = SlotAt()[static_cast<std::size_t>(slot)];
  const std::size_t i = s.Record - 1;
  s.Record = kTaken;
  UnitRecord& r = At(i);
  r.Gone = true;
  --Live;
  return static_cast<long>(i);
}

std::size_t RecordSet::CountStored(std::string_view key) const {
  std::size_t n = 0;
  if (Capacity == 0) return n;
  const std::uint32_t h = NameIndex::Hash(key);
  const Slot* slots = SlotAt();
  for (std::size_t i = h & (Capacity - 1); slots[i].Record != 0; i = (i + 1) & (Capacity - 1)) {
    if (slots[i].Record != kTaken && slots[i].Hash == h && OwnName(At(slots[i].Record - 1)) == key) ++n;
  }
  return n;
}

void RecordSet::Take(std::size_t i) {
  UnitRecord& r = At(i);
  if (r.Gone) return;
  // Its slot: the first along its name's run that holds it.
  if (Capacity != 0) {
    const std::uint32_t h = NameIndex::Hash(OwnName(r));
    Slot* slots = SlotAt();
    for (std::size_t k = h & (Capacity - 1); slots[k].Record != 0; k = (k + 1) & (Capacity - 1)) {
      if (slots[k].Record == i + 1) {
        slots[k].Record = kTaken;
        break;
      }
    }
  }
  r.Gone = true;
  --Live;
}

namespace {

// A copy of each block; a block the heap cannot supply ends the program
// as any refused copy of a container does.
void CopyBlocks(const std::vector<HeapBlock>& from, std::vector<HeapBlock>& to) {
  to.clear();
  for (const HeapBlock& block : from) {
    HeapBlock copy(block.Bytes);
    if (copy.Ptr == nullptr) throw std::bad_alloc();
    std::memcpy(copy.Ptr, block.Ptr, block.Bytes);
    to.push_back(std::move(copy));
  }
}

}  // namespace

RecordSet::RecordSet(const RecordSet& other) { *this = other; }

RecordSet& RecordSet::operator=(const RecordSet& other) {
  if (this == &other) return *this;
  CopyBlocks(other.Chunks, Chunks);
  CopyBlocks(other.NameChunks, NameChunks);
  Count = other.Count;
  Live = other.Live;
  NameUsed = other.NameUsed;
  Slots = HeapBlock();
  if (other.Capacity != 0) {
    Slots = HeapBlock(other.Slots.Bytes);
    if (Slots.Ptr == nullptr) throw std::bad_alloc();
    std::memcpy(Slots.Ptr, other.Slots.Ptr, other.Slots.Bytes);
  }
  Capacity = other.Capacity;
  SlotsUsed = other.SlotsUsed;
  return *this;
}

void RecordSet::Clear() { *this = RecordSet{}; }

bool FilePass::Have(std::size_t n) {
  if (Len - At >= n) return true;
  if (Failed || Ended) return false;
  // What is left moves to the front; the rest of the buffer is read anew.
  std::memmove(Buf, Buf + At, Len - At);
  BufStart += static_cast<std::int64_t>(At);
  Len -= At;
  At = 0;
  while (Len < n) {
    const std::int64_t left = Limit - (BufStart + static_cast<std::int64_t>(Len));
    if (left <= 0) {
      Ended = true;
      return false;
    }
    const std::size_t ask = static_cast<std::size_t>(std::min<std::int64_t>(left, kPassBuffer - Len));
    std::size_t got = 0;
    const int err = ReadFileInto(File, Buf + Len, ask, got);
    Len += got;
    if (err != 0) {
      Failed = true;
      return false;
    }
    if (got < ask) {
      Ended = true;
      return Len >= n;
    }
  }
  return true;
}

HeapBlock NewPassBuffer() { return HeapBlock(kPassBuffer); }

bool ImageMatchesRecord(const RecordSet& set, const UnitRecord& r, const std::uint8_t* image, std::size_t avail) {
  if (avail < kHeaderSize || UnitImageFault(image, false) != ImageFault::None) return false;
  if (ImageFileBytes(image) != r.Bytes || SumOfHeader(image) != r.HeaderSum) return false;
  const std::uint16_t symbols = HeaderWord(image, kOfsSymbolsSize);
  if (avail < BlockSize(symbols) || NameListCheck(image, symbols) != NameListFault::None) return false;
  std::string_view own;
  bool any = false;
  WalkNames(image, 1, [&](std::string_view name) {
    own = name;
    any = true;
  });
  return any == (r.NameCount > 0) && own == set.OwnName(r);
}

PassOutcome ReadRecords(FileRec& f, std::int64_t size, RecordPass pass, RecordSet& set) {
  PassOutcome out;
  HeapBlock buffer = NewPassBuffer();
  if (buffer.Ptr == nullptr) {
    out.End = PassEnd::NoMemory;
    return out;
  }
  const bool library = pass == RecordPass::Library;
  FilePass s{f, static_cast<std::uint8_t*>(buffer.Ptr), size};
  // Set when the pass stops short of the file's end for a reason of its
  // own: a read error further on is still the failure told.
  bool readOn = false;
  while (s.Offset() < size) {
    const std::int64_t offset = s.Offset();
    if (!s.Have(kHeaderSize)) {
      if (s.Failed) break;
      // A file that became shorter since its size was taken, and ends with
      // an image, has its images all the same.
      if (s.Len == s.At) break;
      out.Fault = ImageFault::FileEnds;
    } else if (out.Fault = UnitImageFault(s.Here(), false); out.Fault != ImageFault::None) {
      // A first header that is wrong: the file is no library, and is not
      // read on.
    } else {
      const std::size_t bytes = ImageFileBytes(s.Here());
      readOn = true;
      if (!s.Have(bytes)) {
        if (s.Failed) break;
        out.Fault = ImageFault::FileEnds;
      } else {
        std::uint8_t* image = s.Here();
        std::memset(image + kOfsReserved, 0, kHeaderSize - kOfsReserved);
        const std::uint16_t symbols = HeaderWord(image, kOfsSymbolsSize);
        switch (NameListCheck(image, symbols)) {
          case NameListFault::Outside: out.Fault = ImageFault::NameListOutside; break;
          case NameListFault::Loops: out.Fault = ImageFault::NameListLoops; break;
          case NameListFault::None: break;
        }
        if (out.Fault == ImageFault::None) {
          // The names to keep, and the room they take.
          const std::size_t most = library ? 1 : SIZE_MAX;
          std::size_t count = 0;
          std::size_t room = 0;
          WalkNames(image, most, [&](std::string_view name) {
            ++count;
            room += 1 + name.size();
          });
          std::string_view own;
          WalkNames(image, 1, [&](std::string_view name) { own = name; });
          if (library) {
            // A unit read twice: the earlier one leaves, the later one takes
            // its place at the end; only one that replaces none makes the
            // pane fuller.
            char key[80];
            for (std::size_t i = 0; i < own.size(); ++i) key[i] = UpperAZ(own[i]);
            if (set.TakeFirst({key, own.size()}) < 0 && set.Live == kMaxPaneUnits) {
              out.End = PassEnd::TooMany;
              break;
            }
          }
          char* names = nullptr;
          UnitRecord* r = AppendRecord(set, room, names);
          if (r == nullptr) {
            out.End = PassEnd::NoMemory;
            return out;
          }
          WalkNames(image, most, [&](std::string_view name) {
            *names++ = static_cast<char>(name.size());
            std::memcpy(names, name.data(), name.size());
            names += name.size();
          });
          r->Offset = offset;
          r->Bytes = static_cast<std::uint32_t>(bytes);
          r->NameCount = static_cast<std::uint16_t>(count);
          r->HeaderSum = SumOfHeader(image);
          r->Code = HeaderWord(image, kOfsCodeSize);
          r->Symbols = symbols;
          r->Data = std::uint32_t{HeaderWord(image, kOfsDataExtraSize)} + HeaderWord(image, kOfsDataBlockSize);
          if (library && !Index(set, set.Count - 1, own)) {
            out.End = PassEnd::NoMemory;
            return out;
          }
          s.At += bytes;
          continue;
        }
      }
    }
    out.End = PassEnd::Damaged;
    out.FaultOffset = offset;
    break;
  }
  if (s.Failed) {
    out.End = PassEnd::ReadError;
    out.Fault = ImageFault::None;
    return out;
  }
  // A library whose images stop early is read to its end all the same: an
  // error of the disk further on is what is told, as a load that reads the
  // file whole tells it.
  if (library && readOn && out.End != PassEnd::Done) {
    while (s.Have(1)) s.At = s.Len;
    if (s.Failed) {
      out.End = PassEnd::ReadError;
      out.Fault = ImageFault::None;
    }
  }
  return out;
}
