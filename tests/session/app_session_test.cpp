// The session object against real hosts: connect, the update tick, the
// host data pump, disconnects and what the browsers are told.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <event2/event.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/ini_settings.h"
#include "lib/ite/blockte.h"
#include "lib/ite/charte.h"
#include "session/app.h"
#include "session/app_browser.h"
#include "session/connection/vel_connection.h"
#include "lib/ite/vt.h"
#include "server/child_endpoints.h"
#include "server/directories.h"
#include "session/host_peers.h"
#include "session/secure_peers.h"
#include "session/view.h"

namespace {

using sessiontest::ScreenText;

// What the session told the browsers, in order.
struct Seen {
    // One pair for each error call: the fatal flag first, then the text.
    std::vector<std::pair<bool, std::string>> errors;
    // One entry for each connection state reported, so comparing the whole vector checks both the
    // order and the absence of repeats.
    std::vector<bool> states;
    int regions = 0;
    int full_screens = 0;
    int cursors = 0;
};
// Global because the recorder's lambdas must convert to plain function pointers and so can't
// capture anything. SetUp empties it for each Session test.
Seen g_seen;

// The entries are matched by position, so they must stay in the member order of AppBrowserChannel.
// Slots left null are calls these tests don't record.
const AppBrowserChannel kRecorder = {
    [](bool fatal, const char *text) { g_seen.errors.emplace_back(fatal, text); },
    nullptr,
    nullptr,
    [](bool connected) { g_seen.states.push_back(connected); },
    [](App *) { g_seen.regions++; },
    [](App *) { g_seen.full_screens++; },
    []() { g_seen.cursors++; },
    nullptr,
    nullptr,
};

// Null until TheApp has run once. The session and the tests' waits share this one loop.
event_base *g_base = nullptr;
// Where the start-up banner left the cursor, and the screen's rows then.
int g_start_cursor_row = -1, g_start_rows = -1;

// One session object for the whole program, as in a child process.
App *TheApp()
{
    // Built on the first call and reused afterwards, so a test that changes the mode, the screen
    // or the emulator settings has to put them back for the tests that follow.
    if (!gApp) {
        // The VT family is linked in by name; the table refers to it weakly.
        static const void *vt = &vtEmulator;
        (void)vt;
        init_directories();
        gApp = app_init();
        // Read straight after app_init, because later tests move the cursor and resize the screen.
        g_start_cursor_row = gApp->char_te->cursorRow;
        g_start_rows = gApp->char_te->vlines;
        g_base = event_base_new();
        olv_server_state()->event_base = g_base;
    }
    return gApp;
}

// The count includes "." and ".." and the descriptor opendir itself holds. That surplus is the
// same on each call, so only the difference between two counts means anything.
int OpenFds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d && readdir(d))
        n++;
    if (d)
        closedir(d);
    return n;
}

// Each test borrows the shared session object, with the recorder installed as its browser channel
// and a timer that keeps the event loop turning.
class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first: event_new below needs g_base, which TheApp creates.
        app = TheApp();
        g_seen = Seen{};
        old = app_browser_set_channel(&kRecorder);
        // A timer with no descriptor and an empty callback. EV_PERSIST re-arms it every 20 ms, so
        // the loop wakes and a waiting predicate can be tested again even when the host sends
        // nothing.
        wake = event_new(g_base, -1, EV_PERSIST, [](evutil_socket_t, short, void *) {}, nullptr);
        timeval tv{0, 20000};
        event_add(wake, &tv);
    }
    void TearDown() override
    {
        // Disconnecting while the recorder is still installed keeps the resulting calls away from
        // the old channel. The next SetUp clears what they recorded.
        app_disconnect(app, 0);
        event_free(wake);
        app_browser_set_channel(old);
    }

    // Returns a new settings object for a test to adjust and hand to app_connect; the tests don't
    // delete it afterwards. The port and commtype given here suit the telnet hosts, and the TLS
    // and SSH tests overwrite commtype.
    IniSettings *Settings(int port, int emulate)
    {
        auto *s = new IniSettings();
        s->SetString("node", "127.0.0.1");
        s->SetInt("port", port);
        s->SetInt("emulate", emulate);
        s->SetInt("commtype", 7);
        return s;
    }

    // Runs the event loop until pred holds or the time-out passes.
    bool RunUntil(const std::function<bool()> &pred, int timeout_s = 15)
    {
        // The result tells whether pred came true in time. A predicate that stays false turns this
        // into a plain delay with the loop still running.
        return sessiontest::RunLoopUntil(g_base, pred, timeout_s);
    }

    // Searches the whole screen, so older output that hasn't scrolled away also matches. Wait for
    // text that only the expected answer can contain.
    bool ScreenShows(const std::string &s) { return ScreenText(app).find(s) != std::string::npos; }

    // Sends the bytes as they are; the caller adds the "\r" that ends a line.
    void Type(const std::string &s) { app_send_data(app, reinterpret_cast<const uint8_t *>(s.data()), s.size()); }

    // Compares the complete text and ignores the fatal flag.
    bool ErrorSeen(const std::string &text)
    {
        for (auto &e : g_seen.errors)
            if (e.second == text)
                return true;
        return false;
    }

    App *app = nullptr;
    const AppBrowserChannel *old = nullptr;
    event *wake = nullptr;
};

