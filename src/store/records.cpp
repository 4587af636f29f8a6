#include "store/records.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "common/blocks.h"
#include "platform/cp437.h"
#include "platform/heap.h"
#include "platform/transfers.h"

// The digest's functions inline: no library to link, and the short inputs
// of small units take the quick paths.
#define XXH_INLINE_ALL
#include <xxhash.h>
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

// A sum of header bytes 0-43 (44-63 are no part of the unit): each 8-byte
// word through its own multiplier, so that the words are worked on side by
// side and a change in any of them changes the sum.
std::uint32_t SumOfHeader(const std::uint8_t* image) {
  auto word = [image](std::size_t at) {
    std::uint64_t w = 0;
    std::memcpy(&w, image + at, at + 8 <= kOfsReserved ? 8 : kOfsReserved - at);
    return w;
  };
  std::uint64_t h = word(0) * 0x9E3779B97F4A7C15ull;
  h ^= std::rotl(word(8) * 0xC2B2AE3D27D4EB4Full, 7);
  h ^= std::rotl(word(16) * 0x165667B19E3779F9ull, 14);
  h ^= std::rotl(word(24) * 0xD6E8FEB86659FD93ull, 21);
  h ^= std::rotl(word(32) * 0xFF51AFD7ED558CCDull, 28);
  h ^= std::rotl(word(40) * 0xC4CEB9FE1A85EC53ull, 35);
  h ^= h >> 29;
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// The hash of a stored own name in a record set's index: its characters
// gathered eight to a word, each word mixed in.
std::uint32_t NameHash(std::string_view name) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ name.size();
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    w = (w << 8) | static_cast<std::uint8_t>(name[i]);
    if ((i & 7) == 7) {
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      w = 0;
    }
  }
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<std::uint32_t>(h);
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
    // Eight bytes more than are used: a name can be read a word at a time.
    HeapBlock chunk(RecordSet::kNameChunk + 8);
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

// The slot of the first record not taken whose stored own name is key; -1.
long SlotOf(const RecordSet& set, std::string_view key, std::uint32_t h) {
  if (set.Capacity == 0) return -1;
  for (std::size_t i = h & (set.Capacity - 1);; i = (i + 1) & (set.Capacity - 1)) {
    const RecordSet::Slot& s = set.SlotAt()[i];
    if (s.Record == 0) return -1;
    if (s.Record != RecordSet::kTaken && s.Hash == h && set.OwnName(set.At(s.Record - 1)) == key) {
      return static_cast<long>(i);
    }
  }
}

// RecordSet::TakeFirst with the key's hash worked out already.
long TakeFirstHashed(RecordSet& set, std::string_view key, std::uint32_t h) {
  const long slot = SlotOf(set, key, h);
  if (slot < 0) return -1;
  RecordSet::Slot& s = set.SlotAt()[static_cast<std::size_t>(slot)];
  const std::size_t i = s.Record - 1;
  s.Record = RecordSet::kTaken;
  set.At(i).Gone = true;
  --set.Live;
  return static_cast<long>(i);
}

}  // namespace

