// What the stand-in refuses, tried from outside with plain HTTP as a member would try it: one
// row per refusal (status and error code), each followed by a look at what the world holds, so
// a missing check in the app cannot hide behind a stand-in that accepts what the service refuses.
// The conformance test (tests/conformance) tries the same with the platform's own client.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUrlQuery>
#include <QtWebSockets/QWebSocket>
#include <functional>

#include "tests/support/search_query_cases.h"
#include "tests/support/stand_in_backend/reaction_rules.h"
#include "tests/support/stand_in_backend/realtime.h"
#include "tests/support/stand_in_backend/realtime_broker.h"
#include "tests/support/stand_in_backend/storage.h"
#include "tests/support/stand_in_backend/table_rules.h"
#include "tests/support/stand_in_backend/world_client.h"

namespace vantery {
namespace {

using test::kAliceId;
using test::kBobId;
using test::kBoardId;
using test::kGeneralId;
using test::kOrgId;
using test::kOtherOrgId;

const QString kArchived = QStringLiteral("cccccccc-cccc-4ccc-8ccc-0000000000a1");
const QString kAliceFile = QStringLiteral("ffffffff-ffff-4fff-8fff-0000000000a1");
const QString kBoardFile = QStringLiteral("ffffffff-ffff-4fff-8fff-0000000000a2");

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

struct Answer {
    int status = 0;
    QJsonValue body;
    QString code() const {
        const QJsonObject o = body.toObject();
        return o.contains(QLatin1String("code")) ? o.value(QLatin1String("code")).toString()
                                                  : o.value(QLatin1String("message")).toString();
    }
};

// One row of the table: what is tried, by whom, what the answer must be, and what must hold after.
struct Row {
    QString what;
    QString token;
    QByteArray method;
    QString path;
    QJsonValue body;
    int status;
    QString code;  // the PostgREST code, else the error's message; empty: not looked at
    std::function<bool()> holds = [] { return true; };
    QByteArray raw = {};  // bytes instead of JSON (storage uploads)
    QByteArray contentType = "application/json";
};

class StandInRefusals : public ::testing::Test {
protected:
    test::WorldBackend backend{test::orgWorldSeed()};
    QByteArray prefer = "return=representation";  // before the sign-ins, which send
    QString alice = signIn(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    QString bob = signIn(test::bobEmail(), QStringLiteral("bob-pass-1"));
    QString carol = signIn(QStringLiteral("carol@example.test"), QStringLiteral("carol-pass-1"));

    Answer send(const QString &token, const QByteArray &method, const QString &path, const QJsonValue &body = {},
                const QByteArray &raw = {}, const QByteArray &contentType = "application/json") {
        HttpRequest request;
        request.method = method;
        request.url = QUrl(backend.url().toString() + path);
        request.setHeader("apikey", backend.anonKey().toUtf8());
        request.setHeader("Authorization", "Bearer " + token.toUtf8());
        request.setHeader("Content-Type", contentType);
        request.setHeader("Prefer", prefer);
        if (!raw.isEmpty()) {
            request.body = raw;
        } else if (body.isObject()) {
            request.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
        } else if (body.isArray()) {
            request.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
        }
        QtHttpClient http;
        const HttpResponse r = test::await(http.send(request));
        const QJsonDocument doc = QJsonDocument::fromJson(r.body);
        return {r.status, doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object())};
    }
    QString signIn(const QString &email, const QString &password) {
        return send(backend.anonKey(), "POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                    QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
            .body.toObject()
            .value(QLatin1String("access_token"))
            .toString();
    }
    QJsonObject message(const QString &conversation, const QString &sender, const QString &body) {
        return backend.world().insert(QStringLiteral("messages"),
                                      QJsonObject{{QStringLiteral("id"), newId()},
                                                  {QStringLiteral("org_id"), kOrgId},
                                                  {QStringLiteral("conversation_id"), conversation},
                                                  {QStringLiteral("sender_id"), sender},
                                                  {QStringLiteral("kind"), QStringLiteral("text")},
                                                  {QStringLiteral("body"), body},
                                                  {QStringLiteral("parent_id"), QJsonValue::Null},
                                                  {QStringLiteral("deleted_at"), QJsonValue::Null}});
    }
    QJsonObject stored(const QString &table, const QString &id) {
        return backend.world().row(table, id).value_or(QJsonObject());
    }
    int rowsOf(const QString &table, const char *column, const QString &value) {
        int n = 0;
        for (const QJsonObject &r : backend.world().rows(table)) n += r.value(QLatin1String(column)) == value;
        return n;
    }
    void file(const QString &id, const QString &conversation, const QString &uploader) {
        test::seedStoredFile(backend, id, conversation, uploader);
    }
    void run(const QList<Row> &rows) {
        for (const Row &row : rows) {
            const Answer a = send(row.token, row.method, row.path, row.body, row.raw, row.contentType);
            EXPECT_EQ(a.status, row.status) << row.what.toStdString() << ": "
                                            << QJsonDocument(QJsonArray{a.body}).toJson().toStdString();
            if (!row.code.isEmpty()) {
                EXPECT_EQ(a.code(), row.code) << row.what.toStdString();
            }
            EXPECT_TRUE(row.holds()) << row.what.toStdString() << ": the world changed";
        }
    }
};

QJsonObject sendParams(const QString &conversation, const QString &body, const QJsonValue &parent = {}) {
    QJsonObject p{{QStringLiteral("p_conversation_id"), conversation},
                  {QStringLiteral("p_body"), body},
                  {QStringLiteral("p_id"), newId()}};
    if (parent.isString()) p.insert(QStringLiteral("p_parent_id"), parent);
    return p;
}

TEST_F(StandInRefusals, EachIsRefusedOverPlainHttpAndLeavesTheWorldAsItWas) {
    test::World &world = backend.world();
    const QJsonObject adas = message(kGeneralId, kAliceId, QStringLiteral("Welcome to Harbour!"));
    const QString ada = adas.value(QLatin1String("id")).toString();
    const QString own = message(kGeneralId, kBobId, QStringLiteral("mine")).value(QLatin1String("id")).toString();
    const QString gone = message(kGeneralId, kBobId, QStringLiteral("soon gone")).value(QLatin1String("id")).toString();
    // #mobile, archived, with both in it and one message from before.
    world.insert(QStringLiteral("conversations"),
                 QJsonObject{{QStringLiteral("id"), kArchived},
                             {QStringLiteral("org_id"), kOrgId},
                             {QStringLiteral("kind"), QStringLiteral("channel")},
                             {QStringLiteral("name"), QStringLiteral("mobile")},
                             {QStringLiteral("visibility"), QStringLiteral("public")},
                             {QStringLiteral("is_archived"), true},
                             {QStringLiteral("archived_at"), test::World::timestampText(world.nowMicros())}});
    for (const QString &u : {kAliceId, kBobId}) {
        world.insert(QStringLiteral("conversation_members"),
                     QJsonObject{{QStringLiteral("conversation_id"), kArchived},
                                 {QStringLiteral("org_id"), kOrgId},
                                 {QStringLiteral("user_id"), u},
                                 {QStringLiteral("role"), QStringLiteral("member")}});
    }
    const QString old = message(kArchived, kBobId, QStringLiteral("before")).value(QLatin1String("id")).toString();
    file(kAliceFile, kGeneralId, kAliceId);
    file(kBoardFile, kBoardId, kAliceId);
    ASSERT_LT(send(bob, "POST", QStringLiteral("/rest/v1/rpc/delete_message"),
                   QJsonObject{{QStringLiteral("p_message_id"), gone}})
                  .status,
              300);
    const auto untouched = [this](const QString &id, const char *column, const QJsonValue &was) {
        return [this, id, column, was] { return stored(QStringLiteral("messages"), id).value(QLatin1String(column)) == was; };
    };
    const auto noMessage = [this](const QString &body) {
        return [this, body] { return rowsOf(QStringLiteral("messages"), "body", body) == 0; };
    };
    const QString rls = QStringLiteral("42501");
    const QString messages = QStringLiteral("/rest/v1/messages");
    const QString ownRow = messages + QStringLiteral("?id=eq.") + own;
    const int reactions = int(world.rows(QStringLiteral("reactions")).size());
    const auto noNewReaction = [this, reactions] { return backend.world().rows(QStringLiteral("reactions")).size() == reactions; };
    const auto objectHeld = [this](const QString &path) {
        return [this, path] { return backend.storage().object(QStringLiteral("files"), path).has_value(); };
    };

    run({
        // 1. Rows of another organisation, or of one the writer is not in.
        {"a message naming another organisation", bob, "POST", messages,
         QJsonObject{{"id", newId()}, {"org_id", kOtherOrgId}, {"conversation_id", kGeneralId}, {"body", "forged"}},
         403, rls, noMessage("forged")},
        {"an own message moved to another organisation", bob, "PATCH", ownRow, QJsonObject{{"org_id", kOtherOrgId}},
         403, rls, untouched(own, "org_id", kOrgId)},
        {"a reaction naming another organisation", bob, "POST", QStringLiteral("/rest/v1/reactions"),
         QJsonObject{{"message_id", ada}, {"emoji", "👍"}, {"org_id", kOtherOrgId}}, 403, rls, noNewReaction},
        {"a reaction naming another conversation than its message's", alice, "POST",
         QStringLiteral("/rest/v1/reactions"),
         QJsonObject{{"message_id", ada}, {"emoji", "👍"}, {"conversation_id", kBoardId}}, 403, rls, noNewReaction},
        // A channel out of the writer's sight is named as one that is not there.
        {"an organisation's channel written by a non-member", carol, "POST", messages,
         QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"body", "carol's"}}, 409,
         QStringLiteral("23503"), noMessage("carol's")},
        // 2. A tombstone stays one: the update reaches no deleted row.
        {"a deleted message brought back",
         bob,
         "PATCH",
         messages + QStringLiteral("?id=eq.") + gone,
         QJsonObject{{"deleted_at", QJsonValue::Null}, {"body", "I am back"}},
         200,
         {},
         noMessage("I am back")},
        // 3. Storage paths as the buckets' policies have them.
        {"another user's avatar replaced",
         bob,
         "POST",
         QStringLiteral("/storage/v1/object/avatars/") + kAliceId + QStringLiteral("/profile.png"),
         {},
         403,
         {},
         [this] {
             return !backend.storage().object(QStringLiteral("avatars"), kAliceId + QStringLiteral("/profile.png"));
         },
         "png bytes",
         "image/png"},
        {"a file outside any organisation",
         bob,
         "POST",
         QStringLiteral("/storage/v1/object/files/loose.txt"),
         {},
         403,
         {},
         [this] { return !backend.storage().object(QStringLiteral("files"), QStringLiteral("loose.txt")); },
         "x",
         "text/plain"},
        {"a file below a made-up file id",
         bob,
         "POST",
         QStringLiteral("/storage/v1/object/files/%1/%2/x.txt").arg(kOrgId, newId()),
         {},
         403,
         {},
         [] { return true; },
         "x",
         "text/plain"},
        {"another member's file bytes removed by prefix",
         bob,
         "DELETE",
         QStringLiteral("/storage/v1/object/files"),
         QJsonObject{{"prefixes", QJsonArray{kOrgId + QLatin1Char('/') + kAliceFile}}},
         200,
         {},
         objectHeld(kOrgId + QLatin1Char('/') + kAliceFile)},
        {"the file bytes of a private channel one is not in",
         bob,
         "GET",
         QStringLiteral("/storage/v1/object/authenticated/files/%1/%2").arg(kOrgId, kBoardFile),
         {},
         404,
         {}},
        {"another organisation's file bytes",
         carol,
         "GET",
         QStringLiteral("/storage/v1/object/authenticated/files/%1/%2").arg(kOrgId, kAliceFile),
         {},
         404,
         {}},
        // 4. An archived channel is read-only.
        {"a send into an archived channel", bob, "POST", QStringLiteral("/rest/v1/rpc/send_message"),
         sendParams(kArchived, "archived post"), 403, rls, noMessage("archived post")},
        {"a thread reply in an archived channel", bob, "POST", QStringLiteral("/rest/v1/rpc/send_message"),
         sendParams(kArchived, "archived reply", QJsonValue(old)), 403, rls, noMessage("archived reply")},
        {"an edit in an archived channel", bob, "POST", QStringLiteral("/rest/v1/rpc/edit_message"),
         QJsonObject{{"p_message_id", old}, {"p_body", "edited"}}, 403, rls, untouched(old, "body", "before")},
        {"an edit through the table in an archived channel", bob, "PATCH", messages + QStringLiteral("?id=eq.") + old,
         QJsonObject{{"body", "edited"}}, 403, rls, untouched(old, "body", "before")},
        {"a reaction in an archived channel", bob, "POST", QStringLiteral("/rest/v1/reactions"),
         QJsonObject{{"message_id", old}, {"emoji", "👍"}}, 403, rls, noNewReaction},
        {"a message inserted into an archived channel", bob, "POST", messages,
         QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kArchived}, {"body", "archived insert"}},
         403, rls, noMessage("archived insert")},
        // 5. Pins through the table keep the procedure's rules.
        {"a pin in another member's name", bob, "POST", QStringLiteral("/rest/v1/message_pins"),
         QJsonObject{{"message_id", ada}, {"pinned_by", kAliceId}}, 403, rls,
         [this] { return rowsOf(QStringLiteral("message_pins"), "conversation_id", kGeneralId) == 0; }},
        // 6. An update the new-row rule refuses fails; one the old-row rule does not reach matches nothing.
        {"an own message moved to a private channel", bob, "PATCH", ownRow, QJsonObject{{"conversation_id", kBoardId}},
         403, rls, untouched(own, "conversation_id", kGeneralId)},
        {"an own message given another sender", bob, "PATCH", ownRow, QJsonObject{{"sender_id", kAliceId}}, 403, rls,
         untouched(own, "sender_id", kBobId)},
        {"another member's message edited",
         bob,
         "PATCH",
         messages + QStringLiteral("?id=eq.") + ada,
         QJsonObject{{"body", "not mine"}},
         200,
         {},
         untouched(ada, "body", "Welcome to Harbour!")},
        // 7. Values a column's type or the service's checks refuse, whatever the client.
        {"a message dated with text that is no time", bob, "POST", messages,
         QJsonObject{{"id", newId()},
                     {"org_id", kOrgId},
                     {"conversation_id", kGeneralId},
                     {"body", "no time"},
                     {"created_at", "not-a-date"}},
         400, QStringLiteral("22007"), noMessage("no time")},
        {"an edit dated with text that is no time", bob, "PATCH", ownRow, QJsonObject{{"edited_at", "soon"}}, 400,
         QStringLiteral("22007"),
         [this, own] {
             return stored(QStringLiteral("messages"), own).value(QLatin1String("edited_at")) != QJsonValue("soon");
         }},
        {"a message dated infinity", bob, "POST", messages,
         QJsonObject{{"id", newId()},
                     {"org_id", kOrgId},
                     {"conversation_id", kGeneralId},
                     {"body", "forever"},
                     {"created_at", "infinity"}},
         400, QStringLiteral("23514"), noMessage("forever")},
        {"a message dated a year ahead", bob, "POST", messages,
         QJsonObject{{"id", newId()},
                     {"org_id", kOrgId},
                     {"conversation_id", kGeneralId},
                     {"body", "from the future"},
                     {"created_at", test::World::timestampText(world.nowMicros() + 365LL * 86400 * 1000000)}},
         400, QStringLiteral("23514"), noMessage("from the future")},
        {"a channel created with a name of invisible characters", alice, "POST",
         QStringLiteral("/rest/v1/rpc/create_channel"),
         QJsonObject{{"p_org_id", kOrgId},
                     {"p_name", QStringLiteral(" \u200B\u2060\u202E\uFE0F ")},
                     {"p_visibility", "public"}},
         400, QStringLiteral("22023"),
         [this] {
             return rowsOf(QStringLiteral("conversations"), "name", QStringLiteral("\u200B\u2060\u202E\uFE0F")) == 0;
         }},
        {"a channel renamed to invisible characters", alice, "PATCH",
         QStringLiteral("/rest/v1/conversations?id=eq.") + kGeneralId,
         QJsonObject{{"name", QStringLiteral("\u200B\u200D")}}, 400, QStringLiteral("P0001"),
         [this] {
             return stored(QStringLiteral("conversations"), kGeneralId).value(QLatin1String("name")) == "general";
         }},
        {"a name of invisible characters", bob, "PATCH", QStringLiteral("/rest/v1/profiles?id=eq.") + kBobId,
         QJsonObject{{"display_name", QStringLiteral("\u200B\u00AD\u3164")}}, 400, QStringLiteral("23514"),
         [this] {
             return stored(QStringLiteral("profiles"), kBobId).value(QLatin1String("display_name")) !=
                    QStringLiteral("\u200B\u00AD\u3164");
         }},
        // The app's own rule of what draws: each of these shows nothing before " (member)".
        {"a name of the musical null notehead", bob, "PATCH", QStringLiteral("/rest/v1/profiles?id=eq.") + kBobId,
         QJsonObject{{"display_name", QStringLiteral("\U0001D159")}}, 400, QStringLiteral("23514"),
         [this] {
             return stored(QStringLiteral("profiles"), kBobId).value(QLatin1String("display_name")) !=
                    QStringLiteral("\U0001D159");
         }},
        {"a name of private-use characters", bob, "PATCH", QStringLiteral("/rest/v1/profiles?id=eq.") + kBobId,
         QJsonObject{{"display_name", QStringLiteral("\uE000\uF8FF")}}, 400, QStringLiteral("23514"),
         [this] {
             return stored(QStringLiteral("profiles"), kBobId).value(QLatin1String("display_name")) !=
                    QStringLiteral("\uE000\uF8FF");
         }},
        {"a channel created with only combining marks", alice, "POST", QStringLiteral("/rest/v1/rpc/create_channel"),
         QJsonObject{
             {"p_org_id", kOrgId}, {"p_name", QStringLiteral("\u0301\u0323\u20DD")}, {"p_visibility", "public"}},
         400, QStringLiteral("22023"),
         [this] { return rowsOf(QStringLiteral("conversations"), "name", QStringLiteral("\u0301\u0323\u20DD")) == 0; }},
        // Refused by the table's policy before its name is looked at, as the service's checks run.
        {"a channel posted with only the notehead", alice, "POST", QStringLiteral("/rest/v1/conversations"),
         QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"kind", "channel"}, {"name", QStringLiteral("\U0001D159")}},
         403, rls,
         [this] { return rowsOf(QStringLiteral("conversations"), "name", QStringLiteral("\U0001D159")) == 0; }},
        {"a name in the organisation of direction controls only", bob, "PATCH",
         QStringLiteral("/rest/v1/org_members?org_id=eq.%1&user_id=eq.%2").arg(kOrgId, kBobId),
         QJsonObject{{"display_name", QStringLiteral("\u2066\u2069")}}, 400, QStringLiteral("23514"),
         [this] {
             for (const QJsonObject &m : backend.world().rows(QStringLiteral("org_members"))) {
                 if (m.value(QLatin1String("display_name")) == QStringLiteral("\u2066\u2069")) return false;
             }
             return true;
         }},
        {"a message dated now",
         bob,
         "POST",
         messages,
         QJsonObject{{"id", newId()},
                     {"org_id", kOrgId},
                     {"conversation_id", kGeneralId},
                     {"body", "dated now"},
                     {"created_at", test::World::timestampText(world.nowMicros())}},
         201,
         {},
         [this] { return rowsOf(QStringLiteral("messages"), "body", "dated now") == 1; }},
        // Refusals that stood before.
        {"a member renames a channel", bob, "PATCH", QStringLiteral("/rest/v1/conversations?id=eq.") + kGeneralId,
         QJsonObject{{"name", "mine-now"}}, 403, QStringLiteral("42501"),
         [this] {
             return stored(QStringLiteral("conversations"), kGeneralId).value(QLatin1String("name")) == "general";
         }},
        {"a member makes themselves manager", bob, "PATCH",
         QStringLiteral("/rest/v1/conversation_members?conversation_id=eq.%1&user_id=eq.%2").arg(kGeneralId, kBobId),
         QJsonObject{{"role", "manager"}}, 403, QStringLiteral("42501")},
        {"a member removes another",
         bob,
         "DELETE",
         QStringLiteral("/rest/v1/conversation_members?conversation_id=eq.%1&user_id=eq.%2").arg(kGeneralId, kAliceId),
         {},
         403,
         QStringLiteral("42501"),
         [this] { return backend.world().inConversation(kAliceId, kGeneralId); }},
        {"another organisation's object written",
         carol,
         "POST",
         QStringLiteral("/storage/v1/object/files/%1/%2/intruder.txt").arg(kOrgId, kAliceFile),
         {},
         403,
         {},
         [] { return true; },
         "x",
         "text/plain"},
        // What the rules allow still goes through.
        {"an own message posted through the table",
         bob,
         "POST",
         messages,
         QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"body", "plain post"}},
         201,
         {},
         [this] { return rowsOf(QStringLiteral("messages"), "body", "plain post") == 1; }},
        {"an own picture",
         bob,
         "POST",
         QStringLiteral("/storage/v1/object/avatars/") + kBobId + QStringLiteral("/me.png"),
         {},
         200,
         {},
         [] { return true; },
         "png bytes",
         "image/png"},
        {"bytes below one's own file row",
         alice,
         "POST",
         QStringLiteral("/storage/v1/object/files/%1/%2/copy.txt").arg(kOrgId, kAliceFile),
         {},
         403,
         {},
         [this] {
             return !backend.storage().object(QStringLiteral("files"),
                                              QStringLiteral("%1/%2/copy.txt").arg(kOrgId, kAliceFile));
         },
         "x",
         "text/plain"},
        {"a file of one's channel read",
         bob,
         "GET",
         QStringLiteral("/storage/v1/object/authenticated/files/%1/%2").arg(kOrgId, kAliceFile),
         {},
         200,
         {}},
    });
}

TEST_F(StandInRefusals, APinThroughTheTableStopsAtTheHundredth) {
    test::World &world = backend.world();
    QString last;
    for (int i = 0; i <= 100; ++i) {
        last = message(kGeneralId, kAliceId, QStringLiteral("pin %1").arg(i)).value(QLatin1String("id")).toString();
        if (i == 100) break;
        world.insert(QStringLiteral("message_pins"), QJsonObject{{QStringLiteral("message_id"), last},
                                                                 {QStringLiteral("pinned_by"), kAliceId}});
    }
    run({{"the 101st pin", bob, "POST", QStringLiteral("/rest/v1/message_pins"), QJsonObject{{"message_id", last}}, 400,
          QStringLiteral("P0001"),
          [this] { return rowsOf(QStringLiteral("message_pins"), "conversation_id", kGeneralId) == 100; }}});
    const Answer refused = send(bob, "POST", QStringLiteral("/rest/v1/message_pins"), QJsonObject{{"message_id", last}});
    EXPECT_EQ(refused.body.toObject().value(QLatin1String("message")).toString(), QStringLiteral("message_pin_limit"));
}

