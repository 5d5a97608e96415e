// Screen matching rules: the model read from matching.json, their
// evaluation against a character screen, templates, hotspots and rewriting.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "base/ini_settings.h"
#include "base/json.h"
#include "support/json_text.h"
#include "base/trace.h"
#include "lib/ite/charte.h"
#include "lib/ite/te_emulator.h"
#include "server/directories.h"
#include "session/app.h"
#include "session/app_keys.h"
#include "session/app_settings.h"
#include "session/matching/vel_rewrite.h"
#include "session/matching/vel_screens.h"
#include "session/procs.h"
#include "session/settings_test_app.h"

using settingstest::TraceCapture;

namespace {

using olvtest::ParseJson;

// Serializes a value for comparison. A null result from json_serialize becomes an empty string,
// and the buffer it hands back is released here with free, so callers hold only the std::string
// copy.
std::string Text(const json_value *v)
{
    char *t = json_serialize(v);
    std::string s = t ? t : "";
    free(t);
    return s;
}

// One session object for the whole program, with a rewrite screen.
App *TheApp()
{
    // The lambda runs on the first call only, so every test that calls TheApp gets the same
    // object, along with whatever screen, rules and settings the previous test left. Such tests
    // therefore call Show and Install themselves before evaluating.
    static App *app = [] {
        App *a = settingstest::NewApp();
        app_register_procs();
        app_create_rewrite_app(a, 24, 80);
        return a;
    }();
    return app;
}

// Puts text on a cleared screen from the top-left corner.
void Show(App *app, const std::string &text)
{
    CharTE *te = app->char_te;
    TEClearScreen(te);
    // The prefix resets the attributes (ESC[0m) and homes the cursor (ESC[H), since the shared
    // terminal may still have either set from an earlier test. Locations in the tests count from
    // that corner. Text may carry its own escapes and needs "\r\n" to start a new row. The
    // unsigned loop variable keeps bytes above 127 from turning negative.
    for (unsigned char c : std::string("\x1b[0m\x1b[H") + text)
        TEProcessByte(te, c);
}

// Installs rules from JSON text on the App.
VelScreens *Install(App *app, const std::string &json)
{
    // The rules go through a real file, so each test also exercises the loader. A failed load is
    // recorded with EXPECT and does not stop the test, which is why some callers check
    // app->screens themselves.
    olvtest::TempDir dir;
    olvtest::WriteFile(dir / "matching.json", json);
    EXPECT_TRUE(app_screen_load_config_file(app, dir / "matching.json"));
    return app->screens;
}

// The arguments each VEL_PROC_DUMP_ARGS call traced, one a line.
std::vector<std::string> Dumps(const TraceCapture &trace)
{
    std::vector<std::string> out;
    std::string text = trace.Text();
    const std::string tag = "app_proc_dump_args: ";
    // Each hit yields the text between the tag and the end of its line, so "app_proc_dump_args: 1"
    // gives "1". If the last line has no newline, end is npos and substr simply takes the rest.
    // The next search starts one past the previous hit, so the same tag isn't found twice.
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        size_t end = text.find('\n', at);
        out.push_back(text.substr(at + tag.size(), end - at - tag.size()));
    }
    return out;
}

// Reads count cells of one row as text. Row and column are 0-based here, unlike the 1-based
// locations in the rules, and an empty cell (character 0) comes back as a space so that the result
// keeps its width.
std::string Row(CharTE *te, int row, int from, int count)
{
    std::string s;
    for (int c = from; c < from + count; c++) {
        int ch = TEGetCellChar(te, c, row);
        s += ch ? (char)ch : ' ';
    }
    return s;
}

// ---- the model ----

TEST(MatchingModel, LocationForms)
{
    // Edges are inclusive in the left/top/right/bottom form: 2 to 11 gives a width of 11 - 2 + 1 =
    // 10, and 3 to 4 a height of 2. Arrays may stop after the position or add just the block flag;
    // the size then stays -1 and complete() is false. A one-element array sets nothing, not even
    // x.
    struct Case {
        const char *json;
        int x, y, w, h;
        bool block, complete;
    } cases[] = {
        {R"({"x":3,"y":5,"w":10,"h":1})", 3, 5, 10, 1, false, true},
        {R"({"left":2,"top":3,"right":11,"bottom":4,"block":true})", 2, 3, 10, 2, true, true},
        {"[3,5]", 3, 5, -1, -1, false, false},
        {"[3,5,true]", 3, 5, -1, -1, true, false},
        {"[3,5,10,1,true]", 3, 5, 10, 1, true, true},
        {"[3]", -1, -1, -1, -1, false, false},
    };
    for (const Case &c : cases) {
        JsonRef j = ParseJson(c.json);
        VelLocation l(j.get());
        EXPECT_EQ(l.x, c.x) << c.json;
        EXPECT_EQ(l.y, c.y) << c.json;
        EXPECT_EQ(l.w, c.w) << c.json;
        EXPECT_EQ(l.h, c.h) << c.json;
        EXPECT_EQ(l.block, c.block) << c.json;
        EXPECT_EQ(l.complete(), c.complete) << c.json;
    }
}

