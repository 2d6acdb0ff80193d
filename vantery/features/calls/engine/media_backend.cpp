/*
 * Opens capture tracks through the engine and turns its device list into MediaDevice values.
 * Opening a camera or microphone first waits for NativeNegotiation to be idle; screen capture and
 * listing go straight to the engine. Listed devices pass through a JSON record, so
 * mediaDeviceFromSource alone decides on kind, default and facing.
 */
#include "vantery/features/calls/engine/media_backend.h"

#include <QCoroFuture>

#include "vantery/features/calls/engine/native_negotiation.h"

namespace vantery::calls {

std::optional<MediaDeviceKind> mediaDeviceKindFromWireName(const QString &name) {
    if (name == QLatin1String("audioinput")) return MediaDeviceKind::audioInput;
    if (name == QLatin1String("audiooutput")) return MediaDeviceKind::audioOutput;
    if (name == QLatin1String("videoinput")) return MediaDeviceKind::videoInput;
    return std::nullopt;
}

namespace {
// Digits and the underscore belong to a word, so "front-cam" contains the word "front" but
// "front_cam" does not.
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

bool hasWord(const QString &text, const QString &word) {
    // A hit inside a longer word does not end the search: in "backup back" the first "back" fails
    // at its end and the second matches.
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const bool startOk = at == 0 || !isWordChar(text[at - 1]);
        const qsizetype end = at + word.size();
        const bool endOk = end >= text.size() || !isWordChar(text[end]);
        if (startOk && endOk) return true;
    }
    return false;
}
}  // namespace

// Labels are compared in lower case. The front words are tried first, so a label with both "front"
// and "back" gives user.
std::optional<CameraFacing> cameraFacingFromLabel(const QString &label) {
    const QString l = label.toLower();
    for (const char *w : {"front", "user"})
        if (hasWord(l, QLatin1String(w))) return CameraFacing::user;
    for (const char *w : {"back", "rear", "environment"})
        if (hasWord(l, QLatin1String(w))) return CameraFacing::environment;
    return std::nullopt;
}

std::optional<MediaDevice> mediaDeviceFromSource(const QJsonObject &record, bool pluginFacing) {
    const std::optional<MediaDeviceKind> kind = mediaDeviceKindFromWireName(record.value(QLatin1String("kind")).toString());
    if (!kind) return std::nullopt;
    MediaDevice d;
    d.kind = *kind;
    d.label = record.value(QLatin1String("label")).toString();
    d.deviceId = record.value(QLatin1String("deviceId")).toString();
    const QJsonValue group = record.value(QLatin1String("groupId"));
    // A null or missing group stays none instead of becoming an empty id.
    if (group.isString()) d.groupId = group.toString();
    // Only audio devices can be aliases; a camera whose id is "default" is not marked.
    d.isDefault = *kind != MediaDeviceKind::videoInput &&
                  (d.deviceId == QLatin1String("default") || d.deviceId == QLatin1String("communications"));
    if (*kind == MediaDeviceKind::videoInput) {
        const QString facing = record.value(QLatin1String("facing")).toString();
        // The record's own facing wins when pluginFacing allows it. Anything else, "rear"
        // included, falls back to the label: an empty facing with the label "Rear Camera" gives
        // environment.
        if (pluginFacing && (facing == QLatin1String("front") || facing == QLatin1String("user"))) d.facing = CameraFacing::user;
        else if (pluginFacing && (facing == QLatin1String("back") || facing == QLatin1String("environment")))
            d.facing = CameraFacing::environment;
        else d.facing = cameraFacingFromLabel(d.label);
    }
    return d;
}

QCoro::Task<QList<rtc::MediaTrackPtr>> NativeWebrtcMediaBackend::getUserMedia(rtc::CaptureConstraints constraints) {
    // The backend may be let go while it waits for the engine to be idle; the engine stays.
    // await-safe: the engine outlives every backend made on it (appEngine is never deleted)
    rtc::Engine &engine = _engine;
    // A device opened during a native negotiation step can stall it.
    QFuture<void> idle = NativeNegotiation::whenIdle();
    co_await idle;
    // From the wait on, only the local reference and the constraints, held by value in the
    // coroutine, are used; reading _engine here would go through a backend that may be gone.
    QFuture<QList<rtc::MediaTrackPtr>> capturing = engine.getUserMedia(constraints);
    const QList<rtc::MediaTrackPtr> tracks = co_await capturing;
    co_return tracks;
}

QCoro::Task<rtc::MediaTrackPtr> NativeWebrtcMediaBackend::getDisplayMedia(rtc::DisplaySource source, int frameRate) {
    // _engine is read before the first suspension, so the backend need not outlive the wait.
    QFuture<rtc::MediaTrackPtr> capturing = _engine.getDisplayMedia(source, frameRate);
    rtc::MediaTrackPtr track = co_await capturing;
    co_return track;
}

QCoro::Task<QList<MediaDevice>> NativeWebrtcMediaBackend::enumerateDevices() {
    QList<MediaDevice> out;
    QFuture<QList<rtc::DeviceInfo>> listing = _engine.enumerateDevices();
    const QList<rtc::DeviceInfo> infos = co_await listing;
    for (const rtc::DeviceInfo &info : infos) {
        // An empty group id is passed as null so that the device ends up with no group.
        const QJsonObject record{{QStringLiteral("deviceId"), info.deviceId},
                                 {QStringLiteral("kind"), info.kind},
                                 {QStringLiteral("label"), info.label},
                                 {QStringLiteral("groupId"), info.groupId.isEmpty() ? QJsonValue() : QJsonValue(info.groupId)},
                                 {QStringLiteral("facing"), info.facing}};
        // Kinds that are not recognised are left out of the list.
        if (std::optional<MediaDevice> d = mediaDeviceFromSource(record, true)) out.append(*d);
    }
    co_return out;
}

}  // namespace vantery::calls
