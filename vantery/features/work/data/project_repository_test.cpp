/*
 * Checks the local project watches by writing rows to the test organisation's database and waiting
 * for each watch to follow, then checks the constants given while no organisation is current.
 * Values of the local watches arrive through the event loop, so those tests wait with processUntil
 * before they read. The last test reads without waiting, because its watches must hold their value
 * when they are returned.
 */
#include "vantery/features/work/data/project_repository.h"

#include "vantery/features/work/data/work_test_fixture.h"

namespace vantery::work {
namespace {

const QString kChannel = QStringLiteral("cccccccc-0000-4000-8000-000000000009");

class ProjectRepositoryTest : public WorkDataTest {
protected:
    // Tests call this for a temporary, so each watch outlives the repository that made it and must
    // not depend on it.
    LocalProjectRepository projects() {
        return LocalProjectRepository(ProjectRepositoryDeps{org.db, test::kOrgId, [] { return test::kBobId; }, {}});
    }
    // Every row goes to kChannel, so two calls with different ids give that channel two projects.
    void project(const char *id, const char *key, bool archived) {
        org.exec(QStringLiteral("INSERT INTO projects (id, org_id, channel_id, key, archived_at) VALUES (?, ?, ?, ?, ?)"),
                 {QString::fromLatin1(id), test::kOrgId, kChannel, QString::fromLatin1(key),
                  archived ? local_db::SqlValue(qint64(5)) : local_db::SqlValue(nullptr)});
    }
};

TEST_F(ProjectRepositoryTest, TheChannelsLiveProjectWinsOverAnArchivedOne) {
    project("p-b", "OLD", true);
    const auto watch = projects().watchProjectForChannel(kChannel);
    ASSERT_TRUE(test::processUntil([&] { return watch->relay()->hasValue(); }));
    ASSERT_TRUE(watch->value());
    EXPECT_EQ(watch->value()->key, QStringLiteral("OLD"));
    // The live row has the larger id, p-c after p-b, so a choice by id alone would keep OLD.
    project("p-c", "NEW", false);
    ASSERT_TRUE(test::processUntil([&] { return watch->value() && watch->value()->key == QLatin1String("NEW"); }));
}

TEST_F(ProjectRepositoryTest, ConfigurationEmitsOnlyWhenItChanges) {
    project("p-a", "CFG", false);
    // The fixture's own rows have no organisation; mirrored rows always do.
    org.exec(QStringLiteral("UPDATE work_item_types SET org_id = ?"), {test::kOrgId});
    org.exec(QStringLiteral("INSERT INTO labels (id, org_id, project_id, name) VALUES ('l1', ?, 'p-a', 'Bug')"),
             {test::kOrgId});
    const auto watch = projects().watchConfig(QStringLiteral("p-a"));
    int emitted = 0;
    // The first value must arrive after this connection, or the count would never reach 1.
    QObject::connect(watch.get(), &WorkWatchBase::changed, [&emitted] { ++emitted; });
    ASSERT_TRUE(test::processUntil([&] { return emitted == 1; }));
    ASSERT_TRUE(watch->value() && *watch->value());
    EXPECT_EQ((*watch->value())->labels.size(), 1);

    // A label of another project reloads but changes nothing; one of this project does.
    org.exec(QStringLiteral("INSERT INTO labels (id, org_id, project_id, name) VALUES ('l2', ?, 'other', 'x')"),
             {test::kOrgId});
    org.exec(QStringLiteral("UPDATE labels SET name = 'Defect' WHERE id = 'l1'"));
    // An emission for l2 would bring the count to 2 early, and the name read next could still be
    // Bug.
    ASSERT_TRUE(test::processUntil([&] { return emitted == 2; }));
    EXPECT_EQ((*watch->value())->labels.front().name, QStringLiteral("Defect"));

    const auto missing = projects().watchConfig(QStringLiteral("nope"));
    ASSERT_TRUE(test::processUntil([&] { return missing->hasValue(); }));
    // The outer optional says that a value has arrived; the empty inner one says that there is no
    // such project.
    EXPECT_FALSE(*missing->value());

    org.exec(QStringLiteral("INSERT INTO org_features (id, org_id, feature) VALUES ('f1', ?, 'git')"), {test::kOrgId});
    // The organisation has a row for git alone, so the default feature, projects, must read as
    // off.
    const auto projectsOn = projects().watchFeatureOn(test::kOrgId);
    const auto gitOn = projects().watchFeatureOn(test::kOrgId, QStringLiteral("git"));
    ASSERT_TRUE(test::processUntil([&] { return projectsOn->relay()->hasValue() && gitOn->relay()->hasValue(); }));
    EXPECT_EQ(projectsOn->value(), false);
    EXPECT_EQ(gitOn->value(), true);
}

}  // namespace
}  // namespace vantery::work

namespace vantery::work {
namespace {

TEST(NoProjects, EveryWatchGivesItsConstantAtOnce) {
    const NoProjectsRepository none;
    EXPECT_TRUE(none.watchProjects(QStringLiteral("o"))->value().isEmpty());
    EXPECT_FALSE(none.watchProject(QStringLiteral("p"))->value());
    // Kept in a variable because an arrived value that holds no configuration takes two checks.
    const auto config = none.watchConfig(QStringLiteral("p"));
    ASSERT_TRUE(config->hasValue());
    EXPECT_FALSE(*config->value());
    EXPECT_FALSE(none.watchProjectForChannel(QStringLiteral("c"))->value());
    EXPECT_TRUE(none.watchAdmins(QStringLiteral("p"))->value().isEmpty());
    EXPECT_EQ(none.watchMyNotify(QStringLiteral("p"), QStringLiteral("o"))->value(), ProjectNotifyLevel::all);
    EXPECT_EQ(none.watchFeatureOn(QStringLiteral("o"))->value(), false);
    EXPECT_EQ(none.watchFlagsKnown(QStringLiteral("o"))->value(), true);
    EXPECT_EQ(none.watchChannelProjectKnown(QStringLiteral("c"))->value(), true);
    EXPECT_TRUE(none.watchFlagsKnown(QStringLiteral("o"))->relay()->hasValue());
}

}  // namespace
}  // namespace vantery::work
