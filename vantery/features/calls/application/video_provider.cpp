/*
 * Holds the shared helpers around a call's media: participant ids, text forms for logs, error
 * messages for the user, the screen picker and a stand-by provider. The text() methods build on
 * the value-name functions, and a VideoException can carry a cause whose text is nested into its
 * own. The picker polls its call for sources and publishes a new state only when something
 * changed. Listing failures become part of that state instead of reaching the caller.
 */
#include "vantery/features/calls/application/video_provider.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

QString VideoJoinRequest::participantId() const { return VideoParticipantId::of(userId, installationId); }

bool VideoCall::microphoneChosen() const {
    // One copy of the participant serves both tests. A missing microphone track counts as not
    // chosen, just like a muted one.
    const VideoParticipant me = local();
    return me.microphone && !me.microphone->muted;
}

bool VideoCall::cameraChosen() const {
    const VideoParticipant me = local();
    return me.camera && !me.camera->muted;
}

// Joins without checking: "u1" and "d1" give "u1:d1". A part that is empty or has a colon of its
// own gives an id that parse() turns down.
QString VideoParticipantId::of(const QString &userId, const QString &installationId) {
    return userId + QLatin1Char(':') + installationId;
}

std::optional<VideoParticipantIds> VideoParticipantId::parse(const QString &id) {
    const qsizetype colon = id.indexOf(QLatin1Char(':'));
    // Exactly one colon with text on both sides is accepted. "u1:d1" splits at 2 into "u1" and
    // "d1"; ":d1" fails with colon 0, "u1:" with colon 2 as the last index, "a:b:c" on its second
    // colon, and a string without one on -1.
    if (colon <= 0 || colon == id.size() - 1 || id.indexOf(QLatin1Char(':'), colon + 1) >= 0) {
        return std::nullopt;
    }
    return VideoParticipantIds{id.left(colon), id.mid(colon + 1)};
}

QString videoDeviceKindName(VideoDeviceKind kind) {
    // No default branch, so compilers can warn when a new kind has no name here; a value outside
    // the enum gives an empty string. The other name switches work the same way.
    switch (kind) {
    case VideoDeviceKind::Microphone: return QStringLiteral("microphone");
    case VideoDeviceKind::Camera: return QStringLiteral("camera");
    case VideoDeviceKind::Speaker: return QStringLiteral("speaker");
    }
    return {};
}

QString videoValueName(VideoTrackSource value) {
    switch (value) {
    case VideoTrackSource::Microphone: return QStringLiteral("microphone");
    case VideoTrackSource::Camera: return QStringLiteral("camera");
    case VideoTrackSource::Screen: return QStringLiteral("screen");
    case VideoTrackSource::ScreenAudio: return QStringLiteral("screenAudio");
    }
    return {};
}

QString videoValueName(VideoConnectionState value) {
    switch (value) {
    case VideoConnectionState::Connecting: return QStringLiteral("connecting");
    case VideoConnectionState::Connected: return QStringLiteral("connected");
    case VideoConnectionState::Reconnecting: return QStringLiteral("reconnecting");
    case VideoConnectionState::Disconnected: return QStringLiteral("disconnected");
    }
    return {};
}

QString videoValueName(VideoConnectionQuality value) {
    switch (value) {
    case VideoConnectionQuality::Unknown: return QStringLiteral("unknown");
    case VideoConnectionQuality::Lost: return QStringLiteral("lost");
    case VideoConnectionQuality::Poor: return QStringLiteral("poor");
    case VideoConnectionQuality::Good: return QStringLiteral("good");
    case VideoConnectionQuality::Excellent: return QStringLiteral("excellent");
    }
    return {};
}

