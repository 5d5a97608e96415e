// Keymaps: browser keys bound to send strings or named procedures, loaded
// from keymap.json (or the "KeymapFile" setting) in the macros folder.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"

struct App;
struct ProcedureEntry;

// Browser code of an engine key code: the reverse table's code point, the
// code itself below 256, else the key convention's code point when the
// translation table maps it back to the key; 0 when none.
int keymap_key_unicode(int key_code);

// A sequence of keys and characters: "<name>", "^X", "\X" and plain bytes.
struct KeySendString {
    std::string source;
    std::vector<uint16_t> codes;  // key codes, zero-terminated
    std::string text;             // the bytes the keys stand for
    std::vector<uint16_t> units;  // the text as UTF-16 units, zero-terminated

    void Parse(const char *source_text);
    int CodeCount() const { return static_cast<int>(codes.size()) - 1; }
    int UnitCount() const { return static_cast<int>(units.size()) - 1; }
};

struct ProcCall {
    ProcedureEntry *entry = nullptr;  // resolved at the first call
    std::string name;
    JsonRef args;

    // "arguments", else "args"; "proc". False when there is no name.
    bool FromJson(json_value *call);
};

struct KeymapEntry {
    int key_code = 0;
    int unicode = 0;  // the slot
    JsonRef action;
    KeySendString send;
    std::vector<ProcCall> calls;

    void FromJson(const char *spec, json_value *action_json);
};

constexpr int KEYMAP_SLOTS = 65536;

struct KeymapTable {
    JsonRef doc;
    std::vector<std::unique_ptr<KeymapEntry>> slots{KEYMAP_SLOTS};

    KeymapEntry *find(int code) const
    {
        return code >= 0 && code < KEYMAP_SLOTS ? slots[static_cast<size_t>(code)].get() : nullptr;
    }
};

void keymap_load_default(KeymapTable *table);
void keymap_load_json(KeymapTable *table, json_value *doc);

// The keymap of a new App: keymap.json in the macros folder, else the
// defaults only.
void app_load_keymap(App *app);
// Replaces the App's keymap with a file's; false (and no keymap) when the
// file does not parse.
bool app_load_keymap_file(App *app, const std::string &path);

// Runs the keymap entry of a browser key; true when the keymap took the
// key (procedure calls, or a send string routed as typed).
bool app_keymap_key(App *app, int code);