TEST(MatchingModel, AttributesAndColourNames)
{
    // The and-mask clears bits of a cell's first word and the or-mask sets them. The foreground
    // sits in bits 24-27 and the background in bits 28-31, so light red (12) clears 0x0F000000 and
    // sets 12 << 24. Setting bold needs only an or bit, while "underline":false needs only a
    // cleared bit. An unknown colour name or attribute leaves both masks alone, and colour names
    // ignore case.
    struct Case {
        const char *json;
        uint32_t and0, or0;
        int fg, bg;
    } cases[] = {
        {R"({"foreground":"LiGhT rEd"})", ~0x0F000000u, 12u << 24, 12, -1},
        {R"({"foreground":"mauve"})", ~0u, 0, -1, -1},
        {R"({"background":"blue","bold":true,"underline":false})", ~(0xF0000000u | 0x200000u),
         (1u << 28) | 0x100000u, -1, 1},
        {R"({"hotspot":true,"italic":true})", ~0u, 0x8000u, -1, -1},
        {R"({"foreground":"DEFAULT"})", ~0x0F000000u, 0, 16, -1},
    };
    for (const Case &c : cases) {
        JsonRef j = ParseJson(c.json);
        VelRewriteAttribute a(j.get());
        EXPECT_TRUE(a.given);
        EXPECT_EQ(a.andMask0, c.and0) << c.json;
        EXPECT_EQ(a.orMask0, c.or0) << c.json;
        EXPECT_EQ(a.foreground, c.fg) << c.json;
        EXPECT_EQ(a.background, c.bg) << c.json;
    }
    // The default foreground has no fixed bits to set, which is why its orMask0 is 0 above.
    // orWord0 takes them from the word it is given: of 0x3A000000 it keeps the foreground nibble A
    // and drops the background nibble 3.
    JsonRef d = ParseJson(R"({"foreground":"default"})");
    EXPECT_EQ(VelRewriteAttribute(d.get()).orWord0(0x3A000000u), 0x0A000000u);
}

TEST(MatchingModel, ScreensFlagsAndHooks)
{
    VelScreens rules;
    // The first screen holds near misses: condition names are case sensitive, so "ANY" falls back
    // to ALL, and the string "true" is not accepted as a flag. The second leaves out
    // unmatchedContinue, which then defaults to true. The third uses short forms: a regex directly
    // on the screen becomes its single match, one destination object stands for a list, and
    // "arguments" works like "args".
    JsonRef j = ParseJson(R"({"screens":[
        {"matchCondition":"ANY","matchedContinue":"true","unmatchedContinue":false,"matches":"a"},
        {"matchCondition":"any","matches":["a",{"regex":"b"}]},
        {"matchCondition":"none","regex":"c",
         "destinations":{"matched":{"proc":"P","arguments":{"x":1}},
                         "unmatched":[{"rewrite":[{"text":"T"}]}]}}]})");
    ASSERT_TRUE(rules.fromJson(j.get()));
    ASSERT_EQ(rules.screens.size(), 3u);
    EXPECT_EQ(rules.dataThreshold, 10);
    EXPECT_EQ(rules.screens[0]->matchCondition, VelScreen::ALL);
    EXPECT_FALSE(rules.screens[0]->matchedContinue);
    EXPECT_FALSE(rules.screens[0]->unmatchedContinue);
    EXPECT_EQ(rules.screens[1]->matchCondition, VelScreen::ANY);
    EXPECT_EQ(rules.screens[1]->matches.size(), 2u);
    EXPECT_TRUE(rules.screens[1]->unmatchedContinue);
    VelScreen *s = rules.screens[2];
    EXPECT_EQ(s->matchCondition, VelScreen::NONE);
    ASSERT_EQ(s->matches.size(), 1u);
    ASSERT_EQ(s->matchedDestinations.size(), 1u);
    EXPECT_EQ(s->matchedDestinations[0]->procName, "P");
    EXPECT_EQ(Text(s->matchedDestinations[0]->args.get()), R"({"x":1})");
    ASSERT_EQ(s->unmatchedDestinations.size(), 1u);
    // A destination with "rewrite" and no "proc" becomes a call of the rewrite proc, with the
    // whole destination object as its arguments.
    EXPECT_EQ(s->unmatchedDestinations[0]->procName, "VEL_PROC_TERMINAL_REWRITE");
    EXPECT_EQ(Text(s->unmatchedDestinations[0]->args.get()), R"({"rewrite":[{"text":"T"}]})");
}

