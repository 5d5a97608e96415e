// Screen and control messages of a child with a 24 x 80 character screen,
// seen by browsers over real sockets.
#if __has_include("session/app.h")
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <gtest/gtest.h>

#include "base/codepage.h"
#include "lib/ite/blockte.h"
#include "lib/ite/charte.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/tn3270/fake_host.h"
#include "server/directories.h"
#include "server/loop_server.h"
#include "server/olv_client.h"
#include "server/olv_screen.h"
#include "server/server_state.h"
#include "server/websocket.h"
#include "base/ini_settings.h"
#include "session/app.h"
#include "session/connection/vel_connection.h"

namespace {

struct Msg {
    std::string header;   // everything up to and including the length line
    std::string payload;
};

// Reads one "OLV 1.0" message from plain bytes; header empty on time-out.
Msg read_raw_message(TestSocket &s, int timeout_ms = 3000)
{
    Msg m;
    // The first empty line ends the arguments. The payload cannot confuse this search, since it
    // comes after the length line.
    std::string head = s.recv_until("\n\n", timeout_ms);
    // On a time-out the text lacks its ending, and the empty header then fails the caller's
    // comparison.
    if (head.size() < 2 || head.substr(head.size() - 2) != "\n\n")
        return m;
    std::string len = s.recv_until("\n", timeout_ms);
    m.header = head + len;
    m.payload = s.recv_exact(strtoul(len.c_str(), nullptr, 10), timeout_ms);
    return m;
}

// One binary frame's message.
Msg read_frame_message(TestSocket &s, int timeout_ms = 3000)
{
    Msg m;
    std::string bytes = s.recv_exact(2, timeout_ms);
    if (bytes.size() < 2)
        return m;
    // The low seven bits are the length itself up to 125; 126 and 127 announce a longer length
    // field in network byte order. No mask key is read, because a server sends its frames
    // unmasked.
    size_t len = static_cast<unsigned char>(bytes[1]) & 0x7f;
    if (len == 126) {
        std::string ext = s.recv_exact(2, timeout_ms);
        // A whole 24 x 80 screen takes this path: a 27-byte header and 15360 payload bytes make
        // 15387, sent as 3C 1B.
        len = (static_cast<size_t>(static_cast<unsigned char>(ext[0])) << 8) | static_cast<unsigned char>(ext[1]);
    } else if (len == 127) {
        std::string ext = s.recv_exact(8, timeout_ms);
        len = 0;
        for (unsigned char c : ext)
            len = (len << 8) | c;
    }
    std::string body = s.recv_exact(len, timeout_ms);
    size_t at = body.find("\n\n");
    // Skips the empty line and finds the end of the length line; what follows is payload, whatever
    // bytes it holds.
    size_t eol = body.find('\n', at + 2);
    m.header = body.substr(0, eol + 1);
    m.payload = body.substr(eol + 1);
    return m;
}

uint32_t le32(const std::string &b, size_t at)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(b.data() + at);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A key message (4003) with its code as 4 little-endian bytes.
std::string key_message(uint32_t code)
{
    // The casts keep the low byte of each shift. The key 0xE000 + 471 = 0xE1D7 becomes D7 E1 00
    // 00.
    std::string payload = {static_cast<char>(code), static_cast<char>(code >> 8), static_cast<char>(code >> 16),
                           static_cast<char>(code >> 24)};
    return "OLV 1.0\n4003\n\n4\n" + payload;
}

// Gives each test a new server while the session object gApp lives on through the whole run. A
// test that changes the session's mode, settings, connection or size therefore has to put it back.
// Work on the session goes through server->run, and the test itself reads the sockets outside it.
class Screen : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        set_directory(OLV_DIR_WEB_ROOT, OLV_SOURCE_DIR, true);
        if (!gApp)
            gApp = app_init();
        if (!HaveUnicodeTables())
            LoadUnicodeTables(OLV_SOURCE_DIR "/codepage.dat");
        CharTE *te = gApp->char_te;
        // The tests compare against fixed sizes, so another starting size is brought to 24 x 80. A
        // null te is let through here and caught in SetUp.
        if (te && (te->vlines != 24 || te->vcols != 80))
            TEResize(te, 24, 80, 1);
    }
    void SetUp() override
    {
        server = std::make_unique<LoopServer>(true);
        server->run([] {
            CharTE *te = gApp->char_te;
            // An ASSERT inside a lambda leaves just the lambda; the test body would still run,
            // with rows and cols unchanged.
            ASSERT_NE(te, nullptr);
            rows = te->vlines;
            cols = te->vcols;
            // Drops changes left by an earlier test, which would otherwise be sent as an extra
            // region.
            TEResetDirty(te);
        });
    }
    void TearDown() override { server.reset(); }

    std::unique_ptr<TestSocket> open_channel(const char *protocol)
    {
        auto s = std::make_unique<TestSocket>(server->port());
        s->send(ws_upgrade_request(protocol));
        std::string head = s->recv_until("\r\n\r\n");
        EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
        // The 101 reply can arrive before the client is on the server's list, so this polls for up
        // to 300 x 10 ms = 3 s. It waits for any client, which is enough for a single channel;
        // with a second one open it would return at once.
        for (int i = 0; i < 300; i++) {
            size_t n = 0;
            server->run([&] { n = olv_server_state()->clients.size(); });
            if (n)
                break;
            usleep(10000);
        }
        return s;
    }
    OlvClient *client(size_t i = 0)
    {
        OlvClient *c = nullptr;
        server->run([&] {
            auto &list = olv_server_state()->clients;
            // Null when there is no such client. The pointer belongs to the server and is good
            // only while the channel stays open.
            c = i < list.size() ? list[i] : nullptr;
        });
        return c;
    }

    // The session in 3270 mode with its keyboard locked, so keys wait on
    // the type-ahead ring; leave_3270 puts it back.
    BlockTE *enter_locked_3270(AppMode *saved)
    {
        BlockTE *te = nullptr;
        server->run([&] {
            *saved = gApp->mode;
            gApp->mode = APP_MODE_3270;
            te = gApp->te3270;
            te->KeyboardLocked = 1;
            // With the ring empty and both indexes at 0, the newest waiting key is found at
            // typeAheadTail - 1.
            te->typeAheadHead = te->typeAheadTail = 0;
        });
        return te;
    }
    void leave_3270(BlockTE *te, AppMode saved)
    {
        server->run([&] {
            te->KeyboardLocked = 0;
            // Drops the keys that piled up, so they are not left for the session once the keyboard
            // is unlocked.
            te->typeAheadHead = te->typeAheadTail = 0;
            gApp->mode = saved;
        });
    }

    std::unique_ptr<LoopServer> server;
    // Set anew by each SetUp. Some tests have a local array called rows that hides this one, hence
    // Screen::rows there.
    static inline int rows = 0, cols = 0;
};

