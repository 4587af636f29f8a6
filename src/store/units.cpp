/*
 * Reads and checks the name lists inside symbols blocks, and hands out and takes back the memory
 * of images, list entries and runs. Each name walk follows 16-bit offsets from the header until it
 * meets 0, held in by the rounded block size and a step limit, so damaged or looping lists still
 * end. An image is either one heap block of its own or part of a shared run, and the release
 * functions tell the two apart. A run is built by NewUnitRun, then GiveRunSlots, then RunEntryAt
 * for each slot; its hold count decides when it is freed.
 */
#include "store/units.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "common/blocks.h"
#include "platform/heap.h"

namespace {

// The smallest name-list entry: three bytes, the length, no name, four
// bytes and the next-entry word.
constexpr std::uint16_t kMinEntry = 10;

std::uint16_t WordAt(const std::uint8_t* b, std::size_t ofs) {
  return static_cast<std::uint16_t>(b[ofs] | (b[ofs + 1] << 8));
}

// The entry at o, its name and its next-entry word, lies inside limit bytes.
bool EntryInside(const std::uint8_t* sym, std::size_t limit, std::size_t o) {
  // The fixed part must fit before the length byte at o + 3 may be read. An entry at 64 with a
  // 5-byte name has its next-entry word at 64 + 8 + 5 = 77 and ends at 79.
  if (o + kMinEntry > limit) return false;
  return o + kMinEntry + sym[o + 3] <= limit;
}

// Offset of entry n of the name list, 0 when there is none. The walk never
// leaves the block and gives up after more steps than entries could fit.
std::uint16_t EntryOfs(const UnitImage* u, std::uint16_t n) {
  if (u == nullptr || u->Symbols == nullptr) return 0;
  const std::uint8_t* sym = u->Symbols;
  std::size_t limit = BlockSize(SymbolsSize(u));
  if (limit < kHeaderSize) return 0;
  std::size_t maxSteps = limit / kMinEntry;
  std::uint16_t o = WordAt(sym, kOfsNameList);
  for (std::size_t steps = 0; n > 0 && o != 0; ++steps, --n) {
    if (steps >= maxSteps || !EntryInside(sym, limit, o)) return 0;
    o = WordAt(sym, o + 8u + sym[o + 3]);
  }
  // The loop checks only the entries it steps over; the one it stops on is checked here, because
  // callers read its length and name without a test of their own.
  if (o != 0 && !EntryInside(sym, limit, o)) return 0;
  return o;
}

}  // namespace

std::string UnitNameAt(const UnitImage* u, std::uint16_t n) {
  std::uint16_t o = EntryOfs(u, n);
  if (o == 0) return {};
  const std::uint8_t* sym = u->Symbols;
  std::size_t len = sym[o + 3];
  if (len > kUnitNameMax) len = kUnitNameMax;
  return std::string(reinterpret_cast<const char*>(sym + o + 4), len);
}

std::string_view OwnNameView(const UnitImage* u) {
  std::uint16_t o = EntryOfs(u, 0);
  if (o == 0) return {};
  std::size_t len = u->Symbols[o + 3];
  if (len > kUnitNameMax) len = kUnitNameMax;
  return {reinterpret_cast<const char*>(u->Symbols + o + 4), len};
}

// A damaged list is counted up to its first bad entry, with no sign of the fault; NameListCheck is
// what reports one.
std::uint16_t UnitNameCount(const UnitImage* u) {
  if (u == nullptr || u->Symbols == nullptr) return 0;
  const std::uint8_t* sym = u->Symbols;
  std::size_t limit = BlockSize(SymbolsSize(u));
  if (limit < kHeaderSize) return 0;
  std::size_t maxEntries = limit / kMinEntry;
  std::uint16_t count = 0;
  std::uint16_t o = WordAt(sym, kOfsNameList);
  while (o != 0 && count < maxEntries && EntryInside(sym, limit, o)) {
    ++count;
    o = WordAt(sym, o + 8u + sym[o + 3]);
  }
  return count;
}

