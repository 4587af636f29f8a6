#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/terminal.h"

namespace {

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
void StepC() {
  std::fputs("[C]", stderr);
  RunExitSteps();  // a step that ends the program again must not rerun anything
}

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
void TracePresent(const std::uint8_t*, std::uint16_t, int, int) {}
int TraceReadByte() { return -1; }
void TraceBell() {}
void TraceSleep(unsigned) {}
std::uint64_t TraceNowMs() { return 0; }
bool TraceYes() { return true; }
bool TraceNo() { return false; }
const TerminalBackend kTraceTerminal = {"trace",       TraceStart, TraceStop,  TraceVideoMode, TracePresent,
                                        TraceReadByte, TraceBell,  TraceSleep, TraceNowMs,     TraceYes,
                                        TraceYes,      TraceYes,   TraceNo};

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

TEST(ConsoleTest, NoFailureNoReport) {
  ConsoleWriteText("");
  EXPECT_EQ(ConsoleWriteError(), 0);
  EXPECT_FALSE(ReportConsoleError());
}

}  // namespace
