// The shared view bar: its two forms and the squeeze rule, the wide row's widths and mirroring,
// the search debounce and how the field follows the view state, the menus' choices, and light
// and dark renders of each view's configuration (gallery/).

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/presentation/work_view_bar.h"
#include "vantery/features/projects/presentation/work_view_bar_widget.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::projects {
namespace {

using namespace vantery::work;

const WorkViewKey kKey{QStringLiteral("p1"), WorkViewKind::list, std::nullopt};

struct WorkViewBarTest : ::testing::Test {
    std::unique_ptr<ProviderContainer> container = [] {
        std::vector<ProviderOverride> o;
        o.push_back(projectRepositoryProvider.overrideWithValue(
            std::shared_ptr<ProjectRepository>(std::make_shared<NoProjectsRepository>())));
        o.push_back(workItemRepositoryProvider.overrideWithValue(
            std::shared_ptr<WorkItemRepository>(std::make_shared<NoWorkItemsRepository>())));
        o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::offline));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
        return std::make_unique<ProviderContainer>(std::move(o));
    }();
    QWidget host;
    WorkViewBarTest() {
        L10nScope::install(&host, ResolvedLocale{});
        host.resize(1200, 120);
        host.show();
    }
    std::shared_ptr<WorkViewController> state() const { return container->read(workViewStateProvider(kKey)); }
    WorkViewBar *bar(WorkViewBarOptions options, int width) {
        options.viewKey = kKey;
        auto *b = new WorkViewBar(*container, std::move(options), &host);
        b->setGeometry(0, 0, width, 40);
        b->show();
        test::drainEvents();
        return b;
    }
    static QToolButton *fixedAction(QWidget *parent, const QString &name, int width) {
        auto *b = new QToolButton(parent);
        b->setObjectName(name);
        b->setFixedWidth(width);
        return b;
    }
    static QAction *entry(QMenu *menu, const QString &name) {
        for (QAction *a : menu->actions())
            if (a->objectName() == name) return a;
        return nullptr;
    }
};

// Below 640 compact; a wide row whose search comes out under 120 turns compact at that width
// and below, and tries the wide form again when wider.
TEST_F(WorkViewBarTest, FormFollowsTheWidthAndTheSqueeze) {
    WorkViewBarOptions options;
    options.allowUngrouped = true;
    options.sortFields = {QStringLiteral("rank"), QStringLiteral("title")};
    WorkViewBar *b = bar(options, 639);
    EXPECT_TRUE(b->isCompact());
    auto *optionsButton = b->findChild<QToolButton *>(QStringLiteral("work-view-options"));
    auto *group = b->findChild<QToolButton *>(QStringLiteral("work-view-group"));
    ASSERT_TRUE(optionsButton && group);
    EXPECT_TRUE(optionsButton->isVisible());
    EXPECT_FALSE(group->isVisible());
    b->resize(640, 40);
    test::drainEvents();
    EXPECT_FALSE(b->isCompact());
    EXPECT_TRUE(group->isVisible());
    EXPECT_FALSE(b->squeezedAt());

    // Actions that leave the search under 120 at 700: compact there and below, wide at 900.
    b->setActions({fixedAction(b, QStringLiteral("wide-action"), 420)});
    b->resize(700, 40);
    ASSERT_TRUE(test::processUntil([&] { return b->isCompact(); }));
    EXPECT_EQ(b->squeezedAt(), 700);
    b->resize(690, 40);
    test::drainEvents();
    EXPECT_TRUE(b->isCompact());
    b->resize(900, 40);
    test::drainEvents();
    EXPECT_FALSE(b->isCompact());
    EXPECT_GE(b->searchField()->width(), 120);
}

