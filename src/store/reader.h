// Reading unit images from a file into the current pane.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/files.h"
#include "store/units.h"

// What makes an image unreadable ("Unit format error"), the first found.
enum class ImageFault : std::uint8_t {
  None,
  FileEnds,         // the file ends inside the unit
  BadMagic,         // it does not begin with "ZKM6"
  SymbolsBelow64,   // the symbols block is smaller than its header
  BlockTooLarge,    // a block size above 65520
  NameListOutside,  // a name-list entry lies outside the symbols block
  NameListLoops,    // more entries than fit in the block
};
// The fault in plain words ("bad magic", ...); empty for None.
std::string_view ImageFaultText(ImageFault fault);
// The checks of one image: of its header alone, and, when `symbols` holds
// the whole symbols block as read, of its name list too.
ImageFault UnitImageFault(const std::uint8_t* symbols, bool wholeBlock);

void ReadBlock(FileRec& f, void* buffer, std::uint16_t n);
// The next image of the file, or nullptr with StoreStatus 5 or 6. With
// `fault`, a format error's reason is stored there (None otherwise).
UnitImage* ReadUnitImage(FileRec& f, ImageFault* fault = nullptr);
void ReadUnits(FileRec& f);
