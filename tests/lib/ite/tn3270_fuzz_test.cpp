// Bounded mutation run over the 3270 data stream: whatever a host sends,
// the engine stays inside its buffers (the sanitizers watch) and keeps its
// positions valid.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/ite/screenhash.h"
#include "tn3270/fake_host.h"

namespace {

// Hex records, split where it helps reading; adjacent literals join, so only a comma ends a record
// and the first two lines are a single one. They are valid starting points that lead mutations
// deeper into the parser than random bytes would get.
const char *kSeeds[] = {
    "f5421140401d60e3c5e2e340d3d6c7d611c26a1de8c4c5e5c9c3c540f0f7f0f111c5401d60d58194857a11c5c61de86d6d6d6d6d"
    "6d6d6d6d6d11c6f41d60c3c5d5e3c5d9c5c4",
    "f5c2" "1d60c8c5c1c4c5d9" "114050" "1d40" "13" "c1c2c3" "05" "11c1c1" "1d60" "3cc2d4" "5c",
    "f5c2" "2902c060" "42f2" "c3d6d3d6e4d9" "11c150" "2903c0c8" "41f2" "42f4" "c9d5" "2842f5" "d7e4e3",
    "7ec2" "115d7a" "c1c2c3c4c5c6c7c8" "11c3c3" "08ad" "3c4040" "08bd",
    "f1c2" "2b5be3" "4345" "4a50" "2b5ba5" "12c1c1" "2c01c060",
    "6f",
    "0000000000f5c2c1c2",
    "f3000501ff02",
};

// Both tables are indexed with a random number modulo sizeof, which equals the element count only
// while the elements are single bytes.
const uint8_t kOrders[] = {0x05, 0x08, 0x11, 0x12, 0x13, 0x1D, 0x28, 0x29, 0x2B, 0x2C, 0x3C, 0x5B};
const uint8_t kCommands[] = {0xF1, 0xF5, 0x7E, 0x6F, 0x01, 0x05, 0x0D, 0x0F, 0xF2, 0xF6, 0x6E, 0xF3, 0x11, 0x0E};

// Works on its own copy and makes one to eight edits. The length is read again in each round,
// since edits insert, remove and cut bytes, and the result may be empty.
std::vector<uint8_t> Mutate(std::mt19937 &rng, std::vector<uint8_t> rec) {
    int edits = 1 + int(rng() % 8);
    for (int k = 0; k < edits; k++) {
        size_t n = rec.size();
        switch (rng() % 6) {
        case 0:
            if (n) rec[rng() % n] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1:
            if (n) rec[rng() % n] = uint8_t(rng());
            break;
        case 2:
            // There are n + 1 places to insert, so an order can also land at the very end, where
            // its operands are missing.
            rec.insert(rec.begin() + long(n ? rng() % (n + 1) : 0), kOrders[rng() % sizeof kOrders]);
            break;
        case 3:
            if (n > 1) rec.erase(rec.begin() + long(rng() % n));
            break;
        case 4: {
            // An address anywhere in the 14-bit space.
            size_t at = n ? rng() % (n + 1) : 0;
            uint8_t a = uint8_t(rng() & 0x7F), b = uint8_t(rng());
            rec.insert(rec.begin() + long(at), {0x11, a, b});
            break;
        }
        case 5:
            // Cuts the record to 0 to n bytes and never lengthens it.
            if (n) rec.resize(rng() % (n + 1));
            break;
        }
    }
    return rec;
}

// Builds a record from a command, a random second byte and up to 39 items. About a third of the
// items are orders with zero to four operands, whatever number the order really takes, so operands
// run short or spill over into what follows.
std::vector<uint8_t> RandomRecord(std::mt19937 &rng) {
    std::vector<uint8_t> rec;
    // About one record in eight starts with the five-byte header, so that both forms of input are
    // covered.
    if (rng() % 8 == 0) rec.insert(rec.end(), {0, 0, 0, 0, 0});
    rec.push_back(kCommands[rng() % sizeof kCommands]);
    rec.push_back(uint8_t(rng()));
    int items = int(rng() % 40);
    for (int i = 0; i < items; i++) {
        if (rng() % 3 == 0) {
            rec.push_back(kOrders[rng() % sizeof kOrders]);
            int operands = int(rng() % 5);
            for (int j = 0; j < operands; j++) rec.push_back(uint8_t(rng()));
        } else {
            int run = 1 + int(rng() % 30);
            // Text bytes lie from 0x40 to 0xFF, which leaves the low control codes to the order
            // branch.
            for (int j = 0; j < run; j++) rec.push_back(uint8_t(0x40 + rng() % 0xC0));
        }
    }
    return rec;
}

void CheckInvariants(const BlockTE *te, const std::string &what) {
    int size = te->screenSize;
    // A fatal assertion leaves only this function, so the caller has to ask HasFatalFailure before
    // it goes on. The first two are fatal because the later bounds mean nothing with a bad size.
    ASSERT_GT(size, 0) << what;
    ASSERT_LE(size, BLOCK_PS_SIZE) << what;
    EXPECT_EQ(size, te->rows3270 * te->columns3270) << what;
    EXPECT_EQ(te->rows, te->rows3270) << what;
    EXPECT_EQ(te->columns, te->columns3270) << what;
    EXPECT_GE(te->CursorAddress, 0) << what;
    EXPECT_LT(te->CursorAddress, size) << what;
    EXPECT_GE(te->bufferAddress, 0) << what;
    EXPECT_LT(te->bufferAddress, size) << what;
    // -1 is allowed here, though not for the cursor or the buffer address.
    EXPECT_GE(te->RegionLow, -1) << what;
    EXPECT_LT(te->RegionHigh, size) << what;
    EXPECT_LE(te->recordFill, TN3270_RECORD_CAP) << what;
    EXPECT_EQ(strlen(ScreenHash(te)), 32u) << what;
}

TEST(Tn3270Fuzz, MutatedAndRandomRecordsStayInsideTheBuffers) {
    // TN3270_FUZZ_ITERATIONS runs longer by hand; the default keeps the suite quick.
    const char *env = getenv("TN3270_FUZZ_ITERATIONS");
    const int iterations = env ? atoi(env) : 3000;
    // The fixed default seed makes every ordinary run repeat the same sequence. TN3270_FUZZ_SEED
    // is looked at only when the iteration count is set as well.
    std::mt19937 rng(env && getenv("TN3270_FUZZ_SEED") ? unsigned(atoi(getenv("TN3270_FUZZ_SEED"))) : 20261219u);
    std::vector<std::vector<uint8_t>> corpus;
    for (const char *s : kSeeds) corpus.push_back(Hex(s));
    // The generator and the corpus carry over from one model to the next, so a failure on a later
    // model can be repeated only by running the earlier ones too.
    for (int model = 1; model <= 4; model++) {
        Engine3270 e(model);
        e.te->underlineFields = model & 1;
        for (int iter = 0; iter < iterations; iter++) {
            std::vector<uint8_t> rec =
                rng() % 3 == 0 ? RandomRecord(rng) : Mutate(rng, corpus[rng() % corpus.size()]);
            // Pieces as the session would hand them over, the last with the end of record.
            size_t at = 0;
            while (at < rec.size()) {
                // Pieces of 1 to 64 bytes cut orders and addresses at arbitrary places, which
                // tests that the parser keeps its state between calls. Only the last piece carries
                // the end-of-record flag.
                size_t piece = std::min(rec.size() - at, size_t(1 + rng() % 64));
                bool last = at + piece == rec.size();
                e.te->endOfRecord = last ? 1 : 0;
                int out;
                ReceiveFromHost(e.te, 1, rec.data() + at, int(piece), &out);
                at += piece;
            }
            // The loop above doesn't run for an empty record, so its end is delivered here without
            // any data.
            if (rec.empty()) {
                e.te->endOfRecord = 1;
                int out;
                ReceiveFromHost(e.te, 1, nullptr, 0, &out);
            }
            // Keys in between, as an operator would type them.
            for (int k = int(rng() % 4); k > 0; k--) {
                static const int keys[] = {13, 9, 1147, 1148, 1150, 1149, 319, 300, 301, 276, 277, 278, 279, 280,
                                           1120, 1144, 1174, 1151, 1162, 1163, 1169, 256};
                // One key in three comes from the list of special keys; the others have codes from
                // 512 to 767.
                int key = rng() % 3 == 0 ? keys[rng() % (sizeof keys / sizeof keys[0])] : int(512 + rng() % 256);
                QueueKeyStroke(e.te, key);
            }
            CheckInvariants(e.te, "model " + std::to_string(model) + " iteration " + std::to_string(iter));
            if (HasFatalFailure()) return;
            // Records that passed now and then become seeds themselves, so changes pile up over
            // the run. The limit of 64 leaves room for 56 beside the eight built-in seeds.
            if (corpus.size() < 64 && rng() % 16 == 0) corpus.push_back(rec);
            // The screen is redrawn in full now and then, like after an attach.
            if (iter % 97 == 0) {
                // With 3000 iterations this happens 31 times per model, the first time at
                // iteration 0.
                MarkAllChanged(e.te);
                e.te->updateHold = 0;
                RefreshScreen(e.te);
            }
        }
    }
}

}  // namespace
