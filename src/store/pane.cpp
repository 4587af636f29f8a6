#include "store/pane.h"

#include <string>

#include "common/strings.h"

PaneRec Panes[2];
std::uint8_t CurPane = 0;
bool Interactive = false;

namespace {

// Takes unit out of the current pane's chain, previous being the unit
// before it (nullptr for the head, which the first entry holds).
void UnlinkAfter(UnitImage* previous, UnitImage* unit) {
  PaneRec& p = CurrentPane();
  if (previous != nullptr) {
    previous->NextUnit = unit->NextUnit;
  } else if (p.FirstEntry != nullptr) {
    p.FirstEntry->Unit = unit->NextUnit;
  }
  if (p.LastUnit == unit) p.LastUnit = previous;
}

}  // namespace

UnitImage* UnlinkUnit(std::string_view name) {
  PaneRec& p = CurrentPane();
  std::string key = UpperStr(name.substr(0, kUnitNameMax));
  UnitImage* previous = nullptr;
  UnitImage* unit = p.FirstEntry == nullptr ? nullptr : p.FirstEntry->Unit;
  while (unit != nullptr && !UnitNameIs(unit, key)) {
    previous = unit;
    unit = unit->NextUnit;
  }
  if (unit != nullptr) UnlinkAfter(previous, unit);
  return unit;
}

void UnlinkImage(UnitImage* u) {
  PaneRec& p = CurrentPane();
  UnitImage* previous = nullptr;
  UnitImage* unit = p.FirstEntry == nullptr ? nullptr : p.FirstEntry->Unit;
  while (unit != nullptr && unit != u) {
    previous = unit;
    unit = unit->NextUnit;
  }
  if (unit != nullptr) UnlinkAfter(previous, unit);
}

void RemoveUnit(UnitEntry* entry) {
  if (entry == nullptr) return;
  PaneRec& p = CurrentPane();
  // Noted first: unlinking the head moves the first entry's unit on.
  UnitImage* unit = entry->Unit;
  // The chain runs in list order, so the unit before this one is that of the
  // entry before it: no walk of the chain, which for each of tens of
  // thousands of units removed (replaced by a read, or deleted) took
  // seconds. Where the two are seen to differ, the walk.
  UnitImage* previous = entry->Prev != nullptr ? entry->Prev->Unit : nullptr;
  if (previous != nullptr ? previous->NextUnit == unit : p.FirstEntry == entry) {
    UnlinkAfter(previous, unit);
  } else {
    UnlinkImage(unit);
  }
  if (p.FirstEntry == entry) p.FirstEntry = entry->Next;
  if (entry->Prev != nullptr) entry->Prev->Next = entry->Next;
  if (entry->Next != nullptr) entry->Next->Prev = entry->Prev;
  --p.UnitCount;
  FreeUnit(unit);
  FreeUnitEntry(entry);
}

void ResetPane() {
  PaneRec& p = CurrentPane();
  WinRec win = p.Win;
  p = PaneRec{};
  p.Win = win;
}

void FreePaneUnits() {
  PaneRec& p = CurrentPane();
  UnitEntry* e = p.FirstEntry;
  while (e != nullptr) {
    UnitEntry* next = e->Next;
    FreeUnit(e->Unit);
    FreeUnitEntry(e);
    e = next;
  }
  p.FirstEntry = nullptr;
  p.LastUnit = nullptr;
  p.Library.Clear();
  p.UnitCount = 0;
  p.CurLine = 1;
  p.TopLine = 1;
}

void ClearPane() {
  FreePaneUnits();
  ResetPane();
}
