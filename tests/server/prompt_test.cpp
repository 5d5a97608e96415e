// Prompts of a child to its browsers: raw and WebSocket clients on a real
// loopback server, the prompt called on the loop thread.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "base/trace.h"
#include "server/directories.h"
#include "server/http.h"
#include "server/loop_server.h"
#include "server/olv_client.h"
#include "server/olv_prompt.h"
#include "server/server_state.h"
#include "server/websocket.h"
#include "support/tls_socket.h"
#include "session/settings_test_app.h"

using settingstest::TraceCapture;

namespace {

// One browser: raw ("teCtrlRaw") or framed ("teCtrl").
struct Browser {
    bool raw;
    std::unique_ptr<TestSocket> sock;
    // The upgrade is finished here, so a Browser that exists can exchange messages straight away.
    // Failures use EXPECT because ASSERT returns from the function, which a constructor does not
    // allow.
    Browser(int port, bool is_raw) : raw(is_raw), sock(std::make_unique<TestSocket>(port))
    {
        sock->send(ws_upgrade_request(raw ? "teCtrlRaw" : "teCtrl"));
        std::string head = sock->recv_until("\r\n\r\n");
        EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
    }
    void send(const std::string &message)
    {
        sock->send(raw ? message : ws_client_frame(WS_OP_BINARY, message));
    }
    // The next message the server sent (one frame's payload when framed).
    std::string receive(size_t raw_length)
    {
        // A raw stream has no frame boundaries, so the caller must say how many bytes to expect.
        // The framed branch ignores raw_length, which is why framed callers may pass 0.
        if (raw)
            return sock->recv_exact(raw_length);
        uint8_t op = 0;
        return frame(&op);
    }
    // The next frame the server sent ("" and op 0 when none came).
    std::string frame(uint8_t *op)
    {
        std::string payload;
        *op = 0;
        // The buffer is tried before the socket, so a second frame that came with an earlier read
        // is returned without waiting. With 100 rounds of at most 50 ms each, a missing frame
        // costs about 5 s and not a hang.
        for (int i = 0; i < 100 && !ws_take_frame(in, op, &payload); i++) {
            in += sock->recv_exact(1, 50);
            in += sock->pending();
            // Waiting for one byte wakes the loop early, and the rest of what arrived sits in
            // pending(). It has just been copied to the buffer, so leaving it there would add the
            // same bytes twice.
            sock->pending().clear();
        }
        return payload;
    }
    // Bytes received but not yet taken as a frame. They must outlive a single call because a read
    // can end in the middle of a frame.
    std::string in;
};

class Prompt : public ::testing::Test {
protected:
    void SetUp() override { g_olv_features = OLV_FEATURE_RAW_CHANNEL | OLV_FEATURE_WEB_CHANNEL; }
    // The timeout outlives a test, so a deadline shortened to 400 would otherwise carry over into
    // the next one.
    void TearDown() override { olv_prompt_set_timeout(0); }

    // Returns once the server lists the browser, not merely once the 101 reply has come. A prompt
    // started earlier could find no client. The wait is at most 500 times 10 ms, or 5 s.
    std::unique_ptr<Browser> attach(bool raw)
    {
        auto b = std::make_unique<Browser>(server.port(), raw);
        size_t want = ++attached;
        for (int i = 0; i < 500 && clients() < want; i++)
            usleep(10000);
        EXPECT_EQ(clients(), want);
        return b;
    }
    // The list belongs to the loop thread, so it is read there, and run() returns after the call
    // is done. While a prompt holds the loop this would wait for it, so tests count clients before
    // or after a prompt, not during one.
    size_t clients()
    {
        size_t n = 0;
        server.run([&] { n = olv_server_state()->clients.size(); });
        return n;
    }
    // Runs the prompt on the loop thread while the test plays the browsers.
    void prompt(const std::function<void()> &call, const std::function<void()> &browsers)
    {
        // The run lasts as long as the prompt, so it needs a thread of its own while the caller
        // plays the browsers. The join also makes the locals written by the call readable without
        // a lock.
        std::thread t([&] { server.run(call); });
        browsers();
        t.join();
    }

