// The rules of matching.json as objects: building them from JSON and
// writing them back.
#include <oniguruma.h>

#include <cstring>
#include <strings.h>

#include "base/trace.h"
#include "session/matching/vel_rewrite.h"
#include "session/matching/vel_screens.h"

namespace {

bool is_type(const json_value *v, int type) { return v && v->type == type; }

struct NamedBit {
    const char *name;
    uint32_t bit;
};
// Names as the JSON spells them, with their bits in a cell's first word. bold and dim share one
// bit, and italic has none: it is kept for toJson but adds nothing to the masks.
const NamedBit kAttributeBits[] = {
    {"underline", 0x200000}, {"blink", 0x400000}, {"bold", 0x100000}, {"reverse", 0x800000},
    {"dim", 0x100000},       {"italic", 0},       {"hotspot", 0x8000},
};

// The position in this list is the colour value. 0 to 15 fit the four-bit fields of the cell word;
// 16, DEFAULT, is no colour of its own and is resolved in orWord0. Reordering the names would
// change the colours of existing rules.
const char *const RewriteColourNames[] = {
    "BLACK",     "BLUE",       "GREEN",       "CYAN",       "RED",           "MAGENTA", "BROWN",       "WHITE",
    "LIGHT GRAY", "LIGHT BLUE", "LIGHT GREEN", "LIGHT CYAN", "LIGHT RED", "LIGHT MAGENTA", "YELLOW", "LIGHT WHITE",
    "DEFAULT",
};

int colour_index(const json_value *v)
{
    if (!is_type(v, JSON_STRING))
        return -1;
    for (int i = 0; i < 17; i++)
        if (strcasecmp(json_string_value(v), RewriteColourNames[i]) == 0)
            return i;
    return -1;
}

// off is a second spelling of hidden, and a name not known here means follow. Writing the rules
// back can therefore change the spelling but not the behaviour.
CursorType cursor_type(const char *name)
{
    if (strcmp(name, "hidden") == 0 || strcmp(name, "off") == 0)
        return CURSOR_HIDDEN;
    if (strcmp(name, "lock") == 0)
        return CURSOR_LOCK;
    return CURSOR_FOLLOW;
}

const char *cursor_type_name(CursorType t)
{
    return t == CURSOR_HIDDEN ? "hidden" : t == CURSOR_LOCK ? "lock" : "follow";
}

// Adds a hook or a list of hooks from one JSON value.
void add_hooks(std::vector<VelHook *> &list, const json_value *v)
{
    // A single value that is not an array still makes one hook. If it is not an object either, the
    // hook is invalid and its run returns -1.
    if (is_type(v, JSON_ARRAY)) {
        for (int i = 0; i < json_array_count(v); i++)
            list.push_back(new VelHook(json_array_get(v, i), JsonRef()));
    } else if (v) {
        list.push_back(new VelHook(v, JsonRef()));
    }
}

json_value *hooks_json(const std::vector<VelHook *> &list)
{
    json_value *a = json_new_array(list.empty() ? 1 : (int)list.size());
    for (const VelHook *h : list)
        json_array_append(a, h->toJson());
    return a;
}

json_value *matches_json(const std::vector<VelMatch *> &list)
{
    json_value *a = json_new_array(list.empty() ? 1 : (int)list.size());
    for (const VelMatch *m : list)
        json_array_append(a, m->toJson());
    return a;
}

// Copies the members named in keys from src into dst.
void copy_members(JsonRef &dst, const json_value *src, std::initializer_list<const char *> keys)
{
    for (const char *k : keys)
        if (json_value *v = json_get(src, k))
            dst.set(k, JsonRef(v));
}

void put_members(json_value *obj, const JsonRef &extra)
{
    if (extra.type() != JSON_OBJECT)
        return;
    json_object_foreach(
        extra.get(),
        [](const char *key, json_value *value, void *user) {
            // json_set takes over a reference while extra keeps its own, so one more is needed.
            // Without it both objects would release the same one.
            json_retain(value);
            json_set(static_cast<json_value *>(user), key, value);
            return 0;
        },
        obj);
}

}  // namespace

