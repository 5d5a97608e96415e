#include "session/connection/telnet_connection.h"

#include <cstring>

#include "base/ini_settings.h"
#include "base/platform/socket.h"
#include "base/trace.h"

const char *const TelnetOptionNames[TELNET_OPTION_COUNT] = {
    "Transmit Binary", "Echo", "", "Suppress Go Ahead", "", "Status", "Timing Mark", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "", "",
    "Terminal Type", "TN EOR", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "TN3270/E", "", "", "", "", "", "Start TLS",
};

namespace {
const char *kMakeFn = "VelTelnetConnection::MakeDirectConnection";
const char *kContinueFn = "VelTelnetConnection::ContinueConnection";
const char *kTraceFn = "VelTelnetConnection";

const char *option_name(unsigned x)
{
    return x < TELNET_OPTION_COUNT ? TelnetOptionNames[x] : "";
}

const char *command_word(uint8_t command)
{
    switch (command) {
    case TN_WILL: return "will";
    case TN_WONT: return "wont";
    case TN_DO: return "do";
    case TN_DONT: return "dont";
    case TN_SB: return "sb";
    default: return "?";
    }
}

// Appends bytes with every 255 doubled, as data inside a sub-negotiation.
void append_escaped(std::vector<uint8_t> &out, const uint8_t *data, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        out.push_back(data[i]);
        if (data[i] == TN_IAC)
            out.push_back(TN_IAC);
    }
}

void append_name(std::vector<uint8_t> &out, const std::string &name)
{
    size_t n = name.size() < VelTelnetConnection::NAME_LIMIT ? name.size() : VelTelnetConnection::NAME_LIMIT;
    append_escaped(out, reinterpret_cast<const uint8_t *>(name.data()), n);
}

void append_u16(std::vector<uint8_t> &out, int v)
{
    uint8_t b[2] = {static_cast<uint8_t>((v >> 8) & 0xFF), static_cast<uint8_t>(v & 0xFF)};
    append_escaped(out, b, 2);
}
} // namespace

VelTelnetConnection::VelTelnetConnection() = default;

VelTelnetConnection::~VelTelnetConnection()
{
    vel_wipe(sslPrivateKeyPassword);
}

void VelTelnetConnection::LoadSettings(IniSettings *s)
{
    VelConnection::LoadSettings(s);
    if (!s)
        return;
    int commtype = s->GetIntDefault("commtype", 0);
    tlsEnabled = commtype == COMMTYPE_STARTTLS || commtype == COMMTYPE_TLS;
    if (tlsEnabled) {
        std::string v = s->GetStdString("useStartTLS");
        useStartTLS = v.empty() ? true : s->GetBoolDefault("useStartTLS", true);
    }
    sslPrivateKey = s->GetStdString("sslPrivateKey");
    sslPrivateKeyPassword = s->GetStdString("sslPrivateKeyPassword");
    ibmTerminalName = s->GetStdString("ibmterminalname");
    keepAliveSeconds = s->GetIntDefault("telnetkeepalive", 0);
    mode3270 = emulate >= 24 && emulate <= 27;
    mode5250 = emulate == 22 || emulate == 23;
}

int VelTelnetConnection::Connect()
{
    return MakeDirectConnection();
}

