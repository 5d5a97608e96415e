// Session settings: the keys a session reads, with the defaults of their
// readers, and the order in which a settings object is applied.
#include "session/app_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/fileutil.h"
#include "base/codepage.h"
#include "base/error.h"
#include "base/ini_settings.h"
#include "base/json.h"
#include "base/trace.h"
#include "lib/ite/block_display.h"
#include "lib/ite/block_paint.h"
#include "lib/ite/blockte.h"
#include "lib/ite/charte.h"
#include "lib/ite/te5250/zevctrl.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/te_print.h"
#include "lib/ite/tn3270.h"
#include "lib/ite/tn3270_tables.h"
#include "lib/ite/vt.h"
#include "session/app.h"
#include "session/keymap.h"
#include "session/matching/vel_screens.h"
#include "session/view.h"

namespace {

constexpr int kMaxCharRows = TE_MAX_ROWS - 1;  // one grid row is the status line
constexpr int kMinFontSize = 6;                // 790 / 6 still fits 132 columns
constexpr int kMaxFontSize = 48;
constexpr int kMaxCaretSetting = 3;            // caret shapes 1-4

bool in_block_mode(const App *app) { return app->mode != APP_MODE_CHAR; }

bool palette_number(int n, int count) { return n >= 1 && n <= count; }

// The character is widened through an unsigned byte, so values above 127 do not turn negative. A
// missing or empty setting gives 0.
uint16_t first_char(IniSettings *s, const char *key)
{
    const char *v = s->GetString(key);
    return v && *v ? static_cast<uint8_t>(v[0]) : 0;
}

// The emulation the index asks for is the one the engines show.
bool emulation_in_force(const App *app, int e)
{
    if (e == 22 || e == 23)
        return app->mode == APP_MODE_5250;
    if (e >= 24 && e <= 27)
        return app->mode == APP_MODE_3270;
    // Character mode needs a closer test than the block modes: the engine must also have the type
    // this index maps to, as many indexes share the one mode.
    return app->mode == APP_MODE_CHAR && app->char_te &&
           app->char_te->settings.emulatorType == TEEmulateIndexToType(e);
}

// ---- colours of each mode ----

bool char_colors(App *app, CharTE *te, int fg, int bg, IniSettings *s)
{
    // The comparison has to come before the loop, which may overwrite the very colours it looks
    // at.
    bool changed = fg != te->settings.colorFg[0] || bg != te->settings.colorBg[0];
    // Numbers outside the palette leave the classes at their default colours.
    for (int i = 0; i < 17; i++)
        TESetClassColors(te, i, fg, bg);
    if (te->settings.pageCount > 1)
        for (int p = 0; p < TE_MAX_PAGES; p++)
            if (te->pages[p]) {
                // With several pages in use each existing page gets the new current attributes, so
                // a page switch does not bring back the old colours.
                te->pages[p]->attr[0] = te->attr[0];
                te->pages[p]->attr[1] = te->attr[1];
            }
    int fg4 = s->GetInt("colorfg4");
    // Class 4 has a foreground of its own and is set after the loop, which would otherwise cover
    // it with the common one.
    if (palette_number(fg4, 16) && palette_number(bg, 16))
        TESetClassColors(te, 4, fg4, bg);
    int cc = s->GetInt("CursorColor");
    // Colour settings count from 1 and the palette from 0, so 16 reads entry 15. A number outside
    // the palette keeps the old cursor colour.
    if (palette_number(cc, 16))
        app->cursor_colour = te->palette[cc - 1];
    return changed;
}

bool colors_3270(App *app, BlockTE *te, int bg, IniSettings *s)
{
    bool changed = false;
    // Every slot is written through this helper, so the result is true only if at least one colour
    // really differs. app_set_colors repaints on that answer.
    auto put = [&changed](BlockRgb &slot, BlockRgb value) {
        if (slot != value)
            changed = true;
        slot = value;
    };
    const char *own[4] = {"3270colfg0", "3270colfg1", "3270colfg2", "3270colfg3"};
    bool any = false;
    // One present 3270 key is enough to take all four colours from the 3270 set. The general keys
    // below are read only when none of the four exists, and the two sets are never mixed.
    for (const char *k : own)
        any = any || s->GetString(k) != nullptr;
    int c[4];
    if (any) {
        for (int i = 0; i < 4; i++)
            c[i] = s->GetInt(own[i]);
    } else {
        c[0] = s->GetIntDefault("colorfg6", 8);
        c[1] = s->GetIntDefault("colorfg5", 12);
        c[2] = s->GetIntDefault("colorfg8", 11);
        c[3] = s->GetIntDefault("colorfg7", 16);
    }
    if (palette_number(bg, BLOCK_RGB_MAP_SIZE)) {
        BlockRgb back = te->RgbMap[bg - 1];
        put(te->background, back);
        put(te->currentBackColor, back);
        for (int i = 0; i < BLOCK_PALETTE_SIZE; i++)
            put(te->bgTable[i], back);
    }
    // A number outside the map leaves its foreground slot as it was, while the other slots still
    // change.
    for (int i = 0; i < 4; i++)
        if (palette_number(c[i], BLOCK_RGB_MAP_SIZE))
            put(te->fgTable[i], te->RgbMap[c[i] - 1]);
    int cc = s->GetInt("CursorColor");
    if (palette_number(cc, BLOCK_RGB_MAP_SIZE))
        app->cursor_colour = te->RgbMap[cc - 1];
    return changed;
}

void colors_5250(App *app, CTe5250Ctrl *ctrl, int bg, IniSettings *s)
{
    // The number in each key's name is the attribute's offset from 0x20.
    static const struct {
        const char *key;
        int builtin;
    } kKeys[] = {
        {"5250colfg0", 10}, {"5250colfg18", 14}, {"5250colfg24", 13}, {"5250colfg2", 15},
        {"5250colfg8", 12}, {"5250colfg16", 11}, {"5250colfg26", 9},
    };
    // Each listed key replaces one built-in colour of the control. A number outside the palette
    // skips that key and leaves its mapping alone; settings count from 1 and the control from 0.
    for (const auto &k : kKeys) {
        int v = s->GetInt(k.key);
        if (palette_number(v, COLOR_PALETTE_SIZE))
            ctrl->RemapForeground(k.builtin, v - 1);
    }
    if (palette_number(bg, COLOR_PALETTE_SIZE))
        ctrl->SetBackground(bg - 1);
    int cc = s->GetInt("CursorColor");
    if (app->block_te && palette_number(cc, BLOCK_RGB_MAP_SIZE))
        app->cursor_colour = app->block_te->RgbMap[cc - 1];
}

// ---- print destinations ----

void apply_print_destination(CharTE *te, IniSettings *s, int k)
{
    // The first destination uses the bare key names and later ones a number from 2: index 0 reads
    // "prnopt", index 1 reads "prnopt2".
    std::string suffix = k == 0 ? "" : std::to_string(k + 1);
    auto key = [&suffix](const char *name) { return std::string(name) + suffix; };
    TEPrintDest &d = te->printDest[k];
    int opt = s->GetInt(key("prnopt").c_str());
    // A destination of type 1 with a job in progress is ended before its settings change to
    // another kind. The call to setprint takes no destination, so curPrintDest is pointed at this
    // one for the call and then restored.
    if (opt != 2 && d.type == 1 && d.state >= 2 && !(d.openFlags & 0x2)) {
        int current = te->curPrintDest;
        te->curPrintDest = k;
        setprint(te, 0);
        te->curPrintDest = current;
    }
    // The stored value is one more than the setting. char_mode_key tests its lowest bit, so a
    // PrintStop of 0 becomes 1 and ends a job at a key, while 1 becomes 2 and does not.
    d.stopValue = s->GetInt(key("PrintStop").c_str()) + 1;
    d.pauseSeconds = std::max(0, s->GetInt(key("printpause").c_str()));
    d.linesPerPage = s->GetInt(key("printlines").c_str());
    d.colsPerPage = s->GetInt(key("printcols").c_str());
    // The page size is replaced as a pair: 50 lines with 0 columns becomes 65 by 80, not 50 by 80.
    if (d.linesPerPage <= 0 || d.colsPerPage <= 0) {
        d.colsPerPage = 80;
        d.linesPerPage = 65;
    }
    // Only bits 4 to 11 of the option are flags. The low four bits are dropped, so the plain
    // values 0, 1 and 2 give no flags.
    int flags = opt & 0xff0;
    if (opt == 2) {
        d.type = 1;
        d.flags = flags;
        d.ignoreStop = 0;
        std::string name = s->GetStdString(key("prnfllst"));
        // An empty name clears the stored one, and a refused name leaves it in place. The
        // destination owns its copy on the C heap, so the old string is freed before the new one
        // is duplicated.
        if (name.empty() || app_plain_file_name(name)) {
            free(d.fileName);
            d.fileName = name.empty() ? nullptr : strdup(name.c_str());
        } else {
            TracePrintf(TRACE_ERROR, "%s: [%s] must be a plain file name; refused.\n", "app_set_safe_values",
                        key("prnfllst").c_str());
        }
        // Bits 0x1 and 0x2 of openFlags exclude each other, so setting one clears the other and
        // leaves the remaining bits alone.
        if (s->GetInt(key("prnftype").c_str()))
            d.openFlags = (d.openFlags | 0x2) & ~0x1;
        else
            d.openFlags = (d.openFlags | 0x1) & ~0x2;
    } else if (opt == 0 || opt == 1) {
        d.type = 4;
        d.flags = flags;
        d.ignoreStop = s->GetInt(key("IgnorePrintStop").c_str());
    } else {
        d.type = 3;
        d.flags = flags;
    }
}

void apply_aux_port(CharTE *te, IniSettings *s)
{
    TESettings &t = te->settings;
    // The copy is bounded by the field, so a longer port name is cut and still ends with a zero.
    // The port number is kept as text too.
    snprintf(t.auxDevPort, sizeof t.auxDevPort, "%s", s->GetStdString("aux_devport").c_str());
    snprintf(t.auxPort, sizeof t.auxPort, "%d", s->GetInt("aux_port"));
    t.auxBaud = s->GetInt("aux_baud");
    t.auxWordLen = s->GetInt("aux_wordlen");
    t.auxStopBits = s->GetInt("aux_stopbits");
    t.auxParity = s->GetInt("aux_parity");
    t.auxDsrDtr = s->GetInt("aux_dsrdtr");
    t.auxXon = s->GetInt("aux_xon");
    t.auxRtsCts = s->GetInt("aux_rtscts");
}

// ---- files named by settings ----

void load_named_files(App *app, IniSettings *s)
{
    // Both names must be plain, because they are joined to the macros folder. An empty or refused
    // name loads nothing and leaves the rules and keymap already in force.
    std::string matching = s->GetStdString("MatchingFile");
    if (!matching.empty()) {
        if (!app_plain_file_name(matching))
            TracePrintf(TRACE_MACRO, "%s: [%s] must be a plain file name; refused.\n", "app_set_safe_values",
                        "MatchingFile");
        else
            app_screen_load_config_file(app, app_macros_path() + "/" + matching);
    }
    std::string keymap = s->GetStdString("KeymapFile");
    if (!keymap.empty()) {
        if (!app_plain_file_name(keymap))
            TracePrintf(TRACE_KEYBOARD, "%s: [%s] must be a plain file name; refused.\n", "app_set_safe_values",
                        "KeymapFile");
        else
            app_load_keymap_file(app, app_macros_path() + "/" + keymap);
    }
}

// ---- template fields ----

struct TemplateField {
    const char *name;
    std::string (*get)();
};
// The system defines no fields: every field expands to the empty text.
const TemplateField kTemplateFields[] = {{nullptr, nullptr}};

std::string field_value(const std::string &name)
{
    for (const TemplateField *f = kTemplateFields; f->name; f++)
        if (name == f->name)
            return f->get();
    return {};
}

// Only an empty text uses the fallback. Text that is no number reads as 0 through atoi.
int parse_index(const std::string &text, int fallback)
{
    if (text.empty())
        return fallback;
    return std::atoi(text.c_str());
}

// Cuts an inclusive range counted from 0, with negative positions counted from the end. For
// "session", 1 and 3 give "ess", and -3 alone gives "ion". With no arguments, or more than two,
// the value comes back whole.
std::string cut_range(const std::string &value, const std::vector<std::string> &args)
{
    int len = static_cast<int>(value.size());
    if (len == 0 || (args.size() != 1 && args.size() != 2))
        return value;
    int a = parse_index(args[0], 0);
    int b = args.size() == 2 ? parse_index(args[1], len - 1) : len - 1;
    if (b < 0)
        b += len;
    // An end outside the value, also one still negative after adding the length, becomes the last
    // character.
    if (b < 0 || b >= len)
        b = len - 1;
    if (a < 0)
        a += len;
    if (a < 0)
        a = 0;
    // A start behind the end moves back to it, so at least one character is left: 5 and 2 on
    // "session" give the single character at 2.
    if (a > b)
        a = b;
    return value.substr(a, b - a + 1);
}

} // namespace

