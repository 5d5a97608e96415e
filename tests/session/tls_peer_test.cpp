// TLS host connections against real peers on loopback: socat's TLS in front
// of telnetd, and a Python host for SNI, close notify and START_TLS.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <chrono>
#include <string>

#include "base/ini_settings.h"
#include "session/connection/telnet_connection.h"
#include "session/host_peers.h"
#include "session/secure_peers.h"

namespace {

using sessiontest::RecordingBrowser;

// The STARTTLS type also turns on the separate `useStartTLS` setting; every other type sets it to
// "0" explicitly.
void TlsSettings(IniSettings &s, int commtype, const std::string &node, int port)
{
    s.SetString("node", node.c_str());
    s.SetInt("port", port);
    s.SetInt("emulate", 12);
    s.SetInt("commtype", commtype);
    s.SetString("useStartTLS", commtype == COMMTYPE_STARTTLS ? "1" : "0");
}

// A connection to a TLS host with the browser stand-in; closed at the end.
struct TlsClient {
    // Members are destroyed in reverse order, so the browser and the settings, declared first,
    // outlive the connection that works with them.
    RecordingBrowser browser;
    IniSettings s;
    VelTelnetConnection c;
    // Only fills in the settings. A test can still change `s` until it calls `Load`, as the client
    // key and time-out tests do.
    TlsClient(int commtype, const std::string &node, int port) { TlsSettings(s, commtype, node, port); }
    VelTelnetConnection &Load()
    {
        c.LoadSettings(&s);
        return c;
    }
    // Connects; false (with the errors shown) when it did not.
    ::testing::AssertionResult Connected()
    {
        int rc = sessiontest::ConnectNow(c);
        if (rc > 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "result " << rc << "\n" << browser.ErrorList();
    }
    // Also runs when a failed ASSERT leaves the test early. After a test that closed the
    // connection itself this is a second `Close`.
    ~TlsClient() { c.Close(); }
};

TEST(TlsFirstByte, TelnetdBehindTlsShowsItsShellAndEchoes)
{
    const auto &certs = sessiontest::TestCertificates();
    sessiontest::TelnetHost telnet;
    ASSERT_TRUE(telnet.Start());
    sessiontest::TlsFront front;
    // The client connects to the front's port, and the front passes the decrypted stream on to
    // telnetd's port.
    ASSERT_TRUE(front.Start(telnet.port, certs / "host.pem", certs / "host.key"));
    TlsClient t(COMMTYPE_TLS, "localhost", front.port);
    RecordingBrowser &browser = t.browser;
    VelTelnetConnection &c = t.Load();
    ASSERT_TRUE(t.Connected());
    ASSERT_NE(c.tlsSession, nullptr);

    std::string text;
    ASSERT_TRUE(sessiontest::ReadUntil(c, text, "READY TERM=vt220")) << text;
    const uint8_t line[] = "hello over tls\r";
    c.Write(line, sizeof line - 1);
    // Output that TLS could not take during `Write` is pushed out before the test waits for the
    // echo.
    c.FlushOutput();
    EXPECT_TRUE(sessiontest::ReadUntil(c, text, "ECHO:hello over tls")) << text;
    EXPECT_TRUE(browser.errors.empty()) << browser.ErrorList();
    c.Close();
}

// `cert` picks what the host presents and `node` what the client asks for, so a case can fail on
// either side of the match. `error` is the text the browser must be shown.
struct RefusedCase {
    const char *name;
    const char *cert;
    const char *node;
    const char *error;
};

class TlsRefused : public ::testing::TestWithParam<RefusedCase> {};

// The host's certificate must chain to a trusted root and name the host
// that was asked for; otherwise nothing is sent and the connection fails.
TEST_P(TlsRefused, CertificateThatDoesNotFitEndsTheConnection)
{
    const RefusedCase &k = GetParam();
    sessiontest::PyTlsHost host;
    ASSERT_TRUE(host.Start("first", k.cert));
    TlsClient t(COMMTYPE_TLS, k.node, host.port);
    RecordingBrowser &browser = t.browser;
    VelTelnetConnection &c = t.Load();
    const uint8_t key[] = "secret typed early\r";
    // The steps of `ConnectNow` are written out here because the key has to be typed between
    // `Connect` and the end of the handshake.
    EXPECT_EQ(c.Connect(), -2);
    c.Write(key, sizeof key - 1);
    int rc = -2;
    // At most 500 rounds of 10 ms, about 5 seconds; the first result other than -2 ends the wait.
    for (int i = 0; i < 500 && rc == -2; i++) {
        usleep(10000);
        rc = c.ContinueConnection();
    }
    EXPECT_EQ(rc, -1);
    EXPECT_FALSE(c.IsConnected());
    EXPECT_TRUE(browser.ErrorSeen(k.error, true)) << browser.ErrorList();
    // The host's own failure line is awaited first. Looking for "TLS=" any earlier could pass only
    // because the host had not got that far.
    ASSERT_TRUE(host.WaitLog("HANDSHAKE FAILED")) << host.Log();
    EXPECT_EQ(host.Log().find("TLS="), std::string::npos) << host.Log();
}

// The last argument turns `name` into the end of the test name, for example
// Certificates/TlsRefused.CertificateThatDoesNotFitEndsTheConnection/SelfSigned. Names must
// therefore be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsRefused,
    ::testing::Values(RefusedCase{"NameCertificateForAnAddress", "host", "127.0.0.1",
                                  "SSL: Unknown Error (554, bad certificate)"},
                      RefusedCase{"CertificateForAnotherName", "wrong", "localhost",
                                  "SSL: Unknown Error (554, bad certificate)"},
                      RefusedCase{"SelfSigned", "self", "localhost", "SSL: Unknown CA"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TlsFirstByte, SendsSniAndReadsWithNothingThereGiveNothing)
{
    sessiontest::PyTlsHost host;
    ASSERT_TRUE(host.Start("first"));
    TlsClient t(COMMTYPE_TLS, "localhost", host.port);
    VelTelnetConnection &c = t.Load();
    ASSERT_TRUE(t.Connected());
    EXPECT_TRUE(host.WaitLog("SNI=localhost")) << host.Log();
    std::string text;
    // The wait includes the line end, so no rest of the banner is left for the reads below that
    // must find nothing.
    EXPECT_TRUE(sessiontest::ReadUntil(c, text, "BANNER TLS\r\n")) << text;

    // Nothing to read is "nothing now", counted until data comes again.
    uint8_t buf[64];
    // The count is compared with its value here, since the wait for the banner may itself have met
    // empty reads. Two more empty reads add 2, and the echo brings it back to 0.
    int before = c.readRetries;
    EXPECT_EQ(c.Read(buf, sizeof buf), 0);
    EXPECT_EQ(c.Read(buf, sizeof buf), 0);
    EXPECT_EQ(c.readRetries, before + 2);
    const uint8_t line[] = "again\r";
    c.Write(line, sizeof line - 1);
    EXPECT_TRUE(sessiontest::ReadUntil(c, text, "ECHO:again")) << text;
    EXPECT_EQ(c.readRetries, 0);
    c.Close();
}

TEST(TlsFirstByte, CloseNotifyEndsTheConnectionAtOnce)
{
    sessiontest::PyTlsHost host;
    ASSERT_TRUE(host.Start("close"));
    TlsClient t(COMMTYPE_TLS, "localhost", host.port);
    RecordingBrowser &browser = t.browser;
    VelTelnetConnection &c = t.Load();
    ASSERT_TRUE(t.Connected());
    std::string text;
    ASSERT_TRUE(sessiontest::ReadUntil(c, text, "BANNER TLS")) << text;
    // The close notify has left the host before the clock starts, so the measured time is the
    // client's reaction alone.
    ASSERT_TRUE(host.WaitLog("CLOSE NOTIFY SENT"));
    auto t0 = std::chrono::steady_clock::now();
    // The end of the TLS stream is an end, never "nothing yet".
    EXPECT_TRUE(sessiontest::ReadUntilEnd(c, text, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_TRUE(browser.ErrorSeen("SSL: Remote disconnected", false)) << browser.ErrorList();
    // The end is lasting: a further read gives -1 again, not 0. `text` holds the banner by now, so
    // there is room for the one byte.
    EXPECT_EQ(c.Read(reinterpret_cast<uint8_t *>(text.data()), 1), -1);
    c.Close();
}

// A host that does not read while much is written: what TLS cannot take
// now waits in the output queue, and every byte arrives in order.
TEST(TlsFirstByte, WritesThatMustWaitLoseNothing)
{
    sessiontest::PyTlsHost host;
    ASSERT_TRUE(host.Start("sink"));
    TlsClient t(COMMTYPE_TLS, "localhost", host.port);
    VelTelnetConnection &c = t.Load();
    ASSERT_TRUE(t.Connected());
    // Read first: a socket closed with unread bytes resets the connection.
    std::string banner;
    ASSERT_TRUE(sessiontest::ReadUntil(c, banner, "BANNER TLS\r\n"));
    std::string data;
    // The shift binds tighter than the comparison, so the lines are added until there are at least
    // 4194304 bytes. Each line carries its number, so a lost or swapped piece changes the digest.
    for (int i = 0; data.size() < 4u << 20; i++)
        data += "line " + std::to_string(i) + " of the data that the host is slow to take\r\n";
    for (size_t at = 0; at < data.size(); at += 1000) {
        size_t n = std::min<size_t>(1000, data.size() - at);
        // `Write` must accept each piece whole even when TLS cannot send it yet; the last piece
        // may be shorter than 1000 bytes.
        ASSERT_EQ(c.Write(reinterpret_cast<const uint8_t *>(data.data() + at), static_cast<int>(n)), static_cast<int>(n));
    }
    // Shows that the test reached the case it is about. With an empty queue here, the host would
    // have kept up and nothing would have had to wait.
    EXPECT_GT(c.QueuedOutput(), 0u);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A positive result means output is still waiting. The loop tries again every millisecond, for
    // 30 seconds at most.
    while (c.FlushOutput() > 0 && std::chrono::steady_clock::now() < deadline)
        usleep(1000);
    EXPECT_EQ(c.QueuedOutput(), 0u);
    c.Close();
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(data.data()), data.size(), md);
    std::string hex;
    // Two hex digits and the closing NUL; a byte of 10 gives "0a", so the text keeps its full
    // length.
    char b[3];
    for (unsigned char x : md) {
        snprintf(b, sizeof b, "%02x", x);
        hex += b;
    }
    // The length shows lost or doubled bytes, and the digest also shows bytes that came in the
    // wrong order.
    EXPECT_TRUE(host.WaitLog("BYTES=" + std::to_string(data.size()) + " SHA1=" + hex, 20)) << host.Log();
}

TEST(TlsClientKey, Pkcs12PasswordIsAskedUntilRightOrCancelled)
{
    const auto &certs = sessiontest::TestCertificates();
    sessiontest::TelnetHost telnet;
    ASSERT_TRUE(telnet.Start());
    sessiontest::TlsFront front;
    // With these options the front demands a client certificate signed by the test CA, so getting
    // through proves that the key file was opened and used.
    ASSERT_TRUE(front.Start(telnet.port, certs / "host.pem", certs / "host.key", "verify=1,cafile=" + certs / "ca.pem"));
    // A right stored password asks nothing. A wrong one asks until an answer fits, here twice.
    // With no answer prepared, the first question counts as cancelled and is not repeated.
    struct Case {
        const char *stored;
        std::vector<std::pair<std::string, int>> answers;
        bool connects;
        size_t asked;
    } cases[] = {
        {"P12 secret", {}, true, 0},
        {"wrong", {{"still wrong", 1}, {"P12 secret", 1}}, true, 2},
        {"wrong", {}, false, 1},
    };
    for (const Case &k : cases) {
        TlsClient t(COMMTYPE_TLS, "localhost", front.port);
        RecordingBrowser &browser = t.browser;
        browser.answers.assign(k.answers.begin(), k.answers.end());
        // The key file and its password must be set before `Load` hands the settings to the
        // connection.
        t.s.SetStdString("sslPrivateKey", certs / "client.p12");
        t.s.SetString("sslPrivateKeyPassword", k.stored);
        VelTelnetConnection &c = t.Load();
        int rc = sessiontest::ConnectNow(c);
        std::string text;
        if (k.connects) {
            ASSERT_GT(rc, 0) << browser.ErrorList();
            EXPECT_TRUE(sessiontest::ReadUntil(c, text, "READY TERM=")) << text;
        } else {
            // Without its certificate the host refuses the handshake.
            bool ended = rc <= 0 || sessiontest::ReadUntilEnd(c, text, 5);
            // Either way of ending is accepted. In TLS 1.3 the client can finish its side of the
            // handshake before the host has judged the certificate, so the refusal may only show
            // up in a later read.
            EXPECT_TRUE(ended);
            EXPECT_EQ(text.find("READY"), std::string::npos);
        }
        ASSERT_EQ(browser.entries.size(), k.asked) << k.stored;
        for (auto &e : browser.entries) {
            EXPECT_EQ(e.title, "Private Key Password");
            EXPECT_TRUE(e.hidden);
        }
        c.Close();
    }
}

TEST(StartTls, NegotiatesFollowsThenEverythingGoesInsideTls)
{
    sessiontest::PyTlsHost host;
    ASSERT_TRUE(host.Start("starttls"));
    TlsClient t(COMMTYPE_STARTTLS, "localhost", host.port);
    RecordingBrowser &browser = t.browser;
    VelTelnetConnection &c = t.Load();
    EXPECT_EQ(c.Connect(), -2);
    // A key typed before the host started TLS waits for it.
    const uint8_t key[] = "early key\r";
    int rc = -2;
    bool typed = false;
    // Up to 1000 rounds of 10 ms. The key is written once, in the first round where `IsConnected`
    // holds, which may be while `ContinueConnection` still gives -2. `Write` must report the full
    // length even if the bytes have to wait.
    for (int i = 0; i < 1000 && rc == -2; i++) {
        usleep(10000);
        rc = c.ContinueConnection();
        if (!typed && c.IsConnected()) {
            EXPECT_EQ(c.Write(key, sizeof key - 1), static_cast<int>(sizeof key - 1));
            typed = true;
        }
    }
    ASSERT_GT(rc, 0) << browser.ErrorList() << host.Log();
    c.FlushOutput();
    std::string text;
    EXPECT_TRUE(sessiontest::ReadUntil(c, text, "BANNER STARTTLS")) << text;
    EXPECT_TRUE(host.WaitLog("NEGOTIATION=fffb2efffa2e01fff0\n")) << host.Log();
    // This wait comes before the two checks below, so that they look at a log in which the host
    // has already noted what it read.
    ASSERT_TRUE(host.WaitLog("TLS=")) << host.Log();
    EXPECT_NE(host.Log().find("TLS=6561726c79206b65790d"), std::string::npos) << host.Log();
    EXPECT_EQ(host.Log().find("CLEAR="), std::string::npos) << host.Log();
    EXPECT_TRUE(browser.errors.empty()) << browser.ErrorList();
    c.Close();
}

// `mode` is handed to the host and is also the end of the test name.
struct DowngradeCase {
    const char *mode;
};

class StartTlsDowngrade : public ::testing::TestWithParam<DowngradeCase> {};

// A host (or a man in the middle) that answers in clear, refuses TLS or
// slips clear bytes behind FOLLOWS never gets its text on the screen.
TEST_P(StartTlsDowngrade, ClearTextIsNeverShown)
{
    sessiontest::PyTlsHost host;
    ASSERT_TRUE(host.Start(GetParam().mode));
    TlsClient t(COMMTYPE_STARTTLS, "localhost", host.port);
    RecordingBrowser &browser = t.browser;
    VelTelnetConnection &c = t.Load();
    int rc = sessiontest::ConnectNow(c);
    std::string text;
    // Only "inject" may end in a connection, and then the text slipped in must be gone. For the
    // other modes a connection is itself the failure. A client that refuses "inject" altogether
    // also passes, if it shows the error.
    if (rc > 0) {
        ASSERT_STREQ(GetParam().mode, "inject");
        // Reading on to the banner gives injected text, which was sent earlier, every chance to
        // appear before the next line looks for it.
        EXPECT_TRUE(sessiontest::ReadUntil(c, text, "BANNER STARTTLS")) << text;
        EXPECT_EQ(text.find("INJECTED"), std::string::npos) << text;
        EXPECT_TRUE(browser.errors.empty()) << browser.ErrorList();
    } else {
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(browser.ErrorSeen("TLS was requested but the host did not start it", true))
            << browser.ErrorList();
        EXPECT_FALSE(c.IsConnected());
    }
    c.Close();
}

INSTANTIATE_TEST_SUITE_P(Hosts, StartTlsDowngrade,
                         ::testing::Values(DowngradeCase{"nodo"}, DowngradeCase{"dont"}, DowngradeCase{"inject"}),
                         [](const auto &info) { return std::string(info.param.mode); });

TEST(StartTls, HostThatNeverStartsTlsTimesOut)
{
    sessiontest::PyTlsHost host;
    ASSERT_TRUE(host.Start("silent"));
    // A host that accepted but says nothing at all.
    TlsClient t(COMMTYPE_STARTTLS, "127.0.0.1", host.port);
    RecordingBrowser &browser = t.browser;
    // Set before `Load`, and short, so the connection's own time-out ends the wait.
    t.s.SetInt("connTimeout", 1);
    VelTelnetConnection &c = t.Load();
    int rc = sessiontest::ConnectNow(c, 5);
    // A time-out is a final failure, so the result must be -1 and not the -2 of a connection still
    // being made.
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(browser.ErrorSeen("TLS was requested but the host did not start it", true)) << browser.ErrorList();
}

} // namespace