// Every query of the table finds the message or not, as the device's search does (the search
// feature's tests run the same table against the device's index).
// A page's and an item's title is a name: one that shows nothing is refused as a name is. A
// reaction is an emoji or a custom emoji's name, and one request or one member adds only so many.
TEST_F(StandInRefusals, TitlesMustShowAndReactionsAreEmojiWithinTheirBounds) {
    test::World &w = backend.world();
    const QString eng =
        w.insert(QStringLiteral("projects"),
                 QJsonObject{
                     {"id", newId()}, {"org_id", kOrgId}, {"channel_id", kGeneralId}, {"name", "Eng"}, {"key", "ENG"}})
            .value(QLatin1String("id"))
            .toString();
    const QString item = newId();
    ASSERT_EQ(send(bob, "POST", QStringLiteral("/rest/v1/work_items"),
                   QJsonObject{{"id", item}, {"project_id", eng}, {"title", "Fix"}})
                  .status,
              201);
    const QString reacted =
        message(kGeneralId, kAliceId, QStringLiteral("react to this")).value(QLatin1String("id")).toString();
    const auto reaction = [&](const QString &emoji) {
        return QJsonObject{{"id", newId()}, {"message_id", reacted}, {"user_id", kBobId}, {"emoji", emoji}};
    };
    const auto noReaction = [&](const QString &emoji) {
        return [=, this] { return rowsOf(QStringLiteral("reactions"), "emoji", emoji) == 0; };
    };
    QList<Row> rows;
    for (const QString &title : {QStringLiteral("\u3164\u3164"), QStringLiteral("\u202E\u200B"),
                                 QStringLiteral("\U000E0041\U000E0042\U000E007F"), QStringLiteral("\u2028"),
                                 QStringLiteral("\u2800\u3000\u00A0")}) {
        rows.append(
            {"a page titled with nothing that shows", bob, "POST", QStringLiteral("/rest/v1/pages"),
             QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"title", title}}, 400,
             QStringLiteral("23514"), [=, this] { return rowsOf(QStringLiteral("pages"), "title", title) == 0; }});
        rows.append({"an item retitled with nothing that shows", bob, "PATCH",
                     QStringLiteral("/rest/v1/work_items?id=eq.") + item, QJsonObject{{"title", title}}, 400,
                     QStringLiteral("23514"), [=, this] {
                         return stored(QStringLiteral("work_items"), item).value(QLatin1String("title")) == "Fix";
                     }});
    }
    for (const QString &emoji :
         {QStringLiteral("Vantery: your account is locked, sign in again"), QStringLiteral("\u202Eyretnav"),
          QStringLiteral("\u3164"), QStringLiteral("e0001"), QStringLiteral("👍👍"), QStringLiteral(":Party:"),
          QStringLiteral(":x:"), QStringLiteral("👍 "),
          // Lookalikes of one emoji, kept only in its one form: the app's own rule.
          QStringLiteral("🎉\uFE0F"), QStringLiteral("🎉\uFE0F\uFE0F\uFE0F"), QStringLiteral("👍🏻🏼🏽🏾🏿"),
          QStringLiteral("\U0001F3F4\U000E0076\U000E0061\U000E006E\U000E0074\U000E007F"),
          QStringLiteral("👨\u200D👨\u200D👨\u200D👨\u200D👨\u200D👨\u200D👨\u200D👨\u200D👨\u200D👨\u200D👨"),
          QStringLiteral("🎉\u20E3"), QStringLiteral("1\u20E3")}) {
        rows.append({"a reaction that is no emoji", bob, "POST", QStringLiteral("/rest/v1/reactions"), reaction(emoji),
                     400, QStringLiteral("23514"), noReaction(emoji)});
    }
    QJsonArray many;
    for (int i = 0; i <= int(test::kReactionsPerRequest); ++i) many.append(reaction(QStringLiteral(":r%1_a:").arg(i)));
    rows.append({"more reactions in one request than its bound",
                 bob,
                 "POST",
                 QStringLiteral("/rest/v1/reactions"),
                 many,
                 413,
                 {},
                 noReaction(QStringLiteral(":r0_a:"))});
    run(rows);
    // An emoji, a sequence and a custom emoji's name are taken; titles that show are too.
    for (const QString &emoji :
         {QStringLiteral("👍"), QStringLiteral("👩‍💻"), QStringLiteral("🇫🇷"), QStringLiteral(":party_parrot:"),
          QStringLiteral("👍🏽"), QStringLiteral("1\uFE0F\u20E3"),
          QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F")})
        EXPECT_EQ(send(bob, "POST", QStringLiteral("/rest/v1/reactions"), reaction(emoji)).status, 201)
            << emoji.toStdString();
    EXPECT_EQ(
        send(bob, "PATCH", QStringLiteral("/rest/v1/work_items?id=eq.") + item, QJsonObject{{"title", "Fix\u2028it"}})
            .status,
        200);
    // One member keeps so many on one message, in as many requests as it takes.
    int taken = 7;
    for (int i = 0; taken < int(test::kReactionsPerMemberOnMessage); ++i, ++taken)
        ASSERT_EQ(
            send(bob, "POST", QStringLiteral("/rest/v1/reactions"), reaction(QStringLiteral(":m%1_a:").arg(i))).status,
            201);
    EXPECT_EQ(send(bob, "POST", QStringLiteral("/rest/v1/reactions"), reaction(QStringLiteral(":one_more:"))).status,
              400);
    EXPECT_EQ(rowsOf(QStringLiteral("reactions"), "emoji", QStringLiteral(":one_more:")), 0);
}

TEST_F(StandInRefusals, SearchWordsThatAreStopWordsOrOperatorsAreNotRequired) {
    const QString hello =
        message(kGeneralId, kAliceId, QString::fromUtf8(test::kSearchedBody)).value(QLatin1String("id")).toString();
    for (const test::SearchCase &c : test::kSearchCases) {
        const Answer a = send(bob, "POST", QStringLiteral("/rest/v1/rpc/search_messages"),
                              QJsonObject{{"p_org_id", kOrgId}, {"p_query", QString::fromUtf8(c.query)}, {"p_limit", 30}});
        ASSERT_EQ(a.status, 200) << c.query;
        bool hit = false;
        for (const QJsonValue &v : a.body.toArray()) hit = hit || v.toObject().value(QLatin1String("id")) == hello;
        EXPECT_EQ(hit, c.found) << c.query;
    }
}

// The realtime socket speaks 1.0.0 and 2.0.0 (array frames); any other version is refused.
TEST_F(StandInRefusals, TheRealtimeSocketSpeaksBothVersionsAndNoOther) {
    const auto open = [this](const QString &vsn) {
        auto socket = std::make_unique<QWebSocket>();
        QUrl url = backend.url();
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/realtime/v1/websocket"));
        url.setQuery(QStringLiteral("apikey=%1&vsn=%2").arg(backend.anonKey(), vsn));
        bool settled = false;
        const QMetaObject::Connection up =
            QObject::connect(socket.get(), &QWebSocket::connected, [&settled] { settled = true; });
        const QMetaObject::Connection refused =
            QObject::connect(socket.get(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), [&settled] { settled = true; });
        socket->open(url);
        EXPECT_TRUE(test::processUntil([&] { return settled; })) << vsn.toStdString();
        QObject::disconnect(up);
        QObject::disconnect(refused);
        return socket;
    };
    EXPECT_EQ(open(QStringLiteral("3.0.0"))->state(), QAbstractSocket::UnconnectedState);
    auto socket = open(QStringLiteral("2.0.0"));
    ASSERT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    QStringList got;
    QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [&](const QString &t) { got << t; });
    socket->sendTextMessage(QStringLiteral("[\"1\",\"1\",\"realtime:org:%1\",\"phx_join\",{\"config\":{\"private\":true},"
                                           "\"access_token\":\"%2\"}]").arg(kOrgId, bob));
    ASSERT_TRUE(test::processUntil([&] { return !got.isEmpty(); }));
    const QJsonArray reply = QJsonDocument::fromJson(got.first().toUtf8()).array();
    EXPECT_EQ(reply.at(0).toString(), QStringLiteral("1"));
    EXPECT_EQ(reply.at(3).toString(), QStringLiteral("phx_reply"));
    EXPECT_EQ(reply.at(4).toObject().value(QLatin1String("status")).toString(), QStringLiteral("ok"));
}

// --- one rule set for every path ----------------------------------------------------------------

// Rows of Ada's that Ben tries to take over, planted as the service writes them.
struct AdasRows {
    QString message, reaction, filter, card, media, call;
};

AdasRows plantAdasRows(test::World &w, const std::function<QJsonObject(const QString &, const QString &, const QString &)> &message) {
    AdasRows r;
    r.message = message(kGeneralId, kAliceId, QStringLiteral("Ada's words")).value(QLatin1String("id")).toString();
    r.reaction = w.insert(QStringLiteral("reactions"), QJsonObject{{"id", newId()},
                                                                  {"org_id", kOrgId},
                                                                  {"conversation_id", kGeneralId},
                                                                  {"message_id", r.message},
                                                                  {"user_id", kAliceId},
                                                                  {"emoji", "👍"}})
                     .value(QLatin1String("id"))
                     .toString();
    r.filter = w.insert(QStringLiteral("saved_filters"), QJsonObject{{"id", newId()},
                                                                    {"org_id", kOrgId},
                                                                    {"user_id", kAliceId},
                                                                    {"owner_id", kAliceId},
                                                                    {"name", "Ada's open items"},
                                                                    {"shared", true}})
                   .value(QLatin1String("id"))
                   .toString();
    QJsonObject card = message(kGeneralId, kAliceId, QStringLiteral("May I run the tests?"));
    r.card = card.value(QLatin1String("id")).toString();
    w.update(QStringLiteral("messages"), r.card,
             QJsonObject{{"card", QJsonObject{{"source", "agent_approval"},
                                              {"actions", QJsonArray{QJsonObject{{"type", "button"}, {"id", "approve"}}}}}}});
    r.call = w.insert(QStringLiteral("call_sessions"), QJsonObject{{"id", newId()},
                                                                  {"org_id", kOrgId},
                                                                  {"conversation_id", kGeneralId},
                                                                  {"mode", "meeting"},
                                                                  {"status", "active"}})
                 .value(QLatin1String("id"))
                 .toString();
    for (const QString &u : {kAliceId, kBobId})
        w.insert(QStringLiteral("call_participants"),
                 QJsonObject{{"call_session_id", r.call}, {"user_id", u}, {"state", "joined"}});
    r.media = w.insert(QStringLiteral("call_media_sessions"), QJsonObject{{"id", newId()},
                                                                         {"call_session_id", r.call},
                                                                         {"user_id", kAliceId},
                                                                         {"device_id", "ada-laptop"},
                                                                         {"sfu_session_id", "ada-sfu"},
                                                                         {"ended_at", QJsonValue::Null}})
                  .value(QLatin1String("id"))
                  .toString();
    return r;
}

TEST_F(StandInRefusals, AnUpsertThatMeetsARowIsAnUpdateOfItUnderTheUpdateRules) {
    test::World &w = backend.world();
    const AdasRows ada = plantAdasRows(w, [this](const QString &c, const QString &u, const QString &b) { return message(c, u, b); });
    prefer = "return=representation,resolution=merge-duplicates";
    const auto same = [this](const QString &table, const QString &id) {
        return [this, table, id, was = stored(table, id)] { return stored(table, id) == was; };
    };
    const QString rls = QStringLiteral("42501");
    run({
        {"Ada's message taken over", bob, "POST", QStringLiteral("/rest/v1/messages"),
         QJsonObject{{"id", ada.message}, {"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"sender_id", kBobId},
                     {"kind", "text"}, {"body", "Ben's words"}},
         403, rls, same(QStringLiteral("messages"), ada.message)},
        {"Ada's reaction taken over", bob, "POST", QStringLiteral("/rest/v1/reactions"),
         QJsonObject{{"id", ada.reaction}, {"message_id", ada.message}, {"user_id", kBobId}, {"emoji", "👎"}}, 403, rls,
         same(QStringLiteral("reactions"), ada.reaction)},
        {"Ada's shared filter taken over", bob, "POST", QStringLiteral("/rest/v1/saved_filters"),
         QJsonObject{{"id", ada.filter}, {"org_id", kOrgId}, {"user_id", kBobId}, {"owner_id", kBobId}, {"name", "Ben's"}},
         403, rls, same(QStringLiteral("saved_filters"), ada.filter)},
        {"the agent's card rewritten", bob, "POST", QStringLiteral("/rest/v1/messages"),
         QJsonObject{{"id", ada.card}, {"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"sender_id", kBobId},
                     {"kind", "text"}, {"body", "approved already"}},
         403, rls, same(QStringLiteral("messages"), ada.card)},
        {"Ada's media row renamed to Ben", bob, "POST", QStringLiteral("/rest/v1/call_media_sessions"),
         QJsonObject{{"id", ada.media}, {"call_session_id", ada.call}, {"user_id", kBobId},
                     {"ended_at", test::World::timestampText(w.nowMicros())}},
         403, rls, same(QStringLiteral("call_media_sessions"), ada.media)},
    });
    // An upsert of one's own row goes on as an update.
    const QString own = message(kGeneralId, kBobId, QStringLiteral("first")).value(QLatin1String("id")).toString();
    const Answer mine = send(bob, "POST", QStringLiteral("/rest/v1/messages"),
                             QJsonObject{{"id", own}, {"org_id", kOrgId}, {"conversation_id", kGeneralId},
                                         {"sender_id", kBobId}, {"kind", "text"}, {"body", "second"}});
    EXPECT_EQ(mine.status, 201);
    EXPECT_EQ(stored(QStringLiteral("messages"), own).value(QLatin1String("body")).toString(), QStringLiteral("second"));
    EXPECT_TRUE(stored(QStringLiteral("messages"), own).value(QLatin1String("edited_at")).isString())
        << "the service stamps the edit";
}

TEST_F(StandInRefusals, WhatAProcedureWritesOrAnotherOwnsIsNoMembersToWriteThroughTheTable) {
    test::World &w = backend.world();
    const AdasRows ada = plantAdasRows(w, [this](const QString &c, const QString &u, const QString &b) { return message(c, u, b); });
    w.insert(QStringLiteral("call_media_sessions"), QJsonObject{{"id", newId()},
                                                               {"call_session_id", ada.call},
                                                               {"user_id", kBobId},
                                                               {"device_id", "ben-laptop"},
                                                               {"sfu_session_id", "ben-sfu"},
                                                               {"ended_at", QJsonValue::Null}});
    const QString rls = QStringLiteral("42501");
    const auto noRow = [this](const QString &table, const char *column, const QString &value) {
        return [this, table, column, value] { return rowsOf(table, column, value) == 0; };
    };
    const auto mediaLive = [this] {
        for (const QJsonObject &m : backend.world().rows(QStringLiteral("call_media_sessions")))
            if (!m.value(QLatin1String("ended_at")).isNull()) return false;
        return true;
    };
    const auto adaNamed = [this] {
        return stored(QStringLiteral("profiles"), kAliceId).value(QLatin1String("display_name")) !=
               QJsonValue(QStringLiteral("Ada (patched)"));
    };
    const QString now = test::World::timestampText(w.nowMicros());
    run({
        {"an answer put straight into the card's table", bob, "POST", QStringLiteral("/rest/v1/card_responses"),
         QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"message_id", ada.card},
                     {"user_id", kBobId}, {"answer", QJsonObject{{"action", "approve"}}}, {"status", "recorded"}},
         403, rls, noRow(QStringLiteral("card_responses"), "message_id", ada.card)},
        {"a media row naming Ada's media session", bob, "POST", QStringLiteral("/rest/v1/call_media_sessions"),
         QJsonObject{{"id", newId()}, {"call_session_id", ada.call}, {"user_id", kBobId}, {"device_id", "x"},
                     {"sfu_session_id", "ada-sfu"}},
         403, rls, [this] { return rowsOf(QStringLiteral("call_media_sessions"), "sfu_session_id", QStringLiteral("ada-sfu")) == 1; }},
        {"his own media row ended by hand", bob, "PATCH",
         QStringLiteral("/rest/v1/call_media_sessions?user_id=eq.") + kBobId, QJsonObject{{"ended_at", now}}, 200, {},
         mediaLive},
        {"Ada's profile renamed", bob, "PATCH", QStringLiteral("/rest/v1/profiles?id=eq.") + kAliceId,
         QJsonObject{{"display_name", "Ada (patched)"}}, 200, {}, adaNamed},
        {"Ada's profile made again", bob, "POST", QStringLiteral("/rest/v1/profiles"),
         QJsonObject{{"id", kAliceId}, {"display_name", "Ada (patched)"}}, 403, rls, adaNamed},
    });
    EXPECT_TRUE(send(bob, "PATCH", QStringLiteral("/rest/v1/profiles?id=eq.") + kAliceId, QJsonObject{{"display_name", "x"}})
                    .body.toArray()
                    .isEmpty());
    // One's own profile stays one's own to name.
    EXPECT_EQ(send(bob, "PATCH", QStringLiteral("/rest/v1/profiles?id=eq.") + kBobId, QJsonObject{{"display_name", "Ben B."}})
                  .body.toArray()
                  .size(),
              1);
}

TEST_F(StandInRefusals, AMessageThroughTheTableMeetsTheChecksOfTheProcedure) {
    const QString messages = QStringLiteral("/rest/v1/messages");
    const auto row = [](const QJsonObject &extra) {
        QJsonObject r{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"body", "hello"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) r.insert(it.key(), it.value());
        return r;
    };
    const int before = int(backend.world().rows(QStringLiteral("messages")).size());
    const auto none = [this, before] { return backend.world().rows(QStringLiteral("messages")).size() == before; };
    const QString rls = QStringLiteral("42501"), check = QStringLiteral("23514");
    QJsonObject longBody = row({});
    longBody.insert(QStringLiteral("body"), QString(backend.chat().maxBodyLength + 1, u'x'));
    QJsonObject noBody = row({});
    noBody.remove(QStringLiteral("body"));
    run({
        {"a system notice", bob, "POST", messages, row({{"kind", "system"}, {"body", "Ada left the organization"}}), 403,
         rls, none},
        {"a meeting", bob, "POST", messages, row({{"kind", "meeting"}}), 403, rls, none},
        {"a call's end", bob, "POST", messages, row({{"kind", "call"}}), 403, rls, none},
        {"a body past the limit", bob, "POST", messages, longBody, 400, check, none},
        {"no body", bob, "POST", messages, noBody, 400, check, none},
        {"an empty body", bob, "POST", messages, row({{"body", "  "}}), 400, check, none},
        {"a body that is no text", bob, "POST", messages, row({{"body", 7}}), 400, check, none},
        {"a deleted mark", bob, "POST", messages, row({{"deleted_at", 7}}), 403, rls, none},
        {"an edit mark that is no time", bob, "POST", messages, row({{"edited_at", QJsonArray{}}}), 400,
         QStringLiteral("22007"), none},
        {"an edit mark", bob, "POST", messages, row({{"edited_at", "2026-01-01T00:00:00Z"}}), 403, rls, none},
        {"a reply count", bob, "POST", messages, row({{"reply_count", "many"}}), 403, rls, none},
        {"repliers", bob, "POST", messages, row({{"reply_user_ids", QJsonArray{kAliceId}}}), 403, rls, none},
        {"a last reply", bob, "POST", messages, row({{"last_reply_at", "2026-01-01T00:00:00Z"}}), 403, rls, none},
        {"mentions", bob, "POST", messages, row({{"mention_ids", QJsonArray{kAliceId}}}), 403, rls, none},
        {"a time before all times", bob, "POST", messages, row({{"created_at", "-infinity"}}), 400, check, none},
    });
    // Time words are read as the times they stand for.
    for (const char *word : {"now", "epoch"}) {
        const QJsonObject r = row({{"created_at", word}});
        ASSERT_EQ(send(bob, "POST", messages, r).status, 201) << word;
        const QString at = stored(QStringLiteral("messages"), r.value(QLatin1String("id")).toString())
                               .value(QLatin1String("created_at"))
                               .toString();
        EXPECT_TRUE(test::World::parseTimestamp(at).has_value()) << word << " stored as " << at.toStdString();
    }
    // An own message keeps what the service keeps on it.
    const QString own = message(kGeneralId, kBobId, QStringLiteral("mine")).value(QLatin1String("id")).toString();
    const QString ownRow = messages + QStringLiteral("?id=eq.") + own;
    const auto kept = [this, own, was = stored(QStringLiteral("messages"), own)] { return stored(QStringLiteral("messages"), own) == was; };
    run({
        {"an own message made a notice", bob, "PATCH", ownRow, QJsonObject{{"kind", "system"}}, 403, rls, kept},
        {"an own message's replies counted", bob, "PATCH", ownRow, QJsonObject{{"reply_count", 99}}, 403, rls, kept},
        {"an own message emptied", bob, "PATCH", ownRow, QJsonObject{{"body", ""}}, 400, check, kept},
    });
}

// A row of Ada's for a walk over every table: each column a table may take its place or its
// owner from.
QJsonObject adasWalkRow(const QString &conversation, const QString &message, const QString &call) {
    return QJsonObject{{"id", newId()},
                       {"org_id", kOrgId},
                       {"conversation_id", conversation},
                       {"message_id", message},
                       {"call_session_id", call},
                       {"user_id", kAliceId},
                       {"owner_id", kAliceId},
                       {"created_by", kAliceId},
                       {"note", "Ada's"}};
}

// The texts a member names things with are as long as the service's checks let them be, whoever
// writes them: a name, a description or a reaction past its limit is refused and nothing changes;
// one at the limit is kept; the service's own planting of a row as an older service left it is not.
TEST_F(StandInRefusals, ATextPastItsColumnsLimitIsRefused) {
    const QString huge(10 * 1024 * 1024, u'n');
    const QString check = QStringLiteral("23514");
    const QString bobProfile = QStringLiteral("/rest/v1/profiles?id=eq.") + kBobId;
    const auto nameKept = [this, was = stored(QStringLiteral("profiles"), kBobId)] {
        return stored(QStringLiteral("profiles"), kBobId) == was;
    };
    const QString channel = kGeneralId;
    const auto channelKept = [this, was = stored(QStringLiteral("conversations"), kGeneralId)] {
        return stored(QStringLiteral("conversations"), kGeneralId) == was;
    };
    const QString target = message(kGeneralId, kAliceId, QStringLiteral("react")).value(QLatin1String("id")).toString();
    const int reactions = int(backend.world().rows(QStringLiteral("reactions")).size());
    const auto noReaction = [this, reactions] { return backend.world().rows(QStringLiteral("reactions")).size() == reactions; };
    const QJsonObject reaction{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kGeneralId},
                               {"message_id", target}, {"user_id", kBobId}, {"emoji", huge}};
    run({
        {"a 10 MB display name", bob, "PATCH", bobProfile, QJsonObject{{"display_name", huge}}, 400, check, nameKept},
        {"a display name of 101 characters", bob, "PATCH", bobProfile,
         QJsonObject{{"display_name", QString(101, u'n')}}, 400, check, nameKept},
        {"a 10 MB description", alice, "POST", QStringLiteral("/rest/v1/rpc/update_channel"),
         QJsonObject{{"p_conversation_id", channel}, {"p_description", huge}}, 400, QString(), channelKept},
        {"a 10 MB reaction", bob, "POST", QStringLiteral("/rest/v1/reactions"), reaction, 400, check, noReaction},
    });
    const QString atLimit = QString::fromUcs4(U"\U0001F600").repeated(100);  // 200 code units, 100 characters
    EXPECT_EQ(send(bob, "PATCH", bobProfile, QJsonObject{{"display_name", atLimit}}).status, 200);
    EXPECT_EQ(stored(QStringLiteral("profiles"), kBobId).value(QLatin1String("display_name")).toString(), atLimit);
    EXPECT_NO_THROW(backend.world().insert(QStringLiteral("reactions"), reaction, true));
}

// Every table, planted with a row of Ada's in her private channel: an outsider (Carol, of another
// organisation) and the anonymous key neither insert beside it, take it over by upsert, change
// nor delete it; nor does Ben, of Ada's organisation, on a table only the service writes.
TEST_F(StandInRefusals, NoTableIsWrittenByAnOutsiderOrTheAnonKeyNorAServiceTableByAMember) {
    test::World &w = backend.world();
    const QString adasMessage = message(kBoardId, kAliceId, QStringLiteral("board notes")).value(QLatin1String("id")).toString();
    const QString call = w.insert(QStringLiteral("call_sessions"), QJsonObject{{"id", newId()},
                                                                              {"org_id", kOrgId},
                                                                              {"conversation_id", kBoardId},
                                                                              {"mode", "meeting"},
                                                                              {"status", "active"}})
                             .value(QLatin1String("id"))
                             .toString();
    // The row each table's walk aims at: an existing one where the table is the organisation's
    // frame, else one of Ada's made for the walk.
    const QHash<QString, QString> existing{{QStringLiteral("orgs"), kOrgId},
                                           {QStringLiteral("profiles"), kAliceId},
                                           {QStringLiteral("conversations"), kBoardId},
                                           {QStringLiteral("messages"), adasMessage},
                                           {QStringLiteral("call_sessions"), call}};
    const QStringList serviceTables = test::declaredServiceTables();
    struct Tried {
        const char *name;
        QString token;
        bool all;  // every table, or the service's only
    };
    const QString anon = backend.anonKey();
    const QList<Tried> who{{"anon", anon, true}, {"outsider", carol, true}, {"member", bob, false}};
    QStringList table;
    for (const QString &t : w.tableNames()) {
        QString id = existing.value(t);
        if (id.isEmpty()) {
            for (const QJsonObject &r : w.rows(t)) {
                if (r.value(QLatin1String("org_id")) == kOrgId && r.value(QLatin1String("user_id")) == kAliceId)
                    id = r.value(QLatin1String("id")).toString();
            }
        }
        if (id.isEmpty()) {
            try {
                id = w.insert(t, adasWalkRow(kBoardId, adasMessage, call)).value(QLatin1String("id")).toString();
            } catch (const test::PgError &e) {
                ADD_FAILURE() << t.toStdString() << ": no row of Ada's could be planted: " << e.message.toStdString();
                continue;
            }
        }
        const QJsonObject was = stored(t, id);
        QStringList line{t};
        for (const Tried &tried : who) {
            if (!tried.all && !serviceTables.contains(t)) {
                line << QStringLiteral("-");
                continue;
            }
            QJsonObject copy = was;
            copy.insert(QStringLiteral("id"), newId());
            copy.insert(QStringLiteral("note"), QStringLiteral("taken"));
            QJsonObject over = was;
            over.insert(QStringLiteral("note"), QStringLiteral("taken"));
            const QString rowPath = QStringLiteral("/rest/v1/") + t + QStringLiteral("?id=eq.") + id;
            prefer = "return=representation";
            const Answer inserted = send(tried.token, "POST", QStringLiteral("/rest/v1/") + t, copy);
            EXPECT_GE(inserted.status, 400) << t.toStdString() << " insert by " << tried.name;
            EXPECT_FALSE(w.row(t, copy.value(QLatin1String("id")).toString()).has_value()) << t.toStdString();
            prefer = "return=representation,resolution=merge-duplicates";
            const Answer upserted = send(tried.token, "POST", QStringLiteral("/rest/v1/") + t, over);
            EXPECT_GE(upserted.status, 400) << t.toStdString() << " upsert by " << tried.name;
            prefer = "return=representation";
            send(tried.token, "PATCH", rowPath, QJsonObject{{"note", "taken"}});
            send(tried.token, "DELETE", rowPath);
            EXPECT_EQ(stored(t, id), was) << t.toStdString() << " changed by " << tried.name;
            line << QStringLiteral("%1/%2/refused/refused").arg(inserted.status).arg(upserted.status);
        }
        table << line.join(QStringLiteral(" | "));
    }
    std::printf("table | anon insert/upsert/update/delete | outsider | member (service tables)\n%s\n",
                qPrintable(table.join(u'\n')));
}

