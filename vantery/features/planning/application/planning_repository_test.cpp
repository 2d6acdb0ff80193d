/*
 * Runs the planning repository for one signed-in member against two separate stores. The fixture's
 * SQL helpers fill the local tables that the watches read, while creating, starting and completing
 * a sprint are checked against rows in the backend's world. Two fixture fields tie a test to the
 * repository: `offline` is handed to it through the dependencies, and `pulls` counts how often it
 * asked for a pull. One test goes round the repository and writes sprint rows through the client,
 * and the last one needs no fixture at all.
 */
#include "vantery/features/work/data/planning_repository.h"

#include <gtest/gtest.h>

#include "tests/support/signed_in_org.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/features/planning/application/planning_reports.h"
#include "vantery/features/work/data/work_remote.h"

namespace vantery::planning {
namespace {

using namespace vantery::work;

const QString kProject = QStringLiteral("dddddddd-dddd-4ddd-8ddd-000000000001");

class PlanningRepositoryTest : public ::testing::Test {
protected:
    // The project is written twice, as SQL for local reads and as a row in the backend's world,
    // under the same id so that both sides speak of one project. Bob gets no project_admins row
    // here; tests that need him as an admin insert it themselves.
    PlanningRepositoryTest() {
        SupabaseClient *client = org.client.get();
        remote = std::make_shared<SupabaseWorkRemote>([client] { return client; }, RequestLimits(nullptr, org.time),
                                                      org.time->nowFn());
        org.exec(QStringLiteral("INSERT INTO projects (id, org_id, channel_id, key, estimate_scale) "
                                "VALUES (?, ?, ?, 'ENG', 'points')"),
                 {kProject, test::kOrgId, test::kGeneralId});
        org.backend.world().insert(QStringLiteral("projects"),
                                   QJsonObject{{QStringLiteral("id"), kProject},
                                               {QStringLiteral("org_id"), test::kOrgId},
                                               {QStringLiteral("channel_id"), test::kGeneralId},
                                               {QStringLiteral("key"), QStringLiteral("ENG")},
                                               {QStringLiteral("sprints_enabled"), true}});
    }

    // The lambdas read the fixture's fields when they are called, not when the dependencies are
    // built, so a repository made from them must not outlive the fixture.
    PlanningDeps deps() {
        PlanningDeps d;
        d.remote = [this] { return std::shared_ptr<WorkRemote>(remote); };
        d.offline = [this] { return offline; };
        // The outer lambda is a plain function that returns a task, so `pulls` goes up at the call
        // itself, whether or not the task is awaited. The inner coroutine captures nothing and so
        // doesn't depend on the temporary lambda that started it.
        d.pull = [this]() -> QCoro::Task<void> {
            ++pulls;
            return []() -> QCoro::Task<void> { co_return; }();
        };
        return d;
    }

    void sprint(const char *id, qint64 number, const char *state) {
        org.exec(QStringLiteral(
                     "INSERT INTO sprints (id, org_id, project_id, number, name, state) VALUES (?, ?, ?, ?, ?, ?)"),
                 {QString::fromLatin1(id), test::kOrgId, kProject, number, QString::fromLatin1(id),
                  QString::fromLatin1(state)});
    }
    // A missing target or release time is stored as SQL NULL, which is how the order test gets its
    // undated release.
    void release(const char *id, const char *status, std::optional<QString> target, std::optional<qint64> releasedAt) {
        org.exec(QStringLiteral("INSERT INTO releases (id, org_id, project_id, name, status, target_date, released_at) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                 {QString::fromLatin1(id), test::kOrgId, kProject, QString::fromLatin1(id), QString::fromLatin1(status),
                  target ? local_db::SqlValue(*target) : local_db::SqlValue(nullptr),
                  releasedAt ? local_db::SqlValue(*releasedAt) : local_db::SqlValue(nullptr)});
    }

    // Waits until the watch has a value and returns a copy of it. The non-const reference makes
    // the caller keep the watch in a variable, so it stays alive during the wait.
    template <class W>
    auto firstValue(W &watch) {
        test::processUntil([&] { return watch->relay()->hasValue(); });
        return watch->value();
    }

