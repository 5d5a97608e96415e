/*
 * Keeps the table of input fields for a 5250 screen: it validates and appends them, looks them up
 * by position, and walks them in table order or in the host's resequenced order. AddField takes
 * its place from the session's last order and cursor, and may move that cursor. Records stay in
 * ascending start order, which the position searches rely on. m_mdtCount follows the MDT bits, so
 * changes to them go through AddField or SetMDT. StartIteration must precede NextField or
 * NextModified, as both advance the same iteration state.
 */
#include "lib/ite/te5250/fieldtable.h"

#include <cassert>

#include "lib/ite/te5250/session.h"

namespace {

FieldRecord EmptyRecord() {
    FieldRecord r{};
    r.row = -1;
    return r;
}

}  // namespace

CFieldTable::CFieldTable(CSession *pSession, int rows, int columns)
    : m_errorRow(rows), m_errorLine(EmptyRecord()), m_resequenceStart(0), m_commandKeyMask(0),
      m_fieldNavigation(0), m_capacity(FIELD_CAPACITY_STEP), m_pSession(pSession) {
    assert(pSession && "pSession");
    m_fields.assign(m_capacity, EmptyRecord());
    SetErrorLine(rows, columns);
}

void CFieldTable::SetErrorLine(int row, int columns) {
    m_errorRow = row;
    m_errorLine = EmptyRecord();
    // Positions count from 0 and the row's first cell is left out: row 24 of 80 columns gives
    // start 1841 and length 79, ending at 1919.
    m_errorLine.start = columns * (row - 1) + 1;
    m_errorLine.length = columns - 1;
    m_errorLine.ffw = 0;
    m_errorLine.row = row;
}

void CFieldTable::Clear(int rows) {
    // The old records stay in the vector; m_count alone decides which entries are live.
    m_count = 0;
    m_mdtCount = 0;
    m_resequenceStart = 0;
    m_errorRow = rows;
    m_commandKeyMask = 0;
    m_fieldNavigation = 0;
}

int CFieldTable::IndexOf(const FieldRecord *field) const {
    if (!field || m_count == 0) return -1;
    const FieldRecord *base = m_fields.data();
    // The error-line record lies outside the vector, so it yields -1.
    if (field < base || field >= base + m_count) return -1;
    return static_cast<int>(field - base);
}

uint32_t CFieldTable::AddField(bool hasFfw, uint16_t ffw, int length, int sequence, int transparency,
                               int edgeTrigger, int selector) {
    if (length <= 0 || (length == 1 && (ffw & FFW_SHIFT_MASK) == FFW_SIGNED_NUMERIC && hasFfw))
        return 0x10050125;

    if (m_count >= m_capacity) {
        m_capacity += FIELD_CAPACITY_STEP;
        // Growth can reallocate the vector, so FieldRecord pointers obtained earlier must not be
        // kept across AddField.
        m_fields.resize(m_capacity, EmptyRecord());
    }

    CSession &s = *m_pSession;
    int c;
    // After an SBA order the cursor is on the attribute cell and the field starts one further; a
    // negative cursor means a field at position 0, with no attribute cell before it.
    if (s.m_lastOrder == 0x11) {
        c = s.m_cursor + 1;
        if (s.m_cursor < 0) {
            c = 0;
            s.m_cursor = 0;
        }
    } else {
        // Leaves one cell for the attribute between fields: after start 10, length 5, the next
        // field starts at 16 and the cursor goes to 15.
        c = m_count ? m_fields[m_count - 1].start + m_fields[m_count - 1].length + 1 : 1;
        s.m_cursor = c - 1;
    }
    const int screen = s.BufferSize();

    // Without an FFW nothing is stored; the caller only gets the placement answer or an error
    // code.
    if (!hasFfw) {
        if (c == 0) return FIELD_AT_ORIGIN;
        if (c + length > screen) return 0x10050125;
        return c + length == screen ? FIELD_NO_END_ATTR : FIELD_PLACED;
    }

    for (int i = 0; i < m_count; ++i) {
        FieldRecord &f = m_fields[i];
        // Redefining a field at the same start replaces only its FFW; length and the other
        // attributes stay. This comes before the limit test, so it works on a full table too.
        if (f.start == c) {
            if (f.IsModified()) --m_mdtCount;
            f.ffw = ffw;
            if (f.IsModified()) ++m_mdtCount;
            return FIELD_NO_END_ATTR;
        }
        // Also refuses a start below an existing field, which keeps the table sorted.
        if (c < f.start + f.length) return 0x10050126;
    }

    if (m_count >= FIELD_MAX_INPUT) return 0x10050129;

    uint32_t answer;
    if (c == 0)
        answer = FIELD_AT_ORIGIN;
    else if (c + length - 1 > s.LastPosition())
        return 0x10050128;
    else
        answer = c + length - 1 == s.LastPosition() ? FIELD_NO_END_ATTR : FIELD_PLACED;
    // A field at the origin must still fit the screen.
    if (answer == FIELD_AT_ORIGIN && length > screen) return 0x10050128;

    FieldRecord &r = m_fields[m_count];
    r = EmptyRecord();
    r.start = c;
    r.length = length;
    r.ffw = ffw;
    // Sequence numbers are 1-based, so 3 becomes index 2. StepIteration follows this link only
    // while m_resequenceStart is nonzero.
    r.nextIndex = (m_resequenceStart && sequence != FIELD_NO_SEQUENCE) ? sequence - 1 : m_count + 1;
    r.transparency = transparency;
    r.edgeTrigger = edgeTrigger;
    r.selector = selector;
    r.row = -1;
    ++m_count;
    if (r.IsModified()) ++m_mdtCount;
    return answer;
}