namespace {

// AppendRecord, inline for the pass, which makes one for every image: the
// common case (room in the last chunks) takes no call.
inline UnitRecord* NewRecord(RecordSet& set, std::size_t nameBytes, char*& names) {
  std::uint32_t at = 0;
  if (!set.NameChunks.empty() && set.NameUsed + nameBytes <= RecordSet::kNameChunk) {
    at = static_cast<std::uint32_t>(((set.NameChunks.size() - 1) << 16) | set.NameUsed);
    names = static_cast<char*>(set.NameChunks.back().Ptr) + set.NameUsed;
    set.NameUsed += nameBytes;
  } else if ((names = NameRoom(set, nameBytes, at)) == nullptr) {
    return nullptr;
  }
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

}  // namespace

UnitRecord* AppendRecord(RecordSet& set, std::size_t nameBytes, char*& names) {
  return NewRecord(set, nameBytes, names);
}

std::string_view RecordSet::Name(const UnitRecord& r, std::size_t n) const {
  if (n >= r.NameCount) return {};
  const char* p = NamesStart(*this, r);
  for (; n > 0; --n) p += 1 + static_cast<std::uint8_t>(*p);
  return {p + 1, static_cast<std::uint8_t>(*p)};
}

namespace {

// Lookups before the index is worth making: each walks the records.
constexpr std::size_t kWalksBeforeIndex = 16;

// The index of the records not gone, in file order (the first found along
// a name's probe run is the first in the file); without memory for it the
// lookups go on walking the records.
void EnsureIndex(const RecordSet& set) {
  if (set.Capacity != 0 || ++set.Walks <= kWalksBeforeIndex) return;
  std::size_t cap = 64;
  while (cap < 2 * (set.Live + 1)) cap *= 2;
  HeapBlock block(cap * sizeof(RecordSet::Slot));
  if (block.Ptr == nullptr) return;
  auto* slots = static_cast<RecordSet::Slot*>(block.Ptr);
  std::fill(slots, slots + cap, RecordSet::Slot{0, 0});
  for (std::size_t i = 0; i < set.Count; ++i) {
    if (!set.At(i).Gone) Place(slots, cap, static_cast<std::uint32_t>(i + 1), NameHash(set.OwnName(set.At(i))));
  }
  set.Slots = std::move(block);
  set.Capacity = cap;
  set.SlotsUsed = set.Live;
}

// The first record not gone whose stored own name is `key`, by a walk.
long WalkFor(const RecordSet& set, std::string_view key) {
  for (std::size_t i = 0; i < set.Count; ++i) {
    const UnitRecord& r = set.At(i);
    if (r.Gone || r.NameCount == 0) {
      if (!r.Gone && key.empty()) return static_cast<long>(i);
      continue;
    }
    // The length and the first character first: most names differ there.
    const char* name = NamesStart(set, r);
    if (static_cast<std::uint8_t>(name[0]) != key.size() || (!key.empty() && name[1] != key[0])) continue;
    if (std::string_view(name + 1, key.size()) == key) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

long RecordSet::Find(std::string_view key) const {
  EnsureIndex(*this);
  if (Capacity == 0) return WalkFor(*this, key);
  const long slot = SlotOf(*this, key, NameHash(key));
  return slot < 0 ? -1 : static_cast<long>(SlotAt()[static_cast<std::size_t>(slot)].Record - 1);
}

long RecordSet::TakeFirst(std::string_view key) {
  EnsureIndex(*this);
  if (Capacity != 0) return TakeFirstHashed(*this, key, NameHash(key));
  const long i = WalkFor(*this, key);
  if (i >= 0) {
    At(static_cast<std::size_t>(i)).Gone = true;
    --Live;
  }
  return i;
}

std::size_t RecordSet::CountStored(std::string_view key) const {
  std::size_t n = 0;
  EnsureIndex(*this);
  if (Capacity == 0) {
    for (std::size_t i = 0; i < Count; ++i) n += !At(i).Gone && OwnName(At(i)) == key ? 1 : 0;
    return n;
  }
  const std::uint32_t h = NameHash(key);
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
    const std::uint32_t h = NameHash(OwnName(r));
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
  CopyBlocks(other.DigestChunks, DigestChunks);
  Count = other.Count;
  Live = other.Live;
  NameUsed = other.NameUsed;
  Buffer = HeapBlock();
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

bool FilePass::Refill(std::size_t n) {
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

std::uint8_t* PassBufferOf(RecordSet& set, HeapBlock& made) {
  if (set.Buffer.Ptr != nullptr) return static_cast<std::uint8_t*>(set.Buffer.Ptr);
  made = HeapBlock(kPassBuffer);
  return static_cast<std::uint8_t*>(made.Ptr);
}

std::int64_t RecordSet::OffsetOf(std::size_t i) const {
  std::int64_t offset = 0;
  for (std::size_t k = 0; k < i; ++k) offset += At(k).Bytes;
  return offset;
}

bool ImageMatchesRecord(const RecordSet& set, const UnitRecord& r, const std::uint8_t* image, std::size_t avail) {
  if (avail < kHeaderSize || UnitImageFault(image, false) != ImageFault::None) return false;
  if (ImageFileBytes(image) != r.Bytes || SumOfHeader(image) != r.HeaderSum) return false;
  // The own name, where the header (the same as the record's) says it is.
  const std::size_t limit = BlockSize(HeaderWord(image, kOfsSymbolsSize));
  if (avail < limit) return false;
  const std::uint16_t o = WordAt(image, kOfsNameList);
  if (o == 0) return r.NameCount == 0;
  if (o + 10u > limit || o + 10u + image[o + 3] > limit || r.NameCount == 0) return false;
  const std::size_t len = std::min<std::size_t>(image[o + 3], kUnitNameMax);
  return std::string_view(reinterpret_cast<const char*>(image + o + 4), len) == set.OwnName(r);
}

namespace {

// The name upper-cased into `key`; whether that changed it.
bool UpperInto(std::string_view name, char (&key)[80]) {
  bool changed = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    key[i] = UpperAZ(name[i]);
    changed = changed || key[i] != name[i];
  }
  return changed;
}

// A hash of the name upper-cased as UpperAZ does it, for telling names
// apart: a name of up to eight characters (nearly every one) upper-cased
// as one word, without a branch per character; a longer one as NameHash.
// The name must lie in a record set's name store, which keeps a word of
// room behind every name.
std::uint32_t UpperNameHash(std::string_view name) {
  if (name.size() > 8) {
    char key[80];
    UpperInto(name, key);
    return NameHash({key, name.size()});
  }
  std::uint64_t w = 0;
  if (!name.empty()) std::memcpy(&w, name.data(), 8);
  if (name.size() < 8) w &= (std::uint64_t{1} << (8 * name.size())) - 1;
  // The bytes a-z (below 80h) lose their 20h bit.
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
  const std::uint64_t low = w & kLow7;
  const std::uint64_t lower = (low + 0x1F1F1F1F1F1F1F1Full) & ~(low + 0x0505050505050505ull) & ~w & kHigh;
  w ^= lower >> 2;
  std::uint64_t h = (w ^ (std::uint64_t{name.size()} << 59)) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h);
}

// The units a pane keeps of the records of a whole file, in file order: a
// later image replaces the first unit still there that is stored as its own
// name upper-cased, and at most kMaxPaneUnits units stay. Worked out without
// a lookup per image (the slots of a table for a large library lie far
// apart, and waiting for each in turn was most of the time): the records are
// sorted by the hash of their upper-cased names, with the sort's passes
// running through memory in order, and only records of one hash can
// replace each other. Within a name, the units stored in upper case wait in
// file order to be replaced, each by the next record of that name.
//
// The sort's two arrays lie in the pass's buffer `room` (kPassBuffer bytes,
// done with until the save reads through it again) when they fit there, as
// they do for every library a pane can hold; otherwise they are made here.
PassEnd KeepAsAPane(RecordSet& set, std::uint8_t* room) {
  const std::size_t n = set.Count;
  const bool inRoom = 2 * n * sizeof(std::uint64_t) <= kPassBuffer;
  HeapBlock keysBlock, spareBlock;
  if (!inRoom) {
    keysBlock = HeapBlock(n * sizeof(std::uint64_t));
    spareBlock = HeapBlock(n * sizeof(std::uint64_t));
    if (keysBlock.Ptr == nullptr || spareBlock.Ptr == nullptr) return PassEnd::NoMemory;
  }
  auto* keys = inRoom ? reinterpret_cast<std::uint64_t*>(room) : static_cast<std::uint64_t*>(keysBlock.Ptr);
  auto* spare = inRoom ? keys + n : static_cast<std::uint64_t*>(spareBlock.Ptr);
  // Sorted by the hash, eleven bits at a time (three passes for its 32
  // bits, the counts of all three taken as the keys are made); each pass
  // keeps the order of the one before, so records of one hash stay in file
  // order.
  constexpr int kDigitBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  static_assert(3 * kDigitBits >= 32);
  std::uint32_t counts[3 * kDigits] = {};
  std::uint32_t* at[3] = {counts, counts + kDigits, counts + 2 * kDigits};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t h = UpperNameHash(set.OwnName(set.At(i)));
    keys[i] = std::uint64_t{h} << 32 | i;
    ++at[0][h & (kDigits - 1)];
    ++at[1][(h >> kDigitBits) & (kDigits - 1)];
    ++at[2][h >> (2 * kDigitBits)];
  }
  for (std::uint32_t* c : at) {
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b < kDigits; ++b) {
      const std::uint32_t here = c[b];
      c[b] = sum;
      sum += here;
    }
  }
  for (int pass = 0; pass < 3; ++pass) {
    const int shift = 32 + pass * kDigitBits;
    std::uint32_t* c = at[pass];
    for (std::size_t i = 0; i < n; ++i) spare[c[(keys[i] >> shift) & (kDigits - 1)]++] = keys[i];
    std::swap(keys, spare);
  }
  // `spare` now marks, by record, the records that replaced one.
  std::fill(spare, spare + n, 0);
  std::vector<std::uint32_t> waiting;  // the units stored in upper case of one hash, in file order
  for (std::size_t from = 0; from < n;) {
    std::size_t to = from + 1;
    while (to < n && keys[to] >> 32 == keys[from] >> 32) ++to;
    if (to - from > 1) {
      waiting.clear();
      std::size_t head = 0;
      for (std::size_t k = from; k < to; ++k) {
        const auto i = static_cast<std::uint32_t>(keys[k]);
        char key[80];
        const std::string_view name = set.OwnName(set.At(i));
        const bool upper = !UpperInto(name, key);
        const std::string_view keyName(key, name.size());
        // The first waiting unit stored as this key: nearly always the
        // first of them (one hash, one name).
        for (std::size_t w = head; w < waiting.size(); ++w) {
          const std::uint32_t j = waiting[w];
          if (set.At(j).Gone || set.OwnName(set.At(j)) != keyName) continue;
          set.At(j).Gone = true;
          spare[i] = 1;
          if (w == head) ++head;
          break;
        }
        while (head < waiting.size() && set.At(waiting[head]).Gone) ++head;
        if (upper) waiting.push_back(i);
      }
    }
    from = to;
  }
  // In file order: the pane's count at each image, and the first image that
  // would take it past what it holds.
  set.Live = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (spare[i] != 0) continue;
    if (set.Live == kMaxPaneUnits) return PassEnd::TooMany;
    ++set.Live;
  }
  return PassEnd::Done;
}

}  // namespace

PassOutcome ReadRecords(FileRec& f, std::int64_t size, RecordPass pass, RecordSet& set) {
  PassOutcome out;
  const bool library = pass == RecordPass::Library;
  HeapBlock buffer(kPassBuffer);
  if (buffer.Ptr == nullptr) {
    out.End = PassEnd::NoMemory;
    return out;
  }
  FilePass s{f, static_cast<std::uint8_t*>(buffer.Ptr), size};
  // A library's save copies its units through the same buffer.
  struct Keep {
    bool Library;
    RecordSet& Set;
    HeapBlock& Buffer;
    ~Keep() {
      if (Library && Set.Count != 0) Set.Buffer = std::move(Buffer);
    }
  } keep{library, set, buffer};
  // Set when the pass stops short of the file's end for a damaged image
  // that is not the first: a read error further on is still the failure
  // told, as for a load that reads the file whole.
  bool readOn = false;
  while (s.Offset() < size) {
    const std::int64_t offset = s.Offset();
    if (!s.Have(kHeaderSize)) {
      if (s.Failed) break;
      // A file that became shorter since its size was taken, and ends with
      // an image, has its images all the same.
      if (s.Len == s.At) break;
      out.Fault = ImageFault::FileEnds;
    } else if (out.Fault = UnitImageFault(s.Here(), false); out.Fault == ImageFault::None) {
      // (A first header that is wrong: the file is no library, and is not
      // read on.)
      const std::size_t bytes = ImageFileBytes(s.Here());
      readOn = true;
      if (!s.Have(bytes)) {
        if (s.Failed) break;
        out.Fault = ImageFault::FileEnds;
      } else {
        std::uint8_t* image = s.Here();
        std::memset(image + kOfsReserved, 0, kHeaderSize - kOfsReserved);
        const std::uint16_t symbols = HeaderWord(image, kOfsSymbolsSize);
        // The name list checked as NameListCheck checks it (every entry
        // inside the block, no more entries than fit), in the same walk
        // that counts the names to keep and the room they take.
        const std::size_t limit = BlockSize(symbols);
        const std::size_t maxEntries = limit / 10;
        const std::size_t most = library ? 1 : SIZE_MAX;
        std::size_t entries = 0;
        std::size_t count = 0;
        std::size_t room = 0;
        for (std::uint16_t o = WordAt(image, kOfsNameList); o != 0;) {
          if (++entries > maxEntries) {
            out.Fault = ImageFault::NameListLoops;
            break;
          }
          const std::size_t len = o + 10u <= limit ? image[o + 3] : 0;
          if (o + 10u > limit || o + 10u + len > limit) {
            out.Fault = ImageFault::NameListOutside;
            break;
          }
          if (count < most) {
            ++count;
            room += 1 + std::min(len, kUnitNameMax);
          }
          o = WordAt(image, o + 8u + len);
        }
        if (out.Fault == ImageFault::None) {
          char* names = nullptr;
          UnitRecord* r = NewRecord(set, room, names);
          if (r == nullptr) {
            out.End = PassEnd::NoMemory;
            return out;
          }
          WalkNames(image, most, [&](std::string_view name) {
            *names++ = static_cast<char>(name.size());
            std::memcpy(names, name.data(), name.size());
            names += name.size();
          });
          if (pass == RecordPass::EverythingWithDigests) {
            const std::size_t i = set.Count - 1;
            if (i % RecordSet::kChunkRecords == 0) {
              HeapBlock chunk(RecordSet::kChunkRecords * 2 * sizeof(std::uint64_t));
              if (chunk.Ptr == nullptr) {
                // The image that found no memory is not one of those read.
                --set.Count;
                --set.Live;
                out.End = PassEnd::NoMemory;
                return out;
              }
              set.DigestChunks.push_back(std::move(chunk));
            }
            // The image's bytes as the file holds them, bytes 44-63 zero.
            const XXH128_hash_t h = XXH3_128bits(image, bytes);
            auto* d = const_cast<std::uint64_t*>(set.DigestOf(i));
            d[0] = h.low64;
            d[1] = h.high64;
          }
          r->Bytes = static_cast<std::uint32_t>(bytes);
          r->NameCount = static_cast<std::uint16_t>(count);
          r->HeaderSum = SumOfHeader(image);
          r->Code = HeaderWord(image, kOfsCodeSize);
          r->Symbols = symbols;
          r->Data = std::uint32_t{HeaderWord(image, kOfsDataExtraSize)} + HeaderWord(image, kOfsDataBlockSize);
          s.At += bytes;
          continue;
        }
      }
    }
    out.End = PassEnd::Damaged;
    out.FaultOffset = offset;
    break;
  }
  if (library && readOn && !s.Failed && out.End != PassEnd::Done) {
    while (s.Have(1)) s.At = s.Len;
  }
  if (s.Failed) {
    out.End = PassEnd::ReadError;
    out.Fault = ImageFault::None;
    return out;
  }
  // The sound images before any damage, kept as a pane keeps them; more
  // units than a pane holds are told before the damage.
  if (library) {
    const PassEnd kept = KeepAsAPane(set, s.Buf);
    if (kept != PassEnd::Done) out.End = kept;
  }
  return out;
}
