// Throughput of the VT engine against libvterm on the same corpora, in one
// run: plain text, dense SGR colour text, scrolling inside a region, and
// random cursor-addressed writes. Prints MB/s for both and their ratio.
#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "lib/ite/charte.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/vt.h"

namespace {

// This is 8,388,608 bytes. Each generator checks the size before adding a piece, so a corpus ends
// a little over it. The 256 spare bytes in each reserve cover that, as the longest piece is a
// 79-character line plus CR LF.
constexpr size_t kCorpusBytes = 8u << 20;

std::string PlainText(std::mt19937 &rng) {
    std::string s;
    s.reserve(kCorpusBytes + 256);
    static const char words[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,;:-";
    // Both bounds are inclusive. sizeof counts the closing NUL, so subtracting 2 gives the index
    // of the last real character. Lines of at most 79 characters never wrap on an 80-column
    // screen.
    std::uniform_int_distribution<int> len(20, 79), ch(0, (int)sizeof words - 2);
    while (s.size() < kCorpusBytes) {
        const int n = len(rng);
        for (int i = 0; i < n; ++i) s.push_back(words[ch(rng)]);
        s += "\r\n";
    }
    return s;
}

std::string DenseSgr(std::mt19937 &rng) {
    std::string s;
    s.reserve(kCorpusBytes + 256);
    std::uniform_int_distribution<int> fg(30, 37), bg(40, 47), attr(0, 7), len(1, 6), col(0, 25);
    int written = 0;
    while (s.size() < kCorpusBytes) {
        // Masking with 1 turns the attribute into 0 or 1, so a sequence either resets the
        // attributes or adds bold before it sets both colours.
        s += "\033[" + std::to_string(attr(rng) & 1) + ";" + std::to_string(fg(rng)) + ";" + std::to_string(bg(rng)) + "m";
        const int n = len(rng);
        for (int i = 0; i < n; ++i) s.push_back((char)('a' + col(rng)));
        written += n;
        // Only letters are counted, because the escape sequences take up no columns. A line ends
        // at the first count above 70, so it holds at most 76 letters.
        if (written > 70) {
            s += "\033[0m\r\n";
            written = 0;
        }
    }
    return s;
}

std::string RegionScroll(std::mt19937 &rng) {
    // Setting the margins homes the cursor, so the move to row 20 has to come second. From the
    // bottom margin, each CR LF scrolls rows 5 to 20.
    std::string s = "\033[5;20r\033[20;1H";
    s.reserve(kCorpusBytes + 256);
    std::uniform_int_distribution<int> len(10, 79), ch('a', 'z');
    while (s.size() < kCorpusBytes) {
        const int n = len(rng);
        for (int i = 0; i < n; ++i) s.push_back((char)ch(rng));
        s += "\r\n";
    }
    return s;
}

std::string CursorWrites(std::mt19937 &rng) {
    std::string s;
    s.reserve(kCorpusBytes + 256);
    // A run may start near the right edge and pass it, for example 8 letters from column 78, so
    // edge handling is part of the load.
    std::uniform_int_distribution<int> row(1, 24), col(1, 80), len(1, 8), ch('A', 'Z');
    while (s.size() < kCorpusBytes) {
        s += "\033[" + std::to_string(row(rng)) + ";" + std::to_string(col(rng)) + "H";
        const int n = len(rng);
        for (int i = 0; i < n; ++i) s.push_back((char)ch(rng));
    }
    return s;
}

// Returning n reports the whole reply as sent.
int dropReply(CharTE *, const char *, size_t n) { return (int)n; }
void dropByte(CharTE *, uint8_t) {}

double RunOurs(const std::string &corpus) {
    CharTE *te = TECreate(nullptr, OLV_SOURCE_DIR "/codepage.dat", nullptr);
    // The stubs are in place before emulation starts, so replies from then on are discarded.
    te->ops.sendChar = dropByte;
    te->ops.sendData = dropReply;
    TEStartEmulation(te);
    TESetEmulation(te, TE_EMU_VT220);
    vtHardReset(te);
    const auto start = std::chrono::steady_clock::now();
    // The host pump hands the engine pieces of up to 1024 bytes.
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(corpus.data());
    for (size_t off = 0; off < corpus.size(); off += 1024) {
        // The last piece may be shorter: 8,388,610 bytes make 8192 full pieces and one of 2 bytes.
        const size_t n = off + 1024 < corpus.size() ? 1024 : corpus.size() - off;
        TEProcessBytes(te, bytes + off, n);
        // Clearing the dirty state falls inside the timed loop, so its cost counts against the
        // engine.
        TEResetDirty(te);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TEDestroy(te);
    // Megabytes are decimal here: 8,388,608 bytes in 0.1 s give about 83.9 MB/s.
    return corpus.size() / secs / 1e6;
}

double RunLibvterm(const std::string &corpus) {
    VTerm *vt = vterm_new(24, 80);
    // UTF-8 decoding is off, so libvterm treats the input as 8-bit characters.
    vterm_set_utf8(vt, 0);
    VTermScreen *screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const auto start = std::chrono::steady_clock::now();
    for (size_t off = 0; off < corpus.size(); off += 1024) {
        const size_t n = off + 1024 < corpus.size() ? 1024 : corpus.size() - off;
        vterm_input_write(vt, corpus.data() + off, n);
    }
    // Damage still pending is flushed before the clock is read, so that work is part of the
    // measured time.
    vterm_screen_flush_damage(screen);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    vterm_free(vt);
    return corpus.size() / secs / 1e6;
}

}  // namespace

int main() {
    // The pointer itself is volatile, so its initialisation cannot be dropped and the program
    // keeps a reference to vtEmulator.
    static const TEEmulator *volatile keep = &vtEmulator;
    (void)keep;
    // The fixed seed repeats the same corpora on each run with the same standard library. The
    // generators share this state, so changing their order or their draws changes the later
    // corpora too.
    std::mt19937 rng(20261219);
    struct Corpus {
        const char *name;
        std::string bytes;
    };
    std::vector<Corpus> corpora;
    corpora.push_back({"plain text", PlainText(rng)});
    corpora.push_back({"dense SGR colour", DenseSgr(rng)});
    corpora.push_back({"region scrolling", RegionScroll(rng)});
    corpora.push_back({"cursor-addressed", CursorWrites(rng)});
    printf("%-18s %8s %12s %12s %8s\n", "corpus", "MB", "ours MB/s", "vterm MB/s", "ratio");
    bool allFaster = true;
    for (const Corpus &c : corpora) {
        // Best of three runs each, so a busy machine does not decide.
        double ours = 0, ref = 0;
        for (int i = 0; i < 3; ++i) {
            // The two engines take turns, so a slow spell of the machine tends to touch both.
            const double a = RunOurs(c.bytes), b = RunLibvterm(c.bytes);
            if (a > ours) ours = a;
            if (b > ref) ref = b;
        }
        printf("%-18s %8.1f %12.1f %12.1f %8.2f\n", c.name, c.bytes.size() / 1e6, ours, ref, ours / ref);
        // A tie still counts as fast enough. The result changes only the closing message, not the
        // exit status.
        if (ours < ref) allFaster = false;
    }
    printf("%s\n", allFaster ? "ours is at least as fast on every corpus" : "ours is slower on some corpus");
    return 0;
}
