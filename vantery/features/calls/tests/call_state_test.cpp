/*
 * Feeds hand-built call states and events through the call reducer and compares the state that
 * comes back, then checks the pure helpers around it: picking live calls, outcome texts and end
 * causes, and reading stored rows. The builders at the top make both sides of a reduction, the
 * state before it and the stored call a snapshot event carries, and share one call id and two user
 * ids. An empty result from the reducer means the event does not apply; a result with the same
 * phase is a new state all the same. Nothing here needs an event loop or a running call.
 */
#include <gtest/gtest.h>

#include "vantery/core/errors/app_exception.h"
#include "vantery/features/calls/domain/call_state.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/features/calls/domain/live_calls.h"

namespace vantery::calls {
namespace {

// The snapshot events below name this user as the viewer, so the reducer judges a stored call by
// this user's row; the other id is the one it is set against.
const QString kMe = QStringLiteral("me");
const QString kOther = QStringLiteral("other");

// Without a value for mine the user gets no participant row at all, which is not the same as a row
// that has left: an ended call read while loading is then expected to be NotFound. The other
// person is in the call whatever the arguments say.
CallSnapshot snapshot(CallStatus status, std::optional<CallParticipantState> mine, bool startedByMe,
                      std::optional<CallEndReason> reason = std::nullopt, bool answered = false) {
    CallSnapshot s;
    s.session.id = QStringLiteral("c1");
    s.session.status = status;
    s.session.startedBy = startedByMe ? kMe : kOther;
    s.session.endReason = reason;
    // Unset unless asked for. The two caller cases that end with no reason differ in this and in
    // their starting phase: one ends as Cancelled, the other as Completed.
    if (answered) s.session.answeredAt = QDateTime::currentDateTimeUtc();
    if (mine) s.participants.append({kMe, *mine});
    s.participants.append({kOther, CallParticipantState::Joined});
    return s;
}

// The flag changes what the same row means. An active one-to-one call without a row for the user
// ends as NotFound when loading, while an active meeting without one opens as InCall, since its
// pre-join view comes first.
CallSnapshot meeting(CallStatus status, std::optional<CallParticipantState> mine, bool startedByMe) {
    CallSnapshot s = snapshot(status, mine, startedByMe);
    s.session.isMeeting = true;
    return s;
}

// Running media is what a meeting the user has really joined has over one that only shows its
// pre-join view; both are in the InCall phase.
CallState mediaOn(CallState s) { return s.withMedia(CallMediaState::Connected); }

// The call id matches the one snapshot() gives, and the state holds no loaded snapshot yet.
// acceptedHere tells a call answered on this device from one answered on another, so the cases
// that depend on it pass it explicitly.
CallState at(CallPhase phase, bool acceptedHere = false) {
    CallState s;
    s.callId = QStringLiteral("c1");
    s.phase = phase;
    s.acceptedHere = acceptedHere;
    return s;
}

// With no phase the reducer must return nothing, and the outcome is not looked at. With a phase
// but no outcome, the returned state must carry no outcome either.
struct Case {
    const char *name;
    CallState before;
    CallEvent event;
    std::optional<CallPhase> phase;  // none: unchanged
    std::optional<CallOutcome> outcome;
};

// The first rows are plain events, whose effect depends on the phase they meet: a ring time-out
// gives NoAnswer from OutgoingRinging, Missed from IncomingRinging and nothing from InCall. The
// rows after them load snapshots, where the phase before the read, the user's row and who started
// the call decide together.
TEST(CallReducer, FollowsTheTableOfEventsAndTheSnapshotRule) {
    using P = CallPhase;
    using O = CallOutcome;
    using S = CallParticipantState;
    const auto loaded = [](CallSnapshot s) { return CallEvent(SnapshotLoaded{std::move(s), kMe}); };
    // One snapshot can have several right answers. An ended call in which the user's row is
    // Declined gives DeclinedHere from Loading, but DeclinedElsewhere from IncomingRinging, and
    // also from Connecting when this device had just accepted. A change to the reducer for one of
    // these has to keep the others.
    const std::vector<Case> cases{
        {"ring out times out", at(P::OutgoingRinging), RingTimedOut{}, P::Ended, O::NoAnswer},
        {"ring in times out", at(P::IncomingRinging), RingTimedOut{}, P::Ended, O::Missed},
        {"time-out in a call", at(P::InCall), RingTimedOut{}, std::nullopt, std::nullopt},
        {"answered elsewhere push", at(P::IncomingRinging), RemoteCancel{CallCancelReason::Answered}, P::Ended,
         O::AnsweredElsewhere},
        {"declined elsewhere push", at(P::IncomingRinging), RemoteCancel{CallCancelReason::Declined}, P::Ended,
         O::DeclinedElsewhere},
        {"push cancel in a call", at(P::InCall), RemoteCancel{CallCancelReason::Answered}, std::nullopt, std::nullopt},
        {"hang up ringing in", at(P::IncomingRinging), HangUpRequested{}, P::Ended, O::DeclinedHere},
        {"hang up ringing out", at(P::OutgoingRinging), HangUpRequested{}, P::Ended, O::Cancelled},
        {"hang up in a call", at(P::InCall), HangUpRequested{}, P::Ended, O::Completed},
        {"connection lost", at(P::Connecting), HangUpRequested{true}, P::Ended, O::ConnectionLost},
        {"decline ringing", at(P::IncomingRinging), DeclineRequested{}, P::Ended, O::DeclinedHere},
        {"decline in a call", at(P::InCall), DeclineRequested{}, std::nullopt, std::nullopt},
        {"accept failed", at(P::Connecting), AcceptFailed{}, P::Ended, O::Failed},
        {"accept succeeded", at(P::Connecting), AcceptSucceeded{}, P::InCall, std::nullopt},
        {"accept ringing", at(P::IncomingRinging), AcceptRequested{}, P::Connecting, std::nullopt},
        {"accept out of place", at(P::InCall), AcceptRequested{}, std::nullopt, std::nullopt},
        {"anything after the end", at(P::Ended), HangUpRequested{}, std::nullopt, std::nullopt},
        {"no snapshot", at(P::Loading), SnapshotLoaded{std::nullopt, kMe}, P::Ended, O::NotFound},
        {"caller, declined", at(P::OutgoingRinging),
         loaded(snapshot(CallStatus::Ended, S::Joined, true, CallEndReason::Declined)), P::Ended, O::Declined},
        {"caller, missed", at(P::OutgoingRinging),
         loaded(snapshot(CallStatus::Ended, S::Left, true, CallEndReason::Missed)), P::Ended, O::NoAnswer},
        {"caller, never answered", at(P::OutgoingRinging), loaded(snapshot(CallStatus::Ended, S::Left, true)), P::Ended,
         O::Cancelled},
        {"caller, answered", at(P::InCall), loaded(snapshot(CallStatus::Ended, S::Left, true, std::nullopt, true)),
         P::Ended, O::Completed},
        {"callee declined while ringing", at(P::IncomingRinging),
         loaded(snapshot(CallStatus::Ended, S::Declined, false)), P::Ended, O::DeclinedElsewhere},
        {"callee declined here", at(P::Loading), loaded(snapshot(CallStatus::Ended, S::Declined, false)), P::Ended,
         O::DeclinedHere},
        {"declined elsewhere while answering here", at(P::Connecting, true),
         loaded(snapshot(CallStatus::Ended, S::Declined, false)), P::Ended, O::DeclinedElsewhere},
        {"callee in call, ended", at(P::InCall), loaded(snapshot(CallStatus::Ended, S::Left, false)), P::Ended,
         O::Completed},
        {"callee elsewhere, ended", at(P::IncomingRinging), loaded(snapshot(CallStatus::Ended, S::Joined, false)),
         P::Ended, O::AnsweredElsewhere},
        {"callee rang out", at(P::IncomingRinging), loaded(snapshot(CallStatus::Ended, S::Ringing, false)), P::Ended,
         O::Missed},
        {"ended, no row", at(P::Loading), loaded(snapshot(CallStatus::Ended, std::nullopt, false)), P::Ended,
         O::NotFound},
        {"caller not joined", at(P::Loading), loaded(snapshot(CallStatus::Ringing, S::Left, true)), P::Ended,
         O::Cancelled},
        {"caller's row left before the session ended", at(P::OutgoingRinging),
         loaded(snapshot(CallStatus::Ringing, S::Left, true)), P::OutgoingRinging, std::nullopt},
        {"caller ringing", at(P::Loading), loaded(snapshot(CallStatus::Ringing, S::Joined, true)), P::OutgoingRinging,
         std::nullopt},
        {"caller answered", at(P::OutgoingRinging), loaded(snapshot(CallStatus::Active, S::Joined, true)), P::InCall,
         std::nullopt},
        {"callee left", at(P::InCall), loaded(snapshot(CallStatus::Active, S::Left, false)), P::Ended, O::Completed},
        {"callee missed", at(P::IncomingRinging), loaded(snapshot(CallStatus::Active, S::Missed, false)), P::Ended,
         O::Missed},
        {"callee rings", at(P::Loading), loaded(snapshot(CallStatus::Ringing, S::Ringing, false)), P::IncomingRinging,
         std::nullopt},
        {"stale read after accept", at(P::Connecting, true), loaded(snapshot(CallStatus::Ringing, S::Ringing, false)),
         P::Connecting, std::nullopt},
        {"joined after accept", at(P::Connecting, true), loaded(snapshot(CallStatus::Active, S::Joined, false)),
         P::InCall, std::nullopt},
        {"joined on first read", at(P::Loading), loaded(snapshot(CallStatus::Active, S::Joined, false)), P::InCall,
         std::nullopt},
        {"joined elsewhere", at(P::IncomingRinging), loaded(snapshot(CallStatus::Active, S::Joined, false)), P::Ended,
         O::AnsweredElsewhere},
        {"not invited", at(P::Loading), loaded(snapshot(CallStatus::Active, std::nullopt, false)), P::Ended,
         O::NotFound},
        // A meeting opened from its banner or card joins nothing before its pre-join view's Join.
        {"meeting opened, never in it", at(P::Loading), loaded(meeting(CallStatus::Active, std::nullopt, false)),
         P::InCall, std::nullopt},
        {"meeting opened after leaving it", at(P::Loading), loaded(meeting(CallStatus::Active, S::Left, false)),
         P::InCall, std::nullopt},
        {"own meeting opened after leaving it", at(P::Loading), loaded(meeting(CallStatus::Active, S::Left, true)),
         P::InCall, std::nullopt},
        {"pre-join view read again", at(P::InCall), loaded(meeting(CallStatus::Active, std::nullopt, false)), P::InCall,
         std::nullopt},
        {"meeting over before its pre-join", at(P::Loading), loaded(meeting(CallStatus::Ended, std::nullopt, false)),
         P::Ended, O::NotFound},
        {"meeting left while its media ran", mediaOn(at(P::InCall)),
         loaded(meeting(CallStatus::Active, S::Left, false)), P::Ended, O::Completed},
    };
    for (const Case &c : cases) {
        // Adds the row's name to a failure message, as the assertions below are shared by the
        // whole table.
        SCOPED_TRACE(c.name);
        const auto next = reduceCall(c.before, c.event);
        // Leaves before the checks below, which read the returned state and have nothing to read
        // here.
        if (!c.phase) {
            EXPECT_FALSE(next.has_value());
            continue;
        }
        // A fatal assertion, because the next lines dereference the result; a failure here also
        // ends the run of the table.
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(callPhaseName(next->phase), callPhaseName(*c.phase));
        EXPECT_EQ(next->outcome.has_value(), c.outcome.has_value());
        // A missing or surplus outcome has been reported by the line above, so this only guards
        // the dereference.
        if (c.outcome && next->outcome) {
            EXPECT_EQ(callOutcomeName(*next->outcome), callOutcomeName(*c.outcome));
        }
    }
}

// Chains two reductions: accepting a ringing call sets acceptedHere, and that state then meets a
// snapshot read before the acceptance was stored.
TEST(CallReducer, SnapshotsReplaceTheOldOneAndAcceptMarksThisDevice) {
    const auto accepted = reduceCall(at(CallPhase::IncomingRinging), AcceptRequested{});
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->acceptedHere);
    // A late read in which the user still rings. Taken at its word it would bring the ringing
    // phase back; the mark set by accepting keeps the call in Connecting, while the snapshot
    // itself is still replaced.
    const CallSnapshot s = snapshot(CallStatus::Ringing, CallParticipantState::Ringing, false);
    const auto next = reduceCall(*accepted, SnapshotLoaded{s, kMe});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->snapshot, s);
    EXPECT_EQ(next->phase, CallPhase::Connecting);
}