bool app_plain_file_name(const std::string &name)
{
    // The zero byte is looked for first because c_str() hands over a C string: the path check
    // would see only the part before it, while the full string is used later.
    return name.find('\0') == std::string::npos && PathIsPlainName(name.c_str());
}

// The settings object becomes the session's dictionary before anything reads it. The connection
// values are applied only while the session is not connected; the others may change at any time.
void app_apply_settings(App *app, IniSettings *s)
{
    if (!app || !s)
        return;
    app_set_dict(app, s);
    if (!app_is_connected(app))
        app_set_unsafe_values(app, s);
    app_set_safe_values(app, s);
}

void app_set_unsafe_values(App *app, IniSettings *s)
{
    if (!app || !s)
        return;
    app->commtype = s->GetInt("commtype");
    app->autologin = s->GetBool("autologin");
    app->autologin_macro = s->GetStdString("autologinMacroHash");
    if (app->mode == APP_MODE_CHAR && app->char_te)
        app->char_te->fkeyMode = 0;
}

// Applies the settings in an order that later steps depend on: size, then emulation, then what
// belongs to the chosen engine, then colours, code pages and printing. A character engine must
// exist even for a block-mode session, since many values are kept in it.
void app_set_safe_values(App *app, IniSettings *s)
{
    if (!app || !s || !app->char_te)
        return;
    CharTE *te = app->char_te;
    app_set_safe_before(app);
    te->attr8000Option = 1;

    // Size: browser values are held to what the engines can show, once, here.
    te->settings.vextend = s->GetInt("vextend");
    // With vextend the grid is the result of the window size and font, so it is read back after
    // the resize. Without it the grid comes from "lines" and "col".
    if (te->settings.vextend) {
        int fs = s->GetInt("vextendFontSize");
        // A missing size, read as 0, becomes 10; 3 is raised to 6 and 60 is lowered to 48.
        te->settings.vextendFontSize = fs == 0 ? 10 : std::clamp(fs, kMinFontSize, kMaxFontSize);
        // The pixel size is passed unchanged, so only the force flag makes the new font size take
        // effect.
        app_onresize(app, app->pixel_width, app->pixel_height, true);
        int cols = 0, rows = 0;
        app_get_screen_size(app, &cols, &rows);
        app->rows = std::clamp(rows, 1, kMaxCharRows);
        app->cols = std::clamp(cols, 1, TE_MAX_COLS);
    } else {
        app->rows = std::clamp(s->GetIntDefault("lines", 25), 1, kMaxCharRows);
        app->cols = std::clamp(s->GetIntDefault("col", 80), 1, TE_MAX_COLS);
        if (app->mode == APP_MODE_CHAR)
            app_onresize(app, app->pixel_width, app->pixel_height, true);
    }

    app->border_detect = s->GetInt("borderDetect");
    int wru_char = s->GetIntDefault("wruchar", 5);
    te->settings.wruChar = (wru_char >= 0 && wru_char <= 255) ? wru_char : 5;
    TESetAnswerback(te, app_expand_template(s->GetStdString("wru")).c_str());
    te->settings.maskpar = s->GetInt("maskpar");
    te->sevenBitReceive = te->settings.maskpar;
    te->clearToScrollback = s->GetInt("cleartosb");
    te->settings.vt4207mode = s->GetInt("vt4207mode");
    int cursor = std::clamp(s->GetInt("cursor"), 0, kMaxCaretSetting);
    // The setting counts from 0 and the caret shapes from 1. The shape is also stored because
    // later resizes set the caret again from this field.
    te->settings.caretShape = cursor + 1;
    vidSetCaretShape(te, cursor + 1);
    te->settings.localEcho = s->GetInt("mode") ? 1 : 0;
    int charset = s->GetInt("charset");
    if (charset < 0 || charset > 13) {
        OutError(ERR_CHARSET_RANGE);
    } else {
        te->settings.charset = charset;
        // Only engines with this feature switch the national set here, and charset 0 turns it off.
        // For others nrcsActive stays as it is.
        if (te->featureMask & TE_FEATURE_GR_SHIFTS)
            te->nrcsActive = charset != 0;
    }

    int e = s->GetInt("emulate");
    if (e < 0 || e >= TE_EMULATE_INDEXES) {
        TracePrintf(TRACE_ERROR, "%s: emulation %d out of range 0-%d, %d kept\n", "app_set_safe_values", e,
                    TE_EMULATE_INDEXES - 1, app->emulate);
    } else if (e != app->emulate || !emulation_in_force(app, e)) {
        // The index is stored before the switch. This branch also runs for an unchanged index when
        // the engines do not show it, for example on a session whose mode was never set from its
        // settings.
        app->emulate = e;
        app_set_emulation(app, e);
    }
    if (app->mode == APP_MODE_3270 && app->te3270) {
        BlockTE *b = app->te3270;
        int idx = s->GetInt("em3270idx");
        // The setting counts models from 0 and the engine from 1: 3 selects model 4. The new
        // number takes effect only through the app_set_emulation call at the end of this block.
        if (idx >= 0 && idx <= 3)
            b->ModelIndex = idx + 1;
        else
            TracePrintf(TRACE_ERROR, "%s: 3270 model %d out of range 0-3, model %d kept\n", "app_set_safe_values",
                        idx, b->ModelIndex - 1);
        b->TE3270EnExAtt = s->GetInt("TE3270EnExAtt") ? 1 : 0;
        // The terminal name is derived from the model and the extended attribute flag, so both
        // must be set first. It is written back into the settings object for later readers.
        s->SetString("ibmterminalname", SetTerminalType(b));
        b->underlineFields = s->GetInt("underlineFields");
        NumericOverride(b) = s->GetInt("NumericOverride");
        b->specialRingBell = s->GetInt("SpecialRingBell");
        app_set_emulation(app, app->emulate);
    } else if (app->mode == APP_MODE_5250 && app->ctrl5250) {
        int idx = s->GetInt("em5250idx");
        if (idx >= 0 && idx < TE5250_MODELS)
            app->ctrl5250->em5250idx = idx;
        app->ctrl5250->m_fieldDots = s->GetInt("FieldDots") ? 1 : 0;
        s->SetString("ibmterminalname", TerminalTypeName(app->ctrl5250->ModelIndex()));
    }
    // These fields belong to whichever block engine the emulation step attached, so they must come
    // after it.
    if (in_block_mode(app) && app->block_te) {
        app->block_te->dbcsStartChar = first_char(s, "DBCSStartChar");
        app->block_te->dbcsEndChar = first_char(s, "DBCSEndChar");
        app->block_te->blankChar = first_char(s, "IBMBlankChar");
        app->block_te->typeAheadDisabled = s->GetInt("typeAheadDisabled");
    }

    // Clearing is allowed only while not connected, so a colour change during a session does not
    // wipe the host's screen in character mode.
    app_set_colors(app, s->GetInt("colorfg0"), s->GetInt("colorbg0"), s, !app_is_connected(app));

    // In a block mode this call returns at once. The host is told the size after the engine has
    // it, and only if it differs from the last report.
    app_set_vt_size(app, app->rows, app->cols);
    app_update_remote_rows(app, app->rows, app->cols);

    int mb = s->GetInt("MBMode");
    te->settings.mbMode = (mb >= 0 && mb <= 4) ? mb : te->settings.mbMode;
    app_set_codepages(app, s);

    app->keyboard_name = s->GetStdString("externalKeymap");
    std::string keyboard_path = app_external_keyboard_path();
    if (!keyboard_path.empty()) {
        // The old table is released only when a keyboard path exists; without one the session goes
        // on with the table it has.
        FreeCodePageTable(app->keyboard_table);
        app->keyboard_table = LoadCodePageTable(
            8, keyboard_path.c_str(), app->keyboard_name.empty() ? "US English" : app->keyboard_name.c_str());
    }

    // Without the key the engine keeps its own choice (DEL from creation).
    if (app->mode == APP_MODE_CHAR)
        te->settings.bsdel = s->GetIntDefault("bsdel", te->settings.bsdel);
    else if (app->block_te)
        app->block_te->backspaceErases = s->GetInt("bsdel") != 0;

    for (int k = 0; k < TE_PRINT_DESTS; k++)
        apply_print_destination(te, s, k);

    apply_aux_port(te, s);
    const char *wrap = s->GetString("wrap");
    // Autowrap changes only when the setting is present and not empty, so "0" turns it off while a
    // missing key keeps the engine's state.
    if (wrap && *wrap)
        te->autowrap = std::atoi(wrap);
    if (s->GetBool("clearEmulator")) {
        if (app->mode == APP_MODE_CHAR) {
            TEClearScreen(te);
        } else if (app->mode == APP_MODE_3270 && app->te3270) {
            EraseScreen(app->te3270);
            RefreshScreen(app->te3270);
        } else if (app->ctrl5250) {
            app->ctrl5250->LocalReset();
        }
    }

    app_set_safe_after(app);
    // The caret and picture are refreshed after the closing step, so everything set above shows in
    // one repaint.
    if (app->mode == APP_MODE_CHAR) {
        vidSetCaretShape(te, te->settings.caretShape);
        vidPlaceCaret(te);
        TERepaint(te);
    }
    load_named_files(app, s);
}

