// JSON parser: a slightly extended grammar (optional comments, a few extra
// literals, an "f" suffix on numbers), first error reported with line and
// column. Process-wide state; one parse at a time on the loop thread.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/json.h"

namespace {

// Each code is the index of its message in json_error_formats, so a new code needs its format at
// the same place. Numbering starts at 1 because entry 0 is the empty text.
enum json_error_code {
    JSON_ERR_ILLEGAL_TOKEN = 1,
    JSON_ERR_ILLEGAL_LITERAL,
    JSON_ERR_EXPECTED,
    JSON_ERR_EXPECTED_EITHER,
    JSON_ERR_MEMBER_NAME,
    JSON_ERR_UTF16_SYNTAX,
    JSON_ERR_UTF16_CHARACTER,
    JSON_ERR_TRAILING_COMMA,
    JSON_ERR_TRAILING_CHARACTERS,
    JSON_ERR_EOF,
    JSON_ERR_NO_BEGIN,
    JSON_ERR_SYSTEM,
    JSON_ERR_TOO_DEEP,
    JSON_ERR_MEMBER_NAME_BYTE,
    JSON_ERR_NUL,
    JSON_ERR_NUMBER_RANGE,
};

// Formats with a [%d:%d] position are used through error_at, which supplies line and column first;
// those starting with "Error:" go straight to json_set_error. The other arguments must match their
// format in type and order.
const char *const json_error_formats[] = {
    "",
    "Syntax error [%d:%d]: Illegal token \"%c\".",
    "Syntax error [%d:%d]: Illegal literal [%s].",
    "Syntax error [%d:%d]: Unexpected token \"%c\", expected \"%c\".",
    "Syntax error [%d:%d]: Unexpected token \"%c\", expected \"%c\" or \"%c\".",
    "Syntax error [%d:%d]: Object member names must be strings.",
    "Syntax error [%d:%d]: Malformed UTF-16 character escape sequence.",
    "Decode Error [%d:%d]: Illegal character specified in UTF-16 character escape sequence.",
    "Syntax error [%d:%d]: Expected data structure member, possible trailing comma.",
    "Syntax error [%d:%d]: Illegal trailing characters at token \"%c\".",
    "Syntax error [%d:%d]: Unexpected EOF.",
    "Error: Illegal call to function [%s] without calling [json_begin] first.",
    "Error: %s",
    "Syntax error [%d:%d]: Nesting deeper than %d levels.",
    "Syntax error [%d:%d]: Object member names must not hold the bytes 0xFE or 0xFF.",
    "Syntax error [%d:%d]: Illegal NUL character.",
    "Syntax error [%d:%d]: Number out of range [%s].",
};

// Text gathered since json_begin. Null means that no text is open, which is how json_add and
// json_end notice a missing json_begin.
strbuf *json_stream;
char json_error_text[1024];
// Current line, counted from 1; json_line_start is the offset from which error_at measures the
// column. Both are advanced as the parser skips line ends.
int json_line = 1;
size_t json_line_start;
// Keeps its value from one parse to the next; only json_allow_comments changes it.
uint16_t json_comments;

// Only the first message of a parse stands.
void json_set_error(int code, ...)
{
    // The innermost failure is reported first and its callers just pass null upwards, so a later
    // message must not replace it. The text therefore has to be emptied before a new parse.
    if (json_error_text[0])
        return;
    va_list args;
    va_start(args, code);
    vsnprintf(json_error_text, sizeof json_error_text, json_error_formats[code], args);
    va_end(args);
}

bool is_letter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Bytes from 0x80 up count too, so a misspelt word or stray UTF-8 text is taken in one piece and
// quoted whole in the illegal-literal message.
bool is_token_part(unsigned char c)
{
    return is_letter(c) || is_digit(c) || c == '+' || c == '-' || c == '.' || c >= 0x80;
}

int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Writes a code point as one to four bytes. 0xE9 becomes C3 A9: 0xE9 >> 6 is 3 and 0xE9 & 0x3F is
// 0x29. A surrogate is not refused and takes the three-byte branch.
void put_utf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Recursive descent over a borrowed buffer that must outlive the object. Each parse function takes
// the offset where its value starts and, on success, stores the offset of the value's last byte in
// *last; callers go on at last + 1. A null result means that a message is set and all values built
// so far in that call are released.
class Parser {
public:
    Parser(const char *text, size_t length) : s_(text), n_(length) {}

