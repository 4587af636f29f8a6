// Saving and extracting through the real binary, at the limits: errors that
// the system reports (a refused rename, a directory that cannot be written,
// injected I/O errors) and a process killed at every step of its writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/banner_testing.h"
#include "tests/run_testing.h"
#include "tools/unitbuilder.h"

namespace {

namespace fs = std::filesystem;

const UnitDesc kAlpha = TestUnit("ALPHA", 1).WithReserved(0x3C);
const UnitDesc kBeta = TestUnit("BETA", 2).WithReserved(0x3C);
const UnitDesc kGamma = TestUnit("GAMMA", 3).WithReserved(0x3C);

void Put(const TempDir& d, const std::string& name, const Bytes& b) {
  ASSERT_TRUE(WriteBytes((d / name).string(), b));
}
Bytes Get(const TempDir& d, const std::string& name) { return ReadBytes((d / name).string()); }

bool HaveStrace() { return std::system("strace -o /dev/null true >/dev/null 2>&1") == 0; }

// Runs the librarian under strace, which does to the nth call of `syscall`
// what `action` says ("error=EIO", "signal=KILL").
RunResult RunTraced(const TempDir& d, const std::string& syscall, const std::string& action, int n,
                    const std::vector<std::string>& args) {
  // The leak checker of a sanitizer build cannot run under a tracer.
  // clang-format off
  std::vector<std::string> all = {"ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-o", "/dev/null",
                                  "-e", "trace=" + syscall,
                                  "-e", "inject=" + syscall + ":" + action + ":when=" + std::to_string(n),
                                  ZKMSHIFT_BIN};
  // clang-format on
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("env", all, d.Work(), d.Io());
}

// Errors that the system reports in the middle of a save or an extract are
// failures like any other: the line, the failing call on standard error,
// the files as they were, and the next command still runs.
TEST(SaveErrors, AnInjectedErrorIsAFailureAndTheRunGoesOn) {
  ASSERT_TRUE(HaveStrace()) << "strace is needed (Debian package strace)";
  struct Case {
    std::string syscall, error;
    int nth;  // counted from the program's first call of that kind
    std::string line, told;
  } cases[] = {
      // writes 1 and 2 are the banner; 3 is the first block of BETA.ZKM
      {"write", "EIO", 3, "Error creating file (BETA.ZKM).", "write"},
      {"write", "ENOSPC", 3, "Disk full (BETA.ZKM).", "write"},
      {"fchmod", "EPERM", 1, "Error creating file (BETA.ZKM).", "fchmod"},
      {"rename", "EXDEV", 1, "Error creating file (BETA.ZKM).", "rename"},
      {"fsync", "EIO", 2, "Error creating file (BETA.ZKM).", "fsync"},  // the directory's flush
      {"fchmod", "EPERM", 2, "Error writing file (LIB.ZKB).", "fchmod"},
      {"rename", "EACCES", 2, "Error writing file (LIB.ZKB).", "rename"},
  };
  for (const Case& c : cases) {
    const std::string where = c.syscall + " #" + std::to_string(c.nth) + " " + c.error;
    TempDir d;
    const Bytes lib = BuildLibrary({kAlpha, kBeta, kGamma});
    Put(d, "LIB.ZKB", lib);
    Put(d, "BETA.ZKM", Bytes(77, 0x42));
    // The extract runs first, the save of the library at the end.
    const RunResult r = RunTraced(d, c.syscall, "error=" + c.error, c.nth, {"lib.zkb", "/*beta", "/-alpha"});
    std::string line = c.line;
    const std::string dos = DosPath(d.Work()) + "\\";
    if (line.find("LIB.ZKB") != std::string::npos) line.replace(line.find("LIB.ZKB"), 7, dos + "LIB.ZKB");
    EXPECT_EQ(r.Out, kBanner + line + "\n") << where;
    EXPECT_EQ(r.Status, 1) << where;
    if (!c.told.empty()) {
      EXPECT_EQ(r.Err.rfind("zkmshift: " + c.told + " " + d.Work().string(), 0), 0u)
          << where << ": " << r.Err;
    }
    EXPECT_EQ(r.Err.find("Runtime error"), std::string::npos) << where;
    if (line.find("LIB.ZKB") != std::string::npos) {
      EXPECT_EQ(Get(d, "LIB.ZKB"), lib) << where;
      EXPECT_EQ(Get(d, "BETA.ZKM"), Canonical(kBeta)) << where << ": the extract before it succeeded";
    } else {
      EXPECT_EQ(Get(d, "BETA.ZKM"), Bytes(77, 0x42)) << where;
      EXPECT_EQ(Get(d, "LIB.ZKB"), CanonicalLibrary({kBeta, kGamma})) << where << ": the save after it ran";
    }
    EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"BETA.ZKM", "LIB.ZKB"})) << where;
  }
}

