/*
 * Runs the client side of a telnet session over a non-blocking socket, in clear, under TLS from
 * the first byte, or under TLS that the host starts in-band. Connect opens the socket, and
 * ContinueConnection is then called again while it returns -2, until it yields the socket or
 * fails. Incoming bytes pass from Read through a byte-wise state machine that keeps the session
 * data and answers option commands at once, on the same output path as the session's own writes.
 * Output that the transport can't take yet is queued for FlushOutput, and session data written
 * before TLS is ready is held back until the handshake ends.
 */
#include "session/connection/telnet_connection.h"

#include <cstring>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/ini_settings.h"
#include "base/platform/socket.h"
#include "base/trace.h"
#include "session/app.h"

// The position is the telnet option number, so the gaps must stay: Terminal Type sits at 24,
// TN3270/E at 40 and Start TLS at 46. An empty name only makes the trace show the bare number.
const char *const TelnetOptionNames[TELNET_OPTION_COUNT] = {
    "Transmit Binary", "Echo", "", "Suppress Go Ahead", "", "Status", "Timing Mark", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "", "",
    "Terminal Type", "TN EOR", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "TN3270/E", "", "", "", "", "", "Start TLS",
};

namespace {
const char *kMakeFn = "VelTelnetConnection::MakeDirectConnection";
// StartTLS and TLSHandshakeStep trace under this name too, since they are steps of the same polled
// connect.
const char *kContinueFn = "VelTelnetConnection::ContinueConnection";
const char *kTraceFn = "VelTelnetConnection";
const char kNoStartTLS[] = "TLS was requested but the host did not start it";

// The TLS library is set up once per process; each TLS session keeps a
// pointer back to its connection under this index.
bool g_tlsLibraryReady = false;
// Stays -1 until the first SSLInit of the process. SSLInfoCallback has only the TLS session in
// hand and finds the connection through this index.
int g_tlsConnectionIndex = -1;

// The option byte comes from the host and can be as high as 255, past the end of the table, so it
// is checked before it is used as an index.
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

// The name is cut to NAME_LIMIT before escaping, so a 255 inside it can make the bytes sent longer
// than the limit, but a doubled pair is never cut in half.
void append_name(std::vector<uint8_t> &out, const std::string &name)
{
    size_t n = name.size() < VelTelnetConnection::NAME_LIMIT ? name.size() : VelTelnetConnection::NAME_LIMIT;
    append_escaped(out, reinterpret_cast<const uint8_t *>(name.data()), n);
}

// High byte first, each byte escaped by itself: 80 becomes 0 80, 300 becomes 1 44, and 255 becomes
// 0 255 255, because a lone 255 would be read as the start of a command.
void append_u16(std::vector<uint8_t> &out, int v)
{
    uint8_t b[2] = {static_cast<uint8_t>((v >> 8) & 0xFF), static_cast<uint8_t>(v & 0xFF)};
    append_escaped(out, b, 2);
}
} // namespace

VelTelnetConnection::VelTelnetConnection() = default;

// Held output can contain typed passwords, so its bytes are overwritten before the memory is given
// back.
VelTelnetConnection::~VelTelnetConnection()
{
    FreeTLS();
    vel_wipe(sslPrivateKeyPassword);
    OPENSSL_cleanse(m_held.data(), m_held.size());
}

// The free functions accept null and each pointer is reset afterwards, so this can run when
// nothing was set up and again later. SSLInit relies on that to start from an empty state.
void VelTelnetConnection::FreeTLS()
{
    SSL_free(tlsSession);
    tlsSession = nullptr;
    SSL_CTX_free(tlsContext);
    tlsContext = nullptr;
    EVP_PKEY_free(clientKey);
    clientKey = nullptr;
    X509_free(clientCertificate);
    clientCertificate = nullptr;
}

