// WebSocket upgrade, frames and the master's relay.
#include "server/websocket.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <evhtp/evhtp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include "base/platform/socket.h"
#include "base/trace.h"
#include "server/http.h"
#include "server/olv_client.h"
#include "server/server_state.h"

static const char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Encodes through OpenSSL into a malloc'd buffer that the caller releases with free(); null when
// the allocation fails.
char *base64_encode(const unsigned char *bytes, size_t length)
{
    // Four characters for each three bytes begun, plus the terminator: a 20-byte SHA-1 digest
    // needs 4 * 7 + 1 = 29.
    size_t cap = 4 * ((length + 2) / 3) + 1;
    char *out = static_cast<char *>(malloc(cap));
    if (!out)
        return nullptr;
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out), bytes, static_cast<int>(length));
    out[n < 0 ? 0 : n] = 0;
    return out;
}

// Builds the reply value: the trimmed key with the GUID appended is hashed with SHA-1 and the
// digest put in base64. The key must not be null; the result is null when base64_encode finds no
// memory.
char *olv_ws_accept_value(const char *key)
{
    while (*key == ' ' || *key == '\t')
        key++;
    // The key ends at the first blank after it, the same cut valid_key makes, so the text that was
    // checked is the text that gets hashed.
    size_t n = strcspn(key, " \t");
    std::string text(key, n);
    text += kAcceptGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    return base64_encode(digest, sizeof(digest));
}

static void plain_reply(evhtp_request_t *request, int status, const char *body)
{
    if (body)
        evbuffer_add(request->buffer_out, body, strlen(body));
    http_send_raw_reply(request, status, false);
}

// A key is the base64 of 16 bytes (taken as the accept value takes it).
static bool valid_key(const char *key)
{
    while (*key == ' ' || *key == '\t')
        key++;
    size_t n = strcspn(key, " \t");
    // 16 bytes are five groups of three and one byte over: 5 * 4 + 4 = 24 characters, the last two
    // of them padding.
    if (n != 24 || key[22] != '=' || key[23] != '=')
        return false;
    // EVP_DecodeBlock counts the padding as data, so 24 characters give 18 bytes and not 16. The
    // buffer must hold all 18; a character outside the alphabet gives -1 and fails the test.
    unsigned char out[18];
    return EVP_DecodeBlock(out, reinterpret_cast<const unsigned char *>(key), 24) == 18;
}

