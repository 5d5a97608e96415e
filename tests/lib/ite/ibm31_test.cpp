// The IBM 3101 and 3151 family: bytes in, cells, cursor, attributes and
// replies out; terminfo's own strings through tput, curses programs recorded
// under ibm3151 and ibm3101 at run time, and the key strings terminfo names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/keycode.h"
#include "lib/ite/curses_replay.h"
#include "lib/ite/ibm31.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/te_print.h"
#include "lib/ite/vt_harness.h"
#include "support/subprocess.h"

namespace {

using olvtest::ByteCase;
using olvtest::CheckByteCases;
using olvtest::CheckCurses;
using olvtest::CursesRun;
using olvtest::Hex;
using olvtest::Tput;

TEST(IbmTable, EmulateIndexesBindTheFamily)
{
    struct Case {
        int emulate;
        int type;
        uint32_t bit;
        int rows;
    } cases[] = {{3, TE_EMU_IBM3101, IBM_3101, 24}, {20, TE_EMU_IBM3151, IBM_3151, 24},
                 {21, TE_EMU_IBM3151_25, IBM_3151_25, 25}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.emulate);
        ASSERT_EQ(TEEmulateIndexToType(c.emulate), c.type);
        VtTerm t(c.type);
        EXPECT_EQ(t.te()->emulator, &ibm31Emulator);
        EXPECT_EQ(t.te()->variantBit, c.bit);
        EXPECT_EQ(t.rows(), c.rows);
    }
    VtTerm t(TE_EMU_VT100);
    EXPECT_EQ(TESetEmulation(t.te(), TE_EMU_IB3101), 0);
    EXPECT_EQ(t.te()->emulator, &ibm31Emulator);
    EXPECT_EQ(t.te()->emulatorType, TE_EMU_IBM3101);
    EXPECT_EQ(t.te()->variantBit, IBM_3101);
}

// ---- exact bytes ----

TEST(IbmBytes, CursorAndReplies)
{
    const std::string cup27 = Tput("ibm3151", {"cup", "2", "7"});
    ASSERT_EQ(cup27, "\033Y\"'");
    const ByteCase cases[] = {
        {"read cursor after cup", TE_EMU_IBM3151, cup27, "\0335", "\033Y\x22\x27\r", 2, 7},
        {"ESC Y moves", TE_EMU_IBM3101, "", "\033Y%*", "", 5, 10},
        // Off the screen the command ends: no clamping to a wrong cell.
        {"ESC Y row off the screen", TE_EMU_IBM3151, cup27, "\033Y\x7f ", "", 2, 7},
        {"ESC Y column off the screen", TE_EMU_IBM3151, cup27, "\033Y \x7f", "", 2, 7},
        {"ESC y 132-column form", TE_EMU_IBM3151, "", "\033y %!J", "", 5, 42},
        // A column byte below 0x40 gives a negative column: ignored.
        {"ESC y negative column", TE_EMU_IBM3151, cup27, "\033y % 5", "", 2, 7},
        {"ESC y r1 not space", TE_EMU_IBM3151, cup27, "\033y!% J", "", 2, 7},
        // The 3101 has no ESC y: its operands are text.
        {"ESC y on the 3101", TE_EMU_IBM3101, cup27, "\033y %!J", "", 2, 11},
        {"up wraps to the last row", TE_EMU_IBM3151, "", "\033A", "", 23, 0},
        {"left wraps to the last cell", TE_EMU_IBM3151, "", "\033D", "", 23, 79},
        {"right wraps to the next row", TE_EMU_IBM3151, "\033Y o", "\033C", "", 1, 0},
        {"down wraps to row 0", TE_EMU_IBM3151, "\033Y7$", "\033B", "", 0, 4},
        {"tab stops", TE_EMU_IBM3151, "\033 1\033Y %\0330\033Y /\0330\033H", "\t\t", "", 0, 15},
        {"tab without stops goes to the next row", TE_EMU_IBM3151, "\033 1\033Y$!", "\t", "", 5, 0},
        {"back-tab", TE_EMU_IBM3151, "\033 1\033Y %\0330\033Y -", "\0332", "", 0, 5},
        {"status 3101 ESC 6", TE_EMU_IBM3101, "", "\0336", "\0336\x80\x40\r", 0, 0},
        {"status 3101 ESC 7", TE_EMU_IBM3101, "", "\0337", "\0337\x49*\r", 0, 0},
        {"ESC 6 is not the 3151's", TE_EMU_IBM3151, "", "\0336", "", 0, 0},
        {"send line", TE_EMU_IBM3151, "AB\033Y \"", "\0338", "AB" + std::string(78, ' ') + "\x1e\r", 0, 2},
        {"ESC 8 on the 3101 sends nothing", TE_EMU_IBM3101, "AB", "\0338", "", 0, 2},
    };
    CheckByteCases(cases);
}

