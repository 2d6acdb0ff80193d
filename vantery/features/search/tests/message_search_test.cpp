// Device search of messages and pages, the staged merge with the server, replies in work item
// threads and recent searches, over an in-memory organisation database.
#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

#include "tests/support/search_query_cases.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/search/search_query.h"
#include "vantery/features/search/application/message_search.h"
#include "vantery/features/search/application/recent_searches.h"
#include "vantery/features/search/data/message_search_repository.h"
#include "vantery/features/work/data/local_work_search.h"

namespace vantery {
namespace {

using local_db::OrgDatabase;
using search::LocalHit;
using test::await;

// The marks that device search puts round a match, as strings, so that an expected snippet or
// title can be built by joining them with plain text.
const QString kOpen = QString(search::kMatchStart);
const QString kClose = QString(search::kMatchEnd);

// Every test makes its own instance and so starts with an empty database. Messages are inserted
// straight into the table, with no repository between, which lets a test set kind, state, parent
// and deletion freely.
struct Db {
    // Opened inside the initialiser, so the database is ready before a test can insert its first
    // row.
    std::shared_ptr<OrgDatabase> db = [] {
        auto d = std::make_shared<OrgDatabase>(await(local_db::openMemoryExecutor()));
        await(d->ensureOpen());
        return d;
    }();
    // The creation time of the last inserted message. It moves on before each insert, so the first
    // row gets 1'700'000'001'000'000 and each later one is strictly newer; tests that expect
    // newest first rely on this.
    qint64 at = 1'700'000'000'000'000;
    void message(const QString &id, const QString &conversation, const QString &body, const QString &kind = "text",
                 const QString &state = "synced", std::optional<QString> parent = std::nullopt, bool deleted = false) {
        at += 1'000'000;
        // An absent parent and an undeleted message are bound as SQL NULL, not as empty text or
        // zero. A deleted message takes its own creation time as its deletion time.
        await(db->customUpdate(
            QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, kind, body, created_at, local_state, "
                           "parent_id, deleted_at) VALUES (?1, ?2, 'u1', ?3, ?4, ?5, ?6, ?7, ?8)"),
            {id, conversation, kind, body, at, state, parent ? local_db::SqlValue(*parent) : local_db::SqlValue(nullptr),
             deleted ? local_db::SqlValue(at) : local_db::SqlValue(nullptr)}));
    }
    // The step from body to plain text is handed in here; it is the reason that snippets come back
    // without the `**` of a stored body.
    search::SqlLocalSearch local() {
        return search::SqlLocalSearch(work::searchSelectOf(db),
            [](const QString &body) { return messagePlainText(body); });
    }
};

// One message per rule: m3 is left out for its kind and m4 for its deletion, while m5 shows that
// an unsent message counts as a hit and that "budget" also finds "Budgeting", by prefix and in
// another case.
TEST(DeviceMessageSearch, FindsTextMessagesOfTheScopeWithMatchesMarked) {
    Db d;
    d.message("m1", "c1", "The **budget** for Q3 is ready");
    d.message("m2", "c2", "budget meeting moved");
    d.message("m3", "c1", "budget", "system");
    d.message("m4", "c1", "old budget", "text", "synced", std::nullopt, true);
    d.message("m5", "c1", "Budgeting notes, not yet sent", "text", "pending");
    const auto local = d.local();
    const QList<LocalHit> all = await(local.messages(QStringLiteral("budget")));
    QStringList ids;
    for (const LocalHit &h : all) ids << h.id;
    // Sorted because ranking is not under test here; only the set of hits matters.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"m1", "m2", "m5"})) << "deleted and non-text messages are never hits";
    // The scope drops m2, which is in c2, and leaves m1 and m5.
    const QList<LocalHit> scoped = await(local.messages(QStringLiteral("budget"), QStringLiteral("c1")));
    ASSERT_EQ(scoped.size(), 2);
    for (const LocalHit &h : scoped) EXPECT_EQ(h.conversationId, QStringLiteral("c1"));
    for (const LocalHit &h : scoped) {
        if (h.id == "m1") {
            // A short body comes back whole, markdown markers gone, the match marked.
            EXPECT_EQ(h.snippet, "The " + kOpen + "budget" + kClose + " for Q3 is ready");
            EXPECT_FALSE(h.pending);
        } else {
            // This can only be m5, the other hit left in c1.
            EXPECT_TRUE(h.pending);
        }
    }
    // m1 contains "The", yet a query made only of stop words finds nothing, and so does one made
    // only of punctuation. Neither is an error, and neither matches everything.
    EXPECT_TRUE(await(local.messages(QStringLiteral("the and of"))).isEmpty());
    EXPECT_TRUE(await(local.messages(QStringLiteral("?!"))).isEmpty());
}

// All forty bodies have three words with "plan" once, so their scores tie and the time decides:
// m39 was inserted last and leads.
TEST(DeviceMessageSearch, AtMostThirtyBestFirst) {
    Db d;
    for (int i = 0; i < 40; ++i) d.message(QStringLiteral("m%1").arg(i), "c1", QStringLiteral("plan number %1").arg(i));
    const QList<LocalHit> hits = await(d.local().messages(QStringLiteral("plan")));
    EXPECT_EQ(hits.size(), 30);
    // Equal scores: newest first.
    EXPECT_EQ(hits.front().id, QStringLiteral("m39"));
}

// The body of p-body holds the word twice and the title of p-title only once, so counting
// occurrences alone would put them the other way round.
TEST(DevicePageSearch, ATitleMatchRanksAboveABodyMatch) {
    Db d;
    await(d.db->customUpdate(QStringLiteral(
        "INSERT INTO pages (id, org_id, conversation_id, title, body, updated_at, local_state) VALUES "
        "('p-body', 'o', 'c1', 'Notes', 'the roadmap is long and the roadmap is here', 1, 'synced'), "
        "('p-title', 'o', 'c1', 'Roadmap', 'nothing else', 2, 'synced')")));
    const QList<LocalHit> hits = await(d.local().pages(QStringLiteral("roadmap")));
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits.front().id, QStringLiteral("p-title"));
    // The marks enclose the word as the title spells it, not as the query does.
    EXPECT_EQ(hits.front().title, std::optional<QString>(kOpen + "Roadmap" + kClose));
}