int VelTelnetConnection::MakeDirectConnection()
{
    rxState = 0;
    memset(localOption, 0, sizeof localOption);
    memset(remoteOption, 0, sizeof remoteOption);
    m_lastError = 0;
    m_failed = false;
    sock_ignore_sigpipe();

    uint8_t addr[4];
    if (sock_parse_ipv4(node.c_str(), addr)) {
        TracePrintf(TRACE_CONN, "%s: hostname is IP address, connecting to %s on port %d\n", kMakeFn,
                    node.c_str(), port);
    } else {
        int rc = sock_resolve_ipv4(node.c_str(), addr);
        if (rc == -1) {
            Error(true, "Could not resolve the hostname %s", node.c_str());
            return -1;
        }
        if (rc == -2) {
            TracePrintf(0x840, "%s: host structure invalid %p %p %d\n", kMakeFn, static_cast<void *>(nullptr),
                        static_cast<void *>(nullptr), 0);
            return -1;
        }
        TracePrintf(TRACE_CONN, "%s: connecting to resolved hostname %d.%d.%d.%d on port %d,\n", kMakeFn,
                    addr[0], addr[1], addr[2], addr[3], port);
    }

    int fd = sock_tcp_create();
    if (fd < 0) {
        Error(true, "Networking failure");
        return -1;
    }
    int rc = sock_connect_ipv4(fd, addr, port);
    socket = fd;
    if (rc == 0)
        return fd;
    int err = sock_last_error();
    char text[512];
    TracePrintf(TRACE_CONN, "MakeConnection (4) errno = %d (%s)\n", err, sock_error_text(err, text, sizeof text));
    if (err == SOCK_ERR_IN_PROGRESS || err == SOCK_ERR_WOULD_BLOCK)
        return -2;
    m_lastError = err;
    // A refused port is reported by the session as such.
    if (err != SOCK_ERR_REFUSED)
        Error(true, "Connection to %s failed", node.c_str());
    return -1;
}

int VelTelnetConnection::ConnectWithSocket(int s)
{
    socket = s;
    if (s <= 0)
        return -2;
    return ContinueConnection();
}

int VelTelnetConnection::ContinueConnection()
{
    if (socket < 0) {
        Error(true, "Error connecting to %s", node.c_str());
        return 0;
    }
    if (socket == 0) {
        TracePrintf(TRACE_CONN, "%s: fd = 0, returning -2\n", kContinueFn);
        return -2;
    }
    TracePrintf(TRACE_CONN, "%s: Performing select() for %s\n", kContinueFn,
                tlsEnabled ? (useStartTLS ? "STARTTLS" : "SSL/TLS") : "Telnet");
    int err = 0;
    int rc = sock_connect_poll(socket, &err);
    if (rc == 0) {
        TracePrintf(TRACE_CONN, "%s: select() not satisfied, returning -2\n", kContinueFn);
        return -2;
    }
    if (rc < 0) {
        m_lastError = err;
        if (err != SOCK_ERR_REFUSED)
            Error(true, "Unable to connect to host.");
        return -1;
    }
    if (!tlsEnabled || useStartTLS) {
        TracePrintf(TRACE_CONN, "%s: Returning valid fd = %d\n", kContinueFn, socket);
        return socket;
    }
    return StartTLS() ? socket : -1;
}

bool VelTelnetConnection::StartTLS()
{
    TracePrintf(0x840, "%s: TLS is not available in this build\n", kTraceFn);
    return false;
}

void VelTelnetConnection::Close()
{
    if (socket != 0) {
        sock_close(socket);
        socket = 0;
    }
    m_outQueue.clear();
    m_outPos = 0;
    m_inPos = m_inLen = 0;
}

bool VelTelnetConnection::IsConnected()
{
    return socket != 0;
}

int VelTelnetConnection::Pending()
{
    if (!IsConnected())
        return -1;
    return static_cast<int>(m_inLen - m_inPos);
}

int VelTelnetConnection::Write(const uint8_t *data, int length)
{
    if (length <= 0)
        return 0;
    std::vector<uint8_t> escaped;
    escaped.reserve(static_cast<size_t>(length) * 2);
    for (int i = 0; i < length; i++) {
        escaped.push_back(data[i]);
        if (data[i] == TN_IAC)
            escaped.push_back(TN_IAC);
    }
    return WriteRaw(escaped.data(), static_cast<int>(escaped.size()));
}

