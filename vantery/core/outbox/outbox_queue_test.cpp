/*
 * Runs the queue against an in-memory database with scripted handlers, counted connectivity
 * signals and a fake clock. A test scripts the results, enqueues entries and lets waitIdle() run
 * the event loop until no queue drains; then it reads the outcome from the tables and from what
 * the handlers recorded. Pauses and retry timers come due only through time->advance(), while a
 * held handler sleeps in real time. The queues of a test share its database and, by default, one
 * organisation name, and TearDown() disposes them before the database goes.
 */
#include "vantery/core/outbox/outbox_queue.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QtCore/QTemporaryDir>
#include <deque>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_store_test_support.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/connectivity_signals.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::outbox {
namespace {

using namespace std::chrono_literals;
using local_db::SqlArgs;
using local_db::SqlValue;
using test::await;

JsonMap obj(const char *json) { return JsonMap::parse(json); }

// A handler whose answers the test scripts; it can be held mid-replay.
class ScriptedHandler final : public OutboxHandler, public OutboxDiscardHook {
public:
    explicit ScriptedHandler(OutboxOp op) : _op(op) {}
    OutboxOp op() const override { return _op; }

    // Records the entry before it holds, so a test can wait on `seen` to know that a replay is
    // under way. After the hold, `throwing` wins over `results`, and `fallback` answers once the
    // scripted results are used up.
    QCoro::Task<OutboxResult> replay(OutboxEntry entry) override {
        seen.push_back(entry);
        // Sleeps in short steps instead of blocking, so the event loop goes on and the test can
        // discard or dispose meanwhile.
        while (hold) {
            co_await QCoro::sleepFor(2ms);
        }
        if (throwing) {
            throw *throwing;
        }
        if (!results.empty()) {
            OutboxResult r = results.front();
            results.pop_front();
            co_return r;
        }
        OutboxResult copy = fallback;
        co_return copy;
    }

    // Empties `labels` as a visible write inside the discard's transaction. It throws only after
    // that write, so a test can see whether the write is rolled back.
    QCoro::Task<void> discarded(OutboxEntry entry, local_db::Transaction &transaction) override {
        discardedSeqs.push_back(entry.seq);
        auto writing = transaction.customStatement(QStringLiteral("DELETE FROM labels"));
        co_await std::move(writing);
        if (hookThrows) {
            throw StateError(QStringLiteral("hook failed"));
        }
    }

