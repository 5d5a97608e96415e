// Telnet host connection: option negotiation, TN3270E, NEW-ENVIRON, NAWS,
// START_TLS, and a byte stream whose record ends are reported beside it.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "session/connection/vel_connection.h"

struct ssl_ctx_st;
struct ssl_st;
struct evp_pkey_st;
struct x509_st;

enum TelnetByte : uint8_t {
    TN_IAC = 255,
    TN_DONT = 254,
    TN_DO = 253,
    TN_WONT = 252,
    TN_WILL = 251,
    TN_SB = 250,
    TN_NOP = 241,
    TN_SE = 240,
    TN_EOR = 239,
};

enum TelnetOption : uint8_t {
    TELOPT_BINARY = 0,
    TELOPT_ECHO = 1,
    TELOPT_SGA = 3,
    TELOPT_TTYPE = 24,
    TELOPT_EOR = 25,
    TELOPT_NAWS = 31,
    TELOPT_NEW_ENVIRON = 39,
    TELOPT_TN3270E = 40,
    TELOPT_START_TLS = 46,
};

constexpr int TELNET_OPTION_COUNT = 47;
extern const char *const TelnetOptionNames[TELNET_OPTION_COUNT];

class VelTelnetConnection : public VelConnection {
public:
    VelTelnetConnection();
    ~VelTelnetConnection() override;

    int Connect() override;
    int ConnectWithSocket(int socket) override;
    int ContinueConnection() override;
    int SetRemoteSize(int rows, int cols) override;
    // Host data goes out only once the host has started TLS when TLS was
    // asked for in-band; until then it is held.
    int Write(const uint8_t *data, int length) override;
    int WriteRaw(const uint8_t *data, int length) override;
    // Stops after a host end-of-record mark, which is not passed on:
    // IsEORReceived then tells the caller that the bytes end a record.
    int Read(uint8_t *buffer, int size) override;
    void Close() override;
    void LoadSettings(IniSettings *s) override;
    bool IsConnected() override;
    int Pending() override;
    std::string TerminalTypeName() override;
    bool KeepAliveTick() override;
    bool IsEORReceived() override { return eorReceived; }
    void SetEORReceived(bool on) override { eorReceived = on; }
    size_t QueuedOutput() override { return m_outQueue.size() - m_outPos; }
    long FlushOutput() override;

    virtual int MakeDirectConnection();
    virtual void CancelConnect() { cancelConnect = true; }
    virtual void SendNop();

    // One received byte through the telnet state machine: a data byte
    // 0-255, or -1 when the byte was consumed.
    int ProcessByte(uint8_t byte);

    int sbOption = 0;
    uint8_t rxState = 0;
    uint8_t localOption[TELNET_OPTION_COUNT] = {};
    uint8_t remoteOption[TELNET_OPTION_COUNT] = {};
    bool tlsEnabled = false;
    bool useStartTLS = false;
    bool cancelConnect = false;
    bool eorReceived = false;
    bool mode3270 = false;
    bool mode5250 = false;
    time_t nextKeepAlive = 0;
    int keepAliveSeconds = 0;
    std::string ibmTerminalName;
    std::string sslPrivateKey;
    std::string sslPrivateKeyPassword;

    // TLS state: the session's presence switches Read, WriteRaw and Pending
    // to TLS.
    ssl_ctx_st *tlsContext = nullptr;
    ssl_st *tlsSession = nullptr;
    evp_pkey_st *clientKey = nullptr;
    x509_st *clientCertificate = nullptr;
    int readRetries = 0;
    // Seconds the host has to start TLS in-band ("connTimeout").
    int tlsStartSeconds = 25;

    int SSLInit();
    bool LoadClientKey();
    void LogSSLErrors();
    // Called by the TLS library for state changes; reports alerts.
    static void SSLInfoCallback(const ssl_st *session, int where, int value);

    static constexpr size_t SB_CAPACITY = 128;
    // Names sent in sub-negotiations are cut to this many bytes.
    static constexpr size_t NAME_LIMIT = 40;

protected:
    // Switches the open socket to TLS; false when that cannot be done.
    virtual bool StartTLS();
    // One handshake step for TLS from the first byte: the socket, -2 while
    // it goes on, -1 failed.
    int TLSHandshakeStep();

private:
    void SendOption(uint8_t command, uint8_t option);
    void SendSubnegotiation(uint8_t option, const std::vector<uint8_t> &body);
    void SendWindowSize();
    void ProcessSubnegotiation(int option, const uint8_t *data, size_t length);
    void OnWill(uint8_t x);
    void OnWont(uint8_t x);
    void OnDo(uint8_t x);
    void OnDont(uint8_t x);
    // TLS was asked for in-band and the host has not completed it yet.
    bool AwaitingStartTLS() const;
    void RefuseCleartext();
    void ReleaseHeld();
    long SendSome(const uint8_t *data, size_t length);
    void FreeTLS();

    uint8_t sbBuffer[SB_CAPACITY] = {};
    size_t sbLength = 0;
    // Received bytes not yet run through the state machine.
    uint8_t m_in[16384] = {};
    size_t m_inPos = 0, m_inLen = 0;
    // Bytes the socket did not take yet, sent in order before anything new.
    std::vector<uint8_t> m_outQueue;
    size_t m_outPos = 0;
    bool m_failed = false;
    // Host data written before an in-band TLS start completed.
    std::vector<uint8_t> m_held;
    time_t m_tlsDeadline = 0;
    bool m_tlsReady = false;
    bool m_refused = false;
};