TEST_F(Session, NewSessionIsIdleInCharacterMode)
{
    EXPECT_EQ(app->mode, APP_MODE_CHAR);
    EXPECT_EQ(app->pixel_width, 800);
    EXPECT_EQ(app->pixel_height, 600);
    EXPECT_FALSE(app_is_connected(app));
    // The empty banner line stands three lines above the bottom.
    EXPECT_EQ(g_start_cursor_row, g_start_rows - 3);
    // Takes the part after the last slash. Without a slash, rfind gives npos, and adding 1 wraps
    // to 0, so the whole path would be compared.
    EXPECT_EQ(app_codepage_path(true).substr(app_codepage_path(true).rfind('/') + 1), "codepage.dat");
}

TEST_F(Session, ViewAnswersAFixedFrameAndShowsOnce)
{
    int w = 0, h = 0;
    view_get_frame_size(app->view, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // Asking for 300 x 200 must leave the pixel size at 800 x 600.
    view_show(app->view, 300, 200);
    EXPECT_EQ(app->pixel_width, 800);
    EXPECT_EQ(app->pixel_height, 600);
    // The setter returns the colour it replaces, so the second call both checks that 0x123456 was
    // stored and restores the first colour.
    uint32_t first = view_set_background_color(app->view, 0x123456);
    EXPECT_EQ(view_set_background_color(app->view, first), 0x123456u);
}

TEST_F(Session, RefusedPortIsReportedByTheFirstTick)
{
    int port = sessiontest::RefusedPort();
    app_connect(app, Settings(port, 1));
    // Waits on the state list rather than the error list, so the checks below run once the
    // browsers have been told of the failure.
    ASSERT_TRUE(RunUntil([&] { return !g_seen.states.empty(); }, 5));
    EXPECT_TRUE(ErrorSeen("Connection Refused"));
    EXPECT_EQ(g_seen.states, std::vector<bool>{false});
    EXPECT_FALSE(app_is_connected(app));
    EXPECT_FALSE(app_update_timer_active());
}

TEST_F(Session, SilentHostTimesOutAfterConnTimeout)
{
    sessiontest::SilentListener silent;
    ASSERT_TRUE(silent.Start());
    IniSettings *s = Settings(silent.port, 1);
    // The setting has to expire well inside the 10-second wait below.
    s->SetInt("connTimeout", 1);
    app_connect(app, s);
    // fd holds -2 while a connection is still being made; HostResetIsReported relies on this when
    // it waits for a positive fd.
    EXPECT_EQ(app->fd, -2);
    ASSERT_TRUE(RunUntil([&] { return !g_seen.errors.empty(); }, 10));
    // Stops the test before errors[0] is read from an empty vector, and checks that the time-out
    // is reported only once.
    ASSERT_EQ(g_seen.errors.size(), 1u);
    EXPECT_TRUE(g_seen.errors[0].first);
    EXPECT_EQ(g_seen.errors[0].second, "Connection timed out.");
    EXPECT_EQ(g_seen.states, std::vector<bool>{false});
    EXPECT_FALSE(app_update_timer_active());
}

TEST_F(Session, ReconnectFreesThePendingConnection)
{
    sessiontest::SilentListener silent;
    ASSERT_TRUE(silent.Start());
    // Counted after the listener has started, so its own descriptors are in both counts.
    int before = OpenFds();
    app_connect(app, Settings(silent.port, 1));
    EXPECT_EQ(app->fd, -2);
    // Replaces a connection that is still pending. The refused one after it then ends by itself,
    // so a socket left open by either replacement would show up as a higher count at the end.
    app_connect(app, Settings(silent.port, 1));
    app_connect(app, Settings(sessiontest::RefusedPort(), 1));
    RunUntil([&] { return !app_is_connected(app) && !app_update_timer_active(); }, 5);
    EXPECT_EQ(OpenFds(), before);
}

TEST_F(Session, TelnetHostSeesTerminalTypeAndSessionSize)
{
    sessiontest::TelnetHost host;
    ASSERT_TRUE(host.Start());
    IniSettings *s = Settings(host.port, 12);
    s->SetInt("lines", 30);
    s->SetInt("col", 100);
    // Two different passwords are supplied: the one in passwordHash must reach the connection, and
    // neither may remain readable in the settings.
    s->SetString("password", "typed");
    s->SetStdString("passwordHash", make_secure_key_token("hunter2"));
    app_connect(app, s);
    // The host password reaches the connection and stays out of the settings.
    ASSERT_NE(app->connection, nullptr);
    EXPECT_EQ(app->connection->password, "hunter2");
    EXPECT_EQ(app->settings->GetStdString("password"), "");
    // Built with the explicit length, so the searches below cover the whole settings text even if
    // it holds a zero byte.
    std::string text(app->settings->Text()->text, static_cast<size_t>(app->settings->Text()->length));
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("typed"), std::string::npos);
    // Waits only for the common prefix. A wrong terminal type then fails the exact check below at
    // once, with the screen printed, instead of running into the time-out.
    ASSERT_TRUE(RunUntil([&] { return ScreenShows("READY TERM="); })) << ScreenText(app);
    EXPECT_EQ(g_seen.states, std::vector<bool>{true});
    EXPECT_TRUE(ScreenShows("READY TERM=vt220")) << ScreenText(app);
    Type("size\r");
    ASSERT_TRUE(RunUntil([&] { return ScreenShows("SIZE="); })) << ScreenText(app);
    EXPECT_TRUE(ScreenShows("SIZE=30 100")) << ScreenText(app);
    // The tick after the connect sends the screen.
    EXPECT_TRUE(RunUntil([&] { return g_seen.regions > 0; }, 5));
}

