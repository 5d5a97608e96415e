// The host's idea of the screen size: told once per change, only while
// connected, and never in 3270 mode. Sessions with the Wyse 60 and
// Viewpoint emulations: the host learns the terminal type, and a curses
// program it runs under that type leaves the screen it drew in the cells.
#include <gtest/gtest.h>

#include <event2/event.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/codepage.h"
#include "base/ini_settings.h"
#include "base/trace.h"
#include "lib/ite/charte.h"
#include "lib/ite/curses_dump.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/vt.h"
#include "server/directories.h"
#include "server/server_state.h"
#include "session/app.h"
#include "session/app_settings.h"
#include "session/host_peers.h"
#include "session/settings_test_app.h"
#include "support/subprocess.h"

using settingstest::TraceCapture;

namespace {

using sessiontest::ScreenText;

event_base *g_base = nullptr;

App *TheApp()
{
    if (!gApp) {
        static const void *vt = &vtEmulator;
        (void)vt;
        init_directories();
        gApp = app_init();
        g_base = event_base_new();
        olv_server_state()->event_base = g_base;
    }
    return gApp;
}

bool RunUntil(const std::function<bool()> &pred, int timeout_s = 15)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    event *wake = event_new(g_base, -1, EV_PERSIST, [](evutil_socket_t, short, void *) {}, nullptr);
    timeval tv{0, 20000};
    event_add(wake, &tv);
    bool ok = true;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ok = false;
            break;
        }
        event_base_loop(g_base, EVLOOP_ONCE);
    }
    event_free(wake);
    return ok;
}

void Type(App *app, const std::string &s)
{
    app_send_data(app, reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

TEST(EmulationRemote, HostIsToldEachNewSizeOnce)
{
    App *app = TheApp();
    sessiontest::TelnetHost host;
    ASSERT_TRUE(host.Start());
    IniSettings *s = new IniSettings();
    s->SetString("node", "127.0.0.1");
    s->SetInt("port", host.port);
    s->SetInt("commtype", 7);
    s->SetInt("emulate", 11);
    s->SetInt("lines", 30);
    s->SetInt("col", 100);
    app_connect(app, s);
    ASSERT_TRUE(RunUntil([&] { return ScreenText(app).find("READY") != std::string::npos; })) << ScreenText(app);
    EXPECT_EQ(app->remote_rows, 30);
    EXPECT_EQ(app->remote_cols, 100);

    {
        TraceCapture trace(TRACE_PATHS);
        app_update_remote_rows(app, 30, 100);  // already told
        EXPECT_EQ(trace.Count("app_update_remote_rows to"), 0) << trace.Text();
        app_set_vt_size(app, 40, 120);
        app_update_remote_rows(app, 40, 120);
        EXPECT_EQ(trace.Count("app_update_remote_rows to 40 120"), 1) << trace.Text();
    }
    EXPECT_EQ(app->char_te->vlines, 40);
    Type(app, "size\r");
    ASSERT_TRUE(RunUntil([&] { return ScreenText(app).find("SIZE=") != std::string::npos; })) << ScreenText(app);
    EXPECT_NE(ScreenText(app).find("SIZE=40 120"), std::string::npos) << ScreenText(app);

    // A settings object applied while connected changes the size the same way.
    IniSettings *again = new IniSettings(*app->settings);
    again->SetInt("lines", 33);
    again->SetInt("col", 90);
    app_apply_settings(app, again);
    EXPECT_EQ(app->remote_rows, 33);
    EXPECT_EQ(app->remote_cols, 90);
    Type(app, "size\r");
    ASSERT_TRUE(RunUntil([&] { return ScreenText(app).find("SIZE=33 90") != std::string::npos; }))
        << ScreenText(app);
    app_disconnect(app, 0);
    // Without a connection nothing is told.
    app_update_remote_rows(app, 20, 70);
    EXPECT_EQ(app->remote_rows, 33);
}

struct Case {
    int emulate;
    const char *term;
    int type;
};

class WyseSession : public ::testing::TestWithParam<Case> {};

TEST_P(WyseSession, CursesScreenReachesTheCells)
{
    const Case &k = GetParam();
    App *app = TheApp();
    sessiontest::TelnetHost host;
    ASSERT_TRUE(host.Start());
    olvtest::TempDir dir;
    IniSettings *s = new IniSettings();
    s->SetString("node", "127.0.0.1");
    s->SetInt("port", host.port);
    s->SetInt("commtype", 7);
    s->SetInt("emulate", k.emulate);
    s->SetInt("lines", 24);
    s->SetInt("col", 80);
    app_connect(app, s);
    const std::string ready = std::string("READY TERM=") + k.term + " ";
    ASSERT_TRUE(RunUntil([&] { return ScreenText(app).find(ready) != std::string::npos; })) << ScreenText(app);
    CharTE *te = app->char_te;
    EXPECT_EQ(te->emulatorType, k.type);

    const std::string dump = dir / "screen.txt";
    Type(app, "curses " + std::string(OLV_TEST_DIR) + "/lib/ite/vt/curses_screen.py " + dump + "\r");
    ASSERT_TRUE(RunUntil([&] { return olvtest::ReadFile(dump).find('\n') != std::string::npos; }, 30));
    // The program ends a moment after its picture; its last bytes (leaving
    // the full-screen page) come in meanwhile.
    RunUntil([] { return false; }, 2);
    TESelectPage(te, 0, 0);
    CursesCompare how;
    how.lineGraphics = k.type == TE_EMU_WYSE60;
    // Cells read back as Unicode through the engine's tables (the session
    // looked for them where an installed server keeps them).
    if (!HaveUnicodeTables())
        LoadUnicodeTables(OLV_SOURCE_DIR "/codepage.dat");
    EXPECT_EQ(CursesDifferences(te, olvtest::ReadFile(dump), how), "") << ScreenText(app);
    app_disconnect(app, 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, WyseSession,
                         ::testing::Values(Case{18, "wy60", TE_EMU_WYSE60}, Case{28, "viewpoint", TE_EMU_ADDSVP}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.term); });

} // namespace
