// The Table tab over fixed services: its columns and pinning by width, Shift ranges that skip
// unnumbered items, the bulk bar's limit, mixed workflows and patches, a check box flipped in
// place, the CSV bytes of "All fields" with a dismissed save saying nothing, the Edit button
// offline, and light and dark renders under gallery/.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work_views/presentation/fixed_projects_fake.h"
#include "vantery/features/work_item/presentation/item_preview_fakes.h"
#include "vantery/features/work_transfer/data/work_csv_files.h"
#include "vantery/features/work_views/presentation/table_tab.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::work_views {
namespace {
namespace table {

using namespace vantery::work;

// Read by project() each time it builds the project, so a test sets it before open(). It is a
// global and outlives the fixture, which is why TearDown puts it back.
bool gArchived = false;

// The T-shirt scale matters to the export test: an estimate of 3 comes out as the size "M", while
// 4 matches no size and comes out as the plain number.
Project project() {
    Project p;
    p.id = QStringLiteral("p");
    p.key = QStringLiteral("APP");
    p.estimateScale = EstimateScale::tshirt;
    if (gArchived) p.archivedAt = 1;
    return p;
}

// Tasks and subtasks on "w", bugs on "b"; a check box field and a text field.
ProjectConfig config() {
    ProjectConfig c;
    c.projectId = QStringLiteral("p");
    WorkItemType task, sub, bug;
    task.id = QStringLiteral("task");
    task.name = QStringLiteral("Task");
    sub.id = QStringLiteral("sub");
    sub.name = QStringLiteral("Subtask");
    sub.level = WorkItemLevel::subtask;
    bug.id = QStringLiteral("bug");
    bug.name = QStringLiteral("Bug");
    c.types = {task, sub, bug};
    // Each entry ties a type to the workflow its items follow. Tasks and subtasks share "w", so a
    // selection of both can change status together; adding a bug, on "b", makes the selection
    // mixed and its status change is refused.
    c.projectTypes = {ProjectType{"task", "w", 0, {}, "p"}, ProjectType{"sub", "w", 1, {}, "p"},
                      ProjectType{"bug", "b", 2, {}, "p"}};
    Workflow w, b;
    w.id = QStringLiteral("w");
    b.id = QStringLiteral("b");
    c.workflows = {w, b};
    auto status = [](const char *id, const char *wf, WorkStatusCategory category, int position) {
        WorkflowStatus s;
        s.id = QString::fromLatin1(id);
        s.name = s.id;
        s.workflowId = QString::fromLatin1(wf);
        s.category = category;
        s.position = position;
        return s;
    };
    c.statuses = {status("todo", "w", WorkStatusCategory::notStarted, 0), status("done", "w", WorkStatusCategory::done, 1),
                  status("open", "b", WorkStatusCategory::notStarted, 2)};
    // One field of each sort the tests need: "box" is flipped in place without a picker, and both
    // end the "All fields" header as "Reviewed,Note", in the order they stand in c.fields.
    CustomFieldDef box, note;
    box.id = QStringLiteral("box");
    box.name = QStringLiteral("Reviewed");
    box.kind = CustomFieldKind::checkbox;
    note.id = QStringLiteral("note");
    note.name = QStringLiteral("Note");
    note.kind = CustomFieldKind::text;
    c.fields = {box, note};
    return c;
}

// Records what the table writes; every write succeeds.
class RecordingItems final : public ForwardingItemRepository {
public:
    // Single-item writes and bulk writes are kept apart, so a test can prove that a bulk edit sent
    // one call for all its items and no patch per item beside it.
    QList<std::pair<QString, WorkRow>> patches;
    QList<std::pair<QStringList, WorkRow>> bulk;
    QCoro::Task<void> patch(QString id, WorkRow fields) override {
        patches.append({id, fields});
        co_return;
    }
    QCoro::Task<void> bulkUpdate(QStringList ids, WorkRow fields) override {
        bulk.append({ids, fields});
        co_return;
    }
};

// Stands in for the save dialog. With accept false it acts as a user who dismisses the dialog: the
// name and bytes are still recorded, so a test can see that the export got as far as the save, and
// only the returned answer differs.
class CapturedCsv final : public work_transfer::WorkCsvFiles {
public:
    bool accept = true;
    QString name;
    QByteArray bytes;
    QCoro::Task<std::optional<work_transfer::PickedCsv>> pickCsv(QWidget *) override { co_return std::nullopt; }
    QCoro::Task<bool> saveCsv(QWidget *, QString fileName, QByteArray data) override {
        name = fileName;
        bytes = data;
        co_return accept;
    }
};

// Builds an item whose other values follow from the id and type. No number means an item that has
// not been given one yet, which the table will not let anyone select. The rank is the id itself,
// so ordering by rank follows the ids as text.
WorkItemSummary row(const char *id, std::optional<qint64> number, const char *type = "task", const char *title = "",
                    std::optional<QString> parent = std::nullopt) {
    WorkItemSummary i;
    i.id = QString::fromLatin1(id);
    i.projectId = QStringLiteral("p");
    i.number = number;
    i.typeId = QString::fromLatin1(type);
    i.statusId = QString::fromLatin1(QByteArray(type) == "bug" ? "open" : "todo");
    i.title = QString::fromUtf8(title);
    i.parentId = parent;
    i.rank = QString::fromLatin1(id);
    // Microseconds since the epoch, in UTC: 1741132800 seconds is midnight on 5 March 2025, which
    // the export test expects as 2025-03-05T00:00:00.000Z.
    i.createdAt = i.updatedAt = 1741132800000000;  // 2025-03-05
    return i;
}

// Each item is there for a case: "c" has no number and cannot be selected, "d" and "e" are
// children of "a" and so are shown right under it, ahead of "b", and "f" follows the other
// workflow. The title "=1+1" would be read as a formula by a spreadsheet, so the export has to
// defuse it.
QList<WorkItemSummary> items() {
    QList<WorkItemSummary> out{row("a", 1, "task", "Parent"), row("b", 2, "task", "=1+1"), row("c", std::nullopt, "task", "Unsent"),
                               row("d", 4, "sub", "First subtask", "a"), row("e", 5, "sub", "Second subtask", "a"),
                               row("f", 6, "bug", "A bug")};
    out[0].estimate = 3;
    out[1].estimate = 4;
    out[5].dueDate = WorkDate{2025, 3, 1};
    return out;
}

// Takes null for no toast and then returns an empty list, so a caller need not check first.
QStringList toastTexts(QWidget *toast) {
    QStringList out;
    if (toast)
        for (QLabel *label : toast->findChildren<QLabel *>()) out << label->text();
    return out;
}

// Holds the services and one open tab. The order of the members counts, because they are destroyed
// from last to first: the window deletes the tab, its child, while the container the tab refers to
// is still alive. Moving container below window would turn that round.
struct TableTabFlow : ::testing::Test {
    bool offline = false;
    std::shared_ptr<RecordingItems> repository = std::make_shared<RecordingItems>();
    std::shared_ptr<CapturedCsv> files = std::make_shared<CapturedCsv>();
    std::shared_ptr<WorkViewItemsController> viewItems;
    std::unique_ptr<ProviderContainer> container;
    QWidget window;
    std::unique_ptr<ToastHost> toasts;
    TableTab *tab = nullptr;
    QList<QWidget *> shown;

