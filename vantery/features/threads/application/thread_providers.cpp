/*
 * Derives the thread state, totals and badge count of the current organisation from its local
 * database, and builds the thread store that the actions write through. The organisation id leads
 * to the database, the database to streams, and the totals less the silenced conversations to one
 * badge number. Without an organisation these providers give null, an empty map, zero or the empty
 * store instead of failing. The two actions take the repository and the window's toast data before
 * they wait, because the widget that started them may be gone when the write ends.
 */
#include "vantery/features/threads/application/thread_providers.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/messages/application/timeline/thread_read_marker.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::threads {

const ProviderFamily<std::shared_ptr<sync::ThreadStateStream>, QString> threadStateProvider(
    QStringLiteral("threadStateProvider"), [](Ref &ref, const QString &rootId) -> std::shared_ptr<sync::ThreadStateStream> {
        const std::optional<QString> orgId = ref.watch(local_db::localDataCurrentOrgIdProvider);
        if (!orgId) return nullptr;
        return sync::watchThreadState(ref.watch(local_db::orgDbProvider(*orgId)), rootId);
    });

const Provider<sync::ThreadTotalsMap> currentThreadTotalsProvider(
    QStringLiteral("currentThreadTotalsProvider"), [](Ref &ref) -> sync::ThreadTotalsMap {
        const std::optional<QString> orgId = ref.watch(local_db::localDataCurrentOrgIdProvider);
        if (!orgId) return {};
        // A throw while the totals are looked up counts as having no totals, so the badge built on
        // them falls to 0 instead of failing with them.
        try {
            auto totals = ref.watch(sync::threadTotalsProvider(*orgId));
            return totals && totals->state() ? *totals->state() : sync::ThreadTotalsMap();
        } catch (...) {
            return {};
        }
    });

const ProviderFamily<std::shared_ptr<SilencedStream>, QString> silencedConversationsProvider(
    QStringLiteral("silencedConversationsProvider"), [](Ref &ref, const QString &orgId) {
        auto db = ref.watch(local_db::orgDbProvider(orgId));
        auto map = [](const local_db::SqlResultSet &result) {
            QSet<QString> ids;
            for (const auto &row : result.rows) {
                // A row whose first column is not text, such as NULL, is skipped, and the set
                // folds repeated ids into one.
                if (const auto *id = std::get_if<QString>(&row.front())) ids.insert(*id);
            }
            return ids;
        };
        return std::make_shared<SilencedStream>(
            std::move(db), QStringLiteral("SELECT conversation_id FROM conversation_state WHERE notify_level = 'none'"),
            local_db::SqlArgs{}, QSet<QString>{QStringLiteral("conversation_state")}, std::move(map));
    });

const Provider<int> threadBadgeUnitsProvider(QStringLiteral("threadBadgeUnitsProvider"), [](Ref &ref) {
    const std::optional<QString> orgId = ref.watch(local_db::localDataCurrentOrgIdProvider);
    if (!orgId) return 0;
    const sync::ThreadTotalsMap totals = ref.watch(currentThreadTotalsProvider);
    QSet<QString> silenced;
    // Silencing is optional here: before the first value, or when the lookup throws, the set stays
    // empty and no conversation is left out. With totals A = 2 and B = 3 and B silenced, the
    // result is 2; while the silenced set is unknown it is 5.
    try {
        auto stream = ref.watch(silencedConversationsProvider(*orgId));
        if (stream && stream->state()) silenced = *stream->state();
    } catch (...) {
    }
    int units = 0;
    for (auto it = totals.cbegin(); it != totals.cend(); ++it) {
        if (!silenced.contains(it.key())) units += int(it->badgeThreads);
    }
    return units;
});

