// The upload flow of screens: where a retry resumes, what a cancel publishes, and the
// progress announcements of the outbox's uploads.

#include "vantery/features/files/application/upload_flow.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonObject>

#include "tests/support/task_helpers.h"
#include "vantery/core/async/shared_task.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/files/file_errors.h"
#include "vantery/features/files/application/upload_progress.h"
#include "vantery/features/files/data/file_repository.h"

namespace vantery::files {
namespace {

// Wraps a code in the nested error object of a 400 answer, from which mapFileError builds the
// exception the flow sees.
std::exception_ptr fileRefusal(const char *code) {
    return std::make_exception_ptr(FunctionException(
        400, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QLatin1String(code)}}}}));
}

// A repository whose answers the test scripts: tickets with a given life, completion
// refusals, and a held ticket request.
class ScriptedFiles final : public FileRepository {
public:
    // One fixed clock serves both ticket expiry and the flow's own time, so the remaining life of
    // a ticket is exactly ticketSecs in each test.
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    qint64 ticketSecs = 300;
    QList<const char *> completeRefusals;  // one per completion call, then success
    // While holdTicket is set, requests wait on this event, which lets a test act while the flow
    // is suspended in preparing.
    OneShotEvent ticketHeld;
    bool holdTicket = false;
    int tickets = 0;
    int puts = 0;
    int completes = 0;

    QCoro::Task<UploadTicket> requestUpload(QString, QString, QString, std::optional<ImageMeta>, qint64,
                                            std::optional<ThumbnailUpload>, bool) override {
        if (holdTicket) {
            co_await ticketHeld.wait();
        }
        // Counted after the wait, so a held request shows up only once it has been released and
        // has finished.
        ++tickets;
        UploadTicket t;
        t.url = QUrl(QStringLiteral("https://store.example/put"));
        // The id carries the ticket count, so a result of file-2 proves that a second ticket was
        // requested and used.
        t.fileId = QStringLiteral("file-") + QString::number(tickets);
        t.expiresAt = now.addSecs(ticketSecs);
        co_return t;
    }
    // Reports all bytes in a single progress call and succeeds, which leaves completion as the
    // step that can fail.
    QCoro::Task<void> put(UploadTicket, QByteArray bytes, ProgressFn onProgress) override {
        ++puts;
        if (onProgress) {
            onProgress(bytes.size());
        }
        co_return;
    }
    QCoro::Task<void> putStream(UploadTicket, ChunkSource, qint64, ProgressFn) override { co_return; }
    QCoro::Task<void> complete(QString, std::optional<qint64>) override {
        ++completes;
        if (!completeRefusals.isEmpty()) {
            // Each refusal is used up as it is thrown, so a list of one makes the first completion
            // fail and the retry succeed.
            throw mapFileError(fileRefusal(completeRefusals.takeFirst()));
        }
        co_return;
    }
    QCoro::Task<DownloadLink> downloadLink(QString, bool) override { co_return DownloadLink{}; }
    QCoro::Task<QHash<QString, std::optional<QUrl>>> thumbnailLinks(QStringList) override { co_return {}; }
    QCoro::Task<QHash<QString, FileInfo>> fetchInfo(QStringList) override { co_return {}; }
    QCoro::Task<QByteArray> fetchBytes(QString, qint64) override { co_return QByteArray(); }
};

// The outer optional is filled when the run ends, the inner one holds its file id. That separates
// a run still waiting from one that ended without an id. Both references must outlive the task.
QCoro::Task<void> runInto(UploadFlow &flow, std::optional<std::optional<QString>> &result) {
    auto run = flow.run();
    std::optional<QString> id = co_await std::move(run);
    result = id;
}

// A PDF without image details skips the thumbnail step, so the flows here work with a null
// thumbnail maker.
PickedFile pdf() {
    PickedFile f;
    f.name = QStringLiteral("notes.pdf");
    f.bytes = QByteArray(3000, 'p');
    f.contentType = QStringLiteral("application/pdf");
    return f;
}

