/*
 * Checks the converters through their text form: exact output, reading back, refusal of wrong
 * shapes, and the empty result for text nested too deep. The cases call the static functions
 * directly, so they need no database and share no state.
 */
#include "vantery/core/local_db/access/column_converters.h"

#include <gtest/gtest.h>

namespace vantery::local_db {
namespace {

TEST(ColumnConverters, WriteCompactJsonAndReadItBack) {
    EXPECT_EQ(StringListConverter::toSql({}), QStringLiteral("[]"));
    EXPECT_EQ(StringListConverter::toSql({"channels:read", "messages:write"}),
              QStringLiteral(R"(["channels:read","messages:write"])"));
    EXPECT_EQ(StringListConverter::fromSql(QStringLiteral(R"(["b","a"])")), (QStringList{"b", "a"}));
    EXPECT_EQ(IntListConverter::toSql({1, 7}), QStringLiteral("[1,7]"));
    EXPECT_EQ(IntListConverter::fromSql(QStringLiteral("[1.9,-2.5,3]")), (QList<qint64>{1, -2, 3}));
    EXPECT_EQ(DoubleListConverter::fromSql(QStringLiteral("[1,2.5]")), (QList<double>{1.0, 2.5}));
    JsonMap map = JsonMap::object();
    // Inserted before "a" on purpose: a map that sorted its keys would write "a" first and fail
    // the comparison below.
    map["z"] = 1;
    map["a"] = nlohmann::ordered_json::array({true, nullptr});
    EXPECT_EQ(JsonMapConverter::toSql(map), QStringLiteral(R"({"z":1,"a":[true,null]})"));
    EXPECT_EQ(JsonMapConverter::fromSql(QStringLiteral(R"({"z":1,"a":[true,null]})")), map);
    EXPECT_TRUE(JsonListConverter::fromSql(QStringLiteral("[]")).empty());
}

TEST(ColumnConverters, RefuseTextOfTheWrongShape) {
    // The last case is cut-off text and fails in the parser; the others are valid JSON with a
    // wrong outer type or element. A quoted "1" is not converted to a number.
    const std::vector<std::function<void()>> reads = {
        [] { StringListConverter::fromSql(QStringLiteral("[1]")); },
        [] { StringListConverter::fromSql(QStringLiteral("{\"a\":1}")); },
        [] { IntListConverter::fromSql(QStringLiteral("[\"1\"]")); },
        [] { DoubleListConverter::fromSql(QStringLiteral("[null]")); },
        [] { JsonMapConverter::fromSql(QStringLiteral("[]")); },
        [] { JsonListConverter::fromSql(QStringLiteral("{}")); },
        [] { JsonListConverter::fromSql(QStringLiteral("[1,")); },
    };
    for (size_t i = 0; i < reads.size(); ++i) {
        // The index counts from zero, so case 4 is the map reader given an array.
        EXPECT_THROW(reads[i](), ColumnFormatException) << "case " << i;
    }
}

// Text an older version stored from a hostile row: nested past what a reader walks, it reads as
// empty, never parsed into a value that recursion would walk.
TEST(ColumnConverters, StoredJsonNestedTooDeepReadsEmpty) {
    // The brackets balance, so this is valid JSON and only its depth can make it read as empty.
    const QString deep = QStringLiteral("{\"x\":") + QString(20000, QLatin1Char('[')) +
                         QString(20000, QLatin1Char(']')) + QLatin1Char('}');
    EXPECT_EQ(JsonMapConverter::fromSql(deep), nlohmann::ordered_json::object());
    EXPECT_EQ(JsonListConverter::fromSql(QLatin1Char('[') + deep + QLatin1Char(']')), nlohmann::ordered_json::array());
    // Parsed normally, the object inside the outer array would raise ColumnFormatException as a
    // non-string element, so an empty list shows that the depth check came first.
    EXPECT_TRUE(StringListConverter::fromSql(QLatin1Char('[') + deep + QLatin1Char(']')).isEmpty());
}

}  // namespace
}  // namespace vantery::local_db
