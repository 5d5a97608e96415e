/*
 * Checks the file search, unique file names, path and text helpers, and the timed wait. File tests
 * run in a scratch tree: the fixture makes it the current folder and points the documents folder
 * and LIB into it, so results depend on nothing else on the machine. The remaining tests work on
 * memory alone, apart from the last, which runs an event loop.
 */
#include <gtest/gtest.h>

#include <event2/event.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/fileutil.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder that is also the current folder, with the user folder and
// LIB pointed into it.
class ScratchFolder : public testing::Test {
protected:
    fs::path root_ = fs::path(testing::TempDir()) / ("fileutil_test_" + std::to_string(getpid()));
    // Initialised when the fixture is built, before SetUp changes the current folder, so it holds
    // the folder to return to.
    fs::path old_cwd_ = fs::current_path();
    void SetUp() override
    {
        // Clears what an interrupted run with the same process id may have left.
        fs::remove_all(root_);
        fs::create_directories(root_ / "cwd");
        fs::create_directories(root_ / "docs");
        fs::create_directories(root_ / "lib1");
        fs::create_directories(root_ / "lib2");
        fs::current_path(root_ / "cwd");
        setenv("XDG_DOCUMENTS_DIR", (root_ / "docs").c_str(), 1);
        // The folders in LIB are separated by semicolons, not by the colons usual on Unix.
        setenv("LIB", ((root_ / "lib1").string() + ";" + (root_ / "lib2").string()).c_str(), 1);
    }
    void TearDown() override
    {
        // Leave the scratch folder before deleting it, or the process would be left in a folder
        // that no longer exists.
        fs::current_path(old_cwd_);
        fs::remove_all(root_);
        unsetenv("LIB");
        unsetenv("XDG_DOCUMENTS_DIR");
    }
    static void touch(const fs::path &p) { std::ofstream(p) << "x"; }
    std::string user() const { return (root_ / "docs" / "Halvorin").string(); }
};

TEST_F(ScratchFolder, UserFolderIsMadeInDocuments)
{
    EXPECT_EQ(std::string(GetUserDir()), user());
    EXPECT_TRUE(fs::is_directory(user()));
    // A file in its place: the current folder stands in.
    fs::remove(user());
    touch(user());
    EXPECT_EQ(fs::path(GetUserDir()), root_ / "cwd");
    // A documents folder that does not exist has the same outcome as a blocked one.
    setenv("XDG_DOCUMENTS_DIR", (root_ / "nowhere").c_str(), 1);
    EXPECT_EQ(fs::path(GetUserDir()), root_ / "cwd");
}

TEST_F(ScratchFolder, GetpathTriesUserFolderThenCurrentThenLib)
{
    char out[OLV_MAX_PATH];
    // A failed search returns 0 and still fills out with the name as given.
    EXPECT_EQ(getpath(out, "x.dat", 0x23), 0);
    EXPECT_STREQ(out, "x.dat");

    // Files are added from the lowest priority up, so each new one must hide the one before: lib2,
    // lib1, the current folder, then the user folder.
    touch(root_ / "lib2" / "x.dat");
    EXPECT_EQ(getpath(out, "x.dat", 0x23), 1);
    EXPECT_EQ(std::string(out), (root_ / "lib2" / "x.dat").string());
    touch(root_ / "lib1" / "x.dat");
    EXPECT_EQ(getpath(out, "x.dat", 0x23), 1);
    EXPECT_EQ(std::string(out), (root_ / "lib1" / "x.dat").string());
    touch(root_ / "cwd" / "x.dat");
    EXPECT_EQ(getpath(out, "x.dat", 0x23), 1);
    EXPECT_STREQ(out, "./x.dat");
    // Called for its side effect: the user folder has to exist before a file can be put into it.
    GetUserDir();
    touch(fs::path(user()) / "x.dat");
    EXPECT_EQ(getpath(out, "x.dat", 0x23), 1);
    EXPECT_EQ(std::string(out), user() + "/x.dat");

    // Only the folders whose flag is set are tried.
    EXPECT_EQ(getpath(out, "x.dat", GETPATH_LIB), 1);
    EXPECT_EQ(std::string(out), (root_ / "lib1" / "x.dat").string());
    fs::remove(root_ / "lib1" / "x.dat");
    fs::remove(root_ / "lib2" / "x.dat");
    EXPECT_EQ(getpath(out, "x.dat", GETPATH_LIB), 0);
    // Copies still lie in the current and user folders, but with no flag set a bare name is looked
    // for in neither.
    EXPECT_EQ(getpath(out, "x.dat", 0), 0);
}

