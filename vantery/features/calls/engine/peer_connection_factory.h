#pragma once

// Making the transport's peer connections: the configuration maps, the adapter over the call
// engine, the 60 s limit on a session's connection, and the optional warm-up.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include "vantery/features/calls/engine/native_webrtc_peer_connection.h"
#include "vantery/features/calls/engine/realtime_log.h"

namespace vantery::calls {

// {"iceServers": entries, "bundlePolicy": "max-bundle", "sdpSemantics": "unified-plan"}.
QJsonObject sessionConfiguration(const QJsonArray &iceServers);
// {"iceServers": [], "sdpSemantics": "unified-plan"}.
QJsonObject warmupConfiguration();
// The adjustment for the running platform: none on Linux.
QJsonObject platformConfiguration(const QJsonObject &configuration);
// Where a call's send estimate starts.
inline constexpr int kCallStartBitrateBps = 1'000'000;
// How long a call's connection may hear nothing back from the service before it counts as
// disconnected: a network gone without a word is noticed in about 2 s instead of the library's 7.
inline constexpr int kCallUnansweredLimitMs = 2000;

// The engine's form of a configuration map (unknown keys are ignored), starting its send
// estimate at kCallStartBitrateBps and counting it disconnected after kCallUnansweredLimitMs.
rtc::Configuration rtcConfiguration(const QJsonObject &configuration);

QCoro::Task<std::shared_ptr<NativeWebrtcPeerConnection>> createNativeWebrtcPeerConnection(
    rtc::Engine &engine, QJsonObject configuration, std::shared_ptr<TimerFactory> timers);

// A session's connection could not be made within its limit.
class PeerConnectionTimeoutError : public std::runtime_error, public LogSafeCoded {
public:
    PeerConnectionTimeoutError() : std::runtime_error("peer connection creation timed out") {}
    std::optional<QString> logSafeCode() const override { return QStringLiteral("negotiationTimeout"); }
};

// The connection of an SFU session, made within `limit`; one that arrives later is closed
// quietly, and a late creation failure is ignored.
QCoro::Task<std::shared_ptr<NativeWebrtcPeerConnection>> createSessionPeerConnection(
    rtc::Engine &engine, QJsonArray iceServers, std::shared_ptr<TimerFactory> timers,
    std::chrono::milliseconds limit = std::chrono::milliseconds(60000));

// A throw-away connection made ahead of the first session, while a call rings or a meeting's
// pre-join view waits: the first join of a run then pays no engine start. One per process.
class PeerConnectionWarmup {
public:
    static QFuture<void> warm(rtc::Engine &engine, std::shared_ptr<TimerFactory> timers);
    // At once without a warm-up; otherwise when it finishes, at the latest after 60 s.
    static QCoro::Task<void> whenDone(std::shared_ptr<TimerFactory> timers);
    static QCoro::Task<void> release();
    static bool warmed();
};

}  // namespace vantery::calls
