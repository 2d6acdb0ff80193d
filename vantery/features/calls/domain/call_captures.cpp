/*
 * Turns the capture backend's JSON and errors into typed values, and typed refusals into text for
 * the user. Constant tables pair enumerators with wire names and are searched in both directions,
 * so parsing and naming cannot drift apart. State rows pass through the field readers into
 * CallCapture, which the on and stop checks then judge. A failed call goes through
 * mapCallCaptureError, which finds the refusal code in the message and wraps it in a
 * CallCaptureException whose text is chosen when a localization is supplied. Unknown kinds,
 * statuses and times are tolerated, while wrongly typed text fields throw.
 */
#include "vantery/features/calls/domain/call_captures.h"

#include <QtCore/QRegularExpression>

#include <array>
#include <utility>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/features/calls/domain/call_records.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

namespace {

// Walks the table in order and compares exactly, case included: "live" gives
// CallCaptureStatus::live, while "Live", a number or a missing value gives the fallback. A new
// backend word therefore degrades to the fallback instead of failing the whole row.
template <class E, std::size_t N>
E parseWire(const QJsonValue &value, const std::array<std::pair<E, const char *>, N> &names, E fallback) {
    if (!value.isString()) return fallback;
    const QString text = value.toString();
    for (const auto &[v, wire] : names)
        if (text == QLatin1String(wire)) return v;
    return fallback;
}

// The unknown enumerator has no row here: parsing reaches it through the fallback, and nameIn
// spells it through its own fallback.
const std::array<std::pair<CallCaptureKind, const char *>, 2> kKinds{
    {{CallCaptureKind::notes, "notes"}, {CallCaptureKind::recording, "recording"}}};
// The array size is written out, so a new status needs both a row and a larger count. A count
// above the number of rows would leave pairs with a null name at the end.
const std::array<std::pair<CallCaptureStatus, const char *>, 9> kStatuses{{{CallCaptureStatus::requested, "requested"},
                                                                           {CallCaptureStatus::starting, "starting"},
                                                                           {CallCaptureStatus::live, "live"},
                                                                           {CallCaptureStatus::stopping, "stopping"},
                                                                           {CallCaptureStatus::processing, "processing"},
                                                                           {CallCaptureStatus::delivering, "delivering"},
                                                                           {CallCaptureStatus::done, "done"},
                                                                           {CallCaptureStatus::failed, "failed"},
                                                                           {CallCaptureStatus::discarded, "discarded"}}};
using C = CallCaptureErrorCode;
// Each enumerator of CallCaptureErrorCode has a row. The enumeration has no unknown value, which
// is why parsing a code returns an optional instead of a fallback.
const std::array<std::pair<C, const char *>, 26> kCodes{{{C::agentCannotManage, "agent_cannot_manage"},
                                                         {C::twoFactorRequired, "two_factor_required"},
                                                         {C::notAllowed, "not_allowed"},
                                                         {C::invalidParams, "invalid_params"},
                                                         {C::invalidKind, "invalid_kind"},
                                                         {C::callNotFound, "call_not_found"},
                                                         {C::idempotencyConflict, "idempotency_conflict"},
                                                         {C::callEnded, "call_ended"},
                                                         {C::notInCall, "not_in_call"},
                                                         {C::guestNotAllowed, "guest_not_allowed"},
                                                         {C::kindNotAvailable, "kind_not_available"},
                                                         {C::notetakerOff, "notetaker_off"},
                                                         {C::notesUnavailable, "notes_unavailable"},
                                                         {C::sessionsOff, "sessions_off"},
                                                         {C::sessionNotFound, "session_not_found"},
                                                         {C::sessionNotLive, "session_not_live"},
                                                         {C::noProject, "no_project"},
                                                         {C::outsideReach, "outside_reach"},
                                                         {C::scopeMissing, "scope_missing"},
                                                         {C::clientTooOld, "client_too_old"},
                                                         {C::participantsNeedUpdate, "participants_need_update"},
                                                         {C::notesAlreadyOn, "notes_already_on"},
                                                         {C::notesLimitReached, "notes_limit_reached"},
                                                         {C::rateLimited, "rate_limited"},
                                                         {C::captureNotFound, "capture_not_found"},
                                                         {C::captureNoticeRequired, "capture_notice_required"}}};

// The reverse of parseWire: finds the row by enumerator and returns its wire name, or the given
// fallback for a value without a row.
template <class E, std::size_t N>
QString nameIn(const std::array<std::pair<E, const char *>, N> &names, E v, const char *fallback) {
    for (const auto &[e, wire] : names)
        if (e == v) return QString::fromLatin1(wire);
    return QString::fromLatin1(fallback);
}

// A missing key and a JSON null both give none, but an empty string stays a present value. A
// number, boolean, array or object throws, with the key in the message.
std::optional<QString> textOrNull(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) throw CallCaptureFormatError(QStringLiteral("call_capture_state: %1 is not text").arg(QLatin1String(key)));
    return v.toString();
}

