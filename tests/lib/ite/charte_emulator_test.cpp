// The emulation table, switching emulations, the byte input path, the send
// operations and the generic key strings.
#include "charte_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/keycode.h"
#include "base/error.h"
#include "base/trace.h"
#include "lib/ite/te_print.h"
#include "lib/ite/vt.h"

namespace {

// A family that records what reaches it and writes printable bytes.
struct Recorder {
    std::string seen;
    int depth = 0;
    int maxDepth = 0;
    // Stays -1 if no capture stream was open when the byte arrived.
    long captureBytesWhenSeen = -1;
    std::string replyOn;  // byte -> the reply this family sends for it
    char replyTrigger = 0;
};
// The input function is a plain function pointer without user data, so it finds the current test's
// recorder through this global.
Recorder *gRec = nullptr;

void RecInput(CharTE *te, int byte)
{
    Recorder &r = *gRec;
    r.depth++;
    // Goes above 1 only if the function is entered again before it has returned, which is how the
    // tests detect nested echo.
    r.maxDepth = std::max(r.maxDepth, r.depth);
    r.seen.push_back((char)byte);
    if (te->settings.captureStream)
        r.captureBytesWhenSeen = ftell(te->settings.captureStream);
    // Sends from inside the input function, the case in which an immediate local echo would call
    // back into it. A trigger of zero turns this off.
    if (r.replyTrigger && byte == r.replyTrigger)
        TESendString(te, r.replyOn.c_str());
    if (byte >= 0x20)
        TEPutChar(te, byte);
    r.depth--;
}

int RecSelect(CharTE *, const char *)
{
    return 0;
}

const TEEmulator kRecorder = {RecInput, nullptr, nullptr, RecSelect};

class CharteEmulation : public CharTEFixture {
protected:
    Recorder rec;
    void SetUp() override
    {
        CharTEFixture::SetUp();
        gRec = &rec;
    }
    void TearDown() override
    {
        // The terminal goes first, while the recorder can still be reached; the pointer is cleared
        // only after that.
        CharTEFixture::TearDown();
        gRec = nullptr;
    }
    // Binds the recording family directly (the table holds the real ones).
    void BindRecorder()
    {
        Begin();
        te->emulator = &kRecorder;
        // A number outside the table, so it cannot be taken for one of the real families.
        te->emulatorType = 99;
        TECursorGoto(te, 0, 0);
    }
};

struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/charteXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        (void)!system(cmd.c_str());
    }
    std::string read(const std::string &name) const
    {
        std::ifstream f(path + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST(CharteEmulatorTable, NamesRowsAndIndexesAreThoseOfTheNumbering)
{
    EXPECT_STREQ(TEEmulatorNames[0], "");
    EXPECT_STREQ(TEEmulatorNames[5], "VT100");
    EXPECT_STREQ(TEEmulatorNames[20], "IBM3151-25");
    EXPECT_STREQ(TEEmulatorNames[27], "");
    EXPECT_STREQ(TEEmulatorNames[35], "MAC");
    int rows = 0;
    // The table ends with a row whose type is 0.
    for (const TEEmulatorTableRow *r = TEEmulatorTable; r->type; r++) {
        rows++;
        EXPECT_STRNE(TEEmulatorNames[r->type], "") << r->type;
    }
    EXPECT_EQ(rows, 26);
    EXPECT_EQ(TEEmulatorTable[0].type, 17);
    EXPECT_EQ(TEEmulatorTable[25].type, 35);
    // Every VT/ANSI number is bound to the VT family.
    for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 35}) {
        // Stays null if the type has no row, so a missing entry fails the comparison below.
        const TEEmulator *e = nullptr;
        for (const TEEmulatorTableRow *r = TEEmulatorTable; r->type; r++)
            if (r->type == type)
                e = r->emulator;
        EXPECT_EQ(e, &vtEmulator) << type;
    }
    // Turns an index into an emulation number. Two indexes can share a number, as 16 and 31 do; 22
    // and indexes outside the list, such as -1 and 32, give 0.
    struct {
        int index, type;
    } idx[] = {{0, 17}, {1, 7}, {10, 5}, {11, 32}, {16, 31}, {22, 0}, {28, 34}, {30, 35}, {31, 31}, {32, 0}, {-1, 0}};
    for (auto c : idx)
        EXPECT_EQ(TEEmulateIndexToType(c.index), c.type) << c.index;
}

TEST_F(CharteEmulation, StartBindsAnsiAndSwitchingTo22SelectsVT100At24Rows)
{
    ASSERT_EQ(TEStartEmulation(te), 1);
    EXPECT_EQ(te->emulator, &vtEmulator);
    EXPECT_EQ(te->emulatorType, 7);
    // One bit per number, counted from 1: type 7 sets bit 6 (0x40), and type 5 below sets bit 4
    // (0x10).
    EXPECT_EQ(te->variantBit, 0x40u);

    // 22 is not kept as a type of its own: both the binding and the stored setting become 5, with
    // the screen at 24 rows.
    EXPECT_EQ(TESetEmulation(te, 22), 0);
    EXPECT_EQ(te->emulator, &vtEmulator);
    EXPECT_EQ(te->emulatorType, 5);
    EXPECT_EQ(te->settings.emulatorType, 5);
    EXPECT_EQ(te->variantBit, 0x10u);
    EXPECT_EQ(te->vlines, 24);
    EXPECT_EQ(te->vcols, 80);
    // Lines count from 0 here, so 23 is the last of the 24.
    EXPECT_EQ(te->regionBottom, 23);
}

