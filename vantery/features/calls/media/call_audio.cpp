/*
 * Moves remote call audio to another output device through the engine and, when that fails, throws
 * an AudioOutputException that says whether the device was missing. setOutputDevice makes the
 * attempt; reasonFor runs only after a failure, and its answer travels with the original cause.
 */
#include "vantery/features/calls/media/call_audio.h"

#include <QCoroFuture>

#include "vantery/features/calls/media/media_errors.h"

namespace vantery::calls {

CallAudio &CallAudio::instance() {
    static CallAudio *audio = new CallAudio();
    return *audio;
}

QFuture<void> CallAudio::prepare(const void *) { return QtFuture::makeReadyFuture(); }

void CallAudio::videoStarted(const void *room) {
    if (_rooms.contains(room) && !_videoRooms.contains(room)) _videoRooms.insert(room);
}

void CallAudio::leave(const void *room) {
    if (!_rooms.remove(room)) return;
    _videoRooms.remove(room);
}

QString AudioOutputException::text() const {
    return QStringLiteral("AudioOutputException(") + (reason == AudioOutputFailure::notFound ? QStringLiteral("notFound") : QStringLiteral("other")) +
           QStringLiteral(", deviceId: ") + deviceId + QStringLiteral(", cause: ") + errorTypeName(cause) + u')';
}

QCoro::Task<AudioOutputFailure> NativeRemoteAudioSink::reasonFor(QString deviceId) {
    try {
        QFuture<QList<rtc::DeviceInfo>> listing = _engine.enumerateDevices();
        const QList<rtc::DeviceInfo> devices = co_await listing;
        for (const rtc::DeviceInfo &d : devices)
            if (d.kind == QLatin1String("audiooutput") && d.deviceId == deviceId) co_return AudioOutputFailure::other;
        // notFound needs a listing that succeeded and had no audiooutput entry with this id.
        co_return AudioOutputFailure::notFound;
    } catch (...) {
        // A failed listing must not replace the selection error, so it counts as other.
        co_return AudioOutputFailure::other;
    }
}

QCoro::Task<void> NativeRemoteAudioSink::setOutputDevice(QString deviceId) {
    std::exception_ptr error;
    try {
        QFuture<void> selecting = _engine.selectAudioOutput(deviceId);
        co_await selecting;
        co_return;
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the exception is kept here and the
        // device lookup runs after the block.
        error = std::current_exception();
    }
    QCoro::Task<AudioOutputFailure> finding = reasonFor(deviceId);
    const AudioOutputFailure reason = co_await std::move(finding);
    throw AudioOutputException(reason, deviceId, error);
}

}  // namespace vantery::calls
