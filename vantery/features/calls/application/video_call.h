#pragma once

// The joined media of one call as the screens see it (`VideoCall`), and what joins it and draws
// its tracks (`VideoProvider`). The values are replaying streams: each listener gets the current
// value first, then every change; an equal value emits nothing.

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/providers/provider.h"
#include "vantery/features/calls/domain/video_call_model.h"
#include "vantery/features/calls/engine/state_stream.h"

class QWidget;

namespace vantery::calls {

// The picker model of the screen picker dialog.
class VideoScreenPicker {
public:
    virtual ~VideoScreenPicker() = default;
    virtual StateStream<VideoScreenPickerState> &state() = 0;
    virtual void refresh() = 0;
    virtual QCoro::Task<void> dispose() = 0;
};

// Errors raised before anyone listened are held for the first listener only.
class VideoErrorChannel {
public:
    void report(const VideoException &error);
    Subscription listen(std::function<void(const VideoException &)> fn);
    void close();
    bool isClosed() const { return _errors.isClosed(); }

private:
    Broadcast<VideoException> _errors;
    std::optional<std::vector<VideoException>> _pending = std::vector<VideoException>{};
};

class VideoCall {
public:
    explicit VideoCall(QString callId, VideoParticipant local);
    virtual ~VideoCall();
    VideoCall(const VideoCall &) = delete;
    VideoCall &operator=(const VideoCall &) = delete;

    const QString &callId() const { return _callId; }

    StateStream<VideoParticipant> &local() { return _local; }
    StateStream<QList<VideoParticipant>> &participants() { return _participants; }
    StateStream<VideoConnectionState> &connectionState() { return _connection; }
    StateStream<QList<VideoDevice>> &devices() { return _devices; }
    StateStream<bool> &audioPlaybackBlocked() { return _audioBlocked; }
    StateStream<std::optional<QString>> &dominantSpeaker() { return _dominantSpeaker; }
    StateStream<QList<QString>> &activeSpeakers() { return _activeSpeakers; }
    StateStream<bool> &screenShareStarting() { return _shareStarting; }
    StateStream<std::optional<VideoSharedScreen>> &sharedScreen() { return _sharedScreen; }
    // The local share ended by itself (its window closed, its screen went away); no replay.
    Broadcast<VideoScreenShareEnded> &screenShareEnded() { return _shareEnded; }
    VideoErrorChannel &errors() { return _errors; }

    virtual bool canSelectAudioOutput() const { return true; }
    // Sources are chosen in the app's own picker.
    virtual bool usesScreenPicker() const { return true; }

    // Fail with VideoException; after leave with the state error "The call <id> was left.".
    virtual QCoro::Task<void> setCameraEnabled(bool enabled) = 0;
    virtual QCoro::Task<void> setMicrophoneEnabled(bool enabled) = 0;
    virtual QCoro::Task<void> selectDevice(VideoDevice device) = 0;
    // Whether remote audio plays now.
    virtual QCoro::Task<bool> startAudio() = 0;
    virtual std::shared_ptr<VideoScreenPicker> openScreenPicker() = 0;
    virtual QCoro::Task<void> startScreenShare(std::optional<VideoScreenSource> source) = 0;
    virtual QCoro::Task<void> stopScreenShare() = 0;
    // Whether the media session came back.
    virtual QCoro::Task<bool> reconnect() = 0;
    virtual QCoro::Task<void> leave() = 0;

protected:
    QString _callId;
    StateStream<VideoParticipant> _local;
    StateStream<QList<VideoParticipant>> _participants{{}, true};
    StateStream<VideoConnectionState> _connection{VideoConnectionState::connecting, true};
    StateStream<QList<VideoDevice>> _devices{{}, true};
    StateStream<bool> _audioBlocked{false, true};
    StateStream<std::optional<QString>> _dominantSpeaker{std::nullopt, true};
    StateStream<QList<QString>> _activeSpeakers{{}, true};
    StateStream<bool> _shareStarting{false, true};
    StateStream<std::optional<VideoSharedScreen>> _sharedScreen{std::nullopt, true};
    Broadcast<VideoScreenShareEnded> _shareEnded;
    VideoErrorChannel _errors;
};

using VideoCallPtr = std::shared_ptr<VideoCall>;

struct VideoViewOptions {
    VideoFit fit = VideoFit::cover;
    std::optional<bool> mirror;
};

class VideoProvider {
public:
    virtual ~VideoProvider() = default;
    virtual QCoro::Task<VideoCallPtr> join(VideoJoinRequest request) = 0;
    virtual QCoro::Task<void> prewarm() = 0;
    // A view of the track ("video:" + track id as its object name), or `placeholder` (which it
    // takes) when the track's call is not joined here; never null.
    virtual QWidget *videoView(const VideoTrack &track, VideoViewOptions options, QWidget *placeholder,
                               QWidget *parent) = 0;
    virtual QCoro::Task<void> dispose() = 0;
};

using VideoProviderPtr = std::shared_ptr<VideoProvider>;

// The app's provider; none until the call domain binds one.
extern const Provider<VideoProviderPtr> videoProviderProvider;

}  // namespace vantery::calls
