// Units in memory: the image of one unit, a pane's unit list, and the
// operations that take a unit out of a pane.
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

struct UnitImage {
  std::uint8_t* Symbols = nullptr;  // BlockSize(SymbolsSize) bytes, header first
  std::uint8_t* CodeBlock = nullptr;
  std::uint8_t* DataBlock = nullptr;
  std::uint8_t* ThirdBlock = nullptr;
  std::uint8_t* FifthBlock = nullptr;
  UnitImage* NextUnit = nullptr;
};

struct UnitEntry {
  UnitImage* Unit = nullptr;
  bool Marked = false;
  UnitEntry* Prev = nullptr;
  UnitEntry* Next = nullptr;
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

std::uint16_t HeaderWord(const std::uint8_t* header, std::uint16_t ofs);
std::uint16_t NameListOfs(const UnitImage* u);
std::uint16_t SymbolsSize(const UnitImage* u);
std::uint16_t CodeSize(const UnitImage* u);
std::uint16_t DataBlockSize(const UnitImage* u);
std::uint16_t ThirdBlockSize(const UnitImage* u);
std::uint16_t FifthBlockSize(const UnitImage* u);
std::uint16_t DataExtraSize(const UnitImage* u);

// Entry n of the unit's name list (0: its own name); empty beyond the list.
// Names come as stored, cut to 79 characters.
std::string UnitNameAt(const UnitImage* u, std::uint16_t n);
// UnitNameAt(u, 0) as a view into the unit's symbols block, without making
// a string (which could be refused memory); valid while the unit lives.
std::string_view OwnNameView(const UnitImage* u);
// The number of entries of the unit's name list (its own name and those of
// the units it uses), counted as UnitNameAt walks it; an entry may hold an
// empty name.
std::uint16_t UnitNameCount(const UnitImage* u);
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

// A new image for the 64-byte header `header`: the record and room for the
// five blocks in one heap request, each part counted in its size rounded
// up to 16 bytes (BlockSize), the header copied to the start of the symbols
// block and the rest of the blocks uninitialised. nullptr when the heap
// cannot supply it. Every image, read or copied, is made so: FreeUnit gives
// it back whole.
UnitImage* NewUnitImage(const std::uint8_t* header);
// The bytes NewUnitImage requests for an image with this header.
std::size_t UnitImageBytes(const std::uint8_t* header);
// A new list entry from the heap (GetBlock with the entry's size), not
// linked, not marked; nullptr when the heap cannot supply it. An entry is
// released with FreeBlock(entry, sizeof(UnitEntry)).
UnitEntry* NewUnitEntry();
// Releases the image with its blocks (sizes from the image's own header);
// does nothing for nullptr.
void FreeUnit(UnitImage* u);
// Takes the first unit of the current pane's chain whose stored name equals
// UpperStr(name) out of the chain only; nullptr when none matches.
UnitImage* UnlinkUnit(std::string_view name);
// Takes exactly the image u out of the current pane's chain only (a unit
// found by identity, so a stored name in lower case or a name held twice
// cannot make another unit leave instead).
void UnlinkImage(UnitImage* u);
// Takes the entry and its unit out of the current pane completely: chain,
// list, count and memory.
void RemoveUnit(UnitEntry* entry);
void ResetPane();
void ClearPane();
// Releases every entry of the current pane and its unit, and leaves the
// list empty (count 0, bar on line 1); the name, the file and the flags
// stay. What a failed read put into a pane that was empty goes this way.
void FreePaneUnits();
