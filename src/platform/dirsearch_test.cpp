#include "platform/dirsearch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/aliases.h"
#include "platform/files.h"
#include "platform/oscalls_testing.h"
#include "platform/scratchdir_testing.h"
#include "platform/transfers.h"

namespace {

using DirSearchTest = ScratchDir;

struct Seen {
  std::string Name;
  int Attr;
  std::int32_t Size;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.Name << "/" << s.Attr << "/" << s.Size;
}

std::vector<Seen> Search(const std::string& pattern, std::uint8_t attr, int* firstResult = nullptr) {
  std::vector<Seen> out;
  SearchRec s;
  int err = FindFirst(pattern, attr, s);
  if (firstResult != nullptr) *firstResult = err;
  if (err != 0) {
    EXPECT_TRUE(s.Name.empty()) << pattern;
  }
  while (err == 0) {
    out.push_back({s.Name.str(), s.Attr, s.Size});
    err = FindNext(s);
    if (err != 0) {
      EXPECT_EQ(err, 18) << pattern;
    }
  }
  EXPECT_EQ(FindNext(s), 18) << pattern;  // the end stays the end
  return out;
}

TEST_F(DirSearchTest, ListsNamesAndAliasesInByteOrder) {
  Put("b.zkm", "12345");
  Put("A.ZKM", "1");
  Put("noext", "");
  Put("ro.zkb", "xy", 0444);
  Put("Mixed.Zkb", "abc");
  Put("mixed.zkb", "abcdef");  // the same upper-cased name: seen by its alias
  Put("longname12.zkm", "x");
  Put("two.dots.zkm", "xx");
  Put("spa ce.zkm", "xxx");
  Put(".hidden", "x");
  Put("\xC3\xA9t\xC3\xA9.zkm", "x");  // non-ASCII
  MakeDir("Sub");
  MakeDir("ro_dir");
  MakeDir("zelkor-compiler");
  ::chmod(At("ro_dir").c_str(), 0555);
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink("b.zkm", At("link.zkm"));
  std::filesystem::create_symlink("nowhere", At("dangle.zkm"));
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, At("sock").c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  auto alias = [](const char* host) { return AliasCandidate(host, 0); };
  // The aliases have the promised shape.
  EXPECT_EQ(alias("longname12.zkm").substr(0, 5), "LONG~");
  EXPECT_EQ(alias("\xC3\xA9t\xC3\xA9.zkm").substr(0, 2), "T~");

  // Byte order of the host names: upper-case letters before lower-case ones.
  const std::vector<Seen> files = {
      {"A.ZKM", 32, 1},
      {"MIXED.ZKB", 32, 3},
      {"B.ZKM", 32, 5},
      {"LINK.ZKM", 32, 5},
      {alias("longname12.zkm"), 32, 1},
      {alias("mixed.zkb"), 32, 6},
      {"NOEXT", 32, 0},
      {"RO.ZKB", 33, 2},
      {alias("spa ce.zkm"), 32, 3},
      {alias("two.dots.zkm"), 32, 2},
      {alias("\xC3\xA9t\xC3\xA9.zkm"), 32, 1},
  };
  EXPECT_EQ(Search("*.*", 0), files);

  const std::vector<Seen> withDirs = {
      {".", 16, 0},
      {"..", 16, 0},
      {"A.ZKM", 32, 1},
      {"MIXED.ZKB", 32, 3},
      {"SUB", 16, 0},
      {"B.ZKM", 32, 5},
      {"LINK.ZKM", 32, 5},
      {alias("longname12.zkm"), 32, 1},
      {alias("mixed.zkb"), 32, 6},
      {"NOEXT", 32, 0},
      {"RO.ZKB", 33, 2},
      {"RO_DIR", 17, 0},
      {alias("spa ce.zkm"), 32, 3},
      {alias("two.dots.zkm"), 32, 2},
      {alias("zelkor-compiler"), 16, 0},
      {alias("\xC3\xA9t\xC3\xA9.zkm"), 32, 1},
  };
  EXPECT_EQ(Search("*.*", faDirectory), withDirs);
  std::vector<Seen> withHidden = withDirs;
  withHidden.insert(withHidden.begin() + 2, Seen{alias(".hidden"), 34, 1});
  EXPECT_EQ(Search("*.*", faDirectory | faHidden | faSysFile), withHidden);

  EXPECT_EQ(Search("*.ZKM", 0), (std::vector<Seen>{{"A.ZKM", 32, 1},
                                                   {"B.ZKM", 32, 5},
                                                   {"LINK.ZKM", 32, 5},
                                                   {alias("longname12.zkm"), 32, 1},
                                                   {alias("spa ce.zkm"), 32, 3},
                                                   {alias("two.dots.zkm"), 32, 2},
                                                   {alias("\xC3\xA9t\xC3\xA9.zkm"), 32, 1}}));
  EXPECT_EQ(Search("*", faDirectory), (std::vector<Seen>{{".", 16, 0},
                                                         {"..", 16, 0},
                                                         {"SUB", 16, 0},
                                                         {"NOEXT", 32, 0},
                                                         {"RO_DIR", 17, 0},
                                                         {alias("zelkor-compiler"), 16, 0}}));
  EXPECT_EQ(Search("sub", 0), std::vector<Seen>{});  // a directory is no file
  EXPECT_EQ(Search("SUB", faDirectory), (std::vector<Seen>{{"SUB", 16, 0}}));
  EXPECT_EQ(Search(dir_ + "/mixed.ZKB", 0), (std::vector<Seen>{{"MIXED.ZKB", 32, 3}}));
  EXPECT_EQ(Search(alias("mixed.zkb"), 0), (std::vector<Seen>{{alias("mixed.zkb"), 32, 6}}));
  ::close(sock);
}

// A search for one name, without wildcards, finds what the listing finds
// under that name, with the same attributes and size; a valid name without
// a '~' is found by looking up its spellings, without reading the directory.
TEST_F(DirSearchTest, ASearchForOneNameFindsWhatTheListingDoes) {
  Put("A.ZKM", "1");
  Put("Mixed.Zkb", "abc");
  Put("mixed.zkb", "abcdef");  // seen under an alias
  Put("ro.zkb", "xy", 0444);
  Put("noext", "");
  Put(".hidden", "x");
  Put("two.dots.zkm", "xx");
  MakeDir("Sub");
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink("A.ZKM", At("link.zkm"));
  std::filesystem::create_symlink("nowhere", At("dangle.zkm"));
  const std::uint8_t all = faDirectory | faHidden | faSysFile;
  const std::vector<Seen> listed = Search("*.*", all);
  ASSERT_EQ(listed.size(), 11u);  // with "." and ".."
  for (const Seen& one : listed) {
    if (one.Name == "." || one.Name == "..") continue;
    SCOPED_TRACE(one.Name);
    OsClearFaults();
    EXPECT_EQ(Search(one.Name, all), std::vector<Seen>{one});
    std::string lower = one.Name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Search(lower, all), std::vector<Seen>{one});
    const bool lookedUp = one.Name.find('~') == std::string::npos;
    EXPECT_EQ(OsCallCount(OsOp::Opendir) == 0, lookedUp);
  }
  // What the listing leaves out, a search for it does not find either.
  struct Case {
    const char* Name;
    std::uint8_t Attr;
    int Want;
  } cases[] = {
      {"SUB", 0, 18},        // a directory is no file
      {".HIDDEN", all, 18},  // no valid name: not looked up, and listed only by its alias
      {"FIFO", all, 18},      {"DANGLE.ZKM", all, 18}, {"NONE.ZKM", 0, 18},
      {"NODIR\\A.ZKM", 0, 3}, {"A.ZKM\\A.ZKM", 0, 3},
  };
  for (const Case& c : cases) {
    int first = -1;
    EXPECT_TRUE(Search(c.Name, c.Attr, &first).empty()) << c.Name;
    EXPECT_EQ(first, c.Want) << c.Name;
  }
}

