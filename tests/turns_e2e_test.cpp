// Several runs on one library at once, through the real binary: the first
// run is held by strace at a chosen call of its save, and the others start
// only once it is there, so that without the library lock each of them
// would read the library that the first is about to replace. With the lock
// they take turns: every run's change is in the final library.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/banner_testing.h"
#include "tests/run_testing.h"
#include "tools/unitbuilder.h"

namespace {

namespace fs = std::filesystem;

bool HaveStrace() { return std::system("strace -o /dev/null true >/dev/null 2>&1") == 0; }
bool HaveFlock() { return std::system("flock -h >/dev/null 2>&1") == 0; }

// A word for the shell, taken literally.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Words(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += " " + Quote(a);
  return s;
}

std::string Text(const fs::path& p) {
  const Bytes b = ReadBytes(p.string());
  return std::string(b.begin(), b.end());
}

// A shell loop that waits until `condition` holds, for at most 20 s.
std::string Until(const std::string& condition) {
  return "i=0; until " + condition + "; do i=$((i+1)); [ $i -gt 2000 ] && break; sleep 0.01; done\n";
}

// The first run goes under strace, held for `holdMs` on entering the
// `when`th of the calls `held` (a comma-separated set); each of the others
// starts once the first has entered it, and they run side by side. Run k
// writes io/outK, io/errK and io/statusK.
struct Turns {
  std::vector<std::string> First;
  std::string Held;
  int When = 1;
  int HoldMs = 600;
  std::vector<std::vector<std::string>> Others;
  // Where not empty, every run is started under this caller's lock: the
  // file or directory that `flock` holds for the whole script.
  std::string CallerLock{};
};

void RunTurns(const TempDir& d, const Turns& t) {
  const std::string io = d.Io().string();
  std::string script = "Z=" + Quote(ZKMSHIFT_BIN) + "; IO=" + Quote(io) + "\n";
  script += "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o \"$IO/trace\" -e trace=" + t.Held +
            " -e inject=" + t.Held + ":delay_enter=" + std::to_string(t.HoldMs * 1000) +
            ":when=" + std::to_string(t.When) + " \"$Z\"" + Words(t.First) +
            " >\"$IO/out1\" 2>\"$IO/err1\" </dev/null & p1=$!\n";
  // strace writes a call's name on entering it, before the delay.
  std::string entered = "[ \"$(grep -c -E '(" + std::string(t.Held) +
                        ")\\(' \"$IO/trace\" 2>/dev/null)\" -ge " + std::to_string(t.When) + " ]";
  for (char& c : entered) {
    if (c == ',') c = '|';
  }
  script += Until(entered);
  for (std::size_t k = 0; k < t.Others.size(); ++k) {
    const std::string n = std::to_string(k + 2);
    script += "\"$Z\"" + Words(t.Others[k]) + " >\"$IO/out" + n + "\" 2>\"$IO/err" + n + "\" </dev/null & p" +
              n + "=$!\n";
  }
  for (std::size_t k = 1; k <= t.Others.size() + 1; ++k) {
    const std::string n = std::to_string(k);
    script += "wait $p" + n + "; echo $? >\"$IO/status" + n + "\"\n";
  }
  const RunResult r =
      t.CallerLock.empty()
          ? RunProgram("sh", {"-c", script}, d.Work(), d.Io())
          : RunProgram("timeout", {"-s", "KILL", "30", "flock", t.CallerLock, "sh", "-c", script}, d.Work(),
                       d.Io());
  ASSERT_EQ(r.Status, 0) << r.Err;
}

