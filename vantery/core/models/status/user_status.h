#pragma once

// A user's effective status as the backend reports it, the user's own manual settings, and
// the pure rules that derive the presence dot, clear times and pause ends. No side effects:
// the current time is always passed in.

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <chrono>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"

namespace vantery {

enum class StatusAvailability { active, away, busy, outOfOffice, inCall };
enum class StatusReason { manual, inCall, timeOff, offHours, idle, active, away };
enum class ManualAvailability { active, away, busy };
enum class StatusClearAfter { never, thirtyMinutes, oneHour, today, thisWeek, custom };
enum class DndDuration { thirtyMinutes, oneHour, twoHours, tomorrowMorning, custom };
enum class StatusPreset { meeting, focusing, sick, commuting, lunch };
enum class DotLook { active, away, busy, outOfOffice, inCall };

QString wireName(StatusAvailability v);
QString wireName(StatusReason v);
QString wireName(ManualAvailability v);
// Exact, case-sensitive; any other text gives none.
std::optional<StatusAvailability> parseStatusAvailability(const QJsonValue &v);
std::optional<StatusReason> parseStatusReason(const QJsonValue &v);
std::optional<ManualAvailability> parseManualAvailability(const QJsonValue &v);
// The key of the text and control keys: "thirtyMinutes", "outOfOffice", "meeting", ...
QString valueName(StatusClearAfter v);
QString valueName(DndDuration v);
QString valueName(StatusPreset v);
QString valueName(DotLook v);

struct UserStatus {
    QString userId;
    StatusAvailability availability = StatusAvailability::active;
    StatusReason reason = StatusReason::active;
    std::optional<QString> statusText;
    std::optional<QString> statusEmoji;
    std::optional<QDateTime> clearsAt;
    std::optional<QDateTime> backAt;
    std::optional<QDateTime> backOn;  // UTC midnight of the date
    bool dnd = false;
    std::optional<QDateTime> dndUntil;
    std::optional<QDateTime> nextChangeAt;

    bool operator==(const UserStatus &) const = default;

    // None without a text user id or with an availability or reason outside the tables.
    static std::optional<UserStatus> fromRow(const QJsonObject &row);
    bool hasLine() const;
};

struct MyStatusSettings {
    std::optional<ManualAvailability> availability;  // none: automatic
    std::optional<QString> statusText;
    std::optional<QString> statusEmoji;
    std::optional<QDateTime> clearsAt;
    std::optional<QDateTime> dndUntil;
    bool followHours = false;
    std::optional<QDateTime> dndOffUntil;
    bool promptShown = false;

    bool operator==(const MyStatusSettings &) const = default;

    static MyStatusSettings fromRow(const QJsonObject &row);
    // Something manual is set and has not cleared by `at`.
    bool hasStatusAt(const QDateTime &at) const;
};

struct StatusPresetInfo {
    QString emoji;
    StatusClearAfter clearAfter;
    ManualAvailability availability;
    std::optional<std::chrono::seconds> duration;
};
StatusPresetInfo presetInfo(StatusPreset preset);

struct DotState {
    DotLook look = DotLook::active;
    bool dnd = false;
    bool operator==(const DotState &) const = default;
    QString debugText() const;
};

// A wire time: an offset or "Z" is honoured, a text without one is local time; the result
// is UTC. Missing, non-text or unreadable values give none.
std::optional<QDateTime> parseWireTime(const QJsonValue &v);
// "2025-03-04T09:30:00.000Z".
QString wireTime(const QDateTime &t);

bool dndOnAt(const std::optional<UserStatus> &status, const QDateTime &at);
// `now` is read in its own time zone for the local calendar rules; weekdays count Monday = 1.
std::optional<QDateTime> clearTimeFor(StatusClearAfter after, const QDateTime &now, int firstDayOfWeek = 1,
                                      std::optional<QDateTime> custom = std::nullopt);
std::optional<QDateTime> dndUntilFor(DndDuration duration, const QDateTime &now);
// The local date and time; a time inside a daylight-saving gap becomes the first one after it.
QDateTime localDateTime(const QDate &date, const QTime &time);
std::optional<DotState> dotLookFor(bool inCall, PresenceStatus presence, const std::optional<UserStatus> &status);

}  // namespace vantery
