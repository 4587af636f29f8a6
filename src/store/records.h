// The units of a file as one pass over it leaves them: for each image a
// record of where it lies, its sizes and its names, not its bytes. The
// file is read front to back through one reused buffer, each header and
// name list checked as it passes (the checks of the reader), so that a
// library of any size is listed, checked or loaded in a few mebibytes; a
// save reads the kept images again from the file (writer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "store/units.h"

// A record tells no offset: the images of a file lie back to back and each
// has its record, so an image starts where the one before it ends
// (RecordSet::OffsetOf).
struct UnitRecord {
  std::uint32_t Bytes = 0;       // its length in the file: five blocks rounded to 16
  std::uint32_t NamesAt = 0;     // where its names lie in the set's name store
  std::uint32_t HeaderSum = 0;   // of header bytes 0-43, which a save checks again
  std::uint32_t Data = 0;        // the data size shown: data block and extra data
  std::uint16_t Code = 0;        // the code size
  std::uint16_t Symbols = 0;     // the symbols size
  std::uint16_t NameCount = 0;   // names kept: its own, and the used ones when the pass keeps them
  bool Gone = false;             // deleted, or replaced by a later unit of its name
};

// A block of the program's heap (heap.h), given back with the size it was
// asked for: the account then shows every record set given back, and the
// heap's limits reach them.
struct HeapBlock {
  void* Ptr = nullptr;
  std::size_t Bytes = 0;

  HeapBlock() = default;
  explicit HeapBlock(std::size_t bytes);
  HeapBlock(HeapBlock&& other) noexcept : Ptr(other.Ptr), Bytes(other.Bytes) { other.Ptr = nullptr; }
  HeapBlock& operator=(HeapBlock&& other) noexcept;
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  ~HeapBlock();
};

// The records of one file, in file order, with their names; for a library
// loaded in batch mode also an index by stored own name.
struct RecordSet {
  static constexpr std::size_t kChunkRecords = 4096;
  static constexpr std::size_t kNameChunk = 65536;

  std::vector<HeapBlock> Chunks;  // of kChunkRecords records each
  std::size_t Count = 0;  // records made
  std::size_t Live = 0;   // records not gone
  std::vector<HeapBlock> NameChunks;  // of kNameChunk bytes each
  std::size_t NameUsed = 0;  // bytes used in the last name chunk
  // With digests (RecordPass::EverythingWithDigests): two words a record,
  // in chunks of kChunkRecords.
  std::vector<HeapBlock> DigestChunks;
  // A library's pass buffer, kept from its load for the copy at its save
  // (not copied with the set).
  HeapBlock Buffer;

  // The index: slots of record number + 1 (0 empty, kTaken for a record
  // taken out) and the hash of the record's stored own name.
  struct Slot {
    std::uint32_t Record;
    std::uint32_t Hash;
  };
  static constexpr std::uint32_t kTaken = 0xFFFFFFFFu;
  // Made at the first lookups that are more than a few (until then, and
  // without memory for it, a lookup walks the records).
  mutable HeapBlock Slots;  // Capacity slots
  mutable std::size_t Capacity = 0;
  mutable std::size_t SlotsUsed = 0;
  mutable std::size_t Walks = 0;  // lookups made without the index

  RecordSet() = default;
  RecordSet(RecordSet&&) = default;
  RecordSet& operator=(RecordSet&&) = default;
  // A copy of its own (a listing's units kept beside another's).
  RecordSet(const RecordSet& other);
  RecordSet& operator=(const RecordSet& other);

  UnitRecord& At(std::size_t i) { return static_cast<UnitRecord*>(Chunks[i / kChunkRecords].Ptr)[i % kChunkRecords]; }
  const UnitRecord& At(std::size_t i) const {
    return static_cast<const UnitRecord*>(Chunks[i / kChunkRecords].Ptr)[i % kChunkRecords];
  }
  Slot* SlotAt() const { return static_cast<Slot*>(Slots.Ptr); }
  const std::uint64_t* DigestOf(std::size_t i) const {
    return static_cast<const std::uint64_t*>(DigestChunks[i / kChunkRecords].Ptr) + 2 * (i % kChunkRecords);
  }
  // Where image i starts in the file: the images before it, back to back.
  std::int64_t OffsetOf(std::size_t i) const;
  // Name n of the record (0: its own name), as stored, cut to 79 characters.
  std::string_view Name(const UnitRecord& r, std::size_t n) const;
  std::string_view OwnName(const UnitRecord& r) const { return Name(r, 0); }
  // Every name of the record in order (its own first), as Name gives them,
  // in one walk: asked for one by one, the names of a unit that uses
  // thousands of units would cost a walk each.
  template <typename Take>
  void ForNames(const UnitRecord& r, Take take) const {
    if (r.NameCount == 0) return;
    const char* p = static_cast<const char*>(NameChunks[r.NamesAt >> 16].Ptr) + (r.NamesAt & 0xFFFFu);
    for (std::size_t n = 0; n < r.NameCount; ++n) {
      const auto len = static_cast<std::uint8_t>(*p);
      take(std::string_view(p + 1, len));
      p += 1 + len;
    }
  }

