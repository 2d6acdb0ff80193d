#pragma once

// Writes the device could not store because its disk was full, of every kind (messages,
// comments, work edits, page saves, settings), tried again every few seconds until they are
// stored, whether or not the screen that made them is still there. Until then the text is held
// among the unstored writes, so that a quit warns of it. UI thread only.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/core/providers/provider.h"

namespace vantery::local_db {

class DiskFullWrites : public std::enable_shared_from_this<DiskFullWrites> {
public:
    static constexpr std::chrono::seconds kRetry{3};
    // One try at storing the write; it throws what the store threw.
    using Attempt = std::function<QCoro::Task<void>()>;

    explicit DiskFullWrites(std::shared_ptr<TimerFactory> timers);

    // Keeps trying `attempt` until it stores the write or fails for another reason than a full
    // disk; `text` is held as unstored meanwhile. Keeping an id again replaces its attempt.
    void keep(const QString &id, const QString &text, Attempt attempt, UnstoredKind kind = UnstoredKind::message);
    // The user discarded it, or a later write of the same thing was stored: no more tries.
    void drop(const QString &id);
    bool keeps(const QString &id) const { return _pending.contains(id); }
    // The text of the write kept under `id` while it is still tried: what the user sees meanwhile.
    std::optional<QString> keptText(const QString &id) const;
    int count() const { return int(_pending.size()); }

private:
    struct Pending {
        Attempt attempt;
        std::shared_ptr<Timer> timer;
        int generation = 0;
    };
    void schedule(const QString &id);
    static QCoro::Task<void> tryOnce(std::weak_ptr<DiskFullWrites> self, QString id, int generation);

    std::shared_ptr<TimerFactory> _timers;
    QHash<QString, Pending> _pending;
    int _generation = 0;
};

// True when the failure is the device's disk (or quota) being full.
bool isDiskFull(const std::exception_ptr &failure);
// The failure of a write the full disk refused and that is kept, to be stored by itself once
// there is room: its words say so. A full disk's failure not passed through here says the
// write was not made.
std::exception_ptr keptWriteFailure(const std::exception_ptr &failure);

// Runs `attempt`. A full disk keeps the write under `id`, tried again (through `again` when
// given, which must not depend on the caller living on) until stored, and its failure still
// goes to the caller, as keptWriteFailure, whose words say it goes on by itself; a stored write
// drops an older kept one of the same id, which would otherwise overwrite it later.
QCoro::Task<void> storeOrKeep(std::shared_ptr<DiskFullWrites> writes, QString id, UnstoredKind kind, QString text,
                              DiskFullWrites::Attempt attempt, DiskFullWrites::Attempt again = {});

extern const Provider<std::shared_ptr<DiskFullWrites>> diskFullWritesProvider;

}  // namespace vantery::local_db
