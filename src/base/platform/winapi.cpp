// The window-system wrappers of the engines, answered without a window
// system: placeholder windows, memory device contexts and drawing objects as
// tagged records, real memory blocks, and no printer.
#include "base/platform/winapi.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

namespace {

// Handles are checked against the live sets and the stock table, not by reading these tags, so an
// unknown address is not dereferenced to test it.
constexpr uint32_t kObjectTag = 0x4F424A31;  // "OBJ1"
constexpr uint32_t kMemoryTag = 0x4D454D31;  // "MEM1"

// One record serves all object kinds: type decides which members carry meaning, and the rest keep
// their defaults. Handles are the addresses of these records.
struct GdiObject {
    uint32_t tag = kObjectTag;
    int type = 0;
    bool stock = false;
    LOGPEN pen{};
    LOGBRUSH brush{};
    LOGFONTW font{};
    BITMAP bitmap{};
    RECT box{};  // regions: the bounding box
    int region_type = NULLREGION;
    // Memory device contexts.
    HGDIOBJ selected_pen = nullptr, selected_brush = nullptr, selected_font = nullptr,
            selected_bitmap = nullptr;
    COLORREF text_color = 0, bk_color = 0xFFFFFF;
    int bk_mode = OPAQUE, map_mode = MM_TEXT, char_extra = 0;
    POINT position{}, viewport{};
};

// Header and payload share one allocation, and the caller's bytes run on past the declared length
// of data. The alignment suits any ordinary type.
struct MemoryBlock {
    uint32_t tag;
    int locks;
    size_t size;
    alignas(alignof(std::max_align_t)) unsigned char data[1];
};

// Holds the objects made here and not yet deleted, without the stock ones. The set is never
// destroyed, so lookups from static destructors still work. It has no lock, so calls from several
// threads must be serialised outside.
std::unordered_set<const void *> &LiveObjects() {
    static auto *set = new std::unordered_set<const void *>;
    return *set;
}
std::unordered_set<const void *> &LiveMemory() {
    static auto *set = new std::unordered_set<const void *>;
    return *set;
}

// Builds the stock table on the first call and hands out pointers into it, so an index yields the
// same handle throughout the run. Indexes outside 0 to 20 give null.
GdiObject *Stock(int which) {
    static GdiObject stock[21];
    static bool ready = false;
    if (!ready) {
        for (int i = 0; i < 21; ++i) {
            stock[i].stock = true;
            // The order of these tests matters: brushes are taken first, so the pen range below
            // starts after NULL_BRUSH. DC_BRUSH and DC_PEN are named because they lie outside
            // those ranges.
            if (i <= NULL_BRUSH || i == DC_BRUSH) {
                static const COLORREF colors[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0, 0};
                stock[i].type = OBJ_BRUSH;
                stock[i].brush.lbStyle = i == NULL_BRUSH ? BS_NULL : BS_SOLID;
                // colors has six entries; DC_BRUSH lies past them and starts out white.
                stock[i].brush.lbColor = i < 6 ? colors[i] : 0xFFFFFF;
            } else if (i <= NULL_PEN || i == DC_PEN) {
                stock[i].type = OBJ_PEN;
                stock[i].pen.lopnStyle = i == NULL_PEN ? PS_NULL : PS_SOLID;
                stock[i].pen.lopnColor = i == WHITE_PEN ? 0xFFFFFF : 0;
                stock[i].pen.lopnWidth.x = 1;
            } else if (i == 9) {
                stock[i].type = OBJ_BITMAP;  // the 1 x 1 bitmap of a new memory context
                stock[i].bitmap.bmWidth = stock[i].bitmap.bmHeight = 1;
                stock[i].bitmap.bmPlanes = stock[i].bitmap.bmBitsPixel = 1;
                // Bitmap rows are padded to 16 bits, so a single one-bit pixel still takes 2
                // bytes.
                stock[i].bitmap.bmWidthBytes = 2;
            } else if (i == DEFAULT_PALETTE) {
                stock[i].type = 0;  // palettes carry nothing here
            } else {
                stock[i].type = OBJ_FONT;
                stock[i].font.lfHeight = 16;
                stock[i].font.lfWeight = FW_NORMAL;
            }
        }
        ready = true;
    }
    return which >= 0 && which < 21 ? &stock[which] : nullptr;
}

// Turns a handle into its record, or null when it is unknown. Created objects are found in the
// live set by address; stock objects are not in it and are compared one by one.
GdiObject *AsObject(const void *handle) {
    if (!handle) return nullptr;
    if (LiveObjects().count(handle)) return static_cast<GdiObject *>(const_cast<void *>(handle));
    for (int i = 0; i < 21; ++i) {
        if (Stock(i) == handle) return Stock(i);
    }
    return nullptr;
}

// Gate for the calls that work on a device context: a null context, such as sysGetDC returns, or a
// handle of another kind makes them report failure.
GdiObject *AsMemoryDC(HDC dc) {
    GdiObject *object = dc && LiveObjects().count(dc) ? static_cast<GdiObject *>(static_cast<void *>(dc))
                                                      : nullptr;
    return object && object->type == OBJ_MEMDC ? object : nullptr;
}

GdiObject *NewObject(int type) {
    GdiObject *object = new (std::nothrow) GdiObject;
    if (!object) return nullptr;
    object->type = type;
    LiveObjects().insert(object);
    return object;
}

MemoryBlock *AsBlock(const void *handle) {
    if (!handle || !LiveMemory().count(handle)) return nullptr;
    return static_cast<MemoryBlock *>(const_cast<void *>(handle));
}

// A request for 0 bytes still gets a block of its own, while size keeps the 0. The handle is the
// address of the header, so callers reach the bytes through LockBlock.
HGLOBAL AllocBlock(UINT flags, SIZE_T bytes) {
    size_t total = offsetof(MemoryBlock, data) + (bytes ? bytes : 1);
    // Catches wrap-around: with a 16-byte header, a request for SIZE_MAX bytes would give a total
    // of 15.
    if (total < bytes) return nullptr;
    MemoryBlock *block = static_cast<MemoryBlock *>((flags & GMEM_ZEROINIT) ? calloc(1, total) : malloc(total));
    if (!block) return nullptr;
    block->tag = kMemoryTag;
    block->locks = 0;
    block->size = bytes;
    LiveMemory().insert(block);
    return reinterpret_cast<HGLOBAL>(block);
}

// Frees the block whatever its lock count, so pointers obtained from LockBlock end with it.
HGLOBAL FreeBlock(HGLOBAL memory) {
    MemoryBlock *block = AsBlock(memory);
    if (!block) return memory;  // failure gives the handle back
    LiveMemory().erase(block);
    block->tag = 0;
    free(block);
    return nullptr;
}

// The block never moves, so nested locks return the same address; the count only serves
// UnlockBlock's answer.
void *LockBlock(HGLOBAL memory) {
    MemoryBlock *block = AsBlock(memory);
    if (!block) return nullptr;
    ++block->locks;
    return block->data;
}

// TRUE means still locked: after two locks the first unlock gives TRUE and the second FALSE. Extra
// unlocks leave the count at 0.
BOOL UnlockBlock(HGLOBAL memory) {
    MemoryBlock *block = AsBlock(memory);
    if (!block) return FALSE;
    if (block->locks > 0) --block->locks;
    return block->locks > 0 ? TRUE : FALSE;
}

bool IsEmpty(const RECT &r) { return r.right <= r.left || r.bottom <= r.top; }

// Puts the corners in order: (10, 20, 0, 5) becomes left 0, top 5, right 10, bottom 20.
RECT Normalized(int left, int top, int right, int bottom) {
    RECT r{left < right ? left : right, top < bottom ? top : bottom, left < right ? right : left,
           top < bottom ? bottom : top};
    return r;
}

// Keeps NULLREGION and an all-zero box together: an empty box overrides the requested type, and a
// NULLREGION request clears the box. Callers need not test for emptiness first.
void SetRegion(GdiObject *region, const RECT &box, int type) {
    region->box = box;
    region->region_type = IsEmpty(box) ? NULLREGION : type;
    if (region->region_type == NULLREGION) region->box = RECT{};
}

bool Contains(const RECT &outer, const RECT &inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

}  // namespace

// ---- Drawing objects ---------------------------------------------------------

HPEN sysCreatePen(int style, int width, COLORREF color) {
    GdiObject *pen = NewObject(OBJ_PEN);
    if (!pen) return nullptr;
    pen->pen.lopnStyle = UINT(style);
    pen->pen.lopnWidth.x = width;
    pen->pen.lopnColor = color;
    return reinterpret_cast<HPEN>(pen);
}

HBRUSH sysCreateSolidBrush(COLORREF color) {
    GdiObject *brush = NewObject(OBJ_BRUSH);
    if (!brush) return nullptr;
    brush->brush.lbStyle = BS_SOLID;
    brush->brush.lbColor = color;
    return reinterpret_cast<HBRUSH>(brush);
}

HFONT sysCreateFontIndirectW(const LOGFONTW *font) {
    if (!font) return nullptr;
    GdiObject *object = NewObject(OBJ_FONT);
    if (!object) return nullptr;
    object->font = *font;
    return reinterpret_cast<HFONT>(object);
}

HRGN sysCreateRectRgn(int left, int top, int right, int bottom) {
    GdiObject *region = NewObject(OBJ_REGION);
    if (!region) return nullptr;
    // A zero width or height succeeds and yields an empty region, not a failure.
    SetRegion(region, Normalized(left, top, right, bottom), SIMPLEREGION);
    return reinterpret_cast<HRGN>(region);
}

HRGN sysCreateRectRgnIndirect(const RECT *rect) {
    if (!rect) return nullptr;
    return sysCreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

// Records the dimensions only; no pixel memory is allocated. The format is 32 bits whatever the
// context, so a width of 100 gives rows of 400 bytes. Zero sizes are accepted.
HBITMAP sysCreateCompatibleBitmap(HDC, int width, int height) {
    if (width < 0 || height < 0) return nullptr;
    GdiObject *bitmap = NewObject(OBJ_BITMAP);
    if (!bitmap) return nullptr;
    bitmap->bitmap.bmWidth = width;
    bitmap->bitmap.bmHeight = height;
    bitmap->bitmap.bmPlanes = 1;
    bitmap->bitmap.bmBitsPixel = 32;
    bitmap->bitmap.bmWidthBytes = width * 4;
    return reinterpret_cast<HBITMAP>(bitmap);
}

HDC sysCreateCompatibleDC(HDC) {
    GdiObject *dc = NewObject(OBJ_MEMDC);
    if (!dc) return nullptr;
    // Stock defaults give callers a valid handle to select back before they delete their own
    // object.
    dc->selected_pen = Stock(BLACK_PEN);
    dc->selected_brush = Stock(WHITE_BRUSH);
    dc->selected_font = Stock(SYSTEM_FONT);
    dc->selected_bitmap = Stock(9);
    return reinterpret_cast<HDC>(dc);
}

// Objects still selected are left alone: the context only borrows them, and they are deleted
// separately.
BOOL sysDeleteDC(HDC dc) {
    GdiObject *object = AsMemoryDC(dc);
    if (!object) return FALSE;
    LiveObjects().erase(object);
    delete object;
    return TRUE;
}

// Device contexts are refused here and must go through sysDeleteDC.
BOOL sysDeleteObject(HGDIOBJ handle) {
    GdiObject *object = AsObject(handle);
    if (!object || object->type == OBJ_MEMDC) return FALSE;
    // Stock records live in a static array and must never reach delete; reporting success lets
    // callers treat them like their own objects.
    if (object->stock) return TRUE;
    LiveObjects().erase(object);
    delete object;
    return TRUE;
}

// Entry 9 is the default bitmap of new contexts and is withheld from callers.
HGDIOBJ sysGetStockObject(int which) { return which == 9 ? nullptr : Stock(which); }

// A null out returns the full length, so a caller can ask for the size first. Otherwise at most
// size bytes are copied and their number returned. Regions and contexts have no description here
// and give 0.
int sysGetObjectW(HGDIOBJ handle, int size, void *out) {
    GdiObject *object = AsObject(handle);
    if (!object) return 0;
    const void *data;
    int length;
    switch (object->type) {
    case OBJ_PEN: data = &object->pen; length = sizeof(LOGPEN); break;
    case OBJ_BRUSH: data = &object->brush; length = sizeof(LOGBRUSH); break;
    case OBJ_FONT: data = &object->font; length = sizeof(LOGFONTW); break;
    case OBJ_BITMAP: data = &object->bitmap; length = sizeof(BITMAP); break;
    default: return 0;
    }
    if (!out) return length;
    if (size < length) length = size;
    if (length <= 0) return 0;
    memcpy(out, data, size_t(length));
    return length;
}

// Computes with bounding boxes alone; COMPLEXREGION marks a box that only encloses the shape. The
// result is built in out before dest is written, so dest may also be a source. RGN_COPY does not
// look at src2, which may be null there.
int sysCombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) {
    GdiObject *d = AsObject(dest), *a = AsObject(src1), *b = AsObject(src2);
    if (!d || !a || d->type != OBJ_REGION || a->type != OBJ_REGION) return RGN_ERROR;
    if (mode == RGN_COPY) {
        SetRegion(d, a->box, a->region_type);
        return d->region_type;
    }
    if (!b || b->type != OBJ_REGION) return RGN_ERROR;
    RECT ra = a->box, rb = b->box, out{};
    bool ea = a->region_type == NULLREGION, eb = b->region_type == NULLREGION;
    int type = SIMPLEREGION;
    switch (mode) {
    case RGN_AND:
        // Boxes (0,0,10,10) and (5,5,20,20) meet in (5,5,10,10). Without overlap out is zero, and
        // SetRegion turns the type into NULLREGION.
        sysIntersectRect(&out, &ra, &rb);
        type = (a->region_type == COMPLEXREGION || b->region_type == COMPLEXREGION) ? COMPLEXREGION : SIMPLEREGION;
        break;
    case RGN_OR:
    case RGN_XOR:
        // An empty operand adds nothing, so the other one passes through with its own type.
        if (ea || eb) {
            out = ea ? rb : ra;
            type = ea ? b->region_type : a->region_type;
        } else {
            out = RECT{ra.left < rb.left ? ra.left : rb.left, ra.top < rb.top ? ra.top : rb.top,
                       ra.right > rb.right ? ra.right : rb.right, ra.bottom > rb.bottom ? ra.bottom : rb.bottom};
            // The bounding box stands for the union; only a nested pair is one rectangle.
            bool nested = Contains(ra, rb) || Contains(rb, ra);
            type = (mode == RGN_OR && nested) ? SIMPLEREGION : COMPLEXREGION;
        }
        break;
    // On partial overlap the box stays that of src1 and the type becomes complex: (0,0,10,10) less
    // (5,0,20,10) keeps (0,0,10,10). Without overlap src1 passes through unchanged; full cover
    // leaves nothing.
    case RGN_DIFF: {
        RECT common{};
        if (ea) {
            out = RECT{};
        } else if (eb || !sysIntersectRect(&common, &ra, &rb)) {
            out = ra;
            type = a->region_type;
        } else if (Contains(rb, ra)) {
            out = RECT{};
        } else {
            out = ra;
            type = COMPLEXREGION;
        }
        break;
    }
    default:
        return RGN_ERROR;
    }
    SetRegion(d, out, type);
    return d->region_type;
}

// ---- Device contexts -----------------------------------------------------------

HGDIOBJ sysSelectObject(HDC dc, HGDIOBJ handle) {
    // Puts the handle into the slot for its kind and returns the previous one, for the caller to
    // select back later. Null means failure with the context unchanged. Ownership stays with the
    // caller.
    GdiObject *d = AsMemoryDC(dc);
    GdiObject *object = AsObject(handle);
    if (!d || !object) return nullptr;
    HGDIOBJ *slot;
    switch (object->type) {
    case OBJ_PEN: slot = &d->selected_pen; break;
    case OBJ_BRUSH: slot = &d->selected_brush; break;
    case OBJ_FONT: slot = &d->selected_font; break;
    case OBJ_BITMAP: slot = &d->selected_bitmap; break;
    case OBJ_REGION:
        // A region goes into no slot: the return value is its type as a number, not a handle to
        // select back.
        return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(object->region_type));
    default: return nullptr;
    }
    HGDIOBJ old = *slot;
    *slot = handle;
    return old;
}

