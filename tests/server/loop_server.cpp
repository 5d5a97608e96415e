/*
 * Runs the program's HTTP server inside the test process, with its event loop on a separate
 * thread, and talks to it through blocking sockets and hand-made WebSocket frames. The constructor
 * publishes the event base and the server in the global state, calls the hook, binds and installs
 * the routes before it starts the thread, so only one such server should exist at a time. Other
 * threads reach state owned by the loop through run(), which the destructor also uses to stop it.
 * On the client side, the receive calls share one buffer, so bytes read beyond what one call
 * returns wait for the next.
 */
#include <cstring>
#include "server/loop_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <event2/event.h>
#include <event2/listener.h>
#include <event2/thread.h>
#include <evhtp/evhtp.h>

#include "server/http.h"
#include "server/olv_client.h"
#include "server/server_state.h"

const char kTestSessionId[] = "0123456789abcdef0123456789abcdef01234567";

LoopServer::LoopServer(bool is_child, const std::function<void()> &before_start, const char *address)
{
    // Has to come before event_base_new: only a base created afterwards gets the locks that run()
    // needs to queue work from another thread.
    evthread_use_pthreads();
    g_olv_is_child = is_child;
    base_ = event_base_new();
    htp_ = evhtp_new(base_, nullptr);
    OlvServerState *st = olv_server_state();
    // Set only when empty and kept after the server is gone, so later child servers in the process
    // reuse it.
    if (is_child && !st->session_id)
        st->session_id = strdup(kTestSessionId);
    st->event_base = base_;
    st->web_server = htp_;
    // Runs before the bind, so TLS is configured before a connection can arrive.
    if (before_start)
        before_start();
    // Port 0 lets the kernel choose a free port, which getsockname then reads back from the
    // listener.
    evhtp_bind_socket(htp_, address, 0, 16);
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    getsockname(evconnlistener_get_fd(htp_->server), reinterpret_cast<sockaddr *>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    olv_http_install_routes(htp_, is_child);
    // Started last: connections made since the bind wait in the listen backlog and find the routes
    // installed.
    thread_ = std::thread([this] { loop(); });
}

// With EVLOOP_NO_EXIT_ON_EMPTY the loop does not return merely because it has no events. A return
// while stop_ is false is counted as an exit request, and the loop is entered again so the test
// can go on using the server.
void LoopServer::loop()
{
    while (!stop_) {
        event_base_loop(base_, EVLOOP_NO_EXIT_ON_EMPTY);
        if (!stop_)
            exits_ = exits_ + 1;
    }
}

LoopServer::~LoopServer()
{
    run([this] {
        // Clients outlive a test only in the process-wide list; drop them.
        auto &clients = olv_server_state()->clients;
        for (OlvClient *c : clients)
            olv_client_free(c);
        clients.clear();
        // Set before the break, so that loop() ends without counting this as an exit request.
        stop_ = true;
        event_base_loopbreak(base_);
    });
    thread_.join();
    // Let freed connections finish their deferred clean-up.
    event_base_loop(base_, EVLOOP_NONBLOCK);
    OlvServerState *st = olv_server_state();
    st->event_base = nullptr;
    st->web_server = nullptr;
    // The listener and the server have their events on the base, so the base is freed last.
    evhtp_unbind_socket(htp_);
    evhtp_free(htp_);
    event_base_free(base_);
}

namespace {
// Lives on the stack of run(), which does not return before done is set.
struct RunCall {
    const std::function<void()> *fn;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};
void run_cb(evutil_socket_t, short, void *arg)
{
    RunCall *c = static_cast<RunCall *>(arg);
    (*c->fn)();
    // The lock is held across the notification, so run() cannot wake up and destroy the condition
    // variable while it is still in use here.
    std::lock_guard<std::mutex> lock(c->m);
    c->done = true;
    c->cv.notify_all();
}
} // namespace

// Must not be called on the loop thread, which would then wait for a callback that only it can
// run.
void LoopServer::run(const std::function<void()> &fn)
{
    RunCall call;
    call.fn = &fn;
    // With no descriptor and no time-out value the callback becomes due at once and runs on the
    // loop thread.
    event_base_once(base_, -1, EV_TIMEOUT, run_cb, &call, nullptr);
    std::unique_lock<std::mutex> lock(call.m);
    // The predicate covers the case where fn has finished before the wait begins.
    call.cv.wait(lock, [&] { return call.done; });
}

TestSocket::TestSocket(int port)
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // After a failed connect fd_ is -1, so ok() is false and send and fill do nothing.
    if (connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

TestSocket::~TestSocket()
{
    if (fd_ >= 0)
        close(fd_);
}

void TestSocket::send(const std::string &bytes)
{
    size_t off = 0;
    while (fd_ >= 0 && off < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would kill the test. Short writes continue from off; an error ends the send
        // silently.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

// One poll and at most one read. False means time-out, close or error, but only the last two set
// eof_.
bool TestSocket::fill(int timeout_ms)
{
    if (fd_ < 0 || eof_)
        return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    pending_.append(buf, static_cast<size_t>(n));
    return true;
}

// Clamped at 0 because poll takes a negative time-out as "wait for ever".
static int remaining(std::chrono::steady_clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// On time-out or close it returns what there is, so callers must check the length. Surplus stays
// pending: asking for 2 bytes with 5 buffered leaves 3.
std::string TestSocket::recv_exact(size_t want, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pending_.size() < want && remaining(end) > 0 && fill(remaining(end))) {
    }
    size_t n = std::min(want, pending_.size());
    std::string out = pending_.substr(0, n);
    pending_.erase(0, n);
    return out;
}

// Returns through the end of the text and keeps what follows, so a WebSocket frame that arrives
// together with the upgrade reply is not lost. If the text never comes, all pending bytes are
// returned.
std::string TestSocket::recv_until(const std::string &text, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pending_.find(text) == std::string::npos && remaining(end) > 0 && fill(remaining(end))) {
    }
    size_t at = pending_.find(text);
    size_t n = at == std::string::npos ? pending_.size() : at + text.size();
    std::string out = pending_.substr(0, n);
    pending_.erase(0, n);
    return out;
}

std::string TestSocket::recv_all(int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!eof_ && remaining(end) > 0 && fill(remaining(end))) {
    }
    std::string out;
    out.swap(pending_);
    return out;
}

// Keeps reading while it waits, since the close only shows once the data before it has been taken;
// that data stays in pending_.
bool TestSocket::closed_by_peer(int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!eof_ && remaining(end) > 0)
        fill(remaining(end));
    return eof_;
}

std::string ws_client_frame(uint8_t opcode, const std::string &payload, bool masked)
{
    std::string f;
    f += static_cast<char>(0x80 | opcode);
    uint8_t mbit = masked ? 0x80 : 0;
    size_t n = payload.size();
    // The shortest length form is used: a masked 5-byte payload gives 0x85, 200 bytes give 0xFE
    // 0x00 0xC8, and anything above 65535 gives 0xFF followed by eight bytes, highest first.
    if (n < 126) {
        f += static_cast<char>(mbit | n);
    } else if (n <= 65535) {
        f += static_cast<char>(mbit | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n);
    } else {
        f += static_cast<char>(mbit | 127);
        for (int i = 7; i >= 0; i--)
            f += static_cast<char>(static_cast<uint64_t>(n) >> (8 * i));
    }
    const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked)
        f.append(reinterpret_cast<const char *>(key), 4);
    // The four key bytes repeat over the payload: 'H' (0x48) at index 0 becomes 0x48 ^ 0x12 =
    // 0x5A.
    for (size_t i = 0; i < n; i++)
        f += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    return f;
}

