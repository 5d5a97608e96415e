// Evaluating the matching rules against a session's screen: the screen
// copy, regular-expression and attribute searches, destinations, templates
// and hotspots.
#include <oniguruma.h>

#include <algorithm>
#include <mutex>

#include "base/codepage.h"
#include "base/trace.h"
#include "lib/ite/block_display.h"
#include "lib/ite/blockte.h"
#include "lib/ite/charte.h"
#include "session/app.h"
#include "session/matching/vel_rewrite.h"
#include "session/matching/vel_screens.h"
#include "session/procs.h"

namespace {

// A catastrophic pattern must not hold the loop thread: a search gives up
// after this many retries and counts as no hit.
constexpr unsigned long kSearchRetryLimit = 1000000;
constexpr unsigned long kMatchRetryLimit = 10000000;

bool is_blank(uint16_t u) { return u == ' ' || u == '\t'; }

json_value *location_json(int64_t x, int64_t y, int64_t w, int64_t h)
{
    VelLocation l((int32_t)x, (int32_t)y, (int32_t)w, (int32_t)h, false);
    return l.toJson();
}

// Takes over a reference that a creator returned.
JsonRef owned(json_value *v)
{
    JsonRef r(v);
    json_release(v);
    return r;
}

}  // namespace

void vel_regex_init()
{
    static std::once_flag once;
    // Oniguruma needs the encoding registered before the first pattern is compiled. _compileRegex
    // asks for this on each pattern, and call_once does the work a single time.
    std::call_once(once, [] {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF16_LE};
        onig_initialize(encodings, 1);
        onig_set_retry_limit_in_match(kMatchRetryLimit);
        onig_set_retry_limit_in_search(kSearchRetryLimit);
    });
}

// Joins surrogate pairs: 0xD83D 0xDE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high
// surrogate without its partner, also one at the very end, goes to the encoder as it is.
std::string vel_utf16_to_utf8(const uint16_t *units, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; i++) {
        int32_t cp = units[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            i++;
        }
        char buf[8];
        int n = CodePointToUtf8Buffer(cp, buf, sizeof buf);
        out.append(buf, (size_t)n);
    }
    return out;
}

// ---- the screen copy ----

std::string VelScreens::unitsToUtf8(int64_t begin, int64_t end, bool trimBeginning, bool trimEnd) const
{
    // end is clamped against the clamped begin, so a reversed or off-screen range becomes an empty
    // string rather than a negative length.
    begin = std::clamp<int64_t>(begin, 0, length);
    end = std::clamp<int64_t>(end, begin, length);
    if (trimBeginning)
        while (begin < end && is_blank(screenText[(size_t)begin]))
            begin++;
    if (trimEnd)
        while (end > begin && is_blank(screenText[(size_t)end - 1]))
            end--;
    return vel_utf16_to_utf8(screenText.data() + begin, (size_t)(end - begin));
}

// A linear location is one stretch of the copy, row separators included. A block is a rectangle
// read row by row, each row cut at its first zero unit and joined with newlines; the trim flags
// act on the linear form only.
std::string VelScreens::regionText(const VelLocation &l, bool trimBeginning, bool trimEnd) const
{
    if (!l.block) {
        // Turns 1-based positions into unit offsets, with end exclusive. With stride 81, x=5, y=2,
        // w=10, h=1 gives begin 81 + 4 = 85 and end 81 + 14 = 95, ten units.
        int64_t begin = ((int64_t)l.y - 1) * stride + l.x - 1;
        int64_t end = ((int64_t)l.y + l.h - 2) * stride + l.x + l.w - 1;
        return unitsToUtf8(begin, end, trimBeginning, trimEnd);
    }
    std::string out;
    int64_t first = std::max<int64_t>((int64_t)l.y - 1, 0), last = std::min<int64_t>((int64_t)l.y + l.h - 1, rows);
    for (int64_t r = first; r < last; r++) {
        if (r > first)
            out += '\n';
        int64_t c0 = std::max<int64_t>((int64_t)l.x - 1, 0), c1 = std::min<int64_t>((int64_t)l.x - 1 + l.w, cols);
        int64_t end = c0;
        while (end < c1 && screenText[(size_t)(r * stride + end)] != 0)
            end++;
        out += vel_utf16_to_utf8(screenText.data() + r * stride + c0, (size_t)std::max<int64_t>(end - c0, 0));
    }
    return out;
}

