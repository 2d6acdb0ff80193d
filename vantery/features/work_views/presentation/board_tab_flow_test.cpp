// The Board tab and the backlog over fixed services: a refused drop, the choice between two
// statuses that writes nothing when dismissed, a move that asks for its required field first, a re-rank offline that sends nothing, a move whose
// write is refused going back; the backlog's sections, its order change offline, its move menu,
// and a refused write letting the pending order go.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtGui/QAccessible>
#include <QtGui/QActionGroup>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QDialog>

#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work_views/presentation/fixed_projects_fake.h"
#include "vantery/features/work/application/work_not_sent.h"
#include "vantery/features/work_views/presentation/backlog_tab.h"
#include "vantery/features/work_views/presentation/board_tab.h"
#include "vantery/features/projects/presentation/work_view_bar_widget.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::work_views {
namespace {
namespace flow {

using namespace vantery::work;

bool gSprints = false;
bool gDoneNeedsAssignee = false;

Project project() {
    Project p;
    p.id = QStringLiteral("p");
    p.key = QStringLiteral("ENG");
    p.sprintsEnabled = gSprints;
    return p;
}

ProjectConfig config() {
    ProjectConfig c;
    c.projectId = QStringLiteral("p");
    WorkItemType task;
    task.id = QStringLiteral("task");
    c.types = {task};
    c.projectTypes = {ProjectType{"task", "w", 0, {}, "p"}};
    Workflow w;
    w.id = QStringLiteral("w");
    w.restrictTransitions = true;
    c.workflows = {w};
    auto status = [](const char *id, const char *column, WorkStatusCategory category, int position) {
        WorkflowStatus s;
        s.id = QString::fromLatin1(id);
        s.name = s.id;
        s.workflowId = QStringLiteral("w");
        s.boardColumnId = QString::fromLatin1(column);
        s.category = category;
        s.position = position;
        return s;
    };
    c.statuses = {status("todo", "c1", WorkStatusCategory::notStarted, 0),
                  status("doing", "c2", WorkStatusCategory::started, 1),
                  status("review", "c2", WorkStatusCategory::started, 2),
                  status("done", "c3", WorkStatusCategory::done, 3)};
    // Open from "todo" to both started statuses; nothing leads to "done" unless asked for.
    for (const char *to : {"doing", "review"}) {
        WorkflowTransition t;
        t.workflowId = QStringLiteral("w");
        t.toStatusId = QString::fromLatin1(to);
        c.transitions.append(t);
    }
    if (gDoneNeedsAssignee) {
        WorkflowTransition t;
        t.workflowId = QStringLiteral("w");
        t.toStatusId = QStringLiteral("done");
        t.requiredFields = {QStringLiteral("assignee")};
        c.transitions.append(t);
    }
    for (int i = 0; i < 3; ++i) {
        BoardColumn col;
        col.id = QStringLiteral("c%1").arg(i + 1);
        col.name = QStringLiteral("Column %1").arg(i + 1);
        col.position = i;
        c.boardColumns.append(col);
    }
    return c;
}

WorkItemSummary card(const char *id, const char *statusId, const char *rank,
                     WorkPriority priority = WorkPriority::none) {
    WorkItemSummary i;
    i.priority = priority;
    i.id = QString::fromLatin1(id);
    i.typeId = QStringLiteral("task");
    i.statusId = QString::fromLatin1(statusId);
    i.rank = QString::fromLatin1(rank);
    return i;
}

// The object names of a menu's entries a reader hears checked, once each entry reads as checkable.
QStringList checkedEntries(QMenu *menu) {
    QStringList checked;
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(menu);
    if (!node) return {QStringLiteral("no accessible menu")};
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface *entry = node->child(i);
        if (!entry || entry->role() == QAccessible::Separator) continue;
        if (!entry->state().checkable) return {QStringLiteral("not checkable: ") + entry->text(QAccessible::Name)};
        if (entry->state().checked) checked << entry->object()->objectName();
    }
    return checked;
}

QStringList toastTexts(QWidget *toast) {
    QStringList out;
    if (toast)
        for (QLabel *label : toast->findChildren<QLabel *>()) out << label->text();
    return out;
}

struct BoardTabFlow : ::testing::Test {
    bool offline = false;
    // The container outlives the window, whose tab holds subscriptions into it.
    std::unique_ptr<ProviderContainer> container;
    QWidget window;
    std::unique_ptr<ToastHost> toasts;
    BoardTab *tab = nullptr;