std::vector<std::string> UnitNameList(const UnitImage* u) {
  std::vector<std::string> names;
  if (u == nullptr || u->Symbols == nullptr) return names;
  const std::uint8_t* sym = u->Symbols;
  std::size_t limit = BlockSize(SymbolsSize(u));
  if (limit < kHeaderSize) return names;
  std::size_t maxEntries = limit / kMinEntry;
  std::uint16_t o = WordAt(sym, kOfsNameList);
  while (o != 0 && names.size() < maxEntries && EntryInside(sym, limit, o)) {
    const std::size_t len = sym[o + 3];
    names.emplace_back(reinterpret_cast<const char*>(sym + o + 4), len > kUnitNameMax ? kUnitNameMax : len);
    // The step uses the stored length, not the cut one: with a name of 100 bytes the next-entry
    // word still lies at o + 108.
    o = WordAt(sym, o + 8u + sym[o + 3]);
  }
  return names;
}

bool UnitNameIs(const UnitImage* u, std::string_view key) {
  std::uint16_t o = EntryOfs(u, 0);
  // A unit with no readable own name matches the empty key, just as UnitNameAt would give an empty
  // string for it.
  if (o == 0) return key.empty();
  std::size_t len = u->Symbols[o + 3];
  if (len > kUnitNameMax) len = kUnitNameMax;
  return std::string_view(reinterpret_cast<const char*>(u->Symbols + o + 4), len) == key;
}

bool NameListFits(const std::uint8_t* symbols, std::uint16_t symbolsSize) {
  return NameListCheck(symbols, symbolsSize) == NameListFault::None;
}

NameListFault NameListCheck(const std::uint8_t* symbols, std::uint16_t symbolsSize) {
  if (symbolsSize < kHeaderSize) return NameListFault::Outside;
  // The padding counts as inside: a symbols size of 70 lets entries reach up to byte 80.
  std::size_t limit = BlockSize(symbolsSize);
  std::size_t maxEntries = limit / kMinEntry;
  std::size_t count = 0;
  std::uint16_t o = WordAt(symbols, kOfsNameList);
  while (o != 0) {
    // Entries are at least 10 bytes, so a 64-byte block holds 6 at most; an entry that points to
    // itself is reported on the seventh pass.
    if (++count > maxEntries) return NameListFault::Loops;
    if (!EntryInside(symbols, limit, o)) return NameListFault::Outside;
    o = WordAt(symbols, o + 8u + symbols[o + 3]);
  }
  return NameListFault::None;
}

std::size_t UnitImageBytes(const std::uint8_t* header) {
  return BlockSize(sizeof(UnitImage)) + ImageFileBytes(header);
}


namespace {

// Points the image's five blocks, in file order, at the bytes from `at` on,
// each the size that `header` gives it rounded up to 16.
void PlaceBlocks(UnitImage* u, std::uint8_t* at, const std::uint8_t* header) {
  // `at` is captured by reference and moves on with each call, so the order of the calls below is
  // the layout.
  auto place = [&at, header](std::uint8_t*& block, std::uint16_t ofs) {
    block = at;
    at += BlockSize(HeaderWord(header, ofs));
  };
  // The third block comes before the data block here, unlike in the record. With sizes 70, 33, 0
  // and 7 the first four blocks start at 0, 80, 128 and 128: an empty block gets the address of
  // the next one, not nullptr.
  place(u->Symbols, kOfsSymbolsSize);
  place(u->CodeBlock, kOfsCodeSize);
  place(u->ThirdBlock, kOfsThirdBlockSize);
  place(u->DataBlock, kOfsDataBlockSize);
  place(u->FifthBlock, kOfsFifthBlockSize);
}

}  // namespace

UnitImage* NewUnitImage(const std::uint8_t* header) {
  // One request instead of six: a pane of many small units would otherwise
  // spend more on the heap's own bookkeeping than on the units.
  void* p = HeapGet(UnitImageBytes(header));
  if (p == nullptr) return nullptr;
  auto* u = new (p) UnitImage{};
  PlaceBlocks(u, static_cast<std::uint8_t*>(p) + BlockSize(sizeof(UnitImage)), header);
  // FreeUnit works out the size of the heap block from this copy, so its size words must stay
  // unchanged while the image lives. The symbols size must be at least kHeaderSize for the copy to
  // stay within its block.
  std::memcpy(u->Symbols, header, kHeaderSize);
  return u;
}

