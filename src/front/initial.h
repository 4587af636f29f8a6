// Opening the two panes when interactive mode starts.
#pragma once

void OpenInitialPanes();
