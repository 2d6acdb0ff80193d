// The transfer menu's entries by role and connection, the narrow-window note, a busy wizard
// that cannot be closed, and light and dark renders of every wizard step (gallery/).

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work_transfer/presentation/work_import_wizard.h"
#include "vantery/features/work_transfer/presentation/work_transfer_menu.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::work_transfer {
namespace {

using namespace vantery::work;

// The fake repository answers with these ids whatever id it is asked for, so they need to match
// only within this file.
const QString kProject = QStringLiteral("p1");
const QString kChannel = QStringLiteral("c1");

// One project with a type, a workflow of three statuses and no admin rows.
class OneProject final : public ProjectRepository {
public:
    Project project() const {
        Project p;
        p.id = kProject;
        p.channelId = kChannel;
        p.key = QStringLiteral("ENG");
        p.defaultTypeId = QStringLiteral("t-task");
        return p;
    }
    // The ids here form a chain that must stay whole: the type "t-task" is also the project's
    // default type, the project links it to workflow "w1", and every status names "w1" as its
    // workflow.
    ProjectConfig config() const {
        ProjectConfig c;
        c.projectId = kProject;
        WorkItemType task;
        task.id = QStringLiteral("t-task");
        task.name = QStringLiteral("Task");
        task.systemKey = QStringLiteral("task");
        c.types = {task};
        c.projectTypes = {ProjectType{QStringLiteral("t-task"), QStringLiteral("w1")}};
        c.workflows = {Workflow{QStringLiteral("w1")}};
        int pos = 0;
        for (auto [id, name, key, cat] : std::initializer_list<std::tuple<const char *, const char *, const char *, WorkStatusCategory>>{
                 {"s-todo", "To Do", "todo", WorkStatusCategory::notStarted},
                 {"s-doing", "In Progress", "in_progress", WorkStatusCategory::started},
                 {"s-done", "Done", "done", WorkStatusCategory::done}}) {
            WorkflowStatus s;
            s.id = QLatin1String(id);
            s.workflowId = QStringLiteral("w1");
            s.name = QLatin1String(name);
            s.systemKey = QLatin1String(key);
            s.category = cat;
            // `position` takes the counter before the next line raises it, giving 0, 1 and 2. Only
            // "To Do" sees 0 in the comparison, so it alone is the initial status.
            s.position = pos;
            s.isInitial = pos++ == 0;
            c.statuses.append(s);
        }
        return c;
    }
    std::unique_ptr<WorkRowsWatch<Project>> watchProjects(const QString &) const override {
        return std::make_unique<WorkRowsWatch<Project>>(QList<Project>{project()});
    }
    std::unique_ptr<WorkRowWatch<Project>> watchProject(const QString &) const override {
        return std::make_unique<WorkRowWatch<Project>>(project());
    }
    std::unique_ptr<WorkTablesWatch<std::optional<ProjectConfig>>> watchConfig(const QString &) const override {
        return std::make_unique<WorkTablesWatch<std::optional<ProjectConfig>>>(std::optional<ProjectConfig>(config()));
    }
    std::unique_ptr<WorkRowWatch<Project>> watchProjectForChannel(const QString &) const override {
        return std::make_unique<WorkRowWatch<Project>>(project());
    }
    // With no admin rows, the right to import can come only from the organisation role given to
    // `containerFor`, which is what the menu test varies.
    std::unique_ptr<WorkRowsWatch<ProjectAdmin>> watchAdmins(const QString &) const override {
        return std::make_unique<WorkRowsWatch<ProjectAdmin>>(QList<ProjectAdmin>{});
    }
    std::unique_ptr<WorkRowWatch<ProjectNotifyLevel>> watchMyNotify(const QString &, const QString &) const override {
        return std::make_unique<WorkRowWatch<ProjectNotifyLevel>>(ProjectNotifyLevel::all);
    }
    std::unique_ptr<WorkRowWatch<bool>> watchFeatureOn(const QString &, const QString &) const override {
        return std::make_unique<WorkRowWatch<bool>>(true);
    }
    std::unique_ptr<WorkRowWatch<bool>> watchFlagsKnown(const QString &) const override {
        return std::make_unique<WorkRowWatch<bool>>(true);
    }
    std::unique_ptr<WorkRowWatch<bool>> watchChannelProjectKnown(const QString &) const override {
        return std::make_unique<WorkRowWatch<bool>>(true);
    }
};

// Answers each batch, refusing rows titled "no…", after `hold` is cleared.
class Remote final : public WorkImportRemote {
public:
    bool hold = false;
    // While `hold` is set the batch looks again every 10 ms, so it needs a running event loop and
    // goes on shortly after the flag is cleared. The timer lives in the coroutine's frame and so
    // outlasts each suspension.
    QCoro::Task<QJsonObject> importBatch(QString, work::Json rows, work::Json) override {
        while (hold) {
            QTimer t;
            t.setSingleShot(true);
            t.start(10);
            co_await nextSignal(&t, &QTimer::timeout);
        }
        QJsonArray results;
        for (const work::Json &r : rows) {
            // The title alone decides the answer, and the match is case-sensitive: a new fixture
            // row called "notes" would be refused too. A title containing "late" gets a warning,
            // whatever its status.
            const QString title = QString::fromStdString(r["title"].get<std::string>());
            results.append(QJsonObject{{"row", r["row"].get<int>()}, {"id", QString::fromStdString(r["id"].get<std::string>())},
                                       {"status", title.startsWith("no") ? "error" : "ok"},
                                       {"warnings", title.contains("late") ? QJsonArray{QJsonObject{{"field", "sprint"}, {"code", "sprints_off"}}} : QJsonArray{}}});
        }
        // The created label is the same for every batch and is not worked out from the rows.
        co_return QJsonObject{{"results", results},
                              {"created", QJsonObject{{"labels", QJsonArray{QJsonObject{{"name", "imported"}}}}}}};
    }
};

// Role and connection are fixed for the container's whole life, so each combination needs its own
// container.
std::unique_ptr<ProviderContainer> containerFor(OrgRole role, ConnectivityState connectivity, std::shared_ptr<Remote> remote = {}) {
    std::vector<ProviderOverride> overrides{
        projectRepositoryProvider.overrideWithValue(std::shared_ptr<ProjectRepository>(std::make_shared<OneProject>())),
        currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))),
        currentOrgProvider.overrideWithValue(std::optional<OrgMembership>(OrgMembership{QStringLiteral("o1"), {}, role})),
        connectivityProvider.overrideWithValue(connectivity),
    };
    // Without a remote the provider keeps its normal implementation, so a test that checks or
    // imports rows must pass one.
    if (remote) overrides.push_back(workImportRemoteProvider.overrideWithValue(std::shared_ptr<WorkImportRemote>(remote)));
    return std::make_unique<ProviderContainer>(std::move(overrides));
}

