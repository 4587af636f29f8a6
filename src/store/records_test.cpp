#include "store/records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "store/store_testing.h"

namespace {

using Records = StoreTest;

// The records of a file read from its start, as a pass leaves them.
PassOutcome Pass(const std::string& name, RecordPass kind, RecordSet& set) {
  FileRec f;
  AssignFile(f, name);
  EXPECT_EQ(OpenExisting(f, FileMode::Input), 0);
  std::int32_t size = 0;
  EXPECT_EQ(FileSizeOf(f, size), 0);
  const PassOutcome out = ReadRecords(f, size, kind, set);
  CloseFile(f);
  return out;
}

std::vector<std::string> LiveNames(const RecordSet& set) {
  std::vector<std::string> v;
  for (std::size_t i = 0; i < set.Count; ++i) {
    if (!set.At(i).Gone) v.emplace_back(set.OwnName(set.At(i)));
  }
  return v;
}

// A library's pass keeps what a pane keeps: a later image replaces the
// first unit stored as its name upper-cased (so a later "a" replaces "A",
// and a later "A" no "a"), and the index finds the first unit still there.
TEST_F(Records, ALibraryPassKeepsWhatAPaneKeeps) {
  Put("LIB.ZKB", BuildLibrary({FullDesc("A", 1), FullDesc("b", 2), FullDesc("B", 3), FullDesc("a", 4),
                               FullDesc("A", 5), FullDesc("b", 6)}));
  // The first lookups walk the records; later ones go through an index.
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "walked");
    RecordSet set;
    EXPECT_EQ(Pass("LIB.ZKB", RecordPass::Library, set).End, PassEnd::Done);
    EXPECT_EQ(LiveNames(set), (std::vector<std::string>{"b", "a", "A", "b"}));
    EXPECT_EQ(set.Live, 4u);
    for (int i = 0; indexed && i < 20; ++i) EXPECT_EQ(set.Find("X"), -1);
    EXPECT_EQ(set.Find("b"), 1);
    EXPECT_EQ(set.CountStored("b"), 2u);
    EXPECT_EQ(set.TakeFirst("b"), 1);
    EXPECT_EQ(set.Find("b"), 5);
    set.Take(5);
    EXPECT_EQ(set.Find("b"), -1);
    EXPECT_EQ(set.Find("A"), 4);
    EXPECT_EQ(set.Find("a"), 3);
    EXPECT_EQ(set.Find("B"), -1);
    EXPECT_EQ(set.CountStored("b"), 0u);
    EXPECT_EQ(LiveNames(set), (std::vector<std::string>{"a", "A"}));
    EXPECT_EQ(set.Capacity != 0, indexed);
  }
  // Names longer than a word of characters go the same way.
  Put("LONG.ZKB", BuildLibrary({FullDesc("Longname9", 1), FullDesc("LONGNAME9", 2), FullDesc("longname9", 3),
                                FullDesc("LONGNAME10", 4), FullDesc("LONGNAME10", 5)}));
  RecordSet longs;
  EXPECT_EQ(Pass("LONG.ZKB", RecordPass::Library, longs).End, PassEnd::Done);
  EXPECT_EQ(LiveNames(longs), (std::vector<std::string>{"Longname9", "longname9", "LONGNAME10"}));
  EXPECT_EQ(longs.Find("LONGNAME10"), 4);
  // Listings keep every image, with the units it uses.
  RecordSet all;
  Put("USES.ZKB", BuildLibrary({FullDesc("A", 1, {"DOS", "", "Crt"}), FullDesc("A", 2)}));
  EXPECT_EQ(Pass("USES.ZKB", RecordPass::Everything, all).End, PassEnd::Done);
  ASSERT_EQ(all.Count, 2u);
  EXPECT_EQ(all.At(0).NameCount, 4u);
  EXPECT_EQ(all.Name(all.At(0), 2), "");
  EXPECT_EQ(all.Name(all.At(0), 3), "Crt");
  EXPECT_EQ(all.OffsetOf(1), static_cast<std::int64_t>(BuildUnit(FullDesc("A", 1, {"DOS", "", "Crt"})).size()));
}

