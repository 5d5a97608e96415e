// Telnet option rules, record ends and sends, over a socket pair standing
// in for the host.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/ini_settings.h"
#include "session/app_browser.h"
#include "session/connection/telnet_connection.h"

namespace {
using Bytes = std::vector<uint8_t>;

Bytes B(std::initializer_list<int> v)
{
    // Each value is cut to its low eight bits, so bytes can be written as plain hex literals.
    Bytes b;
    for (int x : v)
        b.push_back(static_cast<uint8_t>(x));
    return b;
}

// The first operand is taken by value, so appending to it leaves the caller's constant unchanged
// and calls can be nested.
Bytes Cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Str(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

std::string Hex(const Bytes &b)
{
    std::string s;
    // Two hex digits, a space and the terminating zero fill the four bytes exactly. Comparing such
    // text makes a failed check readable.
    char t[4];
    for (uint8_t x : b) {
        snprintf(t, sizeof t, "%02X ", x);
        s += t;
    }
    return s;
}

// A connection whose socket is one end of a pair; the test plays the host.
class TelnetPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        // Both ends are made non-blocking, keeping their other flags. Otherwise Drain and
        // HostReceives would hang once the pair is empty instead of noticing it.
        fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
        fcntl(sv[1], F_SETFL, fcntl(sv[1], F_GETFL) | O_NONBLOCK);
        // The socket is put in directly and Connect is never called. Settings apply only if the
        // test calls Load, so without it the connection runs on its defaults.
        conn.socket = sv[0];
        host = sv[1];
    }
    void TearDown() override
    {
        // The connection closes its own end, and the fixture owns the host end. Where a test has
        // already closed that one, host is -1 and this close just fails with EBADF.
        conn.Close();
        close(host);
    }

    void Load(const std::vector<std::pair<const char *, const char *>> &kv)
    {
        for (auto &p : kv)
            settings.SetString(p.first, p.second);
        conn.LoadSettings(&settings);
    }

