// Votes on a member's poll written locally and queued; answers to app cards sent at once; and the
// replay of queued votes: the server's row written back, refusals undone.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "tests/support/query_plan.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/async/shared_task.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/features/cards/application/local_card_interaction.h"
#include "vantery/features/cards/data/card_answers.h"
#include "vantery/features/cards/application/agent_cards_waiting_watch.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in QString's own
// namespace, the global one. Failed comparisons then show quoted text.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::cards {
namespace {

using test::await;

// The signed-in user throughout: owner of the database, sender of the votes and user_id of the
// fake server's rows. myRow filters by it.
const QString kMe = QStringLiteral("11111111-1111-4111-8111-111111111111");
// The time that the interaction, the handler and the queue all see. Closing times in the cards
// below are chosen relative to it.
const QDateTime kNow(QDate(2030, 5, 5), QTime(12, 0), Qt::UTC);

// Queues into the same database, in the caller's transaction, as the real queue does.
class TableOutbox final : public outbox::Outbox {
public:
    explicit TableOutbox(std::shared_ptr<local_db::OrgDatabase> db) : _db(std::move(db)) {}
    // Writes a real outbox row, so tests can read the entry back and hand it to the replay
    // handler.
    QCoro::Task<qint64> enqueue(outbox::OutboxOp op, QString entityId, QString entityTable, local_db::JsonMap payload,
                                std::optional<local_db::JsonMap> base, std::optional<QString> conversationId,
                                std::optional<qint64> dependsOn, local_db::Transaction *outer) override {
        // With an outer transaction the entry joins it, so the vote's row and its entry are
        // committed together; without one it goes straight to the database.
        local_db::DatabaseSession &session = outer ? static_cast<local_db::DatabaseSession &>(*outer) : *_db;
        // The creation time is passed in microseconds, hence milliseconds times 1000.
        auto inserting = outbox::insertOutboxEntry(session, op, entityId, entityTable, payload, base, conversationId,
                                                   dependsOn, kNow.toMSecsSinceEpoch() * 1000);
        const qint64 seq = co_await std::move(inserting);
        co_return seq;
    }
    // No entry is sent by this queue: tests that need a replay call the handler themselves, so
    // retry and discard have nothing to do.
    QCoro::Task<void> retry(qint64) override { co_return; }
    QCoro::Task<void> discard(qint64, local_db::Transaction *) override { co_return; }
    outbox::OutboxSummary summary() const override { return {}; }

private:
    std::shared_ptr<local_db::OrgDatabase> _db;
};

// A scripted backend: the fields below decide whether a call waits, fails or succeeds, and can be
// changed between two calls of one test.
class FakeRemote final : public CardAnswerRemote {
public:
    QCoro::Task<QJsonObject> respond(QJsonObject answer, QString id, QString messageId,
                                     std::optional<qint64> revision) override {
        // Recorded before the wait and the failure, so a test can see a request that is still on
        // its way or was refused. "a1 id 0" reads as message a1, an id was given, revision 0.
        calls << QStringLiteral("%1 %2 %3").arg(messageId, id.isEmpty() ? "-" : "id",
                                                 revision ? QString::number(*revision) : QStringLiteral("null"));
        // Waits on a copy of the event. Copies share their state, so set() on the member wakes the
        // call.
        if (gate) {
            const OneShotEvent wait = *gate;
            co_await wait.wait();
        }
        if (failure) std::rethrow_exception(failure);
        // Echoes the id and answer but always reports revision 4, which differs from the local
        // starting value 1 and so shows when the server's row was stored.
        QJsonObject row{{"id", id},           {"org_id", "org"},   {"conversation_id", "room"}, {"message_id", messageId},
                        {"user_id", kMe},     {"answer", answer},  {"status", "recorded"},     {"note", QJsonValue()},
                        {"revision", 4},      {"created_at", "2030-05-05T11:00:00Z"},
                        {"updated_at", "2030-05-05T12:00:01Z"}};
        co_return row;
    }
    QCoro::Task<std::optional<QJsonObject>> fetchMine(QString) override {
        // Stands for an unreachable server. With fetchFails off and mine empty, the server was
        // reached and has no answer.
        if (fetchFails) throw TimeoutException();
        co_return mine;
    }
    QStringList calls;
    // Thrown by respond on each call until it is reset to null.
    std::exception_ptr failure;
    // When set, holds respond back until the test releases it.
    std::optional<OneShotEvent> gate;
    bool fetchFails = false;
    std::optional<QJsonObject> mine;
};

// A shared, changeable poll with the options o1 and o2. Without closesAt the key is left out, so
// the poll has no closing time.
QString pollCardJson(const char *closesAt = nullptr) {
    QJsonObject responses{{"mode", "changeable"}, {"visibility", "shared"}, {"results", "live"}, {"guests", true}};
    if (closesAt) responses.insert("closes_at", closesAt);
    const QJsonObject card{
        {"v", 1},
        {"source", "poll"},
        {"header", QJsonObject{{"title", "Lunch?"}}},
        {"inputs", QJsonArray{QJsonObject{{"type", "choice"},
                                          {"id", "choice"},
                                          {"label", "Lunch?"},
                                          {"required", true},
                                          {"options", QJsonArray{QJsonObject{{"id", "o1"}, {"label", "Tea"}},
                                                                 QJsonObject{{"id", "o2"}, {"label", "Soup"}}}}}}},
        {"actions", QJsonArray{QJsonObject{{"type", "submit"}}}},
        {"responses", responses}};
    return QString::fromUtf8(QJsonDocument(card).toJson(QJsonDocument::Compact));
}

// The answer form the poll expects: "choice" is the id of its only input.
QJsonObject vote(const char *option) { return QJsonObject{{"inputs", QJsonObject{{"choice", option}}}}; }

// Gives each test a fresh in-memory database with the real interaction, the table-backed queue and
// the scripted remote around it.
class Answers : public ::testing::Test {
protected:
    Answers() {
        executor = await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor, kMe);
        // The database must be open before the first statement, as addMessage and the interaction
        // use it directly.
        await(db->ensureOpen());
        queue = std::make_shared<TableOutbox>(db);
        // The connection state is read through the fixture, so changing online takes effect on the
        // next answer without rebuilding the interaction.
        interaction = std::make_shared<LocalCardInteraction>(db, queue, remote, kMe, [this] { return online; },
                                                             NowFn([] { return kNow; }));
    }
    // appId makes the message an app's, state stands for card_state, and deleted sets deleted_at;
    // the value 5 matters only as not being NULL.
    void addMessage(const QString &id, const QString &card, const char *appId = nullptr, const char *state = nullptr,
                    bool deleted = false) {
        await(db->customUpdate(
            QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, created_at, card, app_id, "
                           "card_state, deleted_at) VALUES (?, 'org', 'room', 'someone', 1, ?, ?, ?, ?)"),
            {id, card, appId ? local_db::SqlValue(QString::fromUtf8(appId)) : local_db::SqlValue(nullptr),
             state ? local_db::SqlValue(QString::fromUtf8(state)) : local_db::SqlValue(nullptr),
             deleted ? local_db::SqlValue(qint64(5)) : local_db::SqlValue(nullptr)}));
    }
    // Catches only CardAnswerException, so any other error still fails the test instead of passing
    // as a code. "none" means the answer went through.
    QString codeOf(QCoro::Task<void> task) {
        try {
            await(std::move(task));
        } catch (const CardAnswerException &e) {
            return e.code;
        }
        return QStringLiteral("none");
    }
    // "answer|local_state|revision" of my row, or "" without one.
    QString myRow(const QString &messageId) {
        const auto r = await(db->customSelect(
            QStringLiteral("SELECT answer, local_state, revision FROM card_responses WHERE message_id = ? AND user_id = ?"),
            {messageId, kMe}));
        if (r.rows.empty()) return {};
        // Covers the two kinds of value these columns hold, text and integer; anything else, such
        // as NULL, reads "null".
        const auto text = [](const local_db::SqlValue &v) {
            if (const auto *s = std::get_if<QString>(&v)) return *s;
            if (const auto *i = std::get_if<qint64>(&v)) return QString::number(*i);
            return QStringLiteral("null");
        };
        return text(r.rows[0][0]) + QLatin1Char('|') + text(r.rows[0][1]) + QLatin1Char('|') + text(r.rows[0][2]);
    }
    // In seq order, the order in which the entries were queued.
    std::vector<outbox::OutboxEntry> entries() {
        const auto r = await(db->customSelect(QStringLiteral("SELECT * FROM outbox ORDER BY seq")));
        const local_db::$OutboxEntriesTable table;
        return outbox::outboxEntriesOf(table.mapAll(r));
    }

    std::shared_ptr<local_db::QueryExecutor> executor;
    std::shared_ptr<local_db::OrgDatabase> db;
    std::shared_ptr<TableOutbox> queue;
    // Built by its initialiser before the constructor's body runs, so the constructor can already
    // pass it to the interaction.
    std::shared_ptr<FakeRemote> remote = std::make_shared<FakeRemote>();
    bool online = true;
    // Declared last and so destroyed first, while the database, the queue and the online flag it
    // uses still exist.
    std::shared_ptr<LocalCardInteraction> interaction;
};

