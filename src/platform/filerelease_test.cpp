#include "platform/filerelease.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/files_testing.h"
#include "platform/oscalls_table.h"
#include "platform/oscalls_testing.h"
#include "platform/process.h"
#include "platform/scratchdir_testing.h"

namespace {

using LettingGo = FilesTest;

// No child of this process is left to wait for, ended or running.
bool NoChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// The descriptor table of some process (other than `except`) that holds a
// descriptor of the file (dev, ino); empty when none does.
std::filesystem::path HolderFds(dev_t dev, ino_t ino, pid_t except = 0) {
  const std::string skip = std::to_string(except);
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid == skip || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fdEc;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdEc)) {
      struct stat st {};
      if (::stat(fd.path().c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino)
        return proc.path() / "fd";
    }
  }
  return {};
}

bool HeldByAProcess(dev_t dev, ino_t ino, pid_t except = 0) { return !HolderFds(dev, ino, except).empty(); }

// Waits up to ten seconds for the file (dev, ino) to be dropped by every
// process (other than `except`).
bool DroppedInTime(dev_t dev, ino_t ino, pid_t except = 0) {
  for (int i = 0; i < 1000; ++i) {
    if (!HeldByAProcess(dev, ino, except)) return true;
    ::usleep(10000);
  }
  return false;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

const std::string kLarge(5 << 20, 'o');  // above the size let go elsewhere

// The last name of a large file is gone when the save or the delete ends;
// the file itself is dropped by a process of its own, which is nobody's to
// wait for and holds nothing else for long. Small files, and files that
// keep another name, go as before.
TEST_F(LettingGo, TheLastNameOfALargeFileGoesAtOnceTheFileInAProcessOfItsOwn) {
  struct Case {
    const char* What;
    const std::string* Old;
    bool OtherName;
    bool Delete;  // deleted instead of saved over
    std::size_t Holders;
  };
  const std::string small(64 << 10, 's');
  const Case cases[] = {
      {"a large file saved over", &kLarge, false, false, 1},
      {"a large file deleted", &kLarge, false, true, 1},
      {"a small file saved over", &small, false, false, 0},
      {"a small file deleted", &small, false, true, 0},
      {"a large file with another name saved over", &kLarge, true, false, 0},
      {"a large file with another name deleted", &kLarge, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Put("lib.zkb", *c.Old);
    if (c.OtherName) {
      ASSERT_EQ(::link(At("lib.zkb").c_str(), At("other.zkb").c_str()), 0);
    }
    const struct stat old = StatOf(At("lib.zkb"));
    const std::size_t descriptors = OpenDescriptors();
    OsClearFaults();
    ASSERT_EQ(c.Delete ? DeleteFileName("LIB.ZKB") : Save("LIB.ZKB", "new"), 0);
    EXPECT_EQ(OsCallCount(OsOp::StartHolder), c.Holders);
    std::set<std::string> left;
    if (!c.Delete) left.insert("lib.zkb");
    if (c.OtherName) left.insert("other.zkb");
    EXPECT_EQ(Entries(), left);
    if (!c.Delete) {
      EXPECT_EQ(Get("lib.zkb"), "new");
    }
    if (c.OtherName) {
      EXPECT_EQ(Get("other.zkb"), *c.Old);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(NoChildLeft());
    EXPECT_TRUE(DroppedInTime(old.st_dev, old.st_ino));
    std::filesystem::remove(At("other.zkb"));
    std::filesystem::remove(At("lib.zkb"));
  }
}

// A line of /proc/PID/status ("SigBlk", ...), its value; empty when the
// process or the line is not there.
std::string StatusLine(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", key.size() + 1));
  }
  return "";
}

// What the holder was like once it had been started, recorded in place of
// the call: the file let go, in a process other than this one, how many
// descriptors that process keeps, which signals it blocks and catches, and
// whether SIGTERM ends it while the program still holds the pipe.
struct Holder {
  bool HeldElsewhere = false;
  std::size_t Fds = 0;
  std::string Blocked, Caught;
  bool EndedByTerm = false;
};
Holder g_holder;
decltype(OsTable::StartHolder) g_realStartHolder = nullptr;
// The faults of the holder's own calls, made just before it is started.
std::function<void()> g_holderFaults;

int StartHolderAndLook(int held, int pipeRead, int pipeWrite) {
  if (g_holderFaults) g_holderFaults();
  const int result = g_realStartHolder(held, pipeRead, pipeWrite);
  // The holder took its copy of the faults; the program's calls go on
  // without them.
  OsClearFaults();
  g_holder = Holder{};
  struct stat st {};
  if (result != 0 || ::fstat(held, &st) != 0) return result;
  // Still holding it a while later: it waits for the program, however long.
  g_holder.HeldElsewhere = HeldByAProcess(st.st_dev, st.st_ino, ::getpid()) && ::usleep(100000) == 0 &&
                           HeldByAProcess(st.st_dev, st.st_ino, ::getpid());
  const std::filesystem::path fds = HolderFds(st.st_dev, st.st_ino, ::getpid());
  if (fds.empty()) return result;
  const pid_t pid = static_cast<pid_t>(std::stol(fds.parent_path().filename().string()));
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(fds, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++g_holder.Fds;
  }
  g_holder.Blocked = StatusLine(pid, "SigBlk");
  g_holder.Caught = StatusLine(pid, "SigCgt");
  ::kill(pid, SIGTERM);
  g_holder.EndedByTerm = DroppedInTime(st.st_dev, st.st_ino, ::getpid());
  return result;
}

void OnTerm(int) {}

// Until the program has let go, the holder holds the file; it is another
// process than the program's, and no child of it. It holds nothing else: a
// descriptor it kept would keep what the program had open (a library's lock,
// the write end of a pipe to the next command, its own pipe's, for which it
// would wait forever) for as long as the file takes to be freed. Where
// close_range is missing or refused it closes them one by one. It keeps
// none of the program's handlers and blocks no signal, so SIGTERM ends it.
TEST_F(LettingGo, TheHolderHoldsTheFileAndNothingElseUntilTheProgramLetsGo) {
  struct Case {
    const char* What;
    int CloseRangeErr;  // 0: close_range works
    bool ProcListed;
  } cases[] = {
      {"close_range works", 0, true},
      {"close_range missing", ENOSYS, true},
      {"close_range refused", EPERM, true},
      {"close_range failing", EIO, true},
      {"close_range missing, no /proc", ENOSYS, false},
  };
  // The program catches SIGTERM, and blocks every signal while it starts
  // the holder.
  struct sigaction term {
  }, old{};
  term.sa_handler = OnTerm;
  ::sigemptyset(&term.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &term, &old), 0);
  OsTable& table = OsTableForTests();
  g_realStartHolder = table.StartHolder;
  table.StartHolder = StartHolderAndLook;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Put("lib.zkb", kLarge);
    Put("other.zkb", "open meanwhile");
    const int other = ::open(At("other.zkb").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    const struct stat oldFile = StatOf(At("lib.zkb"));
    g_holderFaults = [&c] {
      for (std::size_t n = 1; c.CloseRangeErr != 0 && n <= 3; ++n)
        OsFailNth(OsOp::CloseRange, n, c.CloseRangeErr);
      if (!c.ProcListed) OsFailNth(OsOp::Opendir, 1, ENOENT);
    };
    const int err = Save("LIB.ZKB", "new");
    ::close(other);
    ASSERT_EQ(err, 0);
    EXPECT_TRUE(g_holder.HeldElsewhere);
    EXPECT_EQ(g_holder.Fds, 2u);  // the file, and the end of the pipe it waits on
    EXPECT_EQ(g_holder.Blocked, "0000000000000000");
    EXPECT_EQ(g_holder.Caught, "0000000000000000");
    EXPECT_TRUE(g_holder.EndedByTerm);
    EXPECT_TRUE(NoChildLeft());
    EXPECT_TRUE(DroppedInTime(oldFile.st_dev, oldFile.st_ino));
  }
  g_holderFaults = nullptr;
  table.StartHolder = g_realStartHolder;
  ::sigaction(SIGTERM, &old, nullptr);
}

// Where the process of its own cannot be had, the file is dropped all the
// same, and the save succeeds.
TEST_F(LettingGo, WithoutAProcessOfItsOwnTheFileGoesAllTheSame) {
  // The last open of a save over an old file is the one that holds it
  // (counted after a first save, which names this run's temporaries).
  Put("lib.zkb", kLarge);
  ASSERT_EQ(Save("LIB.ZKB", "new"), 0);
  Put("lib.zkb", kLarge);
  OsClearFaults();
  ASSERT_EQ(Save("LIB.ZKB", "new"), 0);
  const std::size_t opens = OsCallCount(OsOp::Open);
  struct Case {
    const char* What;
    OsOp Op;
    std::size_t Nth;
    int Err;
    std::size_t Holders;
  } cases[] = {
      {"the file cannot be held", OsOp::Open, opens, EACCES, 0},
      {"no pipe", OsOp::Pipe, 1, EMFILE, 0},
      {"no process", OsOp::StartHolder, 1, EAGAIN, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Put("lib.zkb", kLarge);
    const struct stat old = StatOf(At("lib.zkb"));
    const std::size_t descriptors = OpenDescriptors();
    OsClearFaults();
    OsFailNth(c.Op, c.Nth, c.Err);
    ASSERT_EQ(Save("LIB.ZKB", "new"), 0);
    EXPECT_EQ(OsCallCount(OsOp::StartHolder), c.Holders);
    EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
    EXPECT_EQ(Get("lib.zkb"), "new");
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(NoChildLeft());
    EXPECT_TRUE(DroppedInTime(old.st_dev, old.st_ino));
  }
}

}  // namespace