// Returns a client that owns the upgraded connection, or null. On the refusals the reply has
// already been sent here, so a caller that gets null just returns. The client starts without a
// connection and receives one only from the 101 reply at the end.
OlvClient *upgrade_websocket(evhtp_request_t *request)
{
    if (request->method != htp_method_GET) {
        evhtp_headers_add_header(request->headers_out, evhtp_header_new("Accept", "GET", 0, 0));
        http_send_raw_reply(request, 405, false);
        return nullptr;
    }
    OlvClient *client = olv_client_new(nullptr);
    if (!client) {
        TracePrintf(TRACE_ERROR, "%s: %s\n", "upgrade_websocket", strerror(errno));
        send_error_page(request, OLV_SYSTEM_ERROR, "Memory allocation error");
        return nullptr;
    }
    const char *upgrade = evhtp_header_find(request->headers_in, "Upgrade");
    const char *protocol = evhtp_header_find(request->headers_in, "Sec-WebSocket-Protocol");
    const char *key = evhtp_header_find(request->headers_in, "Sec-WebSocket-Key");
    const char *version = evhtp_header_find(request->headers_in, "Sec-WebSocket-Version");
    // The null tests stand before the compares that use the same header, so a missing header ends
    // the chain early. Upgrade is matched without regard to case, the version exactly.
    if (!upgrade || !key || strcasecmp(upgrade, "websocket") != 0 || !version ||
        strcmp(version, "13") != 0 || !valid_key(key)) {
        // The one version spoken here.
        evhtp_headers_add_header(request->headers_out, evhtp_header_new("Sec-WebSocket-Version", "13", 0, 0));
        plain_reply(request, 400, "Invalid request for WebSocket resource.");
        olv_client_free(client);
        return nullptr;
    }
    // Only the first name of the list counts: "teCtrl, teCtrlRaw" gives a length of 6 and the
    // framed channel. Comparing the length as well keeps "teCtrlRaw" from matching as "teCtrl".
    // Without the header, raw stays as olv_client_new left it.
    if (protocol) {
        size_t first = strcspn(protocol, ",");
        if (first == 6 && strncmp(protocol, "teCtrl", 6) == 0) {
            client->raw = 0;
        } else if (first == 9 && strncmp(protocol, "teCtrlRaw", 9) == 0) {
            client->raw = 1;
        } else {
            plain_reply(request, 400, "Unsupported WebSocket protocol, use teCtrl or teCtrlRaw.");
            olv_client_free(client);
            return nullptr;
        }
    }
    // Which feature bit is needed depends on raw, so this check has to follow the protocol choice.
    uint32_t needed = client->raw ? OLV_FEATURE_RAW_CHANNEL : OLV_FEATURE_WEB_CHANNEL;
    if (!(g_olv_features & needed)) {
        plain_reply(request, 403, "Feature not enabled");
        olv_client_free(client);
        return nullptr;
    }
    char *accept = olv_ws_accept_value(key);
    if (!accept) {
        send_error_page(request, OLV_SYSTEM_ERROR, "Memory allocation error");
        olv_client_free(client);
        return nullptr;
    }
    evhtp_headers_t *out = request->headers_out;
    evhtp_headers_add_header(out, evhtp_header_new("Upgrade", "websocket", 0, 0));
    evhtp_headers_add_header(out, evhtp_header_new("Connection", "Upgrade", 0, 0));
    // The last argument makes evhtp copy the value, which is why accept can be freed right after.
    // The other headers use string literals and need no copy.
    evhtp_headers_add_header(out, evhtp_header_new("Sec-WebSocket-Accept", accept, 0, 1));
    evhtp_headers_add_header(out, evhtp_header_new("Sec-WebSocket-Protocol",
                                                   client->raw ? "teCtrlRaw" : "teCtrl", 0, 0));
    free(accept);
    // The 101 reply hands over the connection. If none comes back there is nothing left to answer
    // on, and just the client is released.
    client->connection = http_send_raw_reply(request, 101, true);
    if (!client->connection) {
        olv_client_free(client);
        return nullptr;
    }
    return client;
}

// A child process serves the channel itself; the master passes the request to the relay. After the
// upgrade the client lives on through the callbacks and olv_client_add, not through this function.
void get_te_channel(evhtp_request_t *request, void *)
{
    OlvServerState *st = olv_server_state();
    if (!g_olv_is_child) {
        relay_te_channel(request);
        return;
    }
    OlvClient *client = upgrade_websocket(request);
    if (!client)
        return;
    bufferevent_setcb(client->connection, handle_socket_read, handle_socket_write,
                      handle_socket_event, client);
    bufferevent_enable(client->connection, EV_READ | EV_WRITE);
    olv_client_add(client);
    // A browser has arrived, so the connect timeout is cancelled. Clearing the pointer keeps a
    // second connection from freeing the event again.
    if (st->connect_timeout_event) {
        event_free(st->connect_timeout_event);
        st->connect_timeout_event = nullptr;
    }
}

// Reads up to n bytes of the frame; blocking mode waits for all of them.
static int ws_take(OlvClient *client, void *buf, size_t n)
{
    if (olv_server_state()->prompt_blocking && client->sock >= 0)
        return olv_client_recv(client, buf, n);
    // May give fewer bytes than asked, down to 0 on an empty buffer. Callers therefore keep their
    // progress in the client and not in locals.
    return evbuffer_remove(bufferevent_get_input(client->connection), buf, n);
}

