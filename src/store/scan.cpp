/*
 * Opens a file, runs one ReadRecords pass over it and turns the way the pass ended into an
 * outcome, keeping the records gathered before any failure. Listing values are built from those
 * records only when asked for. A record holds its image's length but no offset, so a unit's place
 * is the sum of the lengths before it, and record order must stay file order. System failures met
 * on the way are taken into the scan's Cause.
 */
#include "store/scan.h"

#include <algorithm>
#include <cstring>

#include "common/blocks.h"
#include "common/filenames.h"
#include "platform/files.h"
#include "platform/osfailure.h"
#include "platform/transfers.h"
#include "store/status.h"
#include "store/units.h"

namespace {

// Unit i of the scan, which starts at `offset`, as a listing shows it.
ScannedUnit Describe(const LibraryScan& scan, std::size_t i, std::int64_t offset) {
  const RecordSet& Units = scan.Units;
  const UnitRecord& r = Units.At(i);
  ScannedUnit s;
  s.Name = std::string(Units.Name(r, 0));
  for (std::size_t n = 1; n < r.NameCount; ++n) s.Uses.emplace_back(Units.Name(r, n));
  s.Code = r.Code;
  s.Data = r.Data;
  s.Symbols = r.Symbols;
  s.Offset = static_cast<std::uint32_t>(offset);
  // Without digest chunks DigestOf has nothing to point into, so Digest keeps its zeros.
  if (!Units.DigestChunks.empty()) {
    const std::uint64_t* d = Units.DigestOf(i);
    s.Digest[0] = d[0];
    s.Digest[1] = d[1];
  }
  s.Bytes = r.Bytes;
  return s;
}

}  // namespace

ScannedUnit LibraryScan::Unit(std::size_t i) const { return Describe(*this, i, Units.OffsetOf(i)); }

std::vector<ScannedUnit> ScannedUnits(const LibraryScan& scan) {
  std::vector<ScannedUnit> units;
  units.reserve(scan.Count());
  // The offsets in one walk: asked for one by one, each would walk the
  // images before it.
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < scan.Count(); ++i) {
    units.push_back(Describe(scan, i, offset));
    // Images of 96, 128 and 80 bytes get offsets 0, 96 and 224.
    offset += scan.Units.At(i).Bytes;
  }
  return units;
}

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
    // Absence is tested first, so a missing file is Missing even when the open failed with
    // kNoMemory.
    scan.Outcome = found == FileMissing                        ? ScanOutcome::Missing
                   : found == FileNoMemory || err == kNoMemory ? ScanOutcome::NoMemory
                                                               : ScanOutcome::Unreadable;
    return scan;
  }
  std::int32_t size = 0;
  if (FileSizeOf(f, size) != 0) {
    scan.Outcome = ScanOutcome::Unreadable;
    OsFailure failure;
    if (TakeOsFailure(failure)) scan.Cause = OsFailureText(failure);
  } else {
    const PassOutcome pass =
        ReadRecords(f, size, digests ? RecordPass::EverythingWithDigests : RecordPass::Everything, scan.Units);
    switch (pass.End) {
      // Outcome already stands at Read.
      case PassEnd::Done: break;
      case PassEnd::Damaged:
        scan.Outcome = ScanOutcome::Damaged;
        scan.Fault = pass.Fault;
        // The narrowing loses nothing: an offset within the file is bounded by its 32-bit signed
        // size.
        scan.FaultOffset = static_cast<std::uint32_t>(pass.FaultOffset);
        break;
      case PassEnd::NoMemory:
      // Too many records counts as NoMemory too; ScanOutcome has no value of its own for it.
      case PassEnd::TooMany: scan.Outcome = ScanOutcome::NoMemory; break;
      case PassEnd::ReadError: {
        scan.Outcome = ScanOutcome::Unreadable;
        OsFailure failure;
        if (TakeOsFailure(failure)) scan.Cause = OsFailureText(failure);
        break;
      }
    }
  }
  // The file was only read: closing it cannot lose anything.
  (void)CloseFile(f);
  return scan;
}

bool AddScannedUnit(LibraryScan& scan, const ScannedUnit& u) {
  // Each name takes a length byte and its characters: "AB" using "DOS" and "" needs 3 + 4 + 1 = 8
  // bytes.
  std::size_t room = 1 + std::min(u.Name.size(), kUnitNameMax);
  for (const std::string& used : u.Uses) room += 1 + std::min(used.size(), kUnitNameMax);
  char* names = nullptr;
  UnitRecord* r = AppendRecord(scan.Units, room, names);
  if (r == nullptr) return false;
  auto put = [&](const std::string& name) {
    // The cut must match the one used for the room above, or the copy would run past the space
    // reserved.
    const std::size_t len = std::min(name.size(), kUnitNameMax);
    *names++ = static_cast<char>(len);
    std::memcpy(names, name.data(), len);
    names += len;
  };
  put(u.Name);
  for (const std::string& used : u.Uses) put(used);
  r->NameCount = static_cast<std::uint16_t>(1 + u.Uses.size());
  r->Bytes = u.Bytes;
  r->Code = u.Code;
  r->Data = u.Data;
  r->Symbols = u.Symbols;
  return true;
}
