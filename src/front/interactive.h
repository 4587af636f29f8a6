// Interactive mode and its command loop.
#pragma once

#include <string_view>

// The status line of the command loop, shown at start and again whenever a
// pop-up view closes.
constexpr std::string_view MainStatusList =
    "F1\\Help\\F2\\Save\\F3\\New\\F4\\Info\\F6\\Switch\\+\\Mark\\Ins\\Copy\\Del\\Delete\\Esc\\Quit";

void RunInteractive();
void ShowTitleRows();
void CommandLoop();
void SaveCommand();
void LoadCommand();
void SwitchPanes();
// Asks whether the current pane is to be saved when it is modified and saves
// it on Yes. False when the user pressed Esc, or when the save failed.
bool AskSavePane();
// Esc: asks about the other pane, then the current one, each only when it is
// modified. True when interactive mode is to end.
bool QuitCommand();
