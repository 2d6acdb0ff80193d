/*
 * Keeps what each joined room publishes, keyed by the room's address, which is never dereferenced
 * here. join must come first: publishing ignores a room that has not joined, and leave drops its
 * entry.
 */
#include "vantery/features/calls/media/call_background.h"

namespace vantery::calls {

CallBackground &CallBackground::instance() {
    static CallBackground *registry = new CallBackground();
    return *registry;
}

void CallBackground::join(const void *room) {
    if (_joined.contains(room)) return;
    _joined.insert(room);
    _tracked.insert(room);
}

void CallBackground::publishing(const void *room, bool camera, bool microphone) {
    if (!_joined.contains(room) || !_tracked.contains(room)) return;
    _publishing.insert(room, {camera, microphone});
}

std::optional<CallBackground::Publishing> CallBackground::publishingOf(const void *room) const {
    if (!_publishing.contains(room)) return std::nullopt;
    return _publishing.value(room);
}

QFuture<void> CallBackground::leave(const void *room) {
    if (_joined.remove(room)) {
        _tracked.remove(room);
        _publishing.remove(room);
        // cameraPause is shared by the rooms, so it is cleared only when the last one leaves.
        if (_joined.isEmpty()) cameraPause.set(std::nullopt);
    }
    return QtFuture::makeReadyFuture();
}

}  // namespace vantery::calls
