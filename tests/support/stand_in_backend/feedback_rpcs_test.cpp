// The stand-in's feedback procedures refuse what the service refuses (non-members, guests, a
// configuration that is missing or switched off, files that are not the caller's own) and file
// a report once however often it is sent.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QUuid>

#include "tests/support/stand_in_backend/world_client.h"
#include "vantery/core/errors/backend_exceptions.h"

namespace vantery {
namespace {

using test::kGeneralId;
using test::kOrgId;

// Without braces, so that the id compares equal as text to the one the answer carries back.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Each test gets a backend of its own from the same seed, so the configurations, files and
// messages one test inserts do not reach the next.
class StandInFeedback : public ::testing::Test {
protected:
    test::WorldBackend backend{test::orgWorldSeed()};

    // Adds a row on every call instead of changing the one there, so a test that needs another
    // status later updates the row it has. The tests count cards in the general channel because
    // channel_id names it.
    void configure(const QString &status) {
        backend.world().insert(QStringLiteral("feedback_orgs"),
                               QJsonObject{{QStringLiteral("id"), newId()},
                                           {QStringLiteral("org_id"), kOrgId},
                                           {QStringLiteral("app_id"), QStringLiteral("feedback-app")},
                                           {QStringLiteral("channel_id"), kGeneralId},
                                           {QStringLiteral("status"), status}});
    }
    // A report that is accepted once the configuration is active, so a refusal case needs to spoil
    // just one thing. The id is a parameter because it is what makes two submissions the same
    // report.
    QJsonObject report(const QString &id, QJsonValue files = QJsonValue::Null) {
        return QJsonObject{{QStringLiteral("p_id"), id},
                           {QStringLiteral("p_org"), kOrgId},
                           {QStringLiteral("p_kind"), QStringLiteral("bug")},
                           {QStringLiteral("p_title"), QStringLiteral("Crash on start")},
                           {QStringLiteral("p_description"), QStringLiteral("It crashes.")},
                           {QStringLiteral("p_severity"), QStringLiteral("minor")},
                           {QStringLiteral("p_device"), QJsonObject{{QStringLiteral("app"), QStringLiteral("1.0.0")}}},
                           {QStringLiteral("p_steps"), QJsonValue::Null},
                           {QStringLiteral("p_files"), files},
                           {QStringLiteral("p_source"), QStringLiteral("settings")},
                           {QStringLiteral("p_source_message_id"), QJsonValue::Null}};
    }
    // The refusal's message, or "ok" with the answer's id.
    QString submit(const char *email, const char *password, const QJsonObject &params) {
        // A client per call lets one test speak for several people in turn.
        test::WorldClient who(backend, QString::fromLatin1(email), QString::fromLatin1(password));
        try {
            const QJsonValue answer = test::await(who.client->rpc(QStringLiteral("feedback_submit"), params));
            return QStringLiteral("ok ") + answer.toObject().value(QLatin1String("id")).toString();
        } catch (const PostgrestException &e) {
            // Only a refusal by the procedure becomes text; another exception leaves the helper
            // and fails the test. The "ok " prefix keeps an accepted answer from being taken for a
            // refusal code.
            return e.message;
        }
    }
    // Cards are told from ordinary messages by a string app_id, which the board message inserted
    // below does not have; each row adds 1 or 0.
    int cardsIn(const QString &conversation) {
        int n = 0;
        for (const QJsonObject &m : backend.world().rows(QStringLiteral("messages"))) {
            n += m.value(QLatin1String("conversation_id")) == conversation && m.value(QLatin1String("app_id")).isString();
        }
        return n;
    }
};

TEST_F(StandInFeedback, RefusesWhatTheServiceRefuses) {
    // The file is ready, small and in the same organisation, so what is left to refuse when Alice
    // names it is that Bob uploaded it.
    const QString bobFile = newId();
    backend.world().insert(QStringLiteral("files"),
                           QJsonObject{{QStringLiteral("id"), bobFile},
                                       {QStringLiteral("org_id"), kOrgId},
                                       {QStringLiteral("uploaded_by"), test::kBobId},
                                       {QStringLiteral("content_type"), QStringLiteral("image/png")},
                                       {QStringLiteral("size_bytes"), 10},
                                       {QStringLiteral("status"), QStringLiteral("ready")}});
    // Three states are gone through in order on one backend: no configuration row, a row switched
    // off, then the same row made active for the cases below.
    EXPECT_EQ(submit("alice@example.test", "alice-pass-1", report(newId())), QStringLiteral("feedback_unavailable"));
    configure(QStringLiteral("off_by_org"));
    EXPECT_EQ(submit("alice@example.test", "alice-pass-1", report(newId())), QStringLiteral("feedback_off"));
    backend.world().update(QStringLiteral("feedback_orgs"), backend.world().rows(QStringLiteral("feedback_orgs")).first()
                                                                .value(QLatin1String("id")).toString(),
                           QJsonObject{{QStringLiteral("status"), QStringLiteral("active")}});
    struct Case {
        const char *what, *email, *password;
        QJsonObject params;
        QString answer;
    };
    // Valid but for its title, so the refusal can be put down to that alone.
    QJsonObject shortTitle = report(newId());
    shortTitle.insert(QStringLiteral("p_title"), QStringLiteral("ab"));
    // A message of a channel Bob is not in reads as one that is not there.
    const QString boardMessage = newId();
    backend.world().insert(QStringLiteral("messages"),
                           QJsonObject{{QStringLiteral("id"), boardMessage},
                                       {QStringLiteral("org_id"), kOrgId},
                                       {QStringLiteral("conversation_id"), test::kBoardId},
                                       {QStringLiteral("sender_id"), test::kAliceId},
                                       {QStringLiteral("kind"), QStringLiteral("text")},
                                       {QStringLiteral("body"), QStringLiteral("board only")}});
    // A new report id each time, so that no case can be answered as a replay of another.
    const auto naming = [&](const QString &message) {
        QJsonObject r = report(newId());
        r.insert(QStringLiteral("p_source_message_id"), message);
        return r;
    };
    const std::vector<Case> cases{
        {"a guest", "gina@example.test", "gina-pass-1", report(newId()), "feedback_guest"},
        {"not a member", "carol@example.test", "carol-pass-1", report(newId()), "not_allowed"},
        {"a colleague's file", "alice@example.test", "alice-pass-1", report(newId(), QJsonArray{bobFile}),
         "invalid_files"},
        {"a two-letter title", "alice@example.test", "alice-pass-1", shortTitle, "invalid_title"},
        {"a message of a channel he is not in", "bob@example.test", "bob-pass-1", naming(boardMessage),
         "source_message_invalid"},
        {"a message that is not there", "bob@example.test", "bob-pass-1", naming(newId()), "source_message_invalid"},
    };
    // Answers are compared whole, so an accepted report, which reads "ok " and its id, fails its
    // case. The last two cases expect the same code, which keeps from Bob whether the message
    // exists.
    for (const Case &c : cases) EXPECT_EQ(submit(c.email, c.password, c.params), c.answer) << c.what;
    EXPECT_EQ(cardsIn(kGeneralId), 0) << "a refused report posts nothing";
}

TEST_F(StandInFeedback, FilesAReportOncePerId) {
    configure(QStringLiteral("active"));
    const QString id = newId();
    // The same id from the same person gives the same answer twice but a single card; from Bob it
    // is a conflict and not a replay, though the rest of the report is equal.
    EXPECT_EQ(submit("alice@example.test", "alice-pass-1", report(id)), QStringLiteral("ok ") + id);
    EXPECT_EQ(submit("alice@example.test", "alice-pass-1", report(id)), QStringLiteral("ok ") + id) << "a replay";
    EXPECT_EQ(cardsIn(kGeneralId), 1);
    EXPECT_EQ(submit("bob@example.test", "bob-pass-1", report(id)), QStringLiteral("idempotency_conflict"));
}

}  // namespace
}  // namespace vantery