int VelTelnetConnection::WriteRaw(const uint8_t *data, int length)
{
    if (length <= 0)
        return 0;
    if (socket <= 0 || m_failed)
        return -1;
    size_t done = 0;
    // Anything queued goes first, so bytes never overtake each other.
    if (QueuedOutput() == 0) {
        long n = sock_send(socket, data, static_cast<size_t>(length));
        if (n < 0) {
            int err = sock_last_error();
            if (err != SOCK_ERR_WOULD_BLOCK) {
                m_lastError = err;
                m_failed = true;
                return -1;
            }
            n = 0;
        }
        done = static_cast<size_t>(n);
    }
    if (done < static_cast<size_t>(length)) {
        if (m_outPos == m_outQueue.size()) {
            m_outQueue.clear();
            m_outPos = 0;
        }
        m_outQueue.insert(m_outQueue.end(), data + done, data + length);
    }
    if (secretOutput)
        TracePrintf(TRACE_SEND, "Comout: %d bytes not shown\n", length);
    else
        TraceHexDump(TRACE_SEND, "Comout", data, static_cast<size_t>(length));
    return length;
}

long VelTelnetConnection::FlushOutput()
{
    if (m_failed || socket <= 0)
        return -1;
    while (m_outPos < m_outQueue.size()) {
        long n = sock_send(socket, m_outQueue.data() + m_outPos, m_outQueue.size() - m_outPos);
        if (n < 0) {
            int err = sock_last_error();
            if (err == SOCK_ERR_WOULD_BLOCK)
                break;
            m_lastError = err;
            m_failed = true;
            return -1;
        }
        m_outPos += static_cast<size_t>(n);
    }
    if (m_outPos == m_outQueue.size()) {
        m_outQueue.clear();
        m_outPos = 0;
    }
    return static_cast<long>(QueuedOutput());
}

void VelTelnetConnection::SendNop()
{
    if (!IsConnected())
        return;
    const uint8_t nop[2] = {TN_IAC, TN_NOP};
    WriteRaw(nop, 2);
}

int VelTelnetConnection::Read(uint8_t *buffer, int size)
{
    eorReceived = false;
    if (!IsConnected() || m_failed)
        return -1;
    if (m_inPos == m_inLen) {
        long n = sock_recv(socket, m_in, sizeof m_in);
        char text[512];
        if (n < 0) {
            int err = sock_last_error();
            TracePrintf(TRACE_RECV, "Read (1): errno = %d (%s)\n", err, sock_error_text(err, text, sizeof text));
            if (err == SOCK_ERR_WOULD_BLOCK)
                return 0;
            m_lastError = err;
            TracePrintf(TRACE_RECV, "Read (3): errno = %d (%s)\n", err, sock_error_text(err, text, sizeof text));
            return -1;
        }
        if (n == 0) {
            TracePrintf(TRACE_RECV, "Read (3): errno = %d (%s)\n", 0, "connection closed by the host");
            return -1;
        }
        TraceHexDump(TRACE_RECV, "Read", m_in, static_cast<size_t>(n));
        m_inPos = 0;
        m_inLen = static_cast<size_t>(n);
    }
    int out = 0;
    while (m_inPos < m_inLen && out < size) {
        int b = ProcessByte(m_in[m_inPos++]);
        if (b >= 0)
            buffer[out++] = static_cast<uint8_t>(b);
        if (eorReceived)
            break;
    }
    return out;
}

int VelTelnetConnection::ProcessByte(uint8_t byte)
{
    switch (rxState) {
    case 0:
        if (byte != TN_IAC)
            return byte;
        rxState = 1;
        return -1;
    case 1:
        rxState = 0;
        switch (byte) {
        case TN_IAC: return TN_IAC;
        case TN_EOR: SetEORReceived(true); return -1;
        case TN_SB: rxState = 6; return -1;
        case TN_WILL: rxState = 2; return -1;
        case TN_WONT: rxState = 3; return -1;
        case TN_DO: rxState = 4; return -1;
        case TN_DONT: rxState = 5; return -1;
        default: return -1;
        }
    case 2: rxState = 0; OnWill(byte); return -1;
    case 3: rxState = 0; OnWont(byte); return -1;
    case 4: rxState = 0; OnDo(byte); return -1;
    case 5: rxState = 0; OnDont(byte); return -1;
    case 6:
        sbOption = byte;
        sbLength = 0;
        rxState = 7;
        return -1;
    case 7:
        if (byte == TN_IAC)
            rxState = 8;
        else if (sbLength < SB_CAPACITY)
            sbBuffer[sbLength++] = byte;
        return -1;
    case 8:
        if (byte == TN_SE) {
            rxState = 0;
            TracePrintf(0x3, "%s: %s %s (%u)\r\n", "RECV", "sb", option_name(static_cast<unsigned>(sbOption)),
                        static_cast<unsigned>(sbOption));
            ProcessSubnegotiation(sbOption, sbBuffer, sbLength);
        }
        return -1;
    default:
        rxState = 0;
        return -1;
    }
}

