// A character-cell record with a recording session, for the engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/ite/charte.h"
#include "lib/ite/te_emulator.h"

// Records what the engine sends; with local echo on it shows the bytes again
// through TEProcessByte, as the session's send operations do.
struct RecordingSession {
    std::string sent;
    bool echo = true;

    static RecordingSession *of(CharTE *te) { return static_cast<RecordingSession *>(te->session); }

    static void sendChar(CharTE *te, uint8_t byte)
    {
        of(te)->sent.push_back((char)byte);
        if (of(te)->echo && te->settings.localEcho == 1)
            TEProcessByte(te, byte);
    }
    static int sendData(CharTE *te, const char *bytes, size_t length)
    {
        of(te)->sent.append(bytes, length);
        if (of(te)->echo && te->settings.localEcho == 1) {
            for (size_t i = 0; i < length; i++)
                TEProcessByte(te, (uint8_t)bytes[i]);
        }
        return (int)length;
    }

    void install(CharTE *te)
    {
        te->session = this;
        te->ops.sendChar = sendChar;
        te->ops.sendData = sendData;
    }
};

class CharTEFixture : public ::testing::Test {
protected:
    CharTE *te = nullptr;
    RecordingSession session;

    void SetUp() override
    {
        te = TECreate(nullptr, "", nullptr);
        ASSERT_NE(te, nullptr);
        TEInitWindow(te, nullptr);
        session.install(te);
    }
    void TearDown() override { TEDestroy(te); }

    // Starts the emulation machinery without a family (type 0 has none).
    void Begin(int pages = 6)
    {
        te->settings.pageCount = pages;
        TEBeginEmulation(te, 0);
        TEResetDirty(te);
    }

    void Put(int row, int col, const char *text, uint32_t extra = 0)
    {
        for (int i = 0; text[i]; i++)
            TEPutCell(te, col + i, row, te->attr[0] | extra | (uint8_t)text[i], te->attr[1]);
    }

    // The low bytes of a row; 0 shows as '.'.
    std::string Row(int row, int cols = -1)
    {
        std::string s;
        int n = cols < 0 ? te->vcols : cols;
        for (int c = 0; c < n; c++) {
            int b = (int)(TEGetCell(te, c, row).w0 & 0xff);
            s.push_back(b == 0 ? '.' : (char)b);
        }
        return s;
    }

    // A row's text with trailing blanks removed.
    std::string Text(int row)
    {
        std::string s = Row(row);
        while (!s.empty() && (s.back() == ' '))
            s.pop_back();
        return s;
    }
};
