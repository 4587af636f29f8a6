#include "front/listing.h"

#include <new>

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

namespace {

// The line of one unit, appended to `out`; forUses(take) gives take() each
// used unit in order.
template <typename ForUses>
void AppendLine(std::string& out, std::string_view name, bool uses, const ForUses& forUses, std::uint16_t code,
                std::uint32_t data, std::uint16_t symbols) {
  out += Cp437TextToUtf8(name);
  if (name.size() < 8) out.append(8 - name.size(), ' ');
  out += NumStr(code, 8);
  out += ' ';  // the data size may have six digits
  out += LongStr(static_cast<std::int32_t>(data), 5);
  out += NumStr(symbols, 6);
  if (uses) out += ' ';
  forUses([&out](std::string_view used) {
    out += ' ';
    out += Cp437TextToUtf8(used);
  });
}

// A JSON string of code page 437 text, appended to `out`.
void AppendJsonName(std::string& out, std::string_view name) { out += JsonString(Cp437TextToUtf8(name)); }

// A JSON array of names laid out as JsonNameArray lays it out; forNames(take)
// gives take() each name in order.
template <typename ForNames>
void AppendJsonNames(std::string& out, const ForNames& forNames, std::size_t indent) {
  bool any = false;
  forNames([&](std::string_view name) {
    out += any ? ",\n" : "[\n";
    any = true;
    out.append(indent + 2, ' ');
    AppendJsonName(out, name);
  });
  if (!any) {
    out += "[]";
    return;
  }
  out += '\n';
  out.append(indent, ' ');
  out += ']';
}

// Appends the object of unit i of the scan, which starts at `offset`, laid
// out as the JSON library's dump with an indent of 2 lays it out, after the
// separator it needs.
void AppendUnitJson(std::string& out, const LibraryScan& scan, const UnitUsers& users, std::size_t i,
                    std::int64_t offset) {
  const RecordSet& units = scan.Units;
  const UnitRecord& r = units.At(i);
  out += i == 0 ? "\n  {\n" : ",\n  {\n";
  out += "    \"name\": ";
  AppendJsonName(out, scan.Name(i));
  out += ",\n";
  out += "    \"code\": " + std::to_string(r.Code) + ",\n";
  out += "    \"data\": " + std::to_string(r.Data) + ",\n";
  out += "    \"symbols\": " + std::to_string(r.Symbols) + ",\n";
  out += "    \"uses\": ";
  AppendJsonNames(
      out,
      [&](const auto& take) {
        bool own = true;
        units.ForNames(r, [&](std::string_view name) {
          if (!own) take(name);
          own = false;
        });
      },
      4);
  out += ",\n";
  out += "    \"used_by\": ";
  AppendJsonNames(
      out,
      [&](const auto& take) {
        for (std::uint32_t k = users.Start[i]; k < users.Start[i + 1]; ++k) take(scan.Name(users.Users[k]));
      },
      4);
  out += ",\n";
  out += "    \"offset\": " + std::to_string(offset) + ",\n";
  out += "    \"bytes\": " + std::to_string(r.Bytes) + "\n  }";
}

// Output is written whenever this much has gathered.
constexpr std::size_t kWriteChunk = 64 * 1024;

// The JSON listing of a scan read whole, written a part at a time.
void WriteListingJson(const LibraryScan& scan) {
  if (scan.Count() == 0) {
    ConsoleWriteText("[]");
    return;
  }
  const UnitUsers users = UsersOfUnits(scan, NameUnits(scan));
  std::string text = "[";
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < scan.Count(); ++i) {
    AppendUnitJson(text, scan, users, i, offset);
    offset += scan.Units.At(i).Bytes;
    WriteWholeLines(text, false);
  }
  text += "\n]";
  WriteWholeLines(text, true);
}

}  // namespace

std::string UnitListingLine(const ScannedUnit& u) {
  std::string line;
  AppendLine(
      line, u.Name, !u.Uses.empty(),
      [&u](const auto& take) {
        for (const std::string& used : u.Uses) take(used);
      },
      u.Code, u.Data, u.Symbols);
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
  std::string out;
  AppendJsonNames(
      out,
      [&names](const auto& take) {
        for (const std::string& n : names) take(n);
      },
      indent);
  return out;
}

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
  // The units in a scan of their own, listed as a scan of a file is; their
  // offsets are where they lie one after the other.
  LibraryScan scan;
  for (const ScannedUnit& u : units) {
    if (!AddScannedUnit(scan, u)) throw std::bad_alloc();
  }
  if (scan.Count() == 0) return "[]";
  const UnitUsers users = UsersOfUnits(scan, NameUnits(scan));
  std::string out = "[";
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < scan.Count(); ++i) {
    AppendUnitJson(out, scan, users, i, offset);
    offset += scan.Units.At(i).Bytes;
  }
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
    WriteListingJson(scan);
    return 0;
  }
  // Written as it is made, a part at a time: the listing of a large library
  // is never held whole. Each line made printable on its own: a line end in
  // a name is no line end of the listing.
  std::string text;
  std::string line;
  const RecordSet& units = scan.Units;
  for (std::size_t i = 0; i < units.Count; ++i) {
    const UnitRecord& r = units.At(i);
    line.clear();
    AppendLine(
        line, units.Name(r, 0), r.NameCount > 1,
        [&](const auto& take) {
          bool own = true;
          units.ForNames(r, [&](std::string_view used) {
            if (!own) take(used);
            own = false;
          });
        },
        r.Code, r.Data, r.Symbols);
    text += PrintableLine(line);
    text += '\n';
    WriteWholeLines(text, false);
  }
  if (!text.empty()) WriteWholeLines(text, true);
  return 0;
}
