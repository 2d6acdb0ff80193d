// The file repository against the stand-in backend: what it sends to the file functions,
// how it resends without a refused thumbnail or duration, the signed PUT and GET of the bytes,
// and the refusals as the user reads them.

#include "vantery/features/files/data/file_repository.h"
#include "vantery/core/supabase/answer_texts.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "tests/support/stand_in_backend/storage.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/files/signed_link_client.h"

namespace vantery {
namespace {

// The bytes are filler, not a decodable JPEG, so a test can set the exact byte count and claim any
// dimensions without the two having to agree.
files::ThumbnailUpload thumbnailOf(qsizetype bytes, int width, int height) {
    return {QByteArray(bytes, 't'), QStringLiteral("image/jpeg"), width, height};
}

// Member order matters here: alice and the HTTP client are built from the backend, and the
// repository reads both, so each must be declared after what it uses. Destruction then runs in
// reverse. The two null arguments run the repository without connectivity signals or
// connection-loss handling.
class FileRepositoryTest : public ::testing::Test {
protected:
    test::WorldBackend backend{test::orgWorldSeed()};
    test::WorldClient alice{backend, test::aliceEmail(), QStringLiteral("alice-pass-1")};
    std::shared_ptr<QtSignedLinkClient> http = std::make_shared<QtSignedLinkClient>(backend.url());
    SupabaseFileRepository repo{[this] { return alice.client.get(); }, http, nullptr, nullptr};

