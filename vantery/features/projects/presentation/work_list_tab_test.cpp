// The List tab: the painted list over its lines, hostile titles as plain text, the search
// debounce, and light and dark renders of rows under status headers (gallery/).

#include <gtest/gtest.h>

#include <QtGui/QAccessible>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "tests/support/task_helpers.h"
#include "tests/support/bench_work_items.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/presentation/work_filter_editor.h"
#include "vantery/features/projects/presentation/work_list_tab.h"
#include "vantery/features/projects/presentation/work_view_bar.h"
#include "vantery/features/projects/presentation/work_list_drop.h"
#include "vantery/features/projects/presentation/work_list_cells.h"
#include "vantery/core/models/profiles/deleted_user.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work_item/presentation/item_overlay_host.h"
#include "vantery/features/work_item/presentation/item_preview_fakes.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::projects {
namespace {

using namespace vantery::work;

// Checks the project work list from the painted rows up to the tab around them, the filter editor,
// and the plain rule functions for widths, sorting, paging and drops. item(), config() and lines()
// build the shared data, and many checks use line indexes that follow from the fixed layout
// lines() returns. Tests of the painted list hand lines straight to a WorkListView, while tests of
// the tab build a ProviderContainer first and a tab over it, so the container has to outlive the
// tab. Much of what the tab does arrives through the event loop, so checks either drain events or
// wait for a condition, and a check made before any draining demands an immediate effect. The
// application's theme is shared by the whole process, so the tests that switch it put light back
// at the end.
WorkItemSummary item(const QString &id, qint64 number, const QString &title, const QString &status,
                     WorkStatusCategory category) {
    WorkItemSummary s;
    s.id = id;
    s.number = number;
    s.title = title;
    s.statusId = status;
    s.statusCategory = category;
    // Ranks sort as text. Numbers 1 to 9 give "a1" to "a9" in number order, but 10 would give
    // "a10", which sorts before "a2", so keep to one digit where a test relies on rank order.
    s.rank = QStringLiteral("a") + QString::number(number);
    return s;
}

// The status ids match those lines() puts on its items. "done" has no item there, which agrees
// with the count of 0 on the Done header. No workflow or type is set, so a test about workflows
// builds its own config.
ProjectConfig config() {
    ProjectConfig c;
    c.projectId = QStringLiteral("p1");
    const struct {
        const char *id;
        const char *name;
        WorkStatusCategory category;
    } statuses[] = {{"todo", "To do", WorkStatusCategory::notStarted},
                    {"doing", "In progress", WorkStatusCategory::started},
                    {"done", "Done", WorkStatusCategory::done}};
    int i = 0;
    for (const auto &s : statuses) {
        WorkflowStatus st;
        st.id = QString::fromLatin1(s.id);
        st.name = QString::fromLatin1(s.name);
        st.category = s.category;
        st.position = i++;
        c.statuses.append(st);
    }
    return c;
}

// The layout is fixed and tests index into it: 0 is the "To do" header, 1 is i1, 2 is i2, 3 is the
// "In progress" header, 4 is i3 and 5 is the "Done" header, which has no rows. Adding or moving a
// line here shifts the numbers expected for selection, drops and edits such as pending[1] or
// rows[2].
QList<WorkListLine> lines() {
    QList<WorkListLine> out;
    // The count is passed by hand and not taken from the rows that follow, so whoever adds a row
    // has to change its header's number as well.
    const auto header = [](const QString &title, int count, QColor dot) {
        WorkListLine h;
        h.header = true;
        h.title = title;
        h.count = count;
        h.dot = dot;
        return h;
    };
    const auto row = [](WorkItemSummary s) {
        WorkListLine r;
        r.item = std::move(s);
        return r;
    };
    out << header(QStringLiteral("To do"), 2, QColor(0x8A8F98));
    // The title holds markup with an image that points at a local file. It has to come out
    // character for character; a label that read it as rich text would drop the tags and try to
    // load the image.
    WorkItemSummary hostile = item("i1", 1, "<b>x</b><img src=\"file:///etc/passwd\">", "todo", WorkStatusCategory::notStarted);
    hostile.priority = WorkPriority::high;
    out << row(hostile);
    WorkItemSummary due = item("i2", 2, "Write the release notes", "todo", WorkStatusCategory::notStarted);
    // A day long past, so the item is overdue on whatever day the tests run.
    due.dueDate = WorkDate{2020, 1, 2};
    due.estimate = 3;
    due.assigneeId = QStringLiteral("u1");
    out << row(due);
    out << header(QStringLiteral("In progress"), 1, QColor(0x2563EB));
    out << row(item("i3", 3, "Ship the list tab", "doing", WorkStatusCategory::started));
    out << header(QStringLiteral("Done"), 0, QColor(0x16A34A));
    int group = -1;
    // Each header opens the next group and the rows below it take the same number: "To do", i1 and
    // i2 get 0, "In progress" and i3 get 1, "Done" gets 2. Starting from -1 makes the first header
    // group 0; a row placed above every header would keep -1.
    for (WorkListLine &line : out) line.group = line.header ? ++group : group;
    return out;
}

// Runs `body` with a host in the light theme, then with one in the dark theme.
void inBothThemes(const std::function<void(QWidget &host, bool dark)> &body) {
    for (const bool dark : {false, true}) {
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        // A fresh host for each theme. Views that a body creates with this host as parent are
        // deleted with it at the end of the pass, which is why the bodies use new without a
        // delete.
        QWidget host;
        L10nScope::install(&host, ResolvedLocale{});
        AppTheme::applyTo(&host, dark ? AppTheme::dark() : AppTheme::light());
        body(host, dark);
    }
    // The application's theme outlives the hosts, so without this line the tests that run later in
    // the same process would start in the dark theme.
    AppTheme::applyToApplication(AppTheme::light());
}

// A List tab in a 900 × 500 window, `width` wide; deleted with its events drained.
struct TabHost {
    QWidget host;
    WorkListTab *tab;
    // The container is taken by reference and the tab goes on using it, so declare the container
    // before the TabHost; locals are destroyed in reverse order, and the tab then goes first.
    TabHost(ProviderContainer &c, int width) {
        // The localisation scope is installed before the tab is built, so text looked up while the
        // tab is being constructed already finds it.
        L10nScope::install(&host, ResolvedLocale{});
        tab = new WorkListTab(c, QStringLiteral("c1"), QStringLiteral("p1"), &host);
        host.resize(900, 500);
        tab->resize(width, 500);
        host.show();
    }
    ~TabHost() {
        // The tab is a child of the host and would be deleted with it anyway. Deleting it here, in
        // the destructor's body, lets the drain on the next line run while the host still exists
        // and the tab is already gone; Qt takes the deleted child off its parent, so it is not
        // deleted twice.
        delete tab;
        test::drainEvents();
    }
};

struct WorkListTabTest : ::testing::Test {
    // Replaces both repositories, fixes the connection at offline and gives no current
    // organisation. Tests that need writes or stored items build a container of their own, as the
    // two drop tests do.
    std::unique_ptr<ProviderContainer> container() {
        std::vector<ProviderOverride> o;
        // The fake is converted to a shared_ptr of the interface, the type the provider deals in,
        // and not left as a pointer to the fake's own class.
        o.push_back(projectRepositoryProvider.overrideWithValue(
            std::shared_ptr<ProjectRepository>(std::make_shared<NoProjectsRepository>())));
        o.push_back(workItemRepositoryProvider.overrideWithValue(
            std::shared_ptr<WorkItemRepository>(std::make_shared<NoWorkItemsRepository>())));
        o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::offline));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
        return std::make_unique<ProviderContainer>(std::move(o));
    }
};

// A painted list 900 px wide on screen, with Ada as the member "u1".
struct ShownList {
    QWidget host;
    WorkListView *view;
    MemberMap members;
    ShownList() {
        L10nScope::install(&host, ResolvedLocale{});
        // The host owns the view as its Qt parent, so this struct needs no destructor.
        view = new WorkListView(&host);
        host.resize(900, 400);
        view->resize(900, 400);
        host.show();
        MemberProfile ada;
        ada.displayName = QStringLiteral("Ada Park");
        // The key has to equal the assigneeId that lines() gives to i2; a MemberProfile is found
        // by this map key, and its own userId is left unset here.
        members.insert(QStringLiteral("u1"), ada);
    }
};