TEST(MatchingModel, FileShapesAndOptions)
{
    // A bare array is a valid file, but an object needs "screens" to be an array. The threshold is
    // 10 without screenOptions, yet 0 when screenOptions is present and lacks dataThreshold.
    // Giving rewriteOptions a size turns rewriting on unless "enabled" is false.
    struct Case {
        const char *json;
        bool valid;
        int threshold, w, h;
        bool enabled;
    } cases[] = {
        {"[]", true, 10, 0, 0, false},
        {R"({"screens":{}})", false, 10, 0, 0, false},
        {R"({"description":"x"})", false, 10, 0, 0, false},
        {R"({"screens":[],"screenOptions":{}})", true, 0, 0, 0, false},
        {R"({"screens":[],"screenOptions":{"dataThreshold":-1},"rewriteOptions":{"w":80,"h":24}})", true, -1, 80,
         24, true},
        {R"({"screens":[],"rewriteOptions":{"w":80,"h":24,"enabled":false}})", true, 10, 80, 24, false},
    };
    for (const Case &c : cases) {
        VelScreens rules;
        JsonRef j = ParseJson(c.json);
        EXPECT_EQ(rules.fromJson(j.get()), c.valid) << c.json;
        EXPECT_EQ(rules.dataThreshold, c.threshold) << c.json;
        EXPECT_EQ(rules.rewriteWidth, c.w) << c.json;
        EXPECT_EQ(rules.rewriteHeight, c.h) << c.json;
        EXPECT_EQ(rules.rewriteEnabled, c.enabled) << c.json;
    }
}

TEST(MatchingModel, WrittenBackReadsTheSame)
{
    // Mixes short and long forms, such as a plain string as a match, array locations and "args",
    // so that the writer has to express each of them in a form the reader accepts again.
    const char *file = R"({"description":"d","cursorTypeMatched":"lock","cursorTypeUnmatched":"follow",
        "screenOptions":{"dataThreshold":3},"rewriteOptions":{"w":80,"h":24},
        "screens":[{"description":"s","matchCondition":"any","debug":true,"readTitle":true,
          "matches":["Log(in)?:",{"regex":"x","location":[[1,2,3,4,true]],"attributes":{"bold":true,
              "foreground":"yellow"},"trimEnd":true,"optional":true}],
          "itemGroups":{"user":{"location":[1,1,10,1]}},
          "destinations":{"matched":[{"proc":"VEL_PROC_DUMP_ARGS","args":{"a":[1,2]}}],"unmatched":[]}}]})";
    VelScreens first;
    JsonRef j = ParseJson(file);
    ASSERT_TRUE(first.fromJson(j.get()));
    EXPECT_EQ(first.cursorTypeMatched, CURSOR_LOCK);
    json_value *written = first.toJson();
    std::string once = Text(written);
    VelScreens second;
    ASSERT_TRUE(second.fromJson(written));
    // Released only after the second model has read it. The comparison is between two written
    // texts rather than with the source, because the writer need not reproduce the short forms
    // used there.
    json_release(written);
    json_value *again = second.toJson();
    EXPECT_EQ(Text(again), once);
    json_release(again);
    EXPECT_EQ(second.cursorTypeMatched, CURSOR_LOCK);
    EXPECT_EQ(second.dataThreshold, 3);
    // Equal texts alone would also result if the writer dropped a flag both times, so two of the
    // flags are looked up in the first text directly.
    EXPECT_NE(once.find("\"readTitle\":true"), std::string::npos);
    EXPECT_NE(once.find("\"optional\":true"), std::string::npos);
}

// ---- evaluation ----

struct EvalCase {
    // Becomes the test's name suffix, so it must be unique and made of letters and digits only.
    const char *name;
    // Bytes passed to Show, where "\r\n" starts the next row.
    const char *screen;
    std::string rules;
    // An empty list means that no dump destination may run at all.
    std::vector<std::string> dumps;  // the traced arguments, in order
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as EvalCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const EvalCase &c, std::ostream *os) { *os << c.name; }

class MatchingEval : public ::testing::TestWithParam<EvalCase> {};

