// JSON value records, object members and the JsonRef holder.
#include "base/json.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>

namespace {

// The order of a member trie's post-order walk: keys sharing a prefix are
// grouped, ordered by unsigned byte, and a longer key comes before its own
// prefix ("ab", "a", "b"; the empty key last).
struct TrieOrder {
    // Length decides only when the common prefix is equal. For "a" and "ab", n is 1, c is 0 and 1
    // > 2 is false, so "a" does not come first, while "ab" does. Equal keys give false both ways,
    // which is how std::map recognises a duplicate.
    bool operator()(const std::string &a, const std::string &b) const
    {
        size_t n = a.size() < b.size() ? a.size() : b.size();
        int c = memcmp(a.data(), b.data(), n);
        if (c != 0)
            return c < 0;
        return a.size() > b.size();
    }
};

// UTF-8 never holds these bytes; the trie had no slot for them.
bool json_key_ok(const char *name)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        if (*p >= 0xFE)
            return false;
    return true;
}

// Zeroes the whole record, so payload pointers, count and capacity start at null or 0 and a
// creator fills in just what its type needs. The count of 1 is the reference the caller receives.
json_value *json_alloc(int32_t type)
{
    json_value *v = new (std::nothrow) json_value;
    if (!v)
        return nullptr;
    memset(v, 0, sizeof *v);
    v->type = type;
    v->refcount = 1;
    return v;
}

// Lent by the string getters for a missing or mistyped value; it has static storage and must not
// be freed.
const char json_empty_text[] = "";

}  // namespace

struct json_node {
    std::map<std::string, json_value *, TrieOrder> members;
};

// Recognised by its address: the counting functions and JsonRef compare pointers with it, so its
// refcount stays 0.
json_value json_null_value = {JSON_NULL, {false}, 0, 0, 0};

const char *json_type_name(int32_t type)
{
    // Indexed by the json_type codes, so the order must follow that enum.
    static const char *const names[] = {"undefined", "null", "bool", "int", "float", "string", "array", "object"};
    if (type < 0 || type > JSON_OBJECT)
        return names[0];
    return names[type];
}

json_value *json_new_array(int32_t capacity)
{
    if (capacity <= 0)
        return nullptr;
    json_value *v = json_alloc(JSON_ARRAY);
    if (!v)
        return nullptr;
    // The block must come from the C heap because json_array_append enlarges it with realloc.
    v->payload.items = static_cast<json_value **>(calloc(size_t(capacity), sizeof(json_value *)));
    if (!v->payload.items) {
        delete v;
        return nullptr;
    }
    v->capacity = capacity;
    return v;
}

json_value *json_new_bool(bool value)
{
    json_value *v = json_alloc(JSON_BOOL);
    if (v)
        v->payload.boolean = value;
    return v;
}

json_value *json_new_float(float value)
{
    json_value *v = json_alloc(JSON_FLOAT);
    if (v)
        v->payload.real = value;
    return v;
}

json_value *json_new_int(int32_t value)
{
    json_value *v = json_alloc(JSON_INT);
    if (v)
        v->payload.integer = value;
    return v;
}

json_value *json_new_object()
{
    json_value *v = json_alloc(JSON_OBJECT);
    if (!v)
        return nullptr;
    v->payload.members = new (std::nothrow) json_node;
    if (!v->payload.members) {
        delete v;
        return nullptr;
    }
    return v;
}

json_value *json_new_string(const char *text)
{
    if (!text)
        text = "";
    json_value *v = json_alloc(JSON_STRING);
    if (!v)
        return nullptr;
    // The record owns this copy, so the caller's text may go away at once.
    v->payload.string = strdup(text);
    if (!v->payload.string) {
        delete v;
        return nullptr;
    }
    return v;
}

json_value *json_null()
{
    return &json_null_value;
}

int json_retain(json_value *value)
{
    if (!value || value == &json_null_value)
        return -1;
    return ++value->refcount;
}

// Drops one reference and returns how many are left. At 0 the record goes, together with one
// reference to each child, so a child retained elsewhere lives on. Nested containers are released
// by recursion, one call deep per level.
int json_release(json_value *value)
{
    if (!value || value == &json_null_value)
        return -1;
    int left = --value->refcount;
    if (left > 0)
        return left;
    // Each payload goes back the way it was obtained: strings and item arrays by free, the member
    // map by delete. Scalars own nothing.
    switch (value->type) {
    case JSON_STRING:
        free(value->payload.string);
        break;
    case JSON_ARRAY:
        for (int32_t i = 0; i < value->count; ++i)
            json_release(value->payload.items[i]);
        free(value->payload.items);
        break;
    case JSON_OBJECT:
        if (value->payload.members) {
            for (auto &m : value->payload.members->members)
                json_release(m.second);
            delete value->payload.members;
        }
        break;
    default:
        break;
    }
    delete value;
    return left < 0 ? 0 : left;
}

