/*
 * Picks from the loaded calls those the user can go back to, one for each conversation, with a
 * second table of start times that settles which call a conversation keeps.
 */
#include "vantery/features/calls/domain/live_calls.h"

namespace vantery::calls {

QHash<QString, LiveCall> liveCallsOf(const QList<CallSnapshot> &calls, const QString &userId) {
    QHash<QString, LiveCall> out;
    QHash<QString, QDateTime> started;
    for (const CallSnapshot &call : calls) {
        const CallSession &s = call.session;
        if (s.isMeeting || s.status != CallStatus::Active || s.conversationId.isEmpty() || s.id.isEmpty()) continue;
        const auto mine = call.participant(userId);
        if (!mine || mine->state != CallParticipantState::Joined) continue;
        const QDateTime at = s.startedAt.value_or(QDateTime());
        // Replaces a call only with one that started later: 10:05 takes the place of 10:00 in
        // either list order, and of two equal starts the first stays.
        if (const auto it = started.constFind(s.conversationId); it != started.constEnd() && !(*it < at)) continue;
        started.insert(s.conversationId, at);
        out.insert(s.conversationId, LiveCall{s.id, s.conversationId, s.withVideo});
    }
    return out;
}

}  // namespace vantery::calls
