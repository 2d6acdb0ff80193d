/*
 * Exercises the schedule screen and its calendar view with GoogleTest and real Qt widgets, on a
 * fixed clock and an in-memory repository. In the screen tests, rows go from the repository's
 * watches through a provider container to the screen, which turns them into calendar tiles. The
 * tests then click tiles and buttons, read the dialogs that open, and compare the repository's
 * call log with what should have been written. The later tests drive a bare calendar view with
 * hand-made events and check weeks and pixel positions. Much of the data arrives through the event
 * loop, so tests wait on a condition before they look.
 */
#include "vantery/features/schedule/presentation/schedule_screen.h"

#include <gtest/gtest.h>
#include <QtTest/QSignalSpy>

#include <QtGui/QAccessible>

#include <QtWidgets/QToolTip>

#include <QtCore/QDir>
#include <QtCore/QTimeZone>
#include <ctime>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/task_helpers.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/models/time/calendar_dates.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/schedule/application/schedule_state.h"
#include "vantery/features/schedule/presentation/schedule_dialogs.h"
#include "vantery/features/schedule/presentation/schedule_panel.h"
#include "vantery/l10n/l10n_scope.h"

// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in QString's own
// namespace, the global one. With it a failed comparison prints quoted text, not a list of
// characters.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::schedule {
namespace {

using test::processUntil;

// The signed-in user in these tests. The same ids key the member map and the rows' owners, which
// is how a shift gets its name and counts as one's own.
const QString kMe = QStringLiteral("u-ada");
const QString kBen = QStringLiteral("u-ben");

// The process's zone for one test, and back.
class LocalZone {
public:
    // The initialisers save the old state before the body overwrites it. qgetenv gives an empty
    // array both for an unset and for an empty variable, so a separate flag tells the two apart.
    explicit LocalZone(const char *zone) : _old(qgetenv("TZ")), _had(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        // Makes the C library read TZ again; without it, local times could still be worked out in
        // the zone used before.
        tzset();
    }
    ~LocalZone() {
        // An unset variable has to be unset again: an empty TZ is a value of its own and need not
        // mean the machine's zone.
        if (_had) qputenv("TZ", _old);
        else qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray _old;
    bool _had;
};


// Holds its members from construction on, so names can be resolved at once and no test waits for a
// load.
class ScreenMembers final : public OrgMembersController {
public:
    explicit ScreenMembers(MemberMap map) { setState(AsyncValue<MemberMap>::data(std::move(map))); }
};

// The store in memory: every change is announced to the watches, as the database's are.
class MemoryScheduleRepository final : public ScheduleRepository {
public:
    // Public so that a test can put rows in before the screen opens. Callbacks read these
    // containers when they run and take no copy when the watch starts, so later rows are seen too.
    std::vector<WorkSchedule> schedules;
    std::vector<Holiday> holidays;
    UnsyncedRows unsynced;
    // One line for each write, in the order made. Tests compare the whole list, so an extra or
    // repeated write fails them as well as a missing one.
    QStringList calls;

    // Hands on the complete list on each announcement, not the difference. The organization id is
    // ignored, since the store holds a single organization, and the error callback is not used.
    ScheduleWatch watchSchedules(QString, std::function<void(const std::vector<WorkSchedule> &)> onValue,
                                 WatchError) override {
        return follow([this, onValue] { onValue(schedules); });
    }
    ScheduleWatch watchHolidays(QString, QDate from, QDate until,
                                std::function<void(const std::vector<Holiday> &)> onValue, WatchError) override {
        return follow([this, onValue, from, until] {
            std::vector<Holiday> in;
            for (const Holiday &h : holidays) {
                // Two inclusive ranges overlap when each starts no later than the other ends.
                // Ben's 9 to 11 March is in a watch from 11 March, because 11 >= 11, and out of
                // one from 12 March.
                if (h.startsOn <= until && h.endsOn >= from) in.push_back(h);
            }
            onValue(in);
        });
    }
    ScheduleWatch watchUnsynced(QString, std::function<void(const UnsyncedRows &)> onValue, WatchError) override {
        return follow([this, onValue] { onValue(unsynced); });
    }
    // Stands in for a write that is stored locally but not yet sent: the row appears at once and
    // is marked pending. The id is fixed, so a test can make one such schedule before ids repeat.
    QCoro::Task<WorkSchedule> createSchedule(QString, ScheduleDraft draft) override {
        WorkSchedule s{QStringLiteral("s-new"), kMe, draft.weekdays, draft.start, draft.end, draft.timeZone,
                       draft.effectiveFrom, draft.effectiveUntil, draft.cleanNote()};
        schedules.push_back(s);
        // Row and mark are both in place before changed() runs, so no watcher sees the new shift
        // as already sent.
        unsynced.insert(s.id, ScheduleRowSync::pending);
        calls << QStringLiteral("create ") + draft.timeZone;
        changed();
        co_return s;
    }
    // Logs the id and the new start and leaves the stored row as it was. A test of an edit
    // therefore checks the log, not the tile.
    QCoro::Task<WorkSchedule> updateSchedule(QString id, ScheduleDraft draft) override {
        calls << QStringLiteral("update ") + id + QStringLiteral(" ") + draft.start.toSql();
        co_return WorkSchedule{};
    }
    QCoro::Task<void> deleteSchedule(QString id) override {
        calls << QStringLiteral("delete ") + id;
        co_return;
    }
    QCoro::Task<Holiday> createHoliday(QString, HolidayDraft draft, QString userId, bool orgWide) override {
        // A holiday for the whole organization is one without a user id; with an id it is that
        // person's time off. The name is trimmed here, as the log line below shows.
        Holiday h{QStringLiteral("h-new"), orgWide ? std::nullopt : std::optional<QString>(userId),
                  MemberText(draft.name.trimmed()), draft.startsOn, draft.endsOn};
        holidays.push_back(h);
        calls << QStringLiteral("holiday ") + h.name.written() + (orgWide ? QStringLiteral(" org") : QString());
        changed();
        co_return h;
    }
    QCoro::Task<Holiday> updateHoliday(QString id, HolidayDraft) override {
        calls << QStringLiteral("update holiday ") + id;
        co_return Holiday{};
    }
    QCoro::Task<void> deleteHoliday(QString id) override {
        calls << QStringLiteral("delete holiday ") + id;
        co_return;
    }
    // Retrying and discarding are logged and nothing more: the unsynced mark stays, so a failed
    // marker does not vanish between two actions of one test.
    QCoro::Task<void> retryWrite(QString id) override {
        calls << QStringLiteral("retry ") + id;
        co_return;
    }
    QCoro::Task<void> discardWrite(QString id) override {
        calls << QStringLiteral("discard ") + id;
        co_return;
    }

