// Screen-region messages of a 3270 screen: whole rows, field colours.
#if __has_include("session/app.h")
#include <cstring>
#include <string>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <gtest/gtest.h>

#include "lib/ite/tn3270/fake_host.h"
#include "server/olv_client.h"
#include "server/olv_screen.h"
#include "server/server_state.h"
#include "session/app.h"

namespace {

// Assembles the value byte by byte, so the result does not depend on the host's byte order. The
// top byte is widened to unsigned before the shift, because 0x80 shifted by 24 would not fit a
// signed int. There is no bounds check: at + 4 must not pass the end of b.
uint32_t le32(const std::string &b, size_t at)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(b.data() + at);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A raw browser on one end of a socket pair; the test reads the other end.
struct PairClient {
    event_base *base = event_base_new();
    bufferevent *pair[2] = {nullptr, nullptr};
    OlvClient *client = nullptr;
    PairClient()
    {
        // What is written to pair[0] turns up in the input of pair[1], so no socket is needed. The
        // client is built on pair[0], and the destructor frees pair[1] itself.
        bufferevent_pair_new(base, 0, pair);
        // A new bufferevent does not read until told to; without this take() would find nothing.
        bufferevent_enable(pair[1], EV_READ);
        client = olv_client_new(pair[0]);
        client->raw = 1;
    }
    ~PairClient()
    {
        olv_client_free(client);
        bufferevent_free(pair[1]);
        // The base goes last, since both bufferevents are attached to it.
        event_base_free(base);
    }
    std::string take()
    {
        // Runs what is ready and returns without waiting, so a send that produced nothing gives an
        // empty string instead of a hang.
        event_base_loop(base, EVLOOP_NONBLOCK);
        evbuffer *in = bufferevent_get_input(pair[1]);
        std::string out(evbuffer_get_length(in), 0);
        evbuffer_remove(in, out.data(), out.size());
        return out;
    }
};

TEST(BlockRegion, FieldAttributesChooseTheForegroundEntry)
{
    Engine3270 e(1);
    // Erase/Write; a protected intensified field with "HI", then an
    // unprotected normal one with "A".
    e.Record("f5c3" "114040" "1df8" "c8c9" "1d40" "c1");
    ASSERT_EQ(e.te->rows, 24);
    ASSERT_EQ(e.te->columns, 80);
    App app{};
    app.mode = APP_MODE_3270;
    app.te3270 = e.te;
    PairClient pc;
    olv_send_full_screen(&app, pc.client);
    std::string bytes = pc.take();
    // The bounds read left:bottom:right:top, and 24 rows x 80 columns x 8 bytes per cell give
    // 15360.
    const std::string head = "OLV 1.0\n2\n0:23:79:0\n\n15360\n";
    ASSERT_EQ(bytes.substr(0, head.size()), head);
    std::string payload = bytes.substr(head.size());
    ASSERT_EQ(payload.size(), 15360u);
    for (size_t i = 0; i < payload.size(); i += 8)
        ASSERT_TRUE(le32(payload, i + 4) & 0x80000000u) << i / 8;
    // A full send also clears the pending range; -1 means nothing is waiting.
    EXPECT_EQ(e.te->RegionLow, -1);
    EXPECT_EQ(e.te->RegionHigh, -1);

    int bright = RgbMapIndex(e.te, e.te->fgTable[0]) & 0xf;
    int normal = RgbMapIndex(e.te, e.te->fgTable[3]) & 0xf;
    int bg = RgbMapIndex(e.te, e.te->background) & 0xf;
    // If both entries were equal, the column checks could not tell one attribute from the other.
    ASSERT_NE(bright, normal);
    struct Row {
        int col;
        int fg;
    } rows[] = {{1, bright}, {2, bright}, {4, normal}};
    for (const Row &r : rows) {
        uint32_t low = le32(payload, static_cast<size_t>(r.col) * 8);
        // BlockCellChar counts display rows from the bottom, so the top line is row 23, while the
        // payload starts with the top line. The low word holds the character in bits 0-7, the
        // foreground in 24-27 and the background in 28-31.
        EXPECT_EQ(low & 0xff, BlockCellChar(e.te, 23, r.col) & 0xffu) << r.col;
        EXPECT_EQ(static_cast<int>((low >> 24) & 0xf), r.fg) << r.col;
        EXPECT_EQ(static_cast<int>(low >> 28), bg) << r.col;
    }
    EXPECT_EQ(le32(payload, 8) & 0xff, static_cast<uint32_t>('H'));
}

TEST(BlockRegion, ChangedRangeSendsWholeRows)
{
    Engine3270 e(1);
    e.Record("f5c3" "114040" "c1");
    App app{};
    app.mode = APP_MODE_3270;
    app.te3270 = e.te;
    PairClient pc;
    // low and high are linear cell positions, widened to whole rows. 85 / 80 = 1 and 170 / 80 = 2,
    // so rows 1 and 2 go out: 2 x 80 x 8 = 1280 bytes.
    struct Row {
        int low, high;
        const char *head;
        size_t payload;
    } rows[] = {
        {85, 170, "OLV 1.0\n2\n0:2:79:1\n\n1280\n", 1280},
        {0, 0, "OLV 1.0\n2\n0:0:79:0\n\n640\n", 640},
        {1900, 9000, "OLV 1.0\n2\n0:23:79:23\n\n640\n", 640},  // cut at the last row
        {-1, 100, nullptr, 0},
        {5000, 9000, nullptr, 0},  // wholly beyond a 24 x 80 screen
    };
    for (const Row &r : rows) {
        e.te->RegionLow = r.low;
        e.te->RegionHigh = r.high;
        olv_send_region(&app, pc.client);
        std::string bytes = pc.take();
        if (!r.head) {
            EXPECT_EQ(bytes, "") << r.low;
            continue;
        }
        EXPECT_EQ(bytes.substr(0, strlen(r.head)), r.head) << r.low;
        EXPECT_EQ(bytes.size(), strlen(r.head) + r.payload) << r.low;
        EXPECT_EQ(e.te->RegionLow, -1);
    }
}

TEST(BlockRegion, DisplayRunColoursIn5250Mode)
{
    Engine3270 e(1);
    e.Record("f5c3" "114040" "c1c2c3c4c5c6c7c8c9c1c2c3c4c5c6c7");
    e.te->is5250 = 1;
    const int top = e.te->rows - 1;  // display row of the top line
    // Covers columns 10 to 14. The colours are taken from map entries 2 and 4, so those are the
    // numbers expected in the foreground and background bits.
    TN3270_AddColorRun(e.te, top, 10, 5, e.te->RgbMap[2], e.te->RgbMap[4]);
    App app{};
    app.mode = APP_MODE_5250;
    app.te5250 = e.te;
    PairClient pc;
    e.te->RegionLow = 0;
    e.te->RegionHigh = 79;
    olv_send_region(&app, pc.client);
    std::string bytes = pc.take();
    const std::string head = "OLV 1.0\n2\n0:0:79:0\n\n640\n";
    ASSERT_EQ(bytes.substr(0, head.size()), head);
    std::string payload = bytes.substr(head.size());
    ASSERT_EQ(payload.size(), 640u);
    for (int col = 10; col < 15; col++) {
        uint32_t low = le32(payload, static_cast<size_t>(col) * 8);
        uint32_t high = le32(payload, static_cast<size_t>(col) * 8 + 4);
        EXPECT_EQ(low & 0xff, BlockCellChar(e.te, top, col) & 0xffu) << col;
        EXPECT_EQ((low >> 24) & 0xf, 2u) << col;
        EXPECT_EQ(low >> 28, 4u) << col;
        EXPECT_EQ(high, (BlockCellChar(e.te, top, col) & 0xffu) | 0x80000000u) << col;
    }
}

} // namespace
#else
#include <gtest/gtest.h>
TEST(BlockRegion, NeedsTheSessionObject)
{
    GTEST_SKIP() << "the session object (session/app.h) is not in this tree";
}
#endif