const Provider<std::shared_ptr<ThreadInboxRemote>> threadInboxRemoteProvider(
    QStringLiteral("threadInboxRemoteProvider"),
    [](Ref &ref) -> std::shared_ptr<ThreadInboxRemote> {
        ProviderContainer *container = &ref.container();
        // The client is looked up when the remote makes a call, not when it is built. The lambda
        // holds a plain pointer, so the container must outlive the remote.
        return std::make_shared<SupabaseThreadInboxRemote>([container] { return container->read(supabaseClientProvider); });
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<ThreadRepository>> threadRepositoryProvider(
    QStringLiteral("threadRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<ThreadRepository> {
        const std::optional<QString> orgId = ref.watch(local_db::localDataCurrentOrgIdProvider);
        const std::optional<QString> userId = ref.watch(local_db::localDataUserIdProvider);
        // Both ids are needed for a real store: the database and outbox belong to the
        // organisation, and the user id tells the user's own replies from those of others.
        if (!orgId || !userId) {
            return std::make_shared<NoThreads>();
        }
        LocalThreadRepositoryConfig c;
        c.db = ref.watch(local_db::orgDbProvider(*orgId));
        c.outbox = ref.watch(outbox::outboxProvider(*orgId));
        c.orgId = *orgId;
        c.userId = *userId;
        c.remote = ref.watch(threadInboxRemoteProvider);
        c.now = ref.watch(clockProvider);
        return std::make_shared<LocalThreadRepository>(std::move(c));
    },
    ProviderLifetime::KeepAlive);

// The result is a copy, empty in three cases: no stream, a stream without a value yet, and a map
// without this root.
std::optional<ThreadState> myThreadState(ProviderContainer &container, const QString &conversationId,
                                         const QString &rootId) {
    auto states = container.read(threadStatesProvider(conversationId));
    if (!states || !states->state()) return std::nullopt;
    const auto it = states->state()->constFind(rootId);
    return it == states->state()->constEnd() ? std::nullopt : std::optional<ThreadState>(*it);
}

QCoro::Task<void> setThreadFollow(ProviderContainer &container, QWidget *context, QString conversationId,
                                  bool follow, QString rootId) {
    // Everything the outcome needs is taken before waiting.
    std::shared_ptr<ThreadRepository> repo = container.read(threadRepositoryProvider);
    // The toaster and the finished text are fetched while the widget surely exists, so success can
    // still be announced after it closes. A null context leaves the text empty, which later
    // suppresses the toast.
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    const QString done = context ? (follow ? AppFormats::of(context).l10n().threadsFollowedSnackbar()
                                           : AppFormats::of(context).l10n().threadsUnfollowedSnackbar())
                                 : QString();
    // QPointer turns null when the widget is destroyed, so after the wait it tells whether an
    // error still has a place to appear.
    QPointer<QWidget> mounted(context);
    std::exception_ptr failure;
    try {
        auto run = follow ? repo->follow(conversationId, rootId) : repo->unfollow(conversationId, rootId);
        co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (mounted) showErrorToast(mounted, failure);
        co_return;
    }
    if (toaster && !done.isEmpty()) toaster->show(done);
}

QCoro::Task<void> markThreadReadFromMenu(ProviderContainer &container, QWidget *context, QString conversationId,
                                         QString rootId) {
    // This shared pointer sits in the coroutine's frame and keeps the repository alive until the
    // write ends, even if the provider has moved on to another one.
    std::shared_ptr<ThreadRepository> repo = container.read(threadRepositoryProvider);
    QPointer<QWidget> mounted(context);
    std::exception_ptr failure;
    try {
        auto run = repo->markRead(conversationId, rootId);
        co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && mounted) showErrorToast(mounted, failure);
}

namespace {
class RepositoryReadMarker final : public messages::ThreadReadMarker {
public:
    explicit RepositoryReadMarker(std::shared_ptr<ThreadRepository> repo) : _repo(std::move(repo)) {}
    QCoro::Task<void> markThreadRead(QString conversationId, QString rootId, QString messageId) override {
        // The local copy keeps the repository alive through the wait even if this marker is
        // destroyed meanwhile; after the wait no member is touched.
        auto keep = _repo;
        auto run = keep->markRead(std::move(conversationId), std::move(rootId), std::move(messageId));
        co_await std::move(run);
    }

private:
    std::shared_ptr<ThreadRepository> _repo;
};
}  // namespace

std::vector<ProviderOverride> threadsBindingOverrides() {
    // The marker is built over the watched repository, so the timeline's read marks go through the
    // same store as the inbox and menu actions.
    return {messages::threadReadMarkerProvider.overrideWith([](Ref &ref) -> std::shared_ptr<messages::ThreadReadMarker> {
        return std::make_shared<RepositoryReadMarker>(ref.watch(threadRepositoryProvider));
    })};
}

}  // namespace vantery::threads
