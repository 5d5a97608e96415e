// Growable NUL-terminated text buffer, doubled on demand.
#pragma once
#include <cstdint>

struct strbuf {
    char *data;  // always NUL-terminated
    uint32_t capacity;  // bytes allocated for data
    uint32_t length;  // characters in use, terminator not counted
};

// A buffer holding "" (capacity 16 when 0 is asked); null when out of memory.
strbuf *strbuf_new(uint32_t capacity);
// False for a null buffer or text, or when memory runs out (the buffer is
// then unchanged).
bool strbuf_append(strbuf *buf, const char *text);
// Appends length bytes of text (which may hold no NUL).
bool strbuf_append_n(strbuf *buf, const char *text, uint32_t length);
bool strbuf_append_char(strbuf *buf, char c);
bool strbuf_printf(strbuf *buf, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Removes the last character when it equals c; returns the last character
// seen (0 for an empty or null buffer).
char strbuf_trim_char(strbuf *buf, char c);
const char *strbuf_text(const strbuf *buf);  // null for a null buffer
void strbuf_free(strbuf *buf);
