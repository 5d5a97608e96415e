// "OLV 1.0" message writer and resumable header reader.
#include "server/olv_message.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <event2/buffer.h>

// Zeroes each field without freeing, so a message that already owns lines must go through
// olv_msg_free first. If the array cannot be allocated the capacity stays 0, and append_line
// allocates it with the first line.
void olv_msg_init(OlvMessage *msg)
{
    memset(msg, 0, sizeof(*msg));
    msg->lines = static_cast<char **>(calloc(10, sizeof(char *)));
    msg->line_capacity = msg->lines ? 10 : 0;
    if (!msg->lines)
        msg->error_number = errno;
    msg->valid = 1;
}

// Zeroing the struct also clears valid, so a second call does nothing; olv_msg_init must run
// before the message is used again.
void olv_msg_free(OlvMessage *msg)
{
    if (!msg->valid)
        return;
    for (int i = 0; i < msg->line_count; i++)
        free(msg->lines[i]);
    free(msg->lines);
    free(msg->payload);
    memset(msg, 0, sizeof(*msg));
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decoding never makes the text longer, so n + 1 bytes are enough: the three characters "%41"
// become one, 4 * 16 + 1 = 65, 'A'. Null when memory runs out.
char *olv_unescape_arg(const char *line)
{
    size_t n = strlen(line);
    char *out = static_cast<char *>(malloc(n + 1));
    if (!out)
        return nullptr;
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        int hi, lo;
        // Only a full "%xx" is decoded; a lone '%' stays as it is, so the
        // reader never looks past the end of the line.
        if (line[i] == '%' && i + 2 < n && (hi = hex_digit(line[i + 1])) >= 0 &&
            (lo = hex_digit(line[i + 2])) >= 0) {
            char c = static_cast<char>(hi * 16 + lo);
            if (c == 0)
                break;
            out[o++] = c;
            i += 2;
        } else {
            out[o++] = line[i];
        }
    }
    out[o] = 0;
    return out;
}

char *olv_strdup_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The first pass only measures. It uses up ap, which is why va_start runs again before the
    // second pass writes the text.
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (n < 0)
        return nullptr;
    char *text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (!text)
        return nullptr;
    va_start(ap, format);
    vsnprintf(text, static_cast<size_t>(n) + 1, format, ap);
    va_end(ap);
    return text;
}

static void append_line(OlvMessage *msg, const char *decoded_from)
{
    char *line = olv_unescape_arg(decoded_from);
    if (!line) {
        msg->error_number = errno;
        return;
    }
    if (msg->line_count == msg->line_capacity) {
        int cap = msg->line_capacity ? msg->line_capacity * 2 : 10;
        char **grown = static_cast<char **>(realloc(msg->lines, sizeof(char *) * cap));
        if (!grown) {
            msg->error_number = errno;
            free(line);
            return;
        }
        msg->lines = grown;
        msg->line_capacity = cap;
    }
    msg->lines[msg->line_count++] = line;
}

// Takes one "\n"-terminated line from input into the header list; false
// when no whole line has arrived yet (or a limit was passed).
static bool take_line(OlvMessage *msg, evbuffer *input, bool *was_empty)
{
    evbuffer_ptr nl = evbuffer_search(input, "\n", 1, nullptr);
    // Nothing is removed before the newline has arrived, so half a line waits in input for the
    // next call. Once more than 4096 bytes hold no newline, the line can no longer become an
    // allowed one.
    if (nl.pos < 0) {
        if (evbuffer_get_length(input) > OLV_MSG_MAX_LINE)
            msg->too_long = 1;
        return false;
    }
    size_t len = static_cast<size_t>(nl.pos);
    // The length is counted without the newline: 4096 passes, 4097 does not. The 64 lines include
    // version, type, empty line and length, which leaves room for 60 arguments.
    if (len > OLV_MSG_MAX_LINE || msg->line_count >= OLV_MSG_MAX_LINES) {
        msg->too_long = 1;
        return false;
    }
    char *raw = static_cast<char *>(malloc(len + 1));
    if (!raw) {
        msg->error_number = errno;
        evbuffer_drain(input, len + 1);
        *was_empty = false;
        return true;
    }
    evbuffer_remove(input, raw, len);
    evbuffer_drain(input, 1);
    raw[len] = 0;
    // The line ends at its first NUL byte as every other reader sees it.
    *was_empty = raw[0] == 0;
    append_line(msg, raw);
    free(raw);
    return true;
}