// Evaluates one rule set once against one screen. The capture starts after Install, so nothing
// traced while loading can enter the comparison.
TEST_P(MatchingEval, TracesItsDestinations)
{
    const EvalCase &c = GetParam();
    App *app = TheApp();
    Show(app, c.screen);
    Install(app, c.rules);
    ASSERT_NE(app->screens, nullptr);
    TraceCapture trace(TRACE_MACRO);
    app_screens_process(app);
    std::vector<std::string> want;
    // Expected texts are parsed and serialized again before comparing, so spacing and key order in
    // a case need not follow the traced text.
    for (const std::string &d : c.dumps)
        want.push_back(Text(ParseJson(d).get()));
    EXPECT_EQ(Dumps(trace), want) << trace.Text();
}

// A fragment without outer braces, meant to be spliced into a screen object after a comma.
const char *kDump = R"("destinations":[{"proc":"VEL_PROC_DUMP_ARGS","args":{"n":1}}])";

std::string Rules(const std::string &screens) { return "[" + screens + "]"; }

// Matched destinations trace an object holding the item groups and the arguments, while unmatched
// ones trace the bare arguments, such as "u". When the first match of an "all" screen fails,
// neither list runs. Locations are 1-based: in "user: bob" the name starts at x 7. Trimming
// shortens matchedString but not the location, so "abc   " keeps w 6. An "item" template replaces
// the whole argument object by its expansion. The J delimiter is needed where a pattern contains a
// parenthesis followed by a quote, which would end a plain raw string.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchingEval,
    ::testing::Values(
        EvalCase{"AnyFindsTheTextAnywhere", "Hello\r\n   Login: ",
                 "[{\"matchCondition\":\"any\",\"matches\":\"Login:\"," + std::string(kDump) + "}]",
                 {R"({"itemGroups":{},"args":{"n":1}})"}},
        EvalCase{"OnlyTheFirstMatchingScreenRuns", "Login:",
                 R"([{"matches":"Login","destinations":[{"proc":"VEL_PROC_DUMP_ARGS","args":1}]},
                     {"matches":"Login","destinations":[{"proc":"VEL_PROC_DUMP_ARGS","args":2}]}])",
                 {R"({"itemGroups":{},"args":1})"}},
        EvalCase{"MatchedContinueGoesOn", "Login:",
                 R"([{"matches":"Login","matchedContinue":true,"destinations":[{"proc":"VEL_PROC_DUMP_ARGS","args":1}]},
                     {"matches":"Login","destinations":[{"proc":"VEL_PROC_DUMP_ARGS","args":2}]}])",
                 {R"({"itemGroups":{},"args":1})", R"({"itemGroups":{},"args":2})"}},
        EvalCase{"AllWithTheFirstFailingRunsNothing", "Login:",
                 R"([{"matches":["Password","Login"],"destinations":{
                     "matched":{"proc":"VEL_PROC_DUMP_ARGS","args":"m"},
                     "unmatched":{"proc":"VEL_PROC_DUMP_ARGS","args":"u"}}}])",
                 {}},
        EvalCase{"AnyWithoutHitsRunsUnmatched", "Login:",
                 R"([{"matchCondition":"any","matches":["Password"],"destinations":{
                     "matched":{"proc":"VEL_PROC_DUMP_ARGS","args":"m"},
                     "unmatched":{"proc":"VEL_PROC_DUMP_ARGS","args":"u"}}}])",
                 {R"("u")"}},
        EvalCase{"UpperCaseAnyActsAsAll", "Login:",
                 R"([{"matchCondition":"ANY","matches":["Password","Login"],
                      "destinations":[{"proc":"VEL_PROC_DUMP_ARGS","args":"m"}]}])",
                 {}},
        EvalCase{"NoneMatchesWithoutHits", "Login:",
                 R"([{"matchCondition":"none","matches":["Password"],
                      "destinations":[{"proc":"VEL_PROC_DUMP_ARGS","args":"m"}]}])",
                 {R"({"itemGroups":{},"args":"m"})"}},
        EvalCase{"ItemGroupByLocation", "0123456789abc",
                 R"([{"matches":"abc","itemGroups":{"first":{"location":[1,1,10,1]}},
                      "destinations":[{"proc":"VEL_PROC_DUMP_ARGS"}]}])",
                 {R"({"args":null,"itemGroups":{"first":[{"":{"location":{"description":"No Description","x":1,"y":1,"w":10,"h":1,"block":false},"matchedString":"0123456789"}}]}})"}},
        EvalCase{"NamedGroupGivesTwoKeys", "user: bob",
                 R"J([{"matches":"user","itemGroups":{"u":{"regex":"user: (?<user>\\w+)"}},
                      "destinations":[{"proc":"VEL_PROC_DUMP_ARGS"}]}])J",
                 {R"({"args":null,"itemGroups":{"u":[{"user":{"matchedString":"bob","location":{"description":"No Description","x":7,"y":1,"w":3,"h":1,"block":false}},"":{"matchedString":"user: bob","location":{"description":"No Description","x":1,"y":1,"w":9,"h":1,"block":false}}}]}})"}},
        EvalCase{"TrimEndDropsTrailingBlanks", "name:abc   |",
                 R"([{"matches":"name","itemGroups":{"v":{"regex":"abc   ","trimEnd":true}},
                      "destinations":[{"proc":"VEL_PROC_DUMP_ARGS"}]}])",
                 {R"({"args":null,"itemGroups":{"v":[{"":{"matchedString":"abc","location":{"description":"No Description","x":6,"y":1,"w":6,"h":1,"block":false}}}]}})"}},
        EvalCase{"StringContinueFlagIsIgnored", "Login:",
                 R"([{"matches":"Login","matchedContinue":"true","destinations":[{"proc":"VEL_PROC_DUMP_ARGS","args":1}]},
                     {"matches":"Login","destinations":[{"proc":"VEL_PROC_DUMP_ARGS","args":2}]}])",
                 {R"({"itemGroups":{},"args":1})"}},
        EvalCase{"MatchOutsideItsLocationDoesNotCount", "Login:\r\nLogin:",
                 R"([{"matches":[{"regex":"Login","location":[1,2,80,1]}],
                      "destinations":[{"proc":"VEL_PROC_DUMP_ARGS","args":"row2"}]}])",
                 {R"({"itemGroups":{},"args":"row2"})"}},
        EvalCase{"ItemTemplateExpandsFromContext", "Login:",
                 R"([{"matches":"Login","destinations":[{"proc":"VEL_PROC_DUMP_ARGS","args":{"item":"Cost: $$5\\n"}}]}])",
                 {R"({"itemGroups":{},"args":"Cost: $5\n"})"}}),
    [](const ::testing::TestParamInfo<EvalCase> &i) { return std::string(i.param.name); });

