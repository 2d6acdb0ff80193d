#pragma once

// Wall times and calendar days in a zone, and back to instants.

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>
#include <vector>

#include "vantery/core/models/time/wall_time.h"

namespace vantery {

// A zone's offsets from UTC over a span of time, read once: a look-up inside the span is a
// search among its few transitions instead of a call into the zone database (about a
// microsecond each). Outside the span it asks the zone.
class ZoneOffsets {
public:
    ZoneOffsets(QTimeZone zone, qint64 fromMs, qint64 untilMs);
    explicit ZoneOffsets(QTimeZone zone);  // no span: every look-up asks the zone
    // The offset from UTC in milliseconds at the instant (positive east of Greenwich).
    qint64 offsetMs(qint64 msSinceEpoch) const;
    const QTimeZone &zone() const { return _zone; }

private:
    QTimeZone _zone;
    qint64 _from = 0;
    qint64 _until = -1;
    qint64 _initial = 0;
    std::vector<std::pair<qint64, qint64>> _changes;  // (from this instant, offset)
};

// The instant at which the zone's clocks show `wallTime` on `date`. A time shown twice (clocks
// going back) is its first showing; a time never shown (clocks going forward) is read with the
// offset in force before the change.
QDateTime zonedInstant(const QTimeZone &zone, const QDate &date, WallTime wallTime);
QDateTime zonedInstant(const ZoneOffsets &zone, const QDate &date, WallTime wallTime);
// The calendar day and the wall time (seconds dropped) the zone's clocks show at the instant.
QDate zonedDate(const QTimeZone &zone, const QDateTime &instant);
QDate zonedDate(const ZoneOffsets &zone, const QDateTime &instant);
WallTime zonedWallTime(const QTimeZone &zone, const QDateTime &instant);
// The zone's abbreviation at the instant (CET, PDT), or its name where the abbreviation is empty
// or numeric (+04).
QString zoneAbbreviation(const QTimeZone &zone, const QDateTime &instant);

}  // namespace vantery
