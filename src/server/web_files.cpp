/*
 * Serves the browser's static files from two folders under the web root: the application's own
 * folder first, then "shared". serve_web_file checks the method, the feature flag, the login and
 * the form of the path, in that order, before it touches the disk. The path is checked twice, once
 * as text and once after symbolic links are resolved, and the file is then read whole into the
 * reply buffer.
 */
#include "server/web_files.h"

#include "server/directories.h"
#include "server/http.h"
#include "server/server_state.h"
#include "server/session_manager.h"
#include "server/users.h"

#include <event2/buffer.h>
#include <evhtp/evhtp.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The login page and what it loads: a browser without a login needs them
// to get one.
bool login_page_file(const std::string &path)
{
    // Whole paths are compared, so a file of the same name in a subfolder still needs a login.
    for (const char *p : {"/login.html", "/login.js"})
        if (path == p)
            return true;
    return false;
}

// Only plain names: no empty, "." or ".." segment, no backslash, no escape
// and no NUL, so the path cannot name anything outside the two folders.
bool safe_web_path(const std::string &path)
{
    if (path.empty() || path[0] != '/')
        return false;
    if (path.find_first_of("\\%") != std::string::npos || path.find('\0') != std::string::npos)
        return false;
    // The loop runs while start equals the size as well, so that a trailing slash yields an empty
    // last segment: "/a/" is refused, and so is "/" alone.
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string seg = path.substr(start, end - start);
        if (seg.empty() || seg == "." || seg == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// Both paths must come from realpath. The slash test keeps a sibling folder out: "/w/app2/x"
// begins with "/w/app", but the next character is '2'.
bool inside(const char *real, const char *folder_real)
{
    size_t n = strlen(folder_real);
    return strncmp(real, folder_real, n) == 0 && real[n] == '/';
}

// Opens html/<folder><path> when its resolved path lies inside that folder.
int open_inside(const char *folder, const std::string &path)
{
    char *dir = olv_get_path(OLV_DIR_WEB_ROOT, "html/%s", folder);
    if (!dir)
        return -1;
    std::string full = std::string(dir) + path;
    char dir_real[PATH_MAX], file_real[PATH_MAX];
    int fd = -1;
    struct stat st;
    // realpath follows symbolic links, so a link that leads out of the folder is refused. It also
    // fails for a missing file, which gives -1 like every other refusal here.
    if (realpath(dir, dir_real) && realpath(full.c_str(), file_real) && inside(file_real, dir_real) &&
        stat(file_real, &st) == 0 && S_ISREG(st.st_mode))
        fd = open(file_real, O_RDONLY | O_CLOEXEC);
    free(dir);
    return fd;
}

} // namespace

// Uses the last extension, in lower case only: "x.min.js" is JavaScript, "x.JS" has no type. A dot
// in a folder name, as in "/a.b/c", does not count.
int web_file_media_type(const char *path)
{
    const char *dot = strrchr(path, '.');
    const char *slash = strrchr(path, '/');
    if (!dot || (slash && dot < slash))
        return OLV_MEDIA_NONE;
    const char *ext = dot + 1;
    if (!strcmp(ext, "html"))
        return OLV_MEDIA_HTML;
    if (!strcmp(ext, "js"))
        return OLV_MEDIA_JAVASCRIPT;
    if (!strcmp(ext, "css"))
        return OLV_MEDIA_CSS;
    if (!strcmp(ext, "ico"))
        return OLV_MEDIA_ICON;
    if (!strcmp(ext, "ttf"))
        return OLV_MEDIA_FONT;
    return OLV_MEDIA_NONE;
}

void serve_web_file(evhtp_request_t *request, const char *app_name)
{
    if (request->method != htp_method_GET) {
        evhtp_headers_add_header(request->headers_out, evhtp_header_new("Accept", "GET", 0, 0));
        evhtp_headers_add_header(request->headers_out, evhtp_header_new("Content-Length", "0", 0, 0));
        evhtp_send_reply(request, 405); // no access line for this one
        return;
    }
    std::string path = request->uri && request->uri->path && request->uri->path->full ? request->uri->path->full : "";
    if (path == "/")
        path = "/index.html";
    if (!(g_olv_features & OLV_FEATURE_WEB_CHANNEL)) {
        send_error_page(request, OLV_FORBIDDEN, "Feature not enabled");
        return;
    }
    // The login check comes before any look at the path, so a browser without a login cannot find
    // out which files exist.
    if (!login_page_file(path) && !check_authorization(request, OLV_PRIVILEGE_WEB_FILES, 0))
        return;
    if (!safe_web_path(path)) {
        send_error_page(request, OLV_FILE_NOT_FOUND);
        return;
    }
    // A file in the application's folder hides one of the same path in "shared".
    int fd = open_inside(app_name, path);
    if (fd < 0)
        fd = open_inside("shared", path);
    if (fd < 0) {
        send_error_page(request, OLV_FILE_NOT_FOUND);
        return;
    }
    char buf[1024];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            close(fd);
            // Drops the part of the file already buffered, or it would be sent in front of the
            // error page. The error number was saved because close may change errno.
            evbuffer_drain(request->buffer_out, evbuffer_get_length(request->buffer_out));
            send_error_page(request, OLV_SYSTEM_ERROR, strerror(err));
            return;
        }
        evbuffer_add(request->buffer_out, buf, (size_t)n);
    }
    close(fd);
    send_response(request, web_file_media_type(path.c_str()), OLV_SUCCESS);
}