const std::string kAttach = "OLV 1.0\n4000\n\n0\n";

// The three answers to an attach come in a fixed order: size (8), cursor (3), region (2). For the
// cursor only the type is compared, as its position depends on what earlier tests wrote to the
// session.
void expect_attach(const Msg &size, const Msg &cursor, const Msg &region, int rows, int cols)
{
    EXPECT_EQ(size.header, "OLV 1.0\n8\n" + std::to_string(rows) + "\n" + std::to_string(cols) + "\n\n0\n");
    EXPECT_EQ(cursor.header.rfind("OLV 1.0\n3\n", 0), 0u) << cursor.header;
    std::string bounds = "0:" + std::to_string(rows - 1) + ":" + std::to_string(cols - 1) + ":0";
    size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(cols) * 8;
    EXPECT_EQ(region.header, "OLV 1.0\n2\n" + bounds + "\n\n" + std::to_string(bytes) + "\n");
    ASSERT_EQ(region.payload.size(), bytes);
    for (size_t i = 0; i < bytes; i += 8)
        ASSERT_TRUE(le32(region.payload, i + 4) & 0x80000000u) << "cell " << i / 8;
}

TEST_F(Screen, AttachOnRawChannelSendsSizeCursorAndWholeScreen)
{
    ASSERT_EQ(rows, 24);
    ASSERT_EQ(cols, 80);
    auto s = open_channel("teCtrlRaw");
    s->send(kAttach);
    // Initializers in one declaration run from left to right, so the three reads follow the order
    // of the messages. As arguments of a single call they would have no fixed order.
    Msg size = read_raw_message(*s), cursor = read_raw_message(*s), region = read_raw_message(*s);
    expect_attach(size, cursor, region, 24, 80);
    EXPECT_EQ(region.header, "OLV 1.0\n2\n0:23:79:0\n\n15360\n");
}

