// The program's name and version lines, as the tests of every layer expect
// them: kept here once, so that the tests agree with each other on the text.
#pragma once

#include <string>

// The line under the title of the interactive start screen.
inline const std::string kVersionText = "Version " ZK_VERSION;
// What --version writes.
inline const std::string kVersionLine = "ZKMSHIFT  " + kVersionText + "\n";
// What batch mode writes before anything else: the version line and an
// empty line.
inline const std::string kBanner = kVersionLine + "\n";