// Whatever the search lists, opening the same name reaches, and nothing
// else: every name of a listing opens the entry of its size, and each entry
// is listed once.
TEST_F(DirSearchTest, EveryListedNameOpensTheEntryItWasListedFor) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"LIB.ZKB", "1"},     {"lib.zkb", "22"},       {"Lib.zkb", "333"},
      {"odd.", "4444"},     {"my lib.zkb", "55555"}, {"a.b.c", "666666"},
      {"x.zkm", "7777777"}, {"x.ZKM", "88888888"},   {"\xC3\xA9t\xC3\xA9", "999999999"},
      {"my_unit.zkb", "0"}, {"my_unit.zkm", "00"},   {"MY_U~000.ZKM", "000"},
  };
  for (const auto& [name, content] : files) Put(name, content);
  const std::vector<Seen> listed = Search("*.*", 0);
  ASSERT_EQ(listed.size(), files.size());
  std::set<std::string> names;
  for (const Seen& s : listed) {
    names.insert(s.Name);
    FileRec f;
    AssignFile(f, s.Name);
    ASSERT_EQ(OpenExisting(f, FileMode::Input), 0) << s.Name;
    std::int32_t size = -1;
    EXPECT_EQ(FileSizeOf(f, size), 0);
    EXPECT_EQ(size, s.Size) << s.Name;
    EXPECT_EQ(CloseFile(f), 0);
  }
  EXPECT_EQ(names.size(), files.size()) << "a name listed twice";
}

