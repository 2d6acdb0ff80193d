// Who may pin, which messages can be pinned, new pins, the local pin watch and the online pin
// calls against the stand-in backend.
#include <gtest/gtest.h>

#include "tests/support/idle_query_executor.h"
#include "vantery/core/errors/sqlite_exception.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/features/messages/data/message_pins.h"
#include "vantery/features/messages/data/pinned_messages.h"
#include "vantery/features/messages/data/message_store_test_support.h"

namespace vantery::messages {
namespace {

using namespace test_support;
using vantery::test::kAliceId;
using vantery::test::kBobId;
using vantery::test::kGeneralId;
using vantery::test::kOrgId;

// canPinIn combines three inputs, and the rows show which one wins. An archived place refuses even
// an organisation owner who is also a channel manager, a guest is refused in a direct conversation
// and in an open channel, and a user without a role is refused although an organisation admin.
TEST(PinRules, WhoMayPin) {
    using R = ChannelRole;
    // The initialisers are positional: direct, archived, policy. This direct conversation carries
    // the managers policy on purpose, so the first row below shows that the policy does not bind
    // there: a plain member may still pin.
    const PinPlace dm{true, false, PinPolicy::managers};
    const PinPlace archived{false, true, PinPolicy::everyone};
    const PinPlace open{false, false, PinPolicy::everyone};
    const PinPlace managed{false, false, PinPolicy::managers};
    struct Case {
        const char *what;
        std::optional<R> role;
        PinPlace place;
        OrgRole org;
        bool may;
    } cases[] = {
        {"dm, member, managers policy", R::member, dm, OrgRole::member, true},
        {"dm, guest", R::member, dm, OrgRole::guest, false},
        {"archived, owner", R::manager, archived, OrgRole::owner, false},
        {"open channel, member", R::member, open, OrgRole::member, true},
        {"managed, plain member", R::member, managed, OrgRole::member, false},
        {"managed, channel manager", R::manager, managed, OrgRole::member, true},
        {"managed, org admin", R::member, managed, OrgRole::admin, true},
        {"managed, admin not a member", std::nullopt, managed, OrgRole::admin, false},
        {"open, guest member", R::member, open, OrgRole::guest, false},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and `what` names the
    // row that failed.
    for (const Case &c : cases) {
        EXPECT_EQ(canPinIn(c.role, c.place, c.org), c.may) << c.what;
    }
    // The match is exact and case-sensitive: "Managers" falls back to everyone just as a missing
    // value does, so an unrecognised policy opens pinning to members instead of closing it.
    EXPECT_EQ(parsePinPolicy(QStringLiteral("managers")), PinPolicy::managers);
    EXPECT_EQ(parsePinPolicy(QStringLiteral("Managers")), PinPolicy::everyone);
    EXPECT_EQ(parsePinPolicy(std::nullopt), PinPolicy::everyone);
}

// Kind, deletion and body text decide together. A thread broadcast counts like ordinary text, a
// system message is refused although it has a body, and a deleted one is refused although its text
// is still there.
TEST(PinRules, WhichMessagesArePinnable) {
    const auto message = [](MessageKind kind, const QString &body, bool deleted, bool card) {
        Message m;
        m.kind = kind;
        m.body = body;
        // Any value in deletedAt marks the message as deleted; the time itself, 1 ms after the
        // epoch, plays no part.
        if (deleted) {
            m.deletedAt = QDateTime::fromMSecsSinceEpoch(1, QTimeZone::utc());
        }
        if (card) {
            m.card = MessageCard::fromJson(QJsonObject{{QStringLiteral("type"), QStringLiteral("poll")}});
        }
        return m;
    };
    EXPECT_TRUE(isPinnableMessage(message(MessageKind::text, QStringLiteral("hi"), false, false)));
    EXPECT_TRUE(isPinnableMessage(message(MessageKind::threadBroadcast, QStringLiteral("hi"), false, false)));
    EXPECT_FALSE(isPinnableMessage(message(MessageKind::text, QStringLiteral("hi"), true, false)));
    EXPECT_FALSE(isPinnableMessage(message(MessageKind::system, QStringLiteral("joined"), false, false)));
    // The body is whitespace, so the message has nothing but its card and can't be pinned. The
    // next line keeps the same card and adds real text, which shows that the card itself is no
    // obstacle.
    EXPECT_FALSE(isPinnableMessage(message(MessageKind::text, QStringLiteral("  \n"), false, true)));
    EXPECT_TRUE(isPinnableMessage(message(MessageKind::text, QStringLiteral("see the card"), false, true)));
}

// The seen time is 10,000 ms and the reader is Bob. His own pin at 20,000 is later but never new
// to him, Alice's at exactly 10,000 is not new because the comparison is strict, hers at 10,001 is
// new, and the app's at 5,000 is too old. That leaves a newCount of 1.
TEST(PinRules, NewPins) {
    const QDateTime seen = QDateTime::fromMSecsSinceEpoch(10'000, QTimeZone::utc());
    const auto pin = [](const QString &id, std::optional<QString> by, qint64 ms) {
        return MessagePin{id, kGeneralId, std::move(by), std::nullopt, QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())};
    };
    const MessagePin mine = pin(QStringLiteral("m1"), kBobId, 20'000);
    const MessagePin atSeen = pin(QStringLiteral("m2"), kAliceId, 10'000);
    const MessagePin after = pin(QStringLiteral("m3"), kAliceId, 10'001);
    const MessagePin byApp = pin(QStringLiteral("m4"), std::nullopt, 5'000);
    // The pins are passed newest first (20,000, 10,001, 10,000, 5,000), the order that pins()
    // promises its readers.
    const ConversationPins pins({mine, after, atSeen, byApp}, seen);
    EXPECT_FALSE(pins.isNew(mine, kBobId));
    EXPECT_FALSE(pins.isNew(atSeen, kBobId));
    EXPECT_TRUE(pins.isNew(after, kBobId));
    EXPECT_FALSE(pins.isNew(byApp, kBobId));
    EXPECT_EQ(pins.newCount(kBobId), 1);
    // Without a seen time every pin by someone else, or an app, is new.
    const ConversationPins unseen({mine, after, atSeen, byApp}, std::nullopt);
    // Alice's two pins and the app's make 3. The app's pin has no pinnedBy, so it can't be taken
    // for the user's own.
    EXPECT_EQ(unseen.newCount(kBobId), 3);
    // `since` is an optional inside an optional. Leaving it out means the stored seen time;
    // passing an engaged outer value with an empty inner one, as here, means that there is no seen
    // time, which makes the app's pin new.
    EXPECT_TRUE(unseen.isNew(byApp, kBobId, std::optional<QDateTime>(std::nullopt)));
    // A given time overrides the stored one. The pin was made at 10,001 and `since` is 10,001 too,
    // so the strict comparison says not new, although this set has no seen time of its own.
    EXPECT_FALSE(unseen.isNew(after, kBobId, std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(10'001, QTimeZone::utc()))));
    EXPECT_EQ(pins.of(QStringLiteral("m3"))->pinnedBy, kAliceId);
    // An unknown id gives null, so callers have to check the pointer before they read through it.
    EXPECT_EQ(pins.of(QStringLiteral("nope")), nullptr);
    // Two sets built separately from equal pins and an equal seen time must hash alike, because
    // operator== calls them equal and a hash container relies on that.
    EXPECT_EQ(qHash(pins), qHash(ConversationPins({mine, after, atSeen, byApp}, seen)));
}

// A stand-in remote whose answers the test chooses.
class ScriptedPinRemote final : public MessagePinRepository {
public:
    // The arguments are ignored: the outcome depends on `answer` alone, so a test can have an
    // unpin answered with "pinned" or with something that is not an object. The real
    // PinResult::fromJson still does the reading.
    QCoro::Task<PinResult> setPinned(QString, QString, bool) override {
        ++calls;
        co_return PinResult::fromJson(answer);
    }
    QCoro::Task<void> setPolicy(QString, PinPolicy) override {
        ++calls;
        co_return;
    }
    QCoro::Task<std::optional<QDateTime>> markSeen(QString) override {
        ++calls;
        const std::optional<QDateTime> copy = seen;
        co_return copy;
    }
    QJsonValue answer;
    std::optional<QDateTime> seen;
    // Shared by all three methods and raised before the answer is given, so it shows that a call
    // got as far as the remote even when a later local step throws.
    int calls = 0;
};

class MessagePinsTest : public ::testing::Test {
protected:
    MessagePinsTest() {
        SupabaseClient *client = d.org.client.get();
        // The reader hands out a raw pointer that `d` owns, so `remote` must not outlive `d`. The
        // limits run on the device's test clock, which lets a test reach a time limit by advancing
        // that clock.
        remote = std::make_shared<SupabaseMessagePinRepository>([client] { return client; },
                                                                RequestLimits(nullptr, d.org.time));
        repo = online(remote);
    }
    // Wraps any remote in the repository the app uses. The closures hold `this`, so the result
    // must not outlive the fixture. syncEngine stays unset: what the tests then find in the local
    // tables comes from applying the answer, not from a pull.
    std::unique_ptr<OnlineMessagePinRepository> online(std::shared_ptr<MessagePinRepository> r) {
        OnlineMessagePinConfig c;
        c.remote = std::move(r);
        // Read through the fixture instead of being copied, so a test can change `state` after the
        // repository was built and the next call sees it.
        c.connectivity = [this] { return state; };
        c.db = d.org.db;
        c.orgId = kOrgId;
        c.now = [this] { return d.org.time->now(); };
        return std::make_unique<OnlineMessagePinRepository>(std::move(c));
    }
    // A message Alice posts; stored on the backend and, when `local`, here too.
    QString post(const QString &body, bool local = true) {
        const QString id = newUuid();
        await(alice->rpc(QStringLiteral("send_message"), QJsonObject{{QStringLiteral("p_conversation_id"), kGeneralId},
                                                                      {QStringLiteral("p_body"), body},
                                                                      {QStringLiteral("p_id"), id}}));
        if (local) {
            // Copies the row as the backend holds it, so both sides agree on its fields.
            // send_message must have finished first, because the row is looked up by id and
            // dereferenced.
            await(local_db::upsertRows(*d.org.db, QStringLiteral("messages"),
                                       {*d.org.backend.world().row(QStringLiteral("messages"), id)}, d.org.time->now()));
        }
        return id;
    }
    qsizetype pinCalls() {
        return d.org.backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/set_message_pin")).size();
    }
    QString localPin(const QString &messageId) {
        // max() over no rows still gives one row, holding NULL, which coalesce turns into 'none'.
        // The query therefore has a result whether or not the message is pinned.
        return d.org.text(QStringLiteral("SELECT coalesce(max(id), 'none') FROM message_pins WHERE message_id = ?"),
                          {messageId});
    }

    // Declared first because the initialiser of `alice` and the constructor body both use it.
    // Members are destroyed in reverse order, so the repositories go before the device whose
    // client and database they use.
    StoreDevice d;
    std::unique_ptr<SupabaseClient> alice =
        d.org.signIn(QStringLiteral("alice@example.test"), QStringLiteral("alice-pass-1"));
    ConnectivityState state = ConnectivityState::online;
    std::shared_ptr<SupabaseMessagePinRepository> remote;
    std::unique_ptr<OnlineMessagePinRepository> repo;
};

TEST_F(MessagePinsTest, PinAndUnpinUpdateTheLocalCopyAtOnce) {
    const QString id = post(QStringLiteral("pin me"));
    const PinResult pinned = await(repo->setPinned(kGeneralId, id, true));
    EXPECT_TRUE(pinned.pinned);
    ASSERT_TRUE(pinned.pinnedAt.has_value());
    EXPECT_EQ(pinned.pinnedBy, kBobId);
    // The row's id is built from the message id, so pinning the same message again leads to the
    // same local id rather than a second row.
    EXPECT_EQ(localPin(id), QStringLiteral("local-pin:") + id);

    // The watch sees it, newest first, and Bob's own pin is not new to him.
    LocalMessagePinSource source(d.org.db);
    auto pins = source.watch(kGeneralId);
    // The watch reads asynchronously, so the test runs the event loop until the value arrives;
    // checking right after watch() could find no value yet.
    ASSERT_TRUE(vantery::test::processUntil([&] { return pins->hasValue() && pins->value().count() == 1; }));
    EXPECT_FALSE(pins->value().hasNew(kBobId));
    EXPECT_EQ(pins->value().pins().first().pinnedAt, *pinned.pinnedAt);

    await(repo->setPinned(kGeneralId, id, false));
    EXPECT_EQ(localPin(id), QStringLiteral("none"));
    // It is the same watch object as before: removing the row has to make it read again without
    // being asked.
    ASSERT_TRUE(vantery::test::processUntil([&] { return pins->value().count() == 0; }));
    EXPECT_FALSE(d.org.backend.world().findRow(QStringLiteral("message_pins"), {{QStringLiteral("message_id"), id}}));
}

// Every write refused as a full disk refuses it (SQLITE_FULL); reads find nothing.
class FullDiskExecutor final : public vantery::test::IdleQueryExecutor {
public:
    static local_db::SqliteException full() { return local_db::SqliteException(13, QStringLiteral("database or disk is full")); }
    // These overrides are plain functions that throw, not coroutines, so the error leaves at the
    // call itself and no task is ever returned.
    QCoro::Task<qint64> runInsert(const QString &, const local_db::SqlArgs &) override { throw full(); }
    QCoro::Task<int> runUpdate(const QString &, const local_db::SqlArgs &) override { throw full(); }
    QCoro::Task<int> runDelete(const QString &, const local_db::SqlArgs &) override { throw full(); }
    QCoro::Task<void> runCustom(const QString &, const local_db::SqlArgs &) override { throw full(); }
    QCoro::Task<void> runBatched(const local_db::BatchedStatements &) override { throw full(); }
    // Refusing to begin covers writes grouped in a transaction too; they fail before their first
    // statement.
    std::shared_ptr<local_db::TransactionExecutor> beginTransaction() override { throw full(); }
    std::shared_ptr<local_db::TransactionExecutor> beginExclusive() override { throw full(); }
};

// The service took the pin, the policy or the seen time; the full disk only keeps this device's
// copy back, so the failure says it was made and shows once there is room: never that it wasn't
// made, nor that it waits to be stored or sent, which nothing does.
TEST_F(MessagePinsTest, AFullDiskAfterTheServiceTookAChangeSaysItWasMade) {
    auto scripted = std::make_shared<ScriptedPinRemote>();
    scripted->answer = QJsonObject{{QStringLiteral("pinned"), true},
                                   {QStringLiteral("pinned_at"), QStringLiteral("2026-05-01T10:00:00Z")},
                                   {QStringLiteral("pinned_by"), kBobId}};
    scripted->seen = QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);
    OnlineMessagePinConfig c;
    c.remote = scripted;
    c.connectivity = [] { return ConnectivityState::online; };
    // The database is real and just its executor is replaced, so the failure takes the same path
    // through the repository as an SQLite error would.
    c.db = std::make_shared<local_db::OrgDatabase>(std::make_shared<FullDiskExecutor>(), kBobId);
    c.orgId = kOrgId;
    OnlineMessagePinRepository full(std::move(c));
    // A generic parameter is needed because the calls return tasks of three different types.
    // Getting past await without an exception counts as a failure, since nothing can have been
    // stored.
    const auto expectKept = [](auto task, const char *what) {
        SCOPED_TRACE(what);
        try {
            await(std::move(task));
            ADD_FAILURE() << "stored on a full disk";
        } catch (const AppException &e) {
            EXPECT_EQ(e.code(), QStringLiteral("disk_full"));
            // The text key matters as much as the code: it picks the wording for a change that was
            // made but could not be kept on this device.
            EXPECT_EQ(e.textKey(), ErrorTextKey::DiskFullMadeHere);
        }
    };
    expectKept(full.setPinned(kGeneralId, QStringLiteral("m1"), true), "pin");
    expectKept(full.setPinned(kGeneralId, QStringLiteral("m1"), false), "unpin");
    expectKept(full.setPolicy(kGeneralId, PinPolicy::managers), "policy");
    expectKept(full.markSeen(kGeneralId), "seen");
    // Four calls reached the remote and four errors came back, so each local write was tried after
    // the service had answered, not before.
    EXPECT_EQ(scripted->calls, 4) << "each reached the service";
}

TEST_F(MessagePinsTest, OfflineCallsRefuseAtOnceAndSendNothing) {
    const QString id = post(QStringLiteral("offline"));
    state = ConnectivityState::offline;
    // Counted after the post, whose own request would otherwise be included. Comparing the
    // transport's whole total, not just the pin calls, also catches a request sent to some other
    // address.
    const auto before = d.org.backend.transport().requests().size();
    const auto expectRefused = [&](auto task) {
        try {
            await(std::move(task));
            ADD_FAILURE() << "ran offline";
        } catch (const AppException &e) {
            EXPECT_EQ(e.code(), QStringLiteral("needs_connection"));
            EXPECT_EQ(e.message(), QStringLiteral("Needs a connection"));
            // The refusal is made on the device, so it must not pass for an answer from the
            // server.
            EXPECT_FALSE(e.isServer());
        }
    };
    expectRefused(repo->setPinned(kGeneralId, id, true));
    expectRefused(repo->setPolicy(kGeneralId, PinPolicy::managers));
    expectRefused(repo->markSeen(kGeneralId));
    EXPECT_EQ(d.org.backend.transport().requests().size(), before);
    EXPECT_EQ(localPin(id), QStringLiteral("none"));
}

TEST_F(MessagePinsTest, AnswerThatIsNotAnObjectKeepsTheLocalPin) {
    const QString id = post(QStringLiteral("kept"));
    await(repo->setPinned(kGeneralId, id, true));
    auto scripted = std::make_shared<ScriptedPinRemote>();
    auto odd = online(scripted);
    // A boolean, a string and null: none is an object. Each one answers an unpin, so treating it
    // as "not pinned" would delete the local row that the check below expects to find.
    for (const QJsonValue &answer : {QJsonValue(true), QJsonValue(QStringLiteral("ok")), QJsonValue()}) {
        scripted->answer = answer;
        const PinResult r = await(odd->setPinned(kGeneralId, id, false));
        // `pinned` reads false here without meaning unpinned. The `answered` flag tells the two
        // apart, so callers shouldn't act on `pinned` alone.
        EXPECT_FALSE(r.pinned);
        EXPECT_EQ(localPin(id), QStringLiteral("local-pin:") + id);
    }
    // Pinned without a time writes nothing.
    const QString other = post(QStringLiteral("no time"));
    // This answer is an object and does say pinned, but it has no pinned_at. A local row needs
    // that time for its place in the order, so none is written.
    scripted->answer = QJsonObject{{QStringLiteral("pinned"), true}};
    await(odd->setPinned(kGeneralId, other, true));
    EXPECT_EQ(localPin(other), QStringLiteral("none"));
}

TEST_F(MessagePinsTest, RefusalsAreMappedAndLeaveTheLocalCopy) {
    const QString id = post(QStringLiteral("limit"));
    // Ninety-nine pins on the backend plus one more reach the limit.
    for (int i = 0; i < 100; ++i) {
        // The rows go straight into the backend's tables, past the pin procedure, and their
        // messages are posted with `local` false. The device's own pin table stays empty, so the
        // refusal has to come from the backend's count.
        d.org.backend.world().insert(QStringLiteral("message_pins"),
                                     QJsonObject{{QStringLiteral("message_id"), post(QStringLiteral("p"), false)},
                                                 {QStringLiteral("org_id"), kOrgId},
                                                 {QStringLiteral("conversation_id"), kGeneralId},
                                                 {QStringLiteral("pinned_by"), kAliceId},
                                                 {QStringLiteral("pinned_at"), QStringLiteral("2026-01-01T00:00:00Z")}});
    }
    try {
        await(repo->setPinned(kGeneralId, id, true));
        ADD_FAILURE() << "pinned past the limit";
    } catch (const AppException &e) {
        // The limit gets a code of its own, so a caller can recognise it without reading the text.
        // The refusals further down keep the P0001 they arrived with and differ in their text.
        EXPECT_EQ(e.code(), QStringLiteral("message_pin_limit"));
        EXPECT_EQ(e.message(), QStringLiteral("This conversation has 100 pinned messages. Unpin one first."));
        EXPECT_FALSE(e.isServer());
    }
    EXPECT_EQ(localPin(id), QStringLiteral("none"));

    struct Case {
        const char *message;
        const char *text;
    } cases[] = {
        {"message_not_found", "This message isn't available anymore."},
        {"not_allowed", "You can't pin messages here."},
        {"message_pin_not_allowed", "You can't pin messages here."},
        {"channel_archived", "This channel is archived, so its pins can't be changed."},
    };
    for (const Case &c : cases) {
        const AppException e = mapPinError(
            std::make_exception_ptr(PostgrestException(QLatin1String(c.message), QStringLiteral("P0001"))));
        EXPECT_EQ(e.message(), QLatin1String(c.text)) << c.message;
        EXPECT_EQ(e.code(), QStringLiteral("P0001"));
    }
    const AppException own(std::nullopt, {}, false, QStringLiteral("x"));
    // An error that is already the app's own passes through with its code intact, so mapping twice
    // does no harm.
    EXPECT_EQ(mapPinError(std::make_exception_ptr(own)).code(), QStringLiteral("x"));

    // A pin the backend never answers ends in the time limit's error: it has words.
    const QString generic = QStringLiteral("Something went wrong. Check your connection and try again.");
    // A timeout and a broken connection give the same general text, as neither tells whether the
    // backend made the change.
    EXPECT_EQ(mapPinError(std::make_exception_ptr(TimeoutException(QStringLiteral("No answer"),
                                                                   std::chrono::milliseconds(30000))))
                  .message(),
              generic);
    EXPECT_EQ(mapPinError(std::make_exception_ptr(HttpClientException(QStringLiteral("reset")))).message(), generic);
    // Nor is a server refusal without a message left without words.
    EXPECT_FALSE(mapPinError(std::make_exception_ptr(PostgrestException(QString(), QStringLiteral("22023"))))
                    .message()
                    .isEmpty());
}

TEST_F(MessagePinsTest, SeenTimeOnlyMovesForwardAndPolicyIsStored) {
    // The state row exists but has no pins_seen_at, so the first markSeen has no earlier time to
    // be measured against.
    d.org.exec(QStringLiteral("INSERT INTO conversation_state (conversation_id, local_state) VALUES (?, 'synced')"),
               {kGeneralId});
    const std::optional<QDateTime> seen = await(repo->markSeen(kGeneralId));
    ASSERT_TRUE(seen.has_value());
    const QString stored = d.org.text(QStringLiteral("SELECT pins_seen_at FROM conversation_state"));
    // The column holds microseconds since the epoch, so the time is converted before it is
    // compared as text.
    EXPECT_EQ(stored, QString::number(local_db::toMicros(*seen)));

    auto scripted = std::make_shared<ScriptedPinRemote>();
    // The backend now answers with a time 60 seconds before the stored one. The caller still gets
    // that answer, but the column keeps the later value; moving it back would make pins already
    // seen count as new again.
    scripted->seen = seen->addSecs(-60);
    auto older = online(scripted);
    const std::optional<QDateTime> back = await(older->markSeen(kGeneralId));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->toString(Qt::ISODateWithMs), scripted->seen->toString(Qt::ISODateWithMs));
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT pins_seen_at FROM conversation_state")), stored);

    d.org.exec(QStringLiteral("INSERT OR IGNORE INTO conversations (id, org_id, kind, name) VALUES (?, ?, 'channel', 'g')"),
               {kGeneralId, kOrgId});
    // Bob is a plain member of General: the backend refuses, nothing changes here.
    EXPECT_THROW(await(repo->setPolicy(kGeneralId, PinPolicy::managers)), AppException);
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT pin_policy FROM conversations WHERE id = ?"), {kGeneralId}),
              QStringLiteral("everyone"));
    // The same call with a remote that accepts it. Together with the refusal above, this shows
    // that the local policy is written after the backend agreed and not before.
    await(online(scripted)->setPolicy(kGeneralId, PinPolicy::managers));
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT pin_policy FROM conversations WHERE id = ?"), {kGeneralId}),
              QStringLiteral("managers"));
}

TEST_F(MessagePinsTest, WatchKeepsTheSeenTimeAndDropsPinsOfDeletedMessages) {
    d.org.exec(QStringLiteral("INSERT INTO conversation_state (conversation_id, pins_seen_at, local_state) "
                              "VALUES (?, 5000000, 'synced')"),
               {kGeneralId});
    LocalMessagePinSource source(d.org.db);
    auto pins = source.watch(kGeneralId);
    ASSERT_TRUE(vantery::test::processUntil([&] { return pins->hasValue(); }));
    EXPECT_EQ(pins->value().count(), 0);
    // The seen time arrives even with no pins to show, so a pin that comes later can be judged at
    // once.
    EXPECT_EQ(pins->value().seenAt(), local_db::fromMicros(5000000));

    // The device gets rows for two messages; "m-elsewhere" has none, which makes its pin the one
    // without a stored message.
    d.row(QStringLiteral("m-live"), 1);
    d.row(QStringLiteral("m-gone"), 2);
    for (const auto &[id, at] : {std::pair{QStringLiteral("m-live"), 7000000}, {QStringLiteral("m-gone"), 8000000},
                                 {QStringLiteral("m-elsewhere"), 6000000}}) {
        d.org.exec(QStringLiteral("INSERT INTO message_pins (id, message_id, conversation_id, pinned_by, pinned_at) "
                                  "VALUES (?, ?, ?, ?, ?)"),
                   {QStringLiteral("p-") + id, id, kGeneralId, kAliceId, qint64(at)});
    }
    ASSERT_TRUE(vantery::test::processUntil([&] { return pins->value().count() == 3; }));
    // Newest first; a pin whose message is not stored here stays.
    EXPECT_EQ(pins->value().pins().last().messageId, QStringLiteral("m-elsewhere"));
    // The seen time is 5,000,000 microseconds and Alice's pins are at 6, 7 and 8 million, so all
    // three are new to Bob.
    EXPECT_EQ(pins->value().newCount(kBobId), 3);
    // Just the message is marked deleted. Its pin row stays in message_pins, so the drop from 3 to
    // 2 comes from how the watch reads, and a change to `messages` alone has to trigger that
    // reading.
    d.org.exec(QStringLiteral("UPDATE messages SET deleted_at = 9 WHERE id = 'm-gone'"));
    ASSERT_TRUE(vantery::test::processUntil([&] { return pins->value().count() == 2; }));
    EXPECT_EQ(pins->value().of(QStringLiteral("m-gone")), nullptr);
}

TEST_F(MessagePinsTest, PinnedListFetchesMissingMessagesOnceAndTargetsSettle) {
    const QString here = post(QStringLiteral("stored here"));
    const QString away = post(QStringLiteral("only on the backend"), false);
    for (const QString &id : {here, away}) {
        d.org.exec(QStringLiteral("INSERT INTO message_pins (id, message_id, conversation_id, pinned_by, pinned_at) "
                                  "VALUES (?, ?, ?, ?, 1)"),
                   {QStringLiteral("p-") + id, id, kGeneralId, kAliceId});
    }
    // The empty deleter makes this a pointer that does not own: the store belongs to `d`, and
    // deleting it here as well would free it twice.
    auto store = std::shared_ptr<LocalMessageRepository>(d.store.get(), [](LocalMessageRepository *) {});
    const auto getRequests = [&] {
        return d.org.backend.transport().requestsTo("GET", QStringLiteral("/rest/v1/messages")).size();
    };

    // Offline: nothing asked, the missing one listed without its message; its target stays unknown.
    bool offline = true;
    auto asked = std::make_shared<QSet<QString>>();
    const auto before = getRequests();
    LocalMessagePinSource source(d.org.db);
    auto offlineList = watchPinnedMessages(source.watch(kGeneralId), store, [&] { return offline; }, asked);
    auto offlineTarget = watchPinTarget(away, store, [&] { return offline; });
    ASSERT_TRUE(vantery::test::processUntil([&] { return offlineList->hasValue() && offlineTarget->hasValue(); }));
    EXPECT_EQ(offlineList->value().size(), 2);
    EXPECT_EQ(getRequests(), before);
    // A message that could not be requested must not be noted as asked. The online list below
    // shares this set and would otherwise skip the fetch, leaving its entry without a message.
    EXPECT_TRUE(asked->isEmpty());
    EXPECT_EQ(offlineTarget->value(), PinTarget::unknown);

    // Online: the missing message is fetched once and the list fills in.
    offline = false;
    auto list = watchPinnedMessages(source.watch(kGeneralId), store, [&] { return offline; }, asked);
    ASSERT_TRUE(vantery::test::processUntil([&] {
        if (!list->hasValue() || list->value().size() != 2) return false;
        for (const PinnedMessage &p : list->value()) {
            if (!p.message) return false;
        }
        return true;
    }));
    // `here` is missing from the set because it was already stored. One more GET than before shows
    // that the two lists, both still alive, did not fetch the same message twice.
    EXPECT_EQ(*asked, QSet<QString>{away});
    EXPECT_EQ(getRequests(), before + 1);

    // A pin whose message the backend does not have: unknown, then deleted.
    auto gone = watchPinTarget(newUuid(), store, [] { return false; });
    // The wait asks for the final value because the target may pass through unknown first: it
    // turns to deleted once the backend has been asked and has no such message.
    ASSERT_TRUE(vantery::test::processUntil([&] { return gone->hasValue() && gone->value() == PinTarget::deleted; }));
    auto live = watchPinTarget(here, store, [] { return false; });
    ASSERT_TRUE(vantery::test::processUntil([&] { return live->hasValue() && live->value() == PinTarget::live; }));
    d.org.exec(QStringLiteral("UPDATE messages SET deleted_at = 5 WHERE id = ?"), {here});
    ASSERT_TRUE(vantery::test::processUntil([&] { return live->value() == PinTarget::deleted; }));
}

// Runs the call without blocking the test, which has to move the clock while the call is pending.
// The parameters are taken by value, so they live as long as the coroutine; `repo` is a bare
// pointer and must outlive it. Errors are stored because nobody awaits this task.
QCoro::Task<void> pinInto(OnlineMessagePinRepository *repo, QString messageId, std::shared_ptr<std::exception_ptr> error,
                          std::shared_ptr<bool> done) {
    try {
        co_await repo->setPinned(kGeneralId, messageId, true);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// A backend that does not answer cannot hold the caller: the call fails after the request limit.
TEST_F(MessagePinsTest, AnUnansweredPinCallFailsAtTheRequestLimit) {
    const QString id = post(QStringLiteral("slow"));
    d.org.backend.faults().add("POST", QStringLiteral("/rest/v1/rpc/set_message_pin"), vantery::test::Fault::delay(2000));
    auto error = std::make_shared<std::exception_ptr>();
    auto done = std::make_shared<bool>(false);
    auto task = pinInto(repo.get(), id, error, done);
    // The clock may move once the request has been sent. Moving it sooner could pass before the
    // time limit had started to run, and the call would then go on waiting.
    ASSERT_TRUE(vantery::test::processUntil([&] { return pinCalls() == 1; }));
    EXPECT_FALSE(*done);
    d.org.time->advance(RequestLimits::defaultTimeLimit);
    // This wait is capped at 1500, below the 2000 given to the delay, so the call has to end
    // through the time limit and not through the late answer.
    ASSERT_TRUE(vantery::test::processUntil([&] { return *done; }, std::chrono::milliseconds(1500)));
    ASSERT_TRUE(*error);
    try {
        std::rethrow_exception(*error);
    } catch (const AppException &e) {
        // The device was online throughout, so the error must not claim that the call was refused
        // for want of a connection.
        EXPECT_FALSE(e.code() == QStringLiteral("needs_connection"));
    } catch (...) {
        ADD_FAILURE() << "not mapped to the app's error";
    }
}

}  // namespace
}  // namespace vantery::messages
