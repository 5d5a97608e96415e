// The browser channel on "/get_te_channel": WebSocket upgrade with the
// sub-protocols "teCtrl" (one message per binary frame) and "teCtrlRaw"
// (plain bytes after the upgrade), the frame reader and writer, and the
// master's relay to a child.
#pragma once
#include <cstddef>
#include <cstdint>

struct evbuffer;
struct bufferevent;
struct OlvClient;
typedef struct evhtp_request evhtp_request_t;

enum : uint8_t {
    WS_OP_CONTINUATION = 0,
    WS_OP_TEXT = 1,
    WS_OP_BINARY = 2,
    WS_OP_CLOSE = 8,
    WS_OP_PING = 9,
    WS_OP_PONG = 10,
};

enum : int {
    WS_STATE_COMPLETE = 5,
    // The frame broke the rules; a close frame has been queued.
    WS_STATE_FAILED = 6,
};

// Largest frame payload taken from a browser; a longer one closes with 1009.
constexpr uint32_t WS_MAX_FRAME = 1024 * 1024;

void get_te_channel(evhtp_request_t *request, void *arg);
OlvClient *upgrade_websocket(evhtp_request_t *request);
void olv_ws_read_frame(OlvClient *client);
// payload may be null; it is not consumed.
void olv_ws_send_frame(uint8_t opcode, OlvClient *client, evbuffer *payload);
// A close frame carrying a status code.
void olv_ws_send_close(OlvClient *client, uint16_t status);
// Writes a frame header for a payload of this length.
size_t olv_ws_frame_header(uint8_t opcode, uint64_t length, uint8_t out[10]);

char *base64_encode(const unsigned char *bytes, size_t length);
// The Sec-WebSocket-Accept value of a key; caller frees.
char *olv_ws_accept_value(const char *key);

// How the relay finds a child: its port for a session id, or -1. Set by the
// session manager.
void olv_ws_set_child_lookup(int (*lookup)(const char *session_id));
bool relay_te_channel(evhtp_request_t *request);
int check_upgrade_response(OlvClient *child_leg);
void relay_upgrade_read_cb(bufferevent *bev, void *arg);
void relay_close_cb(bufferevent *bev, short events, void *arg);
void relay_read_cb(bufferevent *bev, void *arg);
void relay_event_cb(bufferevent *bev, short events, void *arg);