FieldRecord *CFieldTable::FindField(int pos) {
    for (int i = 0; i < m_count; ++i) {
        FieldRecord &f = m_fields[i];
        if (f.start > pos) break;
        if (f.Contains(pos)) {
            m_searchPos = i;
            return &f;
        }
    }
    return nullptr;
}

void CFieldTable::SetMDT(FieldRecord *field, bool on) {
    if (!field) return;
    bool was = field->IsModified();
    if (on)
        field->ffw |= FFW_MDT;
    else
        field->ffw &= ~FFW_MDT;
    // The error-line record is not counted among the fields.
    if (IndexOf(field) < 0) return;
    if (was && !on) --m_mdtCount;
    if (!was && on) ++m_mdtCount;
}

void CFieldTable::StartIteration() {
    m_iterPos = m_resequenceStart ? m_resequenceStart - 1 : 0;
    m_visited.assign(m_count, false);
}

FieldRecord *CFieldTable::StepIteration() {
    if (m_iterPos < 0 || m_iterPos >= m_count) return nullptr;
    if (static_cast<int>(m_visited.size()) != m_count) m_visited.resize(m_count, false);
    // Host-supplied links can form a loop, such as 1 to 2 and back to 1; meeting a visited field
    // ends the walk.
    if (m_visited[m_iterPos]) {
        m_iterPos = m_count;
        return nullptr;
    }
    m_visited[m_iterPos] = true;
    FieldRecord *f = &m_fields[m_iterPos];
    m_iterPos = m_resequenceStart ? f->nextIndex : m_iterPos + 1;
    return f;
}

FieldRecord *CFieldTable::NextField(bool resetMdt, bool skipBypass) {
    while (FieldRecord *f = StepIteration()) {
        if (skipBypass && f->IsBypass()) continue;
        // Only the returned field loses its MDT bit; skipped bypass fields keep theirs.
        if (resetMdt) SetMDT(f, false);
        return f;
    }
    return nullptr;
}

FieldRecord *CFieldTable::NextModified(bool resetMdt, bool skipBypass) {
    while (FieldRecord *f = StepIteration()) {
        if (!f->IsModified()) continue;
        if (skipBypass && f->IsBypass()) continue;
        if (resetMdt) SetMDT(f, false);
        return f;
    }
    return nullptr;
}

// Searches by screen position and ignores resequencing. With fields at 10 and 30, both of length
// 5, positions 12 and 20 lead to 30, while 32 wraps to 10.
FieldRecord *CFieldTable::NextInputField(int pos, bool resetMdt, bool skipBypass) {
    if (m_count == 0) return nullptr;
    int from = 0;
    bool found = false;
    for (int i = 0; i < m_count; ++i) {
        if (m_fields[i].Contains(pos)) {
            from = i + 1;
            found = true;
            break;
        }
        if (m_fields[i].start > pos) {
            from = i;
            found = true;
            break;
        }
    }
    if (!found || from >= m_count) from = 0;
    for (int n = 0; n < m_count; ++n) {
        FieldRecord &f = m_fields[(from + n) % m_count];
        if (skipBypass && f.IsBypass()) continue;
        if (resetMdt) SetMDT(&f, false);
        return &f;
    }
    return nullptr;
}

FieldRecord *CFieldTable::PrevInputField(int pos, bool skipBypass) {
    if (m_count == 0) return nullptr;
    int from = m_count - 1;
    for (int i = 0; i < m_count; ++i) {
        if (m_fields[i].Contains(pos)) {
            from = i - 1;
            break;
        }
        if (m_fields[i].start > pos) {
            from = i == 0 ? 0 : i - 1;
            break;
        }
    }
    // Starting inside the first field gives -1, which wraps to the last field.
    if (from < 0) from = m_count - 1;
    for (int n = 0; n < m_count; ++n) {
        // The remainder of a negative number is not positive in C++, so the count is added: from
        // 0, n 1 and count 3 give index 2.
        FieldRecord &f = m_fields[((from - n) % m_count + m_count) % m_count];
        if (skipBypass && f.IsBypass()) continue;
        return &f;
    }
    return nullptr;
}
