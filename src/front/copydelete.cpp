#include "front/copydelete.h"

#include <cstring>
#include <new>
#include <string>

#include "common/blocks.h"
#include "common/filenames.h"
#include "common/strings.h"
#include "front/panes.h"
#include "platform/dirsearch.h"
#include "platform/dosnames.h"
#include "platform/files.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "store/nameindex.h"
#include "store/pane.h"
#include "store/status.h"
#include "store/unitops.h"
#include "store/units.h"
#include "store/writer.h"

namespace {

constexpr std::uint16_t kEntrySize = sizeof(UnitEntry);

// A deep copy of u: a new image of u's sizes with the contents of its five
// blocks. Null, with StoreStatus 6, when the heap cannot supply it.
UnitImage* CopyUnit(const UnitImage* u) {
  UnitImage* copy = NewUnitImage(u->Symbols);
  if (copy == nullptr) {
    StoreStatus = StatusNoMemory;
    return nullptr;
  }
  std::memcpy(copy->Symbols, u->Symbols, BlockSize(SymbolsSize(u)));
  std::memcpy(copy->CodeBlock, u->CodeBlock, BlockSize(CodeSize(u)));
  std::memcpy(copy->ThirdBlock, u->ThirdBlock, BlockSize(ThirdBlockSize(u)));
  std::memcpy(copy->DataBlock, u->DataBlock, BlockSize(DataBlockSize(u)));
  std::memcpy(copy->FifthBlock, u->FifthBlock, BlockSize(FifthBlockSize(u)));
  copy->NextUnit = nullptr;
  return copy;
}

// A unit name serves as a file name only when every one of its characters
// is one that a DOS file name may hold (a longer name is then cut to 8); a
// name holding a separator, a dot or a wildcard would otherwise change where
// the pane is saved.
bool UsableAsFileName(std::string_view unitName) {
  const std::string name = UpperStr(unitName);
  if (name.empty()) return false;
  for (char c : name)
    if (!IsDosNameChar(c)) return false;
  return true;
}

}  // namespace

void CopyMarkedUnits() {
  const std::uint8_t s = CurPane;
  const std::uint8_t d = static_cast<std::uint8_t>(1 - s);
  PaneRec& src = Panes[s];
  PaneRec& dst = Panes[d];

  UnitEntry* last = dst.FirstEntry;
  while (last != nullptr && last->Next != nullptr) last = last->Next;
  bool copied = false;

  // The other pane's units by name, so that telling whether a unit is there
  // already takes no walk of that pane: for each of tens of thousands of
  // units, the walks took seconds. Without memory for the index, the walk.
  std::size_t marked = 0;
  for (const UnitEntry* e = src.FirstEntry; e != nullptr; e = e->Next) marked += e->Marked ? 1 : 0;
  NameIndex index;
  const bool indexed = index.Build(dst.UnitCount == 0 ? nullptr : dst.FirstEntry) && index.Reserve(marked);
  const auto alreadyThere = [&](const UnitImage* u) {
    if (!indexed) return FindUnit(d, UnitNameAt(u, 0)) != nullptr;
    const NameKey k(u);
    char buffer[80];
    return index.CountStored(k.Key(buffer), k.KeyHash) != 0;
  };

  for (UnitEntry* e = src.FirstEntry; e != nullptr && StoreStatus == StatusOk; e = e->Next) {
    if (!e->Marked) continue;
    const UnitImage* u = e->Unit;
    if (alreadyThere(u)) continue;  // already there: kept marked
    // The count is 16 bits: a full pane takes no more.
    if (dst.UnitCount == kMaxPaneUnits) {
      StoreStatus = StatusTooManyUnits;
      break;
    }
    UnitImage* copy = CopyUnit(u);
    if (copy == nullptr) break;

    UnitEntry* entry = nullptr;
    GetBlock(entry, kEntrySize);
    if (entry == nullptr) {
      StoreStatus = StatusNoMemory;
      FreeUnit(copy);
      break;
    }
    new (entry) UnitEntry{copy, true, false, last, nullptr};
    if (last == nullptr) {
      dst.FirstEntry = entry;
    } else {
      last->Next = entry;
      last->Unit->NextUnit = copy;
    }
    last = entry;
    dst.LastUnit = copy;
    ++dst.UnitCount;
    // Room was reserved for every marked unit: adding takes no memory.
    if (indexed) (void)index.Add(entry, NameKey(copy).StoredHash);
    e->Marked = false;
    copied = true;
  }

  if (copied) {
    if (NameAndExt(dst.FileName) == "NONAME.ZKM") {
      const std::string unitName = UnitNameAt(dst.FirstEntry->Unit, 0);
      const std::string newName = FullFileName(TruncStr(unitName, 8)) + ".ZKM";
      // No existing file is taken, the other pane's own least of all:
      // saving this pane would then replace it by the few units copied.
      if (UsableAsFileName(unitName) && !SameFile(newName, src.FileName.view()) &&
          newName != src.FileName.view() && FileExists(newName) == FileMissing) {
        dst.FileName = newName;
        AssignFile(dst.FileVar, dst.FileName);
        // The pane's units were never read from the file it is now named
        // after: it has no existing file, so an empty save deletes nothing
        // and no size of the NONAME.ZKM it came from stays on the screen.
        dst.Exists = false;
        ClearDiskLines(d);
        dst.Win.Title = PathTitle(dst.FileName);
        if (Interactive) {
          OpenWin(dst.Win);
          DrawPaneFrame(false);
        }
      }
    }
    dst.Modified = true;
    for (std::uint8_t i = 0; i < 2; ++i) {
      if (i != CurPane) {
        Panes[i].TopLine = 1;
        Panes[i].CurLine = 1;
      }
      RedrawPane(i);
    }
    if (Interactive) OpenWin(src.Win);
  }
  ReportStatus(dst.FileVar);
}

void DeleteMarkedUnits() {
  PaneRec& p = CurrentPane();
  bool deleted = false;
  UnitEntry* e = p.FirstEntry;
  while (e != nullptr) {
    UnitEntry* next = e->Next;
    if (e->Marked) {
      // Out of chain and list by the entry itself, not by name, so a stored
      // name in lower case or held twice cannot take another unit with it.
      RemoveUnit(e);
      p.Modified = true;
      deleted = true;
    }
    e = next;
  }
  if (deleted) {
    p.TopLine = 1;
    p.CurLine = 1;
    RedrawPane(CurPane);
  }
}