    // Runs the callbacks synchronously, so the watchers have been told of a new row before the
    // create call that made it returns its result.
    void changed() {
        for (auto &n : _notify) n();
    }

private:
    // Registers the callback for later changes and delivers the first value from the event loop,
    // not inside the watch call. The caller owns the returned object.
    ScheduleWatch follow(std::function<void()> run) {
        auto holder = std::make_unique<QObject>();
        _notify.push_back(run);
        // The holder is the timer's context, so destroying the watch before the loop turns cancels
        // this first delivery.
        QTimer::singleShot(0, holder.get(), run);
        return holder;
    }
    std::vector<std::function<void()>> _notify;
};

// Today is Wednesday 11 March 2026, 10:00 in the test's own zone.
QDateTime fixedNow() { return QDateTime(QDate(2026, 3, 11), QTime(10, 0), Qt::LocalTime); }

// GoogleTest builds a new fixture for each test, so rows and calls of one test do not reach the
// next. A test may still add rows to the repository before it calls open().
class ScheduleScreenTest : public ::testing::Test {
protected:
    ScheduleScreenTest() {
        // The two shifts are written in different zones, so where they fall on the calendar
        // depends on the local one. Ben's note holds markup on purpose: a label that read it as
        // rich text would lose the tags.
        repo->schedules = {
            {QStringLiteral("s-ada"), kMe, {1, 2, 3, 4, 5}, {9, 0}, {17, 0}, QStringLiteral("Europe/Berlin"),
             calendarDate(2026, 1, 5), std::nullopt, std::nullopt},
            {QStringLiteral("s-ben"), kBen, {1, 2, 3, 4}, {8, 30}, {16, 30}, QStringLiteral("America/New_York"),
             calendarDate(2026, 1, 5), std::nullopt, QStringLiteral("<b>Fridays</b> off")},
        };
        // Both fall in the week of Monday 9 March. Ben's days include Wednesday the 11th, the
        // fixed today, so a day view shows them; the organization's Friday the 13th shows in the
        // week but not on that day.
        repo->holidays = {
            {QStringLiteral("h-org"), std::nullopt, MemberText(QStringLiteral("Harbour day")),
             calendarDate(2026, 3, 13), calendarDate(2026, 3, 13)},
            {QStringLiteral("h-ben"), kBen, MemberText(QStringLiteral("<i>Ski</i> trip")), calendarDate(2026, 3, 9),
             calendarDate(2026, 3, 11)},
        };
        // Gives Ada's shift the ending "not sent" on its tile and the failed marker in the panel.
        repo->unsynced.insert(QStringLiteral("s-ada"), ScheduleRowSync::failed);
    }