// The search takes what controls and actions leave, at most 280; the actions sit flush at the
// end, mirrored right to left; the compact row shows its own actions.
TEST_F(WorkViewBarTest, WideRowWidthsAndMirroring) {
    WorkViewBarOptions options;
    QToolButton *wide = fixedAction(&host, QStringLiteral("wide-action"), 50);
    QToolButton *narrow = fixedAction(&host, QStringLiteral("narrow-action"), 30);
    options.actions = {wide};
    options.compactActions = QList<QWidget *>{narrow};
    WorkViewBar *b = bar(options, 900);
    QLineEdit *search = b->searchField();
    EXPECT_EQ(search->objectName(), QStringLiteral("work-view-search"));
    EXPECT_EQ(search->width(), 280);
    EXPECT_EQ(search->x(), 0);
    EXPECT_EQ(wide->geometry().right(), 900 - 1 - 2);  // flush right, less the button spacing
    EXPECT_TRUE(wide->isVisible());
    EXPECT_FALSE(narrow->isVisible());

    b->setLayoutDirection(Qt::RightToLeft);
    test::drainEvents();
    EXPECT_EQ(search->geometry().right(), 899);
    EXPECT_LT(wide->x(), 10);

    b->setLayoutDirection(Qt::LeftToRight);
    b->resize(500, 40);
    test::drainEvents();
    EXPECT_TRUE(narrow->isVisible());
    EXPECT_FALSE(wide->isVisible());
    // The compact search stretches up to the filter and options icons.
    EXPECT_GT(search->width(), 280);
    EXPECT_LT(search->geometry().right(), narrow->x());
}

// Tab runs across the row as it reads, the search first and the caller's actions (made before
// the bar) last, in both directions and in the compact row.
TEST_F(WorkViewBarTest, TabFollowsTheRow) {
    WorkViewBarOptions options;
    options.allowUngrouped = true;
    QToolButton *lanes = fixedAction(&host, QStringLiteral("lanes-action"), 40);
    QToolButton *create = fixedAction(&host, QStringLiteral("new-action"), 80);
    for (QToolButton *b : {lanes, create}) b->setFocusPolicy(Qt::StrongFocus);
    options.actions = {lanes, create};
    WorkViewBar *b = bar(options, 1000);
    const auto chain = [&] {
        // The window's whole order, from its start: the actions were made first.
        QStringList names;
        for (QWidget *w = host.nextInFocusChain(); w != &host; w = w->nextInFocusChain())
            if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus) && b->isAncestorOf(w)) names << w->objectName();
        return names;
    };
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        b->setLayoutDirection(direction);
        for (const int width : {1000, 500}) {
            SCOPED_TRACE(testing::Message() << width << (direction == Qt::RightToLeft ? " rtl" : " ltr"));
            b->resize(width, 40);
            test::drainEvents();
            const QStringList names = chain();
            ASSERT_GE(names.size(), 3);
            EXPECT_EQ(names.first(), QStringLiteral("work-view-search"));
            EXPECT_EQ(names.mid(names.size() - 2), (QStringList{"lanes-action", "new-action"})) << names.join(' ').toStdString();
        }
    }
}

// Typing gathers into one text after the pause; Enter applies at once and nothing follows. A
// text set elsewhere shows in the field (caret at its end) unless the user is typing.
TEST_F(WorkViewBarTest, SearchDebouncesAndFollowsTheViewState) {
    WorkViewBar *b = bar({}, 900);
    QStringList applied;
    QObject::connect(b, &WorkViewBar::textApplied, [&](const QString &t) { applied << t; });
    QLineEdit *search = b->searchField();
    QTest::keyClicks(search, QStringLiteral("ab"));
    QTest::keyClicks(search, QStringLiteral("c"));
    EXPECT_TRUE(applied.isEmpty());
    ASSERT_TRUE(test::processUntil([&] { return !applied.isEmpty(); }));
    EXPECT_EQ(applied, QStringList{QStringLiteral("abc")});
    EXPECT_EQ(state()->state().filter.text, QStringLiteral("abc"));

    QTest::keyClicks(search, QStringLiteral("d"));
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(applied.last(), QStringLiteral("abcd"));
    // Nothing follows the Enter: the next text applied is the next one typed.
    QTest::keyClicks(search, QStringLiteral("e"));
    ASSERT_TRUE(test::processUntil([&] { return applied.size() == 3; }));
    EXPECT_EQ(applied, (QStringList{QStringLiteral("abc"), QStringLiteral("abcd"), QStringLiteral("abcde")}));

    // A reset empties the field; a text applied elsewhere shows with the caret at its end.
    state()->reset();
    EXPECT_EQ(search->text(), QString());
    state()->setText(QStringLiteral("release"));
    EXPECT_EQ(search->text(), QStringLiteral("release"));
    EXPECT_EQ(search->cursorPosition(), 7);
    // Trailing blanks the user typed stay while the text is the same once trimmed.
    QTest::keyClicks(search, QStringLiteral(" "));
    state()->setGroupBy(QStringLiteral("status"));
    EXPECT_EQ(search->text(), QStringLiteral("release "));
}