    json_value *parse_text()
    {
        // Looked for up front because names and strings are passed on as C strings, which a NUL
        // would cut short. Lines are counted here since skip has not run yet.
        const void *nul = memchr(s_, 0, n_);
        if (nul) {
            size_t at = size_t(static_cast<const char *>(nul) - s_);
            for (size_t k = 0; k < at; ++k)
                if (s_[k] == '\n') {
                    ++json_line;
                    json_line_start = k + 1;
                }
            error_at(at, JSON_ERR_NUL);
            return nullptr;
        }
        size_t last = 0;
        json_value *value = parse_value(skip(0), 0, &last);
        if (!value)
            return nullptr;
        // A text holds exactly one value. For "1 2" the value ends at offset 0, skip stops at
        // offset 2 and the error names column 3.
        size_t i = skip(last + 1);
        if (i < n_) {
            error_at(i, JSON_ERR_TRAILING_CHARACTERS, s_[i]);
            json_release(value);
            return nullptr;
        }
        return value;
    }

private:
    const char *s_;
    size_t n_;

    unsigned char at(size_t i) const { return static_cast<unsigned char>(s_[i]); }

    template <typename... Args> void error_at(size_t i, int code, Args... args)
    {
        // The column counts bytes from 1, not characters.
        json_set_error(code, json_line, int(i - json_line_start + 1), args...);
    }

    // Blanks, tabs, line ends and, when enabled, comments (block comments
    // nest). Newlines inside comments count lines but keep the line start.
    size_t skip(size_t i)
    {
        for (;;) {
            while (i < n_ && (s_[i] == ' ' || s_[i] == '\t' || s_[i] == '\r' || s_[i] == '\n')) {
                if (s_[i] == '\n') {
                    ++json_line;
                    json_line_start = i + 1;
                }
                ++i;
            }
            if (!(json_comments & JSON_ALLOW_COMMENTS) || i + 1 >= n_ || s_[i] != '/')
                return i;
            if (s_[i + 1] == '*') {
                int depth = 1;
                i += 2;
                while (i < n_ && depth > 0) {
                    if (s_[i] == '/' && i + 1 < n_ && s_[i + 1] == '*') {
                        ++depth;
                        i += 2;
                    } else if (s_[i] == '*' && i + 1 < n_ && s_[i + 1] == '/') {
                        --depth;
                        i += 2;
                    } else {
                        if (s_[i] == '\n')
                            ++json_line;
                        ++i;
                    }
                }
            } else if (s_[i + 1] == '/') {
                i += 2;
                while (i < n_ && s_[i] != '\n')
                    ++i;
                if (i < n_) {
                    ++json_line;
                    ++i;
                }
            } else {
                return i;
            }
        }
    }

    json_value *parse_value(size_t i, int depth, size_t *last)
    {
        if (i >= n_) {
            error_at(i, JSON_ERR_EOF);
            return nullptr;
        }
        unsigned char c = at(i);
        if (c == '[' || c == '{') {
            // The outermost container arrives with depth 0, so 512 levels pass and the 513th is
            // refused. This bounds the recursion here and that of json_release on the result.
            if (depth >= JSON_MAX_DEPTH) {
                error_at(i, JSON_ERR_TOO_DEEP, JSON_MAX_DEPTH);
                return nullptr;
            }
            return c == '[' ? parse_array(i, depth + 1, last) : parse_object(i, depth + 1, last);
        }
        // The "]" in "[1,]" is reported here as an illegal token, since a value is expected after
        // the comma.
        if (!is_token_part(c) && c != '"') {
            error_at(i, JSON_ERR_ILLEGAL_TOKEN, c);
            return nullptr;
        }
        return parse_token(i, last);
    }

    json_value *parse_array(size_t i, int depth, size_t *last)
    {
        json_value *arr = json_new_array(10);
        if (!arr) {
            json_set_error(JSON_ERR_SYSTEM, strerror(ENOMEM));
            return nullptr;
        }
        i = skip(i + 1);
        if (i < n_ && s_[i] == ']') {
            *last = i;
            return arr;
        }
        for (;;) {
            size_t end = 0;
            json_value *item = parse_value(i, depth, &end);
            // A null item has already set its message. An item that could not be stored is still
            // owned here and must be released; releasing arr then frees the items before it.
            if (!item || !json_array_append(arr, item)) {
                if (item) {
                    json_release(item);
                    json_set_error(JSON_ERR_SYSTEM, strerror(ENOMEM));
                }
                json_release(arr);
                return nullptr;
            }
            i = skip(end + 1);
            if (i >= n_) {
                error_at(i, JSON_ERR_EOF);
                break;
            }
            if (s_[i] == ']') {
                *last = i;
                return arr;
            }
            if (s_[i] != ',') {
                error_at(i, JSON_ERR_EXPECTED_EITHER, s_[i], ',', ']');
                break;
            }
            i = skip(i + 1);
        }
        json_release(arr);
        return nullptr;
    }

