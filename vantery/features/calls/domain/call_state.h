#pragma once

// The life of one call as this device sees it: an immutable state and a pure reducer over
// the call's events (loaded rows, accept, decline, hang-up, push cancels, the ring time-out).

#include <QtCore/QString>

#include <exception>
#include <optional>
#include <variant>

#include "vantery/features/calls/domain/call_records.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::calls {

enum class CallPhase { Loading, OutgoingRinging, IncomingRinging, Connecting, InCall, Ended };
enum class CallOutcome {
    Completed,
    ConnectionLost,
    Declined,
    DeclinedHere,
    DeclinedElsewhere,
    AnsweredElsewhere,
    NoAnswer,
    Missed,
    Cancelled,
    NotFound,
    Failed,
};
enum class CallMediaState { Idle, Joining, Connected, Reconnecting, Disconnected, Failed };
// What the operating system's call interface is told when a call ends.
enum class CallEndCause { Local, Declined, RemoteEnded, Unanswered, Failed, AnsweredElsewhere, DeclinedElsewhere };
// Why a push cancelled a ringing call.
enum class CallCancelReason { Answered, Declined, Missed };

struct CallState {
    QString callId;
    CallPhase phase = CallPhase::Loading;
    std::optional<CallOutcome> outcome;
    std::optional<CallSnapshot> snapshot;
    bool acceptedHere = false;
    std::exception_ptr error;
    CallMediaState mediaState = CallMediaState::Idle;
    std::exception_ptr mediaError;  // only while mediaState is Failed

    // A copy with a new media state; `error` is kept only for Failed.
    CallState withMedia(CallMediaState state, std::exception_ptr error = nullptr) const;
    bool operator==(const CallState &) const = default;
};

struct SnapshotLoaded {
    std::optional<CallSnapshot> snapshot;
    QString userId;
    // The link to the call was gone when it was read: the service had no heartbeat of this
    // device for longer than the beat, or the one other side's media was lost. An end the
    // service writes then is the connection's.
    bool connectionLost = false;
};
struct AcceptRequested {};
struct AcceptSucceeded {};
struct AcceptFailed {
    std::exception_ptr error;
};
struct DeclineRequested {};
struct HangUpRequested {
    bool connectionLost = false;
};
struct RemoteCancel {
    CallCancelReason reason;
};
struct RingTimedOut {};
// The service took this device back into a live call the user is still joined in.
struct RejoinSucceeded {};
// The service refused the answer as settled (another of the user's devices answered first, or
// the ring ended meanwhile): the answer is no longer this device's, and the call as read next
// says how the ring ended.
struct AcceptRefused {};
using CallEvent = std::variant<SnapshotLoaded, AcceptRequested, AcceptSucceeded, AcceptFailed, DeclineRequested,
                               HangUpRequested, RemoteCancel, RingTimedOut, RejoinSucceeded, AcceptRefused>;

// The next state; none when the event changes nothing.
std::optional<CallState> reduceCall(const CallState &state, const CallEvent &event);

QString outcomeLabel(const AppLocalizations &l10n, CallOutcome outcome);

// What the user is told when a call they were shown ends: the outcome, unless it ended plainly,
// and whether to offer a join again (a meeting that ended for the connection and still runs).
struct CallEndNotice {
    CallOutcome outcome = CallOutcome::Completed;
    bool offersRejoin = false;
};
std::optional<CallEndNotice> callEndNotice(const CallState &state);
// The cause for the system's call interface; `hungUpHere`: this device hung up.
CallEndCause endCauseFromOutcome(std::optional<CallOutcome> outcome, bool hungUpHere);

QString callPhaseName(CallPhase phase);
QString callOutcomeName(CallOutcome outcome);
QString callMediaStateName(CallMediaState state);

}  // namespace vantery::calls
