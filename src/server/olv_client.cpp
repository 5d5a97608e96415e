// Browser connections: reading messages, sending them, closing, the idle
// ping and the blocking mode of prompts.
#include "server/olv_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "base/platform/socket.h"
#include "base/trace.h"
#include "server/http.h"
#include "server/olv_screen.h"
#include "server/server_state.h"
#include "server/websocket.h"

// Moves bytes between a libevent connection and one browser's message reader, in two modes.
// Normally the read callback takes what the loop has buffered, directly for raw clients or through
// the WebSocket frame reader, collects it in client->msg and passes each complete message to
// handle_control_message. While a prompt waits, olv_clients_set_blocking makes the sockets
// blocking, and olv_client_recv and olv_client_send work on the socket or TLS session under one
// shared deadline. Both modes share the server state's client list and prompt_blocking.
// olv_client_close frees the record and takes it off that list, which is how handle_socket_read
// learns that its client is gone.
OlvClient *olv_client_new(bufferevent *connection)
{
    // No constructor runs and free() releases the record, so its members must stay plain data. The
    // zeroes are meaningful: frame reader at its first byte, not greeted, not closing.
    OlvClient *client = static_cast<OlvClient *>(calloc(1, sizeof(OlvClient)));
    if (!client)
        return nullptr;
    client->connection = connection;
    client->sock = -1;
    client->last_visible = 1;
    client->last_activity = time(nullptr);
    olv_msg_init(&client->msg);
    return client;
}

void olv_client_add(OlvClient *client)
{
    olv_server_state()->clients.push_back(client);
}

// Does not touch the client list: a listed client must go through olv_client_close, or the list
// would keep a dangling pointer.
void olv_client_free(OlvClient *client)
{
    if (!client)
        return;
    // The peer leg outlives this one, so its back pointer is cleared, but only if it still points
    // here and not at a newer partner.
    if (client->relay_peer && client->relay_peer->relay_peer == client)
        client->relay_peer->relay_peer = nullptr;
    if (client->connection)
        bufferevent_free(client->connection);
    if (client->ws_payload)
        evbuffer_free(client->ws_payload);
    olv_msg_free(&client->msg);
    free(client);
}

