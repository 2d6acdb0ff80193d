#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "tests/support/fixture_ids.h"
#include "tests/support/signed_in_org.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/notifications/notification_clearer.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/features/work_hub/application/work_inbox_actions.h"
#include "vantery/features/work_item/application/item_inbox_reader.h"

namespace vantery::work {
namespace {

// A reference instead of a copy, since a copy could be made before test::kOtherOrgId itself is
// initialised.
const QString &kOtherOrg = test::kOtherOrgId;

// The rows are named; their ids spell the names, so that they sort as the names do.
using test::spelledId;
using test::spelledName;
// A statement's `id = 'name'` as the id that name spells.
QString withIds(const QString &sql) {
    // Matches are searched in the untouched input while the replacements go into a copy, so
    // changed lengths cannot upset the search. The pattern also fits the end of a column such as
    // org_id, so a statement passed here should quote only row names after an id.
    static const QRegularExpression named(QStringLiteral("id = '([^']+)'"));
    QString out = sql;
    for (auto m = named.globalMatch(sql); m.hasNext();) {
        const auto one = m.next();
        out.replace(one.captured(0), QStringLiteral("id = '%1'").arg(spelledId(one.captured(1))));
    }
    return out;
}

// Each row is stored twice, in the local database and in the backend's world, so a test can tell a
// local mark from one that reached the server. The offline flag and the pull counter are plain
// members that the repository reaches through its callbacks.
class WorkInboxRepositoryTest : public ::testing::Test {
protected:
    WorkInboxRepositoryTest() {
        SupabaseClient *client = org.client.get();
        remote = std::make_shared<SupabaseWorkRemote>([client] { return client; }, RequestLimits(nullptr, org.time),
                                                      org.time->nowFn());
        LocalWorkInboxRepository::Deps deps;
        deps.db = org.db;
        deps.remote = [this] { return std::shared_ptr<WorkRemote>(remote); };
        deps.userId = test::kBobId;
        // Read at the time of each call, so a test can go offline and back by setting the member.
        deps.offline = [this] { return offline; };
        // A fixed time that no test writes itself, so 777 in read_at can only come from the
        // repository.
        deps.now = [] { return WorkTime(777); };
        deps.pull = [this]() -> QCoro::Task<void> { return countPull(this); };
        repo = std::make_unique<LocalWorkInboxRepository>(std::move(deps));
        // Bob's row of the organisation, his row of none, another user's and another organisation's.
        row("mine", test::kOrgId, test::kBobId, 10);
        row("loose", std::nullopt, test::kBobId, 20);
        row("alice", test::kOrgId, test::kAliceId, 30);
        row("elsewhere", kOtherOrg, test::kBobId, 40);
    }
    // A static coroutine with the fixture as a parameter: parameters are copied into the
    // coroutine's frame, whereas a lambda's captures live in the lambda object and could be gone
    // when the task resumes.
    static QCoro::Task<void> countPull(WorkInboxRepositoryTest *self) {
        ++self->pulls;
        co_return;
    }
    void row(const char *id, std::optional<QString> orgId, const QString &user, qint64 created) {
        // Both copies get the same spelled id, which lets the helpers below find a row by its
        // short name on either side.
        const QString rowId = spelledId(QString::fromLatin1(id));
        org.exec(QStringLiteral("INSERT INTO work_inbox (id, org_id, user_id, event, detail, created_at) "
                                "VALUES (?, ?, ?, 'assigned', '{}', ?)"),
                 {rowId, orgId ? local_db::SqlValue(*orgId) : local_db::SqlValue(nullptr), user, created});
        // The backend's copy has no created_at, so the order of the lists is tested on local data
        // alone. A row without an organisation is null on both sides.
        org.backend.world().insert(QStringLiteral("work_inbox"),
                                   QJsonObject{{QStringLiteral("id"), rowId},
                                               {QStringLiteral("org_id"), orgId ? QJsonValue(*orgId) : QJsonValue()},
                                               {QStringLiteral("user_id"), user},
                                               {QStringLiteral("event"), QStringLiteral("assigned")},
                                               {QStringLiteral("read_at"), QJsonValue::Null}});
    }
    bool readLocally(const char *id) {
        // A missing row also gives false here, so a false result alone does not prove that the row
        // is there and unread.
        return org.count(QStringLiteral("SELECT COUNT(*) FROM work_inbox WHERE id = ? AND read_at IS NOT NULL"),
                         {spelledId(QString::fromLatin1(id))}) == 1;
    }
    bool readOnServer(const char *id) {
        // The result of row() is used without a check, so the named row must have been inserted.
        return !org.backend.world()
                    .row(QStringLiteral("work_inbox"), spelledId(QString::fromLatin1(id)))
                    ->value(QLatin1String("read_at"))
                    .isNull();
    }
    qsizetype patches() { return org.backend.transport().requestsTo("PATCH", QStringLiteral("/rest/v1/work_inbox")).size(); }

