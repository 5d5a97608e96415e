/*
 * Compares text from the string buffer, the JSON writer and the template filler with exact
 * expected strings. A JSON value goes from a constructor call or the parser into serialize, which
 * writes it, frees the text and releases the value. The template tests keep one object for the
 * whole test and fill several texts from it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "base/strbuf.h"

namespace {

// Takes over v and releases it, so the caller must not use the value afterwards. A null result
// becomes "(null)" because a std::string cannot be built from a null pointer.
std::string serialize(json_value *v)
{
    char *text = json_serialize(v);
    std::string s = text ? text : "(null)";
    free(text);
    json_release(v);
    return s;
}

json_value *string_value(const std::string &bytes)
{
    return json_new_string(bytes.c_str());
}

TEST(StrBuf, GrowsByDoubling)
{
    strbuf *buf = strbuf_new(0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->capacity, 16u);
    EXPECT_STREQ(strbuf_text(buf), "");
    EXPECT_TRUE(strbuf_append(buf, "01234567890123456789"));
    // Twenty characters and the closing zero need 21 bytes, so 16 doubles once to 32.
    EXPECT_EQ(buf->capacity, 32u);
    EXPECT_EQ(buf->length, 20u);
    EXPECT_TRUE(strbuf_printf(buf, "<%d:%s>", 42, "x"));
    EXPECT_STREQ(strbuf_text(buf), "01234567890123456789<42:x>");
    // The last character is removed only if it matches, but is returned either way: the second
    // call meets 'x', reports it and leaves the text alone.
    EXPECT_EQ(strbuf_trim_char(buf, '>'), '>');
    EXPECT_EQ(strbuf_trim_char(buf, '>'), 'x');
    EXPECT_STREQ(strbuf_text(buf), "01234567890123456789<42:x");
    EXPECT_FALSE(strbuf_append(buf, nullptr));
    EXPECT_FALSE(strbuf_append(nullptr, "x"));
    EXPECT_EQ(strbuf_text(nullptr), nullptr);
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(strbuf_append_char(buf, 'a'));
    // The 25 characters left after the trim plus 100 make 125; with the closing zero that is 126
    // bytes, so capacity goes from 32 through 64 to 128.
    EXPECT_EQ(buf->length, 125u);
    EXPECT_EQ(buf->capacity, 128u);
    EXPECT_EQ(buf->data[buf->length], 0);
    strbuf_free(buf);
    strbuf_free(nullptr);

    strbuf *empty = strbuf_new(4);
    EXPECT_EQ(strbuf_trim_char(empty, 'x'), 0);
    strbuf_free(empty);
}

TEST(JsonWrite, ScalarsAndContainers)
{
    EXPECT_EQ(serialize(json_new_int(-42)), "-42");
    EXPECT_EQ(serialize(json_new_float(0.1f)), "0.1");
    EXPECT_EQ(serialize(json_new_float(2500.0f)), "2500");
    EXPECT_EQ(serialize(json_new_float(3.14159f)), "3.14159");
    EXPECT_EQ(serialize(json_new_float(1e10f)), "1e+10");
    EXPECT_EQ(serialize(json_new_bool(true)), "true");
    EXPECT_EQ(serialize(json_null()), "null");
    EXPECT_EQ(json_serialize(nullptr), nullptr);

    json_value *arr = json_new_array(2);
    json_array_append(arr, json_new_object());
    json_array_append(arr, json_new_array(1));
    json_array_append(arr, nullptr);
    EXPECT_EQ(serialize(arr), "[{},[],null]");

    json_value *obj = json_new_object();
    json_set_int(obj, "b", 1);
    json_set_string(obj, "a", "x");
    // The member set second is written first, so output order is not insertion order.
    EXPECT_EQ(serialize(obj), R"({"a":"x","b":1})");
}

TEST(JsonWrite, FloatsReadBackAsTheSameValue)
{
    // These sit at the edges of float: the largest and smallest normal values, the smallest
    // subnormal, and values that need more than six digits. Six digits would turn 16777215 into
    // 1.67772e+07, which reads back as 16777200.
    for (float f : {16777215.0f, 0.333333343f, 1.17549435e-38f, 3.40282347e+38f, -123456.789f, 1e-45f}) {
        std::string text = serialize(json_new_float(f));
        EXPECT_EQ(strtof(text.c_str(), nullptr), f) << text;
    }
}

TEST(JsonWrite, NeverWritesInfOrNan)
{
    EXPECT_EQ(serialize(json_new_float(INFINITY)), "null");
    EXPECT_EQ(serialize(json_new_float(-INFINITY)), "null");
    EXPECT_EQ(serialize(json_new_float(NAN)), "null");
}

TEST(JsonWrite, StringEscapes)
{
    struct {
        std::string in, out;
    } cases[] = {
        {"a\fb", R"("a\fb")"},
        {"\b\t\n\r", R"("\b\t\n\r")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\x01", R"("\u0001")"},
        {"x\x1fy\x7f", "\"x\\u001fy\x7f\""},
        {"/\xC3\xA9", "\"/\xC3\xA9\""},
    };
    for (auto &c : cases)
        EXPECT_EQ(serialize(string_value(c.in)), c.out);

    json_value *obj = json_new_object();
    json_set_int(obj, "k\n\"", 1);
    EXPECT_EQ(serialize(obj), R"({"k\n\"":1})");
}

TEST(JsonWrite, OutputParsesBackToTheSameText)
{
    const char *text = R"({"ab":true,"a":[1,-2.5,"\u00e9\t"],"b":{"":null,"x":{}},"":0})";
    json_begin();
    json_add(text);
    json_value *v = json_end();
    ASSERT_NE(v, nullptr);
    std::string first = serialize(v);
    json_begin();
    json_add(first.c_str());
    EXPECT_EQ(serialize(json_end()), first);
}

struct TemplateCase {
    const char *text;
    const char *expected;
};

class JsonTemplate : public testing::Test {
protected:
    json_value *obj_ = json_new_object();
    void SetUp() override
    {
        json_set_int(obj_, "code", 404);
        json_set_string(obj_, "msg", "<b>\"x\" & 'y'</b>");
        json_set_bool(obj_, "flag", true);
        json_set_string(obj_, "a${b}", "nested");
    }
    void TearDown() override { json_release(obj_); }
    std::string fill(const char *text, bool html = false)
    {
        char *out = html ? json_fill_html_template(text, obj_) : json_fill_template(text, obj_);
        std::string s = out ? out : "(null)";
        free(out);
        return s;
    }
};

TEST_F(JsonTemplate, FillsPlaceholders)
{
    // An unknown name stays as written, an unclosed placeholder drops the rest of the text, and a
    // boolean fills in as nothing. Braces are matched in pairs, so "${a${b}}" looks up the name
    // "a${b}".
    const TemplateCase cases[] = {
        {"Code ${code}: ${missing}", "Code 404: ${missing}"},
        {"before ${code", "before "},
        {"${flag}|${code}", "|404"},
        {"${a${b}}!", "nested!"},
        {"no } placeholders {", "no } placeholders {"},
        {"$${code}$", "$404$"},
        {"${msg}", "<b>\"x\" & 'y'</b>"},
        {"", ""},
    };
    for (auto &c : cases)
        EXPECT_EQ(fill(c.text), c.expected) << c.text;
}

TEST_F(JsonTemplate, HtmlPageEscapesSubstitutedText)
{
    // Escaping applies to the filled-in value only; the template's own <p> tags stay markup.
    EXPECT_EQ(fill("<p>${msg} ${code} ${missing}</p>", true),
              "<p>&lt;b&gt;&quot;x&quot; &amp; &#39;y&#39;&lt;/b&gt; 404 ${missing}</p>");
}

TEST_F(JsonTemplate, RefusesNonObjects)
{
    EXPECT_EQ(json_fill_template(nullptr, obj_), nullptr);
    EXPECT_EQ(json_fill_template("x", nullptr), nullptr);
    json_value *arr = json_new_array(1);
    EXPECT_EQ(json_fill_template("x", arr), nullptr);
    json_release(arr);
}

}  // namespace
