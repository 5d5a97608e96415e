/*
 * Keeps the table of server folders and builds paths beneath them. init_directories fills the web
 * root and data slots from the platform and the environment, set_directory can fill any slot, and
 * olv_get_path joins a formatted name to one. Slots own malloc'ed strings, so a pointer from
 * get_directory lasts only until its slot is stored again or freed.
 */
#include "server/directories.h"

#include "base/platform/paths.h"
#include "base/trace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
char *g_slots[OLV_DIR_COUNT];
std::string g_user_folder;

const char kDataFolderName[] = "Halvorin Brintova TE Server";
const char kUserFolderName[] = "Halvorin";
const size_t kMaxPath = 260;

void store(int slot, char *value)
{
    // Takes ownership of `value`, which must come from malloc or be null.
    free(g_slots[slot]);
    g_slots[slot] = value;
}

void remove_all(std::string &s, const char *what)
{
    size_t n = strlen(what);
    // Searches from the start after each cut, because a cut can form a new match: "....//" first
    // becomes "../" and then nothing.
    for (size_t p; (p = s.find(what)) != std::string::npos;)
        s.erase(p, n);
}
} // namespace

void init_directories()
{
    free_directories();
    std::string prog = PlatformProgramFolder();
    if (!prog.empty() && PlatformIsDirectory(prog.c_str()))
        store(OLV_DIR_WEB_ROOT, strdup(prog.c_str()));

    std::string docs = PlatformDocumentsFolder();
    if (!docs.empty()) {
        g_user_folder = docs + "/" + kUserFolderName;
    }
    const char *env = getenv("OLV_FILE_PATH");
    if (env) {
        // If the variable is set but names no folder, the data slot stays empty; there is no
        // fallback to the documents folder.
        if (PlatformIsDirectory(env))
            store(OLV_DIR_DATA, strdup(env));
        return;
    }
    if (docs.empty())
        return;
    std::string data = docs + "/" + kDataFolderName;
    if (data.size() > kMaxPath)
        return;
    // The documents folder has to exist before the data folder can be made inside it.
    if (!PlatformIsDirectory(docs.c_str()) && !ensure_directory(docs.c_str()))
        return;
    if (ensure_directory(data.c_str()))
        store(OLV_DIR_DATA, strdup(data.c_str()));
}

void free_directories()
{
    for (auto &s : g_slots) {
        free(s);
        s = nullptr;
    }
}

bool set_directory(int slot, const char *path, bool copy)
{
    if (slot < 0 || slot >= OLV_DIR_COUNT)
        return false;
    if (!path) {
        store(slot, nullptr);
        return true;
    }
    if (!PlatformIsDirectory(path))
        return false;
    // Without `copy` the slot takes over the caller's malloc'ed string and changes it in place. If
    // the path was refused above, the caller still owns it.
    char *v = copy ? strdup(path) : const_cast<char *>(path);
    for (char *p = v; *p; p++)
        if (*p == '\\')
            *p = '/';
    store(slot, v);
    return true;
}

const char *get_directory(int slot)
{
    return (slot >= 0 && slot < OLV_DIR_COUNT) ? g_slots[slot] : nullptr;
}

char *join_path(const char *dir, const char *format, va_list args)
{
    char *name = nullptr;
    if (vasprintf(&name, format, args) < 0)
        return nullptr;
    std::string d = dir ? dir : "";
    std::string out;
    // Both "/a/" with "/b" and "/a" with "b" give "/a/b". A null dir counts as empty, so "b"
    // becomes "/b".
    bool dslash = !d.empty() && d.back() == '/';
    bool nslash = name[0] == '/';
    if (dslash && nslash)
        out = d + (name + 1);
    else if (dslash || nslash)
        out = d + name;
    else
        out = d + "/" + name;
    free(name);
    remove_all(out, "../");
    remove_all(out, "./");
    return strdup(out.c_str());
}

char *olv_get_path(int slot, const char *format, ...)
{
    const char *dir = get_directory(slot);
    if (!dir)
        return nullptr;
    va_list ap;
    va_start(ap, format);
    char *r = join_path(dir, format, ap);
    va_end(ap);
    return r;
}

bool ensure_directory(const char *path)
{
    struct stat st;
    if (stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        TracePrintf(TRACE_ERROR,
                    "Cannot create folder at \"%s\" because non-folder file already exists at this location.\n",
                    path);
        return false;
    }
    // Only a missing path leads to creation; other errors, such as denied access, are reported and
    // end the attempt.
    if (errno != ENOENT) {
        TracePrintf(TRACE_ERROR, "Failed to access path \"%s\" with error \"%s\".\n", path, strerror(errno));
        return false;
    }
    int err = PlatformMakeDirectory(path);
    if (err != 0) {
        TracePrintf(TRACE_ERROR, "Failed to create folder at \"%s\" with error \"%s\".\n", path, strerror(err));
        return false;
    }
    return true;
}

const char *olv_user_folder() { return g_user_folder.c_str(); }