void VelTelnetConnection::LoadSettings(IniSettings *s)
{
    VelConnection::LoadSettings(s);
    if (!s)
        return;
    int commtype = s->GetIntDefault("commtype", 0);
    // Both TLS kinds only switch TLS on. Whether it begins in-band or with the first byte is
    // decided by useStartTLS alone, where a missing or empty entry counts as true.
    tlsEnabled = commtype == COMMTYPE_STARTTLS || commtype == COMMTYPE_TLS;
    if (tlsEnabled) {
        std::string v = s->GetStdString("useStartTLS");
        useStartTLS = v.empty() ? true : s->GetBoolDefault("useStartTLS", true);
    }
    sslPrivateKey = s->GetStdString("sslPrivateKey");
    sslPrivateKeyPassword = s->GetStdString("sslPrivateKeyPassword");
    ibmTerminalName = s->GetStdString("ibmterminalname");
    keepAliveSeconds = s->GetIntDefault("telnetkeepalive", 0);
    tlsStartSeconds = s->GetIntDefault("connTimeout", 25);
    // The terminal family follows from emulate: 24 to 27 select mode3270, 22 and 23 select
    // mode5250, and other values leave both off. The flags decide which terminal name is sent and
    // whether the NEW-ENVIRON option is accepted.
    mode3270 = emulate >= 24 && emulate <= 27;
    mode5250 = emulate == 22 || emulate == 23;
}

int VelTelnetConnection::Connect()
{
    // The deadline is set once, before the TCP connect, so connecting, negotiating and the
    // handshake share the same tlsStartSeconds instead of getting that time each.
    m_tlsDeadline = time(nullptr) + tlsStartSeconds;
    return MakeDirectConnection();
}

// Returns the socket when the connect finished at once, -2 when it is still under way and
// ContinueConnection must take over, and -1 on failure.
int VelTelnetConnection::MakeDirectConnection()
{
    // Options agreed with an earlier host don't hold for this one. A leftover 1 in localOption or
    // remoteOption would make a new request look already answered, and the host would wait for a
    // reply.
    rxState = 0;
    memset(localOption, 0, sizeof localOption);
    memset(remoteOption, 0, sizeof remoteOption);
    m_lastError = 0;
    m_failed = false;
    // Writing to a connection the peer has closed must come back as an error from the send, not as
    // a signal that ends the process.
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
    // Keys go to the host one by one; none may wait behind the last.
    sock_set_nodelay(fd);
    int rc = sock_connect_ipv4(fd, addr, port);
    // The descriptor is stored before the result is looked at: ContinueConnection polls it while
    // the connect is pending, and after a failure Close can still release it.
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

// Takes over a socket opened elsewhere and goes straight to polling it. From here on Close is what
// closes it.
int VelTelnetConnection::ConnectWithSocket(int s)
{
    socket = s;
    if (s <= 0)
        return -2;
    return ContinueConnection();
}

// Made to be called repeatedly. It returns the socket when the session may start, -2 to be called
// again, -1 on failure and 0 when the stored socket is negative. Each call picks up where the last
// one stopped, judged by whether tlsSession exists yet.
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
    // A result of 0 means the TCP connect is still pending and a negative one that it failed, with
    // the reason in err. Nothing may be read or negotiated before this succeeds.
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
    if (!tlsEnabled) {
        TracePrintf(TRACE_CONN, "%s: Returning valid fd = %d\n", kContinueFn, socket);
        return socket;
    }
    if (useStartTLS && !tlsSession) {
        // Until the host starts TLS only the negotiation is read here; the
        // session sees no host data in clear.
        uint8_t scratch[256];
        // Read consumes the commands and answers them on the way, so a result of 0 is the normal
        // case here; a data byte in clear makes it fail. It also stops at an end-of-record mark
        // with bytes still buffered, which is why the loop goes on while Pending is above 0.
        for (;;) {
            int n = Read(scratch, sizeof scratch);
            if (n < 0) {
                RefuseCleartext();
                Close();
                return -1;
            }
            // The session can appear during the Read above, when the host's START_TLS message is
            // processed. The handshake must then begin without another read in clear.
            if (tlsSession || Pending() <= 0)
                break;
        }
        if (!tlsSession) {
            if (time(nullptr) >= m_tlsDeadline) {
                RefuseCleartext();
                Close();
                return -1;
            }
            return -2;
        }
    }
    // Without a session at this point TLS was meant to start with the first byte. On later calls,
    // and after an in-band start, the session exists and only the handshake is carried on.
    if (!tlsSession && !StartTLS()) {
        Close();
        return -1;
    }
    return TLSHandshakeStep();
}

