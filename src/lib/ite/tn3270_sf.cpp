/*
 * Splits a structured-field write from the host into its fields and answers queries about the
 * terminal. WriteStructuredField steps through the fields by their lengths, passing embedded 3270
 * writes to DataFromNetwork and read requests to ReadPartition. That turns query codes into a set
 * of bits, from which QueryReply builds one record through BeginReply, PutReplyByte and
 * FinishReply. Starting such a record discards a reply still being built.
 */
#include "lib/ite/tn3270_sf.h"

#include <initializer_list>

#include "base/trace.h"
#include "lib/ite/tn3270.h"
#include "lib/ite/tn3270_kbd.h"

namespace {

// One bit for each reply, so a selection of 0xFF asks for all eight.
enum : int {
    QR_IMPLICIT = 0x01,
    QR_COLOR = 0x02,
    QR_HIGHLIGHT = 0x04,
    QR_REPLY_MODES = 0x08,
    QR_USABLE_AREA = 0x10,
    QR_SUMMARY = 0x20,
    QR_CHARSETS = 0x40,
    QR_ALPHA_PARTITIONS = 0x80,
};

struct QueryCode {
    uint8_t code;
    int bit;
    const char *trace;
};

// In the order the replies go out; the Alphanumeric Partitions reply has
// no query code of its own.
const QueryCode kCodes[] = {
    {0x80, QR_SUMMARY, "      QUERY_REPLY_BYTE_SUMMARY\n"},
    {0x81, QR_USABLE_AREA, "      QUERY_REPLY_BYTE_USABLE_AREA\n"},
    {0x84, QR_ALPHA_PARTITIONS, nullptr},
    {0x85, QR_CHARSETS, "      QUERY_REPLY_BYTE_CHARSET\n"},
    {0x86, QR_COLOR, "      QUERY_REPLY_BYTE_COLOR\n"},
    {0x87, QR_HIGHLIGHT, "      QUERY_REPLY_BYTE_HIGHLIGHT\n"},
    {0x88, QR_REPLY_MODES, "      QUERY_REPLY_BYTE_REPLY_MODES\n"},
    {0xA6, QR_IMPLICIT, "      QUERY_REPLY_BYTE_IMPL_PART\n"},
};

void Put(BlockTE *lpte, std::initializer_list<int> bytes) {
    for (int b : bytes) PutReplyByte(lpte, uint8_t(b));
}

// High byte first, as the lengths and sizes in a reply need.
void Put16(BlockTE *lpte, int value) {
    PutReplyByte(lpte, uint8_t((value >> 8) & 0xFF));
    PutReplyByte(lpte, uint8_t(value & 0xFF));
}

// The placeholder window gives no font metrics, so the Usable Area reply
// is never part of a reply record.
int Sendable(int selection) { return selection & ~QR_USABLE_AREA; }

// f points at the field's length bytes, so f[2] is its identifier and f[4] the request type.
void ReadPartition(BlockTE *lpte, const uint8_t *f, int len) {
    TracePrintf(TRACE_3270, "  SF_READ_PARTITION\n");
    if (len < 5) return;
    uint8_t type = f[4];
    if (type == 0x02) {
        TracePrintf(TRACE_3270, "    CMD_WSF_QUERY_ALL\n");
        QueryReply(lpte, 0xFF);
    } else if (type == 0x03) {
        TracePrintf(TRACE_3270, "    CMD_WSF_QUERY_LIST\n");
        if (len < 6) return;
        uint8_t request = f[5];
        // These two request types get the full set, whatever codes follow.
        if (request == 0x80 || request == 0x40) {
            TracePrintf(TRACE_3270, "      CMD_WSF_QUERY_TYPE_ALL\n");
            QueryReply(lpte, 0xFF);
            return;
        }
        int selection = 0;
        for (int i = 6; i < len; i++) {
            for (const QueryCode &q : kCodes) {
                // The null trace keeps 0x84 from being chosen by a list. Unknown codes are
                // skipped, and a list without a known one sends no reply.
                if (q.code == f[i] && q.trace) {
                    TracePrintf(TRACE_3270, "%s", q.trace);
                    selection |= q.bit;
                }
            }
        }
        QueryReply(lpte, selection);
    }
}

}  // namespace

