// The Calendar tab over fixed services: an unscheduled item dropped on a day, a span moved in
// each mode, a refused move put back, the list docked from 1000 px and floating below, "+N" on
// a crowded day, the week view and its toolbar, spans stretched by their edges, paging while a
// drag is held at the edge, and light and dark renders under gallery/.

#include <gtest/gtest.h>

#include <QtGui/QAccessible>

#include <QtCore/QDir>
#include <QtCore/QVariantAnimation>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work_item/presentation/item_preview_fakes.h"
#include "vantery/features/work_views/presentation/calendar_tab.h"
#include "vantery/features/work_views/presentation/fixed_projects_fake.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::work_views {
namespace {
namespace calendar {

using namespace vantery::work;

std::optional<QString> &templateKey() {
    static std::optional<QString> key;
    return key;
}

Project project() {
    Project p;
    p.id = QStringLiteral("p");
    p.key = QStringLiteral("ENG");
    p.timeZone = QStringLiteral("UTC");
    p.templateKey = templateKey();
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

// Every case runs on one fixed day: Monday 28 December 2026, which January's page shows too.
QDateTime fixedNow() { return QDateTime(QDate(2026, 12, 28), QTime(12, 0), Qt::UTC); }

WorkDate day(int offset) {
    const QDate d = fixedNow().date().addDays(offset);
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

// The items the calendar opens, by id.
class Opened final : public ItemOpener {
public:
    QStringList ids;
    void open(const QWidget *, const QString &itemId, const std::optional<QString> &, const std::optional<QString> &) override {
        ids << itemId;
    }
};

struct CalendarFlow : ::testing::Test {
    std::shared_ptr<Writes> repository = std::make_shared<Writes>();
    std::shared_ptr<Opened> opened = std::make_shared<Opened>();
    std::unique_ptr<ProviderContainer> container;
    QWidget window;
    std::unique_ptr<ToastHost> toasts;
    CalendarTab *tab = nullptr;

    void open(int width = 1200) {
        std::vector<ProviderOverride> o;
        o.push_back(projectRepositoryProvider.overrideWithValue(std::shared_ptr<ProjectRepository>(std::make_shared<FixedProjects>(project, config))));
        o.push_back(workItemRepositoryProvider.overrideWithValue(std::shared_ptr<WorkItemRepository>(repository)));
        o.push_back(itemOpenerProvider.overrideWithValue(std::shared_ptr<ItemOpener>(opened)));
        o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::offline));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
        o.push_back(currentOrgProvider.overrideWithValue(std::optional<OrgMembership>(OrgMembership{"o", "Org", OrgRole::member, {}, {}})));
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("calendar-user"))));
        o.push_back(clockProvider.overrideWithValue(NowFn([] { return fixedNow().toLocalTime(); })));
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
    void TearDown() override {
        setWorkCalendarOptions(QStringLiteral("other-user"), QStringLiteral("p"), {});
        templateKey().reset();
    }
    QDate qday(int offset) const { return fixedNow().date().addDays(offset); }
    QRect key(const QString &name) const { return tab->visibleKeys().value(name); }
    // A mouse drag on the canvas with the button held on every move, as a real one sends.
    void press(const QPoint &at) {
        QTest::mousePress(tab->canvas(), Qt::LeftButton, {}, at);
    }
    void moveTo(const QPoint &at) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), tab->canvas()->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(tab->canvas(), &move);
    }
    void release(const QPoint &at) { QTest::mouseRelease(tab->canvas(), Qt::LeftButton, {}, at); }
    void drag(const QPoint &from, const QPoint &to) {
        press(from);
        for (int step = 1; step <= 4; ++step) moveTo(from + (to - from) * step / 4);
        release(to);
        test::drainEvents();
    }
};

// The keyboard reaches the days: the calendar takes the focus with today as its day, which a
// reader hears as the focused cell; the arrows move a day and a week, pages on at the edge, and
// Return presses the day as a click does (a new item due that day).
TEST_F(CalendarFlow, TheArrowsMoveTheKeyboardsDayAndReturnPressesIt) {
    open();
    QApplication::setActiveWindow(&window);
    tab->canvas()->setFocus();
    test::drainEvents();
    const AppFormats formats = AppFormats::of(tab);
    const auto focusedCell = [&]() -> QString {
        QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(tab->canvas());
        for (int i = 0; grid && i < grid->childCount(); ++i)
            if (QAccessibleInterface *cell = grid->child(i); cell && cell->state().focused) return cell->text(QAccessible::Name);
        return {};
    };
    const auto dayName = [&](const QDate &d) { return formats.dateWithWeekday(QDateTime(d, QTime(12, 0))); };
    EXPECT_EQ(focusedCell(), dayName(qday(0)));
    QTest::keyClick(tab->canvas(), Qt::Key_Right);
    EXPECT_EQ(focusedCell(), dayName(qday(1)));
    QTest::keyClick(tab->canvas(), Qt::Key_Down);
    EXPECT_EQ(focusedCell(), dayName(qday(8)));
    // Six weeks on, the page is another month's.
    const QDate month = tab->pageMonth();
    for (int i = 0; i < 6; ++i) QTest::keyClick(tab->canvas(), Qt::Key_Down);
    test::drainEvents();
    EXPECT_NE(tab->pageMonth(), month);
    EXPECT_EQ(focusedCell(), dayName(qday(50)));
    QTest::keyClick(tab->canvas(), Qt::Key_Return);
    ASSERT_TRUE(test::processUntil([] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w) && w->isVisible()) return true;
        return false;
    })) << "Return on a day opens no new item";
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) d->reject();
}

