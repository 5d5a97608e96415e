// Macros and login dialog programs: each line kind against a real telnet
// host, autologin, what stays out of the trace, and the dialog engine's
// matching and buffers.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/trace.h"
#include "server/child_endpoints.h"
#include "session/login_session.h"
#include "session/macro.h"
#include "session/settings_test_app.h"
#include "support/macro_password.h"

using settingstest::TraceCapture;
using sessiontest::DataDir;
using sessiontest::MacrosDir;
using sessiontest::ScreenText;
using sessiontest::TheApp;

namespace {

// Adds the removal of macro files to the login fixture, as the macros folder is shared by all
// tests.
class MacroHost : public sessiontest::LoginSession {
protected:
    void TearDown() override
    {
        // Playback is stopped and the session disconnected before the macro files go.
        sessiontest::LoginSession::TearDown();
        for (const char *f : {"login.mac", "m.mac"})
            remove((MacrosDir() + "/" + f).c_str());
    }
    // Plays a macro and lets the host answer until pred holds.
    bool Play(const std::string &macro, const std::function<bool()> &pred, int timeout_s = 15)
    {
        app_macro_playback(app, macro.c_str());
        return RunUntil(pred, timeout_s);
    }
    int CountOnScreen(char c)
    {
        std::string t = ScreenText(app);
        return static_cast<int>(std::count(t.begin(), t.end(), c));
    }
};

// MD5 in lowercase hex: 16 bytes become 32 digits. b holds two digits and the closing zero that
// snprintf writes.
std::string Md5(const std::string &data)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
    std::string out;
    char b[3];
    for (unsigned i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", d[i]);
        out += b;
    }
    return out;
}

// "k" lines that type a text (a newline as Enter).
std::string KLines(const std::string &text)
{
    // "hi\n" becomes the lines k 104, k 105 and k 13. The unsigned char keeps bytes from 0x80 up
    // from turning into negative numbers.
    std::string out;
    for (unsigned char c : text)
        out += "k " + std::to_string(c == '\n' ? 13 : c) + "\n";
    return out;
}

// The login of the fixture host as a macro file, the password stored
// scrambled between two 5 bytes.
std::string LoginMacro()
{
    // Each w line holds the program until the host has shown that text, and ^M in a t line is
    // Enter. The last line prints a marker that tests can wait for.
    return "w login:\nt tester^M\nw Password:\nt \x05" + olvtest::Scramble("s3cret") +
           "\x05^M\nw Welcome\nt echo MACRO-OK^M\n";
}

TEST_F(MacroHost, AutologinLogsInWithTheStoredPasswordAndLeavesItOutOfTheTrace)
{
    olvtest::WriteFile(MacrosDir() + "/login.mac", LoginMacro());
    // Every trace category is on, so the password must be missing from all of them and not just
    // from the macro trace.
    TraceCapture trace(0xFFFFFFFFu);
    Connect({{"autologin", "1"}, {"autologinMacroHash", "login.mac"}});
    ASSERT_TRUE(RunUntil([&] { return Shows("MACRO-OK"); })) << ScreenText(app);
    // Waited for separately, because the marker can be on the screen before the session has marked
    // the macro as finished.
    EXPECT_TRUE(RunUntil([&] { return !app->macro_playing; }, 5));
    EXPECT_TRUE(Shows("Welcome, tester.")) << ScreenText(app);
    std::string t = trace.Text();
    EXPECT_NE(t.find("** Found Password:"), std::string::npos);
    EXPECT_EQ(t.find("s3cret"), std::string::npos);
    // The same password as a hex dump would print it. The shorter pattern also catches a dump
    // whose row breaks after the third byte.
    EXPECT_EQ(t.find("73 33 63 72 65 74"), std::string::npos);
    EXPECT_EQ(t.find("73 33 63"), std::string::npos);
    // 6 is the length of "s3cret": the send trace gives the number of bytes in place of the bytes.
    EXPECT_GE(trace.Count("Comout: 6 bytes not shown"), 1) << t.substr(0, 4000);
}