    json_value *parse_object(size_t i, int depth, size_t *last)
    {
        json_value *obj = json_new_object();
        if (!obj) {
            json_set_error(JSON_ERR_SYSTEM, strerror(ENOMEM));
            return nullptr;
        }
        i = skip(i + 1);
        if (i < n_ && s_[i] == '}') {
            *last = i;
            return obj;
        }
        for (;;) {
            if (i >= n_) {
                error_at(i, JSON_ERR_EOF);
                break;
            }
            if (s_[i] != '"') {
                // The empty object has returned above, so a "}" can be met here only after a
                // comma, as in {"a":1,}.
                error_at(i, s_[i] == '}' ? JSON_ERR_TRAILING_COMMA : JSON_ERR_MEMBER_NAME);
                break;
            }
            size_t close = find_closing_quote(i + 1);
            if (close >= n_) {
                error_at(i, JSON_ERR_MEMBER_NAME);
                break;
            }
            std::string name;
            if (!decode(i + 1, close, name))
                break;
            // Checked here because json_set would release the value without a message and the
            // member would be lost silently.
            if (name.find_first_of("\xFE\xFF") != std::string::npos) {
                error_at(i, JSON_ERR_MEMBER_NAME_BYTE);
                break;
            }
            i = skip(close + 1);
            if (i >= n_) {
                error_at(i, JSON_ERR_EOF);
                break;
            }
            if (s_[i] != ':') {
                error_at(i, JSON_ERR_EXPECTED, s_[i], ':');
                break;
            }
            size_t end = 0;
            json_value *value = parse_value(skip(i + 1), depth, &end);
            if (!value)
                break;
            json_set(obj, name.c_str(), value);
            i = skip(end + 1);
            if (i >= n_) {
                error_at(i, JSON_ERR_EOF);
                break;
            }
            if (s_[i] == '}') {
                *last = i;
                return obj;
            }
            if (s_[i] != ',') {
                error_at(i, JSON_ERR_EXPECTED_EITHER, s_[i], ',', '}');
                break;
            }
            i = skip(i + 1);
        }
        json_release(obj);
        return nullptr;
    }

    // Index of the next double quote from i that no backslash escapes; n_
    // when there is none.
    size_t find_closing_quote(size_t i) const
    {
        while (i < n_) {
            // Stepping over the backslash together with its partner keeps \" from closing the
            // string. The step may pass n_, which the loop condition catches.
            if (s_[i] == '\\')
                i += 2;
            else if (s_[i] == '"')
                return i;
            else
                ++i;
        }
        return n_;
    }