// Follows one vote from its first local write through confirmation to a change of mind, checking
// the row and the queued entry at each stage.
TEST_F(Answers, AVoteIsStoredPendingAndQueuedAtOnceEvenOffline) {
    online = false;
    addMessage(QStringLiteral("p1"), pollCardJson());
    await(interaction->respond(vote("o1"), QStringLiteral("p1"), 7));
    // The new row starts at revision 1 while the payload says 0: the payload names the server
    // state the vote builds on, and there is none yet.
    EXPECT_EQ(myRow(QStringLiteral("p1")), QStringLiteral(R"({"inputs":{"choice":"o1"}}|pending|1)"));
    const auto queued = entries();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].op, outbox::OutboxOp::answerCard);
    EXPECT_EQ(queued[0].entityTable, QStringLiteral("card_responses"));
    // A first answer is based on nothing, whatever revision the caller saw.
    EXPECT_EQ(queued[0].payload.dump(), R"({"message_id":"p1","answer":{"inputs":{"choice":"o1"}},"revision":0})");
    EXPECT_EQ(queued[0].base->dump(), R"({"row":null})");
    EXPECT_TRUE(remote->calls.isEmpty()) << "votes reach the backend through the outbox only";

    // The server confirms the row (revision 3); a changed vote keeps its id and revision and is
    // based on the confirmed row.
    const QString id = queued[0].entityId;
    // fetched_at is what marks the row as confirmed. Without it cardAnswerBase would again record
    // {"row":null} for the changed vote.
    await(db->customUpdate(QStringLiteral("UPDATE card_responses SET local_state = 'synced', revision = 3, "
                                          "fetched_at = 10, server_updated_at = 10 WHERE id = ?"),
                           {id}));
    // Empties the queue as if the first vote had been sent, so that the next read shows the
    // changed vote alone.
    await(db->customUpdate(QStringLiteral("DELETE FROM outbox")));
    await(interaction->respond(vote("o2"), QStringLiteral("p1"), std::nullopt));
    EXPECT_EQ(myRow(QStringLiteral("p1")), QStringLiteral(R"({"inputs":{"choice":"o2"}}|pending|3)"));
    const auto changed = entries();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].entityId, id);
    // The caller passed no revision, so the 3 comes from the stored row. The default -1 would show
    // up if the key were missing.
    EXPECT_EQ(changed[0].payload.value("revision", -1), 3);
    // The base holds the earlier choice o1, the answer to return to if o2 is refused.
    EXPECT_EQ(QString::fromStdString((*changed[0].base)["row"]["answer"].dump()),
              QStringLiteral(R"({"inputs":{"choice":"o1"}})"));
}

