// Builds unit images for tests, benchmarks and the demo library: valid ones
// from a name, the names it uses and the block sizes, and deliberately
// damaged ones. Everything the tests read is made here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct UnitDesc {
  std::string Name;
  std::vector<std::string> Uses;
  // 0 picks the smallest size that holds the header and the name list.
  std::uint16_t SymbolsSize = 0;
  std::uint16_t CodeSize = 0;
  std::uint16_t DataBlockSize = 0;
  std::uint16_t ThirdBlockSize = 0;
  std::uint16_t FifthBlockSize = 0;
  std::uint16_t DataExtraSize = 0;
  // Seeds the filler of the blocks, their rounding bytes and the header
  // bytes that the librarian does not interpret, so every unit differs.
  std::uint8_t Seed = 1;
  // Value of header bytes 44-63 in the image (0 in every file the
  // librarian writes; anything else must be read and written back as 0).
  std::uint8_t ReservedFill = 0;

  // The same unit with one thing changed, so that a test states in one
  // expression what it depends on: TestUnit("CRT", 2).WithUses({"SYSTEM"}).
  UnitDesc WithUses(std::vector<std::string> uses) const;
  UnitDesc WithCode(std::uint16_t size) const;
  UnitDesc WithData(std::uint16_t size) const;   // the data block
  UnitDesc WithExtra(std::uint16_t size) const;  // data beyond the image
  UnitDesc WithSymbols(std::uint16_t size) const;
  UnitDesc WithThird(std::uint16_t size) const;
  UnitDesc WithFifth(std::uint16_t size) const;
  UnitDesc WithReserved(std::uint8_t fill) const;
};

// The small unit that tests start from: a symbols block that just holds
// the name, a code block of 99 + seed bytes (units of different seeds differ
// in length too), data 20 + extra 4, third 8 and fifth 3; no size is a
// multiple of 16, so rounding bytes are carried. Bytes 44-63 are zero, as
// the librarian writes them.
UnitDesc TestUnit(std::string name, std::uint8_t seed = 1);

// Offsets of the header words. Block sizes are at most 65520 (a size above
// that rounds to 0 in 16 bits); BuildUnit cuts larger ones to 65520.
constexpr std::size_t kHdrNameList = 8;
constexpr std::size_t kHdrSymbols = 26;
constexpr std::size_t kHdrCode = 28;
constexpr std::size_t kHdrData = 30;
constexpr std::size_t kHdrThird = 32;
constexpr std::size_t kHdrFifth = 34;
constexpr std::size_t kHdrDataExtra = 36;

std::uint16_t Round16(std::uint16_t n);
// The smallest symbols size for a name and its uses list.
std::uint16_t MinSymbolsSize(const UnitDesc& desc);

// A valid image: symbols (header, name list at offset 64, filler), code,
// third, data and fifth blocks, each padded to a multiple of 16.
Bytes BuildUnit(const UnitDesc& desc);
// Images back to back.
Bytes BuildLibrary(const std::vector<UnitDesc>& descs);
// The same image as the librarian writes it back: bytes 44-63 zero.
Bytes Canonical(const UnitDesc& desc);
// A library of such images back to back.
Bytes CanonicalLibrary(const std::vector<UnitDesc>& descs);

void PutWord(Bytes& b, std::size_t ofs, std::uint16_t v);
std::uint16_t GetWord(const Bytes& b, std::size_t ofs);

bool WriteBytes(const std::string& path, const Bytes& b);
Bytes ReadBytes(const std::string& path);

// `count` units as a real library holds them, drawn from `seed` (the same
// seed gives the same units everywhere): distinct names of 3 to 8
// characters, each using 0 to 4 units met before it; code 16 to 200 bytes,
// data 0 to 64, small third and fifth blocks and symbol tables, and one unit
// in 50 larger (code up to 3000, symbols up to 400 bytes longer).
std::vector<UnitDesc> MixedDescs(std::size_t count, std::uint64_t seed);

// A desc from text "NAME,uses=A/B,code=N,data=N,third=N,fifth=N,extra=N,syms=N,seed=N,reserved=N";
// false with a reason when the text is not understood.
bool ParseUnitDesc(const std::string& text, UnitDesc& desc, std::string& error);
