/*
 * Pins down equality, hashing and compact size on JSON parsed from literals by the shared json
 * helper. The equality table also drives the hash check, so a new row marked equal tests both
 * functions at once. The size table holds exact byte counts, so it fails on any change in how
 * strings or numbers are measured.
 */
#include "vantery/core/models/cards/card_json.h"

#include <gtest/gtest.h>

#include "vantery/core/models/cards/card_test_json.h"

namespace vantery {
namespace {

using test::json;

struct EqualityCase {
    const char *a;
    const char *b;
    bool equal;
};

TEST(JsonEquals, ComparesNumbersByValueAndObjectsWithoutOrder) {
    const EqualityCase cases[] = {
        {R"({"n": 1, "l": [1, 2]})", R"({"l": [1.0, 2], "n": 1.0})", true},
        {"[1, 2]", "[2, 1]", false},
        {"[1, 2]", "[1, 2, 3]", false},
        {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
        {R"({"a": 1})", R"({"b": 1})", false},
        {R"({"a": {"b": [true, null, "x"]}})", R"({"a": {"b": [true, null, "x"]}})", true},
        {R"({"a": {"b": [true]}})", R"({"a": {"b": [false]}})", false},
        {"{}", "[]", false},
        {"\"1\"", "1", false},
        {"null", "null", true},
        {"null", "0", false},
        {"0", "-0.0", true},
        {"2.5", "2.5", true},
    };
    for (const auto &c : cases) {
        const QJsonValue a = json(c.a);
        const QJsonValue b = json(c.b);
        EXPECT_EQ(jsonEquals(a, b), c.equal) << c.a << " vs " << c.b;
        // Repeats the comparison with the sides swapped, since the object branch loops over the
        // keys of its left argument only.
        EXPECT_EQ(jsonEquals(b, a), c.equal) << c.b << " vs " << c.a;
        // Unequal values are allowed to share a hash, so hashes are checked just for the equal
        // rows.
        if (c.equal) {
            EXPECT_EQ(jsonHash(a), jsonHash(b)) << c.a << " vs " << c.b;
        }
    }
    // The parser never yields undefined, so this pair is built by hand.
    EXPECT_TRUE(jsonEquals(QJsonValue(QJsonValue::Undefined), QJsonValue()));
}

TEST(JsonHash, DependsOnListOrderAndValues) {
    EXPECT_NE(jsonHash(json("[1, 2]")), jsonHash(json("[2, 1]")));
    EXPECT_NE(jsonHash(json(R"({"a": 1})")), jsonHash(json(R"({"a": 2})")));
    // Same keys and same values, but paired differently.
    EXPECT_NE(jsonHash(json(R"({"a": 1, "b": 2})")), jsonHash(json(R"({"a": 2, "b": 1})")));
}

TEST(CompactJsonBytes, CountsUtf8BytesOfTheCompactForm) {
    struct Case {
        const char *object;
        // The count covers the whole object without the spaces in the literal: for [1, true, null,
        // {}] the array takes 2 + 3 + 1 + 4 + 4 + 2 = 16 bytes, and braces, key and colon add 6,
        // giving 22.
        qsizetype bytes;
    } const cases[] = {
        {"{}", 2},
        {R"({"a": "b"})", 9},
        {R"({"a": "é"})", 10},       // two bytes in UTF-8
        {R"({"a": "€"})", 11},       // three
        {R"({"a": "😀"})", 12},       // four, one code point
        {R"({"a": "\n\"\\"})", 14},  // two-character escapes
        {R"({"a": "\u0001"})", 14},  // \u0001
        {R"({"a": "\u0085"})", 10},  // C1 controls are written as themselves
        {R"({"a": "\u007f"})", 9},   // DEL as well
        {R"({"a": "\ud800"})", 11},  // a lone surrogate is written as U+FFFD, three bytes
        {R"({"a": 12, "b": -3})", 15},
        {R"({"a": 1.5})", 9},
        {R"({"a": 1e-7})", 10},      // 1e-7
        {R"({"a": 1e21})", 11},      // 1e+21
        {R"({"a": 0.000001})", 14},  // 0.000001
        {R"({"a": [1, true, null, {}]})", 22},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(compactJsonBytes(json(c.object).toObject()), c.bytes) << c.object;
    }
}

}  // namespace
}  // namespace vantery
