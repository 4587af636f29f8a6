// Finding, adding, removing and extracting units by name.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/units.h"

UnitImage* FindUnit(std::uint8_t pane, std::string_view name);
void AddUnitFile(std::string_view name);
void DeleteUnit(std::string_view name);
void ExtractUnit(std::string_view name);