TEST_F(Session, AnswerbackGoesToTheHostInsteadOfTheScreen)
{
    sessiontest::TelnetHost host;
    ASSERT_TRUE(host.Start());
    app_connect(app, Settings(host.port, 12));
    ASSERT_TRUE(RunUntil([&] { return ScreenShows("READY"); }));
    CharTE *te = app->char_te;
    // The string and its length are separate fields and have to be changed together.
    TEReplaceString(&te->settings.answerback, "ABC");
    te->settings.answerbackLen = 3;
    Type("enq\r");
    // The host reads the answerback as the start of its next line.
    RunUntil([&] { return false; }, 1);
    // Ends the line that the answerback began, so the host can read it and print it after "ANS:".
    Type("\r");
    ASSERT_TRUE(RunUntil([&] { return ScreenShows("ANS:"); })) << ScreenText(app);
    EXPECT_TRUE(ScreenShows("ANS:ABC")) << ScreenText(app);
    // The emulator settings outlive this test, so the answerback is removed before another host
    // can ask for it.
    TEReplaceString(&te->settings.answerback, nullptr);
    te->settings.answerbackLen = 0;
}

TEST_F(Session, FloodingHostLeavesRoomForTicksAndKeys)
{
    sessiontest::TelnetHost host;
    ASSERT_TRUE(host.Start());
    app_connect(app, Settings(host.port, 12));
    ASSERT_TRUE(RunUntil([&] { return ScreenShows("READY"); }));
    Type("flood\r");
    // A row that starts with "y" and blanks is the flood's own output; the echoed command "flood"
    // can't match it.
    ASSERT_TRUE(RunUntil([&] { return ScreenShows("\ny   "); })) << ScreenText(app);
    // The cursor calls serve as the tick counter: five more of them during the flood show that
    // reading doesn't starve the timer.
    int ticks_before = g_seen.cursors;
    // The key goes out from the loop while the host is still writing.
    RunUntil([&] { return g_seen.cursors >= ticks_before + 5; }, 10);
    EXPECT_GE(g_seen.cursors, ticks_before + 5);
    Type("x\r");
    ASSERT_TRUE(RunUntil([&] { return ScreenShows("GOT:x"); }, 20)) << ScreenText(app);
}

