/*
 * Wraps IPv4 TCP sockets, one system call or a short sequence per function, with plain int
 * descriptors and no state kept here. A connection goes from a name or dotted text to four address
 * bytes, to a non-blocking socket, to a connect that may continue in the background and is then
 * finished by polling. After that, bytes pass through send and receive while the wait functions
 * tell when a socket is ready. The last error is simply errno, so it must be read before another
 * call changes it.
 */
#include "base/platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

const int SOCK_ERR_WOULD_BLOCK = EWOULDBLOCK;
const int SOCK_ERR_IN_PROGRESS = EINPROGRESS;
const int SOCK_ERR_REFUSED = ECONNREFUSED;
const int SOCK_ERR_RESET = ECONNRESET;
const int SOCK_ERR_TIMED_OUT = ETIMEDOUT;
const int SOCK_ERR_INTERRUPTED = EINTR;

void sock_ignore_sigpipe()
{
    signal(SIGPIPE, SIG_IGN);
}

int sock_last_error()
{
    return errno;
}

const char *sock_error_text(int err, char *buf, size_t size)
{
    if (size == 0)
        return buf;
    // The GNU strerror_r may return a static text instead of filling buf.
    const char *t = strerror_r(err, buf, size);
    if (t != buf)
        snprintf(buf, size, "%s", t);
    return buf;
}

bool sock_parse_ipv4(const char *text, uint8_t addr[4])
{
    in_addr a;
    if (!text || inet_pton(AF_INET, text, &a) != 1)
        return false;
    memcpy(addr, &a.s_addr, 4);
    return true;
}

int sock_resolve_ipv4(const char *name, uint8_t addr[4])
{
    addrinfo hints{};
    // Asking for both families lets a name with only IPv6 addresses end as -2 instead of failing
    // the lookup with -1.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (!name || getaddrinfo(name, nullptr, &hints, &res) != 0 || !res)
        return -1;
    int rc = -2;
    for (addrinfo *p = res; p; p = p->ai_next) {
        if (p->ai_family == AF_INET) {
            memcpy(addr, &reinterpret_cast<sockaddr_in *>(p->ai_addr)->sin_addr.s_addr, 4);
            rc = 0;
            break;
        }
    }
    freeaddrinfo(res);
    return rc;
}

int sock_tcp_create()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
    int fl = fcntl(fd, F_GETFL, 0);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
        // close may change errno, so the cause of the failure is put back for sock_last_error.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int sock_connect_ipv4(int fd, const uint8_t addr[4], int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    memcpy(&sa.sin_addr.s_addr, addr, 4);
    return connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int sock_connect_poll(int fd, int *err)
{
    pollfd p{fd, POLLOUT, 0};
    int n = poll(&p, 1, 0);
    if (n < 0) {
        *err = errno;
        return -1;
    }
    if (n == 0)
        return 0;
    // Writable or in error: the socket's pending error tells which; a refused
    // port is writable too, so readiness alone does not mean connected.
    int e = 0;
    socklen_t len = sizeof e;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) < 0)
        e = errno;
    if (e != 0) {
        *err = e;
        return -1;
    }
    // Even with no pending error, a hang-up or error flag means there is no usable connection, so
    // a fixed error number is reported.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        *err = ECONNREFUSED;
        return -1;
    }
    return 1;
}

int sock_wait_writable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLOUT, 0};
    int n = poll(&p, 1, timeout_ms);
    if (n < 0)
        return -1;
    if (n == 0)
        return 0;
    return (p.revents & POLLOUT) ? 1 : -1;
}

int sock_wait_readable(const int *fds, size_t count, int timeout_ms, uint8_t *ready)
{
    std::vector<pollfd> p(count);
    for (size_t i = 0; i < count; i++)
        p[i] = {fds[i], POLLIN, 0};
    int n = poll(p.data(), static_cast<nfds_t>(count), timeout_ms);
    int e = errno;
    // Any event counts, since errors and hang-ups are reported without being asked for. On timeout
    // or error every entry becomes 0.
    for (size_t i = 0; i < count; i++)
        ready[i] = n > 0 && p[i].revents ? 1 : 0;
    errno = e;
    return n;
}

bool sock_shutdown_write(int fd)
{
    return shutdown(fd, SHUT_WR) == 0;
}

void sock_set_io_timeout(int fd, int timeout_ms)
{
    // 1500 ms becomes 1 s and 500000 us.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

void sock_set_blocking(int fd, bool blocking)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return;
    // Only O_NONBLOCK changes; the other status flags are written back as read.
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    fcntl(fd, F_SETFL, flags);
}

bool sock_set_nodelay(int fd)
{
    int on = 1;
    return fd >= 0 && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

long sock_send(int fd, const void *data, size_t length)
{
    // The system may take fewer bytes than length; the caller has to send the rest.
    return send(fd, data, length, MSG_NOSIGNAL);
}

long sock_recv(int fd, void *buffer, size_t size)
{
    // 0 means the peer ended its sending; -1 covers errors and, in non-blocking mode, no data yet.
    return recv(fd, buffer, size, 0);
}

int sock_bytes_available(int fd)
{
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) < 0)
        return 0;
    return n;
}

void sock_close(int fd)
{
    if (fd > 0)
        close(fd);
}

