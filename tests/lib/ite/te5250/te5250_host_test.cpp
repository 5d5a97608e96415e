// The 5250 engine against a scripted TN5250 host on loopback; the logged
// exchange is decoded by tshark's TN5250 dissector and checked by its
// field names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/keycode.h"
#include "lib/ite/te5250/te5250_fixture.h"
#include "lib/ite/te5250/tn5250_client.h"
#include "support/subprocess.h"

namespace {

const char kSignOn[] =
    "00 33 12 A0 00 00 04 00 00 03 04 40 04 11 00 18 11 01 02 22 E2 C9 C7 D5 40 D6 D5 20 11 03 02 E4 A2 85 99 11 03"
    " 0A 1D 40 00 24 00 0A 13 03 0B 04 52 00 00";

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string Compact(std::string hex) {
    std::string out;
    for (char c : hex)
        if (c != ' ') out.push_back(static_cast<char>(tolower(c)));
    return out;
}

// Full path of a program on PATH (the spawner does not search), "" when none.
std::string Which(const std::string &name) {
    const char *path = getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(ss, d, ':');) {
        const std::string p = d + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// Stops the host when the test ends early.
struct HostProcess {
    pid_t pid = -1;
    ~HostProcess() {
        if (pid > 0 && olvtest::WaitExit(pid, 0) < 0) olvtest::KillGroup(pid);
    }
};

// One decoded frame: its source port and the tn5250 fields asked for.
struct Frame {
    int srcport = 0;
    std::map<std::string, std::string> fields;
};

TEST(Te5250Host, ExchangeWithAScriptedHostDecodesAsTn5250) {
    const std::string python = Which("python3"), text2pcap = Which("text2pcap"), tshark = Which("tshark");
    ASSERT_FALSE(python.empty() || text2pcap.empty() || tshark.empty())
        << "python3, text2pcap and tshark come from scripts/packages.txt";
    olvtest::TempDir dir;
    // The FF EF data bytes travel as FF FF EF inside one record.
    const std::string script = std::string("send ") + kSignOn +
                               "\n"
                               "expect\n"
                               "send 00 13 12 A0 00 00 04 00 00 03 04 11 00 00 11 00 01 C1 C2\n"
                               "expect\n"
                               "send 00 11 12 A0 00 00 04 00 00 03 04 F3 00 05 D9 70 00\n"
                               "expect\n"
                               "send 00 16 12 A0 00 00 04 00 00 03 04 11 00 00 11 05 01 C1 FF EF C2 00\n"
                               "send 00 0C 12 A0 00 00 04 00 00 03 04 62\n"
                               "expect\n"
                               "send 00 0A 12 A0 00 00 04 00 00 0A\n"
                               "expect\n";
    olvtest::WriteFile(dir / "script.txt", script);
    HostProcess guard;
    const pid_t host = guard.pid = olvtest::Spawn({python, OLV_TEST_DIR "/lib/ite/te5250/tn5250_host.py", "--script",
                                       dir / "script.txt", "--log", dir / "wire.txt"},
                                      {}, dir / "host.out");
    ASSERT_GT(host, 0);
    ASSERT_TRUE(olvtest::WaitForFileContaining(dir / "host.out", "PORT ", 10));
    int port = 0;
    for (const std::string &l : Lines(olvtest::ReadFile(dir / "host.out")))
        if (l.rfind("PORT ", 0) == 0) port = atoi(l.c_str() + 5);
    ASSERT_GT(port, 0);

    Te5250Harness h;
    Tn5250Client client(&h.ctrl(), TerminalTypeName(h.ctrl().em5250idx));
    h.te()->host = &client;
    // The operator answers the sign-on screen: A, B, Enter.
    client.onRecord = [&](int records) {
        if (records != 1) return;
        h.ctrl().SendKey(KEY_CHAR_BASE + 'A');
        h.ctrl().SendKey(KEY_CHAR_BASE + 'B');
        h.ctrl().SendKey(KEY_ENTER_REC);
    };
    ASSERT_TRUE(client.Connect(port));
    const bool ended = client.Run(20000);
    h.te()->host = &h.host();
    const int status = olvtest::WaitExit(host, 10);
    if (status >= 0) guard.pid = -1;
    ASSERT_TRUE(ended);
    ASSERT_EQ(status, 0) << olvtest::ReadFile(dir / "host.out");
    EXPECT_EQ(client.RecordsReceived(), 6);
    EXPECT_STREQ(h.te()->StatusText, "X SYSTEM");

    // What the host received, record by record.
    std::vector<std::string> records;
    std::string terminal;
    for (const std::string &l : Lines(olvtest::ReadFile(dir / "host.out"))) {
        if (l.rfind("RECORD ", 0) == 0) records.push_back(l.substr(7));
        if (l.rfind("TERMINAL ", 0) == 0) terminal = l.substr(9);
    }
    EXPECT_EQ(terminal, "IBM-3179-2");
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0], Compact("00 12 12 A0 00 00 04 00 00 03 03 0D F1 11 03 0B C1 C2"));
    EXPECT_EQ(records[1], Compact("00 0E 12 A0 00 00 04 80 00 00 10 05 01 22"));
    EXPECT_EQ(records[2].substr(0, 20), Compact("00 47 12 A0 00 00 04 00 00 03"));
    // Read screen: row 5 holds C1 EF C2, the record was not split at FF EF.
    ASSERT_EQ(records[3].size(), (10u + 2000u) * 2);
    EXPECT_EQ(records[3].substr((10 + 320) * 2, 6), "c1efc2");
    EXPECT_EQ(records[4], Compact("00 0A 12 A0 00 00 04 00 00 0A"));
    // On the wire the AID reply ends with the telnet end-of-record mark.
    std::string fromClient;
    bool inbound = false;
    for (const std::string &l : Lines(olvtest::ReadFile(dir / "wire.txt"))) {
        if (l == "I" || l == "O") {
            inbound = l == "I";
            continue;
        }
        if (inbound && l.size() > 7) fromClient += Compact(l.substr(7));
    }
    EXPECT_NE(fromClient.find(Compact("00 12 12 A0 00 00 04 00 00 03 03 0D F1 11 03 0B C1 C2 FF EF")), std::string::npos);
    EXPECT_EQ(h.DisplayText(1, 3, 7), "SIGN ON");

