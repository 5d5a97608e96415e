// Runs beside a stand-in strings library (see error_strings_test.cmake).
#include <gtest/gtest.h>

#include "base/error.h"

namespace {

TEST(StringsLibrary, OutErrorGoesThroughTheLibrary) {
    ASSERT_NE(LoadStringsDLL(nullptr), nullptr);
    EXPECT_EQ(LoadStringsDLL("other"), LoadStringsDLL(nullptr));  // loaded once
    EXPECT_EQ(OutError(ERR_EMULATOR_RANGE), 3088);
    EXPECT_EQ(OutError(ERR_CAPTURE_FILE_1125, "capture.txt"), 1125 + 1000 + 11);
    UnloadStringsDLL();
    EXPECT_EQ(OutError(ERR_CHARSET_RANGE), 3087);  // loads again on the next error
}

}  // namespace
