// Operating-system utilities of the engines: INI files through a small file
// cache, file search along folder lists, unique numbered files, send pacing,
// and small text and path helpers.
//
// Paths use "/" on this platform; "\" is accepted as a separator on input.
#pragma once
#include <cstdint>

struct event_base;

// Longest path the helpers hand out, terminator included.
constexpr int OLV_MAX_PATH = 260;

// ---- INI files -------------------------------------------------------------

// The value of key in section of the INI file at path (sections and keys
// without regard to ASCII case; a value in braces runs over several lines with
// the line breaks dropped). Returns its length (1 for an empty value), or 0
// with def copied into out when the file, section or key is missing. size is
// limited to 256 with a key. With a null key: lists the section (every line
// that is not empty and does not start with ";", each followed by a NUL, the
// list ending in one more NUL, bounded by size) and returns the bytes written.
int IniFileGetString(const char *section, const char *key, const char *def, char *out, int size,
                     const char *path);

// Walks a NUL-separated list of "key=value" entries; entries whose key starts
// with "#" are skipped.
typedef void (*IniEntryFn)(const char *key, const char *value, void *user);
void IniForEachEntry(const char *list, IniEntryFn fn, void *user);

// ---- File cache --------------------------------------------------------------

// Three files are read whole (up to 4 MiB) when first opened and kept for the
// life of the process; four cursors may be open at once.
struct FileCacheCursor;
FileCacheCursor *FileCacheOpen(const char *path, const char *mode);
// The next line (at most size - 1 characters, up to and including "\n"), or
// null at the end.
char *FileCacheGets(char *out, int size, FileCacheCursor *cursor);
void FileCacheClose(FileCacheCursor *cursor);

// ---- File search -------------------------------------------------------------

enum : int {
    GETPATH_USER_DIR = 0x01,
    GETPATH_CURRENT_DIR = 0x02,
    GETPATH_LIB = 0x20,  // the folders of the environment variable LIB
};

// Finds name: a name with a folder part is tried as it is (an absolute one
// only so); a relative one is then tried in each folder whose flag is set.
// 1 with the full path in out (OLV_MAX_PATH bytes), else 0 with name in out.
int getpath(char *out, const char *name, int flags);
// Tries name in each folder of a ";"-separated list; 1 at the first hit.
int SearchPathList(char *out, const char *list, const char *name);
// The user folder: Documents + "/Halvorin" (created when missing), else the
// current folder. Static buffer.
const char *GetUserDir();

// folder + "/" (unless it ends in "/", ":" or "\") + name, every "\" made
// "/", then "." + extension when extension is not empty. out holds
// OLV_MAX_PATH bytes; longer results are cut.
char *PathJoin(char *out, const char *folder, const char *name, const char *extension);
const char *PathBaseName(const char *path);  // static buffer
const char *PathExtension(const char *path);  // static buffer; "" when none
char *PathToSlash(char *path);  // every "\" becomes "/", in place
int FileExists(const char *path);  // 1 when readable
// A base name that stays in its folder: not empty, not starting with ".",
// without "/", "\", ":" or control characters.
bool PathIsPlainName(const char *name);

// Expands the "#" runs of the template (OLV_MAX_PATH bytes) with 0, 1, 2 ...
// until the name is free and creates the file there (never through a link,
// never over an existing file). A template without "#" is opened or created
// under its own name (not through a link). Returns the path written back into
// the template, or "" when no file could be made.
char *MakeUniqueFile(char *pathTemplate, int width);

// ---- Send pacing -------------------------------------------------------------

// Pacing never holds the event loop: PaceWait arms a one-shot timer of
// milliseconds on base and returns at once; resume(user) runs from the loop
// when it fires. Returns 1 when armed; 0 when the timer cannot be made (null
// base, milliseconds < 0, no memory), and resume is then not called, so the
// caller goes on at once.
int PaceWait(event_base *base, int milliseconds, void (*resume)(void *user), void *user);

// ---- Text and numbers --------------------------------------------------------

char *StrCopyN(char *out, const char *text, int size);  // always terminated
char *StrLower(char *text);  // ASCII, in place
char *StrLower(char *out, const char *text);  // ASCII, into out
char *StrUpper(char *text);
char *StrUpper(char *out, const char *text);
const char *StrChr(const char *text, int c);  // null when absent
const char *StrRChr(const char *text, int c);
bool StrHasChar(const char *text, int c);
bool IsBlank(int c);  // blank or tab
bool IsHexDigit(int c);
int ToLower(int c);
inline int MinInt(int a, int b) { return a < b ? a : b; }
inline int MaxInt(int a, int b) { return a > b ? a : b; }

// An int array with read and write positions.
struct IntArray {
    int *data;
    int count;
    int *readPos;
    int *writePos;
};
// Reallocates when count changes and resets both positions to the start;
// 0 on success, -1 when memory runs out (the array is then unchanged).
int ResizeIntArray(IntArray *array, int count);
