/*
 * Pages one channel's messages through HistoryLoader and LocalBackfiller against a test backend
 * and a local database, checking the rows returned, the page flags, the requests made and what is
 * left on the device. A test seeds the backend with serverMessage() or the device with SQL,
 * usually lets loadWindow() create the coverage row, then pages from a cursor. The loaders share
 * the fixture's database, policy and connectivity, so a test steers them by changing those
 * members. markRequests() has to come before the calls being counted, since the request checks
 * look back to the last mark. BackfillTest writes coverage rows directly and checks which
 * conversation is filled next and why a step stops.
 */
#include "vantery/core/sync/history/history_loader.h"

#include <gtest/gtest.h>

#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/sync/conversations/conversation_loader.h"
#include "vantery/core/sync/history/backfiller.h"
#include "vantery/core/sync/projects/project_scope_loader.h"
#include "vantery/core/sync/projects/sync_load_test_support.h"

namespace vantery::sync {
namespace {

using namespace load_test;
using test::await;

const QString kChannel = QStringLiteral("cccccccc-cccc-4ccc-8ccc-200000000001");
const QString kZero = QStringLiteral("00000000-0000-0000-0000-000000000000");

// Zero-padding to twelve digits makes the ids sort as text in the same order as their numbers, so
// an id used as a tie-breaker agrees with i: idOf(70) ends in 000000000070 and sorts before
// idOf(100).
QString idOf(int i) { return QStringLiteral("eeeeeeee-eeee-4eee-9eee-%1").arg(i, 12, 10, QLatin1Char('0')); }

class HistoryLoaderTest : public LoadFixture {
protected:
    // Seeds the backend only; message rows and coverage reach the device through loadWindow(), a
    // fetched page or direct SQL. The seven-day window decides what the tests may expect to be
    // kept: ages of seconds or hours fall inside it, those of 10 and 30 days outside.
    HistoryLoaderTest() {
        backend.world().insert(QStringLiteral("conversations"),
                               QJsonObject{{"id", kChannel}, {"org_id", kOrg}, {"kind", "channel"}});
        backend.world().insert(QStringLiteral("conversation_members"),
                               QJsonObject{{"conversation_id", kChannel}, {"org_id", kOrg}, {"user_id", kAlice}});
        policy.historyDays = 7;
    }
    // The real current time, not `base`, which lies an hour earlier. The backfill tests use it
    // where a row's distance from the retention or recently-opened cut-off matters.
    qint64 nowMicros() const { return local_db::toMicros(QDateTime::currentDateTimeUtc()); }
    // Server message i, `age` seconds old (i orders them too: a larger i is newer).
    void serverMessage(int i, qint64 ageSecs, const QJsonValue &parent = QJsonValue()) {
        // The default parent is a JSON null, which makes the message top-level; passing a root's
        // id makes it a reply. The age is part of the stored time, so a cursor for this message
        // must be built from the same i and age.
        backend.world().insert(QStringLiteral("messages"),
                               QJsonObject{{"id", idOf(i)},
                                           {"org_id", kOrg},
                                           {"conversation_id", kChannel},
                                           {"sender_id", kAlice},
                                           {"kind", "text"},
                                           {"parent_id", parent},
                                           {"created_at", test::World::timestampText(at(i, ageSecs))}});
    }
    // Age sets the whole seconds and i adds microseconds, so messages of equal age still have
    // distinct, ordered times: at(70, 50) is base - 50,000,000 + 70. Age outweighs i, so message
    // 200 at ten days old sorts before message 0 at sixty seconds.
    qint64 at(int i, qint64 ageSecs) const { return base - ageSecs * 1'000'000LL + i; }
    MessageCursor cursor(int i, qint64 ageSecs) const { return {at(i, ageSecs), idOf(i)}; }
    // The policy and connectivity callbacks read the fixture's members at each call, so a test can
    // change either after building the loader; they capture `this`, so the loader must not outlive
    // the fixture. Each call builds a new loader over the same database, so what carries over
    // between loaders is what was stored.
    std::shared_ptr<HistoryLoader> loader() {
        HistoryLoaderConfig c;
        c.db = db;
        c.api = api;
        c.policy = [this] { return policy; };
        c.connectivity = [this] { return connectivity; };
        return std::make_shared<HistoryLoader>(std::move(c));
    }
    // Loads the newest page of the channel and writes its coverage row. With 120 messages on the
    // backend it leaves 70 to 119 on the device, so tests that need a bottom must seed the backend
    // first.
    void loadWindow() {
        auto conversations = std::make_shared<ConversationLoader>(db, api, std::make_shared<IdleProjectScopeLoader>());
        await(conversations->loadConversation(kChannel));
    }
    // Gives the coverage row as time/id/flag, the flag being 1 while the server may hold older
    // messages. A missing bottom is spelled 'null' because joining an SQL NULL would turn the
    // whole text into NULL.
    QString coverage() {
        return column(QStringLiteral("SELECT coalesce(complete_to, 'null') || '/' || coalesce(complete_to_id, "
                                     "'null') || '/' || has_older_on_server FROM scope_state WHERE "
                                     "conversation_id = ?"),
                      {kChannel});
    }
    // Counts replies as well as top-level messages, so a stored root with three replies counts as
    // 4.
    qint64 stored() {
        return count(QStringLiteral("SELECT count(*) FROM messages WHERE conversation_id = ?"), {kChannel});
    }

