#pragma once

// The conversation's and the thread's timeline controllers, reached by views through their
// provider families, and the read marks each sets up to its newest message from someone else.

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/counters/thread_counters.h"
#include "vantery/features/messages/application/timeline/room_timeline_controller.h"

namespace vantery::messages {

class ConversationController final : public RoomTimelineController {
    Q_OBJECT
public:
    explicit ConversationController(QString conversationId) : RoomTimelineController(std::move(conversationId), {}) {}
    // Marks up to the newest message from someone else that the backend has; never fails.
    QCoro::Task<void> markRead(bool force = false);
    // The newest message from someone else that has reached the backend, if any.
    std::optional<Message> readTarget() const;

private:
    std::optional<QString> _lastMarked;  // survives restarts
};

class ThreadController final : public RoomTimelineController {
    Q_OBJECT
public:
    ThreadController(QString conversationId, QString rootId)
        : RoomTimelineController(std::move(conversationId), std::move(rootId)) {}
    std::optional<Message> readTarget() const;
    // Marks the thread up to the newest message from someone else unless its state is read
    // that far already; never fails.
    QCoro::Task<void> markRead();
    // The user's state of the thread as last seen; none without a stored row.
    const std::optional<sync::ThreadState> &threadState() const { return _threadState; }

protected:
    void onStart(Ref &ref) override;

private:
    void takeThreadState(const std::shared_ptr<sync::ThreadStatesStream> &states);

    std::optional<sync::ThreadState> _threadState;
    std::optional<QString> _lastMarked;
    QMetaObject::Connection _statesChanged;
};

std::optional<Message> readTargetOf(const QList<Message> &readable, const QSet<QString> &unsent,
                                    const std::optional<QString> &me);

extern const ProviderFamily<std::shared_ptr<ConversationController>, QString> conversationControllerProvider;
extern const ProviderFamily<std::shared_ptr<ThreadController>, std::pair<QString, QString>> threadControllerProvider;

}  // namespace vantery::messages
