// 3270 host data stream: commands, orders, model sizes, the redraw into the
// display model, and the records that must be refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/trace.h"
#include "lib/ite/block_display.h"
#include "lib/ite/tn3270.h"
#include "lib/ite/tn3270_kbd.h"
#include "lib/ite/tn3270_tables.h"
#include "tn3270/fake_host.h"

namespace {

// Logo record that the 3270 console of the mainframe emulator sends to device 0701.
const char *kLogo =
    "f5421140401d60e3c5e2e340d3d6c7d611c26a1de8c4c5e5c9c3c540f0f7f0f111c5401d60d58194857a11c5c61de86d6d6d6d6d"
    "6d6d6d6d6d11c6f41d60c3c5d5e3c5d9c5c4";

TEST(Tn3270Stream, LogoRecordBuildsTheScreenTheReferenceTerminalShows) {
    Engine3270 e;
    e.Record(kLogo);
    EXPECT_EQ(e.RowTrimmed(0), " TEST LOGO");
    EXPECT_EQ(e.RowTrimmed(1), "");
    EXPECT_EQ(e.RowTrimmed(2), std::string(11, ' ') + "DEVICE 0701");
    EXPECT_EQ(e.RowTrimmed(4), " Name: __________");
    EXPECT_EQ(e.RowTrimmed(5), std::string(37, ' ') + "CENTERED");
    EXPECT_EQ(e.te->CursorAddress, 0);
    EXPECT_EQ(e.te->rows, 24);
    EXPECT_EQ(e.te->columns, 80);
    // Field attributes at the SF positions, the rest data.
    for (int pos : {0, 170, 320, 326, 436}) EXPECT_TRUE(e.te->FieldFlags[pos] & FF_FIELD_ATTR) << pos;
    EXPECT_EQ(e.te->PresentationSpace[170], 0xE8);
    EXPECT_EQ(e.te->RegionLow, 0);
    EXPECT_GE(e.te->RegionHigh, 444);
}

TEST(Tn3270Stream, Tn3270eHeaderOfZerosIsSkipped) {
    Engine3270 plain, headed;
    plain.Record(kLogo);
    headed.Record(std::string("0000000000") + kLogo);
    EXPECT_TRUE(headed.te->tn3270eHeaderSeen);
    EXPECT_FALSE(plain.te->tn3270eHeaderSeen);
    for (int r = 0; r < 24; r++) EXPECT_EQ(plain.Row(r), headed.Row(r)) << r;
}

TEST(Tn3270Stream, EraseWriteAndAlternateSwitchTheScreenSize) {
    Engine3270 e(4);
    e.Record("7ec3c1");  // Erase/Write Alternate, "A"
    EXPECT_EQ(e.te->rows3270, 27);
    EXPECT_EQ(e.te->columns3270, 132);
    EXPECT_EQ(e.te->rows, 27);
    EXPECT_EQ(e.te->columns, 132);
    EXPECT_EQ(e.Row(0).substr(0, 1), "A");
    // The whole wider screen is in view, and the cursor with it.
    EXPECT_EQ(e.te->visLastColumn, 131);
    EXPECT_EQ(e.te->visBottomRow, 0);
    EXPECT_EQ(e.host.beeps, 0);
    EXPECT_EQ(TN3270_PixelToColumn(e.te, 131 * e.te->cellWidth), 131);
    e.Record("f5c3c2");  // Erase/Write, "B"
    EXPECT_EQ(e.te->rows3270, 24);
    EXPECT_EQ(e.te->columns3270, 80);
    EXPECT_EQ(e.te->screenSize, 1920);
    EXPECT_EQ(e.RowTrimmed(0), "B");
}

TEST(Tn3270Stream, ModelSizesAndTerminalTypes) {
    struct Case {
        int model, rows, cols, ext;
        const char *type;
    } cases[] = {
        {1, 24, 80, 0, "IBM-3278-2"}, {2, 32, 80, 0, "IBM-3278-3"}, {3, 43, 80, 1, "IBM-3278-4-E"},
        {4, 27, 132, 0, "IBM-3278-5"},
    };
    for (const Case &c : cases) {
        Engine3270 e(c.model);
        e.te->TE3270EnExAtt = c.ext;
        EXPECT_STREQ(SetTerminalType(e.te), c.type);
        EXPECT_EQ(ModelSize(e.te), c.rows * c.cols);
        e.Record("7ec3");
        EXPECT_EQ(e.te->rows, c.rows) << c.model;
        EXPECT_EQ(e.te->columns, c.cols) << c.model;
    }
    Engine3270 e;
    EXPECT_EQ(SetModel(e.te, 5), 0);
    EXPECT_EQ(SetModel(e.te, 1), 1);
}

TEST(Tn3270Stream, BufferAddressDecoding) {
    Engine3270 e(4);
    e.Record("7ec3");  // 27 x 132
    struct Case {
        uint8_t a, b;
        int pos;
    } cases[] = {
        {0x40, 0x40, 0}, {0x5D, 0x7F, 1919}, {0x07, 0x7F, 1919}, {0xC1, 0xC1, 65},
        {0x0D, 0xEB, 3563},  // last position of 27 x 132, 14-bit
        {0x0D, 0xEC, -1},    // one past it
        {0x3F, 0xFF, -1},
    };
    for (const Case &c : cases) EXPECT_EQ(DecodeBufferAddress(e.te, c.a, c.b), c.pos) << int(c.a) << "," << int(c.b);
}

TEST(Tn3270Stream, RepeatToItsOwnStartFillsTheWholeBuffer) {
    Engine3270 e;
    e.Record("f5c2114040" "3c4040c1");  // RA to 0 from 0 with "A"
    for (int r = 0; r < 24; r++) EXPECT_EQ(e.Row(r), std::string(80, 'A')) << r;
    e.Record("f5c2114040" "3c40c5" "08ad");  // RA to 5 with GE 0xAD
    for (int p = 0; p < 5; p++) {
        EXPECT_EQ(e.te->PresentationSpace[p], 0xAD);
        EXPECT_EQ(e.te->FieldFlags[p], FF_GRAPHIC_ESCAPE);
        EXPECT_EQ((e.te->ExtAttributes[p] >> 12) & 0xF, HL_GRAPHIC);
    }
    EXPECT_EQ(e.te->PresentationSpace[5], 0);
}

TEST(Tn3270Stream, ProgramTabAfterDataNullsTheFieldAfterAnOrderOnlyMoves) {
    // Field A unprotected at 0 holding "XXXXXXXXXX", protected field at 20, unprotected field at 40.
    const std::string setup = "f5c2" "11404013" "1d40" "e7e7e7e7e7e7e7e7e7e7" "114054" "1d60" "1140e8" "1d40";
    {
        Engine3270 e;
        e.Record(setup);
        e.Record("f1c2" "114041" "c1" "05");  // "A" at 1, then PT directly after the data
        EXPECT_EQ(e.te->PresentationSpace[1], 0xA0);
        for (int p = 2; p < 11; p++) EXPECT_EQ(e.te->PresentationSpace[p], 0) << p;
        EXPECT_EQ(e.te->bufferAddress, 41);
    }
    {
        Engine3270 e;
        e.Record(setup);
        e.Record("f1c2" "114041" "05");  // PT after an order
        for (int p = 1; p < 11; p++) EXPECT_EQ(e.te->PresentationSpace[p], 0xB7) << p;  // "X"
        EXPECT_EQ(e.te->bufferAddress, 41);
    }
}

TEST(Tn3270Stream, GraphicEscapeAsTheLastByteOfARecordIsStored) {
    Engine3270 e;
    e.Record("f5c2114040" "08ad");
    EXPECT_EQ(e.te->PresentationSpace[0], 0xAD);
    EXPECT_EQ(e.te->FieldFlags[0], FF_GRAPHIC_ESCAPE);
    EXPECT_EQ(BlockCellChar(e.te, 23, 0), 0xAD);  // raw code shown
}

TEST(Tn3270Stream, EraseAllUnprotected) {
    Engine3270 e;
    e.Record("f5c2" "1d60c1c1" "11404a" "1d40c2c2c2");  // protected "AA", unprotected "BBB" at 11
    e.te->KeyboardLocked = 1;
    e.Record("6f");
    EXPECT_EQ(e.te->PresentationSpace[1], 0xA0);
    for (int p = 11; p < 14; p++) EXPECT_EQ(e.te->PresentationSpace[p], 0);
    EXPECT_EQ(e.te->CursorAddress, 11);
    EXPECT_EQ(e.te->KeyboardLocked, 0);

    Engine3270 none;
    none.Record("f5c2" "1d60c1c1");
    none.Record("f1c2" "114045" "13");  // cursor to 5
    none.Record("6f");
    EXPECT_EQ(none.te->CursorAddress, 0);
}

TEST(Tn3270Stream, MdtResetByWcc) {
    Engine3270 e;
    e.Record("f5c2" "1dc1" "114045" "1dc5");  // two fields with MDT
    EXPECT_TRUE(e.te->PresentationSpace[0] & FA_MDT);
    e.Record("f1c3");
    EXPECT_FALSE(e.te->PresentationSpace[0] & FA_MDT);
    EXPECT_FALSE(e.te->PresentationSpace[5] & FA_MDT);
}

TEST(Tn3270Stream, KeyboardRestoreAndAlarmActAtTheEndOfTheRecord) {
    Engine3270 e;
    e.te->KeyboardLocked = 1;
    e.te->systemLock = 1;
    e.Record("f1c0c1");
    EXPECT_EQ(e.te->KeyboardLocked, 1);
    e.Record("f1c6c1");  // 0x02 restore + 0x04 alarm
    EXPECT_EQ(e.te->KeyboardLocked, 0);
    EXPECT_EQ(e.te->systemLock, 0);
    EXPECT_EQ(e.host.beeps, 1);
}

TEST(Tn3270Stream, ReadModifiedAllAsX0EIsNotARead) {
    Engine3270 e;
    e.Record("f5c2c1");
    int before = e.te->recordCount;
    e.Record("0ec2c2");  // unknown command: the record is dropped
    EXPECT_EQ(e.te->PresentationSpace[0], 0xA0);
    EXPECT_EQ(e.te->PresentationSpace[1], 0);
    EXPECT_EQ(e.te->recordCount, before + 1);
    // The error report does not stop later records from reaching the display.
    e.Record("f1c2" "114041" "c3");
    EXPECT_EQ(e.RowTrimmed(0), "AC");
}

TEST(Tn3270Stream, NonDisplayFieldShowsBlanksOrTheBlankCharacter) {
    Engine3270 e;
    e.Record("f5c2" "1d4c" "c1c2c3" "1d60");  // non-display unprotected field "ABC", then a field
    EXPECT_EQ(e.Row(0).substr(0, 5), "     ");
    EXPECT_EQ(e.te->PresentationSpace[1], 0xA0);

    Engine3270 b;
    b.te->blankChar = '*';
    b.Record("f5c2" "1d4c" "c1c2" "114045" "1d60");
    EXPECT_EQ(b.Row(0).substr(0, 5), " **  ");  // nulls stay blank
}

TEST(Tn3270Stream, ChangingAFieldAttributeRedrawsTheWholeField) {
    Engine3270 e;
    e.Record("f5c2" "114041" "e2c5c3d9c5e3" "114050" "1d60" "11404a" "c1");  // text at 1, field at 16
    e.Record("f1c2" "114040" "1d4c");  // a non-display field from 0 hides the text after it
    EXPECT_EQ(e.Row(0).substr(0, 17), std::string(17, ' '));
    e.Record("f1c2" "114040" "1d60");  // visible again
    EXPECT_EQ(e.Row(0).substr(1, 6), "SECRET");
    e.Record("f1c2" "114040" "2c01c04c");  // Modify Field hides it again
    EXPECT_EQ(e.Row(0).substr(1, 6), "      ");
}

TEST(Tn3270Stream, FieldColoursReachTheDisplayRuns) {
    Engine3270 e;
    // SFE protected field, foreground red, then "AB"; an SA for blue on "C".
    e.Record("f5c2" "2902c060" "42f2" "c1c2" "2842f1" "c3");
    BlockRgb fg, bg;
    BlockCellColors(e.te, 23, 1, &fg, &bg);
    EXPECT_EQ(fg, e.te->fgTable[ColorCodeToPalette(3)]);  // red
    BlockCellColors(e.te, 23, 3, &fg, &bg);
    EXPECT_EQ(fg, e.te->fgTable[ColorCodeToPalette(2)]);  // blue
    // Basic colours: an intensified unprotected field uses palette 2.
    Engine3270 b;
    b.Record("f5c2" "1dc8" "c1");
    BlockCellColors(b.te, 23, 1, &fg, &bg);
    EXPECT_EQ(fg, b.te->fgTable[2]);
    EXPECT_TRUE(BlockCellAttr(b.te, 23, 1) & DCA_BOLD);
}

TEST(Tn3270Stream, UnderlineFieldsSettingUnderlinesUnprotectedFields) {
    Engine3270 e;
    e.te->underlineFields = 1;
    e.Record("f5c2" "1d40" "c1" "1d60" "c2");
    EXPECT_TRUE(BlockCellAttr(e.te, 23, 1) & DCA_UNDERLINE);
    EXPECT_FALSE(BlockCellAttr(e.te, 23, 3) & DCA_UNDERLINE);
}

TEST(Tn3270Stream, YaleOrderSetsNumericOverrideHomeRowAndTabStops) {
    Engine3270 e;
    e.Record("f5c2" "2b5ba5");
    EXPECT_EQ(NumericOverride(e.te), 1);
    e.Record("f1c2" "2b5be5");
    EXPECT_EQ(NumericOverride(e.te), 0);
    e.Record("f1c2" "2b5be3" "4345" "4a50" "c1");  // home 3, margin 5, tabs 10 and 16, then "A"
    EXPECT_EQ(e.te->homeRow, 3);
    EXPECT_EQ(e.te->marginColumn, 5);
    EXPECT_EQ(e.te->tabStops[10], 1);
    EXPECT_EQ(e.te->tabStops[16], 1);
    EXPECT_EQ(e.te->tabStops[0x81], 1);  // 0xC1 is a column byte too
}

TEST(Tn3270Stream, DataRunWrapsAtTheEndOfTheBuffer) {
    Engine3270 e;
    e.Record("f5c2" "115d7e" "c1c2c3");  // 1918: A, B, then C at 0
    EXPECT_EQ(e.te->PresentationSpace[1918], 0xA0);
    EXPECT_EQ(e.te->PresentationSpace[1919], 0xA1);
    EXPECT_EQ(e.te->PresentationSpace[0], 0xA2);
    EXPECT_EQ(e.Row(23).substr(78), "AB");
    EXPECT_EQ(e.Row(0).substr(0, 1), "C");
}

TEST(Tn3270Stream, NothingIsParsedWhileDisconnected) {
    Engine3270 e;
    SetConnected(e.te, 1, 0);
    e.Record("f5c2c1");
    EXPECT_EQ(e.te->PresentationSpace[0], 0);
}

// Records that must not reach outside the presentation space or carry
// bytes into the next record.
struct RefusedCase {
    const char *name;
    const char *record;
    int untouchedPos;  // a position the rest of the record would have written
};

TEST(Tn3270Stream, OutOfRangeAddressesRefuseTheRestOfTheRecord) {
    const RefusedCase cases[] = {
        {"SBA 14-bit beyond 1920", "f5c2" "c1" "110780" "c2" "114045c3", 5},
        {"SBA 14-bit far beyond", "f5c2" "c1" "113fff" "c2" "114045c3", 5},
        {"RA stop beyond", "f5c2" "c1" "3c0790c4" "114045c3", 5},
        {"EUA stop beyond", "f5c2" "c1" "123fff" "114045c3", 5},
    };
    for (const RefusedCase &c : cases) {
        Engine3270 e;
        e.Record(c.record);
        EXPECT_EQ(e.te->PresentationSpace[0], 0xA0) << c.name;      // before the bad order
        EXPECT_EQ(e.te->PresentationSpace[c.untouchedPos], 0) << c.name;
        EXPECT_EQ(e.te->PresentationSpace[1], 0) << c.name;
        EXPECT_GE(e.te->bufferAddress, 0);
        EXPECT_LT(e.te->bufferAddress, e.te->screenSize);
    }
}

TEST(Tn3270Stream, ShortRecordsAndTruncatedOrdersAreDropped) {
    const char *records[] = {
        "00", "000000", "00000000",   // shorter than the TN3270E header
        "f5c2" "11", "f5c2" "1140",   // SBA without its address
        "f5c2" "3c4040",              // RA without its character
        "f5c2" "29", "f5c2" "2902c0", // SFE pairs missing
        "f5c2" "2b5b",                // Yale sub-command missing
        "f5c2" "2b5be343",            // Yale T without its margin
        "f5c2" "08",                  // GE without its character
    };
    for (const char *r : records) {
        Engine3270 e;
        e.Record(r);
        e.Record("f5c2c1");
        EXPECT_EQ(e.te->PresentationSpace[0], 0xA0) << r;
        EXPECT_EQ(e.te->PresentationSpace[1], 0) << r;
    }
}

TEST(Tn3270Stream, UnconsumedBytesDoNotCarryIntoTheNextRecord) {
    Engine3270 e;
    e.Record("f5c2c1" "2b5b");  // ends with a Yale prefix
    e.Record("f1c2" "114041" "c2");
    EXPECT_EQ(e.te->PresentationSpace[1], 0xA1);
    EXPECT_EQ(e.te->recordFill, 0);
    e.Record("f2" "c1c1c1");  // read command with trailing bytes
    e.Record("f1c2" "114042" "c3");
    EXPECT_EQ(e.te->PresentationSpace[2], 0xA2);
    EXPECT_EQ(e.te->PresentationSpace[3], 0);
}

TEST(Tn3270Stream, RecordPiecesAreJoinedAtTheEndOfRecord) {
    Engine3270 e;
    std::vector<uint8_t> a = Hex("f5c2c1"), b = Hex("c2c3");
    int out = -1;
    ReceiveFromHost(e.te, 1, a.data(), int(a.size()), &out);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(e.te->PresentationSpace[0], 0);  // not parsed yet
    e.te->endOfRecord = 1;
    ReceiveFromHost(e.te, 1, b.data(), int(b.size()), &out);
    EXPECT_EQ(e.RowTrimmed(0), "ABC");
}

TEST(Tn3270Stream, RecordPastTheCapWithoutEndOfRecordIsDropped) {
    Engine3270 e;
    std::vector<uint8_t> chunk(64 * 1024, 0xC1);
    chunk[0] = 0xF5;
    chunk[1] = 0xC2;
    int out;
    for (int i = 0; i < 17; i++) ReceiveFromHost(e.te, 1, chunk.data(), int(chunk.size()), &out);
    EXPECT_LE(e.te->recordCapacity, TN3270_RECORD_CAP + 64 * 1024 + 8192);
    e.te->endOfRecord = 1;
    std::vector<uint8_t> tail = Hex("c1");
    ReceiveFromHost(e.te, 1, tail.data(), 1, &out);
    EXPECT_EQ(e.te->PresentationSpace[0], 0);  // the oversized record never ran
    e.Record("f5c2c2");
    EXPECT_EQ(e.te->PresentationSpace[0], 0xA1);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Tn3270Stream, NonDisplayFieldTextNeverReachesTheTraceLog) {
    char path[] = "/tmp/tn3270_traceXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    uint32_t oldMask = TraceSetMask(TRACE_3270 | TRACE_3270_DUMP);
    uint32_t oldRoute = TraceSetRoute(TRACE_ROUTE_FILE);
    TraceSetLogPath(path);
    {
        Engine3270 e;
        // Visible field "ZQX" and a non-display field holding "SECRET", also by RA.
        e.Record("f5c2" "1d60e9d8e7" "1d4ce2c5c3d9c5e3" "3c40f0d7" "1d60");
    }
    TraceSetMask(oldMask);
    TraceSetRoute(oldRoute);
    std::string log = ReadFile(path);
    remove(path);
    EXPECT_NE(log.find("ZQX"), std::string::npos);
    EXPECT_EQ(log.find("SECRET"), std::string::npos);
    EXPECT_EQ(log.find("'P'"), std::string::npos);
    // The dump shows the visible text's display codes but not the hidden ones.
    EXPECT_EQ(log.find("B2 A4 A2 B1 A4 B3"), std::string::npos);
}

}  // namespace
