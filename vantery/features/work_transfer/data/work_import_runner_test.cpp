#include "vantery/features/work_transfer/data/work_import_runner.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/fixture_ids.h"
#include "tests/support/stand_in_backend/world_backend.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/models/work/work_error.h"

using namespace vantery;
using namespace vantery::work_transfer;

namespace {

QList<ImportRow> rowsOf(int n) {
    QList<ImportRow> rows;
    for (int i = 0; i < n; ++i) {
        ImportRow r;
        // Row numbers start at 2 while titles start at "Item 1", so a mix-up between row number
        // and index would show.
        r.row = i + 2;
        r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        r.title = QStringLiteral("Item %1").arg(i + 1);
        rows.append(r);
    }
    return rows;
}

// Answers every row "ok"; the batch numbered `failAt` (from 1) fails.
class FakeRemote final : public WorkImportRemote {
public:
    // The value 0 means no failure, because `sizes` already has at least one entry when it is
    // compared.
    int failAt = 0;
    std::optional<QJsonObject> answer;  // when set, returned instead of the rows' results
    QList<work::Json> options;
    QList<int> sizes;
    QCoro::Task<QJsonObject> importBatch(QString, work::Json rows, work::Json opts) override {
        // The call is recorded before it can fail, so a failed batch still counts in `sizes`.
        options.append(opts);
        sizes.append(int(rows.size()));
        if (int(sizes.size()) == failAt) throw std::runtime_error("network down");
        if (answer) co_return *answer;
        QJsonArray results;
        for (const work::Json &r : rows)
            results.append(QJsonObject{{"row", r["row"].get<int>()}, {"id", QString::fromStdString(r["id"].get<std::string>())},
                                       {"status", "ok"}});
        co_return QJsonObject{{"results", results}};
    }
};

// `report` is set when the run returned, whether finished or stopped, and `partial` when it was
// interrupted. Any other exception passes through runWith to the test.
struct RunOutcome {
    std::optional<ImportReport> report;
    std::optional<ImportReport> partial;
    QList<ImportProgress> progress;
};

RunOutcome runWith(const std::shared_ptr<FakeRemote> &remote, int rows, std::function<bool()> cancelled = [] { return false; }) {
    WorkImportRunner runner(remote);
    RunOutcome out;
    try {
        // Each run made here is a dry run, which the fake does not act on but does record in
        // `options`.
        auto run = runner.run("p", rowsOf(rows), ImportCreate{}, true, cancelled,
                              [&out](ImportProgress p) { out.progress.append(p); }, "jira");
        out.report = test::await(std::move(run));
    } catch (const ImportInterrupted &e) {
        out.partial = e.report;
    }
    return out;
}

}  // namespace

TEST(WorkImportRunner, BatchesOf250WithOneImportIdAndTheFinalFlag) {
    struct Case {
        int rows;
        QList<int> sizes;
    };
    // The cases sit on the batch edges: no rows still make one empty batch, 250 fill one exactly,
    // 251 spill a single row into a second, and 1250 make five.
    for (const Case &c : QList<Case>{{0, {0}}, {250, {250}}, {251, {250, 1}}, {1250, {250, 250, 250, 250, 250}}}) {
        auto remote = std::make_shared<FakeRemote>();
        const RunOutcome o = runWith(remote, c.rows);
        ASSERT_TRUE(o.report) << c.rows;
        EXPECT_TRUE(o.report->complete);
        EXPECT_EQ(remote->sizes, c.sizes) << c.rows;
        EXPECT_EQ(o.report->rows.size(), c.rows);
        for (qsizetype i = 0; i < remote->options.size(); ++i) {
            // Only the last batch may carry the final flag, and every batch must repeat the id of
            // the first.
            EXPECT_EQ(remote->options[i]["final"].get<bool>(), i == remote->options.size() - 1);
            EXPECT_EQ(remote->options[i]["import_id"], remote->options[0]["import_id"]);
            EXPECT_EQ(remote->options[i]["source"], "jira");
        }
        // Options are sent in their fixed key order.
        EXPECT_EQ(remote->options[0].begin().key(), "dry_run");
    }
    // Two runs carry two import ids.
    auto remote = std::make_shared<FakeRemote>();
    // Both runs share one remote, so `options` holds one entry for each run and the ids can be
    // compared.
    runWith(remote, 1);
    runWith(remote, 1);
    EXPECT_NE(remote->options[0]["import_id"], remote->options[1]["import_id"]);
}

