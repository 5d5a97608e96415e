// Writing text, templates and copies of matched regions into the rewrite
// screen (or the main screen).
#include "session/matching/vel_rewrite.h"

#include <algorithm>

#include "base/codepage.h"
#include "base/trace.h"
#include "lib/ite/charte.h"
#include "session/app.h"

namespace {

// Low bits of an attribute word that name a character, not an attribute.
constexpr uint32_t kCharBits0 = 0x1FFF;
// Low half of word 1, where putCode stores the character's own 16-bit code.
constexpr uint32_t kCharBits1 = 0xFFFF;
// Engine code for a missing character; putCode subtracts 512, so 575 puts 63, ASCII "?", into word
// 0.
constexpr int kQuestionMark = 575;

bool is_type(const json_value *v, int type) { return v && v->type == type; }

}  // namespace

// ---- VelRewriteItem ----

VelRewriteItem::VelRewriteItem(App *a, const json_value *json) : VelRewriteBase(json), app(a)
{
    rules = a ? a->screens : nullptr;
    Utf8DecoderReset(&decoder);
    // Anything but an object leaves valid false, and VelRewrite::run then skips the item.
    if (!is_type(json, JSON_OBJECT))
        return;
    const json_value *loc = json_get(json, "location");
    locationSet = loc != nullptr;
    if (loc)
        location = VelLocation(loc);
    mainScreen = json_get_bool(json, "mainScreen");
    group = json_get_string(json, "group");
    itemTemplate = json_get_string(json, "item");
    text = json_get_string(json, "text");
    clear = json_get_bool(json, "clear");
    hotspot = JsonRef(json_get(json, "hotspot"));
    attributes = VelRewriteAttribute(json_get(json, "attributes"));

    uint32_t d0 = 0, d1 = 0;
    // The rules' default attributes win as soon as either OR word is non-zero. Otherwise the main
    // screen's blank cell supplies the base, and with neither both words start at 0.
    if (rules && (rules->defaultAttributes.orMask0 || rules->defaultAttributes.orMask1)) {
        d0 = rules->defaultAttributes.orMask0;
        d1 = rules->defaultAttributes.orMask1;
    } else if (app && app->char_te) {
        TECell blank = TEBlankAttr(app->char_te);
        d0 = blank.w0;
        d1 = blank.w1;
    }
    // putCode ORs a character into these words, so their character bits must be zero or two codes
    // would mix. With the default AND mask and nothing to OR in, a default word of 0x12041 becomes
    // 0x12000.
    cellWord0 = ((d0 & attributes.andMask0) | attributes.orWord0(d0)) & ~kCharBits0;
    cellWord1 = ((d1 & attributes.andMask1) | attributes.orMask1) & ~kCharBits1;
    valid = true;
}

json_value *VelRewriteItem::toJson() const
{
    json_value *o = baseJson();
    if (locationSet)
        location.addJson(o);
    json_set_bool(o, "mainScreen", mainScreen);
    json_set_string(o, "group", group.c_str());
    json_set_string(o, "item", itemTemplate.c_str());
    json_set_string(o, "text", text.c_str());
    json_set_bool(o, "clear", clear);
    if (!hotspot.isNull()) {
        // The item keeps its own reference to the hotspot, so the one given to the new object is
        // retained first.
        json_retain(hotspot.get());
        json_set(o, "hotspot", hotspot.get());
    }
    if (attributes.given)
        attributes.addJson(o);
    return o;
}

// Null when the App, its rewrite App or the chosen screen is missing, so callers must check before
// writing.
CharTE *VelRewriteItem::target() const
{
    if (!app)
        return nullptr;
    if (mainScreen)
        return app->char_te;
    return app->rewrite_app ? app->rewrite_app->char_te : nullptr;
}

void VelRewriteItem::run(const json_value *data)
{
    CharTE *t = target();
    if (clear && t) {
        // The screen's current attribute is replaced before the clear and is not put back
        // afterwards.
        t->attr[0] = cellWord0;
        t->attr[1] = cellWord1;
        TEClearScreen(t);
    }
    written = false;
    // Without a location text starts at the screen's origin.
    col = locationSet ? location.x - 1 : 0;
    // Locations count from 1 and cells from 0: x 10, y 5 starts at col 9, row 4.
    row = locationSet ? location.y - 1 : 0;
    // Drops a half-read UTF-8 sequence, which would otherwise swallow or garble the first
    // character of this run.
    Utf8DecoderReset(&decoder);
    // A group needs its template as well; when either is empty the item falls back to the fixed
    // text.
    if (!group.empty() && !itemTemplate.empty()) {
        _runItemGroup(data);
    } else if (!text.empty()) {
        if (locationSet && rules)
            rules->registerHotspots(hotspot.get(), JsonRef(), location);
        for (unsigned char c : text)
            putChar(c);
    }
}