    test::SignedInOrg org{test::bobEmail(), QStringLiteral("bob-pass-1"), test::kBobId};
    std::shared_ptr<SupabaseWorkRemote> remote;
    bool offline = false;
    int pulls = 0;
};

TEST_F(PlanningRepositoryTest, ListsSprintsAndReleasesInPlanningOrder) {
    // The rows go in unsorted, so insertion order alone can't produce the expected lists.
    sprint("s2", 2, "completed");
    sprint("s7", 7, "planned");
    sprint("s5", 5, "active");
    sprint("s4", 4, "completed");
    sprint("s6", 6, "planned");
    release("later", "unreleased", QStringLiteral("2025-03-01"), std::nullopt);
    release("undated", "unreleased", std::nullopt, std::nullopt);
    release("sooner", "unreleased", QStringLiteral("2025-02-01"), std::nullopt);
    release("old", "released", std::nullopt, 1000);
    release("new", "released", std::nullopt, 2000);
    release("gone", "archived", std::nullopt, std::nullopt);
    LocalPlanningRepository repo(org.db, deps());
    auto sprints = repo.watchSprints(kProject);
    QStringList ids;
    for (const Sprint &s : firstValue(sprints)) ids.append(s.id);
    // The active sprint leads, planned ones follow by rising number (6, 7), and completed ones
    // close the list with the highest number first (4, 2).
    EXPECT_EQ(ids, (QStringList{"s5", "s6", "s7", "s4", "s2"}));
    auto releases = repo.watchReleases(kProject);
    ids.clear();
    for (const Release &r : firstValue(releases)) ids.append(r.id);
    // Unreleased ones come first by target date, with the undated one behind the dated ones.
    // Released ones follow, latest release time first (2000 before 1000), and the archived one is
    // last.
    EXPECT_EQ(ids, (QStringList{"sooner", "later", "undated", "new", "old", "gone"}));
    auto one = repo.watchSprint(QStringLiteral("s5"));
    EXPECT_EQ(firstValue(one)->number, 5);
}

TEST_F(PlanningRepositoryTest, OfflineOrWithoutAnOrganisationEveryCallIsRefusedAndNoPullIsAsked) {
    offline = true;
    LocalPlanningRepository repo(org.db, deps());
    EXPECT_THROW(test::await(repo.completeSprint(QStringLiteral("s5"), SprintCarryTo::next)), WorkNeedsConnection);
    EXPECT_THROW(test::await(repo.sprintReport(QStringLiteral("s5"))), WorkNeedsConnection);
    EXPECT_EQ(pulls, 0);

    offline = false;
    // Without a database the watch must still deliver an empty list, or firstValue would have
    // nothing to return. The write is refused with the same error as offline, although `offline`
    // is false by now.
    LocalPlanningRepository none(nullptr, deps());
    auto sprints = none.watchSprints(kProject);
    EXPECT_TRUE(firstValue(sprints).isEmpty());
    EXPECT_THROW(test::await(none.startSprint(QStringLiteral("s5"), WorkDate{2025, 4, 7}, WorkDate{2025, 4, 17}, {})),
                 WorkNeedsConnection);
    EXPECT_EQ(pulls, 0);
}

TEST_F(PlanningRepositoryTest, AWriteAsksForOnePullOnlyWhenTheBackendTookIt) {
    LocalPlanningRepository repo(org.db, deps());
    const Sprint made = test::await(repo.createSprint(kProject));
    // A member who administers no project may create sprints but not start them.
    try {
        test::await(repo.startSprint(made.id, WorkDate{2025, 4, 7}, WorkDate{2025, 4, 17}, QString()));
        ADD_FAILURE() << "a member started a sprint";
    } catch (const WorkException &e) {
        EXPECT_EQ(e.error().wire(), QStringLiteral("work_admins_only"));
    }
    // Still the one pull from createSprint: the refused start added none.
    EXPECT_EQ(pulls, 1);
    org.backend.world().insert(QStringLiteral("project_admins"),
                               QJsonObject{{QStringLiteral("org_id"), test::kOrgId},
                                           {QStringLiteral("project_id"), kProject},
                                           {QStringLiteral("user_id"), test::kBobId}});
    EXPECT_EQ(made.projectId, kProject);
    EXPECT_EQ(made.state, SprintState::planned);
    EXPECT_ANY_THROW(test::await(repo.completeSprint(made.id, SprintCarryTo::next)));  // not active
    EXPECT_EQ(pulls, 1);
    test::await(repo.startSprint(made.id, WorkDate{2025, 4, 7}, WorkDate{2025, 4, 17}, QString()));
    EXPECT_EQ(pulls, 2);
    const auto row = org.backend.world().row(QStringLiteral("sprints"), made.id);
    EXPECT_EQ(row->value(QLatin1String("state")).toString(), QStringLiteral("active"));
    EXPECT_EQ(row->value(QLatin1String("goal")).toString(), QString());
    // toString() gives an empty string for a JSON null too, so the line above can't tell the two
    // apart. This check holds that a null QString goal arrives as an empty string.
    EXPECT_TRUE(row->value(QLatin1String("goal")).isString());
}

// Writing the sprint's row is another way to start or complete it: a member who administers
// no project is refused there too, while renaming stays open to members.
TEST_F(PlanningRepositoryTest, TheSprintsRowStartsOrCompletesItOnlyForAProjectAdmin) {
    LocalPlanningRepository repo(org.db, deps());
    const Sprint made = test::await(repo.createSprint(kProject));
    // Writes to the table through the client, past the repository. An insert makes a new row and
    // needs the project id added; an update changes `made`, found by its id.
    const auto write = [&](bool inserting, const QJsonObject &values) {
        PostgrestQuery q = org.client->from(QStringLiteral("sprints"));
        if (inserting) {
            QJsonObject row = values;
            row.insert(QStringLiteral("project_id"), kProject);
            q.insert(row);
        } else {
            q.update(values).eq(QStringLiteral("id"), made.id);
        }
        test::await(q.execute());
    };
    // The cases run in order against one sprint, so a refused update must leave no trace for the
    // row check after the loop. The inserts make rows of their own. Setting started_at by itself
    // is refused like a start, even though the state is untouched.
    const struct {
        bool inserting;
        QJsonObject values;
        bool refused;
    } cases[] = {
        {false, {{"state", "active"}}, true},
        {false, {{"state", "completed"}, {"completed_at", "2025-04-17T00:00:00Z"}}, true},
        {false, {{"started_at", "2025-04-07T00:00:00Z"}}, true},
        {true, {{"state", "active"}}, true},
        {true, {{"state", "planned"}}, false},
        {false, {{"name", "Renamed"}}, false},
    };
    for (const auto &c : cases) {
        bool refused = false;
        try {
            write(c.inserting, c.values);
        } catch (const std::exception &) {
            refused = true;
        }
        EXPECT_EQ(refused, c.refused) << c.inserting << " " << c.values.keys().join(',').toStdString();
    }
    // Of the updates to this row just the rename got through, so it is still planned and has no
    // start time.
    const auto row = org.backend.world().row(QStringLiteral("sprints"), made.id);
    EXPECT_EQ(row->value(QLatin1String("state")).toString(), QStringLiteral("planned"));
    EXPECT_FALSE(row->value(QLatin1String("started_at")).isString());

    org.backend.world().insert(QStringLiteral("project_admins"),
                               QJsonObject{{QStringLiteral("org_id"), test::kOrgId},
                                           {QStringLiteral("project_id"), kProject},
                                           {QStringLiteral("user_id"), test::kBobId}});
    // The same update as the first case, accepted now that Bob has a project_admins row.
    EXPECT_NO_THROW(write(false, QJsonObject{{QStringLiteral("state"), QStringLiteral("active")}}));
}

// The velocity is fetched again when these ids change, so renaming b must leave the string equal.
// c stands before a in the list, which shows that the result isn't sorted by id.
TEST(PlanningReports, CompletedIdsFollowTheListOrderAndIgnoreOtherStates) {
    Sprint a, b, c;
    a.id = QStringLiteral("a");
    a.state = SprintState::completed;
    b.id = QStringLiteral("b");
    c.id = QStringLiteral("c");
    c.state = SprintState::completed;
    EXPECT_EQ(completedSprintIds({c, b, a}), QStringLiteral("c,a"));
    b.name = QStringLiteral("renamed");
    EXPECT_EQ(completedSprintIds({c, b, a}), QStringLiteral("c,a"));
}

}  // namespace
}  // namespace vantery::planning
