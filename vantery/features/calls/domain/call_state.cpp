/*
 * Works out the next state of a call from its current state and one event, and translates how it
 * ended for the user and the system. Events from this device and from pushes act on the phase
 * directly, while loaded rows go through snapshotRule, which weighs them against the phase and
 * acceptedHere. The usual path for an incoming call is IncomingRinging, Connecting on
 * AcceptRequested, InCall on AcceptSucceeded, then Ended, which is final. Each step returns a
 * changed copy, and the media state runs beside the phase: only withMedia changes it.
 */
#include "vantery/features/calls/domain/call_state.h"

#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

namespace {

CallState ended(const CallState &s, CallOutcome outcome, std::exception_ptr error = nullptr) {
    CallState next = s;
    next.phase = CallPhase::Ended;
    next.outcome = outcome;
    // Without a new error the copy keeps the one the state already had.
    if (error) {
        next.error = error;
    }
    return next;
}

CallState withPhase(const CallState &s, CallPhase phase) {
    CallState next = s;
    next.phase = phase;
    return next;
}

// This device declines only while it rings, and that ends its state at once; a declined row read
// while it rang or was answering here was written by another of the user's devices.
CallOutcome declinedBy(CallPhase before) {
    return before == CallPhase::IncomingRinging || before == CallPhase::Connecting ? CallOutcome::DeclinedElsewhere
                                                                                   : CallOutcome::DeclinedHere;
}

CallState snapshotEnd(const CallState &state, const SnapshotLoaded &e);

// A call this device was in that the service ends while the link was gone ended for the
// connection, however the rows word it.
CallState snapshotRule(const CallState &state, const SnapshotLoaded &e) {
    // The phase tested below is the one before this read, since snapshotEnd has already moved the
    // copy to Ended. Outcomes with a more exact meaning, such as NotFound or Missed, stay as they
    // are.
    CallState next = snapshotEnd(state, e);
    if (e.connectionLost && state.phase == CallPhase::InCall && next.phase == CallPhase::Ended &&
        (next.outcome == CallOutcome::Completed || next.outcome == CallOutcome::Cancelled)) {
        next.outcome = CallOutcome::ConnectionLost;
    }
    return next;
}

CallState snapshotEnd(const CallState &state, const SnapshotLoaded &e) {
    if (!e.snapshot) {
        return ended(state, CallOutcome::NotFound);
    }
    CallState s = state;
    // The new rows go into the copy, while phase, media state and acceptedHere are still read from
    // the old state: the same row means different things depending on what this device was doing.
    s.snapshot = e.snapshot;
    const CallSession &session = e.snapshot->session;
    const bool startedByMe = session.startedBy && *session.startedBy == e.userId;
    const std::optional<CallParticipant> mine = e.snapshot->participant(e.userId);
    const CallPhase before = state.phase;

    if (session.status == CallStatus::Ended) {
        CallOutcome outcome = CallOutcome::Completed;
        // The caller is judged by the session alone, so no participant row is needed. Declined and
        // Missed decide at once; otherwise answeredAt does: a call ended without it was cancelled
        // during the ring, one with it was completed.
        if (startedByMe) {
            if (session.endReason == CallEndReason::Declined) {
                outcome = CallOutcome::Declined;
            } else if (session.endReason == CallEndReason::Missed) {
                outcome = CallOutcome::NoAnswer;
            } else if (!session.answeredAt) {
                outcome = CallOutcome::Cancelled;
            } else {
                outcome = CallOutcome::Completed;
            }
        } else if (!mine) {
            outcome = CallOutcome::NotFound;
        } else {
            switch (mine->state) {
            case CallParticipantState::Declined:
                outcome = declinedBy(before);
                break;
            case CallParticipantState::Left:
            case CallParticipantState::Joined:
                // A joined or left row shows that the user took the call, not on which device. It
                // counts as this device's call if it accepted or was in the call; if it was merely
                // ringing, another device answered.
                outcome = state.acceptedHere || before == CallPhase::InCall ? CallOutcome::Completed
                                                                            : CallOutcome::AnsweredElsewhere;
                break;
            case CallParticipantState::Ringing:
            case CallParticipantState::Missed:
                // A row still ringing when the session has ended was not answered in time, the
                // same as one marked missed.
                outcome = CallOutcome::Missed;
                break;
            }
        }
        return ended(s, outcome);
    }
    // A live meeting this device is not in shows its pre-join view: opening it joins nothing at
    // the service, its own Join does.
    if (session.isMeeting && (!mine || mine->state != CallParticipantState::Joined) &&
        state.mediaState == CallMediaState::Idle && (before == CallPhase::Loading || before == CallPhase::InCall)) {
        // Needs idle media and a phase of Loading or InCall; with media under way the user's own
        // row decides below.
        return withPhase(s, CallPhase::InCall);
    }
    if (!mine) {
        return ended(s, CallOutcome::NotFound);
    }
    if (startedByMe) {
        // A 1:1 call's end is written as the caller's row leaving, then the session ending: a
        // live call seen in between waits for the session, which says how it ended.
        if (mine->state == CallParticipantState::Left && !session.isMeeting &&
            (before == CallPhase::OutgoingRinging || before == CallPhase::InCall)) {
            return s;
        }
        // Covers the remaining cases of a caller who is not joined, such as a 1:1 call first
        // loaded after the caller's row had left.
        if (mine->state != CallParticipantState::Joined) {
            return ended(s, CallOutcome::Cancelled);
        }
        return withPhase(s, session.status == CallStatus::Active ? CallPhase::InCall : CallPhase::OutgoingRinging);
    }
    switch (mine->state) {
    case CallParticipantState::Left:
        return ended(s, CallOutcome::Completed);
    case CallParticipantState::Missed:
        return ended(s, CallOutcome::Missed);
    case CallParticipantState::Declined:
        return ended(s, declinedBy(before));
    case CallParticipantState::Ringing:
        // While the answer is on its way the row may still say ringing. Going back to
        // IncomingRinging would undo the accept on screen, so Connecting is kept.
        return before == CallPhase::Connecting ? s : withPhase(s, CallPhase::IncomingRinging);
    case CallParticipantState::Joined:
        // Joined without an accept here, read while ringing or after a refused answer, belongs to
        // another device. From Loading the call is opened as InCall with acceptedHere still false,
        // which is the state RejoinSucceeded starts from.
        if (!state.acceptedHere && before != CallPhase::InCall && before != CallPhase::Loading) {
            return ended(s, CallOutcome::AnsweredElsewhere);
        }
        return withPhase(s, CallPhase::InCall);
    }
    return s;
}

}  // namespace