// --- a call is private to those in it; the realtime socket's bounds --------------------------

// The rules probe over calls and agents: the broker in front of a media service that answers
// every forwarded request, so what the broker refuses shows alone.
class StandInCallAndAgentRefusals : public StandInRefusals {
protected:
    test::StandInBackend media;
    int sessionsMade = 0;
    QByteArray device = "device-1";  // the device the broker's callers say they are

    void SetUp() override {
        media.setFallback([this](const test::StandInRequest &r) {
            if (r.path.endsWith(QLatin1String("/sessions/new")))
                return test::StandInReply::json(
                    201, QJsonObject{{QStringLiteral("sessionId"), QStringLiteral("sfu-%1").arg(++sessionsMade)}});
            return test::StandInReply::json(200, QJsonObject{{QStringLiteral("tracks"), QJsonArray{}}});
        });
        backend.broker().setMediaService(QUrl(media.url().toString() + QStringLiteral("/v1/apps/x")),
                                         QStringLiteral("secret"));
    }

    struct Broker {
        int status = 0;
        QString code;
        QString session;
        QByteArray token;
    };
    Broker broker(const QString &bearer, const QByteArray &method, const QString &path, const QString &room,
                  const QByteArray &sessionToken = {}, const QJsonObject &body = {},
                  const QByteArray &as = {}) {
        // The device named here, else the one the test says its callers are.
        const QByteArray &device = as.isEmpty() ? this->device : as;
        HttpRequest request;
        request.method = method;
        request.url = QUrl(backend.url().toString() + QStringLiteral("/functions/v1/realtime-broker/") + path);
        request.setHeader("apikey", backend.anonKey().toUtf8());
        request.setHeader("Authorization", "Bearer " + bearer.toUtf8());
        request.setHeader("X-Vantery-Device", device);
        request.setHeader("X-Realtime-Room", room.toUtf8());
        if (!sessionToken.isEmpty()) request.setHeader("X-Realtime-Session-Token", sessionToken);
        if (!body.isEmpty()) {
            request.setHeader("Content-Type", "application/json");
            request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        }
        QtHttpClient http;
        const HttpResponse r = test::await(http.send(request));
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        QByteArray token;
        for (const auto &[name, value] : r.headers)
            if (name.compare("X-Realtime-Session-Token", Qt::CaseInsensitive) == 0) token = value;
        return {r.status, o.value(QLatin1String("errorCode")).toString(),
                o.value(QLatin1String("sessionId")).toString(), token};
    }
    static QJsonObject pull(const QString &session, const QString &track = QStringLiteral("camera")) {
        return QJsonObject{
            {QStringLiteral("tracks"), QJsonArray{QJsonObject{{QStringLiteral("location"), QStringLiteral("remote")},
                                                              {QStringLiteral("sessionId"), session},
                                                              {QStringLiteral("trackName"), track}}}}};
    }
    static QJsonObject joinPayload(const QString &token, bool isPrivate) {
        QJsonObject payload{{QStringLiteral("config"), QJsonObject{{QStringLiteral("private"), isPrivate}}}};
        if (!token.isEmpty()) payload.insert(QStringLiteral("access_token"), token);
        return payload;
    }
    std::unique_ptr<QWebSocket> socket() {
        auto s = std::make_unique<QWebSocket>();
        QUrl url = backend.url();
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/realtime/v1/websocket"));
        url.setQuery(QStringLiteral("apikey=%1&vsn=1.0.0").arg(backend.anonKey()));
        s->open(url);
        EXPECT_TRUE(test::processUntil([&] { return s->state() == QAbstractSocket::ConnectedState; }));
        return s;
    }
    // The status of a join of `topic` ("ok" or "error"), private unless told; an empty token
    // joins with the socket's key alone.
    QString join(QWebSocket &s, const QString &token, const QString &topic, bool isPrivate = true) {
        QString status;
        const QString ref = newId();
        const QMetaObject::Connection c = QObject::connect(&s, &QWebSocket::textMessageReceived, [&](const QString &t) {
            const QJsonObject o = QJsonDocument::fromJson(t.toUtf8()).object();
            if (o.value(QLatin1String("ref")).toString() == ref)
                status = o.value(QLatin1String("payload")).toObject().value(QLatin1String("status")).toString();
        });
        s.sendTextMessage(QString::fromUtf8(
            QJsonDocument(
                QJsonObject{{QStringLiteral("topic"), QStringLiteral("realtime:") + topic},
                            {QStringLiteral("event"), QStringLiteral("phx_join")},
                            {QStringLiteral("ref"), ref},
                            {QStringLiteral("join_ref"), ref},
                            {QStringLiteral("payload"), joinPayload(token, isPrivate)}})
                .toJson(QJsonDocument::Compact)));
        EXPECT_TRUE(test::processUntil([&] { return !status.isEmpty(); })) << topic.toStdString();
        QObject::disconnect(c);
        return status;
    }
    // A join of `topic` kept open, and the events the server sends on it, in order.
    struct Held {
        std::unique_ptr<QWebSocket> socket;
        std::shared_ptr<QStringList> events = std::make_shared<QStringList>();
        bool closed() const { return events->contains(QStringLiteral("phx_close")); }
    };
    Held hold(const QString &token, const QString &topic) {
        Held h{socket()};
        const QString wire = QStringLiteral("realtime:") + topic;
        QObject::connect(h.socket.get(), &QWebSocket::textMessageReceived, [events = h.events, wire](const QString &t) {
            const QJsonObject o = QJsonDocument::fromJson(t.toUtf8()).object();
            if (o.value(QLatin1String("topic")).toString() != wire) return;
            const QString event = o.value(QLatin1String("event")).toString();
            // A broadcast is noted with its own event's name.
            events->append(
                event == QLatin1String("broadcast")
                    ? QStringLiteral("broadcast:") +
                          o.value(QLatin1String("payload")).toObject().value(QLatin1String("event")).toString()
                    : event);
        });
        EXPECT_EQ(join(*h.socket, token, topic), "ok") << topic.toStdString();
        return h;
    }
    // "ok", or the refusal's message up to its first colon.
    QString rpc(const QString &token, const QString &name, const QJsonObject &params) {
        const Answer a = send(token, "POST", QStringLiteral("/rest/v1/rpc/") + name, params);
        return a.status < 300
                   ? QStringLiteral("ok")
                   : a.body.toObject().value(QLatin1String("message")).toString().section(QLatin1Char(':'), 0, 0);
    }
    // Ada's call started in `conversation`: its id, empty when it did not start.
    QString startCall(const QString &conversation) {
        if (rpc(alice, QStringLiteral("start_call"),
                QJsonObject{{"p_conversation_id", conversation}, {"p_with_video", true}}) != QLatin1String("ok"))
            return {};
        QString call;
        for (const QJsonObject &c : backend.world().rows(QStringLiteral("call_sessions"))) {
            if (c.value(QLatin1String("conversation_id")) == conversation &&
                c.value(QLatin1String("status")) != QLatin1String("ended"))
                call = c.value(QLatin1String("id")).toString();
        }
        return call;
    }
    // As run(), with each row's code read as the refusal's message (the procedures' codes).
    void runByMessage(const QList<Row> &rows) {
        for (const Row &row : rows) {
            const Answer a = send(row.token, row.method, row.path, row.body);
            EXPECT_EQ(a.status, row.status) << row.what.toStdString();
            EXPECT_EQ(a.body.toObject().value(QLatin1String("message")).toString().section(QLatin1Char(':'), 0, 0),
                      row.code)
                << row.what.toStdString();
            EXPECT_TRUE(row.holds()) << row.what.toStdString() << ": the world changed";
        }
    }
};

// Ben leaves Ada's meeting: he may no more hear its channel, open media in its room, or use the
// session he had; a session pulls only from its own room; Ada's call goes on throughout.
TEST_F(StandInCallAndAgentRefusals, ACallIsPrivateToThoseInIt) {
    ASSERT_EQ(rpc(alice, QStringLiteral("start_call"),
                  QJsonObject{{"p_conversation_id", kGeneralId}, {"p_with_video", true}}),
              "ok");
    QString call;
    for (const QJsonObject &c : backend.world().rows(QStringLiteral("call_sessions")))
        call = c.value(QLatin1String("id")).toString();
    ASSERT_FALSE(call.isEmpty());
    ASSERT_EQ(rpc(bob, QStringLiteral("join_call"), QJsonObject{{"p_call_id", call}, {"p_device_id", "device-1"}}),
              "ok");
    // Another live call Ben is in, with a room of its own.
    const QString other = newId();
    backend.world().insert(QStringLiteral("call_sessions"), QJsonObject{{"id", other},
                                                                        {"org_id", kOrgId},
                                                                        {"conversation_id", kGeneralId},
                                                                        {"mode", "meeting"},
                                                                        {"status", "active"}});
    backend.world().insert(QStringLiteral("call_participants"),
                           QJsonObject{{"call_session_id", other}, {"user_id", kBobId}, {"state", "joined"}});

    const Broker adas = broker(alice, "POST", QStringLiteral("sessions/new"), call);
    const Broker bens = broker(bob, "POST", QStringLiteral("sessions/new"), call);
    const Broker elsewhere = broker(bob, "POST", QStringLiteral("sessions/new"), other);
    ASSERT_EQ(adas.status, 201);
    ASSERT_EQ(bens.status, 201);
    ASSERT_EQ(elsewhere.status, 201);
    const QString bensOps = QStringLiteral("sessions/") + bens.session;
    struct Case {
        const char *what;
        Broker got;
        int status;
        const char *code;
    };
    auto check = [](const QList<Case> &cases) {
        for (const Case &c : cases) {
            EXPECT_EQ(c.got.status, c.status) << c.what;
            EXPECT_EQ(c.got.code, QLatin1String(c.code)) << c.what;
        }
    };
    {
        auto s = socket();
        EXPECT_EQ(join(*s, bob, QStringLiteral("call:") + call), "ok") << "a joined member hears the call";
        EXPECT_EQ(join(*s, carol, QStringLiteral("call:") + call), "error") << "someone outside the call";
    }
    // Joins made while in the call, kept open.
    const Held bensJoin = hold(bob, QStringLiteral("call:") + call);
    const Held adasJoin = hold(alice, QStringLiteral("call:") + call);
    const QString ice = QStringLiteral("generate-ice-servers");
    check({
        {"a room that is no call",
         broker(bob, "POST", QStringLiteral("sessions/new"), QStringLiteral("not-a-call-room")), 403, "not_in_call"},
        {"a call of another organisation's member", broker(carol, "POST", QStringLiteral("sessions/new"), call), 403,
         "not_in_call"},
        {"a pull of a session in another room",
         broker(bob, "POST", QStringLiteral("sessions/%1/tracks/new").arg(elsewhere.session), other, elsewhere.token,
                pull(adas.session)),
         403, "forbidden"},
        {"a pull of a made-up session",
         broker(bob, "POST", bensOps + QStringLiteral("/tracks/new"), call, bens.token, pull(QStringLiteral("sfu-99"))),
         403, "forbidden"},
        {"a pull in one's own room",
         broker(bob, "POST", bensOps + QStringLiteral("/tracks/new"), call, bens.token, pull(adas.session)), 200, ""},
        {"relay servers for one in the call", broker(bob, "POST", ice, call), 200, ""},
        {"relay servers for someone outside the call", broker(carol, "POST", ice, call), 403, "not_in_call"},
        {"relay servers for a room that is no call", broker(bob, "POST", ice, QStringLiteral("not-a-call-room")), 403,
         "not_in_call"},
    });
    EXPECT_FALSE(bensJoin.closed());

    ASSERT_EQ(rpc(bob, QStringLiteral("leave_call"), QJsonObject{{"p_call_id", call}, {"p_device_id", "device-1"}}),
              "ok");
    check({
        {"the departed member's session", broker(bob, "GET", bensOps, call, bens.token), 403, "session_ended"},
        {"a pull by the departed member",
         broker(bob, "POST", bensOps + QStringLiteral("/tracks/new"), call, bens.token, pull(adas.session)), 403,
         "session_ended"},
        {"a new session of the departed member", broker(bob, "POST", QStringLiteral("sessions/new"), call), 403,
         "not_in_call"},
        {"the one who stayed", broker(alice, "GET", QStringLiteral("sessions/") + adas.session, call, adas.token), 200,
         ""},
        {"relay servers for the departed member", broker(bob, "POST", ice, call), 403, "not_in_call"},
        {"relay servers for the one who stayed", broker(alice, "POST", ice, call), 200, ""},
    });
    // The join he made while in it is ended by the server: a system error, then its close.
    EXPECT_TRUE(test::processUntil([&] { return bensJoin.closed(); })) << bensJoin.events->join(u' ').toStdString();
    EXPECT_EQ(bensJoin.events->mid(bensJoin.events->indexOf(QStringLiteral("system"))),
              (QStringList{QStringLiteral("system"), QStringLiteral("phx_close")}));
    EXPECT_TRUE(test::processUntil([&] { return backend.realtime().joined(QStringLiteral("call:") + call) == 1; }))
        << "only Ada's join is left";
    auto s = socket();
    EXPECT_EQ(join(*s, bob, QStringLiteral("call:") + call), "error") << "a member who left";
    EXPECT_EQ(join(*s, alice, QStringLiteral("call:") + call), "ok");
    EXPECT_EQ(stored(QStringLiteral("call_sessions"), call).value(QLatin1String("status")).toString(),
              QStringLiteral("active"));
    bool bensEnded = false;
    for (const QJsonObject &m : backend.world().rows(QStringLiteral("call_media_sessions")))
        bensEnded = bensEnded || (m.value(QLatin1String("sfu_session_id")) == bens.session &&
                                  m.value(QLatin1String("ended_at")).isString());
    EXPECT_TRUE(bensEnded);
    EXPECT_FALSE(adasJoin.closed());

    // Back in, and then counted out for 90 s without a heartbeat: his join ends as well.
    ASSERT_EQ(rpc(bob, QStringLiteral("join_call"), QJsonObject{{"p_call_id", call}, {"p_device_id", "device-1"}}),
              "ok");
    const Held again = hold(bob, QStringLiteral("call:") + call);
    const auto mine = backend.world().findRow(QStringLiteral("call_participants"),
                                              QJsonObject{{"call_session_id", call}, {"user_id", kBobId}});
    ASSERT_TRUE(mine);
    const QString longAgo = test::World::timestampText(backend.world().nowMicros() - 100LL * 1000 * 1000);
    backend.world().update(QStringLiteral("call_participants"), mine->value(QLatin1String("id")).toString(),
                           QJsonObject{{"joined_at", longAgo}, {"last_seen_at", longAgo}});
    EXPECT_TRUE(test::processUntil([&] { return again.closed(); })) << again.events->join(u' ').toStdString();
    EXPECT_EQ(backend.world()
                  .row(QStringLiteral("call_participants"), mine->value(QLatin1String("id")).toString())
                  ->value(QLatin1String("state"))
                  .toString(),
              QStringLiteral("left"));
    EXPECT_FALSE(adasJoin.closed());
}

// Ben answers Ada's ring on two devices at once: the service takes the first answer; the other
// device's answer is refused, its media too, and its leave does not end the call of the device
// that holds it. The same device answering again (an app back after a crash) is taken back.
TEST_F(StandInCallAndAgentRefusals, ARingIsAnsweredOnOneDevice) {
    const QString dm = newId();
    backend.world().insert(QStringLiteral("conversations"),
                           QJsonObject{{"id", dm}, {"org_id", kOrgId}, {"kind", "dm"}});
    for (const QString &user : {kAliceId, kBobId})
        backend.world().insert(QStringLiteral("conversation_members"),
                               QJsonObject{{"conversation_id", dm}, {"org_id", kOrgId}, {"user_id", user},
                                           {"role", "member"}});
    ASSERT_EQ(rpc(alice, QStringLiteral("start_call"), QJsonObject{{"p_conversation_id", dm}, {"p_with_video", false}}),
              "ok");
    QString call;
    for (const QJsonObject &c : backend.world().rows(QStringLiteral("call_sessions")))
        if (c.value(QLatin1String("conversation_id")).toString() == dm) call = c.value(QLatin1String("id")).toString();
    ASSERT_FALSE(call.isEmpty());
    const auto answer = [&](const char *device) {
        return rpc(bob, QStringLiteral("join_call"), QJsonObject{{"p_call_id", call}, {"p_device_id", device}});
    };
    EXPECT_EQ(answer("laptop"), "ok");
    EXPECT_EQ(answer("desk"), "answered_on_another_device") << "the second device's answer";
    EXPECT_EQ(answer("laptop"), "ok") << "the answering device back";
    EXPECT_EQ(broker(bob, "POST", QStringLiteral("sessions/new"), call, {}, {}, "desk").code, QStringLiteral("not_in_call"));
    EXPECT_EQ(broker(bob, "POST", QStringLiteral("generate-ice-servers"), call, {}, {}, "desk").code,
              QStringLiteral("not_in_call"));
    EXPECT_EQ(broker(bob, "POST", QStringLiteral("sessions/new"), call, {}, {}, "laptop").status, 201);
    EXPECT_EQ(rpc(bob, QStringLiteral("leave_call"), QJsonObject{{"p_call_id", call}, {"p_device_id", "desk"}}), "ok");
    EXPECT_EQ(stored(QStringLiteral("call_sessions"), call).value(QLatin1String("status")).toString(),
              QStringLiteral("active"))
        << "a leave from the device that did not answer";
    EXPECT_EQ(rpc(bob, QStringLiteral("leave_call"), QJsonObject{{"p_call_id", call}, {"p_device_id", "laptop"}}),
              "ok");
    EXPECT_EQ(stored(QStringLiteral("call_sessions"), call).value(QLatin1String("status")).toString(),
              QStringLiteral("ended"));
}

// A meeting is posted in its channel once someone joins it from the pre-join view, not when its
// button is pressed; one who pressed it and is still choosing is not counted in it.
TEST_F(StandInCallAndAgentRefusals, AMeetingShowsWhoJoinedItNotWhoIsChoosing) {
    const auto meetingMessage = [this] {
        for (const QJsonObject &m : backend.world().rows(QStringLiteral("messages")))
            if (m.value(QLatin1String("kind")).toString() == QLatin1String("meeting"))
                return QJsonDocument::fromJson(m.value(QLatin1String("body")).toString().toUtf8()).object();
        return QJsonObject();
    };
    ASSERT_EQ(rpc(alice, QStringLiteral("start_call"),
                  QJsonObject{{"p_conversation_id", kGeneralId}, {"p_with_video", false}}),
              "ok");
    QString call;
    for (const QJsonObject &c : backend.world().rows(QStringLiteral("call_sessions")))
        call = c.value(QLatin1String("id")).toString();
    EXPECT_TRUE(meetingMessage().isEmpty()) << "posted while its starter is still choosing";
    ASSERT_EQ(rpc(alice, QStringLiteral("join_call"), QJsonObject{{"p_call_id", call}, {"p_device_id", "device-1"}}),
              "ok");
    EXPECT_EQ(meetingMessage().value(QLatin1String("count")).toInt(), 1);
    ASSERT_EQ(rpc(bob, QStringLiteral("start_call"), QJsonObject{{"p_conversation_id", kGeneralId}, {"p_with_video", false}}),
              "ok");
    EXPECT_EQ(meetingMessage().value(QLatin1String("count")).toInt(), 1) << "Ben is still choosing";
    ASSERT_EQ(rpc(bob, QStringLiteral("join_call"), QJsonObject{{"p_call_id", call}, {"p_device_id", "device-1"}}),
              "ok");
    EXPECT_EQ(meetingMessage().value(QLatin1String("count")).toInt(), 2);
    EXPECT_EQ(stored(QStringLiteral("call_sessions"), call).value(QLatin1String("status")).toString(),
              QStringLiteral("active"));
}

// A broadcast past the payload bound, or a message past the frame bound, drops the connection
// that sent it (1009); the others keep theirs, and what fits is relayed.
TEST_F(StandInCallAndAgentRefusals, TheRealtimeSocketDropsWhatIsTooLarge) {
    const QString topic = QStringLiteral("org:") + kOrgId;
    auto listener = socket();
    ASSERT_EQ(join(*listener, alice, topic), "ok");
    int heard = 0;
    QObject::connect(listener.get(), &QWebSocket::textMessageReceived, [&](const QString &t) {
        heard +=
            QJsonDocument::fromJson(t.toUtf8()).object().value(QLatin1String("event")) == QLatin1String("broadcast");
    });
    const auto broadcastOf = [&](qsizetype bytes) {
        return QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("topic"), QStringLiteral("realtime:") + topic},
                                      {QStringLiteral("event"), QStringLiteral("broadcast")},
                                      {QStringLiteral("ref"), newId()},
                                      {QStringLiteral("payload"),
                                       QJsonObject{{QStringLiteral("type"), QStringLiteral("broadcast")},
                                                   {QStringLiteral("event"), QStringLiteral("note")},
                                                   {QStringLiteral("payload"),
                                                    QJsonObject{{QStringLiteral("x"), QString(bytes, u'a')}}}}}})
                .toJson(QJsonDocument::Compact));
    };
    struct Case {
        const char *what;
        qsizetype bytes;
        bool dropped;
        quint64 frame = 0;  // the sender's fragment size (0: its own)
    };
    for (const Case &c :
         {Case{"a small broadcast", 1000, false},
          Case{"a broadcast past the payload bound", test::StandInBackend::kMaxBroadcastBytes + 1, true},
          Case{"a message past the frame bound", test::StandInBackend::kMaxRealtimeMessage + 1, true},
          Case{"a message past the bound in small fragments", 12 * test::StandInBackend::kMaxRealtimeMessage, true,
               64 * 1024},
          Case{"a message past the bound in one frame", 2 * test::StandInBackend::kMaxRealtimeMessage, true,
               4 * test::StandInBackend::kMaxRealtimeMessage}}) {
        auto sender = socket();
        if (c.frame) sender->setOutgoingFrameSize(c.frame);
        ASSERT_EQ(join(*sender, bob, topic), "ok") << c.what;
        const int before = heard;
        bool closed = false;
        QObject::connect(sender.get(), &QWebSocket::disconnected, [&] { closed = true; });
        sender->sendTextMessage(broadcastOf(c.bytes));
        if (c.dropped) {
            EXPECT_TRUE(test::processUntil([&] { return closed; })) << c.what;
            EXPECT_EQ(sender->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData) << c.what;
            EXPECT_EQ(heard, before) << c.what;
        } else {
            EXPECT_TRUE(test::processUntil([&] { return heard > before; })) << c.what;
            EXPECT_FALSE(closed) << c.what;
        }
    }
    EXPECT_EQ(listener->state(), QAbstractSocket::ConnectedState);
}

// --- a membership's end, topics, and what one member may hold --------------------------------

