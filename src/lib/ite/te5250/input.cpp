/*
 * Turns 5250 key codes into edits of the session's screen buffer or into records for the host.
 * ProcessKey filters a key and picks a handler by the keyboard state; in the unlocked state
 * KeyUnlocked moves the cursor itself or passes the key to the routines for characters, deletion,
 * field exits and AID keys. They share the session's buffer, cursor and m_currentField, plus
 * m_atFieldEnd. The edit routines trust m_currentField, so CurrentField or AfterMove must run
 * after a cursor change and before the next edit. A refused key ends in Error, which blocks typing
 * until the reset key restores the overwritten error line.
 */
#include "lib/ite/te5250/input.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "base/keycode.h"
#include "base/trace.h"
#include "lib/ite/te5250/datastream.h"
#include "lib/ite/te5250/session.h"
#include "lib/ite/te5250/zevctrl.h"

namespace {

constexpr int KEY_HELP_F2 = KEY_F1 + 1;   // F2, the help key
constexpr int KEY_CPRINT = 304;
constexpr int KEY_INSERT = 300;
constexpr int KEY_DELETE = 301;
constexpr int KEY_BACKSPACE_5250 = 319;

// EBCDIC codes, because they are compared with and written to the screen buffer, which does not
// hold ASCII.
enum : uint8_t {
    EB_BLANK = 0x40,
    EB_PLUS = 0x4E,
    EB_MINUS = 0x60,
    EB_PERIOD = 0x4B,
    EB_ZERO = 0xF0,
    EB_GREATER = 0x6E,
    EB_QUESTION = 0x6F,
    EB_DUP = 0x1C,
    EB_FIELD_MARK = 0x1E,
};

bool IsHelpKey(int key) { return key == KEY_HELP_F2 || key == KEY_HELP; }
bool IsPf(int key) { return key >= KEY_PF1 && key <= KEY_PF24; }
// A range test, so the field exit key codes must stay contiguous from KEY_FIELD_PLUS to
// KEY_FIELD_EXIT.
bool IsFieldExitKey(int key) { return key >= KEY_FIELD_PLUS && key <= KEY_FIELD_EXIT; }
bool IsEbcdicDigit(uint8_t b) { return b >= 0xF0 && b <= 0xF9; }

// Keys that act without an input field under the cursor.
bool AllowedOutsideField(int key) {
    // KeyUnlocked answers error 5 for keys not listed here when the cursor is on no field or on a
    // bypass field. KeySysReq uses the same list to swallow keys it has no use for.
    return key == KEY_TAB || (key >= KEY_UP && key <= KEY_HOME) || key == KEY_DELETE || key == KEY_CPRINT ||
           key == KEY_BACKSPACE_5250 || key == KEY_HELP || (key >= KEY_PF1 && key <= KEY_AID_PRINT);
}

// Shift-out opens a double-byte run inside a field and shift-in closes it; both take up a buffer
// position.
bool IsShiftOutOrIn(uint8_t b) { return b == EBCDIC_SO || b == EBCDIC_SI; }

// Characters arrive in two ranges, and DoDataKey subtracts the base of the range: 0x4041 becomes
// 0x41, the letter A.
bool IsCharacterKey(int key) { return (key >= 0x4000 && key < 0x8000) || (key >= KEY_CHAR_BASE && key <= KEY_CHAR_LAST); }

// The keys the 5250 keyboard knows; anything else is dropped untyped.
bool IsKnownKey(int key) {
    // The keypad keys, 314 to 316 among them, pass here because KeyUnlocked turns them into
    // ordinary character keys.
    return IsCharacterKey(key) || AllowedOutsideField(key) || key == KEY_BACKTAB || key == KEY_INSERT ||
           key == KEY_KP_MINUS || (key >= 314 && key <= 316) || key == KEY_HELP_F2;
}

}  // namespace

// Reads the event target from the session once, so the session must not be null and must already
// have its target.
CInput::CInput(CSession *session, CDataStream *dataStream)
    : m_pSession(session), m_pDataStream(dataStream), m_pEventTarget(session->GetEventTarget()) {}

// Attention, test request and system request count as AID keys although TnKeyToAID gives them no
// code. The effect is that KeySysReq refuses them with error 6; in the unlocked state ProcessKey
// has dealt with them before this test is reached.
bool CInput::IsAidKey(int key) {
    return IsHelpKey(key) || key == KEY_CPRINT || (key >= KEY_PF1 && key <= KEY_PA3) || key == KEY_CLEAR ||
           key == KEY_ATTN || key == KEY_TSTREQ || key == KEY_SYSREQ || (key >= KEY_ENTER_REC && key <= KEY_ROLL_DOWN) ||
           key == KEY_RECORD_BACKSPACE || key == KEY_AID_PRINT;
}