// Loads palette entries first and then picks colours by number, because the numbers are looked up
// in the palette just changed. The clear flag matters in character mode only; the 3270 engine
// refreshes on a change without being erased.
void app_set_colors(App *app, int fg, int bg, IniSettings *s, bool clear)
{
    if (!app || !s)
        return;
    bool changed = false;
    for (int i = 0; i < BLOCK_RGB_MAP_SIZE; i++) {
        char key[16];
        snprintf(key, sizeof key, "RGBMap%d", i);
        const char *text = s->GetString(key);
        if (!text)
            continue;
        // A present RGBMap key counts as a change even if it holds the same colour as before.
        changed = true;
        uint32_t colour = app_parse_color(text);
        if (app->mode == APP_MODE_5250 && app->ctrl5250)
            app->ctrl5250->SetRgb(i, colour);
        else if (app->mode == APP_MODE_3270 && app->te3270)
            app->te3270->RgbMap[i] = colour;
        else if (app->mode == APP_MODE_CHAR && app->char_te && i < 16) {
            app->char_te->palette[i] = colour;
            // The current text colours are set again because the palette behind them has just
            // changed.
            vidSetTextColors(app->char_te, app->char_te->attr[0], app->char_te->attr[1]);
        }
    }
    // The helper stands before the "or" so that it runs even when a palette key has already set
    // changed.
    if (app->mode == APP_MODE_CHAR && app->char_te)
        changed = char_colors(app, app->char_te, fg, bg, s) || changed;
    else if (app->mode == APP_MODE_3270 && app->te3270)
        changed = colors_3270(app, app->te3270, bg, s) || changed;
    else if (app->mode == APP_MODE_5250 && app->ctrl5250)
        colors_5250(app, app->ctrl5250, bg, s);
    if (app->view)
        view_set_background_color(app->view, app->cursor_colour);
    if (app->mode == APP_MODE_CHAR && app->char_te && clear && changed) {
        TEClearScreen(app->char_te);
        TERepaint(app->char_te);
    } else if (app->mode == APP_MODE_3270 && app->te3270 && changed) {
        if (app->view)
            view_set_background_brush(app->view, app->te3270->bgTable[0]);
        RefreshScreen(app->te3270);
        TN3270_Paint(app->te3270);
    }
}

