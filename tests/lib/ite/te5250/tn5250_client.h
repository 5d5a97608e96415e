// A minimal TN5250 telnet client for tests: answers TERMINAL-TYPE, EOR and
// BINARY, splits host records at IAC EOR (undoubling IAC IAC) for the 5250
// control, and sends the control's replies with IAC doubled and IAC EOR.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/ite/blockte.h"

class CTe5250Ctrl;

class Tn5250Client : public BlockHostCallbacks {
public:
    Tn5250Client(CTe5250Ctrl *ctrl, std::string terminalType);
    ~Tn5250Client() override;

    bool Connect(int port);
    // Runs until the host closes or the time runs out; false on a time-out.
    bool Run(int timeoutMs);
    int RecordsReceived() const { return m_records; }
    // Called after each whole record was given to the control.
    std::function<void(int records)> onRecord;

    void SendToHost(const uint8_t *bytes, size_t count, bool complete) override;
    void SendTelnetCommand(uint8_t command) override;
    void SetTitle(const char *) override {}
    const char *CodePageFileName() override { return "ibmcodepage.dat"; }
    void Beep() override {}

private:
    void Input(const uint8_t *data, size_t length);
    void Write(const std::vector<uint8_t> &bytes);
    void FlushData(bool endOfRecord);

    CTe5250Ctrl *m_ctrl;
    std::string m_terminalType;
    int m_fd = -1;
    enum { DATA, IAC_SEEN, OPTION, SB_DATA, SB_IAC } m_state = DATA;
    uint8_t m_verb = 0;
    std::vector<uint8_t> m_sb;
    std::vector<uint8_t> m_data;   // record bytes not yet given to the control
    int m_records = 0;
};
