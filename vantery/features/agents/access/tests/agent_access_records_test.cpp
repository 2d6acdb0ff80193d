// Agent access records read what the service sends and fail where a wrong answer would mislead:
// a limit that is no list, a call without its time. Scopes widen to what they imply, names are
// checked in UTF-16 units, refusals map by exact wire code, and the set-up snippet is valid JSON
// whatever the address holds.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/features/agents/access/data/agent_access_repository.h"
#include "vantery/features/agents/access/domain/agent_token_rules.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {
namespace {

// Feeds hand-built JSON to the record parsers and checks the parsed values as well as the answers
// they refuse with AgentAccessAnswerError. The other tests call plain functions for expiry, error
// mapping, scopes, names, request parameters and the set-up snippet, so nothing here needs a
// container or an event loop. tokenJson() supplies a minimal token that parses, and a test adds or
// replaces single fields, so a failure points at the field it set. Tables of cases put the values
// on both sides of a boundary next to each other.
QJsonObject tokenJson(QJsonObject extra = {}) {
    QJsonObject t{{QStringLiteral("id"), QStringLiteral("t1")}, {QStringLiteral("user_id"), QStringLiteral("u1")}};
    for (auto it = extra.begin(); it != extra.end(); ++it) t.insert(it.key(), it.value());
    return t;
}

// The defaults differ by field: an unreadable enabled falls back to off, while an absent
// sessions_enabled means on and takes an explicit false to turn off.
TEST(AgentAccessRecords, StatusReadsOnlyExactValues) {
    const AgentAccessStatus s = AgentAccessStatus::fromJson({{QStringLiteral("enabled"), QStringLiteral("true")},
                                                             {QStringLiteral("can_manage"), true},
                                                             {QStringLiteral("updated_at"), QStringLiteral("2026-01-10T09:00:00Z")}});
    EXPECT_FALSE(s.enabled) << "a text is not the value true";
    EXPECT_TRUE(s.canManage);
    EXPECT_TRUE(s.sessionsEnabled) << "absent means on";
    EXPECT_TRUE(s.updatedAt.has_value());
    EXPECT_FALSE(AgentAccessStatus::fromJson({{QStringLiteral("sessions_enabled"), false}}).sessionsEnabled);
    // A wrong type is not passed over in every field: a number in updated_by fails the whole
    // record, unlike the text in enabled above.
    EXPECT_THROW(AgentAccessStatus::fromJson({{QStringLiteral("updated_by"), 7}}), AgentAccessAnswerError);
}

TEST(AgentAccessRecords, TokensAndTheirLimits) {
    const AgentToken bare = AgentToken::fromJson(tokenJson());
    // With no status sent, the token reads as revoked, so an incomplete answer does not present it
    // as usable.
    EXPECT_EQ(bare.status, AgentTokenStatus::revoked);
    EXPECT_EQ(bare.kind, AgentTokenKind::pat);
    EXPECT_FALSE(bare.projectIds.has_value());
    EXPECT_EQ(AgentToken::fromJson(tokenJson({{QStringLiteral("kind"), QStringLiteral("session")}})).kind, AgentTokenKind::session);
    // The kind is compared with its case, so "Session" is an unknown kind and falls back to pat.
    EXPECT_EQ(AgentToken::fromJson(tokenJson({{QStringLiteral("kind"), QStringLiteral("Session")}})).kind, AgentTokenKind::pat);
    EXPECT_EQ(AgentToken::fromJson(tokenJson({{QStringLiteral("status"), QStringLiteral("suspended")}})).status,
              AgentTokenStatus::suspended);

    struct Case {
        const char *name;
        QJsonValue projectIds;
        // An unset limit and an empty list are opposites: the first admits every project, the
        // second none. The failing rows carry an unset limit only as a filler, since the loop does
        // not read it for them.
        std::optional<QStringList> limit;
        bool fails;
    } cases[] = {
        {"null: no limit", QJsonValue::Null, std::nullopt, false},
        {"empty: a limit admitting none", QJsonArray{}, QStringList{}, false},
        {"a number and a text", QJsonArray{12, QStringLiteral("p2")}, QStringList{QStringLiteral("12"), QStringLiteral("p2")}, false},
        {"a text is no list", QStringLiteral("p1"), std::nullopt, true},
        {"an object is no list", QJsonObject{}, std::nullopt, true},
        {"false is no list", false, std::nullopt, true},
    };
    for (const Case &c : cases) {
        const QJsonObject json = tokenJson({{QStringLiteral("project_ids"), c.projectIds}});
        // Reading a text, an object or false as "no limit" would show a limited token as
        // unlimited, so these throw. A number inside a list is accepted and becomes text, 12 to
        // "12".
        if (c.fails) {
            EXPECT_THROW(AgentToken::fromJson(json), AgentAccessAnswerError) << c.name;
            continue;
        }
        EXPECT_EQ(AgentToken::fromJson(json).projectIds, c.limit) << c.name;
    }
    // "x:y" stands between two known scopes, so the expected list shows both that it is dropped
    // and that its neighbours keep their order.
    EXPECT_EQ(AgentToken::fromJson(tokenJson({{QStringLiteral("scopes"),
                                               QJsonArray{QStringLiteral("pages:read"), QStringLiteral("x:y"), QStringLiteral("projects:read")}}}))
                  .scopes,
              (QList<AgentScope>{AgentScope::pagesRead, AgentScope::projectsRead}))
        << "unknown names dropped, order kept";
    // The id is present here; what is missing compared with tokenJson() is user_id, and that alone
    // makes the parse fail.
    EXPECT_THROW(AgentToken::fromJson(QJsonObject{{QStringLiteral("id"), QStringLiteral("t")}}), AgentAccessAnswerError);
}

TEST(AgentAccessRecords, DaysLeftRoundsUpInMicroseconds) {
    AgentToken t;
    const qint64 now = 1'700'000'000'000'000LL;
    // A token without an expiry gives no value at all, which differs from 0, the answer for one
    // that ends now or has ended.
    EXPECT_FALSE(t.daysLeft(now));
    // Any started day counts whole: 1 microsecond ahead gives 1 day, exactly one day still 1, and
    // one microsecond more 2. A time already past gives 0 and not a negative number.
    struct Case {
        qint64 ahead;
        qint64 days;
    } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {kMicrosPerDay, 1}, {kMicrosPerDay + 1, 2}, {7 * kMicrosPerDay, 7}};
    for (const Case &c : cases) {
        t.expiresAt = now + c.ahead;
        EXPECT_EQ(t.daysLeft(now), c.days) << c.ahead;
    }
}

