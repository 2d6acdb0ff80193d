// The stand-in's object storage as the app's client and the picture services use it: links
// signed here, bytes kept, the services confirming only what reached the storage.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/stand_in_backend/world_client.h"
#include "vantery/core/errors/function_error.h"

namespace vantery {
namespace {

// Drives the storage through real HTTP requests against a backend that runs in the test's own
// process. A test gets a link, either through a signed-in member's client or straight from the
// backend's storage, and then uses it through this helper, which adds no credentials, so the link
// alone must carry the right. An empty body or content type is left out of the request. The client
// lives only for the call, so the response is awaited before returning.
HttpResponse send(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
                  const QByteArray &contentType = {}, const QJsonObject &headers = {}) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    if (!body.isEmpty()) {
        request.body = body;
    }
    if (!contentType.isEmpty()) {
        request.setHeader("Content-Type", contentType);
    }
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        // A value that is not a JSON string turns into an empty header here, so callers pass
        // strings only.
        request.setHeader(it.key().toUtf8(), it.value().toString().toUtf8());
    }
    QtHttpClient http;
    return test::await(http.send(request));
}

// Each test gets a fresh world and two signed-in members. The backend is declared first because
// both clients are built from it, and so it also outlives them when the members are destroyed in
// reverse order.
class StandInStorageTest : public ::testing::Test {
protected:
    test::WorldBackend backend{test::orgWorldSeed()};
    test::WorldClient alice{backend, test::aliceEmail(), QStringLiteral("alice-pass-1")};
    test::WorldClient bob{backend, test::bobEmail(), QStringLiteral("bob-pass-1")};
};

TEST_F(StandInStorageTest, TheAppsSignedLinksUploadAndDownloadOnTheStandIn) {
    // The files bucket keeps the bytes a file row of the writer's declares, at its key.
    const QString fileId = QStringLiteral("ffffffff-ffff-4fff-8fff-00000000000a");
    const QString path = test::kOrgId + QLatin1Char('/') + fileId;
    // The row has to exist before Alice asks for a link, as the bucket's write rule looks for a
    // file row she uploaded. Its size_bytes of 10 is the length of "kept bytes"; the later
    // "againagain" is 10 bytes of the same type too, so its 409 can only come from the object
    // already being there.
    backend.world().insert(QStringLiteral("files"),
                           QJsonObject{{QStringLiteral("id"), fileId},
                                       {QStringLiteral("org_id"), test::kOrgId},
                                       {QStringLiteral("conversation_id"), test::kGeneralId},
                                       {QStringLiteral("uploaded_by"), test::kAliceId},
                                       {QStringLiteral("content_type"), QStringLiteral("text/plain")},
                                       {QStringLiteral("size_bytes"), 10},
                                       {QStringLiteral("storage_key"), path},
                                       {QStringLiteral("status"), QStringLiteral("ready")}});
    const SignedUpload upload = test::await(alice.client->createSignedUploadUrl(QStringLiteral("files"), path));
    EXPECT_EQ(upload.signedUrl.host(), backend.url().host());
    EXPECT_FALSE(upload.token.isEmpty());
    EXPECT_EQ(send("PUT", upload.signedUrl, "kept bytes", "text/plain").status, 200);
    // A link is for one object and one use of it: a second upload to it is a duplicate.
    EXPECT_EQ(send("PUT", upload.signedUrl, "againagain", "text/plain").status, 409);

    // Bob did not upload the file; he signs a link of his own by his right to read the row.
    const QUrl link = test::await(bob.client->createSignedUrl(QStringLiteral("files"), path, 60));
    const HttpResponse got = send("GET", link);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, QByteArray("kept bytes"));
    EXPECT_EQ(got.header("content-type"), QByteArray("text/plain"));

    // Another object's path under the same token is refused; so is a missing object.
    QUrl moved = link;
    // Only the path changes: the query stays as it was signed, so the token no longer fits the
    // object asked for.
    moved.setPath(moved.path() + QStringLiteral(".thumbnail"));
    EXPECT_EQ(send("GET", moved).status, 400);
    // The refusal comes at signing, so no link to a missing object is ever handed out.
    EXPECT_THROW(test::await(bob.client->createSignedUrl(QStringLiteral("files"), test::kOrgId + QStringLiteral("/none"), 60)),
                 StorageException);
    ASSERT_TRUE(backend.storage().object(QStringLiteral("files"), path).has_value());
}