TEST_F(MacroHost, MacroNamesOutsideTheMacrosFolderAreText)
{
    olvtest::WriteFile(DataDir() / "leak.mac", "t echo LEAK^M\n");
    olvtest::WriteFile(MacrosDir() + "/m.mac", "k 13\n");
    // Shows first that a plain name is found, so the nulls below come from the form of the names
    // and not from a wrong folder.
    EXPECT_NE(app_macro_find_file("m.mac"), nullptr);
    const std::string outside = DataDir() / "leak.mac";
    // Three forms are refused: a climb out of the folder, an absolute path, and a name of 5,000
    // characters, longer than Linux's limit of 4,096 for a path.
    for (const std::string &name : {std::string("../leak.mac"), outside, std::string(5000, 'm')})
        EXPECT_EQ(app_macro_find_file(name.c_str()), nullptr) << name.substr(0, 40);

    LogIn();
    for (const std::string &name : {std::string("../leak.mac"), outside}) {
        app_macro_playback(app, name.c_str());
        // A refused name is played as macro text. It has no line that waits, so playback is
        // already over when the call returns.
        EXPECT_FALSE(app->macro_playing) << name;
    }
    // The same names as the autologin macro.
    app->autologin = true;
    // Two rounds of host output follow, so an autologin set off by incoming data would have had
    // its chance to show LEAK.
    app->autologin_macro = outside;
    Type("echo DONE\n");
    ASSERT_TRUE(RunUntil([&] { return Shows("DONE"); })) << ScreenText(app);
    Type("echo DONE2\n");
    ASSERT_TRUE(RunUntil([&] { return Shows("DONE2"); })) << ScreenText(app);
    EXPECT_FALSE(Shows("LEAK")) << ScreenText(app);
}

TEST_F(MacroHost, KeyCursorAndStubLines)
{
    LogIn();
    // The first macro spells "echo " as 101 99 104 111 32 and ends those lines with \r\n, \n, \r,
    // \n\r and \n in turn. Each case prints a marker of its own, so the output of one cannot
    // satisfy the wait of another.
    struct Case {
        const char *what;
        std::string macro;
        const char *screen;        // shown by the host afterwards
        std::vector<const char *> traced;
    } cases[] = {
        {"k lines, each line end form", "k 101\r\nk 99\nk 104\rk 111\n\rk 32\n" + KLines("KA1\n"), "KA1",
         {"sending key 0065", "sending key 000d", "macro playback done"}},
        {"c and k lines end by themselves", "c 3 4\n" + KLines("echo KA2\n"), "KA2",
         {"cursor to 3 4", "macro playback done"}},
        {"p and u outside a dialog send nothing", "p\nu\nx unknown kind\n" + KLines("echo KA3\n"), "KA3",
         {"sending password", "Warning (app_macro_get_password)", "sending username", "macro playback done"}},
        {"a line of 1,024 characters ends the reading",
         KLines("echo KA4\n") + std::string(1024, 'k') + "\n" + KLines("echo KA5\n"), "KA4",
         {"Line size (1024) too small to hold line of size (1024)", "macro playback done"}},
    };
    for (const Case &c : cases) {
        Type("cls\n");
        RunUntil([&] { return !Shows("Welcome"); }, 2);
        TraceCapture trace(TRACE_MACRO | TRACE_ERROR | TRACE_PRINT);
        app_macro_playback(app, c.macro.c_str());
        // None of these macros has a line that waits, so playback must finish inside the call,
        // before the event loop runs again.
        EXPECT_FALSE(app->macro_playing) << c.what;
        EXPECT_TRUE(RunUntil([&] { return Shows(c.screen); }, 5)) << c.what << "\n" << ScreenText(app);
        for (const char *t : c.traced)
            EXPECT_GE(trace.Count(t), 1) << c.what << ": " << t << "\n" << trace.Text();
    }
    // The lines after the long one never ran.
    Type("echo END\n");
    ASSERT_TRUE(RunUntil([&] { return Shows("END"); }, 5));
    EXPECT_FALSE(Shows("KA5")) << ScreenText(app);
}