// Fills in IPv4 peers only; for another family, a missing connection or a failed lookup, ip stays
// empty and port 0.
static void peer_address(OlvClient *client, int *fd, char *ip, size_t iplen, int *port)
{
    *fd = client->connection ? static_cast<int>(bufferevent_getfd(client->connection)) : -1;
    ip[0] = 0;
    *port = 0;
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (*fd >= 0 && getpeername(*fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0 &&
        sa.sin_family == AF_INET) {
        inet_ntop(AF_INET, &sa.sin_addr, ip, static_cast<socklen_t>(iplen));
        *port = ntohs(sa.sin_port);
    }
}

void olv_client_close(OlvClient *client)
{
    OlvServerState *st = olv_server_state();
    int fd, port;
    char ip[INET_ADDRSTRLEN];
    // Read before olv_client_free, which releases the connection the address comes from.
    peer_address(client, &fd, ip, sizeof(ip), &port);
    TracePrintf(TRACE_OLV, "[%d] - Lost connection [%d], SRC [%s:%d].\n", static_cast<int>(getpid()),
                fd, ip, port);
    auto &list = st->clients;
    list.erase(std::remove(list.begin(), list.end(), client), list.end());
    olv_client_free(client);
    // Only a child that has just lost its last browser goes on to consider ending.
    if (!g_olv_is_child || !list.empty())
        return;
    // Once stopping is set the session has no say and the loop is ended regardless.
    if (!st->stopping && olv_session_keeps_child())
        return;
    if (st->event_base)
        event_base_loopexit(st->event_base, nullptr);
}

// A closing connection lingers (olv_linger_begin) until the peer closes too.
void olv_client_close_after_write(OlvClient *client)
{
    // Set first, because it redirects the callbacks: reads are dropped, writes lead to
    // olv_client_flushed, and olv_client_send_buffer refuses new messages.
    client->closing = 1;
    if (!client->connection) {
        olv_client_close(client);
        return;
    }
    // From here on last_activity holds the start of the linger, which olv_client_drop_input
    // measures against.
    client->last_activity = time(nullptr);
    olv_linger_begin(client->connection);
    // The output may already be empty, so the check is made now and not left to a later write
    // callback. This can free the client.
    olv_client_flushed(client);
}

// Dropped bytes do not renew last_activity: with a linger begun at second 100, input at 105 is
// still dropped (5 is not over 5) and input at 106 closes. A silent peer is ended by the time-out
// event instead. The client may be freed on return.
void olv_client_drop_input(OlvClient *client)
{
    olv_drop_input(client->connection);
    // A peer that keeps sending is not waited for past the bound.
    if (time(nullptr) - client->last_activity > OLV_LINGER_SECONDS)
        olv_client_close(client);
}

// Waits for an empty output, then ends only the sending half; the peer's own close later arrives
// in handle_socket_event. Where half closing is not possible, as over TLS, the client is closed
// and freed here.
void olv_client_flushed(OlvClient *client)
{
    if (evbuffer_get_length(bufferevent_get_output(client->connection)) != 0)
        return;
    if (!olv_half_close(client->connection))
        olv_client_close(client);
}

void olv_client_send_buffer(OlvClient *client, evbuffer *message)
{
    if (!client || client->closing)
        return;
    if (client->raw) {
        size_t n = evbuffer_get_length(message);
        // Makes the bytes contiguous without draining them, so a broadcast can pass the same
        // buffer to the next client.
        const unsigned char *bytes = evbuffer_pullup(message, -1);
        olv_client_send(client, bytes, n);
    } else {
        olv_ws_send_frame(WS_OP_BINARY, client, message);
    }
}

void olv_send_message(OlvClient *client, int type, const char *const *args, const void *payload,
                      size_t length)
{
    evbuffer *buf = evbuffer_new();
    if (!buf)
        return;
    if (olv_build_message(buf, type, args, payload, length)) {
        if (client) {
            olv_client_send_buffer(client, buf);
        } else {
            // A send may drop a client (blocking write error), so walk a copy.
            std::vector<OlvClient *> all = olv_server_state()->clients;
            for (OlvClient *c : all)
                olv_client_send_buffer(c, buf);
        }
    }
    evbuffer_free(buf);
}

// client->input is set only for the duration of a read, so outside one there is nothing to parse
// and the answer is false.
bool olv_msg_parse_header(OlvClient *client)
{
    if (!client->input)
        return false;
    return olv_msg_parse_header_from(&client->msg, client->input);
}

bool olv_msg_is_complete(OlvClient *client)
{
    return olv_msg_complete(&client->msg);
}

// Progress is kept in client->msg, which is reset only after a complete message, so a message may
// arrive over several calls.
static void read_message_from_input(OlvClient *client)
{
    if (olv_msg_parse_header(client))
        olv_msg_read_payload_from(&client->msg, client->input);
}

// One WebSocket frame and what it asks for.
static void read_ws_frame(OlvClient *client)
{
    olv_ws_read_frame(client);
    // An unfinished frame leaves its state in the client and the next call carries on from there.
    if (client->ws_no_data || client->ws_state != WS_STATE_COMPLETE)
        return;
    // The reader is made ready for the next frame before this one is acted on. Every complete
    // frame, a pong included, counts as activity and so postpones the idle ping.
    client->ws_state = 0;
    client->ws_part_read = 0;
    client->last_activity = time(nullptr);
    switch (client->ws_opcode) {
    case WS_OP_BINARY:
        // The payload buffer is only lent as input; the pointer is cleared again so that nothing
        // later reads or frees it through this field.
        client->input = client->ws_payload;
        read_message_from_input(client);
        client->input = nullptr;
        break;
    case WS_OP_CLOSE:
        olv_ws_send_frame(WS_OP_CLOSE, client, nullptr);
        olv_client_close_after_write(client);
        break;
    case WS_OP_PING:
        // The protocol requires a pong to carry the payload of the ping it answers.
        olv_ws_send_frame(WS_OP_PONG, client, client->ws_payload);
        break;
    default:
        break;
    }
}

void olv_client_read(OlvClient *client)
{
    if (!client->raw) {
        read_ws_frame(client);
        return;
    }
    OlvServerState *st = olv_server_state();
    if (st->prompt_blocking) {
        // On success client->input is a new buffer holding one whole message, owned here and freed
        // after parsing. On failure read_failed is set and input is left as it was.
        if (!olv_read_raw_message(client))
            return;
        read_message_from_input(client);
        evbuffer_free(client->input);
        client->input = nullptr;
        return;
    }
    // Outside prompts the input is the connection's own buffer, which must not be freed here.
    client->input = bufferevent_get_input(client->connection);
    read_message_from_input(client);
    client->input = nullptr;
}

void handle_socket_read(bufferevent *bev, void *arg)
{
    OlvClient *client = static_cast<OlvClient *>(arg);
    OlvServerState *st = olv_server_state();
    evbuffer *in = bufferevent_get_input(bev);
    if (client->closing) {
        olv_client_drop_input(client);
        return;
    }
    // One callback may cover several messages, and libevent does not call again for bytes already
    // buffered until more arrive, so the loop runs until nothing more can be done.
    for (;;) {
        size_t before = evbuffer_get_length(in);
        olv_client_read(client);
        if (client->msg.too_long || client->ws_state == WS_STATE_FAILED) {
            // An oversized message or frame: this browser is dropped.
            if (client->ws_state == WS_STATE_FAILED)
                olv_client_close_after_write(client);
            else
                olv_client_close(client);
            return;
        }
        if (client->closing)
            return;
        bool completed = olv_msg_is_complete(client);
        if (completed) {
            // Replies to prompts are read only by the prompt that waits.
            handle_control_message(client);
            // A prompt raised by the message may have dropped this client.
            auto &list = st->clients;
            if (std::find(list.begin(), list.end(), client) == list.end())
                return;
            olv_msg_free(&client->msg);
            olv_msg_init(&client->msg);
        }
        size_t after = evbuffer_get_length(in);
        // With 300 bytes buffered and a first message of 120, 180 remain and the loop goes round
        // again. A round that neither completes a message nor consumes a byte must stop, or it
        // would spin. In blocking mode the waiting prompt does the reading.
        if (st->prompt_blocking || after == 0 || (!completed && after == before))
            break;
    }
}

void handle_socket_write(bufferevent *, void *arg)
{
    OlvClient *client = static_cast<OlvClient *>(arg);
    if (client->closing) {
        olv_client_flushed(client);
        return;
    }
    if (client->greeted)
        return;
    // Set before greeting, so a write callback that runs in the meantime cannot greet a second
    // time.
    client->greeted = 1;
    olv_session_greet(client);
}

void handle_socket_event(bufferevent *bev, short events, void *arg)
{
    OlvClient *client = static_cast<OlvClient *>(arg);
    if (!(events & (BEV_EVENT_EOF | BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT)))
        return;
    if (events & BEV_EVENT_ERROR) {
        // Gives 0 when no TLS error is recorded, as on a plain connection, and then nothing is
        // traced.
        unsigned long err = bufferevent_get_openssl_error(bev);
        if (err) {
            char text[256];
            ERR_error_string_n(err, text, sizeof(text));
            TracePrintf(TRACE_ERROR, "%s: %s\n", "handle_socket_event", text);
        }
    }
    // This is also the ordinary end of a lingering client: the peer closed, or the linger timed
    // out.
    olv_client_close(client);
}

void olv_idle_ping_at(time_t now)
{
    std::vector<OlvClient *> all = olv_server_state()->clients;
    for (OlvClient *c : all) {
        // Raw clients have no frames to ping with, and relay legs are left out. With ticks 10, 20
        // and 30 seconds after the last frame, the ping goes out at 30, the first tick over 24.
        if (!c->raw && !c->relay_peer && now - c->last_activity > 24)
            olv_ws_send_frame(WS_OP_PING, c, nullptr);
    }
}

void olv_idle_ping_cb(int, short, void *)
{
    olv_idle_ping_at(time(nullptr));
}

namespace {
// One deadline for all clients, meaningful only in blocking mode. The steady clock keeps it
// unaffected by changes to the wall clock.
std::chrono::steady_clock::time_point g_blocking_deadline;
}

int olv_clients_time_left_ms()
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(g_blocking_deadline -
                                                                      std::chrono::steady_clock::now())
                    .count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
}

