// Runs of text written at once must leave exactly what the byte path leaves:
// the same random host streams go in whole, in random pieces and one byte at
// a time through TEProcessByte, and every screen state is compared.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "lib/ite/te_emulator.h"
#include "lib/ite/vt.h"
#include "lib/ite/vt_harness.h"

namespace {

// Everything one terminal is compared by. The defaulted equality covers all four members, so a
// field added here is compared without further work.
struct Snapshot {
    std::vector<uint32_t> cells;
    std::vector<int> state;
    std::string params;
    std::string replies;
    bool operator==(const Snapshot &) const = default;
};

// Reads the screen without changing it, but also empties the reply buffer through takeReplies. A
// snapshot therefore holds just the replies since the previous Take on the same terminal, and two
// terminals have to be snapshot at the same points to compare equal.
Snapshot Take(VtTerm &t) {
    CharTE *te = t.te();
    Snapshot s;
    const int rows = te->vlines + te->vstatus;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < te->vcols; ++c) {
            const TECell cell = TEGetCell(te, c, r);
            s.cells.push_back(cell.w0);
            s.cells.push_back(cell.w1);
        }
        // The line attribute closes each row, so a row takes 2 * vcols + 1 words. With 80 columns,
        // cell word 160 in a Dump message is the attribute of row 0 and word 161 starts row 1.
        s.cells.push_back(te->lineAttr[r]);
    }
    // Dump reports a mismatch here by index alone, so the order is what a reader counts by: 0 is
    // cursorRow, 2 is pendingWrap, 4 to 7 are the dirty bounds and 19 is sb.count. Append new
    // fields at the end to keep these numbers.
    s.state = {te->cursorRow,     te->cursorCol,      te->pendingWrap,      te->parseState,   te->dirtyLeft,
               te->dirtyTop,      te->dirtyRight,     te->dirtyBottom,      te->vid.cursorRow, te->vid.cursorCol,
               te->vid.cursorX,   te->vid.cursorY,    (int)te->vt.lastChar[0], (int)te->vt.lastChar[1],
               (int)te->attr[0],  (int)te->attr[1],   te->gl,               te->singleShift,  te->insertMode,
               te->sb.count,      (int)te->variantBit, te->vlines,          te->vcols};
    // Only the first paramPos bytes count; what lies behind them in the buffer is not compared.
    s.params.assign(te->params, (size_t)te->paramPos);
    s.replies = t.takeReplies();
    return s;
}

// Names the first difference, looking at state before cells because a cursor or mode that went
// astray usually explains wrong cells. Both loops stop at the shorter vector, so differing lengths
// with an equal common part end up as "sizes".
std::string Dump(const Snapshot &a, const Snapshot &b) {
    for (size_t i = 0; i < a.state.size() && i < b.state.size(); ++i)
        if (a.state[i] != b.state[i]) return "state field " + std::to_string(i);
    for (size_t i = 0; i < a.cells.size() && i < b.cells.size(); ++i)
        if (a.cells[i] != b.cells[i]) return "cell word " + std::to_string(i);
    if (a.params != b.params) return "parameter text";
    return a.replies != b.replies ? "replies" : "sizes";
}

