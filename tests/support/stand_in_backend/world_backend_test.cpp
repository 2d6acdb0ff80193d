#include "tests/support/stand_in_backend/world_backend.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QTimeZone>
#include <QtCore/QUuid>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <tuple>
#include <ostream>

#include "tests/support/fake_time.h"
#include "tests/support/stand_in_backend/rest.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/function_error.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/realtime_channel.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/core/supabase/session_storage.h"
#include "vantery/core/supabase/supabase_client.h"
#include "tests/support/test_paths.h"

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery {
namespace {

using test::Fault;
using test::WorldBackend;

// Bound by reference, so these short names are the same strings that the test support uses for its
// seed, not copies of them. Requests, filters and row checks below have to use the same ids.
const QString &kOrg = test::kOrgId;
const QString &kGeneral = test::kGeneralId;
const QString &kBoard = test::kBoardId;
const QString &kAlice = test::kAliceId;
const QString &kBob = test::kBobId;
// Serves below as the message of a read mark in the board channel, which Bob is not a member of;
// the mark is refused for the conversation and not for a badly formed id.
const QString kBoardMessage = QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000001");

// The folder comes from the environment. With the variable unset the prefix is an empty string, so
// the path starts at the file system's root and the seed is not found there.
QString dataFile() {
    return qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/stand_in_backend/org_world.json");
}

// The least that a send needs. The caller chooses the message id, which is what lets a test name
// the message later and lets a retry with the same id be recognised as a duplicate. Replies,
// mentions, quotes and GIFs are inserted into the returned object by the tests that need them.
QJsonObject sendParams(const QString &conversation, const QString &id, const QString &body) {
    return QJsonObject{{QStringLiteral("p_conversation_id"), conversation},
                       {QStringLiteral("p_body"), body},
                       {QStringLiteral("p_id"), id}};
}

// A null cursor starts from nothing. Within a round of several pages the caller hands back the
// upto and after of the previous page and keeps the cursor as it was; a new round leaves both
// null.
QJsonObject pullParams(const QJsonValue &cursor, const QJsonValue &upto = QJsonValue::Null,
                       const QJsonValue &after = QJsonValue::Null) {
    // The limit decides the page sizes that the paging test expects: 1200 changes come as 500, 500
    // and 200. The keys of this object also serve as the parameter list of a server that does not
    // know p_delta, so a parameter added here changes that test too.
    return QJsonObject{{QStringLiteral("p_org_id"), kOrg}, {QStringLiteral("p_cursor"), cursor},
                       {QStringLiteral("p_upto"), upto},   {QStringLiteral("p_after"), after},
                       {QStringLiteral("p_limit"), 500},   {QStringLiteral("p_schema"), 1}};
}

// One app's backend client, signed in.
struct App : test::WorldClient {
    // No sign-in: the client sends only the key it was given. The tests use it for anonymous calls
    // and for a key that the server never signed.
    App(const QUrl &url, const QString &anonKey) : WorldClient(url, anonKey) {}
    App(const QUrl &url, const QString &anonKey, const QString &email, const QString &password)
        : WorldClient(url, anonKey) {
        // The sign-in is awaited inside the constructor, so an App built this way has its session
        // before its first call. A refused sign-in throws from here and no App comes to exist.
        test::await(client->auth().signInWithPassword(email, password));
    }
    // Waits for the answer, so the calls of a test run strictly one after another. A refusal
    // leaves as a PostgrestException, which the helpers below turn into a code or a message.
    QJsonValue rpc(const QString &name, const QJsonObject &params) { return test::await(client->rpc(name, params)); }
    QJsonObject pull(const QJsonObject &params) { return rpc(QStringLiteral("sync_pull"), params).toObject(); }
    // Joins the organisation channel with one messages binding; changes land in `out`.
    RealtimeChannel *watchMessages(QList<QJsonObject> &out) {
        // The topic is the organisation's, and the row filter narrows the pushed changes to that
        // same organisation. Whether the client may read a changed row is still decided by the
        // backend, which the test of invisible rows relies on.
        RealtimeChannel *ch = client->realtime().channel(QStringLiteral("org:") + kOrg, ChannelOptions{});
        ch->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("messages"),
                              QStringLiteral("org_id=eq.") + kOrg,
                              [&out](const QJsonObject &data) { out.append(data); });
        // The list is captured by reference in the binding above, so it has to live for as long as
        // events can still be delivered to this channel.
        ch->subscribe([](SubscribeStatus, QVariant) {});
        // Returning only after the join means that a message sent right after this call finds the
        // binding in place. The check is an EXPECT because an ASSERT returns without a value and
        // so cannot stand in a function that returns a pointer.
        EXPECT_TRUE(test::processUntil([&] { return ch->state() == ChannelState::Joined; }));
        return ch;
    }
};

// Three outcomes stay apart: no value when the call was accepted, the code when it was refused,
// and a marker text when the refusal carried no code. Comparing the result with a code therefore
// also fails if the call went through. Exceptions of other types are not caught and reach the
// test.
std::optional<QString> postgrestCode(const std::function<void()> &call) {
    try {
        call();
    } catch (const PostgrestException &e) {
        return e.code.value_or(QStringLiteral("<none>"));
    }
    return std::nullopt;
}

// Writes each change as table/id/operation, for example messages/<id>/upsert, in the order of the
// page. A test can then ask for one exact change with contains() without walking the JSON.
QStringList changeKeys(const QJsonObject &page) {
    QStringList out;
    for (const QJsonValue &c : page.value(QLatin1String("changes")).toArray()) {
        const QJsonObject o = c.toObject();
        out << o.value(QLatin1String("t")).toString() + QLatin1Char('/') + o.value(QLatin1String("id")).toString() +
                   QLatin1Char('/') + o.value(QLatin1String("op")).toString();
    }
    return out;
}

// Member order matters: the backend is built first because both clients need its address and key,
// and it is destroyed last, after the clients that talk to it. Each test gets its own instance, so
// rows, faults, mails and clock changes do not carry over. Alice owns the organisation and Bob is
// a plain member.
class WorldBackendTest : public ::testing::Test {
protected:
    WorldBackend backend{test::orgWorldSeed()};
    App alice{backend.url(), backend.anonKey(), QStringLiteral("alice@example.test"), QStringLiteral("alice-pass-1")};
    App bob{backend.url(), backend.anonKey(), QStringLiteral("bob@example.test"), QStringLiteral("bob-pass-1")};
};

// A GIF is content of its own, so a GIF without text is accepted and keeps its GIF; the edit of
// such a message may leave the text empty too.
TEST_F(WorldBackendTest, AGifWithoutTextIsAMessage) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The body is empty here, so the GIF is the only content. A blank body with nothing else is
    // refused with 23514, as the table of refusals further down shows.
    QJsonObject params = sendParams(kGeneral, id, QString());
    params.insert(QStringLiteral("p_gif"), QJsonObject{{QStringLiteral("url"), QStringLiteral("https://media.example/cat.gif")}});
    const QJsonObject sent = alice.rpc(QStringLiteral("send_message"), params).toObject();
    EXPECT_EQ(sent.value(QLatin1String("gif")).toObject().value(QLatin1String("url")).toString(),
              QLatin1String("https://media.example/cat.gif"));
    EXPECT_NO_THROW(alice.rpc(QStringLiteral("edit_message"),
                              QJsonObject{{QStringLiteral("p_message_id"), id}, {QStringLiteral("p_body"), QString()}}));
}

// The links a message keeps are stored as the preview function's cards, and a sent GIF lands in
// the sender's recent list, newest first, once per GIF.
TEST_F(WorldBackendTest, SentLinksAndGifsAreStoredAsTheirServicesDescribeThem) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject params = sendParams(kGeneral, id, QStringLiteral("see https://example.org/page"));
    // One of the two entries is not a link. It is dropped without failing the send, which is why
    // one card is expected and not two.
    params.insert(QStringLiteral("p_link_previews"), QJsonArray{QStringLiteral("https://example.org/page"),
                                                                QStringLiteral("not a link")});
    const QJsonArray stored =
        alice.rpc(QStringLiteral("send_message"), params).toObject().value(QLatin1String("link_previews")).toArray();
    ASSERT_EQ(stored.size(), 1);
    const QJsonObject card = stored.first().toObject();
    EXPECT_EQ(card.value(QLatin1String("url")).toString(), QLatin1String("https://example.org/page"));
    EXPECT_EQ(card.value(QLatin1String("domain")).toString(), QLatin1String("example.org"));
    EXPECT_EQ(card.value(QLatin1String("kind")).toString(), QLatin1String("link"));
    EXPECT_EQ(card.value(QLatin1String("title")).toString(), QLatin1String("Page on example.org"));
    // An edit that names no links keeps the stored cards; one that names none clears them.
    alice.rpc(QStringLiteral("edit_message"),
              QJsonObject{{QStringLiteral("p_message_id"), id}, {QStringLiteral("p_body"), QStringLiteral("edited")}});
    // Read from the world's row and not from the edit's answer, so it shows what is stored.
    // Leaving the parameter out and sending an empty array are two different requests.
    EXPECT_EQ(backend.world().row(QStringLiteral("messages"), id)->value(QLatin1String("link_previews")).toArray().size(), 1);
    alice.rpc(QStringLiteral("edit_message"), QJsonObject{{QStringLiteral("p_message_id"), id},
                                                          {QStringLiteral("p_body"), QStringLiteral("no links")},
                                                          {QStringLiteral("p_link_previews"), QJsonArray{}}});
    EXPECT_TRUE(backend.world().row(QStringLiteral("messages"), id)->value(QLatin1String("link_previews")).toArray().isEmpty());

    // Each call makes a new message with a fresh id, while the address, size and provider stay the
    // same. What tells one recent GIF from another is therefore its id, not its address.
    const auto sendGif = [&](const QString &gifId) {
        QJsonObject p = sendParams(kGeneral, QUuid::createUuid().toString(QUuid::WithoutBraces), QString());
        p.insert(QStringLiteral("p_gif"), QJsonObject{{QStringLiteral("provider"), QStringLiteral("klipy")},
                                                      {QStringLiteral("id"), gifId},
                                                      {QStringLiteral("title"), gifId},
                                                      {QStringLiteral("w"), 200},
                                                      {QStringLiteral("h"), 150},
                                                      {QStringLiteral("url"), QStringLiteral("https://media.example/x.webp")}});
        alice.rpc(QStringLiteral("send_message"), p);
    };
    sendGif(QStringLiteral("cat"));
    sendGif(QStringLiteral("dog"));
    // Sending the first GIF again moves its entry to the front and adds none: cat, dog, cat leaves
    // two rows, with cat before dog when sorted by time of use, newest first.
    sendGif(QStringLiteral("cat"));
    PostgrestQuery q = alice.client->from(QStringLiteral("user_gifs"));
    q.select(QStringLiteral("kind, provider, provider_id, w, h")).order(QStringLiteral("used_at"), false);
    const QJsonArray recent = test::await(q.execute()).toArray();
    ASSERT_EQ(recent.size(), 2);
    EXPECT_EQ(recent[0].toObject().value(QLatin1String("provider_id")).toString(), QLatin1String("cat"));
    EXPECT_EQ(recent[1].toObject().value(QLatin1String("provider_id")).toString(), QLatin1String("dog"));
    EXPECT_EQ(recent[0].toObject().value(QLatin1String("kind")).toString(), QLatin1String("recent"));
    EXPECT_EQ(recent[0].toObject().value(QLatin1String("w")).toInt(), 200);
    // The same read by Bob gives an empty list and no error, because rows of other users are
    // filtered out of a table read.
    PostgrestQuery theirs = bob.client->from(QStringLiteral("user_gifs"));
    theirs.select(QStringLiteral("id"));
    EXPECT_TRUE(test::await(theirs.execute()).toArray().isEmpty());
}