TEST_F(Session, BurstThatDrainsTheSocketIsSentAtOnce)
{
    sessiontest::TelnetHost host;
    ASSERT_TRUE(host.Start());
    app_connect(app, Settings(host.port, 12));
    // Also waits for the first region update, so that the one belonging to the connect isn't
    // counted in the burst below.
    ASSERT_TRUE(RunUntil([&] { return ScreenShows("READY") && g_seen.regions > 0; }));
    // More than a heavy run's worth of output, then nothing: the host's
    // answer is left to arrive whole while the loop (and so the tick) waits.
    Type(std::string(1200, 'q') + "\r");
    // Polls the session's socket directly, without running the event loop, so the session reads
    // nothing before app_on_com is called by hand. The pause after it gives the rest of the answer
    // time to arrive.
    pollfd p{app->fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    usleep(300000);
    int before = g_seen.regions;
    app_on_com(app);
    EXPECT_TRUE(ScreenShows("ECHO:qqqq")) << ScreenText(app);
    // Exactly one more update, and no tick has run that could have sent it, so it came from
    // app_on_com itself.
    EXPECT_EQ(g_seen.regions, before + 1);
}

TEST_F(Session, HostCloseTellsTheBrowsersOnce)
{
    sessiontest::TelnetHost host;
    ASSERT_TRUE(host.Start());
    app_connect(app, Settings(host.port, 12));
    ASSERT_TRUE(RunUntil([&] { return ScreenShows("READY"); }));
    Type("quit\r");
    ASSERT_TRUE(RunUntil([&] { return !app_is_connected(app); }));
    EXPECT_EQ(g_seen.states, (std::vector<bool>{true, false}));
    EXPECT_FALSE(app_read_watch_active());
    EXPECT_FALSE(app_update_timer_active());
}

TEST_F(Session, CloseOnDisconnectStopsReading)
{
    sessiontest::TelnetHost host;
    ASSERT_TRUE(host.Start());
    IniSettings *s = Settings(host.port, 12);
    s->SetInt("closedisc", 1);
    app_connect(app, s);
    ASSERT_TRUE(RunUntil([&] { return ScreenShows("READY"); }));
    // Checked before the host quits, so the flag found set later comes from the disconnect.
    EXPECT_FALSE(app->close_requested);
    Type("quit\r");
    ASSERT_TRUE(RunUntil([&] { return !app_is_connected(app); }));
    EXPECT_TRUE(app->close_requested);
}

TEST_F(Session, HostResetIsReported)
{
    // A host that accepts, then resets the connection.
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one and getsockname below reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lfd, 1), 0);
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
    app_connect(app, Settings(ntohs(a.sin_port), 12));
    int peer = -1;
    // The predicate runs many times but accepts once; after that it only waits for the session's
    // side to be connected, with fd past its pending value of -2.
    ASSERT_TRUE(RunUntil([&] {
        if (peer < 0)
            peer = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK);
        return peer >= 0 && app_is_connected(app) && app->fd > 0;
    }, 5));
    // Linger switched on with a time of zero makes close send a reset instead of an orderly end,
    // which is what separates this test from HostCloseTellsTheBrowsersOnce.
    linger lg{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(peer);
    close(lfd);
    ASSERT_TRUE(RunUntil([&] { return !app_is_connected(app); }, 5));
    EXPECT_TRUE(ErrorSeen("Connection Reset by Peer"));
    EXPECT_EQ(g_seen.states, (std::vector<bool>{true, false}));
}