// Taken back into a live call, this device runs it as one answered here: the call then ends as
// completed for it; nothing else is rejoined.
TEST(CallReducer, ARejoinMarksALiveCallAsThisDevicesOnly) {
    // Starts in the call without the acceptedHere mark. The rejoin sets the mark and leaves the
    // phase alone.
    const auto rejoined = reduceCall(at(CallPhase::InCall), RejoinSucceeded{});
    ASSERT_TRUE(rejoined);
    EXPECT_TRUE(rejoined->acceptedHere);
    EXPECT_EQ(rejoined->phase, CallPhase::InCall);
    const auto ended =
        reduceCall(*rejoined, SnapshotLoaded{snapshot(CallStatus::Ended, CallParticipantState::Left, false), kMe});
    ASSERT_TRUE(ended && ended->outcome);
    EXPECT_EQ(callOutcomeName(*ended->outcome), callOutcomeName(CallOutcome::Completed));
    // The first state is already marked as this device's, so a second rejoin changes nothing. The
    // others are not in a live call, and a rejoin must not lift them into one, not even from
    // Connecting or after the end.
    for (const CallState &before : {at(CallPhase::InCall, true), at(CallPhase::Loading), at(CallPhase::IncomingRinging),
                                    at(CallPhase::OutgoingRinging), at(CallPhase::Connecting), at(CallPhase::Ended)}) {
        SCOPED_TRACE(callPhaseName(before.phase).toStdString());
        EXPECT_FALSE(reduceCall(before, RejoinSucceeded{}).has_value());
    }
}

