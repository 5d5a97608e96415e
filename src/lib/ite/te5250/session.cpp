/*
 * Keeps the state of one 5250 session: the EBCDIC screen buffer, the field table, the incoming
 * record, the keyboard state and the saved error line. Construction and Reset leave the session
 * without a screen; Init then builds the buffer and table from m_CurSize, and Teardown releases
 * them. Bytes stay in EBCDIC in the buffer and are translated only when RedrawRange cuts a range
 * into runs of one attribute and passes them to the control. The error line methods share one
 * saved row, so a save and its restore belong together.
 */
#include "lib/ite/te5250/session.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/trace.h"
#include "lib/ite/te5250/zevctrl.h"

namespace {

// Code page 037 to Latin-1 with the display's own exceptions (controls
// blank, SO and SI kept, 0x1C shown as '*').
const uint8_t kEbcdicToLatin1[256] = {
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x0E, 0x0F,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x2A, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0xE2, 0xE4, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0xA2, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0xDF, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0xAC,
    0x2D, 0x2F, 0xC2, 0xC4, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xA6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xFE, 0xB1,
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0xB8, 0xC6, 0xA4,
    0xB5, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0xDD, 0xDE, 0xAE,
    0x5E, 0xA3, 0xA5, 0xB7, 0xA9, 0xA7, 0xB6, 0xBC, 0xBD, 0xBE, 0x5B, 0x5D, 0xAF, 0xA8, 0xB4, 0xD7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x2D, 0xF4, 0xF6, 0xF2, 0xF3, 0xF5,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0xFC, 0xF9, 0xFA, 0xFF,
    0x5C, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0xD6, 0xD2, 0xD3, 0xD5,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0xDC, 0xD9, 0xDA, 0x20,

// Latin-1 to code page 037; unmappable controls become 0, a few
// Windows-1252 punctuation codes take their nearest EBCDIC form.
};
const uint8_t kLatin1ToEbcdic[256] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xBA, 0xE0, 0xBB, 0xB0, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x4F, 0xD0, 0xA1, 0x00,
    0x00, 0x00, 0x6B, 0x00, 0x7F, 0x00, 0x00, 0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x7D, 0x7D, 0x7F, 0x7F, 0xB3, 0xCA, 0x00, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xAA, 0x4A, 0xB1, 0x9F, 0xB2, 0x6A, 0xB5, 0xBD, 0xB4, 0x9A, 0x8A, 0x5F, 0x60, 0xAF, 0xBC,
    0x90, 0x8F, 0xEA, 0xFA, 0xBE, 0xA0, 0xB6, 0xB3, 0x9D, 0xDA, 0x9B, 0x8B, 0xB7, 0xB8, 0xB9, 0xAB,
    0x64, 0x65, 0x62, 0x66, 0x63, 0x67, 0x9E, 0x68, 0x74, 0x71, 0x72, 0x73, 0x78, 0x75, 0x76, 0x77,
    0xAC, 0x69, 0xED, 0xEE, 0xEB, 0xEF, 0xEC, 0xBF, 0x80, 0xFD, 0xFE, 0xFB, 0xFC, 0xAD, 0xAE, 0x59,
    0x44, 0x45, 0x42, 0x46, 0x43, 0x47, 0x9C, 0x48, 0x54, 0x51, 0x52, 0x53, 0x58, 0x55, 0x56, 0x57,
    0x8C, 0x49, 0xCD, 0xCE, 0xCB, 0xCF, 0xCC, 0xE1, 0x70, 0xDD, 0xDE, 0xDB, 0xDC, 0x8D, 0x8E, 0xDF,
};

}  // namespace

// A uint8_t index cannot leave the 256 entries, so neither lookup needs a range check.
uint8_t CSession::EbcdicToAscii(uint8_t c) { return kEbcdicToLatin1[c]; }
uint8_t CSession::AsciiToEbcdic(uint8_t c) { return kLatin1ToEbcdic[c]; }

// A map must have 65536 entries, as the code is masked to 16 bits. Without one, only the low byte
// is translated, so 0x4481 gives the same result as 0x81. A zero entry means no character and
// becomes a blank.
uint16_t CSession::EbcdicToDisplay(const uint16_t *map, unsigned code) {
    uint16_t r = map ? map[code & 0xFFFF] : EbcdicToAscii(static_cast<uint8_t>(code & 0xFF));
    return r ? r : 0x20;
}

