// Reading unit images from a file into the current pane.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "store/units.h"

void ReadBlock(FileRec& f, void* buffer, std::uint16_t n);
UnitImage* ReadUnitImage(FileRec& f);
void ReadUnits(FileRec& f);