int sysSelectClipRgn(HDC dc, HRGN region) {
    if (!AsMemoryDC(dc)) return RGN_ERROR;
    GdiObject *r = AsObject(region);
    // Nothing is stored, so sysGetClipBox is unaffected; a null region, which lifts clipping,
    // reports SIMPLEREGION.
    return r && r->type == OBJ_REGION ? r->region_type : SIMPLEREGION;
}

int sysIntersectClipRect(HDC dc, int, int, int, int) { return AsMemoryDC(dc) ? SIMPLEREGION : RGN_ERROR; }

int sysGetClipBox(HDC dc, RECT *rect) {
    GdiObject *d = AsMemoryDC(dc);
    if (!d || !rect) return RGN_ERROR;
    // The clip box is the selected bitmap's full area, so a new context reports (0,0,1,1). The
    // fallback of 1 covers a selected handle that no longer resolves.
    GdiObject *bitmap = AsObject(d->selected_bitmap);
    *rect = RECT{0, 0, bitmap ? bitmap->bitmap.bmWidth : 1, bitmap ? bitmap->bitmap.bmHeight : 1};
    return SIMPLEREGION;
}

COLORREF sysGetTextColor(HDC dc) {
    GdiObject *d = AsMemoryDC(dc);
    return d ? d->text_color : CLR_INVALID;
}