    // The role is given to Ada twice, in her member profile and in the current organization, so
    // that the two agree whichever the screen asks. Ben stays a plain member.
    std::unique_ptr<ProviderContainer> container(OrgRole role = OrgRole::member) {
        MemberMap map;
        map.insert(kMe, MemberProfile{QStringLiteral("org"), kMe, role, true, QStringLiteral("Ada"), {}, {}, {}, {}});
        map.insert(kBen, MemberProfile{QStringLiteral("org"), kBen, OrgRole::member, true, QStringLiteral("Ben"), {}, {}, {}, {}});
        auto members = std::make_shared<ScreenMembers>(map);
        // Converted to the interface's pointer type first, as that is the type the provider is
        // overridden with. The fixture keeps its own pointer to the same object and reads the
        // calls from it.
        std::shared_ptr<ScheduleRepository> store = repo;
        // Pins the clock to Wednesday 11 March 2026, so that the week first shown holds the
        // fixture's rows on whatever day the tests run.
        NowFn now = [] { return fixedNow(); };
        return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))),
            currentUserIdProvider.overrideWithValue(std::optional<QString>(kMe)),
            currentOrgProvider.overrideWithValue(std::optional<OrgMembership>(OrgMembership{"org", "Harbour", role})),
            orgMembersProvider.overrideWith([members](Ref &, const QString &) {
                return std::static_pointer_cast<OrgMembersController>(members);
            }),
            scheduleRepositoryProvider.overrideWithValue(store),
            clockProvider.overrideWithValue(now),
        });
    }

    // The screen in a window of `width`, its events built.
    ScheduleScreen *open(QWidget &window, ProviderContainer &c, int width, bool dark = false) {
        // Texts and theme are put on the window before the screen is built inside it, so the
        // screen finds them when it constructs its children.
        L10nScope::install(&window, {});
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        // The window owns the screen, and the screen keeps a reference to the container. Tests
        // therefore declare the container before the window: locals go in reverse order, so the
        // screen is gone before what it refers to.
        auto *screen = new ScheduleScreen(c, &window);
        column->addWidget(screen);
        window.resize(width, 860);
        window.show();
        // The repository delivers its first rows through the event loop, so the calendar is still
        // empty right after show(). A timeout is recorded as a failure, but the screen is returned
        // all the same.
        EXPECT_TRUE(processUntil([&] { return !screen->calendar()->tiles().empty(); }));
        QCoreApplication::processEvents();
        return screen;
    }

    template <class T>
    T *find(const QString &key) {
        // Dialogs are top-level windows of their own, so searching under the screen alone would
        // miss them. Hidden windows and hidden children are passed over, which keeps a dialog just
        // closed from being taken for the next one.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (w->objectName() == key && qobject_cast<T *>(w)) return qobject_cast<T *>(w);
            for (T *found : w->findChildren<T *>(key)) {
                if (found->isVisible()) return found;
            }
        }
        return nullptr;
    }
    // Waits until a dialog of that name is visible and returns null if none comes in time, so
    // callers check the result before using it.
    QDialog *dialog(const QString &key) {
        QDialog *d = nullptr;
        processUntil([&] { return (d = find<QDialog>(key)) != nullptr; });
        return d;
    }
    void click(QAbstractButton *b) {
        // An ASSERT in a helper returns from the helper alone. With a null button the test is
        // marked failed but carries on after the call.
        ASSERT_TRUE(b);
        b->click();
        QCoreApplication::processEvents();
    }
    void clickTile(ScheduleCalendarView *view, const std::function<bool(const ScheduleEvent &)> &which) {
        for (const auto &t : view->tiles()) {
            // A tile does not hold its event, just the index of it in the view's events. Tile
            // rectangles are in viewport coordinates, which is why the click goes to the viewport.
            if (which(view->events()[size_t(t.event)])) {
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, t.rect.center());
                return;
            }
        }
        ADD_FAILURE() << "no such tile";
    }
    void closeDialogs() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            // Rejecting takes the cancel path, so nothing is saved while cleaning up. Events are
            // drained afterwards so that work left over by the dialogs ends before the window
            // goes.
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) d->reject();
        }
        test::drainEvents();
    }

    // Shared with the container, which gets it as the schedule repository.
    std::shared_ptr<MemoryScheduleRepository> repo = std::make_shared<MemoryScheduleRepository>();
};

TEST_F(ScheduleScreenTest, RendersWeekWithThePanelWideAndADayNarrowInLightAndDark) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        for (const int width : {1400, 800}) {
            auto c = container(OrgRole::owner);
            QWidget window;
            ScheduleScreen *screen = open(window, *c, width, dark);
            ScheduleCalendarView *view = screen->calendar();
            // The two widths lie on either side of both limits: 1400 gives the week and the inline
            // panel, 800 gives the single day and a button that opens the panel.
            EXPECT_EQ(view->view(), width >= 840 ? ScheduleView::week : ScheduleView::day);
            EXPECT_EQ(screen->findChild<SchedulePanel *>(QStringLiteral("schedule-side-panel"))->isVisible(), width >= 1100);
            EXPECT_EQ(screen->findChild<QToolButton *>(QStringLiteral("schedule-panel"))->isVisibleTo(screen), width < 1100);
            EXPECT_TRUE(screen->findChild<QToolButton *>(QStringLiteral("schedule-add"))->isVisible());
            // Shifts of both people, the holiday and Ben's time off, each named and coloured.
            // Drawn with each member's text isolated; a reader hears them without the isolates.
            const QStringList shown = view->property("tileNames").toStringList();
            QStringList names;
            for (const QString &n : shown) names << accessibleText(n);
            // At 800 just Wednesday the 11th is shown, so Friday's holiday is not asked for there.
            EXPECT_TRUE(names.contains(QStringLiteral("Holiday: Harbour day")) || width < 840) << names.join("|").toStdString();
            // The hours in the middle of the name are left out of the check: 09:00 in Berlin reads
            // differently in each machine's zone.
            EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const QString &n) {
                return n.startsWith(QStringLiteral("Ada, working ")) && n.endsWith(QStringLiteral(", not sent"));
            })) << names.join("|").toStdString();
            // The angle brackets are expected as typed, which shows that a name is not read as
            // markup.
            EXPECT_TRUE(names.contains(QStringLiteral("Ben, time off: <i>Ski</i> trip"))) << names.join("|").toStdString();
            if (width >= 1100) {
                EXPECT_TRUE(screen->findChild<QWidget *>(QStringLiteral("my-schedule-s-ada"))->isVisible());
                EXPECT_TRUE(screen->findChild<QWidget *>(QStringLiteral("add-org-holiday"))->isVisible());  // an owner
            }
            // The week badge names its weeks in full when hovered; a tile says what it shows.
            if (!dark) {
                // Sent straight to the viewport, as no real pointer hovers here. The event needs
                // the point twice, in the viewport's coordinates and in the screen's.
                QHelpEvent badge(QEvent::ToolTip, QPoint(20, 20), view->viewport()->mapToGlobal(QPoint(20, 20)));
                QCoreApplication::sendEvent(view->viewport(), &badge);
                EXPECT_TRUE(QToolTip::text().startsWith(QStringLiteral("Week"))) << QToolTip::text().toStdString();
                const QPoint inTile = view->tiles().front().rect.center();
                QHelpEvent onTile(QEvent::ToolTip, inTile, view->viewport()->mapToGlobal(inTile));
                QCoreApplication::sendEvent(view->viewport(), &onTile);
                // The tooltip is compared with the name as drawn, isolates included, while the
                // accessible name further down is compared with the one without them.
                EXPECT_EQ(QToolTip::text(), shown.value(0));
                QToolTip::hideText();
                // A screen reader finds each tile as a button, named and placed as painted.
                QAccessibleInterface *table = QAccessible::queryAccessibleInterface(view);
                ASSERT_NE(table, nullptr);
                EXPECT_EQ(table->role(), QAccessible::Table);
                ASSERT_EQ(table->childCount(), int(view->tiles().size()));
                QAccessibleInterface *first = table->child(0);
                ASSERT_NE(first, nullptr);
                EXPECT_EQ(first, table->child(0));  // one interface per tile, kept
                EXPECT_EQ(first->role(), QAccessible::Button);
                EXPECT_EQ(first->text(QAccessible::Name), names.value(0));
                const QRect r = view->tiles().front().rect;
                // Accessible rectangles are in screen coordinates. The tile is mapped through the
                // viewport, not the view, because the viewport is what its rectangle is measured
                // from.
                EXPECT_EQ(first->rect(), QRect(view->viewport()->mapToGlobal(r.topLeft()), r.size()));
                EXPECT_EQ(table->indexOfChild(first), 0);
                // Its press opens its event, as its click does.
                QSignalSpy opened(view, &ScheduleCalendarView::eventActivated);
                ASSERT_NE(first->actionInterface(), nullptr);
                first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                // Waits for the signal, so the test holds whether the press acts at once or on a
                // later turn of the loop.
                EXPECT_TRUE(QTest::qWaitFor([&] { return opened.count() == 1; }));
                // The press also opens the details dialog. It is closed here so that it does not
                // stay over the next width's window.
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (auto *details = qobject_cast<QDialog *>(top); details && details->isVisible()) details->reject();
                QCoreApplication::processEvents();
            }
            const QImage shot = window.grab().toImage();
            const QString name = QStringLiteral("%1/schedule_%2_%3.png").arg(dir, dark ? "dark" : "light").arg(width);
            EXPECT_TRUE(shot.save(name)) << name.toStdString();
            // Ink where the first tile is.
            const auto tile = view->tiles().front().rect.translated(view->viewport()->mapTo(&window, QPoint(0, 0)));
            // Two pixels inside the tile's lower left corner, clear of the text, against a spot at
            // the window's right edge. Equal colours would mean that the tile was not painted or
            // cannot be told from what lies around it.
            const QColor bg = shot.pixelColor(tile.left() + 2, tile.bottom() - 2);
            EXPECT_NE(bg, shot.pixelColor(window.width() - 2, window.height() / 2));
            // The add button's "+" stands out from the button's ground, in either theme.
            auto *add = screen->findChild<QToolButton *>(QStringLiteral("schedule-add"));
            const QImage button = add->grab().toImage();
            // The middle of the button near its top edge is above the plus sign, so it gives the
            // plain ground colour.
            const QColor ground = button.pixelColor(button.width() / 2, 6);
            int inked = 0;
            for (int x = 0; x < button.width(); ++x) {
                for (int y = 0; y < button.height(); ++y) {
                    const QColor c = button.pixelColor(x, y);
                    // A pixel counts as ink when its red, green and blue differences add up to
                    // more than 150. Differences of 60, 50 and 50 make 160 and count; a soft edge
                    // with 40 in each makes 120 and does not.
                    inked += std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                                     std::abs(c.blue() - ground.blue()) > 150 ? 1 : 0;
                }
            }
            EXPECT_GT(inked, 12) << (dark ? "dark" : "light");
        }
    }
}

