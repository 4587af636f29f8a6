// I/O fault sweeps over whole batch runs: every OS call that a run makes is
// failed in turn, with each error it can give, and afterwards the files must
// be exactly as before (and a failure reported, with a failing exit status)
// or exactly as a successful run leaves them (and exit status 0); no
// temporary file may be left. Each fault point runs in a child process, so a
// run-time error report or a crash ends only that point.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/blocks.h"
#include "front/batch.h"
#include "platform/files.h"
#include "platform/memterm_testing.h"
#include "platform/oscalls_testing.h"
#include "platform/process.h"
#include "screen/video.h"
#include "store/pane.h"
#include "store/status.h"
#include "store/units.h"
#include "tests/banner_testing.h"
#include "tools/hostfs_testing.h"
#include "tools/unitbuilder.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, Bytes>;  // host name -> contents

// One kind of run: the files it starts with, its commands, and the files a
// successful run leaves.
struct RunKind {
  const char* Label;
  Files Before;
  std::vector<std::string> Args;  // after the program's name
  Files After;
};

std::vector<RunKind> RunKinds() {
  const UnitDesc a = TestUnit("A", 1).WithReserved(0x5A), b = TestUnit("B", 2).WithReserved(0x5A),
                 c = TestUnit("C", 3).WithReserved(0x5A), d = TestUnit("D", 4).WithReserved(0x5A);
  const Bytes lib = BuildLibrary({a, b, c});
  const Bytes junk(300, 0x11);
  return {
      {"delete and save", {{"LIB.ZKB", lib}}, {"LIB.ZKB", "/-B"}, {{"LIB.ZKB", CanonicalLibrary({a, c})}}},
      {"add",
       {{"LIB.ZKB", lib}, {"D.ZKM", BuildUnit(d)}},
       {"LIB.ZKB", "/+D"},
       {{"LIB.ZKB", CanonicalLibrary({a, b, c, d})}, {"D.ZKM", BuildUnit(d)}}},
      {"extract over a file",
       {{"LIB.ZKB", lib}, {"B.ZKM", junk}},
       {"LIB.ZKB", "/*B"},
       {{"LIB.ZKB", lib}, {"B.ZKM", Canonical(b)}}},
      {"extract to a new file",
       {{"LIB.ZKB", lib}},
       {"LIB.ZKB", "/*B"},
       {{"LIB.ZKB", lib}, {"B.ZKM", Canonical(b)}}},
      {"delete the last unit", {{"LIB.ZKB", BuildUnit(a)}}, {"LIB.ZKB", "/-A"}, {}},
      // A failed run leaves no library where there was none, whichever step
      // of its commit failed (after the new file took its name, too).
      {"create a new library",
       {{"D.ZKM", BuildUnit(d)}},
       {"NEW.ZKB", "/+D"},
       {{"NEW.ZKB", CanonicalLibrary({d})}, {"D.ZKM", BuildUnit(d)}}},
      // The host name differs in case: a fault must never make a second file.
      {"save under a lower-case host name",
       {{"lib.zkb", lib}},
       {"LIB.ZKB", "/-C"},
       {{"lib.zkb", CanonicalLibrary({a, b})}}},
  };
}

// The errors that fit a kind of call. A kind not named here (one added to
// the table later) is swept with the errors any call can give.
std::vector<int> ErrorsFor(OsOp op) {
  switch (op) {
    case OsOp::Open: return {EACCES, EPERM, ENOSPC, EIO, EOPNOTSUPP, ENOENT};
    case OsOp::Read: return {EIO};
    case OsOp::Write: return {ENOSPC, EIO};
    case OsOp::Fsync: return {EIO, ENOSPC};
    case OsOp::Rename:
    case OsOp::Renameat2:
    case OsOp::Link:
    case OsOp::Linkat: return {EXDEV, EACCES, EPERM, ENOSPC, EIO};
    case OsOp::Unlink: return {EACCES, EPERM, EIO};
    case OsOp::Fchmod:
    case OsOp::Fchown: return {EPERM, EIO};
    case OsOp::Close: return {EIO, ENOSPC};
    case OsOp::StartHolder: return {EAGAIN, ENOMEM};
    // Queries: the injected value is the answer.
    case OsOp::CurrentUmask: return {077};
    case OsOp::Geteuid:
    case OsOp::Getegid: return {12345};
    case OsOp::Getpid: return {1};
    default: return {EIO, EACCES, EPERM};
  }
}

