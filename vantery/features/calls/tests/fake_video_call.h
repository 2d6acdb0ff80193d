#pragma once

// A joined call driven by hand: tests set its values and read what the screens asked of it.

#include <QtWidgets/QLabel>

#include <optional>
#include <vector>

#include "vantery/features/calls/application/call_media.h"

namespace vantery::calls::fakes {

inline VideoTrack track(const QString &pid, VideoTrackSource source, bool muted = false) {
    const char *names[] = {"microphone", "camera", "screen", "screenAudio"};
    return VideoTrack{pid, QString::fromLatin1(names[int(source)]), source, muted};
}

inline VideoParticipant person(const QString &userId, bool isLocal, bool mic = true, bool camera = true,
                               bool screen = false) {
    VideoParticipant p;
    p.userId = userId;
    p.installationId = QStringLiteral("i-") + userId;
    p.participantId = VideoParticipantId::of(p.userId, p.installationId);
    p.isLocal = isLocal;
    if (mic) p.microphone = track(p.participantId, VideoTrackSource::Microphone);
    if (camera) p.camera = track(p.participantId, VideoTrackSource::Camera);
    if (screen) p.screen = track(p.participantId, VideoTrackSource::Screen);
    p.quality = VideoConnectionQuality::Good;
    return p;
}

class FakeVideoCall : public VideoCall {
public:
    explicit FakeVideoCall(VideoParticipant local = person(QStringLiteral("ada"), true)) : _local(std::move(local)) {}

    QString callId() const override { return QStringLiteral("call-1"); }
    QCoro::Task<void> leave() override {
        ++leaves;
        _left = true;
        co_return;
    }
    bool isLeft() const override { return _left; }
    VideoConnectionState connectionState() const override { return _connection; }
    std::optional<VideoSharedScreen> sharedScreen() const override { return std::nullopt; }
    QList<VideoParticipant> participants() const override { return _participants; }
    VideoParticipant local() const override { return _local; }
    QList<VideoDevice> devices() const override { return _devices; }
    QList<QString> activeSpeakers() const override { return _speakers; }
    std::optional<QString> dominantSpeaker() const override { return _dominant; }
    bool isAudioPlaybackBlocked() const override { return _audioBlocked; }
    bool isScreenShareStarting() const override { return _starting; }

    void setLocal(VideoParticipant p) { _local = std::move(p); Q_EMIT localChanged(); }
    void setParticipants(QList<VideoParticipant> list) { _participants = std::move(list); Q_EMIT participantsChanged(); }
    void setConnection(VideoConnectionState s) { _connection = s; Q_EMIT connectionStateChanged(); }
    void setDevices(QList<VideoDevice> d) { _devices = std::move(d); Q_EMIT devicesChanged(); }
    void setAudioBlocked(bool b) { _audioBlocked = b; Q_EMIT audioPlaybackBlockedChanged(); }
    void setActiveSpeakers(QList<QString> ids) { _speakers = std::move(ids); Q_EMIT speakersChanged(); }
    void setDominantSpeaker(std::optional<QString> id) { _dominant = std::move(id); Q_EMIT speakersChanged(); }
    void setShareStarting(bool b) { _starting = b; Q_EMIT screenShareStartingChanged(); }
    void endShare(VideoScreenShareEnded e) { Q_EMIT screenShareEnded(e); }
    void report(const VideoException &e) { Q_EMIT errorOccurred(std::make_exception_ptr(e)); }

    QCoro::Task<void> setCameraEnabled(bool enabled) override {
        cameraCalls.push_back(enabled);
        if (failNext) {
            auto e = *std::exchange(failNext, std::nullopt);
            throw e;
        }
        if (_local.camera) _local.camera->muted = !enabled;
        else if (enabled) _local.camera = track(_local.participantId, VideoTrackSource::Camera);
        Q_EMIT localChanged();
        co_return;
    }
    QCoro::Task<void> setMicrophoneEnabled(bool enabled) override {
        micCalls.push_back(enabled);
        if (_local.microphone) _local.microphone->muted = !enabled;
        else if (enabled) _local.microphone = track(_local.participantId, VideoTrackSource::Microphone);
        Q_EMIT localChanged();
        co_return;
    }
    QCoro::Task<void> selectDevice(VideoDevice device) override {
        selected.push_back(device);
        co_return;
    }
    QCoro::Task<bool> startAudio() override {
        ++startAudioCalls;
        co_return audioStarts;
    }
    QCoro::Task<QList<VideoScreenSource>> screenSources() override { co_return sources; }
    QCoro::Task<void> startScreenShare(std::optional<VideoScreenSource> source) override {
        shareStarts.push_back(source ? source->id : QString());
        co_return;
    }
    QCoro::Task<void> stopScreenShare() override {
        ++shareStops;
        setShareStarting(false);
        co_return;
    }
    QCoro::Task<void> reconnect() override {
        ++reconnects;
        co_return;
    }

    std::vector<bool> cameraCalls;
    std::vector<bool> micCalls;
    std::vector<VideoDevice> selected;
    std::vector<QString> shareStarts;
    QList<VideoScreenSource> sources;
    std::optional<VideoException> failNext;
    int shareStops = 0;
    int startAudioCalls = 0;
    bool audioStarts = true;
    int reconnects = 0;
    int leaves = 0;

private:
    VideoParticipant _local;
    QList<VideoParticipant> _participants;
    VideoConnectionState _connection = VideoConnectionState::Connecting;
    QList<VideoDevice> _devices;
    QList<QString> _speakers;
    std::optional<QString> _dominant;
    bool _audioBlocked = false;
    bool _starting = false;
    bool _left = false;
};

// Views are plain labels named after their track.
class FakeVideoProvider : public VideoProvider {
public:
    QCoro::Task<std::shared_ptr<VideoCall>> join(VideoJoinRequest) override { co_return std::shared_ptr<VideoCall>(); }
    QWidget *videoView(const VideoTrack &t, bool, bool, QWidget *parent) override {
        auto *view = new QLabel(trackKey(t), parent);
        view->setObjectName(QStringLiteral("video:") + trackKey(t));
        view->setAlignment(Qt::AlignCenter);
        view->setStyleSheet(QStringLiteral("background: #2a3f5f; color: #cfd8e3;"));
        ++views;
        return view;
    }
    QCoro::Task<void> dispose() override { co_return; }
    int views = 0;
};

}  // namespace vantery::calls::fakes