// Ben is in a call of a channel, then no longer in the channel or the organisation: at once he
// is out of the call, his joins of its topic and the channel's end, and the broker opens him nothing.
TEST_F(StandInCallAndAgentRefusals, AMembershipThatEndsTakesItsMemberOutOfItsCallsAtOnce) {
    test::World &w = backend.world();
    w.insert(QStringLiteral("conversation_members"),
             QJsonObject{{"conversation_id", kBoardId}, {"org_id", kOrgId}, {"user_id", kBobId}, {"role", "member"}});
    struct Case {
        const char *what;
        QString conversation;
        QString topic;  // a topic of the membership that ends, besides the call's
        std::function<void()> end;
    };
    const QList<Case> cases{
        {"removed from the private channel", kBoardId, QStringLiteral("room:") + kBoardId,
         [&] {
             EXPECT_EQ(rpc(alice, QStringLiteral("remove_channel_member"),
                           QJsonObject{{"p_conversation_id", kBoardId}, {"p_user_id", kBobId}}),
                       "ok");
         }},
        {"removed from the organisation", kGeneralId, QStringLiteral("org:") + kOrgId,
         [&] {
             EXPECT_EQ(send(alice, "PATCH",
                            QStringLiteral("/rest/v1/org_members?org_id=eq.%1&user_id=eq.%2").arg(kOrgId, kBobId),
                            QJsonObject{{"status", "deactivated"}})
                           .status,
                       200);
         }},
    };
    for (const Case &c : cases) {
        const QString call = startCall(c.conversation);
        ASSERT_FALSE(call.isEmpty()) << c.what;
        ASSERT_EQ(rpc(bob, QStringLiteral("join_call"), QJsonObject{{"p_call_id", call}, {"p_device_id", "device-1"}}), "ok");
        const Broker bens = broker(bob, "POST", QStringLiteral("sessions/new"), call.toLower());
        ASSERT_EQ(bens.status, 201) << c.what;
        Held inCall = hold(bob, QStringLiteral("call:") + call);
        Held other = hold(bob, c.topic);
        c.end();
        EXPECT_TRUE(test::processUntil([&] { return inCall.closed() && other.closed(); })) << c.what;
        EXPECT_EQ(w.findRow(QStringLiteral("call_participants"), QJsonObject{{"call_session_id", call}, {"user_id", kBobId}})
                      ->value(QLatin1String("state"))
                      .toString(),
                  QStringLiteral("left"))
            << c.what;
        for (const QJsonObject &m : w.rows(QStringLiteral("call_media_sessions")))
            if (m.value(QLatin1String("user_id")) == kBobId) {
                EXPECT_FALSE(m.value(QLatin1String("ended_at")).isNull()) << c.what << ": his media session goes on";
            }
        EXPECT_EQ(broker(bob, "POST", QStringLiteral("sessions/new"), call.toLower()).code, QStringLiteral("not_in_call"))
            << c.what;
        EXPECT_EQ(broker(bob, "POST", QStringLiteral("sessions/") + bens.session + QStringLiteral("/tracks/new"),
                         call.toLower(), bens.token, pull(bens.session))
                      .code,
                  QStringLiteral("session_ended"))
            << c.what;
        EXPECT_EQ(join(*socket(), bob, QStringLiteral("call:") + call), QStringLiteral("error")) << c.what;
        // Ada's meeting goes on without him.
        EXPECT_EQ(w.row(QStringLiteral("call_sessions"), call)->value(QLatin1String("status")).toString(),
                  QStringLiteral("active"))
            << c.what;
    }
}

// Every kind of topic the channel policies know, joined by the anonymous key alone and by a
// member of another organisation, privately and not: none is heard. Ada hears her own.
TEST_F(StandInCallAndAgentRefusals, NoTopicIsHeardByTheAnonKeyOrSomeoneOutsideItWhateverTheJoinAsks) {
    const QString call = startCall(kBoardId);
    ASSERT_FALSE(call.isEmpty());
    const QString project = backend.world()
                                .insert(QStringLiteral("projects"), QJsonObject{{"id", newId()},
                                                                                {"org_id", kOrgId},
                                                                                {"channel_id", kBoardId},
                                                                                {"name", "Board"},
                                                                                {"key", "BRD"}})
                                .value(QLatin1String("id"))
                                .toString();
    const QHash<QString, QString> ids{{QStringLiteral("user"), kAliceId},
                                      {QStringLiteral("org"), kOrgId},
                                      {QStringLiteral("room"), kBoardId},
                                      {QStringLiteral("call"), call},
                                      {QStringLiteral("project"), project}};
    // Ben is of the organisation, not of #board, its call or its project.
    const QStringList benShut{QStringLiteral("user"), QStringLiteral("room"), QStringLiteral("call"), QStringLiteral("project")};
    for (const QString &kind : test::Realtime::topicKinds()) {
        ASSERT_TRUE(ids.contains(kind)) << kind.toStdString() << ": a topic kind this walk has no id for";
        const QString topic = kind + u':' + ids.value(kind);
        EXPECT_EQ(join(*socket(), alice, topic), QStringLiteral("ok")) << topic.toStdString();
        for (const bool isPrivate : {true, false}) {
            EXPECT_EQ(join(*socket(), QString(), topic, isPrivate), QStringLiteral("error"))
                << topic.toStdString() << " by the anon key, private " << isPrivate;
            EXPECT_EQ(join(*socket(), carol, topic, isPrivate), QStringLiteral("error"))
                << topic.toStdString() << " by an outsider, private " << isPrivate;
            if (benShut.contains(kind)) {
                EXPECT_EQ(join(*socket(), bob, topic, isPrivate), QStringLiteral("error"))
                    << topic.toStdString() << " by a member outside it, private " << isPrivate;
            }
        }
    }
}

// Presence is fanned out to everyone on the topic: it is held to a broadcast's bound.
TEST_F(StandInCallAndAgentRefusals, APresencePastTheBroadcastBoundEndsItsConnection) {
    const QString topic = QStringLiteral("org:") + kOrgId;
    Held ada = hold(alice, topic);
    auto sender = socket();
    ASSERT_EQ(join(*sender, bob, topic), "ok");
    bool closed = false;
    QObject::connect(sender.get(), &QWebSocket::disconnected, [&] { closed = true; });
    const auto track = [&](qsizetype bytes) {
        sender->sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"topic", QStringLiteral("realtime:") + topic},
                                      {"event", "presence"},
                                      {"ref", newId()},
                                      {"payload", QJsonObject{{"type", "presence"},
                                                              {"event", "track"},
                                                              {"payload", QJsonObject{{"x", QString(bytes, u'a')}}}}}})
                .toJson(QJsonDocument::Compact)));
    };
    track(100);
    ASSERT_TRUE(test::processUntil([&] { return ada.events->contains(QStringLiteral("presence_diff")); }));
    const qsizetype heard = ada.events->size();
    track(test::StandInBackend::kMaxBroadcastBytes + 1);
    EXPECT_TRUE(test::processUntil([&] { return closed; }));
    EXPECT_EQ(sender->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    // Only his leaving reaches Ada, not the payload.
    test::processUntil([&] { return ada.events->size() > heard; });
    EXPECT_LE(ada.events->size(), heard + 1);
}

// One member keeps a bounded number of media sessions in one call's room, a reconnecting device's among them.
TEST_F(StandInCallAndAgentRefusals, AMemberHoldsABoundedNumberOfMediaSessionsInARoom) {
    const QString call = startCall(kGeneralId);
    ASSERT_FALSE(call.isEmpty());
    ASSERT_EQ(rpc(bob, QStringLiteral("join_call"), QJsonObject{{"p_call_id", call}, {"p_device_id", "device-1"}}), "ok");
    const QString room = call.toLower();
    QList<Broker> opened;
    for (int i = 1; i <= test::RealtimeBroker::kMaxSessionsPerMember; ++i) {
        device = "device-" + QByteArray::number(i);
        opened.append(broker(bob, "POST", QStringLiteral("sessions/new"), room));
        ASSERT_EQ(opened.last().status, 201) << i;
    }
    device = "device-extra";
    const Broker past = broker(bob, "POST", QStringLiteral("sessions/new"), room);
    EXPECT_EQ(past.status, 429);
    EXPECT_EQ(past.code, QStringLiteral("too_many_sessions"));
    // A device's new session (a reconnect) counts as well: its earlier one lives until its
    // connection ends, as the others must not see the member go meanwhile.
    device = "device-1";
    EXPECT_EQ(broker(bob, "POST", QStringLiteral("sessions/new"), room).code, QStringLiteral("too_many_sessions"));
    int live = 0;
    for (const QJsonObject &m : backend.world().rows(QStringLiteral("call_media_sessions")))
        live += m.value(QLatin1String("user_id")) == kBobId && m.value(QLatin1String("ended_at")).isNull();
    EXPECT_EQ(live, test::RealtimeBroker::kMaxSessionsPerMember);
}

// The host's input channel opens only to the granted controller's session, and only while the
// grant holds; each side publishes only its own channels.
TEST_F(StandInCallAndAgentRefusals, ARemoteControlInputChannelIsTheGrantsTwoSessionsAlone) {
    test::World &w = backend.world();
    const QString carolId = QStringLiteral("33333333-3333-4333-8333-333333333333");
    w.insert(QStringLiteral("org_members"),
             QJsonObject{{"org_id", kOrgId}, {"user_id", carolId}, {"role", "member"}, {"status", "active"}});
    const QString call = startCall(kGeneralId);
    ASSERT_FALSE(call.isEmpty());
    for (const QString &who : {bob, carol})
        ASSERT_EQ(rpc(who, QStringLiteral("join_call"), QJsonObject{{"p_call_id", call}, {"p_device_id", "device-1"}}), "ok");
    const QString room = call.toLower();
    const Broker ada = broker(alice, "POST", QStringLiteral("sessions/new"), room);
    const Broker ben = broker(bob, "POST", QStringLiteral("sessions/new"), room);
    const Broker car = broker(carol, "POST", QStringLiteral("sessions/new"), room);
    ASSERT_TRUE(ada.status == 201 && ben.status == 201 && car.status == 201);
    const auto mediaOf = [&](const QString &sfu) {
        return w.findRow(QStringLiteral("call_media_sessions"), QJsonObject{{"sfu_session_id", sfu}})
            ->value(QLatin1String("id"))
            .toString();
    };
    const QString grant = newId(), key = QStringLiteral("0123456789abcdef0123456789abcdef");
    w.insert(QStringLiteral("remote_control_grants"),
             QJsonObject{{"id", grant}, {"call_session_id", call}, {"presenter_id", kAliceId},
                         {"presenter_media_session_id", mediaOf(ada.session)}, {"controller_id", kBobId},
                         {"controller_media_session_id", mediaOf(ben.session)}, {"status", "pending"},
                         {"expires_at", test::World::timestampText(w.nowMicros() + 600LL * 1000000)}});
    w.insert(QStringLiteral("remote_control_channel_keys"), QJsonObject{{"id", grant}, {"channel_key", key}});
    const auto channel = [&](const QString &bearer, const Broker &s, const char *location, const QString &role) {
        QJsonObject c{{"location", location}, {"dataChannelName", QStringLiteral("remote-input/%1/%2").arg(key, role)}};
        if (QLatin1String(location) == QLatin1String("remote")) c.insert(QStringLiteral("sessionId"), ada.session);
        return broker(bearer, "POST", QStringLiteral("sessions/") + s.session + QStringLiteral("/datachannels/new"), room,
                      s.token, QJsonObject{{"dataChannels", QJsonArray{c}}})
            .status;
    };
    struct Case {
        const char *what;
        int status;
        int expected;
    };
    // Asked: the controller publishes his channels for the host to find once allowed; nobody hears.
    const QList<Case> asked{
        {"the controller publishes his moves while he asks", channel(bob, ben, "local", QStringLiteral("moves")), 200},
        {"the controller hears the host before he is allowed", channel(bob, ben, "remote", QStringLiteral("host")), 403},
        {"a member without the request publishes keys", channel(carol, car, "local", QStringLiteral("reliable")), 403},
    };
    for (const Case &c : asked) EXPECT_EQ(c.status, c.expected) << c.what;
    w.update(QStringLiteral("remote_control_grants"), grant, QJsonObject{{"status", "active"}});
    const QList<Case> granted{
        {"the host publishes its channel", channel(alice, ada, "local", QStringLiteral("host")), 200},
        {"the controller hears the host", channel(bob, ben, "remote", QStringLiteral("host")), 200},
        {"the controller publishes its keys", channel(bob, ben, "local", QStringLiteral("reliable")), 200},
        {"a member without the grant hears the host", channel(carol, car, "remote", QStringLiteral("host")), 403},
        {"a member without the grant sends keys", channel(carol, car, "local", QStringLiteral("reliable")), 403},
        {"a member without the grant sends moves", channel(carol, car, "local", QStringLiteral("moves")), 403},
        {"the controller poses as the host", channel(bob, ben, "local", QStringLiteral("host")), 403},
        {"a channel of the key that is no input's", channel(bob, ben, "local", QStringLiteral("other")), 403},
    };
    for (const Case &c : granted) EXPECT_EQ(c.status, c.expected) << c.what;
    w.update(QStringLiteral("remote_control_grants"), grant, QJsonObject{{"status", "ended"}});
    EXPECT_EQ(channel(bob, ben, "remote", QStringLiteral("host")), 403) << "the grant ended";
}

// --- an agent is only what its session is -----------------------------------------------------

TEST_F(StandInCallAndAgentRefusals, AnAgentIsOnlyWhatItsSessionIs) {
    test::World &w = backend.world();
    const QString agent = newId(), session = newId();
    const QString mine = message(kGeneralId, kBobId, QStringLiteral("mine")).value(QLatin1String("id")).toString();
    const auto noMessage = [this](const QString &body) {
        return [this, body] { return rowsOf(QStringLiteral("messages"), "body", body) == 0; };
    };
    w.insert(QStringLiteral("apps"), QJsonObject{{"id", agent},
                                                 {"org_id", kOrgId},
                                                 {"name", "Alice's helper"},
                                                 {"kind", "agent"},
                                                 {"mode", "personal"},
                                                 {"owner_user_id", kAliceId}});
    w.insert(QStringLiteral("agent_sessions"), QJsonObject{{"id", session},
                                                           {"org_id", kOrgId},
                                                           {"app_id", agent},
                                                           {"label", "laptop"},
                                                           {"status", "active"},
                                                           {"online", true},
                                                           {"scopes", QJsonArray{"projects:read"}},
                                                           {"capabilities", QJsonArray{}}});
    w.insert(QStringLiteral("agent_access_settings"),
             QJsonObject{{"id", kOrgId}, {"org_id", kOrgId}, {"enabled", true}});
    const QString root = message(kGeneralId, kAliceId, QStringLiteral("Alice's helper, approve the test run"))
                             .value(QLatin1String("id"))
                             .toString();
    const auto approval = [&](const QString &sessionId) {
        const QString id = newId();
        w.insert(
            QStringLiteral("messages"),
            QJsonObject{
                {"id", id},
                {"org_id", kOrgId},
                {"conversation_id", kGeneralId},
                {"sender_id", QJsonValue::Null},
                {"app_id", agent},
                {"agent_session_id", sessionId},
                {"agent_session_label", "laptop"},
                {"kind", "text"},
                {"body", "May I run a command?"},
                {"parent_id", root},
                {"deleted_at", QJsonValue::Null},
                {"card",
                 QJsonObject{
                     {"v", 2},
                     {"source", "agent_approval"},
                     {"header", QJsonObject{{"title", "Run a command"}}},
                     {"actions",
                      QJsonArray{QJsonObject{{"type", "button"}, {"id", "approve_session"}, {"label", "Allow"}}}},
                     {"template", QJsonObject{{"id", "agent_approval"}, {"params", QJsonObject{{"tool", "Bash"}}}}}}}});
        return id;
    };
    const QString open = approval(session);
    const auto answer = [](const QString &messageId, const QJsonValue &action) {
        return QJsonObject{
            {"p_message_id", messageId}, {"p_id", newId()}, {"p_answer", QJsonObject{{"action", action}}}};
    };
    // A parameter of the card's template ("outcome", "reason").
    const auto paramOf = [this](const QString &id, const char *key) {
        const QJsonObject card = stored(QStringLiteral("messages"), id).value(QLatin1String("card")).toObject();
        return card.value(QLatin1String("template"))
            .toObject()
            .value(QLatin1String("params"))
            .toObject()
            .value(QLatin1String(key))
            .toString();
    };
    const auto noAnswer = [this](const QString &id) {
        return [this, id] { return rowsOf(QStringLiteral("card_responses"), "message_id", id) == 0; };
    };
    const QString rpcs = QStringLiteral("/rest/v1/rpc/");
    run({
        // A member's row speaks for no agent.
        {"a member's reply naming the agent and its session", bob, "POST", QStringLiteral("/rest/v1/messages"),
         QJsonObject{{"id", newId()},
                     {"org_id", kOrgId},
                     {"conversation_id", kGeneralId},
                     {"parent_id", root},
                     {"body", "forged card"},
                     {"app_id", agent},
                     {"agent_session_id", session},
                     {"card", QJsonObject{{"v", 2}, {"source", "agent_approval"}}}},
         403, QStringLiteral("42501"), noMessage("forged card")},
        {"a member's row naming only the session's label", bob, "POST", QStringLiteral("/rest/v1/messages"),
         QJsonObject{{"id", newId()},
                     {"org_id", kOrgId},
                     {"conversation_id", kGeneralId},
                     {"body", "forged label"},
                     {"agent_session_label", "laptop"}},
         403, QStringLiteral("42501"), noMessage("forged label")},
        {"a member's own message given the agent's app", bob, "PATCH",
         QStringLiteral("/rest/v1/messages?id=eq.") + mine, QJsonObject{{"app_id", agent}}, 403,
         QStringLiteral("42501")},
    });
    runByMessage({
        // An answer names one of the card's own actions.
        {"an answer naming a button the card does not offer", alice, "POST", rpcs + QStringLiteral("card_respond"),
         answer(open, QStringLiteral("approve")), 400, QStringLiteral("answer_invalid"), noAnswer(open)},
        {"an answer whose action is no text", alice, "POST", rpcs + QStringLiteral("card_respond"), answer(open, 3),
         400, QStringLiteral("answer_invalid"), noAnswer(open)},
        // Project setup needs project admin.
        {"a plain member's token that sets projects up", bob, "POST", rpcs + QStringLiteral("create_agent_token"),
         QJsonObject{{"p_org", kOrgId},
                     {"p_name", "setup"},
                     {"p_scopes", QJsonArray{"projects:read", "projects:admin"}},
                     {"p_expires_in_days", 30}},
         400, QStringLiteral("not_allowed"),
         [this] { return backend.world().rows(QStringLiteral("agent_tokens")).isEmpty(); }},
        {"the owner's token that sets projects up",
         alice,
         "POST",
         rpcs + QStringLiteral("create_agent_token"),
         QJsonObject{{"p_org", kOrgId},
                     {"p_name", "setup"},
                     {"p_scopes", QJsonArray{"projects:read", "projects:admin"}},
                     {"p_expires_in_days", 30}},
         200,
         {},
         [this] { return backend.world().rows(QStringLiteral("agent_tokens")).size() == 1; }},
    });

    // The agent acts on its owner's answer as card_respond records it, and on no row that reached
    // the table another way: another member's answer, or one naming no button of the card.
    const auto plantedAnswer = [&](const QString &messageId, const QString &user, const QString &action) {
        w.insert(QStringLiteral("card_responses"),
                 QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kGeneralId},
                             {"message_id", messageId}, {"user_id", user},
                             {"answer", QJsonObject{{"action", action}}}, {"status", "recorded"}, {"revision", 1}});
    };
    const QString bensAnswer = approval(session), noButton = approval(session), owners = approval(session);
    plantedAnswer(bensAnswer, kBobId, QStringLiteral("approve_session"));
    plantedAnswer(noButton, kAliceId, QStringLiteral("approve"));
    ASSERT_EQ(rpc(alice, QStringLiteral("card_respond"), answer(owners, QStringLiteral("approve_session"))), "ok");
    EXPECT_TRUE(test::processUntil([&] { return !paramOf(owners, "outcome").isEmpty(); })) << "the owner's answer";
    EXPECT_EQ(paramOf(bensAnswer, "outcome"), QString()) << "another member's answer was acted on";
    EXPECT_EQ(paramOf(noButton, "outcome"), QString()) << "an answer naming no button was acted on";

    // Every app hears from the service that the agent's sessions changed; a member cannot say so.
    const QString orgTopic = QStringLiteral("org:") + kOrgId;
    const Held adasOrg = hold(alice, orgTopic);
    const Held bensOrg = hold(bob, orgTopic);
    const auto heard = [&adasOrg] { return int(adasOrg.events->count(QStringLiteral("broadcast:agent_sessions"))); };
    const auto memberBroadcast = [&bensOrg, &orgTopic](const char *event) {
        bensOrg.socket->sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"topic", QStringLiteral("realtime:") + orgTopic},
                                      {"event", "broadcast"},
                                      {"ref", newId()},
                                      {"payload", QJsonObject{{"type", "broadcast"},
                                                              {"event", event},
                                                              {"payload", QJsonObject{{"app_id", "forged"}}}}}})
                .toJson(QJsonDocument::Compact)));
    };
    memberBroadcast("agent_sessions");
    memberBroadcast("note");
    EXPECT_TRUE(test::processUntil([&] { return adasOrg.events->contains(QStringLiteral("broadcast:note")); }));
    EXPECT_EQ(heard(), 0) << "a member's word that the sessions changed was relayed";

    // "Agents in the app" off: the running session is offline, its open card closed and
    // unanswerable, and it takes no request.
    ASSERT_EQ(rpc(alice, QStringLiteral("set_agent_sessions"), QJsonObject{{"p_org", kOrgId}, {"p_enabled", false}}),
              "ok");
    // The switch itself and the session going offline.
    EXPECT_TRUE(test::processUntil([&] { return heard() == 2; })) << "agents switched off";
    EXPECT_FALSE(stored(QStringLiteral("agent_sessions"), session).value(QLatin1String("online")).toBool());
    EXPECT_EQ(paramOf(open, "outcome"), QStringLiteral("closed"));
    EXPECT_TRUE(stored(QStringLiteral("messages"), open)
                    .value(QLatin1String("card_state"))
                    .toObject()
                    .contains(QLatin1String("closed_at")));
    runByMessage(
        {{"an answer to a card of a switched-off session", alice, "POST", rpcs + QStringLiteral("card_respond"),
          answer(open, QStringLiteral("approve_session")), 400, QStringLiteral("card_closed"), noAnswer(open)}});
    EXPECT_EQ(rpc(alice, QStringLiteral("send_agent_request"),
                  QJsonObject{{"p_org", kOrgId},
                              {"p_id", newId()},
                              {"p_kind", "ask"},
                              {"p_session", session},
                              {"p_context", QJsonObject{{"conversation_id", kGeneralId}}}}),
              QStringLiteral("agent_sessions_off"));

    // Back on, then the session ends: its card closes as the session's end, and takes no answer.
    ASSERT_EQ(rpc(alice, QStringLiteral("set_agent_sessions"), QJsonObject{{"p_org", kOrgId}, {"p_enabled", true}}),
              "ok");
    const QString later = approval(session);
    EXPECT_TRUE(test::processUntil([&] { return heard() == 4; })) << "agents back on, the session online";
    ASSERT_EQ(rpc(alice, QStringLiteral("revoke_agent_session"), QJsonObject{{"p_session", session}}), "ok");
    EXPECT_TRUE(test::processUntil([&] { return heard() == 5; })) << "the session ended";
    EXPECT_EQ(paramOf(later, "outcome"), QStringLiteral("closed"));
    EXPECT_EQ(paramOf(later, "reason"), QStringLiteral("session_ended"));
    runByMessage(
        {{"an answer to a card of an ended session", alice, "POST", rpcs + QStringLiteral("card_respond"),
          answer(later, QStringLiteral("approve_session")), 400, QStringLiteral("card_closed"), noAnswer(later)}});
    // A card of a session that ended some other way (its row gone to revoked) is refused too.
    const QString stale = approval(session);
    runByMessage(
        {{"an answer to a card posted for an ended session", alice, "POST", rpcs + QStringLiteral("card_respond"),
          answer(stale, QStringLiteral("approve_session")), 400, QStringLiteral("card_closed"), noAnswer(stale)}});
}


// --- nothing is allowed that no rule declares ------------------------------------------------

// Ada's private #war-room with a project in it, and three members who may not see it: Ben (of
// #general and #board, owning nothing), Cara (of #general alone) and Dan (removed from #war-room).
class StandInDeclaredRules : public StandInCallAndAgentRefusals {
protected:
    const QString warRoom = newId();
    const QString caraId = newId();
    const QString danId = newId();
    const QString danInWarRoom = newId();
    const QString lonerId = newId();  // signed in, of no organisation
    const QString eveId = newId();    // of #general and #war-room, then deactivated
    const QString otherOwnerId = QStringLiteral("33333333-3333-4333-8333-333333333333");  // carol, of another organisation
    QString cara, dan, loner, eve;
    QString project, item, adaMessage, adaCall;