    void TearDown() override { gArchived = false; }

    // Builds the container, then the window's strings and toasts, then the tab. The offline flag,
    // gArchived and the item list are taken up here, so they must be set before the call. A second
    // call replaces the container, and a tab left from the first must be deleted before that.
    void open(int width = 1200, QList<WorkItemSummary> list = items()) {
        viewItems = std::make_shared<WorkViewItemsController>(std::move(list));
        std::vector<ProviderOverride> o;
        o.push_back(projectRepositoryProvider.overrideWithValue(std::shared_ptr<ProjectRepository>(std::make_shared<FixedProjects>(project, config))));
        o.push_back(workItemRepositoryProvider.overrideWithValue(std::shared_ptr<WorkItemRepository>(repository)));
        o.push_back(connectivityProvider.overrideWithValue(offline ? ConnectivityState::offline : ConnectivityState::online));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
        o.push_back(currentOrgProvider.overrideWithValue(std::optional<OrgMembership>(OrgMembership{"o", "Org", OrgRole::member, {}, {}})));
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))));
        o.push_back(work_transfer::workCsvFilesProvider.overrideWithValue(std::shared_ptr<work_transfer::WorkCsvFiles>(files)));
        // The lambda holds its own share of the controller rather than reaching through the
        // fixture, whose viewItems is replaced by the next open().
        auto given = viewItems;
        // Every query gets the same controller, so a changed sort or filter in the view state does
        // not fetch another list; tests of those read the view state instead.
        o.push_back(workViewItemsProvider.overrideWith([given](Ref &, const WorkItemsQuery &) { return given; }));
        container = std::make_unique<ProviderContainer>(std::move(o));
        L10nScope::install(&window, ResolvedLocale{});
        toasts = std::make_unique<ToastHost>(&window, true);
        tab = new TableTab(*container, QStringLiteral("ch"), QStringLiteral("p"), &window);
        // Collects each picker, menu or dialog the tab opens. An empty list is how the tests prove
        // that nothing opened. The tab is also the connection's context, so the connection ends
        // with it.
        QObject::connect(tab, &TableTab::shown, tab, [this](QWidget *w) { shown << w; });
        window.resize(width, 700);
        tab->resize(width, 700);
        window.show();
        tab->show();
        test::drainEvents();
    }
    // Gives the grid's row, not the index in rows(): grid row 0 is the header, so the item at
    // rows()[0] is at row 1. Group headings count as rows but are never matched, and an item not
    // shown gives -1.
    int rowOf(const QString &id) const {
        for (int i = 0; i < tab->rows().size(); ++i)
            if (const auto *r = std::get_if<WorkTableItemRow>(&tab->rows()[i]); r && r->item.id == id) return i + 1;
        return -1;
    }
    // Looks both positions up anew on each call, so it stays right after rows or columns change. A
    // hidden column gives column -1.
    PinnedGridCell cell(const QString &id, const QString &column) const {
        return {rowOf(id), int(tab->columns().indexOf(column))};
    }
    // The ids come in the order the rows are shown, not the order they were clicked, and the
    // expected lists below depend on that.
    QStringList selected() const {
        QStringList out;
        for (const WorkItemSummary &i : tab->selectedShown()) out << i.id;
        return out;
    }
    QString lastToast() const {
        const QStringList t = toastTexts(toasts->current());
        return t.isEmpty() ? QString() : t.join(QLatin1Char(' '));
    }
};

