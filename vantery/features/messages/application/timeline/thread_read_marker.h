#pragma once

// How a thread's timeline marks the thread read. The thread store lives in the threads area,
// above this one, so the app's composition binds it; an unbound container fails at the first
// read instead of dropping read marks.

#include <QCoroTask>
#include <QtCore/QString>
#include <memory>

#include "vantery/core/providers/provider.h"

namespace vantery::messages {

class ThreadReadMarker {
public:
    virtual ~ThreadReadMarker() = default;
    virtual QCoro::Task<void> markThreadRead(QString conversationId, QString rootId, QString messageId) = 0;
};

extern const Provider<std::shared_ptr<ThreadReadMarker>> threadReadMarkerProvider;

}  // namespace vantery::messages