TEST(MatchingEngine, ClampsLocationsOutsideTheScreen)
{
    App *app = TheApp();
    Show(app, "MENU here");
    // The values cover zero, negative, past the last row, far larger than the screen, and close to
    // the limits of int, where a sum such as x + w no longer fits.
    for (const char *loc : {"[0,0,5,1]", "[-5,-5,1000000,1000000]", "[1,300,10,1]", "[2147483647,2147483647,2147483647,2147483647]",
                            "[-2147483647,1,-2147483647,2]"}) {
        // Puts the same location everywhere a rule can hold one: a bare match, a regex match, an
        // attribute match, an item group and a rewrite text. Each of them has to cope with it.
        std::string rules = std::string(R"([{"matches":[{"location":)") + loc + R"(},{"regex":"MENU","location":)" + loc +
                            R"(},{"attributes":{"bold":false},"location":)" + loc + R"(}],"matchCondition":"none",
            "itemGroups":{"g":{"location":)" + loc + R"(}},
            "destinations":[{"rewrite":[{"group":"g","item":"$&"},{"text":"x","location":)" + loc + R"(}]}]}])";
        Install(app, rules);
        app_screens_process(app);
        // No rule here defines a hotspot, so a click must report false whatever the location was
        // clamped to.
        EXPECT_FALSE(app_screens_click(app, 1, 1)) << loc;
    }
}

TEST(MatchingEngine, BadPatternsAreTracedAndFindNothing)
{
    App *app = TheApp();
    Show(app, "Login:");
    // TRACE_ERROR is captured besides TRACE_MACRO, and before Install, so that messages from
    // loading and from evaluating are both counted.
    TraceCapture trace(TRACE_MACRO | TRACE_ERROR);
    Install(app, R"([{"matches":"(unclosed","destinations":[{"proc":"VEL_PROC_DUMP_ARGS"}]},
                     {"matches":[{"regex":"(unclosed"}],"matchCondition":"any","unmatchedContinue":true},
                     {"matches":"Login","destinations":[{"proc":"VEL_PROC_DUMP_ARGS","args":"ok"}]}])");
    app_screens_process(app);
    app_screens_process(app);
    // The screen is evaluated twice with two bad patterns in the rules, and each message still has
    // to appear exactly twice in total, not once per pattern and evaluation.
    EXPECT_EQ(trace.Count("VelMatch::_compileRegex ERROR: "), 2);
    EXPECT_EQ(trace.Count("VelMatch::runMatch: invalid object state"), 2);
    EXPECT_EQ(Dumps(trace).size(), 2u);  // the third screen, once per evaluation
}