bool IsQuery(OsOp op) {
  return op == OsOp::CurrentUmask || op == OsOp::Geteuid || op == OsOp::Getegid || op == OsOp::Getpid;
}

struct Outcome {
  int Status = -1;  // exit status; 128 + N for a signal
  std::string Out, Err;
  std::vector<std::size_t> Calls;  // calls of each kind the run made
};

void WriteAll(int fd, const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = ::write(fd, c, n);
    if (w <= 0) return;
    c += w;
    n -= static_cast<std::size_t>(w);
  }
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A new directory in the temporary directory whose name is upper case, so
// that the DOS name of the run's files matches its host name exactly and
// the run's count of calls does not depend on what else the temporary
// directory holds.
fs::path UpperCaseScratchDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "ZKIO";
    for (int i = 0; i < 6; ++i) name += static_cast<char>('A' + rd() % 26);
    const fs::path p = fs::temp_directory_path() / name;
    if (::mkdir(p.c_str(), 0700) == 0) return p;
  }
  return {};
}

class IoFaultSweep : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    work_ = UpperCaseScratchDir();
    io_ = NewScratchDir("zkio");
    ASSERT_FALSE(work_.empty());
    ASSERT_FALSE(io_.empty());
    fs::current_path(work_);
    MemTermReset();
    Interactive = false;
    InitCommon();
    InitScreen();
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(work_);
    fs::remove_all(io_);
  }

  void Lay(const Files& files) {
    for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
    for (const auto& [name, bytes] : files) ASSERT_TRUE(WriteBytes((work_ / name).string(), bytes));
  }

  Files Found() const {
    Files f;
    for (const auto& e : fs::directory_iterator(work_)) {
      f[e.path().filename().string()] = ReadBytes(e.path().string());
    }
    return f;
  }

  // Runs batch mode with `args` in a child, the nth call of `op` failing
  // with `err` (n 0: no fault).
  Outcome Run(const std::vector<std::string>& args, OsOp op, std::size_t n, int err) {
    int pipeFd[2];
    EXPECT_EQ(::pipe(pipeFd), 0);
    const fs::path out = io_ / "out", errf = io_ / "err";
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipeFd[0]);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<std::string> argvStore = {"zkmshift"};
      argvStore.insert(argvStore.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : argvStore) argv.push_back(a.data());
      argv.push_back(nullptr);
      SetParams(static_cast<int>(argvStore.size()), argv.data());
      OsClearFaults();
      OsFailNth(op, n, err);
      RunBatch();
      std::fflush(stdout);
      std::size_t counts[static_cast<int>(OsOp::Count_)];
      for (int k = 0; k < static_cast<int>(OsOp::Count_); ++k) counts[k] = OsCallCount(static_cast<OsOp>(k));
      WriteAll(pipeFd[1], counts, sizeof counts);
      ::_exit(BatchExitStatus());
    }
    ::close(pipeFd[1]);
    Outcome r;
    r.Calls.assign(static_cast<int>(OsOp::Count_), 0);
    std::size_t got = 0;
    char* dst = reinterpret_cast<char*>(r.Calls.data());
    while (got < r.Calls.size() * sizeof(std::size_t)) {
      ssize_t k = ::read(pipeFd[0], dst + got, r.Calls.size() * sizeof(std::size_t) - got);
      if (k <= 0) break;
      got += static_cast<std::size_t>(k);
    }
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.Out = Slurp(out);
    r.Err = Slurp(errf);
    return r;
  }

  fs::path old_, work_, io_;
};

