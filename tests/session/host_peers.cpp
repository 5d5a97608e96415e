/*
 * Starts the hosts and sockets that session tests connect to, and gives the tests two ways to
 * watch a session: its cells as text, and an event loop turned until a condition holds. Start()
 * picks or obtains a port, brings the peer up and tells whether that worked; only then is `port`
 * of use to a test. The destructors end what Start() began, so a peer lives no longer than its
 * object.
 */
#include "session/host_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <event2/event.h>

#include <chrono>

#include "lib/ite/charte.h"
#include "session/app.h"

namespace sessiontest {

std::string ScreenText(App *app)
{
    std::string text;
    CharTE *te = app->char_te;
    for (int r = 0; r < te->vlines; r++) {
        for (int c = 0; c < te->vcols; c++) {
            uint32_t ch = TEGetCell(te, c, r).w0 & 0xFF;
            text += (ch >= 0x20 && ch < 0x7F) ? static_cast<char>(ch) : ' ';
        }
        text += '\n';
    }
    return text;
}


bool RunLoopUntil(event_base *base, const std::function<bool()> &pred, int timeout_s)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    // pred is tested before the clock, so a condition that already holds succeeds without turning
    // the loop. EVLOOP_ONCE blocks until some event fires, so the caller needs a periodic timer on
    // base for the time-out to be noticed on a quiet connection.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        event_base_loop(base, EVLOOP_ONCE);
    }
    return true;
}

bool TelnetHost::Start(const std::string &fixture)
{
    port = olvtest::FreePort();
    std::string script = std::string(OLV_TEST_DIR) + "/session/fixtures/" + fixture;
    // Bounded by timeout(1), so a test that dies cannot leave its host behind.
    pid = olvtest::Spawn({"/usr/bin/timeout", "120", "/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                          "EXEC:/usr/sbin/telnetd -h -E " + script + ",nofork"});
    return pid > 0 && olvtest::WaitForPort(port, 10);
}

TelnetHost::~TelnetHost()
{
    olvtest::KillGroup(pid);
}

bool HerculesHost::Start(const std::string &logo_text)
{
    port = olvtest::FreePort();
    olvtest::WriteFile(dir / "logo.txt", "@ALIGN NONE\n@SBA 0,0\n@SF P\n" + logo_text + "\n");
    olvtest::WriteFile(dir / "h.cnf", "ARCHMODE ESA/390\nMAINSIZE 16\nNUMCPU 1\nCNSLPORT 127.0.0.1:" +
                                          std::to_string(port) + "\nHERCLOGO " + (dir / "logo.txt") +
                                          "\n0010 3270\n0011 3270\n");
    std::string log = dir / "hercules.log";
    // The cd lets h.cnf be named without its folder, and exec puts timeout in the shell's place.
    pid = olvtest::Spawn({"/bin/sh", "-c", "cd '" + dir.path + "' && exec timeout -s KILL 120 hercules -f h.cnf -d < /dev/null"}, {}, log);
    return pid > 0 && olvtest::WaitForFileContaining(log, "Waiting for console connection", 30);
}

HerculesHost::~HerculesHost()
{
    olvtest::KillGroup(pid);
}

int RefusedPort()
{
    return olvtest::FreePort();
}

bool SilentListener::Start()
{
    // A listener with a backlog of zero whose queue is filled by one
    // connection that is never accepted: further SYNs go unanswered.
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 0) != 0)
        return false;
    // The bind asked for port 0, so the kernel chose one; getsockname also puts it into a, which
    // the fillers connect to.
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    // Non-blocking, because a connect that gets no answer would otherwise hold up Start() itself.
    for (int &f : fillers) {
        f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    // Leaves the handshakes time to take up the queue before a test connects.
    usleep(100000);
    return true;
}

SilentListener::~SilentListener()
{
    for (int f : fillers)
        if (f >= 0)
            close(f);
    if (fd >= 0)
        close(fd);
}

} // namespace sessiontest
