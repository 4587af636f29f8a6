#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/oscalls_testing.h"
#include "platform/terminal.h"

namespace {

// What each of the descriptors 0-2 is, in a child whose streams start as a
// pipe, after `closed` of them are closed, `failedOpens` opens fail and the
// closed ones are opened again: "pipe", "null" (/dev/null), "root" (a
// descriptor of "/"), "closed"; then whether that succeeded and where the
// next file opened goes.
std::string StreamsAfterReopening(const std::vector<int>& closed, int failedOpens) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    int streams[2];
    if (::pipe(streams) != 0) ::_exit(1);
    ::dup2(streams[0], 0);
    ::dup2(streams[1], 1);
    ::dup2(streams[1], 2);
    for (int fd : closed) ::close(fd);
    OsClearFaults();
    for (int n = 1; n <= failedOpens; ++n) OsFailNth(OsOp::Open, static_cast<std::size_t>(n), ENOENT);
    const bool ok = OpenClosedStandardStreams();
    OsClearFaults();
    struct stat null {};
    struct stat root {};
    ::stat("/dev/null", &null);
    ::stat("/", &root);
    std::string out;
    for (int fd = 0; fd <= 2; ++fd) {
      struct stat st {};
      if (::fstat(fd, &st) != 0) {
        out += "closed ";
      } else if (S_ISFIFO(st.st_mode)) {
        out += "pipe ";
      } else if (S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev) {
        out += "null ";
      } else if (st.st_dev == root.st_dev && st.st_ino == root.st_ino) {
        out += "root ";
      } else {
        out += "other ";
      }
    }
    out += ok ? "ok, " : "failed, ";
    const int next = ::open("/dev/null", O_RDONLY);
    out += next > 2 ? "a file opens above 2" : "a file opens as " + std::to_string(next);
    (void)!::write(report[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(report[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  return got;
}

// A closed standard stream is opened on /dev/null before anything else, so
// that no file of the program takes its number; the others are left as they
// are. Without /dev/null the number is still held.
TEST(StandardStreams, ClosedOnesAreOpenedBeforeAnyFile) {
  struct Case {
    std::vector<int> closed;
    int failedOpens;
    std::string want;
  } cases[] = {
      {{0, 1, 2}, 0, "null null null ok, a file opens above 2"},
      {{1}, 0, "pipe null pipe ok, a file opens above 2"},
      {{0, 2}, 0, "null pipe null ok, a file opens above 2"},
      {{}, 0, "pipe pipe pipe ok, a file opens above 2"},
      {{2}, 1, "pipe pipe root ok, a file opens above 2"},
      {{0, 1}, 2, "closed closed pipe failed, a file opens as 0"},
  };
  for (const Case& c : cases) {
    std::string which;
    for (int fd : c.closed) which += std::to_string(fd) + " ";
    EXPECT_EQ(StreamsAfterReopening(c.closed, c.failedOpens), c.want)
        << "closed: " << which << "failed opens: " << c.failedOpens;
  }
}

// The program name counts as parameter 0 but not in ParamCount, so three arguments give 2. The
// second SetParams must replace the list, not add to it: parameter 1 is then empty again.
TEST(ParamsTest, ParametersByNumber) {
  char prog[] = "zkmshift", one[] = "LIB.ZKB", two[] = "/+UNIT";
  char* argv[] = {prog, one, two, nullptr};
  SetParams(3, argv);
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(0), "zkmshift");
  EXPECT_EQ(ParamStr(1), "LIB.ZKB");
  EXPECT_EQ(ParamStr(2), "/+UNIT");
  EXPECT_EQ(ParamStr(3), "");
  EXPECT_EQ(ParamStr(-1), "");
  SetParams(1, argv);
  EXPECT_EQ(ParamCount(), 0);
  EXPECT_EQ(ParamStr(1), "");
}

// Exit steps that leave a trace on standard error, which death tests match.
void StepA() { std::fputs("[A]", stderr); }
void StepB() { std::fputs("[B]", stderr); }
// The nested call takes B and A off the stack while C is still running, so the outer loop finds
// the count at 0 when C returns.
void StepC() {
  std::fputs("[C]", stderr);
  RunExitSteps();  // a step that ends the program again must not rerun anything
}

// The first AddExitStep registers the atexit handler. The step added after the bar therefore needs
// no explicit run: std::exit finds it on the emptied stack and prints the last [A].
TEST(ExitStepsDeathTest, RunInReverseOrderAndOnlyOnce) {
  EXPECT_EXIT(
      {
        AddExitStep(StepA);
        AddExitStep(StepB);
        AddExitStep(StepC);
        RunExitSteps();
        RunExitSteps();
        std::fputs("|", stderr);
        AddExitStep(StepA);
        std::exit(3);  // the normal end runs what is left
      },
      ::testing::ExitedWithCode(3), "^\\[C\\]\\[B\\]\\[A\\]\\|\\[A\\]$");
}

void StopTrace() { std::fputs("[steps]", stderr); }

// A terminal back end that only says when it is given back.
bool TraceStart(std::string&) { return true; }
void TraceStop() { std::fputs("[stop]", stderr); }
int TraceVideoMode() { return 3; }
void TracePresent(const std::uint8_t*, std::uint16_t, int, int, const ScreenRect&) {}
int TraceReadByte() { return -1; }
void TraceBell() {}
void TraceSleep(unsigned) {}
std::uint64_t TraceNowMs() { return 0; }
bool TraceYes() { return true; }
bool TraceShows(const ScreenRect&) { return true; }
bool TraceNo() { return false; }
const TerminalBackend kTraceTerminal = {"trace",       TraceStart, TraceStop,  TraceVideoMode, TracePresent,
                                        TraceReadByte, TraceBell,  TraceSleep, TraceNowMs,     TraceYes,
                                        TraceShows,    TraceShows, TraceNo};

// The back end must be chosen before TerminalStart: with none chosen the start fails and no
// restore step is set, so [stop] would never appear.
void StartTraceTerminal() {
  UseTerminalBackend(&kTraceTerminal);
  std::string error;
  TerminalStart(error);
}

TEST(ExitStepsDeathTest, HaltRunsStepsThenRestoresTheTerminal) {
  EXPECT_EXIT(
      {
        StartTraceTerminal();
        AddExitStep(StopTrace);
        Halt(0);
      },
      ::testing::ExitedWithCode(0), "^\\[steps\\]\\[stop\\]$");
}

// The first block has a started terminal and expects [stop] between the steps and the report; the
// second starts none, so its trace goes from [steps] straight to the report. The line must end
// right after the number, as no system failure was recorded.
TEST(RunErrorDeathTest, ReportsAfterStepsAndTerminalWithCode) {
  struct Case {
    int Err;
    const char* Line;
  } cases[] = {{5, "Runtime error 5\n$"}, {103, "Runtime error 103\n$"}, {2, "Runtime error 2\n$"}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          StartTraceTerminal();
          AddExitStep(StopTrace);
          RunError(c.Err);
        },
        ::testing::ExitedWithCode(c.Err), std::string("^\\[steps\\]\\[stop\\]") + c.Line);
    EXPECT_EXIT(
        {
          AddExitStep(StopTrace);
          IoCheck(0);  // no error: goes on
          std::fputs("[on]", stderr);
          IoCheck(c.Err);
          std::fputs("[not reached]", stderr);
        },
        ::testing::ExitedWithCode(c.Err), std::string("^\\[on\\]\\[steps\\]") + c.Line);
  }
}

// By default SIGINT would kill the child, and ExitedWithCode accepts only a normal exit.
TEST(BreakDeathTest, BreakKeyIsIgnored) {
  EXPECT_EXIT(
      {
        IgnoreBreak();
        ::raise(SIGINT);
        ErrorWriteLine("still here");
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "^still here\n$");
}

}  // namespace

namespace {

TEST(PrintableLineTest, ControlBytesOfNamesBecomeQuestionMarks) {
  struct Case {
    std::string In;
    std::string Out;
  } cases[] = {
      {"Unit not found (C:\\W\\A.ZKM).", "Unit not found (C:\\W\\A.ZKM)."},
      {"/+a\x1b]0;x\x07", "/+a?]0;x?"},
      {std::string("a\0b", 3), "a?b"},
      {"tab\there\r\n", "tab?here??"},
      {"del\x7f", "del?"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 ?31m"},                           // the CSI control in UTF-8: one mark
      {"c1 \xc2\x80|\xc2\x9f|", "c1 ?|?|"},  // both ends of the C1 range
      {"\xc2\xa0 \xc3\x87 \xe2\x98\xba", "\xc2\xa0 \xc3\x87 \xe2\x98\xba"},  // printable UTF-8 stays
      {"\x9b lone \x80 \xc2", "\x9b lone \x80 \xc2"},                        // not UTF-8 C1 controls: kept
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableLine(c.In), c.Out) << c.In;
}

TEST(ConsoleDeathTest, LinesGoOutPrintable) {
  EXPECT_EXIT(
      {
        ::dup2(2, 1);  // death tests match standard error
        ConsoleWriteLine("a\x1b[2Jb");
        ConsoleWriteText("one\x07\ntwo\n\nthree");
        ErrorWriteLine("e\x7f");
        std::exit(ConsoleWriteError());
      },
      ::testing::ExitedWithCode(0), "^a\\?\\[2Jb\none\\?\ntwo\n\nthree\ne\\?\n$");
}

// Exit codes 90 to 94 tell which check failed in the child. The second write is skipped because
// the first error is kept, so the reason reported is still that of the first.
TEST(ConsoleDeathTest, FailedWriteIsKeptAndReportedOnce) {
  struct Case {
    const char* What;
    int Setup;  // 0: /dev/full, 1: a pipe whose reader is gone
    int Err;
    const char* Reason;
  } cases[] = {{"full", 0, ENOSPC, "No space left on device"}, {"pipe", 1, EPIPE, "Broken pipe"}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          if (c.Setup == 0) {
            if (std::freopen("/dev/full", "w", stdout) == nullptr) std::exit(90);
          } else {
            int fds[2];
            if (::pipe(fds) != 0) std::exit(91);
            ::close(fds[0]);
            ::dup2(fds[1], 1);
            // Without this the write to the broken pipe would raise SIGPIPE and kill the child
            // before EPIPE could be recorded.
            IgnoreWriteSignals();
          }
          ConsoleWriteLine("first");
          const int err = ConsoleWriteError();
          ConsoleWriteText("second\nthird\n");
          if (ConsoleWriteError() != err) std::exit(92);
          if (!ReportConsoleError()) std::exit(93);
          std::exit(err == c.Err ? 0 : 94);
        },
        ::testing::ExitedWithCode(0), std::string("^zkmshift: write error: ") + c.Reason + "\n$")
        << c.What;
  }
}

// Empty text adds no line end, so nothing is written and the error stays 0.
TEST(ConsoleTest, NoFailureNoReport) {
  ConsoleWriteText("");
  EXPECT_EQ(ConsoleWriteError(), 0);
  EXPECT_FALSE(ReportConsoleError());
}

}  // namespace