// Each case must fail before the transaction that writes the row and the entry, since a refused
// vote left in the queue would be sent later.
TEST_F(Answers, RefusedBeforeWritingAnything) {
    // Closed by its stored state although the card itself has no closing time.
    addMessage(QStringLiteral("closed"), pollCardJson(), nullptr, R"({"closed_at":"2030-05-05T11:00:00Z","closed_by":"time"})");
    // closes_at equals kNow to the second. A poll is closed from that instant on, not only after
    // it.
    addMessage(QStringLiteral("due"), pollCardJson("2030-05-05T12:00:00Z"));  // closes exactly now
    addMessage(QStringLiteral("gone"), pollCardJson(), nullptr, nullptr, true);
    addMessage(QStringLiteral("plain"), QString());
    struct Case {
        const char *id;
        const char *code;
    };
    // A deleted message, one without a card and one that does not exist all give the same code;
    // only a closed poll is told apart.
    for (const Case &c : {Case{"closed", "card_closed"}, Case{"due", "card_closed"}, Case{"gone", "message_not_found"},
                          Case{"plain", "message_not_found"}, Case{"missing", "message_not_found"}}) {
        EXPECT_EQ(codeOf(interaction->respond(vote("o1"), QString::fromUtf8(c.id), std::nullopt)),
                  QString::fromUtf8(c.code))
            << c.id;
    }
    // Checked once after the loop, so a single entry from any of the five cases fails the test.
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(myRow(QStringLiteral("due")).isEmpty());
}

