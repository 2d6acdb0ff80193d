// The stand-in's file functions as the app drives them: a ticket, the bytes PUT to its signed
// link, completion checking what arrived, signed downloads for the conversation's members,
// and the refusals in the shape the app maps.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtGui/QImage>

#include "tests/support/stand_in_backend/storage.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/function_error.h"

namespace vantery {
namespace {

// Sends one plain request outside the app's client and adds no session or API key to it: a signed
// link has to work by its URL and the headers given here.
HttpResponse sendTo(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
                    const QJsonObject &headers = {}) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    if (!body.isEmpty()) {
        request.body = body;
    }
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        request.setHeader(it.key().toUtf8(), it.value().toString().toUtf8());
    }
    QtHttpClient http;
    return test::await(http.send(request));
}

// What a refused call told the app: the HTTP status, the code parsed from the answer and its
// details. A code the answer lacks becomes an empty string.
struct Refusal {
    int status = 0;
    QString code;
    QJsonObject details;
};

// The backend is declared first because both clients take it: members are built in this order and
// destroyed in reverse, so the clients go before the backend they talk to. Alice and Bob differ in
// the board channel, of which Bob is no member.
class StandInFilesTest : public ::testing::Test {
protected:
    test::WorldBackend backend{test::orgWorldSeed()};
    test::WorldClient alice{backend, test::aliceEmail(), QStringLiteral("alice-pass-1")};
    test::WorldClient bob{backend, test::bobEmail(), QStringLiteral("bob-pass-1")};

    // Expects success: a refusal throws out of here and fails the test. An answer that is not an
    // object reads as an empty one.
    static QJsonObject call(test::WorldClient &who, const QString &name, const QJsonObject &body) {
        return test::await(who.client->invokeFunction(name, body)).toObject();
    }
    // Turns an expected refusal into values to compare. FunctionException alone is caught, so a
    // failure of another kind is not mistaken for one.
    static Refusal refusal(test::WorldClient &who, const QString &name, const QJsonObject &body) {
        try {
            test::await(who.client->invokeFunction(name, body));
        } catch (const FunctionException &e) {
            const FunctionError parsed = FunctionError::parse(e);
            return {e.status, parsed.code.value_or(QString()), parsed.details};
        }
        // ADD_FAILURE does not stop the test, so the empty Refusal returned next lets the caller's
        // comparison run and fail as well.
        ADD_FAILURE() << name.toStdString() << " was not refused";
        return {};
    }
    // The fields an upload request starts from; tests add or remove others. JSON numbers are
    // doubles, which hold whole numbers exactly up to 2^53, far above the sizes asked for here.
    static QJsonObject ask(const QString &conversation, const QString &name, const QString &type, qint64 size) {
        return {{QStringLiteral("conversation_id"), conversation},
                {QStringLiteral("file_name"), name},
                {QStringLiteral("content_type"), type},
                {QStringLiteral("size_bytes"), double(size)}};
    }
    // Works for the file's ticket and the thumbnail's alike, as both hold a url and may hold
    // headers. The ticket's own headers are sent back as they came.
    static HttpResponse put(const QJsonObject &ticket, const QByteArray &bytes) {
        return sendTo("PUT", QUrl(ticket.value(QLatin1String("url")).toString()), bytes,
                      ticket.value(QLatin1String("headers")).toObject());
    }
    static QJsonObject fileId(const QString &id) { return {{QStringLiteral("file_id"), id}}; }
};

