/*
 * Queues page saves through enqueuePageSave and replays them one by one through PageSaveHandler,
 * then compares four places: the draft, the local row, the outbox entry and the server's row. The
 * queue is kept offline, which leaves a test room to change the server or the outbox between the
 * queuing and the replay. A test starts with seed, since save takes its base from the page that
 * seed returns. From there the result kind tells how the replay ended, and the draft tells whether
 * the user's text was settled or kept.
 */
#include <gtest/gtest.h>

#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/features/pages/data/page_repository.h"
#include "vantery/features/pages/data/page_save_handler.h"
#include "vantery/features/pages/data/page_test_support.h"

namespace vantery::pages {
namespace {

using namespace page_test;
using outbox::OutboxResult;

// Another member saves a new title before each of this device's attempts.
class BusyRepository final : public SupabasePageRepository {
public:
    // The backend is held by reference and must outlive the repository; the fixture's org owns it.
    BusyRepository(ClientReader client, test::WorldBackend &backend)
        : SupabasePageRepository(std::move(client)), backend_(backend) {}
    // The row's version is raised before the guarded write runs, so the version the caller passes
    // is already behind: a caller that read 1 meets 2. Only the title changes, so an edit of the
    // body alone still merges without an overlap, and what fails is the version guard. The row is
    // dereferenced unchecked, so the page must exist at the server.
    QCoro::Task<SaveOutcome> updateIfVersion(QString id, qint64 version, QJsonObject fields) override {
        const QJsonObject row = *backend_.world().row(QStringLiteral("pages"), id);
        backend_.world().update(QStringLiteral("pages"), id,
                                QJsonObject{{QStringLiteral("title"), QStringLiteral("Busy %1").arg(++writes)},
                                            {QStringLiteral("version"), row.value(QLatin1String("version")).toInteger() + 1}});
        auto updating = SupabasePageRepository::updateIfVersion(id, version, fields);
        SaveOutcome outcome = co_await std::move(updating);
        co_return outcome;
    }
    // Raised before use, so the titles run "Busy 1", "Busy 2" and so on, and no two attempts meet
    // the same one.
    int writes = 0;

private:
    test::WorldBackend &backend_;
};

// Holds one signed-in organisation with its database, the handler under test and a queue that
// knows only that handler. Tests use the queue to enqueue and discard, and call the handler
// directly to replay.
class PageSaveTest : public ::testing::Test {
protected:
    PageSaveTest() {
        SupabaseClient *client = org.client.get();
        // The factory captures this and reads busy when it is called, not when the handler is
        // built. A test can therefore still set busy in its own body, as long as it does so before
        // the first replay.
        handler = std::make_shared<PageSaveHandler>(org.db, org.time->nowFn(), [this, client] {
            return busy ? std::shared_ptr<SupabasePageRepository>(
                              std::make_shared<BusyRepository>([client] { return client; }, org.backend))
                        : std::make_shared<SupabasePageRepository>([client] { return client; });
        });
        queue = std::make_shared<outbox::OutboxQueue>(org.db, outbox::OutboxHandlerList{handler}, test::kOrgId,
                                                      org.time->nowFn(), nullptr, org.time);
        // Goes before start, so the queue never starts as online and the entries wait for the
        // test's own replay.
        queue->setOnline(false);
        test::await(queue->start());
    }
    // Awaited while the database, clock and handler still exist; the members are destroyed only
    // after this body ends.
    ~PageSaveTest() override { test::await(queue->dispose()); }

