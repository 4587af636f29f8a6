#include "front/listing.h"

#include <nlohmann/json.hpp>

#include "common/filenames.h"
#include "common/numbers.h"
#include "platform/cp437.h"
#include "platform/process.h"
#include "store/status.h"

namespace {

// The failure line of a library that could not be listed.
std::string FailureLine(std::string_view message, std::string_view name) {
  return std::string(message) + " (" + std::string(name) + ").";
}

}  // namespace

std::string NoSuchFileLine(std::string_view name) { return std::string(name) + ": no such file"; }

std::string LibraryName(std::string_view dos) { return DefaultExt(FullFileName(dos), "ZKB"); }

std::string UnitListingLine(const ScannedUnit& u) {
  std::string line = Cp437TextToUtf8(u.Name);
  if (u.Name.size() < 8) line.append(8 - u.Name.size(), ' ');
  line += NumStr(u.Code, 8);
  line += ' ';  // the data size may have six digits
  line += LongStr(static_cast<std::int32_t>(u.Data), 5);
  line += NumStr(u.Symbols, 6);
  if (!u.Uses.empty()) line += ' ';
  for (const std::string& used : u.Uses) {
    line += ' ';
    line += Cp437TextToUtf8(used);
  }
  return line;
}

std::string UnitListingJson(const std::vector<ScannedUnit>& units) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ScannedUnit& u : units) {
    nlohmann::ordered_json uses = nlohmann::ordered_json::array();
    for (const std::string& used : u.Uses) uses.push_back(Cp437TextToUtf8(used));
    list.push_back({{"name", Cp437TextToUtf8(u.Name)},
                    {"code", u.Code},
                    {"data", u.Data},
                    {"symbols", u.Symbols},
                    {"uses", std::move(uses)},
                    {"offset", u.Offset},
                    {"bytes", u.Bytes}});
  }
  const std::string dumped = list.dump(2);
  // JSON leaves 7Fh as it is; it can stand only inside a string.
  std::string out;
  out.reserve(dumped.size());
  for (char c : dumped) {
    if (c == '\x7F') {
      out += "\\u007f";
    } else {
      out += c;
    }
  }
  return out;
}

int ListLibrary(std::string_view dos, bool json) {
  const std::string name = LibraryName(dos);
  const LibraryScan scan = ScanLibrary(name);
  switch (scan.Outcome) {
    case ScanOutcome::Read: break;
    case ScanOutcome::Missing: ErrorWriteLine(NoSuchFileLine(name)); return 1;
    case ScanOutcome::Unreadable: ErrorWriteLine(FailureLine(StoreMessages[StatusReadError], name)); return 1;
    case ScanOutcome::Damaged: ErrorWriteLine(FailureLine(StoreMessages[StatusFormatError], name)); return 1;
    case ScanOutcome::NoMemory: ErrorWriteLine(FailureLine(StoreMessages[StatusNoMemory], name)); return 1;
  }
  if (json) {
    ConsoleWriteText(UnitListingJson(scan.Units));
    return 0;
  }
  // Each line made printable on its own: a line end in a name is no line
  // end of the listing.
  std::string text;
  for (const ScannedUnit& u : scan.Units) {
    text += PrintableLine(UnitListingLine(u));
    text += '\n';
  }
  ConsoleWriteText(text);
  return 0;
}
