/*
 * Checks that LoadDriver takes bare driver names from the program's own folder and from nowhere
 * else. The first test loads the helper library and calls its export; the second puts a copy where
 * other lookups would find it and expects each attempt to be refused.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/driver.h"
#include "base/platform/paths.h"

namespace fs = std::filesystem;

namespace {

// olvdrvtest.so is built beside this test's executable.
const std::string kLibrary = PlatformProgramFolder() + "olvdrvtest.so";

typedef int (*AnswerFn)();

TEST(Driver, LoadsFromTheProgramFolderAndFindsExports)
{
    ASSERT_TRUE(fs::exists(kLibrary)) << kLibrary;
    // The extension is optional and upper case is accepted, although the file on disk is in lower
    // case.
    for (const char *name : {"olvdrvtest", "olvdrvtest.so", "OLVDRVTEST"}) {
        DriverHandle *h = LoadDriver(name);
        ASSERT_NE(h, nullptr) << name;
        auto answer = reinterpret_cast<AnswerFn>(GetDriverProc(h, "olv_driver_answer"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), 42);
        EXPECT_EQ(GetDriverProc(h, "no_such_export"), nullptr);
        UnloadDriver(h);
    }
    UnloadDriver(nullptr);
    EXPECT_EQ(GetDriverProc(nullptr, "olv_driver_answer"), nullptr);
}

TEST(Driver, NeverLoadsFromTheCurrentFolderLibOrAPath)
{
    ASSERT_TRUE(fs::exists(kLibrary));
    fs::path dir = fs::path(testing::TempDir()) / ("driver_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(kLibrary, dir / "elsewhere.so", fs::copy_options::overwrite_existing);
    fs::path old = fs::current_path();
    fs::current_path(dir);
    // The copy can now be found through both the current folder and LIB, so a null result means
    // neither was searched.
    setenv("LIB", dir.c_str(), 1);

    EXPECT_EQ(LoadDriver("elsewhere"), nullptr);
    EXPECT_EQ(LoadDriver("./elsewhere.so"), nullptr);
    EXPECT_EQ(LoadDriver((dir / "elsewhere.so").c_str()), nullptr);
    // Even the right file is refused when it is named by its path.
    EXPECT_EQ(LoadDriver(kLibrary.c_str()), nullptr);
    EXPECT_EQ(LoadDriver("..\\olvdrvtest"), nullptr);
    EXPECT_EQ(LoadDriver("libc.so.6"), nullptr);  // a bare name the loader would find
    EXPECT_EQ(LoadDriver(""), nullptr);
    EXPECT_EQ(LoadDriver(nullptr), nullptr);

    unsetenv("LIB");
    // The folder and LIB belong to the whole process, so both are put back for later tests.
    fs::current_path(old);
    fs::remove_all(dir);
}

}  // namespace
