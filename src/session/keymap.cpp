/*
 * Binds browser key codes to actions and runs an action when its key comes in. A load puts the
 * built-in bindings into a KeymapTable, then the entries of a JSON object, each in the slot of its
 * browser code, so that app_keymap_key finds one by plain indexing. An action is a string, parsed
 * into UTF-16 units and routed key by key, or a set of procedure calls, looked up by name when
 * they run. Such calls may replace the keymap, so the App counts running calls and keeps replaced
 * tables until the count is back at zero.
 */
#include "session/keymap.h"

#include <cstdlib>
#include <cstring>

#include "base/codepage.h"
#include "base/keycode.h"
#include "base/trace.h"
#include "session/app.h"
#include "session/app_keys.h"
#include "session/procs.h"

namespace {

// Gives 0, which callers take as "no key code", when there is no table or u does not fit the
// 16-bit index.
int translate(int u)
{
    const uint16_t *table = GetUnicodeToTCSTable();
    return table && u >= 0 && u <= 0xFFFF ? table[u] : 0;
}

void append_units(std::vector<uint16_t> &units, int32_t cp)
{
    // Code points above 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
    // upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
    if (cp > 0xFFFF) {
        cp -= 0x10000;
        units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
        units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        units.push_back(static_cast<uint16_t>(cp));
    }
}

struct DefaultEntry {
    int key_code;
    const char *proc;
};
const DefaultEntry kDefaults[] = {
    {463, "VEL_PROC_NEXT_SESSION"}, {484, "VEL_PROC_PREV_SESSION"}, {456, "VEL_PROC_SHOW_MENU"},
    {480, "VEL_PROC_SHOW_CONFIG"},  {485, "VEL_PROC_COPY_SELECTED"}, {486, "VEL_PROC_PASTE"},
    {469, "VEL_PROC_SCR_LINE_UP"},  {470, "VEL_PROC_SCR_LINE_DOWN"},
};

// The slot index is not checked here, so entry->unicode must already lie in 0 to 0xFFFF. An entry
// already in the slot is freed: this is how file entries override defaults, and how the later of
// "65" and "A" wins, both being code 65.
void store(KeymapTable *table, std::unique_ptr<KeymapEntry> entry)
{
    size_t slot = static_cast<size_t>(entry->unicode);
    table->slots[slot] = std::move(entry);
}

} // namespace

// The reverse table is asked first, so a code below 256 stands for itself only when that table has
// no code point for it.
int keymap_key_unicode(int k)
{
    if (k >= 1 && k < ENGINE_CODE_LIMIT) {
        if (int32_t u = EngineCodeToUnicode(k))
            return u;
    }
    if (k > 0 && k < 256)
        return k;
    // Function and editing keys have no character: the browser names them
    // by the key convention's code point.
    if (k >= 256 && k < ENGINE_CODE_LIMIT && translate(BROWSER_KEY_BASE + k) == k)
        return BROWSER_KEY_BASE + k;
    return 0;
}

// Fills codes and text in one pass over the bytes, then decodes text as a whole into units.
// Decoding has to wait because a UTF-8 character may be spread over several plain bytes of the
// source.
void KeySendString::Parse(const char *source_text)
{
    source = source_text ? source_text : "";
    codes.clear();
    text.clear();
    units.clear();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(source.c_str());
    while (*p) {
        unsigned char c = *p++;
        if (c == '<') {
            if (!*p)
                break;
            std::string name;
            while (*p && *p != '>' && name.size() < 30)
                name += static_cast<char>(*p++);
            if (*p != '>')
                continue;  // too long or unterminated: dropped
            p++;
            int code = KeyNameToCode(name.c_str());
            if (code <= 0)
                continue;
            codes.push_back(static_cast<uint16_t>(code));
            // A named key without a browser code still goes into codes but adds nothing to text or
            // units.
            if (int u = keymap_key_unicode(code)) {
                char utf8[8];
                int n = CodePointToUtf8Buffer(u, utf8, sizeof utf8);
                text.append(utf8, static_cast<size_t>(n));
            }
        } else if (c == '^' || c == '\\') {
            if (!*p)
                break;
            unsigned char x = *p++;
            // The caret form keeps the low five bits: "^C" is 0x43 and 0x1F, so 3. The backslash
            // form takes the next byte as it is, which lets "\<" stand for a plain "<".
            unsigned char b = c == '^' ? static_cast<unsigned char>(x & 0x1F) : x;
            codes.push_back(b);
            text += static_cast<char>(b);
        } else {
            // A byte of 0x80 or more is only part of a character, so it gets key code 0. Zeros can
            // therefore occur inside codes, and CodeCount goes by the size, not by the first zero.
            codes.push_back(static_cast<uint16_t>(c < 0x80 ? translate(c) : 0));
            text += static_cast<char>(c);
        }
    }
    codes.push_back(0);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text.c_str());
    int length = static_cast<int>(strlen(text.c_str()));  // a NUL ends the text
    for (int at = 0; at < length;) {
        int32_t cp = 0;
        int used = Utf8DecodeChar(bytes + at, length - at, &cp);
        if (used <= 0)
            break;
        append_units(units, cp);
        at += used;
    }
    // The terminator is added even for empty text, so units[0] can be read after any Parse.
    units.push_back(0);
}

