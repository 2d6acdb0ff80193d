/*
 * Supplies the repository for the apps admin calls and a way to start a sync pull after such a
 * call. The pull runs on its own: pullAppsNow() returns without waiting and reports no failure.
 */
#include "vantery/features/apps/application/apps_admin_providers.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"

namespace vantery::apps {

const Provider<std::shared_ptr<AppsAdminRepository>> appsAdminRepositoryProvider(
    QStringLiteral("appsAdminRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<AppsAdminRepository> {
        ProviderContainer *c = &ref.container();
        return std::make_shared<SupabaseAppsAdminRepository>([c] { return c->read(supabaseClientProvider); });
    },
    ProviderLifetime::KeepAlive);

namespace {
// Takes the engine and the reason by value, so both last until the pull ends. Nobody awaits this
// task, so a failure has to be caught inside it.
QCoro::Task<void> pullQuietly(std::shared_ptr<sync::SyncEngine> engine, QString reason) {
    try {
        auto pulling = engine->pullNow(reason);
        co_await std::move(pulling);
    } catch (...) {
        // The rows arrive with the next pull.
    }
}
}  // namespace

void pullAppsNow(ProviderContainer &container, const QString &reason) {
    std::shared_ptr<sync::SyncEngine> engine;
    try {
        engine = container.read(sync::currentOrgSyncProvider);
    } catch (...) {
    }
    // Covers both a provider that threw and one that gave no engine: there is nothing to pull
    // with.
    if (!engine) return;
    auto pulling = pullQuietly(engine, reason);
    Q_UNUSED(pulling);
}

}  // namespace vantery::apps