// The steps share one view and build on each other: the lines are put back after each variation,
// `opened` keeps "i3" from one click to the later checks, and dragging stays off until the last
// drag. Moving a step can change what a later one expects.
TEST_F(WorkListTabTest, PaintedRowsAreKeyedAndTitlesStayPlainText) {
    ShownList shown900;
    WorkListView *view = shown900.view;
    const MemberMap &members = shown900.members;
    view->setEstimateScale(EstimateScale::points);
    view->setLines(lines(), QStringLiteral("ENG"), config(), members);
    QList<std::pair<QString, QRect>> keys;
    int menus = 0;
    QList<std::pair<QString, QRect>> adds;
    // Sorts the keyed regions by prefix. Menu buttons are counted, add buttons are kept with their
    // rectangles, and status and assignee cells are passed over, which leaves one key for each
    // line: three headers and three rows, so six.
    for (const auto &key : view->visibleRowKeys()) {
        if (key.first.startsWith(QStringLiteral("work-list-menu-"))) ++menus;
        else if (key.first.startsWith(QStringLiteral("work-list-add-"))) adds.append(key);
        else if (!key.first.startsWith(QStringLiteral("work-list-status-")) &&
                 !key.first.startsWith(QStringLiteral("work-list-assignee-")))
            keys.append(key);
    }
    EXPECT_EQ(menus, 3);  // every row has its menu button
    // Every group header ends with its add button, which asks for an item in that group.
    ASSERT_EQ(adds.size(), 3);
    EXPECT_EQ(adds[0].first, QStringLiteral("work-list-add-0"));
    // QRect::bottom() is top + height - 1, so a button that reaches the last pixel row of the
    // first header band still passes, while one that spills into i1's row does not.
    EXPECT_LT(adds[0].second.bottom(), WorkListView::headerHeight);
    QList<int> asked;
    int created = 0;
    QObject::connect(view, &WorkListView::addRequested, [&asked](int group) { asked << group; });
    QObject::connect(view, &WorkListView::createRequested, [&created] { ++created; });
    // Mouse events go to the viewport, since that is the widget a scroll area receives them on,
    // and the rectangles are used as viewport coordinates. Key events further down go to the view
    // itself.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, adds[1].second.center());
    EXPECT_EQ(asked, QList<int>{1});
    ASSERT_EQ(keys.size(), 6);
    EXPECT_EQ(keys[0].first, QStringLiteral("work-list-header-0"));
    EXPECT_EQ(keys[1].first, QStringLiteral("work-list-row-i1"));
    // With the list scrolled to the top, the first row starts exactly one header height down, so
    // there is no gap between a header and its first row.
    EXPECT_EQ(keys[1].second.top(), WorkListView::headerHeight);
    // The expected text runs the title through isolatedName() as well, so the comparison covers
    // every character of the markup along with the isolation around it.
    EXPECT_EQ(view->rowText("i1"), "ENG-1 " + isolatedName(QStringLiteral("<b>x</b><img src=\"file:///etc/passwd\">")));
    {
        // A new item's number arrives from the server without a new version: the row shows it.
        QList<WorkListLine> pending = lines();
        // The number alone differs from the lines set before, so a view that skipped rows whose
        // version had not changed would go on showing the old key. Without a number the key reads
        // "ENG-" and an ellipsis; setting the lines again brings back "ENG-1".
        pending[1].item.number.reset();
        view->setLines(pending, QStringLiteral("ENG"), config(), members);
        EXPECT_TRUE(view->rowText("i1").startsWith(QStringLiteral("ENG-\u2026 "))) << view->rowText("i1").toStdString();
        view->setLines(lines(), QStringLiteral("ENG"), config(), members);
        EXPECT_TRUE(view->rowText("i1").startsWith(QStringLiteral("ENG-1 ")));
    }
    // A title a row of another device left null or blank reads as the app's placeholder.
    for (const QString &title : {QString(), QStringLiteral("   "), QString(3, QChar(0x3164))}) {
        // The third title is made of U+3164, which draws blank but does not count as white space
        // in Unicode, so trimming alone would let it through as a real title.
        QList<WorkListLine> untitled = lines();
        untitled[1].item.title = title;
        view->setLines(untitled, QStringLiteral("ENG"), config(), members);
        EXPECT_EQ(view->rowText("i1"), "ENG-1 " + isolatedName(QStringLiteral("Untitled item")));
    }
    // Puts the ordinary titles back before the keyboard steps, which rely on the layout that
    // lines() documents through its indexes.
    view->setLines(lines(), QStringLiteral("ENG"), config(), members);
    // J and K move without wrapping, over the headers; C asks for a new item.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_C);
    EXPECT_EQ(created, 1);
    // From no selection, J passes the header at 0 and lands on 1, and K then stays at 1 as there
    // is no row above. Two more presses go to 2 and, over the header at 3, to 4. The last J stays
    // at 4, because below it there is just the empty "Done" header. Escape clears the selection to
    // -1.
    QTest::keyClick(view, Qt::Key_J);
    EXPECT_EQ(view->selectedRow(), 1);
    QTest::keyClick(view, Qt::Key_K);
    EXPECT_EQ(view->selectedRow(), 1);
    QTest::keyClick(view, Qt::Key_J);
    QTest::keyClick(view, Qt::Key_J);
    EXPECT_EQ(view->selectedRow(), 4);
    QTest::keyClick(view, Qt::Key_J);
    EXPECT_EQ(view->selectedRow(), 4);
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(view->selectedRow(), -1);
    // A click on a row activates its item.
    QString opened;
    QObject::connect(view, &WorkListView::activated, [&](const QString &id) { opened = id; });
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->rowRect("i3").center());
    EXPECT_EQ(opened, QStringLiteral("i3"));

    // The status and priority cells are hit regions of their own: a picker opens at the cell.
    QString statusOf;
    QRect statusAt;
    QObject::connect(view, &WorkListView::statusCellClicked, [&](const QString &id, const QRect &cell) {
        statusOf = id;
        statusAt = cell;
    });
    const int i2 = 2;  // the line of ENG-2
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->statusCell(i2).center());
    EXPECT_EQ(statusOf, QStringLiteral("i2"));
    // The size alone is compared, which leaves open the coordinates in which the signal reports
    // the cell.
    EXPECT_EQ(statusAt.size(), view->statusCell(i2).size());
    EXPECT_EQ(opened, QStringLiteral("i3"));  // the cell did not open the item
    // The row menu's button is a hit region of its own too.
    QString menuOf;
    QObject::connect(view, &WorkListView::rowMenuRequested, [&](const QString &id, const QRect &) { menuOf = id; });
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->menuCell(i2).center());
    EXPECT_EQ(menuOf, QStringLiteral("i2"));
    EXPECT_EQ(opened, QStringLiteral("i3"));

    // Lifting a row and letting it go under the "In progress" header drops it before ENG-3;
    // without dragging allowed the same gesture is a click.
    QString droppedId;
    int droppedBefore = -1;
    QObject::connect(view, &WorkListView::dropped, [&](const QString &id, int before) {
        droppedId = id;
        droppedBefore = before;
    });
    // Presses, moves in four equal steps and releases. Several moves are sent because a drag
    // starts after the pointer has travelled some distance; the last step, (to - from) * 4 / 4,
    // ends exactly on `to`.
    const auto drag = [&](QPoint from, QPoint to) {
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= 4; ++step) {
            const QPoint at = from + (to - from) * step / 4;
            // The move is built by hand so that it reports the left button as held while no button
            // changes. A move without a held button would read as hovering and not as dragging.
            QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(view->viewport(), &move);
        }
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
    };
    const QPoint underHeader(100, view->rowRect("i3").top() + 5);
    // Dragging is still off here, so the gesture must not emit dropped and `droppedBefore` keeps
    // its starting value of -1. The same call after setDragEnabled(true) gives 4.
    drag(view->rowRect("i1").center(), underHeader);
    EXPECT_EQ(droppedBefore, -1);
    view->setDragEnabled(true);
    drag(view->rowRect("i1").center(), underHeader);
    EXPECT_EQ(droppedId, QStringLiteral("i1"));
    EXPECT_EQ(droppedBefore, 4);  // before ENG-3, after the "In progress" header
    // Near the top of i1 the drop line is 1: after the "To do" header, so the item stays inside
    // that group, and before i1.
    EXPECT_EQ(view->dropLineAt(view->rowRect("i1").top() + 2), 1);
}

// A reader finds the lines and cells on screen as the list's children, as many as it draws,
// each named by what it shows (a row with its status and assignee), and presses them as a click
// does: a row opens its item, its status cell its picker, a folding header folds, and the
// keyboard's row is the one focus.
TEST_F(WorkListTabTest, AReaderFindsEveryDrawnLineAndPressesItAsAClick) {
    ShownList shown900;
    WorkListView *view = shown900.view;
    const MemberMap &members = shown900.members;
    QList<WorkListLine> shown = lines();
    // Giving the last header a value for `expanded` is what makes it a folding one. The other
    // headers leave it unset, so the search below can find a single expandable child.
    shown.last().expanded = false;  // the last group folds, folded
    view->setLines(shown, QStringLiteral("ENG"), config(), members);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    // The children and the keyed regions have to agree in number, and the loop also uses one index
    // for both when it names a failing child.
    ASSERT_EQ(list->childCount(), int(view->visibleRowKeys().size()));
    QStringList rows;
    // `firstRow` and `status` keep the first match, which belongs to i1, while `fold` keeps the
    // last expandable child. All three are looked for by role, name or state and not by index, so
    // new cells in a row do not break the search.
    QAccessibleInterface *firstRow = nullptr, *status = nullptr, *fold = nullptr;
    QList<QAccessibleInterface *> assignees;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *c = list->child(i);
        EXPECT_FALSE(c->text(QAccessible::Name).isEmpty()) << view->visibleRowKeys()[i].first.toStdString();
        if (c->role() == QAccessible::ListItem) {
            rows << c->text(QAccessible::Name);
            if (!firstRow) firstRow = c;
        }
        if (!status && c->text(QAccessible::Name).startsWith(QStringLiteral("Status: "))) status = c;
        if (c->text(QAccessible::Name).startsWith(QStringLiteral("Assignee: "))) assignees << c;
        if (c->state().expandable) fold = c;
    }
    EXPECT_EQ(rows.size(), 3) << "one child per drawn row";
    // Each drawn row's assignee disc, an unassigned one's "assign" too, as the click on it opens the picker.
    ASSERT_EQ(assignees.size(), 3);
    // i1 has no assignee, and its disc is still a child that can be pressed, named "Unassigned".
    EXPECT_EQ(assignees[0]->text(QAccessible::Name), QStringLiteral("Assignee: Unassigned"));
    ASSERT_TRUE(firstRow && status && fold);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("ENG-1 "))) << rows[0].toStdString();
    EXPECT_TRUE(fold->state().collapsed);

    QStringList opened, statuses;
    QList<int> folded;
    QObject::connect(view, &WorkListView::activated, [&](const QString &id) { opened << id; });
    QObject::connect(view, &WorkListView::statusCellClicked, [&](const QString &id, const QRect &) { statuses << id; });
    QObject::connect(view, &WorkListView::foldRequested, [&](int group) { folded << group; });
    QStringList assigning;
    QObject::connect(view, &WorkListView::assigneeCellClicked, [&](const QString &id, const QRect &) { assigning << id; });
    // doAction() returns before the view has emitted activated; the press takes effect from the
    // event loop, so that the reader gets its answer before a picker or a card opens. That is why
    // `opened` must still be empty after the four calls and the test then waits.
    assignees[0]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    firstRow->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    status->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    fold->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(opened.isEmpty()) << "the reader's call has its answer first";
    // `assigning` is not part of the wait. Its press was the first one sent, so it is expected to
    // be there once the three later ones have arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty() && !statuses.isEmpty() && !folded.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{QStringLiteral("i1")});
    // The group number of the last header is 2, so this also proves that the press reached the
    // folded "Done" header and no other.
    EXPECT_EQ(folded, QList<int>{int(shown.last().group)});
    EXPECT_EQ(assigning, QStringList{QStringLiteral("i1")});

    view->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasFocus(); }));
    // Adds up everything that claims the focus, the list itself and its children. If the list and
    // its current row both claimed it the sum would be 2, and a reader would not know which one to
    // announce. The current row is i1 because the press above selected it.
    int claims = list->state().focused ? 1 : 0;
    for (int i = 0; i < list->childCount(); ++i) claims += list->child(i)->state().focused ? 1 : 0;
    EXPECT_EQ(claims, 1);
    EXPECT_TRUE(firstRow->state().focused && firstRow->state().selected);
}

