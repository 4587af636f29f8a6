// The program's entry, the choice of mode, and batch mode.
#pragma once

#include <string_view>

constexpr std::string_view VersionText = "5.5";

// The whole program: set-up, the main procedure, the exit steps. Returns the
// exit code.
int ProgramMain(int argc, char** argv);
void MainProcedure();
// Batch mode is chosen when parameter 1 is "?" or parameter 1 or 2 begins with '/'.
bool BatchModeChosen();
void RunBatch();
// Batch mode's exit status for its last run: 0 when every command succeeded,
// 1 when a failure line or a "Bad command: " line was written.
int BatchExitStatus();
void ShowSyntax();
