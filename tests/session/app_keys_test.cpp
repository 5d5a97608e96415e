// Keys from the browser reach the host as the engine of the session's mode
// sends them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <event2/event.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/ini_settings.h"
#include "lib/ite/charte.h"
#include "server/directories.h"
#include "server/server_state.h"
#include "session/app.h"
#include "session/app_keys.h"

namespace {

event_base *g_base = nullptr;

App *TheApp()
{
    if (!gApp) {
        init_directories();
        // The code-page file of the checkout maps browser codes to keys.
        set_directory(OLV_DIR_WEB_ROOT, OLV_SOURCE_DIR, true);
        gApp = app_init();
        g_base = event_base_new();
        olv_server_state()->event_base = g_base;
    }
    return gApp;
}

// A host that says nothing and keeps every byte it receives.
struct RecordingHost {
    int listener = -1, peer = -1, port = 0;
    std::string got;
    RecordingHost()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, (sockaddr *)&a, sizeof a);
        listen(listener, 1);
        socklen_t len = sizeof a;
        getsockname(listener, (sockaddr *)&a, &len);
        port = ntohs(a.sin_port);
    }
    ~RecordingHost()
    {
        if (peer >= 0)
            close(peer);
        close(listener);
    }
    void Poll()
    {
        if (peer < 0) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 0) == 1)
                peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
            return;
        }
        char buf[4096];
        ssize_t n;
        while ((n = recv(peer, buf, sizeof buf, 0)) > 0)
            got.append(buf, (size_t)n);
    }
};

class Keys : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = TheApp();
        wake = event_new(g_base, -1, EV_PERSIST, [](evutil_socket_t, short, void *) {}, nullptr);
        timeval tv{0, 20000};
        event_add(wake, &tv);
    }
    void TearDown() override
    {
        app_disconnect(app, 0);
        event_free(wake);
    }
    bool RunUntil(const std::function<bool()> &pred, int timeout_s = 10)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            event_base_loop(g_base, EVLOOP_ONCE);
            host.Poll();
        }
        return true;
    }
    void Connect(int emulate, const std::vector<std::pair<const char *, const char *>> &extra = {})
    {
        auto *s = new IniSettings();
        for (const auto &[key, value] : extra)
            s->SetString(key, value);
        s->SetString("node", "127.0.0.1");
        s->SetInt("port", host.port);
        s->SetInt("emulate", emulate);
        s->SetInt("commtype", 7);
        app_set_dict(app, s);
        app_apply_settings(app, s);
        app_connect(app, s);
        ASSERT_TRUE(RunUntil([&] { return app_is_connected(app) && host.peer >= 0; }));
    }
    // What the host received for one key, after what came before it.
    std::string Press(int code)
    {
        size_t before = host.got.size();
        _app_onkey(app, code, false);
        RunUntil([&] { return host.got.size() > before; }, 2);
        return host.got.substr(before);
    }
    App *app = nullptr;
    event *wake = nullptr;
    RecordingHost host;
};

} // namespace

// Browser codes: characters as Unicode, keys as U+E000 + key code.
TEST_F(Keys, CharacterModeSendsTheVariantsStrings)
{
    Connect(10); // vt100
    RunUntil([] { return false; }, 1); // let the connection settle
    struct Case {
        int code;
        const char *bytes;
    } cases[] = {
        {'a', "a"},
        {'Z', "Z"},
        {13, "\r"},
        {0xE000 + 276, "\x1b[A"},   // Up
        {0xE000 + 277, "\x1b[B"},   // Down
        {0xE000 + 256, "\x1bOP"},    // F1 is PF1 on a vt100
    };
    for (const auto &c : cases)
        EXPECT_EQ(Press(c.code), c.bytes) << std::hex << c.code;
}

namespace {

std::string Hex(const std::string &bytes)
{
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, out.empty() ? "%02x" : " %02x", c);
        out += b;
    }
    return out.empty() ? "(nothing)" : out;
}

constexpr int kKey = 0xE000; // browser code of a key code

} // namespace

// The default "Linux console" emulation, as a host's cat -v sees it. A key
// without a string sends nothing: each case is followed by 'z', and only
// the key's bytes may come before it.
TEST_F(Keys, LinuxConsoleKeysAsTheHostSeesThem)
{
    Connect(11, {{"MBMode", "1"}});
    RunUntil([] { return false; }, 1);
    struct Case {
        const char *name;
        int code;
        std::string bytes;
    } cases[] = {
        {"Backspace", kKey + 319, "\x7f"},
        {"Shift-Tab", kKey + 305, "\x1b\t"},
        {"F1", kKey + 256, "\x1b[[A"},
        {"F11", kKey + 266, "\x1b[23~"},
        {"F12", kKey + 267, "\x1b[24~"},
        {"Up", kKey + 276, "\x1b[A"},
        {"Ctrl-Up", kKey + 320, ""},
        {"Ctrl-Home", kKey + 297, ""},
        {"Ctrl-Left", kKey + 303, ""},
        {"Shift-F1 (the console's F11)", kKey + 329, "\x1b[23~"},
        {"Shift-F12", kKey + 340, ""},
        {"Break", kKey + 467, ""},
        {"Alt+b", kKey + 410, ""},
        {"PF1 (a 3270 key)", kKey + 1120, ""},
        {"unnamed key code point", kKey + 1279, ""},
        {"Enter", 13, "\r"},
        {"Enter as a key code point", kKey + 13, "\r"},
        {"Tab", 9, "\t"},
        {"a", 'a', "a"},
        {"e acute", 0xE9, "\xc3\xa9"},
        {"euro", 0x20AC, "\xe2\x82\xac"},
        {"CJK", 0x4E2D, "\xe4\xb8\xad"},
    };
    for (const auto &c : cases) {
        size_t before = host.got.size();
        _app_onkey(app, c.code, false);
        _app_onkey(app, 'z', false);
        ASSERT_TRUE(RunUntil([&] { return host.got.find('z', before) != std::string::npos; }, 5)) << c.name;
        std::string got = host.got.substr(before);
        got.pop_back();
        EXPECT_EQ(Hex(got), Hex(c.bytes)) << c.name;
    }
}

// "bsdel" off sends BS; the VT220 sends its keys in 7-bit form from the start.
// Without "MBMode" the characters go through the code page.
TEST_F(Keys, BsdelOffAndTheVt220StartsSevenBit)
{
    Connect(12, {{"bsdel", "0"}});
    RunUntil([] { return false; }, 1);
    EXPECT_EQ(Hex(Press(kKey + 319)), "08");
    EXPECT_EQ(Hex(Press(kKey + 276)), "1b 5b 41");
    EXPECT_EQ(Hex(Press(kKey + 261)), "1b 5b 31 37 7e"); // F6
    // In the 8-bit code page too, a key without a string is never its low byte.
    _app_onkey(app, kKey + 320, false); // Ctrl-Up
    EXPECT_EQ(Hex(Press('z')), "7a");
    EXPECT_EQ(Hex(Press(0xE9)), "82"); // code page 437
}