TEST_F(StandInStorageTest, DownloadsAnswerRangesAndSayHowTheyAreShown) {
    const QString path = test::kOrgId + QStringLiteral("/clip.mp4");
    // Stored as the service would, so this object needs no file row; the link below is under the
    // service's right for the same reason, since no member's right to read is looked up.
    backend.storage().putObject(QStringLiteral("files"), path, "0123456789", QStringLiteral("video/mp4"));
    const QUrl link =
        backend.storage().signedDownloadUrl(QStringLiteral("files"), path, test::Storage::serviceRight(), 60);
    // Both ends of a range count: 2-5 of the ten bytes is four bytes, and -3 is the last three, 7
    // to 9. An end beyond the object is cut to 9, while a start at 10, the size itself, has
    // nothing to give and answers 416 with only the size in Content-Range.
    struct Case {
        QByteArray range;
        int status;
        QByteArray body;
        QByteArray contentRange;
    } cases[] = {
        {"", 200, "0123456789", ""},
        {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=4-100", 206, "456789", "bytes 4-9/10"},
        {"bytes=10-12", 416, "", "bytes */10"},
        {"bytes=5-2", 416, "", "bytes */10"},
    };
    for (const Case &c : cases) {
        QJsonObject headers;
        // The first case sends no Range header at all, which is what makes it a plain 200 without
        // a Content-Range.
        if (!c.range.isEmpty()) headers.insert(QStringLiteral("Range"), QString::fromLatin1(c.range));
        const HttpResponse got = send("GET", link, {}, {}, headers);
        EXPECT_EQ(got.status, c.status) << c.range.constData();
        EXPECT_EQ(got.body, c.body) << c.range.constData();
        EXPECT_EQ(got.header("content-range"), c.contentRange) << c.range.constData();
        if (c.status != 416) {
            EXPECT_EQ(got.header("content-type"), QByteArray("video/mp4"));
            EXPECT_EQ(got.header("content-disposition"), QByteArray("inline"));
        }
    }
    const QUrl named = backend.storage().signedDownloadUrl(QStringLiteral("files"), path, test::Storage::serviceRight(),
                                                           60, QStringLiteral("a \"b\".mp4"));
    // Cleaned as the app cleans a name it saves: a quote becomes "_".
    EXPECT_EQ(send("GET", named).header("content-disposition"), QByteArray("attachment; filename=\"a _b_.mp4\""));
}

TEST_F(StandInStorageTest, AnEmojiPictureReachesTheOtherMemberThroughTheStorage) {
    // Eight leading bytes and 64 of filler make 72, the size declared in the request and expected
    // back as the emoji's "bytes".
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(64, 'x');
    const QJsonObject ask{{QStringLiteral("action"), QStringLiteral("upload")},
                          {QStringLiteral("org_id"), test::kOrgId},
                          {QStringLiteral("name"), QStringLiteral("wave")},
                          {QStringLiteral("content_type"), QStringLiteral("image/png")},
                          {QStringLiteral("size_bytes"), png.size()}};
    const QJsonObject ticket = test::await(alice.client->invokeFunction(QStringLiteral("files-emoji"), ask)).toObject();
    const QJsonObject upload = ticket.value(QLatin1String("upload")).toObject();
    // Sent twice: refused before the upload and accepted after it, so the early refusal must leave
    // the ticket usable.
    const QJsonObject complete{{QStringLiteral("action"), QStringLiteral("complete")},
                               {QStringLiteral("upload_id"), ticket.value(QLatin1String("upload_id"))}};
    // Completing before the picture arrived is refused.
    EXPECT_THROW(test::await(alice.client->invokeFunction(QStringLiteral("files-emoji"), complete)), FunctionException);
    // The ticket's own headers go along with the picture, as the app's client would send them.
    EXPECT_EQ(send("PUT", QUrl(upload.value(QLatin1String("url")).toString()), png, "image/png",
                   upload.value(QLatin1String("headers")).toObject())
                  .status,
              200);
    const QJsonObject emoji = test::await(alice.client->invokeFunction(QStringLiteral("files-emoji"), complete))
                                  .toObject()
                                  .value(QLatin1String("emoji"))
                                  .toObject();
    EXPECT_EQ(emoji.value(QLatin1String("bytes")).toInt(), png.size());

    const QJsonObject urls =
        test::await(bob.client->invokeFunction(
                        QStringLiteral("files-emoji"),
                        QJsonObject{{QStringLiteral("action"), QStringLiteral("urls")},
                                    {QStringLiteral("ids"), QJsonArray{emoji.value(QLatin1String("id"))}}}))
            .toObject()
            .value(QLatin1String("urls"))
            .toObject();
    // The answer is keyed by emoji id. Were Bob's entry absent, the lookups would end in an empty
    // URL and the host check would fail.
    const QUrl still(urls.value(emoji.value(QLatin1String("id")).toString()).toObject().value(QLatin1String("still_url")).toString());
    EXPECT_EQ(still.host(), backend.url().host());
    const HttpResponse picture = send("GET", still);
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.body, png);
}

}  // namespace
}  // namespace vantery