TEST(AgentAccessRecords, CallsKeepTheirCursorAndFailWithoutATime) {
    // The lenient conversions in one record: the number 17 becomes the text "17", the null target
    // is skipped, and 399.7 is cut to 399 instead of rounded to 400, which would turn the call
    // into a failed one.
    const AgentCall c = AgentCall::fromJson({{QStringLiteral("id"), 17},
                                             {QStringLiteral("at"), QStringLiteral("2026-01-10T09:00:00.123456+00:00")},
                                             {QStringLiteral("targets"), QJsonArray{QStringLiteral("ENG"), QJsonValue::Null}},
                                             {QStringLiteral("status"), 399.7}});
    EXPECT_EQ(c.id, QStringLiteral("17"));
    // The text keeps its six decimals and its offset unchanged. A cursor rebuilt from a parsed
    // time could lose digits and make the next page skip or repeat calls.
    EXPECT_EQ(c.atText, QStringLiteral("2026-01-10T09:00:00.123456+00:00")) << "the cursor is the backend's own text";
    EXPECT_EQ(c.targets, QStringList{QStringLiteral("ENG")});
    EXPECT_EQ(c.status, 399);
    EXPECT_TRUE(c.succeeded());
    // Zero, a negative number, a text and null each count as a single call; the text "4" is not
    // read as a number. A fraction is cut off, so 2.9 gives 2.
    for (const QJsonValue &repeats : {QJsonValue(0), QJsonValue(-3), QJsonValue(QStringLiteral("4")), QJsonValue()})
        EXPECT_EQ(agentRepeats(repeats), 1);
    EXPECT_EQ(agentRepeats(2.9), 2);
    EXPECT_THROW(AgentCall::fromJson({{QStringLiteral("id"), 1}}), AgentAccessAnswerError);
    EXPECT_THROW(AgentCall::fromJson({{QStringLiteral("at"), QStringLiteral("yesterday")}}), AgentAccessAnswerError);
    // The time is valid here, so the failure comes from the number among the targets, where a null
    // was merely skipped above.
    EXPECT_THROW(AgentCall::fromJson({{QStringLiteral("at"), QStringLiteral("2026-01-10T09:00:00Z")}, {QStringLiteral("targets"), QJsonArray{3}}}),
                 AgentAccessAnswerError);
    AgentCall failed;
    // 199 and 400 lie just outside the range of success, in which 399 above still falls. A call
    // without a status counts as failed too.
    for (const std::optional<qint64> status : {std::optional<qint64>(199), std::optional<qint64>(400), std::optional<qint64>()}) {
        failed.status = status;
        EXPECT_FALSE(failed.succeeded());
    }
}