// The failed state sticks: olv_ws_read_frame returns at once when it sees it, because after a
// broken header the start of the next frame is unknown.
static void ws_fail(OlvClient *client, uint16_t status)
{
    olv_ws_send_close(client, status);
    client->ws_state = WS_STATE_FAILED;
}

// Reads one frame as a state machine: 0 first byte, 1 second byte, 2 extended length, 3 mask, 4
// payload, then WS_STATE_COMPLETE. All progress is kept in the client, so a call may stop at any
// byte and the next one resumes there. A finished frame lies unmasked in ws_payload, and nothing
// more is read until the state is set back to 0.
void olv_ws_read_frame(OlvClient *client)
{
    client->ws_no_data = 0;
    if (!client->connection || client->ws_state == WS_STATE_FAILED)
        return;
    bool blocking = olv_server_state()->prompt_blocking;
    for (;;) {
        uint8_t b;
        switch (client->ws_state) {
        case 0:
            if (ws_take(client, &b, 1) != 1)
                goto nothing;
            // The top bit marks the last fragment, the low four bits are the opcode: 0x82 is a
            // whole binary frame.
            client->ws_fin = b >> 7;
            client->ws_opcode = b & 0x0f;
            // No extension is agreed, so the reserved bits and opcodes
            // must not appear.
            if ((b & 0x70) || (client->ws_opcode > WS_OP_BINARY && client->ws_opcode < WS_OP_CLOSE) ||
                client->ws_opcode > WS_OP_PONG) {
                ws_fail(client, 1002);
                return;
            }
            client->ws_state = 1;
            break;
        case 1:
            if (ws_take(client, &b, 1) != 1)
                goto nothing;
            client->ws_masked = b >> 7;
            // Browsers always mask; an unmasked frame is a protocol error.
            if (!client->ws_masked) {
                ws_fail(client, 1002);
                return;
            }
            b &= 0x7f;
            // Control frames come whole and short.
            if (client->ws_opcode >= WS_OP_CLOSE && (!client->ws_fin || b > 125)) {
                ws_fail(client, 1002);
                return;
            }
            client->ws_part_read = 0;
            // Values up to 125 are the length itself; 126 announces two more length bytes and 127
            // eight. A second byte of 0xFE is the mask bit plus 126, so two bytes follow.
            if (b >= 126) {
                client->ws_ext_size = b == 126 ? 2 : 8;
                client->ws_state = 2;
            } else {
                client->ws_left = b;
                client->ws_state = 3;
            }
            break;
        case 2: {
            // Continues behind the length bytes that earlier calls already stored, asking just for
            // the missing ones.
            int n = ws_take(client, client->ws_ext + client->ws_part_read,
                            static_cast<size_t>(client->ws_ext_size - client->ws_part_read));
            if (n <= 0)
                goto nothing;
            client->ws_part_read += n;
            if (client->ws_part_read < client->ws_ext_size)
                goto nothing;
            // The length arrives with its high byte first: 01 00 gives 256.
            uint64_t len = 0;
            for (int i = 0; i < client->ws_ext_size; i++)
                len = (len << 8) | client->ws_ext[i];
            // Tested while still 64 bits wide; narrowed first, a huge length could wrap to a small
            // one and pass.
            if (len > WS_MAX_FRAME) {
                ws_fail(client, 1009);
                return;
            }
            client->ws_left = static_cast<uint32_t>(len);
            client->ws_part_read = 0;
            client->ws_state = 3;
            break;
        }
        case 3: {
            int n = ws_take(client, client->ws_mask + client->ws_part_read,
                            static_cast<size_t>(4 - client->ws_part_read));
            if (n <= 0)
                goto nothing;
            client->ws_part_read += n;
            if (client->ws_part_read < 4)
                goto nothing;
            client->ws_part_read = 0;
            // The previous frame's payload is released here, once the next mask is complete.
            // Whoever uses ws_payload must be done with it by then.
            if (client->ws_payload)
                evbuffer_free(client->ws_payload);
            client->ws_payload = evbuffer_new();
            client->ws_mask_pos = 0;
            client->ws_state = 4;
            break;
        }
        case 4: {
            // An empty frame is complete without a read. Asking for 0 bytes would return 0, look
            // like missing input and leave the frame unfinished for good.
            if (client->ws_left == 0) {
                client->ws_state = WS_STATE_COMPLETE;
                return;
            }
            unsigned char piece[4096];
            size_t want = std::min<size_t>(client->ws_left, sizeof(piece));
            int n = ws_take(client, piece, want);
            if (n <= 0)
                goto nothing;
            // ws_mask_pos runs on across pieces, so a piece may end anywhere: after a first piece
            // of 5 bytes the next one starts with mask byte 1.
            for (int i = 0; i < n; i++)
                piece[i] ^= client->ws_mask[client->ws_mask_pos++ % 4];
            evbuffer_add(client->ws_payload, piece, static_cast<size_t>(n));
            client->ws_left -= static_cast<uint32_t>(n);
            if (client->ws_left == 0) {
                client->ws_state = WS_STATE_COMPLETE;
                return;
            }
            break;
        }
        default:
            return;
        }
    }
nothing:
    // Input ran out in the middle of a frame. Only blocking mode reports this through ws_no_data;
    // otherwise the kept state is enough for the next call.
    if (blocking)
        client->ws_no_data = 1;
}