TEST_F(Session, Hercules3270ConsoleScreenReachesTheBrowsers)
{
    sessiontest::HerculesHost host;
    ASSERT_TRUE(host.Start("SESSION TEST"));
    IniSettings *s = Settings(host.port, 24);
    s->SetString("ibmterminalname", "IBM-3278-2");
    s->SetString("teltermtype", "0011");
    app_connect(app, s);
    ASSERT_TRUE(RunUntil([&] { return g_seen.full_screens > 0; }, 30));
    EXPECT_EQ(app->mode, APP_MODE_3270);
    EXPECT_TRUE(app->status_cleared);
    EXPECT_EQ(g_seen.states, std::vector<bool>{true});
    // The host's own log confirms that the session was given device 0011, the one named in
    // teltermtype.
    EXPECT_TRUE(olvtest::WaitForFileContaining(host.dir / "hercules.log", "connected to 3270 device 0:0011", 5));
    // Back to character mode for the tests after this one.
    IniSettings *back = Settings(sessiontest::RefusedPort(), 12);
    // The mode follows the settings as soon as app_connect is called, so a port that refuses the
    // connection is enough to leave 3270 mode.
    app_connect(app, back);
    EXPECT_EQ(app->mode, APP_MODE_CHAR);
}

TEST_F(Session, ReplyTo3270ReadBufferEndsWithTheRecordMark)
{
    olvtest::TempDir dir;
    // The timeout wrapper ends the script after 60 seconds even if a failed assertion leaves the
    // test before KillGroup.
    pid_t pid = olvtest::Spawn({"/usr/bin/timeout", "60", "/usr/bin/python3",
                                std::string(OLV_TEST_DIR) + "/session/fixtures/tn3270_host.py", dir / "port",
                                dir / "reply"});
    ASSERT_TRUE(olvtest::WaitForFileContaining(dir / "port", "", 10));
    // The file can exist before the port is written, and std::stoi throws on an empty string.
    ASSERT_TRUE(RunUntil([&] { return !olvtest::ReadFile(dir / "port").empty(); }, 10));
    IniSettings *s = Settings(std::stoi(olvtest::ReadFile(dir / "port")), 24);
    s->SetString("ibmterminalname", "IBM-3278-2");
    app_connect(app, s);
    ASSERT_TRUE(RunUntil([&] { return !olvtest::ReadFile(dir / "reply").empty(); }, 20));
    std::string hex = olvtest::ReadFile(dir / "reply");
    // The option answers come first, then the Read Buffer reply.
    std::string record = hex;
    // Each option answer is three bytes, or six hex digits: ff, one of fb to fe, then the option.
    // "fffd18" is dropped, while "ffef" stops the loop because its third digit is e. The size test
    // comes first so that record[3] exists.
    while (record.size() >= 6 && record.compare(0, 2, "ff") == 0 && record[2] == 'f' &&
           std::string("bcde").find(record[3]) != std::string::npos)
        record.erase(0, 6);
    // With fewer than four digits, size() - 4 below would wrap round and substr would throw.
    ASSERT_GE(record.size(), 4u) << hex;
    EXPECT_EQ(record.substr(record.size() - 4), "ffef") << record;
    // The protected field and its text come back as the host wrote them.
    EXPECT_NE(record.find("1df0c8c5d3d3d6"), std::string::npos) << record;
    // The first mark found must also be the last four digits, so the reply is a single record with
    // no mark inside it.
    EXPECT_EQ(record.find("ffef"), record.size() - 4) << record;
    olvtest::KillGroup(pid);
    app_connect(app, Settings(sessiontest::RefusedPort(), 12));
    EXPECT_EQ(app->mode, APP_MODE_CHAR);
}