    // Parsed bodies in the order they were recorded, so last() is the newest request. A body that
    // is not a JSON object turns into an empty object, for which contains() is false.
    QList<QJsonObject> bodiesTo(const QString &function) {
        QList<QJsonObject> out;
        for (const test::StandInRequest &r :
             backend.transport().requestsTo("POST", QStringLiteral("/functions/v1/") + function)) {
            out.append(QJsonDocument::fromJson(r.body).object());
        }
        return out;
    }
    // The untouched bytes, needed wherever key order counts: QJsonObject sorts its keys, so a
    // parsed body can't show the order in which they were sent.
    QList<QByteArray> rawBodiesTo(const QString &function) {
        QList<QByteArray> out;
        for (const test::StandInRequest &r :
             backend.transport().requestsTo("POST", QStringLiteral("/functions/v1/") + function)) {
            out.append(r.body);
        }
        return out;
    }
    // An exception without a code gives an empty string, so comparing it with an expected code
    // fails as a normal mismatch.
    static QString codeOf(const std::exception_ptr &e) { return AppException::from(e)->code().value_or(QString()); }
};

TEST_F(FileRepositoryTest, AFileGoesUpAndComesBackThroughTheSignedLinks) {
    // 150,000 bytes are two full blocks of 65,536 and a rest of 18,928, which gives the three
    // progress values checked below.
    const QByteArray bytes(150000, 'v');
    QList<qint64> progress;
    // The thumbnail sits exactly on its limits, 65,536 bytes and 320 x 320, and must still be
    // sent. The expected text closes the whole object right after it, so a pageImage left at false
    // must add no key of its own.
    const UploadTicket ticket =
        test::await(repo.requestUpload(QStringLiteral("video/mp4"), test::kGeneralId, QStringLiteral("clip.mp4"),
                                       files::ImageMeta{640, 360, {}}, bytes.size(), thumbnailOf(65536, 320, 320)));
    // Keys in the documented order; the thumbnail went with its own ticket.
    EXPECT_TRUE(
        rawBodiesTo(QStringLiteral("files-upload"))
            .first()
            .startsWith(
                "{\"conversation_id\":\"" + test::kGeneralId.toUtf8() +
                "\",\"file_name\":\"clip.mp4\",\"content_type\":"
                "\"video/mp4\",\"size_bytes\":150000,\"width\":640,\"height\":360,\"thumbnail\":{\"content_type\":"
                "\"image/jpeg\",\"size_bytes\":65536,\"width\":320,\"height\":320}}"));
    test::await(repo.put(ticket, bytes, [&progress](qint64 sent) { progress.append(sent); }));
    // Progress is the running total, not the size of each block, and it ends on the full length.
    EXPECT_EQ(progress, (QList<qint64>{65536, 131072, 150000}));
    // 86,400,000 is the largest duration that is still sent; one more is left out, as a later test
    // checks.
    test::await(repo.complete(ticket.fileId, 86400000));
    EXPECT_EQ(bodiesTo(QStringLiteral("files-complete")).last().value(QLatin1String("duration_ms")).toDouble(),
              86400000.0);

    // Reading back comes after complete(), and the 150,000 bytes are well under the default cap of
    // fetchBytes.
    EXPECT_EQ(test::await(repo.fetchBytes(ticket.fileId)), bytes);
    const QHash<QString, FileInfo> info = test::await(repo.fetchInfo({ticket.fileId}));
    ASSERT_TRUE(info.contains(ticket.fileId));
    EXPECT_EQ(info.value(ticket.fileId).status, FileStatus::ready);
    EXPECT_EQ(info.value(ticket.fileId).durationMs, 86400000);
    EXPECT_TRUE(info.value(ticket.fileId).isVideo());

    // An upper-case id finds its lower-case link; an id without one maps to none.
    const QString unknown = QStringLiteral("00000000-0000-4000-8000-000000000000");
    // The answer is keyed by the ids as the caller spelled them, so the upper-case id has to be
    // looked up in upper case.
    const auto links = test::await(repo.thumbnailLinks({ticket.fileId.toUpper(), unknown}));
    ASSERT_TRUE(links.value(ticket.fileId.toUpper()).has_value());
    EXPECT_FALSE(links.value(unknown).has_value());
    // value() gives an empty optional for an absent key too, so only contains() proves that the
    // unknown id got an entry of its own.
    EXPECT_TRUE(links.contains(unknown));
}

// A thumbnail that doesn't fit is left out silently and the upload request still goes through.
// Each refused row breaks one rule only: the PDF's thumbnail is within every limit but its file
// type takes none, and 65,537 bytes is one over the limit.
TEST_F(FileRepositoryTest, ThumbnailsAreSentOnlyWhenTheyFit) {
    const struct {
        const char *what;
        QString type;
        std::optional<files::ThumbnailUpload> thumbnail;
        bool sent;
    } cases[] = {
        {"a PDF", QStringLiteral("application/pdf"), thumbnailOf(100, 10, 10), false},
        {"65,536 bytes, 320 x 320", QStringLiteral("image/png"), thumbnailOf(65536, 320, 320), true},
        {"65,537 bytes", QStringLiteral("image/png"), thumbnailOf(65537, 320, 320), false},
        {"321 wide", QStringLiteral("image/png"), thumbnailOf(100, 321, 10), false},
        {"empty", QStringLiteral("image/png"), thumbnailOf(0, 10, 10), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test::await(repo.requestUpload(c.type, test::kGeneralId, QStringLiteral("f"), std::nullopt, 10, c.thumbnail));
        // The backend keeps the requests of earlier rows, so last() picks the one this row has
        // just sent.
        EXPECT_EQ(bodiesTo(QStringLiteral("files-upload")).last().contains(QLatin1String("thumbnail")), c.sent);
    }
}

// The file functions are called apart from the client's function call; their answers are cut
// all the same: a header the service would never hand out reaches the upload at 2,000 characters.
TEST_F(FileRepositoryTest, AFileFunctionsAnswerIsReadCut) {
    // Far over the limit on purpose, so the value can only arrive at the limit's length if the
    // answer was cut.
    const QString big(10 * 1024 * 1024, u'h');
    backend.transport().on(
        "POST", QStringLiteral("/functions/v1/files-upload"),
        test::StandInReply::json(
            200, QJsonObject{{QStringLiteral("file_id"), QStringLiteral("f1")},
                             {QStringLiteral("upload"),
                              QJsonObject{{QStringLiteral("url"), QStringLiteral("https://up.example/p")},
                                          {QStringLiteral("headers"), QJsonObject{{QStringLiteral("x-note"), big}}},
                                          {QStringLiteral("expires_at"), QStringLiteral("2030-01-01T00:00:00Z")}}}}));
    const UploadTicket ticket = test::await(repo.requestUpload(QStringLiteral("text/plain"), test::kGeneralId,
                                                               QStringLiteral("t.txt"), std::nullopt, 3, std::nullopt));
    // An assertion that stops the test, because first() on an empty list is not allowed.
    ASSERT_EQ(ticket.headers.size(), 1);
    EXPECT_EQ(ticket.headers.first().second.size(), kAnswerTextLimit);
}

// The scripted 400 matches only bodies that contain a thumbnail. The resend has none, so it passes
// the script by and gets a real ticket from the backend.
TEST_F(FileRepositoryTest, ARefusedThumbnailOrDurationIsDroppedOnceAndOtherRefusalsFail) {
    // The service refuses the thumbnail's width: one resend without it.
    backend.transport().on(
        "POST", QStringLiteral("/functions/v1/files-upload"),
        [](const test::StandInRequest &r) { return r.json().contains(QLatin1String("thumbnail")); },
        test::StandInReply::json(
            400,
            QJsonObject{{QStringLiteral("error"),
                         QJsonObject{{QStringLiteral("code"), QStringLiteral("invalid_request")},
                                     {QStringLiteral("details"),
                                      QJsonObject{{QStringLiteral("field"), QStringLiteral("thumbnail.width")}}}}}}));
    const UploadTicket ticket =
        test::await(repo.requestUpload(QStringLiteral("image/png"), test::kGeneralId, QStringLiteral("p.png"),
                                       std::nullopt, 3, thumbnailOf(10, 10, 10)));
    // Two requests: the refused one and a single resend.
    EXPECT_EQ(bodiesTo(QStringLiteral("files-upload")).size(), 2);
    EXPECT_FALSE(bodiesTo(QStringLiteral("files-upload")).last().contains(QLatin1String("thumbnail")));

    // A refused size fails at once, with the mapped text.
    std::exception_ptr error;
    try {
        test::await(repo.requestUpload(QStringLiteral("text/plain"), test::kGeneralId, QStringLiteral("t.txt"),
                                       std::nullopt, -1, std::nullopt));
    } catch (...) {
        error = std::current_exception();
    }
    EXPECT_EQ(codeOf(error), QStringLiteral("invalid_request"));
    // The count goes from 2 to 3, so the refused size was sent once and not tried again.
    EXPECT_EQ(bodiesTo(QStringLiteral("files-upload")).size(), 3);

    // Durations outside 1..86,400,000 are left out.
    for (const qint64 d : {qint64(0), qint64(86400001)}) {
        // Nothing was PUT for this ticket, so completion may be refused. The exception is dropped
        // because only the body that was sent matters here.
        try {
            test::await(repo.complete(ticket.fileId, d));
        } catch (...) {
        }
        EXPECT_FALSE(bodiesTo(QStringLiteral("files-complete")).last().contains(QLatin1String("duration_ms")));
    }

    // Too large reads with its limit.
    try {
        // 250 x 1,048,576 is 262,144,000, so this size is one byte too large.
        test::await(repo.requestUpload(QStringLiteral("video/mp4"), test::kGeneralId, QStringLiteral("v.mp4"),
                                       std::nullopt, 262144001, std::nullopt));
    } catch (...) {
        error = std::current_exception();
    }
    EXPECT_EQ(AppException::from(error)->message(), QStringLiteral("Files can be at most 250 MB."));
    // 101 is one over the batch limit. The ids are all the same and it still throws, so the limit
    // counts list entries, not distinct ids.
    EXPECT_THROW(test::await(repo.thumbnailLinks(QStringList(101, QStringLiteral("x")))), std::invalid_argument);
    // No ids is a valid request with an empty answer, not an error.
    EXPECT_TRUE(test::await(repo.fetchInfo({})).isEmpty());
}

// Both failures come from the same ticket: first completion without any bytes uploaded, then a PUT
// the store answers with 403.
TEST_F(FileRepositoryTest, CompletionResultsMapToTheirCodes) {
    const UploadTicket ticket = test::await(repo.requestUpload(QStringLiteral("application/pdf"), test::kGeneralId,
                                                               QStringLiteral("a.pdf"), std::nullopt, 4, std::nullopt));
    std::exception_ptr error;
    try {
        test::await(repo.complete(ticket.fileId));
    } catch (...) {
        error = std::current_exception();
    }
    EXPECT_EQ(codeOf(error), QStringLiteral("upload_missing"));
    EXPECT_EQ(AppException::from(error)->message(), QStringLiteral("The file didn't finish uploading. Try again."));
    // The object store refuses: the PUT fails with its own code.
    backend.faults().add("PUT", ticket.url.path(), test::Fault::failWith(403));
    try {
        // Four bytes, just as the ticket declared, so the scripted 403 is the only reason to fail.
        // If put() didn't throw, error would still hold upload_missing and the check for
        // put_failed would catch it.
        test::await(repo.put(ticket, QByteArray("abcd")));
    } catch (...) {
        error = std::current_exception();
    }
    EXPECT_EQ(codeOf(error), QStringLiteral("put_failed"));
    EXPECT_EQ(AppException::from(error)->message(),
              QStringLiteral("The upload link expired or was refused. Try again."));
}

}  // namespace
}  // namespace vantery