TEST_F(ScheduleScreenTest, AddWorkingHoursByClicksShowsAPendingTile) {
    auto c = container();
    QWidget window;
    ScheduleScreen *screen = open(window, *c, 1400);
    click(screen->findChild<QToolButton *>(QStringLiteral("schedule-add")));
    QDialog *menu = dialog(QStringLiteral("schedule-add-menu"));
    ASSERT_TRUE(menu);
    EXPECT_FALSE(menu->findChild<QPushButton *>(QStringLiteral("add-menu-holiday")));  // a member
    click(menu->findChild<QPushButton *>(QStringLiteral("add-menu-hours")));
    QDialog *hours = dialog(QStringLiteral("working-hours-dialog"));
    ASSERT_TRUE(hours);
    // Monday to Friday, 08:00 to 17:00 at first.
    for (int d = 1; d <= 7; ++d) {
        EXPECT_EQ(hours->findChild<QToolButton *>(QStringLiteral("weekday-") + QString::number(d))->isChecked(), d <= 5);
    }
    auto *zone = hours->findChild<QLineEdit *>(QStringLiteral("time-zone"));
    // An unknown zone is the only problem shown, even with no day picked.
    for (int d = 1; d <= 5; ++d) hours->findChild<QToolButton *>(QStringLiteral("weekday-") + QString::number(d))->click();
    // Zone names are matched with their case, so this spelling is refused. The next one, with
    // spaces round it, is accepted, and the logged call shows it trimmed.
    zone->setText(QStringLiteral("europe/berlin"));
    click(hours->findChild<QPushButton *>(QStringLiteral("save-schedule")));
    auto *banner = hours->findChild<BannerSlot *>();
    EXPECT_EQ(banner->text(), QStringLiteral("Pick a time zone from the list, for example America/New_York."));
    zone->setText(QStringLiteral("  Europe/Berlin "));
    click(hours->findChild<QPushButton *>(QStringLiteral("save-schedule")));
    EXPECT_EQ(banner->text(), QStringLiteral("Pick at least one day."));
    // Saturday the 14th lies in the week on screen, so the new shift has a visible day to be drawn
    // on.
    hours->findChild<QToolButton *>(QStringLiteral("weekday-6"))->click();
    click(hours->findChild<QPushButton *>(QStringLiteral("save-schedule")));
    ASSERT_TRUE(processUntil([&] { return !hours->isVisible(); }));
    // A single entry: the two refused saves did not reach the repository.
    EXPECT_EQ(repo->calls, QStringList{QStringLiteral("create Europe/Berlin")});
    // The ending comes from the pending mark that createSchedule sets. The new tile appears after
    // the screen has rebuilt its events, hence the wait.
    ASSERT_TRUE(processUntil([&] {
        const QStringList names = screen->calendar()->property("tileNames").toStringList();
        return std::any_of(names.begin(), names.end(), [](const QString &n) { return n.endsWith(QStringLiteral(", pending")); });
    }));
    closeDialogs();
}