// Bounds the next blocking call on the socket by the time left; false when
// none is left.
static bool arm_deadline(int sock)
{
    int left = olv_clients_time_left_ms();
    // A time-out of 0 must not reach the socket: olv_clients_set_nonblocking uses that value to
    // lift the bound.
    if (left <= 0)
        return false;
    sock_set_io_timeout(sock, left);
    return true;
}

void olv_clients_set_blocking(int timeout_ms)
{
    OlvServerState *st = olv_server_state();
    // A nested call keeps the first deadline, so it cannot extend a wait already running.
    if (st->prompt_blocking)
        return;
    g_blocking_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (OlvClient *c : st->clients) {
        if (!c->connection)
            continue;
        // Cached for direct access while blocking. The TLS session still belongs to the
        // connection. A client without a connection keeps sock at -1, which makes reads and sends
        // skip the direct path.
        c->sock = static_cast<int>(bufferevent_getfd(c->connection));
        c->ssl = bufferevent_openssl_get_ssl(c->connection);
        if (c->sock >= 0)
            sock_set_blocking(c->sock, true);
        st->max_client_socket = std::max(st->max_client_socket, c->sock);
    }
    st->prompt_blocking = true;
}

void olv_clients_set_nonblocking()
{
    OlvServerState *st = olv_server_state();
    if (!st->prompt_blocking)
        return;
    for (OlvClient *c : st->clients) {
        // The event loop needs non-blocking sockets without a time-out; one left blocking could
        // stall every client.
        if (c->sock >= 0) {
            sock_set_io_timeout(c->sock, 0);
            sock_set_blocking(c->sock, false);
        }
        c->sock = -1;
        c->ssl = nullptr;
    }
    st->prompt_blocking = false;
}

