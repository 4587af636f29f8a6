// Process services: the command-line parameters, the chain of exit steps,
// the run-time I/O error report, the break key and the exit code.
#pragma once

#include <string>
#include <string_view>

// Opens each of standard input, output and error that is closed at start on
// /dev/null, so that no file the program opens later takes its number: a
// line meant for standard error would land in it. Where /dev/null cannot be
// had, the number is held by a descriptor that nothing can be written
// through (as on a closed stream, writes fail). False when a number could
// not be held at all.
bool OpenClosedStandardStreams();

void SetParams(int argc, char** argv);
int ParamCount();
// Parameter i (1-based); the empty string when there is no such parameter.
std::string ParamStr(int i);

using ExitStep = void (*)();
// Exit steps run in the reverse order of installation on every way out of
// the program: normal end, Halt, RunError, and the fatal signals. Room is
// kept for 32 steps; installing more is a programming error and aborts.
void AddExitStep(ExitStep step);
// Runs the exit steps that have not run yet (each runs at most once). It
// allocates nothing and may be called from a signal handler.
void RunExitSteps();

// The step that gives the terminal back: it runs after the exit steps on
// every way out (Halt, RunError). The terminal sets it when it is taken over;
// it must be safe to call more than once.
void SetRestoreStep(ExitStep step);

// Ends the program: exit steps, then the terminal is restored, then exit.
[[noreturn]] void Halt(int code);
// The run-time I/O error report: exit steps, terminal restored, then the
// line "Runtime error N" on standard error, and N is the exit code. When
// the file service that failed recorded a failure of the system, the line
// ends with it in parentheses: "Runtime error 5 (open /x/LIB.ZKB: ...)".
// Standard output is flushed first so that the line comes after everything
// the program wrote.
[[noreturn]] void RunError(int dosError);
// Stops the program with the run-time I/O error report when err is not 0.
// err is a DOS error number from the file services; kFlushDiskFull from
// CloseFile is not one (it is a full disk, reported like a short write) and
// must be handled before the result reaches IoCheck.
void IoCheck(int err);

// The break key (SIGINT) cannot end the program.
void IgnoreBreak();

// A broken pipe on standard output (EPIPE) and a write beyond the file-size
// limit (EFBIG, which a save takes for a full disk) are failed writes, not
// signals that end the program.
void IgnoreWriteSignals();

// A line as it may reach standard output or standard error: each byte below
// 32, the byte 127 and each UTF-8 C1 control (C2 80 to C2 9F) becomes '?',
// so that no name can send a terminal a control sequence.
std::string PrintableLine(std::string_view line);

// Batch mode's lines: plain text on standard output, each ended by a new
// line and flushed, through PrintableLine. After a failed write nothing more
// is written; ConsoleWriteError tells why.
void ConsoleWriteLine(std::string_view line);
// Several lines at once, each ended by '\n' (a last line without one gets
// one), each through PrintableLine; flushed once at the end.
void ConsoleWriteText(std::string_view text);
// The errno of the first write to standard output that failed; 0 when none.
int ConsoleWriteError();
// When a write to standard output failed: the line "zkmshift: write error:
// " and the reason on standard error, and true.
bool ReportConsoleError();
// One line on standard error (start-up refusals and the like), through
// PrintableLine.
void ErrorWriteLine(std::string_view line);
// What the system said about the failure just reported, as one line on
// standard error: "zkmshift: " and the text of OsFailureText.
void OsCauseWriteLine(std::string_view cause);