TEST_F(StandInFilesTest, AFileGoesUpThroughItsTicketAndComesDownToAnotherMember) {
    const QByteArray bytes(5000, 'p');
    QJsonObject body = ask(test::kGeneralId, QStringLiteral("plan.jpg"), QStringLiteral("image/jpeg"), bytes.size());
    body.insert(QStringLiteral("width"), 640);
    body.insert(QStringLiteral("height"), 480);
    // The thumbnail gets a ticket of its own. 300 is the length PUT for it below, and a width of
    // 320 is just inside the limit that refuses 321 in a later test.
    body.insert(QStringLiteral("thumbnail"), QJsonObject{{QStringLiteral("content_type"), QStringLiteral("image/jpeg")},
                                                         {QStringLiteral("size_bytes"), 300},
                                                         {QStringLiteral("width"), 320},
                                                         {QStringLiteral("height"), 240}});
    const QJsonObject answer = call(alice, QStringLiteral("files-upload"), body);
    const QString id = answer.value(QLatin1String("file_id")).toString();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(QUrl(answer.value(QLatin1String("upload")).toObject().value(QLatin1String("url")).toString()).host(),
              backend.url().host());
    EXPECT_TRUE(answer.value(QLatin1String("upload")).toObject().value(QLatin1String("expires_at")).isString());

    // Nothing arrived yet: completion is refused, and the file cannot be fetched.
    EXPECT_EQ(refusal(alice, QStringLiteral("files-complete"), fileId(id)).code, QStringLiteral("upload_missing"));
    // One request body for two moments: not_ready before completion, a link after it.
    const QJsonObject inlineAsk{{QStringLiteral("file_id"), id},
                                {QStringLiteral("disposition"), QStringLiteral("inline")}};
    EXPECT_EQ(refusal(bob, QStringLiteral("files-download"), inlineAsk).code, QStringLiteral("not_ready"));

    EXPECT_EQ(put(answer.value(QLatin1String("upload")).toObject(), bytes).status, 200);
    EXPECT_EQ(put(answer.value(QLatin1String("thumbnail_upload")).toObject(), QByteArray(300, 't')).status, 200);
    // Only its uploader completes a file; completing twice is no error.
    EXPECT_EQ(refusal(bob, QStringLiteral("files-complete"), fileId(id)).code, QStringLiteral("forbidden"));
    call(alice, QStringLiteral("files-complete"), fileId(id));
    EXPECT_EQ(call(alice, QStringLiteral("files-complete"), fileId(id)).value(QLatin1String("status")),
              QStringLiteral("ready"));

    const QJsonObject link = call(bob, QStringLiteral("files-download"), inlineAsk);
    EXPECT_EQ(link.value(QLatin1String("file_name")), QStringLiteral("plan.jpg"));
    EXPECT_EQ(link.value(QLatin1String("size_bytes")).toDouble(), 5000.0);
    // Comparing the bytes themselves shows that the PUT, the stored object and the signed link
    // concern the same file.
    EXPECT_EQ(sendTo("GET", QUrl(link.value(QLatin1String("url")).toString())).body, bytes);

    // Thumbnail links are keyed by the lower-case id; unknown ids are left out.
    const QJsonObject thumbs = call(bob, QStringLiteral("files-download"),
                                    {{QStringLiteral("file_ids"),
                                      QJsonArray{id.toUpper(), QStringLiteral("00000000-0000-4000-8000-000000000000")}},
                                     {QStringLiteral("variant"), QStringLiteral("thumbnail")}})
                                   .value(QLatin1String("links"))
                                   .toObject();
    // One link for two ids asked: the unknown one is absent instead of failing the call. The
    // lookup below uses the id as the upload gave it, though the request had it in upper case.
    ASSERT_EQ(thumbs.size(), 1);
    EXPECT_EQ(sendTo("GET", QUrl(thumbs.value(id).toObject().value(QLatin1String("url")).toString())).body,
              QByteArray(300, 't'));

    // The row is there for members, through the table read as the app makes it.
    const QJsonValue rows = test::await(bob.client->from(QStringLiteral("files"))
                                            .select(QStringLiteral("id, file_name, content_type, size_bytes, status, "
                                                                   "width, height, blurhash, duration_ms"))
                                            .in(QStringLiteral("id"), {id})
                                            .execute());
    ASSERT_EQ(rows.toArray().size(), 1);
    EXPECT_EQ(rows.toArray().at(0).toObject().value(QLatin1String("status")), QStringLiteral("ready"));
}

