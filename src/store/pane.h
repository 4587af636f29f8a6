// The two panes and the state that every subsystem above the toolkit shares.
#pragma once

#include <cstdint>

#include "platform/fileidentity.h"
#include "platform/files.h"
#include "platform/pstring.h"
#include "screen/windows.h"
#include "store/units.h"

struct PaneRec {
  WinRec Win;
  UnitEntry* FirstEntry = nullptr;
  UnitImage* LastUnit = nullptr;
  FileRec FileVar;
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

// The most units a pane holds: its count is 16 bits.
constexpr std::uint16_t kMaxPaneUnits = 65535;

extern PaneRec Panes[2];
extern std::uint8_t CurPane;
extern bool Interactive;

inline PaneRec& CurrentPane() { return Panes[CurPane]; }
