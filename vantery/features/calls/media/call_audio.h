#pragma once

// Where call audio goes. This platform has no output routes, interruptions or proximity
// sensor: the router answers every call and never reports one. Remote audio plays through the
// engine, which picks the sound server's sink.

#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QSet>

#include <optional>

#include "packages/rtc_engine/rtc_engine.h"
#include "vantery/features/calls/engine/state_stream.h"

namespace vantery::calls {

enum class AudioRouteKind { speaker, earpiece, bluetooth };
struct AudioRoute {
    QString id;
    AudioRouteKind kind = AudioRouteKind::speaker;
    bool operator==(const AudioRoute &) const = default;
};
enum class CallInterruptionReason { system };

class CallAudio {
public:
    static CallAudio &instance();

    // Completes at once and registers nothing on this platform.
    QFuture<void> prepare(const void *room);
    void videoStarted(const void *room);
    void leave(const void *room);
    bool wantsSpeaker() const { return !_videoRooms.isEmpty(); }

    StateStream<QList<AudioRoute>> routes{{}, true};
    StateStream<std::optional<AudioRoute>> currentRoute{std::nullopt, true};
    StateStream<std::optional<CallInterruptionReason>> interruption{std::nullopt, true};
    StateStream<bool> proximity{false, true};

private:
    QSet<const void *> _rooms;
    QSet<const void *> _videoRooms;
};

enum class AudioOutputFailure { notFound, other };

class AudioOutputException : public std::runtime_error {
public:
    AudioOutputException(AudioOutputFailure reason_, QString deviceId_, std::exception_ptr cause_)
        : std::runtime_error("audio output exception"), reason(reason_), deviceId(std::move(deviceId_)), cause(std::move(cause_)) {}
    QString text() const;
    AudioOutputFailure reason;
    QString deviceId;
    std::exception_ptr cause;
};

// Remote audio's output: the sound server sink the engine plays to.
class NativeRemoteAudioSink {
public:
    explicit NativeRemoteAudioSink(rtc::Engine &engine) : _engine(engine) {}
    QCoro::Task<void> setOutputDevice(QString deviceId);
    QCoro::Task<bool> resume() { co_return true; }

private:
    QCoro::Task<AudioOutputFailure> reasonFor(QString deviceId);
    rtc::Engine &_engine;
};

}  // namespace vantery::calls
