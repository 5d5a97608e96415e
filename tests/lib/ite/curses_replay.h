// Shared pieces of the character-family tests: terminfo strings through
// tput, and curses programs recorded under a real terminfo entry replayed
// onto the screen curses drew.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace olvtest {

// What tput sends for a capability of a terminfo entry ("" when the entry
// has none).
std::string Tput(const std::string &term, const std::vector<std::string> &args);

// The bytes as hex pairs, for readable failures.
std::string Hex(const std::string &s);

struct CursesRun {
    const char *term;
    int type;
    int rows;
    bool renditions;  // false for the entries with magic-cookie attributes
    bool padding;     // keep ncurses' NUL padding in the stream
    bool lineGraphics = false;  // the entry's boxes must come out as line graphics
};

// One row of a bytes-in table: the setup is fed first (its replies
// dropped), then the input, whose reply and the cursor afterwards are
// checked (row -1: the cursor is not checked).
struct ByteCase {
    const char *what;
    int type;
    std::string setup;
    std::string input;
    std::string reply;
    int row, col;
};
void CheckByteCases(const ByteCase *cases, size_t count);
template <size_t N>
void CheckByteCases(const ByteCase (&cases)[N])
{
    CheckByteCases(cases, N);
}

// Records curses_screen.py under the entry and checks every cell against
// curses' own picture: text, line drawing and renditions.
void CheckCurses(const CursesRun &run);

}  // namespace olvtest
