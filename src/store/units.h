// Units in memory: the image of one unit, the entries of a pane's unit
// list, and the runs that images read in one go share.
//
// On disk an image is five blocks (symbols with its 64-byte header, code,
// third, data, fifth), each rounded up to 16 bytes. In memory the symbols
// block is kept exactly as read, except header bytes 44-63, which are zero
// (they are zero in every file the store writes and ignored when read).
// Addresses are wider than the four bytes per reference that the header has
// room for, so the references live in this record beside the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/blocks.h"

struct UnitRun;

struct UnitImage {
  std::uint8_t* Symbols = nullptr;  // BlockSize(SymbolsSize) bytes, header first
  std::uint8_t* CodeBlock = nullptr;
  std::uint8_t* DataBlock = nullptr;
  std::uint8_t* ThirdBlock = nullptr;
  std::uint8_t* FifthBlock = nullptr;
  UnitImage* NextUnit = nullptr;
  UnitRun* Run = nullptr;  // the run it was read in; nullptr for an image of its own
};

struct UnitEntry {
  UnitImage* Unit = nullptr;
  bool Marked = false;
  bool InRun = false;  // a slot of a run (UnitRunSlot), not a block of its own
  UnitEntry* Prev = nullptr;
  UnitEntry* Next = nullptr;
};

// The images of a file read in one go lie in one heap block, exactly as
// they lay in the file (each image's five blocks one after the other, so
// the images of a run are saved from where they lie, in a few large
// writes); their records and list entries lie side by side in a second
// block. A library of tens of thousands of small units so costs two heap
// requests and a few dozen bytes a unit instead of two requests a unit.
// The blocks go back to the heap when the last record or entry of the run
// is released (and its creator has let go): until then a unit that left a
// pane keeps its bytes.
struct UnitRunSlot {
  UnitEntry Entry;
  UnitImage Image;
};
struct UnitRun {
  std::uint8_t* Bytes = nullptr;  // ByteCount bytes
  std::size_t ByteCount = 0;
  UnitRunSlot* Slots = nullptr;  // SlotCount slots
  std::size_t SlotCount = 0;
  std::size_t Holds = 0;  // records and entries given out, and the creator's hold
};

constexpr std::uint16_t kHeaderSize = 64;
constexpr std::uint16_t kMaxBlock = 65520;

// Header offsets (16-bit words, least significant byte first).
enum : std::uint16_t {
  kOfsNameList = 8,
  kOfsSymbolsSize = 26,
  kOfsCodeSize = 28,
  kOfsDataBlockSize = 30,
  kOfsThirdBlockSize = 32,
  kOfsFifthBlockSize = 34,
  kOfsDataExtraSize = 36,
  kOfsReserved = 44,  // bytes 44-63
};

inline std::uint16_t HeaderWord(const std::uint8_t* header, std::uint16_t ofs) {
  return static_cast<std::uint16_t>(header[ofs] | (header[ofs + 1] << 8));
}
inline std::uint16_t NameListOfs(const UnitImage* u) { return HeaderWord(u->Symbols, kOfsNameList); }
inline std::uint16_t SymbolsSize(const UnitImage* u) { return HeaderWord(u->Symbols, kOfsSymbolsSize); }
inline std::uint16_t CodeSize(const UnitImage* u) { return HeaderWord(u->Symbols, kOfsCodeSize); }
inline std::uint16_t DataBlockSize(const UnitImage* u) { return HeaderWord(u->Symbols, kOfsDataBlockSize); }
inline std::uint16_t ThirdBlockSize(const UnitImage* u) { return HeaderWord(u->Symbols, kOfsThirdBlockSize); }
inline std::uint16_t FifthBlockSize(const UnitImage* u) { return HeaderWord(u->Symbols, kOfsFifthBlockSize); }
inline std::uint16_t DataExtraSize(const UnitImage* u) { return HeaderWord(u->Symbols, kOfsDataExtraSize); }