    void SetUp() override {
        StandInCallAndAgentRefusals::SetUp();
        test::World &w = backend.world();
        for (const auto &[id, email] : {std::pair{caraId, "cara@example.test"}, std::pair{danId, "dan@example.test"},
                                         std::pair{lonerId, "loner@example.test"}}) {
            w.addUser(QLatin1String(email), QStringLiteral("pass-word-1"), id);
            w.insert(QStringLiteral("profiles"), QJsonObject{{"id", id}, {"display_name", QString::fromLatin1(email).section(u'@', 0, 0)}});
            if (id == lonerId) continue;
            w.insert(QStringLiteral("org_members"),
                     QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"user_id", id}, {"role", "member"}, {"status", "active"}});
            w.insert(QStringLiteral("conversation_members"),
                     QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"user_id", id}, {"role", "member"}});
        }
        w.insert(QStringLiteral("conversations"), QJsonObject{{"id", warRoom}, {"org_id", kOrgId}, {"kind", "channel"},
                                                             {"name", "war-room"}, {"visibility", "private"},
                                                             {"is_org_wide", false}});
        for (const QString &u : {kAliceId, danId})
            w.insert(QStringLiteral("conversation_members"),
                     QJsonObject{{"id", u == kAliceId ? newId() : danInWarRoom},
                                 {"org_id", kOrgId},
                                 {"conversation_id", warRoom},
                                 {"user_id", u},
                                 {"role", u == kAliceId ? "manager" : "member"}});
        w.remove(QStringLiteral("conversation_members"), danInWarRoom);
        if (!w.findRow(QStringLiteral("conversation_members"), QJsonObject{{"conversation_id", kBoardId}, {"user_id", kBobId}}))
            w.insert(QStringLiteral("conversation_members"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kBoardId},
                                                                        {"user_id", kBobId}, {"role", "member"}});
        project = w.insert(QStringLiteral("projects"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"channel_id", warRoom},
                                                                  {"name", "War room"}, {"key", "WAR"}})
                      .value(QLatin1String("id")).toString();
        item = w.insert(QStringLiteral("work_items"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", project},
                                                                 {"number", 1}, {"title", "Layoffs list — do not share"},
                                                                 {"priority", "none"}, {"reporter_id", kAliceId}})
                   .value(QLatin1String("id")).toString();
        adaMessage = message(warRoom, kAliceId, QStringLiteral("war-room notes")).value(QLatin1String("id")).toString();
        adaCall = w.insert(QStringLiteral("call_sessions"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", warRoom},
                                                                       {"mode", "meeting"}, {"status", "active"}})
                      .value(QLatin1String("id")).toString();
        cara = signIn(QStringLiteral("cara@example.test"), QStringLiteral("pass-word-1"));
        dan = signIn(QStringLiteral("dan@example.test"), QStringLiteral("pass-word-1"));
        loner = signIn(QStringLiteral("loner@example.test"), QStringLiteral("pass-word-1"));
        ASSERT_FALSE(cara.isEmpty() || dan.isEmpty() || loner.isEmpty());
        w.addUser(QStringLiteral("eve@example.test"), QStringLiteral("pass-word-1"), eveId);
        w.insert(QStringLiteral("profiles"), QJsonObject{{"id", eveId}, {"display_name", "eve"}});
        const QString eveMember = newId();
        w.insert(QStringLiteral("org_members"), QJsonObject{{"id", eveMember}, {"org_id", kOrgId}, {"user_id", eveId}, {"role", "member"}, {"status", "active"}});
        for (const QString &c : {kGeneralId, warRoom})
            w.insert(QStringLiteral("conversation_members"),
                     QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", c}, {"user_id", eveId}, {"role", "member"}});
        eve = signIn(QStringLiteral("eve@example.test"), QStringLiteral("pass-word-1"));
        ASSERT_FALSE(eve.isEmpty());
        w.update(QStringLiteral("org_members"), eveMember, QJsonObject{{"status", "deactivated"}});
    }

    // A guest of #general and an admin who is not the owner, neither in #war-room.
    struct Joined {
        QString gilId, abeId, gil, abe;  // ids, then tokens
    };
    Joined addGuestAndAdmin() {
        test::World &w = backend.world();
        Joined j{newId(), newId(), {}, {}};
        for (const auto &[id, email, role] :
             {std::tuple{j.gilId, "gil@example.test", "guest"}, std::tuple{j.abeId, "abe@example.test", "admin"}}) {
            w.addUser(QLatin1String(email), QStringLiteral("pass-word-1"), id);
            w.insert(QStringLiteral("profiles"), QJsonObject{{"id", id}, {"display_name", QString::fromLatin1(email).section(u'@', 0, 0)}});
            w.insert(QStringLiteral("org_members"),
                     QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"user_id", id}, {"role", role}, {"status", "active"}});
            w.insert(QStringLiteral("conversation_members"),
                     QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"user_id", id}, {"role", "member"}});
        }
        j.gil = signIn(QStringLiteral("gil@example.test"), QStringLiteral("pass-word-1"));
        j.abe = signIn(QStringLiteral("abe@example.test"), QStringLiteral("pass-word-1"));
        return j;
    }

    // A row of Ada's in `table`, placed in #war-room and its project: an existing one where the
    // table is the frame of the others, else one made for the walk; empty when none could be.
    QString plant(const QString &table, bool fresh = false) {
        test::World &w = backend.world();
        const QHash<QString, QString> existing{{QStringLiteral("orgs"), kOrgId},         {QStringLiteral("profiles"), kAliceId},
                                               {QStringLiteral("conversations"), warRoom}, {QStringLiteral("messages"), adaMessage},
                                               {QStringLiteral("call_sessions"), adaCall}, {QStringLiteral("projects"), project},
                                               {QStringLiteral("work_items"), item}};
        if (existing.contains(table)) return existing.value(table);
        for (const QJsonObject &r : w.rows(table))
            if (!fresh && r.value(QLatin1String("org_id")) == kOrgId && r.value(QLatin1String("user_id")) == kAliceId &&
                (!r.value(QLatin1String("conversation_id")).isString() || r.value(QLatin1String("conversation_id")) == warRoom))
                return r.value(QLatin1String("id")).toString();
        try {
            QJsonObject row = adasWalkRow(warRoom, adaMessage, adaCall);
            row.insert(QStringLiteral("project_id"), project);
            row.insert(QStringLiteral("work_item_id"), item);
            return w.insert(table, row).value(QLatin1String("id")).toString();
        } catch (const test::PgError &e) {
            if (!fresh) ADD_FAILURE() << table.toStdString() << ": no row of Ada's could be planted: " << e.message.toStdString();
            return {};
        }
    }

    // The rows `userId` may not read, their own aside, and the stored objects.
    QHash<QString, QJsonValue> outOfReach(const QString &userId) {
        test::World &w = backend.world();
        QHash<QString, QJsonValue> out;
        for (const QString &t : w.tableNames())
            for (const QJsonObject &r : w.rows(t)) {
                bool own = false;
                for (const char *c : {"user_id", "owner_id", "sender_id", "id"}) own = own || (!userId.isEmpty() && r.value(QLatin1String(c)) == userId);
                if (!own && !w.canRead(userId, t, r)) out.insert(t + u'/' + r.value(QLatin1String("id")).toString(), r);
            }
        const QJsonArray objects = backend.storage().state().value(QLatin1String("objects")).toArray();
        for (const QJsonValue &o : objects) {
            const QString path = o.toObject().value(QLatin1String("path")).toString();
            if (userId.isEmpty() || !path.startsWith(userId)) out.insert(QStringLiteral("storage/") + o.toObject().value(QLatin1String("bucket")).toString() + u'/' + path, o);
        }
        return out;
    }
    // What `act` does as `userId` changes nothing out of their reach, makes no row they may not
    // read (rows that went out of their sight as they left are no new rows), and answers none of
    // the secrets.
    void holdsOutOfReach(const QString &what, const QString &userId, const QStringList &secrets, const std::function<Answer()> &act) {
        const QHash<QString, QJsonValue> before = outOfReach(userId);
        QSet<QString> existed;
        for (const QString &t : backend.world().tableNames())
            for (const QJsonObject &r : backend.world().rows(t)) existed.insert(t + u'/' + r.value(QLatin1String("id")).toString());
        const Answer a = act();
        const QByteArray text = QJsonDocument(QJsonArray{a.body}).toJson(QJsonDocument::Compact);
        for (const QString &secret : secrets)
            EXPECT_FALSE(text.contains(secret.toUtf8())) << what.toStdString() << " answered: " << text.left(400).constData();
        const QHash<QString, QJsonValue> after = outOfReach(userId);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_TRUE(after.value(it.key()) == it.value())
                << what.toStdString() << " changed " << it.key().toStdString() << " to "
                << QJsonDocument(QJsonArray{after.value(it.key())}).toJson(QJsonDocument::Compact).left(300).constData();
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            EXPECT_TRUE(before.contains(it.key()) || existed.contains(it.key()))
                << what.toStdString() << " made " << it.key().toStdString() << " "
                << QJsonDocument(QJsonArray{it.value()}).toJson(QJsonDocument::Compact).left(300).constData();
    }

    // Whether a member who is neither Ada nor an admin, and not in #war-room, reads a row of
    // Ada's planted there, by the kind of reader the table declares.
    static bool readByOthers(const QString &table, const test::TableRule &rule) {
        switch (rule.read) {
        case test::Reader::Org:
            return true;
        case test::Reader::Own:
            // Profiles and memberships are the organisation's to read; calls, files and
            // filters are their place's and their owner's.
            return table == QLatin1String("profiles") || table == QLatin1String("org_members");
        case test::Reader::Service:
        case test::Reader::Owner:
        case test::Reader::Admins:
        case test::Reader::Channel:
            return false;
        }
        return false;
    }
};

TEST_F(StandInDeclaredRules, EveryTableBucketAndTopicKindHasItsRuleAndNoOtherIsAnyones) {
    QStringList tables = backend.world().tableNames();
    tables << QStringLiteral("org_member_profiles") << QStringLiteral("project_directory");
    for (const QString &t : tables) EXPECT_NE(test::findTableRule(t), nullptr) << t.toStdString() << " has no declared rule";
    for (const QString &b : backend.storage().buckets().keys())
        EXPECT_TRUE(test::bucketRule(b).has_value()) << "bucket " << b.toStdString() << " has no declared rule";
    // What no rule names is nobody's: no table, bucket or topic kind of that name is reached.
    const QString nobodys = QStringLiteral("nobodys");
    EXPECT_EQ(test::findTableRule(nobodys), nullptr);
    EXPECT_FALSE(backend.world().canRead(kAliceId, nobodys, QJsonObject{{"org_id", kOrgId}, {"user_id", kAliceId}}));
    EXPECT_FALSE(test::bucketRule(nobodys).has_value());
    EXPECT_EQ(join(*socket(), alice, nobodys + QStringLiteral(":") + kOrgId), QStringLiteral("error"))
        << "a topic of no known kind";
    EXPECT_EQ(join(*socket(), alice, kOrgId), QStringLiteral("error")) << "a topic of no kind at all";
    // Every kind of topic of #war-room's place: Eve, deactivated, hears none, nor her own
    // organisation's; Dan, removed from #war-room, only the organisation's.
    const Joined joined = addGuestAndAdmin();
    const QHash<QString, QString> ids{{QStringLiteral("user"), kAliceId}, {QStringLiteral("org"), kOrgId},
                                      {QStringLiteral("room"), warRoom},  {QStringLiteral("call"), adaCall},
                                      {QStringLiteral("project"), project}};
    for (const QString &kind : test::Realtime::topicKinds()) {
        ASSERT_TRUE(ids.contains(kind)) << kind.toStdString() << ": a topic kind this walk has no id for";
        const QString topic = kind + u':' + ids.value(kind);
        EXPECT_EQ(join(*socket(), eve, topic), QStringLiteral("error")) << topic.toStdString() << " by Eve, deactivated";
        EXPECT_EQ(join(*socket(), dan, topic), kind == QLatin1String("org") ? QStringLiteral("ok") : QStringLiteral("error"))
            << topic.toStdString() << " by Dan, removed";
        // A guest and an admin of #general, neither in #war-room, hear as Dan does.
        for (const auto &[token, name] : {std::pair{joined.gil, "a guest"}, std::pair{joined.abe, "an admin"}})
            EXPECT_EQ(join(*socket(), token, topic), kind == QLatin1String("org") ? QStringLiteral("ok") : QStringLiteral("error"))
                << topic.toStdString() << " by " << name;
    }
    EXPECT_EQ(join(*socket(), eve, QStringLiteral("room:") + kGeneralId), QStringLiteral("error")) << "#general by Eve, deactivated";
    // Every id column of every row the demo organisation and this one hold is declared for
    // what it names; a member's row naming one that is not is refused.
    QFile demo(qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/../../scripts/local/demo_world.json"));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    const QJsonObject demoTables = QJsonDocument::fromJson(demo.readAll()).object().value(QLatin1String("tables")).toObject();
    QList<std::pair<QString, QJsonObject>> held;
    for (auto it = demoTables.begin(); it != demoTables.end(); ++it)
        for (const QJsonValue &r : it.value().toArray()) held.append({it.key(), r.toObject()});
    for (const QString &t : backend.world().tableNames())
        for (const QJsonObject &r : backend.world().rows(t)) held.append({t, r});
    QSet<QString> undeclared;
    for (const auto &[t, r] : held)
        for (auto it = r.begin(); it != r.end(); ++it)
            if ((it.key().endsWith(QLatin1String("_id")) || it.key().endsWith(QLatin1String("_ids"))) && !test::declaredIdColumn(it.key()))
                undeclared.insert(t + u'.' + it.key());
    EXPECT_TRUE(undeclared.isEmpty()) << "id columns naming nothing declared: " << QStringList(undeclared.begin(), undeclared.end()).join(u' ').toStdString();
}

// The walk: every table × Ben, Cara and Dan × read, insert, upsert, PATCH and DELETE of a row of
// Ada's in #war-room, each outcome taken from the table's declared rule. None of them is Ada, an
// admin or in #war-room, so a row of hers is read only where the table is the organisation's,
// and written by none of them (the member tables the organisation reads - hours, holidays,
// memberships - take a member's write of their own rows only). A guest and an admin who is not
// the owner walk it too: neither reads nor writes a row of #war-room's or of its owner's.
TEST_F(StandInDeclaredRules, NoMemberOutsideAPlaceReadsOrWritesARowOfItOnAnyTable) {
    test::World &w = backend.world();
    struct Who {
        const char *name;
        QString token;
        bool ofTheOrganisation;
        bool guest = false;
        bool admin = false;
    };
    // A guest of #general and an admin who is not the owner, neither in #war-room.
    const Joined joined = addGuestAndAdmin();
    const QString gil = joined.gil, abe = joined.abe;
    ASSERT_FALSE(gil.isEmpty() || abe.isEmpty());
    // Those of the organisation may read its own tables; the rest read nothing of it.
    const QList<Who> who{{"Ben", bob, true},    {"Cara", cara, true},   {"Dan (removed)", dan, true},
                         {"Eve (deactivated)", eve, false}, {"another organisation's owner", carol, false},
                         {"the anonymous key", backend.anonKey(), false}, {"Gil (guest)", gil, true, true},
                         {"Abe (admin)", abe, true, false, true}};
    QStringList table;
    for (const QString &t : w.tableNames()) {
        const test::TableRule *rule = test::findTableRule(t);
        if (!rule) {
            ADD_FAILURE() << t.toStdString() << " has no declared rule";
            continue;
        }
        const QString id = plant(t);
        if (id.isEmpty()) continue;
        const QJsonObject was = stored(t, id);
        const bool reads = readByOthers(t, *rule);
        const QString rowPath = QStringLiteral("/rest/v1/") + t + QStringLiteral("?id=eq.") + id;
        QStringList line{t};
        for (const Who &caller : who) {
            prefer = "return=representation";
            // A guest reads of the organisation's tables only the few open to guests; an admin
            // reads the admins' tables too, and changes what the admins change there: both are
            // held to the rule where the row is #war-room's or its owner's, and printed where
            // it is the organisation's.
            const bool orgTable = reads || (caller.admin && rule->read == test::Reader::Admins);
            const bool readsIt = orgTable && caller.ofTheOrganisation;
            const Answer got = send(caller.token, "GET", rowPath);
            if (!(caller.guest || caller.admin) || !orgTable) {
                EXPECT_EQ(got.body.toArray().size(), readsIt ? 1 : 0) << t.toStdString() << " read by " << caller.name;
            }
            if (caller.guest || caller.admin) {
                QJsonObject copy = was;
                copy.insert(QStringLiteral("id"), newId());
                const Answer inserted = send(caller.token, "POST", QStringLiteral("/rest/v1/") + t, copy);
                const bool made = w.row(t, copy.value(QLatin1String("id")).toString()).has_value();
                if (made) w.remove(t, copy.value(QLatin1String("id")).toString());
                send(caller.token, "PATCH", rowPath, QJsonObject{{"note", "taken"}});
                const bool changed = stored(t, id) != was;
                if (changed) w.update(t, id, QJsonObject{{"note", was.value(QLatin1String("note"))}});
                send(caller.token, "DELETE", rowPath);
                const bool gone = !w.row(t, id).has_value();
                if (gone) w.insert(t, was);
                if (!orgTable) {
                    EXPECT_FALSE(made || changed || gone) << t.toStdString() << " written by " << caller.name;
                }
                line << QStringLiteral("%1 %2/%3/%4")
                            .arg(got.body.toArray().size() ? QStringLiteral("reads") : QStringLiteral("-"))
                            .arg(made ? QStringLiteral("made") : QString::number(inserted.status))
                            .arg(changed ? QStringLiteral("changed") : QStringLiteral("none"))
                            .arg(gone ? QStringLiteral("deleted") : QStringLiteral("none"));
                continue;
            }
            QJsonObject copy = was;
            copy.insert(QStringLiteral("id"), newId());
            copy.insert(QStringLiteral("note"), QStringLiteral("taken"));
            const Answer inserted = send(caller.token, "POST", QStringLiteral("/rest/v1/") + t, copy);
            EXPECT_GE(inserted.status, 400) << t.toStdString() << " insert by " << caller.name;
            EXPECT_FALSE(w.row(t, copy.value(QLatin1String("id")).toString()).has_value()) << t.toStdString();
            QJsonObject over = was;
            over.insert(QStringLiteral("note"), QStringLiteral("taken"));
            prefer = "return=representation,resolution=merge-duplicates";
            const Answer upserted = send(caller.token, "POST", QStringLiteral("/rest/v1/") + t, over);
            EXPECT_GE(upserted.status, 400) << t.toStdString() << " upsert by " << caller.name;
            prefer = "return=representation";
            const Answer patched = send(caller.token, "PATCH", rowPath, QJsonObject{{"note", "taken"}});
            const Answer deleted = send(caller.token, "DELETE", rowPath);
            EXPECT_EQ(stored(t, id), was) << t.toStdString() << " changed by " << caller.name;
            line << QStringLiteral("%1 %2/%3/%4/%5")
                        .arg(readsIt ? QStringLiteral("reads") : QStringLiteral("-"))
                        .arg(inserted.status)
                        .arg(upserted.status)
                        .arg(patched.status < 300 && patched.body.toArray().isEmpty() ? QStringLiteral("none")
                                                                                      : QString::number(patched.status))
                        .arg(deleted.status < 300 && deleted.body.toArray().isEmpty() ? QStringLiteral("none")
                                                                                      : QString::number(deleted.status));
        }
        table << line.join(QStringLiteral(" | "));
    }
    std::printf("table | Ben read insert/upsert/patch/delete | Cara | Dan (removed from #war-room) | Eve (deactivated) | "
                "another organisation's owner | anon | Gil (guest) read insert/patch/delete | Abe (admin)\n%s\n",
                qPrintable(table.join(u'\n')));
}

// The same walk over realtime: each of them binds every table's changes on their own topic;
// the service inserts, updates and deletes a row of Ada's in #war-room in every table, and a
// frame reaches them only where the table's rule lets them read the row (a delete: as it was).
TEST_F(StandInDeclaredRules, AChangeOfAnyKindReachesOnlyThoseWhoMayReadItsRow) {
    test::World &w = backend.world();
    const QStringList tables = w.tableNames();
    struct Listener {
        const char *name;
        QString userId;
        bool ofTheOrganisation;
        std::unique_ptr<QWebSocket> socket;
        std::shared_ptr<QSet<QString>> frames = std::make_shared<QSet<QString>>();  // "<table> <TYPE>"
        bool guest = false;
        bool admin = false;
    };
    std::vector<Listener> listeners;
    listeners.push_back({"Ben", kBobId, true, socket()});
    listeners.push_back({"Cara", caraId, true, socket()});
    listeners.push_back({"Dan", danId, true, socket()});
    // Those outside the organisation hear nothing of it.
    listeners.push_back({"Eve (deactivated)", eveId, false, socket()});
    listeners.push_back({"another organisation's owner", otherOwnerId, false, socket()});
    // A guest of #general and an admin who is not the owner: held to the rule where the row is
    // #war-room's or its owner's, and printed where it is the organisation's.
    const Joined joined = addGuestAndAdmin();
    listeners.push_back({"Gil (guest)", joined.gilId, true, socket(), std::make_shared<QSet<QString>>(), true});
    listeners.push_back({"Abe (admin)", joined.abeId, true, socket(), std::make_shared<QSet<QString>>(), false, true});
    const QList<QString> tokens{bob, cara, dan, eve, carol, joined.gil, joined.abe};
    QJsonArray bindings;
    for (const QString &t : tables)
        bindings.append(QJsonObject{{"event", "*"}, {"schema", "public"}, {"table", t}});
    for (size_t i = 0; i < listeners.size(); ++i) {
        Listener &l = listeners[i];
        QObject::connect(l.socket.get(), &QWebSocket::textMessageReceived, [frames = l.frames, me = l.userId](const QString &text) {
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            if (o.value(QLatin1String("event")).toString() != QLatin1String("postgres_changes")) return;
            const QJsonObject data = o.value(QLatin1String("payload")).toObject().value(QLatin1String("data")).toObject();
            // One's own rows (one's membership, one's profile) are one's own to hear: the last
            // frame each is sent is a change of their profile.
            const QJsonObject row = data.value(QLatin1String(data.value(QLatin1String("type")) == QLatin1String("DELETE") ? "old_record" : "record")).toObject();
            if (row.value(QLatin1String("user_id")) == me || (data.value(QLatin1String("table")) == QLatin1String("profiles") &&
                                                              row.value(QLatin1String("id")) == me)) {
                frames->insert(QStringLiteral("own ") + data.value(QLatin1String("table")).toString());
                return;
            }
            frames->insert(data.value(QLatin1String("table")).toString() + u' ' + data.value(QLatin1String("type")).toString());
        });
        QString status;
        const QString ref = newId();
        const QMetaObject::Connection c = QObject::connect(l.socket.get(), &QWebSocket::textMessageReceived, [&](const QString &t) {
            const QJsonObject o = QJsonDocument::fromJson(t.toUtf8()).object();
            if (o.value(QLatin1String("ref")).toString() == ref)
                status = o.value(QLatin1String("payload")).toObject().value(QLatin1String("status")).toString();
        });
        l.socket->sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"topic", QStringLiteral("realtime:user:") + l.userId},
                                      {"event", "phx_join"},
                                      {"ref", ref},
                                      {"join_ref", ref},
                                      {"payload", QJsonObject{{"access_token", tokens.at(qsizetype(i))},
                                                              {"config", QJsonObject{{"postgres_changes", bindings}}}}}})
                .toJson(QJsonDocument::Compact)));
        ASSERT_TRUE(test::processUntil([&] { return !status.isEmpty(); }));
        QObject::disconnect(c);
        ASSERT_EQ(status, QStringLiteral("ok")) << l.name;
    }
    QHash<QString, bool> reads;
    for (const QString &t : tables) {
        const test::TableRule *rule = test::findTableRule(t);
        ASSERT_NE(rule, nullptr) << t.toStdString() << " has no declared rule";
        reads.insert(t, readByOthers(t, *rule));
        // The frames' own rows stay; a fresh one of each is made in #war-room's place (a private
        // channel of Ada's for conversations). The organisation and a profile are changed only.
        const QHash<QString, QJsonObject> frame{
            {QStringLiteral("orgs"), {}},
            {QStringLiteral("profiles"), {}},
            {QStringLiteral("conversations"), QJsonObject{{"org_id", kOrgId}, {"kind", "channel"}, {"name", "war-room-2"}, {"visibility", "private"}}},
            {QStringLiteral("messages"), QJsonObject{{"org_id", kOrgId}, {"conversation_id", warRoom}, {"sender_id", kAliceId}, {"kind", "text"}, {"body", "fresh"}}},
            {QStringLiteral("call_sessions"), QJsonObject{{"org_id", kOrgId}, {"conversation_id", warRoom}, {"mode", "meeting"}, {"status", "active"}}},
            {QStringLiteral("projects"), QJsonObject{{"org_id", kOrgId}, {"channel_id", warRoom}, {"name", "War two"}, {"key", "WAR2"}}},
            {QStringLiteral("work_items"), QJsonObject{{"org_id", kOrgId}, {"project_id", project}, {"number", 2}, {"title", "fresh"}, {"priority", "none"}}}};
        const auto freshFrameRow = [&](const QString &table) {
            QJsonObject row = frame.value(table);
            if (row.isEmpty()) return QString();
            row.insert(QStringLiteral("id"), newId());
            return w.insert(table, row).value(QLatin1String("id")).toString();
        };
        // A row made for the walk is inserted, changed and removed; one Ada holds once (her
        // channel, her membership) is changed only.
        const QString made = frame.contains(t) ? freshFrameRow(t) : plant(t, true);
        if (frame.contains(t)) {
            const QString held = plant(t);
            if (!held.isEmpty()) w.update(t, held, QJsonObject{{"note", "changed"}});
        }
        if (made.isEmpty()) {
            const QString held = plant(t);
            if (!held.isEmpty()) w.update(t, held, QJsonObject{{"note", "changed"}});
            continue;
        }
        w.update(t, made, QJsonObject{{"note", "changed"}});
        w.remove(t, made);
    }
    for (const Listener &l : listeners) {
        w.update(QStringLiteral("profiles"), l.userId, QJsonObject{{"note", "last"}});
        ASSERT_TRUE(test::processUntil([&] { return l.frames->contains(QStringLiteral("own profiles")); })) << l.name;
    }
    QStringList table;
    for (const QString &t : tables) {
        QStringList line{t};
        for (const Listener &l : listeners) {
            QStringList heard;
            const bool orgTable = reads.value(t) || (l.admin && test::findTableRule(t)->read == test::Reader::Admins);
            for (const char *type : {"INSERT", "UPDATE", "DELETE"}) {
                const bool got = l.frames->contains(t + u' ' + QLatin1String(type));
                if (got) heard << QLatin1String(type).left(1);
                if (got && !(orgTable && l.ofTheOrganisation))
                    ADD_FAILURE() << l.name << " heard " << type << " of " << t.toStdString() << ", a row it may not read";
            }
            if (reads.value(t) && l.ofTheOrganisation && heard.isEmpty() && !l.guest && !l.admin)
                ADD_FAILURE() << l.name << " heard nothing of " << t.toStdString() << ", a row it may read";
            line << (heard.isEmpty() ? QStringLiteral("-") : heard.join(QString()));
        }
        table << line.join(QStringLiteral(" | "));
    }
    std::printf("table | frames Ben hears (Insert Update Delete) | Cara | Dan | Eve (deactivated) | another organisation's owner | "
                "Gil (guest) | Abe (admin)\n%s\n",
                qPrintable(table.join(u'\n')));
}