// ---- VelRewriteBase ----

VelRewriteBase::VelRewriteBase() : description("No Description") {}

VelRewriteBase::VelRewriteBase(const json_value *json) : description("No Description")
{
    if (json && json->type == JSON_OBJECT)
        description = json_get_string(json, "description");
}

void VelRewriteBase::addJson(json_value *parent) const
{
    if (parent && parent->type == JSON_OBJECT)
        json_set(parent, jsonKey(), toJson());
}

json_value *VelRewriteBase::baseJson() const
{
    json_value *o = json_new_object();
    json_set_string(o, "description", description.c_str());
    return o;
}

// ---- VelLocation ----

VelLocation::VelLocation(int32_t x_, int32_t y_, int32_t w_, int32_t h_, bool block_)
    : x(x_), y(y_), w(w_), h(h_), block(block_)
{
}

// Accepts an object or an array. Arrays may be [x, y], [x, y, block], [x, y, w, h] or [x, y, w, h,
// block]; values beyond the fifth are ignored, and with fewer than two the defaults stay.
VelLocation::VelLocation(const json_value *json) : VelRewriteBase(json)
{
    if (is_type(json, JSON_OBJECT)) {
        block = json_get_bool(json, "block");
        // The presence of top selects the form with edges, which are inclusive: left 5 and right
        // 14 give w = 14 - 5 + 1 = 10. The difference is taken in 64 bits so that extreme values
        // cannot overflow on the way.
        if (json_get(json, "top")) {
            int32_t left = json_get_int(json, "left"), top = json_get_int(json, "top");
            x = left;
            y = top;
            w = (int32_t)((int64_t)json_get_int(json, "right") - left + 1);
            h = (int32_t)((int64_t)json_get_int(json, "bottom") - top + 1);
        } else {
            x = json_get_int(json, "x");
            y = json_get_int(json, "y");
            w = json_get_int(json, "w");
            h = json_get_int(json, "h");
        }
    } else if (is_type(json, JSON_ARRAY)) {
        int n = json_array_count(json);
        auto at = [json](int i) { return json_int_value(json_array_get(json, i)); };
        if (n == 2 || n == 3) {
            x = at(0);
            y = at(1);
            block = n == 3 && json_bool_value(json_array_get(json, 2));
        } else if (n >= 4) {
            x = at(0);
            y = at(1);
            w = at(2);
            h = at(3);
            block = n >= 5 && json_bool_value(json_array_get(json, 4));
        }
    }
}

json_value *VelLocation::toJson() const
{
    json_value *o = baseJson();
    json_set_int(o, "x", x);
    json_set_int(o, "y", y);
    json_set_int(o, "w", w);
    json_set_int(o, "h", h);
    json_set_bool(o, "block", block);
    return o;
}

// ---- VelRewriteAttribute ----

VelRewriteAttribute::VelRewriteAttribute(const json_value *json) : VelRewriteBase(json)
{
    if (!is_type(json, JSON_OBJECT))
        return;
    // Set for any object, even an empty one. It makes runMatch scan cells by attribute instead of
    // searching the location directly.
    given = true;
    uint32_t clear0 = 0;
    for (const NamedBit &b : kAttributeBits) {
        const json_value *v = json_get(json, b.name);
        if (!is_type(v, JSON_BOOL))
            continue;
        named.emplace_back(b.name, json_bool_value(v));
        // setBits0 and clearBits0 are what test compares; orMask0 and andMask0 describe a change
        // to a cell word. A name that is absent or not a boolean adds nothing to either pair.
        if (json_bool_value(v)) {
            orMask0 |= b.bit;
            setBits0 |= b.bit;
        } else {
            clear0 |= b.bit;
            clearBits0 |= b.bit;
        }
    }
    foreground = colour_index(json_get(json, "foreground"));
    background = colour_index(json_get(json, "background"));
    // The colour field is cleared as a whole and then filled: RED is 4, so andMask0 loses
    // 0x0F000000 and orMask0 gains 0x04000000. For DEFAULT the field is only cleared here.
    if (foreground >= 0) {
        clear0 |= 0x0F000000u;
        if (foreground < 16)
            orMask0 |= (uint32_t)foreground << 24;
    }
    if (background >= 0) {
        clear0 |= 0xF0000000u;
        if (background < 16)
            orMask0 |= (uint32_t)background << 28;
    }
    andMask0 = ~clear0;
}

