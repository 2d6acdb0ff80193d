#include "vantery/core/sync/engine/sync_engine.h"

#include <gtest/gtest.h>

#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QUuid>

#include "vantery/core/connectivity/connectivity_signals.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/paths/local_data_paths.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/sync/api/sync_test_support.h"
#include "vantery/core/sync/pull/pull_test_support.h"
#include "vantery/core/sync/pull/search_merge.h"

namespace vantery::sync {
namespace {

using namespace sync_test;
using namespace pull_test;
using local_db::SyncStateCompanion;
using local_db::Value;
using test::await;

// Used both to queue faults and to count requests, so it has to match the path the client posts
// to; otherwise the faults would not hit and the counts would stay at zero.
const QString kSyncPull = QStringLiteral("/rest/v1/rpc/sync_pull");

// Stands in for the organisation loader's rebuild: the membership applied and the cursor
// written last, as the real one does after its snapshots.
QCoro::Task<void> rebuildForTest(std::shared_ptr<local_db::OrgDatabase> db,
                                 std::shared_ptr<local_db::UserDatabase> userDb, QString orgId, QString userId,
                                 QString cursor, std::optional<SyncMembership> membership, SeenReadStates seen,
                                 int *rebuilds) {
    // Counted on entry, before any database work, so the number tells how often the engine asked
    // for a rebuild, not how often one was completed.
    ++*rebuilds;
    auto tx = db->transaction();
    const local_db::SqlArgs args{orgId};
    // OR IGNORE because several tests rebuild the same database more than once, and the row is
    // already there the second time.
    auto inserting =
        tx->customStatement(QStringLiteral("INSERT OR IGNORE INTO org (id, name) VALUES (?, 'Harbour')"), args);
    co_await std::move(inserting);
    if (membership) {
        // Passes the outer transaction on, so rows purged for lost conversations go in the same
        // commit as the membership.
        PurgeConversation purge = [](local_db::OrgDatabase &d, QString id, local_db::Transaction *outer) {
            return local_db::purgeConversationRows(d, std::move(id), outer);
        };
        auto applying = applyMembership(*db, *membership, 1, orgId, purge, seen, userDb.get(), userId, tx.get());
        co_await std::move(applying);
    }
    SyncStateCompanion state;
    state.cursor = Value<std::optional<QString>>(cursor);
    // An empty optional inside a Value writes null, clearing the marks of a half-finished round;
    // leaving the field unset would say nothing about it.
    state.roundUpto = Value<std::optional<QString>>(std::optional<QString>());
    state.roundAfter = Value<std::optional<QString>>(std::optional<QString>());
    state.lastSuccessAt = Value<std::optional<qint64>>(qint64(1714555800000000));
    state.schemaVersion = Value<std::optional<qint64>>(qint64(1));
    auto writing = writeSyncState(*db, state, tx.get());
    co_await std::move(writing);
    // Rows, membership and cursor become visible together. Were the cursor committed on its own
    // first, a failure in between would leave a database that claims to be up to date without its
    // rows.
    co_await tx->commit();
}

// Wraps a plain value in a task, since the two-factor hook is asynchronous.
QCoro::Task<std::optional<bool>> answer(std::optional<bool> value) { co_return value; }

// Records the event name of a broadcast and the table of a change; other events leave no trace.
// The "poison" broadcast throws before anything is appended, so a failing event is missing from
// the list.
QCoro::Task<void> applyForTest(QStringList *applied, FeedEvent event) {
    if (const auto *b = std::get_if<FeedBroadcast>(&event)) {
        if (b->event == QLatin1String("poison")) {
            throw std::runtime_error("poison");
        }
        applied->append(b->event);
    } else if (const auto *c = std::get_if<FeedChange>(&event)) {
        applied->append(c->change.table);
    }
    co_return;
}

// A feed the test pushes events into.
class TestFeed final : public FeedStream {
public:
    // Writes into the shared function instead of replacing the pointer, so a copy of the pointer
    // taken before listen() can still push events afterwards.
    void listen(std::function<void(const FeedEvent &)> onEvent) override { *handler = std::move(onEvent); }
    QCoro::Task<void> cancel() override {
        *cancelled = true;
        co_return;
    }
    // Shared because the feed itself is moved into the engine as a unique pointer; the test keeps
    // this handle, and the cancelled flag below, to reach it from outside.
    std::shared_ptr<std::function<void(const FeedEvent &)>> handler =
        std::make_shared<std::function<void(const FeedEvent &)>>();
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
};

// Counts outcomes as the engine reports them, which is per cycle rather than per request: a first
// start sends two pulls but reports one success.
struct CountingSignals final : ConnectivitySignals {
    int succeeded = 0;
    int failed = 0;
    void requestSucceeded() override { ++succeeded; }
    void requestFailed(std::exception_ptr) override { ++failed; }
};

// Holds one member's client, databases and engine. Tests change the public state, such as
// twoFactorLocked or the queued faults, between pulls of the same engine.
class SyncEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = store.org(kOrg);
        // The api gets a raw pointer to the client, so bob has to stay alive for as long as the
        // api is in use.
        api = std::make_shared<SupabaseSyncApi>(bob.client.get());
    }
    void TearDown() override {
        if (engine) {
            // Disposal is asynchronous and has to be awaited before the engine is released: the
            // config's hooks point at members of this fixture, and a cycle still running would use
            // them.
            await(engine->dispose());
            engine.reset();
        }
    }
    OrgSyncEngineConfig config() {
        OrgSyncEngineConfig c;
        c.orgId = kOrg;
        c.userId = kBob;
        c.db = db;
        c.userDb = store.user();
        c.api = api;
        c.wiper = store.container->read(local_db::localDataWiperProvider);
        c.connectivity = signals;
        c.timers = store.time;
        auto database = db;
        auto userDb = store.user();
        // A pointer to the fixture's counter, so rebuilds of an engine that owns a copy of the
        // hook still show up here.
        int *counter = &rebuilds;
        c.parts.rebuild = [database, userDb, counter](QString cursor, std::optional<SyncMembership> m,
                                                      SeenReadStates s) {
            return rebuildForTest(database, userDb, kOrg, kBob, std::move(cursor), std::move(m), std::move(s), counter);
        };
        // The hook reads the value when it is called, not when the config is made, so a test can
        // change the lock status after the engine was created.
        std::optional<bool> *locked = &twoFactorLocked;
        c.parts.twoFactorLocked = [locked](QString) { return answer(*locked); };
        return c;
    }
    OrgSyncEngine &make(OrgSyncEngineConfig c) {
        engine = std::make_unique<OrgSyncEngine>(std::move(c));
        // Connected before start(), which is why "idle" heads the phase list of a fresh start.
        // Tests clear the list when they care only about a later cycle.
        QObject::connect(engine.get(), &OrgSyncEngine::statusChanged,
                         [this](const SyncStatus &s) { phases.append(toString(s.phase)); });
        return *engine;
    }
    OrgSyncEngine &make() { return make(config()); }
    QList<test::StandInRequest> pulls() { return backend.transport().requestsTo("POST", kSyncPull); }
    // Drops the first two comma-separated parts of the status text and keeps the rest with its
    // closing parenthesis: "a, b, SyncAccessRevoked)" gives "SyncAccessRevoked)".
    QString errorOf(const SyncStatus &status) { return status.toString().section(QStringLiteral(", "), 2); }
    // Puts in a write that has not been sent, so the tests can tell whether local work survives a
    // refusal or goes with the copy.
    void queueOutboxEntry() {
        exec(*db, QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, payload, created_at) "
                                 "VALUES ('insert', 'messages', 'queued-1', '{}', 5)"));
    }
    // The organisation's database file for this user. Whether it exists is the proof of a wipe or
    // of its absence.
    QString orgFile() {
        return local_db::LocalDataPaths(store.dir.filePath(QStringLiteral("localdata"))).orgDb(kBob, kOrg);
    }

    // Declaration order matters: bob is built from the backend, and members are destroyed in
    // reverse, so the engine goes before the signals, api, databases and client it uses.
    test::WorldBackend backend{test::orgWorldSeed()};
    Client bob{backend, bobEmail(), QStringLiteral("bob-pass-1")};
    Store store{kBob, kOrg};
    std::shared_ptr<local_db::OrgDatabase> db;
    std::shared_ptr<SyncApi> api;
    std::shared_ptr<CountingSignals> signals = std::make_shared<CountingSignals>();
    std::optional<bool> twoFactorLocked = false;
    int rebuilds = 0;
    std::unique_ptr<OrgSyncEngine> engine;
    QStringList phases;
};