// Tab goes from the keyboard's day into its entries as drawn, top to bottom, then its "+N", and
// leaves after the last; Shift+Tab comes back the same way. The entry Tab is on is ringed, in
// sight, and the one part a reader hears focused; Return opens it, Space on "+N" opens the day.
TEST_F(CalendarFlow, TabGoesFromTheDayIntoItsEntriesAndReturnOpensOne) {
    open();
    QApplication::setActiveWindow(&window);
    tab->canvas()->setFocus();
    ASSERT_TRUE(test::processUntil([&] { return tab->canvas()->hasFocus(); }));
    QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(tab->canvas());
    ASSERT_NE(grid, nullptr);
    const auto focused = [&]() -> QString {
        QStringList claims;
        for (int i = 0; i < grid->childCount(); ++i)
            if (QAccessibleInterface *c = grid->child(i); c->state().focused) claims << c->text(QAccessible::Name);
        EXPECT_LE(claims.size(), 1) << claims.join(" | ").toStdString();
        return claims.value(0);
    };
    const auto tabKey = [](Qt::Key key) {
        QWidget *now = QApplication::focusWidget();
        if (now) QTest::keyClick(now, key);
        test::drainEvents();
    };
    const QColor ring = AppTheme::resolve(tab)->color(ColorRole::primary);
    const auto ringed = [&](const QString &entry) {
        const QRect r = key(QStringLiteral("work-calendar-entry-") + entry);
        return !r.isEmpty() && tab->canvas()->grab().toImage().pixelColor(r.center().x(), r.top() + 1) == ring;
    };
    const QString today = focused();
    EXPECT_TRUE(today.startsWith(QStringLiteral("Mon, Dec 28"))) << today.toStdString();
    EXPECT_FALSE(ringed(QStringLiteral("item:one")));
    const QStringList down{QStringLiteral("ENG-1 A week of work, from Dec 26 to Dec 31"), QStringLiteral("ENG-2 Due today, due Dec 28")};
    QStringList heard;
    for (int i = 0; i < 2; ++i) {
        tabKey(Qt::Key_Tab);
        heard << focused();
    }
    EXPECT_EQ(heard, down);
    EXPECT_TRUE(ringed(QStringLiteral("item:one")));
    tabKey(Qt::Key_Tab);
    EXPECT_FALSE(tab->canvas()->hasFocus()) << "Tab leaves after the day's last entry";
    heard.clear();
    for (int i = 0; i < 3; ++i) {
        tabKey(Qt::Key_Backtab);
        heard << focused();
    }
    EXPECT_EQ(heard, (QStringList{down[1], down[0], today}));
    tabKey(Qt::Key_Tab);
    tabKey(Qt::Key_Tab);
    tabKey(Qt::Key_Return);
    EXPECT_EQ(opened->ids, QStringList{QStringLiteral("one")});
    // An arrow goes back to the days; the crowded day's last stop is its "+N".
    tabKey(Qt::Key_Right);
    EXPECT_TRUE(focused().startsWith(QStringLiteral("Tue, Dec 29"))) << focused().toStdString();
    QString last;
    for (int i = 0; i < 8 && tab->canvas()->hasFocus(); ++i) {
        last = focused();
        tabKey(Qt::Key_Tab);
    }
    ASSERT_TRUE(last.startsWith(QStringLiteral("4 more entries"))) << last.toStdString();
    tabKey(Qt::Key_Backtab);
    tabKey(Qt::Key_Space);
    ASSERT_TRUE(test::processUntil([&] { return window.findChild<CalendarDayList *>() != nullptr; })) << "Space on +N opens the day";
    delete window.findChild<CalendarSheet *>();
}

// In a week too short for its lanes, the entry Tab reaches scrolls into sight under the headers.
TEST_F(CalendarFlow, AnEntryTabReachesInAShortWeekScrollsIntoSight) {
    open();
    tab->setView(WorkCalendarView::week, qday(1));
    tab->resize(1200, 260);
    test::drainEvents();
    QApplication::setActiveWindow(&window);
    tab->canvas()->setFocus();
    ASSERT_TRUE(test::processUntil([&] { return tab->canvas()->hasFocus(); }));
    QTest::keyClick(tab->canvas(), Qt::Key_Right);  // the crowded day
    const int height = tab->canvas()->height();
    QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(tab->canvas());
    int stops = 0;
    for (; stops < 10; ++stops) {
        QTest::keyClick(tab->canvas(), Qt::Key_Tab);
        test::drainEvents();
        if (!tab->canvas()->hasFocus()) break;
        QAccessibleInterface *at = nullptr;
        for (int i = 0; i < grid->childCount(); ++i)
            if (grid->child(i)->state().focused) at = grid->child(i);
        ASSERT_NE(at, nullptr);
        const QRect r(tab->canvas()->mapFromGlobal(at->rect().topLeft()), at->rect().size());
        EXPECT_GE(r.top(), 48) << at->text(QAccessible::Name).toStdString();
        EXPECT_LE(r.bottom(), height) << at->text(QAccessible::Name).toStdString();
    }
    EXPECT_EQ(stops, 7) << "the span and six items on the crowded day";
}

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

TEST_F(CalendarFlow, TheDayListHoldsEveryEntryOfTheDayAndOpensOrCreates) {
    open();
    // "+N" of the crowded day opens it: its six items and the span that covers it.
    const QRect more = key(QStringLiteral("work-calendar-more-") + qday(1).toString(Qt::ISODate));
    ASSERT_FALSE(more.isEmpty());
    QTest::mouseClick(tab->canvas(), Qt::LeftButton, {}, more.center());
    CalendarDayList *list = nullptr;
    ASSERT_TRUE(test::processUntil([&] { return (list = window.findChild<CalendarDayList *>()) != nullptr; }));
    // A sheet on a wide window too, at half the height.
    auto *sheet = qobject_cast<CalendarSheet *>(list->parentWidget());
    ASSERT_NE(sheet, nullptr);
    EXPECT_DOUBLE_EQ(sheet->extent(), 0.5);
    QHash<QString, QRect> keys = list->keys();
    int busy = 0;
    for (const WorkCalendarEntry &e : list->entries()) busy += e.id().startsWith(QStringLiteral("item:busy"));
    EXPECT_EQ(busy, 6);
    EXPECT_EQ(list->entries().size(), 7);
    EXPECT_TRUE(keys.contains(QStringLiteral("work-calendar-day-item-span")));
    ASSERT_TRUE(keys.contains(QStringLiteral("work-calendar-day-new")));
    EXPECT_GE(keys.value(QStringLiteral("work-calendar-day-new")).left(), list->width() - 48) << "the add button ends the header";
    // A tap on an item closes the list and opens the item.
    QString opened;
    QObject::connect(list, &CalendarDayList::openItem, [&opened](const QString &id) { opened = id; });
    QPointer<CalendarDayList> guard(list);
    QTest::mouseClick(list, Qt::LeftButton, {}, keys.value(QStringLiteral("work-calendar-day-item-busy2")).center());
    EXPECT_EQ(opened, QStringLiteral("busy2"));
    ASSERT_TRUE(test::processUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return guard.isNull();
    }));
    // An empty day says so; on a phone there is no add button.
    window.resize(700, 760);
    tab->resize(700, 760);
    test::drainEvents();
    list = tab->showDay(qday(20));
    EXPECT_TRUE(list->entries().isEmpty());
    EXPECT_FALSE(list->keys().contains(QStringLiteral("work-calendar-day-new")));
    list->close();
}