// The names of the units a library holds, in file order.
std::vector<std::string> UnitsOf(const TempDir& d, const std::string& library) {
  const RunResult r = RunIn(d, {"--list", library});
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < r.Out.size()) {
    const std::size_t end = r.Out.find('\n', at);
    const std::string line = r.Out.substr(at, end - at);
    names.push_back(line.substr(0, line.find(' ')));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string WaitLine(const TempDir& d, const std::string& library) {
  return "zkmshift: waiting for another zkmshift to finish with " + DosPath(d / library) + "\n";
}

// Every run of `t` ended with 0 and the banner; one that waited about a
// second said so, once, and the first (held while the others start) never
// waits.
void ExpectEveryRunSucceeded(const TempDir& d, const Turns& t) {
  for (std::size_t k = 1; k <= t.Others.size() + 1; ++k) {
    const std::string n = std::to_string(k);
    const std::string err = Text(d.Io() / ("err" + n));
    EXPECT_EQ(Text(d.Io() / ("status" + n)), "0\n") << "run " << n << ": " << err;
    EXPECT_EQ(Text(d.Io() / ("out" + n)), kBanner) << "run " << n;
    EXPECT_TRUE(err.empty() || (k > 1 && err == WaitLine(d, "LIB.ZKB"))) << "run " << n << ": " << err;
  }
}

// Pairs and triples of runs on one library: adding, deleting, extracting,
// deleting its last unit, and creating it. The first run is held inside
// the commit of its save (at the rename that puts its new file in place,
// or the link that names a new library); the others start meanwhile.
TEST(TakingTurns, EveryRunsChangeIsInTheLibrary) {
  ASSERT_TRUE(HaveStrace()) << "strace is needed (Debian package strace)";
  const std::vector<UnitDesc> base = {TestUnit("U1", 1), TestUnit("U2", 2), TestUnit("U3", 3)};
  const std::vector<UnitDesc> files = {TestUnit("A", 11), TestUnit("B", 12), TestUnit("C", 13)};
  const std::string renames = "rename,renameat,renameat2";
  struct Case {
    const char* What;
    bool Exists;  // LIB.ZKB holds U1 U2 U3; else it does not exist
    Turns T;
    // The units of the final library: run 1's turn first; the others'
    // turns come in either order.
    std::vector<std::string> Units;
    std::vector<std::string> Extracted;  // unit files the runs wrote
  } cases[] = {
      {"two adds",
       true,
       {{"LIB.ZKB", "/+A"}, renames, 1, 600, {{"LIB.ZKB", "/+B"}}},
       {"U1", "U2", "U3", "A", "B"},
       {}},
      {"an add and a delete",
       true,
       {{"LIB.ZKB", "/+A"}, renames, 1, 600, {{"LIB.ZKB", "/-U2"}}},
       {"U1", "U3", "A"},
       {}},
      {"a delete and an add",
       true,
       {{"LIB.ZKB", "/-U1"}, renames, 1, 600, {{"LIB.ZKB", "/+B"}}},
       {"U2", "U3", "B"},
       {}},
      {"an add, and an add that extracts the unit added first",
       true,
       {{"LIB.ZKB", "/+A"}, renames, 1, 600, {{"LIB.ZKB", "/+B", "/*A"}}},
       {"U1", "U2", "U3", "A", "B"},
       {"A.ZKM"}},
      {"an add beside a run that only extracts",
       true,
       {{"LIB.ZKB", "/+A"}, renames, 1, 600, {{"LIB.ZKB", "/*U2"}}},
       {"U1", "U2", "U3", "A"},
       {"U2.ZKM"}},
      {"three adds",
       true,
       {{"LIB.ZKB", "/+A"}, renames, 1, 600, {{"LIB.ZKB", "/+B"}, {"LIB.ZKB", "/+C"}}},
       {"U1", "U2", "U3", "A", "B", "C"},
       {}},
      {"an add, a delete and an add",
       true,
       {{"LIB.ZKB", "/+A", "/-U3"}, renames, 1, 600, {{"LIB.ZKB", "/-U1"}, {"LIB.ZKB", "/+C"}}},
       {"U2", "A", "C"},
       {}},
      // The library goes; the run waiting for it creates it anew.
      {"a delete of every unit and an add",
       true,
       {{"LIB.ZKB", "/-U1", "/-U2", "/-U3"}, "unlink,unlinkat", 1, 600, {{"LIB.ZKB", "/+A"}}},
       {"A"},
       {}},
      {"two runs that create the library",
       false,
       {{"LIB.ZKB", "/+A"}, "linkat", 1, 600, {{"LIB.ZKB", "/+B"}}},
       {"A", "B"},
       {}},
      {"three runs that create the library",
       false,
       {{"LIB.ZKB", "/+A"}, "linkat", 1, 600, {{"LIB.ZKB", "/+B"}, {"LIB.ZKB", "/+C"}}},
       {"A", "B", "C"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir d;
    if (c.Exists) {
      ASSERT_TRUE(WriteBytes((d / "LIB.ZKB").string(), BuildLibrary(base)));
    }
    for (const UnitDesc& u : files) ASSERT_TRUE(WriteBytes((d / (u.Name + ".ZKM")).string(), BuildUnit(u)));
    RunTurns(d, c.T);
    ExpectEveryRunSucceeded(d, c.T);
    EXPECT_EQ(Sorted(UnitsOf(d, "LIB.ZKB")), Sorted(c.Units));
    std::vector<std::string> expected = {"A.ZKM", "B.ZKM", "C.ZKM", "LIB.ZKB"};
    for (const std::string& e : c.Extracted) {
      if (std::find(expected.begin(), expected.end(), e) == expected.end()) expected.push_back(e);
    }
    EXPECT_EQ(Listing(d.Work()), Sorted(expected)) << "no file may be left behind";
  }
}

// A run killed while it holds the lock (inside its save's commit) lets the
// next run go at once: the kernel's lock ended with the process, and the
// next save removes the temporary the killed one left.
TEST(TakingTurns, AKilledRunLetsTheNextGoAtOnce) {
  ASSERT_TRUE(HaveStrace()) << "strace is needed (Debian package strace)";
  for (const char* call : {"rename", "fsync"}) {
    SCOPED_TRACE(call);
    TempDir d;
    const std::vector<UnitDesc> base = {TestUnit("U1", 1), TestUnit("U2", 2)};
    ASSERT_TRUE(WriteBytes((d / "LIB.ZKB").string(), BuildLibrary(base)));
    ASSERT_TRUE(WriteBytes((d / "A.ZKM").string(), BuildUnit(TestUnit("A", 11))));
    ASSERT_TRUE(WriteBytes((d / "B.ZKM").string(), BuildUnit(TestUnit("B", 12))));
    RunOptions killed;
    killed.Under = {"env",
                    "ASAN_OPTIONS=detect_leaks=0",
                    "strace",
                    "-f",
                    "-qq",
                    "-o",
                    "/dev/null",
                    "-e",
                    "inject=" + std::string(call) + ":signal=KILL:when=1"};
    const RunResult first = RunIn(d, {"LIB.ZKB", "/+A"}, killed);
    ASSERT_EQ(first.Status, 128 + 9) << first.Out << first.Err;
    // A lock that outlived its process would make this run wait (and say
    // so after a second); the timeout ends such a wait.
    RunOptions bounded;
    bounded.Under = {"timeout", "-s", "KILL", "20"};
    const RunResult next = RunIn(d, {"LIB.ZKB", "/+B"}, bounded);
    EXPECT_EQ(next.Status, 0) << next.Err;
    EXPECT_EQ(next.Out, kBanner);
    EXPECT_EQ(next.Err, "");
    EXPECT_EQ(ReadBytes((d / "LIB.ZKB").string()), CanonicalLibrary({base[0], base[1], TestUnit("B", 12)}));
    EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"A.ZKM", "B.ZKM", "LIB.ZKB"}));
  }
}