// Completes the OR mask with the fields that are DEFAULT. With foreground 16 and a default word of
// 0x27000000, 0x07000000 is added; the background half is left out unless it is DEFAULT as well.
uint32_t VelRewriteAttribute::orWord0(uint32_t defaultWord0) const
{
    uint32_t w = orMask0;
    if (foreground == 16)
        w |= defaultWord0 & 0x0F000000u;
    if (background == 16)
        w |= defaultWord0 & 0xF0000000u;
    return w;
}

// Passes when each required bit is set, each forbidden bit is clear and the named colours agree.
// DEFAULT and an absent colour set no condition, so an empty attribute object passes every cell.
bool VelRewriteAttribute::test(uint32_t w0, uint32_t) const
{
    if ((w0 & setBits0) != setBits0 || (w0 & clearBits0) != 0)
        return false;
    if (foreground >= 0 && foreground < 16 && (int32_t)((w0 >> 24) & 0xF) != foreground)
        return false;
    if (background >= 0 && background < 16 && (int32_t)((w0 >> 28) & 0xF) != background)
        return false;
    return true;
}

json_value *VelRewriteAttribute::toJson() const
{
    json_value *o = baseJson();
    // Written from the names as read, not from the masks, since bold and dim could not be told
    // apart there.
    for (const auto &n : named)
        json_set_bool(o, n.first.c_str(), n.second);
    if (foreground >= 0)
        json_set_string(o, "foreground", RewriteColourNames[foreground]);
    if (background >= 0)
        json_set_string(o, "background", RewriteColourNames[background]);
    return o;
}

// ---- VelMatch ----

VelMatch::VelMatch(const json_value *json, VelScreens *rules) : VelRewriteBase(json), owner(rules)
{
    // A bare string is a pattern without a configured location. It is valid only if it compiles,
    // unlike the object form below, which can also work with just a location or attributes.
    if (is_type(json, JSON_STRING)) {
        plainString = true;
        regex = json_string_value(json);
        _compileRegex();
        valid = compiled != nullptr;
        return;
    }
    if (!is_type(json, JSON_OBJECT))
        return;
    regex = json_get_string(json, "regex");
    attributes = VelRewriteAttribute(json_get(json, "attributes"));
    trimBeginning = json_get_bool(json, "trimBeginning");
    trimEnd = json_get_bool(json, "trimEnd");
    const json_value *loc = json_get(json, "location");
    // An array may be a single location such as [1, 1, 80, 1] or a list of locations. The type of
    // its first element decides. With no location at all, one default entry is added.
    if (is_type(loc, JSON_ARRAY) && json_array_count(loc) > 0 && is_type(json_array_get(loc, 0), JSON_OBJECT)) {
        for (int i = 0; i < json_array_count(loc); i++)
            locations.emplace_back(json_array_get(loc, i));
    } else {
        locations.emplace_back(loc);
    }
    copy_members(extraMembers, json, {"simpleString", "optional", "debugColor"});
    if (!regex.empty())
        _compileRegex();
    valid = true;
}

VelMatch::~VelMatch()
{
    if (compiled)
        onig_free(compiled);
}