TEST_F(WorldBackendTest, AMessageSentByOneMemberReachesTheOtherThroughPullAndRealtime) {
    const QJsonObject first = bob.pull(pullParams(QJsonValue::Null));
    // This cursor marks the state before the send. The pull further down starts from it, so its
    // page holds what happened since and not the whole seed.
    const QString cursor = first.value(QLatin1String("cursor")).toString();
    EXPECT_EQ(first.value(QLatin1String("membership")).toObject().value(QLatin1String("conversations")).toArray(),
              QJsonArray{kGeneral});
    QList<QJsonObject> seen;
    // Has to come before the send: the push checked below is the one for a message committed after
    // this channel was joined.
    bob.watchMessages(seen);

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonObject sent =
        alice.rpc(QStringLiteral("send_message"), sendParams(kGeneral, id, QStringLiteral("hello bob"))).toObject();
    EXPECT_EQ(sent.value(QLatin1String("sender_id")).toString(), kAlice);
    // A message without files carries an empty array, not a missing field, so a client can read
    // the list without checking for it first.
    EXPECT_EQ(sent.value(QLatin1String("message_files")).toArray(), QJsonArray{});

    // ASSERT and not EXPECT, because the next lines read the first element, which does not exist
    // if the wait ran out.
    ASSERT_TRUE(test::processUntil([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen[0].value(QLatin1String("type")).toString(), QLatin1String("INSERT"));
    EXPECT_EQ(seen[0].value(QLatin1String("record")).toObject().value(QLatin1String("body")).toString(),
              QLatin1String("hello bob"));

    // The same message arrives a second time by the pull. The page names it as a change and
    // carries its row as well, so a client that missed the push still ends with the full message.
    const QJsonObject page = bob.pull(pullParams(cursor));
    EXPECT_TRUE(changeKeys(page).contains(QStringLiteral("messages/") + id + QStringLiteral("/upsert")));
    const QJsonArray rows = page.value(QLatin1String("rows")).toObject().value(QLatin1String("messages")).toArray();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toObject().value(QLatin1String("body")).toString(), QLatin1String("hello bob"));
    EXPECT_FALSE(page.value(QLatin1String("more")).toBool());
    const QJsonObject counts =
        page.value(QLatin1String("membership")).toObject().value(QLatin1String("counts")).toObject();
    EXPECT_EQ(counts.value(kGeneral).toObject().value(QLatin1String("unread_count")).toInt(), 1);

    // A reaction is unique per message, user and emoji.
    const QJsonObject reaction{{QStringLiteral("message_id"), id}, {QStringLiteral("emoji"), QStringLiteral("👍")}};
    // The request names only the message and the emoji. The user and the conversation checked
    // below are filled in by the backend, from the caller and from the message.
    const QJsonObject stored =
        test::await(bob.client->from(QStringLiteral("reactions")).insert(reaction).select().single().execute())
            .toObject();
    EXPECT_EQ(stored.value(QLatin1String("user_id")).toString(), kBob);
    EXPECT_EQ(stored.value(QLatin1String("conversation_id")).toString(), kGeneral);
    // The very same row again meets the unique key. 23505 is PostgreSQL's code for a unique
    // violation, and the clients see it unchanged.
    EXPECT_EQ(
        postgrestCode([&] {
            test::await(bob.client->from(QStringLiteral("reactions")).insert(reaction).select().single().execute());
        }),
        QStringLiteral("23505"));

    // Deleting leaves a tombstone without content, pulled and pushed as an update; the
    // reactions on it go.
    const QString before = page.value(QLatin1String("cursor")).toString();
    // Cleared before the delete, otherwise the wait would end at once on the INSERT event still in
    // the list and the checks below would read the wrong event.
    seen.clear();
    alice.rpc(QStringLiteral("delete_message"), QJsonObject{{QStringLiteral("p_message_id"), id}});
    ASSERT_TRUE(test::processUntil([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen[0].value(QLatin1String("type")).toString(), QLatin1String("UPDATE"));
    const QJsonObject tombstone = seen[0].value(QLatin1String("record")).toObject();
    EXPECT_TRUE(tombstone.value(QLatin1String("deleted_at")).isString());
    EXPECT_EQ(tombstone.value(QLatin1String("deleted_by")).toString(), kAlice);
    EXPECT_EQ(tombstone.value(QLatin1String("body")).toString(), QString());
    // The message must not appear as a delete, because its row stays and only loses its content.
    // The reaction's row is really removed, so it is the one listed with the delete operation. The
    // starting cursor is the one from the page before, so the send itself is no longer in the way.
    const QStringList afterDelete = changeKeys(bob.pull(pullParams(before)));
    EXPECT_FALSE(afterDelete.contains(QStringLiteral("messages/") + id + QStringLiteral("/delete")));
    EXPECT_TRUE(afterDelete.contains(QStringLiteral("reactions/") + stored.value(QLatin1String("id")).toString() +
                                     QStringLiteral("/delete")));
}

// A change of Alice's own profile reaches the members of her organisations: it touches her
// membership, which their pull rounds list.
TEST_F(WorldBackendTest, AProfileChangeTouchesTheMembershipsOthersPull) {
    // Taken before the profile changes, so the next page can only hold what that change touched.
    const QString cursor = bob.pull(pullParams(QJsonValue::Null)).value(QLatin1String("cursor")).toString();
    test::await(alice.client->from(QStringLiteral("profiles"))
                    .update(QJsonObject{{QStringLiteral("display_name"), QStringLiteral("Alice Q")}})
                    .eq(QStringLiteral("id"), kAlice)
                    .execute());
    const QJsonObject page = bob.pull(pullParams(cursor));
    const QJsonArray members = page.value(QLatin1String("rows")).toObject().value(QLatin1String("org_members")).toArray();
    // Exactly one membership row: Alice's is touched and no other. Bob learns from it that
    // something about her changed and reads the new name through the member profiles, as the query
    // below does.
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members[0].toObject().value(QLatin1String("user_id")).toString(), kAlice);
    const QJsonArray profiles = test::await(bob.client->from(QStringLiteral("org_member_profiles"))
                                                .select(QStringLiteral("display_name"))
                                                .eq(QStringLiteral("user_id"), kAlice)
                                                .execute())
                                    .toArray();
    ASSERT_EQ(profiles.size(), 1);
    EXPECT_EQ(profiles[0].toObject().value(QLatin1String("display_name")).toString(), QLatin1String("Alice Q"));
}

// A reply makes the root's author, and the members it mentions or quotes, follow the thread,
// each with why; a state they already have is left alone.
TEST_F(WorldBackendTest, AnItemsFirstCommentMakesItsRootAndAMentionAWorkInboxEntry) {
    const QString item = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString comment = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString project = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString org = backend.world().row(QStringLiteral("conversations"), kGeneral)->value(QLatin1String("org_id")).toString();
    // Project and item are written straight into the world, without a request and its access
    // rules, because they are only set-up here. The project's channel is the conversation that the
    // comment is sent to.
    backend.world().insert(QStringLiteral("projects"), QJsonObject{{QStringLiteral("id"), project},
                                                                   {QStringLiteral("org_id"), org},
                                                                   {QStringLiteral("channel_id"), kGeneral},
                                                                   {QStringLiteral("key"), QStringLiteral("ENG")}});
    backend.world().insert(QStringLiteral("work_items"), QJsonObject{{QStringLiteral("id"), item},
                                                                     {QStringLiteral("org_id"), org},
                                                                     {QStringLiteral("project_id"), project},
                                                                     {QStringLiteral("title"), QStringLiteral("Restore")}});
    QJsonObject params = sendParams(kGeneral, comment, QStringLiteral("text"));
    // The parent is the id of the work item, not of a message. No message with that id has been
    // sent, and the send is expected to create it as the root of the item's thread, with the kind
    // work_item.
    params.insert(QStringLiteral("p_parent_id"), item);
    params.insert(QStringLiteral("p_mentions"), QJsonArray{kAlice});
    bob.rpc(QStringLiteral("send_message"), params);
    const auto root = backend.world().row(QStringLiteral("messages"), item);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->value(QLatin1String("kind")).toString(), QStringLiteral("work_item"));
    // Looks for a row matching both columns. The entry ties three things together: the mentioned
    // user, the item, and in its detail the comment that holds the mention.
    const auto entry = backend.world().findRow(QStringLiteral("work_inbox"), {{QStringLiteral("user_id"), kAlice},
                                                                             {QStringLiteral("event"), QStringLiteral("mentioned")}});
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value(QLatin1String("work_item_id")).toString(), item);
    EXPECT_EQ(entry->value(QLatin1String("detail")).toObject().value(QLatin1String("message_id")).toString(), comment);
    // Bob wrote the comment and gets no inbox entry of any kind, since the search names only his
    // user id and no event.
    EXPECT_FALSE(backend.world().findRow(QStringLiteral("work_inbox"), {{QStringLiteral("user_id"), kBob}}));
    // Shared to the channel, the copy names the item it came from.
    const QJsonValue copyId =
        bob.rpc(QStringLiteral("share_item_comment"), QJsonObject{{QStringLiteral("p_message_id"), comment}});
    // The copy has an id of its own, so it is found by the comment it was made from. It has no
    // parent, which puts it into the channel's own timeline and not into the item's thread.
    const auto shared = backend.world().findRow(QStringLiteral("messages"), {{QStringLiteral("forwarded_from_id"), comment}});
    ASSERT_TRUE(shared);
    // The answer is the copy's id, which the app reads.
    EXPECT_EQ(copyId.toString(), shared->value(QLatin1String("id")).toString());
    EXPECT_EQ(shared->value(QLatin1String("forwarded_work_item_id")).toString(), item);
    EXPECT_TRUE(shared->value(QLatin1String("parent_id")).isNull());
}

// A body's item keys travel with the message as work references: keys of items that exist, once
// each, in order; an edit reads them again.
TEST_F(WorldBackendTest, AMessageCarriesTheItemKeysOfItsBody) {
    const QString org = backend.world().row(QStringLiteral("conversations"), kGeneral)->value(QLatin1String("org_id")).toString();
    const QString p1 = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString i7 = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000007");
    const QString i12 = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000012");
    backend.world().insert(QStringLiteral("projects"), QJsonObject{{QStringLiteral("id"), p1},
                                                                   {QStringLiteral("org_id"), org},
                                                                   {QStringLiteral("channel_id"), kGeneral},
                                                                   {QStringLiteral("key"), QStringLiteral("ENG")}});
    // With these two rows ENG-7 and ENG-12 are the only item keys that exist. The project's key
    // and the item's number together form what a body writes.
    for (const auto &[id, number] : {std::pair{i7, 7}, std::pair{i12, 12}})
        backend.world().insert(QStringLiteral("work_items"), QJsonObject{{QStringLiteral("id"), id},
                                                                         {QStringLiteral("org_id"), org},
                                                                         {QStringLiteral("project_id"), p1},
                                                                         {QStringLiteral("number"), number}});
    // Writes each reference as key-number=id and keeps the stored order. One list comparison then
    // checks the key, the number, the id, the order and the absence of repeats.
    const auto refsOf = [](const QJsonValue &refs) {
        QStringList out;
        for (const QJsonValue &r : refs.toArray())
            out << r[QLatin1String("k")].toString() + QLatin1Char('-') + QString::number(r[QLatin1String("n")].toInteger()) +
                       QLatin1Char('=') + r[QLatin1String("id")].toString();
        return out;
    };
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonObject sent = alice.rpc(QStringLiteral("send_message"),
                                       sendParams(kGeneral, id, QStringLiteral("ENG-12 then ENG-7, ENG-12 again, ENG-99 "
                                                                               "and OPS-1 and xENG-7")))
                                 .toObject();
    // Traced through the body: ENG-12 and ENG-7 are kept in the order they are first written, and
    // the second ENG-12 is a repeat. ENG-99 has no item, OPS-1 has no project, and xENG-7 is not a
    // key because a letter stands right before it.
    EXPECT_EQ(refsOf(sent.value(QLatin1String("work_refs"))), (QStringList{"ENG-12=" + i12, "ENG-7=" + i7}));
    alice.rpc(QStringLiteral("edit_message"),
              QJsonObject{{QStringLiteral("p_message_id"), id}, {QStringLiteral("p_body"), QStringLiteral("only ENG-7")}});
    // The edit replaces the list and does not add to it: ENG-12 is no longer in the body, so its
    // reference goes.
    EXPECT_EQ(refsOf(backend.world().row(QStringLiteral("messages"), id)->value(QLatin1String("work_refs"))),
              QStringList{"ENG-7=" + i7});
    // An initiative's key under the organisation's current prefix: a reference of that kind, no id.
    backend.world().insert(QStringLiteral("initiatives"),
                           QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                       {QStringLiteral("org_id"), org},
                                       {QStringLiteral("number"), 1}});
    const QJsonObject named = alice.rpc(QStringLiteral("send_message"),
                                        sendParams(kGeneral, QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                   QStringLiteral("INIT-1 and INIT-2")))
                                  .toObject();
    const QJsonArray initiativeRefs = named.value(QLatin1String("work_refs")).toArray();
    // Only INIT-1 is a reference, since the one initiative written above has number 1 and nothing
    // has number 2.
    ASSERT_EQ(initiativeRefs.size(), 1);
    // Compares the whole object, so an id or any other extra field would make it fail. The type
    // field is what marks this reference as an initiative's and not an item's.
    EXPECT_EQ(initiativeRefs[0].toObject(), (QJsonObject{{QStringLiteral("k"), QStringLiteral("INIT")},
                                                         {QStringLiteral("n"), 1},
                                                         {QStringLiteral("t"), QStringLiteral("initiative")}}));
}

// Each way of coming to follow is tried on a root of its own. A state that exists is not
// overwritten by a later reply, so reusing one root would show only the first reason.
TEST_F(WorldBackendTest, AReplyMakesTheAuthorAndTheMentionedAndQuotedFollow) {
    auto newId = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    auto send = [&](App &who, const QString &id, const QString &parent, const QJsonObject &extra = {}) {
        QJsonObject params = sendParams(kGeneral, id, QStringLiteral("text"));
        if (!parent.isEmpty()) params.insert(QStringLiteral("p_parent_id"), parent);
        // Extra parameters are put in last, and inserting an existing key replaces its value, so a
        // caller can override the defaults as well as add to them.
        for (auto it = extra.begin(); it != extra.end(); ++it) params.insert(it.key(), it.value());
        who.rpc(QStringLiteral("send_message"), params);
    };
    // Reads the stored reason for following, or the word none when the user has no state row for
    // that root. A missing row therefore shows up as a plain text difference and not as a crash on
    // an empty optional.
    auto sourceOf = [&](const QString &root, const QString &user) {
        const auto state = backend.world().findRow(QStringLiteral("thread_user_state"),
                                                   {{QStringLiteral("root_id"), root}, {QStringLiteral("user_id"), user}});
        return state ? state->value(QLatin1String("follow_source")).toString() : QStringLiteral("none");
    };
    const QString byAlice = newId(), quoted = newId(), byBob = newId(), mentioning = newId();
    send(alice, byAlice, {});
    // One reply creates two states: the root's author follows because the thread is hers, and Bob
    // follows because he answered in it.
    send(bob, newId(), byAlice);
    EXPECT_EQ(sourceOf(byAlice, kAlice), QStringLiteral("author"));
    EXPECT_EQ(sourceOf(byAlice, kBob), QStringLiteral("replied"));

    send(alice, quoted, {});
    send(bob, byBob, {});
    // The root is Bob's own and the reply mentions nobody, so quoting her message is the only
    // thing that can bring Alice into this thread.
    send(bob, newId(), byBob, {{QStringLiteral("p_reply_to_id"), quoted}});
    EXPECT_EQ(sourceOf(byBob, kAlice), QStringLiteral("quoted"));

    send(bob, mentioning, {});
    send(bob, newId(), mentioning, {{QStringLiteral("p_mentions"), QJsonArray{kAlice}}});
    EXPECT_EQ(sourceOf(mentioning, kAlice), QStringLiteral("mentioned"));
    const auto state = backend.world().findRow(QStringLiteral("thread_user_state"),
                                               {{QStringLiteral("root_id"), mentioning}, {QStringLiteral("user_id"), kAlice}});
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->value(QLatin1String("following")).toBool());

    // Alice unfollows; the next reply leaves her state as it is.
    backend.world().update(QStringLiteral("thread_user_state"), state->value(QLatin1String("id")).toString(),
                           QJsonObject{{QStringLiteral("following"), false}});
    // The same kind of mention that made her follow before. Her row exists now with following set
    // to false, and the reply must not turn it back on.
    send(bob, newId(), mentioning, {{QStringLiteral("p_mentions"), QJsonArray{kAlice}}});
    EXPECT_FALSE(backend.world()
                     .findRow(QStringLiteral("thread_user_state"),
                              {{QStringLiteral("root_id"), mentioning}, {QStringLiteral("user_id"), kAlice}})
                     ->value(QLatin1String("following"))
                     .toBool());
}

TEST_F(WorldBackendTest, RowsOutsideTheCallersMembershipAreInvisible) {
    App carol(backend.url(), backend.anonKey(), QStringLiteral("carol@example.test"), QStringLiteral("carol-pass-1"));
    App gina(backend.url(), backend.anonKey(), QStringLiteral("gina@example.test"), QStringLiteral("gina-pass-1"));
    // Rows that the caller may not read are left out of the answer without an error, so the number
    // of rows returned is what shows the rule at work.
    const auto messagesOf = [](App &app, const QString &conversation) {
        return test::await(app.client->from(QStringLiteral("messages"))
                               .select()
                               .eq(QStringLiteral("conversation_id"), conversation)
                               .execute())
            .toArray()
            .size();
    };
    EXPECT_EQ(messagesOf(alice, kBoard), 1);
    EXPECT_EQ(messagesOf(bob, kBoard), 0);    // private channel, not a member
    EXPECT_EQ(messagesOf(carol, kBoard), 0);  // another organisation
    // The filter also works in the other direction: Carol sees one organisation, although the
    // world holds at least two.
    EXPECT_EQ(test::await(carol.client->from(QStringLiteral("orgs")).select().execute()).toArray().size(), 1);
    // A guest sees no public channel it is not in, and may not pull another organisation.
    EXPECT_EQ(test::await(gina.client->from(QStringLiteral("conversations")).select().execute()).toArray().size(), 0);
    // Unlike a table read, which just answers with fewer rows, the sync procedure refuses a caller
    // from outside the organisation with 42501.
    EXPECT_EQ(postgrestCode([&] { carol.pull(pullParams(QJsonValue::Null)); }), QStringLiteral("42501"));
    // Realtime holds to the same rule: a private channel's message is not pushed to outsiders.
    QList<QJsonObject> seen;
    bob.watchMessages(seen);
    // The private message goes out first and the public one second. Once the public one has
    // arrived, a wrongly pushed private one would normally be there already.
    alice.rpc(QStringLiteral("send_message"),
              sendParams(kBoard, QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("board only")));
    alice.rpc(QStringLiteral("send_message"),
              sendParams(kGeneral, QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("for all")));
    ASSERT_TRUE(test::processUntil([&] { return !seen.isEmpty(); }));
    // Delivers what is still queued before the count is checked, so an event that arrives just
    // after the awaited one is still noticed.
    test::drainEvents();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].value(QLatin1String("record")).toObject().value(QLatin1String("body")).toString(),
              QLatin1String("for all"));
    // Writing into a private conversation one is not in is refused as into one that is not there.
    EXPECT_EQ(postgrestCode([&] {
                  bob.rpc(QStringLiteral("send_message"),
                          sendParams(kBoard, QUuid::createUuid().toString(QUuid::WithoutBraces),
                                     QStringLiteral("let me in")));
              }),
              QStringLiteral("P0002"));
}

