/*
 * Retries, on a timer, sends that found the disk full. keep() holds the text and schedules a
 * one-shot timer; tryOnce runs the attempt and then either ends the entry or schedules the next
 * try. Timers and coroutines carry a weak pointer and the entry's generation, so neither keeps the
 * object alive, and a try whose entry was dropped or replaced meanwhile changes nothing.
 */
#include "vantery/features/messages/application/timeline/disk_full_sends.h"

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::messages {

DiskFullSends::DiskFullSends(std::shared_ptr<TimerFactory> timers) : _timers(std::move(timers)) {}

void DiskFullSends::keep(const QString &id, const QString &text, Attempt attempt) {
    local_db::appUnstoredWrites().hold(id, text);
    Pending &p = _pending[id];
    p.attempt = std::move(attempt);
    // Kept once, an id may get generation 1, and kept again 2; a timer still carrying 1 finds 2 in
    // the entry and stops.
    p.generation = ++_generation;
    schedule(id);
}

void DiskFullSends::drop(const QString &id) {
    _pending.remove(id);
    local_db::appUnstoredWrites().release(id);
}

void DiskFullSends::schedule(const QString &id) {
    auto it = _pending.find(id);
    if (it == _pending.end()) return;
    std::weak_ptr<DiskFullSends> weak = weak_from_this();
    it->timer = std::shared_ptr<Timer>(_timers->oneShot(kRetry, [weak, id, generation = it->generation] {
        auto trying = tryOnce(weak, id, generation);
        Q_UNUSED(trying);
    }));
}

QCoro::Task<void> DiskFullSends::tryOnce(std::weak_ptr<DiskFullSends> weak, QString id, int generation) {
    Attempt attempt;
    {
        const auto self = weak.lock();
        if (!self) co_return;
        const auto it = self->_pending.constFind(id);
        if (it == self->_pending.constEnd() || it->generation != generation) co_return;
        // Copied, because a drop() or a new keep() during the wait would destroy the entry's own
        // function while it runs.
        attempt = it->attempt;
    }
    std::exception_ptr failure;
    try {
        auto storing = attempt();
        co_await std::move(storing);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto self = weak.lock();
    if (!self) co_return;
    const auto it = self->_pending.constFind(id);
    // Dropped or kept anew meanwhile: that one decides.
    if (it == self->_pending.constEnd() || it->generation != generation) co_return;
    if (!failure) {
        self->_pending.remove(id);
        local_db::appUnstoredWrites().release(id);
        co_return;
    }
    const std::shared_ptr<const AppException> error = AppException::from(failure);
    if (error->code() != QStringLiteral("disk_full")) {
        // Another failure is no full disk to wait out; the text stays held for the quit warning.
        logSafe(QStringLiteral("messages: an unstored send failed"), failure);
        self->_pending.remove(id);
        co_return;
    }
    // The generation stays the same, so the chain of tries goes on after another kRetry, with the
    // entry and its held text in place.
    self->schedule(id);
}

const Provider<std::shared_ptr<DiskFullSends>> diskFullSendsProvider(
    QStringLiteral("diskFullSendsProvider"),
    [](Ref &ref) { return std::make_shared<DiskFullSends>(ref.watch(timerFactoryProvider)); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::messages
