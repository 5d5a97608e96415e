// Display model of a block-mode screen record: cell buffers with rows
// counted from the bottom line, run lists, text output, scrolling,
// colours, selection and pixel/cell conversion.
#pragma once
#include <cstdint>

#include "lib/ite/blockte.h"

// Out-of-range results of the pixel and cell conversions.
enum : int {
    BLOCK_BELOW_RANGE = -32766,
    BLOCK_ABOVE_RANGE = 32766,
};

// TN3270_WriteText flags.
enum : int {
    BLOCK_WRITE_MOVE_CARET = 0x01,
    BLOCK_WRITE_NO_REPAINT = 0x02,
};

struct BlockSize {
    int columns;
    int rows;
};

// Scroll region, rows counted from the bottom (bottom < top).
struct BlockRegion {
    int left;
    int top;
    int bottom;
    int right;
};

void TN3270_InitWindow(BlockTE *lpte, void *window);
void TN3270_DestroyWindow(BlockTE *lpte);
// 0, or -1 when the buffers cannot be allocated (nothing is kept then).
int TN3270_AllocBuffers(BlockTE *lpte, int rows, int columns, int history);
void TN3270_ClearScreen(BlockTE *lpte);
// Clamps the size (written back) to the buffers.
void TN3270_Resize(BlockTE *lpte, BlockSize *size);
int TN3270_SetHistory(BlockTE *lpte, int lines);
int TN3270_EnableUpdates(BlockTE *lpte, int on);
void TN3270_UpdateView(BlockTE *lpte);
int TN3270_SetAutowrap(BlockTE *lpte, int on);
int TN3270_GetCursorColumn(const BlockTE *lpte);
int TN3270_GetCursorRow(const BlockTE *lpte);
// Low bytes of the cells from (row, column) on, continuing on the rows
// below; NUL-terminated, so buffer holds length + 1 bytes.
void TN3270_GetLinesText(const BlockTE *lpte, int row, int column, int length, char *buffer);
int TN3270_WriteText(BlockTE *lpte, const uint8_t *bytes, int count, int flags);
int TN3270_WriteTextW(BlockTE *lpte, const uint16_t *text, int count, int flags);
void TN3270_PutCells(BlockTE *lpte, const uint16_t *text, int count, int flags);
// Null restores the whole screen. 1 when taken, 0 when refused.
int TN3270_SetScrollRegion(BlockTE *lpte, const BlockRegion *region);
void TN3270_ScrollLine(BlockTE *lpte, int direction);
void TN3270_SetColorMode(BlockTE *lpte, int mode);
void TN3270_SetForeground(BlockTE *lpte, BlockRgb rgb);
void TN3270_SetBackground(BlockTE *lpte, BlockRgb rgb);
void TN3270_SetStatusColor(BlockTE *lpte, BlockRgb rgb);
void TN3270_SetStatusTextColor(BlockTE *lpte, BlockRgb rgb);
void TN3270_SetStatusAttribute(BlockTE *lpte, int attribute);
void TN3270_OrAttribute(BlockTE *lpte, int bits);
void TN3270_SetAttribute(BlockTE *lpte, int bits);
void TN3270_ClearAttribute(BlockTE *lpte, int bits);
int TN3270_AddColorRun(BlockTE *lpte, int row, int column, int length, BlockRgb fg, BlockRgb bg);
void TN3270_ClearColorRuns(BlockTE *lpte, int row, int column, int length);
// Takes over a node allocated with TN3270_NewRun.
void TN3270_InsertRun(BlockTE *lpte, int row, DisplayRun *node);
DisplayRun *TN3270_RunAt(const BlockTE *lpte, int row, int column);
// A zero-filled run node (a copy of the template when fromTemplate).
DisplayRun *TN3270_NewRun(BlockTE *lpte, bool fromTemplate);
void TN3270_StartSelection(BlockTE *lpte, int x, int y, int extend);
void TN3270_EndSelection(BlockTE *lpte, int x, int y);
void TN3270_ExtendSelection(BlockTE *lpte, int x, int y);
void TN3270_MouseDown(BlockTE *lpte, int x, int y, int extend);
void TN3270_MouseUp(BlockTE *lpte, int x, int y);
void TN3270_MouseMove(BlockTE *lpte, int x, int y);
int TN3270_PixelToColumn(const BlockTE *lpte, int x);
int TN3270_PixelToRow(const BlockTE *lpte, int y);
int TN3270_ColumnToPixel(const BlockTE *lpte, int column);
int TN3270_RowToPixel(const BlockTE *lpte, int row);
void TN3270_CaretOn(BlockTE *lpte);
void TN3270_CaretOff(BlockTE *lpte);

// Cell access for the browser side, screen matching and the engines.
inline uint16_t BlockCellChar(const BlockTE *lpte, int row, int column) {
    return lpte->cellText[row * BLOCK_BUFFER_COLUMNS + column];
}
inline uint8_t BlockCellAttr(const BlockTE *lpte, int row, int column) {
    return lpte->cellAttr[row * BLOCK_BUFFER_COLUMNS + column];
}
inline DisplayCell BlockCellAt(const BlockTE *lpte, int row, int column) {
    return DisplayCell{BlockCellChar(lpte, row, column), BlockCellAttr(lpte, row, column)};
}
// Colours in force at a cell: the covering colour run's, else the
// display's own pair. Returns the covering run (null when none).
const DisplayRun *BlockCellColors(const BlockTE *lpte, int row, int column, BlockRgb *fg, BlockRgb *bg);