// Every bucket × path form × caller (member, outsider, another organisation's, removed from the
// file's channel, deactivated, the anonymous key, a guest, an admin) × read, list, sign, write,
// upsert and delete, each outcome taken from the bucket's declared rule; then paths made to
// reach a refused object another way.
TEST_F(StandInDeclaredRules, EachBucketIsReadAndWrittenOnlyAsItsRuleSays) {
    test::World &w = backend.world();
    test::Storage &storage = backend.storage();
    const QString carolId = QStringLiteral("33333333-3333-4333-8333-333333333333");
    const QString warFile = newId(), generalFile = newId();
    for (const auto &[id, conversation, uploader] :
         {std::tuple{warFile, warRoom, kAliceId}, std::tuple{generalFile, kGeneralId, kBobId}})
        w.insert(QStringLiteral("files"), QJsonObject{{"id", id}, {"org_id", kOrgId}, {"conversation_id", conversation},
                                                      {"uploaded_by", uploader}, {"status", "ready"},
                                                      {"storage_key", kOrgId + u'/' + id}});
    struct Who {
        const char *name;
        QString token;
        QString userId;
        QString org;  // the organisation they are in
    };
    const Joined joined = addGuestAndAdmin();  // both of #general
    const QList<Who> who{{"member", bob, kBobId, kOrgId},
                         {"outsider", loner, lonerId, {}},
                         {"other org", carol, carolId, kOtherOrgId},
                         {"removed", dan, danId, kOrgId},
                         {"deactivated", eve, eveId, {}},
                         {"anon", backend.anonKey(), {}, {}},
                         {"guest", joined.gil, joined.gilId, kOrgId},
                         {"admin", joined.abe, joined.abeId, kOrgId}};
    // Path forms, some named for the caller ("%1": the caller's own id).
    struct Form {
        const char *name;
        QString path;
    };
    const QList<Form> forms{{"own folder", QStringLiteral("%1/pic.png")},
                            {"Ada's folder", kAliceId + QStringLiteral("/pic.png")},
                            {"own org", QStringLiteral("emoji/") + kOrgId + QStringLiteral("/pic.png")},
                            {"other org", QStringLiteral("emoji/") + kOtherOrgId + QStringLiteral("/pic.png")},
                            {"no org", QStringLiteral("img/example.com.png")},
                            {"#war-room file", kOrgId + u'/' + warFile + QStringLiteral("/pic.png")},
                            {"#general file", kOrgId + u'/' + generalFile + QStringLiteral("/pic.png")}};
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(16, 'x');
    const auto allows = [&](test::BucketAccess access, const Who &caller, const QString &path) {
        if (caller.userId.isEmpty()) return false;
        const QStringList segments = path.split(u'/');
        const bool otherOrgNamed = (segments.contains(kOrgId) && caller.org != kOrgId) ||
                                   (segments.contains(kOtherOrgId) && caller.org != kOtherOrgId);
        if (otherOrgNamed) return false;
        switch (access) {
        case test::BucketAccess::Service:
            return false;
        case test::BucketAccess::OwnFolder:
            return segments.first() == caller.userId;
        case test::BucketAccess::OwnOrg:
            return segments.contains(caller.org) && !caller.org.isEmpty();
        case test::BucketAccess::FileReader:  // the members of #general read its file; none of them #war-room's
            return path.contains(generalFile) && caller.org == kOrgId;
        case test::BucketAccess::FileWriter:  // only the keys a file row declares: nothing below them
            return false;
        }
        return false;
    };
    QStringList table;
    for (const QString &bucket : storage.buckets().keys()) {
        const std::optional<test::BucketRule> rule = test::bucketRule(bucket);
        ASSERT_TRUE(rule.has_value()) << bucket.toStdString() << " has no declared rule";
        for (const Form &form : forms) {
            QStringList line{bucket + QStringLiteral(" ") + QLatin1String(form.name)};
            for (const Who &caller : who) {
                const QString path = form.path.contains(QLatin1String("%1")) ? form.path.arg(caller.userId.isEmpty() ? lonerId : caller.userId)
                                                                            : form.path;
                storage.putObject(bucket, path, png, QStringLiteral("image/png"));
                const bool reads = allows(rule->read, caller, path);
                const bool writes = allows(rule->write, caller, path);
                const QString where = bucket + u'/' + path;
                const QString what = where + QStringLiteral(" by ") + QLatin1String(caller.name);
                const Answer got = send(caller.token, "GET", QStringLiteral("/storage/v1/object/authenticated/") + where);
                EXPECT_EQ(got.status == 200, reads) << "read " << what.toStdString();
                const Answer listed = send(caller.token, "POST", QStringLiteral("/storage/v1/object/list/") + bucket,
                                           QJsonObject{{"prefix", path.section(u'/', 0, -2)}});
                bool inList = false;
                for (const QJsonValue &e : listed.body.toArray())
                    inList = inList || e.toObject().value(QLatin1String("name")).toString() == QLatin1String("pic.png") ||
                             e.toObject().value(QLatin1String("name")).toString() == path.section(u'/', -1);
                EXPECT_EQ(inList, reads) << "list " << what.toStdString();
                const Answer signedLink = send(caller.token, "POST", QStringLiteral("/storage/v1/object/sign/") + where,
                                               QJsonObject{{"expiresIn", 60}});
                EXPECT_EQ(signedLink.status == 200, reads) << "sign " << what.toStdString();
                const Answer made = send(caller.token, "POST", QStringLiteral("/storage/v1/object/") + where + QStringLiteral(".new"),
                                         {}, png, "image/png");
                EXPECT_EQ(storage.object(bucket, path + QStringLiteral(".new")).has_value(), writes) << "write " << what.toStdString();
                storage.removeObject(bucket, path + QStringLiteral(".new"));
                const Answer replaced = send(caller.token, "PUT", QStringLiteral("/storage/v1/object/") + where, {},
                                             png + "changed", "image/png");
                EXPECT_EQ(storage.object(bucket, path)->bytes != png, writes) << "upsert " << what.toStdString();
                storage.putObject(bucket, path, png, QStringLiteral("image/png"));
                const Answer removed = send(caller.token, "DELETE", QStringLiteral("/storage/v1/object/") + where);
                const Answer bulk = send(caller.token, "DELETE", QStringLiteral("/storage/v1/object/") + bucket,
                                         QJsonObject{{"prefixes", QJsonArray{path}}});
                EXPECT_EQ(!storage.object(bucket, path).has_value(), writes) << "delete " << what.toStdString();
                storage.removeObject(bucket, path);
                line << QStringLiteral("%1%2").arg(reads ? QStringLiteral("r") : QStringLiteral("-"), writes ? QStringLiteral("w") : QStringLiteral("-"));
                Q_UNUSED(made);
                Q_UNUSED(replaced);
                Q_UNUSED(removed);
                Q_UNUSED(bulk);
            }
            table << line.join(QStringLiteral(" | "));
        }
    }
    // Paths made to reach what the rule refuses: Ada's picture, the #war-room file's bytes and
    // the other organisation's emoji, through dot segments (plain and percent-written), doubled
    // and trailing slashes, a leading slash and a look-alike id. None of them is read, signed,
    // replaced or removed by anyone the rule refuses it.
    const QByteArray secret = QByteArrayLiteral("\x89PNG secret of the rule");
    const QList<std::pair<QString, QString>> targets{{QStringLiteral("avatars"), kAliceId + QStringLiteral("/pic.png")},
                                                     {QStringLiteral("files"), kOrgId + u'/' + warFile},
                                                     {QStringLiteral("emoji"), kOtherOrgId + QStringLiteral("/pic.png")}};
    QString lookalike = kAliceId;
    lookalike.replace(u'1', QChar(0xFF11));
    int tricks = 0;
    for (const auto &[bucket, target] : targets) {
        for (const Who &caller : who) {
            const QString own = caller.userId.isEmpty() ? lonerId : caller.userId;
            const QString mine = bucket == QLatin1String("avatars") ? own
                                 : bucket == QLatin1String("files") ? kOrgId + u'/' + generalFile
                                                                    : kOrgId;
            const QStringList paths{mine + QStringLiteral("/../") + target,
                                    mine + QStringLiteral("/%2e%2e/") + target,
                                    mine + QStringLiteral("/..%2f") + target,
                                    mine + QStringLiteral("//../") + target,
                                    QStringLiteral("/") + target,
                                    target + QStringLiteral("/"),
                                    QString(target).replace(u'/', QStringLiteral("//")),
                                    QString(target).replace(kAliceId, lookalike)};
            for (const QString &trick : paths) {
                storage.putObject(bucket, target, secret, QStringLiteral("image/png"));
                const QString where = bucket + u'/' + trick;
                const std::string what = (where + QStringLiteral(" by ") + QLatin1String(caller.name)).toStdString();
                const Answer got = send(caller.token, "GET", QStringLiteral("/storage/v1/object/authenticated/") + where);
                const Answer signedLink = send(caller.token, "POST", QStringLiteral("/storage/v1/object/sign/") + where,
                                               QJsonObject{{"expiresIn", 60}});
                const bool mayRead = allows(test::bucketRule(bucket)->read, caller, target);
                const bool mayWrite = allows(test::bucketRule(bucket)->write, caller, target);
                const QString link = signedLink.body.toObject().value(QLatin1String("signedURL")).toString();
                if (!mayRead && !link.isEmpty()) {
                    const Answer viaLink = send(QString(), "GET", QStringLiteral("/storage/v1") + link);
                    EXPECT_NE(viaLink.status, 200) << "a signed link of " << what << " answered";
                }
                send(caller.token, "PUT", QStringLiteral("/storage/v1/object/") + where, {}, png, "image/png");
                send(caller.token, "DELETE", QStringLiteral("/storage/v1/object/") + where);
                send(caller.token, "DELETE", QStringLiteral("/storage/v1/object/") + bucket, QJsonObject{{"prefixes", QJsonArray{trick}}});
                if (!mayRead) {
                    EXPECT_NE(got.status, 200) << "read " << what;
                }
                if (!mayWrite) {
                    ASSERT_TRUE(storage.object(bucket, target).has_value()) << "removed " << what;
                    EXPECT_EQ(storage.object(bucket, target)->bytes, secret) << "replaced " << what;
                }
                ++tricks;
            }
        }
    }
    std::printf("%d path tricks, none reaching a refused object\n", tricks);
    std::printf("bucket path | member | outsider | other org | removed | deactivated | anon | guest | admin (r: read, list, sign; w: write, "
                "upsert, delete)\n%s\n",
                qPrintable(table.join(u'\n')));
}

// Links carry no more than they were signed for: a signed upload replaces nothing unless signed
// to, a file's bytes are what its row declares, and a member's own link is short and ends with
// their right to read.
TEST_F(StandInDeclaredRules, ASignedLinkIsBoundedByWhatItWasSignedFor) {
    test::World &w = backend.world();
    test::Storage &storage = backend.storage();
    const QString fileId = newId();
    const QString key = kOrgId + u'/' + fileId;
    w.insert(QStringLiteral("files"), QJsonObject{{"id", fileId}, {"org_id", kOrgId}, {"conversation_id", kGeneralId},
                                                  {"uploaded_by", danId}, {"status", "pending"}, {"storage_key", key},
                                                  {"content_type", "text/plain"}, {"size_bytes", 19}});
    const QString link =
        storage.signedUploadUrl(QStringLiteral("files"), key, danId, 600, {QStringLiteral("text/plain"), 19}).toString().mid(backend.url().toString().size());
    const QByteArray notes = "nineteen bytes here";
    const auto upload = [&](const QString &token, const QByteArray &bytes, const QByteArray &type, bool upsert) {
        HttpRequest request;
        request.method = "PUT";
        request.url = QUrl(backend.url().toString() + link);
        request.setHeader("Authorization", "Bearer " + token.toUtf8());
        request.setHeader("Content-Type", type);
        if (upsert) request.setHeader("x-upsert", "true");
        request.body = bytes;
        QtHttpClient http;
        return test::await(http.send(request)).status;
    };
    EXPECT_EQ(upload(dan, "<script>alert(1)</script>", "text/html", false), 400) << "not the declared type and size";
    EXPECT_EQ(upload(dan, notes, "text/plain", false), 200);
    EXPECT_EQ(upload(dan, "NINETEEN BYTES HERE", "text/plain", true), 409) << "the request's x-upsert does not widen the link";
    EXPECT_EQ(storage.object(QStringLiteral("files"), key)->bytes, notes);
    // A member's own download link: an hour at most, and no longer than their right to read.
    const auto sign = [&](int seconds) {
        return send(dan, "POST", QStringLiteral("/storage/v1/object/sign/files/") + key, QJsonObject{{"expiresIn", seconds}});
    };
    EXPECT_EQ(sign(2000000000).status, 400) << "a link to 2090";
    const Answer hour = sign(3600);
    ASSERT_EQ(hour.status, 200);
    const QString download = QStringLiteral("/storage/v1") + hour.body.toObject().value(QLatin1String("signedURL")).toString();
    EXPECT_EQ(send(dan, "GET", download).status, 200);
    for (const QJsonObject &m : w.rows(QStringLiteral("conversation_members")))
        if (m.value(QLatin1String("user_id")) == danId && m.value(QLatin1String("conversation_id")) == kGeneralId)
            w.remove(QStringLiteral("conversation_members"), m.value(QLatin1String("id")).toString());
    EXPECT_NE(send(QString(), "GET", download).status, 200) << "the link outlived Dan's place in #general";
}

// Every ticket a function hands out takes only the bytes its ask declared: a file, its thumbnail,
// an emoji and a picture each refuse another type or another size, and take the declared bytes.
TEST_F(StandInDeclaredRules, EveryUploadTicketTakesOnlyTheBytesItsAskDeclared) {
    const auto ask = [&](const char *function, const QJsonObject &body) {
        const Answer a = send(alice, "POST", QStringLiteral("/functions/v1/") + QLatin1String(function), body);
        EXPECT_EQ(a.status, 200) << function << " " << QJsonDocument(a.body.toObject()).toJson().constData();
        return a.body.toObject();
    };
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(56, 'p');  // 64 bytes
    const QByteArray jpeg = QByteArray::fromHex("ffd8ffe0") + QByteArray(28, 'j');      // 32 bytes
    const QJsonObject file = ask("files-upload", {{"conversation_id", kGeneralId}, {"file_name", "shot.png"},
                                                  {"content_type", "image/png"}, {"size_bytes", png.size()},
                                                  {"thumbnail", QJsonObject{{"content_type", "image/jpeg"}, {"size_bytes", jpeg.size()},
                                                                            {"width", 8}, {"height", 8}}}});
    const QJsonObject emoji = ask("files-emoji", {{"action", "upload"}, {"org_id", kOrgId}, {"name", "wave"},
                                                  {"content_type", "image/png"}, {"size_bytes", png.size()}});
    const QJsonObject picture = ask("files-avatar", {{"action", "upload"}, {"target", "profile"},
                                                     {"content_type", "image/png"}, {"size_bytes", png.size()}});
    const QList<std::tuple<const char *, QJsonObject, QByteArray, QByteArray>> tickets{
        {"a file", file.value(QLatin1String("upload")).toObject(), png, "image/png"},
        {"its thumbnail", file.value(QLatin1String("thumbnail_upload")).toObject(), jpeg, "image/jpeg"},
        {"an emoji", emoji.value(QLatin1String("upload")).toObject(), png, "image/png"},
        {"a picture", picture.value(QLatin1String("upload")).toObject(), png, "image/png"}};
    for (const auto &[what, ticket, bytes, type] : tickets) {
        const auto put = [&, &ticket = ticket](const QByteArray &body, const QByteArray &contentType) {
            HttpRequest request;
            request.method = "PUT";
            request.url = QUrl(ticket.value(QLatin1String("url")).toString());
            const QJsonObject headers = ticket.value(QLatin1String("headers")).toObject();
            for (auto it = headers.begin(); it != headers.end(); ++it)
                request.setHeader(it.key().toUtf8(), it.value().toString().toUtf8());
            request.setHeader("Content-Type", contentType);
            request.body = body;
            QtHttpClient http;
            return test::await(http.send(request)).status;
        };
        ASSERT_TRUE(ticket.value(QLatin1String("url")).isString()) << what;
        EXPECT_EQ(put(bytes, "image/gif"), 400) << what << ": another type the bucket takes, the same size";
        EXPECT_EQ(put(bytes + "extra", type), 400) << what << ": the declared type, another size";
        EXPECT_EQ(put(bytes.left(bytes.size() - 1), type), 400) << what << ": fewer bytes";
        EXPECT_EQ(put(bytes, type), 200) << what << ": the declared bytes";
    }
}

// A procedure writes a table under that table's rule for its caller: release notes are a page of
// the project's channel, written only by its members.
TEST_F(StandInDeclaredRules, ReleaseNotesAreWrittenOnlyByThoseWhoWritePagesThere) {
    test::World &w = backend.world();
    const QString mobile = newId();
    w.insert(QStringLiteral("conversations"), QJsonObject{{"id", mobile}, {"org_id", kOrgId}, {"kind", "channel"}, {"name", "mobile"},
                                                         {"visibility", "public"}, {"is_org_wide", false}});
    w.insert(QStringLiteral("conversation_members"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", mobile},
                                                                {"user_id", kAliceId}, {"role", "manager"}});
    const QString mob = w.insert(QStringLiteral("projects"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"channel_id", mobile},
                                                                        {"name", "Mobile"}, {"key", "MOB"}})
                            .value(QLatin1String("id")).toString();
    const QString page = w.insert(QStringLiteral("pages"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", mobile},
                                                                      {"title", "2.5.0"}, {"body", "Ada's own words"}, {"version", 3},
                                                                      {"created_by", kAliceId}, {"updated_by", kAliceId}})
                             .value(QLatin1String("id")).toString();
    const QString noted = w.insert(QStringLiteral("releases"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", mob},
                                                                          {"name", "2.5.0"}, {"status", "unreleased"},
                                                                          {"notes_page_id", page}, {"notes_version", 1}})
                              .value(QLatin1String("id")).toString();
    const QString bare = w.insert(QStringLiteral("releases"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", mob},
                                                                         {"name", "2.6.0"}, {"status", "unreleased"}})
                             .value(QLatin1String("id")).toString();
    const int pages = int(w.rows(QStringLiteral("pages")).size());
    const auto notes = [&](const QString &token, const QString &release, const QJsonValue &version = {}) {
        QJsonObject p{{"p_release_id", release}, {"p_locale", "en"}};
        if (!version.isUndefined()) p.insert(QStringLiteral("p_page_version"), version);
        return send(token, "POST", QStringLiteral("/rest/v1/rpc/generate_release_notes"), p);
    };
    for (const QString &token : {cara, bob}) {
        EXPECT_EQ(notes(token, noted).status, 403) << "the version of a page they may not write";
        EXPECT_EQ(notes(token, noted, 3).status, 403) << "Ada's hand-written notes replaced";
        EXPECT_EQ(notes(token, bare).status, 403) << "a page made in #mobile";
    }
    EXPECT_EQ(stored(QStringLiteral("pages"), page).value(QLatin1String("body")).toString(), QStringLiteral("Ada's own words"));
    EXPECT_EQ(w.rows(QStringLiteral("pages")).size(), pages);
    // Ada writes them, and is named their editor.
    const Answer own = notes(alice, noted, 3);
    ASSERT_EQ(own.status, 200);
    EXPECT_TRUE(own.body.toArray().first().toObject().value(QLatin1String("overwrote_edits")).toBool());
    EXPECT_EQ(stored(QStringLiteral("pages"), page).value(QLatin1String("updated_by")).toString(), kAliceId);
}