TEST_F(MacroHost, HashLinesWaitForTheirScreen)
{
    LogIn();
    const std::string hash = "0123456789abcdef0123456789abcdef";
    TraceCapture trace(TRACE_MACRO | TRACE_PRINT);
    // Playback runs up to the h line and stops there: key 13 is sent at once, and key 9 is held
    // until the hash arrives.
    app_macro_playback(app, ("k 13\nh " + hash + "\nk 9\n").c_str());
    EXPECT_EQ(trace.Count("sending key 000d"), 1);
    EXPECT_TRUE(app->macro_playing);
    EXPECT_TRUE(app->macro->waiting);
    // A hash that differs leaves the macro exactly where it was; it neither goes on nor gives up.
    app_macro_playback_continue_with_hash(app, "ffffffffffffffffffffffffffffffff");
    EXPECT_EQ(trace.Count("sending key 0009"), 0);
    EXPECT_TRUE(app->macro_playing);
    // The matching hash runs the rest of the macro within this call, through to its end.
    app_macro_playback_continue_with_hash(app, hash.c_str());
    EXPECT_EQ(trace.Count("sending key 0009"), 1);
    EXPECT_EQ(trace.Count("macro playback done"), 1);
    EXPECT_FALSE(app->macro_playing);

    // An "a" line waits for good: no screen text match exists.
    app_macro_playback(app, "a 1 2 READY\nk 13\n");
    EXPECT_TRUE(app->macro->waiting);
    // The hash that released the h line above must not release an "a" line.
    app_macro_playback_continue_with_hash(app, hash.c_str());
    EXPECT_TRUE(app->macro_playing);
    EXPECT_EQ(trace.Count("Warning (app_macro_match_string)"), 1);
    // An empty macro stops the one that waits.
    app_macro_playback(app, "");
    EXPECT_FALSE(app->macro_playing);
}

TEST_F(MacroHost, HostOutputIsShownWhileAMacroWaitsForAHash)
{
    LogIn();
    app_macro_playback(app, "h 0123456789abcdef0123456789abcdef\n");
    ASSERT_TRUE(app->macro_playing);
    // On a screen of 24 rows by 80 columns, 3,000 Qs need 37.5 rows and at most 1,920 can be
    // visible. Waiting for 1,500 therefore asks for a well-filled screen without needing every
    // cell.
    Type("print 3000 Q\n");
    // 3000 Qs fill more than the screen's rows; each read of them shows.
    EXPECT_TRUE(RunUntil([&] { return CountOnScreen('Q') >= 1500; }, 10)) << ScreenText(app);
    Type("echo TAIL-OK\n");
    // The newline in front ties the match to the start of a row, where the output stands. The
    // typed command has "echo " before the same word.
    ASSERT_TRUE(RunUntil([&] { return Shows("\nTAIL-OK"); })) << ScreenText(app);
    // Host output alone does not end the wait; only the hash does.
    EXPECT_TRUE(app->macro_playing);
}

TEST_F(MacroHost, SecureKeyLineTypesItsClearTextOneKeyPerCharacter)
{
    LogIn();
    // The literal is split because a hex escape takes in every hex digit that follows, so the "1"
    // would become part of \xa4.
    std::string token = make_secure_key_token("p\xc3\xa4" "1");
    std::string hex;
    {
        TraceCapture trace(0xFFFFFFFFu);
        hex = HostHex([&] { app_macro_playback(app, ("s " + token + "\n").c_str()); });
        EXPECT_GE(trace.Count("app_macro_continue: sending secure key"), 1);
        std::string t = trace.Text();
        size_t shown = t.find("HEX:");  // the host's answer comes back in the received dump
        // If "HEX:" is not in the trace, shown is npos and the whole trace is searched, which
        // makes the check stricter and not empty.
        std::string sent = t.substr(0, shown);
        for (const char *secret : {"70 c3 a4 31", "0x70", "0xe4", "p\xc3\xa4"})
            EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
    }
    // Three characters arrive as four bytes, because the second one, 0xE4, goes out in UTF-8 as c3
    // a4.
    EXPECT_EQ(hex, " 70 c3 a4 31");
    // A token that is not in the map sends nothing.
    EXPECT_EQ(HostHex([&] { app_macro_playback(app, "s 00000000\n"); }), "");
}