TEST_F(Screen, TwoAttachFramesInOneReadAreBothAnswered)
{
    auto s = open_channel("teCtrl");
    std::string frame = ws_client_frame(WS_OP_BINARY, kAttach);
    // Both frames go out in one send. The second must be answered from what is already buffered,
    // because nothing more arrives to wake the server.
    s->send(frame + frame);
    for (int round = 0; round < 2; round++) {
        Msg size = read_frame_message(*s), cursor = read_frame_message(*s), region = read_frame_message(*s);
        expect_attach(size, cursor, region, rows, cols);
    }
}

TEST_F(Screen, OneChangedCellIsSentAlone)
{
    auto s = open_channel("teCtrlRaw");
    OlvClient *c = client();
    server->run([&] {
        CharTE *te = gApp->char_te;
        TEResetDirty(te);
        // After the reset the changed area is this single cell, column 5 of row 2, so 8 bytes are
        // expected. Sending sets dirtyLeft back to -1.
        TEMarkDirty(te, 5, 2, 5, 2);
        olv_send_region(gApp, c);
        EXPECT_EQ(te->dirtyLeft, -1);
    });
    Msg m = read_raw_message(*s);
    EXPECT_EQ(m.header, "OLV 1.0\n2\n5:2:5:2\n\n8\n");
    ASSERT_EQ(m.payload.size(), 8u);
    EXPECT_TRUE(le32(m.payload, 4) & 0x80000000u);
}

TEST_F(Screen, RegionBoundsAreCheckedBeforeSending)
{
    auto s = open_channel("teCtrlRaw");
    OlvClient *c = client();
    int status = 0;
    server->run([&] {
        CharTE *te = gApp->char_te;
        status = te->vstatus;
        // Past the bottom: widened to the whole screen with its status line.
        te->dirtyLeft = 0;
        te->dirtyTop = 0;
        te->dirtyRight = 3;
        // Rows count from 0, so the last valid one is vlines + vstatus - 1 and this is one too
        // far.
        te->dirtyBottom = te->vlines + te->vstatus;
        olv_send_region(gApp, c);
        // Inverted: nothing goes out.
        te->dirtyLeft = 9;
        te->dirtyTop = 0;
        te->dirtyRight = 2;
        te->dirtyBottom = 0;
        olv_send_region(gApp, c);
        // An area that is refused is cleared as well, so it does not come up again with the next
        // send.
        EXPECT_EQ(te->dirtyLeft, -1);
        // Nothing changed: nothing goes out.
        olv_send_region(gApp, c);
    });
    Msg m = read_raw_message(*s);
    // With 24 rows and no status line, last is 23 and the payload 24 x 80 x 8 = 15360 bytes; every
    // status line adds 640.
    int last = rows + status - 1;
    EXPECT_EQ(m.header, "OLV 1.0\n2\n0:" + std::to_string(last) + ":" + std::to_string(cols - 1) + ":0\n\n" +
                            std::to_string((last + 1) * cols * 8) + "\n");
    // 300 ms of silence after the one message shows that the inverted and the empty area sent
    // nothing.
    EXPECT_EQ(s->recv_exact(1, 300), "");
}

