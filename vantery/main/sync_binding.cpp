/*
 * Supplies the sync engine with its feeds and its two-factor check through two provider overrides.
 * channelFeeds turns realtime channels into feed factories, and twoFactorCheck binds
 * twoFactorLockOf to the repository. The closures hold shared pointers taken when the override
 * runs, so they need no Ref later.
 */
#include "vantery/main/sync_binding.h"

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/features/orgs/data/org_event_channels.h"

namespace vantery {

QCoro::Task<std::optional<bool>> twoFactorLockOf(std::shared_ptr<TwoFactorRepository> repository, QString orgId) {
    if (!repository) {
        co_return std::nullopt;
    }
    std::optional<bool> locked;
    try {
        // The call itself is inside the try, so a repository that throws at once is treated like
        // one that fails while awaited: locked stays empty.
        auto reading = repository->status();
        const TwoFactorStatus status = co_await std::move(reading);
        locked = status.blockedIds().contains(orgId);
    } catch (...) {
        logSafe(QStringLiteral("sync: two-factor status not read"), std::current_exception());
    }
    co_return locked;
}

namespace {

std::shared_ptr<const sync::SyncFeedSources> channelFeeds(Ref &ref, const QString &orgId) {
    auto feeds = std::make_shared<sync::SyncFeedSources>();
    std::shared_ptr<ChannelEvents> orgEvents = ref.watch(orgEventsProvider(orgId));
    feeds->makeOrgFeed = [orgEvents] { return channelFeed(orgEvents); };
    // With no user id, makeUserFeed stays unset and the organisation's feed is the one on offer.
    if (const std::optional<QString> userId = ref.watch(local_db::localDataUserIdProvider)) {
        std::shared_ptr<ChannelEvents> userEvents = ref.watch(userEventsProvider(*userId));
        feeds->makeUserFeed = [userEvents] { return channelFeed(userEvents); };
    }
    return feeds;
}

sync::TwoFactorLockCheck twoFactorCheck(Ref &ref) {
    // A null repository is passed on as it is; twoFactorLockOf answers none for it.
    std::shared_ptr<TwoFactorRepository> repository = ref.watch(twoFactorRepositoryProvider);
    return [repository](QString orgId) { return twoFactorLockOf(repository, std::move(orgId)); };
}

}  // namespace

std::vector<ProviderOverride> syncBindingOverrides() {
    return {
        sync::syncFeedSourcesProvider.overrideWith(channelFeeds),
        sync::syncTwoFactorCheckProvider.overrideWith(twoFactorCheck),
    };
}

}  // namespace vantery
