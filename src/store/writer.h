// Writing images and panes back to disk; the title, file-size and
// free-space lines that belong to a pane's file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "store/units.h"

void WriteBlock(FileRec& f, const void* buffer, std::uint16_t n);
// Writes the image from where it lies (WriteFileKept): it must stay, unchanged,
// until f is closed or abandoned.
void WriteUnitImage(FileRec& f, const UnitImage* u);
// Writes unit `record` of the batch pane p's library (RecordSet), read
// from the library's file, still open in p.FileVar. When the file no longer
// holds it as it was read: "Error creating file", the reason on standard
// error, nothing written.
struct PaneRec;
void WriteRecordedUnit(FileRec& f, PaneRec& p, std::size_t record);
void SavePane();
std::string PathTitle(std::string_view path);
void ShowFileSize();
void ShowFreeSpace();
// The free-space line of a pane on drive `drive`: "Drive D:   79794 K free",
// the figure right-aligned in 8 columns and at least one blank before it.
std::string FreeSpaceText(char drive, std::uint64_t kilobytes);
// Blanks a pane's file-size and free-space lines (rows 22 and 23), for a pane
// that no longer has an existing file, so no figure of an earlier file stays.
void ClearDiskLines(std::uint8_t pane);
