// Streams of real programs, recorded in a pseudo-terminal (vt/record_pty.py)
// and replayed: a curses program under each variant's TERM, whose own idea
// of the screen was saved beside the stream, and vttest screens. Where
// libvterm speaks the same terminal, it sees the same stream too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/ite/te_emulator.h"
#include "lib/ite/vt_harness.h"
#include "lib/ite/vt_vterm_ref.h"

namespace {

const std::string kDir = std::string(OLV_TEST_DIR) + "/lib/ite/vt/";

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Program {
    const char *term;
    int type;
    bool vtermSpeaksIt;  // the stream is one libvterm renders the same way
    const char *hostTable = nullptr;  // the host code page a user of that host sets
};

const Program kCurses[] = {
    {"vt100", TE_EMU_VT100, true},     {"vt220", TE_EMU_VT220, true},   {"linux", TE_EMU_LINUX, true},
    {"xterm-color", TE_EMU_MAC, true},
    // The PC hosts draw lines with the bytes of the PC code page.
    {"ansi", TE_EMU_ANSI, false, "STD 437 MS-DOS Latin US"},
    {"scoansi", TE_EMU_SCOANSI, false, "STD 437 MS-DOS Latin US"},
    {"at386", TE_EMU_AT386, false, "STD 437 MS-DOS Latin US"},
};

bool IsLineDrawing(uint32_t c) { return c >= 0x2500 && c <= 0x257f; }

TEST(VtPrograms, CursesScreensMatchWhatCursesDrew) {
    for (const Program &p : kCurses) {
        const std::string stream = ReadFile(kDir + "curses-" + p.term + ".bin");
        const std::string dump = ReadFile(kDir + "curses-" + p.term + ".screen");
        ASSERT_FALSE(stream.empty()) << p.term;
        const size_t mark = stream.find("\033]4242;snapshot\007");
        ASSERT_NE(mark, std::string::npos) << p.term;
        std::vector<std::string> lines;
        std::stringstream ds(dump);
        for (std::string l; std::getline(ds, l);) lines.push_back(l);
        ASSERT_EQ(lines.size(), 48u) << p.term;

        VtTerm t(p.type);
        if (p.hostTable) TESetInCodePage(t.te(), OLV_SOURCE_DIR "/codepage.dat", p.hostTable);
        t.feed(stream.substr(0, mark));
        int bad = 0;
        for (int r = 0; r < 24 && bad < 5; ++r) {
            const std::string &text = lines[r];
            const std::string &flags = lines[24 + r];
            for (int c = 0; c < 80 && c < (int)text.size(); ++c) {
                if (r == 23 && c == 79) continue;
                const uint32_t ours = t.cellChar(c, r);
                const VtCellAttrs a = t.cellAttrs(c, r);
                bool ok;
                if (flags[c] == 'a') ok = IsLineDrawing(ours);
                else ok = ours == (uint32_t)(unsigned char)text[c];
                if (ok && text[c] != ' ') {
                    if (flags[c] == 'b') ok = a.bold;
                    if (flags[c] == 'u') ok = a.underline;
                    if (flags[c] == 'r') ok = a.reverse;
                    if (flags[c] == '.') ok = !a.bold && !a.underline && !a.reverse;
                }
                if (!ok) {
                    ADD_FAILURE() << p.term << " cell (" << r << "," << c << ") curses drew '" << text[c] << "' "
                                  << flags[c] << ", ours U+" << std::hex << ours << std::dec << " b" << a.bold
                                  << "u" << a.underline << "r" << a.reverse << "\n curses: [" << text
                                  << "]\n   ours: [" << t.rowText(r) << "]";
                    ++bad;
                    break;
                }
            }
        }
        if (p.vtermSpeaksIt) {
            VtermRef ref;
            ref.feed(stream.substr(0, mark));
            EXPECT_EQ(VtFirstDifference(t, ref, false), "") << p.term;
        }
    }
}

}  // namespace