    void open() {
        std::vector<ProviderOverride> o;
        o.push_back(projectRepositoryProvider.overrideWithValue(
            std::shared_ptr<ProjectRepository>(std::make_shared<FixedProjects>(project, config))));
        o.push_back(workItemRepositoryProvider.overrideWithValue(
            std::shared_ptr<WorkItemRepository>(std::make_shared<NoWorkItemsRepository>())));
        o.push_back(connectivityProvider.overrideWithValue(offline ? ConnectivityState::offline
                                                                   : ConnectivityState::online));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
        o.push_back(workBoardItemsProvider.overrideWith([](Ref &, const WorkBoardQuery &) {
            return std::make_shared<WorkBoardItemsController>(
                QList<WorkItemSummary>{card("a", "todo", "b"), card("b", "todo", "d"), card("c", "doing", "f")});
        }));
        container = std::make_unique<ProviderContainer>(std::move(o));
        L10nScope::install(&window, ResolvedLocale{});
        toasts = std::make_unique<ToastHost>(&window, true);
        tab = new BoardTab(*container, QStringLiteral("ch"), QStringLiteral("p"), &window);
        window.resize(1100, 700);
        tab->resize(1100, 700);
        window.show();
        test::drainEvents();
    }
    void TearDown() override { gDoneNeedsAssignee = false; }
    int columnOf(const QString &id) const {
        const BoardModel &m = *tab->model();
        for (int c = 0; c < m.columns.size(); ++c)
            for (const WorkItemSummary &i : m.lanes.first().cells[c])
                if (i.id == id) return c;
        return -1;
    }
    WorkItemSummary item(const QString &id) const {
        for (const WorkItemSummary &i : tab->model()->ordered())
            if (i.id == id) return i;
        return {};
    }
};

TEST_F(BoardTabFlow, ARefusedDropShowsWhyAndTheCardStays) {
    open();
    ASSERT_TRUE(tab->model());
    EXPECT_EQ(tab->captionText(), "Done items stay on the board for 14 days");
    tab->moveToColumn(item("a"), 2, QPoint(10, 10));
    test::drainEvents();
    EXPECT_EQ(columnOf("a"), 0);
    EXPECT_TRUE(tab->pendingStatuses().isEmpty());
    ASSERT_NE(toasts->current(), nullptr);
    EXPECT_FALSE(toastTexts(toasts->current()).isEmpty());
}

TEST_F(BoardTabFlow, TwoAllowedStatusesAskAndDismissingWritesNothing) {
    open();
    QMenu *menu = nullptr;
    QObject::connect(tab, &BoardTab::menuShown, tab, [&menu](QWidget *w) { menu = qobject_cast<QMenu *>(w); });
    tab->moveToColumn(item("a"), 1, QPoint(10, 10));
    test::drainEvents();
    ASSERT_NE(menu, nullptr);
    ASSERT_GE(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions().at(0)->text(), "Move to which status?");
    EXPECT_FALSE(menu->actions().at(0)->isEnabled());
    menu->close();
    test::drainEvents();
    EXPECT_TRUE(tab->pendingStatuses().isEmpty());
    EXPECT_EQ(columnOf("a"), 0);
}

// The lanes menu is one exclusive choice: the current grouping is its one checked entry, and
// choosing another moves the mark.
TEST_F(BoardTabFlow, TheSwimlaneMenuReadsItsCurrentChoice) {
    open();
    QMenu *menu = nullptr;
    QObject::connect(tab, &BoardTab::menuShown, tab, [&menu](QWidget *w) { menu = qobject_cast<QMenu *>(w); });
    auto *lanes = tab->findChild<QToolButton *>(QStringLiteral("work-board-swimlane"));
    ASSERT_NE(lanes, nullptr);
    lanes->click();
    test::drainEvents();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(checkedEntries(menu), QStringList{"work-board-swimlane-none"});
    auto *assignee = menu->findChild<QAction *>(QStringLiteral("work-board-swimlane-assignee"));
    ASSERT_NE(assignee, nullptr);
    ASSERT_NE(assignee->actionGroup(), nullptr);
    EXPECT_TRUE(assignee->actionGroup()->isExclusive());
    assignee->trigger();
    test::drainEvents();
    menu = nullptr;
    lanes->click();
    test::drainEvents();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(checkedEntries(menu), QStringList{"work-board-swimlane-assignee"});
    menu->close();
}

// A on the selected card is the quick assignee menu (no item is shown over the board).
TEST_F(BoardTabFlow, AOnTheSelectedCardPicksItsAssignee) {
    open();
    QMenu *menu = nullptr;
    QObject::connect(tab, &BoardTab::menuShown, tab, [&menu](QWidget *w) { menu = qobject_cast<QMenu *>(w); });
    tab->view()->setSelected(QStringLiteral("a"));
    QTest::keyClick(tab->view(), Qt::Key_A);
    test::drainEvents();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), "work-assignee-picker");
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("\u2068Unassigned\u2069"));
    menu->close();
}