TEST_F(StandInFilesTest, BytesThatAreNotTheDeclaredFileAreDiscarded) {
    const QJsonObject answer =
        call(alice, QStringLiteral("files-upload"),
             ask(test::kGeneralId, QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), 100));
    const QString id = answer.value(QLatin1String("file_id")).toString();
    // Read from the row because the storage is addressed by this key; with it the test can look at
    // the object, and write it, without going through the signed link.
    const QString key =
        backend.world().row(QStringLiteral("files"), id)->value(QLatin1String("storage_key")).toString();
    // The storage takes only the bytes the row declares; bytes that reached it otherwise are
    // discarded at completion.
    EXPECT_EQ(put(answer.value(QLatin1String("upload")).toObject(), QByteArray(99, 'x')).status, 400);
    EXPECT_FALSE(backend.storage().object(QStringLiteral("files"), key).has_value());
    // Writes past the link's size check: 99 bytes where the row declares 100, which is what
    // completion has to notice.
    backend.storage().putObject(QStringLiteral("files"), key, QByteArray(99, 'x'), QStringLiteral("application/pdf"));
    // The two completions belong together: the first finds the mismatch and removes the object, so
    // the second finds nothing there and answers as if no upload had happened.
    EXPECT_EQ(refusal(alice, QStringLiteral("files-complete"), fileId(id)).code, QStringLiteral("upload_mismatch"));
    EXPECT_FALSE(backend.storage().object(QStringLiteral("files"), key).has_value());
    EXPECT_EQ(refusal(alice, QStringLiteral("files-complete"), fileId(id)).code, QStringLiteral("upload_missing"));
    EXPECT_EQ(
        refusal(alice, QStringLiteral("files-complete"), fileId(QStringLiteral("00000000-0000-4000-8000-000000000000")))
            .code,
        QStringLiteral("not_found"));
}