TEST_F(Screen, CursorIsSentOnlyOnChange)
{
    auto s = open_channel("teCtrlRaw");
    OlvClient *c = client();
    // The client remembers what it was last sent. Five calls give three messages: shown at 12:5,
    // hidden, shown at 0:0. A move while hidden is not sent.
    server->run([&] {
        olv_send_cursor_to(c, 12, 5, true);
        olv_send_cursor_to(c, 12, 5, true);   // same: nothing
        olv_send_cursor_to(c, 12, 5, false);  // hidden now
        olv_send_cursor_to(c, 13, 5, false);  // still hidden: nothing
        olv_send_cursor_to(c, 0, 0, true);
    });
    EXPECT_EQ(read_raw_message(*s).header, "OLV 1.0\n3\n12:5\n1\n\n0\n");
    EXPECT_EQ(read_raw_message(*s).header, "OLV 1.0\n3\n12:5\n0\n\n0\n");
    EXPECT_EQ(read_raw_message(*s).header, "OLV 1.0\n3\n0:0\n1\n\n0\n");
    EXPECT_EQ(s->recv_exact(1, 300), "");
}

TEST_F(Screen, ResizeNeedsRowsAndColumns)
{
    auto s = open_channel("teCtrlRaw");
    s->send("OLV 1.0\n4002\n30\n\n0\n");  // one argument: ignored
    EXPECT_EQ(s->recv_exact(1, 300), "");
    // Both values are out of range. They are brought within the limits rather than refused, so a
    // size message still comes back.
    s->send("OLV 1.0\n4002\n99999\n-4\n\n0\n");
    Msg m = read_raw_message(*s);
    EXPECT_EQ(m.header.rfind("OLV 1.0\n8\n", 0), 0u) << m.header;
    server->run([&] {
        // -1 marks that no resize is waiting any more.
        EXPECT_EQ(gApp->server.pending_rows, -1);
        EXPECT_EQ(gApp->server.pending_cols, -1);
        EXPECT_LE(gApp->char_te->vlines, TE_MAX_ROWS);
        EXPECT_GE(gApp->char_te->vcols, 1);
    });
    // Back to the usual size for the other tests.
    s->send("OLV 1.0\n4002\n24\n80\n\n0\n");
    // Waits for the answer, so the old size is back before the next test starts.
    read_raw_message(*s);
}

TEST_F(Screen, SshResizeWaitsForHostData)
{
    auto s = open_channel("teCtrlRaw");
    int sizes = 0;
    server->run([&] {
        int saved = gApp->commtype;
        // With this connection type a resize sets ssh_resize_held, and a further one stays pending
        // until the flag is cleared. The first and third calls below each send a size message; the
        // second sends none.
        gApp->commtype = 5;
        gApp->server.pending_rows = 24;
        gApp->server.pending_cols = 80;
        olv_apply_pending_resize(gApp);
        EXPECT_TRUE(gApp->server.ssh_resize_held);
        gApp->server.pending_rows = 24;
        gApp->server.pending_cols = 80;
        olv_apply_pending_resize(gApp);  // held: waits
        EXPECT_EQ(gApp->server.pending_rows, 24);
        gApp->server.ssh_resize_held = false;  // host data arrived
        olv_apply_pending_resize(gApp);
        EXPECT_EQ(gApp->server.pending_rows, -1);
        gApp->server.ssh_resize_held = false;
        gApp->commtype = saved;
    });
    // Ends when a read times out after 500 ms, because the empty header no longer starts with a
    // size message.
    while (read_raw_message(*s, 500).header.rfind("OLV 1.0\n8\n", 0) == 0)
        sizes++;
    EXPECT_EQ(sizes, 2);
}

TEST_F(Screen, KeyWithoutPayloadAndUnknownTypesAreIgnored)
{
    auto s = open_channel("teCtrlRaw");
    // A key code takes 4 bytes, so this 2-byte payload is dropped.
    s->send("OLV 1.0\n4003\n\n2\nab");
    s->send("OLV 1.0\n4006\n\n0\n");
    s->send("OLV 1.0\n9999\nx\n\n0\n");
    s->send(kAttach);
    // The channel still answers.
    EXPECT_EQ(read_raw_message(*s).header.rfind("OLV 1.0\n8\n", 0), 0u);
}

