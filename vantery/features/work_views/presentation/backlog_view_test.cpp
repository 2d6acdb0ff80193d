// The backlog's painted list: entries of the sections, keyed rows and header buttons, drags
// reported as reorders, the buttons that need a connection, and light and dark renders to PNG
// files under the build folder (gallery/).

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QToolTip>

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

// A sprint header's velocity sits where it is painted, after the rest of the meta line, and its
// tooltip says what it averages.
TEST(BacklogView, TheVelocityCarriesItsTooltip) {
    BacklogViewData d = data();
    d.velocityTip.insert("s3", QStringLiteral("Average completed per sprint over the last 3 completed sprints"));
    Backlog b(d);
    const QRect velocity = b.view->keyRect("work-backlog-velocity-s3");
    ASSERT_FALSE(velocity.isEmpty());
    EXPECT_TRUE(b.view->keyRect("work-backlog-section-s3").contains(velocity));
    EXPECT_GT(velocity.left(), b.view->keyRect("work-backlog-count-s3").left() + 100);  // after count, points, dates
    QHelpEvent help(QEvent::ToolTip, velocity.center(), b.view->viewport()->mapToGlobal(velocity.center()));
    QApplication::sendEvent(b.view->viewport(), &help);
    EXPECT_TRUE(test::processUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), "Average completed per sprint over the last 3 completed sprints");
    QToolTip::hideText();
    // A narrow header wraps its meta line: the velocity goes under the count, whole, and the
    // header grows to hold it.
    Backlog narrow(d, 380);
    const QRect wrapped = narrow.view->keyRect("work-backlog-velocity-s3");
    EXPECT_GT(wrapped.top(), narrow.view->keyRect("work-backlog-count-s3").top());
    EXPECT_TRUE(narrow.view->keyRect("work-backlog-section-s3").contains(wrapped));
    EXPECT_EQ(wrapped.width(), velocity.width());
    EXPECT_GT(narrow.view->headerHeightOf(0), b.view->headerHeightOf(0));
}

// Every region a click acts on offers the reader the same press: the header's buttons, the rows,
// their check boxes, "Move to" and "Item actions"; a greyed button reads disabled with no press,
// and a row's check box reads checked while the row is chosen.
TEST(BacklogView, AReaderPressesWhatAClickActsOn) {
    BacklogViewData d = data();
    d.selecting = true;
    d.selected = {QStringLiteral("b")};
    d.actions.insert("s4", BacklogHeaderActions{true, false, true, false, false});  // Start sprint, blocked
    Backlog b(d, 900);
    QStringList heard;
    QObject::connect(b.view, &BacklogView::headerAction, [&](const QString &s, const QString &a) { heard << a + ":" + s; });
    QObject::connect(b.view, &BacklogView::itemTapped, [&](const QString &id, Qt::KeyboardModifiers) { heard << "tap:" + id; });
    QObject::connect(b.view, &BacklogView::toggled, [&](const QString &id) { heard << "toggle:" + id; });
    QObject::connect(b.view, &BacklogView::moveRequested, [&](const QString &id, const QPoint &) { heard << "move:" + id; });
    QObject::connect(b.view, &BacklogView::rowMenuRequested, [&](const QString &id, const QRect &) { heard << "menu:" + id; });
    QObject::connect(b.view, &BacklogView::moreRequested, [&](const QString &s) { heard << "more:" + s; });
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(b.view);
    const auto part = [&](const QString &key) -> QAccessibleInterface * {
        const auto keys = b.view->keyRects();
        for (int i = 0; i < keys.size(); ++i)
            if (keys[i].first == key) return list->child(i);
        return nullptr;
    };
    const struct {
        const char *key;
        const char *heard;
    } presses[] = {
        {"work-backlog-complete-s3", "complete:s3"}, {"work-backlog-create-sprint", "create-sprint:backlog"},
        {"work-backlog-row-a", "tap:a"},             {"work-backlog-check-a", "toggle:a"},
        {"work-backlog-move-a", "move:a"},           {"work-list-menu-a", "menu:a"},
        {"work-backlog-more-backlog", "more:backlog"},
    };
    for (const auto &c : presses) {
        QAccessibleInterface *node = part(QString::fromLatin1(c.key));
        ASSERT_NE(node, nullptr) << c.key;
        ASSERT_NE(node->actionInterface(), nullptr) << c.key;
        EXPECT_FALSE(node->state().disabled) << c.key;
        heard.clear();
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        test::drainEvents();
        EXPECT_EQ(heard, QStringList{QString::fromLatin1(c.heard)}) << c.key;
    }
    QAccessibleInterface *start = part(QStringLiteral("work-backlog-start-s4"));
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(start->state().disabled) << "a blocked Start sprint";
    EXPECT_EQ(start->actionInterface(), nullptr);
    EXPECT_EQ(part(QStringLiteral("work-backlog-section-s3"))->actionInterface(), nullptr) << "a heading takes no press";
    EXPECT_TRUE(part(QStringLiteral("work-backlog-check-b"))->state().checked);
    EXPECT_FALSE(part(QStringLiteral("work-backlog-check-a"))->state().checked);
    EXPECT_TRUE(part(QStringLiteral("work-backlog-check-a"))->state().checkable);
}