bool ProcCall::FromJson(json_value *call)
{
    json_value *a = json_get(call, "arguments");
    if (!a)
        a = json_get(call, "args");
    args = JsonRef(a);
    json_value *p = json_get(call, "proc");
    name = p && p->type == JSON_STRING ? json_string_value(p) : "";
    entry = nullptr;
    return !name.empty();
}

// Works out both codes of the key from whichever one spec gives: a "<name>" yields the key code
// and from it the browser code, the other forms yield the browser code and from it the key code.
void KeymapEntry::FromJson(const char *spec, json_value *action_json)
{
    std::string s = spec ? spec : "";
    long u = 0;
    int k = 0;
    if (!s.empty() && s[0] == '<') {
        KeyCodeChar parsed[64];
        char text[256];
        snprintf(text, sizeof text, "%s", s.c_str());
        // Only the first key of the converted string counts.
        if (ConvertKeyString(parsed, text, 64, 0) > 0)
            k = parsed[0];
        if (k < 0 || k > ENGINE_CODE_LIMIT)
            k = 0;
        u = keymap_key_unicode(k);
    } else {
        if (!s.empty() && s[0] >= '0' && s[0] <= '9') {
            // A leading digit means a decimal code, not a character: "65" binds the letter A and
            // "9" binds code 9. The digit 9 itself is written "57".
            u = strtol(s.c_str(), nullptr, 10);
        } else if (s.size() >= 6 && s[0] == '\\' && s[1] == 'u') {
            u = strtol(s.c_str() + 2, nullptr, 16);
        } else {
            // What the browser sends for this text: its first character.
            KeySendString parsed;
            parsed.Parse(s.c_str());
            u = parsed.units[0];
        }
        if (u < 0 || u > 0xFFFF)
            u = 0;
        k = translate(static_cast<int>(u));
        if (k < 0 || k > ENGINE_CODE_LIMIT)
            k = 0;
    }
    // This check also covers the code point of a named key. It guarantees the range that store
    // relies on.
    if (u < 0 || u > 0xFFFF)
        u = 0;
    key_code = k;
    unicode = static_cast<int>(u);
    action = JsonRef(action_json);
    calls.clear();
    // Parsing the empty string leaves the zero terminators in place for entries that send nothing.
    send.Parse("");
    if (!action_json)
        return;
    // Anything that is not an object, or has no procedure name, is passed over without spoiling
    // the rest of an array.
    auto add_call = [this](json_value *v) {
        if (!v || v->type != JSON_OBJECT)
            return;
        ProcCall call;
        if (call.FromJson(v))
            calls.push_back(std::move(call));
    };
    switch (action_json->type) {
    case JSON_STRING:
        send.Parse(json_string_value(action_json));
        break;
    case JSON_OBJECT:
        add_call(action_json);
        break;
    case JSON_ARRAY:
        for (int i = 0; i < json_array_count(action_json); i++)
            add_call(json_array_get(action_json, i));
        break;
    // An action of another type leaves send and calls empty. The entry still takes its slot, so
    // the key is swallowed, and a default can be switched off this way.
    default:
        break;
    }
}

