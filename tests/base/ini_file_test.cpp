// The file cache keeps three files for the life of the process, so every test
// here reads the same three files (A, B, C) and a fourth (D) only to see it
// refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/fileutil.h"

namespace {

// The process id keeps two runs at the same time from writing over each other's files.
std::string temp_path(const char *name)
{
    return testing::TempDir() + "ini_file_test_" + std::to_string(getpid()) + "_" + name;
}

const std::string kFileA = temp_path("a.ini");
const std::string kFileB = temp_path("b.ini");
const std::string kFileC = temp_path("c.ini");
const std::string kFileD = temp_path("d.ini");
// This is 300 copies of 'L', past the 255 characters one value can hold.
const std::string kLongValue(300, 'L');

class Files : public testing::Environment {
public:
    void SetUp() override
    {
        // Each temporary stream closes at the end of its statement, so the bytes are written out
        // before a test reads them. Binary mode keeps the mix of line ends. Later tests count
        // characters in this text, so an edit here shifts their numbers.
        std::ofstream(kFileA, std::ios::binary) << "top=before any header\r\n"
                                                   "[codes]\r\n"
                                                   "a=1\n"
                                                   "; comment\n"
                                                   "\n"
                                                   " 65 = 0x41\n"
                                                   "#skip=1\n"
                                                   "[Twice]\n"
                                                   "k=first\n"
                                                   "[twice]\n"
                                                   "k=second\n"
                                                   "[braces]\n"
                                                   "v1={a\n"
                                                   "b}\n"
                                                   "v2=x{y\n"
                                                   "z} ignored\n"
                                                   "\tV3 \t=  \t spaced  \n"
                                                   "empty=\n"
                                                   "open={never\n"
                                                   "closed\n"
                                                   "[list]\n"
                                                   "a=1\n"
                                                   ";c\n"
                                                   "\n"
                                                   "[long]\n"
                                                   "long=" + kLongValue + "\n"
                                                   "[last]\n"
                                                   "k=no line end";
        std::ofstream(kFileB) << "[s]\nk=old\n";
        std::ofstream(kFileC) << "[s]\nk=c\n";
        std::ofstream(kFileD) << "[s]\nk=d\n";
    }
    void TearDown() override
    {
        for (const std::string &p : {kFileA, kFileB, kFileC, kFileD})
            unlink(p.c_str());
    }
};

// Runs before main, in time for the tests. GoogleTest takes ownership of the object and deletes
// it.
const auto *const kFiles = testing::AddGlobalTestEnvironment(new Files);

std::string get(const char *section, const char *key, int size = 256, const std::string &file = kFileA)
{
    // With a spare '?' past the size handed over, a terminator written at index size instead of
    // size - 1 gives a value one character too long.
    std::vector<char> out(size_t(size) + 1, '?');
    IniFileGetString(section, key, "dflt", out.data(), size, file.c_str());
    return out.data();
}

struct KeyCase {
    const char *section;
    const char *key;
    const char *expected;
};

TEST(IniFile, ReadsKeysByTheIniRules)
{
    // Names match in any letter case, and the first of two sections with one name answers. Blanks
    // before a value go, those after it stay. Text after a closing brace is lost. A key above the
    // first header or in a later section is not found.
    const KeyCase cases[] = {
        {"codes", "a", "1"},
        {"CODES", "A", "1"},
        {"codes", "65", "0x41"},
        {"twice", "k", "first"},
        {"braces", "v1", "ab"},
        {"braces", "v2", "xyz"},
        {"braces", "v3", "spaced  "},
        {"braces", "empty", ""},
        {"last", "k", "no line end"},
        {"codes", "top", "dflt"},
        {"codes", "k", "dflt"},
        {"missing", "a", "dflt"},
        {nullptr, "a", "dflt"},
    };
    for (const KeyCase &c : cases)
        EXPECT_EQ(get(c.section, c.key), c.expected) << (c.section ? c.section : "(null)") << "/" << c.key;
    // An unclosed brace runs on over the following lines, headers and all,
    // until 255 characters (the dropped brace and line breaks counted).
    std::string run = "neverclosed[list]a=1;c[long]long=";
    // run has 33 characters and 8 more were dropped (one brace, seven line breaks), which leaves
    // 255 - 33 - 8 = 214 of the 'L's.
    EXPECT_EQ(get("braces", "open"), run + kLongValue.substr(0, 255 - run.size() - 8));
}

TEST(IniFile, ResultCountsAndLimits)
{
    char out[512];
    EXPECT_EQ(IniFileGetString("codes", "a", "d", out, sizeof out, kFileA.c_str()), 1);
    // A key that is present but empty still counts 1, which keeps it apart from the 0 of a
    // default.
    EXPECT_EQ(IniFileGetString("braces", "empty", "d", out, sizeof out, kFileA.c_str()), 1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(IniFileGetString("braces", "v3", "d", out, sizeof out, kFileA.c_str()), 8);
    EXPECT_EQ(IniFileGetString("codes", "none", "d", out, sizeof out, kFileA.c_str()), 0);
    EXPECT_STREQ(out, "d");
    // An unreadable file acts like a missing key and must take no cache slot, or a later test
    // could not load A, B and C.
    EXPECT_EQ(IniFileGetString("s", "k", "def", out, sizeof out, "/nonexistent/x.ini"), 0);
    EXPECT_STREQ(out, "def");
    // A key's value is cut at 255 characters, and a smaller size cuts more.
    EXPECT_EQ(get("long", "long", 1000), kLongValue.substr(0, 255));
    EXPECT_EQ(get("long", "long", 11), kLongValue.substr(0, 10));
    // The dropped "{" and line breaks count against the size.
    EXPECT_EQ(get("braces", "v1", 3), "a");
    // "{a" and the line break fill the three usable bytes, so "b" appears only from size 5 on.
    EXPECT_EQ(get("braces", "v1", 4), "a");
    EXPECT_EQ(get("braces", "v1", 5), "ab");
    EXPECT_EQ(get("codes", "none", 3), "df");
}

std::string list(const char *section, int size = 4096)
{
    std::vector<char> out{std::vector<char>(size_t(size))};
    // A null key asks for the whole section. The count includes the NUL after each entry and the
    // closing one, so the string is built by length; a C string would stop after the first entry.
    int n = IniFileGetString(section, nullptr, nullptr, out.data(), size, kFileA.c_str());
    return std::string(out.data(), size_t(n));
}

TEST(IniFile, ListsASection)
{
    EXPECT_EQ(list("list"), std::string("a=1\0\0", 5));
    // Lines starting with ";" and empty lines are dropped, while "#" lines and blanks inside an
    // entry come through. The count is 4 + 11 + 8 for the entries with their NULs, plus 1 to close
    // the list.
    EXPECT_EQ(list("codes"), std::string("a=1\0 65 = 0x41\0#skip=1\0\0", 24));
    EXPECT_EQ(list("missing"), std::string("", 0));
    // Each piece of a long line is an entry of its own.
    std::string first = "long=" + kLongValue.substr(0, 249);
    std::string second = kLongValue.substr(249);
    EXPECT_EQ(list("long"), first + '\0' + second + '\0' + '\0');
    // Entries that do not fit are left out whole.
    EXPECT_EQ(list("codes", 12), std::string("a=1\0\0", 5));
}

TEST(IniFile, ForEachEntrySplitsKeysAndSkipsHashes)
{
    std::string entries = list("codes");
    std::vector<std::pair<std::string, std::string>> seen;
    // The lambda captures nothing, so that it converts to a plain function pointer; the vector
    // reaches it through the user pointer.
    IniForEachEntry(
        entries.c_str(),
        [](const char *k, const char *v, void *user) {
            static_cast<std::vector<std::pair<std::string, std::string>> *>(user)->emplace_back(k, v);
        },
        &seen);
    std::vector<std::pair<std::string, std::string>> expected = {{"a", "1"}, {"65", "0x41"}};
    EXPECT_EQ(seen, expected);
}

TEST(IniFile, CachedFilesAreNotReadAgain)
{
    // This read must come before the rewrite, so that the old text is what gets cached.
    EXPECT_EQ(get("s", "k", 256, kFileB), "old");
    std::ofstream(kFileB) << "[s]\nk=new\n";
    EXPECT_EQ(get("s", "k", 256, kFileB), "old");
}

TEST(FileCache, CursorsAndSlotsAreBounded)
{
    std::vector<FileCacheCursor *> cursors;
    for (int i = 0; i < 4; ++i) {
        cursors.push_back(FileCacheOpen(kFileA.c_str(), "r"));
        ASSERT_NE(cursors.back(), nullptr);
    }
    // Four open cursors are the limit, even when all share one cached file.
    EXPECT_EQ(FileCacheOpen(kFileA.c_str(), "r"), nullptr);
    char line[8];
    // Eight bytes hold seven characters and the NUL, so the first line arrives in pieces, each
    // call going on where the last stopped.
    ASSERT_NE(FileCacheGets(line, sizeof line, cursors[0]), nullptr);
    EXPECT_STREQ(line, "top=bef");  // carriage returns were dropped on reading
    ASSERT_NE(FileCacheGets(line, sizeof line, cursors[0]), nullptr);
    EXPECT_STREQ(line, "ore any");
    for (FileCacheCursor *c : cursors)
        FileCacheClose(c);

    // A, B and C fill the three slots; a fourth file cannot be read.
    for (const std::string &p : {kFileA, kFileB, kFileC}) {
        FileCacheCursor *c = FileCacheOpen(p.c_str(), "r");
        EXPECT_NE(c, nullptr) << p;
        FileCacheClose(c);
    }
    EXPECT_EQ(FileCacheOpen(kFileD.c_str(), "r"), nullptr);
    EXPECT_EQ(get("s", "k", 256, kFileD), "dflt");
    EXPECT_EQ(get("s", "k", 256, kFileC), "c");
    EXPECT_EQ(FileCacheOpen("/nonexistent/file", "r"), nullptr);
}

TEST(FileCache, ReadsToTheEnd)
{
    FileCacheCursor *c = FileCacheOpen(kFileC.c_str(), "r");
    ASSERT_NE(c, nullptr);
    char line[64];
    std::string all;
    while (FileCacheGets(line, sizeof line, c))
        all += line;
    EXPECT_EQ(all, "[s]\nk=c\n");
    // Reading again at the end must still give null, not start over.
    EXPECT_EQ(FileCacheGets(line, sizeof line, c), nullptr);
    FileCacheClose(c);
}

}  // namespace