// A device hit for the merge tests. `pending` marks a row not yet sent, and a distinct `snippet`
// shows which side's text survived the merge.
LocalHit local(const QString &id, bool pending, const QString &snippet = "device") {
    LocalHit h;
    h.id = id;
    h.conversationId = "c1";
    h.snippet = snippet;
    h.pending = pending;
    return h;
}

MessageSearchHit server(const QString &id) {
    MessageSearchHit h;
    h.id = id;
    h.conversationId = "c1";
    h.snippet = search::HighlightedText::parse("server");
    return h;
}

// Traced: "synced-only" goes, since the server did not return it; "new" is pending, so it stays
// and comes first; "a" and "edited" keep the server's order. The ids repeated on either side
// ("new", "a") appear once each.
TEST(MergedSearch, TheServerDecidesForSyncedRowsAndTheDeviceAddsWhatItHasNotSent) {
    const FromLocalHit<MessageSearchHit> make = MessageSearchHit::fromLocal;
    const HitId<MessageSearchHit> id = [](const MessageSearchHit &h) { return h.id; };
    const QList<LocalHit> device{local("synced-only", false), local("edited", true, "newer"), local("new", true),
                                 local("new", true)};
    const QList<MessageSearchHit> fromServer{server("a"), server("edited"), server("a")};
    const auto rows = mergeSearchResults(make, id, device, fromServer);
    QStringList order;
    for (const auto &r : rows) order << r.hit.id;
    EXPECT_EQ(order, (QStringList{"new", "a", "edited"}));
    EXPECT_TRUE(rows[0].fromDevice && rows[0].pending);
    EXPECT_FALSE(rows[1].fromDevice || rows[1].pending);
    // "edited" still counts as the server's row, although its snippet and pending flag come from
    // the device.
    EXPECT_FALSE(rows[2].fromDevice);
    EXPECT_TRUE(rows[2].pending);
    EXPECT_EQ(rows[2].hit.snippet.plain(), QStringLiteral("newer")) << "the device's newer text shows";
    // With no server answer to decide, the synced row stays too; four hits become three because
    // "new" is repeated.
    EXPECT_EQ(deviceResults(make, device).size(), 3);
}