TEST_F(BoardTabFlow, AMoveWhoseWriteIsRefusedGoesBack) {
    open();
    QMenu *menu = nullptr;
    QObject::connect(tab, &BoardTab::menuShown, tab, [&menu](QWidget *w) { menu = qobject_cast<QMenu *>(w); });
    tab->moveToColumn(item("a"), 1, QPoint(10, 10));
    test::drainEvents();
    ASSERT_NE(menu, nullptr);
    // The repository of no organisation refuses every write.
    menu->actions().at(1)->trigger();
    test::drainEvents();
    EXPECT_TRUE(tab->pendingStatuses().isEmpty());
    EXPECT_EQ(columnOf("a"), 0);
    EXPECT_NE(toasts->current(), nullptr);
}

// A move whose transition needs a field asks for it in the item's own dialog; until it is given
// nothing moves, and cancelling leaves the card where it was.
TEST_F(BoardTabFlow, AMoveThatNeedsAFieldAsksForItFirst) {
    gDoneNeedsAssignee = true;
    open();
    tab->moveToColumn(item("a"), 2, QPoint(10, 10));
    test::drainEvents();
    QDialog *dialog = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->objectName() == "work-item-required-fields")
            dialog = d;
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->findChild<QPushButton *>(QStringLiteral("work-item-required-assignee")));
    auto *move = dialog->findChild<QPushButton *>(QStringLiteral("work-item-required-move"));
    ASSERT_TRUE(move);
    EXPECT_FALSE(move->isEnabled());
    EXPECT_TRUE(tab->pendingStatuses().isEmpty());
    EXPECT_EQ(columnOf("a"), 0);
    dialog->reject();
    test::drainEvents();
    EXPECT_TRUE(tab->pendingStatuses().isEmpty());
    EXPECT_EQ(columnOf("a"), 0);
    EXPECT_EQ(toasts->current(), nullptr);
}

TEST_F(BoardTabFlow, ReorderingOfflineSendsNothing) {
    offline = true;
    open();
    const QList<WorkItemSummary> cell = tab->model()->lanes.first().cells[0];
    tab->rerankInColumn(cell, item("b"), QStringLiteral("a"));
    test::drainEvents();
    EXPECT_TRUE(tab->pendingRanks().isEmpty());
    ASSERT_NE(toasts->current(), nullptr);
    EXPECT_TRUE(toastTexts(toasts->current()).contains("Reordering cards needs a connection"));
    // Let go where it is: nothing at all.
    tab->rerankInColumn(cell, item("a"), QStringLiteral("b"));
    EXPECT_TRUE(tab->pendingRanks().isEmpty());
}

struct BacklogFlow : ::testing::Test {
    bool offline = false;
    std::unique_ptr<ProviderContainer> container;
    QWidget window;
    std::unique_ptr<ToastHost> toasts;
    BacklogPane *pane = nullptr;
    QMenu *menu = nullptr;

