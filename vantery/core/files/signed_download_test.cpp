// The signed GET: the wait for the head, status 200 only, the stall watchdog that never
// times out a paused reader, and a real body from loopback.

#include "vantery/core/files/signed_download.h"

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "tests/support/stand_in_backend/stand_in_backend.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/files/signed_link_client.h"
#include "vantery/core/files/signed_link_test_support.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;

// Shared between a test and the coroutine that fills it, so whichever lets go last frees it. Read
// `body` and `error` only once `done` is true.
struct GetOutcome {
    bool done = false;
    std::optional<DownloadedBody> body;
    std::exception_ptr error;
};

// Turns the task's result or exception into plain fields, so a test can move the fake clock and
// poll instead of blocking on an await.
QCoro::Task<void> captureGet(QCoro::Task<DownloadedBody> task, std::shared_ptr<GetOutcome> outcome) {
    try {
        outcome->body.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set last on both paths: a test that sees `done` finds the body or the error already in
    // place.
    outcome->done = true;
}

struct ReadOutcome {
    bool done = false;
    std::optional<QByteArray> chunk;
    std::exception_ptr error;
};

// Takes the body by value, so a test can read the same download again later. The stall test relies
// on such copies sharing one transfer: its second read waits for the chunk after "abc".
QCoro::Task<void> captureRead(DownloadedBody body, std::shared_ptr<ReadOutcome> outcome) {
    try {
        auto reading = body.next();
        outcome->chunk = co_await std::move(reading);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// Rethrows to recover the typed exception and returns its message. Any exception that is not a
// timeout gives an empty string, which fails the comparison in the caller. `e` must hold an
// exception.
QString timeoutOf(const std::exception_ptr &e) {
    try {
        std::rethrow_exception(e);
    } catch (const TimeoutException &t) {
        return t.message;
    } catch (...) {
    }
    return {};
}

// Checks the 30 s limit from both sides: at 29,999 ms the request is still open, and 1 ms more
// ends it.
TEST(SignedDownloadTest, AHeadAfterTheAnswerTimeFailsAndTheLateBodyIsCancelled) {
    auto time = std::make_shared<test::FakeTime>();
    test::FakeSignedLinks http;
    auto outcome = std::make_shared<GetOutcome>();
    auto run = captureGet(getPresigned(http, QUrl(QStringLiteral("https://s.example/f")), time), outcome);
    time->advance(29999ms);
    test::drainEvents();
    EXPECT_FALSE(outcome->done);
    time->advance(1ms);
    ASSERT_TRUE(test::processUntil([&] { return outcome->done; }));
    EXPECT_EQ(timeoutOf(outcome->error), QStringLiteral("No answer to the download"));
    // The counter lives in the fake client and not in the reply, so it can be read after the reply
    // is gone.
    EXPECT_EQ(http.aborts, 1);
}

// 206 is in the list because it is a success code that carries only part of a file: accepting the
// whole 2xx range would fail here.
TEST(SignedDownloadTest, OnlyStatus200IsABody) {
    for (const int status : {404, 206, 500}) {
        SCOPED_TRACE(status);
        auto time = std::make_shared<test::FakeTime>();
        test::FakeSignedLinks http;
        auto outcome = std::make_shared<GetOutcome>();
        auto run = captureGet(getPresigned(http, QUrl(QStringLiteral("https://s.example/f")), time), outcome);
        // Works without running events first, because the task starts running at the call and has
        // already issued its request, which sets `http.last`.
        http.last->answerHead(status, 9);
        // Nine bytes, matching the length declared in the head and the `bytesRead` expected below.
        http.last->give("not found");
        http.last->finish();
        ASSERT_TRUE(test::processUntil([&] { return outcome->done; }));
        ASSERT_TRUE(outcome->error);
        const auto app = AppException::from(outcome->error);
        EXPECT_EQ(app->code(), QStringLiteral("download_failed"));
        EXPECT_EQ(app->message(), QStringLiteral("Couldn't load the file. Try again."));
        // The refusal's body was read to its end.
        EXPECT_EQ(http.bytesRead, 9);
    }
}

TEST(SignedDownloadTest, AStallFailsAWaitingReaderButNeverAPausedOne) {
    auto time = std::make_shared<test::FakeTime>();
    test::FakeSignedLinks http;
    auto got = std::make_shared<GetOutcome>();
    auto run = captureGet(getPresigned(http, QUrl(QStringLiteral("https://s.example/f")), time), got);
    http.last->answerHead(200);
    ASSERT_TRUE(test::processUntil([&] { return got->done; }));
    ASSERT_TRUE(got->body);
    // The head was answered without a length, so the body must report none rather than 0.
    EXPECT_FALSE(got->body->length());

    // Paused (nobody reading) for a minute: nothing fails.
    time->advance(60000ms);
    http.last->give("abc");
    auto first = std::make_shared<ReadOutcome>();
    auto reading = captureRead(*got->body, first);
    ASSERT_TRUE(test::processUntil([&] { return first->done; }));
    EXPECT_EQ(first->chunk, QByteArray("abc"));

    // Waiting for the next chunk: 30 s of silence end it.
    auto second = std::make_shared<ReadOutcome>();
    // The read starts before the clock moves, so the silence is measured with a reader waiting,
    // unlike the minute above.
    auto waiting = captureRead(*got->body, second);
    time->advance(29999ms);
    test::drainEvents();
    EXPECT_FALSE(second->done);
    time->advance(1ms);
    ASSERT_TRUE(test::processUntil([&] { return second->done; }));
    EXPECT_EQ(timeoutOf(second->error), QStringLiteral("The download stopped"));
    EXPECT_EQ(http.aborts, 1);
}

// 300,000 bytes are more than the client's read buffer of 262,144, so the body cannot sit there
// whole: the transfer completes only if reading makes room for the rest.
TEST(SignedDownloadTest, ARealBodyIsReadWithinItsDeclaredSize) {
    test::StandInBackend server;
    const QByteArray bytes(300000, 'z');
    server.on("GET", QStringLiteral("/object/sign/files/f"), test::StandInReply::text(200, bytes, "application/pdf"));
    QtSignedLinkClient http(server.url());
    // The link is built on the address the client was given as its storage, so scheme, host and
    // port match and the link is accepted without having to be https.
    const QUrl link(server.url().toString() + QStringLiteral("/object/sign/files/f?token=t"));
    DownloadedBody body = test::await(getPresigned(http, link));
    EXPECT_EQ(body.length(), 300000);
    EXPECT_EQ(test::await(body.readAll(104857600)), bytes);
    // A body larger than the reader takes fails.
    DownloadedBody again = test::await(getPresigned(http, link));
    EXPECT_THROW(test::await(again.readAll(1000)), std::length_error);
    // A body cut short before its announced length is a failed transfer, never the whole file.
    test::StandInReply cut = test::StandInReply::text(200, bytes, "application/pdf");
    cut.cutBody = true;
    server.on("GET", QStringLiteral("/object/sign/files/cut"), cut);
    DownloadedBody cutShort = test::await(getPresigned(http, QUrl(server.url().toString() + QStringLiteral("/object/sign/files/cut?token=t"))));
    // The exception type tells the two failures apart: `std::length_error` is the reader's own
    // limit, `HttpClientException` a broken transfer.
    EXPECT_THROW(test::await(cutShort.readAll(104857600)), HttpClientException);
}

}  // namespace
}  // namespace vantery