COLORREF sysSetTextColor(HDC dc, COLORREF color) {
    GdiObject *d = AsMemoryDC(dc);
    if (!d) return CLR_INVALID;
    COLORREF old = d->text_color;
    d->text_color = color;
    return old;
}

COLORREF sysSetBkColor(HDC dc, COLORREF color) {
    GdiObject *d = AsMemoryDC(dc);
    if (!d) return CLR_INVALID;
    COLORREF old = d->bk_color;
    d->bk_color = color;
    return old;
}

int sysSetBkMode(HDC dc, int mode) {
    GdiObject *d = AsMemoryDC(dc);
    if (!d) return 0;
    int old = d->bk_mode;
    d->bk_mode = mode;
    return old;
}

int sysSetMapMode(HDC dc, int mode) {
    GdiObject *d = AsMemoryDC(dc);
    if (!d) return 0;
    int old = d->map_mode;
    d->map_mode = mode;
    return old;
}

int sysSetTextCharacterExtra(HDC dc, int extra) {
    GdiObject *d = AsMemoryDC(dc);
    // Failure needs a value far from ordinary spacings, as 0 and small negative extras are valid.
    if (!d) return int(0x80000000u);
    int old = d->char_extra;
    d->char_extra = extra;
    return old;
}

BOOL sysSetViewportOrgEx(HDC dc, int x, int y, POINT *old) {
    GdiObject *d = AsMemoryDC(dc);
    if (!d) return FALSE;
    if (old) *old = d->viewport;
    d->viewport = POINT{x, y};
    return TRUE;
}

