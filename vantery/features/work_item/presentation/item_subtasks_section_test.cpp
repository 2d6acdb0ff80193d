/*
 * Checks the child helpers on plain values, then drives the section against a real repository and
 * database. The fixture creates a parent item and shows the section in a window; the tests type
 * titles, submit them and pump events until the watch has brought the children back. Database
 * contents are read directly where the stored result matters, not just what is displayed. The last
 * test saves pictures in both themes.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QToolButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/work_test_fixture.h"
#include "vantery/features/work_item/application/item_children.h"
#include "vantery/features/work_item/presentation/item_subtasks_section.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::work {
namespace {

WorkItemSummary child(WorkStatusCategory category) {
    WorkItemSummary s;
    s.statusCategory = category;
    return s;
}

TEST(ItemChildren, ProgressLeavesCanceledChildrenOut) {
    using C = WorkStatusCategory;
    // Four children with one canceled leave a total of 3, of which 2 are done.
    EXPECT_EQ(childProgress({child(C::done), child(C::done), child(C::started), child(C::canceled)}),
              (std::pair<int, int>{2, 3}));
    // Canceled children alone give 0 of 0, the same as no children at all.
    EXPECT_EQ(childProgress({child(C::canceled)}), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(childProgress({}), (std::pair<int, int>{0, 0}));
}

TEST(ItemChildren, TheChildTypeByLevelPreferringTheProjectsDefault) {
    ItemSectionContext c;
    ProjectConfig config;
    const auto type = [](const char *id, WorkItemLevel level, bool archived = false) {
        WorkItemType t;
        t.id = QString::fromLatin1(id);
        t.level = level;
        if (archived) t.archivedAt = 1;
        return t;
    };
    config.types = {type("epic", WorkItemLevel::epic), type("task", WorkItemLevel::standard),
                    type("bug", WorkItemLevel::standard), type("old", WorkItemLevel::subtask, true),
                    type("sub", WorkItemLevel::subtask)};
    c.config = config;
    c.item.typeId = QStringLiteral("task");
    EXPECT_EQ(childTypeFor(c)->id, "sub");  // the archived subtask type is skipped
    // With no project set, the first standard type in the list wins, so "task" comes before "bug".
    c.item.typeId = QStringLiteral("epic");
    EXPECT_EQ(childTypeFor(c)->id, "task");
    Project p;
    p.defaultTypeId = QStringLiteral("bug");
    c.project = p;
    // The project's default now decides, although "task" still stands first in the list.
    EXPECT_EQ(childTypeFor(c)->id, "bug");
    // An item that is itself a subtask has no child type.
    c.item.typeId = QStringLiteral("sub");
    EXPECT_FALSE(childTypeFor(c));
    c.config.reset();
    EXPECT_FALSE(childTypeFor(c));
}

// Sets up an organisation with a subtask type, a parent item and a visible section, signed in as a
// member. The parent is created through the same repository, so it adds its own entry to the
// outbox, which counts there must include.
class SubtasksTest : public WorkDataTest {
protected:
    const QString kSubType = test::fixtureId(u"t-sub");
    SubtasksTest() {
        // The type has to exist in the database and be linked to the project, besides being in the
        // configuration that loadConfig() builds by hand.
        org.exec(QStringLiteral("INSERT INTO work_item_types (id, name, level) VALUES (?, 'Sub-task', 'subtask')"),
                 {kSubType});
        org.exec(QStringLiteral("INSERT INTO project_types (id, project_id, type_id, workflow_id) VALUES (?, ?, ?, ?)"),
                 {test::fixtureId(u"pt2"), kProjectId, kSubType, kWorkflowId});
        parent = create(QStringLiteral("Parent"));
        std::vector<ProviderOverride> o;
        // The fixture owns the repository, so the shared pointer gets a deleter that does nothing;
        // the default one would delete it a second time.
        o.push_back(workItemRepositoryProvider.overrideWithValue(
            std::shared_ptr<WorkItemRepository>(repo.get(), [](WorkItemRepository *) {})));
        container = std::make_unique<ProviderContainer>(std::move(o));
        // Installed before the section is made, because its constructor already reads localized
        // texts.
        L10nScope::install(&window, ResolvedLocale{});
        section = new ItemSubtasksSection(*container, parent, &window);
        ItemSectionContext c;
        c.item = *test::await(repo->item(parent));
        c.config = test::await(loadConfig());
        c.role = OrgRole::member;
        c.userId = test::kBobId;
        section->setContext(c);
        // The window must be shown, since isVisible() is false for a widget whose ancestors are
        // hidden.
        window.show();
    }
    QCoro::Task<std::optional<ProjectConfig>> loadConfig() {
        ProjectConfig c;
        WorkItemType task;
        task.id = kTaskType;
        WorkItemType sub;
        sub.id = kSubType;
        sub.level = WorkItemLevel::subtask;
        c.types = {task, sub};
        co_return c;
    }
    // Reads the titles from the table, so the check does not depend on what the section shows.
    QStringList childTitles() {
        const auto rows = test::await(db()->customSelect(
            QStringLiteral("SELECT title FROM work_items WHERE parent_id = ? ORDER BY title"), {parent}));
        QStringList out;
        for (const auto &r : rows.rows) out.append(std::get<QString>(r.front()));
        return out;
    }
    std::shared_ptr<local_db::OrgDatabase> db() { return org.db; }

    QString parent;
    std::unique_ptr<ProviderContainer> container;
    // Declared after the container so that it is destroyed first: the window deletes the section,
    // which holds a reference to the container.
    QWidget window;
    ItemSubtasksSection *section = nullptr;
};

// Submits a blank title, then a padded one twice in a row. Just one child may result, with its
// title trimmed. The outbox count of 2 is the fixture's parent plus that child.
TEST_F(SubtasksTest, ADoubleEnterMakesOneChildAndTheFieldStaysForTheNext) {
    section->showField();
    EXPECT_FALSE(section->findChild<QToolButton *>(QStringLiteral("item-subtask-add"))->isVisible());
    section->field()->setText(QStringLiteral("   "));
    section->submit();
    section->field()->setText(QStringLiteral("  Write the test  "));
    section->submit();
    section->submit();  // the second Enter while the first is running
    // Both conditions are awaited because the child arrives through the watch while the busy flag
    // is cleared by the coroutine, and the test relies on no order between them.
    ASSERT_TRUE(test::processUntil([&] { return section->childCount() == 1 && !section->isBusy(); }));
    // Gives a wrongly started second creation the chance to appear before the titles are compared.
    test::drainEvents();
    EXPECT_EQ(childTitles(), QStringList{"Write the test"});
    EXPECT_TRUE(section->field()->isVisible());
    EXPECT_TRUE(section->field()->text().isEmpty());
    // Created offline: the queue holds it.
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM outbox WHERE op = 'createWorkItem'")), 2);
    EXPECT_EQ(org.text(QStringLiteral("SELECT type_id FROM work_items WHERE parent_id = ?"), {parent}), kSubType);
}

TEST_F(SubtasksTest, TheSummaryCountsDoneOfTheNotCanceled) {
    for (const char *title : {"a", "b", "c", "d"}) {
        section->showField();
        section->field()->setText(QString::fromLatin1(title));
        section->submit();
        // A title submitted while the section is busy would be dropped, so each creation has to
        // finish before the next.
        ASSERT_TRUE(test::processUntil([&] { return !section->isBusy(); }));
    }
    // Titles a and b become done, c started, and d falls to the ELSE branch as canceled, which
    // gives 2 of 3. The write bypasses the repository, so the section can learn of it only through
    // its watch.
    org.exec(QStringLiteral("UPDATE work_items SET status_category = CASE title WHEN 'a' THEN 'done' WHEN 'b' THEN "
                            "'done' WHEN 'c' THEN 'started' ELSE 'canceled' END WHERE parent_id = ?"),
             {parent});
    ASSERT_TRUE(test::processUntil([&] {
        auto *summary = section->findChild<QLabel *>(QStringLiteral("item-section-subtasks-summary"));
        return summary && summary->text() == "2 of 3 done";
    }));
    auto *bar = section->findChild<QProgressBar *>(QStringLiteral("item-subtask-progress"));
    EXPECT_EQ(bar->value(), 2);
    EXPECT_EQ(bar->maximum(), 3);
}

}  // namespace
}  // namespace vantery::work

namespace vantery::work {
namespace {

// Saves one picture per theme into a gallery folder beside the test binary. The pictures are not
// compared with anything; the test fails only if the bar is hidden, a wait runs out or a file
// cannot be saved.
TEST_F(SubtasksTest, GalleryLightAndDark) {
    for (const char *title : {"Write the test", "Ship it"}) {
        section->showField();
        section->field()->setText(QString::fromLatin1(title));
        section->submit();
        ASSERT_TRUE(test::processUntil([&] { return !section->isBusy(); }));
    }
    ASSERT_TRUE(test::processUntil([&] { return section->childCount() == 2; }));
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    window.setAutoFillBackground(true);
    for (const bool dark : {false, true}) {
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.resize(600, 260);
        // The window has no layout, so the section does not follow its size and is resized by
        // hand.
        section->resize(600, 260);
        // Pending theme, layout and deletion events have to run before the window is grabbed.
        test::drainEvents();
        EXPECT_TRUE(section->findChild<QProgressBar *>(QStringLiteral("item-subtask-progress"))->isVisible());
        ASSERT_TRUE(window.grab().save(dir + QStringLiteral("/work_item_subtasks_%1.png").arg(dark ? "dark" : "light")));
    }
}

}  // namespace
}  // namespace vantery::work
