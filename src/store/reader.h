// Reading unit images from a file into the current pane.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/files.h"
#include "store/units.h"

void ReadBlock(FileRec& f, void* buffer, std::uint16_t n);
// The next image of the file, or nullptr with StoreStatus 5 or 6. With
// `fault`, a format error's reason is stored there (None otherwise).
UnitImage* ReadUnitImage(FileRec& f, ImageFault* fault = nullptr);
void ReadUnits(FileRec& f);
// Batch mode's load of the current pane's library: its units as records
// (the pane's Library) that point into the file, read to `size` bytes, not
// as images; the file stays open until the pane is saved, which copies
// them from it. StoreStatus as ReadUnits sets it on an empty pane; after a
// failure the pane holds nothing.
void ReadLibrary(FileRec& f, std::int64_t size);