void app_set_codepages(App *app, IniSettings *s)
{
    if (!app || !s)
        return;
    // The Unicode tables are loaded once and shared by later calls; the path asked for is the
    // character-mode one in any mode.
    if (!HaveUnicodeTables())
        LoadUnicodeTables(app_codepage_path(false).c_str());
    std::string file = app_codepage_path(in_block_mode(app));
    std::string in = s->GetStdString("cptrxin");
    // The input page is set again only when its name changes or none is remembered yet. In
    // character mode the one name serves keyboard, input and output.
    if (in != app->cp_in || app->cp_in.empty()) {
        app_map_keyboard_name(app, file, in);
        if (app->mode == APP_MODE_CHAR && app->char_te) {
            TESetInCodePage(app->char_te, file.c_str(), in.c_str());
            TESetOutCodePage(app->char_te, file.c_str(), in.c_str());
        }
        app->cp_in = in;
    }
    // The three graphic sets have no such check and are loaded on each call, also in a block mode.
    if (app->char_te) {
        TESetDecMultinational(app->char_te, file.c_str(), s->GetStdString("cpdecmn").c_str());
        TESetDecSpecialGraphics(app->char_te, file.c_str(), s->GetStdString("cpdecsg").c_str());
        TESetVT100Graphics(app->char_te, file.c_str(), s->GetStdString("cpdecvt").c_str());
    }
}