// Works on the screen cells alone, so it needs neither a connection nor the Session fixture.
TEST(LineDrawing, AsterisksBecomeTheCornersTheirNeighboursCallFor)
{
    App *app = TheApp();
    CharTE *te = app->char_te;
    TEClearScreen(te);
    // The upper 16 bits of the cell word are kept as attributes, and the character code goes into
    // the lower 16.
    const uint32_t attr = TEGetCell(te, 0, 0).w0 & 0xFFFF0000u;
    const int H = 4804, V = 4787;
    // A 3 x 3 box drawn with asterisks at its corners.
    int box[3][3] = {{42, H, 42}, {V, 0x20, V}, {42, H, 42}};
    // The array is indexed row first, but TEPutCell takes the column first.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            TEPutCell(te, c, r, attr | static_cast<uint32_t>(box[r][c]), 0);
    // The asterisk at 0,0 has H to its right and V below it, so it becomes 4826; the other corners
    // follow from their own two neighbours. The last two cases are line characters already and
    // must come back unchanged.
    struct {
        int col, row, expected;
    } cases[] = {{0, 0, 4826}, {2, 0, 4799}, {0, 2, 4800}, {2, 2, 4825}, {1, 0, 4804}, {0, 1, 4787}};
    for (auto &c : cases)
        EXPECT_EQ(app_join_line_drawing(te, c.col, c.row), c.expected) << c.col << "," << c.row;
    // An asterisk with no line-drawing neighbour stays one.
    TEPutCell(te, 10, 10, attr | 42, 0);
    EXPECT_EQ(app_join_line_drawing(te, 10, 10), 42);
    TEClearScreen(te);
}

TEST_F(Session, TlsHostScreenAndKeysGoThroughTls)
{
    const auto &certs = sessiontest::TestCertificates();
    sessiontest::TelnetHost telnet;
    ASSERT_TRUE(telnet.Start());
    sessiontest::TlsFront front;
    ASSERT_TRUE(front.Start(telnet.port, certs / "host.pem", certs / "host.key"));
    // Connects to the TLS front's port, not the telnet host's, so what reaches the screen has come
    // through the front.
    IniSettings *s = Settings(front.port, 12);
    s->SetString("node", "localhost");
    s->SetInt("commtype", COMMTYPE_TLS);
    app_connect(app, s);
    ASSERT_TRUE(RunUntil([&] { return ScreenShows("READY TERM=vt220"); })) << ScreenText(app);
    Type("over tls\r");
    EXPECT_TRUE(RunUntil([&] { return ScreenShows("ECHO:over tls"); })) << ScreenText(app);
    EXPECT_TRUE(g_seen.errors.empty());
}

TEST_F(Session, SshHostScreenAndKeys)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: sshd logs in only its own user otherwise";
    sessiontest::SshHost host;
    ASSERT_TRUE(host.Start()) << host.Log();
    olvtest::TempDir data;
    // Hides the fixture's old, which holds the channel. An empty string here stands for a
    // directory that wasn't set, and the end of the test turns it back into a null pointer.
    std::string old = get_directory(OLV_DIR_DATA) ? get_directory(OLV_DIR_DATA) : "";
    set_directory(OLV_DIR_DATA, data.path.c_str(), true);
    mkdir((data / "ssh").c_str(), 0700);
    // The host key must be on file before the connect. The bracketed address with a port is the
    // known_hosts form for a port other than the default.
    olvtest::WriteFile(data / "ssh/known_hosts",
                       "[127.0.0.1]:" + std::to_string(host.port) + " " + olvtest::ReadFile(host.dir / "host_key.pub"));
    IniSettings *s = Settings(0, 12);
    s->SetInt("commtype", COMMTYPE_SSH);
    s->SetInt("sshport", host.port);
    s->SetString("user", "olvtest");
    s->SetStdString("passwordHash", make_secure_key_token("S3cret pw"));
    app_connect(app, s);
    ASSERT_TRUE(RunUntil([&] { return app_is_connected(app); }, 30)) << ScreenText(app);
    // The shell computes the 42, so "X42Y" can't be matched by the echo of the typed command,
    // which still contains the expression.
    Type("echo X$((6*7))Y\r");
    EXPECT_TRUE(RunUntil([&] { return ScreenShows("X42Y"); })) << ScreenText(app);
    EXPECT_TRUE(g_seen.errors.empty());
    Type("exit\r");
    EXPECT_TRUE(RunUntil([&] { return !app_is_connected(app); }, 10));
    set_directory(OLV_DIR_DATA, old.empty() ? nullptr : old.c_str(), true);
}

} // namespace
