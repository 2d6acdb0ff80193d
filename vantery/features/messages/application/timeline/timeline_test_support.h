/*
 * Builds a self-contained device for timeline tests: a real local repository over a test database,
 * with a provider container whose overrides point the timeline at it. Requests for older history
 * go from the repository to the backfiller, which reads the same repository's rows back, or
 * answers from a preset message list. Connectivity and sign-in live in shared values that the
 * overrides read when they run, so changing one takes effect in the container only after its
 * provider is invalidated. Repository and container read the same adjustable clock.
 */
#pragma once

// A device with the message store behind the providers the timeline reads, a history
// stand-in that pages from the local rows (or fails, or waits), and a switch for being
// offline. Test code only.

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/sync/api/sync_api.h"
#include "vantery/core/sync/history/backfiller.h"
#include "vantery/core/sync/history/history_loader.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/messages/application/message_repository_provider.h"
#include "vantery/features/messages/application/timeline/conversation_controllers.h"
#include "vantery/features/messages/data/message_store_test_support.h"

namespace vantery::messages::test_support {

// Pages older history out of the local rows, newest first.
class LocalRowsBackfiller final : public sync::Backfiller {
public:
    // Returns the repository to page from. It must be set before older() runs without a server
    // list.
    std::function<LocalMessageRepository *()> repo;
    int calls = 0;
    bool fail = false;
    std::shared_ptr<Latch> gate;  // when set, each page waits for it
    // When set, pages come from these messages as the backend answers them, not stored.
    std::optional<QList<Message>> server;

    // Reports done at once, so history arrives only through older().
    QCoro::Task<sync::BackfillOutcome> step() override { co_return sync::BackfillOutcome::done; }
    QCoro::Task<sync::HistoryPage> older(QString conversationId, MessageCursor cursor,
                                         std::optional<QString> rootId) override {
        // Counted before the wait and the failure, so a test can see a request that is still held
        // or that ends in an error.
        ++calls;
        // The local copy keeps the latch alive if a test clears or replaces gate while this page
        // is waiting.
        if (std::shared_ptr<Latch> g = gate) {
            auto waiting = g->wait();
            co_await std::move(waiting);
        }
        // Checked after the wait, so a test can hold a page and then decide that it fails.
        if (fail) {
            throw std::runtime_error("backend unreachable");
        }
        if (server) {
            sync::HistoryPage page;
            for (const Message &m : *server) {
                // Every message before the cursor goes into one page, in the order of the server
                // list and without a page size cut.
                if (MessageCursor{m.createdAtMicros, m.id}.isBefore(cursor)) page.messages.append(m);
            }
            page.stored = false;
            co_return page;
        }
        MessageCursor start{0, QString()};
        auto reading = repo()->readRange(conversationId, start, rootId, cursor);
        MessageRange range = co_await std::move(reading);
        QList<Message> rows = range.messages;
        // Newest first, so that the cut below keeps the rows nearest the cursor and leaves the
        // oldest for a later page.
        std::sort(rows.begin(), rows.end(),
                  [](const Message &a, const Message &b) { return a.createdAtMicros > b.createdAtMicros; });
        sync::HistoryPage page;
        // Exactly kPageSize rows mean nothing older is left; one more sets hasOlder, and the
        // oldest row stays out of this page.
        page.hasOlder = rows.size() > MessageRepository::kPageSize;
        page.messages = rows.mid(0, MessageRepository::kPageSize);
        page.stored = true;
        co_return page;
    }
};

// Callbacks hold the address of d, so the device has to stay where it was built. The unique
// pointer rules out copying and the declared destructor rules out an implicit move.
struct TimelineDevice {
    StoreDevice d;
    std::shared_ptr<LocalRowsBackfiller> history = std::make_shared<LocalRowsBackfiller>();
    std::shared_ptr<LocalMessageRepository> repo;
    std::shared_ptr<ConnectivityState> connectivity = std::make_shared<ConnectivityState>(ConnectivityState::online);
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<bool> signedIn = std::make_shared<bool>(true);

    explicit TimelineDevice(std::vector<ProviderOverride> extra = {}) {
        // Lets go of the store that came with d, since a repository of its own is built below over
        // the same database and queue.
        d.store.reset();
        LocalMessageRepositoryConfig c;
        c.db = d.org.db;
        c.outbox = d.queue;
        c.orgId = vantery::test::kOrgId;
        c.userId = vantery::test::kBobId;
        c.remote = d.remote;
        c.backfiller = history;
        sync::HistoryLoaderConfig h;
        h.db = d.org.db;
        h.api = std::make_shared<sync::SupabaseSyncApi>(d.org.client.get());
        auto state = connectivity;
        // Captures the shared value, not the device, and reads it on each call, so the loader sees
        // a change without any invalidation.
        h.connectivity = [state] { return *state; };
        c.history = std::make_shared<sync::HistoryLoader>(std::move(h));
        StoreDevice *dev = &d;
        c.now = [dev] { return local_db::fromMicros(dev->clock); };
        repo = std::make_shared<LocalMessageRepository>(std::move(c));
        LocalMessageRepository *raw = repo.get();
        // A raw pointer, because the repository's config holds this backfiller and a shared
        // pointer back could make a cycle that frees neither.
        history->repo = [raw] { return raw; };
        auto r = repo;
        auto conn = connectivity;
        std::vector<ProviderOverride> o;
        auto in = signedIn;
        o.push_back(localMessageRepositoryProvider.overrideWith(
            [r, in](Ref &) { return *in ? r : std::shared_ptr<LocalMessageRepository>(); }));
        o.push_back(messageRepositoryProvider.overrideWith([r](Ref &) -> std::shared_ptr<MessageRepository> { return r; }));
        o.push_back(supabaseMessageRepositoryProvider.overrideWithValue(d.remote));
        o.push_back(connectivityProvider.overrideWith([conn](Ref &) { return *conn; }));
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(vantery::test::kBobId)));
        o.push_back(clockProvider.overrideWithValue(NowFn([dev] { return local_db::fromMicros(dev->clock); })));
        o.insert(o.end(), extra.begin(), extra.end());
        container = std::make_unique<ProviderContainer>(std::move(o));
    }
    ~TimelineDevice() {
        // The container goes first, while the repository, clock and database its providers refer
        // to still exist; events left in the queue then run before those members are destroyed.
        container.reset();
        vantery::test::drainEvents();
    }

    // Whether the store is open to the views: a session that ends closes it.
    void setSignedIn(bool in) {
        *signedIn = in;
        // The container can't see a write to a plain bool, so the provider must be invalidated
        // after it to run its override again.
        container->invalidate(localMessageRepositoryProvider);
    }

    void setConnectivity(ConnectivityState state) {
        *connectivity = state;
        container->invalidate(connectivityProvider);
    }

    // `count` top-level rows "<prefix>NNN", one millisecond apart from `from`, in one transaction.
    void rows(const QString &prefix, int count, qint64 from, const QString &conversation = vantery::test::kGeneralId) {
        // The values bind by position and must follow the question marks. With prefix "m", count 3
        // and from 1000000, n runs 0 to 2 and gives m000 at 1000000, m001 at 1001000 and m002 at
        // 1002000. Ids sort in time order up to 1000 rows, as a fourth digit breaks the padding.
        d.org.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                                  "INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, created_at, "
                                  "local_state) SELECT ? || printf('%03d', i), ?, ?, ?, 'text', 'body', ? + i * 1000, "
                                  "'synced' FROM n"),
                   {count - 1, prefix, vantery::test::kOrgId, conversation, vantery::test::kAliceId, from});
    }
};

}  // namespace vantery::messages::test_support
