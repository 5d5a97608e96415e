/*
 * Sends one request to a server on loopback and gathers the reply until its stated length is
 * there, the server closes, or the time runs out. `HttpRequest` is the same call without extra
 * header lines. Failing to connect, to send or to get a full HTTP/1.1 header block leaves the
 * status at 0. The header block is kept with its line ends, which `HttpHeader` relies on to find a
 * value.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace olvtest {

std::string HttpHeader(const HttpReply &reply, const std::string &name)
{
    // The leading line end ties the match to the start of a line, so "Type" is not found inside
    // "Content-Type". Case matters.
    size_t p = reply.headers.find("\r\n" + name + ": ");
    if (p == std::string::npos)
        return "";
    // Steps over the name, the two line-end characters before it, and the colon and space after
    // it.
    p += name.size() + 4;
    return reply.headers.substr(p, reply.headers.find("\r\n", p) - p);
}

HttpReply HttpRequest(int port, const std::string &method, const std::string &path, const std::string &body,
                      const std::string &content_type, int timeout_ms)
{
    return HttpRequestWithHeaders(port, method, path, body, content_type, "", timeout_ms);
}

HttpReply HttpRequestWithHeaders(int port, const std::string &method, const std::string &path,
                                 const std::string &body, const std::string &content_type,
                                 const std::string &extra_headers, int timeout_ms)
{
    HttpReply r;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return r;
    }
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!content_type.empty())
        req += "Content-Type: " + content_type + "\r\n";
    req += extra_headers;
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size()) {
        close(fd);
        return r;
    }
    std::string in;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t head_end = std::string::npos;
    long length = -1;
    for (;;) {
        // Without a Content-Length, `length` stays -1 and only the server's close or the deadline
        // ends the reply.
        if (head_end != std::string::npos && length >= 0 && in.size() >= head_end + 4 + (size_t)length)
            break;
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now())
                       .count();
        if (left <= 0)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            continue;
        char buf[8192];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        in.append(buf, (size_t)n);
        // The whole text is searched, since the blank line may be split between two reads. Once it
        // is found, the headers are not parsed again.
        if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
            std::string head = in.substr(0, head_end);
            for (const char *name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
                size_t p2 = head.find(name);
                if (p2 != std::string::npos)
                    length = strtol(head.c_str() + p2 + strlen(name), nullptr, 10);
            }
        }
    }
    close(fd);
    if (head_end == std::string::npos || in.compare(0, 9, "HTTP/1.1 ") != 0)
        return r;
    // The code follows the nine characters of "HTTP/1.1 ". A body cut short by the deadline is
    // still returned with its status.
    r.status = atoi(in.c_str() + 9);
    r.headers = in.substr(0, head_end + 2);
    r.body = in.substr(head_end + 4);
    return r;
}

} // namespace olvtest