// Creates the session, ties it to the connected socket and gives it the client role. The handshake
// itself is left to TLSHandshakeStep, because this can also run from inside Read, by way of
// ProcessSubnegotiation.
bool VelTelnetConnection::StartTLS()
{
    TracePrintf(TRACE_CONN, "%s: Performing SSLInit()\n", kContinueFn);
    int rc = SSLInit();
    if (rc != 0 || !tlsSession) {
        TracePrintf(0x840, "%s: SSLInit() failed, sslReturn = %d\n", kContinueFn, rc);
        return false;
    }
    rc = SSL_set_fd(tlsSession, socket);
    if (rc != 1) {
        TracePrintf(0x840, "%s: SSL_set_fd() failed, sslReturn = %d\n", kContinueFn, rc);
        return false;
    }
    SSL_set_connect_state(tlsSession);
    return true;
}

int VelTelnetConnection::TLSHandshakeStep()
{
    TracePrintf(TRACE_CONN, "%s: Performing SSL_connect()\n", kContinueFn);
    // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
    // could make a handshake that merely waits look failed.
    ERR_clear_error();
    int rc = SSL_connect(tlsSession);
    // SSLInfoCallback runs inside SSL_connect and can cancel the connect when an alert passes, so
    // this is tested before the result of the call is used.
    if (cancelConnect) {
        Close();
        return -1;
    }
    if (rc == 1) {
        // Must be set before ReleaseHeld: while it is false WriteRaw puts the bytes back into
        // m_held instead of sending them. Sending them can itself fail, hence the test of m_failed
        // before the socket is returned.
        m_tlsReady = true;
        TracePrintf(TRACE_CONN, "%s: Returning valid fd = %d\n", kContinueFn, socket);
        ReleaseHeld();
        return m_failed ? -1 : socket;
    }
    int e = SSL_get_error(tlsSession, rc);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        // A handshake that failed without an alert (the host hung up, say)
        // would otherwise wait out the whole time-out.
        TracePrintf(0x840, "%s: SSL_connect() failed, error = %d\n", kContinueFn, e);
        LogSSLErrors();
        Error(true, "SSL: Unknown Error (%d, %s)", e, "handshake failed");
        Close();
        return -1;
    }
    if (time(nullptr) >= m_tlsDeadline && useStartTLS) {
        RefuseCleartext();
        Close();
        return -1;
    }
    TracePrintf(TRACE_CONN, "%s: SSL Waiting for read/write\n", kContinueFn);
    return -2;
}

// Stays true during the handshake and ends only with m_tlsReady. Callers that want to know whether
// the host has begun TLS at all therefore test tlsSession as well.
bool VelTelnetConnection::AwaitingStartTLS() const
{
    return tlsEnabled && useStartTLS && !m_tlsReady;
}

// A host that was asked for TLS in-band and answers in clear (or refuses,
// or never starts it) may be a man in the middle: nothing it said is shown.
void VelTelnetConnection::RefuseCleartext()
{
    // Read may already have refused the host when ContinueConnection calls this for the same
    // failure, so the second call does nothing and the user sees one message.
    if (m_failed && m_refused)
        return;
    if (!m_refused && !cancelConnect) {
        m_refused = true;
        Error(true, "%s", kNoStartTLS);
    }
    m_failed = true;
}

void VelTelnetConnection::ReleaseHeld()
{
    if (m_held.empty())
        return;
    // The bytes are moved out first, so WriteRaw reads from a buffer that no longer belongs to
    // m_held, to which it may append. Write has escaped them already, so they must not pass
    // through Write again.
    std::vector<uint8_t> held;
    held.swap(m_held);
    WriteRaw(held.data(), static_cast<int>(held.size()));
    OPENSSL_cleanse(held.data(), held.size());
}

