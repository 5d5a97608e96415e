#include "lib/ite/curses_replay.h"

#include <gtest/gtest.h>

#include <sstream>

#include "lib/ite/vt_harness.h"
#include "support/subprocess.h"

namespace olvtest {

namespace {

const std::string kVtDir = std::string(OLV_TEST_DIR) + "/lib/ite/vt/";

}  // namespace

std::string Tput(const std::string &term, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/tput", "-T", term};
    argv.insert(argv.end(), args.begin(), args.end());
    olvtest::RunResult r = olvtest::RunProgram(argv, {}, 10);
    return r.status == 0 ? r.out : std::string();
}

std::string Hex(const std::string &s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        snprintf(buf, sizeof buf, "%02x ", c);
        out += buf;
    }
    return out;
}

// The rendition a cell gets from the entry's own string for a curses flag.
static VtCellAttrs RenditionOf(const std::string &term, int type, char flag)
{
    static const char *const sgrParams[3][9] = {
        {"0", "0", "0", "0", "0", "1", "0", "0", "0"},  // bold
        {"0", "1", "0", "0", "0", "0", "0", "0", "0"},  // underline
        {"0", "0", "1", "0", "0", "0", "0", "0", "0"},  // reverse
    };
    const int i = flag == 'b' ? 0 : flag == 'u' ? 1 : 2;
    std::string seq;
    if (!Tput(term, {"sgr"}).empty() || !Tput(term, {"sgr", "0"}).empty()) {
        std::vector<std::string> args = {"sgr"};
        for (const char *p : sgrParams[i]) args.push_back(p);
        seq = Tput(term, args);
    } else {
        seq = Tput(term, {i == 0 ? "bold" : i == 1 ? "smul" : "rev"});
    }
    VtTerm t(type);
    t.feed(seq + "X");
    return t.cellAttrs(0, 0);
}

static bool IsLineDrawing(uint32_t c)
{
    return c >= 0x2500 && c <= 0x257f;
}

void CheckCurses(const CursesRun &run)
{
    SCOPED_TRACE(std::string(run.term) + (run.padding ? " (padded)" : ""));
    olvtest::TempDir dir;
    const std::string bin = dir / "stream.bin", dump = dir / "screen.txt";
    std::vector<std::string> env = {"CURSES_DUMP=" + dump, "RECORD_ROWS=" + std::to_string(run.rows),
                                    "CURSES_ALL_FLAGS=1"};
    if (!run.padding) env.push_back("NCURSES_NO_PADDING=1");
    olvtest::RunResult r = olvtest::RunProgram({"/usr/bin/python3", kVtDir + "record_pty.py", run.term, bin, "30",
                                                "/usr/bin/python3", kVtDir + "curses_screen.py"},
                                               env, 60);
    ASSERT_EQ(r.status, 0);
    const std::string stream = olvtest::ReadFile(bin);
    const size_t mark = stream.find("\033]4242;snapshot\007");
    ASSERT_NE(mark, std::string::npos);
    if (run.padding) {
        ASSERT_NE(stream.substr(0, mark).find('\0'), std::string::npos);  // the run does carry padding
    }
    std::vector<std::string> lines;
    std::stringstream ds(olvtest::ReadFile(dump));
    for (std::string l; std::getline(ds, l);) lines.push_back(l);
    ASSERT_EQ((int)lines.size(), 2 * run.rows);

    VtTerm t(run.type);
    t.feed(stream.substr(0, mark));
    ASSERT_EQ(t.rows(), run.rows);
    VtCellAttrs want[3];
    if (run.renditions) {
        for (int i = 0; i < 3; ++i) want[i] = RenditionOf(run.term, run.type, "bur"[i]);
    }
    // Curses draws its boxes with line graphics when it turns them on,
    // else with "+", "-" and "|".
    const std::string smacs = Tput(run.term, {"smacs"});
    const bool acsc = !smacs.empty() && stream.substr(0, mark).find(smacs) != std::string::npos;
    if (run.lineGraphics) {
        EXPECT_TRUE(acsc);
    }
    int bad = 0;
    for (int row = 0; row < run.rows && bad < 5; ++row) {
        const std::string &text = lines[row], &flags = lines[run.rows + row];
        // Curses gives a magic cookie no width; our row holds it as an
        // attribute cell, left out of the comparison.
        std::vector<int> cols;
        for (int c = 0; c < 80; ++c) {
            if (run.renditions || !(TEGetCell(t.te(), c, row).w0 & TE_CELL_FIELD_ATTR)) cols.push_back(c);
        }
        for (int i = 0; i < (int)text.size() && i < 80; ++i) {
            if (row == run.rows - 1 && i == 79) continue;
            const int c = i < (int)cols.size() ? cols[i] : -1;
            const uint32_t ours = c < 0 ? ' ' : t.cellChar(c, row);
            bool ok;
            if (flags[i] == 'a')
                ok = acsc ? IsLineDrawing(ours) : (ours == '+' || ours == '-' || ours == '|');
            else
                ok = ours == (uint32_t)(unsigned char)text[i];
            if (ok && run.renditions && text[i] != ' ') {
                const VtCellAttrs a = t.cellAttrs(c, row);
                if (flags[i] == 'b') ok = a == want[0];
                else if (flags[i] == 'u') ok = a == want[1];
                else if (flags[i] == 'r') ok = a == want[2];
                else if (flags[i] == '.') ok = a == VtCellAttrs{};
            }
            if (!ok) {
                ADD_FAILURE() << "cell (" << row << "," << i << ") curses drew '" << text[i] << "' " << flags[i]
                              << ", ours U+" << std::hex << ours << std::dec << "\n curses: [" << text
                              << "]\n   ours: [" << t.rowText(row) << "]";
                ++bad;
                break;
            }
        }
    }
}

}  // namespace olvtest
