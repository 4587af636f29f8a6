// Reading a file of units image by image, for listings and checks: every
// image in file order, duplicates included, with where it lies in the file,
// and at the first damaged image what is wrong with it. The images go
// through the reader's own checks; nothing is kept in a pane.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/reader.h"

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
  Damaged,     // an image is damaged: Fault, at image Units.size() + 1, FaultOffset
  NoMemory,    // the heap could not hold an image
};

struct LibraryScan {
  ScanOutcome Outcome = ScanOutcome::Read;
  std::vector<ScannedUnit> Units;  // the sound images read before any failure
  ImageFault Fault = ImageFault::None;
  std::uint32_t FaultOffset = 0;
  // Unreadable: what the system said of the call that failed ("open
  // /x/LIB.ZKB: Permission denied"); empty when no call of the system failed.
  std::string Cause;
};

// Scans the file of the DOS name `name`, with each image's digest when
// `digests`. StoreStatus is 0 before and after.
LibraryScan ScanLibrary(std::string_view name, bool digests = false);
