// Painting side of the block display model: paint context, off-screen
// painting, status line (also the browsers' title), caret, fonts, ruler.
// The window is a placeholder, so drawing has no effect; the state kept
// here and the title are what the rest of the system sees.
#pragma once
#include "lib/ite/blockte.h"

struct BlockRect {
    int left, top, right, bottom;
};

void *TN3270_GetPaintDC(BlockTE *lpte);
void TN3270_ReleasePaintDC(BlockTE *lpte);
void TN3270_BeginOffscreen(BlockTE *lpte);
void TN3270_EndOffscreen(BlockTE *lpte);
void TN3270_Paint(BlockTE *lpte);
// wantExtras: also the ruler and the selection rectangles.
void TN3270_PaintRegion(BlockTE *lpte, void *context, const BlockRect *area, int wantExtras);
void TN3270_UpdateStatusLine(BlockTE *lpte);
void TN3270_DrawStatusLine(BlockTE *lpte, void *context);
// Formats the status text as the title shows it; "" when there is none.
void TN3270_FormatStatusText(const BlockTE *lpte, char *out, int size);
// -1 keeps a coordinate; the row counts from the bottom line.
void TN3270_SetCursor(BlockTE *lpte, int column, int row, int scroll);
BlockRect TN3270_CaretRect(const BlockTE *lpte);
void TN3270_ShowCaret(BlockTE *lpte);
void TN3270_HideCaret(BlockTE *lpte);
void TN3270_SetCaretInsert(BlockTE *lpte, int insert);
void TN3270_InvalidateAll(BlockTE *lpte);
void TN3270_InvalidateCells(BlockTE *lpte, int row, int column, int count);
// Sets the font size and rebuilds the fonts; 0 when the font set cannot be
// made (the previous font stays).
int TN3270_SelectFont(BlockTE *lpte, int size);
void TN3270_InitFonts(BlockTE *lpte);
void TN3270_FreeFonts(BlockTE *lpte);
// Font-size table lookup: height and width taken for a request.
void TN3270_FontFromTable(const int *table, const char *face, int height, int width, int *outHeight, int *outWidth);
int TN3270_SetRuler(int on);
int TN3270_GetRuler();
void TN3270_Beep(BlockTE *lpte);
