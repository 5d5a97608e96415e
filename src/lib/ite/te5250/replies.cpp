// Replies to reads and AID keys, the query reply, and saved screens.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/trace.h"
#include "lib/ite/te5250/datastream.h"
#include "base/keycode.h"
#include "lib/ite/te5250/input.h"
#include "lib/ite/te5250/session.h"
#include "lib/ite/te5250/zevctrl.h"

namespace {

// Growable output bounded by a capacity: what would pass it is dropped.
struct BoundedOut {
    std::vector<uint8_t> bytes;
    size_t capacity;
    // Set by the first dropped byte and not reset by either Put, so a caller can test it once at
    // the end.
    bool full = false;
    void Put(uint8_t b) {
        if (bytes.size() < capacity)
            bytes.push_back(b);
        else
            full = true;
    }
    // High byte first: 0x0123 goes out as 01 23. Each half meets the capacity test by itself, so a
    // cut can fall between them.
    void Put16(unsigned v) {
        Put(static_cast<uint8_t>(v >> 8));
        Put(static_cast<uint8_t>(v));
    }
};

bool IsPfKey(int key) { return key >= KEY_PF1 && key <= KEY_PF24; }

// Whether the pending read carries the fields for this AID key.
bool ReadIncludesFields(uint8_t read, int aid, int32_t mask) {
    // A set bit withholds the fields for its function key: bit 0 belongs to KEY_PF1, so a mask of
    // 0x000004 makes KEY_PF1 + 2 answer without fields. IsPfKey is tested first because the shift
    // count would be out of range for other keys.
    const bool pfAllowed = IsPfKey(aid) && !((mask >> (aid - KEY_PF1)) & 1);
    switch (read) {
    case CMD_READ_INPUT_FIELDS:
    case CMD_READ_MDT_FIELDS:
        return aid == KEY_ENTER_REC || aid == KEY_ROLL_UP || aid == KEY_ROLL_DOWN || aid == KEY_AUTO ||
               aid == KEY_EDGE_TRIGGER || pfAllowed;
    case CMD_READ_MDT_ALTERNATE:
        return aid == KEY_ENTER_REC || aid == KEY_ROLL_UP || aid == KEY_ROLL_DOWN || pfAllowed;
    // An immediate read does not depend on a key, so neither the AID nor the mask matters.
    case CMD_READ_IMMEDIATE:
    case CMD_READ_IMMEDIATE_ALTERNATE:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Answers the pending read in three steps: the cursor and AID prefix, the field contents, then the
// control characters held with the read. The flags below turn the read command into a format, so
// the loop tests flags and not commands.
void CDataStream::SendInputFields() {
    CSession &s = *m_pSession;
    const uint8_t read = s.m_pendingRead;
    const bool immediate = read == CMD_READ_IMMEDIATE || read == CMD_READ_IMMEDIATE_ALTERNATE;
    // Reads that put an SBA before each field can leave out unmodified ones, since the address
    // says where each field belongs. Without addresses, every field that the iteration yields is
    // sent.
    const bool withSba = read == CMD_READ_MDT_FIELDS || read == CMD_READ_MDT_ALTERNATE ||
                         read == CMD_READ_IMMEDIATE_ALTERNATE;
    const bool mdtOnly = withSba;
    const bool nullsToBlank = read == CMD_READ_INPUT_FIELDS || read == CMD_READ_MDT_FIELDS ||
                              read == CMD_READ_IMMEDIATE;
    const uint8_t opcode = immediate ? OPCODE_READ_IMMEDIATE : OPCODE_PUT_GET;

    // Prefix, every position once, and an SBA with a TD header per field.
    BoundedOut out{{}, 3 + static_cast<size_t>(s.BufferSize()) + 6 * static_cast<size_t>(s.m_fieldTable->Count())};
    // Row and column count from 1, and a cursor below 0 is reported as 1, 1. Replies to immediate
    // reads start directly with field data.
    if (!immediate) {
        int col = 1, row = 1;
        if (s.m_cursor >= 0) s.PositionToColRow(s.m_cursor, &col, &row);
        out.Put(static_cast<uint8_t>(row));
        out.Put(static_cast<uint8_t>(col));
        out.Put(CInput::TnKeyToAID(s.m_pendingAid));
    }
    CFieldTable &t = *s.m_fieldTable;
    if (ReadIncludesFields(read, s.m_pendingAid, t.m_commandKeyMask)) {
        const uint8_t *buf = s.ScreenBuffer();
        // The iteration position lives in the table, so without this the loop would go on from
        // where an earlier walk stopped.
        t.StartIteration();
        while (FieldRecord *f = mdtOnly ? t.NextModified(true, false) : t.NextField(true, false)) {
            const int start = f->start;
            const int end = std::min(f->start + f->length, s.BufferSize());
            int col, row;
            s.PositionToColRow(start, &col, &row);
            // Transparent data can hold byte values that look like orders, so it is sent
            // unchanged, with no null trimmed or blanked and no sign folded. ORDER_TD and the
            // two-byte length tell the reader how much to take as plain data.
            if (f->transparency) {
                if (withSba) {
                    out.Put(ORDER_SBA);
                    out.Put(static_cast<uint8_t>(row));
                    out.Put(static_cast<uint8_t>(col));
                    out.Put(ORDER_TD);
                    out.Put16(static_cast<unsigned>(f->length));
                }
                for (int p = start; p < end; ++p) out.Put(buf[p]);
                continue;
            }
            if (withSba) {
                out.Put(ORDER_SBA);
                out.Put(static_cast<uint8_t>(row));
                out.Put(static_cast<uint8_t>(col));
            }
            int last = end;
            // Trailing nulls are dropped only where addresses separate the fields. C1 00 C2 00 00
            // goes out as C1 40 C2 for CMD_READ_MDT_FIELDS, as C1 00 C2 for CMD_READ_MDT_ALTERNATE
            // and as C1 40 C2 40 40 for CMD_READ_INPUT_FIELDS. With addresses, an all-null field
            // sends just its SBA.
            if (withSba)
                while (last > start && buf[last - 1] == 0) --last;
            std::vector<uint8_t> bytes;
            for (int p = start; p < last; ++p) bytes.push_back(buf[p] == 0 && nullsToBlank ? 0x40 : buf[p]);
            // A trailing minus (0x60) is folded into the zone of the digit before it: F1 F2 60
            // becomes F1 D2, one byte shorter. A field that held only the minus ends up empty,
            // hence the second test.
            if ((f->ffw & FFW_SHIFT_MASK) == FFW_SIGNED_NUMERIC && !bytes.empty() && bytes.back() == 0x60) {
                bytes.pop_back();
                if (!bytes.empty()) bytes.back() = static_cast<uint8_t>((bytes.back() & 0x0F) | 0xD0);
            }
            for (uint8_t b : bytes) out.Put(b);
        }
    }
    if (out.full)
        TracePrintf(TRACE_NETREC | TRACE_ERROR, "%s: reply cut at %zu bytes\n", "CDataStream::SendInputFields",
                    out.capacity);
    SendRecord(0, opcode, out.bytes.size(), out.bytes.data());
    // The control characters take effect only after the reply has gone out. Both are copied first,
    // so nothing ApplyCC1 does to the session can change what ApplyCC2 gets.
    if (!immediate) {
        const uint8_t cc1 = s.m_cc1, cc2 = s.m_cc2;
        ApplyCC1(cc1);
        ApplyCC2(cc2);
    }
    s.m_pendingAid = 0;
    s.m_cc1 = s.m_cc2 = 0;
    s.m_pendingRead = 0;
}

// Sends a query reply of fixed layout in which only the cursor, the device type, the model text
// and byte 50 vary. Bytes not assigned here go out as zero from the initialiser.
void CDataStream::WriteStructuredField() {
    CSession &s = *m_pSession;
    const bool wide = GetEventTarget()->ModelIndex() == 1;
    uint8_t q[61] = {};
    int col = 1, row = 1;
    if (s.m_cursor >= 0) s.PositionToColRow(s.m_cursor, &col, &row);
    q[0] = static_cast<uint8_t>(row);
    q[1] = static_cast<uint8_t>(col);
    q[2] = 0x88;
    // The two length bytes count themselves and all that follows: 0x003A is 58, and with the three
    // bytes before them that makes the 61 of q. They must change together with the array size.
    q[3] = 0x00;
    q[4] = 0x3A;
    q[5] = 0xD9;
    q[6] = 0x70;
    q[7] = 0x80;
    q[8] = 0x06;
    q[9] = 0x00;
    q[29] = 0x01;
    // Device type and model as EBCDIC text ("3179" "002", "3477" "0FC"):
    // hosts and protocol decoders read them as characters.
    const uint8_t narrowType[4] = {0xF3, 0xF1, 0xF7, 0xF9}, wideType[4] = {0xF3, 0xF4, 0xF7, 0xF7};
    const uint8_t narrowModel[3] = {0xF0, 0xF0, 0xF2}, wideModel[3] = {0xF0, 0xC6, 0xC3};
    std::memcpy(q + 30, wide ? wideType : narrowType, 4);
    std::memcpy(q + 34, wide ? wideModel : narrowModel, 3);
    q[37] = 0x02;
    q[44] = 0x01;
    q[45] = 0x00;
    q[49] = 0x7F;
    q[50] = wide ? 0x51 : 0x11;
    SendRecord(0, OPCODE_PUT_GET, sizeof q, q);
}

// Encodes read[first..last], both ends included, as raw bytes and three-byte runs of 0x11, value,
// count: five 0x40 become 11 40 05. Output beyond count is counted but not written, so the result
// must be compared with count before the output is used.
size_t CDataStream::EncodeRle(const uint8_t *read, int first, int last, uint8_t *write, size_t count) {
    size_t n = 0;
    auto put = [&](uint8_t b) {
        if (n < count) write[n] = b;
        ++n;
    };
    int p = first;
    while (p <= last) {
        const uint8_t b = read[p];
        // The count has one byte, so a run ends at 255: 300 equal bytes become a run of 255 and
        // one of 45.
        int run = 1;
        while (p + run <= last && read[p + run] == b && run < 255) ++run;
        // Runs of 0x11 are always escaped, whatever their length: a raw
        // 0x11 would read back as the start of a run.
        if (run >= 4 || b == 0x11) {
            put(0x11);
            put(b);
            put(static_cast<uint8_t>(run));
            p += run;
            continue;
        }
        // Three or fewer equal bytes gain nothing from a three-byte run. One is written, and the
        // rest are measured again on the next pass.
        put(b);
        ++p;
    }
    return n;   // more than count means the output was cut
}

// Reverses EncodeRle and returns the bytes written, or -1 for a run that is cut short or overflows
// the target. The buffer may then be partly filled. A short result is not an error here, so
// RestoreScreen compares it with the exact size it needs.
long CDataStream::DecodeRle(const uint8_t *encoded, size_t count, uint8_t *buffer, size_t capacity) {
    size_t n = 0;
    for (size_t i = 0; i < count;) {
        size_t run = 1;
        uint8_t b = encoded[i];
        if (b == 0x11) {
            if (i + 2 >= count) return -1;   // an escape cut short
            b = encoded[i + 1];
            run = encoded[i + 2];
            i += 3;
        } else {
            ++i;
        }
        // n stays at or below capacity, so the subtraction cannot wrap.
        if (run > capacity - n) return -1;   // more than the target holds
        std::fill(buffer + n, buffer + n + run, b);
        n += run;
    }
    return static_cast<long>(n);
}

// Writes the session state as a CMD_RESTORE_SCREEN command, so that the record can later be handed
// back as it stands. RestoreScreen reads the same sequence, so a change of order or width here
// must be made there too.
void CDataStream::SaveScreen() {
    CSession &s = *m_pSession;
    CFieldTable &t = *s.m_fieldTable;
    // Room for the widest screen with every field, whatever it holds: an
    // encoded byte takes at most two (a lone 0x11 and its neighbour four).
    const size_t capacity = 27 + 8 * static_cast<size_t>(t.Count()) + 1 + 2 * s.m_CurSize.cx + 1 + 2 +
                            2 * static_cast<size_t>(s.BufferSize()) + 1;
    BoundedOut out{{}, capacity};
    out.Put(ORDER_ESC);
    out.Put(CMD_RESTORE_SCREEN);
    out.Put16(0);   // length, filled in below
    out.Put16(static_cast<unsigned>(s.m_CurSize.cx));
    out.Put16(static_cast<unsigned>(s.m_CurSize.cy));
    out.Put16(static_cast<unsigned>(s.m_cursor));
    out.Put16(s.m_homePosition < 0 ? 0xFFFF : static_cast<unsigned>(s.m_homePosition));
    out.Put16(static_cast<unsigned>(s.m_pendingAid));
    out.Put16(s.m_pendingRead);
    out.Put(s.m_cc1);
    out.Put(s.m_cc2);
    out.Put(static_cast<uint8_t>(s.m_keyboardState));
    out.Put(static_cast<uint8_t>(s.m_savedKeyboardState));
    out.Put(static_cast<uint8_t>((s.m_redraw ? 0x01 : 0) | (t.m_fieldNavigation ? 0x02 : 0) | (s.m_invited ? 0x04 : 0)));
    out.Put(static_cast<uint8_t>(t.m_errorRow));
    out.Put(static_cast<uint8_t>(t.m_resequenceStart));
    out.Put(static_cast<uint8_t>(t.m_commandKeyMask >> 16));
    out.Put(static_cast<uint8_t>(t.m_commandKeyMask >> 8));
    out.Put(static_cast<uint8_t>(t.m_commandKeyMask));
    out.Put(static_cast<uint8_t>(t.Count()));   // 256 fields are written as 0
    for (int i = 0; i < t.Count(); ++i) {
        const FieldRecord &f = *t.At(i);
        out.Put16(static_cast<unsigned>(f.start));
        out.Put16(static_cast<unsigned>(f.length));
        out.Put16(f.ffw);
        out.Put(static_cast<uint8_t>(f.nextIndex));
        out.Put(static_cast<uint8_t>((f.transparency ? 0x01 : 0) | (f.edgeTrigger ? 0x02 : 0) | (f.selector ? 0x04 : 0)));
    }
    std::vector<uint8_t> enc(capacity);
    // A length of 0 tells RestoreScreen that no error line was saved.
    size_t e = 0;
    if (s.m_savedErrorLine) {
        e = EncodeRle(s.m_savedErrorLine.get(), 0, s.m_CurSize.cx - 1, enc.data(), enc.size());
        if (e > 255 || e > enc.size()) e = 0;   // cannot be described by its one length byte
    }
    out.Put(static_cast<uint8_t>(e));
    for (size_t i = 0; i < e; ++i) out.Put(enc[i]);
    size_t sl = EncodeRle(s.ScreenBuffer(), 0, s.LastPosition(), enc.data(), enc.size());
    sl = std::min(sl, enc.size());
    out.Put16(static_cast<unsigned>(sl));
    for (size_t i = 0; i < sl; ++i) out.Put(enc[i]);
    if (out.full)
        TracePrintf(TRACE_NETREC | TRACE_ERROR, "%s: save data cut at %zu bytes\n", "CDataStream::SaveScreen",
                    capacity);
    // The length leaves out the ESC, the command byte and its own two bytes, because RestoreScreen
    // counts from just after the length.
    const size_t length = out.bytes.size() - 4;
    out.bytes[2] = static_cast<uint8_t>(length >> 8);
    out.bytes[3] = static_cast<uint8_t>(length);
    SendRecord(0, OPCODE_SAVE_SCREEN, out.bytes.size(), out.bytes.data());
}

// Reads back what SaveScreen wrote, starting at the length. Everything is parsed into locals, and
// the session is filled only after the last check, so no value from a refused record reaches it.
// The order of the second half matters: size first, then state, fields, cursor and screen
// contents.
bool CDataStream::RestoreScreen() {
    CSession &s = *m_pSession;
    CTe5250Ctrl *ctrl = GetEventTarget();
    auto refuse = [&](const char *why) {
        TracePrintf(TRACE_NETREC | TRACE_ERROR, "%s: %s\n", "CDataStream::RestoreScreen", why);
        SendNegativeResponse(SENSE_SHORT);
        return false;
    };
    if (Remaining() < 2) return refuse("no length");
    const size_t length = static_cast<size_t>(At()[0]) << 8 | At()[1];
    if (Remaining() < 2 + length) return refuse("length beyond the record");
    const uint8_t *d = At() + 2;
    size_t i = 0;
    // Clamping i keeps the subtraction from wrapping. get8 and get16 check nothing themselves, so
    // each group of reads needs a have call first.
    auto have = [&](size_t n) { return n <= length - std::min(i, length); };
    auto get8 = [&]() { return d[i++]; };
    auto get16 = [&]() {
        const unsigned v = static_cast<unsigned>(d[i]) << 8 | d[i + 1];
        i += 2;
        return v;
    };

    // Everything is read and checked first; only a whole valid save is taken.
    if (!have(23)) return refuse("fixed part cut short");
    const int cols = static_cast<int>(get16());
    const int rows = static_cast<int>(get16());
    if (!(cols == TE5250_NORMAL_COLUMNS && rows == TE5250_NORMAL_ROWS) &&
        !(cols == TE5250_ALT_COLUMNS && rows == TE5250_ALT_ROWS))
        return refuse("screen size not supported");
    const int size = cols * rows;
    const int cursor = static_cast<int>(get16());
    const unsigned home = get16();
    const int aid = static_cast<int>(get16());
    const unsigned read = get16();
    const uint8_t cc1 = get8(), cc2 = get8();
    const int state = get8(), saved = get8();
    const uint8_t flags = get8();
    const int errorRow = get8();
    const int reseq = get8();
    // Built in separate statements because the order of get8 calls within one expression is not
    // fixed, and each call moves i.
    int32_t mask = get8() << 16;
    mask |= get8() << 8;
    mask |= get8();
    const int fields = get8();
    if (cursor >= size) return refuse("cursor outside the screen");
    if (home != 0xFFFF && static_cast<int>(home) >= size) return refuse("home outside the screen");
    if (aid != 0 && !CInput::IsAidKey(aid)) return refuse("not an AID key");
    if (state > KBD_SYSREQ || saved > KBD_SYSREQ) return refuse("keyboard state");

    struct SavedField {
        int start, length;
        uint16_t ffw;
        int next;
        uint8_t flags;
    };
    std::vector<SavedField> saved_fields;
    std::vector<uint8_t> errorLine;
    std::vector<uint8_t> screen(size, 0);
    size_t e = 0;
    const size_t restStart = i;
    // The fields, the saved error line and the screen; false when they do
    // not fit the record or their targets.
    auto parseRest = [&](int count) {
        // parseRest may run twice, so it rewinds and empties what a failed first try left. The
        // screen needs no clearing, since success requires a decode that fills every position.
        i = restStart;
        saved_fields.clear();
        errorLine.clear();
        // Starting at -2 lets the first field begin at position 0.
        int lastEnd = -2;
        for (int k = 0; k < count; ++k) {
            if (!have(8)) return false;
            SavedField f;
            f.start = static_cast<int>(get16());
            f.length = static_cast<int>(get16());
            f.ffw = static_cast<uint16_t>(get16());
            f.next = get8();
            f.flags = get8();
            // Fields must ascend with at least one position between them: after a field at 10 of
            // length 5, lastEnd is 14, so a start of 15 is refused and 16 is accepted.
            if (f.length < 1 || f.start + f.length > size || f.start <= lastEnd + 1) return false;
            lastEnd = f.start + f.length - 1;
            saved_fields.push_back(f);
        }
        if (!have(1)) return false;
        e = get8();
        if (e) {
            if (!have(e)) return false;
            errorLine.assign(cols, 0);
            if (DecodeRle(d + i, e, errorLine.data(), errorLine.size()) != cols) return false;
            i += e;
        }
        if (!have(2)) return false;
        const size_t sl = get16();
        if (!have(sl)) return false;
        return DecodeRle(d + i, sl, screen.data(), screen.size()) == size;
    };
    // The count has one byte: a table of all 256 fields is saved as 0.
    if (!parseRest(fields) && !(fields == 0 && parseRest(FIELD_MAX_INPUT))) return refuse("fields, error line or screen");

    // Init replaces the field table and buffer and resets much of the state set below, so it must
    // run before those assignments and before the reference t is taken.
    if (s.m_CurSize != (CSize{cols, rows})) {
        s.m_CurSize = CSize{cols, rows};
        ctrl->SyncDisplaySize();
        s.Init();
    }
    s.m_homePosition = home == 0xFFFF ? -1 : static_cast<int>(home);
    s.m_pendingAid = aid;
    s.m_pendingRead = static_cast<uint8_t>(read);
    s.m_cc1 = cc1;
    s.m_cc2 = cc2;
    s.m_keyboardState = state;
    // LockKeyboard changes only an unlocked state, so here it raises the inhibit status and leaves
    // the restored state alone.
    if (state != KBD_UNLOCKED) s.LockKeyboard(true);
    s.m_savedKeyboardState = saved;

    CFieldTable &t = *s.m_fieldTable;
    t.Clear(rows);
    s.m_redraw = (flags & 0x01) ? 1 : 0;
    t.m_fieldNavigation = (flags & 0x02) ? 1 : 0;
    s.m_invited = (flags & 0x04) ? 1 : 0;
    t.m_resequenceStart = reseq;
    t.m_commandKeyMask = mask;
    for (const SavedField &f : saved_fields) {
        s.m_lastOrder = ORDER_SBA;
        // AddField is given no start position, so the cursor is placed one before the field for
        // it. The saved cursor is put back after the loop.
        s.m_cursor = f.start - 1;
        const uint32_t r = t.AddField(true, f.ffw, f.length, FIELD_NO_SEQUENCE, f.flags & 0x01, (f.flags & 0x02) ? 1 : 0,
                                      (f.flags & 0x04) ? 1 : 0);
        if (r <= FIELD_NO_END_ATTR) t.At(t.Count() - 1)->nextIndex = f.next;
    }
    s.m_lastOrder = 0;
    s.m_cursor = cursor;
    s.m_currentField = s.FindField(s.m_cursor);
    t.SetErrorLine(errorRow >= 1 && errorRow <= rows ? errorRow : rows, cols);
    s.m_savedErrorLine.reset();
    if (e) {
        s.m_savedErrorLine = std::make_unique<uint8_t[]>(cols);
        std::memcpy(s.m_savedErrorLine.get(), errorLine.data(), cols);
    }
    // Copied after the fields are added, so that the saved image decides what the buffer holds.
    std::memcpy(s.ScreenBuffer(), screen.data(), screen.size());
    int col, row;
    s.PositionToColRow(s.m_cursor, &col, &row);
    // The display counts columns from 0 and rows upward from the bottom: of 24 rows, row 1 becomes
    // 23 and row 24 becomes 0.
    ctrl->SetDisplayCursor(col - 1, rows - row);
    s.m_redraw = 1;
    return true;
}