TEST_F(Screen, TitleIsKeptAndBlankedForEveryClient)
{
    auto s = open_channel("teCtrlRaw");
    server->run([] {
        olv_send_title("LU1 3270");
        // A null title is sent as blanks, eight here, matching the length of "LU1 3270".
        olv_send_title(nullptr);
    });
    EXPECT_EQ(read_raw_message(*s).header, "OLV 1.0\n7\nLU1 3270\n\n0\n");
    EXPECT_EQ(read_raw_message(*s).header, "OLV 1.0\n7\n        \n\n0\n");
    server->run([] {
        // The server keeps a heap copy of the title. It is freed and cleared so that it does not
        // outlast this test.
        free(olv_server_state()->title);
        olv_server_state()->title = nullptr;
    });
}

// 3270 keys skip the keymap: they go through the Unicode table onto the
// keyboard's type-ahead ring (the keyboard is locked here, so they wait).
TEST_F(Screen, KeysIn3270ModeAreQueuedThroughTheUnicodeTable)
{
    auto s = open_channel("teCtrlRaw");
    AppMode saved = APP_MODE_CHAR;
    BlockTE *te = enter_locked_3270(&saved);
    ASSERT_NE(te, nullptr);
    struct Row {
        uint32_t code;
        int queued;
    } rows[] = {
        {0x41, 512 + 0x41},  // 'A' becomes its engine character code
        {70000, 70000},      // beyond the table: as it is
    };
    for (const Row &r : rows) {
        s->send(key_message(r.code));
        s->send("OLV 1.0\n4006\n\n0\n");
        int tail = -1, value = -1;
        // The key travels over the socket, so the ring is polled for up to 100 x 10 ms = 1 s. The
        // newest entry sits just before the tail; with the tail at 0 there is none, and -1 matches
        // no expected value.
        for (int i = 0; i < 100; i++) {
            server->run([&] {
                tail = te->typeAheadTail;
                value = tail > 0 ? te->TypeAheadRing[tail - 1] : -1;
            });
            if (value == r.queued)
                break;
            usleep(10000);
        }
        EXPECT_EQ(value, r.queued) << r.code;
    }
    leave_3270(te, saved);
}

// The scroll-back keys (U+E000 + 469-472) move the engine's view of the
// scroll-back ring and send the screen; they do not reach the host.
TEST_F(Screen, ScrollBackKeysMoveTheViewAndSendTheScreen)
{
    auto s = open_channel("teCtrlRaw");
    server->run([] {
        CharTE *te = gApp->char_te;
        // Sixty lines on a 24-row screen push enough into the scroll-back ring for the view to
        // move back a page and one more line.
        for (int i = 1; i <= 60; i++)
            for (char c : std::to_string(i) + "\r\n")
                TEProcessByte(te, static_cast<uint8_t>(c));
        // The new text would otherwise be waiting as a changed area of its own.
        TEResetDirty(te);
    });
    // The rows build on each other and must stay in this order. A page is one line less than the
    // screen, so with 24 rows the offset goes 0, 23, 24, 23, 0.
    struct Row {
        int key;
        int offset;   // the view's lines back from the live screen after the key
    } rows[] = {
        {471, Screen::rows - 1},          // a page back
        {469, Screen::rows},              // a line further
        {470, Screen::rows - 1},          // a line forward
        {472, 0},                         // a page forward: the live screen
    };
    for (const Row &r : rows) {
        s->send(key_message(0xE000 + r.key));
        Msg m = read_raw_message(*s);
        EXPECT_EQ(m.header.rfind("OLV 1.0\n2\n0:", 0), 0u) << r.key << ": " << m.header;
        int offset = -1;
        server->run([&] { offset = gApp->char_te->sb.viewOffset; });
        EXPECT_EQ(offset, r.offset) << r.key;
    }
}

