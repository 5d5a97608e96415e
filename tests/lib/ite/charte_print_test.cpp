// Capture file and print destinations of the character-cell engine.
#include "charte_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/ite/te_print.h"

namespace {

class ChartePrint : public CharTEFixture {
protected:
    std::string dir;
    void SetUp() override
    {
        CharTEFixture::SetUp();
        char tmpl[] = "/tmp/charteprintXXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        setcapt(te, 0);
        setprint(te, 0);
        CharTEFixture::TearDown();
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    std::string Read(const std::string &name)
    {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    void Capture(int flags)
    {
        snprintf(te->settings.captureName, sizeof te->settings.captureName, "%s/cap.txt", dir.c_str());
        te->settings.camode = 1;
        te->settings.captureFlags = flags;
    }
    void Feed(const std::string &bytes)
    {
        for (unsigned char c : bytes)
            captbyte(te, c);
    }
};

TEST_F(ChartePrint, CaptureDropsNulCrSubAndDelUnlessRaw)
{
    struct {
        int flags;
        std::string want;
    } cases[] = {
        {0, "ab\nc"},
        {0x10, std::string("a\0b\r\n\x1a" "c\x7f", 8)},
        {0x20, "<ESC>x"},
    };
    for (auto &c : cases) {
        Capture(c.flags | 0x2);
        ASSERT_EQ(setcapt(te, 2), 0);
        if (c.flags == 0x20)
            Feed("\x1bx");
        else
            Feed(std::string("a\0b\r\n\x1a" "c\x7f", 8));
        EXPECT_EQ(setcapt(te, 0), 0);
        EXPECT_EQ(Read("cap.txt"), c.want) << c.flags;
        unlink((dir + "/cap.txt").c_str());
    }
}

TEST_F(ChartePrint, PausedCaptureResumesTheSameStream)
{
    Capture(0x2);
    ASSERT_EQ(setcapt(te, 2), 0);
    Feed("one ");
    EXPECT_EQ(setcapt(te, 1), 0);
    EXPECT_EQ(te->settings.castat, 1);
    EXPECT_EQ(Read("cap.txt"), "one ");
    EXPECT_EQ(setcapt(te, 2), 0);
    Feed("two");
    EXPECT_EQ(setcapt(te, 0), 0);
    EXPECT_EQ(te->settings.captureStream, nullptr);
    EXPECT_EQ(Read("cap.txt"), "one two");
}

TEST_F(ChartePrint, PrinterDestinationNeverOpens)
{
    te->printDest[0].type = 4;
    EXPECT_EQ(setprint(te, 4), 1);
    EXPECT_EQ(te->printDest[0].state, 0);
    printbyte(te, 'x');  // dropped: the destination is closed
    EXPECT_EQ(te->printDest[0].state, 0);
}

TEST_F(ChartePrint, TextPrintFileWritesOneCrForCrCrLf)
{
    std::string name = dir + "/print.txt";
    te->printDest[0].type = 1;
    te->printDest[0].flags = 0x200;
    te->printDest[0].openFlags = 0x2;
    te->printDest[0].fileName = strdup(name.c_str());
    ASSERT_EQ(setprint(te, 4), 0);
    for (char c : std::string("ab\r\r\nc\x1a\r\n"))
        printbyte(te, (uint8_t)c);
    EXPECT_EQ(setprint(te, 1), 0);  // close at end of job
    EXPECT_EQ(te->printDest[0].state, 0);
    EXPECT_EQ(Read("print.txt"), "ab\r\nc\r\n");
}

TEST_F(ChartePrint, PrintScreenSendsEveryRowWithCrLf)
{
    Begin();
    TEResize(te, 3, 10, 1);
    Put(0, 0, "first");
    Put(2, 0, "third");
    std::string name = dir + "/screen.txt";
    te->printDest[0].type = 1;
    te->printDest[0].openFlags = 0x2;
    te->printDest[0].fileName = strdup(name.c_str());
    te->printFormFeed = 1;
    EXPECT_EQ(TEPrintScreen(te), 0);
    EXPECT_EQ(te->printDest[0].state, 0);
    EXPECT_EQ(Read("screen.txt"), "first     \r\n          \r\nthird     \r\n\f");
}

TEST_F(ChartePrint, AuxiliaryModeBitsSetAndClear)
{
    EXPECT_EQ(setauxmode(te, 0x1 | 0x4), 0x5);
    EXPECT_EQ(setauxmode(te, 0x2), 0x4);
    EXPECT_EQ(setauxmode(te, 0x8), 0);
    EXPECT_FALSE(TEAuxConfigured(te));
    snprintf(te->settings.auxPort, sizeof te->settings.auxPort, "%s", "COM1");
    te->settings.auxBaud = 9600;
    te->settings.auxWordLen = 8;
    EXPECT_TRUE(TEAuxConfigured(te));
}

}  // namespace
