#include "vantery/core/supabase/session_refresh_guard.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>

#include "tests/support/stand_in_backend/stand_in_backend.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/supabase/auth_session.h"

namespace vantery {
namespace {

using test::StandInReply;
using test::StandInRequest;

// One text serves both sides: the guard's parseStored() and AuthSession::parse() read it. The
// access token is derived from the refresh token, so "rt-old" comes with "at-rt-old".
QString sessionText(const QString &refresh, const QString &user, qint64 expiresAt) {
    QJsonObject o{{"access_token", "at-" + refresh},
                  {"refresh_token", refresh},
                  {"expires_at", double(expiresAt)},
                  {"user", QJsonObject{{"id", user}}}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QCoro::Task<std::optional<QString>> ready(std::optional<QString> value) { co_return value; }

class SessionRefreshGuardTest : public ::testing::Test {
protected:
    SessionRefreshGuardTest() {
        // The callbacks capture the fixture and read its fields when called, so a test may change
        // stored or current after the guard is built.
        guard = std::make_shared<SessionRefreshGuard>(
            std::make_shared<QtHttpClient>(), [this] { return ready(stored); },
            [this]() -> std::optional<AuthSession> {
                if (!current) {
                    return std::nullopt;
                }
                return AuthSession::parse(*current, 0);
            });
    }
    HttpRequest refresh(const QString &token, const QString &grant = QStringLiteral("refresh_token")) {
        HttpRequest r;
        r.method = "POST";
        r.url = QUrl(server.url().toString() + QStringLiteral("/auth/v1/token?grant_type=") + grant);
        r.setHeader("Content-Type", "application/json");
        r.body = QJsonDocument(QJsonObject{{"refresh_token", token}}).toJson(QJsonDocument::Compact);
        return r;
    }
    // Tokens are listed from the start of the test, so a test looks at the last one or counts from
    // a size it noted earlier.
    QStringList sentTokens() const {
        QStringList out;
        for (const auto &r : server.requestsTo("POST", QStringLiteral("/auth/v1/token"))) {
            out.append(r.json().value(QLatin1String("refresh_token")).toString());
        }
        return out;
    }

    test::StandInBackend server;
    std::optional<QString> stored;
    std::optional<QString> current;
    std::shared_ptr<SessionRefreshGuard> guard;
};

TEST_F(SessionRefreshGuardTest, ANewerStoredSessionOfTheSameUserIsRefreshedInstead) {
    struct Case {
        const char *name;
        QString stored;
        QString expected;
    };
    // Memory holds rt-old of u1 with expiry 1000, so just the first case passes the checks in
    // newerStored(): same user, and 2000 is later than 1000. The others fail at one check and must
    // leave rt-old in place.
    const Case cases[] = {
        {"same user, later expiry", sessionText("rt-new", "u1", 2000), "rt-new"},
        {"other user", sessionText("rt-new", "u2", 2000), "rt-old"},
        {"same expiry", sessionText("rt-new", "u1", 1000), "rt-old"},
        {"earlier expiry", sessionText("rt-new", "u1", 500), "rt-old"},
        {"not JSON", "garbage", "rt-old"},
    };
    server.on("POST", QStringLiteral("/auth/v1/token"), StandInReply::json(200, QJsonObject{{"access_token", "x"}}));
    current = sessionText("rt-old", "u1", 1000);
    for (const auto &c : cases) {
        stored = c.stored;
        const HttpResponse answer = test::await(guard->send(refresh(QStringLiteral("rt-old"))));
        EXPECT_EQ(answer.status, 200) << c.name;
        EXPECT_EQ(sentTokens().last(), c.expected) << c.name;
    }
    // A refresh of a token that is not the in-memory session's is left alone.
    stored = sessionText("rt-new", "u1", 2000);
    // The stored session would qualify, but rt-other is not the token in memory, so newerStored()
    // stops before it reads the store.
    test::await(guard->send(refresh(QStringLiteral("rt-other"))));
    EXPECT_EQ(sentTokens().last(), QLatin1String("rt-other"));
}

TEST_F(SessionRefreshGuardTest, AnAlreadyUsedTokenGetsExactlyOneRetryWithTheStoredSession) {
    // Both body shapes of Auth: a text "code", and the older numeric "code" beside "error_code".
    const QJsonObject shapes[] = {
        QJsonObject{{"code", "refresh_token_already_used"}, {"msg", "used"}},
        QJsonObject{{"code", 400}, {"error_code", "refresh_token_already_used"}, {"msg", "used"}},
    };
    for (const QJsonObject &body : shapes) {
        SCOPED_TRACE(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString());
        // Requests of the first body shape are still recorded: the count is 0 in the first pass
        // and 2 in the second.
        const qsizetype before = sentTokens().size();
        current = sessionText("rt-old", "u1", 1000);
        // Equal expiries keep newerStored() from swapping beforehand, so rt-old goes out first and
        // rt-stored has to come from the retry.
        stored = sessionText("rt-stored", "u1", 1000);
        server.on("POST", QStringLiteral("/auth/v1/token"), StandInReply::json(400, body));
        const HttpResponse answer = test::await(guard->send(refresh(QStringLiteral("rt-old"))));
        // The second answer is returned as it is, and nothing follows it.
        EXPECT_EQ(answer.status, 400);
        // Both sends get the same refusal, so a guard that kept on retrying would show a third
        // token here.
        EXPECT_EQ(sentTokens().mid(before), (QStringList{"rt-old", "rt-stored"}));
    }

    // "not found" given only as error_code is definitive too; another user's session is not tried.
    const qsizetype before = sentTokens().size();
    // Memory still holds u1, so sameUser() is false for u2 and the count rises by one, not two.
    stored = sessionText("rt-stored", "u2", 1000);
    server.on("POST", QStringLiteral("/auth/v1/token"),
              StandInReply::json(400, QJsonObject{{"error_code", "refresh_token_not_found"}}));
    const HttpResponse second = test::await(guard->send(refresh(QStringLiteral("rt-old"))));
    EXPECT_EQ(second.status, 400);
    EXPECT_EQ(sentTokens().size(), before + 1);
}

TEST_F(SessionRefreshGuardTest, A4xxWithoutAnAuthCodeBecomesAnHttpClientError) {
    current = sessionText("rt-old", "u1", 1000);
    // The replies fail codeOf() in different ways: 429 and 409 are not among its statuses,
    // whatever the body says; the 403 body is not JSON; the 400 object has no code.
    const std::pair<int, StandInReply> failing[] = {
        {429, StandInReply::json(429, QJsonObject{{"code", "over_request_rate_limit"}})},
        {403, StandInReply::text(403, "<html><body>blocked</body></html>", "text/html")},
        {400, StandInReply::json(400, QJsonObject{{"message", "no code"}})},
        {409, StandInReply::json(409, QJsonObject{{"code", "conflict"}})},
    };
    for (const auto &[status, reply] : failing) {
        server.on("POST", QStringLiteral("/auth/v1/token"), reply);
        try {
            test::await(guard->send(refresh(QStringLiteral("rt-old"))));
            ADD_FAILURE() << status;
        } catch (const HttpClientException &e) {
            EXPECT_EQ(e.message, QStringLiteral("refresh answered %1 without an Auth error code").arg(status));
            // The exception must not carry the query string of the refresh URL.
            EXPECT_FALSE(e.uri.contains(QLatin1Char('?')));
        }
    }
    // 5xx answers pass through.
    server.on("POST", QStringLiteral("/auth/v1/token"), StandInReply::text(500, "oops"));
    EXPECT_EQ(test::await(guard->send(refresh(QStringLiteral("rt-old")))).status, 500);
}

// A request the service refuses for its token (401 outside Auth) is told, for the session to be
// checked; Auth's own refusals, other failures and answers are not.
TEST_F(SessionRefreshGuardTest, ARequestRefusedForItsTokenIsTold) {
    int told = 0;
    // The fixture's guard has no Refused callback, so this test builds its own with a counter. No
    // session is needed, as a refusal is judged by status and path.
    auto guarded = std::make_shared<SessionRefreshGuard>(
        std::make_shared<QtHttpClient>(), [this] { return ready(stored); },
        []() -> std::optional<AuthSession> { return std::nullopt; }, [&told] { ++told; });
    struct Case {
        const char *name;
        QByteArray method;
        QString path;
        int status;
        bool tells;
    };
    // The token path here has no grant_type, so it is not taken as a refresh; it goes through the
    // plain branch, where the Auth path keeps the 401 from being told.
    const Case cases[] = {
        {"a sync read refused with PGRST301", "GET", QStringLiteral("/rest/v1/messages"), 401, true},
        {"an upload refused", "POST", QStringLiteral("/storage/v1/object/files/a"), 401, true},
        {"a wrong password", "POST", QStringLiteral("/auth/v1/token"), 401, false},
        {"a row not allowed", "GET", QStringLiteral("/rest/v1/pages"), 403, false},
        {"an answer", "GET", QStringLiteral("/rest/v1/orgs"), 200, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.on(c.method, c.path,
                  StandInReply::json(c.status, QJsonObject{{"code", "PGRST301"}, {"message", "JWT expired"}}));
        HttpRequest r;
        r.method = c.method;
        r.url = QUrl(server.url().toString() + c.path);
        // The counter runs on over the cases, so the rise within one case is compared: 1 or 0.
        const int before = told;
        EXPECT_EQ(test::await(guarded->send(r)).status, c.status);
        EXPECT_EQ(told - before, c.tells ? 1 : 0);
    }
}

TEST_F(SessionRefreshGuardTest, OtherRequestsPassUntouched) {
    // With these sessions a real refresh would be swapped to rt-new, and the 400 without a code
    // would make it throw. The password grant must meet neither.
    current = sessionText("rt-old", "u1", 1000);
    stored = sessionText("rt-new", "u1", 2000);
    server.on("POST", QStringLiteral("/auth/v1/token"), StandInReply::json(400, QJsonObject{{"message", "bad"}}));
    HttpRequest password = refresh(QStringLiteral("rt-old"), QStringLiteral("password"));
    password.body = QByteArray(R"({"email":"a@b.c","password":"pw"})");
    const HttpResponse answer = test::await(guard->send(password));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(server.requests().last().body, QByteArray(R"({"email":"a@b.c","password":"pw"})"));
}

}  // namespace
}  // namespace vantery
