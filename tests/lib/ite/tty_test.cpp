// The tty emulation: programs' output recorded in a pseudo-terminal under
// TERM=dumb, and the few bytes it interprets.
#include <gtest/gtest.h>

#include <string>

#include "lib/ite/te_emulator.h"
#include "lib/ite/tty.h"
#include "lib/ite/vt_harness.h"
#include "support/subprocess.h"

namespace {

const std::string kVtDir = std::string(OLV_TEST_DIR) + "/lib/ite/vt/";

// What a program sends to a terminal, recorded in a pseudo-terminal.
std::string Record(const std::vector<std::string> &program)
{
    olvtest::TempDir dir;
    const std::string bin = dir / "stream.bin";
    std::vector<std::string> argv = {"/usr/bin/python3", kVtDir + "record_pty.py", "dumb", bin, "20"};
    argv.insert(argv.end(), program.begin(), program.end());
    olvtest::RunResult r = olvtest::RunProgram(argv, {}, 40);
    EXPECT_EQ(r.status, 0);
    return olvtest::ReadFile(bin);
}

TEST(Tty, EmulateIndexBindsTheFamily)
{
    ASSERT_EQ(TEEmulateIndexToType(6), TE_EMU_TTY);
    VtTerm t(TE_EMU_TTY);
    EXPECT_EQ(t.te()->emulator, &ttyEmulator);
    // No row-count feature: the window's maximum rows.
    EXPECT_EQ(t.rows(), t.te()->maxRows);
}

TEST(Tty, SeqScrollsLikeATeletype)
{
    const std::string stream = Record({"/usr/bin/seq", "1", "40"});
    ASSERT_NE(stream.find("40\r\n"), std::string::npos);
    VtTerm t(TE_EMU_TTY);
    TESetMaxSize(t.te(), 24, 80, 0);
    TESetEmulation(t.te(), TE_EMU_TTY);
    ASSERT_EQ(t.rows(), 24);
    t.feed(stream);
    for (int row = 0; row < 23; ++row) EXPECT_EQ(t.rowText(row), std::to_string(18 + row)) << row;
    EXPECT_EQ(t.rowText(23), "");
    EXPECT_EQ(t.row(), 23);
}

TEST(Tty, PrintfTabReachesColumn8)
{
    const std::string stream = Record({"/usr/bin/printf", "a\\tb"});
    VtTerm t(TE_EMU_TTY);
    t.feed(stream);
    EXPECT_EQ(t.cellChar(8, 0), (uint32_t)'b');
    EXPECT_EQ(t.rowText(0), "a       b");
}

TEST(Tty, Bytes)
{
    struct Case {
        const char *what;
        std::string input;
        std::string row0;
        int row, col;
    } cases[] = {
        {"ESC is only drawn", "\033[2J", "[2J", 0, 3},
        {"other controls leave no cell", "a\x01\x7f" "b", "ab", 0, 2},
        {"BS stops at column 0", "\b\bx\by", "y", 0, 1},
        {"CR", "abc\rX", "Xbc", 0, 1},
        {"HT writes at least one blank", "1234567\tx", "1234567 x", 0, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VtTerm t(TE_EMU_TTY);
        t.feed(c.input);
        EXPECT_EQ(t.rowText(0), c.row0);
        EXPECT_EQ(t.row(), c.row);
        EXPECT_EQ(t.col(), c.col);
    }
}

TEST(Tty, TabStopsOnTheLastColumn)
{
    // 75 columns is not a multiple of 8: the last tab stops on column 74.
    VtTerm t(TE_EMU_TTY);
    TEResize(t.te(), 24, 75, 1);
    ASSERT_EQ(t.cols(), 75);
    t.feed(std::string(73, 'x') + "\t");
    EXPECT_EQ(t.row(), 0);
    EXPECT_EQ(t.col(), 74);
    t.feed("\tZ");
    EXPECT_EQ(t.cellChar(74, 0), (uint32_t)'Z');
    EXPECT_EQ(t.row(), 1);
}

TEST(Tty, ThirtyRowWindowScrollsOnce)
{
    VtTerm t(TE_EMU_TTY);
    TESetMaxSize(t.te(), 30, 80, 0);
    TESetEmulation(t.te(), TE_EMU_TTY);
    ASSERT_EQ(t.rows(), 30);
    t.feed("top");
    t.feed(std::string(30, '\n'));
    EXPECT_EQ(t.row(), 29);
    EXPECT_EQ(t.rowText(0), "");      // "top" scrolled off once
    t.feed("\rx");
    EXPECT_EQ(t.rowText(29), "x");
}

TEST(Tty, ResizedGridBoundsTheScreen)
{
    // A resize below the window's maximum: the line feed at the new last
    // row scrolls instead of running off the grid.
    VtTerm t(TE_EMU_TTY);
    TESetMaxSize(t.te(), 30, 80, 0);
    TESetEmulation(t.te(), TE_EMU_TTY);
    TEResize(t.te(), 20, 60, 1);
    ASSERT_EQ(t.rows(), 20);
    t.feed("first\n");
    t.feed(std::string(25, '\n'));
    EXPECT_EQ(t.row(), 19);
    t.feed("\r" + std::string(70, 'y'));
    EXPECT_EQ(t.rowText(19), std::string(10, 'y'));
    EXPECT_EQ(t.rowText(18), std::string(60, 'y'));
}

}  // namespace