struct Staged : ::testing::Test {
    // One copy of the search's value per changed(), in order, so that earlier stages can still be
    // checked after the last one.
    QList<MessageSearchResults> seen;
    bool offline = false;
    // May throw: it is called inside the server coroutine, so the exception reaches the search as
    // a failed task.
    std::function<QList<MessageSearchHit>()> answer = [] { return QList<MessageSearchHit>{server("s1")}; };
    int serverCalls = 0;
    MessageSearchDeps deps() {
        MessageSearchDeps d;
        // The device hit is pending on purpose: a synced one missing from the server's answer
        // would be dropped by the merge.
        d.device = []() -> QCoro::Task<QList<LocalHit>> { co_return QList<LocalHit>{local("d1", true)}; };
        d.offline = [this] { return offline; };
        d.server = [this]() -> QCoro::Task<QList<MessageSearchHit>> {
            // Counted before answer() runs, so a call that fails is counted as well.
            ++serverCalls;
            co_return answer();
        };
        return d;
    }
    void run(const QString &query) {
        MessageSearch search(query, deps());
        QObject::connect(&search, &MessageSearch::changed, [&] { seen.append(*search.value()); });
        // A failed ASSERT leaves only this helper, not the test that called it, so the tests check
        // the size of `seen` before indexing into it.
        ASSERT_TRUE(test::processUntil([&] { return search.done(); }));
        // The connection is made after construction, so a search that already has its final value
        // may never signal; that value is then recorded here.
        if (seen.isEmpty() && search.value()) seen.append(*search.value());
    }
};

TEST_F(Staged, OnlineTheDeviceRowsComeFirstThenTheMerge) {
    run("plan");
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].stage, SearchStage::device);
    EXPECT_EQ(seen[1].stage, SearchStage::merged);
    // The pending d1 and the server's s1.
    EXPECT_EQ(seen[1].results.size(), 2);
}

TEST_F(Staged, OfflineTheDeviceRowsAreFinalAndNoCallIsMade) {
    offline = true;
    run("plan");
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].stage, SearchStage::deviceOnly);
    // Being offline is a normal end of the search, not a failure, so no error is set.
    EXPECT_FALSE(seen[0].error);
    EXPECT_EQ(serverCalls, 0);
}

// The first stage shows d1 as usual; the failure then ends the search with the same row and the
// error beside it, so nothing already shown is lost.
TEST_F(Staged, AServerFailureKeepsTheDeviceRowsWithTheError) {
    answer = []() -> QList<MessageSearchHit> { throw std::runtime_error("down"); };
    run("plan");
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[1].stage, SearchStage::deviceOnly);
    EXPECT_TRUE(seen[1].error);
    EXPECT_EQ(seen[1].results.size(), 1);
}

TEST_F(Staged, PunctuationIsNotSearchedAtAll) {
    run("?!…");
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].stage, SearchStage::server);
    EXPECT_TRUE(seen[0].isEmpty());
    EXPECT_EQ(serverCalls, 0);
}