// Reads six hex digits after an optional prefix and puts red in the lowest byte. "FF8000",
// "0xFF8000" and "0x00FF8000" all give 0x0080FF: the last form skips four characters, so its first
// pair of digits is ignored.
uint32_t app_parse_color(const char *text)
{
    if (!text || !*text)
        return 0;
    size_t len = strlen(text);
    size_t skip = 0;
    if (len >= 10 && text[1] == 'x')
        skip = 4;
    else if (len >= 8)
        skip = 2;
    // Characters past the end of the text count as 0.
    auto digit = [&](size_t i) -> uint32_t {
        size_t at = skip + i;
        if (at >= len)
            return 0;
        char c = text[at];
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        // Any other character counts as 0, so malformed text still gives a colour and no failure
        // is reported.
        return 0;
    };
    uint32_t rr = digit(0) << 4 | digit(1);
    uint32_t gg = digit(2) << 4 | digit(3);
    uint32_t bb = digit(4) << 4 | digit(5);
    return rr | gg << 8 | bb << 16;
}

// Each mode keeps its keyboard page in a different place. The 3270 call takes no engine, and the
// 5250 control gets the name with ".unicode" added.
void app_map_keyboard_name(App *app, const std::string &file, const std::string &name)
{
    if (!app)
        return;
    if (app->mode == APP_MODE_CHAR) {
        if (app->char_te)
            TESetKeyCodePage(app->char_te, file.c_str(), name.c_str());
    } else if (app->mode == APP_MODE_3270) {
        Tn3270SetCodePage(Tn3270CodePageForKeyboard(name.c_str()));
    } else if (app->ctrl5250) {
        app->ctrl5250->SetEmInCP(file.c_str(), (name + ".unicode").c_str());
    }
}

