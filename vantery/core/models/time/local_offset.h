#pragma once

// The local zone's offset from UTC, asked of the system once per hour of time.
//
// Every local-time conversion through QDateTime makes the C library read the zone file
// again; offsets change at most once within any hour, so one answer per hour serves every
// time in it. The answers are dropped when the clock enters a new hour or TZ changes, so a
// zone changed while the app runs shows within the hour.

#include <QtCore/QDate>
#include <QtCore/QDateTime>

namespace vantery {

// The local zone's offset from UTC at `t`, in seconds.
int localOffsetAt(const QDateTime &t);
// `t` as local wall time: same instant, fixed at the local offset (date() and time() read
// the local calendar without asking the system again).
QDateTime toLocalWall(const QDateTime &t);
// The local calendar date of `t`.
QDate localDateOf(const QDateTime &t);
// Drops every remembered offset (the zone was changed in-process).
void forgetLocalOffsets();
// The clock that decides when an hour has passed (milliseconds since the epoch); null puts
// the system clock back. For tests.
void setLocalOffsetClock(qint64 (*nowMs)());

}  // namespace vantery