void json_unref(json_value *value)
{
    json_release(value);
}

// Consumes value's reference whether it is stored or refused, so a caller that goes on using value
// must hold a reference of its own.
void json_set(json_value *obj, const char *name, json_value *value)
{
    if (!obj || obj->type != JSON_OBJECT || !name || !json_key_ok(name)) {
        // The caller handed its reference over; a refused value is not kept.
        json_release(value);
        return;
    }
    auto &members = obj->payload.members->members;
    auto it = members.find(std::string(name));
    if (it != members.end()) {
        // The new value is in place before the old one is released. When both are the same record,
        // the member's earlier reference goes and the one just handed over stays, so the record
        // survives.
        json_value *old = it->second;
        it->second = value;
        json_unref(old);
        return;
    }
    try {
        members.emplace(std::string(name), value);
    } catch (const std::bad_alloc &) {
        json_release(value);
    }
}

// Lets the typed setters refuse before they create a value, so that path has nothing to release.
static bool json_settable(const json_value *obj, const char *name)
{
    return obj && obj->type == JSON_OBJECT && name && json_key_ok(name);
}

bool json_set_bool(json_value *obj, const char *name, bool value)
{
    if (!json_settable(obj, name))
        return false;
    json_value *v = json_new_bool(value);
    if (!v)
        return false;
    json_set(obj, name, v);
    return true;
}

json_value *json_set_int(json_value *obj, const char *name, int32_t value)
{
    if (!json_settable(obj, name))
        return nullptr;
    json_value *v = json_new_int(value);
    if (!v)
        return nullptr;
    json_set(obj, name, v);
    // Lends the stored member to the caller. Setting the name again puts in a new record, so this
    // pointer goes stale unless it was retained.
    return json_get(obj, name);
}

json_value *json_set_string(json_value *obj, const char *name, const char *text)
{
    if (!json_settable(obj, name))
        return nullptr;
    json_value *v = json_new_string(text);
    if (!v)
        return nullptr;
    json_set(obj, name, v);
    return json_get(obj, name);
}

// A null pointer means that the member is missing; a member holding JSON null gives the address of
// json_null_value instead.
json_value *json_get(const json_value *obj, const char *name)
{
    if (!obj || obj->type != JSON_OBJECT || !name)
        return nullptr;
    const auto &members = obj->payload.members->members;
    auto it = members.find(std::string(name));
    return it == members.end() ? nullptr : it->second;
}

bool json_get_bool(const json_value *obj, const char *name)
{
    const json_value *v = json_get(obj, name);
    // Types are not converted: an int member holding 1 reads as false here.
    return v && v->type == JSON_BOOL ? v->payload.boolean : false;
}

int32_t json_get_int(const json_value *obj, const char *name)
{
    const json_value *v = json_get(obj, name);
    return v && v->type == JSON_INT ? v->payload.integer : 0;
}

const char *json_get_string(const json_value *obj, const char *name)
{
    const json_value *v = json_get(obj, name);
    return v && v->type == JSON_STRING ? v->payload.string : json_empty_text;
}

void json_object_foreach(const json_value *obj, json_member_fn fn, void *user)
{
    if (!obj || obj->type != JSON_OBJECT || !fn)
        return;
    // The walk follows the map, so TrieOrder decides the order callers see. Values are lent; fn
    // must retain one it wants to keep.
    for (auto &m : obj->payload.members->members)
        fn(m.first.c_str(), m.second, user);
}

int json_object_count(const json_value *obj)
{
    if (!obj || obj->type != JSON_OBJECT)
        return -1;
    return int(obj->payload.members->members.size());
}

// On true the array owns item's reference. On false the reference stays with the caller, and both
// JsonRef::append and parse_array then release it themselves.
bool json_array_append(json_value *arr, json_value *item)
{
    if (!arr || arr->type != JSON_ARRAY)
        return false;
    // Keep one slot free: enlarge when this item fills the array.
    if (arr->count + 1 >= arr->capacity) {
        if (arr->capacity > INT32_MAX / 2)
            return false;
        // With capacity 5 and 4 items in use, 4 + 1 >= 5 holds, so the fifth item already brings
        // the capacity to 10.
        int32_t capacity = arr->capacity * 2;
        // Kept in a separate pointer first: when realloc fails, the old block is still valid and
        // the array stays as it was.
        auto items = static_cast<json_value **>(realloc(arr->payload.items, size_t(capacity) * sizeof(json_value *)));
        if (!items)
            return false;
        arr->payload.items = items;
        arr->capacity = capacity;
    }
    arr->payload.items[arr->count++] = item;
    return true;
}

