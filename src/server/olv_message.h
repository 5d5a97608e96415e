// The "OLV 1.0" message format: a few text lines (version, type, escaped
// arguments, an empty line, the payload length) and a binary payload.
#pragma once
#include <cstddef>
#include <cstdint>

struct evbuffer;

// OlvMessageType numbers: server to browser, then browser to server.
enum OlvMessageType : int32_t {
    OLV_MSG_CONNECTION_STATE = 1,
    OLV_MSG_SCREEN_REGION = 2,
    OLV_MSG_CURSOR = 3,
    OLV_MSG_ENTRY_REQUEST = 4,
    OLV_MSG_YESNO_REQUEST = 5,
    OLV_MSG_ERROR_REPORT = 6,
    OLV_MSG_TITLE = 7,
    OLV_MSG_SCREEN_SIZE = 8,
    OLV_MSG_ATTACH = 4000,
    OLV_MSG_CONNECT = 4001,
    OLV_MSG_RESIZE = 4002,
    OLV_MSG_KEY = 4003,
    OLV_MSG_CURSOR_MOVE = 4004,
    OLV_MSG_POINTER_SELECT = 4005,
    OLV_MSG_NO_ACTION = 4006,
    OLV_MSG_ENTRY_REPLY = 4007,
    OLV_MSG_YESNO_REPLY = 4008,
    OLV_MSG_ERROR_ACK = 4009,
};

// What a browser may send: a longer message closes its connection.
constexpr uint32_t OLV_MSG_MAX_PAYLOAD = 1024 * 1024;
constexpr int OLV_MSG_MAX_LINES = 64;
constexpr size_t OLV_MSG_MAX_LINE = 4096;

// One message being read. Header lines are kept decoded and include the
// version, the type, the arguments, the empty line and the length line, so
// the first argument is line 2 and the length is the last line.
struct OlvMessage {
    uint8_t valid;
    uint8_t header_complete;
    uint8_t args_done;  // the empty line has been read
    uint8_t too_long;  // a limit above was passed; the sender is dropped
    int32_t type;
    char **lines;
    int32_t line_count;
    int32_t line_capacity;
    int32_t payload_size;
    uint8_t *payload;
    int32_t payload_read;
    int error_number;
};

void olv_msg_init(OlvMessage *msg);
void olv_msg_free(OlvMessage *msg);

// Reads header lines from input; true once the header is complete. A
// message may arrive in any number of pieces.
bool olv_msg_parse_header_from(OlvMessage *msg, evbuffer *input);
// Moves the payload bytes still missing (as far as input holds them).
void olv_msg_read_payload_from(OlvMessage *msg, evbuffer *input);
bool olv_msg_complete(const OlvMessage *msg);
// Argument n (0 = first) or null.
const char *olv_msg_arg(const OlvMessage *msg, int n);

// "%xx" with two hexadecimal digits becomes that byte; anything else stays.
// A decoded zero byte ends the text. Caller frees.
char *olv_unescape_arg(const char *line);
char *olv_strdup_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Appends one whole message to out. args is null-terminated and may be null.
bool olv_build_message(evbuffer *out, int type, const char *const *args,
                       const void *payload, size_t length);