TEST_F(MacroHost, DialogProgramsAgainstTheHost)
{
    LogIn();
    // A run of 5,000 bytes in ten lines, escapes across the pending
    // buffer's edge: one item is "xyz\x41^I" (five bytes).
    std::string item = "xyz\\x41^I", run;
    // The item is nine characters in the macro, so a hundred of them with "t " make a line of 902,
    // below the 1,024 at which reading stops. Sent, each item is five bytes: 10 lines x 100 items
    // x 5 = 5,000, the number the host is told to take.
    std::string macro = "t take 5000^M\nw TAKE>\n";
    for (int line = 0; line < 10; line++) {
        std::string text;
        for (int i = 0; i < 100; i++)
            text += item;
        macro += "t " + text + "\n";
    }
    for (int i = 0; i < 1000; i++)
        run += "xyzA\t";
    // `typed` is the command that makes the host print the awaited text, and is empty where the
    // macro does that itself. The "\x05" stands apart from "abcde" because those letters are hex
    // digits and would be read into the escape.
    struct Case {
        const char *what;
        std::string macro;
        std::string typed;
        std::string shown;
    } cases[] = {
        {"5,000 bytes of text arrive whole", macro, "", "SUM:" + Md5(run)},
        {"a wait across two reads", "w ABCDEF\nt echo SPLIT-OK^M\n", "split\n", "SPLIT-OK"},
        {"a 300-character wait", "w " + std::string(300, 'Z') + "\nt echo LONG-OK^M\n", "print 300 Z\n", "LONG-OK"},
        {"a bad stored password sends nothing, the rest runs", "t \x05" "abcde\x05" "echo AFTER-OK^M\n", "",
         "AFTER-OK"},
    };
    for (const Case &c : cases) {
        Type("cls\n");
        RunUntil([&] { return !Shows("Welcome"); }, 2);
        TraceCapture trace(TRACE_ERROR | TRACE_SEND);
        // Playback starts before the command is typed, so the program is already waiting when the
        // host answers.
        app_macro_playback(app, c.macro.c_str());
        Type(c.typed);
        EXPECT_TRUE(RunUntil([&] { return Shows(c.shown); }, 10)) << c.what << "\n" << ScreenText(app);
        EXPECT_TRUE(RunUntil([&] { return !app->macro_playing; }, 5)) << c.what;
        if (c.shown == "AFTER-OK") {
            // The undecodable password is reported once, and no hidden send is traced, so nothing
            // went out in its place.
            EXPECT_EQ(trace.Count("Error #816"), 1) << trace.Text();
            EXPECT_EQ(trace.Count("not shown"), 0);
        }
    }
}

// ---- the dialog engine on its own ----