// The keyboard reaches the painted buttons: Tab into the view lands on the first, goes through
// Complete sprint and the rows' buttons, each the part a reader hears focused, and leaves after
// the last; Space presses the one it is on, and the arrows go back to the rows.
TEST(BacklogView, TabReachesThePaintedButtonsAndSpacePressesThem) {
    BacklogViewData d = data();
    d.selecting = true;
    Backlog b(d, 900);
    auto *after = new QPushButton(QStringLiteral("after"), &b.host);
    after->move(0, 600);
    after->show();
    QApplication::setActiveWindow(&b.host);
    QStringList heard;
    QObject::connect(b.view, &BacklogView::headerAction, [&](const QString &s, const QString &a) { heard << a + ":" + s; });
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(b.view);
    const auto focusedPart = [&]() -> QString {
        const auto keys = b.view->keyRects();
        for (int i = 0; i < keys.size(); ++i)
            if (QAccessibleInterface *c = list->child(i); c && c->state().focused) return keys[i].first;
        return {};
    };
    after->setFocus();
    QTest::keyClick(after, Qt::Key_Tab);  // round to the view, the window's first control
    ASSERT_TRUE(b.view->hasFocus());
    QStringList passed{focusedPart()};
    for (int i = 0; i < 40 && b.view->hasFocus(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (b.view->hasFocus()) passed << focusedPart();
    }
    EXPECT_TRUE(passed.contains(QStringLiteral("work-backlog-complete-s3"))) << passed.join(u' ').toStdString();
    EXPECT_TRUE(passed.contains(QStringLiteral("work-backlog-check-a"))) << passed.join(u' ').toStdString();
    EXPECT_TRUE(passed.contains(QStringLiteral("work-list-menu-a"))) << passed.join(u' ').toStdString();
    EXPECT_FALSE(passed.contains(QString())) << passed.join(u' ').toStdString();
    EXPECT_TRUE(after->hasFocus()) << "Tab never left the backlog";
    // Back in from after it: its last control; then to Complete sprint, pressed by Space.
    QTest::keyClick(after, Qt::Key_Backtab);
    ASSERT_TRUE(b.view->hasFocus());
    for (int i = 0; i < 40 && focusedPart() != QStringLiteral("work-backlog-complete-s3"); ++i)
        QTest::keyClick(b.view, Qt::Key_Backtab);
    ASSERT_EQ(focusedPart(), QStringLiteral("work-backlog-complete-s3"));
    QTest::keyClick(b.view, Qt::Key_Space);
    test::drainEvents();
    EXPECT_EQ(heard, QStringList{QStringLiteral("complete:s3")});
    QTest::keyClick(b.view, Qt::Key_Down);
    EXPECT_TRUE(b.view->keyPart().isEmpty());
    EXPECT_TRUE(b.view->cursor().has_value());
}

// Assistive technology reads the key registry: the list's children are the keyed regions on
// screen, named by what they say, a card as a list item.
TEST(BacklogView, AssistiveTechnologyReadsTheKeyedRegions) {
    BacklogViewData d = data();
    d.phone = true;
    d.addRows = {QStringLiteral("backlog")};
    Backlog b(d, 380);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(b.view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->childCount(), int(b.view->keyRects().size()));
    QHash<QString, QAccessibleInterface *> byKey;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *child = list->child(i);
        ASSERT_NE(child, nullptr);
        byKey.insert(b.view->keyRects().value(i).first, child);
        EXPECT_EQ(list->indexOfChild(child), i);
    }
    ASSERT_TRUE(byKey.contains("work-backlog-row-a"));
    QAccessibleInterface *card = byKey.value("work-backlog-row-a");
    EXPECT_EQ(card->role(), QAccessible::ListItem);
    EXPECT_EQ(card->text(QAccessible::Name), "MOB-1 Ship the board");
    const QRect r = b.view->keyRect("work-backlog-row-a");
    EXPECT_EQ(card->rect(), QRect(b.view->viewport()->mapToGlobal(r.topLeft()), r.size()));
    EXPECT_EQ(byKey.value("work-backlog-section-s3")->role(), QAccessible::Heading);
    EXPECT_EQ(byKey.value("work-backlog-complete-s3")->text(QAccessible::Name), "Complete sprint");
    // The drawn "+" reads as what it does, "+ Create sprint" without the plus.
    EXPECT_TRUE(byKey.value("work-backlog-add-s3")->text(QAccessible::Name).startsWith("Add an item to "))
        << byKey.value("work-backlog-add-s3")->text(QAccessible::Name).toStdString();
    EXPECT_EQ(byKey.value("work-backlog-create-sprint")->text(QAccessible::Name), "Create sprint");

    // The desktop rows' own buttons and marks are named by what they do for which item; no
    // part is named or described by an internal key.
    BacklogViewData wide = data();
    wide.selecting = true;
    wide.notSent = {QStringLiteral("a")};
    Backlog desk(wide, 900);
    QAccessibleInterface *rows = QAccessible::queryAccessibleInterface(desk.view);
    QHash<QString, QString> names;
    for (int i = 0; i < rows->childCount(); ++i) {
        const QString key = desk.view->keyRects().value(i).first;
        const QString name = rows->child(i)->text(QAccessible::Name);
        names.insert(key, name);
        EXPECT_FALSE(name.isEmpty()) << key.toStdString();
        EXPECT_FALSE(name.contains("work-")) << key.toStdString();
        EXPECT_TRUE(rows->child(i)->text(QAccessible::Description).isEmpty()) << key.toStdString();
    }
    EXPECT_EQ(names.value("work-list-menu-a"), "Item actions, MOB-1");
    EXPECT_EQ(names.value("work-backlog-move-a"), "Move to, MOB-1");
    EXPECT_EQ(names.value("work-backlog-check-a"), "Select MOB-1");
    EXPECT_EQ(names.value("work-backlog-not-sent-a"), "Not sent");
    EXPECT_EQ(names.value("work-backlog-empty-s4"), "Nothing planned yet. Drag items here, or use Move to on an item.");

    // The keys' row (J and K move it) is the one node that says it has the focus, while the list
    // has it.
    desk.host.activateWindow();
    desk.view->setFocus();
    ASSERT_TRUE(test::processUntil([&] { return desk.view->hasFocus(); }));
    const auto focusedKeys = [&] {
        QStringList keys;
        if (rows->state().focused) keys << QStringLiteral("the list");
        for (int i = 0; i < rows->childCount(); ++i)
            if (rows->child(i)->state().focused) keys << desk.view->keyRects().value(i).first;
        return keys;
    };
    EXPECT_EQ(focusedKeys(), QStringList{QStringLiteral("the list")});
    QTest::keyClick(desk.view, Qt::Key_J);
    EXPECT_EQ(focusedKeys(), QStringList{QStringLiteral("work-backlog-row-") + *desk.view->cursor()});
    QTest::keyClick(desk.view, Qt::Key_J);
    EXPECT_EQ(focusedKeys(), QStringList{QStringLiteral("work-backlog-row-") + *desk.view->cursor()});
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
        // Each label's name is a member's, isolated among the app's words.
        EXPECT_TRUE(labels.startsWith(QStringLiteral("\u2068Mobile\u2069")) && labels.contains("Bug"))
            << labels.toStdString();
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

// The row's form follows the room: one line from 720 px, two lines below it, and on a phone the
// list's card, with its hit regions and keys following (no check box, move button or cells on a
// card; the sections end in add rows).
TEST(BacklogView, RowsTakeTheListsFormsByWidth) {
    struct Case {
        const char *name;
        int width;
        bool phone;
        int height;
        bool statusCell, priorityCell, moveButton, checkBox;
    };
    const Case cases[] = {
        {"one line", 900, false, BacklogView::rowHeight, true, true, true, true},
        {"two lines", 700, false, projects::WorkListRow::twoLineHeight, true, false, true, true},
        {"card", 380, true, projects::WorkListRow::cardHeight, false, false, false, false},
    };
    for (const Case &c : cases) {
        BacklogViewData d = data();
        d.selecting = true;
        d.selected = {QStringLiteral("b")};
        d.phone = c.phone;
        d.addRows = {QStringLiteral("s3"), QStringLiteral("backlog")};
        d.notSent = {QStringLiteral("a")};
        Backlog b(d, c.width);
        const QRect row = b.view->keyRect("work-backlog-row-a");
        // A refused change's mark: at the row's start edge, by its first line (a card's by its key).
        const QRect mark = b.view->keyRect("work-backlog-not-sent-a");
        if (c.phone) {
            EXPECT_TRUE(mark.isEmpty());
        } else {
            EXPECT_TRUE(row.contains(mark)) << c.name;
            EXPECT_LT(mark.top(), row.top() + 30) << c.name;
        }
        EXPECT_TRUE(b.view->keyRect("work-backlog-not-sent-b").isEmpty()) << c.name;
        EXPECT_EQ(row.height(), c.height) << c.name;
        EXPECT_EQ(!b.view->cellRect("a", "status").isEmpty(), c.statusCell) << c.name;
        EXPECT_EQ(!b.view->cellRect("a", "priority").isEmpty(), c.priorityCell) << c.name;
        EXPECT_EQ(!b.view->keyRect("work-backlog-move-a").isEmpty(), c.moveButton) << c.name;
        EXPECT_EQ(!b.view->keyRect("work-list-menu-a").isEmpty(), !c.phone) << c.name;  // the row's menu
        EXPECT_EQ(!b.view->keyRect("work-backlog-check-a").isEmpty(), c.checkBox) << c.name;
        if (c.checkBox) {
            EXPECT_TRUE(row.contains(b.view->keyRect("work-backlog-check-a"))) << c.name;
        }
        if (c.statusCell) {
            EXPECT_TRUE(row.contains(b.view->cellRect("a", "status"))) << c.name;
        }
        // Add rows only on a phone, after a section's "show more".
        EXPECT_EQ(!b.view->keyRect("work-backlog-add-row-s3").isEmpty(), c.phone) << c.name;
        EXPECT_EQ(b.view->entries().last().kind, c.phone ? BacklogEntry::addEntry : BacklogEntry::moreEntry) << c.name;
        EXPECT_EQ(b.view->keyText("work-backlog-row-a"), "MOB-1 Ship the board") << c.name;

        QStringList events;
        QObject::connect(b.view, &BacklogView::itemTapped, b.view,
                         [&events](const QString &id, Qt::KeyboardModifiers) { events << "tap:" + id; });
        QObject::connect(b.view, &BacklogView::cellTapped, b.view,
                         [&events](const QString &id, const QString &column, const QRect &) { events << column + ":" + id; });
        QObject::connect(b.view, &BacklogView::toggled, b.view, [&events](const QString &id) { events << "toggle:" + id; });
        QObject::connect(b.view, &BacklogView::headerAction, b.view,
                         [&events](const QString &section, const QString &action) { events << action + ":" + section; });
        // The status cell picks; a card has none: where a wide row has it, the card opens.
        const QPoint status = c.statusCell ? b.view->cellRect("a", "status").center()
                                           : QPoint(Backlog(data(), 900).view->cellRect("a", "status").center().x(),
                                                    row.center().y());
        QTest::mouseClick(b.view->viewport(), Qt::LeftButton, {}, status);
        // Where a wide row has its check box, a card is tapped as a whole.
        QTest::mouseClick(b.view->viewport(), Qt::LeftButton, {}, QPoint(24, row.top() + 18));
        if (c.phone)
            QTest::mouseClick(b.view->viewport(), Qt::LeftButton, {}, b.view->keyRect("work-backlog-add-row-s3").center());
        const QStringList expected = c.phone ? QStringList{"tap:a", "tap:a", "add:s3"} : QStringList{"status:a", "toggle:a"};
        EXPECT_EQ(events, expected) << c.name;
    }
}

// A card dragged on a phone lands in the gap it is let go at; the add row at a section's end
// counts as its end.
TEST(BacklogView, CardsDragToTheGapTheyAreLetGoAt) {
    BacklogViewData d = data();
    d.phone = true;
    d.addRows = {QStringLiteral("s3"), QStringLiteral("s4"), QStringLiteral("backlog")};
    Backlog b(d, 380);
    std::optional<std::pair<int, int>> reordered;
    QObject::connect(b.view, &BacklogView::reordered, b.view, [&reordered](int from, int to) { reordered = {from, to}; });
    // Entries: s3 header, a, b, add; s4 header, empty, add; backlog header, c, ...: "a" let go
    // on the top half of Sprint 4's add row lands just before it.
    const QPoint from = b.view->keyRect("work-backlog-row-a").center();
    const QRect add = b.view->keyRect("work-backlog-add-row-s4");
    ASSERT_FALSE(add.isEmpty());
    const QPoint to(from.x(), add.top() + 2);
    QTest::mousePress(b.view->viewport(), Qt::LeftButton, {}, from);
    for (const QPoint &p : {from + QPoint(0, 20), to}) {
        QMouseEvent move(QEvent::MouseMove, p, b.view->viewport()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(b.view->viewport(), &move);
    }
    EXPECT_TRUE(b.view->dragging());
    QTest::mouseRelease(b.view->viewport(), Qt::LeftButton, {}, to);
    ASSERT_TRUE(reordered);
    EXPECT_EQ(reordered->first, 1);
    EXPECT_EQ(reordered->second, 5);  // after Sprint 4's empty row, before its add row
}

// A finger lifts a card only after resting on it; one that moves first lifts nothing and taps
// nothing.
TEST(BacklogView, AFingerLiftsARowOnlyAfterItsHold) {
    BacklogViewData d = data();
    d.phone = true;
    Backlog b(d, 380);
    QWidget *viewport = b.view->viewport();
    QStringList events;
    QObject::connect(b.view, &BacklogView::reordered, b.view,
                     [&events](int from, int to) { events << QStringLiteral("reorder:%1>%2").arg(from).arg(to); });
    QObject::connect(b.view, &BacklogView::itemTapped, b.view,
                     [&events](const QString &id, Qt::KeyboardModifiers) { events << "tap:" + id; });
    const auto touch = [viewport](QEvent::Type type, const QPoint &at) {
        QMouseEvent e(type, at, at, viewport->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {}, Qt::MouseEventSynthesizedByQt);
        QApplication::sendEvent(viewport, &e);
    };
    const QPoint from = b.view->keyRect("work-backlog-row-a").center();
    const QPoint below = b.view->keyRect("work-backlog-row-b").center() + QPoint(0, 20);
    touch(QEvent::MouseButtonPress, from);
    touch(QEvent::MouseMove, from + QPoint(0, 30));
    EXPECT_FALSE(b.view->dragging());
    touch(QEvent::MouseButtonRelease, below);
    EXPECT_EQ(events, QStringList{});
    touch(QEvent::MouseButtonPress, from);
    EXPECT_FALSE(b.view->dragging());
    ASSERT_TRUE(test::processUntil([&] { return b.view->dragging(); }));
    touch(QEvent::MouseMove, below);
    touch(QEvent::MouseButtonRelease, below);
    EXPECT_EQ(events, QStringList{"reorder:1>2"});  // "a" after "b"
    // The rows' order, for stepping through them in an item's card.
    EXPECT_EQ(b.view->property("workItemOrder").toStringList(), (QStringList{"a", "b", "c", "d"}));
}

TEST(BacklogView, GalleryPhoneCards) {
    for (const bool dark : {false, true}) {
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        BacklogViewData d = data();
        d.phone = true;
        d.addRows = {QStringLiteral("s3"), QStringLiteral("s4"), QStringLiteral("backlog")};
        // On a phone the sections add from their add rows, not their headers.
        for (BacklogHeaderActions &a : d.actions) a.add = false;
        ProjectConfig config;
        WorkItemType story;
        story.id = QStringLiteral("story");
        story.name = QStringLiteral("Story");
        config.types << story;
        d.config = config;
        d.sections[0].items[0].typeId = QStringLiteral("story");
        d.sections[0].items[1].title = QStringLiteral("Paint the backlog's rows as the list's cards on a phone-wide window");
        d.sections[2].items[0].statusCategory = WorkStatusCategory::done;
        d.selected = {QStringLiteral("c")};
        Backlog b(d, 380);
        b.host.resize(380, 760);
        b.view->resize(380, 760);
        AppTheme::applyTo(&b.host, dark ? AppTheme::dark() : AppTheme::light());
        test::drainEvents();
        // Cards, the narrow header (its buttons on their own row) and the add rows.
        EXPECT_EQ(b.view->keyRect("work-backlog-row-b").height(), projects::WorkListRow::cardHeight);
        EXPECT_FALSE(b.view->keyRect("work-backlog-add-row-s3").isEmpty());
        EXPECT_EQ(b.view->keyText("work-backlog-add-row-s3"), "Add item");
        EXPECT_GT(b.view->keyRect("work-backlog-complete-s3").top(), b.view->keyRect("work-backlog-count-s3").bottom());
        const QImage shot = b.view->grab().toImage();
        // A card is the list's card: a rounded surface inset from the row, with a border.
        const QRect card = b.view->keyRect("work-backlog-row-a");
        const QColor surface = AppTheme::resolve(b.view)->color(ColorRole::surface);
        const QColor border = shot.pixelColor(QPoint(card.center().x(), card.top() + 4));
        EXPECT_NE(border, surface) << "the card's top border";
        EXPECT_EQ(shot.pixelColor(QPoint(card.center().x(), card.top() + 1)), surface) << "inset from the row";
        // The selected card wears the selection's tint.
        const QRect selected = b.view->keyRect("work-backlog-row-c");
        EXPECT_NE(shot.pixelColor(QPoint(selected.right() - 60, selected.center().y())), surface);
        EXPECT_EQ(shot.pixelColor(QPoint(card.right() - 60, card.center().y())), surface);
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        ASSERT_TRUE(shot.save(dir + QStringLiteral("/work_backlog_phone_%1.png").arg(dark ? "dark" : "light")));
    }
    AppTheme::applyToApplication(AppTheme::light());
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
