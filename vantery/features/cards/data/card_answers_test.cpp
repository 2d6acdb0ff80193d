// Votes on a member's poll written locally and queued; answers to app cards sent at once; and the
// replay of queued votes: the server's row written back, refusals undone.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "tests/support/task_helpers.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/features/cards/application/local_card_interaction.h"
#include "vantery/features/cards/data/card_answers.h"

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::cards {
namespace {

using test::await;

const QString kMe = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QDateTime kNow(QDate(2030, 5, 5), QTime(12, 0), Qt::UTC);

// Queues into the same database, in the caller's transaction, as the real queue does.
class TableOutbox final : public outbox::Outbox {
public:
    explicit TableOutbox(std::shared_ptr<local_db::OrgDatabase> db) : _db(std::move(db)) {}
    QCoro::Task<qint64> enqueue(outbox::OutboxOp op, QString entityId, QString entityTable, local_db::JsonMap payload,
                                std::optional<local_db::JsonMap> base, std::optional<QString> conversationId,
                                std::optional<qint64> dependsOn, local_db::Transaction *outer) override {
        local_db::DatabaseSession &session = outer ? static_cast<local_db::DatabaseSession &>(*outer) : *_db;
        auto inserting = outbox::insertOutboxEntry(session, op, entityId, entityTable, payload, base, conversationId,
                                                   dependsOn, kNow.toMSecsSinceEpoch() * 1000);
        const qint64 seq = co_await std::move(inserting);
        co_return seq;
    }
    QCoro::Task<void> retry(qint64) override { co_return; }
    QCoro::Task<void> discard(qint64, local_db::Transaction *) override { co_return; }
    outbox::OutboxSummary summary() const override { return {}; }

private:
    std::shared_ptr<local_db::OrgDatabase> _db;
};

class FakeRemote final : public CardAnswerRemote {
public:
    QCoro::Task<QJsonObject> respond(QJsonObject answer, QString id, QString messageId,
                                     std::optional<qint64> revision) override {
        calls << QStringLiteral("%1 %2 %3").arg(messageId, id.isEmpty() ? "-" : "id",
                                                 revision ? QString::number(*revision) : QStringLiteral("null"));
        if (failure) std::rethrow_exception(failure);
        QJsonObject row{{"id", id},           {"org_id", "org"},   {"conversation_id", "room"}, {"message_id", messageId},
                        {"user_id", kMe},     {"answer", answer},  {"status", "recorded"},     {"note", QJsonValue()},
                        {"revision", 4},      {"created_at", "2030-05-05T11:00:00Z"},
                        {"updated_at", "2030-05-05T12:00:01Z"}};
        co_return row;
    }
    QCoro::Task<std::optional<QJsonObject>> fetchMine(QString) override {
        if (fetchFails) throw TimeoutException();
        co_return mine;
    }
    QStringList calls;
    std::exception_ptr failure;
    bool fetchFails = false;
    std::optional<QJsonObject> mine;
};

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

QJsonObject vote(const char *option) { return QJsonObject{{"inputs", QJsonObject{{"choice", option}}}}; }

class Answers : public ::testing::Test {
protected:
    Answers() {
        executor = await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor, kMe);
        await(db->ensureOpen());
        queue = std::make_shared<TableOutbox>(db);
        interaction = std::make_shared<LocalCardInteraction>(db, queue, remote, kMe, [this] { return online; },
                                                             NowFn([] { return kNow; }));
    }
    void addMessage(const QString &id, const QString &card, const char *appId = nullptr, const char *state = nullptr,
                    bool deleted = false) {
        await(db->customUpdate(
            QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, created_at, card, app_id, "
                           "card_state, deleted_at) VALUES (?, 'org', 'room', 'someone', 1, ?, ?, ?, ?)"),
            {id, card, appId ? local_db::SqlValue(QString::fromUtf8(appId)) : local_db::SqlValue(nullptr),
             state ? local_db::SqlValue(QString::fromUtf8(state)) : local_db::SqlValue(nullptr),
             deleted ? local_db::SqlValue(qint64(5)) : local_db::SqlValue(nullptr)}));
    }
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
        const auto text = [](const local_db::SqlValue &v) {
            if (const auto *s = std::get_if<QString>(&v)) return *s;
            if (const auto *i = std::get_if<qint64>(&v)) return QString::number(*i);
            return QStringLiteral("null");
        };
        return text(r.rows[0][0]) + QLatin1Char('|') + text(r.rows[0][1]) + QLatin1Char('|') + text(r.rows[0][2]);
    }
    std::vector<outbox::OutboxEntry> entries() {
        const auto r = await(db->customSelect(QStringLiteral("SELECT * FROM outbox ORDER BY seq")));
        const local_db::$OutboxEntriesTable table;
        return outbox::outboxEntriesOf(table.mapAll(r));
    }

    std::shared_ptr<local_db::QueryExecutor> executor;
    std::shared_ptr<local_db::OrgDatabase> db;
    std::shared_ptr<TableOutbox> queue;
    std::shared_ptr<FakeRemote> remote = std::make_shared<FakeRemote>();
    bool online = true;
    std::shared_ptr<LocalCardInteraction> interaction;
};

