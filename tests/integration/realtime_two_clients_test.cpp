// Two signed-in apps against the stand-in server program: what one does reaches the other's
// database through its organisation channel and realtime applier alone (no pulls).

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QUuid>

#include "tests/support/load_allowance.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/realtime/supabase_realtime_feed.h"
#include "vantery/core/sync/api/sync_test_support.h"
#include "vantery/core/sync/realtime/realtime_applier.h"
#include "vantery/features/orgs/data/org_event_channels.h"
#include "tests/support/test_paths.h"

namespace vantery::sync {
namespace {

using test::await;

using sync_test::kGeneral;
using sync_test::kOrg;

// One app: a signed-in backend client, its realtime feed, the organisation channel and a
// database fed only by the applier.
struct App {
    // Declared first, so it is destroyed after the feed, which is built on its realtime connection
    // and clock.
    sync_test::Client backend;
    std::unique_ptr<SupabaseRealtimeFeed> feed;
    std::shared_ptr<local_db::QueryExecutor> executor;
    std::shared_ptr<local_db::OrgDatabase> db;
    std::unique_ptr<DatabaseRealtimeApplier> applier;
    // Null until `join`. An app that has not joined can act on the server, but its own database
    // receives nothing.
    std::unique_ptr<FeedStream> channel;
    QString userId;
    // Counts events whose apply threw. They are applied in the background, so this is the only
    // trace a failure leaves.
    int failures = 0;
    bool ready = false;

