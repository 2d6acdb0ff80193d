// The Calendar tab over fixed services: an unscheduled item dropped on a day, a span moved in
// each mode, a refused move put back, the list docked from 1000 px and floating below, "+N" on
// a crowded day, and light and dark renders under gallery/.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work_item/presentation/item_preview_fakes.h"
#include "vantery/features/work_views/presentation/calendar_tab.h"
#include "vantery/features/work_views/presentation/fixed_projects_fake.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::work_views {
namespace {
namespace calendar {

using namespace vantery::work;

Project project() {
    Project p;
    p.id = QStringLiteral("p");
    p.key = QStringLiteral("ENG");
    p.timeZone = QStringLiteral("UTC");
    return p;
}

ProjectConfig config() {
    ProjectConfig c;
    c.projectId = QStringLiteral("p");
    return c;
}

class Writes final : public ForwardingItemRepository {
public:
    bool refuse = false;
    QList<std::pair<QString, WorkRow>> patches;
    QCoro::Task<void> patch(QString id, WorkRow fields) override {
        patches.append({id, fields});
        if (refuse) throw WorkError(WorkErrorCode::transitionNotAllowed, QString());
        co_return;
    }
};

WorkDate day(int offset) {
    const QDate d = QDate::currentDate().addDays(offset);
    return WorkDate{d.year(), d.month(), d.day()};
}

QList<WorkItemSummary> items() {
    QList<WorkItemSummary> out;
    auto add = [&out](const char *id, qint64 number, const char *title, std::optional<WorkDate> start, std::optional<WorkDate> due) {
        WorkItemSummary i;
        i.id = QString::fromLatin1(id);
        i.number = number;
        i.title = QString::fromLatin1(title);
        i.startDate = start;
        i.dueDate = due;
        out << i;
    };
    add("span", 1, "A week of work", day(-2), day(3));
    add("one", 2, "Due today", std::nullopt, day(0));
    for (int n = 0; n < 6; ++n) add(QByteArray("busy" + QByteArray::number(n)).constData(), 10 + n, "Crowded day", std::nullopt, day(1));
    add("loose", 3, "No date yet", std::nullopt, std::nullopt);
    return out;
}

struct CalendarFlow : ::testing::Test {
    std::shared_ptr<Writes> repository = std::make_shared<Writes>();
    std::unique_ptr<ProviderContainer> container;
    QWidget window;
    std::unique_ptr<ToastHost> toasts;
    CalendarTab *tab = nullptr;

    void open(int width = 1200) {
        std::vector<ProviderOverride> o;
        o.push_back(projectRepositoryProvider.overrideWithValue(std::shared_ptr<ProjectRepository>(std::make_shared<FixedProjects>(project, config))));
        o.push_back(workItemRepositoryProvider.overrideWithValue(std::shared_ptr<WorkItemRepository>(repository)));
        o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::offline));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
        o.push_back(currentOrgProvider.overrideWithValue(std::optional<OrgMembership>(OrgMembership{"o", "Org", OrgRole::member, {}, {}})));
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("calendar-user"))));
        auto given = std::make_shared<WorkViewItemsController>(items());
        o.push_back(workViewItemsProvider.overrideWith([given](Ref &, const WorkItemsQuery &) { return given; }));
        container = std::make_unique<ProviderContainer>(std::move(o));
        L10nScope::install(&window, ResolvedLocale{});
        toasts = std::make_unique<ToastHost>(&window, true);
        tab = new CalendarTab(*container, QStringLiteral("ch"), QStringLiteral("p"), &window);
        window.resize(width, 760);
        tab->resize(width, 760);
        window.show();
        tab->show();
        test::drainEvents();
    }
    void TearDown() override { setWorkCalendarOptions(QStringLiteral("calendar-user"), QStringLiteral("p"), {}); }
    QDate qday(int offset) const { return QDate::currentDate().addDays(offset); }
};