// Builds a fresh context and session and returns 0, or -1 when either can't be made or the host
// name can't be set for the check. No bytes are exchanged here.
int VelTelnetConnection::SSLInit()
{
    if (!g_tlsLibraryReady) {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        g_tlsConnectionIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        g_tlsLibraryReady = true;
    }
    readRetries = 0;
    FreeTLS();
    tlsContext = SSL_CTX_new(TLS_client_method());
    if (tlsContext) {
        std::string ca = app_cacerts_path();
        // A certificate file that can't be loaded is only logged, since the default verify paths
        // are added further down and may still supply the needed root.
        if (SSL_CTX_load_verify_locations(tlsContext, ca.c_str(), nullptr) != 1)
            LogSSLErrors();
        SSL_CTX_set_options(tlsContext, SSL_OP_ALL);
        SSL_CTX_set_info_callback(tlsContext, SSLInfoCallback);
        if (!sslPrivateKey.empty())
            LoadClientKey();
        SSL_CTX_set_default_verify_paths(tlsContext);
        // For a client this makes the handshake fail when the host's certificate chain can't be
        // verified; with no callback given, the library's verdict stands.
        SSL_CTX_set_verify(tlsContext, SSL_VERIFY_PEER, nullptr);
        // Writes that must wait are retried from the output queue, whose
        // start moves as bytes go out.
        SSL_CTX_set_mode(tlsContext, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        tlsSession = SSL_new(tlsContext);
    }
    if (!tlsContext || !tlsSession) {
        LogSSLErrors();
        return -1;
    }
    // Has to be in place before the handshake, because SSLInfoCallback returns without reporting
    // or cancelling when it finds no connection here.
    SSL_set_ex_data(tlsSession, g_tlsConnectionIndex, this);
    // A certificate that chains to a trusted root must also name this host.
    uint8_t addr[4];
    bool ok;
    // An address is compared with the IP entries of the certificate and is not sent as a server
    // name, as that extension carries only DNS names. A host name is both sent, so the host can
    // pick its certificate, and checked.
    if (sock_parse_ipv4(node.c_str(), addr)) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tlsSession), node.c_str()) == 1;
    } else {
        ok = SSL_set_tlsext_host_name(tlsSession, node.c_str()) == 1 && SSL_set1_host(tlsSession, node.c_str()) == 1;
    }
    if (!ok) {
        LogSSLErrors();
        return -1;
    }
    return 0;
}

// Returns whether a client key was obtained. SSLInit ignores the result, so without a key the
// connection goes on and the host decides whether it insists on a client certificate.
bool VelTelnetConnection::LoadClientKey()
{
    EVP_PKEY_free(clientKey);
    clientKey = nullptr;
    X509_free(clientCertificate);
    clientCertificate = nullptr;
    BIO *file = BIO_new_file(sslPrivateKey.c_str(), "rb");
    if (!file) {
        TracePrintf(TRACE_CONN, "Error opening PKCS#12 file <%s>\n", sslPrivateKey.c_str());
        ERR_clear_error();
        return false;
    }
    PKCS12 *p12 = d2i_PKCS12_bio(file, nullptr);
    BIO_free(file);
    if (!p12) {
        TracePrintf(TRACE_CONN, "Error reading PKCS#12 file <%s>\n", sslPrivateKey.c_str());
        LogSSLErrors();
    }
    // An unreadable file has no password to ask for.
    while (p12) {
        STACK_OF(X509) *more = nullptr;
        // Tried with the stored password first, then again after each answer from the user until
        // it fits or the user cancels. Further certificates in the file are released unused; only
        // the client's own pair is installed.
        if (PKCS12_parse(p12, sslPrivateKeyPassword.c_str(), &clientKey, &clientCertificate, &more) == 1) {
            sk_X509_pop_free(more, X509_free);
            break;
        }
        TracePrintf(TRACE_CONN, "Error parsing PKCS#12 file (wrong Password?)\n");
        LogSSLErrors();
        AskEntry(sslPrivateKeyPassword, "Private Key Password", true, nullptr, "%s", "");
        if (cancelled)
            break;
    }
    PKCS12_free(p12);
    // The context takes its own reference to the key and to the certificate, so the copies in the
    // fields remain ours and FreeTLS must release them.
    if (clientKey && SSL_CTX_use_PrivateKey(tlsContext, clientKey) != 1)
        LogSSLErrors();
    if (clientCertificate && SSL_CTX_use_certificate(tlsContext, clientCertificate) != 1)
        LogSSLErrors();
    return clientKey != nullptr;
}

