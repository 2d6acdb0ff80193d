/*
 * Fills in older chat history in the background, one page per step. A step first checks that the
 * loader is online, then weighs stored bytes against the cap, picks one conversation and fetches a
 * page of its top-level messages, and each stage can end the step early with its own outcome.
 * Calls that overlap share one running step through `_inFlight`, while reader-driven paging goes
 * straight to the loader. The provider at the end joins one organisation's databases, loader and
 * phone rule into a backfiller.
 */
#include "vantery/core/sync/history/backfiller.h"

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/retention/usage.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::sync {

namespace {
// Both pointers are taken by value, so the coroutine frame keeps the databases alive across the
// two awaits. The sizes are read one after the other, so the sum is not a snapshot of a single
// instant.
QCoro::Task<qint64> copyBytes(std::shared_ptr<local_db::OrgDatabase> db,
                              std::shared_ptr<local_db::FilesDatabase> files) {
    auto measuringDb = local_db::databaseBytes(*db);
    const qint64 org = co_await std::move(measuringDb);
    auto measuringFiles = local_db::databaseBytes(*files);
    const qint64 cache = co_await std::move(measuringFiles);
    co_return org + cache;
}
}  // namespace

QString toString(BackfillOutcome outcome) {
    switch (outcome) {
        case BackfillOutcome::progressed:
            return QStringLiteral("BackfillOutcome.progressed");
        case BackfillOutcome::done:
            return QStringLiteral("BackfillOutcome.done");
        case BackfillOutcome::full:
            return QStringLiteral("BackfillOutcome.full");
        case BackfillOutcome::offline:
            return QStringLiteral("BackfillOutcome.offline");
    }
    return {};
}

// Instances must be owned by a `std::shared_ptr`: the coroutines call `shared_from_this()`, which
// throws without one.
LocalBackfiller::LocalBackfiller(std::shared_ptr<HistoryLoader> loader, bool phoneRules,
                                 std::function<QCoro::Task<qint64>()> bytes)
    : _loader(std::move(loader)), _phoneRules(phoneRules), _bytes(std::move(bytes)) {}

QCoro::Task<BackfillOutcome> LocalBackfiller::step() {
    auto self = shared_from_this();
    // No co_await separates this check from the assignment, so callers on one thread cannot
    // interleave here and start two steps.
    if (!_inFlight || _inFlight.isDone()) {
        _inFlight = local_db::SharedTask<BackfillOutcome>::start(runStep());
    }
    // A later call may replace `_inFlight` once this step is done, so each waiter holds its own
    // handle to the step it joined.
    const local_db::SharedTask<BackfillOutcome> running = _inFlight;
    co_return co_await running.wait();
}

QCoro::Task<BackfillOutcome> LocalBackfiller::runStep() {
    auto self = shared_from_this();
    if (_loader->offline()) {
        co_return BackfillOutcome::offline;
    }
    auto measuring = _bytes();
    const qint64 bytes = co_await std::move(measuring);
    // With a cap of 1,000,000,000 bytes, 900,000,000 already counts as full and 899,999,999 goes
    // on. The check runs before the fetch, so the page that follows may carry the copy past the
    // share.
    if (double(bytes) >= kFullShare * double(_loader->policy().totalCapBytes)) {
        co_return BackfillOutcome::full;
    }
    auto choosing = nextConversation();
    const std::optional<NextConversation> next = co_await std::move(choosing);
    if (!next) {
        co_return BackfillOutcome::done;
    }
    auto fetching = _loader->fetchTopLevelPage(next->conversationId, next->before, true);
    const std::optional<HistoryPage> page = co_await std::move(fetching);
    // Having no page is reported like the early offline check. A page that arrives but holds no
    // messages still counts as progress.
    co_return page ? BackfillOutcome::progressed : BackfillOutcome::offline;
}

// Does not look at `_inFlight`, so a reader's request neither waits for a background step nor
// merges with one.
QCoro::Task<HistoryPage> LocalBackfiller::older(QString conversationId, MessageCursor cursor,
                                                std::optional<QString> rootId) {
    auto self = shared_from_this();
    auto paging = _loader->older(std::move(conversationId), std::move(cursor), std::move(rootId));
    co_return co_await std::move(paging);
}

QCoro::Task<std::optional<NextConversation>> LocalBackfiller::nextConversation() {
    auto self = shared_from_this();
    HistoryCache &cache = _loader->cache();  // await-safe: the loader's member; `self` holds the loader, set once
    // Taken once, so every row in this pass is judged against the same cutoff and floor.
    const RetentionWindow retention = _loader->window();
    auto reading = cache.backfillCandidates();
    const std::vector<local_db::ScopeStateRow> candidates = co_await std::move(reading);
    if (candidates.empty()) {
        co_return std::nullopt;
    }
    QSet<QString> unread;
    qint64 recent = 0;
    if (_phoneRules) {
        auto readingUnread = cache.conversationsWithUnread();
        unread = co_await std::move(readingUnread);
        recent = local_db::toMicros(_loader->now()) - kRecentMicros;
    }
    std::optional<NextConversation> choice;
    for (const local_db::ScopeStateRow &row : candidates) {
        // Under phone rules, a conversation that was never opened qualifies by unread messages
        // alone.
        if (_phoneRules && !unread.contains(row.conversationId) && !(row.lastOpenedAt && *row.lastOpenedAt >= recent)) {
            continue;
        }
        // Reaching the cutoff is not enough while a floor applies: with a floor of 50, a
        // conversation holding 49 top-level messages stays eligible and one holding 50 is skipped.
        // A zero floor saves the count query.
        if (row.completeTo && *row.completeTo <= retention.cutoffMicros) {
            bool floorMet = retention.floor == 0;
            if (!floorMet) {
                auto counting = cache.topLevelCount(row.conversationId);
                const qint64 count = co_await std::move(counting);
                floorMet = count >= retention.floor;
            }
            if (floorMet) {
                continue;
            }
        }
        auto bottoming = cache.coveredFrom(row.conversationId, row);
        const std::optional<CoverageBottom> bottom = co_await std::move(bottoming);
        // Without a known bottom there is no cursor to page from.
        if (!bottom) {
            continue;
        }
        const MessageCursor cursor = bottom->nextPage();
        // The later cursor wins: if one conversation is covered back to 10 March and another to 1
        // March, the first is chosen.
        if (!choice || choice->before.isBefore(cursor)) {
            choice = NextConversation{row.conversationId, cursor};
        }
    }
    co_return choice;
}

// Holding the pointer by value keeps the backfiller alive until the step ends, even if the caller
// lets go of it.
QCoro::Task<void> runBackfillStep(std::shared_ptr<Backfiller> backfiller) {
    auto stepping = backfiller->step();
    co_await std::move(stepping);
}

const Provider<bool> backfillPhoneRulesProvider(QStringLiteral("backfillPhoneRulesProvider"),
                                                [](Ref &) { return false; });

const ProviderFamily<std::shared_ptr<Backfiller>, QString> backfillerProvider(
    QStringLiteral("backfillerProvider"),
    [](Ref &ref, const QString &orgId) {
        std::shared_ptr<local_db::FilesDatabase> files = ref.watch(local_db::filesDbProvider(orgId));
        std::shared_ptr<HistoryLoader> loader = ref.watch(historyLoaderProvider(orgId));
        const bool phoneRules = ref.watch(backfillPhoneRulesProvider);
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(orgId));
        // The lambda captures both databases, so they live at least as long as the backfiller that
        // stores it.
        std::function<QCoro::Task<qint64>()> bytes = [db, files] { return copyBytes(db, files); };
        return std::shared_ptr<Backfiller>(std::make_shared<LocalBackfiller>(loader, phoneRules, std::move(bytes)));
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::sync
