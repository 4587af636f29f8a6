#include "front/helptext.h"

namespace {

// Line end, emphasis switch, end of page 1, end of the text.
#define ZK_NL "\r\n"
#define ZK_EM "\x02"

// The text is laid out as it appears on the screen.
// clang-format off
constexpr char kHelpText[] =
    // Page 1: what the librarian is for and its keys.
    ZK_NL
    "                                   " ZK_EM "Modshunt" ZK_EM ZK_NL
    ZK_NL
    "The Modshunt is used for moving units created by a user's program" ZK_NL
    "into ZELKOR.ZKB, the Zelkor resident library." ZK_NL
    ZK_NL
    ZK_EM "Hot Key Reference" ZK_EM ZK_NL
    ZK_NL
    "  " ZK_EM "F1 " ZK_EM "    Help" ZK_NL
    "  " ZK_EM "F2 " ZK_EM "    Save the current window to disk" ZK_NL
    "  " ZK_EM "F3 " ZK_EM "    Load/Create a new .ZKB or .ZKM file" ZK_NL
    "  " ZK_EM "F4 " ZK_EM "    Display USES information for the selected unit" ZK_NL
    "  " ZK_EM "F6 " ZK_EM "    Switch to the other window" ZK_NL
    "  " ZK_EM "+  " ZK_EM "    Mark or unmark a unit (SPACE: and go down, *: invert all)" ZK_NL
    "  " ZK_EM "INS" ZK_EM "    Copy marked units from the current window" ZK_NL
    "  " ZK_EM "DEL" ZK_EM "    Delete marked units" ZK_NL
    "  " ZK_EM "ESC" ZK_EM "    Exit to the operating system" ZK_NL
    "  " ZK_EM "A-Z" ZK_EM "    Jump by first letters; UP, DOWN, HOME, END, PGUP, PGDN move the bar" ZK_NL
    "\x10" ZK_NL
    // Page 2: the command line, also printed by batch mode.
    ZK_EM "Command Line Usage:" ZK_EM ZK_NL
    ZK_NL
    "   ZKMSHIFT [libfile] /[option]unit1 /[option]unit2 ..." ZK_NL
    ZK_NL
    "   [options]: +  Adds a unit" ZK_NL
    "              -  Deletes a unit" ZK_NL
    "              *  Extracts a unit" ZK_NL
    "              ?  Lists syntax" ZK_NL
    ZK_NL
    ZK_EM "Examples:" ZK_EM ZK_NL
    ZK_NL
    "   zkmshift zelkor.zkb /+myunit.zkm" ZK_NL
    "   zkmshift zelkor.zkb /+myunit.zkm /+myunit2.zkm" ZK_NL
    "   zkmshift zelkor.zkb /-zelkor3" ZK_NL
    "   zkmshift zelkor.zkb /*plotz3" ZK_NL
    "\x1A";
// clang-format on

#undef ZK_NL
#undef ZK_EM

}  // namespace

const std::string_view HelpPages(kHelpText, sizeof kHelpText - 1);