TEST(WorkImportRunner, AFailedBatchInterruptsWithTheBatchesBefore) {
    auto remote = std::make_shared<FakeRemote>();
    // Of five batches the third fails, so two are kept: 2 × 250 = 500 rows in the partial report
    // and in the last progress call. The fake has seen three calls by then.
    remote->failAt = 3;
    const RunOutcome o = runWith(remote, 1250);
    ASSERT_TRUE(o.partial);
    EXPECT_FALSE(o.partial->complete);
    EXPECT_EQ(o.partial->rows.size(), 500);
    EXPECT_EQ(o.progress.last().done, 500);
    EXPECT_EQ(remote->sizes.size(), 3);

    auto stopped = std::make_shared<FakeRemote>();
    // Cancelled before the first batch: nothing is sent, and the only progress call is the opening
    // one with 0 of 10. The run still returns a report and does not throw.
    const RunOutcome s = runWith(stopped, 10, [] { return true; });
    ASSERT_TRUE(s.report);
    EXPECT_FALSE(s.report->complete);
    EXPECT_TRUE(stopped->sizes.isEmpty());
    EXPECT_EQ(s.progress.size(), 1);

    WorkImportRunner runner(std::make_shared<FakeRemote>());
    // One row over the limit of 5000. The empty callbacks also show that both may be left out.
    EXPECT_THROW(test::await(runner.run("p", rowsOf(5001), {}, true, {}, {}, "csv")), std::invalid_argument);
}

TEST(WorkImportRunner, AnswersAreReadStrictly) {
    // The first row has a fractional number and a status in the wrong case, the second an
    // unfamiliar warning code, and the parent an unfamiliar status. None of these throws; each
    // falls to its default or is truncated, such as 2.9 to 2.
    const ImportBatchResult r = ImportBatchResult::fromJson(QJsonObject{
        {"results", QJsonArray{QJsonObject{{"row", 2.9}, {"status", "OK"}},
                               QJsonObject{{"row", 3}, {"id", "b"}, {"status", "ok"},
                                           {"warnings", QJsonArray{QJsonObject{{"field", "reporter"}, {"code", "nope"}}}}},
                               QJsonObject{{"row", 4}, {"status", "error"}, {"warnings", QJsonArray{QJsonObject{{"code", "user_unknown"}}}}}}},
        {"parents", QJsonArray{QJsonObject{{"row", 3}, {"status", "weird"}}}},
        {"created", QJsonObject{{"sprints", QJsonArray{QJsonObject{{"name", "Sprint 5"}}}}}}});
    EXPECT_EQ(r.rows[0].row, 2);
    EXPECT_EQ(r.rows[0].status, ImportRowStatus::error);
    EXPECT_EQ(r.rows[1].warnings[0].code, ImportWarningCode::unknown);
    EXPECT_EQ(r.parents[0].status, ImportParentStatus::failed);
    ImportReport report{r.rows, r.parents, r.created, true};
    EXPECT_TRUE(report.refusedIds().isEmpty());  // the refused rows have no id
    // Rows 3 and 4 both carry a warning, but row 4 has the status error, which leaves one.
    EXPECT_EQ(report.warned().size(), 1);        // a refused row never counts as warned
    const ImportCreated merged =
        r.created.merge(ImportCreated{{ImportCreatedEntry{"sprint 5", {}, {}}}, {}, {}, {ImportCreatedEntry{"High", {}, "f1"}, ImportCreatedEntry{"High", {}, "f2"}}});
    EXPECT_EQ(merged.sprints.size(), 1);
    EXPECT_EQ(merged.options.size(), 2);
    // Wrong types do throw: an object in place of a list, a row number sent as text, and a total
    // far out of range although totals are not kept.
    for (const QJsonObject &bad : QList<QJsonObject>{{{"results", QJsonObject()}},
                                                     {{"results", QJsonArray{QJsonObject{{"row", "2"}}}}},
                                                     {{"totals", QJsonObject{{"imported", 1e300}}}}})
        EXPECT_THROW(ImportBatchResult::fromJson(bad), ImportAnswerError);
}

