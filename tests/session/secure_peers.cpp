/*
 * Starts TLS and SSH servers as child processes on free ports and drives a VelConnection against
 * them with bounded waits. Each Start picks a port, spawns the program and returns true once an
 * open port or a log line shows that it is listening; the destructors kill the process group. A
 * RecordingBrowser installs a set of callbacks that reach it through one file-wide pointer, so one
 * instance may be live at a time. ConnectNow carries a connection through its pending steps, after
 * which ReadUntil and ReadUntilEnd share one polling loop.
 */
#include "session/secure_peers.h"

#include <poll.h>
#include <stdlib.h>

#include <openssl/evp.h>

#include <chrono>
#include <sstream>

namespace sessiontest {

namespace {
// The callbacks below are captureless lambdas without a context argument, so they find the live
// recorder here; null while none is installed.
RecordingBrowser *g_browser = nullptr;

const AppBrowserChannel kRecording = {
    [](bool fatal, const char *text) { g_browser->errors.emplace_back(fatal, text); },
    [](const char *title, bool hidden, const char *prompt, std::string *out, int *flags) {
        // Recorded before the script is checked, so a question that ends up cancelled is still
        // seen.
        g_browser->entries.push_back({title, prompt, hidden});
        if (g_browser->answers.empty())
            return false;
        auto a = g_browser->answers.front();
        g_browser->answers.pop_front();
        *out = a.first;
        *flags = a.second;
        return true;
    },
    [](const char *title, const char *question) {
        g_browser->questions.emplace_back(title, question);
        if (g_browser->yes_no.empty())
            return 0;
        bool a = g_browser->yes_no.front();
        g_browser->yes_no.pop_front();
        return a ? 1 : 0;
    },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
} // namespace

const olvtest::TempDir &TestCertificates()
{
    // The TempDir is not deleted, so the reference holds until the process exits. SSL_CERT_FILE is
    // set during the first call, which must therefore come before anything reads that variable.
    static olvtest::TempDir *dir = [] {
        auto *d = new olvtest::TempDir();
        olvtest::RunProgram({"/bin/sh", std::string(OLV_TEST_DIR) + "/session/fixtures/make_certs.sh", d->path});
        setenv("SSL_CERT_FILE", (*d / "ca.pem").c_str(), 1);
        return d;
    }();
    return *dir;
}

bool TlsFront::Start(int telnet_port, const std::string &cert, const std::string &key, const std::string &extra)
{
    port = olvtest::FreePort();
    // fork keeps the listener open after a connection, and timeout ends the process after 120
    // seconds even if the destructor does not run.
    pid = olvtest::Spawn({"/usr/bin/timeout", "120", "/usr/bin/socat",
                          "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,cert=" + cert +
                              ",key=" + key + "," + extra,
                          "TCP:127.0.0.1:" + std::to_string(telnet_port)});
    return pid > 0 && olvtest::WaitForPort(port, 10);
}

TlsFront::~TlsFront()
{
    olvtest::KillGroup(pid);
}

bool PyTlsHost::Start(const std::string &mode, const std::string &cert_name)
{
    const olvtest::TempDir &certs = TestCertificates();
    port = olvtest::FreePort();
    olvtest::WriteFile(dir / "log", "");
    pid = olvtest::Spawn({"/usr/bin/timeout", "60", "/usr/bin/python3",
                          std::string(OLV_TEST_DIR) + "/session/fixtures/tls_host.py", mode, std::to_string(port),
                          certs / (cert_name + ".pem"), certs / (cert_name + ".key"), dir / "log"});
    // Readiness is read from the log, since a probing connect could use up the one connection this
    // host serves.
    return pid > 0 && WaitLog("LISTENING");
}

PyTlsHost::~PyTlsHost()
{
    olvtest::KillGroup(pid);
}

bool SshHost::Start(const std::string &mode)
{
    port = olvtest::FreePort();
    std::string log = dir / "sshd.log";
    // exec replaces the outer shell, so pid is the script's own process; 2>&1 sends its error
    // output to the same log.
    pid = olvtest::Spawn({"/bin/sh", "-c",
                          "exec /bin/sh '" + std::string(OLV_TEST_DIR) + "/session/fixtures/ssh_host.sh' '" + dir.path +
                              "' " + std::to_string(port) + " " + mode + " 2>&1"},
                         {}, log);
    // The closing full stop keeps port 4000 from matching a line about port 40001.
    return pid > 0 && olvtest::WaitForFileContaining(log, "Server listening on 127.0.0.1 port " + std::to_string(port) + ".", 30);
}

std::string SshHost::Fingerprint() const
{
    std::istringstream line(olvtest::ReadFile(dir / "host_key.pub"));
    std::string type, b64;
    line >> type >> b64;
    std::string blob(b64.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(blob.data()),
                            reinterpret_cast<const unsigned char *>(b64.data()), static_cast<int>(b64.size()));
    // EVP_DecodeBlock counts the padding as bytes.
    size_t pad = b64.size() - b64.find_last_not_of('=') - 1;
    // "QUI=" decodes to n = 3 with pad = 1, which leaves the two bytes "AB"; a leftover zero byte
    // would change the digest.
    blob.resize(static_cast<size_t>(n) - pad);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(blob.data(), blob.size(), md, &len, EVP_sha1(), nullptr);
    std::string out;
    // Room for the longest piece, ":ff" and its terminator.
    char hex[4];
    for (unsigned i = 0; i < len; i++) {
        snprintf(hex, sizeof hex, i ? ":%02x" : "%02x", md[i]);
        out += hex;
    }
    return out;
}

SshHost::~SshHost()
{
    olvtest::KillGroup(pid);
}

RecordingBrowser::RecordingBrowser()
{
    // The pointer is set before the channel goes live and cleared after the old channel is back,
    // so no callback meets a null.
    g_browser = this;
    m_old = app_browser_set_channel(&kRecording);
}

RecordingBrowser::~RecordingBrowser()
{
    app_browser_set_channel(m_old);
    g_browser = nullptr;
}

bool RecordingBrowser::ErrorSeen(const std::string &text, bool fatal) const
{
    for (auto &e : errors)
        if (e.first == fatal && e.second == text)
            return true;
    return false;
}

std::string RecordingBrowser::ErrorList() const
{
    std::string s;
    for (auto &e : errors)
        s += std::string(e.first ? "[fatal] " : "[-] ") + e.second + "\n";
    return s;
}

int ConnectNow(VelConnection &c, int timeout_s)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    int rc = c.Connect();
    while (rc == -2 && std::chrono::steady_clock::now() < deadline) {
        // With no descriptors poll is a plain 10 ms sleep. If the deadline passes first, the
        // caller gets the -2.
        poll(nullptr, 0, 10);
        rc = c.ContinueConnection();
    }
    return rc;
}

namespace {
// -1 when the connection ended, else whether `needle` turned up.
int read_some(VelConnection &c, std::string &text, const std::string &needle, int timeout_s)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    uint8_t buf[1024];
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole text is searched, so a needle split over two reads is found, and one left from
        // an earlier call matches without reading.
        if (!needle.empty() && text.find(needle) != std::string::npos)
            return 1;
        pollfd p{c.socket, POLLIN, 0};
        // Bytes the connection already holds do not make the socket readable, so Pending is asked
        // before poll.
        if (c.Pending() == 0 && poll(&p, 1, 50) <= 0)
            continue;
        int n = c.Read(buf, sizeof buf);
        if (n < 0)
            return -1;
        text.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
    }
    // The last read may have brought the needle just as time ran out.
    return !needle.empty() && text.find(needle) != std::string::npos;
}
} // namespace

bool ReadUntil(VelConnection &c, std::string &text, const std::string &needle, int timeout_s)
{
    return read_some(c, text, needle, timeout_s) == 1;
}

bool ReadUntilEnd(VelConnection &c, std::string &text, int timeout_s)
{
    // An empty needle does not match, so the loop runs until Read fails or time is up.
    return read_some(c, text, "", timeout_s) == -1;
}

} // namespace sessiontest
