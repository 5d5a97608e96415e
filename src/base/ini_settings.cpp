// Settings store over a fixed-capacity INI text. Every get scans the text from
// the start and every set rewrites it; the store holds a few hundred keys.
#include "base/ini_settings.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/trace.h"

namespace {

// Keeps settings as one INI text in a fixed buffer and edits it as a list of lines. A get or set
// splits the text into views, and find locates the header, key and section end as line indexes. A
// get then copies the value out, while a set assembles a new list of views and writes it back in
// one go; a set that is refused or does not fit leaves the text as it was. IniSettings owns one
// such text and the last string it handed out, and passes a null section, so its names are
// searched from the first header to the end.
constexpr int kKeyValueLimit = 1024;  // bytes of one value read with a key
constexpr size_t kLineLimit = 1022;  // name and value together

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Compares whole names, ignoring case for ASCII letters only.
bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = x - 'A' + 'a';
        if (y >= 'A' && y <= 'Z')
            y = y - 'A' + 'a';
        if (x != y)
            return false;
    }
    return true;
}

// The text as lines, without their "\n"; carriage returns dropped.
std::vector<std::string_view> split_lines(const IniText *t, std::deque<std::string> &storage)
{
    // The views point into t->text or into storage, so they hold only while storage lives and the
    // text is not rewritten. A final "\n" adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    std::vector<std::string_view> lines;
    std::string_view all(t->text, size_t(t->length));
    bool has_cr = all.find('\r') != std::string_view::npos;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos)
            end = all.size();
        std::string_view line = all.substr(start, end - start);
        if (has_cr && line.find('\r') != std::string_view::npos) {
            std::string clean;
            for (char c : line)
                if (c != '\r')
                    clean += c;
            // A deque does not move its strings when it grows. In a vector the short strings would
            // move with their characters and leave earlier views dangling.
            storage.push_back(clean);
            line = storage.back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool is_header(std::string_view line)
{
    return !line.empty() && line[0] == '[';
}

// The line must be a header. "[abc]" has close 4 and gives the 3 characters after "["; without "]"
// the name is the rest of the line.
std::string_view header_name(std::string_view line)
{
    size_t close = line.find(']');
    return line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
}

// The name part of a key line and where its value starts; false when the
// line has no "=".
bool split_key_line(std::string_view line, std::string_view &name, size_t &value_start)
{
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return false;
    size_t b = 0;
    while (b < eq && is_blank(line[b]))
        ++b;
    // Blanks are trimmed around the name only; value_start is directly after "=", so blanks at the
    // front of a value are kept.
    size_t e = eq;
    while (e > b && is_blank(line[e - 1]))
        --e;
    name = line.substr(b, e - b);
    value_start = eq + 1;
    return true;
}

// Indexes count lines from 0 and fit only the vector that was searched.
struct Lookup {
    long header = -1;  // line of the section header, -1 when missing
    long key = -1;  // line of the key, -1 when missing
    long end = 0;  // line where the section ends (the next header or the end)
};

// Sections by name (any header for the null section, which then runs on
// across later headers); lines before the first header are never searched.
Lookup find(const std::vector<std::string_view> &lines, const char *section, const char *key)
{
    // Only the first section of a name is looked at, and within it the first line with the key;
    // the scan still goes on to find the section's end.
    Lookup r;
    long n = long(lines.size());
    long i = 0;
    for (; i < n; ++i)
        if (is_header(lines[i]) && (!section || same_name(header_name(lines[i]), section)))
            break;
    if (i == n) {
        r.end = n;
        return r;
    }
    r.header = i;
    for (++i; i < n; ++i) {
        if (is_header(lines[i])) {
            if (section)
                break;
            // With a null section later headers are passed over, so end becomes the number of
            // lines.
            continue;
        }
        std::string_view name;
        size_t value_start;
        if (key && r.key < 0 && split_key_line(lines[i], name, value_start) && same_name(name, key))
            r.key = i;
    }
    r.end = i;
    return r;
}

bool has_line_break(const char *s)
{
    return s && strpbrk(s, "\r\n") != nullptr;
}

// Only names and values that read back as they were given may be stored.
bool acceptable(const char *section, const char *key, const char *value)
{
    // A "]" would end the section name early when it is read back.
    if (has_line_break(section) || (section && strchr(section, ']')))
        return false;
    if (key) {
        size_t n = strlen(key);
        // Each test matches something the reader does: the first "=" splits the line, a leading
        // "[" makes it a header, and outer blanks of a name are trimmed.
        if (n == 0 || has_line_break(key) || strchr(key, '=') || key[0] == '[' || is_blank(key[0]) ||
            is_blank(key[n - 1]))
            return false;
        // Name and value share 1022 characters, so a stored value always fits the 1023 that a get
        // with a key can return.
        if (value && (has_line_break(value) || n + strlen(value) > kLineLimit))
            return false;
    }
    return true;
}

void copy_default(const char *def, char *out, int size)
{
    if (size <= 0)
        return;
    snprintf(out, size_t(size), "%s", def ? def : "");
}

}  // namespace

