/*
 * Turns the wire texts for why a capture stopped or failed into enum values, and enum values into
 * printable names. Parsing compares whole texts and falls back to unknown or other, while
 * describe() indexes separate name tables by the enum's number.
 */
#include "vantery/core/models/chat/call_capture_reasons.h"

#include <array>
#include <utility>

namespace vantery {

namespace {

// Searched by text, so the order is free. The value unknown has no entry because it is the
// fallback.
const std::array<std::pair<CallCaptureStopReason, const char *>, 7> kReasons{
    {{CallCaptureStopReason::stopped, "stopped"},
     {CallCaptureStopReason::callEnded, "call_ended"},
     {CallCaptureStopReason::limitDuration, "limit_duration"},
     {CallCaptureStopReason::recorderLost, "recorder_lost"},
     {CallCaptureStopReason::switchedOff, "switched_off"},
     {CallCaptureStopReason::inviterLostAccess, "inviter_lost_access"},
     {CallCaptureStopReason::agentGone, "agent_gone"}}};

// Indexed by enum value, so the order must match the header: callEnded is 1 and finds "callEnded".
// A new enum value needs its name at the same position.
const char *const kReasonNames[] = {"stopped",     "callEnded",         "limitDuration", "recorderLost",
                                    "switchedOff", "inviterLostAccess", "agentGone",     "unknown"};
const char *const kFailureNames[] = {"noCapacity", "noAudio", "other"};

}  // namespace

CallCaptureStopReason parseCallCaptureStopReason(const QJsonValue &value) {
    if (!value.isString()) return CallCaptureStopReason::unknown;
    for (const auto &[reason, wire] : kReasons)
        if (value.toString() == QLatin1String(wire)) return reason;
    return CallCaptureStopReason::unknown;
}

CallCaptureFailure parseCallCaptureFailure(const QJsonValue &value) {
    // Comparing as JSON values needs no type check first, since a number or null does not equal a
    // string.
    if (value == QJsonValue(QStringLiteral("no_capacity"))) return CallCaptureFailure::noCapacity;
    if (value == QJsonValue(QStringLiteral("no_audio"))) return CallCaptureFailure::noAudio;
    return CallCaptureFailure::other;
}

QString describe(CallCaptureStopReason v) {
    return QStringLiteral("CallCaptureStopReason.") + QLatin1String(kReasonNames[int(v)]);
}
QString describe(CallCaptureFailure v) { return QStringLiteral("CallCaptureFailure.") + QLatin1String(kFailureNames[int(v)]); }

}  // namespace vantery