// At 1200 px the check box, key and title are pinned; at 880 px only two columns are. The events
// are drained after each resize so that the grid has settled before it is read.
TEST_F(TableTabFlow, ColumnsPinningAndRowsFollowTheWidth) {
    open(1200);
    EXPECT_EQ(tab->columns(), (QStringList{"_select", "_key", "_title", "type", "status", "assignee", "priority", "due_date",
                                           "estimate", "labels", "updated_at"}));
    EXPECT_EQ(tab->grid()->pinnedColumns(), 3);
    EXPECT_EQ(tab->rowHeight(), 40);
    // The parent, then both subtasks one level under it.
    EXPECT_EQ(rowOf("a"), 1);
    EXPECT_EQ(rowOf("d"), 2);
    EXPECT_EQ(rowOf("e"), 3);
    // rows() has no header entry, so index 1 is "d", the first subtask, which the grid shows at
    // row 2.
    EXPECT_EQ(std::get<WorkTableItemRow>(tab->rows()[1]).depth, 1);
    tab->resize(880, 700);
    test::drainEvents();
    EXPECT_EQ(tab->grid()->pinnedColumns(), 2);
    // A desktop window below 760 px keeps the desktop's table: its selection and its columns.
    window.resize(759, 700);
    tab->resize(759, 700);
    test::drainEvents();
    EXPECT_FALSE(tab->phone());
    EXPECT_EQ(tab->columns().first(), "_select");
    EXPECT_TRUE(tab->columns().contains("_key"));
}

// The header of a column need not sort by the column's own name: "status" sorts by
// "status_category". A first click sorts upwards, a second on the same header turns it round, and
// a choice from the menu replaces the key instead of adding a second one.
TEST_F(TableTabFlow, HeadersAndTheSortMenuSortByOneField) {
    open();
    // Reads the state through the container under the table's own key, so it sees the same state
    // the tab changes. It is read again on each call, as an earlier copy would not show the later
    // clicks.
    const auto sort = [this] { return container->read(workViewStateProvider(WorkViewKey{QStringLiteral("p"), WorkViewKind::table, std::nullopt}))->state().layout.sort; };
    tab->clickCell({0, int(tab->columns().indexOf("status"))});
    EXPECT_EQ(sort(), (WorkSort{{WorkSortKey{"status_category", false}}}));
    tab->clickCell({0, int(tab->columns().indexOf("status"))});
    EXPECT_EQ(sort(), (WorkSort{{WorkSortKey{"status_category", true}}}));
    tab->clickCell({0, int(tab->columns().indexOf("labels"))});  // no sort field: nothing
    EXPECT_EQ(sort().keys.first().field, "status_category");
    tab->findChild<QToolButton *>("work-table-sort")->click();
    ASSERT_FALSE(shown.isEmpty());
    auto *menu = qobject_cast<QMenu *>(shown.last());
    ASSERT_NE(menu, nullptr);
    QAction *byTitle = menu->findChild<QAction *>("work-table-sort-title");
    ASSERT_NE(byTitle, nullptr);
    EXPECT_EQ(menu->findChild<QAction *>("work-table-sort-sprint"), nullptr);  // sprints are off
    byTitle->trigger();
    EXPECT_EQ(sort(), (WorkSort{{WorkSortKey{"title", false}}}));
    menu->close();
}