TEST_F(ScratchFolder, GetpathNamesWithAFolderPart)
{
    char out[OLV_MAX_PATH];
    fs::create_directories(root_ / "cwd" / "sub");
    touch(root_ / "cwd" / "sub" / "f.txt");
    // A name with a folder part is tried as it stands, so it is found without flags, and its
    // backslashes become slashes.
    EXPECT_EQ(getpath(out, "sub\\f.txt", 0), 1);
    EXPECT_STREQ(out, "sub/f.txt");
    std::string absolute = (root_ / "cwd" / "sub" / "f.txt").string();
    EXPECT_EQ(getpath(out, absolute.c_str(), 0), 1);
    EXPECT_EQ(std::string(out), absolute);
    // A missing absolute name is not searched for.
    touch(root_ / "lib1" / "g.txt");
    std::string missing = (root_ / "nowhere" / "g.txt").string();
    EXPECT_EQ(getpath(out, missing.c_str(), 0x23), 0);
    EXPECT_EQ(std::string(out), missing);
    // A folder is not a file.
    EXPECT_EQ(getpath(out, "sub", GETPATH_CURRENT_DIR), 0);
}

TEST_F(ScratchFolder, SearchPathList)
{
    char out[OLV_MAX_PATH];
    touch(root_ / "lib2" / "s.txt");
    std::string list = (root_ / "lib1").string() + ";" + (root_ / "lib2").string();
    // The first folder has no such file, so the search must go on to the second.
    EXPECT_EQ(SearchPathList(out, list.c_str(), "s.txt"), 1);
    EXPECT_EQ(std::string(out), (root_ / "lib2" / "s.txt").string());
    EXPECT_EQ(SearchPathList(out, list.c_str(), "t.txt"), 0);
    EXPECT_EQ(SearchPathList(out, "", "s.txt"), 0);
}

TEST_F(ScratchFolder, MakeUniqueFileTakesTheNextFreeNumber)
{
    touch("cap000.txt");
    touch("cap001.txt");
    char name[OLV_MAX_PATH] = "cap###.txt";
    // Three # signs make a number of three digits, and 000 and 001 are taken.
    EXPECT_STREQ(MakeUniqueFile(name, 2), "cap002.txt");
    EXPECT_TRUE(fs::exists("cap002.txt"));
    char again[OLV_MAX_PATH] = "cap###.txt";
    // The earlier call created cap002.txt, which is what reserves a number and moves this one to
    // 003.
    EXPECT_STREQ(MakeUniqueFile(again, 2), "cap003.txt");
    char single[OLV_MAX_PATH] = "log#.txt";
    // A lone # becomes two digits, so the result is a character longer than the pattern and the
    // buffer needs room for it.
    EXPECT_STREQ(MakeUniqueFile(single, 2), "log00.txt");
}

TEST_F(ScratchFolder, MakeUniqueFileNeverFollowsALink)
{
    fs::path target = root_ / "target.txt";
    fs::create_symlink(target, "cap000.txt");  // dangling: the name is taken
    char name[OLV_MAX_PATH] = "cap###.txt";
    // Opening the link for writing would create its target, so the link counts as a used number
    // and the next is taken.
    EXPECT_STREQ(MakeUniqueFile(name, 2), "cap001.txt");
    EXPECT_FALSE(fs::exists(target));

    fs::create_symlink(target, "plain.txt");
    char plain[OLV_MAX_PATH] = "plain.txt";
    // Without a # there is no other name to move on to, so a link makes the call fail and its
    // target stays uncreated.
    EXPECT_STREQ(MakeUniqueFile(plain, 2), "");
    EXPECT_FALSE(fs::exists(target));

    char fresh[OLV_MAX_PATH] = "fresh.txt";
    EXPECT_STREQ(MakeUniqueFile(fresh, 2), "fresh.txt");
    EXPECT_TRUE(fs::exists("fresh.txt"));
    EXPECT_STREQ(MakeUniqueFile(fresh, 2), "fresh.txt");  // opened again as it is

    // No number can succeed while the folder is missing, so the call has to give up instead of
    // counting on.
    char nowhere[OLV_MAX_PATH] = "missing/dir/cap##";
    EXPECT_STREQ(MakeUniqueFile(nowhere, 2), "");
}

TEST_F(ScratchFolder, FileExistsNeedsAReadableFile)
{
    touch("r.txt");
    EXPECT_EQ(FileExists("r.txt"), 1);
    EXPECT_EQ(FileExists("none.txt"), 0);
    // The current folder can be read but is not a file.
    EXPECT_EQ(FileExists("."), 0);
    EXPECT_EQ(FileExists(""), 0);
    EXPECT_EQ(FileExists(nullptr), 0);
}

