/*
 * Drives the JSON parser with text and with real files, and checks the compact text it gives back
 * or the exact error message with its line and column. Most tests use roundtrip, which runs one
 * begin, add and end cycle through parse and turns either outcome into a string. The comment
 * setting and the last message live in the library between calls, so a test that turns comments on
 * puts the setting back, and the message tests depend on the order of their calls. The file
 * fixture writes its input to disk first and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json.h"

namespace {

json_value *parse(const std::string &text)
{
    // c_str() ends at the first NUL, so a NUL byte in text would cut the input short. The caller
    // releases a result that is not null.
    json_begin();
    json_add(text.c_str());
    return json_end();
}

// The compact text of a parse, or "ERR " and the message.
std::string roundtrip(const std::string &text)
{
    json_value *v = parse(text);
    if (!v)
        return std::string("ERR ") + json_last_error();
    char *out = json_serialize(v);
    std::string s(out);
    free(out);
    json_release(v);
    // A successful parse must also leave the message empty, whatever an earlier one set.
    EXPECT_STREQ(json_last_error(), "");
    return s;
}

struct Case {
    const char *input;
    const char *expected;
};

class JsonParseCases : public testing::TestWithParam<Case> {};

TEST_P(JsonParseCases, ParsesToCompactTextOrExactMessage)
{
    // The setting outlives a test, so it is set here rather than assumed.
    json_allow_comments(0);
    EXPECT_EQ(roundtrip(GetParam().input), GetParam().expected) << "input: " << GetParam().input;
}

// A position names where the offending token starts: in "[1 2]" the 2 is in column 4. Whole
// numbers saturate at 32 bits, while floats past the range are errors. A repeated member keeps its
// last value. Of the control characters escaped here, backspace, tab, line feed, form feed and
// carriage return are accepted. A raw tab splits a value string but is allowed in a member name.
const Case kCases[] = {
    {R"({"b":1,"a":"x","ab":true,"":null})", R"({"ab":true,"a":"x","b":1,"":null})"},
    {"[1 2]", R"(ERR Syntax error [1:4]: Unexpected token "2", expected "," or "]".)"},
    {R"({"a" 1})", R"(ERR Syntax error [1:6]: Unexpected token "1", expected ":".)"},
    {"", "ERR Syntax error [1:1]: Unexpected EOF."},
    {"  \n ", "ERR Syntax error [2:2]: Unexpected EOF."},
    {"[1,]", R"(ERR Syntax error [1:4]: Illegal token "]".)"},
    {R"({"a":1,})", "ERR Syntax error [1:8]: Expected data structure member, possible trailing comma."},
    {R"({"a":1 "b"})", R"(ERR Syntax error [1:8]: Unexpected token """, expected "," or "}".)"},
    {"{a:1}", "ERR Syntax error [1:2]: Object member names must be strings."},
    {R"({"a)", "ERR Syntax error [1:2]: Object member names must be strings."},
    {"[1", "ERR Syntax error [1:3]: Unexpected EOF."},
    {"[", "ERR Syntax error [1:2]: Unexpected EOF."},
    {R"({"a":)", "ERR Syntax error [1:6]: Unexpected EOF."},
    {"1 2", R"(ERR Syntax error [1:3]: Illegal trailing characters at token "2".)"},
    {"[1]\n\n  x", R"(ERR Syntax error [3:3]: Illegal trailing characters at token "x".)"},
    {"007", "7"},
    {"+5", "5"},
    {"-12", "-12"},
    {"-", "ERR Syntax error [1:1]: Illegal literal [-]."},
    {"1e", "ERR Syntax error [1:1]: Illegal literal [1e]."},
    {"1.5f", "1.5"},
    {"1.", "1"},
    {".5", "0.5"},
    {"2.5e3f", "2500"},
    {"0.1", "0.1"},
    {"1e10", "1e+10"},
    {"16777215.0", "16777215"},
    {"99999999999", "2147483647"},
    {"-99999999999", "-2147483648"},
    {"1e39", "ERR Syntax error [1:1]: Number out of range [1e39]."},
    {"[-1e39]", "ERR Syntax error [1:2]: Number out of range [-1e39]."},
    {"1e400", "ERR Syntax error [1:1]: Number out of range [1e400]."},
    {"tru", "ERR Syntax error [1:1]: Illegal literal [tru]."},
    {"[nul]", "ERR Syntax error [1:2]: Illegal literal [nul]."},
    {"NaN", "ERR Syntax error [1:1]: Illegal literal [NaN]."},
    {"true", "true"},
    {"false", "false"},
    {"null", "null"},
    {"\xCF\x80", "3.14159"},
    {"e", "2.71828"},
    {"\xF0\x9F\x8D\xBA", "\"Stay thirsty my friend \xF0\x9F\x8D\xBB\""},
    {R"("\u00e9")", "\"\xC3\xA9\""},
    {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
    {R"("\ud83d")", "\"\xED\xA0\xBD\""},
    {R"("\ud83d\u0041")", "\"\xED\xA0\xBD" "A\""},
    {R"("\ude00\ud83d")", "\"\xED\xB8\x80\xED\xA0\xBD\""},
    {R"("\u0000")", "ERR Decode Error [1:2]: Illegal character specified in UTF-16 character escape sequence."},
    {R"(["\u001f"])", "ERR Decode Error [1:3]: Illegal character specified in UTF-16 character escape sequence."},
    {R"("\u000b")", "ERR Decode Error [1:2]: Illegal character specified in UTF-16 character escape sequence."},
    {R"("\u0009\u000a\u000c\u000d\u0008")", R"("\t\n\f\r\b")"},
    {R"("\u12g4")", "ERR Syntax error [1:2]: Malformed UTF-16 character escape sequence."},
    {R"("\u12")", "ERR Syntax error [1:2]: Malformed UTF-16 character escape sequence."},
    {R"("a\"b\\c\/d\xe")", R"("a\"b\\c/dxe")"},
    {"\"a\tb\"", "ERR Syntax error [1:1]: Illegal literal [\"a]."},
    {"{\"a\tb\":1}", R"({"a\tb":1})"},
    {R"("abc"x)", R"(ERR Syntax error [1:1]: Illegal literal ["abc"x].)"},
    {R"("abc)", R"(ERR Syntax error [1:1]: Illegal literal ["abc].)"},
    {"/", R"(ERR Syntax error [1:1]: Illegal token "/".)"},
    {"/* a /* b */ c */ 1", R"(ERR Syntax error [1:1]: Illegal token "/".)"},
    {R"({"a":1,"a":2})", R"({"a":2})"},
    {"[{},[]]", "[{},[]]"},
    {" [ 1 , { \"k\" : [ ] } ] ", R"([1,{"k":[]}])"},
    {"{\"k\xFE\":1}", "ERR Syntax error [1:2]: Object member names must not hold the bytes 0xFE or 0xFF."},
    {R"({"\u00ff":1})", "{\"\xC3\xBF\":1}"},
    {"\"\xFE\"", "\"\xFE\""},  // only member names refuse these bytes
};