    // Decode the logged bytes with tshark.
    const std::string pcap = dir / "wire.pcap";
    const olvtest::RunResult conv = olvtest::RunProgram(
        {text2pcap, "-q", "-D", "-4", "10.0.0.1,10.0.0.2", "-T", "40000,23", dir / "wire.txt", pcap}, {}, 30);
    ASSERT_EQ(conv.status, 0);
    const olvtest::RunResult dec = olvtest::RunProgram(
        {tshark, "-r", pcap, "-T", "fields", "-E", "separator=|", "-e", "tcp.srcport", "-e",
         "tn5250.operation_code", "-e", "tn5250.negative_response", "-e", "tn5250.order_code", "-e",
         "tn5250.command_code", "-e", "tn5250.header_flags", "-e", "tn5250.sna_record_type", "-e", "tn5250.aid",
         "-e", "tn5250.buffer_x", "-e", "tn5250.buffer_y", "-e", "tn5250.qr_dtc", "-e", "tn5250.qr_dm"},
        {}, 60);
    ASSERT_EQ(dec.status, 0) << dec.out;
    std::vector<Frame> frames;
    for (const std::string &l : Lines(dec.out)) {
        std::vector<std::string> col;
        std::stringstream ss(l);
        for (std::string c; std::getline(ss, c, '|');) col.push_back(c);
        col.resize(12);
        Frame f;
        f.srcport = atoi(col[0].c_str());
        const char *names[] = {"", "op", "neg", "order", "cmd", "flags", "type", "aid", "row", "col", "dtype", "dmodel"};
        for (int i = 1; i < 12; ++i) f.fields[names[i]] = col[i];
        if (!f.fields["type"].empty()) frames.push_back(f);
    }
    auto hostFrames = [&](const char *field, const std::string &value) {
        int n = 0;
        for (const Frame &f : frames)
            if (f.srcport == 23 && f.fields.at(field) == value) ++n;
        return n;
    };
    auto clientFrames = [&](const char *field, const std::string &value) {
        int n = 0;
        for (const Frame &f : frames)
            if (f.srcport == 40000 && f.fields.at(field) == value) ++n;
        return n;
    };
    // The sign-on screen: Clear Unit, Write To Display, Read MDT Fields;
    // three SBAs, a start of field and an insert cursor.
    EXPECT_EQ(hostFrames("cmd", "0x40,0x11,0x52"), 1) << dec.out;
    EXPECT_EQ(hostFrames("order", "0x11,0x11,0x11,0x1d,0x13"), 1) << dec.out;
    // The negative response to the SBA to row 0, the query reply, the read
    // screen reply and the cancel-invite acknowledgement.
    EXPECT_EQ(clientFrames("neg", "0x10050122"), 1) << dec.out;
    EXPECT_EQ(clientFrames("flags", "0x80"), 1) << dec.out;
    EXPECT_EQ(clientFrames("op", "0x03"), 2) << dec.out;
    // The AID reply: cursor row 3, column 13, Enter, and an SBA to the field.
    EXPECT_EQ(clientFrames("aid", "0xf1"), 1) << dec.out;
    EXPECT_EQ(clientFrames("row", "3,3"), 1) << dec.out;
    EXPECT_EQ(clientFrames("col", "13,11"), 1) << dec.out;
    EXPECT_EQ(clientFrames("order", "0x11"), 1) << dec.out;
    // The query reply names the terminal model.
    EXPECT_EQ(clientFrames("dtype", "3179"), 1) << dec.out;
    EXPECT_EQ(clientFrames("dmodel", "002"), 1) << dec.out;
    EXPECT_EQ(clientFrames("op", "0x08"), 1) << dec.out;
    EXPECT_EQ(clientFrames("op", "0x0a"), 1) << dec.out;
    EXPECT_EQ(hostFrames("op", "0x0a"), 1) << dec.out;
    for (const Frame &f : frames) EXPECT_EQ(f.fields.at("type"), "0x12a0");
}

}  // namespace
