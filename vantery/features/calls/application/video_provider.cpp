#include "vantery/features/calls/application/video_provider.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

QString VideoJoinRequest::participantId() const { return VideoParticipantId::of(userId, installationId); }

QString VideoParticipantId::of(const QString &userId, const QString &installationId) {
    return userId + QLatin1Char(':') + installationId;
}

std::optional<VideoParticipantIds> VideoParticipantId::parse(const QString &id) {
    const qsizetype colon = id.indexOf(QLatin1Char(':'));
    if (colon <= 0 || colon == id.size() - 1 || id.indexOf(QLatin1Char(':'), colon + 1) >= 0) {
        return std::nullopt;
    }
    return VideoParticipantIds{id.left(colon), id.mid(colon + 1)};
}

QString videoDeviceKindName(VideoDeviceKind kind) {
    switch (kind) {
    case VideoDeviceKind::Microphone: return QStringLiteral("microphone");
    case VideoDeviceKind::Camera: return QStringLiteral("camera");
    case VideoDeviceKind::Speaker: return QStringLiteral("speaker");
    }
    return {};
}

std::optional<QString> videoErrorText(const AppLocalizations &t, const VideoException &e) {
    const auto source = e.source();
    const bool mic = source == VideoTrackSource::Microphone;
    const bool camera = source == VideoTrackSource::Camera;
    switch (e.kind()) {
    case VideoErrorKind::PermissionDenied:
        if (mic) return t.callsMediaErrorMicrophoneDenied();
        if (camera) return t.callsMediaErrorCameraDenied();
        if (source) return t.callsMediaErrorScreenDenied();
        return t.callsMediaErrorDenied();
    case VideoErrorKind::DeviceUnavailable:
        if (mic) return t.callsMediaErrorMicrophoneUnavailable();
        if (camera) return t.callsMediaErrorCameraUnavailable();
        return t.callsMediaErrorDeviceUnavailable();
    case VideoErrorKind::Cancelled: return std::nullopt;
    case VideoErrorKind::ScreenShareUnavailable: return t.callsMediaErrorScreenShareUnavailable();
    case VideoErrorKind::ScreenShareStalled: return t.callsMediaErrorScreenShareStalled();
    case VideoErrorKind::ScreenShareNotSending: return t.callsMediaErrorScreenShareNotSending();
    case VideoErrorKind::NotAllowed: return t.callsMediaErrorNotAllowed();
    case VideoErrorKind::Network: return t.callsMediaErrorNetwork();
    case VideoErrorKind::Other: return t.callsMediaErrorOther();
    }
    return t.callsMediaErrorOther();
}

namespace {

QList<VideoScreenSource> sourcesOf(const QList<VideoScreenSource> &all, VideoSharedScreen::SourceType type) {
    QList<VideoScreenSource> out;
    for (const VideoScreenSource &s : all)
        if (s.type == type) out.append(s);
    return out;
}

// A picker over a call's listing: lists at once, then every 3 s, one listing at a time.
class ListingScreenPicker final : public VideoScreenPicker {
public:
    explicit ListingScreenPicker(QPointer<VideoCall> call) : _call(std::move(call)) {
        _timer.setInterval(3000);
        connect(&_timer, &QTimer::timeout, this, [this] { refresh(); });
        _timer.start();
        _state.loading = true;
        refresh();
    }
    VideoScreenPickerState state() const override { return _state; }
    void refresh() override {
        if (_disposed || _listing) return;
        run();
    }
    QCoro::Task<void> dispose() override {
        _disposed = true;
        _timer.stop();
        co_return;
    }

private:
    QCoro::Task<void> run() {
        _listing = true;
        QPointer<ListingScreenPicker> self(this);
        QList<VideoScreenSource> sources;
        bool failed = false;
        try {
            if (!_call) throw VideoException(VideoErrorKind::ScreenShareUnavailable);
            auto t = _call->screenSources();
            sources = co_await std::move(t);
        } catch (...) {
            failed = true;
        }
        if (!self || _disposed) co_return;
        _listing = false;
        VideoScreenPickerState next;
        next.sources = failed ? _state.sources : sources;
        next.failed = failed;
        if (next == _state) co_return;
        _state = next;
        Q_EMIT stateChanged();
    }

    QPointer<VideoCall> _call;
    QTimer _timer;
    VideoScreenPickerState _state;
    bool _listing = false;
    bool _disposed = false;
};

}  // namespace

QList<VideoScreenSource> VideoScreenPickerState::screens() const {
    return sourcesOf(sources, VideoSharedScreen::SourceType::Screen);
}

QList<VideoScreenSource> VideoScreenPickerState::windows() const {
    return sourcesOf(sources, VideoSharedScreen::SourceType::Window);
}

QCoro::Task<std::shared_ptr<VideoScreenPicker>> VideoCall::openScreenPicker() {
    co_return std::make_shared<ListingScreenPicker>(QPointer<VideoCall>(this));
}

std::optional<QString> videoErrorText(const AppLocalizations &t, const std::exception_ptr &error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const VideoException &e) {
        return videoErrorText(t, e);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vantery::calls

namespace vantery::calls {

namespace {
// Until the composition binds the media engine: no call can join its media.
class NoMediaProvider final : public VideoProvider {
public:
    QCoro::Task<std::shared_ptr<VideoCall>> join(VideoJoinRequest) override {
        throw VideoException(VideoErrorKind::Other);
        co_return std::shared_ptr<VideoCall>();
    }
    QWidget *videoView(const VideoTrack &, bool, bool, QWidget *) override { return nullptr; }
    QCoro::Task<void> dispose() override { co_return; }
};
}  // namespace

const Provider<std::shared_ptr<VideoProvider>> videoProviderProvider(
    QStringLiteral("videoProviderProvider"),
    [](Ref &) -> std::shared_ptr<VideoProvider> { return std::make_shared<NoMediaProvider>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::calls