TEST_F(CalendarFlow, DropsWriteTheDatesOfTheModeEvenOffline) {
    open();
    ASSERT_EQ(tab->content().unscheduled.size(), 1);
    tab->dropUnscheduled(QStringLiteral("loose"), qday(5));
    test::drainEvents();
    ASSERT_EQ(repository->patches.size(), 1);
    EXPECT_EQ(repository->patches[0].second, (Json{{"due_date", day(5).toJson().toStdString()}}));
    // Spans mode: the week moves as a whole.
    tab->dropEntry(QStringLiteral("item:span"), qday(-2), qday(0));
    test::drainEvents();
    ASSERT_EQ(repository->patches.size(), 2);
    EXPECT_EQ(repository->patches[1].second,
              (Json{{"due_date", day(5).toJson().toStdString()}, {"start_date", day(0).toJson().toStdString()}}));
    // Due dates only: a day before its start pulls the start back too.
    tab->setMode(WorkCalendarMode::dueDates);
    tab->dropEntry(QStringLiteral("item:one"), qday(0), qday(0));
    test::drainEvents();
    EXPECT_EQ(repository->patches.size(), 2);  // nothing changes, nothing is written
}

TEST_F(CalendarFlow, MoreListsEveryEntryOfTheDay) {
    open();
    QMenu *menu = tab->showDay(qday(1), QPoint(10, 10));
    ASSERT_NE(menu, nullptr);
    int entries = 0;
    for (QAction *a : menu->actions()) entries += a->objectName().startsWith("work-calendar-day-entry-item:busy");
    EXPECT_EQ(entries, 6);
    EXPECT_NE(menu->findChild<QAction *>("work-calendar-day-entry-item:span"), nullptr);  // the span covers it too
    menu->close();
    menu = tab->showDay(qday(20), QPoint(10, 10));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), "Nothing on this day.");
    menu->close();
}

TEST_F(CalendarFlow, ARefusedMovePutsTheEntryBack) {
    repository->refuse = true;
    open();
    tab->dropEntry(QStringLiteral("item:one"), qday(0), qday(2));
    test::drainEvents();
    EXPECT_TRUE(tab->pending().isEmpty());
    for (const WorkCalendarEntry &e : tab->content().entries)
        if (e.id() == QLatin1String("item:one")) {
            EXPECT_EQ(e.lastDate, day(0));
        }
    EXPECT_NE(toasts->current(), nullptr);
}

TEST_F(CalendarFlow, TheListDocksFromAThousandAndTheMidnightTimerIsAhead) {
    open(999);
    EXPECT_FALSE(tab->listDocked());
    EXPECT_EQ(tab->listWidth(), 300);
    window.resize(1000, 760);
    tab->resize(1000, 760);
    test::drainEvents();
    EXPECT_TRUE(tab->listDocked());
    EXPECT_EQ(tab->listWidth(), 300);
    window.resize(400, 760);
    tab->resize(400, 760);
    test::drainEvents();
    EXPECT_EQ(tab->listWidth(), 240);
    EXPECT_GT(tab->midnightTarget(), QDateTime::currentDateTimeUtc());
}

TEST_F(CalendarFlow, GalleryMonthWithSpansMoreAndBothListPlacements) {
    for (const bool dark : {false, true}) {
        for (const int width : {1200, 900}) {
            AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
            open(width);
            AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
            test::drainEvents();
            const QHash<QString, QRect> keys = tab->visibleKeys();
            EXPECT_TRUE(keys.contains(QStringLiteral("work-calendar-entry-item:span")));
            EXPECT_TRUE(keys.contains(QStringLiteral("work-calendar-more-") + qday(1).toString(Qt::ISODate)));
            EXPECT_TRUE(keys.contains(QStringLiteral("work-calendar-unscheduled-loose")));
            const QImage shot = tab->grab().toImage();
            const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
            QDir().mkpath(dir);
            ASSERT_TRUE(shot.save(dir + QStringLiteral("/work_calendar_%1_%2.png").arg(width).arg(dark ? "dark" : "light")));
            delete tab;
            container.reset();
        }
    }
    AppTheme::applyToApplication(AppTheme::light());
}

}  // namespace calendar
}  // namespace
}  // namespace vantery::work_views