int olv_clients_wait_readable(std::vector<uint8_t> *ready)
{
    const auto &list = olv_server_state()->clients;
    ready->assign(list.size(), 0);
    for (;;) {
        bool any = false;
        std::vector<int> fds;
        std::vector<size_t> owner;
        for (size_t i = 0; i < list.size(); i++) {
            OlvClient *c = list[i];
            // What the loop or the TLS session already read is not seen by
            // the wait; a client without a socket is read so that it fails.
            if (c->sock < 0 || (c->connection && evbuffer_get_length(bufferevent_get_input(c->connection))) ||
                (c->ssl && SSL_pending(c->ssl) > 0)) {
                (*ready)[i] = 1;
                any = true;
            }
            if (c->sock >= 0) {
                // Clients without a socket are left out, so owner maps back to list positions:
                // sockets 7, -1, 9 give fds {7, 9} and owner {0, 2}, and fd_ready[1] sets
                // ready[2].
                fds.push_back(c->sock);
                owner.push_back(i);
            }
        }
        // With something already ready the sockets are still polled, without waiting, so that the
        // other clients get their flags too. A wait that ran out comes round again, finds no time
        // left and returns 0.
        int timeout = any ? 0 : olv_clients_time_left_ms();
        if (!any && timeout <= 0)
            return 0;
        std::vector<uint8_t> fd_ready(fds.size());
        int n = sock_wait_readable(fds.data(), fds.size(), timeout, fd_ready.data());
        if (n < 0) {
            // The next round works out the time left afresh, so signals do not stretch the
            // deadline.
            if (sock_last_error() == SOCK_ERR_INTERRUPTED)
                continue;
            return -1;
        }
        for (size_t k = 0; k < fds.size(); k++)
            if (fd_ready[k]) {
                (*ready)[owner[k]] = 1;
                any = true;
            }
        if (any)
            return 1;
    }
}

