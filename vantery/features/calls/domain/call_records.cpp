/*
 * Turns the backend's JSON rows into typed call records and answers small questions about them.
 * Each fromRow first checks the text columns it can't do without and gives no record if one is
 * missing; the remaining columns fall back to a default or to none, so an unfamiliar value does
 * not lose the row. Times go through lenientTime and come out in UTC. The call reducer and the
 * live call list decide from these records.
 */
#include "vantery/features/calls/domain/call_records.h"

#include <QtCore/QRegularExpression>

namespace vantery::calls {

namespace {
// None for an absent key, a null or a value that is not a string. An empty string counts as
// present, so callers that need a non-empty id check for that themselves.
std::optional<QString> requiredText(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    if (!v.isString()) {
        return std::nullopt;
    }
    return v.toString();
}
// Reads exactly as requiredText does; the difference lies with the caller, which stores the none
// here instead of giving up the row.
std::optional<QString> optionalText(const QJsonObject &row, const char *key) { return requiredText(row, key); }
}  // namespace

std::optional<QDateTime> lenientTime(const QJsonValue &value) {
    QString text;
    if (value.isString()) {
        text = value.toString();
    } else if (value.isDouble()) {
        // A number is parsed through its decimal text like any string; it is not taken as a count
        // of seconds or milliseconds.
        text = QString::number(value.toDouble(), 'g', 17);
    } else {
        return std::nullopt;
    }
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) {
        t = QDateTime::fromString(text, Qt::ISODate);
    }
    if (!t.isValid()) {
        // Postgres writes "2026-01-15 10:00:00.123456+00".
        QString iso = text;
        // Reached when both ISO reads fail. The three replacements turn "2026-01-15
        // 10:00:00.123456+00" into "2026-01-15T10:00:00.123456+00", then end it in "+00:00", then
        // cut the fraction to ".123". Digits past the third are dropped, not rounded.
        iso.replace(QLatin1Char(' '), QLatin1Char('T'));
        static const QRegularExpression shortZone(QStringLiteral("([+-]\\d\\d)$"));
        iso.replace(shortZone, QStringLiteral("\\1:00"));
        static const QRegularExpression micros(QStringLiteral("\\.(\\d{3})\\d+"));
        iso.replace(micros, QStringLiteral(".\\1"));
        t = QDateTime::fromString(iso, Qt::ISODateWithMs);
    }
    if (!t.isValid()) {
        return std::nullopt;
    }
    // One form for all times, whatever offset they were written with. Text without a zone is read
    // by Qt as local time and converted from there.
    return t.toUTC();
}

std::optional<CallSession> CallSession::fromRow(const QJsonObject &row) {
    const auto id = requiredText(row, "id");
    const auto org = requiredText(row, "org_id");
    const auto conversation = requiredText(row, "conversation_id");
    if (!id || !org || !conversation) {
        return std::nullopt;
    }
    CallSession s;
    s.id = *id;
    s.orgId = *org;
    s.conversationId = *conversation;
    const QString status = row.value(QLatin1String("status")).toString();
    // An absent or unfamiliar status reads as Ringing, so only the exact words "active" and
    // "ended" move a call past its ring.
    s.status = status == QLatin1String("active")  ? CallStatus::Active
               : status == QLatin1String("ended") ? CallStatus::Ended
                                                  : CallStatus::Ringing;
    s.isMeeting = row.value(QLatin1String("mode")).toString() == QLatin1String("meeting");
    s.startedBy = optionalText(row, "started_by");
    s.withVideo = row.value(QLatin1String("with_video")).toBool(false);
    s.startedAt = lenientTime(row.value(QLatin1String("started_at")));
    s.answeredAt = lenientTime(row.value(QLatin1String("answered_at")));
    // Other reasons leave endReason unset. For the caller, snapshotEnd then tells a cancelled call
    // from a completed one by answeredAt.
    const QString reason = row.value(QLatin1String("end_reason")).toString();
    if (reason == QLatin1String("completed")) {
        s.endReason = CallEndReason::Completed;
    } else if (reason == QLatin1String("missed")) {
        s.endReason = CallEndReason::Missed;
    } else if (reason == QLatin1String("declined")) {
        s.endReason = CallEndReason::Declined;
    }
    return s;
}

std::optional<CallParticipant> CallParticipant::fromRow(const QJsonObject &row) {
    const auto user = requiredText(row, "user_id");
    if (!user) {
        return std::nullopt;
    }
    const QString state = row.value(QLatin1String("state")).toString();
    // Starts as Ringing, and stays so for an absent or unfamiliar state.
    CallParticipant p{*user, CallParticipantState::Ringing};
    if (state == QLatin1String("joined")) {
        p.state = CallParticipantState::Joined;
    } else if (state == QLatin1String("declined")) {
        p.state = CallParticipantState::Declined;
    } else if (state == QLatin1String("missed")) {
        p.state = CallParticipantState::Missed;
    } else if (state == QLatin1String("left")) {
        p.state = CallParticipantState::Left;
    }
    return p;
}

std::optional<CallParticipant> CallSnapshot::participant(const QString &userId) const {
    // The first row of the user wins if there are several; the caller gets a copy.
    for (const CallParticipant &p : participants) {
        if (p.userId == userId) {
            return p;
        }
    }
    return std::nullopt;
}

QList<CallParticipant> CallSnapshot::others(const QString &userId) const {
    QList<CallParticipant> out;
    for (const CallParticipant &p : participants) {
        if (p.userId != userId) {
            out.append(p);
        }
    }
    return out;
}

std::optional<CallMediaSession> CallMediaSession::fromRow(const QJsonObject &row) {
    const auto user = requiredText(row, "user_id");
    const auto device = requiredText(row, "device_id");
    const auto sfu = requiredText(row, "sfu_session_id");
    if (!user || !device || !sfu) {
        return std::nullopt;
    }
    CallMediaSession m;
    m.id = optionalText(row, "id");
    m.userId = *user;
    m.deviceId = *device;
    m.sfuSessionId = *sfu;
    m.expiresAt = lenientTime(row.value(QLatin1String("expires_at")));
    m.endedAt = lenientTime(row.value(QLatin1String("ended_at")));
    m.remoteControlHost = optionalText(row, "remote_control_host");
    return m;
}

bool CallMediaSession::isLiveAt(const QDateTime &time) const {
    // The expiry itself is already too late: a session that expires at 10:00:00 is live at
    // 09:59:59 but not at 10:00:00. A set endedAt ends it whatever time is asked about, and
    // without an expiry it lives until endedAt is set.
    return !endedAt && (!expiresAt || *expiresAt > time);
}

bool isUuid(const QString &text) {
    // Takes the hyphenated 8-4-4-4-12 form only, so empty text, braces or missing hyphens fail.
    // The version and variant digits are not checked.
    static const QRegularExpression uuid(QStringLiteral(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return uuid.match(text).hasMatch();
}

}  // namespace vantery::calls
