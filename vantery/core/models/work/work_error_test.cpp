/*
 * Follows a work refusal from raw text or a thrown exception to the message a user reads. Parsing
 * is checked as a table of inputs and their normalized wire texts, wording against the English
 * localizations, and mapping by rethrowing the result to see which type comes out. A change to the
 * English wording therefore fails here too.
 */
#include <gtest/gtest.h>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {
namespace {

const AppLocalizations &en() { return englishL10n(); }

TEST(WorkErrors, ParseTable) {
    struct Case {
        std::optional<QString> text;
        std::optional<QString> wire;  // nullopt: none
    };
    // The second column is what wire() prints after parsing: outer spaces and an empty detail are
    // gone, and an old name is replaced by the current one. Case must match, and a space before
    // the colon spoils the code.
    const QList<Case> cases{
        {"work_transition_requires: assignee, cf:X ", "work_transition_requires:assignee, cf:X"},
        {"work_limit_reached:", "work_limit_reached"},
        {"  work_archived  ", "work_archived"},
        {"work_archived:extra:colons", "work_archived:extra:colons"},
        {"release_archived", "work_release_archived"},
        {"invalid_capabilities: x", "work_needs_invalid:x"},
        {"WORK_ARCHIVED", std::nullopt},
        {"work_archived :x", std::nullopt},
        {"something else", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto parsed = WorkError::parse(c.text);
        SCOPED_TRACE(c.text.value_or("<none>").toStdString());
        // Comparing the printed form checks code and detail at once, and an absent result must
        // match an absent expectation.
        EXPECT_EQ(parsed ? std::optional(parsed->wire()) : std::nullopt, c.wire);
    }
    // The detail keeps its inner space, "assignee, cf:X"; the trimming of each field happens in
    // requiredFields. The trailing underscore is needed because `requires` is a keyword in C++20.
    const auto requires_ = WorkError::parse(QStringLiteral("work_transition_requires: assignee, cf:X "));
    EXPECT_EQ(requires_->requiredFields(), QStringList({"assignee", "cf:X"}));
    EXPECT_FALSE(WorkError(WorkErrorCode::archived) == WorkError(WorkErrorCode::archived, QStringLiteral("x")));
    // An empty detail is dropped on construction, so the two are equal.
    EXPECT_EQ(WorkError(WorkErrorCode::archived), WorkError(WorkErrorCode::archived, QString()));
}

TEST(WorkErrors, TextsFollowDetailsAndRequiredFields) {
    // Passes no name function, so custom fields cannot be named in these cases.
    const auto text = [](WorkErrorCode code, std::optional<QString> detail = std::nullopt) {
        return workErrorText(en(), WorkError(code, std::move(detail)));
    };
    EXPECT_EQ(text(WorkErrorCode::limitReached), "This has reached its limit.");
    EXPECT_EQ(text(WorkErrorCode::limitReached, "labels"), "This project already has 100 labels, the most it can have.");
    EXPECT_EQ(text(WorkErrorCode::workflowInvalid, "zzz"), "This workflow can't be saved.");
    // Without a detail there is no field to list, and the text falls back to that of a forbidden
    // transition.
    EXPECT_EQ(text(WorkErrorCode::transitionRequires), "This project's workflow doesn't allow that status change.");
    // "cf:f1" is skipped for want of a name, which leaves Sprint alone.
    EXPECT_EQ(text(WorkErrorCode::transitionRequires, "cf:f1,sprint"), "To move to this status, fill in: Sprint.");
    const auto named = [](const QString &id) -> std::optional<QString> {
        return id == QLatin1String("f1") ? std::optional(QStringLiteral("Team")) : std::nullopt;
    };
    // "bogus" is no known field and is left out; the other three keep the order of the detail.
    EXPECT_EQ(workErrorText(en(), WorkError(WorkErrorCode::transitionRequires, "assignee,cf:f1,due_date,bogus"), named),
              "To move to this status, fill in: Assignee, Team and Due date.");
    // The code and the exception class have different texts: the first comes from the table, the
    // second from the class itself.
    EXPECT_EQ(text(WorkErrorCode::needsConnection), "This needs a connection. Try again when you're back online.");
    EXPECT_EQ(WorkNeedsConnection().messageIn(en()), "Needs a connection");
}

TEST(WorkErrors, FromAndMapReadEveryErrorShape) {
    // Takes the exception by value with its concrete type, so the pointer holds exactly that type
    // and the handlers can tell the classes apart.
    const auto ptr = [](auto e) { return std::make_exception_ptr(e); };
    // A raw refusal gives its work error whatever its SQLSTATE.
    EXPECT_EQ(WorkError::from(ptr(PostgrestException("work_archived", "P0001")))->code(), WorkErrorCode::archived);
    EXPECT_EQ(WorkError::from(ptr(PostgrestException("not_allowed", "42501", {}, QJsonValue("agent_self_assign"))))
                  ->code(),
              WorkErrorCode::agentAssignee);
    // With an unknown hint, "not_allowed" stays an ordinary refusal.
    EXPECT_FALSE(WorkError::from(ptr(PostgrestException("not_allowed", "42501", {}, QJsonValue("other")))));
    EXPECT_FALSE(WorkError::from(ptr(std::runtime_error("x"))));

    const auto mapped = WorkException::map(ptr(PostgrestException("not_allowed", "42501", {}, QJsonValue("agent_assignee"))));
    try {
        std::rethrow_exception(mapped);
    } catch (const WorkException &e) {
        EXPECT_EQ(e.error().code(), WorkErrorCode::agentAssignee);
        // The code of the mapped exception is the wire text, and the refusal it was made from
        // stays reachable as its cause.
        EXPECT_EQ(e.code(), "work_agent_assignee");
        EXPECT_TRUE(e.cause());
    }
    // No work error: the app-wide mapping.
    try {
        // The WorkException handler stands first, as the base handler would also catch one and
        // hide the mistake.
        std::rethrow_exception(WorkException::map(ptr(PostgrestException("no", "42501"))));
    } catch (const WorkException &) {
        FAIL();
    } catch (const AppException &e) {
        EXPECT_EQ(e.code(), "42501");
    }
    // An app error from the server with a work message.
    const auto server = ptr(AppException(QStringLiteral("work_key_taken"), {}, true, QStringLiteral("23514")));
    EXPECT_EQ(WorkError::from(server)->code(), WorkErrorCode::keyTaken);
    // WorkNeedsConnection passes through unchanged and is the only one that counts as offline.
    const auto offline = ptr(WorkNeedsConnection());
    // Equal pointers mean the same exception object, not a copy.
    EXPECT_EQ(WorkException::map(offline), offline);
    EXPECT_TRUE(isNeedsConnection(offline));
    // The same work code in a plain WorkException does not count; the class does, or the code
    // "needs_connection" on an app error.
    EXPECT_FALSE(isNeedsConnection(ptr(WorkException(WorkError(WorkErrorCode::needsConnection)))));
    EXPECT_TRUE(isNeedsConnection(ptr(AppException(std::nullopt, {}, false, QStringLiteral("needs_connection")))));
}

}  // namespace
}  // namespace vantery::work
