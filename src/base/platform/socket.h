// Thin wrapper over the system's stream sockets for the host connections.
// Every function returns the system's result; errors are the system's
// error numbers, read with sock_last_error right after the failing call.
#pragma once
#include <cstddef>
#include <cstdint>

// Error numbers the session tells apart.
extern const int SOCK_ERR_WOULD_BLOCK;
extern const int SOCK_ERR_IN_PROGRESS;
extern const int SOCK_ERR_REFUSED;
extern const int SOCK_ERR_RESET;
extern const int SOCK_ERR_TIMED_OUT;
extern const int SOCK_ERR_INTERRUPTED;

// Writes to a socket whose peer has gone must fail, not end the process.
void sock_ignore_sigpipe();

int sock_last_error();
// The system's text for an error number, formatted into buf.
const char *sock_error_text(int err, char *buf, size_t size);

// True when text is a dotted IPv4 address; its four bytes go to addr.
bool sock_parse_ipv4(const char *text, uint8_t addr[4]);
// Resolves a host name to its first IPv4 address: 0 found, -1 name not
// known, -2 the name has no IPv4 address.
int sock_resolve_ipv4(const char *name, uint8_t addr[4]);

// A TCP socket with SO_REUSEADDR and SO_OOBINLINE on, in non-blocking mode;
// -1 on failure.
int sock_tcp_create();
// Starts a connect: 0 connected at once, -1 with sock_last_error() set
// (SOCK_ERR_IN_PROGRESS while the connect goes on in the background).
int sock_connect_ipv4(int fd, const uint8_t addr[4], int port);
// Completes a background connect without waiting: 1 connected, 0 still in
// progress, -1 failed with the socket's pending error in *err.
int sock_connect_poll(int fd, int *err);
// Waits up to timeout_ms for the socket to take more bytes: 1 writable,
// 0 not, -1 error.
int sock_wait_writable(int fd, int timeout_ms);

// Waits up to timeout_ms for any of count sockets to be readable (or closed
// or in error); ready[i] is set to 1 for each such socket and 0 for the
// others. The number ready, 0 when the time ran out, -1 on error.
int sock_wait_readable(const int *fds, size_t count, int timeout_ms, uint8_t *ready);

// Ends this side's sending (the peer reads end of file) while still reading;
// false when it failed.
bool sock_shutdown_write(int fd);
// Bounds each blocking send and receive on the socket by timeout_ms; 0 lifts
// the bound.
void sock_set_io_timeout(int fd, int timeout_ms);
// Switches the socket between blocking and non-blocking mode.
void sock_set_blocking(int fd, bool blocking);

// Small writes (keys, screen updates) leave at once instead of waiting for
// the peer's acknowledgement of the last one; false when it could not be set.
bool sock_set_nodelay(int fd);

// send with MSG_NOSIGNAL; bytes taken or -1.
long sock_send(int fd, const void *data, size_t length);
long sock_recv(int fd, void *buffer, size_t size);
// Bytes already received and waiting to be read; 0 when unknown.
int sock_bytes_available(int fd);
void sock_close(int fd);