// Lists the named actions in menu order. Separators have no object name and drop out, and a
// disabled entry is marked, as in "work-import-open (off)".
QStringList entries(QMenu *menu) {
    QStringList out;
    for (QAction *a : menu->actions())
        if (!a->objectName().isEmpty()) out.append(a->objectName() + (a->isEnabled() ? QString() : QStringLiteral(" (off)")));
    return out;
}

// Five rows, matching the 2 ready and 3 skipped expected below. The second is refused by `Remote`,
// the third has an empty summary and the fourth is due on 31 February, a day that does not exist.
// Changing a title, a date or the number of rows changes those counts.
const QByteArray kJiraFile =
    "Summary,Issue key,Issue id,Issue Type,Status,Priority,Due Date,Labels\n"
    "Set up the board,OLD-1,1,Task,To Do,High,05/Mar/26,imported\n"
    "no such row,OLD-2,2,Task,In Progress,Low,06/Mar/26,imported\n"
    ",OLD-3,3,Task,Done,Medium,07/Mar/26,\n"
    "A late one,OLD-4,4,Task,Done,Lowest,31/Feb/26,\n"
    "Write the guide,OLD-5,5,Task,Done,Lowest,08/Mar/26,docs\n";

}  // namespace

TEST(WorkTransferMenu, EntriesFollowTheRoleAndTheConnection) {
    const WorkViewKey key{kProject, WorkViewKind::list, std::nullopt};
    struct Case {
        OrgRole role;
        ConnectivityState connectivity;
        QStringList entries;
    };
    // The member and the owner differ online only by the import entry. Offline the owner still has
    // it, switched off, while both exports stay enabled.
    for (const Case &c : QList<Case>{
             {OrgRole::member, ConnectivityState::online, {"work-export-shown", "work-export-all"}},
             {OrgRole::owner, ConnectivityState::online, {"work-export-shown", "work-export-all", "work-import-open"}},
             {OrgRole::owner, ConnectivityState::offline, {"work-export-shown", "work-export-all", "work-import-open (off)"}}}) {
        auto container = containerFor(c.role, c.connectivity);
        QWidget host;
        // Must come before the menu is made, because its constructor takes the tooltip from the
        // parent's texts.
        L10nScope::install(&host, ResolvedLocale{});
        WorkViewTransferMenu menu(*container, key, kChannel, false, &host);
        EXPECT_EQ(menu.button()->objectName(), QStringLiteral("work-transfer-menu"));
        EXPECT_EQ(menu.button()->toolTip(), QStringLiteral("Import and export"));
        // Built without being popped up, so no click or event loop is needed; the menu is a child
        // of the widget and goes with it.
        QMenu *built = menu.buildMenu();
        EXPECT_EQ(entries(built), c.entries);
        if (c.connectivity == ConnectivityState::offline) {
            // The import entry is added after all the others, so `last()` is the one that carries
            // the note.
            EXPECT_TRUE(built->actions().last()->text().endsWith(QStringLiteral("\nNeeds a connection")));
        }
    }
    // Giving way in a crowded row: the button shows from a 48 px share.
    auto container = containerFor(OrgRole::owner, ConnectivityState::online);
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    WorkViewTransferMenu collapsible(*container, key, kChannel, true, &host);
    host.show();
    // The host has no layout, so the sizes set by hand stay as they are, one pixel to either side
    // of the limit.
    collapsible.resize(47, 30);
    QCoreApplication::processEvents();
    // `isVisibleTo` asks about the button relative to the host, so the result does not hang on the
    // state of the window itself.
    EXPECT_FALSE(collapsible.button()->isVisibleTo(&host));
    collapsible.resize(48, 30);
    QCoreApplication::processEvents();
    EXPECT_TRUE(collapsible.button()->isVisibleTo(&host));
}

