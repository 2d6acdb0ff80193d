#pragma once

// One consistent snapshot of a call's media values, from which the in-call view draws, and the
// object that keeps it current from a `VideoCall`'s changes and hands one-off events on.

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/calls/application/video_provider.h"

namespace vantery::calls {

using VideoCallPtr = std::shared_ptr<VideoCall>;
using VideoProviderPtr = std::shared_ptr<VideoProvider>;

struct CallMedia {
    VideoParticipant local;
    QList<VideoParticipant> participants;
    QSet<QString> activeSpeakers;
    std::optional<QString> dominantSpeaker;
    VideoConnectionState connection = VideoConnectionState::Connecting;
    bool audioBlocked = false;
    QList<VideoDevice> devices;
    bool screenShareStarting = false;

    static CallMedia of(const VideoCall &call);
    // The first remote participant with an unmuted screen track.
    std::optional<VideoParticipant> presenter() const;
    // Listed as speaking and with an unmuted microphone.
    bool isSpeaking(const VideoParticipant &participant) const;
    bool operator==(const CallMedia &) const = default;
};

// The track exists and is not muted.
inline bool micOn(const VideoParticipant &p) { return p.microphone && !p.microphone->muted; }
inline bool cameraOn(const VideoParticipant &p) { return p.camera && !p.camera->muted; }
inline bool sharingScreen(const VideoParticipant &p) { return p.screen && !p.screen->muted; }
// The track's identity within its call: participant id, "/" and the track's name.
inline QString trackKey(const VideoTrack &t) { return t.participantId + QLatin1Char('/') + t.trackName; }

// Follows one call: `changed` after every new value, and the callbacks for errors, the end of
// the local share and the end of a remote share that stayed gone for 2 s.
class CallMediaBuilder : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRemoteShareEndDelay{2000};

    struct Callbacks {
        std::function<void(const std::exception_ptr &)> onError;
        std::function<void(const VideoScreenShareEnded &)> onScreenShareEnded;
        std::function<void(const VideoParticipant &)> onRemoteShareEnded;
    };

    explicit CallMediaBuilder(Callbacks callbacks, std::shared_ptr<TimerFactory> timers = systemTimerFactory(),
                              QObject *parent = nullptr);
    ~CallMediaBuilder() override;

    // Follows `call` (none stops following); a different call is read afresh.
    void setCall(std::shared_ptr<VideoCall> call);
    const std::shared_ptr<VideoCall> &call() const { return _call; }
    const CallMedia &media() const { return _media; }

Q_SIGNALS:
    void changed();

private:
    void refresh();
    void cancel();
    void watchShareEnds(const QList<VideoParticipant> &previous, const QList<VideoParticipant> &next);

    Callbacks _callbacks;
    std::shared_ptr<TimerFactory> _timers;
    std::shared_ptr<VideoCall> _call;
    CallMedia _media;
    QList<QMetaObject::Connection> _connections;
    std::map<QString, std::unique_ptr<Timer>> _shareEndTimers;
};

}  // namespace vantery::calls
