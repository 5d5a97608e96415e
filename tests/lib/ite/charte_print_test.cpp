// Capture file and print destinations of the character-cell engine.
#include "charte_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/ite/te_print.h"

namespace {

// Drives the capture and print streams through setcapt, setprint, captbyte and printbyte, then
// reads the files they leave on disk. Capture only fills in settings; setcapt with 2 opens or
// resumes the stream, 1 pauses it and 0 closes it. The print tests fill in a destination of
// te->printDest and open it with setprint 4, which acts on the destination chosen by curPrintDest.
// Every test has its own temporary folder, and the capture folder inside it does not exist until
// an open or the test itself makes it. TearDown closes the streams before the record is destroyed
// and the folder removed.
class ChartePrint : public CharTEFixture {
protected:
    std::string top;  // the data folder
    std::string dir;  // its capture folder, made by the first open
    void SetUp() override
    {
        CharTEFixture::SetUp();
        // mkdtemp overwrites the X characters in place, so this has to be a writable array.
        char tmpl[] = "/tmp/charteprintXXXXXX";
        top = mkdtemp(tmpl);
        dir = top + "/capture";
        snprintf(te->settings.captureFolder, sizeof te->settings.captureFolder, "%s", dir.c_str());
    }
    void TearDown() override
    {
        setcapt(te, 0);
        setprint(te, 0);
        CharTEFixture::TearDown();
        std::string cmd = "rm -rf '" + top + "'";
        (void)!system(cmd.c_str());
    }
    std::string Read(const std::string &name, const std::string &folder = "")
    {
        // A file that does not exist reads as an empty string, and binary mode keeps CR bytes
        // exactly as written.
        std::ifstream f((folder.empty() ? dir : folder) + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    void Capture(int flags, const char *name = "cap.txt")
    {
        snprintf(te->settings.captureName, sizeof te->settings.captureName, "%s", name);
        te->settings.camode = 1;
        te->settings.captureFlags = flags;
    }
    void Feed(const std::string &bytes)
    {
        // The unsigned type keeps bytes above 0x7f from turning into negative values on the way to
        // captbyte.
        for (unsigned char c : bytes)
            captbyte(te, c);
    }
};

TEST_F(ChartePrint, CaptureDropsNulCrSubAndDelUnlessRaw)
{
    // The eight fed bytes are a, NUL, b, CR, LF, SUB, c, DEL. Flags 0 leave four of them, "ab\nc";
    // 0x10 keeps all eight; 0x20 spells ESC as text. The length 8 is given because the literal
    // holds a NUL, and the literal is split after \x1a so that the c is not read as another hex
    // digit.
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
        // The next case reads a file of the same name, so it must start without this case's bytes.
        unlink((dir + "/cap.txt").c_str());
    }
}

TEST_F(ChartePrint, PausedCaptureResumesTheSameStream)
{
    Capture(0x2);
    ASSERT_EQ(setcapt(te, 2), 0);
    Feed("one ");
    // The file is read while the capture is only paused, so the pause itself must leave the bytes
    // on disk.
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
    // The fixture installs no print callbacks, so a type 4 destination has nothing to start a job
    // with and setprint reports 1.
    te->printDest[0].type = 4;
    EXPECT_EQ(setprint(te, 4), 1);
    EXPECT_EQ(te->printDest[0].state, 0);
    printbyte(te, 'x');  // dropped: the destination is closed
    EXPECT_EQ(te->printDest[0].state, 0);
}

TEST_F(ChartePrint, TextPrintFileWritesOneCrForCrCrLf)
{
    std::string name = "print.txt";
    te->printDest[0].type = 1;
    te->printDest[0].flags = 0x200;
    te->printDest[0].openFlags = 0x2;
    // fileName must be heap memory, since the names test below passes it to free.
    te->printDest[0].fileName = strdup(name.c_str());
    ASSERT_EQ(setprint(te, 4), 0);
    // The second CR in a row and the 0x1a are dropped. The CR after c stays, because the CR before
    // it was followed by other bytes.
    for (char c : std::string("ab\r\r\nc\x1a\r\n"))
        printbyte(te, (uint8_t)c);
    // This file destination has openFlags 0x2 and closes here; the one in
    // StreamsKeepTheirOwnFlags, without that flag, stays open after the same call.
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
    std::string name = "screen.txt";
    te->printDest[0].type = 1;
    te->printDest[0].openFlags = 0x2;
    te->printDest[0].fileName = strdup(name.c_str());
    te->printFormFeed = 1;
    EXPECT_EQ(TEPrintScreen(te), 0);
    EXPECT_EQ(te->printDest[0].state, 0);
    // Each row is padded to the full 10 columns, the untouched middle row included, and the form
    // feed comes once, after the last row.
    EXPECT_EQ(Read("screen.txt"), "first     \r\n          \r\nthird     \r\n\f");
}

TEST_F(ChartePrint, CaptureFolderIsMadeOwnerOnly)
{
    Capture(0);
    ASSERT_EQ(setcapt(te, 2), 0);
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The mask strips the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    Feed("x");
    EXPECT_EQ(setcapt(te, 0), 0);
    EXPECT_EQ(Read("cap.txt"), "x");
}

TEST_F(ChartePrint, NamesOutsideTheCaptureFolderAreRefused)
{
    // The folder exists beforehand, so a refusal below can only come from the name.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string outside = top + "/x";
    for (const std::string &name : {outside, std::string("../x"), std::string(".x"), std::string("a/b"),
                                    std::string("lpt1:"), std::string("")}) {
        SCOPED_TRACE(name);
        Capture(0, name.c_str());
        EXPECT_EQ(setcapt(te, 2), 1);
        EXPECT_EQ(te->settings.castat, 0);
        EXPECT_EQ(te->settings.captureStream, nullptr);
        // The same rule holds for a print file.
        te->printDest[0].type = 1;
        free(te->printDest[0].fileName);
        te->printDest[0].fileName = strdup(name.c_str());
        EXPECT_EQ(setprint(te, 4), 1);
        EXPECT_EQ(te->printDest[0].state, 0);
    }
    struct stat st;
    // "../x" seen from the capture folder is this same path, so one stat covers both the absolute
    // and the relative attempt.
    EXPECT_NE(stat(outside.c_str(), &st), 0);
    EXPECT_NE(stat((top + "/capture/.x").c_str(), &st), 0);
    // Without a folder nothing opens at all.
    te->settings.captureFolder[0] = 0;
    // The default name was accepted in earlier tests; only the cleared folder can cause this
    // refusal.
    Capture(0);
    EXPECT_EQ(setcapt(te, 2), 1);
}

TEST_F(ChartePrint, PlantedLinkIsNotFollowed)
{
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string target = top + "/target.txt";
    // The link's target does not exist. An open that followed the link would create it, which the
    // last check would notice.
    ASSERT_EQ(symlink(target.c_str(), (dir + "/cap.txt").c_str()), 0);
    Capture(0x2);
    EXPECT_EQ(setcapt(te, 2), 1);
    struct stat st;
    EXPECT_NE(stat(target.c_str(), &st), 0);
}

TEST_F(ChartePrint, SpoolDestinationMakesAFileInTheFolder)
{
    // No fileName is set: a type 3 destination makes up its own, starting at 0000 in an empty
    // folder.
    te->printDest[0].type = 3;
    ASSERT_EQ(setprint(te, 4), 0);
    printbyte(te, 'r');
    EXPECT_EQ(setprint(te, 0), 0);
    EXPECT_EQ(Read("spl0000.spl"), "r");
}

// Each stream keeps its own close-at-end flag and last CR.
TEST_F(ChartePrint, StreamsKeepTheirOwnFlags)
{
    // If the print side looked at this flag, the end of job below would close p1.txt.
    Capture(0x8);  // the capture closes at the end of its job
    ASSERT_EQ(setcapt(te, 2), 0);
    for (int i = 0; i < 2; i++) {
        te->printDest[i].type = 1;
        te->printDest[i].flags = 0x200;
        te->printDest[i].fileName = strdup(i == 0 ? "p0.txt" : "p1.txt");
        te->curPrintDest = i;
        ASSERT_EQ(setprint(te, 4), 0);
    }
    te->curPrintDest = 0;
    printbyte(te, '\r');
    te->curPrintDest = 1;
    // With one shared last-CR state this byte would be dropped and p1.txt would be empty.
    printbyte(te, '\r');  // not a second CR: dest 0 wrote the first
    EXPECT_EQ(setprint(te, 1), 0);
    EXPECT_NE(te->printDest[1].stream, nullptr);  // flushed, kept open
    EXPECT_EQ(te->printDest[1].state, 1);
    EXPECT_EQ(Read("p1.txt"), "\r");
}

// Stands in for the printer callbacks, which find it through te->sessionView, so that must be set
// before a job starts. Job handles are the running start count cast to a pointer: the first is 1,
// the second 2, and none is null.
struct FakeJobs {
    int started = 0;
    std::vector<void *> ended;
    static FakeJobs *of(CharTE *te) { return static_cast<FakeJobs *>(te->sessionView); }
    static void *start(CharTE *te) { return reinterpret_cast<void *>((intptr_t)++of(te)->started); }
    static int write(CharTE *, void *, int) { return 1; }
    static int end(CharTE *te, void *job)
    {
        of(te)->ended.push_back(job);
        return 1;
    }
};

TEST_F(ChartePrint, PrinterJobBelongsToItsDestination)
{
    FakeJobs jobs;
    te->sessionView = &jobs;
    te->ops.printStart = FakeJobs::start;
    te->ops.printWrite = FakeJobs::write;
    te->ops.printEnd = FakeJobs::end;
    te->printDest[0].type = 4;
    ASSERT_EQ(setprint(te, 4), 0);
    EXPECT_EQ(te->printDest[0].printer, reinterpret_cast<void *>(1));
    // A file destination's close leaves the printer job alone.
    te->curPrintDest = 1;
    te->printDest[1].type = 1;
    te->printDest[1].fileName = strdup("f.txt");
    ASSERT_EQ(setprint(te, 4), 0);
    ASSERT_EQ(setprint(te, 0), 0);
    // One job at a time: a second printer destination does not start one.
    te->curPrintDest = 2;
    te->printDest[2].type = 4;
    // The refusal comes before printStart is called, which is why the start count stays at 1.
    EXPECT_EQ(setprint(te, 4), 1);
    EXPECT_EQ(jobs.started, 1);
    te->curPrintDest = 0;
    EXPECT_EQ(setprint(te, 1), 0);
    // One entry shows that closing the file destination ended no job and that this close ended
    // exactly one.
    ASSERT_EQ(jobs.ended.size(), 1u);
    EXPECT_EQ(jobs.ended[0], reinterpret_cast<void *>(1));
    EXPECT_EQ(te->printDest[0].printer, nullptr);
    // The job ended: another can start.
    te->curPrintDest = 2;
    EXPECT_EQ(setprint(te, 4), 0);
    EXPECT_EQ(setprint(te, 0), 0);
    EXPECT_EQ(jobs.ended.size(), 2u);
    // jobs goes out of scope before TearDown calls setprint again. Without the callback that call
    // cannot reach the dead object through printEnd.
    te->ops.printEnd = nullptr;
}

TEST_F(ChartePrint, FailedWritesStopTheStream)
{
    // Capture: an unbuffered stream that cannot take a byte.
    te->settings.camode = 1;
    // The open state is set by hand because setcapt accepts only plain names inside the capture
    // folder, which rules out /dev/full.
    te->settings.castat = 2;
    te->settings.captureFlags = 0x8;
    te->settings.captureStream = fopen("/dev/full", "w");
    ASSERT_NE(te->settings.captureStream, nullptr);
    captbyte(te, 'x');
    EXPECT_EQ(te->settings.castat, 0);
    EXPECT_EQ(te->settings.captureStream, nullptr);
    // A print file: the destination closes.
    te->printDest[0].type = 3;
    te->printDest[0].state = 4;
    te->printDest[0].stream = fopen("/dev/full", "w");
    ASSERT_NE(te->printDest[0].stream, nullptr);
    // Writes to /dev/full fail, but a buffered stream would report that only at a flush.
    // Unbuffered, the failure shows on the printbyte call itself.
    setvbuf(te->printDest[0].stream, nullptr, _IONBF, 0);
    printbyte(te, 'y');
    EXPECT_EQ(te->printDest[0].state, 0);
    EXPECT_EQ(te->printDest[0].stream, nullptr);
}

TEST_F(ChartePrint, AuxiliaryModeBitsSetAndClear)
{
    // The result is the mode after the change. 0x1 and 0x4 set bits, 0x2 clears 0x1 and 0x8 clears
    // 0x4, so the mode goes 0x5, 0x4, 0.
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
