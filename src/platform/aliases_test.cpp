#include "platform/aliases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/dirsearch.h"
#include "platform/dosnames.h"

namespace {

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The DOS name of every entry of a directory holding `hosts`.
std::map<std::string, std::string> NamesIn(const std::vector<std::string>& hosts) {
  const std::vector<std::string> sorted = Sorted(hosts);
  const std::vector<std::string> dos = DosNamesOf(sorted);
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < sorted.size(); ++i) out[sorted[i]] = dos[i];
  return out;
}

// Two long names whose first candidates are the same alias, found among
// names that share their prefix and extension.
std::pair<std::string, std::string> CollidingPair() {
  std::map<std::string, std::string> byAlias;
  for (int i = 0; i < 20000; ++i) {
    std::string host = "graphics_unit_" + std::to_string(i) + ".zkm";
    auto [it, fresh] = byAlias.emplace(AliasCandidate(host, 0), host);
    if (!fresh) return {std::min(it->second, host), std::max(it->second, host)};
  }
  return {};
}

TEST(AliasCandidate, FourCharactersTagAndThreeOfExt) {
  struct Case {
    const char* Host;
    const char* Prefix;  // before the tag, '~' included
    const char* Ext;     // after the tag, its dot included
  } cases[] = {
      {"my_graphics_lib.zkb", "MY_G~", ".ZKB"},
      {"spa ce.zkm", "SPAC~", ".ZKM"},    // blanks are left out
      {"two.dots.zkm", "TWOD~", ".ZKM"},  // and the dots before the last
      {"archive.tar.gz", "ARCH~", ".GZ"},
      {"lib.zkbackup", "LIB~", ".ZKB"},  // the extension is cut
      {"a+b.zkm", "AB~", ".ZKM"},
      {"\xC3\xA9t\xC3\xA9.zkm", "T~", ".ZKM"},  // UTF-8 bytes are no DOS characters
      {"\xE6\x97\xA5\xE6\x9C\xAC", "~", ""},    // nothing valid at all
      {".hidden", "HIDD~", ""},                 // a leading dot starts no extension
      {"odd.", "ODD~", ""},                     // nor does a trailing one end one
      {"name.+++", "NAME~", ""},                // an extension of no valid character
      {"Zelkor-Compiler", "ZELK~", ""},
      {"dir\\with\\backslash", "DIRW~", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Host);
    const std::string a = AliasCandidate(c.Host, 0);
    EXPECT_TRUE(IsValidDosName(a)) << a;
    EXPECT_EQ(a.substr(0, std::string(c.Prefix).size()), c.Prefix) << a;
    const std::size_t tagAt = a.find('~') + 1;
    const std::string rest = a.substr(tagAt + 3);
    EXPECT_EQ(rest, c.Ext) << a;
    for (std::size_t i = tagAt; i < tagAt + 3; ++i) {
      EXPECT_TRUE((a[i] >= '0' && a[i] <= '9') || (a[i] >= 'A' && a[i] <= 'Z')) << a;
    }
    EXPECT_EQ(AliasCandidate(c.Host, 0), a) << "the same every time";
  }
}

TEST(AliasCandidate, TagFromWholeNameNotExtension) {
  // The same name in another case is another name: another tag.
  EXPECT_NE(AliasCandidate("My_Graphics_Lib.zkb", 0), AliasCandidate("my_graphics_lib.zkb", 0));
  // Names that share their first characters get tags of their own.
  EXPECT_NE(AliasCandidate("graphics_lines.zkm", 0), AliasCandidate("graphics_circles.zkm", 0));
  // A library and a unit file of the same name differ only in the extension,
  // so the usual change of extension leads from one to the other.
  std::string zkb = AliasCandidate("my_unit_file.zkb", 0);
  std::string zkm = AliasCandidate("my_unit_file.zkm", 0);
  EXPECT_EQ(zkb.substr(0, zkb.size() - 3) + "ZKM", zkm);
  // Each further candidate is another choice.
  std::set<std::string> candidates;
  for (unsigned k = 0; k < 20; ++k) candidates.insert(AliasCandidate("my_graphics_lib.zkb", k));
  EXPECT_EQ(candidates.size(), 20u);
}

TEST(DosNamesOf, ValidNamesInAnyCaseAreTheirOwnNames) {
  const auto names = NamesIn({"lib.zkb", "Unit1.Zkm", "NOEXT", "x_y-z~1.a", "!#$%&'()"});
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"lib.zkb", "LIB.ZKB"},
                                                       {"Unit1.Zkm", "UNIT1.ZKM"},
                                                       {"NOEXT", "NOEXT"},
                                                       {"x_y-z~1.a", "X_Y-Z~1.A"},
                                                       {"!#$%&'()", "!#$%&'()"}}));
  EXPECT_TRUE(DosNamesOf({}).empty());
}

TEST(DosNamesOf, CaseVariantsAllSeenFirstKeepsName) {
  const auto names = NamesIn({"lib.zkb", "LIB.ZKB", "Lib.zkb", "work", "Work"});
  EXPECT_EQ(names.at("LIB.ZKB"), "LIB.ZKB");
  EXPECT_EQ(names.at("Lib.zkb"), AliasCandidate("Lib.zkb", 0));
  EXPECT_EQ(names.at("lib.zkb"), AliasCandidate("lib.zkb", 0));
  EXPECT_EQ(names.at("Work"), "WORK");  // "Work" < "work" in byte order
  EXPECT_EQ(names.at("work"), AliasCandidate("work", 0));
}