TEST_F(SyncEngineTest, AFreshOrganisationLoadsPullsAndGoesLiveInOneCycle) {
    OrgSyncEngine &e = make();
    const int timersBefore = store.time->pendingTimers();
    await(e.start());
    EXPECT_EQ(phases, (QStringList{"idle", "initialLoad", "pulling", "live"}));
    EXPECT_EQ(rebuilds, 1);
    const auto sent = pulls();
    // The initial load sends the pull with a null cursor; the cycle then pulls once more from the
    // cursor the rebuild wrote, which is the head of the backend's world.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].json().value("p_cursor"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(sent[1].json().value("p_cursor").toString(), QString::number(backend.world().head()));
    const local_db::SyncStateRow state = *await(readSyncState(*db));
    EXPECT_TRUE(state.cursor);
    // Both round marks are empty once a cycle is through; a value here would mean a round still to
    // be resumed.
    EXPECT_EQ(state.roundUpto, std::nullopt);
    EXPECT_EQ(state.roundAfter, std::nullopt);
    EXPECT_EQ(state.schemaVersion, 1);
    EXPECT_EQ(e.status().phase, SyncPhase::live);
    EXPECT_TRUE(e.status().lastSuccessAt);
    // One success for the whole cycle, although it sent two requests.
    EXPECT_EQ(signals->succeeded, 1);
    // Without a cursor at start the backfill timer waited for the first success; both run now.
    EXPECT_EQ(store.time->pendingTimers(), timersBefore + 2);

    // What another member sends arrives with the next pull.
    Client alice{backend, aliceEmail(), QStringLiteral("alice-pass-1")};
    // The id is chosen by the sender, so the message can be looked up in bob's database by that id
    // after the pull.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    await(alice.client->rpc(QStringLiteral("send_message"),
                            QJsonObject{{"p_conversation_id", kGeneral}, {"p_body", "hello"}, {"p_id", id}}));
    await(e.pullNow(QStringLiteral("test")));
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT body FROM messages WHERE id = ?"), {id}), QStringList{"hello"});
    // The second cycle asked for a delta membership: the full one is less than a day old.
    EXPECT_EQ(pulls().last().json().value("p_delta"), QJsonValue(true));
}

