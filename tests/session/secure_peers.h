// TLS and SSH hosts on loopback for the connection tests, and a browser
// stand-in that records what a connection reports and answers its
// questions from a script.
#pragma once
#include <sys/types.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "session/app_browser.h"
#include "session/connection/vel_connection.h"
#include "support/subprocess.h"

namespace sessiontest {

// The throw-away certificates of fixtures/make_certs.sh, made once per
// test program; SSL_CERT_FILE points at their CA.
const olvtest::TempDir &TestCertificates();

// socat speaking TLS from the first byte in front of a plain telnet host.
struct TlsFront {
    int port = 0;
    pid_t pid = -1;
    // `extra`: more socat options for the listening side (verify, cafile).
    bool Start(int telnet_port, const std::string &cert, const std::string &key,
               const std::string &extra = "verify=0");
    ~TlsFront();
};

// fixtures/tls_host.py for one connection, in the given mode.
struct PyTlsHost {
    int port = 0;
    pid_t pid = -1;
    olvtest::TempDir dir;
    bool Start(const std::string &mode, const std::string &cert_name = "host");
    std::string Log() const { return olvtest::ReadFile(dir / "log"); }
    bool WaitLog(const std::string &needle, int timeout_s = 10) const
    {
        return olvtest::WaitForFileContaining(dir / "log", needle, timeout_s);
    }
    ~PyTlsHost();
};

// fixtures/ssh_host.sh: an OpenSSH server with throw-away users; root only.
struct SshHost {
    int port = 0;
    pid_t pid = -1;
    olvtest::TempDir dir;
    bool Start(const std::string &mode = "password");
    // The host key's SHA-1 fingerprint as colon-separated hex pairs.
    std::string Fingerprint() const;
    std::string Log() const { return olvtest::ReadFile(dir / "sshd.log"); }
    ~SshHost();
};

// Stands in for the browsers while installed: errors are recorded, text
// questions take the next scripted answer (none left: cancelled), yes/no
// questions likewise (none left: no).
struct RecordingBrowser {
    struct Entry {
        std::string title, prompt;
        bool hidden;
    };
    std::vector<std::pair<bool, std::string>> errors;
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, std::string>> questions;
    // Answer text and flag word (1 plain, 3 with the save box ticked).
    std::deque<std::pair<std::string, int>> answers;
    std::deque<bool> yes_no;

    RecordingBrowser();
    ~RecordingBrowser();
    bool ErrorSeen(const std::string &text, bool fatal) const;
    std::string ErrorList() const;

private:
    const AppBrowserChannel *m_old;
};

// Connect, then ContinueConnection every 10 ms while it answers -2 (at
// most `timeout_s`); the final result.
int ConnectNow(VelConnection &c, int timeout_s = 15);
// Reads until the text holds `needle`, the connection ends or the time-out
// passes; true when found.
bool ReadUntil(VelConnection &c, std::string &text, const std::string &needle, int timeout_s = 15);
// Reads until the connection reports its end; true when it did in time.
bool ReadUntilEnd(VelConnection &c, std::string &text, int timeout_s = 5);

} // namespace sessiontest