INSTANTIATE_TEST_SUITE_P(Table, JsonParseCases, testing::ValuesIn(kCases));

TEST(JsonParse, CommentsOnRequestNestAndCountLines)
{
    json_allow_comments(JSON_ALLOW_COMMENTS);
    EXPECT_EQ(roundtrip("/* a /* b */ c */ 1"), "1");
    EXPECT_EQ(roundtrip("// line\n[1, /* x */ 2] // end"), "[1,2]");
    EXPECT_EQ(roundtrip("/* never closed"), "ERR Syntax error [1:16]: Unexpected EOF.");
    // Line breaks inside a comment raise the line number but do not restart the column, so x, the
    // eighth character, is at 3:8.
    EXPECT_EQ(roundtrip("/*\n\n*/ x"), "ERR Syntax error [3:8]: Illegal literal [x].");
    EXPECT_EQ(roundtrip("1 /"), R"(ERR Syntax error [1:3]: Illegal trailing characters at token "/".)");
    json_allow_comments(0);
}

TEST(JsonParse, FirstMessageOfAParseStandsAndTheNextParseClearsIt)
{
    EXPECT_EQ(roundtrip("[1 2]"), R"(ERR Syntax error [1:4]: Unexpected token "2", expected "," or "]".)");
    // json_add without an open stream would set a message; the held one stays.
    EXPECT_FALSE(json_add("x"));
    EXPECT_STREQ(json_last_error(), R"(Syntax error [1:4]: Unexpected token "2", expected "," or "]".)");
    // Clears the held message; without this the next json_add error would not be recorded.
    EXPECT_EQ(roundtrip("[1]"), "[1]");
    EXPECT_FALSE(json_add("x"));
    EXPECT_STREQ(json_last_error(), "Error: Illegal call to function [json_add] without calling [json_begin] first.");
    EXPECT_EQ(roundtrip("1"), "1");
    // roundtrip has closed its stream, so another json_end finds none open.
    EXPECT_EQ(json_end(), nullptr);
    EXPECT_STREQ(json_last_error(), "Error: Illegal call to function [json_end] without calling [json_begin] first.");
}

