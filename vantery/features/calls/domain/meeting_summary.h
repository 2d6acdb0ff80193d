#pragma once

// A meeting is a call held in a channel, shown as one message of kind "meeting" whose body the
// backend keeps up to date: a small JSON summary of who is in it and when it ran. The app only
// reads these messages; this is the summary's reader and the live meetings derived from them.

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <vector>

#include "vantery/core/local_db/query_executor.h"

namespace vantery::calls {

enum class MeetingState { live, ended };

struct MeetingSummary {
    std::optional<MeetingState> state;  // none only in the empty summary
    QStringList joined;
    qint64 count = 0;
    qint64 people = 0;
    std::optional<QDateTime> startedAt;  // UTC
    std::optional<QDateTime> endedAt;    // UTC

    // Never fails: anything unreadable gives the empty summary.
    static MeetingSummary parse(const QString &text);
    // End minus start, when both are known and the end is not before the start.
    std::optional<qint64> durationSeconds() const;
    friend bool operator==(const MeetingSummary &, const MeetingSummary &) = default;
};

struct LiveMeeting {
    QString conversationId;
    QString card;  // the meeting message's id
    QString call;  // the call to join
    QStringList joined;
    qint64 count = 0;
    QDateTime startedAt;  // UTC
    friend bool operator==(const LiveMeeting &, const LiveMeeting &) = default;
};

// The meeting as a call this device is in has it: people that call saw and has since lost are
// no longer counted, though the service, which counts a silent app out only later, still lists
// them.
LiveMeeting withoutThoseGone(LiveMeeting meeting, const QSet<QString> &gone);

// Conversation id to its live meeting, in the order the rows first named each conversation.
struct LiveMeetings {
    std::vector<QString> order;
    QHash<QString, LiveMeeting> byConversation;
    const LiveMeeting *of(const QString &conversationId) const;
    bool isEmpty() const { return byConversation.isEmpty(); }
    friend bool operator==(const LiveMeetings &a, const LiveMeetings &b) { return a.byConversation == b.byConversation; }
};

// Meetings that started more than a day ago are no longer live, whatever their summary says.
inline constexpr qint64 kLiveMeetingHorizonSeconds = 86400;

// Bound: ?1 the cut-off in microseconds.
const QString &liveMeetingsSql();
// The live meetings among message rows (columns of the messages table), at `now`.
LiveMeetings liveMeetingsFrom(const local_db::SqlResultSet &rows, const QDateTime &now);

}  // namespace vantery::calls