BOOL sysMoveToEx(HDC dc, int x, int y, POINT *old) {
    GdiObject *d = AsMemoryDC(dc);
    if (!d) return FALSE;
    if (old) *old = d->position;
    d->position = POINT{x, y};
    return TRUE;
}

// Draws nothing but moves the current position as a real line would, so the next sysMoveToEx
// reports the line's end in old.
BOOL sysLineTo(HDC dc, int x, int y) {
    GdiObject *d = AsMemoryDC(dc);
    if (!d) return FALSE;
    d->position = POINT{x, y};
    return TRUE;
}

BOOL sysArc(HDC dc, int, int, int, int, int, int, int, int) { return AsMemoryDC(dc) ? TRUE : FALSE; }

// Succeeds on a valid context and rectangle without touching a pixel; the brush handle is not
// checked.
int sysFillRect(HDC dc, const RECT *rect, HBRUSH) { return AsMemoryDC(dc) && rect ? TRUE : FALSE; }

BOOL sysInvertRect(HDC dc, const RECT *rect) { return AsMemoryDC(dc) && rect ? TRUE : FALSE; }

// No font is ever rasterised, so there are no metrics: the caller's values stand.
BOOL sysGetTextMetricsW(HDC, TEXTMETRICW *) { return FALSE; }
BOOL sysGetTextExtentPoint32W(HDC, const WCHAR *, int, SIZE *) { return FALSE; }
BOOL sysGetCharABCWidthsW(HDC, UINT, UINT, ABC *) { return FALSE; }