UnitEntry* NewUnitEntry() {
  void* p = nullptr;
  GetBlock(p, sizeof(UnitEntry));
  if (p == nullptr) return nullptr;
  return new (p) UnitEntry{};
}

void FreeUnit(UnitImage* u) {
  if (u == nullptr) return;
  // An image in a run has no heap block of its own; it only gives up its hold.
  if (u->Run != nullptr) return ReleaseRun(u->Run);
  HeapFree(u, UnitImageBytes(u->Symbols));
}

// FreeUnitEntry casts an entry's address to that of its slot, which holds only while Entry is the
// first member of a standard-layout type.
static_assert(std::is_standard_layout_v<UnitRunSlot>, "an entry must be where its slot is");

void FreeUnitEntry(UnitEntry* entry) {
  if (entry == nullptr) return;
  if (!entry->InRun) return FreeBlock(entry, sizeof(UnitEntry));
  // The entry is the first member of its slot, and the slot's image says
  // which run holds it.
  ReleaseRun(reinterpret_cast<UnitRunSlot*>(entry)->Image.Run);
}

UnitRun* NewUnitRun(std::size_t bytes) {
  void* record = HeapGet(sizeof(UnitRun));
  if (record == nullptr) return nullptr;
  void* block = HeapGet(bytes);
  if (block == nullptr) {
    // Both requests succeed or nothing is kept, so a caller that gets nullptr has nothing to
    // release.
    HeapFree(record, sizeof(UnitRun));
    return nullptr;
  }
  auto* run = new (record) UnitRun{};
  run->Bytes = static_cast<std::uint8_t*>(block);
  run->ByteCount = bytes;
  // The creator's hold keeps the run alive while slots are still being made, even if every unit
  // given out so far is released.
  run->Holds = 1;
  return run;
}

// The slots are raw memory until RunEntryAt constructs them. Call this once per run: a second call
// would overwrite the pointer to the first block. On failure the run is unchanged and its creator
// still holds it.
bool GiveRunSlots(UnitRun* run, std::size_t count) {
  void* slots = HeapGet(count * sizeof(UnitRunSlot));
  if (slots == nullptr) return false;
  run->Slots = static_cast<UnitRunSlot*>(slots);
  run->SlotCount = count;
  return true;
}

UnitEntry* RunEntryAt(UnitRun* run, std::size_t k, std::size_t offset) {
  auto* slot = new (&run->Slots[k]) UnitRunSlot{};
  UnitImage* u = &slot->Image;
  // The sizes come from the header already lying in the run, so the image's bytes must have been
  // read in before this call.
  PlaceBlocks(u, run->Bytes + offset, run->Bytes + offset);
  u->Run = run;
  slot->Entry.Unit = u;
  slot->Entry.InRun = true;
  // One hold is for the image and one for the entry, since they are released separately. A run of
  // 3 units stands at 7 until its creator lets go, then at 6.
  run->Holds += 2;
  return &slot->Entry;
}

void ReleaseRun(UnitRun* run) {
  if (--run->Holds != 0) return;
  // The record goes last because it holds the pointers and sizes of the other two blocks. The
  // image or entry whose release led here lies in these slots and is gone afterwards.
  HeapFree(run->Slots, run->SlotCount * sizeof(UnitRunSlot));
  HeapFree(run->Bytes, run->ByteCount);
  HeapFree(run, sizeof(UnitRun));
}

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

ImageFault NameListFaultOf(const std::uint8_t* symbols) {
  switch (NameListCheck(symbols, HeaderWord(symbols, kOfsSymbolsSize))) {
    case NameListFault::Outside: return ImageFault::NameListOutside;
    case NameListFault::Loops: return ImageFault::NameListLoops;
    case NameListFault::None: break;
  }
  return ImageFault::None;
}

ImageFault UnitImageFault(const std::uint8_t* symbols, bool wholeBlock) {
  const ImageFault fault = HeaderFault(symbols);
  // The name list is looked at only after the header passes, because its bounds come from the
  // header's symbols size.
  if (fault != ImageFault::None || !wholeBlock) return fault;
  return NameListFaultOf(symbols);
}