TEST_F(WorkListTabTest, GalleryRowsUnderStatusHeaders) {
    inBothThemes([&](QWidget &host, bool dark) {
        auto *view = new WorkListView(&host);
        host.resize(900, 260);
        view->resize(900, 260);
        host.show();
        view->setEstimateScale(EstimateScale::points);
        // The "git" column has to be named here for its chips to be drawn; the links handed to
        // setGit() below fill it.
        view->setColumns({QStringLiteral("priority"), QStringLiteral("type"), QStringLiteral("due_date"),
                          QStringLiteral("git"), QStringLiteral("assignee")});
        GitItemSummary pr;
        pr.prNumber = 7;
        pr.prState = GitRefState::merged;
        GitItemSummary commits;
        commits.commits = 3;
        // i1 gets a merged pull request and i2 three commits, one of each kind of chip. i3 is left
        // out of the map, so exactly two git keys are expected.
        view->setGit({{QStringLiteral("i1"), pr}, {QStringLiteral("i2"), commits}});
        view->setLines(lines(), QStringLiteral("ENG"), config(), {});
        test::drainEvents();
        // The git column's chips are keyed cells; a row without links has none.
        QStringList gitKeys;
        for (const auto &[key, rect] : view->visibleRowKeys())
            if (key.startsWith(QLatin1String("work-list-git-"))) gitKeys << key;
        EXPECT_EQ(gitKeys, (QStringList{"work-list-git-i1", "work-list-git-i2"}));
        // The samples below are taken halfway across the view, one in the middle of the first
        // header band and one four pixels into the row under it. Image coordinates are device
        // pixels, which match the view's own at a scale factor of 1.
        const QImage shot = view->grab().toImage();
        // The header band is drawn in its own colour, not the rows'.
        EXPECT_NE(shot.pixelColor(450, WorkListView::headerHeight / 2), shot.pixelColor(450, WorkListView::headerHeight + 4));
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        // QImage::save() does not create directories, so the folder has to exist first; mkpath()
        // also succeeds when it is already there.
        QDir().mkpath(dir);
        // ASSERT_TRUE returns from this lambda and not from the test, so a picture that fails to
        // save in light still lets the dark pass run and the application's theme be put back.
        ASSERT_TRUE(shot.save(dir + QStringLiteral("/work_list_rows_%1.png").arg(dark ? "dark" : "light")));
    });
}

// Rows that only open (the Work area's lists) have no menu, and nothing of one is drawn: its
// dots stood at the view's top left corner.
TEST_F(WorkListTabTest, RowsWithoutMenusDrawNoMenuDots) {
    inBothThemes([&](QWidget &host, bool) {
        auto *view = new WorkListView(&host);
        host.resize(900, 260);
        view->resize(900, 260);
        host.show();
        view->setRowMenus(false);
        view->setLines(lines(), QStringLiteral("ENG"), config(), {});
        test::drainEvents();
        // Grabs the viewport and not the view, so a frame around the view cannot shift the picture
        // and pixel (0, 0) is the list's own corner.
        const QImage shot = view->viewport()->grab().toImage();
        // The first line is a header: its band's colour fills the corner, dot-free.
        const QColor band = shot.pixelColor(12, 12);
        // Compares the 12 by 6 pixels of the corner with the reference at (12, 12), which lies
        // just outside them. A menu painted with an empty rectangle would leave its dots here.
        // EXPECT_EQ does not stop the loop, so each differing pixel is reported with its position.
        for (int x = 0; x < 12; ++x)
            for (int y = 0; y < 6; ++y) EXPECT_EQ(shot.pixelColor(x, y), band) << x << "," << y;
    });
}

// Grouped by status, each category's header comes before its first status group; its rows keep
// their own keys and texts.
TEST_F(WorkListTabTest, GalleryCategoryHeadersOverStatusGroups) {
    inBothThemes([&](QWidget &host, bool dark) {
        auto *view = new WorkListView(&host);
        host.resize(900, 420);
        view->resize(900, 420);
        host.show();
        QList<WorkListLine> withCategories;
        // A category line is a header that also has `category` set. Its group keeps the default,
        // so the status headers and rows keep the numbers 0 to 2 that lines() gave them.
        const auto category = [&](WorkStatusCategory c, const char *name, int count) {
            WorkListLine line;
            line.header = true;
            line.category = c;
            line.title = QString::fromLatin1(name);
            line.count = count;
            line.dot = workCategoryColor(c);
            withCategories.append(line);
        };
        // Puts a category line before each status header, which makes nine lines out of six. The
        // test on the header flag matters because a row's title could be the same as a status
        // name.
        for (const WorkListLine &line : lines()) {
            if (line.header && line.title == QLatin1String("To do")) category(WorkStatusCategory::notStarted, "Not started", 2);
            if (line.header && line.title == QLatin1String("In progress")) category(WorkStatusCategory::started, "Started", 1);
            if (line.header && line.title == QLatin1String("Done")) category(WorkStatusCategory::done, "Done", 0);
            withCategories.append(line);
        }
        view->setColumns({QStringLiteral("type"), QStringLiteral("priority"), QStringLiteral("estimate"),
                          QStringLiteral("due_date"), QStringLiteral("comments"), QStringLiteral("assignee")});
        view->setEstimateScale(EstimateScale::points);
        WorkActivityMap activity;
        // i2 alone gets activity, so the pictures show the comments column both with and without
        // something to count.
        activity.insert(QStringLiteral("i2"), WorkItemActivity{3, 1, 0, 0, std::nullopt});
        view->setActivity(activity);
        view->setLines(withCategories, QStringLiteral("ENG"), config(), {});
        test::drainEvents();
        QStringList keys;
        for (const auto &[key, rect] : view->visibleRowKeys())
            if (key.startsWith(QStringLiteral("work-list-category-"))) keys << key;
        EXPECT_EQ(keys, QStringList({"work-list-category-not_started", "work-list-category-started",
                                     "work-list-category-done"}));
        EXPECT_EQ(view->rowText(QStringLiteral("category-started")), QStringLiteral("Started"));
        // "header-1" names "In progress" by its group, 1, and not by its place: with the category
        // lines added it is now at index 5.
        EXPECT_EQ(view->rowText(QStringLiteral("header-1")), QStringLiteral("In progress"));
        EXPECT_TRUE(view->cellColumns().contains(QStringLiteral("comments")));
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        ASSERT_TRUE(view->grab().save(dir + QStringLiteral("/work_list_categories_%1.png").arg(dark ? "dark" : "light")));
    });
}

TEST(WorkListRowForm, OneLineFrom720AndTheKeyColumn) {
    // The limit itself belongs to the one-line form: 720 is one line and 719.9 is two.
    EXPECT_TRUE(workListRowIsOneLine(720));
    EXPECT_FALSE(workListRowIsOneLine(719.9));
    QStringList measured;
    // Stands for the font: six characters, such as "E-1000", measure 57.2 and anything else 40. It
    // also records each call, so the test can see how many texts are measured.
    const auto measure = [&measured](const QString &t) {
        measured << t;
        return t.size() == 6 ? 57.2 : 40.0;
    };
    // The greatest lengths are 6 and 5, so "E-1000" and "E-100" are measured. "E-200" repeats a
    // length already taken and "E-11" is shorter, so neither costs a measurement. The wider
    // result, 57.2, gives a column of 60.
    EXPECT_EQ(workListKeyColumnWidth({"E-11", "E-100", "E-200", "E-1000"}, measure), 60);
    EXPECT_EQ(measured, (QStringList{"E-1000", "E-100"}));  // the two greatest lengths, first of each
    // With no keys there is nothing to measure, and the column falls back to 84.
    EXPECT_EQ(workListKeyColumnWidth({}, measure), 84);
}

TEST_F(WorkListTabTest, GalleryTwoLineRowsBelow720) {
    inBothThemes([&](QWidget &host, bool dark) {
        auto *view = new WorkListView(&host);
        // A narrow list in a wide window: two lines, not cards.
        host.resize(900, 340);
        view->resize(480, 340);
        host.show();
        view->setLines(lines(), QStringLiteral("ENG"), config(), {});
        test::drainEvents();
        EXPECT_FALSE(view->isPhone());
        EXPECT_EQ(view->currentRowHeight(), WorkListView::twoLineRowHeight);
        EXPECT_EQ(view->rowRect("i1").height(), WorkListView::twoLineRowHeight);
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        ASSERT_TRUE(view->grab().save(dir + QStringLiteral("/work_list_two_line_%1.png").arg(dark ? "dark" : "light")));
    });
}