// r1 replies to a work item and gets its root's id; r2 replies to another non-text kind and is
// dropped; r3 replies to ordinary text and stays unchanged. The root of r4 is unknown and cannot
// be fetched, so r4 is kept rather than hidden on a guess.
TEST(ItemThreads, RepliesInAWorkItemThreadCarryTheRootAndOtherHiddenRootsDrop) {
    Db d;
    d.message("item-root", "c1", "", "work_item");
    d.message("odd-root", "c1", "", "some_new_kind");
    d.message("chat-root", "c1", "hello");
    MessageSearchResults results;
    results.stage = SearchStage::merged;
    for (const auto &[id, parent] : QList<std::pair<QString, QString>>{
             {"r1", "item-root"}, {"r2", "odd-root"}, {"r3", "chat-root"}, {"r4", "not-on-device"}}) {
        MessageSearchHit h = server(id);
        h.parentId = parent;
        results.results.append({h, false, false});
    }
    MessageSearchDeps deps;
    auto db = d.db;
    // Captured by value, so the callback holds its own share of the database.
    deps.hiddenRootKinds = [db](QStringList ids) { return hiddenRootKinds(db, std::move(ids)); };
    // A failed fetch must not fail the whole step: roots already on the device still decide for
    // their replies.
    deps.fetchRoots = [](QStringList) -> QCoro::Task<void> { throw std::runtime_error("offline"); };
    const MessageSearchResults out = await(withItemThreads(results, deps));
    QStringList ids;
    for (const auto &r : out.results) ids << r.hit.id;
    EXPECT_EQ(ids, (QStringList{"r1", "r3", "r4"}));
    EXPECT_EQ(out.results[0].hit.itemRootId, std::optional<QString>("item-root"));
    EXPECT_FALSE(out.results[1].hit.itemRootId);
    EXPECT_EQ(out.stage, SearchStage::merged);
}

// `recent` reads through its own store over the same database, so additions made through `store`
// reach it by way of the database. The clock is captured by reference and can be moved during the
// test.
TEST(RecentSearchStoreTest, FiveNewestOneRowPerQueryAndTimesAlwaysIncrease) {
    Db d;
    QDateTime clock = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
    RecentSearchStore store(d.db, [&] { return clock; });
    RecentSearches recent(std::make_shared<RecentSearchStore>(d.db, [&] { return clock; }));
    await(store.add(QStringLiteral("   ")));
    // The clock does not move during these six additions, so its reading alone could not order
    // them. "one" is the oldest and falls out of the five.
    for (const char *q : {"one", "two", "three", "four", "five", "six"}) await(store.add(QString::fromLatin1(q)));
    // The list is updated asynchronously, hence the wait; value(0) gives an empty string while the
    // list is still empty.
    ASSERT_TRUE(test::processUntil([&] { return recent.queries().value(0) == QStringLiteral("six"); }));
    EXPECT_EQ(recent.queries(), (QStringList{"six", "five", "four", "three", "two"}));
    // The clock stands still, then goes back: later additions still come first.
    await(store.add(QStringLiteral("budget")));
    clock = clock.addSecs(-3600);
    // The same query in another case replaces the earlier row and shows the latest spelling.
    // "later" then pushes out "three", leaving five.
    await(store.add(QStringLiteral("Budget")));
    await(store.add(QStringLiteral("later")));
    ASSERT_TRUE(test::processUntil([&] { return recent.queries().value(0) == QStringLiteral("later"); }));
    EXPECT_EQ(recent.queries(), (QStringList{"later", "Budget", "six", "five", "four"}));
}

TEST(SearchableQuery, NeedsALetterOrADigit) {
    EXPECT_FALSE(isSearchableQuery(QStringLiteral("  ?! … ")));
    EXPECT_TRUE(isSearchableQuery(QStringLiteral("7")));
    EXPECT_TRUE(isSearchableQuery(QStringLiteral("é")));
    // A letter outside the basic plane takes two UTF-16 units, and neither is a letter by itself,
    // so the check has to look at whole code points.
    EXPECT_TRUE(isSearchableQuery(QString::fromUcs4(U"\U00020000")));
}

}  // namespace
}  // namespace vantery

