// TLS of the HTTP server and of master-child links, with throw-away
// certificates made by the openssl tool.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "server/directories.h"
#include "server/http.h"
#include "server/loop_server.h"
#include "server/server_state.h"

namespace {

// Scratch folder shared by the whole suite: make_certs sets it, fetch reads the client certificate
// and the CA from it, and TearDownTestSuite deletes it.
std::string g_dir;

// Builds a small CA and two certificates signed by it, one for the server and one for the client.
// The function has to return void because the ASSERT macros leave it with a plain return.
void make_certs()
{
    char tmpl[] = "/tmp/olv-tls-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    g_dir = tmpl;
    std::string c = g_dir + "/certs";
    // With set -e the first failing command ends the subshell with a non-zero status, which the
    // assertion on system() then sees; without it only the last command's status would count.
    std::string cmd =
        "set -e; mkdir -p '" + c + "'; cd '" + c + "';"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout cakey.pem -out cacerts.pem -days 2 -subj /CN=olv-ca;"
        "openssl req -newkey rsa:2048 -nodes -keyout serverkey.pem -out server.csr -subj /CN=localhost;"
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf;"
        "openssl x509 -req -in server.csr -CA cacerts.pem -CAkey cakey.pem -CAcreateserial -out server.pem "
        "-days 2 -extfile ext.cnf;"
        "openssl req -newkey rsa:2048 -nodes -keyout clientkey.pem -out client.csr -subj /CN=browser;"
        "openssl x509 -req -in client.csr -CA cacerts.pem -CAkey cakey.pem -CAcreateserial -out client.pem -days 2;"
        "cp cacerts.pem ca.pem) >/dev/null 2>&1";
    // Pairs with the closing parenthesis at the end of the string, so the redirection covers every
    // command and not just the last one.
    cmd = "(" + cmd;
    ASSERT_EQ(system(cmd.c_str()), 0);
    // The set-up is given only base names such as "server", so the data folder must point here
    // before the first server starts.
    set_directory(OLV_DIR_DATA, g_dir.c_str(), true);
}

class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { make_certs(); }
    static void TearDownTestSuite() { system(("rm -rf '" + g_dir + "'").c_str()); }
    void SetUp() override { start(false, "ipv4:127.0.0.1"); }
    void start(bool client_auth, const char *address)
    {
        // The old server goes first: its destructor joins the loop thread, so nothing is still
        // serving with the configuration and contexts freed below.
        server.reset();
        OlvServerState *st = olv_server_state();
        free(st->cert_name);
        free(st->key_name);
        if (st->ssl_config)
            olv_http_free_tls_config(st->ssl_config);
        SSL_CTX_free(st->client_ssl_ctx);
        // Cleared because the set-up may fail before it fills them again, and TearDown would then
        // free the old pointers a second time.
        st->ssl_config = nullptr;
        st->client_ssl_ctx = nullptr;
        st->ssl_enabled = true;
        st->client_auth = client_auth;
        st->cert_name = strdup("server");
        st->key_name = strdup("serverkey");
        address_ = address[5] ? address + 5 : "127.0.0.1";
        // The hook runs inside the LoopServer constructor, so setup_rc holds the result by the
        // time start returns.
        server = std::make_unique<LoopServer>(false, [&] { setup_rc = olv_http_setup_tls(olv_server_state()); },
                                              address);
    }
    void TearDown() override
    {
        // As in start, the loop thread must have ended before the contexts are released.
        server.reset();
        OlvServerState *st = olv_server_state();
        SSL_CTX_free(st->client_ssl_ctx);
        st->client_ssl_ctx = nullptr;
        st->server_ssl_ctx = nullptr;
        if (evhtp_ssl_cfg *cfg = st->ssl_config) {
            olv_http_free_tls_config(cfg);
            st->ssl_config = nullptr;
        }
        free(st->cert_name);
        free(st->key_name);
        // The state is global to the process, so names and flags are put back for tests that run
        // after this fixture.
        st->cert_name = st->key_name = nullptr;
        st->ssl_enabled = false;
        st->client_auth = false;
    }

