/*
 * Checks a settings store that keeps its data as INI text in memory, and the lower-level text
 * functions with named sections. Many tests compare the entire text after a change, which also
 * reveals damage to neighbouring lines. IniSettings works without section names and keeps its keys
 * under a header called "(null)". A refused change must leave the earlier text as it was.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/ini_settings.h"

namespace {

// Copies by the stored length, not up to a zero byte. Text() must not be null here, so this cannot
// be used on a store built from a null pointer.
std::string text_of(const IniSettings &s)
{
    return std::string(s.Text()->text, size_t(s.Text()->length));
}

TEST(SettingsStore, NewStoreGivesDefaults)
{
    IniSettings s;
    EXPECT_EQ(s.GetString("node"), nullptr);
    EXPECT_EQ(s.GetIntDefault("connTimeout", 25), 25);
    EXPECT_EQ(s.GetInt("connTimeout"), 0);
    EXPECT_TRUE(s.GetBoolDefault("x", true));
    EXPECT_EQ(s.GetStdString("node"), "");
    EXPECT_EQ(text_of(s), "");
}

TEST(SettingsStore, SetsBuildTheNullSectionAndReplaceInPlace)
{
    IniSettings s;
    EXPECT_TRUE(s.SetString("node", "host1"));
    // The section header appears together with the first key; a new store has no text at all.
    EXPECT_EQ(text_of(s), "[(null)]\nnode=host1\n");
    EXPECT_TRUE(s.SetInt("port", 23));
    EXPECT_EQ(text_of(s), "[(null)]\nnode=host1\nport=23\n");
    EXPECT_STREQ(s.GetString("NODE"), "host1");
    // Names match in any letter case, but a replacement writes the new spelling and keeps the
    // line's position.
    EXPECT_TRUE(s.SetString("Node", "host2"));
    EXPECT_EQ(text_of(s), "[(null)]\nNode=host2\nport=23\n");
    // A null value deletes the key, while an empty string would store it with an empty value.
    EXPECT_TRUE(s.SetString("node", nullptr));
    EXPECT_EQ(text_of(s), "[(null)]\nport=23\n");
    EXPECT_EQ(s.GetString("node"), nullptr);
    EXPECT_EQ(s.GetInt("port"), 23);
}

TEST(SettingsStore, TypedSetters)
{
    IniSettings s;
    s.SetBool("on", true);
    s.SetBool("off", false);
    s.SetDouble("d1", 1.5);
    s.SetDouble("d2", 1e20);
    s.SetStdString("name", "value");
    EXPECT_STREQ(s.GetString("on"), "1");
    EXPECT_STREQ(s.GetString("off"), "0");
    EXPECT_STREQ(s.GetString("d1"), "1.5");
    EXPECT_STREQ(s.GetString("d2"), "1e+20");
    EXPECT_EQ(s.GetStdString(std::string("name")), "value");
    EXPECT_TRUE(s.GetBool("on"));
    // The stored "0" wins over the default of true, which applies only to missing keys.
    EXPECT_FALSE(s.GetBoolDefault("off", true));
}

TEST(SettingsStore, IntReadsFollowAtoiAndSaturate)
{
    struct {
        const char *stored;
        int expected;
    } cases[] = {
        {"abc", 0},
        {"", 0},
        {"  42x", 42},
        {"-17", -17},
        {"+8", 8},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999", INT_MIN},
        {"0000000000000000000123", 0},  // only 19 characters count
    };
    IniSettings s;
    for (auto &c : cases) {
        ASSERT_TRUE(s.SetString("v", c.stored));
        // The default 99 must never appear, because the key exists: text without a number reads as
        // 0, and values out of range stop at INT_MAX or INT_MIN.
        EXPECT_EQ(s.GetIntDefault("v", 99), c.expected) << c.stored;
    }
}

TEST(SettingsStore, ValuesReadBackExactly)
{
    // Each value contains something with a meaning in INI text, or blanks that trimming would
    // lose. The name ends at the first '=', so "k=x=y=z" gives back "x=y=z".
    const char *values[] = {"a{b", "}", "  lead and trail  ", "\ttab", "x=y=z", "[section]", ";semi", "{", "\xC3\xA9"};
    IniSettings s;
    for (const char *v : values) {
        ASSERT_TRUE(s.SetString("k", v)) << v;
        EXPECT_STREQ(s.GetString("k"), v);
    }
    // An opening brace in one value and a closing one in the next line must not join the two lines
    // into one value.
    ASSERT_TRUE(s.SetString("k", "a{b"));
    ASSERT_TRUE(s.SetString("k2", "c}"));
    EXPECT_STREQ(s.GetString("k"), "a{b");
    EXPECT_STREQ(s.GetString("k2"), "c}");
}

TEST(SettingsStore, RefusesSetsThatWouldInjectLines)
{
    IniSettings s;
    ASSERT_TRUE(s.SetString("node", "host1"));
    std::string before = text_of(s);
    // A line break inside a value would start a new line in the text, which would then be read as
    // a separate key or section. Both replacing a key and adding one must refuse it.
    const char *bad_values[] = {"x\nport=1", "x\r", "\n[other]"};
    for (const char *v : bad_values) {
        EXPECT_FALSE(s.SetString("node", v));
        EXPECT_FALSE(s.SetString("fresh", v));
    }
    // '=' would end the name early, "[x]" would look like a section header, and blanks at either
    // end could not be told from padding.
    const char *bad_names[] = {"a=b", "a\nb", "a\r", "[x]", "", " lead", "trail\t"};
    for (const char *n : bad_names)
        EXPECT_FALSE(s.SetString(n, "v")) << n;
    // The explicit length of 3 keeps the zero byte inside the string; as a plain C string it would
    // end after "a" and be accepted.
    EXPECT_FALSE(s.SetStdString(std::string("a\0b", 3), "v"));
    EXPECT_FALSE(s.SetStdString("a", std::string("v\0w", 3)));
    EXPECT_FALSE(s.SetString(nullptr, "v"));
    EXPECT_EQ(text_of(s), before);
    EXPECT_STREQ(s.GetString("node"), "host1");
}

TEST(SettingsStore, OverlongLineIsRefused)
{
    IniSettings s;
    std::string name = "k";
    // "k=" and 1021 characters make a line of 1023, which is accepted. The next attempt makes 1101
    // and must leave the old value in place. The exact limit between the two is not fixed here.
    EXPECT_TRUE(s.SetStdString(name, std::string(1021, 'v')));
    EXPECT_EQ(s.GetStdString("k").size(), 1021u);
    EXPECT_FALSE(s.SetStdString(name, std::string(1099, 'v')));
    EXPECT_EQ(s.GetStdString("k").size(), 1021u);
}

TEST(SettingsStore, SetPastCapacityFailsAndKeepsTheOldText)
{
    IniSettings s;
    // A line such as "key0=" plus the value and its newline takes 1006 bytes, so about 32 of them
    // fit in 32768.
    std::string value(1000, 'x');
    int stored = 0;
    for (int i = 0; i < 40; ++i) {
        if (!s.SetStdString("key" + std::to_string(i), value))
            break;
        ++stored;
    }
    ASSERT_GT(stored, 20);
    // Proves that the loop ended through a refusal and not by running out of rounds.
    ASSERT_LT(stored, 40);
    std::string before = text_of(s);
    EXPECT_LE(before.size(), 32768u);
    EXPECT_FALSE(s.SetStdString("another", value));
    EXPECT_EQ(text_of(s), before);
    EXPECT_EQ(s.GetStdString("key0"), value);
    EXPECT_EQ(s.GetStdString("key" + std::to_string(stored - 1)), value);
    EXPECT_EQ(s.GetString("another"), nullptr);
    // A shorter replacement still fits.
    EXPECT_TRUE(s.SetString("key0", "short"));
}

TEST(SettingsStore, CopiesAreIndependent)
{
    IniSettings a;
    a.SetString("node", "host1");
    IniSettings b(&a);
    b.SetString("node", "host2");
    EXPECT_STREQ(a.GetString("node"), "host1");
    EXPECT_STREQ(b.GetString("node"), "host2");
    IniSettings c(a);
    c = b;
    EXPECT_STREQ(c.GetString("node"), "host2");

    // The cast selects the constructor that takes a pointer. The result is a store without text:
    // reads give the default and writes fail.
    IniSettings none(static_cast<const IniSettings *>(nullptr));
    EXPECT_EQ(none.Text(), nullptr);
    EXPECT_EQ(none.GetString("node"), nullptr);
    EXPECT_EQ(none.GetIntDefault("port", 7), 7);
    EXPECT_FALSE(none.SetString("node", "x"));
}

TEST(SettingsStore, LastStringLivesUntilTheNextGet)
{
    IniSettings s;
    s.SetString("a", "1");
    s.SetString("b", "2");
    // This pointer is checked before the next GetString and not read again, since the later call
    // may overwrite the string.
    const char *a = s.GetString("a");
    EXPECT_STREQ(a, "1");
    const char *b = s.GetString("b");
    EXPECT_STREQ(b, "2");
    EXPECT_EQ(s.GetString("missing"), nullptr);
}

class IniTextSections : public testing::Test {
protected:
    // Created afresh for each test; a requested size of 0 gives the default capacity of 32768.
    // TearDown frees it.
    IniText *t_ = IniTextNew(0);
    void TearDown() override { IniTextFree(t_); }
    std::string text() const { return std::string(t_->text, size_t(t_->length)); }
    // Reads one value through a fixed buffer. The default "dflt" marks a key that was not found.
    std::string get(const char *section, const char *key, const char *def = "dflt")
    {
        char out[1024];
        IniTextGet(t_, section, key, def, out, sizeof out);
        return out;
    }
};

TEST_F(IniTextSections, NamedSectionsKeepTheirKeysApart)
{
    EXPECT_EQ(t_->capacity, 32768);
    EXPECT_EQ(IniTextSet(t_, "one", "a", "1"), 1);
    EXPECT_EQ(IniTextSet(t_, "two", "a", "2"), 1);
    EXPECT_EQ(IniTextSet(t_, "one", "b", "3"), 1);
    // The key b joins its own section although [two] was added in between, and a blank line
    // separates the sections.
    EXPECT_EQ(text(), "[one]\na=1\nb=3\n\n[two]\na=2\n");
    EXPECT_EQ(get("ONE", "A"), "1");
    EXPECT_EQ(get("two", "a"), "2");
    EXPECT_EQ(get("two", "b"), "dflt");
    EXPECT_EQ(get("three", "a"), "dflt");
    // With a null section name the lookup finds the key in [one], the first section of the text.
    EXPECT_EQ(get(nullptr, "a"), "1");

    char out[64];
    // The default is cut to three characters and a closing zero. The return value is 0 although
    // text was copied, which tells the caller that the key was missing.
    EXPECT_EQ(IniTextGet(t_, "one", "missing", "abcdefgh", out, 4), 0);
    EXPECT_STREQ(out, "abc");

    // The list form: whole lines, NUL after each, one more NUL at the end.
    char list[64];
    int n = IniTextGet(t_, "one", nullptr, nullptr, list, sizeof list);
    // The count includes the final zero: 4 + 4 + 1 = 9 bytes.
    EXPECT_EQ(std::string(list, size_t(n)), std::string("a=1\0b=3\0\0", 9));

    // A null key removes the whole section and its separating blank line. Removing a section that
    // does not exist also counts as success.
    EXPECT_EQ(IniTextSet(t_, "one", nullptr, nullptr), 1);
    EXPECT_EQ(text(), "[two]\na=2\n");
    EXPECT_EQ(IniTextSet(t_, "gone", nullptr, nullptr), 1);
    EXPECT_EQ(text(), "[two]\na=2\n");
    EXPECT_EQ(IniTextSet(nullptr, "x", "y", "z"), 0);
    // A ']' would close the section header too early, so the name is refused.
    EXPECT_EQ(IniTextSet(t_, "a]b", "k", "v"), 0);

    IniText *copy = IniTextCopy(t_);
    EXPECT_EQ(std::string(copy->text, size_t(copy->length)), text());
    EXPECT_EQ(copy->capacity, t_->capacity);
    IniTextFree(copy);
}

TEST_F(IniTextSections, EmptyValueReadsAsLengthOne)
{
    IniTextSet(t_, "s", "k", "");
    char out[16];
    // An empty value returns 1 with no text, so it can be told from a missing key, which returns
    // 0. Other values return their length, such as 3 for "abc".
    EXPECT_EQ(IniTextGet(t_, "s", "k", "d", out, sizeof out), 1);
    EXPECT_STREQ(out, "");
    IniTextSet(t_, "s", "k", "abc");
    EXPECT_EQ(IniTextGet(t_, "s", "k", "d", out, sizeof out), 3);
}

}  // namespace