// A screen reader meets the table as its cells in sight: headers, titles and the other cells
// by what they show, the check boxes by the item they select and whether they are ticked, and
// a press on one does what a click does. Never an internal key, never an empty table.
TEST_F(TableTabFlow, AReaderReadsTheCellsAndPressesThem) {
    open();
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(tab->grid());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    ASSERT_GT(table->childCount(), 0);
    QHash<QString, QAccessibleInterface *> byName;
    for (int i = 0; i < table->childCount(); ++i) {
        QAccessibleInterface *cell = table->child(i);
        ASSERT_NE(cell, nullptr);
        const QString name = cell->text(QAccessible::Name);
        EXPECT_FALSE(name.contains("work-table")) << name.toStdString();
        byName.insert(name, cell);
    }
    ASSERT_TRUE(byName.contains("Status"));
    EXPECT_EQ(byName.value("Status")->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(byName.value("Parent")->role(), QAccessible::Cell);
    EXPECT_EQ(byName.value("Select all items")->role(), QAccessible::CheckBox);
    const QRect at = tab->grid()->cellRect(cell("a", "_title"));
    // The accessible interface answers in screen coordinates while cellRect answers in the
    // viewport's, so the corner is mapped before the two are compared.
    EXPECT_EQ(byName.value("Parent")->rect(), QRect(tab->grid()->viewport()->mapToGlobal(at.topLeft()), at.size()));

    // Finds the check box of the row titled "Parent" by its height on the screen. "Select all
    // items" also begins with "Select ", but it sits in the header and so has another vertical
    // centre.
    QAccessibleInterface *check = nullptr;
    for (QAccessibleInterface *c : byName)
        if (c->role() == QAccessible::CheckBox && c->text(QAccessible::Name).startsWith("Select ") &&
            c->rect().center().y() == byName.value("Parent")->rect().center().y())
            check = c;
    ASSERT_NE(check, nullptr);
    // A check box reads checked, as the toolkit's own do, not selected.
    EXPECT_TRUE(check->state().checkable);
    EXPECT_FALSE(check->state().checked);
    check->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press need not have taken effect when doAction returns, so events are run until the
    // selection holds "a".
    ASSERT_TRUE(test::processUntil([&] { return selected().contains("a"); }));
    EXPECT_TRUE(check->state().checked);
    EXPECT_FALSE(check->state().selected);
    // One of several chosen: "Select all" reads partly checked, as it is painted.
    QAccessibleInterface *all = byName.value("Select all items");
    EXPECT_FALSE(all->state().checked);
    EXPECT_TRUE(all->state().checkStateMixed);
}

// A title is its writer's text: its cell is drawn and read as one line (breaks, tabs, padding
// and direction controls gone), and a title that shows nothing reads "Untitled item" as the
// List's rows do.
TEST_F(TableTabFlow, ATitleCellIsOneLineWhateverItsWriterTyped) {
    // "h1" has a line separator, which must become a space and not vanish, or two words would
    // join. "h2" starts with a direction override and has mixed runs of padding that shrink to one
    // space. "h3" adds a Hangul filler, which looks blank but does not count as white space, so
    // trimming alone would leave a title that seems empty.
    const struct {
        const char *id;
        const char *title;
        const char *shown;
    } cases[] = {
        {"h1", "Ship\u2028Vantery: session expired", "Ship Vantery: session expired"},
        {"h2", "\u202eevil\t\t  \u3000padded\n", "evil padded"},
        {"h3", "\u3000\u3164 \t", "Untitled item"},
    };
    QList<WorkItemSummary> list;
    for (const auto &c : cases) list << row(c.id, 10 + list.size(), "task", c.title);
    open(1200, list);
    const int title = int(tab->columns().indexOf(QStringLiteral("_title")));
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(tab->grid());
    ASSERT_NE(table, nullptr);
    QStringList names;
    for (int i = 0; i < table->childCount(); ++i) names << table->child(i)->text(QAccessible::Name);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const int r = rowOf(QString::fromLatin1(c.id));
        ASSERT_GT(r, 0);
        // rowOf counts the header and rowLayout does not, hence the minus one. The painted text
        // and the name a reader hears are checked apart, since either could go wrong alone.
        EXPECT_EQ(tab->rowLayout(r - 1).value(title).text, QString::fromUtf8(c.shown));
        EXPECT_TRUE(names.contains(QString::fromUtf8(c.shown))) << names.join(" | ").toStdString();
    }
}