TEST(IbmBytes, BufferAddressWritesBehindTheDisplayCursor)
{
    VtTerm t(TE_EMU_IBM3151);
    t.feed("\033Y\"'");          // display cursor at (2, 7)
    t.feed("\033X%*AB");
    EXPECT_EQ(t.rowText(5), std::string(10, ' ') + "AB");
    EXPECT_EQ(t.row(), 2);
    EXPECT_EQ(t.col(), 7);
    t.feed("\033Z");
    EXPECT_EQ(t.row(), 5);
    EXPECT_EQ(t.col(), 12);
    // Buffer-address mode has ended: text goes to the cursor again.
    t.feed("C");
    EXPECT_EQ(t.rowText(5), std::string(10, ' ') + "ABC");
    // A cursor command ends the mode at the display cursor.
    t.feed("\033X  Q\033H");
    EXPECT_EQ(t.row(), 0);
    EXPECT_EQ(t.col(), 0);
    t.feed("R");
    EXPECT_EQ(t.rowText(0), "R");
}

TEST(IbmBytes, CharacterSets)
{
    VtTerm t(TE_EMU_IBM3151);
    t.feed("q\033<Aq\033<Bq");
    EXPECT_EQ(t.cellChar(0, 0), (uint32_t)'q');
    EXPECT_EQ(t.cellChar(1, 0), 0x2500u);
    EXPECT_EQ(t.cellChar(2, 0), (uint32_t)'q');
    // With 8-bit input a byte with bit 7 set is shown in the G1 set.
    t.feed("\r\n\xf1\xea" "a");
    EXPECT_EQ(t.cellChar(0, 1), 0x2500u);
    EXPECT_EQ(t.cellChar(1, 1), 0x2518u);
    EXPECT_EQ(t.cellChar(2, 1), (uint32_t)'a');
    // G1 back to the host set: bit 7 no longer draws lines.
    t.feed("\033>B\xf1");
    EXPECT_NE(t.cellChar(3, 1), 0x2500u);
}

TEST(IbmBytes, Dle)
{
    // The 3101 has no DLE DC2.
    VtTerm a(TE_EMU_IBM3101);
    a.te()->printDest[0].type = 1;
    a.feed("x\x10\x12y");
    EXPECT_EQ(a.te()->printDest[0].state, 0);
    EXPECT_EQ(a.rowText(0), "xy");
    // The 3151's DLE DC2 prints until DLE DC4; a lone DLE is printed too.
    olvtest::TempDir dir;
    VtTerm p(TE_EMU_IBM3151);
    TEPrintDest &d = p.te()->printDest[0];
    snprintf(p.te()->settings.captureFolder, sizeof p.te()->settings.captureFolder, "%s", dir.path.c_str());
    d.type = 3;
    d.fileName = strdup("unused");
    p.feed("A\x10\x12pr\x11\x10x\x10\x14" "B");
    EXPECT_EQ(d.state, 1);
    EXPECT_EQ(p.rowText(0), "AB");
    setprint(p.te(), 0);
    EXPECT_EQ(Hex(olvtest::ReadFile(dir / "spl0000.spl")), Hex("pr\x10x"));
    // DLE STX ... DLE ETX is shown only, never stored.
    VtTerm b(TE_EMU_IBM3151);
    b.feed("a\x10\x02hidden\x10\x03z");
    EXPECT_EQ(b.rowText(0), "az");
}