// A drag of the rows, on the screen: the list moves under the pointer while its sheet grows.
void dragRows(QWidget *list, QPoint from, const QList<int> &steps) {
    const auto send = [list](QEvent::Type type, const QPoint &global, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(list->mapFromGlobal(global)), QPointF(global), button, held, {});
        QApplication::sendEvent(list, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (const int dy : steps) {
        from.ry() += dy;
        send(QEvent::MouseMove, from, Qt::NoButton, Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, from, Qt::LeftButton, Qt::NoButton);
}

TEST_F(CalendarFlow, TheDaySheetGrowsAndShrinksWithItsRowsAndClosesAtTheLowest) {
    open(1200);
    CalendarDayList *list = tab->showDay(qday(1));
    QPointer<CalendarSheet> sheet = qobject_cast<CalendarSheet *>(list->parentWidget());
    ASSERT_TRUE(sheet);
    test::drainEvents();
    const QPoint row = list->mapToGlobal(list->keys().value(QStringLiteral("work-calendar-day-item-busy0")).center());
    // Up by 84 px (the first 8 tell a drag from a tap): the sheet takes all of it.
    dragRows(list, row, {-8, -38, -38});
    EXPECT_NEAR(sheet->extent(), 0.5 + 84.0 / 760, 0.002);
    EXPECT_EQ(list->scrollOffset(), 0);
    EXPECT_TRUE(sheet->isVisible()) << "a drag is not a tap: nothing opened, the sheet stays";
    // Far up it stops at 0.9 of the height; the rows fit, so they do not scroll either.
    dragRows(list, list->mapToGlobal(QPoint(40, 200)), {-8, -300, -300});
    EXPECT_DOUBLE_EQ(sheet->extent(), 0.9);
    // Down to its lowest and let go there: it closes.
    dragRows(list, list->mapToGlobal(QPoint(40, 100)), {8, 300, 300});
    ASSERT_TRUE(test::processUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return sheet.isNull();
    }));
}

// Either sheet holds the keys while it shows: the calendar under the dimming takes no key, click
// or reader's action, and gets the focus back when the sheet goes. A row's tap closes the sheet
// before the item opens, so what opens is not opened under a disabled window.
TEST_F(CalendarFlow, EachSheetHoldsTheKeysAndGivesThemBack) {
    open(999);
    QApplication::setActiveWindow(&window);
    const struct {
        const char *name;
        std::function<CalendarSheet *()> show;
        QString row;
    } sheets[] = {
        {"day", [&] { return qobject_cast<CalendarSheet *>(tab->showDay(qday(1))->parentWidget()); },
         QStringLiteral("work-calendar-day-item-busy0")},
        {"unscheduled", [&] { return tab->showUnscheduled(); }, QStringLiteral("work-calendar-unscheduled-loose")},
    };
    for (const auto &c : sheets) {
        SCOPED_TRACE(c.name);
        for (const bool byRow : {false, true}) {
            tab->canvas()->setFocus();
            test::drainEvents();
            ASSERT_TRUE(tab->canvas()->hasFocus());
            QPointer<CalendarSheet> sheet = c.show();
            ASSERT_TRUE(sheet);
            test::drainEvents();
            EXPECT_TRUE(liveUnderCovers(&window).isEmpty());
            EXPECT_FALSE(tab->isEnabled());
            QWidget *focused = QApplication::focusWidget();
            EXPECT_TRUE(focused && (focused == sheet || sheet->isAncestorOf(focused)));
            if (byRow) {
                auto *list = qobject_cast<CalendarDayList *>(sheet->content());
                ASSERT_TRUE(list);
                ASSERT_TRUE(list->keys().contains(c.row));
                bool enabledWhenOpened = false;
                QObject::connect(list, &CalendarDayList::openItem, tab,
                                 [&](const QString &) { enabledWhenOpened = tab->isEnabled(); });
                QTest::mouseClick(list, Qt::LeftButton, {}, list->keys().value(c.row).center());
                EXPECT_TRUE(enabledWhenOpened) << "the item opens over the calendar, not under the sheet";
            } else {
                QTest::keyClick(sheet, Qt::Key_Escape);
            }
            ASSERT_TRUE(test::processUntil([&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return sheet.isNull();
            }));
            EXPECT_TRUE(tab->isEnabled());
            if (!byRow) {
                EXPECT_TRUE(tab->canvas()->hasFocus()) << "the focus returns to the calendar";
            }
        }
    }
}

