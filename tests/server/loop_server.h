// An HTTP server of either role on 127.0.0.1 with an ephemeral port, its
// event loop on a thread of its own, and blocking socket helpers for tests.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

struct event_base;
struct evhtp;

class LoopServer {
public:
    // before_start runs once the server exists and before its loop runs
    // (TLS set-up).
    explicit LoopServer(bool is_child, const std::function<void()> &before_start = nullptr,
                        const char *address = "ipv4:127.0.0.1");
    ~LoopServer();
    int port() const { return port_; }
    // Runs fn on the loop thread and waits for it.
    void run(const std::function<void()> &fn);
    // How often the loop was told to exit (the child ending).
    int exit_requests() const { return exits_; }

private:
    void loop();
    event_base *base_ = nullptr;
    evhtp *htp_ = nullptr;
    int port_ = 0;
    volatile bool stop_ = false;
    volatile int exits_ = 0;
    std::thread thread_;
};

// Blocking TCP client with a receive time-out.
class TestSocket {
public:
    explicit TestSocket(int port);
    ~TestSocket();
    bool ok() const { return fd_ >= 0; }
    void send(const std::string &bytes);
    // Reads until `want` bytes have arrived, the peer closes or time runs out.
    std::string recv_exact(size_t want, int timeout_ms = 5000);
    // Reads until the text appears (returns everything read so far).
    std::string recv_until(const std::string &text, int timeout_ms = 5000);
    // Everything up to the peer's close (or the time-out).
    std::string recv_all(int timeout_ms = 5000);
    // True when the peer has closed the connection within the time.
    bool closed_by_peer(int timeout_ms = 5000);
    std::string &pending() { return pending_; }

private:
    bool fill(int timeout_ms);
    int fd_ = -1;
    bool eof_ = false;
    std::string pending_;
};

// A masked client frame.
std::string ws_client_frame(uint8_t opcode, const std::string &payload, bool masked = true);
// Splits one server frame off the front of bytes; false when incomplete.
bool ws_take_frame(std::string &bytes, uint8_t *opcode, std::string *payload);
// The upgrade request for /get_te_channel.
// The session id a child LoopServer serves; children answer only requests
// that carry it.
extern const char kTestSessionId[];
// query: null gives "?session=" + kTestSessionId; "" gives none.
std::string ws_upgrade_request(const char *protocol_header, const char *query = nullptr);
