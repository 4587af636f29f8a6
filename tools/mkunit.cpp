// mkunit: writes unit files and libraries for tests, benchmarks and the demo.
//
//   mkunit [--append] [--damage KIND] [--members DIR] OUTPUT UNIT...
//   mkunit [--append] [--members DIR] --mixed COUNT[,SEED] OUTPUT
//
// Each UNIT is NAME[,uses=A/B/C][,code=N][,data=N][,third=N][,fifth=N]
// [,extra=N][,syms=N][,seed=N][,reserved=N]; the images are written back to
// back. --mixed writes COUNT units of varied sizes and names instead, drawn
// from SEED (default 1) as MixedDescs draws them. --damage spoils the last
// image: magic, cut-header, cut-block, stray (10 bytes after it), syms-small,
// namelist-outside, loop. --members also writes each image on its own into
// DIR/NAME.ZKM, as the unit file of its unit, and lists these file names on
// standard output in library order.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/unitbuilder.h"

namespace {

bool Damage(Bytes& out, std::size_t start, const std::string& kind) {
  Bytes img(out.begin() + static_cast<long>(start), out.end());
  if (kind == "magic") {
    img[3] = '5';
  } else if (kind == "cut-header") {
    img.resize(40);
  } else if (kind == "cut-block") {
    img.resize(img.size() - 8);
  } else if (kind == "stray") {
    for (int i = 0; i < 10; ++i) img.push_back(0xAA);
  } else if (kind == "syms-small") {
    PutWord(img, kHdrSymbols, 40);
  } else if (kind == "namelist-outside") {
    PutWord(img, kHdrNameList, static_cast<std::uint16_t>(GetWord(img, kHdrSymbols) + 4));
  } else if (kind == "loop") {
    // The own name's next-entry offset points back at the own name.
    std::size_t o = GetWord(img, kHdrNameList);
    std::size_t len = img[o + 3];
    PutWord(img, o + 8 + len, static_cast<std::uint16_t>(o));
  } else {
    return false;
  }
  out.resize(start);
  out.insert(out.end(), img.begin(), img.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool append = false;
  std::string damage;
  std::string members;
  std::vector<UnitDesc> descs;
  bool mixed = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    if (std::strcmp(argv[i], "--append") == 0) {
      append = true;
    } else if (std::strcmp(argv[i], "--damage") == 0 && i + 1 < argc) {
      damage = argv[++i];
    } else if (std::strcmp(argv[i], "--members") == 0 && i + 1 < argc) {
      members = argv[++i];
    } else if (std::strcmp(argv[i], "--mixed") == 0 && i + 1 < argc) {
      unsigned long count = 0;
      unsigned long long seed = 1;
      char tail = 0;
      const int got = std::sscanf(argv[++i], "%lu,%llu%c", &count, &seed, &tail);
      if (got < 1 || got > 2 || count == 0) {
        std::fprintf(stderr, "mkunit: --mixed wants COUNT[,SEED]: %s\n", argv[i]);
        return 2;
      }
      descs = MixedDescs(count, seed);
      mixed = true;
    } else {
      std::fprintf(stderr, "mkunit: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (argc - i < 1 || (mixed && argc - i != 1)) {
    std::fprintf(stderr,
                 "usage: mkunit [--append] [--damage KIND] [--members DIR] OUTPUT UNIT...\n"
                 "       mkunit [--append] [--members DIR] --mixed COUNT[,SEED] OUTPUT\n");
    return 2;
  }
  std::string out = argv[i++];
  for (; i < argc; ++i) {
    UnitDesc desc;
    std::string err;
    if (!ParseUnitDesc(argv[i], desc, err)) {
      std::fprintf(stderr, "mkunit: %s\n", err.c_str());
      return 2;
    }
    descs.push_back(desc);
  }
  Bytes bytes = append ? ReadBytes(out) : Bytes{};
  std::size_t lastStart = bytes.size();
  for (const UnitDesc& desc : descs) {
    lastStart = bytes.size();
    Bytes u = BuildUnit(desc);
    if (!members.empty() && !WriteBytes(members + "/" + desc.Name + ".ZKM", u)) {
      std::fprintf(stderr, "mkunit: cannot write %s/%s.ZKM\n", members.c_str(), desc.Name.c_str());
      return 1;
    }
    if (!members.empty()) std::printf("%s.ZKM\n", desc.Name.c_str());
    bytes.insert(bytes.end(), u.begin(), u.end());
  }
  if (!damage.empty()) {
    if (lastStart >= bytes.size() || !Damage(bytes, lastStart, damage)) {
      std::fprintf(stderr, "mkunit: cannot apply damage %s\n", damage.c_str());
      return 2;
    }
  }
  if (!WriteBytes(out, bytes)) {
    std::fprintf(stderr, "mkunit: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
