#include "vantery/core/local_db/lifecycle/disk_full_writes.h"

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {

DiskFullWrites::DiskFullWrites(std::shared_ptr<TimerFactory> timers) : _timers(std::move(timers)) {}

void DiskFullWrites::keep(const QString &id, const QString &text, Attempt attempt, UnstoredKind kind) {
    appUnstoredWrites().hold(id, text, kind);
    Pending &p = _pending[id];
    p.attempt = std::move(attempt);
    p.generation = ++_generation;
    schedule(id);
}

void DiskFullWrites::drop(const QString &id) {
    _pending.remove(id);
    appUnstoredWrites().release(id);
}

std::optional<QString> DiskFullWrites::keptText(const QString &id) const {
    if (!keeps(id)) return std::nullopt;
    return appUnstoredWrites().text(id);
}

void DiskFullWrites::schedule(const QString &id) {
    auto it = _pending.find(id);
    if (it == _pending.end()) return;
    std::weak_ptr<DiskFullWrites> weak = weak_from_this();
    it->timer = std::shared_ptr<Timer>(_timers->oneShot(kRetry, [weak, id, generation = it->generation] {
        auto trying = tryOnce(weak, id, generation);
        Q_UNUSED(trying);
    }));
}

QCoro::Task<void> DiskFullWrites::tryOnce(std::weak_ptr<DiskFullWrites> weak, QString id, int generation) {
    Attempt attempt;
    {
        const auto self = weak.lock();
        if (!self) co_return;
        const auto it = self->_pending.constFind(id);
        if (it == self->_pending.constEnd() || it->generation != generation) co_return;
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
        appUnstoredWrites().release(id);
        co_return;
    }
    if (!isDiskFull(failure)) {
        // Another failure is no full disk to wait out; the text stays held for the quit warning.
        logSafe(QStringLiteral("local data: an unstored write failed"), failure);
        self->_pending.remove(id);
        co_return;
    }
    self->schedule(id);
}

std::exception_ptr keptWriteFailure(const std::exception_ptr &failure) {
    return std::make_exception_ptr(AppException(ErrorTextKey::DiskFull, QStringLiteral("disk_full"), failure));
}

bool isDiskFull(const std::exception_ptr &failure) {
    if (!failure) return false;
    const std::shared_ptr<const AppException> error = AppException::from(failure);
    return error && error->code() == QStringLiteral("disk_full");
}

QCoro::Task<void> storeOrKeep(std::shared_ptr<DiskFullWrites> writes, QString id, UnstoredKind kind, QString text,
                              DiskFullWrites::Attempt attempt, DiskFullWrites::Attempt again) {
    std::exception_ptr failure;
    try {
        auto storing = attempt();
        co_await std::move(storing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (writes) writes->drop(id);
        co_return;
    }
    if (writes && isDiskFull(failure)) {
        writes->keep(id, text, again ? std::move(again) : std::move(attempt), kind);
        std::rethrow_exception(keptWriteFailure(failure));
    }
    std::rethrow_exception(failure);
}

const Provider<std::shared_ptr<DiskFullWrites>> diskFullWritesProvider(
    QStringLiteral("diskFullWritesProvider"),
    [](Ref &ref) { return std::make_shared<DiskFullWrites>(ref.watch(timerFactoryProvider)); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::local_db