// A desktop window keeps the desktop's rows at any width: below 760 px (and at 380) each row
// still has its status cell and its "Item actions", not the phone's card.
TEST_F(WorkListTabTest, GalleryANarrowWindowKeepsTheDesktopsRows) {
    for (const qreal width : {759.9, 600.0, 480.0, 380.0}) EXPECT_FALSE(workListIsPhone(width)) << width;
    inBothThemes([&](QWidget &host, bool dark) {
        auto *view = new WorkListView(&host);
        host.resize(380, 420);
        view->resize(380, 420);
        host.show();
        QList<WorkListLine> rows = lines();
        // A title far wider than 380 px, so the picture shows how a row copes with text that
        // cannot fit.
        rows[2].item.title = QStringLiteral("Write the release notes for the list tab and its rows in a narrow window");
        view->setLines(rows, QStringLiteral("ENG"), config(), {});
        test::drainEvents();
        EXPECT_FALSE(view->isPhone());
        EXPECT_EQ(view->rowRect("i1").height(), WorkListView::twoLineRowHeight);
        // statusCell() takes a line index and not an id, hence lineOf(). An empty rectangle would
        // mean that the row has no status cell to click.
        EXPECT_FALSE(view->statusCell(view->lineOf("i1")).isEmpty());
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        ASSERT_TRUE(view->grab().save(dir + QStringLiteral("/work_list_narrow_%1.png").arg(dark ? "dark" : "light")));
    });
}

// No items: "No items yet"; with a condition, "No items match these filters" and Clear filters,
// which takes every condition and the text but keeps keys this version does not know.
TEST_F(WorkListTabTest, TheEmptyStateOffersToClearTheFilters) {
    auto c = container();
    TabHost shown(*c, 900);
    WorkListTab *tab = shown.tab;
    auto *empty = tab->findChild<QLabel *>(QStringLiteral("work-list-empty"));
    auto *clear = tab->findChild<QPushButton *>(QStringLiteral("work-list-clear-filters"));
    ASSERT_TRUE(empty && clear);
    // The empty state appears once the tab has heard from its sources, so the test waits for it
    // and does not expect it right after construction.
    ASSERT_TRUE(test::processUntil([&] { return empty->isVisible(); }));
    EXPECT_EQ(empty->text(), QStringLiteral("No items yet"));
    EXPECT_FALSE(clear->isVisible());
    WorkFilter narrowed;
    narrowed.priorities = {WorkPriority::high};
    narrowed.text = QStringLiteral("release");
    // A key this code has no field for, as a filter stored by another version might hold. It has
    // to survive clearing, or saving the filter would lose the other version's condition.
    narrowed.unknownKeys = Json::parse(R"({"future": [1, 2]})");
    // The key has to match the one the tab reads its state under: the same project, the list kind
    // and no saved view. The filter is then changed through the provider, and the tab is expected
    // to follow without being called.
    WorkViewKey key{QStringLiteral("p1"), WorkViewKind::list, std::nullopt};
    c->read(workViewStateProvider(key))->setFilter(narrowed);
    ASSERT_TRUE(test::processUntil([&] { return clear->isVisible(); }));
    EXPECT_EQ(empty->text(), QStringLiteral("No items match these filters"));
    QTest::mouseClick(clear, Qt::LeftButton);
    // These checks come straight after the click with no waiting, so the filter and the button
    // have to change within it.
    EXPECT_TRUE(tab->filter().priorities.isEmpty());
    // The text goes as well, unlike with workFilterCleared(), which keeps it: the button is there
    // to bring items back, and a search text can hide them just as a condition can.
    EXPECT_FALSE(tab->filter().text);
    EXPECT_EQ(tab->filter().unknownKeys, Json::parse(R"({"future": [1, 2]})"));
    EXPECT_FALSE(clear->isVisible());
}

// Below 640 the bar folds its menus into one options button; from 640 they come back.
TEST_F(WorkListTabTest, TheBarIsCompactBelow640) {
    auto c = container();
    // One pixel below the limit. The width that counts is the tab's own, since the window around
    // it is 900 px wide.
    TabHost shown(*c, 639);
    WorkListTab *tab = shown.tab;
    auto *options = tab->findChild<QToolButton *>(QStringLiteral("work-list-options"));
    auto *group = tab->findChild<QToolButton *>(QStringLiteral("work-list-group"));
    ASSERT_TRUE(options && group);
    ASSERT_TRUE(test::processUntil([&] { return options->isVisible(); }));
    EXPECT_FALSE(group->isVisible());
    tab->resize(900, 500);
    ASSERT_TRUE(test::processUntil([&] { return group->isVisible(); }));
    EXPECT_FALSE(options->isVisible());
    // The tab has plenty of room at 900 px, so this checks the upper limit of 280 that
    // workViewBarSearchWidth() also keeps to.
    EXPECT_LE(tab->findChild<QLineEdit *>(QStringLiteral("work-list-search"))->width(), 280);
}

TEST_F(WorkListTabTest, SearchWaitsForTheTypingToPause) {
    auto c = container();
    TabHost shown(*c, 900);
    WorkListTab *tab = shown.tab;
    auto *search = tab->findChild<QLineEdit *>(QStringLiteral("work-list-search"));
    ASSERT_NE(search, nullptr);
    QTest::keyClicks(search, QStringLiteral("abc"));
    // keyClicks() types all three letters before any pause has run out, so nothing has been
    // applied yet. The next line then waits for exactly one search, for "abc", and not one for
    // each letter.
    EXPECT_EQ(tab->searchApplied(), 0);
    ASSERT_TRUE(test::processUntil([&] { return tab->searchApplied() == 1; }));
    EXPECT_EQ(tab->filter().text, QStringLiteral("abc"));
    // Manual order is always ascending.
    tab->setSort(WorkSort{{WorkSortKey{QStringLiteral("rank"), true}}});
    EXPECT_FALSE(tab->spec().sort.keys.first().descending);
    // Offline, saving a view sends nothing and keeps the view unlinked.
    tab->saveView(QStringLiteral("Mine"), true);
    EXPECT_FALSE(tab->savedViewId());
}

}  // namespace
}  // namespace vantery::projects