TEST_F(SyncEngineTest, AStartedEngineTakesOverMergingTheSearchIndex) {
    OrgSyncEngine &e = make();
    await(e.start());
    // FTS5's own merging inside writes is off; the engine's idle steps do it.
    const auto automerge = [this] {
        // Reads the configuration table that FTS5 keeps beside the index, where a setting changed
        // through the index is stored.
        return scalar(*db, QStringLiteral("SELECT v FROM messages_fts_config WHERE k = 'automerge'"));
    };
    // The setting may be written after start() has completed, so the test waits for it before
    // sending messages.
    ASSERT_TRUE(test::processUntil([&] { return automerge() == local_db::SqlValue(qint64(0)); }));
    Client alice{backend, aliceEmail(), QStringLiteral("alice-pass-1")};
    // One pull per message makes each arrive in a write of its own and leave its own index
    // segment; a single pull for all six could leave nothing to merge.
    for (int i = 0; i < 6; ++i) {
        await(alice.client->rpc(QStringLiteral("send_message"),
                                QJsonObject{{"p_conversation_id", kGeneral},
                                            {"p_body", QStringLiteral("lighthouse %1").arg(i)},
                                            {"p_id", QUuid::createUuid().toString(QUuid::WithoutBraces)}}));
        await(e.pullNow(QStringLiteral("test")));
    }
    // Six pulls left six segments at least; the steps after them merged every full level.
    const auto merged = [this] {
        const FullTextShape shape = await(fullTextShape(*db, QStringLiteral("messages_fts")));
        // Requiring a segment keeps an empty index from passing. Fewer than four on the fullest
        // level means that no level is left waiting for a merge.
        return shape.segments > 0 && shape.fullestLevel < 4;
    };
    EXPECT_TRUE(test::processUntil(merged));
    // Merging rearranges the index but must not lose entries: all six messages are still found.
    EXPECT_EQ(count(*db, QStringLiteral("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'lighthouse'")), 6);
}

TEST_F(SyncEngineTest, PullsAskedForDuringACycleRunExactlyOneMoreCycle) {
    OrgSyncEngine &e = make();
    await(e.start());
    const qsizetype before = pulls().size();
    // Holds the first pull for 150 ms, so that the three requests after it arrive while its cycle
    // is still running.
    backend.faults().add("POST", kSyncPull, test::Fault::delay(150));
    auto first = e.pullNow(QStringLiteral("one"));
    auto second = e.pullNow(QStringLiteral("two"));
    auto third = e.pullNow(QStringLiteral("three"));
    auto fourth = e.pullNow(QStringLiteral("four"));
    await(std::move(second));
    // One request for the first cycle and one for the single extra cycle shared by two, three and
    // four. The second caller's task completes only when that extra cycle is done, so the count is
    // final here.
    EXPECT_EQ(pulls().size(), before + 2);
    await(std::move(first));
    await(std::move(third));
    await(std::move(fourth));
    EXPECT_EQ(pulls().size(), before + 2);

    // A cycle that fails does not run again, even when asked during it.
    backend.faults().add("POST", kSyncPull, test::Fault::failWith(500));
    auto failing = e.pullNow(QStringLiteral("fails"));
    auto asked = e.pullNow(QStringLiteral("asked"));
    await(std::move(failing));
    await(std::move(asked));
    // The two successful cycles plus the failed one make three. The request made during the
    // failing cycle completes with it instead of starting another.
    EXPECT_EQ(pulls().size(), before + 3);
    EXPECT_EQ(e.status().phase, SyncPhase::failed);
    // A failure keeps the time of the last success, so the status can still tell how old the data
    // is.
    EXPECT_TRUE(e.status().lastSuccessAt);
    EXPECT_EQ(signals->failed, 1);
}

