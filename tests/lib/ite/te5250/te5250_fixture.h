// A 5250 control as the session object creates it, with a recording
// stand-in for the session's send operations.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/ite/blockte.h"
#include "lib/ite/te5250/datastream.h"
#include "lib/ite/te5250/session.h"
#include "lib/ite/te5250/zevctrl.h"

using Bytes = std::vector<uint8_t>;

struct RecordingHost : BlockHostCallbacks {
    struct Send {
        Bytes bytes;
        bool complete;
    };
    std::vector<Send> sends;
    std::string codePageFile = "ibmcodepage.dat";

    void SendToHost(const uint8_t *bytes, size_t count, bool complete) override {
        sends.push_back(Send{Bytes(bytes, bytes + count), complete});
    }
    void SendTelnetCommand(uint8_t) override {}
    void SetTitle(const char *) override {}
    const char *CodePageFileName() override { return codePageFile.c_str(); }
    void Beep() override {}
};

class Te5250Harness {
public:
    Te5250Harness();
    ~Te5250Harness();

    CTe5250Ctrl &ctrl() { return *m_ctrl; }
    CSession &session() { return *m_ctrl->m_pSession; }
    RecordingHost &host() { return m_host; }
    BlockTE *te() { return m_ctrl->m_pTE; }

    // One whole host record (header included), with the end-of-record flag.
    void Record(const Bytes &record);
    // A record with a put/get header around the given data.
    void PutGet(const Bytes &data, uint8_t opcode = OPCODE_PUT_GET);
    // The records sent since the last call.
    std::vector<Bytes> TakeSent();

    // Display text of a screen row (from 1) and column (from 1).
    std::string DisplayText(int row, int column, int count);
    uint8_t Byte(int row, int column);

private:
    RecordingHost m_host;
    std::unique_ptr<CTe5250Ctrl> m_ctrl;
};

Bytes WithHeader(const Bytes &data, uint8_t opcode, uint8_t flags = 0);
std::string Hex(const Bytes &bytes);