// The opposite direction, with the same rule for the table size; a character without a mapping
// becomes the EBCDIC blank 0x40.
uint16_t CSession::DisplayToEbcdic(const uint16_t *reverse, unsigned character) {
    uint16_t r = reverse ? reverse[character & 0xFFFF] : AsciiToEbcdic(static_cast<uint8_t>(character & 0xFF));
    return r ? r : 0x40;
}

// Reset asks the control for its model, so the control must be able to answer ModelIndex by the
// time a session is constructed.
CSession::CSession(CTe5250Ctrl *control) : m_pEventTarget(control) { Reset(); }

CSession::~CSession() = default;

// Returns to the state before Init: the size comes from the model, and there is no buffer or field
// table. The record buffer is not touched here; Teardown empties it.
void CSession::Reset() {
    const Te5250Model &m = Te5250ModelAt(m_pEventTarget->ModelIndex());
    m_CurSize = CSize{m.columns, m.rows};
    m_invited = 1;
    m_lastOrder = 0;
    m_cursor = 0;
    m_pendingAid = 0;
    m_pendingRead = 0;
    m_cc1 = m_cc2 = 0;
    m_homePosition = -1;
    m_pendingCursor = -1;
    m_keyboardState = KBD_LOCKED;
    m_savedKeyboardState = KBD_LOCKED;
    m_insertMode = 0;
    m_redraw = 0;
    m_screen.clear();
    m_fieldTable.reset();
    m_savedErrorLine.reset();
    m_currentField = nullptr;
    m_messageLine = 23;
    m_name.clear();
    m_unicodeMap = nullptr;
    m_reverseMap = nullptr;
}

// Builds an empty screen for the current m_CurSize, which must be set beforehand, as the first
// cell is written without a check. Pointers to fields obtained earlier are invalid afterwards,
// because the table is replaced.
void CSession::Init() {
    assert(m_CurSize != (CSize{0, 0}) && "m_CurSize != (CSize(0,0))");
    m_currentField = nullptr;
    m_fieldTable.reset();
    m_savedErrorLine.reset();
    m_fieldTable = std::make_unique<CFieldTable>(this, m_CurSize.cy, m_CurSize.cx);
    m_screen.assign(static_cast<size_t>(BufferSize()), 0);
    // Gives the screen a starting attribute, so that the backward search in AttributeAt finds one
    // for every position of a fresh screen.
    m_screen[0] = ATTR_NORMAL;
    if (m_record.capacity() == 0) m_record.reserve(kRecordInitial);
    m_cursor = 0;
    m_pendingCursor = -1;
    m_homePosition = -1;
    m_pendingAid = 0;
    m_pendingRead = 0;
    m_cc1 = m_cc2 = 0;
    m_insertMode = 0;
    m_redraw = 0;
    m_lastOrder = 0;
    m_invited = 1;
    // Only the unlocked state is changed; a state such as KBD_SYSREQ survives a new Init.
    if (m_keyboardState == KBD_UNLOCKED) m_keyboardState = KBD_LOCKED;
    m_pEventTarget->SetInhibitStatus(true);
}

void CSession::Teardown() {
    m_screen.clear();
    m_screen.shrink_to_fit();
    m_fieldTable.reset();
    m_record.clear();
    m_record.shrink_to_fit();
    m_recordOverflow = false;
    m_savedErrorLine.reset();
    Reset();
    m_name.clear();
}

// Adds a piece to the incoming record. After an overflow, every further piece is refused until
// EmptyRecord clears the flag, so the tail of an oversized record cannot pass for a new one.
bool CSession::AppendRecord(const uint8_t *data, size_t length) {
    m_recordStarted = true;
    if (m_recordOverflow) return false;
    // Written as a subtraction so that a huge length cannot wrap the sum; the stored size never
    // exceeds kRecordCap.
    if (length > kRecordCap - m_record.size()) {
        // Dropped whole: a record cut at the cap would parse as something
        // the host never sent.
        m_recordOverflow = true;
        m_record.clear();
        return false;
    }
    m_record.insert(m_record.end(), data, data + length);
    return true;
}

