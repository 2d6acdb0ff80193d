#include "vantery/features/calls/presentation/call_notices.h"

#include "vantery/core/errors/error_text.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

std::optional<MemberProfile> CallPeople::member(const QString &userId) const {
    const auto it = _members.constFind(userId);
    if (it == _members.constEnd()) return std::nullopt;
    return *it;
}

QString CallPeople::nameOf(const QString &userId) const {
    const auto it = _members.constFind(userId);
    return it == _members.constEnd() ? _fallback : it->displayName;
}

std::optional<QString> videoErrorText(const AppLocalizations &t, const VideoException &error) {
    const auto source = error.source();
    switch (error.kind()) {
        case VideoErrorKind::permissionDenied:
            if (!source) return t.callsMediaErrorDenied();
            switch (*source) {
                case VideoTrackSource::microphone: return t.callsMediaErrorMicrophoneDenied();
                case VideoTrackSource::camera: return t.callsMediaErrorCameraDenied();
                case VideoTrackSource::screen:
                case VideoTrackSource::screenAudio: return t.callsMediaErrorScreenDenied();
            }
            return t.callsMediaErrorDenied();
        case VideoErrorKind::deviceUnavailable:
            if (source == VideoTrackSource::microphone) return t.callsMediaErrorMicrophoneUnavailable();
            if (source == VideoTrackSource::camera) return t.callsMediaErrorCameraUnavailable();
            return t.callsMediaErrorDeviceUnavailable();
        case VideoErrorKind::cancelled: return std::nullopt;
        case VideoErrorKind::screenShareUnavailable: return t.callsMediaErrorScreenShareUnavailable();
        case VideoErrorKind::screenShareStalled: return t.callsMediaErrorScreenShareStalled();
        case VideoErrorKind::screenShareNotSending: return t.callsMediaErrorScreenShareNotSending();
        case VideoErrorKind::notAllowed: return t.callsMediaErrorNotAllowed();
        case VideoErrorKind::network: return t.callsMediaErrorNetwork();
        case VideoErrorKind::other: return t.callsMediaErrorOther();
    }
    return t.callsMediaErrorOther();
}

namespace {

// The media error inside `error`, if it is one.
const VideoException *asVideoException(const std::exception_ptr &error, std::optional<VideoException> &holder) {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const VideoException &e) {
        holder.emplace(e);
        return &*holder;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

QString callErrorText(QWidget *context, const std::exception_ptr &error) {
    const AppLocalizations t = AppLocalizations::of(context);
    std::optional<VideoException> holder;
    if (const VideoException *v = asVideoException(error, holder)) {
        return videoErrorText(t, *v).value_or(t.callsMediaErrorOther());
    }
    return L10nContext(t).errorText(error);
}

void showCallError(QWidget *context, const std::exception_ptr &error) {
    if (!context) return;
    const AppLocalizations t = AppLocalizations::of(context);
    std::optional<VideoException> holder;
    if (const VideoException *v = asVideoException(error, holder)) {
        if (const auto text = videoErrorText(t, *v)) showCallNotice(context, *text);
        return;
    }
    showCallNotice(context, L10nContext(t).errorText(error));
}

void showCallNotice(QWidget *context, const QString &text, const QString &key) {
    if (!context) return;
    showToast(context, text, std::nullopt, key);
}

QString screenShareEndedText(const AppLocalizations &t, const VideoScreenShareEnded &ended) {
    if (ended.sourceType == VideoScreenSourceType::screen) return t.callsShareEndedDisconnected();
    if (!ended.cause) return t.callsShareEndedUnknown();
    switch (*ended.cause) {
        case VideoScreenShareEndCause::closed: return t.callsShareEndedClosed();
        case VideoScreenShareEndCause::hidden: return t.callsShareEndedHidden();
        case VideoScreenShareEndCause::minimized: return t.callsShareEndedMinimized();
    }
    return t.callsShareEndedUnknown();
}

VideoDrawnGuard::VideoDrawnGuard(bool videoDrawn, QWidget *video, QWidget *fallback, QWidget *parent)
    : QStackedWidget(parent), _drawn(videoDrawn) {
    addWidget(video);
    addWidget(fallback);
    setCurrentIndex(_drawn ? 0 : 1);
}

void VideoDrawnGuard::setVideoDrawn(bool drawn) {
    _drawn = drawn;
    setCurrentIndex(_drawn ? 0 : 1);
}

}  // namespace vantery::calls