TEST(PathHelpers, JoinBaseNameAndExtension)
{
    // Backslashes turn into slashes. A slash is put between folder and name unless the folder
    // already ends in a separator or a drive colon, so "d:" and "f" give "d:f".
    struct {
        const char *folder, *name, *ext, *expected;
    } joins[] = {
        {"c:/a/", "b", "txt", "c:/a/b.txt"},
        {"c:\\a\\", "b", "txt", "c:/a/b.txt"},
        {"", "name", "", "name"},
        {"dir", "f", "", "dir/f"},
        {"d:", "f", "x", "d:f.x"},
        {"d\\e", "f\\g", "x", "d/e/f/g.x"},
    };
    char out[OLV_MAX_PATH];
    for (auto &j : joins)
        EXPECT_STREQ(PathJoin(out, j.folder, j.name, j.ext), j.expected) << j.folder << " + " << j.name;

    // The extension follows the last dot of the base name, so c.tar.gz gives gz, and the dot in
    // dir.d does not count for the file inside it.
    struct {
        const char *path, *base, *ext;
    } names[] = {
        {"/a/b/c.txt", "c.txt", "txt"},
        {"a\\b\\c.tar.gz", "c.tar.gz", "gz"},
        {"noext", "noext", ""},
        {"dir.d/file", "file", ""},
        {"trail/", "", ""},
    };
    for (auto &n : names) {
        EXPECT_STREQ(PathBaseName(n.path), n.base);
        EXPECT_STREQ(PathExtension(n.path), n.ext);
    }
    std::string longName(400, 'n');
    // A joined path that is too long is cut to leave room for the terminator.
    EXPECT_EQ(strlen(PathJoin(out, "dir", longName.c_str(), "txt")), size_t(OLV_MAX_PATH - 1));
}

TEST(TextHelpers, SmallFunctions)
{
    char buf[8];
    EXPECT_STREQ(StrCopyN(buf, "abcdefghij", sizeof buf), "abcdefg");
    EXPECT_STREQ(StrCopyN(buf, nullptr, sizeof buf), "");
    char text[] = "MiXed-1";
    EXPECT_STREQ(StrLower(text), "mixed-1");
    EXPECT_STREQ(StrUpper(text), "MIXED-1");
    char out[16];
    // Letters outside ASCII stay as they are: C3 89 is a capital E with acute in UTF-8, and
    // changing single bytes could break the sequence.
    EXPECT_STREQ(StrLower(out, "ABC\xC3\x89"), "abc\xC3\x89");
    EXPECT_STREQ(StrUpper(out, "abc"), "ABC");
    EXPECT_STREQ(StrChr("a.b.c", '.'), ".b.c");
    EXPECT_STREQ(StrRChr("a.b.c", '.'), ".c");
    EXPECT_EQ(StrChr("abc", 'x'), nullptr);
    EXPECT_TRUE(StrHasChar("abc", 'b'));
    // The terminator does not count as a character of the text, unlike with strchr.
    EXPECT_FALSE(StrHasChar("abc", 0));
    EXPECT_TRUE(IsBlank(' '));
    EXPECT_TRUE(IsBlank('\t'));
    EXPECT_FALSE(IsBlank('\n'));
    EXPECT_TRUE(IsHexDigit('F'));
    EXPECT_FALSE(IsHexDigit('g'));
    EXPECT_EQ(ToLower('Q'), 'q');
    // '[' comes directly after 'Z', so this catches a range test that is one too wide.
    EXPECT_EQ(ToLower('['), '[');
    EXPECT_EQ(MinInt(-3, 2), -3);
    EXPECT_EQ(MaxInt(-3, 2), 2);
}

TEST(TextHelpers, ResizeIntArrayResetsPositions)
{
    IntArray a{};
    ASSERT_EQ(ResizeIntArray(&a, 4), 0);
    EXPECT_EQ(a.count, 4);
    for (int i = 0; i < 4; ++i)
        *a.writePos++ = i;
    a.readPos += 2;
    // Growing keeps the stored numbers, as data[3] shows, but sends both positions back to the
    // start. A caller in the middle of reading or writing has to set them again.
    ASSERT_EQ(ResizeIntArray(&a, 8), 0);
    EXPECT_EQ(a.count, 8);
    EXPECT_EQ(a.readPos, a.data);
    EXPECT_EQ(a.writePos, a.data);
    EXPECT_EQ(a.data[3], 3);
    EXPECT_EQ(ResizeIntArray(&a, -1), -1);
    EXPECT_EQ(ResizeIntArray(nullptr, 1), -1);
    // The caller owns the buffer and releases it with free; the refused resize above left it in
    // place.
    free(a.data);
}

TEST(PaceWait, ReturnsAtOnceAndResumesFromTheLoop)
{
    event_base *base = event_base_new();
    ASSERT_NE(base, nullptr);
    int resumed = 0;
    // Returns 1 once the wait is set up, without blocking; the callback runs later from the event
    // loop.
    ASSERT_EQ(PaceWait(base, 5, [](void *user) { ++*static_cast<int *>(user); }, &resumed), 1);
    EXPECT_EQ(resumed, 0);  // nothing ran before the loop did
    EXPECT_NE(event_base_dispatch(base), -1);  // ends when the timer has fired
    EXPECT_EQ(resumed, 1);
    event_base_free(base);

    // Without an event base there is no loop to time the wait, and the result is 0.
    EXPECT_EQ(PaceWait(nullptr, 5, [](void *) {}, nullptr), 0);
}

}  // namespace