namespace vantery {
namespace {

// The server's messages are keyed by uuids; the n-th is also the n-th day.
QString messageId(int n) { return QStringLiteral("6d000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')); }

// Two signed-in users over one backend. `backend` is declared first because both clients are built
// on it and must be destroyed before it.
struct ServerSearch : ::testing::Test {
    test::WorldBackend backend{test::orgWorldSeed()};
    test::WorldClient alice{backend, test::aliceEmail(), QStringLiteral("alice-pass-1")};
    test::WorldClient bob{backend, test::bobEmail(), QStringLiteral("bob-pass-1")};
    // `n` fills the second digit of the day, so it must be 0 to 9: 3 gives day 13. A higher `n` is
    // therefore a newer message.
    void message(int n, const QString &conversation, const QString &body, const QString &kind = "text") {
        backend.world().insert(QStringLiteral("messages"),
                               QJsonObject{{"id", messageId(n)},
                                           {"org_id", test::kOrgId},
                                           {"conversation_id", conversation},
                                           {"sender_id", test::kAliceId},
                                           {"kind", kind},
                                           {"body", body},
                                           {"created_at", QStringLiteral("2026-12-1%1T10:00:00Z").arg(n)}});
    }
    // Searches as `who` and returns the ids in the server's order. A refused search throws out of
    // await() to the caller, which the check for a non-member relies on.
    QStringList ids(test::WorldClient &who, const QString &query, std::optional<QString> scope = std::nullopt,
                    QString org = test::kOrgId) {
        SupabaseClient *client = who.client.get();
        SupabaseMessageSearchRepository repo([client] { return client; });
        QStringList out;
        for (const MessageSearchHit &h : await(repo.search(org, query, scope))) out << h.id;
        return out;
    }
};

TEST_F(ServerSearch, OnlyWhatTheCallerMayReadNewestFirstWithTheMatchMarked) {
    message(1, test::kGeneralId, "Budget for Q3");
    message(2, test::kBoardId, "the board's budget");
    message(3, test::kGeneralId, "budgeting, again");
    message(4, test::kGeneralId, "budget", "system");
    EXPECT_EQ(ids(alice, "budget"), (QStringList{messageId(3), messageId(2), messageId(1)}));
    EXPECT_EQ(ids(bob, "budget"), (QStringList{messageId(3), messageId(1)}))
        << "a private channel Bob is not in stays closed";
    // Naming a channel the caller cannot read gives no hits rather than an error, unlike an
    // organisation the caller does not belong to.
    EXPECT_TRUE(ids(bob, "budget", test::kBoardId).isEmpty());
    // Case and accents are ignored, and both terms must match: messages 2 and 3 have the first but
    // not "Q3".
    EXPECT_EQ(ids(alice, "BÚDGET q3"), QStringList{messageId(1)});
    SupabaseClient *client = alice.client.get();
    SupabaseMessageSearchRepository repo([client] { return client; });
    const QList<MessageSearchHit> hits = await(repo.search(test::kOrgId, "q3", std::nullopt));
    ASSERT_EQ(hits.size(), 1);
    // Segment 0 is the unmarked "Budget for " and segment 1 the match. value(1) yields a default
    // segment if there is none, so the check fails instead of reading past the end.
    EXPECT_EQ(hits.front().snippet.segments.value(1), (search::HighlightedText::Segment{true, QStringLiteral("Q3")}));
    EXPECT_THROW(ids(bob, "budget", std::nullopt, test::kOtherOrgId), AppException) << "not a member";
}

// One table of queries for both sides: what the device finds offline, the server finds online,
// so the merge keeps it.
TEST_F(ServerSearch, TheDeviceAndTheServerAgreeOnEveryQueryOfTheTable) {
    const QString body = QString::fromUtf8(test::kSearchedBody);
    message(1, test::kGeneralId, body);
    Db device;
    // The same id and body go to both sides, so a differing result can only come from how each
    // side searches.
    device.message(messageId(1), test::kGeneralId, body);
    const auto local = device.local();
    for (const test::SearchCase &c : test::kSearchCases) {
        const QString query = QString::fromUtf8(c.query);
        QStringList onDevice;
        for (const LocalHit &h : await(local.messages(query))) onDevice << h.id;
        // The query is added to the message because the loop runs many cases through the same two
        // checks.
        EXPECT_EQ(onDevice.contains(messageId(1)), c.found) << c.query << " on the device";
        EXPECT_EQ(ids(bob, query).contains(messageId(1)), c.found) << c.query << " at the server";
    }
}

}  // namespace
}  // namespace vantery