// The stand-in's procedure, through the app's remote: what the real service does and refuses.
class StandInImport : public ::testing::Test {
protected:
    // Builds the least the procedure needs here: a project with a default type, a workflow joined
    // to that type, and an initial status. The scale "none" is what makes an estimate produce the
    // estimates_off warning later.
    StandInImport() {
        test::World &w = backend.world();
        const QString task = test::fixtureId(u"t-task");
        const QString workflow = test::fixtureId(u"w1");
        // The type first: the project names it as its default.
        w.insert("work_item_types", QJsonObject{{"id", task}, {"org_id", test::kOrgId}, {"system_key", "task"}});
        w.insert("projects", QJsonObject{{"id", kProject},
                                         {"org_id", test::kOrgId},
                                         {"channel_id", test::kGeneralId},
                                         {"key", "IMP"},
                                         {"estimate_scale", "none"},
                                         {"default_type_id", task}});
        w.insert("workflows", QJsonObject{{"id", workflow}, {"org_id", test::kOrgId}, {"project_id", kProject}});
        w.insert("project_types", QJsonObject{{"id", test::fixtureId(u"pt1")},
                                              {"org_id", test::kOrgId},
                                              {"project_id", kProject},
                                              {"type_id", task},
                                              {"workflow_id", workflow},
                                              {"position", 0}});
        w.insert("workflow_statuses", QJsonObject{{"id", test::fixtureId(u"s-todo")},
                                                  {"org_id", test::kOrgId},
                                                  {"project_id", kProject},
                                                  {"workflow_id", workflow},
                                                  {"category", "not_started"},
                                                  {"is_initial", true},
                                                  {"position", 0}});
    }
    QJsonObject call(const QString &email, const QList<ImportRow> &rows, bool dryRun, bool labels = true) {
        test::WorldClient who(backend, email, email.startsWith("alice") ? "alice-pass-1" : "bob-pass-1");
        SupabaseClient *client = who.client.get();
        // The lambda holds a raw pointer into `who`, which is fine because test::await finishes
        // the call before `who` goes out of scope.
        RpcWorkImportRemote remote([client] { return client; }, RequestLimits(nullptr, who.time));
        work::Json list = work::Json::array();
        for (const ImportRow &r : rows) list.push_back(r.toJson());
        ImportCreate create;
        create.labels = labels;
        // The import id is the same in every call, and each call is marked final, so one call
        // stands for a whole import.
        return test::await(remote.importBatch(kProject, list, ImportOptions{dryRun, "i1", true, create, "csv"}.toJson()));
    }
    // Tries a dry run of one row and returns the wire code of the refusal, "other" for an
    // exception that is not a WorkError, or nullopt when the call went through.
    std::optional<QString> refusal(const QString &email) {
        try {
            call(email, rowsOf(1), true);
        } catch (...) {
            if (const auto e = work::WorkError::from(std::current_exception())) return e->wire();
            return QStringLiteral("other");
        }
        return std::nullopt;
    }
    int items() {
        int n = 0;
        // The comparison adds 1 for each work item of this project, so items seeded for other
        // projects do not count.
        for (const QJsonObject &w : backend.world().rows("work_items")) n += w.value("project_id").toString() == kProject;
        return n;
    }
    const QString kProject = QStringLiteral("dddddddd-dddd-4ddd-8ddd-00000000aaaa");
    test::WorldBackend backend{test::orgWorldSeed()};
};

TEST_F(StandInImport, DryRunsWriteNothingAndImportsNumberInOrder) {
    // The rows are made once and reused for all three calls, so their ids stay the same. That is
    // what lets the last call find them as already imported.
    QList<ImportRow> rows = rowsOf(3);
    rows[1].labels = {"new-label"};
    rows[2].estimate = ImportNumber{true, 3, 3};
    rows[2].assignee = QStringLiteral("nobody@example.test");
    const QJsonObject dry = call(test::aliceEmail(), rows, true);
    EXPECT_EQ(items(), 0);
    EXPECT_TRUE(backend.world().rows("labels").isEmpty());
    EXPECT_EQ(dry.value("results").toArray().size(), 3);
    // A dry run still reports the label it would create, although the check above shows that none
    // was stored.
    EXPECT_EQ(dry.value("created").toObject().value("labels").toArray().size(), 1);

    const QJsonObject done = call(test::aliceEmail(), rows, false);
    EXPECT_EQ(items(), 3);
    const QJsonArray results = done.value("results").toArray();
    // Numbers run from 1 in row order, which also shows that the dry run before used none up.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(results[i].toObject().value("number").toInt(), i + 1);
    QStringList codes;
    for (const QJsonValue &w : results[2].toObject().value("warnings").toArray()) codes.append(w.toObject().value("code").toString());
    // The order matters in this comparison: the warning for the unknown assignee comes before the
    // one for the estimate.
    EXPECT_EQ(codes, (QStringList{"user_unknown", "estimates_off"}));
    // The same rows again: already imported.
    const QJsonObject again = call(test::aliceEmail(), rows, false);
    EXPECT_EQ(again.value("results").toArray()[0].toObject().value("status").toString(), "exists");
    EXPECT_EQ(items(), 3);
}

TEST_F(StandInImport, RefusesNonAdminsArchivedProjectsAndNamesNotAllowed) {
    EXPECT_EQ(refusal(test::bobEmail()), QStringLiteral("work_admins_only"));
    QList<ImportRow> rows = rowsOf(1);
    rows[0].labels = {"missing"};
    // With label creation switched off, an unknown label refuses its row. The call itself
    // succeeds, so the refusal shows in the row's status and not as an exception.
    const QJsonObject answer = call(test::aliceEmail(), rows, false, false);
    EXPECT_EQ(answer.value("results").toArray()[0].toObject().value("status").toString(), "error");
    EXPECT_EQ(items(), 0);
    // Archiving comes last because from then on even the admin, whose call above was accepted, is
    // refused.
    backend.world().update("projects", kProject, QJsonObject{{"archived_at", "2026-01-01T00:00:00.000000+00:00"}});
    EXPECT_EQ(refusal(test::aliceEmail()), QStringLiteral("work_archived"));
}