// Refreshes the copy, drops what the last evaluation registered, then runs the screens in order.
// If the app is null or has no size, the earlier copy stays and the rules run against that. Hooks
// run inside the loop, so callers hold busy to keep this object alive.
void VelScreens::processScreen(App *a)
{
    app = a;
    int c = 0, r = 0;
    app_get_screen_size(a, &c, &r);
    if (a && c > 0 && r > 0) {
        r = std::min(r, 250);
        rows = r;
        cols = c;
        stride = c + 1;
        // The buffer only grows. For 80 by 24 the stride is 81, length is 1944 and 1968 units are
        // reserved. Readers must go by length, because units past it can be left from a larger
        // screen.
        size_t need = (size_t)(c + 2) * (size_t)r;
        if (screenText.size() < need)
            screenText.resize(need, 0);
        for (int row = 0; row < r; row++) {
            rowStarts[row] = row * stride;
            uint16_t *p = screenText.data() + (size_t)row * stride;
            for (int col = 0; col < c; col++) {
                int ch = 0;
                if (a->mode == APP_MODE_CHAR) {
                    if (a->char_te)
                        ch = TEGetCellChar(a->char_te, col, row);
                } else if (a->block_te && col < BLOCK_BUFFER_COLUMNS) {
                    // The block buffer counts its rows from the bottom: with 25 rows, screen row 0
                    // is buffer row 24. A negative result means the buffer has no such row, and
                    // the cell stays zero.
                    int drow = a->block_te->rows - 1 - row;
                    if (drow >= 0)
                        ch = BlockCellChar(a->block_te, drow, col);
                }
                // Each cell must take exactly one unit, or offsets could not be turned back into
                // column and row. A character above 0xFFFF would need two, so U+FFFD is stored
                // instead.
                p[col] = (uint16_t)(ch > 0xFFFF ? 0xFFFD : ch);
            }
            // The newline in the extra column lets ^ and $ in Ruby syntax work per screen row. It
            // is why stride is cols + 1.
            p[c] = 10;
        }
        length = (int64_t)r * stride;
    }
    for (VelHotspot &h : hotspots)
        delete h.hook;
    hotspots.clear();
    cursorMapCount = 0;
    for (VelScreen *s : screens) {
        bool m = s->matchScreen(this);
        // A matched screen ends the run unless matchedContinue is set, an unmatched one unless
        // unmatchedContinue is set, so the order of the screens matters.
        if (m ? !s->matchedContinue : !s->unmatchedContinue)
            break;
    }
}

// ---- screens ----

bool VelScreen::matchScreen(VelScreens *rules)
{
    matched = false;
    total = 0;
    bool anyHit = false;
    for (VelMatch *m : matches) {
        m->runMatch(rules);
        total += m->hits;
        // With ALL, the first match without a hit settles the result: later matches are not
        // searched, and the method returns before either hook list runs.
        if (m->hits == 0 && matchCondition == ALL)
            return false;
        if (m->hits > 0)
            anyHit = true;
    }
    if (!(total == 0 && matchCondition == NONE) && !anyHit) {
        for (VelHook *h : unmatchedDestinations)
            h->run(rules->app, this, nullptr);
        return false;
    }
    matched = true;
    JsonRef groups = owned(json_new_object());
    for (VelMatch *ig : itemGroups) {
        ig->runMatch(rules);
        groups.set(ig->name.c_str(), ig->results);
    }
    if (TraceEnabled(TRACE_MACRO)) {
        char *text = json_serialize(groups.get());
        TracePrintf(TRACE_MACRO, "%s: itemGroups = %s\n", "VelScreen::matchScreen", text ? text : "");
        free(text);
    }
    for (VelHook *h : matchedDestinations)
        h->run(rules->app, this, groups.get());
    return true;
}

// ---- matches ----

bool VelMatch::runMatch(VelScreens *rules)
{
    if (!valid) {
        TracePrintf(TRACE_MACRO | TRACE_ERROR, "%s: invalid object state\n", "VelMatch::runMatch");
        return false;
    }
    owner = rules;
    hits = 0;
    results = owned(json_new_array(4));
    std::vector<VelLocation> where = locations;
    if (where.empty())
        where.emplace_back();
    for (const VelLocation &l : where) {
        if (attributes.given)
            attributeScan(l.complete() ? l : VelLocation(1, 1, rules->cols, rules->rows, false));
        else
            searchRegex(l);
    }
    // currentLocation points into the local list or at a run that attributeScan built on its
    // stack, so it must not outlive this call.
    currentLocation = nullptr;
    return hits > 0;
}

