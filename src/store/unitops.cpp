#include "store/unitops.h"

#include <string>

#include "common/filenames.h"
#include "common/strings.h"
#include "platform/files.h"
#include "platform/process.h"
#include "store/pane.h"
#include "store/reader.h"
#include "store/status.h"
#include "store/writer.h"

namespace {

constexpr std::size_t kNameMax = 79;

std::string Cut79(std::string s) {
  if (s.size() > kNameMax) s.resize(kNameMax);
  return s;
}

std::string UnitFileName(std::string_view name) { return Cut79(DefaultExt(name, "ZKM")); }

}  // namespace

UnitImage* FindUnit(std::uint8_t pane, std::string_view name) {
  const PaneRec& p = Panes[pane];
  if (p.UnitCount == 0 || p.FirstEntry == nullptr) return nullptr;
  const std::string key = UpperStr(name.substr(0, kNameMax));
  WalkAhead<UnitImage> ahead(p.FirstEntry->Unit, false);
  for (UnitImage* u = p.FirstEntry->Unit; u != nullptr; u = u->NextUnit) {
    ahead.Step();
    if (UnitNameIs(u, key)) return u;
  }
  return nullptr;
}

namespace {

// The record of the first unit of the name among the library's units that
// are still in its file (batch mode), which come before the list; -1.
long FindRecord(const PaneRec& p, std::string_view name) {
  if (p.Library.Live == 0) return -1;
  return p.Library.Find(UpperStr(name.substr(0, kNameMax)));
}

}  // namespace

void DeleteUnit(std::string_view name) {
  PaneRec& p = CurrentPane();
  const long record = FindRecord(p, name);
  UnitImage* unit = record >= 0 ? nullptr : FindUnit(CurPane, name);
  UnitEntry* entry = p.FirstEntry;
  while (unit != nullptr && entry != nullptr && entry->Unit != unit) entry = entry->Next;
  if (record >= 0) {
    p.Library.Take(static_cast<std::size_t>(record));
    --p.UnitCount;
  } else if (unit != nullptr && entry != nullptr) {
    RemoveUnit(entry);
  } else {
    StoreStatus = StatusUnitNotFound;
  }
  // A '-' command always leads to a save, found or not.
  p.Modified = true;
  FileRec f;
  AssignFile(f, UnitFileName(name));
  ReportStatus(f);
}

void AddUnitFile(std::string_view name) {
  PaneRec& p = CurrentPane();
  const std::string fileName = UnitFileName(name);
  FileRec f;
  AssignFile(f, fileName);
  if (FindRecord(p, StripExt(fileName)) >= 0 || FindUnit(CurPane, StripExt(fileName)) != nullptr) {
    StoreStatus = StatusAlreadyInFile;
  } else if (fileName.find_first_of("*?") != std::string::npos) {
    // A pattern names no unit file, whatever it matches.
    StoreStatus = StatusUnitNotFound;
  } else if (const int err = OpenExisting(f, FileMode::Input); err != 0) {
    // Not there at all, or there and unreadable (or not known to be absent);
    // only the second is a failure of the system, to be told; a look-up of
    // the name that found no memory is that.
    FailFromFile(err == kNoMemory ? StatusNoMemory : StatusReadError);
    const FileCheck found = FileExists(fileName);
    if (found == FileMissing) SetStoreStatus(StatusUnitNotFound);
    if (found == FileNoMemory) SetStoreStatus(StatusNoMemory);
  } else {
    const bool wasEmpty = p.FirstEntry == nullptr && p.Library.Live == 0;
    ReadUnits(f);
    if (StoreStatus == StatusOk) {
      p.Modified = true;
    } else if (wasEmpty) {
      // The read left a count of 0 beside the units it appended before it
      // failed; they go, so the pane stays as empty as it was.
      FreePaneUnits();
    }
    ReportStatus(f);
    // The file was only read, and every byte of it that counts was read.
    CloseFile(f);
  }
  ReportStatus(f);
}

void ExtractUnit(std::string_view name) {
  PaneRec& p = CurrentPane();
  FileRec f;
  // Names the librarian creates are upper case, as they were on DOS.
  AssignFile(f, UpperStr(UnitFileName(name)));
  const std::string key = Cut79(StripExt(NameAndExt(name)));
  const long record = FindRecord(p, key);
  UnitImage* unit = record >= 0 ? nullptr : FindUnit(CurPane, key);
  if (record < 0 && unit == nullptr) {
    StoreStatus = StatusUnitNotFound;
  } else if (SameFileOrPlace(f.Name.view(), p.FileName.view())) {
    // Never replace the library being worked on by one of its units, nor
    // take the name its save is to create.
    StoreStatus = StatusCreateError;
  } else if (CreateReplacing(f) != 0) {
    FailFromFile(StatusCreateError);
  } else {
    if (record >= 0) {
      // A unit of the library is read from it now.
      WriteRecordedUnit(f, p, static_cast<std::size_t>(record));
    } else {
      WriteUnitImage(f, unit);
    }
    if (StoreStatus == StatusOk) {
      // The commit removes the new file itself when it fails.
      const int err = CloseFile(f);
      if (err != 0) FailFromFile(err == kFlushDiskFull ? StatusDiskFull : StatusCreateError);
      if (err == 0) ReportUnflushedSave(f);
    } else {
      AbandonFile(f);
      // A unit file that could not be written was not created.
      if (StoreStatus == StatusWriteError) StoreStatus = StatusCreateError;
    }
  }
  ReportStatus(f);
}