bool olv_msg_parse_header_from(OlvMessage *msg, evbuffer *input)
{
    if (!input || msg->too_long)
        return false;
    if (msg->header_complete)
        return true;
    // args_done is kept in the message, so when the length line comes in a later piece this loop
    // is skipped and the length is not taken for an argument.
    while (!msg->args_done) {
        bool empty = false;
        if (!take_line(msg, input, &empty))
            return false;
        // The raw text decides, not the decoded one: an argument line "%00" decodes to an empty
        // text but does not end the arguments.
        if (empty)
            msg->args_done = 1;
    }
    bool empty = false;
    if (!take_line(msg, input, &empty))
        return false;
    // The line just stored is the length. Text that is no number gives 0, so no payload is
    // expected; the limit below also keeps the later cast to int32_t in range.
    unsigned long size = msg->line_count > 0 ? strtoul(msg->lines[msg->line_count - 1], nullptr, 10) : 0;
    if (size > OLV_MSG_MAX_PAYLOAD) {
        msg->too_long = 1;
        return false;
    }
    msg->header_complete = 1;
    msg->type = msg->line_count > 1 ? atoi(msg->lines[1]) : 0;
    msg->payload_size = static_cast<int32_t>(size);
    return true;
}

void olv_msg_read_payload_from(OlvMessage *msg, evbuffer *input)
{
    if (!msg->header_complete || !input || msg->payload_read >= msg->payload_size)
        return;
    if (!msg->payload) {
        msg->payload = static_cast<uint8_t *>(malloc(static_cast<size_t>(msg->payload_size)));
        if (!msg->payload) {
            msg->error_number = errno;
            return;
        }
    }
    // Asking only for the missing bytes leaves the start of a following message in input.
    size_t want = static_cast<size_t>(msg->payload_size - msg->payload_read);
    int got = evbuffer_remove(input, msg->payload + msg->payload_read, want);
    if (got > 0)
        msg->payload_read += got;
}

bool olv_msg_complete(const OlvMessage *msg)
{
    return msg->valid && msg->header_complete && msg->payload_read >= msg->payload_size;
}

const char *olv_msg_arg(const OlvMessage *msg, int n)
{
    // Lines: version, type, arguments..., empty line, length.
    int line = n + 2;
    if (line >= msg->line_count - 2)
        return nullptr;
    return msg->lines[line];
}

bool olv_build_message(evbuffer *out, int type, const char *const *args,
                       const void *payload, size_t length)
{
    if (evbuffer_add_printf(out, "OLV 1.0\n%d\n", type) < 0)
        return false;
    for (const char *const *a = args; a && *a; a++) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(*a);
        // An empty argument would write an empty line and so end the argument list for the reader;
        // a single space holds its place.
        if (!*p)
            evbuffer_add(out, " ", 1);
        for (; *p; p++) {
            if (*p < 0x20 || *p > 0x7e || *p == '%')
                evbuffer_add_printf(out, "%%%02x", *p);
            else
                evbuffer_add(out, p, 1);
        }
        evbuffer_add(out, "\n", 1);
    }
    // A length without bytes behind it would leave the reader waiting for a payload.
    if (!payload)
        length = 0;
    evbuffer_add_printf(out, "\n%lu\n", static_cast<unsigned long>(length));
    if (length && evbuffer_add(out, payload, length) < 0)
        return false;
    return true;
}