CallState CallState::withMedia(CallMediaState state, std::exception_ptr error_) const {
    CallState next = *this;
    next.mediaState = state;
    next.mediaError = state == CallMediaState::Failed ? error_ : nullptr;
    return next;
}

std::optional<CallState> reduceCall(const CallState &state, const CallEvent &event) {
    // An ended call takes no more events, so a late push, time-out or row can't replace the first
    // outcome.
    if (state.phase == CallPhase::Ended) {
        return std::nullopt;
    }
    const CallPhase phase = state.phase;
    if (std::holds_alternative<RingTimedOut>(event)) {
        // A time-out that arrives during Connecting or InCall has lost the race against the answer
        // and changes nothing.
        if (phase == CallPhase::OutgoingRinging) return ended(state, CallOutcome::NoAnswer);
        if (phase == CallPhase::IncomingRinging) return ended(state, CallOutcome::Missed);
        return std::nullopt;
    }
    if (const auto *cancel = std::get_if<RemoteCancel>(&event)) {
        // Once the user has accepted here, a cancel push no longer counts; the accept's own result
        // or the next rows settle the call.
        if (phase != CallPhase::IncomingRinging) return std::nullopt;
        switch (cancel->reason) {
        case CallCancelReason::Answered:
            return ended(state, CallOutcome::AnsweredElsewhere);
        case CallCancelReason::Declined:
            return ended(state, CallOutcome::DeclinedElsewhere);
        case CallCancelReason::Missed:
            return ended(state, CallOutcome::Missed);
        }
        return std::nullopt;
    }
    if (const auto *hangUp = std::get_if<HangUpRequested>(&event)) {
        if (phase == CallPhase::IncomingRinging) return ended(state, CallOutcome::DeclinedHere);
        if (phase == CallPhase::OutgoingRinging) return ended(state, CallOutcome::Cancelled);
        // Loading, Connecting and InCall end here. The connectionLost flag matters only in these
        // phases: hanging up a ring is a decline or a cancel either way.
        return ended(state, hangUp->connectionLost ? CallOutcome::ConnectionLost : CallOutcome::Completed);
    }
    if (std::holds_alternative<DeclineRequested>(event)) {
        if (phase == CallPhase::IncomingRinging) return ended(state, CallOutcome::DeclinedHere);
        return std::nullopt;
    }
    if (const auto *failed = std::get_if<AcceptFailed>(&event)) {
        // Ends the call from whatever phase it is in and carries the error along in the state.
        return ended(state, CallOutcome::Failed, failed->error);
    }
    if (std::holds_alternative<AcceptSucceeded>(event)) {
        // If rows already showed the user joined, the phase is InCall by now and this event has
        // nothing left to do.
        if (phase == CallPhase::Connecting) return withPhase(state, CallPhase::InCall);
        return std::nullopt;
    }
    if (std::holds_alternative<RejoinSucceeded>(event)) {
        // The call is this device's again, as if answered here: its media joins.
        if (phase != CallPhase::InCall || state.acceptedHere) return std::nullopt;
        CallState next = state;
        next.acceptedHere = true;
        return next;
    }
    if (std::holds_alternative<AcceptRefused>(event)) {
        if (phase != CallPhase::Connecting && phase != CallPhase::InCall) return std::nullopt;
        // Goes back to Connecting even from InCall. With acceptedHere cleared, a joined row read
        // next gives AnsweredElsewhere; had the phase stayed InCall, the same row would keep this
        // device in the call.
        CallState next = withPhase(state, CallPhase::Connecting);
        next.acceptedHere = false;
        return next;
    }
    if (std::holds_alternative<AcceptRequested>(event)) {
        if (phase != CallPhase::IncomingRinging) return std::nullopt;
        CallState next = withPhase(state, CallPhase::Connecting);
        // Set on the request, not on its success: a joined row may be read before AcceptSucceeded
        // arrives, and without the flag it would look like an answer on another device.
        next.acceptedHere = true;
        return next;
    }
    // Gives a state even if the rows changed nothing, so callers that care compare it with the old
    // one. A new event type needs a branch above, since std::get throws for anything but
    // SnapshotLoaded.
    return snapshotRule(state, std::get<SnapshotLoaded>(event));
}