    // Entries as they were handed over: in flight, with the attempt already counted.
    std::vector<OutboxEntry> seen;
    std::deque<OutboxResult> results;
    OutboxResult fallback = OutboxResult::done();
    // Stays set after a throw, so later replays throw as well until a test clears it.
    std::optional<std::runtime_error> throwing;
    bool hold = false;
    bool hookThrows = false;
    std::vector<qint64> discardedSeqs;

private:
    OutboxOp _op;
};

// Counts the reports, so a test can check how many replays were taken as successes and how many as
// failures.
class CountingSignals final : public ConnectivitySignals {
public:
    void requestSucceeded() override { ++succeeded; }
    void requestFailed(std::exception_ptr) override { ++failed; }
    int succeeded = 0;
    int failed = 0;
};

class OutboxQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        executor_ = await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor_, QStringLiteral("me"));
        await(db->ensureOpen());
        // Only these four ops have a handler; the tests rely on others, such as submitFeedback,
        // having none. The handlers are shared with the queues, so a test can still change their
        // script after a queue is built.
        for (OutboxOp op : {OutboxOp::sendMessage, OutboxOp::editMessage, OutboxOp::addReaction, OutboxOp::savePage}) {
            handlers[op] = std::make_shared<ScriptedHandler>(op);
        }
    }
    void TearDown() override {
        // Disposing comes first so that the drains wind down, and waitIdle() then lets them finish
        // while the database still exists. Dropping the database earlier would take it away from a
        // drain under way.
        for (auto &q : queues) {
            await(q->dispose());
        }
        waitIdle();
        queues.clear();
        db.reset();
        executor_.reset();
    }

    std::shared_ptr<OutboxQueue> makeQueue(const QString &org = QStringLiteral("org")) {
        OutboxHandlerList list;
        for (auto &[op, h] : handlers) {
            list.push_back(h);
        }
        // The same fake time serves as clock and as timer factory, so one advance() moves both the
        // end of a pause and the timer that waits for it.
        auto q = std::make_shared<OutboxQueue>(db, list, org, time->nowFn(), signals, time);
        // Listed so that waitIdle() watches the queue and TearDown() disposes it. The queue is
        // neither started nor online yet.
        queues.push_back(q);
        return q;
    }
    std::shared_ptr<OutboxQueue> started(bool online = true) {
        auto q = makeQueue();
        // Set before the start, so that the first drain may already send what the table holds.
        q->setOnline(online);
        await(q->start());
        waitIdle();
        return q;
    }
    // Runs events until no queue drains any more.
    void waitIdle() {
        int quiet = 0;
        const bool idle = test::processUntil(
            [&] {
                bool busy = false;
                for (auto &q : queues) {
                    busy = busy || q->isDraining();
                }
                // A wake-up passes through the event loop before it turns into a drain, so one
                // idle look may fall in between. Five in a row are asked for, and any busy look
                // starts the count again.
                quiet = busy ? 0 : quiet + 1;
                return quiet >= 5;
            },
            10s);
        EXPECT_TRUE(idle) << "a queue still drains";
    }
    qint64 enqueue(OutboxOp op, const char *id, const char *table = "messages", std::optional<qint64> dependsOn = {},
                   JsonMap payload = JsonMap::object()) {
        // Without a queue one is built but not started, so the entry is merely stored. With a
        // started queue online, waitIdle() means that the result of the send can be read on
        // return.
        auto q = queues.empty() ? makeQueue() : queues.front();
        const qint64 seq = await(q->enqueue(op, QString::fromLatin1(id), QString::fromLatin1(table), std::move(payload),
                                            std::nullopt, QStringLiteral("c"), dependsOn));
        waitIdle();
        return seq;
    }
    void exec(const QString &sql, const SqlArgs &args = {}) { await(db->customStatement(sql, args)); }
    local_db::SqlResultSet select(const QString &sql, const SqlArgs &args = {}) {
        return await(db->customSelect(sql, args));
    }
    QString text(const QString &sql, const SqlArgs &args = {}) {
        const auto r = select(sql, args);
        return r.rows.empty() || !std::holds_alternative<QString>(r.rows[0][0]) ? QStringLiteral("<none>")
                                                                                : std::get<QString>(r.rows[0][0]);
    }
    qint64 number(const QString &sql, const SqlArgs &args = {}) {
        const auto r = select(sql, args);
        // -1 stands for no row at all. The first column must hold an integer, as std::get throws
        // on anything else.
        return r.rows.empty() ? -1 : std::get<qint64>(r.rows[0][0]);
    }
    QString stateOf(qint64 seq) { return text(QStringLiteral("SELECT state FROM outbox WHERE seq = ?"), {seq}); }
    ScriptedHandler &h(OutboxOp op) { return *handlers.at(op); }
    void seedMessage(const char *id) {
        // Seeded as pending, so that a later 'synced' or 'failed' can only come from a write made
        // during the test.
        exec(QStringLiteral("INSERT INTO messages (id, conversation_id, body, created_at, local_state) "
                            "VALUES (?, 'c', 'hi', 1, 'pending')"),
             {QString::fromLatin1(id)});
    }

    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::shared_ptr<CountingSignals> signals = std::make_shared<CountingSignals>();
    std::shared_ptr<local_db::OrgDatabase> db;
    std::map<OutboxOp, std::shared_ptr<ScriptedHandler>> handlers;
    std::vector<std::shared_ptr<OutboxQueue>> queues;

private:
    std::shared_ptr<local_db::QueryExecutor> executor_;
};

