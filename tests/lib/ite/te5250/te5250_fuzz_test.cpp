// Bounded mutation fuzzing of the 5250 data stream: seeds of valid records
// are mutated, split and replayed with a fixed random seed; the engine must
// keep its invariants and answer only with well-formed records. Run under
// the sanitizers, any overrun stops the test.
#include <gtest/gtest.h>

#include <random>

#include "base/keycode.h"
#include "lib/ite/te5250/te5250_fixture.h"

namespace {

// Feeds mutated 5250 records to a control and checks its state after each round. Seeds() holds
// record bodies without a header; Mutate() alters a copy, and the test adds the header, cuts the
// record into pieces for OnHostData() and follows it with a local action such as a reset or a few
// keys. CheckInvariants() then inspects the session, the field table and the recorded replies, and
// empties the replies so that a round judges only its own. One generator drives it all, so an
// added or removed rng() call changes the cases that follow.
const std::vector<Bytes> &Seeds() {
    // Neither the list nor a seed in it may be empty: the callers take rng() modulo both sizes.
    static const std::vector<Bytes> seeds = {
        {0x04, 0x40, 0x04, 0x11, 0x00, 0x18, 0x11, 0x01, 0x02, 0x22, 0xE2, 0xC9, 0xC7, 0xD5, 0x40, 0xD6, 0xD5, 0x20,
         0x11, 0x03, 0x02, 0xE4, 0xA2, 0x85, 0x99, 0x11, 0x03, 0x0A, 0x1D, 0x40, 0x00, 0x24, 0x00, 0x0A, 0x13, 0x03,
         0x0B, 0x04, 0x52, 0x00, 0x00},
        {0x04, 0x11, 0x00, 0x08, 0x01, 0x07, 0x10, 0x00, 0x02, 0x14, 0x00, 0x80, 0x01, 0x11, 0x01, 0x00, 0x1D, 0x40,
         0x00, 0x80, 0x03, 0x84, 0x01, 0x20, 0x00, 0x05, 0x1D, 0x47, 0x00, 0x85, 0x01, 0x22, 0x00, 0x06},
        {0x04, 0x11, 0x20, 0x08, 0x11, 0x05, 0x01, 0x02, 0x05, 0x50, 0xC1, 0x03, 0x06, 0x10, 0x03, 0x01, 0x02,
         0x10, 0x00, 0x04, 0xC1, 0xFF, 0x0E, 0x0F, 0x0E, 0x42, 0x81, 0x0F},
        {0x04, 0x21, 0x28, 0xC5, 0x99, 0x13, 0x05, 0x05, 0xD6, 0x04, 0x23, 0x82, 0x02, 0x10},
        {0x04, 0x20, 0x00, 0x04, 0x11, 0x00, 0x00, 0x11, 0x1C, 0x84, 0x1D, 0x40, 0x00, 0x20, 0x00, 0x01},
        {0x04, 0xF3, 0x00, 0x05, 0xD9, 0x70, 0x00, 0x04, 0x62, 0x04, 0x72, 0x04, 0x83, 0x04, 0x02},
        {0x04, 0x12, 0x00, 0x20, 0x00, 0x50, 0x00, 0x19, 0x00, 0x10, 0xFF, 0xFF, 0x04, 0x91, 0x00, 0x52, 0x00, 0x08,
         0x01, 0x00, 0x05, 0x19, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0B, 0x00, 0x05, 0x48, 0x00, 0x01, 0x00},
        {0x04, 0x50, 0x04, 0x42, 0x40, 0x08, 0x04, 0x82, 0xE0, 0x08},
    };
    return seeds;
}

// The elements must stay one byte wide, because Mutate() uses sizeof as the element count.
const uint8_t kInteresting[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x0E, 0x0F, 0x10, 0x11, 0x13, 0x14, 0x1D,
                                0x20, 0x3F, 0x40, 0x7F, 0x80, 0xC0, 0xFE, 0xFF, 0x18, 0x19, 0x50, 0x84};

// Applies one to six random edits to its own copy, so the shared seeds stay intact. The size is
// read again at each step because edits change it, and the n checks avoid a modulo by zero once
// the data is empty. The result may be empty.
Bytes Mutate(std::mt19937 &rng, Bytes data) {
    const int steps = 1 + static_cast<int>(rng() % 6);
    for (int s = 0; s < steps; ++s) {
        const size_t n = data.size();
        switch (rng() % 8) {
        case 0:
            if (n) data[rng() % n] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            if (n) data[rng() % n] = kInteresting[rng() % sizeof kInteresting];
            break;
        case 2:
            // The n + 1 lets the byte land after the last one: with n = 3 the offset is 0 to 3,
            // and 3 appends.
            data.insert(data.begin() + static_cast<long>(n ? rng() % (n + 1) : 0), kInteresting[rng() % sizeof kInteresting]);
            break;
        case 3:
            if (n) data.erase(data.begin() + static_cast<long>(rng() % n));
            break;
        case 4:
            // The new size is 0 to n - 1, so this cuts at least one byte and can leave an order
            // without its operands.
            if (n) data.resize(rng() % n);
            break;
        case 5: {
            const Bytes &other = Seeds()[rng() % Seeds().size()];
            // The offset stays below the size, so at least one byte is appended, and the tail may
            // start in the middle of an order.
            const size_t from = rng() % other.size();
            data.insert(data.end(), other.begin() + static_cast<long>(from), other.end());
            break;
        }
        case 6:
            for (int i = 0, k = static_cast<int>(rng() % 16); i < k; ++i) data.push_back(static_cast<uint8_t>(rng()));
            break;
        default:
            if (n) data[rng() % n] = static_cast<uint8_t>(rng() % 90);   // rows and columns near the edges
            break;
        }
    }
    return data;
}

// The ASSERT macros only return from this function, so the caller has to wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop the test.
void CheckInvariants(Te5250Harness &h) {
    CSession &s = h.session();
    ASSERT_GT(s.BufferSize(), 0);
    // Both ends are accepted: -1 and the position just past the buffer.
    ASSERT_GE(s.m_cursor, -1);
    ASSERT_LE(s.m_cursor, s.BufferSize());
    ASSERT_EQ(h.te()->columns, s.m_CurSize.cx);
    ASSERT_EQ(h.te()->rows, s.m_CurSize.cy);
    const CFieldTable &t = *s.m_fieldTable;
    ASSERT_LE(t.Count(), 256);
    ASSERT_GE(t.m_errorRow, 1);
    ASSERT_LE(t.m_errorRow, s.m_CurSize.cy);
    CFieldTable &mt = *s.m_fieldTable;
    for (int i = 0; i < t.Count(); ++i) {
        const FieldRecord &f = *mt.At(i);
        ASSERT_GE(f.start, 0);
        ASSERT_GT(f.length, 0);
        ASSERT_LE(f.start + f.length, s.BufferSize());
        if (i) {
            // Fields must be in ascending order of position and must not overlap.
            ASSERT_GT(f.start, mt.At(i - 1)->End());
        }
    }
    for (const auto &sent : h.host().sends) {
        ASSERT_GE(sent.bytes.size(), 10u);
        // The first two bytes give the whole record length, high byte first and header included:
        // 00 12 means 18 bytes.
        ASSERT_EQ(static_cast<size_t>(sent.bytes[0] << 8 | sent.bytes[1]), sent.bytes.size());
        ASSERT_EQ(sent.bytes[2], 0x12);
        ASSERT_EQ(sent.bytes[3], 0xA0);
        ASSERT_TRUE(sent.complete);
    }
    h.host().sends.clear();
}

TEST(Te5250Fuzz, MutatedRecordsKeepTheEngineSound) {
    std::mt19937 rng(5250);
    const int keys[] = {KEY_ENTER_REC, KEY_TAB, KEY_BACKTAB, KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN, KEY_HOME,
                        KEY_FIELD_EXIT, KEY_FIELD_MINUS, KEY_FIELD_PLUS, KEY_DUP, KEY_FIELD_MARK, KEY_ERROR_RESET,
                        KEY_SYSREQ, KEY_F1 + 1, KEY_PF1 + 2, KEY_ERASE_EOF, KEY_ERASE_INPUT, 319, 300, 301,
                        KEY_CURSEL, KEY_LAST_FIELD_POSITION, KEY_ATTN, KEY_CHAR_BASE + 'a', KEY_CHAR_BASE + '5',
                        KEY_CHAR_BASE + '-', KEY_CHAR_BASE + 0xE9, 0x4000 + 0x3042};
    // State carries over between the 400 records of a session, so a failure may depend on earlier
    // iterations and not just the one reported.
    for (int session = 0; session < 40; ++session) {
        Te5250Harness h;
        // Session 7 gets an index from -9 to -6 instead of 0 to 3, to exercise a value below the
        // normal range before connecting.
        h.ctrl().em5250idx = static_cast<int>(rng() % 4) - (session == 7 ? 9 : 0);
        h.ctrl().OnConnected();
        for (int iter = 0; iter < 400; ++iter) {
            Bytes data = Mutate(rng, Seeds()[rng() % Seeds().size()]);
            uint8_t opcode = static_cast<uint8_t>(rng() % 14);
            if (rng() % 4) opcode = OPCODE_PUT_GET;
            Bytes rec = WithHeader(data, opcode, static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 0));
            // The length bytes were written before this cut, so they no longer match the bytes
            // delivered unless the full size is drawn.
            if (rng() % 10 == 0) rec.resize(rng() % (rec.size() + 1));   // a broken header
            // Delivered in random pieces; the end of record comes with the last.
            size_t at = 0;
            while (at < rec.size()) {
                const size_t n = std::min(rec.size() - at, static_cast<size_t>(1 + rng() % 24));
                h.ctrl().OnHostData(rec.data() + at, n, at + n == rec.size());
                at += n;
            }
            // The loop above does not run for an empty record, so the end of record is delivered
            // here by itself.
            if (rec.empty()) h.ctrl().OnHostData(nullptr, 0, true);
            switch (rng() % 16) {
            case 0:
                h.ctrl().LocalReset();
                break;
            case 1:
                // Columns run from -20 to 179 and rows from -5 to 34, so positions off the screen
                // are tried on both sides.
                h.ctrl().SetCursorPosition(static_cast<int>(rng() % 200) - 20, static_cast<int>(rng() % 40) - 5);
                break;
            case 2:
                h.ctrl().SetEmulation(22 + static_cast<int>(rng() % 4));
                break;
            case 3:
                h.ctrl().SetShowAttributes(static_cast<int>(rng() % 2));
                break;
            default:
                for (int k = 0, n = static_cast<int>(rng() % 4); k < n; ++k)
                    h.ctrl().SendKey(keys[rng() % (sizeof keys / sizeof keys[0])]);
                break;
            }
            // The result is dropped; the call makes the hash code read the screen this round left
            // behind.
            h.ctrl().ScreenHash();
            ASSERT_NO_FATAL_FAILURE(CheckInvariants(h)) << "session " << session << " iteration " << iter;
        }
    }
}

}  // namespace
