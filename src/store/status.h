// The store's status code and its failure reports.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/files.h"

enum : std::uint8_t {
  StatusOk = 0,
  StatusCreateError = 1,
  StatusUnitNotFound = 2,
  StatusDiskFull = 3,
  StatusWriteError = 4,
  StatusFormatError = 5,
  StatusNoMemory = 6,
  StatusAlreadyInFile = 7,
  // An existing file that cannot be opened or read, or whose existence
  // could not be checked.
  StatusReadError = 8,
  // A pane would hold more units than its 16-bit count can number.
  StatusTooManyUnits = 9,
};

extern std::uint8_t StoreStatus;
// Indexed 1-9 by StoreStatus; entry 0 is empty.
extern const std::string_view StoreMessages[10];

// Counts the failures that ReportStatus has reported since start-up; batch
// mode's exit status depends on it.
extern std::uint32_t ReportedFailures;

void ReportStatus(const FileRec& f);
// After a save of f that is done: when its directory could not be flushed
// (and the old file could not be put back), says that the save may not
// survive a crash, and why: a line on standard error in batch mode, a box in
// interactive mode. It is no failure.
void ReportUnflushedSave(const FileRec& f);
// Sets StoreStatus to `code` right after a file service failed. The
// operating-system failure behind it, when there was one, goes with the
// pending status: batch mode tells it on standard error after the report's
// line. Any other setting of StoreStatus has no such cause.
void FailFromFile(std::uint8_t code);
// Sets StoreStatus to a failure of the program's own whose reason batch
// mode tells on standard error after the report's line ("zkmshift: " and
// `cause`).
void FailWithCause(std::uint8_t code, std::string_view cause);
// Sets StoreStatus to a failure that is not the system's, dropping a cause
// kept for the failure it replaces.
void SetStoreStatus(std::uint8_t code);
// What the system said about the pending failure ("read /x/LIB.ZKB:
// Input/output error"); empty when the failure was not the system's.
std::string_view StoreCause();
