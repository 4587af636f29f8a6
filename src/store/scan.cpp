#include "store/scan.h"

#include <iterator>
#include <utility>

// The digest's functions inline: no library to link, and the short inputs
// of small units take the quick paths.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "common/blocks.h"
#include "common/filenames.h"
#include "platform/files.h"
#include "platform/osfailure.h"
#include "platform/transfers.h"
#include "store/status.h"
#include "store/units.h"

namespace {

ScannedUnit Describe(const UnitImage* u, std::uint32_t offset) {
  ScannedUnit s;
  std::vector<std::string> names = UnitNameList(u);
  if (!names.empty()) {
    s.Name = std::move(names.front());
    s.Uses.assign(std::make_move_iterator(names.begin() + 1), std::make_move_iterator(names.end()));
  }
  s.Code = CodeSize(u);
  s.Data = std::uint32_t{DataExtraSize(u)} + DataBlockSize(u);
  s.Symbols = SymbolsSize(u);
  s.Offset = offset;
  s.Bytes = static_cast<std::uint32_t>(BlockSize(SymbolsSize(u))) + BlockSize(CodeSize(u)) +
            BlockSize(ThirdBlockSize(u)) + BlockSize(DataBlockSize(u)) + BlockSize(FifthBlockSize(u));
  return s;
}

// The image's blocks as the file holds them, rounding included; header
// bytes 44-63 are zero in memory whatever the file held there.
void TakeDigest(const UnitImage* u, ScannedUnit& s) {
  XXH3_state_t state;
  XXH3_128bits_reset(&state);
  const std::uint8_t* blocks[] = {u->Symbols, u->CodeBlock, u->ThirdBlock, u->DataBlock, u->FifthBlock};
  const std::uint16_t sizes[] = {SymbolsSize(u), CodeSize(u), ThirdBlockSize(u), DataBlockSize(u),
                                 FifthBlockSize(u)};
  for (int i = 0; i < 5; ++i) {
    if (sizes[i] != 0) XXH3_128bits_update(&state, blocks[i], BlockSize(sizes[i]));
  }
  const XXH128_hash_t h = XXH3_128bits_digest(&state);
  s.Digest[0] = h.low64;
  s.Digest[1] = h.high64;
}

}  // namespace

LibraryScan ScanLibrary(std::string_view name, bool digests) {
  LibraryScan scan;
  FileRec f;
  AssignFile(f, name);
  if (const int err = OpenExisting(f, FileMode::Input); err != 0) {
    // Not there at all, or there and unreadable (or not known to be absent).
    // The open's failure is taken before the check starts afresh.
    OsFailure failure;
    if (TakeOsFailure(failure)) scan.Cause = OsFailureText(failure);
    const FileCheck found = FileExists(name);
    scan.Outcome = found == FileMissing                        ? ScanOutcome::Missing
                   : found == FileNoMemory || err == kNoMemory ? ScanOutcome::NoMemory
                                                               : ScanOutcome::Unreadable;
    return scan;
  }
  std::uint32_t offset = 0;
  for (;;) {
    bool eof = false;
    if (FileEof(f, eof) != 0) {
      scan.Outcome = ScanOutcome::Unreadable;
      OsFailure failure;
      if (TakeOsFailure(failure)) scan.Cause = OsFailureText(failure);
      break;
    }
    if (eof) break;
    ImageFault fault = ImageFault::None;
    UnitImage* u = ReadUnitImage(f, &fault);
    if (StoreStatus != StatusOk) {
      scan.Outcome = StoreStatus == StatusFormatError ? ScanOutcome::Damaged
                     : StoreStatus == StatusNoMemory  ? ScanOutcome::NoMemory
                                                      : ScanOutcome::Unreadable;
      scan.Fault = fault;
      scan.FaultOffset = offset;
      if (scan.Outcome == ScanOutcome::Unreadable) scan.Cause = StoreCause();
      SetStoreStatus(StatusOk);
      break;
    }
    scan.Units.push_back(Describe(u, offset));
    if (digests) TakeDigest(u, scan.Units.back());
    offset += scan.Units.back().Bytes;
    FreeUnit(u);
  }
  // The file was only read: closing it cannot lose anything.
  (void)CloseFile(f);
  return scan;
}