// `flock LIBRARY` holds the same lock: while it does, the readers (--list,
// --check, --diff, a run of '/*' commands only) go on at once, and a run that
// changes the library waits, says so once, and goes on when it is let go.
TEST(TakingTurns, ReadersNeverWaitAndAWriterWaitsForAHeldLock) {
  if (!HaveFlock()) GTEST_SKIP() << "flock(1) is not installed (Debian package util-linux)";
  TempDir d;
  const std::vector<UnitDesc> base = {TestUnit("U1", 1), TestUnit("U2", 2)};
  const Bytes lib = BuildLibrary(base);
  ASSERT_TRUE(WriteBytes((d / "LIB.ZKB").string(), lib));
  ASSERT_TRUE(WriteBytes((d / "A.ZKM").string(), BuildUnit(TestUnit("A", 11))));
  const std::string io = d.Io().string();
  std::string script = "Z=" + Quote(ZKMSHIFT_BIN) + "; IO=" + Quote(io) + "\n";
  script += "flock LIB.ZKB sh -c 'touch \"$1/held\"; " + Until("[ -e \"$1/go\" ]") + "' sh \"$IO\" & h=$!\n";
  script += Until("[ -e \"$IO/held\" ]");
  // The readers run in turn while the lock is held; a wait would be ended
  // by the timeout.
  script += "timeout -s KILL 20 \"$Z\" --list LIB.ZKB >\"$IO/list\" 2>&1; echo $? >>\"$IO/readers\"\n";
  script += "timeout -s KILL 20 \"$Z\" --check LIB.ZKB >\"$IO/check\" 2>&1; echo $? >>\"$IO/readers\"\n";
  script +=
      "timeout -s KILL 20 \"$Z\" --diff LIB.ZKB LIB.ZKB >\"$IO/diff\" 2>&1; echo $? >>\"$IO/readers\"\n";
  script += "timeout -s KILL 20 \"$Z\" LIB.ZKB '/*U2' >\"$IO/extract\" 2>&1; echo $? >>\"$IO/readers\"\n";
  // The writer waits until the holder lets go.
  script += "\"$Z\" LIB.ZKB /+A >\"$IO/out\" 2>\"$IO/err\" & w=$!\n";
  script += Until("grep -q waiting \"$IO/err\"");
  script += "cp LIB.ZKB \"$IO/during\"\n";
  script += "touch \"$IO/go\"; wait $h\n";
  script += "wait $w; echo $? >\"$IO/status\"\n";
  const RunResult r = RunProgram("sh", {"-c", script}, d.Work(), d.Io());
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Text(d.Io() / "readers"), "0\n0\n0\n0\n")
      << Text(d.Io() / "list") << Text(d.Io() / "check") << Text(d.Io() / "diff") << Text(d.Io() / "extract");
  EXPECT_EQ(Text(d.Io() / "list").substr(0, 3), "U1 ");
  EXPECT_EQ(ReadBytes((d / "U2.ZKM").string()), Canonical(base[1]));
  EXPECT_EQ(ReadBytes((d.Io() / "during").string()), lib) << "the writer did not wait";
  EXPECT_EQ(Text(d.Io() / "status"), "0\n");
  EXPECT_EQ(Text(d.Io() / "out"), kBanner);
  EXPECT_EQ(Text(d.Io() / "err"), WaitLine(d, "LIB.ZKB")) << "told once";
  EXPECT_EQ(ReadBytes((d / "LIB.ZKB").string()), CanonicalLibrary({base[0], base[1], TestUnit("A", 11)}));
}