// Returns a new object that the caller owns. User and profile come from the environment, and an
// unset variable counts as empty text.
IniSettings *app_default_dict()
{
    auto *s = new IniSettings();
    const char *user = getenv("USER");
    const char *profile = getenv("USERPROFILE");
    const std::pair<const char *, std::string> entries[] = {
        {"node", ""},
        {"commtype", "7"},
        {"sshport", "22"},
        {"port", "23"},
        {"user", user ? user : ""},
        {"teltermtype", ""},
        {"cursor", "0"},
        {"hka", "1"},
        {"useAuth", "1"},
        {"usePub", "1"},
        {"bsdel", "0"},
        {"TE3270EnExAtt", "1"},
        {"default", "1"},
        {"lines", "25"},
        {"col", "80"},
        {"emulate", "11"},
        {"colorfg0", "1"},
        {"colorbg0", "16"},
        {"colorfg4", "15"},
        {"MBMode", "1"},
        {"CursorColor", "1"},
        {"cptrxin", "STD 437 MS-DOS Latin US"},
        {"cptrxout", "STD 437 MS-DOS Latin US"},
        {"ConfigTitle", "Black on White"},
        {"wruchar", "5"},
        {"wru", ""},
        {"charset", "0"},
        {"cpdecmn", "VT200 Multinational Mapping"},
        {"cpdecsg", "VT200 Special Graphics Mapping"},
        {"cpdecvt", "VT100 Special Graphics Mapping"},
        {"PasteLineEnding", "\\r"},
        {"CopyLineEnding", "\\r\\n"},
        {"sshConfigDir", std::string(profile ? profile : "") + "\\.ssh"},
    };
    // SetString is given pointers into the local list, which ends with this function.
    for (const auto &e : entries)
        s->SetString(e.first, e.second.c_str());
    return s;
}

