// Writing images and panes back to disk; the title, file-size and
// free-space lines that belong to a pane's file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "store/units.h"

void WriteBlock(FileRec& f, const void* buffer, std::uint16_t n);
void WriteUnitImage(FileRec& f, const UnitImage* u);
void SavePane();
std::string PathTitle(std::string_view path);
void ShowFileSize();
void ShowFreeSpace();
