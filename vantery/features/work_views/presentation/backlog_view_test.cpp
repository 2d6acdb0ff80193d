// The backlog's painted list: entries of the sections, keyed rows and header buttons, drags
// reported as reorders, the buttons that need a connection, and light and dark renders to PNG
// files under the build folder (gallery/).

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include "tests/support/task_helpers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/work_views/presentation/backlog_tab.h"
#include "vantery/features/work_views/presentation/backlog_view.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::work_views {
namespace {

using namespace vantery::work;

WorkItemSummary row(const char *id, qint64 number, const char *title) {
    WorkItemSummary i;
    i.id = QString::fromLatin1(id);
    i.number = number;
    i.title = QString::fromLatin1(title);
    i.rank = QStringLiteral("m%1").arg(number, 3, 10, QLatin1Char('0'));
    i.estimate = double(number % 3 + 1);
    return i;
}

Sprint sprint(const char *id, const char *name, const char *state) {
    Sprint s;
    s.id = QString::fromLatin1(id);
    s.name = QString::fromLatin1(name);
    s.state = parseSprintState(Json(state));
    return s;
}

BacklogViewData data(bool offline = false) {
    BacklogViewData d;
    BacklogSection active{sprint("s3", "Sprint 3", "active"), {row("a", 1, "Ship the board"), row("b", 2, "Paint the backlog")},
                          WorkSectionTotals{2, 3, 1}};
    active.sprint->startsOn = WorkDate{2026, 12, 14};
    active.sprint->endsOn = WorkDate{2026, 12, 28};
    active.sprint->goal = QStringLiteral("Plan and run sprints from the backlog");
    BacklogSection planned{sprint("s4", "Sprint 4", "planned"), {}, WorkSectionTotals{0, 0, 0}};
    BacklogSection backlog{std::nullopt, {row("c", 3, "Velocity in the header"), row("d", 4, "Selection bar")},
                           WorkSectionTotals{814, 40, 0}};
    d.sections = {active, planned, backlog};
    d.projectKey = QStringLiteral("MOB");
    d.estimateScale = EstimateScale::points;
    d.canEdit = true;
    d.offline = offline;
    d.actions.insert("s3", BacklogHeaderActions{true, false, false, true, false});
    d.actions.insert("s4", BacklogHeaderActions{true, false, true, false, false});
    d.actions.insert("backlog", BacklogHeaderActions{true, false, false, false, true});
    d.velocity.insert("s3", QStringLiteral("Average velocity: 2.3 pts"));
    return d;
}

struct Backlog {
    QWidget host;
    BacklogView *view = nullptr;
    explicit Backlog(BacklogViewData d, int width = 900) {
        L10nScope::install(&host, ResolvedLocale{});
        view = new BacklogView(&host);
        host.resize(width, 640);
        view->resize(width, 640);
        view->setData(std::move(d));
        host.show();
        test::drainEvents();
    }
};

TEST(BacklogView, EntriesKeysAndTexts) {
    Backlog b(data());
    QStringList kinds;
    for (const BacklogEntry &e : b.view->entries()) kinds << QString::number(int(e.kind));
    // Sprint 3: header, two rows; Sprint 4: header, empty; backlog: header, two rows, more.
    EXPECT_EQ(kinds.join(QString()), "011020113");
    for (const char *key : {"work-backlog-section-s3", "work-backlog-row-a", "work-backlog-move-a",
                            "work-backlog-complete-s3", "work-backlog-start-s4", "work-backlog-create-sprint",
                            "work-backlog-add-backlog", "work-backlog-empty-s4", "work-backlog-more-backlog",
                            "work-backlog-velocity-s3"})
        EXPECT_FALSE(b.view->keyRect(QString::fromLatin1(key)).isEmpty()) << key;
    EXPECT_EQ(b.view->keyText("work-backlog-more-backlog"), "Show more (812 left)");
    EXPECT_EQ(b.view->keyText("work-backlog-row-c"), "MOB-3 Velocity in the header");
    EXPECT_EQ(b.view->keyText("work-backlog-velocity-s3"), "Average velocity: 2.3 pts");
    EXPECT_TRUE(b.view->keyRect("work-backlog-check-a").isEmpty());  // not selecting
    EXPECT_TRUE(b.view->keyRect("work-backlog-git-a").isEmpty());  // no git yet
}

TEST(BacklogView, RowsCarryTheirGitChipInTheGitColumn) {
    BacklogViewData d = data();
    d.columns << QStringLiteral("git");
    GitItemSummary pr;
    pr.itemId = QStringLiteral("a");
    pr.prNumber = 12;
    pr.prState = GitRefState::open;
    GitItemSummary branches;
    branches.itemId = QStringLiteral("c");
    branches.branches = 2;
    d.git = {{pr.itemId, pr}, {branches.itemId, branches}};
    Backlog b(d);
    EXPECT_EQ(b.view->keyText("work-backlog-git-a"), "PR 12 open");
    EXPECT_EQ(b.view->keyText("work-backlog-git-c"), "2 branches");
    EXPECT_TRUE(b.view->keyRect("work-backlog-git-b").isEmpty());
    // Inside its row, clear of the move button, and the title leaves it room.
    const QRect chip = b.view->keyRect("work-backlog-git-a");
    const QRect row = b.view->keyRect("work-backlog-row-a");
    EXPECT_TRUE(row.contains(chip)) << chip.x() << "," << chip.y();
    EXPECT_LT(chip.right(), b.view->keyRect("work-backlog-move-a").left());
    // New summaries reach rows already laid out.
    d.git.remove(QStringLiteral("a"));
    b.view->setData(d);
    EXPECT_TRUE(b.view->keyRect("work-backlog-git-a").isEmpty());
}

// The rows are the list's rows with the view's columns: text cells read the project, a column
// the project cannot fill has no cell, and a narrow row gives up labels before priority.
TEST(BacklogView, RowsDrawTheViewsColumns) {
    BacklogViewData d = data();
    ProjectConfig config;
    for (const auto &[id, name] : {std::pair{"l1", "Bug"}, std::pair{"l2", "Mobile"}}) {
        Label label;
        label.id = QString::fromLatin1(id);
        label.name = QString::fromLatin1(name);
        config.labels << label;
    }
    d.config = config;
    d.sprints = {d.sections[0].sprint.value()};
    d.sections[0].items[0].sprintId = QStringLiteral("s3");
    d.sections[2].items[0].labelIds = {QStringLiteral("l2"), QStringLiteral("gone"), QStringLiteral("l1")};
    {
        // The backlog's own columns when the view names none.
        Backlog b(d);
        EXPECT_FALSE(b.view->cellRect("a", "estimate").isEmpty());
        EXPECT_FALSE(b.view->cellRect("a", "priority").isEmpty());
        EXPECT_TRUE(b.view->cellRect("c", "labels").isEmpty());
        EXPECT_FALSE(b.view->keyRect("work-backlog-cell-assignee-a").isEmpty());
    }
    d.columns = {QStringLiteral("priority"), QStringLiteral("labels"), QStringLiteral("sprint"), QStringLiteral("estimate")};
    {
        Backlog b(d, 1400);
        EXPECT_EQ(b.view->keyText("work-backlog-cell-sprint-a"), "Sprint 3");
        EXPECT_EQ(b.view->cellText("c", "sprint"), "");
        const QString labels = b.view->keyText("work-backlog-cell-labels-c");
        EXPECT_TRUE(labels.startsWith("Mobile") && labels.contains("Bug")) << labels.toStdString();
        EXPECT_TRUE(b.view->cellRect("a", "assignee").isEmpty());  // not a column now
        // Cells stay inside their row and clear of the move button.
        const QRect row = b.view->keyRect("work-backlog-row-c");
        const QRect cell = b.view->cellRect("c", "labels");
        EXPECT_TRUE(row.contains(cell));
        EXPECT_LT(cell.right(), b.view->keyRect("work-backlog-move-c").left());
    }
    d.estimateScale = EstimateScale::none;
    d.columns = {QStringLiteral("priority"), QStringLiteral("type"), QStringLiteral("assignee"), QStringLiteral("due_date"),
                 QStringLiteral("start_date"), QStringLiteral("estimate"), QStringLiteral("labels"), QStringLiteral("sprint"),
                 QStringLiteral("fix_release"), QStringLiteral("updated_at"), QStringLiteral("git"), QStringLiteral("comments")};
    {
        Backlog b(d, 900);
        EXPECT_TRUE(b.view->cellRect("a", "estimate").isEmpty());  // no scale: no cell at all
        EXPECT_TRUE(b.view->cellRect("c", "labels").isEmpty());    // the first to go
        EXPECT_FALSE(b.view->cellRect("a", "priority").isEmpty()); // the last
    }
}

TEST(BacklogView, ButtonsNeedAConnectionAndABlockedStartDoesNothing) {
    QStringList actions;
    Backlog online(data());
    QObject::connect(online.view, &BacklogView::headerAction, online.view,
                     [&actions](const QString &section, const QString &action) { actions << section + ":" + action; });
    QTest::mouseClick(online.view->viewport(), Qt::LeftButton, {}, online.view->keyRect("work-backlog-start-s4").center());
    QTest::mouseClick(online.view->viewport(), Qt::LeftButton, {},
                      online.view->keyRect("work-backlog-create-sprint").center());
    EXPECT_EQ(actions, QStringList{"backlog:create-sprint"});
    Backlog offline(data(true));
    QObject::connect(offline.view, &BacklogView::headerAction, offline.view,
                     [&actions](const QString &section, const QString &action) { actions << section + ":" + action; });
    QTest::mouseClick(offline.view->viewport(), Qt::LeftButton, {},
                      offline.view->keyRect("work-backlog-create-sprint").center());
    QTest::mouseClick(offline.view->viewport(), Qt::LeftButton, {},
                      offline.view->keyRect("work-backlog-complete-s3").center());
    // Adding works offline.
    QTest::mouseClick(offline.view->viewport(), Qt::LeftButton, {}, offline.view->keyRect("work-backlog-add-s3").center());
    EXPECT_EQ(actions, (QStringList{"backlog:create-sprint", "s3:add"}));
}

TEST(BacklogView, DragsReportTheGapAndTapsCarryModifiers) {
    Backlog b(data());
    std::optional<std::pair<int, int>> reordered;
    QObject::connect(b.view, &BacklogView::reordered, b.view, [&reordered](int from, int to) { reordered = {from, to}; });
    // "c" (entry 6) dragged to just below Sprint 4's header (entry 3): the gap after it is 4.
    const QPoint from = b.view->keyRect("work-backlog-row-c").center();
    const QRect header = b.view->keyRect("work-backlog-section-s4");
    QTest::mousePress(b.view->viewport(), Qt::LeftButton, {}, from);
    for (const QPoint &p : {from - QPoint(0, 20), QPoint(from.x(), header.bottom() - 2)}) {
        QMouseEvent move(QEvent::MouseMove, p, b.view->viewport()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(b.view->viewport(), &move);
    }
    EXPECT_TRUE(b.view->dragging());
    QTest::mouseRelease(b.view->viewport(), Qt::LeftButton, {}, QPoint(from.x(), header.bottom() - 2));
    ASSERT_TRUE(reordered);
    EXPECT_EQ(reordered->first, 6);
    EXPECT_EQ(reordered->second, 4);

    QStringList taps;
    QObject::connect(b.view, &BacklogView::itemTapped, b.view, [&taps](const QString &id, Qt::KeyboardModifiers m) {
        taps << id + ((m & Qt::ShiftModifier) ? "+shift" : "");
    });
    QTest::mouseClick(b.view->viewport(), Qt::LeftButton, Qt::ShiftModifier, b.view->keyRect("work-backlog-row-b").center());
    EXPECT_EQ(taps, QStringList{"b+shift"});
    b.view->setFocus();
    QTest::keyClick(b.view, Qt::Key_J);
    EXPECT_EQ(b.view->cursor(), QStringLiteral("a"));
}

TEST(BacklogView, GallerySectionsAndSelection) {
    for (const bool dark : {false, true}) {
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        BacklogViewData d = data();
        d.selecting = true;
        d.selected = {QStringLiteral("b"), QStringLiteral("c")};
        GitItemSummary pr;
        pr.itemId = QStringLiteral("a");
        pr.prNumber = 12;
        pr.prState = GitRefState::merged;
        d.git = {{pr.itemId, pr}};
        d.columns << QStringLiteral("due_date") << QStringLiteral("git");
        d.sections[0].items[0].dueDate = WorkDate{2026, 12, 24};
        Backlog b(d);
        AppTheme::applyTo(&b.host, dark ? AppTheme::dark() : AppTheme::light());
        test::drainEvents();
        EXPECT_FALSE(b.view->keyRect("work-backlog-check-b").isEmpty());
        EXPECT_FALSE(b.view->keyRect("work-backlog-git-a").isEmpty());
        const QImage shot = b.view->grab().toImage();
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        ASSERT_TRUE(shot.save(dir + QStringLiteral("/work_backlog_%1.png").arg(dark ? "dark" : "light")));
        Backlog narrow(data(), 480);
        AppTheme::applyTo(&narrow.host, dark ? AppTheme::dark() : AppTheme::light());
        test::drainEvents();
        // Below 560 the header's buttons take a row of their own.
        EXPECT_GT(narrow.view->headerHeightOf(0), b.view->headerHeightOf(0));
        ASSERT_TRUE(narrow.view->grab().toImage().save(dir + QStringLiteral("/work_backlog_narrow_%1.png").arg(dark ? "dark" : "light")));
    }
    AppTheme::applyToApplication(AppTheme::light());
}

}  // namespace
}  // namespace vantery::work_views