// Two long names whose first choices of an alias are the same get the same
// aliases however the directory lists them: files made in either order.
TEST_F(DirSearchTest, AliasesDoNotDependOnTheOrderOfTheListing) {
  std::map<std::string, std::string> byAlias;
  std::string a, b;
  for (int i = 0; i < 20000 && a.empty(); ++i) {
    std::string host = "graphics_unit_" + std::to_string(i) + ".zkm";
    auto [it, fresh] = byAlias.emplace(AliasCandidate(host, 0), host);
    if (!fresh) {
      a = it->second;
      b = host;
    }
  }
  ASSERT_FALSE(a.empty());
  Put("one/" + a, "a");
  Put("one/" + b, "bb");
  Put("two/" + b, "bb");
  Put("two/" + a, "a");
  const std::vector<Seen> one = Search("ONE\\*.ZKM", 0);
  EXPECT_EQ(one.size(), 2u);
  EXPECT_EQ(Search("TWO\\*.ZKM", 0), one);
  EXPECT_NE(one[0].Name, one[1].Name);
}

TEST_F(DirSearchTest, SearchesTheDirectoryOfThePattern) {
  Put("Sub/Deep/unit.zkm", "u");
  Put("top.zkm", "t");
  EXPECT_EQ(Search("SUB\\DEEP\\*.ZKM", 0), (std::vector<Seen>{{"UNIT.ZKM", 32, 1}}));
  EXPECT_EQ(Search("sub/deep/*.*", faDirectory),
            (std::vector<Seen>{{".", 16, 0}, {"..", 16, 0}, {"UNIT.ZKM", 32, 1}}));
  EXPECT_EQ(Search("SUB\\DEEP\\..\\..\\*.ZKM", 0), (std::vector<Seen>{{"TOP.ZKM", 32, 1}}));
  EXPECT_EQ(Search(DosDir() + "\\SUB\\*.*", faDirectory),
            (std::vector<Seen>{{".", 16, 0}, {"..", 16, 0}, {"DEEP", 16, 0}}));
  EXPECT_EQ(Search("C:*.ZKM", 0), (std::vector<Seen>{{"TOP.ZKM", 32, 1}}));
}

TEST_F(DirSearchTest, TrailingDotMeansNoExtension) {
  Put("noext", "abc");
  Put("Sub/x.zkm", "x");
  Put("odd.", "x");  // a host name ending in a dot is seen by its alias
  const std::string odd = AliasCandidate("odd.", 0);
  EXPECT_EQ(Search("NOEXT.", 0), (std::vector<Seen>{{"NOEXT", 32, 3}}));
  EXPECT_EQ(Search("*.", 0), (std::vector<Seen>{{"NOEXT", 32, 3}, {odd, 32, 1}}));
  EXPECT_EQ(Search("ODD.", 0), std::vector<Seen>{});
  EXPECT_EQ(Search("ODD*", 0), (std::vector<Seen>{{odd, 32, 1}}));
  EXPECT_EQ(Search("SUB.\\*.ZKM", 0), (std::vector<Seen>{{"X.ZKM", 32, 1}}));
  // What the search lists is what opening the same name reaches.
  SearchRec s;
  ASSERT_EQ(FindFirst("NOEXT.", 0, s), 0);
  FileRec f;
  AssignFile(f, "NOEXT.");
  ASSERT_EQ(OpenExisting(f, FileMode::Input), 0);
  std::int32_t size = -1;
  EXPECT_EQ(FileSizeOf(f, size), 0);
  EXPECT_EQ(size, s.Size);
  EXPECT_EQ(CloseFile(f), 0);
}

