/*
 * Exercises the WebSocket channel over loopback TCP by sending raw bytes and comparing the bytes
 * that come back. One group of tests talks to a server in the child role and covers the handshake,
 * framing, idle pings and blocking reads. The relay group puts a master between the browser socket
 * and a scripted child, and checks that bytes, endings and back-pressure cross it properly. Server
 * state is read and changed inside a LoopServer's run(), while the test thread keeps to its own
 * sockets. Feature flags and the child lookup are process-wide, so tests that change them must put
 * them back.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <gtest/gtest.h>

#include "server/loop_server.h"

// Requests written out by hand need this id to get past the session check and reach the error they
// are about. WsChildSession at the end expects 403 for an id that differs in the last digit alone.
#define SID "0123456789abcdef0123456789abcdef01234567"
#include "server/olv_client.h"
#include "server/server_state.h"
#include "server/websocket.h"

namespace {

// Gives bytes as "8A 03 61", so a failed comparison prints readable frames instead of control
// characters.
std::string hex(const std::string &bytes)
{
    std::string out;
    char b[4];
    // The unsigned loop variable matters: a signed char holding 0x8A would be widened to a
    // negative int and print as FFFFFF8A, cut short by the four-byte buffer.
    for (unsigned char c : bytes) {
        snprintf(b, sizeof(b), "%02X ", c);
        out += b;
    }
    // pop_back() on an empty string is undefined, so empty input has to skip it and yield an empty
    // string.
    if (!out.empty())
        out.pop_back();
    return out;
}

// Overwrites the byte holding FIN, the RSV bits and the opcode, leaving length, mask and payload
// valid. A ping's 0x89 becomes 0x09, which is the same ping without FIN. The frame must not be
// empty.
std::string with_first_byte(std::string frame, unsigned char b)
{
    frame[0] = static_cast<char>(b);
    return frame;
}

class WsChild : public ::testing::Test {
protected:
    // The flags are global, so both hooks set the pair again; otherwise ChannelNeedsItsFeature
    // would leave the web channel off for the tests after it.
    void SetUp() override { g_olv_features = OLV_FEATURE_RAW_CHANNEL | OLV_FEATURE_WEB_CHANNEL; }
    void TearDown() override { g_olv_features = OLV_FEATURE_RAW_CHANNEL | OLV_FEATURE_WEB_CHANNEL; }

    // Opens a "teCtrl" channel and returns the socket after the 101.
    std::unique_ptr<TestSocket> open_channel(const char *protocol = "teCtrl")
    {
        auto s = std::make_unique<TestSocket>(server.port());
        s->send(ws_upgrade_request(protocol));
        std::string head = s->recv_until("\r\n\r\n");
        // rfind() with position 0 can match at the very start and nowhere else, which makes this a
        // prefix test.
        EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
        // With one browser already connected this returns at once, so tests that open a second
        // channel must call wait_for_clients(2) themselves.
        wait_for_clients(1);
        return s;
    }
    // Polls up to 500 times with 10 ms between, about five seconds. Running out of time is silent;
    // the caller notices through its own checks.
    void wait_for_clients(size_t n)
    {
        for (int i = 0; i < 500; i++) {
            size_t have = 0;
            server.run([&] { have = olv_server_state()->clients.size(); });
            if (have >= n)
                return;
            usleep(10000);
        }
    }
    // Null when nobody is connected. The blocking-mode test relies on index 0 being the channel
    // opened first.
    OlvClient *first_client()
    {
        OlvClient *c = nullptr;
        server.run([&] { c = olv_server_state()->clients.empty() ? nullptr : olv_server_state()->clients[0]; });
        return c;
    }
    // true selects the child role, false the master. gtest builds a new fixture for each test, so
    // each one gets its own server.
    LoopServer server{true};
};

// The first protocol offered wins: "teCtrlRaw, teCtrl" selects teCtrlRaw, and the client is then
// marked raw.
TEST_F(WsChild, UpgradeAnswersWithAcceptAndFirstProtocol)
{
    TestSocket s(server.port());
    s.send(ws_upgrade_request("teCtrlRaw, teCtrl"));
    std::string head = s.recv_until("\r\n\r\n");
    EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
    // The accept value is the base64 of a SHA-1 over the key and a fixed GUID, so the constant
    // sample key in the request gives this constant answer.
    EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nSec-WebSocket-Protocol: teCtrlRaw\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nUpgrade: websocket\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nConnection: Upgrade\r\n"), std::string::npos);
    EXPECT_EQ(head.find("Content-Type"), std::string::npos) << head;
    wait_for_clients(1);
    OlvClient *c = first_client();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->raw, 1);
}

TEST_F(WsChild, ProtocolChoiceAndRefusals)
{
    // A request without the header falls back to teCtrl. Names are compared exactly: a blank
    // before the comma or a change of case makes a known name unsupported.
    struct Row {
        const char *request;
        const char *status_line;
        const char *expect;
    } rows[] = {
        {nullptr, "HTTP/1.1 101 ", "Sec-WebSocket-Protocol: teCtrl\r\n"},
        {"teCtrl", "HTTP/1.1 101 ", "Sec-WebSocket-Protocol: teCtrl\r\n"},
        {"teCtrl ,x", "HTTP/1.1 400 ", "\r\n\r\nUnsupported WebSocket protocol, use teCtrl or teCtrlRaw."},
        {"chat", "HTTP/1.1 400 ", "\r\n\r\nUnsupported WebSocket protocol, use teCtrl or teCtrlRaw."},
        {"TECTRL", "HTTP/1.1 400 ", "Unsupported WebSocket protocol"},
    };
    for (const Row &r : rows) {
        std::string req = ws_upgrade_request(r.request ? r.request : nullptr);
        if (!r.request) {
            // No protocol header at all.
            size_t at = req.find("Sec-WebSocket-Protocol");
            // Removes the header up to and including its CRLF, hence the + 2; leaving the CRLF
            // behind would produce an empty line and end the head early.
            if (at != std::string::npos)
                req.erase(at, req.find("\r\n", at) + 2 - at);
        }
        TestSocket s(server.port());
        s.send(req);
        // An accepted channel stays open, so reading must stop at the blank line. A refusal ends
        // with the connection closing, and its body is needed for the comparison.
        std::string reply = std::string(r.status_line).find("101") != std::string::npos
                                ? s.recv_until("\r\n\r\n")
                                : s.recv_all();
        EXPECT_EQ(reply.rfind(r.status_line, 0), 0u) << (r.request ? r.request : "(none)") << "\n" << reply;
        EXPECT_NE(reply.find(r.expect), std::string::npos) << reply;
    }
}

TEST_F(WsChild, BadUpgradeRequests)
{
    // Each row breaks one thing: the method, a missing Upgrade, an Upgrade to something else, a
    // missing key. The last row's "WebSocket" spelling is not what it is refused for.
    struct Row {
        std::string request;
        const char *status_line;
        const char *expect;
    } rows[] = {
        {"POST /get_te_channel?session=" SID " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 ", "Accept: GET\r\n"},
        {"GET /get_te_channel?session=" SID " HTTP/1.1\r\nHost: x\r\nSec-WebSocket-Key: a\r\n\r\n", "HTTP/1.1 400 ",
         "\r\n\r\nInvalid request for WebSocket resource."},
        {"GET /get_te_channel?session=" SID " HTTP/1.1\r\nHost: x\r\nUpgrade: h2c\r\nSec-WebSocket-Key: a\r\n\r\n", "HTTP/1.1 400 ",
         "Invalid request for WebSocket resource."},
        {"GET /get_te_channel?session=" SID " HTTP/1.1\r\nHost: x\r\nUpgrade: WebSocket\r\n\r\n", "HTTP/1.1 400 ",
         "Invalid request for WebSocket resource."},
    };
    for (const Row &r : rows) {
        TestSocket s(server.port());
        s.send(r.request);
        std::string reply = s.recv_all();
        EXPECT_EQ(reply.rfind(r.status_line, 0), 0u) << reply;
        EXPECT_NE(reply.find(r.expect), std::string::npos) << reply;
        EXPECT_EQ(reply.find("Content-Type"), std::string::npos) << reply;
    }
}

TEST_F(WsChild, UpgradeNeedsVersion13AndAProperKey)
{
    const std::string good = ws_upgrade_request("teCtrl");
    // Derives each bad request from a good one, so a refusal can be blamed on the single change.
    // The text must occur in the request, since replace() throws when find() returns npos.
    auto replace = [&](const std::string &from, const std::string &to) {
        std::string r = good;
        r.replace(r.find(from), from.size(), to);
        return r;
    };
    // The good key decodes to the 16 bytes the protocol asks for. The short one is valid base64
    // but decodes to 10, so checking the alphabet alone would let it through.
    struct Row {
        const char *what;
        std::string request;
    } rows[] = {
        {"empty key", replace("dGhlIHNhbXBsZSBub25jZQ==", "")},
        {"short key", replace("dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZQ==")},
        {"key not base64", replace("dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZSBub25j*Q==")},
        {"version 8", replace("Sec-WebSocket-Version: 13", "Sec-WebSocket-Version: 8")},
        {"version 13 and 8", replace("Sec-WebSocket-Version: 13", "Sec-WebSocket-Version: 13, 8")},
        {"no version", replace("Sec-WebSocket-Version: 13\r\n", "")},
    };
    for (const Row &r : rows) {
        TestSocket s(server.port());
        s.send(r.request);
        std::string reply = s.recv_all();
        EXPECT_EQ(reply.rfind("HTTP/1.1 400 ", 0), 0u) << r.what << "\n" << reply;
        // The refusal names the version the server speaks, even where the key was at fault.
        EXPECT_NE(reply.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos) << r.what << "\n" << reply;
        EXPECT_NE(reply.find("\r\n\r\nInvalid request for WebSocket resource."), std::string::npos) << r.what;
    }
    // The key may come with blanks around it.
    TestSocket s(server.port());
    s.send(replace("dGhlIHNhbXBsZSBub25jZQ==", " dGhlIHNhbXBsZSBub25jZQ== "));
    EXPECT_EQ(s.recv_until("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
}

TEST_F(WsChild, ChannelNeedsItsFeature)
{
    // Changed while the server is already running, so the flag has to be looked at for each
    // request and not just at start-up.
    g_olv_features = OLV_FEATURE_RAW_CHANNEL;
    TestSocket s(server.port());
    s.send(ws_upgrade_request("teCtrl"));
    std::string reply = s.recv_all();
    EXPECT_EQ(reply.rfind("HTTP/1.1 403 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\n\r\nFeature not enabled"), std::string::npos) << reply;
}

TEST_F(WsChild, ServerFrameHeaders)
{
    auto s = open_channel();
    OlvClient *c = first_client();
    ASSERT_NE(c, nullptr);
    // The lengths sit on both sides of the encoding limits: up to 125 fits in the second byte, 126
    // needs the 16-bit form (00 7E), and 70000 needs the 64-bit form (0x11170). The explicit
    // string sizes keep the zero bytes, at which a plain literal would be cut.
    struct Row {
        size_t length;
        std::string header;
    } rows[] = {
        {125, std::string("\x82\x7d", 2)},
        {126, std::string("\x82\x7e\x00\x7e", 4)},
        {70000, std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10)},
        {0, std::string("\x82\x00", 2)},
    };
    for (const Row &r : rows) {
        std::string payload(r.length, 'p');
        server.run([&] {
            evbuffer *b = evbuffer_new();
            evbuffer_add(b, payload.data(), payload.size());
            olv_ws_send_frame(WS_OP_BINARY, c, b);
            // The caller's buffer is not consumed.
            EXPECT_EQ(evbuffer_get_length(b), payload.size());
            evbuffer_free(b);
        });
        // Reads header and payload together; a header of the wrong size would shift the payload
        // and fail the second comparison.
        std::string got = s->recv_exact(r.header.size() + r.length);
        EXPECT_EQ(hex(got.substr(0, r.header.size())), hex(r.header)) << r.length;
        EXPECT_EQ(got.substr(r.header.size()), payload);
    }
}

TEST_F(WsChild, PingIsAnsweredWithItsPayload)
{
    auto s = open_channel();
    s->send(ws_client_frame(WS_OP_PING, "abc"));
    // 8A is FIN plus the pong opcode and 03 the length. The mask bit is clear, as server frames
    // are sent unmasked.
    EXPECT_EQ(hex(s->recv_exact(5)), "8A 03 61 62 63");
}

TEST_F(WsChild, PingAndPingInOneReadAreBothAnswered)
{
    auto s = open_channel();
    // Joined into one send so that both frames can land in a single read; a parser that stops
    // after the first would leave "two" unanswered until more data came.
    s->send(ws_client_frame(WS_OP_PING, "one") + ws_client_frame(WS_OP_PING, "two"));
    EXPECT_EQ(hex(s->recv_exact(10)), "8A 03 6F 6E 65 8A 03 74 77 6F");
}

TEST_F(WsChild, MaskedPayloadAcrossManyReads)
{
    auto s = open_channel();
    std::string frame = ws_client_frame(WS_OP_PING, std::string(100, 'z'));
    // One byte per send splits the two-byte header, the mask key and the payload across reads. The
    // unmasking position has to carry over between them, or the echoed text would come back
    // garbled.
    for (char c : frame) {
        s->send(std::string(1, c));
        usleep(200);
    }
    // 102 is the two-byte header plus 100 payload bytes, and 0x64 is 100.
    std::string got = s->recv_exact(102);
    EXPECT_EQ(hex(got.substr(0, 2)), "8A 64");
    EXPECT_EQ(got.substr(2), std::string(100, 'z'));
}

TEST_F(WsChild, CloseIsAnsweredThenTheConnectionCloses)
{
    auto s = open_channel();
    s->send(ws_client_frame(WS_OP_CLOSE, ""));
    EXPECT_EQ(hex(s->recv_exact(2)), "88 00");
    EXPECT_TRUE(s->closed_by_peer());
}

TEST_F(WsChild, BrokenFramesCloseWithAStatus)
{
    // The expected frames carry a two-byte status: 03 EA is 1002, protocol error, and 03 F1 is
    // 1009, message too big. The two size rows send a header alone, so the refusal must come from
    // the declared length. "high 32 bits" declares 2^32 + 5, which would pass as 5 if cut to 32
    // bits. Pings are limited to 125 bytes, and control frames may not be fragmented.
    struct Row {
        const char *what;
        std::string frame;
        const char *close;
    } rows[] = {
        {"unmasked", ws_client_frame(WS_OP_BINARY, "OLV 1.0\n4006\n\n0\n", false), "88 02 03 EA"},
        {"2 MiB", std::string("\x82\xff\x00\x00\x00\x00\x00\x20\x00\x00", 10), "88 02 03 F1"},
        {"high 32 bits", std::string("\x82\xff\x00\x00\x00\x01\x00\x00\x00\x05", 10), "88 02 03 F1"},
        {"ping of 126 bytes", ws_client_frame(WS_OP_PING, std::string(126, 'p')), "88 02 03 EA"},
        {"fragmented ping", with_first_byte(ws_client_frame(WS_OP_PING, "abc"), 0x09), "88 02 03 EA"},
        {"fragmented close", with_first_byte(ws_client_frame(WS_OP_CLOSE, ""), 0x08), "88 02 03 EA"},
        {"RSV1", with_first_byte(ws_client_frame(WS_OP_BINARY, "x"), 0xC2), "88 02 03 EA"},
        {"RSV3 on a ping", with_first_byte(ws_client_frame(WS_OP_PING, "x"), 0x99), "88 02 03 EA"},
        {"opcode 3", with_first_byte(ws_client_frame(WS_OP_BINARY, "x"), 0x83), "88 02 03 EA"},
        {"opcode 7", with_first_byte(ws_client_frame(WS_OP_BINARY, "x"), 0x87), "88 02 03 EA"},
        {"opcode 11", with_first_byte(ws_client_frame(WS_OP_BINARY, "x"), 0x8B), "88 02 03 EA"},
        {"opcode 15", with_first_byte(ws_client_frame(WS_OP_BINARY, "x"), 0x8F), "88 02 03 EA"},
    };
    for (const Row &r : rows) {
        // Every row ends with its connection closed, so each needs a channel of its own.
        auto s = open_channel();
        s->send(r.frame);
        EXPECT_EQ(hex(s->recv_exact(4)), r.close) << r.what;
        EXPECT_TRUE(s->closed_by_peer()) << r.what;
    }
}

TEST_F(WsChild, OversizedMessageDropsTheBrowser)
{
    auto s = open_channel("teCtrlRaw");
    // Declares a payload of 99999999 bytes and sends none of it; the server has to drop the
    // browser on the number alone.
    s->send("OLV 1.0\n4003\n\n99999999\n");
    EXPECT_TRUE(s->closed_by_peer());
}

TEST_F(WsChild, LastBrowserLeavingEndsTheChild)
{
    {
        auto a = open_channel();
        auto b = open_channel();
        wait_for_clients(2);
        b.reset();
        // Nothing signals that an exit was not requested, so the test leaves 100 ms for a wrong
        // request to show up.
        usleep(100000);
        EXPECT_EQ(server.exit_requests(), 0);
    }
    // Leaving the block above closed the remaining browser. Waits up to two seconds for the
    // request, which must then have been made exactly once.
    for (int i = 0; i < 200 && server.exit_requests() == 0; i++)
        usleep(10000);
    EXPECT_EQ(server.exit_requests(), 1);
}

TEST_F(WsChild, IdleTeCtrlBrowserIsPinged)
{
    auto web = open_channel("teCtrl");
    auto raw = open_channel("teCtrlRaw");
    wait_for_clients(2);
    time_t now = time(nullptr);
    // The time is passed in, so no real waiting is needed. At 20 seconds the browser is not yet
    // idle enough, at 26 it is.
    server.run([&] { olv_idle_ping_at(now + 20); });
    server.run([&] { olv_idle_ping_at(now + 26); });
    // One empty ping is expected. Had the 20-second call sent one as well, the next read would
    // find a byte. The raw channel has no frames and gets nothing.
    EXPECT_EQ(hex(web->recv_exact(2, 2000)), "89 00");
    EXPECT_EQ(web->recv_exact(1, 300), "");
    EXPECT_EQ(raw->recv_exact(1, 300), "");
}

// A prompt's blocking read: the loop is held while the reader waits on the
// socket itself.
TEST_F(WsChild, BlockingModeReadsWholeMessagesFromTheSocket)
{
    // The order of opening matters: raw becomes client 0 and web client 1, as looked up below.
    auto raw = open_channel("teCtrlRaw");
    auto web = open_channel("teCtrl");
    wait_for_clients(2);
    OlvClient *r = first_client();
    OlvClient *w = nullptr;
    server.run([&] {
        w = olv_server_state()->clients[1];
        // With reading enabled, libevent would move the bytes into its own buffer and the blocking
        // reader would find the socket empty.
        bufferevent_disable(r->connection, EV_READ);
        bufferevent_disable(w->connection, EV_READ);
    });
    // A message is the version line, the type, its arguments up to an empty line, the payload
    // length and the payload; here type 4007 with the argument "yes" and the three bytes "abc".
    raw->send("OLV 1.0\n4007\nyes\n\n3\nabc");
    web->send(ws_client_frame(WS_OP_BINARY, "OLV 1.0\n4008\n1\n\n0\n"));
    usleep(100000);
    server.run([&] {
        olv_clients_set_blocking();
        EXPECT_TRUE(olv_server_state()->prompt_blocking);
        // A single call has to deliver the complete message, because the loop is held and no later
        // read event will finish it.
        olv_client_read(r);
        EXPECT_TRUE(olv_msg_is_complete(r));
        EXPECT_EQ(r->msg.type, 4007);
        EXPECT_STREQ(olv_msg_arg(&r->msg, 0), "yes");
        EXPECT_EQ(std::string(reinterpret_cast<char *>(r->msg.payload), 3), "abc");
        olv_client_read(w);
        EXPECT_TRUE(olv_msg_is_complete(w));
        EXPECT_EQ(w->msg.type, 4008);
        // Replies go straight to the socket while blocking.
        olv_send_message(r, 6, nullptr, nullptr, 0);
        olv_clients_set_nonblocking();
        EXPECT_FALSE(olv_server_state()->prompt_blocking);
        for (OlvClient *c : {r, w}) {
            // Clears the finished message before reading resumes, so the next bytes start a new
            // one instead of meeting a message already complete.
            olv_msg_free(&c->msg);
            olv_msg_init(&c->msg);
            bufferevent_enable(c->connection, EV_READ);
        }
    });
    EXPECT_EQ(raw->recv_exact(13), "OLV 1.0\n6\n\n0\n");
}

// ---- relay through the master ----------------------------------------------

// A stand-in child: answers the upgrade (with extra bytes behind the 101),
// then echoes what it gets.
class FakeChild {
public:
    // hang_up: the child closes its end right after its reply.
    explicit FakeChild(std::string reply, bool hang_up = false) : reply_(std::move(reply)), hang_up_(hang_up)
    {
        // Port 0 lets the kernel choose a free port, and getsockname() reads it back. The socket
        // is listening before the constructor returns, so a connection made right away is queued
        // even if the thread has not reached accept().
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
        listen(fd_, 4);
        socklen_t len = sizeof(sa);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeChild()
    {
        // On Linux, shutdown() on the listening socket wakes a thread blocked in accept(); without
        // it join() would hang if nobody had connected.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    // serve() stores the request before it sends the reply, so call this after bytes of that reply
    // have arrived.
    std::string request() { return request_; }

private:
    void serve()
    {
        // Serves a single connection and then ends, so each relay needs a new child.
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        // Keeps a failed test from hanging: a receive that stays silent for five seconds ends its
        // loop.
        timeval tv{5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        std::string got;
        char buf[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        request_ = got.substr(0, got.find("\r\n\r\n") + 4);
        ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        // With hang_up_ set the loop is skipped and the socket closed right behind the reply.
        // Otherwise it echoes until the peer closes or falls silent.
        for (; !hang_up_;) {
            ssize_t n = recv(c, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            ::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
        close(c);
    }
    int fd_ = -1, port_ = 0;
    std::string reply_;
    bool hang_up_ = false;
    std::string request_;
    std::thread thread_;
};

// The lookup is a plain function pointer without a context argument, so the port travels through a
// global. It is atomic because the test thread writes it while the master's loop may read it.
std::atomic<int> g_fake_port{0};
int fake_lookup(const char *id)
{
    return strcmp(id, "abc") == 0 ? g_fake_port.load() : -1;
}

const std::string kEarlyFrame = std::string("\x82\x10", 2) + "OLV 1.0\n8\n24\n80";

// A master relaying to a stand-in child, and a browser that has asked it
// for the channel (its answer's head read).
struct Relay {
    // Member order is part of the design. The child must be listening before the browser asks for
    // it, and destruction runs backwards: browser and master go first, which ends the child's
    // receive so that its thread can be joined.
    FakeChild child;
    LoopServer master{false};
    TestSocket browser{master.port()};
    std::string head;
    explicit Relay(std::string reply, bool hang_up = false, const char *protocol = "teCtrl")
        : child(std::move(reply), hang_up)
    {
        // Port and lookup must be in place before the request goes out, since the master resolves
        // "abc" when it handles it.
        g_fake_port = child.port();
        olv_ws_set_child_lookup(fake_lookup);
        browser.send(ws_upgrade_request(protocol, "?session=abc"));
        head = browser.recv_until("\r\n\r\n");
    }
    ~Relay() { olv_ws_set_child_lookup(nullptr); }
};

TEST(WsRelay, BytesPassBothWaysUnchanged)
{
    Relay relay("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Protocol: teCtrl\r\n\r\n" + kEarlyFrame);
    FakeChild &child = relay.child;
    TestSocket &browser = relay.browser;
    const std::string &head = relay.head;
    EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Sec-WebSocket-Protocol: teCtrl\r\n"), std::string::npos);
    // What the child sent behind its 101 arrives without waiting for more.
    EXPECT_EQ(hex(browser.recv_exact(kEarlyFrame.size())), hex(kEarlyFrame));
    // The child echoes the frame, so it returns still masked; equal bytes show that the master
    // neither unmasked nor rebuilt it in either direction.
    std::string frame = ws_client_frame(WS_OP_BINARY, "OLV 1.0\n4000\n\n0\n");
    browser.send(frame);
    EXPECT_EQ(hex(browser.recv_exact(frame.size())), hex(frame));
    std::string req = child.request();
    EXPECT_EQ(req.rfind("GET /get_te_channel?session=abc HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_NE(req.find("Sec-WebSocket-Protocol: teCtrl\r\n"), std::string::npos) << req;
    EXPECT_NE(req.find("Upgrade: websocket\r\n"), std::string::npos) << req;
    EXPECT_NE(req.find("Sec-WebSocket-Key: "), std::string::npos) << req;
    }

// A child leg that ends: what it sent still reaches the browser, and a
// browser whose child went without a close frame gets one (1011).
TEST(WsRelay, ChildLegEndingIsPassedOnWithACloseFrame)
{
    const std::string ok = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Protocol: teCtrl\r\n\r\n";
    const std::string child_close = std::string("\x88\x02\x03\xf1", 4);
    const std::string frame = std::string("\x82\x0f", 2) + "OLV 1.0\n8\n24\n80";
    // A close frame from the child is passed on and nothing is added. When none came, the master
    // supplies 03 F3, status 1011. That also covers a refusal, an answer head that never ends and
    // silence, because the browser already holds its 101 by then.
    struct Row {
        const char *what;
        std::string child_sends, browser_gets;
    } rows[] = {
        {"frame then gone", ok + frame, frame + std::string("\x88\x02\x03\xf3", 4)},
        {"close frame then gone", ok + frame + child_close, frame + child_close},
        {"bare close frame then gone", ok + frame + std::string("\x88\x00", 2), frame + std::string("\x88\x00", 2)},
        {"refused", "HTTP/1.1 400 Bad Request\r\nContent-Length: 4\r\n\r\nbody", std::string("\x88\x02\x03\xf3", 4)},
        {"endless answer", "HTTP/1.1 101 Switching Protocols\r\n" + std::string(20000, 'x'),
         std::string("\x88\x02\x03\xf3", 4)},
        {"gone before answering", "", std::string("\x88\x02\x03\xf3", 4)},
    };
    for (const Row &r : rows) {
        Relay relay(r.child_sends, true);
        ASSERT_EQ(relay.head.rfind("HTTP/1.1 101 ", 0), 0u) << relay.head;
        std::string rest = relay.browser.recv_all(3000);
        // Joins whatever head holds behind the blank line with the rest, so the result does not
        // depend on how the bytes were split between reads.
        EXPECT_EQ(hex(relay.head.substr(relay.head.find("\r\n\r\n") + 4) + rest), hex(r.browser_gets)) << r.what;
        EXPECT_TRUE(relay.browser.closed_by_peer(100)) << r.what;
    }
}

// A browser that does not read holds its child up: the master keeps a
// bounded amount for it, and nothing is lost once it reads again.
TEST(WsRelay, SlowBrowserHoldsTheChildUpAndLosesNothing)
{
    const size_t total = 48u * 1024 * 1024;
    std::string flood(total, '\0');
    // i * 7 alone repeats every 256 bytes. The shifted term changes the pattern every 4096, so a
    // lost or doubled block shows up in the comparison.
    for (size_t i = 0; i < total; i++)
        flood[i] = static_cast<char>(i * 7 + (i >> 12));
    Relay relay("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Protocol: teCtrlRaw\r\n\r\n" + flood,
                false, "teCtrlRaw");
    // Gives the flood time to pile up while the browser is not reading.
    usleep(500000);
    size_t held = 0;
    relay.master.run([&] {
        for (OlvClient *c : olv_server_state()->clients)
            held = std::max(held, evbuffer_get_length(bufferevent_get_output(c->connection)));
    });
    // The allowance is 4 MiB plus 256 KiB of slack, far below the 48 MiB sent; a master without a
    // limit could keep much more.
    EXPECT_LE(held, 4u * 1024 * 1024 + 256 * 1024);
    std::string got = relay.browser.recv_exact(total, 20000);
    // Size first, as a short read makes the comparison pointless. The contents are compared as a
    // bool so that a failure does not print 48 MiB.
    ASSERT_EQ(got.size(), total);
    EXPECT_TRUE(got == flood);
}

TEST(WsRelay, RefusedUpgradeClosesTheBrowser)
{
    Relay relay("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(relay.head.rfind("HTTP/1.1 101 ", 0), 0u) << relay.head;
    // The 101 has already gone out when the child refuses, so an HTTP error is no longer possible
    // and closing is the remaining signal.
    EXPECT_TRUE(relay.browser.closed_by_peer());
}

// These requests fail before a child is contacted, so unlike a refusal by the child they can still
// be answered with a normal HTTP error.
TEST(WsRelay, UnknownOrMissingSessionGetsAnErrorPage)
{
    olv_ws_set_child_lookup(fake_lookup);
    LoopServer master(false);
    struct Row {
        const char *query;
        const char *status, *text;
    } rows[] = {
        {"", "HTTP/1.1 500 ", "Missing argument [session]."},
        {"?session=nope", "HTTP/1.1 500 ", "Could not establish connection to host for session [nope]."},
    };
    for (const Row &r : rows) {
        TestSocket browser(master.port());
        browser.send(ws_upgrade_request("teCtrl", r.query));
        std::string reply = browser.recv_until("</html>");
        EXPECT_EQ(reply.rfind(r.status, 0), 0u) << reply;
        EXPECT_NE(reply.find(r.text), std::string::npos) << reply;
    }
    olv_ws_set_child_lookup(nullptr);
}

TEST(WsAccept, KeyAndBase64)
{
    // Leading blanks are skipped and the key ends at the next blank, so this gives the same value
    // as the clean key in the handshake test.
    char *a = olv_ws_accept_value("  dGhlIHNhbXBsZSBub25jZQ== trailing");
    EXPECT_STREQ(a, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    free(a);
    // Covers each padding case: one byte over gives two "=", two give one, and multiples of three
    // give none.
    struct Row {
        const char *in, *out;
    } rows[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const Row &r : rows) {
        char *b = base64_encode(reinterpret_cast<const unsigned char *>(r.in), strlen(r.in));
        EXPECT_STREQ(b, r.out);
        free(b);
    }
}

} // namespace

// A child's channel is its session's alone: without the id, or with another
// one, the upgrade is refused before anything else.
TEST(WsChildSession, ChannelNeedsTheSessionId)
{
    LoopServer child(true);
    // No id, a short wrong one, and one of full length that differs in its last digit, which a
    // comparison of just a prefix would accept.
    for (const char *query : {"", "?session=abc", "?session=0123456789abcdef0123456789abcdef01234568"}) {
        TestSocket s(child.port());
        s.send(ws_upgrade_request("teCtrl", query));
        std::string reply = s.recv_all();
        EXPECT_EQ(reply.rfind("HTTP/1.1 403 ", 0), 0u) << query << "\n" << reply;
        EXPECT_NE(reply.find("\"code\":15"), std::string::npos) << reply;
    }
}