// Takes one app card through three attempts: offline, refused by the backend and accepted.
TEST_F(Answers, AnAppsCardIsAnsweredOnlineAndNeedsAConnection) {
    // A "poll" card in an app's message counts as the app's card: answered at once, not queued.
    addMessage(QStringLiteral("a1"), pollCardJson(), "app-1");
    online = false;
    EXPECT_EQ(codeOf(interaction->respond(vote("o1"), QStringLiteral("a1"), std::nullopt)), QStringLiteral("offline"));
    online = true;
    // P0001 is the SQLSTATE PostgreSQL gives to errors raised by a function; the code itself
    // travels in the message text.
    remote->failure = std::make_exception_ptr(PostgrestException(QStringLiteral("card_closed"), QStringLiteral("P0001")));
    EXPECT_EQ(codeOf(interaction->respond(vote("o1"), QStringLiteral("a1"), std::nullopt)), QStringLiteral("card_closed"));
    remote->failure = nullptr;
    await(interaction->respond(vote("o2"), QStringLiteral("a1"), std::nullopt));
    // Still revision 0 on the third attempt, because the two failed ones stored no row that a
    // revision could come from.
    EXPECT_EQ(remote->calls.last(), QStringLiteral("a1 id 0"));
    // Synced with the server's revision 4 straight away: an online answer is stored from the reply
    // and is never pending in between.
    EXPECT_EQ(myRow(QStringLiteral("a1")), QStringLiteral(R"({"inputs":{"choice":"o2"}}|synced|4)"));
    EXPECT_TRUE(entries().empty());
}

// The interaction is let go (an organisation switch rebuilds it) while an app's card is answered:
// the answer on its way keeps it, and the row is stored when the backend has it.
TEST_F(Answers, AnAnswerOnItsWayKeepsTheInteractionItWasSentThrough) {
    addMessage(QStringLiteral("a1"), pollCardJson(), "app-1");
    // Holds the call inside the remote, so the interaction can be released at a known point
    // halfway through the answer.
    remote->gate.emplace();
    auto answering = interaction->respond(vote("o2"), QStringLiteral("a1"), std::nullopt);
    // Waits until the request has reached the remote; letting go earlier would not test an answer
    // on its way.
    ASSERT_TRUE(test::processUntil([&] { return !remote->calls.isEmpty(); }));
    // A weak pointer observes the interaction without keeping it alive itself.
    const std::weak_ptr<LocalCardInteraction> held = interaction;
    interaction.reset();
    // The fixture has dropped its pointer, so only the running answer can be holding the
    // interaction now.
    EXPECT_FALSE(held.expired());
    remote->gate->set();
    await(std::move(answering));
    EXPECT_EQ(myRow(QStringLiteral("a1")), QStringLiteral(R"({"inputs":{"choice":"o2"}}|synced|4)"));
    // Once the answer is done, the last reference must go too. The event loop gets time for that,
    // as the coroutine may be cleaned up a little after the result arrives.
    EXPECT_TRUE(test::processUntil([&] { return held.expired(); }));
}

