/*
 * Converts between instants and wall times by millisecond arithmetic: a wall reading is counted as
 * if it were UTC, and the zone's offset is added or subtracted. ZoneOffsets supplies offsets from
 * its stored changes inside its span and from the zone elsewhere. The QTimeZone overloads of
 * zonedInstant and zonedDate wrap the zone in a spanless ZoneOffsets.
 */
#include "vantery/core/time_zones/zoned_time.h"

#include <algorithm>

namespace vantery {

namespace {

constexpr qint64 kDayMs = 86'400'000;

constexpr qint64 kEpochJulianDay = 2'440'588;  // 1 January 1970

qint64 askZone(const QTimeZone &zone, qint64 ms) {
    return qint64(zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC))) * 1000;
}

// The wall reading as if it were UTC.
qint64 wallReadingMs(const QDate &date, WallTime wallTime) {
    return (date.toJulianDay() - kEpochJulianDay) * kDayMs + qint64(wallTime.hour) * 3'600'000 +
           qint64(wallTime.minute) * 60'000;
}

QDate dayOfMs(qint64 ms) {
    // Rounds down, where plain division would round towards zero: -1 ms gives day -1, 31 December
    // 1969, not day 0.
    const qint64 day = ms >= 0 ? ms / kDayMs : -((-ms + kDayMs - 1) / kDayMs);
    return QDate::fromJulianDay(day + kEpochJulianDay);
}

}  // namespace

ZoneOffsets::ZoneOffsets(QTimeZone zone) : _zone(std::move(zone)) {}

ZoneOffsets::ZoneOffsets(QTimeZone zone, qint64 fromMs, qint64 untilMs)
    : _zone(std::move(zone)), _from(fromMs), _until(untilMs) {
    _initial = askZone(_zone, fromMs);
    if (_zone.hasTransitions() && untilMs > fromMs) {
        // A change exactly at fromMs is already in _initial, so the search starts 1 ms later.
        const auto transitions = _zone.transitions(QDateTime::fromMSecsSinceEpoch(fromMs + 1, Qt::UTC),
                                                   QDateTime::fromMSecsSinceEpoch(untilMs, Qt::UTC));
        for (const QTimeZone::OffsetData &t : transitions) {
            _changes.emplace_back(t.atUtc.toMSecsSinceEpoch(), qint64(t.offsetFromUtc) * 1000);
        }
    }
}

qint64 ZoneOffsets::offsetMs(qint64 ms) const {
    // Without a span, _from is 0 and _until is -1, so one of the two tests holds for any instant.
    if (ms < _from || ms > _until) return askZone(_zone, ms);
    const auto after = std::upper_bound(_changes.begin(), _changes.end(), ms,
                                        [](qint64 at, const auto &change) { return at < change.first; });
    return after == _changes.begin() ? _initial : std::prev(after)->second;
}

QDateTime zonedInstant(const QTimeZone &zone, const QDate &date, WallTime wallTime) {
    return zonedInstant(ZoneOffsets(zone), date, wallTime);
}

// Tries the offsets in force a day either side; one counts only if the zone has it at the
// resulting instant. When clocks go from +2 h to +1 h at 01:00 UTC, 02:30 fits both 00:30 and
// 01:30 UTC, and the earlier wins. When they go from +1 h to +2 h, it fits neither, and the old
// offset gives 01:30 UTC, shown as 03:30.
QDateTime zonedInstant(const ZoneOffsets &zone, const QDate &date, WallTime wallTime) {
    const qint64 w = wallReadingMs(date, wallTime);
    const qint64 before = zone.offsetMs(w - kDayMs);
    const qint64 after = zone.offsetMs(w + kDayMs);
    std::optional<qint64> earliest;
    for (const qint64 offset : {before, after}) {
        const qint64 candidate = w - offset;
        if (zone.offsetMs(candidate) == offset && (!earliest || candidate < *earliest)) earliest = candidate;
        if (before == after) break;
    }
    return QDateTime::fromMSecsSinceEpoch(earliest ? *earliest : w - before, Qt::UTC);
}

QDate zonedDate(const QTimeZone &zone, const QDateTime &instant) { return zonedDate(ZoneOffsets(zone), instant); }

QDate zonedDate(const ZoneOffsets &zone, const QDateTime &instant) {
    const qint64 ms = instant.toMSecsSinceEpoch();
    return dayOfMs(ms + zone.offsetMs(ms));
}

WallTime zonedWallTime(const QTimeZone &zone, const QDateTime &instant) {
    const qint64 ms = instant.toMSecsSinceEpoch();
    const QTime t = QDateTime::fromMSecsSinceEpoch(ms + askZone(zone, ms), Qt::UTC).time();
    return WallTime{t.hour(), t.minute()};
}

QString zoneAbbreviation(const QTimeZone &zone, const QDateTime &instant) {
    const QString abbreviation = zone.abbreviation(instant);
    if (abbreviation.isEmpty() || abbreviation.startsWith(u'+') || abbreviation.startsWith(u'-')) {
        return QString::fromUtf8(zone.id());
    }
    return abbreviation;
}

}  // namespace vantery