    // Each step needs the one before: the user id comes from the session, the database is made for
    // that user, and the applier gets an opened database. Subscribing is left to `join`, so a test
    // can choose who listens.
    App(const QUrl &url, const QString &anonKey, const QString &email, const QString &password)
        : backend(url, anonKey) {
        await(backend.client->auth().signInWithPassword(email, password));
        userId = backend.client->auth().currentSession()->userId();
        // The database is in memory, so each app starts empty and shares no storage with the
        // other.
        executor = await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor, userId);
        await(db->ensureOpen());
        applier = std::make_unique<DatabaseRealtimeApplier>(db, kOrg, userId, RealtimeApplierHooks{});
        feed = std::make_unique<SupabaseRealtimeFeed>(backend.client->realtime(), backend.time);
    }
    // The channel goes first because its listener hands events to the applier through a raw
    // pointer. The database and its executor follow in the reverse of the order they were made.
    ~App() {
        channel.reset();
        applier.reset();
        db.reset();
        executor.reset();
    }
    // Returns once the channel has reported ready. The listener captures `this`, so the App must
    // stay in place while the channel exists. A failed ASSERT here leaves only this method, not
    // the calling test.
    void join() {
        channel = watchOrgChannel(*feed, kOrg, userId, OwnPresence{});
        channel->listen([this](const FeedEvent &event) {
            if (std::holds_alternative<FeedReady>(event)) {
                ready = true;
            }
            // The ready event is passed to the applier as well, not just the events that carry
            // data.
            applyLogged(event);
        });
        ASSERT_TRUE(test::processUntil([this] { return ready; }));
    }
    void applyLogged(const FeedEvent &event) {
        // The task is started and not awaited, as the listener cannot suspend. Dropping the QCoro
        // task object does not cancel the work, which goes on in the event loop.
        auto applying = run(applier.get(), event, &failures);
        Q_UNUSED(applying);
    }
    // `event` is taken by value because the coroutine may resume after the listener's reference
    // has ended. The two pointers are not copies of what they point to, so the App has to outlive
    // the work.
    static QCoro::Task<void> run(DatabaseRealtimeApplier *applier, FeedEvent event, int *failures) {
        try {
            auto applying = applier->apply(std::move(event));
            co_await std::move(applying);
        } catch (...) {
            // Nobody awaits this task, so an exception let out here would go unnoticed.
            ++*failures;
        }
    }
    QJsonValue rpc(const QString &name, const QJsonObject &params) { return await(backend.client->rpc(name, params)); }
    QString text(const QString &sql, const QString &arg) {
        const auto r = await(db->customSelect(sql, {arg}));
        if (r.rows.empty() || !std::holds_alternative<QString>(r.rows.front().front())) {
            return QStringLiteral("<none>");
        }
        return std::get<QString>(r.rows.front().front());
    }
};

// Runs `action`, then the event loop until `condition` holds; the time from the start of the
// action, or -1 after a minute (a hang).
qint64 millisUntil(const std::function<void()> &action, const std::function<bool()> &condition) {
    QElapsedTimer clock;
    // The clock starts before the action, so the request itself is included: a call of 40 ms whose
    // row shows up 60 ms after it gives about 100.
    clock.start();
    action();
    if (!test::processUntil(condition, std::chrono::seconds(60))) {
        // A negative value cannot be a real time, so callers detect the hang with `EXPECT_GE(...,
        // 0)`.
        return -1;
    }
    return clock.elapsed();
}

// The four steps act on one message and run in order. Each waits until Bob's database shows the
// last change, so the next condition cannot be met by an older state.
TEST(RealtimeTwoClients, AMessageItsEditAReactionAndTheDeleteReachTheOtherDatabase) {
    QProcess server;
    const QString seed = qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/stand_in_backend/org_world.json");
    server.start(vantery::test::besideTest(VANTERY_STAND_IN_SERVER), {seed});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(test::processUntil([&] { return server.canReadLine(); }));
    const QJsonObject started = QJsonDocument::fromJson(server.readLine()).object();
    const QUrl url(started.value(QLatin1String("url")).toString());
    const QString anon = started.value(QLatin1String("anon_key")).toString();
    {
        App alice(url, anon, QStringLiteral("alice@example.test"), QStringLiteral("alice-pass-1"));
        App bob(url, anon, QStringLiteral("bob@example.test"), QStringLiteral("bob-pass-1"));
        // Bob must be listening before Alice sends: he makes no pulls, so an event missed here
        // would not be made up later. Alice does not join, as only Bob's database is examined.
        bob.join();

        // The client chooses the message id, so Bob's query can be written before the message
        // exists. It has no braces, to match the plain text form in the id column.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString bodyOf = QStringLiteral("SELECT body FROM messages WHERE id = ?");
        const qint64 sent = millisUntil(
            [&] {
                alice.rpc(QStringLiteral("send_message"),
                          QJsonObject{{QStringLiteral("p_conversation_id"), kGeneral},
                                      {QStringLiteral("p_body"), QStringLiteral("hello bob")},
                                      {QStringLiteral("p_id"), id}});
            },
            [&] { return bob.text(bodyOf, id) == QLatin1String("hello bob"); });
        // An EXPECT, so that the later steps still run and report when this one times out.
        EXPECT_GE(sent, 0);
        test::reportMs("realtime sent", double(sent), 1000);

        const qint64 edited = millisUntil(
            [&] {
                alice.rpc(QStringLiteral("edit_message"),
                          QJsonObject{{QStringLiteral("p_message_id"), id},
                                      {QStringLiteral("p_body"), QStringLiteral("hello again")}});
            },
            [&] { return bob.text(bodyOf, id) == QLatin1String("hello again"); });
        EXPECT_GE(edited, 0);
        test::reportMs("realtime edited", double(edited), 1000);

        const QJsonObject reaction{{QStringLiteral("message_id"), id}, {QStringLiteral("emoji"), QStringLiteral("👍")}};
        const QString emojiOf = QStringLiteral("SELECT emoji FROM reactions WHERE message_id = ?");
        const qint64 reacted = millisUntil(
            [&] {
                // The reaction is a plain table insert, not an rpc like the other steps.
                await(alice.backend.client->from(QStringLiteral("reactions"))
                          .insert(reaction)
                          .select()
                          .single()
                          .execute());
            },
            [&] { return bob.text(emojiOf, id) == QStringLiteral("👍"); });
        EXPECT_GE(reacted, 0);
        test::reportMs("realtime reacted", double(reacted), 1000);

        const QString stored = QStringLiteral("SELECT id FROM messages WHERE id = ? AND deleted_at IS NULL");
        const qint64 deleted = millisUntil(
            [&] {
                alice.rpc(QStringLiteral("delete_message"), QJsonObject{{QStringLiteral("p_message_id"), id}});
            },
            [&] { return bob.text(stored, id) == QLatin1String("<none>"); });
        EXPECT_GE(deleted, 0);
        test::reportMs("realtime deleted", double(deleted), 1000);
        // The right final rows are not enough: an event that failed to apply could be hidden by a
        // later one.
        EXPECT_EQ(bob.failures, 0);
        std::printf("realtime to the other database: send %lld ms, edit %lld ms, reaction %lld ms, delete %lld ms\n",
                    sent, edited, reacted, deleted);
    }
    // Both apps have closed by now. The server is asked to stop, and must do so within five
    // seconds for the test to pass.
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(5000));
}

}  // namespace
}  // namespace vantery::sync
