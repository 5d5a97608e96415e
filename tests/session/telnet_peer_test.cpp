// The telnet connection against real hosts: telnetd and the Hercules 3270
// console, on loopback.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <string>

#include "base/ini_settings.h"
#include "session/connection/telnet_connection.h"
#include "session/host_peers.h"

namespace {

// One value is carried through all the reads of a test, so a later condition also sees the text
// that earlier calls collected. `first_record` keeps the bytes up to the first end-of-record mark
// and is never replaced.
struct Received {
    std::string data;
    int records = 0;
    std::string first_record;
};

// A result of -2 means the connection is still being made. Polling no descriptors is just a 10 ms
// sleep, so 500 rounds give the host about 5 seconds, after which -2 itself is returned.
int ConnectNow(VelTelnetConnection &c)
{
    int rc = c.Connect();
    for (int i = 0; i < 500 && rc == -2; i++) {
        poll(nullptr, 0, 10);
        rc = c.ContinueConnection();
    }
    return rc;
}

// Reads what the host sends until `done` holds or the time-out passes.
template <class Pred>
bool ReadUntil(VelTelnetConnection &c, Received &r, Pred done, int timeout_s = 15)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    uint8_t buf[1024];
    std::string record;
    while (!done(r) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{c.socket, POLLIN, 0};
        // Bytes the connection already holds would not wake `poll`, so `Pending` is asked first.
        // The 100 ms limit brings the loop back to check the deadline.
        if (c.Pending() <= 0 && poll(&p, 1, 100) <= 0)
            continue;
        int n = c.Read(buf, sizeof buf);
        if (n < 0)
            return false;
        r.data.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
        record.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
        if (c.IsEORReceived()) {
            if (r.records++ == 0)
                r.first_record = record;
            record.clear();
        }
    }
    // Asked again, so data that came in the last round counts even if the deadline has passed.
    return done(r);
}

bool Contains(const Received &r, const std::string &s)
{
    return r.data.find(s) != std::string::npos;
}

TEST(TelnetdHost, AgreesTerminalTypeAndWindowSize)
{
    sessiontest::TelnetHost host;
    ASSERT_TRUE(host.Start());
    IniSettings s;
    s.SetString("node", "127.0.0.1");
    s.SetInt("port", host.port);
    s.SetInt("emulate", 12);
    s.SetInt("lines", 30);
    s.SetInt("col", 100);
    VelTelnetConnection c;
    c.LoadSettings(&s);
    ASSERT_GT(ConnectNow(c), 0);

    Received r;
    ASSERT_TRUE(ReadUntil(c, r, [](const Received &x) { return Contains(x, "READY TERM="); })) << r.data;
    // The first wait can end in the middle of the line. Waiting for the newline after READY makes
    // sure the whole terminal name is there to compare.
    ASSERT_TRUE(ReadUntil(c, r, [](const Received &x) { return x.data.find('\n', x.data.find("READY")) != std::string::npos; }));
    EXPECT_NE(r.data.find("READY TERM=vt220"), std::string::npos) << r.data;

    const uint8_t cmd[] = "size\r";
    // Four letters and the carriage return; the closing NUL is not sent.
    c.Write(cmd, 5);
    ASSERT_TRUE(ReadUntil(c, r, [](const Received &x) { return Contains(x, "SIZE="); }));
    ASSERT_TRUE(ReadUntil(c, r, [](const Received &x) { return x.data.find('\n', x.data.find("SIZE=")) != std::string::npos; }));
    EXPECT_NE(r.data.find("SIZE=30 100"), std::string::npos) << r.data;

    // A later size reaches the host too, now that the size is agreed.
    c.SetRemoteSize(40, 120);
    c.Write(cmd, 5);
    // The wait names the whole new size, because `r.data` still holds "SIZE=30 100" and a bare
    // "SIZE=" would match at once.
    ASSERT_TRUE(ReadUntil(c, r, [](const Received &x) { return Contains(x, "SIZE=40 120"); })) << r.data;
    c.Close();
}

TEST(HerculesConsole, DeviceChosenByNameGetsFirstRecord)
{
    sessiontest::HerculesHost host;
    ASSERT_TRUE(host.Start("SESSION TEST"));
    IniSettings s;
    s.SetString("node", "127.0.0.1");
    s.SetInt("port", host.port);
    s.SetInt("emulate", 24);
    s.SetString("ibmterminalname", "IBM-3278-2");
    s.SetString("teltermtype", "0011");
    VelTelnetConnection c;
    c.LoadSettings(&s);
    ASSERT_GT(ConnectNow(c), 0);

    Received r;
    ASSERT_TRUE(ReadUntil(c, r, [](const Received &x) { return x.records > 0; }, 30));
    // The record as it came, before the mark: Erase/Write (F5, or its local
    // form 05) starts the logo screen.
    ASSERT_FALSE(r.first_record.empty());
    // `char` may be signed, in which case 0xF5 would compare as a negative number without the
    // cast; 0x05 is the same either way.
    EXPECT_TRUE(static_cast<uint8_t>(r.first_record[0]) == 0xF5 || r.first_record[0] == 0x05);
    EXPECT_TRUE(c.remoteOption[TELOPT_EOR] && c.localOption[TELOPT_EOR]);
    // The host writes its log in its own time, so the line may come after the record.
    EXPECT_TRUE(olvtest::WaitForFileContaining(host.dir / "hercules.log", "connected to 3270 device 0:0011", 5))
        << olvtest::ReadFile(host.dir / "hercules.log");
    c.Close();
}

} // namespace