    // Fixed once per fixture, so every time in a test is measured from the same instant. It is cut
    // to a whole second to leave the microseconds free for i, and set an hour back so that even a
    // cursor 1,000 seconds after it is still in the past.
    const qint64 base = (QDateTime::currentDateTimeUtc().toSecsSinceEpoch() - 3600) * 1'000'000LL;
    local_db::StoragePolicy policy;
    ConnectivityState connectivity = ConnectivityState::online;
};

TEST_F(HistoryLoaderTest, OlderPagesInsideTheCoverageComeFromTheDeviceAndBeyondItLowerTheBottom) {
    // Message i is 120 - i seconds old, so 0 is the oldest and 119 the newest. The cursors below
    // repeat that sum: message 100 is cursor(100, 20).
    for (int i = 0; i < 120; ++i) {
        serverMessage(i, 120 - i);
    }
    loadWindow();  // messages 70..119
    EXPECT_EQ(coverage(), QStringLiteral("%1/%2/1").arg(at(70, 50)).arg(idOf(70)));
    auto history = loader();

    markRequests();
    // The cursor itself is excluded, leaving 70 to 99. The page is returned with 30 rows instead
    // of being topped up from the backend, and hasOlder stays true because the coverage flag is
    // still 1.
    HistoryPage page = await(history->older(kChannel, cursor(100, 20), std::nullopt));
    EXPECT_EQ(requestsSinceMark(), QStringList{});
    ASSERT_EQ(page.messages.size(), 30);
    EXPECT_EQ(page.messages.first().id, idOf(99));
    EXPECT_EQ(page.messages.last().id, idOf(70));
    EXPECT_TRUE(page.hasOlder && page.stored && !page.offline);

    // At the bottom: the device has nothing more, the backend page extends the coverage.
    page = await(history->older(kChannel, cursor(70, 50), std::nullopt));
    // The mark still stands from before the first page, so this count also confirms that only the
    // second page went to the backend.
    EXPECT_EQ(requestsTo(QStringLiteral("messages")).size(), 1);
    EXPECT_EQ(page.messages.size(), 50);
    EXPECT_EQ(page.messages.first().id, idOf(69));
    EXPECT_TRUE(page.hasOlder && page.stored);
    EXPECT_EQ(coverage(), QStringLiteral("%1/%2/1").arg(at(20, 100)).arg(idOf(20)));

    // The last page is short and not cut by retention: the history is complete.
    page = await(history->older(kChannel, cursor(20, 100), std::nullopt));
    EXPECT_EQ(page.messages.size(), 20);
    EXPECT_FALSE(page.hasOlder);
    // Only messages 0 to 19 were left. Twenty rows against a page size of 50 prove that the end
    // was reached, so the bottom moves to message 0 and the flag drops to 0.
    EXPECT_EQ(coverage(), QStringLiteral("%1/%2/0").arg(at(0, 120)).arg(idOf(0)));
    // Complete: newer and older are answered locally from now on.
    markRequests();
    page = await(history->older(kChannel, cursor(5, 115), std::nullopt));
    EXPECT_EQ(page.messages.size(), 5);
    EXPECT_FALSE(page.hasOlder);
    // Newer pages take the 50 messages nearest the cursor, here 6 to 55, not the 50 newest; 56 to
    // 119 remain, hence hasNewer.
    page = await(history->newer(kChannel, cursor(5, 115), std::nullopt));
    EXPECT_EQ(page.messages.size(), 50);
    EXPECT_EQ(page.messages.first().id, idOf(55));  // newest first
    EXPECT_TRUE(page.hasNewer);
    EXPECT_EQ(requestsSinceMark(), QStringList{});
}

TEST_F(HistoryLoaderTest, RowsWhoseTimesCannotBeReadAreSkippedWithoutFailingThePage) {
    for (int i = 0; i < 120; ++i) {
        serverMessage(i, 120 - i);
    }
    // Rows an older service let in: times this app cannot read (they sort as the newest).
    for (const char *time : {"not-a-date", "infinity"}) {
        // The ids come from the text lengths: "not-a-date" has 10 characters and gives idOf(510),
        // "infinity" has 8 and gives idOf(508). The last loop of this test looks for those two.
        backend.world().insert(QStringLiteral("messages"), QJsonObject{{"id", idOf(500 + int(qstrlen(time)))},
                                                                       {"org_id", kOrg},
                                                                       {"conversation_id", kChannel},
                                                                       {"sender_id", kAlice},
                                                                       {"kind", "text"},
                                                                       {"parent_id", QJsonValue()},
                                                                       {"created_at", time}});
    }
    loadWindow();  // the two, then 72..119
    // The two unreadable rows use up places in the page of 50, so 48 are stored. The bottom must
    // be the oldest readable row, 72, or the next older page would start from the wrong place.
    EXPECT_EQ(stored(), 48);
    EXPECT_EQ(coverage(), QStringLiteral("%1/%2/1").arg(at(72, 48)).arg(idOf(72)));
    auto history = loader();
    HistoryPage page = await(history->older(kChannel, cursor(72, 48), std::nullopt));
    ASSERT_EQ(page.messages.size(), 50);
    EXPECT_EQ(page.messages.first().id, idOf(71));
    EXPECT_TRUE(page.hasOlder && page.stored);
    // Only 19 readable messages follow message 100, fewer than the 25 wanted on a side, so the
    // newer side runs right up to where the unreadable rows sort.
    page = await(history->around(kChannel, std::nullopt, cursor(100, 20)));
    EXPECT_FALSE(page.messages.isEmpty());
    for (const Message &m : page.messages) {
        EXPECT_FALSE(m.id == idOf(510) || m.id == idOf(508)) << m.id.toStdString();
    }
}

TEST_F(HistoryLoaderTest, AFloorOfFiftyKeepsTheNewestOldRowsAndStopsThere) {
    // 45 messages on the device, inside the window; the server's older ones are all too old.
    for (int i = 0; i < 45; ++i) {
        // Written to the device alone, so the backend has nothing but the ten old messages added
        // below. The rows are about two hours old, well inside the seven days.
        exec(QStringLiteral("INSERT INTO messages (id, conversation_id, kind, created_at) VALUES (?, ?, 'text', ?)"),
             {idOf(100 + i), kChannel, at(100 + i, 3600)});
    }
    exec(QStringLiteral("INSERT INTO scope_state (conversation_id, loaded, complete_to, complete_to_id) VALUES "
                        "(?, 1, ?, ?)"),
         {kChannel, at(100, 3600), idOf(100)});
    for (int i = 0; i < 10; ++i) {
        serverMessage(i, 30 * 86400);
    }
    // All ten rows are returned to the caller, but only 9 down to 5 are stored, which brings the
    // device from 45 to 50. `stored` is false because part of the page was not kept, and the
    // bottom stops at 5 since 0 to 4 are not held.
    const auto page = await(loader()->fetchTopLevelPage(kChannel, cursor(100, 3600), true));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->messages.size(), 10);
    EXPECT_FALSE(page->stored);
    EXPECT_EQ(stored(), 50);
    // The fifth row kept is the new bottom; more may be older on the server.
    EXPECT_EQ(coverage(), QStringLiteral("%1/%2/1").arg(at(5, 30 * 86400)).arg(idOf(5)));
}

// The coverage row promises that nothing is missing above its bottom. A page fetched around some
// other cursor may leave a gap between itself and that bottom, so lowering the bottom for it could
// claim messages the device lacks.
TEST_F(HistoryLoaderTest, NewerAndAroundPagesNeverMoveTheBottom) {
    for (int i = 0; i < 60; ++i) {
        serverMessage(i, 60 - i);
    }
    serverMessage(200, 10 * 86400);  // older than the retention window
    loadWindow();                    // 10..59
    const QString before = coverage();
    auto history = loader();

    // Inside the coverage the device answers.
    markRequests();
    HistoryPage page = await(history->newer(kChannel, cursor(56, 4), std::nullopt));
    EXPECT_EQ(page.messages.size(), 3);
    EXPECT_FALSE(page.hasNewer);
    EXPECT_EQ(requestsSinceMark(), QStringList{});

    // Below the bottom the backend is asked; its rows are stored, the bottom stays.
    page = await(history->newer(kChannel, cursor(5, 55), std::nullopt));
    EXPECT_EQ(requestsTo(QStringLiteral("rpc/messages_around")).size(), 1);
    EXPECT_EQ(page.messages.size(), 50);
    EXPECT_EQ(page.messages.last().id, idOf(6));
    EXPECT_TRUE(page.hasNewer && page.hasOlder && page.stored);
    EXPECT_EQ(coverage(), before);
    EXPECT_EQ(stored(), 54);

    // Message 200 is the oldest on the server despite its high number. The page is therefore the
    // target plus the 25 messages just above it, 0 to 24, with nothing older.
    page = await(history->around(kChannel, std::nullopt, cursor(200, 10 * 86400)));
    ASSERT_EQ(page.messages.size(), 26);
    EXPECT_EQ(page.messages.first().id, idOf(24));
    EXPECT_EQ(page.messages.last().id, idOf(200));
    EXPECT_TRUE(page.hasNewer);
    EXPECT_FALSE(page.hasOlder);
    EXPECT_FALSE(page.stored);  // the target is too old to keep
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages WHERE id = ?"), {idOf(200)}), 0);
    EXPECT_EQ(coverage(), before);
}

TEST_F(HistoryLoaderTest, OfflineEveryOperationAnswersFromTheDevice) {
    serverMessage(1, 10);
    loadWindow();
    exec(QStringLiteral("INSERT INTO messages (id, conversation_id, kind, created_at) VALUES ('root', ?, 'text', ?), "
                        "('r1', ?, 'text', ?)"),
         {kChannel, at(2, 5), kChannel, at(3, 5)});
    exec(QStringLiteral("UPDATE messages SET parent_id = 'root' WHERE id = 'r1'"));
    // One reply is held out of a recorded five, so the thread pages below must report hasOlder
    // even though they return everything the device has.
    exec(QStringLiteral("UPDATE messages SET reply_count = 5 WHERE id = 'root'"));  // not all held
    // More may be older on the server than what the device holds.
    exec(QStringLiteral("UPDATE scope_state SET has_older_on_server = 1, complete_to_id = ?"), {idOf(1)});
    connectivity = ConnectivityState::offline;
    auto history = loader();
    const MessageCursor late{base + 1'000'000'000, idOf(9)};
    // Twenty seconds old against ten for message 1, the coverage bottom, so this cursor lies below
    // what the device can vouch for. That is why "newer" returns no rows from here, although
    // message 1 and the root are both held and newer, and still reports hasNewer.
    const MessageCursor below = cursor(0, 20);
    markRequests();

    // The braced initialisers run in the order written, so all six operations have finished, one
    // after another, before the first expectation is checked.
    struct Row {
        const char *operation;
        HistoryPage page;
        int messages;
        bool hasOlder, hasNewer;
    } rows[] = {
        {"older, below the bottom", await(history->older(kChannel, below, std::nullopt)), 0, true, false},
        {"older, thread", await(history->older(kChannel, late, QStringLiteral("root"))), 1, true, false},
        {"open thread", await(history->openThread(QStringLiteral("root"))), 1, true, false},
        {"newer", await(history->newer(kChannel, below, std::nullopt)), 0, true, true},
        {"around", await(history->around(kChannel, std::nullopt, {at(1, 10), idOf(1)})), 1, true, true},
        {"item thread", await(history->itemThread(QStringLiteral("root"))), 0, true, false},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.page.messages.size(), r.messages) << r.operation;
        EXPECT_EQ(r.page.hasOlder, r.hasOlder) << r.operation;
        EXPECT_EQ(r.page.hasNewer, r.hasNewer) << r.operation;
        EXPECT_TRUE(r.page.stored && r.page.offline) << r.operation;
    }
    // Offline, this call returns no page at all, unlike the operations above, which return one
    // marked offline. Callers must handle the empty optional.
    EXPECT_EQ(await(history->fetchTopLevelPage(kChannel, late, true)), std::nullopt);
    // Without any coverage the device offers what it has.
    exec(QStringLiteral("DELETE FROM scope_state"));
    // The two are message 1 and the root; r1 is a reply and is left out of top-level history. The
    // mark set before the table still applies, so the final check covers these calls too.
    EXPECT_EQ(await(history->older(kChannel, late, std::nullopt)).messages.size(), 2);
    EXPECT_EQ(await(history->older(kChannel, below, std::nullopt)).messages.size(), 0);
    EXPECT_EQ(requestsSinceMark(), QStringList{});
}

// loadWindow() is not called, so the root is not on the device when the thread is first opened.
// The replies are then shown but not kept.
TEST_F(HistoryLoaderTest, ThreadPagesAreStoredOnlyUnderAStoredRoot) {
    serverMessage(1, 100);
    for (int i = 2; i < 5; ++i) {
        serverMessage(i, 100 - i, idOf(1));
    }
    auto history = loader();
    markRequests();
    HistoryPage page = await(history->openThread(idOf(1)));
    EXPECT_EQ(requestsTo(QStringLiteral("messages")).size(), 1);
    ASSERT_EQ(page.messages.size(), 3);
    EXPECT_EQ(page.messages.first().id, idOf(4));
    EXPECT_FALSE(page.stored || page.hasOlder || page.hasNewer);
    EXPECT_EQ(stored(), 0);

    // The work item thread fetches its root and keeps everything.
    page = await(history->itemThread(idOf(1)));
    EXPECT_TRUE(page.stored);
    EXPECT_EQ(stored(), 4);
    // Every reply is held now: the thread is answered from the device.
    exec(QStringLiteral("UPDATE messages SET reply_count = 3 WHERE id = ?"), {idOf(1)});
    markRequests();
    // Three replies held against a reply_count of 3 let the device answer without a request.
    // Replies 2 and 3 lie before the cursor at reply 4.
    page = await(history->older(kChannel, cursor(4, 96), idOf(1)));
    EXPECT_EQ(page.messages.size(), 2);
    EXPECT_EQ(requestsSinceMark(), QStringList{});

    // A root of a kind the chat does not show has no thread to page.
    exec(QStringLiteral("UPDATE messages SET kind = 'work_item' WHERE id = ?"), {idOf(1)});
    page = await(history->openThread(idOf(1)));
    EXPECT_TRUE(page.messages.isEmpty());
    EXPECT_FALSE(page.hasOlder || page.hasNewer || page.offline);
    EXPECT_EQ(requestsSinceMark(), QStringList{});
}

class BackfillTest : public HistoryLoaderTest {
protected:
    // Resets `measured`, so the count belongs to the backfiller built last. The callback reports a
    // fixed size and counts its calls, which lets a test see whether a step got as far as
    // measuring.
    std::shared_ptr<LocalBackfiller> backfiller(qint64 bytes = 0) {
        measured = 0;
        std::function<QCoro::Task<qint64>()> size = [this, bytes] {
            ++measured;
            return sized(bytes);
        };
        return std::make_shared<LocalBackfiller>(loader(), false, std::move(size));
    }
    // The byte count is a by-value parameter, so it is copied into the coroutine's own frame. A
    // lambda that was itself a coroutine would read its captures from the closure object, which
    // may be gone by the time the task runs.
    static QCoro::Task<qint64> sized(qint64 bytes) { co_return bytes; }
    // An absent optional is stored as a null bottom or id, while `loaded` is always 1. Passing
    // false for hasOlder marks the history as complete, which takes the conversation out of
    // backfilling.
    void scope(const QString &id, std::optional<qint64> completeTo, std::optional<QString> completeToId,
               bool hasOlder = true) {
        exec(QStringLiteral("INSERT INTO scope_state (conversation_id, loaded, complete_to, complete_to_id, "
                            "has_older_on_server) VALUES (?, 1, ?, ?, ?)"),
             {id, completeTo ? local_db::SqlValue(*completeTo) : local_db::SqlValue(),
              completeToId ? local_db::SqlValue(*completeToId) : local_db::SqlValue(), qint64(hasOlder)});
    }
    int measured = 0;
};

TEST_F(BackfillTest, StepsStopWhenOfflineFullOrDone) {
    markRequests();
    EXPECT_EQ(await(backfiller()->step()), BackfillOutcome::done);
    connectivity = ConnectivityState::offline;
    auto offline = backfiller();
    // No conversation is waiting here either, yet the outcome is offline and not done, and the
    // size was not measured: connectivity is checked before both.
    EXPECT_EQ(await(offline->step()), BackfillOutcome::offline);
    EXPECT_EQ(measured, 0);
    connectivity = ConnectivityState::online;
    scope(QStringLiteral("c1"), 5, std::nullopt);
    policy.totalCapBytes = 1000LL * 1024 * 1024;
    const qint64 cap = policy.totalCapBytes;
    // Filling stops at nine tenths of the cap, the boundary included. With a cap of 1,048,576,000
    // bytes, 943,718,400 is full and one byte less still progresses. The full step leaves c1
    // untouched for the next one.
    EXPECT_EQ(await(backfiller(cap * 9 / 10)->step()), BackfillOutcome::full);
    EXPECT_EQ(await(backfiller(cap * 9 / 10 - 1)->step()), BackfillOutcome::progressed);
    EXPECT_EQ(toString(BackfillOutcome::full), "BackfillOutcome.full");
}

TEST_F(BackfillTest, TheConversationReachingLeastFarBackGoesFirst) {
    const qint64 t = nowMicros() - 1'000'000;
    scope(QStringLiteral("b"), t, QStringLiteral("m"));
    scope(QStringLiteral("a"), t, QStringLiteral("M"));  // the same cursor, ids compared lower-cased
    scope(QStringLiteral("c"), t - 5, QStringLiteral("z"));
    // Has the latest bottom of the four and would win on time alone, but its history is complete.
    // Of the rest, c reaches 5 microseconds further back than a and b, whose equal cursors leave
    // the conversation id to decide: a before b.
    scope(QStringLiteral("done"), t + 5, std::nullopt, false);
    auto choice = await(backfiller()->nextConversation());
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->conversationId, "a");