TEST_F(SyncEngineTest, ARefusedCursorRebuildsOnceAndASecondRefusalFails) {
    OrgSyncEngine &e = make();
    await(e.start());
    // SQLSTATE 22023 is PostgreSQL's invalid_parameter_value, which the engine reads as a refused
    // cursor. Only the next pull meets it.
    backend.faults().add("POST", kSyncPull, test::Fault::sqlState(QStringLiteral("22023")));
    phases.clear();
    await(e.pullNow(QStringLiteral("test")));
    // One rebuild from start() and one from the refusal.
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(phases, (QStringList{"pulling", "initialLoad", "pulling", "live"}));

    // The second refusal hits the pull of the initial load itself, before the rebuild hook is
    // reached. The count therefore stays at two and the cycle ends as failed.
    backend.faults().add("POST", kSyncPull, test::Fault::sqlState(QStringLiteral("22023")).times(2));
    phases.clear();
    await(e.pullNow(QStringLiteral("test")));
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(phases, (QStringList{"pulling", "initialLoad", "failed"}));
    // The refused cursor stays cleared after the failure, so it is not sent again.
    EXPECT_FALSE(await(readSyncState(*db))->cursor);
}

TEST_F(SyncEngineTest, AResetRebuildsAndRunsAgainButNotInALoop) {
    OrgSyncEngine &e = make();
    await(e.start());
    Client alice{backend, aliceEmail(), QStringLiteral("alice-pass-1")};
    await(alice.client->rpc(QStringLiteral("send_message"),
                            QJsonObject{{"p_conversation_id", kGeneral},
                                        {"p_body", "x"},
                                        {"p_id", QUuid::createUuid().toString(QUuid::WithoutBraces)}}));
    // The new message moved the head past the cursor bob's engine holds, so that cursor now falls
    // below the limit. The rebuild writes one at the head, which is accepted.
    backend.sync().resetCursorsBelow = backend.world().head();
    phases.clear();
    await(e.pullNow(QStringLiteral("test")));
    EXPECT_EQ(rebuilds, 2);
    // After the reset the engine reports live and then runs one more cycle, which accounts for the
    // second pulling and live.
    EXPECT_EQ(phases, (QStringList{"pulling", "resetting", "live", "pulling", "live"}));

    // A server that answers every round with a reset: one rebuild, then the cycle fails.
    backend.sync().resetCursorsBelow = backend.world().head() + 1000;
    phases.clear();
    await(e.pullNow(QStringLiteral("test")));
    // The limit lies 1000 above the head, so even the cursor just written by the rebuild is
    // answered with a reset. The second reset in a row ends in failure instead of another rebuild.
    EXPECT_EQ(rebuilds, 3);
    EXPECT_EQ(phases, (QStringList{"pulling", "resetting", "live", "pulling", "failed"}));
}

TEST_F(SyncEngineTest, DisposingDuringACycleWaitsForItAndClosesTheStatusStream) {
    OrgSyncEngine &e = make();
    await(e.start());
    // The delay keeps the request open long enough for dispose() to fall inside the cycle.
    backend.faults().add("POST", kSyncPull, test::Fault::delay(150));
    phases.clear();
    auto pulling = e.pullNow(QStringLiteral("test"));
    // Waits until the cycle has reported its first phase; disposing earlier would test an engine
    // that had not begun.
    ASSERT_TRUE(test::processUntil([&] { return !phases.isEmpty(); }));
    await(e.dispose());
    EXPECT_TRUE(e.isDisposed());
    // The caller of the interrupted pull is not left hanging: its task completes although the
    // cycle was cut short.
    await(std::move(pulling));
    EXPECT_EQ(phases, QStringList{"pulling"});  // the cycle ended at its next check, silently
    const qsizetype before = pulls().size();
    await(e.pullNow(QStringLiteral("after")));
    // A pull after disposal completes without sending a request.
    EXPECT_EQ(pulls().size(), before);
}

