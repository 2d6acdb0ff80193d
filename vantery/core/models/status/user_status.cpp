/*
 * Reads status rows and the user's own status settings, works out when a status or a
 * do-not-disturb period ends, and chooses the dot drawn for a person. Times are read by
 * parseWireTime, which turns a bad one into none, so a single unreadable time never costs the row.
 * Spans that follow the calendar are worked out in the machine's local zone and returned in UTC.
 * The dot combines call, presence and status in a fixed order of precedence.
 */
#include "vantery/core/models/status/user_status.h"

#include <QtCore/QRegularExpression>

#include "vantery/core/models/time/timestamps.h"

namespace vantery {

namespace {

// Compares the text with the name of each listed value, so a value left out of the list can be
// written but never read back. The type `E` also picks which overload of the name function is
// passed in.
template <class E, size_t N>
std::optional<E> parseAmong(const QJsonValue &v, const std::array<E, N> &values, QString (*name)(E)) {
    if (!v.isString()) {
        return std::nullopt;
    }
    for (E e : values) {
        if (v.toString() == name(e)) {
            return e;
        }
    }
    return std::nullopt;
}

std::optional<QString> textOrNone(const QJsonValue &v) {
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// Counts calendar days on the local date, not blocks of 24 hours, so a day of 23 or 25 hours still
// ends at its own midnight.
QDateTime localMidnight(const QDateTime &now, int daysAhead) {
    // Where the clocks jump at midnight the day starts later than 00:00.
    return now.toLocalTime().date().addDays(daysAhead).startOfDay(Qt::LocalTime).toUTC();
}

}  // namespace

// While Qt reports the time as invalid, it steps forward a minute at a time for up to three hours,
// then falls back to the start of the day. With clocks going from 02:00 to 03:00, 02:30 would
// become 03:00 after 30 steps.
QDateTime localDateTime(const QDate &date, const QTime &time) {
    QDateTime at(date, time, Qt::LocalTime);
    // A time the clocks skip does not exist: take the first local time after the jump.
    for (int minutes = 1; !at.isValid() && minutes <= 180; ++minutes) {
        at = QDateTime(date, time.addSecs(minutes * 60), Qt::LocalTime);
    }
    return at.isValid() ? at : date.startOfDay(Qt::LocalTime);
}

// The enum's number is the index into the table, here and in the functions below. The names must
// stay in the enum's order with one for each value, or a value gets another's name or reads past
// the end.
QString wireName(StatusAvailability v) {
    static const char *const names[] = {"active", "away", "busy", "out_of_office", "in_call"};
    return QString::fromLatin1(names[int(v)]);
}
QString wireName(StatusReason v) {
    static const char *const names[] = {"manual", "in_call", "time_off", "off_hours", "idle", "active", "away"};
    return QString::fromLatin1(names[int(v)]);
}
QString wireName(ManualAvailability v) {
    static const char *const names[] = {"active", "away", "busy"};
    return QString::fromLatin1(names[int(v)]);
}
QString valueName(StatusClearAfter v) {
    static const char *const names[] = {"never", "thirtyMinutes", "oneHour", "today", "thisWeek", "custom"};
    return QString::fromLatin1(names[int(v)]);
}
QString valueName(DndDuration v) {
    static const char *const names[] = {"thirtyMinutes", "oneHour", "twoHours", "tomorrowMorning", "custom"};
    return QString::fromLatin1(names[int(v)]);
}
QString valueName(StatusPreset v) {
    static const char *const names[] = {"meeting", "focusing", "sick", "commuting", "lunch"};
    return QString::fromLatin1(names[int(v)]);
}
QString valueName(DotLook v) {
    static const char *const names[] = {"active", "away", "busy", "outOfOffice", "inCall"};
    return QString::fromLatin1(names[int(v)]);
}

std::optional<StatusAvailability> parseStatusAvailability(const QJsonValue &v) {
    using A = StatusAvailability;
    return parseAmong<A, 5>(v, {A::active, A::away, A::busy, A::outOfOffice, A::inCall}, &wireName);
}
std::optional<StatusReason> parseStatusReason(const QJsonValue &v) {
    using R = StatusReason;
    return parseAmong<R, 7>(v, {R::manual, R::inCall, R::timeOff, R::offHours, R::idle, R::active, R::away}, &wireName);
}
std::optional<ManualAvailability> parseManualAvailability(const QJsonValue &v) {
    using M = ManualAvailability;
    return parseAmong<M, 3>(v, {M::active, M::away, M::busy}, &wireName);
}

// Catches everything the time parser throws, so callers see one result for missing, mistyped and
// unreadable times.
std::optional<QDateTime> parseWireTime(const QJsonValue &v) {
    if (!v.isString()) {
        return std::nullopt;
    }
    try {
        return local_db::fromMicros(local_db::parseTimestampMicros(v.toString()));
    } catch (...) {
        return std::nullopt;
    }
}

// Converting to UTC first makes the text end in Z, so it means the same instant on any machine.
QString wireTime(const QDateTime &t) { return t.toUTC().toString(Qt::ISODateWithMs); }

namespace {

// The calendar date of a "back_on" text: in UTC when it carries an offset, else as written.
std::optional<QDateTime> parseBackOn(const QJsonValue &v) {
    const std::optional<QDateTime> parsed = parseWireTime(v);
    if (!parsed) {
        return std::nullopt;
    }
    // The `T` is required so that the day of a plain date, such as a final "-05", is not taken for
    // an hour offset.
    static const QRegularExpression offset(QStringLiteral("T.*(Z|[+-]\\d\\d(:?\\d\\d)?)$"),
                                           QRegularExpression::CaseInsensitiveOption);
    // As written is the text's own date: read through the machine's zone, a date of the service
    // became the day before west of UTC.
    const QDate written = QDate::fromString(v.toString().left(10), Qt::ISODate);
    // With an offset the UTC day counts: 23:30-02:00 on the 4th is 01:30 UTC on the 5th, so the
    // result is the 5th. The UTC day also serves when the first ten characters are no date.
    const QDate date = offset.match(v.toString()).hasMatch() || !written.isValid() ? parsed->toUTC().date() : written;
    // Midnight UTC stands for the whole day. Read this value in UTC, as a local zone west of it
    // would show the day before.
    return QDateTime(date, QTime(0, 0), Qt::UTC);
}

}  // namespace

// User id, availability and reason must all be readable, or there is no status at all; the other
// fields fall back to none or false one by one.
std::optional<UserStatus> UserStatus::fromRow(const QJsonObject &row) {
    const QJsonValue userId = row.value(QLatin1String("user_id"));
    const auto availability = parseStatusAvailability(row.value(QLatin1String("availability")));
    const auto reason = parseStatusReason(row.value(QLatin1String("reason")));
    if (!userId.isString() || !availability || !reason) {
        return std::nullopt;
    }
    UserStatus s;
    s.userId = userId.toString();
    s.availability = *availability;
    s.reason = *reason;
    s.statusText = textOrNone(row.value(QLatin1String("status_text")));
    s.statusEmoji = textOrNone(row.value(QLatin1String("status_emoji")));
    s.clearsAt = parseWireTime(row.value(QLatin1String("clears_at")));
    s.backAt = parseWireTime(row.value(QLatin1String("back_at")));
    s.backOn = parseBackOn(row.value(QLatin1String("back_on")));
    // Only a JSON true turns this on; the text "true" or the number 1 does not.
    s.dnd = row.value(QLatin1String("dnd")) == QJsonValue(true);
    s.dndUntil = parseWireTime(row.value(QLatin1String("dnd_until")));
    s.nextChangeAt = parseWireTime(row.value(QLatin1String("next_change_at")));
    return s;
}

bool UserStatus::hasLine() const {
    return !statusText.value_or(QString()).isEmpty() || !statusEmoji.value_or(QString()).isEmpty();
}

// Nothing is required here: an empty row gives settings with no availability, texts or times and
// both flags off.
MyStatusSettings MyStatusSettings::fromRow(const QJsonObject &row) {
    MyStatusSettings s;
    s.availability = parseManualAvailability(row.value(QLatin1String("availability")));
    s.statusText = textOrNone(row.value(QLatin1String("status_text")));
    s.statusEmoji = textOrNone(row.value(QLatin1String("status_emoji")));
    s.clearsAt = parseWireTime(row.value(QLatin1String("clears_at")));
    s.dndUntil = parseWireTime(row.value(QLatin1String("dnd_until")));
    s.followHours = row.value(QLatin1String("dnd_follow_hours")) == QJsonValue(true);
    s.dndOffUntil = parseWireTime(row.value(QLatin1String("dnd_off_until")));
    s.promptShown = row.value(QLatin1String("dnd_prompt_shown")) == QJsonValue(true);
    return s;
}

bool MyStatusSettings::hasStatusAt(const QDateTime &at) const {
    // Any chosen availability counts, even active, because the test is whether one is set and not
    // which.
    const bool manual =
        availability || !statusText.value_or(QString()).isEmpty() || !statusEmoji.value_or(QString()).isEmpty();
    // The end is exclusive: at the very moment of `clearsAt` the status is already gone.
    return manual && (!clearsAt || *clearsAt > at);
}

StatusPresetInfo presetInfo(StatusPreset preset) {
    using M = ManualAvailability;
    using C = StatusClearAfter;
    switch (preset) {
        case StatusPreset::meeting:
            return {QString::fromUcs4(U"\U0001F4C5"), C::oneHour, M::busy, std::nullopt};
        case StatusPreset::focusing:
            // No clear choice stands for two hours, so this preset uses custom and carries its own
            // length, 7200 seconds.
            return {QString::fromUcs4(U"\U0001F3A7"), C::custom, M::busy, std::chrono::seconds(7200)};
        case StatusPreset::sick:
            return {QString::fromUcs4(U"\U0001F912"), C::today, M::away, std::nullopt};
        case StatusPreset::commuting:
            return {QString::fromUcs4(U"\U0001F68C"), C::thirtyMinutes, M::away, std::nullopt};
        case StatusPreset::lunch:
            break;
    }
    return {QString::fromUcs4(U"\U0001F37D"), C::thirtyMinutes, M::away, std::nullopt};
}

QString DotState::debugText() const {
    return QStringLiteral("DotState(") + valueName(look) + (dnd ? QStringLiteral(", dnd") : QString()) +
           QLatin1Char(')');
}

// Without an end time the flag holds indefinitely; with one, it is off from that exact moment.
bool dndOnAt(const std::optional<UserStatus> &status, const QDateTime &at) {
    return status && status->dnd && (!status->dndUntil || *status->dndUntil > at);
}

// None comes back both for never and for custom without a time, so a caller that must tell them
// apart has to look at `after`.
std::optional<QDateTime> clearTimeFor(StatusClearAfter after, const QDateTime &now, int firstDayOfWeek,
                                      std::optional<QDateTime> custom) {
    switch (after) {
        case StatusClearAfter::never:
            return std::nullopt;
        case StatusClearAfter::thirtyMinutes:
            return now.addSecs(1800);
        case StatusClearAfter::oneHour:
            return now.addSecs(3600);
        case StatusClearAfter::today:
            return localMidnight(now, 1);
        case StatusClearAfter::thisWeek: {
            const int weekday = now.toLocalTime().date().dayOfWeek();
            // Days from today to the last day of the week, with Monday as 1 and Sunday as 7. For a
            // week starting on Monday, Wednesday gives 1 - 3 - 1 = -3, hence 4, and the status
            // clears five days ahead, at Monday's midnight. Adding 7 is needed because `%` keeps
            // the minus sign in C++. Sunday gives 0, so it clears the next midnight.
            const int ahead = (((firstDayOfWeek - weekday - 1) % 7) + 7) % 7;
            return localMidnight(now, 1 + ahead);
        }
        case StatusClearAfter::custom:
            break;
    }
    return custom;
}

std::optional<QDateTime> dndUntilFor(DndDuration duration, const QDateTime &now) {
    switch (duration) {
        case DndDuration::thirtyMinutes:
            return now.addSecs(1800);
        case DndDuration::oneHour:
            return now.addSecs(3600);
        case DndDuration::twoHours:
            return now.addSecs(7200);
        case DndDuration::tomorrowMorning:
            // Tomorrow is the next calendar day even just after midnight: chosen at 01:00 it
            // normally lasts 32 hours, not 8.
            return localDateTime(now.toLocalTime().date().addDays(1), QTime(9, 0)).toUTC();
        case DndDuration::custom:
            break;
    }
    // Custom has no length to compute here, so the caller must bring its own time.
    return std::nullopt;
}

std::optional<DotState> dotLookFor(bool inCall, PresenceStatus presence, const std::optional<UserStatus> &status) {
    // With no status row, presence and call decide. Offline is tested first, so someone offline
    // gets no dot even when `inCall` is set.
    if (!status) {
        if (presence == PresenceStatus::offline) {
            return std::nullopt;
        }
        if (inCall) {
            return DotState{DotLook::inCall, false};
        }
        return DotState{presence == PresenceStatus::online ? DotLook::active : DotLook::away, false};
    }
    // A status the user set by hand outranks call and presence. Availabilities other than busy and
    // away show as active here.
    if (status->reason == StatusReason::manual) {
        const DotLook look = status->availability == StatusAvailability::busy   ? DotLook::busy
                             : status->availability == StatusAvailability::away ? DotLook::away
                                                                                : DotLook::active;
        return DotState{look, status->dnd};
    }
    // The order of the tests is the precedence: a call hides out of office, which hides busy, then
    // away. Either the `inCall` argument or the status itself is enough for the call look.
    std::optional<DotLook> look;
    if (inCall || status->availability == StatusAvailability::inCall) {
        look = DotLook::inCall;
    } else if (status->availability == StatusAvailability::outOfOffice) {
        look = DotLook::outOfOffice;
    } else if (status->availability == StatusAvailability::busy) {
        look = DotLook::busy;
    } else if (status->availability == StatusAvailability::away) {
        // Someone idle who is also offline has simply left, so no look is set. Away for another
        // reason keeps its dot while offline.
        if (!(status->reason == StatusReason::idle && presence == PresenceStatus::offline)) {
            look = DotLook::away;
        }
    } else {
        look = DotLook::active;
    }
    if (!look) {
        // Do-not-disturb must stay visible even when nothing else is drawn, so it borrows the away
        // look.
        return status->dnd ? std::optional<DotState>(DotState{DotLook::away, true}) : std::nullopt;
    }
    return DotState{*look, status->dnd};
}

}  // namespace vantery
