/*
 * Builds each organisation's sync engine from watched providers and drives the current one from
 * outside signals. One provider collects the optional hooks, such as loaders, evictor, event
 * applier and feed factories. The engine provider copies them into a config, creates the engine,
 * and points the realtime link at it through weak references. The current-organisation provider
 * then sets the foreground state, subscribes to connectivity and operating-system network changes,
 * and starts the engine last, so no signal is missed. Engine work runs in coroutines whose tasks
 * are often dropped, so these helpers hold their engine by shared pointer and two of them log
 * failures themselves.
 */
#include "vantery/core/sync/engine/sync_engine_providers.h"

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/retention/db_evictor.h"
#include "vantery/core/local_db/retention/storage_policy.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/history/backfiller.h"
#include "vantery/core/sync/initial_load/org_loader.h"
#include "vantery/core/sync/projects/project_scope_loader.h"
#include "vantery/core/sync/realtime/realtime_applier.h"

namespace vantery::sync {

namespace {

// Completes with no value, which the engine takes as "cannot be read"; answering false would
// instead be a definite "not locked" and let a refused pull go on towards a wipe.
QCoro::Task<std::optional<bool>> unknownLock(QString) { co_return std::nullopt; }

// Takes the evictor by value so that the coroutine frame owns it while suspended. A lambda that
// was itself the coroutine would lose its captures if the hook were destroyed during the run.
QCoro::Task<void> runEvictor(std::shared_ptr<local_db::Evictor> evictor) {
    auto running = evictor->run();
    co_await std::move(running);
}

// The caller drops the returned task, so an exception from start() would reach nobody; it is
// caught and logged here. The engine and the id are parameters by value because both are used
// after the first suspension.
QCoro::Task<void> startLogged(std::shared_ptr<SyncEngine> engine, QString orgId) {
    try {
        auto starting = engine->start();
        co_await std::move(starting);
    } catch (...) {
        logSafe(QStringLiteral("sync: the engine for ") + orgId + QStringLiteral(" stopped"), std::current_exception());
    }
}

// The organisation loader, the project scope loader and the history backfiller.
void bindLoaders(Ref &ref, const QString &orgId, OrgSyncParts &parts) {
    // Without a loader these hooks keep their defaults. With one, each lambda owns a share of it,
    // so the loader lives as long as any copy of the parts.
    if (std::shared_ptr<OrgLoader> loader = ref.watch(orgLoaderProvider(orgId))) {
        parts.rebuild = [loader](QString cursor, std::optional<SyncMembership> membership, SeenReadStates seen) {
            return loader->rebuild(std::move(cursor), std::move(membership), std::move(seen));
        };
        parts.fetchConversations = [loader](QStringList ids) { return loader->fetchConversations(std::move(ids)); };
        parts.fetchInitiatives = [loader](QStringList ids) { return loader->fetchInitiatives(std::move(ids)); };
        parts.loadConversations = [loader](QStringList ids) { return loader->loadConversations(std::move(ids)); };
        parts.loadConversation = [loader](QString id) { return loader->loadConversation(std::move(id)); };
    }
    if (std::shared_ptr<ProjectScopeLoader> projects = ref.watch(projectScopeLoaderProvider(orgId))) {
        parts.loadMissingWork = [projects] { return projects->loadMissing(); };
        parts.loadChannel = [projects](QString id) { return projects->loadChannel(std::move(id)); };
    }
    if (std::shared_ptr<Backfiller> backfiller = ref.watch(backfillerProvider(orgId))) {
        parts.backfillStep = [backfiller] { return runBackfillStep(backfiller); };
    }
}

// --- Realtime: the organisation's channels through its applier, and the link through which
// the applier and the project feeds reach this engine.
QCoro::Task<void> confirmLogged(std::weak_ptr<OrgSyncEngine> weak, QString reason) {
    // The lock is held for the whole coroutine, so the engine cannot be destroyed between the
    // check and the log line that reads its orgId().
    auto engine = weak.lock();
    if (!engine) {
        co_return;
    }
    try {
        auto confirming = engine->confirmAccessLoss(std::move(reason));
        co_await std::move(confirming);
    } catch (...) {
        logSafe(QStringLiteral("sync: ") + engine->orgId() + QStringLiteral(" access check failed"),
                std::current_exception());
    }
}

// Has no catch, unlike confirmLogged: the task is returned through the link, so a failure reaches
// whoever awaits it. With the engine gone it completes at once and the id is ignored.
QCoro::Task<void> ensureWith(std::weak_ptr<OrgSyncEngine> weak, QString conversationId) {
    if (auto engine = weak.lock()) {
        auto ensuring = engine->ensureConversation(std::move(conversationId));
        co_await std::move(ensuring);
    }
}

QCoro::Task<void> pullWith(std::weak_ptr<OrgSyncEngine> weak, QString reason) {
    if (auto engine = weak.lock()) {
        auto pulling = engine->pullNow(std::move(reason));
        co_await std::move(pulling);
    }
}

// Both watched values are used directly, so their providers must yield an object. An absence of
// feeds is expressed by empty functions inside the sources, not by a null pointer.
void bindRealtimeParts(Ref &ref, const QString &orgId, OrgSyncParts &parts) {
    std::shared_ptr<RealtimeApplier> applier = ref.watch(realtimeApplierProvider(orgId));
    parts.applyEvent = [applier](FeedEvent event) { return applier->apply(std::move(event)); };
    std::shared_ptr<const SyncFeedSources> feeds = ref.watch(syncFeedSourcesProvider(orgId));
    parts.makeOrgFeed = feeds->makeOrgFeed;
    parts.makeUserFeed = feeds->makeUserFeed;
}

// Must run for every new engine, because the link still holds the functions of the engine before
// it. A strong capture here would keep a replaced engine alive for as long as the link kept the
// function.
void linkRealtimeEngine(Ref &ref, const QString &orgId, const std::shared_ptr<OrgSyncEngine> &engine) {
    // Read rather than watched, so a change of the link does not itself dispose and rebuild the
    // engine.
    std::shared_ptr<RealtimeEngineLink> link = ref.read(realtimeEngineLinkProvider(orgId));
    std::weak_ptr<OrgSyncEngine> weak = engine;
    link->ensureConversation = [weak](QString conversationId) { return ensureWith(weak, std::move(conversationId)); };
    link->pullNow = [weak](QString reason) { return pullWith(weak, std::move(reason)); };
    link->membershipEnded = [weak](QString reason) {
        // This callback returns nothing to await, which is why the coroutine behind it catches and
        // logs its own exceptions.
        auto confirming = confirmLogged(weak, std::move(reason));
        Q_UNUSED(confirming);  // runs on by itself
    };
    // The functions hold the engine weakly: once it is gone they do nothing, and the next
    // engine of the organisation replaces them.
}
// --- end of realtime

QCoro::Task<void> disposeEngine(std::shared_ptr<OrgSyncEngine> engine) {
    // The shared pointer in this frame keeps the engine alive until its asynchronous dispose has
    // finished, even though the provider has dropped its own by then.
    auto disposing = engine->dispose();
    co_await std::move(disposing);
}

}  // namespace

const Provider<TwoFactorLockCheck> syncTwoFactorCheckProvider(
    QStringLiteral("syncTwoFactorCheckProvider"), [](Ref &) { return TwoFactorLockCheck(unknownLock); },
    ProviderLifetime::KeepAlive);

// Both functions of a default-constructed value are empty; the engine provider tests them before
// calling, so no feed is made.
const ProviderFamily<std::shared_ptr<const SyncFeedSources>, QString> syncFeedSourcesProvider(
    QStringLiteral("syncFeedSourcesProvider"),
    [](Ref &, const QString &) { return std::make_shared<const SyncFeedSources>(); });

const ProviderFamily<std::shared_ptr<const OrgSyncParts>, QString> syncEnginePartsProvider(
    QStringLiteral("syncEnginePartsProvider"), [](Ref &ref, const QString &orgId) {
        auto parts = std::make_shared<OrgSyncParts>();
        // Watched, so another evictor means new parts, and through them a new engine.
        std::shared_ptr<local_db::Evictor> evictor = ref.watch(local_db::evictorProvider(orgId));
        if (evictor) {
            parts->evict = [evictor] { return runEvictor(evictor); };
        }
        parts->twoFactorLocked = ref.watch(syncTwoFactorCheckProvider);
        bindLoaders(ref, orgId, *parts);
        bindRealtimeParts(ref, orgId, *parts);
        // Shared as const from here on: everything has to be bound before this line, and an engine
        // takes its own copy.
        return std::shared_ptr<const OrgSyncParts>(std::move(parts));
    });

const ProviderFamily<std::shared_ptr<SyncEngine>, QString> syncEngineProvider(
    QStringLiteral("syncEngineProvider"), [](Ref &ref, const QString &orgId) -> std::shared_ptr<SyncEngine> {
        const std::optional<QString> userId = ref.watch(local_db::localDataUserIdProvider);
        // Signed out there is no user to open databases for, so none of the watches below take
        // place. The watch above brings the build back here once somebody signs in.
        if (!userId) {
            return std::make_shared<IdleSyncEngine>();
        }
        OrgSyncEngineConfig config;
        config.orgId = orgId;
        config.userId = *userId;
        config.db = ref.watch(local_db::orgDbProvider(orgId));
        config.userDb = ref.watch(local_db::userDbProvider);
        config.api = ref.watch(syncApiProvider);
        config.wiper = ref.watch(local_db::localDataWiperProvider);
        config.connectivity = ref.watch(connectivitySignalsProvider);
        config.timers = ref.watch(timerFactoryProvider);
        config.now = ref.watch(clockProvider);
        // Copies the parts out of the shared const object, so moving the config into the engine
        // leaves the provider's value intact for the next build.
        config.parts = *ref.watch(syncEnginePartsProvider(orgId));
        // Calling an empty std::function throws, hence the test. Each build calls the factory
        // anew, since the engine becomes the sole owner of the stream.
        if (config.parts.makeOrgFeed) {
            config.orgFeed = config.parts.makeOrgFeed();
        }
        if (config.parts.makeUserFeed) {
            config.userFeed = config.parts.makeUserFeed();
        }
        auto engine = std::make_shared<OrgSyncEngine>(std::move(config));
        // Linked before the engine is returned, so the link already points at it when
        // currentOrgSyncProvider starts it.
        linkRealtimeEngine(ref, orgId, engine);
        // The strong capture guarantees that an engine is still there to dispose, whoever else has
        // released it. Nothing waits for the disposal, so the next engine may be built while it
        // runs.
        ref.onDispose([engine] { disposeEngine(engine); });
        return engine;
    });

// An unknown state counts as foreground, so a platform that has not reported yet still syncs. For
// example none, resumed and inactive give true; hidden and paused give false.
bool isForegroundLifecycle(std::optional<AppLifecycleState> state) {
    return !state || *state == AppLifecycleState::resumed || *state == AppLifecycleState::inactive;
}

// The starting value comes from the source's current state, as the listener below covers only
// later changes.
SyncForeground::SyncForeground(AppLifecycleSource *source)
    : Controller<bool>(isForegroundLifecycle(source->current())) {
    // The handler captures this, so it must not outlive the object; the destructor calls the
    // returned function to end it.
    _unlisten = source->listen([this](AppLifecycleState state) { setState(isForegroundLifecycle(state)); });
}

SyncForeground::~SyncForeground() {
    if (_unlisten) {
        _unlisten();
    }
}

// Hands out a plain pointer to the application's source without owning it. Going through a
// provider lets another source be substituted, as the provider tests do.
const Provider<AppLifecycleSource *> syncLifecycleProvider(
    QStringLiteral("syncLifecycleProvider"), [](Ref &) { return &appLifecycleSource(); }, ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<SyncForeground>> syncForegroundProvider(QStringLiteral("syncForegroundProvider"),
                                                                       [](Ref &ref) {
                                                                           return std::make_shared<SyncForeground>(
                                                                               ref.watch(syncLifecycleProvider));
                                                                       });

const Provider<std::shared_ptr<SyncEngine>> currentOrgSyncProvider(
    QStringLiteral("currentOrgSyncProvider"),
    [](Ref &ref) -> std::shared_ptr<SyncEngine> {
        const std::optional<QString> orgId = ref.watch(local_db::localDataCurrentOrgIdProvider);
        if (!orgId) {
            return nullptr;
        }
        std::shared_ptr<SyncEngine> engine = ref.watch(syncEngineProvider(*orgId));
        std::weak_ptr<SyncEngine> weak = engine;
        // The cast fails for the idle engine, which therefore gets no foreground signal; the
        // network listeners below are attached to either kind.
        if (auto org = std::dynamic_pointer_cast<OrgSyncEngine>(engine)) {
            std::weak_ptr<OrgSyncEngine> weakOrg = org;
            ref.listen<std::shared_ptr<SyncForeground>>(syncForegroundProvider,
                                                        [weakOrg](const std::shared_ptr<SyncForeground> &foreground) {
                                                            if (auto e = weakOrg.lock()) {
                                                                e->setForeground(foreground->state());
                                                            }
                                                        });
            // Listening reports changes only, so the present state is passed on here, before the
            // start at the end decides about timers.
            org->setForeground(ref.read(syncForegroundProvider)->state());
        }
        // The last known state lives in a shared box because two listeners use it: this one to
        // detect the change to online, the operating-system one to see whether the app is online
        // already.
        auto connectivity = std::make_shared<std::optional<ConnectivityState>>(ref.read(connectivityProvider));
        ref.listen<ConnectivityState>(connectivityProvider, [weak, connectivity](const ConnectivityState &next) {
            const std::optional<ConnectivityState> before = *connectivity;
            *connectivity = next;
            // Only a change into online pulls: offline to online does, online to online does not.
            if (next == ConnectivityState::online && before && *before != ConnectivityState::online) {
                if (auto e = weak.lock()) {
                    e->pullNow(QStringLiteral("reconnected"));
                }
            }
        });
        // Remembers the system's previous answer. It is filled in only after the listener is
        // attached, and stays empty while the system has not answered.
        auto lastOs = std::make_shared<std::optional<bool>>();
        ref.listen<std::shared_ptr<OsNetworkController>>(
            osNetworkProvider, [weak, lastOs, connectivity](const std::shared_ptr<OsNetworkController> &network) {
                const std::optional<bool> before = *lastOs;
                const std::optional<bool> now = network->state();
                *lastOs = now;
                // A pull needs two known, differing answers. None then true is a first answer and
                // does nothing; true then false pulls; true, none, false does not, because the
                // none was stored in between.
                if (!before || !now || *before == *now) {
                    return;
                }
                auto e = weak.lock();
                if (!e) {
                    return;
                }
                if (*now) {
                    // If requests are getting through although the system reported no network, its
                    // return is no news and starts no pull.
                    if (*connectivity != std::optional<ConnectivityState>(ConnectivityState::online)) {
                        e->pullNow(QStringLiteral("os_network_back"));
                    }
                } else {
                    // Pulling without a network looks odd but is the probe: its failure turns the
                    // app offline, while a success shows that the system's report does not matter.
                    e->pullNow(QStringLiteral("os_network_gone"));
                }
            });
        *lastOs = ref.read(osNetworkProvider)->state();
        // Started last, once the foreground state is set and the listeners are attached. The task
        // is dropped and the engine returned at once, so callers may see it before its first pull.
        startLogged(engine, *orgId);
        return engine;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::sync