TEST_F(SyncEngineTest, RevokedAccessWipesOnlyWhenTheLossIsConfirmed) {
    OrgSyncEngine &e = make();
    await(e.start());
    queueOutboxEntry();
    // From here on the backend refuses bob's pulls. The cases below differ only in what the engine
    // can find out about the reason.
    backend.world().update(QStringLiteral("org_members"), kBobMembership, QJsonObject{{"status", "removed"}});

    // The two-factor status cannot be read: keep everything, try again on the next trigger.
    twoFactorLocked.reset();
    // With no answer about two-factor the refusal could still be a lock, so the engine fails
    // without stopping and the queued write stays.
    await(e.pullNow(QStringLiteral("test")));
    EXPECT_EQ(e.status().phase, SyncPhase::failed);
    EXPECT_FALSE(e.isStopped());
    EXPECT_EQ(count(*db, QStringLiteral("SELECT count(*) FROM outbox")), 1);

    // The membership cannot be read: the same.
    twoFactorLocked = false;
    // Now the lock is ruled out but the membership read answers 503. An unreadable membership is
    // not a lost one, so the file stays too.
    backend.faults().add("GET", QStringLiteral("/rest/v1/org_members"), test::Fault::failWith(503));
    await(e.pullNow(QStringLiteral("test")));
    EXPECT_FALSE(e.isStopped());
    EXPECT_TRUE(QFileInfo::exists(orgFile()));

    // Confirmed: the copy goes, queued writes with it (they can no longer be sent).
    await(e.pullNow(QStringLiteral("test")));
    // Both questions now have a definite answer, not locked and no longer a member, and only that
    // combination leads to the wipe.
    EXPECT_TRUE(e.isStopped());
    EXPECT_EQ(e.status().phase, SyncPhase::idle);
    EXPECT_EQ(errorOf(e.status()), QStringLiteral("SyncAccessRevoked)"));
    // Cleared along with the data, unlike after an ordinary failure, which keeps the time.
    EXPECT_FALSE(e.status().lastSuccessAt);
    EXPECT_FALSE(QFileInfo::exists(orgFile()));
    // The unsent write was not set aside in the user's database either; it is gone with the
    // organisation's file.
    EXPECT_EQ(count(*store.user(), QStringLiteral("SELECT count(*) FROM exported_outbox")), 0);

    // A stopped engine does nothing more.
    const qsizetype before = pulls().size();
    await(e.pullNow(QStringLiteral("after")));
    e.setForeground(false);
    e.setForeground(true);
    // Longer than the retry delays and the periodic pull, so a timer left running would show up as
    // a request.
    store.time->advance(std::chrono::seconds(600));
    test::drainEvents();
    EXPECT_EQ(pulls().size(), before);
}

TEST_F(SyncEngineTest, AnOrganisationLockedByTwoFactorOrStillJoinedIsKept) {
    OrgSyncEngine &e = make();
    await(e.start());
    // Refused while the membership is still active: not a loss of access.
    backend.faults().add("POST", kSyncPull, test::Fault::sqlState(QStringLiteral("42501")));
    await(e.pullNow(QStringLiteral("test")));
    // SQLSTATE 42501 is PostgreSQL's insufficient_privilege. The membership read shows bob still
    // active, so the cycle counts as failed and a later trigger may try again.
    EXPECT_EQ(e.status().phase, SyncPhase::failed);
    EXPECT_FALSE(e.isStopped());

    // Sets both conditions at once: locked by two-factor and membership removed. The lock takes
    // precedence, so the engine stops but wipes nothing.
    twoFactorLocked = true;
    backend.world().update(QStringLiteral("org_members"), kBobMembership, QJsonObject{{"status", "removed"}});
    await(e.pullNow(QStringLiteral("test")));
    EXPECT_TRUE(e.isStopped());
    EXPECT_EQ(errorOf(e.status()), QStringLiteral("SyncTwoFactorLocked)"));
    EXPECT_TRUE(QFileInfo::exists(orgFile()));
    // The cursor survives with the file, so syncing can go on from there once the lock is lifted.
    EXPECT_TRUE(await(readSyncState(*db))->cursor);
}

// A page that deletes the organisation's own row is checked like any other refusal: with the
// membership still active nothing goes; once the read confirms the loss, the copy is wiped.
TEST_F(SyncEngineTest, AnOrganisationRowDeletedInAPageWipesOnlyWhenTheLossIsConfirmed) {
    OrgSyncEngine &e = make();
    await(e.start());
    queueOutboxEntry();
    // A successful reply whose only change deletes the organisation's own row; it reaches the
    // engine as data, not as an error.
    const QJsonObject gone{{"cursor", "999"},
                           {"changes", QJsonArray{QJsonObject{{"t", "orgs"}, {"id", kOrg}, {"op", "delete"}}}},
                           {"rows", QJsonObject{}}};
    backend.transport().on("POST", kSyncPull, test::StandInReply::json(200, gone));

    // Here the membership is still active, so the deletion is not believed: file and queued write
    // both stay.
    await(e.pullNow(QStringLiteral("test")));
    EXPECT_FALSE(e.isStopped());
    EXPECT_TRUE(QFileInfo::exists(orgFile()));
    EXPECT_EQ(count(*db, QStringLiteral("SELECT count(*) FROM outbox")), 1);

    backend.world().update(QStringLiteral("org_members"), kBobMembership, QJsonObject{{"status", "removed"}});
    // The same page again; only the membership has changed, and this time the copy is wiped.
    await(e.pullNow(QStringLiteral("test")));
    EXPECT_TRUE(e.isStopped());
    EXPECT_EQ(errorOf(e.status()), QStringLiteral("SyncAccessRevoked)"));
    EXPECT_FALSE(QFileInfo::exists(orgFile()));
}

