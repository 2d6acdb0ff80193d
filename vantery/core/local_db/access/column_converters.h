#pragma once

#include <nlohmann/json.hpp>

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace vantery::local_db {

// JSON values of converted columns. Ordered, so stored text keeps the key order it was given.
using JsonMap = nlohmann::ordered_json;   // always an object
using JsonList = nlohmann::ordered_json;  // always an array

// Stored JSON text that does not have the converter's shape.
class ColumnFormatException : public std::runtime_error {
public:
    explicit ColumnFormatException(QString message_) : std::runtime_error("column format error"), message(std::move(message_)) {}
    QString message;
};

// Column converters between an in-memory value and the compact JSON text stored in a TEXT
// column. Stateless; used as constants.
struct StringListConverter {
    using Type = QStringList;
    static QString toSql(const QStringList &value);
    static QStringList fromSql(const QString &text);
};

struct IntListConverter {
    using Type = QList<qint64>;
    static QString toSql(const QList<qint64> &value);
    static QList<qint64> fromSql(const QString &text);
};

struct DoubleListConverter {
    using Type = QList<double>;
    static QString toSql(const QList<double> &value);
    static QList<double> fromSql(const QString &text);
};

// JsonMap and JsonList are one C++ type: the insert check asks `accepts` so that a value of
// the wrong JSON type is refused before it is stored (every later read of it would fail).
struct JsonMapConverter {
    using Type = JsonMap;
    static constexpr const char *shape = "a JSON object";
    static bool accepts(const JsonMap &value) { return value.is_object(); }
    static QString toSql(const JsonMap &value);
    static JsonMap fromSql(const QString &text);
};

struct JsonListConverter {
    using Type = JsonList;
    static constexpr const char *shape = "a JSON array";
    static bool accepts(const JsonList &value) { return value.is_array(); }
    static QString toSql(const JsonList &value);
    static JsonList fromSql(const QString &text);
};

}  // namespace vantery::local_db
