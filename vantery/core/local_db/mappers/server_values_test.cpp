/*
 * Pins down how server values are read: which odd inputs become null, which are dropped from a
 * list and which throw. Most tests compare small tables of inputs with exact results. Beside the
 * row readers they cover the time helpers, the depth bound on nested JSON and the way from stored
 * JSON to Qt's JSON and back. The tests share only a small JSON helper and can run in any order.
 */
#include "vantery/core/local_db/mappers/server_values.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

namespace vantery::local_db {
namespace {

// The brackets let a bare value such as a number or a text be parsed, since a QJsonDocument holds
// only an array or an object at its top.
QJsonValue json(const char *text) { return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().first(); }

// Digits past the sixth are dropped, not rounded: .1234569 gives 123456 micros. Offsets are taken
// off the local time, with or without a colon: 00:13:20.5 at +02:00 is 22:13:20.5 UTC the day
// before, and 17:13:20 at -0500 is 22:13:20 UTC.
TEST(ServerValues, TimesKeepSixFractionDigitsAndReadNumbersAsMicros) {
    const qint64 base = 1'700'000'000LL * 1'000'000;  // 2023-11-14T22:13:20Z
    struct Case {
        QJsonValue value;
        std::optional<qint64> micros;
    } cases[] = {
        {QStringLiteral("2023-11-14T22:13:20.123456+00:00"), base + 123456},
        {QStringLiteral("2023-11-14T22:13:20.1234569Z"), base + 123456},
        {QStringLiteral("2023-11-14 22:13:20Z"), base},
        {QStringLiteral("2023-11-15T00:13:20.5+02:00"), base + 500000},
        {QStringLiteral("2023-11-14T17:13:20-0500"), base},
        {QStringLiteral(""), std::nullopt},
        {QJsonValue(5), 5},
        {QJsonValue(5.9), 5},
        {QJsonValue(true), std::nullopt},
        {QJsonValue(), std::nullopt},
        {QJsonArray{1}, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(timestampMicros(c.value), c.micros) << c.value.toVariant().toString().toStdString();
    }
    // Empty text reads as null in the table above, but text that is present and malformed must
    // throw: a word, month 13, a sign without an offset, a wrong separator.
    for (const char *bad : {"yesterday", "2023-13-01T00:00:00Z", "2023-11-14T22:13:20+", "2023-11-14X10:00"}) {
        EXPECT_THROW(timestampMicros(QString::fromLatin1(bad)), ServerValueFormatException) << bad;
    }
    // The backend writes UTC: a text without a zone is UTC, whatever the device's zone.
    const QDateTime utc(QDate(2023, 11, 14), QTime(10, 0), Qt::UTC);
    EXPECT_EQ(asMicros(QStringLiteral("2023-11-14T10:00:00")), utc.toMSecsSinceEpoch() * 1000);
}

TEST(ServerValues, MicrosRoundTripAndRange) {
    // The value is a whole number of milliseconds, the finest step a QDateTime holds, so nothing
    // is lost on the way.
    EXPECT_EQ(toMicros(fromMicros(1'234'567'000)), 1'234'567'000);
    EXPECT_EQ(fromMicros(0).timeSpec(), Qt::UTC);
    EXPECT_FALSE(fromMicrosOrNull(std::nullopt));
    EXPECT_EQ(formatTimestampMicros(1714555800123456), QStringLiteral("2024-05-01T09:30:00.123456Z"));
    // Negative times need rounding down to the second: -1 is second -1 plus 999999 micros.
    // Rounding toward zero would leave a negative fraction.
    EXPECT_EQ(formatTimestampMicros(-1), QStringLiteral("1969-12-31T23:59:59.999999Z"));
    // -1500001 micros is second -2 plus 499999 micros, written as 23:59:58.499999 on the last day
    // of 1969.
    EXPECT_EQ(parseTimestampMicros(formatTimestampMicros(-1'500'001)), -1'500'001);
    try {
        // One micro past 8.64e18, which is 100 million days from 1970. The number still fits a
        // qint64, so only a range check can refuse it.
        fromMicros(8'640'000'000'000'000'001LL);
        FAIL() << "no range error";
    } catch (const TimeRangeException &e) {
        EXPECT_EQ(e.name, QStringLiteral("microsecondsSinceEpoch"));
    }
}

TEST(ServerValues, ScalarReadersAreLenient) {
    EXPECT_EQ(asBool(QStringLiteral("t")), true);
    EXPECT_EQ(asBool(QStringLiteral("true")), true);
    // Text that is not an accepted form of true is false, whereas a value of an unexpected type,
    // such as the list below, is null.
    EXPECT_EQ(asBool(QStringLiteral("TRUE")), false);
    EXPECT_EQ(asBool(QStringLiteral("1")), false);
    EXPECT_EQ(asBool(QJsonValue(0.0)), false);
    EXPECT_EQ(asBool(QJsonValue(2)), true);
    EXPECT_EQ(asBool(QJsonArray{}), std::nullopt);
    EXPECT_EQ(asBool(QJsonValue()), std::nullopt);

    EXPECT_EQ(asInt(QStringLiteral("42")), 42);
    EXPECT_EQ(asInt(QStringLiteral("  42 ")), 42);
    // The sign is taken off before the 0x prefix is looked for: 0x1f is 31, so the result is -31.
    EXPECT_EQ(asInt(QStringLiteral("-0x1f")), -31);
    EXPECT_EQ(asInt(QStringLiteral("4x")), std::nullopt);
    EXPECT_EQ(asInt(QStringLiteral("12.5")), std::nullopt);
    EXPECT_EQ(asInt(QJsonValue(42.9)), 42);
    // Truncation goes toward zero; rounding down would give -43.
    EXPECT_EQ(asInt(QJsonValue(-42.9)), -42);

    EXPECT_EQ(asString(QJsonValue(7)), QStringLiteral("7"));
    EXPECT_EQ(asString(QJsonValue(false)), QStringLiteral("false"));
    EXPECT_EQ(asString(QJsonValue()), std::nullopt);

    EXPECT_EQ(asDouble(QStringLiteral(" 2.5 ")), 2.5);
    EXPECT_EQ(asDouble(QStringLiteral("two")), std::nullopt);
    EXPECT_EQ(asDouble(QJsonValue(3)), 3.0);
}

// The two null cases differ on purpose: JSON text "[1, null]" keeps the text "null", while the
// decoded list [1, null, "x"] leaves the null out.
TEST(ServerValues, ListReaders) {
    struct Case {
        QJsonValue value;
        QStringList expected;
    } cases[] = {
        {QStringLiteral(R"({a,"b c",d})"), {"a", "b c", "d"}},
        {QStringLiteral("{}"), {}},
        {QStringLiteral("[1, null]"), {"1", "null"}},
        {QStringLiteral("plain"), {"plain"}},
        {json(R"([1, null, "x"])"), {"1", "x"}},
        {QJsonValue(7), {}},
        {QJsonValue(), {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(asStringList(c.value), c.expected) << c.value.toVariant().toString().toStdString();
    }
    // An element that is no number is left out and the others are kept.
    EXPECT_EQ(asIntList(QStringLiteral("{1,2,x}")), (QList<qint64>{1, 2}));
    EXPECT_EQ(asDoubleList(json(R"([1, "2.5", "x"])")), (QList<double>{1.0, 2.5}));
    EXPECT_EQ(asDoubleList(QJsonValue()), std::nullopt);
    // A leading bracket marks the text as JSON, so a broken list throws instead of becoming a list
    // of one text.
    EXPECT_THROW(asStringList(QStringLiteral("[1,")), ServerValueFormatException);
}

TEST(ServerValues, JsonReaders) {
    // The leading space is trimmed before the opening brace is looked for.
    EXPECT_EQ(asJsonMap(QStringLiteral(R"( {"a":1})"))->dump(), R"({"a":1})");
    EXPECT_EQ(asJsonMap(QStringLiteral("[1]")), std::nullopt);
    EXPECT_EQ(asJsonMap(QJsonValue(3)), std::nullopt);
    EXPECT_THROW(asJsonMap(QStringLiteral("{not json")), ServerValueFormatException);
    EXPECT_EQ(asJsonList(json("[1,{\"a\":true}]"))->dump(), R"([1,{"a":true}])");
    EXPECT_EQ(asJsonList(QStringLiteral("no list")), std::nullopt);
    EXPECT_THROW(asJsonList(QStringLiteral("[1, 2")), ServerValueFormatException);
}

// JSON any client can write, nested past what a reader walks, reads as null in every form it
// comes in (JSON text, a decoded value, the stored form) and is never walked by recursion.
TEST(ServerValues, JsonNestedTooDeepReadsAsNull) {
    // The lists sit inside one object, so the text nests levels + 1 deep.
    const auto nested = [](int levels) {
        return QStringLiteral("{\"v\":1,\"x\":") + QString(levels, QLatin1Char('[')) + QStringLiteral("1") +
               QString(levels, QLatin1Char(']')) + QStringLiteral("}");
    };
    for (const int levels : {1100, 20000}) {
        const QString text = nested(levels);
        EXPECT_EQ(asJsonMap(text), std::nullopt) << levels;
        EXPECT_EQ(asJsonList(QLatin1Char('[') + text + QLatin1Char(']')), std::nullopt) << levels;
        EXPECT_TRUE(asStringList(QLatin1Char('[') + text + QLatin1Char(']')).isEmpty()) << levels;
        nlohmann::ordered_json stored = 1;
        // Built from the inside out. Moving hands the inner tree on; copying it at each step would
        // walk the whole depth again.
        for (int i = 0; i < levels; ++i) stored = nlohmann::ordered_json::array({std::move(stored)});
        EXPECT_TRUE(toQtJson(stored).isNull()) << levels;
        QJsonValue decoded(1);
        for (int i = 0; i < levels; ++i) decoded = QJsonArray{decoded};
        EXPECT_EQ(asJsonList(decoded), std::nullopt) << levels;
        EXPECT_TRUE(toOrderedJson(decoded).is_null()) << levels;
        // Too deep a list gives a present but empty text here, not null as the JSON readers do.
        EXPECT_EQ(asString(decoded), QString()) << levels;
    }
    // At the limit a value is read as usual.
    EXPECT_TRUE(asJsonMap(nested(1023)).has_value());
}

// Stored JSON reads back as the same Qt value, scalars and big integers included; a value the
// outbox stored from Qt JSON turns back into it unchanged.
TEST(ServerValues, StoredJsonToQtJson) {
    struct Case {
        const char *stored;
        QJsonValue qt;
    } cases[] = {
        {"null", QJsonValue()},
        {"true", true},
        {"-3", QJsonValue(qint64(-3))},
        {"9007199254740993", QJsonValue(qint64(9007199254740993LL))},
        {"1.5", 1.5},
        {R"("é")", QStringLiteral("\u00e9")},
        {R"({"a":"x","b":[1,{"c":null}]})", json(R"({"b":[1,{"c":null}],"a":"x"})")},
    };
    // 9007199254740993 is 2^53 + 1, which no double holds, so that case passes only if integers
    // stay integers. The object's keys are stored in sorted order, because Qt sorts them and the
    // dump could not match otherwise.
    for (const Case &c : cases) {
        const auto stored = nlohmann::ordered_json::parse(c.stored);
        EXPECT_EQ(toQtJson(stored), c.qt) << c.stored;
        EXPECT_EQ(toOrderedJson(toQtJson(stored)).dump(), stored.dump()) << c.stored;
    }
    // 2^64 - 1 is beyond qint64, so it is expected as the nearest double.
    EXPECT_EQ(toQtJson(nlohmann::ordered_json(18446744073709551615ULL)), QJsonValue(18446744073709551615.0));
    EXPECT_EQ(toQtJson(std::optional<nlohmann::ordered_json>()), QJsonValue());
}

TEST(ServerValues, LatestMicrosTakesTheGreatestNonNullTime) {
    const ServerRow row{{"created_at", 10}, {"retired_at", QJsonValue()}, {"purged_at", 30}};
    EXPECT_EQ(latestMicros(row, {"created_at", "retired_at", "purged_at"}), 30);
    // The row has no such key, and a missing key counts as no time.
    EXPECT_EQ(latestMicros(row, {"renamed_at"}), std::nullopt);
}

}  // namespace
}  // namespace vantery::local_db