// The app's queue sends only with a session: between a session's end and the next sign-in its
// entries wait as they do offline (sent then, they would go as no one), and the session's return
// sends them at once.
TEST_F(OutboxQueueTest, TheAppsQueueWaitsForASessionToSendWith) {
    // A session that the test switches by hand; changed() is what announces the switch.
    class Sender final : public OutboxSender {
    public:
        bool in = false;
        bool signedIn() const override { return in; }
        void set(bool now) {
            in = now;
            Q_EMIT changed();
        }
    };
    auto sender = std::make_shared<Sender>();
    OutboxHandlerList list;
    for (auto &[op, handler] : handlers) list.push_back(handler);
    const std::shared_ptr<local_db::OrgDatabase> database = db;
    std::vector<ProviderOverride> o;
    o.push_back(outboxSenderProvider.overrideWithValue(std::shared_ptr<OutboxSender>(sender)));
    o.push_back(outboxOrgDatabaseProvider.overrideWith([database](Ref &, const QString &) { return database; }));
    o.push_back(outboxHandlersProvider.overrideWith([list](Ref &, const QString &) { return list; }));
    // Fixed at online, so the session is the one thing that can hold the queue back here.
    o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::online));
    o.push_back(connectivitySignalsProvider.overrideWithValue(std::shared_ptr<ConnectivitySignals>(signals)));
    o.push_back(timerFactoryProvider.overrideWithValue(std::shared_ptr<TimerFactory>(time)));
    o.push_back(local_db::localDatabasesProvider.overrideWithValue(
        std::make_shared<local_db::LocalDatabases>(local_db::LocalDatabases::Invalidation{}, time)));
    ProviderContainer container(std::move(o));
    // Put at the front of the empty list, so the fixture's enqueue() writes through this queue and
    // waitIdle() watches it.
    queues.push_back(container.read(outboxQueueProvider(QStringLiteral("org"))));
    seedMessage("m");
    enqueue(OutboxOp::sendMessage, "m");
    EXPECT_TRUE(h(OutboxOp::sendMessage).seen.empty()) << "sent with no session";
    sender->set(true);
    // Waits for the first send instead of only for an idle queue, since the session change may
    // still have to pass through the event loop. The check after waitIdle() then shows that there
    // was no second send.
    EXPECT_TRUE(test::processUntil([&] { return h(OutboxOp::sendMessage).seen.size() == 1; }));
    waitIdle();
    EXPECT_EQ(h(OutboxOp::sendMessage).seen.size(), 1u);
    // Disposed while the container still exists. TearDown() disposes the queue once more, which
    // returns at once.
    await(queues.back()->dispose());
}

TEST_F(OutboxQueueTest, TwoHandlersForOneOpAreRefused) {
    OutboxHandlerList list{handlers[OutboxOp::sendMessage], std::make_shared<ScriptedHandler>(OutboxOp::sendMessage)};
    try {
        // Built on the stack, without a shared_ptr, because the constructor is expected to throw
        // before there is a queue to run.
        OutboxQueue q(db, list, QStringLiteral("org"));
        FAIL() << "constructed";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message, QStringLiteral("Two outbox handlers for sendMessage"));
    }
}

TEST_F(OutboxQueueTest, TheOutboxSettlesExactlyTheMirroredTables) {
    QStringList ours = mirroredOutboxTables();
    QStringList mirrorPath = local_db::mirroredTables();
    // Both lists are sorted because only their contents have to agree, not their order.
    ours.sort();
    mirrorPath.sort();
    // A new mirrored table has to be added to both lists and to this number; the comparison alone
    // would not notice one missing from both.
    EXPECT_EQ(ours.size(), 46);
    EXPECT_EQ(ours, mirrorPath);
}

TEST_F(OutboxQueueTest, EntriesOfOneRowRunInOrderAndWaitForAFailedOne) {
    auto q = started(false);
    // The first send is refused for good; the later one finds the script empty and gets the
    // fallback, done.
    h(OutboxOp::sendMessage).results = {OutboxResult::permanent(QStringLiteral("conflict"))};
    seedMessage("m");
    const qint64 first = enqueue(OutboxOp::sendMessage, "m");
    const qint64 second = enqueue(OutboxOp::editMessage, "m");
    // A different row is not held back by either.
    const qint64 other = enqueue(OutboxOp::savePage, "p", "pages");
    // Offline: states are corrected, nothing is tried.
    EXPECT_EQ(stateOf(second), QStringLiteral("blocked"));
    EXPECT_EQ(number(QStringLiteral("SELECT SUM(attempts) FROM outbox")), 0);

    q->setOnline(true);
    waitIdle();
    EXPECT_EQ(stateOf(first), QStringLiteral("failed"));
    EXPECT_EQ(text(QStringLiteral("SELECT error_code FROM outbox WHERE seq = ?"), {first}), QStringLiteral("conflict"));
    EXPECT_EQ(text(QStringLiteral("SELECT local_state FROM messages WHERE id = 'm'")), QStringLiteral("failed"));
    EXPECT_EQ(stateOf(second), QStringLiteral("blocked"));
    // Gone from the table, so the page was sent although the message's entries are stuck.
    EXPECT_EQ(stateOf(other), QStringLiteral("<none>"));
    EXPECT_TRUE(h(OutboxOp::editMessage).seen.empty());

    await(q->retry(first));
    waitIdle();
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM outbox")), 0);
    ASSERT_EQ(h(OutboxOp::sendMessage).seen.size(), 2u);
    EXPECT_EQ(h(OutboxOp::sendMessage).seen[1].attempts, 2);  // a retry keeps the count
    ASSERT_EQ(h(OutboxOp::editMessage).seen.size(), 1u);
    // The edit went out only after the retried send had left the table.
    EXPECT_EQ(h(OutboxOp::editMessage).seen[0].seq, second);
    EXPECT_EQ(text(QStringLiteral("SELECT local_state FROM messages WHERE id = 'm'")), QStringLiteral("synced"));
    // The refused send, the page, the retried send and the edit make four; a permanent refusal
    // counts as a success here.
    EXPECT_EQ(signals->succeeded, 4);
}

