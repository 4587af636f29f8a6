// The file picker: a name typed in the line input, or chosen from a listing.
#pragma once

#include <string>
#include <string_view>

// name: at most 79 characters in and out.
bool PickFile(std::string& name, std::string_view prompt, bool browseNow);