// A host stream: text runs of every length, wraps, insert mode, margins,
// character-set switches, UTF-8 and double-byte text, controls and the
// sequences around them.
std::string RandomStream(std::mt19937 &rng, size_t size) {
    // Both bounds are inclusive. The order in which two picks in one argument list run is up to
    // the compiler, so a seed repeats its stream within one build but not necessarily across
    // toolchains.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::string s;
    char buf[48];
    // The size is a minimum: the last item is appended whole and may run past it.
    while (s.size() < size) {
        switch (pick(0, 30)) {
        case 0: case 1: case 2: case 3: case 4: case 5: {
            // One run in four has 60 to 200 characters, enough to wrap an 80-column line,
            // sometimes twice; the others stay short.
            const int n = pick(0, 3) == 0 ? pick(60, 200) : pick(1, 30);
            for (int i = 0; i < n; ++i) s.push_back((char)pick(0x20, 0x7e));
            break;
        }
        case 6: s += "\r\n"; break;
        case 7: {
            static const char controls[] = "\r\n\b\t\x0e\x0f\x07\x0b\x0c\x18\x1a\x7f\x1d";
            // sizeof counts the closing NUL, so the last usable index is sizeof - 2: 13 controls,
            // sizeof 14, indexes 0 to 12.
            s.push_back(controls[pick(0, (int)sizeof controls - 2)]);
            break;
        }
        case 8: s += pick(0, 1) ? "\033[4h" : "\033[4l"; break;
        case 9: s += pick(0, 1) ? "\033[?7h" : "\033[?7l"; break;
        case 10:
            if (pick(0, 2) == 0) {
                s += "\033[r";
            } else {
                // The two ranges overlap, so a top below the bottom, such as 12;10, comes up as
                // well as proper regions.
                snprintf(buf, sizeof buf, "\033[%d;%dr", pick(1, 12), pick(10, 25));
                s += buf;
            }
            break;
        case 11:
            snprintf(buf, sizeof buf, "\033[?69h\033[%d;%ds", pick(1, 30), pick(20, 82));
            s += pick(0, 3) == 0 ? std::string("\033[?69l") : std::string(buf);
            break;
        case 12: s += pick(0, 1) ? "\033[?6h" : "\033[?6l"; break;
        case 13: {
            static const char *const sets[] = {"\033(0", "\033(B", "\033)0", "\033*0", "\033+B", "\033N",
                                               "\033O",  "\033n",  "\033o",  "\033(A", "\033)B", "\033(<"};
            // The upper bound has to follow the table: 12 entries, indexes 0 to 11.
            s += sets[pick(0, 11)];
            break;
        }
        case 14: {
            // UTF-8: narrow, wide and broken sequences.
            static const uint32_t cps[] = {0xe9, 0x20ac, 0x4e2d, 0xff21, 0x3042, 0x1f600, 0xfeff, 0x2500};
            s += Utf8Of(cps[pick(0, 7)]);
            // One time in six a stray continuation byte follows, which completes nothing in UTF-8.
            if (pick(0, 5) == 0) s.push_back((char)0x80);
            break;
        }
        // Starts at 0xa0 to keep clear of the 8-bit controls 0x80 to 0x9f. In a multibyte mode
        // such a byte may begin a character that the next item breaks off.
        case 15: s.push_back((char)pick(0xa0, 0xff)); break;
        case 16:
            // Columns go up to 84, so positions beyond an 80-column line are asked for too.
            snprintf(buf, sizeof buf, "\033[%d;%dH", pick(1, 26), pick(1, 84));
            s += buf;
            break;
        case 17: {
            // Double width, single width, and the top and bottom halves of double height.
            static const char *const lines[] = {"\033#6", "\033#5", "\033#3", "\033#4"};
            s += lines[pick(0, 3)];
            break;
        }
        case 18:
            snprintf(buf, sizeof buf, "\033[%d;%d;%dm", pick(0, 7), pick(30, 37), pick(40, 47));
            s += buf;
            break;
        case 19:
            // Repeats the preceding character, which is why lastChar is part of the snapshot.
            // Counts up to 90 can run over a line end.
            snprintf(buf, sizeof buf, "\033[%db", pick(1, 90));
            s += buf;
            break;
        case 20: s += pick(0, 4) ? "\033[K" : "\033[2J"; break;
        case 21:
            snprintf(buf, sizeof buf, "\x9b%dC", pick(1, 20));
            s += buf;
            break;
        case 22: s += pick(0, 1) ? "\0337" : "\0338"; break;
        // A title string and a sixel string: printable bytes that belong to a control string and
        // not to the text around it.
        case 23: s += pick(0, 1) ? "\033]0;title text\007" : "\033Pq#0;2~~\033\\"; break;
        // Into VT52 mode four times in five, out of it once in five, so long stretches are read
        // under the VT52 rules where the variant has them.
        case 24: s += pick(0, 4) ? "\033[?2l" : "\033<"; break;
        case 25: {
            const int n = pick(1, 8);
            for (int i = 0; i < n; ++i) s += "\n";
            break;
        }
        case 26: s += pick(0, 1) ? "\033[20h" : "\033[20l"; break;
        case 27:
            snprintf(buf, sizeof buf, "\033[%d%c", pick(1, 5), "@PLMXSTD"[pick(0, 7)]);
            s += buf;
            break;
        // A cursor position request, which gives the reply comparison something to compare.
        case 28: s += "\033[6n"; break;
        case 29: {
            // Parameter text past the buffer's 79 characters.
            s += "\033[";
            const int n = pick(60, 120);
            for (int i = 0; i < n; ++i) s.push_back(pick(0, 3) ? (char)pick('0', '9') : ';');
            s.push_back("mHfJ"[pick(0, 3)]);
            break;
        }
        default:
            s.push_back('\033');  // a lone escape before whatever comes next
            break;
        }
    }
    return s;
}

