// Sessions with the Wyse 60 and Viewpoint emulations on a real telnet host:
// the host learns the terminal type, and a curses program it runs under that
// type leaves the screen it drew in the session's cells.
#include <gtest/gtest.h>

#include <event2/event.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/codepage.h"
#include "base/ini_settings.h"
#include "lib/ite/charte.h"
#include "lib/ite/curses_dump.h"
#include "lib/ite/te_emulator.h"
#include "server/directories.h"
#include "server/server_state.h"
#include "session/app.h"
#include "session/app_settings.h"
#include "session/host_peers.h"
#include "support/subprocess.h"

namespace {

event_base *g_base = nullptr;

App *TheApp()
{
    if (!gApp) {
        init_directories();
        gApp = app_init();
        g_base = event_base_new();
        olv_server_state()->event_base = g_base;
    }
    return gApp;
}

bool RunUntil(const std::function<bool()> &pred, int timeout_s = 20)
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

void Type(App *app, const std::string &s)
{
    app_send_data(app, reinterpret_cast<const uint8_t *>(s.data()), s.size());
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
