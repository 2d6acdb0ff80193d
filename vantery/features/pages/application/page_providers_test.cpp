/*
 * Drives the page controllers against an on-device database while a scripted backend plays the
 * server. The fixture signs an organisation in, keeps the outbox offline and builds one local
 * store over both, so a test sets up rows in the database and answers in the script, then calls a
 * controller and checks its state together with what the backend was asked. Controllers load
 * asynchronously, so tests pump events until a value is there before reading it. The last test
 * needs none of this and checks plain screen state.
 */
#include <gtest/gtest.h>

#include <deque>

#include "tests/support/signed_in_org.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/features/pages/application/page_providers.h"
#include "vantery/features/pages/data/local_page_search.h"
#include "vantery/features/pages/data/page_save_handler.h"

namespace vantery::pages {
namespace {

// The id doubles as the title, so a test can wait for a page by its title, as the full-disk test
// does with "p1".
PageSummary summary(const QString &id, qint64 position, qint64 version = 1) {
    PageSummary s;
    s.id = id;
    s.orgId = test::kOrgId;
    s.conversationId = test::kGeneralId;
    s.title = MemberText(id);
    s.position = position;
    s.version = version;
    return s;
}

// A backend that answers from scripts and counts what it was asked.
class ScriptedPages final : public PageRepository {
public:
    QCoro::Task<QList<PageSummary>> fetchSummaries(QString) override { co_return list; }
    // The backend never has a page to give, so page content seen in a fetch comes from the local
    // store.
    QCoro::Task<std::optional<WikiPage>> fetchPage(QString) override { co_return std::nullopt; }
    QCoro::Task<WikiPage> createPage(std::optional<PageContent>, QString, std::optional<QString>, qint64,
                                     QString) override {
        ++creates;
        co_return WikiPage{};
    }
    // Notes the version before answering, so failed tries are counted too. Answers are taken from
    // the front of `moves`, and once they run out the reply is PageGone.
    QCoro::Task<SaveOutcome> movePage(QString, qint64 version, std::optional<QString>, qint64) override {
        versionsTried.push_back(version);
        SaveOutcome next = moves.empty() ? SaveOutcome(PageGone{}) : moves.front();
        if (!moves.empty()) {
            moves.pop_front();
        }
        co_return next;
    }
    // The call is recorded even when it then throws. The empty map on success carries no
    // positions, so the order a test sees afterwards comes from the controller's own change.
    QCoro::Task<QHash<QString, qint64>> reorderPage(QString id, int index) override {
        reorders.push_back({id, index});
        if (failReorder) {
            throw std::runtime_error("reorder failed");
        }
        co_return QHash<QString, qint64>{};
    }
    QCoro::Task<void> deletePage(QString) override { co_return; }
    QCoro::Task<QList<PageSearchHit>> search(QString, QString) override {
        ++searches;
        co_return serverHits;
    }
    QList<PageSummary> list;
    std::deque<SaveOutcome> moves;
    QList<qint64> versionsTried;
    QList<QPair<QString, int>> reorders;
    QList<PageSearchHit> serverHits;
    bool failReorder = false;
    int creates = 0;
    int searches = 0;
};

class PageControllersTest : public ::testing::Test {
protected:
    PageControllersTest() {
        queue = std::make_shared<outbox::OutboxQueue>(org.db, outbox::OutboxHandlerList{}, test::kOrgId,
                                                      org.time->nowFn(), nullptr, org.time);
        // Set before the start, so the queue begins its work offline.
        queue->setOnline(false);
        test::await(queue->start());
        // This local hides the fixture's ProviderContainer of the same name. The lambda below
        // copies the pointer, so it stays valid after the constructor returns.
        std::shared_ptr<outbox::Outbox> box = queue;
        store = std::make_shared<LocalPageRepository>(
            LocalPageDeps{org.db, [box] { return box; }, scripted, org.time->nowFn(), nullptr});
    }
    // Runs while the members still exist, so the queue is wound down before the database and clock
    // it was given go away.
    ~PageControllersTest() override { test::await(queue->dispose()); }