TEST(DosNamesOf, NoTwoEntriesShareAName) {
  const auto [a, b] = CollidingPair();
  ASSERT_FALSE(a.empty()) << "no colliding pair among the names tried";
  const std::string shared = AliasCandidate(a, 0);
  std::vector<std::string> hosts = {
      a, b, shared, "x.zkm", "X.ZKM", "x.Zkm", "my lib.zkb", "my lib.ZKB", "my lib.zkbak"};
  // More long names of the same prefix and extension, so that candidates
  // are contested.
  for (int i = 0; i < 500; ++i) hosts.push_back("graphics_" + std::to_string(i) + "_extra.zkm");
  const std::vector<std::string> sorted = Sorted(hosts);
  const std::vector<std::string> dos = DosNamesOf(sorted);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < dos.size(); ++i) {
    EXPECT_TRUE(IsValidDosName(dos[i])) << sorted[i] << " -> " << dos[i];
    EXPECT_TRUE(seen.insert(dos[i]).second) << dos[i] << " given twice";
  }
}

// A collision is settled by the host names alone: the entry whose host name
// comes first in byte order takes the contested candidate, the other its
// next free one; a real entry spelled like an alias keeps its name.
TEST(DosNamesOf, ACollisionGoesToTheFirstHostNameInByteOrder) {
  const auto [a, b] = CollidingPair();
  ASSERT_FALSE(a.empty());
  const std::string c0 = AliasCandidate(a, 0);
  ASSERT_EQ(AliasCandidate(b, 0), c0);
  auto both = NamesIn({b, a});
  EXPECT_EQ(both.at(a), c0);
  EXPECT_EQ(both.at(b), AliasCandidate(b, 1));
  // Unrelated entries change nothing of it.
  both = NamesIn({"zz_other_long_name.zkm", b, "LIB.ZKB", a, "graphics_more.zkm"});
  EXPECT_EQ(both.at(a), c0);
  EXPECT_EQ(both.at(b), AliasCandidate(b, 1));
  // Alone, each has its first choice.
  EXPECT_EQ(NamesIn({b}).at(b), c0);
  // A host entry spelled like the alias is seen as itself.
  const auto withReal = NamesIn({a, c0});
  EXPECT_EQ(withReal.at(c0), c0);
  EXPECT_EQ(withReal.at(a), AliasCandidate(a, 1));
}

// The point of tags made from the host names: an alias stays as it is while
// its entry exists, whichever other entries come and go (so long as none of
// them collides with it). Aliases counted in listing order would fail here
// at the first removal.
TEST(DosNamesOf, AnAliasStaysWhenOtherEntriesComeAndGo) {
  std::vector<std::string> all;
  for (int i = 0; i < 150; ++i) all.push_back("graphics_unit_" + std::to_string(1000 + i) + ".zkm");
  for (const char* h : {"LIB.ZKB", "lib.zkb", "Lib.Zkb", "unit1.zkm", "zelkor-compiler",
                        "projets-\xC3\xA9t\xC3\xA9", "my lib.zkb", "two.dots.zkm", ".hidden", "odd."}) {
    all.push_back(h);
  }
  const auto full = NamesIn(all);
  // Precondition of the property: no two first choices in this directory
  // are the same.
  std::set<std::string> firsts;
  for (const auto& h : all) firsts.insert(AliasCandidate(h, 0));
  ASSERT_EQ(firsts.size(), all.size());

  std::mt19937 rng(12345);
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> some;
    for (const auto& h : all) {
      if (rng() % 3 != 0) some.push_back(h);
    }
    std::shuffle(some.begin(), some.end(), rng);
    for (const auto& [host, dos] : NamesIn(some)) {
      // Only the first of a case group can differ: it takes the plain name.
      if (host == "lib.zkb" || host == "Lib.Zkb") continue;
      EXPECT_EQ(dos, full.at(host)) << host << " in round " << round;
    }
  }
}

// An alias is a prefix of four characters, a tag of three and the extension:
// 36^3 names for each prefix and extension. Entries beyond that, or whose
// candidates are all taken, are left without a name rather than given one
// twice.
TEST(DosNamesOf, EntriesBeyondEveryFreeCandidateGetNoName) {
  constexpr std::size_t kTags = 36 * 36 * 36;
  std::vector<std::string> hosts;
  for (std::size_t i = 0; i < kTags + 50; ++i) hosts.push_back("graphics_" + std::to_string(i) + ".zkm");
  const std::vector<std::string> sorted = Sorted(hosts);
  const std::vector<std::string> dos = DosNamesOf(sorted);
  std::set<std::string> seen;
  std::size_t unnamed = 0;
  for (std::size_t i = 0; i < dos.size(); ++i) {
    if (dos[i].empty()) {
      ++unnamed;
      continue;
    }
    EXPECT_EQ(dos[i].substr(0, 5), "GRAP~") << sorted[i];
    EXPECT_TRUE(seen.insert(dos[i]).second) << dos[i] << " given twice";
  }
  EXPECT_GE(unnamed, 50u);
  EXPECT_LE(seen.size(), kTags);
}

}  // namespace
