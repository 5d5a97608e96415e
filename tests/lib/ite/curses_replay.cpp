/*
 * Runs tput and a curses program under a terminfo entry, feeds the recorded bytes to a VtTerm and
 * hands the resulting screen to CursesDifferences. CheckCurses depends on its order: record, cut
 * the stream at the snapshot mark, feed it, work out the expected renditions and box style through
 * tput, then compare. CheckByteCases is separate and needs no outside program; it compares through
 * Hex so that control bytes show in a failure.
 */
#include "lib/ite/curses_replay.h"

#include <gtest/gtest.h>

#include <sstream>

#include "lib/ite/curses_dump.h"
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

void CheckByteCases(const ByteCase *cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const ByteCase &c = cases[i];
        SCOPED_TRACE(c.what);
        VtTerm t(c.type);
        t.feed(c.setup);
        // Replies to the setup are dropped here, so the check below sees just what the input drew.
        t.takeReplies();
        t.feed(c.input);
        EXPECT_EQ(Hex(t.takeReplies()), Hex(c.reply));
        if (c.row >= 0) {
            EXPECT_EQ(t.row(), c.row);
            EXPECT_EQ(t.col(), c.col);
        }
    }
}

// The rendition a cell gets from the entry's own string for a curses flag.
static VtCellAttrs RenditionOf(const std::string &term, int type, char flag)
{
    // tput sgr takes nine switches in the order standout, underline, reverse, blink, dim, bold,
    // invisible, protect, alternate set, hence bold in sixth place.
    static const char *const sgrParams[3][9] = {
        {"0", "0", "0", "0", "0", "1", "0", "0", "0"},  // bold
        {"0", "1", "0", "0", "0", "0", "0", "0", "0"},  // underline
        {"0", "0", "1", "0", "0", "0", "0", "0", "0"},  // reverse
    };
    const int i = flag == 'b' ? 0 : flag == 'u' ? 1 : 2;
    std::string seq;
    // Entries with no sgr string fall back to bold, smul or rev. Tput gives an empty string on
    // failure, and X then keeps the terminal's starting rendition.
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
    VtTerm t(run.type);
    // Bytes from the mark on are left out, so later output cannot change the screen that is
    // compared.
    t.feed(stream.substr(0, mark));
    ASSERT_EQ(t.rows(), run.rows);
    CursesCompare how;
    how.rows = run.rows;
    how.renditions = run.renditions;
    // Magic-cookie entries need the attribute cells skipped, and for them renditions are not
    // compared.
    how.cookies = !run.renditions;
    if (run.renditions) {
        // The order b, u, r must match the indexes 0, 1, 2 that CursesDifferences gives those
        // flags.
        for (int i = 0; i < 3; ++i) how.want[i] = RenditionOf(run.term, run.type, "bur"[i]);
    }
    // Curses draws its boxes with line graphics when it turns them on.
    const std::string smacs = Tput(run.term, {"smacs"});
    how.lineGraphics = !smacs.empty() && stream.substr(0, mark).find(smacs) != std::string::npos;
    if (run.lineGraphics) {
        EXPECT_TRUE(how.lineGraphics);
    }
    EXPECT_EQ(CursesDifferences(t.te(), olvtest::ReadFile(dump), how), "");
}

}  // namespace olvtest