TEST(DialogEngine, StepsThroughHostBytes)
{
    App *app = TheApp();
    // `results` has one entry more than `bytes`. 1 means the program goes on, 0 that it has ended
    // and 2 that there is none; a return line gives its own number. For the wait "ab" and the
    // bytes "aab", the second 'a' fails as a 'b' but has to count as a new start, or the final 'b'
    // would not match.
    struct Case {
        const char *what;
        std::string program;
        std::string bytes;
        std::vector<int> results;  // of the first step (byte 0) and each byte
    } cases[] = {
        {"a wait, then text and the end", "\x13login:\x13tester^M", "xlogin:",
         {1, 1, 1, 1, 1, 1, 1, 0}},
        {"aa before b still matches ab", "\x13" "ab\x13", "aab", {1, 1, 1, 0}},
        {"the match carries over between reads", "\x13login:\x13", "logi" "n:", {1, 1, 1, 1, 1, 1, 0}},
        {"no closing 5 ends the program", "\x05" "abc", "", {0}},
        {"a bad stored password, then a wait", "\x05" "abcde\x05\x13x\x13", "yx", {1, 1, 0}},
        {"a wait for the time-out event lasts", "\x17" "abc", "abc", {1, 1, 1, 1}},
        {"a return gives its result", "\x12" "03", "", {3}},
        {"a 300-byte wait", "\x13" + std::string(300, 'Z') + "\x13", "xy" + std::string(300, 'Z'),
         [] {
             // 303 results: one for the first step, two for "xy" and 300 for the Zs, of which only
             // the last ends the program.
             std::vector<int> r(303, 1);
             r.back() = 0;
             return r;
         }()},
        {"no program", "", "ab", {2, 2, 2}},
    };
    for (const Case &c : cases) {
        TraceCapture trace(TRACE_ERROR);
        app_dialog_start(app, c.program);
        // The first step comes before any host byte and carries the program to its first wait, so
        // a program without a wait ends or returns here.
        std::vector<int> got{app_dialog_step(app, 0)};
        for (unsigned char b : c.bytes)
            got.push_back(app_dialog_step(app, b));
        EXPECT_EQ(got, c.results) << c.what;
        // An empty std::string gives a zero character at index 0, so the case without a program
        // passes this test by. Of the two programs that begin with a 5, the one without host bytes
        // is the unclosed one, which has an error number of its own.
        if (c.program[0] == '\x05') {
            EXPECT_EQ(trace.Count(c.bytes.empty() ? "Error #1119" : "Error #816"), 1) << c.what;
        }
    }
    // The App is shared with later tests, so no dialog may be left waiting in it.
    app_macro_stop_playback(app);
}

TEST(MacroRecorder, WritesLinesOnlyWhileRecording)
{
    App *app = TheApp();
    olvtest::TempDir dir;
    std::string path = dir / "rec.mac";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // A file alone does not start the recorder: macro_recording has to be set as well, as the
    // first call below shows.
    app->macro->record_file = f;
    const std::string prompt = "Welcome\r\nlogin: ", user = "tester";
    app_macro_add_data(app, reinterpret_cast<const uint8_t *>(prompt.data()), prompt.size());
    EXPECT_TRUE(app->macro->host_data.empty());  // not recording
    app->macro_recording = true;
    app_macro_add_data(app, reinterpret_cast<const uint8_t *>(prompt.data()), prompt.size());
    // Sending is what writes the lines: first a wait taken from the host text gathered so far,
    // then the typed text.
    app_macro_add_send_data(app, reinterpret_cast<const uint8_t *>(user.data()), user.size());
    // The host's echo of the typed text is not captured.
    app_macro_add_data(app, reinterpret_cast<const uint8_t *>(user.data()), user.size());
    const std::string next = "Password: ";
    // No typing follows this prompt, so it must not leave a wait line in the file.
    app_macro_add_data(app, reinterpret_cast<const uint8_t *>(next.data()), next.size());
    app->macro_recording = false;
    // The recorder lets go of the file before the test closes it, so it cannot write through a
    // closed handle.
    app->macro->record_file = nullptr;
    app_macro_clear_data(app);
    fclose(f);
    // The wait is the shortest tail of the prompt found nowhere before it.
    EXPECT_EQ(olvtest::ReadFile(path), "w gin: \nt tester\n");
}

} // namespace

namespace {

// A scripted 3270 host that sends one screen and logs the first record the
// terminal sends back.
struct ScriptedHost3270 {
    olvtest::TempDir dir;
    pid_t pid = -1;
    int port = 0;
    bool Start()
    {
        // The script is given two file names: the test reads the host's port from the first and
        // the terminal's reply from the second.
        pid = olvtest::Spawn({"/usr/bin/timeout", "60", "/usr/bin/python3",
                              std::string(OLV_TEST_DIR) + "/session/fixtures/tn3270_host.py", dir / "port",
                              dir / "reply", "no-read"});
        // Up to 100 looks 100 ms apart, so about ten seconds for the script to start.
        for (int i = 0; i < 100 && olvtest::ReadFile(dir / "port").empty(); i++)
            usleep(100000);
        std::string p = olvtest::ReadFile(dir / "port");
        // std::stoi throws on an empty string, so a port file that stayed empty becomes 0 and
        // makes Start() return false.
        port = p.empty() ? 0 : std::stoi(p);
        return port > 0;
    }
    std::string Reply() { return olvtest::ReadFile(dir / "reply"); }
    // Runs before the members are destroyed, so the kill is issued while the folder the host
    // writes to still exists.
    ~ScriptedHost3270() { olvtest::KillGroup(pid); }
};

} // namespace

