#include "vantery/core/local_db/lifecycle/org_reconciler.h"

#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/org_list_answers.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {

OrgReconciler::OrgReconciler(std::shared_ptr<LocalDatabases> registry, std::shared_ptr<LocalDbLocation> location,
                             QString userId, std::shared_ptr<LocalDataWiper> wiper,
                             std::shared_ptr<const OrgListAnswers> answers)
    : _registry(std::move(registry)),
      _location(std::move(location)),
      _userId(std::move(userId)),
      _wiper(std::move(wiper)),
      _answers(std::move(answers)) {}

void OrgReconciler::add(OrgsOnDevice snapshot) {
    _chain = SharedTask<bool>::start(applyAfter(shared_from_this(), _chain, std::move(snapshot)));
}

QCoro::Task<void> OrgReconciler::idle() {
    const SharedTask<bool> chain = _chain;
    if (chain) {
        co_await chain.wait();
    }
}

QCoro::Task<bool> OrgReconciler::applyAfter(std::shared_ptr<OrgReconciler> self, SharedTask<bool> previous,
                                            OrgsOnDevice next) {
    if (previous) {
        co_await previous.wait();  // never fails: each application catches its own error
    }
    try {
        co_await self->apply(std::move(next));
    } catch (...) {
        logSafe(QStringLiteral("local data: applying the org list failed"), std::current_exception());
    }
    co_return true;
}

// await-safe: only apply awaits it, which applyAfter runs holding `self`, a shared_ptr of this
QCoro::Task<bool> OrgReconciler::wipe(QString orgId) {
    try {
        co_await _wiper->wipeOrgFiles(_userId, orgId);
    } catch (...) {
        logSafe(QStringLiteral("local data: wiping an org that left failed; will retry"), std::current_exception());
        _failed.insert(orgId);
        co_return false;
    }
    _failed.remove(orgId);
    _suspected.remove(orgId);
    co_return true;
}

bool OrgReconciler::confirmedMissing(const QString &orgId) const {
    return _answers && _answers->missingTwiceAFetchApart(_userId, orgId);
}

void OrgReconciler::askAgainFor(const QString &orgId) {
    if (!_answers || _askedAgain.contains(orgId)) return;
    _askedAgain.insert(orgId);
    _answers->askAgain(_userId);
}

// await-safe: only applyAfter awaits it, holding `self`, a shared_ptr of this, until it ends
QCoro::Task<void> OrgReconciler::apply(OrgsOnDevice next) {
    if (_disposed) {
        co_return;
    }
    // A list without any membership is as likely a list not loaded yet as a user who left
    // everything; wiping on it could take every organisation with its unsent writes. It is
    // not remembered either, so the next real list is compared with the last real one.
    const bool listKnown = !next.offlineMaxDays.isEmpty();
    const std::optional<OrgsOnDevice> previous = _previous;
    if (listKnown) {
        _previous = next;
    }
    QSet<QString> wiped;

    if (listKnown) {
        // Members again: failed wipes are not retried for them.
        for (auto it = _failed.begin(); it != _failed.end();) {
            it = next.offlineMaxDays.contains(*it) ? _failed.erase(it) : std::next(it);
        }
        const QSet<QString> retry = _failed;
        for (const QString &orgId : retry) {
            if (_disposed) {
                co_return;
            }
            if (co_await wipe(orgId)) {
                wiped.insert(orgId);
            }
        }
        // Organisations whose membership ended: in an earlier list, and missing from two
        // org-list answers a fetch apart.
        QStringList ended;
        if (previous) {
            ended = previous->offlineMaxDays.keys();
        }
        for (const QString &orgId : std::as_const(_suspected)) {
            if (!ended.contains(orgId)) {
                ended << orgId;
            }
        }
        for (const QString &orgId : ended) {
            if (_disposed) {
                co_return;
            }
            if (next.offlineMaxDays.contains(orgId)) {
                _suspected.remove(orgId);
                continue;
            }
            if (wiped.contains(orgId) || _failed.contains(orgId)) {
                continue;
            }
            if (!confirmedMissing(orgId)) {
                _suspected.insert(orgId);
                askAgainFor(orgId);
                continue;
            }
            if (co_await wipe(orgId)) {
                wiped.insert(orgId);
            }
        }
    }

    // The first list of a run sweeps too: a copy left by a run that never heard twice that its
    // organisation was gone (a removal while the app was closed) is found and asked about.
    const bool sweep =
        listKnown && next.hasNames &&
        (!previous || !wiped.isEmpty() || next.latestFetchedAt.value_or(0) > previous->latestFetchedAt.value_or(0));
    QStringList onDisk;
    if (sweep || !next.keepOnDevice) {
        onDisk = co_await _location->orgIds(_userId);
    }
    if (sweep) {
        const QSet<QString> open = _registry->openOrgIds();
        for (const QString &orgId : onDisk) {
            if (_disposed) {
                co_return;
            }
            if (next.offlineMaxDays.contains(orgId) || wiped.contains(orgId) || open.contains(orgId) ||
                _registry->currentOrg() == std::optional<QString>(orgId)) {
                continue;
            }
            if (!confirmedMissing(orgId)) {
                askAgainFor(orgId);
                continue;
            }
            if (co_await wipe(orgId)) {
                wiped.insert(orgId);
            }
        }
    }

    // Memory-only mode: members first, then whatever else is on disk.
    QStringList orgs = next.offlineMaxDays.keys();
    for (const QString &orgId : onDisk) {
        if (!next.offlineMaxDays.contains(orgId)) {
            orgs << orgId;
        }
    }
    for (const QString &orgId : orgs) {
        if (_disposed) {
            co_return;
        }
        if (wiped.contains(orgId) || _failed.contains(orgId)) {
            continue;
        }
        const bool member = next.offlineMaxDays.contains(orgId);
        const bool inMemory = !next.keepOnDevice || (member && next.offlineMaxDays.value(orgId) == 0);
        if (member || inMemory) {
            _registry->setInMemory(orgId, inMemory, _userId);
        }
    }
}

const Provider<bool> localDataReconciliationProvider(
    QStringLiteral("localDataReconciliationProvider"),
    [](Ref &ref) {
        const std::optional<QString> userId = ref.watch(localDataUserIdProvider);
        std::shared_ptr<UserDatabase> userDb = ref.watch(userDbProvider);
        if (!userId || !userDb) {
            return false;
        }
        auto reconciler = std::make_shared<OrgReconciler>(ref.read(localDatabasesProvider),
                                                          ref.read(localDbLocationProvider), *userId,
                                                          ref.read(localDataWiperProvider), ref.read(orgListAnswersProvider));
        std::shared_ptr<OrgsOnDeviceWatch> watch = watchOrgsOnDevice(userDb);
        QObject::connect(watch.get(), &OrgsOnDeviceWatch::snapshot,
                         [reconciler](const OrgsOnDevice &orgs) { reconciler->add(orgs); });
        ref.onDispose([reconciler, watch] {
            reconciler->dispose();
            QObject::disconnect(watch.get(), nullptr, nullptr, nullptr);
        });
        return true;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::local_db
