// The tty emulation: a glass teletype that writes printable bytes, moves
// for BS, HT, LF and CR, scrolls at the bottom and interprets nothing else.
#include "lib/ite/tty.h"

#include <algorithm>

#include "lib/ite/charte.h"
#include "lib/ite/wy60.h"

const TEEmulator ttyEmulator = {ttyInput, ttyKeyString, ttyLocalKey, ttySelect};

namespace {

const TEVariant kTtyVariants[1] = {{"tty", 0x1, "vt100", 0x0}};

// The screen the window allows, bounded by the grid in use (a resize may
// have shrunk it below the maximum).
int Rows(const CharTE *te)
{
    return std::max(1, std::min(te->maxRows, te->vlines));
}

int Cols(const CharTE *te)
{
    return std::max(1, std::min(te->maxCols, te->vcols));
}

void Place(CharTE *te, int row, int col)
{
    te->cursorRow = row;
    te->cursorCol = col;
    TEUpdateCursor(te);
}

void LineFeed(CharTE *te)
{
    int row = te->cursorRow + 1;
    if (row >= Rows(te)) {
        if (te->noScroll) {
            row = 0;
        } else {
            row = Rows(te) - 1;
            TEDeleteRow(te, 0, 1);
        }
    }
    Place(te, row, te->cursorCol);
}

}  // namespace

void ttyInput(CharTE *te, int byte)
{
    if (byte > 0xff) {
        TESendKey(te, byte);
        return;
    }
    int rows = Rows(te), cols = Cols(te);
    // A cursor a resize left outside comes back inside.
    int row = std::min(te->cursorRow, rows - 1), col = std::min(te->cursorCol, cols - 1);
    te->cursorRow = row;
    te->cursorCol = col;
    switch (byte) {
    case 0x08:
        if (col > 0)
            Place(te, row, col - 1);
        return;
    case 0x09: {
        // To the next multiple of 8, but never past the last column.
        int to = std::min((col / 8 + 1) * 8, cols - 1);
        TECell b = TEBlankAttr(te);
        for (int c = col; c < to; c++)
            TEPutCell(te, c, row, b.w0 | 0x20, b.w1);
        Place(te, row, std::max(to, col));
        return;
    }
    case 0x0a:
        LineFeed(te);
        return;
    case 0x0d:
        Place(te, row, 0);
        return;
    default:
        break;
    }
    if (byte < 0x20 || byte == 0x7f)
        return;  // shown on the display only; the cells keep their text
    bool bottomRight = te->noScroll && row == rows - 1 && col == cols - 1;
    if (!bottomRight)
        TEPutCell(te, col, row, (uint32_t)byte | te->attr[0], te->attr[1]);
    if (col + 1 < cols) {
        Place(te, row, col + 1);
        return;
    }
    te->cursorCol = 0;
    LineFeed(te);
}

const char *ttyKeyString(CharTE *te, int key)
{
    return TEGenericKeyString(te, key);
}

int ttyLocalKey(CharTE *, int)
{
    return 0;
}

int ttySelect(CharTE *te, const char *name)
{
    if (wyVariantLookup(te, kTtyVariants, 1, name) < 0)
        return -1;
    if (te->familyFree)
        te->familyFree(te);
    te->printFormFeed = 0;
    te->translate = nullptr;
    te->glyph = nullptr;
    te->parseState = 0;
    return 0;
}
