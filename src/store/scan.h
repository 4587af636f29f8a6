// Reading a file of units image by image, for listings and checks: every
// image in file order, duplicates included, with where it lies in the file,
// and at the first damaged image what is wrong with it. The images go
// through the reader's own checks; of each one a record is kept (its names
// and sizes), not its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/reader.h"
#include "store/records.h"

// One unit of a scan, as a listing shows it.
struct ScannedUnit {
  std::string Name;               // as stored
  std::vector<std::string> Uses;  // every used unit, in list order
  std::uint16_t Code = 0;         // the three figures a pane shows,
  std::uint32_t Data = 0;         // the data size in full (the data block and
  std::uint16_t Symbols = 0;      // the extra data can pass 65535 together)
  std::uint32_t Offset = 0;       // of the image in the file
  std::uint32_t Bytes = 0;        // the image's length in the file
  // When asked for: a 128-bit digest of the image's bytes in file order,
  // header bytes 44-63 left out (the store writes them as zeros and they
  // belong to no unit). Two images whose digests agree are taken as the
  // same image; otherwise all zero.
  std::uint64_t Digest[2] = {0, 0};
};

enum class ScanOutcome : std::uint8_t {
  Read,        // every image is sound
  Missing,     // no such file
  Unreadable,  // the file exists but cannot be opened or read (or its existence checked)
  Damaged,     // an image is damaged: Fault, at image Count() + 1, FaultOffset
  NoMemory,    // the heap could not hold the records
};

struct LibraryScan {
  ScanOutcome Outcome = ScanOutcome::Read;
  RecordSet Units;  // the sound images read before any failure, in file order
  ImageFault Fault = ImageFault::None;
  std::uint32_t FaultOffset = 0;
  // Unreadable: what the system said of the call that failed ("open
  // /x/LIB.ZKB: Permission denied"); empty when no call of the system failed.
  std::string Cause;

  std::size_t Count() const { return Units.Count; }
  // Name n of unit i (0: its own name, 1...: the units it uses).
  std::string_view Name(std::size_t i, std::size_t n = 0) const { return Units.Name(Units.At(i), n); }
  std::size_t UsesCount(std::size_t i) const {
    const std::uint16_t names = Units.At(i).NameCount;
    return names == 0 ? 0 : names - 1u;
  }
  // Unit i as a listing shows it.
  ScannedUnit Unit(std::size_t i) const;
};

// Scans the file of the DOS name `name`, with each image's digest when
// `digests`. StoreStatus is 0 before and after.
LibraryScan ScanLibrary(std::string_view name, bool digests = false);
// Every unit of a scan as a listing shows it, in file order.
std::vector<ScannedUnit> ScannedUnits(const LibraryScan& scan);

// Adds a unit described by hand at the end of a scan, as a scan records it
// (it lies right after the unit before it: its Offset is not looked at);
// false when the heap cannot hold it.
bool AddScannedUnit(LibraryScan& scan, const ScannedUnit& u);