namespace vantery::projects {
namespace {

using namespace vantery::work;

// The due shortcuts: a stored range names a chip only when it is that chip's range by value.
TEST(WorkFilterEditorRules, DueShortcutsAreRangesByValue) {
    const WorkDateRange week = workDueChoiceRange(WorkDueChoice::week);
    // The chip is worked out from the range itself and not stored beside it, so a filter that
    // comes back from storage or from another device still lights up the right shortcut.
    EXPECT_EQ(workDueChoiceOf(week), WorkDueChoice::week);
    EXPECT_EQ(workDueChoiceOf(workDueChoiceRange(WorkDueChoice::overdue)), WorkDueChoice::overdue);
    EXPECT_FALSE(workDueChoiceOf(std::nullopt));
    // One week is not seven days.
    WorkDateRange oneWeek = week;
    oneWeek.before = WorkDateBound(WorkRelativeDate{1, WorkDateUnit::week});
    EXPECT_FALSE(workDueChoiceOf(oneWeek));
    // The range survives its stored form.
    EXPECT_EQ(workDueChoiceOf(WorkDateRange::fromJson(workDueChoiceRange(WorkDueChoice::month).toJson())),
              WorkDueChoice::month);
    EXPECT_EQ(workDueChoiceName(WorkDueChoice::overdue), QStringLiteral("overdue"));
}

TEST(WorkFilterEditorRules, CountsClearsAndToggles) {
    WorkFilter f;
    f.text = QStringLiteral("abc");
    // The search text does not count as a condition; it has a field of its own in the bar.
    EXPECT_EQ(workFilterConditionCount(f), 0);
    // An explicit false is still a condition. What counts is that `watching` is set, not whether
    // it is true.
    f.watching = false;
    EXPECT_EQ(workFilterConditionCount(f), 1);
    WorkFilter g;
    g.assignees = {"a", "b"};
    // Two assignees are one condition, as the count goes by field and not by value.
    EXPECT_EQ(workFilterConditionCount(g), 1);
    g.text = QStringLiteral("keep");
    g.reporters = {"r"};
    g.unknownKeys = Json::object({{"later", 1}});
    // Before clearing, `g` has two conditions, assignees and reporters. Afterwards the count is 0
    // while the text and the unknown keys are still there, since neither is something the editor's
    // sections show.
    const WorkFilter cleared = workFilterCleared(g);
    EXPECT_EQ(cleared.text, QStringLiteral("keep"));
    EXPECT_EQ(cleared.unknownKeys, g.unknownKeys);
    EXPECT_TRUE(cleared.assignees.isEmpty());
    EXPECT_TRUE(cleared.reporters.isEmpty());
    EXPECT_EQ(workFilterConditionCount(cleared), 0);
    // Toggling adds a missing value at the end and takes a present one out, leaving the others in
    // their order: "u2" on {"me"} gives {"me", "u2"}, and "me" on that gives {"u2"}.
    EXPECT_EQ(workToggled("me", {}), QStringList{"me"});
    EXPECT_EQ(workToggled("u2", {"me"}), (QStringList{"me", "u2"}));
    EXPECT_EQ(workToggled("me", {"me", "u2"}), QStringList{"u2"});
    // Below 600 the editor is a sheet; 600 itself already gets the other form.
    EXPECT_TRUE(workFilterEditorIsSheet(599));
    EXPECT_FALSE(workFilterEditorIsSheet(600));
}

TEST(WorkFilterEditorRules, ChipsEditACopyAndMeIsNeverAMemberChip) {
    for (const bool dark : {false, true}) {
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        QWidget host;
        L10nScope::install(&host, ResolvedLocale{});
        host.resize(900, 700);
        host.show();
        WorkFilterEditorInputs in;
        in.config = config();
        // The same id is in the member map below, under the name Ada. The editor has to leave that
        // member chip out and offer the "me" chip in its place, or one person could be picked in
        // two ways.
        in.currentUserId = QStringLiteral("me-id");
        in.project = Project{};
        in.project->sprintsEnabled = true;
        in.project->releasesEnabled = true;
        Sprint sprint;
        sprint.id = QStringLiteral("sp2");
        sprint.name = QStringLiteral("Sprint 2");
        sprint.state = SprintState::active;
        in.sprints = {sprint};
        Release release;
        release.id = QStringLiteral("r2");
        release.name = QStringLiteral("2.0");
        release.status = ReleaseStatus::unreleased;
        in.releases = {release};
        MemberProfile me, zed, gone;
        me.userId = QStringLiteral("me-id");
        me.displayName = QStringLiteral("Ada");
        zed.userId = QStringLiteral("z1");
        zed.displayName = QStringLiteral("<b>Zed</b>");
        gone.userId = QStringLiteral("g1");
        gone.displayName = QStringLiteral("Gone");
        // An inactive member is passed in and still gets no chip.
        gone.active = false;
        in.members = {{me.userId, me}, {zed.userId, zed}, {gone.userId, gone}};
        // Stays empty until the callback runs, which is how the test tells that chip presses reach
        // nobody before Apply is pressed.
        std::optional<WorkFilter> applied;
        WorkFilterEditor *editor = showWorkFilterEditor(&host, in, [&](WorkFilter f) { applied = f; });
        EXPECT_FALSE(editor->isSheet());
        EXPECT_EQ(editor->findChild<QPushButton *>(QStringLiteral("work-filter-assignee-me-id")), nullptr);
        EXPECT_EQ(editor->findChild<QPushButton *>(QStringLiteral("work-filter-assignee-g1")), nullptr);
        auto *z = editor->findChild<QPushButton *>(QStringLiteral("work-filter-assignee-z1"));
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->text(), QStringLiteral("<b>Zed</b>"));  // shown as typed
        // Each chip is looked up by name again for its click and no pointer is kept across the
        // event drains, so the test holds whether or not a press rebuilds the sections.
        editor->findChild<QPushButton *>(QStringLiteral("work-filter-assignee-me"))->click();
        test::drainEvents();
        editor->findChild<QPushButton *>(QStringLiteral("work-filter-assignee-z1"))->click();
        test::drainEvents();
        editor->findChild<QPushButton *>(QStringLiteral("work-filter-status-doing"))->click();
        test::drainEvents();
        // A chip pressed further down leaves the sections where they were scrolled to.
        auto *scroll = editor->findChild<QScrollArea *>(QStringLiteral("work-filter-editor"));
        ASSERT_NE(scroll, nullptr);
        // Makes the editor low enough for its sections to overflow. Without that the scroll bar
        // has no range, and the later comparison would hold with 0 on both sides; the ASSERT_GT on
        // the position guards against that.
        editor->resize(editor->width(), 320);
        test::drainEvents();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        const int scrolled = scroll->verticalScrollBar()->value();
        ASSERT_GT(scrolled, 0);
        editor->findChild<QPushButton *>(QStringLiteral("work-filter-watching"))->click();
        test::drainEvents();
        EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
        editor->findChild<QPushButton *>(QStringLiteral("work-filter-watching"))->click();
        test::drainEvents();
        EXPECT_FALSE(applied);  // nothing leaves the editor before apply
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        ASSERT_TRUE(editor->grab().save(dir + QStringLiteral("/work_filter_editor_%1.png").arg(dark ? "dark" : "light")));
        editor->findChild<QPushButton *>(QStringLiteral("work-filter-apply"))->click();
        test::drainEvents();
        ASSERT_TRUE(applied);
        // The "me" chip writes the word "me" and not the id "me-id", so the stored condition means
        // whoever is looking at the list.
        EXPECT_EQ(applied->assignees, (QStringList{"me", "z1"}));
        EXPECT_EQ(applied->statuses, QStringList{"doing"});
    }
    AppTheme::applyToApplication(AppTheme::light());
}

TEST(WorkServerSection, PagesSkipDuplicatesResetOnANewPairAndDropLateAnswers) {
    // The number, title and status are the same on every item, since the section tells items apart
    // by id.
    const auto page = [](std::initializer_list<const char *> ids, std::optional<QString> next) {
        WorkQueryPage p;
        for (const char *id : ids) p.items.append(item(QString::fromLatin1(id), 1, QStringLiteral("x"), "s", WorkStatusCategory::notStarted));
        p.nextCursor = std::move(next);
        return p;
    };
    const auto ids = [](const WorkServerSection &s) {
        QStringList out;
        for (const WorkItemSummary &i : s.items()) out << i.id;
        return out;
    };
    WorkFilter filter;
    WorkSort sort;
    WorkServerSection section;
    // The first call reports a reset even though the filter and sort are both defaults, because
    // the section had no pair to compare with. The second sees the same pair and keeps everything.
    EXPECT_TRUE(section.resetFor(filter, sort));
    EXPECT_FALSE(section.resetFor(filter, sort));
    // begin() hands out a number for the request and the answer has to bring it back. This is how
    // the section tells a current answer from one asked for under an earlier filter. While a
    // request is running there is no second number to be had.
    const std::optional<int> first = section.begin();
    ASSERT_TRUE(first);
    EXPECT_FALSE(section.begin());  // one request at a time
    // The local item and a repeat inside the page are skipped; the cursor is taken.
    EXPECT_TRUE(section.accept(*first, page({"local", "s1", "s2", "s1"}, QStringLiteral("100")), {QStringLiteral("local")}));
    EXPECT_EQ(ids(section), (QStringList{"s1", "s2"}));
    EXPECT_EQ(section.cursor(), QStringLiteral("100"));
    EXPECT_FALSE(section.done());
    // The next page repeats what is loaded: still skipped, and no cursor means done.
    const std::optional<int> second = section.begin();
    EXPECT_TRUE(section.accept(*second, page({"s2", "s3"}, std::nullopt), {}));
    EXPECT_EQ(ids(section), (QStringList{"s1", "s2", "s3"}));
    EXPECT_TRUE(section.done());

    // A page asked for before the filter changed never enters the new section.
    const std::optional<int> late = section.begin();
    filter.text = QStringLiteral("release");
    EXPECT_TRUE(section.resetFor(filter, sort));
    EXPECT_TRUE(ids(section).isEmpty());
    EXPECT_FALSE(section.shown());
    // A reset empties the section but does not forget the request in flight, so loading() stays
    // true until its answer comes. That answer is refused by accept(), adds nothing, and still
    // ends the loading, which lets the next begin() succeed.
    EXPECT_TRUE(section.loading());  // the old request still runs
    EXPECT_FALSE(section.accept(*late, page({"old"}, std::nullopt), {}));
    EXPECT_TRUE(ids(section).isEmpty());
    EXPECT_FALSE(section.loading());
    // A new sort resets too; a failure keeps the loaded items and offers the page again.
    const std::optional<int> next = section.begin();
    EXPECT_TRUE(section.accept(*next, page({"n1"}, QStringLiteral("1")), {}));
    const std::optional<int> failing = section.begin();
    // A failure has to be reported for the request to end; without it begin() would go on
    // refusing. The loaded "n1" stays, and the next begin() offers the page again.
    section.failed(*failing);
    EXPECT_EQ(ids(section), QStringList{"n1"});
    EXPECT_TRUE(section.begin());
    sort.keys = {WorkSortKey{QStringLiteral("title"), false}};
    EXPECT_TRUE(section.resetFor(filter, sort));
    EXPECT_TRUE(ids(section).isEmpty());
}

TEST_F(WorkListTabTest, CommandKeysActOnTheSelectedRowAndTheTitleDialogChecksItsText) {
    auto c = container();
    TabHost shown(*c, 900);
    WorkListTab *tab = shown.tab;
    WorkListView *view = tab->view();
    // The container has no items, so the lines are handed to the tab's view directly and the
    // commands have rows to act on.
    view->setLines(lines(), QStringLiteral("ENG"), config(), {});
    QStringList events;
    // The commands all write to one list, so the checks below cover their order as well as their
    // number.
    QObject::connect(view, &WorkListView::editTitleRequested, [&](const QString &id) { events << "E " + id; });
    QObject::connect(view, &WorkListView::assignRequested, [&](const QString &id) { events << "A " + id; });
    QObject::connect(view, &WorkListView::statusRequested, [&](const QString &id) { events << "S " + id; });
    QObject::connect(view, &WorkListView::searchRequested, [&] { events << "/"; });
    view->setFocus();
    // Nothing selected: the letters do nothing.
    QTest::keyClick(view, Qt::Key_E);
    EXPECT_TRUE(events.isEmpty());
    QTest::keyClick(view, Qt::Key_J);  // i1
    QTest::keyClick(view, Qt::Key_J);  // i2
    for (const Qt::Key key : {Qt::Key_A, Qt::Key_S}) QTest::keyClick(view, key);
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);  // a chord is not the command
    QTest::keyClick(view, Qt::Key_Slash);
    // The log holds A and S once each, for i2, the second row J reached. Ctrl+S added nothing, and
    // the slash asks for the search with no item attached.
    EXPECT_EQ(events, (QStringList{"A i2", "S i2", "/"}));

    // The search field keeps its letters: the commands live in the list.
    auto *search = tab->findChild<QLineEdit *>(QStringLiteral("work-list-search"));
    search->setFocus();
    // Each of these characters is a command in the list. They have to end up in the field as text
    // while the log stays at three entries.
    QTest::keyClicks(search, QStringLiteral("jkes/"));
    EXPECT_EQ(search->text(), QStringLiteral("jkes/"));
    EXPECT_EQ(events.size(), 3);