// Leaves bytes and both outputs untouched on false, so the caller can append more data and try
// again. The mask bit is dropped and no key is read, so it suits only unmasked frames.
bool ws_take_frame(std::string &bytes, uint8_t *opcode, std::string *payload)
{
    if (bytes.size() < 2)
        return false;
    // Read as unsigned, since a byte of 0x80 or more would otherwise be sign-extended and spoil
    // the length.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes.data());
    // For example, 0x7E 0x01 0x00 after the first byte gives a length of 256 and a header of 4
    // bytes.
    size_t len = b[1] & 0x7f, head = 2;
    if (len == 126) {
        if (bytes.size() < 4)
            return false;
        len = (static_cast<size_t>(b[2]) << 8) | b[3];
        head = 4;
    } else if (len == 127) {
        if (bytes.size() < 10)
            return false;
        len = 0;
        for (int i = 0; i < 8; i++)
            len = (len << 8) | b[2 + i];
        head = 10;
    }
    if (bytes.size() < head + len)
        return false;
    *opcode = b[0] & 0x0f;
    *payload = bytes.substr(head, len);
    bytes.erase(0, head + len);
    return true;
}

std::string ws_upgrade_request(const char *protocol_header, const char *query)
{
    std::string r = "GET /get_te_channel";
    r += query ? query : std::string("?session=") + kTestSessionId;
    r += " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (protocol_header) {
        r += "Sec-WebSocket-Protocol: ";
        r += protocol_header;
        r += "\r\n";
    }
    r += "\r\n";
    return r;
}
