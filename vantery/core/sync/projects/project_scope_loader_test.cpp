#include "vantery/core/sync/projects/project_scope_loader.h"

#include <gtest/gtest.h>

#include "tests/support/fixture_ids.h"
#include "vantery/core/local_db/project_rows/project_rows.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/sync/projects/sync_load_test_support.h"

namespace vantery::sync {
namespace {

using namespace load_test;
using test::await;

// The rows' readable names; the service and the device key them by the names' uuids.
const QStringList kNames{
    "p1", "p2", "p9",   "l1",     "l-new", "w-open", "w-other", "w-gone", "w-edited", "w-old-closed", "w-closed-gone",
    "k1", "k2", "mine", "theirs", "t1",    "t-gone", "i1",      "ik",     "pk"};
// Works on whole texts, SQL and JSON alike, so a name inside a longer literal is replaced too: the
// tests rely on 'project:p1' becoming "project:" plus p1's uuid.
QString ids(const QString &text) { return test::withFixtureIds(text, kNames); }
QString names(const QString &text) { return test::readableIds(text, kNames); }

// Has to stay below kNames: constants of one source file are initialised from top to bottom, and
// ids() reads that list.
const QString kProject = ids(QStringLiteral("p1"));

// Takes the policy by value, so the coroutine frame owns it and the task does not depend on the
// captures of the lambda that started it.
QCoro::Task<local_db::StoragePolicy> policyOf(local_db::StoragePolicy policy) { co_return policy; }

class ProjectScopeTest : public LoadFixture {
protected:
    using LoadFixture::LoadFixture;

    // Each call builds a new loader with its own in-flight table. A test about joined or repeated
    // loads must therefore keep one instance. The 30 days of history set here are what the
    // closed_since expectation and the ages of the closed items are measured against.
    std::shared_ptr<SyncProjectScopeLoader> loader() {
        local_db::StoragePolicy policy;
        policy.historyDays = 30;
        StoragePolicyLoader load = [policy] { return policyOf(policy); };
        return std::make_shared<SyncProjectScopeLoader>(db, api, kOrg, userId, std::move(load));
    }
    // Seeds the server side only; nothing reaches the device until a load reads it.
    void world(const char *table, const char *row) {
        backend.world().insert(QLatin1String(table), json(ids(QString::fromUtf8(row)).toUtf8().constData()));
    }
    // Only the SQL text is translated. Bound values pass through unchanged, so a uuid must be
    // bound where the stored key has to match one.
    void exec(const QString &sql, const local_db::SqlArgs &args = {}) { LoadFixture::exec(ids(sql), args); }
    local_db::SqlResultSet select(const QString &sql) { return LoadFixture::select(ids(sql)); }
    // Translates in both directions: names in the query become uuids, and uuids in the result
    // become names again.
    QString column(const QString &sql) { return names(LoadFixture::column(ids(sql))); }
    // The ids a query reads, by name in name order: uuids order otherwise.
    QString idsOf(const QString &sql) {
        // An empty result splits into one empty string and joins back to an empty text, so it can
        // be compared directly too.
        QStringList out = column(sql).split(QLatin1Char(','));
        out.sort();
        return out.join(QLatin1Char(','));
    }
    // Requests come back with names in place of uuids, which is why expectations can say "eq.p1".
    QStringList requestsTo(const QString &table) {
        QStringList out;
        for (const QString &r : LoadFixture::requestsTo(table)) out << names(r);
        return out;
    }
    // Microseconds since the epoch, the given number of days before now. For example, micros(30)
    // lies 2,592,000,000,000 below the present.
    qint64 micros(double days) { return *test::World::parseTimestamp(daysAgo(days)); }