// The search pads name and extension with blanks, but a pattern that holds
// a blank (or any other character no DOS name holds) names no file that
// opening could reach, so it must match nothing either.
TEST_F(DirSearchTest, NonDosCharactersMatchNothing) {
  Put("u1.zkm", "1");
  Put("U2", "22");
  Put("a+b.zkm", "x");  // no 8.3 name: listed only by its alias
  Put("my lib.zkb", "x");
  for (const char* pattern : {"U1 .ZKM", "U2 ", " U2", "U1.ZKM ", "U1.ZK ", "U2 .*", "U? .ZKM", "A+B.ZKM",
                              "A+B.*", "*+*.*", "MY LIB.ZKB", "MY?LIB.ZKB", "U1.ZKM;", "U2\"", "U1,.ZKM"}) {
    int first = -1;
    EXPECT_EQ(Search(pattern, faDirectory, &first), std::vector<Seen>{}) << '"' << pattern << '"';
    EXPECT_EQ(first, 18) << '"' << pattern << '"';
  }
  // The same names without the stray characters, and lower case, still match.
  EXPECT_EQ(Search("u1.zkm", 0), (std::vector<Seen>{{"U1.ZKM", 32, 1}}));
  EXPECT_EQ(Search("U2", 0), (std::vector<Seen>{{"U2", 32, 2}}));
  EXPECT_EQ(Search("u?.*", 0), (std::vector<Seen>{{"U2", 32, 2}, {"U1.ZKM", 32, 1}}));
  // Only the last component is judged: a directory on the way may hold blanks.
  Put("my dir/u3.zkm", "333");
  EXPECT_EQ(Search("MY DIR\\U3.ZKM", 0), (std::vector<Seen>{{"U3.ZKM", 32, 3}}));
  EXPECT_EQ(Search("MY DIR\\U3 .ZKM", 0), std::vector<Seen>{});
}

TEST_F(DirSearchTest, TheRootHasNoDotEntries) {
  for (const Seen& s : Search("C:\\*.*", faDirectory)) {
    EXPECT_NE(s.Name, ".");
    EXPECT_NE(s.Name, "..");
  }
  std::vector<Seen> tmp = Search("/*.*", faDirectory);
  EXPECT_NE(std::find(tmp.begin(), tmp.end(), Seen{"TMP", 16, 0}), tmp.end());
}

TEST_F(DirSearchTest, FailuresAndEmptyResults) {
  Put("a.zkm", "x");
  struct Case {
    const char* Pattern;
    std::uint8_t Attr;
    int Want;
  } cases[] = {
      {"*.ZKB", 0, 18},      // nothing matches
      {"NODIR\\*.*", 0, 3},  // no such directory
      {"A.ZKM\\*.*", 0, 3},  // a file is no directory
      {"D:\\*.*", 0, 3},     // no such drive
      {"", 0, 18},          {"SUB\\", faDirectory, 3},
  };
  for (const Case& c : cases) {
    int first = -1;
    EXPECT_TRUE(Search(c.Pattern, c.Attr, &first).empty()) << c.Pattern;
    EXPECT_EQ(first, c.Want) << c.Pattern;
  }
  // A directory that cannot be listed ends the search at once, with an
  // error that is not "no such directory": whether a file is there is not
  // known.
  for (int err : {EIO, EACCES, ENOMEM, EMFILE}) {
    OsClearFaults();
    OsFailNth(OsOp::Opendir, 1, err);
    int first = -1;
    EXPECT_TRUE(Search("*.*", 0, &first).empty());
    EXPECT_NE(first, 0) << err;
    EXPECT_NE(first, 2) << err;
    EXPECT_NE(first, 3) << err;
    EXPECT_NE(first, 18) << err;
  }
  // A failing directory read or an entry that cannot be examined leaves the
  // matches found so far, and the search tells that it saw not everything.
  Put("b.zkm", "y");
  OsClearFaults();
  OsFailNth(OsOp::Stat, 1, EIO);
  EXPECT_EQ(Search("*.ZKM", 0), (std::vector<Seen>{{"B.ZKM", 32, 1}}));
  OsClearFaults();
  OsFailNth(OsOp::Stat, 1, EIO);
  SearchRec s;
  EXPECT_EQ(FindFirst("*.ZKM", 0, s), 0);
  EXPECT_NE(s.Failure, 0);
  OsClearFaults();
  OsFailNth(OsOp::Readdir, 1, EIO);
  EXPECT_NE(FindFirst("*.ZKM", 0, s), 0);
  EXPECT_NE(s.Failure, 0);
  OsClearFaults();
  EXPECT_EQ(FindFirst("*.ZKM", 0, s), 0);
  EXPECT_EQ(s.Failure, 0);
}

