// The signed PUT: how the body is handed on, the watchdogs on a fake clock, the answers, and
// what reaches a real server on loopback.

#include "vantery/core/files/signed_upload.h"

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "tests/support/stand_in_backend/stand_in_backend.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/files/signed_link_test_support.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;

// Shared through a shared_ptr between a test and the coroutine that fills it, so whichever of the
// two ends last still finds it alive.
struct PutOutcome {
    bool done = false;
    std::exception_ptr error;
};

// Runs the put to its end and turns a throw into a stored value, so a test can start a put, move
// the fake clock and look at the result without blocking. The task is taken by value so that it
// lives in this coroutine's frame for as long as it is awaited.
QCoro::Task<void> capturePut(QCoro::Task<void> task, std::shared_ptr<PutOutcome> outcome) {
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set last, on success and on failure alike: once done is true, error holds its final value,
    // and a null error then means success.
    outcome->done = true;
}

// Leaves the header list empty; tests that check headers fill it themselves. The expiry is on the
// real clock, 600 s ahead, and does not move with FakeTime.
UploadTicket ticketFor(const QUrl &url) {
    UploadTicket t;
    t.url = url;
    t.expiresAt = QDateTime::currentDateTimeUtc().addSecs(600);
    t.fileId = QStringLiteral("f1");
    return t;
}

std::shared_ptr<const AppException> appError(const std::exception_ptr &e) { return AppException::from(e); }

// Looks one level down: the timeout is the cause inside the AppException, not the exception the
// put throws. With any other cause the result is an empty string, which fails the comparison with
// the expected text.
QString timeoutMessage(const std::exception_ptr &e) {
    try {
        std::rethrow_exception(appError(e)->cause());
    } catch (const TimeoutException &t) {
        return t.message;
    } catch (...) {
    }
    return {};
}

TEST(SignedUploadTest, TheAnswerWaitGrowsWithTheSize) {
    const UploadTimeouts t;
    // The limit is 30 s plus one second for each 32,768 bytes, in whole milliseconds. 1,000 bytes
    // add 1000 * 1000 / 32768 = 30.5, cut to 30 ms; 100 MiB add 3,200 s.
    EXPECT_EQ(t.answerFor(0), 30000ms);
    EXPECT_EQ(t.answerFor(32768), 31000ms);
    EXPECT_EQ(t.answerFor(1000), 30030ms);
    EXPECT_EQ(t.answerFor(104857600), 3230000ms);
}

