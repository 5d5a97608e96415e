// The VT byte parser: controls, escapes, strings and writing characters.
#include <gtest/gtest.h>

#include "lib/ite/te_emulator.h"
#include "lib/ite/vt.h"
#include "lib/ite/vt_harness.h"

TEST(VtParser, PlainTextLandsInCells) {
    VtTerm t(TE_EMU_VT100);
    t.feed("hello\r\nworld");
    EXPECT_EQ(t.rowText(0), "hello");
    EXPECT_EQ(t.rowText(1), "world");
    EXPECT_EQ(t.row(), 1);
    EXPECT_EQ(t.col(), 5);
}