    // The page at the server and, as fetched, on this device.
    WikiPage seed(int n, const QString &title) {
        // The local row is made from the server's row, so both sides start at version 1 with the
        // body "body of <title>". The expectations below use that text as the base of a save.
        const QJsonObject row = seedPage(org.backend, pageId(n), title, std::nullopt, test::kBobId);
        const WikiPage page = WikiPage::fromRow(row);
        test::await(local_db::upsertRows(*org.db, QStringLiteral("pages"), {wikiPageServerRow(page)},
                                         QDateTime::currentDateTimeUtc()));
        return page;
    }
    // The base comes from the page passed in, not from the local row, so passing the same page
    // twice asks for the same base twice. Returns the entry's sequence number, which replay and
    // discard take.
    qint64 save(const WikiPage &base, const QString &title, const QString &body, bool overwrite = false) {
        PageSaveRequest r{base.id(), base.summary.conversationId, PageSaveBase::of(base), title, body,
                          local_db::toMicros(QDateTime::currentDateTimeUtc()), overwrite};
        return test::await(enqueuePageSave(*org.db, *queue, r));
    }
    // Replays one entry and removes it when it ended, as the queue does.
    OutboxResult replay(qint64 seq) {
        // The entry is read again from the table on each call, so a base that an earlier replay
        // rewrote is the one the handler gets. With no such row, at(0) throws.
        const local_db::$OutboxEntriesTable table;
        const auto rows = test::await(org.db->select(table, QStringLiteral("seq = ?"), {seq}));
        const outbox::OutboxEntry e = outbox::OutboxEntry::fromRow(rows.at(0));
        OutboxResult result = test::await(handler->replay(e));
        // A transient result means the save is to be tried again, so its entry has to stay.
        if (result.kind != OutboxResult::Kind::transient) {
            org.exec(QStringLiteral("DELETE FROM outbox WHERE seq = ?"), {seq});
        }
        return result;
    }
    // Raises the version along with the fields, as another member's save would. A save queued on
    // version 1 then finds version 2 and has to merge. The version is inserted last and would
    // replace one given in the fields.
    void serverEdit(int n, const QJsonObject &fields) {
        const QJsonObject row = *org.backend.world().row(QStringLiteral("pages"), pageId(n));
        QJsonObject patch = fields;
        patch.insert(QStringLiteral("version"), row.value(QLatin1String("version")).toInteger() + 1);
        org.backend.world().update(QStringLiteral("pages"), pageId(n), patch);
    }
    // The column name is pasted into the SQL, so it must be a plain column of pages; only the id
    // is bound.
    QString local(int n, const char *column) {
        return org.text(QStringLiteral("SELECT ") + QLatin1String(column) + QStringLiteral(" FROM pages WHERE id = ?"),
                        {pageId(n)});
    }
    QString draft(int n, const char *column) {
        return org.text(
            QStringLiteral("SELECT ") + QLatin1String(column) + QStringLiteral(" FROM page_drafts WHERE page_id = ?"),
            {pageId(n)});
    }
    // Goes through QVariant so that numbers come out as text too: version 2 compares as "2". The
    // page must still exist at the server.
    QString server(int n, const char *column) {
        return org.backend.world().row(QStringLiteral("pages"), pageId(n))->value(QLatin1String(column)).toVariant().toString();
    }

    // Declared first, so it is ready before the constructor body takes its client and database,
    // and is destroyed after the queue and the handler that use them.
    test::SignedInOrg org{test::bobEmail(), QStringLiteral("bob-pass-1"), test::kBobId};
    std::shared_ptr<PageSaveHandler> handler;
    std::shared_ptr<outbox::OutboxQueue> queue;
    bool busy = false;
};

TEST_F(PageSaveTest, AQueuedSaveWritesDraftRowAndEntryThenSettles) {
    const WikiPage page = seed(1, QStringLiteral("Notes"));
    const qint64 seq = save(page, QStringLiteral("Notes"), QStringLiteral("new body"));
    EXPECT_EQ(local(1, "body"), QStringLiteral("new body"));
    EXPECT_EQ(local(1, "local_state"), QStringLiteral("pending"));
    // The draft keeps the text from before the edit, because a three-way merge needs it as the
    // common ancestor.
    EXPECT_EQ(draft(1, "base_body"), QStringLiteral("body of Notes"));
    EXPECT_EQ(draft(1, "needs_attention"), QStringLiteral("0"));
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM outbox WHERE op = 'savePage'")), 1);
    // Compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(org.text(QStringLiteral("SELECT base FROM outbox WHERE seq = ?"), {seq}),
              QStringLiteral("{\"version\":1,\"title\":\"Notes\",\"body\":\"body of Notes\"}"));