// Runs the replay of the same vote, o1 as a first answer, against each kind of backend reply, and
// checks both the result for the queue and the row left behind.
TEST_F(Answers, ReplayWritesBackOrUndoesByTheBackendsAnswer) {
    struct Case {
        const char *name;
        std::exception_ptr failure;
        bool fetchFails;
        std::optional<QJsonObject> serverRow;
        outbox::OutboxResult::Kind kind;
        const char *text;
        const char *row;  // my row afterwards
    };
    // The server's own answer differs in id, choice and revision, so the row afterwards shows
    // clearly which side won.
    const QJsonObject theirs{{"id", "server-id"}, {"org_id", "org"}, {"conversation_id", "room"},
                             {"message_id", "p1"}, {"user_id", kMe}, {"answer", vote("o2")},
                             {"status", "recorded"}, {"revision", 2}, {"created_at", "2030-05-05T10:00:00Z"},
                             {"updated_at", "2030-05-05T10:00:00Z"}};
    const auto refusal = [](const char *message) {
        return std::make_exception_ptr(PostgrestException(QString::fromUtf8(message), QStringLiteral("P0001")));
    };
    // A refusal ends in one of three rows. A successful fetch without an answer deletes the row, a
    // fetched answer replaces it (o2, revision 2), and a failed fetch restores the base. As this
    // is a first vote, the base is {"row":null}, so restoring it also leaves no row. The read-only
    // and timeout cases do not undo at all and keep o1 pending.
    const std::vector<Case> cases{
        {"stored", nullptr, false, std::nullopt, outbox::OutboxResult::Kind::done, "",
         R"({"inputs":{"choice":"o1"}}|pending|4)"},
        {"closed, nothing on the server", refusal("card_closed"), false, std::nullopt,
         outbox::OutboxResult::Kind::dropped, "poll_closed", ""},
        {"refused, the server's answer wins", refusal("stale_revision"), false, theirs,
         outbox::OutboxResult::Kind::dropped, "card_answer_dropped", R"({"inputs":{"choice":"o2"}}|synced|2)"},
        {"refused, no fetch: the base comes back", refusal("not_allowed"), true, std::nullopt,
         outbox::OutboxResult::Kind::dropped, "card_answer_dropped", ""},
        {"read-only organisation keeps the vote",
         std::make_exception_ptr(PostgrestException(QStringLiteral("org_read_only"), QStringLiteral("42501"))), false,
         std::nullopt, outbox::OutboxResult::Kind::permanent, "org_read_only", R"({"inputs":{"choice":"o1"}}|pending|1)"},
        {"no answer: tried again later", std::make_exception_ptr(TimeoutException()), false, std::nullopt,
         outbox::OutboxResult::Kind::transient, "", R"({"inputs":{"choice":"o1"}}|pending|1)"},
    };
    for (const Case &c : cases) {
        // The cases share one database, so all three tables are emptied first; a row left from the
        // case before would turn this vote into a changed one with another revision and base.
        await(db->customUpdate(QStringLiteral("DELETE FROM card_responses")));
        await(db->customUpdate(QStringLiteral("DELETE FROM outbox")));
        await(db->customUpdate(QStringLiteral("DELETE FROM messages")));
        addMessage(QStringLiteral("p1"), pollCardJson());
        await(interaction->respond(vote("o1"), QStringLiteral("p1"), std::nullopt));
        const auto queued = entries();
        ASSERT_EQ(queued.size(), 1u);
        // The replay runs once the entry left the table, as the queue does.
        await(db->customUpdate(QStringLiteral("DELETE FROM outbox")));
        // Set only now, after the vote was queued. Voting on a poll does not call the remote, so
        // these settings affect the replay alone.
        remote->failure = c.failure;
        remote->fetchFails = c.fetchFails;
        remote->mine = c.serverRow;
        // Built directly on the test's remote and database, without the providers, so the case
        // controls everything it sees.
        CardAnswerHandler handler(remote, db, NowFn([] { return kNow; }));
        const outbox::OutboxResult result = await(handler.replay(queued[0]));
        EXPECT_EQ(result.kind, c.kind) << c.name;
        // For a transient result the text comes from the outbox's general classification, not from
        // this handler, so it is not compared.
        if (c.kind != outbox::OutboxResult::Kind::transient) {
            EXPECT_EQ(result.text, QString::fromUtf8(c.text)) << c.name;
        }
        EXPECT_EQ(myRow(QStringLiteral("p1")), QString::fromUtf8(c.row)) << c.name;
    }
}