void CSession::EmptyRecord() {
    m_record.clear();
    // One large record should not hold its memory for the rest of the session, so a grown buffer
    // is given back and the usual reserve is made again.
    if (m_record.capacity() > kRecordInitial) {
        m_record.shrink_to_fit();
        m_record.reserve(kRecordInitial);
    }
    m_recordOverflow = false;
}

// In the system request state the error line is the only input field, and the fields of the normal
// table are not found. The result points into the table, is null where there is no field, and must
// not be kept across Init or Reset.
FieldRecord *CSession::FindField(int pos) {
    if (!m_fieldTable) return nullptr;
    if (m_keyboardState == KBD_SYSREQ) {
        FieldRecord &e = m_fieldTable->m_errorLine;
        return e.Contains(pos) ? &e : nullptr;
    }
    return m_fieldTable->FindField(pos);
}

void CSession::ClearBuffer() {
    std::fill(m_screen.begin(), m_screen.end(), 0);
    if (!m_screen.empty()) m_screen[0] = ATTR_NORMAL;
}

// Finds the attribute in force at pos by walking back to the nearest attribute byte, pos included.
// The search does not wrap to the end of the screen; a negative pos gives ATTR_NORMAL.
uint8_t CSession::AttributeAt(int pos) const {
    if (m_screen.empty()) return ATTR_NORMAL;
    pos = std::min(pos, static_cast<int>(m_screen.size()) - 1);
    for (int p = pos; p >= 0; --p)
        if (IsAttributeByte(m_screen[p])) return m_screen[p];
    return ATTR_NORMAL;
}

void CSession::SetAttributeColours(uint8_t attr, BlockRgb *fg, BlockRgb *bg, uint32_t *flags) const {
    m_pEventTarget->Colors().Lookup(attr, fg, bg, flags);
}

// Positions count from 0, columns and rows from 1: with 80 columns, position 85 is column 6, row
// 2.
void CSession::PositionToColRow(int pos, int *column, int *row) const {
    *column = pos % m_CurSize.cx + 1;
    *row = pos / m_CurSize.cx + 1;
}

// Moves only from unlocked to locked, so that an operator error or system request in progress
// keeps its state. The status argument goes to the control alone.
void CSession::LockKeyboard(bool status) {
    if (m_keyboardState == KBD_UNLOCKED) m_keyboardState = KBD_LOCKED;
    m_pEventTarget->SetInhibitStatus(status);
}

// Mirrors LockKeyboard: only the plain locked state is released, while the inhibit status is
// cleared in any state.
void CSession::UnlockKeyboard() {
    if (m_keyboardState == KBD_LOCKED) m_keyboardState = KBD_UNLOCKED;
    m_pEventTarget->ClearInhibitStatus();
}

int CSession::ErrorLineStart() const {
    int row = m_fieldTable ? m_fieldTable->m_errorRow : m_CurSize.cy;
    // Keeps the row inside the screen, since the callers copy a full row at the result. Row 24 of
    // 80 columns starts at 1840.
    row = std::clamp(row, 1, m_CurSize.cy);
    return (row - 1) * m_CurSize.cx;
}

void CSession::SaveErrorLine() {
    if (m_screen.empty()) return;
    const int start = ErrorLineStart();
    const int cols = m_CurSize.cx;
    // Only the first call takes a copy. A second one, made while a message is on the line, would
    // otherwise save the message in place of the host's text.
    if (!m_savedErrorLine) {
        m_savedErrorLine = std::make_unique<uint8_t[]>(cols);
        std::memcpy(m_savedErrorLine.get(), &m_screen[start], cols);
    }
    std::memset(&m_screen[start], 0, cols);
    Redraw(start, start + cols - 1);
    m_pEventTarget->FlushRuns();
}

// Puts the saved row back and drops the copy, so a repeated call does nothing and the next
// SaveErrorLine takes a new one. The row is computed again here, so m_errorRow must not change
// between save and restore.
void CSession::RestoreErrorLine() {
    if (!m_savedErrorLine || m_screen.empty()) return;
    const int start = ErrorLineStart();
    const int cols = m_CurSize.cx;
    std::memcpy(&m_screen[start], m_savedErrorLine.get(), cols);
    Redraw(start, start + cols - 1);
    m_pEventTarget->FlushRuns();
    m_savedErrorLine.reset();
}