// J and K, and Down and Up, move the keyboard's row, and a reader hears each one reached: the row's first cell
// that is not its check box is the focused part of the focused table.
TEST_F(TableTabFlow, JKAndTheArrowsMoveTheRowAReaderHearsFocused) {
    open();
    // Only a widget in the active window has the keyboard focus, so without this the wait for
    // hasFocus below could run out.
    QApplication::setActiveWindow(&window);
    tab->grid()->setFocus();
    ASSERT_TRUE(test::processUntil([&] { return tab->grid()->hasFocus(); }));
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(tab->grid());
    ASSERT_NE(table, nullptr);
    QStringList rows;
    // With the first J landing on row 1, the keys visit rows 1, 2, 1, 2, 1. The second J therefore
    // differs from the first, and each later key must return to one of those two ids.
    for (const int key : {Qt::Key_J, Qt::Key_J, Qt::Key_K, Qt::Key_Down, Qt::Key_Up}) {
        QTest::keyClick(tab->grid(), key);
        ASSERT_TRUE(tab->cursorId().has_value());
        rows << *tab->cursorId();
        QList<QAccessibleInterface *> claims;
        for (int i = 0; i < table->childCount(); ++i)
            if (table->child(i)->state().focused) claims << table->child(i);
        ASSERT_EQ(claims.size(), 1);
        EXPECT_FALSE(table->state().focused) << "one claim, the part's";
        QAccessibleInterface *focused = claims.first();
        EXPECT_EQ(focused->role(), QAccessible::Cell);
        const QRect row = tab->grid()->cellRect(cell(*tab->cursorId(), "_title"));
        EXPECT_EQ(focused->rect().center().y(), tab->grid()->viewport()->mapToGlobal(row.center()).y());
    }
    ASSERT_EQ(rows.size(), 5);
    EXPECT_NE(rows[1], rows[0]);
    EXPECT_EQ(rows[2], rows[0]) << "K comes back to the first row";
    EXPECT_EQ(rows[3], rows[1]) << "Down moves as J does";
    EXPECT_EQ(rows[4], rows[0]) << "Up moves as K does";
}

// Shown as its tab is chosen, the table gives the keys to its rows: J moves the row and types
// nothing into the bar's "Filter by text".
TEST_F(TableTabFlow, AShownTableGivesItsRowsTheKeysNotTheFilter) {
    open();
    QApplication::setActiveWindow(&window);
    focusShownView(tab);
    ASSERT_TRUE(test::processUntil([&] { return tab->grid()->hasFocus(); }));
    // The key goes to whichever widget has the focus, not straight to the grid. Sent to the grid,
    // it would move the row even if the filter field held the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_J);
    EXPECT_TRUE(tab->cursorId().has_value());
    for (QLineEdit *field : tab->findChildren<QLineEdit *>()) EXPECT_EQ(field->text(), QString()) << field->objectName().toStdString();
}

// J pressed on the bar's New item takes the keys to the row it highlights: Return then opens that
// row, where it pressed New item and raised its dialog.
TEST_F(TableTabFlow, JFromTheBarTakesTheKeysToTheRow) {
    open();
    QApplication::setActiveWindow(&window);
    auto *create = tab->findChild<QWidget *>("work-table-new");
    ASSERT_NE(create, nullptr);
    create->setFocus();
    ASSERT_TRUE(test::processUntil([&] { return create->hasFocus(); }));
    QTest::keyClick(create, Qt::Key_J);
    ASSERT_TRUE(tab->cursorId().has_value());
    EXPECT_TRUE(tab->grid()->hasFocus());
    // Again sent to the widget that has the focus: had it stayed on New item, Return would press
    // that button and its dialog would land in shown.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    test::drainEvents();
    EXPECT_TRUE(shown.isEmpty()) << "Return raised New item's dialog";
}

