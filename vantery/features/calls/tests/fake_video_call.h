#pragma once

// A joined call driven by hand: tests set its values and read what the screens asked of it.

#include <QtWidgets/QLabel>

#include <optional>
#include <vector>

#include "vantery/features/calls/application/video_call.h"

namespace vantery::calls::fakes {

inline VideoTrack track(const QString &pid, VideoTrackSource source, bool isLocal, bool muted = false,
                        const QString &callId = QStringLiteral("call-1")) {
    return VideoTrack{callId, pid + QLatin1Char('/') + valueName(source), pid, source, isLocal, muted};
}

inline VideoParticipant person(const QString &userId, bool isLocal, bool mic = true, bool camera = true,
                               bool screen = false) {
    VideoParticipant p;
    p.userId = userId;
    p.installationId = QStringLiteral("i-") + userId;
    p.id = VideoParticipantId::of(p.userId, p.installationId);
    p.isLocal = isLocal;
    if (mic) p.microphone = track(p.id, VideoTrackSource::microphone, isLocal);
    if (camera) p.camera = track(p.id, VideoTrackSource::camera, isLocal);
    if (screen) p.screen = track(p.id, VideoTrackSource::screen, isLocal);
    p.quality = VideoConnectionQuality::good;
    return p;
}

class FakeVideoCall : public VideoCall {
public:
    explicit FakeVideoCall(VideoParticipant local = person(QStringLiteral("ada"), true))
        : VideoCall(QStringLiteral("call-1"), std::move(local)) {}

    void setLocal(VideoParticipant p) { _local.set(std::move(p)); }
    void setParticipants(QList<VideoParticipant> list) { _participants.set(std::move(list)); }
    void setConnection(VideoConnectionState s) { _connection.set(s); }
    void setDevices(QList<VideoDevice> d) { _devices.set(std::move(d)); }
    void setAudioBlocked(bool b) { _audioBlocked.set(b); }
    void setActiveSpeakers(QList<QString> ids) { _activeSpeakers.set(std::move(ids)); }
    void setDominantSpeaker(std::optional<QString> id) { _dominantSpeaker.set(std::move(id)); }
    void setShareStarting(bool b) { _shareStarting.set(b); }
    void endShare(VideoScreenShareEnded e) { _shareEnded.emit(e); }
    void report(const VideoException &e) { _errors.report(e); }

    QCoro::Task<void> setCameraEnabled(bool enabled) override {
        cameraCalls.push_back(enabled);
        if (failNext) {
            auto e = *std::exchange(failNext, std::nullopt);
            throw e;
        }
        auto p = _local.value();
        if (p.camera) p.camera->muted = !enabled;
        else if (enabled) p.camera = track(p.id, VideoTrackSource::camera, true);
        _local.set(p);
        co_return;
    }
    QCoro::Task<void> setMicrophoneEnabled(bool enabled) override {
        micCalls.push_back(enabled);
        if (failNext) {
            auto e = *std::exchange(failNext, std::nullopt);
            throw e;
        }
        auto p = _local.value();
        if (p.microphone) p.microphone->muted = !enabled;
        else if (enabled) p.microphone = track(p.id, VideoTrackSource::microphone, true);
        _local.set(p);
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
    std::shared_ptr<VideoScreenPicker> openScreenPicker() override { return nullptr; }
    QCoro::Task<void> startScreenShare(std::optional<VideoScreenSource> source) override {
        shareStarts.push_back(source ? source->id : QString());
        co_return;
    }
    QCoro::Task<void> stopScreenShare() override {
        ++shareStops;
        _shareStarting.set(false);
        co_return;
    }
    QCoro::Task<bool> reconnect() override {
        ++reconnects;
        co_return reconnectResult;
    }
    QCoro::Task<void> leave() override {
        ++leaves;
        co_return;
    }

    std::vector<bool> cameraCalls;
    std::vector<bool> micCalls;
    std::vector<VideoDevice> selected;
    std::vector<QString> shareStarts;
    std::optional<VideoException> failNext;
    int shareStops = 0;
    int startAudioCalls = 0;
    bool audioStarts = true;
    int reconnects = 0;
    bool reconnectResult = true;
    int leaves = 0;
};

// Views are plain labels named after their track.
class FakeVideoProvider : public VideoProvider {
public:
    QCoro::Task<VideoCallPtr> join(VideoJoinRequest) override { co_return VideoCallPtr(); }
    QCoro::Task<void> prewarm() override { co_return; }
    QWidget *videoView(const VideoTrack &track, VideoViewOptions, QWidget *placeholder, QWidget *parent) override {
        delete placeholder;
        auto *view = new QLabel(track.id, parent);
        view->setObjectName(QStringLiteral("video:") + track.id);
        view->setAlignment(Qt::AlignCenter);
        view->setStyleSheet(QStringLiteral("background: #2a3f5f; color: #cfd8e3;"));
        ++views;
        return view;
    }
    QCoro::Task<void> dispose() override { co_return; }
    int views = 0;
};

}  // namespace vantery::calls::fakes