// The library calls this for many handshake events, of which only alerts matter here, in both
// directions. The value packs level and description: 560 is 2 * 256 + 48, a fatal unknown CA,
// which gives the code CA and the type F.
void VelTelnetConnection::SSLInfoCallback(const ssl_st *session, int where, int value)
{
    if (!(where & SSL_CB_ALERT))
        return;
    const char *description = SSL_alert_desc_string_long(value);
    TracePrintf(TRACE_CONN, "SSL3 alert %s:%s:%s\n", (where & SSL_CB_READ) ? "read" : "write",
                SSL_alert_type_string_long(value), description);
    auto *c = static_cast<VelTelnetConnection *>(SSL_get_ex_data(session, g_tlsConnectionIndex));
    if (!c)
        return;
    const char *code = SSL_alert_desc_string(value);
    // The two named codes come before the general fatal test, so an unknown CA, itself fatal, gets
    // its own message. Other warnings report nothing, but like every alert that gets this far they
    // still cancel the connect.
    if (!strcmp(code, "CN"))
        c->Error(false, "SSL: Remote disconnected");
    else if (!strcmp(code, "CA"))
        c->Error(true, "SSL: Unknown CA");
    else if (SSL_alert_type_string(value)[0] == 'F')
        c->Error(true, "SSL: Unknown Error (%d, %s)", value, description);
    c->CancelConnect();
}

// Printing the errors also empties the thread's error queue, which is why failure paths call this
// even though it only writes to the trace.
void VelTelnetConnection::LogSSLErrors()
{
    BIO *mem = BIO_new(BIO_s_mem());
    if (!mem) {
        ERR_clear_error();
        return;
    }
    ERR_print_errors(mem);
    char *text = nullptr;
    long n = BIO_get_mem_data(mem, &text);
    std::string line;
    // The loop runs one step past the text and treats that step as a line end, so a last line
    // without a newline is traced too. For a text of 2 characters, i = 2 supplies the newline.
    // Empty lines are skipped, so a CR LF pair yields one line.
    for (long i = 0; i <= n; i++) {
        char ch = i < n ? text[i] : '\n';
        if (ch == '\r' || ch == '\n' || ch == '\0') {
            if (!line.empty())
                TracePrintf(TRACE_CONN, "SSL ERROR: %s\n", line.c_str());
            line.clear();
        } else {
            line += ch;
        }
    }
    // The text pointer refers to memory inside the BIO, so it can be freed only after the loop.
    BIO_free(mem);
}

// Drops unsent and unread bytes along with the socket but leaves the TLS objects to FreeTLS. A
// socket of 0 means none, so a second call closes nothing.
void VelTelnetConnection::Close()
{
    if (socket != 0) {
        sock_close(socket);
        socket = 0;
    }
    m_outQueue.clear();
    m_outPos = 0;
    m_inPos = m_inLen = 0;
    // Clearing a vector leaves its bytes in memory, so they are overwritten first.
    OPENSSL_cleanse(m_held.data(), m_held.size());
    m_held.clear();
}

// A socket whose connect is still under way counts as connected here.
bool VelTelnetConnection::IsConnected()
{
    return socket != 0;
}

// Counts bytes that have already left the socket, and that a select on it would no longer report:
// the rest of m_in and what the TLS library has decrypted. Telnet commands are included, so Read
// may deliver fewer. Returns -1 without a socket.
int VelTelnetConnection::Pending()
{
    if (!IsConnected())
        return -1;
    int held = tlsSession ? SSL_pending(tlsSession) : 0;
    return static_cast<int>(m_inLen - m_inPos) + held;
}

// Takes session data, not telnet commands, and returns the caller's own length even if escaping
// made the output longer or part of it is still queued.
int VelTelnetConnection::Write(const uint8_t *data, int length)
{
    if (length <= 0)
        return 0;
    std::vector<uint8_t> escaped;
    // Twice the length covers the worst case of all bytes being 255. It also keeps the vector from
    // reallocating, which would leave a copy of the data behind that the later overwrite doesn't
    // reach.
    escaped.reserve(static_cast<size_t>(length) * 2);
    append_escaped(escaped, data, static_cast<size_t>(length));
    // WriteRaw can't make this decision alone: while an in-band start is awaited it lets bytes out
    // in clear for the negotiation. Session data has to be stopped here and is reported as
    // written.
    if (tlsEnabled && !m_tlsReady) {
        if (socket <= 0 || m_failed)
            return -1;
        m_held.insert(m_held.end(), escaped.begin(), escaped.end());
        OPENSSL_cleanse(escaped.data(), escaped.size());
        return length;
    }
    int rc = WriteRaw(escaped.data(), static_cast<int>(escaped.size()));
    OPENSSL_cleanse(escaped.data(), escaped.size());
    return rc < 0 ? rc : length;
}

