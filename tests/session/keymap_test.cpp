// Keymaps: keymap.json's key specifications and actions, the default
// entries, and keys bound to send strings and procedures reaching a real
// telnet host through the session.
#include <gtest/gtest.h>

#include <event2/event.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/codepage.h"
#include "base/ini_settings.h"
#include "base/json.h"
#include "support/json_text.h"
#include "base/trace.h"
#include "lib/ite/charte.h"
#include "lib/ite/vt.h"
#include "server/directories.h"
#include "session/app.h"
#include "session/app_keys.h"
#include "session/app_settings.h"
#include "session/login_session.h"
#include "session/keymap.h"
#include "session/procs.h"
#include "session/settings_test_app.h"

using settingstest::TraceCapture;

namespace {

// Keys without a character arrive above this base: F1 has key code 256 (0x100) and comes in as
// 0xE100.
constexpr int kKey = 0xE000;  // browser code of a key code

using sessiontest::MacrosDir;
using sessiontest::TheApp;
using KeymapHost = sessiontest::LoginSession;

using olvtest::ParseJson;

// Drops the closing element that units carries after the text. Even an empty send string has to
// hold that element, since end() - 1 needs a vector that is not empty.
std::vector<int> Units(const KeySendString &s)
{
    return std::vector<int>(s.units.begin(), s.units.end() - 1);
}

// ---- send strings and key specifications ----

TEST(KeymapParse, SendStrings)
{
    TheApp();
    // The over-long name has 33 digits: the first 30 are dropped along with the '<', and the
    // remaining "123>" comes through as plain text. An unknown name of normal length disappears
    // whole, brackets included.
    struct Case {
        const char *source;
        std::vector<int> units;
    } cases[] = {
        {"^A^Bxy.", {1, 2, 'x', 'y', '.'}},
        {"^C", {3}},
        {"\\^\\<a", {'^', '<', 'a'}},
        {"<F1>", {kKey + 256}},   // a key without a character: its key code point
        {"<ESC>x", {27, 'x'}},
        {"a<nosuchkey>b", {'a', 'b'}},
        {"a<123456789012345678901234567890123>b", {'a', '1', '2', '3', '>', 'b'}},  // 30 characters dropped
        {"ab^", {'a', 'b'}},  // a lone escape at the end stops the parse
        {"ab<", {'a', 'b'}},
        {"p\xc3\xa4", {'p', 0xE4}},  // UTF-8 text becomes its characters
        {"", {}},
    };
    for (const Case &c : cases) {
        KeySendString s;
        s.Parse(c.source);
        EXPECT_EQ(Units(s), c.units) << c.source;
        // UnitCount() leaves out the closing element too, so it has to agree with the length of
        // the expected text.
        EXPECT_EQ(s.UnitCount(), static_cast<int>(c.units.size())) << c.source;
    }
    KeySendString plain;
    plain.Parse("q");
    ASSERT_EQ(plain.CodeCount(), 1);
    EXPECT_EQ(plain.codes[0], 625);  // the engine's key code of 'q'
}

TEST(KeymapParse, KeySpecificationForms)
{
    TheApp();
    // A bare number is a character and a number in angle brackets is a key code: "65" is 'A' with
    // key code 577, while "<27>" is key code 27 itself. A specification that is refused leaves
    // both fields 0.
    struct Case {
        const char *spec;
        int unicode;
        int key_code;
    } cases[] = {
        {"65", 65, 577},
        {"\\u0041", 65, 577},
        {"\\u00e4", 0xE4, UnicodeToEngineCode(0xE4)},
        {"q", 'q', 625},  // the character the browser sends, not its key code
        {"<F1>", kKey + 256, 256},
        {"<CF1>", kKey + 349, 349},
        {"<^C>", 3, 3},
        {"<27>", 27, 27},
        {"70000", 0, 0},     // past 16 bits
        {"\\u12", 0, 0},     // too short for the "\u" form: a send string of '\' 'u'...
        {"<1281>", 0, 0},    // past the key codes
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        KeymapEntry e;
        // Without an action only the key half of the entry is filled in.
        e.FromJson(c.spec, nullptr);
        // The backslash merely quotes the 'u', so the text is read as a send string and its first
        // character becomes the key. The key code is not compared for this form.
        if (std::string(c.spec) == "\\u12") {
            EXPECT_EQ(e.unicode, 'u') << c.spec;
            continue;
        }
        EXPECT_EQ(e.unicode, c.unicode) << c.spec;
        EXPECT_EQ(e.key_code, c.key_code) << c.spec;
    }
}

TEST(KeymapParse, Actions)
{
    TheApp();
    // In the array case two of the five elements become calls: the empty name, the object without
    // "proc" and the number 3 are passed over without ending the list.
    struct Case {
        const char *json;
        int calls;
        std::vector<int> units;
    } cases[] = {
        {R"("hello")", 0, {'h', 'e', 'l', 'l', 'o'}},
        {R"({"proc":"VEL_PROC_DUMP_ARGS","args":{"x":1}})", 1, {}},
        {R"([{"proc":"A"},{"proc":"B"},{"proc":""},{"args":1},3])", 2, {}},
        {R"({"args":{"x":1}})", 0, {}},  // no procedure name: no call
        {"17", 0, {}},
        {"null", 0, {}},
    };
    for (const Case &c : cases) {
        JsonRef action = ParseJson(c.json);
        KeymapEntry e;
        e.FromJson("65", action.get());
        EXPECT_EQ(static_cast<int>(e.calls.size()), c.calls) << c.json;
        // A procedure action must leave the send string empty, and a string action must leave the
        // call list empty, so both are compared in each case.
        EXPECT_EQ(Units(e.send), c.units) << c.json;
    }
    // "arguments" wins over "args".
    JsonRef both = ParseJson(R"({"proc":"P","arguments":"first","args":"second"})");
    ProcCall call;
    ASSERT_TRUE(call.FromJson(both.get()));
    EXPECT_STREQ(json_string_value(call.args.get()), "first");
    EXPECT_EQ(call.name, "P");
}

TEST(KeymapTable, DefaultsHaveTheirOwnSlots)
{
    TheApp();
    KeymapTable t;
    keymap_load_default(&t);
    const int keys[] = {463, 484, 456, 480, 485, 486, 469, 470};
    int filled = 0;
    // Counting the filled slots catches what the lookups below cannot: an extra entry, or two
    // defaults that landed in the same slot.
    for (auto &slot : t.slots)
        filled += slot ? 1 : 0;
    EXPECT_EQ(filled, 8);
    for (int k : keys) {
        // find() takes the code the browser sends, not the engine's key code, hence the added
        // base. The entry keeps the key code separately.
        KeymapEntry *e = t.find(kKey + k);
        ASSERT_NE(e, nullptr) << k;
        EXPECT_EQ(e->key_code, k);
        ASSERT_EQ(e->calls.size(), 1u);
    }
    // 0 is what a refused specification yields, so it must not lead to any entry.
    EXPECT_EQ(t.find(0), nullptr);
    EXPECT_EQ(t.find(kKey + 469)->calls[0].name, "VEL_PROC_SCR_LINE_UP");
}

TEST(KeymapTable, LaterMembersReplaceEarlierOnesAndTheDefaults)
{
    TheApp();
    KeymapTable t;
    keymap_load_default(&t);
    // "65" and "\u0041" name the same key; member order decides.
    JsonRef doc = ParseJson(R"({"65":"first","\\u0041":"second","<scrlineup>":"up","q":"zz","x":[]})");
    keymap_load_json(&t, doc.get());
    KeymapEntry *a = t.find(65);
    ASSERT_NE(a, nullptr);
    // Member order puts "\u0041" after "65".
    std::string got(a->send.units.begin(), a->send.units.end() - 1);
    EXPECT_EQ(got, "second");
    KeymapEntry *up = t.find(kKey + 469);
    ASSERT_NE(up, nullptr);
    // The new entry takes the place of the whole default: its scroll call is gone, not kept beside
    // the send string.
    EXPECT_TRUE(up->calls.empty());
    EXPECT_EQ(Units(up->send), (std::vector<int>{'u', 'p'}));
    // The entry for 'q' is filed under the character 113 alone. Looking up its key code 625 finds
    // nothing, so a caller must not mix the two numberings.
    ASSERT_NE(t.find('q'), nullptr);
    EXPECT_EQ(t.find(625), nullptr);
    // An empty array is an entry with no action: it swallows the key.
    ASSERT_NE(t.find('x'), nullptr);
    EXPECT_TRUE(t.find('x')->calls.empty());
    EXPECT_EQ(t.find('x')->send.UnitCount(), 0);
    // Not an object: nothing is added.
    JsonRef list = ParseJson(R"(["65"])");
    keymap_load_json(&t, list.get());
    EXPECT_NE(t.find(65), nullptr);
}

TEST(KeymapProcedures, RegistryKeepsTheFirstOfAName)
{
    TheApp();
    // A second registration returns 0 and changes nothing, so the callback found afterwards is
    // still the first one.
    EXPECT_EQ(proc_register("VEL_PROC_DUMP_ARGS", app_proc_nothing), 0);
    ASSERT_NE(proc_find("VEL_PROC_DUMP_ARGS"), nullptr);
    EXPECT_EQ(proc_find("VEL_PROC_DUMP_ARGS")->callback, app_proc_dump_args);
    // Procedure names are compared with their case.
    EXPECT_EQ(proc_find("vel_proc_dump_args"), nullptr);
    // Keymap files refer to procedures by these strings, so a renamed or unregistered one would
    // leave the keys bound to it without effect.
    const char *all[] = {"VEL_PROC_SELECT_KEYBOARD", "VEL_PROC_DUMP_ARGS", "VEL_PROC_OPEN_URL",
                         "VEL_PROC_SEND_TRANSLATED_STRING", "VEL_PROC_RING_BELL", "VEL_PROC_NEXT_SESSION",
                         "VEL_PROC_PREV_SESSION", "VEL_PROC_SHOW_MENU", "VEL_PROC_SHOW_CONFIG",
                         "VEL_PROC_COPY_SELECTED", "VEL_PROC_PASTE", "VEL_PROC_SCR_LINE_UP",
                         "VEL_PROC_SCR_LINE_DOWN", "VEL_PROC_CHANGE_SETTINGS", "VEL_PROC_TERMINAL_REWRITE"};
    for (const char *name : all)
        EXPECT_NE(proc_find(name), nullptr) << name;
    // The argument may be a bare string or an object with "args"; anything that is not a string
    // gives "". The parsed temporary lives until the end of the full expression, which keeps the
    // pointer from get() valid during the call.
    EXPECT_EQ(app_proc_get_string_arg(ParseJson(R"("a")").get()), "a");
    EXPECT_EQ(app_proc_get_string_arg(ParseJson(R"({"args":"b"})").get()), "b");
    EXPECT_EQ(app_proc_get_string_arg(ParseJson(R"({"args":3})").get()), "");
}

// ---- through the session, against a real host ----

TEST_F(KeymapHost, SendStringsReachTheHost)
{
    InstallKeymap("keymap.json", R"({"<CF1>":"^A^Bxy.", "<F1>":"^C", "q":"zz", "65":"hello",
                                   "66":"", "67":"<F1>"})");
    // The file has to be in the macros folder before this call, which is what reads it.
    app_load_keymap(app);
    LogIn();
    struct Case {
        const char *what;
        int code;
        const char *hex;
    } cases[] = {
        {"Control+F1: the send string's own '.' ends the read", kKey + 349, " 01 02 78 79"},
        {"F1", kKey + 256, " 03"},
        {"q", 'q', " 7a 7a"},
        {"member 65", 65, " 68 65 6c 6c 6f"},
        {"an empty send string swallows the key", 66, ""},
        {"a key name routes that key: the vt100's F1 string", 67, " 1b 4f 50"},
        {"an unbound key goes to the host as it is", 'r', " 72"},
    };
    // Control+F1 passes false for `end`, since its own '.' has already closed the host's read and
    // a second one would arrive after it. That '.' is not part of the dump: "^A^Bxy." shows as 01
    // 02 78 79.
    for (const Case &c : cases)
        EXPECT_EQ(HostHex([&] { _app_onkey(app, c.code, false); }, c.code != kKey + 349), c.hex) << c.what;
}

