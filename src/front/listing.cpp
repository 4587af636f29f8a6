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

namespace {

// The output goes out in pieces of about this size as it is made.
constexpr std::size_t kOutputPiece = 64 * 1024;

// Writes what `text` holds up to its last line end, and keeps the rest (a
// line not yet ended) for the next piece.
void WriteWholeLines(std::string& text) {
  const std::size_t end = text.rfind('\n');
  if (end == std::string::npos) return;
  ConsoleWriteText(std::string_view(text).substr(0, end + 1));
  text.erase(0, end + 1);
}

// The line of one unit, appended to `out`; usedAt(k) gives used unit k.
template <typename UsedAt>
void AppendLine(std::string& out, std::string_view name, std::size_t uses, UsedAt usedAt, std::uint16_t code,
                std::uint32_t data, std::uint16_t symbols) {
  out += Cp437TextToUtf8(name);
  if (name.size() < 8) out.append(8 - name.size(), ' ');
  out += NumStr(code, 8);
  out += ' ';  // the data size may have six digits
  out += LongStr(static_cast<std::int32_t>(data), 5);
  out += NumStr(symbols, 6);
  if (uses != 0) out += ' ';
  for (std::size_t k = 0; k < uses; ++k) {
    out += ' ';
    out += Cp437TextToUtf8(usedAt(k));
  }
}

// A JSON string with its quotes. Only a string value is made: arrays and
// objects of the JSON library ask for memory when they are destroyed, where a
// refusal cannot be reported and ends the program in an abort.
void AppendJsonString(std::string& out, std::string_view name) {
  // JSON leaves 7Fh as it is; it can stand only inside a string.
  const std::string dumped = nlohmann::json(Cp437TextToUtf8(name)).dump();
  for (char c : dumped) {
    if (c == '\x7F') {
      out += "\\u007f";
    } else {
      out += c;
    }
  }
}

// The object of one unit, laid out as the JSON library's dump with an
// indent of 2 lays it out, after the array's opening or the comma of the
// one before.
template <typename UsedAt>
void AppendJsonUnit(std::string& out, bool first, std::string_view name, std::size_t uses, UsedAt usedAt,
                    std::uint16_t code, std::uint32_t data, std::uint16_t symbols, std::uint32_t offset,
                    std::uint32_t bytes) {
  out += first ? "\n  {\n" : ",\n  {\n";
  out += "    \"name\": ";
  AppendJsonString(out, name);
  out += ",\n";
  out += "    \"code\": " + std::to_string(code) + ",\n";
  out += "    \"data\": " + std::to_string(data) + ",\n";
  out += "    \"symbols\": " + std::to_string(symbols) + ",\n";
  out += "    \"uses\": ";
  if (uses == 0) {
    out += "[]";
  } else {
    out += "[";
    for (std::size_t k = 0; k < uses; ++k) {
      out += k == 0 ? "\n      " : ",\n      ";
      AppendJsonString(out, usedAt(k));
    }
    out += "\n    ]";
  }
  out += ",\n";
  out += "    \"offset\": " + std::to_string(offset) + ",\n";
  out += "    \"bytes\": " + std::to_string(bytes) + "\n  }";
}

}  // namespace

std::string UnitListingLine(const ScannedUnit& u) {
  std::string line;
  AppendLine(
      line, u.Name, u.Uses.size(), [&](std::size_t k) -> std::string_view { return u.Uses[k]; }, u.Code, u.Data,
      u.Symbols);
  return line;
}

std::string UnitListingJson(const std::vector<ScannedUnit>& units) {
  if (units.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < units.size(); ++i) {
    const ScannedUnit& u = units[i];
    AppendJsonUnit(
        out, i == 0, u.Name, u.Uses.size(), [&](std::size_t k) -> std::string_view { return u.Uses[k]; }, u.Code,
        u.Data, u.Symbols, u.Offset, u.Bytes);
  }
  out += "\n]";
  return out;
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
  // Written as it is made, a piece at a time: the listing of a large
  // library is never held whole.
  std::string text;
  text.reserve(kOutputPiece + 4096);
  std::string line;
  const RecordSet& units = scan.Units;
  if (json) text = units.Count == 0 ? "[]" : "[";
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < units.Count; ++i) {
    const UnitRecord& r = units.At(i);
    const std::int64_t at = offset;
    offset += r.Bytes;
    const std::size_t uses = r.NameCount == 0 ? 0 : r.NameCount - 1u;
    auto usedAt = [&](std::size_t k) { return units.Name(r, k + 1); };
    if (json) {
      AppendJsonUnit(text, i == 0, units.Name(r, 0), uses, usedAt, r.Code, r.Data, r.Symbols,
                     static_cast<std::uint32_t>(at), r.Bytes);
    } else {
      // Each line made printable on its own: a line end in a name is no
      // line end of the listing.
      line.clear();
      AppendLine(line, units.Name(r, 0), uses, usedAt, r.Code, r.Data, r.Symbols);
      text += PrintableLine(line);
      text += '\n';
    }
    if (text.size() >= kOutputPiece) WriteWholeLines(text);
  }
  if (json && units.Count != 0) text += "\n]";
  // The JSON's last line gets its line end here, as every listing's does.
  if (!text.empty()) ConsoleWriteText(text);
  return 0;
}
