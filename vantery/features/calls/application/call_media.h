#pragma once

// One consistent snapshot of a call's media values, from which the in-call view draws, and the
// object that keeps it current from a `VideoCall`'s streams and hands one-off events on.

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/calls/application/video_call.h"

namespace vantery::calls {

struct CallMedia {
    VideoParticipant local;
    QList<VideoParticipant> participants;
    QSet<QString> activeSpeakers;
    std::optional<QString> dominantSpeaker;
    VideoConnectionState connection = VideoConnectionState::connecting;
    bool audioBlocked = false;
    QList<VideoDevice> devices;
    bool screenShareStarting = false;

    static CallMedia of(VideoCall &call);
    // The first remote participant with an unmuted screen track.
    std::optional<VideoParticipant> presenter() const;
    // Listed as speaking and with an unmuted microphone.
    bool isSpeaking(const VideoParticipant &participant) const;
    bool operator==(const CallMedia &) const = default;
};

// Follows one call: `changed` after every new value, and the callbacks for errors, the end of
// the local share and the end of a remote share that stayed gone for 2 s.
class CallMediaBuilder : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRemoteShareEndDelay{2000};

    struct Callbacks {
        std::function<void(const VideoException &)> onError;
        std::function<void(const VideoScreenShareEnded &)> onScreenShareEnded;
        std::function<void(const VideoParticipant &)> onRemoteShareEnded;
    };

    CallMediaBuilder(Callbacks callbacks, std::shared_ptr<TimerFactory> timers = systemTimerFactory(),
                     QObject *parent = nullptr);
    ~CallMediaBuilder() override;

    // Follows `call` (none stops following); a different call is read afresh.
    void setCall(VideoCallPtr call);
    const VideoCallPtr &call() const { return _call; }
    const CallMedia &media() const { return _media; }

Q_SIGNALS:
    void changed();

private:
    void listen();
    void cancel();
    void update(const std::function<void(CallMedia &)> &change);
    void watchShareEnds(const QList<VideoParticipant> &previous, const QList<VideoParticipant> &next);

    Callbacks _callbacks;
    std::shared_ptr<TimerFactory> _timers;
    VideoCallPtr _call;
    CallMedia _media;
    std::vector<Subscription> _subs;
    std::map<QString, std::unique_ptr<Timer>> _shareEndTimers;
};

}  // namespace vantery::calls