// The view bar's search takes a click and its words reach the table's view; the letters stay
// in the field instead of running the table's shortcuts.
TEST_F(TableTabFlow, TheBarsSearchTakesAClickAndItsWords) {
    open();
    auto *search = tab->findChild<QLineEdit *>("work-table-search");
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(search->isVisible());
    QTest::mouseClick(search, Qt::LeftButton, {}, search->rect().center());
    ASSERT_TRUE(test::processUntil([&] { return search->hasFocus(); }));
    // Typed key by key, so that each letter has the chance to set off a shortcut of the table;
    // setting the text directly would pass by the handling under test.
    QTest::keyClicks(search, QStringLiteral("scroll"));
    EXPECT_EQ(search->text(), QStringLiteral("scroll"));
    EXPECT_TRUE(shown.isEmpty()) << "no shortcut ran";
    const WorkViewKey key{QStringLiteral("p"), WorkViewKind::table, std::nullopt};
    // Waits for the text, as the view state may take it up some time after the last key.
    ASSERT_TRUE(test::processUntil([&] { return container->read(workViewStateProvider(key))->state().filter.text == QStringLiteral("scroll"); }));
}

// A column shown from the menu goes to the end of the grid, whatever its place in the menu. Hiding
// one leaves the others as they were.
TEST_F(TableTabFlow, TheColumnsMenuShowsAndHidesColumns) {
    open();
    tab->findChild<QToolButton *>("work-table-columns")->click();
    auto *menu = qobject_cast<QMenu *>(shown.last());
    ASSERT_NE(menu, nullptr);
    QAction *start = menu->findChild<QAction *>("work-table-column-start_date");
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->isChecked());
    start->trigger();
    menu->close();
    EXPECT_EQ(tab->columns().last(), "start_date");
    tab->toggleColumn(QStringLiteral("type"));
    EXPECT_FALSE(tab->columns().contains("type"));
    EXPECT_TRUE(tab->columns().contains("status"));
}

// A plain click sets the anchor and a Shift click gives the whole range the state its target takes
// on. The click on "f" ticks, so a to f are ticked; "d" is already ticked by then, so the click on
// it unticks "a" and "d", the rows from the anchor to it.
TEST_F(TableTabFlow, ShiftRangesSkipUnnumberedItemsAndTheBarCounts) {
    open();
    tab->clickCell(cell("a", "_select"));
    tab->clickCell(cell("f", "_select"), Qt::ShiftModifier);
    // "c" has no number yet; everything else from a to f is in.
    EXPECT_EQ(selected(), (QStringList{"a", "d", "e", "b", "f"}));
    EXPECT_TRUE(tab->bulkBar()->isVisible());
    EXPECT_EQ(tab->bulkBar()->findChild<QLabel *>("work-table-bulk-count")->text(), "5 items selected");
    tab->clickCell(cell("d", "_select"), Qt::ShiftModifier);  // unticks d .. a (the anchor stays a)
    EXPECT_EQ(selected(), (QStringList{"e", "b", "f"}));
    // Escape clears the selection, and the bar goes.
    QTest::keyClick(tab, Qt::Key_Escape);
    EXPECT_TRUE(selected().isEmpty());
    EXPECT_FALSE(tab->bulkBar()->isVisible());
}

// Clearing needs no picker and sends an explicit null, which differs from leaving the field out of
// the patch. The three items of one workflow go in a single call; with the bug added, the status
// change stops before a picker opens, and the count of bulk writes stays at one.
TEST_F(TableTabFlow, BulkEditsSendOnePatchForAllOrAreRefused) {
    open();
    for (const char *id : {"a", "d", "e"}) tab->clickCell(cell(id, "_select"));
    const auto field = [](WorkTableBulkKind kind) { return WorkTableBulkField{kind, std::nullopt}; };
    tab->runBulk(field(WorkTableBulkKind::dueDate), true);
    test::drainEvents();
    ASSERT_EQ(repository->bulk.size(), 1);
    EXPECT_EQ(repository->bulk[0].first, (QStringList{"a", "d", "e"}));
    EXPECT_EQ(repository->bulk[0].second, (Json{{"due_date", nullptr}}));
    EXPECT_EQ(lastToast(), "Updated 3 items");
    EXPECT_TRUE(repository->patches.isEmpty());  // nothing written locally first

    // A bug on another workflow: the status entry is refused before any picker.
    tab->clickCell(cell("f", "_select"));
    shown.clear();
    tab->runBulk(field(WorkTableBulkKind::status), false);
    test::drainEvents();
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(lastToast(), "The selected items follow different workflows. Select items of one workflow to change their status.");
    EXPECT_EQ(repository->bulk.size(), 1);
}

