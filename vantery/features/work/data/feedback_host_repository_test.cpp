/*
 * Tests the feedback repository against a real local database and a scripted server. Each test
 * fills the script with answers or error codes by procedure name, builds a repository over it and
 * checks what comes back. The script is shared, so entries added later also affect repositories
 * that already exist.
 */
#include "vantery/features/work/data/feedback_host_repository.h"

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/features/work/data/work_test_fixture.h"

namespace vantery::work {
namespace {

// Answers each procedure from a table: a value, or an error to throw.
struct ScriptedProcedures {
    QHash<QString, QJsonValue> answers;
    QHash<QString, QString> errors;  // name -> SQLSTATE or PGRST code
    QStringList calls;
};

// The call is recorded before its outcome is decided, so refused calls are listed too. An error
// wins over an answer under the same name, and a name in neither table gives JSON null.
QCoro::Task<QJsonValue> answer(std::shared_ptr<ScriptedProcedures> script, QString name) {
    script->calls.append(name);
    if (script->errors.contains(name)) {
        throw PostgrestException(QStringLiteral("refused"), script->errors.value(name));
    }
    co_return script->answers.value(name);
}

class FeedbackHostTest : public WorkDataTest {
protected:
    // The lambda holds its own share of the script and does not refer to the fixture. deps.pull
    // stays empty, so stopReports finishes right after the procedure call.
    LocalFeedbackHostRepository repository(bool offline = false) {
        FeedbackHostDeps deps;
        deps.db = org.db;
        auto s = script;
        deps.rpc = [s](QString name, QJsonObject) { return answer(s, std::move(name)); };
        deps.offline = [offline] { return offline; };
        return LocalFeedbackHostRepository(std::move(deps));
    }
    std::shared_ptr<ScriptedProcedures> script = std::make_shared<ScriptedProcedures>();
};

TEST_F(FeedbackHostTest, WatchesTheItemsFeedbackRowAndWhetherAnyExists) {
    const LocalFeedbackHostRepository repo = repository();
    auto item = repo.watchItem(QStringLiteral("w1"));
    auto any = repo.watchAny();
    // The table is still empty here: finding no row counts as a value, so both watches must report
    // one.
    ASSERT_TRUE(test::processUntil([&] { return item->hasValue() && any->hasValue(); }));
    EXPECT_FALSE(item->item());
    EXPECT_FALSE(any->any());

    org.exec(QStringLiteral("INSERT INTO feedback_items (id, work_item_id, org_name, org_label, kind, severity, "
                            "plus_ones, state) VALUES ('f1', 'w1', 'Acme', 'A', 'feature', 'low', 2, 'blocked')"));
    // Each watch runs its own query and may hear of the insert at a different moment, so the wait
    // covers both.
    ASSERT_TRUE(test::processUntil([&] { return item->item().has_value() && any->any(); }));
    EXPECT_EQ(item->item()->kind, FeedbackKind::feature);
    EXPECT_EQ(item->item()->linkState, FeedbackLinkState::blocked);
    EXPECT_EQ(item->item()->plusOnes, 2);

    const NoFeedbackHostRepository none;
    const auto nothing = none.watchItem(QStringLiteral("w1"));
    // Checked without running the event loop, since the value must be there from construction.
    EXPECT_TRUE(nothing->hasValue());
    EXPECT_FALSE(nothing->item());
    EXPECT_TRUE(none.watchAny()->hasValue());
    EXPECT_FALSE(none.watchAny()->any());
    EXPECT_FALSE(test::await(none.questionMarks(QStringLiteral("w1"))));
    EXPECT_THROW(test::await(none.stopReports(QStringLiteral("w1"))), WorkNeedsConnection);
}

TEST_F(FeedbackHostTest, ServerCallsGiveNoneOfflineOrWithoutTheProcedureAndWordTheirRefusals) {
    script->answers.insert(QStringLiteral("feedback_question_marks"),
                           QJsonArray{QJsonObject{{"message_id", "m"}, {"status", "sent"}}});
    EXPECT_EQ(test::await(repository().questionMarks(QStringLiteral("w1")))->size(), 1);
    // The script still has an answer for this procedure, so the empty result can come only from
    // the offline check.
    EXPECT_FALSE(test::await(repository(true).questionMarks(QStringLiteral("w1"))));
    EXPECT_THROW(test::await(repository(true).stopReports(QStringLiteral("w1"))), WorkNeedsConnection);

    script->errors.insert(QStringLiteral("feedback_item_relays"), QStringLiteral("PGRST202"));
    EXPECT_FALSE(test::await(repository().relays(QStringLiteral("w1"))));
    // This code is not one of the two for a missing function, so the error must come through in
    // its own type. It also overrides the answer scripted above.
    script->errors.insert(QStringLiteral("feedback_question_marks"), QStringLiteral("XX000"));
    EXPECT_THROW(test::await(repository().questionMarks(QStringLiteral("w1"))), PostgrestException);

    // The scripted message is always "refused", so the aal2_required case exercises the comparison
    // with the code, not the one with the message.
    const std::pair<const char *, const char *> refusals[] = {{"42501", "feedback_not_project_admin"},
                                                              {"42883", "feedback_unavailable"},
                                                              {"aal2_required", "aal2_required"}};
    for (const auto &[code, expected] : refusals) {
        script->errors.insert(QStringLiteral("feedback_block_reporter"), QString::fromLatin1(code));
        try {
            test::await(repository().stopReports(QStringLiteral("w1")));
            // Reached only if stopReports returned normally; the code names the case that failed
            // to throw.
            ADD_FAILURE() << code;
        } catch (const AppException &e) {
            EXPECT_EQ(e.code(), QString::fromLatin1(expected));
        }
    }
}

}  // namespace
}  // namespace vantery::work
