// Compact JSON writer and the "${name}" template filler.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/json.h"

namespace {

// Plain stretches go out in one append: run marks the first byte not yet written and moves past
// each escaped character. Bytes from 0x80 up are copied unchanged, so UTF-8 text is kept as it is.
// text must not be null.
void write_string(strbuf *buf, const char *text)
{
    strbuf_append_char(buf, '"');
    const char *run = text;
    for (const char *p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        const char *escape = nullptr;
        char hex[8];
        switch (c) {
        case '\b': escape = "\\b"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\f': escape = "\\f"; break;
        case '\r': escape = "\\r"; break;
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        default:
            // Strict readers refuse raw control characters.
            if (c < 0x20) {
                snprintf(hex, sizeof hex, "\\u%04x", c);
                escape = hex;
            }
            break;
        }
        if (!escape)
            continue;
        strbuf_append_n(buf, run, uint32_t(p - run));
        strbuf_append(buf, escape);
        run = p + 1;
    }
    strbuf_append(buf, run);
    strbuf_append_char(buf, '"');
}

// "%g" when it reads back as the same 32-bit float, else the fewest digits
// that do; a float that is not finite has no JSON form and is written null.
void write_float(strbuf *buf, float value)
{
    if (!std::isfinite(value)) {
        strbuf_append(buf, "null");
        return;
    }
    char text[32];
    // Nine significant digits are enough to tell any two 32-bit floats apart, so the loop ends on
    // a text that reads back equal. 0.1f stops at 6 digits, while 16777216 fails at 6 and 7 and is
    // written with 8.
    for (int precision = 6; precision <= 9; ++precision) {
        snprintf(text, sizeof text, "%.*g", precision, double(value));
        if (strtof(text, nullptr) == value)
            break;
    }
    strbuf_append(buf, text);
}

struct MemberWriter {
    strbuf *buf;
};

// Callback for json_object_foreach. It can't tell which member is last, so it puts a comma after
// each one and json_write_value trims the final one.
int write_member(const char *key, json_value *value, void *user)
{
    strbuf *buf = static_cast<MemberWriter *>(user)->buf;
    write_string(buf, key);
    strbuf_append_char(buf, ':');
    json_write_value(buf, value);
    strbuf_append_char(buf, ',');
    return 0;
}

void append_escaped_html(std::string &out, const char *text)
{
    for (const char *p = text; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p; break;
        }
    }
}

// Makes a single pass, so a "${x}" inside an inserted value is copied as text and not filled in
// turn. The result comes from strdup and the caller must free it; null means bad arguments or no
// memory.
char *fill_template(const char *text, const json_value *obj, bool html)
{
    if (!text || !obj || obj->type != JSON_OBJECT)
        return nullptr;
    std::string out;
    try {
        out.reserve(1024);
        int depth = 0;
        const char *name_start = nullptr;
        for (const char *p = text; *p; ++p) {
            if (p[0] == '$' && p[1] == '{') {
                // Only the outermost opening starts a name. Inner ones just raise depth, so
                // "${a${b}}" looks up the single name "a${b}".
                if (depth++ == 0)
                    name_start = p + 2;
                ++p;
                continue;
            }
            // A closing brace outside a placeholder is ordinary text and falls through to the copy
            // at the end of the loop.
            if (*p == '}' && depth > 0) {
                if (--depth > 0)
                    continue;
                std::string name(name_start, size_t(p - name_start));
                const json_value *member = json_get(obj, name.c_str());
                // An unknown name is put back as it was written, so the gap stays visible in the
                // result.
                if (!member) {
                    out += "${";
                    out += name;
                    out += '}';
                } else if (member->type == JSON_STRING) {
                    if (html)
                        append_escaped_html(out, member->payload.string);
                    else
                        out += member->payload.string;
                } else if (member->type == JSON_INT) {
                    // Members of other types, such as booleans and floats, match no branch, so
                    // their placeholder disappears.
                    out += std::to_string(member->payload.integer);
                }
                continue;
            }
            if (depth == 0)
                out += *p;
        }
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return strdup(out.c_str());
}

}  // namespace

// Recurses directly for array items and through write_member for object members, so stack use
// grows with the nesting of the value.
void json_write_value(strbuf *buf, const json_value *value)
{
    if (!buf)
        return;
    if (!value) {
        // Only a caller's append of null leaves an empty item slot.
        strbuf_append(buf, "null");
        return;
    }
    switch (value->type) {
    case JSON_NULL:
        strbuf_append(buf, "null");
        break;
    case JSON_BOOL:
        strbuf_append(buf, value->payload.boolean ? "true" : "false");
        break;
    case JSON_INT:
        strbuf_printf(buf, "%d", value->payload.integer);
        break;
    case JSON_FLOAT:
        write_float(buf, value->payload.real);
        break;
    case JSON_STRING:
        write_string(buf, value->payload.string);
        break;
    case JSON_ARRAY:
        strbuf_append_char(buf, '[');
        for (int32_t i = 0; i < value->count; ++i) {
            if (i > 0)
                strbuf_append_char(buf, ',');
            json_write_value(buf, value->payload.items[i]);
        }
        strbuf_append_char(buf, ']');
        break;
    case JSON_OBJECT: {
        strbuf_append_char(buf, '{');
        MemberWriter writer{buf};
        json_object_foreach(value, write_member, &writer);
        // Removes the comma write_member left after the last member. An empty object ends in '{'
        // here, so it has none to lose.
        strbuf_trim_char(buf, ',');
        strbuf_append_char(buf, '}');
        break;
    }
    default:
        break;
    }
}

// A null value gives a null result here, although a null item inside an array is written as null.
// The caller owns the returned text.
char *json_serialize(const json_value *value)
{
    if (!value)
        return nullptr;
    strbuf *buf = strbuf_new(1024);
    if (!buf)
        return nullptr;
    json_write_value(buf, value);
    // The pointer must be taken before the header is freed; the text itself stays allocated and
    // passes to the caller.
    char *text = buf->data;
    free(buf);
    return text;
}

char *json_fill_template(const char *text, const json_value *obj)
{
    return fill_template(text, obj, false);
}

// Only the values of string members are escaped; the template's own text and any unknown
// placeholder are copied as they are.
char *json_fill_html_template(const char *text, const json_value *obj)
{
    return fill_template(text, obj, true);
}