// Asks the processor early for the first bytes of an image: its header and,
// where the name list starts (as nearly always) right behind it, its own
// name. A walk over the units of a large pane reads these few bytes of each
// image, and images of many sizes lie too irregularly in memory for the
// processor to guess the next; waiting for each in turn would be most of the
// walk's time. For a walk that writes the header, `forWrite`.
inline void PrefetchImageStart(const UnitImage* u, bool forWrite = false) {
  // An image without a name list may end before the last of these bytes:
  // the addresses are only hints, worked out as numbers, never as pointers
  // past the image.
  const auto at = reinterpret_cast<std::uintptr_t>(u->Symbols);
  const auto* header = reinterpret_cast<const void*>(at);
  const auto* headerEnd = reinterpret_cast<const void*>(at + kHeaderSize - 1);
  const auto* name = reinterpret_cast<const void*>(at + kHeaderSize + 15);
  if (forWrite) {
    __builtin_prefetch(header, 1);
    __builtin_prefetch(headerEnd, 1);
  } else {
    __builtin_prefetch(header);
    __builtin_prefetch(headerEnd);
  }
  __builtin_prefetch(name);
}

// Goes a few units ahead of a walk over a pane's chain of units or its list
// of entries, asking for the start of each image it passes
// (PrefetchImageStart).
inline const UnitImage* ImageOf(const UnitImage* u) { return u; }
inline const UnitImage* ImageOf(const UnitEntry* e) { return e->Unit; }
inline const UnitImage* NextOf(const UnitImage* u) { return u->NextUnit; }
inline const UnitEntry* NextOf(const UnitEntry* e) { return e->Next; }
template <typename Node>
struct WalkAhead {
  static constexpr int kUnits = 12;
  const Node* Ahead;
  bool ForWrite;
  WalkAhead(const Node* first, bool forWrite) : Ahead(first), ForWrite(forWrite) {
    for (int i = 0; i < kUnits && Ahead != nullptr; ++i) Step();
  }
  // One unit further: called once for each unit the walk comes to.
  void Step() {
    if (Ahead == nullptr) return;
    PrefetchImageStart(ImageOf(Ahead), ForWrite);
    Ahead = NextOf(Ahead);
  }
};

// The most units a pane holds: its count is 16 bits.
constexpr std::uint16_t kMaxPaneUnits = 65535;

// Names are kept as stored, cut to this many characters.
constexpr std::size_t kUnitNameMax = 79;

// Entry n of the unit's name list (0: its own name); empty beyond the list.
// Names come as stored, cut to kUnitNameMax characters.
std::string UnitNameAt(const UnitImage* u, std::uint16_t n);
// UnitNameAt(u, 0) as a view into the unit's symbols block, without making
// a string (which could be refused memory); valid while the unit lives.
std::string_view OwnNameView(const UnitImage* u);
// The number of entries of the unit's name list (its own name and those of
// the units it uses), counted as UnitNameAt walks it; an entry may hold an
// empty name.
std::uint16_t UnitNameCount(const UnitImage* u);
// Every entry of the name list in order, UnitNameAt(u, 0) to
// UnitNameAt(u, UnitNameCount(u) - 1), in one walk of the list: asked for
// one by one, the names of a unit that uses thousands of units would cost
// a walk each.
std::vector<std::string> UnitNameList(const UnitImage* u);
// UnitNameAt(u, 0) == key, without making the string (lookups walk whole
// chains with it).
bool UnitNameIs(const UnitImage* u, std::string_view key);

// True when the name list of a symbols block of BlockSize(symbolsSize)
// bytes starts, runs and ends inside it, without a loop: every entry (its
// length byte, its name and its next-entry word) lies inside the block.
// Header bytes 44-63 are taken as they stand in `symbols`.
bool NameListFits(const std::uint8_t* symbols, std::uint16_t symbolsSize);
// Why NameListFits is false: an entry reaches outside the block, or the list
// holds more entries than fit in it (it loops).
enum class NameListFault : std::uint8_t { None, Outside, Loops };
NameListFault NameListCheck(const std::uint8_t* symbols, std::uint16_t symbolsSize);

