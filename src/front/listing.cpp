#include "front/listing.h"

#include <nlohmann/json.hpp>

#include "common/filenames.h"
#include "common/numbers.h"
#include "front/unitnames.h"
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

// Only a string value is made: arrays and objects of the JSON library ask
// for memory when they are destroyed, where a refusal cannot be reported and
// ends the program in an abort.
std::string JsonString(const std::string& text) {
  // JSON leaves 7Fh as it is; it can stand only inside a string.
  const std::string dumped = nlohmann::json(text).dump();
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

std::string JsonNameArray(const std::vector<std::string>& names, std::size_t indent) {
  if (names.empty()) return "[]";
  std::string out = "[";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k != 0) out += ',';
    out += '\n';
    out.append(indent + 2, ' ');
    out += JsonString(Cp437TextToUtf8(names[k]));
  }
  out += '\n';
  out.append(indent, ' ');
  out += ']';
  return out;
}

namespace {

// Appends the object of unit i, laid out as the JSON library's dump with an
// indent of 2 lays it out, after the separator it needs.
void AppendUnitJson(std::string& out, const std::vector<ScannedUnit>& units, const UnitUsers& users,
                    std::size_t i) {
  const ScannedUnit& u = units[i];
  out += i == 0 ? "\n  {\n" : ",\n  {\n";
  out += "    \"name\": " + JsonString(Cp437TextToUtf8(u.Name)) + ",\n";
  out += "    \"code\": " + std::to_string(u.Code) + ",\n";
  out += "    \"data\": " + std::to_string(u.Data) + ",\n";
  out += "    \"symbols\": " + std::to_string(u.Symbols) + ",\n";
  out += "    \"uses\": " + JsonNameArray(u.Uses, 4) + ",\n";
  std::vector<std::string> usedBy;
  for (std::uint32_t k = users.Start[i]; k < users.Start[i + 1]; ++k)
    usedBy.push_back(units[users.Users[k]].Name);
  out += "    \"used_by\": " + JsonNameArray(usedBy, 4) + ",\n";
  out += "    \"offset\": " + std::to_string(u.Offset) + ",\n";
  out += "    \"bytes\": " + std::to_string(u.Bytes) + "\n  }";
}

// Output is written whenever this much has gathered.
constexpr std::size_t kWriteChunk = 64 * 1024;

}  // namespace

void WriteWholeLines(std::string& text, bool all) {
  if (all) {
    ConsoleWriteText(text);
    text.clear();
    return;
  }
  if (text.size() < kWriteChunk) return;
  const std::size_t end = text.rfind('\n');
  if (end == std::string::npos) return;
  ConsoleWriteText(std::string_view(text).substr(0, end));  // which ends the line
  text.erase(0, end + 1);
}

std::string UnitListingJson(const std::vector<ScannedUnit>& units) {
  if (units.empty()) return "[]";
  const UnitUsers users = UsersOfUnits(units, NameUnits(units));
  std::string out = "[";
  for (std::size_t i = 0; i < units.size(); ++i) AppendUnitJson(out, units, users, i);
  return out + "\n]";
}

int ListLibrary(std::string_view dos, bool json) {
  const std::string name = LibraryName(dos);
  const LibraryScan scan = ScanLibrary(name);
  switch (scan.Outcome) {
    case ScanOutcome::Read: break;
    case ScanOutcome::Missing: ErrorWriteLine(NoSuchFileLine(name)); return 1;
    case ScanOutcome::Unreadable:
      ErrorWriteLine(FailureLine(StoreMessages[StatusReadError], name));
      if (!scan.Cause.empty()) OsCauseWriteLine(scan.Cause);
      return 1;
    case ScanOutcome::Damaged: ErrorWriteLine(FailureLine(StoreMessages[StatusFormatError], name)); return 1;
    case ScanOutcome::NoMemory: ErrorWriteLine(FailureLine(StoreMessages[StatusNoMemory], name)); return 1;
  }
  if (json) {
    if (scan.Units.empty()) {
      ConsoleWriteText("[]");
      return 0;
    }
    const UnitUsers users = UsersOfUnits(scan.Units, NameUnits(scan.Units));
    std::string text = "[";
    for (std::size_t i = 0; i < scan.Units.size(); ++i) {
      AppendUnitJson(text, scan.Units, users, i);
      WriteWholeLines(text, false);
    }
    text += "\n]";
    WriteWholeLines(text, true);
    return 0;
  }
  // Each line made printable on its own: a line end in a name is no line
  // end of the listing.
  std::string text;
  for (const ScannedUnit& u : scan.Units) {
    text += PrintableLine(UnitListingLine(u));
    text += '\n';
    WriteWholeLines(text, false);
  }
  if (!text.empty()) WriteWholeLines(text, true);
  return 0;
}
