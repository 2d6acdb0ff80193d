#include "vantery/core/local_db/lifecycle/disk_full_writes.h"

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/lifecycle/disk_full_state.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/account_prefs.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {

DiskFullWrites::DiskFullWrites(std::shared_ptr<TimerFactory> timers, OwnerReader current)
    : _timers(std::move(timers)), _current(std::move(current)) {}

void DiskFullWrites::keep(const QString &id, const std::optional<KeptOwner> &owner, const QString &text,
                          Attempt attempt, UnstoredKind kind) {
    appUnstoredWrites().hold(id, text, kind, owner ? owner->userId : QString(), owner ? owner->orgId : QString());
    Pending &p = _pending[id];
    p.attempt = std::move(attempt);
    p.generation = ++_generation;
    p.owner = owner;
    p.failedOtherwise = false;
    schedule(id);
}

void DiskFullWrites::accountChanged(const std::optional<QString> &userId) {
    if (userId) {
        for (const QString &id : appUnstoredWrites().releaseAllBut(*userId)) _pending.remove(id);
        for (auto it = _pending.begin(); it != _pending.end();) {
            if (it->owner && it->owner->userId != *userId) {
                it = _pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    appUnstoredWrites().setAccount(userId);
}

QList<int> DiskFullWrites::letGoOf(const QString &userId, const std::optional<QString> &orgId, bool told) {
    _endings.append({userId, orgId});
    const QStringList ids = appUnstoredWrites().idsOf(userId, orgId);
    const QList<int> counts = appUnstoredWrites().countsByKind(ids);
    for (const QString &id : ids) drop(id);
    if (!ids.isEmpty() && !told) Q_EMIT appUnstoredWrites().lost(userId, counts);
    return counts;
}

bool DiskFullWrites::letGoSince(int mark, const std::optional<KeptOwner> &owner) const {
    if (!owner) return false;
    for (int i = std::max(mark, 0); i < _endings.size(); ++i) {
        const auto &[user, org] = _endings[i];
        if (user == owner->userId && (!org || *org == owner->orgId)) return true;
    }
    return false;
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
        // Only its own account stores it, in its own organisation: until they are back it waits.
        if (!self->onScreen(it->owner)) {
            self->schedule(id);
            co_return;
        }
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
    // Whatever else failed (a store closed under it, a row a sign-in brings back later), the
    // write is still the user's only copy: it stays counted and is tried again, never dropped
    // while the quit warning still offers its text.
    Pending &pending = self->_pending[id];
    if (!isDiskFull(failure) && !pending.failedOtherwise) {
        pending.failedOtherwise = true;
        logSafe(QStringLiteral("local data: an unstored write failed, tried again"), failure);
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

QCoro::Task<void> storeOrKeep(std::shared_ptr<DiskFullWrites> writes, std::optional<KeptOwner> owner, QString id,
                              UnstoredKind kind, QString text, DiskFullWrites::Attempt attempt,
                              DiskFullWrites::Attempt again) {
    if (writes && !writes->onScreen(owner)) {
        // The same account switched to another of its organisations while the write was on its
        // way (a screen saving as it closes): the write is its own organisation's, held until
        // that one is back. Only a try that reads its store anew can wait that long.
        const std::optional<KeptOwner> now = writes->owner();
        if (owner && now && now->userId == owner->userId && again) {
            writes->keep(id, owner, text, std::move(again), kind);
            throw KeptForItsOrganisation();
        }
        throw KeptWriteWaits();
    }
    const int endings = writes ? writes->endings() : 0;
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
    // Its account or organisation went while the try ran: it was named as lost then, and a write
    // kept now would be counted for a place the user cannot open again.
    if (writes && isDiskFull(failure) && !writes->letGoSince(endings, owner)) {
        writes->keep(id, owner, text, again ? std::move(again) : std::move(attempt), kind);
        std::rethrow_exception(keptWriteFailure(failure));
    }
    std::rethrow_exception(failure);
}

const Provider<std::shared_ptr<DiskFullWrites>> diskFullWritesProvider(
    QStringLiteral("diskFullWritesProvider"),
    [](Ref &ref) {
        ProviderContainer *container = &ref.container();
        DiskFullWrites::OwnerReader current = [container]() -> std::optional<KeptOwner> {
            const std::optional<QString> user = container->read(localDataUserIdProvider);
            const std::optional<QString> org = container->read(localDataCurrentOrgIdProvider);
            if (!user || !org) return std::nullopt;
            return KeptOwner{*user, *org};
        };
        auto writes = std::make_shared<DiskFullWrites>(ref.watch(timerFactoryProvider), std::move(current));
        writes->accountChanged(ref.read(localDataUserIdProvider));
        std::weak_ptr<DiskFullWrites> weak = writes;
        ref.listen<std::optional<QString>>(
            localDataUserIdProvider, [weak, container](const std::optional<QString> &user) {
                // The disk's state was that of the last account's organisation.
                appDiskFullState().set(false);
                if (const auto w = weak.lock()) w->accountChanged(user);
                // Nor does the device keep the habits of another account than the one signed in.
                if (user) {
                    auto forgetting = forgetOtherAccounts(container->read(prefsStoreProvider), *user);
                    Q_UNUSED(forgetting);
                }
            });
        return writes;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::local_db