    // Loaded without a bottom of its own: the page takes the bottom's whole microsecond.
    exec(QStringLiteral("DELETE FROM scope_state"));
    scope(QStringLiteral("d"), std::nullopt, std::nullopt);
    exec(QStringLiteral("UPDATE scope_state SET oldest_cached_at = ?"), {t});
    choice = await(backfiller()->nextConversation());
    ASSERT_TRUE(choice);
    // Pages hold messages strictly before their cursor, so starting at t itself could miss others
    // stamped in the same microsecond. Moving to t + 1 brings them in; any already held are simply
    // met again.
    EXPECT_EQ(choice->before, (MessageCursor{t + 1, kZero}));

    // At or below the cut-off: passed over without a floor, chosen while under a floor of 50.
    exec(QStringLiteral("DELETE FROM scope_state"));
    // Thirty days back is past the seven-day window, but the device holds no messages, so the
    // floor still lets the conversation be chosen. Setting orgMaxDays removes that allowance.
    const qint64 old = nowMicros() - 30LL * 86'400'000'000LL;
    scope(QStringLiteral("e"), old, std::nullopt);
    EXPECT_TRUE(await(backfiller()->nextConversation()).has_value());
    policy.orgMaxDays = 3;
    EXPECT_FALSE(await(backfiller()->nextConversation()).has_value());
}