// Another program that takes no lock rewrites the library while a run's
// save is under way (the run is held at the flush of its new file): the
// run saves nothing, says why, and exits with 1; the unit it extracted
// before stays.
TEST(TakingTurns, ALibraryChangedByAnotherProgramIsNotSavedOver) {
  ASSERT_TRUE(HaveStrace()) << "strace is needed (Debian package strace)";
  TempDir d;
  const std::vector<UnitDesc> base = {TestUnit("U1", 1), TestUnit("U2", 2)};
  const Bytes other = BuildLibrary({TestUnit("X", 7)});
  ASSERT_TRUE(WriteBytes((d / "LIB.ZKB").string(), BuildLibrary(base)));
  ASSERT_TRUE(WriteBytes((d / "A.ZKM").string(), BuildUnit(TestUnit("A", 11))));
  ASSERT_TRUE(WriteBytes((d.Io() / "OTHER").string(), other));
  // Flushes 1 and 2 are the extract's (its file, its directory); 3 is the
  // library's new file, before the commit looks at the old one.
  const std::string io = d.Io().string();
  std::string script = "IO=" + Quote(io) + "\n";
  script +=
      "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o \"$IO/trace\" -e trace=fsync -e "
      "inject=fsync:delay_enter=600000:when=3 " +
      Quote(ZKMSHIFT_BIN) + Words({"LIB.ZKB", "/*U1", "/+A"}) +
      " >\"$IO/out1\" 2>\"$IO/err1\" </dev/null & p1=$!\n";
  script += Until("[ \"$(grep -c 'fsync(' \"$IO/trace\" 2>/dev/null)\" -ge 3 ]");
  script += "cp \"$IO/OTHER\" LIB.ZKB\n";
  script += "wait $p1; echo $? >\"$IO/status1\"\n";
  const RunResult r = RunProgram("sh", {"-c", script}, d.Work(), d.Io());
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string dos = DosPath(d / "LIB.ZKB");
  EXPECT_EQ(Text(d.Io() / "status1"), "1\n");
  EXPECT_EQ(Text(d.Io() / "out1"), kBanner + "Error writing file (" + dos + ").\n");
  EXPECT_EQ(Text(d.Io() / "err1"),
            "zkmshift: " + dos + " changed on disk since it was read; nothing was saved\n");
  EXPECT_EQ(ReadBytes((d / "LIB.ZKB").string()), other);
  EXPECT_EQ(ReadBytes((d / "U1.ZKM").string()), Canonical(base[0]));
  EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"A.ZKM", "LIB.ZKB", "U1.ZKM"}));
}