// Returns 0 when the key has no AID code. The function keys need two ranges because their codes
// are not contiguous: PF1 to PF12 give 0x31 to 0x3C, PF13 to PF24 give 0xB1 to 0xBC.
uint8_t CInput::TnKeyToAID(int key) {
    if (key >= KEY_PF1 && key <= KEY_PF1 + 11) return static_cast<uint8_t>(0x31 + key - KEY_PF1);
    if (key >= KEY_PF1 + 12 && key <= KEY_PF24) return static_cast<uint8_t>(0xB1 + key - KEY_PF1 - 12);
    switch (key) {
    case KEY_HELP_F2:
    case KEY_HELP:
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
    case KEY_CPRINT:   // the print key has no AID of its own: it prints like aidprint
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

// Accepts null, so callers can pass on the result of a lookup. The session redraws from the first
// data position up to the next attribute.
void CInput::RedrawField(const FieldRecord *field) {
    if (!field) return;
    m_pSession->RedrawUntilAttribute(field->start);
}

// Returns the position of the shift-out whose run is still open just before position, or 0 for
// none. The byte at position itself is not looked at, so the closing shift-in still counts as
// inside the run. Callers use the distance to tell the halves of a character apart: with shift-out
// at 10, positions 11 and 13 are first bytes (odd distance) and 12 is a second byte (even
// distance).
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

// Looks up the field under the cursor and caches it in the session. A negative cursor means no
// position and gives null.
FieldRecord *CInput::CurrentField() {
    CSession &s = *m_pSession;
    s.m_currentField = s.m_cursor >= 0 ? s.FindField(s.m_cursor) : nullptr;
    return s.m_currentField;
}

// Ends a cursor move: refreshes the cached field, shows the cursor and flushes pending drawing. A
// cursor outside the buffer leaves the displayed cursor where it was.
void CInput::AfterMove() {
    CSession &s = *m_pSession;
    CurrentField();
    if (s.m_cursor >= 0 && s.m_cursor < s.BufferSize()) {
        int c, r;
        s.PositionToColRow(s.m_cursor, &c, &r);
        m_pEventTarget->SetDisplayCursor(c - 1, s.m_CurSize.cy - r);
    }
    m_pEventTarget->FlushRuns();
}

// Places the cursor from display coordinates, with the column counted from 0. Values outside the
// screen are pulled to its edge instead of being refused.
void CInput::SetCursorPosition(int column, int row) {
    CSession &s = *m_pSession;
    if (s.BufferSize() == 0) return;
    const int cols = s.m_CurSize.cx, rows = s.m_CurSize.cy;
    column = std::clamp(column, 0, cols - 1);
    // Rows count from the bottom line; the bottom line itself is never
    // taken, so row 0 stands for row 1.
    if (row < 1) row = 1;
    const int screenRow = std::max(rows - row, 1);
    int pos = column + (screenRow - 1) * cols;
    const int so = DbcsStart(pos);
    // An even distance from the shift-out is the second byte of a character, so step back to its
    // first byte.
    if (so && pos != so && (pos - so) % 2 == 0) --pos;
    s.m_cursor = pos;
    m_atFieldEnd = false;
    AfterMove();
}

// Splits the code into four digits, so 5 becomes 0005. Codes must lie between 0 and 9999 to fit.
void CInput::Error(int code) {
    char d[5];
    snprintf(d, sizeof d, "%04d", code);
    OperatorError(d[0], d[1], d[2], d[3]);
}

// Locks the keyboard and shows a four-digit code on the error line. The line is saved before it is
// overwritten, so that DoErrorReset can put the old content back.
void CInput::OperatorError(char d1, char d2, char d3, char d4) {
    CSession &s = *m_pSession;
    s.m_keyboardState = KBD_OPERATOR_ERROR;
    s.LockKeyboard(true);
    s.SaveErrorLine();
    // The digits sit at offsets 1 to 4, which is where KeyOperatorError reads them back for the
    // help request.
    const uint8_t text[6] = {0x28, CSession::AsciiToEbcdic(static_cast<uint8_t>(d1)),
                             CSession::AsciiToEbcdic(static_cast<uint8_t>(d2)),
                             CSession::AsciiToEbcdic(static_cast<uint8_t>(d3)),
                             CSession::AsciiToEbcdic(static_cast<uint8_t>(d4)), 0x20};
    s.SetErrorLineText(text, sizeof text);
    // A beep has no effect here.
}

// Tells whether a move out of a mandatory fill field must be stopped, and raises error 14 itself
// if so; the caller just returns. A newPos inside the field passes, and -1 stands for leaving it
// whatever the target. Null bytes count as unfilled, blanks as filled: with ABC and two nulls in
// positions 100 to 104, a move to 102 passes and one to 110 is refused.
bool CInput::MandatoryFillRefused(int newPos) {
    FieldRecord *f = m_pSession->m_currentField;
    if (!f || (f->ffw & FFW_ADJUST_MASK) != FFW_MANDATORY_FILL) return false;
    if (newPos >= 0 && f->Contains(newPos)) return false;
    const uint8_t *buf = m_pSession->ScreenBuffer();
    for (int p = f->start; p <= f->End() && p < m_pSession->BufferSize(); ++p)
        if (buf[p] == 0) {
            Error(14);
            return true;
        }
    return false;
}

// Moves the cursor, wrapping past the end of the screen: with 1920 positions, 1925 becomes 5. A
// negative position is stored unchanged as no position.
void CInput::MoveTo(int pos, int direction) {
    CSession &s = *m_pSession;
    const int size = s.BufferSize();
    if (pos >= 0) {
        pos = ((pos % size) + size) % size;
        const int so = DbcsStart(pos);
        // Never rest on the second byte of a double-byte character; leave it in the direction of
        // travel. With shift-out at 10, position 12 becomes 13 going forward and 11 going back.
        if (so && pos != so && (pos - so) % 2 == 0) pos = ((pos + (direction < 0 ? -1 : 1)) % size + size) % size;
    }
    s.m_cursor = pos;
    m_atFieldEnd = false;
    AfterMove();
}

// Goes to the next input field that is not bypass. If there is none, the cursor stays put and
// nothing is flushed, so callers that have redrawn must flush themselves.
void CInput::NextField(int from) {
    FieldRecord *next = m_pSession->m_fieldTable->NextInputField(from, false, true);
    if (next) MoveTo(next->start, 1);
}

// Returns 1 when the key was consumed, even if it was ignored or refused, and 0 when there is no
// screen or the keyboard state has no handler here.
int CInput::ProcessKey(int key) {
    TracePrintf(TRACE_NETREC, "%s, key: %u\n", "CInput::ProcessKey", static_cast<unsigned>(key));
    CSession &s = *m_pSession;
    if (s.BufferSize() == 0 || !s.m_fieldTable) return 0;
    if (!IsKnownKey(key)) {
        TracePrintf(TRACE_NETREC, "%s, key %u ignored\n", "CInput::ProcessKey", static_cast<unsigned>(key));
        return 1;
    }
    // Must come before the attention and test request checks, so that those keys send nothing
    // while a system request line is being typed.
    if (s.m_keyboardState == KBD_SYSREQ) {
        TracePrintf(TRACE_NETREC, "%s, state is sysreq\n", "CInput::ProcessKey");
        return KeySysReq(key);
    }
    // Handled ahead of the state switch, so attention and test request reach the host even while
    // the keyboard is locked.
    if (key == KEY_ATTN) {
        m_pDataStream->SendRecord(HDR_ATTENTION, OPCODE_NOP, 0, nullptr);
        return 1;
    }
    if (key == KEY_TSTREQ) {
        m_pDataStream->SendRecord(HDR_TEST_REQUEST, OPCODE_NOP, 0, nullptr);
        return 1;
    }
    // During an operator error or help state the key falls through to the switch and starts no
    // system request.
    if (key == KEY_SYSREQ && (s.m_keyboardState == KBD_LOCKED || s.m_keyboardState == KBD_UNLOCKED)) {
        TracePrintf(TRACE_NETREC, "%s, state is locked or unlocked with sysreq key\n", "CInput::ProcessKey");
        StartSysReq();
        return 1;
    }
    switch (s.m_keyboardState) {
    case KBD_LOCKED:
    case KBD_HELP:
        return 1;   // the key only beeps
    case KBD_OPERATOR_ERROR:
        return KeyOperatorError(key);
    case KBD_UNLOCKED:
        TracePrintf(TRACE_NETREC, "%s, state is unlocked\n", "CInput::ProcessKey");
        return KeyUnlocked(key);
    default:
        TracePrintf(TRACE_NETREC, "Got Past switch\n");
        return 0;
    }
}

// Only help and reset have an effect while an error is shown; other keys are swallowed.
int CInput::KeyOperatorError(int key) {
    CSession &s = *m_pSession;
    if (IsHelpKey(key)) {
        uint8_t *line = s.ScreenBuffer() + s.ErrorLineStart();
        line[0] = 0x22;
        const int start = s.ErrorLineStart();
        s.Redraw(start, start + s.m_CurSize.cx - 1);
        m_pEventTarget->FlushRuns();
        // The offset 4 read below needs at least five columns. If no digit follows the attribute,
        // nothing is sent and the error state stays.
        if (IsEbcdicDigit(line[1]) && s.m_CurSize.cx >= 5) {
            s.m_keyboardState = KBD_HELP;
            // Packs two digits into a byte, using the low half of the EBCDIC digit: error 0021 is
            // sent as 0x00 0x21.
            const uint8_t code[2] = {static_cast<uint8_t>((line[1] & 0x0F) << 4 | (line[2] & 0x0F)),
                                     static_cast<uint8_t>((line[3] & 0x0F) << 4 | (line[4] & 0x0F))};
            m_pDataStream->SendRecord(HDR_HELP_IN_ERROR, OPCODE_NOP, sizeof code, code);
        }
        return 1;
    }
    if (key == KEY_ERROR_RESET) DoErrorReset();
    return 1;
}

// Turns the error line into an entry line for a system request. The present state is kept for
// EndSysReq and must be saved before KBD_SYSREQ replaces it.
void CInput::StartSysReq() {
    CSession &s = *m_pSession;
    s.m_savedKeyboardState = s.m_keyboardState;
    // The user may type on the request line even though the host holds the keyboard, so the
    // inhibit sign is taken away for now.
    if (s.m_keyboardState == KBD_LOCKED) m_pEventTarget->ClearInhibitStatus();
    s.m_keyboardState = KBD_SYSREQ;
    FieldRecord &line = s.m_fieldTable->m_errorLine;
    s.SaveErrorLine();
    const int start = s.ErrorLineStart();
    s.ScreenBuffer()[start] = 0x34;
    s.Redraw(start, start + s.m_CurSize.cx - 1);
    s.m_cursor = line.start;
    m_atFieldEnd = false;
    AfterMove();
}

// Returns to the state before the request, locking again if it was locked. The cursor goes to the
// home position, not back to where it was.
void CInput::EndSysReq() {
    CSession &s = *m_pSession;
    s.m_keyboardState = s.m_savedKeyboardState;
    if (s.m_keyboardState == KBD_LOCKED) s.LockKeyboard(true);
    s.m_cursor = s.m_homePosition;
    s.RestoreErrorLine();
    AfterMove();
}

// Edits the system request line: enter sends it, reset drops it, and the other keys stay within
// the line.
int CInput::KeySysReq(int key) {
    CSession &s = *m_pSession;
    FieldRecord &line = s.m_fieldTable->m_errorLine;
    if (key == KEY_ENTER_REC) {
        const uint8_t *buf = s.ScreenBuffer();
        // Trailing nulls are cut and inner nulls are sent as blanks: F1 00 F2 00 00 goes out as F1
        // 40 F2. An empty line still sends a record, with no data.
        int end = std::min(line.start + line.length, s.BufferSize());
        while (end > line.start && buf[end - 1] == 0) --end;
        std::vector<uint8_t> text;
        for (int p = line.start; p < end; ++p) text.push_back(buf[p] ? buf[p] : static_cast<uint8_t>(EB_BLANK));
        m_pDataStream->SendRecord(HDR_SYSREQ, OPCODE_NOP, text.size(), text.data());
        EndSysReq();
        return 1;
    }
    if (key == KEY_ERROR_RESET) {
        EndSysReq();
        return 1;
    }
    // Enter is an AID key too, so it has to be handled before this test.
    if (IsAidKey(key) || IsFieldExitKey(key)) {
        Error(6);
        return 1;
    }
    // AfterMove looks the field up by cursor position, so the request line is made the current
    // field again for each editing key.
    s.m_currentField = &line;
    const int first = line.start, last = line.start + line.length - 1;
    switch (key) {
    case KEY_LEFT:
        s.m_cursor = std::max(s.m_cursor - 1, first);
        break;
    case KEY_RIGHT:
        s.m_cursor = std::min(s.m_cursor + 1, last);
        break;
    case KEY_TAB:
    case KEY_BACKTAB:
    case KEY_UP:
    case KEY_DOWN:
    case KEY_HOME:
        s.m_cursor = first;
        break;
    case KEY_LAST_FIELD_POSITION:
        s.m_cursor = last;
        break;
    case KEY_INSERT:
        s.m_insertMode = !s.m_insertMode;
        break;
    case KEY_DELETE:
        DoDelete();
        break;
    case KEY_BACKSPACE_5250:
        // On the first position there is nothing to step back over, and the character under the
        // cursor is deleted instead.
        if (s.m_cursor > first) --s.m_cursor;
        DoDelete();
        break;
    case KEY_ERASE_EOF:
        std::fill(s.ScreenBuffer() + std::max(s.m_cursor, first), s.ScreenBuffer() + last + 1, 0);
        RedrawField(&line);
        break;
    default:
        // The keys left over from this list are dropped, so that DoDataKey is left with
        // characters.
        if (AllowedOutsideField(key)) return 1;   // beeps
        DoDataKey(key);
        return 1;
    }
    m_atFieldEnd = false;
    int c, r;
    s.PositionToColRow(s.m_cursor, &c, &r);
    // The cursor is shown directly because AfterMove would replace m_currentField by a lookup.
    m_pEventTarget->SetDisplayCursor(c - 1, s.m_CurSize.cy - r);
    m_pEventTarget->FlushRuns();
    return 1;
}

// Handles a key while typing is allowed. The order counts: insert mode ends first, then the field
// under the cursor is checked, and only then are AID keys and the remaining keys acted on.
int CInput::KeyUnlocked(int key) {
    CSession &s = *m_pSession;
    CFieldTable &t = *s.m_fieldTable;
    // Insert mode ends even if the key is refused further down.
    if (IsAidKey(key) || IsFieldExitKey(key)) {
        if (s.m_insertMode) {
            s.m_insertMode = 0;
            m_pEventTarget->InsertModeOff();
        }
    }
    FieldRecord *field = CurrentField();
    if (!AllowedOutsideField(key) && (!field || field->IsBypass())) {
        Error(5);
        return 1;
    }
    if (IsAidKey(key)) {
        DoAidKey(key);
        return 1;
    }
    switch (key) {
    case KEY_KP_MINUS:
        // The remapped keys match no case below and reach DoDataKey as characters, under the same
        // field checks as typed ones.
        key = KEY_CHAR_BASE + '-';
        break;
    case 314:
        key = KEY_CHAR_BASE + '*';
        break;
    case 315:
        key = KEY_CHAR_BASE + '+';
        break;
    case 316:
        key = KEY_CHAR_BASE + '/';
        break;
    default:
        break;
    }
    int row = 0, col = 0;
    if (s.m_cursor >= 0) s.PositionToColRow(s.m_cursor, &col, &row);
    TracePrintf(TRACE_NETREC, "%s, executing key at line %d\n", "CInput::ProcessKey", row);
    const int cols = s.m_CurSize.cx;
    const int size = s.BufferSize();
    const int cursor = s.m_cursor;
    switch (key) {
    case KEY_TAB: {
        if (MandatoryFillRefused(-1)) return 1;
        NextField(cursor);
        return 1;
    }
    case KEY_BACKTAB: {
        if (MandatoryFillRefused(-1)) return 1;
        FieldRecord *prev = t.PrevInputField(cursor, true);
        if (prev) MoveTo(prev->start, -1);
        return 1;
    }
    case KEY_UP:
    case KEY_DOWN: {
        const int base = std::max(cursor, 0);
        int pos = key == KEY_UP ? base - cols : base + cols;
        // Wraps between top and bottom in the same column: on 24 lines of 80, up from position 30
        // gives -50, which becomes 1870, column 30 of the last line.
        pos = (pos % size + size) % size;
        if (MandatoryFillRefused(pos)) return 1;
        // With field navigation on, landing off an input field goes on to the start of one in the
        // direction of travel. If there is none, the plain position is kept.
        if (t.m_fieldNavigation) {
            FieldRecord *f = t.FindField(pos);
            if (!f || f->IsBypass()) {
                FieldRecord *n = key == KEY_UP ? t.PrevInputField(pos, true) : t.NextInputField(pos, false, true);
                if (n) pos = n->start;
            }
        }
        MoveTo(pos, key == KEY_UP ? -1 : 1);
        return 1;
    }
    case KEY_LEFT:
    case KEY_RIGHT: {
        const bool left = key == KEY_LEFT;
        // Leaving across the field's edge is the case that needs the mandatory fill check; steps
        // inside the field do not.
        const bool atEdge = field && (left ? cursor == field->start : cursor == field->End());
        if (atEdge && MandatoryFillRefused(-1)) return 1;
        int pos = std::max(cursor, 0) + (left ? -1 : 1);
        if (t.m_fieldNavigation && (atEdge || !field)) {
            FieldRecord *n = left ? t.PrevInputField(cursor, true) : t.NextInputField(cursor, false, true);
            // Going left enters the previous field at its last position, going right enters the
            // next one at its first.
            if (n) pos = left ? n->End() : n->start;
        }
        MoveTo(pos, left ? -1 : 1);
        return 1;
    }
    case KEY_HOME:
        // Home pressed at the home position asks the host instead of moving. The cursor >= 0 test
        // stops two negative positions from counting as a match.
        if (cursor == s.m_homePosition && cursor >= 0) {
            DoAidKey(KEY_RECORD_BACKSPACE);
            return 1;
        }
        if (MandatoryFillRefused(s.m_homePosition)) return 1;
        MoveTo(s.m_homePosition, 1);
        return 1;
    case KEY_INSERT:
        s.m_insertMode = !s.m_insertMode;
        if (s.m_insertMode)
            m_pEventTarget->InsertModeOn();
        else
            m_pEventTarget->InsertModeOff();
        return 1;
    case KEY_DELETE:
        DoDelete();
        AfterMove();
        return 1;
    case KEY_BACKSPACE_5250: {
        if (field && cursor == field->start && MandatoryFillRefused(-1)) return 1;
        // Inside a field, backspace deletes the character to the left. On the first position it
        // goes to the end of the previous input field and deletes there; outside a field it just
        // moves.
        if (field && cursor > field->start) {
            s.m_cursor = cursor - 1;
        } else if (field) {
            FieldRecord *prev = t.PrevInputField(cursor, true);
            if (prev) s.m_cursor = prev->End();
        } else {
            MoveTo(std::max(cursor, 0) - 1, -1);
            return 1;
        }
        m_atFieldEnd = false;
        // The cursor may now be in another field, and DoDelete works on the cached one.
        CurrentField();
        DoDelete();
        AfterMove();
        return 1;
    }
    case KEY_ERASE_INPUT: {
        // Erases modified input fields, skipping bypass fields; untouched fields keep what the
        // host put there.
        t.StartIteration();
        while (FieldRecord *f = t.NextModified(false, true)) {
            std::fill(s.ScreenBuffer() + f->start, s.ScreenBuffer() + f->start + f->length, 0);
            RedrawField(f);
        }
        MoveTo(s.m_homePosition, 1);
        return 1;
    }
    case KEY_ERASE_EOF:
        if (!field || field->IsBypass()) {
            Error(5);
            return 1;
        }
        // CurrentField has just found this field under the cursor, so the range from cursor to
        // End() is never reversed.
        std::fill(s.ScreenBuffer() + cursor, s.ScreenBuffer() + field->End() + 1, 0);
        t.SetMDT(field, true);
        RedrawField(field);
        AfterMove();
        return 1;
    case KEY_CURSEL:
        if (!field || field->IsBypass()) {
            Error(5);
            return 1;
        }
        // Toggles the selection mark on the field's first position: a greater-than sign becomes a
        // question mark, and anything else becomes a greater-than sign.
        if (field->selector && !(field->ffw & FFW_EXIT_REQUIRED)) {
            uint8_t &d = s.ScreenBuffer()[field->start];
            d = d == EB_GREATER ? EB_QUESTION : EB_GREATER;
            RedrawField(field);
            AfterMove();
        } else {
            Error((field->ffw & FFW_EXIT_REQUIRED) ? 36 : 37);
        }
        return 1;
    case KEY_FIELD_PLUS:
    case KEY_FIELD_MINUS:
    case KEY_FIELD_EXIT:
        DoFieldExits(key);
        return 1;
    case KEY_FIELD_MARK:
    case KEY_DUP:
        if (!field || field->IsBypass()) {
            Error(5);
            return 1;
        }
        // The DUP bit governs the field mark key as well.
        if (!(field->ffw & FFW_DUP)) {
            Error(19);
            return 1;
        }
        t.SetMDT(field, true);
        std::fill(s.ScreenBuffer() + cursor, s.ScreenBuffer() + field->End() + 1,
                  key == KEY_DUP ? EB_DUP : EB_FIELD_MARK);
        RedrawField(field);
        NextField(cursor);
        // NextField does nothing when there is no further input field, so the redraw is flushed
        // here.
        AfterMove();
        return 1;
    case KEY_ERROR_RESET:
        DoErrorReset();
        return 1;
    case KEY_LAST_FIELD_POSITION:
        if (!field || field->IsBypass()) {
            Error(5);
            return 1;
        }
        MoveTo(field->End(), 1);
        return 1;
    default:
        DoDataKey(key);
        return 1;
    }
}

// Locks the keyboard, checks the fields where the key calls for it, then sends. A failed check
// replaces the locked state by an operator error, so reset gives the keyboard back to the user.
void CInput::DoAidKey(int key) {
    CSession &s = *m_pSession;
    CFieldTable &t = *s.m_fieldTable;
    s.m_keyboardState = KBD_LOCKED;
    s.LockKeyboard(true);
    // Enter and the function keys are held back by incomplete fields; the other AID keys go out
    // whatever the fields contain.
    if (key == KEY_ENTER_REC || IsPf(key)) {
        FieldRecord *cur = s.m_currentField;
        if (cur && (cur->ffw & FFW_ADJUST_MASK) == FFW_MANDATORY_FILL) {
            for (int p = cur->start; p <= cur->End(); ++p)
                if (s.ScreenBuffer()[p] == 0) {
                    Error(14);
                    return;
                }
        }
        t.StartIteration();
        // Bypass fields are included in this walk.
        while (FieldRecord *f = t.NextField(false, false)) {
            if ((f->ffw & FFW_MANDATORY_ENTER) && !f->IsModified()) {
                // Put the cursor on the field that needs input before the error is shown.
                s.m_cursor = f->start;
                AfterMove();
                Error(21);
                return;
            }
        }
    }
    TracePrintf(TRACE_NETREC, "Got Aid key %x\n", key);
    // SendInputFields takes no key, so the pending AID must be stored before the call.
    s.m_pendingAid = key;
    m_pDataStream->SendInputFields();
}

// Decides what follows a completed field: an auto enter or edge trigger field sends an AID, others
// move to the next input field. Auto enter wins if both are set.
void CInput::FieldExitAdvance(FieldRecord *field) {
    CSession &s = *m_pSession;
    const bool autoEnter = field->ffw & FFW_AUTO_ENTER;
    if (autoEnter || field->edgeTrigger) {
        // Without a read from the host outstanding, one for modified fields is set up so that the
        // AID has a command to answer.
        if (!s.m_pendingRead) {
            s.m_pendingRead = CMD_READ_MDT_FIELDS;
            s.m_cc1 = 0x40;
            s.m_cc2 = 0;
        }
        DoAidKey(autoEnter ? (field->selector ? KEY_AUTO : KEY_ENTER_REC) : KEY_EDGE_TRIGGER);
        return;
    }
    NextField(field->End());
}

// Puts one character into the current field: checks it against the field's shift type, converts it
// to one, two or four bytes, makes room or overwrites, then decides where the cursor goes. On the
// system request line the type checks are skipped.
void CInput::DoDataKey(int key) {
    CSession &s = *m_pSession;
    CFieldTable &t = *s.m_fieldTable;
    const bool sysreq = s.m_keyboardState == KBD_SYSREQ;
    FieldRecord *field = sysreq ? &t.m_errorLine : s.m_currentField;
    int ch;
    if (key >= 0x4000 && key < 0x8000)
        ch = key - 0x4000;
    else if (key >= KEY_CHAR_BASE && key <= KEY_CHAR_LAST)
        ch = key - KEY_CHAR_BASE;
    else
        return;   // not a character key
    // One position past the end is let through so that the next test can answer error 18 instead
    // of 5.
    if (!field || s.m_cursor < field->start || s.m_cursor > field->End() + 1) {
        Error(5);
        return;
    }
    // On the last position m_atFieldEnd tells a field just filled by typing from one whose last
    // position was reached by moving, where overwriting is allowed.
    if (s.m_cursor > field->End() || (m_atFieldEnd && s.m_cursor == field->End())) {
        TracePrintf(TRACE_NETREC, "Entered eof for fer\n");
        Error(18);
        return;
    }
    const uint16_t shift = field->ffw & FFW_SHIFT_MASK;
    if (shift == FFW_IO && !sysreq) {
        Error(4);
        return;
    }
    if (!sysreq) {
        const bool digit = ch >= '0' && ch <= '9';
        switch (shift) {
        case FFW_ALPHA_ONLY:
            if (!(isalpha(ch) && ch < 128) && ch != ' ' && ch != ',' && ch != '-' && ch != '.') {
                Error(8);
                return;
            }
            break;
        case FFW_NUMERIC_ONLY:
            if (!digit && ch != ' ' && ch != '+' && ch != ',' && ch != '-' && ch != '.') {
                Error(9);
                return;
            }
            break;
        case FFW_DIGITS_ONLY:
        case FFW_SIGNED_NUMERIC:
            if (!digit) {
                Error(10);
                return;
            }
            // The last position is kept for the sign, which DoFieldExits writes.
            if (shift == FFW_SIGNED_NUMERIC && s.m_cursor == field->End()) {
                Error(11);
                return;
            }
            break;
        default:
            break;
        }
    }
    if ((field->ffw & FFW_MONOCASE) && ch < 128) ch = toupper(ch);
    const uint16_t code = CSession::DisplayToEbcdic(s.m_reverseMap, static_cast<unsigned>(ch));
    uint8_t *buf = s.ScreenBuffer();
    const int end = field->End();
    int pos = s.m_cursor;
    const int so = DbcsStart(pos);
    // DbcsStart gives 0 both for no run and for a run opened at buffer position 0, so the lambda
    // looks back for a shift-out on the field's first position.
    const bool inRun = so != 0 || (pos > field->start && buf[pos] != EBCDIC_SI && [&] {
                           // a run that starts on the field's first position
                           for (int p = pos - 1; p >= field->start; --p) {
                               if (buf[p] == EBCDIC_SI) return false;
                               if (buf[p] == EBCDIC_SO) return p == field->start;
                           }
                           return false;
                       }());
    // Inside a run a character is just its two bytes. Outside, a double-byte code brings its own
    // shift pair, so 0x4281 takes four positions: shift-out, 42, 81, shift-in.
    std::vector<uint8_t> bytes;
    if (inRun)
        bytes = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    else if (code <= 0xFF)
        bytes = {static_cast<uint8_t>(code)};
    else
        bytes = {EBCDIC_SO, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), EBCDIC_SI};
    // A double-byte character on the shift-in that closes a run (or just
    // after it) extends the run.
    if (code > 0xFF && !inRun) {
        int si = -1;
        if (buf[pos] == EBCDIC_SI)
            si = pos;
        else if (pos > field->start && buf[pos - 1] == EBCDIC_SI)
            si = pos - 1;
        // The new character replaces the shift-in and a new one follows: with the old one at 13,
        // the character takes 13 and 14 and the shift-in moves to 15. This needs two more
        // positions in the field.
        if (si >= 0 && si + 2 <= end) {
            t.SetMDT(field, true);
            buf[si] = static_cast<uint8_t>(code >> 8);
            buf[si + 1] = static_cast<uint8_t>(code);
            buf[si + 2] = EBCDIC_SI;
            s.m_cursor = si + 2;
            RedrawField(field);
            AfterMove();
            return;
        }
    }
    const int width = static_cast<int>(bytes.size());
    if (s.m_insertMode) {
        // The positions about to be pushed out must be null and must not lie before the cursor.
        // For a field from 100 to 104, cursor 101 and one byte, 104 must be null; then 101 to 103
        // move up by one.
        for (int p = end - width + 1; p <= end; ++p)
            if (p < pos || buf[p] != 0) {
                Error(12);
                return;
            }
        TraceHexDump(TRACE_NETREC, "Field Before", buf + field->start, static_cast<size_t>(field->length));
        std::memmove(buf + pos + width, buf + pos, static_cast<size_t>(end - pos + 1 - width));
        TraceHexDump(TRACE_NETREC, "Field After", buf + field->start, static_cast<size_t>(field->length));
    } else {
        // A shift byte in the way moves the write behind it.
        while (!inRun && pos <= end && IsShiftOutOrIn(buf[pos]) && width == 1) ++pos;
        // A write that does not fit is dropped before the field is tagged as modified.
        if (pos + width - 1 > end) return;   // no room left
    }
    t.SetMDT(field, true);
    std::copy(bytes.begin(), bytes.end(), buf + pos);
    RedrawField(field);
    const int written = pos + width - 1;
    s.m_cursor = pos + width;

    const bool signedNumeric = shift == FFW_SIGNED_NUMERIC && !sysreq;
    // A signed numeric field is full one position early: from 100 to 104, the digit written at 103
    // brings the cursor to the sign position.
    const bool left = s.m_cursor > end || (signedNumeric && s.m_cursor == end);
    if (left) {
        // Back onto the last byte written, so that the lookup in AfterMove still finds this field.
        s.m_cursor = written;
        const int adjust = field->ffw & FFW_ADJUST_MASK;
        if (!sysreq && ((field->ffw & FFW_AUTO_ENTER) || field->edgeTrigger)) {
            AfterMove();
            FieldExitAdvance(field);
            return;
        }
        // These fields wait for a field exit key or, for the request line, for enter, so the
        // cursor stays instead of moving on.
        if (sysreq || signedNumeric || (field->ffw & FFW_EXIT_REQUIRED) || adjust == FFW_RIGHT_ZERO ||
            adjust == FFW_RIGHT_BLANK) {
            AfterMove();
            m_atFieldEnd = true;
            return;
        }
        NextField(end);
        return;
    }
    m_atFieldEnd = false;
    AfterMove();
}

// Shifts the content between first and last to the right and fills the front. With 12 and three
// nulls, filled with zeros, the last byte used is at offset 1, the distance is 3 and the result is
// 00012.
void CInput::RightAdjust(uint8_t *buffer, uint16_t ffw, int first, int last, uint8_t fill) {
    TracePrintf(TRACE_NETREC, "CInput::RightAdjust\n");
    // Leave the sign position out of the shift.
    if ((ffw & FFW_SHIFT_MASK) == FFW_SIGNED_NUMERIC) --last;
    if (last < first) return;
    int p = last;
    while (p >= first && (buffer[p] == 0 || buffer[p] == EB_BLANK)) --p;
    // A field holding just nulls and blanks is filled completely.
    if (p < first) {
        std::fill(buffer + first, buffer + last + 1, fill);
        return;
    }
    const int distance = last - p;
    TracePrintf(TRACE_NETREC, "%s - length: %d\n", "CInput::RightAdjust", distance);
    if (distance) {
        std::memmove(buffer + first + distance, buffer + first, static_cast<size_t>(p - first + 1));
        std::fill(buffer + first, buffer + first + distance, 0);
    }
    // This also replaces nulls and blanks that led the content before the shift. It stops at the
    // first other byte, so gaps inside the content stay.
    for (int q = first; q <= last && (buffer[q] == 0 || buffer[q] == EB_BLANK); ++q) buffer[q] = fill;
}

// Completes a field: the checks come first, then the rest of the field is cleared, the content
// adjusted and signed, and the cursor moved on or an AID sent.
void CInput::DoFieldExits(int key) {
    TracePrintf(TRACE_NETREC, "CInput::DoFieldExits\n");
    CSession &s = *m_pSession;
    CFieldTable &t = *s.m_fieldTable;
    FieldRecord *field = s.m_currentField;
    if (!field) {
        Error(5);
        return;
    }
    const uint16_t shift = field->ffw & FFW_SHIFT_MASK;
    const bool numeric = shift == FFW_NUMERIC_ONLY || shift == FFW_DIGITS_ONLY;
    const bool signedNumeric = shift == FFW_SIGNED_NUMERIC;
    // A minus needs a numeric type to carry the sign.
    if (key == KEY_FIELD_MINUS && !numeric && !signedNumeric) {
        Error(16);
        return;
    }
    if ((field->ffw & FFW_MANDATORY_ENTER) && !field->IsModified()) {
        s.m_cursor = field->start;
        AfterMove();
        Error(21);
        return;
    }
    const bool mandatoryFill = (field->ffw & FFW_ADJUST_MASK) == FFW_MANDATORY_FILL;
    const int cursor = std::clamp(s.m_cursor, field->start, field->End() + 1);
    // A mandatory fill field can be left from its first position, which clears it, or from past
    // its end, which keeps it, but not from in between.
    if (mandatoryFill && cursor > field->start && cursor <= field->End()) {
        Error(17);
        return;
    }
    uint8_t *buf = s.ScreenBuffer();
    const int end = field->End();
    if (key == KEY_FIELD_MINUS && numeric) {
        const uint8_t last = buf[end];
        // These bytes hold no digit that could take the sign.
        if (last == EB_PLUS || last == EB_MINUS || last == EB_PERIOD || last == EB_BLANK) {
            Error(26);
            return;
        }
        // The sign goes into the upper half of the last digit: 0xF5 becomes 0xD5.
        buf[end] = static_cast<uint8_t>((last & 0x0F) | 0xD0);
    }
    t.SetMDT(field, true);
    if (!mandatoryFill || cursor == field->start)
        std::fill(buf + std::min(cursor, end + 1), buf + end + 1, 0);
    const int adjust = field->ffw & FFW_ADJUST_MASK;
    // Signed numeric fields are adjusted whatever their adjust bits say. Typing 12 into five
    // positions and pressing field minus gives two blanks, 1, 2 and a minus.
    if (signedNumeric) {
        RightAdjust(buf, field->ffw, field->start, end, EB_BLANK);
        buf[end] = key == KEY_FIELD_MINUS ? EB_MINUS : EB_BLANK;
    } else if (adjust == FFW_RIGHT_ZERO) {
        RightAdjust(buf, field->ffw, field->start, end, EB_ZERO);
    } else if (adjust == FFW_RIGHT_BLANK) {
        RightAdjust(buf, field->ffw, field->start, end, EB_BLANK);
    }
    // Draw the finished field before FieldExitAdvance, which may lock the keyboard and send.
    RedrawField(field);
    m_pEventTarget->FlushRuns();
    FieldExitAdvance(field);
}

// Removes the character under the cursor, closes the gap from the right and fills the field's end
// with nulls. The cursor stays put; callers show it afterwards.
void CInput::DoDelete() {
    CSession &s = *m_pSession;
    FieldRecord *field = s.m_keyboardState == KBD_SYSREQ ? &s.m_fieldTable->m_errorLine : s.m_currentField;
    if (!field || field->IsBypass() || !field->Contains(s.m_cursor)) {
        Error(5);
        return;
    }
    uint8_t *buf = s.ScreenBuffer();
    const int end = field->End();
    TraceHexDump(TRACE_PATHS, "DoDelete Before", buf + field->start, static_cast<size_t>(field->length));
    s.m_fieldTable->SetMDT(field, true);
    const int pos = s.m_cursor;
    // Removing one shift byte alone would leave the other half of the pair without a partner.
    if (IsShiftOutOrIn(buf[pos])) return;
    const int so = DbcsStart(pos);
    const int width = so ? 2 : 1;
    // On a second byte, start from the first so that the whole character goes: with shift-out at
    // 10 and the cursor at 12, positions 11 and 12 are removed.
    const int from = so && (pos - so) % 2 == 0 ? pos - 1 : pos;
    if (from + width - 1 > end) return;
    std::memmove(buf + from, buf + from + width, static_cast<size_t>(end - from + 1 - width));
    std::fill(buf + end - width + 1, buf + end + 1, 0);
    // An empty shift-out/shift-in pair left behind goes the same way.
    if (so && buf[so + 1] == EBCDIC_SI) {
        std::memmove(buf + so, buf + so + 2, static_cast<size_t>(end - so - 1));
        std::fill(buf + end - 1, buf + end + 1, 0);
    }
    TraceHexDump(TRACE_PATHS, "DoDelete After", buf + field->start, static_cast<size_t>(field->length));
    RedrawField(field);
}

// Ends insert mode in any state that gets here, but unlocks the keyboard only from an operator
// error.
void CInput::DoErrorReset() {
    CSession &s = *m_pSession;
    if (s.m_insertMode) {
        s.m_insertMode = 0;
        m_pEventTarget->InsertModeOff();
    }
    if (s.m_keyboardState == KBD_OPERATOR_ERROR) {
        s.m_keyboardState = KBD_UNLOCKED;
        m_pEventTarget->ClearInhibitStatus();
        // Puts back the line that OperatorError saved before writing the code.
        s.RestoreErrorLine();
    }
}