// Runs the select, restore and delete steps on a temporary context without copying pixels. The old
// bitmap goes back before the context is deleted, and the live object count ends as it began.
BOOL sysDrawBitmap(HDC dc, HBITMAP bitmap, int, int, int, int, int, int, DWORD) {
    GdiObject *b = AsObject(bitmap);
    if (!AsMemoryDC(dc) || !b || b->type != OBJ_BITMAP) return FALSE;
    HDC source = sysCreateCompatibleDC(dc);
    if (!source) return FALSE;
    HGDIOBJ old = sysSelectObject(source, bitmap);
    sysSelectObject(source, old);
    sysDeleteDC(source);
    return TRUE;
}

// ---- Windows -----------------------------------------------------------------

BOOL sysGetClientRect(HWND, RECT *rect) {
    if (rect) *rect = RECT{0, 0, PLATFORM_CLIENT_WIDTH, PLATFORM_CLIENT_HEIGHT};
    return TRUE;
}

// A null context makes the drawing calls above fail, so painting to a window has no effect.
HDC sysGetDC(HWND) { return nullptr; }
int sysReleaseDC(HWND, HDC) { return 0; }

// The cleared structure holds an empty paint rectangle, so a caller that ignores the null return
// reads no leftover values.
HDC sysBeginPaint(HWND, PAINTSTRUCT *paint) {
    if (paint) memset(paint, 0, sizeof(*paint));
    return nullptr;
}
BOOL sysEndPaint(HWND, const PAINTSTRUCT *) { return FALSE; }

