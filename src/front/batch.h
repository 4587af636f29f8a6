// Batch mode: the commands of the command line run against one library.
#pragma once

// Batch mode is chosen when parameter 1 is "?" or parameter 1 or 2 begins with '/'.
bool BatchModeChosen();
void RunBatch();
// Batch mode's exit status for its last run: 0 when every command succeeded,
// 1 when a failure line or a "Bad command: " line was written.
int BatchExitStatus();
// The syntax listing ("zkmshift ?"): page 2 of the help text as plain lines.
void ShowSyntax();