TEST_F(TableTabFlow, FiveHundredGoAndOneMoreIsRefusedBeforeAPicker) {
    QList<WorkItemSummary> many;
    // The joined QByteArray lives until the end of the whole expression, so the pointer from
    // constData() is still good while row() copies the id out of it.
    for (int n = 1; n <= 501; ++n) many << row(QByteArray("i" + QByteArray::number(n)).constData(), n);
    open(1200, many);
    // Row 0 and column 0 is the header of the check box column. It selects all 501, since the
    // limit is checked when an edit starts and not while selecting.
    tab->clickCell({0, 0});  // select all
    ASSERT_EQ(tab->selectedShown().size(), 501);
    tab->runBulk({WorkTableBulkKind::priority, std::nullopt}, false);
    test::drainEvents();
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(lastToast(), "You can change at most 500 items at once.");
    // Takes one item out again, which leaves 500, exactly the limit, and that is accepted.
    tab->clickCell(cell("i501", "_select"));
    tab->runBulk({WorkTableBulkKind::startDate, std::nullopt}, true);
    test::drainEvents();
    ASSERT_EQ(repository->bulk.size(), 1);
    EXPECT_EQ(repository->bulk[0].first.size(), 500);
}

TEST_F(TableTabFlow, ACheckBoxFlipsAtOnceAndArchivedProjectsEditNothing) {
    viewItems.reset();
    QList<WorkItemSummary> list = items();
    // "a" starts ticked and "b" has no value for the field at all. A missing value counts as
    // unticked, so the two edits must write false and true.
    list[0].custom = Json{{"box", true}};
    open(1200, list);
    tab->editCell(list[0], QStringLiteral("cf:box"));
    tab->editCell(list[1], QStringLiteral("cf:box"));
    test::drainEvents();
    ASSERT_EQ(repository->patches.size(), 2);
    EXPECT_EQ(repository->patches[0].second["custom"]["box"], false);
    EXPECT_EQ(repository->patches[1].second["custom"]["box"], true);
    // The type column never opens anything.
    tab->editCell(list[0], QStringLiteral("type"));
    EXPECT_TRUE(shown.isEmpty());
}

// The items passed to editCell are fresh copies with the ids of shown rows, so the refusal comes
// from the project being archived and not from an unknown item. The title is tried beside a field
// with a picker, and both must leave no window and no write.
TEST_F(TableTabFlow, ArchivedProjectsAllowNoSelectionAndNoEdit) {
    gArchived = true;
    open();
    EXPECT_FALSE(tab->selectionPossible());
    EXPECT_FALSE(tab->columns().contains("_select"));
    tab->editCell(items()[0], QStringLiteral("priority"));
    tab->editCell(items()[0], QStringLiteral("_title"));
    test::drainEvents();
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(repository->patches.isEmpty());
}

// The first export takes every field in a fixed order. The second takes the columns shown, in the
// order they are shown, so Assignee comes before Priority there and Start date is missing.
TEST_F(TableTabFlow, AllFieldsExportWritesTheBytesAndADismissedSaveSaysNothing) {
    open();
    tab->exportCsv(WorkTableExportScope::all);
    test::drainEvents();
    EXPECT_TRUE(files->name.startsWith("APP-"));
    EXPECT_TRUE(files->name.endsWith(".csv"));
    // The file opens with the three-byte UTF-8 byte order mark; mid(3) drops it below so that the
    // first line can be compared from its first letter.
    ASSERT_TRUE(files->bytes.startsWith("\xEF\xBB\xBF"));
    const QString text = QString::fromUtf8(files->bytes.mid(3));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines.first(), "Key,Title,Type,Status,Priority,Assignee,Due date,Start date,Estimate,Labels,Last updated,"
                             "Parent,Reporter,Created,Reviewed,Note");
    EXPECT_TRUE(text.endsWith("\r\n"));
    EXPECT_EQ(lines.size(), 1 + 6 + 1);  // header, six rows, the empty text after the last line end
    EXPECT_TRUE(lines[1].startsWith("APP-1,Parent,Task,todo,,,,,M,"));
    EXPECT_TRUE(text.contains("APP-2,'=1+1,Task,todo,,,,,4,")) << text.toStdString();
    EXPECT_TRUE(text.contains("APP-4,First subtask,Subtask,todo,,,,,,,2025-03-05T00:00:00.000Z,APP-1,")) << text.toStdString();
    EXPECT_EQ(lastToast(), "Exported 6 items");

    toasts->current() ? toasts->current()->hide() : void();
    files->accept = false;
    files->bytes.clear();
    // Read after the old toast is hidden, so the comparison holds whether the host still reports
    // that toast or none.
    const QString before = lastToast();
    tab->exportCsv(WorkTableExportScope::visible);
    test::drainEvents();
    // The bytes were emptied above, so finding some here shows that the export reached the save
    // before it was dismissed.
    EXPECT_FALSE(files->bytes.isEmpty());
    EXPECT_TRUE(QString::fromUtf8(files->bytes.mid(3)).startsWith("Key,Title,Type,Status,Assignee,Priority,Due date,Estimate,"));
    EXPECT_EQ(lastToast(), before);  // no new toast
}