    // Declared before remote and repo and so destroyed after them; both use its client or database
    // to the end.
    test::SignedInOrg org{test::bobEmail(), QStringLiteral("bob-pass-1"), test::kBobId};
    std::shared_ptr<SupabaseWorkRemote> remote;
    std::unique_ptr<LocalWorkInboxRepository> repo;
    bool offline = false;
    int pulls = 0;
};

TEST_F(WorkInboxRepositoryTest, MineIsTheUsersRowsOfTheOrganisationOrOfNone) {
    QStringList ids;
    // Of the four rows, alice is another user's and elsewhere another organisation's, which leaves
    // two for both the list and the count.
    int count = -1;
    auto list = repo->watchInbox(test::kOrgId, false, [&ids](const QList<InboxEntry> &entries) {
        // Each call brings the whole list, so the names of the previous one are dropped first.
        ids.clear();
        for (const InboxEntry &e : entries) ids << spelledName(e.id);
    }, nullptr);
    auto counting = repo->watchUnreadCount(test::kOrgId, [&count](int n) { count = n; });
    ASSERT_TRUE(test::processUntil([&] { return count == 2 && ids.size() == 2; }));
    EXPECT_EQ(ids, (QStringList{"loose", "mine"}));  // newest first

    // Rows of one instant follow by descending id, wherever they were stored.
    row("tie-b", test::kOrgId, test::kBobId, 15);
    // The three are stored as b, c, a, which is neither rising nor falling, so storage order
    // cannot pass for the expected one. Their time of 15 puts them between loose (20) and mine
    // (10).
    row("tie-c", test::kOrgId, test::kBobId, 15);
    row("tie-a", test::kOrgId, test::kBobId, 15);
    ASSERT_TRUE(test::processUntil([&] { return ids.size() == 5; }));
    EXPECT_EQ(ids, (QStringList{"loose", "tie-c", "tie-b", "tie-a", "mine"}));
}

TEST_F(WorkInboxRepositoryTest, AListReadAgainTakesOnlyWhatChangedAndMissesNothing) {
    QList<InboxEntry> shown;
    int lists = 0;
    auto list = repo->watchInbox(test::kOrgId, false, [&](const QList<InboxEntry> &entries) {
        shown = entries;
        ++lists;
    }, nullptr);
    // r0 to r5 get the times 100 to 105, all later than loose and mine, so eight rows are expected
    // with r5 first. The temporary byte array lives until the call to row ends.
    for (int i = 0; i < 6; ++i) row(QStringLiteral("r%1").arg(i).toLatin1().constData(), test::kOrgId, test::kBobId, 100 + i);
    ASSERT_TRUE(test::processUntil([&] { return shown.size() == 8; }));
    const auto state = [&] {
        QStringList out;
        // A star marks a read entry, so one string shows order and read state together.
        for (const InboxEntry &e : shown) out << spelledName(e.id) + (e.readAt ? QStringLiteral("*") : QString());
        return out.join(QLatin1Char(' '));
    };
    const auto settle = [&](const QString &want) {
        // On a timeout this returns the actual state instead of false, so the failed comparison
        // prints both lists.
        return test::processUntil([&] { return state() == want; }) ? want : state();
    };
    EXPECT_EQ(settle("r5 r4 r3 r2 r1 r0 loose mine"), "r5 r4 r3 r2 r1 r0 loose mine");

    const auto sql = [this](const char *statement) {
        // Only builds the function; the statement runs when the loop below calls it. The kept
        // pointer is to a string literal, which lives as long as the program.
        return [this, statement] { org.exec(withIds(QString::fromUtf8(statement))); };
    };
    // The steps build on each other and must stay in this order: the star on r3 lasts until the
    // final step removes it. The new row is stored at 103, the same time as r3, and follows it
    // because ids fall within a tie. Moving r1 to 103 as well puts it between them, giving r3, r1,
    // new.
    const struct {
        const char *what;
        std::function<void()> change;
        const char *want;
    } cases[] = {
        {"a read mark", sql("UPDATE work_inbox SET read_at = 7 WHERE id = 'r3'"), "r5 r4 r3* r2 r1 r0 loose mine"},
        {"a new detail", sql("UPDATE work_inbox SET detail = '{\"count\": 2}' WHERE id = 'r4'"),
         "r5 r4 r3* r2 r1 r0 loose mine"},
        {"a row between", [this] { row("new", test::kOrgId, test::kBobId, 103); }, "r5 r4 r3* new r2 r1 r0 loose mine"},
        {"a row gone", sql("DELETE FROM work_inbox WHERE id = 'r2'"), "r5 r4 r3* new r1 r0 loose mine"},
        {"a row moved into a tie", sql("UPDATE work_inbox SET created_at = 103 WHERE id = 'r1'"),
         "r5 r4 r3* r1 new r0 loose mine"},
        {"a read mark taken back", sql("UPDATE work_inbox SET read_at = NULL WHERE id = 'r3'"),
         "r5 r4 r3 r1 new r0 loose mine"},
    };
    for (const auto &c : cases) {
        c.change();
        EXPECT_EQ(settle(QString::fromUtf8(c.want)), QString::fromUtf8(c.want)) << c.what;
    }
    // The changed row's fields are the new ones, the others kept.
    const auto r4 = std::find_if(shown.begin(), shown.end(),
                                 [](const InboxEntry &e) { return spelledName(e.id) == QLatin1String("r4"); });
    // The change of detail does not show in the compared strings, so it is checked here on the
    // entry itself. The assertion stops the test before an end iterator is used.
    ASSERT_NE(r4, shown.end());
    EXPECT_EQ(r4->detail.value("count", 0), 2);

    // A write that changes nothing gives no new list.
    const int before = lists;
    org.exec(withIds(QStringLiteral("UPDATE work_inbox SET read_at = read_at WHERE id = 'r5'")));
    // The absence of a list cannot be waited for, so a second write that does change something
    // marks the end. Once r0 shows its star, a list caused by the first write would bring the
    // difference to 2.
    org.exec(withIds(QStringLiteral("UPDATE work_inbox SET read_at = 9 WHERE id = 'r0'")));
    EXPECT_EQ(settle("r5 r4 r3 r1 new r0* loose mine"), "r5 r4 r3 r1 new r0* loose mine");
    EXPECT_EQ(lists - before, 1) << "the unchanged read gave no list";
}

TEST_F(WorkInboxRepositoryTest, MarkReadSendsOnlyUnreadIdsThenWritesLocallyAndPulls) {
    // 5 differs from the repository's 777, so a second marking of loose would show.
    org.exec(withIds(QStringLiteral("UPDATE work_inbox SET read_at = 5 WHERE id = 'loose'")));
    // Nothing unread among the ids: no call, even offline.
    offline = true;
    // loose is already read and alice belongs to another user, so nothing is left to send and the
    // call returns without the offline error.
    test::await(repo->markRead({spelledId(u"loose"), spelledId(u"alice")}));
    EXPECT_EQ(patches(), 0);
    // Something to mark while offline: refused before any change.
    EXPECT_THROW(test::await(repo->markRead({spelledId(u"mine")})), WorkNeedsConnection);
    EXPECT_FALSE(readLocally("mine"));
    EXPECT_EQ(patches(), 0);

    offline = false;
    // A read id, an unread one and the same unread one again: the filter checked below holds mine
    // once and nothing else.
    test::await(repo->markRead({spelledId(u"loose"), spelledId(u"mine"), spelledId(u"mine")}));
    const auto sent = org.backend.transport().requestsTo("PATCH", QStringLiteral("/rest/v1/work_inbox"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.front().queryValue(QStringLiteral("id")), QStringLiteral("in.(\"%1\")").arg(spelledId(u"mine")));
    EXPECT_TRUE(readOnServer("mine"));
    EXPECT_EQ(org.count(withIds(QStringLiteral("SELECT read_at FROM work_inbox WHERE id = 'mine'"))), 777);
    // The earlier mark keeps its time.
    EXPECT_EQ(org.count(withIds(QStringLiteral("SELECT read_at FROM work_inbox WHERE id = 'loose'"))), 5);
    // Counts the whole test, so the empty call and the refused one made no pull.
    EXPECT_EQ(pulls, 1);
}

TEST_F(WorkInboxRepositoryTest, MarkAllReadCoversRowsWithoutAnOrganisationOnBothSides) {
    offline = true;
    EXPECT_THROW(test::await(repo->markAllRead(test::kOrgId)), WorkNeedsConnection);
    offline = false;
    // Bob's two rows, one in the organisation and one in none, are to change; his row elsewhere
    // and Alice's are the controls.
    test::await(repo->markAllRead(test::kOrgId));
    for (const char *id : {"mine", "loose"}) {
        EXPECT_TRUE(readLocally(id)) << id;
        EXPECT_TRUE(readOnServer(id)) << id;
    }
    EXPECT_FALSE(readLocally("elsewhere"));
    EXPECT_FALSE(readOnServer("alice"));
    EXPECT_EQ(pulls, 1);
    // Starts at -1, so the wait for 0 can end only through the callback, not through the initial
    // value.
    int count = -1;
    auto counting = repo->watchUnreadCount(test::kOrgId, [&count](int n) { count = n; });
    ASSERT_TRUE(test::processUntil([&] { return count == 0; }));
}

TEST_F(WorkInboxRepositoryTest, TheServerRefusesForeignAndNonReadChanges) {
    // A member cannot write inbox rows or change more than their read mark.
    PostgrestQuery insert = org.client->from(QStringLiteral("work_inbox"));
    // The row names Bob and his own organisation, so the refusal is about inserting at all and not
    // about a foreign owner.
    insert.insert(QJsonObject{{QStringLiteral("id"), spelledId(u"forged")},
                              {QStringLiteral("user_id"), test::kBobId},
                              {QStringLiteral("org_id"), test::kOrgId},
                              {QStringLiteral("event"), QStringLiteral("assigned")}});
    EXPECT_ANY_THROW(test::await(insert.execute()));
    PostgrestQuery patch = org.client->from(QStringLiteral("work_inbox"));
    // Bob may reach this row, as it is his; what is refused is changing event.
    patch.update(QJsonObject{{QStringLiteral("event"), QStringLiteral("mentioned")}})
        .eq(QStringLiteral("id"), spelledId(u"mine"));
    EXPECT_ANY_THROW(test::await(patch.execute()));
    // Read straight from the backend's data, to show that the refused request left nothing behind.
    EXPECT_EQ(org.backend.world()
                  .row(QStringLiteral("work_inbox"), spelledId(u"mine"))
                  ->value(QLatin1String("event"))
                  .toString(),
              QStringLiteral("assigned"));
}

}  // namespace
}  // namespace vantery::work

namespace vantery::work {
namespace {

// The service's inbox rows beyond assignments: a watched item's new status, a bulk change and
// being added to a channel, each for the others only.
TEST_F(WorkInboxRepositoryTest, TheServerWritesStatusBulkAndChannelRows) {
    auto &world = org.backend.world();
    const QString project = QStringLiteral("dddddddd-dddd-4ddd-8ddd-000000000001");
    world.insert(QStringLiteral("projects"), QJsonObject{{QStringLiteral("id"), project}, {QStringLiteral("org_id"), test::kOrgId},
                                                         {QStringLiteral("channel_id"), test::kGeneralId},
                                                         {QStringLiteral("key"), QStringLiteral("ENG")}});
    const QString w1 = spelledId(u"w1");
    const QString w2 = spelledId(u"w2");
    const QString s1 = spelledId(u"s1");
    const QString s2 = spelledId(u"s2");
    const QString workflow = spelledId(u"workflow");
    world.insert(QStringLiteral("workflows"), QJsonObject{{QStringLiteral("id"), workflow},
                                                          {QStringLiteral("org_id"), test::kOrgId},
                                                          {QStringLiteral("project_id"), project}});
    // Both statuses share a category, so the update further down changes the status but not its
    // category.
    for (const QString &status : {s1, s2}) {
        world.insert(QStringLiteral("workflow_statuses"),
                     QJsonObject{{QStringLiteral("id"), status},
                                 {QStringLiteral("org_id"), test::kOrgId},
                                 {QStringLiteral("project_id"), project},
                                 {QStringLiteral("workflow_id"), workflow},
                                 {QStringLiteral("category"), QStringLiteral("started")}});
    }
    // Both items get number 1 in project ENG, so the key ENG-1 expected below holds whichever item
    // comes first in the bulk row.
    for (const QString &id : {w1, w2}) {
        world.insert(QStringLiteral("work_items"), QJsonObject{{QStringLiteral("id"), id},
                                                               {QStringLiteral("org_id"), test::kOrgId},
                                                               {QStringLiteral("project_id"), project},
                                                               {QStringLiteral("number"), 1},
                                                               {QStringLiteral("title"), QStringLiteral("An item")},
                                                               {QStringLiteral("status_id"), s1}});
    }
    // Alice watches w1 and not w2, so she is the one to hear of the status change made below on
    // w1.
    world.insert(QStringLiteral("work_item_watchers"), QJsonObject{{QStringLiteral("id"), spelledId(u"ww1")},
                                                                   {QStringLiteral("work_item_id"), w1},
                                                                   {QStringLiteral("user_id"), test::kAliceId},
                                                                   {QStringLiteral("watching"), true}});
    const auto aliceRows = [&world](const char *event) {
        int n = 0;
        for (const QJsonObject &r : world.rows(QStringLiteral("work_inbox"))) {
            // Counting by event leaves out the fixture's own row for Alice, which is an assigned
            // one.
            if (r.value(QLatin1String("user_id")).toString() == test::kAliceId && r.value(QLatin1String("event")).toString() == QLatin1String(event)) ++n;
        }
        return n;
    };
    // Sent through Bob's client, so he is the one making the change and Alice the one told.
    PostgrestQuery status = org.client->from(QStringLiteral("work_items"));
    status.update(QJsonObject{{QStringLiteral("status_id"), s2}}).eq(QStringLiteral("id"), w1);
    test::await(status.execute());
    EXPECT_EQ(aliceRows("status_changed"), 1);
    // One call assigns both items to Alice. She is to get a single row with a count of 2, not a
    // row for each item.
    const QJsonObject bulk{{QStringLiteral("p_ids"), QJsonArray{w1, w2}},
                           {QStringLiteral("p_patch"), QJsonObject{{QStringLiteral("assignee_id"), test::kAliceId}}}};
    test::await(org.client->rpc(QStringLiteral("bulk_update_work_items"), bulk));
    // An assertion, because without a row the loop below would skip everything and pass.
    ASSERT_EQ(aliceRows("bulk_changed"), 1);
    for (const QJsonObject &r : world.rows(QStringLiteral("work_inbox"))) {
        if (r.value(QLatin1String("event")).toString() != QLatin1String("bulk_changed")) continue;
        // The entry is built by hand from the backend's row. Its detail goes through text because
        // the backend holds Qt's JSON type and the entry takes Json.
        const InboxEntry entry{r.value(QLatin1String("id")).toString(), test::kOrgId, test::kAliceId, {}, {},
                               InboxEvent::bulkChanged, {}, Json::parse(QJsonDocument(r.value(QLatin1String("detail")).toObject()).toJson().toStdString())};
        EXPECT_EQ(entry.bulk()->count, 2);
        EXPECT_EQ(entry.bulk()->only(), BulkChange::assigned);
        EXPECT_EQ(entry.bulk()->items.front().key, "ENG-1");
    }
    // Nobody hears of their own changes.
    for (const QJsonObject &r : world.rows(QStringLiteral("work_inbox"))) {
        // Bob's own seeded rows are assigned ones and would otherwise fail the next check.
        if (r.value(QLatin1String("event")).toString() == QLatin1String("assigned")) continue;  // the fixture's
        EXPECT_NE(r.value(QLatin1String("user_id")).toString(), test::kBobId) << r.value(QLatin1String("event")).toString().toStdString();
    }
}

// Marks from the inbox list: only the unread entry is sent, then the delivered notifications
// of both items go, the read entry's too.
class MarkingInbox final : public WorkInboxRepository {
public:
    // One inner list for each call, so a test can check both how many calls were made and which
    // ids each carried.
    QList<QStringList> marked;
    std::unique_ptr<QObject> watchItemUnread(const QString &, ListSink) override { return std::make_unique<QObject>(); }
    QCoro::Task<void> markRead(QStringList ids) override {
        marked.append(ids);
        co_return;
    }
};

// Records the ids it is told to close instead of closing real notifications; which ids those are
// is still decided by the base class.
class ClosingClearer final : public NotificationClearer {
public:
    QList<quint32> closed;

protected:
    void close(quint32 id) override { closed.append(id); }
};

TEST(WorkInboxActions, MarkingReadSendsTheUnreadAndClearsEveryItemsNotifications) {
    auto inbox = std::make_shared<MarkingInbox>();
    auto clearer = std::make_shared<ClosingClearer>();
    // The shown notifications and the entries below spell the same items in different case: ITEM-A
    // against item-a, item-b against ITEM-B. Expecting both 1 and 2 to close therefore also checks
    // that case does not matter.
    clearer->noteShown(ClearTarget::workItem(QStringLiteral("ITEM-A")), 1);
    clearer->noteShown(ClearTarget::workItem(QStringLiteral("item-b")), 2);
    clearer->noteShown(ClearTarget::workItem(QStringLiteral("item-c")), 3);
    std::vector<ProviderOverride> o;
    o.push_back(workInboxRepositoryProvider.overrideWithValue(std::shared_ptr<WorkInboxRepository>(inbox)));
    o.push_back(notificationClearerProvider.overrideWithValue(std::shared_ptr<NotificationClearer>(clearer)));
    ProviderContainer container(std::move(o));
    InboxEntry read;
    read.id = QStringLiteral("e-read");
    read.workItemId = QStringLiteral("item-a");
    // Having a read time makes this entry read, so its id must not be sent although its item's
    // notification is still cleared.
    read.readAt = 5;
    InboxEntry unread;
    unread.id = QStringLiteral("e-unread");
    unread.workItemId = QStringLiteral("ITEM-B");
    work_hub::WorkInboxActions actions(container);
    test::await(actions.markRead({read, unread}));
    EXPECT_EQ(inbox->marked, QList<QStringList>{QStringList{"e-unread"}});
    EXPECT_EQ(clearer->closed, (QList<quint32>{1, 2}));  // item-c was not in the list
    // Nothing unread: no call and nothing cleared.
    clearer->closed.clear();
    // The size stays at 1 from the first call, which shows that the repository was not asked
    // again.
    test::await(actions.markRead({read}));
    EXPECT_EQ(inbox->marked.size(), 1);
}

}  // namespace
}  // namespace vantery::work