TEST_F(OutboxQueueTest, DependenciesAndOpsWithoutAHandler) {
    auto q = started(false);
    const qint64 orphan = enqueue(OutboxOp::submitFeedback, "f", "feedback_submissions");
    // Another table and id than the orphan's, so only the dependency can hold it back.
    const qint64 behindOrphan = enqueue(OutboxOp::sendMessage, "n", "messages", orphan);
    // No entry has seq 999, and a dependency that is not in the table counts as met.
    const qint64 gone = enqueue(OutboxOp::sendMessage, "a", "messages", 999);
    // Written with SQL because enqueue() takes an OutboxOp and this name is not one of them.
    exec(
        QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, payload, created_at) "
                       "VALUES ('futureOp', 'pages', 'p', '{}', 1)"));
    const qint64 sameRowAsUnknown = enqueue(OutboxOp::savePage, "p", "pages");
    q->setOnline(true);
    waitIdle();
    // No handler: failed with "no_handler" (the user can retry or discard it), and holds back
    // only what depends on it.
    EXPECT_EQ(stateOf(orphan), QStringLiteral("failed"));
    EXPECT_EQ(text(QStringLiteral("SELECT error_code FROM outbox WHERE seq = %1").arg(orphan)),
              QStringLiteral("no_handler"));
    EXPECT_EQ(stateOf(behindOrphan), QStringLiteral("blocked"));
    EXPECT_EQ(stateOf(gone), QStringLiteral("<none>"));
    // The unknown op cannot be sent, but it was written first for the same page, so the save waits
    // behind it.
    EXPECT_EQ(stateOf(sameRowAsUnknown), QStringLiteral("blocked"));
    // The one send is the entry with the missing dependency.
    EXPECT_EQ(h(OutboxOp::sendMessage).seen.size(), 1u);

    // A dependency on a failed entry waits until that entry leaves.
    h(OutboxOp::editMessage).results = {OutboxResult::permanent(QStringLiteral("invalid"))};
    const qint64 failing = enqueue(OutboxOp::editMessage, "e");
    const qint64 waiting = enqueue(OutboxOp::sendMessage, "w", "messages", failing);
    EXPECT_EQ(stateOf(failing), QStringLiteral("failed"));
    EXPECT_EQ(stateOf(waiting), QStringLiteral("blocked"));
    // The discard itself does not kick; the change in the outbox table wakes the queue, which then
    // finds the dependency gone.
    await(q->discard(failing));
    waitIdle();
    EXPECT_EQ(stateOf(waiting), QStringLiteral("<none>"));
}

TEST_F(OutboxQueueTest, TransientFailuresPauseTheWholeQueueWithBackoff) {
    auto q = started();
    // Set as the fallback rather than as a scripted result, so the send fails again at each
    // attempt until `results` is filled.
    h(OutboxOp::sendMessage).fallback = OutboxResult::transient(std::make_exception_ptr(TimeoutException()));
    const qint64 seq = enqueue(OutboxOp::sendMessage, "m");
    const qint64 page = enqueue(OutboxOp::savePage, "p", "pages");
    // Doubles from 1 s; the seventh step would be 64 s and is capped at 60, where it stays.
    const int expected[] = {1, 2, 4, 8, 16, 32, 60, 60};
    for (int seconds : expected) {
        ASSERT_TRUE(q->pausedUntil());
        EXPECT_EQ(time->now().secsTo(*q->pausedUntil()), seconds);
        // The column holds microseconds and the clock gives milliseconds, hence the factor of
        // 1000.
        EXPECT_EQ(number(QStringLiteral("SELECT next_attempt_at FROM outbox WHERE seq = ?"), {seq}),
                  q->pausedUntil()->toMSecsSinceEpoch() * 1000);
        // The pause holds every entry, not only the failed one.
        EXPECT_TRUE(h(OutboxOp::savePage).seen.empty());
        // Brings the clock exactly to the end of the pause, which already counts as over, so the
        // entry is tried once more in each round.
        time->advance(std::chrono::seconds(seconds));
        waitIdle();
    }
    // One attempt at the enqueue and one after each of the eight pauses.
    EXPECT_EQ(h(OutboxOp::sendMessage).seen.size(), 9u);
    EXPECT_EQ(h(OutboxOp::sendMessage).seen.back().attempts, 9);
    EXPECT_EQ(signals->failed, 9);
    EXPECT_EQ(stateOf(seq), QStringLiteral("queued"));
    EXPECT_EQ(stateOf(page), QStringLiteral("queued"));

    // One Done in between resets the streak: the next pause is 1 s again.
    h(OutboxOp::sendMessage).results = {OutboxResult::done()};
    // The ninth failure left another pause of 60 s; this time the scripted done answers and the
    // page behind it gets its turn.
    time->advance(60s);
    waitIdle();
    EXPECT_EQ(q->transientStreak(), 0);
    EXPECT_FALSE(h(OutboxOp::savePage).seen.empty());
    // The script is used up again, so this send fails with the fallback and shows the length of a
    // first pause.
    enqueue(OutboxOp::sendMessage, "n");
    ASSERT_TRUE(q->pausedUntil());
    EXPECT_EQ(time->now().secsTo(*q->pausedUntil()), 1);
}