TEST(WorkImportWizard, EveryWindowWidthGetsTheWizardInsideTheWindow) {
    // Declared before the windows so that it outlives them: the wizard keeps a reference to the
    // container.
    auto container = containerFor(OrgRole::owner, ConnectivityState::online);
    for (const int width : {560, 759, 1150}) {
        QWidget window;
        L10nScope::install(&window, ResolvedLocale{});
        window.resize(width, 700);
        window.show();
        QDialog *shown = showWorkImportWizard(&window, container.get(), kProject);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->objectName(), QStringLiteral("work-import-wizard"));
        // The limits work out as 560, 759 and 960, so the last window tests the fixed cap and the
        // other two the window's own width.
        EXPECT_LE(shown->width(), std::min(960, width));
        shown->close();
        QCoreApplication::processEvents();
    }
}

TEST(WorkImportWizard, ABusyWizardCannotBeClosedAndEveryStepRenders) {
    // One remote and one container serve both themes, so each pass has to leave `hold` cleared for
    // the next.
    auto remote = std::make_shared<Remote>();
    auto container = containerFor(OrgRole::owner, ConnectivityState::online, remote);
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        QWidget window;
        L10nScope::install(&window, ResolvedLocale{});
        window.resize(1100, 800);
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.show();
        auto *wizard = qobject_cast<WorkImportWizard *>(showWorkImportWizard(&window, container.get(), kProject));
        ASSERT_TRUE(wizard);
        // The session may not exist yet when the dialog is returned, so the events are run until
        // it does, for at most ten seconds.
        test::processUntil([&] { return wizard->session() != nullptr; }, std::chrono::seconds(10));
        ASSERT_TRUE(wizard->session());
        WorkImportSession &s = *wizard->session();
        // The second round of events handles work posted during the first, so the picture shows
        // the settled content. The assertion leaves only this lambda: a picture that cannot be
        // saved fails the test but does not stop it.
        auto shot = [&](const char *step) {
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            ASSERT_TRUE(wizard->grab().save(dir + QStringLiteral("/work_import_%1_%2.png").arg(QLatin1String(step), dark ? "dark" : "light")));
        };
        s.loadFile(QStringLiteral("tracker.csv"), kJiraFile);
        // Nobody chose a preset, so it must have been recognised from the file itself.
        EXPECT_EQ(s.preset(), ImportPreset::jira);
        shot("file");
        s.next();
        EXPECT_EQ(s.step(), WorkImportStep::columns);
        shot("columns");
        s.next();
        shot("values");
        s.next();
        // Set before the check starts, so that the check is still waiting on the remote when the
        // busy state is examined.
        remote->hold = true;
        auto check = s.runCheck();
        QCoreApplication::processEvents();
        // Busy: Escape, the close button and the step chips do nothing.
        EXPECT_TRUE(wizard->busy());
        // `reject` is what QDialog calls for Escape, so this stands for the key press.
        wizard->reject();
        EXPECT_TRUE(wizard->isVisible());
        EXPECT_FALSE(wizard->findChild<QToolButton *>(QStringLiteral("work-import-close"))->isEnabled());
        EXPECT_FALSE(wizard->findChild<QToolButton *>(QStringLiteral("work-import-step-file"))->isEnabled());
        // Goes past the disabled chip straight to the session, which must refuse the move by
        // itself and stay on the check step.
        s.goTo(WorkImportStep::file);
        EXPECT_EQ(s.step(), WorkImportStep::check);
        shot("checking");
        // Has to be cleared before the await, or the batch would go on polling and the check would
        // never finish.
        remote->hold = false;
        test::await(std::move(check));
        shot("check");
        // Looks the label up anew on each call, since a rebuild may have replaced it. A missing
        // label gives an empty text, which fails the comparison instead of crashing.
        auto text = [&](const char *key) {
            const QLabel *l = wizard->findChild<QLabel *>(QLatin1String(key));
            return l ? l->text() : QString();
        };
        EXPECT_EQ(text("work-import-check-ready"), QStringLiteral("2 rows are ready to import."));
        EXPECT_EQ(text("work-import-check-skipped"), QStringLiteral("3 rows will be skipped."));
        // Only the rows that passed the check count here: 2 of the 5.
        test::await(s.runImport());
        shot("import");
        EXPECT_EQ(text("work-import-imported"), QStringLiteral("2 items imported."));
        EXPECT_EQ(text("work-import-result"), QStringLiteral("Import finished"));
        // Nothing is running any more, so this time the close is let through, before the window
        // and the session's owner go.
        wizard->close();
        QCoreApplication::processEvents();
    }
    // The theme belongs to the application and the last pass leaves it dark, which would carry
    // over into tests that run later.
    AppTheme::applyToApplication(AppTheme::light());
}

