// The window-system wrapper layer of the terminal engines. There is no
// window: window handles are placeholders that name no window, so window,
// device-context and print-job calls fail quietly (0 or null), the client
// area is always 800 x 600, rectangles are computed, memory blocks are real,
// and drawing objects are tagged records that can be deleted again.
#pragma once
#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using LONG = int32_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using COLORREF = uint32_t;
using WCHAR = char16_t;

#ifndef TRUE
// The guards let a definition from another header stand, so these two names can be included in
// either order.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The tags are only declared here, which makes each handle its own pointer type: an HPEN passed
// where an HBRUSH is wanted does not compile. HGDIOBJ is void *, so handles convert to it
// silently, but coming back needs a cast and the compiler cannot check it.
struct HWND__;
struct HDC__;
struct HPEN__;
struct HBRUSH__;
struct HFONT__;
struct HRGN__;
struct HBITMAP__;
struct HGLOBAL__;
using HWND = HWND__ *;
using HDC = HDC__ *;
using HPEN = HPEN__ *;
using HBRUSH = HBRUSH__ *;
using HFONT = HFONT__ *;
using HRGN = HRGN__ *;
using HBITMAP = HBITMAP__ *;
using HGDIOBJ = void *;
using HGLOBAL = HGLOBAL__ *;
using HLOCAL = HGLOBAL__ *;
using HANDLE = void *;  // print jobs

// right and bottom lie just outside the area, so width is right - left without adding one: 0, 0,
// 800, 600 covers columns 0 to 799.
struct RECT {
    LONG left, top, right, bottom;
};
struct POINT {
    LONG x, y;
};
struct SIZE {
    LONG cx, cy;
};
// The advance of a character is abcA + abcB + abcC. The outer two are signed because a glyph may
// reach past its cell. Mixing them with the unsigned abcB makes the sum unsigned, so convert abcB
// to int before comparing or widening a total that could be negative.
struct ABC {
    int abcA;
    UINT abcB;
    int abcC;
};

// Counts the terminator too, which leaves 31 characters for a face name.
constexpr int LF_FACESIZE = 32;
struct LOGFONTW {
    LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
    BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
        lfPitchAndFamily;
    // WCHAR is char16_t, so fill this from u"" literals; an L"" literal has another type and does
    // not convert.
    WCHAR lfFaceName[LF_FACESIZE];
};
// tmHeight is tmAscent + tmDescent and already includes the internal leading. The external leading
// is extra space between rows and has to be added separately.
struct TEXTMETRICW {
    LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading, tmAveCharWidth,
        tmMaxCharWidth, tmWeight, tmOverhang, tmDigitizedAspectX, tmDigitizedAspectY;
    WCHAR tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
    BYTE tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
};
struct LOGPEN {
    UINT lopnStyle;
    // The width is in x alone; y is carried by the POINT type but has no meaning for a pen.
    POINT lopnWidth;
    COLORREF lopnColor;
};
struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    // Pointer-sized because some brush styles keep a handle here instead of a number.
    ULONG_PTR lbHatch;
};
struct BITMAP {
    // bmWidthBytes is the distance between rows in bytes. Rows may be padded, so step by it and
    // not by a value worked out from bmWidth.
    LONG bmType, bmWidth, bmHeight, bmWidthBytes;
    WORD bmPlanes, bmBitsPixel;
    void *bmBits;
};
// Belongs to one paint cycle: sysBeginPaint receives it and the same structure goes back to
// sysEndPaint.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore, fIncUpdate;
    BYTE rgbReserved[32];
};