    // E opens the title dialog with the title; blank or unchanged writes nothing.
    view->setFocus();
    // i2 is still selected from before, so E adds a fourth entry and the dialog is about that
    // item.
    QTest::keyClick(view, Qt::Key_E);
    ASSERT_EQ(events.size(), 4);
    QDialog *dialog = nullptr;
    // The dialog is a window of its own, so it is looked for among the top-level widgets by object
    // name, and waited for in case it opens from the event loop.
    ASSERT_TRUE(test::processUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("work-edit-title-dialog") && w->isVisible()) dialog = static_cast<QDialog *>(w);
        return dialog != nullptr;
    }));
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("work-edit-title"));
    auto *save = dialog->findChild<QPushButton *>(QStringLiteral("work-edit-title-save"));
    ASSERT_TRUE(field && save);
    EXPECT_EQ(field->text(), QStringLiteral("Write the release notes"));
    EXPECT_EQ(field->maxLength(), 255);
    // An unchanged title leaves Save enabled, and three spaces disable it: the button follows
    // whether the text is blank, not whether it differs.
    EXPECT_TRUE(save->isEnabled());
    field->setText(QStringLiteral("   "));
    EXPECT_FALSE(save->isEnabled());
    field->setText(QStringLiteral("  Renamed  "));
    EXPECT_TRUE(save->isEnabled());
    // Closes the dialog without saving, so it does not outlive the tab that opened it.
    dialog->reject();
    test::drainEvents();
}

TEST(WorkFilterEditorRules, SprintAndFixVersionAreSingleChoicesOfOpenOnes) {
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    host.resize(900, 700);
    host.show();
    const auto sprint = [](const char *id, const char *name, const char *state) {
        Sprint s;
        s.id = QString::fromLatin1(id);
        s.name = QString::fromLatin1(name);
        // The state is parsed from its stored word, as with data read from outside, so the parser
        // is exercised along with the editor.
        s.state = parseSprintState(Json(state));
        return s;
    };
    const auto release = [](const char *id, const char *name, const char *status) {
        Release r;
        r.id = QString::fromLatin1(id);
        r.name = QString::fromLatin1(name);
        r.status = parseReleaseStatus(Json(status));
        return r;
    };
    // The inputs are taken by value, so each block below opens its editor from an untouched copy
    // of `in`.
    const auto open = [&](WorkFilterEditorInputs in, std::optional<WorkFilter> &applied) {
        return showWorkFilterEditor(&host, std::move(in), [&applied](WorkFilter f) { applied = f; });
    };
    const auto find = [](QWidget *editor, const char *suffix) {
        return editor->findChild<QPushButton *>(QStringLiteral("work-filter-") + QLatin1String(suffix));
    };
    WorkFilterEditorInputs in;
    in.project = Project{};
    in.project->sprintsEnabled = true;
    in.project->releasesEnabled = true;
    in.sprints = {sprint("sp1", "Sprint 1", "completed"), sprint("sp2", "Sprint 2", "active")};
    in.releases = {release("r1", "1.0", "released"), release("r2", "2.0 & more", "unreleased")};
    in.filter.sprint = QStringLiteral("sp1");  // a completed sprint: no chip, but kept
    {
        std::optional<WorkFilter> applied;
        WorkFilterEditor *editor = open(in, applied);
        EXPECT_EQ(find(editor, "sprint-sp1"), nullptr);
        EXPECT_EQ(find(editor, "release-r1"), nullptr);
        ASSERT_TRUE(find(editor, "sprint-sp2") && find(editor, "release-r2") && find(editor, "sprint-active"));
        EXPECT_FALSE(find(editor, "sprint-active")->isChecked());
        // Qt reads a single ampersand in a button's text as the mark of a shortcut letter, so the
        // name "2.0 & more" needs a doubled one to show as typed.
        EXPECT_EQ(find(editor, "release-r2")->text(), QStringLiteral("2.0 && more"));
        find(editor, "release-r2")->click();
        test::drainEvents();
        editor->findChild<QPushButton *>(QStringLiteral("work-filter-apply"))->click();
        test::drainEvents();
        ASSERT_TRUE(applied);
        // The completed sprint has no chip to show it, yet pressing a release chip and applying
        // must not drop it. An editor that rebuilt the filter from its chips would lose it here.
        EXPECT_EQ(applied->sprint, QStringLiteral("sp1"));
        EXPECT_EQ(applied->release, QStringLiteral("r2"));
    }
    {
        // Pressing the active-sprint chip twice leaves no sprint condition.
        std::optional<WorkFilter> applied;
        WorkFilterEditor *editor = open(in, applied);
        // The sprint is a single choice, so the first press replaces the stored "sp1" with the
        // active-sprint condition. The second press clears the field altogether and does not bring
        // "sp1" back.
        find(editor, "sprint-active")->click();
        test::drainEvents();
        EXPECT_TRUE(find(editor, "sprint-active")->isChecked());
        find(editor, "sprint-active")->click();
        test::drainEvents();
        editor->findChild<QPushButton *>(QStringLiteral("work-filter-apply"))->click();
        test::drainEvents();
        ASSERT_TRUE(applied);
        EXPECT_FALSE(applied->sprint);
    }
    {
        // Without sprints and releases enabled: no such sections.
        in.project->sprintsEnabled = false;
        in.project->releasesEnabled = false;
        std::optional<WorkFilter> applied;
        WorkFilterEditor *editor = open(in, applied);
        EXPECT_EQ(find(editor, "sprint-active"), nullptr);
        EXPECT_EQ(find(editor, "release-none"), nullptr);
        editor->reject();
        test::drainEvents();
    }
}

TEST(WorkViewBarRules, FormSearchWidthAndSortChoices) {
    // The second argument is the width at which the bar last turned out too narrow, or nothing.
    // Without one the limit is 640, which itself is not compact.
    EXPECT_TRUE(workViewBarIsCompact(639.9, std::nullopt));
    EXPECT_FALSE(workViewBarIsCompact(640, std::nullopt));
    // Squeezed once at 700: compact up to 700, wide again above it.
    EXPECT_TRUE(workViewBarIsCompact(700, 700.0));
    EXPECT_FALSE(workViewBarIsCompact(700.5, 700.0));
    // The field gets what is left of the width, up to 280 and not below 0: 900 - 500 - 150 gives
    // 250, 900 - 500 - 50 gives 350 and is cut to 280, and 600 - 500 - 150 gives -50 and becomes
    // 0.
    EXPECT_DOUBLE_EQ(workViewBarSearchWidth(900, 500, 150), 250);
    EXPECT_DOUBLE_EQ(workViewBarSearchWidth(900, 500, 50), 280);
    EXPECT_DOUBLE_EQ(workViewBarSearchWidth(600, 500, 150), 0);

    const WorkSort byUpdated{{WorkSortKey{QStringLiteral("updated_at"), true}}};
    // Choosing "rank" gives the plain ascending rank order, whatever was set before. The next
    // check shows that this holds even when rank is the current field and marked descending.
    EXPECT_EQ(workSortChoice(byUpdated, QStringLiteral("rank")), WorkSort::rank());
    EXPECT_EQ(workSortChoice(WorkSort{{WorkSortKey{QStringLiteral("rank"), true}}}, QStringLiteral("rank")),
              WorkSort::rank());
    // Choosing the field already in use turns its direction round, here from descending to
    // ascending.
    EXPECT_EQ(workSortChoice(byUpdated, QStringLiteral("updated_at")),
              (WorkSort{{WorkSortKey{QStringLiteral("updated_at"), false}}}));
    // A newly chosen field starts ascending, unless it is named in the optional third argument, as
    // "updated_at" is in the next check; then it starts descending.
    EXPECT_EQ(workSortChoice(WorkSort::rank(), QStringLiteral("title")),
              (WorkSort{{WorkSortKey{QStringLiteral("title"), false}}}));
    EXPECT_EQ(workSortChoice(WorkSort::rank(), QStringLiteral("updated_at"), {QStringLiteral("updated_at")}),
              byUpdated);

    // With no project known yet the full set of 11 fields is offered. A known project drops the
    // sprint and release fields until it has those features turned on.
    EXPECT_EQ(workListSortFieldsFor(std::nullopt).size(), 11);
    Project plain;
    EXPECT_FALSE(workListSortFieldsFor(plain).contains(QStringLiteral("sprint")));
    EXPECT_FALSE(workListSortFieldsFor(plain).contains(QStringLiteral("fix_release")));
    plain.sprintsEnabled = true;
    // "sprint" comes back at its own place, index 5, and not at the end of the list.
    EXPECT_EQ(workListSortFieldsFor(plain).indexOf(QStringLiteral("sprint")), 5);
}

