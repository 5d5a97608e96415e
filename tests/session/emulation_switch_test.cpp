// Switching between the three engines, resizing the pixel area and the
// character screen, and the banner line of a 3270 screen.
#include <gtest/gtest.h>

#include <string>

#include "base/ini_settings.h"
#include "base/trace.h"
#include "lib/ite/blockte.h"
#include "lib/ite/charte.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/tn3270.h"
#include "lib/ite/tn3270_tables.h"
#include "session/app.h"
#include "session/app_settings.h"
#include "session/settings_test_app.h"

using settingstest::MakeSettings;
using settingstest::NewApp;
using settingstest::TraceCapture;

namespace {

// The trace text that marks a forced resize; the tests count how often it occurs.
const char kForced[] = "force=1";

TEST(EmulationSwitch, EachSwitchOutOfABlockModeResizesOnce)
{
    App *app = NewApp();
    app_apply_settings(app, MakeSettings({{"emulate", "11"}}));
    ASSERT_EQ(app->char_te->settings.emulatorType, TE_EMU_LINUX);

    // The rows run in order on one session object, each starting in the mode the row before left.
    // Going from 24 to 25 stays in 3270 mode and forces nothing, while 25 to 11 leaves it and
    // forces one resize.
    struct Step {
        int emulate;
        AppMode mode;
        // A pointer to member, so the record is looked up in the session when the row is checked,
        // not when the table is built.
        BlockTE *App::*block;  // the current block record, null in character mode
        int forced;            // forced resizes of the switch itself
    } steps[] = {
        {22, APP_MODE_5250, &App::te5250, 1},
        {24, APP_MODE_3270, &App::te3270, 1},
        {25, APP_MODE_3270, &App::te3270, 0},  // same mode: the model again, no resize
        {11, APP_MODE_CHAR, nullptr, 1},
        {10, APP_MODE_CHAR, nullptr, 0},
    };
    for (const Step &s : steps) {
        // A fresh capture for each row, so the count covers that one switch.
        TraceCapture trace(TRACE_RESIZE);
        app_set_emulation(app, s.emulate);
        EXPECT_EQ(app->mode, s.mode) << s.emulate;
        if (s.block) {
            EXPECT_EQ(app->block_te, app->*s.block) << s.emulate;
        }
        EXPECT_EQ(trace.Count(kForced), s.forced) << s.emulate << "\n" << trace.Text();
    }
    // The last step forced no resize, yet it still had to change the emulator type from Linux to
    // VT100.
    EXPECT_EQ(app->char_te->settings.emulatorType, TE_EMU_VT100);
}

TEST(EmulationSwitch, EnginesKeepTheirOwnStateAcrossSwitches)
{
    App *app = NewApp();
    app_apply_settings(app, MakeSettings({{"emulate", "24"}, {"em3270idx", "0"}}));
    ASSERT_EQ(app->mode, APP_MODE_3270);
    app_write_3270_banner(app, 3, "KEPT");
    // Row 3 starts after two full rows of 80, at 160. The field attribute takes that cell, so the
    // text begins at 161.
    const int at = 2 * 80 + 1;
    ASSERT_EQ(DisplayToAscii(app->te3270->PresentationSpace[at]), 'K');

    // Gives the character engine a size unlike the 3270 model's, so a mix-up between the engines
    // would show in the checks that follow.
    app_apply_settings(app, MakeSettings({{"emulate", "11"}, {"lines", "30"}, {"col", "90"}}));
    EXPECT_EQ(app->mode, APP_MODE_CHAR);
    EXPECT_EQ(app->char_te->settings.emulatorType, TE_EMU_LINUX);
    EXPECT_EQ(app->char_te->vlines, 30);
    EXPECT_EQ(app->char_te->vcols, 90);

    app_apply_settings(app, MakeSettings({{"emulate", "22"}}));
    EXPECT_EQ(app->mode, APP_MODE_5250);

    // Back in 3270 mode with the same model: its screen is as it was left.
    app_apply_settings(app, MakeSettings({{"emulate", "24"}, {"em3270idx", "0"}}));
    EXPECT_EQ(app->mode, APP_MODE_3270);
    EXPECT_EQ(DisplayToAscii(app->te3270->PresentationSpace[at]), 'K');
    // And the character screen kept its size.
    EXPECT_EQ(app->char_te->vlines, 30);
    EXPECT_EQ(app->char_te->vcols, 90);
}

TEST(EmulationSwitch, IndexOutsideTheTableKeepsTheEmulation)
{
    App *app = NewApp();
    // Puts a valid emulation in place first, so there is a known mode for the rejected indexes to
    // leave alone.
    app_set_emulation(app, 24);
    for (int bad : {-1, 32, 99}) {
        TraceCapture trace(TRACE_ERROR | TRACE_RESIZE);
        app_set_emulation(app, bad);
        EXPECT_EQ(app->mode, APP_MODE_3270) << bad;
        EXPECT_EQ(trace.Count("out of range"), 1) << trace.Text();
        EXPECT_EQ(trace.Count(kForced), 0);
    }
}

TEST(EmulationResize, PixelAreaIsClampedAndUnchangedSizeNeedsForce)
{
    App *app = NewApp();
    app_set_emulation(app, 11);
    CharTE *te = app->char_te;
    struct Row {
        int w, h;
        bool force;
        int want_w, want_h;
        // The rows build on each other: the first raises both 50 and -3 to 100, the second repeats
        // that size and is ignored, and the third repeats it with force and is applied.
        bool applied;
    } rows[] = {
        {50, -3, false, 100, 100, true},
        {100, 100, false, 100, 100, false},
        {100, 100, true, 100, 100, true},
        {800, 600, false, 800, 600, true},
    };
    for (const Row &r : rows) {
        // Cleared before each call, so a value other than zero afterwards shows that the resize
        // was carried out.
        te->settings.windowSize = 0;
        app_onresize(app, r.w, r.h, r.force);
        EXPECT_EQ(app->pixel_width, r.want_w);
        EXPECT_EQ(app->pixel_height, r.want_h);
        // The height is in the upper 16 bits and the width in the lower: 800 x 600 gives 600 *
        // 65536 + 800 = 39322400.
        uint32_t want = r.applied ? (static_cast<uint32_t>(r.want_h) << 16 | r.want_w) : 0;
        EXPECT_EQ(te->settings.windowSize, want) << r.w << "x" << r.h;
    }
}

TEST(EmulationResize, CharacterScreenTakesTheBrowserSize)
{
    App *app = NewApp();
    app_apply_settings(app, MakeSettings({{"emulate", "11"}}));
    CharTE *te = app->char_te;
    app_set_vt_size(app, 40, 120);
    EXPECT_EQ(te->vlines, 40);
    EXPECT_EQ(te->vcols, 120);
    EXPECT_EQ(te->vid.scrollTop, 0);
    // Scroll rows count from 0, so the last of 40 lines is 39.
    EXPECT_EQ(te->vid.scrollBottom, 39);
    // Without a connection the host is told nothing.
    app_update_remote_rows(app, 40, 120);
    // The remote size stays at -1 until a host has been told one.
    EXPECT_EQ(app->remote_rows, -1);
    EXPECT_EQ(app->remote_cols, -1);
    // Block modes keep their model size.
    app_set_emulation(app, 24);
    // Called in 3270 mode, so the 10 x 10 request must not reach the character screen either,
    // which keeps its 40 lines.
    app_set_vt_size(app, 10, 10);
    EXPECT_EQ(te->vlines, 40);
}

TEST(Banner3270, AddressBytesOfBufferPositions)
{
    struct Row {
        int position;
        uint8_t a, b;
    } rows[] = {
        {0, 0x40, 0x40}, {1, 0x40, 0xC1}, {80, 0xC1, 0x50}, {1760, 0x5B, 0x60}, {1919, 0x5D, 0x7F}, {4095, 0x7F, 0x7F},
    };
    for (const Row &r : rows) {
        uint8_t out[2];
        app_3270_buffer_address(r.position, out);
        EXPECT_EQ(out[0], r.a) << r.position;
        EXPECT_EQ(out[1], r.b) << r.position;
    }
}

TEST(Banner3270, ProtectedTextLineOnTheRowAskedFor)
{
    App *app = NewApp();
    app_apply_settings(app, MakeSettings({{"emulate", "24"}, {"em3270idx", "0"}}));
    ASSERT_EQ(app->te3270->columns3270, 80);
    // Started after the settings are applied, so the trace covers the banner alone.
    TraceCapture trace(TRACE_NETREC | TRACE_3270 | TRACE_3270_DUMP);
    app_write_3270_banner(app, 23, "Hi 3270");
    BlockTE *te = app->te3270;
    // Row 23 counted from 1 starts at cell 22 * 80 = 1760. That cell holds the field attribute,
    // and the seven characters of the text fill the next seven.
    const int at = 22 * 80;
    // The order bytes were taken as orders: a protected field at the row's start...
    EXPECT_TRUE(te->FieldFlags[at] & FF_FIELD_ATTR);
    EXPECT_TRUE(IsProtected(te, at + 1));
    // ... and only the text went through the host alphabet.
    std::string shown;
    for (int i = 1; i <= 7; i++)
        shown += static_cast<char>(DisplayToAscii(te->PresentationSpace[at + i]));
    EXPECT_EQ(shown, "Hi 3270");
    // The cell after the text is still null, so no stray order or text byte was stored behind it.
    EXPECT_EQ(te->PresentationSpace[at + 8], DC_NULL);
    // Nothing was written anywhere else.
    EXPECT_FALSE(te->FieldFlags[0] & FF_FIELD_ATTR);
    EXPECT_EQ(trace.Count("ExitString"), 0) << trace.Text();
}

} // namespace
