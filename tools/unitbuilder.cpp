/*
 * Turns a UnitDesc, a plain record of names and sizes, into the bytes of a unit image, and joins
 * such images into a library. A desc comes from TestUnit, from ParseUnitDesc or from the seeded
 * generator MixedDescs, and the With methods derive changed copies without touching the one they
 * start from. BuildUnit does the layout; Canonical and the two library builders go through it. No
 * state is shared between calls, so equal descs give equal bytes.
 */
#include "tools/unitbuilder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_set>
#include <utility>

// The mask also drops any carry out of 16 bits: 100 becomes 112 and 112 stays, but 65521 to 65535
// become 0. Sizes must therefore stay at or below 65520.
std::uint16_t Round16(std::uint16_t n) { return static_cast<std::uint16_t>((n + 15u) & 0xFFF0u); }

// Low byte first. There is no bounds check, so b must already hold ofs + 2 bytes; the vector is
// not grown.
void PutWord(Bytes& b, std::size_t ofs, std::uint16_t v) {
  b[ofs] = static_cast<std::uint8_t>(v & 0xFF);
  b[ofs + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t GetWord(const Bytes& b, std::size_t ofs) {
  return static_cast<std::uint16_t>(b[ofs] | (b[ofs + 1] << 8));
}

UnitDesc UnitDesc::WithUses(std::vector<std::string> uses) const {
  UnitDesc d = *this;
  d.Uses = std::move(uses);
  return d;
}

namespace {

// The pointer to member picks which 16-bit size to replace, so the size setters below share one
// copy-and-set step.
UnitDesc WithField(const UnitDesc& desc, std::uint16_t UnitDesc::*field, std::uint16_t size) {
  UnitDesc d = desc;
  d.*field = size;
  return d;
}

}  // namespace

UnitDesc UnitDesc::WithCode(std::uint16_t size) const { return WithField(*this, &UnitDesc::CodeSize, size); }
UnitDesc UnitDesc::WithData(std::uint16_t size) const {
  return WithField(*this, &UnitDesc::DataBlockSize, size);
}
// This size appears only in a header word; BuildUnit appends no block for it, so the image length
// stays the same.
UnitDesc UnitDesc::WithExtra(std::uint16_t size) const {
  return WithField(*this, &UnitDesc::DataExtraSize, size);
}
// A size too small for the header and name list is raised by BuildUnit, and 0 selects that minimum
// again.
UnitDesc UnitDesc::WithSymbols(std::uint16_t size) const {
  return WithField(*this, &UnitDesc::SymbolsSize, size);
}
UnitDesc UnitDesc::WithThird(std::uint16_t size) const {
  return WithField(*this, &UnitDesc::ThirdBlockSize, size);
}
UnitDesc UnitDesc::WithFifth(std::uint16_t size) const {
  return WithField(*this, &UnitDesc::FifthBlockSize, size);
}

UnitDesc UnitDesc::WithReserved(std::uint8_t fill) const {
  UnitDesc d = *this;
  d.ReservedFill = fill;
  return d;
}

UnitDesc TestUnit(std::string name, std::uint8_t seed) {
  UnitDesc d;
  d.Name = std::move(name);
  d.CodeSize = static_cast<std::uint16_t>(99 + seed);
  d.DataBlockSize = 20;
  d.ThirdBlockSize = 8;
  d.FifthBlockSize = 3;
  d.DataExtraSize = 4;
  d.Seed = seed;
  return d;
}

// The header takes 64 bytes and each name 10 plus its length: CRT using SYSTEM needs 64 + 13 + 16
// = 93. The result is 16 bits wide, so the sum must fit; ParseUnitDesc refuses longer lists.
std::uint16_t MinSymbolsSize(const UnitDesc& desc) {
  std::size_t n = 64 + 10 + desc.Name.size();
  for (const auto& u : desc.Uses) n += 10 + u.size();
  return static_cast<std::uint16_t>(n);
}

namespace {

// A filler that differs per unit, per block and per position, and is never
// all zero, so that lost or shifted bytes show in a comparison.
std::uint8_t Filler(std::uint8_t seed, unsigned block, std::size_t i) {
  // The final OR makes every byte odd, hence nonzero. Seed 1, block 1 gives 39 at position 0 and
  // 53 at position 1; the pattern repeats after 256 bytes.
  return static_cast<std::uint8_t>((seed * 31u + block * 7u + i * 13u + 1u) | 1u);
}

// The rounding bytes get filler too rather than zeros, so a size of 100 adds 112 patterned bytes.
// Size 0 adds nothing.
void AppendBlock(Bytes& out, std::uint16_t size, std::uint8_t seed, unsigned block) {
  std::size_t n = Round16(size);
  for (std::size_t i = 0; i < n; ++i) out.push_back(Filler(seed, block, i));
}

}  // namespace

Bytes BuildUnit(const UnitDesc& desc) {
  std::uint16_t syms = desc.SymbolsSize != 0 ? desc.SymbolsSize : MinSymbolsSize(desc);
  if (syms < MinSymbolsSize(desc)) syms = MinSymbolsSize(desc);
  // The cap comes before rounding because Round16 would turn a larger value into 0 and leave no
  // room for the header.
  if (syms > 65520) syms = 65520;
  Bytes img(Round16(syms));
  // Filler goes in first and the known fields overwrite it, so the bytes nobody sets below keep a
  // pattern that shows whether they were preserved.
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = Filler(desc.Seed, 0, i);
  img[0] = 'Z';
  img[1] = 'K';
  img[2] = 'M';
  img[3] = '6';
  // The header words hold the exact sizes, not the rounded ones; a reader has to round each up to
  // find where the next block starts.
  PutWord(img, kHdrSymbols, syms);
  PutWord(img, kHdrCode, desc.CodeSize);
  PutWord(img, kHdrData, desc.DataBlockSize);
  PutWord(img, kHdrThird, desc.ThirdBlockSize);
  PutWord(img, kHdrFifth, desc.FifthBlockSize);
  PutWord(img, kHdrDataExtra, desc.DataExtraSize);
  for (std::size_t i = 44; i < 64; ++i) img[i] = desc.ReservedFill;

  // The unit's own name is the first entry of the list, followed by the used names in their given
  // order.
  std::vector<std::string> names{desc.Name};
  names.insert(names.end(), desc.Uses.begin(), desc.Uses.end());
  std::size_t o = 64;
  PutWord(img, kHdrNameList, static_cast<std::uint16_t>(o));
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& nm = names[k];
    img[o + 3] = static_cast<std::uint8_t>(nm.size());
    for (std::size_t i = 0; i < nm.size(); ++i) img[o + 4 + i] = static_cast<std::uint8_t>(nm[i]);
    std::size_t next = o + 10 + nm.size();
    // Each entry ends with the offset of the next, and 0 ends the list. For CRT using SYSTEM, the
    // entry at 64 has its length at 67, text at 68 to 70 and link 77 at offset 75; the entry at 77
    // has link 0 at 91 and ends at 93, the size MinSymbolsSize gives.
    PutWord(img, o + 8 + nm.size(), k + 1 < names.size() ? static_cast<std::uint16_t>(next) : 0);
    o = next;
  }

  AppendBlock(img, desc.CodeSize, desc.Seed, 1);
  // The third block precedes the data block in the image, although its header word follows. The
  // last argument only varies the filler and does not set the position.
  AppendBlock(img, desc.ThirdBlockSize, desc.Seed, 3);
  AppendBlock(img, desc.DataBlockSize, desc.Seed, 2);
  AppendBlock(img, desc.FifthBlockSize, desc.Seed, 5);
  return img;
}

Bytes BuildLibrary(const std::vector<UnitDesc>& descs) {
  Bytes out;
  for (const auto& s : descs) {
    Bytes u = BuildUnit(s);
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

Bytes Canonical(const UnitDesc& desc) {
  // Seed and sizes are kept, so the result differs from BuildUnit(desc) in the reserved bytes
  // alone.
  UnitDesc s = desc;
  s.ReservedFill = 0;
  return BuildUnit(s);
}

Bytes CanonicalLibrary(const std::vector<UnitDesc>& descs) {
  std::vector<UnitDesc> canonical = descs;
  for (auto& d : canonical) d.ReservedFill = 0;
  return BuildLibrary(canonical);
}

namespace {

// splitmix64: a small generator whose numbers depend only on the seed, not
// on the standard library's distributions.
struct Draw {
  std::uint64_t State;
  std::uint64_t Next() {
    std::uint64_t z = (State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number from lo to hi, both included.
  unsigned Between(unsigned lo, unsigned hi) { return lo + static_cast<unsigned>(Next() % (hi - lo + 1u)); }
};

}  // namespace

// The order of the draws is part of the result: adding, removing or moving one changes the units
// that follow for the same seed. A smaller count gives the leading units of a larger one.
std::vector<UnitDesc> MixedDescs(std::size_t count, std::uint64_t seed) {
  static constexpr char kFirst[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static constexpr char kRest[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  Draw draw{seed};
  std::vector<UnitDesc> descs;
  descs.reserve(count);
  std::unordered_set<std::string> names;
  while (descs.size() < count) {
    UnitDesc d;
    const unsigned length = draw.Between(3, 8);
    // sizeof counts the terminating zero, so the last usable index is sizeof - 2, here 25 for Z.
    d.Name.push_back(kFirst[draw.Between(0, sizeof kFirst - 2)]);
    while (d.Name.size() < length) d.Name.push_back(kRest[draw.Between(0, sizeof kRest - 2)]);
    // A name already taken is thrown away and drawn again, so the loop still ends with exactly
    // count units.
    if (!names.insert(d.Name).second) continue;
    // The first unit has nothing to use, and size() - 1 below would wrap around on an empty list.
    const unsigned uses = descs.empty() ? 0 : draw.Between(0, 4);
    for (unsigned k = 0; k < uses; ++k) {
      const std::string& used = descs[draw.Between(0, static_cast<unsigned>(descs.size() - 1))].Name;
      // A repeated pick is dropped, so a unit may end up with fewer uses than were drawn.
      if (std::find(d.Uses.begin(), d.Uses.end(), used) == d.Uses.end()) d.Uses.push_back(used);
    }
    const bool large = draw.Between(1, 50) == 1;
    d.CodeSize = static_cast<std::uint16_t>(large ? draw.Between(300, 3000) : draw.Between(16, 200));
    d.DataBlockSize = static_cast<std::uint16_t>(draw.Between(0, 64));
    d.ThirdBlockSize = static_cast<std::uint16_t>(draw.Between(0, 3) == 0 ? draw.Between(1, 32) : 0);
    d.FifthBlockSize = static_cast<std::uint16_t>(draw.Between(0, 3) == 0 ? draw.Between(1, 32) : 0);
    d.DataExtraSize = static_cast<std::uint16_t>(draw.Between(0, 64));
    // Name and Uses must be complete by now, since the minimum is computed from them.
    d.SymbolsSize =
        static_cast<std::uint16_t>(MinSymbolsSize(d) + (large ? draw.Between(0, 400) : draw.Between(0, 16)));
    d.Seed = static_cast<std::uint8_t>(draw.Next());
    descs.push_back(std::move(d));
  }
  return descs;
}

bool WriteBytes(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

// A file that cannot be opened yields an empty result, just as an empty file does.
Bytes ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The first comma-separated part is the name and the rest are key=value pairs in any order. On
// failure desc may hold the fields parsed so far; on success error is left untouched.
bool ParseUnitDesc(const std::string& text, UnitDesc& desc, std::string& error) {
  desc = UnitDesc{};
  std::stringstream ss(text);
  std::string part;
  bool first = true;
  while (std::getline(ss, part, ',')) {
    if (first) {
      desc.Name = part;
      first = false;
      continue;
    }
    auto eq = part.find('=');
    if (eq == std::string::npos) {
      error = "expected key=value: " + part;
      return false;
    }
    std::string key = part.substr(0, eq), val = part.substr(eq + 1);
    // Handled before the numeric conversion because its value is text. Empty names are skipped, so
    // A//B gives A and B, and a second uses key adds to the list.
    if (key == "uses") {
      std::stringstream us(val);
      std::string u;
      while (std::getline(us, u, '/'))
        if (!u.empty()) desc.Uses.push_back(u);
      continue;
    }
    unsigned long n = 0;
    // std::stoul throws both for text without a leading number and for a value too large for
    // unsigned long; both end as the same error.
    try {
      n = std::stoul(val);
    } catch (...) {
      error = "not a number: " + part;
      return false;
    }
    if (n > 65535) {
      error = "more than 16 bits: " + part;
      return false;
    }
    // Block sizes round up to 16 bytes within 16 bits, so no block is larger.
    if (n > 65520 && key != "seed" && key != "reserved") {
      error = "a block holds at most 65520 bytes: " + part;
      return false;
    }
    auto w = static_cast<std::uint16_t>(n);
    // clang-format off
    if (key == "code") desc.CodeSize = w;
    else if (key == "data") desc.DataBlockSize = w;
    else if (key == "third") desc.ThirdBlockSize = w;
    else if (key == "fifth") desc.FifthBlockSize = w;
    else if (key == "extra") desc.DataExtraSize = w;
    else if (key == "syms") desc.SymbolsSize = w;
    else if (key == "seed") desc.Seed = static_cast<std::uint8_t>(w);
    else if (key == "reserved") desc.ReservedFill = static_cast<std::uint8_t>(w);
    // clang-format on
    else {
      error = "unknown key: " + key;
      return false;
    }
  }
  if (desc.Name.empty() || desc.Name.size() > 63) {
    error = "a unit needs a name of 1 to 63 characters";
    return false;
  }
  // The header and the name list must fit in the largest symbols block.
  std::size_t symbols = 64 + 10 + desc.Name.size();
  // Summed in std::size_t instead of calling MinSymbolsSize, whose 16-bit result could wrap: 65600
  // would come back as 64 and pass the check.
  for (const auto& u : desc.Uses) symbols += 10 + u.size();
  if (symbols > 65520) {
    error = "the name list does not fit in a symbols block of 65520 bytes: " + desc.Name;
    return false;
  }
  return true;
}
