// The program's entry: the options, the checks of the command line's names,
// and the choice of mode.
#pragma once

// The whole program: set-up, the main procedure, the exit steps. Returns the
// exit code. Memory that the standard library cannot get ends the program
// cleanly with one line on standard error and exit code 1.
int ProgramMain(int argc, char** argv);
// Runs batch mode or interactive mode, as the parameters choose.
void MainProcedure();
// --help: the banner, the syntax listing, then the options.
void ShowUsage();
