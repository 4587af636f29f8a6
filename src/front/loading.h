// Loading the current pane from its file.
#pragma once

void LoadPane(bool active);