// A save copies the units that stay from the library's file. Another
// program that rewrites the library in place, keeping its size, or cuts it,
// while the run is held just before that copy or in the middle of it: the
// run saves nothing, says so, and exits with 1, and the library is what the
// other program left.
TEST(TakingTurns, ALibraryChangedUnderTheSavesCopyIsNotSavedOver) {
  ASSERT_TRUE(HaveStrace()) << "strace is needed (Debian package strace)";
  // Several mebibytes, so that the copy takes several reads; units 30 and
  // 31 of one size, so that swapping them keeps the library's size.
  std::vector<UnitDesc> units;
  for (int i = 0; i < 40; ++i) units.push_back(TestUnit("U" + std::to_string(i), 1).WithCode(60000));
  const Bytes lib = BuildLibrary(units);
  std::vector<UnitDesc> swapped = units;
  std::swap(swapped[30], swapped[31]);
  const Bytes swappedLib = BuildLibrary(swapped);
  const Bytes cut(lib.begin(), lib.begin() + static_cast<long>(lib.size() / 3));
  // The reads of the library that its load makes: the copy's reads follow
  // the save's move to the start.
  TempDir probe;
  ASSERT_TRUE(WriteBytes((probe / "LIB.ZKB").string(), lib));
  const std::string io = probe.Io().string();
  const RunResult traced = RunProgram(
      "sh",
      {"-c", "ASAN_OPTIONS=detect_leaks=0 strace -qq -o \"$1/trace\" -P \"$(pwd)/LIB.ZKB\" -e trace=read,lseek " +
                 Quote(ZKMSHIFT_BIN) +
                 " LIB.ZKB /-U3 >/dev/null; awk '/^lseek/ { ++s; if (r) { print r, s; exit } } /^read/ { ++r }' "
                 "\"$1/trace\"",
       "sh", io},
      probe.Work(), probe.Io());
  // The save begins with its move to the start of the library, the first
  // move after a read.
  int loadReads = 0;
  int saveSeek = 0;
  ASSERT_EQ(std::sscanf(traced.Out.c_str(), "%d %d", &loadReads, &saveSeek), 2) << traced.Out << traced.Err;
  ASSERT_GE(loadReads, 2) << traced.Out << traced.Err;
  struct Point {
    const char* What;
    std::string Held;
    int When;
  } const points[] = {{"before the copy", "lseek", saveSeek}, {"during the copy", "read", loadReads + 2}};
  struct Change {
    const char* What;
    std::string Command;
    Bytes Left;
  } const changes[] = {
      {"rewritten in place, same size", "dd if=\"$IO/OTHER\" of=LIB.ZKB conv=notrunc status=none", swappedLib},
      {"cut", "truncate -s " + std::to_string(cut.size()) + " LIB.ZKB", cut},
  };
  for (const Point& at : points) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.What) + ", " + at.What);
      TempDir d;
      // At rest for an hour: a change now shows in its times.
      ASSERT_TRUE(WriteBytes((d / "LIB.ZKB").string(), lib));
      fs::last_write_time(d / "LIB.ZKB", fs::last_write_time(d / "LIB.ZKB") - std::chrono::hours(1));
      ASSERT_TRUE(WriteBytes((d.Io() / "OTHER").string(), swappedLib));
      const std::string dio = d.Io().string();
      std::string script = "IO=" + Quote(dio) + "\n";
      script += "ASAN_OPTIONS=detect_leaks=0 strace -qq -o \"$IO/trace\" -P \"$(pwd)/LIB.ZKB\" -e trace=" + at.Held +
                " -e inject=" + at.Held + ":delay_enter=600000:when=" + std::to_string(at.When) + " " +
                Quote(ZKMSHIFT_BIN) + " LIB.ZKB /-U3 >\"$IO/out1\" 2>\"$IO/err1\" </dev/null & p1=$!\n";
      script += Until("[ \"$(grep -c '" + at.Held + "(' \"$IO/trace\" 2>/dev/null)\" -ge " +
                      std::to_string(at.When) + " ]");
      script += change.Command + "\n";
      script += "wait $p1; echo $? >\"$IO/status1\"\n";
      const RunResult r = RunProgram("sh", {"-c", script}, d.Work(), d.Io());
      ASSERT_EQ(r.Status, 0) << r.Err;
      const std::string dos = DosPath(d / "LIB.ZKB");
      EXPECT_EQ(Text(d.Io() / "status1"), "1\n");
      EXPECT_EQ(Text(d.Io() / "out1"), kBanner + "Error writing file (" + dos + ").\n");
      EXPECT_EQ(Text(d.Io() / "err1"),
                "zkmshift: " + dos + " changed on disk since it was read; nothing was saved\n");
      EXPECT_EQ(ReadBytes((d / "LIB.ZKB").string()), change.Left);
      EXPECT_EQ(Listing(d.Work()), std::vector<std::string>{"LIB.ZKB"});
    }
  }
}