TEST_F(CharteEmulation, OutOfRangeTypeIsReportedAndChangesNothing)
{
    ASSERT_EQ(TEStartEmulation(te), 1);
    char dir[] = "/tmp/chartetraceXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string log = std::string(dir) + "/olv.log";
    // Trace settings belong to the process, so they are saved here and put back before the log is
    // read.
    uint32_t mask = TraceGetMask(), route = TraceGetRoute();
    TraceSetLogPath(log.c_str());
    TraceSetRoute(TRACE_ROUTE_FILE);
    TraceSetMask(TRACE_ERROR | TRACE_PATHS);

    // Not just -1 and 36 at the ends are refused but also 24 and 27 in between. Setting, binding
    // and variant bit must all survive each attempt.
    for (int type : {27, 24, 36, -1}) {
        EXPECT_EQ(TESetEmulation(te, type), ERR_EMULATOR_RANGE) << type;
        EXPECT_EQ(te->settings.emulatorType, 7);
        EXPECT_EQ(te->emulatorType, 7);
        EXPECT_EQ(te->variantBit, 0x40u);
    }
    TraceSetMask(mask);
    TraceSetRoute(route);
    std::ifstream f(log);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_NE(ss.str().find("TESetEmulation: emulator type 27 out of range (2088)\n"), std::string::npos) << ss.str();
    std::string cmd = std::string("rm -rf '") + dir + "'";
    (void)!system(cmd.c_str());
}

TEST_F(CharteEmulation, TypeWithoutAFamilyKeepsThePreviousBinding)
{
    // Type 0 has no row in the table.
    ASSERT_EQ(TEStartEmulation(te), 1);
    // Succeeds and stores the new number, but the family and the bound type stay as they were, so
    // setting and binding differ afterwards.
    EXPECT_EQ(TESetEmulation(te, 0), 0);
    EXPECT_EQ(te->settings.emulatorType, 0);
    EXPECT_EQ(te->emulator, &vtEmulator);
    EXPECT_EQ(te->emulatorType, 7);
}

TEST_F(CharteEmulation, SelectingTheBoundTypeAgainOnlyResets)
{
    ASSERT_EQ(TEStartEmulation(te), 1);
    // Changes a piece of state that a reset clears, as proof that selecting the bound type again
    // does more than return early.
    te->insertMode = 1;
    EXPECT_EQ(TESetEmulation(te, 7), 0);
    EXPECT_EQ(te->emulator, &vtEmulator);
    EXPECT_EQ(te->insertMode, 0);
}

TEST_F(CharteEmulation, CapturedByteReachesTheFileBeforeTheFamily)
{
    TempDir dir;
    BindRecorder();
    snprintf(te->settings.captureFolder, sizeof te->settings.captureFolder, "%s", dir.path.c_str());
    snprintf(te->settings.captureName, sizeof te->settings.captureName, "%s", "cap.txt");
    te->settings.camode = 1;
    te->settings.captureFlags = 0x10 | 0x8;  // raw, flushed every byte
    // Mode 2 starts the capture, and mode 0 further down stops it.
    ASSERT_EQ(setcapt(te, 2), 0);
    TEProcessByte(te, 'h');
    TEProcessByte(te, 'i');
    EXPECT_EQ(rec.seen, "hi");
    // When 'i' reached the family both bytes were already in the file; capturing after the family
    // would give 1.
    EXPECT_EQ(rec.captureBytesWhenSeen, 2);

    // A destination in transparent print keeps the byte out of the capture.
    te->printDest[te->curPrintDest].state = 0x4;
    // The family still gets this byte; only the capture leaves it out.
    TEProcessByte(te, '!');
    setcapt(te, 0);
    EXPECT_EQ(dir.read("cap.txt"), "hi");
    EXPECT_EQ(rec.seen, "hi!");
}

TEST_F(CharteEmulation, LocalEchoShowsSentTextOnce)
{
    BindRecorder();
    te->settings.localEcho = 1;
    TESendString(te, "ab");
    EXPECT_EQ(session.sent, "ab");
    // The blank in third place shows that the echo was drawn once. It passes through the family's
    // input function like received text.
    EXPECT_EQ(Row(0, 3), "ab ");
    EXPECT_EQ(rec.seen, "ab");
}

