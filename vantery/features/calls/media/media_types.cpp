/*
 * Small helpers for captured media: they name and compare devices, pick the tracks of one kind out
 * of a stream and stop a stream's tracks.
 */
#include "vantery/features/calls/media/media_types.h"

#include "vantery/features/calls/engine/realtime_log.h"

namespace vantery::calls {

QString mediaDeviceKindWireName(MediaDeviceKind kind) {
    switch (kind) {
    case MediaDeviceKind::audioInput: return QStringLiteral("audioinput");
    case MediaDeviceKind::audioOutput: return QStringLiteral("audiooutput");
    case MediaDeviceKind::videoInput: return QStringLiteral("videoinput");
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new kind is not handled.
    return {};
}

bool sameDeviceAs(const MediaDevice &a, const MediaDevice &b) {
    if (a.kind != b.kind) return false;
    if (!a.deviceId.isEmpty() && a.deviceId == b.deviceId) return true;
    // Different ids do not rule out a match: ids "a1" and "b7" with the label "USB Cam" are one
    // device here, and so are two units of one model that share a label. Empty ids and empty
    // labels never match.
    return !a.label.isEmpty() && a.label == b.label;
}

QString mediaDeviceText(const MediaDevice &d) {
    QString s = QStringLiteral("MediaDevice(") + mediaDeviceKindWireName(d.kind) + QStringLiteral(", \"") + d.label +
                QStringLiteral("\", ") + d.deviceId;
    if (d.facing) s += *d.facing == CameraFacing::user ? QStringLiteral(", user") : QStringLiteral(", environment");
    if (d.isDefault) s += QStringLiteral(", default");
    return s + u')';
}

QList<rtc::MediaTrackPtr> MediaStream::tracksOf(TrackKind kind) const {
    QList<rtc::MediaTrackPtr> out;
    const rtc::MediaKind want = kind == TrackKind::audio ? rtc::MediaKind::Audio : rtc::MediaKind::Video;
    for (const rtc::MediaTrackPtr &t : tracks)
        if (t && t->kind() == want) out.append(t);
    return out;
}

void releaseStream(const MediaStreamPtr &stream) {
    if (!stream) return;
    for (const rtc::MediaTrackPtr &t : stream->tracks) {
        // The try sits inside the loop so that one track that fails to stop does not keep the rest
        // running.
        try {
            if (t) t->stop();
        } catch (...) {
            RealtimeLog::warning(QStringLiteral("releasing a stream failed"), std::current_exception());
        }
    }
}

}  // namespace vantery::calls