TEST_F(KeymapHost, ProceduresRunInOrderAndUnknownNamesSwallowTheKey)
{
    InstallKeymap("keymap.json", R"({
        "\\u0041": {"proc": "VEL_PROC_DUMP_ARGS", "args": {"x": 1}},
        "66": [{"proc": "VEL_PROC_DUMP_ARGS", "args": "one"}, {"proc": "VEL_PROC_DUMP_ARGS", "args": "two"}],
        "67": {"proc": "VEL_PROC_NO_SUCH_THING"},
        "68": {"proc": "VEL_PROC_SEND_TRANSLATED_STRING", "args": "<ESC>z"},
        "69": {"proc": "VEL_PROC_SEND_TRANSLATED_STRING", "args": "E"}})");
    app_load_keymap(app);
    LogIn();
    {
        // Each capture has a block of its own, so its counts cover one key press and nothing from
        // the presses around it.
        TraceCapture trace(TRACE_MACRO | TRACE_KEYS);
        EXPECT_EQ(HostHex([&] { _app_onkey(app, 'A', false); }), "");
        EXPECT_EQ(trace.Count("app_proc_dump_args: {\"x\":1}"), 1) << trace.Text();
    }
    {
        TraceCapture trace(TRACE_MACRO);
        EXPECT_EQ(HostHex([&] { _app_onkey(app, 'B', false); }), "");
        std::string t = trace.Text();
        size_t one = t.find("app_proc_dump_args: \"one\""), two = t.find("app_proc_dump_args: \"two\"");
        ASSERT_NE(one, std::string::npos) << t;
        ASSERT_NE(two, std::string::npos) << t;
        EXPECT_LT(one, two);
    }
    // An entry whose procedure does not exist still claims the key: 'C' must not fall through to
    // the host as 43.
    EXPECT_EQ(HostHex([&] { _app_onkey(app, 'C', false); }), "");
    // The argument is parsed like a send string, so "<ESC>z" goes out as the two bytes 1b 7a.
    EXPECT_EQ(HostHex([&] { _app_onkey(app, 'D', false); }), " 1b 7a");
    {
        // A key whose procedure sends that key again: stopped at a depth.
        TraceCapture trace(TRACE_KEYS);
        // "E" is 69 (0x45), the very key that is bound, so each call routes the key into the same
        // entry again. At the depth limit the key is dropped, not sent, which is why the host sees
        // nothing.
        EXPECT_EQ(HostHex([&] { _app_onkey(app, 'E', false); }), "");
        EXPECT_EQ(trace.Count("keymap calls nested 16 deep; key 0x45 dropped"), 1) << trace.Count("_app_onkey");
    }
}

