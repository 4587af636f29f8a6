/*
 * Defines the shared pane state; the first pane starts as current.
 */
#include "store/pane.h"

PaneRec Panes[2];
std::uint8_t CurPane = 0;
bool Interactive = false;