IniText *IniTextNew(int32_t capacity)
{
    if (capacity <= 0)
        capacity = INI_TEXT_DEFAULT_CAPACITY;
    IniText *t = static_cast<IniText *>(calloc(1, sizeof(IniText)));
    if (!t)
        return nullptr;
    // The buffer holds length bytes and no terminator, so it must not be used as a C string. The
    // zeroed struct makes the new text empty.
    t->text = static_cast<char *>(malloc(size_t(capacity)));
    if (!t->text) {
        free(t);
        return nullptr;
    }
    t->capacity = capacity;
    return t;
}

void IniTextFree(IniText *text)
{
    if (!text)
        return;
    free(text->text);
    free(text);
}

IniText *IniTextCopy(const IniText *text)
{
    if (!text)
        return nullptr;
    // The copy gets the same capacity, so it accepts as much as the original.
    IniText *copy = IniTextNew(text->capacity);
    if (!copy)
        return nullptr;
    memcpy(copy->text, text->text, size_t(text->length));
    copy->length = text->length;
    return copy;
}

int IniTextGet(IniText *text, const char *section, const char *key, const char *def, char *out, int size)
{
    if (!out || size <= 0)
        return 0;
    if (key && size > kKeyValueLimit)
        size = kKeyValueLimit;
    if (!text) {
        // For a list, size 1 leaves room for the terminator alone.
        copy_default(key ? def : "", out, key ? size : 1);
        return 0;
    }
    text->position = 0;
    std::deque<std::string> storage;
    std::vector<std::string_view> lines = split_lines(text, storage);
    Lookup where = find(lines, section, key);

    if (key) {
        if (where.key < 0) {
            copy_default(def, out, size);
            return 0;
        }
        std::string_view name;
        size_t value_start = 0;
        split_key_line(lines[size_t(where.key)], name, value_start);
        // Values are kept as they were set: no blanks are stripped after
        // "=" and braces are plain characters here.
        std::string_view value = lines[size_t(where.key)].substr(value_start);
        // A longer value is cut to size - 1 characters, and the return value is the cut length.
        size_t n = value.size() < size_t(size - 1) ? value.size() : size_t(size - 1);
        memcpy(out, value.data(), n);
        out[n] = 0;
        // An empty value returns 1, since 0 stands for a missing key.
        return n ? int(n) : 1;
    }

    // Section list: entries of whole lines, each ending in a NUL, and one
    // more NUL; an entry that does not fit is left out with all after it.
    int used = 0;
    if (where.header >= 0) {
        for (long i = where.header + 1; i < where.end; ++i) {
            std::string_view line = lines[size_t(i)];
            // Headers turn up here only with a null section, whose range runs across them.
            if (line.empty() || line[0] == ';' || is_header(line))
                continue;
            // Holds one byte back for the closing NUL, so the write after the loop stays inside
            // out even with size 1.
            if (used + int(line.size()) + 1 > size - 1)
                break;
            memcpy(out + used, line.data(), line.size());
            used += int(line.size());
            out[used++] = 0;
        }
    }
    out[used++] = 0;
    return used;
}

int IniTextSet(IniText *text, const char *section, const char *key, const char *value)
{
    if (!text)
        return 0;
    // Checked before anything is changed, so a refused call leaves the text alone.
    if (!acceptable(section, key, value)) {
        TracePrintf(TRACE_ERROR, "IniTextSet: refused [%s] '%s': it would not read back as given\n",
                    section ? section : "(null)", key ? key : "(null)");
        return 0;
    }
    std::deque<std::string> storage;
    std::vector<std::string_view> lines = split_lines(text, storage);
    Lookup where = find(lines, section, key);
    long n = long(lines.size());

    std::string line;
    if (key && value) {
        line = key;
        line += '=';
        line += value;
    }
    // The new text is collected as views, so line, gap and header are declared at this level to
    // outlive the branches that push them.
    std::vector<std::string_view> out;
    out.reserve(lines.size() + 3);
    std::string gap, header;
    // A null key removes the section with its header. With a null section that is everything from
    // the first header on.
    if (!key) {
        if (where.header < 0)
            return 1;
        for (long i = 0; i < n; ++i)
            if (i < where.header || i >= where.end)
                out.push_back(lines[size_t(i)]);
    } else if (where.key >= 0) {
        // The key's line is replaced where it stands, or left out when value is null, so the order
        // of the other lines is kept.
        for (long i = 0; i < n; ++i) {
            if (i != where.key)
                out.push_back(lines[size_t(i)]);
            else if (value)
                out.push_back(line);
        }
    } else if (!value) {
        // Removing a key that is not there counts as success.
        return 1;
    } else if (where.header >= 0) {
        long at = where.end;
        // Puts the new key before the blank line that parts this section from the next. For "[a]",
        // "x=1", "", "[b]" end is 3, at becomes 2, and the key lands right below "x=1".
        if (at - 1 > where.header && lines[size_t(at - 1)].empty())
            --at;
        for (long i = 0; i < at; ++i)
            out.push_back(lines[size_t(i)]);
        out.push_back(line);
        for (long i = at; i < n; ++i)
            out.push_back(lines[size_t(i)]);
    } else {
        for (long i = 0; i < n; ++i)
            out.push_back(lines[size_t(i)]);
        // A blank line parts the new section from text that does not already end in one.
        if (n > 0 && !lines[size_t(n - 1)].empty())
            out.push_back(gap);
        header = std::string("[") + (section ? section : "(null)") + "]";
        out.push_back(header);
        out.push_back(line);
    }

    // Each line counts one more byte for its "\n". The sum is compared before anything is written,
    // and staying within capacity also keeps it in the range of int32_t.
    size_t length = 0;
    for (auto l : out)
        length += l.size() + 1;
    if (length > size_t(text->capacity)) {
        TracePrintf(TRACE_ERROR, "IniTextSet: '%s' not set: the text would pass its %d bytes\n",
                    key ? key : "(null)", text->capacity);
        return 0;
    }
    // The views may point into text->text, so the result is put together in a separate string
    // first; copying line by line would overwrite lines still to be read.
    std::string rewritten;
    rewritten.reserve(length);
    for (auto l : out) {
        rewritten += l;
        rewritten += '\n';
    }
    memcpy(text->text, rewritten.data(), rewritten.size());
    text->length = int32_t(rewritten.size());
    text->position = text->length;
    return 1;
}