// What makes an image unreadable ("Unit format error"), the first found.
enum class ImageFault : std::uint8_t {
  None,
  FileEnds,         // the file ends inside the unit
  BadMagic,         // it does not begin with "ZKM6"
  SymbolsBelow64,   // the symbols block is smaller than its header
  BlockTooLarge,    // a block size above 65520
  NameListOutside,  // a name-list entry lies outside the symbols block
  NameListLoops,    // more entries than fit in the block
};
// The fault in plain words ("bad magic", ...); empty for None.
std::string_view ImageFaultText(ImageFault fault);
// The checks of an image's header alone (UnitImageFault without its name
// list), inline for the passes that check every image of a library.
inline ImageFault HeaderFault(const std::uint8_t* header) {
  if (header[0] != 'Z' || header[1] != 'K' || header[2] != 'M' || header[3] != '6') return ImageFault::BadMagic;
  if (HeaderWord(header, kOfsSymbolsSize) < kHeaderSize) return ImageFault::SymbolsBelow64;
  // Block sizes above this round to 0 in 16 bits; no valid image has one.
  if (HeaderWord(header, kOfsSymbolsSize) > kMaxBlock || HeaderWord(header, kOfsCodeSize) > kMaxBlock ||
      HeaderWord(header, kOfsDataBlockSize) > kMaxBlock || HeaderWord(header, kOfsThirdBlockSize) > kMaxBlock ||
      HeaderWord(header, kOfsFifthBlockSize) > kMaxBlock) {
    return ImageFault::BlockTooLarge;
  }
  return ImageFault::None;
}
// The fault of the name list of a whole symbols block whose header is sound
// (HeaderFault found none).
ImageFault NameListFaultOf(const std::uint8_t* symbols);
// The checks of one image: of its header alone, and, when `symbols` holds
// the whole symbols block as read, of its name list too.
ImageFault UnitImageFault(const std::uint8_t* symbols, bool wholeBlock);

// A new image for the 64-byte header `header`: the record and room for the
// five blocks in one heap request, each part counted in its size rounded
// up to 16 bytes (BlockSize), the header copied to the start of the symbols
// block and the rest of the blocks uninitialised. nullptr when the heap
// cannot supply it. Every image, read or copied, is made so: FreeUnit gives
// it back whole.
UnitImage* NewUnitImage(const std::uint8_t* header);
// The bytes NewUnitImage requests for an image with this header.
std::size_t UnitImageBytes(const std::uint8_t* header);
// The bytes the image with this header takes in a file: its five blocks,
// each rounded up to 16. (Inline: a pass over a library asks it of every
// image twice.)
inline std::size_t ImageFileBytes(const std::uint8_t* header) {
  return std::size_t{BlockSize(HeaderWord(header, kOfsSymbolsSize))} + BlockSize(HeaderWord(header, kOfsCodeSize)) +
         BlockSize(HeaderWord(header, kOfsThirdBlockSize)) + BlockSize(HeaderWord(header, kOfsDataBlockSize)) +
         BlockSize(HeaderWord(header, kOfsFifthBlockSize));
}
// A new run of `bytes` bytes and no slots yet, held by its creator; nullptr
// when the heap cannot supply it.
UnitRun* NewUnitRun(std::size_t bytes);
// Room for `count` slots; false when the heap cannot supply it.
bool GiveRunSlots(UnitRun* run, std::size_t count);
// Slot k of the run made into the image whose symbols block starts `offset`
// bytes into the run's bytes (its blocks following in file order), and its
// entry, not linked, not marked. Both are released as any other: FreeUnit
// and FreeUnitEntry.
UnitEntry* RunEntryAt(UnitRun* run, std::size_t k, std::size_t offset);
// Lets go of one hold on the run: the creator's, or that of one of its
// records or entries. The last one gives the run back to the heap.
void ReleaseRun(UnitRun* run);

// A new list entry from the heap (GetBlock with the entry's size), not
// linked, not marked; nullptr when the heap cannot supply it.
UnitEntry* NewUnitEntry();
// Releases an entry, of its own or of a run; does nothing for nullptr.
void FreeUnitEntry(UnitEntry* entry);
// Releases the image with its blocks (sizes from the image's own header);
// does nothing for nullptr.
void FreeUnit(UnitImage* u);