// Bytes the transport took now: a count, 0 when it must wait, -1 failed.
long VelTelnetConnection::SendSome(const uint8_t *data, size_t length)
{
    if (tlsSession) {
        ERR_clear_error();
        int n = SSL_write(tlsSession, data, static_cast<int>(length));
        if (n > 0)
            return n;
        int e = SSL_get_error(tlsSession, n);
        // A TLS write may also have to wait for incoming data, so both cases mean try again later
        // and not failure.
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ)
            return 0;
        TracePrintf(TRACE_SEND, "Write (ssl): e = %d\n", e);
        LogSSLErrors();
        // The socket's error code says something only when the system call failed; other TLS
        // errors leave 0 here.
        m_lastError = e == SSL_ERROR_SYSCALL ? sock_last_error() : 0;
        m_failed = true;
        return -1;
    }
    long n = sock_send(socket, data, length);
    if (n >= 0)
        return n;
    int err = sock_last_error();
    if (err == SOCK_ERR_WOULD_BLOCK)
        return 0;
    m_lastError = err;
    m_failed = true;
    return -1;
}

// Sends bytes exactly as given, so the caller must have escaped them. Returns the full length once
// they are sent, queued or held, and -1 when the connection has failed.
int VelTelnetConnection::WriteRaw(const uint8_t *data, int length)
{
    if (length <= 0)
        return 0;
    if (socket <= 0 || m_failed)
        return -1;
    // Before TLS is up nothing but the in-band negotiation goes out in clear.
    if (tlsEnabled && !m_tlsReady && (tlsSession || !useStartTLS)) {
        // Reached while a handshake is running, where clear bytes would corrupt the TLS stream, or
        // before TLS that starts with the first byte. An in-band start without a session yet
        // passes on to the send below, so the negotiation can reach the host.
        m_held.insert(m_held.end(), data, data + length);
        return length;
    }
    size_t done = 0;
    // Anything queued goes first, so bytes never overtake each other.
    if (QueuedOutput() == 0) {
        long n = SendSome(data, static_cast<size_t>(length));
        if (n < 0)
            return -1;
        done = static_cast<size_t>(n);
    }
    // If the transport takes 4 of 10 bytes, the other 6 are queued and 10 is returned. If older
    // bytes were waiting, nothing was tried and all 10 go behind them.
    if (done < static_cast<size_t>(length)) {
        if (m_outPos == m_outQueue.size()) {
            m_outQueue.clear();
            m_outPos = 0;
        }
        m_outQueue.insert(m_outQueue.end(), data + done, data + length);
    }
    // With secretOutput set the trace gets only the byte count, so typed secrets don't end up in
    // it.
    if (secretOutput)
        TracePrintf(TRACE_SEND, "Comout: %d bytes not shown\n", length);
    else
        TraceHexDump(TRACE_SEND, "Comout", data, static_cast<size_t>(length));
    return length;
}

