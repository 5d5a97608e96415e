// Full-screen 3270 write records with fields and extended attributes,
// processed per second, for the 24 x 80 and 43 x 80 screens; records of
// plain text of the same size are the reference.
#include <chrono>
#include <cstdio>
#include <vector>

#include "lib/ite/blockte.h"
#include "lib/ite/screenhash.h"
#include "lib/ite/tn3270.h"
#include "lib/ite/tn3270_kbd.h"

namespace {

// Measures how many 3270 write records the terminal emulator processes per second, without any
// network. FieldRecord and PlainRecord build one record each for a screen size, and Run feeds the
// same record to a fresh terminal again and again for a fixed time. The callbacks the terminal
// requires do nothing here except name a code page file, so the figures hold no cost for answers
// to a host. main prints the rate with fields next to that of plain text.
struct NullHost : BlockHostCallbacks {
    void SendToHost(const uint8_t *, size_t, bool) override {}
    void SendTelnetCommand(uint8_t) override {}
    void SetTitle(const char *) override {}
    const char *CodePageFileName() override { return "codepage.dat"; }
    void Beep() override {}
};

// Appends a set-buffer-address order with a 14-bit position, the upper six bits first. Row 22 of
// an 80-column screen starts at 1760 = 0x6E0 and gives 11 06 E0.
void Address(std::vector<uint8_t> &r, int pos) {
    r.push_back(0x11);
    r.push_back(uint8_t((pos >> 8) & 0x3F));
    r.push_back(uint8_t(pos & 0xFF));
}

// Per row: a protected coloured label field, an unprotected underlined
// input field with per-character colours, and a reverse-video tail.
std::vector<uint8_t> FieldRecord(uint8_t command, int rows, int cols) {
    std::vector<uint8_t> r = {command, 0xC3};
    static const uint8_t colors[] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7};
    for (int row = 0; row < rows; row++) {
        Address(r, row * cols);
        // The byte after 0x29 is the number of attribute pairs that follow and must match them:
        // two here, three in the input field.
        r.insert(r.end(), {0x29, 0x02, 0xC0, 0x60, 0x42, colors[row % 7]});
        for (int i = 0; i < 18; i++) r.push_back(uint8_t(0xC1 + i % 9));
        r.insert(r.end(), {0x29, 0x03, 0xC0, 0x40, 0x41, 0xF4, 0x42, colors[(row + 3) % 7]});
        // The three field starts take a cell each, so a row fills 1 + 18 + 1 + (cols - 40) + 1 +
        // 18 = cols - 1 cells and never runs into the next one.
        for (int i = 0; i < cols - 40; i++) {
            if (i % 10 == 0) r.insert(r.end(), {0x28, 0x42, colors[(row + i) % 7]});
            r.push_back(uint8_t(0xF0 + i % 10));
        }
        // The pair of zeros resets the character attributes, or the last colour of the input field
        // would carry on into the tail.
        r.insert(r.end(), {0x28, 0x00, 0x00, 0x1D, 0x68, 0x28, 0x41, 0xF2});
        for (int i = 0; i < 18; i++) r.push_back(uint8_t(0x81 + i % 9));
    }
    r.insert(r.end(), {0x11, 0x40, 0x40, 0x13});
    return r;
}

// The size includes the command and control bytes, so 1922 bytes write the 1920 cells of a 24 x 80
// screen once.
std::vector<uint8_t> PlainRecord(uint8_t command, size_t bytes) {
    std::vector<uint8_t> r = {command, 0xC3};
    while (r.size() < bytes) r.push_back(uint8_t(0xC1 + r.size() % 9));
    return r;
}

double Run(int model, const std::vector<uint8_t> &record, int seconds, long *count) {
    NullHost host;
    BlockTE *te = CreateBlockTE3270(nullptr, &host);
    SetModel(te, model);
    SetTerminalType(te);
    SetConnected(te, 1, 1);
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::seconds(seconds);
    long n = 0;
    while (std::chrono::steady_clock::now() < end) {
        // The clock is read once per 50 records, so that reading it hardly weighs on the result.
        for (int i = 0; i < 50; i++) {
            te->endOfRecord = 1;
            int out;
            ReceiveFromHost(te, 1, record.data(), int(record.size()), &out);
            // Clears the region bounds, so that no record starts from those left by the one
            // before.
            te->RegionLow = te->RegionHigh = -1;
        }
        n += 50;
    }
    // Taken anew, because the last batch may run past the planned end.
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    DeleteBlockTE(te);
    *count = n;
    return n / elapsed;
}

}  // namespace

int main(int argc, char **argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 2;
    struct Case {
        const char *name;
        // One less than the model number in the name: 1 for model 2, 3 for model 4.
        int model;
        uint8_t command;
        int rows, cols;
    } cases[] = {
        {"model 2, 24 x 80, Erase/Write", 1, 0xF5, 24, 80},
        {"model 4, 43 x 80, Erase/Write Alternate", 3, 0x7E, 43, 80},
    };
    printf("%-42s %12s %12s %14s %14s\n", "screen", "record bytes", "records/s", "MB/s", "plain rec/s");
    for (const Case &c : cases) {
        std::vector<uint8_t> fields = FieldRecord(c.command, c.rows, c.cols);
        std::vector<uint8_t> plain = PlainRecord(c.command, size_t(c.rows * c.cols + 2));
        long n1, n2;
        // Each run lasts the given seconds, so the two screens with two runs each take about 8 s
        // by default.
        double withFields = Run(c.model, fields, seconds, &n1);
        double reference = Run(c.model, plain, seconds, &n2);
        printf("%-42s %12zu %12.0f %14.1f %14.0f\n", c.name, fields.size(), withFields,
               withFields * double(fields.size()) / 1e6, reference);
    }
    return 0;
}
