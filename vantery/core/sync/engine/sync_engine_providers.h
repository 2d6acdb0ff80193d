#pragma once

// The providers of the sync engine: one engine per organisation (idle while nobody is signed
// in), the current organisation's engine fed with the foreground and network signals, and
// the hooks through which the other parts of sync and the app plug into the engine.

#include <QCoroTask>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/supabase/app_lifecycle.h"
#include "vantery/core/sync/engine/sync_engine.h"

namespace vantery::sync {

// Whether an organisation is locked by its two-factor requirement; none when the status
// cannot be read. The app binds it to the two-factor status; unbound it answers none, so a
// refused pull never wipes anything.
using TwoFactorLockCheck = std::function<QCoro::Task<std::optional<bool>>(QString orgId)>;
extern const Provider<TwoFactorLockCheck> syncTwoFactorCheckProvider;

// The organisation's and the user's realtime feeds of an organisation's engine, made once per
// engine. Sync knows no channel: the app binds this to the organisation channels; unbound,
// the engine has no feeds.
struct SyncFeedSources {
    std::function<std::unique_ptr<FeedStream>()> makeOrgFeed;
    std::function<std::unique_ptr<FeedStream>()> makeUserFeed;
};
extern const ProviderFamily<std::shared_ptr<const SyncFeedSources>, QString> syncFeedSourcesProvider;

// What the other parts of sync give an organisation's engine (loader, realtime applier and
// feeds, backfiller, project scope loader). The default binds the evictor and the two-factor
// check; each part adds its own here as it lands.
extern const ProviderFamily<std::shared_ptr<const OrgSyncParts>, QString> syncEnginePartsProvider;

// The engine of an organisation; IdleSyncEngine while nobody is signed in. A change of any
// watched value disposes the engine and builds a new one.
extern const ProviderFamily<std::shared_ptr<SyncEngine>, QString> syncEngineProvider;

// Whether the app is in the foreground, after the app's lifecycle.
class SyncForeground final : public Controller<bool> {
    Q_OBJECT
public:
    explicit SyncForeground(AppLifecycleSource *source);
    ~SyncForeground() override;

private:
    std::function<void()> _unlisten;
};
bool isForegroundLifecycle(std::optional<AppLifecycleState> state);
extern const Provider<AppLifecycleSource *> syncLifecycleProvider;
extern const Provider<std::shared_ptr<SyncForeground>> syncForegroundProvider;

// The current organisation's engine, started and fed the foreground, connectivity and
// operating-system network signals; none without a current organisation.
extern const Provider<std::shared_ptr<SyncEngine>> currentOrgSyncProvider;

}  // namespace vantery::sync
