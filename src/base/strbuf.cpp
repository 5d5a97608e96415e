/*
 * Builds text in a heap buffer that grows as pieces are added. Each append ends in
 * strbuf_append_n, which has strbuf_reserve make room, copies the bytes and writes the terminator
 * again. Formatted text is first built in a temporary block of exact size. The caller owns the
 * buffer and ends it with strbuf_free.
 */
#include "base/strbuf.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

strbuf *strbuf_new(uint32_t capacity)
{
    if (capacity == 0)
        capacity = 16;
    strbuf *buf = static_cast<strbuf *>(malloc(sizeof(strbuf)));
    if (!buf)
        return nullptr;
    buf->data = static_cast<char *>(malloc(capacity));
    if (!buf->data) {
        free(buf);
        return nullptr;
    }
    buf->data[0] = 0;
    buf->capacity = capacity;
    buf->length = 0;
    return buf;
}

// Doubles the capacity until `needed` bytes fit; false (buffer unchanged)
// when the size would overflow or memory runs out.
static bool strbuf_reserve(strbuf *buf, uint64_t needed)
{
    if (needed <= buf->capacity)
        return true;
    // Example: capacity 16 and 40 needed goes 16, 32, 64. The 64-bit type keeps the doubling from
    // wrapping before the limit is checked.
    uint64_t capacity = buf->capacity ? buf->capacity : 16;
    while (capacity < needed)
        capacity *= 2;
    if (capacity > UINT32_MAX)
        return false;
    // realloc leaves the old block alive on failure, so the result is stored only once it is known
    // to be good.
    char *data = static_cast<char *>(realloc(buf->data, capacity));
    if (!data)
        return false;
    buf->data = data;
    buf->capacity = static_cast<uint32_t>(capacity);
    return true;
}

bool strbuf_append_n(strbuf *buf, const char *text, uint32_t length)
{
    if (!buf || !text)
        return false;
    // The 1 is for the terminator, and the widening keeps the sum from wrapping. Growing may move
    // the data, so text must not point into this same buffer.
    if (!strbuf_reserve(buf, uint64_t(buf->length) + length + 1))
        return false;
    memcpy(buf->data + buf->length, text, length);
    buf->length += length;
    buf->data[buf->length] = 0;
    return true;
}

bool strbuf_append(strbuf *buf, const char *text)
{
    if (!buf || !text)
        return false;
    size_t length = strlen(text);
    if (length > UINT32_MAX)
        return false;
    return strbuf_append_n(buf, text, static_cast<uint32_t>(length));
}

bool strbuf_append_char(strbuf *buf, char c)
{
    return strbuf_append_n(buf, &c, 1);
}

bool strbuf_printf(strbuf *buf, const char *format, ...)
{
    if (!buf || !format)
        return false;
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up an argument list, so it runs on a copy and args stays fresh for the real
    // formatting.
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    bool ok = false;
    if (length >= 0) {
        char *text = static_cast<char *>(malloc(size_t(length) + 1));
        if (text) {
            vsnprintf(text, size_t(length) + 1, format, args);
            ok = strbuf_append_n(buf, text, uint32_t(length));
            free(text);
        }
    }
    va_end(args);
    return ok;
}

char strbuf_trim_char(strbuf *buf, char c)
{
    if (!buf || buf->length == 0)
        return 0;
    char last = buf->data[buf->length - 1];
    if (last == c)
        buf->data[--buf->length] = 0;
    return last;
}

// The pointer stays owned by the buffer and may go stale at the next append.
const char *strbuf_text(const strbuf *buf)
{
    return buf ? buf->data : nullptr;
}

void strbuf_free(strbuf *buf)
{
    if (!buf)
        return;
    free(buf->data);
    free(buf);
}
