#include "store/scan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "store/status.h"
#include "store/store_testing.h"

namespace {

using Scan = StoreTest;

TEST_F(Scan, EveryImageInFileOrderWithItsPlace) {
  UnitDesc a = FullDesc("A", 1, {"DOS", "", "Crt"});  // an empty used name counts too
  a.DataExtraSize = 65535;                            // with the data block more than 16 bits hold
  const UnitDesc b = FullDesc("B", 2);
  const UnitDesc a2 = FullDesc("A", 3);
  const Bytes ia = BuildUnit(a), ib = BuildUnit(b), ia2 = BuildUnit(a2);
  Put("LIB.ZKB", BuildLibrary({a, b, a2}));
  const LibraryScan s = ScanLibrary("LIB.ZKB");
  EXPECT_EQ(s.Outcome, ScanOutcome::Read);
  ASSERT_EQ(s.Count(), 3u);  // a unit stored twice is there twice
  EXPECT_EQ(s.Unit(0).Name, "A");
  EXPECT_EQ(s.Unit(0).Uses, (std::vector<std::string>{"DOS", "", "Crt"}));
  EXPECT_EQ(s.Unit(0).Code, a.CodeSize);
  EXPECT_EQ(s.Unit(0).Data, a.DataBlockSize + 65535u);
  EXPECT_EQ(s.Unit(0).Symbols, MinSymbolsSize(a));
  EXPECT_EQ(s.Unit(0).Offset, 0u);
  EXPECT_EQ(s.Unit(0).Bytes, ia.size());
  EXPECT_EQ(s.Unit(1).Offset, ia.size());
  EXPECT_EQ(s.Unit(1).Bytes, ib.size());
  EXPECT_EQ(s.Unit(2).Offset, ia.size() + ib.size());
  EXPECT_EQ(s.Unit(2).Bytes, ia2.size());
  EXPECT_TRUE(s.Unit(1).Uses.empty());
}

// The digest of an image is what --diff compares: any byte of it but header
// bytes 44-63 tells two images apart, wherever they lie in their files.
TEST_F(Scan, DigestsTellImagesApartByEveryByteButTheReservedOnes) {
  const UnitDesc a = FullDesc("AB", 1, {"DOS"});  // FullDesc fills bytes 44-63
  const Bytes img = BuildUnit(a);
  const std::size_t code = Round16(MinSymbolsSize(a));  // where the code block begins
  ASSERT_NE(MinSymbolsSize(a) % 16, 0) << "the symbols block has no rounding bytes to change";
  // Changes that leave the image readable with the same name and sizes: the
  // header bytes that are not interpreted, the symbols block's rounding, and
  // every byte of the other blocks, rounding included.
  std::vector<std::size_t> spots = {4, 7, 10, 25, 38, 43, code - 1};
  for (std::size_t o = code; o < img.size(); ++o) spots.push_back(o);
  Bytes lib = BuildUnit(TestUnit("PAD", 2));  // the first image lies elsewhere
  const Bytes zeroed = BuildUnit(a.WithReserved(0));
  lib.insert(lib.end(), img.begin(), img.end());
  lib.insert(lib.end(), zeroed.begin(), zeroed.end());
  for (std::size_t spot : spots) {
    Bytes v = img;
    v[spot] ^= 0x01;
    lib.insert(lib.end(), v.begin(), v.end());
  }
  Put("LIB.ZKB", lib);
  Put("ONE.ZKM", img);
  const LibraryScan s = ScanLibrary("LIB.ZKB", true);
  const LibraryScan one = ScanLibrary("ONE.ZKM", true);
  ASSERT_EQ(s.Outcome, ScanOutcome::Read);
  ASSERT_EQ(s.Count(), 3 + spots.size());
  auto digest = [](const ScannedUnit& u) { return std::make_pair(u.Digest[0], u.Digest[1]); };
  const auto base = digest(s.Unit(1));
  EXPECT_NE(base, std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  EXPECT_EQ(digest(one.Unit(0)), base);  // at offset 0 of a file of its own
  EXPECT_EQ(digest(s.Unit(2)), base);       // bytes 44-63 zero instead
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen = {base, digest(s.Unit(0))};
  for (std::size_t k = 0; k < spots.size(); ++k) {
    const ScannedUnit u = s.Unit(3 + k);
    SCOPED_TRACE("byte " + std::to_string(spots[k]));
    EXPECT_EQ(u.Name, "AB");
    EXPECT_EQ(u.Code, s.Unit(1).Code);
    EXPECT_EQ(u.Bytes, img.size());
    EXPECT_TRUE(seen.insert(digest(u)).second);
  }
}

TEST_F(Scan, AUnitOfThousandsOfUsedUnitsIsListedWhole) {
  std::vector<std::string> uses;
  for (int i = 0; i < 3000; ++i) uses.push_back("U" + std::to_string(i));
  Put("LIB.ZKB", BuildLibrary({FullDesc("A", 1), FullDesc("WIDE", 2, uses), FullDesc("B", 3, {"A"})}));
  const LibraryScan s = ScanLibrary("LIB.ZKB");
  EXPECT_EQ(s.Outcome, ScanOutcome::Read);
  ASSERT_EQ(s.Count(), 3u);
  EXPECT_EQ(s.Unit(1).Name, "WIDE");
  EXPECT_EQ(s.Unit(1).Uses, uses);
  EXPECT_EQ(s.Unit(2).Uses, (std::vector<std::string>{"A"}));
}

TEST_F(Scan, TheFirstDamagedImageStopsWithItsPlaceAndFault) {
  const Bytes ia = BuildUnit(FullDesc("A", 1)), ib = BuildUnit(FullDesc("B", 2));
  Bytes lib = BuildLibrary({FullDesc("A", 1), FullDesc("B", 2), FullDesc("C", 3), FullDesc("D", 4)});
  PutWord(lib, ia.size() + ib.size() + kHdrCode, 65530);
  Put("LIB.ZKB", lib);
  const LibraryScan s = ScanLibrary("LIB.ZKB");
  EXPECT_EQ(s.Outcome, ScanOutcome::Damaged);
  EXPECT_EQ(s.Count(), 2u);
  EXPECT_EQ(s.Fault, ImageFault::BlockTooLarge);
  EXPECT_EQ(s.FaultOffset, ia.size() + ib.size());
  // Stray bytes after the last image: a header cut short.
  Bytes tail = ia;
  tail.resize(ia.size() + 10, 0);
  Put("TAIL.ZKB", tail);
  const LibraryScan t = ScanLibrary("TAIL.ZKB");
  EXPECT_EQ(t.Outcome, ScanOutcome::Damaged);
  EXPECT_EQ(t.Fault, ImageFault::FileEnds);
  EXPECT_EQ(t.FaultOffset, ia.size());
}

TEST_F(Scan, MissingUnreadableAndMemory) {
  EXPECT_EQ(ScanLibrary("NONE.ZKB").Outcome, ScanOutcome::Missing);
  EXPECT_EQ(ScanLibrary("NODIR\\NONE.ZKB").Outcome, ScanOutcome::Missing);
  EXPECT_EQ(ScanLibrary("D:\\NONE.ZKB").Outcome, ScanOutcome::Missing);
  Put("LIB.ZKB", BuildLibrary({FullDesc("A", 1), FullDesc("B", 2)}));
  // An unreadable library keeps what the system said; nothing of it stays
  // pending for a later report.
  const std::string path = (std::filesystem::current_path() / "LIB.ZKB").string();
  struct Fault {
    OsOp Op;
    int Errno;
    std::string Cause;
  } faults[] = {{OsOp::Open, EACCES, "open " + path + ": Permission denied"},
                {OsOp::Read, EIO, "read " + path + ": Input/output error"}};
  for (const Fault& f : faults) {
    OsFailNth(f.Op, 1, f.Errno);
    const LibraryScan s = ScanLibrary("LIB.ZKB");
    EXPECT_EQ(s.Outcome, ScanOutcome::Unreadable) << OsOpName(f.Op);
    EXPECT_EQ(s.Cause, f.Cause);
    EXPECT_EQ(StoreStatus, StatusOk);
    EXPECT_EQ(StoreCause(), "");
    OsClearFaults();
  }
  // Each request of the scan refused in turn: the buffer, the names, the
  // records.
  for (std::size_t n = 1; n <= 3; ++n) {
    HeapFailNth(n);
    const LibraryScan s = ScanLibrary("LIB.ZKB");
    EXPECT_EQ(s.Outcome, ScanOutcome::NoMemory) << n;
    EXPECT_EQ(StoreStatus, StatusOk);
    HeapClearFaults();
  }
}

}  // namespace
