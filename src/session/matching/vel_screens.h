// Screen matching rules (matching.json): the model, the evaluation against
// a session's screen and the rewriting into its rewrite screen.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

struct App;
struct CharTE;
struct ProcedureEntry;
class VelScreens;
class VelRewriteItem;
typedef struct re_pattern_buffer *VelRegex;

class VelRewriteBase {
public:
    VelRewriteBase();
    explicit VelRewriteBase(const json_value *json);
    virtual ~VelRewriteBase() = default;
    // Adds this object's JSON form to parent under the class's key.
    virtual void addJson(json_value *parent) const;
    virtual json_value *toJson() const = 0;
    virtual const char *jsonKey() const = 0;

    std::string description;

protected:
    // A new object holding "description".
    json_value *baseJson() const;
};

class VelLocation : public VelRewriteBase {
public:
    VelLocation() = default;
    explicit VelLocation(const json_value *json);
    VelLocation(int32_t x, int32_t y, int32_t w, int32_t h, bool block);
    json_value *toJson() const override;
    const char *jsonKey() const override { return "location"; }
    bool complete() const { return x != -1 && y != -1 && w != -1 && h != -1; }

    int32_t x = -1, y = -1, w = -1, h = -1;
    bool block = false;
};

class VelRewriteAttribute : public VelRewriteBase {
public:
    VelRewriteAttribute() = default;
    explicit VelRewriteAttribute(const json_value *json);
    json_value *toJson() const override;
    const char *jsonKey() const override { return "attributes"; }

    // The OR word 0 with the colour "DEFAULT" resolved from a default word.
    uint32_t orWord0(uint32_t defaultWord0) const;
    // Whether a cell's words carry the bits and colours this test names.
    bool test(uint32_t w0, uint32_t w1) const;

    uint32_t andMask0 = 0xFFFFFFFFu, andMask1 = 0xFFFFFFFFu;
    uint32_t orMask0 = 0, orMask1 = 0;
    bool given = false;
    int32_t background = -1, foreground = -1;

private:
    uint32_t setBits0 = 0, clearBits0 = 0;  // named bits given true / false
    std::vector<std::pair<std::string, bool>> named;
};

class VelMatch : public VelRewriteBase {
public:
    VelMatch(const json_value *json, VelScreens *rules);
    ~VelMatch() override;
    VelMatch(const VelMatch &) = delete;
    VelMatch &operator=(const VelMatch &) = delete;
    json_value *toJson() const override;
    const char *jsonKey() const override { return "match"; }

    bool runMatch(VelScreens *rules);
    void searchRegex(const VelLocation &location);
    int scanCallback(int number, int position, struct re_registers *region);

    bool valid = false;
    bool trimBeginning = false, trimEnd = false;
    bool plainString = false;
    std::string regex;
    VelRegex compiled = nullptr;
    std::vector<std::string> groupNames;
    std::string name;
    JsonRef results;
    int32_t hits = 0;
    VelRewriteAttribute attributes;
    std::vector<VelLocation> locations;
    bool collectResults = false;
    const VelLocation *currentLocation = nullptr;
    VelScreens *owner = nullptr;

private:
    void _compileRegex();
    void attributeScan(const VelLocation &location);
    JsonRef extraMembers;  // keys accepted and written back only
};

class VelHook : public VelRewriteBase {
public:
    VelHook(const json_value *json, const JsonRef &context);
    json_value *toJson() const override;
    const char *jsonKey() const override { return "hook"; }
    int run(App *app, VelRewriteBase *owner, const json_value *itemGroups);

    bool valid = false;
    JsonRef context;
    std::string procName;
    JsonRef args;
    ProcedureEntry *entry = nullptr;
    bool looked = false;
};

class VelScreen : public VelRewriteBase {
public:
    VelScreen(const json_value *json, VelScreens *rules);
    ~VelScreen() override;
    VelScreen(const VelScreen &) = delete;
    VelScreen &operator=(const VelScreen &) = delete;
    json_value *toJson() const override;
    const char *jsonKey() const override { return "screen"; }
    bool matchScreen(VelScreens *rules);

    enum Condition { NONE = 0, ANY = 1, ALL = 2 };
    int matchCondition = ALL;
    std::vector<VelMatch *> matches;
    std::vector<VelMatch *> itemGroups;
    std::vector<VelHook *> matchedDestinations, unmatchedDestinations;
    bool matchedContinue = false, unmatchedContinue = true;
    bool debug = false;
    bool matched = false;
    int32_t total = 0;
    VelScreens *owner = nullptr;

private:
    JsonRef extraMembers;
};

enum CursorType : int32_t { CURSOR_FOLLOW = 0, CURSOR_HIDDEN = 1, CURSOR_LOCK = 2 };

struct VelHotspot {
    VelHook *hook;
    VelLocation location;
};

class VelScreens : public VelRewriteBase {
public:
    VelScreens();
    ~VelScreens() override;
    VelScreens(const VelScreens &) = delete;
    VelScreens &operator=(const VelScreens &) = delete;
    // Fills the rules from the file's JSON; whether they are valid.
    bool fromJson(const json_value *json);
    json_value *toJson() const override;
    const char *jsonKey() const override { return "screens"; }

    void processScreen(App *app);
    bool testHotspots(int col, int row);
    void registerHotspots(const json_value *hookJson, const JsonRef &context, const VelLocation &location);
    void addCursorMapEntry(int srcCol, int srcRow, int dstCol, int dstRow);

    // Screen text helpers for the engine.
    int64_t textLength() const { return length; }
    std::string regionText(const VelLocation &location, bool trimBeginning, bool trimEnd) const;
    std::string unitsToUtf8(int64_t begin, int64_t end, bool trimBeginning, bool trimEnd) const;

    bool valid = false;
    std::vector<VelScreen *> screens;
    int32_t dataThreshold = 10;
    VelRewriteAttribute defaultAttributes;
    int32_t rewriteWidth = 0, rewriteHeight = 0;
    bool rewriteEnabled = false;
    CursorType cursorTypeMatched = CURSOR_FOLLOW, cursorTypeUnmatched = CURSOR_HIDDEN;
    App *app = nullptr;

    // The screen copy: rows of cols units, each ending in a line feed.
    std::vector<uint16_t> screenText;
    int64_t length = 0;
    int32_t rows = 0, cols = 0, stride = 0;
    int32_t rowStarts[250] = {};

    std::vector<VelHotspot> hotspots;
    uint32_t *cursorMap = nullptr;
    int32_t cursorMapCount = 0, cursorMapCapacity = 0;

    // While an evaluation runs, a reload of the rules waits here.
    int busy = 0;
    bool replacePending = false;
    VelScreens *replacement = nullptr;

private:
    JsonRef options;  // screenOptions / rewriteOptions as read, for toJson
};

// Expands a template ($$, $&, $+{name}, \n \r \\ \a) with the result
// object data; with an item, output goes to the rewrite screen too.
std::string expandTemplate(std::string &out, VelRewriteItem *item, const char *templ, const json_value *data);

// Evaluates the App's rules (and applies a reload that waited for it).
void app_screens_process(App *app);
// Tests a 1-based click on the App's rules and, for a rewrite App, on its
// parent's rules too.
bool app_screens_click(App *app, int col, int row);
// Installs new rules, or keeps them until a running evaluation ends.
void app_screens_replace(App *app, VelScreens *rules);
// Sets the Oniguruma retry limits; called once per process.
void vel_regex_init();