    EXPECT_EQ(replay(seq).kind, OutboxResult::Kind::done);
    EXPECT_EQ(server(1, "body"), QStringLiteral("new body"));
    // The guarded update took the server from version 1 to 2, and settling copied that version
    // into the local row.
    EXPECT_EQ(local(1, "version"), QStringLiteral("2"));
    EXPECT_EQ(local(1, "local_state"), QStringLiteral("synced"));
    EXPECT_EQ(draft(1, "page_id"), QStringLiteral("<none>"));
}

TEST_F(PageSaveTest, ANewerServerVersionIsMergedOrKeptAsAnOverlapDraft) {
    // Alice renamed the page while this device edited its body: both changes stand.
    const WikiPage page = seed(1, QStringLiteral("Plan"));
    const qint64 seq = save(page, QStringLiteral("Plan"), QStringLiteral("Bob's body"));
    serverEdit(1, QJsonObject{{QStringLiteral("title"), QStringLiteral("Plan B")}});
    EXPECT_EQ(replay(seq).kind, OutboxResult::Kind::done);
    EXPECT_EQ(server(1, "title"), QStringLiteral("Plan B"));
    EXPECT_EQ(server(1, "body"), QStringLiteral("Bob's body"));
    // Version 1 when seeded, 2 after Alice's rename, 3 after the merged write: the replay wrote
    // exactly once.
    EXPECT_EQ(server(1, "version"), QStringLiteral("3"));

    // Both edited the body: the draft needs attention, keeps Bob's text, and the row shows theirs.
    const WikiPage second = seed(2, QStringLiteral("Other"));
    const qint64 again = save(second, QStringLiteral("Other"), QStringLiteral("mine"));
    serverEdit(2, QJsonObject{{QStringLiteral("body"), QStringLiteral("theirs")}});
    const OutboxResult overlap = replay(again);
    // Dropped ends the entry without a server write; Bob's text now lives only in the draft.
    EXPECT_EQ(overlap.kind, OutboxResult::Kind::dropped);
    EXPECT_EQ(overlap.text, QStringLiteral("overlap"));
    EXPECT_EQ(draft(2, "attention_reason"), QStringLiteral("overlap"));
    EXPECT_EQ(draft(2, "body"), QStringLiteral("mine"));
    EXPECT_EQ(local(2, "body"), QStringLiteral("theirs"));

    // The server already holds the queued text: done without another write.
    const WikiPage third = seed(3, QStringLiteral("Same"));
    const qint64 same = save(third, QStringLiteral("Same"), QStringLiteral("agreed"));
    serverEdit(3, QJsonObject{{QStringLiteral("body"), QStringLiteral("agreed")}});
    EXPECT_EQ(replay(same).kind, OutboxResult::Kind::done);
    // Still the 2 that serverEdit left; another write would have made it 3.
    EXPECT_EQ(server(3, "version"), QStringLiteral("2"));
    EXPECT_EQ(draft(3, "page_id"), QStringLiteral("<none>"));

    // A merge that comes out as the server's page: done, nothing written, the draft gone.
    const WikiPage fourth = seed(4, QStringLiteral("Kept"));
    // The queued body equals its base, so this side changed nothing and the merge yields the
    // server's "theirs".
    const qint64 noop = save(fourth, QStringLiteral("Kept"), QStringLiteral("body of Kept"));
    serverEdit(4, QJsonObject{{QStringLiteral("body"), QStringLiteral("theirs")}});
    EXPECT_EQ(replay(noop).kind, OutboxResult::Kind::done);
    EXPECT_EQ(server(4, "version"), QStringLiteral("2"));
    EXPECT_EQ(draft(4, "page_id"), QStringLiteral("<none>"));
    EXPECT_EQ(local(4, "body"), QStringLiteral("theirs"));
}

TEST_F(PageSaveTest, ASecondQueuedSaveIsRebasedOnTheFirstOnesResult) {
    const WikiPage page = seed(1, QStringLiteral("Doc"));
    const qint64 first = save(page, QStringLiteral("Doc"), QStringLiteral("one"));
    // The first is on its way when the user saves again (a waiting one would be coalesced).
    org.exec(QStringLiteral("UPDATE outbox SET state = 'inflight' WHERE seq = ?"), {first});
    // Passes the page as first read, so this save too starts from version 1 although another is
    // already under way.
    const qint64 second = save(page, QStringLiteral("Doc"), QStringLiteral("two"));
    // The second keeps the base the user started from.
    EXPECT_EQ(org.text(QStringLiteral("SELECT base FROM outbox WHERE seq = ?"), {second}),
              QStringLiteral("{\"version\":1,\"title\":\"Doc\",\"body\":\"body of Doc\"}"));
    EXPECT_EQ(replay(first).kind, OutboxResult::Kind::done);
    // Settling the first save moves the waiting one onto its result. With the old base, "body of
    // Doc" at version 1, the second replay would find the first save's "one" at the server and
    // take it for someone else's edit of the same body, which is an overlap.
    EXPECT_EQ(org.text(QStringLiteral("SELECT base FROM outbox WHERE seq = ?"), {second}),
              QStringLiteral("{\"version\":2,\"title\":\"Doc\",\"body\":\"one\"}"));
    EXPECT_EQ(local(1, "version"), QStringLiteral("2"));
    // The row takes the new version but not the first save's body: the newer text "two" is still
    // unsent, so it stays visible and pending.
    EXPECT_EQ(local(1, "body"), QStringLiteral("two"));
    EXPECT_EQ(local(1, "local_state"), QStringLiteral("pending"));
    EXPECT_EQ(draft(1, "base_body"), QStringLiteral("one"));
    EXPECT_EQ(replay(second).kind, OutboxResult::Kind::done);
    EXPECT_EQ(server(1, "body"), QStringLiteral("two"));
    EXPECT_EQ(draft(1, "page_id"), QStringLiteral("<none>"));
}

TEST_F(PageSaveTest, ThreeConflictsInARowAreRetriedLaterWithTheBusyText) {
    // Set before the replay, because the handler gets its repository from the factory that reads
    // this flag.
    busy = true;
    const WikiPage page = seed(1, QStringLiteral("Hot"));
    const qint64 seq = save(page, QStringLiteral("Hot"), QStringLiteral("my body"));
    // Each of the handler's three default attempts meets a title saved just before its write, so
    // none passes the version guard.
    const OutboxResult result = replay(seq);
    ASSERT_EQ(result.kind, OutboxResult::Kind::transient);
    try {
        // The result carries the failure as an exception pointer; rethrowing it is the way to
        // reach the message. An exception of another type would escape the catch and fail the
        // test.
        std::rethrow_exception(result.error);
    } catch (const AppException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Others are saving this page right now. Try again in a moment."));
        EXPECT_FALSE(e.isServer());
    }
    EXPECT_EQ(server(1, "body"), QStringLiteral("body of Hot"));
}

TEST_F(PageSaveTest, GoneRefusedAndInvalidSavesKeepTheirDraft) {
    // One way for a save to be turned away. The step in before runs once the save is queued and
    // ahead of its replay, and reason is expected both in the result and on the draft.
    struct Case {
        int page;
        std::function<void()> before;
        QString title;
        const char *reason;
    };
    // Page 1 is removed at the server, page 2 gets a title of 201 characters, and page 3 sits in a
    // conversation that is archived. Titles "T1" and "T3" equal the seeded ones, so those two
    // saves change only the body.
    const std::vector<Case> cases{
        {1, [this] { org.backend.world().remove(QStringLiteral("pages"), pageId(1)); }, QStringLiteral("T1"), "deleted"},
        {2, [] {}, QString(201, QLatin1Char('x')), "invalid"},
        {3,
         [this] {
             // Seeded pages go into this conversation by default, so archiving it also affects
             // pages seeded later. This case therefore has to stay last.
             org.backend.world().update(QStringLiteral("conversations"), test::kGeneralId,
                                        QJsonObject{{QStringLiteral("is_archived"), true}});
         },
         QStringLiteral("T3"), "not_editable"},
    };
    for (const Case &c : cases) {
        const WikiPage page = seed(c.page, QStringLiteral("T%1").arg(c.page));
        const qint64 seq = save(page, c.title, QStringLiteral("kept text"));
        c.before();
        const OutboxResult result = replay(seq);
        EXPECT_EQ(result.kind, OutboxResult::Kind::dropped) << c.reason;
        EXPECT_EQ(result.text, QString::fromLatin1(c.reason));
        EXPECT_EQ(draft(c.page, "needs_attention"), QStringLiteral("1")) << c.reason;
        EXPECT_EQ(draft(c.page, "attention_reason"), QString::fromLatin1(c.reason));
        EXPECT_EQ(draft(c.page, "body"), QStringLiteral("kept text"));
    }
    // The refusals show the server's copy again.
    EXPECT_EQ(local(3, "body"), QStringLiteral("body of T3"));
    // Page 1 is not compared, since its server row is gone.
    EXPECT_EQ(local(2, "body"), QStringLiteral("body of T2"));
}

TEST_F(PageSaveTest, AReadOnlyOrganisationFailsTheSaveAndKeepsTheEntry) {
    const WikiPage page = seed(1, QStringLiteral("Frozen"));
    const qint64 seq = save(page, QStringLiteral("Frozen"), QStringLiteral("later"));
    // Set after the save is queued, so the refusal comes at the replay and not at the enqueue.
    org.backend.world().update(QStringLiteral("orgs"), test::kOrgId, QJsonObject{{QStringLiteral("read_only"), true}});
    const OutboxResult result = replay(seq);
    // Permanent, where the refusals of a single page above end as dropped: here the whole
    // organisation takes no writes.
    EXPECT_EQ(result.kind, OutboxResult::Kind::permanent);
    EXPECT_EQ(result.text, QStringLiteral("org_read_only"));
    EXPECT_EQ(server(1, "body"), QStringLiteral("body of Frozen"));
}

TEST_F(PageSaveTest, DiscardingTheOnlySaveRestoresTheBaseAtTheUnchangedVersion) {
    const WikiPage page = seed(1, QStringLiteral("Undo"));
    const qint64 first = save(page, QStringLiteral("Undo"), QStringLiteral("a"));
    // A failed entry is not coalesced with the next save, which gives the page the two entries
    // counted below.
    org.exec(QStringLiteral("UPDATE outbox SET state = 'failed' WHERE seq = ?"), {first});
    const qint64 second = save(page, QStringLiteral("Undo"), QStringLiteral("b"));
    ASSERT_EQ(org.count(QStringLiteral("SELECT count(*) FROM outbox WHERE entity_id = ?"), {pageId(1)}), 2);
    // A newer save of the page still waits, so discarding the older one must leave the row and the
    // draft at "b".
    test::await(queue->discard(first));
    EXPECT_EQ(local(1, "body"), QStringLiteral("b"));
    EXPECT_EQ(draft(1, "body"), QStringLiteral("b"));
    // No save is left now. The row is still at the base's version 1, so the base text can be put
    // back and the draft removed.
    test::await(queue->discard(second));
    EXPECT_EQ(local(1, "body"), QStringLiteral("body of Undo"));
    EXPECT_EQ(draft(1, "page_id"), QStringLiteral("<none>"));

    const WikiPage moved = seed(2, QStringLiteral("Moved on"));
    const qint64 only = save(moved, QStringLiteral("Moved on"), QStringLiteral("c"));
    // The base was taken at version 1, so at version 5 it no longer describes this row. The
    // discard then removes the draft but leaves the body alone, as putting the old text back would
    // mislabel it as version 5.
    org.exec(QStringLiteral("UPDATE pages SET version = 5 WHERE id = ?"), {pageId(2)});
    test::await(queue->discard(only));
    EXPECT_EQ(local(2, "body"), QStringLiteral("c"));
    EXPECT_EQ(draft(2, "page_id"), QStringLiteral("<none>"));
}

}  // namespace
}  // namespace vantery::pages