TEST_F(ScheduleScreenTest, TimeOffAndAnOwnersHolidayFromTheAddMenu) {
    auto c = container(OrgRole::owner);
    QWidget window;
    ScheduleScreen *screen = open(window, *c, 1400);
    click(screen->findChild<QToolButton *>(QStringLiteral("schedule-add")));
    click(dialog(QStringLiteral("schedule-add-menu"))->findChild<QPushButton *>(QStringLiteral("add-menu-holiday")));
    QDialog *off = dialog(QStringLiteral("time-off-dialog"));
    ASSERT_TRUE(off);
    EXPECT_EQ(off->windowTitle(), QStringLiteral("Add an organization holiday"));
    auto *first = off->findChild<QDateEdit *>(QStringLiteral("time-off-first"));
    auto *last = off->findChild<QDateEdit *>(QStringLiteral("time-off-last"));
    // The last day stood before the 20th, so moving the first day past it takes it along.
    first->setDate(QDate(2026, 3, 20));
    EXPECT_EQ(last->date(), QDate(2026, 3, 20));  // moved along
    click(off->findChild<QPushButton *>(QStringLiteral("save-time-off")));
    EXPECT_EQ(off->findChild<BannerSlot *>()->text(), QStringLiteral("Give it a name."));
    off->findChild<QLineEdit *>(QStringLiteral("time-off-name"))->setText(QStringLiteral(" Spring day "));
    // The field itself accepts an earlier last day; the check happens on saving, with a message,
    // and the dialog stays open.
    last->setDate(QDate(2026, 3, 19));
    click(off->findChild<QPushButton *>(QStringLiteral("save-time-off")));
    EXPECT_EQ(off->findChild<BannerSlot *>()->text(), QStringLiteral("The last day can't be before the first day."));
    last->setDate(QDate(2026, 3, 20));
    click(off->findChild<QPushButton *>(QStringLiteral("save-time-off")));
    ASSERT_TRUE(processUntil([&] { return !off->isVisible(); }));
    // Shows three things in one line: the name was trimmed, the holiday was made for the
    // organization, and the refused saves wrote nothing.
    EXPECT_EQ(repo->calls, QStringList{QStringLiteral("holiday Spring day org")});

    click(screen->findChild<QToolButton *>(QStringLiteral("schedule-add")));
    click(dialog(QStringLiteral("schedule-add-menu"))->findChild<QPushButton *>(QStringLiteral("add-menu-time-off")));
    // The same dialog serves both entries of the menu under one object name, so the title is what
    // tells them apart.
    QDialog *mine = dialog(QStringLiteral("time-off-dialog"));
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->windowTitle(), QStringLiteral("Add time off"));
    closeDialogs();
}

// Every name a reader hears under `node`, the node's own first.
void namesUnder(QAccessibleInterface *node, QStringList &out) {
    // Qt returns null for an object or child without an interface; such a branch simply adds
    // nothing.
    if (!node) return;
    if (const QString name = node->text(QAccessible::Name); !name.isEmpty()) out << name;
    for (int i = 0; i < node->childCount(); ++i) namesUnder(node->child(i), out);
}

