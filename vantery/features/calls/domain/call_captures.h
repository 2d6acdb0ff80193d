#pragma once

// Call captures as the backend reports them: a member's agent joins a call and transcribes it
// ("notes"). The capture record, its enumerations with their wire names, the refusals of the
// capture procedures and the text each one shows.

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <exception>
#include <optional>

#include "vantery/core/errors/app_exception.h"
// The stop reasons and failures, which the conversation's notes lines read too.
#include "vantery/core/models/chat/call_capture_reasons.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::calls {

enum class CallCaptureKind { notes, recording, unknown };
enum class CallCaptureStatus { requested, starting, live, stopping, processing, delivering, done, failed, discarded, unknown };
// The operation that failed; it chooses the wording of a refusal.
enum class CallCaptureAction { start, stop, settings };

// Each parse takes any value: anything but one of the wire names gives the fallback. The stop
// reasons and failures are vantery::CallCaptureStopReason and vantery::CallCaptureFailure.
CallCaptureKind parseCallCaptureKind(const QJsonValue &value);
CallCaptureStatus parseCallCaptureStatus(const QJsonValue &value);
// "CallCaptureStatus.live", ...
QString describe(CallCaptureKind v);
QString describe(CallCaptureStatus v);

// Requested, starting, live or stopping.
bool captureIsOn(CallCaptureStatus status);
// Requested, starting or live (a capture already stopping offers no stop).
bool captureCanStop(CallCaptureStatus status);

// Thrown by the capture readers for a reply they cannot take.
class CallCaptureFormatError : public std::exception {
public:
    explicit CallCaptureFormatError(QString message) : _message(std::move(message)) {}
    const QString &message() const { return _message; }
    const char *what() const noexcept override { return "call capture format error"; }

private:
    QString _message;
};

struct CallCapture {
    QString captureId;
    CallCaptureKind kind = CallCaptureKind::unknown;
    CallCaptureStatus status = CallCaptureStatus::unknown;
    std::optional<QString> inviterUserId;
    QString agentAppId;
    QString agentName;
    std::optional<QDateTime> requestedAt;
    std::optional<QDateTime> liveAt;

    // One object of the state reply. A missing or empty capture id, or a non-text inviter,
    // agent id or agent name, throws CallCaptureFormatError.
    static CallCapture fromRow(const QJsonObject &row);
    bool operator==(const CallCapture &o) const;
};

// The first notes capture that is on, in list order.
std::optional<CallCapture> notesOn(const QList<CallCapture> &captures);

// The start procedure's reply: only its types are checked, nothing of it is kept.
struct CallCaptureStarted {
    static CallCaptureStarted fromJson(const QJsonValue &value);
};

enum class CallCaptureErrorCode {
    agentCannotManage, twoFactorRequired, notAllowed, invalidParams, invalidKind, callNotFound, idempotencyConflict,
    callEnded, notInCall, guestNotAllowed, kindNotAvailable, notetakerOff, notesUnavailable, sessionsOff,
    sessionNotFound, sessionNotLive, noProject, outsideReach, scopeMissing, clientTooOld, participantsNeedUpdate,
    notesAlreadyOn, notesLimitReached, rateLimited, captureNotFound, captureNoticeRequired
};
QString callCaptureErrorWire(CallCaptureErrorCode code);
// The wire name as it stands, before the first ":" of a message with surrounding white space
// removed; none for anything else (upper case included).
std::optional<CallCaptureErrorCode> parseCallCaptureErrorCode(const QString &message);

QString callCaptureErrorText(const AppLocalizations &l, CallCaptureErrorCode code, CallCaptureAction action,
                             const std::optional<QString> &hint);

class CallCaptureException : public AppException {
public:
    CallCaptureException(CallCaptureErrorCode code, CallCaptureAction action, std::exception_ptr cause,
                         std::optional<QString> hint);
    CallCaptureErrorCode captureCode() const { return _captureCode; }
    QString wire() const { return callCaptureErrorWire(_captureCode); }
    const std::optional<QString> &hint() const { return _hint; }

private:
    CallCaptureErrorCode _captureCode;
    std::optional<QString> _hint;
};

// An AppException comes back unchanged; a backend query error naming a capture refusal becomes
// its CallCaptureException; anything else AppException::from.
std::exception_ptr mapCallCaptureError(const std::exception_ptr &error, CallCaptureAction action = CallCaptureAction::start);

}  // namespace vantery::calls