// Unlike textOrNull this does not throw for a wrong type, so a time sent as a number costs the
// capture only that time.
std::optional<QDateTime> timeOf(const QJsonValue &v) {
    if (!v.isString()) return std::nullopt;
    return lenientTime(v);
}

// Checks the type and drops the value; missing and null pass.
void requireTextOrNull(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isUndefined() && !v.isNull() && !v.isString())
        throw CallCaptureFormatError(QStringLiteral("start_call_capture: %1 is not text").arg(QLatin1String(key)));
}

// A missing or null object becomes an empty one, so a following requireTextOrNull finds no key in
// it and passes.
QJsonObject objectOrEmpty(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isObject())
        throw CallCaptureFormatError(QStringLiteral("start_call_capture: %1 is not an object").arg(QLatin1String(key)));
    return v.toObject();
}

}  // namespace

CallCaptureKind parseCallCaptureKind(const QJsonValue &value) { return parseWire(value, kKinds, CallCaptureKind::unknown); }
CallCaptureStatus parseCallCaptureStatus(const QJsonValue &value) {
    return parseWire(value, kStatuses, CallCaptureStatus::unknown);
}

QString describe(CallCaptureKind v) { return QStringLiteral("CallCaptureKind.") + nameIn(kKinds, v, "unknown"); }
QString describe(CallCaptureStatus v) { return QStringLiteral("CallCaptureStatus.") + nameIn(kStatuses, v, "unknown"); }

// Stopping still counts as on; processing and delivering, which follow the capture itself, do not.
// Unknown counts as off, so a status this table lacks neither shows as running nor offers a stop.
bool captureIsOn(CallCaptureStatus s) {
    return s == CallCaptureStatus::requested || s == CallCaptureStatus::starting || s == CallCaptureStatus::live ||
           s == CallCaptureStatus::stopping;
}
bool captureCanStop(CallCaptureStatus s) { return captureIsOn(s) && s != CallCaptureStatus::stopping; }

// Only the id is mandatory. An unrecognised kind or status is kept as unknown, so the row still
// yields a capture.
CallCapture CallCapture::fromRow(const QJsonObject &row) {
    const QJsonValue id = row.value(QLatin1String("capture_id"));
    if (!id.isString() || id.toString().isEmpty()) throw CallCaptureFormatError(QStringLiteral("call_capture_state: no capture_id"));
    CallCapture c;
    c.captureId = id.toString();
    c.kind = parseCallCaptureKind(row.value(QLatin1String("kind")));
    c.status = parseCallCaptureStatus(row.value(QLatin1String("status")));
    // The inviter stays optional, so none and an empty id remain different in comparisons. The two
    // agent fields below fold missing and null into an empty string.
    c.inviterUserId = textOrNull(row, "inviter_user_id");
    c.agentAppId = textOrNull(row, "agent_app_id").value_or(QString());
    c.agentName = textOrNull(row, "agent_name").value_or(QString());
    c.requestedAt = timeOf(row.value(QLatin1String("requested_at")));
    c.liveAt = timeOf(row.value(QLatin1String("live_at")));
    return c;
}

// Compares each field, so a change in any of them makes two captures differ.
bool CallCapture::operator==(const CallCapture &o) const {
    const auto sameTime = [](const std::optional<QDateTime> &a, const std::optional<QDateTime> &b) {
        if (a.has_value() != b.has_value()) return false;
        // Past the line above, an empty a means both are empty. QDateTime's == compares instants
        // only, so the time spec is checked too: 12:00 UTC and 14:00 at offset +02:00 are the same
        // instant but count as different here.
        return !a || (*a == *b && a->timeSpec() == b->timeSpec());
    };
    return captureId == o.captureId && kind == o.kind && status == o.status && inviterUserId == o.inviterUserId &&
           agentAppId == o.agentAppId && agentName == o.agentName && sameTime(requestedAt, o.requestedAt) &&
           sameTime(liveAt, o.liveAt);
}

// Returns a copy. For notes done, recording live, notes starting, the first fails on status, the
// second on kind, and the third is returned.
std::optional<CallCapture> notesOn(const QList<CallCapture> &captures) {
    for (const CallCapture &c : captures)
        if (c.kind == CallCaptureKind::notes && captureIsOn(c.status)) return c;
    return std::nullopt;
}

// A reply without "agent" or "session" passes, while {"agent": {"name": 5}} throws. Returning
// normally is the whole result, as the struct has no fields.
CallCaptureStarted CallCaptureStarted::fromJson(const QJsonValue &value) {
    if (!value.isObject()) throw CallCaptureFormatError(QStringLiteral("start_call_capture: the reply is not an object"));
    const QJsonObject o = value.toObject();
    requireTextOrNull(o, "capture_id");
    requireTextOrNull(objectOrEmpty(o, "agent"), "name");
    requireTextOrNull(objectOrEmpty(o, "session"), "label");
    return {};
}

// The fallback is not reached for a declared enumerator, since kCodes covers them all.
QString callCaptureErrorWire(CallCaptureErrorCode code) { return nameIn(kCodes, code, "agent_cannot_manage"); }

