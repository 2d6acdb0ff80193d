#pragma once

// A time of day on a wall clock, as schedules store it ("09:30", seconds ignored).

#include <QtCore/QString>
#include <stdexcept>

namespace vantery {

class WallTimeFormatException : public std::runtime_error {
public:
    explicit WallTimeFormatException(QString message_)
        : std::runtime_error("wall time format error"), message(std::move(message_)) {}
    QString message;
};

struct WallTime {
    int hour = 0;
    int minute = 0;

    // "H:M" with decimal parts; further parts are ignored. Without a colon, or with a part that
    // is no integer, WallTimeFormatException ("Not a time: " + text for a missing colon).
    static WallTime parse(const QString &text);
    // "HH:MM", each part zero-padded to two digits.
    QString toSql() const;
    int minutes() const { return hour * 60 + minute; }
    // Negative, zero or positive by the minutes of the day.
    int compareTo(const WallTime &other) const { return minutes() - other.minutes(); }
    bool isBefore(const WallTime &other) const { return compareTo(other) < 0; }
    friend bool operator==(const WallTime &, const WallTime &) = default;
    friend bool operator<(const WallTime &a, const WallTime &b) { return a.isBefore(b); }
};

}  // namespace vantery
