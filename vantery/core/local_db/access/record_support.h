#pragma once

// Helpers that generated rows, companions and tables call: reading result values, writing
// bound values, equality-compatible hashes, debug text and JSON form of fields.

#include "vantery/core/local_db/access/column_converters.h"
#include "vantery/core/local_db/access/value.h"
#include "vantery/core/local_db/query_executor.h"

#include <QtCore/QHashFunctions>

#include <optional>
#include <stdexcept>

namespace vantery::local_db {

// Qt's own overloads, next to the ones declared in this namespace.
using ::qHash;

// A result row could not be read into a record (NULL in a NOT NULL column, unknown
// enumeration name, JSON of the wrong shape).
class DataReadException : public std::runtime_error {
public:
    explicit DataReadException(QString message_) : std::runtime_error("data read error"), message(std::move(message_)) {}
    QString message;
};

// Column values for a write: column index in declaration order, and the bound value.
using ColumnValues = std::vector<std::pair<int, SqlValue>>;

// ---- reading result values ----
[[noreturn]] void throwNullInNotNull(const char *column);
QString readText(const SqlValue &v, const char *column);
qint64 readInteger(const SqlValue &v, const char *column);
double readReal(const SqlValue &v, const char *column);
bool readBool(const SqlValue &v, const char *column);
QByteArray readBlob(const SqlValue &v, const char *column);
inline bool isNull(const SqlValue &v) { return std::holds_alternative<std::nullptr_t>(v); }

// Runs a converter's fromSql and reports its failure as a read error of `column`.
template <class Converter>
typename Converter::Type readConverted(const SqlValue &v, const char *column) {
    const QString text = readText(v, column);
    try {
        return Converter::fromSql(text);
    } catch (const ColumnFormatException &e) {
        throw DataReadException(QStringLiteral("column %1: %2").arg(QLatin1String(column), e.message));
    }
}

// ---- bound values ----
inline SqlValue sqlValue(const QString &v) { return v; }
inline SqlValue sqlValue(qint64 v) { return v; }
inline SqlValue sqlValue(double v) { return v; }
inline SqlValue sqlValue(bool v) { return qint64(v ? 1 : 0); }
inline SqlValue sqlValue(const QByteArray &v) { return v; }

// ---- hashes ----
inline size_t hashField(size_t seed, const QString &v) { return qHash(v, seed); }
inline size_t hashField(size_t seed, qint64 v) { return qHash(v, seed); }
inline size_t hashField(size_t seed, double v) { return qHash(v, seed); }
inline size_t hashField(size_t seed, bool v) { return qHash(v, seed); }
inline size_t hashField(size_t seed, const QByteArray &v) { return qHash(v, seed); }
inline size_t hashField(size_t seed, const QStringList &v) { return qHashRange(v.begin(), v.end(), seed); }
inline size_t hashField(size_t seed, const QList<qint64> &v) { return qHashRange(v.begin(), v.end(), seed); }
inline size_t hashField(size_t seed, const QList<double> &v) { return qHashRange(v.begin(), v.end(), seed); }
size_t hashField(size_t seed, const nlohmann::ordered_json &v);
template <class T>
size_t hashField(size_t seed, const std::optional<T> &v) {
    return v ? hashField(seed ^ 0x9e3779b9u, *v) : qHash(0, seed);
}
template <class T>
size_t hashField(size_t seed, const Value<T> &v) {
    return v.present() ? hashField(seed ^ 0x7f4a7c15u, v.value()) : qHash(1, seed);
}
inline size_t combineHash(size_t seed, size_t h) { return seed ^ (h + 0x9e3779b9u + (seed << 6) + (seed >> 2)); }

// ---- debug text ----
inline QString fieldText(const QString &v) { return v; }
inline QString fieldText(qint64 v) { return QString::number(v); }
inline QString fieldText(double v) { return QString::number(v); }
inline QString fieldText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
QString fieldText(const QByteArray &v);
QString fieldText(const QStringList &v);
QString fieldText(const QList<qint64> &v);
QString fieldText(const QList<double> &v);
QString fieldText(const nlohmann::ordered_json &v);
template <class T>
QString fieldText(const std::optional<T> &v) {
    return v ? fieldText(*v) : QStringLiteral("null");
}
template <class T>
QString fieldText(const Value<T> &v) {
    return v.present() ? QStringLiteral("Value(") + fieldText(v.value()) + QLatin1Char(')')
                       : QStringLiteral("Value.absent()");
}

// ---- JSON form ----
nlohmann::ordered_json jsonField(const QString &v);
nlohmann::ordered_json jsonField(qint64 v);
nlohmann::ordered_json jsonField(double v);
nlohmann::ordered_json jsonField(bool v);
nlohmann::ordered_json jsonField(const QByteArray &v);
nlohmann::ordered_json jsonField(const QStringList &v);
nlohmann::ordered_json jsonField(const QList<qint64> &v);
nlohmann::ordered_json jsonField(const QList<double> &v);
nlohmann::ordered_json jsonField(const nlohmann::ordered_json &v);
template <class T>
nlohmann::ordered_json jsonField(const std::optional<T> &v) {
    return v ? jsonField(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace vantery::local_db
