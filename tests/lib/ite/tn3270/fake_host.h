// Recording stand-in for the session side of a block-mode record, and small
// helpers shared by the 3270 tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lib/ite/block_display.h"
#include "lib/ite/blockte.h"
#include "lib/ite/tn3270.h"
#include "lib/ite/tn3270_kbd.h"

struct RecordingHost : BlockHostCallbacks {
    std::vector<uint8_t> sent;
    int completes = 0;
    std::vector<uint8_t> telnetCommands;
    std::vector<std::string> titles;
    int beeps = 0;

    void SendToHost(const uint8_t *bytes, size_t count, bool complete) override {
        sent.insert(sent.end(), bytes, bytes + count);
        if (complete) completes++;
    }
    void SendTelnetCommand(uint8_t command) override { telnetCommands.push_back(command); }
    void SetTitle(const char *text) override { titles.emplace_back(text); }
    const char *CodePageFileName() override { return "codepage.dat"; }
    void Beep() override { beeps++; }
};

inline std::vector<uint8_t> Hex(const std::string &text) {
    std::vector<uint8_t> out;
    int nibble = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(uint8_t(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

// A 3270 record as the session creates it, connected.
struct Engine3270 {
    RecordingHost host;
    BlockTE *te = nullptr;

    // modelIndex 1-4: 24 x 80, 32 x 80, 43 x 80, 27 x 132.
    explicit Engine3270(int modelIndex = 1) {
        te = CreateBlockTE3270(nullptr, &host);
        SetModel(te, modelIndex);
        SetTerminalType(te);
        SetConnected(te, 1, 1);
    }
    ~Engine3270() { DeleteBlockTE(te); }
    Engine3270(const Engine3270 &) = delete;
    Engine3270 &operator=(const Engine3270 &) = delete;

    // One complete record through the session's path.
    void Record(const std::vector<uint8_t> &bytes) {
        te->endOfRecord = 1;
        int out = -1;
        ReceiveFromHost(te, 1, bytes.data(), int(bytes.size()), &out);
    }
    void Record(const std::string &hex) { Record(Hex(hex)); }

    // Row r of the 3270 screen (counted from the top) as the display shows it.
    std::string Row(int r) const {
        std::string s;
        int displayRow = te->rows - 1 - r;
        for (int c = 0; c < te->columns; c++) s += char(BlockCellChar(te, displayRow, c) & 0xFF);
        return s;
    }
    std::string RowTrimmed(int r) const {
        std::string s = Row(r);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};