// The day sheet's keys are on its list, not on the dimming: Down goes through the day's items, a
// reader hears the row reached, and Return opens it; the dimming takes no focus.
TEST_F(CalendarFlow, TheDaySheetsItemsTakeTheKeys) {
    open(999);
    QApplication::setActiveWindow(&window);
    CalendarDayList *list = tab->showDay(qday(1));
    auto *sheet = qobject_cast<CalendarSheet *>(list->parentWidget());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(test::processUntil([&] { return list->hasFocus(); }));
    EXPECT_EQ(sheet->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(list->accessibleName().isEmpty());
    QAccessibleInterface *read = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(read, nullptr);
    const auto heard = [&] {
        for (int i = 0; i < read->childCount(); ++i)
            if (read->child(i)->state().focused) return read->child(i)->text(QAccessible::Name);
        return QString();
    };
    // The day's items as listed: a span over the day first, then the ones due on it.
    QStringList ids;
    for (const WorkCalendarEntry &e : list->entries())
        if (e.item) ids << e.item->id;
    ASSERT_GE(ids.size(), 2);
    const QString first = heard();
    EXPECT_FALSE(first.isEmpty()) << "a reader hears the first item focused";
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_NE(heard(), first);
    EXPECT_FALSE(heard().isEmpty());
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(test::processUntil([&] { return !opened->ids.isEmpty(); }));
    EXPECT_EQ(opened->ids, QStringList{ids[1]});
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
    // Floating: closed at first, opened from the toolbar's count, closed by its ×.
    QToolButton *count = tab->findChild<QToolButton *>(QStringLiteral("work-calendar-unscheduled-button"));
    ASSERT_NE(count, nullptr);
    EXPECT_FALSE(tab->listShown());
    EXPECT_TRUE(count->isVisible());
    EXPECT_EQ(count->text(), QStringLiteral("Unscheduled (1)"));
    EXPECT_FALSE(tab->visibleKeys().contains(QStringLiteral("work-calendar-unscheduled-loose")));
    count->click();
    test::drainEvents();
    EXPECT_TRUE(tab->listShown());
    EXPECT_FALSE(count->isVisible());
    EXPECT_TRUE(tab->visibleKeys().contains(QStringLiteral("work-calendar-unscheduled-loose")));
    QTest::mouseClick(tab->canvas(), Qt::LeftButton, {}, key(QStringLiteral("work-calendar-unscheduled-close")).center());
    test::drainEvents();
    EXPECT_FALSE(tab->listShown());
    EXPECT_TRUE(count->isVisible());
    window.resize(1000, 760);
    tab->resize(1000, 760);
    test::drainEvents();
    EXPECT_TRUE(tab->listDocked());
    EXPECT_EQ(tab->listWidth(), 300);
    EXPECT_TRUE(tab->listShown());  // docked: shown at first
    EXPECT_FALSE(count->isVisible());
    window.resize(400, 760);
    tab->resize(400, 760);
    test::drainEvents();
    EXPECT_EQ(tab->listWidth(), 240);
    // The next day starts at the project zone's midnight after the clock's now.
    EXPECT_EQ(tab->midnightTarget(), QDateTime(QDate(2026, 12, 29), QTime(0, 0), Qt::UTC));
}

TEST_F(CalendarFlow, TheWeekViewShowsSevenDaysPagesByWeeksAndStaysWithinReachOnANarrowWindow) {
    open();
    // A date label of the month opens that date's week.
    const QRect label = key(QStringLiteral("work-calendar-date-") + qday(3).toString(Qt::ISODate));
    ASSERT_FALSE(label.isEmpty());
    QTest::mouseClick(tab->canvas(), Qt::LeftButton, {}, label.center());
    test::drainEvents();
    ASSERT_EQ(tab->view(), WorkCalendarView::week);
    const QDate start = tab->weekStart();
    EXPECT_LE(start, qday(3));
    EXPECT_GT(start.addDays(7), qday(3));
    EXPECT_EQ(tab->visibleRange(), (std::pair{start, start.addDays(7)}));
    EXPECT_EQ(tab->titleText(), AppFormats::of(tab).dateRange(QDateTime(start, QTime(12, 0)), QDateTime(start.addDays(6), QTime(12, 0))));
    QHash<QString, QRect> keys = tab->visibleKeys();
    EXPECT_TRUE(keys.contains(QStringLiteral("work-calendar-week-number")));
    EXPECT_FALSE(keys.contains(QStringLiteral("work-calendar-day-") + start.addDays(7).toString(Qt::ISODate)));
    // A day's column takes a drop anywhere below its header.
    const QRect column = keys.value(QStringLiteral("work-calendar-day-") + start.toString(Qt::ISODate));
    EXPECT_GT(column.height(), 600);
    // Week tiles are 28 high and a crowded day keeps every entry (no "+N").
    if (qday(1) >= start && qday(1) < start.addDays(7)) {
        EXPECT_EQ(keys.value(QStringLiteral("work-calendar-entry-item:busy5")).height(), 28);
        EXPECT_FALSE(keys.contains(QStringLiteral("work-calendar-more-") + qday(1).toString(Qt::ISODate)));
    }
    tab->page(+1);
    EXPECT_EQ(tab->weekStart(), start.addDays(7));
    tab->page(-2);
    EXPECT_EQ(tab->weekStart(), start.addDays(-7));
    // Back to the month from the toolbar's segment: the month of the week looked at.
    QToolButton *month = tab->findChild<QToolButton *>(QStringLiteral("work-calendar-view-month"));
    ASSERT_TRUE(month && month->isVisible());
    month->click();
    EXPECT_EQ(tab->view(), WorkCalendarView::month);
    EXPECT_EQ(tab->pageMonth(), QDate(start.addDays(-4).year(), start.addDays(-4).month(), 1));
    EXPECT_FALSE(tab->toolbarCompact());
    EXPECT_FALSE(tab->findChild<QToolButton *>(QStringLiteral("work-calendar-view-menu"))->isVisible());
    // The view menu (the narrow bar's) holds Today and both views, the current one checked.
    tab->setView(WorkCalendarView::week);
    QMenu *menu = tab->showViewMenu();
    ASSERT_NE(menu->findChild<QAction *>(QStringLiteral("work-calendar-view-week")), nullptr);
    EXPECT_TRUE(menu->findChild<QAction *>(QStringLiteral("work-calendar-view-week"))->isChecked());
    EXPECT_FALSE(menu->findChild<QAction *>(QStringLiteral("work-calendar-view-month"))->isChecked());
    EXPECT_NE(menu->findChild<QAction *>(QStringLiteral("work-calendar-view-today")), nullptr);
    menu->close();
    // A narrow window keeps the week, its view menu and New item, down to 480 px.
    for (const int width : {740, 480}) {
        window.resize(width, 760);
        tab->resize(width, 760);
        test::drainEvents();
        EXPECT_EQ(tab->view(), WorkCalendarView::week) << width;
        EXPECT_TRUE(tab->toolbarCompact()) << width;
        EXPECT_FALSE(tab->findChild<QWidget *>(QStringLiteral("work-calendar-view"))->isVisible()) << width;
        auto *viewMenu = tab->findChild<QToolButton *>(QStringLiteral("work-calendar-view-menu"));
        ASSERT_TRUE(viewMenu && viewMenu->isVisible()) << width;
        EXPECT_GT(viewMenu->width(), 0) << width;
        auto *create = tab->findChild<QToolButton *>(QStringLiteral("work-calendar-new"));
        ASSERT_TRUE(create && create->isVisible()) << width;
        EXPECT_GT(create->width(), 0) << width;
        QMenu *narrowMenu = tab->showViewMenu();
        QAction *month = narrowMenu->findChild<QAction *>(QStringLiteral("work-calendar-view-month"));
        ASSERT_NE(month, nullptr);
        month->trigger();
        EXPECT_EQ(tab->view(), WorkCalendarView::month) << width;
        narrowMenu->close();
        tab->setView(WorkCalendarView::week);
    }
}

TEST_F(CalendarFlow, AnEdgeStretchesASpanOnlyWhereTheModeAllows) {
    open();
    tab->setView(WorkCalendarView::week, qday(0));
    // "one" is due today without a start: pull its start one day back, or its end one day on,
    // whichever stays in this week.
    const QRect tile = key(QStringLiteral("work-calendar-entry-item:one"));
    ASSERT_FALSE(tile.isEmpty());
    const bool back = qday(-1) >= tab->weekStart();
    const QRect to = key(QStringLiteral("work-calendar-day-") + qday(back ? -1 : 1).toString(Qt::ISODate));
    const QPoint grip = back ? QPoint(tile.left() + 2, tile.center().y()) : QPoint(tile.right() - 2, tile.center().y());
    drag(grip, QPoint(to.center().x(), grip.y()));
    ASSERT_EQ(repository->patches.size(), 1);
    const Json stretched = back ? Json{{"start_date", day(-1).toJson().toStdString()}}
                                : Json{{"due_date", day(1).toJson().toStdString()}, {"start_date", day(0).toJson().toStdString()}};
    EXPECT_EQ(repository->patches[0].second, stretched);
    // Shown stretched at once, before the list reads it back.
    for (const WorkCalendarEntry &e : tab->content().entries) {
        if (e.id() == QLatin1String("item:one")) {
            EXPECT_TRUE(e.isSpan());
        }
    }
    // With due dates only it is a one-day item on its due date, and the same grip moves it.
    tab->setMode(WorkCalendarMode::dueDates);
    test::drainEvents();  // the entries reach the canvas after the turn
    const QRect again = key(QStringLiteral("work-calendar-entry-item:one"));
    const QPoint grip2 = back ? QPoint(again.left() + 2, again.center().y()) : QPoint(again.right() - 2, again.center().y());
    const int onto = back ? -1 : 0;  // the due date is today (back) or tomorrow (on)
    drag(grip2, QPoint(key(QStringLiteral("work-calendar-day-") + qday(onto).toString(Qt::ISODate)).center().x(), grip2.y()));
    ASSERT_EQ(repository->patches.size(), 2);
    EXPECT_EQ(repository->patches[1].second, (Json{{"due_date", day(onto).toJson().toStdString()}}));
}

TEST_F(CalendarFlow, ADragHeldAtTheEdgePagesOnAndDropsThere) {
    open();
    tab->setView(WorkCalendarView::week, qday(0));
    const QDate start = tab->weekStart();
    const QRect tile = key(QStringLiteral("work-calendar-entry-item:one"));
    const QRect grid = tab->canvas()->rect().adjusted(0, 0, -tab->listWidth(), 0);
    const QPoint edge(grid.right() - 4, tile.center().y() + 100);
    press(tile.center());
    moveTo(tile.center() + QPoint(8, 0));
    moveTo(edge);
    EXPECT_EQ(tab->weekStart(), start);  // not at once
    ASSERT_TRUE(test::processUntil([&] { return tab->weekStart() == start.addDays(7); }, std::chrono::seconds(10)));
    // Away from the edge it stays on the new week; the drop lands there.
    const QRect target = key(QStringLiteral("work-calendar-day-") + start.addDays(9).toString(Qt::ISODate));
    moveTo(target.center());
    test::drainEvents();
    release(target.center());
    test::drainEvents();
    EXPECT_EQ(tab->weekStart(), start.addDays(7));
    ASSERT_EQ(repository->patches.size(), 1);
    const QDate onto = start.addDays(9);
    EXPECT_EQ(repository->patches[0].second, (Json{{"due_date", WorkDate{onto.year(), onto.month(), onto.day()}.toJson().toStdString()}}));
}

TEST_F(CalendarFlow, ATileWithoutItsStatusShowsTheCategoryAndTheOpenedItemIsSelected) {
    open();
    tab->setView(WorkCalendarView::week, qday(0));
    // The configuration knows no status: the strip takes the "not started" colour.
    const QRect tile = key(QStringLiteral("work-calendar-entry-item:one"));
    ASSERT_FALSE(tile.isEmpty());
    const QPoint corner = tab->canvas()->mapTo(tab, QPoint(tile.left() + 1, tile.center().y()));
    const QPoint end = tab->canvas()->mapTo(tab, QPoint(tile.right() - 3, tile.center().y()));
    QImage shot = tab->grab().toImage();
    EXPECT_EQ(shot.pixelColor(corner).name(), workCategoryColor(WorkStatusCategory::notStarted).name());
    const QColor plain = shot.pixelColor(end);
    tab->open(QStringLiteral("one"));
    test::drainEvents();
    shot = tab->grab().toImage();
    EXPECT_EQ(shot.pixelColor(end).name(), AppTheme::resolve(tab)->color(ColorRole::primaryContainer).name());
    EXPECT_NE(shot.pixelColor(end), plain);
}

// A reader finds the grid's days, tiles and "+N" and the list's rows, each named, and its press
// does what a click on the part does: the tile opens its item, "+N" opens the day, × closes the list.
TEST_F(CalendarFlow, AReaderFindsAndPressesWhatTheGridPaints) {
    open(1200);
    QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(tab->canvas());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->role(), QAccessible::Table);
    EXPECT_EQ(grid->text(QAccessible::Name), QStringLiteral("Calendar"));
    const auto node = [&](const QString &start) -> QAccessibleInterface * {
        for (int i = 0; i < grid->childCount(); ++i)
            if (QAccessibleInterface *c = grid->child(i); c && c->text(QAccessible::Name).startsWith(start)) return c;
        return nullptr;
    };
    ASSERT_GT(grid->childCount(), 42);
    for (int i = 0; i < grid->childCount(); ++i) {
        QAccessibleInterface *c = grid->child(i);
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(c->text(QAccessible::Name).isEmpty()) << i;
        EXPECT_FALSE(c->rect().isEmpty()) << c->text(QAccessible::Name).toStdString();
        EXPECT_NE(c->actionInterface(), nullptr) << c->text(QAccessible::Name).toStdString();
    }
    const auto press = [](QAccessibleInterface *c) {
        c->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        test::drainEvents();
    };
    // The list's × (docked from a thousand, so shown) closes it.
    ASSERT_TRUE(tab->listShown());
    QAccessibleInterface *close = node(QStringLiteral("Hide unscheduled items"));
    ASSERT_NE(close, nullptr);
    press(close);
    EXPECT_FALSE(tab->listShown());
    // "Due today" is read with its due date; its press selects and opens it as a click does.
    const QRect tile = key(QStringLiteral("work-calendar-entry-item:one"));
    ASSERT_FALSE(tile.isEmpty());
    QAccessibleInterface *one = node(QStringLiteral("ENG-2 Due today, due Dec 28"));
    ASSERT_NE(one, nullptr);
    EXPECT_NE(node(QStringLiteral("ENG-1 A week of work, from Dec 26 to Dec 31")), nullptr);
    const QPoint end = tab->canvas()->mapTo(tab, QPoint(tile.right() - 3, tile.center().y()));
    press(one);
    EXPECT_EQ(tab->grab().toImage().pixelColor(end).name(), AppTheme::resolve(tab)->color(ColorRole::primaryContainer).name());
    // "+N" of the crowded day opens the day's list, whose add button and rows a reader presses too.
    QAccessibleInterface *more = node(QStringLiteral("4 more entries"));
    ASSERT_NE(more, nullptr);
    press(more);
    CalendarDayList *list = nullptr;
    ASSERT_TRUE(test::processUntil([&] { return (list = window.findChild<CalendarDayList *>()) != nullptr; }));
    QAccessibleInterface *rows = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->role(), QAccessible::List);
    QStringList names;
    QAccessibleInterface *busy = nullptr;
    for (int i = 0; i < rows->childCount(); ++i) {
        names << rows->child(i)->text(QAccessible::Name);
        if (!busy && names.last().contains(QStringLiteral("Crowded day"))) busy = rows->child(i);
    }
    EXPECT_TRUE(names.contains(QStringLiteral("New item due this day"))) << names.join(" | ").toStdString();
    ASSERT_NE(busy, nullptr) << names.join(" | ").toStdString();
    QString opened;
    QObject::connect(list, &CalendarDayList::openItem, [&opened](const QString &id) { opened = id; });
    press(busy);
    EXPECT_TRUE(opened.startsWith(QStringLiteral("busy"))) << opened.toStdString();
}