HWND sysGetParent(HWND) { return nullptr; }
int sysGetScrollPos(HWND, int) { return 0; }
int sysSetScrollPos(HWND, int, int, BOOL) { return 0; }
BOOL sysSetScrollRange(HWND, int, int, int, BOOL) { return FALSE; }
BOOL sysShowScrollBar(HWND, int, BOOL) { return FALSE; }

BOOL sysGetUpdateRect(HWND, RECT *rect, BOOL) {
    if (rect) *rect = RECT{};
    return FALSE;
}

LONG sysGetWindowLongW(HWND, int) { return 0; }
BOOL sysGetWindowRect(HWND, RECT *) { return FALSE; }
BOOL sysInvalidateRect(HWND, const RECT *, BOOL) { return FALSE; }
BOOL sysInvalidateRgn(HWND, HRGN, BOOL) { return FALSE; }
BOOL sysValidateRect(HWND, const RECT *) { return FALSE; }
BOOL sysUpdateWindow(HWND) { return FALSE; }
BOOL sysIsIconic(HWND) { return FALSE; }
BOOL sysIsZoomed(HWND) { return FALSE; }
BOOL sysPostMessageW(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
LRESULT sysSendMessageW(HWND, UINT, WPARAM, LPARAM) { return 0; }
BOOL sysScreenToClient(HWND, POINT *) { return FALSE; }
HWND sysSetCapture(HWND) { return nullptr; }
DWORD_PTR sysSetClassLong(HWND, HBRUSH) { return 0; }

// A caret belongs to a window, and there is none.
BOOL sysCreateCaret(HWND, HBITMAP, int, int) { return FALSE; }
BOOL sysHideCaret(HWND) { return FALSE; }
BOOL sysShowCaret(HWND) { return FALSE; }
BOOL sysSetCaretBlinkTime(UINT) { return FALSE; }
BOOL sysSetCaretPos(HWND, int, int) { return FALSE; }

// ---- Rectangles and system values ----------------------------------------------

BOOL sysEqualRect(const RECT *a, const RECT *b) {
    if (!a || !b) return FALSE;
    return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// r is complete before out is written, so out may be the same rectangle as a or b. Rectangles that
// only touch, such as (0,0,10,10) and (10,0,20,10), do not intersect and clear out.
BOOL sysIntersectRect(RECT *out, const RECT *a, const RECT *b) {
    if (!out) return FALSE;
    if (!a || !b || IsEmpty(*a) || IsEmpty(*b)) {
        *out = RECT{};
        return FALSE;
    }
    RECT r{a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
           a->right < b->right ? a->right : b->right, a->bottom < b->bottom ? a->bottom : b->bottom};
    if (IsEmpty(r)) {
        *out = RECT{};
        return FALSE;
    }
    *out = r;
    return TRUE;
}

// Colours are 0x00BBGGRR: index 2, 0xD1B499, is red 0x99, green 0xB4, blue 0xD1. Indexes outside 0
// to 24 return 0, which cannot be told from black.
DWORD sysGetSysColor(int index) {
    static const DWORD colors[] = {
        0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
        0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0,
        0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
        0xE1FFFF};
    if (index < 0 || index >= int(sizeof(colors) / sizeof(colors[0]))) return 0;
    return colors[index];
}

// Fixed answers describing a 1920 x 1080 screen; a metric not listed gives 0.
int sysGetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: return 1920;
    case SM_CYSCREEN: return 1080;
    case SM_CYFULLSCREEN: return 1017;
    case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CYVTHUMB: case SM_CXHTHUMB: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CYMENU: return 20;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXEDGE: case SM_CYEDGE: return 2;
    default: return 0;
    }
}