TEST_F(OutboxQueueTest, ComingOnlineOrARetryEndsThePauseAndItsStreak) {
    auto q = started();
    h(OutboxOp::sendMessage).fallback = OutboxResult::transient(std::make_exception_ptr(TimeoutException()));
    enqueue(OutboxOp::sendMessage, "m");
    // A long outage: the pause has grown to a minute.
    for (int seconds : {1, 2, 4, 8, 16, 32}) {
        // Six pauses pass here, which makes seven attempts together with the one at the enqueue.
        EXPECT_EQ(time->now().secsTo(*q->pausedUntil()), seconds);
        time->advance(std::chrono::seconds(seconds));
        waitIdle();
    }
    EXPECT_EQ(time->now().secsTo(*q->pausedUntil()), 60);
    // Needed before going online again, because setOnline() ignores a value it already has.
    q->setOnline(false);
    q->setOnline(true);  // the pause ends at once, the entry is tried again and backs off from 1 s
    waitIdle();
    ASSERT_TRUE(q->pausedUntil());
    EXPECT_EQ(time->now().secsTo(*q->pausedUntil()), 1);
    // The seven attempts of the outage and the one made on coming back online.
    EXPECT_EQ(h(OutboxOp::sendMessage).seen.size(), 8u);
    time->advance(1s);
    waitIdle();
    EXPECT_EQ(time->now().secsTo(*q->pausedUntil()), 2);
    // A retry lifts the pause too, whatever the entry's state, and starts over as well.
    await(q->retry(1));
    waitIdle();
    // The ninth attempt followed the 1 s pause and the tenth the retry. The entry was queued
    // rather than failed, so the retry changed no row and only lifted the pause.
    EXPECT_EQ(h(OutboxOp::sendMessage).seen.size(), 10u);
    EXPECT_EQ(time->now().secsTo(*q->pausedUntil()), 1);
}

