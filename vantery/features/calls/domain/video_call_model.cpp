/*
 * Gives the call records their text forms, builds and splits participant ids, and filters the
 * screen picker's sources. The text forms rest on valueName, which looks an enum value up by
 * position in a table of names, so each table must follow the order of its enum in the header.
 * VideoException has three texts of differing detail: what() with the kind alone, toString with
 * source and cause, and safeLogText, which leaves the cause to a describer passed in.
 */
#include "vantery/features/calls/domain/video_call_model.h"

#include <QtCore/QHash>

namespace vantery::calls {

namespace {

// N comes from the table itself. A value past its end gives an empty string instead of reading
// beyond it; a negative one turns into a huge size_t and is caught by the same test. An enumerator
// added in the middle of an enum shifts every later name unless the table gets its entry at the
// same place.
template <class E, size_t N>
QString nameIn(E v, const char *const (&names)[N]) {
    const auto i = static_cast<size_t>(v);
    return i < N ? QString::fromLatin1(names[i]) : QString();
}

QString flag(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

// An exception_ptr can only be looked into by throwing it again. The cause must not be null, which
// toString checks first. VideoException has to be caught before std::exception, its base, or the
// text would shrink to what() and lose the source and any nested cause.
QString causeText(const std::exception_ptr &cause) {
    try {
        std::rethrow_exception(cause);
    } catch (const VideoException &e) {
        return e.toString();
    } catch (const StateError &e) {
        return e.message;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString rectText(const std::optional<QRectF> &r) {
    if (!r) return QStringLiteral("null");
    return QStringLiteral("Rect(%1, %2, %3, %4)").arg(r->x()).arg(r->y()).arg(r->width()).arg(r->height());
}

}  // namespace

QString valueName(VideoConnectionState v) {
    static const char *const n[] = {"connecting", "connected", "reconnecting", "disconnected"};
    return nameIn(v, n);
}
QString valueName(VideoConnectionQuality v) {
    static const char *const n[] = {"unknown", "lost", "poor", "good", "excellent"};
    return nameIn(v, n);
}
QString valueName(VideoTrackSource v) {
    static const char *const n[] = {"camera", "microphone", "screen", "screenAudio"};
    return nameIn(v, n);
}
QString valueName(VideoDeviceKind v) {
    static const char *const n[] = {"microphone", "camera", "speaker"};
    return nameIn(v, n);
}
QString valueName(VideoScreenSourceType v) {
    static const char *const n[] = {"screen", "window"};
    return nameIn(v, n);
}
QString valueName(VideoScreenShareEndCause v) {
    static const char *const n[] = {"closed", "hidden", "minimized"};
    return nameIn(v, n);
}
QString valueName(CallInputLinkRole v) {
    static const char *const n[] = {"host", "viewer"};
    return nameIn(v, n);
}
QString valueName(VideoFit v) {
    static const char *const n[] = {"contain", "cover"};
    return nameIn(v, n);
}
QString valueName(VideoErrorKind v) {
    static const char *const n[] = {"permissionDenied",     "deviceUnavailable",    "cancelled",
                                    "screenShareUnavailable", "screenShareStalled", "screenShareNotSending",
                                    "notAllowed",           "network",              "other"};
    return nameIn(v, n);
}

// A value without a name still gives the prefix, "VideoConnectionState." with nothing after the
// dot.
QString toText(VideoConnectionState v) { return QStringLiteral("VideoConnectionState.") + valueName(v); }
QString toText(VideoConnectionQuality v) { return QStringLiteral("VideoConnectionQuality.") + valueName(v); }
QString toText(VideoTrackSource v) { return QStringLiteral("VideoTrackSource.") + valueName(v); }
QString toText(VideoDeviceKind v) { return QStringLiteral("VideoDeviceKind.") + valueName(v); }
QString toText(VideoScreenSourceType v) { return QStringLiteral("VideoScreenSourceType.") + valueName(v); }
QString toText(VideoScreenShareEndCause v) { return QStringLiteral("VideoScreenShareEndCause.") + valueName(v); }
QString toText(CallInputLinkRole v) { return QStringLiteral("CallInputLinkRole.") + valueName(v); }
QString toText(VideoFit v) { return QStringLiteral("VideoFit.") + valueName(v); }
QString toText(VideoErrorKind v) { return QStringLiteral("VideoErrorKind.") + valueName(v); }

// Joins without checking: parse gives the pair back only if both parts are non-empty and free of
// colons.
QString VideoParticipantId::of(const QString &userId, const QString &installationId) {
    return userId + QLatin1Char(':') + installationId;
}

std::optional<std::pair<QString, QString>> VideoParticipantId::parse(const QString &id) {
    const qsizetype colon = id.indexOf(QLatin1Char(':'));
    // The tests refuse, in order, no colon (-1) or a leading one (0), a trailing one, and a second
    // one. "u1:i1" has its colon at 2 and splits into "u1" and "i1"; ":i1", "u1:" and "a:b:c" give
    // none.
    if (colon <= 0 || colon == id.size() - 1 || id.indexOf(QLatin1Char(':'), colon + 1) >= 0) {
        return std::nullopt;
    }
    return std::make_pair(id.left(colon), id.mid(colon + 1));
}

QString VideoTrack::toString() const {
    return QStringLiteral("VideoTrack(") + valueName(source) + QStringLiteral(", ") + id +
           (muted ? QStringLiteral(", muted") : QString()) + QLatin1Char(')');
}

// "mic: false" stands both for a muted track and for no track at all; camera and screen read the
// same way.
QString VideoParticipant::toString() const {
    return QStringLiteral("VideoParticipant(") + id + (isLocal ? QStringLiteral(", local") : QString()) +
           QStringLiteral(", mic: ") + flag(micOn()) + QStringLiteral(", camera: ") + flag(cameraOn()) +
           QStringLiteral(", screen: ") + flag(sharing()) + QStringLiteral(", ") + valueName(quality) +
           QLatin1Char(')');
}

QString VideoDevice::toString() const {
    return QStringLiteral("VideoDevice(") + valueName(kind) + QStringLiteral(", \"") + label + QLatin1Char('"') +
           (selected ? QStringLiteral(", selected") : QString()) + QLatin1Char(')');
}

QString VideoScreenSource::toString() const {
    return QStringLiteral("VideoScreenSource(") + valueName(type) + QStringLiteral(", \"") + name +
           QStringLiteral("\")");
}

// Hashes the thumbnail's address, not its bytes, to agree with operator==. Two sources with
// identical pictures in separate objects are different keys.
size_t qHash(const VideoScreenSource &s, size_t seed) {
    return qHashMulti(seed, s.id, s.name, static_cast<int>(s.type), reinterpret_cast<quintptr>(s.thumbnail.get()));
}

// Builds a new list on each call, in the order the sources have.
QList<VideoScreenSource> VideoScreenPickerState::screens() const {
    QList<VideoScreenSource> out;
    for (const auto &s : sources)
        if (s.type == VideoScreenSourceType::screen) out << s;
    return out;
}

QList<VideoScreenSource> VideoScreenPickerState::windows() const {
    QList<VideoScreenSource> out;
    for (const auto &s : sources)
        if (s.type == VideoScreenSourceType::window) out << s;
    return out;
}

QString VideoSharedScreen::toString() const {
    return QStringLiteral("VideoSharedScreen(") + valueName(type) + QStringLiteral(", ") + sourceId +
           QStringLiteral(", ") + rectText(frame) + QLatin1Char(')');
}

// Either part may be unknown and then reads "null", as in "VideoScreenShareEnded(closed, null)".
QString VideoScreenShareEnded::toString() const {
    return QStringLiteral("VideoScreenShareEnded(") + (cause ? valueName(*cause) : QStringLiteral("null")) +
           QStringLiteral(", ") + (sourceType ? valueName(*sourceType) : QStringLiteral("null")) + QLatin1Char(')');
}

VideoException::VideoException(VideoErrorKind kind, std::optional<VideoTrackSource> source, std::exception_ptr cause)
    : _kind(kind), _source(source), _cause(std::move(cause)) {
    // Built once and kept as a member because what() hands out a pointer into these bytes, which
    // must stay valid as long as the exception does.
    _what = (QStringLiteral("VideoException(") + valueName(_kind) + QLatin1Char(')')).toUtf8();
}

QString VideoException::toString() const {
    QString text = QStringLiteral("VideoException(") + valueName(_kind);
    if (_source) text += QStringLiteral(", ") + valueName(*_source);
    // A cause that is itself a VideoException comes back here through causeText, so a chain prints
    // nested: "VideoException(other: VideoException(network, camera))".
    if (_cause) text += QStringLiteral(": ") + causeText(_cause);
    return text + QLatin1Char(')');
}

QString VideoException::safeLogText(const CauseDescriber &describe) const {
    QString text = QStringLiteral("VideoException(") + valueName(_kind);
    if (_source) text += QStringLiteral(", ") + valueName(*_source);
    text += QLatin1Char(')');
    // The describer is called even when there is no cause, so it must accept a null pointer.
    // Without a describer nothing is added. Its text follows the closing bracket, unlike the cause
    // in toString.
    return text + (describe ? describe(_cause) : QString());
}

}  // namespace vantery::calls