TEST(MatchingEngine, CatastrophicPatternGivesUpAndCountsNoHit)
{
    App *app = TheApp();
    std::string screen;
    // Fills 24 rows with 22 letters each and no "b". A run of n letters can be split into groups
    // in 2^(n-1) ways, about two million for 22, and (a+)+b fails on each of them. The last row
    // has no line break, which would scroll a 24-row screen.
    for (int r = 0; r < 24; r++)
        screen += std::string(22, 'a') + (r < 23 ? "\r\n" : "");
    Show(app, screen);
    TraceCapture trace(TRACE_MACRO | TRACE_ERROR);
    Install(app, R"([{"matches":"(a+)+b","matchCondition":"any","destinations":{"unmatched":{"proc":"VEL_PROC_DUMP_ARGS","args":"none"}}}])");
    app_screens_process(app);
    EXPECT_EQ(trace.Count("VelMatch::searchRegex: ERROR: retry-limit-in-search over"), 1) << trace.Text();
    // A search that gives up counts as no hit, so the "any" condition fails and the unmatched
    // destination runs with its bare arguments.
    EXPECT_EQ(Dumps(trace), std::vector<std::string>{"\"none\""});
}

TEST(MatchingEngine, ChangingTheMatchingFileMidEvaluationTakesEffectAfterIt)
{
    App *app = TheApp();
    olvtest::TempDir data;
    // The setting below names only "next.json"; the file is placed in the macros folder of the
    // data directory, so both must exist before the evaluation.
    ASSERT_EQ(mkdir((data / "macros").c_str(), 0700), 0);
    set_directory(OLV_DIR_DATA, data.path.c_str(), true);
    olvtest::WriteFile(data.path + "/macros/next.json",
                       R"([{"matches":"Login","destinations":[{"proc":"VEL_PROC_DUMP_ARGS","args":"next"}]}])");
    // VEL_PROC_CHANGE_SETTINGS needs settings to change, and the shared App may not have been
    // given any yet.
    if (!app->settings)
        app_set_dict(app, new IniSettings());
    Show(app, "Login:");
    Install(app, R"([{"matches":"Login","matchedContinue":true,"destinations":[
                        {"proc":"VEL_PROC_CHANGE_SETTINGS","args":{"settings":{"MatchingFile":"next.json"}}},
                        {"proc":"VEL_PROC_DUMP_ARGS","args":"first"}]},
                     {"matches":"Login","destinations":[{"proc":"VEL_PROC_DUMP_ARGS","args":"second"}]}])");
    TraceCapture trace(TRACE_MACRO);
    // Kept only to compare addresses afterwards. It must not be dereferenced once the evaluation
    // has replaced the rules.
    VelScreens *before = app->screens;
    app_screens_process(app);
    EXPECT_NE(app->screens, before);
    Show(app, "Login:");  // applying settings may have reset the screen
    app_screens_process(app);
    // "first" comes after the settings change in the same destination list and "second" belongs to
    // the next screen of the old rules, so the old set runs to its end. "next" can only come from
    // the second evaluation.
    EXPECT_EQ(Dumps(trace), (std::vector<std::string>{R"({"args":"first","itemGroups":{}})",
                                                      R"({"args":"second","itemGroups":{}})",
                                                      R"({"args":"next","itemGroups":{}})"}))
        << trace.Text();
    // The App is shared by later tests, and the temporary data directory belongs to this one, so
    // the setting must not keep naming a file in it.
    app->settings->SetString("MatchingFile", "");
}

TEST(MatchingEngine, TemplateSequences)
{
    JsonRef data = ParseJson(R"({"user":{"matchedString":"bob"},"":{"matchedString":"all"}})");
    // $& is the text stored under the empty key and $+{name} the text of a named group. A
    // backslash followed by n, r or a backslash becomes that character. Unknown sequences vanish
    // together with their letter, so "x$?y\qz" leaves "xyz". A missing name, $+ without a brace
    // and an unclosed brace all expand to nothing.
    struct Case {
        const char *templ, *out;
    } cases[] = {
        {"Hello $+{user}!", "Hello bob!"}, {"Cost: $$5", "Cost: $5"}, {"[$&]", "[all]"},
        {"a\\nb\\r\\\\", "a\nb\r\\"},      {"x$?y\\qz", "xyz"},       {"$+{missing}|$+x|$+{cut", "||"},
    };
    for (const Case &c : cases) {
        std::string out;
        expandTemplate(out, nullptr, c.templ, data.get());
        EXPECT_EQ(out, c.out) << c.templ;
    }
}

// ---- rewriting and hotspots ----