// With a complete location and no pattern, the text of the area is itself the hit, provided the
// area touches the screen. With no pattern and no complete location nothing happens. With a
// pattern, the matches found go to scanCallback, which counts and collects them.
void VelMatch::searchRegex(const VelLocation &location)
{
    currentLocation = &location;
    VelScreens *s = owner;
    if (!s)
        return;
    if (location.complete() && !compiled) {
        std::string text = s->regionText(location, trimBeginning, trimEnd);
        int64_t begin = ((int64_t)location.y - 1) * s->stride + location.x - 1;
        int64_t end = ((int64_t)location.y + location.h - 2) * s->stride + location.x + location.w - 1;
        bool inside = location.block ? (location.x - 1 < s->cols && location.y - 1 < s->rows && location.w > 0 &&
                                        location.h > 0 && (int64_t)location.x + location.w > 1 &&
                                        (int64_t)location.y + location.h > 1)
                                     : (std::min<int64_t>(end, s->length) > std::max<int64_t>(begin, 0));
        if (!inside)
            return;
        JsonRef entry, result;
        entry.set("location", owned(location.toJson()));
        entry.set("matchedString", JsonRef(text));
        result.set("", entry);
        results.append(result);
        hits++;
        return;
    }
    if (!compiled)
        return;
    int64_t begin = 0, end = s->length;
    if (location.complete()) {
        begin = std::clamp<int64_t>(((int64_t)location.y - 1) * s->stride + location.x - 1, 0, s->length);
        end = std::clamp<int64_t>(((int64_t)location.y + location.h - 2) * s->stride + location.x + location.w - 1,
                                  0, s->length);
        if (end <= begin)
            return;
    }
    const OnigUChar *str = reinterpret_cast<const OnigUChar *>(s->screenText.data());
    // Oniguruma works on byte pointers while begin and end count 16-bit units, hence the factor
    // two.
    const OnigUChar *stop = str + end * 2;
    OnigRegion *region = onig_region_new();
    int count = 0, r = 0;
    const OnigUChar *at = str + begin * 2;
    while (at <= stop) {
        // str stays at the start of the copy while at moves, so look-behind can see the text
        // before the area. stop ends the subject, so no match reaches past the area.
        r = onig_search(compiled, str, stop, at, stop, region, ONIG_OPTION_NONE);
        if (r < 0)
            break;
        count++;
        scanCallback(count, r, region);
        const OnigUChar *next = str + region->end[0];
        // An empty match at the current position would be found again forever. If next and at are
        // both at byte 10, the search goes on at byte 12, one unit further.
        at = next > at ? next : at + 2;
    }
    if (r < 0 && r != ONIG_MISMATCH) {
        OnigUChar msg[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig_error_code_to_str(msg, r);
        TracePrintf(TRACE_MACRO | TRACE_ERROR, "%s: ERROR: %s\n", "VelMatch::searchRegex",
                    reinterpret_cast<const char *>(msg));
    } else {
        TracePrintf(TRACE_MACRO, "%s: total: %d match(es)\n", "VelMatch::searchRegex", count);
    }
    onig_region_free(region, 1);
}

// Records one match. hits goes up once per group that lies in the area, the whole match being
// group 0, so a pattern with two groups can add three for one match.
int VelMatch::scanCallback(int number, int position, OnigRegion *region)
{
    TracePrintf(TRACE_MACRO, "%s: scan: %d\n", "VelMatch::scanCallback", number);
    if (position < 0)
        return 0;
    VelScreens *s = owner;
    const VelLocation *l = currentLocation;
    bool complete = l && l->complete();
    int64_t lo = 0, hi = 0;
    if (complete) {
        lo = (((int64_t)l->y - 1) * s->stride + l->x - 1) * 2;
        hi = (((int64_t)l->y + l->h - 2) * s->stride + l->x + l->w - 1) * 2;
    }
    TracePrintf(TRACE_MACRO, "%s: match at %d\n", "VelMatch::scanCallback", position);
    JsonRef result = owned(json_new_object());
    bool tracing = TraceEnabled(TRACE_MACRO);
    for (int i = 0; i < region->num_regs; i++) {
        int b = region->beg[i], e = region->end[i];
        if (b == ONIG_REGION_NOTPOS || e == ONIG_REGION_NOTPOS)
            continue;
        int64_t ub = b / 2, ue = e / 2;
        std::string text, name;
        if (collectResults || tracing) {
            text = s->unitsToUtf8(ub, ue, trimBeginning, trimEnd);
            if ((size_t)i < groupNames.size())
                name = groupNames[(size_t)i];
        }
        if (collectResults && s->stride > 0) {
            JsonRef member;
            member.set("matchedString", JsonRef(text));
            // w is end column minus start column and is negative when a match ends further left on
            // a later row. With stride 81, units 160 to 165 give x=80, y=2, w=3-79=-76, h=2; the
            // linear formula turns that back into 2*81 + 80 - 76 - 1 = 165.
            member.set("location", owned(location_json(ub % s->stride + 1, ub / s->stride + 1,
                                                       ue % s->stride - ub % s->stride,
                                                       ue / s->stride - ub / s->stride + 1)));
            result.set(name.c_str(), member);
        }
        TracePrintf(TRACE_MACRO, "%s: %d: (%d-%d) [%s]=[%s]", "VelMatch::scanCallback", i, b, e, name.c_str(),
                    text.c_str());
        if (!complete) {
            hits++;
            TracePrintf(TRACE_MACRO, " (Matched in undefined region)\n");
        } else if (b >= lo && e <= hi) {
            hits++;
            TracePrintf(TRACE_MACRO, " (Matched within %d %d)\n", (int)lo, (int)hi);
        } else {
            TracePrintf(TRACE_MACRO, " (Not matched within %d %d)\n", (int)lo, (int)hi);
        }
    }
    results.append(result);
    return 0;
}

// Splits the area into runs of consecutive cells whose attributes pass the test and searches each
// run as a location of its own. A run goes on over the end of a row, since only a failing cell or
// the end of the scan closes it.
void VelMatch::attributeScan(const VelLocation &l)
{
    VelScreens *s = owner;
    App *app = s->app;
    CharTE *te = app && app->mode == APP_MODE_CHAR ? app->char_te : nullptr;
    if (l.h <= 0 || s->rows <= 0)
        return;
    int64_t firstRow = std::max<int64_t>(std::min<int64_t>(l.y, s->rows) - 1, 0);
    int64_t lastRow = std::min<int64_t>(firstRow + l.h - 1, (int64_t)s->rows - 1);
    bool open = false;
    int64_t startCol = 0, startRow = 0, endCol = 0, endRow = 0;
    auto flush = [&](bool block) {
        if (!open)
            return;
        open = false;
        VelLocation run((int32_t)(startCol + 1), (int32_t)(startRow + 1), (int32_t)(endCol - startCol + 1),
                        (int32_t)(endRow - startRow + 1), block);
        searchRegex(run);
    };
    for (int64_t r = firstRow; r <= lastRow; r++) {
        int64_t c0 = std::clamp<int64_t>((int64_t)l.x - 1, 0, s->cols);
        int64_t c1 = (l.block || r == lastRow) ? std::clamp<int64_t>((int64_t)l.x - 1 + l.w, 0, s->cols) : s->cols;
        for (int64_t c = c0; c < c1; c++) {
            // Without a character terminal each cell reads as two zero words, so a test that asks
            // for a set bit fails everywhere.
            TECell cell = te ? TEGetCell(te, (int)c, (int)r) : TECell{0, 0};
            if (attributes.test(cell.w0, cell.w1)) {
                if (!open) {
                    open = true;
                    startCol = c;
                    startRow = r;
                }
                endCol = c;
                endRow = r;
            } else {
                flush(l.block);
            }
        }
    }
    flush(true);
}

// ---- hooks ----

int VelHook::run(App *app, VelRewriteBase *owner, const json_value *itemGroups)
{
    if (!looked) {
        entry = proc_find(procName.c_str());
        looked = true;
    }
    if (!entry || !valid)
        return -1;
    // If args is an object with a string member item, that string is a template: the procedure
    // gets its expansion, filled from context, in place of the object. args itself stays unchanged
    // for the next run.
    JsonRef a = args;
    if (args.type() == JSON_OBJECT) {
        const json_value *item = json_get(args.get(), "item");
        if (item && item->type == JSON_STRING) {
            std::string out;
            a = JsonRef(expandTemplate(out, nullptr, json_string_value(item), context.get()));
        }
    }
    JsonRef arg;
    // With item groups the procedure gets an object holding itemGroups and args. Without them an
    // object or array is wrapped as args and a plain value is passed bare. The test looks at args,
    // so an expanded item still arrives wrapped.
    if (!itemGroups) {
        if (args.type() == JSON_OBJECT || args.type() == JSON_ARRAY)
            arg.set("args", a);
        else
            arg = a;
    } else {
        arg.set("itemGroups", JsonRef(const_cast<json_value *>(itemGroups)));
        arg.set("args", a);
    }
    return entry->callback(app, owner, arg.get());
}

// ---- templates ----

namespace {

const json_value *member_entry(const json_value *data, const std::string &name)
{
    const json_value *v = json_get(data, name.c_str());
    return v && v->type == JSON_OBJECT ? v : nullptr;
}

// With an item the member is copied from the screen by its location and adds nothing to out;
// without one its matchedString is appended.
void emit_member(std::string &out, VelRewriteItem *item, const json_value *data, const std::string &name)
{
    const json_value *entry = member_entry(data, name);
    if (item) {
        const json_value *loc = json_get(entry, "location");
        if (loc)
            item->copyRegion(VelLocation(loc));
        return;
    }
    out += json_get_string(entry, "matchedString");
}

}  // namespace

// Reads the template byte by byte through five states. $$ gives a dollar sign, while $& and
// $+{name} insert members of data: with id matched as 42, "Row $+{id}" gives "Row 42". Literal
// text goes to out and, if present, to item. The result is appended to out and also returned.
std::string expandTemplate(std::string &out, VelRewriteItem *item, const char *templ, const json_value *data)
{
    enum { PLAIN, DOLLAR, ESCAPE, PLUS, NAME } state = PLAIN;
    std::string name;
    auto put = [&](char c) {
        out += c;
        if (item)
            item->putChar((uint8_t)c);
    };
    for (const char *p = templ ? templ : ""; *p; p++) {
        char c = *p;
        switch (state) {
        case PLAIN:
            if (c == '$')
                state = DOLLAR;
            else if (c == '\\')
                state = ESCAPE;
            else
                put(c);
            break;
        case DOLLAR:
            // Back to PLAIN first, so an unknown character after the dollar sign is swallowed
            // together with it: "a$5b" gives "ab".
            state = PLAIN;
            if (c == '$')
                put('$');
            else if (c == '&')
                emit_member(out, item, data, "");
            else if (c == '+')
                state = PLUS;
            break;
        case ESCAPE:
            state = PLAIN;
            if (c == 'n')
                put('\n');
            else if (c == 'r')
                put('\r');
            else if (c == '\\')
                put('\\');
            else if (c == 7)
                put(7);
            break;
        case PLUS:
            if (c == '{') {
                name.clear();
                state = NAME;
            } else {
                state = PLAIN;
            }
            break;
        // A template that ends before the closing brace inserts nothing for that name.
        case NAME:
            if (c == '}') {
                emit_member(out, item, data, name);
                state = PLAIN;
            } else {
                name += c;
            }
            break;
        }
    }
    return out;
}

// ---- hotspots ----

void VelScreens::registerHotspots(const json_value *hookJson, const JsonRef &context, const VelLocation &location)
{
    if (!hookJson)
        return;
    // Each hook gets an entry of its own with the same area. The list owns the VelHook objects
    // until the next processScreen or the destructor deletes them.
    if (hookJson->type == JSON_ARRAY) {
        for (int i = 0; i < json_array_count(hookJson); i++)
            hotspots.push_back({new VelHook(json_array_get(hookJson, i), context), location});
    } else if (hookJson->type == JSON_OBJECT) {
        hotspots.push_back({new VelHook(hookJson, context), location});
    }
}

// Runs the hook of each area that contains the click, not just the first. The result tells whether
// an area was hit, not whether its hook succeeded.
bool VelScreens::testHotspots(int col, int row)
{
    TracePrintf(TRACE_HASH, "%s: Testing hotspot from click at %d,%d\n", "VelScreens::testHotspots", col, row);
    // Only what was registered before the click counts: a hook may register
    // more, or start a new evaluation that clears the list.
    std::vector<std::pair<VelHook, VelLocation>> present;
    for (const VelHotspot &h : hotspots)
        present.emplace_back(*h.hook, h.location);
    bool any = false;
    for (auto &[hook, l] : present) {
        TracePrintf(TRACE_HASH, "x = %d, y = %d, w = %d, h = %d block - %s\n", l.x, l.y, l.w, l.h,
                    l.block ? "yes" : "no");
        int64_t x = l.x, y = l.y, w = l.w, h = l.h;
        bool hit;
        // A block or single row is a plain rectangle. A linear area over several rows runs from x
        // to the end of the first row, covers the middle rows fully and ends at x + w - 1 in the
        // last: x=70, y=3, w=-64, h=2 covers row 4 up to column 5.
        if (l.block || h == 1) {
            hit = x <= col && col <= x + w - 1 && y <= row && row <= y + h - 1;
        } else if (row == y) {
            hit = col >= x && (h > 1 ? col <= (int64_t)cols + 1 : col <= x + w - 1);
        } else if (row > y && row < y + h - 1) {
            hit = true;
        } else {
            hit = row == y + h - 1 && col <= x + w - 1;
        }
        if (!hit)
            continue;
        any = true;
        VelHook copy = hook;
        copy.run(app, this, nullptr);
    }
    return any;
}

void VelScreens::addCursorMapEntry(int srcCol, int srcRow, int dstCol, int dstRow)
{
    if (cursorMapCount == cursorMapCapacity) {
        int cap = cursorMapCapacity + 100;
        // The result goes to a separate pointer, so a failed realloc leaves the old table usable
        // and only the new entry is dropped.
        void *grown = realloc(cursorMap, (size_t)cap * sizeof(uint32_t));
        if (!grown)
            return;
        cursorMap = static_cast<uint32_t *>(grown);
        cursorMapCapacity = cap;
    }
    // One byte per value, source column lowest: 5,2 to 10,3 is stored as 0x030A0205. Values keep
    // only their low eight bits.
    cursorMap[cursorMapCount++] = (uint32_t)(srcCol & 0xFF) | (uint32_t)(srcRow & 0xFF) << 8 |
                                  (uint32_t)(dstCol & 0xFF) << 16 | (uint32_t)(dstRow & 0xFF) << 24;
}

// ---- the session's side ----

namespace {

// Carries out a replacement that app_screens_replace had to put off. It may delete s, so callers
// must not touch s afterwards.
void settle(App *app, VelScreens *s)
{
    if (s->busy > 0 || !s->replacePending || app->screens != s)
        return;
    app->screens = s->replacement;
    // The destructor deletes replacement, so the pointer is cleared first; otherwise the rules
    // just installed would be freed with the old ones.
    s->replacement = nullptr;
    delete s;
}

}  // namespace

// Takes ownership of rules, which may be null to remove them; replacePending is a separate flag
// for that reason. While an evaluation runs, the old object is still in use and the change waits
// for settle. A newer request replaces a waiting one.
void app_screens_replace(App *app, VelScreens *rules)
{
    VelScreens *old = app->screens;
    if (old && old->busy > 0) {
        delete old->replacement;
        old->replacement = rules;
        old->replacePending = true;
        return;
    }
    delete old;
    app->screens = rules;
}

void app_screens_process(App *app)
{
    VelScreens *s = app ? app->screens : nullptr;
    if (!s)
        return;
    // busy is a count because a hook may start another evaluation; only the outermost one lets
    // settle delete the object.
    s->busy++;
    s->processScreen(app);
    s->busy--;
    settle(app, s);
}

bool app_screens_click(App *app, int col, int row)
{
    bool hit = false;
    if (app && app->screens) {
        // The rules run again first, so the hotspots fit the screen as it is now. That can replace
        // the rule object, which is why app->screens is read anew.
        app_screens_process(app);
        if (VelScreens *s = app->screens) {
            s->busy++;
            hit = s->testHotspots(col, row);
            s->busy--;
            settle(app, s);
        }
    }
    App *parent = app ? app->parent_app : nullptr;
    if (parent && parent->screens) {
        VelScreens *s = parent->screens;
        s->busy++;
        // The call stands on the left so that the parent's hooks run even if this app already had
        // a hit. The parent's rules are not evaluated again first.
        hit = s->testHotspots(col, row) || hit;
        s->busy--;
        settle(parent, s);
    }
    return hit;
}