    LoopServer server{true};
    // Browsers attached so far. It does not drop when one leaves, so a test that reuses the server
    // must wait for zero clients and then reset this.
    size_t attached = 0;
};

// Compared byte for byte, and its length tells a raw browser how much to read. The title and text
// are those passed in ask_entry, so the two must change together.
const char kEntryRequest[] = "OLV 1.0\n4\nPassword entry\nPlease enter your password\n1\n\n0\n";
const char kYesNoRequest[] = "OLV 1.0\n5\nHost key\nAccept it?\n\n0\n";

char *ask_entry(int *flags)
{
    return client_prompt_entry("Password entry", true, "Please enter your password", flags);
}

TEST_F(Prompt, NoBrowserGivesTheEmptyResultAtOnce)
{
    // The starting values differ from the expected ones, so the checks prove that the prompt wrote
    // its results: 7 becomes 0, the dummy pointer becomes null and -1 becomes 0. The dummy pointer
    // is only compared, never followed.
    int flags = 7;
    char *text = reinterpret_cast<char *>(1);
    int yes = -1;
    server.run([&] {
        text = ask_entry(&flags);
        yes = client_prompt_yes_no("Host key", "Accept it?");
        client_report_error(true, "Boom");
        EXPECT_FALSE(olv_server_state()->prompt_blocking);
    });
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(yes, 0);
}

// One browser, raw or framed, and what it answers.
TEST_F(Prompt, AnswersOfOneBrowser)
{
    // In an entry answer the line after 4007 is the text, with percent escapes decoded, and the
    // next is the flags: "p%25 w" and 3 give "p% w" and 3. A cancelled entry still returns its
    // text, with flags 0. Where a row has two answers, the first must be passed over and the
    // second decides.
    struct Case {
        const char *name;
        bool raw;
        int kind;  // 0 entry, 1 yes/no, 2 error report
        const char *request;
        std::vector<std::string> answers;
        const char *text;  // entry: the text expected (null: none)
        int number;        // entry: flags; yes/no: the answer; error: 1 fatal
    } cases[] = {
        {"raw entry", true, 0, kEntryRequest, {"OLV 1.0\n4007\np%25 w\n3\n\n0\n"}, "p% w", 3},
        {"framed entry", false, 0, kEntryRequest, {"OLV 1.0\n4007\nsecret\n1\n\n0\n"}, "secret", 1},
        {"entry cancelled", true, 0, kEntryRequest, {"OLV 1.0\n4007\nx\n0\n\n0\n"}, "x", 0},
        {"key, then yes", false, 1, kYesNoRequest, {"OLV 1.0\n4003\nA\n\n0\n", "OLV 1.0\n4008\n1\n\n0\n"}, nullptr, 1},
        {"raw key, then yes", true, 1, kYesNoRequest, {"OLV 1.0\n4003\nA\n\n0\n", "OLV 1.0\n4008\n1\n\n0\n"}, nullptr,
         1},
        {"yes/no without arguments", true, 1, kYesNoRequest, {"OLV 1.0\n4008\n\n0\n"}, nullptr, 0},
        {"an entry answer does not end yes/no", false, 1, kYesNoRequest,
         {"OLV 1.0\n4007\nx\n1\n\n0\n", "OLV 1.0\n4008\n2\n\n0\n"}, nullptr, 2},
        {"error acknowledged", true, 2, "OLV 1.0\n6\n1\nBoom\n\n0\n", {"OLV 1.0\n4009\n\n0\n"}, nullptr, 1},
        {"framed error acknowledged", false, 2, "OLV 1.0\n6\n0\nConnection Refused\n\n0\n",
         {"OLV 1.0\n4009\n\n0\n"}, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace(TRACE_ERROR);
        auto b = attach(c.raw);
        char *text = nullptr;
        int number = -1;
        prompt(
            [&] {
                if (c.kind == 0)
                    text = ask_entry(&number);
                else if (c.kind == 1)
                    number = client_prompt_yes_no("Host key", "Accept it?");
                else if (c.kind == 2)
                    client_report_error(c.number == 1, c.number == 1 ? "Boom" : "Connection Refused");
            },
            [&] {
                // Reading the whole request first makes sure the prompt is under way before any
                // answer is sent.
                EXPECT_EQ(b->receive(strlen(c.request)), c.request);
                for (const std::string &a : c.answers)
                    b->send(a);
            });
        if (c.kind == 0) {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.text);
            EXPECT_EQ(number, c.number);
        } else if (c.kind == 1) {
            EXPECT_EQ(number, c.number);
        }
        // For the yes/no and error cases text is still null, which free accepts.
        free(text);
        // A prompt that times out logs this phrase. The row without arguments expects 0, the same
        // value a timeout gives, so only the missing log line shows that the answer itself ended
        // the prompt.
        EXPECT_EQ(trace.Count("answer from any client"), 0) << trace.Text();
        // The browser stays, and the loop reads it again: a ping is answered.
        EXPECT_EQ(clients(), 1u);
        bool blocking = true;
        server.run([&] { blocking = olv_server_state()->prompt_blocking; });
        EXPECT_FALSE(blocking);
        if (!c.raw) {
            b->sock->send(ws_client_frame(WS_OP_PING, "hi"));
            uint8_t op = 0;
            EXPECT_EQ(b->frame(&op), "hi");
            EXPECT_EQ(op, WS_OP_PONG);
        }
        // The next case must start from zero clients. With this one still listed, attach would see
        // a count of 1 before the new browser is in.
        b.reset();
        for (int i = 0; i < 500 && clients() > 0; i++)
            usleep(10000);
        attached = 0;
    }
}

TEST_F(Prompt, TwoBrowsersTheFirstAnswerDecides)
{
    auto quiet = attach(true);
    auto answering = attach(false);
    int yes = -1;
    prompt([&] { yes = client_prompt_yes_no("Host key", "Accept it?"); },
           [&] {
               EXPECT_EQ(quiet->receive(strlen(kYesNoRequest)), kYesNoRequest);
               EXPECT_EQ(answering->receive(0), kYesNoRequest);
               // The 7 shows that the number in the answer is handed back as it is, not reduced to
               // 0 or 1.
               answering->send("OLV 1.0\n4008\n7\n\n0\n");
           });
    EXPECT_EQ(yes, 7);
    EXPECT_EQ(clients(), 2u);
}

TEST_F(Prompt, ABrowserThatLeavesIsClosedAndTheOtherDecides)
{
    auto leaving = attach(false);
    auto staying = attach(true);
    char *text = nullptr;
    int flags = -1;
    prompt([&] { text = ask_entry(&flags); },
           [&] {
               EXPECT_EQ(leaving->receive(0), kEntryRequest);
               leaving.reset();
               EXPECT_EQ(staying->receive(strlen(kEntryRequest)), kEntryRequest);
               // The pause gives the server time to notice the closed connection while the prompt
               // still waits, so the answer comes after the loss.
               usleep(100000);
               staying->send("OLV 1.0\n4007\npw\n1\n\n0\n");
           });
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "pw");
    EXPECT_EQ(flags, 1);
    free(text);
    EXPECT_EQ(clients(), 1u);
}