    void open() {
        gSprints = true;
        std::vector<ProviderOverride> o;
        o.push_back(projectRepositoryProvider.overrideWithValue(
            std::shared_ptr<ProjectRepository>(std::make_shared<FixedProjects>(project, config))));
        o.push_back(workItemRepositoryProvider.overrideWithValue(
            std::shared_ptr<WorkItemRepository>(std::make_shared<NoWorkItemsRepository>())));
        o.push_back(connectivityProvider.overrideWithValue(offline ? ConnectivityState::offline
                                                                   : ConnectivityState::online));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
        o.push_back(workSprintsProvider.overrideWith([](Ref &, const QString &) {
            Sprint s;
            s.id = QStringLiteral("s1");
            s.name = QStringLiteral("Sprint 1");
            return std::make_shared<WorkListController<Sprint>>(std::make_unique<WorkRowsWatch<Sprint>>(QList<Sprint>{s}));
        }));
        o.push_back(backlogSectionPageProvider.overrideWith([](Ref &, const BacklogSectionQuery &q) {
            const bool sprint = std::holds_alternative<WorkSprintSection>(q.section);
            return std::make_shared<BacklogPageController>(
                q.after ? QList<WorkItemSummary>{}
                : sprint ? QList<WorkItemSummary>{card("a", "todo", "b"), card("b", "todo", "d")}
                         : QList<WorkItemSummary>{card("c", "todo", "f", WorkPriority::high), card("d", "todo", "h")});
        }));
        o.push_back(backlogSectionTotalsProvider.overrideWith([](Ref &, const BacklogSectionQuery &) {
            return std::make_shared<WorkRecordController<WorkSectionTotals>>(
                std::make_unique<WorkRowWatch<WorkSectionTotals>>(std::nullopt));
        }));
        container = std::make_unique<ProviderContainer>(std::move(o));
        L10nScope::install(&window, ResolvedLocale{});
        toasts = std::make_unique<ToastHost>(&window, true);
        pane = new BacklogPane(*container, QStringLiteral("ch"), QStringLiteral("p"), &window);
        QObject::connect(pane, &BacklogPane::menuShown, pane, [this](QWidget *w) { menu = qobject_cast<QMenu *>(w); });
        window.resize(1000, 700);
        pane->resize(1000, 700);
        window.show();
        test::drainEvents();
    }
    void TearDown() override { gSprints = false; }
    QStringList order() const {
        QStringList out;
        for (const BacklogEntry &e : pane->view()->entries())
            out << (e.kind == BacklogEntry::headerEntry ? QStringLiteral("#") + pane->view()->data().sections[e.section].id()
                                                        : pane->view()->itemAt(e) ? pane->view()->itemAt(e)->id : QString());
        return out;
    }
};

TEST_F(BacklogFlow, SectionsOrderOfflineAndMoveMenus) {
    offline = true;
    open();
    EXPECT_EQ(order(), (QStringList{"#s1", "a", "b", "#backlog", "c", "d"}));
    // Offline, an order change only says that it needs a connection and keeps the places.
    pane->reorder(4, 5);  // "c" after "d"
    test::drainEvents();
    EXPECT_TRUE(pane->pendingRanks().isEmpty());
    ASSERT_NE(toasts->current(), nullptr);
    EXPECT_TRUE(toastTexts(toasts->current()).contains(
        "Changing the order needs a connection. The items keep their place."));
    EXPECT_EQ(order(), (QStringList{"#s1", "a", "b", "#backlog", "c", "d"}));
    // Dropped above the first header: nothing.
    pane->reorder(4, 0);
    EXPECT_TRUE(pane->pendingRanks().isEmpty());
    // "Move to" of items of one section leaves that section out.
    pane->moveVia(QPoint(10, 10), {card("a", "todo", "b")}, false);
    ASSERT_NE(menu, nullptr);
    QStringList keys;
    for (QAction *a : menu->actions()) keys << a->objectName();
    EXPECT_EQ(keys, QStringList{"work-backlog-move-to-backlog"});
}

TEST_F(BacklogFlow, ARefusedWriteLetsThePendingOrderGo) {
    open();
    // "c" just below Sprint 1's header: first in the sprint, a sprint change and a new rank.
    pane->reorder(4, 1);
    test::drainEvents();
    // The repository of no organisation refuses the write: the stored order comes back.
    EXPECT_TRUE(pane->pendingRanks().isEmpty());
    EXPECT_NE(toasts->current(), nullptr);
    EXPECT_EQ(order(), (QStringList{"#s1", "a", "b", "#backlog", "c", "d"}));
}

