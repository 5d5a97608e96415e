// Rewriting a recognised screen onto the session's rewrite screen.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "session/matching/vel_screens.h"

// One rewrite step, built once from JSON and then run against match data. run places the cursor
// that putChar and copyRegion move, so they depend on it having been called first.
class VelRewriteItem : public VelRewriteBase {
public:
    VelRewriteItem(App *app, const json_value *json);
    json_value *toJson() const override;
    const char *jsonKey() const override { return "item"; }

    // Writes this item into its target screen.
    void run(const json_value *data);
    void _runItemGroup(const json_value *data);
    void putChar(uint8_t byte);
    void copyRegion(const VelLocation &source);
    CharTE *target() const;

    VelLocation location;
    // True when the JSON has a "location" member, even if its values are incomplete.
    bool locationSet = false;
    bool mainScreen = false;
    std::string group, itemTemplate, text;
    bool clear = false;
    JsonRef hotspot;
    VelRewriteAttribute attributes;
    // Attribute words for new text, with the character bits kept at zero.
    uint32_t cellWord0 = 0, cellWord1 = 0;
    // Output cursor, counted from 0, unlike location.
    int32_t col = 0, row = 0;
    bool written = false;
    bool valid = false;
    // Borrowed, like rules: the item frees neither.
    App *app = nullptr;
    VelScreens *rules = nullptr;

private:
    void advance(CharTE *te);
    void putCode(CharTE *te, int32_t codepoint);
    // Holds a partial UTF-8 sequence between putChar calls.
    Utf8Decoder decoder = {};
};

// Owns its items and deletes them, which is why copying is disabled.
class VelRewrite : public VelRewriteBase {
public:
    VelRewrite(App *app, const json_value *json);
    ~VelRewrite() override;
    VelRewrite(const VelRewrite &) = delete;
    VelRewrite &operator=(const VelRewrite &) = delete;
    json_value *toJson() const override;
    const char *jsonKey() const override { return "rewrite"; }
    void run(const json_value *data);

    App *app;
    std::vector<VelRewriteItem *> items;
};
