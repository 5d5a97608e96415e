// Applying a settings object to a session: readers' defaults, bounds on what
// the browser sends, the keys of each mode and the files settings name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/ini_settings.h"
#include "base/json.h"
#include "base/trace.h"
#include "lib/ite/blockte.h"
#include "lib/ite/charte.h"
#include "lib/ite/te5250/zevctrl.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/tn3270_tables.h"
#include "session/app.h"
#include "session/app_settings.h"
#include "session/settings_test_app.h"
#include "support/subprocess.h"

using settingstest::MakeSettings;
using settingstest::NewApp;
using settingstest::TraceCapture;

namespace {

// The parser calls take no handle, so one text must be finished before the next is begun. The
// caller gives the result back with json_release.
json_value *ParseJson(const char *text)
{
    json_begin();
    json_add(text);
    return json_end();
}

TEST(SettingsColor, TextToColourWord)
{
    // The text is read as red, green, blue pairs and the result holds red in the low byte: FF8000
    // becomes 0x0080FF. In "#FF8000" the pairs are "#F", "F8" and "00", which give 0x0F, 0xF8 and
    // 0, hence 0x00F80F.
    struct Row {
        const char *text;
        uint32_t want;
    } rows[] = {
        {"0x00FF8000", 0x0080FF},  // ten characters with 0x: four skipped
        {"FF8000", 0x0080FF},      // six: none skipped
        {"#FF8000", 0x00F80F},     // seven: none skipped, the # counts as 0
        {"00ff8000", 0x0080FF},    // eight: two skipped, either case
        {"", 0},
        {nullptr, 0},
        {"FF", 0xFF},              // short: what is missing counts as 0
        {"zz80gg", 0x008000},      // non-digits count as 0
    };
    for (const Row &r : rows)
        EXPECT_EQ(app_parse_color(r.text), r.want) << (r.text ? r.text : "(null)");
}

// A field in angle brackets vanishes whatever it contains, and the text around it closes up. A
// bracket that is not closed takes the rest of the text with it.
TEST(SettingsTemplate, FieldsExpandToTheirEmptyValues)
{
    struct Row {
        const char *text;
        const char *want;
    } rows[] = {
        {"plain text", "plain text"},
        {"host<name>.example", "host.example"},
        {"a<f:1,3>b", "ab"},
        {"<x:1><y:-2,><z>end", "end"},
        {"keep<unclosed rest", "keep"},
        {"", ""},
    };
    for (const Row &r : rows)
        EXPECT_EQ(app_expand_template(r.text), r.want) << r.text;
    IniSettings s;
    // The node goes through the same expansion, so "<u>" drops out and the bare address is left.
    s.SetString("node", "<u>10.0.0.1");
    EXPECT_EQ(app_get_node(&s), "10.0.0.1");
    EXPECT_EQ(app_get_node(nullptr), "");
}

TEST(SettingsDefaults, DictionaryOfTheRewriteScreen)
{
    const char *user = getenv("USER");
    // The value is copied first because the pointer from getenv may not outlast unsetenv. With the
    // variables gone the "user" entry has to come out empty, whatever account runs the test.
    std::string keep = user ? user : "";
    unsetenv("USER");
    unsetenv("USERPROFILE");
    IniSettings *s = app_default_dict();
    // Put back before the checks, so that a failing row cannot leave later tests without the
    // variable.
    if (user)
        setenv("USER", keep.c_str(), 1);
    struct Row {
        const char *key;
        const char *want;
    } rows[] = {
        {"commtype", "7"}, {"port", "23"},       {"lines", "25"},  {"col", "80"},   {"emulate", "11"},
        {"wruchar", "5"},  {"user", ""},         {"charset", "0"}, {"cursor", "0"}, {"PasteLineEnding", "\\r"},
        {"CopyLineEnding", "\\r\\n"},            {"sshConfigDir", "\\.ssh"},        {"cptrxin", "STD 437 MS-DOS Latin US"},
    };
    // The line endings are stored as escapes: "\\r" here is a backslash and the letter r, two
    // characters, not a carriage return.
    for (const Row &r : rows)
        EXPECT_EQ(s->GetStdString(r.key), r.want) << r.key;
    // The caller owns the dictionary.
    delete s;
}

// A null for either argument makes the call do nothing: settings stays null and emulate stays 0.
TEST(SettingsApply, NothingWithoutSettingsOrApp)
{
    App *app = NewApp();
    app_apply_settings(app, nullptr);
    IniSettings kept;
    app_apply_settings(nullptr, &kept);
    EXPECT_EQ(app->settings, nullptr);
    EXPECT_EQ(app->emulate, 0);
}

TEST(SettingsApply, FirstLoadAppliesEmulateZero)
{
    App *app = NewApp();
    // A new App already has emulate 0, so comparing the old and new index would find no change.
    // The engine's type differs from that of index 0 at this point, which makes a skipped first
    // load visible below.
    ASSERT_NE(app->char_te->settings.emulatorType, TEEmulateIndexToType(0));
    app_apply_settings(app, MakeSettings({}));
    EXPECT_EQ(app->char_te->settings.emulatorType, TEEmulateIndexToType(0));
    EXPECT_EQ(app->mode, APP_MODE_CHAR);
}

TEST(SettingsApply, EmulateOutsideTheTableIsRefused)
{
    App *app = NewApp();
    // A good load comes first, so each refused value has a known state to leave alone: index 10,
    // character mode, VT100.
    app_apply_settings(app, MakeSettings({{"emulate", "10"}}));
    ASSERT_EQ(app->char_te->settings.emulatorType, TE_EMU_VT100);
    for (const char *bad : {"32", "-1", "1000"}) {
        // A fresh capture for each value, so the count of 1 belongs to that load alone.
        TraceCapture trace(TRACE_ERROR);
        app_apply_settings(app, MakeSettings({{"emulate", bad}}));
        EXPECT_EQ(app->emulate, 10) << bad;
        EXPECT_EQ(app->mode, APP_MODE_CHAR) << bad;
        EXPECT_EQ(app->char_te->settings.emulatorType, TE_EMU_VT100) << bad;
        EXPECT_EQ(trace.Count("out of range"), 1) << trace.Text();
    }
}

TEST(SettingsApply, SizeIsHeldToTheEngineOnce)
{
    // A null row entry means the key is absent, which gives 25 by 80. An empty text is a present
    // key that counts as 0 and is raised to 1, as are 0 and -5. 1000 by 500 comes down to
    // TE_MAX_ROWS - 1 by TE_MAX_COLS.
    struct Row {
        const char *lines, *col;
        int rows, cols;
    } rows[] = {
        {nullptr, nullptr, 25, 80}, {"30", "100", 30, 100}, {"1000", "500", TE_MAX_ROWS - 1, TE_MAX_COLS},
        {"0", "-5", 1, 1},          {"", "", 1, 1},
    };
    for (const Row &r : rows) {
        // A new App for each row, so that no size carries over from the row before.
        App *app = NewApp();
        IniSettings *s = MakeSettings({{"emulate", "11"}});
        if (r.lines)
            s->SetString("lines", r.lines);
        if (r.col)
            s->SetString("col", r.col);
        app_apply_settings(app, s);
        std::string what = std::string(r.lines ? r.lines : "-") + " x " + (r.col ? r.col : "-");
        EXPECT_EQ(app->rows, r.rows) << what;
        EXPECT_EQ(app->cols, r.cols) << what;
        // The App and the engine must hold the same bounded size; raw numbers left in one of them
        // would make the two disagree.
        EXPECT_EQ(app->char_te->vlines, r.rows) << what;
        EXPECT_EQ(app->char_te->vcols, r.cols) << what;
    }
}

TEST(SettingsApply, CharacterEngineKeys)
{
    // One load sets many keys at once, and the checks then read each effect from the engine, or
    // from the App for border_detect.
    App *app = NewApp();
    app_apply_settings(app, MakeSettings({{"emulate", "10"},
                                          {"maskpar", "1"},
                                          {"cleartosb", "1"},
                                          {"mode", "7"},
                                          {"cursor", "2"},
                                          {"wru", "AB<f>C"},
                                          {"wrap", "0"},
                                          {"borderDetect", "1"},
                                          {"bsdel", "1"},
                                          {"aux_devport", "lpt9"},
                                          {"aux_baud", "4800"}}));
    CharTE *te = app->char_te;
    EXPECT_EQ(te->attr8000Option, 1);
    EXPECT_EQ(te->settings.maskpar, 1);
    EXPECT_EQ(te->sevenBitReceive, 1);
    EXPECT_EQ(te->clearToScrollback, 1);
    EXPECT_EQ(te->settings.localEcho, 1);
    // The caret shape is one higher than the setting: cursor 2 gives 3.
    EXPECT_EQ(te->settings.caretShape, 3);
    ASSERT_NE(te->settings.answerback, nullptr);
    // The answerback goes through template expansion, so "AB<f>C" loses its field and becomes
    // "ABC". It is compared by its stored length and not by a terminator.
    EXPECT_EQ(std::string(te->settings.answerback, te->settings.answerbackLen), "ABC");
    EXPECT_EQ(te->autowrap, 0);
    EXPECT_EQ(app->border_detect, 1);
    EXPECT_EQ(te->settings.bsdel, 1);
    EXPECT_STREQ(te->settings.auxDevPort, "lpt9");
    EXPECT_EQ(te->settings.auxBaud, 4800);
    // An absent "wrap" leaves autowrap alone; an absent "wruchar" is 5, never NUL.
    te->autowrap = 1;
    // The first load left autowrap at 0 and the test has set it to 1 by hand, so a load that wrote
    // the key regardless would show.
    app_apply_settings(app, MakeSettings({{"emulate", "10"}}));
    EXPECT_EQ(te->autowrap, 1);
    EXPECT_EQ(te->settings.wruChar, 5);
    app_apply_settings(app, MakeSettings({{"emulate", "10"}, {"wruchar", "6"}}));
    EXPECT_EQ(te->settings.wruChar, 6);
}

TEST(SettingsApply, BoundedCaretAndFontSize)
{
    App *app = NewApp();
    // The caret shape is the setting plus one, held to 1 to 4: 3 gives 4, 99 also gives 4, and -4
    // gives 1. A font size of 0 means 10, and other sizes are held to 6 to 48, so 2 gives 6 and
    // 1000 gives 48.
    struct Row {
        const char *cursor, *font;
        int shape, size;
    } rows[] = {
        {"0", "0", 1, 10}, {"3", "12", 4, 12}, {"99", "1000", 4, 48}, {"-4", "2", 1, 6},
    };
    for (const Row &r : rows) {
        app_apply_settings(app, MakeSettings({{"emulate", "11"}, {"vextend", "1"}, {"cursor", r.cursor},
                                              {"vextendFontSize", r.font}}));
        CharTE *te = app->char_te;
        EXPECT_EQ(te->settings.caretShape, r.shape) << r.cursor;
        EXPECT_EQ(te->settings.vextendFontSize, r.size) << r.font;
        // The screen follows the window and stays inside the grid.
        EXPECT_GE(te->vlines, 1);
        EXPECT_LE(te->vlines, TE_MAX_ROWS - 1);
        EXPECT_LE(te->vcols, TE_MAX_COLS);
        // With vextend the engine picks its own size, so no fixed numbers are expected; the App
        // has to take over whatever was picked.
        EXPECT_EQ(app->rows, te->vlines) << r.font;
        EXPECT_EQ(app->cols, te->vcols) << r.font;
    }
}

TEST(SettingsApply, CharsetOutsideItsRangeIsError2087AndChangesNothing)
{
    App *app = NewApp();
    // Charset 3 is loaded first, so keeping the old value can be told from falling back to 0.
    app_apply_settings(app, MakeSettings({{"emulate", "11"}, {"charset", "3"}}));
    ASSERT_EQ(app->char_te->settings.charset, 3);
    for (const char *bad : {"14", "-1"}) {
        TraceCapture trace(TRACE_ERROR);
        app_apply_settings(app, MakeSettings({{"emulate", "11"}, {"charset", bad}}));
        EXPECT_EQ(app->char_te->settings.charset, 3) << bad;
        // Exactly one error for each refused load; the capture is new in each round.
        EXPECT_EQ(trace.Count("Error #2087"), 1) << trace.Text();
    }
}

TEST(SettingsApply, Emulate3270ModelWritesTheTerminalName)
{
    // em3270idx counts from 0, ModelIndex is one higher and the model digit in the name is two
    // higher: index 1 gives ModelIndex 2 and "IBM-3278-3". TE3270EnExAtt 1 appends "-E".
    struct Row {
        const char *idx, *ext, *want;
        int model;
    } rows[] = {
        {"1", "1", "IBM-3278-3-E", 2},
        {"0", "0", "IBM-3278-2", 1},
        {"3", "1", "IBM-3278-5-E", 4},
    };
    for (const Row &r : rows) {
        App *app = NewApp();
        app_apply_settings(app, MakeSettings({{"emulate", "24"}, {"em3270idx", r.idx}, {"TE3270EnExAtt", r.ext}}));
        EXPECT_EQ(app->mode, APP_MODE_3270);
        EXPECT_EQ(app->block_te, app->te3270);
        EXPECT_EQ(app->te3270->ModelIndex, r.model);
        // The name is written back into the session's settings, so it is read from there and not
        // from the engine.
        EXPECT_EQ(app->settings->GetStdString("ibmterminalname"), r.want);
    }
    // A model index the engine does not have keeps the model.
    App *app = NewApp();
    app_apply_settings(app, MakeSettings({{"emulate", "24"}, {"em3270idx", "2"}}));
    app_apply_settings(app, MakeSettings({{"emulate", "24"}, {"em3270idx", "9"}}));
    // Index 2 gave ModelIndex 3 and model 4; the refused 9 leaves both the index and the name
    // standing.
    EXPECT_EQ(app->te3270->ModelIndex, 3);
    EXPECT_EQ(app->settings->GetStdString("ibmterminalname"), "IBM-3278-4");
}

TEST(SettingsApply, Emulate5250WritesTheTerminalName)
{
    App *app = NewApp();
    app_apply_settings(app, MakeSettings({{"emulate", "22"}, {"em5250idx", "0"}, {"FieldDots", "0"},
                                          {"DBCSStartChar", "["}, {"typeAheadDisabled", "1"}}));
    EXPECT_EQ(app->mode, APP_MODE_5250);
    EXPECT_EQ(app->block_te, app->te5250);
    // Unlike em3270idx, this index is stored without an offset, and the same number picks the name
    // from TerminalTypeName.
    EXPECT_EQ(app->ctrl5250->em5250idx, 0);
    EXPECT_EQ(app->ctrl5250->m_fieldDots, 0);
    // The setting is text but the engine keeps a single character. No end character is set here,
    // so that one is 0.
    EXPECT_EQ(app->te5250->dbcsStartChar, '[');
    EXPECT_EQ(app->te5250->dbcsEndChar, 0);
    EXPECT_EQ(app->te5250->typeAheadDisabled, 1);
    EXPECT_EQ(app->settings->GetStdString("ibmterminalname"), TerminalTypeName(0));
}

TEST(SettingsColors, PaletteNumbersOutsideTheirRangeLeaveTheDefaults)
{
    App *app = NewApp();
    app_apply_settings(app, MakeSettings({{"emulate", "11"}}));
    CharTE *te = app->char_te;
    // One unusable number spoils the pair: in "2" with "40" the foreground is fine, as the load
    // below shows, yet both halves stay unset. Unset means that all bits under TE_CELL_COLORS are
    // 1.
    for (auto pair : {std::pair<const char *, const char *>{"0", "16"}, {"17", "1"}, {"2", "40"}}) {
        app_apply_settings(app, MakeSettings({{"emulate", "11"}, {"colorfg0", pair.first}, {"colorbg0", pair.second}}));
        // Unset colours: every class shows the default colours.
        EXPECT_EQ(te->classes[0].color0 & TE_CELL_COLORS, TE_CELL_COLORS) << pair.first << "/" << pair.second;
    }
    app_apply_settings(app, MakeSettings({{"emulate", "11"}, {"colorfg0", "2"}, {"colorbg0", "3"}, {"colorfg4", "5"},
                                          {"RGBMap0", "FF8000"}, {"CursorColor", "1"}}));
    // Settings count colours from 1 and the cell word from 0, with the background from bit 28 and
    // the foreground from bit 24. So colorfg0 2 and colorbg0 3 are stored as 1 and 2.
    EXPECT_EQ(te->classes[0].color0 & TE_CELL_COLORS, (2u << 28) | (1u << 24));
    // Class 8 was given no colours in this load and shows those of class 0.
    EXPECT_EQ(te->classes[0x8].color0 & TE_CELL_COLORS, (2u << 28) | (1u << 24));
    // The number in a key is not the class index: colorfg4 lands in class 1. Its foreground 5 is
    // stored as 4, and the background is taken from colorbg0.
    EXPECT_EQ(te->classes[0x1].color0 & TE_CELL_COLORS, (2u << 28) | (4u << 24));
    EXPECT_EQ(te->palette[0], 0x0080FFu);
    // CursorColor 1 names palette entry 0, which RGBMap0 has just filled with FF8000, red in the
    // low byte.
    EXPECT_EQ(app->cursor_colour, 0x0080FFu);
    app_apply_settings(app, MakeSettings({{"emulate", "11"}, {"colorfg0", "2"}, {"colorbg0", "3"}, {"CursorColor", "99"}}));
    // The refused 99 leaves the cursor with the colour it had.
    EXPECT_EQ(app->cursor_colour, 0x0080FFu);

    App *b = NewApp();
    app_apply_settings(b, MakeSettings({{"emulate", "24"}, {"colorbg0", "2"}, {"3270colfg0", "3"},
                                        {"3270colfg1", "40"}, {"RGBMap2", "0x00010203"}}));
    // The first four characters of "0x00010203" are skipped, and 01, 02, 03 become 0x030201 in
    // entry 2. 3270colfg0 3 counts from 1 and so refers to that same entry.
    EXPECT_EQ(b->te3270->RgbMap[2], 0x030201u);
    EXPECT_EQ(b->te3270->fgTable[0], 0x030201u);
    // colorbg0 2 means map entry 1 and serves as the background of entry 0 and entry 12 alike.
    EXPECT_EQ(b->te3270->bgTable[0], b->te3270->RgbMap[1]);
    EXPECT_EQ(b->te3270->bgTable[12], b->te3270->RgbMap[1]);
    // Taken after a load that already carried the refused 40; loading the same number again must
    // not move the colour.
    BlockRgb before = b->te3270->fgTable[1];
    app_apply_settings(b, MakeSettings({{"emulate", "24"}, {"3270colfg1", "40"}}));
    EXPECT_EQ(b->te3270->fgTable[1], before);
}

TEST(SettingsCodePages, InAndOutOnlyWhenTheNameChangesDecTablesEveryTime)
{
    App *app = NewApp();
    const std::string cp = "STD 437 MS-DOS Latin US";
    app_apply_settings(app, MakeSettings({{"emulate", "11"}, {"cptrxin", cp}, {"cpdecsg", "VT200 Special Graphics Mapping"}}));
    CharTE *te = app->char_te;
    ASSERT_NE(te->settings.hostToChar, nullptr);
    ASSERT_NE(te->settings.decSpecial, nullptr);
    EXPECT_EQ(app->cp_in, cp);
    // Both tables are indexed by the host's byte: 0x41 is A and 0x71 is q. The entries are checked
    // to be non-zero, so an empty table cannot pass for a loaded one.
    const uint16_t in_a = te->settings.hostToChar[0x41], dec_q = te->settings.decSpecial[0x71];
    ASSERT_NE(in_a, 0);
    ASSERT_NE(dec_q, 0);
    // Marks in both tables show which ones the next application reloads.
    te->settings.hostToChar[0x41] = 1;
    te->settings.decSpecial[0x71] = 1;
    app_apply_settings(app, MakeSettings({{"emulate", "11"}, {"cptrxin", cp}, {"cpdecsg", "VT200 Special Graphics Mapping"}}));
    // The mark survives because cptrxin still has the name kept in cp_in, so the table is not
    // loaded again. The DEC table has lost its mark although its name did not change either.
    EXPECT_EQ(te->settings.hostToChar[0x41], 1);
    EXPECT_EQ(te->settings.decSpecial[0x71], dec_q);
    app_apply_settings(app, MakeSettings({{"emulate", "11"}, {"cptrxin", "STD 850 MS-DOS Multilingual"}}));
    // A different name brings a fresh table, which wipes the mark.
    EXPECT_NE(te->settings.hostToChar[0x41], 1);
    EXPECT_EQ(app->cp_in, "STD 850 MS-DOS Multilingual");

    // In 3270 mode the keyboard name picks the process's 3270 code page.
    App *b = NewApp();
    // The getter takes no App, because the code page is shared by the whole process. "Other"
    // follows French on purpose of the check: an unknown name must go back to 0 and not stay at 2.
    for (auto row : {std::pair<const char *, int>{"German", 3}, {"UK English", 7}, {"French", 2}, {"Other", 0}}) {
        app_apply_settings(b, MakeSettings({{"emulate", "24"}, {"cptrxin", row.first}}));
        EXPECT_EQ(Tn3270GetCodePage(), row.second) << row.first;
    }
    // This also leaves the shared code page at 0 for the tests that run after this one.
    app_apply_settings(b, MakeSettings({{"emulate", "24"}, {"cptrxin", "US English"}}));
    EXPECT_EQ(Tn3270GetCodePage(), 0);
}

TEST(SettingsFiles, NamesMustStayInTheirFolders)
{
    olvtest::TempDir data;
    App *app = NewApp();
    TraceCapture trace(TRACE_ERROR | TRACE_MACRO | TRACE_KEYBOARD);
    // One load mixes three names that lead out of their folders with one plain name, so a refusal
    // must not stop the remaining keys from being applied.
    app_apply_settings(app, MakeSettings({{"emulate", "11"}, {"MatchingFile", "../matching.json"},
                                          {"KeymapFile", "/etc/keymap.json"}, {"prnopt", "2"},
                                          {"prnfllst", "../../out.txt"}, {"prnopt3", "2"}, {"prnfllst3", "print3.txt"},
                                          {"prnftype3", "1"}, {"PrintStop3", "1"}, {"printpause3", "4"}}));
    EXPECT_EQ(trace.Count("[MatchingFile] must be a plain file name; refused."), 1) << trace.Text();
    EXPECT_EQ(trace.Count("[KeymapFile] must be a plain file name; refused."), 1) << trace.Text();
    EXPECT_EQ(trace.Count("[prnfllst] must be a plain file name; refused."), 1) << trace.Text();
    CharTE *te = app->char_te;
    // Keys without a number belong to destination 0 and those ending in 3 to destination 2. prnopt
    // 2 still selects type 1 here, but the refused name leaves fileName null.
    EXPECT_EQ(te->printDest[0].type, 1);
    EXPECT_EQ(te->printDest[0].fileName, nullptr);
    EXPECT_EQ(te->printDest[2].type, 1);
    ASSERT_NE(te->printDest[2].fileName, nullptr);
    EXPECT_STREQ(te->printDest[2].fileName, "print3.txt");
    EXPECT_EQ(te->printDest[2].openFlags & 0x3, 0x2);
    // stopValue is one higher than the setting: PrintStop3 1 gives 2.
    EXPECT_EQ(te->printDest[2].stopValue, 2);
    EXPECT_EQ(te->printDest[2].pauseSeconds, 4);
    // No page size was set, so these are the defaults.
    EXPECT_EQ(te->printDest[2].linesPerPage, 65);
    EXPECT_EQ(te->printDest[2].colsPerPage, 80);
    EXPECT_EQ(te->printDest[1].type, 4);  // prnopt 0: the printer
    app_apply_settings(app, MakeSettings({{"emulate", "11"}, {"prnopt2", "1"}, {"IgnorePrintStop2", "1"}, {"prnopt4", "5"}}));
    // prnopt and type are numbered differently: 1 gives type 4, 2 gives type 1 and 5 gives type 3.
    EXPECT_EQ(te->printDest[1].type, 4);
    EXPECT_EQ(te->printDest[1].ignoreStop, 1);
    EXPECT_EQ(te->printDest[3].type, 3);
    // Refused are an empty name, a leading dot, either kind of slash, a colon and a control
    // character.
    for (const char *bad : {"", ".hidden", "a/b", "a\\b", "c:x", "tab\there"})
        EXPECT_FALSE(app_plain_file_name(bad)) << bad;
    EXPECT_TRUE(app_plain_file_name("matching.json"));
}

TEST(SettingsFiles, MatchingFileLoadReportsFailure)
{
    olvtest::TempDir dir;
    App *app = NewApp();
    TraceCapture trace(TRACE_MACRO);
    EXPECT_FALSE(app_screen_load_config_file(app, dir / "missing.json"));
    EXPECT_EQ(trace.Count("app_screen_load_config_file: error loading [" + (dir / "missing.json") + "]"), 1)
        << trace.Text();
    olvtest::WriteFile(dir / "broken.json", "{\"screens\": [");
    EXPECT_FALSE(app_screen_load_config_file(app, dir / "broken.json"));
    // The capture spans the whole test, so this counts the missing file and the cut-off JSON
    // together.
    EXPECT_EQ(trace.Count("error loading"), 2);
    EXPECT_EQ(app->screens, nullptr);
    // Readable rules whose screens are no list are dropped; valid ones kept.
    olvtest::WriteFile(dir / "bad.json", "{\"screens\": {}}");
    // The result tells whether the file could be read and parsed. An object where the list belongs
    // still returns true, but its rules are dropped.
    EXPECT_TRUE(app_screen_load_config_file(app, dir / "bad.json"));
    EXPECT_EQ(trace.Count("app_screen_load_config_file: screens structure is invalid"), 1) << trace.Text();
    EXPECT_EQ(app->screens, nullptr);
    olvtest::WriteFile(dir / "rules.json", "{\"screens\": []}");
    EXPECT_TRUE(app_screen_load_config_file(app, dir / "rules.json"));
    // An empty list is valid and is kept, so screens is non-null even without a single rule.
    EXPECT_NE(app->screens, nullptr);
    EXPECT_FALSE(app_screen_load_config_file(app, dir / "missing.json"));
    // A failed load also drops the rules loaded before it, so the session does not go on with
    // those of another file.
    EXPECT_EQ(app->screens, nullptr);
}

TEST(SettingsProcedure, ChangeSettingsWritesAndApplies)
{
    App *app = NewApp();
    app_apply_settings(app, MakeSettings({{"emulate", "11"}}));
    json_value *bad = json_new_int(3);
    // Arguments that are not an object, here the number 3, are refused with -1.
    EXPECT_EQ(app_proc_change_settings(app, nullptr, bad), -1);
    json_release(bad);

    // The rows share one App and build on each other. Row 1 writes lines but holds back commtype,
    // which needs setUnsafeValues. Row 2 turns the safe values off, so 31 is ignored and 30
    // remains. Row 3 lets both through, giving 32 and 5.
    struct Row {
        const char *args;
        int rows;
        int commtype;
    } rows[] = {
        {R"({"args":{"settings":{"lines":"30","commtype":"5"}}})", 30, 0},
        {R"({"args":{"settings":{"lines":"31"},"setSafeValues":false}})", 30, 0},
        {R"({"args":{"settings":{"lines":"32","commtype":"5","n":7},"setUnsafeValues":true}})", 32, 5},
    };
    for (const Row &r : rows) {
        json_value *args = ParseJson(r.args);
        ASSERT_NE(args, nullptr) << r.args;
        EXPECT_EQ(app_proc_change_settings(app, nullptr, args), 0);
        // Released before the checks, so settings that still pointed into the arguments would not
        // hold up here.
        json_release(args);
        EXPECT_EQ(app->char_te->vlines, r.rows) << r.args;
        EXPECT_EQ(app->commtype, r.commtype) << r.args;
    }
    EXPECT_EQ(app->settings->GetString("n"), nullptr);  // only text members are written
}

} // namespace
