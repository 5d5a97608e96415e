// Reflow on resize, checked against tmux's reflow of the same text.
#include "charte_fixture.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Writes one line of digits at one width, resizes, and compares the resulting rows with fixed
// lengths and with what a real tmux does with the same text. EngineReflow and TmuxReflow both
// return history first and screen second, with trailing blanks and empty lines removed, so their
// results compare directly. Digits contain no blanks, so that trimming cannot lose text, and they
// need no shell quoting. Both tests walk kCases and rebuild the record between cases.
std::string Digits(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s.push_back((char)('0' + i % 10));
    return s;
}

std::string Run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    // A command that cannot be started looks like one that printed nothing.
    if (!p)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<std::string> NonEmptyLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // A last line without a newline ends at the end of the text; start then passes the size
        // and the loop stops.
        if (nl == std::string::npos)
            nl = text.size();
        std::string l = text.substr(start, nl - start);
        while (!l.empty() && l.back() == ' ')
            l.pop_back();
        if (!l.empty())
            lines.push_back(l);
        start = nl + 1;
    }
    return lines;
}

// tmux on its own socket: prints the text into a window `from` columns wide,
// resizes the window to `to` columns and returns the lines of the pane's
// history and screen.
std::vector<std::string> TmuxReflow(const std::string &text, int from, int to)
{
    // The process id keeps test processes that run at once on separate servers, and the empty
    // configuration file keeps user settings out.
    std::string sock = "charte-reflow-" + std::to_string(getpid());
    std::string tm = "tmux -L " + sock + " -f /dev/null ";
    // The sleep keeps the pane alive after printf ends; otherwise the session would close before
    // it could be resized and captured.
    Run(tm + "new-session -d -s s -x " + std::to_string(from) + " -y 25 \"printf '%s' " + text +
        "; sleep 60\" 2>&1");
    std::vector<std::string> lines;
    auto waitFor = [&](auto done) {
        // At most 20 s: a loaded machine (the whole suite in parallel) can be slow.
        for (int i = 0; i < 400; i++) {
            lines = NonEmptyLines(Run(tm + "capture-pane -p -S - -E - -t s 2>/dev/null"));
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    size_t total = text.size();
    // Counts characters, not lines: 200 digits add up to 200 however they are cut.
    auto printed = [&] {
        size_t n = 0;
        for (auto &l : lines)
            n += l.size();
        return n == total;
    };
    bool ok = waitFor(printed);
    if (ok) {
        Run(tm + "resize-window -t s -x " + std::to_string(to) + " -y 25 2>&1");
        // The character count already holds before the resize takes effect, so the first line must
        // also have its new length. 70 digits going to 40 columns must show 40, and 200 going to
        // 132 must show 132.
        ok = waitFor([&] { return printed() && !lines.empty() && (int)lines[0].size() == std::min<int>(to, total); });
    }
    // Runs after a timeout as well, so no server is left behind.
    Run(tm + "kill-server 2>/dev/null");
    if (!ok)
        lines.clear();
    return lines;
}

class CharteReflow : public CharTEFixture {
protected:
    // Writes the text from the top-left with autowrap, resizes, and returns
    // the lines of the scroll-back and the screen.
    std::vector<std::string> EngineReflow(const std::string &text, int from, int to)
    {
        Begin();
        TEResize(te, 25, from, 1);
        TECursorGoto(te, 0, 0);
        for (char c : text)
            TEPutChar(te, (uint8_t)c);
        TEResize(te, 25, to, 1);
        std::vector<std::string> lines;
        const TEScrollback &sb = te->sb;
        for (int i = sb.count - 1; i >= 0; i--) {
            // i counts back from the newest line at head, so the loop runs from oldest to newest.
            // The second modulo is needed because % keeps the sign in C++: with head 0, i 2 and
            // capacity 3, -2 becomes 1.
            int idx = ((sb.head - i) % sb.capacity + sb.capacity) % sb.capacity;
            std::string t;
            for (int c = 0; c < sb.cellsStored; c++)
                t.push_back((char)(sb.lines[idx][c].w0 & 0xff));
            while (!t.empty() && t.back() == ' ')
                t.pop_back();
            if (!t.empty())
                lines.push_back(t);
        }
        for (int r = 0; r < te->vlines; r++) {
            std::string t = Text(r);
            if (!t.empty())
                lines.push_back(t);
        }
        return lines;
    }
};

// rowLengths lists the expected rows from the top and adds up to length, as in 100 + 100 + 50 =
// 250.
struct ReflowCase {
    int length, from, to;
    std::vector<int> rowLengths;
};

const ReflowCase kCases[] = {
    {200, 80, 132, {132, 68}},
    {200, 132, 80, {80, 80, 40}},
    {250, 80, 100, {100, 100, 50}},
    {70, 80, 40, {40, 30}},
};

TEST_F(CharteReflow, WrappedLineIsCutAtTheNewWidth)
{
    for (const ReflowCase &c : kCases) {
        std::string text = Digits(c.length);
        std::vector<std::string> lines = EngineReflow(text, c.from, c.to);
        ASSERT_EQ(lines.size(), c.rowLengths.size()) << c.length << " " << c.from << "->" << c.to;
        std::string joined;
        for (size_t i = 0; i < lines.size(); i++) {
            EXPECT_EQ((int)lines[i].size(), c.rowLengths[i]) << c.from << "->" << c.to << " row " << i;
            joined += lines[i];
        }
        // Right lengths alone would not show lost or reordered text; the joined rows must give
        // back the input.
        EXPECT_EQ(joined, text);
        // The next case needs an empty screen and scroll-back. The loop ends with SetUp because
        // the test framework calls TearDown once more after the body.
        TearDown();
        SetUp();
    }
}

TEST_F(CharteReflow, SameRowsAsTmux)
{
    if (access("/usr/bin/tmux", X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    for (const ReflowCase &c : kCases) {
        std::string text = Digits(c.length);
        std::vector<std::string> want = TmuxReflow(text, c.from, c.to);
        // An empty list means that tmux timed out, which would otherwise look like a reflow
        // difference.
        ASSERT_FALSE(want.empty()) << "tmux gave no pane for " << c.from << "->" << c.to;
        EXPECT_EQ(EngineReflow(text, c.from, c.to), want) << c.length << " " << c.from << "->" << c.to;
        TearDown();
        SetUp();
    }
}

}  // namespace
