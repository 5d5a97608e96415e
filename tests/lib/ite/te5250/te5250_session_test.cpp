// Screen writing into the display model, code conversion, the screen hash,
// the terminal models and the session-facing control operations.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "lib/ite/block_display.h"
#include "lib/ite/te5250/input.h"
#include "lib/ite/te5250/te5250_fixture.h"

namespace {

// Session with an empty formatted screen of 80 x 25.
class Te5250Session : public ::testing::Test {
protected:
    // Clears the unit through the normal record path, then flushes, so a test that counts pending
    // runs sees only those of its own Paint.
    Te5250Session() {
        h.PutGet({0x04, 0x40});
        h.ctrl().FlushRuns();
    }
    // Writes bytes into the buffer from position 0 and redraws them.
    void Paint(const Bytes &bytes) {
        // The copy goes past the data stream parser, so a test can place any byte anywhere from
        // position 0. The caller must keep it within the screen buffer and pass at least one byte.
        // Redraw takes an inclusive last position: five bytes give 0 to 4.
        std::memcpy(h.session().ScreenBuffer(), bytes.data(), bytes.size());
        h.session().Redraw(0, static_cast<int>(bytes.size()) - 1);
    }
    Te5250Harness h;
};

// An attribute takes up a column of its own, drawn as a blank, and its colours begin only in the
// column after it. Five bytes therefore give four runs: the 0x22 in column 4 is still green, and
// the C in column 5 is the first white one.
TEST_F(Te5250Session, RedrawSplitsRunsAtAttributes) {
    Paint({0x20, 0xC1, 0xC2, 0x22, 0xC3});
    const auto &runs = h.ctrl().PendingRuns();
    // blank, "AB", blank, "C", with the colours of 0x20, 0x20, 0x20, 0x22.
    struct Want {
        int column, count;
        BlockRgb fg;
    } want[] = {{1, 1, 0x00FF00}, {2, 2, 0x00FF00}, {4, 1, 0x00FF00}, {5, 1, 0xFFFFFF}};
    // An assertion rather than an expectation, because the loop below indexes four runs and would
    // read past a shorter list.
    ASSERT_EQ(runs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(runs[i].column, want[i].column) << i;
        EXPECT_EQ(runs[i].count, want[i].count) << i;
        EXPECT_EQ(runs[i].foreground, want[i].fg) << i;
    }
    h.ctrl().FlushRuns();
    EXPECT_EQ(h.DisplayText(1, 1, 5), " AB C");
}

// With the option on, an attribute is drawn as its own value plus 0x40, so 0x20 shows as 0x60 and
// 0x22 as 0x62, instead of as a blank.
TEST_F(Te5250Session, ShowAttributesDrawsTheAttributeByte) {
    h.ctrl().SetShowAttributes(1);
    Paint({0x20, 0xC1, 0x22, 0xC3});
    h.ctrl().FlushRuns();
    // The literal is split because a hex escape takes in as many hex digits as follow it; joined
    // up, the A and the C would become part of the escapes.
    EXPECT_EQ(h.DisplayText(1, 1, 4), "\x60" "A\x62" "C");
}

// The four attributes have their low three bits set. B and C in columns 4 and 5 must come out as
// blanks, while the 0x20 in column 6 makes the D visible again. Each round repaints the same seven
// columns, so nothing of the previous round remains.
TEST_F(Te5250Session, NonDisplayAttributeHidesItsData) {
    for (uint8_t attr : {0x27, 0x2F, 0x37, 0x3F}) {
        Paint({0x20, 0xC1, attr, 0xC2, 0xC3, 0x20, 0xC4});
        h.ctrl().FlushRuns();
        EXPECT_EQ(h.DisplayText(1, 1, 7), " A    D") << int(attr);
    }
}

TEST_F(Te5250Session, DoubleByteRunGoesThroughTheMapInPairs) {
    // Static because 65536 entries are large for a stack, and because static storage starts as
    // zeros, leaving the pair 0x4281 as the one mapped code.
    static uint16_t map[65536];
    map[0x4281] = 0x3042;
    h.session().m_unicodeMap = map;
    Paint({0x20, 0x0E, 0x42, 0x81, 0x0F});
    h.session().m_unicodeMap = nullptr;
    // Display rows count from the bottom, so rows - 1 is the top row. The stride is the buffer
    // width BLOCK_BUFFER_COLUMNS, not the visible width. The cells are read without a flush, so
    // the redraw itself must have stored the text.
    const uint16_t *cells = h.te()->cellText + (h.te()->rows - 1) * BLOCK_BUFFER_COLUMNS;
    EXPECT_EQ(cells[1], 0x000E);
    // The mapped character 0x3042 is spread over the two cells its byte pair took up, high byte
    // 0x30 first and low byte 0x42 second. The shift codes 0x0E and 0x0F keep a cell each, so
    // columns stay in step with buffer positions.
    EXPECT_EQ(cells[2], 0x0030);
    EXPECT_EQ(cells[3], 0x0042);
    EXPECT_EQ(cells[4], 0x000F);
}

// Ten characters from column 75 of row 3 fill columns 75 to 80, six cells, and the other four go
// to columns 1 to 4 of row 4. Both the colours and the text have to wrap in the same way.
TEST_F(Te5250Session, PendingRunPastTheRowEndContinuesOnTheNextRow) {
    TextRun run;
    run.m_StartAddress = CPoint{75, 3};
    run.foreground = 0x0000FF;
    run.background = 0;
    run.flags = 0;
    run.text.assign(10, 'x');
    h.ctrl().WriteRun(run);
    h.ctrl().FlushRuns();
    BlockTE *lpte = h.te();
    BlockRgb fg, bg;
    for (int c = 75; c <= 80; ++c) {
        // Screen rows count from 1 at the top and display rows from 0 at the bottom, so row r is
        // rows - r; columns only shift by one.
        BlockCellColors(lpte, lpte->rows - 3, c - 1, &fg, &bg);
        EXPECT_EQ(fg, 0x0000FFu) << c;
    }
    for (int c = 1; c <= 4; ++c) {
        BlockCellColors(lpte, lpte->rows - 4, c - 1, &fg, &bg);
        EXPECT_EQ(fg, 0x0000FFu) << c;
    }
    // Column 5 of row 4 is the first cell after the run and must keep its old colour.
    BlockCellColors(lpte, lpte->rows - 4, 4, &fg, &bg);
    EXPECT_NE(fg, 0x0000FFu);
    EXPECT_EQ(h.DisplayText(3, 75, 6) + h.DisplayText(4, 1, 4), std::string(10, 'x'));
}

TEST_F(Te5250Session, ScreenHashCountsEveryAttributeByte) {
    EXPECT_STREQ(h.ctrl().ScreenHash(), "c686fcb6378af86c90d67e929da5c081");   // MD5 of "0 0"
    h.session().ScreenBuffer()[80] = 0x3F;
    // Copied into a string at once, so the later comparisons don't depend on how long the returned
    // characters stay valid.
    const std::string one = h.ctrl().ScreenHash();
    h.session().ScreenBuffer()[80] = 0x22;
    h.session().ScreenBuffer()[81] = 0xC1;
    // Another attribute value at 80 and a letter at 81 leave the hash alone: it counts where
    // attributes stand, not their values or the text. A second attribute at 81 then changes it,
    // even though it directly follows the first.
    EXPECT_EQ(h.ctrl().ScreenHash(), one);
    h.session().ScreenBuffer()[81] = 0x20;
    EXPECT_NE(h.ctrl().ScreenHash(), one);
}

TEST(Te5250CodePage, BuiltInTablesMatchIconvIbm037WithTheirExceptions) {
    iconv_t cd = iconv_open("ISO-8859-1", "IBM037");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    int latin1[256];
    for (int i = 0; i < 256; ++i) {
        char in = static_cast<char>(i), out = 0;
        char *pin = &in, *pout = &out;
        size_t nin = 1, nout = 1;
        // The call with null buffers puts the converter back in its initial state, so one failed
        // byte can't affect the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // A byte that can't be converted is kept as -1. The cast to uint8_t keeps codes from 0x80
        // up from turning negative and looking like failures.
        latin1[i] = iconv(cd, &pin, &nin, &pout, &nout) == static_cast<size_t>(-1) ? -1 : static_cast<uint8_t>(out);
    }
    iconv_close(cd);
    for (int e = 0; e < 256; ++e) {
        int want;
        // The order of these tests matters: 0x0E, 0x0F and 0x1C are all below 0x40 and must be
        // picked out before the branch that turns that range into blanks.
        if (e == 0x41)
            want = 0x20;
        else if (e == 0xCA)
            want = 0x2D;
        else if (e == 0x0E || e == 0x0F)
            want = e;
        else if (e == 0x1C)
            want = 0x2A;
        else if (e < 0x40 || e == 0xFF)
            want = 0x20;
        else
            want = latin1[e];
        EXPECT_EQ(CSession::EbcdicToAscii(static_cast<uint8_t>(e)), want) << std::hex << e;
    }
    // Latin-1 back to EBCDIC: the inverse of iconv's table, with the exceptions.
    int ebcdic[256];
    for (int &v : ebcdic) v = -1;
    // Turns the table round: 0xC1 converts to 0x41, so entry 0x41 becomes 0xC1. Entries without a
    // source stay -1.
    for (int e = 0; e < 256; ++e)
        if (latin1[e] >= 0) ebcdic[latin1[e]] = e;
    // Windows-1252 punctuation in the range where Latin-1 has control codes, folded to the nearest
    // EBCDIC character: both curly double quotes, 0x93 and 0x94, become the plain quote 0x7F.
    const struct {
        int latin1, ebcdic;
    } windows[] = {{0x82, 0x6B}, {0x84, 0x7F}, {0x88, 0xB0}, {0x91, 0x7D}, {0x92, 0x7D},
                   {0x93, 0x7F}, {0x94, 0x7F}, {0x95, 0xB3}, {0x96, 0xCA}, {0x98, 0xA1}};
    for (int a = 0; a < 256; ++a) {
        int want = 0;
        // Codes outside the two printable ranges expect 0, which means no EBCDIC equivalent,
        // unless one of the exceptions below replaces it.
        if ((a >= 0x20 && a <= 0x7E) || (a >= 0xA1 && a <= 0xFF)) want = ebcdic[a];
        if (a == 0xAD) want = 0x60;
        for (const auto &w : windows)
            if (w.latin1 == a) want = w.ebcdic;
        EXPECT_EQ(CSession::AsciiToEbcdic(static_cast<uint8_t>(a)), want) << std::hex << a;
    }
}

TEST(Te5250CodePage, DisplayConversionWithoutMapsUsesTheBuiltInTablesAndNeverGivesZero) {
    EXPECT_EQ(CSession::EbcdicToDisplay(nullptr, 0xC1), 'A');
    EXPECT_EQ(CSession::EbcdicToDisplay(nullptr, 0x00), 0x20);
    EXPECT_EQ(CSession::DisplayToEbcdic(nullptr, 'a'), 0x81);
    // 0x01 has no equivalent and AsciiToEbcdic gives 0 for it; the display conversion turns that
    // into the EBCDIC blank 0x40.
    EXPECT_EQ(CSession::DisplayToEbcdic(nullptr, 0x01), 0x40);
    static uint16_t map[65536];
    // Once a map is given, an empty entry yields a blank and does not fall back to the built-in
    // table, which would have given A.
    EXPECT_EQ(CSession::EbcdicToDisplay(map, 0xC1), 0x20);
    map[0xC1] = 0x41;
    EXPECT_EQ(CSession::EbcdicToDisplay(map, 0xC1), 0x41);
}

TEST(Te5250Control, TerminalModels) {
    EXPECT_STREQ(TerminalTypeName(0), "IBM-5555-C01");
    EXPECT_STREQ(TerminalTypeName(1), "IBM-3477-FC");
    EXPECT_STREQ(TerminalTypeName(2), "IBM-3179-2");
    EXPECT_STREQ(TerminalTypeName(3), "UNKNOWN");
    EXPECT_STREQ(TerminalTypeName(-1), "UNKNOWN");
    Te5250Harness h;
    EXPECT_EQ(h.ctrl().em5250idx, 2);
    // Emulation ids run against the index: 0 is 24, 1 is 23 and 2 is 22.
    EXPECT_EQ(h.ctrl().GetEmulation(), 22);
    h.ctrl().em5250idx = 0;
    EXPECT_EQ(h.ctrl().GetEmulation(), 24);
}

// A model index the session sets outside 0-2 keeps the default model.
TEST(Te5250Control, ModelIndexOutsideTheTableKeepsTheDefault) {
    for (int idx : {3, -1, 1000, -100000}) {
        Te5250Harness h;
        h.ctrl().em5250idx = idx;
        EXPECT_EQ(h.ctrl().GetEmulation(), 22) << idx;
        h.ctrl().OnConnected();
        EXPECT_EQ(h.session().m_CurSize, (CSize{80, 24})) << idx;
        // A structured-field query, which makes the control describe its terminal. The reply has
        // to name the default model even though em5250idx still holds the bad index.
        h.PutGet({0x04, 0xF3, 0x00, 0x05, 0xD9, 0x70, 0x00});
        const auto sent = h.TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        // 0xF1 is the EBCDIC digit 1, the second digit of 3179. The other two models, 3477 and
        // 5555, have a 4 or a 5 there, so this one byte tells them apart.
        EXPECT_EQ(sent[0][10 + 30 + 1], 0xF1) << idx;   // the 3179 digits
    }
}

TEST(Te5250Control, SetEmulationChangesTheModelOnlyForKnownIds) {
    Te5250Harness h;
    h.PutGet({0x04, 0x40, 0x04, 0x11, 0x00, 0x18, 0x11, 2, 1, 0xC1});
    h.ctrl().SetEmulation(25);
    EXPECT_EQ(h.ctrl().em5250idx, 2);
    EXPECT_EQ(h.Byte(2, 1), 0xC1);
    h.ctrl().SetEmulation(23);
    EXPECT_EQ(h.ctrl().em5250idx, 1);
    EXPECT_EQ(h.Byte(2, 1), 0x00);   // re-initialised
    // Written straight into the buffer as a marker: selecting the model already in use must not
    // initialise the screen again and wipe it.
    h.session().ScreenBuffer()[5] = 0xC2;
    h.ctrl().SetEmulation(23);
    EXPECT_EQ(h.session().ScreenBuffer()[5], 0xC2);
}

TEST(Te5250Control, SetCursorPositionCountsRowsFromTheBottom) {
    Te5250Harness h;
    h.ctrl().OnConnected();   // 80 x 24
    // The column is counted from 0 and limited to 1 to 80 after adding one. The row is 24 minus
    // the argument, limited to 1 to 23. So {10, 12} gives column 11, row 12, and {5, 40} gives 24
    // - 40 = -16, raised to row 1.
    struct Case {
        int column, row, wantColumn, wantRow;
    } cases[] = {{200, 0, 80, 23}, {5, 40, 6, 1}, {0, 1, 1, 23}, {-3, 23, 1, 1}, {10, 12, 11, 12}};
    for (const Case &c : cases) {
        h.ctrl().SetCursorPosition(c.column, c.row);
        EXPECT_EQ(h.session().m_cursor, h.session().Position(c.wantColumn, c.wantRow)) << c.column << "," << c.row;
        EXPECT_EQ(h.ctrl().GetCursorRow(), c.wantRow);
        EXPECT_EQ(h.ctrl().GetCursorColumn(), c.wantColumn);
    }
}

TEST(Te5250Control, LocalResetLeavesAnEmptyUnlockedNormalScreen) {
    for (int model : {0, 1, 2}) {
        Te5250Harness h;
        h.ctrl().em5250idx = model;
        h.ctrl().OnConnected();
        h.ctrl().LocalReset();
        EXPECT_EQ(h.session().m_CurSize, (CSize{80, 25})) << model;
        // The display model must follow the session's 25 rows, or rows counted from the bottom
        // would be off by one.
        EXPECT_EQ(h.te()->rows, 25);
        EXPECT_EQ(h.session().m_keyboardState, KBD_UNLOCKED);
        EXPECT_EQ(h.session().m_cursor, 0);
        EXPECT_EQ(h.ctrl().GetCursorRow(), 1);
        EXPECT_EQ(h.ctrl().GetCursorColumn(), 1);
        EXPECT_TRUE(h.TakeSent().empty());
    }
}

TEST(Te5250Control, FirstHostDataStartsWithALocalReset) {
    Te5250Harness h;
    h.ctrl().OnConnected();
    EXPECT_EQ(h.session().m_CurSize, (CSize{80, 24}));
    const Bytes rec = WithHeader({0x04, 0x11, 0x00, 0x00, 0x11, 25, 1, 0xC1}, OPCODE_PUT_GET);
    // The record addresses row 25, which the 24-row screen set up by OnConnected doesn't have. It
    // is accepted only if the reset to 80 x 25 comes before the first byte is interpreted.
    h.Record(rec);
    EXPECT_TRUE(h.TakeSent().empty());   // row 25 exists after the reset
    EXPECT_EQ(h.Byte(25, 1), 0xC1);
}

TEST(Te5250Control, SendToHostAsksForTheEndOfRecordMark) {
    Te5250Harness h;
    h.PutGet({0x04, 0x99});
    ASSERT_EQ(h.host().sends.size(), 1u);
    // The complete flag is what makes a client close the record; Tn5250Client adds IAC EOR only
    // when it is set.
    EXPECT_TRUE(h.host().sends[0].complete);
}

TEST(Te5250Control, SetEmInCpLoadsTheUnicodeTableAndBuildsTheReverseMap) {
    Te5250Harness h;
    EXPECT_EQ(h.ctrl().SetEmInCP("", "US"), -1);   // a merge
    EXPECT_EQ(h.session().m_unicodeMap, nullptr);
    EXPECT_EQ(h.ctrl().SetEmInCP(OLV_SOURCE_DIR "/ibmcodepage.dat", "037 US English"), -1);
    const std::string file = OLV_SOURCE_DIR "/ibmcodepage.dat";
    ASSERT_EQ(h.ctrl().SetEmInCP(file.c_str(), "037 US English.unicode"), 0);
    const uint16_t *map = h.session().m_unicodeMap;
    const uint16_t *rev = h.session().m_reverseMap;
    ASSERT_NE(map, nullptr);
    ASSERT_NE(rev, nullptr);
    EXPECT_EQ(map[0xC1], 'A');
    EXPECT_EQ(rev['A'], 0xC1);
    // Zero in the reverse map means no code, so v starts at 1 and empty entries are skipped. Where
    // several codes map to the same character, the lowest must win, which the inner loop checks by
    // looking at every smaller code.
    for (unsigned v = 1; v < 65536; ++v) {
        if (!rev[v]) continue;
        EXPECT_EQ(map[rev[v]], v);
        for (unsigned c = 0; c < rev[v]; ++c) ASSERT_NE(map[c], v) << "lower code " << c << " maps to " << v;
    }
    // A file without the table keeps the built-in tables.
    EXPECT_EQ(h.ctrl().SetEmInCP("/nonexistent/ibmcodepage.dat", "037 US English.unicode"), -1);
    // The failed load also drops the map loaded above, so the pointers taken earlier must not be
    // read from here on.
    EXPECT_EQ(h.session().m_unicodeMap, nullptr);
}

TEST(Te5250Colors, DefaultsAndRemapping) {
    Te5250Harness h;
    CTe5250Ctrl &c = h.ctrl();
    EXPECT_EQ(c.GetRgb(c.GetAttributeForeground(0x22)), 0xFFFFFFu);
    EXPECT_EQ(c.GetAttributeFlags(0x22), 0);
    EXPECT_EQ(c.GetRgb(c.GetAttributeForeground(0x2B)), 0x0000FFu);
    EXPECT_EQ(c.GetAttributeFlags(0x2B), 0x05);
    EXPECT_EQ(c.GetAttributeFlags(0x30), 0x08);
    // Attributes run from 0x20 to 0x3F and palette indexes from 0 to 18, so 0x40 and 19 are each
    // the first value past the end.
    EXPECT_EQ(c.SetAttributeForeground(0x40, 3), -1);
    EXPECT_EQ(c.SetAttributeForeground(0x20, 19), -1);
    c.RemapForeground(10, 14);
    for (int a : {0x20, 0x21, 0x24, 0x25}) EXPECT_EQ(c.GetAttributeForeground(a), 14) << a;
    // Remapping goes by an attribute's default colour, not its current one. The green attributes
    // were moved to 14 just above, yet they stay there; only those that started out as 14 go to 9.
    c.RemapForeground(14, 9);
    for (int a : {0x32, 0x33, 0x36}) EXPECT_EQ(c.GetAttributeForeground(a), 9) << a;
    for (int a : {0x20, 0x21, 0x24, 0x25}) EXPECT_EQ(c.GetAttributeForeground(a), 14) << a;
    // Indexes outside the palette (a missing setting is -1) change nothing.
    const BlockRgb bg0 = h.te()->bgTable[0];
    c.RemapForeground(10, -1);
    c.RemapForeground(10, 19);
    EXPECT_EQ(c.GetAttributeForeground(0x20), 14);
    c.SetBackground(-1);
    EXPECT_EQ(c.GetAttributeBackground(0x20), 0);
    EXPECT_EQ(c.SetAttributeBackground(0x20, 40), -1);
    EXPECT_EQ(h.te()->bgTable[0], bg0);
    EXPECT_EQ(c.SetAttributeForeground(0x22, -2), -1);
    EXPECT_EQ(h.te()->fgTable[0], 14u);   // from the remap of green
    EXPECT_EQ(c.GetRgb(19), 0u);
    // A background change reaches the display model and every attribute.
    c.SetBackground(4);
    EXPECT_EQ(c.GetAttributeBackground(0x3A), 4);
    EXPECT_EQ(h.te()->background, 0x000080u);
}

}  // namespace