    // Decodes the characters from begin up to end (exclusive) of a string.
    bool decode(size_t begin, size_t end, std::string &out)
    {
        out.clear();
        out.reserve(end - begin);
        size_t i = begin;
        while (i < end) {
            char c = s_[i];
            if (c != '\\' || i + 1 >= end) {
                out += c;
                ++i;
                continue;
            }
            char e = s_[i + 1];
            switch (e) {
            case 'b': out += '\b'; i += 2; continue;
            case 'f': out += '\f'; i += 2; continue;
            case 'n': out += '\n'; i += 2; continue;
            case 'r': out += '\r'; i += 2; continue;
            case 't': out += '\t'; i += 2; continue;
            case 'u': break;
            default: out += e; i += 2; continue;
            }
            int unit = read_unit(i, end);
            if (unit < 0) {
                error_at(i, JSON_ERR_UTF16_SYNTAX);
                return false;
            }
            // Refuses control characters except 8, 9, 10, 12 and 13, which have the short escapes
            // handled above. Refusing 0 keeps NUL out of the decoded C strings.
            if ((unit >= 0 && unit <= 7) || unit == 11 || (unit >= 14 && unit <= 31)) {
                error_at(i, JSON_ERR_UTF16_CHARACTER);
                return false;
            }
            uint32_t cp = uint32_t(unit);
            i += 6;
            // A high surrogate joins with a low one that follows directly;
            // any other surrogate is written as its own three bytes.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < end && s_[i] == '\\' && s_[i + 1] == 'u') {
                int low = read_unit(i, end);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
                    i += 6;
                }
            }
            put_utf8(out, cp);
        }
        return true;
    }

    // The four hexadecimal digits after the "\u" at i, or -1.
    int read_unit(size_t i, size_t end) const
    {
        // The whole six-byte escape must lie inside the string, so no digit is taken from beyond
        // its end.
        if (i + 6 > end)
            return -1;
        int unit = 0;
        for (size_t k = i + 2; k < i + 6; ++k) {
            int h = hex_value(at(k));
            if (h < 0)
                return -1;
            unit = unit * 16 + h;
        }
        return unit;
    }

    // Takes the longest run that could be one token, then classifies it as a whole. So 12abc is
    // one illegal literal, not the number 12 with a rest.
    json_value *parse_token(size_t i, size_t *last)
    {
        size_t j = i;
        bool quoted = s_[i] == '"';
        size_t quote_end = 0;  // one past the closing quote
        if (quoted) {
            ++j;
            while (j < n_) {
                unsigned char c = at(j);
                // A raw control character, such as a line end, leaves the string unclosed:
                // quote_end stays 0 and the token is reported as an illegal literal.
                if (c < 0x20)
                    break;
                if (c == '\\') {
                    // Clamped so that a backslash as the last byte does not carry j past the text.
                    j = j + 2 > n_ ? n_ : j + 2;
                    continue;
                }
                ++j;
                if (c == '"') {
                    quote_end = j;
                    break;
                }
            }
        }
        // This also runs on after a closing quote. For "ab"c, j ends beyond quote_end, so the test
        // below does not accept it as a string.
        while (j < n_ && is_token_part(at(j)))
            ++j;
        *last = j - 1;
        std::string token(s_ + i, j - i);
        json_value *v = nullptr;
        if (quoted && quote_end == j && j - i >= 2) {
            std::string text;
            if (!decode(i + 1, j - 1, text))
                return nullptr;
            v = json_new_string(text.c_str());
        } else if (is_integer(token)) {
            // Integers are tested before floats because is_float accepts plain digits too; in the
            // other order 12 would become a float.
            v = json_new_int(to_int32(token));
        } else if (is_float(token)) {
            std::string digits = token;
            if (digits.back() == 'f' || digits.back() == 'F')
                digits.pop_back();
            double d = strtod(digits.c_str(), nullptr);
            float f = float(d);
            // 1e39 fits a double but not a 32-bit float, so it is refused. A value too small, such
            // as 1e-60, becomes 0 and passes.
            if (!std::isfinite(f)) {
                error_at(i, JSON_ERR_NUMBER_RANGE, token.c_str());
                return nullptr;
            }
            v = json_new_float(f);
        } else if (token == "\xCF\x80") {
            v = json_new_float(3.14159f);
        } else if (token == "e") {
            // Matches only the bare word; a quoted "e" was taken as a string above.
            v = json_new_float(2.71828f);
        } else if (token == "\xF0\x9F\x8D\xBA") {
            v = json_new_string("Stay thirsty my friend \xF0\x9F\x8D\xBB");
        } else if (token == "true") {
            v = json_new_bool(true);
        } else if (token == "false") {
            v = json_new_bool(false);
        } else if (token == "null") {
            // The shared null record is a successful result, distinct from the null pointer that
            // reports failure.
            return json_null();
        } else {
            error_at(i, JSON_ERR_ILLEGAL_LITERAL, token.c_str());
            return nullptr;
        }
        if (!v)
            json_set_error(JSON_ERR_SYSTEM, strerror(ENOMEM));
        return v;
    }

    // A sign alone fails: with size 1, k stays 0 and the sign itself is tested as a digit. Leading
    // zeros pass, so 007 reads as 7.
    static bool is_integer(const std::string &t)
    {
        size_t k = 0;
        if (t.size() > 1 && (t[0] == '+' || t[0] == '-'))
            k = 1;
        if (k >= t.size())
            return false;
        for (; k < t.size(); ++k)
            if (!is_digit(t[k]))
                return false;
        return true;
    }

    static int32_t to_int32(const std::string &t)
    {
        bool negative = t[0] == '-';
        size_t k = (t[0] == '+' || t[0] == '-') ? 1 : 0;
        int64_t v = 0;
        // The negative limit is one larger, so -2147483648 is exact. Larger numbers saturate:
        // 3000000000 gives 2147483647. Stopping at the limit keeps v within int64_t however many
        // digits follow.
        const int64_t limit = negative ? -int64_t(INT32_MIN) : INT32_MAX;
        for (; k < t.size(); ++k) {
            v = v * 10 + (t[k] - '0');
            if (v >= limit) {
                v = limit;
                break;
            }
        }
        return int32_t(negative ? -v : v);
    }

    // Accepts digits with an optional fraction, or a point followed by digits, then an optional
    // exponent and "f". So "5.", ".5" and "2f" pass, while "." and "1e" fail for want of digits.
    static bool is_float(const std::string &t)
    {
        size_t k = 0, n = t.size();
        if (k < n && (t[k] == '+' || t[k] == '-'))
            ++k;
        size_t digits = 0;
        while (k < n && is_digit(t[k])) {
            ++k;
            ++digits;
        }
        if (digits > 0) {
            if (k < n && t[k] == '.') {
                ++k;
                while (k < n && is_digit(t[k]))
                    ++k;
            }
        } else {
            if (k >= n || t[k] != '.')
                return false;
            ++k;
            size_t fraction = 0;
            while (k < n && is_digit(t[k])) {
                ++k;
                ++fraction;
            }
            if (fraction == 0)
                return false;
        }
        if (k < n && (t[k] == 'e' || t[k] == 'E')) {
            ++k;
            if (k < n && (t[k] == '+' || t[k] == '-'))
                ++k;
            size_t exponent = 0;
            while (k < n && is_digit(t[k])) {
                ++k;
                ++exponent;
            }
            if (exponent == 0)
                return false;
        }
        if (k < n && (t[k] == 'f' || t[k] == 'F'))
            ++k;
        return k == n;
    }
};

