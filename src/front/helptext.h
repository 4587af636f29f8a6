// The program's fixed texts: its version, its banner, and the help text.
#pragma once

#include <string>
#include <string_view>

// The version of the build (project() in CMakeLists.txt).
constexpr std::string_view VersionText = ZK_VERSION;

// The first line of batch mode, of --help and of --version.
inline std::string BannerLine() { return "ZKMSHIFT  Version " + std::string(VersionText); }

// The help text: lines separated by 13, 10; byte 2 toggles emphasis; a line
// holding only byte 16 ends page 1; byte 26 ends the text.
extern const std::string_view HelpPages;