TEST_F(StandInFilesTest, UploadsAreRefusedAsTheServiceRefusesThem) {
    // One pixel over: 321 against a limit of 320, with the other thumbnail fields left acceptable
    // so that thumbnail.width is the field named.
    QJsonObject wideThumb = ask(test::kGeneralId, QStringLiteral("p.png"), QStringLiteral("image/png"), 10);
    wideThumb.insert(QStringLiteral("thumbnail"),
                     QJsonObject{{QStringLiteral("content_type"), QStringLiteral("image/jpeg")},
                                 {QStringLiteral("size_bytes"), 10},
                                 {QStringLiteral("width"), 321},
                                 {QStringLiteral("height"), 10}});
    // The helper cannot omit the size, so the key is taken out afterwards; a size of 0 would be a
    // different request.
    QJsonObject noSize = ask(test::kGeneralId, QStringLiteral("n.txt"), QStringLiteral("text/plain"), 0);
    noSize.remove(QStringLiteral("size_bytes"));
    // An empty field means the case has no details.field to check. The first two cases reach
    // blocked_type by different ways: Setup.EXE through its name, in upper case and with a neutral
    // type, x.bin through its content type. The sizes are one byte over: 100 * 1048576 + 1 =
    // 104857601 and 250 * 1048576 + 1 = 262144001.
    const struct {
        const char *what;
        QJsonObject body;
        int status;
        QString code;
        QString field;
    } cases[] = {
        {"a program",
         ask(test::kGeneralId, QStringLiteral("Setup.EXE"), QStringLiteral("application/octet-stream"), 1),
         400,
         QStringLiteral("blocked_type"),
         {}},
        {"an installer type",
         ask(test::kGeneralId, QStringLiteral("x.bin"), QStringLiteral("application/x-msi"), 1),
         400,
         QStringLiteral("blocked_type"),
         {}},
        {"no type at all",
         ask(test::kGeneralId, QStringLiteral("x.bin"), QStringLiteral("nonsense"), 1),
         400,
         QStringLiteral("unsupported_type"),
         {}},
        {"a file over 100 MiB",
         ask(test::kGeneralId, QStringLiteral("big.zip"), QStringLiteral("application/zip"), 104857601),
         413,
         QStringLiteral("too_large"),
         {}},
        {"a video over 250 MiB",
         ask(test::kGeneralId, QStringLiteral("v.mp4"), QStringLiteral("video/mp4"), 262144001),
         413,
         QStringLiteral("too_large"),
         {}},
        {"a thumbnail too wide", wideThumb, 400, QStringLiteral("invalid_request"), QStringLiteral("thumbnail.width")},
        {"no size", noSize, 400, QStringLiteral("invalid_request"), QStringLiteral("size_bytes")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Refusal r = refusal(alice, QStringLiteral("files-upload"), c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.code, c.code);
        if (!c.field.isEmpty()) {
            EXPECT_EQ(r.details.value(QLatin1String("field")).toString(), c.field);
        }
    }
    // Bob is not in the board channel.
    EXPECT_EQ(refusal(bob, QStringLiteral("files-upload"),
                      ask(test::kBoardId, QStringLiteral("a.txt"), QStringLiteral("text/plain"), 1))
                  .code,
              QStringLiteral("forbidden"));
    // The refusal also tells the app the limit for this type: 250 MiB, not the 100 MiB that holds
    // for the zip file above.
    EXPECT_EQ(refusal(alice, QStringLiteral("files-upload"),
                      ask(test::kGeneralId, QStringLiteral("v.mp4"), QStringLiteral("video/mp4"), 262144001))
                  .details.value(QLatin1String("max_bytes"))
                  .toDouble(),
              262144000.0);
    // A video of exactly 250 MiB is taken.
    call(alice, QStringLiteral("files-upload"),
         ask(test::kGeneralId, QStringLiteral("v.mp4"), QStringLiteral("video/mp4"), 262144000));

    // A read-only organisation takes no files.
    backend.world().update(QStringLiteral("orgs"), test::kOrgId, QJsonObject{{QStringLiteral("read_only"), true}});
    // Comes last because the organisation stays read-only for the rest of the test. The request
    // itself breaks none of the rules tried above, so the organisation's state decides.
    EXPECT_EQ(refusal(alice, QStringLiteral("files-upload"),
                      ask(test::kGeneralId, QStringLiteral("a.txt"), QStringLiteral("text/plain"), 1))
                  .code,
              QStringLiteral("org_read_only"));
}

TEST_F(StandInFilesTest, FileRowsAreForTheConversationsMembersAndWrittenOnlyByTheFunctions) {
    // Nothing is PUT in this test, so the row stays pending from here to the last check.
    const QString id = call(alice, QStringLiteral("files-upload"),
                            ask(test::kBoardId, QStringLiteral("b.txt"), QStringLiteral("text/plain"), 3))
                           .value(QLatin1String("file_id"))
                           .toString();
    const QJsonValue bobs = test::await(bob.client->from(QStringLiteral("files"))
                                            .select(QStringLiteral("id"))
                                            .in(QStringLiteral("id"), {id})
                                            .execute());
    EXPECT_TRUE(bobs.toArray().isEmpty());
    // Bob gets not_found here, where an upload to the same channel gives him forbidden: a file he
    // may not read is not confirmed to exist.
    EXPECT_EQ(refusal(bob, QStringLiteral("files-download"),
                      {{QStringLiteral("file_id"), id}, {QStringLiteral("disposition"), QStringLiteral("attachment")}})
                  .code,
              QStringLiteral("not_found"));
    // Marking one's own pending file ready through the table matches no row.
    const QJsonValue patched = test::await(alice.client->from(QStringLiteral("files"))
                                               .update(QJsonObject{{QStringLiteral("status"), QStringLiteral("ready")}})
                                               .eq(QStringLiteral("id"), id)
                                               .execute());
    EXPECT_TRUE(patched.toArray().isEmpty());
    // The empty answer alone could come from a write whose row was merely not returned, so the
    // stored row is read directly.
    EXPECT_EQ(backend.world().row(QStringLiteral("files"), id)->value(QLatin1String("status")),
              QStringLiteral("pending"));
}

// A download link ends with the right it was made under: Bob's link to a file of a private
// channel still served its bytes after he was taken out of the channel, for the link's hour.
TEST_F(StandInFilesTest, ADownloadLinkEndsWithTheRightToReadTheFile) {
    const QString id = QStringLiteral("f0000000-0000-4000-8000-0000000000b1");
    // Puts the row and its bytes in place in one go, so the test starts with a file that can be
    // downloaded without an upload and a completion first.
    test::seedStoredFile(backend, id, test::kBoardId, test::kAliceId);
    const QJsonObject membership = backend.world().insert(
        QStringLiteral("conversation_members"), QJsonObject{{QStringLiteral("conversation_id"), test::kBoardId},
                                                            {QStringLiteral("org_id"), test::kOrgId},
                                                            {QStringLiteral("user_id"), test::kBobId},
                                                            {QStringLiteral("role"), QStringLiteral("member")}});
    // Made while Bob is a member and used twice: it serves before the removal and must stop after
    // it.
    const QUrl link(
        call(bob, QStringLiteral("files-download"),
             {{QStringLiteral("file_id"), id}, {QStringLiteral("disposition"), QStringLiteral("attachment")}})
            .value(QLatin1String("url"))
            .toString());
    EXPECT_EQ(sendTo("GET", link).body, QByteArray("seeded bytes"));
    backend.world().remove(QStringLiteral("conversation_members"), membership.value(QLatin1String("id")).toString());
    // The same URL as before, with no new link asked for, so the refusal has to come from a check
    // made when the link is used.
    const HttpResponse after = sendTo("GET", link);
    EXPECT_EQ(after.status, 404);
    EXPECT_NE(after.body, QByteArray("seeded bytes"));
    // Alice's own link, made under her right, still serves her.
    const QUrl hers(call(alice, QStringLiteral("files-download"),
                         {{QStringLiteral("file_id"), id}, {QStringLiteral("disposition"), QStringLiteral("inline")}})
                        .value(QLatin1String("url"))
                        .toString());
    // Shows that the file itself is still there and that the 404 came from Bob's lost membership.
    EXPECT_EQ(sendTo("GET", hers).body, QByteArray("seeded bytes"));
}

TEST_F(StandInFilesTest, ALinkPreviewCardsPictureIsServed) {
    const QJsonObject answer = call(alice, QStringLiteral("link-preview"),
                                    {{QStringLiteral("action"), QStringLiteral("preview")},
                                     {QStringLiteral("urls"), QJsonArray{QStringLiteral("https://example.org/a")}}});
    const QString url =
        answer.value(QLatin1String("previews")).toArray().at(0).toObject().value(QLatin1String("image_url")).toString();
    const HttpResponse got = sendTo("GET", QUrl(url));
    // Asserted first, because the body of an error answer would only show up as a picture that
    // cannot be decoded.
    ASSERT_EQ(got.status, 200);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(got.body));
    EXPECT_EQ(picture.width(), 600);
}