std::string app_get_node(IniSettings *s)
{
    if (!s)
        return {};
    return app_expand_template(s->GetStdString("node"));
}

// Copies plain text and replaces each "<name>" or "<name:from,to>" by the field's value, cut by
// cut_range. The value is not scanned again, so a field cannot bring in another field.
std::string app_expand_template(const std::string &text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '<') {
            out += c;
            i++;
            continue;
        }
        size_t close = text.find('>', i + 1);
        if (close == std::string::npos)
            break;  // an unclosed field drops the rest
        std::string field = text.substr(i + 1, close - i - 1);
        std::string name = field;
        std::vector<std::string> args;
        size_t colon = field.find(':');
        // "<x:1,3>" is split into the name "x" and the arguments "1" and "3". An empty place
        // between commas is kept as an empty argument, which cut_range reads as the default for
        // that end.
        if (colon != std::string::npos) {
            name = field.substr(0, colon);
            std::string rest = field.substr(colon + 1);
            size_t start = 0;
            // At most six arguments are kept and the rest are dropped.
            while (args.size() < 6) {
                size_t comma = rest.find(',', start);
                args.push_back(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        }
        out += cut_range(field_value(name), args);
        i = close + 1;
    }
    return out;
}

bool app_screen_load_config_file(App *app, const std::string &path)
{
    if (!app)
        return false;
    // The old rules go before the file is read, so a failed load leaves the session with no rules,
    // not with the previous ones.
    app_screens_replace(app, nullptr);
    json_value *json = json_parse_file(path.c_str());
    if (!json) {
        TracePrintf(TRACE_MACRO, "%s: error loading [%s]\n", "app_screen_load_config_file", path.c_str());
        TracePrintf(TRACE_MACRO, "%s: %s\n", "app_screen_load_config_file", json_last_error());
        return false;
    }
    VelScreens *rules = new VelScreens();
    // The JSON tree is released as soon as the rules are built. Valid rules are handed over to the
    // session; invalid ones are deleted here.
    bool valid = rules->fromJson(json);
    json_release(json);
    if (valid) {
        app_screens_replace(app, rules);
    } else {
        TracePrintf(TRACE_MACRO, "%s: screens structure is invalid\n", "app_screen_load_config_file");
        delete rules;
    }
    return true;
}

