// The stand-in's card_respond refuses what the service refuses: a read-only organisation, a
// missing second factor, callers outside the card's audience (another member's agent included),
// guests where the card admits none, closed cards, a second answer to a card answered once, and
// an answer id that is taken.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QUuid>

#include "tests/support/stand_in_backend/world_client.h"
#include "vantery/core/errors/backend_exceptions.h"

namespace vantery {
namespace {

using test::kGeneralId;
using test::kOrgId;

// Drawn once for each card and, as the default argument of `answer`, evaluated afresh on each call
// that names no id. Two answers therefore clash on their id only where a test passes the same one
// on purpose.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Cards are written straight into the backend's world, while answers go through a client and
// card_respond, so the procedure under test is the only step that can refuse. GoogleTest builds a
// new fixture for each test, so rows written by one do not reach the next.
class StandInCardRespond : public ::testing::Test {
protected:
    // The seed has to supply the accounts that answer and the conversations the cards are put in,
    // since the test creates neither.
    test::WorldBackend backend{test::orgWorldSeed()};

    // `responses` is stored unchanged as the card's response settings, so each case states only
    // the setting it is about and {} states none. A null `session` means that the card was not
    // asked by an agent session. The returned id is the one to pass to `answer`.
    QString card(QJsonObject responses, const QString &conversation = kGeneralId, QJsonValue session = QJsonValue::Null) {
        const QString id = newId();
        backend.world().insert(
            QStringLiteral("messages"),
            QJsonObject{{QStringLiteral("id"), id},
                        {QStringLiteral("org_id"), kOrgId},
                        {QStringLiteral("conversation_id"), conversation},
                        {QStringLiteral("app_id"), QStringLiteral("app-1")},
                        {QStringLiteral("agent_session_id"), session},
                        {QStringLiteral("kind"), QStringLiteral("text")},
                        {QStringLiteral("body"), QStringLiteral("Ship it?")},
                        {QStringLiteral("card"),
                         QJsonObject{{QStringLiteral("v"), 1},
                                     {QStringLiteral("header"), QJsonObject{{QStringLiteral("title"), QStringLiteral("Ship it?")}}},
                                     {QStringLiteral("actions"),
                                      QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("button")},
                                                             {QStringLiteral("id"), QStringLiteral("yes")},
                                                             {QStringLiteral("label"), QStringLiteral("Yes")}}}},
                                     {QStringLiteral("responses"), responses}}}});
        return id;
    }
    // The refusal's message, or "ok".
    QString answer(const char *email, const char *password, const QString &message, QString id = newId()) {
        // A new client is built for each call, so when Bob answers twice the second refusal has to
        // come from what the backend stored, not from anything the first client remembered.
        test::WorldClient who(backend, QString::fromLatin1(email), QString::fromLatin1(password));
        try {
            test::await(who.client->rpc(QStringLiteral("card_respond"),
                                        QJsonObject{{QStringLiteral("p_message_id"), message},
                                                    {QStringLiteral("p_answer"), QJsonObject{{QStringLiteral("action"), QStringLiteral("yes")}}},
                                                    {QStringLiteral("p_revision"), QJsonValue::Null},
                                                    {QStringLiteral("p_id"), id}}));
            return QStringLiteral("ok");
        } catch (const PostgrestException &e) {
            // Only the message is compared, not the code or the status. An exception of another
            // type is not caught here, so it fails the test instead of passing for a refusal.
            return e.message;
        }
    }
    // The flag stays set for every later call in the same test until it is set back.
    void setOrg(const char *field, bool on) {
        backend.world().update(QStringLiteral("orgs"), kOrgId, QJsonObject{{QString::fromLatin1(field), on}});
    }
};