// The demo organisation's files are in storage: Ben downloads the report, the photos' thumbnails
// and the GIF as a member of #general would.
TEST(DemoWorldFiles, TheSeededFilesAreServedToTheConversationsMembers) {
    // The path starts from an environment variable; where that is unset or wrong the open fails
    // and the test stops at the next line, before a backend is built from empty JSON.
    QFile f(qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/../../scripts/local/demo_world.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    test::WorldBackend backend(QJsonDocument::fromJson(f.readAll()).object());
    test::WorldClient ben{backend, QStringLiteral("ben@example.test"), QStringLiteral("ben-demo-pass")};
    const QList<QJsonObject> files = backend.world().rows(QStringLiteral("files"));
    // Pins the seed's contents: four files, two of them with thumbnails, as counted below. A
    // change to the demo data has to be matched here.
    ASSERT_EQ(files.size(), 4);
    QJsonArray withThumbnails;
    for (const QJsonObject &file : files) {
        const QString id = file.value(QLatin1String("id")).toString();
        const QJsonObject ask{{QStringLiteral("file_id"), id},
                              {QStringLiteral("disposition"), QStringLiteral("attachment")}};
        const QJsonObject link =
            test::await(ben.client->invokeFunction(QStringLiteral("files-download"), ask)).toObject();
        const QByteArray bytes = sendTo("GET", QUrl(link.value(QLatin1String("url")).toString())).body;
        // The size the row claims is checked against the bytes served, so a seed in which the two
        // disagree fails with the file's name.
        EXPECT_EQ(bytes.size(), qint64(file.value(QLatin1String("size_bytes")).toDouble()))
            << file.value(QLatin1String("file_name")).toString().toStdString();
        // Beyond the size, the content has to fit the declared type: a PDF starts with its
        // signature and an image decodes.
        const QString type = file.value(QLatin1String("content_type")).toString();
        if (type == QLatin1String("application/pdf")) {
            EXPECT_TRUE(bytes.startsWith("%PDF-"));
        }
        if (type.startsWith(QLatin1String("image/"))) {
            EXPECT_FALSE(QImage::fromData(bytes).isNull()) << type.toStdString();
        }
        // Collected for the request below and for the photo check at the end, which expects the
        // message's photos to be among them.
        if (file.value(QLatin1String("has_thumbnail")).toBool()) withThumbnails.append(id);
    }
    ASSERT_EQ(withThumbnails.size(), 2);
    // A list in file_ids is answered by a links object keyed by id, unlike the single file_id
    // above, which gives one url.
    const QJsonObject thumbAsk{{QStringLiteral("file_ids"), withThumbnails},
                               {QStringLiteral("variant"), QStringLiteral("thumbnail")}};
    const QJsonObject links =
        test::await(ben.client->invokeFunction(QStringLiteral("files-download"), thumbAsk))
            .toObject()
            .value(QLatin1String("links"))
            .toObject();
    // Asserted, because with fewer links the loop below would check fewer thumbnails and still
    // pass.
    ASSERT_EQ(links.size(), 2);
    for (const QString &id : links.keys()) {
        const QByteArray thumb =
            sendTo("GET", QUrl(links.value(id).toObject().value(QLatin1String("url")).toString())).body;
        EXPECT_FALSE(QImage::fromData(thumb, "JPEG").isNull());
    }
    // The offsite photos are the message's photo list, in its order, as the app reads it.
    const QJsonObject offsite =
        test::await(ben.client->from(QStringLiteral("messages"))
                        .select(QStringLiteral("file_id, message_files(file_id, position)"))
                        .eq(QStringLiteral("body"), QStringLiteral("Photos from the offsite"))
                        .single()
                        .execute())
            .toObject();
    // The single() call makes the answer an object rather than a list, so the embedded
    // message_files is read straight from it.
    const QJsonArray photos = offsite.value(QLatin1String("message_files")).toArray();
    ASSERT_EQ(photos.size(), 2);
    // The message's own file_id repeats the first photo of the list, and the second entry holds
    // position 1, so the order in the array follows position.
    EXPECT_EQ(photos[0].toObject().value(QLatin1String("file_id")), offsite.value(QLatin1String("file_id")));
    EXPECT_EQ(photos[1].toObject().value(QLatin1String("position")).toInt(), 1);
    for (const QJsonValue &p : photos) {
        EXPECT_TRUE(withThumbnails.contains(p.toObject().value(QLatin1String("file_id"))));
    }
}

}  // namespace
// Ben's profile picture in the demo organisation: Ada asks for it as his member picture (he has
// no picture of the organisation's own) and for his profile, and gets the same picture.
TEST(DemoWorldFiles, AMembersPictureIsTheirProfilesUnlessTheOrganisationHasOne) {
    QFile f(qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/../../scripts/local/demo_world.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    test::WorldBackend backend(QJsonDocument::fromJson(f.readAll()).object());
    test::WorldClient ada{backend, QStringLiteral("ada@example.test"), QStringLiteral("ada-demo-pass")};
    const QString ben = QStringLiteral("22222222-2222-4222-8222-222222222222");
    // Both items lead to one person: the first as a member, through id and user_id together, the
    // second as a profile, through id alone.
    const QJsonArray items{
        QJsonObject{{QStringLiteral("target"), QStringLiteral("org_member")},
                    {QStringLiteral("id"), QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa")},
                    {QStringLiteral("user_id"), ben}},
        QJsonObject{{QStringLiteral("target"), QStringLiteral("profile")}, {QStringLiteral("id"), ben}},
    };
    const QJsonArray answers =
        test::await(ada.client->invokeFunction(QStringLiteral("files-avatar"),
                                               QJsonObject{{QStringLiteral("action"), QStringLiteral("download")},
                                                           {QStringLiteral("items"), items}}))
            .toObject()
            .value(QLatin1String("items"))
            .toArray();
    ASSERT_EQ(answers.size(), 2);
    QList<QByteArray> pictures;
    for (const QJsonValue &a : answers) {
        const QString url = a.toObject().value(QLatin1String("url")).toString();
        // ASSERT returns from the test, so the comparisons after the loop run only with both
        // pictures in the list; pictures[1] would otherwise be out of range.
        ASSERT_FALSE(url.isEmpty()) << a.toObject().value(QLatin1String("target")).toString().toStdString();
        pictures << sendTo("GET", QUrl(url)).body;
    }
    // Without the decoding check two equal error bodies, or two empty ones, would pass as the same
    // picture.
    EXPECT_FALSE(QImage::fromData(pictures[0], "PNG").isNull());
    EXPECT_EQ(pictures[0], pictures[1]);
}

}  // namespace vantery
