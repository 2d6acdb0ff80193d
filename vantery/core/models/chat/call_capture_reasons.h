#pragma once

// Why call notes stopped or failed, as the capture service and the conversation's notes lines
// name it. Anything but a wire name gives the fallback.

#include <QtCore/QJsonValue>
#include <QtCore/QString>

namespace vantery {

enum class CallCaptureStopReason {
    stopped, callEnded, limitDuration, recorderLost, switchedOff, inviterLostAccess, agentGone, unknown
};
enum class CallCaptureFailure { noCapacity, noAudio, other };

CallCaptureStopReason parseCallCaptureStopReason(const QJsonValue &value);
CallCaptureFailure parseCallCaptureFailure(const QJsonValue &value);
// "CallCaptureStopReason.callEnded", ...
QString describe(CallCaptureStopReason v);
QString describe(CallCaptureFailure v);

}  // namespace vantery