// What a save checks each image against as it copies it.
TEST_F(Records, AnImageMatchesItsOwnRecordOnly) {
  const UnitDesc a = FullDesc("ALPHA", 1), b = FullDesc("BETA", 2);
  Put("LIB.ZKB", BuildLibrary({a, b}));
  RecordSet set;
  ASSERT_EQ(Pass("LIB.ZKB", RecordPass::Library, set).End, PassEnd::Done);
  Bytes ia = BuildUnit(a), ib = BuildUnit(b);
  EXPECT_TRUE(ImageMatchesRecord(set, set.At(0), ia.data(), ia.size()));
  EXPECT_TRUE(ImageMatchesRecord(set, set.At(1), ib.data(), ib.size()));
  EXPECT_FALSE(ImageMatchesRecord(set, set.At(0), ib.data(), ib.size()));
  // Another name of the same length, another size, a symbols block not
  // all there: no match. Bytes 44-63 are no part of the unit.
  Bytes renamed = ia;
  const std::size_t at = GetWord(renamed, kHdrNameList) + 4;
  renamed[at] = 'O';
  EXPECT_FALSE(ImageMatchesRecord(set, set.At(0), renamed.data(), renamed.size()));
  Bytes resized = ia;
  PutWord(resized, kHdrCode, static_cast<std::uint16_t>(GetWord(resized, kHdrCode) + 16));
  EXPECT_FALSE(ImageMatchesRecord(set, set.At(0), resized.data(), resized.size()));
  EXPECT_FALSE(ImageMatchesRecord(set, set.At(0), ia.data(), 70));
  Bytes reserved = ia;
  reserved[50] = 0x77;
  EXPECT_TRUE(ImageMatchesRecord(set, set.At(0), reserved.data(), reserved.size()));
}

// A library whose images stop early is read to its end: a read error
// further on is the failure, as for a load that reads the file whole. A
// file that is no library (its first header wrong) is not read on.
TEST_F(Records, AReadErrorPastADamagedImageIsTheFailure) {
  std::vector<UnitDesc> units;
  for (int i = 0; i < 40; ++i) units.push_back(FullDesc("U" + std::to_string(i), 1).WithCode(60000));
  Bytes lib = BuildLibrary(units);
  PutWord(lib, BuildUnit(units[0]).size() + kHdrCode, 65530);  // the second image
  Put("LIB.ZKB", lib);
  RecordSet damaged;
  const PassOutcome d = Pass("LIB.ZKB", RecordPass::Library, damaged);
  EXPECT_EQ(d.End, PassEnd::Damaged);
  EXPECT_EQ(d.Fault, ImageFault::BlockTooLarge);
  EXPECT_EQ(d.FaultOffset, static_cast<std::int64_t>(BuildUnit(units[0]).size()));
  OsFailNth(OsOp::Read, 2, EIO);
  RecordSet failed;
  EXPECT_EQ(Pass("LIB.ZKB", RecordPass::Library, failed).End, PassEnd::ReadError);
  OsClearFaults();
  // Listings stop at the damage.
  OsFailNth(OsOp::Read, 2, EIO);
  RecordSet listed;
  EXPECT_EQ(Pass("LIB.ZKB", RecordPass::Everything, listed).End, PassEnd::Damaged);
  OsClearFaults();
  lib[0] = 'X';
  Put("LIB.ZKB", lib);
  OsFailNth(OsOp::Read, 2, EIO);
  RecordSet notLibrary;
  EXPECT_EQ(Pass("LIB.ZKB", RecordPass::Library, notLibrary).End, PassEnd::Damaged);
  EXPECT_EQ(OsCallCount(OsOp::Read), 1u);
}

}  // namespace
