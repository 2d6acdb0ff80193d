// Closing polls against the stand-in backend: who may close, the error texts, and the closed state
// written into the local message before any sync.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QUuid>

#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/cards/card_state.h"
#include "vantery/features/polls/data/poll_data.h"
#include "vantery/features/polls/domain/poll_draft.h"

// Runs poll closing through PollActions and SupabasePollRemote with two clients on one test
// backend, and checks how failures become user texts. The poll is created on the backend, a row
// with the same id is inserted into an in-memory database, and a successful close must write the
// returned state into that row. The last test skips backend and database and hands exceptions
// straight to pollCloseException.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::polls {
namespace {

using test::await;

// The caller picks the id, so the same one can be used for the local row. A refusal by the backend
// comes out of await as an exception, which the caller has to catch.
QJsonObject createPoll(SupabaseClient &client, const QString &id) {
    const QJsonObject params{{"p_conversation_id", test::kGeneralId},
                             {"p_question", "Lunch?"},
                             {"p_options", QJsonArray{"Tea", "Coffee"}},
                             {"p_multiple", false},
                             {"p_anonymous", false},
                             {"p_results", "live"},
                             {"p_guests", true},
                             {"p_id", id}};
    return await(client.rpc(QStringLiteral("create_poll"), params)).toObject();
}

class PollClosing : public ::testing::Test {
protected:
    // The database is built on the executor and must be open before a test runs its first
    // statement on it.
    PollClosing() {
        executor = await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor, test::kAliceId);
        await(db->ensureOpen());
    }
    // The remote keeps a raw pointer to the client, so `who` must outlive the returned actions.
    // `database` may be null, which gives actions with no local row to write to.
    PollActions actionsOf(test::WorldClient &who, std::shared_ptr<local_db::OrgDatabase> database) {
        SupabaseClient *client = who.client.get();
        auto remote = std::make_shared<SupabasePollRemote>([client] { return client; }, RequestLimits());
        return PollActions(remote, std::move(database));
    }
    // Needs an existing row, since at(0) is taken without a check. A NULL card_state does not hold
    // a QString and comes back as an empty string, so empty means that no state has been stored.
    QString localState(const QString &id) {
        const auto result = await(db->customSelect(QStringLiteral("SELECT card_state FROM messages WHERE id = ?"), {id}));
        const auto *text = std::get_if<QString>(&result.rows.at(0)[0]);
        return text ? *text : QString();
    }

    // Declared before the clients because members are built in this order and both clients take
    // the backend in their initialisers. They are also destroyed before it.
    test::WorldBackend backend{test::orgWorldSeed()};
    test::WorldClient alice{backend, test::aliceEmail(), QStringLiteral("alice-pass-1")};
    test::WorldClient bob{backend, test::bobEmail(), QStringLiteral("bob-pass-1")};
    std::shared_ptr<local_db::QueryExecutor> executor;
    std::shared_ptr<local_db::OrgDatabase> db;
};

TEST_F(PollClosing, OnlyTheSenderClosesAndTheReturnedStateLandsInTheLocalRow) {
    // Shared by the backend's poll and the local row; closing can only reach the row if the two
    // ids agree.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject row;
    try {
        row = createPoll(*alice.client, id);
    } catch (const std::exception &e) {
        FAIL() << "create_poll: " << AppException::from(std::current_exception())->toString().toStdString();
    }
    EXPECT_EQ(row.value("card").toObject().value("source").toString(), QStringLiteral("poll"));
    // Everyone reads the text the sender's app shows before the backend answers.
    EXPECT_EQ(row.value("body").toString(), pollFallback(QStringLiteral("Lunch?")));
    // The row must exist before Alice closes. card_state is left out, so localState starts out
    // empty.
    await(db->customUpdate(QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, created_at, card) "
                                          "VALUES (?, ?, ?, 1, ?)"),
                           {id, test::kGeneralId, test::kAliceId, QStringLiteral("{}")}));

    // Bob gets no database, so his attempt can only be judged by the error he receives.
    PollActions bobs = actionsOf(bob, nullptr);
    try {
        await(bobs.close(id));
        // Reached only when close returns normally; the refusal jumps to the handler.
        FAIL() << "another member closed the poll";
    } catch (const AppException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("not_allowed"));
        EXPECT_EQ(e.message(), QStringLiteral("Only the person who made this poll can close it."));
    }
    // Still empty after the refusal, so the state read further down can only come from Alice's
    // close.
    EXPECT_EQ(localState(id), QString());

    PollActions alices = actionsOf(alice, db);
    try {
        await(alices.close(id));
    } catch (const AppException &e) {
        FAIL() << e.toString().toStdString();
    }
    // Read back from the database rather than from what close returns, which shows that the state
    // was really stored and parses as a CardState.
    const auto stored = CardState::fromJson(QJsonDocument::fromJson(localState(id).toUtf8()).object());
    ASSERT_TRUE(stored.has_value()) << localState(id).toStdString();
    EXPECT_TRUE(stored->closedAt.has_value());
    EXPECT_EQ(stored->closedBy, test::kAliceId);
}

// Two different backend refusals share one text and code, so a message that is not found reads
// like one that belongs to somebody else.
TEST(PollCloseException, MapsFailuresToTheirTexts) {
    // Errors are held as exception_ptr because that is what pollCloseException takes, and it lets
    // one table hold unrelated exception types.
    const struct {
        std::exception_ptr error;
        QString code;
        QString text;
    } cases[] = {
        {std::make_exception_ptr(TimeoutException(QStringLiteral("No answer"), std::chrono::milliseconds(30000))),
         "offline", "Closing a poll needs a connection."},
        {std::make_exception_ptr(PostgrestException("not_allowed", QStringLiteral("42501"))), "not_allowed",
         "Only the person who made this poll can close it."},
        {std::make_exception_ptr(PostgrestException("message_not_found", QStringLiteral("P0002"))), "not_allowed",
         "Only the person who made this poll can close it."},
    };
    for (const auto &c : cases) {
        const AppException mapped = pollCloseException(c.error);
        EXPECT_EQ(mapped.code(), c.code);
        EXPECT_EQ(mapped.message(), c.text);
        EXPECT_FALSE(mapped.isServer());
    }
    // The read-only organisation keeps its own wording.
    const AppException readOnly =
        pollCloseException(std::make_exception_ptr(PostgrestException("org_read_only", QStringLiteral("42501"))));
    // This error carries the same "42501" as the not_allowed case above and differs only in its
    // message, so the mapping cannot go by that code alone.
    EXPECT_NE(readOnly.code(), QStringLiteral("not_allowed"));
    EXPECT_NE(readOnly.message(), QStringLiteral("Only the person who made this poll can close it."));
}

}  // namespace
}  // namespace vantery::polls