// A view with no columns gets the backlog's own; the bar's Columns menu writes the view's
// columns in the menu's order and the rows follow them.
TEST_F(BacklogFlow, TheColumnsMenuWritesTheViewsColumns) {
    open();
    const auto state = container->read(workViewStateProvider(WorkViewKey{QStringLiteral("p"), WorkViewKind::backlog, std::nullopt}));
    test::processUntil([&] { return !state->state().layout.columns.isEmpty(); });
    const QStringList defaults{"type", "priority", "assignee", "estimate"};
    EXPECT_EQ(state->state().layout.columns, defaults);
    auto *bar = pane->findChild<projects::WorkViewBar *>();
    ASSERT_NE(bar, nullptr);
    const auto tick = [bar](const char *column) {
        QMenu *columns = bar->showColumnsMenu();
        ASSERT_NE(columns, nullptr);
        auto *action = columns->findChild<QAction *>(QStringLiteral("work-backlog-column-") + QLatin1String(column));
        ASSERT_NE(action, nullptr) << column;
        action->trigger();
        columns->close();
        test::drainEvents();
    };
    tick("labels");
    tick("due_date");
    const QStringList chosen{"type", "priority", "assignee", "due_date", "estimate", "labels"};
    EXPECT_EQ(state->state().layout.columns, chosen);
    EXPECT_EQ(pane->view()->data().columns, chosen);
    EXPECT_FALSE(pane->view()->cellRect("c", "due_date").isEmpty());
    // Every column unticked: the backlog's own come back.
    for (const QString &column : chosen) tick(column.toLatin1().constData());
    test::processUntil([&] { return !state->state().layout.columns.isEmpty(); });
    EXPECT_EQ(state->state().layout.columns, defaults);
}

// A click on a row's status, assignee or priority cell opens that cell's picker; while selecting,
// the same click selects as on the rest of the row.
TEST_F(BacklogFlow, ARowsCellsOpenTheirPickers) {
    open();
    const struct {
        const char *column;
        const char *picker;
    } cells[] = {{"status", "work-board-status-picker"},
                 {"assignee", "work-assignee-picker"},
                 {"priority", "work-priority-picker"}};
    QWidget *viewport = pane->view()->viewport();
    for (const auto &c : cells) {
        menu = nullptr;
        const QRect cell = pane->view()->cellRect(QStringLiteral("c"), QLatin1String(c.column));
        ASSERT_FALSE(cell.isEmpty()) << c.column;
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, cell.center());
        test::drainEvents();
        ASSERT_NE(menu, nullptr) << c.column;
        EXPECT_EQ(menu->objectName(), QLatin1String(c.picker));
        // The priority is one exclusive choice, c's own the checked entry.
        if (menu->objectName() == QLatin1String("work-priority-picker")) {
            EXPECT_EQ(checkedEntries(menu), QStringList{"work-priority-pick-high"});
        }
        menu->close();
        test::drainEvents();
    }
    pane->toggle(QStringLiteral("d"));
    test::drainEvents();
    menu = nullptr;
    const QRect priority = pane->view()->cellRect(QStringLiteral("c"), QStringLiteral("priority"));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, priority.center());
    test::drainEvents();
    EXPECT_EQ(menu, nullptr);
    EXPECT_TRUE(pane->view()->data().selected.contains(QStringLiteral("c")));
}

// A desktop window below 760 px keeps the desktop's backlog: the bar keeps its selection
// toggle, the rows their check boxes and the sections their header's add, not the phone's cards.
TEST_F(BacklogFlow, BelowSevenHundredSixtyTheDesktopsRowsStay) {
    open();
    pane->toggle(QStringLiteral("d"));
    test::drainEvents();
    BacklogView *view = pane->view();
    auto *select = pane->findChild<QWidget *>(QStringLiteral("work-backlog-select"));
    ASSERT_NE(select, nullptr);
    for (const int width : {700, 480}) {
        window.resize(width, 700);
        pane->resize(width, 700);
        test::drainEvents();
        EXPECT_FALSE(view->data().phone) << width;
        EXPECT_FALSE(select->property(projects::kWorkBarHidden).toBool()) << width;
        EXPECT_NE(view->keyRect("work-backlog-row-c").height(), projects::WorkListRow::cardHeight) << width;
        EXPECT_FALSE(view->keyRect("work-backlog-add-s1").isEmpty()) << width;
        EXPECT_FALSE(view->keyRect("work-backlog-check-d").isEmpty()) << width;
        EXPECT_TRUE(view->keyRect("work-backlog-add-row-s1").isEmpty()) << width;
    }
}