    QString userId = kAlice;
};

// Covers each reason a stored row may stay or go: open and missing from the server, pending,
// closed outside the window, closed inside it, and stored too late to be judged by this snapshot.
TEST_F(ProjectScopeTest, AProjectSnapshotReplacesOpenItemsKeepsOldClosedOnesAndPendingEdits) {
    world("projects", R"({"id":"p1","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
        "channel_id":"cccccccc-cccc-4ccc-8ccc-000000000001","key":"AB"})");
    world("projects", R"({"id":"p2","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
        "channel_id":"cccccccc-cccc-4ccc-8ccc-000000000001","key":"CD"})");
    world("labels", R"({"id":"l1","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","project_id":"p1"})");
    world("work_items", R"({"id":"w-open","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","project_id":"p1",
        "status_category":"started","title":"open"})");
    world("work_items", R"({"id":"w-other","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","project_id":"p2",
        "status_category":"started","title":"elsewhere"})");
    // One link out of the project, one into it: both read, each once.
    world("work_item_links", R"({"id":"k1","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
        "from_item_id":"w-open","to_item_id":"w-other","kind":"blocks"})");
    world("work_item_links", R"({"id":"k2","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
        "from_item_id":"w-other","to_item_id":"w-open","kind":"blocks"})");
    world("work_item_watchers", R"({"id":"mine","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
        "work_item_id":"w-open","user_id":"11111111-1111-4111-8111-111111111111"})");
    world("work_item_watchers", R"({"id":"theirs","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
        "work_item_id":"w-open","user_id":"22222222-2222-4222-8222-222222222222"})");

    // Stored before: an open item gone from the server, the same with a pending edit, a closed
    // item older than the history window, a recently closed one gone from the server, and a
    // label stored after the request started.
    const auto item = [&](const char *id, const char *category, qint64 updatedAt, const char *state) {
        // The project id is part of the SQL and becomes a uuid, while the item's own id is bound
        // and stays readable. The fetched_at of 1 puts these rows long before the request, so
        // lateness cannot be what keeps them.
        exec(QStringLiteral("INSERT INTO work_items (id, project_id, status_category, updated_at, local_state, "
                            "fetched_at) VALUES (?, 'p1', ?, ?, ?, 1)"),
             {QString::fromLatin1(id), QString::fromLatin1(category), updatedAt, QString::fromLatin1(state)});
    };
    item("w-gone", "started", micros(1), "synced");
    item("w-edited", "started", micros(1), "pending");
    // Closed 90 days ago with a window of 30: the server is not asked for such an item, so its
    // absence from the snapshot proves nothing and it must stay. The next one, 2 days old, is
    // inside the window, so its absence means deletion.
    item("w-old-closed", "done", micros(90), "synced");
    item("w-closed-gone", "done", micros(2), "synced");
    // An hour ahead of the clock, which makes the label newer than the load's cutoff however long
    // the test takes.
    exec(QStringLiteral("INSERT INTO labels (id, project_id, fetched_at) VALUES ('l-new', 'p1', ?)"),
         {local_db::toMicros(QDateTime::currentDateTimeUtc().addSecs(3600))});

    markRequests();
    await(loader()->loadProject(kProject));

    // w-open arrives from the server, w-edited stays because it is pending and w-old-closed
    // because of its age. w-other belongs to p2, so loading p1 does not bring it in, although
    // links to it are stored.
    EXPECT_EQ(idsOf(QStringLiteral("SELECT id FROM work_items")), "w-edited,w-old-closed,w-open");
    EXPECT_EQ(idsOf(QStringLiteral("SELECT id FROM labels")), "l-new,l1");
    EXPECT_EQ(idsOf(QStringLiteral("SELECT id FROM work_item_links")), "k1,k2");
    EXPECT_EQ(column(QStringLiteral("SELECT id FROM work_item_watchers")), "mine");
    // One project load marks both of its scopes. In the sort "-" comes before ":", hence the roots
    // first.
    EXPECT_EQ(column(QStringLiteral("SELECT scope FROM work_scope_state ORDER BY scope")),
              "project-roots:p1,project:p1");
    const qint64 closedSince =
        std::get<qint64>(select(QStringLiteral("SELECT closed_since FROM work_scope_state WHERE scope = 'project:p1'"))
                             .rows.front()
                             .front());
    // The tolerance is 60 seconds in microseconds, since the expected value is computed a little
    // later than the load's own.
    EXPECT_NEAR(double(closedSince), double(micros(30)), 60e6);

    const QStringList items = requestsTo(QStringLiteral("work_items"));
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(items.first().contains(QStringLiteral("or=(status_category.in.(not_started,started),updated_at.gte.")))
        << items.first().toStdString();
    EXPECT_TRUE(items.first().contains(QStringLiteral("limit=500"))) << items.first().toStdString();
    const QStringList links = requestsTo(QStringLiteral("work_item_links"));
    // One request for each foreign key to work_items: first links that start in the project, then
    // links that end in it.
    ASSERT_EQ(links.size(), 2);
    EXPECT_TRUE(links[0].contains(QStringLiteral("work_item:work_items!work_item_links_from_fk!inner(project_id)")));
    EXPECT_TRUE(links[0].contains(QStringLiteral("work_item.project_id=eq.p1")));
    EXPECT_TRUE(links[1].contains(QStringLiteral("work_items!work_item_links_to_fk!inner")));
    // A channel without work item threads still loads its (empty) roots.
    EXPECT_EQ(requestsTo(QStringLiteral("messages")).size(), 1);
}

// The server has no p9. The load must then remove the project, its synced rows and both scope
// marks, yet leave the pending label, which holds a change not yet sent.
TEST_F(ProjectScopeTest, AProjectGoneFromTheServerIsPurgedButPendingRowsStay) {
    exec(QStringLiteral("INSERT INTO projects (id, channel_id) VALUES ('p9', 'c')"));
    exec(
        QStringLiteral("INSERT INTO labels (id, project_id, local_state) VALUES ('synced', 'p9', 'synced'), "
                       "('queued', 'p9', 'pending')"));
    exec(
        QStringLiteral("INSERT INTO work_scope_state (scope, loaded_at) VALUES ('project:p9', 1), "
                       "('project-roots:p9', 1)"));
    await(loader()->loadProject(ids(QStringLiteral("p9"))));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM projects")), 0);
    EXPECT_EQ(column(QStringLiteral("SELECT id FROM labels")), "queued");
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM work_scope_state")), 0);
}

