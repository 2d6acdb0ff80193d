/*
 * Converts microsecond times to and from QDateTime, text and JSON values, leaving the text work to
 * the functions of the same name in the outer namespace. QDateTime holds milliseconds, so a trip
 * through it drops the last three digits of a microsecond value.
 */
#include "vantery/core/models/time/timestamps.h"

#include "vantery/core/models/time/timestamp_text.h"

#include <cmath>
#include <limits>

namespace vantery::local_db {

namespace {
constexpr qint64 kMaxMicros = 8'640'000'000'000'000'000LL;
}  // namespace

qint64 toMicros(const QDateTime &time) { return time.toMSecsSinceEpoch() * 1000; }

QDateTime fromMicros(qint64 micros) {
    if (micros > kMaxMicros || micros < -kMaxMicros) {
        throw TimeRangeException(QStringLiteral("microsecondsSinceEpoch"));
    }
    // Floor division, so times before the epoch keep their millisecond.
    qint64 ms = micros / 1000;
    // -1 divides to 0 with remainder -1 and becomes millisecond -1; -1000 leaves no remainder and
    // stays at -1.
    if (micros % 1000 < 0) {
        --ms;
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

std::optional<QDateTime> fromMicrosOrNull(std::optional<qint64> micros) {
    if (!micros) {
        return std::nullopt;
    }
    return fromMicros(*micros);
}

// The qualifier is needed: without it the name would find this function and call itself.
QString formatTimestampMicros(qint64 micros) { return vantery::formatTimestampMicros(micros); }

qint64 parseTimestampMicros(const QString &text) {
    try {
        return vantery::parseTimestampMicros(text);
    } catch (const TimestampFormatException &) {
        throw ServerValueFormatException(QStringLiteral("Invalid date format"));
    }
}

std::optional<qint64> timestampMicros(const QJsonValue &value) {
    switch (value.type()) {
        case QJsonValue::String: {
            const QString text = value.toString();
            if (text.isEmpty()) {
                return std::nullopt;
            }
            return parseTimestampMicros(text);
        }
        case QJsonValue::Double: {
            // The smallest qint64 marks a number that is not whole; 1.5 then falls through to
            // truncation and gives 1.
            const qint64 whole = value.toInteger(std::numeric_limits<qint64>::min());
            if (whole != std::numeric_limits<qint64>::min()) {
                return whole;
            }
            return qint64(std::trunc(value.toDouble()));
        }
        default:
            return std::nullopt;
    }
}

}  // namespace vantery::local_db