TEST_F(ScheduleScreenTest, ATileOpensDetailsAndOnlyOnesOwnShiftIsEdited) {
    // Ben's zone line shows on a device whose zone is not his, whatever the machine's own.
    LocalZone zone("Europe/Berlin");
    // The zone above is set before the container and window exist and outlives them, so tiles are
    // built, clicked and torn down under one zone.
    auto c = container();
    QWidget window;
    ScheduleScreen *screen = open(window, *c, 1400);
    // Holidays and time off carry no shift, so that is tested before its schedule is read.
    clickTile(screen->calendar(), [](const ScheduleEvent &e) { return e.shift && e.shift->schedule.userId == kBen; });
    QDialog *details = dialog(QStringLiteral("event-details"));
    ASSERT_TRUE(details);
    // Ada is signed in and this shift is Ben's, so the button is absent altogether, not just
    // disabled.
    EXPECT_FALSE(details->findChild<QPushButton *>(QStringLiteral("event-edit")));
    // Names and notes are plain text.
    auto *note = details->findChild<QLabel *>(QStringLiteral("details-note-text"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
    EXPECT_EQ(note->text(), QStringLiteral("<b>Fridays</b> off"));
    ASSERT_TRUE(details->findChild<QLabel *>(QStringLiteral("details-zone-text")));
    // A reader hears the dialog by its title and each line by its text; the lines' icons are no words of it.
    QStringList said;
    // The walk lists a node before its children, so the first entry is the dialog's own name.
    namesUnder(QAccessible::queryAccessibleInterface(details), said);
    // The window's title is a member's name: marked as one, as the desktop lists it.
    EXPECT_EQ(said.value(0), QStringLiteral("Ben (member)"));
    EXPECT_TRUE(said.contains(QStringLiteral("<b>Fridays</b> off"))) << said.join(" | ").toStdString();
    // Goes by whole code points. Taken as UTF-16 units, a symbol outside the basic plane would be
    // two surrogates, whose category is a different one, and would slip through.
    for (const QString &name : said)
        for (const char32_t c : name.toUcs4())
            EXPECT_NE(QChar::category(c), QChar::Symbol_Other) << "a glyph read: " << name.toStdString();
    click(details->findChild<QPushButton *>(QStringLiteral("event-close")));
    // Ben's dialog has to be hidden before the next lookup, since both dialogs have the same
    // object name.
    ASSERT_TRUE(processUntil([&] { return !details->isVisible(); }));

    clickTile(screen->calendar(), [](const ScheduleEvent &e) { return e.shift && e.shift->schedule.userId == kMe; });
    details = dialog(QStringLiteral("event-details"));
    ASSERT_TRUE(details);
    ASSERT_EQ(details->findChild<QLabel *>(QStringLiteral("details-title"))->text(), QStringLiteral("Ada"));
    click(details->findChild<QPushButton *>(QStringLiteral("event-edit")));
    QDialog *hours = dialog(QStringLiteral("working-hours-dialog"));
    ASSERT_TRUE(hours);
    EXPECT_EQ(hours->windowTitle(), QStringLiteral("Edit working hours"));
    // The dialog edits the schedule's own hours, so 09:00 becomes 10:00 and is logged as such,
    // whatever zone the calendar is drawn in.
    hours->findChild<QTimeEdit *>(QStringLiteral("start-time"))->setTime(QTime(10, 0));
    click(hours->findChild<QPushButton *>(QStringLiteral("save-schedule")));
    ASSERT_TRUE(processUntil([&] { return !hours->isVisible(); }));
    EXPECT_EQ(repo->calls, QStringList{QStringLiteral("update s-ada 10:00")});
    closeDialogs();
}

TEST_F(ScheduleScreenTest, AFailedMarkerRetriesAndDiscards) {
    auto c = container();
    QWidget window;
    ScheduleScreen *screen = open(window, *c, 1400);
    auto *marker = screen->findChild<QToolButton *>(QStringLiteral("failed-s-ada"));
    ASSERT_TRUE(marker);
    // The actions are triggered directly and the menu is never opened, as a popup would wait for
    // input.
    marker->menu()->findChild<QAction *>(QStringLiteral("retry-s-ada"))->trigger();
    marker->menu()->findChild<QAction *>(QStringLiteral("discard-s-ada"))->trigger();
    // Waits for both writes, then compares their order too.
    ASSERT_TRUE(processUntil([&] { return repo->calls.size() == 2; }));
    EXPECT_EQ(repo->calls, (QStringList{QStringLiteral("retry s-ada"), QStringLiteral("discard s-ada")}));
    // Someone else's time off is not listed; the holiday without edit rights has no menu.
    EXPECT_FALSE(screen->findChild<QWidget *>(QStringLiteral("my-time-off-h-ben")));
    // The container was made with the plain member's role, so the organization's holiday is listed
    // without its menu.
    EXPECT_TRUE(screen->findChild<QWidget *>(QStringLiteral("org-holiday-h-org")));
    EXPECT_FALSE(screen->findChild<QWidget *>(QStringLiteral("org-holiday-h-org-menu")));
}

// The nodes under `node` that say they have the focus, by name and class.
void focusClaims(QAccessibleInterface *node, QStringList &out) {
    if (!node) return;
    // Parts that a view paints itself, such as calendar tiles, may have an interface but no
    // QObject behind them. They are listed as "part", so that a failure still names them.
    if (node->state().focused)
        out << node->text(QAccessible::Name) + QStringLiteral(" (") +
                   QString::fromLatin1(node->object() ? node->object()->metaObject()->className() : "part") +
                   QLatin1Char(')');
    for (int i = 0; i < node->childCount(); ++i) focusClaims(node->child(i), out);
}

// Tab goes round the screen, wide and narrow, and at every stop one node says it has the focus,
// the focused control's own (a strip's button, not its holder as well).
TEST_F(ScheduleScreenTest, EveryTabStopIsTheOneNodeThatSaysItHasTheFocus) {
    installButtonAccessibility();  // as the app reads its controls
    installFocusRings();
    for (const int width : {1400, 800}) {
        SCOPED_TRACE(width);
        auto c = container(OrgRole::owner);
        QWidget window;
        open(window, *c, width);
        // Keyboard focus belongs to the active window; without this the application might report
        // no focus widget at all.
        QApplication::setActiveWindow(&window);
        QTest::keyClick(&window, Qt::Key_Tab);
        ASSERT_TRUE(processUntil([] { return QApplication::focusWidget() != nullptr; }));
        // The place where the round started. The loop below ends when the focus comes back to it.
        QWidget *first = QApplication::focusWidget();
        int stops = 0;
        do {
            QWidget *now = QApplication::focusWidget();
            ASSERT_NE(now, nullptr);
            QStringList claims;
            focusClaims(QAccessible::queryAccessibleInterface(&window), claims);
            EXPECT_EQ(claims.size(), 1) << now->objectName().toStdString() << ": " << claims.join(" | ").toStdString();
            QTest::keyClick(now, Qt::Key_Tab);
            test::drainEvents();
        } while (QApplication::focusWidget() != first && ++stops < 40);
        EXPECT_GT(stops, 4);
    }
}

TEST_F(ScheduleScreenTest, TheMonthShowsMoreAndADayOpensTheDayView) {
    // Many people on one day: the month cell keeps a few tiles and a "+N".
    for (int i = 0; i < 8; ++i) {
        // Eight entries on Wednesday 18 March, on top of that day's shifts, are more than a month
        // cell has room for.
        repo->holidays.push_back({QStringLiteral("h-") + QString::number(i), kBen, MemberText(QStringLiteral("Off")),
                                  calendarDate(2026, 3, 18), calendarDate(2026, 3, 18)});
    }
    auto c = container();
    QWidget window;
    ScheduleScreen *screen = open(window, *c, 1400);
    click(screen->findChild<QPushButton *>(QStringLiteral("schedule-view-month")));
    ScheduleCalendarView *view = screen->calendar();
    EXPECT_EQ(view->view(), ScheduleView::month);
    ASSERT_TRUE(processUntil([&] { return !view->moreButtons().empty(); }));
    // Copied, not referred to: the click further down switches the view and its buttons are laid
    // out anew, while the day is still needed for the last check.
    const auto more = view->moreButtons().front();
    EXPECT_GT(more.hidden, 0);
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    EXPECT_TRUE(window.grab().toImage().save(dir + QStringLiteral("/schedule_month_light.png")));
    // A tap on an empty spot of a day opens that day.
    int top = more.rect.top();
    for (const auto &t : view->tiles()) {
        // Looks for the topmost tile in the same day cell: same left edge, above the "+N" and less
        // than 120 pixels from it, so that the week row above is left out. With "+N" at 300 and
        // tiles at 220, 240 and 260 the result is 220, and the click lands at 210, over the tiles.
        if (t.rect.left() == more.rect.left() && t.rect.top() < top && more.rect.top() - t.rect.top() < 120) top = t.rect.top();
    }
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(more.rect.center().x(), top - 10));
    EXPECT_EQ(view->view(), ScheduleView::day);
    EXPECT_EQ(view->firstDay(), more.day);
}

}  // namespace
}  // namespace vantery::schedule