// Of the two drop reasons the handler gives, only the late vote gets a text. The same reason on
// another table stays silent too.
TEST(CardAnswerNotice, OnlyAVoteThatArrivedAfterThePollClosedIsShown) {
    const AppLocalizations &t = englishL10n();
    EXPECT_EQ(cardOutboxNoticeText(t, QStringLiteral("card_responses"), QStringLiteral("poll_closed")),
              QStringLiteral("This poll closed before your vote arrived."));
    EXPECT_FALSE(cardOutboxNoticeText(t, QStringLiteral("card_responses"), QStringLiteral("card_answer_dropped")));
    EXPECT_FALSE(cardOutboxNoticeText(t, QStringLiteral("messages"), QStringLiteral("poll_closed")));
}

// Compares the written text exactly, so a change in key order or a revision written as null would
// fail here.
TEST(CardAnswerPayload, KeysInOrderAndMalformedPayloadsRefused) {
    CardAnswerPayload p{QStringLiteral("m"), vote("o1"), std::nullopt};
    EXPECT_EQ(p.toJson().dump(), R"({"message_id":"m","answer":{"inputs":{"choice":"o1"}}})");
    // 2.9 is cut to 2, not rounded to 3.
    const CardAnswerPayload back = CardAnswerPayload::fromJson(local_db::JsonMap::parse(R"({"message_id":"m","answer":{},"revision":2.9})"));
    EXPECT_EQ(back.revision, 2);
    // A revision given as text is ignored and the payload stays valid, while a wrong type of
    // message_id or answer, as below, is refused.
    EXPECT_FALSE(CardAnswerPayload::fromJson(local_db::JsonMap::parse(R"({"message_id":"m","answer":{},"revision":"2"})")).revision);
    EXPECT_ANY_THROW(CardAnswerPayload::fromJson(local_db::JsonMap::parse(R"({"message_id":1,"answer":{}})")));
    EXPECT_ANY_THROW(CardAnswerPayload::fromJson(local_db::JsonMap::parse(R"({"message_id":"m","answer":[]})")));
}

// Watches a poll and an app's card side by side, as their answers reach the watch by different
// ways: the poll's through the stored row, the app card's failure through the overlay.
TEST_F(Answers, MyAnswerMergesTheRowItsOutboxErrorAndTheOverlay) {
    addMessage(QStringLiteral("poll"), pollCardJson());
    const QString app = QStringLiteral(
        R"({"v":1,"header":{"title":"Ship?"},"actions":[{"type":"button","id":"go","label":"Go"}]})");
    addMessage(QStringLiteral("app"), app, "app-1");
    std::unique_ptr<MyCardAnswerWatch> poll = interaction->watchMyAnswer(QStringLiteral("poll"));
    std::unique_ptr<MyCardAnswerWatch> card = interaction->watchMyAnswer(QStringLiteral("app"));
    // A watch has no value until its first query has finished. Waiting here keeps "not loaded yet"
    // apart from "loaded, no answer", which the next check is about.
    ASSERT_TRUE(test::processUntil([&] { return poll->hasValue() && card->hasValue(); }));
    EXPECT_FALSE(poll->value().has_value());
    online = false;
    await(interaction->respond(vote("o1"), QStringLiteral("poll"), std::nullopt));
    // The row was written when respond returned, but the watch hears of it through the event loop,
    // hence the wait.
    ASSERT_TRUE(test::processUntil([&] { return poll->value().has_value(); }));
    EXPECT_EQ(toString(poll->value()->status), QStringLiteral("MyCardAnswerStatus.pending"));
    EXPECT_EQ(poll->value()->answer, vote("o1"));
    // Offline an app's card fails at once, and its failed overlay shows until the next answer.
    EXPECT_EQ(codeOf(interaction->respond(QJsonObject{{"action", "go"}}, QStringLiteral("app"), std::nullopt)),
              QStringLiteral("offline"));
    // No wait is needed here: the overlay is in memory and already holds the failure when respond
    // throws.
    ASSERT_TRUE(card->value().has_value());
    EXPECT_EQ(toString(card->value()->status), QStringLiteral("MyCardAnswerStatus.failed"));
    EXPECT_EQ(card->value()->errorCode, QStringLiteral("offline"));
    // No row was ever stored for this card, so the failed answer is shown on revision 0.
    EXPECT_EQ(card->value()->revision, 0);
    // The connection is checked before the remote is called, so the offline attempt never got
    // there; the poll's vote went to the queue.
    EXPECT_TRUE(remote->calls.isEmpty());
    online = true;
    await(interaction->respond(QJsonObject{{"action", "go"}}, QStringLiteral("app"), std::nullopt));
    // The stored row must take the place of the failed overlay. The revision 4 and the missing
    // error code below show that nothing of the failure remains.
    ASSERT_TRUE(test::processUntil(
        [&] { return card->value() && card->value()->status == MyCardAnswerStatus::recorded; }));
    EXPECT_EQ(card->value()->revision, 4);
    EXPECT_FALSE(card->value()->errorCode.has_value());
}