// Needs an open json_stream and closes it whether or not the parse succeeds. The result stays
// valid because each string value and member name is copied out of the buffer.
json_value *json_parse_stream()
{
    // Message and position are process-wide, so they are reset before the parser starts; otherwise
    // an old message would block the new one.
    json_error_text[0] = 0;
    json_line = 1;
    json_line_start = 0;
    Parser parser(json_stream->data, json_stream->length);
    json_value *value = parser.parse_text();
    strbuf_free(json_stream);
    json_stream = nullptr;
    return value;
}

}  // namespace

bool json_begin()
{
    // Discards text left by an earlier json_begin that no json_end followed.
    strbuf_free(json_stream);
    json_stream = strbuf_new(1024);
    if (!json_stream) {
        json_set_error(JSON_ERR_SYSTEM, strerror(ENOMEM));
        return false;
    }
    return true;
}

bool json_add(const char *text)
{
    if (!json_stream) {
        json_set_error(JSON_ERR_NO_BEGIN, "json_add");
        return false;
    }
    // Refused without setting a message; the text gathered so far stays open.
    if (!text)
        return false;
    if (!strbuf_append(json_stream, text)) {
        json_set_error(JSON_ERR_SYSTEM, strerror(ENOMEM));
        return false;
    }
    return true;
}

json_value *json_end()
{
    if (!json_stream) {
        json_set_error(JSON_ERR_NO_BEGIN, "json_end");
        return nullptr;
    }
    return json_parse_stream();
}

json_value *json_parse_file(const char *path)
{
    // A message of an earlier parse must not stand for this one.
    json_error_text[0] = 0;
    FILE *file = path ? fopen(path, "r") : nullptr;
    if (!file) {
        json_set_error(JSON_ERR_SYSTEM, strerror(path ? errno : EINVAL));
        return nullptr;
    }
    if (!json_begin()) {
        fclose(file);
        return nullptr;
    }
    char piece[4095];
    size_t got;
    bool ok = true;
    while ((got = fread(piece, 1, sizeof piece, file)) > 0) {
        // Appends by length, not as C text, so a NUL byte in the file reaches the parser and is
        // reported there.
        if (!strbuf_append_n(json_stream, piece, uint32_t(got))) {
            json_set_error(JSON_ERR_SYSTEM, strerror(ENOMEM));
            ok = false;
            break;
        }
    }
    // fread returns 0 at the end of the file and on a read error alike. ferror tells them apart,
    // so a partly read file is not parsed as if it were complete.
    if (ok && ferror(file)) {
        json_set_error(JSON_ERR_SYSTEM, strerror(errno ? errno : EIO));
        ok = false;
    }
    fclose(file);
    if (!ok) {
        // Closes the open text, so a later json_add is refused until json_begin is called again.
        strbuf_free(json_stream);
        json_stream = nullptr;
        return nullptr;
    }
    return json_parse_stream();
}

// Lends the static buffer, which the next parse empties; copy the text to keep it.
const char *json_last_error()
{
    return json_error_text;
}

void json_allow_comments(uint16_t flags)
{
    json_comments = flags;
}