namespace {

// vttest, driven through its menus (cursor movements, screen features,
// VT102 insert/delete) by typed keys; the screen is compared with libvterm
// at every point where a key was typed, while the screen has 80 columns
// (libvterm keeps 80 columns when vttest switches to 132).
class VttestReplay : public ::testing::TestWithParam<int> {};

TEST_P(VttestReplay, ScreensAgreeWithLibvterm) {
    const std::string stream = ReadFile(kDir + "vttest-vt100.bin");
    std::stringstream keys(ReadFile(kDir + "vttest-vt100.bin.keys"));
    ASSERT_FALSE(stream.empty());
    std::vector<size_t> offsets;
    for (size_t o; keys >> o;) offsets.push_back(o);
    offsets.push_back(stream.size());
    ASSERT_GT(offsets.size(), 10u);
    VtTerm t(GetParam());
    VtermRef ref;
    size_t done = 0;
    int compared = 0;
    // After a column switch our screen was cleared and libvterm's was not;
    // the two agree again once vttest clears the screen itself.
    bool synced = true;
    for (size_t o : offsets) {
        if (o < done || o > stream.size()) continue;
        const std::string piece = stream.substr(done, o - done);
        t.feed(piece);
        ref.feed(piece);
        done = o;
        const size_t wide = piece.rfind("\033[?3h"), narrow = piece.rfind("\033[?3l");
        const size_t lastSwitch = std::max(wide == std::string::npos ? 0 : wide + 1,
                                           narrow == std::string::npos ? 0 : narrow + 1);
        if (lastSwitch) synced = false;
        const size_t clear = piece.rfind("\033[2J");
        if (clear != std::string::npos && clear + 1 > lastSwitch) synced = true;
        if (!synced || t.cols() != 80) continue;
        ++compared;
        EXPECT_EQ(VtFirstDifference(t, ref), "") << "at offset " << o;
    }
    EXPECT_GT(compared, 10);
}

// The same stream through the VT100, VT220 and console variants.
INSTANTIATE_TEST_SUITE_P(Variants, VttestReplay, ::testing::Values(TE_EMU_VT100, TE_EMU_VT220, TE_EMU_LINUX));

// vttest's VT52 test (menu 7, entered from VT100 mode with CSI ? 2 l): its
// first screen is a rectangle of "*" with "!" inside its left and right
// sides and four lines of text, everything else cleared.
TEST(VtPrograms, VttestVt52RectangleIsDrawn) {
    const std::string stream = ReadFile(kDir + "vttest-vt52.bin");
    std::stringstream keys(ReadFile(kDir + "vttest-vt52.bin.keys"));
    std::vector<size_t> offsets;
    for (size_t o; keys >> o;) offsets.push_back(o);
    ASSERT_GE(offsets.size(), 2u);
    VtTerm t(TE_EMU_VT100);
    t.feed(stream.substr(0, offsets[1]));
    EXPECT_EQ(t.te()->variantBit, 0x20u);  // in VT52 mode
    std::vector<std::string> want(24, std::string(80, ' '));
    for (int c = 9; c <= 69; ++c) want[0][c] = want[23][c] = '*';
    for (int r = 1; r <= 22; ++r) {
        want[r][9] = want[r][69] = '*';
        want[r][10] = want[r][68] = '!';
    }
    const char *const lines[4] = {"The screen should be cleared, and have a centered",
                                  "rectangle of \"*\"s with \"!\"s on the inside to the",
                                  "left and right. Only this, and nothing more.", "Push <RETURN>"};
    for (int i = 0; i < 4; ++i) want[9 + i].replace(15, strlen(lines[i]), lines[i]);
    for (int r = 0; r < 24; ++r) {
        std::string ours;
        for (int c = 0; c < 80; ++c) ours.push_back((char)t.cellChar(c, r));
        EXPECT_EQ(ours, want[r]) << "row " << r;
    }
}

}  // namespace