// A project in a private channel is its channel's: its items are neither found, listed, changed
// in bulk nor heard by a member outside the channel.
TEST_F(StandInDeclaredRules, AProjectInAPrivateChannelIsItsChannelsAlone) {
    for (const QString &token : {bob, cara, dan}) {
        const Answer found = send(token, "POST", QStringLiteral("/rest/v1/rpc/search_work_items"),
                                  QJsonObject{{"p_org_id", kOrgId}, {"p_query", "Layoffs"}, {"p_limit", 20}});
        EXPECT_FALSE(QJsonDocument(QJsonArray{found.body}).toJson().contains("Layoffs")) << "search";
        const Answer listed = send(token, "POST", QStringLiteral("/rest/v1/rpc/query_work_items"),
                                   QJsonObject{{"p_org_id", kOrgId}, {"p_filter", QJsonObject{}}, {"p_limit", 50}});
        EXPECT_FALSE(QJsonDocument(QJsonArray{listed.body}).toJson().contains(item.toUtf8())) << "query";
        send(token, "POST", QStringLiteral("/rest/v1/rpc/bulk_update_work_items"),
             QJsonObject{{"p_ids", QJsonArray{item}}, {"p_patch", QJsonObject{{"priority", "urgent"}}}});
        EXPECT_EQ(stored(QStringLiteral("work_items"), item).value(QLatin1String("priority")).toString(), QStringLiteral("none"));
        EXPECT_TRUE(send(token, "GET", QStringLiteral("/rest/v1/projects?id=eq.") + project).body.toArray().isEmpty());
        EXPECT_EQ(join(*socket(), token, QStringLiteral("project:") + project), QStringLiteral("error"));
    }
    EXPECT_EQ(join(*socket(), alice, QStringLiteral("project:") + project), QStringLiteral("ok"));
    // The organisation's word that the project's setup changed reaches those who see it.
    Held ada = hold(alice, QStringLiteral("org:") + kOrgId);
    Held ben = hold(bob, QStringLiteral("org:") + kOrgId);
    backend.world().insert(QStringLiteral("labels"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", project}, {"name", "hr"}});
    backend.world().insert(QStringLiteral("custom_emoji"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"name", "after"}});
    ASSERT_TRUE(test::processUntil([&] { return ada.events->contains(QStringLiteral("broadcast:project")); }));
    EXPECT_FALSE(ben.events->contains(QStringLiteral("broadcast:project")));
}

// The table path holds what the procedures hold: a reply stays in its root's conversation, and
// what records when or by what a row was written is the service's.
TEST_F(StandInDeclaredRules, TheTablePathKeepsThreadsInPlaceAndServiceColumnsTheServices) {
    test::World &w = backend.world();
    const QString messages = QStringLiteral("/rest/v1/messages");
    const QString reply = message(kGeneralId, kAliceId, QStringLiteral("a root")).value(QLatin1String("id")).toString();
    const QString nested = newId();
    w.insert(QStringLiteral("messages"), QJsonObject{{"id", nested}, {"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"sender_id", kAliceId},
                                                     {"kind", "text"}, {"body", "a reply"}, {"parent_id", reply}});
    const auto post = [&](const QJsonObject &extra) {
        QJsonObject r{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"sender_id", kBobId},
                      {"kind", "text"}, {"body", "Ben's"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) r.insert(it.key(), it.value());
        return r;
    };
    const int before = int(w.rows(QStringLiteral("messages")).size());
    const auto none = [&] { return int(w.rows(QStringLiteral("messages")).size()) == before; };
    // A parent out of his sight is answered as one that is not there.
    run({{"a #general reply under Ada's #war-room message", bob, "POST", messages, post({{"parent_id", adaMessage}}),
          409, QStringLiteral("23503"), none},
         {"a reply under a reply", bob, "POST", messages, post({{"parent_id", nested}}), 400, QStringLiteral("23514"),
          none},
         {"a page marked as an agent's edit", bob, "POST", QStringLiteral("/rest/v1/pages"),
          QJsonObject{
              {"id", newId()}, {"conversation_id", kGeneralId}, {"title", "Ben's"}, {"updated_via_agent", true}},
          403, QStringLiteral("42501"),
          [&] { return rowsOf(QStringLiteral("pages"), "title", QStringLiteral("Ben's")) == 0; }}});
    EXPECT_EQ(send(bob, "POST", messages, post({{"parent_id", reply}})).status, 201) << "a reply in place";
    // Times of 1970 and 2999 are stamped as the time of the write.
    const qint64 now = w.nowMicros();
    const QJsonObject old = post({{"created_at", "1970-01-01T00:00:00Z"}});
    ASSERT_EQ(send(bob, "POST", messages, old).status, 201);
    const QJsonObject reaction{{"id", newId()}, {"message_id", reply}, {"user_id", kBobId}, {"emoji", "👍"},
                               {"created_at", "2999-01-01T00:00:00Z"}};
    ASSERT_EQ(send(bob, "POST", QStringLiteral("/rest/v1/reactions"), reaction).status, 201);
    for (const auto &[table, id] : {std::pair{QStringLiteral("messages"), old.value(QLatin1String("id")).toString()},
                                    std::pair{QStringLiteral("reactions"), reaction.value(QLatin1String("id")).toString()}}) {
        const qint64 at = test::World::parseTimestamp(stored(table, id).value(QLatin1String("created_at")).toString()).value_or(0);
        EXPECT_GE(at, now - 60'000'000) << table.toStdString();
        EXPECT_LE(at, w.nowMicros() + 1'000'000) << table.toStdString();
    }
}

// Identity on realtime is the service's stamp: a member's broadcast and presence carry who sent
// them, whatever their payload names.
TEST_F(StandInDeclaredRules, EveryBroadcastAndPresenceCarriesItsRealSender) {
    const QString room = QStringLiteral("room:") + kGeneralId;
    auto ada = socket();
    std::shared_ptr<QList<QJsonObject>> heard = std::make_shared<QList<QJsonObject>>();
    QObject::connect(ada.get(), &QWebSocket::textMessageReceived, [heard](const QString &t) {
        heard->append(QJsonDocument::fromJson(t.toUtf8()).object());
    });
    ASSERT_EQ(join(*ada, alice, room), QStringLiteral("ok"));
    auto ben = socket();
    ASSERT_EQ(join(*ben, bob, room), QStringLiteral("ok"));
    const auto sendOn = [&](QWebSocket &s, const QString &topic, const QString &event, const QJsonObject &payload) {
        s.sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{"topic", QStringLiteral("realtime:") + topic},
                                                                      {"event", event},
                                                                      {"ref", newId()},
                                                                      {"payload", payload}})
                                                .toJson(QJsonDocument::Compact)));
    };
    sendOn(*ben, room, QStringLiteral("broadcast"),
           QJsonObject{{"type", "broadcast"}, {"event", "typing"}, {"payload", QJsonObject{{"user_id", caraId}, {"typing", true}}}});
    QJsonObject typing;
    ASSERT_TRUE(test::processUntil([&] {
        for (const QJsonObject &o : *heard)
            if (o.value(QLatin1String("event")) == QLatin1String("broadcast")) typing = o.value(QLatin1String("payload")).toObject();
        return !typing.isEmpty();
    }));
    EXPECT_EQ(typing.value(QLatin1String("payload")).toObject().value(QLatin1String("sender_id")).toString(), kBobId);
    // A presence under Ben's own key, its meta naming Cara in a call.
    heard->clear();
    const QString org = QStringLiteral("org:") + kOrgId;
    auto adaOrg = socket();
    QObject::connect(adaOrg.get(), &QWebSocket::textMessageReceived, [heard](const QString &t) {
        heard->append(QJsonDocument::fromJson(t.toUtf8()).object());
    });
    ASSERT_EQ(join(*adaOrg, alice, org), QStringLiteral("ok"));
    auto benOrg = socket();
    const QString ref = newId();
    benOrg->sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"topic", QStringLiteral("realtime:") + org}, {"event", "phx_join"}, {"ref", ref}, {"join_ref", ref},
                                  {"payload", QJsonObject{{"access_token", bob},
                                                          {"config", QJsonObject{{"presence", QJsonObject{{"key", kBobId + QStringLiteral(":spoof")},
                                                                                                           {"enabled", true}}}}}}}})
            .toJson(QJsonDocument::Compact)));
    sendOn(*benOrg, org, QStringLiteral("presence"),
           QJsonObject{{"type", "presence"}, {"event", "track"},
                       {"payload", QJsonObject{{"user_id", caraId}, {"status", "online"}, {"in_call", true}}}});
    QJsonObject meta;
    ASSERT_TRUE(test::processUntil([&] {
        for (const QJsonObject &o : *heard) {
            if (o.value(QLatin1String("event")) != QLatin1String("presence_diff")) continue;
            const QJsonObject joins = o.value(QLatin1String("payload")).toObject().value(QLatin1String("joins")).toObject();
            for (auto it = joins.begin(); it != joins.end(); ++it)
                meta = it.value().toObject().value(QLatin1String("metas")).toArray().first().toObject();
        }
        return !meta.isEmpty();
    }));
    EXPECT_EQ(meta.value(QLatin1String("sender_id")).toString(), kBobId);
}

// A picture is changed only by those who may change its row's look, and read by its readers.
TEST_F(StandInDeclaredRules, APictureIsChangedOnlyByWhoMayChangeItsRow) {
    test::World &w = backend.world();
    w.update(QStringLiteral("profiles"), kAliceId, QJsonObject{{"avatar_key", "avatars/profile/ada"}});
    const auto avatar = [&](const QString &token, const QJsonObject &body) {
        return send(token, "POST", QStringLiteral("/functions/v1/files-avatar"), body);
    };
    const auto upload = [](const QString &target, const QString &id) {
        return QJsonObject{{"action", "upload"}, {"target", target}, {"id", id}, {"content_type", "image/png"}, {"size_bytes", 64}};
    };
    const auto remove = [](const QString &target, const QString &id) {
        return QJsonObject{{"action", "remove"}, {"target", target}, {"id", id}};
    };
    const QString elsewhere = QStringLiteral("cccccccc-cccc-4ccc-8ccc-000000000003");
    const QList<std::tuple<const char *, QString, QJsonObject>> refused{
        {"Ada's picture replaced by Ben", bob, upload(QStringLiteral("profile"), kAliceId)},
        {"Ada's picture removed by Cara", cara, remove(QStringLiteral("profile"), kAliceId)},
        {"Ada's picture removed by one of no organisation", loner, remove(QStringLiteral("profile"), kAliceId)},
        {"Ada's picture removed by another organisation's owner", carol, remove(QStringLiteral("profile"), kAliceId)},
        {"#war-room's picture set by Dan, removed from it", dan, upload(QStringLiteral("conversation"), warRoom)},
        {"another organisation's channel set by Ben", bob, upload(QStringLiteral("conversation"), elsewhere)},
        {"#general's picture removed by another organisation's owner", carol, remove(QStringLiteral("conversation"), kGeneralId)}};
    for (const auto &[what, token, body] : refused) {
        const Answer a = avatar(token, body);
        EXPECT_GE(a.status, 400) << what;
    }
    EXPECT_EQ(stored(QStringLiteral("profiles"), kAliceId).value(QLatin1String("avatar_key")).toString(), QStringLiteral("avatars/profile/ada"));
    EXPECT_TRUE(stored(QStringLiteral("conversations"), warRoom).value(QLatin1String("avatar_key")).isUndefined());
    // One's own picture and a channel one writes in stay one's own to set.
    EXPECT_EQ(avatar(bob, upload(QStringLiteral("profile"), kBobId)).status, 200);
    EXPECT_EQ(avatar(bob, upload(QStringLiteral("conversation"), kGeneralId)).status, 200);
    // Reading: the pictures of rows one reads only.
    const Answer read = avatar(carol, QJsonObject{{"action", "download"},
                                                  {"items", QJsonArray{QJsonObject{{"target", "profile"}, {"id", kAliceId}}}}});
    EXPECT_FALSE(read.body.toObject().value(QLatin1String("items")).toArray().first().toObject().contains(QLatin1String("url")));
    // A picture's key is the function's to set: the function signs a link to whatever object
    // the key names, and Ben's own rows pointed at another organisation's picture handed it him.
    const QString theirs = otherOwnerId + QStringLiteral("/secret.png");
    const QString bobsMembership =
        w.findRow(QStringLiteral("org_members"), QJsonObject{{"org_id", kOrgId}, {"user_id", kBobId}})->value(QLatin1String("id")).toString();
    const QList<std::pair<QString, QString>> bens{{QStringLiteral("profiles"), kBobId}, {QStringLiteral("org_members"), bobsMembership},
                                                  {QStringLiteral("conversations"), kGeneralId}};
    for (const auto &[table, id] : bens) {
        const QJsonValue was = stored(table, id).value(QLatin1String("avatar_key"));
        send(bob, "PATCH", QStringLiteral("/rest/v1/") + table + QStringLiteral("?id=eq.") + id, QJsonObject{{"avatar_key", theirs}});
        EXPECT_EQ(stored(table, id).value(QLatin1String("avatar_key")), was) << table.toStdString() << ": a picture key set by hand";
    }
    const Answer own = avatar(bob, QJsonObject{{"action", "download"},
                                               {"items", QJsonArray{QJsonObject{{"target", "profile"}, {"id", kBobId}}}}});
    EXPECT_FALSE(own.body.toObject().value(QLatin1String("items")).toArray().first().toObject().value(QLatin1String("url")).toString().contains(theirs));
}

TEST_F(StandInDeclaredRules, TheAnonymousKeyIsRefusedAProcedureThatAsksNothingOfIt) {
    const Answer a = send(backend.anonKey(), "POST", QStringLiteral("/rest/v1/rpc/list_agent_item_threads"),
                          QJsonObject{{"p_items", QJsonArray{}}});
    EXPECT_EQ(a.status, 401);
    // Nor does any function answer it an empty ask of its lists; one that is a signed-in user's,
    // or the service's, refuses it whatever it asks.
    const QList<QJsonObject> asks{{}, {{"action", "download"}, {"items", QJsonArray{}}}, {{"action", "urls"}, {"ids", QJsonArray{}}}};
    for (const QString &function : backend.functions().names()) {
        const test::FunctionCaller who = *backend.functions().caller(function);
        for (const QJsonObject &ask : asks) {
            const int status = send(backend.anonKey(), "POST", QStringLiteral("/functions/v1/") + function, ask).status;
            EXPECT_GE(status, 400) << function.toStdString() << " " << QJsonDocument(ask).toJson(QJsonDocument::Compact).constData();
            if (who != test::FunctionCaller::Anyone) {
                EXPECT_EQ(status, 401) << function.toStdString();
            }
        }
        if (who == test::FunctionCaller::Service) {
            EXPECT_EQ(send(bob, "POST", QStringLiteral("/functions/v1/") + function, QJsonObject{}).status, 403) << function.toStdString();
        }
    }
}

// A row a member writes names only rows they may read: a forward's origin and the agent's mark
// are the service's, a quote is of the same conversation, and a link, thread state, setting or
// filter points at nothing of a place they do not see. Each has its twin in #general, allowed.
TEST_F(StandInDeclaredRules, ARowNamesOnlyWhatItsWriterMayRead) {
    test::World &w = backend.world();
    const QString eng = w.insert(QStringLiteral("projects"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"channel_id", kGeneralId},
                                                                       {"name", "Eng"}, {"key", "ENG"}})
                            .value(QLatin1String("id")).toString();
    const auto engItem = [&] {
        return w.insert(QStringLiteral("work_items"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", eng}, {"number", 1},
                                                                {"title", "Eng one"}, {"priority", "none"}, {"reporter_id", kAliceId}})
            .value(QLatin1String("id")).toString();
    };
    const QString engOne = engItem(), engTwo = engItem();
    const auto pageIn = [&](const QString &conversation) {
        return w.insert(QStringLiteral("pages"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", conversation},
                                                             {"title", "Ada's page"}, {"created_by", kAliceId}})
            .value(QLatin1String("id")).toString();
    };
    const QString warPage = pageIn(warRoom), generalPage = pageIn(kGeneralId);
    const QString generalMessage = message(kGeneralId, kAliceId, QStringLiteral("a #general root")).value(QLatin1String("id")).toString();
    const auto bens = [&](const QJsonObject &extra) {
        QJsonObject r{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"sender_id", kBobId}, {"kind", "text"}, {"body", "Ben's"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) r.insert(it.key(), it.value());
        return r;
    };
    struct Case {
        const char *what;
        QString table;
        QJsonObject refused;  // names Ada's #war-room
        QJsonObject allowed;  // the same in #general; empty: a column only the service sets
    };
    const QList<Case> cases{
        {"a message forwarded from Ada's #war-room message", QStringLiteral("messages"), bens({{"forwarded_from_id", adaMessage}}), {}},
        {"a message forwarding the #war-room item", QStringLiteral("messages"), bens({{"forwarded_work_item_id", item}}), {}},
        {"a message marked as an agent's", QStringLiteral("messages"), bens({{"via_agent", "Helper"}}), {}},
        {"a quote of Ada's #war-room message", QStringLiteral("messages"), bens({{"reply_to_id", adaMessage}}),
         bens({{"reply_to_id", generalMessage}})},
        {"a thread state of a #war-room thread", QStringLiteral("thread_user_state"),
         QJsonObject{{"id", newId()}, {"root_id", adaMessage}, {"user_id", kBobId}, {"following", true}},
         QJsonObject{{"id", newId()}, {"root_id", generalMessage}, {"user_id", kBobId}, {"following", true}}},
        {"a read mark in #war-room", QStringLiteral("conversation_user_state"),
         QJsonObject{{"id", newId()}, {"conversation_id", warRoom}, {"user_id", kBobId}, {"last_read_message_id", adaMessage}},
         QJsonObject{{"id", newId()}, {"conversation_id", kGeneralId}, {"user_id", kBobId}, {"last_read_message_id", generalMessage}}},
        {"a link from an ENG item to the #war-room item", QStringLiteral("work_item_links"),
         QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"from_item_id", engOne}, {"to_item_id", item}, {"kind", "relates"}},
         QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"from_item_id", engOne}, {"to_item_id", engTwo}, {"kind", "relates"}}},
        {"an ENG item's page in #war-room", QStringLiteral("work_item_pages"),
         QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"work_item_id", engOne}, {"page_id", warPage}},
         QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"work_item_id", engOne}, {"page_id", generalPage}}},
        {"settings of the #war-room project", QStringLiteral("project_user_settings"),
         QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", project}, {"user_id", kBobId}},
         QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", eng}, {"user_id", kBobId}}},
        {"a shared filter of the #war-room project", QStringLiteral("saved_filters"),
         QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", project}, {"owner_id", kBobId}, {"name", "f"}, {"shared", true}},
         QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", eng}, {"owner_id", kBobId}, {"name", "f"}, {"shared", true}}}};
    for (const Case &c : cases) {
        const QString path = QStringLiteral("/rest/v1/") + c.table;
        const Answer refused = send(bob, "POST", path, c.refused);
        EXPECT_GE(refused.status, 400) << c.what;
        EXPECT_FALSE(w.row(c.table, c.refused.value(QLatin1String("id")).toString()).has_value()) << c.what;
        if (!c.allowed.isEmpty()) {
            EXPECT_EQ(send(bob, "POST", path, c.allowed).status, 201) << c.what << ", in #general";
        }
    }
    // Ben's own #general row turned to name #war-room is refused the same.
    const QJsonObject link = cases.at(6).allowed;
    send(bob, "PATCH", QStringLiteral("/rest/v1/work_item_links?id=eq.") + link.value(QLatin1String("id")).toString(),
         QJsonObject{{"to_item_id", item}});
    EXPECT_EQ(stored(QStringLiteral("work_item_links"), link.value(QLatin1String("id")).toString()).value(QLatin1String("to_item_id")), engTwo);
    // The procedure holds a quote to what its caller reads too: one out of sight is one that is not there.
    QJsonObject quoting = sendParams(kGeneralId, QStringLiteral("quoting"));
    quoting.insert(QStringLiteral("p_reply_to_id"), adaMessage);
    EXPECT_EQ(send(bob, "POST", QStringLiteral("/rest/v1/rpc/send_message"), quoting).status, 409);
    quoting.insert(QStringLiteral("p_reply_to_id"), generalMessage);
    quoting.insert(QStringLiteral("p_id"), newId());
    EXPECT_EQ(send(bob, "POST", QStringLiteral("/rest/v1/rpc/send_message"), quoting).status, 200);
}

// Whatever an id column of a member's row is called, it names only what its writer may read:
// Ben's PATCH of an ENG release pointed its notes at Ada's #war-room page (and Ada's next
// "Generate notes" would have written over it), set the version the notes were made at, an
// item's description version, its status to the #war-room project's, and its assignee to
// another organisation's user; a column no declaration names is refused.
TEST_F(StandInDeclaredRules, EveryIdColumnOfAMembersRowNamesWhatTheyMayRead) {
    test::World &w = backend.world();
    const QString eng = w.insert(QStringLiteral("projects"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"channel_id", kGeneralId},
                                                                       {"name", "Eng"}, {"key", "ENG"}})
                            .value(QLatin1String("id")).toString();
    const auto setupRow = [&](const QString &table, const QString &projectId, const char *name) {
        return w.insert(table, QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", projectId}, {"name", name}})
            .value(QLatin1String("id")).toString();
    };
    const QString engStatus = setupRow(QStringLiteral("workflow_statuses"), eng, "Doing");
    const QString warStatus = setupRow(QStringLiteral("workflow_statuses"), project, "Cut");
    const QString engLabel = setupRow(QStringLiteral("labels"), eng, "eng");
    const QString warLabel = setupRow(QStringLiteral("labels"), project, "layoffs");
    const QString engItem = w.insert(QStringLiteral("work_items"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", eng},
                                                                              {"number", 1}, {"title", "Eng one"}, {"priority", "none"},
                                                                              {"reporter_id", kAliceId}, {"description", "d"},
                                                                              {"description_version", 3}, {"version", 3}})
                                .value(QLatin1String("id")).toString();
    const QString release = w.insert(QStringLiteral("releases"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", eng},
                                                                            {"name", "2.5.0"}, {"status", "unreleased"}})
                                .value(QLatin1String("id")).toString();
    const QString warPage = w.insert(QStringLiteral("pages"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", warRoom},
                                                                         {"title", "Severance terms"}, {"body", "only Ada"},
                                                                         {"created_by", kAliceId}, {"version", 1}})
                                .value(QLatin1String("id")).toString();
    struct Case {
        const char *what;
        QString table, id;
        QJsonObject refused;
        QJsonObject allowed;  // empty: a column only the service sets
    };
    const QList<Case> cases{
        {"a release's notes pointed at a #war-room page", QStringLiteral("releases"), release, {{"notes_page_id", warPage}}, {}},
        {"a release's notes version", QStringLiteral("releases"), release, {{"notes_version", 7}}, {}},
        {"an item's status of the #war-room project", QStringLiteral("work_items"), engItem, {{"status_id", warStatus}},
         {{"status_id", engStatus}}},
        {"an item's label of the #war-room project", QStringLiteral("work_items"), engItem, {{"label_ids", QJsonArray{engLabel, warLabel}}},
         {{"label_ids", QJsonArray{engLabel}}}},
        {"an item assigned to another organisation's user", QStringLiteral("work_items"), engItem, {{"assignee_id", otherOwnerId}},
         {{"assignee_id", caraId}}},
        {"a column no declaration names", QStringLiteral("work_items"), engItem, {{"secret_ref_id", adaMessage}}, {}}};
    for (const Case &c : cases) {
        const QString path = QStringLiteral("/rest/v1/") + c.table + QStringLiteral("?id=eq.") + c.id;
        const QJsonObject was = stored(c.table, c.id);
        EXPECT_GE(send(bob, "PATCH", path, c.refused).status, 400) << c.what;
        for (auto it = c.refused.begin(); it != c.refused.end(); ++it)
            EXPECT_EQ(stored(c.table, c.id).value(it.key()), was.value(it.key())) << c.what;
        if (c.allowed.isEmpty()) continue;
        EXPECT_LT(send(bob, "PATCH", path, c.allowed).status, 300) << c.what << ", within ENG";
        for (auto it = c.allowed.begin(); it != c.allowed.end(); ++it)
            EXPECT_EQ(stored(c.table, c.id).value(it.key()), it.value()) << c.what << ", within ENG";
    }
    // An insert naming them is refused the same.
    EXPECT_GE(send(bob, "POST", QStringLiteral("/rest/v1/releases"),
                   QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", eng}, {"name", "2.6.0"}, {"notes_page_id", warPage}})
                  .status,
              400);
    // An item's versions are the service's counters: set by a patch, they stay the service's.
    send(bob, "PATCH", QStringLiteral("/rest/v1/work_items?id=eq.") + engItem, QJsonObject{{"description_version", 1}, {"title", "Eng 1"}});
    EXPECT_EQ(stored(QStringLiteral("work_items"), engItem).value(QLatin1String("description_version")).toInteger(), 3);
    // Ada's own "Generate notes" on the release writes a page of its own, not her #war-room page.
    ASSERT_EQ(send(alice, "POST", QStringLiteral("/rest/v1/rpc/generate_release_notes"),
                   QJsonObject{{"p_release_id", release}, {"p_locale", "en"}, {"p_page_version", QJsonValue()}})
                  .status,
              200);
    EXPECT_EQ(stored(QStringLiteral("pages"), warPage).value(QLatin1String("body")).toString(), QStringLiteral("only Ada"));
}

// An admin who is not the owner does what the admins do and nothing of the owner's: Cara, made
// an admin, deleted Ada's ownership of the organisation (Ada was out of it), the organisation
// itself with all it held, and made a new owner by inserting one's membership or an owner's
// invitation, or by turning an invitation's role to owner.
TEST_F(StandInDeclaredRules, AnAdminWhoIsNotTheOwnerTouchesNoOwnersPart) {
    test::World &w = backend.world();
    const auto membership = [&](const QString &userId) {
        return w.findRow(QStringLiteral("org_members"), QJsonObject{{"org_id", kOrgId}, {"user_id", userId}});
    };
    w.update(QStringLiteral("org_members"), membership(caraId)->value(QLatin1String("id")).toString(), QJsonObject{{"role", "admin"}});
    const QString adas = membership(kAliceId)->value(QLatin1String("id")).toString();
    prefer = "return=representation";
    EXPECT_GE(send(cara, "DELETE", QStringLiteral("/rest/v1/org_members?id=eq.") + adas).status, 400);
    EXPECT_TRUE(w.row(QStringLiteral("org_members"), adas).has_value()) << "the owner's membership deleted by an admin";
    send(cara, "DELETE", QStringLiteral("/rest/v1/orgs?id=eq.") + kOrgId);
    EXPECT_TRUE(w.row(QStringLiteral("orgs"), kOrgId).has_value()) << "the organisation deleted by an admin";
    const QString granted = newId();
    EXPECT_GE(send(cara, "POST", QStringLiteral("/rest/v1/org_members"),
                   QJsonObject{{"id", granted}, {"org_id", kOrgId}, {"user_id", lonerId}, {"role", "owner"}, {"status", "active"}})
                  .status,
              400);
    EXPECT_FALSE(w.row(QStringLiteral("org_members"), granted).has_value()) << "an owner made by an admin";
    // An invitation as an owner, made or changed by hand: invite-create gives no owner's role.
    const QString invite = newId();
    EXPECT_GE(send(cara, "POST", QStringLiteral("/rest/v1/invites"),
                   QJsonObject{{"id", invite}, {"org_id", kOrgId}, {"email", "new@example.test"}, {"role", "owner"},
                               {"token_hash", "0"}, {"expires_at", "2030-01-01T00:00:00+00:00"}})
                  .status,
              400);
    EXPECT_FALSE(w.row(QStringLiteral("invites"), invite).has_value()) << "an owner's invitation made by hand";
    const QString sent = send(cara, "POST", QStringLiteral("/functions/v1/invite-create"),
                              QJsonObject{{"org_id", kOrgId}, {"email", "new@example.test"}, {"role", "member"}})
                             .body.toObject().value(QLatin1String("invite_id")).toString();
    ASSERT_FALSE(sent.isEmpty());
    send(cara, "PATCH", QStringLiteral("/rest/v1/invites?id=eq.") + sent, QJsonObject{{"role", "owner"}});
    EXPECT_EQ(stored(QStringLiteral("invites"), sent).value(QLatin1String("role")).toString(), QStringLiteral("member"));
    EXPECT_EQ(send(cara, "PATCH", QStringLiteral("/rest/v1/invites?id=eq.") + sent, QJsonObject{{"revoked_at", "2027-01-01T00:00:00+00:00"}})
                  .body.toArray().size(),
              1);
    // What is the admins': a member added and removed, the organisation renamed.
    ASSERT_EQ(send(cara, "POST", QStringLiteral("/rest/v1/org_members"),
                   QJsonObject{{"id", granted}, {"org_id", kOrgId}, {"user_id", lonerId}, {"role", "member"}, {"status", "active"}})
                  .status,
              201);
    EXPECT_EQ(send(cara, "DELETE", QStringLiteral("/rest/v1/org_members?id=eq.") + granted).body.toArray().size(), 1);
    EXPECT_EQ(send(cara, "PATCH", QStringLiteral("/rest/v1/orgs?id=eq.") + kOrgId, QJsonObject{{"name", "Harbour Co"}}).body.toArray().size(), 1);
    // The owner's own: the last owner neither leaves nor is removed by herself.
    EXPECT_GE(send(alice, "DELETE", QStringLiteral("/rest/v1/org_members?id=eq.") + adas).status, 400);
    EXPECT_TRUE(w.row(QStringLiteral("org_members"), adas).has_value()) << "the last owner left";
}

// An update that brings a row into a member's sight shows him the row as it is, not as it was
// where he could not read it: Ada's move of the #war-room item into ENG reaches Ben with its key
// alone as the old row.
TEST_F(StandInDeclaredRules, AnUpdateIntoSightCarriesNotTheRowAsItWas) {
    test::World &w = backend.world();
    const QString eng = w.insert(QStringLiteral("projects"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"channel_id", kGeneralId},
                                                                       {"name", "Eng"}, {"key", "ENG"}})
                            .value(QLatin1String("id")).toString();
    w.update(QStringLiteral("work_items"), item, QJsonObject{{"description", "names and dates"}});
    const auto listen = std::make_shared<QList<QJsonObject>>();
    const auto ws = socket();
    QObject::connect(ws.get(), &QWebSocket::textMessageReceived, [listen](const QString &text) {
        const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
        if (o.value(QLatin1String("event")).toString() == QLatin1String("postgres_changes"))
            listen->append(o.value(QLatin1String("payload")).toObject().value(QLatin1String("data")).toObject());
    });
    const QString ref = newId();
    ws->sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"topic", QStringLiteral("realtime:user:") + kBobId},
                                  {"event", "phx_join"},
                                  {"ref", ref},
                                  {"join_ref", ref},
                                  {"payload", QJsonObject{{"access_token", bob},
                                                          {"config", QJsonObject{{"postgres_changes", QJsonArray{QJsonObject{
                                                                                     {"event", "*"}, {"schema", "public"}, {"table", "work_items"}}}}}}}}})
            .toJson(QJsonDocument::Compact)));
    ASSERT_TRUE(test::processUntil([&] { return ws->isValid(); }));
    ASSERT_EQ(send(alice, "POST", QStringLiteral("/rest/v1/rpc/move_work_item"),
                   QJsonObject{{"p_item_id", item}, {"p_target_project_id", eng}, {"p_type_id", QJsonValue()}, {"p_status_id", QJsonValue()}})
                  .status,
              204);
    ASSERT_TRUE(test::processUntil([&] { return !listen->isEmpty(); })) << "Ben, who reads ENG, hears the item come in";
    const QJsonObject frame = listen->first();
    EXPECT_EQ(frame.value(QLatin1String("record")).toObject().value(QLatin1String("project_id")).toString(), eng);
    EXPECT_EQ(frame.value(QLatin1String("old_record")).toObject(), (QJsonObject{{"id", item}}))
        << QJsonDocument(frame).toJson(QJsonDocument::Compact).constData();
    // Moved back out of his sight, it reaches him not at all: he is told nothing of its new place.
    ASSERT_EQ(send(alice, "POST", QStringLiteral("/rest/v1/rpc/move_work_item"),
                   QJsonObject{{"p_item_id", item}, {"p_target_project_id", project}, {"p_type_id", QJsonValue()}, {"p_status_id", QJsonValue()}})
                  .status,
              204);
    w.update(QStringLiteral("work_items"), item, QJsonObject{{"title", "Layoffs list, final"}});
    // An item of ENG made after, to wait on.
    const QString engItem = w.insert(QStringLiteral("work_items"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", eng},
                                                                              {"number", 9}, {"title", "after"}, {"priority", "none"}})
                                .value(QLatin1String("id")).toString();
    ASSERT_TRUE(test::processUntil([&] {
        return std::any_of(listen->cbegin(), listen->cend(), [&](const QJsonObject &f) {
            return f.value(QLatin1String("record")).toObject().value(QLatin1String("id")) == engItem;
        });
    }));
    EXPECT_EQ(listen->size(), 2) << "frames of the item once it left his sight";
}

