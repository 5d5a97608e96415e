/*
 * Checks a set of Windows-style calls in which window and printer functions mostly report failure,
 * while drawing objects, regions and memory blocks really work. Failing calls must return the
 * failure value proper to each function, and output arguments are filled beforehand to show
 * whether the call wrote to them. Tests that create objects or blocks compare the live count with
 * the one taken at their start, so leftovers from elsewhere do not disturb them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/platform/winapi.h"

namespace {

// Gives a non-null handle that no window call created. The block is static, so the address stays
// valid after the return.
HWND Placeholder() {
    static unsigned char block[48] = {};
    return reinterpret_cast<HWND>(block);
}

TEST(WrapperWindows, ClientRectIsAlways800By600) {
    // Null, an arbitrary address and the library's own handle must give the same answer, so the
    // result cannot depend on the window. The -1 values would show a field that was not written.
    for (HWND window : {static_cast<HWND>(nullptr), Placeholder(), Placeholder3270Window()}) {
        RECT r{-1, -1, -1, -1};
        EXPECT_EQ(sysGetClientRect(window, &r), TRUE);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.right, 800);
        EXPECT_EQ(r.bottom, 600);
    }
}

TEST(WrapperWindows, WindowCallsFailQuietly) {
    HWND w = Placeholder3270Window();  // never dereferenced
    EXPECT_EQ(sysGetDC(nullptr), nullptr);
    EXPECT_EQ(sysGetDC(w), nullptr);
    PAINTSTRUCT ps;
    // The 0x55 fill makes ps.hdc non-null beforehand, so the null found later was written by the
    // failing call.
    memset(&ps, 0x55, sizeof(ps));
    EXPECT_EQ(sysBeginPaint(w, &ps), nullptr);
    EXPECT_EQ(ps.hdc, nullptr);
    RECT update{1, 2, 3, 4};
    EXPECT_EQ(sysGetUpdateRect(w, &update, FALSE), FALSE);
    // The update rectangle is cleared even though the call returns FALSE.
    EXPECT_EQ(update.right, 0);
    EXPECT_EQ(sysCreateCaret(w, nullptr, 8, 2), FALSE);
    EXPECT_EQ(sysSetCaretPos(w, 10, 10), FALSE);
    EXPECT_EQ(sysInvalidateRect(w, nullptr, TRUE), FALSE);
    EXPECT_EQ(sysPostMessageW(w, WM_USER, 0, 0), FALSE);
    EXPECT_EQ(sysSendMessageW(w, WM_USER, 0, 0), 0);
    EXPECT_EQ(sysGetParent(w), nullptr);
    EXPECT_EQ(sysSetCapture(w), nullptr);
    RECT wr{};
    // Only the client rectangle has a made-up size; the window rectangle is reported as a failure.
    EXPECT_EQ(sysGetWindowRect(w, &wr), FALSE);
}

TEST(WrapperDrawing, NoDeviceContextMeansQuietFailure) {
    RECT r{0, 0, 10, 10};
    EXPECT_EQ(sysFillRect(nullptr, &r, nullptr), FALSE);
    EXPECT_EQ(sysLineTo(nullptr, 1, 1), FALSE);
    // Failure cannot be 0 here, because 0 is the valid colour black.
    EXPECT_EQ(sysSetTextColor(nullptr, 0), CLR_INVALID);
    EXPECT_EQ(sysSelectObject(nullptr, sysGetStockObject(BLACK_PEN)), nullptr);
    EXPECT_EQ(sysIntersectClipRect(nullptr, 0, 0, 1, 1), RGN_ERROR);
    TEXTMETRICW tm;
    memset(&tm, 0, sizeof(tm));
    tm.tmHeight = 13;
    EXPECT_EQ(sysGetTextMetricsW(nullptr, &tm), FALSE);
    EXPECT_EQ(tm.tmHeight, 13);  // as the caller initialised it
    // Odd starting values show that a failed measurement leaves the caller's size alone.
    SIZE extent{7, 9};
    EXPECT_EQ(sysGetTextExtentPoint32W(nullptr, u"abc", 3, &extent), FALSE);
    EXPECT_EQ(extent.cx, 7);
}

TEST(WrapperDrawing, ObjectsAreCountedUntilDeleted) {
    int before = sysLiveObjectCount();
    HPEN pen = sysCreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    HBRUSH brush = sysCreateSolidBrush(RGB(4, 5, 6));
    LOGFONTW lf{};
    lf.lfHeight = 24;
    lf.lfWeight = FW_BOLD;
    HFONT font = sysCreateFontIndirectW(&lf);
    HRGN region = sysCreateRectRgn(0, 0, 10, 10);
    HDC dc = sysCreateCompatibleDC(nullptr);
    HBITMAP bitmap = sysCreateCompatibleBitmap(dc, 800, 600);
    for (void *h : {static_cast<void *>(pen), static_cast<void *>(brush), static_cast<void *>(font),
                    static_cast<void *>(region), static_cast<void *>(dc), static_cast<void *>(bitmap)})
        ASSERT_NE(h, nullptr);
    // Only the six created objects are counted; stock objects, such as the pens used below, are
    // not.
    EXPECT_EQ(sysLiveObjectCount(), before + 6);

    LOGFONTW back{};
    // Success returns the number of bytes copied, not TRUE.
    EXPECT_EQ(sysGetObjectW(font, sizeof(back), &back), int(sizeof(LOGFONTW)));
    EXPECT_EQ(back.lfHeight, 24);
    LOGPEN lp{};
    EXPECT_EQ(sysGetObjectW(pen, sizeof(lp), &lp), int(sizeof(LOGPEN)));
    EXPECT_EQ(lp.lopnColor, RGB(1, 2, 3));

    // Selection into a memory context hands back what was selected before.
    HGDIOBJ old_bitmap = sysSelectObject(dc, bitmap);
    // A new memory context already holds a bitmap, and the caller keeps the returned handle to put
    // it back later.
    EXPECT_NE(old_bitmap, nullptr);
    EXPECT_EQ(sysSelectObject(dc, pen), sysGetStockObject(BLACK_PEN));
    RECT clip{};
    EXPECT_EQ(sysGetClipBox(dc, &clip), SIMPLEREGION);
    // The clip box follows the selected 800 by 600 bitmap, so this check depends on the selection
    // above.
    EXPECT_EQ(clip.right, 800);
    EXPECT_EQ(clip.bottom, 600);
    // The setter returns the previous colour, which is black (0) in a new context.
    EXPECT_EQ(sysSetTextColor(dc, RGB(9, 9, 9)), 0u);
    EXPECT_EQ(sysGetTextColor(dc), RGB(9, 9, 9));
    RECT r{0, 0, 5, 5};
    EXPECT_EQ(sysFillRect(dc, &r, brush), TRUE);
    EXPECT_EQ(sysDrawBitmap(dc, bitmap, 0, 0, 0, 0, 10, 10, SRCCOPY), TRUE);
    EXPECT_EQ(sysLiveObjectCount(), before + 6);  // the blit's own context is gone again
    // The created bitmap is taken out of the context before it is deleted. The pen stays selected,
    // and its deletion must succeed as well.
    sysSelectObject(dc, old_bitmap);

    for (HGDIOBJ h : {static_cast<HGDIOBJ>(pen), static_cast<HGDIOBJ>(brush), static_cast<HGDIOBJ>(font),
                      static_cast<HGDIOBJ>(region), static_cast<HGDIOBJ>(bitmap)})
        EXPECT_EQ(sysDeleteObject(h), TRUE);
    EXPECT_EQ(sysDeleteDC(dc), TRUE);
    EXPECT_EQ(sysLiveObjectCount(), before);
    // Deleting twice, or deleting a stock object, does no harm.
    EXPECT_EQ(sysDeleteObject(pen), FALSE);
    EXPECT_EQ(sysDeleteDC(dc), FALSE);
    // Deleting a stock object reports success, yet the count below shows that nothing was
    // released.
    EXPECT_EQ(sysDeleteObject(sysGetStockObject(WHITE_BRUSH)), TRUE);
    EXPECT_EQ(sysLiveObjectCount(), before);
}

// One combination: two input rectangles, the mode, and the kind of region expected from it. The
// text in what identifies the case when a check fails.
struct RegionCase {
    const char *what;
    RECT a, b;
    int mode;
    int type;
    RECT box;
};

TEST(WrapperDrawing, CombineRegions) {
    // Two separate rectangles joined by RGN_OR leave a gap from x = 10 to 20, so the result is
    // COMPLEXREGION; nested ones collapse into the outer rectangle and stay simple. RGN_COPY uses
    // only the first region.
    const RegionCase cases[] = {
        {"and", {0, 0, 10, 10}, {5, 5, 20, 20}, RGN_AND, SIMPLEREGION, {5, 5, 10, 10}},
        {"and disjoint", {0, 0, 10, 10}, {20, 20, 30, 30}, RGN_AND, NULLREGION, {0, 0, 0, 0}},
        {"or nested", {0, 0, 10, 10}, {2, 2, 5, 5}, RGN_OR, SIMPLEREGION, {0, 0, 10, 10}},
        {"or apart", {0, 0, 10, 10}, {20, 0, 30, 10}, RGN_OR, COMPLEXREGION, {0, 0, 30, 10}},
        {"diff covered", {2, 2, 5, 5}, {0, 0, 10, 10}, RGN_DIFF, NULLREGION, {0, 0, 0, 0}},
        {"diff apart", {0, 0, 10, 10}, {20, 20, 30, 30}, RGN_DIFF, SIMPLEREGION, {0, 0, 10, 10}},
        {"copy", {1, 2, 3, 4}, {0, 0, 0, 0}, RGN_COPY, SIMPLEREGION, {1, 2, 3, 4}},
    };
    for (const RegionCase &c : cases) {
        HRGN a = sysCreateRectRgnIndirect(&c.a), b = sysCreateRectRgnIndirect(&c.b);
        // The destination has to exist before the call, and its empty starting area is replaced by
        // the result.
        HRGN d = sysCreateRectRgn(0, 0, 0, 0);
        EXPECT_EQ(sysCombineRgn(d, a, b, c.mode), c.type) << c.what;
        HDC dc = sysCreateCompatibleDC(nullptr);
        // Selecting the result into a fresh context must report the same kind, which confirms that
        // d itself was changed and not just the return value.
        EXPECT_EQ(sysSelectClipRgn(dc, d), c.type) << c.what;
        sysDeleteDC(dc);
        sysDeleteObject(a);
        sysDeleteObject(b);
        sysDeleteObject(d);
    }
    EXPECT_EQ(sysCombineRgn(nullptr, nullptr, nullptr, RGN_AND), RGN_ERROR);
}

TEST(WrapperRectangles, IntersectAndEqual) {
    RECT a{0, 0, 10, 10}, b{5, 5, 15, 15}, out{};
    // The overlap takes the larger left and top (5, 5) and the smaller right and bottom (10, 10).
    EXPECT_EQ(sysIntersectRect(&out, &a, &b), TRUE);
    RECT expect{5, 5, 10, 10};
    EXPECT_EQ(sysEqualRect(&out, &expect), TRUE);
    // Touches a only at the point (10, 10). Right and bottom edges are exclusive, so there is no
    // overlap, and the output becomes all zeros.
    RECT c{10, 10, 20, 20};
    EXPECT_EQ(sysIntersectRect(&out, &a, &c), FALSE);
    RECT empty{};
    EXPECT_EQ(sysEqualRect(&out, &empty), TRUE);
    EXPECT_EQ(sysEqualRect(&a, &b), FALSE);
}

TEST(WrapperMemory, BlocksLockAndFree) {
    int before = sysLiveMemoryCount();
    // GHND asks for a movable, zero-filled block: it has to be locked to get an address, and the
    // loop below checks the zeros.
    HGLOBAL g = sysGlobalAlloc(GHND, 100);
    ASSERT_NE(g, nullptr);
    unsigned char *p = static_cast<unsigned char *>(sysGlobalLock(g));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
    memset(p, 0xAB, 100);
    // FALSE is the normal answer here: it means that the lock count has dropped to zero.
    EXPECT_EQ(sysGlobalUnlock(g), FALSE);
    HLOCAL l = sysLocalAlloc(LPTR, 16);
    EXPECT_EQ(sysLiveMemoryCount(), before + 2);
    // The free functions return null on success and the handle itself on failure.
    EXPECT_EQ(sysGlobalFree(g), nullptr);
    EXPECT_EQ(sysLocalFree(l), nullptr);
    EXPECT_EQ(sysLiveMemoryCount(), before);
    EXPECT_EQ(sysGlobalFree(g), g);  // a second free fails instead of freeing twice
    EXPECT_EQ(sysGlobalLock(g), nullptr);
}

TEST(WrapperPrinting, SpoolerCallsFail) {
    // Starts at 99 so that the later zero proves that the failing write reset the count.
    DWORD written = 99;
    // Any non-null value will do: the calls must fail for a handle that looks plausible, not only
    // for null.
    HANDLE job = reinterpret_cast<HANDLE>(uintptr_t(0x1234));
    EXPECT_EQ(sysWritePrinter(job, "abc", 3, &written), FALSE);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(sysEndPagePrinter(job), FALSE);
    EXPECT_EQ(sysEndDocPrinter(job), FALSE);
    EXPECT_EQ(sysClosePrinter(job), FALSE);
    // This function signals an error with zero or a negative number, so the exact value is left
    // open.
    EXPECT_LE(sysEndPage(nullptr), 0);
}

TEST(WrapperSystem, Values) {
    EXPECT_GT(sysGetSystemMetrics(SM_CXVSCROLL), 0);
    EXPECT_EQ(sysGetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    EXPECT_EQ(sysMessageBeep(MB_OK), TRUE);
}

}  // namespace
