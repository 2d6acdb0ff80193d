#pragma once

// What the joined rooms publish, for a backend that could keep a call alive in the
// background. This platform's backend does nothing; the bookkeeping is kept.

#include <QtCore/QFuture>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <exception>
#include <optional>

#include "vantery/features/calls/engine/state_stream.h"

namespace vantery::calls {

enum class CameraPauseReason { background };

class CallBackground {
public:
    static CallBackground &instance();

    struct Publishing {
        bool camera = false;
        bool microphone = false;
        bool operator==(const Publishing &) const = default;
    };

    void join(const void *room);
    void publishing(const void *room, bool camera, bool microphone);
    QFuture<void> leave(const void *room);
    std::optional<Publishing> publishingOf(const void *room) const;
    qsizetype publishingCount() const { return _publishing.size(); }

    Broadcast<std::exception_ptr> errors;
    StateStream<std::optional<CameraPauseReason>> cameraPause{std::nullopt, true};

private:
    QSet<const void *> _joined;
    QSet<const void *> _tracked;
    QHash<const void *, Publishing> _publishing;
};

}  // namespace vantery::calls