    // Writes the row as if it had come from the server, past the controllers and the scripted
    // backend.
    void storeLocally(const PageSummary &s, const QString &body = QStringLiteral("text")) {
        test::await(local_db::upsertRows(*org.db, QStringLiteral("pages"), {wikiPageServerRow(WikiPage{s, PageContent{body}})},
                                         QDateTime::currentDateTimeUtc()));
    }
    // Built by a provider, as the app builds it: only a mounted controller writes after an await.
    template <class T>
    std::shared_ptr<T> mounted(std::function<std::shared_ptr<T>()> make) {
        auto provider = std::make_shared<Provider<std::shared_ptr<T>>>(
            QStringLiteral("test"), [make](Ref &) { return make(); }, ProviderLifetime::KeepAlive);
        // The container is handed a reference to the provider, so the provider is kept for the
        // whole test. Holding it as shared_ptr<void> lets one list take every controller type and
        // still destroy each correctly.
        held.push_back(provider);
        return box.read(*provider);
    }
    std::shared_ptr<PageTreeController> tree() {
        auto t = mounted<PageTreeController>([this] {
            return std::make_shared<PageTreeController>(store, [this] { return scripted; }, test::kOrgId);
        });
        // Callers dereference the value straight away, so the first load has to arrive here.
        test::processUntil([&] { return t->state().value.has_value(); });
        return t;
    }

