#include "store/reader.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/blocks.h"
#include "common/strings.h"
#include "store/pane.h"
#include "store/status.h"

namespace {

// The list is 16-bit counted.
constexpr std::uint16_t kMaxUnits = 65535;

// Block sizes above this round to 0 in 16 bits; no valid image has one.
bool SizesFit(const std::uint8_t* header) {
  if (HeaderWord(header, kOfsSymbolsSize) < kHeaderSize) return false;
  for (std::uint16_t ofs : {kOfsSymbolsSize, kOfsCodeSize, kOfsDataBlockSize,
                            kOfsThirdBlockSize, kOfsFifthBlockSize}) {
    if (HeaderWord(header, ofs) > kMaxBlock) return false;
  }
  return true;
}

// The entries of the current pane by stored own name, each list in chain
// order, so that finding the unit a new image replaces takes no walk of the
// pane. Built once per read and kept up to date by it.
struct NameIndex {
  // Almost always one entry per name.
  std::unordered_map<std::string, std::vector<UnitEntry*>> byName;

  void Add(UnitEntry* e) { byName[UnitNameAt(e->Unit, 0)].push_back(e); }

  // Takes out and returns the first entry stored under key (compared as
  // stored, key already upper-cased); nullptr when none.
  UnitEntry* TakeFirst(const std::string& key) {
    auto it = byName.find(key);
    if (it == byName.end()) return nullptr;
    UnitEntry* e = it->second.front();
    it->second.erase(it->second.begin());
    if (it->second.empty()) byName.erase(it);
    return e;
  }
};

}  // namespace

void ReadBlock(FileRec& f, void* buffer, std::uint16_t n) {
  // After a read error nothing more is read, and it stays the failure told.
  if (n == 0 || StoreStatus == StatusReadError) return;
  std::uint16_t done = 0;
  if (ReadFile(f, buffer, n, done) != 0) {
    StoreStatus = StatusReadError;
    return;
  }
  if (done < n) StoreStatus = StatusFormatError;
}

UnitImage* ReadUnitImage(FileRec& f) {
  std::uint8_t header[kHeaderSize];
  std::memset(header, 0, sizeof header);
  ReadBlock(f, header, kHeaderSize);
  if (StoreStatus != StatusOk || std::memcmp(header, "ZKM6", 4) != 0 || !SizesFit(header)) {
    if (StoreStatus != StatusReadError) StoreStatus = StatusFormatError;
    return nullptr;
  }
  // These bytes are zero in memory as in every file that the store writes.
  std::memset(header + kOfsReserved, 0, kHeaderSize - kOfsReserved);

  const std::uint16_t symbols = HeaderWord(header, kOfsSymbolsSize);
  const std::uint16_t code = HeaderWord(header, kOfsCodeSize);
  const std::uint16_t third = HeaderWord(header, kOfsThirdBlockSize);
  const std::uint16_t data = HeaderWord(header, kOfsDataBlockSize);
  const std::uint16_t fifth = HeaderWord(header, kOfsFifthBlockSize);

  // The record and the five blocks come in one request.
  UnitImage* u = NewUnitImage(header);
  if (u == nullptr) {
    StoreStatus = StatusNoMemory;
    return nullptr;
  }

  // File order: symbols, code, third, data, fifth; each block in one transfer.
  ReadBlock(f, u->Symbols + kHeaderSize, static_cast<std::uint16_t>(BlockSize(symbols) - kHeaderSize));
  ReadBlock(f, u->CodeBlock, BlockSize(code));
  ReadBlock(f, u->ThirdBlock, BlockSize(third));
  ReadBlock(f, u->DataBlock, BlockSize(data));
  ReadBlock(f, u->FifthBlock, BlockSize(fifth));

  if (StoreStatus == StatusOk && !NameListFits(u->Symbols, symbols)) StoreStatus = StatusFormatError;
  if (StoreStatus != StatusOk) {
    FreeUnit(u);
    return nullptr;
  }
  return u;
}

void ReadUnits(FileRec& f) {
  PaneRec& p = CurrentPane();
  const bool wasEmpty = p.FirstEntry == nullptr;
  NameIndex index;
  index.byName.reserve(p.UnitCount);
  UnitEntry* last = p.FirstEntry;
  for (UnitEntry* e = p.FirstEntry; e != nullptr; e = e->Next) {
    index.Add(e);
    last = e;
  }

  for (;;) {
    if (StoreStatus != StatusOk) break;
    bool eof = false;
    if (FileEof(f, eof) != 0) {
      StoreStatus = StatusReadError;
      break;
    }
    if (eof) break;

    UnitImage* unit = ReadUnitImage(f);
    if (StoreStatus != StatusOk) break;

    // Everything the new unit needs is had before anything leaves the pane,
    // so a failure keeps the unit it would have replaced.
    UnitEntry* e = NewUnitEntry();
    if (e == nullptr) {
      StoreStatus = StatusNoMemory;
      FreeUnit(unit);
      break;
    }
    // A unit read twice: the earlier one leaves, the later one takes its
    // place at the end. Only a unit that replaces none makes the list longer.
    UnitEntry* dup = index.TakeFirst(UpperStr(UnitNameAt(unit, 0)));
    if (dup == nullptr && p.UnitCount == kMaxUnits) {
      StoreStatus = StatusNoMemory;
      FreeBlock(e, sizeof(UnitEntry));
      FreeUnit(unit);
      break;
    }
    if (dup != nullptr) {
      if (dup == last) last = dup->Prev;
      RemoveUnit(dup);
    }
    e->Unit = unit;
    e->Marked = false;
    e->Next = nullptr;
    e->Prev = last;
    if (last == nullptr) {
      p.FirstEntry = e;
    } else {
      last->Next = e;
    }
    if (p.LastUnit != nullptr) p.LastUnit->NextUnit = unit;
    p.LastUnit = unit;
    last = e;
    ++p.UnitCount;
    index.Add(e);
  }

  if (StoreStatus != StatusOk && wasEmpty) p.UnitCount = 0;
}
