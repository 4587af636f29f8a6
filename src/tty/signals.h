// Signals while the terminal is in full-screen use.
//
// A termination signal (SIGTERM, SIGHUP, SIGQUIT) is only noted: the terminal
// back end acts on it at its next wait, where it is safe to run the exit
// steps and give the terminal back, and then the program dies of the signal.
// A second termination signal before that, or a crash signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGABRT, SIGILL), restores the terminal as far as a signal
// handler safely can (the saved terminal modes, the escape sequence that
// leaves full-screen mode) and lets the signal take its course at once.
// The break key (SIGINT) is left alone: the program ignores it throughout.
//
// A stop (SIGTSTP from outside) is noted the same way and acted on at the
// next wait, where the terminal is given back before the program stops
// itself (StopSelf); SIGCONT is noted so that the wait takes the terminal
// back and repaints. Where SIGTSTP was ignored when the handlers went in,
// the program was started without job control and is never stopped.
#pragma once

#include <string>

// Installs the handlers; ttyFd is the terminal whose modes are saved now and
// restored on a crash.
void InstallTerminalSignals(int ttyFd);
// The bytes a crash writes to outFd to leave full-screen mode (reset the
// attributes, show the cursor, leave the alternate screen).
void SetEmergencyLeave(int outFd, const std::string& bytes);
// Puts back the handlers that were there before.
void RemoveTerminalSignals();

// The termination signal that arrived and has not been acted on, or 0.
int PendingTerminationSignal();
// A descriptor that becomes readable when a termination signal arrives, so
// that a wait can include it; -1 when the handlers are not installed.
int SignalWakeFd();
// Empties the wake descriptor.
void DrainSignalWake();

// Whether a SIGTSTP from outside waits to be acted on, and taking it.
bool TakeStopRequest();
// Whether a SIGCONT came since the last call.
bool TakeContinued();
// Whether SIGTSTP was ignored when the handlers were installed.
bool StopIgnored();
// Stops the process and the rest of its process group (the job) by SIGTSTP
// with its default action, as a shell's suspend key would, and returns when
// it goes on. False when it was not
// stopped at all (the kernel drops the stop of a process group that no
// shell watches over).
bool StopSelf();

// Ends the process by sig with its default action (the status a shell
// reports for that signal).
[[noreturn]] void DieOfSignal(int sig);
