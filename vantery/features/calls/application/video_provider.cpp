#include "vantery/features/calls/application/video_provider.h"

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