int32_t json_array_count(const json_value *arr)
{
    if (!arr || arr->type != JSON_ARRAY)
        return -1;
    return arr->count;
}

json_value *json_array_get(const json_value *arr, int32_t index)
{
    if (!arr || arr->type != JSON_ARRAY || index < 0 || index >= arr->count)
        return nullptr;
    return arr->payload.items[index];
}

bool json_bool_value(const json_value *value)
{
    return value && value->type == JSON_BOOL ? value->payload.boolean : false;
}

int32_t json_int_value(const json_value *value)
{
    return value && value->type == JSON_INT ? value->payload.integer : 0;
}

double json_float_value(const json_value *value)
{
    return value && value->type == JSON_FLOAT ? double(value->payload.real) : 0.0;
}

const char *json_string_value(const json_value *value)
{
    return value && value->type == JSON_STRING ? value->payload.string : json_empty_text;
}

// ---- JsonRef -----------------------------------------------------------------

// Takes over a creator's reference (null gives json_null_value).
static json_value *json_adopt(json_value *value)
{
    return value ? value : &json_null_value;
}

JsonRef::JsonRef() : value_(&json_null_value) {}

// Adds a reference of its own, so a caller that passes a freshly created value still has to
// release the creator's reference.
JsonRef::JsonRef(json_value *value) : value_(json_adopt(value))
{
    json_retain(value_);
}

JsonRef::JsonRef(const JsonRef &other) : value_(other.value_)
{
    json_retain(value_);
}

// A fresh value already counts 1 for its creator and the holder takes that over; one more retain
// would leak it.
JsonRef::JsonRef(int value) : value_(json_adopt(json_new_int(value))) {}

JsonRef::JsonRef(bool value) : value_(json_adopt(json_new_bool(value))) {}

JsonRef::JsonRef(const char *text) : value_(json_adopt(json_new_string(text))) {}

JsonRef::JsonRef(const std::string &text) : value_(json_adopt(json_new_string(text.c_str()))) {}

JsonRef::~JsonRef()
{
    json_release(value_);
}

JsonRef &JsonRef::operator=(const JsonRef &other)
{
    // On self-assignment the release below could free the value before it is retained, hence the
    // early return.
    if (this == &other || value_ == other.value_)
        return *this;
    json_release(value_);
    value_ = other.value_;
    json_retain(value_);
    return *this;
}

bool JsonRef::append(const JsonRef &item)
{
    if (value_ == &json_null_value) {
        json_value *arr = json_new_array(5);
        if (!arr)
            return false;
        value_ = arr;
    }
    if (value_->type != JSON_ARRAY)
        return false;
    // The array needs a reference besides the one item's holder keeps; a refused append gives it
    // back.
    json_retain(item.value_);
    if (!json_array_append(value_, item.value_)) {
        json_release(item.value_);
        return false;
    }
    return true;
}

bool JsonRef::set(const char *name, const JsonRef &value)
{
    if (value_ == &json_null_value) {
        json_value *obj = json_new_object();
        if (!obj)
            return false;
        value_ = obj;
    }
    if (value_->type != JSON_OBJECT || !name || !json_key_ok(name))
        return false;
    // json_set consumes this reference while value's holder keeps its own. The name was checked
    // above because json_set does not report a refusal.
    json_retain(value.value_);
    json_set(value_, name, value.value_);
    return true;
}

bool JsonRef::setBool(const char *name, bool value)
{
    return set(name, JsonRef(value));
}

int JsonRef::size() const
{
    if (value_->type == JSON_ARRAY)
        return value_->count;
    // Builds the whole key array just to count it. An empty object gets a null holder from keys(),
    // whose size is -1, where json_object_count gives 0.
    if (value_->type == JSON_OBJECT)
        return keys().size();
    return -1;
}

JsonRef JsonRef::keys() const
{
    JsonRef result;
    if (value_->type != JSON_OBJECT)
        return result;
    for (auto &m : value_->payload.members->members)
        result.append(JsonRef(m.first.c_str()));
    return result;
}

bool JsonRef::loadFile(const char *path)
{
    json_value *parsed = json_parse_file(path);
    if (!parsed)
        return false;
    // The old value is given up only after the parse succeeded. parsed is an owned reference, so
    // no retain follows. A file holding null still replaces the value, though the result is false.
    json_release(value_);
    value_ = parsed;
    return parsed != &json_null_value;
}
