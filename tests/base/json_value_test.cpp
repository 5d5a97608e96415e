/*
 * Checks how JSON values are built, read and changed, first through the C functions and then
 * through the JsonRef holder. Ownership matters throughout: a new value starts with one reference,
 * and storing it in an object or array hands that reference over. JsonRef counts a reference of
 * its own instead, so a test that made the raw value still has to release it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"

namespace {

int collect_key(const char *key, json_value *, void *user)
{
    static_cast<std::vector<std::string> *>(user)->push_back(key);
    return 0;
}

std::vector<std::string> member_order(const json_value *obj)
{
    std::vector<std::string> keys;
    json_object_foreach(obj, collect_key, &keys);
    return keys;
}

TEST(JsonValue, MembersComeOutInTrieOrderNotInsertionOrder)
{
    json_value *obj = json_new_object();
    for (const char *k : {"b", "a", "ab", "", "abc", "b\xC3\xA9", "B", "aa"})
        json_set_int(obj, k, 1);
    // Siblings come in byte order, and a longer key comes before its own prefix: "abc", then "ab",
    // then "a", with the empty key last.
    std::vector<std::string> expected = {"B", "aa", "abc", "ab", "a", "b\xC3\xA9", "b", ""};
    EXPECT_EQ(member_order(obj), expected);
    json_release(obj);
}

TEST(JsonValue, ReplacingAMemberKeepsItsPlaceAndReleasesTheOldValue)
{
    json_value *obj = json_new_object();
    json_value *first = json_new_string("first");
    json_retain(first);  // keep a look at it after the object lets go
    json_set(obj, "a", first);
    json_set_int(obj, "b", 2);
    json_set_string(obj, "a", "second");
    // The count goes from 1 when new to 2 by the retain; json_set takes one over without adding,
    // the replacement drops it to 1, and this release gives 0.
    EXPECT_EQ(json_release(first), 0);  // the object's reference was dropped
    EXPECT_STREQ(json_get_string(obj, "a"), "second");
    EXPECT_EQ(member_order(obj), (std::vector<std::string>{"a", "b"}));
    json_release(obj);
}

TEST(JsonValue, TypedGettersDoNotConvert)
{
    json_value *obj = json_new_object();
    json_set(obj, "f", json_new_float(2.5f));
    json_set_int(obj, "i", 7);
    json_set_bool(obj, "t", true);
    // A float read as int gives 0, not 2.
    EXPECT_EQ(json_get_int(obj, "f"), 0);
    EXPECT_EQ(json_get_int(obj, "i"), 7);
    EXPECT_STREQ(json_get_string(obj, "missing"), "");
    EXPECT_STREQ(json_get_string(obj, "i"), "");
    EXPECT_FALSE(json_get_bool(obj, "i"));
    EXPECT_TRUE(json_get_bool(obj, "t"));
    EXPECT_DOUBLE_EQ(json_float_value(json_get(obj, "f")), 2.5);
    EXPECT_EQ(json_int_value(json_get(obj, "f")), 0);
    EXPECT_EQ(json_get(obj, "missing"), nullptr);
    json_release(obj);
}

TEST(JsonValue, SettersRefuseNonObjectsAndKeysWithUnusedBytes)
{
    json_value *arr = json_new_array(2);
    EXPECT_EQ(json_set_int(arr, "a", 1), nullptr);
    EXPECT_EQ(json_set_string(nullptr, "a", "x"), nullptr);
    json_value *obj = json_new_object();
    EXPECT_EQ(json_set_int(obj, nullptr, 1), nullptr);
    EXPECT_EQ(json_set_int(obj, "a\xFE", 1), nullptr);
    EXPECT_FALSE(json_set_bool(obj, "\xFF", true));
    json_set(obj, "x\xFFy", json_new_int(3));  // released, not kept (ASan checks)
    // A refused key must leave nothing behind, not even a member without a value.
    EXPECT_EQ(json_object_count(obj), 0);
    json_release(obj);
    json_release(arr);
}

TEST(JsonValue, ArrayDoublesWhenAnAppendFillsIt)
{
    json_value *arr = json_new_array(10);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(json_array_append(arr, json_new_int(i)));
    // The tenth append fills the array and doubles it at once, before an eleventh needs the room.
    EXPECT_EQ(arr->capacity, 20);
    EXPECT_EQ(json_array_count(arr), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(json_int_value(json_array_get(arr, i)), i);
    EXPECT_EQ(json_array_get(arr, 10), nullptr);
    EXPECT_EQ(json_array_get(arr, -1), nullptr);
    EXPECT_FALSE(json_array_append(nullptr, json_null()));
    EXPECT_EQ(json_array_count(json_null()), -1);
    EXPECT_EQ(json_new_array(0), nullptr);
    json_release(arr);
}

TEST(JsonValue, ReferenceCounts)
{
    json_value *s = json_new_string("x");
    EXPECT_EQ(json_retain(s), 2);
    EXPECT_EQ(json_release(s), 1);
    EXPECT_EQ(json_release(s), 0);
    // The null value is shared and not counted, so both calls answer -1 and it stays usable
    // afterwards.
    EXPECT_EQ(json_retain(json_null()), -1);
    EXPECT_EQ(json_release(json_null()), -1);
    EXPECT_EQ(json_release(nullptr), -1);
    EXPECT_EQ(json_null()->type, JSON_NULL);
}

TEST(JsonValue, TypeNames)
{
    // The index is the type number, so the order of the names matters.
    const char *names[] = {"undefined", "null", "bool", "int", "float", "string", "array", "object"};
    for (int t = 0; t < 8; ++t)
        EXPECT_STREQ(json_type_name(t), names[t]);
}

TEST(JsonRef, SizeOfEmptyObjectIsMinusOne)
{
    json_value *obj = json_new_object();
    json_value *arr = json_new_array(1);
    // An empty object gives the same -1 as a value that is no container, so size alone does not
    // tell them apart; an empty array gives 0.
    EXPECT_EQ(JsonRef(obj).size(), -1);
    EXPECT_EQ(JsonRef(arr).size(), 0);
    EXPECT_EQ(JsonRef("text").size(), -1);
    json_release(obj);
    json_release(arr);
}

TEST(JsonRef, NullHolderBecomesObjectOrArrayOnFirstUse)
{
    JsonRef obj;
    EXPECT_TRUE(obj.isNull());
    EXPECT_TRUE(obj.set("b", JsonRef(1)));
    EXPECT_TRUE(obj.setBool("a", true));
    EXPECT_EQ(obj.type(), JSON_OBJECT);
    EXPECT_EQ(obj.size(), 2);
    JsonRef keys = obj.keys();
    ASSERT_EQ(keys.size(), 2);
    // Keys come in the object's own order, so "a" precedes "b" though it was set later.
    EXPECT_STREQ(json_string_value(json_array_get(keys.get(), 0)), "a");
    EXPECT_STREQ(json_string_value(json_array_get(keys.get(), 1)), "b");
    EXPECT_FALSE(obj.append(JsonRef(3)));

    JsonRef arr;
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(arr.append(JsonRef(i)));
    EXPECT_EQ(arr.size(), 12);
    EXPECT_FALSE(arr.set("x", JsonRef(1)));
    EXPECT_TRUE(JsonRef(std::string("s")).keys().isNull());
}

TEST(JsonRef, CopiesShareOneCountedValue)
{
    json_value *v = json_new_string("shared");
    {
        JsonRef a(v);
        EXPECT_EQ(v->refcount, 2);
        JsonRef b = a;
        EXPECT_EQ(v->refcount, 3);
        // Self-assignment must leave the count alone.
        b = b;
        EXPECT_EQ(v->refcount, 3);
        JsonRef c;
        c = a;
        EXPECT_EQ(v->refcount, 4);
        // Assigning an empty holder drops c's reference, 4 to 3; leaving the block drops those of
        // a and b, 3 to 1.
        c = JsonRef();
        EXPECT_EQ(v->refcount, 3);
    }
    EXPECT_EQ(v->refcount, 1);
    JsonRef holder;
    holder.set("v", JsonRef(v));
    // The temporary holder's reference is gone by now. One is the test's own and one belongs to
    // the object, which keeps the string alive after the release below.
    EXPECT_EQ(v->refcount, 2);
    json_release(v);
    EXPECT_STREQ(json_get_string(holder.get(), "v"), "shared");
    EXPECT_TRUE(JsonRef(static_cast<json_value *>(nullptr)).isNull());
}

}  // namespace