QString videoValueName(VideoErrorKind value) {
    switch (value) {
    case VideoErrorKind::PermissionDenied: return QStringLiteral("permissionDenied");
    case VideoErrorKind::DeviceUnavailable: return QStringLiteral("deviceUnavailable");
    case VideoErrorKind::Unplugged:
        return QStringLiteral("unplugged");
    case VideoErrorKind::Cancelled: return QStringLiteral("cancelled");
    case VideoErrorKind::ScreenShareUnavailable: return QStringLiteral("screenShareUnavailable");
    case VideoErrorKind::ScreenShareStalled: return QStringLiteral("screenShareStalled");
    case VideoErrorKind::ScreenShareNotSending: return QStringLiteral("screenShareNotSending");
    case VideoErrorKind::NotAllowed: return QStringLiteral("notAllowed");
    case VideoErrorKind::Network: return QStringLiteral("network");
    case VideoErrorKind::Other: return QStringLiteral("other");
    }
    return {};
}

QString videoValueName(VideoSharedScreen::SourceType value) {
    // Whatever is not a window is named "screen".
    return value == VideoSharedScreen::SourceType::Window ? QStringLiteral("window") : QStringLiteral("screen");
}

namespace {

QString reasonName(VideoScreenShareEnded::Reason reason) {
    switch (reason) {
    case VideoScreenShareEnded::Reason::Closed: return QStringLiteral("closed");
    case VideoScreenShareEnded::Reason::Hidden: return QStringLiteral("hidden");
    case VideoScreenShareEnded::Reason::Minimized: return QStringLiteral("minimized");
    }
    return {};
}

QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

// Same rule as microphoneChosen(): no track and a muted track both count as not sending.
bool sends(const std::optional<VideoTrack> &track) { return track && !track->muted; }

// The cause's own text; a video error gives its text form.
QString causeText(const std::exception_ptr &cause) {
    // Rethrowing is how the object behind an exception_ptr is reached. The pointer must not be
    // null, which text() checks first. VideoException is caught ahead of std::exception so that it
    // gives its full text, including any cause nested inside it.
    try {
        std::rethrow_exception(cause);
    } catch (const VideoException &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

}  // namespace

// Puts the type name before the value, as in "VideoTrackSource.camera", so that equal value names
// of different enums can be told apart.
QString videoEnumText(VideoTrackSource value) { return QStringLiteral("VideoTrackSource.") + videoValueName(value); }
QString videoEnumText(VideoDeviceKind value) { return QStringLiteral("VideoDeviceKind.") + videoDeviceKindName(value); }
QString videoEnumText(VideoConnectionState value) {
    return QStringLiteral("VideoConnectionState.") + videoValueName(value);
}
QString videoEnumText(VideoConnectionQuality value) {
    return QStringLiteral("VideoConnectionQuality.") + videoValueName(value);
}
QString videoEnumText(VideoErrorKind value) { return QStringLiteral("VideoErrorKind.") + videoValueName(value); }

// A selected camera labelled Front reads: VideoDevice(camera, "Front", selected).
QString VideoDevice::text() const {
    return QStringLiteral("VideoDevice(") + videoDeviceKindName(kind) + QStringLiteral(", \"") + label +
           QLatin1Char('"') + (selected ? QStringLiteral(", selected") : QString()) + QLatin1Char(')');
}

QString VideoTrack::text() const {
    return QStringLiteral("VideoTrack(") + videoValueName(source) + QStringLiteral(", ") + id() +
           (muted ? QStringLiteral(", muted") : QString()) + QLatin1Char(')');
}

QString VideoParticipant::text() const {
    // The flags say what is being sent, not which tracks exist. A local participant with an open
    // microphone and a muted camera reads: VideoParticipant(u1:d1, local, mic: true, camera:
    // false, screen: false, good).
    return QStringLiteral("VideoParticipant(") + participantId + (isLocal ? QStringLiteral(", local") : QString()) +
           QStringLiteral(", mic: ") + flag(sends(microphone)) + QStringLiteral(", camera: ") + flag(sends(camera)) +
           QStringLiteral(", screen: ") + flag(sends(screen)) + QStringLiteral(", ") + videoValueName(quality) +
           QLatin1Char(')');
}

QString VideoSharedScreen::text() const {
    // A frame with neither width nor height prints as null, others as Rect(10, 20, 800, 600). The
    // source id is appended after the arg() calls, so a percent sign in it is not taken for a
    // placeholder.
    const QString rect = frame.isNull() ? QStringLiteral("null")
                                        : QStringLiteral("Rect(%1, %2, %3, %4)")
                                              .arg(frame.x())
                                              .arg(frame.y())
                                              .arg(frame.width())
                                              .arg(frame.height());
    return QStringLiteral("VideoSharedScreen(") + videoValueName(sourceType) + QStringLiteral(", ") + sourceId +
           QStringLiteral(", ") + rect + QLatin1Char(')');
}

QString VideoScreenSource::text() const {
    return QStringLiteral("VideoScreenSource(") + videoValueName(type) + QStringLiteral(", \"") + name +
           QStringLiteral("\")");
}

QString VideoScreenShareEnded::text() const {
    return QStringLiteral("VideoScreenShareEnded(") + reasonName(reason) + QStringLiteral(", ") +
           videoValueName(sourceType) + QLatin1Char(')');
}

QString VideoException::text() const {
    // Source and cause appear only when set. A network error on the screen track caused by "timed
    // out" reads: VideoException(network, screen: timed out).
    return QStringLiteral("VideoException(") + videoValueName(_kind) +
           (_source ? QStringLiteral(", ") + videoValueName(*_source) : QString()) +
           (_cause ? QStringLiteral(": ") + causeText(_cause) : QString()) + QLatin1Char(')');
}

QString VideoException::safeLogText(const CauseDescriber &describeCause) const {
    // Unlike text(), this leaves out the cause's own words and appends what describeCause returns
    // after the closing bracket. describeCause is called even without a cause, so it has to cope
    // with a null pointer.
    return QStringLiteral("VideoException(") + videoValueName(_kind) +
           (_source ? QStringLiteral(", ") + videoValueName(*_source) : QString()) + QLatin1Char(')') +
           describeCause(_cause);
}

// nullopt means there is nothing to tell the user, which is the case for a cancelled action. An
// error without a source matches neither the microphone nor the camera and gets the general
// wording.
std::optional<QString> videoErrorText(const AppLocalizations &t, const VideoException &e) {
    const auto source = e.source();
    const bool mic = source == VideoTrackSource::Microphone;
    const bool camera = source == VideoTrackSource::Camera;
    switch (e.kind()) {
    case VideoErrorKind::PermissionDenied:
        if (mic) return t.callsMediaErrorMicrophoneDenied();
        if (camera) return t.callsMediaErrorCameraDenied();
        // Reached for Screen and ScreenAudio, which share one message.
        if (source) return t.callsMediaErrorScreenDenied();
        return t.callsMediaErrorDenied();
    case VideoErrorKind::DeviceUnavailable:
        if (mic) return t.callsMediaErrorMicrophoneUnavailable();
        if (camera) return t.callsMediaErrorCameraUnavailable();
        // Screen sources and errors without a source share the general device message.
        return t.callsMediaErrorDeviceUnavailable();
    case VideoErrorKind::Unplugged:
        if (mic) return t.callsMediaErrorMicrophoneUnplugged();
        // Only the microphone has its own unplugged text; a lost camera is reported as an
        // unavailable device.
        return t.callsMediaErrorDeviceUnavailable();
    case VideoErrorKind::Cancelled: return std::nullopt;
    case VideoErrorKind::ScreenShareUnavailable: return t.callsMediaErrorScreenShareUnavailable();
    case VideoErrorKind::ScreenShareStalled: return t.callsMediaErrorScreenShareStalled();
    case VideoErrorKind::ScreenShareNotSending: return t.callsMediaErrorScreenShareNotSending();
    case VideoErrorKind::NotAllowed: return t.callsMediaErrorNotAllowed();
    case VideoErrorKind::Network: return t.callsMediaErrorNetwork();
    case VideoErrorKind::Other: return t.callsMediaErrorOther();
    }
    // Reached only by a value outside the enum.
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
    // The loading flag is set before the first refresh, so the state already says so while that
    // listing is pending.
    explicit ListingScreenPicker(QPointer<VideoCall> call) : _call(std::move(call)) {
        _timer.setInterval(3000);
        connect(&_timer, &QTimer::timeout, this, [this] { refresh(); });
        _timer.start();
        _state.loading = true;
        refresh();
    }
    VideoScreenPickerState state() const override { return _state; }
    void refresh() override {
        // A tick during a running listing is skipped, not queued. If the first listing takes 7 s,
        // the ticks at 3 s and 6 s do nothing and the next listing starts at 9 s.
        if (_disposed || _listing) return;
        // Nobody awaits the task, so run() has to turn a listing error into state itself.
        run();
    }
    QCoro::Task<void> dispose() override {
        // Does not wait for a listing under way; run() sees the flag when it resumes and drops the
        // result.
        _disposed = true;
        _timer.stop();
        co_return;
    }

private:
    QCoro::Task<void> run() {
        _listing = true;
        // The picker can be destroyed while the listing is awaited. Results therefore stay in
        // locals until this pointer has been checked.
        QPointer<ListingScreenPicker> self(this);
        QList<VideoScreenSource> sources;
        bool failed = false;
        try {
            // A call that no longer exists is handled like any failed listing.
            if (!_call) throw VideoException(VideoErrorKind::ScreenShareUnavailable);
            auto t = _call->screenSources();
            sources = co_await std::move(t);
        } catch (...) {
            failed = true;
        }
        // `self` must be tested first: once the picker is gone, reading _disposed would touch
        // freed memory.
        if (!self || _disposed) co_return;
        _listing = false;
        VideoScreenPickerState next;
        // A failure keeps the last good list: with A and B shown, the next state still has A and
        // B, now marked as failed.
        next.sources = failed ? _state.sources : sources;
        next.failed = failed;
        // Polling mostly finds the same sources, and an equal state raises no signal, so listeners
        // do not redraw for nothing.
        if (next == _state) co_return;
        // Stored before the signal, so a listener that calls state() reads the new value.
        _state = next;
        Q_EMIT stateChanged();
    }

    // Not an owner: an open picker does not keep its call alive.
    QPointer<VideoCall> _call;
    QTimer _timer;
    VideoScreenPickerState _state;
    bool _listing = false;
    bool _disposed = false;
};

}  // namespace

// Filtered afresh from the one source list on each call, in listing order, and so is windows().
QList<VideoScreenSource> VideoScreenPickerState::screens() const {
    return sourcesOf(sources, VideoSharedScreen::SourceType::Screen);
}

QList<VideoScreenSource> VideoScreenPickerState::windows() const {
    return sourcesOf(sources, VideoSharedScreen::SourceType::Window);
}

QCoro::Task<std::shared_ptr<VideoScreenPicker>> VideoCall::openScreenPicker() {
    co_return std::make_shared<ListingScreenPicker>(QPointer<VideoCall>(this));
}

// Null and errors of other types give nullopt, the same answer as a cancelled action. A caller
// that must report other failures has to tell these cases apart itself.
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
        // Never reached, but a co_return makes this function a coroutine, so the exception is
        // raised where the task is awaited and not at the call itself.
        co_return std::shared_ptr<VideoCall>();
    }
    // Gives no view at all, so a caller has to check for null.
    QWidget *videoView(const VideoTrack &, bool, bool, QWidget *) override { return nullptr; }
    QCoro::Task<void> dispose() override { co_return; }
};
}  // namespace

// Until it is replaced, readers get a real object and not a null pointer: join() fails with kind
// Other, and dispose() completes at once.
const Provider<std::shared_ptr<VideoProvider>> videoProviderProvider(
    QStringLiteral("videoProviderProvider"),
    [](Ref &) -> std::shared_ptr<VideoProvider> { return std::make_shared<NoMediaProvider>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::calls
