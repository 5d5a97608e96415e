// Structured fields: Read Partition queries answered with query replies,
// and 3270 data embedded in a structured field.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "lib/ite/tn3270_sf.h"
#include "tn3270/fake_host.h"

namespace {

// Splits a query-reply record (after the AID) into its replies by their
// length fields: query code -> bytes.
std::vector<std::pair<int, std::vector<uint8_t>>> Replies(const std::vector<uint8_t> &rec, bool *wellFormed) {
    std::vector<std::pair<int, std::vector<uint8_t>>> out;
    *wellFormed = !rec.empty() && rec[0] == 0x88;
    size_t i = 1;
    while (*wellFormed && i < rec.size()) {
        if (i + 4 > rec.size()) {
            *wellFormed = false;
            break;
        }
        size_t len = size_t(rec[i] << 8 | rec[i + 1]);
        if (len < 4 || i + len > rec.size() || rec[i + 2] != 0x81) {
            *wellFormed = false;
            break;
        }
        out.emplace_back(rec[i + 3], std::vector<uint8_t>(rec.begin() + long(i), rec.begin() + long(i + len)));
        i += len;
    }
    return out;
}

TEST(Tn3270StructuredField, QueryAllAnswersEveryReplyInOrder) {
    Engine3270 e;
    e.Record("f3000501ff02");
    bool ok;
    auto replies = Replies(e.host.sent, &ok);
    ASSERT_TRUE(ok) << "a length field does not count its reply's bytes";
    std::vector<int> codes;
    for (auto &r : replies) codes.push_back(r.first);
    EXPECT_EQ(codes, (std::vector<int>{0x80, 0x84, 0x85, 0x86, 0x87, 0x88, 0xA6}));
    // The Summary lists exactly the replies sent.
    std::vector<int> listed(replies[0].second.begin() + 4, replies[0].second.end());
    EXPECT_EQ(listed, codes);
    std::map<int, std::vector<uint8_t>> byCode(replies.begin(), replies.end());
    EXPECT_EQ(byCode[0x84], Hex("0008 8184 00 0780 00"));
    EXPECT_EQ(byCode[0xA6], Hex("0011 81a6 00000b01 0000 5000 18 0050 0018"));
    EXPECT_EQ(byCode[0x87], Hex("000d 8187 0400 f0f1 f1f2 f2f4 f4"));
    EXPECT_EQ(byCode[0x88], Hex("0007 8188 000102"));
    EXPECT_EQ(byCode[0x86].size(), 0x26u);
    EXPECT_EQ(byCode[0x85].size(), 0x1Bu);
    EXPECT_EQ(e.host.completes, 1);
}

TEST(Tn3270StructuredField, QueryListSelectsReplies) {
    struct Case {
        const char *record;
        std::vector<int> codes;
    } cases[] = {
        {"f3000801ff03008687", {0x86, 0x87}},
        {"f3000901ff0300a68081", {0x80, 0xA6}},  // Usable Area is never sent
        {"f3000601ff0380", {0x80, 0x84, 0x85, 0x86, 0x87, 0x88, 0xA6}},
        {"f3000601ff0340", {0x80, 0x84, 0x85, 0x86, 0x87, 0x88, 0xA6}},
    };
    for (const Case &c : cases) {
        Engine3270 e;
        e.Record(c.record);
        bool ok;
        auto replies = Replies(e.host.sent, &ok);
        ASSERT_TRUE(ok) << c.record;
        std::vector<int> codes;
        for (auto &r : replies) codes.push_back(r.first);
        EXPECT_EQ(codes, c.codes) << c.record;
    }
}

TEST(Tn3270StructuredField, ModelSizesEnterTheReplies) {
    Engine3270 e(4);
    e.Record("f3000501ff02");
    bool ok;
    auto replies = Replies(e.host.sent, &ok);
    ASSERT_TRUE(ok);
    std::map<int, std::vector<uint8_t>> byCode(replies.begin(), replies.end());
    EXPECT_EQ(byCode[0x84], Hex("0008 8184 00 0dec 00"));  // 27 x 132 = 3564
    EXPECT_EQ(byCode[0xA6], Hex("0011 81a6 00000b01 0000 5000 18 0084 001b"));
}

TEST(Tn3270StructuredField, EmbeddedDataStreamAndSkippedFields) {
    Engine3270 e;
    // Erase/Reset, an unknown field, then 3270 data for partition 0.
    e.Record("f3" "000303" "000499aa" "000a4000f5c2c1c2c3c4");
    EXPECT_EQ(e.RowTrimmed(0), "ABCD");
    EXPECT_TRUE(e.host.sent.empty());
    // Other partitions and commands are skipped; a length of 0 runs to the end.
    e.Record("f3" "00084001f1c2c5c5" "00004000f1c2" "114040" "c6");
    EXPECT_EQ(e.RowTrimmed(0), "F" "BCD");
    // A length past the end of the record stops the walk.
    e.Record("f3" "00ff4000f1c2c7");
    EXPECT_EQ(e.RowTrimmed(0), "FBCD");
}

}  // namespace