// ---- IniSettings -------------------------------------------------------------

IniSettings::IniSettings() : text_(IniTextNew(INI_TEXT_DEFAULT_CAPACITY)), lastString_(nullptr) {}

// The copy starts without a last string, because that pointer is freed by the object that made it.
IniSettings::IniSettings(const IniSettings &other) : text_(IniTextCopy(other.text_)), lastString_(nullptr) {}

IniSettings::IniSettings(const IniSettings *other)
    : text_(other ? IniTextCopy(other->text_) : nullptr), lastString_(nullptr)
{
}

IniSettings &IniSettings::operator=(const IniSettings &other)
{
    if (this == &other)
        return *this;
    // The copy is made before the old text is freed. If memory runs out text_ becomes null; gets
    // then find nothing and sets return false.
    IniText *copy = IniTextCopy(other.text_);
    IniTextFree(text_);
    text_ = copy;
    free(lastString_);
    lastString_ = nullptr;
    return *this;
}

IniSettings::~IniSettings()
{
    IniTextFree(text_);
    free(lastString_);
}

// The pointer belongs to the object and lasts until the next GetString or GetStdString, an
// assignment or destruction. Null means missing, while an empty value gives "".
const char *IniSettings::GetString(const char *name)
{
    free(lastString_);
    lastString_ = nullptr;
    if (!name)
        return nullptr;
    char value[kKeyValueLimit];
    if (IniTextGet(text_, nullptr, name, nullptr, value, sizeof value) == 0)
        return nullptr;
    lastString_ = strdup(value);
    return lastString_;
}

std::string IniSettings::GetStdString(const char *name)
{
    const char *value = GetString(name);
    std::string result = value ? value : "";
    // The string is copied already, so the buffer is released at once; this also ends the life of
    // a pointer from an earlier GetString.
    free(lastString_);
    lastString_ = nullptr;
    return result;
}

// The default is used only for a missing name. Text without leading digits, an empty value
// included, gives 0, and "12ab" gives 12.
int IniSettings::GetIntDefault(const char *name, int def)
{
    if (!name)
        return def;
    char value[kKeyValueLimit];
    if (IniTextGet(text_, nullptr, name, nullptr, value, sizeof value) == 0)
        return def;
    value[19] = 0;  // atoi over at most 19 characters
    const char *p = value;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        // Holding n at 2147483648 avoids overflow and still lets "-2147483648" come out exactly.
        // "99999999999" also stops there and is returned as INT_MAX.
        if (n > INT_MAX + 1LL)
            n = INT_MAX + 1LL;
    }
    if (negative)
        n = -n;
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return int(n);
}

bool IniSettings::SetString(const char *name, const char *value)
{
    // The test for a null name matters: as a null key it would make IniTextSet delete everything
    // from the first header on. A null value removes the name, and a new name goes to the end of
    // the text.
    return name && IniTextSet(text_, nullptr, name, value) == 1;
}

bool IniSettings::SetStdString(const std::string &name, const std::string &value)
{
    // Text with a NUL inside would not read back as given.
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
        return false;
    return SetString(name.c_str(), value.c_str());
}

bool IniSettings::SetInt(const char *name, int value)
{
    // The longest result, "-2147483648", takes 11 characters and the terminator.
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return SetString(name, text);
}

bool IniSettings::SetBool(const char *name, bool value)
{
    // Stored as a number, so GetIntDefault reads it back as 1 or 0.
    return SetString(name, value ? "1" : "0");
}

bool IniSettings::SetDouble(const char *name, double value)
{
    char text[30];
    // "%g" keeps six significant digits, so 1234567 is stored as "1.23457e+06" and does not read
    // back exactly.
    snprintf(text, sizeof text, "%g", value);
    return SetString(name, text);
}