// Every line on standard error tells the injected failure, or a failure it
// led to (a file or directory that the fault made look missing or new);
// none tells anything else.
bool ErrTellsOnly(const std::string& err, int injected) {
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    bool ok = line.rfind("Runtime error ", 0) == 0 && line.find('(') == std::string::npos;
    for (int e : {injected, EEXIST, ENOENT}) ok = ok || line.find(std::strerror(e)) != std::string::npos;
    if (!ok) return false;
  }
  return true;
}

// One test per kind of run, so that they can run side by side.
TEST_P(IoFaultSweep, Holds) {
  {
    const RunKind kind = RunKinds()[static_cast<std::size_t>(GetParam())];
    Lay(kind.Before);
    const Outcome clean = Run(kind.Args, OsOp::Open, 0, 0);
    ASSERT_EQ(clean.Status, 0) << kind.Label << ": " << clean.Out << clean.Err;
    ASSERT_EQ(Found(), kind.After) << kind.Label;
    std::size_t points = 0, succeeded = 0, reported = 0, runtime = 0, told = 0;
    for (int k = 0; k < static_cast<int>(OsOp::Count_); ++k) {
      const OsOp op = static_cast<OsOp>(k);
      for (std::size_t n = 1; n <= clean.Calls[k]; ++n) {
        for (int err : ErrorsFor(op)) {
          const std::string where = std::string(kind.Label) + ": " + OsOpName(op) + " #" + std::to_string(n) +
                                    " " + (IsQuery(op) ? std::to_string(err) : std::strerror(err));
          Lay(kind.Before);
          const Outcome r = Run(kind.Args, op, n, err);
          ++points;
          const Files found = Found();
          ASSERT_LT(r.Status, 128) << where << ": killed by a signal\n" << r.Err;
          if (r.Status == 0) {
            ++succeeded;
            EXPECT_EQ(found, kind.After) << where << ": a run that succeeded left other files";
            EXPECT_EQ(r.Out, kBanner) << where;
            EXPECT_EQ(r.Err, "") << where;
            continue;
          }
          EXPECT_EQ(found, kind.Before) << where << ": a failed run changed the files\n" << r.Out << r.Err;
          const bool line = r.Out.size() > kBanner.size();
          const bool runError = r.Err.rfind("Runtime error ", 0) == 0;
          EXPECT_TRUE(line || runError) << where << ": a failure without a report\n" << r.Out << r.Err;
          EXPECT_TRUE(r.Status == 1 || runError) << where << ": status " << r.Status;
          EXPECT_TRUE(ErrTellsOnly(r.Err, err)) << where << ": " << r.Err;
          // Every failure that the injected call caused tells that call, and
          // where; no failure line gets more than one such line.
          if (!IsQuery(op)) {
            EXPECT_NE(r.Err, "") << where << ": " << r.Out;
          }
          const auto count = [](const std::string& text, const std::string& what) {
            std::size_t hits = 0;
            for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
              ++hits;
            return hits;
          };
          EXPECT_LE(count(r.Err, "zkmshift: "), count(r.Out, ").\n")) << where << ": " << r.Out << r.Err;
          if (runError)
            ++runtime;
          else
            ++reported;
          if (!r.Err.empty()) ++told;
        }
      }
    }
    // The figures of the sweep, for whoever reads the test log.
    std::printf(
        "[ sweep    ] %s: %zu fault points, %zu succeeded, %zu reported failures, %zu run-time "
        "errors, %zu told the failing call\n",
        kind.Label, points, succeeded, reported, runtime, told);
  }
}

INSTANTIATE_TEST_SUITE_P(RunKinds, IoFaultSweep, ::testing::Range(0, static_cast<int>(RunKinds().size())),
                         [](const ::testing::TestParamInfo<int>& p) {
                           // "delete and save" -> DeleteAndSave
                           std::string name;
                           bool up = true;
                           for (char c : std::string(RunKinds()[static_cast<std::size_t>(p.param)].Label)) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) {
                               up = true;
                               continue;
                             }
                             name += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
                             up = false;
                           }
                           return name;
                         });

}  // namespace