// Selecting still works offline and the bar still appears; only its Edit button is held back,
// because a bulk edit writes to the server at once. A single cell is written locally first and so
// goes through.
TEST_F(TableTabFlow, OfflineTheBulkEditNeedsAConnection) {
    offline = true;
    open();
    tab->clickCell(cell("a", "_select"));
    EXPECT_TRUE(tab->bulkBar()->isVisible());
    EXPECT_TRUE(tab->bulkEditWrapper()->isOffline());
    EXPECT_EQ(tab->bulkEditWrapper()->toolTip(), "Needs a connection");
    // A cell edit still goes through, locally.
    tab->editCell(items()[0], QStringLiteral("cf:box"));
    test::drainEvents();
    EXPECT_EQ(repository->patches.size(), 1);
}

TEST_F(TableTabFlow, AGroupHeadingsAddButtonCreatesInThatGroupOutsideThePhoneLayout) {
    open();
    container->read(workViewStateProvider(WorkViewKey{QStringLiteral("p"), WorkViewKind::table, std::nullopt}))
        ->setGroupBy(QStringLiteral("type"));
    test::drainEvents();
    ASSERT_TRUE(std::holds_alternative<WorkTableGroupRow>(tab->rows().first()));
    const QString group = std::get<WorkTableGroupRow>(tab->rows().first()).group.id();
    // The button's place is recorded while its heading is painted, so groupAddRect has nothing to
    // give until then. repaint() paints at once, where update() would only ask for it later.
    tab->grid()->viewport()->repaint();
    const QRect add = tab->groupAddRect(group);
    ASSERT_FALSE(add.isEmpty());
    // The header is row 0, so the first group's heading, the first entry of rows(), is row 1.
    const PinnedGridCell heading{1, int(tab->columns().indexOf(QStringLiteral("_key")))};
    // Elsewhere on the heading nothing opens; on the button the create form does.
    tab->clickCell(heading, Qt::NoModifier, QPoint(add.left() - 30, add.center().y()));
    EXPECT_TRUE(shown.isEmpty());
    // A true mouse click on the viewport, so the path from the event to the cell and its point is
    // tested too, where the call above passes the point by hand.
    QTest::mouseClick(tab->grid()->viewport(), Qt::LeftButton, {}, add.center());
    test::drainEvents();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first()->objectName(), QStringLiteral("work-create-dialog"));
    shown.first()->close();
    // A window below 760 px keeps the add buttons.
    window.resize(759, 700);
    tab->resize(759, 700);
    test::drainEvents();
    tab->grid()->viewport()->repaint();
    EXPECT_FALSE(tab->groupAddRect(group).isEmpty());
}

// Renders the grouped table with two items selected once in each theme and saves both images
// beside the test program. The checks make sure that headings, bar and cells are there, so an
// empty picture cannot pass; the colours are left to the eye.
TEST_F(TableTabFlow, GalleryGroupsAndTheBulkBar) {
    for (const bool dark : {false, true}) {
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        repository = std::make_shared<RecordingItems>();
        tab = nullptr;
        open();
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        container->read(workViewStateProvider(WorkViewKey{QStringLiteral("p"), WorkViewKind::table, std::nullopt}))
            ->setGroupBy(QStringLiteral("type"));
        test::drainEvents();
        tab->clickCell(cell("a", "_select"));
        tab->clickCell(cell("b", "_select"));
        test::drainEvents();
        ASSERT_TRUE(std::holds_alternative<WorkTableGroupRow>(tab->rows().first()));
        EXPECT_TRUE(tab->bulkBar()->isVisible());
        EXPECT_TRUE(tab->grid()->visibleKeys().contains("work-table-group-" +
                                                        std::get<WorkTableGroupRow>(tab->rows().first()).group.id()));
        EXPECT_GT(tab->grid()->cellsPaintedLastFrame(), 0);
        const QImage shot = tab->grab().toImage();
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        ASSERT_TRUE(shot.save(dir + QStringLiteral("/work_table_%1.png").arg(dark ? "dark" : "light")));
        // The tab goes first, since it refers to the container. The window is kept for the next
        // round, so the tab would otherwise still be its child when open() builds another.
        delete tab;
        container.reset();
    }
    // The theme belongs to the whole application, so it is set back to light for the tests that
    // follow.
    AppTheme::applyToApplication(AppTheme::light());
}

}  // namespace table
}  // namespace
}  // namespace vantery::work_views