// Returns the header size, 2, 4 or 10 bytes. The final bit is set and the mask bit left clear, as
// a server's frames require. A binary payload of 5 bytes gives 82 05, one of 300 bytes gives 82 7E
// 01 2C.
size_t olv_ws_frame_header(uint8_t opcode, uint64_t length, uint8_t out[10])
{
    out[0] = static_cast<uint8_t>(0x80 | opcode);
    if (length < 126) {
        out[1] = static_cast<uint8_t>(length);
        return 2;
    }
    if (length <= 65535) {
        out[1] = 126;
        out[2] = static_cast<uint8_t>(length >> 8);
        out[3] = static_cast<uint8_t>(length);
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; i++)
        out[2 + i] = static_cast<uint8_t>(length >> (56 - 8 * i));
    return 10;
}

// Does nothing without a connection. A null or empty payload sends the two-byte header alone.
void olv_ws_send_frame(uint8_t opcode, OlvClient *client, evbuffer *payload)
{
    if (!client || !client->connection)
        return;
    size_t len = payload ? evbuffer_get_length(payload) : 0;
    uint8_t head[10];
    size_t hl = olv_ws_frame_header(opcode, len, head);
    // Header and payload in one write, never a lone small header.
    std::string frame(reinterpret_cast<const char *>(head), hl);
    // The pullup makes the payload contiguous without draining it, so the caller still owns a full
    // buffer and must free it.
    if (len)
        frame.append(reinterpret_cast<const char *>(evbuffer_pullup(payload, -1)), len);
    olv_client_send(client, frame.data(), frame.size());
}