// Both cards receive an answer, so the empty second list can only come from the card's visibility.
TEST_F(Answers, SharedAnswersOnlyForSharedCards) {
    addMessage(QStringLiteral("poll"), pollCardJson());
    await(interaction->respond(vote("o2"), QStringLiteral("poll"), std::nullopt));
    std::unique_ptr<SharedCardAnswersWatch> shared = interaction->watchSharedAnswers(QStringLiteral("poll"));
    // The list may first arrive empty, so the wait is for an entry, not just for a value.
    ASSERT_TRUE(test::processUntil([&] { return shared->hasValue() && !shared->value().isEmpty(); }));
    EXPECT_TRUE(shared->value().first().mine);
    QString hidden = pollCardJson();
    // Works on the card's compact JSON text, where "shared" in quotes occurs once, as the
    // visibility.
    hidden.replace(QStringLiteral("\"shared\""), QStringLiteral("\"anonymous\""));
    addMessage(QStringLiteral("anon"), hidden);
    await(interaction->respond(vote("o1"), QStringLiteral("anon"), std::nullopt));
    std::unique_ptr<SharedCardAnswersWatch> none = interaction->watchSharedAnswers(QStringLiteral("anon"));
    // Waits only for a value here: an empty list is the expected outcome, and waiting for content
    // would run into the time limit.
    ASSERT_TRUE(test::processUntil([&] { return none->hasValue(); }));
    EXPECT_TRUE(none->value().isEmpty());
}

// Read again on every change to the messages: a burst into a long history must not walk every
// message each time, only the few with a card.
TEST_F(Answers, TheWaitingAgentCardsReadOnlyTheMessagesWithACard) {
    auto run = [&](const char *sql, local_db::SqlArgs args = {}) {
        await(db->customUpdate(QString::fromUtf8(sql), std::move(args)));
    };
    // The app is an agent owned by the user, and the conversation below is the direct chat with
    // it, so its cards can wait for this user.
    run("INSERT INTO apps (id, org_id, name, kind, owner_user_id) VALUES ('agent', 'org', 'Helper', 'agent', ?)",
        {kMe});
    run("INSERT INTO conversations (id, org_id, kind, agent_app_id) VALUES ('dm', 'org', 'dm', 'agent')");
    // The recursive query counts from 1 to 3000 and adds one plain message for each number, giving
    // a long history without any card.
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO messages (id, "
        "org_id, conversation_id, app_id, agent_session_id, created_at, body) SELECT 'plain-' || i, 'org', 'dm', "
        "'agent', 's1', i, 'working on it' FROM n");
    const QString question = QStringLiteral(
        R"({"v":1,"header":{"title":"Which?"},"inputs":[{"type":"text_input","id":"q1","label":"Which?"}],
            "actions":[{"type":"submit"}]})");
    // Two messages with the same question. The second is marked as deleted and must not appear in
    // the result.
    for (const char *id : {"asks", "removed"}) {
        run("INSERT INTO messages (id, org_id, conversation_id, app_id, agent_session_id, created_at, card, "
            "deleted_at) VALUES (?, 'org', 'dm', 'agent', 's1', 4000, ?, ?)",
            {QString::fromLatin1(id), question,
             QString::fromLatin1(id) == QLatin1String("removed") ? local_db::SqlValue(qint64(5))
                                                                 : local_db::SqlValue(nullptr)});
    }

    // The plan is taken from the statement the watch uses, with its two parameters: the user and
    // the answer status "rejected".
    const QStringList plan = test::queryPlan(*db, agentCardRowsSql(), {kMe, QStringLiteral("rejected")});
    const QString shown = plan.join(QLatin1Char('\n'));
    EXPECT_TRUE(shown.contains(QStringLiteral("messages_card_idx"))) << shown.toStdString();
    // Finding the index in the plan is not enough, as another step could still scan the table.
    // This makes sure the messages, alias m, are read through that index alone.
    EXPECT_TRUE(test::walksOutside(plan, QStringLiteral("m"), QStringLiteral("messages_card_idx")).isEmpty())
        << shown.toStdString();

    std::unique_ptr<local_db::QueryWatch> watch = watchAgentCardRows(*db, kMe);
    ASSERT_TRUE(test::processUntil([&] { return watch->hasResult(); }));
    const QList<AgentCardRow> rows = agentCardRowsOf(*watch);
    // Of 3002 messages one remains: the plain ones have no card and "removed" is deleted.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.front().id, QStringLiteral("asks"));
}