// A key that locks the 3270 keyboard shows at once in the status line
// (message 7), not only when the host's next record is drawn.
TEST_F(Screen, StatusLineAfterA3270Key)
{
    auto s = open_channel("teCtrlRaw");
    AppMode saved = APP_MODE_CHAR;
    BlockTE *te = enter_locked_3270(&saved);
    ASSERT_NE(te, nullptr);
    server->run([&] { strcpy(te->StatusText, "X SYSTEM"); });
    s->send(key_message(0x41));
    Msg m;
    // Other messages may come ahead of the status, so up to five are read.
    for (int i = 0; i < 5 && m.header.rfind("OLV 1.0\n7\n", 0) != 0; i++)
        m = read_raw_message(*s);
    // The space after the text is part of the check: the status goes out padded with at least one
    // blank.
    EXPECT_EQ(m.header.rfind("OLV 1.0\n7\nX SYSTEM ", 0), 0u) << m.header;
    // The same status again sends nothing new.
    s->send(key_message(0x42));
    // The attach forces an answer. If the second key had repeated the status, that message would
    // arrive first and the check below would see it.
    s->send(kAttach);
    Msg next = read_raw_message(*s);
    EXPECT_EQ(next.header.rfind("OLV 1.0\n7\n", 0), std::string::npos) << next.header;
    server->run([&] {
        te->StatusText[0] = 0;
        free(olv_server_state()->title);
        olv_server_state()->title = nullptr;
    });
    leave_3270(te, saved);
}

// A host connection that is up and does nothing.
struct ConnectedHost : VelConnection {
    int Connect() override { return 0; }
    int SetRemoteSize(int, int) override { return 0; }
    // Reports all bytes as written, so a caller has nothing left over to send again.
    int Write(const uint8_t *, int length) override { return length; }
    int Read(uint8_t *, int) override { return 0; }
    void Close() override {}
    bool IsConnected() override { return true; }
};

TEST_F(Screen, CloseActionKeepsTheChildWhileTheHostIsConnected)
{
    ConnectedHost host;
    IniSettings *saved_settings = nullptr;
    VelConnection *saved_connection = nullptr;
    server->run([&] {
        saved_settings = gApp->settings;
        saved_connection = gApp->connection;
        // The session gets its own settings object and a host that lives on this test's stack.
        // Both pointers must be put back before the test returns, or gApp would keep pointing at a
        // dead object.
        gApp->settings = new IniSettings();
        gApp->settings->SetInt("closeAction", 1);
        gApp->connection = &host;
    });
    {
        auto s = open_channel("teCtrlRaw");
        // A browser that joins a connected session is told so first.
        EXPECT_EQ(read_raw_message(*s).header, "OLV 1.0\n1\n1\n\n0\n");
    }
    // That something does not happen cannot be polled for, so the server gets 200 ms to notice the
    // closed socket.
    usleep(200000);
    EXPECT_EQ(server->exit_requests(), 0);
    server->run([&] { gApp->settings->SetInt("closeAction", 0); });
    {
        auto s = open_channel("teCtrlRaw");
        // Reading the greeting makes sure this browser has joined before the end of the block
        // closes it again.
        read_raw_message(*s);
    }
    for (int i = 0; i < 200 && server->exit_requests() == 0; i++)
        usleep(10000);
    // With closeAction 0 the leaving browser asks for the exit, and does so once; the earlier
    // departure added nothing.
    EXPECT_EQ(server->exit_requests(), 1);
    server->run([&] {
        delete gApp->settings;
        gApp->settings = saved_settings;
        gApp->connection = saved_connection;
    });
}

TEST(CharCell, HighWordCarriesUnicodeAndBit31)
{
    // This test does not use the Screen fixture, so it makes sure of the session object and the
    // tables itself, which also lets it run alone.
    set_directory(OLV_DIR_WEB_ROOT, OLV_SOURCE_DIR, true);
    if (!gApp)
        gApp = app_init();
    if (!HaveUnicodeTables())
        LoadUnicodeTables(OLV_SOURCE_DIR "/codepage.dat");
    CharTE *te = gApp->char_te;
    // A directly stored character is kept; bit 31 is always set.
    uint64_t stored = olv_get_char_cell(te, 0x41, 0x20AC);
    EXPECT_EQ(static_cast<uint32_t>(stored), 0x41u);
    EXPECT_EQ(static_cast<uint32_t>(stored >> 32), 0x800020ACu);
    uint64_t plain = olv_get_char_cell(te, 0x41, 0);
    EXPECT_EQ(static_cast<uint32_t>(plain >> 32), 0x80000041u);
}

