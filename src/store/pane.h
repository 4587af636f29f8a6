// The two panes, the state that every subsystem above the toolkit shares,
// and the operations that take units out of the current pane.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/fileidentity.h"
#include "platform/files.h"
#include "platform/pstring.h"
#include "screen/windows.h"
#include "store/records.h"
#include "store/units.h"

struct PaneRec {
  WinRec Win;
  UnitEntry* FirstEntry = nullptr;
  UnitImage* LastUnit = nullptr;
  FileRec FileVar;
  // Batch mode: the library's units that are still where they lie in its
  // file, in file order, ahead of the units of the list (those that
  // commands added, held in memory). The file stays open in FileVar from
  // the load to the save, which copies them from it. Empty otherwise.
  RecordSet Library;
  FixedStr<79> FileName;
  bool Exists = false;
  // What the existing file was when it was loaded or saved: a save that
  // finds another file there asks (or, in batch mode, fails) first.
  FileIdentity Seen;
  bool Modified = false;
  std::uint16_t UnitCount = 0;
  std::uint16_t CurLine = 1;
  std::uint16_t TopLine = 1;
  std::int32_t FileSize = 0;
};

extern PaneRec Panes[2];
extern std::uint8_t CurPane;
extern bool Interactive;

inline PaneRec& CurrentPane() { return Panes[CurPane]; }

// Takes the first unit of the current pane's chain whose stored name equals
// UpperStr(name) out of the chain only; nullptr when none matches.
UnitImage* UnlinkUnit(std::string_view name);
// Takes exactly the image u out of the current pane's chain only (a unit
// found by identity, so a stored name in lower case or a name held twice
// cannot make another unit leave instead).
void UnlinkImage(UnitImage* u);
// Takes the entry and its unit out of the current pane completely: chain,
// list, count and memory. The chain is taken to run in list order, as every
// operation that adds to a pane or removes from it keeps it.
void RemoveUnit(UnitEntry* entry);
void ResetPane();
void ClearPane();
// Releases every entry of the current pane and its unit, and leaves the
// list empty (count 0, bar on line 1); the name, the file and the flags
// stay. What a failed read put into a pane that was empty goes this way.
void FreePaneUnits();
