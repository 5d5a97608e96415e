// Browser connections of a child (and the two legs of a master relay):
// the OlvClient record, the client list, the child's client callbacks, the
// idle ping and the blocking mode that prompts use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "server/olv_message.h"

struct bufferevent;
struct evbuffer;
struct ssl_st;

struct OlvClient {
    bufferevent *connection;  // owned
    evbuffer *input;          // what the message reader reads at this moment
    OlvClient *relay_peer;
    ssl_st *ssl;              // valid only while prompts block
    int sock;                 // likewise; -1 otherwise
    uint8_t raw;              // 1 "teCtrlRaw", 0 "teCtrl"
    OlvMessage msg;
    uint8_t read_failed;
    uint8_t send_failed;      // a blocking write failed or ran out of time
    // WebSocket frame reader (states: 0 first byte, 1 length byte,
    // 2 extended length, 3 mask key, 4 payload, 5 frame complete).
    int ws_state;
    int ws_ext_size;
    int ws_part_read;
    uint8_t ws_no_data;
    uint8_t ws_fin;
    uint8_t ws_opcode;
    uint8_t ws_masked;
    uint8_t ws_ext[8];
    evbuffer *ws_payload;
    uint8_t ws_mask[4];
    uint32_t ws_mask_pos;
    uint32_t ws_left;
    time_t last_activity;
    int last_col, last_row;
    uint8_t last_visible;
    uint8_t greeted;
    uint8_t closing;  // closed once its output has drained
    // A relay's child leg follows the child's frames as they pass (without
    // holding them) to know whether the child said goodbye with a close.
    uint8_t relay_is_child;
    uint8_t relay_saw_close;
    uint8_t relay_head_len;
    uint8_t relay_head[14];
    uint64_t relay_left;  // payload bytes of the current frame still to pass
};

OlvClient *olv_client_new(bufferevent *connection);
void olv_client_add(OlvClient *client);
void olv_client_free(OlvClient *client);
void olv_client_close(OlvClient *client);
// Drops the client once what is queued for it has been written and the
// peer has closed too (a few seconds at most).
void olv_client_close_after_write(OlvClient *client);
// The write and read callbacks' parts for a closing client.
void olv_client_flushed(OlvClient *client);
void olv_client_drop_input(OlvClient *client);

// Builds one message and sends it to the client, or to every client when
// client is null. args is null-terminated and may be null.
void olv_send_message(OlvClient *client, int type, const char *const *args,
                      const void *payload, size_t length);
// Sends one built message: raw clients get the bytes, "teCtrl" clients one
// binary frame. The buffer is not consumed.
void olv_client_send_buffer(OlvClient *client, evbuffer *message);

void olv_client_read(OlvClient *client);
bool olv_msg_parse_header(OlvClient *client);
bool olv_msg_is_complete(OlvClient *client);

// Callbacks of a child's browser connections.
void handle_socket_read(bufferevent *bev, void *arg);
void handle_socket_write(bufferevent *bev, void *arg);
void handle_socket_event(bufferevent *bev, short events, void *arg);

// The child's 10-second timer: pings "teCtrl" browsers silent for over 24 s.
void olv_idle_ping_cb(int fd, short events, void *arg);
// One round of the idle check at the time given (the timer passes now).
void olv_idle_ping_at(time_t now);

// Blocking mode (prompts only). Every blocking read and write ends by the
// deadline, timeout_ms from the switch; a client whose write failed is
// marked send_failed.
constexpr int OLV_PROMPT_TIMEOUT_MS = 120 * 1000;
void olv_clients_set_blocking(int timeout_ms = OLV_PROMPT_TIMEOUT_MS);
void olv_clients_set_nonblocking();
// Milliseconds left before the deadline of blocking mode (0 once passed).
int olv_clients_time_left_ms();
// Waits until one client has something to read (bytes the loop or the TLS
// session already hold count) or the time left runs out. Fills ready (one
// flag a client, list order); 1 something is readable, 0 time is up, -1
// error (errno set).
int olv_clients_wait_readable(std::vector<uint8_t> *ready);
int olv_client_recv(OlvClient *client, void *buffer, size_t length);
void olv_client_send(OlvClient *client, const void *bytes, size_t length);
bool olv_read_raw_message(OlvClient *client);

// What the session decides when the last browser leaves, and what a new
// browser gets first; filled by the screen messages.
bool olv_session_keeps_child();
void olv_session_greet(OlvClient *client);