// One world runs through all the steps, so their order matters: the taken id needs an earlier
// accepted answer, the guest needs her membership first, and the organisation flags come last
// because they bear on every card.
TEST_F(StandInCardRespond, RefusesWhatTheServiceRefuses) {
    // No mode is given here, and the second answer is refused. The card with mode "changeable"
    // below differs in that setting alone and takes both.
    const QString once = card({});
    EXPECT_EQ(answer("bob@example.test", "bob-pass-1", once), QStringLiteral("ok"));
    EXPECT_EQ(answer("bob@example.test", "bob-pass-1", once), QStringLiteral("already_answered"));
    // Buttons are tallied by their id.
    EXPECT_EQ(backend.world().row(QStringLiteral("messages"), once)->value(QLatin1String("card_state")).toObject()
                  .value(QLatin1String("counts")).toObject().value(QLatin1String("yes")).toInt(), 1);
    const QString changeable = card({{QStringLiteral("mode"), QStringLiteral("changeable")}});
    EXPECT_EQ(answer("bob@example.test", "bob-pass-1", changeable), QStringLiteral("ok"));
    EXPECT_EQ(answer("bob@example.test", "bob-pass-1", changeable), QStringLiteral("ok"));

    // Reads an id stored by the answers above; with no response stored yet, first() would have
    // nothing to return. Alice uses it on a new card she has not answered, so the id is the only
    // thing that can clash.
    const QString taken = backend.world().rows(QStringLiteral("card_responses")).first().value(QLatin1String("id")).toString();
    EXPECT_EQ(answer("alice@example.test", "alice-pass-1", card({}), taken), QStringLiteral("id_taken"));

    // A closing time this far back has passed whatever the clock of the machine says.
    const QString closed = card({{QStringLiteral("closes_at"), QStringLiteral("2001-01-01T00:00:00Z")}});
    EXPECT_EQ(answer("bob@example.test", "bob-pass-1", closed), QStringLiteral("card_closed"));
    // Bob is not in the board channel; the guest may not answer a card closed to guests.
    EXPECT_EQ(answer("bob@example.test", "bob-pass-1", card({}, test::kBoardId)), QStringLiteral("message_not_found"));
    // Puts the guest in the channel first, so that the refusal expected below is about the card's
    // guests setting and not about a conversation she is not in.
    backend.world().insert(QStringLiteral("conversation_members"),
                           QJsonObject{{QStringLiteral("conversation_id"), kGeneralId},
                                       {QStringLiteral("org_id"), kOrgId},
                                       {QStringLiteral("user_id"), QStringLiteral("44444444-4444-4444-8444-444444444444")},
                                       {QStringLiteral("role"), QStringLiteral("member")}});
    EXPECT_EQ(answer("gina@example.test", "gina-pass-1", card({{QStringLiteral("guests"), false}})),
              QStringLiteral("guests_not_allowed"));

    // An agent's card waits for its owner alone.
    backend.world().insert(QStringLiteral("apps"),
                           QJsonObject{{QStringLiteral("id"), QStringLiteral("a9e00000-0000-4000-8000-000000000001")},
                                       {QStringLiteral("org_id"), kOrgId},
                                       {QStringLiteral("name"), QStringLiteral("Alice's agent")},
                                       {QStringLiteral("kind"), QStringLiteral("agent")},
                                       {QStringLiteral("owner_user_id"), test::kAliceId}});
    // The cards keep "app-1" as their own app_id, so the way to the owner runs through the
    // session: the message's agent_session_id names this row, its app_id names the app above, and
    // that app's owner_user_id is Alice.
    backend.world().insert(
        QStringLiteral("agent_sessions"),
        QJsonObject{{QStringLiteral("id"), QStringLiteral("5e550000-0000-4000-8000-000000000001")},
                    {QStringLiteral("app_id"), QStringLiteral("a9e00000-0000-4000-8000-000000000001")},
                    {QStringLiteral("org_id"), kOrgId},
                    {QStringLiteral("status"), QStringLiteral("active")}});
    // Bob tries first, so this also shows that a refused answer does not use up the card for
    // Alice.
    const QString question = card({}, kGeneralId, QStringLiteral("5e550000-0000-4000-8000-000000000001"));
    EXPECT_EQ(answer("bob@example.test", "bob-pass-1", question), QStringLiteral("not_allowed"));
    EXPECT_EQ(answer("alice@example.test", "alice-pass-1", question), QStringLiteral("ok"));

    setOrg("two_factor_required", true);
    EXPECT_EQ(answer("bob@example.test", "bob-pass-1", card({})), QStringLiteral("two_factor_required"));
    // Cleared before the next flag is set, so that the last refusal can come from read_only alone
    // and does not depend on which of the two is looked at first.
    setOrg("two_factor_required", false);
    setOrg("read_only", true);
    EXPECT_EQ(answer("bob@example.test", "bob-pass-1", card({})), QStringLiteral("org_read_only"));
}

}  // namespace
}  // namespace vantery
