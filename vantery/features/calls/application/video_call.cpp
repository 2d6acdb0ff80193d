/*
 * Buffers a call's errors until the first listener arrives, and defines the VideoCall constructor
 * and a provider that starts out with a null pointer.
 */
#include "vantery/features/calls/application/video_call.h"

namespace vantery::calls {

void VideoErrorChannel::report(const VideoException &error) {
    if (_errors.isClosed()) return;
    if (_pending && !_errors.hasListeners()) {
        _pending->push_back(error);
        return;
    }
    _errors.emit(error);
}

Subscription VideoErrorChannel::listen(std::function<void(const VideoException &)> fn) {
    std::vector<VideoException> held;
    if (_pending) {
        // Dropping the buffer for good means later listeners get no old errors, and an error
        // reported while nobody listens is no longer held.
        held = std::move(*_pending);
        _pending.reset();
    }
    for (const auto &error : held) fn(error);
    return _errors.listen(std::move(fn));
}

void VideoErrorChannel::close() { _errors.close(); }

VideoCall::VideoCall(QString callId, VideoParticipant local)
    : _callId(std::move(callId)), _local(std::move(local), true) {}

VideoCall::~VideoCall() = default;

const Provider<VideoProviderPtr> videoProviderProvider(
    QStringLiteral("videoProviderProvider"), [](Ref &) { return VideoProviderPtr(); }, ProviderLifetime::KeepAlive);

}  // namespace vantery::calls
