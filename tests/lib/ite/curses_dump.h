// Compares a character-cell screen with the picture a curses program wrote
// of it (vt/curses_screen.py: a line of text per row, then a line of flags
// per row).
#pragma once

#include <string>

#include "lib/ite/vt_harness.h"

struct CursesCompare {
    int rows = 24;
    bool lineGraphics = true;  // curses turned line graphics on; else its boxes are "+", "-" and "|"
    bool renditions = false;   // compare each cell's rendition with `want`
    bool cookies = false;      // attribute cells hold curses' magic cookies, which it gives no width
    VtCellAttrs want[3];       // what the entry's strings show for the flags b, u and r
};

// Up to five differences, one a line; "" when the screen is curses' picture.
std::string CursesDifferences(CharTE *te, const std::string &dump, const CursesCompare &how);