// Two equal questions, one with a card_state that is no valid JSON. SQLite's JSON functions raise
// an error on such text, which could fail the query for every row, so the good card is here to
// show the others survive.
TEST_F(Answers, OneMalformedCardStateDoesNotEmptyTheWaitingSummary) {
    auto run = [&](const char *sql, local_db::SqlArgs args = {}) { await(db->customUpdate(QString::fromUtf8(sql), std::move(args))); };
    run("INSERT INTO apps (id, org_id, name, kind, owner_user_id) VALUES ('agent', 'org', 'Helper', 'agent', ?)", {kMe});
    run("INSERT INTO conversations (id, org_id, kind, agent_app_id) VALUES ('dm', 'org', 'dm', 'agent')");
    const QString question = QStringLiteral(
        R"({"v":1,"header":{"title":"Which?"},"inputs":[{"type":"text_input","id":"q1","label":"Which?"}],
            "actions":[{"type":"submit"}],"responses":{"closes_at":"2030-05-05T13:00:00Z"}})");
    for (const char *id : {"good", "bad"}) {
        run("INSERT INTO messages (id, org_id, conversation_id, app_id, agent_session_id, created_at, card, card_state) "
            "VALUES (?, 'org', 'dm', 'agent', 's1', 1, ?, ?)",
            {QString::fromLatin1(id), question,
             QString::fromLatin1(id) == QLatin1String("bad") ? local_db::SqlValue(QStringLiteral("{not json"))
                                                             : local_db::SqlValue(nullptr)});
    }
    std::unique_ptr<local_db::QueryWatch> watch = watchAgentCardRows(*db, kMe);
    ASSERT_TRUE(test::processUntil([&] { return watch->hasResult(); }));
    const QList<AgentCardRow> rows = agentCardRowsOf(*watch);
    // The broken row is kept, not filtered out.
    ASSERT_EQ(rows.size(), 2);
    // The function decides which apps count as the user's own agents, and the time decides which
    // cards are still open.
    const AgentCardsWaiting waiting =
        agentCardsWaitingFrom(rows, [](const QString &app) { return app == QLatin1String("agent"); }, kNow);
    // The unreadable state counts as not closed, so "bad" waits just like "good".
    EXPECT_EQ(waiting.messageIds, (QSet<QString>{"good", "bad"}));
    EXPECT_EQ(waiting.questionIds, waiting.messageIds);
    EXPECT_EQ(waiting.dmConversationIds, QSet<QString>{"dm"});
    // Both cards close at 13:00, an hour after kNow. The first check below asks at exactly that
    // moment, 3600 seconds later, and finds nothing waiting, so the closing instant itself already
    // counts as closed.
    EXPECT_EQ(waiting.nextClose, QDateTime(QDate(2030, 5, 5), QTime(13, 0), Qt::UTC));
    // Past its closing time, or another member's agent: nothing waits.
    EXPECT_TRUE(agentCardsWaitingFrom(rows, [](const QString &) { return true; }, kNow.addSecs(3600)).messageIds.isEmpty());
    EXPECT_TRUE(agentCardsWaitingFrom(rows, [](const QString &) { return false; }, kNow).messageIds.isEmpty());
}

}  // namespace
}  // namespace vantery::cards