TEST_F(CalendarFlow, PagesSlideAndEntriesReachTheCanvasOncePerTurn) {
    open();
    // Several changes in one turn replace the painted entries once; equal entries not at all.
    const int before = tab->entryReplacements();
    tab->setMode(WorkCalendarMode::dueDates);
    tab->setMode(WorkCalendarMode::spans);
    tab->setMode(WorkCalendarMode::dueDates);
    test::drainEvents();
    EXPECT_EQ(tab->entryReplacements(), before + 1);
    tab->setListShown(false);
    tab->setListShown(true);
    test::drainEvents();
    EXPECT_EQ(tab->entryReplacements(), before + 1);
    // Next and previous slide the page in; the page itself (and the title) change at once.
    const QDate month = tab->pageMonth();
    tab->page(+1);
    EXPECT_TRUE(tab->sliding());
    EXPECT_EQ(tab->pageMonth(), month.addMonths(1));
    // Part way, both pages share the grid; settled, only the new one is there. The slide is held
    // at its middle, so the picture does not depend on how fast the machine is.
    auto *slide = tab->findChild<QVariantAnimation *>(QStringLiteral("work-calendar-slide"));
    ASSERT_NE(slide, nullptr);
    slide->pause();
    slide->setCurrentTime(slide->duration() / 2);
    test::drainEvents();
    const QImage between = tab->grab().toImage();
    slide->resume();
    ASSERT_TRUE(test::processUntil([&] { return !tab->sliding(); }, std::chrono::seconds(5)));
    const QImage settled = tab->grab().toImage();
    EXPECT_NE(between, settled);
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    ASSERT_TRUE(between.save(dir + QStringLiteral("/work_calendar_sliding_light.png")));
    // Today slides back from another page, also from January's, whose grid starts on today (28
    // December): today's page is the month of today. Switching the view jumps.
    ASSERT_EQ(month, QDate(2026, 12, 1));
    ASSERT_TRUE(tab->visibleKeys().contains(QStringLiteral("work-calendar-day-2026-12-28")));
    tab->findChild<QToolButton *>(QStringLiteral("work-calendar-today"))->click();
    EXPECT_TRUE(tab->sliding());
    EXPECT_EQ(tab->pageMonth(), month);
    ASSERT_TRUE(test::processUntil([&] { return !tab->sliding(); }, std::chrono::seconds(5)));
    tab->findChild<QToolButton *>(QStringLiteral("work-calendar-today"))->click();
    EXPECT_FALSE(tab->sliding());  // already on today's page
    tab->setView(WorkCalendarView::week);
    EXPECT_FALSE(tab->sliding());
}