TEST_F(WorldBackendTest, APullRoundPagesTheLogWithOneCursorAndMovingMarks) {
    // The cursor is taken before the rows are written, so the round below covers the 1200 changes
    // and nothing of the seed.
    const QString cursor = bob.pull(pullParams(QJsonValue::Null)).value(QLatin1String("cursor")).toString();
    test::World &world = backend.world();
    // Every insert is a change of its own in the log. With a page limit of 500 this makes two full
    // pages and a last one of 200.
    for (int i = 0; i < 1200; ++i) {
        world.insert(QStringLiteral("schedules"), QJsonObject{{QStringLiteral("org_id"), kOrg},
                                                              {QStringLiteral("user_id"), kAlice},
                                                              {QStringLiteral("note"), QString::number(i)}});
    }
    // Another organisation's change is not counted.
    world.insert(QStringLiteral("schedules"),
                 QJsonObject{{QStringLiteral("org_id"), QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb")}});

    QJsonValue upto = QJsonValue::Null;
    QJsonValue after = QJsonValue::Null;
    QList<int> sizes;
    QStringList afters;
    QJsonObject page;
    // Three pages are needed and four are allowed, so a server that never reports the end makes
    // the test fail and not run forever.
    for (int round = 0; round < 4; ++round) {
        page = bob.pull(pullParams(cursor, upto, after));
        sizes << int(page.value(QLatin1String("changes")).toArray().size());
        if (!page.value(QLatin1String("more")).toBool()) {
            break;
        }
        // An unfinished page gives back the cursor it was called with and carries no membership. A
        // client may therefore store a new cursor only at the end of the round; one that stops
        // halfway starts again from the old cursor and misses nothing.
        EXPECT_EQ(page.value(QLatin1String("cursor")).toString(), cursor);
        EXPECT_FALSE(page.contains(QLatin1String("membership")));
        EXPECT_NE(page.value(QLatin1String("after")), after);
        // Both marks go into the next request. The upper mark bounds the round, so changes made
        // while it runs wait for the next one, and the after mark moves forward with each page.
        upto = page.value(QLatin1String("upto"));
        after = page.value(QLatin1String("after"));
        afters << after.toString();
    }
    EXPECT_EQ(sizes, (QList<int>{500, 500, 200}));
    EXPECT_EQ(afters.size(), 2);
    EXPECT_EQ(page.value(QLatin1String("rows")).toObject().value(QLatin1String("schedules")).toArray().size(), 200);
    // When the round ends, its upper mark becomes the new cursor, and the membership comes along
    // with it. The next round then starts exactly where this one stopped.
    EXPECT_EQ(page.value(QLatin1String("cursor")).toString(), upto.toString());
    EXPECT_EQ(page.value(QLatin1String("membership")).toObject().value(QLatin1String("role")).toString(),
              QLatin1String("member"));

    // A stale cursor is refused on demand, or answered with a reset.
    backend.sync().resetCursorsBelow = cursor.toLongLong() + 1;
    // The limit was set one above the cursor, because a cursor has to be below the limit to be
    // affected. The answer is a normal page that asks the client to start again.
    EXPECT_TRUE(bob.pull(pullParams(cursor)).value(QLatin1String("reset")).toBool());
    // The reset limit is still set at this point, so this also shows that refusing takes
    // precedence over resetting when a cursor is below both.
    backend.sync().refuseCursorsBelow = cursor.toLongLong() + 1;
    EXPECT_EQ(postgrestCode([&] { bob.pull(pullParams(cursor)); }), QStringLiteral("22023"));

    // A server without delta memberships knows no such parameter.
    QJsonObject delta = pullParams(upto);
    delta.insert(QStringLiteral("p_delta"), true);
    EXPECT_TRUE(bob.pull(delta).value(QLatin1String("membership")).toObject().value(QLatin1String("delta")).toBool());
    // The server is now told the parameter names of a plain pull, which leave out p_delta. The
    // very request that was accepted a line earlier then finds no matching procedure and gets
    // PGRST202.
    backend.rpcs().setParams(QStringLiteral("sync_pull"), pullParams(QJsonValue::Null).keys());
    EXPECT_EQ(postgrestCode([&] { bob.pull(delta); }), QStringLiteral("PGRST202"));
}

// Edits of one row keep the log within its bound; a copy whose cursor the log has let go of is
// told to start again, and one that kept up reads on.
TEST_F(WorldBackendTest, TheChangeLogKeepsItsBoundAndACursorBeforeItIsReset) {
    const QString old = bob.pull(pullParams(QJsonValue::Null)).value(QLatin1String("cursor")).toString();
    test::World &world = backend.world();
    const QJsonObject row = world.insert(QStringLiteral("schedules"), QJsonObject{{QStringLiteral("org_id"), kOrg},
                                                                                  {QStringLiteral("user_id"), kAlice}});
    const QString id = row.value(QLatin1String("id")).toString();
    // 800 edits of a note this long come to about 48 million characters, which is what pushes the
    // log past its bound. The number added to each note makes every edit a real change of the row.
    const QString note(60'000, u'x');
    qsizetype most = 0;
    QString recent;
    for (int i = 0; i < 800; ++i) {
        world.update(QStringLiteral("schedules"), id, QJsonObject{{QStringLiteral("note"), note + QString::number(i)}});
        // Measured after each write and not only at the end, so a log that grew without limit and
        // was cut back once would be caught too.
        most = std::max(most, world.logBytes());
        // The cursor after edit 790. The edits 791 to 799 follow it, which is where the nine
        // changes expected further down come from.
        if (i == 790) recent = QString::number(world.head());
    }
    EXPECT_LE(most, test::World::kLogBytes + 200'000);
    // The log now starts after the old cursor, so the changes between the two are gone. This is
    // the condition under which a pull from that cursor has to answer with a reset.
    EXPECT_GT(world.logStart(), old.toLongLong());
    const QJsonObject reset = bob.pull(pullParams(old));
    EXPECT_TRUE(reset.value(QLatin1String("reset")).toBool());
    // The reset hands out the head of the log as the new cursor, so a client that loads everything
    // afresh can go on from there.
    EXPECT_EQ(reset.value(QLatin1String("cursor")).toString(), QString::number(world.head()));
    const QJsonObject onward = bob.pull(pullParams(recent));
    EXPECT_FALSE(onward.value(QLatin1String("reset")).toBool());
    // All nine edits are of the same row, and each is still listed as a change of its own.
    EXPECT_EQ(onward.value(QLatin1String("changes")).toArray().size(), 9);

    // A write undone leaves the log's count as it was.
    const qsizetype before = world.logBytes();
    {
        // Nothing commits this transaction, so leaving the block undoes the edit. The byte count
        // has to go back with it, otherwise undone writes would slowly use up the log's bound.
        test::World::Transaction undone(world);
        world.update(QStringLiteral("schedules"), id, QJsonObject{{QStringLiteral("note"), QStringLiteral("undone")}});
    }
    EXPECT_EQ(world.logBytes(), before);
}

TEST_F(WorldBackendTest, ACommittedSendWhoseAnswerIsLostMeetsADuplicateOnRetry) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // This fault lets the request run and commit and then loses the answer. To the client it looks
    // like a failed connection, which is why an HTTP client exception is expected and not a
    // refusal with a code.
    backend.faults().add("POST", QStringLiteral("/rest/v1/rpc/send_message"), Fault::commitThenDrop());
    EXPECT_THROW(alice.rpc(QStringLiteral("send_message"), sendParams(kGeneral, id, QStringLiteral("once"))),
                 HttpClientException);
    // The message is stored although its sender saw an error. Only the shared id lets the retry
    // below be told apart from a second message.
    ASSERT_TRUE(backend.world().row(QStringLiteral("messages"), id));
    EXPECT_EQ(postgrestCode(
                  [&] { alice.rpc(QStringLiteral("send_message"), sendParams(kGeneral, id, QStringLiteral("once"))); }),
              QStringLiteral("23505"));
    // Two requests for two calls: the client did not repeat the failed one on its own, which would
    // have used up the duplicate answer before the test saw it.
    EXPECT_EQ(backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/send_message")).size(), 2);
    EXPECT_EQ(backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/send_message"))[1].json(),
              sendParams(kGeneral, id, QStringLiteral("once")));
}

TEST_F(WorldBackendTest, FaultsAnswerInPlaceOfTheRouteForAsManyRequestsAsPlanned) {
    const QString path = QStringLiteral("/rest/v1/rpc/unread_counts");
    const QJsonObject params{{QStringLiteral("p_org_id"), kOrg}};
    // Faults for the same route are used up in the order they were added: the first answers two
    // requests, the next two answer one each, and the fifth request reaches the procedure.
    backend.faults().add("POST", path, Fault::failWith(503).times(2));
    backend.faults().add("POST", path, Fault::sqlState(QStringLiteral("40001"), QStringLiteral("could not serialize")));
    backend.faults().add("POST", path, Fault::tooMany(3));
    // Gives the status and the code as one text, or ok, so the outcomes of five calls can be
    // compared as one list.
    const auto status = [&] {
        try {
            bob.rpc(QStringLiteral("unread_counts"), params);
        } catch (const PostgrestException &e) {
            return QStringLiteral("%1 %2").arg(e.status).arg(e.code.value_or(QString()));
        }
        return QStringLiteral("ok");
    };
    QStringList seen;
    for (int i = 0; i < 5; ++i) {
        seen << status();
    }
    // A body without a code takes the status as the code.
    EXPECT_EQ(seen, (QStringList{"503 503", "503 503", "400 40001", "429 429", "ok"}));

    // The answer is broken off partway. Any exception counts as right here, because what matters
    // is that the client does not take half a body for a result.
    backend.faults().add("POST", path, Fault::cutBody());
    try {
        const QJsonValue v = bob.rpc(QStringLiteral("unread_counts"), params);
        ADD_FAILURE() << QJsonDocument(QJsonArray{v}).toJson().constData() << backend.transport().requests().size();
    } catch (...) {
    }
}

// The counterpart of postgrestCode for the auth service: status and code in one text, for example
// "400 invalid_credentials", and no value when the call succeeds. Other exceptions pass through.
std::optional<QString> authCode(const std::function<void()> &call) {
    try {
        call();
    } catch (const AuthException &e) {
        return e.statusCode + QLatin1Char(' ') + e.code.value_or(QString());
    }
    return std::nullopt;
}

TEST_F(WorldBackendTest, TokensAreCheckedOnEveryRequestAndSessionsRefreshAndStepUp) {
    // A key this server never signed gets 401 from every service.
    App stranger(backend.url(), QStringLiteral("not.a.key"));
    // Written out as a try block because both the HTTP status and the code are checked;
    // postgrestCode would give only the code.
    try {
        test::await(stranger.client->from(QStringLiteral("orgs")).select().execute());
        ADD_FAILURE() << "no refusal";
    } catch (const PostgrestException &e) {
        EXPECT_EQ(e.status, 401);
        EXPECT_EQ(e.code, QStringLiteral("PGRST301"));
    }
    // The auth service refuses the same foreign key in its own terms, with bad_jwt, although the
    // password in the request is right. The key is checked before the credentials.
    EXPECT_EQ(authCode([&] {
                  test::await(stranger.client->auth().signInWithPassword(QStringLiteral("alice@example.test"),
                                                                         QStringLiteral("alice-pass-1")));
              }),
              QStringLiteral("401 bad_jwt"));
    App anon(backend.url(), backend.anonKey());
    EXPECT_EQ(authCode([&] {
                  test::await(anon.client->auth().signInWithPassword(QStringLiteral("alice@example.test"),
                                                                     QStringLiteral("wrong")));
              }),
              QStringLiteral("400 invalid_credentials"));
    // A properly signed anonymous key is accepted, but no rows are visible to it. The answer is an
    // empty list and not a 401.
    EXPECT_EQ(test::await(anon.client->from(QStringLiteral("orgs")).select().execute()).toArray().size(), 0);

    // Refresh tokens rotate: the used one is refused afterwards.
    const QString oldRefresh = alice.client->auth().currentSession()->refreshToken;
    // The old refresh token had to be copied before this call, because refreshing replaces the one
    // held in the current session.
    const AuthSession renewed = test::await(alice.client->auth().refreshSession());
    EXPECT_NE(renewed.refreshToken, oldRefresh);
    EXPECT_EQ(test::await(alice.client->auth().getUser()).value(QLatin1String("id")).toString(), kAlice);
    EXPECT_EQ(authCode([&] { test::await(alice.client->auth().refreshSession(oldRefresh)); }),
              QStringLiteral("400 refresh_token_already_used"));
    // Alice signs in again after the refused refresh, so the steps for the second factor begin
    // with a fresh session.
    test::await(
        alice.client->auth().signInWithPassword(QStringLiteral("alice@example.test"), QStringLiteral("alice-pass-1")));

    // A TOTP factor: enrol, challenge, verify with the current code; the session steps up to aal2.
    const QJsonObject enrolled = test::await(
        alice.client->auth().mfaEnroll(QJsonObject{{QStringLiteral("factor_type"), QStringLiteral("totp")}}));
    const QString factor = enrolled.value(QLatin1String("id")).toString();
    const QString secret = enrolled.value(QLatin1String("totp")).toObject().value(QLatin1String("secret")).toString();
    const QString challenge =
        test::await(alice.client->auth().mfaChallenge(factor)).value(QLatin1String("id")).toString();
    // Only the status is compared, so the exact code of the refusal stays open. The same challenge
    // is used again right after with the proper code, so a wrong try must not use it up.
    EXPECT_EQ(
        authCode([&] { test::await(alice.client->auth().mfaVerify(factor, challenge, QStringLiteral("000000"))); })
            .value_or(QString())
            .left(3),
        QStringLiteral("422"));
    // The code is computed from the world's own clock, turned from microseconds into seconds. A
    // code made from the machine's clock would be wrong as soon as the two differ.
    const qint64 nowSecs = backend.world().nowMicros() / 1000000;
    const AuthSession stepped =
        test::await(alice.client->auth().mfaVerify(factor, challenge, test::Auth::totpCode(secret, nowSecs)));
    // The level is read from the new access token itself, since that claim is what the backend
    // looks at on later requests.
    EXPECT_EQ(backend.auth().verify(stepped.accessToken)->value(QLatin1String("aal")).toString(),
              QLatin1String("aal2"));

    // An expired token is refused.
    const qint64 later = backend.world().nowMicros() + 2LL * 3600 * 1000000;
    // The clock is fixed two hours ahead, which is past the lifetime of the token Bob got when the
    // fixture was built. The offset is 7.2 thousand million microseconds, too large for 32 bits,
    // hence the LL in the product.
    backend.world().setClock([later] { return later; });
    EXPECT_EQ(postgrestCode([&] { bob.pull(pullParams(QJsonValue::Null)); }), QStringLiteral("PGRST301"));
}

// The rows are chosen for the edge cases: a and b share one timestamp, so only their ids order
// them; c is older and writes its zone as Z; one tag is null and another contains a comma. No
// server takes part.
TEST(WorldBackendQueryTest, FiltersOrdersAndEmbedsFollowPostgrest) {
    const QList<QJsonObject> rows{
        QJsonObject{
            {"id", "a"}, {"created_at", "2026-01-01T10:00:00.000001+00:00"}, {"n", 3}, {"tag", QJsonValue::Null}},
        QJsonObject{{"id", "b"}, {"created_at", "2026-01-01T10:00:00.000001+00:00"}, {"n", 1}, {"tag", "x"}},
        QJsonObject{{"id", "c"}, {"created_at", "2026-01-01T09:00:00Z"}, {"n", 2}, {"tag", "y,z"}},
    };
    // The expected ids are joined by commas in the order of the rows above, because matching
    // filters the list and does not sort it.
    struct Case {
        const char *param;
        const char *value;
        const char *ids;
    };
    const Case cases[] = {
        {"n", "gt.1", "a,c"},
        {"n", "not.gt.1", "b"},
        {"tag", "is.null", "a"},
        {"tag", "in.(x,\"y,z\")", "b,c"},
        {"id", "neq.b", "a,c"},
        {"created_at", "lt.2026-01-01T10:00:00Z", "c"},
        // The keyset filter of an older page: strictly before (created_at, id).
        {"or",
         "(created_at.lt.\"2026-01-01T10:00:00.000001+00:00\",and(created_at.eq.\"2026-01-01T10:00:00.000001+00:00\","
         "id.lt.b))",
         "a,c"},
    };
    for (const Case &c : cases) {
        const QString param = QLatin1String(c.param);
        // A logic group is parsed with its operator name first and its text second, whereas a
        // plain condition takes its text first and the column second. Swapping the two still
        // compiles, since both are strings.
        const test::Condition cond = param == QLatin1String("or") ? test::parseLogic(param, QLatin1String(c.value))
                                                                  : test::parseCondition(QLatin1String(c.value), param);
        QStringList ids;
        for (const QJsonObject &r : rows) {
            if (test::matches(cond, r)) {
                ids << r.value(QLatin1String("id")).toString();
            }
        }
        // For the keyset filter, c matches by its earlier time and a by the same time with a
        // smaller id. The row b, which the page is counted from, is left out, so no row shows up
        // on two pages.
        EXPECT_EQ(ids.join(QLatin1Char(',')), QLatin1String(c.ids)) << c.param << "=" << c.value;
    }
    const auto ordered = [&](const QString &order) {
        // Sorts a copy, so each order starts from the same sequence and does not depend on the
        // sort before it.
        QList<QJsonObject> copy = rows;
        test::orderRows(copy, order);
        QStringList ids;
        for (const QJsonObject &r : copy) {
            ids << r.value(QLatin1String("id")).toString();
        }
        return ids.join(QLatin1Char(','));
    };
    // Time descending puts a and b before c, and the second key, id descending, puts b before a.
    EXPECT_EQ(ordered(QStringLiteral("created_at.desc.nullsfirst,id.desc.nullsfirst")), QLatin1String("b,a,c"));
    // Without a word about nulls they follow PostgreSQL's default: last when ascending and first
    // when descending. That gives b, c, a here and a, c, b in the last check, where the null tag
    // belongs to a.
    EXPECT_EQ(ordered(QStringLiteral("tag.asc")), QLatin1String("b,c,a"));
    EXPECT_EQ(ordered(QStringLiteral("tag.asc.nullsfirst")), QLatin1String("a,b,c"));
    EXPECT_EQ(ordered(QStringLiteral("tag.desc")), QLatin1String("a,c,b"));
}

TEST_F(WorldBackendTest, SelectsRenameColumnsAndEmbedRelatedRows) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString fileId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    alice.rpc(QStringLiteral("send_message"), sendParams(kGeneral, id, QStringLiteral("with a file")));
    test::seedStoredFile(backend, fileId, kGeneral, kAlice);
    // The file is attached by writing the joining row directly. It needs both the message sent
    // above and the stored file, so it comes after them.
    backend.world().insert(QStringLiteral("message_files"),
                           QJsonObject{{QStringLiteral("message_id"), id},
                                       {QStringLiteral("file_id"), fileId},
                                       {QStringLiteral("alt_text"), QStringLiteral("a map")},
                                       {QStringLiteral("position"), 0}});
    const QJsonObject row =
        test::await(bob.client->from(QStringLiteral("messages"))
                        .select(QStringLiteral("id, text:body, message_files(file_id, alt_text, position)"))
                        .eq(QStringLiteral("id"), id)
                        .single()
                        .execute())
            .toObject();
    // The whole object is compared. The body appears only under its new name, the attached files
    // are an array of just the chosen columns, and nothing that was not selected slips in.
    EXPECT_EQ(row, (QJsonObject{{"id", id},
                                {"text", "with a file"},
                                {"message_files", QJsonArray{QJsonObject{
                                                      {"file_id", fileId}, {"alt_text", "a map"}, {"position", 0}}}}}));
    // The text after the exclamation mark names the foreign key to follow. Each membership has one
    // profile, so the embed is a single object and not an array as with the files.
    const QJsonArray members =
        test::await(bob.client->from(QStringLiteral("org_members"))
                        .select(QStringLiteral("id, user_id, profile:profiles!org_members_user_id_fkey(display_name)"))
                        .eq(QStringLiteral("org_id"), kOrg)
                        .order(QStringLiteral("id"))
                        .execute())
            .toArray();
    ASSERT_EQ(members.size(), 3);
    EXPECT_EQ(members[0].toObject().value(QLatin1String("profile")).toObject(),
              (QJsonObject{{"display_name", "Alice"}}));
    // One request is one transaction: the second row's conflict undoes the first.
    const qint64 head = backend.world().head();
    // Two equal rows in one request: the first would be accepted on its own, and the second breaks
    // the unique key.
    const QJsonArray two{QJsonObject{{"message_id", id}, {"emoji", "🎉"}},
                         QJsonObject{{"message_id", id}, {"emoji", "🎉"}}};
    EXPECT_EQ(postgrestCode([&] { test::await(bob.client->from(QStringLiteral("reactions")).insert(two).execute()); }),
              QStringLiteral("23505"));
    // The log's head has not moved, so clients that pull do not see the undone first row either.
    EXPECT_EQ(backend.world().head(), head);
    EXPECT_TRUE(backend.world().rows(QStringLiteral("reactions")).isEmpty());
    EXPECT_EQ(postgrestCode([&] { test::await(bob.client->from(QStringLiteral("no_such_table")).select().execute()); }),
              QStringLiteral("PGRST205"));
    // Asking for a single row and finding none is an error of its own, PGRST116, whereas the same
    // read without single() would give an empty list.
    EXPECT_EQ(postgrestCode([&] {
                  test::await(bob.client->from(QStringLiteral("messages"))
                                  .select()
                                  .eq(QStringLiteral("id"), QStringLiteral("nope"))
                                  .single()
                                  .execute());
              }),
              QStringLiteral("PGRST116"));
}

TEST_F(WorldBackendTest, ChatProceduresAnswerWithTheStoredRowsAndRefuseWithTheirCodes) {
    const auto newId = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    const QString root = newId();
    alice.rpc(QStringLiteral("send_message"), sendParams(kGeneral, root, QStringLiteral("root")));
    QJsonObject reply = sendParams(kGeneral, newId(), QStringLiteral("a reply"));
    reply.insert(QStringLiteral("p_parent_id"), root);
    reply.insert(QStringLiteral("p_mentions"), QJsonArray{kAlice});
    const QString replyId =
        bob.rpc(QStringLiteral("send_message"), reply).toObject().value(QLatin1String("id")).toString();
    // A reply also changes its root: the count of replies and the list of who replied are kept on
    // the root's row, so a client can show them without loading the thread.
    const QJsonObject rootRow = *backend.world().row(QStringLiteral("messages"), root);
    EXPECT_EQ(rootRow.value(QLatin1String("reply_count")).toInt(), 1);
    EXPECT_EQ(rootRow.value(QLatin1String("reply_user_ids")).toArray(), QJsonArray{kBob});

    // The thread of a followed root counts unread replies and mentions until read.
    alice.rpc(QStringLiteral("set_thread_follow"),
              QJsonObject{{QStringLiteral("p_root_id"), root}, {QStringLiteral("p_following"), true}});
    // Pulls from a null cursor on each call, so the thread counts are those of the moment and not
    // a difference from an earlier pull.
    const auto threads = [&] {
        return alice.pull(pullParams(QJsonValue::Null))
            .value(QLatin1String("membership"))
            .toObject()
            .value(QLatin1String("threads"))
            .toObject();
    };
    // Nothing read yet: the earlier reply (mentioning alice) counts.
    EXPECT_EQ(threads().value(root).toObject(), (QJsonObject{{"unread_count", 1}, {"mention_count", 1}}));
    const QString second = newId();
    QJsonObject again = sendParams(kGeneral, second, QStringLiteral("another"));
    again.insert(QStringLiteral("p_parent_id"), root);
    again.insert(QStringLiteral("p_mentions"), QJsonArray{kAlice});
    bob.rpc(QStringLiteral("send_message"), again);
    // Both of Bob's replies name Alice, so unread and mentioned go up together, from one to two.
    EXPECT_EQ(threads().value(root).toObject(), (QJsonObject{{"unread_count", 2}, {"mention_count", 2}}));
    const QString readAt =
        alice
            .rpc(QStringLiteral("mark_thread_read"),
                 QJsonObject{{QStringLiteral("p_root_id"), root}, {QStringLiteral("p_message_id"), second}})
            .toString();
    // The procedure answers with the time of the read mark as text. It has to be one that the
    // world itself can parse.
    EXPECT_TRUE(test::World::parseTimestamp(readAt));
    EXPECT_EQ(threads().value(root).toObject().value(QLatin1String("unread_count")).toInt(), 0);

    // Around a message: its timeline only (the thread here), oldest first.
    const QJsonArray around =
        alice
            .rpc(QStringLiteral("messages_around"), QJsonObject{{QStringLiteral("p_message_id"), replyId},
                                                                {QStringLiteral("p_before"), 5},
                                                                {QStringLiteral("p_after"), 5}})
            .toArray();
    // Two messages although five on each side were allowed: the reply asked for and the later one.
    // The root belongs to the conversation's timeline and is left out.
    ASSERT_EQ(around.size(), 2);
    EXPECT_EQ(around[0].toObject().value(QLatin1String("id")).toString(), replyId);

    // Unlike the send, which answers with one object, the edit answers with an array of rows, so
    // the result is read from its first element.
    const QJsonArray edited =
        bob.rpc(QStringLiteral("edit_message"), QJsonObject{{QStringLiteral("p_message_id"), replyId},
                                                            {QStringLiteral("p_body"), QStringLiteral("fixed")},
                                                            {QStringLiteral("p_code"), QJsonValue::Null},
                                                            {QStringLiteral("p_code_language"), QJsonValue::Null},
                                                            {QStringLiteral("p_link_previews"), QJsonArray{}}})
            .toArray();
    EXPECT_EQ(edited[0].toObject().value(QLatin1String("body")).toString(), QLatin1String("fixed"));
    EXPECT_TRUE(edited[0].toObject().value(QLatin1String("edited_at")).isString());

    // With a limit of zero the first pin is already one too many, so the refusal further down
    // needs no pins set up beforehand.
    backend.chat().pinLimit = 0;
    // One row per refused call: a name for the failure message, the call, its code, and a piece of
    // text to look for in the message and details. The calls run only in the loop below, in the
    // order of the table.
    struct Refusal {
        const char *what;
        std::function<void()> call;
        const char *code;
        const char *messageHas;
    };
    // A well-formed id that belongs to nobody. It stands in for a missing message as well as for a
    // missing user, so the refusals are about the missing row and not about the format.
    const QString nobody = QStringLiteral("99999999-9999-4999-8999-999999999999");
    const Refusal refusals[] = {
        {"empty message",
         [&] { alice.rpc(QStringLiteral("send_message"), sendParams(kGeneral, newId(), QStringLiteral(" "))); },
         "23514", "messages_has_content"},
        {"reply to a missing root",
         [&] {
             QJsonObject p = sendParams(kGeneral, newId(), QStringLiteral("x"));
             p.insert(QStringLiteral("p_parent_id"), nobody);
             alice.rpc(QStringLiteral("send_message"), p);
         },
         "23503", ""},
        {"mention of a stranger",
         [&] {
             QJsonObject p = sendParams(kGeneral, newId(), QStringLiteral("x"));
             p.insert(QStringLiteral("p_mentions"), QJsonArray{nobody});
             alice.rpc(QStringLiteral("send_message"), p);
         },
         "23503", "\"message_mentions\""},
        {"edit of another's message",
         [&] {
             alice.rpc(QStringLiteral("edit_message"), QJsonObject{{QStringLiteral("p_message_id"), replyId},
                                                                   {QStringLiteral("p_body"), QStringLiteral("x")}});
         },
         "42501", ""},
        {"delete of a missing message",
         [&] {
             alice.rpc(QStringLiteral("delete_message"), QJsonObject{{QStringLiteral("p_message_id"), nobody}});
         },
         "P0002", ""},
        {"read mark outside the conversation",
         [&] {
             bob.rpc(QStringLiteral("mark_read"), QJsonObject{{QStringLiteral("p_conversation_id"), kBoard},
                                                              {QStringLiteral("p_message_id"), kBoardMessage}});
         },
         "P0002", "not a member"},
        {"follow of a reply",
         [&] {
             bob.rpc(QStringLiteral("set_thread_follow"),
                     QJsonObject{{QStringLiteral("p_root_id"), replyId}, {QStringLiteral("p_following"), true}});
         },
         "P0002", ""},
        {"pin over the limit",
         [&] {
             bob.rpc(QStringLiteral("set_conversation_pin"),
                     QJsonObject{{QStringLiteral("p_conversation_id"), kGeneral},
                                 {QStringLiteral("p_rank"), QStringLiteral("a")}});
         },
         "23514", "pin_limit"},
        {"unknown parameter",
         [&] {
             bob.rpc(QStringLiteral("mark_read"), QJsonObject{{QStringLiteral("p_nope"), 1}});
         },
         "PGRST202", ""},
    };
    for (const Refusal &r : refusals) {
        try {
            r.call();
            ADD_FAILURE() << r.what << ": no refusal";
        } catch (const PostgrestException &e) {
            EXPECT_EQ(e.code, QLatin1String(r.code)) << r.what;
            // The telling text is in the message for some refusals and in the details for others,
            // so both are joined and searched as one.
            const QString text = e.message + QLatin1Char(' ') + e.details.toString();
            EXPECT_TRUE(text.contains(QLatin1String(r.messageHas))) << r.what << ": " << text.toStdString();
        }
    }
}

TEST_F(WorldBackendTest, PresenceAndBroadcastsTravelBetweenTheClientsOfAChannel) {
    ChannelOptions options;
    options.presenceEnabled = true;
    // Only prepares the channel; subscribing is left to the caller, so the broadcast listener can
    // be added before anything is delivered. The presence key is the user's own id.
    const auto join = [&](App &app, const QString &key) {
        ChannelOptions o = options;
        o.presenceKey = key;
        RealtimeChannel *ch = app.client->realtime().channel(QStringLiteral("org:") + kOrg, o);
        return ch;
    };
    RealtimeChannel *a = join(alice, kAlice);
    RealtimeChannel *b = join(bob, kBob);
    QList<QJsonObject> statuses;
    b->onBroadcast(QStringLiteral("status"), [&](const QJsonObject &m) { statuses.append(m); });
    a->subscribe([](SubscribeStatus, QVariant) {});
    b->subscribe([](SubscribeStatus, QVariant) {});
    ASSERT_TRUE(
        test::processUntil([&] { return a->state() == ChannelState::Joined && b->state() == ChannelState::Joined; }));

    // Tracked only after both sides have joined. The payload then travels through the backend and
    // shows up in Bob's view of the channel.
    EXPECT_TRUE(test::await(a->track(QJsonObject{{QStringLiteral("user_id"), kAlice},
                                                 {QStringLiteral("status"), QStringLiteral("online")}}))
                    .ok());
    ASSERT_TRUE(test::processUntil([&] { return !b->presencePayloads().isEmpty(); }));
    EXPECT_EQ(b->presencePayloads().first().value(QLatin1String("status")).toString(), QLatin1String("online"));

    test::await(a->sendBroadcast(QStringLiteral("status"), QJsonObject{{QStringLiteral("user_id"), kAlice}}));
    ASSERT_TRUE(test::processUntil([&] { return !statuses.isEmpty(); }));
    // The sender's object arrives inside a message under the field payload, not as the message
    // itself.
    EXPECT_EQ(statuses[0].value(QLatin1String("payload")).toObject().value(QLatin1String("user_id")).toString(),
              kAlice);
    EXPECT_EQ(backend.realtime().joined(QStringLiteral("org:") + kOrg), 2);

    // A member cannot be present under another member's key.
    std::optional<SubscribeStatus> claimed;
    // Bob's session with Alice's id in the key. Adding a device after the colon does not hide
    // whose id stands before it, and the join ends in an error.
    RealtimeChannel *c = join(bob, kAlice + QStringLiteral(":device-1"));
    c->subscribe([&](SubscribeStatus s, QVariant) { claimed = s; });
    ASSERT_TRUE(test::processUntil([&] { return claimed.has_value(); }));
    EXPECT_EQ(*claimed, SubscribeStatus::ChannelError);
    // The refused join is not counted, and the two channels joined before are still there.
    EXPECT_EQ(backend.realtime().joined(QStringLiteral("org:") + kOrg), 2);
}

// "status code" of a failed edge function call, or "ok".
QString functionCode(App &app, const QString &name, const QJsonObject &body, QJsonValue *answer = nullptr) {
    try {
        const QJsonValue v = test::await(app.client->invokeFunction(name, body));
        // Written only when the call succeeds. After a refusal the caller's value is still the one
        // from the last success, so it should be read only after an "ok".
        if (answer) {
            *answer = v;
        }
        return QStringLiteral("ok");
    } catch (const FunctionException &e) {
        // The status comes from the HTTP answer and the code from its parsed body, for example
        // "429 rate_limited". A body without a code leaves just the status and a blank.
        return QStringLiteral("%1 %2").arg(e.status).arg(FunctionError::parse(e).code.value_or(QString()));
    }
}

// Goes through the whole list and keeps the latest match, because the same address can get several
// mails of one kind and the newest is the one wanted. Without a match the result is an empty
// string.
QString lastMail(WorldBackend &backend, const QString &to, const QString &kind) {
    QString code;
    for (const test::SentMail &m : backend.accounts().mail) {
        code = m.to == to && m.kind == kind ? m.code : code;
    }
    return code;
}

TEST_F(WorldBackendTest, SecondFactorStatusRecoveryAndTheOrganisationRequirement) {
    const auto status = [&] { return alice.rpc(QStringLiteral("two_factor_status"), {}).toObject(); };
    EXPECT_FALSE(status().value(QLatin1String("has_factor")).toBool());
    // Requiring two-factor needs one's own, signed in with it.
    const QJsonObject require{{QStringLiteral("p_org_id"), kOrg}, {QStringLiteral("p_required"), true}};
    // Checked by the message and not by the code, since the text is what tells the client that the
    // owner must set up a factor first.
    try {
        alice.rpc(QStringLiteral("set_org_two_factor_required"), require);
        ADD_FAILURE() << "no refusal";
    } catch (const PostgrestException &e) {
        EXPECT_EQ(e.message, QLatin1String("own_two_factor_required"));
    }

    const QJsonObject enrolled = test::await(
        alice.client->auth().mfaEnroll(QJsonObject{{QStringLiteral("factor_type"), QStringLiteral("totp")}}));
    const QString factor = enrolled.value(QLatin1String("id")).toString();
    const QString challenge =
        test::await(alice.client->auth().mfaChallenge(factor)).value(QLatin1String("id")).toString();
    // Verifying raises Alice's session to aal2, which the recovery codes and the organisation's
    // requirement below build on. The code is again made from the world's clock.
    test::await(alice.client->auth().mfaVerify(
        factor, challenge,
        test::Auth::totpCode(enrolled.value(QLatin1String("totp")).toObject().value(QLatin1String("secret")).toString(),
                             backend.world().nowMicros() / 1000000)));
    EXPECT_EQ(status().value(QLatin1String("aal")).toString(), QLatin1String("aal2"));
    const QJsonArray codes = alice.rpc(QStringLiteral("two_factor_recovery_codes_create"), {}).toArray();
    ASSERT_EQ(codes.size(), 10);
    EXPECT_EQ(status().value(QLatin1String("recovery_codes_left")).toInt(), 10);

    // Members get the change pushed on their user channel.
    QList<QJsonObject> pushed;
    // Bob joins his own user channel before the rule changes, so the broadcast sent by that change
    // can reach him.
    RealtimeChannel *userChannel = bob.client->realtime().channel(QStringLiteral("user:") + kBob, ChannelOptions{});
    userChannel->onBroadcast(QStringLiteral("two_factor_changed"), [&](const QJsonObject &m) { pushed.append(m); });
    userChannel->subscribe([](SubscribeStatus, QVariant) {});
    ASSERT_TRUE(test::processUntil([&] { return userChannel->state() == ChannelState::Joined; }));
    EXPECT_EQ(alice.rpc(QStringLiteral("set_org_two_factor_required"), require)
                  .toObject()
                  .value(QLatin1String("members_without"))
                  .toInt(),
              2);
    ASSERT_TRUE(test::processUntil([&] { return !pushed.isEmpty(); }));
    // Bob's session is still without a second factor, yet this call is answered:
    // reachesSecondFactor() lists the procedure, so route() leaves the request outside the gate.
    // Otherwise he could not learn why he is shut out.
    EXPECT_EQ(bob.rpc(QStringLiteral("two_factor_status"), {}).toObject().value(QLatin1String("blocked")).toArray(),
              (QJsonArray{QJsonObject{{"id", kOrg}, {"name", "Harbour"}}}));
    // The overview names the members behind the count given above: two were counted and two ids
    // are listed. Alice is not among them, because she has a factor.
    EXPECT_EQ(alice.rpc(QStringLiteral("org_two_factor_overview"), QJsonObject{{QStringLiteral("p_org_id"), kOrg}})
                  .toObject()
                  .value(QLatin1String("members_without"))
                  .toArray(),
              (QJsonArray{kBob, QStringLiteral("44444444-4444-4444-8444-444444444444")}));

    // A new password sign-in is aal1: the session does not satisfy the factor until recovered.
    test::await(
        alice.client->auth().signInWithPassword(QStringLiteral("alice@example.test"), QStringLiteral("alice-pass-1")));
    EXPECT_FALSE(status().value(QLatin1String("session_ok")).toBool());
    // A wrong recovery code is answered as a normal result with the tries that are left, not as an
    // exception. The first mistake leaves four.
    const QJsonObject wrong = alice
                                  .rpc(QStringLiteral("two_factor_recover"),
                                       QJsonObject{{QStringLiteral("p_code"), QStringLiteral("nope-nope")}})
                                  .toObject();
    EXPECT_EQ(wrong.value(QLatin1String("attempts_left")).toInt(), 4);
    const QString typed = codes[3].toString().toUpper();  // separators and case as typed
    EXPECT_TRUE(alice.rpc(QStringLiteral("two_factor_recover"), QJsonObject{{QStringLiteral("p_code"), typed}})
                    .toObject()
                    .value(QLatin1String("ok"))
                    .toBool());
    EXPECT_FALSE(status().value(QLatin1String("has_factor")).toBool());
    // The recovery above removed the factor, so a second use of the same code is turned down
    // because there is nothing left to recover.
    EXPECT_EQ(alice.rpc(QStringLiteral("two_factor_recover"), QJsonObject{{QStringLiteral("p_code"), typed}})
                  .toObject()
                  .value(QLatin1String("error"))
                  .toString(),
              QLatin1String("no_factor"));
}

TEST_F(WorldBackendTest, PasswordResetSignUpAndInvitationsRunOnEmailedCodes) {
    App anon(backend.url(), backend.anonKey());
    const QString bobEmail = QStringLiteral("bob@example.test");
    QJsonValue answer;
    EXPECT_EQ(functionCode(anon, QStringLiteral("password-reset-request"),
                           QJsonObject{{QStringLiteral("email"), bobEmail}}, &answer),
              QLatin1String("ok"));
    EXPECT_EQ(answer.toObject().value(QLatin1String("resend_after_seconds")).toInt(), 60);
    // The second request comes well inside the 60 seconds that the first answer asked for, so it
    // is refused for being too early, although the address is the same valid one.
    EXPECT_EQ(
        functionCode(anon, QStringLiteral("password-reset-request"), QJsonObject{{QStringLiteral("email"), bobEmail}}),
        QLatin1String("429 rate_limited"));
    const QString code = lastMail(backend, bobEmail, QStringLiteral("password_reset"));
    ASSERT_EQ(code.size(), 6);
    // Picks a code that is surely wrong: all zeros, or all ones in the rare case that the real
    // code is all zeros. The failed try does not use up the real code, which works right after.
    EXPECT_EQ(
        functionCode(anon, QStringLiteral("password-reset-verify"),
                     QJsonObject{{QStringLiteral("email"), bobEmail},
                                 {QStringLiteral("code"), code == QLatin1String("000000") ? QStringLiteral("111111")
                                                                                          : QStringLiteral("000000")}}),
        QLatin1String("400 invalid_code"));
    EXPECT_EQ(functionCode(anon, QStringLiteral("password-reset-verify"),
                           QJsonObject{{QStringLiteral("email"), bobEmail}, {QStringLiteral("code"), code}}, &answer),
              QLatin1String("ok"));
    // The reset gives a real session: the access token verifies against this backend's own
    // signature.
    EXPECT_TRUE(backend.auth().verify(answer.toObject().value(QLatin1String("access_token")).toString()));
    EXPECT_TRUE(answer.toObject().value(QLatin1String("refresh_token")).isString());

    // Sign-up: a code, then the account with its organisation.
    const QString newEmail = QStringLiteral("nina@example.test");
    QJsonObject form{
        {QStringLiteral("action"), QStringLiteral("start")}, {QStringLiteral("email"), newEmail},
        {QStringLiteral("name"), QStringLiteral("Nina")},    {QStringLiteral("org_name"), QStringLiteral("Nina's")},
        {QStringLiteral("locale"), QStringLiteral("en")},    {QStringLiteral("turnstile_token"), QStringLiteral("t")}};
    EXPECT_EQ(functionCode(anon, QStringLiteral("signup"), form), QLatin1String("ok"));
    // The same form is used for both steps. Inserting an existing key replaces its value, so start
    // becomes verify while the address, name and organisation stay as they were.
    form.insert(QStringLiteral("action"), QStringLiteral("verify"));
    form.insert(QStringLiteral("code"), lastMail(backend, newEmail, QStringLiteral("signup")));
    form.insert(QStringLiteral("password"), QStringLiteral("short"));
    // The password is refused but the code from the mail stays usable, since the next call
    // succeeds with the same one.
    EXPECT_EQ(functionCode(anon, QStringLiteral("signup"), form), QLatin1String("400 weak_password"));
    form.insert(QStringLiteral("password"), QStringLiteral("a long enough pass"));
    EXPECT_EQ(functionCode(anon, QStringLiteral("signup"), form, &answer), QLatin1String("ok"));
    App nina(backend.url(), backend.anonKey(), newEmail, QStringLiteral("a long enough pass"));
    // Signing in with the new password shows that the account exists, and the read shows that its
    // owner sees one organisation, the one whose id the sign-up answered with.
    EXPECT_EQ(
        test::await(nina.client->from(QStringLiteral("orgs")).select(QStringLiteral("id,name")).execute()).toArray(),
        (QJsonArray{QJsonObject{{"id", answer.toObject().value(QLatin1String("org_id"))}, {"name", "Nina's"}}}));

    // Invitations: only admins invite; the link creates an account or is redeemed by one.
    const QJsonObject invite{{QStringLiteral("org_id"), kOrg},
                             {QStringLiteral("email"), QStringLiteral("omar@example.test")},
                             {QStringLiteral("role"), QStringLiteral("member")},
                             {QStringLiteral("expires_in_hours"), 48}};
    EXPECT_EQ(functionCode(bob, QStringLiteral("invite-create"), invite), QLatin1String("403 forbidden"));
    EXPECT_EQ(functionCode(alice, QStringLiteral("invite-create"), invite), QLatin1String("ok"));
    const QString token = lastMail(backend, QStringLiteral("omar@example.test"), QStringLiteral("invite"));
    const QJsonObject accept{{QStringLiteral("token"), token},
                             {QStringLiteral("display_name"), QStringLiteral("Omar")},
                             {QStringLiteral("password"), QStringLiteral("a different long password")}};
    EXPECT_EQ(functionCode(anon, QStringLiteral("invite-accept"), accept, &answer), QLatin1String("ok"));
    EXPECT_EQ(answer.toObject().value(QLatin1String("org_id")).toString(), kOrg);
    // An invitation works once. The second try with the same token is refused as invalid and does
    // not create another account.
    EXPECT_EQ(functionCode(anon, QStringLiteral("invite-accept"), accept), QLatin1String("400 invalid_invite"));

    QJsonObject forCarol = invite;
    forCarol.insert(QStringLiteral("email"), QStringLiteral("carol@example.test"));
    EXPECT_EQ(functionCode(alice, QStringLiteral("invite-create"), forCarol), QLatin1String("ok"));
    const QString carolToken = lastMail(backend, QStringLiteral("carol@example.test"), QStringLiteral("invite"));
    // The token was made for Carol's address, so another signed-in user cannot redeem it. The
    // refused try leaves it valid, as her own call below shows.
    EXPECT_EQ(postgrestCode([&] {
                  bob.rpc(QStringLiteral("redeem_invite"), QJsonObject{{QStringLiteral("p_token"), carolToken}});
              }),
              QStringLiteral("42501"));
    App carol(backend.url(), backend.anonKey(), QStringLiteral("carol@example.test"), QStringLiteral("carol-pass-1"));
    EXPECT_EQ(
        carol.rpc(QStringLiteral("redeem_invite"), QJsonObject{{QStringLiteral("p_token"), carolToken}}).toString(),
        kOrg);
    // A pull of this organisation is refused to Carol while she is outside it; now it answers and
    // names her role, which is the one written in the invitation.
    EXPECT_EQ(carol.pull(pullParams(QJsonValue::Null))
                  .value(QLatin1String("membership"))
                  .toObject()
                  .value(QLatin1String("role"))
                  .toString(),
              QLatin1String("member"));
    // The token is kept only as a hash.
    for (const QJsonObject &row : backend.world().rows(QStringLiteral("invites"))) {
        // The whole row is searched as text, so the token would be found in any column, including
        // one added later.
        EXPECT_FALSE(QJsonDocument(row).toJson().contains(carolToken.toUtf8()));
    }
}

TEST_F(WorldBackendTest, AdministrationRulesAndAccountDeletion) {
    // Returns how many membership rows the update changed. A row that the caller may not change is
    // skipped without an error, so zero means not allowed, while a broken rule on one's own row
    // throws.
    const auto patchMember = [&](App &app, const QString &userId, const QJsonObject &values) {
        return test::await(app.client->from(QStringLiteral("org_members"))
                               .update(values)
                               .eq(QStringLiteral("org_id"), kOrg)
                               .eq(QStringLiteral("user_id"), userId)
                               .select(QStringLiteral("id"))
                               .execute())
            .toArray()
            .size();
    };
    const QJsonObject makeAdmin{{QStringLiteral("role"), QStringLiteral("admin")}};
    EXPECT_EQ(patchMember(bob, kAlice, makeAdmin), 0);  // a member changes nobody
    try {
        patchMember(alice, kAlice, makeAdmin);
        ADD_FAILURE() << "no refusal";
    } catch (const PostgrestException &e) {
        EXPECT_EQ(e.message, QLatin1String("you cannot change your own role or status"));
    }
    // Bob becomes an admin but not an owner. Alice therefore stays the last owner, which the
    // refusals below depend on.
    EXPECT_EQ(patchMember(alice, kBob, makeAdmin), 1);
    EXPECT_EQ(test::await(bob.client->from(QStringLiteral("org_member_profiles"))
                              .select(QStringLiteral("user_id, role, email"))
                              .eq(QStringLiteral("user_id"), kBob)
                              .single()
                              .execute())
                  .toObject(),
              (QJsonObject{{"user_id", kBob}, {"role", "admin"}, {"email", "bob@example.test"}}));

    // The last owner cannot leave, nor delete the account.
    EXPECT_EQ(postgrestCode([&] {
                  alice.rpc(QStringLiteral("leave_org"), QJsonObject{{QStringLiteral("p_org_id"), kOrg}});
              }),
              QStringLiteral("P0001"));
    // Names the organisations that stand in the way before the deletion is tried, so a client can
    // explain the 409 that follows.
    EXPECT_EQ(alice.rpc(QStringLiteral("account_delete_blockers"), {}).toArray(),
              (QJsonArray{QJsonObject{{"org_id", kOrg}, {"org_name", "Harbour"}}}));
    EXPECT_EQ(functionCode(alice, QStringLiteral("account-delete"),
                           QJsonObject{{QStringLiteral("password"), QStringLiteral("alice-pass-1")}}),
              QLatin1String("409 last_owner"));
    // A wrong password stops the deletion, and the account is still there for the next call with
    // the right one.
    EXPECT_EQ(functionCode(bob, QStringLiteral("account-delete"),
                           QJsonObject{{QStringLiteral("password"), QStringLiteral("wrong")}}),
              QLatin1String("401 wrong_password"));
    EXPECT_EQ(functionCode(bob, QStringLiteral("account-delete"),
                           QJsonObject{{QStringLiteral("password"), QStringLiteral("bob-pass-1")}}),
              QLatin1String("ok"));
    App again(backend.url(), backend.anonKey());
    EXPECT_ANY_THROW(test::await(
        again.client->auth().signInWithPassword(QStringLiteral("bob@example.test"), QStringLiteral("bob-pass-1"))));
    EXPECT_FALSE(backend.world().orgMember(kBob, kOrg));
    // No row names him as a member of anything: his channel memberships went with the account.
    for (const QString &table : backend.world().tableNames()) {
        // Goes over every table in the world and not over a fixed list, so a table added later
        // that keeps a user's rows is checked as well.
        for (const QJsonObject &r : backend.world().rows(table)) {
            EXPECT_NE(r.value(QLatin1String("user_id")).toString(), kBob)
                << table.toStdString() << " kept a row of his";
        }
    }
    // Every table of members is among the rows an account's deletion takes (an app's channels
    // name the app, not a user).
    QStringList taken{QStringLiteral("app_channel_members")};
    // Collects the tables that the deletion goes through. Only the table of each pair matters
    // here; the column that names the user is not used.
    for (const auto &[table, column] : test::accountRows()) taken.append(table);
    for (const QString &table : backend.world().tableNames()) {
        // Tables of members are recognised by the ending of their name. Whoever adds a table with
        // one of these endings has to add it to the account rows too, or this check fails and
        // names the table.
        const bool ofMembers = table.endsWith(QLatin1String("_members")) || table.endsWith(QLatin1String("_admins")) ||
                               table.endsWith(QLatin1String("_participants")) ||
                               table.endsWith(QLatin1String("_watchers"));
        EXPECT_TRUE(!ofMembers || taken.contains(table)) << table.toStdString() << " is not taken with an account";
    }
}

TEST(WorldBackendProgramTest, TheProgramServesTwoClientsFromItsSeedAndStopsOnSigterm) {
    QProcess server;
    server.start(vantery::test::besideTest(VANTERY_STAND_IN_SERVER), {dataFile()});
    ASSERT_TRUE(server.waitForStarted());
    // The program writes one line of JSON once it is ready, and that line holds its address and
    // its key. Waiting for a complete line keeps the parse below from seeing half of it.
    ASSERT_TRUE(test::processUntil([&] { return server.canReadLine(); }));
    const QJsonObject ready = QJsonDocument::fromJson(server.readLine()).object();
    const QUrl url(ready.value(QLatin1String("url")).toString());
    ASSERT_TRUE(url.isValid());

    // The seed's own anonymous key is taken too, as an app built with it would send.
    App alice(url, QStringLiteral("anon.key.stand-in"), QStringLiteral("alice@example.test"),
              QStringLiteral("alice-pass-1"));
    // Bob uses the key that the program printed and Alice the fixed one of the seed, so both kinds
    // are tried in one run. The world is in another process here, so results can be checked only
    // through requests.
    App bob(url, ready.value(QLatin1String("anon_key")).toString(), QStringLiteral("bob@example.test"),
            QStringLiteral("bob-pass-1"));
    const QString cursor = bob.pull(pullParams(QJsonValue::Null)).value(QLatin1String("cursor")).toString();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    alice.rpc(QStringLiteral("send_message"), sendParams(kGeneral, id, QStringLiteral("across processes")));
    EXPECT_TRUE(changeKeys(bob.pull(pullParams(cursor)))
                    .contains(QStringLiteral("messages/") + id + QStringLiteral("/upsert")));

    server.terminate();  // SIGTERM
    ASSERT_TRUE(server.waitForFinished(5000));
    // A process that a signal ends directly is reported by Qt as a crash exit on Unix. A normal
    // exit with code 0 and the closing text show that the program handled the signal and shut down
    // by itself.
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    EXPECT_TRUE(server.readAllStandardOutput().contains("stopped"));
}

}  // namespace
}  // namespace vantery

namespace vantery {
namespace {

// The membership comes only with the last page of a round, so this helper needs the whole world to
// fit into one page. If it did not, the list would come back empty.
QJsonArray membershipOf(App &app) {
    return app.pull(pullParams(QJsonValue::Null))
        .value(QLatin1String("membership"))
        .toObject()
        .value(QLatin1String("conversations"))
        .toArray();
}

// Direct conversations and new or joined channels are rows of the world: the other member's
// pull sees them, and a second ask for the same people finds the same conversation.
TEST_F(WorldBackendTest, ConversationProceduresWriteRowsTheMembersPull) {
    // The caller is not part of the list; the ids are the other people. Asking from either side
    // therefore has to lead to the same conversation.
    const auto dm = [&](App &app, const QJsonArray &ids) {
        return app.rpc(QStringLiteral("get_or_create_dm"),
                       QJsonObject{{QStringLiteral("p_org_id"), kOrg}, {QStringLiteral("p_user_ids"), ids}})
            .toString();
    };
    const QString dmId = dm(alice, QJsonArray{kBob});
    ASSERT_FALSE(dmId.isEmpty());
    EXPECT_EQ(dm(bob, QJsonArray{kAlice}), dmId) << "the same two people share one direct conversation";
    EXPECT_TRUE(membershipOf(bob).contains(dmId));

    const QJsonObject channel =
        bob.rpc(QStringLiteral("create_channel"),
                QJsonObject{{QStringLiteral("p_org_id"), kOrg},
                            {QStringLiteral("p_name"), QStringLiteral("  design ")},
                            {QStringLiteral("p_visibility"), QStringLiteral("public")},
                            {QStringLiteral("p_description"), QJsonValue::Null},
                            {QStringLiteral("p_is_org_wide"), false}})
            .toObject();
    const QString channelId = channel.value(QLatin1String("id")).toString();
    // The blanks around the name are removed before it is stored, which also matters for the check
    // of taken names below.
    EXPECT_EQ(channel.value(QLatin1String("name")).toString(), QLatin1String("design"));
    EXPECT_EQ(channel.value(QLatin1String("kind")).toString(), QLatin1String("channel"));
    EXPECT_TRUE(membershipOf(bob).contains(channelId));
    // Being public lets Alice join the channel but does not make her a member; only its creator is
    // one at first.
    EXPECT_FALSE(membershipOf(alice).contains(channelId));

    alice.rpc(QStringLiteral("join_channel"), QJsonObject{{QStringLiteral("p_conversation_id"), channelId}});
    alice.rpc(QStringLiteral("join_channel"), QJsonObject{{QStringLiteral("p_conversation_id"), channelId}});
    EXPECT_TRUE(membershipOf(alice).contains(channelId)) << "joining twice is joining once";

    const QString nobody = QStringLiteral("99999999-9999-4999-8999-999999999999");
    const struct {
        const char *name;
        std::function<void()> call;
        const char *code;
    } refusals[] = {
        {"a direct message with nobody else", [&] { dm(alice, QJsonArray{kAlice}); }, "22023"},
        {"a direct message with a stranger", [&] { dm(alice, QJsonArray{nobody}); }, "42501"},
        {"a taken channel name",
         [&] {
             // Differs from the existing channel in case and in visibility, and is still taken:
             // names are compared without regard to case, and across public and private channels.
             alice.rpc(QStringLiteral("create_channel"),
                       QJsonObject{{QStringLiteral("p_org_id"), kOrg},
                                   {QStringLiteral("p_name"), QStringLiteral("Design")},
                                   {QStringLiteral("p_visibility"), QStringLiteral("private")},
                                   {QStringLiteral("p_description"), QStringLiteral("x")},
                                   {QStringLiteral("p_is_org_wide"), false}});
         },
         "23505"},
        // A private channel one is not in is none to join, as one that is not there.
        {"joining a private channel",
         [&] {
             bob.rpc(QStringLiteral("join_channel"), QJsonObject{{QStringLiteral("p_conversation_id"), kBoard}});
         },
         "P0002"},
    };
    for (const auto &r : refusals) {
        // Both sides are optional strings, so a call that was wrongly accepted compares as no
        // value and fails with the name of the case.
        EXPECT_EQ(postgrestCode(r.call), std::optional<QString>(QString::fromUtf8(r.code))) << r.name;
    }
}

// A table write through REST meets the rules of the procedure that makes the same change.
TEST_F(WorldBackendTest, TableWritesMeetTheRulesOfTheirProcedures) {
    const QString message = QStringLiteral("eeeeeeee-eeee-4eee-8eee-0000000000aa");
    bob.rpc(QStringLiteral("send_message"), sendParams(kGeneral, message, QStringLiteral("pin me")));
    // Updates rows matched by one column, or by two when a membership is meant. A refusal by rule
    // throws, which is what the table of cases looks at.
    const auto patch = [](App &app, const QString &table, const QJsonObject &values, const QString &column,
                          const QString &value, const QString &column2 = {}, const QString &value2 = {}) {
        PostgrestQuery q = app.client->from(table);
        // The builder calls change the query itself, so the return value can be dropped and the
        // second filter added to the same object afterwards.
        q.update(values).eq(column, value);
        if (!column2.isEmpty()) q.eq(column2, value2);
        test::await(q.select().execute());
    };
    const auto removeRow = [](App &app, const QString &table, const QString &conversation, const QString &user) {
        PostgrestQuery q = app.client->from(table);
        q.remove().eq(QStringLiteral("conversation_id"), conversation).eq(QStringLiteral("user_id"), user);
        test::await(q.select().execute());
    };
    const auto insertRow = [](App &app, const QString &table, const QJsonObject &row) {
        PostgrestQuery q = app.client->from(table);
        q.insert(row);
        test::await(q.select().execute());
    };
    const QString id = QStringLiteral("id");
    const QString conversations = QStringLiteral("conversations");
    const QString members = QStringLiteral("conversation_members");
    const QString conversationId = QStringLiteral("conversation_id");
    const QString userId = QStringLiteral("user_id");
    // The cases run in order on one world and build on each other. Bob's own attempt to join the
    // board has to come before the owner adds him, and his pin is refused only because the owner
    // limited pins in the case before.
    const struct {
        const char *name;
        std::function<void()> write;
        std::optional<QString> code;  // none: allowed
    } cases[] = {
        {"a member renames", [&] { patch(bob, conversations, {{"name", "mine"}}, id, kGeneral); }, "42501"},
        {"a member describes", [&] { patch(bob, conversations, {{"description", "ours"}}, id, kGeneral); }, {}},
        {"a member makes it private", [&] { patch(bob, conversations, {{"visibility", "private"}}, id, kGeneral); },
         "42501"},
        {"a member archives", [&] { patch(bob, conversations, {{"is_archived", true}}, id, kGeneral); }, "42501"},
        {"a member promotes themselves",
         [&] { patch(bob, members, {{"role", "manager"}}, conversationId, kGeneral, userId, kBob); }, "42501"},
        {"a member removes the owner", [&] { removeRow(bob, members, kGeneral, kAlice); }, "42501"},
        {"a member leaves the organisation-wide channel", [&] { removeRow(bob, members, kGeneral, kBob); }, "P0001"},
        {"a member joins a private channel they cannot see",
         [&] { insertRow(bob, members, {{"conversation_id", kBoard}, {"user_id", kBob}}); }, "23503"},
        {"the owner renames", [&] { patch(alice, conversations, {{"name", "board-2"}}, id, kBoard); }, {}},
        {"the owner adds a member",
         [&] { insertRow(alice, members, {{"conversation_id", kBoard}, {"user_id", kBob}}); }, {}},
        {"the owner limits pins to managers",
         [&] { patch(alice, conversations, {{"pin_policy", "managers"}}, id, kGeneral); }, {}},
        {"a member pins under the managers policy",
         [&] { insertRow(bob, QStringLiteral("message_pins"), {{"message_id", message}}); }, "42501"},
        {"the owner pins", [&] { insertRow(alice, QStringLiteral("message_pins"), {{"message_id", message}}); }, {}},
        {"a member deletes a message row", [&] {
             // The request is accepted without an error but removes no row, so its expected code
             // is none. The check after the loop shows that the message is still there.
             PostgrestQuery q = bob.client->from(QStringLiteral("messages"));
             q.remove().eq(id, message);
             test::await(q.execute());
         }, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(postgrestCode(c.write), c.code) << c.name;
    }
    // Refused writes changed nothing; the message has no delete policy and stays.
    const auto general = backend.world().row(conversations, kGeneral);
    // The name and the archive flag are as the seed left them, although two cases tried to change
    // them; the allowed edits touched other fields of this row.
    EXPECT_EQ(general->value(QLatin1String("name")).toString(), QLatin1String("general"));
    EXPECT_FALSE(general->value(QLatin1String("is_archived")).toBool());
    EXPECT_EQ(backend.world().conversationMember(kGeneral, kBob)->value(QLatin1String("role")).toString(),
              QLatin1String("member"));
    EXPECT_TRUE(backend.world().conversationMember(kGeneral, kAlice).has_value());
    // Bob is in the board channel now, through the row that the owner inserted and not through his
    // own refused attempt.
    EXPECT_TRUE(backend.world().conversationMember(kBoard, kBob).has_value());
    EXPECT_TRUE(backend.world().row(QStringLiteral("messages"), message).has_value());
}

}  // namespace
}  // namespace vantery

namespace vantery {
namespace {

// The demo organisation of scripts/run.sh: its messages are of the last days whenever it
// starts, and every user has the settings row that changing the language writes.
TEST(DemoWorldTest, MessagesAreRecentAndEveryUserHasSettings) {
    QFile f(qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/../../scripts/local/demo_world.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject seed = QJsonDocument::fromJson(f.readAll()).object();
    WorldBackend backend(seed);
    // Read after the seed was loaded, so a message stamped with the moment of loading does not
    // count as one from the future.
    const qint64 now = backend.world().nowMicros();
    // A day is 86.4 thousand million microseconds, more than 32 bits hold, so the product starts
    // with a 64-bit value.
    const qint64 day = qint64(24) * 3600 * 1000000;
    const QList<QJsonObject> messages = backend.world().rows(QStringLiteral("messages"));
    ASSERT_FALSE(messages.isEmpty());
    for (const QJsonObject &m : messages) {
        // A time that cannot be parsed becomes zero, which lies far before the lower bound, so a
        // broken timestamp fails the test and is not skipped.
        const qint64 at = test::World::parseTimestamp(m.value(QLatin1String("created_at")).toString()).value_or(0);
        EXPECT_LT(at, now) << "a seeded message from the future";
        EXPECT_GT(at, now - 7 * day) << "a seeded message older than a week";
    }
    // Its wiki pages too, each channel with a home page.
    const QList<QJsonObject> pages = backend.world().rows(QStringLiteral("pages"));
    ASSERT_FALSE(pages.isEmpty());
    for (const QJsonObject &p : pages) {
        const qint64 at = test::World::parseTimestamp(p.value(QLatin1String("updated_at")).toString()).value_or(0);
        EXPECT_LT(at, now) << "a seeded page from the future";
        EXPECT_GT(at, now - 7 * day) << "a seeded page older than a week";
    }
    // Every other seeded time too (replies, reads, sprints, sessions, ...): none after the start.
    // Rows seeded without a time were stamped as they were written, a little ahead of the clock
    // when many come in one microsecond: the next stamp is the start's upper bound.
    const qint64 started = backend.world().stamp();
    // Only the tables named in the seed are walked, since their rows are the ones whose times were
    // moved. Rows that the backend wrote there on its own are checked along with them.
    for (const QString &table : seed.value(QLatin1String("tables")).toObject().keys()) {
        for (const QJsonObject &row : backend.world().rows(table)) {
            for (auto it = row.begin(); it != row.end(); ++it) {
                // Time columns are recognised by the ending of their name. A value that is null or
                // not a time does not parse and is passed over two lines further down.
                if (!it.key().endsWith(QLatin1String("_at")) && !it.key().endsWith(QLatin1String("_until"))) continue;
                const std::optional<qint64> at = test::World::parseTimestamp(it.value().toString());
                if (!at) continue;
                EXPECT_LT(*at, started) << table.toStdString() << "." << it.key().toStdString() << " from the future";
            }
        }
    }
    // Calendar days move with the times: a day written as of today instead of the seed's moment
    // would land a year out.
    const QDate today = QDateTime::fromMSecsSinceEpoch(now / 1000, Qt::UTC).date();
    for (const QJsonObject &w : backend.world().rows(QStringLiteral("work_items"))) {
        for (const char *field : {"start_date", "due_date"}) {
            const QDate d = QDate::fromString(w.value(QLatin1String(field)).toString(), Qt::ISODate);
            // Items without a start or due date give an invalid date here and are left out. For
            // the rest, 60 days in either direction is wide enough for a plan and far less than a
            // year.
            if (d.isValid()) {
                EXPECT_LT(std::abs(today.daysTo(d)), 60)
                    << w.value(QLatin1String("title")).toString().toStdString() << " " << field;
            }
        }
    }
    App ada(backend.url(), backend.anonKey(), QStringLiteral("ada@example.test"), QStringLiteral("ada-demo-pass"));
    PostgrestQuery q = ada.client->from(QStringLiteral("user_settings"));
    q.update(QJsonObject{{QStringLiteral("locale"), QStringLiteral("de")}})
        .eq(QStringLiteral("user_id"), test::kAliceId)
        .select(QStringLiteral("user_id"));
    // An update of a missing row would change nothing and still succeed, so the number of returned
    // rows is what proves that the settings row exists.
    EXPECT_EQ(test::await(q.execute()).toArray().size(), 1);
    for (const test::UserAccount &u : backend.world().users()) {
        EXPECT_TRUE(backend.world().findRow(QStringLiteral("user_settings"), {{QStringLiteral("user_id"), u.id}}))
            << u.email.toStdString();
    }
}

}  // namespace
}  // namespace vantery

namespace vantery {
namespace {

// Like postgrestCode, but for procedures that name their reason in the message: the part before
// the first colon is returned, so "not_allowed: details" gives not_allowed. No value means the
// call was accepted.
std::optional<QString> refusal(const std::function<void()> &call) {
    try {
        call();
    } catch (const PostgrestException &e) {
        return e.message.section(QLatin1Char(':'), 0, 0);
    }
    return std::nullopt;
}

// The agent procedures of the demo organisation: Ada owns a personal agent with one session;
// Ben, a member, has none. Each sees and asks only their own agent, and a request is about
// readable items of one project.
TEST(DemoWorldTest, AgentsAreListedAndAskedOnlyByTheirOwners) {
    QFile f(qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/../../scripts/local/demo_world.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    WorldBackend backend(QJsonDocument::fromJson(f.readAll()).object());
    const QString org = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    const QString eng = QStringLiteral("f0000000-0000-4000-8000-000000000001");
    const QString agent = QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000002");
    const QString session = QStringLiteral("e5000000-0000-4000-8000-000000000001");
    QStringList ids;
    // 21 items, one more than the 20 that a request may be about, so the same list serves for the
    // largest accepted request and for the first one refused.
    for (int n = 1; n <= 21; ++n) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        backend.world().insert(QStringLiteral("work_items"),
                               QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("org_id"), org},
                                           {QStringLiteral("project_id"), eng}, {QStringLiteral("number"), n},
                                           {QStringLiteral("title"), QStringLiteral("Item %1").arg(n)}});
        ids << id;
    }
    // The demo's own session ended; as if Ada had connected it again.
    backend.world().update(QStringLiteral("agent_sessions"), session,
                           {{QStringLiteral("status"), QStringLiteral("active")}, {QStringLiteral("online"), true}});
    App ada(backend.url(), backend.anonKey(), QStringLiteral("ada@example.test"), QStringLiteral("ada-demo-pass"));
    App ben(backend.url(), backend.anonKey(), QStringLiteral("ben@example.test"), QStringLiteral("ben-demo-pass"));
    const QJsonObject listAgent{{QStringLiteral("p_app"), agent}};
    EXPECT_EQ(ada.rpc(QStringLiteral("list_agent_sessions"), listAgent).toArray().size(), 1);
    // Naming somebody else's agent is an error, whereas having no agent of one's own, further
    // down, is a normal answer with a reason.
    EXPECT_EQ(refusal([&] { ben.rpc(QStringLiteral("list_agent_sessions"), listAgent); }), QStringLiteral("not_allowed"));
    EXPECT_TRUE(ben.rpc(QStringLiteral("agent_request_kinds"), {{QStringLiteral("p_org"), org}})
                    .toObject()
                    .value(QLatin1String("kinds"))
                    .toArray()
                    .contains(QStringLiteral("triage")));
    // Sessions are read through the procedure only.
    PostgrestQuery direct = ada.client->from(QStringLiteral("agent_sessions"));
    direct.select(QStringLiteral("id"));
    // Empty even for Ada, who owns the session, so a client cannot get around the procedure by
    // reading the table.
    EXPECT_TRUE(test::await(direct.execute()).toArray().isEmpty());

    const auto context = [](const QStringList &items) {
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("items")},
                           {QStringLiteral("item_ids"), QJsonArray::fromStringList(items)}};
    };
    // Asks which sessions could take a request about these items. The answer holds either sessions
    // or, under none, the reason why there are none.
    const auto targets = [&](App &who, const QStringList &items) {
        return who.rpc(QStringLiteral("list_agent_request_sessions"),
                       {{QStringLiteral("p_org"), org}, {QStringLiteral("p_kind"), QStringLiteral("triage")},
                        {QStringLiteral("p_context"), context(items)}})
            .toObject();
    };
    EXPECT_EQ(targets(ben, ids.mid(0, 2)).value(QLatin1String("none")).toString(), QStringLiteral("no_agent"));
    const QJsonObject adas = targets(ada, ids.mid(0, 20));
    ASSERT_EQ(adas.value(QLatin1String("sessions")).toArray().size(), 1);
    // The request names only items; the project in the answer is worked out from them.
    EXPECT_EQ(adas.value(QLatin1String("project")).toObject().value(QLatin1String("key")).toString(), QStringLiteral("ENG"));
    // The full list has 21 items and is refused for its size, before it matters whether each of
    // them can be read. The next check has one item and fails because that item does not exist.
    EXPECT_EQ(refusal([&] { targets(ada, ids); }), QStringLiteral("invalid_context"));
    EXPECT_EQ(refusal([&] { targets(ada, {QUuid::createUuid().toString(QUuid::WithoutBraces)}); }),
              QStringLiteral("context_not_found"));

    // The caller supplies the request id, as with messages, but here a repeat is answered and not
    // refused.
    const auto send = [&](App &who, const QString &requestId) {
        return who.rpc(QStringLiteral("send_agent_request"),
                       {{QStringLiteral("p_id"), requestId}, {QStringLiteral("p_org"), org},
                        {QStringLiteral("p_session"), session}, {QStringLiteral("p_kind"), QStringLiteral("triage")},
                        {QStringLiteral("p_context"), context(ids.mid(0, 3))}})
            .toObject();
    };
    const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Ben's try uses the same request id as Ada's next call. It must leave nothing behind, because
    // hers still counts as the one that creates the request.
    EXPECT_EQ(refusal([&] { send(ben, requestId); }), QStringLiteral("session_not_found"));
    EXPECT_TRUE(send(ada, requestId).value(QLatin1String("created")).toBool());
    EXPECT_FALSE(send(ada, requestId).value(QLatin1String("created")).toBool());  // the same request once
    EXPECT_EQ(backend.world().rows(QStringLiteral("agent_requests")).size(), 1);
    backend.world().update(QStringLiteral("agent_sessions"), session, {{QStringLiteral("status"), QStringLiteral("expired")}});
    // A fresh id is needed: with the earlier one the call would be a repeat of a stored request
    // and not a new one for an expired session.
    EXPECT_EQ(refusal([&] { send(ada, QUuid::createUuid().toString(QUuid::WithoutBraces)); }),
              QStringLiteral("session_not_live"));
    // Ada still has her agent, so the reason is no_session, where Ben above got no_agent.
    EXPECT_EQ(targets(ada, ids.mid(0, 1)).value(QLatin1String("none")).toString(), QStringLiteral("no_session"));
}


// A stored time is the instant its text names whatever zone the machine runs in: one read as
// local time first moved by an hour in a spring gap.
// The counts read a conversation's messages and a thread's replies through an index: each kind of
// write to the messages (an insert after the index was built, one undone with its transaction, an
// edit that moves a reply to another thread, a removal) leaves the counts what the rows say.
TEST_F(WorldBackendTest, TheCountsFollowEveryWriteToTheMessages) {
    test::World &world = backend.world();
    const QString root = test::World::newId();
    world.insert(QStringLiteral("messages"), QJsonObject{{QStringLiteral("id"), root},
                                                        {QStringLiteral("org_id"), kOrg},
                                                        {QStringLiteral("conversation_id"), kGeneral},
                                                        {QStringLiteral("sender_id"), kAlice},
                                                        {QStringLiteral("kind"), QStringLiteral("text")},
                                                        {QStringLiteral("body"), QStringLiteral("root")},
                                                        {QStringLiteral("parent_id"), QJsonValue()},
                                                        {QStringLiteral("mention_ids"), QJsonArray{}}});
    // Bob has to follow the root, since thread counts cover followed threads. Without this row the
    // replies below would not be counted at all.
    world.insert(QStringLiteral("thread_user_state"), QJsonObject{{QStringLiteral("org_id"), kOrg},
                                                                 {QStringLiteral("user_id"), kBob},
                                                                 {QStringLiteral("root_id"), root},
                                                                 {QStringLiteral("following"), true}});
    // Each message is written by Alice and mentions Bob, so one at the top level raises his unread
    // and mention counts together, while a reply counts for its thread.
    const auto message = [&](const QJsonValue &parent) {
        return world.insert(QStringLiteral("messages"),
                            QJsonObject{{QStringLiteral("org_id"), kOrg},
                                        {QStringLiteral("conversation_id"), kGeneral},
                                        {QStringLiteral("sender_id"), kAlice},
                                        {QStringLiteral("kind"), QStringLiteral("text")},
                                        {QStringLiteral("body"), QStringLiteral("news")},
                                        {QStringLiteral("parent_id"), parent},
                                        {QStringLiteral("mention_ids"), QJsonArray{kBob}}})
            .value(QLatin1String("id"))
            .toString();
    };
    // Gives the conversation's unread count, its mention count and the thread's unread replies, in
    // this order. The world is asked directly, with no request in between.
    const auto counts = [&] {
        const QJsonObject general = test::unreadCounts(world, kBob, kOrg, {kGeneral}).at(0).toObject();
        const QJsonObject thread = test::threadCounts(world, kBob, kOrg).value(root).toObject();
        return std::make_tuple(general.value(QLatin1String("unread_count")).toInt(),
                               general.value(QLatin1String("mention_count")).toInt(),
                               thread.value(QLatin1String("unread_count")).toInt());
    };
    // The starting values are kept, and later checks are written as differences from them, so they
    // do not depend on how many messages the seed holds.
    const auto [unread, mentioned, replies] = counts();  // the index is built here

    const QString news = message(QJsonValue());
    const QString reply = message(root);
    // The top-level message adds one to the first two numbers and the reply one to the third. A
    // reply does not raise the conversation's own counts.
    EXPECT_EQ(counts(), std::make_tuple(unread + 1, mentioned + 1, replies + 1));
    {
        // Leaving the block without a commit undoes both inserts. An index that kept them would
        // now show two for each number.
        test::World::Transaction undone(world);
        message(QJsonValue());
        message(root);
    }
    EXPECT_EQ(counts(), std::make_tuple(unread + 1, mentioned + 1, replies + 1));
    // The reply now belongs to the new message, a thread that is not the root's, so the root's
    // count falls back while the conversation's counts stay.
    world.update(QStringLiteral("messages"), reply, QJsonObject{{QStringLiteral("parent_id"), news}});
    EXPECT_EQ(counts(), std::make_tuple(unread + 1, mentioned + 1, replies));
    world.remove(QStringLiteral("messages"), news);
    // Removing the top-level message takes back its unread and its mention, so the three numbers
    // are those from the start.
    EXPECT_EQ(counts(), std::make_tuple(unread, mentioned, replies));
    message(root);
    EXPECT_EQ(counts(), std::make_tuple(unread, mentioned, replies + 1));
    // A read mark counts again from it.
    const QString readAt = test::World::timestampText(world.nowMicros());
    const std::optional<QJsonObject> state = world.findRow(
        QStringLiteral("conversation_user_state"),
        QJsonObject{{QStringLiteral("conversation_id"), kGeneral}, {QStringLiteral("user_id"), kBob}});
    // Bob may or may not have a state row for this conversation already, and a second one must not
    // be written, so the mark is an update or an insert.
    if (state) {
        world.update(QStringLiteral("conversation_user_state"), state->value(QLatin1String("id")).toString(),
                     QJsonObject{{QStringLiteral("last_read_at"), readAt}});
    } else {
        world.insert(QStringLiteral("conversation_user_state"), QJsonObject{{QStringLiteral("org_id"), kOrg},
                                                                           {QStringLiteral("conversation_id"), kGeneral},
                                                                           {QStringLiteral("user_id"), kBob},
                                                                           {QStringLiteral("last_read_at"), readAt}});
    }
    message(QJsonValue());
    // Only the message written after the mark counts now, whatever the starting number was. The
    // thread has its own mark and keeps its count.
    EXPECT_EQ(counts(), std::make_tuple(1, 1, replies + 1));
}

// A read by an equality ("conversation_id=eq.") and an embed's rows go through indexes of the
// table's columns: after each kind of write (an insert once the indexes were built, one undone
// with its transaction, an edit that moves a reply to another thread or renames the embedded
// conversation, a removal, a seed, a restore of an earlier state) the answer is the one that a
// read of every row gives (an "or" is read row by row).
TEST_F(WorldBackendTest, ReadsByIndexFollowEveryWriteToTheRows) {
    test::World &world = backend.world();
    // A REST layer of its own over the same world, called without network, key or sign-in. The
    // caller is passed in by hand as Bob with an aal1 session.
    test::Rest rest(world);
    const test::Caller reader{kBob, QStringLiteral("authenticated"), {}, QStringLiteral("aal1")};
    // Runs one read with a raw query string, as it would stand after the question mark, and gives
    // the rows. A status other than 200 is reported together with the answer's body.
    const auto get = [&](const QString &query) {
        test::StandInRequest request;
        request.method = "GET";
        request.path = QStringLiteral("/rest/v1/messages");
        request.rawQuery = query.toUtf8();
        const test::StandInReply reply = rest.handle(request, reader);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return QJsonDocument::fromJson(reply.body).array();
    };
    const auto message = [&](const QJsonValue &parent) {
        return world.insert(QStringLiteral("messages"), QJsonObject{{QStringLiteral("org_id"), kOrg},
                                                                   {QStringLiteral("conversation_id"), kGeneral},
                                                                   {QStringLiteral("sender_id"), kAlice},
                                                                   {QStringLiteral("kind"), QStringLiteral("text")},
                                                                   {QStringLiteral("body"), QStringLiteral("news")},
                                                                   {QStringLiteral("parent_id"), parent}})
            .value(QLatin1String("id"))
            .toString();
    };
    const QString root = message(QJsonValue());
    // Embeds in both directions: the conversation that a message belongs to, as one object, and
    // the messages whose parent_id points at it, as a list under the name replies.
    const QString select = QStringLiteral("select=id,body,conversations(name),replies:messages!parent_id(id)");
    // The root's replies and its conversation's name as the indexed read gives them, once both
    // reads were found the same.
    const auto read = [&](const char *step) {
        // Adds the name of the step to each failure inside, since the same checks run many times
        // and would look alike otherwise.
        SCOPED_TRACE(step);
        // The first read can use an index and the second, with the same condition inside an "or",
        // goes row by row. The second is therefore the measure for the first.
        EXPECT_EQ(get(select + QStringLiteral("&conversation_id=eq.") + kGeneral + QStringLiteral("&order=created_at")),
                  get(select + QStringLiteral("&or=(conversation_id.eq.") + kGeneral +
                      QStringLiteral(")&order=created_at")));
        const QJsonArray byId = get(select + QStringLiteral("&id=eq.") + root);
        EXPECT_EQ(byId, get(select + QStringLiteral("&or=(id.eq.") + root + QLatin1Char(')')));
        const QJsonObject rootRow = byId.at(0).toObject();
        const QJsonArray replies = rootRow.value(QLatin1String("replies")).toArray();
        // Checks the embedded list against a read by rows too, because the embed finds its rows
        // through an index of its own.
        EXPECT_EQ(replies, get(QStringLiteral("select=id&or=(parent_id.eq.") + root + QLatin1Char(')')));
        return std::make_pair(replies.size(),
                              rootRow.value(QLatin1String("conversations")).toObject().value(QLatin1String("name")).toString());
    };
    // Saved after the root was written but before anything else, so that restoring it at the end
    // keeps the root and drops what follows.
    const QJsonObject before = world.state();
    const auto [replies, name] = read("the indexes built");

    const QString news = message(QJsonValue());
    const QString reply = message(root);
    EXPECT_EQ(read("inserted"), std::make_pair(replies + 1, name));
    {
        test::World::Transaction undone(world);
        message(root);
        // A read inside the open transaction already sees the new reply, which makes two; after
        // the block it has to be one again.
        EXPECT_EQ(read("inside the transaction"), std::make_pair(replies + 2, name));
    }
    EXPECT_EQ(read("undone"), std::make_pair(replies + 1, name));
    world.update(QStringLiteral("messages"), reply, QJsonObject{{QStringLiteral("parent_id"), news}});
    EXPECT_EQ(read("moved to another thread"), std::make_pair(replies, name));
    world.update(QStringLiteral("conversations"), kGeneral, QJsonObject{{QStringLiteral("name"), QStringLiteral("renamed")}});
    EXPECT_EQ(read("conversation renamed"), std::make_pair(replies, QStringLiteral("renamed")));
    world.remove(QStringLiteral("messages"), news);
    message(root);
    // One more than at the start: the reply that was moved away no longer counts, and the one just
    // written does.
    EXPECT_EQ(read("removed"), std::make_pair(replies + 1, QStringLiteral("renamed")));
    // Seeding adds to the rows that are there and does not replace them: the count below goes up
    // from one to two.
    world.seed(QJsonObject{
        {QStringLiteral("tables"),
         QJsonObject{{QStringLiteral("messages"),
                      QJsonArray{QJsonObject{{QStringLiteral("org_id"), kOrg},
                                             {QStringLiteral("conversation_id"), kGeneral},
                                             {QStringLiteral("sender_id"), kAlice},
                                             {QStringLiteral("kind"), QStringLiteral("text")},
                                             {QStringLiteral("body"), QStringLiteral("seeded")},
                                             {QStringLiteral("parent_id"), root}}}}}}});
    EXPECT_EQ(read("seeded"), std::make_pair(replies + 2, QStringLiteral("renamed")));
    world.restore(before);
    // The old name and the old number of replies are back. Indexes built since then must not
    // answer with rows or names from after the saved state.
    EXPECT_EQ(read("restored"), std::make_pair(replies, name));
}

// Unique keys and looked-up rows are found through the same indexes: after each kind of write a
// key is taken exactly while a row holds it, and a key freed by an undone transaction, an edit
// or a removal can be written again.
TEST_F(WorldBackendTest, UniqueKeysFollowEveryWriteToTheRows) {
    test::World &world = backend.world();
    const QString message = world.insert(QStringLiteral("messages"),
                                         QJsonObject{{QStringLiteral("org_id"), kOrg},
                                                     {QStringLiteral("conversation_id"), kGeneral},
                                                     {QStringLiteral("sender_id"), kAlice},
                                                     {QStringLiteral("kind"), QStringLiteral("text")},
                                                     {QStringLiteral("body"), QStringLiteral("react to me")}})
                                .value(QLatin1String("id"))
                                .toString();
    // The three columns that make a reaction unique. The same object serves as the search key and
    // as the row to insert, so both always speak of the same key.
    const auto reaction = [&](const char *emoji) {
        return QJsonObject{{QStringLiteral("message_id"), message},
                           {QStringLiteral("user_id"), kBob},
                           {QStringLiteral("emoji"), QString::fromUtf8(emoji)}};
    };
    // Finds out whether the key is held through the same lookup by columns that the uniqueness
    // check has to agree with.
    const auto taken = [&](const char *emoji) {
        return world.findRow(QStringLiteral("reactions"), reaction(emoji)).has_value();
    };
    const auto add = [&](const char *emoji) {
        return world.insert(QStringLiteral("reactions"), reaction(emoji)).value(QLatin1String("id")).toString();
    };
    const QJsonObject before = world.state();
    EXPECT_FALSE(taken("+1"));  // the indexes are built here

    const QString plusOne = add("+1");
    EXPECT_TRUE(taken("+1"));
    // Called on the world directly, so the refusal is the world's own PgError and not an exception
    // of a client.
    EXPECT_THROW(add("+1"), test::PgError);
    {
        test::World::Transaction undone(world);
        add("tada");
        // The key counts as taken for as long as the transaction is open, and is free again as
        // soon as it is undone.
        EXPECT_TRUE(taken("tada"));
    }
    EXPECT_FALSE(taken("tada"));
    const QString tada = add("tada");
    // The edit frees one key and takes another in a single write, so the index has to drop the old
    // value as well as add the new one.
    world.update(QStringLiteral("reactions"), tada, QJsonObject{{QStringLiteral("emoji"), QStringLiteral("rocket")}});
    EXPECT_FALSE(taken("tada"));
    EXPECT_TRUE(taken("rocket"));
    add("tada");
    world.remove(QStringLiteral("reactions"), plusOne);
    EXPECT_FALSE(taken("+1"));
    EXPECT_NO_THROW(add("+1"));
    // The row holding this key got it by an edit and not by an insert. The key has to be just as
    // taken, with the same code 23505.
    try {
        add("rocket");
        ADD_FAILURE() << "a taken key was written twice";
    } catch (const test::PgError &e) {
        EXPECT_EQ(e.code, QLatin1String("23505"));
    }
    world.seed(QJsonObject{{QStringLiteral("tables"),
                            QJsonObject{{QStringLiteral("reactions"), QJsonArray{reaction("wave")}}}}});
    EXPECT_TRUE(taken("wave"));
    // Goes back to the state before the first reaction, so each of the four keys has to be free,
    // whichever kind of write had taken it.
    world.restore(before);
    for (const char *emoji : {"+1", "tada", "rocket", "wave"}) {
        EXPECT_FALSE(taken(emoji)) << emoji;
    }
}

TEST(WorldTimestamps, ATimeTextIsTheInstantItNamesInAnyZoneOfTheMachine) {
    // Kept so that it can be put back at the end. qgetenv gives a null array when the variable is
    // not set, which the end of the test tells apart from a variable set to nothing.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // Builds the expected instant from its parts in UTC, in microseconds, without going through
    // the text parser or the machine's zone.
    const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch() * 1000000;
    };
    // An offset is taken off the written time: 02:30 at +02:00 is 00:30 UTC, at -0530 it is 08:00,
    // and at +05 it is 21:30 of the day before. A text without a zone is read as UTC, a seventh
    // digit of the fraction is dropped, and no value is expected for impossible dates and
    // incomplete texts.
    const struct {
        const char *text;
        std::optional<qint64> micros;
    } cases[] = {
        {"2026-03-29T02:30:00Z", utc(2026, 3, 29, 2, 30, 0)},             // Berlin's spring gap
        {"2026-03-29 02:30:00.25", utc(2026, 3, 29, 2, 30, 0) + 250000},  // no zone: UTC
        {"2026-10-25T02:30:00+02:00", utc(2026, 10, 25, 0, 30, 0)},       // Berlin's autumn hour, twice
        {"2026-10-25T02:30:00.123456-0530", utc(2026, 10, 25, 8, 0, 0) + 123456},
        {" 2026-10-25T02:30:00.1234567+05 ", utc(2026, 10, 24, 21, 30, 0) + 123456},  // digits past a micro
        {"2026-12-31T24:00:00Z", utc(2027, 1, 1, 0, 0, 0)},                           // the end of a day
        {"2026-02-30T10:00:00Z", std::nullopt},
        {"2026-02-10T10:61:00Z", std::nullopt},
        {"2026-02-10T10:00:00.Z", std::nullopt},
        {"2026-02-10T10:00:00+02:", std::nullopt},
        {"2026-02-10T10:00:00Z and more", std::nullopt},
        {"2026-2-10T10:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(test::World::parseTimestamp(QString::fromLatin1(c.text)), c.micros) << c.text;
    }
    // A variable that was not set has to be removed again; writing back an empty one would not be
    // the same. Without this step later tests in the process would run in the Berlin zone.
    if (zone.isNull()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", zone);
    }
    // The C library keeps the zone it has read, so it must be told again after the variable
    // changes, here as well as at the start.
    tzset();
}

}  // namespace
}  // namespace vantery