void VelTelnetConnection::SendOption(uint8_t command, uint8_t option)
{
    TracePrintf(0x3, "%s: %s %s (%u)\r\n", "SENT", command_word(command), option_name(option), option);
    const uint8_t b[3] = {TN_IAC, command, option};
    WriteRaw(b, 3);
}

void VelTelnetConnection::SendSubnegotiation(uint8_t option, const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> out;
    out.reserve(body.size() + 5);
    out.push_back(TN_IAC);
    out.push_back(TN_SB);
    out.push_back(option);
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(TN_IAC);
    out.push_back(TN_SE);
    WriteRaw(out.data(), static_cast<int>(out.size()));
}

void VelTelnetConnection::SendWindowSize()
{
    int r = rows, c = cols;
    if (r == 0 || c == 0) {
        r = lines;
        c = col;
    }
    std::vector<uint8_t> body;
    append_u16(body, c);
    append_u16(body, r);
    SendSubnegotiation(TELOPT_NAWS, body);
}

int VelTelnetConnection::SetRemoteSize(int r, int c)
{
    if (!_PtySizeChanging(r, c))
        return 0;
    // The size goes out only once the host asked for it; the agreement
    // itself sends the size accepted here.
    if (localOption[TELOPT_NAWS] && IsConnected())
        SendWindowSize();
    return 1;
}

void VelTelnetConnection::OnWill(uint8_t x)
{
    TracePrintf(0x3, "%s: %s %s (%u)\r\n", "RECV", "will", option_name(x), x);
    switch (x) {
    case TELOPT_BINARY:
    case TELOPT_ECHO:
    case TELOPT_SGA:
    case TELOPT_TTYPE:
    case TELOPT_EOR:
        if (remoteOption[x] != 1) {
            remoteOption[x] = 1;
            SendOption(TN_DO, x);
        }
        break;
    default:
        SendOption(TN_DONT, x);
        break;
    }
}

void VelTelnetConnection::OnWont(uint8_t x)
{
    TracePrintf(0x3, "%s: %s %s (%u)\r\n", "RECV", "wont", option_name(x), x);
    if (x >= TELNET_OPTION_COUNT) {
        SendOption(TN_DONT, x);
        return;
    }
    if (remoteOption[x] == 0)
        return;
    remoteOption[x] = 0;
    SendOption(TN_DONT, x);
}

