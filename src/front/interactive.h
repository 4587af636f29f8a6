// Interactive mode and its command loop.
#pragma once

void RunInteractive();
void ShowTitleRows();
void CommandLoop();
void SaveCommand();
void LoadCommand();
void SwitchPanes();
bool AskSavePane();