// Sort: "rank" always ascending, the first field again flips, another field starts descending
// only when asked; grouping: no grouping alone is still a menu; columns follow the choices'
// order.
TEST_F(WorkViewBarTest, MenusWriteTheirChoices) {
    WorkViewBarOptions options;
    options.allowUngrouped = true;
    options.sortFields = {QStringLiteral("rank"), QStringLiteral("title"), QStringLiteral("updated_at")};
    options.descendingSorts = {QStringLiteral("updated_at")};
    options.columnChoices = {QStringLiteral("type"), QStringLiteral("priority"), QStringLiteral("assignee")};
    WorkViewBar *b = bar(options, 900);
    const auto pick = [&](QMenu *menu, const QString &name) {
        QAction *a = entry(menu, name);
        ASSERT_NE(a, nullptr) << name.toStdString();
        a->trigger();
        menu->close();
    };
    const auto firstSort = [&] { return state()->state().layout.sort.keys.first(); };
    state()->setSort(WorkSort{{WorkSortKey{QStringLiteral("rank"), true}}});
    pick(b->showSortMenu(), QStringLiteral("work-view-sort-rank"));
    EXPECT_FALSE(firstSort().descending);
    pick(b->showSortMenu(), QStringLiteral("work-view-sort-title"));
    EXPECT_EQ(firstSort().field, QStringLiteral("title"));
    EXPECT_FALSE(firstSort().descending);
    QMenu *sorts = b->showSortMenu();
    EXPECT_TRUE(entry(sorts, QStringLiteral("work-view-sort-title"))->text().endsWith(QStringLiteral("\u2191")));
    pick(sorts, QStringLiteral("work-view-sort-title"));
    EXPECT_TRUE(firstSort().descending);
    pick(b->showSortMenu(), QStringLiteral("work-view-sort-updated_at"));
    EXPECT_EQ(firstSort().field, QStringLiteral("updated_at"));
    EXPECT_TRUE(firstSort().descending);
    EXPECT_EQ(state()->state().layout.sort.keys.size(), 1);

    QMenu *groups = b->showGroupMenu();
    ASSERT_EQ(groups->actions().size(), 1);
    EXPECT_EQ(groups->actions().first()->objectName(), QStringLiteral("work-view-group-none"));
    EXPECT_TRUE(b->findChild<QToolButton *>(QStringLiteral("work-view-group"))->isVisible());
    groups->close();

    state()->setColumns({QStringLiteral("assignee"), QStringLiteral("type")});
    pick(b->showColumnsMenu(), QStringLiteral("work-view-column-priority"));
    EXPECT_EQ(state()->state().layout.columns,
              (QStringList{QStringLiteral("type"), QStringLiteral("priority"), QStringLiteral("assignee")}));

    // The compact options menu holds the same menus as submenus, and the saved views.
    b->resize(500, 40);
    test::drainEvents();
    QMenu *all = b->showOptionsMenu();
    QStringList subs;
    for (QAction *a : all->actions()) subs << a->objectName();
    EXPECT_EQ(subs, (QStringList{QStringLiteral("work-view-group"), QStringLiteral("work-view-sort"),
                                 QStringLiteral("work-view-columns"), QStringLiteral("work-view-views")}));
    all->close();
}

