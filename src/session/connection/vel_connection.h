// The host connection as the session sees it; telnet and SSH derive from it.
#pragma once
#include <cstdint>
#include <string>

struct View;
class IniSettings;

// The "commtype" setting.
enum CommType : int {
    COMMTYPE_STARTTLS = 4, // telnet, TLS switched on in-band
    COMMTYPE_SSH = 5,
    COMMTYPE_LOCAL_SHELL = 7,
    COMMTYPE_TLS = 8, // TLS from the first byte, telnet inside
};

// Terminal-type names by emulation number; null where an emulation has none.
constexpr int TERMINAL_TYPE_NAME_COUNT = 31;
extern const char *const TerminalTypeNames[TERMINAL_TYPE_NAME_COUNT];

// Overwrites a text that held a secret before it is released.
void vel_wipe(std::string &text);

class VelConnection {
public:
    VelConnection();
    VelConnection(const VelConnection &) = delete;
    VelConnection &operator=(const VelConnection &) = delete;

    // Applies the fixed size and the no-sizing setting to a size about to be
    // announced; false when nothing may be announced.
    virtual bool _PtySizeChanging(int &rows, int &cols);
    virtual ~VelConnection();
    virtual void Log(const char *format, ...) __attribute__((format(printf, 2, 3)));
    virtual void Error(bool fatal, const char *format, ...) __attribute__((format(printf, 3, 4)));
    virtual void AskEntry(std::string &out, const char *title, bool hidden, const char *saveLabel,
                          const char *format, ...) __attribute__((format(printf, 6, 7)));
    virtual bool AskYesNo(const char *title, const char *format, ...) __attribute__((format(printf, 3, 4)));
    virtual const char *GetTag();
    virtual int Connect() = 0;
    virtual int ConnectWithSocket(int socket);
    virtual int ContinueConnection();
    virtual int SetRemoteSize(int rows, int cols) = 0;
    virtual int SendChar(uint8_t c);
    virtual int Write(const uint8_t *data, int length) = 0;
    virtual int WriteRaw(const uint8_t *data, int length);
    // Bytes placed in buffer, 0 when nothing is there now, -1 when ended.
    virtual int Read(uint8_t *buffer, int size) = 0;
    virtual void Close() = 0;
    virtual void LoadSettings(IniSettings *s);
    virtual bool IsConnected();
    virtual bool IsReady();
    virtual void Unused(void *arg);
    virtual int Pending();
    virtual std::string TerminalTypeName();
    virtual bool KeepAliveTick();

    // Whether the last Read ended at a host end-of-record mark, and its reset.
    virtual bool IsEORReceived() { return false; }
    virtual void SetEORReceived(bool) {}
    // Bytes accepted by Write/WriteRaw that the socket has not taken yet.
    virtual size_t QueuedOutput() { return 0; }
    // Sends what is queued as far as the socket takes it: the bytes still
    // queued, or -1 when the connection failed.
    virtual long FlushOutput() { return 0; }
    // System error number of the last connect or read failure; 0 when none.
    int LastError() const { return m_lastError; }

    std::string user;
    std::string node;
    std::string password;
    std::string teltermtype;
    std::string language;
    int emulate = 1;
    int lines = 0, col = 0;
    int connFixedRows = 0, connFixedCols = 0;
    int rows = 0, cols = 0;
    int port = 0;
    int socket = 0;
    View *view = nullptr;
    IniSettings *settings = nullptr;
    bool cancelled = false;
    bool saveTicked = false;
    bool prompting = false;
    bool connNoPtySizing = false;
    // While non-zero, what is written is a secret: the trace gets its
    // length, not its bytes.
    int secretOutput = 0;

protected:
    int m_lastError = 0;
};

// Creates the connection class that a "commtype" value calls for; null when
// that class is not available in this build.
VelConnection *vel_connection_new(int commtype);