// Red sits in the lowest byte, the reverse of the usual web notation: RGB(0x12, 0x34, 0x56) gives
// 0x00563412. The top byte stays 0.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return BYTE(c); }
// The cast drops everything above the wanted byte: 0x00563412 >> 8 is 0x5634, and the BYTE of that
// is 0x34.
constexpr BYTE GetGValue(COLORREF c) { return BYTE(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return BYTE(c >> 16); }

// No RGB result can equal this, since its top byte is set. Test for it before splitting a colour,
// because the three getters would turn it into 255, 255, 255, plain white.
enum : COLORREF { CLR_INVALID = 0xFFFFFFFFu };

// The fixed client area of every placeholder window.
enum : int { PLATFORM_CLIENT_WIDTH = 800, PLATFORM_CLIENT_HEIGHT = 600 };

// The 3270 record's placeholder window handle.
inline HWND Placeholder3270Window() { return reinterpret_cast<HWND>(uintptr_t(0xDEADBEEF)); }

// Unrelated groups share this one unscoped enum and their values overlap: PS_DASH, TRANSPARENT and
// RGN_AND are all 1. The compiler therefore accepts a constant from the wrong group without
// complaint.
enum : int {
    // Stock objects.
    WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3, BLACK_BRUSH = 4,
    // NULL_BRUSH and HOLLOW_BRUSH are the same number, so a switch can list only one of them.
    NULL_BRUSH = 5, HOLLOW_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8,
    OEM_FIXED_FONT = 10, ANSI_FIXED_FONT = 11, ANSI_VAR_FONT = 12, SYSTEM_FONT = 13,
    DEVICE_DEFAULT_FONT = 14, DEFAULT_PALETTE = 15, SYSTEM_FIXED_FONT = 16, DEFAULT_GUI_FONT = 17,
    DC_BRUSH = 18, DC_PEN = 19,
    // Object types of GetObjectW.
    OBJ_PEN = 1, OBJ_BRUSH = 2, OBJ_DC = 3, OBJ_FONT = 6, OBJ_BITMAP = 7, OBJ_REGION = 8,
    OBJ_MEMDC = 10,
    // Pens, brushes, background modes, map modes.
    PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_NULL = 5,
    BS_SOLID = 0, BS_NULL = 1,
    TRANSPARENT = 1, OPAQUE = 2,
    MM_TEXT = 1,
    // Regions.
    RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5,
    // NULLREGION is a success with an empty result; only RGN_ERROR is 0. A plain nonzero test
    // therefore means that the call worked, not that there is an area to draw.
    RGN_ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3,
    // Fonts.
    FW_DONTCARE = 0, FW_NORMAL = 400, FW_BOLD = 700,
    ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2, OEM_CHARSET = 255,
    OUT_DEFAULT_PRECIS = 0, OUT_TT_PRECIS = 4, CLIP_DEFAULT_PRECIS = 0,
    DEFAULT_QUALITY = 0, DRAFT_QUALITY = 1, PROOF_QUALITY = 2, NONANTIALIASED_QUALITY = 3,
    ANTIALIASED_QUALITY = 4, CLEARTYPE_QUALITY = 5,
    DEFAULT_PITCH = 0, FIXED_PITCH = 1, VARIABLE_PITCH = 2, FF_DONTCARE = 0, FF_MODERN = 0x30,
    // TMPF_FIXED_PITCH reads backwards by long convention: in tmPitchAndFamily the bit is set for
    // a variable-pitch font and clear for a fixed one. Do not confuse it with FIXED_PITCH, which
    // has the same value but is used when asking for a font.
    TMPF_FIXED_PITCH = 1, TMPF_VECTOR = 2, TMPF_TRUETYPE = 4, TMPF_DEVICE = 8,
    // Memory.
    GMEM_FIXED = 0, GMEM_MOVEABLE = 2, GMEM_ZEROINIT = 0x40, GHND = 0x42, GPTR = 0x40,
    // The combined names are sums of the single flags: LHND is 2 | 0x40 = 0x42, movable and
    // zeroed, while LPTR is 0 | 0x40, fixed and zeroed. The values match the GMEM ones.
    LMEM_FIXED = 0, LMEM_MOVEABLE = 2, LMEM_ZEROINIT = 0x40, LHND = 0x42, LPTR = 0x40,
    // Scroll bars and window longs.
    SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2, SB_BOTH = 3,
    GWL_STYLE = -16, GWL_EXSTYLE = -20,
    // System metrics.
    SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3, SM_CYCAPTION = 4,
    SM_CXBORDER = 5, SM_CYBORDER = 6, SM_CXDLGFRAME = 7, SM_CYDLGFRAME = 8, SM_CYVTHUMB = 9,
    SM_CXHTHUMB = 10, SM_CXICON = 11, SM_CYICON = 12, SM_CXCURSOR = 13, SM_CYCURSOR = 14,
    SM_CYMENU = 15, SM_CXFULLSCREEN = 16, SM_CYFULLSCREEN = 17, SM_CXFRAME = 32, SM_CYFRAME = 33,
    SM_CXEDGE = 45, SM_CYEDGE = 46,
    // System colours.
    COLOR_SCROLLBAR = 0, COLOR_BACKGROUND = 1, COLOR_ACTIVECAPTION = 2, COLOR_INACTIVECAPTION = 3,
    COLOR_MENU = 4, COLOR_WINDOW = 5, COLOR_WINDOWFRAME = 6, COLOR_MENUTEXT = 7,
    COLOR_WINDOWTEXT = 8, COLOR_CAPTIONTEXT = 9, COLOR_ACTIVEBORDER = 10,
    COLOR_INACTIVEBORDER = 11, COLOR_APPWORKSPACE = 12, COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15, COLOR_BTNSHADOW = 16, COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18, COLOR_INACTIVECAPTIONTEXT = 19, COLOR_BTNHIGHLIGHT = 20,
    COLOR_3DDKSHADOW = 21, COLOR_3DLIGHT = 22, COLOR_INFOTEXT = 23, COLOR_INFOBK = 24,
};

// Based on UINT because MB_SIMPLE_BEEP has all 32 bits set and would not fit in an int.
enum : UINT {
    // Beeps.
    MB_OK = 0, MB_ICONHAND = 0x10, MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30,
    MB_ICONASTERISK = 0x40, MB_SIMPLE_BEEP = 0xFFFFFFFFu,
    // Window messages the engines post or send.
    WM_SIZE = 0x0005, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008, WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010, WM_SETFONT = 0x0030, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102, WM_COMMAND = 0x0111, WM_TIMER = 0x0113, WM_HSCROLL = 0x0114,
    WM_VSCROLL = 0x0115, WM_USER = 0x0400,
};

enum : DWORD {
    // Raster operations.
    SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6, SRCINVERT = 0x00660046,
    PATCOPY = 0x00F00021, DSTINVERT = 0x00550009, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062,
    // Window styles.
    WS_HSCROLL = 0x00100000, WS_VSCROLL = 0x00200000,
};

// Drawing into a device context.
BOOL sysArc(HDC dc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2);
// Each call is paired with sysEndPaint on the same window and structure. With no window behind the
// handle the result is null, so painting code has to cope with a null context.
HDC sysBeginPaint(HWND window, PAINTSTRUCT *paint);
BOOL sysEndPaint(HWND window, const PAINTSTRUCT *paint);
int sysCombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode);
HBITMAP sysCreateCompatibleBitmap(HDC dc, int width, int height);
HDC sysCreateCompatibleDC(HDC dc);
HFONT sysCreateFontIndirectW(const LOGFONTW *font);
// A created object belongs to the caller and counts in sysLiveObjectCount until sysDeleteObject
// releases it.
HPEN sysCreatePen(int style, int width, COLORREF color);
HRGN sysCreateRectRgn(int left, int top, int right, int bottom);
HRGN sysCreateRectRgnIndirect(const RECT *rect);
HBRUSH sysCreateSolidBrush(COLORREF color);
// For contexts from sysCreateCompatibleDC; those from sysGetDC go back through sysReleaseDC
// instead.
BOOL sysDeleteDC(HDC dc);
// The void * parameter takes a pointer of any kind, so the compiler will not stop a device context
// or a memory block from being passed here.
BOOL sysDeleteObject(HGDIOBJ object);
// Copies a bitmap into dc through a compatible memory context.
BOOL sysDrawBitmap(HDC dc, HBITMAP bitmap, int x, int y, int src_x, int src_y, int width,
                   int height, DWORD rop);