void olv_ws_send_close(OlvClient *client, uint16_t status)
{
    evbuffer *buf = evbuffer_new();
    if (!buf)
        return;
    // The status goes out high byte first: 1011 becomes 03 F3.
    uint8_t code[2] = {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
    evbuffer_add(buf, code, 2);
    olv_ws_send_frame(WS_OP_CLOSE, client, buf);
    evbuffer_free(buf);
}

// ---- relay ----------------------------------------------------------------

static int (*g_child_port_lookup)(const char *session_id) = nullptr;

// Until this is called the pointer is null and relay_te_channel treats each session as having no
// port.
void olv_ws_set_child_lookup(int (*lookup)(const char *session_id))
{
    g_child_port_lookup = lookup;
}

// Bytes one leg may hold for its peer before the relay stops reading the
// other side until they are written.
constexpr size_t kRelayHighWater = 4 * 1024 * 1024;

static void relay_write_cb(bufferevent *bev, void *arg);
static void pass_on(OlvClient *from, OlvClient *to);

// The leg is dropped once what it holds is written and its peer has closed
// (or the time runs out); what it still reads is dropped.
static void close_leg_after_write(OlvClient *leg)
{
    // The link is cut first, so that no later callback on this leg reaches a peer that is being
    // closed.
    leg->relay_peer = nullptr;
    if (leg->connection) {
        // forward may have left a raised low mark here. The callback would then come with up to
        // that many bytes still unwritten, while a closing leg needs it on an empty buffer.
        bufferevent_setwatermark(leg->connection, EV_WRITE, 0, 0);
        // During the upgrade phase the legs have no write callback, so it has to be installed
        // before waiting for the output to drain.
        bufferevent_setcb(leg->connection, relay_read_cb, relay_write_cb, relay_event_cb, leg);
    }
    olv_client_close_after_write(leg);
}

// One leg has ended: what it still held goes to its peer, a browser whose
// child went without a close frame gets one (1011), and the peer is closed
// once all of that is written.
static void end_leg(OlvClient *leg)
{
    OlvClient *peer = leg->relay_peer;
    leg->relay_peer = nullptr;
    if (peer && !peer->closing) {
        // pass_on is used directly, without forward's high-water check, because this leg is about
        // to go and could not be resumed. It also has to run before the next test, since the bytes
        // it passes may hold the child's close frame.
        if (leg->connection && peer->connection)
            pass_on(leg, peer);
        // A raw browser channel has no frames, so a close frame would turn up there as stray data.
        if (leg->relay_is_child && !peer->raw && !leg->relay_saw_close)
            olv_ws_send_close(peer, 1011);
        close_leg_after_write(peer);
    }
    // Reached also when the peer is missing or already closing; in that case the peer is left to
    // finish by itself.
    olv_client_close(leg);
}

// Joins a browser to the child process that owns its session. The child leg is set up first, while
// an HTTP error can still be sent; after the browser's 101 a failure can be told only inside the
// channel. True means both legs are linked and waiting for the child's answer.
bool relay_te_channel(evhtp_request_t *request)
{
    OlvServerState *st = olv_server_state();
    const char *id = olv_query_param(request, "session");
    if (!id) {
        send_error_page(request, OLV_MISSING_ARGUMENT, "session");
        return false;
    }
    int port = g_child_port_lookup ? g_child_port_lookup(id) : -1;
    const char *protocol = evhtp_header_find(request->headers_in, "Sec-WebSocket-Protocol");
    // A missing lookup function and an unknown session both arrive here as -1.
    if (port <= 0 || port > 65535) {
        send_error_page(request, OLV_CONNECT_FAILED, id);
        return false;
    }
    if (!protocol) {
        // The child would have to guess the channel; refuse plainly.
        plain_reply(request, 400, "Invalid request for WebSocket resource.");
        return false;
    }
    bufferevent *bev = nullptr;
    if (st->ssl_enabled && st->client_ssl_ctx) {
        SSL *ssl = SSL_new(st->client_ssl_ctx);
        if (ssl)
            bev = bufferevent_openssl_socket_new(st->event_base, -1, ssl, BUFFEREVENT_SSL_CONNECTING,
                                                 BEV_OPT_CLOSE_ON_FREE);
    } else {
        bev = bufferevent_socket_new(st->event_base, -1, BEV_OPT_CLOSE_ON_FREE);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect to the loopback address just starts here; its outcome comes later as an event on
    // the bufferevent. A negative result means it could not even be started.
    if (!bev || bufferevent_socket_connect(bev, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) < 0) {
        if (bev)
            bufferevent_free(bev);
        send_error_page(request, OLV_CONNECT_FAILED, id);
        return false;
    }
    // The bufferevent was made with descriptor -1 and gets its socket during the connect call, so
    // this cannot come earlier.
    sock_set_nodelay(static_cast<int>(bufferevent_getfd(bev)));
    // Once the client exists, the failure path below frees the client and no longer the
    // bufferevent directly.
    OlvClient *child = olv_client_new(bev);
    if (!child) {
        bufferevent_free(bev);
        send_error_page(request, OLV_CONNECT_FAILED, id);
        return false;
    }
    child->raw = 1;
    child->relay_is_child = 1;
    unsigned char raw_key[16];
    srand(static_cast<unsigned>(time(nullptr)));
    for (unsigned char &b : raw_key)
        b = static_cast<unsigned char>(rand() % 255);
    char *key = base64_encode(raw_key, sizeof(raw_key));
    // Queued before the connection is up; libevent sends it when the connect, and the TLS
    // handshake if there is one, is done. The browser's protocol list is passed on as it came, so
    // that the child makes the same choice from it.
    evbuffer_add_printf(bufferevent_get_output(bev),
                        "GET /get_te_channel?session=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                        "Connection: Upgrade\r\nUpgrade: websocket\r\n"
                        "Sec-WebSocket-Protocol: %s\r\nSec-WebSocket-Key: %s\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n",
                        id, port, protocol, key ? key : "");
    free(key);
    OlvClient *browser = upgrade_websocket(request);
    if (!browser) {
        olv_client_free(child);
        return false;
    }
    // The child answers with the protocol the browser got.
    child->raw = browser->raw;
    // Both links are set before the callbacks go in, because those follow relay_peer to the other
    // leg.
    child->relay_peer = browser;
    browser->relay_peer = child;
    bufferevent_setcb(bev, relay_upgrade_read_cb, nullptr, relay_close_cb, child);
    bufferevent_enable(bev, EV_READ | EV_WRITE);
    // No read callback for the browser yet: what it sends early stays in its input buffer until
    // relay_upgrade_read_cb forwards it.
    bufferevent_setcb(browser->connection, nullptr, nullptr, relay_close_cb, browser);
    bufferevent_enable(browser->connection, EV_WRITE);
    return true;
}

// Follows the child's frames over bytes about to pass: only the headers are
// read (server frames are short-headed and unmasked), payloads are skipped.
static void track_child_frames(OlvClient *leg, evbuffer *in)
{
    // Nothing is removed from the buffer here, so the call has to come before the bytes are moved.
    // A frame may be split anywhere between calls; relay_left, relay_head and relay_head_len carry
    // the position over.
    size_t len = evbuffer_get_length(in);
    size_t pos = 0;
    while (pos < len) {
        // Inside a payload: skip to its end or to the end of the buffer, whichever comes first.
        if (leg->relay_left) {
            size_t skip = static_cast<size_t>(std::min<uint64_t>(leg->relay_left, len - pos));
            pos += skip;
            leg->relay_left -= skip;
            continue;
        }
        // The first two bytes tell how long the header is.
        auto head_size = [leg] {
            if (leg->relay_head_len < 2)
                return size_t{2};
            uint8_t n7 = leg->relay_head[1] & 0x7f;
            // A length byte of 126 gives 2 + 2 = 4 and 127 gives 2 + 8 = 10. A set mask bit would
            // add 4, so relay_head must have room for 14 bytes.
            return size_t{2} + (n7 == 126 ? 2 : n7 == 127 ? 8 : 0) + ((leg->relay_head[1] & 0x80) ? 4 : 0);
        };
        // The size is asked for again on each turn, since it can grow once the second byte is in.
        // With 82 7E at the end of one read, two bytes are kept and the next read adds 01 2C, for
        // a payload of 300.
        while (leg->relay_head_len < head_size() && pos < len) {
            evbuffer_ptr at;
            evbuffer_ptr_set(in, &at, pos, EVBUFFER_PTR_SET);
            size_t take = std::min(head_size() - leg->relay_head_len, len - pos);
            evbuffer_copyout_from(in, &at, leg->relay_head + leg->relay_head_len, take);
            leg->relay_head_len = static_cast<uint8_t>(leg->relay_head_len + take);
            pos += take;
        }
        // The buffer ended inside a header; the part already copied waits in relay_head.
        if (leg->relay_head_len < head_size())
            break;
        uint8_t n7 = leg->relay_head[1] & 0x7f;
        uint64_t payload = n7;
        int ext = n7 == 126 ? 2 : n7 == 127 ? 8 : 0;
        if (ext) {
            payload = 0;
            for (int i = 0; i < ext; i++)
                payload = (payload << 8) | leg->relay_head[2 + i];
        }
        // Set from each complete header, so it tells whether the latest frame begun was a close
        // frame, even if its payload is still on the way.
        leg->relay_saw_close = (leg->relay_head[0] & 0x0f) == WS_OP_CLOSE;
        leg->relay_left = payload;
        leg->relay_head_len = 0;
    }
}

// Both connections must exist; the callers check that. Frames are followed only from a child to a
// framed browser, the one case in which end_leg may have to add a close frame.
static void pass_on(OlvClient *from, OlvClient *to)
{
    evbuffer *in = bufferevent_get_input(from->connection);
    if (from->relay_is_child && !to->raw)
        track_child_frames(from, in);
    // Moves the whole input over and leaves it empty.
    evbuffer_add_buffer(bufferevent_get_output(to->connection), in);
}

// Does nothing when the peer is gone or closing; the bytes then stay in the input buffer.
static void forward(OlvClient *from)
{
    OlvClient *to = from->relay_peer;
    if (!to || !to->connection || !from->connection || to->closing)
        return;
    pass_on(from, to);
    evbuffer *out = bufferevent_get_output(to->connection);
    // A peer that does not take what it gets stops the other side; its
    // write callback starts it again.
    if (evbuffer_get_length(out) > kRelayHighWater) {
        // Above 4 MiB waiting for the peer, this side stops reading, and the raised low mark makes
        // the peer's write callback come once its output is down to 2 MiB. Resuming there and not
        // at 0 keeps the flow from stalling.
        bufferevent_disable(from->connection, EV_READ);
        bufferevent_setwatermark(to->connection, EV_WRITE, kRelayHighWater / 2, 0);
    }
}

static void relay_write_cb(bufferevent *bev, void *arg)
{
    OlvClient *leg = static_cast<OlvClient *>(arg);
    if (leg->closing) {
        olv_client_flushed(leg);
        return;
    }
    OlvClient *peer = leg->relay_peer;
    // Back to the normal mark, reporting when the output is empty; the forward below may raise it
    // again.
    bufferevent_setwatermark(bev, EV_WRITE, 0, 0);
    if (peer && peer->connection && !peer->closing) {
        // Reading alone is not enough: bytes taken in before the stop may already lie in the
        // peer's input with no new event to announce them, so they are forwarded at once.
        bufferevent_enable(peer->connection, EV_READ);
        forward(peer);
    }
}

static bool header_is(const std::string &line, const char *name, std::string *value)
{
    // The name has to fill the line up to the colon exactly, so "Upgrade" does not match
    // "Upgrade-Insecure-Requests: 1".
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon != strlen(name) ||
        strncasecmp(line.c_str(), name, colon) != 0)
        return false;
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t'))
        v++;
    *value = line.substr(v);
    return true;
}

// Longest upgrade answer taken from a child.
constexpr size_t kMaxUpgradeHead = 16 * 1024;

// Returns -1 while the head is incomplete, 0 for a refusal and 1 for an accepted upgrade. With -1
// nothing is consumed and the next read tries again; a complete head is removed, and what follows
// it stays in the input as channel data.
int check_upgrade_response(OlvClient *leg)
{
    evbuffer *in = bufferevent_get_input(leg->connection);
    evbuffer_ptr end = evbuffer_search(in, "\r\n\r\n", 4, nullptr);
    if (end.pos < 0)
        return evbuffer_get_length(in) > kMaxUpgradeHead ? 0 : -1;
    // The limit must also hold when a long head and its end arrive together, a case the test above
    // does not see.
    if (static_cast<size_t>(end.pos) > kMaxUpgradeHead)
        return 0;
    // The match starts at the line end of the last header; adding 4 takes in that line end and the
    // blank line.
    size_t len = static_cast<size_t>(end.pos) + 4;
    std::string head(len, 0);
    evbuffer_remove(in, head.data(), len);
    std::string status, connection, upgrade, protocol;
    bool have_protocol = false;
    size_t pos = 0;
    bool first = true;
    while (pos < head.size()) {
        size_t eol = head.find("\r\n", pos);
        if (eol == std::string::npos || eol == pos)
            break;
        std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        if (first) {
            status = line;
            first = false;
            continue;
        }
        std::string v;
        if (header_is(line, "Connection", &v))
            connection = v;
        else if (header_is(line, "Upgrade", &v))
            upgrade = v;
        else if (header_is(line, "Sec-WebSocket-Protocol", &v)) {
            protocol = v;
            have_protocol = true;
        }
    }
    // The status line has to match exactly, the two header values without regard to case. If a
    // header is repeated, its last value counts.
    if (status != "HTTP/1.1 101 Switching Protocols" || strcasecmp(connection.c_str(), "Upgrade") != 0 ||
        strcasecmp(upgrade.c_str(), "WebSocket") != 0 || !have_protocol)
        return 0;
    // relay_te_channel copied raw from the browser's leg, so the child must have picked the
    // protocol the browser was already told.
    return protocol == (leg->raw ? "teCtrlRaw" : "teCtrl") ? 1 : 0;
}

void relay_upgrade_read_cb(bufferevent *, void *arg)
{
    OlvClient *child = static_cast<OlvClient *>(arg);
    int r = check_upgrade_response(child);
    if (r < 0)
        return;
    OlvClient *browser = child->relay_peer;
    if (r == 0 || !browser) {
        // What follows a refusal is no channel's bytes; the browser, which
        // already has its 101, only hears that the channel failed.
        olv_drop_input(child->connection);
        end_leg(child);
        return;
    }
    // Both legs leave the upgrade phase together, with callbacks in place before either one's
    // bytes move.
    for (OlvClient *leg : {child, browser}) {
        bufferevent_setcb(leg->connection, relay_read_cb, relay_write_cb, relay_event_cb, leg);
        bufferevent_enable(leg->connection, EV_READ | EV_WRITE);
        olv_client_add(leg);
    }
    // What came with the 101, and what the browser sent meanwhile, goes now.
    forward(child);
    forward(browser);
}

void relay_close_cb(bufferevent *, short events, void *arg)
{
    // The event for a successful connect also lands here and has to be ignored.
    if (!(events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)))
        return;
    OlvClient *leg = static_cast<OlvClient *>(arg);
    if (!leg->relay_is_child) {
        // The browser left before the child answered: nothing to pass on.
        olv_client_free(leg->relay_peer);
        olv_client_free(leg);
        return;
    }
    // The child went before it answered: the browser hears that the
    // channel failed.
    olv_drop_input(leg->connection);
    end_leg(leg);
}

void relay_read_cb(bufferevent *, void *arg)
{
    OlvClient *leg = static_cast<OlvClient *>(arg);
    // A closing leg has no peer to forward to, and it still has to drop its input while the output
    // drains.
    if (leg->closing) {
        olv_client_drop_input(leg);
        return;
    }
    forward(leg);
}

void relay_event_cb(bufferevent *, short events, void *arg)
{
    if (!(events & (BEV_EVENT_EOF | BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT)))
        return;
    OlvClient *leg = static_cast<OlvClient *>(arg);
    // The other end has closed as well, or the time ran out, so there is nothing to wait for and
    // the leg goes at once.
    if (leg->closing) {
        olv_client_close(leg);
        return;
    }
    end_leg(leg);
}
