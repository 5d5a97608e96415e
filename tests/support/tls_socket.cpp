/*
 * Drives one blocking OpenSSL client connection over loopback; a failed connect or handshake
 * leaves ok_ false, so writes do nothing and reads return empty.
 */
#include "support/tls_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace olvtest {

TlsSocket::TlsSocket(SSL_CTX *ctx, int port)
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Set before the handshake so that a silent peer cannot block SSL_connect forever either.
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0)
        return;
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    ok_ = SSL_connect(ssl_) == 1;
}

TlsSocket::~TlsSocket()
{
    close();
}

void TlsSocket::write(const std::string &bytes)
{
    if (ok_)
        SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
}

std::string TlsSocket::read_until(const std::string &text)
{
    char c;
    // One byte per read never takes data past the text, leaving the rest for the next call.
    while (ok_ && in_.find(text) == std::string::npos && SSL_read(ssl_, &c, 1) == 1)
        in_ += c;
    size_t at = in_.find(text);
    // On close, error or timeout the partial input is returned, so callers must check for the
    // text.
    size_t n = at == std::string::npos ? in_.size() : at + text.size();
    std::string out = in_.substr(0, n);
    in_.erase(0, n);
    return out;
}

std::string TlsSocket::read_all()
{
    char buf[4096];
    int n;
    while (ok_ && (n = SSL_read(ssl_, buf, sizeof(buf))) > 0)
        in_.append(buf, static_cast<size_t>(n));
    std::string out;
    out.swap(in_);
    return out;
}

void TlsSocket::close()
{
    if (ssl_)
        SSL_free(ssl_);
    // Resetting the members lets the destructor run after an explicit close().
    ssl_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    ok_ = false;
    // OpenSSL's error queue is per thread; stale entries could mislead SSL_get_error on another
    // connection.
    ERR_clear_error();
}

} // namespace olvtest