struct Mix {
    int type;
    int mbMode;
};

class VtFastPathTest : public ::testing::TestWithParam<Mix> {};

TEST_P(VtFastPathTest, RunsLeaveWhatTheBytePathLeaves) {
    const Mix mix = GetParam();
    for (unsigned seed = 1; seed <= 6; ++seed) {
        // The seed mixes in the variant and the mode, so each parameter set gets its own streams
        // and the same ones on each run.
        std::mt19937 rng(seed * 7919u + (unsigned)mix.type * 31u + (unsigned)mix.mbMode);
        const std::string stream = RandomStream(rng, 12000);
        VtTerm whole(mix.type), pieces(mix.type), bytes(mix.type);
        for (VtTerm *t : {&whole, &pieces, &bytes}) {
            t->te()->settings.mbMode = mix.mbMode;
            TEResetDirty(t->te());
        }
        size_t off = 0;
        while (off < stream.size()) {
            // Pieces of 1 to 300 bytes are cut without regard to content, so a cut can fall inside
            // an escape sequence or a UTF-8 character.
            const size_t n = std::min(stream.size() - off, (size_t)std::uniform_int_distribution<int>(1, 300)(rng));
            pieces.feed(std::string_view(stream).substr(off, n));
            for (size_t i = off; i < off + n; ++i) TEProcessByte(bytes.te(), (uint8_t)stream[i]);
            const Snapshot a = Take(pieces), b = Take(bytes);
            // Stops at the first difference, since everything after it would differ as well. The
            // fault then lies in the last n bytes before the reported offset.
            ASSERT_TRUE(a == b) << "seed " << seed << " after byte " << off + n << ": " << Dump(a, b);
            off += n;
        }
        whole.feed(stream);
        const Snapshot a = Take(whole);
        // The replies were taken piece by piece from the byte-path terminal.
        const Snapshot b = Take(bytes);
        EXPECT_EQ(a.cells, b.cells) << "seed " << seed;
        EXPECT_EQ(a.state, b.state) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, VtFastPathTest,
                         ::testing::Values(Mix{TE_EMU_VT100, 0}, Mix{TE_EMU_VT220, 0}, Mix{TE_EMU_VT220, 1},
                                           Mix{TE_EMU_VT420, 1}, Mix{TE_EMU_VT420, 2}, Mix{TE_EMU_ANSI, 0},
                                           Mix{TE_EMU_SCOANSI, 1}, Mix{TE_EMU_LINUX, 1}, Mix{TE_EMU_VT52, 0},
                                           Mix{TE_EMU_VT320_7, 4}),
                         [](const ::testing::TestParamInfo<Mix> &info) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores. VT220 is listed twice, so the mode has to be part of
                             // the name.
                             return "type" + std::to_string(info.param.type) + "_mb" +
                                    std::to_string(info.param.mbMode);
                         });

// Text that ends a line: the run stops before the last column, and the
// wrap, the deferred wrap and the margins take over from the byte path.
TEST(VtFastPath, RunStopsBeforeTheLastColumn) {
    VtTerm t(TE_EMU_VT100);
    t.feed(std::string(79, 'a'));
    EXPECT_EQ(t.col(), 79);
    EXPECT_EQ(t.te()->pendingWrap, 0);
    // The b fills column 79 and leaves the wrap pending; the c carries it out, marks row 0 as
    // continued and lands in column 0 of row 1.
    t.feed("bc");
    EXPECT_EQ(t.rowText(0), std::string(79, 'a') + "b");
    EXPECT_EQ(t.rowText(1), "c");
    EXPECT_NE(t.te()->lineAttr[0] & TE_LINE_CONTINUES, 0);
    EXPECT_EQ(t.row(), 1);
    EXPECT_EQ(t.col(), 1);
    EXPECT_EQ(t.te()->dirtyLeft, 0);
    EXPECT_EQ(t.te()->dirtyRight, 79);
}

TEST(VtFastPath, RunHonoursTheRightMargin) {
    VtTerm t(TE_EMU_VT420);
    // Mode 69 has to come first, because without it CSI s is not read as a margin setting. Columns
    // 1 to 10 take a to j, and K wraps to row 1.
    t.feed("\033[?69h\033[1;10s\033[1;1H" "abcdefghijKLM");
    EXPECT_EQ(t.rowText(0), "abcdefghij");
    EXPECT_EQ(t.rowText(1), "KLM");
}

}  // namespace