// Merges new values into the session's own settings and then applies them. Arguments that are not
// an object give -1; a session without settings gives 0 and changes nothing.
int app_proc_change_settings(App *app, void *, json_value *args)
{
    if (!app || !args || args->type != JSON_OBJECT)
        return -1;
    json_value *inner = json_get(args, "args");
    json_value *settings = inner ? json_get(inner, "settings") : nullptr;
    if (app->settings && settings && settings->type == JSON_OBJECT) {
        json_object_foreach(
            settings,
            [](const char *key, json_value *value, void *user) {
                // Only string values are taken over; numbers, booleans and nested values are
                // passed by. The lambda captures nothing, so the settings object travels through
                // the user pointer.
                if (value && value->type == JSON_STRING)
                    static_cast<IniSettings *>(user)->SetString(key, json_string_value(value));
                return 0;
            },
            app->settings);
    }
    if (!app->settings)
        return 0;
    // The two groups have opposite defaults. This one is applied unless the flag is present and
    // anything but true.
    json_value *safe = inner ? json_get(inner, "setSafeValues") : nullptr;
    if (!safe || (safe->type == JSON_BOOL && json_bool_value(safe)))
        app_set_safe_values(app, app->settings);
    // The connection values need an explicit true. Unlike app_apply_settings, this path does not
    // ask whether the session is connected.
    json_value *unsafe = inner ? json_get(inner, "setUnsafeValues") : nullptr;
    if (unsafe && unsafe->type == JSON_BOOL && json_bool_value(unsafe))
        app_set_unsafe_values(app, app->settings);
    return 0;
}