std::optional<CallCaptureErrorCode> parseCallCaptureErrorCode(const QString &message) {
    const qsizetype colon = message.indexOf(QLatin1Char(':'));
    // Without a colon the whole message is the head. "not_in_call: left" gives not_in_call,
    // whereas "not_in_call left" matches nothing because the comparison is exact.
    const QString head = (colon < 0 ? message : message.left(colon)).trimmed();
    for (const auto &[code, wire] : kCodes)
        if (head == QLatin1String(wire)) return code;
    return std::nullopt;
}

// The action changes the wording only for not_allowed and for codes that use the generic text; the
// hint matters only for client_too_old.
QString callCaptureErrorText(const AppLocalizations &l, CallCaptureErrorCode code, CallCaptureAction action,
                             const std::optional<QString> &hint) {
    const auto generic = [&] {
        switch (action) {
            case CallCaptureAction::stop: return l.callsNotesErrorStopFailed();
            case CallCaptureAction::settings: return l.callsNotesErrorSettingFailed();
            case CallCaptureAction::start: break;
        }
        return l.callsNotesErrorStartFailed();
    };
    // There is no default case, so a compiler with switch warnings on can point out a newly added
    // code that has no text.
    switch (code) {
        case C::agentCannotManage:
        case C::invalidParams:
        case C::invalidKind:
        case C::idempotencyConflict: return generic();
        case C::twoFactorRequired: return l.agentsErrorTwoFactor();
        case C::notAllowed:
            if (action == CallCaptureAction::stop) return l.callsNotesErrorNotAllowedStop();
            if (action == CallCaptureAction::settings) return l.adminGifsReadOnly();
            return l.callsNotesErrorStartFailed();
        case C::callNotFound:
        case C::callEnded: return l.callsNotesErrorCallEnded();
        case C::notInCall: return l.callsNotesErrorNotInCall();
        case C::guestNotAllowed: return l.agentsGuestBody();
        case C::kindNotAvailable:
        case C::notesUnavailable: return l.callsNotesErrorUnavailable();
        case C::notetakerOff: return l.callsNotesErrorOff();
        case C::sessionsOff: return l.agentsErrorSessionsOff();
        case C::sessionNotFound: return l.agentsErrorSessionNotFound();
        case C::sessionNotLive: return l.agentsErrorSessionNotLive();
        case C::noProject: return l.agentsRequestErrorNoProject();
        case C::outsideReach: return l.agentsErrorOutsideReach();
        case C::scopeMissing: return l.agentsRequestErrorScopeMissing();
        case C::clientTooOld: {
            // The hint goes into a sentence shown to the user, so only three dotted numbers are
            // accepted: "1.20.3" is used, while "1.20", "v1.20.3" or no hint gives "0.14.0". The
            // expression is static and built once.
            static const QRegularExpression version(QStringLiteral("^\\d{1,4}\\.\\d{1,4}\\.\\d{1,6}$"));
            const bool given = hint && version.match(*hint).hasMatch();
            return l.agentsRequestErrorClientTooOld(given ? *hint : QStringLiteral("0.14.0"));
        }
        case C::participantsNeedUpdate: return l.callsNotesErrorParticipantsNeedUpdate();
        case C::notesAlreadyOn: return l.callsNotesErrorAlreadyOn();
        case C::notesLimitReached: return l.callsNotesErrorLimitReached();
        case C::rateLimited: return l.callsNotesErrorRateLimited();
        case C::captureNotFound: return l.callsNotesErrorAlreadyEnded();
        case C::captureNoticeRequired: return l.callsNotesErrorNoticeRequired();
    }
    return generic();
}

// The base is initialised before the members, so the lambda copies the hint before it is moved
// into _hint. The lambda holds copies because it can run long after the constructor's arguments
// are gone.
CallCaptureException::CallCaptureException(CallCaptureErrorCode code, CallCaptureAction action, std::exception_ptr cause,
                                           std::optional<QString> hint)
    : AppException(std::nullopt,
                   [code, action, hint](const AppLocalizations &l) { return callCaptureErrorText(l, code, action, hint); },
                   false, callCaptureErrorWire(code), std::move(cause)),
      _captureCode(code),
      _hint(std::move(hint)) {}

// The pointer must not be null, as rethrowing it is the only way to learn its type.
std::exception_ptr mapCallCaptureError(const std::exception_ptr &error, CallCaptureAction action) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException &) {
        // The same pointer goes back, so an error mapped twice keeps its first code and action.
        return error;
    } catch (const PostgrestException &e) {
        // A message without a known code leaves the try block and gets the general mapping at the
        // end.
        if (const auto code = parseCallCaptureErrorCode(e.message)) {
            std::optional<QString> hint;
            // Trimming lets a version with surrounding white space pass the pattern in
            // callCaptureErrorText. A hint that is not text counts as none.
            if (e.hint.isString()) hint = e.hint.toString().trimmed();
            return std::make_exception_ptr(CallCaptureException(*code, action, error, hint));
        }
    } catch (...) {
    }
    // Reached by backend errors without a capture code and by every other exception type, which
    // the empty catch lets through to here.
    return std::make_exception_ptr(*AppException::from(error));
}

}  // namespace vantery::calls