void VelRewriteItem::_runItemGroup(const json_value *data)
{
    // Accepts both the full match data and the bare groups object, told apart by the "itemGroups"
    // member.
    const json_value *groups = json_get(data, "itemGroups");
    if (!groups)
        groups = data;
    if (!is_type(groups, JSON_OBJECT)) {
        TracePrintf(TRACE_MACRO, "%s: invalid item group sent\n", "VelRewriteItem::_runItemGroup");
        return;
    }
    const json_value *results = json_get(groups, group.c_str());
    if (!is_type(results, JSON_ARRAY)) {
        TracePrintf(TRACE_MACRO, "%s: Could not locate item group \"%s\"\n", "VelRewriteItem::_runItemGroup",
                    group.c_str());
        return;
    }
    // A fixed location gets one hotspot with the whole result array as context. Without one, the
    // loop registers a hotspot per result at the place where that result was found.
    if (locationSet && rules)
        rules->registerHotspots(hotspot.get(), JsonRef(const_cast<json_value *>(results)), location);
    for (int i = 0; i < json_array_count(results); i++) {
        const json_value *result = json_array_get(results, i);
        if (!locationSet && rules) {
            const json_value *whole = json_get(result, "");
            rules->registerHotspots(hotspot.get(), JsonRef(const_cast<json_value *>(result)),
                                    VelLocation(json_get(whole, "location")));
        }
        // The expanded string is dropped: passing this item is what sends the output to the
        // screen. The cursor is not reset between results, so each continues where the previous
        // one stopped.
        std::string out;
        expandTemplate(out, this, itemTemplate.c_str(), result);
    }
}

// Wraps the cursor after each step, at the screen's right edge or at a block's. A block with x 5
// and w 10 covers cols 4 to 13, so reaching col 14 returns to col 4 on the next row. Past the last
// screen row, output starts over at the origin row. The 64-bit sum keeps a large x plus w from
// overflowing.
void VelRewriteItem::advance(CharTE *te)
{
    int width = te ? te->vcols : 0, height = te ? te->vlines : 0;
    int originCol = locationSet ? location.x - 1 : 0, originRow = locationSet ? location.y - 1 : 0;
    if (col >= width || (location.block && (int64_t)col >= (int64_t)location.x + location.w - 1)) {
        col = originCol;
        row++;
    }
    if (row >= height)
        row = originRow;
}

void VelRewriteItem::putCode(CharTE *te, int32_t cp)
{
    int originCol = locationSet ? location.x - 1 : 0;
    // A line feed also returns to the starting column of the location, not to column 0 of the
    // screen.
    if (cp == 10) {
        col = originCol;
        row++;
    } else if (cp == 13) {
        col = originCol;
    } else {
        // Word 1 has only 16 bits for the character, so anything larger becomes the replacement
        // character.
        if (cp > 0xFFFF)
            cp = UNICODE_REPLACEMENT;
        int code = UnicodeToEngineCode(cp);
        // A character the code page lacks shows as "?" with the character
        // itself kept for the browser.
        if (code < 512)
            code = kQuestionMark;
        // A position outside the screen is skipped, but the column still moves on, so clipped text
        // keeps its spacing.
        if (te && col >= 0 && row >= 0 && col < te->vcols && row < te->vlines)
            TEPutCell(te, col, row, cellWord0 | (uint32_t)(code - 512), (uint32_t)cp | cellWord1);
        col++;
    }
    advance(te);
}

void VelRewriteItem::putChar(uint8_t byte)
{
    if (!app || !app->rewrite_app)
        return;
    written = true;
    // The decoder gives 0 until a sequence is complete: for C3 A9 the first byte draws nothing and
    // the second yields U+00E9.
    int32_t cp = Utf8DecodeByte(&decoder, byte);
    if (cp == 0)
        return;
    putCode(target(), cp);
}

