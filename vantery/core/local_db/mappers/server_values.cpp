/*
 * Reads single JSON values of a server row into nullable numbers, texts and booleans, lists, and
 * JSON trees. Most readers choose by the value's JSON type and give null or an empty list for a
 * type they do not take. Number lists go through the text list, so a list held as JSON, as JSON
 * text or in the Postgres array form takes one path and its elements are then parsed one by one.
 * JSON text is measured for depth before it is parsed. No state is kept between calls, so the
 * readers may be called in any order.
 */
#include "vantery/core/local_db/mappers/server_values.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <cmath>
#include <cstdint>
#include <limits>

#include "vantery/core/models/json/json_bounds.h"

namespace vantery::local_db {

namespace {
// QJsonValue::toInteger gives its argument back for a number that is no whole qint64, and this
// value marks that case. The lowest qint64 itself looks the same, but asInt still gets it through
// the double, which holds it exactly.
constexpr qint64 kNotWhole = std::numeric_limits<qint64>::min();

// An integer literal: decimal, or hexadecimal after 0x; a sign and white space around it.
std::optional<qint64> parseIntLiteral(const QString &raw) {
    QString text = raw.trimmed();
    bool negative = false;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
        negative = text.startsWith(QLatin1Char('-'));
        text.remove(0, 1);
    }
    // A sign with nothing after it is no number. White space between the sign and the digits is
    // refused below, as is a second sign.
    if (text.isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    qint64 value;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QString digits = text.mid(2);
        for (QChar c : digits) {
            if (!std::isxdigit(c.unicode()) || c.unicode() > 127) {
                return std::nullopt;
            }
        }
        // "0x" with no digits passes the loop above and fails here, through ok.
        value = digits.toLongLong(&ok, 16);
    } else {
        for (QChar c : text) {
            if (c.unicode() < '0' || c.unicode() > '9') {
                return std::nullopt;
            }
        }
        value = text.toLongLong(&ok, 10);
    }
    if (!ok) {
        return std::nullopt;
    }
    // The magnitude was parsed without its sign, so it is at most the greatest qint64 and negating
    // it cannot overflow.
    return negative ? -value : value;
}

// The default text form of a non-text value.
QString textForm(const QJsonValue &value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            // Whole numbers are written as integers, so 7.0 gives "7" and has no fraction or
            // exponent that parseIntLiteral would refuse.
            const qint64 whole = value.toInteger(kNotWhole);
            if (whole != kNotWhole) {
                return QString::number(whole);
            }
            // 17 significant digits bring back the same double when the text is parsed again,
            // which asDoubleList relies on: 0.1 becomes "0.10000000000000001" and reads as 0.1.
            return QString::number(value.toDouble(), 'g', 17);
        }
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Null:
            return QStringLiteral("null");
        case QJsonValue::Array:
            return jsonWithin(value) ? QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact))
                                     : QString();
        case QJsonValue::Object:
            return jsonWithin(value) ? QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact))
                                     : QString();
        default:
            return {};
    }
}

// JSON text of a column; none when it nests deeper than a reader may walk (unreadable, as null).
std::optional<nlohmann::ordered_json> decodeJson(const QString &text) {
    const std::string bytes = text.toStdString();
    // The depth is checked on the bytes, before the parser builds a tree that later code would
    // have to walk. Malformed text that passes this check throws below instead of giving null.
    if (!jsonTextWithin(bytes)) {
        return std::nullopt;
    }
    try {
        return nlohmann::ordered_json::parse(bytes);
    } catch (const nlohmann::json::exception &) {
        throw ServerValueFormatException(QStringLiteral("Unexpected character in JSON text"));
    }
}

// A text element gives its content without quotes; anything else gives its JSON form, so a null
// inside JSON text becomes the text "null".
QString jsonElementText(const nlohmann::ordered_json &e) {
    if (e.is_string()) {
        return QString::fromStdString(e.get<std::string>());
    }
    return QString::fromStdString(e.dump());
}

QStringList parseArrayText(const QString &raw) {
    const QString text = raw.trimmed();
    // Blank text is an empty list, not a list of one empty text.
    if (text.isEmpty()) {
        return {};
    }
    if (text.startsWith(QLatin1Char('['))) {
        const auto json = decodeJson(text);
        QStringList out;
        if (!json || !json->is_array()) {
            return out;
        }
        for (const auto &e : *json) {
            out << jsonElementText(e);
        }
        return out;
    }
    if (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}'))) {
        // The Postgres array text form: split at commas, quotes removed, nothing unescaped.
        const QString inner = text.mid(1, text.size() - 2).trimmed();
        // Splitting an empty text gives one empty piece, so without this check "{}" would read as
        // a list of one empty text.
        if (inner.isEmpty()) {
            return {};
        }
        QStringList out;
        for (const QString &piece : inner.split(QLatin1Char(','))) {
            QString p = piece.trimmed();
            p.remove(QLatin1Char('"'));
            out << p;
        }
        return out;
    }
    // Text in neither list form is a list of one, trimmed: "plain" gives one element.
    return {text};
}

std::optional<double> parseDoubleText(const QString &text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // Qt reads "inf" and "nan" as numbers; they are refused here so that only finite values come
    // out.
    if (!ok || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}
}  // namespace

// Both conversions give null for a value nested deeper than kMaxJsonDepth, which every reader
// below refuses too: what any client wrote is never walked by recursion past the bound.
nlohmann::ordered_json toOrderedJson(const QJsonValue &value) { return orderedJsonWithin(value).value_or(nullptr); }

