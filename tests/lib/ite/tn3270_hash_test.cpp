// Screen hash: the field layout, not the text, identifies a screen.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>

#include "lib/ite/screenhash.h"
#include "tn3270/fake_host.h"

namespace {

std::string Md5(const std::string &text) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
    char out[33];
    // Each step writes two digits and a terminator that the next step overwrites. The 16 bytes of
    // an MD5 digest fill exactly 32 characters and the final zero.
    for (unsigned i = 0; i < n; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

TEST(ScreenHash, KnownDigests) {
    Engine3270 e;
    e.Record("f5c2c1c2c3");
    // Without any field the hashed text is empty; the three letters on the screen don't count.
    EXPECT_STREQ(ScreenHash(e.te), "d41d8cd98f00b204e9800998ecf8427e");
    e.Record("f5c2" "1d60c1");
    EXPECT_STREQ(ScreenHash(e.te), "c686fcb6378af86c90d67e929da5c081");
    EXPECT_EQ(Md5("0 0"), "c686fcb6378af86c90d67e929da5c081");
    // A missing record gives an empty text, not the digest of an empty screen.
    EXPECT_STREQ(ScreenHash(nullptr), "");
}

TEST(ScreenHash, SameLayoutHashesAlikeWhateverAttributesAndText) {
    Engine3270 a, b;
    a.Record("f5c2" "1d60c1c1" "114150" "1d40c2");   // fields at 0 and 80
    b.Record("f5c2" "1de8d9d9d9" "114150" "1d4cc5"); // other attributes and text
    std::string ha = ScreenHash(a.te);
    EXPECT_EQ(ha, ScreenHash(b.te));
    // Each field adds its index, a blank and its position, with nothing between entries: "0 0" and
    // "1 80" join to "0 01 80".
    EXPECT_EQ(ha, Md5("0 01 80"));
    b.Record("f5c2" "1d60" "114151" "1d40");          // second field at 81
    EXPECT_NE(ha, ScreenHash(b.te));
}

TEST(ScreenHash, FieldsAreCountedFromPositionZeroInOrder) {
    Engine3270 e;
    // Addresses hold six bits per byte: 5d7f is 29 * 64 + 63 = 1919, the last position.
    e.Record("f5c2" "114045" "1d60" "11c150" "1d60" "115d7f" "1d60");  // 5, 80, 1919
    EXPECT_EQ(std::string(ScreenHash(e.te)), Md5("0 51 802 1919"));
}

}  // namespace