TEST(LiveCalls, AreTheAnsweredUnendedOneToOneCallsTheUserIsStillJoinedIn) {
    using S = CallParticipantState;
    // The user is the callee in these calls, and answeredAt stays unset, so the Active status by
    // itself has to count as answered.
    const auto call = [](const char *id, const char *conversation, CallStatus status, std::optional<S> mine,
                         bool meeting = false, int startedSecondsAgo = 60) {
        CallSnapshot s = snapshot(status, mine, false);
        s.session.id = QString::fromLatin1(id);
        s.session.conversationId = QString::fromLatin1(conversation);
        s.session.isMeeting = meeting;
        s.session.withVideo = true;
        // Counts back from a fixed moment, so a larger number is an older call: 900 seconds gives
        // 1799999100, 600 gives 1799999400 and the default 60 gives 1799999940.
        s.session.startedAt = QDateTime::fromSecsSinceEpoch(1'800'000'000 - startedSecondsAgo, Qt::UTC);
        return s;
    };
    struct One {
        const char *name;
        QList<CallSnapshot> calls;
        QHash<QString, QString> expected;  // conversation -> call
    };
    // The rows after the first change the status, the user's row or the kind of call, and expect
    // an empty result. In the last row the newest call of dm1 stands between two older ones, so
    // neither the first nor the last in the list may win by its place, and dm2 keeps its own
    // entry.
    const std::vector<One> cases{
        {"joined, answered", {call("c1", "dm1", CallStatus::Active, S::Joined)}, {{"dm1", "c1"}}},
        {"still ringing", {call("c1", "dm1", CallStatus::Ringing, S::Joined)}, {}},
        {"ended", {call("c1", "dm1", CallStatus::Ended, S::Joined)}, {}},
        {"left", {call("c1", "dm1", CallStatus::Active, S::Left)}, {}},
        {"declined", {call("c1", "dm1", CallStatus::Active, S::Declined)}, {}},
        {"ringing for the user", {call("c1", "dm1", CallStatus::Active, S::Ringing)}, {}},
        {"not in it", {call("c1", "dm1", CallStatus::Active, std::nullopt)}, {}},
        {"a meeting", {call("c1", "general", CallStatus::Active, S::Joined, true)}, {}},
        {"one per conversation, the newest",
         {call("old", "dm1", CallStatus::Active, S::Joined, false, 600),
          call("new", "dm1", CallStatus::Active, S::Joined),
          call("older", "dm1", CallStatus::Active, S::Joined, false, 900),
          call("c2", "dm2", CallStatus::Active, S::Joined)},
         {{"dm1", "new"}, {"dm2", "c2"}}},
    };
    for (const One &c : cases) {
        SCOPED_TRACE(c.name);
        const QHash<QString, LiveCall> live = liveCallsOf(c.calls, kMe);
        QHash<QString, QString> got;
        // The map's key repeats the conversation stored in the value, and the two must agree. The
        // values are then reduced to call ids, so the comparison below does not depend on their
        // other fields.
        for (auto it = live.cbegin(); it != live.cend(); ++it) {
            EXPECT_EQ(it.key(), it->conversationId);
            got.insert(it.key(), it->callId);
        }
        EXPECT_EQ(got, c.expected);
    }
}

// Exception pointers compare equal when they refer to the same exception object, so the first
// check means the error is carried through as given. Passing the same error along with Idle must
// drop it, or an old failure would outlive a retry.
TEST(CallReducer, MediaErrorsAreKeptOnlyWhileFailed) {
    const auto error = std::make_exception_ptr(std::runtime_error("x"));
    const CallState failed = at(CallPhase::InCall).withMedia(CallMediaState::Failed, error);
    EXPECT_EQ(failed.mediaError, error);
    EXPECT_EQ(failed.withMedia(CallMediaState::Idle, error).mediaError, nullptr);
}

TEST(CallOutcomes, HaveTheirTextsAndCauses) {
    const AppLocalizations &t = englishL10n();
    EXPECT_EQ(outcomeLabel(t, CallOutcome::NoAnswer), QStringLiteral("No answer"));
    EXPECT_EQ(outcomeLabel(t, CallOutcome::Missed), QStringLiteral("Missed call"));
    EXPECT_EQ(outcomeLabel(t, CallOutcome::NotFound), QStringLiteral("This call is no longer available"));
    EXPECT_EQ(outcomeLabel(t, CallOutcome::ConnectionLost), QStringLiteral("The call ended: the connection was lost"));
    EXPECT_EQ(outcomeLabel(t, CallOutcome::Failed), QStringLiteral("Couldn't join the call"));
    // The flag tells whether this side ended the call, and it splits Completed into Local and
    // RemoteEnded. A call with no outcome counts as Failed.
    EXPECT_EQ(endCauseFromOutcome(CallOutcome::Completed, true), CallEndCause::Local);
    EXPECT_EQ(endCauseFromOutcome(CallOutcome::Completed, false), CallEndCause::RemoteEnded);
    EXPECT_EQ(endCauseFromOutcome(CallOutcome::DeclinedHere, true), CallEndCause::Declined);
    EXPECT_EQ(endCauseFromOutcome(CallOutcome::Cancelled, true), CallEndCause::Local);
    EXPECT_EQ(endCauseFromOutcome(CallOutcome::NoAnswer, false), CallEndCause::Unanswered);
    EXPECT_EQ(endCauseFromOutcome(std::nullopt, false), CallEndCause::Failed);
}

TEST(CallRecords, ReadLeniently) {
    // A known id, organisation and conversation with doubtful values around them. An unknown
    // status falls back to Ringing, while an unreadable time or an unknown end reason is left
    // unset rather than refusing the row.
    const auto s = CallSession::fromRow(QJsonObject{{"id", "c"}, {"org_id", "o"}, {"conversation_id", "v"},
                                                    {"status", "weird"}, {"mode", "meeting"},
                                                    {"started_at", "2026-01-15 10:00:00.123456+00"},
                                                    {"answered_at", "nonsense"}, {"end_reason", "other"}});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, CallStatus::Ringing);
    EXPECT_TRUE(s->isMeeting);
    ASSERT_TRUE(s->startedAt);
    // The stored time has microseconds and the parsed one milliseconds: .123456 becomes 123, cut
    // off and not lost.
    EXPECT_EQ(s->startedAt->toMSecsSinceEpoch() % 1000, 123);
    EXPECT_FALSE(s->answeredAt);
    EXPECT_FALSE(s->endReason);
    // Leniency ends at the identifying fields: an id alone does not make a session.
    EXPECT_FALSE(CallSession::fromRow(QJsonObject{{"id", "c"}}));
    EXPECT_EQ(CallParticipant::fromRow(QJsonObject{{"user_id", "u"}, {"state", "??"}})->state,
              CallParticipantState::Ringing);
    CallMediaSession m;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A media session without an expiry counts as live. One that expires exactly now is already
    // over, so the end of its time is not part of it; using the same moment on both sides keeps
    // the clock out of the test.
    EXPECT_TRUE(m.isLiveAt(now));
    m.expiresAt = now;
    EXPECT_FALSE(m.isLiveAt(now));
    EXPECT_TRUE(isUuid(QStringLiteral("AAAAAAAA-aaaa-4aaa-8aaa-aaaaaaaaaaaa")));
    EXPECT_FALSE(isUuid(QStringLiteral("1234")));
}

}  // namespace
}  // namespace vantery::calls
