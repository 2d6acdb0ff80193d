/*
 * Checks the connection-error test and both fetchers against an in-memory database, a scripted
 * server and a hand-moved clock. FakeSyncApi records what is asked and can park a request on a
 * gate, so a test can act while it runs; CountingSignals counts what the fetchers report about the
 * connection. FetcherTest builds a TargetedFetcher over these, and CardNoteTest adds a
 * CardNoteFetcher on the same database, server and state. Tests change the server rows, failure,
 * gate or state between calls, and the fetchers meet the change on their next step because they
 * share these objects.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_signals.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/local_db/lifecycle/shared_task.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/sync/api/sync_api.h"
#include "vantery/core/sync/realtime/card_note_fetcher.h"
#include "vantery/core/sync/realtime/connection_errors.h"
#include "vantery/core/sync/realtime/targeted_fetcher.h"

namespace vantery::sync {
namespace {

using namespace std::chrono_literals;
using test::await;

// Text that does not parse, or is not an object, gives an empty object without an error, so a typo
// in a literal shows up as a row without an id.
QJsonObject json(const QString &text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

// Rows by id from a table of server rows; every request is recorded and can be held open.
class FakeSyncApi final : public SyncApi {
public:
    QHash<QString, QList<ServerRow>> server;  // table -> rows
    // Filled before the gate and before a failure, so a request counts from the moment it is sent.
    QList<std::pair<QString, QStringList>> requests;
    // Stays set until a test replaces it, so later calls of rows() fail as well.
    std::exception_ptr failWith;
    // While empty, rows() does not wait. A gate that was set stays in place and lets later calls
    // through, which the second fetch of the card note test relies on.
    std::optional<local_db::OneShotEvent> gate;

    QCoro::Task<SyncPullPage> pull(QString, std::optional<QString>, std::optional<QString>, std::optional<QString>,
                                   bool) override {
        throw StateError(QStringLiteral("not used"));
        // Never reached, but it makes this function a coroutine, so the error travels in the
        // returned task and not out of the call itself.
        co_return SyncPullPage{};
    }
    // The arguments are taken by value because the table is used again after the wait, when the
    // caller's strings may be gone.
    QCoro::Task<QList<ServerRow>> rows(QString table, QStringList ids) override {
        requests.append({table, ids});
        if (gate) {
            // Waits on a copy, so the event outlives a change of the member during the wait.
            // Copies share their state: set() on the member wakes this one.
            const local_db::OneShotEvent wait = *gate;
            co_await wait.wait();
        }
        // Looked at after the gate, so a failure can also be chosen while the request is parked.
        if (failWith) {
            std::rethrow_exception(failWith);
        }
        QList<ServerRow> out;
        for (const ServerRow &row : server.value(table)) {
            out << row;  // the server may answer more than was asked
        }
        co_return out;
    }
    QCoro::Task<HistoryRows> threadPage(QString, std::optional<MessagePageCursor>) override { co_return HistoryRows{}; }
    QCoro::Task<HistoryRows> messagesAround(QString, int, int, std::optional<QStringList>) override {
        co_return HistoryRows{};
    }
    QCoro::Task<std::optional<QString>> ownMembershipStatus(QString, QString) override { co_return std::nullopt; }
};

// The counts do not feed back into the fixture's state: after a reported failure the fetcher still
// sees "online" until the test says otherwise.
class CountingSignals final : public ConnectivitySignals {
public:
    int succeeded = 0;
    int failed = 0;
    void requestSucceeded() override { ++succeeded; }
    void requestFailed(std::exception_ptr) override { ++failed; }
};

TEST(IsConnectionError, OnlyTransportFailuresAndServerFaultsCount) {
    struct Case {
        const char *name;
        std::exception_ptr error;
        bool expected;
    };
    const auto pg = [](const char *code) {
        return std::make_exception_ptr(PostgrestException(QStringLiteral("x"), QString::fromLatin1(code)));
    };
    // The Postgrest cases turn on the code read as a whole number from 500 to 599: "503" is in
    // range, "23505" is a number outside it, and "PGRST202" or a missing code is no number at all.
    // The auth error with "500" stays false because that range is checked for PostgrestException
    // alone. In the first parallel wait a null entry stands before the timeout, which must still
    // be found.
    const Case cases[] = {
        {"postgrest 503", pg("503"), true},
        {"postgrest 500", pg("500"), true},
        {"postgrest 23505", pg("23505"), false},
        {"postgrest PGRST202", pg("PGRST202"), false},
        {"postgrest without code", std::make_exception_ptr(PostgrestException(QStringLiteral("x"))), false},
        {"auth retryable", std::make_exception_ptr(AuthRetryableFetchException(QStringLiteral("x"))), true},
        {"auth api", std::make_exception_ptr(AuthApiException(QStringLiteral("x"), QStringLiteral("500"))), false},
        {"timeout", std::make_exception_ptr(TimeoutException()), true},
        {"http client", std::make_exception_ptr(HttpClientException(QStringLiteral("reset"))), true},
        {"parallel wait with a timeout",
         std::make_exception_ptr(ParallelWaitError({nullptr, std::make_exception_ptr(TimeoutException())})), true},
        {"parallel wait with a refusal", std::make_exception_ptr(ParallelWaitError({pg("42501")})), false},
        {"argument error", std::make_exception_ptr(std::invalid_argument("bad")), false},
        {"wrapped state error",
         std::make_exception_ptr(AsyncError(std::make_exception_ptr(StateError(QStringLiteral("x"))))), false},
        // A malformed answer or an unknown error is a failure to log, not "offline".
        {"format error",
         std::make_exception_ptr(SyncFormatError(QStringLiteral("sync_pull: no cursor"), QStringLiteral("{}"))), false},
        {"server value format", std::make_exception_ptr(local_db::ServerValueFormatException(QStringLiteral("x"))),
         false},
        {"unknown runtime error", std::make_exception_ptr(std::runtime_error("?")), false},
        {"unknown non-exception", std::make_exception_ptr(42), false},
    };
    // EXPECT with the case name lets the remaining cases run after one fails.
    for (const Case &c : cases) {
        EXPECT_EQ(isConnectionError(c.error), c.expected) << c.name;
    }
}

class FetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        executor_ = await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor_, QStringLiteral("me"));
        await(db->ensureOpen());
        // The state is handed over as a callback, so assigning the field in a test changes what
        // the fetcher sees afterwards.
        fetcher = std::make_unique<TargetedFetcher>(
            db, api, signals_, [this] { return state; }, time->nowFn());
    }
    // Users go before what they use: fetcher, database, executor. Resetting a fetcher that a test
    // has already destroyed does nothing.
    void TearDown() override {
        fetcher.reset();
        db.reset();
        executor_.reset();
    }
    void exec(const QString &sql) { await(db->customStatement(sql)); }
    // Fits only queries whose first column is an integer and that return a row, as count(*) does:
    // std::get throws on another type, and front() of an empty list is undefined.
    qint64 count(const QString &sql) { return std::get<qint64>(await(db->customSelect(sql)).rows.front().front()); }
    // The extra text is raw JSON members without a leading comma: "file_id":"skip" ends the row
    // with "created_at":5,"file_id":"skip". Both arguments go in by one arg() call, so a percent
    // sign in them is not taken for a placeholder.
    static ServerRow messageRow(const QString &id, const QString &extra = {}) {
        return json(QStringLiteral(R"({"id":"%1","conversation_id":"c1","created_at":5%2})")
                        .arg(id, extra.isEmpty() ? QString() : QStringLiteral(",") + extra));
    }
    // The status is "ready" because a synced file in another status counts as missing even when
    // stored.
    static ServerRow fileRow(const QString &id) {
        return json(QStringLiteral(R"({"id":"%1","file_name":"f","content_type":"x","status":"ready"})").arg(id));
    }

    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::shared_ptr<FakeSyncApi> api = std::make_shared<FakeSyncApi>();
    std::shared_ptr<CountingSignals> signals_ = std::make_shared<CountingSignals>();
    ConnectivityState state = ConnectivityState::online;
    std::shared_ptr<local_db::OrgDatabase> db;
    // A unique_ptr, so that a test can destroy the fetcher in the middle of a request.
    std::unique_ptr<TargetedFetcher> fetcher;

private:
    std::shared_ptr<local_db::QueryExecutor> executor_;
};

TEST_F(FetcherTest, EnsureFetchesOnlyWhatIsMissingAndReportsWhatStaysMissing) {
    exec(QStringLiteral("INSERT INTO messages (id, conversation_id, created_at) VALUES ('have', 'c1', 1)"));
    // All stored: no request.
    EXPECT_TRUE(await(fetcher->ensure(QStringLiteral("messages"), {QStringLiteral("have")})).isEmpty());
    EXPECT_TRUE(api->requests.isEmpty());
    // The server answers one of two and a row nobody asked for, which is not written.
    api->server[QStringLiteral("messages")] = {messageRow(QStringLiteral("m1")), messageRow(QStringLiteral("stray"))};
    // "have" is stored, so only m1 and m2 are asked for; m1 is answered, which leaves m2.
    const QSet<QString> missing = await(fetcher->ensure(
        QStringLiteral("messages"), {QStringLiteral("have"), QStringLiteral("m1"), QStringLiteral("m2")}));
    EXPECT_EQ(missing, QSet<QString>({QStringLiteral("m2")}));
    ASSERT_EQ(api->requests.size(), 1);
    QStringList asked = api->requests.front().second;
    // Sorted so that the test does not depend on the order in which ids are asked.
    asked.sort();
    EXPECT_EQ(asked, QStringList({QStringLiteral("m1"), QStringLiteral("m2")}));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages WHERE id = 'stray'")), 0);
    // One success for two calls: the first sent no request and so had nothing to report, and a
    // partial answer still proves the connection.
    EXPECT_EQ(signals_->succeeded, 1);
    EXPECT_EQ(fetcher->inFlightCount(), 0);
    // A table the fetcher does not serve is an error, not a missing id.
    EXPECT_ANY_THROW(await(fetcher->ensure(QStringLiteral("work_items"), {QStringLiteral("x")})));
}

TEST_F(FetcherTest, OfflineNothingIsRequested) {
    state = ConnectivityState::offline;
    // Without a connection the id comes straight back as missing instead of raising an error.
    const QSet<QString> missing = await(fetcher->ensure(QStringLiteral("messages"), {QStringLiteral("m1")}));
    EXPECT_EQ(missing, QSet<QString>({QStringLiteral("m1")}));
    EXPECT_TRUE(api->requests.isEmpty());
}

TEST_F(FetcherTest, ConcurrentEnsuresOfOneRowShareOneRequest) {
    api->server[QStringLiteral("messages")] = {messageRow(QStringLiteral("m1"))};
    api->gate.emplace();
    // Both calls start before either is awaited, and the gate keeps the first request open, so the
    // second finds the row already in flight.
    auto first = fetcher->ensure(QStringLiteral("messages"), {QStringLiteral("m1")});
    auto second = fetcher->ensure(QStringLiteral("messages"), {QStringLiteral("m1")});
    ASSERT_TRUE(test::processUntil([&] { return !api->requests.isEmpty() && fetcher->inFlightCount() == 1; }));
    // Gives the second call time to send a request of its own, if it were going to, before the
    // gate opens.
    test::drainEvents();
    api->gate->set();
    EXPECT_TRUE(await(std::move(first)).isEmpty());
    EXPECT_TRUE(await(std::move(second)).isEmpty());
    EXPECT_EQ(api->requests.size(), 1);
    EXPECT_EQ(fetcher->inFlightCount(), 0);
}

TEST_F(FetcherTest, FilesOfAFetchedMessageAndNotReadyFilesAreFetched) {
    // A synced file that is not ready counts as missing; an upload of this device does not.
    exec(
        QStringLiteral("INSERT INTO files (id, file_name, content_type, status, local_state) VALUES "
                       "('stale', 'f', 'x', 'uploading', 'synced'), ('mine', 'f', 'x', 'uploading', 'pending')"));
    // The fake answers a files request with all three rows. "skip" is not asked for in the first
    // round, so it is not stored and is still missing when the refresh needs it.
    api->server[QStringLiteral("files")] = {fileRow(QStringLiteral("stale")), fileRow(QStringLiteral("p1")),
                                            fileRow(QStringLiteral("skip"))};
    // Of the three files named here "mine" is this device's upload and is left out; "p1" is not
    // stored and "stale" is not ready, so these two are fetched.
    api->server[QStringLiteral("messages")] = {messageRow(
        QStringLiteral("m1"),
        QStringLiteral(
            R"("file_id":"mine","files":[{"file_id":"p1","position":0},{"file_id":"stale","position":1}])"))};
    EXPECT_TRUE(await(fetcher->ensure(QStringLiteral("messages"), {QStringLiteral("m1")})).isEmpty());
    ASSERT_EQ(api->requests.size(), 2);
    QStringList files = api->requests[1].second;
    files.sort();
    // The files come second because their ids are known only once the message row has arrived.
    EXPECT_EQ(api->requests[1].first, "files");
    EXPECT_EQ(files, QStringList({QStringLiteral("p1"), QStringLiteral("stale")}));
    // Refreshing a message fetches it again even when stored; its skipped files are fetched once.
    api->requests.clear();
    api->server[QStringLiteral("messages")] = {messageRow(QStringLiteral("m1"), QStringLiteral(R"("file_id":"skip")"))};
    // "skip" is named both by the caller and by the refreshed row, yet may appear in one request
    // only.
    await(fetcher->refreshMessage(QStringLiteral("m1"), {QStringLiteral("skip")}));
    QStringList tables;
    for (const auto &r : api->requests) {
        tables << r.first + QLatin1Char(':') + r.second.join(QLatin1Char(','));
    }
    // Sorted because the order of the two requests is not what is tested.
    tables.sort();
    EXPECT_EQ(tables, QStringList({QStringLiteral("files:skip"), QStringLiteral("messages:m1")}));
}

// The organisation's fetcher goes (a switch, local data closed at the quit) while a message is
// fetched: the answer is still stored, the connection still told, and nothing is asked of the
// fetcher that went (the message's files are not fetched through it).
TEST_F(FetcherTest, AFetcherLetGoWhileItsRequestRunsIsAskedNothingAfter) {
    api->server[QStringLiteral("messages")] = {
        messageRow(QStringLiteral("m1"), QStringLiteral(R"("files":[{"file_id":"p1","position":0}])"))};
    api->server[QStringLiteral("files")] = {fileRow(QStringLiteral("p1"))};
    api->gate.emplace();
    auto ensuring = fetcher->ensure(QStringLiteral("messages"), {QStringLiteral("m1")});
    // The request must have been sent before the fetcher goes; otherwise the test would cover a
    // call that never reached the server.
    ASSERT_TRUE(test::processUntil([&] { return !api->requests.isEmpty(); }));
    fetcher.reset();
    api->gate->set();
    // The caller is told m1 is missing although its row does reach the database, so this result
    // does not prove that a row is absent.
    EXPECT_EQ(await(std::move(ensuring)), QSet<QString>({QStringLiteral("m1")}));
    ASSERT_TRUE(test::processUntil([&] { return count(QStringLiteral("SELECT count(*) FROM messages")) == 1; }));
    // Leaves time for a request for p1 to show up before the count is checked.
    test::drainEvents();
    EXPECT_EQ(api->requests.size(), 1);
    EXPECT_EQ(signals_->succeeded, 1);
}

TEST_F(FetcherTest, ConnectionFailuresAreReportedOtherFailuresReachTheCaller) {
    api->failWith = std::make_exception_ptr(PostgrestException(QStringLiteral("x"), QStringLiteral("503")));
    // A 503 does not throw: the id comes back as missing and the failure goes to the connectivity
    // signals.
    EXPECT_EQ(await(fetcher->ensure(QStringLiteral("pages"), {QStringLiteral("p")})).size(), 1);
    EXPECT_EQ(signals_->failed, 1);
    api->failWith = std::make_exception_ptr(SyncFormatError(QStringLiteral("bad"), QStringLiteral("{}")));
    // A malformed answer says nothing about the connection, so it reaches the caller and the
    // failure count stays at 1. That this call gets to the server also shows that the failure
    // before it left no entry in flight for "p".
    EXPECT_THROW(await(fetcher->ensure(QStringLiteral("pages"), {QStringLiteral("p")})), SyncFormatError);
    EXPECT_EQ(signals_->failed, 1);
    EXPECT_EQ(fetcher->inFlightCount(), 0);
}

class CardNoteTest : public FetcherTest {
protected:
    void SetUp() override {
        FetcherTest::SetUp();
        // The same fake time is both timer factory and clock, so advance() moves the two together.
        notes = std::make_unique<CardNoteFetcher>(
            db, api, signals_, [this] { return state; }, QStringLiteral("me"), time, time->nowFn());
        // Two rows share the id r1 but belong to different users. The fetcher works for "me", so
        // the second must not be stored although the server sent it.
        api->server[QStringLiteral("card_responses")] = {
            json(QStringLiteral(R"({"id":"r1","conversation_id":"c1","message_id":"m","user_id":"me","answer":{},)"
                                R"("status":"rejected","note":"too late","revision":2})")),
            json(QStringLiteral(R"({"id":"r1","conversation_id":"c1","message_id":"m","user_id":"other",)"
                                R"("answer":{},"status":"rejected","note":"not mine"})"))};
    }
    std::unique_ptr<CardNoteFetcher> notes;
};

TEST_F(CardNoteTest, RequestsWithinTheWindowMakeOneFetchAndOneDuringItMakesExactlyOneMore) {
    notes->request(QStringLiteral("r1"));
    time->advance(100ms);
    notes->request(QStringLiteral("r1"));
    time->advance(100ms);
    notes->request(QStringLiteral("r1"));
    EXPECT_TRUE(api->requests.isEmpty());
    api->gate.emplace();
    // The window counts from the first request and is not extended: requests at 0, 100 and 200 ms
    // fetch at 300 ms, not at 500 ms.
    time->advance(100ms);  // 300 ms after the first request
    ASSERT_TRUE(test::processUntil([&] { return api->requests.size() == 1; }));
    // Both fall into the running fetch and together ask for a single repeat.
    notes->request(QStringLiteral("r1"));
    notes->request(QStringLiteral("r1"));
    api->gate->set();
    ASSERT_TRUE(test::processUntil([&] { return !notes->isRunning(QStringLiteral("r1")); }));
    // The repeat does not start as soon as the fetch ends: it waits for a merge window of its own,
    // which the next advance completes.
    EXPECT_EQ(api->requests.size(), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM card_responses WHERE note = 'too late'")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM card_responses WHERE user_id = 'other'")), 0);
    time->advance(300ms);
    ASSERT_TRUE(test::processUntil([&] { return api->requests.size() == 2; }));
    ASSERT_TRUE(test::processUntil([&] { return !notes->isRunning(QStringLiteral("r1")); }));
    // Well past another window, so a third fetch would have shown itself.
    time->advance(1000ms);
    test::drainEvents();
    EXPECT_EQ(api->requests.size(), 2);
}

TEST_F(CardNoteTest, DisposedOrOfflineNothingIsFetched) {
    state = ConnectivityState::offline;
    notes->request(QStringLiteral("r1"));
    // The window ends while offline, so its fetch comes due and still sends nothing.
    time->advance(300ms);
    test::drainEvents();
    EXPECT_TRUE(api->requests.isEmpty());
    state = ConnectivityState::online;
    notes->request(QStringLiteral("r1"));
    // Disposed inside the window, while the fetch is still waiting for its time.
    notes->dispose();
    time->advance(300ms);
    test::drainEvents();
    EXPECT_TRUE(api->requests.isEmpty());
}

}  // namespace
}  // namespace vantery::sync