TEST_F(CharteEmulation, EchoOfAReplyWaitsUntilTheByteIsDone)
{
    BindRecorder();
    te->settings.localEcho = 1;
    rec.replyTrigger = 'Q';
    rec.replyOn = "xy";
    // The family sends "xy" while it is still handling 'Q'. The echo has to wait until it returns,
    // and must be done before 'z' comes in, which gives "Qxyz" at depth 1.
    TEProcessByte(te, 'Q');
    TEProcessByte(te, 'z');
    EXPECT_EQ(session.sent, "xy");
    EXPECT_EQ(rec.seen, "Qxyz");
    EXPECT_EQ(rec.maxDepth, 1);
    EXPECT_EQ(Row(0, 4), "Qxyz");

    // A long reply is echoed whole.
    rec.seen.clear();
    // Long enough to show that the waiting echo is not cut short.
    rec.replyOn = std::string(1000, 'r');
    TEProcessByte(te, 'Q');
    EXPECT_EQ(rec.seen, "Q" + rec.replyOn);
    EXPECT_EQ(rec.maxDepth, 1);
}

TEST_F(CharteEmulation, AuxiliaryModeStillHandsBytesToTheFamily)
{
    BindRecorder();
    te->settings.auxBits = 0x1;
    TEProcessByte(te, 'a');
    EXPECT_EQ(rec.seen, "a");
}

TEST_F(CharteEmulation, ReceiveAnswersWhoAreYouAndCutsToSevenBits)
{
    BindRecorder();
    te->settings.answerback = strdup("id\r");
    te->settings.answerbackLen = 3;
    // Byte 5 asks for the answerback. With one set, the answer goes to the host and the family
    // does not see the byte.
    TEReceiveByte(te, 5);
    EXPECT_EQ(session.sent, "id\r");
    EXPECT_EQ(rec.seen, "");
    te->settings.maskpar = 1;
    // Without its top bit 0xC1 becomes 0x41, the letter A.
    TEReceiveByte(te, 0xC1);
    EXPECT_EQ(rec.seen, "A");
    // The test allocated this string, so it frees it and clears the pointer and length, leaving
    // the terminal without a dangling answer.
    free(te->settings.answerback);
    te->settings.answerback = nullptr;
    te->settings.answerbackLen = 0;
    // With no answerback to send, the same byte is passed on to the family.
    TEReceiveByte(te, 5);
    EXPECT_EQ(rec.seen, "A\x05");
}

TEST_F(CharteEmulation, SendRawAndSendKey)
{
    BindRecorder();
    vtSendRaw(te, "\033[?1;2c");
    EXPECT_EQ(session.sent, "\033[?1;2c");
    session.sent.clear();
    // Returns the number of bytes sent: escape, ']' and 'M'. A key without a string, or a null
    // text, gives 0.
    EXPECT_EQ(TESendKey(te, KEY_F1), 3);
    EXPECT_EQ(session.sent, "\033]M");
    EXPECT_EQ(TESendKey(te, KEY_F1 + 12), 0);  // F13 has no generic string
    EXPECT_EQ(TESendString(te, nullptr), 0);
}

TEST(CharteGenericKeys, StringsOfTheGenericTable)
{
    // Created without the fixture, since looking up key strings needs no session.
    CharTE *te = TECreate(nullptr, "", nullptr);
    struct {
        int key;
        const char *text;  // null: no string
    } cases[] = {
        {KEY_F1, "\033]M"},       {KEY_F1 + 11, "\033]X"}, {KEY_UP, "\033]A"},     {KEY_DOWN, "\033]B"},
        {KEY_RIGHT, "\033]C"},    {KEY_LEFT, "\033]D"},    {KEY_HOME, "\033]H"},   {KEY_KP0, "0"},
        {KEY_KP9, "9"},           {KEY_KP_MINUS, "-"},     {KEY_KP_COMMA, ","},    {KEY_KP_PERIOD, "."},
        {KEY_KP_ENTER, "\r"},     {KEY_DEL, "\x7f"},       {KEY_C_BACKSPACE, "\x7f"}, {KEY_KP_STAR, "*"},
        {KEY_KP_PLUS, "+"},       {KEY_KP_SLASH, "/"},     {KEY_BACKSPACE, "\b"},  {KEY_F1 + 12, nullptr},
        {KEY_PGUP, nullptr},      {'a', nullptr},          {KEY_CHAR_BASE + 'a', nullptr},
    };
    for (auto c : cases) {
        // Null means that the key has no generic string, as for page up and ordinary letters.
        const char *s = TEGenericKeyString(te, c.key);
        if (!c.text)
            EXPECT_EQ(s, nullptr) << c.key;
        else
            EXPECT_STREQ(s, c.text) << c.key;
    }
    // The one-byte and three-byte strings live apart.
    const char *five = TEGenericKeyString(te, KEY_KP0 + 5);
    const char *f1 = TEGenericKeyString(te, KEY_F1);
    // Read only after the F1 lookup: with one shared buffer the "5" would have been overwritten by
    // then.
    EXPECT_STREQ(five, "5");
    EXPECT_STREQ(f1, "\033]M");
    TEDestroy(te);
}

}  // namespace