QString outcomeLabel(const AppLocalizations &t, CallOutcome outcome) {
    switch (outcome) {
    case CallOutcome::Completed: return t.callsOutcomeCompleted();
    case CallOutcome::ConnectionLost: return t.callsOutcomeConnectionLost();
    case CallOutcome::Declined: return t.callsOutcomeDeclined();
    case CallOutcome::DeclinedHere: return t.callsOutcomeDeclinedHere();
    case CallOutcome::DeclinedElsewhere: return t.callsOutcomeDeclinedElsewhere();
    case CallOutcome::AnsweredElsewhere: return t.callsOutcomeAnsweredElsewhere();
    case CallOutcome::NoAnswer: return t.callsOutcomeNoAnswer();
    case CallOutcome::Missed: return t.callsOutcomeMissed();
    case CallOutcome::Cancelled: return t.callsOutcomeCancelled();
    case CallOutcome::NotFound: return t.callsOutcomeNotFound();
    case CallOutcome::Failed: return t.callsOutcomeFailed();
    }
    return t.callsOutcomeFailed();
}

std::optional<CallEndNotice> callEndNotice(const CallState &state) {
    if (state.phase != CallPhase::Ended) return std::nullopt;
    // An ended state without an outcome counts as completed and gives no notice, whereas
    // endCauseFromOutcome reports a missing outcome as Failed.
    const CallOutcome outcome = state.outcome.value_or(CallOutcome::Completed);
    if (outcome == CallOutcome::Completed || outcome == CallOutcome::Cancelled ||
        outcome == CallOutcome::DeclinedHere) {
        return std::nullopt;
    }
    // Judged by the rows last loaded. A meeting last read as Active and then hung up with
    // connectionLost offers a rejoin; one whose rows already say ended does not.
    const bool liveMeeting =
        state.snapshot && state.snapshot->session.isMeeting && state.snapshot->session.status != CallStatus::Ended;
    return CallEndNotice{outcome, outcome == CallOutcome::ConnectionLost && liveMeeting};
}

CallEndCause endCauseFromOutcome(std::optional<CallOutcome> outcome, bool hungUpHere) {
    if (!outcome) return CallEndCause::Failed;
    switch (*outcome) {
    case CallOutcome::Completed:
    case CallOutcome::ConnectionLost:
        // The rows can't tell who ended an answered call, so the caller's flag decides. It has no
        // effect on the other outcomes; Cancelled, for one, is Local regardless.
        return hungUpHere ? CallEndCause::Local : CallEndCause::RemoteEnded;
    case CallOutcome::Declined: return CallEndCause::RemoteEnded;
    case CallOutcome::DeclinedHere: return CallEndCause::Declined;
    case CallOutcome::DeclinedElsewhere: return CallEndCause::DeclinedElsewhere;
    case CallOutcome::AnsweredElsewhere: return CallEndCause::AnsweredElsewhere;
    case CallOutcome::NoAnswer:
    case CallOutcome::Missed:
        return CallEndCause::Unanswered;
    case CallOutcome::Cancelled: return CallEndCause::Local;
    case CallOutcome::NotFound:
    case CallOutcome::Failed:
        return CallEndCause::Failed;
    }
    return CallEndCause::Failed;
}

QString callPhaseName(CallPhase phase) {
    // Indexed by the enumerator's value, so the names must keep the order of CallPhase: InCall is
    // 4 and gives "inCall". A phase added to the enum needs its name at the same place.
    static const char *names[] = {"loading", "outgoingRinging", "incomingRinging", "connecting", "inCall", "ended"};
    return QString::fromLatin1(names[int(phase)]);
}

QString callOutcomeName(CallOutcome outcome) {
    // Same rule as in callPhaseName: one name per CallOutcome, in the enum's order.
    static const char *names[] = {"completed", "connectionLost", "declined",  "declinedHere",
                                  "declinedElsewhere", "answeredElsewhere", "noAnswer", "missed",
                                  "cancelled", "notFound", "failed"};
    return QString::fromLatin1(names[int(outcome)]);
}

QString callMediaStateName(CallMediaState state) {
    // Must follow the order of CallMediaState in the same way.
    static const char *names[] = {"idle", "joining", "connected", "reconnecting", "disconnected", "failed"};
    return QString::fromLatin1(names[int(state)]);
}

}  // namespace vantery::calls