TEST_F(OutboxQueueTest, ResultsSettleEntriesRowsAndNotices) {
    auto q = started();
    std::vector<OutboxNotice> notices;
    QObject::connect(q.get(), &OutboxQueue::notice, q.get(), [&](const OutboxNotice &n) { notices.push_back(n); });
    seedMessage("done");
    seedMessage("dropped");
    seedMessage("readonly");
    // A stored chunk for seq 1, the first entry enqueued below; it has to disappear together with
    // that entry.
    exec(QStringLiteral("INSERT INTO outbox_blobs (seq, chunk, bytes) VALUES (1, 0, x'00')"));
    // Used up in the order of the enqueues, as each enqueue() returns only after its send has been
    // settled.
    h(OutboxOp::sendMessage).results = {OutboxResult::done(), OutboxResult::dropped(QStringLiteral("gone")),
                                        OutboxResult::permanent(QStringLiteral("org_read_only"))};
    enqueue(OutboxOp::sendMessage, "done");
    enqueue(OutboxOp::sendMessage, "dropped");
    const qint64 readonly = enqueue(OutboxOp::sendMessage, "readonly");
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM outbox_blobs")), 0);
    EXPECT_EQ(text(QStringLiteral("SELECT local_state FROM messages WHERE id = 'done'")), QStringLiteral("synced"));
    // A dropped entry settles its row just like a done one; the difference is the notice.
    EXPECT_EQ(text(QStringLiteral("SELECT local_state FROM messages WHERE id = 'dropped'")), QStringLiteral("synced"));
    EXPECT_EQ(text(QStringLiteral("SELECT local_state FROM messages WHERE id = 'readonly'")), QStringLiteral("failed"));
    EXPECT_EQ(stateOf(readonly), QStringLiteral("failed"));
    // The done send gives no notice. The refusal gives one only because its reason is
    // org_read_only.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].reason, QStringLiteral("gone"));
    // The notice carries the entry as it was sent, not the state it has in the table afterwards.
    EXPECT_EQ(notices[0].entry.state, OutboxState::inflight);
    EXPECT_EQ(notices[1].reason, QStringLiteral("org_read_only"));
    // Done, dropped and permanent count alike.
    EXPECT_EQ(signals->succeeded, 3);
    EXPECT_EQ(q->summary().failed, 1);
    EXPECT_EQ(q->summary().failedSends.value(QStringLiteral("c")), 1);

    // A handler that throws is classified; a program error is permanent.
    h(OutboxOp::editMessage).throwing = std::runtime_error("boom");
    const qint64 edit = enqueue(OutboxOp::editMessage, "x");
    EXPECT_EQ(text(QStringLiteral("SELECT error_code FROM outbox WHERE seq = ?"), {edit}),
              QStringLiteral("unexpected"));
}

TEST_F(OutboxQueueTest, AnEntryDiscardedDuringItsReplayIsNotTouchedAfterwards) {
    auto q = started();
    seedMessage("m");
    // Both results are tried because they settle in different ways: done deletes the entry,
    // permanent updates it.
    for (auto result : {OutboxResult::done(), OutboxResult::permanent(QStringLiteral("conflict"))}) {
        auto &edit = h(OutboxOp::editMessage);
        edit.hold = true;
        edit.results = {result};
        // The first round leaves the message synced, so it is set back to pending to make the
        // second round's outcome visible.
        exec(QStringLiteral("UPDATE messages SET local_state = 'pending'"));
        // Enqueued directly, as the fixture's enqueue() waits for an idle queue and the handler is
        // being held.
        const qint64 seq = await(
            q->enqueue(OutboxOp::editMessage, QStringLiteral("m"), QStringLiteral("messages"), JsonMap::object()));
        // The seq is compared because `seen` still holds the entry of the first round.
        ASSERT_TRUE(test::processUntil([&] { return !edit.seen.empty() && edit.seen.back().seq == seq; }));
        await(q->discard(seq));
        edit.hold = false;
        waitIdle();
        EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM outbox")), 0) << result.toString().toStdString();
        // For the permanent result this shows that the update found no row and therefore left the
        // message alone; otherwise it would read 'failed'.
        EXPECT_EQ(text(QStringLiteral("SELECT local_state FROM messages WHERE id = 'm'")), QStringLiteral("synced"))
            << result.toString().toStdString();
    }
}

TEST_F(OutboxQueueTest, AnEntryInFlightAtACrashRunsAgainWithOneMoreAttempt) {
    // Written before any queue exists, as a process that ended in the middle of its first attempt
    // would leave it.
    exec(
        QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, payload, state, attempts, created_at) "
                       "VALUES ('sendMessage', 'messages', 'm', '{}', 'inflight', 1, 1)"));
    started();
    ASSERT_EQ(h(OutboxOp::sendMessage).seen.size(), 1u);
    // The start puts the entry back as queued without touching its count of 1, and the new replay
    // adds one.
    EXPECT_EQ(h(OutboxOp::sendMessage).seen[0].attempts, 2);
    EXPECT_EQ(h(OutboxOp::sendMessage).seen[0].state, OutboxState::inflight);
}

TEST_F(OutboxQueueTest, AFailedPassIsRetriedOnTheBackoffAndItsEntryRequeued) {
    auto q = started();
    // Makes the settling fail after a successful send: the handler answers done, but the entry
    // cannot be deleted.
    exec(QStringLiteral("CREATE TRIGGER no_delete BEFORE DELETE ON outbox BEGIN SELECT RAISE(ABORT, 'busy'); END"));
    enqueue(OutboxOp::sendMessage, "m");
    EXPECT_EQ(h(OutboxOp::sendMessage).seen.size(), 1u);
    // The failed pass put the entry back, so it is not stuck in flight.
    EXPECT_EQ(text(QStringLiteral("SELECT state FROM outbox")), QStringLiteral("queued"));
    exec(QStringLiteral("DROP TRIGGER no_delete"));
    // No table change wakes the queue; the retry timer does.
    time->advance(1s);
    waitIdle();
    // Sent a second time although the first send succeeded, because its result could not be
    // recorded.
    EXPECT_EQ(h(OutboxOp::sendMessage).seen.size(), 2u);
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM outbox")), 0);
}