BOOL sysMessageBeep(UINT) { return TRUE; }

// ---- Memory blocks ---------------------------------------------------------------

HGLOBAL sysGlobalAlloc(UINT flags, SIZE_T bytes) { return AllocBlock(flags, bytes); }
HGLOBAL sysGlobalFree(HGLOBAL memory) { return FreeBlock(memory); }
void *sysGlobalLock(HGLOBAL memory) { return LockBlock(memory); }
BOOL sysGlobalUnlock(HGLOBAL memory) { return UnlockBlock(memory); }
// The local and global calls share one allocator and one live set, so a handle from either family
// can be locked or freed through the other.
HLOCAL sysLocalAlloc(UINT flags, SIZE_T bytes) { return AllocBlock(flags, bytes); }
HLOCAL sysLocalFree(HLOCAL memory) { return FreeBlock(memory); }
void *sysLocalLock(HLOCAL memory) { return LockBlock(memory); }
BOOL sysLocalUnlock(HLOCAL memory) { return UnlockBlock(memory); }

// ---- Print jobs --------------------------------------------------------------------

BOOL sysClosePrinter(HANDLE) { return FALSE; }
BOOL sysEndDocPrinter(HANDLE) { return FALSE; }
BOOL sysEndPagePrinter(HANDLE) { return FALSE; }
int sysEndPage(HDC) { return 0; }

BOOL sysWritePrinter(HANDLE, const void *, DWORD, DWORD *written) {
    // The count is cleared as well, so a caller that looks only at it sees that nothing was
    // written.
    if (written) *written = 0;
    return FALSE;
}

// Device contexts are counted and stock objects are not, so a rise across balanced create and
// delete calls points to a leak.
int sysLiveObjectCount() { return int(LiveObjects().size()); }
int sysLiveMemoryCount() { return int(LiveMemory().size()); }
