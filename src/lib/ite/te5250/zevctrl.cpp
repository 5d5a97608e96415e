// The desktop-control bases of the 5250 engine; their window operations
// act only on the display model.
#include "lib/ite/te5250/zevctrl.h"

#include <cstring>

#include "base/trace.h"
#include "lib/ite/block_display.h"
#include "lib/ite/block_paint.h"

CFontData::CFontData() { TracePrintf(TRACE_PATHS, "CFontData::CFontData()\n"); }

// The display model is made here, before any window exists, and deleted in ~CZevCtrl.
CIroDazaduv::CIroDazaduv() : m_pTE(NewBlockTE()) {}

CZevCtrl::CZevCtrl() { TracePrintf(TRACE_PATHS, "CZevCtrl::CZevCtrl()\n"); }

CZevCtrl::~CZevCtrl() {
    TracePrintf(TRACE_PATHS, "CZevCtrl::~CZevCtrl()\n");
    m_pendingRuns.clear();
    DeleteBlockTE(m_pTE);
    m_pTE = nullptr;
}

// Gives up the window only. The model itself stays allocated until the destructor, so the
// OnDestroy of a derived class can call this first.
void CZevCtrl::OnDestroy() {
    TracePrintf(TRACE_PATHS, "CZevCtrl::OnDestroy()\n");
    if (m_pTE) TN3270_DestroyWindow(m_pTE);
}

void CZevCtrl::OnSetFocus() {
    if (m_pTE && m_pTE->initialised) TN3270_ShowCaret(m_pTE);
}

void CZevCtrl::OnKillFocus() {
    if (m_pTE && m_pTE->initialised) TN3270_HideCaret(m_pTE);
}

void CZevCtrl::OnSize(int type, int width, int height) {
    if (!m_pTE || !m_pTE->initialised) return;
    // 1 is minimised, 2 and -3 only change the scroll bars.
    if (type != 1 && type != 2 && type != -3) {
        m_pTE->windowWidth = width;
        m_pTE->windowHeight = height;
    }
    // Done for every type, since a scroll bar change also moves the view.
    TN3270_UpdateView(m_pTE);
}

int CZevCtrl::OnCreate() {
    TracePrintf(TRACE_PATHS, "CZevCtrl::OnCreate(LPCREATESTRUCT lpCreateStruct)\n");
    // Without a window the model stays uninitialised, and 0 is still returned.
    if (!m_hWnd) return 0;
    BlockTE *lpte = m_pTE;
    InitRgbMap(lpte);
    lpte->is5250 = 1;
    lpte->currentTextColor = 0xFFFFFFFFu;
    lpte->currentBackColor = 0xFFFFFFFFu;
    lpte->window = m_hWnd;
    TN3270_InitWindow(lpte, m_hWnd);
    TN3270_SetCaretInsert(lpte, 0);
    TN3270_SetColorMode(lpte, 1);
    lpte->cursorColumn = 0;
    lpte->cursorRow = 0;
    TN3270_CaretOn(lpte);
    // A starting size of 24 lines and 80 columns, with a scroll region covering all of it; a
    // derived class may resize afterwards.
    BlockSize size{80, 24};
    TN3270_Resize(lpte, &size);
    const BlockRegion region{0, 23, 0, 79};
    TN3270_SetScrollRegion(lpte, &region);
    return 0;
}

void CZevCtrl::OnSysColorChange() {
    // OnCreate selects colour mode 1, so system colours matter only if another mode has been set
    // since.
    if (m_pTE && m_pTE->initialised && m_pTE->colorMode != 1) TN3270_SetColorMode(m_pTE, 0);
}

// Both sizes are 0 when there is no display model, so callers must not divide by them unchecked.
void CZevCtrl::GetCellSize(int *width, int *height) const {
    *width = m_pTE ? m_pTE->cellWidth : 0;
    *height = m_pTE ? m_pTE->cellHeight : 0;
}

int CZevCtrl::GetColumns() const { return m_pTE ? m_pTE->columns : 0; }
int CZevCtrl::GetRows() const { return m_pTE ? m_pTE->rows : 0; }