TEST_F(CalendarFlow, AFingerDragsOnlyAfterItsHoldAndASwipeScrollsInstead) {
    open();
    static QPointingDevice *finger = QTest::createTouchDevice();
    QWidget *canvas = tab->canvas();
    const QRect row = key(QStringLiteral("work-calendar-unscheduled-loose"));
    const QRect onto = key(QStringLiteral("work-calendar-day-") + qday(4).toString(Qt::ISODate));
    ASSERT_FALSE(row.isEmpty());
    ASSERT_FALSE(onto.isEmpty());
    // A quick swipe from the row onto a day drags nothing.
    QTest::touchEvent(&window, finger).press(0, row.center(), canvas);
    QTest::touchEvent(&window, finger).move(0, row.center() + QPoint(-40, 0), canvas);
    QTest::touchEvent(&window, finger).move(0, onto.center(), canvas);
    QTest::touchEvent(&window, finger).release(0, onto.center(), canvas);
    test::drainEvents();
    EXPECT_TRUE(repository->patches.isEmpty());
    EXPECT_FALSE(tab->touchDragging());
    // Resting on the row picks it up; the drop gives the day as its due date.
    QTest::touchEvent(&window, finger).press(0, row.center(), canvas);
    EXPECT_FALSE(tab->touchDragging());
    ASSERT_TRUE(test::processUntil([&] { return tab->touchDragging(); }, std::chrono::seconds(5)));
    QTest::touchEvent(&window, finger).move(0, onto.center(), canvas);
    QTest::touchEvent(&window, finger).release(0, onto.center(), canvas);
    test::drainEvents();
    ASSERT_EQ(repository->patches.size(), 1);
    EXPECT_EQ(repository->patches[0].second, (Json{{"due_date", day(4).toJson().toStdString()}}));
    // A tile of the grid takes the same hold, then moves by whole days.
    tab->setMode(WorkCalendarMode::dueDates);
    test::drainEvents();
    const QRect tile = key(QStringLiteral("work-calendar-entry-item:one"));
    const QRect next = key(QStringLiteral("work-calendar-day-") + qday(2).toString(Qt::ISODate));
    ASSERT_FALSE(tile.isEmpty());
    const QPoint grab(tile.center().x(), tile.center().y());
    QTest::touchEvent(&window, finger).press(0, grab, canvas);
    ASSERT_TRUE(test::processUntil([&] { return tab->touchDragging(); }, std::chrono::seconds(5)));
    QTest::touchEvent(&window, finger).move(0, next.center(), canvas);
    QTest::touchEvent(&window, finger).release(0, next.center(), canvas);
    test::drainEvents();
    ASSERT_EQ(repository->patches.size(), 2);
    EXPECT_EQ(repository->patches[1].second, (Json{{"due_date", day(2).toJson().toStdString()}}));
}