  // The first record that is not gone whose stored own name is `key`,
  // or -1.
  long Find(std::string_view key) const;
  // As Find, taking the record out of the set (gone, no longer found).
  long TakeFirst(std::string_view key);
  // The number of records not gone whose stored own name is `key`.
  std::size_t CountStored(std::string_view key) const;
  // Takes record i out of the set.
  void Take(std::size_t i);
  void Clear();
};

// A new record at the end of the set, not gone, with room for names of
// `nameBytes` bytes in all (each name its length byte, then its characters,
// at most 79), which the caller writes at `names` and counts in NameCount;
// nullptr when the heap cannot supply it.
UnitRecord* AppendRecord(RecordSet& set, std::size_t nameBytes, char*& names);

// What a pass keeps and how it treats images of one name.
enum class RecordPass : std::uint8_t {
  // Every image, with its used units' names; nothing replaced (listings
  // and checks).
  Everything,
  // As Everything, with a 128-bit digest of each image's bytes (header
  // bytes 44-63 left out) for comparisons.
  EverythingWithDigests,
  // The units a pane would hold: own names only, an image replacing the
  // first unit stored as its name upper-cased, at most 65535 units, an
  // index by name.
  Library,
};

enum class PassEnd : std::uint8_t {
  Done,       // every image to the end is sound
  Damaged,    // an image is damaged: Fault, FaultOffset
  ReadError,  // a read failed; the system's failure is the pending one (osfailure.h)
  NoMemory,   // the heap could not hold the records
  TooMany,    // more than 65535 units to keep (Library)
};

struct PassOutcome {
  PassEnd End = PassEnd::Done;
  ImageFault Fault = ImageFault::None;  // a format error's reason
  std::int64_t FaultOffset = 0;         // where the damaged image starts
};

// The pass buffer's size: large beside the system's cost of a read, small
// beside a library.
constexpr std::size_t kPassBuffer = 1024 * 1024;

// Reads the open file f from its start (where it stands just opened) up to
// `size` bytes into `set`, which must be empty. After a read error no other
// call of the system is made, so that the failure told is still pending.
PassOutcome ReadRecords(FileRec& f, std::int64_t size, RecordPass pass, RecordSet& set);

// A pass over an open file through a buffer of kPassBuffer bytes: the bytes
// from Offset() on, as far as Have() made them come. Have() may move the
// buffer's bytes, so nothing may point into it across a call.
struct FilePass {
  FileRec& File;
  std::uint8_t* Buf;
  std::int64_t Limit;  // no byte at or past it is read
  std::int64_t BufStart = 0;  // file offset of Buf[0]
  std::size_t Len = 0;        // bytes in the buffer
  std::size_t At = 0;         // the next byte of the pass
  bool Failed = false;        // a read failed (the pending OS failure tells it)
  bool Ended = false;         // the file ended before Limit

  std::int64_t Offset() const { return BufStart + static_cast<std::int64_t>(At); }
  std::uint8_t* Here() { return Buf + At; }
  // Whether n bytes (at most kPassBuffer) from Offset() are in the buffer,
  // reading on when they are not; false at the end of the file or Limit, or
  // when a read failed.
  bool Have(std::size_t n) { return Len - At >= n || Refill(n); }
  // Have() when the buffer holds fewer than n bytes from Offset().
  bool Refill(std::size_t n);
};

// The buffer for a pass over a file (kPassBuffer bytes): the set's own
// when it keeps one, otherwise one made here; nullptr when the heap cannot
// supply it.
std::uint8_t* PassBufferOf(RecordSet& set, HeapBlock& made);

// Whether the image at `image` (at least its whole symbols block, header
// bytes 44-63 already zero) is still what `r` says of it.
bool ImageMatchesRecord(const RecordSet& set, const UnitRecord& r, const std::uint8_t* image, std::size_t avail);