TEST_F(BackfillTest, PhoneRulesKeepToUnreadAndRecentlyOpenedConversations) {
    const qint64 t = nowMicros() - 1'000'000;
    // Without the rules b, then c would go first: their histories reach least far back.
    scope(QStringLiteral("a"), t - 9, QStringLiteral("m"));
    scope(QStringLiteral("b"), t, QStringLiteral("m"));
    scope(QStringLiteral("c"), t - 5, QStringLiteral("m"));
    // Opened 31 days ago, b no longer counts as recent, while a was opened one day ago. c has no
    // opening time and no unread messages yet, so a is chosen although it reaches furthest back.
    exec(QStringLiteral("UPDATE scope_state SET last_opened_at = ? WHERE conversation_id = 'b'"),
         {nowMicros() - 31LL * 86'400'000'000LL});
    exec(QStringLiteral("UPDATE scope_state SET last_opened_at = ? WHERE conversation_id = 'a'"),
         {nowMicros() - 86'400'000'000LL});
    std::function<QCoro::Task<qint64>()> size = [] { return sized(0); };
    auto phone = std::make_shared<LocalBackfiller>(loader(), true, std::move(size));
    EXPECT_EQ(await(phone->nextConversation())->conversationId, "a");
    // The same backfiller notices the new unread count, so eligibility is read from the database
    // at each choice. c now qualifies and goes before a, its bottom being 4 microseconds later; b
    // stays excluded.
    exec(QStringLiteral("INSERT INTO conversation_state (conversation_id, unread_count) VALUES ('c', 2)"));
    EXPECT_EQ(await(phone->nextConversation())->conversationId, "c");
}

TEST_F(BackfillTest, AnEmptyPageEndsTheConversationsBackfill) {
    // The backend has no messages for this channel, so the first step fetches an empty page. It
    // still counts as progress: the flag drops to 0 with the bottom unchanged, and that keeps the
    // second step from asking again.
    scope(kChannel, at(0, 10), idOf(0));
    auto filler = backfiller();
    EXPECT_EQ(await(filler->step()), BackfillOutcome::progressed);
    EXPECT_EQ(coverage(), QStringLiteral("%1/%2/0").arg(at(0, 10)).arg(idOf(0)));
    markRequests();
    EXPECT_EQ(await(filler->step()), BackfillOutcome::done);
    EXPECT_EQ(requestsSinceMark(), QStringList{});
}

}  // namespace
}  // namespace vantery::sync