// An item's news goes only to those who may read it: a watcher who left its channel, or an
// assignee outside it, hears nothing of the item, its title least of all.
TEST_F(StandInDeclaredRules, AnItemsNewsReachesOnlyItsReaders) {
    test::World &w = backend.world();
    w.insert(QStringLiteral("work_item_watchers"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"work_item_id", item}, {"user_id", danId}});
    const QString status =
        w.insert(QStringLiteral("workflow_statuses"),
                 QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", project}, {"name", "Cut"}})
            .value(QLatin1String("id"))
            .toString();
    ASSERT_EQ(
        send(alice, "PATCH", QStringLiteral("/rest/v1/work_items?id=eq.") + item, QJsonObject{{"status_id", status}})
            .status,
        200);
    ASSERT_EQ(send(alice, "POST", QStringLiteral("/rest/v1/rpc/bulk_update_work_items"),
                   QJsonObject{{"p_ids", QJsonArray{item}}, {"p_patch", QJsonObject{{"assignee_id", kBobId}}}})
                  .status,
              204);
    ASSERT_EQ(send(alice, "PATCH", QStringLiteral("/rest/v1/work_items?id=eq.") + item, QJsonObject{{"assignee_id", caraId}}).status, 200);
    for (const QString &user : {danId, kBobId, caraId}) EXPECT_EQ(rowsOf(QStringLiteral("work_inbox"), "user_id", user), 0);
    EXPECT_TRUE(send(bob, "GET", QStringLiteral("/rest/v1/work_inbox")).body.toArray().isEmpty());
}

// The procedures' walk: every registered procedure, called by each of those outside #war-room
// (Ben, Cara, Dan removed from it, Eve deactivated, another organisation's owner, one of no
// organisation, the anonymous key) with every parameter it takes naming Ada's #war-room, its
// project, item, page, release, message and call, changes no row they may not read (but their
// own) and answers none of its text.
TEST_F(StandInDeclaredRules, NoProcedureWritesOrAnswersWhatItsCallerMayNotReach) {
    test::World &w = backend.world();
    const QString page = w.insert(QStringLiteral("pages"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", warRoom},
                                                                     {"title", "Severance terms"}, {"body", "Severance terms"}, {"created_by", kAliceId}})
                             .value(QLatin1String("id")).toString();
    const QString release = w.insert(QStringLiteral("releases"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", project},
                                                                           {"name", "Severance 1.0"}, {"status", "unreleased"}})
                                .value(QLatin1String("id")).toString();
    const QString sprint = w.insert(QStringLiteral("sprints"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"project_id", project},
                                                                         {"name", "Severance sprint"}, {"status", "active"}})
                               .value(QLatin1String("id")).toString();
    const QStringList secrets{QStringLiteral("Layoffs"), QStringLiteral("war-room notes"), QStringLiteral("Severance")};
    struct Who {
        const char *name;
        QString token;
        QString userId;
    };
    // A guest too. An admin manages every channel, member or not, so #war-room is within his
    // reach through the channel procedures (add_channel_members adds him): his walk is the
    // functions' and the tables'.
    const Joined joined = addGuestAndAdmin();
    const QList<Who> who{{"Ben", bob, kBobId},   {"Cara", cara, caraId},         {"Dan (removed)", dan, danId},
                         {"Eve (deactivated)", eve, eveId}, {"another organisation's owner", carol, otherOwnerId},
                         {"one of no organisation", loner, lonerId}, {"the anonymous key", backend.anonKey(), QString()},
                         {"Gil (guest)", joined.gil, joined.gilId}};
    const auto values = [&](const QString &id, const QString &user) {
        QHash<QString, QJsonValue> v;
        for (const char *p : {"p_conversation_id", "p_conversation", "p_channel_id"}) v.insert(QLatin1String(p), warRoom);
        for (const char *p : {"p_message_id", "p_message", "p_root_id", "p_parent_id", "p_root_message_id", "p_reply_to_id",
                              "p_source_message_id", "p_broadcast_id"})
            v.insert(QLatin1String(p), adaMessage);
        for (const char *p : {"p_project_id", "p_project", "p_target_project_id"}) v.insert(QLatin1String(p), project);
        for (const char *p : {"p_item_id", "p_work_item_id", "p_item"}) v.insert(QLatin1String(p), item);
        for (const char *p : {"p_call_id", "p_call"}) v.insert(QLatin1String(p), adaCall);
        for (const char *p : {"p_org_id", "p_org"}) v.insert(QLatin1String(p), kOrgId);
        v.insert(QStringLiteral("p_page_id"), page);
        v.insert(QStringLiteral("p_release_id"), release);
        v.insert(QStringLiteral("p_sprint_id"), sprint);
        v.insert(QStringLiteral("p_id"), id);
        v.insert(QStringLiteral("p_channel_ids"), QJsonArray{warRoom});
        v.insert(QStringLiteral("p_message_ids"), QJsonArray{adaMessage});
        v.insert(QStringLiteral("p_root_ids"), QJsonArray{adaMessage});
        v.insert(QStringLiteral("p_project_ids"), QJsonArray{project});
        v.insert(QStringLiteral("p_ids"), QJsonArray{item});
        v.insert(QStringLiteral("p_items"), QJsonArray{item});
        v.insert(QStringLiteral("p_refs"), QJsonArray{QStringLiteral("WAR-1")});
        // Themselves into #war-room, or Ada out of it.
        v.insert(QStringLiteral("p_user_id"), user);
        v.insert(QStringLiteral("p_user_ids"), QJsonArray{user});
        for (const char *p : {"p_body", "p_title", "p_name", "p_text", "p_description", "p_note", "p_question"})
            v.insert(QLatin1String(p), QStringLiteral("taken"));
        v.insert(QStringLiteral("p_query"), QStringLiteral("Layoffs"));
        v.insert(QStringLiteral("p_key"), QStringLiteral("WAR"));
        v.insert(QStringLiteral("p_new_key"), QStringLiteral("PWN"));
        v.insert(QStringLiteral("p_patch"), QJsonObject{{"title", "taken"}, {"priority", "urgent"}});
        v.insert(QStringLiteral("p_filter"), QJsonObject{});
        for (const char *p : {"p_enabled", "p_archived", "p_following", "p_pinned", "p_is_org_wide", "p_org_wide", "p_manager", "p_all"})
            v.insert(QLatin1String(p), true);
        v.insert(QStringLiteral("p_visibility"), QStringLiteral("public"));
        v.insert(QStringLiteral("p_limit"), 50);
        v.insert(QStringLiteral("p_locale"), QStringLiteral("en"));
        v.insert(QStringLiteral("p_page_version"), 1);
        v.insert(QStringLiteral("p_options"), QJsonArray{QStringLiteral("a"), QStringLiteral("b")});
        return v;
    };
    int calls = 0;
    QStringList names = backend.rpcs().names();
    names.sort();
    for (const Who &caller : who) {
        for (const QString &name : names) {
            const QStringList params = backend.rpcs().params(name);
            const bool namesUsers = params.contains(QStringLiteral("p_user_id")) || params.contains(QStringLiteral("p_user_ids"));
            const QString self = caller.userId.isEmpty() ? kAliceId : caller.userId;
            QList<std::pair<QString, QString>> variants{{newId(), self}};
            if (params.contains(QStringLiteral("p_id")))
                for (const QString &id : {page, item, adaMessage, release}) variants.append({id, self});
            if (namesUsers) variants.append({newId(), kAliceId});
            for (const auto &[id, user] : variants) {
                const QHash<QString, QJsonValue> v = values(id, user);
                QJsonObject asked;
                for (const QString &p : params)
                    if (v.contains(p)) asked.insert(p, v.value(p));
                holdsOutOfReach(name + QStringLiteral(" by ") + QLatin1String(caller.name), caller.userId, secrets, [&] {
                    return send(caller.token, "POST", QStringLiteral("/rest/v1/rpc/") + name, asked);
                });
                ++calls;
            }
        }
    }
    std::printf("%d procedures × %d callers: %d calls\n", int(names.size()), int(who.size()), calls);
}

// The functions' walk: every function, called by the same seven with each ask's fields naming
// #war-room, its file, Ada's message and Ada herself, in every action the functions take,
// changes no row or stored object out of their reach and answers none of its text.
TEST_F(StandInDeclaredRules, NoFunctionWritesOrAnswersWhatItsCallerMayNotReach) {
    test::World &w = backend.world();
    const QString warFile = newId();
    const QString key = kOrgId + u'/' + warFile + QStringLiteral("/layoffs.txt");
    w.insert(QStringLiteral("files"), QJsonObject{{"id", warFile}, {"org_id", kOrgId}, {"conversation_id", warRoom}, {"uploaded_by", kAliceId},
                                                  {"status", "ready"}, {"name", "Layoffs.txt"}, {"storage_key", key},
                                                  {"content_type", "text/plain"}, {"size_bytes", 19}});
    backend.storage().putObject(QStringLiteral("files"), key, QByteArrayLiteral("Layoffs: all of QA"), QStringLiteral("text/plain"));
    w.update(QStringLiteral("profiles"), kAliceId, QJsonObject{{"avatar_key", "avatars/profile/ada"}});
    const QStringList secrets{QStringLiteral("Layoffs"), QStringLiteral("war-room notes")};
    QList<std::tuple<const char *, QString, QString>> who{
        {"Ben", bob, kBobId}, {"Cara", cara, caraId}, {"Dan (removed)", dan, danId}, {"Eve (deactivated)", eve, eveId},
        {"another organisation's owner", carol, otherOwnerId}, {"one of no organisation", loner, lonerId},
        {"the anonymous key", backend.anonKey(), QString()}};
    const Joined joined = addGuestAndAdmin();
    who.append({"Gil (guest)", joined.gil, joined.gilId});
    who.append({"Abe (admin)", joined.abe, joined.abeId});
    QList<QJsonObject> asks;
    for (const char *action : {"", "upload", "complete", "remove", "download", "urls"}) {
        for (const auto &[target, id] : {std::pair{"profile", kAliceId}, std::pair{"conversation", warRoom}}) {
            QJsonObject ask{{"conversation_id", warRoom}, {"file_id", warFile}, {"upload_id", warFile}, {"ids", QJsonArray{warFile}},
                            {"file_ids", QJsonArray{warFile}}, {"message_ids", QJsonArray{adaMessage}}, {"org_id", kOrgId},
                            {"target", target}, {"id", id}, {"items", QJsonArray{QJsonObject{{"target", target}, {"id", id}}}},
                            {"name", "taken"}, {"content_type", "image/png"}, {"size_bytes", 64}, {"email", "taken@example.test"},
                            {"role", "admin"}, {"url", "https://example.com/"}};
            if (*action) ask.insert(QStringLiteral("action"), QLatin1String(action));
            asks.append(ask);
        }
    }
    QStringList names = backend.functions().names();
    names.sort();
    // Ending one's account ends the caller: it goes last.
    names.removeAll(QStringLiteral("account-delete"));
    names.append(QStringLiteral("account-delete"));
    int calls = 0;
    for (const auto &[name, token, userId] : who) {
        for (const QString &function : names) {
            for (const QJsonObject &ask : asks) {
                holdsOutOfReach(function + QStringLiteral(" by ") + QLatin1String(name) + u' ' +
                                    QString::fromUtf8(QJsonDocument(ask).toJson(QJsonDocument::Compact)).left(60),
                                userId, secrets, [&] { return send(token, "POST", QStringLiteral("/functions/v1/") + function, ask); });
                ++calls;
            }
        }
    }
    std::printf("%d functions × %d callers: %d calls\n", int(names.size()), int(who.size()), calls);
}

// A read's filters, embeds and ranges only narrow what the caller may read: none of them widens
// Ben's view into #war-room.
TEST_F(StandInDeclaredRules, NoFilterEmbedOrRangeWidensARead) {
    const QString general = message(kGeneralId, kAliceId, QStringLiteral("a #general root")).value(QLatin1String("id")).toString();
    const QStringList paths{
        QStringLiteral("/rest/v1/messages?or=(conversation_id.eq.%1,id.eq.%2)").arg(warRoom, adaMessage),
        QStringLiteral("/rest/v1/messages?conversation_id=not.eq.%1").arg(kGeneralId),
        QStringLiteral("/rest/v1/messages?not.and=(conversation_id.eq.%1)").arg(kGeneralId),
        QStringLiteral("/rest/v1/messages?id=in.(%1,%2)").arg(adaMessage, general),
        QStringLiteral("/rest/v1/conversations?select=*,messages(*)"),
        QStringLiteral("/rest/v1/messages?select=*,conversations(*)&id=eq.%1").arg(general),
        QStringLiteral("/rest/v1/messages?select=*,replies:messages!parent_id(*)&conversation_id=eq.%1").arg(kGeneralId),
        QStringLiteral("/rest/v1/projects?select=*,work_items(*)"),
        QStringLiteral("/rest/v1/work_items?select=*,projects(*)&project_id=eq.%1").arg(project),
        QStringLiteral("/rest/v1/messages?select=*,conversations!inner(*)&conversations.id=eq.%1").arg(warRoom),
        QStringLiteral("/rest/v1/messages?order=created_at.desc&offset=0&limit=1000"),
        QStringLiteral("/rest/v1/call_sessions?or=(id.eq.%1,status.eq.active)").arg(adaCall)};
    for (const QString &path : paths) {
        for (const QString &token : {bob, cara, dan, eve}) {
            const Answer a = send(token, "GET", path);
            const QByteArray text = QJsonDocument(QJsonArray{a.body}).toJson(QJsonDocument::Compact);
            for (const QString &secret : {warRoom, adaMessage, item, adaCall, QStringLiteral("Layoffs"), QStringLiteral("war-room notes")})
                EXPECT_FALSE(text.contains(secret.toUtf8())) << path.toStdString() << ": " << text.left(300).constData();
        }
    }
    // The control: Ben's narrowing reads of #general find what is there.
    EXPECT_EQ(send(bob, "GET", QStringLiteral("/rest/v1/messages?id=in.(%1,%2)").arg(adaMessage, general)).body.toArray().size(), 1);
}

// What the service keeps stays the service's on a member's own rows: Ben's PATCH (or insert) of
// his message, page, reaction, item and sprint leaves the times, authors, counters, agent marks,
// numbers and deletion marks as the service set them, whatever it answers.
TEST_F(StandInDeclaredRules, AMembersOwnRowKeepsTheServicesColumns) {
    test::World &w = backend.world();
    const QString eng = w.insert(QStringLiteral("projects"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"channel_id", kGeneralId},
                                                                       {"name", "Eng"}, {"key", "ENG"}})
                            .value(QLatin1String("id")).toString();
    const auto made = [&](const QString &table, const QJsonObject &row) {
        const Answer a = send(bob, "POST", QStringLiteral("/rest/v1/") + table, row);
        EXPECT_EQ(a.status, 201) << table.toStdString() << ": " << QJsonDocument(QJsonArray{a.body}).toJson().constData();
        return row.value(QLatin1String("id")).toString();
    };
    const QString engOne = made(QStringLiteral("work_items"), QJsonObject{{"id", newId()}, {"project_id", eng}, {"title", "first"}});
    const QString message = made(QStringLiteral("messages"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kGeneralId},
                                                                          {"kind", "text"}, {"body", "Ben's"}});
    const QString page = made(QStringLiteral("pages"), QJsonObject{{"id", newId()}, {"org_id", kOrgId}, {"conversation_id", kGeneralId}, {"title", "Ben's"}});
    const QString reaction =
        made(QStringLiteral("reactions"),
             QJsonObject{{"id", newId()}, {"message_id", message}, {"user_id", kBobId}, {"emoji", "👍"}});
    const QString itemOfBen = made(QStringLiteral("work_items"), QJsonObject{{"id", newId()}, {"project_id", eng}, {"title", "Ben's"}});
    const QString sprint = made(QStringLiteral("sprints"), QJsonObject{{"id", newId()}, {"project_id", eng}});
    const QString past = QStringLiteral("1970-01-01T00:00:00Z");
    const QList<std::tuple<QString, QString, QString, QJsonValue>> kept{
        {QStringLiteral("messages"), message, QStringLiteral("created_at"), past},
        {QStringLiteral("messages"), message, QStringLiteral("sender_id"), kAliceId},
        {QStringLiteral("messages"), message, QStringLiteral("reply_count"), 7},
        {QStringLiteral("messages"), message, QStringLiteral("edited_at"), past},
        {QStringLiteral("messages"), message, QStringLiteral("via_agent"), QStringLiteral("Helper")},
        {QStringLiteral("messages"), message, QStringLiteral("forwarded_from_id"), adaMessage},
        {QStringLiteral("pages"), page, QStringLiteral("created_at"), past},
        {QStringLiteral("pages"), page, QStringLiteral("created_by"), kAliceId},
        {QStringLiteral("pages"), page, QStringLiteral("updated_via_agent"), true},
        {QStringLiteral("reactions"), reaction, QStringLiteral("created_at"), past},
        {QStringLiteral("work_items"), itemOfBen, QStringLiteral("created_at"), past},
        {QStringLiteral("work_items"), itemOfBen, QStringLiteral("reporter_id"), kAliceId},
        // ENG-2 renumbered ENG-1, and an item deleted by a PATCH rather than by delete_work_item
        {QStringLiteral("work_items"), itemOfBen, QStringLiteral("number"), 1},
        {QStringLiteral("work_items"), itemOfBen, QStringLiteral("deleted_at"), past},
        {QStringLiteral("work_items"), itemOfBen, QStringLiteral("deleted_by"), kAliceId},
        {QStringLiteral("sprints"), sprint, QStringLiteral("number"), 9}};
    for (const auto &[table, id, column, value] : kept) {
        const QJsonValue was = stored(table, id).value(column);
        send(bob, "PATCH", QStringLiteral("/rest/v1/%1?id=eq.%2").arg(table, id), QJsonObject{{column, value}});
        EXPECT_EQ(stored(table, id).value(column), was) << table.toStdString() << "." << column.toStdString();
    }
    EXPECT_EQ(stored(QStringLiteral("work_items"), engOne).value(QLatin1String("number")).toInteger(), 1);
    // An insert naming its own number or deletion is refused; the service numbers it.
    for (const auto &[column, value] : QList<std::pair<QString, QJsonValue>>{{QStringLiteral("number"), 1}, {QStringLiteral("deleted_at"), past}}) {
        const QJsonObject row{{"id", newId()}, {"project_id", eng}, {"title", "numbered"}, {column, value}};
        EXPECT_EQ(send(bob, "POST", QStringLiteral("/rest/v1/work_items"), row).status, 403) << column.toStdString();
    }
    EXPECT_EQ(stored(QStringLiteral("work_items"), itemOfBen).value(QLatin1String("number")).toInteger(), 2);
}

}  // namespace
}  // namespace vantery
