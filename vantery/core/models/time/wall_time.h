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
    friend bool operator==(const WallTime &, const WallTime &) = default;
};

}  // namespace vantery
