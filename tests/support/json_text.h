// JSON text parsed for a test: the value, or a failure that names the text.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace olvtest {

inline JsonRef ParseJson(const std::string &text)
{
    json_begin();
    json_add(text.c_str());
    json_value *v = json_end();
    EXPECT_NE(v, nullptr) << text << ": " << json_last_error();
    JsonRef r(v);
    json_release(v);
    return r;
}

} // namespace olvtest