namespace vantery::schedule {
namespace {

// A first weekday that arrives after the page was laid out keeps the page on its days: on a
// Sunday with Sunday-first weeks the week shown is the one of that Sunday, not the one before.
TEST(ScheduleCalendarWeeks, ANewFirstWeekdayKeepsThePageOnItsDays) {
    // In the first case the page is 14 to 20 December and today, the 20th, is on it, so the new
    // week starts on the 20th. In the third the page is 7 to 13 December without today; its middle
    // day is Thursday the 10th, whose Sunday-first week starts on the 6th.
    const struct {
        const char *what;
        QDate today;
        QDate shown;  // a day of the page before the switch
        QDate first;  // the page's first day after the switch to Sunday-first weeks
    } cases[] = {
        {"today a Sunday, on the page", QDate(2026, 12, 20), QDate(2026, 12, 20), QDate(2026, 12, 20)},
        {"today a Monday, on the page", QDate(2026, 12, 14), QDate(2026, 12, 14), QDate(2026, 12, 13)},
        {"another week: its middle day", QDate(2026, 12, 20), QDate(2026, 12, 7), QDate(2026, 12, 6)},
    };
    for (const auto &c : cases) {
        ScheduleCalendarView view;
        view.setToday(c.today);
        view.show(ScheduleView::week, c.shown);
        // A new view starts its weeks on Monday. If that default changed, the switch below would
        // prove nothing, so the test stops here.
        ASSERT_EQ(view.firstDay().dayOfWeek(), 1) << c.what;
        // Qt numbers the days from 1 for Monday to 7 for Sunday.
        view.setFirstDayOfWeek(7);
        EXPECT_EQ(view.firstDay(), c.first) << c.what;
    }
}

}  // namespace
}  // namespace vantery::schedule