// Each case fails at completion and then retries. The ticket and put counts show which steps were
// repeated: a resume at uploading puts twice on one ticket, a resume at completing repeats
// neither, and a restart doubles both.
TEST(UploadFlowTest, ARetryResumesWhereTheFailureAllows) {
    // The two upload_missing cases differ only in ticket life. 300 seconds clears the flow's 60
    // second margin and resumes at uploading, while 30 does not and goes back to preparing.
    const struct {
        const char *what;
        const char *code;
        qint64 ticketSecs;
        UploadStage resumesAt;
        int tickets;
        int puts;
    } cases[] = {
        {"bytes missing, ticket good for 5 more minutes", "upload_missing", 300, UploadStage::uploading, 1, 2},
        {"bytes missing, ticket good for 30 s", "upload_missing", 30, UploadStage::preparing, 2, 2},
        {"forbidden", "forbidden", 300, UploadStage::completing, 1, 1},
        {"bytes that did not match", "upload_mismatch", 300, UploadStage::preparing, 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto files = std::make_shared<ScriptedFiles>();
        files->ticketSecs = c.ticketSecs;
        files->completeRefusals = {c.code};
        QList<UploadState> seen;
        UploadFlow flow(
            QStringLiteral("c1"), pdf(), std::nullopt, [&seen](const UploadState &s) { seen.append(s); }, files,
            nullptr, [files] { return files->now; });
        EXPECT_EQ(test::await(flow.run()), std::nullopt);
        ASSERT_EQ(flow.state().stage(), UploadStage::failed);
        EXPECT_EQ(flow.state().failedAt(), UploadStage::completing);
        // Clearing the list makes the first entry below the state published by the retry.
        seen.clear();
        EXPECT_EQ(test::await(flow.retry()), QStringLiteral("file-") + QString::number(c.tickets));
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(seen.first().stage(), c.resumesAt);
        // Holds even for a resume at completing, because retrying() resets the sent count whatever
        // the stage.
        EXPECT_EQ(seen.first().sentBytes(), 0);
        EXPECT_EQ(files->tickets, c.tickets);
        EXPECT_EQ(files->puts, c.puts);
        EXPECT_EQ(flow.state().stage(), UploadStage::ready);
        // Once ready, a retry does nothing.
        EXPECT_EQ(test::await(flow.retry()), flow.state().fileId());
    }
}

TEST(UploadFlowTest, ACancelDuringTheTicketRequestIsTheLastStateSeen) {
    auto files = std::make_shared<ScriptedFiles>();
    files->holdTicket = true;
    QList<UploadState> seen;
    UploadFlow flow(
        QStringLiteral("c1"), pdf(), std::nullopt, [&seen](const UploadState &s) { seen.append(s); }, files, nullptr,
        [files] { return files->now; });
    std::optional<std::optional<QString>> result;
    // The task runs at once up to the held ticket request, so the first state has been published
    // by the time of the cancel. The variable keeps the task alive until the end.
    auto task = runInto(flow, result);
    flow.cancel();
    // The second call must add no further state, which the count of two below confirms.
    flow.cancel();
    files->ticketHeld.set();
    ASSERT_TRUE(test::processUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    ASSERT_EQ(seen.size(), 2);  // the first state, then cancelled once
    EXPECT_EQ(seen.last().stage(), UploadStage::cancelled);
    // The request under way still finishes and is counted, but the flow stops right after it and
    // puts nothing.
    EXPECT_EQ(files->tickets, 1);
    EXPECT_EQ(files->puts, 0);
}

TEST(UploadFlowTest, StatesRefuseTransitionsFromTheWrongStage) {
    const UploadState first(QStringLiteral("a"), 0, QStringLiteral("text/plain"));
    EXPECT_EQ(first.prepared(QStringLiteral("f")).progress(), 0.0);  // nothing to send
    try {
        // Skips uploaded(), so completed() is called while the stage is still uploading and must
        // throw.
        first.prepared(QStringLiteral("f")).completed();
        FAIL();
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "upload: completed is not allowed from UploadStage.uploading");
    }
    // Failing in preparing leaves no file id, so a resume at completing has no file to confirm and
    // throws. The null error is accepted.
    const UploadState failedEarly = first.failed(nullptr);
    EXPECT_THROW(failedEarly.retrying(UploadStage::completing), std::logic_error);
    EXPECT_EQ(first.prepared(QStringLiteral("f")).toString(),
              QStringLiteral("UploadState(UploadStage.uploading, 0/0, file: f, failed at: null)"));
}

TEST(UploadFlowTest, ProgressIsAnnouncedOncePerWholePercent) {
    UploadProgress progress;
    int notes = 0;
    QObject::connect(&progress, &UploadProgress::changed, [&notes] { ++notes; });
    // 10 of 3,000 is 0 percent, but it is the first entry for this file and so is announced.
    progress.update(QStringLiteral("f"), 10, 3000);
    // 20 of 3,000 is still 0 whole percent, so the count stays at one.
    progress.update(QStringLiteral("f"), 20, 3000);
    EXPECT_EQ(notes, 1);
    progress.update(QStringLiteral("f"), 30, 3000);
    EXPECT_EQ(notes, 2);
    // A total of zero is ignored, and the fraction stored before it stays.
    progress.update(QStringLiteral("f"), 30, 0);
    EXPECT_EQ(notes, 2);
    EXPECT_DOUBLE_EQ(*progress.fractionOf(QStringLiteral("f")), 0.01);
    progress.drop(QStringLiteral("f"));
    // The second drop finds nothing to remove and must stay silent.
    progress.drop(QStringLiteral("f"));
    EXPECT_EQ(notes, 3);
    EXPECT_FALSE(progress.fractionOf(QStringLiteral("f")));
}

}  // namespace
}  // namespace vantery::files