TEST_F(SyncEngineTest, TheRealtimeApplierCanAskForTheConfirmedRevocation) {
    OrgSyncEngine &e = make();
    await(e.start());
    queueOutboxEntry();
    const qsizetype before = pulls().size();
    // Still a member: only a pull.
    await(e.confirmAccessLoss(QStringLiteral("membership_ended")));
    EXPECT_FALSE(e.isStopped());
    // The check found an active membership, so the claim that it had ended costs one ordinary pull
    // and nothing else.
    EXPECT_EQ(pulls().size(), before + 1);

    backend.world().update(QStringLiteral("org_members"), kBobMembership, QJsonObject{{"status", "removed"}});
    // No pull has to be refused first: the check by itself confirms the loss and wipes the copy.
    await(e.confirmAccessLoss(QStringLiteral("membership_ended")));
    EXPECT_TRUE(e.isStopped());
    EXPECT_FALSE(QFileInfo::exists(orgFile()));
}

TEST_F(SyncEngineTest, AProcedureWithoutTheDeltaParameterIsAbsorbed) {
    // Leaves p_delta out of the accepted parameters, so a call that sends it does not match the
    // procedure.
    backend.rpcs().setParams(QStringLiteral("sync_pull"),
                             {"p_org_id", "p_cursor", "p_upto", "p_after", "p_limit", "p_schema"});
    OrgSyncEngine &e = make();
    await(e.start());
    await(e.pullNow(QStringLiteral("test")));
    await(e.pullNow(QStringLiteral("test")));
    EXPECT_EQ(e.status().phase, SyncPhase::live);
    QStringList deltas;
    for (const auto &r : pulls()) {
        // Sorts the requests by whether they carry p_delta. The expected order is the initial
        // load, the rejected delta and its plain repeat, then one plain pull for each later call:
        // the engine remembers the rejection.
        deltas.append(r.json().contains(QLatin1String("p_delta")) ? QStringLiteral("delta") : QStringLiteral("plain"));
    }
    // The initial load brought a full membership, so the first round already asks for a delta.
    EXPECT_EQ(deltas, (QStringList{"plain", "delta", "plain", "plain", "plain"}));
}

TEST_F(SyncEngineTest, FeedEventsApplyInOrderAndAskForPulls) {
    QStringList applied;
    OrgSyncEngineConfig c = config();
    c.parts.applyEvent = [&applied](FeedEvent event) { return applyForTest(&applied, std::move(event)); };
    auto orgFeed = std::make_unique<TestFeed>();
    auto userFeed = std::make_unique<TestFeed>();
    // The handles are copied before the feeds are moved into the config, since the feeds are out
    // of reach after that.
    auto org = orgFeed->handler;
    auto user = userFeed->handler;
    auto orgCancelled = orgFeed->cancelled;
    c.orgFeed = std::move(orgFeed);
    c.userFeed = std::move(userFeed);
    OrgSyncEngine &e = make(std::move(c));
    await(e.start());
    const qsizetype before = pulls().size();

    QStringList logged;
    // The sink refers to a local list, so it is removed again before the assertions below can
    // leave the test.
    setLogSink([&logged](const QString &line) { logged.append(line); });
    (*org)(FeedBroadcast{QStringLiteral("first"), {}});
    (*org)(FeedBroadcast{QStringLiteral("poison"), {}});
    (*org)(FeedChange{DbChange{QStringLiteral("messages"), DbEvent::Insert, {}, {}}});
    (*user)(FeedChange{DbChange{QStringLiteral("profiles"), DbEvent::Update, {}, {}}});
    (*user)(FeedReady{});
    (*user)(FeedChange{DbChange{QStringLiteral("org_members"), DbEvent::Update, {}, {}}});
    // Six events went in and three come out. The poison event threw, the ready event is no change,
    // and the profiles update from the user's feed does not reach the applier, while org_members
    // does.
    ASSERT_TRUE(test::processUntil([&] { return applied.size() == 3; }));
    ASSERT_TRUE(test::processUntil([&] { return pulls().size() == before + 1; }));
    test::drainEvents();
    setLogSink(nullptr);
    EXPECT_EQ(applied, (QStringList{"first", "messages", "org_members"}));
    EXPECT_TRUE(logged.contains(QStringLiteral("sync: ") + kOrg +
                                QStringLiteral(" realtime event not applied: runtime_error")) ||
                std::any_of(logged.begin(), logged.end(),
                            [](const QString &l) { return l.contains(QLatin1String("realtime event not applied")); }));
    // The poison event asked for one pull; the user feed's own ready event asked for none.
    EXPECT_EQ(pulls().size(), before + 1);

    (*org)(FeedBroadcast{QStringLiteral("work_inbox"), {}});
    // A broadcast can ask for a pull through its name alone; its payload is empty here.
    EXPECT_TRUE(test::processUntil([&] { return pulls().size() == before + 2; }));
    // A project turned on or off, or its configuration changed: members pull wherever they are.
    (*org)(FeedBroadcast{QStringLiteral("project"), {}});
    EXPECT_TRUE(test::processUntil([&] { return pulls().size() == before + 3; }));

    await(e.dispose());
    EXPECT_TRUE(*orgCancelled);
}

// Applies an event once its gate opens; counts the events handed over.
QCoro::Task<void> applyGated(int *handed, local_db::OneShotEvent gate) {
    // Counted before the wait, so the number shows events handed over, not events finished.
    ++*handed;
    co_await gate.wait();
}