// The item card over the screen tells the screen it was opened from which item it shows: that
// row becomes the cursor; a closed card or an item not shown leaves it.
TEST_F(BacklogFlow, TheItemShownInTheCardBecomesTheCursor) {
    open();
    const auto shows = [this](const char *id) {
        QMetaObject::invokeMethod(pane, "overlayItemChanged", Q_ARG(QString, QString::fromLatin1(id)));
    };
    shows("c");
    EXPECT_EQ(pane->view()->cursor(), QStringLiteral("c"));
    shows("");
    shows("gone");
    EXPECT_EQ(pane->view()->cursor(), QStringLiteral("c"));
}

// A row's menu button opens the list row's menu with the backlog's "Move to" after its pickers;
// its entries open the pickers and the move menu.
TEST_F(BacklogFlow, ARowsMenuOffersItsPickersAndMoveTo) {
    open();
    QWidget *viewport = pane->view()->viewport();
    const auto openMenu = [&] {
        menu = nullptr;
        const QRect button = pane->view()->keyRect(QStringLiteral("work-list-menu-c"));
        EXPECT_FALSE(button.isEmpty());
        EXPECT_LT(button.right(), pane->view()->keyRect(QStringLiteral("work-backlog-move-c")).left());
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, button.center());
        test::drainEvents();
        return menu;
    };
    QMenu *rowMenu = openMenu();
    ASSERT_NE(rowMenu, nullptr);
    EXPECT_EQ(rowMenu->objectName(), "work-list-row-menu");
    QStringList keys;
    for (QAction *a : rowMenu->actions())
        if (!a->isSeparator()) keys << a->objectName();
    EXPECT_EQ(keys, (QStringList{"work-list-menu-open", "work-list-menu-title", "work-list-menu-assign",
                                 "work-list-menu-status", "work-list-menu-priority", "work-list-menu-move"}));
    EXPECT_EQ(pane->view()->cursor(), QStringLiteral("c"));
    const struct {
        const char *entry;
        const char *opens;
    } entries[] = {{"work-list-menu-move", "work-backlog-move-menu"}, {"work-list-menu-priority", "work-priority-picker"}};
    for (const auto &e : entries) {
        rowMenu = openMenu();
        ASSERT_NE(rowMenu, nullptr);
        auto *action = rowMenu->findChild<QAction *>(QLatin1String(e.entry));
        ASSERT_NE(action, nullptr) << e.entry;
        menu = nullptr;
        action->trigger();
        rowMenu->close();
        test::drainEvents();
        ASSERT_NE(menu, nullptr) << e.entry;
        EXPECT_EQ(menu->objectName(), QLatin1String(e.opens));
        menu->close();
        test::drainEvents();
    }
}

TEST_F(BacklogFlow, GalleryTheSelectionBar) {
    for (const bool dark : {false, true}) {
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        if (!pane) open();
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        if (pane->selectionBar()->isHidden()) {
            pane->toggle(QStringLiteral("b"));
            pane->toggle(QStringLiteral("c"));
        }
        test::drainEvents();
        ASSERT_TRUE(pane->selectionBar()->isVisible());
        EXPECT_TRUE(pane->findChild<QWidget *>(QStringLiteral("work-backlog-selection-move"))->isEnabled());
        EXPECT_EQ(pane->findChild<QLabel *>(QStringLiteral("work-backlog-selected-count"))->text(), "2 selected");
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        ASSERT_TRUE(pane->grab().toImage().save(dir + QStringLiteral("/work_backlog_selection_%1.png").arg(dark ? "dark" : "light")));
    }
    // Also a style sheet set after a board showed its message and went (a tab that cut Qt's own
    // connections of its button would leave the style a dangling widget).
    AppTheme::applyToApplication(AppTheme::light());
}

}  // namespace flow
}  // namespace
}  // namespace vantery::work_views