void VelRewriteItem::copyRegion(const VelLocation &src)
{
    CharTE *t = target();
    if (!t)
        return;
    // Without a location the copy lands at the same coordinates it came from; otherwise it
    // continues at the current cursor.
    if (!locationSet) {
        col = src.x - 1;
        row = src.y - 1;
    }
    written = true;
    int cols = 0, rows = 0;
    app_get_screen_size(app, &cols, &rows);
    // In any other mode there is no source screen, and zeroed cells take the place of the copied
    // ones.
    CharTE *source = app->mode == APP_MODE_CHAR ? app->char_te : nullptr;
    // Rows and columns are computed in 64 bits and then clamped, so an oversized region cannot
    // overflow or read off the screen.
    int64_t firstRow = std::max<int64_t>((int64_t)src.y - 1, 0);
    int64_t lastRow = std::min<int64_t>((int64_t)src.y + src.h - 2, (int64_t)rows - 1);
    for (int64_t r = firstRow; r <= lastRow; r++) {
        int64_t c0, c1;
        if (src.block) {
            c0 = (int64_t)src.x - 1;
            c1 = (int64_t)src.x + src.w - 2;
        } else {
            // A region that is not a block flows like text. With x 5, y 3, w 4, h 2 on 80 columns
            // it takes cols 4 to 79 of row 2, then cols 0 to 7 of row 3; as a block it takes cols
            // 4 to 7 of both.
            c0 = r == (int64_t)src.y - 1 ? (int64_t)src.x - 1 : 0;
            c1 = r == (int64_t)src.y + src.h - 2 ? (int64_t)src.x + src.w - 2 : (int64_t)cols - 1;
        }
        c0 = std::max<int64_t>(c0, 0);
        c1 = std::min<int64_t>(c1, (int64_t)cols - 1);
        for (int64_t c = c0; c <= c1; c++) {
            bool inside = col >= 0 && row >= 0 && col < t->vcols && row < t->vlines;
            // Records where each source cell went, so a cursor position can be translated. Only
            // cells that are really drawn and coordinates below 256 enter the map.
            if (inside && rules && c < 256 && r < 256 && col < 256 && row < 256)
                rules->addCursorMapEntry((int)c, (int)r, col, row);
            TECell cell = source ? TEGetCell(source, (int)c, (int)r) : TECell{0, 0};
            uint32_t d0 = cellWord0;
            // The source cell's words, character included, pass through the AND masks before the
            // new bits are added. cellWord0 serves only to resolve a "DEFAULT" colour.
            if (inside)
                TEPutCell(t, col, row, (cell.w0 & attributes.andMask0) | attributes.orWord0(d0),
                          (cell.w1 & attributes.andMask1) | attributes.orMask1);
            // No line break is added between source rows; only advance moves the output to a new
            // row.
            col++;
            advance(t);
        }
    }
}

// ---- VelRewrite ----

VelRewrite::VelRewrite(App *a, const json_value *json) : VelRewriteBase(json), app(a)
{
    // Takes an object with a "rewrite" array or the bare array; anything else gives an empty list.
    const json_value *list = is_type(json, JSON_OBJECT) ? json_get(json, "rewrite") : json;
    if (!is_type(list, JSON_ARRAY))
        return;
    for (int i = 0; i < json_array_count(list); i++)
        items.push_back(new VelRewriteItem(a, json_array_get(list, i)));
}

VelRewrite::~VelRewrite()
{
    for (VelRewriteItem *i : items)
        delete i;
}

json_value *VelRewrite::toJson() const
{
    json_value *o = baseJson();
    json_value *list = json_new_array(items.empty() ? 1 : (int)items.size());
    for (const VelRewriteItem *i : items)
        json_array_append(list, i->toJson());
    json_set(o, "rewrite", list);
    return o;
}

// Items run in list order, so a later one overwrites cells of an earlier one. Repainting waits
// until all have run, which limits a run to one repaint.
void VelRewrite::run(const json_value *data)
{
    bool rewriteWritten = false, mainWritten = false;
    for (VelRewriteItem *item : items) {
        if (!item->valid)
            continue;
        item->run(data);
        if (item->written)
            (item->mainScreen ? mainWritten : rewriteWritten) = true;
    }
    if (rewriteWritten && app && app->rewrite_app && app->rewrite_app->char_te)
        TERepaint(app->rewrite_app->char_te);
    else if (mainWritten && app && app->char_te)
        TERepaint(app->char_te);
}