// The text goes into the buffer untranslated, so it must be EBCDIC already. It is cut at one row,
// and null or empty text leaves the line blank. Nothing is saved here; that is the job of
// SaveErrorLine.
void CSession::SetErrorLineText(const uint8_t *text, int length) {
    if (m_screen.empty()) return;
    const int start = ErrorLineStart();
    const int cols = m_CurSize.cx;
    std::memset(&m_screen[start], 0, cols);
    if (text && length > 0) std::memcpy(&m_screen[start], text, std::min(length, cols));
    Redraw(start, start + cols - 1);
    m_pEventTarget->FlushRuns();
}

void CSession::Redraw(int first, int last) { RedrawRange(first, last, false); }

// Used where one attribute changed: it repaints what that attribute governs and stops after the
// next one.
void CSession::RedrawUntilAttribute(int first) { RedrawRange(first, LastPosition(), true); }

// Walks the range once and collects text until an attribute byte ends the run. Every complete item
// adds as many text cells as it takes in the buffer, which keeps the columns aligned. WriteRun can
// receive a run with empty text, for instance between two adjacent attributes.
void CSession::RedrawRange(int first, int last, bool stopAtAttribute) {
    if (m_screen.empty()) return;
    first = std::max(first, 0);
    last = std::min(last, LastPosition());
    if (first > last) return;

    CTe5250Ctrl *ctrl = m_pEventTarget;
    const bool showAttributes = ctrl->GetShowAttributes() != 0;
    TextRun run;
    // The range may begin in the middle of a field, so its first attribute has to be looked up
    // backwards.
    uint8_t runAttr = AttributeAt(first);
    auto startRun = [&](int pos, uint8_t attr) {
        run.text.clear();
        PositionToColRow(pos, &run.m_StartAddress.x, &run.m_StartAddress.y);
        runAttr = attr;
        SetAttributeColours(attr, &run.foreground, &run.background, &run.flags);
    };
    startRun(first, runAttr);

    bool dbcs = false;
    bool haveFirst = false;
    uint8_t firstByte = 0;
    for (int p = first; p <= last; ++p) {
        const uint8_t c = m_screen[p];
        if (IsAttributeByte(c)) {
            ctrl->WriteRun(run);
            TextRun cell;
            PositionToColRow(p, &cell.m_StartAddress.x, &cell.m_StartAddress.y);
            // The attribute's own cell is drawn in normal colours, as a blank or, when attributes
            // are shown, as its code plus 0x40: 0x21 becomes 0x61.
            SetAttributeColours(ATTR_NORMAL, &cell.foreground, &cell.background, &cell.flags);
            cell.text.push_back(showAttributes ? static_cast<uint16_t>(c + 0x40) : 0x20);
            ctrl->WriteRun(cell);
            // An attribute ends double-byte text, and half a pair read before it is dropped.
            dbcs = false;
            haveFirst = false;
            // An attribute at first is the one being repainted, so only a later one stops the
            // loop. The run was already written above and is emptied so that the final WriteRun
            // does not repeat it.
            if (stopAtAttribute && p > first) {
                run.text.clear();
                break;
            }
            startRun(p + 1, c);
            continue;
        }
        if (dbcs) {
            if (!haveFirst) {
                // Shift-in counts only where a pair would begin; as a second byte, the same value
                // is data.
                if (c == EBCDIC_SI) {
                    run.text.push_back(0x000F);
                    dbcs = false;
                } else {
                    firstByte = c;
                    haveFirst = true;
                }
            } else {
                // The pair forms one code, so 44 81 is looked up as 0x4481. The result is split
                // into its high and low byte to fill the two cells of the pair.
                uint16_t d = EbcdicToDisplay(m_unicodeMap, firstByte * 256u + c);
                run.text.push_back(d >> 8);
                run.text.push_back(d & 0xFF);
                haveFirst = false;
            }
            continue;
        }
        if (c == EBCDIC_SO) {
            run.text.push_back(0x000E);
            dbcs = true;
            continue;
        }
        run.text.push_back(IsNonDisplay(runAttr) ? 0x20 : EbcdicToDisplay(m_unicodeMap, c));
    }
    ctrl->WriteRun(run);
}