TEST_F(CalendarFlow, APhoneGetsSheetsThatDragBetweenTheirBoundsAndCloseAtTheLowest) {
    open(700);
    QToolButton *count = tab->findChild<QToolButton *>(QStringLiteral("work-calendar-unscheduled-button"));
    ASSERT_TRUE(count && count->isVisible());
    count->click();
    QPointer<CalendarSheet> sheet = window.findChild<CalendarSheet *>(QStringLiteral("work-calendar-unscheduled-sheet"));
    // A closed sheet is hidden at once and deleted once the loop gets back to it.
    const auto gone = [&sheet] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return sheet.isNull();
    };
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(tab->listShown());  // the sheet, not the canvas's list
    EXPECT_DOUBLE_EQ(sheet->extent(), 0.6);
    auto *list = qobject_cast<CalendarDayList *>(sheet->content());
    ASSERT_NE(list, nullptr);
    test::drainEvents();
    const QHash<QString, QRect> keys = list->keys();
    EXPECT_TRUE(keys.contains(QStringLiteral("work-calendar-unscheduled-loose")));
    EXPECT_TRUE(keys.contains(QStringLiteral("work-calendar-set-due-loose")));
    // The grip goes up to 0.95, down to 0.25, and let go there the sheet closes.
    const QPoint grip = sheet->gripRect().center();
    QMouseEvent hold(QEvent::MouseButtonPress, QPointF(grip), sheet->mapToGlobal(QPointF(grip)), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(sheet, &hold);
    QMouseEvent up(QEvent::MouseMove, QPointF(grip.x(), 0), sheet->mapToGlobal(QPointF(grip.x(), 0)), Qt::NoButton,
                   Qt::LeftButton, {});
    QApplication::sendEvent(sheet, &up);
    EXPECT_DOUBLE_EQ(sheet->extent(), 0.95);
    QMouseEvent down(QEvent::MouseMove, QPointF(grip.x(), 759), sheet->mapToGlobal(QPointF(grip.x(), 759)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(sheet, &down);
    EXPECT_DOUBLE_EQ(sheet->extent(), 0.25);
    QMouseEvent letGo(QEvent::MouseButtonRelease, QPointF(grip.x(), 759), sheet->mapToGlobal(QPointF(grip.x(), 759)),
                      Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(sheet, &letGo);
    ASSERT_TRUE(test::processUntil(gone));
    // A tap outside closes it too.
    count->click();
    sheet = window.findChild<CalendarSheet *>(QStringLiteral("work-calendar-unscheduled-sheet"));
    ASSERT_TRUE(sheet);
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(test::processUntil(gone));
    // Its date button closes it and asks for the day; the pick is written.
    count->click();
    sheet = window.findChild<CalendarSheet *>(QStringLiteral("work-calendar-unscheduled-sheet"));
    ASSERT_TRUE(sheet);
    list = qobject_cast<CalendarDayList *>(sheet->content());
    QTest::mouseClick(list, Qt::LeftButton, {}, list->keys().value(QStringLiteral("work-calendar-set-due-loose")).center());
    ASSERT_TRUE(test::processUntil(gone));
    QDialog *picker = nullptr;
    ASSERT_TRUE(test::processUntil([&] { return (picker = window.findChild<QDialog *>(QStringLiteral("work-date-picker"))) != nullptr; }));
    // Today's year less five from its first day to ten more to its last.
    const int year = picker->findChild<QCalendarWidget *>()->selectedDate().year();
    EXPECT_EQ(picker->findChild<QCalendarWidget *>()->minimumDate(), QDate(year - 5, 1, 1));
    EXPECT_EQ(picker->findChild<QCalendarWidget *>()->maximumDate(), QDate(year + 10, 12, 31));
    picker->findChild<QCalendarWidget *>()->setSelectedDate(qday(6));
    // Taken with its OK button, as a user does.
    auto *ok = picker->findChild<QPushButton *>(QStringLiteral("work-create-date-done"));
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    test::drainEvents();
    ASSERT_EQ(repository->patches.size(), 1);
    EXPECT_EQ(repository->patches[0].first, QStringLiteral("loose"));
    EXPECT_EQ(repository->patches[0].second, (Json{{"due_date", day(6).toJson().toStdString()}}));
    // A day opens as a sheet at half the height.
    tab->tapDay(qday(20));
    sheet = window.findChild<CalendarSheet *>(QStringLiteral("work-calendar-day-sheet"));
    ASSERT_TRUE(sheet);
    EXPECT_DOUBLE_EQ(sheet->extent(), 0.5);
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(test::processUntil(gone));
}

TEST_F(CalendarFlow, TheCalendarTakesTheKeysCCreatesAndSlashSearches) {
    open();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(test::processUntil([&] { return tab->canvas()->hasFocus(); })) << "the calendar has the keys when it opens";
    QWidget *shownDialog = nullptr;
    QObject::connect(tab, &CalendarTab::shown, [&shownDialog](QWidget *w) { shownDialog = w; });
    QTest::keyClick(tab->canvas(), Qt::Key_C);
    ASSERT_TRUE(test::processUntil([&] { return shownDialog != nullptr; }));
    EXPECT_TRUE(shownDialog->objectName().startsWith(QStringLiteral("work-create"))) << shownDialog->objectName().toStdString();
    shownDialog->close();
    test::drainEvents();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    tab->canvas()->setFocus();
    ASSERT_TRUE(test::processUntil([&] { return tab->canvas()->hasFocus(); }));
    QTest::keyClick(tab->canvas(), Qt::Key_Slash);
    EXPECT_TRUE(test::processUntil([&] { return QApplication::focusWidget() && QApplication::focusWidget()->inherits("QLineEdit"); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : std::string("none"));
}

TEST_F(CalendarFlow, TheDefaultModeFollowsTheTemplateUntilTheUserChoosesOne) {
    templateKey() = QStringLiteral("ops");
    open();
    EXPECT_EQ(tab->options().mode, WorkCalendarMode::dueDates);
    tab->setMode(WorkCalendarMode::spans);
    EXPECT_EQ(tab->options().mode, WorkCalendarMode::spans);
    // Another user starts from the template's default again.
    setWorkCalendarOptions(QStringLiteral("other-user"), QStringLiteral("p"), {});
    EXPECT_EQ(workCalendarOptionsFor(QStringLiteral("calendar-user"), QStringLiteral("p"), QStringLiteral("ops")).mode,
              WorkCalendarMode::dueDates);
}

TEST_F(CalendarFlow, GalleryMonthWithSpansMoreAndBothListPlacements) {
    for (const bool dark : {false, true}) {
        for (const int width : {1200, 900}) {
            AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
            open(width);
            AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
            tab->setListShown(true);  // the floating list is closed at first
            test::drainEvents();
            const QHash<QString, QRect> keys = tab->visibleKeys();
            EXPECT_TRUE(keys.contains(QStringLiteral("work-calendar-entry-item:span")));
            EXPECT_TRUE(keys.contains(QStringLiteral("work-calendar-more-") + qday(1).toString(Qt::ISODate)));
            EXPECT_TRUE(keys.contains(QStringLiteral("work-calendar-unscheduled-loose")));
            const QImage shot = tab->grab().toImage();
            const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
            QDir().mkpath(dir);
            ASSERT_TRUE(shot.save(dir + QStringLiteral("/work_calendar_%1_%2.png").arg(width).arg(dark ? "dark" : "light")));
            if (width == 1200) {
                // The week of today: seven columns, 28 px tiles, the crowded day in full, the week's number.
                tab->setView(WorkCalendarView::week, qday(0));
                test::drainEvents();
                const QHash<QString, QRect> week = tab->visibleKeys();
                EXPECT_TRUE(week.contains(QStringLiteral("work-calendar-week-number")));
                EXPECT_EQ(week.value(QStringLiteral("work-calendar-entry-item:one")).height(), 28);
                EXPECT_FALSE(week.contains(QStringLiteral("work-calendar-more-") + qday(1).toString(Qt::ISODate)));
                ASSERT_TRUE(tab->grab().toImage().save(dir + QStringLiteral("/work_calendar_week_%1.png").arg(dark ? "dark" : "light")));
                CalendarDayList *list = tab->showDay(qday(1));
                test::drainEvents();
                EXPECT_TRUE(list->keys().contains(QStringLiteral("work-calendar-day-item-busy0")));
                ASSERT_TRUE(window.grab().toImage().save(dir + QStringLiteral("/work_calendar_day_%1.png").arg(dark ? "dark" : "light")));
                list->close();
            }
            delete tab;
            container.reset();
        }
        // A phone's unscheduled sheet over the month.
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        open(420);
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        CalendarSheet *sheet = tab->showUnscheduled();
        test::drainEvents();
        EXPECT_TRUE(qobject_cast<CalendarDayList *>(sheet->content())->keys().contains(QStringLiteral("work-calendar-unscheduled-loose")));
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        ASSERT_TRUE(window.grab().toImage().save(dir + QStringLiteral("/work_calendar_phone_sheet_%1.png").arg(dark ? "dark" : "light")));
        sheet->close();
        delete tab;
        container.reset();
    }
    AppTheme::applyToApplication(AppTheme::light());
}

}  // namespace calendar
}  // namespace
}  // namespace vantery::work_views