// Drops onto groups: the field of the group, or the refusal and its toast.
TEST(WorkGroupDropRules, GroupsChangeTheirFieldOrSayWhyNot) {
    const AppLocalizations l(QStringLiteral("en"));
    ProjectConfig c;
    c.projectId = "p1";
    c.types = {{"task", "Task"}, {"bug", "Bug"}};
    // Tasks use workflow w1 and bugs w2. Both workflows have a not-started status, so a group can
    // cover statuses that the dragged item cannot take.
    c.projectTypes = {{"task", "w1", 0}, {"bug", "w2", 1}};
    c.workflows = {{"w1", false}, {"w2", true}};
    const auto status = [](const char *id, const char *workflow, const char *name, WorkStatusCategory category) {
        WorkflowStatus st;
        st.id = id;
        st.workflowId = workflow;
        st.name = name;
        st.category = category;
        return st;
    };
    c.statuses = {status("todo", "w1", "To do", WorkStatusCategory::notStarted),
                  status("doing", "w1", "In progress", WorkStatusCategory::started),
                  status("done", "w1", "Done", WorkStatusCategory::done),
                  status("open", "w2", "Open", WorkStatusCategory::notStarted),
                  status("triage", "w2", "Triage", WorkStatusCategory::notStarted)};
    // Moving to "done" in w1 asks for the assignee, a field the task below does not have. The last
    // check of this test depends on it.
    c.transitions = {{"w1", std::nullopt, "done", {"assignee"}, false}};
    WorkItemSummary task = item("i1", 1, "t", "todo", WorkStatusCategory::notStarted);
    task.typeId = "task";
    // Custom values are written as a whole object, so "keep" is here to show that a change to
    // "risk" carries the other values along.
    task.custom = Json::parse(R"({"risk": "high", "keep": 1})");
    Sprint finished;
    finished.id = "s-old";
    finished.state = SprintState::completed;
    const auto group = [](const char *by, WorkGroupValue value, QStringList statusIds = {}) {
        WorkItemGroup g;
        g.by = QString::fromLatin1(by);
        g.value = std::move(value);
        g.statusIds = std::move(statusIds);
        return g;
    };
    // Turns either kind of answer into text, a refusal as its message and a change as its JSON, so
    // one table can hold both. The JSON is compared as text, so the order of keys counts: "risk"
    // stays before "keep", as on the item.
    const auto fields = [&](const WorkItemGroup &g, bool guest = false) -> std::string {
        const WorkGroupDrop answer = workGroupDrop(task, g, c, guest, false, std::nullopt, {finished});
        if (const auto *refused = std::get_if<WorkGroupDropRefused>(&answer))
            return "refused: " + workGroupDropRefusalText(l, *refused, task, c).toStdString();
        return std::get<WorkGroupDropChange>(answer).fields.dump();
    };
    // The status cases turn on the workflow. A group with value "open" and statuses {"open",
    // "doing"} gives "doing", as "open" belongs to w2 and the task is in w1. A group with just
    // "triage" has nothing for a task and is refused. Dropping on a value the item already has
    // gives an empty change and not a refusal, and so does a guest's drop in an ungrouped list.
    const struct {
        const char *name;
        WorkItemGroup group;
        bool guest;
        std::string expected;
    } cases[] = {
        {"ungrouped", group("", std::monostate{}), true, "{}"},
        {"guests never move items", group("priority", WorkPriority::high), true,
         "refused: " + workErrorText(l, WorkError(WorkErrorCode::guestField)).toStdString()},
        {"priority", group("priority", WorkPriority::high), false, R"({"priority":"high"})"},
        {"the no-priority group", group("priority", std::monostate{}), false, "{}"},
        {"assignee", group("assignee", QStringLiteral("u2")), false, R"({"assignee_id":"u2"})"},
        {"a completed sprint", group("sprint", QStringLiteral("s-old")), false,
         "refused: " + workErrorText(l, WorkError(WorkErrorCode::sprintCompleted)).toStdString()},
        {"no sprint clears nothing already clear", group("sprint", std::monostate{}), false, "{}"},
        {"an unknown sprint id is still written", group("sprint", QStringLiteral("s-new")), false,
         R"({"sprint_id":"s-new"})"},
        {"type", group("type", QStringLiteral("bug")), false,
         "refused: Dragging doesn't change an item's type. Open the item to change it."},
        {"a status of the item's workflow among the group's", group("status", QStringLiteral("open"), {"open", "doing"}),
         false, R"({"status_id":"doing"})"},
        {"a status outside the workflow", group("status", QStringLiteral("triage"), {"triage"}), false,
         "refused: Task items can't use the status Triage."},
        {"the item's own status", group("status", QStringLiteral("todo"), {"todo"}), false, "{}"},
        {"a custom value", group("cf:risk", Json("low")), false, R"({"custom":{"risk":"low","keep":1}})"},
        {"the no-value custom group removes it", group("cf:risk", std::monostate{}), false, R"({"custom":{"keep":1}})"},
    };
    for (const auto &c2 : cases) {
        // The helper runs the same line for each case, so the name is attached to any failure to
        // tell which one it was.
        SCOPED_TRACE(c2.name);
        EXPECT_EQ(fields(c2.group, c2.guest), c2.expected);
    }
    // A status that needs fields answers the change with its check: the tab asks for them.
    const WorkGroupDrop done = workGroupDrop(task, group("status", QStringLiteral("done"), {"done"}), c, false, false,
                                             std::nullopt, {});
    const auto &change = std::get<WorkGroupDropChange>(done);
    // A missing field is not a refusal: the answer is still a change, and its status part carries
    // the check that says what is wanted.
    ASSERT_TRUE(change.status);
    EXPECT_TRUE(std::holds_alternative<TransitionNeedsFields>(change.status->check));
}

// Column cells: which columns have one, and the texts custom values show.
TEST_F(WorkListTabTest, ColumnCellsAndCustomValueTexts) {
    EXPECT_FALSE(workListColumnWidth(QStringLiteral("estimate"), false));  // no scale: no cell at all
    EXPECT_EQ(workListColumnWidth(QStringLiteral("estimate"), true), 48);
    EXPECT_EQ(workListColumnWidth(QStringLiteral("cf:gone"), true), 120);  // a deleted field: an empty cell
    // A type has no cell of its own even with the column turned on, which is a different thing
    // from the deleted custom field above, whose cell keeps its width and stays empty.
    EXPECT_FALSE(workListColumnWidth(QStringLiteral("type"), true));
    // Priority ranks before custom fields and custom fields before labels; together the two checks
    // fix the relative order of the three.
    EXPECT_LT(workListColumnDropRank(QStringLiteral("priority")), workListColumnDropRank(QStringLiteral("cf:x")));
    EXPECT_LT(workListColumnDropRank(QStringLiteral("cf:x")), workListColumnDropRank(QStringLiteral("labels")));
    // The result follows the first list, the columns in their proper order, and not the order in
    // which they were turned on: {"assignee", "type"} with "priority" added becomes type,
    // priority, assignee.
    EXPECT_EQ(workToggledColumns({"type", "priority", "assignee"}, {"assignee", "type"}, "priority"),
              QStringList({"type", "priority", "assignee"}));
    // Turning "type" off leaves "old", which is not among the columns on offer, so it is dropped
    // as well and nothing remains.
    EXPECT_EQ(workToggledColumns({"type", "priority"}, {"type", "old"}, "type"), QStringList());

    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    const AppFormats f = AppFormats::of(&host);
    ProjectConfig c = config();
    const auto field = [](const char *id, CustomFieldKind kind) {
        CustomFieldDef d;
        d.id = id;
        d.name = id;
        d.kind = kind;
        return d;
    };
    c.fields = {field("done", CustomFieldKind::checkbox), field("size", CustomFieldKind::number),
                field("team", CustomFieldKind::singleSelect), field("people", CustomFieldKind::multiMember)};
    // Index 2 is "team", the single-select field; its stored value is an option's id, and the text
    // shown is the option's name.
    c.fields[2].options = {{"o1", "Platform", std::nullopt}};
    MemberMap members;
    MemberProfile ada;
    ada.displayName = QStringLiteral("Ada");
    members.insert(QStringLiteral("u1"), ada);
    Json custom = Json::parse(R"({"done": true, "size": 2.345, "team": "o1", "people": ["u1"]})");
    // Adds the id that marks a deleted user. It has no entry in the member map and still has to
    // read "Deleted user" and not vanish from the list of names.
    custom["people"].push_back(kDeletedUserId.toStdString());
    // An empty text is expected where there is nothing to say: an unticked checkbox, an option id
    // that no longer exists ("o9") and a value whose field is gone from the config. The number
    // 2.345 is rounded to two decimals.
    const struct {
        const char *field;
        Json value;
        QString expected;
    } cases[] = {
        {"done", custom, QStringLiteral("Yes")},
        {"done", Json::parse(R"({"done": false})"), QString()},
        {"size", custom, QStringLiteral("2.35")},
        {"team", custom, QStringLiteral("Platform")},
        {"team", Json::parse(R"({"team": "o9"})"), QString()},
        {"people", custom, QStringLiteral("Ada and Deleted user")},
        {"gone", Json::parse(R"({"gone": "x"})"), QString()},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.field);
        EXPECT_EQ(workListCustomValueText(f, &c, QString::fromLatin1(k.field), k.value, members), k.expected);
    }
}

// A drop inside its group shows at once: the row at its spot with the planned rank, the rest in
// their order, the selection kept.
TEST_F(WorkListTabTest, ADropInItsGroupShowsTheRowAtItsSpotAtOnce) {
    // Rank writes are taken and answered as done.
    class Reranking final : public ForwardingItemRepository {
    public:
        // Holds one entry for each call and not for each item, so its size tells how many writes a
        // drop made.
        QList<QList<RankedItem>> calls;
        QCoro::Task<WorkRerankResult> rerankMany(QList<RankedItem> moves) override {
            calls << moves;
            WorkRerankResult done;
            done.applied = moves;
            co_return done;
        }
    };
    // Kept under its own type so that the recorded calls can be read after the drop; the container
    // gets the same object through the interface.
    auto repository = std::make_shared<Reranking>();
    std::vector<ProviderOverride> o;
    o.push_back(projectRepositoryProvider.overrideWithValue(
        std::shared_ptr<ProjectRepository>(std::make_shared<NoProjectsRepository>())));
    o.push_back(workItemRepositoryProvider.overrideWithValue(std::shared_ptr<WorkItemRepository>(repository)));
    // Online, unlike in container(), so the drop's ranks can go to the repository.
    o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::online));
    o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
    ProviderContainer c(std::move(o));
    TabHost shown(c, 900);
    // Lets the tab's first load come through before the test sets its own lines, which that load
    // could otherwise replace.
    test::drainEvents();
    WorkListView *view = shown.tab->view();
    QList<WorkListLine> one;
    WorkListLine header;
    header.header = true;
    header.title = QStringLiteral("To do");
    header.group = 0;
    one << header;
    // The ranks come out as "a1", "a2" and "a3", already in the order of the rows, so moving i3 to
    // the front needs a rank that sorts before "a1".
    for (const auto &[id, n] : {std::pair{"i1", 1}, std::pair{"i2", 2}, std::pair{"i3", 3}}) {
        WorkListLine row;
        row.item = item(QString::fromLatin1(id), n, QStringLiteral("Row %1").arg(n), QStringLiteral("todo"),
                        WorkStatusCategory::notStarted);
        row.group = 0;
        one << row;
    }
    view->setLines(one, QStringLiteral("ENG"), std::nullopt, {});
    view->selectItem(QStringLiteral("i2"));
    shown.tab->dropItem(QStringLiteral("i3"), 1);  // before ENG-1
    // Everything up to the next drain is read before any event is processed, so the new order has
    // to come from dropItem() itself and not from an answer of the repository.
    QStringList order;
    for (const WorkListLine &line : view->lines())
        if (!line.header) order << line.item.id;
    EXPECT_EQ(order, (QStringList{"i3", "i1", "i2"}));
    ASSERT_EQ(view->lines().size(), 4);
    EXPECT_TRUE(view->lines()[0].header);
    EXPECT_LT(view->lines()[1].item.rank, view->lines()[2].item.rank);
    // The selection follows the item and not the line: i2 was at 2 and is at 3 once i3 stands
    // above it.
    EXPECT_EQ(view->selectedRow(), 3);  // ENG-2, one line lower now
    test::drainEvents();
    // The drop's ranks went in one write.
    ASSERT_EQ(repository->calls.size(), 1);
    EXPECT_EQ(repository->calls[0].first().id, QStringLiteral("i3"));
}