// Many writers at once, each adding a unit of its own. They all start while
// a holder (flock(1)) keeps the library, and it lets go only once every one
// of them has said that it waits: then each save moves the name on to a new
// file under all the others, as many times as there are writers. No run
// gives up its turn, and every unit is there.
TEST(TakingTurns, ManyWritersAtOnceAllSave) {
  if (!HaveFlock()) GTEST_SKIP() << "flock(1) is not installed (Debian package util-linux)";
  struct Case {
    const char* What;
    int Writers;
    int BaseUnits;  // of 64000 bytes of code and data each; 0: no library yet
  } const cases[] = {
      {"200 writers on a library of 9 MB", 200, 140},
      {"60 writers that create the library", 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir d;
    std::vector<std::string> expected;
    if (c.BaseUnits > 0) {
      std::vector<UnitDesc> base;
      for (int i = 1; i <= c.BaseUnits; ++i) {
        base.push_back(
            TestUnit("B" + std::to_string(i), static_cast<std::uint8_t>(i)).WithCode(32000).WithData(32000));
        expected.push_back(base.back().Name);
      }
      ASSERT_TRUE(WriteBytes((d / "LIB.ZKB").string(), BuildLibrary(base)));
    }
    std::vector<std::string> files = {"LIB.ZKB"};
    for (int i = 1; i <= c.Writers; ++i) {
      const std::string name = "N" + std::to_string(i);
      ASSERT_TRUE(WriteBytes((d / (name + ".ZKM")).string(), BuildUnit(TestUnit(name, static_cast<std::uint8_t>(i)))));
      expected.push_back(name);
      files.push_back(name + ".ZKM");
    }
    const std::string n = std::to_string(c.Writers);
    std::string script = "Z=" + Quote(ZKMSHIFT_BIN) + "; IO=" + Quote(d.Io().string()) + "; N=" + n + "\n";
    script += std::string("flock ") + (c.BaseUnits > 0 ? "LIB.ZKB" : ".") + " sh -c 'touch \"$1/held\"; " +
              Until("[ -e \"$1/go\" ]") + "' sh \"$IO\" & h=$!\n";
    script += Until("[ -e \"$IO/held\" ]");
    script += "i=1; while [ $i -le $N ]; do \"$Z\" LIB.ZKB /+N$i >\"$IO/out$i\" 2>\"$IO/err$i\" </dev/null & "
              "eval p$i=$!; i=$((i+1)); done\n";
    script += Until("[ \"$(cat \"$IO\"/err* | grep -c waiting)\" -ge $N ]");
    script += "touch \"$IO/go\"; wait $h\n";
    script += "i=1; while [ $i -le $N ]; do eval wait \\$p$i; echo $? >\"$IO/status$i\"; i=$((i+1)); done\n";
    const RunResult r = RunProgram("sh", {"-c", script}, d.Work(), d.Io());
    ASSERT_EQ(r.Status, 0) << r.Err;
    int failed = 0;
    for (int i = 1; i <= c.Writers && failed < 5; ++i) {
      const std::string k = std::to_string(i);
      const std::string status = Text(d.Io() / ("status" + k));
      const std::string err = Text(d.Io() / ("err" + k));
      if (status != "0\n" || err != WaitLine(d, "LIB.ZKB") || Text(d.Io() / ("out" + k)) != kBanner) {
        ++failed;
        ADD_FAILURE() << "run " << k << ": status " << status << err << Text(d.Io() / ("out" + k));
      }
    }
    EXPECT_EQ(Sorted(UnitsOf(d, "LIB.ZKB")), Sorted(expected));
    EXPECT_EQ(Listing(d.Work()), Sorted(files)) << "no file may be left behind";
  }
}

// Where no lock is to be had (strace refuses every flock), runs at once,
// round after round, never report a change that was not made: a run that
// exits with 0 has its unit in the library; one that does not says why and
// has changed nothing.
TEST(TakingTurns, WithoutAnyLockNoRunClaimsAChangeItDidNotMake) {
  ASSERT_TRUE(HaveStrace()) << "strace is needed (Debian package strace)";
  constexpr int kWriters = 8;
  constexpr int kRounds = 3;
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "an existing library" : "a library that does not exist yet");
    TempDir d;
    const Bytes lib = BuildLibrary({TestUnit("U1", 1)});
    if (exists) {
      ASSERT_TRUE(WriteBytes((d / "LIB.ZKB").string(), lib));
    }
    for (int i = 1; i <= kWriters * kRounds; ++i) {
      const std::string name = "N" + std::to_string(i);
      ASSERT_TRUE(WriteBytes((d / (name + ".ZKM")).string(), BuildUnit(TestUnit(name, static_cast<std::uint8_t>(i)))));
    }
    std::string script = "Z=" + Quote(ZKMSHIFT_BIN) + "; IO=" + Quote(d.Io().string()) + "\n";
    script += "run() { ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o \"$IO/trace$1\" -e trace=flock "
              "-e inject=flock:error=ENOLCK \"$Z\" LIB.ZKB /+N$1 >\"$IO/out$1\" 2>\"$IO/err$1\" </dev/null; "
              "echo $? >\"$IO/status$1\"; }\n";
    for (int round = 0; round < kRounds; ++round) {
      for (int w = 1; w <= kWriters; ++w) script += "run " + std::to_string(round * kWriters + w) + " &\n";
      script += "wait\n";
    }
    const RunResult r = RunProgram("sh", {"-c", script}, d.Work(), d.Io());
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::vector<std::string> units = exists || fs::exists(d / "LIB.ZKB") ? UnitsOf(d, "LIB.ZKB")
                                                                              : std::vector<std::string>{};
    const std::string dos = DosPath(d / "LIB.ZKB");
    int saved = 0;
    for (int i = 1; i <= kWriters * kRounds; ++i) {
      const std::string k = std::to_string(i);
      const bool there = std::find(units.begin(), units.end(), "N" + k) != units.end();
      const std::string status = Text(d.Io() / ("status" + k));
      const std::string err = Text(d.Io() / ("err" + k));
      EXPECT_NE(Text(d.Io() / ("trace" + k)).find("(INJECTED)"), std::string::npos) << "run " << k << " was never refused a lock";
      if (status == "0\n") {
        EXPECT_TRUE(there) << "run " << k << " exited with 0 without its unit";
        ++saved;
      } else {
        EXPECT_EQ(status, "1\n") << "run " << k << ": " << err;
        EXPECT_FALSE(there) << "run " << k;
        EXPECT_EQ(Text(d.Io() / ("out" + k)), kBanner + "Error writing file (" + dos + ").\n");
        EXPECT_EQ(err.rfind("zkmshift: no lock available for " + dos + " (flock ", 0), 0u) << err;
      }
    }
    if (exists && saved == 0) {
      EXPECT_EQ(ReadBytes((d / "LIB.ZKB").string()), lib);
    }
  }
}