TEST_F(SyncEngineTest, EventsQueuedWhileOneAppliesAreHandedOverTogether) {
    int handed = 0;
    // One gate per expected event and one spare, so a fourth call would still find a gate. Copies
    // share their state, which lets the test open a gate the coroutine holds by value.
    std::vector<local_db::OneShotEvent> gates(4);
    OrgSyncEngineConfig c = config();
    // The gate is picked by the count before applyGated raises it: the first event gets gate 0,
    // the second gate 1, the third gate 2.
    c.parts.applyEvent = [&handed, &gates](FeedEvent) { return applyGated(&handed, gates[size_t(handed)]); };
    auto orgFeed = std::make_unique<TestFeed>();
    auto org = orgFeed->handler;
    c.orgFeed = std::move(orgFeed);
    OrgSyncEngine &e = make(std::move(c));
    await(e.start());

    for (int i = 0; i < 3; ++i) {
        (*org)(FeedChange{DbChange{QStringLiteral("messages"), DbEvent::Insert, {}, {}}});
    }
    test::drainEvents();
    // The first event is waiting at its gate, so the other two stay in the engine's queue.
    EXPECT_EQ(handed, 1);
    // The first one applied: both events queued behind it reach the applier before either is done.
    gates[0].set();
    test::drainEvents();
    // Gates 1 and 2 are still closed, so both events being handed over shows that the engine did
    // not wait for one before passing on the next.
    EXPECT_EQ(handed, 3);
    gates[1].set();
    gates[2].set();
    test::drainEvents();
}

QCoro::Task<void> loadFor(QStringList *log, QString what, QString id) {
    // Logged before the failure, so the list also shows a load that was tried and did not succeed.
    log->append(what + QLatin1Char(' ') + id);
    if (id == QLatin1String("broken")) {
        throw std::runtime_error("not loaded");
    }
    co_return;
}

TEST_F(SyncEngineTest, EnsureConversationLoadsTheWindowThenTheChannelsWork) {
    QStringList log;
    OrgSyncEngineConfig c = config();
    c.parts.loadConversation = [&log](QString id) { return loadFor(&log, QStringLiteral("window"), std::move(id)); };
    c.parts.loadChannel = [&log](QString id) { return loadFor(&log, QStringLiteral("channel"), std::move(id)); };
    OrgSyncEngine &e = make(std::move(c));
    // The engine has not been started: a conversation can be fetched without a running pull cycle.
    await(e.ensureConversation(QStringLiteral("c1")));
    // The window comes first and the channel's work second, and both together report one success.
    EXPECT_EQ(log, (QStringList{"window c1", "channel c1"}));
    EXPECT_EQ(signals->succeeded, 1);
    QStringList logged;
    setLogSink([&logged](const QString &line) { logged.append(line); });
    // The loader's exception does not reach the caller; it shows only in the failure counter and
    // the log.
    await(e.ensureConversation(QStringLiteral("broken")));  // completes normally
    setLogSink(nullptr);
    EXPECT_EQ(signals->failed, 1);
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_TRUE(logged.first().startsWith(QStringLiteral("sync: conversation broken not loaded")));
}

// A start whose pull fails does not wait for the periodic pull: it is tried again after 1 s,
// then 2 s, and no more once a pull has succeeded.
TEST_F(SyncEngineTest, AStartWhosePullFailsIsTriedAgainWithBackoff) {
    // The delay doubles with each attempt and is capped at a minute: attempt 7 would be 64 s and
    // gives 60, and attempt 40 gives 60 as well instead of overflowing.
    EXPECT_EQ(OrgSyncEngine::retryDelay(1), std::chrono::seconds(1));
    EXPECT_EQ(OrgSyncEngine::retryDelay(2), std::chrono::seconds(2));
    EXPECT_EQ(OrgSyncEngine::retryDelay(7), std::chrono::seconds(60));
    EXPECT_EQ(OrgSyncEngine::retryDelay(40), std::chrono::seconds(60));

    backend.faults().add("POST", kSyncPull, test::Fault::failWith(503).times(2));
    QStringList lines;
    setLogSink([&](const QString &line) { lines << line; });
    OrgSyncEngine &e = make();
    const int timersBefore = store.time->pendingTimers();
    // start() completes even though its pull failed; the retry runs from a timer afterwards.
    await(e.start());
    EXPECT_EQ(pulls().size(), 1);
    EXPECT_EQ(store.time->pendingTimers(), timersBefore + 2) << "the periodic pull and the retry";
    // Stops one millisecond short of the delay and then crosses it, so the test pins the exact
    // second and not just that a retry happens.
    store.time->advance(std::chrono::milliseconds(999));
    EXPECT_EQ(pulls().size(), 1);
    store.time->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::processUntil([&] { return pulls().size() == 2; }));
    // The timer is armed only after the failed retry has been handled. Moving the clock before
    // that would not count towards the new delay.
    ASSERT_TRUE(test::processUntil([&] { return store.time->pendingTimers() == timersBefore + 2; })) << "armed again";
    store.time->advance(std::chrono::milliseconds(1'999));
    EXPECT_EQ(pulls().size(), 2);
    store.time->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::processUntil([&] { return e.status().phase == SyncPhase::live; }));
    setLogSink({});
    const qsizetype settled = pulls().size();
    // Twice the longest retry delay, yet shorter than the five minutes of the periodic pull, so
    // any request seen here would have to be a leftover retry.
    store.time->advance(std::chrono::seconds(120));
    test::drainEvents();
    EXPECT_EQ(pulls().size(), settled) << "no retry after a success";
    // Each failed pull is logged once.
    const qsizetype failures = std::count_if(lines.begin(), lines.end(), [](const QString &l) {
        // Matches only the start of the reason, so a retry whose reason merely begins with "start"
        // is counted as well.
        return l.contains(QStringLiteral("pull (start")) && l.contains(QStringLiteral("failed"));
    });
    EXPECT_EQ(failures, 2) << lines.join(u'\n').toStdString();
}