void VelTelnetConnection::OnDo(uint8_t x)
{
    TracePrintf(0x3, "%s: %s %s (%u)\r\n", "RECV", "do", option_name(x), x);
    switch (x) {
    case TELOPT_BINARY:
    case TELOPT_SGA:
    case TELOPT_TTYPE:
    case TELOPT_EOR:
    case TELOPT_NEW_ENVIRON:
    case TELOPT_TN3270E:
    case TELOPT_START_TLS:
        break;
    case TELOPT_NAWS:
        // Hosts ignore a size unless this side agreed to send it; a session
        // that never announces sizes refuses.
        if (connNoPtySizing) {
            SendOption(TN_WONT, x);
            return;
        }
        if (localOption[x] != 1) {
            localOption[x] = 1;
            SendOption(TN_WILL, x);
            SendWindowSize();
        }
        return;
    default:
        SendOption(TN_WONT, x);
        return;
    }
    if (x == TELOPT_NEW_ENVIRON && !mode5250) {
        SendOption(TN_WONT, x);
        return;
    }
    if (localOption[x] == 1)
        return;
    if (x == TELOPT_START_TLS && !tlsEnabled) {
        localOption[x] = 1;
        SendOption(TN_WONT, x);
        return;
    }
    // No TLS session exists in this build, so a TLS connection always
    // offers START_TLS before TN3270E.
    if (x == TELOPT_TN3270E && tlsEnabled)
        SendOption(TN_WILL, TELOPT_START_TLS);
    localOption[x] = 1;
    SendOption(TN_WILL, x);
    if (x == TELOPT_START_TLS) {
        SendSubnegotiation(TELOPT_START_TLS, {1});
    }
}

void VelTelnetConnection::OnDont(uint8_t x)
{
    TracePrintf(0x3, "%s: %s %s (%u)\r\n", "RECV", "dont", option_name(x), x);
    if (x >= TELNET_OPTION_COUNT) {
        SendOption(TN_WONT, x);
        return;
    }
    if (localOption[x] == 0)
        return;
    localOption[x] = 0;
    SendOption(TN_WONT, x);
}

void VelTelnetConnection::ProcessSubnegotiation(int option, const uint8_t *data, size_t length)
{
    if (option < 0 || option >= TELNET_OPTION_COUNT || localOption[option] != 1)
        return;
    std::vector<uint8_t> body;
    switch (option) {
    case TELOPT_TTYPE: {
        body.push_back(0); // IS
        append_name(body, TerminalTypeName());
        if (mode3270 && !teltermtype.empty()) {
            body.push_back('@');
            append_name(body, teltermtype);
        }
        SendSubnegotiation(TELOPT_TTYPE, body);
        TracePrintf(0x3, "%s: %s %s (%u)\r\n", "SENT", "sb", "Terminal Type", 24u);
        return;
    }
    case TELOPT_NEW_ENVIRON:
        if (!mode5250)
            return;
        body = {0, 3, 'D', 'E', 'V', 'N', 'A', 'M', 'E', 1};
        append_name(body, teltermtype);
        SendSubnegotiation(TELOPT_NEW_ENVIRON, body);
        return;
    case TELOPT_START_TLS:
        if (length == 1 && data[0] == 1) {
            if (!StartTLS()) {
                m_failed = true;
                m_lastError = 0;
            }
        }
        return;
    case TELOPT_TN3270E:
        if (length == 2 && data[0] == 8 && data[1] == 2) {
            body = {2, 7};
            append_name(body, TerminalTypeName());
            if (!teltermtype.empty()) {
                body.push_back(1);
                append_name(body, teltermtype);
            }
            SendSubnegotiation(TELOPT_TN3270E, body);
        } else if (length >= 2 && data[0] == 3 && data[1] == 7) {
            body = {3, 4};
            append_escaped(body, data + 2, length - 2);
            SendSubnegotiation(TELOPT_TN3270E, body);
        } else if (length >= 2 && data[0] == 2 && data[1] == 4) {
            SendSubnegotiation(TELOPT_TN3270E, {3, 7});
        }
        return;
    default:
        return;
    }
}

bool VelTelnetConnection::KeepAliveTick()
{
    if (keepAliveSeconds == 0 || !IsConnected())
        return false;
    time_t now = time(nullptr);
    // The first NOP is due one period after the first tick of the connection.
    if (nextKeepAlive == 0) {
        nextKeepAlive = now + keepAliveSeconds;
        return false;
    }
    if (now < nextKeepAlive)
        return false;
    nextKeepAlive = now + keepAliveSeconds;
    SendNop();
    return true;
}

std::string VelTelnetConnection::TerminalTypeName()
{
    if (mode3270 || mode5250)
        return ibmTerminalName;
    return VelConnection::TerminalTypeName();
}