// Empties all slots first, so it has to run before keymap_load_json, not after it.
void keymap_load_default(KeymapTable *table)
{
    for (auto &slot : table->slots)
        slot.reset();
    for (const DefaultEntry &d : kDefaults) {
        auto entry = std::make_unique<KeymapEntry>();
        entry->key_code = d.key_code;
        entry->unicode = keymap_key_unicode(d.key_code);
        entry->send.Parse("");
        ProcCall call;
        call.name = d.proc;
        entry->calls.push_back(std::move(call));
        store(table, std::move(entry));
    }
}

void keymap_load_json(KeymapTable *table, json_value *doc)
{
    if (!table || !doc || doc->type != JSON_OBJECT)
        return;
    // The lambda captures nothing; the table reaches it through the user pointer.
    json_object_foreach(
        doc,
        [](const char *key, json_value *value, void *user) {
            auto entry = std::make_unique<KeymapEntry>();
            entry->FromJson(key, value);
            store(static_cast<KeymapTable *>(user), std::move(entry));
            return 0;
        },
        table);
}

namespace {
// A key's calls may replace the keymap they come from: the old table then
// lives until they return.
void release_keymap(App *app)
{
    if (!app->keymap)
        return;
    if (app->keymap_running > 0)
        app->keymap_retired.push_back(app->keymap);
    else
        delete app->keymap;
    app->keymap = nullptr;
}
} // namespace

bool app_load_keymap_file(App *app, const std::string &path)
{
    if (!app)
        return false;
    // The old keymap goes before the file is read, which is why a failed load leaves the App with
    // none.
    release_keymap(app);
    JsonRef doc;
    if (!doc.loadFile(path.c_str())) {
        TracePrintf(TRACE_MACRO, "%s: missing [%s]\n", "app_load_keymap_file", path.c_str());
        return false;
    }
    auto *table = new KeymapTable();
    table->doc = doc;
    keymap_load_default(table);
    keymap_load_json(table, doc.get());
    app->keymap = table;
    return true;
}

void app_load_keymap(App *app)
{
    std::string macros = app_macros_path();
    if (!macros.empty() && app_load_keymap_file(app, macros + "/" + "keymap.json"))
        return;
    // After a failed file load the keymap is already null and this does nothing. It matters when
    // there is no macros folder and no load was tried.
    release_keymap(app);
    auto *table = new KeymapTable();
    keymap_load_default(table);
    app->keymap = table;
}

namespace {
// Keys routed by procedures may come back to the keymap; a binding that
// reaches itself ends here instead of at the end of the stack.
constexpr int kMaxKeymapDepth = 16;
// Counts nested runs over all Apps, whereas keymap_running counts those of one App and decides
// when its retired tables can go.
int g_keymap_depth = 0;
} // namespace

bool app_keymap_key(App *a, int code)
{
    KeymapEntry *entry = a->keymap ? a->keymap->find(code) : nullptr;
    if (!entry)
        return false;
    if (entry->calls.empty()) {
        // The units are copied: routing them never reaches the keymap, but
        // the copy keeps that a local matter.
        std::vector<uint16_t> units = entry->send.units;
        // A character above 0xFFFF is routed as two keys, one for each surrogate.
        for (size_t i = 0; i < units.size() && units[i]; i++)
            _app_onkey(a, units[i], true);
        return true;
    }
    // The dropped key still counts as taken. Its code is traced as 0 while secret_keys is raised,
    // so secret text does not show in the trace.
    if (g_keymap_depth >= kMaxKeymapDepth) {
        TracePrintf(TRACE_KEYS, "%s: keymap calls nested %d deep; key 0x%x dropped\n", "_app_onkey",
                    g_keymap_depth, a->secret_keys ? 0u : static_cast<unsigned>(code));
        return true;
    }
    g_keymap_depth++;
    a->keymap_running++;
    for (ProcCall &call : entry->calls) {
        // A name that is not found leaves entry null: the call is skipped now and looked up again
        // at the next press.
        if (!call.entry)
            call.entry = proc_find(call.name.c_str());
        if (call.entry && call.entry->callback)
            call.entry->callback(a, nullptr, call.args.get());
    }
    a->keymap_running--;
    g_keymap_depth--;
    // Only the outermost run frees retired tables. The entry being run may belong to one of them,
    // so it must not be touched from here on.
    if (a->keymap_running == 0) {
        for (KeymapTable *t : a->keymap_retired)
            delete t;
        a->keymap_retired.clear();
    }
    return true;
}
