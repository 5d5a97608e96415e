// A session object logged in to a real telnet host (telnetd under socat
// with tests/server/browser/login_host.sh), with a data folder of its own
// whose macros folder the tests fill.
#pragma once
#include <gtest/gtest.h>

#include <event2/event.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/ini_settings.h"
#include "lib/ite/charte.h"
#include "lib/ite/vt.h"
#include "server/directories.h"
#include "session/app.h"
#include "session/app_keys.h"
#include "session/host_peers.h"
#include "session/keymap.h"
#include "session/macro.h"
#include "session/procs.h"

namespace sessiontest {

// Made at the first call and then shared by every test in the program, so files left in it are
// visible to later tests unless they are removed.
inline olvtest::TempDir &DataDir()
{
    static olvtest::TempDir dir;
    return dir;
}

inline std::string MacrosDir()
{
    return DataDir() / "macros";
}

// Null until TheApp() has run; one loop serves all tests.
inline event_base *g_base = nullptr;

// Builds the session once and hands out the same object from then on, so state that a test changes
// carries over to the next. The folders are set before app_init(), which lets the session start
// with the test's own.
inline App *TheApp()
{
    if (!gApp) {
        // Taking the address makes this code refer to the emulator, so a linker picking objects
        // from a library cannot leave it out.
        static const void *vt = &vtEmulator;
        (void)vt;
        init_directories();
        set_directory(OLV_DIR_WEB_ROOT, OLV_SOURCE_DIR, true);
        std::filesystem::create_directories(MacrosDir());
        set_directory(OLV_DIR_DATA, DataDir().path.c_str(), true);
        gApp = app_init();
        app_register_procs();
        g_base = event_base_new();
        // The session's events must be on the loop that RunUntil() turns, or they would never be
        // handled.
        olv_server_state()->event_base = g_base;
    }
    return gApp;
}

// The App is shared, while the timer and the host belong to one test. The host is destroyed after
// TearDown(), so the session disconnects first.
class LoginSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = TheApp();
        // Fires every 20 ms and does nothing: it only makes a blocking loop pass return, so that
        // conditions and time-outs are looked at on a silent line.
        wake = event_new(g_base, -1, EV_PERSIST, [](evutil_socket_t, short, void *) {}, nullptr);
        timeval tv{0, 20000};
        event_add(wake, &tv);
    }
    void TearDown() override
    {
        app_macro_stop_playback(app);
        app->autologin = false;
        app_disconnect(app, 0);
        event_free(wake);
        remove((MacrosDir() + "/keymap.json").c_str());
        remove((MacrosDir() + "/k2.json").c_str());
        // With both files removed this puts the default keymap back for the next test.
        app_load_keymap(app);
    }
    bool RunUntil(const std::function<bool()> &pred, int timeout_s = 15)
    {
        return sessiontest::RunLoopUntil(g_base, pred, timeout_s);
    }
    bool Shows(const std::string &s) { return ScreenText(app).find(s) != std::string::npos; }
    void Type(const std::string &s)
    {
        for (unsigned char c : s)
            _app_onkey(app, c == '\n' ? 13 : c, true);
    }
    void Connect(const std::vector<std::pair<const char *, std::string>> &extra = {})
    {
        // Start() puts the session fixtures folder in front, so the path climbs out of it to reach
        // the browser tests' script.
        ASSERT_TRUE(host.Start("../../server/browser/login_host.sh"));
        // What an earlier test left on the screen must not answer a wait.
        TEClearScreen(app->char_te);
        auto *s = new IniSettings();
        s->SetString("node", "127.0.0.1");
        s->SetInt("port", host.port);
        s->SetInt("emulate", 10);
        s->SetInt("commtype", 7);
        s->SetInt("MBMode", 1);
        // Applied last, so a test can override the settings above.
        for (const auto &[key, value] : extra)
            s->SetString(key, value.c_str());
        app_set_dict(app, s);
        app_apply_settings(app, s);
        app_connect(app, s);
    }
    void LogIn()
    {
        // Each prompt is awaited before its answer is typed, so no answer can reach the wrong
        // prompt.
        Connect();
        ASSERT_TRUE(RunUntil([&] { return Shows("login:"); })) << ScreenText(app);
        Type("tester\n");
        ASSERT_TRUE(RunUntil([&] { return Shows("Password:"); })) << ScreenText(app);
        Type("s3cret\n");
        ASSERT_TRUE(RunUntil([&] { return Shows("$ "); })) << ScreenText(app);
    }
    // The bytes the host got for what press() routes, as "HEX:" shows them.
    std::string HostHex(const std::function<void()> &press, bool end = true)
    {
        // Clears the screen first, since the "HEX:" line of an earlier call would otherwise be
        // taken for this one's.
        Type("cls\n");
        RunUntil([&] { return !Shows("HEX:") && !Shows("Welcome"); }, 5);
        Type("keys\n");
        EXPECT_TRUE(RunUntil([&] { return Shows("KEYS>"); })) << ScreenText(app);
        press();
        if (end)
            Type(".");
        // A '$' after "HEX:" is the returned prompt, which shows that the whole line has arrived
        // and not just its first part.
        EXPECT_TRUE(RunUntil([&] {
            std::string t = ScreenText(app);
            size_t at = t.find("HEX:");
            return at != std::string::npos && t.find('$', at) != std::string::npos;
        })) << ScreenText(app);
        std::string t = ScreenText(app);
        size_t at = t.find("HEX:");
        if (at == std::string::npos)
            return "(none)";
        // The + 4 skips "HEX:". The row is padded with blanks up to the screen's width, so those
        // are trimmed, while the blank before the first byte stays: F1 bound to ^C gives " 03".
        std::string line = t.substr(at + 4, t.find('\n', at) - at - 4);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        return line;
    }
    void InstallKeymap(const std::string &name, const std::string &json)
    {
        olvtest::WriteFile(MacrosDir() + "/" + name, json);
    }
    App *app = nullptr;
    event *wake = nullptr;
    sessiontest::TelnetHost host;
};

} // namespace sessiontest
