/*
 * Finds the newest message a read mark can be set on and sends that mark to the store without
 * repeating it. readTargetOf does the choosing for both controllers; markRead compares its answer
 * with _lastMarked, records it, awaits the store and forgets it again if the store throws, so that
 * a later call can retry. A thread also follows its stored read state, taken up in onStart and
 * renewed by takeThreadState, and sends nothing when that state already reaches the target.
 */
#include "vantery/features/messages/application/timeline/conversation_controllers.h"

#include "vantery/core/models/time/timestamps.h"
#include "vantery/features/messages/application/timeline/thread_read_marker.h"

namespace vantery::messages {

std::optional<Message> readTargetOf(const QList<Message> &readable, const QSet<QString> &unsent,
                                    const std::optional<QString> &me) {
    // Walks from the end, so it relies on the list being sorted oldest first. With rows a
    // (theirs), b (mine) and c (unsent) it passes over c and b and answers a. Without a signed-in
    // user no row counts as one's own.
    for (auto it = readable.crbegin(); it != readable.crend(); ++it) {
        if (unsent.contains(it->id)) {
            continue;
        }
        if (me && it->senderId == *me) {
            continue;
        }
        return *it;
    }
    return std::nullopt;
}

std::optional<Message> ConversationController::readTarget() const {
    if (!state().value) {
        return std::nullopt;
    }
    return readTargetOf(readable(*state().value), state().value->unsent, currentUserId());
}

QCoro::Task<void> ConversationController::markRead(bool force) {
    auto keep = shared_from_this();
    const std::optional<Message> target = readTarget();
    if (!target) {
        co_return;
    }
    if (!force && _lastMarked == target->id) {
        co_return;
    }
    // Set before the store call, so calls while this one runs do not mark it twice.
    _lastMarked = target->id;
    try {
        auto marking = repo()->markRead(conversationId(), target->id);
        co_await std::move(marking);
    } catch (...) {
        _lastMarked.reset();
    }
}

std::optional<Message> ThreadController::readTarget() const {
    if (!state().value) {
        return std::nullopt;
    }
    return readTargetOf(readable(*state().value), state().value->unsent, currentUserId());
}

void ThreadController::onStart(Ref &ref) {
    _threadState.reset();
    _lastMarked.reset();
    disconnect(_statesChanged);
    const auto provider = sync::threadStatesProvider(conversationId());
    // Listening keeps the conversation's one watch of thread states alive with this timeline.
    ref.listen<std::shared_ptr<sync::ThreadStatesStream>>(
        provider, [this](const std::shared_ptr<sync::ThreadStatesStream> &states) { takeThreadState(states); });
    takeThreadState(ref.read(provider));
}

void ThreadController::takeThreadState(const std::shared_ptr<sync::ThreadStatesStream> &states) {
    // Drops the link to the earlier stream first, so a late change there cannot overwrite the
    // state. The slot holds the new stream weakly, since owning it from its own connection would
    // keep it alive. A loaded map without this thread clears the state; a null stream clears it
    // too, and select() then returns at its first check.
    disconnect(_statesChanged);
    auto select = [this, weak = std::weak_ptr<sync::ThreadStatesStream>(states)] {
        auto stream = weak.lock();
        if (!stream || !stream->state()) {
            return;  // keeps the last known state while the map reloads
        }
        const auto it = stream->state()->constFind(*rootId());
        _threadState = it == stream->state()->constEnd() ? std::nullopt : std::optional<sync::ThreadState>(*it);
    };
    if (states) {
        _statesChanged = connect(states.get(), &ControllerBase::changed, this, select);
    } else {
        _threadState.reset();
    }
    select();
}

QCoro::Task<void> ThreadController::markRead() {
    auto keep = shared_from_this();
    const std::optional<Message> target = readTarget();
    if (!target || !rootId()) {
        co_return;
    }
    if (_lastMarked == target->id) {
        co_return;
    }
    // A zero createdAtMicros counts as unset, and createdAt is converted instead. With lastReadAt
    // at 5,000,000 and a target at 4,000,000 the thread is read far enough and no mark goes out.
    const qint64 createdAt = target->createdAtMicros ? target->createdAtMicros : local_db::toMicros(target->createdAt);
    if (_threadState && _threadState->lastReadAt && *_threadState->lastReadAt >= createdAt) {
        co_return;
    }
    _lastMarked = target->id;
    try {
        std::shared_ptr<ThreadReadMarker> marker = container()->read(threadReadMarkerProvider);
        auto marking = marker->markThreadRead(conversationId(), *rootId(), target->id);
        co_await std::move(marking);
    } catch (...) {
        _lastMarked.reset();
    }
}

// Throws when read with no store bound. ThreadController::markRead reads it inside its try, so the
// mark is then dropped quietly and _lastMarked is cleared.
const Provider<std::shared_ptr<ThreadReadMarker>> threadReadMarkerProvider(
    QStringLiteral("threadReadMarkerProvider"), [](Ref &) -> std::shared_ptr<ThreadReadMarker> {
        throw std::logic_error("timeline: no thread store bound for read marks");
    });

const ProviderFamily<std::shared_ptr<ConversationController>, QString> conversationControllerProvider(
    QStringLiteral("conversationControllerProvider"), [](Ref &ref, const QString &conversationId) {
        auto controller = std::make_shared<ConversationController>(conversationId);
        // Has to follow make_shared: start() and build() take shared and weak pointers to the
        // controller, which are not available inside its constructor.
        RoomTimelineController::start(controller, ref);
        return controller;
    });

const ProviderFamily<std::shared_ptr<ThreadController>, std::pair<QString, QString>> threadControllerProvider(
    QStringLiteral("threadControllerProvider"), [](Ref &ref, const std::pair<QString, QString> &key) {
        auto controller = std::make_shared<ThreadController>(key.first, key.second);
        RoomTimelineController::start(controller, ref);
        return controller;
    });

}  // namespace vantery::messages
