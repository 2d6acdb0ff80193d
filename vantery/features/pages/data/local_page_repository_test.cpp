/*
 * Drives LocalPageRepository against an org database and a test backend, checking what the device
 * keeps when drafts, overlaps, deletions and fetches meet. The fixture's outbox is switched
 * offline, so a queued save stays a row the tests can count. The save tests call queueSave and
 * rewrite the page or draft tables by SQL to stand for what a sync would have left there. Results
 * are read back through the store and by SQL, because a right answer from the store does not prove
 * that the mirror was written.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/features/pages/data/local_page_repository.h"
#include "vantery/features/pages/data/page_save_handler.h"
#include "vantery/features/pages/data/page_test_support.h"

namespace vantery::pages {
namespace {

using namespace page_test;

class LocalPagesTest : public ::testing::Test {
protected:
    LocalPagesTest() {
        SupabaseClient *client = org.client.get();
        remote = std::make_shared<SupabasePageRepository>([client] { return client; });
        // The handler list is empty: the tests look at what is queued, not at how it is sent.
        queue = std::make_shared<outbox::OutboxQueue>(org.db, outbox::OutboxHandlerList{}, test::kOrgId,
                                                      org.time->nowFn(), nullptr, org.time);
        // Set before start(), so the queue has no online moment in which it could take up a row.
        queue->setOnline(false);
        test::await(queue->start());
        // The conversion to the interface pointer happens once here. The lambda's copy also keeps
        // the queue alive for as long as the store holds the lambda.
        std::shared_ptr<outbox::Outbox> box = queue;
        store = std::make_shared<LocalPageRepository>(
            LocalPageDeps{org.db, [box] { return box; }, remote, org.time->nowFn(), nullptr});
    }
    // Runs before any member is destroyed, so the queue can still use the database and the clock
    // of org while it shuts down.
    ~LocalPagesTest() override { test::await(queue->dispose()); }

    // Puts the same page on the backend and in the mirror, so both sides start equal. The body
    // comes out as "body of " plus the title, which later tests pass back to mean "body not
    // edited". The returned page serves as the base of a queueSave.
    WikiPage seed(int n, const QString &title, std::optional<QString> parent = std::nullopt) {
        const WikiPage page =
            WikiPage::fromRow(seedPage(org.backend, pageId(n), title, std::move(parent), test::kBobId));
        test::await(local_db::upsertRows(*org.db, QStringLiteral("pages"), {wikiPageServerRow(page)},
                                         QDateTime::currentDateTimeUtc()));
        return page;
    }
    // Changes an existing draft only: without an earlier queueSave for the page, the UPDATE
    // matches no row and the test goes on with no draft marked.
    void attention(int n, const char *reason) {
        org.exec(QStringLiteral("UPDATE page_drafts SET needs_attention = 1, attention_reason = ? WHERE page_id = ?"),
                 {QString::fromLatin1(reason), pageId(n)});
    }
    qint64 queued(int n) {
        return org.count(QStringLiteral("SELECT count(*) FROM outbox WHERE entity_id = ?"), {pageId(n)});
    }

    // Must stay the first member: the others use its client, database and clock, and members are
    // destroyed in reverse order.
    test::SignedInOrg org{test::bobEmail(), QStringLiteral("bob-pass-1"), test::kBobId};
    std::shared_ptr<SupabasePageRepository> remote;
    std::shared_ptr<outbox::OutboxQueue> queue;
    std::shared_ptr<LocalPageRepository> store;
};

TEST_F(LocalPagesTest, ADraftShowsUntilItNeedsAttention) {
    const WikiPage page = seed(1, QStringLiteral("Shown"));
    // Opened before the save, so the test sees the list follow a change and not just a first read.
    auto list = store->watchSummaries();
    // The blanks around the title are deliberate: the expected "Draft title" shows that the save
    // trims it.
    const QueuedSave saved = test::await(store->queueSave(page.id(), page, PageEdit{QStringLiteral(" Draft title "), QStringLiteral("draft body")}));
    ASSERT_TRUE(std::holds_alternative<QueuedSaveDone>(saved));
    EXPECT_EQ(std::get<QueuedSaveDone>(saved).page.summary.title.written(), QStringLiteral("Draft title"));
    EXPECT_FALSE(std::get<QueuedSaveDone>(saved).merged);
    EXPECT_EQ(queued(1), 1);
    test::processUntil([&] { return list->hasValue() && !list->value().isEmpty() &&
                                    list->value().first().title.written() == QStringLiteral("Draft title"); });

    // From here the list and fetchPage go back to the mirror's row, while draft() still returns
    // the user's text.
    attention(1, "overlap");
    org.exec(QStringLiteral("UPDATE pages SET title = 'Server title', body = 'server body' WHERE id = ?"), {pageId(1)});
    test::processUntil([&] { return list->value().first().title.written() == QStringLiteral("Server title"); });
    EXPECT_EQ(test::await(store->fetchPage(pageId(1)))->body.markdown, QStringLiteral("server body"));
    const auto draft = test::await(store->draft(pageId(1)));
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->attention, PageAttention::overlap);
    EXPECT_EQ(draft->edit.body, QStringLiteral("draft body"));
    // The base is the page the edit started from. It keeps "body of Shown" although the mirror now
    // says "server body"; a later merge needs that older text to tell who changed what.
    EXPECT_EQ(draft->base.body.markdown, QStringLiteral("body of Shown"));
}

// The list is read again on every change to a page or a draft, and keeps what it read: it holds
// no page's body, which its rows never show.
TEST_F(LocalPagesTest, TheListHoldsNoPagesBody) {
    constexpr int kPages = 200;
    constexpr size_t kBody = 64 * 1024;
    // The arguments bind in the order of the question marks: the row count, the org, the body
    // length. The recursion goes on while i < 200, so the last row is 200, and SQLite's '%.*c'
    // repeats the 'x' as often as the bound length says.
    org.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                            "INSERT INTO pages (id, org_id, conversation_id, title, body, position, version, is_home, "
                            "local_state, fetched_at) SELECT printf('page-%03d', i), ?, 'c', printf('Page %d', i), "
                            "printf('%.*c', ?, 'x'), i, 1, 0, 'synced', 1 FROM n"),
             {qint64(kPages), test::kOrgId, qint64(kBody)});
    // Proves that the bodies are stored: 200 * 65536 = 13107200 characters. Without them the
    // memory bound below would hold for no reason.
    ASSERT_EQ(org.count(QStringLiteral("SELECT sum(length(body)) FROM pages")), qint64(kPages * kBody));
    // Taken after the insert, so what the insert itself left allocated is not charged to the list.
    const size_t before = mallinfo2().uordblks;
    auto list = store->watchSummaries();
    ASSERT_TRUE(test::processUntil([&] { return list->hasValue() && list->value().size() == kPages; }));
    const size_t after = mallinfo2().uordblks;
    // Both counts are unsigned: if the heap shrank in between, a plain subtraction would wrap to a
    // huge number, so that case counts as 0.
    const size_t held = after > before ? after - before : 0;
    EXPECT_EQ(list->value().first().title.written().left(5), QStringLiteral("Page "));
    // The bodies read as text hold twice their bytes (26 MB); the list itself holds 0.2 MB.
    EXPECT_LT(held, kPages * kBody / 4) << held << " bytes held by the list of " << kPages << " pages";
    EXPECT_EQ(test::await(store->fetchSummaries(test::kOrgId)).size(), kPages);
}

TEST_F(LocalPagesTest, SavingAfterAnOverlapMergesOrClearsTheDraft) {
    // The other side changed the body; this edit changes only the title: merged and queued.
    const WikiPage page = seed(1, QStringLiteral("Base"));
    test::await(store->queueSave(page.id(), page, PageEdit{QStringLiteral("Base"), QStringLiteral("mine")}));
    attention(1, "overlap");
    org.exec(QStringLiteral("UPDATE pages SET body = 'theirs', version = 2 WHERE id = ?"), {pageId(1)});
    // Measured against the base, this edit changes the title and leaves the body at "body of
    // Base", while the stored row changed only the body. Each field has one changed side, so the
    // result takes "New title" from here and "theirs" from the row.
    const QueuedSave merged =
        test::await(store->queueSave(page.id(), page, PageEdit{QStringLiteral("New title"), QStringLiteral("body of Base")}));
    ASSERT_TRUE(std::holds_alternative<QueuedSaveDone>(merged));
    EXPECT_TRUE(std::get<QueuedSaveDone>(merged).merged);
    EXPECT_EQ(std::get<QueuedSaveDone>(merged).page.summary.title.written(), QStringLiteral("New title"));
    EXPECT_EQ(std::get<QueuedSaveDone>(merged).page.body.markdown, QStringLiteral("theirs"));
    // The draft now builds on version 2, the version it was merged with; with the old one the next
    // send would run into the same overlap again.
    EXPECT_EQ(org.text(QStringLiteral("SELECT base_version FROM page_drafts WHERE page_id = ?"), {pageId(1)}),
              QStringLiteral("2"));

    // Saving their version again: nothing left to send, the draft goes.
    const WikiPage second = seed(2, QStringLiteral("Other"));
    test::await(store->queueSave(second.id(), second, PageEdit{QStringLiteral("Other"), QStringLiteral("mine")}));
    // Counted after the first save, whose row is already in the outbox, so the check below sees
    // only what the second save adds.
    const qint64 before = queued(2);
    attention(2, "overlap");
    org.exec(QStringLiteral("UPDATE pages SET body = 'theirs', version = 2 WHERE id = ?"), {pageId(2)});
    const QueuedSave same = test::await(store->queueSave(second.id(), second, PageEdit{QStringLiteral("Other"), QStringLiteral("theirs")}));
    ASSERT_TRUE(std::holds_alternative<QueuedSaveDone>(same));
    EXPECT_TRUE(std::get<QueuedSaveDone>(same).merged);
    EXPECT_EQ(queued(2), before);
    EXPECT_FALSE(test::await(store->draft(pageId(2))).has_value());

    // Both sides on the body again: a choice.
    const WikiPage third = seed(3, QStringLiteral("Third"));
    test::await(store->queueSave(third.id(), third, PageEdit{QStringLiteral("Third"), QStringLiteral("mine")}));
    attention(3, "overlap");
    org.exec(QStringLiteral("UPDATE pages SET body = 'theirs', version = 2 WHERE id = ?"), {pageId(3)});
    // Base "body of Third", stored "theirs" and edit "mine again" all differ, so neither body can
    // be picked without losing the other.
    const QueuedSave choice = test::await(store->queueSave(third.id(), third, PageEdit{QStringLiteral("Third"), QStringLiteral("mine again")}));
    ASSERT_TRUE(std::holds_alternative<QueuedSaveNeedsChoice>(choice));
    EXPECT_TRUE(std::get<QueuedSaveNeedsChoice>(choice).conflict.bodyConflict);
    // Asking for a choice does not drop the input: the draft already holds the newest text.
    EXPECT_EQ(test::await(store->draft(pageId(3)))->edit.body, QStringLiteral("mine again"));
    // Overwrite queues against the stored version.
    const QueuedSave over = test::await(store->queueSave(third.id(), third, PageEdit{QStringLiteral("Third"), QStringLiteral("mine again")}, true));
    ASSERT_TRUE(std::holds_alternative<QueuedSaveDone>(over));
    EXPECT_EQ(org.text(QStringLiteral("SELECT base_version FROM page_drafts WHERE page_id = ?"), {pageId(3)}),
              QStringLiteral("2"));
}

TEST_F(LocalPagesTest, SavingAGonePageKeepsADeletedDraft) {
    // Page 9 exists neither on the backend nor in the mirror. The three fields are enough here,
    // because the draft has to take its conversation from this base.
    WikiPage ghost = WikiPage::fromRow(QJsonObject{{QStringLiteral("id"), pageId(9)},
                                                   {QStringLiteral("org_id"), test::kOrgId},
                                                   {QStringLiteral("conversation_id"), test::kGeneralId}});
    const QueuedSave saved = test::await(store->queueSave(pageId(9), ghost, PageEdit{QStringLiteral("T"), QStringLiteral("lost?")}));
    EXPECT_TRUE(std::holds_alternative<QueuedSaveGone>(saved));
    const auto draft = test::await(store->draft(pageId(9)));
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->attention, PageAttention::deleted);
    EXPECT_EQ(draft->base.summary.conversationId, test::kGeneralId);
    EXPECT_EQ(draft->edit.body, QStringLiteral("lost?"));
    // Nothing may be queued for a page that is gone; the text survives in the draft alone.
    EXPECT_EQ(queued(9), 0);
}

TEST_F(LocalPagesTest, APageWithoutBodyIsFetchedOnceAndAGoneOneIsRemoved) {
    seedPage(org.backend, pageId(1), QStringLiteral("Remote"), std::nullopt, test::kBobId);
    // A mirror row with a NULL body stands for a page known by its title but not yet read in full;
    // watching it makes the store fetch the rest.
    org.exec(QStringLiteral("INSERT INTO pages (id, org_id, conversation_id, title, body, fetched_at, local_state) "
                            "VALUES (?, ?, ?, 'Remote', NULL, 1, 'synced')"),
             {pageId(1), test::kOrgId, test::kGeneralId});
    auto watch = store->watchPage(pageId(1));
    test::processUntil([&] { return watch->value().has_value(); });
    EXPECT_EQ(watch->value()->body.markdown, QStringLiteral("body of Remote"));
    // Writing the fetched body changes the very row being watched. A count of 1 shows that this
    // change does not set off a second request.
    EXPECT_EQ(org.backend.transport().requestsTo("GET", QStringLiteral("/rest/v1/pages")).size(), 1);

    // This page is in the mirror only, so the backend answers with no row and the store has to
    // drop its own.
    org.exec(QStringLiteral("INSERT INTO pages (id, org_id, conversation_id, title, body, fetched_at, local_state) "
                            "VALUES (?, ?, ?, 'Ghost', NULL, 1, 'synced')"),
             {pageId(2), test::kOrgId, test::kGeneralId});
    auto gone = store->watchPage(pageId(2));
    // An empty value alone would not tell "gone" from "not read yet", so the test waits for the
    // signal.
    bool announced = false;
    QObject::connect(gone.get(), &PageStoreWatch::changed, [&] { announced = true; });
    test::processUntil([&] { return announced; });
    EXPECT_FALSE(gone->value().has_value());
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM pages WHERE id = ?"), {pageId(2)}), 0);
}

TEST_F(LocalPagesTest, DeletingMovesChildrenUpOnlyAfterTheServerAgreed) {
    seed(1, QStringLiteral("Top"));
    seed(2, QStringLiteral("Middle"), pageId(1));
    seed(3, QStringLiteral("Leaf"), pageId(2));
    // With Alice as the creator the backend refuses Bob's delete. Leaf must then still hang under
    // Middle, which shows that the mirror is not changed ahead of the answer.
    org.backend.world().update(QStringLiteral("pages"), pageId(2), QJsonObject{{QStringLiteral("created_by"), test::kAliceId}});
    EXPECT_THROW(test::await(store->deletePage(pageId(2))), AppException);
    EXPECT_EQ(org.text(QStringLiteral("SELECT parent_id FROM pages WHERE id = ?"), {pageId(3)}), pageId(2));

    org.backend.world().update(QStringLiteral("pages"), pageId(2), QJsonObject{{QStringLiteral("created_by"), test::kBobId}});
    test::await(store->deletePage(pageId(2)));
    // The tree 1 > 2 > 3 has become 1 > 3: the child takes the parent of the deleted page.
    EXPECT_EQ(org.text(QStringLiteral("SELECT parent_id FROM pages WHERE id = ?"), {pageId(3)}), pageId(1));
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM pages WHERE id = ?"), {pageId(2)}), 0);

    // The positions come from the server's answer, and the row read below shows that they were
    // written to the mirror too.
    const QHash<QString, qint64> positions = test::await(store->reorderPage(pageId(3), 0));
    EXPECT_EQ(positions.value(pageId(3)), 0);
    EXPECT_EQ(org.text(QStringLiteral("SELECT position FROM pages WHERE id = ?"), {pageId(3)}), QStringLiteral("0"));
}

// The page screens read the store for the call only, and an org switch lets the provider's copy go
// while the server answers: the delete holds it and writes the answer down.
TEST_F(LocalPagesTest, AStoreLetGoWhileTheServerAnswersIsHeldToTheEnd) {
    seed(1, QStringLiteral("Top"));
    seed(2, QStringLiteral("Middle"), pageId(1));
    seed(3, QStringLiteral("Leaf"), pageId(2));
    // A weak pointer watches the store's lifetime without extending it.
    const std::weak_ptr<LocalPageRepository> held = store;
    auto deleting = store->deletePage(pageId(2));
    // Drops the fixture's pointer while the delete is under way, so only the running call can
    // still hold the store.
    store.reset();
    EXPECT_FALSE(held.expired());
    test::await(std::move(deleting));
    EXPECT_EQ(org.text(QStringLiteral("SELECT parent_id FROM pages WHERE id = ?"), {pageId(3)}), pageId(1));
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM pages WHERE id = ?"), {pageId(2)}), 0);
    // Once the call has ended nothing may hold the store any longer; a leftover reference would
    // show here.
    EXPECT_TRUE(held.expired());
}

}  // namespace
}  // namespace vantery::pages
