/*
 * Checks how errors are reported when the strings library cannot be loaded: OutError still returns
 * the error number and writes it to the trace. The fixture sends error traces to a log in a
 * scratch folder, which the test reads back.
 */
#include "base/error.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/trace.h"

namespace {

class ErrorTrace : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/olverrXXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/olv.log";
        // Mask and route are shared by the whole process, so TearDown needs these saved values to
        // restore them.
        mask_ = TraceGetMask();
        route_ = TraceGetRoute();
        TraceSetLogPath(path_.c_str());
        TraceSetRoute(TRACE_ROUTE_FILE);
        TraceSetMask(TRACE_ERROR);
    }
    void TearDown() override {
        TraceSetMask(mask_);
        TraceSetRoute(route_);
        TraceSetLogPath("");
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)!system(cmd.c_str());
    }
    std::string Log() {
        std::ifstream f(path_);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string dir_, path_;
    uint32_t mask_ = 0, route_ = 0;
};

TEST_F(ErrorTrace, WithoutTheStringsLibraryTheNumberIsTraced) {
    // The number comes back unchanged; a loaded library would supply the return value itself.
    EXPECT_EQ(OutError(ERR_EMULATOR_RANGE), 2088);
    std::string log = Log();
    EXPECT_NE(log.find("Error #2088 (no strings file)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("LoadStringsDLL load failed: vezuri32\n"), std::string::npos) << log;
    // Every error tries the library again and traces again.
    EXPECT_EQ(OutError(ERR_MACRO_PASSWORD, "ignored"), 816);
    EXPECT_NE(Log().find("Error #816 (no strings file)\n"), std::string::npos);
    EXPECT_EQ(LoadStringsDLL(nullptr), nullptr);
    EXPECT_EQ(LoadStringsDLL("../../etc/passwd"), nullptr);
}

}  // namespace