TEST_F(KeymapHost, KeymapFileSettingReplacesTheKeymapEvenFromItsOwnKey)
{
    // The first procedure replaces the keymap while the second is still to run from the old entry.
    // The running entry's calls therefore have to outlast the table they came from.
    InstallKeymap("keymap.json", R"({"65": [
        {"proc": "VEL_PROC_CHANGE_SETTINGS", "args": {"args": {"settings": {"KeymapFile": "k2.json"}}}},
        {"proc": "VEL_PROC_DUMP_ARGS", "args": "after"}]})");
    InstallKeymap("k2.json", R"({"65": "k2"})");
    app_load_keymap(app);
    LogIn();
    {
        TraceCapture trace(TRACE_MACRO);
        // The press in progress finishes with the old calls; the new binding must not send
        // anything for it.
        EXPECT_EQ(HostHex([&] { _app_onkey(app, 'A', false); }), "");
        EXPECT_EQ(trace.Count("app_proc_dump_args: \"after\""), 1) << trace.Text();
    }
    // The next press finds the new table: 6b 32 is "k2".
    EXPECT_EQ(HostHex([&] { _app_onkey(app, 'A', false); }), " 6b 32");

    // A name with a folder part is refused; the keymap stays.
    {
        TraceCapture trace(TRACE_KEYBOARD | TRACE_MACRO);
        app->settings->SetString("KeymapFile", "../k2.json");
        app_set_safe_values(app, app->settings);
        EXPECT_EQ(trace.Count("[KeymapFile] must be a plain file name; refused."), 1) << trace.Text();
    }
    EXPECT_EQ(HostHex([&] { _app_onkey(app, 'A', false); }), " 6b 32");

    // A missing file leaves no keymap: keys go straight to the host.
    {
        TraceCapture trace(TRACE_MACRO);
        app->settings->SetString("KeymapFile", "gone.json");
        app_set_safe_values(app, app->settings);
        EXPECT_EQ(trace.Count("app_load_keymap_file: missing [" + MacrosDir() + "/gone.json]"), 1) << trace.Text();
    }
    // A named file that is missing leaves no table at all, not even the defaults, unlike a missing
    // keymap.json.
    EXPECT_EQ(app->keymap, nullptr);
    EXPECT_EQ(HostHex([&] { _app_onkey(app, 'A', false); }), " 41");
    // The App and its settings outlast this test, so the name is cleared before TearDown() loads
    // the keymap again.
    app->settings->SetString("KeymapFile", "");
}

TEST_F(KeymapHost, DefaultKeymapScrollsBackOneLine)
{
    app_load_keymap(app);  // no keymap.json
    ASSERT_NE(app->keymap, nullptr);
    // No document behind the table means that it was built from the default entries alone.
    EXPECT_TRUE(app->keymap->doc.isNull());
    CharTE *te = app->char_te;
    // Starts from offset 0, so that one line up has to show as exactly one more.
    TEScrollbackView(te, 0);
    // The lines go straight into the emulator, with no host connected, to give the scrollback
    // something to move through.
    for (int i = 0; i < 40; i++)
        for (char c : "line " + std::to_string(i) + "\r\n")
            TEProcessByte(te, static_cast<uint8_t>(c));
    int before = te->sb.viewOffset;
    _app_onkey(app, kKey + 469, false);
    EXPECT_EQ(te->sb.viewOffset, before + 1);
    _app_onkey(app, kKey + 470, false);
    EXPECT_EQ(te->sb.viewOffset, before);
    TEScrollbackView(te, 0);
}

} // namespace