// A run started under its caller's lock of the library (the descriptor
// that flock(1) leaves its command) works under it at once; so does a run
// under the lock of the directory of a library that does not exist yet.
// Each run's save is a new file, so the next run of the same script is
// under no lock but its own. A caller's shared lock cannot become this
// run's: the run saves nothing and says why, instead of waiting for its
// caller for good.
TEST(TakingTurns, ARunUnderItsCallersLockWorksUnderIt) {
  if (!HaveFlock()) GTEST_SKIP() << "flock(1) is not installed (Debian package util-linux)";
  const std::vector<UnitDesc> base = {TestUnit("U1", 1), TestUnit("U2", 2)};
  const UnitDesc a = TestUnit("A", 11), b = TestUnit("B", 12);
  struct Case {
    const char* What;
    const char* Library;  // LIB.ZKB exists; NEW.ZKB does not
    std::string Script;   // $Z is the program; bounded by a timeout
    int Status;
    std::vector<UnitDesc> Units;  // of the library afterwards
    std::string Err;              // "no lock": the line that says so
  };
  const std::vector<Case> cases = {
      {"two runs under the library's lock", "LIB.ZKB",
       "flock LIB.ZKB sh -c '\"$1\" LIB.ZKB /+A && \"$1\" LIB.ZKB /+B' sh \"$Z\"", 0, {base[0], base[1], a, b}, ""},
      {"two runs under the directory's lock", "NEW.ZKB",
       "flock . sh -c '\"$1\" NEW.ZKB /+A && \"$1\" NEW.ZKB /+B' sh \"$Z\"", 0, {a, b}, ""},
      {"a run under a shared lock", "LIB.ZKB", "flock -s LIB.ZKB \"$Z\" LIB.ZKB /+A", 1, base, "no lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir d;
    ASSERT_TRUE(WriteBytes((d / "LIB.ZKB").string(), BuildLibrary(base)));
    ASSERT_TRUE(WriteBytes((d / "A.ZKM").string(), BuildUnit(a)));
    ASSERT_TRUE(WriteBytes((d / "B.ZKM").string(), BuildUnit(b)));
    const std::string script =
        "export Z=" + Quote(ZKMSHIFT_BIN) + "; timeout -s KILL 20 sh -c " + Quote(c.Script) + " </dev/null\n";
    const RunResult r = RunProgram("sh", {"-c", script}, d.Work(), d.Io());
    EXPECT_EQ(r.Status, c.Status) << r.Out << r.Err;
    const std::string dos = DosPath(d / c.Library);
    if (c.Err.empty()) {
      EXPECT_EQ(r.Err, "") << "a run waited";
      EXPECT_EQ(r.Out, kBanner + kBanner);
    } else {
      EXPECT_EQ(r.Out, kBanner + "Error writing file (" + dos + ").\n");
      EXPECT_EQ(r.Err.rfind("zkmshift: no lock available for " + dos + " (flock ", 0), 0u) << r.Err;
    }
    EXPECT_EQ(ReadBytes((d / c.Library).string()), c.Err.empty() ? CanonicalLibrary(c.Units) : BuildLibrary(c.Units));
  }
}

// Runs that a script starts side by side under its one lock of the library
// (`flock LIB sh -c '... & ... &'`, a parallel build under a lock) all
// find the caller's lock, yet must still take turns among themselves: the
// first is held inside its save's commit, and the others, started
// meanwhile, must not read the library it is about to replace.
TEST(TakingTurns, RunsSideBySideUnderOneCallersLockTakeTurns) {
  ASSERT_TRUE(HaveStrace()) << "strace is needed (Debian package strace)";
  if (!HaveFlock()) GTEST_SKIP() << "flock(1) is not installed (Debian package util-linux)";
  const std::vector<UnitDesc> base = {TestUnit("U1", 1), TestUnit("U2", 2)};
  const std::vector<UnitDesc> files = {TestUnit("A", 11), TestUnit("B", 12), TestUnit("C", 13)};
  const std::string renames = "rename,renameat,renameat2";
  struct Case {
    const char* What;
    Turns T;
    std::vector<std::string> Units;
  } cases[] = {
      {"two adds",
       {{"LIB.ZKB", "/+A"}, renames, 1, 600, {{"LIB.ZKB", "/+B"}}, "LIB.ZKB"},
       {"U1", "U2", "A", "B"}},
      {"an add and a delete",
       {{"LIB.ZKB", "/+A"}, renames, 1, 600, {{"LIB.ZKB", "/-U1"}}, "LIB.ZKB"},
       {"U2", "A"}},
      {"three adds",
       {{"LIB.ZKB", "/+A"}, renames, 1, 600, {{"LIB.ZKB", "/+B"}, {"LIB.ZKB", "/+C"}}, "LIB.ZKB"},
       {"U1", "U2", "A", "B", "C"}},
      // The library goes; the run that waited creates it anew.
      {"a delete of every unit and an add",
       {{"LIB.ZKB", "/-U1", "/-U2"}, "unlink,unlinkat", 1, 600, {{"LIB.ZKB", "/+B"}}, "LIB.ZKB"},
       {"B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir d;
    ASSERT_TRUE(WriteBytes((d / "LIB.ZKB").string(), BuildLibrary(base)));
    for (const UnitDesc& u : files) ASSERT_TRUE(WriteBytes((d / (u.Name + ".ZKM")).string(), BuildUnit(u)));
    RunTurns(d, c.T);
    ExpectEveryRunSucceeded(d, c.T);
    EXPECT_EQ(Sorted(UnitsOf(d, "LIB.ZKB")), Sorted(c.Units));
    EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"A.ZKM", "B.ZKM", "C.ZKM", "LIB.ZKB"}))
        << "no file may be left behind";
  }
}