    // A TLS client limited to the given protocol range and cipher list;
    // the reply to a GET, or "" when the handshake fails.
    std::string fetch(int min_version, int max_version, const char *ciphers = nullptr, bool with_cert = false)
    {
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        if (with_cert) {
            SSL_CTX_use_certificate_file(ctx, (g_dir + "/certs/client.pem").c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(ctx, (g_dir + "/certs/clientkey.pem").c_str(), SSL_FILETYPE_PEM);
        }
        // Equal bounds pin a single version; a range such as 1.0 to 1.1 lets the server pick
        // within it.
        SSL_CTX_set_min_proto_version(ctx, min_version);
        SSL_CTX_set_max_proto_version(ctx, max_version);
        // At its higher security levels OpenSSL itself rejects anonymous suites and may reject old
        // protocols. Level 0 lets the client offer them, so that a refusal comes from the server.
        SSL_CTX_set_security_level(ctx, 0);
        if (ciphers)
            SSL_CTX_set_cipher_list(ctx, ciphers);
        SSL_CTX_load_verify_locations(ctx, (g_dir + "/certs/cacerts.pem").c_str(), nullptr);
        // The client checks the server's chain against the test CA, so a server with a certificate
        // from elsewhere also yields an empty reply.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(server->port()));
        inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
        // Bounds each blocking read, including those within the handshake, to five seconds, so
        // that a silent server fails the test instead of hanging it.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        std::string reply;
        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0) {
            SSL *ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_connect(ssl) == 1) {
                negotiated = SSL_get_version(ssl);
                const char req[] = "GET /no_such.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
                SSL_write(ssl, req, sizeof(req) - 1);
                char buf[4096];
                int n;
                // "Connection: close" asks the server to end the stream after its reply, which
                // ends this loop. A connection dropped right after the handshake leaves the reply
                // empty too, like a failed handshake.
                while ((n = SSL_read(ssl, buf, sizeof(buf))) > 0)
                    reply.append(buf, static_cast<size_t>(n));
            }
            SSL_free(ssl);
        }
        close(fd);
        SSL_CTX_free(ctx);
        // A refused handshake leaves entries in this thread's OpenSSL error queue, where a later
        // call could mistake them for its own.
        ERR_clear_error();
        return reply;
    }

    // Neither the success value 0 nor the failure value -1, so a hook that never ran can be told
    // apart.
    int setup_rc = -2;
    std::string address_ = "127.0.0.1";
    std::string negotiated;
    std::unique_ptr<LoopServer> server;
};

TEST_F(Tls, ServesOverTls12AndNewer)
{
    ASSERT_EQ(setup_rc, 0);
    for (int v : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        std::string reply = fetch(v, v);
        // A 404 for a page that does not exist is enough: it shows that the handshake, the request
        // and the reply all went through. rfind with position 0 tests for a prefix.
        EXPECT_EQ(reply.rfind("HTTP/1.1 404 ", 0), 0u) << v << ": " << reply;
    }
}

TEST_F(Tls, RefusesOldProtocolsAndAnonymousSuites)
{
    ASSERT_EQ(setup_rc, 0);
    EXPECT_EQ(fetch(TLS1_VERSION, TLS1_1_VERSION), "");
    // Pinned to TLS 1.2 because the cipher list does not govern the TLS 1.3 suites, which would
    // let the handshake succeed regardless.
    EXPECT_EQ(fetch(TLS1_2_VERSION, TLS1_2_VERSION, "aNULL:eNULL"), "");
}

TEST_F(Tls, ClientContextOfChildLinksVerifiesThePeer)
{
    ASSERT_EQ(setup_rc, 0);
    SSL_CTX *cli = olv_server_state()->client_ssl_ctx;
    ASSERT_NE(cli, nullptr);
    EXPECT_EQ(SSL_CTX_get_verify_mode(cli), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(cli), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(olv_server_state()->server_ssl_ctx), TLS1_2_VERSION);
}

TEST_F(Tls, ClientCertificatesAreRequiredExceptOnTheChildrensAddress)
{
    // 127.0.0.2 stands for an outside address: only 127.0.0.1 is exempt.
    start(true, "ipv4:127.0.0.2");
    ASSERT_EQ(setup_rc, 0);
    EXPECT_EQ(fetch(TLS1_2_VERSION, TLS1_2_VERSION), "");
    EXPECT_EQ(fetch(TLS1_2_VERSION, TLS1_2_VERSION, nullptr, true).rfind("HTTP/1.1 404 ", 0), 0u);
    // Client authentication stays on; only the address changes, so the success without a
    // certificate comes from the exemption.
    start(true, "ipv4:127.0.0.1");
    ASSERT_EQ(setup_rc, 0);
    EXPECT_EQ(fetch(TLS1_2_VERSION, TLS1_2_VERSION).rfind("HTTP/1.1 404 ", 0), 0u);
}

TEST(TlsSetup, MissingCertificateFails)
{
    char tmpl[] = "/tmp/olv-tls-none-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    set_directory(OLV_DIR_DATA, tmpl, true);
    OlvServerState *st = olv_server_state();
    st->cert_name = strdup("absent");
    // Starts at the success value, so -1 afterwards proves both that the hook ran and that the
    // set-up failed.
    int rc = 0;
    {
        // The inner block destroys the server before the configuration and contexts are freed
        // below.
        LoopServer server(false, [&] { rc = olv_http_setup_tls(st); });
    }
    EXPECT_EQ(rc, -1);
    if (st->ssl_config)
        olv_http_free_tls_config(st->ssl_config);
    st->ssl_config = nullptr;
    SSL_CTX_free(st->client_ssl_ctx);
    st->client_ssl_ctx = nullptr;
    st->server_ssl_ctx = nullptr;
    free(st->cert_name);
    st->cert_name = nullptr;
    rmdir(tmpl);
}

} // namespace