// The columns' painted lines read as a list whose lines a reader presses as a click does: the
// line's menu of fields opens.
TEST(WorkImportWizard, AReaderPressesAColumnsLineAsAClickDoes) {
    auto container = containerFor(OrgRole::owner, ConnectivityState::online, std::make_shared<Remote>());
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(1100, 800);
    window.show();
    auto *wizard = qobject_cast<WorkImportWizard *>(showWorkImportWizard(&window, container.get(), kProject));
    ASSERT_TRUE(wizard);
    ASSERT_TRUE(test::processUntil([&] { return wizard->session() != nullptr; }, std::chrono::seconds(10)));
    wizard->session()->loadFile(QStringLiteral("tracker.csv"), kJiraFile);
    wizard->session()->next();
    ASSERT_EQ(wizard->session()->step(), WorkImportStep::columns);
    WorkImportLines *lines = nullptr;
    // Waits for a list that is both visible and filled, so that one that is hidden or still empty
    // is not picked.
    ASSERT_TRUE(test::processUntil([&] {
        for (WorkImportLines *l : wizard->findChildren<WorkImportLines *>())
            if (l->isVisible() && !l->lines().isEmpty()) lines = l;
        return lines != nullptr;
    }));
    // The lines are painted and have no widgets of their own, so a reader can reach them only
    // through this interface.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(lines);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    // Child `i` stands for line `i`; the loop below relies on this to compare the two.
    ASSERT_EQ(list->childCount(), lines->lines().size());
    int row = -1;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *line = list->child(i);
        const WorkImportLine &drawn = lines->lines()[i];
        // Heard on one line, its padding as one blank.
        EXPECT_TRUE(line->text(QAccessible::Name).startsWith(readerName(drawn.left)))
            << i << ": " << line->text(QAccessible::Name).toStdString() << " / " << drawn.left.toStdString();
        EXPECT_EQ(line->role(), drawn.heading ? QAccessible::Heading : QAccessible::ListItem) << i;
        // Headings must offer no action and every other line at least one, so a reader is never
        // given a press that does nothing.
        EXPECT_EQ(line->actionInterface() && !line->actionInterface()->actionNames().isEmpty(), !drawn.heading) << i;
        // Keeps the first line that can be pressed; -1 would mean the list held nothing but
        // headings.
        if (!drawn.heading && row < 0) row = i;
    }
    ASSERT_GE(row, 0);
    // Counts only visible menus, since a closed one may still be a child of the wizard. The cast
    // gives both returns the same type, which the lambda's deduced return type needs.
    const auto menuShown = [&] {
        for (QMenu *m : wizard->findChildren<QMenu *>())
            if (m->isVisible()) return m;
        return static_cast<QMenu *>(nullptr);
    };
    // With no menu open beforehand, the one found after the press must come from it.
    EXPECT_EQ(menuShown(), nullptr);
    list->child(row)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(test::processUntil([&] { return menuShown() != nullptr; }));
    menuShown()->close();
    wizard->close();
    QCoreApplication::processEvents();
}

}  // namespace vantery::work_transfer
