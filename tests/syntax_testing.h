// What a syntax request prints after the banner and its empty line: the 16
// rows of the help text's second page, as plain lines. The in-process and
// the end-to-end tests of batch mode both hold the program to it.
#pragma once

#include <string>

inline const std::string kExpectedSyntax =
    "\n"
    "Command Line Usage:\n"
    "\n"
    "   ZKMSHIFT [libfile] /[option]unit1 /[option]unit2 ...\n"
    "\n"
    "   [options]: +  Adds a unit\n"
    "              -  Deletes a unit\n"
    "              *  Extracts a unit\n"
    "              ?  Lists syntax\n"
    "\n"
    "Examples:\n"
    "\n"
    "   zkmshift zelkor.zkb /+myunit.zkm\n"
    "   zkmshift zelkor.zkb /+myunit.zkm /+myunit2.zkm\n"
    "   zkmshift zelkor.zkb /-zelkor3\n"
    "   zkmshift zelkor.zkb /*plotz3\n";