// Later too: a pull that failed mid-session (a broadcast's change, the service answering 503) is
// tried again with the same backoff in the foreground, not five minutes later; in the background the
// next trigger is coming back to the foreground.
TEST_F(SyncEngineTest, APullThatFailsLaterIsTriedAgainInTheForegroundOnly) {
    OrgSyncEngine &e = make();
    await(e.start());
    ASSERT_EQ(e.status().phase, SyncPhase::live);
    // Taken while live, so the comparisons below show the retry timer alone on top of the regular
    // ones.
    const int timersLive = store.time->pendingTimers();
    backend.faults().add("POST", kSyncPull, test::Fault::failWith(503).times(2));
    const qsizetype before = pulls().size();
    await(e.pullNow(QStringLiteral("broadcast")));
    EXPECT_EQ(e.status().phase, SyncPhase::failed);
    EXPECT_EQ(store.time->pendingTimers(), timersLive + 1) << "the retry is armed";
    store.time->advance(std::chrono::seconds(1));
    // The failed pull and the first retry, which meets the second 503. The next retry, two seconds
    // later, gets through.
    ASSERT_TRUE(test::processUntil([&] { return pulls().size() == before + 2; }));
    ASSERT_TRUE(test::processUntil([&] { return store.time->pendingTimers() == timersLive + 1; })) << "armed again";
    store.time->advance(std::chrono::seconds(2));
    ASSERT_TRUE(test::processUntil([&] { return e.status().phase == SyncPhase::live; }));
    EXPECT_EQ(store.time->pendingTimers(), timersLive) << "no retry after a success";

    backend.faults().add("POST", kSyncPull, test::Fault::failWith(503).times(1));
    // Going to the background comes before the failing pull, and the timers are counted after it,
    // because leaving the foreground already stops the regular ones.
    e.setForeground(false);
    const int timersAway = store.time->pendingTimers();
    await(e.pullNow(QStringLiteral("broadcast")));
    EXPECT_EQ(e.status().phase, SyncPhase::failed);
    EXPECT_EQ(store.time->pendingTimers(), timersAway) << "nothing armed in the background";
    // The fault is used up, so the pull that coming back triggers succeeds without any retry
    // timer.
    e.setForeground(true);
    ASSERT_TRUE(test::processUntil([&] { return e.status().phase == SyncPhase::live; }));
}

TEST_F(SyncEngineTest, ForegroundDrivesTheTimers) {
    OrgSyncEngineConfig c = config();
    c.pullInterval = std::chrono::seconds(5);
    OrgSyncEngine &e = make(std::move(c));
    // Set before start(), which then pulls as usual but arms no timer.
    e.setForeground(false);
    const int timersBefore = store.time->pendingTimers();
    await(e.start());
    EXPECT_EQ(store.time->pendingTimers(), timersBefore);
    const qsizetype before = pulls().size();
    e.setForeground(true);
    // The periodic pull and the backfill timer start together, the same two as after a start in
    // the foreground.
    EXPECT_EQ(store.time->pendingTimers(), timersBefore + 2);
    ASSERT_TRUE(test::processUntil([&] { return pulls().size() == before + 1; }));
    // A pull of the test's own, awaited so that the foreground pull and any extra cycle are
    // finished before the requests are counted; otherwise a late one could pass for the periodic
    // pull.
    await(e.pullNow(QStringLiteral("settle")));
    const qsizetype settled = pulls().size();
    store.time->advance(std::chrono::seconds(5));
    ASSERT_TRUE(test::processUntil([&] { return pulls().size() == settled + 1; }))
        << (pulls().size() - before) << " after the foreground pull, " << (settled - before) << " before the period";
    e.setForeground(false);
    // Back in the background both timers are gone, so nothing fires while the app is away.
    EXPECT_EQ(store.time->pendingTimers(), timersBefore);
}

}  // namespace
}  // namespace vantery::sync
