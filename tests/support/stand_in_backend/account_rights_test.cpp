// What a member's right covers, held where it takes effect: storage keeps only the objects a
// row declares and a member's bytes within a bound; a link holds only while the right it was made
// under does; an account's deletion, a factor enrolled and the organisation's two-factor
// requirement each end exactly the sessions the service ends; a table read's range parameters
// are read as the service reads them.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include "tests/support/stand_in_backend/storage.h"
#include "tests/support/stand_in_backend/world_client.h"

namespace vantery::account_rights {
namespace {

using namespace test;

// Without braces, since the id is put as it is into storage keys and request paths.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// One reply in two forms. Bytes that are not JSON, such as a stored file, leave `body` an empty
// object, so the failure messages print `bytes` instead.
struct Answer {
    int status = 0;
    QJsonValue body;
    QByteArray bytes;
};

// A seeded backend with short ways to send it requests as a given session. Changes made through it
// are not undone, so a test makes a new one wherever the next case must start from the seed.
struct Rights {
    WorldBackend backend{orgWorldSeed()};

    // Makes a session directly, with no password request. Two calls for one user stand for two
    // devices of that account, which the session tests below depend on.
    QJsonObject session(const QString &user, const QString &aal = QStringLiteral("aal1")) {
        return backend.auth().newSession(user, aal);
    }
    QString token(const QString &user, const QString &aal = QStringLiteral("aal1")) {
        return session(user, aal).value(QLatin1String("access_token")).toString();
    }
    // Callers pass an empty `token` for a request that carries no sign-in, such as fetching a
    // signed link or trading a refresh token.
    Answer send(const QString &token, const QByteArray &method, const QString &target, const QByteArray &body = {},
                const QByteArray &contentType = "application/json") {
        const StandInReply reply = backend.answer(appRequest(backend, token, method, target, body, contentType));
        const QJsonDocument d = QJsonDocument::fromJson(reply.body);
        return {reply.status, d.isArray() ? QJsonValue(d.array()) : QJsonValue(d.object()), reply.body};
    }
    Answer json(const QString &token, const QByteArray &method, const QString &target, const QJsonObject &body) {
        return send(token, method, target, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    // A link's own path and query, as the member was handed it.
    static QString local(const QString &link) {
        const QUrl url(link);
        return url.path() + (url.hasQuery() ? QLatin1Char('?') + url.query(QUrl::FullyEncoded) : QString());
    }
    // The reply's signedURL is relative to the storage root, so the prefix is added to make it a
    // target for send(). Nothing is checked here: a refusal has no signedURL and gives back the
    // bare prefix.
    QString signLink(const QString &token, const QString &bucket, const QString &path) {
        const Answer a = json(token, "POST", QStringLiteral("/storage/v1/object/sign/%1/%2").arg(bucket, path),
                              {{QStringLiteral("expiresIn"), 3600}});
        return QStringLiteral("/storage/v1") + a.body.toObject().value(QLatin1String("signedURL")).toString();
    }
    // Ada's file in #general, as the app's upload leaves it: its row declares its key, type and size.
    QString adasFile(bool thumbnail) {
        const QString id = newId();
        // Written straight into the world, past the request checks, and without any stored object.
        // The size of 24 has to match the `pdf` buffer of the test that uploads to this key.
        backend.world().insert(QStringLiteral("files"),
                               QJsonObject{{QStringLiteral("id"), id},
                                           {QStringLiteral("org_id"), kOrgId},
                                           {QStringLiteral("conversation_id"), kGeneralId},
                                           {QStringLiteral("uploaded_by"), kAliceId},
                                           {QStringLiteral("file_name"), QStringLiteral("plan.pdf")},
                                           {QStringLiteral("content_type"), QStringLiteral("application/pdf")},
                                           {QStringLiteral("size_bytes"), 24},
                                           {QStringLiteral("status"), QStringLiteral("pending")},
                                           {QStringLiteral("has_thumbnail"), thumbnail},
                                           {QStringLiteral("storage_key"), kOrgId + QLatin1Char('/') + id}});
        return id;
    }
};

TEST(StandInAccountRights, StorageKeepsOnlyTheObjectsAFileRowDeclares) {
    Rights r;
    const QString ada = r.token(kAliceId);
    // Two rows that differ in has_thumbnail: the same `.thumbnail` suffix is refused under the
    // first and allowed under the second.
    const QString file = r.adasFile(false);
    const QString withThumbnail = r.adasFile(true);
    const QString key = kOrgId + QLatin1Char('/') + file;
    const QByteArray pdf(24, 'p');
    struct Case {
        const char *what;
        QString path;
        QByteArray type;
        QByteArray bytes;
        int status;
    };
    // 403 stands for a path no row declares, 400 for a declared path with the wrong type or size:
    // 25 bytes against the row's 24 gives 400. The order matters: for each path the refused
    // uploads come before the accepted one, because a refused case also checks that nothing is
    // stored there. The accepted thumbnail has 4 bytes, so a thumbnail is not held to the row's
    // size_bytes.
    const QList<Case> cases{
        {"beside: a name that starts with the file's id",
         kOrgId + QLatin1Char('/') + file + QStringLiteral(".setup.exe"), "application/x-msdownload", "MZ", 403},
        {"below: a name under the file's key", key + QStringLiteral("/setup.exe"), "application/x-msdownload", "MZ",
         403},
        {"deeper below", key + QStringLiteral("/deep/x2"), "application/octet-stream", QByteArray(4096, 'x'), 403},
        {"above: the organisation's folder", kOrgId + QStringLiteral("/x1"), "application/octet-stream", "x", 403},
        {"the thumbnail of a file with none", key + QStringLiteral(".thumbnail"), "image/jpeg", "jpg", 403},
        {"the file's own key, of another type", key, "application/x-msdownload", pdf, 400},
        {"the file's own key, of another size", key, "application/pdf", QByteArray(25, 'p'), 400},
        {"the file's own key, as declared", key, "application/pdf", pdf, 200},
        {"a thumbnail it declares, of another type",
         kOrgId + QLatin1Char('/') + withThumbnail + QStringLiteral(".thumbnail"), "application/x-msdownload", "MZ",
         400},
        {"a thumbnail it declares, of a picture's type",
         kOrgId + QLatin1Char('/') + withThumbnail + QStringLiteral(".thumbnail"), "image/webp", "webp", 200},
    };
    for (const Case &c : cases) {
        const Answer a = r.send(ada, "POST", QStringLiteral("/storage/v1/object/files/") + c.path, c.bytes, c.type);
        EXPECT_EQ(a.status, c.status) << c.what << " " << a.bytes.constData();
        if (c.status != 200) {
            // A refusal must also leave no object behind; the status alone would not show that.
            EXPECT_FALSE(r.backend.storage().object(QStringLiteral("files"), c.path)) << c.what;
        }
        // Nor through an upload link of one's own.
        const Answer link =
            r.send(ada, "POST", QStringLiteral("/storage/v1/object/upload/sign/files/") + c.path, {}, c.type);
        // The signing request carries none of the object's bytes, so it is held to the path rule
        // alone. For the 400 and 200 cases the link's status is left open.
        if (c.status == 403) {
            EXPECT_EQ(link.status, 403) << c.what;
        }
    }
    // Bob reads Ada's file, and writes nothing of it.
    const QString ben = r.token(kBobId);
    // Reads the object that the "as declared" case stored, so this has to follow the loop.
    EXPECT_EQ(r.send(ben, "GET", QStringLiteral("/storage/v1/object/authenticated/files/") + key).status, 200);
    EXPECT_EQ(
        r.send(ben, "POST", QStringLiteral("/storage/v1/object/files/") + key + QStringLiteral("/x"), "x", "text/plain")
            .status,
        403);
}

TEST(StandInAccountRights, AMembersStoredBytesAreBoundedAndGivenBackOnDelete) {
    Rights r;
    const QString ada = r.token(kAliceId);
    const QString ben = r.token(kBobId);
    // One buffer for every upload: the objects share it, so the test holds 2 MiB, not a gibibyte.
    const QByteArray picture(2 * 1024 * 1024, 'a');
    // Rounds down, so `fit` pictures stay within the bound and one more passes it, whatever the
    // constant is. With a bound of 1 GiB it would be 1073741824 / 2097152 = 512 pictures, a0 to
    // a511.
    const int fit = int(kStoredBytesPerMember / picture.size());
    // The index names the object, so a new index adds bytes, while an index used before would
    // address an object already there.
    const auto upload = [&](const QString &token, const QString &user, int i) {
        return r.send(token, "POST", QStringLiteral("/storage/v1/object/avatars/%1/a%2.png").arg(user).arg(i), picture,
                      "image/png");
    };
    // Stops at the first failure, as the checks below mean something only once the member has no
    // room for another picture.
    for (int i = 0; i < fit; ++i) ASSERT_EQ(upload(ada, kAliceId, i).status, 200) << i;
    const Answer past = upload(ada, kAliceId, fit);
    EXPECT_EQ(past.status, 413) << past.bytes.constData();
    // Replacing an object counts its new bytes only, and Ben's own bytes are his.
    EXPECT_EQ(
        r.send(ada, "PUT", QStringLiteral("/storage/v1/object/avatars/%1/a0.png").arg(kAliceId), picture, "image/png")
            .status,
        200);
    EXPECT_EQ(upload(ben, kBobId, 0).status, 200);
    // A deleted object gives its bytes back.
    EXPECT_EQ(r.send(ada, "DELETE", QStringLiteral("/storage/v1/object/avatars/%1/a3.png").arg(kAliceId)).status, 200);
    // The same name that was refused with 413 above now fits in the room a3 left, which brings the
    // count back to `fit` pictures.
    EXPECT_EQ(upload(ada, kAliceId, fit).status, 200);
    EXPECT_EQ(upload(ada, kAliceId, fit + 1).status, 413);
    // The bulk form names the bucket in the path and the objects in the body. It frees two
    // pictures, a4 and a5, of which the next upload uses one.
    EXPECT_EQ(r.send(ada, "DELETE", QStringLiteral("/storage/v1/object/avatars"),
                     QJsonDocument(QJsonObject{{QStringLiteral("prefixes"),
                                                QJsonArray{QStringLiteral("%1/a4.png").arg(kAliceId),
                                                           QStringLiteral("%1/a5.png").arg(kAliceId)}}})
                         .toJson())
                  .status,
              200);
    EXPECT_EQ(upload(ada, kAliceId, fit + 1).status, 200);
}

TEST(StandInAccountRights, ALinkHoldsOnlyWhileTheRightItWasMadeUnderDoes) {
    struct Case {
        const char *what;
        // Receives the session the link was made with, so that a case can end exactly that
        // session.
        std::function<void(Rights &, const QJsonObject &session)> change;
        QString aal;
        int status;  // of the link after the change
    };
    // Changes the organisation's row directly, after the link exists, so the link is judged by the
    // present rule and not by the one in force when it was signed.
    const auto requireTwoFactor = [](Rights &r, const QJsonObject &) {
        r.backend.world().update(QStringLiteral("orgs"), kOrgId,
                                 QJsonObject{{QStringLiteral("two_factor_required"), true}});
    };
    // The first case is the control: an unchanged world keeps the link at 200. The two cases after
    // it make the same change and differ only in the session's level, so that level alone decides
    // between 404 and 200.
    const QList<Case> cases{
        {"nothing changed", [](Rights &, const QJsonObject &) {}, QStringLiteral("aal1"), 200},
        {"two-factor required, made below aal2", requireTwoFactor, QStringLiteral("aal1"), 404},
        {"two-factor required, made at aal2", requireTwoFactor, QStringLiteral("aal2"), 200},
        {"the session signed out",
         [](Rights &r, const QJsonObject &s) {
             // Signs out with the link's own session, while the account keeps its place in the
             // channel: losing the session is enough to end the link.
             r.send(s.value(QLatin1String("access_token")).toString(), "POST",
                    QStringLiteral("/auth/v1/logout?scope=local"));
         },
         QStringLiteral("aal1"), 404},
        {"taken out of the channel",
         [](Rights &r, const QJsonObject &) {
             // Membership rows are removed by their own id, so the member's row is looked up by
             // user_id first.
             for (const QJsonObject &m : r.backend.world().conversationMembers(kGeneralId))
                 if (m.value(QLatin1String("user_id")) == kBobId)
                     r.backend.world().remove(QStringLiteral("conversation_members"),
                                              m.value(QLatin1String("id")).toString());
         },
         QStringLiteral("aal1"), 404},
    };
    for (const Case &c : cases) {
        Rights r;
        const QString file = newId();
        // The file is one member's and the link another's. The second reads it as a member of the
        // channel, which is the right that the last case takes away.
        seedStoredFile(r.backend, file, kGeneralId, kAliceId);
        const QJsonObject bens = r.session(kBobId, c.aal);
        const QString link = r.signLink(bens.value(QLatin1String("access_token")).toString(), QStringLiteral("files"),
                                        kOrgId + QLatin1Char('/') + file);
        // Fetched without a token, as the link is its own proof. The 200 before the change ties a
        // later 404 to the change.
        ASSERT_EQ(r.send({}, "GET", link).status, 200) << c.what;
        c.change(r, bens);
        const Answer after = r.send({}, "GET", link);
        EXPECT_EQ(after.status, c.status) << c.what << " " << after.bytes.constData();
    }
}

TEST(StandInAccountRights, EndingAnAccountsRightEndsExactlyTheSessionsTheServiceEnds) {
    // Asks the auth service about the token and touches no table. That tells a live session from
    // an ended one even where the organisation is closed to it, as in the last block.
    const auto reads = [](Rights &r, const QString &token) {
        return r.send(token, "GET", QStringLiteral("/auth/v1/user")).status == 200;
    };
    {  // Deleting an account ends every session of it, and no one else's.
        Rights r;
        // One session asks for the deletion, and the other must end with it.
        const QJsonObject one = r.session(kBobId), two = r.session(kBobId);
        const QString ada = r.token(kAliceId);
        const QString file = newId();
        seedStoredFile(r.backend, file, kGeneralId, kAliceId);
        // Made by the session that does not ask for the deletion, and to another member's file, so
        // its end follows from the account's end and not from the file's.
        const QString link = r.signLink(two.value(QLatin1String("access_token")).toString(), QStringLiteral("files"),
                                        kOrgId + QLatin1Char('/') + file);
        const Answer deleted = r.json(one.value(QLatin1String("access_token")).toString(), "POST",
                                      QStringLiteral("/functions/v1/account-delete"),
                                      {{QStringLiteral("password"), QStringLiteral("bob-pass-1")}});
        ASSERT_EQ(deleted.status, 200) << deleted.bytes.constData();
        // Both sessions go through the same list, so the one that made the request gets no
        // exception.
        for (const QJsonObject &s : {one, two}) {
            const QString token = s.value(QLatin1String("access_token")).toString();
            EXPECT_FALSE(reads(r, token));
            EXPECT_EQ(r.send(token, "GET", QStringLiteral("/rest/v1/orgs?select=id")).status, 401);
            // A token issued before the deletion must not write the profile back under the old id.
            EXPECT_EQ(
                r.json(token, "POST", QStringLiteral("/rest/v1/profiles"),
                       {{QStringLiteral("id"), kBobId}, {QStringLiteral("display_name"), QStringLiteral("Ghost")}})
                    .status,
                401);
            // Here and for the refresh below, the test fixes that the request is refused but not
            // with which status.
            EXPECT_NE(r.send(token, "POST", QStringLiteral("/storage/v1/object/avatars/%1/a.png").arg(kBobId), "png",
                             "image/png")
                          .status,
                      200);
            // Sent without an access token: the refresh token on its own must not bring the
            // session back.
            EXPECT_NE(r.json({}, "POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                             {{QStringLiteral("refresh_token"), s.value(QLatin1String("refresh_token"))}})
                          .status,
                      200);
        }
        EXPECT_EQ(r.send({}, "GET", link).status, 404);
        // The control: another account's session, made before the deletion, still answers.
        EXPECT_TRUE(reads(r, ada));
    }
    {  // Enrolling a factor ends no session: the account's devices are told on its channel, and
       // the one that enrolled goes on at aal2; a step-up later ends none either.
        Rights r;
        QStringList told;
        // The handler already in place is kept and called from the wrapper, so counting the
        // notices does not replace what they normally set off.
        const auto realtime = r.backend.auth().factorsChanged;
        r.backend.auth().factorsChanged = [&](const QString &user) {
            told.append(user);
            realtime(user);
        };
        // All three exist before the enrolment: the one that enrols, a second device of the same
        // account, and another account.
        const QString enrolling = r.token(kAliceId), other = r.token(kAliceId), bens = r.token(kBobId);
        // Serves both for enrolling and for a step-up. A challenge comes first, and its id has to
        // go back with the code.
        const auto verify = [&](const QString &token, const QString &factor, const QString &secret) {
            const QString challenge = r.send(token, "POST", QStringLiteral("/auth/v1/factors/%1/challenge").arg(factor))
                                          .body.toObject()
                                          .value(QLatin1String("id"))
                                          .toString();
            // The code is computed from the backend's clock, not the machine's. Microseconds are
            // divided down to seconds: 1700000000000000 becomes 1700000000.
            return r.json(token, "POST", QStringLiteral("/auth/v1/factors/%1/verify").arg(factor),
                          {{QStringLiteral("challenge_id"), challenge},
                           {QStringLiteral("code"), Auth::totpCode(secret, r.backend.world().nowMicros() / 1000000)}});
        };
        // Returns the factor's id and secret; the enrolment is complete only with the verify that
        // follows.
        const QJsonObject factor = r.json(enrolling, "POST", QStringLiteral("/auth/v1/factors"),
                                          {{QStringLiteral("factor_type"), QStringLiteral("totp")}})
                                       .body.toObject();
        const QString factorId = factor.value(QLatin1String("id")).toString();
        const QString secret = factor.value(QLatin1String("totp")).toObject().value(QLatin1String("secret")).toString();
        const Answer enrolled = verify(enrolling, factorId, secret);
        ASSERT_EQ(enrolled.status, 200) << enrolled.bytes.constData();
        // The verify's reply carries a new access token, and the session goes on under that one.
        const QString stepped = enrolled.body.toObject().value(QLatin1String("access_token")).toString();
        EXPECT_TRUE(reads(r, stepped)) << "the enrolling session goes on, at aal2";
        EXPECT_TRUE(reads(r, other)) << "the other session lives on";
        // Compares the whole list, so a second notice or one for another user would fail too.
        EXPECT_EQ(told, QStringList{kAliceId});
        EXPECT_TRUE(reads(r, bens)) << "another account's session is not touched";
        const QString later = r.token(kAliceId);
        // The clock may still be in the same TOTP step as at the enrolment. The code is then the
        // same one under a new challenge, and has to be accepted again.
        ASSERT_EQ(verify(later, factorId, secret).status, 200);
        EXPECT_TRUE(reads(r, stepped) && reads(r, other)) << "a step-up signs nobody out";
        EXPECT_EQ(told.size(), 1) << "a step-up enrols nothing";
    }
    {  // The organisation's two-factor requirement closes it to sessions below aal2, and ends none.
        Rights r;
        // Two sessions of one user, made before the requirement is set, so they differ in level
        // alone.
        const QString low = r.token(kBobId), high = r.token(kBobId, QStringLiteral("aal2"));
        r.backend.world().update(QStringLiteral("orgs"), kOrgId,
                                 QJsonObject{{QStringLiteral("two_factor_required"), true}});
        EXPECT_TRUE(reads(r, low));
        // The session is alive, as the line above shows, yet sees no conversation. The aal2
        // session of the same user sees one, so the 0 comes from the level and not from an empty
        // seed.
        EXPECT_EQ(r.send(low, "GET", QStringLiteral("/rest/v1/conversations?select=id")).body.toArray().size(), 0);
        EXPECT_EQ(r.send(high, "GET", QStringLiteral("/rest/v1/conversations?select=id")).body.toArray().size(), 1);
    }
}

TEST(StandInAccountRights, RangeParametersAreReadAsTheServiceReadsThem) {
    Rights r;
    const QString ada = r.token(kAliceId);
    struct Case {
        const char *query;
        int status;
        const char *code;  // of a refusal
        int rows;          // of an answer
    };
    // A negative limit has a code of its own, PGRST103; a negative offset and text that is not a
    // whole number get PGRST100. An empty value is refused, not taken as absent. The largest
    // signed 64-bit number is a valid offset that finds no rows, while the 20-digit one does not
    // fit and is refused. Two rows for limit=2 but one with offset=1 added mean that this member
    // sees exactly two conversations.
    const QList<Case> cases{
        {"limit=-5", 400, "PGRST103", 0},
        {"offset=-3", 400, "PGRST100", 0},
        {"limit=abc", 400, "PGRST100", 0},
        {"limit=1.5", 400, "PGRST100", 0},
        {"offset=99999999999999999999", 400, "PGRST100", 0},
        {"limit=", 400, "PGRST100", 0},
        {"limit=0", 200, "", 0},
        {"limit=2", 200, "", 2},
        {"limit=2&offset=1", 200, "", 1},
        {"offset=9223372036854775807", 200, "", 0},
    };
    for (const Case &c : cases) {
        // Ordered by id so that an offset skips a definite row. The case's text goes into the
        // query as written, so malformed values arrive unchanged.
        const Answer a =
            r.send(ada, "GET", QStringLiteral("/rest/v1/conversations?select=id&order=id&") + QLatin1String(c.query));
        EXPECT_EQ(a.status, c.status) << c.query << " " << a.bytes.constData();
        if (c.status == 200) {
            EXPECT_EQ(a.body.toArray().size(), c.rows) << c.query;
        } else {
            const QJsonObject e = a.body.toObject();
            EXPECT_EQ(e.value(QLatin1String("code")).toString(), QLatin1String(c.code)) << c.query;
            // Only presence is checked, so a null value passes: a client can count on these keys
            // in any of these refusals.
            for (const char *key : {"message", "details", "hint"})
                EXPECT_TRUE(e.contains(QLatin1String(key))) << c.query;
        }
    }
}

}  // namespace
}  // namespace vantery::account_rights