// Returns count even when the rest was dropped, so the whole input counts as used.
int WriteStructuredField(BlockTE *lpte, const uint8_t *bytes, int count) {
    int i = 0;
    while (i < count) {
        int left = count - i;
        if (left < 3) break;
        int len = (bytes[i] << 8) | bytes[i + 1];
        // Length 0 means that the field runs to the end of the data.
        if (len == 0) len = left;
        // The length includes its own two bytes and the identifier. Refusing less than 3 or more
        // than is left keeps reads inside the input and the loop moving forward.
        if (len < 3 || len > left) {
            TracePrintf(TRACE_3270, "WriteStructuredField: field length %d with %d bytes left: rest dropped\n", len,
                        left);
            break;
        }
        const uint8_t *f = bytes + i;
        switch (f[2]) {
        case 0x01: ReadPartition(lpte, f, len); break;
        case 0x03: TracePrintf(TRACE_3270, "  SF_ERASE_RESET\n"); break;
        case 0x40:
            TracePrintf(TRACE_3270, "  SF_3270DS\n");
            if (len >= 5 && f[3] == 0x00 && (f[4] == CMD_W_EBCDIC || f[4] == CMD_EW_EBCDIC || f[4] == CMD_EWA_EBCDIC))
                DataFromNetwork(lpte, f + 4, len - 4, 1);
            break;
        default: break;
        }
        i += len;
    }
    return count;
}

void QueryReply(BlockTE *lpte, int selection) {
    int send = Sendable(selection == 0xFF ? 0xFF : selection);
    if (send == 0) return;
    int w = lpte->altColumns, h = lpte->altRows, s = w * h;
    BeginReply(lpte);
    PutReplyByte(lpte, 0x88);
    if (send & QR_SUMMARY) {
        // Lists exactly the replies of this record.
        int n = 0;
        for (const QueryCode &q : kCodes) n += (send & q.bit) ? 1 : 0;
        // Two length bytes, the two bytes below and n codes: a full selection without the Usable
        // Area has n = 7 and length 11.
        Put16(lpte, 4 + n);
        Put(lpte, {0x81, 0x80});
        for (const QueryCode &q : kCodes)
            if (send & q.bit) PutReplyByte(lpte, q.code);
    }
    if (send & QR_USABLE_AREA) {
        Put(lpte, {0x00, 0x17, 0x81, 0x81, 0x03, 0x00});
        Put16(lpte, w);
        Put16(lpte, h);
        Put(lpte, {0x00, 0x00, 0x01, 0x00, 0x60, 0x00, 0x01, 0x00, 0x60, 0x0C, 0x1A});
        Put16(lpte, s);
    }
    if (send & QR_ALPHA_PARTITIONS) {
        Put(lpte, {0x00, 0x08, 0x81, 0x84, 0x00});
        Put16(lpte, s);
        PutReplyByte(lpte, 0x00);
    }
    // The leading 0x1B is this reply's length, 27 bytes; it must change with the list.
    if (send & QR_CHARSETS)
        Put(lpte, {0x00, 0x1B, 0x81, 0x85, 0x82, 0x00, 0x09, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00,
                   0x10, 0x00, 0x02, 0xB9, 0x00, 0x25, 0x01, 0x10, 0xF1, 0x03, 0xC3, 0x01, 0x36});
    if (send & QR_COLOR) {
        // 0x26 is 38: these eight bytes and fifteen pairs. 0x10 counts sixteen pairs, as 0x00,
        // 0xF4 is the first.
        Put(lpte, {0x00, 0x26, 0x81, 0x86, 0x00, 0x10, 0x00, 0xF4});
        for (int c = 0xF1; c <= 0xFF; c++) Put(lpte, {c, c});
    }
    if (send & QR_HIGHLIGHT)
        Put(lpte, {0x00, 0x0D, 0x81, 0x87, 0x04, 0x00, 0xF0, 0xF1, 0xF1, 0xF2, 0xF2, 0xF4, 0xF4});
    if (send & QR_REPLY_MODES) Put(lpte, {0x00, 0x07, 0x81, 0x88, 0x00, 0x01, 0x02});
    if (send & QR_IMPLICIT) {
        // 0x11 is 17: thirteen bytes here and four for the alternate size. 0x0050 and 0x0018 give
        // 80 by 24.
        Put(lpte, {0x00, 0x11, 0x81, 0xA6, 0x00, 0x00, 0x0B, 0x01, 0x00, 0x00, 0x50, 0x00, 0x18});
        Put16(lpte, w);
        Put16(lpte, h);
    }
    // A whole reply record: the AID that was waiting has been answered.
    if (FinishReply(lpte)) lpte->aidPending = 0;
}
