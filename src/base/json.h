// JSON values: reference-counted records with a C-style interface, the
// parser, the compact writer and the template filler, plus the JsonRef
// holder used by the session code.
//
// Ownership: creators return one reference owned by the caller; setters and
// appends take over the reference they are given (also when they refuse it:
// a refused value is released); getters lend.
#pragma once
#include <cstdint>
#include <string>

#include "base/strbuf.h"

enum json_type : int32_t {
    JSON_UNDEFINED = 0,  // a name only; no value of this type is ever made
    JSON_NULL = 1,
    JSON_BOOL = 2,
    JSON_INT = 3,
    JSON_FLOAT = 4,  // stored as a 32-bit float
    JSON_STRING = 5,  // UTF-8
    JSON_ARRAY = 6,
    JSON_OBJECT = 7,
};

// Members of one object, listed in trie order (see json_object_foreach).
struct json_node;

struct json_value {
    int32_t type;
    union {
        bool boolean;
        int32_t integer;
        float real;
        char *string;
        json_value **items;
        json_node *members;
    } payload;
    int32_t capacity;  // arrays: item slots
    int32_t count;  // arrays: items in use
    int32_t refcount;
};

// The one null value: never counted, never freed.
extern json_value json_null_value;

// "undefined", "null", "bool", ... by code; "undefined" for unknown codes.
const char *json_type_name(int32_t type);

// Creators: one owned reference each; null on allocation failure.
json_value *json_new_array(int32_t capacity);  // null when capacity <= 0
json_value *json_new_bool(bool value);
json_value *json_new_float(float value);
json_value *json_new_int(int32_t value);
json_value *json_new_object();
json_value *json_new_string(const char *text);
json_value *json_null();  // json_null_value, not a new reference

// Reference counting; -1 for null and for json_null_value.
int json_retain(json_value *value);
int json_release(json_value *value);
void json_unref(json_value *value);

// Object members. Keys holding the bytes 0xFE or 0xFF are refused.
void json_set(json_value *obj, const char *name, json_value *value);
bool json_set_bool(json_value *obj, const char *name, bool value);
json_value *json_set_int(json_value *obj, const char *name, int32_t value);
json_value *json_set_string(json_value *obj, const char *name, const char *text);
json_value *json_get(const json_value *obj, const char *name);
bool json_get_bool(const json_value *obj, const char *name);
int32_t json_get_int(const json_value *obj, const char *name);
const char *json_get_string(const json_value *obj, const char *name);  // never null

// Calls fn for every member in trie order: at each key prefix the longer keys
// come first, ordered by unsigned byte, then the prefix itself; so members
// "a", "ab", "b" are listed "ab", "a", "b" and the empty key comes last. The
// key text lives only for the duration of the call; the result is ignored.
typedef int (*json_member_fn)(const char *key, json_value *value, void *user);
void json_object_foreach(const json_value *obj, json_member_fn fn, void *user);
// Number of members; -1 when obj is not an object.
int json_object_count(const json_value *obj);

// Arrays.
bool json_array_append(json_value *arr, json_value *item);
int32_t json_array_count(const json_value *arr);  // -1 when not an array
json_value *json_array_get(const json_value *arr, int32_t index);

// Scalar reading; a default for null or any other type.
bool json_bool_value(const json_value *value);
int32_t json_int_value(const json_value *value);
double json_float_value(const json_value *value);
const char *json_string_value(const json_value *value);  // never null

// Parser. Process-wide state; one parse at a time, on the loop thread.
bool json_begin();
bool json_add(const char *text);
json_value *json_end();  // owned value, or null with json_last_error set
json_value *json_parse_file(const char *path);
const char *json_last_error();  // "" after a successful parse
enum : uint16_t { JSON_ALLOW_COMMENTS = 0x1 };
void json_allow_comments(uint16_t flags);

// Deepest nesting of arrays and objects the parser accepts.
constexpr int JSON_MAX_DEPTH = 512;

// Writer: compact text, no white space. The text is valid JSON for any value
// (control characters as \u00XX; a float that is not finite is written null).
void json_write_value(strbuf *buf, const json_value *value);
char *json_serialize(const json_value *value);  // free() it; null for null

// Fills "${name}" placeholders from the members of obj (strings by their
// text, ints as "%d", other types by nothing; a missing member leaves the
// placeholder as it stood). The result is free()d by the caller; null when either
// argument is null or obj is not an object.
char *json_fill_template(const char *text, const json_value *obj);
// The same for an HTML page: substituted values are HTML-escaped.
char *json_fill_html_template(const char *text, const json_value *obj);

// Holder of one counted reference; never holds a null pointer.
class JsonRef {
public:
    JsonRef();
    JsonRef(json_value *value);  // retains; null gives json_null_value
    JsonRef(const JsonRef &other);
    JsonRef(int value);
    JsonRef(bool value);
    JsonRef(const char *text);
    JsonRef(const std::string &text);
    ~JsonRef();
    JsonRef &operator=(const JsonRef &other);

    json_value *get() const { return value_; }
    int32_t type() const { return value_->type; }
    bool isNull() const { return value_ == &json_null_value; }

    // A holder of null first becomes an array of capacity 5; false (nothing
    // kept) when it holds something other than an array.
    bool append(const JsonRef &item);
    // A holder of null first becomes an empty object; false when it holds
    // something other than an object.
    bool set(const char *name, const JsonRef &value);
    bool setBool(const char *name, bool value);
    // Arrays: item count; objects: member count, -1 when there are none;
    // anything else -1.
    int size() const;
    // Member names in trie order as an array of strings; null for a
    // non-object or an object without members.
    JsonRef keys() const;
    // Parses a file; on failure the old value stays and the result is false.
    // True unless the file held JSON null.
    bool loadFile(const char *path);

private:
    json_value *value_;
};
