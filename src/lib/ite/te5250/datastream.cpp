/*
 * Interprets 5250 records from the host and builds the records that answer them. A finished record
 * is copied, its opcode sets the keyboard and invite state, and ProcessData then walks the bytes:
 * commands follow ESC, orders act on the buffer or the field table, and the rest is stored as
 * screen data. Position, cursor and pending reads live in the session, so the methods work
 * together through it and not through arguments. A false result means that a negative response was
 * requested and the rest of the record is abandoned. Replies leave through SendRecord, which needs
 * the session to be invited.
 */
#include "lib/ite/te5250/datastream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/trace.h"
#include "lib/ite/te5250/session.h"
#include "lib/ite/te5250/zevctrl.h"

namespace {

// ESC is excluded first because it introduces a command. The ranges take in bytes that
// ProcessOrder doesn't know, so these end in a negative response instead of appearing as text.
bool IsOrderByte(uint8_t b) {
    if (b == ORDER_ESC) return false;
    return (b >= 0x01 && b <= 0x0D) || (b >= 0x10 && b <= 0x1B) || b == 0x1D || b == 0x1F;
}

// High byte first: 0x01 0x2C is 300.
unsigned Be16(const uint8_t *p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

}  // namespace

CDataStream::CDataStream(CSession *session) : m_pSession(session) {}

CTe5250Ctrl *CDataStream::GetEventTarget() const { return m_pSession->GetEventTarget(); }

// The comparison comes first because the subtraction is unsigned and would wrap to a huge count if
// the position had passed the end.
size_t CDataStream::Remaining() const {
    const CSession &s = *m_pSession;
    return s.m_parsePos < s.m_recordEnd ? s.m_recordEnd - s.m_parsePos : 0;
}

// Valid for reading only while Remaining() isn't 0, so callers test that first.
const uint8_t *CDataStream::At() const { return m_pSession->m_parseData + m_pSession->m_parsePos; }

void CDataStream::DoReadMessage(int endOfRecord) {
    if (!endOfRecord) return;
    CSession &s = *m_pSession;
    if (s.RecordOverflowed()) {
        TracePrintf(TRACE_NETREC | TRACE_ERROR, "%s: record longer than %zu bytes dropped\n",
                    "CDataStream::DoReadMessage", CSession::kRecordCap);
        // The record is emptied before the answer goes out, so the next one starts from nothing.
        s.EmptyRecord();
        SendNegativeResponse(SENSE_SHORT);
        return;
    }
    // Parsed from a copy, so that whatever arrives while the record is
    // processed starts a record of its own.
    std::vector<uint8_t> record(s.Record());
    s.EmptyRecord();
    ProcessRecord(record.data(), record.size());
}

void CDataStream::ProcessRecord(const uint8_t *record, size_t length) {
    CSession &s = *m_pSession;
    CTe5250Ctrl *ctrl = GetEventTarget();
    // The length and opcode are read at fixed offsets below, so a shorter record can't be looked
    // at. It gets no answer.
    if (length < HEADER_5250_SIZE) {
        TracePrintf(TRACE_NETREC | TRACE_ERROR, "%s: record of %zu bytes has no header\n",
                    "CDataStream::DoReadMessage", length);
        return;
    }
    const unsigned headerLength = Be16(record);
    const uint8_t opcode = record[9];
    if (TraceEnabled(TRACE_NETREC)) {
        TracePrintf(TRACE_NETREC, "\n\nRECEIVED A PACKET\n");
        TracePrintf(TRACE_NETREC, "HEADER == \n");
        TracePrintf(TRACE_NETREC, "\tm_length: %d\n", headerLength);
        TracePrintf(TRACE_NETREC, "\tm_RecordType: %4x\n", Be16(record + 2));
        TracePrintf(TRACE_NETREC, "\tm_res1: %4x\n", Be16(record + 4));
        TracePrintf(TRACE_NETREC, "\tm_varLength: %4x\n", record[6]);
        TracePrintf(TRACE_NETREC, "\tm_flags: %4x\n", record[7]);
        TracePrintf(TRACE_NETREC, "\tm_Opcode: %4x\n", opcode);
    }
    // A mismatch is traced and nothing more: the parse is bounded by the bytes received, not by
    // the length the header claims.
    if (headerLength != length)
        TracePrintf(TRACE_NETREC | TRACE_ERROR, "%s: headerLength (0x%04x) != actualLength (0x%04x)\n",
                    "CDataStream::DoReadMessage", headerLength, static_cast<unsigned>(length));
    TraceHexDumpEbcdic(TRACE_NETREC, "EBCDIC Record Dump", record, length);

    // Kept for the parse, restored after: a local record may be processed
    // while nothing else is.
    const uint8_t *savedData = s.m_parseData;
    const size_t savedPos = s.m_parsePos, savedEnd = s.m_recordEnd;
    s.m_parseData = record;
    s.m_parsePos = HEADER_5250_SIZE;
    s.m_recordEnd = length;

    switch (opcode) {
    case OPCODE_NOP:
        break;
    case OPCODE_INVITE:
    case OPCODE_PUT_GET:
    case OPCODE_SAVE_SCREEN:
    case OPCODE_RESTORE_SCREEN:
    case OPCODE_READ_IMMEDIATE:
    case OPCODE_READ_SCREEN:
        s.LockKeyboard(true);
        // The invite is set before the data is parsed because commands in it may answer at once,
        // and SendRecord drops replies without it. The keyboard is also unlocked first, so that
        // orders in the data can lock it again.
        s.m_invited = 1;
        s.UnlockKeyboard();
        ProcessData(false);
        break;
    case OPCODE_OUTPUT:
        s.LockKeyboard(true);
        // Output must start with a command. This opcode doesn't touch m_invited, so whether an
        // error is answered depends on the earlier state.
        if (Remaining() && *At() == ORDER_ESC)
            ProcessData(false);
        else
            TracePrintf(TRACE_3270 | TRACE_ERROR,
                        "%s: Received OPCODE_OUTPUT with no following ORDER_COMMAND. Ignoring.\n",
                        "CDataStream::DoReadMessage");
        break;
    case OPCODE_CANCEL_INVITE:
        s.LockKeyboard(true);
        // Raised just long enough for SendRecord to let the confirmation through, then cleared.
        s.m_invited = 1;
        SendRecord(0, OPCODE_CANCEL_INVITE, 0, nullptr);
        s.m_invited = 0;
        s.m_pendingRead = 0;
        s.m_cc1 = s.m_cc2 = 0;
        s.LockKeyboard(true);
        break;
    // The message light records change nothing about the keyboard.
    case OPCODE_MESSAGE_ON:
        ctrl->MessageLightOn();
        ProcessData(false);
        break;
    case OPCODE_MESSAGE_OFF:
        ctrl->MessageLightOff();
        ProcessData(false);
        break;
    default:
        TracePrintf(TRACE_NETREC, "Got Unsupported Opcode: %d\n", opcode);
        break;
    }

    s.m_parseData = savedData;
    s.m_parsePos = savedPos;
    s.m_recordEnd = savedEnd;

    // Orders and commands only mark the screen as changed, so a record with many of them is
    // painted once, after it has been parsed.
    if (s.m_redraw) {
        s.m_redraw = 0;
        s.Redraw(0, s.LastPosition());
        ctrl->FlushRuns();
    }
}

// Runs at two levels. The outer call handles commands; Write To Display calls back with inWrite
// set, and that inner call returns at the next ESC without consuming it, so the outer loop finds
// the command there.
bool CDataStream::ProcessData(bool inWrite) {
    CSession &s = *m_pSession;
    size_t dataStart = 0;
    bool inData = false;
    // Traces the run of plain data that ends at the current position, so it must be called before
    // the position moves past the byte that ended the run.
    auto endData = [&]() {
        if (inData && TraceEnabled(TRACE_NETREC)) {
            TraceHexDump(TRACE_NETREC, "CDataStream::ProcessData", s.m_parseData + dataStart, s.m_parsePos - dataStart);
            TraceHexDumpEbcdic(TRACE_NETREC, "CDataStream::ProcessData", s.m_parseData + dataStart,
                               s.m_parsePos - dataStart);
        }
        inData = false;
    };
    for (;;) {
        if (!Remaining()) {
            endData();
            s.m_lastOrder = 0;
            return true;
        }
        const uint8_t b = *At();
        if (IsOrderByte(b)) {
            endData();
            ++s.m_parsePos;
            if (!ProcessOrder(b)) return false;
            s.m_lastOrder = b;
            continue;
        }
        if (b == ORDER_ESC) {
            endData();
            if (inWrite) return true;
            ++s.m_parsePos;
            if (!Remaining()) {
                SendNegativeResponse(SENSE_SHORT);
                return false;
            }
            if (!ProcessCommand()) return false;
            continue;
        }
        // Skipped without storing anything or moving the cursor.
        if (b == 0xFF) {
            TracePrintf(TRACE_NETREC, "ENTERED 0xFF\n");
            ++s.m_parsePos;
            continue;
        }
        // The cursor may stand one past the last cell after the screen has been filled. That is an
        // error only when another data byte arrives.
        if (s.m_cursor > s.LastPosition()) {
            TracePrintf(TRACE_NETREC, "Bad byte was %x\n", b);
            SendNegativeResponse(SENSE_FIELD_PAST_SCREEN);
            return false;
        }
        if (!inData) {
            inData = true;
            dataStart = s.m_parsePos;
        }
        // ProcessSBA uses -1 for the place before the first cell; plain data starts at 0.
        if (s.m_cursor < 0) s.m_cursor = 0;
        s.ScreenBuffer()[s.m_cursor++] = b;
        ++s.m_parsePos;
    }
}

// The order byte has been consumed already, so the position is at its first operand. The orders
// that change cells or fields ask for a redraw.
bool CDataStream::ProcessOrder(uint8_t order) {
    CSession &s = *m_pSession;
    switch (order) {
    case ORDER_SOH:
        return ProcessSOH();
    case ORDER_RA:
        s.m_redraw = 1;
        return ProcessRA();
    case ORDER_EA:
        s.m_redraw = 1;
        return ProcessEA();
    case ORDER_TD:
        s.m_redraw = 1;
        return ProcessTD();
    case ORDER_SBA:
        return ProcessSBA();
    case ORDER_IC:
        return ProcessIC(true);
    case ORDER_MC:
        return ProcessIC(false);
    case ORDER_SF:
        s.m_redraw = 1;
        return ProcessStartOfField();
    default:
        TracePrintf(TRACE_NETREC, "Got unsupported order %x\n", order);
        SendNegativeResponse(SENSE_UNSUPPORTED);
        return false;
    }
}

// Reads row and column; false after sending the negative response.
bool CDataStream::ReadAddress(int *position) {
    CSession &s = *m_pSession;
    if (Remaining() < 2) {
        SendNegativeResponse(SENSE_SHORT);
        return false;
    }
    const int row = At()[0], col = At()[1];
    // Rows and columns count from 1, so 0 is refused.
    if (row < 1 || row > s.m_CurSize.cy || col < 1 || col > s.m_CurSize.cx) {
        SendNegativeResponse(SENSE_BAD_ADDRESS);
        return false;
    }
    *position = s.Position(col, row);
    // The address is consumed only when it is valid. Callers that need bytes behind it must read
    // them first or count from the new position.
    s.m_parsePos += 2;
    return true;
}

bool CDataStream::ProcessSOH() {
    CSession &s = *m_pSession;
    if (!Remaining()) {
        SendNegativeResponse(SENSE_SHORT);
        return false;
    }
    const int length = *At();
    // The length doesn't count its own byte, hence the + 1 below and h[0] being the length itself.
    if (length == 0 || length > 7) {
        SendNegativeResponse(SENSE_BAD_SOH_LENGTH);
        return false;
    }
    if (Remaining() < static_cast<size_t>(length) + 1) {
        SendNegativeResponse(SENSE_SHORT);
        return false;
    }
    const uint8_t *h = At();   // h[n] is header byte n
    s.m_parsePos += length + 1;

    s.LockKeyboard(true);
    s.m_cursor = 0;
    s.m_homePosition = -1;
    s.m_pendingCursor = -1;
    s.m_currentField = nullptr;
    s.m_keyboardState = KBD_LOCKED;
    // Clearing sets the error line to the last row, so the header values must be applied after it.
    ClearFormatTable();

    CFieldTable &t = *s.m_fieldTable;
    if (length >= 1) t.m_fieldNavigation = (h[1] & 0x10) ? 1 : 0;
    if (length >= 3) t.m_resequenceStart = h[3];
    if (length >= 4 && h[4]) {
        // Byte 4 counts rows from 1. With 0 or a row outside the screen, the last row set by the
        // clear stays.
        if (h[4] <= s.m_CurSize.cy)
            t.SetErrorLine(h[4], s.m_CurSize.cx);
        else
            TracePrintf(TRACE_NETREC | TRACE_ERROR, "%s: error line %d outside the screen ignored\n",
                        "CDataStream::ProcessSOH", h[4]);
    }
    if (length >= 5) {
        // Three bytes, highest first; those the header leaves out count as 0. A length of 6 with
        // 0x80 0x01 gives 0x800100.
        uint32_t mask = static_cast<uint32_t>(h[5]) << 16;
        if (length >= 6) mask |= static_cast<uint32_t>(h[6]) << 8;
        if (length >= 7) mask |= h[7];
        t.m_commandKeyMask = static_cast<int32_t>(mask);
    }
    return true;
}

bool CDataStream::ProcessRA() {
    CSession &s = *m_pSession;
    if (Remaining() < 3) {
        SendNegativeResponse(SENSE_SHORT);
        return false;
    }
    // Read before ReadAddress, which moves the position past the two address bytes.
    const uint8_t ch = At()[2];
    int target;
    if (!ReadAddress(&target)) return false;
    if (s.m_cursor < 0) s.m_cursor = 0;
    // A target equal to the cursor is allowed and fills one cell.
    if (target < s.m_cursor) {
        SendNegativeResponse(SENSE_ADDRESS_BEFORE_CURSOR);
        return false;
    }
    ++s.m_parsePos;
    TracePrintf(TRACE_NETREC, "%s: Repeating 0x%02x at %d (%d %d) %d times \n", "CDataStream::ProcessRA", ch,
                s.m_cursor, s.m_cursor % s.m_CurSize.cx + 1, s.m_cursor / s.m_CurSize.cx + 1,
                target - s.m_cursor + 1);
    // The target is included. On 80 columns, with the cursor at 80 and the address row 2, column
    // 80, the target is 159: 80 cells are filled and the cursor goes to 160. A target in the last
    // cell leaves the cursor one past the screen.
    std::fill(s.ScreenBuffer() + s.m_cursor, s.ScreenBuffer() + target + 1, ch);
    s.m_cursor = target + 1;
    return true;
}

bool CDataStream::ProcessEA() {
    CSession &s = *m_pSession;
    if (Remaining() < 3) {
        SendNegativeResponse(SENSE_SHORT);
        return false;
    }
    const int length = At()[2];
    // The length counts itself and the attribute types after it. A length of 2 means one type, so
    // the order needs 3 + 1 = 4 bytes here.
    if (length < 2 || length > 5 || Remaining() < 3 + static_cast<size_t>(length - 1)) {
        SendNegativeResponse(SENSE_SHORT);
        return false;
    }
    int target;
    if (!ReadAddress(&target)) return false;
    if (s.m_cursor < 0) s.m_cursor = 0;
    if (target < s.m_cursor) {
        SendNegativeResponse(SENSE_ADDRESS_BEFORE_CURSOR);
        return false;
    }
    // ReadAddress took the first two bytes. The types are skipped unread: the range is set to zero
    // whatever they name.
    s.m_parsePos += length;   // the length byte and the attribute types
    std::fill(s.ScreenBuffer() + s.m_cursor, s.ScreenBuffer() + target + 1, 0);
    s.m_cursor = target + 1;
    return true;
}

bool CDataStream::ProcessTD() {
    CSession &s = *m_pSession;
    if (Remaining() < 2) {
        SendNegativeResponse(SENSE_SHORT);
        return false;
    }
    // The length doesn't include its own two bytes.
    const size_t length = Be16(At());
    if (Remaining() < 2 + length) {
        SendNegativeResponse(SENSE_SHORT);
        return false;
    }
    if (s.m_cursor < 0) s.m_cursor = 0;
    // Tests the last cell to be written, so data that ends exactly in the last cell passes. A
    // length of 0 writes nothing and is let through.
    if (length && static_cast<long>(s.m_cursor) + static_cast<long>(length) - 1 > s.LastPosition()) {
        SendNegativeResponse(SENSE_TD_PAST_SCREEN);
        return false;
    }
    const uint8_t *data = At() + 2;
    TracePrintf(TRACE_NETREC, "%s: Transparent Data %d bytes at %d %d ", "CDataStream::ProcessTD",
                static_cast<int>(length), s.m_cursor % s.m_CurSize.cx + 1, s.m_cursor / s.m_CurSize.cx + 1);
    TraceHexDump(TRACE_NETREC, "CDataStream::ProcessTD", data, length);
    // 0xFF leaves its cell as it was but still takes up a position: FF C1 at 100 changes only cell
    // 101 and moves the cursor to 102.
    for (size_t i = 0; i < length; ++i)
        if (data[i] != 0xFF) s.ScreenBuffer()[s.m_cursor + i] = data[i];
    s.m_cursor += static_cast<int>(length);
    s.m_parsePos += 2 + length;
    return true;
}

bool CDataStream::ProcessSBA() {
    CSession &s = *m_pSession;
    if (Remaining() < 2) {
        SendNegativeResponse(SENSE_SHORT);
        return false;
    }
    const int row = At()[0], col = At()[1];
    // Row 1, column 0 before a start of field: the field's attribute has
    // no position and its data begins at position 0.
    if (row == 1 && col == 0 && Remaining() >= 3 && At()[2] == ORDER_SF) {
        // Only the address is consumed; the start-of-field byte was just looked at and is
        // processed next. With -1 as the cursor, the cell after the attribute is 0.
        s.m_cursor = -1;
        s.m_parsePos += 2;
        TracePrintf(TRACE_NETREC, "%s: SBA to %d %d\n", "CDataStream::ProcessSBA", row, col);
        return true;
    }
    if (row < 1 || row > s.m_CurSize.cy || col < 1 || col > s.m_CurSize.cx) {
        TracePrintf(TRACE_NETREC, "%s: SBA error row = %d col = %d session->m_CurSize = {%d,%d}\n",
                    "CDataStream::ProcessSBA", row, col, s.m_CurSize.cx, s.m_CurSize.cy);
        SendNegativeResponse(SENSE_BAD_ADDRESS);
        return false;
    }
    s.m_cursor = s.Position(col, row);
    s.m_parsePos += 2;
    TracePrintf(TRACE_NETREC, "%s: SBA to %d %d\n", "CDataStream::ProcessSBA", row, col);
    return true;
}

bool CDataStream::ProcessIC(bool insertCursor) {
    CSession &s = *m_pSession;
    int pos;
    if (!ReadAddress(&pos)) return false;
    s.m_cursor = pos;
    // Kept until ApplyCC2 places the cursor. Both orders set it, but only the insert-cursor form
    // also defines the home position.
    s.m_pendingCursor = pos;
    if (insertCursor) s.m_homePosition = pos;
    return true;
}

bool CDataStream::ProcessStartOfField() {
    CSession &s = *m_pSession;
    auto shortOrder = [&]() {
        SendNegativeResponse(SENSE_SHORT);
        return false;
    };
    bool hasFfw = false;
    uint16_t ffw = 0;
    int sequence = FIELD_NO_SEQUENCE, transparency = 0, edge = 0, selector = 0;
    if (!Remaining()) return shortOrder();
    // Top bits 01 mark a format word. An attribute has them as 00 and its own bit 0x20 set, so one
    // look at the first byte tells which follows.
    if ((*At() & 0xC0) == 0x40) {
        if (Remaining() < 2) return shortOrder();
        hasFfw = true;
        ffw = static_cast<uint16_t>(Be16(At()));
        s.m_parsePos += 2;
        // Control words come in pairs and go on while the first byte has its top bit set. Pairs
        // that aren't recognised are skipped, so they don't fail the field.
        while (Remaining() && (*At() & 0x80)) {
            if (Remaining() < 2) return shortOrder();
            const uint8_t a = At()[0], b = At()[1];
            if (a == 0x80)
                sequence = b;
            else if (a == 0x84)
                transparency = 1;
            else if (a == 0x85 && b == 0x01)
                edge = 1;
            else if (a == 0x81 && (b == 0x02 || b == 0x03))
                selector = 1;
            s.m_parsePos += 2;
        }
    }
    // Attribute and length are required whether or not a format word came first.
    if (Remaining() < 3) return shortOrder();
    const uint8_t attr = At()[0];
    const int length = static_cast<int>(Be16(At() + 1));
    if (!(attr & 0x20)) {
        SendNegativeResponse(SENSE_BAD_ATTRIBUTE);
        return false;
    }
    s.m_parsePos += 3;
    s.LockKeyboard(true);

    const uint32_t answer = s.m_fieldTable->AddField(hasFfw, ffw, length, sequence, transparency, edge, selector);
    // The attribute occupies the cursor cell and the data begins behind it, except at the origin,
    // where there is no attribute cell.
    const int first = answer == FIELD_AT_ORIGIN ? 0 : s.m_cursor + 1;
    TracePrintf(TRACE_NETREC, "\tAdding Field Length: %d FFW: %8x Field Start Address: %d, Field End Address: %d \n",
                length, ffw, first, first + length - 1);
    // The answers up to FIELD_NO_END_ATTR are results; anything greater is a sense code and goes
    // to the host as it is.
    if (answer > FIELD_NO_END_ATTR) {
        SendNegativeResponse(answer);
        return false;
    }
    uint8_t *buf = s.ScreenBuffer();
    const int size = s.BufferSize();
    if (answer == FIELD_AT_ORIGIN) {
        s.m_cursor = 0;
        // The field starts at 0, so the cell behind its data is number length. A field that
        // reaches the end of the screen has no such cell.
        if (length < size) buf[length] = ATTR_NORMAL;
        return true;
    }
    buf[s.m_cursor] = attr;
    s.m_cursor = first;
    // With the cursor at 100 and length 10, the attribute is at 100, the data at 101-110 and the
    // closing attribute at 111. The other accepted answer, FIELD_NO_END_ATTR, leaves that cell
    // alone.
    if (answer == FIELD_PLACED && first + length < size) buf[first + length] = ATTR_NORMAL;
    return true;
}

bool CDataStream::ProcessCommand() {
    CSession &s = *m_pSession;
    CTe5250Ctrl *ctrl = GetEventTarget();
    const uint8_t cmd = *At();
    ++s.m_parsePos;
    switch (cmd) {
    case CMD_SAVE_SCREEN:
        SaveScreen();
        // The saved data takes up the rest of the record, so nothing behind it is parsed as
        // commands.
        s.m_parsePos = s.m_recordEnd;
        return true;
    case CMD_RESTORE_SCREEN: {
        const bool ok = RestoreScreen();
        s.m_parsePos = s.m_recordEnd;
        return ok;
    }
    case CMD_WRITE_TO_DISPLAY: {
        if (Remaining() < 2) {
            SendNegativeResponse(SENSE_SHORT);
            return false;
        }
        const uint8_t cc1 = At()[0], cc2 = At()[1];
        s.m_parsePos += 2;
        s.m_redraw = 1;
        // The first control byte acts before the data and the second after it, because the data
        // may carry the cursor orders that ApplyCC2 uses. If the data fails, the second isn't
        // applied.
        ApplyCC1(cc1);
        if (!ProcessData(true)) return false;
        ApplyCC2(cc2);
        return true;
    }
    case CMD_CLEAR_UNIT_ALTERNATE: {
        if (!Remaining()) {
            SendNegativeResponse(SENSE_SHORT);
            return false;
        }
        const uint8_t parm = *At();
        ++s.m_parsePos;
        if (parm != 0x00) {
            SendNegativeResponse(SENSE_BAD_CUA_PARAMETER);
            return false;
        }
        ctrl->ClearDisplay();
        // At an unchanged size clearing is enough. Otherwise the new size is stored first, so that
        // the display and Init work with it.
        if (s.m_CurSize == (CSize{TE5250_ALT_COLUMNS, TE5250_ALT_ROWS})) {
            ClearUnit();
        } else {
            s.m_CurSize = CSize{TE5250_ALT_COLUMNS, TE5250_ALT_ROWS};
            ctrl->SyncDisplaySize();
            s.Init();
        }
        // Display rows count from the bottom, so rows - 1 is the top line.
        ctrl->SetDisplayCursor(0, ctrl->m_pTE->rows - 1);
        return true;
    }
    case CMD_WRITE_ERROR_CODE:
        return ProcessWriteError();
    case CMD_ROLL:
        return ProcessRoll();
    case CMD_CLEAR_UNIT:
        ctrl->ClearDisplay();
        if (s.m_CurSize != (CSize{TE5250_NORMAL_COLUMNS, TE5250_NORMAL_ROWS})) {
            s.m_CurSize = CSize{TE5250_NORMAL_COLUMNS, TE5250_NORMAL_ROWS};
            ctrl->SyncDisplaySize();
            s.Init();
        } else {
            ClearUnit();
        }
        ctrl->SetDisplayCursor(0, ctrl->m_pTE->rows - 1);
        return true;
    case CMD_READ_INPUT_FIELDS:
    case CMD_READ_MDT_FIELDS:
    case CMD_READ_MDT_ALTERNATE:
        if (Remaining() < 2) {
            SendNegativeResponse(SENSE_SHORT);
            return false;
        }
        s.m_pendingRead = cmd;
        s.m_cc1 = At()[0];
        s.m_cc2 = At()[1];
        s.m_parsePos += 2;
        // If a key is already waiting, the read is answered now; otherwise it stays pending.
        if (s.m_pendingAid) SendInputFields();
        return true;
    case CMD_CLEAR_FORMAT_TABLE:
        ClearFormatTable();
        return true;
    case CMD_READ_SCREEN:
    case CMD_READ_SCREEN_ALT:
        SendRecord(0, OPCODE_READ_SCREEN, static_cast<size_t>(s.BufferSize()), s.ScreenBuffer());
        return true;
    case CMD_READ_IMMEDIATE:
    case CMD_READ_IMMEDIATE_ALTERNATE:
        s.m_pendingRead = cmd;
        // This read doesn't wait for a key, and it carries no control bytes, so old ones are
        // cleared before the fields are sent.
        s.m_cc1 = s.m_cc2 = 0;
        SendInputFields();
        return true;
    case CMD_WRITE_STRUCTURED_FIELD: {
        static const uint8_t kQuery[5] = {0x00, 0x05, 0xD9, 0x70, 0x00};
        if (Remaining() < sizeof kQuery) {
            SendNegativeResponse(SENSE_SHORT);
            return false;
        }
        // The five bytes are compared as a whole, so a structured field that differs in one of
        // them is refused.
        if (std::memcmp(At(), kQuery, sizeof kQuery) != 0) {
            SendNegativeResponse(SENSE_BAD_STRUCTURED_FIELD);
            return false;
        }
        s.m_parsePos += sizeof kQuery;
        WriteStructuredField();
        return true;
    }
    default:
        TracePrintf(TRACE_NETREC, "Got unsupported command %x\n", cmd);
        SendNegativeResponse(SENSE_UNSUPPORTED);
        return false;
    }
}

// Empties the buffer as well as the format table. Used where the screen size stays the same.
void CDataStream::ClearUnit() {
    CSession &s = *m_pSession;
    s.ClearBuffer();
    s.m_cursor = 0;
    s.m_homePosition = -1;
    s.m_pendingCursor = -1;
    s.m_currentField = nullptr;
    s.m_keyboardState = KBD_LOCKED;
    ClearFormatTable();
}

// Drops the fields and whatever depends on them: pending key and read, insert mode, cursor targets
// and the current field. The screen text stays, which sets it apart from ClearUnit.
void CDataStream::ClearFormatTable() {
    CSession &s = *m_pSession;
    s.LockKeyboard(true);
    s.m_insertMode = 0;
    GetEventTarget()->InsertModeOff();
    s.m_lastOrder = 0;
    s.m_pendingAid = 0;
    s.m_pendingRead = 0;
    s.m_cc1 = s.m_cc2 = 0;
    s.m_fieldTable->Clear(s.m_CurSize.cy);
    s.m_fieldTable->SetErrorLine(s.m_CurSize.cy, s.m_CurSize.cx);
    // A line saved under the old format must not be put back over the new one.
    s.m_savedErrorLine.reset();
    s.m_currentField = nullptr;
    s.m_homePosition = -1;
    s.m_pendingCursor = -1;
    s.m_redraw = 1;
}

bool CDataStream::ProcessWriteError() {
    CSession &s = *m_pSession;
    CTe5250Ctrl *ctrl = GetEventTarget();
    std::vector<uint8_t> message;
    while (Remaining() && *At() != ORDER_ESC) {
        if (*At() == ORDER_IC) {
            // The order byte hasn't been consumed here, so it counts as one of the three.
            if (Remaining() < 3) {
                SendNegativeResponse(SENSE_SHORT);
                return false;
            }
            const int row = At()[1], col = At()[2];
            TracePrintf(TRACE_NETREC, "%s: Received Insert Cursor at row %d, col %d\n",
                        "CDataStream::ProcessWriteError", row, col);
            // An address outside the screen is ignored without a negative response. The session's
            // own cursor isn't moved.
            if (row >= 1 && row <= s.m_CurSize.cy && col >= 1 && col <= s.m_CurSize.cx)
                ctrl->SetDisplayCursor(col - 1, s.m_CurSize.cy - row);
            s.m_parsePos += 3;
            continue;
        }
        // The message fills one row at most; further bytes are consumed but not kept.
        if (static_cast<int>(message.size()) < s.m_CurSize.cx) message.push_back(*At());
        ++s.m_parsePos;
    }
    // The line must be saved before the message text replaces it.
    s.SaveErrorLine();
    s.SetErrorLineText(message.data(), static_cast<int>(message.size()));
    s.m_keyboardState = KBD_OPERATOR_ERROR;
    s.LockKeyboard(false);
    s.m_pendingAid = 0;
    return true;
}

bool CDataStream::ProcessRoll() {
    CSession &s = *m_pSession;
    if (Remaining() < 3) {
        SendNegativeResponse(SENSE_SHORT);
        return false;
    }
    const uint8_t flags = At()[0];
    const int top = At()[1], bottom = At()[2];
    const int n = flags & 0x1F;
    s.m_parsePos += 3;
    if (top < 1 || bottom > s.m_CurSize.cy || top >= bottom || bottom - top < n) {
        SendNegativeResponse(SENSE_BAD_ROLL);
        return false;
    }
    const int cols = s.m_CurSize.cx;
    uint8_t *buf = s.ScreenBuffer();
    if (n) {
        if (flags & 0x80)   // lines top .. bottom - n move down
            std::memmove(buf + (top - 1 + n) * cols, buf + (top - 1) * cols, static_cast<size_t>(bottom - top + 1 - n) * cols);
        else   // lines top + n .. bottom move up
            std::memmove(buf + (top - 1) * cols, buf + (top - 1 + n) * cols, static_cast<size_t>(bottom - top + 1 - n) * cols);
    }
    s.Redraw((top - 1) * cols, bottom * cols - 1);
    GetEventTarget()->FlushRuns();
    s.m_redraw = 1;
    return true;
}

void CDataStream::NullField(int start, int length) {
    CSession &s = *m_pSession;
    // Clipped to the buffer, so a field that would run past the end is cleared as far as the
    // screen goes. A negative start or an empty range does nothing.
    const int end = std::min(start + length, s.BufferSize());
    if (start < 0 || start >= end) return;
    std::fill(s.ScreenBuffer() + start, s.ScreenBuffer() + end, 0);
}

void CDataStream::ApplyCC1(uint8_t cc1) {
    CSession &s = *m_pSession;
    // Any nonzero value locks the keyboard and forgets a waiting key, even if its top bits select
    // no field action.
    if (cc1) {
        s.m_pendingAid = 0;
        s.LockKeyboard(true);
    }
    const uint8_t mode = cc1 & 0xE0;
    if (mode == 0x00 || mode == 0x20) return;
    CFieldTable &t = *s.m_fieldTable;
    t.StartIteration();
    while (FieldRecord *f = t.NextField(false, false)) {
        const bool bypass = f->IsBypass();
        // Read before the switch, which may reset the flag.
        const bool mdt = f->IsModified();
        // The modes differ in whether they reset the modified flag, clear the data or do both, and
        // in which fields they reach. 0x60 and 0xE0 reset the flag on bypass fields too, but
        // bypass data isn't cleared in any mode. With 0xC0 an input field that wasn't modified
        // stays untouched.
        switch (mode) {
        case 0x40:
            if (!bypass) t.SetMDT(f, false);
            break;
        case 0x60:
            t.SetMDT(f, false);
            break;
        case 0x80:
            if (!bypass && mdt) NullField(f->start, f->length);
            break;
        case 0xA0:
            if (!bypass) {
                t.SetMDT(f, false);
                NullField(f->start, f->length);
            }
            break;
        case 0xC0:
            if (!bypass && mdt) {
                NullField(f->start, f->length);
                t.SetMDT(f, false);
            }
            break;
        case 0xE0:
            t.SetMDT(f, false);
            if (!bypass) NullField(f->start, f->length);
            break;
        }
    }
}

void CDataStream::ApplyCC2(uint8_t cc2) {
    CSession &s = *m_pSession;
    CTe5250Ctrl *ctrl = GetEventTarget();
    // The cursor moves only together with an unlock, and 0x40 suppresses the move: 0x08 moves and
    // unlocks, 0x48 just unlocks.
    if (!(cc2 & 0x40) && (cc2 & 0x08)) {
        // No cursor order came, so the first field open to input is taken, or position 0 if there
        // is none.
        if (s.m_pendingCursor < 0) {
            int pos = 0;
            CFieldTable &t = *s.m_fieldTable;
            for (int i = 0; i < t.Count(); ++i)
                if (!t.At(i)->IsBypass()) {
                    pos = t.At(i)->start;
                    break;
                }
            s.m_pendingCursor = pos;
            s.m_homePosition = pos;
        }
        // A cursor placed by MC alone leaves no home position behind.
        if (s.m_homePosition < 0) s.m_homePosition = s.m_pendingCursor;
        s.m_cursor = s.m_pendingCursor;
        s.m_currentField = s.FindField(s.m_cursor);
        int col, row;
        s.PositionToColRow(s.m_cursor, &col, &row);
        // The display counts columns from 0 and rows from the bottom: row 1 of 24 becomes 23.
        ctrl->SetDisplayCursor(col - 1, s.m_CurSize.cy - row);
        // Used up, so the next write without a cursor order looks for a field again.
        s.m_pendingCursor = -1;
    }
    // 0x04 sounds the alarm, which has no effect here.
    if (cc2 & 0x08) {
        s.m_pendingAid = 0;
        s.UnlockKeyboard();
    }
    if (cc2 & 0x02) {
        // 0x01 counts only together with 0x02: 0x03 turns the light on, 0x02 turns it off, and
        // 0x01 alone leaves it as it is.
        if (cc2 & 0x01)
            ctrl->MessageLightOn();
        else
            ctrl->MessageLightOff();
    }
}

// Builds header and data in one buffer and passes them to the control, whose answer it returns.
int CDataStream::SendRecord(uint8_t flags, uint8_t opcode, size_t length, const uint8_t *data) {
    CSession &s = *m_pSession;
    // Without an invite nothing is sent and the result is 0. Negative responses pass through here
    // and are dropped in the same way.
    if (!s.m_invited) return 0;
    std::vector<uint8_t> rec(HEADER_5250_SIZE + length);
    const size_t total = rec.size();
    // The total includes the header and is stored high byte first. Header bytes not assigned below
    // stay 0, as the vector starts zeroed.
    rec[0] = static_cast<uint8_t>(total >> 8);
    rec[1] = static_cast<uint8_t>(total);
    rec[2] = RECORD_TYPE_5250 >> 8;
    rec[3] = RECORD_TYPE_5250 & 0xFF;
    rec[6] = 4;
    rec[7] = flags;
    rec[9] = opcode;
    if (length) std::memcpy(rec.data() + HEADER_5250_SIZE, data, length);
    if (TraceEnabled(TRACE_NETREC)) {
        TracePrintf(TRACE_NETREC, "\n\nSENDING PACKET\n");
        TracePrintf(TRACE_NETREC, "Flag: %x\n", flags);
        TracePrintf(TRACE_NETREC, "Opcode: %x\n", opcode);
        TracePrintf(TRACE_NETREC, "Length: %i\n", static_cast<int>(length));
        TracePrintf(TRACE_NETREC, "----------------------------\n");
        for (size_t line = 0; line < length; line += 16) {
            // Room for 16 hex groups of three characters, the separator, 16 text characters, the
            // newline and the terminator.
            char text[16 * 3 + 3 + 16 + 2];
            size_t n = 0;
            for (size_t i = 0; i < 16; ++i) {
                // A short last line is padded so that its text column lines up with the others.
                if (line + i < length)
                    n += snprintf(text + n, sizeof text - n, "%.2X ", data[line + i]);
                else
                    n += snprintf(text + n, sizeof text - n, "   ");
            }
            n += snprintf(text + n, sizeof text - n, " ; ");
            for (size_t i = 0; i < 16 && line + i < length; ++i) text[n++] = static_cast<char>(CSession::EbcdicToAscii(data[line + i]));
            text[n++] = '\n';
            text[n] = 0;
            TracePrintf(TRACE_NETREC, "%s", text);
        }
        TracePrintf(TRACE_NETREC, "--------------------------\n\n");
    }
    return GetEventTarget()->SendToHost(rec.data(), total, true);
}

void CDataStream::SendNegativeResponse(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    const uint8_t sense[4] = {b0, b1, b2, b3};
    SendRecord(HDR_ERROR, OPCODE_NOP, sizeof sense, sense);
}

// Splits the code with the highest byte first: 0x10050123 is sent as 10 05 01 23.
void CDataStream::SendNegativeResponse(uint32_t sense) {
    SendNegativeResponse(static_cast<uint8_t>(sense >> 24), static_cast<uint8_t>(sense >> 16),
                         static_cast<uint8_t>(sense >> 8), static_cast<uint8_t>(sense));
}