// Returns the bytes still waiting, 0 when all went out, or -1 on failure. It has to be called
// again while bytes remain: WriteRaw only adds to a queue that isn't empty and never drains it.
long VelTelnetConnection::FlushOutput()
{
    if (m_failed || socket <= 0)
        return -1;
    while (m_outPos < m_outQueue.size()) {
        long n = SendSome(m_outQueue.data() + m_outPos, m_outQueue.size() - m_outPos);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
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
    // Goes through WriteRaw because Write would double the leading 255 and turn the command into
    // data.
    WriteRaw(nop, 2);
}

// Returns the number of data bytes, 0 when nothing is there now or only commands were consumed,
// and -1 when the connection is over. The transport is asked for more only after m_in is used up,
// so what didn't fit into the buffer is delivered by the next call.
int VelTelnetConnection::Read(uint8_t *buffer, int size)
{
    eorReceived = false;
    if (!IsConnected() || m_failed)
        return -1;
    if (m_inPos == m_inLen && tlsSession) {
        ERR_clear_error();
        int n = SSL_read(tlsSession, m_in, sizeof m_in);
        if (n <= 0) {
            int e = SSL_get_error(tlsSession, n);
            TracePrintf(TRACE_RECV, "Read (ssl): e = %d\n", e);
            // Only a read that must wait is "nothing now"; the end of the
            // TLS stream and every failure end the connection.
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (readRetries < 1000000)
                    readRetries++;
                return 0;
            }
            LogSSLErrors();
            m_lastError = e == SSL_ERROR_SYSCALL ? sock_last_error() : 0;
            return -1;
        }
        readRetries = 0;
        TraceHexDump(TRACE_RECV, "Read", m_in, static_cast<size_t>(n));
        m_inPos = 0;
        m_inLen = static_cast<size_t>(n);
    }
    // After a successful TLS read m_in has bytes, so this plain read is reached with an empty
    // buffer only when there is no TLS session.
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
        // A receive of 0 bytes is the host's orderly close, unlike the would-block case above, and
        // therefore ends the connection.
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
        // A data byte before the host has started TLS means it is talking in clear; the resulting
        // m_failed makes the next test drop the whole read.
        if (b >= 0 && AwaitingStartTLS() && !tlsSession)
            RefuseCleartext();
        if (m_failed)
            return -1;
        if (b >= 0)
            buffer[out++] = static_cast<uint8_t>(b);
        // Stopping at the mark hands the caller one record at a time. Bytes of the next record
        // stay in m_in and are counted by Pending.
        if (eorReceived)
            break;
    }
    return out;
}

// Returns a data byte from 0 to 255, or -1 when the byte belonged to a command. The state is kept
// in rxState between calls, so a command split over two reads is still understood: 255 253 24 goes
// through states 1 and 4 and ends in OnDo(24).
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
        // A doubled 255 stands for one data byte of 255, the reverse of what append_escaped does
        // on the way out.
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
        // Bytes past SB_CAPACITY are dropped while the state stays, so an overlong message is cut
        // short but its end is still looked for.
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

// Only adds the frame: three bytes in front and two behind. The body must already be escaped, or a
// 255 in it would be taken for the start of the end mark.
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
    // Until a size has been accepted the configured lines and col are used.
    if (r == 0 || c == 0) {
        r = lines;
        c = col;
    }
    std::vector<uint8_t> body;
    // Columns go before rows, as the option demands: 80 by 24 gives the body 0 80 0 24.
    append_u16(body, c);
    append_u16(body, r);
    SendSubnegotiation(TELOPT_NAWS, body);
}

// Returns 0 when _PtySizeChanging turns the size down and 1 otherwise, even if the size can't be
// sent yet.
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
        // Only a change of state is answered. Replying to a repeated offer could keep both sides
        // confirming to each other without end.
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
    // While in-band TLS is awaited this is the host's refusal, so the connection ends instead of
    // going on in clear.
    if (x == TELOPT_START_TLS && AwaitingStartTLS() && !tlsSession) {
        RefuseCleartext();
        return;
    }
    // Options beyond the table have no entry to look up or change, so they are refused before
    // remoteOption is indexed.
    if (x >= TELNET_OPTION_COUNT) {
        SendOption(TN_DONT, x);
        return;
    }
    if (remoteOption[x] == 0)
        return;
    remoteOption[x] = 0;
    SendOption(TN_DONT, x);
}

// The switch sorts out what is refused outright and handles window size by itself; supported
// options fall through to the shared code below it. That code answers WILL once and marks the
// option in localOption, without which ProcessSubnegotiation ignores its messages.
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
            // Follows the agreement immediately, since the host has no size until one is sent and
            // later ones go out only on a change.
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
    // The host wants TN3270E while TLS has not begun, so START_TLS is offered first. If the host
    // accepts, its DO comes back through this method and leads to the message below.
    if (x == TELOPT_TN3270E && tlsEnabled && !tlsSession)
        SendOption(TN_WILL, TELOPT_START_TLS);
    localOption[x] = 1;
    SendOption(TN_WILL, x);
    // Agreeing alone doesn't start TLS. The single byte 1, FOLLOWS, announces it, and the host's
    // own FOLLOWS then reaches ProcessSubnegotiation, which creates the session.
    if (x == TELOPT_START_TLS) {
        SendSubnegotiation(TELOPT_START_TLS, {1});
    }
}