namespace {

std::u16string utf8_to_utf16(const std::string &text)
{
    std::u16string out;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text.data());
    int left = (int)text.size();
    while (left > 0) {
        int32_t cp = 0;
        int used = Utf8DecodeChar(p, left, &cp);
        // A sequence that cannot be decoded ends the conversion: stopping avoids a loop without
        // progress, and the rest of the text is left out.
        if (used <= 0)
            break;
        p += used;
        left -= used;
        if (cp >= 0x10000) {
            // Splits into a surrogate pair, the reverse of vel_utf16_to_utf8: U+1F642 leaves
            // 0xF642, which gives 0xD83D and 0xDE42.
            cp -= 0x10000;
            out.push_back((char16_t)(0xD800 + (cp >> 10)));
            out.push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back((char16_t)cp);
        }
    }
    return out;
}

}  // namespace

std::string vel_utf16_to_utf8(const uint16_t *units, size_t count);

// Compiles regex as UTF-16LE, the encoding of the screen copy, so the copy can be searched without
// conversion. On failure the error is traced and compiled is null.
void VelMatch::_compileRegex()
{
    vel_regex_init();
    std::u16string pattern = utf8_to_utf16(regex);
    const OnigUChar *start = reinterpret_cast<const OnigUChar *>(pattern.data());
    const OnigUChar *end = start + pattern.size() * 2;
    OnigErrorInfo einfo;
    OnigRegex reg = nullptr;
    int r = onig_new(&reg, start, end, ONIG_OPTION_NONE, ONIG_ENCODING_UTF16_LE, ONIG_SYNTAX_RUBY, &einfo);
    if (r != ONIG_NORMAL) {
        OnigUChar msg[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig_error_code_to_str(msg, r, &einfo);
        TracePrintf(TRACE_MACRO | TRACE_ERROR, "%s ERROR: %s\n", "VelMatch::_compileRegex",
                    reinterpret_cast<const char *>(msg));
        compiled = nullptr;
        return;
    }
    compiled = reg;
    // Slot 0 is the whole match and keeps an empty name; captures follow by number, so
    // scanCallback can index the list by group.
    groupNames.assign((size_t)onig_number_of_captures(reg) + 1, std::string());
    onig_foreach_name(
        reg,
        [](const OnigUChar *name, const OnigUChar *nameEnd, int count, int *groups, OnigRegex, void *user) {
            auto *names = static_cast<std::vector<std::string> *>(user);
            // Ruby syntax allows one name for several groups. The name goes to the first of them;
            // the others stay unnamed.
            if (count > 0 && groups[0] >= 0 && (size_t)groups[0] < names->size()) {
                std::vector<uint16_t> units;
                // The name comes in the pattern's encoding, two bytes per unit with the low byte
                // first: 0x61 0x00 is 0x0061.
                for (const OnigUChar *p = name; p + 1 < nameEnd; p += 2)
                    units.push_back((uint16_t)(p[0] | p[1] << 8));
                (*names)[(size_t)groups[0]] = vel_utf16_to_utf8(units.data(), units.size());
            }
            return 0;
        },
        &groupNames);
}

json_value *VelMatch::toJson() const
{
    // A match read from a bare string goes back as one, so saving does not turn it into an object.
    if (plainString)
        return json_new_string(regex.c_str());
    json_value *o = baseJson();
    json_set_string(o, "regex", regex.c_str());
    if (attributes.given)
        attributes.addJson(o);
    json_value *locs = json_new_array(locations.empty() ? 1 : (int)locations.size());
    for (const VelLocation &l : locations)
        json_array_append(locs, l.toJson());
    // The list form is used even for a single location. The constructor recognises it because its
    // first element is an object.
    json_set(o, "location", locs);
    json_set_bool(o, "trimBeginning", trimBeginning);
    json_set_bool(o, "trimEnd", trimEnd);
    put_members(o, extraMembers);
    return o;
}

// ---- VelHook ----

VelHook::VelHook(const json_value *json, const JsonRef &ctx) : VelRewriteBase(json), context(ctx)
{
    if (!is_type(json, JSON_OBJECT))
        return;
    valid = true;
    procName = json_get_string(json, "proc");
    const json_value *a = json_get(json, "args");
    // arguments is accepted as another name for args; toJson writes args in either case.
    if (!a)
        a = json_get(json, "arguments");
    args = JsonRef(const_cast<json_value *>(a));
    // A hook with no proc but a rewrite list is shorthand for the terminal rewrite procedure. The
    // whole hook object becomes its argument, so the members beside the list reach the procedure
    // too.
    if (procName.empty() && is_type(json_get(json, "rewrite"), JSON_ARRAY)) {
        procName = "VEL_PROC_TERMINAL_REWRITE";
        args = JsonRef(const_cast<json_value *>(json));
    }
}

json_value *VelHook::toJson() const
{
    json_value *o = baseJson();
    json_set_string(o, "proc", procName.c_str());
    if (!args.isNull()) {
        json_retain(args.get());
        json_set(o, "args", args.get());
    }
    return o;
}

// ---- VelScreen ----

VelScreen::VelScreen(const json_value *json, VelScreens *rules) : VelRewriteBase(json), owner(rules)
{
    const char *cond = json_get_string(json, "matchCondition");
    // Any other text counts as ALL.
    matchCondition = strcmp(cond, "any") == 0 ? ANY : strcmp(cond, "none") == 0 ? NONE : ALL;
    const json_value *m = json_get(json, "matches");
    // regex is read as another name for matches; either may be one pattern or a list.
    if (!m)
        m = json_get(json, "regex");
    if (is_type(m, JSON_STRING)) {
        matches.push_back(new VelMatch(m, rules));
    } else if (is_type(m, JSON_ARRAY)) {
        for (int i = 0; i < json_array_count(m); i++)
            matches.push_back(new VelMatch(json_array_get(m, i), rules));
    }
    const json_value *groups = json_get(json, "itemGroups");
    if (is_type(groups, JSON_OBJECT)) {
        struct Ctx {
            VelScreen *self;
            VelScreens *rules;
        } ctx{this, rules};
        // The member names become the names under which matchScreen hands over the results.
        // collectResults is set because templates need the text and location of each group, which
        // scanCallback otherwise leaves out.
        json_object_foreach(
            groups,
            [](const char *key, json_value *value, void *user) {
                auto *c = static_cast<Ctx *>(user);
                VelMatch *g = new VelMatch(value, c->rules);
                g->name = key;
                g->collectResults = true;
                c->self->itemGroups.push_back(g);
                return 0;
            },
            &ctx);
    }
    const json_value *dest = json_get(json, "destinations");
    // A bare array is short for the matched list. An object can name hooks for both outcomes.
    if (is_type(dest, JSON_ARRAY)) {
        add_hooks(matchedDestinations, dest);
    } else if (is_type(dest, JSON_OBJECT)) {
        add_hooks(matchedDestinations, json_get(dest, "matched"));
        add_hooks(unmatchedDestinations, json_get(dest, "unmatched"));
    }
    const json_value *mc = json_get(json, "matchedContinue");
    if (is_type(mc, JSON_BOOL))
        matchedContinue = json_bool_value(mc);
    const json_value *uc = json_get(json, "unmatchedContinue");
    if (is_type(uc, JSON_BOOL))
        unmatchedContinue = json_bool_value(uc);
    debug = json_get_bool(json, "debug");
    // Comes after the matches are built, as it switches on collecting in each of them.
    if (debug)
        for (VelMatch *match : matches)
            match->collectResults = true;
    copy_members(extraMembers, json, {"readTitle"});
}

VelScreen::~VelScreen()
{
    for (VelMatch *m : matches)
        delete m;
    for (VelMatch *m : itemGroups)
        delete m;
    for (VelHook *h : matchedDestinations)
        delete h;
    for (VelHook *h : unmatchedDestinations)
        delete h;
}

json_value *VelScreen::toJson() const
{
    json_value *o = baseJson();
    // Indexed by the enum, so the order of the words must follow its values.
    static const char *const conditions[] = {"none", "any", "all"};
    json_set_string(o, "matchCondition", conditions[matchCondition]);
    json_set(o, "matches", matches_json(matches));
    json_value *groups = json_new_object();
    for (const VelMatch *g : itemGroups)
        json_set(groups, g->name.c_str(), g->toJson());
    json_set(o, "itemGroups", groups);
    json_value *dest = json_new_object();
    json_set(dest, "matched", hooks_json(matchedDestinations));
    json_set(dest, "unmatched", hooks_json(unmatchedDestinations));
    json_set(o, "destinations", dest);
    json_set_bool(o, "matchedContinue", matchedContinue);
    json_set_bool(o, "unmatchedContinue", unmatchedContinue);
    json_set_bool(o, "debug", debug);
    put_members(o, extraMembers);
    return o;
}

// ---- VelScreens ----

VelScreens::VelScreens() = default;

VelScreens::~VelScreens()
{
    for (VelScreen *s : screens)
        delete s;
    for (VelHotspot &h : hotspots)
        delete h.hook;
    // The table was grown with realloc and must be given back with free, not delete. A replacement
    // still waiting is owned here too; settle clears that pointer before it deletes the object.
    free(cursorMap);
    delete replacement;
}

// Reads either an object with options and a screens list or a bare list of screens. It returns
// false when there is no list, though options read before that stay set. Screens are appended;
// nothing is cleared first.
bool VelScreens::fromJson(const json_value *json)
{
    const json_value *list = json;
    if (is_type(json, JSON_OBJECT)) {
        description = json_get(json, "description") ? json_get_string(json, "description") : "No Description";
        list = json_get(json, "screens");
        const json_value *so = json_get(json, "screenOptions");
        if (is_type(so, JSON_OBJECT)) {
            dataThreshold = json_get_int(so, "dataThreshold");
            defaultAttributes = VelRewriteAttribute(json_get(so, "defaultAttributes"));
        }
        const json_value *ro = json_get(json, "rewriteOptions");
        if (is_type(ro, JSON_OBJECT)) {
            rewriteWidth = json_get_int(ro, "w");
            rewriteHeight = json_get_int(ro, "h");
            const json_value *en = json_get(ro, "enabled");
            // The presence of rewriteOptions turns rewriting on unless enabled says otherwise.
            rewriteEnabled = en ? json_bool_value(en) : true;
        }
        // The option objects are also kept whole, so that members not read above survive toJson.
        copy_members(options, json, {"screenOptions", "rewriteOptions"});
        const json_value *cm = json_get(json, "cursorTypeMatched");
        if (is_type(cm, JSON_STRING))
            cursorTypeMatched = cursor_type(json_string_value(cm));
        const json_value *cu = json_get(json, "cursorTypeUnmatched");
        if (is_type(cu, JSON_STRING))
            cursorTypeUnmatched = cursor_type(json_string_value(cu));
    }
    valid = is_type(list, JSON_ARRAY);
    if (valid)
        for (int i = 0; i < json_array_count(list); i++)
            screens.push_back(new VelScreen(json_array_get(list, i), this));
    return valid;
}

json_value *VelScreens::toJson() const
{
    json_value *o = baseJson();
    json_value *list = json_new_array(screens.empty() ? 1 : (int)screens.size());
    for (const VelScreen *s : screens)
        json_array_append(list, s->toJson());
    json_set(o, "screens", list);
    put_members(o, options);
    // Written where the loader reads them.
    json_set_string(o, "cursorTypeMatched", cursor_type_name(cursorTypeMatched));
    json_set_string(o, "cursorTypeUnmatched", cursor_type_name(cursorTypeUnmatched));
    return o;
}
