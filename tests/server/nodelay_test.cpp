// Every socket the server makes for keys and screens sends small writes at
// once: the browser's channel, both legs of the master's relay, the
// master-child HTTP links and the host connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <event2/bufferevent.h>
#include <gtest/gtest.h>

#include "base/ini_settings.h"
#include "server/forward.h"
#include "server/loop_server.h"
#include "server/olv_client.h"
#include "server/server_state.h"
#include "server/websocket.h"
#include "session/connection/telnet_connection.h"

extern "C" {
// The link's buffered socket and its release, from the HTTP library.
bufferevent *evhtp_connection_get_bev(evhtp_connection_t *conn);
void evhtp_connection_free(evhtp_connection_t *conn);
}

namespace {

bool nodelay(int fd)
{
    int on = 0;
    socklen_t len = sizeof on;
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

int fd_of(bufferevent *bev)
{
    return bev ? static_cast<int>(bufferevent_getfd(bev)) : -1;
}

// A listener on loopback that accepts connections, answers each request
// with `reply` once its head has arrived, and keeps the connection open.
class Peer {
public:
    explicit Peer(std::string reply = "") : reply_(std::move(reply))
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        listen(fd_, 8);
        socklen_t len = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Peer()
    {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
        for (int c : conns_)
            close(c);
    }
    int port() const { return port_; }

private:
    void serve()
    {
        for (;;) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            conns_.push_back(c);
            if (reply_.empty())
                continue;
            timeval tv{5, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string got;
            char buf[4096];
            while (got.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                got.append(buf, static_cast<size_t>(n));
            }
            ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        }
    }
    int fd_ = -1, port_ = 0;
    std::string reply_;
    std::vector<int> conns_;
    std::thread thread_;
};

// The server-side sockets of the clients the loop holds.
std::vector<int> client_fds(LoopServer &server, size_t want)
{
    std::vector<int> fds;
    for (int i = 0; i < 500 && fds.size() < want; i++) {
        server.run([&] {
            fds.clear();
            for (OlvClient *c : olv_server_state()->clients)
                fds.push_back(fd_of(c->connection));
        });
        if (fds.size() < want)
            usleep(10000);
    }
    return fds;
}

class NoDelay : public ::testing::Test {
protected:
    void SetUp() override { g_olv_features = OLV_FEATURE_RAW_CHANNEL | OLV_FEATURE_WEB_CHANNEL; }
};

TEST_F(NoDelay, ChildChannelSocket)
{
    LoopServer child(true);
    TestSocket browser(child.port());
    browser.send(ws_upgrade_request("teCtrl"));
    ASSERT_EQ(browser.recv_until("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
    std::vector<int> fds = client_fds(child, 1);
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_TRUE(nodelay(fds[0]));
}

int g_peer_port = 0;

TEST_F(NoDelay, BothLegsOfTheRelay)
{
    Peer fake_child("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Protocol: teCtrl\r\n\r\n");
    g_peer_port = fake_child.port();
    olv_ws_set_child_lookup([](const char *) { return g_peer_port; });
    {
        LoopServer master(false);
        TestSocket browser(master.port());
        browser.send(ws_upgrade_request("teCtrl", "?session=abc"));
        ASSERT_EQ(browser.recv_until("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
        // The legs join the client list once the child has answered.
        std::vector<int> fds = client_fds(master, 2);
        ASSERT_EQ(fds.size(), 2u);
        for (int fd : fds)
            EXPECT_TRUE(nodelay(fd)) << fd;
    }
    olv_ws_set_child_lookup(nullptr);
}

TEST_F(NoDelay, MasterChildHttpLink)
{
    Peer child;
    LoopServer master(false);
    int fd = -1;
    bool set = false;
    master.run([&] {
        evhtp_connection_t *conn = olv_open_peer_connection(child.port());
        ASSERT_NE(conn, nullptr);
        fd = fd_of(evhtp_connection_get_bev(conn));
        set = nodelay(fd);
        evhtp_connection_free(conn);
    });
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(set);
}

TEST_F(NoDelay, AcceptedHttpConnections)
{
    for (bool is_child : {false, true}) {
        LoopServer server(is_child);
        // A request that has not ended yet keeps its connection open.
        TestSocket s(server.port());
        s.send("POST /list_sessions HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{");
        int fd = -1;
        bool set = false;
        for (int i = 0; i < 300 && fd < 0; i++) {
            server.run([&] {
                // The server's end is the only TCP socket bound to its port
                // that is not the listener: look it up among our descriptors.
                for (int f = 3; f < 1024; f++) {
                    sockaddr_in local{}, peer{};
                    socklen_t a = sizeof local, b = sizeof peer;
                    if (getsockname(f, reinterpret_cast<sockaddr *>(&local), &a) != 0 ||
                        getpeername(f, reinterpret_cast<sockaddr *>(&peer), &b) != 0 ||
                        local.sin_family != AF_INET || ntohs(local.sin_port) != server.port())
                        continue;
                    fd = f;
                    set = nodelay(f);
                }
            });
            if (fd < 0)
                usleep(10000);
        }
        ASSERT_GE(fd, 0) << is_child;
        EXPECT_TRUE(set) << is_child;
    }
}

TEST_F(NoDelay, TelnetHostConnection)
{
    Peer host;
    IniSettings s;
    s.SetString("node", "127.0.0.1");
    s.SetInt("port", host.port());
    VelTelnetConnection conn;
    conn.LoadSettings(&s);
    int fd = conn.Connect();
    ASSERT_NE(fd, -1);
    EXPECT_TRUE(nodelay(conn.socket));
    conn.Close();
}

} // namespace