// A drop into another group shows at once: the row where it lands with the group's value and
// both headers counting it, the same lines the database's answer then gives.
TEST_F(WorkListTabTest, ADropIntoAnotherGroupShowsAtOnceWhatTheAnswerShows) {
    test::BenchOrgDb store([](local_db::OrgDatabase &db) { return test::seedBenchEngProject(db, 24); });
    ProviderContainer c(test::benchWorkOverrides(store));
    // The grouping is set before the tab exists, so its first lines are already grouped by
    // priority.
    c.read(workViewStateProvider(WorkViewKey{QStringLiteral("p-00"), WorkViewKind::list, std::nullopt}))
        ->setGroupBy(QStringLiteral("priority"));
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    auto *tab = new WorkListTab(c, QStringLiteral("c-00"), QStringLiteral("p-00"), &host);
    host.resize(1000, 600);
    tab->resize(1000, 600);
    host.show();
    WorkListView *view = tab->view();
    // The project is seeded with 24 items, so more than 24 lines means that the items are there
    // along with at least one header.
    ASSERT_TRUE(test::processUntil([&] { return view->lines().size() > 24 && view->lines().first().header; }));
    // Writes each line as text, headers with their count and rows with id and priority, so the
    // state right after the drop and the state after the database's answer can be compared whole.
    const auto shown = [view] {
        QStringList out;
        for (const WorkListLine &line : view->lines())
            out << (line.header ? QStringLiteral("# %1 %2").arg(line.title).arg(line.count)
                                : line.item.id + QLatin1Char(' ') + wireName(line.item.priority));
        return out;
    };
    // A copy from before the drop. The expectations below are worked out from it, while
    // view->lines() gives the state after.
    const QList<WorkListLine> lines = view->lines();
    int second = -1;
    for (int i = 1; i < lines.size() && second < 0; ++i)
        if (lines[i].header) second = i;
    // The second header has to be at index 3 or later for the first group to have the two rows
    // that the next step counts on.
    ASSERT_GT(second, 2);
    // The first group's second row, dropped where its rank already sorts among the next group's
    // rows (so only its value is written).
    const WorkItemSummary moving = lines[2].item;
    int spot = second + 1;
    while (spot < lines.size() && !lines[spot].header && lines[spot].item.rank < moving.rank) ++spot;
    const int firstCount = lines[0].count, secondCount = lines[second].count;
    tab->dropItem(moving.id, spot);
    const QStringList atOnce = shown();
    ASSERT_EQ(view->lines().size(), lines.size());
    EXPECT_EQ(view->lines()[0].count, firstCount - 1);
    // Taking the row out of the first group moves everything below it up by one. With the second
    // header at 5 and the drop before 8, the header is found at 4 and the row at 7 afterwards.
    EXPECT_EQ(view->lines()[second - 1].count, secondCount + 1);
    EXPECT_EQ(view->lines()[spot - 1].item.id, moving.id);
    // The expected priority is read from a row that was already in the target group, so the test
    // does not depend on which priority the seeded data puts there.
    EXPECT_EQ(view->lines()[spot - 1].item.priority, lines[second + 1].item.priority);
    // The database's answer: the stored value read back and the list built again from it.
    const auto stored = c.read(workItemRepositoryProvider)->watchItemsByIds({moving.id}, false);
    // Waits until the stored item itself has the new priority. Comparing earlier could pass on the
    // lines shown at once, before the database had answered.
    ASSERT_TRUE(test::processUntil([&] {
        return stored->hasItems() && !stored->items().isEmpty() &&
               stored->items().first().priority == lines[second + 1].item.priority;
    }));
    test::drainEvents();
    EXPECT_EQ(shown(), atOnce);
    // Deletes the tab by hand so that the events it leaves behind are drained while the container
    // and the store still exist.
    delete tab;
    test::drainEvents();
}

// Rows open items through the tab's own host: inside another host (the shell's) the card shows
// there and steps through the list's rows, and the list's selection follows it; alone, the tab
// shows the card over itself.
TEST_F(WorkListTabTest, RowsOpenThroughTheTabsOwnHostAndTheSelectionFollowsTheCard) {
    // One container serves both blocks, and each block's window is gone before the next one opens,
    // so no card is carried over.
    auto c = container();
    {
        TabHost shown(*c, 900);
        // Created on the window around the tab, so it stands for a surrounding shell. The second
        // block leaves it out and is otherwise set up the same way.
        auto *outer = new ItemCardHost(*c, &shown.host, {});
        WorkListView *view = shown.tab->view();
        test::drainEvents();
        // The tab shows its empty state (no items on this device): the rows are given to the view.
        view->setLines(lines(), QStringLiteral("ENG"), config(), {});
        // The tab keeps its list hidden while it has no items, so the view is placed and shown by
        // hand; a hidden view would have no rows to click.
        view->setGeometry(0, 40, 900, 400);
        view->show();
        ASSERT_TRUE(test::processUntil([&] { return view->rowRect("i1").isValid(); }));
        auto *own = ItemOverlayHost::maybeOf(view);
        ASSERT_NE(own, nullptr);
        EXPECT_NE(own, outer);  // the tab's own is found first
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->rowRect("i1").center());
        ASSERT_EQ(outer->itemId(), std::optional<QString>(QStringLiteral("i1")));
        EXPECT_EQ(outer->scrim()->parentWidget(), &shown.host);
        // With a host further out, the tab's own host passes the item on and makes no card of its
        // own.
        EXPECT_EQ(shown.tab->findChild<ItemCardHost *>(), nullptr);
        EXPECT_EQ(view->selectedRow(), 1);
        // Stepping in the card goes over the header to ENG-3, and the selection goes along.
        outer->step(1);
        outer->step(1);
        EXPECT_EQ(outer->itemId(), std::optional<QString>(QStringLiteral("i3")));
        EXPECT_EQ(view->selectedRow(), 4);
        outer->step(1);  // the last row: no wrap
        EXPECT_EQ(outer->itemId(), std::optional<QString>(QStringLiteral("i3")));
        // Closing leaves the selection where the card was.
        outer->close();
        EXPECT_EQ(view->selectedRow(), 4);
    }
    {
        TabHost shown(*c, 900);
        WorkListView *view = shown.tab->view();
        test::drainEvents();
        // The tab shows its empty state (no items on this device): the rows are given to the view.
        view->setLines(lines(), QStringLiteral("ENG"), config(), {});
        view->setGeometry(0, 40, 900, 400);
        view->show();
        ASSERT_TRUE(test::processUntil([&] { return view->rowRect("i2").isValid(); }));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->rowRect("i2").center());
        // With no host around it the tab makes the card host itself, as its own child, once a row
        // is opened.
        auto *card = shown.tab->findChild<ItemCardHost *>();
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->itemId(), std::optional<QString>(QStringLiteral("i2")));
        EXPECT_EQ(card->scrim()->parentWidget(), shown.tab);
        // A lookup from inside the card finds the same host as one from the list, so links opened
        // within the card go the same way as rows do.
        EXPECT_EQ(ItemOverlayHost::maybeOf(view), ItemOverlayHost::maybeOf(card->card()));
        // The card is modal for the reader as for the mouse: it reads as a dialog, and the rows
        // under its scrim offer no press.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(card->card())->role(), QAccessible::Dialog);
        EXPECT_FALSE(view->isEnabled());
        EXPECT_TRUE(liveUnderCovers(shown.tab).isEmpty());
        QAccessibleInterface *rows = QAccessible::queryAccessibleInterface(view);
        // The rows may still be listed for the reader, but while the card covers them none may
        // offer an action. The null checks allow for a view or child that has no accessible
        // interface at that moment.
        for (int i = 0; rows && i < rows->childCount(); ++i) {
            QAccessibleInterface *part = rows->child(i);
            if (part && part->actionInterface()) {
                EXPECT_TRUE(part->actionInterface()->actionNames().isEmpty()) << part->text(QAccessible::Name).toStdString();
            }
        }
        card->step(-1);
        EXPECT_EQ(view->selectedRow(), 1);
        card->close();
        test::drainEvents();
        EXPECT_TRUE(view->isEnabled()) << "the list stays disabled once the card is closed";
    }
}

}  // namespace
}  // namespace vantery::projects
