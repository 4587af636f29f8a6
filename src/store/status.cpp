#include "store/status.h"

#include <string>

#include "common/strings.h"
#include "platform/osfailure.h"
#include "platform/process.h"
#include "screen/boxes.h"
#include "store/pane.h"

std::uint8_t StoreStatus = StatusOk;

const std::string_view StoreMessages[10] = {
    "",
    "Error creating file",
    "Unit not found",
    "Disk full",
    "Error writing file",
    "Unit format error",
    "Not enough memory",
    "Unit already in file",
    "Error reading file",
    "Too many units",
};

std::uint32_t ReportedFailures = 0;

namespace {

// What the system said about the failure that is pending; empty when the
// pending failure (or none) was not the system's. The reason is the
// system's message alone, for the error box.
std::string g_cause;
std::string g_reason;

}  // namespace

void FailFromFile(std::uint8_t code) {
  StoreStatus = code;
  OsFailure f;
  if (TakeOsFailure(f)) {
    g_cause = OsFailureText(f);
    g_reason = OsFailureReason(f);
  }
}

void FailWithCause(std::uint8_t code, std::string_view cause) {
  StoreStatus = code;
  g_cause = cause;
  g_reason.clear();
}

void SetStoreStatus(std::uint8_t code) {
  StoreStatus = code;
  g_cause.clear();
  g_reason.clear();
}

std::string_view StoreCause() { return g_cause; }

void ReportUnflushedSave(const FileRec& f) {
  OsFailure why;
  if (!TakeUnflushedCommit(why)) return;
  const std::string name = UpperStr(f.Name.view());
  if (Interactive) {
    ErrorBox("Saved, but the save may not survive a crash\rFile: " + name);
  } else {
    OsCauseWriteLine(name + " was saved, but may not survive a crash: " + OsFailureText(why));
  }
}

void ReportStatus(const FileRec& f) {
  if (StoreStatus == StatusOk) return;
  const std::string_view message =
      StoreStatus < std::size(StoreMessages) ? StoreMessages[StoreStatus] : std::string_view{};
  const std::string name = UpperStr(f.Name.view());
  std::string text(message);
  if (Interactive) {
    text += '\r';
    text += "File: ";
    text += name;
    // The system's reason, as batch mode gives it on standard error.
    if (!g_reason.empty()) {
      text += '\r';
      text += g_reason;
    }
    ErrorBox(text);
  } else {
    text += " (";
    text += name;
    text += ").";
    ConsoleWriteLine(text);
    if (!g_cause.empty()) OsCauseWriteLine(g_cause);
  }
  g_cause.clear();
  g_reason.clear();
  ++ReportedFailures;
  StoreStatus = StatusOk;
}