TEST(AgentAccessRecords, TheCreatedTokensTextHidesTheSecret) {
    const CreatedAgentToken t = CreatedAgentToken::fromJson({{QStringLiteral("id"), QStringLiteral("t9")}, {QStringLiteral("token"), QStringLiteral("vat_s3cret")}});
    EXPECT_EQ(t.token, QStringLiteral("vat_s3cret"));
    // The printable form carries the id alone, so writing the record to a log does not write the
    // token.
    EXPECT_EQ(t.toString(), QStringLiteral("CreatedAgentToken(t9)"));
    // An answer without the token fails instead of giving an empty one, which a dialog could
    // otherwise offer for copying.
    EXPECT_THROW(CreatedAgentToken::fromJson({{QStringLiteral("id"), QStringLiteral("t9")}}), AgentAccessAnswerError);
}

TEST(AgentAccessRecords, RefusalsMapByTheirExactCode) {
    const AppLocalizations l(QStringLiteral("en"));
    // agentAccessErrorOf() works on exception pointers, so the result has to be rethrown before
    // its type can be seen.
    auto mapped = [](const QString &message) {
        return agentAccessErrorOf(std::make_exception_ptr(PostgrestException(message, QStringLiteral("P0001"))));
    };
    // There is no handler for other types: if the mapping gives anything else, the exception
    // leaves the test body and the test fails. The code is recognised although ": 10" follows it.
    try {
        std::rethrow_exception(mapped(QStringLiteral("token_limit_reached: 10")));
    } catch (const AgentAccessException &e) {
        EXPECT_EQ(e.accessCode(), AgentAccessErrorCode::tokenLimitReached);
        EXPECT_EQ(e.messageIn(l), QStringLiteral("You've reached the most tokens you can have. Revoke one first."));
    }
    // Here the specific type is the failure and is caught first; the empty AppException handler
    // below it is the expected outcome.
    try {
        std::rethrow_exception(mapped(QStringLiteral("TOKEN_LIMIT_REACHED: 10")));
    } catch (const AgentAccessException &) {
        ADD_FAILURE() << "codes are compared exactly";
    } catch (const AppException &) {
    }
    try {
        std::rethrow_exception(agentAccessErrorOf(std::make_exception_ptr(AgentAccessAnswerError("bad"))));
    } catch (const AgentAccessException &) {
        ADD_FAILURE() << "a malformed answer is the generic error";
    } catch (const AppException &) {
    }
}

