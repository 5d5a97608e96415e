#include "lib/ite/te5250/input.h"

#include <algorithm>

#include "base/keycode.h"
#include "base/trace.h"
#include "lib/ite/te5250/datastream.h"
#include "lib/ite/te5250/session.h"
#include "lib/ite/te5250/zevctrl.h"

CInput::CInput(CSession *session, CDataStream *dataStream)
    : m_pSession(session), m_pDataStream(dataStream), m_pEventTarget(session->GetEventTarget()) {}

bool CInput::IsAidKey(int key) {
    return key == KEY_F1 + 1 || key == 304 || (key >= KEY_PF1 && key <= KEY_PA3) || key == KEY_CLEAR ||
           key == KEY_ATTN || key == KEY_TSTREQ || key == KEY_SYSREQ || (key >= KEY_ENTER_REC && key <= KEY_ROLL_DOWN) ||
           key == KEY_RECORD_BACKSPACE || key == KEY_AID_PRINT;
}

uint8_t CInput::TnKeyToAID(int key) {
    if (key >= KEY_PF1 && key <= KEY_PF1 + 11) return static_cast<uint8_t>(0x31 + key - KEY_PF1);
    if (key >= KEY_PF1 + 12 && key <= KEY_PF24) return static_cast<uint8_t>(0xB1 + key - KEY_PF1 - 12);
    switch (key) {
    case KEY_F1 + 1:
        return 0xF3;
    case KEY_PA1:
        return 0x6C;
    case KEY_PA2:
        return 0x6E;
    case KEY_PA3:
        return 0x6B;
    case KEY_CLEAR:
        return 0xBD;
    case KEY_ENTER_REC:
        return 0xF1;
    case KEY_AUTO:
        return 0x3F;
    case KEY_EDGE_TRIGGER:
        return 0x50;
    case KEY_ROLL_UP:
        return 0xF5;
    case KEY_ROLL_DOWN:
        return 0xF4;
    case KEY_RECORD_BACKSPACE:
        return 0xF8;
    case KEY_AID_PRINT:
        return 0xF6;
    case KEY_ATTN:
    case KEY_TSTREQ:
    case KEY_SYSREQ:
        TracePrintf(TRACE_NETREC, "TnKeyToAID() AID key: %x does not have an AID code.\n", key);
        return 0;
    default:
        TracePrintf(TRACE_NETREC, "TnKeyToAID() nKey: %x is not an AID key\n", key);
        return 0;
    }
}

void CInput::RedrawField(const FieldRecord *field) {
    if (!field) return;
    m_pSession->RedrawUntilAttribute(field->start);
}

int CInput::DbcsStart(int position) {
    CSession &s = *m_pSession;
    FieldRecord *f = s.FindField(position);
    if (!f) return 0;
    const uint8_t *buf = s.ScreenBuffer();
    int so = 0;
    for (int p = f->start; p < position && p < s.BufferSize(); ++p) {
        if (buf[p] == EBCDIC_SO)
            so = p;
        else if (buf[p] == EBCDIC_SI)
            so = 0;
    }
    return so;
}

void CInput::SetCursorPosition(int column, int row) {
    CSession &s = *m_pSession;
    if (s.BufferSize() == 0) return;
    const int cols = s.m_CurSize.cx, rows = s.m_CurSize.cy;
    column = std::clamp(column, 0, cols - 1);
    // Rows count from the bottom line; the bottom line itself is never
    // taken, so row 0 stands for row 1.
    if (row < 1) row = 1;
    int screenRow = rows - row;
    if (screenRow < 1) screenRow = 1;
    int pos = column + (screenRow - 1) * cols;
    const int so = DbcsStart(pos);
    if (so && pos != so && (pos - so) % 2 == 0) --pos;
    s.m_cursor = pos;
    s.m_currentField = s.FindField(pos);
    int c, r;
    s.PositionToColRow(pos, &c, &r);
    m_pEventTarget->SetDisplayCursor(c - 1, rows - r);
    m_pEventTarget->FlushRuns();
}

int CInput::ProcessKey(int key) {
    TracePrintf(TRACE_NETREC, "%s, key: %u\n", "CInput::ProcessKey", static_cast<unsigned>(key));
    if (m_pSession->BufferSize() == 0) return 0;
    return 0;
}
