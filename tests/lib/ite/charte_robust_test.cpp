// Host-driven operations reach the screen operations with any values a
// sequence can carry; whatever they are, the record stays consistent.
#include "charte_fixture.h"

#include <random>

namespace {

class CharteRobust : public CharTEFixture {};

// Every step draws one of 42 operations, runs it on the same te, then checks size, cursor and row
// storage, so damage from one call shows up before the next.
TEST_F(CharteRobust, RandomOperationsKeepCursorRowsAndCellsInBounds)
{
    Begin();
    TEFreeScrollback(te);
    ASSERT_EQ(TEAllocScrollback(te, 200), 0);
    // The fixed seed repeats the same sequence on every run of a given build, so the op and step
    // in a failure message are enough to reach it again.
    std::mt19937 rng(20261219);
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // One draw in ten may be as far out as 100000 either way; the rest stay between -5 and 140,
    // just around the real limits, where an off-by-one would show.
    auto wild = [&] { return any(0, 9) == 0 ? any(-100000, 100000) : any(-5, 140); };

    for (int step = 0; step < 6000; step++) {
        int op = any(0, 41);
        // Both are drawn at the top of every step, also for operations that take neither.
        int a = wild(), b = wild();
        switch (op) {
        // Four of the 42 numbers print, about one step in ten, so the other operations find text
        // to move and erase.
        case 0: case 1: case 2: case 3: TEPutChar(te, any(0, 255)); break;
        case 4: TECursorGoto(te, a, b); break;
        case 5: TEEraseEOL(te, a, b); break;
        case 6: TEEraseLineFrom(te, a, b, any(0, 1)); break;
        case 7: TEEraseBOL(te, a, b); break;
        case 8: TEEraseBOLAttr(te, a, b, any(0, 1)); break;
        case 9: TEEraseEOS(te, a, b); break;
        case 10: TEEraseChars(te, a, b, wild()); break;
        case 11: TEInsertChar(te, 'i', 0, any(0, 3)); break;
        case 12: TEDeleteChars(te, wild()); break;
        case 13: TEInsertRow(te, a); break;
        case 14: TEDeleteRow(te, a, 1); break;
        case 15: TEInsertLine(te, a); break;
        case 16: TEDeleteLine(te, a); break;
        case 17: TEScrollRegion(te, a, b, wild(), wild()); break;
        case 18: TEIndex(te, any(0, 1)); break;
        case 19: TENewLine(te); break;
        case 20: TEReverseIndex(te); break;
        case 21: vtInsertLines(te, wild()); break;
        case 22: vtDeleteLines(te, wild()); break;
        case 23: TESelectPage(te, any(-2, 8), any(0, 1)); break;
        case 24: any(0, 1) ? TENextPage(te) : TEPrevPage(te); break;
        case 25: TESetColumns(te, any(0, 1) | (any(0, 1) << 8)); break;
        case 26: TESetRows(te, any(-3, 70)); break;
        // The row whose attribute is set is drawn apart from a, so TESetLineSize also meets rows
        // that do not exist.
        case 27: te->lineAttr[any(0, TE_MAX_ROWS - 1)] = (uint8_t)any(0, 0x43); TESetLineSize(te, a); break;
        case 28: any(0, 20) ? TEResize(te, any(1, 60), any(1, 132), any(0, 1)) : TEResize(te, a, b, 1); break;
        case 29: TEStatusLine(te, any(0, 3), b); break;
        case 30: TEScrollbackView(te, wild()); break;
        case 31: any(0, 1) ? TEScrollbackLineUp(te, any(0, 5)) : TEScrollbackLineDown(te, any(0, 5)); break;
        case 32: any(0, 3) ? TEClearScreen(te) : TEFillScreen(te, 'E'); break;
        // The second draw thins this to about one step in 1300, four or five resets in the run;
        // state from the other operations can pile up in between.
        case 33: if (any(0, 30) == 0) TEHardReset(te, 0); break;
        case 34: te->protectMode = any(0, 1); te->insertMode = any(0, 3) == 0; break;
        case 35: te->autowrap = any(0, 1); te->noScroll = any(0, 4) == 0; break;
        // Values that do not fit the screen are put right after the switch in this same step;
        // those that fit stay for later operations.
        case 36:
            te->regionFlag = any(0, 1);
            te->regionTop = a;
            te->regionBottom = b;
            te->leftMargin = wild();
            te->rightMargin = wild();
            break;
        // The loop never corrects the origin, so a wild one stays in force for the cursor moves
        // that follow.
        case 37:
            te->originMode = any(0, 1);
            te->originRow = wild();
            te->originCol = wild();
            break;
        case 38: te->selectiveErase = any(0, 1); break;
        case 39: any(0, 1) ? TESetTab(te) : TETabBack(te); break;
        case 40:
            // Half the draws start a definition at state 20; the others go on from the current
            // state, so one definition can spread over many steps.
            te->parseState = any(0, 1) ? 20 : te->parseState;
            TEProgStringParse(te, any(0, 255));
            break;
        case 41:
            TEPutCell(te, a, b, (uint32_t)any(0, 0x7fffffff), 0);
            (void)TEGetCell(te, a, b);
            (void)TEGetCellAt(te, a, b, wild());
            (void)TEGetCellChar(te, a, b);
            break;
        }
        // A family keeps its region inside the screen; so does this test
        // after it has let a wild one through one operation.
        if (te->regionTop < 0 || te->regionBottom >= te->vlines || te->regionTop > te->regionBottom) {
            // A resize can also leave the region hanging below the new last row, not just case 36.
            te->regionTop = 0;
            te->regionBottom = te->vlines - 1;
        }
        if (te->leftMargin < 0 || te->rightMargin >= te->vcols || te->leftMargin > te->rightMargin) {
            te->leftMargin = 0;
            te->rightMargin = te->vcols - 1;
        }
        // With the status line shown the cursor may stand on row vlines, so the bounds below use
        // the sum and not vlines alone.
        int rows = te->vlines + te->vstatus;
        ASSERT_GE(te->vlines, 1) << "op " << op << " step " << step;
        ASSERT_LE(rows, TE_MAX_ROWS) << "op " << op;
        ASSERT_GE(te->vcols, 1) << "op " << op;
        ASSERT_LE(te->vcols, TE_MAX_COLS) << "op " << op;
        ASSERT_GE(te->cursorRow, 0) << "op " << op << " step " << step;
        ASSERT_LT(te->cursorRow, rows) << "op " << op << " step " << step;
        ASSERT_GE(te->cursorCol, 0) << "op " << op << " step " << step;
        ASSERT_LT(te->cursorCol, te->vcols) << "op " << op << " step " << step;
        // ASSERT_NE leaves the test at the first null row, which is what lets the next loop
        // dereference each row.
        for (int r = 0; r < rows; r++)
            ASSERT_NE(TEGetRow(te, r), nullptr) << "op " << op << " row " << r;
        // Touch the last cell of every row: out-of-bounds storage would show.
        for (int r = 0; r < rows; r++)
            (void)TEGetRow(te, r)[te->vcols - 1].w0;
    }
}

}  // namespace