// The counterpart of OnWont for options on this side, with the same rules: refusing START_TLS ends
// an awaited start, and an option that is already off gets no answer.
void VelTelnetConnection::OnDont(uint8_t x)
{
    TracePrintf(0x3, "%s: %s %s (%u)\r\n", "RECV", "dont", option_name(x), x);
    if (x == TELOPT_START_TLS && AwaitingStartTLS() && !tlsSession) {
        RefuseCleartext();
        return;
    }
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
    // The range test must come first because the option byte comes straight from the host.
    // Messages for options this side hasn't agreed to are ignored.
    if (option < 0 || option >= TELNET_OPTION_COUNT || localOption[option] != 1)
        return;
    std::vector<uint8_t> body;
    switch (option) {
    case TELOPT_TTYPE: {
        body.push_back(0); // IS
        append_name(body, TerminalTypeName());
        // The device name is attached with an at sign: IBM-3278-2-E and LU01 are sent as
        // IBM-3278-2-E@LU01. Each part is limited and escaped by itself.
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
        // The fixed bytes read IS, user variable, DEVNAME, value; teltermtype follows as the value
        // of that variable.
        body = {0, 3, 'D', 'E', 'V', 'N', 'A', 'M', 'E', 1};
        append_name(body, teltermtype);
        SendSubnegotiation(TELOPT_NEW_ENVIRON, body);
        return;
    case TELOPT_START_TLS:
        // Only the one-byte FOLLOWS message counts, so any other body leaves the connection
        // waiting as before.
        if (length != 1 || data[0] != 1)
            return;
        if (tlsSession || !useStartTLS) {
            TracePrintf(TRACE_CONN, "%s: START_TLS FOLLOWS ignored, TLS is already there\n", kTraceFn);
            return;
        }
        // What came after FOLLOWS in the same read was sent in clear and
        // is not part of the TLS stream.
        if (m_inPos < m_inLen) {
            TracePrintf(TRACE_CONN, "%s: %zu clear bytes after START_TLS FOLLOWS dropped\n", kTraceFn,
                        m_inLen - m_inPos);
            m_inPos = m_inLen;
        }
        // Read tests m_failed right after the byte that led here, so a failed start ends that read
        // with -1.
        if (!StartTLS()) {
            m_failed = true;
            m_lastError = 0;
        }
        return;
    case TELOPT_TN3270E:
        // The exchange runs in three steps. The host's 8 2 asks for the device type and is
        // answered with 2 7, the name and, after a 1, the device name if there is one. Its 2 4
        // confirms the type and is answered with 3 7, a request with an empty function list. Its
        // own 3 7 is answered with 3 4.
        if (length == 2 && data[0] == 8 && data[1] == 2) {
            body = {2, 7};
            append_name(body, TerminalTypeName());
            if (!teltermtype.empty()) {
                body.push_back(1);
                append_name(body, teltermtype);
            }
            SendSubnegotiation(TELOPT_TN3270E, body);
        } else if (length >= 2 && data[0] == 3 && data[1] == 7) {
            // The host's function list is sent back unchanged, which accepts all it asked for. The
            // bytes are escaped again because they go out inside a new message.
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

// Meant to be called regularly; returns true only when a NOP was sent. A keepAliveSeconds of 0
// turns it off.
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
    // Counted from now and not from the missed due time: with 60 seconds, a NOP due at 1060 but
    // sent at 1065 puts the next at 1125, so late ticks don't cause a burst.
    nextKeepAlive = now + keepAliveSeconds;
    SendNop();
    return true;
}

// Supplies the name for both the terminal type and the TN3270E answers. The 3270 and 5250 modes
// use the configured IBM name, the others the one from the base class.
std::string VelTelnetConnection::TerminalTypeName()
{
    if (mode3270 || mode5250)
        return ibmTerminalName;
    return VelConnection::TerminalTypeName();
}
