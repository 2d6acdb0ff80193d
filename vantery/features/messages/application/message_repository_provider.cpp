/*
 * Chooses the message repository the rest of the application works with. With both an organisation
 * and a user present it is the local one, built from that organisation's database, outbox and sync
 * services with the Supabase repository as its remote; otherwise it is the Supabase repository
 * alone. The three providers watch one another in a chain, so a change at the bottom, such as a
 * new realtime feed, replaces everything above it.
 */
#include "vantery/features/messages/application/message_repository_provider.h"

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/outbox/blobs/outbox_files_provider.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/sync/history/backfiller.h"
#include "vantery/core/sync/history/history_loader.h"
#include "vantery/core/sync/realtime/targeted_fetcher.h"
#include "vantery/features/messages/data/local_message_repository.h"
#include "vantery/features/messages/data/supabase_message_repository.h"

namespace vantery::messages {

const Provider<std::shared_ptr<SupabaseMessageRepository>> supabaseMessageRepositoryProvider(
    QStringLiteral("supabaseMessageRepositoryProvider"), [](Ref &ref) {
        ProviderContainer *container = &ref.container();
        // The feed is watched and the client only read: a new feed builds a new repository,
        // whereas the client is fetched through the container whenever it is needed.
        std::shared_ptr<RealtimeFeed> feed = ref.watch(realtimeFeedProvider);
        SupabaseMessageRepository::ClientReader client = [container] {
            return container->read(supabaseClientProvider);
        };
        return std::make_shared<SupabaseMessageRepository>(std::move(client), std::move(feed));
    });

const Provider<std::shared_ptr<LocalMessageRepository>> localMessageRepositoryProvider(
    QStringLiteral("localMessageRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<LocalMessageRepository> {
        auto remote = ref.watch(supabaseMessageRepositoryProvider);
        const std::optional<QString> orgId = ref.watch(local_db::localDataCurrentOrgIdProvider);
        const std::optional<QString> userId = ref.watch(local_db::localDataUserIdProvider);
        // The organisation id keys the database, outbox and sync providers below, and the user id
        // goes into the configuration, so one without the other is not enough. Null is the signal
        // for messageRepositoryProvider to fall back.
        if (!orgId || !userId) {
            return nullptr;
        }
        LocalMessageRepositoryConfig c;
        // All the services take the same id, which keeps the database, the outbox and the history
        // loading of one repository within one organisation.
        c.db = ref.watch(local_db::orgDbProvider(*orgId));
        c.outbox = ref.watch(outbox::outboxProvider(*orgId));
        c.orgId = *orgId;
        c.userId = *userId;
        c.outboxFiles = ref.watch(outbox::outboxFilesProvider(*orgId));
        // This is the same instance that the fallback hands out, since both come from one
        // provider.
        c.remote = std::move(remote);
        c.backfiller = ref.watch(sync::backfillerProvider(*orgId));
        c.history = ref.watch(sync::historyLoaderProvider(*orgId));
        c.fetcher = ref.watch(sync::targetedFetcherProvider(*orgId));
        c.now = ref.watch(clockProvider);
        // The engine is read at each use, never kept: it lives and dies with the organisation.
        ProviderContainer *container = &ref.container();
        c.syncEngine = [container] { return container->read(sync::currentOrgSyncProvider); };
        return std::make_shared<LocalMessageRepository>(std::move(c));
    });

const Provider<std::shared_ptr<MessageRepository>> messageRepositoryProvider(
    QStringLiteral("messageRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<MessageRepository> {
        // Watching also a null result matters: once an organisation and a user are there, this
        // provider runs again and its readers move from the remote repository to the local one.
        if (auto local = ref.watch(localMessageRepositoryProvider)) {
            return local;
        }
        return ref.watch(supabaseMessageRepositoryProvider);
    });

}  // namespace vantery::messages
