// The stand-in's apps procedures refuse what the service refuses: every admin call below the
// second factor, members that are not admins, names and events the rules do not allow; apps
// join channels only on the channel's rules; and a webhook never reaches a private address, a
// port other than 443 or plain http, whatever the name resolves to at the time.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QMessageAuthenticationCode>

#include "tests/support/stand_in_backend/app_webhooks.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "vantery/core/errors/backend_exceptions.h"

namespace vantery {
namespace {

using test::kGeneralId;
using test::kOrgId;

using test::kBoardId;

class StandInApps : public ::testing::Test {
protected:
    // A fixture member, so it outlives the clients, which the tests make as locals.
    test::WorldBackend backend{test::orgWorldSeed()};

    // The refusal's message (its code before the colon), or "ok".
    static QString outcome(test::WorldClient &who, const QString &rpc, const QJsonObject &params, QJsonValue *answer = nullptr) {
        try {
            const QJsonValue got = test::await(who.client->rpc(rpc, params));
            // Written only on success: after a refusal the caller's variable still holds what an
            // earlier call put there.
            if (answer) *answer = got;
            return QStringLiteral("ok");
        } catch (const PostgrestException &e) {
            return e.message.section(QLatin1Char(':'), 0, 0);
        }
    }
    // Signs in and steps the session up with a TOTP factor: the account's verified one, else a new one.
    std::unique_ptr<test::WorldClient> steppedUp(const QString &email, const QString &password) {
        // Signing in comes first, since enrolling, the challenge and the verification all run on
        // this client's own session.
        auto who = std::make_unique<test::WorldClient>(backend, email, password);
        QString factor;
        QString secret;
        // Takes the id and the secret together, from a verified factor only; an enrolment that was
        // not finished has another status and is passed over. This lets a second sign-in of the
        // same account reuse the factor set up by the first.
        for (const test::Factor &f : backend.world().userByEmail(email)->factors) {
            if (f.status == QLatin1String("verified")) std::tie(factor, secret) = std::make_pair(f.id, f.secret);
        }
        if (factor.isEmpty()) {
            const QJsonObject enrolled =
                test::await(who->client->auth().mfaEnroll(QJsonObject{{QStringLiteral("factor_type"), QStringLiteral("totp")}}));
            factor = enrolled.value(QLatin1String("id")).toString();
            // The enrolment answer carries the secret under "totp"; the code below cannot be
            // computed without it.
            secret = enrolled.value(QLatin1String("totp")).toObject().value(QLatin1String("secret")).toString();
        }
        const QString challenge = test::await(who->client->auth().mfaChallenge(factor)).value(QLatin1String("id")).toString();
        // The code is made from the world's clock and not the machine's, so it still fits after a
        // test has moved time. The clock counts microseconds, hence the division down to the
        // seconds TOTP works with.
        test::await(who->client->auth().mfaVerify(factor, challenge, test::Auth::totpCode(secret, backend.world().nowMicros() / 1000000)));
        return who;
    }
    // The two scopes cover the default event, app.mentioned. They do not cover call events, so a
    // draft with call.started is refused for its event.
    static QJsonObject draft(const QString &name, QJsonArray events = {QStringLiteral("app.mentioned")}) {
        return QJsonObject{{QStringLiteral("p_org"), kOrgId},
                           {QStringLiteral("p_name"), name},
                           {QStringLiteral("p_description"), QString()},
                           {QStringLiteral("p_scopes"), QJsonArray{QStringLiteral("mentions:read"), QStringLiteral("messages:write")}},
                           {QStringLiteral("p_events"), events},
                           {QStringLiteral("p_channel_policy"), QStringLiteral("members")},
                           {QStringLiteral("p_delivery"), QStringLiteral("webhook")}};
    }
};

TEST_F(StandInApps, AdminCallsNeedAnAdminAtTheSecondFactor) {
    test::WorldClient alice(backend, test::aliceEmail(), QStringLiteral("alice-pass-1"));
    const QJsonObject org{{QStringLiteral("p_org"), kOrgId}};
    // Alice lacks only the second factor. Bob, also at the first level, gets not_allowed for the
    // same call, so the role is judged before the factor.
    EXPECT_EQ(outcome(alice, QStringLiteral("org_apps_admin"), org), QStringLiteral("aal2_required"));
    EXPECT_EQ(outcome(alice, QStringLiteral("create_app"), draft(QStringLiteral("Deploy bot"))), QStringLiteral("aal2_required"));
    test::WorldClient bob(backend, test::bobEmail(), QStringLiteral("bob-pass-1"));
    EXPECT_EQ(outcome(bob, QStringLiteral("org_apps_admin"), org), QStringLiteral("not_allowed"));

    auto stepped = steppedUp(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    QJsonValue made;
    ASSERT_EQ(outcome(*stepped, QStringLiteral("create_app"), draft(QStringLiteral("Deploy bot")), &made), QStringLiteral("ok"));
    const QString appId = made.toObject().value(QLatin1String("id")).toString();
    // The draft did not ask for channels:read; the installation has it in addition, at the head of
    // the list.
    EXPECT_EQ(made.toObject().value(QLatin1String("installation")).toObject().value(QLatin1String("scopes")).toArray().first(),
              QStringLiteral("channels:read"));
    // Names are compared without regard to case: with "Deploy bot" there, "deploy BOT" is taken.
    EXPECT_EQ(outcome(*stepped, QStringLiteral("create_app"), draft(QStringLiteral("deploy BOT"))), QStringLiteral("name_taken"));
    // Reserved as written and as they read: a Cyrillic letter, a fullwidth one, "rn" for "m".
    for (const QString &name :
         {QStringLiteral("Admin tools"), QString::fromUtf8("V\u0430ntery"), QString::fromUtf8("V\u0430ntery Bot"),
          QString::fromUtf8("\uff36antery"), QStringLiteral("Adrnin tools"), QString::fromUtf8("S\u0443stem")})
        EXPECT_EQ(outcome(*stepped, QStringLiteral("create_app"), draft(name)), QStringLiteral("name_reserved"))
            << name.toStdString();
    // A word that only begins like one stays free.
    EXPECT_EQ(outcome(*stepped, QStringLiteral("create_app"), draft(QStringLiteral("Helpful bot"))),
              QStringLiteral("ok"));
    // A single letter is too little for a name.
    EXPECT_EQ(outcome(*stepped, QStringLiteral("create_app"), draft(QStringLiteral("x"))), QStringLiteral("invalid_name"));
    // A name that does not show as written: blank padding, fillers, a line separator, stacked
    // invisible characters.
    for (const QString &name : {QStringLiteral("Ben") + QString(30, QChar(0x3000)) + QStringLiteral("(member)"),
                                QStringLiteral("Ben  bot"), QStringLiteral("Ben") + QString(3, QChar(0x3164)) + QStringLiteral("bot"),
                                QStringLiteral("Ben") + QChar(0x2028) + QStringLiteral("bot"),
                                QStringLiteral("Be") + QString(20, QChar(0x200B)) + QStringLiteral("n")})
        EXPECT_EQ(outcome(*stepped, QStringLiteral("create_app"), draft(name)), QStringLiteral("invalid_name")) << name.toStdString();
    // The name is free and well formed, so the event decides: neither mentions:read nor
    // messages:write covers call.started.
    EXPECT_EQ(outcome(*stepped, QStringLiteral("create_app"), draft(QStringLiteral("Call bot"), {QStringLiteral("call.started")})),
              QStringLiteral("event_needs_scope"));
    // A token leaves the server once: the list afterwards holds only its hint.
    QJsonValue token;
    ASSERT_EQ(outcome(*stepped, QStringLiteral("create_app_token"), {{QStringLiteral("p_app"), appId}}, &token), QStringLiteral("ok"));
    const QString value = token.toObject().value(QLatin1String("token")).toString();
    // The prefix check also makes sure that the value is not empty. The listing is searched for it
    // below, and an empty string would be found in anything.
    EXPECT_TRUE(value.startsWith(QStringLiteral("vta_")));
    // A second create is refused while the app has a token; a replacement comes through
    // rotate_app_token.
    EXPECT_EQ(outcome(*stepped, QStringLiteral("create_app_token"), {{QStringLiteral("p_app"), appId}}), QStringLiteral("app_token_exists"));
    QJsonValue tokens;
    ASSERT_EQ(outcome(*stepped, QStringLiteral("app_tokens_admin"), {{QStringLiteral("p_app"), appId}}, &tokens), QStringLiteral("ok"));
    // The whole answer is searched as text, so the token would be found under whatever field it
    // sat.
    EXPECT_FALSE(QString::fromUtf8(QJsonDocument(tokens.toArray()).toJson()).contains(value));
    // Five hours is not an accepted overlap. One hour is: the app API test rotates with it.
    EXPECT_EQ(outcome(*stepped, QStringLiteral("rotate_app_token"), {{QStringLiteral("p_app"), appId}, {QStringLiteral("p_overlap_hours"), 5}}),
              QStringLiteral("invalid_overlap"));
    // The app's admin state is not in the mirrored rows any member reads.
    for (const QJsonObject &row : backend.world().rows(QStringLiteral("app_installations")))
        EXPECT_FALSE(row.contains(QStringLiteral("webhook_url")));
    // Adding to channels: not without being in a private channel, only admins in an org-wide one.
    const QJsonObject inGeneral{{QStringLiteral("p_conversation_id"), kGeneralId}, {QStringLiteral("p_app_id"), appId}};
    const QJsonObject inBoard{{QStringLiteral("p_conversation_id"), kBoardId}, {QStringLiteral("p_app_id"), appId}};
    // Bob meets two different rules. He is not in the board channel, so he may not touch its apps;
    // #general is open to him, but adding there is for admins.
    EXPECT_EQ(outcome(bob, QStringLiteral("add_app_to_channel"), inBoard), QStringLiteral("channel_not_allowed"));
    EXPECT_EQ(outcome(bob, QStringLiteral("add_app_to_channel"), inGeneral), QStringLiteral("org_wide_admins_only"));
    // From here on the app is in #general, so the removals below are refused because of who asks,
    // not for lack of anything to remove.
    EXPECT_EQ(outcome(*stepped, QStringLiteral("add_app_to_channel"), inGeneral), QStringLiteral("ok"));
    EXPECT_EQ(outcome(bob, QStringLiteral("remove_app_from_channel"), inGeneral), QStringLiteral("channel_not_allowed"));
    // Gina is a guest. With the arguments that got Bob a channel rule she gets guest_not_allowed,
    // so being a guest is judged before the channel.
    test::WorldClient gina(backend, QStringLiteral("gina@example.test"), QStringLiteral("gina-pass-1"));
    EXPECT_EQ(outcome(gina, QStringLiteral("add_app_to_channel"), inGeneral), QStringLiteral("guest_not_allowed"));
    EXPECT_EQ(outcome(gina, QStringLiteral("remove_app_from_channel"), inGeneral), QStringLiteral("guest_not_allowed"));
    ASSERT_EQ(outcome(*stepped, QStringLiteral("set_app_disabled"), {{QStringLiteral("p_app"), appId}, {QStringLiteral("p_disabled"), true}}),
              QStringLiteral("ok"));
    // Alice may add apps to the board, as the next test does, so only the disabled state stops her
    // here.
    EXPECT_EQ(outcome(*stepped, QStringLiteral("add_app_to_channel"), inBoard), QStringLiteral("app_disabled"));
}

// Given messages:read, an app in a private channel asks there and the channel says so; only the
// channel's members see and answer the ask, and each answer is a line of its own.
TEST_F(StandInApps, ReadingAPrivateChannelWaitsForOneOfItsMembers) {
    auto alice = steppedUp(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    test::WorldClient bob(backend, test::bobEmail(), QStringLiteral("bob-pass-1"));
    QJsonValue made;
    ASSERT_EQ(outcome(*alice, QStringLiteral("create_app"), draft(QStringLiteral("Deploy bot")), &made), QStringLiteral("ok"));
    const QString appId = made.toObject().value(QLatin1String("id")).toString();
    const QJsonObject inBoard{{QStringLiteral("p_conversation_id"), kBoardId}, {QStringLiteral("p_app_id"), appId}};
    // The app joins with mentions:read and messages:write only, so the ask further down comes from
    // the change of scopes and not from joining.
    ASSERT_EQ(outcome(*alice, QStringLiteral("add_app_to_channel"), inBoard), QStringLiteral("ok"));
    const QJsonObject org{{QStringLiteral("p_org"), kOrgId}};
    QJsonValue asks;
    ASSERT_EQ(outcome(*alice, QStringLiteral("app_access_requests"), org, &asks), QStringLiteral("ok"));
    EXPECT_TRUE(asks.toArray().isEmpty()) << "an app that does not read messages asks nothing";

    // Counts the board channel's event lines of one type straight from the table, whoever may read
    // them. Each comparison adds 0 or 1.
    auto accessLines = [&](const QString &type) {
        int n = 0;
        for (const QJsonObject &m : backend.world().rows(QStringLiteral("messages")))
            n += m.value(QLatin1String("conversation_id")).toString() == kBoardId &&
                 m.value(QLatin1String("event")).toObject().value(QLatin1String("type")).toString() == type;
        return n;
    };
    // The draft's two scopes plus messages:read; the events stay the same.
    const QJsonObject reading{{QStringLiteral("p_app"), appId},
                              {QStringLiteral("p_scopes"), QJsonArray{QStringLiteral("mentions:read"), QStringLiteral("messages:read"),
                                                                      QStringLiteral("messages:write")}},
                              {QStringLiteral("p_events"), QJsonArray{QStringLiteral("app.mentioned")}}};
    ASSERT_EQ(outcome(*alice, QStringLiteral("set_app_scopes"), reading), QStringLiteral("ok"));
    // Saved a second time on purpose: the repeat must add neither an ask nor another line in the
    // channel.
    ASSERT_EQ(outcome(*alice, QStringLiteral("set_app_scopes"), reading), QStringLiteral("ok"));
    ASSERT_EQ(outcome(*alice, QStringLiteral("app_access_requests"), org, &asks), QStringLiteral("ok"));
    ASSERT_EQ(asks.toArray().size(), 1) << "one ask, however often the scope is saved";
    EXPECT_EQ(asks.toArray().first().toObject().value(QLatin1String("state")).toString(), QStringLiteral("pending"));
    EXPECT_EQ(accessLines(QStringLiteral("app_access_requested")), 1);
    QJsonValue overview;
    ASSERT_EQ(outcome(*alice, QStringLiteral("org_apps_admin"), org, &overview), QStringLiteral("ok"));
    // Starts at -1 so that an app missing from the overview fails. A missing count also fails, as
    // toInt() makes it 0 and 1 is expected.
    int pending = -1;
    for (const QJsonValue &a : overview.toObject().value(QLatin1String("apps")).toArray())
        if (a.toObject().value(QLatin1String("id")).toString() == appId)
            pending = a.toObject().value(QLatin1String("access")).toObject().value(QLatin1String("pending")).toInt();
    EXPECT_EQ(pending, 1) << "the app's page counts the ask";

    const QJsonObject deny{{QStringLiteral("p_app"), appId}, {QStringLiteral("p_conversation"), kBoardId}, {QStringLiteral("p_allow"), false}};
    const QJsonObject allow{{QStringLiteral("p_app"), appId}, {QStringLiteral("p_conversation"), kBoardId}, {QStringLiteral("p_allow"), true}};
    ASSERT_EQ(outcome(bob, QStringLiteral("app_access_requests"), org, &asks), QStringLiteral("ok"));
    EXPECT_TRUE(asks.toArray().isEmpty()) << "not a member of the channel: not his to see";
    EXPECT_EQ(outcome(bob, QStringLiteral("confirm_app_access"), allow), QStringLiteral("channel_not_allowed"));
    // Read from the world and not through Bob's listing, which is empty for him whether or not the
    // ask still exists. His refused answer must leave it in place.
    EXPECT_TRUE(backend.world().rows(QStringLiteral("app_access_requests")).size() == 1);

    QJsonValue changed;
    // A denial does not close the ask: it stays listed as "denied" and can still be allowed, which
    // the steps below do. Only then does it leave the list.
    ASSERT_EQ(outcome(*alice, QStringLiteral("confirm_app_access"), deny, &changed), QStringLiteral("ok"));
    EXPECT_TRUE(changed.toObject().value(QLatin1String("changed")).toBool());
    ASSERT_EQ(outcome(*alice, QStringLiteral("app_access_requests"), org, &asks), QStringLiteral("ok"));
    EXPECT_EQ(asks.toArray().first().toObject().value(QLatin1String("state")).toString(), QStringLiteral("denied"));
    EXPECT_EQ(accessLines(QStringLiteral("app_access_denied")), 1);
    ASSERT_EQ(outcome(*alice, QStringLiteral("confirm_app_access"), allow, &changed), QStringLiteral("ok"));
    ASSERT_EQ(outcome(*alice, QStringLiteral("app_access_requests"), org, &asks), QStringLiteral("ok"));
    EXPECT_TRUE(asks.toArray().isEmpty()) << "an allowed ask is no longer listed";
    EXPECT_EQ(accessLines(QStringLiteral("app_access_allowed")), 1);
    // Allowing what is already allowed is no refusal: the call answers ok and says through
    // "changed" that nothing happened.
    ASSERT_EQ(outcome(*alice, QStringLiteral("confirm_app_access"), allow, &changed), QStringLiteral("ok"));
    EXPECT_FALSE(changed.toObject().value(QLatin1String("changed")).toBool());
    // The table itself is closed to Bob as well, checked here with a row that names no channel.
    EXPECT_FALSE(backend.world().canRead(test::kBobId, QStringLiteral("app_access_requests"), QJsonObject{}));
}

// A member whose name reads like an app's, case and punctuation aside, is a name conflict an
// admin at the second factor sees; members see nothing.
// An app's token is checked on each call of the app API as the service does (revoked, past the
// end of a rotation, app off, scope, channel); every call of a known token is logged, like ones of
// a minute on one row, and only admins of the app's organisation read the log.
TEST_F(StandInApps, TheAppApiRefusesWhatTheServiceRefusesAndLogsEachCall) {
    auto alice = steppedUp(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    // Each call a minute after the last unless it is meant to share the minute.
    qint64 clock = backend.world().nowMicros();
    // The world asks for the time through this function, so time stands still until the test adds
    // to the variable. That makes the minutes of the log and the hour of the overlap exact.
    backend.world().setClock([&clock] { return clock; });
    // Holds for one call: post() sets it back to false, so it has to be set again before each call
    // that should stay in the minute.
    bool sameMinute = false;
    QJsonValue made;
    ASSERT_EQ(outcome(*alice, QStringLiteral("create_app"), draft(QStringLiteral("Deploy bot")), &made), QStringLiteral("ok"));
    const QString appId = made.toObject().value(QLatin1String("id")).toString();
    const QJsonObject app{{QStringLiteral("p_app"), appId}};
    QJsonValue token;
    ASSERT_EQ(outcome(*alice, QStringLiteral("create_app_token"), app, &token), QStringLiteral("ok"));
    const QByteArray first = token.toObject().value(QLatin1String("token")).toString().toLatin1();
    ASSERT_EQ(outcome(*alice, QStringLiteral("add_app_to_channel"),
                      {{QStringLiteral("p_conversation_id"), kGeneralId}, {QStringLiteral("p_app_id"), appId}}),
              QStringLiteral("ok"));
    // Builds the request by hand and gives it to the app API's handler directly. Status and error
    // code come back as one string, such as "403 app_disabled" or "200 ok", so one comparison
    // covers both.
    auto post = [&](const QByteArray &secret, const QString &channel, const QString &text = QStringLiteral("Deployed."),
                    const QString &method = QStringLiteral("messages.post")) {
        test::StandInRequest r;
        r.method = "POST";
        r.path = QStringLiteral("/functions/v1/app-api");
        r.headers.insert("authorization", "Bearer " + secret);
        // More than a minute, so a call cannot share a log row with the one before it unless the
        // test asks for that.
        if (!sameMinute) clock += qint64(61) * 1000000;
        sameMinute = false;
        r.body = QJsonDocument(QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("channel_id"), channel},
                                           {QStringLiteral("text"), text}})
                     .toJson();
        const test::StandInReply reply = backend.apps().api(r);
        // A successful reply has no error object. Each missing step gives an empty value and the
        // last an empty string, which is shown as "ok".
        const QString code =
            QJsonDocument::fromJson(reply.body).object().value(QLatin1String("error")).toObject().value(QLatin1String("code")).toString();
        return QStringLiteral("%1 %2").arg(reply.status).arg(code.isEmpty() ? QStringLiteral("ok") : code).trimmed();
    };
    // Messages posted by an app carry its id and an explicit null as sender_id. isNull() is false
    // for a field that is absent, so the null has to be there.
    auto posted = [&] {
        int n = 0;
        for (const QJsonObject &m : backend.world().rows(QStringLiteral("messages")))
            n += m.value(QLatin1String("app_id")).toString() == appId && m.value(QLatin1String("sender_id")).isNull();
        return n;
    };
    // A made-up token and an empty one get the same answer. Neither leads to an app, so neither
    // shows in the app's log below.
    EXPECT_EQ(post("vta_never-made", kGeneralId), QStringLiteral("401 invalid_token"));
    EXPECT_EQ(post("", kGeneralId), QStringLiteral("401 invalid_token"));
    EXPECT_EQ(post(first, kGeneralId), QStringLiteral("200 ok"));
    // The second post stays in the first one's minute: both arrive as messages, but the log counts
    // them on one row.
    sameMinute = true;
    EXPECT_EQ(post(first, kGeneralId), QStringLiteral("200 ok"));
    EXPECT_EQ(posted(), 2);
    // The app was added to #general only.
    EXPECT_EQ(post(first, kBoardId), QStringLiteral("403 not_in_channel"));
    // Blanks alone are no text.
    EXPECT_EQ(post(first, kGeneralId, QStringLiteral("  ")), QStringLiteral("400 invalid_text"));
    // The text is empty here too, yet the answer is about the method, so the method is judged
    // before its arguments.
    EXPECT_EQ(post(first, kGeneralId, {}, QStringLiteral("files.delete")), QStringLiteral("404 unknown_method"));
    // Without messages:write the token no longer posts.
    ASSERT_EQ(outcome(*alice, QStringLiteral("set_app_scopes"),
                      {{QStringLiteral("p_app"), appId}, {QStringLiteral("p_scopes"), QJsonArray{QStringLiteral("mentions:read")}},
                       {QStringLiteral("p_events"), QJsonArray{QStringLiteral("app.mentioned")}}}),
              QStringLiteral("ok"));
    // The token is valid and the app is still in the channel; only the scope is gone, because the
    // set that was saved replaced the old one whole.
    EXPECT_EQ(post(first, kGeneralId), QStringLiteral("403 scope_missing"));
    // Gives messages:write back, so that the next refusal can only come from the app being off.
    ASSERT_EQ(outcome(*alice, QStringLiteral("set_app_scopes"),
                      {{QStringLiteral("p_app"), appId}, {QStringLiteral("p_scopes"), QJsonArray{QStringLiteral("mentions:read"), QStringLiteral("messages:write")}},
                       {QStringLiteral("p_events"), QJsonArray{QStringLiteral("app.mentioned")}}}),
              QStringLiteral("ok"));
    ASSERT_EQ(outcome(*alice, QStringLiteral("set_app_disabled"), {{QStringLiteral("p_app"), appId}, {QStringLiteral("p_disabled"), true}}),
              QStringLiteral("ok"));
    EXPECT_EQ(post(first, kGeneralId), QStringLiteral("403 app_disabled"));
    // Switched on again for the rotation. The same token works again afterwards, so switching an
    // app off does not use up its token.
    ASSERT_EQ(outcome(*alice, QStringLiteral("set_app_disabled"), {{QStringLiteral("p_app"), appId}, {QStringLiteral("p_disabled"), false}}),
              QStringLiteral("ok"));
    // A rotation: both tokens work for the overlap, the old one not after it.
    QJsonValue rotated;
    ASSERT_EQ(outcome(*alice, QStringLiteral("rotate_app_token"), {{QStringLiteral("p_app"), appId}, {QStringLiteral("p_overlap_hours"), 1}},
                      &rotated),
              QStringLiteral("ok"));
    const QByteArray second = rotated.toObject().value(QLatin1String("token")).toString().toLatin1();
    EXPECT_EQ(post(first, kGeneralId), QStringLiteral("200 ok"));
    // The post above came 61 seconds into the overlap. Adding 3600 here and the 61 that post()
    // adds puts the next one at 3722 seconds, past the one hour given.
    clock += qint64(3600) * 1000000;
    EXPECT_EQ(post(first, kGeneralId), QStringLiteral("401 token_expired"));
    // Shows that the refusal just before was about the old token and not about the app.
    EXPECT_EQ(post(second, kGeneralId), QStringLiteral("200 ok"));
    // Alice's session ended within the hour.
    alice = steppedUp(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    QJsonValue tokens;
    ASSERT_EQ(outcome(*alice, QStringLiteral("app_tokens_admin"), app, &tokens), QStringLiteral("ok"));
    // Both tokens have made calls by now. A token never used would have no string here.
    for (const QJsonValue &t : tokens.toArray()) EXPECT_TRUE(t.toObject().value(QLatin1String("last_used_at")).isString());
    for (const QJsonValue &t : tokens.toArray()) {
        // Picks the token made by the rotation: it is active and has no end, while the old one
        // keeps the expires_at that the rotation gave it. The listing supplies the id, since
        // revoking goes by id and the listing never shows the token.
        if (t.toObject().value(QLatin1String("status")).toString() == QLatin1String("active") &&
            !t.toObject().value(QLatin1String("expires_at")).isString()) {
            ASSERT_EQ(outcome(*alice, QStringLiteral("revoke_app_token"), {{QStringLiteral("p_token"), t.toObject().value(QLatin1String("id"))}}),
                      QStringLiteral("ok"));
        }
    }
    EXPECT_EQ(post(second, kGeneralId), QStringLiteral("401 token_revoked"));

    // The log: newest first; the two posts of the first minute share a row.
    auto page = [&](QJsonValue beforeAt, QJsonValue beforeId, int limit) {
        // beforeAt and beforeId form one cursor: both null for the newest rows, or both taken from
        // the "next" of the page before.
        QJsonValue answer;
        EXPECT_EQ(outcome(*alice, QStringLiteral("app_calls_admin"),
                          {{QStringLiteral("p_app"), appId}, {QStringLiteral("p_before_at"), beforeAt},
                           {QStringLiteral("p_before_id"), beforeId}, {QStringLiteral("p_limit"), limit}},
                          &answer),
                  QStringLiteral("ok"));
        return answer.toObject();
    };
    // A limit of 50 takes the whole log in one page; the reading in small pages below is measured
    // against this one.
    const QJsonArray all = page(QJsonValue::Null, QJsonValue::Null, 50).value(QLatin1String("items")).toArray();
    QStringList seen;
    for (const QJsonValue &c : all) {
        const QJsonObject o = c.toObject();
        // One string per row: status, code, repeats. A successful call has an empty code, which
        // leaves two blanks, as in "200  1".
        seen << QStringLiteral("%1 %2 %3").arg(o.value(QLatin1String("status")).toInt()).arg(o.value(QLatin1String("error_code")).toString())
                    .arg(o.value(QLatin1String("repeats")).toInt());
    }
    EXPECT_EQ(seen, (QStringList{QStringLiteral("401 token_revoked 1"), QStringLiteral("200  1"), QStringLiteral("401 token_expired 1"),
                                 QStringLiteral("200  1"), QStringLiteral("403 app_disabled 1"), QStringLiteral("403 scope_missing 1"),
                                 QStringLiteral("404 unknown_method 1"), QStringLiteral("400 invalid_text 1"),
                                 QStringLiteral("403 not_in_channel 1"), QStringLiteral("200  2")}))
        << "a token no app has is logged under none: " << seen.join(QLatin1Char('|')).toStdString();
    // Eleven calls were made with a token the app has. The two in the same minute share a row,
    // which makes ten. The ASSERT also covers last() below.
    ASSERT_EQ(all.size(), 10);
    // The oldest row names its target the way a reader knows it, not by the channel's id.
    EXPECT_EQ(all.last().toObject().value(QLatin1String("targets")).toArray(), (QJsonArray{QStringLiteral("#general")}));
    // Pages of 4 give the same rows, each once, and the last page has no next.
    QStringList paged;
    QJsonValue at = QJsonValue::Null, id = QJsonValue::Null;
    // Ten rows at four a page come as 4, 4 and 2, so the third page has no "next" and the loop
    // ends there. The bound of five stops a cursor that does not come to an end.
    for (int i = 0; i < 5; ++i) {
        const QJsonObject p = page(at, id, 4);
        for (const QJsonValue &c : p.value(QLatin1String("items")).toArray()) paged << c.toObject().value(QLatin1String("id")).toString();
        if (!p.value(QLatin1String("next")).isObject()) break;
        at = p.value(QLatin1String("next")).toObject().value(QLatin1String("at"));
        id = p.value(QLatin1String("next")).toObject().value(QLatin1String("id"));
    }
    QStringList ids;
    for (const QJsonValue &c : all) ids << c.toObject().value(QLatin1String("id")).toString();
    // Compares the order as well, so a row repeated or skipped where two pages meet shows up.
    EXPECT_EQ(paged, ids);
    test::WorldClient bob(backend, test::bobEmail(), QStringLiteral("bob-pass-1"));
    EXPECT_EQ(outcome(bob, QStringLiteral("app_calls_admin"),
                      {{QStringLiteral("p_app"), appId}, {QStringLiteral("p_before_at"), QJsonValue::Null},
                       {QStringLiteral("p_before_id"), QJsonValue::Null}, {QStringLiteral("p_limit"), 50}}),
              QStringLiteral("not_allowed"));
    // The log keeps the latest calls: a token's calls naming made-up methods do not grow it for good.
    for (int i = 0; i < 1200; ++i) {
        // Set in every round because each call spends it, so the clock stands still for all 1200
        // calls. The token is the one whose overlap has ended: it is refused, but the app is
        // known, so the calls are logged. Different method names keep them from being counted on
        // one row.
        sameMinute = true;
        post(first, kGeneralId, {}, QStringLiteral("made.up.%1").arg(i));
    }
    const QList<test::AppCallRow> &calls = backend.apps().apps[appId].calls;
    // Far more calls than are kept leave exactly kKeptCalls rows.
    EXPECT_EQ(calls.size(), test::AppAdminState::kKeptCalls);
    // The stored list has the newest call at its end, the reverse of what app_calls_admin answers.
    // Numbering starts at 0, so the last of 1200 is 1199; the oldest were the ones dropped.
    EXPECT_EQ(calls.last().endpoint, QStringLiteral("made.up.1199"));
    // Nor do members' mentions of it grow its delivery log for good.
    for (int i = 0; i < 2100; ++i) {
        // Each body mentions the app in the form [name](mention:id). The app listens for
        // app.mentioned and is in #general, so each message adds a delivery to its log; the number
        // at the end tells them apart.
        backend.world().insert(QStringLiteral("messages"),
                               QJsonObject{{QStringLiteral("conversation_id"), kGeneralId},
                                           {QStringLiteral("org_id"), kOrgId},
                                           {QStringLiteral("sender_id"), test::kAliceId},
                                           {QStringLiteral("body"), QStringLiteral("[app](mention:%1) %2").arg(appId).arg(i)}});
    }
    const QList<test::AppEventRow> &events = backend.apps().apps[appId].log;
    EXPECT_EQ(events.size(), test::AppAdminState::kKeptEvents);
    // The mentions are numbered 0 to 2099, so this ending shows that the newest delivery was kept
    // and the older ones made room.
    EXPECT_TRUE(events.last().payload.value(QLatin1String("data")).toObject().value(QLatin1String("message")).toObject()
                    .value(QLatin1String("body")).toString().endsWith(QLatin1String(" 2099")));
}

// A token unused for 90 days is suspended and refused until an admin resumes it.
TEST_F(StandInApps, ATokenIdleForNinetyDaysIsSuspendedUntilResumed) {
    auto alice = steppedUp(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    qint64 clock = backend.world().nowMicros();
    backend.world().setClock([&clock] { return clock; });
    QJsonValue made, token;
    ASSERT_EQ(outcome(*alice, QStringLiteral("create_app"), draft(QStringLiteral("Deploy bot")), &made), QStringLiteral("ok"));
    const QString appId = made.toObject().value(QLatin1String("id")).toString();
    ASSERT_EQ(outcome(*alice, QStringLiteral("create_app_token"), {{QStringLiteral("p_app"), appId}}, &token), QStringLiteral("ok"));
    ASSERT_EQ(outcome(*alice, QStringLiteral("add_app_to_channel"),
                      {{QStringLiteral("p_conversation_id"), kGeneralId}, {QStringLiteral("p_app_id"), appId}}),
              QStringLiteral("ok"));
    // Gives the status alone and, unlike the helper in the test above, leaves the clock as it is:
    // the days that pass are the ones the test adds.
    auto post = [&] {
        test::StandInRequest r;
        r.method = "POST";
        r.path = QStringLiteral("/functions/v1/app-api");
        r.headers.insert("authorization", "Bearer " + token.toObject().value(QLatin1String("token")).toString().toLatin1());
        r.body = QJsonDocument(QJsonObject{{QStringLiteral("method"), QStringLiteral("messages.post")},
                                           {QStringLiteral("channel_id"), kGeneralId}, {QStringLiteral("text"), QStringLiteral("Hi")}})
                     .toJson();
        return backend.apps().api(r).status;
    };
    // The qint64 keeps the sum in 64 bits: 89 days are 7,689,600,000,000 microseconds, far beyond
    // an int.
    clock += qint64(89) * 86400 * 1000000;
    EXPECT_EQ(post(), 200) << "89 days unused is not yet idle";
    // The accepted post counted as a use, so the idle time runs from there. The token is now 91
    // days idle, not 180.
    clock += qint64(91) * 86400 * 1000000;
    EXPECT_EQ(post(), 401);
    // Alice's own session has not lasted these months either, so she signs in again before the
    // admin calls.
    alice = steppedUp(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    QJsonValue tokens;
    ASSERT_EQ(outcome(*alice, QStringLiteral("app_tokens_admin"), {{QStringLiteral("p_app"), appId}}, &tokens), QStringLiteral("ok"));
    // The app has a single token, so the first entry is the one that was refused.
    const QJsonObject listed = tokens.toArray().first().toObject();
    EXPECT_EQ(listed.value(QLatin1String("status")).toString(), QStringLiteral("suspended"));
    ASSERT_EQ(outcome(*alice, QStringLiteral("resume_app_token"), {{QStringLiteral("p_token"), listed.value(QLatin1String("id"))}}),
              QStringLiteral("ok"));
    // The clock has not moved since the refusal. Counted from the last use the token would still
    // be 91 days idle, so resuming must have set a new start.
    EXPECT_EQ(post(), 200) << "a resumed token's idle time starts again";
}

// The read question's lists: the private channels the app is in that the admin is in, by name,
// and how many others.
TEST_F(StandInApps, AnAppsPrivateChannelsAreListedForTheAdminsOwnOnly) {
    auto alice = steppedUp(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    QJsonValue made;
    ASSERT_EQ(outcome(*alice, QStringLiteral("create_app"), draft(QStringLiteral("Deploy bot")), &made), QStringLiteral("ok"));
    const QString appId = made.toObject().value(QLatin1String("id")).toString();
    const QJsonObject app{{QStringLiteral("p_app"), appId}};
    QJsonValue answer;
    ASSERT_EQ(outcome(*alice, QStringLiteral("app_private_channels"), app, &answer), QStringLiteral("ok"));
    // Compares the whole object: with no channels the answer still has an empty list and a zero,
    // and an extra field would fail.
    EXPECT_EQ(answer.toObject(), (QJsonObject{{QStringLiteral("channels"), QJsonArray{}}, {QStringLiteral("others"), 0}}));
    // One private channel and one open to the whole organisation, so the list has something to
    // leave out.
    for (const QString &channel : {kBoardId, kGeneralId})
        ASSERT_EQ(outcome(*alice, QStringLiteral("add_app_to_channel"), {{QStringLiteral("p_conversation_id"), channel}, {QStringLiteral("p_app_id"), appId}}),
                  QStringLiteral("ok"));
    // A private channel Alice is not in, with the app in it.
    const QString hidden = QStringLiteral("cccccccc-cccc-4ccc-8ccc-0000000000f1");
    // Put straight into the world, as Alice could not add an app to a channel she is not in. She
    // gets no membership row for it.
    backend.world().insert(QStringLiteral("conversations"), QJsonObject{{QStringLiteral("id"), hidden}, {QStringLiteral("org_id"), kOrgId},
                                                                       {QStringLiteral("kind"), QStringLiteral("channel")},
                                                                       {QStringLiteral("name"), QStringLiteral("payroll")},
                                                                       {QStringLiteral("visibility"), QStringLiteral("private")}});
    // Places the app in the hidden channel, so that it has something to count among the others.
    backend.world().insert(QStringLiteral("app_channel_members"), QJsonObject{{QStringLiteral("id"), test::World::newId()}, {QStringLiteral("org_id"), kOrgId},
                                                                             {QStringLiteral("app_id"), appId},
                                                                             {QStringLiteral("conversation_id"), hidden}});
    ASSERT_EQ(outcome(*alice, QStringLiteral("app_private_channels"), app, &answer), QStringLiteral("ok"));
    const QJsonArray channels = answer.toObject().value(QLatin1String("channels")).toArray();
    ASSERT_EQ(channels.size(), 1) << "the org-wide channel is not private; payroll is not Alice's";
    EXPECT_EQ(channels.first().toObject().value(QLatin1String("id")).toString(), kBoardId);
    // The hidden channel is told of by number alone, without its name or id.
    EXPECT_EQ(answer.toObject().value(QLatin1String("others")).toInt(), 1);
    // Saving the scopes answers the same lists.
    QJsonValue saved;
    // Grants messages:read, the scope that lets an app ask to read private channels, which is
    // where an admin needs these lists. No events are chosen, so none can be refused for its
    // scope.
    ASSERT_EQ(outcome(*alice, QStringLiteral("set_app_scopes"),
                      {{QStringLiteral("p_app"), appId}, {QStringLiteral("p_scopes"), QJsonArray{QStringLiteral("messages:read")}},
                       {QStringLiteral("p_events"), QJsonArray{}}},
                      &saved),
              QStringLiteral("ok"));
    // The same list under another field name, compared whole with the one read above.
    EXPECT_EQ(saved.toObject().value(QLatin1String("private_channels")).toArray(), channels);
    EXPECT_EQ(saved.toObject().value(QLatin1String("private_channels_others")).toInt(), 1);
    test::WorldClient bob(backend, test::bobEmail(), QStringLiteral("bob-pass-1"));
    EXPECT_EQ(outcome(bob, QStringLiteral("app_private_channels"), app), QStringLiteral("not_allowed"));
}

TEST_F(StandInApps, AMembersNameLikeAnAppsIsAConflict) {
    auto alice = steppedUp(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    ASSERT_EQ(outcome(*alice, QStringLiteral("create_app"), draft(QStringLiteral("Deploy bot"))), QStringLiteral("ok"));
    const QJsonObject org{{QStringLiteral("p_org"), kOrgId}};
    QJsonValue conflicts;
    // Empty before the rename, so the conflict found later comes from Bob's new name.
    ASSERT_EQ(outcome(*alice, QStringLiteral("app_name_conflicts"), org, &conflicts), QStringLiteral("ok"));
    EXPECT_TRUE(conflicts.toArray().isEmpty());
    // "deploy-Bot" and "Deploy bot" read the same once case and the dash are set aside. The
    // profile is changed directly in the world.
    backend.world().update(QStringLiteral("profiles"), test::kBobId, QJsonObject{{QStringLiteral("display_name"), QStringLiteral("deploy-Bot")}});
    ASSERT_EQ(outcome(*alice, QStringLiteral("app_name_conflicts"), org, &conflicts), QStringLiteral("ok"));
    // ASSERT, because first() below needs an entry.
    ASSERT_EQ(conflicts.toArray().size(), 1);
    const QJsonObject c = conflicts.toArray().first().toObject();
    // Both names come back as written and not in the folded form they were compared in, so an
    // admin can recognise them.
    EXPECT_EQ(c.value(QLatin1String("member_name")).toString(), QStringLiteral("deploy-Bot"));
    EXPECT_EQ(c.value(QLatin1String("app_name")).toString(), QStringLiteral("Deploy bot"));
    test::WorldClient bob(backend, test::bobEmail(), QStringLiteral("bob-pass-1"));
    EXPECT_EQ(outcome(bob, QStringLiteral("app_name_conflicts"), org), QStringLiteral("not_allowed"));
}

TEST_F(StandInApps, WebhooksGoOnlyToHttpsOn443AtAPublicAddressCheckedEachTime) {
    // Each URL down to the long one breaks a single rule, which ties its code to that rule: plain
    // http, another port, a user name before the host, then the length.
    EXPECT_EQ(test::webhookUrlRefusal(QStringLiteral("http://hooks.example.com/x")), QStringLiteral("guard_scheme"));
    EXPECT_EQ(test::webhookUrlRefusal(QStringLiteral("https://hooks.example.com:8443/x")), QStringLiteral("guard_port"));
    EXPECT_EQ(test::webhookUrlRefusal(QStringLiteral("https://user@hooks.example.com/x")), QStringLiteral("guard_userinfo"));
    // The start has 26 characters and the path adds 2000, so the URL is 2026 long.
    EXPECT_EQ(test::webhookUrlRefusal(QStringLiteral("https://hooks.example.com/") + QString(2000, QLatin1Char('a'))),
              QStringLiteral("guard_too_long"));
    // Port 443 written out is as good as leaving it off.
    EXPECT_FALSE(test::webhookUrlRefusal(QStringLiteral("https://hooks.example.com:443/x")).has_value());
    test::WebhookSettings rules;
    // Bounds an attempt that gets past the address check, as the loopback one at the end does.
    rules.timeoutMs = 2000;
    // Addresses and names that land on this machine or a private network are refused before
    // any connection, unless the test switch lets loopback through.
    for (const char *url : {"https://127.0.0.1/x", "https://localhost/x", "https://10.1.2.3/x", "https://192.168.0.9/x",
                            "https://169.254.169.254/latest", "https://[::1]/x", "https://[::ffff:127.0.0.1]/x", "https://100.64.0.1/x"}) {
        EXPECT_EQ(test::postWebhook(rules, QString::fromLatin1(url), "{}", {}).error, QStringLiteral("guard_private")) << url;
    }
    rules.allowLoopback = true;
    // The switch is for loopback alone: a private network address stays refused with it on.
    EXPECT_EQ(test::postWebhook(rules, QStringLiteral("https://10.1.2.3/x"), "{}", {}).error, QStringLiteral("guard_private"));
    // Says only that the address check let the request through. Whether something answers on this
    // machine is left open, so another error passes as well.
    EXPECT_NE(test::postWebhook(rules, QStringLiteral("https://127.0.0.1/x"), "{}", {}).error, QStringLiteral("guard_private"));
    // The signature: one v1 per signing secret, over "t.body".
    EXPECT_EQ(test::webhookSignature({"s1"}, 1700000000, "{}"),
              QByteArray("t=1700000000,v1=") +
                  QMessageAuthenticationCode::hash("1700000000.{}", "s1", QCryptographicHash::Sha256).toHex());
    // With two secrets the one header carries two v1 entries, so a receiver that knows either
    // secret can check it.
    EXPECT_EQ(test::webhookSignature({"s1", "s0"}, 1, "{}").count("v1="), 2);
}

}  // namespace
}  // namespace vantery