namespace vantery::schedule {
namespace {

// An event with an id and two times and nothing else, which is enough to place a tile. It has no
// shift, so it stands for no one's schedule.
ScheduleEvent timed(const QString &id, const QDateTime &start, const QDateTime &end) {
    ScheduleEvent e;
    e.id = id;
    e.start = start;
    e.end = end;
    return e;
}

// Read in the zone the process has at the time of use, so a LocalZone must be in place before the
// first call.
QDateTime wall(QDate day, int hour, int minute = 0) { return QDateTime(day, QTime(hour, minute), Qt::LocalTime); }

// The painted tiles of one event, by day column.
std::vector<QRect> tilesOf(const ScheduleCalendarView &view, const QString &id) {
    // An event that runs past midnight can have a tile in more than one column, so a list is
    // returned; it is empty when the event is not on the page.
    std::vector<QRect> out;
    for (const auto &t : view.tiles()) {
        if (view.events()[size_t(t.event)].id == id) out.push_back(t.rect);
    }
    // The view's order of tiles is not relied on; sorting by left edge puts the days in order.
    std::sort(out.begin(), out.end(), [](const QRect &a, const QRect &b) { return a.left() < b.left(); });
    return out;
}

// Tiles sit at the wall-clock hours the axis names: on the days the clocks change (23 and 25
// hours long in Los Angeles) a shift is drawn where the same hours are drawn on a plain day.
TEST(ScheduleCalendarHours, TilesFollowTheWallClockOnDaysOfTwentyThreeAndTwentyFiveHours) {
    // Comes before the first date and time, as these are worked out in the local zone.
    LocalZone zone("America/Los_Angeles");
    const struct {
        const char *what;
        QDate day;      // a Sunday the clocks change
        QDate plain;    // the Saturday before it
        int hours;      // how long the day is
    } cases[] = {
        {"spring forward", QDate(2027, 3, 14), QDate(2027, 3, 13), 23},
        {"fall back", QDate(2027, 11, 7), QDate(2027, 11, 6), 25},
    };
    for (const auto &c : cases) {
        // Checks that the zone really took effect: 82,800 seconds for the short day and 90,000 for
        // the long one. On a plain day of 86,400 the comparisons below would pass without testing
        // anything.
        ASSERT_EQ(wall(c.day, 0).secsTo(wall(c.day.addDays(1), 0)), c.hours * 3600) << c.what;
        ScheduleCalendarView view;
        view.resize(900, 700);
        view.show(ScheduleView::week, c.day);
        // "across" spans the change itself. From 01:00 to 03:30 is one and a half hours of real
        // time in spring, and three and a half in autumn counted from the first 01:00, yet it must
        // be drawn two and a half hours high, like Saturday's.
        view.setEvents({timed("sun", wall(c.day, 9), wall(c.day, 17)), timed("sat", wall(c.plain, 9), wall(c.plain, 17)),
                        timed("whole", wall(c.day, 0), wall(c.day.addDays(1), 0)),
                        timed("across", wall(c.day, 1), wall(c.day, 3, 30)),
                        timed("sat-whole", wall(c.plain, 0), wall(c.plain.addDays(1), 0)),
                        timed("sat-across", wall(c.plain, 1), wall(c.plain, 3, 30))});
        // Each Sunday event is paired with its twin on Saturday, both in the same Monday-first
        // week. The first pair is written out in full to give the list its element type.
        for (const auto &[id, plain] : {std::pair{"sun", "sat"}, {"whole", "sat-whole"}, {"across", "sat-across"}}) {
            const auto onDay = tilesOf(view, QString::fromLatin1(id));
            const auto onPlain = tilesOf(view, QString::fromLatin1(plain));
            ASSERT_EQ(onDay.size(), 1u) << c.what << " " << id;
            ASSERT_EQ(onPlain.size(), 1u) << c.what << " " << plain;
            EXPECT_EQ(onDay[0].top(), onPlain[0].top()) << c.what << " " << id;
            EXPECT_EQ(onDay[0].height(), onPlain[0].height()) << c.what << " " << id;
        }
        // Nine hours below midnight, eight hours high, whatever the day's length.
        const QRect whole = tilesOf(view, QStringLiteral("whole"))[0];
        const QRect sunday = tilesOf(view, QStringLiteral("sun"))[0];
        // A tile is painted two pixels shorter than its time, which the + 2 makes up for. The
        // height still has to be 24 hour rows on a day of 23 or 25 hours.
        EXPECT_EQ(whole.height() + 2, 24 * ScheduleCalendarView::kHourHeight) << c.what;
        EXPECT_EQ(sunday.top() - whole.top(), 9 * ScheduleCalendarView::kHourHeight) << c.what;
        EXPECT_EQ(sunday.height() + 2, 8 * ScheduleCalendarView::kHourHeight) << c.what;
    }
}

// Ben's 09:00 to 17:00 in Los Angeles is 18:00 to 02:00 in Belgrade: the week view draws it to
// midnight on Sunday and goes on from midnight on Monday; the month view lists it on Sunday only.
TEST(ScheduleCalendarHours, AShiftPastMidnightGoesOnTheNextDay) {
    LocalZone zone("Europe/Belgrade");
    const QTimeZone la("America/Los_Angeles");
    const QDate sunday(2027, 3, 7);
    const QDateTime start(sunday, QTime(9, 0), la);
    const QDateTime end(sunday, QTime(17, 0), la);
    // On 7 March 2027 both places are still on winter time, nine hours apart, so 09:00 becomes
    // 18:00 and 17:00 becomes 02:00 on Monday. The checks guard the numbers used below.
    ASSERT_EQ(start.toLocalTime().time(), QTime(18, 0));
    ASSERT_EQ(end.toLocalTime(), wall(sunday.addDays(1), 2));
    const int hour = ScheduleCalendarView::kHourHeight;

    ScheduleCalendarView view;
    view.resize(900, 700);
    view.show(ScheduleView::week, sunday);
    ASSERT_EQ(view.firstDay(), QDate(2027, 3, 1));  // Monday-first: Sunday ends this week
    // "ref" begins at midnight, so the top of its tile is the zero line from which the other
    // tile's hours are measured.
    view.setEvents({timed("ben", start, end), timed("ref", wall(sunday, 0), wall(sunday, 1))});
    const QRect midnight = tilesOf(view, QStringLiteral("ref"))[0];
    auto tiles = tilesOf(view, QStringLiteral("ben"));
    ASSERT_EQ(tiles.size(), 1u) << "the next Monday is on the next page";
    // From 18:00 to midnight: eighteen rows down and six high. The other two of the eight hours
    // belong to Monday.
    EXPECT_EQ(tiles[0].top() - midnight.top(), 18 * hour);
    EXPECT_EQ(tiles[0].height() + 2, 6 * hour);

    // Moves on one week, to 8 to 14 March, with the same events still set.
    view.page(1);
    tiles = tilesOf(view, QStringLiteral("ben"));
    ASSERT_EQ(tiles.size(), 1u);
    // The rest of the shift starts at the zero line measured on the page before and is two rows
    // high, midnight to 02:00.
    EXPECT_EQ(tiles[0].top(), midnight.top());
    EXPECT_EQ(tiles[0].height() + 2, 2 * hour);

    // Monday's day view has to show the shift as well, although it began the day before.
    view.show(ScheduleView::day, sunday.addDays(1));
    ASSERT_EQ(tilesOf(view, QStringLiteral("ben")).size(), 1u);

    view.show(ScheduleView::month, sunday);
    tiles = tilesOf(view, QStringLiteral("ben"));
    ASSERT_EQ(tiles.size(), 1u) << "listed on the day it starts only";
    // The grid starts on a Monday, so Sunday's distance from its first day leaves 6 when divided
    // by seven: the last column, whichever week row it is in.
    const int sundayColumn = int(view.firstDay().daysTo(sunday) % 7);
    // Dividing the left edge by a column's width gives the column. In a viewport 840 wide a column
    // is 120, and a tile starting at 722 is in column 6.
    EXPECT_EQ(tiles[0].left() / (view.viewport()->width() / 7), sundayColumn);
}

}  // namespace
}  // namespace vantery::schedule