QJsonValue toQtJson(const nlohmann::ordered_json &value) { return qtJsonWithin(value).value_or(QJsonValue()); }

QJsonValue toQtJson(const std::optional<nlohmann::ordered_json> &value) {
    return value ? toQtJson(*value) : QJsonValue();
}

std::optional<qint64> asMicros(const QJsonValue &value) { return timestampMicros(value); }

std::optional<qint64> serviceReplyCount(const ServerRow &row, bool *countedByService) {
    // Cleared first, so the caller's flag is right on every return, also when the row holds
    // neither form.
    if (countedByService) *countedByService = false;
    const QJsonValue replies = row.value(QLatin1String("replies"));
    // An empty list, or one whose first element is no object, does not count as an answer and
    // falls through to the column. With replies [{"count":3}] and reply_count 9 the result is 3.
    // An unreadable count gives 0 and still counts as the service's answer.
    if (replies.isArray() && !replies.toArray().isEmpty() && replies.toArray().first().isObject()) {
        if (countedByService) *countedByService = true;
        return asInt(replies.toArray().first().toObject().value(QLatin1String("count"))).value_or(0);
    }
    if (row.contains(QLatin1String("reply_count"))) return asInt(row.value(QLatin1String("reply_count"))).value_or(0);
    return std::nullopt;
}

std::optional<qint64> asInt(const QJsonValue &value) {
    switch (value.type()) {
        case QJsonValue::Double: {
            const qint64 whole = value.toInteger(kNotWhole);
            if (whole != kNotWhole) {
                return whole;
            }
            const double d = value.toDouble();
            if (!std::isfinite(d)) {
                return std::nullopt;
            }
            // The fraction is dropped toward zero: 42.9 gives 42 and -42.9 gives -42. Text is
            // stricter, as "12.5" gives null.
            return qint64(std::trunc(d));
        }
        case QJsonValue::String:
            return parseIntLiteral(value.toString());
        default:
            return std::nullopt;
    }
}

std::optional<bool> asBool(const QJsonValue &value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return value.toBool();
        case QJsonValue::Double:
            return value.toDouble() != 0.0;
        case QJsonValue::String: {
            const QString text = value.toString();
            // Exact and case-sensitive. Other text is false rather than null, so "TRUE" and "1"
            // both read as false.
            return text == QLatin1String("true") || text == QLatin1String("t");
        }
        default:
            return std::nullopt;
    }
}

// Null only for a null or absent value. A list or map nested too deep gives an empty text, which
// is a value and not null.
std::optional<QString> asString(const QJsonValue &value) {
    if (value.isNull() || value.isUndefined()) {
        return std::nullopt;
    }
    return textForm(value);
}

QStringList asStringList(const QJsonValue &value) {
    switch (value.type()) {
        case QJsonValue::Array: {
            QStringList out;
            for (const auto &e : value.toArray()) {
                // Nulls of a decoded list are skipped, unlike nulls in a list that arrives as JSON
                // text, which parseArrayText keeps as "null".
                if (!e.isNull()) {
                    out << textForm(e);
                }
            }
            return out;
        }
        case QJsonValue::String:
            return parseArrayText(value.toString());
        default:
            return {};
    }
}

// Elements that are no integer literal are dropped without an error, so the result can be shorter
// than the input and positions may shift. A list element 1.5 becomes the text "1.5" and is
// dropped, though asInt would read the number 1.5 as 1.
QList<qint64> asIntList(const QJsonValue &value) {
    QList<qint64> out;
    for (const QString &text : asStringList(value)) {
        if (const auto v = parseIntLiteral(text)) {
            out << *v;
        }
    }
    return out;
}

std::optional<JsonMap> asJsonMap(const QJsonValue &value) {
    if (value.isObject()) {
        return orderedJsonWithin(value);
    }
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        // The first character decides whether text is parsed at all. "plain" or "[1]" gives null
        // quietly, while "{not json" is taken for a map and raises ServerValueFormatException.
        if (text.startsWith(QLatin1Char('{'))) {
            auto json = decodeJson(text);
            if (json && json->is_object()) {
                return json;
            }
        }
    }
    return std::nullopt;
}

std::optional<JsonList> asJsonList(const QJsonValue &value) {
    if (value.isArray()) {
        return orderedJsonWithin(value);
    }
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        if (text.startsWith(QLatin1Char('['))) {
            auto json = decodeJson(text);
            if (json && json->is_array()) {
                return json;
            }
        }
    }
    return std::nullopt;
}

std::optional<double> asDouble(const QJsonValue &value) {
    if (value.isDouble()) {
        return value.toDouble();
    }
    if (value.isString()) {
        return parseDoubleText(value.toString());
    }
    return std::nullopt;
}

// Null stays apart from an empty list: a null or absent value gives null, while an unexpected type
// such as a boolean gives an empty list.
std::optional<QList<double>> asDoubleList(const QJsonValue &value) {
    if (value.isNull() || value.isUndefined()) {
        return std::nullopt;
    }
    QList<double> out;
    for (const QString &text : asStringList(value)) {
        if (const auto v = parseDoubleText(text)) {
            out << *v;
        }
    }
    return out;
}

std::optional<qint64> latestMicros(const ServerRow &row, const std::vector<const char *> &keys) {
    // Starts empty rather than at 0, so times before 1970, which are negative, can still be the
    // latest.
    std::optional<qint64> latest;
    for (const char *key : keys) {
        const auto t = timestampMicros(row.value(QLatin1String(key)));
        if (t && (!latest || *t > *latest)) {
            latest = t;
        }
    }
    return latest;
}

}  // namespace vantery::local_db