TEST(AgentTokenRules, ScopesNamesAndTheDraftSent) {
    EXPECT_EQ(personalTokenScopes().size(), 7);
    EXPECT_FALSE(personalTokenScopes().contains(AgentScope::filesRead));
    // projects:read disappears because projects:write implies it, while pages:read stays because
    // neither of the others does.
    EXPECT_EQ(topScopes({AgentScope::projectsRead, AgentScope::projectsWrite, AgentScope::pagesRead}),
              (QList<AgentScope>{AgentScope::projectsWrite, AgentScope::pagesRead}));
    EXPECT_TRUE(topScopes({}).isEmpty());
    // projects:delete implies both read and write, so write is locked although it was given
    // itself. delete is not in the result, since nothing given implies it.
    EXPECT_EQ(lockedScopes({AgentScope::projectsWrite, AgentScope::projectsDelete}),
              (QSet<AgentScope>{AgentScope::projectsRead, AgentScope::projectsWrite}))
        << "a given scope that another implies is locked too";
    EXPECT_EQ(checkAgentTokenName(QStringLiteral("   ")), AgentTokenNameProblem::empty);
    // 43 characters in all, but 40 once the surrounding spaces are trimmed, which is the longest
    // name allowed.
    EXPECT_FALSE(checkAgentTokenName(QStringLiteral("  ") + QString(40, QLatin1Char('a')) + QStringLiteral(" ")));
    EXPECT_EQ(checkAgentTokenName(QString(41, QLatin1Char('a'))), AgentTokenNameProblem::tooLong);
    // Each of the 21 emoji takes two UTF-16 units, so the name counts 42 and is too long, though
    // it would pass if characters were counted.
    EXPECT_EQ(checkAgentTokenName(QString::fromUcs4(std::u32string(21, U'\U0001F600').data(), 21)), AgentTokenNameProblem::tooLong) << "UTF-16 units";

    AgentTokenDraft draft;
    draft.name = QStringLiteral("  laptop ");
    // The draft holds only the strongest scope; createParams() adds the ones it implies and trims
    // the name, so a caller need not do either.
    draft.scopes = {AgentScope::projectsDelete};
    const QJsonObject p = SupabaseAgentAccessRepository::createParams(QStringLiteral("org"), draft);
    EXPECT_EQ(p.value(QLatin1String("p_name")).toString(), QStringLiteral("laptop"));
    EXPECT_EQ(p.value(QLatin1String("p_scopes")).toArray(),
              (QJsonArray{QStringLiteral("projects:read"), QStringLiteral("projects:write"), QStringLiteral("projects:delete")}));
    // isNull() is false for a missing key in Qt, so this also proves that the key is sent with an
    // explicit null. An empty list would mean a limit that admits nothing.
    EXPECT_TRUE(p.value(QLatin1String("p_project_ids")).isNull());
    // The draft never sets an expiry, so 90 is its default.
    EXPECT_EQ(p.value(QLatin1String("p_expires_in_days")).toInt(), 90);
}

TEST(AgentTokenRules, TheSetUpSnippetIsValidJsonWithTheAddress) {
    // The second address contains a quote and a backslash, which JSON must escape, so its raw text
    // cannot appear in the snippet.
    struct Case {
        QString url;
        bool verbatim;
    } cases[] = {{QStringLiteral("https://api.example.test/functions/v1/agent-api"), true},
                 {QStringLiteral("https://x.test/a\"b\\c"), false}};
    for (const Case &c : cases) {
        const QString snippet = agentSetupSnippet(c.url);
        const QStringList lines = snippet.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 12);
        EXPECT_FALSE(snippet.endsWith(QLatin1Char('\n')));
        // The token's line names an environment variable instead of a value, so the snippet can be
        // shown and copied without the secret.
        EXPECT_EQ(lines[7], QStringLiteral("        \"VANTERY_TOKEN\": \"${VANTERY_TOKEN}\""));
        EXPECT_EQ(lines[6].contains(c.url), c.verbatim) << "line 7 holds the address verbatim only when nothing needs escaping";
        QJsonParseError error;
        // Parsing the snippet and comparing the value with the original address proves that the
        // escaping can be undone exactly, which a comparison of text alone would not.
        const QJsonDocument doc = QJsonDocument::fromJson(snippet.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << c.url.toStdString();
        const QJsonObject server = doc.object()[QStringLiteral("mcpServers")].toObject()[QStringLiteral("vantery")].toObject();
        EXPECT_EQ(server[QStringLiteral("env")].toObject()[QStringLiteral("VANTERY_API_URL")].toString(), c.url);
        EXPECT_EQ(server[QStringLiteral("args")].toArray(), (QJsonArray{QStringLiteral("-y"), QStringLiteral("@norvale/vantery-mcp")}));
    }
    // The parsed comparison above ignores spacing, so this pins the layout of the line as well.
    EXPECT_EQ(agentSetupSnippet(QStringLiteral("https://h")).split(QLatin1Char('\n'))[4],
              QStringLiteral("      \"args\": [\"-y\", \"@norvale/vantery-mcp\"],"));
}

}  // namespace
}  // namespace vantery::agents