TEST(MatchingRewrite, TextLandsAtItsLocationOrTheOrigin)
{
    App *app = TheApp();
    // Rewrites land on the rewrite App's own terminal; the host screen only supplies the text to
    // match.
    CharTE *rte = app->rewrite_app->char_te;
    Show(app, "Main menu");
    Install(app, R"([{"matches":"menu","destinations":[{"rewrite":[
        {"clear":true,"text":"MENU","location":[10,2]},{"text":"top"}]}]}])");
    app_screens_process(app);
    // Location [10,2] is 1-based, so the text starts at cell (9, 1) in the 0-based terms of Row.
    // The blank checked next shows that it starts no earlier, and the item without a location
    // begins at cell (0, 0).
    EXPECT_EQ(Row(rte, 1, 9, 4), "MENU");
    EXPECT_EQ(Row(rte, 1, 8, 1), " ");
    EXPECT_EQ(Row(rte, 0, 0, 3), "top");
}

TEST(MatchingRewrite, WholeMatchCopiesCellsAndMapsTheCursor)
{
    App *app = TheApp();
    CharTE *rte = app->rewrite_app->char_te;
    CharTE *te = app->char_te;
    Show(app, "\r\nuser: \x1b[1mbob\x1b[0m");
    TraceCapture trace(TRACE_MACRO);
    Install(app, R"([{"matches":"user","itemGroups":{"u":{"regex":"bob"}},"destinations":[{"rewrite":[
        {"clear":true,"group":"u","item":"$&","attributes":{"underline":true}},
        {"group":"absent","item":"$&"}]}]}])");
    app_screens_process(app);
    // "user: " takes columns 0 to 5 of the second row, so "bob" covers 6 to 8. An item of exactly
    // "$&" copies cells rather than plain text: the bold of the host cells survives and the item's
    // underline bit is added on top, while the second word stays equal.
    for (int c = 6; c < 9; c++) {
        TECell src = TEGetCell(te, c, 1), dst = TEGetCell(rte, c, 1);
        EXPECT_EQ(dst.w0, src.w0 | 0x200000u) << c;
        EXPECT_EQ(dst.w1, src.w1) << c;
    }
    EXPECT_EQ(Row(rte, 1, 6, 3), "bob");
    // One entry for each copied cell. An entry packs two positions, each as a column byte and a
    // row byte; here both are column 6, row 1, giving 0x01060106, because without a location the
    // copy stays where the match was.
    ASSERT_EQ(app->screens->cursorMapCount, 3);
    EXPECT_EQ(app->screens->cursorMap[0], 6u | 1u << 8 | 6u << 16 | 1u << 24);
    // An unknown group is traced and skipped, and the rewrite of the other item still stands.
    EXPECT_EQ(trace.Count("Could not locate item group \"absent\""), 1);
}

TEST(MatchingRewrite, HotspotRunsOnlyForClicksInsideIt)
{
    App *app = TheApp();
    Show(app, "Main menu");
    Install(app, R"([{"matches":"menu","destinations":[{"rewrite":[
        {"text":"MENU","location":[10,2,4,1],"hotspot":{"proc":"VEL_PROC_DUMP_ARGS","args":{"hit":1}}}]}]}])");
    // Click positions are 1-based like locations: x 10 with width 4 covers columns 10 to 13, so 9
    // and 14 are the first misses on either side and row 3 misses below.
    struct Case {
        int col, row;
        size_t dumps;
    } cases[] = {{11, 2, 1}, {10, 2, 1}, {13, 2, 1}, {9, 2, 0}, {14, 2, 0}, {11, 3, 0}};
    for (const Case &c : cases) {
        // A fresh capture for each click, so that the count never includes dumps of an earlier
        // one.
        TraceCapture trace(TRACE_MACRO);
        EXPECT_EQ(app_screens_click(app, c.col, c.row), c.dumps > 0) << c.col << "," << c.row;
        std::vector<std::string> d = Dumps(trace);
        EXPECT_EQ(d.size(), c.dumps) << c.col << "," << c.row;
        if (!d.empty())
            EXPECT_EQ(d[0], R"({"args":{"hit":1}})");
    }
    // The rewrite screen's clicks test its parent's hotspots too.
    TraceCapture trace(TRACE_MACRO);
    EXPECT_TRUE(app_screens_click(app->rewrite_app, 11, 2));
    EXPECT_EQ(Dumps(trace).size(), 1u);
}

