// File names as the user types them: the DOS name the program works with
// for one, and what is said of one that is refused.
#pragma once

#include <string>
#include <string_view>

#include "platform/dospaths.h"

// The DOS name the program works with for a file name the user typed: the
// entry it spells exactly (by its alias where it needs one), or the name as
// typed when it names no entry (DosFormOfTyped). A name that is no DOS name
// and names no entry is refused before anything runs, so here it stays as
// typed.
std::string TypedAsDos(std::string_view typed, std::string_view ext, TypedExt how);
// What is said of such a refused name: "'my_graphics_lib.zkb' is not a DOS
// file name (up to 8 characters, a dot and 3)".
std::string NotADosNameText(std::string_view refused);
