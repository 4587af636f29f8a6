// Interactive mode and its command loop.
#pragma once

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
