// The program's entry, the choice of mode, and batch mode.
#pragma once

#include <string>
#include <string_view>

#include "platform/dospaths.h"
#include "platform/files.h"

constexpr std::string_view VersionText = "5.5";

// The whole program: set-up, the main procedure, the exit steps. Returns the
// exit code. Memory that the standard library cannot get ends the program
// cleanly with one line on standard error and exit code 1.
int ProgramMain(int argc, char** argv);
void MainProcedure();
// Batch mode is chosen when parameter 1 is "?" or parameter 1 or 2 begins with '/'.
bool BatchModeChosen();
void RunBatch();
// Batch mode's exit status for its last run: 0 when every command succeeded,
// 1 when a failure line or a "Bad command: " line was written.
int BatchExitStatus();
void ShowSyntax();
// --help: the banner, the syntax listing, then the options.
void ShowUsage();

// The DOS name the program works with for a file name the user typed: the
// entry it spells exactly (by its alias where it needs one), or the name as
// typed when it names no entry (DosFormOfTyped). A name that is no DOS name
// and names no entry is refused before anything runs, so here it stays as
// typed.
std::string TypedAsDos(std::string_view typed, std::string_view ext, TypedExt how);
// What is said of such a refused name: "'my_graphics_lib.zkb' is not a DOS
// file name (up to 8 characters, a dot and 3)".
std::string NotADosNameText(std::string_view refused);
