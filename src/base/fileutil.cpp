// INI files through a small file cache, file search, unique numbered files,
// send pacing, and small text and path helpers.
#include "base/fileutil.h"

#include <event2/event.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/keycode.h"
#include "base/platform/fs.h"
#include "base/platform/paths.h"
#include "base/trace.h"

// ---- File cache --------------------------------------------------------------

namespace {

// Serves INI lookups from cached file copies, and adds file search, numbered file creation,
// one-shot timers and string helpers. An INI read opens a cursor on a cached copy, an IniReader
// turns the cursor's text into lines, and the lookup matches a section header first and the lines
// below it after that. Slots and cursors are static and have no lock, so cache users must not run
// at the same time on several threads. The search functions join a candidate folder with the name
// and test whether the result can be read.
constexpr int kCacheSlots = 3;
constexpr int kCursors = 4;
constexpr size_t kMaxCachedFile = 4194304;
constexpr int kPiece = 255;  // 254 characters and the terminator

// Once filled, a slot is not reused for another path, and later changes to the file on disk are
// not seen. Only an open that fails half way gives its slot back.
struct CacheSlot {
    bool used = false;
    std::string path;
    std::string contents;
};

CacheSlot cache_slots[kCacheSlots];

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Compares n bytes without looking for a terminator, so callers check that both names have length
// n first.
bool same_name(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (ToLower(static_cast<unsigned char>(a[i])) != ToLower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// A cursor points into a slot and does not own it; position is a byte offset into the slot's
// contents after the line breaks were converted.
struct FileCacheCursor {
    bool used = false;
    CacheSlot *slot = nullptr;
    size_t position = 0;
};

static FileCacheCursor cache_cursors[kCursors];

static CacheSlot *FileCacheFind(const char *path)
{
    // Paths compare exactly: names differing in case are other files here.
    for (CacheSlot &slot : cache_slots)
        if (slot.used && slot.path == path)
            return &slot;
    return nullptr;
}

// Returns null when all four cursors are in use, so a file that is already cached can still fail
// to open.
static FileCacheCursor *FileCacheCursorNew(CacheSlot *slot)
{
    for (FileCacheCursor &c : cache_cursors)
        if (!c.used) {
            c.used = true;
            c.slot = slot;
            c.position = 0;
            return &c;
        }
    return nullptr;
}

// Must run only while no cursor points at the slot. Clearing alone would keep the string's memory,
// so the capacity is given back too.
static void FileCacheFree(CacheSlot *slot)
{
    slot->used = false;
    slot->path.clear();
    slot->contents.clear();
    slot->contents.shrink_to_fit();
}

FileCacheCursor *FileCacheOpen(const char *path, const char *mode)
{
    (void)mode;  // the cache is read only
    // Longer paths are refused rather than cut, because a cut path could name another file.
    if (!path || !*path || strlen(path) >= size_t(OLV_MAX_PATH))
        return nullptr;
    CacheSlot *slot = FileCacheFind(path);
    if (slot)
        return FileCacheCursorNew(slot);
    for (CacheSlot &s : cache_slots)
        if (!s.used) {
            slot = &s;
            break;
        }
    // With three other files cached there is no free slot, and a fourth path fails however often
    // it is tried.
    if (!slot || !FsCanRead(path))
        return nullptr;
    FILE *f = fopen(path, "rb");
    if (!f)
        return nullptr;
    slot->used = true;
    slot->path = path;
    char buf[65536];
    size_t got;
    // Reads until the end of the file or the limit. The last block is cut to the room left, so
    // contents never passes kMaxCachedFile and a longer file is silently shortened.
    while (slot->contents.size() < kMaxCachedFile && (got = fread(buf, 1, sizeof buf, f)) > 0) {
        size_t room = kMaxCachedFile - slot->contents.size();
        slot->contents.append(buf, got < room ? got : room);
    }
    bool failed = ferror(f);
    fclose(f);
    // Text mode: a carriage return before a line feed is dropped.
    std::string &c = slot->contents;
    // Compacts in place: w never overtakes r, so no unread character is overwritten. "a\r\nb"
    // becomes "a\nb", while a carriage return without a line feed after it stays.
    size_t w = 0;
    for (size_t r = 0; r < c.size(); ++r)
        if (!(c[r] == '\r' && r + 1 < c.size() && c[r + 1] == '\n'))
            c[w++] = c[r];
    c.resize(w);
    FileCacheCursor *cursor = failed ? nullptr : FileCacheCursorNew(slot);
    // After a read error or without a free cursor the new slot is emptied again; otherwise partial
    // contents would be served to later opens. No other cursor can point at it yet.
    if (!cursor)
        FileCacheFree(slot);
    return cursor;
}

// Works like fgets over the cached text and keeps the line feed. A line longer than size - 1 is
// handed out over several calls, and a missing "\n" at the end of out is how the reader notices
// it.
char *FileCacheGets(char *out, int size, FileCacheCursor *cursor)
{
    if (!out || size <= 1 || !cursor || !cursor->used)
        return nullptr;
    const std::string &c = cursor->slot->contents;
    if (cursor->position >= c.size())
        return nullptr;
    int n = 0;
    while (n < size - 1 && cursor->position < c.size()) {
        char ch = c[cursor->position++];
        out[n++] = ch;
        if (ch == '\n')
            break;
    }
    out[n] = 0;
    return out;
}

// Frees only the cursor; the slot and its contents stay for the next open. A null cursor is
// accepted.
void FileCacheClose(FileCacheCursor *cursor)
{
    if (cursor) {
        cursor->used = false;
        cursor->slot = nullptr;
    }
}

// ---- INI files ---------------------------------------------------------------

namespace {

// Reads the file's lines in pieces of at most 254 characters.
class IniReader {
public:
    // Takes over the cursor and closes it in the destructor, so each return path of a lookup gives
    // its cursor back. Without that, four lookups would use up the cursors.
    explicit IniReader(FileCacheCursor *c) : cursor_(c) {}
    ~IniReader() { FileCacheClose(cursor_); }

    // The next piece without its line end; `whole` tells whether the piece
    // ends its line. False at the end of the file.
    bool piece(std::string &out, bool &whole)
    {
        char buf[kPiece];
        if (!FileCacheGets(buf, sizeof buf, cursor_))
            return false;
        out = buf;
        whole = !out.empty() && out.back() == '\n';
        if (whole)
            out.pop_back();
        // The last line of a file without a final line break is whole too.
        if (!whole && cursor_->position >= cursor_->slot->contents.size())
            whole = true;
        return true;
    }

    // One whole line made of its pieces.
    bool line(std::string &out)
    {
        // A line of 300 characters arrives as pieces of 254 and 46 and is joined here. An empty
        // line returns true with out empty, which keeps it apart from the end of the file.
        out.clear();
        std::string p;
        bool whole = false;
        bool any = false;
        while (!whole && piece(p, whole)) {
            out += p;
            any = true;
        }
        return any;
    }

private:
    FileCacheCursor *cursor_;
};

// The name runs from after "[" to the first "]", or to the end of the line when there is none;
// text after "]" is ignored. For "[abc]" close is 4 and n is 3. Blanks inside the brackets count
// as part of the name.
bool header_matches(const std::string &line, const char *section)
{
    if (line.empty() || line[0] != '[')
        return false;
    size_t close = line.find(']');
    size_t n = (close == std::string::npos ? line.size() : close) - 1;
    return n == strlen(section) && same_name(line.c_str() + 1, section, n);
}

// True when the line is a key line for key; value_start is after "=" and the
// blanks and tabs after it.
bool key_matches(const std::string &line, const char *key, size_t &value_start)
{
    // The first "=" splits the line, so a value may contain further ones. In "  key = a=b" the
    // name is trimmed to "key" and value_start points at "a=b".
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    size_t b = 0;
    while (b < eq && is_blank(line[b]))
        ++b;
    size_t e = eq;
    while (e > b && is_blank(line[e - 1]))
        --e;
    if (e - b != strlen(key) || !same_name(line.c_str() + b, key, e - b))
        return false;
    value_start = eq + 1;
    while (value_start < line.size() && is_blank(line[value_start]))
        ++value_start;
    return true;
}

void copy_default(const char *def, char *out, int size)
{
    if (out && size > 0)
        snprintf(out, size_t(size), "%s", def ? def : "");
}

}  // namespace

int IniFileGetString(const char *section, const char *key, const char *def, char *out, int size,
                     const char *path)
{
    if (!out || size <= 0)
        return 0;
    // The limit applies to key lookups only; a section list may use the whole buffer.
    if (key && size > 256)
        size = 256;
    FileCacheCursor *cursor = section ? FileCacheOpen(path, "r") : nullptr;
    // A null section and a file that cannot be opened end alike: the default for a key, an empty
    // string for a list.
    if (!cursor) {
        if (key)
            copy_default(def, out, size);
        else if (size >= 1)
            out[0] = 0;
        return 0;
    }
    IniReader reader(cursor);
    std::string line;
    bool found = false;
    // The first section of that name is used; a later one with the same name is not searched.
    while (reader.line(line))
        if (header_matches(line, section)) {
            found = true;
            break;
        }
    if (!found) {
        // For a list, size 1 makes the copy write nothing but the terminator.
        copy_default(key ? def : "", out, key ? size : 1);
        return 0;
    }

    if (!key) {
        // Every piece of every listed line is an entry of its own.
        int used = 0;
        std::string p;
        bool whole = true;
        bool line_start = true;
        bool skip_line = false;
        while (reader.piece(p, whole)) {
            // Only a piece that begins a line is tested for "[" and ";". The rest of a long
            // comment line comes as further pieces, and skip_line still holds for them.
            if (line_start) {
                if (!p.empty() && p[0] == '[')
                    break;
                skip_line = p.empty() || p[0] == ';';
            }
            line_start = whole;
            if (skip_line || p.empty())
                continue;
            // Keeps one byte back for the closing NUL. With size 10 and an empty list, an entry of
            // 8 characters fits (8 + 1 is 9) and one of 9 does not; the list then ends there,
            // without a partial entry.
            if (used + int(p.size()) + 1 > size - 1)
                break;
            memcpy(out + used, p.data(), p.size());
            used += int(p.size());
            out[used++] = 0;
        }
        out[used++] = 0;
        return used;
    }

    while (reader.line(line)) {
        // The next header ends the section, so keys below it are out of reach.
        if (!line.empty() && line[0] == '[')
            break;
        size_t v;
        // The first line with the key decides the result; repeats further down are not looked at.
        if (!key_matches(line, key, v))
            continue;
        // At most size - 1 characters are examined, the dropped "{" and line
        // breaks included.
        int budget = size - 1;
        int n = 0;
        bool braced = false;
        std::string rest = line.substr(v);
        // One pass handles one line of the value. With size 8 the budget is 7: "{ab" takes 3, the
        // line break 1, and "cd" of the next line "cd}" 2, giving "abcd" with 1 left when "}" ends
        // the value.
        for (;;) {
            size_t i = 0;
            for (; i < rest.size() && budget > 0; ++i, --budget) {
                char c = rest[i];
                if (braced && c == '}')
                    break;
                // Only the first "{" is dropped; inside the braces another one is an ordinary
                // character. Text before the brace is kept as part of the value.
                if (!braced && c == '{') {
                    braced = true;
                    continue;
                }
                out[n++] = c;
            }
            // An i short of the end means the scan stopped at "}". A value without braces always
            // ends with its line.
            if (budget == 0 || !braced || i < rest.size())
                break;
            // The braced value runs on over the next line; its break is dropped.
            --budget;
            if (budget <= 0 || !reader.line(rest))
                break;
        }
        out[n] = 0;
        // An empty value returns 1, because 0 tells the caller that the key is missing and def was
        // used.
        return n ? n : 1;
    }
    copy_default(def, out, size);
    return 0;
}

void IniForEachEntry(const char *list, IniEntryFn fn, void *user)
{
    if (!list || !fn)
        return;
    // The list ends at an empty entry, which is the extra NUL that IniFileGetString writes after
    // the last one.
    for (const char *entry = list; *entry; entry += strlen(entry) + 1) {
        const char *p = entry;
        while (is_blank(*p))
            ++p;
        const char *key_end = p;
        // The key ends at a blank as well as at "=", so "a b=c" gives key "a" and value "b=c". An
        // entry without "=" or blanks gives an empty value.
        while (*key_end && *key_end != '=' && !is_blank(*key_end))
            ++key_end;
        std::string key(p, size_t(key_end - p));
        p = key_end;
        while (is_blank(*p))
            ++p;
        if (*p == '=')
            ++p;
        while (is_blank(*p))
            ++p;
        if (!key.empty() && key[0] == '#')
            continue;
        // The key text lives only during this call, so fn must copy it to keep it; the value
        // points into list itself.
        fn(key.c_str(), p, user);
    }
}

// ---- File search -------------------------------------------------------------

int FileExists(const char *path)
{
    return FsCanRead(path) ? 1 : 0;
}

// Refusing a leading "." covers "." and ".." as well as hidden names, and refusing ":" covers
// drive prefixes.
bool PathIsPlainName(const char *name)
{
    if (!name || !*name || name[0] == '.' || strpbrk(name, "/\\:"))
        return false;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        if (*p < 0x20)
            return false;
    return true;
}

static bool try_folder(char *out, const std::string &folder, const char *name)
{
    // An empty folder would make PathJoin return the bare name, which means the current folder;
    // empty list elements such as the one in "a;;b" are skipped instead.
    if (folder.empty())
        return false;
    char path[OLV_MAX_PATH];
    PathJoin(path, folder.c_str(), name, "");
    TracePrintf(TRACE_PATHS, "try [%s]\n", path);
    if (!FileExists(path))
        return false;
    StrCopyN(out, path, OLV_MAX_PATH);
    return true;
}

// Folders of a list separated by ";" (or ":", the separator of this
// platform's own lists).
static bool try_list(char *out, const char *list, const char *name)
{
    if (!list)
        return false;
    const char *p = list;
    while (*p) {
        const char *end = p;
        // Since ":" also separates, a folder with a colon in its name is split in two.
        while (*end && *end != ';' && *end != ':')
            ++end;
        if (try_folder(out, std::string(p, size_t(end - p)), name))
            return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

int getpath(char *out, const char *name, int flags)
{
    if (!out)
        return 0;
    if (!name) {
        out[0] = 0;
        return 0;
    }
    TracePrintf(TRACE_PATHS, "getpath '%s', %x\n", name, unsigned(flags));
    // The name is tried with its backslashes converted, but on a miss out receives it as the
    // caller spelled it.
    if (strchr(name, '/') || strchr(name, '\\')) {
        char path[OLV_MAX_PATH];
        StrCopyN(path, name, sizeof path);
        PathToSlash(path);
        if (FileExists(path)) {
            StrCopyN(out, path, OLV_MAX_PATH);
            return 1;
        }
        if (path[0] == '/') {
            StrCopyN(out, name, OLV_MAX_PATH);
            return 0;
        }
    }
    // The order is fixed whatever the flags: user folder, current folder, then LIB. The first
    // readable file wins, and getenv may return null, which try_list takes as no folders.
    if (((flags & GETPATH_USER_DIR) && try_folder(out, GetUserDir(), name)) ||
        ((flags & GETPATH_CURRENT_DIR) && try_folder(out, ".", name)) ||
        ((flags & GETPATH_LIB) && try_list(out, getenv("LIB"), name)))
        return 1;
    StrCopyN(out, name, OLV_MAX_PATH);
    return 0;
}

// Unlike getpath, a miss leaves out untouched.
int SearchPathList(char *out, const char *list, const char *name)
{
    if (!out || !name)
        return 0;
    return try_list(out, list, name) ? 1 : 0;
}

const char *GetUserDir()
{
    static char dir[OLV_MAX_PATH];
    std::string docs = PlatformDocumentsFolder();
    std::string user;
    if (!docs.empty() && PlatformIsDirectory(docs.c_str())) {
        user = docs + (docs.back() == '/' ? "" : "/") + "Halvorin";
        // The folder is created on first use. A plain file of that name or a failed creation
        // clears user, which leads to the current folder below.
        if (!PlatformIsDirectory(user.c_str()) &&
            (PlatformFileExists(user.c_str()) || PlatformMakeDirectory(user.c_str()) != 0))
            user.clear();
    }
    // A folder too long for the buffer is replaced by the current one, not cut.
    if (user.empty() || user.size() >= sizeof dir)
        user = FsCurrentFolder();
    StrCopyN(dir, user.c_str(), sizeof dir);
    return dir;
}

char *PathJoin(char *out, const char *folder, const char *name, const char *extension)
{
    if (!out)
        return out;
    // The result is built in its own string before out is written, so out may be the same buffer
    // as folder or name.
    std::string path;
    if (folder && *folder) {
        path = folder;
        char last = path.back();
        if (last != '/' && last != ':' && last != '\\')
            path += '/';
    }
    path += name ? name : "";
    if (extension && *extension) {
        path += '.';
        path += extension;
    }
    StrCopyN(out, path.c_str(), OLV_MAX_PATH);
    return PathToSlash(out);
}

// Both separators count, and a path ending in one gives "". The result lasts until the next call.
const char *PathBaseName(const char *path)
{
    static char base[OLV_MAX_PATH];
    const char *start = path ? path : "";
    for (const char *p = start; *p; ++p)
        if (*p == '/' || *p == '\\')
            start = p + 1;
    StrCopyN(base, start, sizeof base);
    return base;
}

// Calls PathBaseName and so overwrites its buffer: a base name obtained earlier has to be copied
// before this call. Only the last dot of the base name counts: "a.b/c" gives "" and "x.tar.gz"
// gives "gz".
const char *PathExtension(const char *path)
{
    static char ext[OLV_MAX_PATH];
    const char *base = PathBaseName(path);
    const char *dot = strrchr(base, '.');
    StrCopyN(ext, dot ? dot + 1 : "", sizeof ext);
    return ext;
}

char *PathToSlash(char *path)
{
    for (char *p = path; p && *p; ++p)
        if (*p == '\\')
            *p = '/';
    return path;
}

char *MakeUniqueFile(char *pathTemplate, int width)
{
    if (!pathTemplate)
        return pathTemplate;
    // The template is copied because pathTemplate is overwritten with the result, while each try
    // has to expand the original "#" runs.
    std::string tmpl = pathTemplate;
    char name[OLV_MAX_PATH];
    if (!strchr(tmpl.c_str(), '#')) {
        PathToSlash(pathTemplate);
        if (FsCreateFile(pathTemplate, false) != 0)
            pathTemplate[0] = 0;
        return pathTemplate;
    }
    // Creating with O_EXCL is the test for "free": no other process can take
    // the name between the check and the creation.
    for (int counter = 0; counter < 1000000; ++counter) {
        ExpandNumberTemplate(tmpl.c_str(), name, sizeof name, width, counter);
        PathToSlash(name);
        int err = FsCreateFile(name, true);
        if (err == 0) {
            StrCopyN(pathTemplate, name, OLV_MAX_PATH);
            return pathTemplate;
        }
        // Only "exists already" is worth another number; an error such as a missing folder would
        // come back for each of the million tries.
        if (err != EEXIST)
            break;
    }
    pathTemplate[0] = 0;
    return pathTemplate;
}

// ---- Send pacing -------------------------------------------------------------

namespace {

struct PaceTimer {
    void (*resume)(void *);
    void *user;
};

void pace_fired(evutil_socket_t, short, void *arg)
{
    // The timer is copied and freed before resume runs, so resume may arm the next wait and
    // nothing is left to free afterwards.
    PaceTimer timer = *static_cast<PaceTimer *>(arg);
    delete static_cast<PaceTimer *>(arg);
    if (timer.resume)
        timer.resume(timer.user);
}

}  // namespace

int PaceWait(event_base *base, int milliseconds, void (*resume)(void *user), void *user)
{
    if (!base || milliseconds < 0)
        return 0;
    PaceTimer *timer = new (std::nothrow) PaceTimer{resume, user};
    if (!timer)
        return 0;
    // Splits into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval tv = {milliseconds / 1000, (milliseconds % 1000) * 1000};
    // Once armed, the timer belongs to pace_fired, which frees it; if arming fails it is still
    // owned here.
    if (event_base_once(base, -1, EV_TIMEOUT, pace_fired, timer, &tv) != 0) {
        delete timer;
        return 0;
    }
    return 1;
}

// ---- Text and numbers --------------------------------------------------------

char *StrCopyN(char *out, const char *text, int size)
{
    // size counts the terminator: with size 4, "abcdef" becomes "abc". A null text gives an empty
    // string.
    if (!out || size <= 0)
        return out;
    int n = 0;
    if (text)
        for (; n < size - 1 && text[n]; ++n)
            out[n] = text[n];
    out[n] = 0;
    return out;
}

char *StrLower(char *text)
{
    for (char *p = text; p && *p; ++p)
        *p = char(ToLower(static_cast<unsigned char>(*p)));
    return text;
}

// out needs room for the text and its terminator, as no size is checked here. A null text gives an
// empty string.
char *StrLower(char *out, const char *text)
{
    if (!out)
        return out;
    size_t i = 0;
    for (; text && text[i]; ++i)
        out[i] = char(ToLower(static_cast<unsigned char>(text[i])));
    out[i] = 0;
    return out;
}

static int to_upper_ascii(int c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

char *StrUpper(char *text)
{
    for (char *p = text; p && *p; ++p)
        *p = char(to_upper_ascii(static_cast<unsigned char>(*p)));
    return text;
}

char *StrUpper(char *out, const char *text)
{
    if (!out)
        return out;
    size_t i = 0;
    for (; text && text[i]; ++i)
        out[i] = char(to_upper_ascii(static_cast<unsigned char>(text[i])));
    out[i] = 0;
    return out;
}

// As with strchr, c = 0 finds the terminator, not null.
const char *StrChr(const char *text, int c)
{
    return text ? strchr(text, c) : nullptr;
}

const char *StrRChr(const char *text, int c)
{
    return text ? strrchr(text, c) : nullptr;
}

// Zero is excluded because StrChr would find the terminator and report it as present in any text.
bool StrHasChar(const char *text, int c)
{
    return c != 0 && StrChr(text, c) != nullptr;
}

bool IsBlank(int c)
{
    return c == ' ' || c == '\t';
}

bool IsHexDigit(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Changes only A to Z and ignores the locale, so the bytes of UTF-8 sequences pass unchanged.
int ToLower(int c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// data must be null or come from malloc or realloc. Elements kept by a resize hold their values,
// and added ones are uninitialised.
int ResizeIntArray(IntArray *array, int count)
{
    if (!array || count < 0)
        return -1;
    if (count != array->count || (!array->data && count > 0)) {
        // At least one int is requested, because realloc with size 0 may free the block and return
        // null. The result goes to a local first, so the old block is not lost when memory runs
        // out.
        int *data = static_cast<int *>(realloc(array->data, size_t(count ? count : 1) * sizeof(int)));
        if (!data)
            return -1;
        array->data = data;
        array->count = count;
    }
    // realloc may move the block, so the old positions could point into freed memory.
    array->readPos = array->data;
    array->writePos = array->data;
    return 0;
}
