/*
 * Converts lists and JSON documents to compact JSON text for a column and back. Writing builds a
 * JSON value and dumps it. Reading goes through one shared decoder, which checks nesting before
 * parsing; the array readers add a check of the outer type, and the typed lists then check their
 * elements one by one. Text that fails parsing or a shape check raises ColumnFormatException,
 * while text refused for its nesting gives an empty value.
 */
#include "vantery/core/local_db/access/column_converters.h"

#include <cmath>

#include "vantery/core/models/json/json_bounds.h"

namespace vantery::local_db {

namespace {
// Stored text nested deeper than a reader may walk (kept by an older version) reads as `empty`.
nlohmann::ordered_json decode(const QString &text, const char *what,
                              const nlohmann::ordered_json &empty = nlohmann::ordered_json()) {
    const std::string bytes = text.toStdString();
    // Runs on the raw text, before any JSON tree exists, so a deep value is never built.
    if (!jsonTextWithin(bytes)) {
        // Both callers pass a fallback of the type they check for next, so this result gets
        // through their shape check. The default would be JSON null, which fails it.
        return empty;
    }
    try {
        return nlohmann::ordered_json::parse(bytes);
    } catch (const nlohmann::json::exception &) {
        // Turns the library's parse error into the one exception type callers handle; the message
        // names the converter, not the stored text.
        throw ColumnFormatException(QStringLiteral("%1: stored text is not JSON").arg(QLatin1String(what)));
    }
}

QString encode(const nlohmann::ordered_json &json) { return QString::fromStdString(json.dump()); }

nlohmann::ordered_json decodeArray(const QString &text, const char *what) {
    auto json = decode(text, what, nlohmann::ordered_json::array());
    if (!json.is_array()) {
        throw ColumnFormatException(QStringLiteral("%1: stored text is not a JSON array").arg(QLatin1String(what)));
    }
    return json;
}
}  // namespace

QString StringListConverter::toSql(const QStringList &value) {
    // Starts as an explicit array, so an empty list is stored as [] and not as null, which the
    // reader would refuse.
    auto json = nlohmann::ordered_json::array();
    for (const auto &s : value) {
        json.push_back(s.toStdString());
    }
    return encode(json);
}

QStringList StringListConverter::fromSql(const QString &text) {
    const auto json = decodeArray(text, "StringListConverter");
    QStringList out;
    out.reserve(qsizetype(json.size()));
    for (const auto &e : json) {
        // Tested first because get on another type would throw the library's own exception.
        if (!e.is_string()) {
            throw ColumnFormatException(QStringLiteral("StringListConverter: element is not a string"));
        }
        out << QString::fromStdString(e.get<std::string>());
    }
    return out;
}

QString IntListConverter::toSql(const QList<qint64> &value) {
    auto json = nlohmann::ordered_json::array();
    for (qint64 v : value) {
        json.push_back(v);
    }
    return encode(json);
}

QList<qint64> IntListConverter::fromSql(const QString &text) {
    const auto json = decodeArray(text, "IntListConverter");
    QList<qint64> out;
    for (const auto &e : json) {
        if (e.is_number_integer()) {
            out << e.get<qint64>();
        } else if (e.is_number_float()) {
            // Fractions are cut toward zero: 1.9 reads as 1 and -2.5 as -2.
            out << qint64(std::trunc(e.get<double>()));
        } else {
            throw ColumnFormatException(QStringLiteral("IntListConverter: element is not a number"));
        }
    }
    return out;
}

QString DoubleListConverter::toSql(const QList<double> &value) {
    auto json = nlohmann::ordered_json::array();
    for (double v : value) {
        json.push_back(v);
    }
    return encode(json);
}

QList<double> DoubleListConverter::fromSql(const QString &text) {
    const auto json = decodeArray(text, "DoubleListConverter");
    QList<double> out;
    for (const auto &e : json) {
        // Whole numbers pass too, so [1,2.5] reads as 1.0 and 2.5.
        if (!e.is_number()) {
            throw ColumnFormatException(QStringLiteral("DoubleListConverter: element is not a number"));
        }
        out << e.get<double>();
    }
    return out;
}

QString JsonMapConverter::toSql(const JsonMap &value) { return encode(value); }

JsonMap JsonMapConverter::fromSql(const QString &text) {
    auto json = decode(text, "JsonMapConverter", nlohmann::ordered_json::object());
    if (!json.is_object()) {
        throw ColumnFormatException(QStringLiteral("JsonMapConverter: stored text is not a JSON object"));
    }
    return json;
}

QString JsonListConverter::toSql(const JsonList &value) { return encode(value); }

JsonList JsonListConverter::fromSql(const QString &text) { return decodeArray(text, "JsonListConverter"); }

}  // namespace vantery::local_db