TEST_F(OutboxQueueTest, ARebuiltQueueWaitsForTheOldDrain) {
    auto old = started();
    auto &send = h(OutboxOp::sendMessage);
    send.hold = true;
    // Not through enqueue(), whose wait for the queues to go idle would run to its cap while
    // the send is held.
    await(old->enqueue(OutboxOp::sendMessage, QStringLiteral("m"), QStringLiteral("messages"), JsonMap::object(),
                       std::nullopt, QStringLiteral("c")));
    ASSERT_TRUE(test::processUntil([&] { return send.seen.size() == 1; }));
    // Returns although the send is still held; the old drain goes on in the background and keeps
    // the organisation's latch.
    await(old->dispose());
    auto fresh = makeQueue();
    fresh->setOnline(true);
    // Not awaited yet: the start waits for the latch and cannot end before the hold is lifted.
    auto starting = fresh->start();
    // Gives the new queue plenty of turns of the event loop, so that a start which did not wait
    // would show in the checks below.
    for (int i = 0; i < 20; ++i) {
        test::drainEvents();
    }
    // The old replay still runs: the new queue has not reset or replayed its entry.
    EXPECT_EQ(send.seen.size(), 1u);
    EXPECT_EQ(text(QStringLiteral("SELECT state FROM outbox")), QStringLiteral("inflight"));
    // The old replay now returns, finds its queue disposed and leaves the entry in flight. Its
    // drain ends and releases the latch, and only then does the new start reset the entry.
    send.hold = false;
    await(std::move(starting));
    waitIdle();
    ASSERT_EQ(send.seen.size(), 2u);
    // The attempt of the old queue was stored when the entry was marked, so the new one counts as
    // the second.
    EXPECT_EQ(send.seen[1].attempts, 2);
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM outbox")), 0);
}

TEST_F(OutboxQueueTest, DiscardingAFailedSendDropsTheUnsentMessage) {
    // Offline, so that nothing enqueued below is sent and the entries stay for the discard.
    auto q = started(false);
    seedMessage("m");
    // A second message that refers to m as its broadcast source; it has to go together with m.
    exec(
        QStringLiteral("INSERT INTO messages (id, conversation_id, body, created_at, local_state, broadcast_of_id) "
                       "VALUES ('copy', 'c', 'hi', 1, 'pending', 'm')"));
    exec(QStringLiteral(
        "INSERT INTO reactions (id, message_id, user_id, emoji, local_state) VALUES ('r', 'm', 'me', 'x', 'pending')"));
    // The row that the handler's hook deletes, by which the test sees whether the hook's write was
    // kept.
    exec(QStringLiteral("INSERT INTO labels (id, project_id, name) VALUES ('l', 'p', 'n')"));
    exec(QStringLiteral(
        "INSERT INTO outbox (op, entity_table, entity_id, payload, state, attempts, error_code, created_at) "
        "VALUES ('sendMessage', 'messages', 'm', '{}', 'failed', 1, 'invalid', 1)"));
    // The failed send is the only entry so far, so the largest seq is its own.
    const qint64 send = number(QStringLiteral("SELECT MAX(seq) FROM outbox"));
    enqueue(OutboxOp::editMessage, "m");
    enqueue(OutboxOp::addReaction, "r", "reactions", {}, obj(R"({"message_id":"m","emoji":"x"})"));
    const qint64 otherReaction =
        enqueue(OutboxOp::addReaction, "r2", "reactions", {}, obj(R"({"message_id":"m","emoji":"y"})"));
    // Set by hand to stand for a reaction being sent at this moment, which the discard has to
    // leave alone.
    exec(QStringLiteral("UPDATE outbox SET state = 'inflight' WHERE seq = ?"), {otherReaction});

    // A failing hook ends the discard with its error, and nothing of it remains: the entries,
    // the message and its reactions are all still there.
    h(OutboxOp::sendMessage).hookThrows = true;
    EXPECT_THROW(await(q->discard(send)), StateError);
    // The send, the edit and the two reactions: the deletes made before the hook threw have been
    // rolled back.
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM outbox")), 4);
    EXPECT_EQ(stateOf(send), QStringLiteral("failed"));
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM messages")), 2);
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM reactions")), 1);
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM labels")), 1);

    h(OutboxOp::sendMessage).hookThrows = false;
    // The failed discard was recorded too, since a list in memory does not roll back with the
    // transaction.
    h(OutboxOp::sendMessage).discardedSeqs.clear();
    await(q->discard(send));
    // Everything of the message goes but the in-flight reaction; only the discarded entry's
    // handler hears of it, and its writes commit with the discard.
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM outbox")), 1);
    EXPECT_EQ(number(QStringLiteral("SELECT seq FROM outbox")), otherReaction);
    // Both the message and its broadcast copy are gone.
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM messages")), 0);
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM reactions")), 0);
    EXPECT_EQ(h(OutboxOp::sendMessage).discardedSeqs, std::vector<qint64>{send});
    EXPECT_TRUE(h(OutboxOp::editMessage).discardedSeqs.empty());
    EXPECT_TRUE(h(OutboxOp::addReaction).discardedSeqs.empty());
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM labels")), 0);

    // Discarding an edit settles its row.
    seedMessage("e");
    // The queue is still offline, so the edit remains in the table for the discard.
    const qint64 edit = enqueue(OutboxOp::editMessage, "e");
    await(q->discard(edit));
    EXPECT_EQ(text(QStringLiteral("SELECT local_state FROM messages WHERE id = 'e'")), QStringLiteral("synced"));
    await(q->discard(12345));  // gone already: nothing happens
}

