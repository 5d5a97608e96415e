// A blocking TLS client for tests (no certificate check: the peer is the
// test's own server on loopback).
#pragma once
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace olvtest {

class TlsSocket {
public:
    // Connects to 127.0.0.1:port and shakes hands; reads time out after 10 s.
    TlsSocket(SSL_CTX *ctx, int port);
    ~TlsSocket();
    bool ok() const { return ok_; }
    void write(const std::string &bytes);
    // Reads until the text has arrived (returns it and what came before).
    std::string read_until(const std::string &text);
    // Everything up to the peer's close.
    std::string read_all();
    void close();

private:
    int fd_ = -1;
    SSL *ssl_ = nullptr;
    bool ok_ = false;
    std::string in_;
};

} // namespace olvtest