TEST(IbmBytes, Attributes)
{
    VtTerm t(TE_EMU_IBM3151);
    // terminfo's rev, then sgr0.
    t.feed(Tput("ibm3151", {"rev"}) + "R" + Tput("ibm3151", {"sgr0"}) + "p");
    EXPECT_TRUE(t.cellAttrs(0, 0).reverse);
    EXPECT_FALSE(t.cellAttrs(1, 0).reverse);
    // smso adds reverse to the current attribute, rmso takes it out again.
    t.feed(Tput("ibm3151", {"smul"}) + Tput("ibm3151", {"smso"}) + "U" + Tput("ibm3151", {"rmso"}) + "V");
    EXPECT_EQ(t.cellAttrs(2, 0), (VtCellAttrs{false, true, false, true}));
    EXPECT_EQ(t.cellAttrs(3, 0), (VtCellAttrs{false, true, false, false}));
    // Invisible shows as a space.
    t.feed("\0334P" "I");
    EXPECT_EQ(t.cellChar(4, 0), (uint32_t)' ');
}

TEST(IbmBytes, FieldAttributes)
{
    VtTerm t(TE_EMU_IBM3151);
    // ESC 3 with protection: "!" then a byte with bit 0x2 (and 0x40: complete).
    t.feed("ab\033H\0333!B");
    TECell fa = TEGetCell(t.te(), 0, 0);
    EXPECT_TRUE(fa.w0 & TE_CELL_FIELD_ATTR);
    EXPECT_TRUE(fa.w0 & TE_CELL_PROTECTED);
    EXPECT_TRUE(TEGetCell(t.te(), 1, 0).w0 & TE_CELL_PROTECTED);
    EXPECT_TRUE(t.cellAttrs(1, 0).reverse);
    EXPECT_EQ(t.col(), 1);
    // An unprotected field further on; writing skips the protected cells.
    t.feed("\033Y *\0333A\033Y \"x");
    EXPECT_EQ(t.cellChar(11, 0), (uint32_t)'x');
    EXPECT_EQ(t.cellChar(1, 0), (uint32_t)'b');
    // Field-mode erase: the unprotected cells only.
    t.feed("\033K");
    EXPECT_EQ(t.cellChar(1, 0), (uint32_t)'b');
    EXPECT_EQ(t.cellChar(11, 0), (uint32_t)' ');
    EXPECT_EQ(t.row(), 0);
    EXPECT_EQ(t.col(), 11);
    // ESC L: clear all, field mode off.
    t.feed("\033Lz");
    EXPECT_EQ(t.rowText(0), "z");
    EXPECT_EQ(t.te()->protectMode, 0);
}