// Nothing holds the loop beyond the prompt's deadline.
TEST_F(Prompt, SilenceOrHalfAMessageEndsAtTheDeadline)
{
    // Silence keeps the browser, but an unfinished message costs it the connection. The half frame
    // is 9 bytes: 2 of header, 4 of mask and 3 of the 18 payload bytes.
    struct Case {
        const char *name;
        bool raw;
        std::string sent;
        size_t clients_after;
    } cases[] = {
        {"silent raw browser", true, "", 1},
        {"silent framed browser", false, "", 1},
        {"half a raw message", true, "OLV 1.0\n40", 0},
        {"half a frame", false, ws_client_frame(WS_OP_BINARY, "OLV 1.0\n4008\n1\n\n0\n").substr(0, 9), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace(TRACE_ERROR);
        olv_prompt_set_timeout(400);
        auto b = attach(c.raw);
        int yes = -1;
        prompt([&] { yes = client_prompt_yes_no("Host key", "Accept it?"); },
               [&] {
                   EXPECT_EQ(b->receive(strlen(kYesNoRequest)), kYesNoRequest);
                   if (!c.sent.empty())
                       b->sock->send(c.sent);
               });
        EXPECT_EQ(yes, 0);
        EXPECT_EQ(clients(), c.clients_after);
        if (c.clients_after) {
            EXPECT_EQ(trace.Count("No yes/no answer from any client within [400] ms."), 1) << trace.Text();
        }
        b.reset();
        for (int i = 0; i < 500 && clients() > 0; i++)
            usleep(10000);
        attached = 0;
    }
}

// A browser that reads nothing fills the socket; the request's write is
// bounded by the deadline too and the browser is dropped.
TEST_F(Prompt, ABrowserThatStopsReadingIsDropped)
{
    olv_prompt_set_timeout(400);
    auto b = attach(true);
    std::string title(16 * 1024 * 1024, 'T');  // more than both socket buffers hold
    int yes = -1;
    prompt([&] { yes = client_prompt_yes_no(title.c_str(), "Accept it?"); }, [] {});
    EXPECT_EQ(yes, 0);
    EXPECT_EQ(clients(), 0u);
}


// Over TLS a read takes a whole record from the socket: an answer that came
// in the same record as a key message waits in the TLS session, not in the
// socket, and must still be seen.
TEST(PromptTls, AnAnswerBehindAKeyInOneRecordIsSeen)
{
    olvtest::TempDir dir;
    // The file names must match the cert_name and key_name set below. One self-signed certificate
    // serves as server certificate and as both CA files.
    std::string cmd = "mkdir -p '" + dir.path + "/certs' && cd '" + dir.path +
                      "/certs' && openssl req -x509 -newkey rsa:2048 -nodes -keyout serverkey.pem -out server.pem "
                      "-days 2 -subj /CN=localhost >/dev/null 2>&1 && cp server.pem ca.pem && cp server.pem cacerts.pem";
    ASSERT_EQ(system(cmd.c_str()), 0);
    set_directory(OLV_DIR_DATA, dir.path.c_str(), true);
    OlvServerState *st = olv_server_state();
    st->ssl_enabled = true;
    // Allocated with strdup because the cleanup at the end releases both names with free.
    st->cert_name = strdup("server");
    st->key_name = strdup("serverkey");
    g_olv_features = OLV_FEATURE_RAW_CHANNEL | OLV_FEATURE_WEB_CHANNEL;
    int setup = -1;
    {
        // The TLS setup runs as part of starting the server, so its result can be checked as soon
        // as the constructor returns. The enclosing block destroys the server before the contexts
        // it uses are freed.
        LoopServer server(true, [&] { setup = olv_http_setup_tls(olv_server_state()); });
        ASSERT_EQ(setup, 0);
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        olvtest::TlsSocket tls(ctx, server.port());
        ASSERT_TRUE(tls.ok());
        tls.write(ws_upgrade_request("teCtrlRaw"));
        EXPECT_EQ(tls.read_until("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
        for (int i = 0; i < 500; i++) {
            size_t n = 0;
            server.run([&] { n = olv_server_state()->clients.size(); });
            if (n)
                break;
            usleep(10000);
        }
        // If the second message went unseen, the prompt would end after 5 s with 0 and fail the
        // check, not hang the test.
        olv_prompt_set_timeout(5000);
        int yes = -1;
        std::thread t([&] { server.run([&] { yes = client_prompt_yes_no("Host key", "Accept it?"); }); });
        EXPECT_EQ(tls.read_until("\n\n0\n"), kYesNoRequest);
        // Both messages go out in one write so that they share a record. Two writes would make two
        // records and miss the case under test.
        tls.write("OLV 1.0\n4003\nA\n\n0\nOLV 1.0\n4008\n1\n\n0\n");
        t.join();
        EXPECT_EQ(yes, 1);
        olv_prompt_set_timeout(0);
        tls.close();
        SSL_CTX_free(ctx);
    }
    SSL_CTX_free(st->client_ssl_ctx);
    st->client_ssl_ctx = nullptr;
    st->server_ssl_ctx = nullptr;
    if (st->ssl_config)
        olv_http_free_tls_config(st->ssl_config);
    st->ssl_config = nullptr;
    // The server state is shared by the whole process, so names and flags are put back for tests
    // that run later without TLS.
    free(st->cert_name);
    free(st->key_name);
    st->cert_name = st->key_name = nullptr;
    st->ssl_enabled = false;
}

} // namespace