// Without sorts, groupings or columns only the search, the filter and the saved views show;
// the filter counts its conditions in its label and, compact, in a badge.
TEST_F(WorkViewBarTest, EmptyMenusHideAndTheFilterCounts) {
    WorkViewBar *b = bar({}, 900);
    for (const char *hidden : {"work-view-group", "work-view-sort", "work-view-columns"})
        EXPECT_FALSE(b->findChild<QToolButton *>(QLatin1String(hidden))->isVisible()) << hidden;
    EXPECT_TRUE(b->findChild<QToolButton *>(QStringLiteral("work-view-views"))->isVisible());
    auto *filter = static_cast<WorkBadgeButton *>(b->findChild<QToolButton *>(QStringLiteral("work-view-filter")));
    EXPECT_EQ(filter->text(), QStringLiteral("Filter"));
    WorkFilter f;
    f.priorities = {WorkPriority::high, WorkPriority::urgent};
    f.assignees = {QStringLiteral("me")};
    state()->setFilter(f);
    EXPECT_EQ(filter->text(), QStringLiteral("Filter · 2"));
    EXPECT_EQ(filter->badge(), 2);
    // Without a project view (no project) and no editor of its own, the button does nothing.
    WorkViewBarOptions orgWide;
    bool asked = false;
    orgWide.editFilter = [&](QWidget *, const WorkFilter &current, std::function<void(WorkFilter)> done) {
        asked = true;
        WorkFilter next = current;
        next.priorities.clear();
        done(next);
    };
    WorkViewBar *edited = bar(orgWide, 900);
    edited->editFilter();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(state()->state().filter.priorities.isEmpty());
    EXPECT_EQ(filter->text(), QStringLiteral("Filter · 1"));
}

// Each view's bar as its tab configures it, wide and compact, light and dark.
TEST_F(WorkViewBarTest, GalleryOfTheViewsBars) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    struct Config {
        const char *name;
        bool ungrouped;
        QStringList groupings, sorts, columns;
        QStringList actions;
    };
    const QList<Config> configs = {
        {"list", true, workListGroupings(std::nullopt, std::nullopt), workListSortFieldsFor(std::nullopt),
         workListColumnChoices(), {"New item", "⋯"}},
        {"backlog", false, {}, {}, {}, {"☑ Select items", "New item", "⋯"}},
        {"board", false, {}, {}, {}, {"☰", "New item", "⋯"}},
        {"calendar", true, {}, {}, {}, {"Start to due date", "New item", "⋯"}},
        {"release", true, {QStringLiteral("status"), QStringLiteral("assignee")}, {QStringLiteral("rank"), QStringLiteral("title")},
         {}, {}},
    };
    for (const bool dark : {false, true}) {
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        QWidget page;
        L10nScope::install(&page, ResolvedLocale{});
        AppTheme::applyTo(&page, dark ? AppTheme::dark() : AppTheme::light());
        page.setAutoFillBackground(true);
        page.resize(1000, 48 * (configs.size() * 2));
        int y = 4;
        std::vector<std::pair<WorkViewBar *, int>> bars;
        for (const Config &c : configs) {
            for (const int width : {980, 560}) {
                WorkViewBarOptions options;
                options.viewKey = WorkViewKey{QStringLiteral("p1"), WorkViewKind::list, QString::fromLatin1(c.name)};
                options.keyPrefix = QStringLiteral("work-") + QString::fromLatin1(c.name);
                options.allowUngrouped = c.ungrouped;
                options.groupings = c.groupings;
                options.sortFields = c.sorts;
                options.columnChoices = c.columns;
                for (const QString &text : c.actions) {
                    QToolButton *a = text == QLatin1String("New item") ? workViewNewItemButton(&page, QStringLiteral("new"))
                                                                       : new QToolButton(&page);
                    if (text != QLatin1String("New item")) a->setText(text);
                    a->setAutoRaise(true);
                    options.actions << a;
                }
                auto *b = new WorkViewBar(*container, std::move(options), &page);
                b->setGeometry(10, y, width, 40);
                y += 48;
                bars.push_back({b, width});
            }
        }
        page.show();
        test::drainEvents();
        for (const auto &[b, width] : bars) EXPECT_EQ(b->isCompact(), width < 640) << b->objectName().toStdString();
        const QString file = dir + QStringLiteral("/work_view_bars_%1.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        ASSERT_TRUE(page.grab().save(file)) << file.toStdString();
    }
    AppTheme::applyToApplication(AppTheme::light());
}

}  // namespace
}  // namespace vantery::projects
