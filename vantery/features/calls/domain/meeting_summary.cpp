/*
 * Reduces message rows to at most one live meeting per conversation. liveMeetingsFrom checks each
 * row again for the conditions in the SQL, has MeetingSummary::parse read the JSON body, and keeps
 * the latest start per conversation. Unreadable input raises no error: it ends as an empty
 * summary, whose missing state makes the row drop out. withoutThoseGone works on a copy of one
 * such meeting, so the derived set itself stays as the rows gave it.
 */
#include "vantery/features/calls/domain/meeting_summary.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QTimeZone>
#include <cmath>

namespace vantery::calls {

namespace {
// "2024-05-01T12:00:00+02:00" becomes 10:00 UTC. A missing value, a non-string and an unparsable
// text all give none.
std::optional<QDateTime> utcTime(const QJsonValue &v) {
    if (!v.isString()) return std::nullopt;
    const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    return t.toUTC();
}

// JSON numbers arrive as doubles, so a fraction is cut toward zero: 3.9 gives 3. A number written
// as a string gives none.
std::optional<qint64> wholeNumber(const QJsonValue &v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d)) return std::nullopt;
    return qint64(std::trunc(d));
}

// Column access by name over message rows.
struct Columns {
    explicit Columns(const local_db::SqlResultSet &set) {
        for (int i = 0; i < set.columns.size(); ++i) index.insert(set.columns[i], i);
    }
    // An absent column, a NULL and a value of another type all look the same to the caller: none.
    // Each row must have as many values as there are columns.
    std::optional<QString> text(const std::vector<local_db::SqlValue> &row, const QString &name) const {
        const int i = index.value(name, -1);
        if (i < 0) return std::nullopt;
        if (const auto *s = std::get_if<QString>(&row[size_t(i)])) return *s;
        return std::nullopt;
    }
    std::optional<qint64> integer(const std::vector<local_db::SqlValue> &row, const QString &name) const {
        const int i = index.value(name, -1);
        if (i < 0) return std::nullopt;
        if (const auto *n = std::get_if<qint64>(&row[size_t(i)])) return *n;
        return std::nullopt;
    }
    QHash<QString, int> index;
};
}  // namespace

MeetingSummary MeetingSummary::parse(const QString &text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) return {};
    const QJsonObject o = doc.object();
    const QJsonValue version = o.value(QLatin1String("v"));
    // Both 1 and 1.0 pass, the string "1" does not. Any other version is treated as unreadable
    // rather than read in part.
    if (!version.isDouble() || version.toDouble() != 1.0) return {};
    MeetingSummary s;
    const QString state = o.value(QLatin1String("state")).toString();
    if (state == QLatin1String("live")) {
        s.state = MeetingState::live;
    } else if (state == QLatin1String("ended")) {
        s.state = MeetingState::ended;
    } else {
        // Returns a fresh empty summary, so a summary with any field filled in always has a state.
        return {};
    }
    QSet<QString> seen;
    for (const QJsonValue &v : o.value(QLatin1String("joined")).toArray()) {
        // Keeps the first mention of each id in its original order: ["a", "", "a", "b"] gives a,
        // b.
        if (!v.isString() || v.toString().isEmpty() || seen.contains(v.toString())) continue;
        seen.insert(v.toString());
        s.joined << v.toString();
    }
    // Neither number may fall below the ids listed. With three ids, a count of 2 becomes 3, a
    // count of 5 stays 5, and a missing count or people gives 3.
    const qint64 kept = s.joined.size();
    s.count = std::max(kept, wholeNumber(o.value(QLatin1String("count"))).value_or(kept));
    s.people = std::max(kept, wholeNumber(o.value(QLatin1String("people"))).value_or(0));
    s.startedAt = utcTime(o.value(QLatin1String("started_at")));
    s.endedAt = utcTime(o.value(QLatin1String("ended_at")));
    return s;
}

std::optional<qint64> MeetingSummary::durationSeconds() const {
    // Equal times are valid and give 0; only an end before the start gives none.
    if (!startedAt || !endedAt || *endedAt < *startedAt) return std::nullopt;
    return startedAt->secsTo(*endedAt);
}

LiveMeeting withoutThoseGone(LiveMeeting meeting, const QSet<QString> &gone) {
    const qint64 before = meeting.joined.size();
    meeting.joined.removeIf([&gone](const QString &id) { return gone.contains(id); });
    // Takes off only ids that were really listed, so people counted but not named stay counted:
    // three listed, count 5, one gone gives two listed, count 4. Ids in `gone` that were not
    // listed change nothing.
    meeting.count = std::max<qint64>(meeting.joined.size(), meeting.count - (before - meeting.joined.size()));
    return meeting;
}

const LiveMeeting *LiveMeetings::of(const QString &conversationId) const {
    const auto it = byConversation.constFind(conversationId);
    // The pointer leads into the hash, so it holds only until byConversation is next changed.
    return it == byConversation.constEnd() ? nullptr : &*it;
}

const QString &liveMeetingsSql() {
    // The "+" keeps the planner off the creation-time index, which would walk every message of
    // the last day: the partial index of meeting messages holds only those.
    static const QString sql = QStringLiteral(
        "SELECT id, conversation_id, kind, body, call_session_id, deleted_at, parent_id, created_at FROM messages "
        "WHERE kind = 'meeting' AND deleted_at IS NULL AND parent_id IS NULL AND call_session_id IS NOT NULL AND "
        "+created_at >= ?1");
    return sql;
}

LiveMeetings liveMeetingsFrom(const local_db::SqlResultSet &rows, const QDateTime &now) {
    const QDateTime cutOff = now.toUTC().addSecs(-kLiveMeetingHorizonSeconds);
    const Columns c(rows);
    LiveMeetings out;
    for (const auto &row : rows.rows) {
        if (c.text(row, QStringLiteral("kind")) != QStringLiteral("meeting")) continue;
        // Any integer counts as deleted, 0 included; only a NULL or absent value lets the row
        // through.
        if (c.integer(row, QStringLiteral("deleted_at"))) continue;
        if (c.text(row, QStringLiteral("parent_id"))) continue;
        const std::optional<QString> call = c.text(row, QStringLiteral("call_session_id"));
        if (!call) continue;
        const MeetingSummary summary = MeetingSummary::parse(c.text(row, QStringLiteral("body")).value_or(QString()));
        if (summary.state != MeetingState::live) continue;
        // created_at is in microseconds and Qt wants milliseconds, hence the division. With
        // neither time present the start is 1970, which the cut-off then drops.
        const QDateTime start =
            summary.startedAt.value_or(QDateTime::fromMSecsSinceEpoch(
                c.integer(row, QStringLiteral("created_at")).value_or(0) / 1000, QTimeZone::utc()));
        if (start < cutOff) continue;
        const QString conversationId = c.text(row, QStringLiteral("conversation_id")).value_or(QString());
        // On equal starts the earlier row stays. `held` is not used after this line, as the insert
        // below may move the entries.
        if (const LiveMeeting *held = out.of(conversationId); held && !(start > held->startedAt)) continue;
        // A later, newer meeting replaces the entry but keeps its place: rows A 09:00, B 10:00, A
        // 11:00 give the order A, B with A at 11:00.
        if (!out.byConversation.contains(conversationId)) out.order.push_back(conversationId);
        out.byConversation.insert(conversationId,
                                  LiveMeeting{conversationId, c.text(row, QStringLiteral("id")).value_or(QString()),
                                              *call, summary.joined, summary.count, start});
    }
    return out;
}

}  // namespace vantery::calls
