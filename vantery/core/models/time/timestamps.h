#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <optional>
#include <stdexcept>

namespace vantery::local_db {

// Text that should be a date-time (or JSON) and is not. Fails the mirror call that met it.
class ServerValueFormatException : public std::runtime_error {
public:
    explicit ServerValueFormatException(QString message_)
        : std::runtime_error("format error"), message(std::move(message_)) {}
    QString message;
};

// A value outside what a date-time can hold; names the argument.
class TimeRangeException : public std::out_of_range {
public:
    explicit TimeRangeException(QString name_) : std::out_of_range("time out of range"), name(std::move(name_)) {}
    QString name;
};

// Microseconds since the Unix epoch of the instant (its zone does not matter).
qint64 toMicros(const QDateTime &time);
// The UTC date-time of a stored time; beyond +/-100,000,000 days a TimeRangeException naming
// "microsecondsSinceEpoch".
QDateTime fromMicros(qint64 micros);
std::optional<QDateTime> fromMicrosOrNull(std::optional<qint64> micros);
// A stored time as the backend's text: ISO 8601 in UTC with six fraction digits and "Z".
QString formatTimestampMicros(qint64 micros);

// An ISO-8601 date-time ("T" or a blank before the time, any fraction, "Z" or an offset; no zone
// means UTC: the backend writes UTC) as microseconds; fraction digits past the sixth are cut off.
qint64 parseTimestampMicros(const QString &text);

// A server value as microseconds: null and empty text give null, other text is parsed, an
// integer is taken as is, a real is truncated, anything else gives null.
std::optional<qint64> timestampMicros(const QJsonValue &value);

}  // namespace vantery::local_db
