// Batch mode: the commands of the command line run against one library.
#pragma once

#include <string_view>

// Whether a parameter is a host path from the root ("/srv/units/lib.zkb"):
// it begins with '/' and holds another '/', and is no command ("/+", "/-",
// "/*", "/?" and what follows them).
bool IsHostPath(std::string_view p);
// Batch mode is chosen when parameter 1 is "?" or parameter 1 or 2 is a
// command: one that begins with '/' and is no host path.
bool BatchModeChosen();
void RunBatch();
// Batch mode's exit status for its last run: 0 when every command succeeded,
// 1 when a failure line or a "Bad command: " line was written.
int BatchExitStatus();
// The syntax listing ("zkmshift ?"): page 2 of the help text as plain lines.
void ShowSyntax();