    test::SignedInOrg org{test::bobEmail(), QStringLiteral("bob-pass-1"), test::kBobId};
    std::shared_ptr<ScriptedPages> scripted = std::make_shared<ScriptedPages>();
    std::shared_ptr<outbox::OutboxQueue> queue;
    std::shared_ptr<LocalPageRepository> store;
    ProviderContainer box;
    std::vector<std::shared_ptr<void>> held;
};

TEST_F(PageControllersTest, ReorderIsClampedOptimisticAndSteps) {
    storeLocally(summary(QStringLiteral("a"), 0));
    storeLocally(summary(QStringLiteral("b"), 1));
    storeLocally(summary(QStringLiteral("c"), 2));
    auto t = tree();
    // Without "a" the siblings are "b" and "c", so the highest index is 2 and 99 becomes 2; below,
    // -4 becomes 0.
    test::await(t->reorder(QStringLiteral("a"), 99));
    EXPECT_EQ(scripted->reorders.last(), (QPair<QString, int>{QStringLiteral("a"), 2}));
    EXPECT_EQ(t->state().value->find(QStringLiteral("a"))->position, 2);
    test::await(t->reorder(QStringLiteral("a"), -4));
    EXPECT_EQ(scripted->reorders.last().second, 0);

    const qsizetype before = scripted->reorders.size();
    test::await(t->moveBy(QStringLiteral("a"), -1));  // already first
    EXPECT_EQ(scripted->reorders.size(), before);
    test::await(t->moveBy(QStringLiteral("a"), 1));
    EXPECT_EQ(scripted->reorders.last().second, 1);

    // A failed reorder gives way to the stored order, then reaches the caller.
    scripted->failReorder = true;
    // The same order as the stored rows. "c" is shown at 0 for a moment, so finding it at 2
    // afterwards proves the optimistic move was undone.
    scripted->list = {summary(QStringLiteral("a"), 0), summary(QStringLiteral("b"), 1), summary(QStringLiteral("c"), 2)};
    EXPECT_THROW(test::await(t->reorder(QStringLiteral("c"), 0)), std::runtime_error);
    EXPECT_EQ(t->state().value->find(QStringLiteral("c"))->position, 2);
}

TEST_F(PageControllersTest, CreateChecksTheTitleAndUpsertKeepsTheNewerVersion) {
    auto t = tree();
    // Blank counts as no title, and the zero count shows the refusal comes before the backend is
    // asked.
    EXPECT_THROW(test::await(t->create(test::kGeneralId, QStringLiteral("   "))), AppException);
    EXPECT_EQ(scripted->creates, 0);
    t->upsert(summary(QStringLiteral("x"), 0, 5));
    // Version 4 arrives after version 5, so its position 9 is dropped and 0 stays.
    t->upsert(summary(QStringLiteral("x"), 9, 4));
    EXPECT_EQ(t->state().value->find(QStringLiteral("x"))->position, 0);
}

TEST_F(PageControllersTest, APageOpenedAgainWhileAFullDiskKeepsItsEditOpensOnTheEditUntilStored) {
    const PageSummary stored = summary(QStringLiteral("p1"), 0);
    storeLocally(stored, QStringLiteral("as stored"));
    // Shares the test clock, so advancing that clock is what brings the next try.
    auto writes = std::make_shared<local_db::DiskFullWrites>(org.time);
    auto open = [&] {
        auto page = mounted<WikiPageController>([this, writes] {
            // This controller has no tree to tell about a rename, so the new title must reach the
            // tree through the shared `writes` or the store.
            auto c = std::make_shared<WikiPageController>(QStringLiteral("p1"), store, [this] { return scripted; },
                                                          [] { return std::shared_ptr<PageTreeController>(); });
            c->setDiskFullWrites(writes);
            return c;
        });
        EXPECT_TRUE(test::processUntil([&] { return page->state().value && page->state().value->has_value(); }));
        return page;
    };
    // Built here because the fixture's tree() sets no DiskFullWrites; it must share the instance
    // the page controllers use.
    auto tree = mounted<PageTreeController>([this, writes] {
        auto t = std::make_shared<PageTreeController>(store, [this] { return scripted; }, test::kOrgId);
        t->setDiskFullWrites(writes);
        return t;
    });
    auto treeTitle = [&] {
        const PageSummary *s = tree->state().value ? tree->state().value->find(QStringLiteral("p1")) : nullptr;
        return s ? s->title.written() : QString();
    };
    ASSERT_TRUE(test::processUntil([&] { return treeTitle() == QStringLiteral("p1"); }));
    auto first = open();
    const WikiPage before = **first->state().value;
    const QString typed = QString(120000, QLatin1Char('k'));  // more than the store's free pages hold
    // SQLite does not cap a database below its present size, so this only stops it growing. With
    // 4096-byte pages the typed text needs about 30 more, and the write fails as on a full disk.
    org.exec(QStringLiteral("PRAGMA max_page_count = 1"));
    // Both halves matter: the caller gets the failure, and the edit is still kept under the page's
    // key.
    EXPECT_THROW(test::await(first->save(before, PageEdit{QStringLiteral("Renamed on a full disk"), typed})), AppException);
    ASSERT_TRUE(writes->keeps(QStringLiteral("page:p1")));

    // Opened again (another view, or the same after it closed): the kept edit, not the stored page.
    auto again = open();
    EXPECT_EQ((*again->state().value)->summary.title.written(), QStringLiteral("Renamed on a full disk"));
    EXPECT_EQ((*again->state().value)->body.markdown, typed);
    // The tree names it as renamed too.
    EXPECT_TRUE(test::processUntil([&] { return treeTitle() == QStringLiteral("Renamed on a full disk"); }));

    // Room again: stored by itself, and then read from the store.
    org.exec(QStringLiteral("PRAGMA max_page_count = 1073741823"));
    // The cap has to be lifted first, or the try this sets off would fail like the save did.
    org.time->advance(local_db::DiskFullWrites::kRetry);
    ASSERT_TRUE(test::processUntil([&] { return !writes->keeps(QStringLiteral("page:p1")); }));
    // Nothing is kept any more, so this text can only come from the stored row.
    auto third = open();
    EXPECT_EQ((*third->state().value)->body.markdown, typed);
    EXPECT_TRUE(test::processUntil([&] { return treeTitle() == QStringLiteral("Renamed on a full disk"); }));
}

TEST_F(PageControllersTest, AMoveRetriesNewerVersionsAtMostThreeTimes) {
    storeLocally(summary(QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000001"), 0));
    auto t = tree();
    const QString id = QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000001");
    auto made = mounted<WikiPageController>([this, id, t] {
        return std::make_shared<WikiPageController>(id, store, [this] { return scripted; }, [t] { return t; });
    });
    WikiPageController &page = *made;
    test::processUntil([&] { return page.state().value && page.state().value->has_value(); });
    const auto newer = [&](qint64 v) { return SaveOutcome(PageConflict{WikiPage{summary(id, 0, v), PageContent{}}}); };
    // The stored page has version 1. The first try sends 1 and hears of version 2, the second
    // sends 2 and is saved as 3, which the controller then shows.
    scripted->moves = {newer(2), SaveOutcome(PageSaved{WikiPage{summary(id, 0, 3), PageContent{}}})};
    test::await(page.move(std::nullopt));
    EXPECT_EQ(scripted->versionsTried, (QList<qint64>{1, 2}));
    EXPECT_EQ((*page.state().value)->summary.version, 3);

    // Starting from 3, the tries send 3, 4 and 5 and each meets a newer page. A fourth would find
    // the script empty and hear PageGone, not the busy message.
    scripted->moves = {newer(4), newer(5), newer(6)};
    try {
        test::await(page.move(std::nullopt));
        ADD_FAILURE() << "no busy error";
    } catch (const AppException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Others are changing this page right now. Try again in a moment."));
    }
}

TEST_F(PageControllersTest, SearchShowsTheDevicesHitsFirstThenTheServers) {
    storeLocally(summary(QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000001"), 0), QStringLiteral("roadmap for spring"));
    PageSearchHit remote;
    remote.id = QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000002");
    remote.conversationId = test::kGeneralId;
    scripted->serverHits = {remote};
    auto device = std::make_shared<LocalPageSearch>(org.db);
    PageSearchController search(QStringLiteral("roadmap"), test::kOrgId, device, scripted, false);
    QList<PageSearchStage> stages;
    // Records each stage as it is reached, since the final state alone could not show that the
    // device's hits came first.
    QObject::connect(&search, &ControllerBase::changed, [&] { stages.push_back(search.state().stage); });
    test::processUntil([&] { return search.state().stage == PageSearchStage::server; });
    // One hit from each side with different ids, so merging keeps both, the device's in front.
    ASSERT_EQ(search.state().hits.size(), 2);
    EXPECT_EQ(search.state().hits.first().id, QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000001"));
    EXPECT_EQ(stages.first(), PageSearchStage::device);

    // No letter or digit, so the state is already final after construction and no events are
    // pumped. The search count stays at the one made for "roadmap".
    PageSearchController nothing(QStringLiteral(" ?! "), test::kOrgId, device, scripted, false);
    EXPECT_EQ(nothing.state().stage, PageSearchStage::server);
    EXPECT_TRUE(nothing.state().hits.isEmpty());
    EXPECT_EQ(scripted->searches, 1);
}

TEST(PageScreenState, GuardsAndExpansion) {
    PageEditGuards guards;
    // The hooks stay empty because clearing compares only the page id: "p2" leaves the guard for
    // "p1" in place.
    guards.set(PageEditGuard{QStringLiteral("p1"), {}, {}, {}});
    guards.clear(QStringLiteral("p2"));
    EXPECT_TRUE(guards.state().has_value());
    guards.clear(QStringLiteral("p1"));
    EXPECT_FALSE(guards.state().has_value());
    PageTreeExpansion expansion;
    expansion.set({QStringLiteral("a")});
    // Adds to the open set instead of replacing it, so "a" stays open.
    expansion.expandAll({QStringLiteral("b")});
    EXPECT_EQ(expansion.state(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
}

}  // namespace
}  // namespace vantery::pages