TEST_F(Answers, AVoteIsStoredPendingAndQueuedAtOnceEvenOffline) {
    online = false;
    addMessage(QStringLiteral("p1"), pollCardJson());
    await(interaction->respond(vote("o1"), QStringLiteral("p1"), 7));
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
    await(db->customUpdate(QStringLiteral("UPDATE card_responses SET local_state = 'synced', revision = 3, "
                                          "fetched_at = 10, server_updated_at = 10 WHERE id = ?"),
                           {id}));
    await(db->customUpdate(QStringLiteral("DELETE FROM outbox")));
    await(interaction->respond(vote("o2"), QStringLiteral("p1"), std::nullopt));
    EXPECT_EQ(myRow(QStringLiteral("p1")), QStringLiteral(R"({"inputs":{"choice":"o2"}}|pending|3)"));
    const auto changed = entries();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].entityId, id);
    EXPECT_EQ(changed[0].payload.value("revision", -1), 3);
    EXPECT_EQ(QString::fromStdString((*changed[0].base)["row"]["answer"].dump()),
              QStringLiteral(R"({"inputs":{"choice":"o1"}})"));
}

TEST_F(Answers, RefusedBeforeWritingAnything) {
    addMessage(QStringLiteral("closed"), pollCardJson(), nullptr, R"({"closed_at":"2030-05-05T11:00:00Z","closed_by":"time"})");
    addMessage(QStringLiteral("due"), pollCardJson("2030-05-05T12:00:00Z"));  // closes exactly now
    addMessage(QStringLiteral("gone"), pollCardJson(), nullptr, nullptr, true);
    addMessage(QStringLiteral("plain"), QString());
    struct Case {
        const char *id;
        const char *code;
    };
    for (const Case &c : {Case{"closed", "card_closed"}, Case{"due", "card_closed"}, Case{"gone", "message_not_found"},
                          Case{"plain", "message_not_found"}, Case{"missing", "message_not_found"}}) {
        EXPECT_EQ(codeOf(interaction->respond(vote("o1"), QString::fromUtf8(c.id), std::nullopt)),
                  QString::fromUtf8(c.code))
            << c.id;
    }
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(myRow(QStringLiteral("due")).isEmpty());
}

TEST_F(Answers, AnAppsCardIsAnsweredOnlineAndNeedsAConnection) {
    // A "poll" card in an app's message counts as the app's card: answered at once, not queued.
    addMessage(QStringLiteral("a1"), pollCardJson(), "app-1");
    online = false;
    EXPECT_EQ(codeOf(interaction->respond(vote("o1"), QStringLiteral("a1"), std::nullopt)), QStringLiteral("offline"));
    online = true;
    remote->failure = std::make_exception_ptr(PostgrestException(QStringLiteral("card_closed"), QStringLiteral("P0001")));
    EXPECT_EQ(codeOf(interaction->respond(vote("o1"), QStringLiteral("a1"), std::nullopt)), QStringLiteral("card_closed"));
    remote->failure = nullptr;
    await(interaction->respond(vote("o2"), QStringLiteral("a1"), std::nullopt));
    EXPECT_EQ(remote->calls.last(), QStringLiteral("a1 id 0"));
    EXPECT_EQ(myRow(QStringLiteral("a1")), QStringLiteral(R"({"inputs":{"choice":"o2"}}|synced|4)"));
    EXPECT_TRUE(entries().empty());
}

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
    const QJsonObject theirs{{"id", "server-id"}, {"org_id", "org"}, {"conversation_id", "room"},
                             {"message_id", "p1"}, {"user_id", kMe}, {"answer", vote("o2")},
                             {"status", "recorded"}, {"revision", 2}, {"created_at", "2030-05-05T10:00:00Z"},
                             {"updated_at", "2030-05-05T10:00:00Z"}};
    const auto refusal = [](const char *message) {
        return std::make_exception_ptr(PostgrestException(QString::fromUtf8(message), QStringLiteral("P0001")));
    };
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
        await(db->customUpdate(QStringLiteral("DELETE FROM card_responses")));
        await(db->customUpdate(QStringLiteral("DELETE FROM outbox")));
        await(db->customUpdate(QStringLiteral("DELETE FROM messages")));
        addMessage(QStringLiteral("p1"), pollCardJson());
        await(interaction->respond(vote("o1"), QStringLiteral("p1"), std::nullopt));
        const auto queued = entries();
        ASSERT_EQ(queued.size(), 1u);
        // The replay runs once the entry left the table, as the queue does.
        await(db->customUpdate(QStringLiteral("DELETE FROM outbox")));
        remote->failure = c.failure;
        remote->fetchFails = c.fetchFails;
        remote->mine = c.serverRow;
        CardAnswerHandler handler(remote, db, NowFn([] { return kNow; }));
        const outbox::OutboxResult result = await(handler.replay(queued[0]));
        EXPECT_EQ(result.kind, c.kind) << c.name;
        if (c.kind != outbox::OutboxResult::Kind::transient) {
            EXPECT_EQ(result.text, QString::fromUtf8(c.text)) << c.name;
        }
        EXPECT_EQ(myRow(QStringLiteral("p1")), QString::fromUtf8(c.row)) << c.name;
    }
}

TEST(CardAnswerPayload, KeysInOrderAndMalformedPayloadsRefused) {
    CardAnswerPayload p{QStringLiteral("m"), vote("o1"), std::nullopt};
    EXPECT_EQ(p.toJson().dump(), R"({"message_id":"m","answer":{"inputs":{"choice":"o1"}}})");
    const CardAnswerPayload back = CardAnswerPayload::fromJson(local_db::JsonMap::parse(R"({"message_id":"m","answer":{},"revision":2.9})"));
    EXPECT_EQ(back.revision, 2);
    EXPECT_FALSE(CardAnswerPayload::fromJson(local_db::JsonMap::parse(R"({"message_id":"m","answer":{},"revision":"2"})")).revision);
    EXPECT_ANY_THROW(CardAnswerPayload::fromJson(local_db::JsonMap::parse(R"({"message_id":1,"answer":{}})")));
    EXPECT_ANY_THROW(CardAnswerPayload::fromJson(local_db::JsonMap::parse(R"({"message_id":"m","answer":[]})")));
}

}  // namespace
}  // namespace vantery::cards