// Both ways of skipping are checked first with no request at all, then both ways of loading again:
// a missing scope row and an explicit refresh.
TEST_F(ProjectScopeTest, LoadedScopesAreNotAskedForAgain) {
    exec(QStringLiteral("INSERT INTO projects (id, channel_id) VALUES ('p1', ?)"), {kGeneral});
    exec(
        QStringLiteral("INSERT INTO work_scope_state (scope, loaded_at) VALUES ('org', 1), ('project:p1', 1), "
                       "('project-roots:p1', 1)"));
    auto scopes = loader();
    markRequests();
    await(scopes->loadMissing());
    await(scopes->loadChannel(kGeneral));
    EXPECT_EQ(requestsSinceMark(), QStringList{});

    // A project missing its roots scope is loaded; so is a refreshed channel.
    exec(QStringLiteral("DELETE FROM work_scope_state WHERE scope = 'project-roots:p1'"));
    // The server needs the project by now, or the load would take it as gone and purge it.
    world("projects", R"({"id":"p1","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
        "channel_id":"cccccccc-cccc-4ccc-8ccc-000000000001"})");
    await(scopes->loadMissing());
    EXPECT_EQ(requestsTo(QStringLiteral("projects")).size(), 1);
    await(scopes->loadChannel(kGeneral, true));
    // The count runs from the same mark: one request from loadMissing() and one from the refresh.
    EXPECT_EQ(requestsTo(QStringLiteral("projects")).size(), 2);
}

TEST_F(ProjectScopeTest, OneLoadPerScopeAtATime) {
    world("projects", R"({"id":"p1","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
        "channel_id":"cccccccc-cccc-4ccc-8ccc-000000000001"})");
    auto scopes = loader();
    markRequests();
    // QCoro tasks start when they are called, so the first load is already under way when the
    // second is asked for. The second has to join it instead of sending its own requests.
    auto first = scopes->loadProject(kProject);
    auto second = scopes->loadProject(kProject);
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(requestsTo(QStringLiteral("projects")).size(), 1);
}

// The org load must replace only what it reads: 'pk' is a project's key and 'theirs' is Bob's
// inbox row, so both stay, while Alice's 'mine' goes because the server has no such row.
TEST_F(ProjectScopeTest, TheOrgScopeReplacesOrgWideWorkData) {
    world("work_item_types", R"({"id":"t1","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","name":"Task"})");
    world("initiatives", R"({"id":"i1","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","name":"Grow",
        "description":"more","color":"red"})");
    world("project_keys", R"({"id":"ik","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","key":"GR",
        "kind":"initiative"})");
    exec(QStringLiteral("INSERT INTO work_item_types (id) VALUES ('t-gone')"));
    exec(QStringLiteral("INSERT INTO project_keys (id, kind, project_id, key) VALUES ('pk', 'project', 'p1', 'AB')"));
    exec(QStringLiteral("INSERT INTO work_inbox (id, user_id, event) VALUES ('theirs', ?, 'x'), ('mine', ?, 'x')"),
         {kBob, kAlice});
    markRequests();
    await(loader()->loadOrgScope());
    EXPECT_EQ(column(QStringLiteral("SELECT id FROM work_item_types")), "t1");
    EXPECT_EQ(idsOf(QStringLiteral("SELECT id FROM project_keys")), "ik,pk");
    EXPECT_EQ(column(QStringLiteral("SELECT id FROM work_inbox")), "theirs");
    EXPECT_EQ(column(QStringLiteral("SELECT description FROM initiatives")), "more");
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM work_scope_state WHERE scope = 'org'")), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("initiative_summaries")).size(), 0);
}

// The same fixture signed in as Gina instead of Alice; the tests on it use LoadFixture's helpers,
// which do not translate names.
struct GuestFixture : LoadFixture {
    GuestFixture() : LoadFixture(QStringLiteral("gina@example.test"), QStringLiteral("gina-pass-1"), kGina) {}
};

TEST_F(GuestFixture, AGuestReadsInitiativeSummaries) {
    backend.world().insert(
        QStringLiteral("initiative_summaries"),
        json(ids(QStringLiteral(R"({"id":"i1","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","name":"Grow"})"))
                 .toUtf8()
                 .constData()));
    StoragePolicyLoader load = [] { return policyOf({}); };
    auto scopes = std::make_shared<SyncProjectScopeLoader>(db, api, kOrg, kGina, std::move(load));
    markRequests();
    test::await(scopes->loadOrgScope());
    EXPECT_EQ(requestsTo(QStringLiteral("initiatives")).size(), 0);
    EXPECT_EQ(requestsTo(QStringLiteral("initiative_summaries")).size(), 1);
    // Summaries are stored in the initiatives table. They carry no description, so the column is
    // null and shows as "-".
    EXPECT_EQ(column(QStringLiteral("SELECT name || '/' || coalesce(description, '-') FROM initiatives")), "Grow/-");
}

}  // namespace
}  // namespace vantery::sync