// A directory that the system had no memory to open or to find is a failed
// search (8, not enough memory), never "nothing there": a caller that took
// it for a missing file could replace the real one. Each directory the
// search opens fails in turn; those it can do without change nothing.
TEST_F(DirSearchTest, NoMemoryToOpenTheDirectoryIsAFailure) {
  Put("a.zkm", "x");
  MakeDir("sub");
  Put("sub/b.zkm", "y");
  for (const char* pattern : {"*.ZKM", "SUB\\*.*"}) {
    SearchRec s;
    OsClearFaults();
    ASSERT_EQ(FindFirst(pattern, 0, s), 0) << pattern;
    const std::size_t opens = OsCallCount(OsOp::Opendir);
    int failed = 0;
    for (std::size_t k = 1; k <= opens; ++k) {
      OsClearFaults();
      OsFailNth(OsOp::Opendir, k, ENOMEM);
      const int err = FindFirst(pattern, 0, s);
      EXPECT_TRUE(err == 0 || err == 8) << pattern << ", opendir " << k << ": " << err;
      if (err == 8) ++failed;
    }
    OsClearFaults();
    EXPECT_GT(failed, 0) << pattern << ": no opendir that matters";
  }
}

TEST_F(DirSearchTest, ANewSearchForgetsTheOldOne) {
  Put("a.zkm", "x");
  Put("b.zkm", "y");
  SearchRec s;
  ASSERT_EQ(FindFirst("*.ZKM", 0, s), 0);
  ASSERT_EQ(FindFirst("B.*", 0, s), 0);
  EXPECT_EQ(s.Name.str(), "B.ZKM");
  EXPECT_EQ(FindNext(s), 18);
  EXPECT_EQ(FindFirst("C.*", 0, s), 18);
  EXPECT_EQ(FindNext(s), 18);
}

// The directory of a pattern that cannot be looked up is not "no such
// directory": the search tells the failure, and lists nothing.
TEST_F(DirSearchTest, UnresolvablePatternDirFails) {
  Put("s~b/a.zkm", "x");
  struct Case {
    int Err;
    int Want;
  } cases[] = {{EACCES, 5}, {EPERM, 5}, {EIO, 100}, {EMFILE, 4}, {ELOOP, 3}};
  for (const Case& c : cases) {
    OsClearFaults();
    ASSERT_EQ(Search("s~b\\*.ZKM", 0), (std::vector<Seen>{{"A.ZKM", 32, 1}}));
    // "S~B" could be another entry's alias: the scratch directory is listed
    // to find it.
    OsClearFaults();
    OsFailNth(OsOp::Opendir, 1, c.Err);
    int first = -1;
    EXPECT_TRUE(Search("s~b\\*.ZKM", 0, &first).empty()) << c.Err;
    EXPECT_EQ(first, c.Want) << c.Err;
  }
}

// A file too large for a 32-bit size shows the largest size there is.
TEST_F(DirSearchTest, SizesBeyondTwoGigabytesAreCut) {
  Put("big.zkb", "");
  ASSERT_EQ(::truncate(At("big.zkb").c_str(), 3LL << 30), 0);  // sparse: takes no space
  EXPECT_EQ(Search("BIG.ZKB", 0), (std::vector<Seen>{{"BIG.ZKB", 32, 2147483647}}));
}

// Entries beyond the aliases their prefix and extension allow have no DOS
// name: the search does not list them, and every name it lists is one entry's.
TEST_F(DirSearchTest, EntriesWithoutAnAliasAreNotListed) {
  constexpr std::size_t kEntries = 36 * 36 * 36 + 20;
  for (std::size_t i = 0; i < kEntries; ++i) {
    const int fd = ::open(At("graphics_" + std::to_string(i) + ".zkm").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const std::vector<Seen> seen = Search("*.ZKM", 0);
  std::set<std::string> names;
  for (const Seen& s : seen) EXPECT_TRUE(names.insert(s.Name).second) << s.Name;
  EXPECT_LE(seen.size(), kEntries - 20);
  EXPECT_GT(seen.size(), kEntries / 2);
}

}  // namespace
