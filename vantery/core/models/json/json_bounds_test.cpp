/*
 * Pins the depth limits on both sides of their edge, for raw text, for decoded values in both JSON
 * libraries and for a whole parsed answer. Two builders supply the deep input: one writes text,
 * the other wraps a Qt value in arrays. The last test runs a page of rows through the parser and
 * then measures the cards with the same depth check a reader would use.
 */
#include "vantery/core/models/json/json_bounds.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <string>

namespace vantery {
namespace {

// `{"a":` then `depth` arrays around 1, then `}`: `depth` + 1 levels.
std::string nested(int depth, const std::string &open = "[", const std::string &close = "]") {
    // The fixed outer object adds one level to whatever is repeated, so `nested(3)` gives
    // `{"a":[[[1]]]}`, four levels deep.
    std::string text = "{\"a\":";
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text + "}";
}

// Depth 0 is the bare number, which counts as no nesting; each turn wraps the value in one more
// array.
QJsonValue nestedValue(int depth) {
    QJsonValue value(1);
    for (int i = 0; i < depth; ++i) value = QJsonArray{value};
    return value;
}

TEST(JsonTextDepth, CountsContainersOutsideStrings) {
    struct Case {
        std::string text;
        int depth;
    } const cases[] = {
        {"1", 0},
        {"\"[[[\"", 0},
        {"{}", 1},
        {"[[],[[]]]", 3},
        {R"({"a":"\"[{","b":[1]})", 2},
        {R"(["\\",[2]])", 2},  // an escaped backslash ends before the quote
        {"[[[", 3},            // not JSON, still counted
        {"]]]{", 1},
        {"\"unterminated [[[", 0},
        {nested(20000), 20001},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(jsonTextDepth(c.text, 1 << 30), c.depth) << c.text.substr(0, 40);
    }
    // The count stops soon after the limit.
    EXPECT_EQ(jsonTextDepth(nested(20000), 1024), 1025);
    // With the outer object, 1023 arrays make exactly 1024 levels, which the default limit still
    // accepts; one more array makes 1025.
    EXPECT_TRUE(jsonTextWithin(nested(1023)));
    EXPECT_FALSE(jsonTextWithin(nested(1024)));
    // The text nests only one level, so the byte limit alone decides: three bytes fail a limit of
    // 2 and pass a limit of 3.
    EXPECT_FALSE(jsonTextWithin("[1]", 8, 2));
    EXPECT_TRUE(jsonTextWithin("[1]", 8, 3));
}

TEST(JsonWithin, DecodedValuesOfAnyDepth) {
    for (const int depth : {0, 1, 1024, 1025, 20000}) {
        const QJsonValue qt = nestedValue(depth);
        EXPECT_EQ(jsonWithin(qt), depth <= 1024) << depth;
        nlohmann::ordered_json ordered = 1;
        // The explicit `array` call adds exactly one level each turn, so both libraries are
        // measured at the same depth.
        for (int i = 0; i < depth; ++i) ordered = nlohmann::ordered_json::array({std::move(ordered)});
        EXPECT_EQ(jsonWithin(ordered), depth <= 1024) << depth;
        EXPECT_EQ(qtJsonWithin(ordered).has_value(), depth <= 1024) << depth;
        EXPECT_EQ(orderedJsonWithin(qt).has_value(), depth <= 1024) << depth;
    }
    const QJsonObject object{{QStringLiteral("k"), QJsonArray{1, QJsonObject{{QStringLiteral("x"), true}}}}};
    // Object, array and inner object make three levels; the scalars inside add none.
    EXPECT_TRUE(jsonWithin(object, 3));
    EXPECT_FALSE(jsonWithin(object, 2));
    EXPECT_EQ(*qtJsonWithin(*orderedJsonWithin(object)), QJsonValue(object));
}

TEST(ParseServerJson, ADeepValueNeverFailsTheAnswer) {
    // Rows of a page: the deep one keeps its place and stays deeper than a reader takes.
    const std::string page =
        "[{\"id\":\"a\",\"card\":" + nested(20000) + "},{\"id\":\"b\",\"card\":" + nested(3) + "}]";
    const auto value = parseServerJson(QByteArray::fromStdString(page));
    ASSERT_TRUE(value && value->isArray());
    const QJsonArray rows = value->toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toObject().value(QLatin1String("id")).toString(), QStringLiteral("a"));
    // The parser may cut a 20001-level card, but what is left must still exceed 1024, or a reader
    // would take the shortened card for a complete one.
    EXPECT_FALSE(jsonWithin(rows[0].toObject().value(QLatin1String("card"))));
    // `nested(3)` is four levels deep, so a limit of 4 fits exactly.
    EXPECT_TRUE(jsonWithin(rows[1].toObject().value(QLatin1String("card")), 4));
    EXPECT_EQ(rows[1].toObject().value(QLatin1String("card")).toObject().value(QLatin1String("a")),
              QJsonValue(nestedValue(3)));
    // Objects as deep as arrays.
    const auto objects = parseServerJson(QByteArray::fromStdString("[" + nested(5000, "{\"k\":", "}") + "]"));
    ASSERT_TRUE(objects && objects->isArray());
    EXPECT_FALSE(jsonWithin(objects->toArray().first()));

    struct Case {
        const char *text;
        std::optional<QJsonValue> value;
    } const cases[] = {
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"{", std::nullopt},
        {"not json", std::nullopt},
        {"42", QJsonValue(42)},
        {" \"t\" ", QJsonValue(QStringLiteral("t"))},
        {"null", QJsonValue(QJsonValue::Null)},
        {"{\"a\":[true]}", QJsonValue(QJsonObject{{QStringLiteral("a"), QJsonArray{true}}})},
    };
    // Comparing optionals keeps two outcomes apart: the text `null` yields a value that is null,
    // while broken or blank text yields no value.
    for (const Case &c : cases) {
        EXPECT_EQ(parseServerJson(c.text), c.value) << c.text;
    }
    // Broken text deeper than Qt's parser goes is no JSON either.
    EXPECT_FALSE(parseServerJson(QByteArray::fromStdString(nested(3000).substr(0, 5000))));
}

}  // namespace
}  // namespace vantery