TEST(SignedUploadTest, AnArrayGoesAsViewsWithProgressPerTakenChunk) {
    const QByteArray bytes(150000, 'b');
    auto time = std::make_shared<test::FakeTime>();
    test::FakeSignedLinks http;
    QList<qint64> progress;
    SignedPutOptions options;
    // Timeouts run on the fake clock, so no time passes for the put except by advance().
    options.timers = time;
    options.onProgress = [&progress](qint64 sent) { progress.append(sent); };
    UploadTicket ticket = ticketFor(QUrl(QStringLiteral("https://store.example/put?sig=1")));
    // Of these six only the content type may reach the request. The Content-Length of 1
    // contradicts the real body on purpose: the length sent has to come from the 150,000 bytes,
    // not from the ticket.
    ticket.headers = {{QStringLiteral("Content-Length"), QStringLiteral("1")},
                      {QStringLiteral("content-type"), QStringLiteral("image/png")},
                      {QStringLiteral("Authorization"), QStringLiteral("Bearer x")},
                      {QStringLiteral("Cookie"), QStringLiteral("a=b")},
                      {QStringLiteral("Host"), QStringLiteral("elsewhere")},
                      {QStringLiteral("Connection"), QStringLiteral("close")}};
    auto outcome = std::make_shared<PutOutcome>();
    auto run = capturePut(putPresigned(http, ticket, bytes, options), outcome);
    // Checked without running an event loop first, so the put must have handed over its request by
    // the time capturePut returns.
    ASSERT_EQ(http.lastLength, 150000);
    EXPECT_EQ(http.lastHeaders, (HttpHeaders{{"content-type", "image/png"}}));
    // The network reads as much as it likes; the chunks are handed on as they come.
    EXPECT_EQ(http.readBody(1 << 20), (QList<qint64>{65536, 65536, 18928}));
    // Progress is a running total, not the size of each chunk: 65,536, then 131,072, then 150,000.
    EXPECT_EQ(progress, (QList<qint64>{65536, 131072, 150000}));
    // The answer may take answerFor(150,000) = 34.577 s after the last chunk.
    time->advance(34000ms);
    // 577 ms are left at this point. The plain 30 s limit would already have ended the put, so
    // this shows that the longer wait applies after the last chunk.
    EXPECT_FALSE(outcome->done);
    http.last->answerHead(299);
    http.last->finish();
    ASSERT_TRUE(test::processUntil([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->error);
}

TEST(SignedUploadTest, AnUploadThatStopsMovingIsAborted) {
    // Each limit is tried at its exact millisecond and one below. Before the last chunk the limit
    // is 30 s of no movement; once all three chunks of the 150,000 bytes are taken, it is
    // answerFor(150,000) = 34,577 ms.
    const struct {
        const char *what;
        int takeChunks;  // -1: the network never takes any
        std::chrono::milliseconds quietFor;
        bool fails;
    } cases[] = {
        {"never started", -1, 30000ms, true},        {"not quite 30 s before starting", -1, 29999ms, false},
        {"stalled after a chunk", 1, 30000ms, true}, {"no answer after the last chunk", 3, 34577ms, true},
        {"answer still due", 3, 34576ms, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes(150000, 'b');
        auto time = std::make_shared<test::FakeTime>();
        test::FakeSignedLinks http;
        SignedPutOptions options;
        options.timers = time;
        auto outcome = std::make_shared<PutOutcome>();
        auto run = capturePut(
            putPresigned(http, ticketFor(QUrl(QStringLiteral("https://s.example/p"))), bytes, options), outcome);
        // With -1 the body is never read, so the clock runs against a put that has not started to
        // move.
        if (c.takeChunks > 0) {
            http.readBody(65536, c.takeChunks);
        }
        time->advance(c.quietFor);
        // Gives the woken coroutine its turn. A wait for done would not do here, because two of
        // the cases expect it to stay false.
        test::drainEvents();
        EXPECT_EQ(outcome->done, c.fails);
        if (c.fails) {
            EXPECT_EQ(http.aborts, 1);
            EXPECT_EQ(timeoutMessage(outcome->error), QStringLiteral("The upload stopped"));
        } else {
            // These puts are still waiting. They are ended by hand so that none is left running
            // when the case's http, clock and bytes go out of scope.
            http.last->abort();
            ASSERT_TRUE(test::processUntil([&] { return outcome->done; }));
        }
    }
}

TEST(SignedUploadTest, ASourceLongerOrShorterThanDeclaredFails) {
    // Only the sign matters: 1 picks the source that is one byte too long, -1 the one that is one
    // byte too short.
    for (const int extra : {1, -1}) {
        SCOPED_TRACE(extra);
        auto time = std::make_shared<test::FakeTime>();
        test::FakeSignedLinks http;
        SignedPutOptions options;
        options.timers = time;
        // Longer: 1,001 bytes against 1,000 declared; shorter: 1,000 against 1,001.
        const QByteArray bytes(extra > 0 ? 1001 : 1000, 'x');
        const qint64 declared = extra > 0 ? 1000 : 1001;
        auto outcome = std::make_shared<PutOutcome>();
        // In steps of 500 the longer source gives 500, 500 and 1, so its surplus is a chunk of its
        // own that comes after the declared length is reached.
        ChunkSource source = chunkViews(bytes, 500);
        auto run = capturePut(
            putPresignedStream(http, ticketFor(QUrl(QStringLiteral("https://s.example/p"))), source, declared, options),
            outcome);
        const QList<qint64> taken = http.readBody(4096);
        ASSERT_TRUE(test::processUntil([&] { return outcome->done; }));
        ASSERT_TRUE(outcome->error);
        qint64 sum = 0;
        for (const qint64 n : taken) {
            sum += n;
        }
        // For the longer source this shows that byte 1,001 was not handed to the network. The
        // shorter one has only 1,000 bytes to give, so there the error above is the real check.
        EXPECT_LE(sum, 1000);
    }
}

TEST(SignedUploadTest, AConnectionLossAbortsAtOnce) {
    auto time = std::make_shared<test::FakeTime>();
    auto loss = std::make_shared<ConnectionLoss>();
    test::FakeSignedLinks http;
    SignedPutOptions options;
    options.timers = time;
    options.connectionLoss = loss;
    const QByteArray bytes(10, 'x');
    auto outcome = std::make_shared<PutOutcome>();
    auto run =
        capturePut(putPresigned(http, ticketFor(QUrl(QStringLiteral("https://s.example/p"))), bytes, options), outcome);
    // The clock is never advanced in this test, so no timeout can end the put; only the loss can.
    loss->lost();
    ASSERT_TRUE(test::processUntil([&] { return outcome->done; }));
    bool lost = false;
    try {
        std::rethrow_exception(appError(outcome->error)->cause());
    } catch (const ConnectionLostException &) {
        lost = true;
    } catch (...) {
    }
    EXPECT_TRUE(lost);
    // The put has to cancel its watchdogs on this way out too; a timer left behind would still
    // fire after the put is over.
    EXPECT_EQ(time->pendingTimers(), 0);
}

TEST(SignedUploadTest, ARealServerGetsTheStreamedBodyAndItsAnswerDecides) {
    test::StandInBackend server;
    const QByteArray bytes(150000, 'q');
    // One client and one server serve all the cases. The client is built on the server's own
    // address, which is what lets it use a plain http link to loopback.
    QtSignedLinkClient http(server.url());
    // A null code means success. 299 and 300 stand on either side of the border, and 403 has a
    // text of its own while the other failures share one.
    const struct {
        int status;
        const char *code;
        QString text;
    } cases[] = {
        {200, nullptr, {}},
        {299, nullptr, {}},
        {300, "put_failed", QStringLiteral("The upload failed. Try again.")},
        {403, "put_failed", QStringLiteral("The upload link expired or was refused. Try again.")},
        {503, "put_failed", QStringLiteral("The upload failed. Try again.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // Drops the route of the case before, so that the same path can answer with the next
        // status.
        server.clearRoutes();
        server.on("PUT", QStringLiteral("/object/upload/sign/files/a"),
                  test::StandInReply::text(c.status, "answer body"));
        UploadTicket ticket =
            ticketFor(QUrl(server.url().toString() + QStringLiteral("/object/upload/sign/files/a?token=secret")));
        ticket.headers = {{QStringLiteral("Content-Type"), QStringLiteral("application/pdf")}};
        QList<qint64> progress;
        SignedPutOptions options;
        options.onProgress = [&progress](qint64 sent) { progress.append(sent); };
        std::exception_ptr error;
        try {
            test::await(putPresigned(http, ticket, bytes, options));
        } catch (...) {
            error = std::current_exception();
        }
        const QList<test::StandInRequest> got = server.requestsTo("PUT", QStringLiteral("/object/upload/sign/files/a"));
        // Needed before last(), which must not be called on an empty list. last() then picks this
        // case's request even if earlier ones are still listed.
        ASSERT_FALSE(got.isEmpty());
        EXPECT_EQ(got.last().body, bytes);
        EXPECT_EQ(got.last().header("content-length"), QByteArray("150000"));
        EXPECT_EQ(got.last().header("content-type"), QByteArray("application/pdf"));
        EXPECT_TRUE(got.last().header("cookie").isEmpty());
        // Holds for the refused uploads as well: progress counts bytes handed on and says nothing
        // about the server's answer.
        EXPECT_EQ(progress, (QList<qint64>{65536, 131072, 150000}));
        if (!c.code) {
            EXPECT_FALSE(error);
            continue;
        }
        ASSERT_TRUE(error);
        const auto app = appError(error);
        EXPECT_EQ(app->code(), QString::fromLatin1(c.code));
        EXPECT_EQ(app->message(), c.text);
        // The token is in the link's query, and the text of an error may end up in a log, so the
        // link must not be quoted there.
        EXPECT_FALSE(app->toString().contains(QLatin1String("secret")));
    }
}

TEST(SignedUploadTest, ALinkOnAnotherHostOrSchemeIsNotUsed) {
    const QUrl storage(QStringLiteral("http://127.0.0.1:5000"));
    // http passes only for the storage's own host and port, so 5001 fails where 5000 passes. https
    // passes for another host too, but not with a user name and password in the link.
    const struct {
        const char *link;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:5000/storage/v1/object/upload/sign/x?token=t", true},
        {"http://127.0.0.1:5001/x", false},
        {"http://files.example/x", false},
        {"https://files.example/x", true},
        {"ftp://127.0.0.1:5000/x", false},
        {"https://user:pw@files.example/x", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(signedLinkAllowed(QUrl(QString::fromLatin1(c.link)), storage), c.allowed);
    }
    test::StandInBackend server;
    // The client's storage is an https host, so the server's http link is a foreign one although a
    // server does listen there.
    QtSignedLinkClient http(QUrl(QStringLiteral("https://storage.example")));
    const QByteArray bytes("x");
    EXPECT_THROW(
        test::await(putPresigned(http, ticketFor(QUrl(server.url().toString() + QStringLiteral("/p"))), bytes)),
        AppException);
    // The throw alone could also come from a failed transfer; the empty list shows that the link
    // was refused before any request went out.
    EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
}  // namespace vantery
