#pragma once

// Sends the device could not store because its disk was full, tried again every few seconds
// until they are stored, whether or not their conversation is still on screen: a view that
// goes away must not take a message the user wrote with it. Until then the text is held among
// the unstored writes, so that a quit warns of it. UI thread only.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <memory>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/providers/provider.h"

namespace vantery::messages {

class DiskFullSends : public std::enable_shared_from_this<DiskFullSends> {
public:
    static constexpr std::chrono::seconds kRetry{3};
    // One try at storing the send; it throws what the store threw.
    using Attempt = std::function<QCoro::Task<void>()>;

    explicit DiskFullSends(std::shared_ptr<TimerFactory> timers);

    // Keeps trying `attempt` until it stores the send or fails for another reason than a full
    // disk; `text` is held as unstored meanwhile. Keeping an id again replaces its attempt.
    void keep(const QString &id, const QString &text, Attempt attempt);
    // The user discarded it: no more tries, nothing held.
    void drop(const QString &id);
    bool keeps(const QString &id) const { return _pending.contains(id); }
    int count() const { return int(_pending.size()); }

private:
    struct Pending {
        Attempt attempt;
        std::shared_ptr<Timer> timer;
        int generation = 0;
    };
    void schedule(const QString &id);
    static QCoro::Task<void> tryOnce(std::weak_ptr<DiskFullSends> self, QString id, int generation);

    std::shared_ptr<TimerFactory> _timers;
    QHash<QString, Pending> _pending;
    int _generation = 0;
};

extern const Provider<std::shared_ptr<DiskFullSends>> diskFullSendsProvider;

}  // namespace vantery::messages