int sysFillRect(HDC dc, const RECT *rect, HBRUSH brush);
BOOL sysGetCharABCWidthsW(HDC dc, UINT first, UINT last, ABC *widths);
int sysGetClipBox(HDC dc, RECT *rect);
// size is the byte count of the structure at out, and it has to suit the kind of object: a LOGPEN
// for a pen, a LOGBRUSH for a brush, a LOGFONTW for a font or a BITMAP for a bitmap.
int sysGetObjectW(HGDIOBJ object, int size, void *out);
// Takes a number from the stock group, such as WHITE_BRUSH. Stock objects are shared, so callers
// do not own what they get.
HGDIOBJ sysGetStockObject(int which);
COLORREF sysGetTextColor(HDC dc);
BOOL sysGetTextExtentPoint32W(HDC dc, const WCHAR *text, int length, SIZE *size);
BOOL sysGetTextMetricsW(HDC dc, TEXTMETRICW *metrics);
int sysIntersectClipRect(HDC dc, int left, int top, int right, int bottom);
// Inverting the same area a second time restores it, so drawing and erasing a highlight must use
// equal rectangles.
BOOL sysInvertRect(HDC dc, const RECT *rect);
BOOL sysLineTo(HDC dc, int x, int y);
BOOL sysMoveToEx(HDC dc, int x, int y, POINT *old);
int sysSelectClipRgn(HDC dc, HRGN region);
// Returns the object that was selected before. Keep it and select it again before deleting your
// own object, so that nothing is deleted while still in use.
HGDIOBJ sysSelectObject(HDC dc, HGDIOBJ object);
COLORREF sysSetBkColor(HDC dc, COLORREF color);
int sysSetBkMode(HDC dc, int mode);
int sysSetMapMode(HDC dc, int mode);
int sysSetTextCharacterExtra(HDC dc, int extra);
COLORREF sysSetTextColor(HDC dc, COLORREF color);
BOOL sysSetViewportOrgEx(HDC dc, int x, int y, POINT *old);