namespace vantery::work_views {
namespace {

// Without a cached figure the velocity says it needs a connection, offline at once and online
// when the fetch is refused for want of one; it is fetched once per change of the completed
// sprints, not on every sprint edit.
TEST(BacklogVelocityState, NeedsAConnectionWithoutACachedFigure) {
    for (const bool offline : {true, false}) {
        std::vector<ProviderOverride> o;
        o.push_back(connectivityProvider.overrideWithValue(offline ? ConnectivityState::offline
                                                                   : ConnectivityState::online));
        o.push_back(planningRepositoryProvider.overrideWithValue(std::make_shared<LocalPlanningRepository>(nullptr)));
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))));
        o.push_back(workSprintsProvider.overrideWith([](Ref &, const QString &) {
            return std::make_shared<WorkListController<Sprint>>(
                std::make_unique<WorkRowsWatch<Sprint>>(QList<Sprint>{sprint("s1", "Sprint 1", "completed")}));
        }));
        ProviderContainer container(std::move(o));
        auto keep = container.listen<std::shared_ptr<BacklogVelocityController>>(
            backlogVelocityProvider(QStringLiteral("p")), [](const auto &) {});
        const auto velocity = container.read(backlogVelocityProvider(QStringLiteral("p")));
        test::drainEvents();
        EXPECT_EQ(velocity->state().kind, BacklogVelocity::needsConnection) << offline;
        EXPECT_EQ(velocity->fetches(), offline ? 0 : 1);
    }
}

}  // namespace
}  // namespace vantery::work_views