TEST(IbmBytes, FieldAttributesOfThe3101)
{
    struct Case {
        int code;
        VtCellAttrs attrs;
        bool blank, protect;
    } cases[] = {{0x24, {false, false, false, true}, false, false},
                 {0x2a, {false, false, true, false}, false, true},
                 {0x2c, {}, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        VtTerm t(TE_EMU_IBM3101);
        t.feed("\0333" + std::string(1, (char)c.code));
        EXPECT_EQ(t.col(), 1);
        TECell cell = TEGetCell(t.te(), 1, 0);
        EXPECT_EQ(t.cellAttrs(1, 0), c.attrs);
        EXPECT_EQ((cell.w0 & TE_CELL_SPACE) != 0, c.blank);
        EXPECT_EQ((cell.w0 & TE_CELL_PROTECTED) != 0, c.protect);
    }
}

TEST(IbmBytes, WritingOverAnAttributeCellAtTheFirstCell)
{
    VtTerm t(TE_EMU_IBM3151);
    t.feed("\0333Aabc\033H");
    // Only with protect mode off does a write land on the attribute cell.
    t.te()->protectMode = 0;
    t.feed("x");
    // No cell before (0, 0): the field after it becomes plain.
    EXPECT_EQ(t.cellChar(0, 0), (uint32_t)'x');
    EXPECT_FALSE(t.cellAttrs(1, 0).reverse);
    EXPECT_FALSE(TEGetCell(t.te(), 0, 0).w0 & TE_CELL_FIELD_ATTR);
}

TEST(IbmBytes, Marker)
{
    VtTerm t(TE_EMU_IBM3151);
    // No previous marker: nothing but the ">" changes.
    t.feed("abc\033H\033E");
    EXPECT_EQ(t.rowText(0), ">bc");
    t.feed("\033Y!$\033E");
    EXPECT_EQ(t.rowText(0), " bc");
    EXPECT_EQ(t.rowText(1), "    >");
    // A marker left off the grid by a column change is not touched.
    t.feed("\033 r!! 8$D\033y  #J\033E");
    EXPECT_EQ(t.col(), 107);
    t.feed("\033 r!! 8\"P\033E");
    EXPECT_EQ(t.cols(), 80);
    EXPECT_EQ(t.rowText(0), ">");
}

TEST(IbmBytes, StatusLineShownThenHidden)
{
    VtTerm t(TE_EMU_IBM3151);
    t.feed("\033Y\"'");
    t.feed("\033=");
    EXPECT_EQ(t.te()->vstatus, 1);
    EXPECT_EQ(t.row(), 24);
    t.feed("\033=");
    EXPECT_EQ(t.te()->vstatus, 0);
    EXPECT_EQ(t.row(), 2);
    EXPECT_EQ(t.col(), 7);
}

TEST(IbmBytes, ColumnSettingAnd132ColumnReadBack)
{
    VtTerm t(TE_EMU_IBM3151);
    t.feed("\033 r!! 8$D");
    EXPECT_EQ(t.cols(), 132);
    t.feed("\033y %$J");  // row 5, column 4 x 32 + 10 = 138: off the screen
    EXPECT_EQ(t.row(), 0);
    t.feed("\033y %!J");
    EXPECT_EQ(t.col(), 42);
    t.takeReplies();
    // The reply's last byte is column mod 32 + 32, which the ESC y rule
    // reads back 32 columns lower.
    t.feed("\0335");
    EXPECT_EQ(Hex(t.takeReplies()), Hex("\033y %!*\r"));
    // The ibm3151-25 form asks for "9".
    VtTerm u(TE_EMU_IBM3151_25);
    u.feed("\033 r!! 8$D");
    EXPECT_EQ(u.cols(), 80);
    u.feed("\033 r!! 9$D");
    EXPECT_EQ(u.cols(), 132);
}

// ---- real peers ----

class IbmCurses : public ::testing::TestWithParam<CursesRun> {};

TEST_P(IbmCurses, ScreenMatchesWhatCursesDrew)
{
    CheckCurses(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Entries, IbmCurses,
                         ::testing::Values(CursesRun{"ibm3151", TE_EMU_IBM3151, 24, true, false, true},
                                           CursesRun{"ibm3101", TE_EMU_IBM3101, 24, true, false}),
                         [](const ::testing::TestParamInfo<CursesRun> &i) { return std::string(i.param.term); });

TEST(IbmKeys, KeyStringsAreTerminfos)
{
    struct Cap {
        std::string name;
        int key;
    };
    std::vector<Cap> caps;
    for (int i = 1; i <= 12; ++i) caps.push_back({"kf" + std::to_string(i), KEY_F1 + i - 1});
    const Cap others[] = {{"kcuu1", KEY_UP},   {"kcud1", KEY_DOWN}, {"kcuf1", KEY_RIGHT}, {"kcub1", KEY_LEFT},
                          {"khome", KEY_HOME}, {"kbs", KEY_BACKSPACE}, {"kcbt", KEY_S_TAB}};
    caps.insert(caps.end(), std::begin(others), std::end(others));
    struct Entry {
        const char *term;
        int type;
        size_t caps;
    } entries[] = {{"ibm3151", TE_EMU_IBM3151, 19}, {"ibm3101", TE_EMU_IBM3101, 4}};
    for (const Entry &e : entries) {
        VtTerm t(e.type);
        size_t compared = 0;
        for (const Cap &c : caps) {
            const std::string want = Tput(e.term, {c.name});
            if (want.empty()) continue;
            const char *ours = TEKeyString(t.te(), c.key);
            EXPECT_EQ(Hex(ours ? ours : ""), Hex(want)) << e.term << " " << c.name;
            ++compared;
        }
        EXPECT_EQ(compared, e.caps) << e.term;
    }
}

}  // namespace