// Windows.
BOOL sysGetClientRect(HWND window, RECT *rect);  // always 0, 0, 800, 600 and TRUE
HDC sysGetDC(HWND window);                        // null for a null or placeholder window
int sysReleaseDC(HWND window, HDC dc);
HWND sysGetParent(HWND window);
// A failed call gives 0, which is also a valid position, so the result alone does not tell the two
// apart.
int sysGetScrollPos(HWND window, int bar);
int sysSetScrollPos(HWND window, int bar, int pos, BOOL redraw);
BOOL sysSetScrollRange(HWND window, int bar, int min, int max, BOOL redraw);
BOOL sysShowScrollBar(HWND window, int bar, BOOL show);
BOOL sysGetUpdateRect(HWND window, RECT *rect, BOOL erase);
LONG sysGetWindowLongW(HWND window, int index);
BOOL sysGetWindowRect(HWND window, RECT *rect);
BOOL sysInvalidateRect(HWND window, const RECT *rect, BOOL erase);
BOOL sysInvalidateRgn(HWND window, HRGN region, BOOL erase);
BOOL sysValidateRect(HWND window, const RECT *rect);
BOOL sysUpdateWindow(HWND window);
BOOL sysIsIconic(HWND window);
BOOL sysIsZoomed(HWND window);
// With no window to receive it the message goes nowhere and 0 comes back, so no later step may
// depend on its being handled.
BOOL sysPostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT sysSendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL sysScreenToClient(HWND window, POINT *point);
HWND sysSetCapture(HWND window);
// Replaces the background brush of the window's class.
DWORD_PTR sysSetClassLong(HWND window, HBRUSH brush);

// Carets (owned by the calling thread; never created without a window).
BOOL sysCreateCaret(HWND window, HBITMAP bitmap, int width, int height);
BOOL sysHideCaret(HWND window);
BOOL sysShowCaret(HWND window);
BOOL sysSetCaretBlinkTime(UINT ms);
BOOL sysSetCaretPos(HWND window, int x, int y);

// Rectangles.
BOOL sysEqualRect(const RECT *a, const RECT *b);
// Example: 0, 0, 10, 10 and 5, 5, 20, 20 meet in 5, 5, 10, 10. Rectangles that only touch at an
// edge share no area, and the result is FALSE.
BOOL sysIntersectRect(RECT *out, const RECT *a, const RECT *b);

// System values.
DWORD sysGetSysColor(int index);
int sysGetSystemMetrics(int index);
BOOL sysMessageBeep(UINT type);

// Memory blocks.
HGLOBAL sysGlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL sysGlobalFree(HGLOBAL memory);  // null on success
// Take the address of a block from here and not by casting the handle, since a movable block's
// handle need not be its address. Pair each lock with sysGlobalUnlock.
void *sysGlobalLock(HGLOBAL memory);
BOOL sysGlobalUnlock(HGLOBAL memory);
HLOCAL sysLocalAlloc(UINT flags, SIZE_T bytes);
// HLOCAL and HGLOBAL are the same type, so mixing the families compiles. Free a block with the
// family that allocated it.
HLOCAL sysLocalFree(HLOCAL memory);
void *sysLocalLock(HLOCAL memory);
BOOL sysLocalUnlock(HLOCAL memory);

// Print jobs: none is ever open, so all of these fail.
BOOL sysClosePrinter(HANDLE printer);
BOOL sysEndDocPrinter(HANDLE printer);
BOOL sysEndPagePrinter(HANDLE printer);
int sysEndPage(HDC dc);
BOOL sysWritePrinter(HANDLE printer, const void *data, DWORD length, DWORD *written);

// Live drawing objects (pens, brushes, fonts, regions, bitmaps, memory
// contexts) and memory blocks; lets tests check that engines free them.
int sysLiveObjectCount();
// Compare the count before and after a run: an equal number means that every block allocated in
// between was freed.
int sysLiveMemoryCount();