    void HostSends(const Bytes &b)
    {
        // The write must be complete. A short one would cut a command sequence in two without the
        // test knowing.
        ASSERT_EQ(write(host, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }

    // Everything the connection sent so far.
    Bytes HostReceives()
    {
        Bytes out;
        uint8_t buf[65536];
        for (;;) {
            ssize_t n = read(host, buf, sizeof buf);
            // On a non-blocking socket an empty buffer gives -1, and a closed peer gives 0. Both
            // end the loop with what has been collected.
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    // Reads until nothing is left; data and record ends in order, a record
    // end shown as the text "<EOR>".
    std::string Drain()
    {
        std::string events;
        uint8_t buf[1024];
        // Limits the loop to 1000 reads, so a connection that keeps reporting progress fails the
        // comparison instead of hanging the test.
        for (int guard = 0; guard < 1000; guard++) {
            int n = conn.Read(buf, sizeof buf);
            if (n < 0)
                break;
            for (int i = 0; i < n; i++) {
                char t[4];
                snprintf(t, sizeof t, "%02X ", buf[i]);
                events += t;
            }
            // Checked after the data of the same Read, because a record end belongs behind the
            // bytes returned with it.
            if (conn.IsEORReceived())
                events += "<EOR> ";
            // Zero bytes alone do not mean the input is used up. A Read may have handled just a
            // record end or an option command while more is pending, so all three signs are needed
            // to stop.
            if (n == 0 && !conn.IsEORReceived() && conn.Pending() <= 0)
                break;
        }
        return events;
    }

    IniSettings settings;
    VelTelnetConnection conn;
    int host = -1;
};

TEST_F(TelnetPair, RecordEndIsReportedApartFromDataAtEverySplit)
{
    // FF FF stands for one data byte FF, and FF EF is the record end. Cutting at 0 to 7 covers
    // both pairs: with cut 2 the first part ends in a lone FF, so Drain gives "41 " and the second
    // part must go on from the remembered FF.
    const Bytes in = B({0x41, 0xFF, 0xFF, 0x42, 0xFF, 0xEF, 0x43});
    for (size_t cut = 0; cut <= in.size(); cut++) {
        SCOPED_TRACE("split at " + std::to_string(cut));
        // Puts the parser back to plain data, so that a round which ended in the middle of a
        // command cannot spoil the next.
        conn.rxState = 0;
        std::string events;
        HostSends(Bytes(in.begin(), in.begin() + static_cast<long>(cut)));
        events += Drain();
        HostSends(Bytes(in.begin() + static_cast<long>(cut), in.end()));
        events += Drain();
        EXPECT_EQ(events, "41 FF 42 <EOR> 43 ");
    }
}

TEST_F(TelnetPair, DataByteFFBeforeEFIsNotARecordEnd)
{
    // The first two FF make one data byte, so the EF after them is plain data too. Searching for
    // the pair FF EF without tracking state would end the record there.
    HostSends(B({0x01, 0xFF, 0xFF, 0xEF, 0x02, 0xFF, 0xEF}));
    EXPECT_EQ(Drain(), "01 FF EF 02 <EOR> ");
}

TEST_F(TelnetPair, OneReadOfTwoRecordsAndAHalfGivesThreePieces)
{
    HostSends(B({0x01, 0x02, 0xFF, 0xEF, 0x03, 0xFF, 0xEF, 0x04}));
    EXPECT_EQ(Drain(), "01 02 <EOR> 03 <EOR> 04 ");
    // The 04 read above had no record end. The 05 and its end complete that record in a later
    // read.
    HostSends(B({0x05, 0xFF, 0xEF}));
    EXPECT_EQ(Drain(), "05 <EOR> ");
}

TEST_F(TelnetPair, CommandsWithoutDataAreConsumed)
{
    // FF F1 and FF F9 are two-byte commands without an option byte. Taking a third byte with them
    // would swallow 62 or 63.
    HostSends(B({0x61, 0xFF, 0xF1, 0x62, 0xFF, 0xF9, 0x63}));
    EXPECT_EQ(Drain(), "61 62 63 ");
}

TEST_F(TelnetPair, ReadAfterHostCloseFails)
{
    close(host);
    // Marks the descriptor as closed, so TearDown cannot close a number that has since been given
    // to another file.
    host = -1;
    uint8_t buf[16];
    EXPECT_EQ(conn.Read(buf, sizeof buf), -1);
}

// One exchange: the settings to load, the bytes the host sends and the exact reply. An empty
// expected value means that the connection must stay silent.
struct NegotiationCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> settings;
    Bytes host;
    Bytes expected;
};

class Negotiation : public TelnetPair, public ::testing::WithParamInterface<NegotiationCase> {};

TEST_P(Negotiation, AnswersAsTheRulesSay)
{
    const NegotiationCase &c = GetParam();
    Load(c.settings);
    HostSends(c.host);
    // Answers are sent while the connection reads, so this call drives the negotiation. Its text
    // result is not needed.
    Drain();
    Bytes got = HostReceives();
    EXPECT_EQ(Hex(got), Hex(c.expected));
}

// A terminal type request: FF FA opens the subnegotiation, 18 is the option, 01 asks for the
// value, and FF F0 closes it. The answer has the same frame with 00 and the name.
const Bytes kTtypeSend = B({0xFF, 0xFA, 0x18, 0x01, 0xFF, 0xF0});
const Bytes kWillTtype = B({0xFF, 0xFB, 0x18});

// FB is WILL, FC WONT, FD DO and FE DONT. A WILL is answered with DO or DONT, a DO with WILL or
// WONT, and repeating an agreed option gets no new answer, which keeps two sides from answering
// each other forever. The window size goes out as width, then height, two bytes each: 80 by 24 is
// 00 50 00 18. A size byte of FF is doubled like data, so width 511, 01 FF, becomes 01 FF FF, and
// height 255 becomes 00 FF FF.
INSTANTIATE_TEST_SUITE_P(
    Rules, Negotiation,
    ::testing::Values(
        NegotiationCase{"TelnetdFirstPacket",
                        {{"emulate", "12"}},
                        B({0xFF, 0xFB, 0x25, 0xFF, 0xFB, 0x26, 0xFF, 0xFD, 0x18, 0xFF, 0xFD, 0x20, 0xFF, 0xFD, 0x23,
                           0xFF, 0xFD, 0x27, 0xFF, 0xFD, 0x24}),
                        B({0xFF, 0xFE, 0x25, 0xFF, 0xFE, 0x26, 0xFF, 0xFB, 0x18, 0xFF, 0xFC, 0x20, 0xFF, 0xFC, 0x23,
                           0xFF, 0xFC, 0x27, 0xFF, 0xFC, 0x24})},
        NegotiationCase{"TerminalTypeFromEmulation",
                        {{"emulate", "12"}},
                        Cat(B({0xFF, 0xFD, 0x18}), kTtypeSend),
                        Cat(Cat(kWillTtype, B({0xFF, 0xFA, 0x18, 0x00})), Cat(Str("vt220"), B({0xFF, 0xF0})))},
        NegotiationCase{"TerminalTypeWithDeviceIn3270",
                        {{"emulate", "24"}, {"ibmterminalname", "IBM-3278-2"}, {"teltermtype", "LU01"}},
                        Cat(B({0xFF, 0xFD, 0x18}), kTtypeSend),
                        Cat(Cat(kWillTtype, B({0xFF, 0xFA, 0x18, 0x00})),
                            Cat(Str("IBM-3278-2@LU01"), B({0xFF, 0xF0})))},
        NegotiationCase{"TerminalTypeNotAgreedGetsNoAnswer", {{"emulate", "12"}}, kTtypeSend, {}},
        NegotiationCase{"SecondDoGetsNoAnswer",
                        {{"emulate", "12"}},
                        B({0xFF, 0xFD, 0x18, 0xFF, 0xFD, 0x18}),
                        kWillTtype},
        NegotiationCase{"WontNeverAgreedGetsNoAnswer", {}, B({0xFF, 0xFC, 0x01, 0xFF, 0xFE, 0x18}), {}},
        NegotiationCase{"WillAgreedOnceThenWontIsConfirmed",
                        {},
                        B({0xFF, 0xFB, 0x01, 0xFF, 0xFB, 0x01, 0xFF, 0xFC, 0x01}),
                        B({0xFF, 0xFD, 0x01, 0xFF, 0xFE, 0x01})},
        NegotiationCase{"NawsAgreedAndSizeSentAtOnce",
                        {{"lines", "24"}, {"col", "80"}},
                        B({0xFF, 0xFD, 0x1F}),
                        B({0xFF, 0xFB, 0x1F, 0xFF, 0xFA, 0x1F, 0x00, 0x50, 0x00, 0x18, 0xFF, 0xF0})},
        NegotiationCase{"NawsSizeBytes255AreDoubled",
                        {{"lines", "255"}, {"col", "511"}},
                        B({0xFF, 0xFD, 0x1F}),
                        B({0xFF, 0xFB, 0x1F, 0xFF, 0xFA, 0x1F, 0x01, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xF0})},
        NegotiationCase{"PlainTelnetRefusesStartTlsOnce",
                        {},
                        B({0xFF, 0xFD, 0x2E, 0xFF, 0xFD, 0x2E}),
                        B({0xFF, 0xFC, 0x2E})},
        NegotiationCase{"StartTlsOfferedBeforeTn3270e",
                        {{"commtype", "4"}, {"emulate", "24"}},
                        B({0xFF, 0xFD, 0x28}),
                        B({0xFF, 0xFB, 0x2E, 0xFF, 0xFB, 0x28})},
        NegotiationCase{"StartTlsFollowsSentOnDo",
                        {{"commtype", "4"}},
                        B({0xFF, 0xFD, 0x2E}),
                        B({0xFF, 0xFB, 0x2E, 0xFF, 0xFA, 0x2E, 0x01, 0xFF, 0xF0})},
        NegotiationCase{"NewEnvironRefusedOutside5250",
                        {{"emulate", "12"}},
                        B({0xFF, 0xFD, 0x27, 0xFF, 0xFD, 0x27}),
                        B({0xFF, 0xFC, 0x27, 0xFF, 0xFC, 0x27})},
        NegotiationCase{"NewEnvironDeviceNameIn5250",
                        {{"emulate", "22"}, {"teltermtype", "DEV1"}},
                        B({0xFF, 0xFD, 0x27, 0xFF, 0xFA, 0x27, 0x01, 0xFF, 0xF0}),
                        Cat(Cat(B({0xFF, 0xFB, 0x27, 0xFF, 0xFA, 0x27, 0x00, 0x03}), Str("DEVNAME")),
                            Cat(B({0x01}), Cat(Str("DEV1"), B({0xFF, 0xF0}))))},
        NegotiationCase{"Tn3270eDeviceTypeRequest",
                        {{"emulate", "24"}, {"ibmterminalname", "IBM-3278-2"}, {"teltermtype", "LU01"}},
                        B({0xFF, 0xFD, 0x28, 0xFF, 0xFA, 0x28, 0x08, 0x02, 0xFF, 0xF0}),
                        Cat(Cat(B({0xFF, 0xFB, 0x28, 0xFF, 0xFA, 0x28, 0x02, 0x07}), Str("IBM-3278-2")),
                            Cat(B({0x01}), Cat(Str("LU01"), B({0xFF, 0xF0}))))},
        NegotiationCase{"Tn3270eSendDeviceTypeWithExtraBytesIgnored",
                        {{"emulate", "24"}},
                        B({0xFF, 0xFD, 0x28, 0xFF, 0xFA, 0x28, 0x08, 0x02, 0x00, 0xFF, 0xF0}),
                        B({0xFF, 0xFB, 0x28})},
        NegotiationCase{"Tn3270eFunctionsAccepted",
                        {{"emulate", "24"}},
                        B({0xFF, 0xFD, 0x28, 0xFF, 0xFA, 0x28, 0x03, 0x07, 0x00, 0x02, 0x04, 0xFF, 0xF0}),
                        B({0xFF, 0xFB, 0x28, 0xFF, 0xFA, 0x28, 0x03, 0x04, 0x00, 0x02, 0x04, 0xFF, 0xF0})},
        NegotiationCase{"Tn3270eDeviceTypeIsAsksNoFunctions",
                        {{"emulate", "24"}},
                        B({0xFF, 0xFD, 0x28, 0xFF, 0xFA, 0x28, 0x02, 0x04, 0x41, 0xFF, 0xF0}),
                        B({0xFF, 0xFB, 0x28, 0xFF, 0xFA, 0x28, 0x03, 0x07, 0xFF, 0xF0})},
        NegotiationCase{"UnknownOptionsRefused",
                        {},
                        B({0xFF, 0xFB, 0x63, 0xFF, 0xFD, 0x63, 0xFF, 0xFD, 0x01}),
                        B({0xFF, 0xFE, 0x63, 0xFF, 0xFC, 0x63, 0xFF, 0xFC, 0x01})}),
    [](const ::testing::TestParamInfo<NegotiationCase> &i) { return std::string(i.param.name); });

TEST_F(TelnetPair, IacOtherThanSeInsideSbDropsUntilSe)
{
    Load({{"emulate", "12"}});
    // After FF 41 inside the subnegotiation, the bytes 5A 5A are dropped up to the bare F0, and 51
    // is data again. The request 18 01 had arrived before the fault, so it is still answered.
    HostSends(B({0xFF, 0xFD, 0x18, 0xFF, 0xFA, 0x18, 0x01, 0xFF, 0x41, 0x5A, 0x5A, 0xF0, 0x51}));
    EXPECT_EQ(Drain(), "51 ");
    Bytes expected = Cat(Cat(kWillTtype, B({0xFF, 0xFA, 0x18, 0x00})), Cat(Str("vt220"), B({0xFF, 0xF0})));
    EXPECT_EQ(Hex(HostReceives()), Hex(expected));
}

TEST_F(TelnetPair, OverlongSubnegotiationAndNamesStayBounded)
{
    std::string longName(300, 'x');
    Load({{"emulate", "12"}, {"teltermtype", longName.c_str()}});
    Bytes in = B({0xFF, 0xFD, 0x18, 0xFF, 0xFA, 0x18, 0x01});
    // Adds 1000 filler bytes behind the 18 01 of the request. The request must still be
    // recognised, and the closing FF F0 must still be found after them.
    in.insert(in.end(), 1000, 0x20);
    in = Cat(in, B({0xFF, 0xF0}));
    HostSends(in);
    Drain();
    // The 300-character name is cut to NAME_LIMIT in the reply, and the closing FF F0 follows the
    // shortened name.
    Bytes expected = Cat(Cat(kWillTtype, B({0xFF, 0xFA, 0x18, 0x00})),
                         Cat(Str(std::string(VelTelnetConnection::NAME_LIMIT, 'x')), B({0xFF, 0xF0})));
    EXPECT_EQ(Hex(HostReceives()), Hex(expected));
}

TEST_F(TelnetPair, WriteDoublesIacAndWriteRawDoesNot)
{
    const uint8_t data[] = {0xFF, 0x01};
    const uint8_t eor[] = {0xFF, 0xEF};
    // Data FF 01 goes out as FF FF 01. The record end has to use WriteRaw, since a doubled FF
    // would turn it into data for the host.
    conn.Write(data, 2);
    conn.WriteRaw(eor, 2);
    EXPECT_EQ(Hex(HostReceives()), Hex(B({0xFF, 0xFF, 0x01, 0xFF, 0xEF})));
}

TEST_F(TelnetPair, SizeIsAnnouncedOnlyWhileNawsIsAgreed)
{
    Load({{"lines", "24"}, {"col", "80"}});
    // The option is not agreed yet, so nothing may be sent, but the size is remembered. The
    // agreement below announces 100 by 30, 00 64 00 1E, and not the loaded 80 by 24.
    conn.SetRemoteSize(30, 100);
    EXPECT_TRUE(HostReceives().empty());
    HostSends(B({0xFF, 0xFD, 0x1F}));
    Drain();
    // The agreement sends the size accepted before it.
    EXPECT_EQ(Hex(HostReceives()), Hex(B({0xFF, 0xFB, 0x1F, 0xFF, 0xFA, 0x1F, 0x00, 0x64, 0x00, 0x1E, 0xFF, 0xF0})));
    conn.SetRemoteSize(40, 120);
    EXPECT_EQ(Hex(HostReceives()), Hex(B({0xFF, 0xFA, 0x1F, 0x00, 0x78, 0x00, 0x28, 0xFF, 0xF0})));
    // The host withdraws the option with DONT. The connection confirms with WONT, and later size
    // changes are silent again.
    HostSends(B({0xFF, 0xFE, 0x1F}));
    Drain();
    EXPECT_EQ(Hex(HostReceives()), Hex(B({0xFF, 0xFC, 0x1F})));
    conn.SetRemoteSize(50, 132);
    EXPECT_TRUE(HostReceives().empty());
}

TEST_F(TelnetPair, FixedSizeReplacesEverySize)
{
    // With both fixed values present they replace lines and col while loading, and later sizes as
    // well.
    Load({{"lines", "24"}, {"col", "80"}, {"connFixedRows", "30"}, {"connFixedCols", "100"}});
    EXPECT_EQ(conn.lines, 30);
    EXPECT_EQ(conn.col, 100);
    HostSends(B({0xFF, 0xFD, 0x1F}));
    Drain();
    // Discards the answer to the agreement, so the next check sees the size update alone.
    HostReceives();
    conn.SetRemoteSize(40, 120);
    // The call asked for 120 by 40, yet the fixed 100 by 30 is what goes out.
    EXPECT_EQ(Hex(HostReceives()), Hex(B({0xFF, 0xFA, 0x1F, 0x00, 0x64, 0x00, 0x1E, 0xFF, 0xF0})));
}

TEST_F(TelnetPair, OnlyOneFixedValueIsIgnored)
{
    Load({{"lines", "24"}, {"col", "80"}, {"connFixedRows", "30"}});
    EXPECT_EQ(conn.lines, 24);
    int r = 40, c = 120;
    // The row and column arguments are passed by reference, so the call could replace them. With
    // one fixed value missing, it accepts the size and leaves both as they were.
    EXPECT_TRUE(conn._PtySizeChanging(r, c));
    EXPECT_EQ(r, 40);
    EXPECT_EQ(c, 120);
}

TEST_F(TelnetPair, NoPtySizingSendsNothing)
{
    Load({{"connNoPtySizing", "1"}});
    HostSends(B({0xFF, 0xFD, 0x1F}));
    Drain();
    // Size changes are turned off, so the option itself is refused with WONT. The connection does
    // not agree to it and then keep quiet.
    EXPECT_EQ(Hex(HostReceives()), Hex(B({0xFF, 0xFC, 0x1F})));
    conn.SetRemoteSize(40, 120);
    EXPECT_TRUE(HostReceives().empty());
}

TEST_F(TelnetPair, SendsNeverLoseBytesWhenTheSocketIsFull)
{
    int small = 4096;
    // A small send buffer makes the socket fill up long before the 200000 bytes are through, which
    // forces the queue into use.
    setsockopt(conn.socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    Bytes sent;
    for (int i = 0; i < 200000; i++)
        sent.push_back(static_cast<uint8_t>(i % 251));
    // Written in pieces, as a paste would be, while the host reads nothing.
    for (size_t off = 0; off < sent.size(); off += 1000)
        ASSERT_EQ(conn.WriteRaw(sent.data() + off, 1000), 1000);
    // WriteRaw reported full pieces above although the host had read nothing. What the socket
    // could not take must be waiting here.
    EXPECT_GT(conn.QueuedOutput(), 0u);
    Bytes got;
    for (int guard = 0; guard < 100000 && got.size() < sent.size(); guard++) {
        Bytes part = HostReceives();
        got.insert(got.end(), part.begin(), part.end());
        // Reading at the host makes room, and this call then moves queued bytes into the socket.
        // The two must alternate, or the transfer would stop at a full buffer.
        ASSERT_GE(conn.FlushOutput(), 0);
    }
    EXPECT_EQ(conn.QueuedOutput(), 0u);
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
}

TEST_F(TelnetPair, KeepAliveNopOnlyWhenDue)
{
    Load({{"telnetkeepalive", "60"}});
    EXPECT_FALSE(conn.KeepAliveTick()); // first tick only schedules
    EXPECT_FALSE(conn.KeepAliveTick());
    // Moves the due time one second into the past instead of waiting for 60. The tick then sends
    // FF F1 and sets a new time, so the tick after it does nothing.
    conn.nextKeepAlive = time(nullptr) - 1;
    EXPECT_TRUE(conn.KeepAliveTick());
    EXPECT_FALSE(conn.KeepAliveTick());
    EXPECT_EQ(Hex(HostReceives()), Hex(B({0xFF, 0xF1})));
    conn.Close();
    // A time of 1 is long past, so the closed socket is what must keep this tick from sending.
    conn.nextKeepAlive = 1;
    EXPECT_FALSE(conn.KeepAliveTick());
}

TEST(TelnetTerminalType, NamesByEmulationAndMode)
{
    struct Case {
        int emulate;
        const char *teltermtype;
        const char *ibm;
        const char *expected;
    } cases[] = {
        {10, "", "", "vt100"},  {12, "", "", "vt220"},          {30, "", "", "xterm-color"},
        {11, "", "", "linux"},  {12, "mine", "", "mine"},       {24, "", "IBM-3278-2", "IBM-3278-2"},
        {22, "", "IBM-3179-2", "IBM-3179-2"}, {24, "LU01", "", ""}, {40, "", "", "unknown"},
    };
    for (const Case &c : cases) {
        IniSettings s;
        s.SetInt("emulate", c.emulate);
        s.SetString("teltermtype", c.teltermtype);
        s.SetString("ibmterminalname", c.ibm);
        VelTelnetConnection t;
        t.LoadSettings(&s);
        EXPECT_EQ(t.TerminalTypeName(), c.expected) << "emulate " << c.emulate;
    }
}

TEST(TelnetBaseRule, BlockEmulationsHaveNoName)
{
    // The smallest concrete connection: the required methods do nothing, so TerminalTypeName is
    // the base class rule and not the Telnet one.
    struct Plain : VelConnection {
        int Connect() override { return 0; }
        int SetRemoteSize(int, int) override { return 0; }
        int Write(const uint8_t *, int) override { return 0; }
        int Read(uint8_t *, int) override { return 0; }
        void Close() override {}
    } p;
    p.emulate = 24;
    EXPECT_EQ(p.TerminalTypeName(), "unknown");
    p.emulate = 1;
    EXPECT_EQ(p.TerminalTypeName(), "ansi");
}

TEST(ConnectionPrompts, NoBrowserMeansNoAnswer)
{
    VelTelnetConnection t;
    // Starts with old text to show that a cancelled question clears the result and cannot leave an
    // earlier answer behind.
    std::string out = "old";
    t.AskEntry(out, "Title", true, nullptr, "Password for %s", "host");
    EXPECT_TRUE(t.cancelled);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(t.AskYesNo("Title", "Accept?"));
    // The flag must be down again after both calls, even though neither question could be asked.
    EXPECT_FALSE(t.prompting);
}

TEST(ConnectionPrompts, TextWithoutFlagsCountsAsCancelled)
{
    struct Case {
        int flags;
        bool cancelled;
        bool saved;
        const char *answer;
    } cases[] = {{0, true, false, ""}, {1, false, false, "abc"}, {3, false, true, "abc"}};
    // The channel holds plain function pointers, so its lambda cannot capture. A static variable
    // is how the current row's flags reach it.
    static int reply_flags;
    AppBrowserChannel ch{};
    ch.prompt_entry = [](const char *, bool, const char *, std::string *out, int *flags) {
        *out = "abc";
        *flags = reply_flags;
        return true;
    };
    const AppBrowserChannel *old = app_browser_set_channel(&ch);
    for (const Case &c : cases) {
        reply_flags = c.flags;
        VelTelnetConnection t;
        std::string out;
        t.AskEntry(out, "Title", false, "Save", "User");
        EXPECT_EQ(t.cancelled, c.cancelled) << c.flags;
        EXPECT_EQ(t.saveTicked, c.saved) << c.flags;
        EXPECT_EQ(out, c.answer) << c.flags;
    }
    // The channel is process-wide and ch lives on this stack frame, so the old one has to be back
    // before the test returns.
    app_browser_set_channel(old);
}

// Connect to a port nobody listens on: the failure is seen, not a socket.
TEST(TelnetConnect, RefusedPortFails)
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    // The port is left at 0, so the system picks a free one, and getsockname reads back which it
    // was.
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(probe, reinterpret_cast<sockaddr *>(&sa), &len);
    close(probe); // the port is free and nobody listens on it

    std::vector<std::string> errors;
    static std::vector<std::string> *sink;
    sink = &errors;
    AppBrowserChannel ch{};
    ch.report_error = [](bool, const char *t) { sink->push_back(t); };
    const AppBrowserChannel *old = app_browser_set_channel(&ch);

    VelTelnetConnection t;
    t.node = "127.0.0.1";
    t.port = ntohs(sa.sin_port);
    int rc = t.Connect();
    // -2 means that the connect is still under way. It is polled up to 200 times at 10 ms, about
    // two seconds, until it succeeds or fails.
    for (int i = 0; i < 200 && rc == -2; i++) {
        usleep(10000);
        rc = t.ContinueConnection();
    }
    EXPECT_EQ(rc, -1);
    // LastError keeps the cause from the system, so a refused connection can be told from other
    // failures that also give -1.
    EXPECT_EQ(t.LastError(), ECONNREFUSED);
    t.Close();
    app_browser_set_channel(old);
}

TEST(TelnetConnect, UnknownHostNameIsReported)
{
    std::vector<std::string> errors;
    static std::vector<std::string> *sink;
    sink = &errors;
    AppBrowserChannel ch{};
    ch.report_error = [](bool, const char *t) { sink->push_back(t); };
    const AppBrowserChannel *old = app_browser_set_channel(&ch);
    VelTelnetConnection t;
    // Names under .invalid are reserved and never resolve, so this does not depend on the network.
    t.node = "no-such-host.invalid";
    t.port = 23;
    // A failed lookup ends Connect at once with -1. There is no pending state to continue, and
    // exactly one error is reported.
    EXPECT_EQ(t.Connect(), -1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Could not resolve the hostname no-such-host.invalid");
    app_browser_set_channel(old);
}
} // namespace