TEST(MatchingRewrite, SelfRegisteringHotspotReturns)
{
    App *app = TheApp();
    Show(app, "Main menu");
    // Running the outer hotspot rewrites the same two cells and registers another hotspot there,
    // so the list grows while testHotspots is still working through it.
    Install(app, R"([{"matches":"menu","destinations":[{"rewrite":[
        {"text":"GO","location":[1,1,2,1],"hotspot":{"rewrite":[
            {"text":"GO","location":[1,1,2,1],"hotspot":{"rewrite":[{"text":"GO","location":[1,1,2,1]}]}}]}}]}]}])");
    VelScreens *rules = app->screens;
    // This test calls processScreen and testHotspots directly, so it raises busy around them
    // itself and has to lower it again at the end.
    rules->busy++;
    rules->processScreen(app);
    size_t before = rules->hotspots.size();
    EXPECT_TRUE(rules->testHotspots(1, 1));
    // A larger list proves that the click really ran the hook and registered the inner hotspot,
    // not just that the call returned.
    EXPECT_GT(rules->hotspots.size(), before);
    rules->busy--;
}

TEST(MatchingRewrite, StreamHotspotSpansRows)
{
    VelScreens rules;
    // A stream area needs the row width to know where it wraps; these rules were never attached to
    // a screen, so it is set by hand.
    rules.cols = 80;
    JsonRef hook = ParseJson(R"({"proc":"VEL_PROC_NOT_THERE"})");
    // With block false the area runs on like text: from column 10 of row 1 to the row's end at 80,
    // then from column 1 of row 2 to column 10 + 5 - 1 = 14. A block would have missed (80, 1) and
    // (1, 2).
    rules.registerHotspots(hook.get(), JsonRef(), VelLocation(10, 1, 5, 2, false));
    struct Case {
        int col, row;
        bool hit;
    } cases[] = {{80, 1, true}, {9, 1, false}, {10, 1, true}, {1, 2, true}, {14, 2, true}, {15, 2, false}};
    for (const Case &c : cases)
        EXPECT_EQ(rules.testHotspots(c.col, c.row), c.hit) << c.col << "," << c.row;
}

TEST(MatchingRewrite, CursorMovesTestHotspotsInCellsOrPixels)
{
    App *app = TheApp();
    Show(app, "Main menu");
    Install(app, R"([{"matches":"menu","destinations":[{"rewrite":[
        {"text":"MENU","location":[10,2,4,1],"hotspot":{"proc":"VEL_PROC_DUMP_ARGS","args":{"hit":1}}}]}]}])");
    CharTE *te = app->char_te;
    // The pixel cases multiply by the cell size; with a width of 0 they would all fall on the same
    // column.
    ASSERT_GT(te->vid.cellWidth, 0);
    // Kind -1 passes cells and kind 0 passes pixels. The extra pixel puts the point just past a
    // cell's edge, inside the cell: index 10 is column 11, within the hotspot's 10 to 13, and
    // index 8 is column 9, just left of it.
    struct Case {
        int kind, x, y;
        size_t dumps;
    } cases[] = {
        {-1, 10, 1, 1},  // cells, 0-based: column 11, row 2
        {-1, 8, 1, 0},
        {0, 10 * te->vid.cellWidth + 1, 1 * te->vid.cellHeight + 1, 1},
        {0, 8 * te->vid.cellWidth + 1, 1 * te->vid.cellHeight + 1, 0},
    };
    for (const Case &c : cases) {
        TraceCapture trace(TRACE_MACRO);
        app_set_cursor(app, c.kind, c.x, c.y);
        EXPECT_EQ(Dumps(trace).size(), c.dumps) << c.kind << " " << c.x << "," << c.y;
    }
}

TEST(MatchingRewrite, MirroredCursorFollowsTheCopiedCells)
{
    App *app = TheApp();
    Show(app, "\r\n    name: abc");
    Install(app, R"([{"matches":"name","itemGroups":{"v":{"regex":"abc"}},"destinations":[{"rewrite":[
        {"group":"v","item":"$&","location":[20,5]}]}]}])");
    // The rewrite has to run first, since it records which host cells were copied where, and
    // mirroring the cursor relies on that.
    app_screens_process(app);
    CharTE *rte = app->rewrite_app->char_te;
    // Host cell (11, 1), the "b", was copied to (20, 4) of the rewrite screen.
    EXPECT_EQ(app_mirror_cursor(app->char_te, 11, 1), 1);
    // "abc" starts at host column 10 and its copy at 0-based column 19, so the cursor keeps its
    // offset of 11 - 10 = 1 and lands on 20. Row 5 of the location is row 4 here.
    EXPECT_EQ(rte->cursorCol, 20);
    EXPECT_EQ(rte->cursorRow, 4);
    EXPECT_EQ(Row(rte, 4, 19, 3), "abc");
}

}  // namespace