// A directory that does not support flushing (fsync answers EINVAL, as some
// network and FUSE file systems do) fails no save: the extract and the
// library's save are done, and nothing is said.
TEST(SaveErrors, ADirectoryThatCannotBeFlushedFailsNoSave) {
  ASSERT_TRUE(HaveStrace()) << "strace is needed (Debian package strace)";
  TempDir d;
  Put(d, "LIB.ZKB", BuildLibrary({kAlpha, kBeta, kGamma}));
  Put(d, "BETA.ZKM", Bytes(77, 0x42));
  // Each file's flush comes before its directory's: every second one fails.
  const RunResult r =
      RunProgram("env",
                 {"ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                  "inject=fsync:error=EINVAL:when=2+2", ZKMSHIFT_BIN, "lib.zkb", "/*beta", "/-alpha"},
                 d.Work(), d.Io());
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(Get(d, "LIB.ZKB"), CanonicalLibrary({kBeta, kGamma}));
  EXPECT_EQ(Get(d, "BETA.ZKM"), Canonical(kBeta));
  EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"BETA.ZKM", "LIB.ZKB"}));
}

// A file-size limit refuses writes as a full disk does, instead of ending
// the program with its signal, and the reason is told: a limit of 0 refuses
// the first write, a larger one cuts a write short (the write after it is
// refused). The program's output goes through a pipe, which the limit does
// not reach.
TEST(SaveErrors, AFileSizeLimitIsAFullDisk) {
  std::vector<UnitDesc> units = {kAlpha, kBeta, kGamma};
  for (UnitDesc& u : units) u.CodeSize = 4000;  // each file passes every limit
  const Bytes lib = BuildLibrary(units);
  for (const char* limit : {"0", "1024", "2048", "3072"}) {
    SCOPED_TRACE(std::string("limit ") + limit);
    TempDir d;
    Put(d, "LIB.ZKB", lib);
    RunOptions limited;
    limited.Under = {
        "sh", "-c",
        "{ prlimit --fsize=" + std::string(limit) + " -- \"$0\" \"$@\" 2>&1; echo \"exit $?\"; } | cat"};
    const RunResult r = RunIn(d, {"lib.zkb", "/*beta", "/-alpha"}, limited);
    const std::string host = d.Work().string();
    EXPECT_EQ(r.Out, kBanner + "Disk full (BETA.ZKM).\nzkmshift: write " + host +
                         "/BETA.ZKM: File too large\nDisk full (" + DosPath(d.Work()) +
                         "\\LIB.ZKB).\nzkmshift: write " + host + "/LIB.ZKB: File too large\nexit 1\n");
    EXPECT_EQ(Get(d, "LIB.ZKB"), lib);
    EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"LIB.ZKB"}));
  }
}

// What a directory refuses: replacing another user's file in a sticky
// directory, and deleting an emptied library where the directory cannot be
// written. Both are failed saves; nothing is left behind.
TEST(SaveErrors, WhatTheDirectoryRefusesIsAFailedSave) {
  if (!RunningAsRoot() || !CanRunAsNobody()) GTEST_SKIP() << "needs root, to run the program as nobody";
  RunOptions nobody;
  nobody.AsNobody = true;
  {
    TempDir d;
    fs::permissions(d.Work(), fs::perms::all | fs::perms::sticky_bit);
    const Bytes lib = BuildLibrary({kAlpha, kBeta});
    Put(d, "LIB.ZKB", lib);
    Put(d, "BETA.ZKM", Bytes(50, 1));
    // Root's files, open to all: readable and writable, but in a sticky
    // directory only their owner may replace them.
    fs::permissions(d / "LIB.ZKB", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                      fs::perms::others_exec));
    fs::permissions(d / "BETA.ZKM", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                       fs::perms::others_exec));
    const RunResult r = RunIn(d, {"lib.zkb", "/*beta", "/*alpha", "/-beta"}, nobody);
    const std::string host = d.Work().string();
    EXPECT_EQ(r.Out, kBanner + "Error creating file (BETA.ZKM).\nError writing file (" + DosPath(d.Work()) +
                         "\\LIB.ZKB).\n");
    EXPECT_EQ(r.Err, "zkmshift: rename " + host + "/BETA.ZKM: Operation not permitted\nzkmshift: rename " +
                         host + "/LIB.ZKB: Operation not permitted\n");
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(Get(d, "LIB.ZKB"), lib);
    EXPECT_EQ(Get(d, "BETA.ZKM"), Bytes(50, 1));
    EXPECT_EQ(Get(d, "ALPHA.ZKM"), Canonical(kAlpha)) << "the command between them ran";
    EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"ALPHA.ZKM", "BETA.ZKM", "LIB.ZKB"}));
  }
  {
    TempDir d;
    const Bytes lib = BuildUnit(kAlpha);
    Put(d, "LIB.ZKB", lib);
    ASSERT_EQ(::chown((d / "LIB.ZKB").c_str(), 65534, 65534), 0);
    fs::permissions(d.Work(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const RunResult r = RunIn(d, {"lib.zkb", "/-alpha"}, nobody);
    EXPECT_EQ(r.Out, kBanner + "Error writing file (" + DosPath(d.Work()) + "\\LIB.ZKB).\n");
    EXPECT_EQ(r.Err, "zkmshift: unlink " + d.Work().string() + "/LIB.ZKB: Permission denied\n");
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(Get(d, "LIB.ZKB"), lib);
  }
}

// The process is killed at each write, flush, open, link, rename and unlink
// of a run that extracts over an old file and saves the library. Every time
// the files are the old ones or the new ones, never a mixture; what the
// killed run left behind is gone after the next save in that directory.
TEST(KilledSave, LeavesOldOrNewAndNoTemporary) {
  ASSERT_TRUE(HaveStrace()) << "strace is needed (Debian package strace)";
  const Bytes lib = BuildLibrary({kAlpha, kBeta, kGamma});
  const Bytes newLib = CanonicalLibrary({kBeta, kGamma});
  const Bytes oldBeta(90, 0x42);
  int points = 0, leftAtKill = 0, leftAfterNext = 0;
  for (const char* syscall : {"write", "fsync", "openat", "fchmod", "linkat", "link", "rename", "unlink"}) {
    for (int n = 1;; ++n) {
      const std::string where = std::string(syscall) + " #" + std::to_string(n);
      TempDir d;
      Put(d, "LIB.ZKB", lib);
      Put(d, "BETA.ZKM", oldBeta);
      const RunResult r = RunTraced(d, syscall, "signal=KILL", n, {"lib.zkb", "/*beta", "/-alpha"});
      if (r.Status == 0) break;  // no nth call: every kill point of this kind was tried
      ++points;
      ASSERT_EQ(r.Status, 128 + 9) << where << ": " << r.Out << r.Err;
      const Bytes libNow = Get(d, "LIB.ZKB"), betaNow = Get(d, "BETA.ZKM");
      EXPECT_TRUE(libNow == lib || libNow == newLib) << where << ": the library is damaged";
      EXPECT_TRUE(betaNow == oldBeta || betaNow == Canonical(kBeta)) << where << ": the unit file is damaged";
      const std::size_t left = Listing(d.Work()).size() - 2;
      if (left > 0) ++leftAtKill;

      // The next save in that directory removes what the killed run left.
      const RunResult next = RunIn(d, {"lib.zkb", "/*gamma"});
      EXPECT_EQ(next.Status, 0) << where << ": " << next.Out << next.Err;
      const std::vector<std::string> after = Listing(d.Work());
      EXPECT_EQ(after, (std::vector<std::string>{"BETA.ZKM", "GAMMA.ZKM", "LIB.ZKB"})) << where;
      if (after.size() != 3) ++leftAfterNext;
    }
  }
  EXPECT_GT(points, 20);
  std::printf("[ killed   ] %d kill points; %d left a temporary at the kill, %d after the next save\n",
              points, leftAtKill, leftAfterNext);
}

// A large library goes to the disk while it is written, and its old file is
// dropped by a process of its own: a run killed at any of those steps, or
// whose helper process is killed, leaves the library old or new, and the
// next save leaves nothing beside it.
TEST(KilledSave, ALargeLibraryIsOldOrNewAtEveryStepOfItsOwn) {
  ASSERT_TRUE(HaveStrace()) << "strace is needed (Debian package strace)";
  std::vector<UnitDesc> units;
  for (int i = 0; i < 80; ++i) {
    UnitDesc u = TestUnit("U" + std::to_string(i), static_cast<std::uint8_t>(i)).WithReserved(0x3C);
    u.CodeSize = 60000;
    units.push_back(u);
  }
  const Bytes lib = BuildLibrary(units);
  const Bytes newLib = CanonicalLibrary({units.begin() + 1, units.end()});
  int points = 0;
  for (const char* syscall : {"sync_file_range", "clone", "fork"}) {
    for (int n = 1;; ++n) {
      const std::string where = std::string(syscall) + " #" + std::to_string(n);
      TempDir d;
      Put(d, "LIB.ZKB", lib);
      const RunResult r = RunTraced(d, syscall, "signal=KILL", n, {"lib.zkb", "/-u0"});
      const Bytes libNow = Get(d, "LIB.ZKB");
      EXPECT_TRUE(libNow == lib || libNow == newLib) << where << ": the library is damaged";
      const RunResult next = RunIn(d, {"lib.zkb", "/-u1"});
      EXPECT_EQ(next.Status, 0) << where << ": " << next.Out << next.Err;
      EXPECT_EQ(Listing(d.Work()), std::vector<std::string>{"LIB.ZKB"}) << where;
      if (r.Status == 0 && libNow == newLib) break;  // the run went on: no nth call that ends it
      ++points;
      if (n > 40) break;
    }
  }
  EXPECT_GE(points, 5);
  std::printf("[ killed   ] %d kill points of a large library\n", points);
}

// A word for the shell, taken literally.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Text(const fs::path& p) {
  const Bytes b = ReadBytes(p.string());
  return std::string(b.begin(), b.end());
}

// The processes (other than this one) whose current directory is `dir`.
std::vector<pid_t> ProcessesIn(const fs::path& dir) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code cwdEc;
    if (fs::read_symlink(proc.path() / "cwd", cwdEc) == dir && !cwdEc) found.push_back(std::stoi(name));
  }
  return found;
}

// The process that frees a large replaced file closes every descriptor it
// does not need itself where close_range is missing or refused: the pipe
// the run writes into ends with the run, the next writer finds the library
// free at once, and no process is left.
TEST(FreeingALargeFile, TheProcessThatFreesItKeepsNothingOfTheRun) {
  ASSERT_TRUE(HaveStrace()) << "strace is needed (Debian package strace)";
  std::vector<UnitDesc> units;
  for (int i = 0; i < 20; ++i) {
    units.push_back(TestUnit("U" + std::to_string(i), static_cast<std::uint8_t>(i))
                        .WithCode(60000)
                        .WithData(60000)
                        .WithThird(60000)
                        .WithFifth(60000));
  }
  const Bytes lib = BuildLibrary(units);
  ASSERT_GT(lib.size(), std::size_t{4} << 20);  // large enough to be freed apart
  const UnitDesc y = TestUnit("Y", 99);
  for (const char* err : {"ENOSYS", "EPERM", "EIO"}) {
    SCOPED_TRACE(err);
    TempDir d;
    Put(d, "LIB.ZKB", lib);
    Put(d, "Y.ZKM", BuildUnit(y));
    const std::string io = Quote(d.Io().string());
    // The pipeline runs in the background, so that one which never ends
    // cannot hold the test; a wait longer than 20 s counts as never.
    std::string script =
        "( ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=close_range -e inject=close_range:error=";
    script += err;
    script +=
        " " + Quote(ZKMSHIFT_BIN) + " LIB.ZKB /-U0 | cat >" + io + "/out1; touch " + io + "/ended ) &\n";
    script += "i=0; until [ -e " + io + "/ended ] || [ $i -gt 2000 ]; do i=$((i+1)); sleep 0.01; done\n";
    script += "timeout -s KILL 20 " + Quote(ZKMSHIFT_BIN) + " LIB.ZKB /+Y >" + io + "/out2 2>" + io +
              "/err2; echo $? >" + io + "/status2\n";
    const RunResult r = RunProgram("sh", {"-c", script}, d.Work(), d.Io());
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(fs::exists(d.Io() / "ended")) << "the pipeline did not end";
    EXPECT_EQ(Text(d.Io() / "out1"), kBanner);
    EXPECT_EQ(Text(d.Io() / "status2"), "0\n");
    EXPECT_EQ(Text(d.Io() / "err2"), "") << "the next writer waited";
    std::vector<UnitDesc> want(units.begin() + 1, units.end());
    want.push_back(y);
    EXPECT_TRUE(Get(d, "LIB.ZKB") == CanonicalLibrary(want)) << "the library misses a change";
    std::vector<pid_t> left;
    for (int i = 0; i < 1000 && !(left = ProcessesIn(d.Work())).empty(); ++i) ::usleep(10000);
    EXPECT_TRUE(left.empty()) << "a process of the run is left";
    for (pid_t pid : left) ::kill(pid, SIGKILL);
  }
}

// ---- what a save keeps ----

// The ACL and the extended attributes of a file, as the system's tools show
// them; empty when a tool failed.
std::string AclAndAttrs(const TempDir& d, const std::string& name) {
  const RunResult acl = RunProgram("getfacl", {"-c", name}, d.Work(), d.Io());
  const RunResult attrs = RunProgram("getfattr", {"-d", "-m", "-", name}, d.Work(), d.Io());
  if (acl.Status != 0 || attrs.Status != 0) return "";
  return acl.Out + attrs.Out;
}

// Gives `name` a named user's entry in its ACL and an attribute of its own;
// false (with the reason) where the tools or the file system cannot.
bool Decorate(const TempDir& d, const std::string& name, const std::string& entry, const std::string& note,
              std::string& why) {
  const RunResult acl = RunProgram("setfacl", {"-m", entry, name}, d.Work(), d.Io());
  const RunResult attr = RunProgram("setfattr", {"-n", "user.note", "-v", note, name}, d.Work(), d.Io());
  why = acl.Status != 0    ? "setfacl (Debian package acl) failed or is missing: " + acl.Err
        : attr.Status != 0 ? "setfattr (Debian package attr) failed or is missing: " + attr.Err
                           : "";
  return why.empty();
}

// A delete-and-save and an extract over a unit file keep every ACL entry and
// attribute; the group stays at what the ACL gave it (r--), while the mode
// shows the mask (rw-).
TEST(WhatASaveKeeps, AclsAndAttributesSurviveASaveAndAnExtract) {
  TempDir d;
  Put(d, "LIB.ZKB", BuildLibrary({kAlpha, kBeta, kGamma}));
  Put(d, "BETA.ZKM", Bytes(77, 0x42));
  std::string why;
  if (!Decorate(d, "LIB.ZKB", "u:nobody:rw", "keepme", why) ||
      !Decorate(d, "BETA.ZKM", "u:nobody:r", "unit", why))
    GTEST_SKIP() << why << " (on the file system of " << d.Work() << ")";
  const std::string lib = AclAndAttrs(d, "LIB.ZKB"), unit = AclAndAttrs(d, "BETA.ZKM");
  ASSERT_NE(lib.find("user:nobody:rw-\ngroup::r--\nmask::rw-"), std::string::npos) << lib;
  ASSERT_NE(lib.find("user.note=\"keepme\""), std::string::npos) << lib;

  const RunResult r = RunIn(d, {"lib.zkb", "/*beta", "/-alpha"});
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(Get(d, "LIB.ZKB"), CanonicalLibrary({kBeta, kGamma}));
  EXPECT_EQ(Get(d, "BETA.ZKM"), Canonical(kBeta));
  EXPECT_EQ(AclAndAttrs(d, "LIB.ZKB"), lib);
  EXPECT_EQ(AclAndAttrs(d, "BETA.ZKM"), unit);
  EXPECT_EQ(Listing(d.Work()), (std::vector<std::string>{"BETA.ZKM", "LIB.ZKB"}));
}

// A new library (a '+' that creates it) and a new unit file (an extract)
// get what any new file of their directory gets: with a default ACL there,
// its entries within 0666, whatever the umask; exactly what touch makes.
TEST(WhatASaveKeeps, ANewLibraryOrUnitFileGetsWhatTouchGetsThere) {
  TempDir d;
  fs::create_directory(d / "SUB");
  const RunResult acl =
      RunProgram("setfacl", {"-d", "-m", "u:nobody:rw,g::r,o::-,m::rw", "SUB"}, d.Work(), d.Io());
  if (acl.Status != 0)
    GTEST_SKIP() << "setfacl (Debian package acl) failed or is missing: " << acl.Err
                 << " (on the file system of " << d.Work() << ")";
  Put(d, "LIB.ZKB", BuildLibrary({kAlpha, kBeta}));
  Put(d, "GAMMA.ZKM", BuildUnit(kGamma));
  RunOptions umask022;
  umask022.Under = {"sh", "-c", "umask 022; touch SUB/TOUCHED; exec \"$0\" \"$@\""};
  const RunResult add = RunIn(d, {"SUB\\NEW.ZKB", "/+GAMMA"}, umask022);
  EXPECT_EQ(add.Out, kBanner) << add.Err;
  const RunResult extract = RunIn(d, {"LIB.ZKB", "/*SUB\\BETA"}, umask022);
  EXPECT_EQ(extract.Out, kBanner) << extract.Err;
  const auto aclOf = [&d](const std::string& name) {
    return RunProgram("getfacl", {"-c", name}, d.Work(), d.Io()).Out;
  };
  const std::string touched = aclOf("SUB/TOUCHED");
  ASSERT_NE(touched.find("other::---"), std::string::npos) << touched;
  for (const std::string made : {"SUB/NEW.ZKB", "SUB/BETA.ZKM"}) {
    EXPECT_EQ(aclOf(made), touched) << made;
    EXPECT_EQ(fs::status(d / made).permissions(), fs::status(d / "SUB/TOUCHED").permissions()) << made;
  }
  EXPECT_EQ(Get(d, "SUB/NEW.ZKB"), CanonicalLibrary({kGamma}));
  EXPECT_EQ(Get(d, "SUB/BETA.ZKM"), Canonical(kBeta));
}

// A library with a second name (a hard link) becomes a file of its own by a
// save: the name saved by holds the new library, the other the old one.
TEST(WhatASaveKeeps, AHardLinkedLibraryBecomesAFileOfItsOwn) {
  TempDir d;
  const Bytes lib = BuildLibrary({kAlpha, kBeta, kGamma});
  Put(d, "LIB.ZKB", lib);
  const fs::path other = d.Io() / "OTHER.ZKB";
  fs::create_hard_link(d / "LIB.ZKB", other);
  const RunResult r = RunIn(d, {"lib.zkb", "/-alpha"});
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(Get(d, "LIB.ZKB"), CanonicalLibrary({kBeta, kGamma}));
  EXPECT_EQ(ReadBytes(other.string()), lib);
  EXPECT_FALSE(fs::equivalent(d / "LIB.ZKB", other));
  EXPECT_EQ(fs::hard_link_count(d / "LIB.ZKB"), 1u);
}

// Where no attribute can be set on the new file, the save still succeeds,
// and the new file is no more open than the old one: the owning group may
// read, as its ACL entry said, not write, as the mask would have let it.
TEST(WhatASaveKeeps, AnAclThatCannotBeCarriedNeverWidensTheGroup) {
  ASSERT_TRUE(HaveStrace()) << "strace is needed (Debian package strace)";
  TempDir d;
  Put(d, "LIB.ZKB", BuildLibrary({kAlpha, kBeta, kGamma}));
  std::string why;
  if (!Decorate(d, "LIB.ZKB", "u:nobody:rw", "keepme", why))
    GTEST_SKIP() << why << " (on the file system of " << d.Work() << ")";
  // Every setting of an attribute is refused.
  const RunResult r =
      RunProgram("env",
                 {"ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-o", "/dev/null", "-e", "trace=fsetxattr",
                  "-e", "inject=fsetxattr:error=EPERM:when=1+", ZKMSHIFT_BIN, "lib.zkb", "/-alpha"},
                 d.Work(), d.Io());
  EXPECT_EQ(r.Out, kBanner) << r.Err;
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(Get(d, "LIB.ZKB"), CanonicalLibrary({kBeta, kGamma}));
  struct stat st {};
  ASSERT_EQ(::stat((d / "LIB.ZKB").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(AclAndAttrs(d, "LIB.ZKB").find("nobody"), std::string::npos);
}

}  // namespace
