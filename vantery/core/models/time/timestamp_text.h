#pragma once

// Microsecond times between the database, the backend and the records.

#include <QtCore/QString>
#include <QtCore/QStringView>
#include <stdexcept>

namespace vantery {

// A text that should be a date-time and is not.
class TimestampFormatException : public std::runtime_error {
public:
    explicit TimestampFormatException(QString text_) : std::runtime_error("Invalid date format"), text(std::move(text_)) {}
    QString text;
};

// ISO 8601 in UTC with exactly six fraction digits and "Z": 2023-11-14T22:13:20.123456Z.
QString formatTimestampMicros(qint64 micros);

// How a text without "Z" or an offset is read. Texts from the backend are UTC; only a time a
// person typed is local.
enum class ZonelessTime { utc, local };

// An ISO 8601 date-time ("T" or a blank before the time, any fraction, "Z" or an offset) as
// microseconds since the epoch; fraction digits past the sixth are ignored.
// Throws TimestampFormatException for text that is no date-time.
qint64 parseTimestampMicros(QStringView text, ZonelessTime zoneless = ZonelessTime::utc);

}  // namespace vantery