// Colours of a 3270 screen as the browser gets them: a real entry 0-15
// whatever the session's colour map holds.
TEST(BlockColours, EveryColourReachesTheBrowserAsAnEntry)
{
    struct Case {
        const char *name;
        int replaced;       // map entry replaced, -1 none
        BlockRgb with;
        BlockRgb field;     // colour of the protected intensified field
        uint32_t fg;        // entry the browser gets
    } cases[] = {
        {"built-in white", -1, 0, 0xFFFFFF, 15},
        {"white after RGBMap15 is replaced", 15, 0x202020, 0xFFFFFF, 15},
        {"a replaced entry matched exactly", 3, 0x123456, 0x123456, 3},
        {"a custom colour: its nearest entry", -1, 0, 0x10E0F0, 14},
        {"a dark custom colour", -1, 0, 0x000010, 0},
    };
    for (const Case &c : cases) {
        Engine3270 e(1);
        e.Record("f5c3" "114040" "1df8" "c8c9");
        if (c.replaced >= 0)
            e.te->RgbMap[c.replaced] = c.with;
        e.te->fgTable[0] = c.field;
        e.te->background = 0xFFFFFF;
        e.te->RegionLow = 0;
        e.te->RegionHigh = 79;
        App app{};
        app.mode = APP_MODE_3270;
        app.te3270 = e.te;
        event_base *base = event_base_new();
        bufferevent *pair[2];
        bufferevent_pair_new(base, 0, pair);
        bufferevent_enable(pair[1], EV_READ);
        OlvClient *client = olv_client_new(pair[0]);
        client->raw = 1;
        olv_send_region(&app, client);
        event_base_loop(base, EVLOOP_NONBLOCK);
        evbuffer *out = bufferevent_get_input(pair[1]);
        std::string bytes(evbuffer_get_length(out), 0);
        evbuffer_remove(out, bytes.data(), bytes.size());
        // The bytes are copied out by now, so everything is released before the first check that
        // could leave the test early.
        olv_client_free(client);
        bufferevent_free(pair[1]);
        event_base_free(base);
        const std::string head = "OLV 1.0\n2\n0:0:79:0\n\n640\n";
        ASSERT_EQ(bytes.substr(0, head.size()), head) << c.name;
        std::string payload = bytes.substr(head.size());
        // The built-in white background stays white whatever entry 15 holds.
        uint32_t bg = c.replaced == 15 ? 15 : static_cast<uint32_t>(RgbMapBrowserIndex(e.te, 0xFFFFFF));
        EXPECT_EQ(bg, 15u) << c.name;
        for (int col = 1; col <= 2; col++) {
            uint32_t low = le32(payload, static_cast<size_t>(col) * 8);
            uint32_t high = le32(payload, static_cast<size_t>(col) * 8 + 4);
            // Foreground and background have four bits each. An index of 16 or more would run over
            // into the neighbouring bits, which is why the background is checked along with it.
            EXPECT_EQ((low >> 24) & 0xf, c.fg) << c.name;
            EXPECT_EQ(low >> 28, bg) << c.name;
            // Nothing of the colour spills into the character's bits.
            EXPECT_EQ(high >> 16, 0x8000u) << c.name;
        }
    }
}

TEST(BlockColours, SpareEntriesGetTheirNearestEntry)
{
    Engine3270 e(1);
    BlockRgb custom = 0xE0E000;
    int slot = RgbMapAddCustom(e.te, custom);
    ASSERT_GE(slot, 16);  // a spare entry the 4-bit fields cannot carry
    // Goes through the whole map, spare entries included. Sending slot 16 as it is would leave 16
    // & 0xf = 0, a different colour, so each one has to come back as an entry from 0 to 15.
    for (int i = 0; i < BLOCK_RGB_MAP_SIZE; i++) {
        int entry = RgbMapBrowserIndex(e.te, e.te->RgbMap[i]);
        EXPECT_GE(entry, 0) << i;
        EXPECT_LE(entry, 15) << i;
    }
    // The custom colour 0xE0E000 is sent as entry 11 and not as its own slot.
    EXPECT_EQ(RgbMapBrowserIndex(e.te, custom), 11);
}

} // namespace

#else
#include <gtest/gtest.h>
TEST(ScreenMessages, NeedTheSessionObject)
{
    GTEST_SKIP() << "the session object (session/app.h) is not in this tree";
}
#endif