// Returns the bytes read, 0 when the peer ended the stream, or -1 on an error or a passed
// deadline. A socket time-out shows up as EAGAIN or as a TLS "want" code; the retry then ends in
// arm_deadline.
static int raw_recv(OlvClient *client, void *buffer, size_t length)
{
    for (;;) {
        if (!arm_deadline(client->sock))
            return -1;
        if (client->ssl) {
            int n = SSL_read(client->ssl, buffer, static_cast<int>(length));
            if (n > 0)
                return n;
            int e = SSL_get_error(client->ssl, n);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
                continue;
            return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        }
        ssize_t n = recv(client->sock, buffer, length, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        return static_cast<int>(n);
    }
}

// Outside blocking mode this returns what is buffered, possibly less than length. In blocking mode
// it fills the whole length unless the peer ends the stream: for 10 bytes with 4 buffered, 6 more
// are awaited. An error gives -1 even when some bytes were already copied, so the stream cannot be
// resumed after it.
int olv_client_recv(OlvClient *client, void *buffer, size_t length)
{
    evbuffer *in = client->connection ? bufferevent_get_input(client->connection) : nullptr;
    if (!olv_server_state()->prompt_blocking || client->sock < 0)
        return in ? evbuffer_remove(in, buffer, length) : -1;
    size_t got = 0;
    // Bytes the event loop already read come first.
    if (in) {
        int n = evbuffer_remove(in, buffer, length);
        if (n > 0)
            got = static_cast<size_t>(n);
    }
    while (got < length) {
        int n = raw_recv(client, static_cast<char *>(buffer) + got, length - got);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int>(got);
}

static bool raw_send(OlvClient *client, const void *bytes, size_t length)
{
    const char *p = static_cast<const char *>(bytes);
    while (length) {
        if (!arm_deadline(client->sock))
            return false;
        if (client->ssl) {
            int n = SSL_write(client->ssl, p, static_cast<int>(length));
            if (n > 0) {
                p += n;
                length -= static_cast<size_t>(n);
                continue;
            }
            int e = SSL_get_error(client->ssl, n);
            if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ)
                return false;
            // Pointer and length are unchanged here, as OpenSSL expects when a write is repeated.
            continue;
        }
        // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE would end the
        // process by default.
        ssize_t n = send(client->sock, p, length, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void olv_client_send(OlvClient *client, const void *bytes, size_t length)
{
    if (!client->connection)
        return;
    evbuffer *out = bufferevent_get_output(client->connection);
    if (!olv_server_state()->prompt_blocking || client->sock < 0) {
        evbuffer_add(out, bytes, length);
        return;
    }
    // The failed write may have stopped in the middle of a message, so anything sent after it
    // would be misread.
    if (client->send_failed)
        return;
    // What the loop had queued goes first, so the order is kept.
    size_t queued = evbuffer_get_length(out);
    bool ok = true;
    if (queued) {
        ok = raw_send(client, evbuffer_pullup(out, -1), queued);
        // Drained even after a failure: part may have gone out, and the event loop must not send
        // it again.
        evbuffer_drain(out, queued);
    }
    if (!ok || !raw_send(client, bytes, length))
        client->send_failed = 1;
}

static int recv_byte(OlvClient *client, char *c)
{
    return olv_client_recv(client, c, 1);
}

// Collects one message of the form header lines, empty line, decimal size line, payload: after
// "\n\n", "5\n" announces five more bytes. Header and size are read byte by byte because bytes
// taken past the end could not be given back. All of it is kept in the buffer, since the parser
// reads the message from its start.
bool olv_read_raw_message(OlvClient *client)
{
    evbuffer *buf = evbuffer_new();
    bool ok = buf != nullptr;
    char c, prev = 0;
    size_t lines = 0;
    // Header: up to and including two "\n" in a row.
    while (ok) {
        if (recv_byte(client, &c) != 1) {
            ok = false;
            break;
        }
        evbuffer_add(buf, &c, 1);
        if (c == '\n' && prev == '\n')
            break;
        if (c == '\n' && ++lines > static_cast<size_t>(OLV_MSG_MAX_LINES))
            ok = false;
        if (evbuffer_get_length(buf) > OLV_MSG_MAX_LINE * OLV_MSG_MAX_LINES)
            ok = false;
        prev = c;
    }
    unsigned long size = 0;
    int digits = 0;
    while (ok) {
        if (recv_byte(client, &c) != 1) {
            ok = false;
            break;
        }
        evbuffer_add(buf, &c, 1);
        if (c == '\n')
            break;
        // Other characters in the size line are kept in the buffer but do not count towards the
        // size.
        if (c >= '0' && c <= '9') {
            // Leading zeros never raise the size, so the number of digits needs its own bound.
            if (++digits > 1023) {
                ok = false;
                break;
            }
            size = size * 10 + static_cast<unsigned long>(c - '0');
            // Checked after each digit, so the number stops growing as soon as it passes the limit
            // instead of wrapping round.
            if (size > OLV_MSG_MAX_PAYLOAD)
                ok = false;
        }
    }
    char piece[1024];
    while (ok && size) {
        // A payload of 2500 bytes is read as 1024, 1024 and 452; a short piece means the peer
        // ended early and fails the message.
        size_t want = std::min(size, sizeof(piece));
        int n = olv_client_recv(client, piece, want);
        if (n != static_cast<int>(want)) {
            ok = false;
            break;
        }
        evbuffer_add(buf, piece, want);
        size -= want;
    }
    if (!ok) {
        client->read_failed = 1;
        if (buf)
            evbuffer_free(buf);
        return false;
    }
    // Ownership passes to the caller, which must free the buffer and clear the field.
    client->input = buf;
    return true;
}