TEST(OutboxViewsTest, SummaryAndMessageStates) {
    auto row = [](qint64 seq, const char *op, const char *state, std::optional<QString> conversation) {
        OutboxRow r;
        r.seq = seq;
        r.op = QString::fromLatin1(op);
        r.entityTable = QStringLiteral("messages");
        // Builds the id from the seq, so row 1 belongs to "m1" and row 2 to "m2".
        r.entityId = QStringLiteral("m") + QString::number(seq);
        r.state = local_db::outboxStateFromName(QString::fromLatin1(state));
        r.conversationId = std::move(conversation);
        r.payload = JsonMap::object();
        return r;
    };
    // One row in each state, all in conversation A. Only rows 1 and 2 are sends, so the counts per
    // conversation leave out the unknown op and the edit.
    const OutboxSummary s = summarizeOutbox(
        {row(1, "sendMessage", "queued", QStringLiteral("A")), row(2, "sendMessage", "failed", QStringLiteral("A")),
         row(3, "futureOp", "blocked", QStringLiteral("A")), row(4, "editMessage", "inflight", QStringLiteral("A"))});
    EXPECT_EQ(s.queued, 1);
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(s.blocked, 1);
    EXPECT_EQ(s.inflight, 1);
    EXPECT_EQ(s.pendingSends, (QHash<QString, int>{{QStringLiteral("A"), 1}}));
    EXPECT_EQ(s.failedSends, (QHash<QString, int>{{QStringLiteral("A"), 1}}));

    std::vector<OutboxEntry> entries;
    for (const auto &r : {row(1, "sendMessage", "queued", {}), row(2, "editMessage", "failed", {}),
                          row(3, "editMessage", "failed", {})}) {
        entries.push_back(OutboxEntry::fromRow(r));
    }
    // The send also names a broadcast copy, so "b" has to show up as pending and unsent beside
    // "m1".
    entries[0].payload = obj(R"({"message":{"broadcast_id":"b"}})");
    // Now two failed edits concern m2: seq 2 without an error code and seq 3 with "later".
    entries[2].entityId = QStringLiteral("m2");
    entries[2].errorCode = QStringLiteral("later");
    const auto forward = MessageOutboxState::fromEntries(entries);
    // The same entries in reverse must give an equal result, so the choice between the two
    // failures may not depend on the order they come in.
    std::reverse(entries.begin(), entries.end());
    const auto backward = MessageOutboxState::fromEntries(entries);
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(qHash(forward), qHash(backward));
    EXPECT_EQ(forward.pending, (QSet<QString>{QStringLiteral("m1"), QStringLiteral("b")}));
    EXPECT_EQ(forward.unsent, (QSet<QString>{QStringLiteral("m1"), QStringLiteral("b")}));
    // The edit with the smaller seq decides. It has no error code, which is shown as "unexpected",
    // and "later" from seq 3 does not replace it.
    EXPECT_EQ(forward.failed.value(QStringLiteral("m2")), QStringLiteral("unexpected"));
}

}  // namespace
}  // namespace vantery::outbox