// Writers wait in the order they came, and none waits behind writers that
// are stopped: two runs are stopped (SIGSTOP) while they wait for a held
// library, at the front of the queue; once the holder lets go, a third run
// that came after them saves all the same, and the stopped ones save once
// they go on.
TEST(TakingTurns, StoppedWaitersKeepNobodyWaiting) {
  if (!HaveFlock()) GTEST_SKIP() << "flock(1) is not installed (Debian package util-linux)";
  TempDir d;
  const std::vector<UnitDesc> base = {TestUnit("U1", 1)};
  const std::vector<UnitDesc> adds = {TestUnit("A", 11), TestUnit("B", 12), TestUnit("C", 13)};
  ASSERT_TRUE(WriteBytes((d / "LIB.ZKB").string(), BuildLibrary(base)));
  for (const UnitDesc& u : adds) ASSERT_TRUE(WriteBytes((d / (u.Name + ".ZKM")).string(), BuildUnit(u)));
  std::string script = "Z=" + Quote(ZKMSHIFT_BIN) + "; IO=" + Quote(d.Io().string()) + "\n";
  script += "flock LIB.ZKB sh -c 'touch \"$1/held\"; " + Until("[ -e \"$1/go\" ]") + "' sh \"$IO\" & h=$!\n";
  script += Until("[ -e \"$IO/held\" ]");
  for (const char* u : {"A", "B"}) {
    script += std::string("\"$Z\" LIB.ZKB /+") + u + " >\"$IO/out" + u + "\" 2>\"$IO/err" + u + "\" </dev/null & p" +
              u + "=$!\n";
    script += Until(std::string("grep -q waiting \"$IO/err") + u + "\"");
  }
  script += "kill -STOP $pA $pB\n";
  script += "\"$Z\" LIB.ZKB /+C >\"$IO/outC\" 2>\"$IO/errC\" </dev/null & pC=$!\n";
  script += Until("grep -q waiting \"$IO/errC\"");
  script += "touch \"$IO/go\"; wait $h\n";
  script += "( sleep 20; kill -KILL $pC ) 2>/dev/null & t=$!\n";
  script += "wait $pC; echo $? >\"$IO/statusC\"; kill $t 2>/dev/null\n";
  script += "cp LIB.ZKB \"$IO/afterC\"\n";
  script += "kill -CONT $pA $pB\n";
  script += "wait $pA; echo $? >\"$IO/statusA\"; wait $pB; echo $? >\"$IO/statusB\"\n";
  const RunResult r = RunProgram("sh", {"-c", script}, d.Work(), d.Io());
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const char* u : {"C", "A", "B"}) {
    SCOPED_TRACE(u);
    EXPECT_EQ(Text(d.Io() / (std::string("status") + u)), "0\n") << Text(d.Io() / (std::string("err") + u));
    EXPECT_EQ(Text(d.Io() / (std::string("err") + u)), WaitLine(d, "LIB.ZKB"));
  }
  EXPECT_EQ(ReadBytes((d.Io() / "afterC").string()), CanonicalLibrary({base[0], adds[2]}));
  EXPECT_EQ(Sorted(UnitsOf(d, "LIB.ZKB")), Sorted({"U1", "A", "B", "C"}));
}

}  // namespace