TEST(JsonParse, StreamCollectsPieces)
{
    json_begin();
    json_add("{\"a\":");
    json_add("[1,");
    json_add("2]}");
    json_value *v = json_end();
    ASSERT_NE(v, nullptr);
    // The pieces were cut between tokens. The value from json_get stays owned by v, so v alone is
    // released.
    EXPECT_EQ(json_array_count(json_get(v, "a")), 2);
    json_release(v);
}

TEST(JsonParse, DeepNestingFailsCleanly)
{
    std::string deep(100000, '[');
    EXPECT_EQ(parse(deep), nullptr);
    // 512 levels are allowed, so the 513th bracket is refused, at its own column.
    EXPECT_STREQ(json_last_error(), "Syntax error [1:513]: Nesting deeper than 512 levels.");
    std::string objects;
    for (int i = 0; i < 100000; ++i)
        objects += "{\"a\":";
    EXPECT_EQ(parse(objects), nullptr);
    // Each level takes 5 characters, so the 513th brace is at 512 * 5 + 1 = 2561.
    EXPECT_STREQ(json_last_error(), "Syntax error [1:2561]: Nesting deeper than 512 levels.");

    std::string ok = std::string(512, '[') + std::string(512, ']');
    json_value *v = parse(ok);
    ASSERT_NE(v, nullptr) << json_last_error();
    json_release(v);
}

class JsonFile : public testing::Test {
protected:
    std::string path_ = testing::TempDir() + "json_parse_test_" + std::to_string(getpid()) + ".json";
    void write(const std::string &bytes)
    {
        FILE *f = fopen(path_.c_str(), "wb");
        // A failed ASSERT returns from write alone; the calling test goes on.
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    void TearDown() override { remove(path_.c_str()); }
};

TEST_F(JsonFile, ParsesLargeFileInPieces)
{
    std::string text = "[";
    for (int i = 0; i < 5000; ++i)
        text += std::to_string(i) + ",";
    text += "\"end\"]";
    write(text);
    json_value *v = json_parse_file(path_.c_str());
    ASSERT_NE(v, nullptr) << json_last_error();
    // 5000 numbers and the closing "end", which also spares the text a trailing comma.
    EXPECT_EQ(json_array_count(v), 5001);
    EXPECT_EQ(json_int_value(json_array_get(v, 4999)), 4999);
    json_release(v);
}

TEST_F(JsonFile, NulByteIsRefused)
{
    write(std::string("{\"a\":\n \"x\0y\"}", 14));
    EXPECT_EQ(json_parse_file(path_.c_str()), nullptr);
    EXPECT_STREQ(json_last_error(), "Syntax error [2:4]: Illegal NUL character.");
}

TEST_F(JsonFile, MissingFileGivesSystemMessageEvenAfterAnEarlierError)
{
    EXPECT_EQ(parse("[1 2]"), nullptr);
    // Unlike json_add without a stream, json_parse_file replaces the message left by the earlier
    // failure.
    EXPECT_EQ(json_parse_file((path_ + ".missing").c_str()), nullptr);
    EXPECT_STREQ(json_last_error(), "Error: No such file or directory");
}

TEST_F(JsonFile, FileIsClosedAlsoWhenTheParseFails)
{
    write("[1 2]");
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // With 128 descriptors and 300 failing parses, one leaked descriptor per call would use them
    // up and turn the message into a system error. Only the soft limit is lowered, so it can be
    // raised again.
    low.rlim_cur = 128;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(json_parse_file(path_.c_str()), nullptr);
    std::string message = json_last_error();
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(message, R"(Syntax error [1:4]: Unexpected token "2", expected "," or "]".)");
}

TEST_F(JsonFile, JsonRefLoadFileKeepsOldValueOnFailure)
{
    JsonRef ref(JsonRef(5));
    write("[1,");
    EXPECT_FALSE(ref.loadFile(path_.c_str()));
    EXPECT_EQ(json_int_value(ref.get()), 5);
    write("null");
    // The file parses and the holder now holds null, yet the result is false; a failed load would
    // have kept the 5.
    EXPECT_FALSE(ref.loadFile(path_.c_str()));
    EXPECT_TRUE(ref.isNull());
    write("{\"k\":[1,2,3]}");
    EXPECT_TRUE(ref.loadFile(path_.c_str()));
    EXPECT_EQ(ref.size(), 1);
}

}  // namespace