// The autologin macro waits for the host's first screen by its hash; only
// that screen lets it go on to its key.
TEST_F(MacroHost, BlockModeHashLineWaitsForTheHostsScreen)
{
    // Kept outside the loop: the first pass plays a macro with a hash of 32 zeros and learns the
    // screen's real hash, and the second pass puts that hash into the macro.
    std::string hash;
    for (bool right : {false, true}) {
        ScriptedHost3270 h;
        ASSERT_TRUE(h.Start());
        auto *s = new IniSettings();
        s->SetString("node", "127.0.0.1");
        s->SetInt("port", h.port);
        s->SetInt("emulate", 24);
        s->SetInt("commtype", 7);
        s->SetString("ibmterminalname", "IBM-3278-2");
        s->SetString("autologin", "1");
        // The macro file is written before connecting, since autologin can need it as soon as the
        // first screen arrives.
        olvtest::WriteFile(MacrosDir() + "/m.mac", "h " + (right ? hash : std::string(32, '0')) + "\nk 13\n");
        s->SetString("autologinMacroHash", "m.mac");
        TraceCapture trace(TRACE_MACRO);
        app_connect(app, s);
        ASSERT_TRUE(RunUntil([&] { return trace.Count("Received screenhash of") > 0; }, 20)) << trace.Text();
        if (!right) {
            hash = app_get_screen_hash(app);
            ASSERT_EQ(hash.size(), 32u) << hash;
            // The condition never holds, so this just turns the loop for two seconds, in which a
            // key sent by mistake would reach the host.
            RunUntil([] { return false; }, 2);
            EXPECT_TRUE(h.Reply().empty()) << h.Reply();
            EXPECT_TRUE(app->macro_playing);
            EXPECT_EQ(trace.Count("sending key 000d"), 0);
        } else {
            // The message names the received hash and the awaited one, so both must be the value
            // learned in the first pass.
            EXPECT_EQ(trace.Count("Received screenhash of " + hash + " (looking for " + hash + ")"), 1)
                << trace.Text();
            ASSERT_TRUE(RunUntil([&] { return !h.Reply().empty(); }, 10));
            std::string record = h.Reply();
            // The reply is hex text, and telnet's option answers come before the record. Each is
            // three bytes, ff, then fb to fe, then the option, so six digits go at a time:
            // "fffd18" is removed whole. The size test keeps record[3] within the string.
            while (record.size() >= 6 && record.compare(0, 2, "ff") == 0 && record[2] == 'f' &&
                   std::string("bcde").find(record[3]) != std::string::npos)
                record.erase(0, 6);
            // Enter's AID first, the record mark last.
            EXPECT_EQ(record.substr(0, 2), "7d") << record;
            EXPECT_EQ(record.substr(record.size() - 4), "ffef") << record;
            EXPECT_FALSE(app->macro_playing);
        }
        // After the first pass the macro still waits for its zeros and has to be stopped before
        // the next connection starts one of its own.
        app_macro_stop_playback(app);
        app_disconnect(app, 0);
    }
    // The App stays in block mode after the disconnect, so emulation 10, which the login fixture
    // also uses, is applied to leave a character screen for later tests.
    auto *back = new IniSettings();
    back->SetInt("emulate", 10);
    app_set_dict(app, back);
    app_apply_settings(app, back);
    EXPECT_EQ(app->mode, APP_MODE_CHAR);
}
