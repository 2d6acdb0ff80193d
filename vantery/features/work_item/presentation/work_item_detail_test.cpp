// The item screen and its card: loading states, the title's rules, the status change and its
// required fields, the card's size, stack and keys, and light and dark renders (gallery/).

#include "vantery/core/models/chat/display_text.h"
#include "vantery/features/work_item/presentation/work_item_detail.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>
#include <functional>

#include "tests/support/reader_rows.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/core/l10n/app_language.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/work/work_rank.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/router/router.h"
#include "vantery/core/sync/realtime/project_feed.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/web_view_overlays.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/pages/application/editor/editor_fakes.h"
#include "vantery/features/pages/application/editor/editor_host.h"
#include "vantery/features/pages/application/editor/page_image_resolver.h"
#include "vantery/features/pages/presentation/editor/page_body_editor.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/presentation/work_not_sent_sheet.h"
#include "vantery/features/work_item/presentation/agent_capability_chooser.h"
#include "vantery/features/work_item/presentation/item_action_dialogs.h"
#include "vantery/features/work_item/presentation/item_description_section.h"
#include "vantery/features/work_item/presentation/item_development_section.h"
#include "vantery/features/work_item/presentation/item_docs_section.h"
#include "vantery/features/work_item/presentation/item_mentions_section.h"
#include "vantery/features/work_item/presentation/item_overlay_host.h"
#include "vantery/features/work_item/presentation/item_pickers.h"
#include "vantery/features/work_item/presentation/item_preview_fakes.h"
#include "vantery/features/work_item/presentation/item_ref_row.h"
#include "vantery/features/work_item/presentation/work_chat_dialogs.h"
#include "vantery/features/work_item/presentation/work_create_form.h"
#include "vantery/features/work_item/presentation/work_item_screen.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"
#include "vantery/features/work/presentation/git_components.h"

namespace vantery::work {
namespace {

// Declared ahead of the fakes because FakeItemRepository::create builds a numbered item with it,
// while the definition stands further down beside detailStatus.
WorkItem detailItem(const QString &id, qint64 number, const QString &title);

// The work items of the test: one item, or none, read at once; patches are recorded.
class FakeItemRepository final : public ForwardingItemRepository {
public:
    // Keyed by item id. A watch gets a copy of the entry when it is made, so a test that wants
    // another title, type, parent or reporter changes the map before it builds the detail that
    // reads it; a later change does not reach a watch already handed out.
    QHash<QString, WorkItem> items;
    // Each entry is the item's id and the fields written, in the order of the calls. The fake does
    // not apply them to `items`, so a screen goes on showing the first status and title however
    // many changes a test makes; the status and title tests count on that when they write several
    // times.
    QList<std::pair<QString, WorkRow>> patches;

    // An id with no entry gives a watch holding an empty optional, not a null watch. That is how a
    // test asks for an item that does not exist: the id "nothing" leads the screen to its
    // not-found text.
    std::unique_ptr<WorkTablesWatch<std::optional<WorkItem>>> watchItem(const QString &id) const override {
        const auto it = items.constFind(id);
        return std::make_unique<WorkTablesWatch<std::optional<WorkItem>>>(
            it == items.constEnd() ? std::optional<WorkItem>() : std::optional<WorkItem>(*it));
    }
    // The one answer to every key lookup, whichever keys were asked for, because the argument is
    // ignored. A key left out of it reads as one that no item on the device has, as ENG-77 and
    // ENG-99 do in the address and route tests.
    WorkKeyResolution keys;
    std::unique_ptr<WorkTablesWatch<WorkKeyResolution>> watchKeysOnDevice(const QList<WorkKeyRef> &) const override {
        return std::make_unique<WorkTablesWatch<WorkKeyResolution>>(keys);
    }
    // The parameters are taken by value so that the coroutine owns them. Nothing in the body
    // suspends, so the write is recorded by the time the call has returned.
    QCoro::Task<void> patch(QString id, WorkRow fields) override {
        patches.push_back({id, fields});
        co_return;
    }
    // Creates record the draft; `createFails` is thrown instead when set.
    QList<WorkItemDraft> drafts;
    // Held as an exception_ptr so that a test can have any exception type thrown. It is thrown
    // after the draft is recorded, so a refused creation still counts in `drafts`: the test of
    // failures finds one draft there and an open form.
    std::exception_ptr createFails;
    bool numberOnCreate = false;  // the new item is on the server at once
    // Ids count the drafts from one and go on counting for as long as the repository lives: the
    // first is new-1, the second new-2. With numberOnCreate the item is also put in `items` with
    // 100 added to the count, so new-1 is readable at once as number 101; without it a watch of
    // the new id finds nothing.
    QCoro::Task<QString> create(WorkItemDraft draft) override {
        drafts.append(draft);
        if (createFails) std::rethrow_exception(createFails);
        const QString id = QStringLiteral("new-%1").arg(drafts.size());
        if (numberOnCreate) items.insert(id, detailItem(id, 100 + drafts.size(), draft.title));
        co_return id;
    }
    // The online operations record their calls.
    QStringList calls;
    // The online operations leave `items` as it was and write one line of words each, so a test
    // can compare the operation, its ids and their order in a single string, for example "delete
    // i1".
    QCoro::Task<void> deleteItem(QString id) override {
        calls << QStringLiteral("delete ") + id;
        co_return;
    }
    QCoro::Task<void> changeType(QString id, QString statusId, QString typeId) override {
        calls << QStringLiteral("changeType %1 %2 %3").arg(id, statusId, typeId);
        co_return;
    }
    QCoro::Task<void> move(QString id, QString statusId, QString projectId, QString typeId) override {
        calls << QStringLiteral("move %1 %2 %3 %4").arg(id, statusId, projectId, typeId);
        co_return;
    }
    // The kind is recorded by its wire name, and `from` comes first, so the direction of a link
    // can be read off the line: "link new-2 i1 blocks" says that new-2 blocks i1.
    QCoro::Task<WorkLink> link(QString from, QString to, WorkLinkKind kind) override {
        calls << QStringLiteral("link %1 %2 %3").arg(from, to, wireName(kind));
        co_return WorkLink{};
    }
};

// Answers with one project and one configuration whatever id is asked for. The questions this fake
// has no field for go on to NoProjectsRepository, so a test sees a difference just where it set
// something.
class FakeProjects final : public ProjectRepository {
public:
    // Empty means the project has not come: a detail built then stays at its spinner. The value is
    // copied into each watch as it is made, so filling it in later needs a new container to be
    // seen.
    std::optional<Project> project;
    std::optional<ProjectConfig> config;
    NoProjectsRepository none;
    std::unique_ptr<WorkRowWatch<Project>> watchProject(const QString &) const override {
        return std::make_unique<WorkRowWatch<Project>>(project);
    }
    std::unique_ptr<WorkTablesWatch<std::optional<ProjectConfig>>> watchConfig(const QString &) const override {
        return std::make_unique<WorkTablesWatch<std::optional<ProjectConfig>>>(config);
    }
    // A watch of the test's own instead of the one project.
    std::function<std::unique_ptr<WorkRowsWatch<Project>>()> projectsWatch;
    // projectsWatch, when set, takes the place of the plain list and is called for each watch,
    // which lets a test give rows that come from a database or cannot be read. Otherwise the list
    // holds the one project, or nothing when there is none.
    std::unique_ptr<WorkRowsWatch<Project>> watchProjects(const QString &) const override {
        if (projectsWatch) return projectsWatch();
        return std::make_unique<WorkRowsWatch<Project>>(project ? QList<Project>{*project} : QList<Project>{});
    }
    std::unique_ptr<WorkRowWatch<Project>> watchProjectForChannel(const QString &a) const override {
        return none.watchProjectForChannel(a);
    }
    std::unique_ptr<WorkRowsWatch<ProjectAdmin>> watchAdmins(const QString &a) const override { return none.watchAdmins(a); }
    std::unique_ptr<WorkRowWatch<ProjectNotifyLevel>> watchMyNotify(const QString &a, const QString &b) const override {
        return none.watchMyNotify(a, b);
    }
    // Answers the "git" feature alone, and just when it is set. Left unset, or asked about another
    // feature, the question goes on to NoProjectsRepository.
    std::optional<bool> gitOn;
    std::unique_ptr<WorkRowWatch<bool>> watchFeatureOn(const QString &a, const QString &b) const override {
        if (b == QLatin1String("git") && gitOn) return std::make_unique<WorkRowWatch<bool>>(gitOn);
        return none.watchFeatureOn(a, b);
    }
    std::unique_ptr<WorkRowWatch<bool>> watchFlagsKnown(const QString &a) const override { return none.watchFlagsKnown(a); }
    std::unique_ptr<WorkRowWatch<bool>> watchChannelProjectKnown(const QString &a) const override {
        return none.watchChannelProjectKnown(a);
    }
};

// Every status made here belongs to workflow w1; addTypes moves its three to w2 afterwards. The
// colour follows the category alone: blue for a started status and grey for the rest.
WorkflowStatus detailStatus(const char *id, const char *name, WorkStatusCategory category, bool initial = false) {
    WorkflowStatus s;
    s.id = id;
    s.workflowId = "w1";
    s.name = name;
    s.category = category;
    s.isInitial = initial;
    s.color = category == WorkStatusCategory::started ? QStringLiteral("#2563EB") : QStringLiteral("#6B7280");
    return s;
}

// The item is built from a row, as a synced one is, so the parsing in WorkItem::fromRow is used as
// well. It is a high-priority task in "To do", reported by u1, who is also the signed-in user of
// the container, and it has no assignee; the guest's right to rename and the field that Done asks
// for both rest on this.
WorkItem detailItem(const QString &id, qint64 number, const QString &title) {
    WorkRow row = Json::parse(R"({"org_id":"o","project_id":"p1","rank":"a0","type_id":"task","status_id":"todo",
                                 "priority":"high","reporter_id":"u1"})");
    row["id"] = id.toStdString();
    row["number"] = number;
    row["title"] = title.toStdString();
    return WorkItem::fromRow(row);
}

// The fields are settings that container() reads when it is called: role, orgId and connectivity
// are copied into the container, so a test sets them first and makes a new container after
// changing one. The two fakes are shared pointers, so what a screen writes through the container
// can be read here afterwards.
struct WorkItemDetailTest : ::testing::Test {
    std::shared_ptr<FakeItemRepository> items = std::make_shared<FakeItemRepository>();
    std::shared_ptr<FakeProjects> projects = std::make_shared<FakeProjects>();
    OrgRole role = OrgRole::member;
    std::optional<QString> orgId;
    ConnectivityState connectivity = ConnectivityState::online;
    std::shared_ptr<local_db::OrgDatabase> orgDb;  // with orgId: the organisation's database
    bool deviceItems = false;  // the items are read from orgDb's own tables, not from `items`

    // Sets up project ENG, estimated in points, with one type and one workflow. The order of the
    // statuses matters to the tests: the status picker lists To do, In progress and Done as rows
    // 0, 1 and 2, and the tests choose by row number. A derived fixture or a test adds its own
    // types and fields before it calls container().
    WorkItemDetailTest() {
        Project p;
        p.id = "p1";
        p.key = "ENG";
        p.estimateScale = EstimateScale::points;
        projects->project = p;
        ProjectConfig c;
        c.projectId = "p1";
        c.types = {{"task", "Task"}};
        c.projectTypes = {{"task", "w1", 0}};
        c.workflows = {{"w1", false}};
        c.statuses = {detailStatus("todo", "To do", WorkStatusCategory::notStarted, true),
                      detailStatus("doing", "In progress", WorkStatusCategory::started),
                      detailStatus("done", "Done", WorkStatusCategory::done)};
        // The transition names no status to come from and leads to Done, with the assignee as its
        // required field. Items start without one, so a change from To do to Done has to ask for
        // it, while In progress has no such rule.
        c.transitions = {{"w1", std::nullopt, "done", {"assignee"}, false}};
        projects->config = c;
        // Twenty-two items are enough to open more links inside one card than its stack keeps. Ids
        // and numbers run together, so i7 is ENG-7, and the first alone has a title of its own;
        // the others read "Item 2" and so on.
        for (int n = 1; n <= 22; ++n) {
            const QString id = QStringLiteral("i%1").arg(n);
            items->items.insert(id, detailItem(id, n, n == 1 ? QStringLiteral("Check the backup restore path")
                                                           : QStringLiteral("Item %1").arg(n)));
        }
    }

    // Builds the providers a screen needs over the fakes. The caller's overrides are put first and
    // the fixture's are added after them, so a caller passes providers that are not named here.
    std::unique_ptr<ProviderContainer> container(std::vector<ProviderOverride> o = {}) {
        o.push_back(projectRepositoryProvider.overrideWithValue(std::shared_ptr<ProjectRepository>(projects)));
        // With deviceItems the real item repository is left in place, so the items come from the
        // tables of orgDb and not from the fake's map.
        if (!deviceItems) o.push_back(workItemRepositoryProvider.overrideWithValue(std::shared_ptr<WorkItemRepository>(items)));
        o.push_back(connectivityProvider.overrideWithValue(connectivity));
        o.push_back(currentOrgIdProvider.overrideWithValue(orgId));
        if (orgDb) {
            // A local copy of the pointer goes into the lambda, so the provider holds the database
            // itself and does not look back at the fixture. The tests that use one end their
            // container before they reset orgDb, since both own it.
            std::shared_ptr<local_db::OrgDatabase> database = orgDb;
            o.push_back(local_db::orgDbProvider.overrideWith([database](Ref &, const QString &) { return database; }));
        }
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))));
        OrgMembership m;
        m.orgId = "o";
        m.role = role;
        o.push_back(currentOrgProvider.overrideWithValue(std::optional<OrgMembership>(m)));
        // Each container gets an empty store of its own, so a tab remembered or a draft kept in
        // one container does not appear in the next.
        o.push_back(prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>(std::make_shared<MemoryPrefsStore>())));
        return std::make_unique<ProviderContainer>(std::move(o));
    }

    // Finds a dialog by its object name among the windows of the application, because the pickers
    // are shown without handing their dialog back to the test. Hidden ones are skipped, since a
    // closed dialog can linger until its deletion is handled; null means that none is open.
    static QDialog *openDialog(const QString &key) {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->objectName() == key) return d;
        return nullptr;
    }
    // Dismisses each open dialog as Escape would, then runs the pending events so that the
    // callbacks and deferred deletions are done before the test looks at what was written. The
    // list of windows is a copy, so closing one while walking it is harmless to the loop.
    static void closeDialogs() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) d->reject();
        test::drainEvents();
    }
    // Emits the list's own clicked signal for the row, so the choice does not depend on where the
    // row is drawn or whether it is scrolled into view. Rows count from 0, the dialog must not be
    // null, and the events are drained so that a dialog opened by the choice can be found straight
    // after.
    static void pickRow(QDialog *dialog, int row) {
        auto *list = dialog->findChild<QListView *>();
        ASSERT_TRUE(list);
        Q_EMIT list->clicked(list->model()->index(row, 0));
        test::drainEvents();
    }
};

// Builds three details one after the other for the three states: no such item, an item whose
// project has not come, and both there. The key ENG-1 checked at the end is put together from the
// project's key and the item's number, so it needs both reads.
TEST_F(WorkItemDetailTest, NotFoundThenTheScreenOfAnItem) {
    auto c = container();
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    auto *missing = new WorkItemDetail(*c, QStringLiteral("nothing"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
    EXPECT_TRUE(missing->isNotFound());
    EXPECT_EQ(missing->findChild<QLabel *>(QStringLiteral("work-item-not-found"))->text(),
              QStringLiteral("That item doesn't exist, or you can't see it."));
    // The project still loading keeps the spinner.
    const std::optional<Project> project = projects->project;
    // Taken away before the second detail is built, because the fake hands the project over when
    // the watch is made. A second container is made once it is back: the first one has already
    // watched an empty project.
    projects->project.reset();
    auto *waiting = new WorkItemDetail(*c, QStringLiteral("i1"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
    EXPECT_TRUE(waiting->isLoading());
    projects->project = project;
    auto c2 = container();
    auto *detail = new WorkItemDetail(*c2, QStringLiteral("i1"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
    ASSERT_FALSE(detail->isLoading());
    EXPECT_EQ(detail->key(), QStringLiteral("ENG-1"));
    EXPECT_EQ(detail->findChild<QPushButton *>(QStringLiteral("work-item-status"))->text(), QStringLiteral("To do"));
    EXPECT_TRUE(detail->findChild<QPushButton *>(QStringLiteral("work-item-estimate")));
}

// Checks both sides of the limit by one pixel: at 959 the tabs show and the side column does not,
// at 960 the other way round. Resizing the same detail also shows that it changes over while it is
// open, not just when it is built.
TEST_F(WorkItemDetailTest, TabsUnder960AndASideColumnFrom960) {
    auto c = container();
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    auto *detail = new WorkItemDetail(*c, QStringLiteral("i1"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
    host.show();
    // The host has no layout, so the detail is resized itself; the events have to be run before
    // the visibility is read, because the switch follows from the resize.
    for (const auto &[width, wide] : {std::pair{959, false}, std::pair{960, true}}) {
        detail->resize(width, 700);
        test::drainEvents();
        EXPECT_EQ(detail->findChild<QTabBar *>(QStringLiteral("work-item-tabs"))->isVisible(), !wide) << width;
        EXPECT_EQ(detail->findChild<QWidget *>(QStringLiteral("work-item-side-column"))->isVisible(), wide) << width;
    }
    // The side column's width depends on the screen's within 300 and 400: 960 gives 326, a narrow
    // 800 is held at 300 and a wide 2000 at 400.
    EXPECT_EQ(itemSideColumnWidth(960), 326);
    EXPECT_EQ(itemSideColumnWidth(800), 300);
    EXPECT_EQ(itemSideColumnWidth(2000), 400);
    // Ctrl+1, 2 and 3 choose the tabs; the chosen tab is remembered for the user, and a stored
    // name that is no tab reads as Details.
    QTest::keyClick(detail, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(detail->selectedTab(), ItemTab::thread);
    QTest::keyClick(detail, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(detail->selectedTab(), ItemTab::details);
    // Thread was chosen and then Details, and nothing is left in the store: Details is what an
    // empty store reads as, so going back to it needs no entry. The key carries the user's id, so
    // two users of one device keep their own tab.
    EXPECT_EQ(c->read(prefsStoreProvider)->getString(QStringLiteral("item_tab.u1")), std::nullopt);
    QTest::keyClick(detail, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(detail->selectedTab(), ItemTab::history);
    EXPECT_EQ(c->read(prefsStoreProvider)->getString(QStringLiteral("item_tab.u1")), QStringLiteral("history"));
    EXPECT_EQ(itemTabFromMemory(QStringLiteral("u1"), QStringLiteral("bogus")), ItemTab::details);
    // Without a user there is nobody to remember a tab for, so even a valid stored name gives
    // Details.
    EXPECT_EQ(itemTabFromMemory(std::nullopt, QStringLiteral("thread")), ItemTab::details);
    // The store holds "history" by now, yet a detail opened for comment c1 starts on Thread: being
    // sent to a comment goes before the remembered tab.
    auto *commented = new WorkItemDetail(*c, QStringLiteral("i1"), WorkItemLayout::screen, QStringLiteral("c1"), nullptr, {}, &host);
    EXPECT_EQ(commented->selectedTab(), ItemTab::thread);
}

// Turning into tabs, the sheet shows the tab that holds the keys: a comment being typed beside
// the details keeps them rather than handing them to a control of the Details tab.
TEST_F(WorkItemDetailTest, TurningIntoTabsShowsTheTabHoldingTheKeys) {
    auto c = container();
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    host.setLayout(new QVBoxLayout);
    auto *detail =
        new WorkItemDetail(*c, QStringLiteral("i1"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
    host.layout()->addWidget(detail);
    host.resize(1100, 700);
    host.show();
    host.activateWindow();
    // Focus is given just to widgets of an active window, so without this wait setFocus below
    // would not take and hasFocus would stay false.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    auto *side = detail->findChild<QWidget *>(QStringLiteral("work-item-side-column"));
    ASSERT_TRUE(test::processUntil([&] { return side->isVisible(); }));
    // The comment box of the thread beside the details (this fixture builds no thread view: a
    // field of the thread's part stands for it).
    auto *thread = detail->findChild<QWidget *>(QStringLiteral("work-item-thread"));
    // The field is made a child of the thread's part and put in its layout, so it is hidden and
    // shown with it: that is what would cost it the focus when the side column goes away.
    auto *comment = new QLineEdit(thread);
    thread->layout()->addWidget(comment);
    comment->show();
    ASSERT_EQ(detail->selectedTab(), ItemTab::details);
    comment->setFocus();
    ASSERT_TRUE(test::processUntil([&] { return comment->hasFocus(); }));
    host.resize(700, 700);
    // Waits for either sign that the change has happened, so that a wrong tab ends the wait
    // quickly and is reported by the next check, with its value, and not by a timeout.
    ASSERT_TRUE(test::processUntil([&] { return !side->isVisible() || detail->selectedTab() == ItemTab::thread; }));
    EXPECT_EQ(detail->selectedTab(), ItemTab::thread);
    EXPECT_TRUE(test::processUntil([&] { return comment->isVisible() && comment->hasFocus(); }))
        << "the keys on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
    // Wide again and the keys put on the details: narrowed, Details is the tab shown.
    host.resize(1100, 700);
    ASSERT_TRUE(test::processUntil([&] {
        return side->isVisible() && detail->findChild<QWidget *>(QStringLiteral("work-item-body"))->isVisible();
    }));
    QWidget *field = nullptr;
    // Takes the first visible widget of the details that Tab can reach. Which one it is does not
    // matter, so the test does not depend on the order or the names of the fields.
    for (QWidget *w : detail->findChild<QWidget *>(QStringLiteral("work-item-body"))->findChildren<QWidget *>())
        if (!field && w->isVisible() && (w->focusPolicy() & Qt::TabFocus)) field = w;
    ASSERT_NE(field, nullptr);
    field->setFocus();
    ASSERT_TRUE(test::processUntil([&] { return field->hasFocus(); }));
    host.resize(700, 700);
    EXPECT_TRUE(test::processUntil([&] { return detail->selectedTab() == ItemTab::details && !side->isVisible(); }));
    EXPECT_TRUE(field->hasFocus());
}

// Covers what leaving the title's field writes: after Return, after Escape and at an exit. The
// fake does not apply a rename, so i1 keeps its first title through all of the rounds and each one
// starts from the same text.
TEST_F(WorkItemDetailTest, TitleRules) {
    auto c = container();
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    host.resize(800, 600);
    auto *detail = new WorkItemDetail(*c, QStringLiteral("i1"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
    host.show();
    ItemTitle *title = detail->title();
    struct Case {
        const char *typed;
        bool escape;
        std::optional<QString> written;
    };
    // Each row gives the text typed, whether Escape ends it, and the title expected in the patch,
    // if one is written. The last row also shows the trimming: "  Restore twice " is stored as
    // "Restore twice".
    const Case cases[] = {
        {"  Check the backup restore path  ", false, std::nullopt},  // only spaces differ
        {"   ", false, std::nullopt},                                  // refused with a toast
        {"Something else", true, std::nullopt},                        // Escape discards
        {"  Restore twice ", false, QStringLiteral("Restore twice")},
    };
    for (const Case &k : cases) {
        items->patches.clear();
        title->edit();
        ASSERT_TRUE(title->isEditing());
        title->field()->setText(QString::fromUtf8(k.typed));
        if (k.escape) QTest::keyClick(title->field(), Qt::Key_Escape);
        else QTest::keyClick(title->field(), Qt::Key_Return);
        test::drainEvents();
        EXPECT_FALSE(title->isEditing()) << k.typed;
        if (!k.written) {
            EXPECT_TRUE(items->patches.isEmpty()) << k.typed;
            continue;
        }
        ASSERT_EQ(items->patches.size(), 1) << k.typed;
        // The whole patch is compared as text, so a rename that sent another field along with the
        // title would not pass.
        EXPECT_EQ(items->patches[0].second.dump(), Json::parse(R"({"title":"Restore twice"})").dump());
    }
    title->edit();
    EXPECT_EQ(title->field()->maxLength(), 255);
    title->cancel();

    // An exit while the field is open saves what it holds, as a click elsewhere does; a closed
    // field or one that holds the title leaves nothing to keep.
    const std::shared_ptr<UnsavedEdits> edits = c->read(unsavedEditsProvider);
    EXPECT_TRUE(edits->empty());
    // The empty string stands for "leave the field as it opened", not for clearing it: the text is
    // then still the item's title and the exit writes nothing. The second round types a new title
    // and expects exactly one patch.
    for (const char *typed : {"", "Renamed at the exit"}) {
        items->patches.clear();
        title->edit();
        EXPECT_FALSE(edits->empty());
        if (*typed) title->field()->setText(QString::fromUtf8(typed));
        bool kept = false;
        // The coroutine takes the list and the flag as parameters and captures nothing. A
        // coroutine's parameters are copied into its frame, whereas the captures belong to the
        // lambda object, which is gone at the end of this statement while the task may still be
        // waiting.
        auto keeping = [](std::shared_ptr<UnsavedEdits> e, bool *done) -> QCoro::Task<void> {
            co_await e->keepAll(UnsavedExit::quit, kKeepUnsavedLimit);
            *done = true;
        }(edits, &kept);
        ASSERT_TRUE(test::processUntil([&] { return kept; }));
        EXPECT_FALSE(title->isEditing()) << typed;
        EXPECT_TRUE(edits->empty()) << typed;
        if (*typed) {
            ASSERT_EQ(items->patches.size(), 1);
            EXPECT_EQ(items->patches[0].second.dump(), Json::parse(R"({"title":"Renamed at the exit"})").dump());
        } else {
            EXPECT_TRUE(items->patches.isEmpty()) << typed;
        }
    }
}

// Stands in for the system's link opener, so that pressing a link records its address and no
// browser starts. It answers true, as an opener that managed to open the address would.
class RecordingOpener final : public ExternalLinkOpener {
public:
    bool open(const QUrl &url) override {
        opened << url.toString();
        return true;
    }
    QStringList opened;
};

// Walks the accessible tree depth first and returns the first node whose name is exactly this one.
// The root's own name is not compared, and a null child is passed over. Searching from the window
// and not from the widget is the point: a node that its parent does not list is not found, though
// the widget exists.
QAccessibleInterface *accessibleChildNamed(QAccessibleInterface *root, const QString &name) {
    if (!root) return nullptr;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface *c = root->child(i);
        if (!c) continue;
        if (c->text(QAccessible::Name) == name) return c;
        if (QAccessibleInterface *inner = accessibleChildNamed(c, name)) return inner;
    }
    return nullptr;
}

// The card over AT-SPI, opened over a stack of screens (as the app's screens are): a reader gets
// to it from the window, hears the title as itself (a heading; a button with the "Edit title"
// hint when it may be edited) and the status as "Status: " and its name.
TEST_F(WorkItemDetailTest, AReaderReachesTheCardAndHearsTheTitleAndTheStatus) {
    installButtonAccessibility();
    auto c = container();
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(1000, 800);
    auto *screens = new QStackedWidget(&window);
    screens->addWidget(new QLabel(QStringLiteral("A list"), screens));
    screens->resize(window.size());
    // Asks for the stack's interface before the card exists. Qt keeps an interface once it is
    // made, so the card opened later has to appear in one that a reader may already hold.
    ASSERT_TRUE(QAccessible::queryAccessibleInterface(screens));
    window.show();
    auto *host = new ItemCardHost(*c, screens, {});
    host->open(QStringLiteral("i1"), std::nullopt, std::nullopt, false);
    // The card is null until the host has opened it and its title is shown later still, so both
    // are tested on each turn of the event loop.
    ASSERT_TRUE(test::processUntil([&] {
        QWidget *t = host->card() ? host->card()->findChild<QWidget *>(QStringLiteral("work-item-title")) : nullptr;
        return t && t->isVisible();
    }));
    QAccessibleInterface *title = accessibleChildNamed(QAccessible::queryAccessibleInterface(&window),
                                                       QStringLiteral("Check the backup restore path"));
    ASSERT_TRUE(title) << "the card is out of a reader's reach";
    WorkItemDetail *detail = host->detail();
    // What the card says holds no controls: no isolation marks around names, nothing that cuts
    // a reader's text short.
    std::function<void(QAccessibleInterface *)> clean = [&](QAccessibleInterface *node) {
        for (const QChar c : node->text(QAccessible::Name)) {
            EXPECT_FALSE(c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                << node->text(QAccessible::Name).toStdString();
        }
        for (int i = 0; i < node->childCount(); ++i)
            if (QAccessibleInterface *c = node->child(i)) clean(c);
    };
    clean(QAccessible::queryAccessibleInterface(host->card()));
    // The card, which takes the focus, is named as its header reads: the item's key first.
    ASSERT_TRUE(detail->key());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(host->card())->text(QAccessible::Name).startsWith(*detail->key()))
        << QAccessible::queryAccessibleInterface(host->card())->text(QAccessible::Name).toStdString();
    EXPECT_EQ(title->text(QAccessible::Name), QStringLiteral("Check the backup restore path"));
    EXPECT_EQ(title->role(), QAccessible::Button);
    EXPECT_EQ(title->text(QAccessible::Description), QStringLiteral("Edit title"));
    QAccessibleInterface *status =
        QAccessible::queryAccessibleInterface(detail->findChild<QWidget *>(QStringLiteral("work-item-status")));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->text(QAccessible::Name).startsWith(QStringLiteral("Status: ")))
        << status->text(QAccessible::Name).toStdString();
    EXPECT_GT(status->text(QAccessible::Name).size(), QStringLiteral("Status: ").size());
    // A chip says its field once, set or not; what nothing edits reads as text, not as a
    // button without an action.
    for (const char *key : {"work-item-due", "work-item-estimate"}) {
        // For a name such as "Estimate: 3" the part before ": " is the field, and what follows
        // must not name the field again. A name without ": " is taken whole, which leaves nothing
        // after it to search. A chip that is not shown is skipped.
        QWidget *chip = detail->findChild<QWidget *>(QString::fromLatin1(key));
        if (!chip) continue;
        const QString said = QAccessible::queryAccessibleInterface(chip)->text(QAccessible::Name);
        const QString field = said.section(QStringLiteral(": "), 0, 0);
        EXPECT_FALSE(said.mid(field.size() + 2).contains(field)) << said.toStdString();
    }
    // Counts the rows that were found, since a missing one is skipped. Without the check after the
    // loop, renamed rows would let the test pass with nothing looked at.
    int readOnly = 0;
    for (const char *key : {"work-item-detail-reporter", "work-item-detail-created", "work-item-detail-updated"}) {
        QWidget *value = detail->findChild<QWidget *>(QString::fromLatin1(key));
        if (!value) continue;
        ++readOnly;
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(value);
        EXPECT_NE(node->role(), QAccessible::Button) << key;
        EXPECT_TRUE(node->text(QAccessible::Name).contains(QStringLiteral(": "))) << key;
    }
    EXPECT_GT(readOnly, 0);

    // Someone who may not edit it hears a heading with no hint.
    detail->title()->setItem(QStringLiteral("Tom & Jerry \u202e"), false);
    EXPECT_EQ(title->role(), QAccessible::Heading);
    // One line as the helper makes it: the override and the blank at its end are gone.
    EXPECT_EQ(title->text(QAccessible::Name), QStringLiteral("Tom & Jerry"));
    EXPECT_TRUE(title->text(QAccessible::Description).isEmpty());
}

// Item i1 was reported by u1, the user of the container, and i2 is given another reporter, so the
// two details differ in nothing else that decides whether a guest may rename.
TEST_F(WorkItemDetailTest, AGuestOnlyRenamesWhatTheyReported) {
    role = OrgRole::guest;
    auto c = container();
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    auto *reported = new WorkItemDetail(*c, QStringLiteral("i1"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
    // The commands are what the keys lead to, so calling them directly checks the right to edit
    // without needing the focus.
    reported->command(WorkItemCommand::editTitle);
    EXPECT_TRUE(reported->title()->isEditing());
    reported->title()->cancel();
    // A and S do nothing for a guest.
    reported->command(WorkItemCommand::changeStatus);
    reported->command(WorkItemCommand::assign);
    test::drainEvents();
    EXPECT_FALSE(openDialog(QStringLiteral("work-item-status-picker")));
    EXPECT_FALSE(openDialog(QStringLiteral("work-item-assignee-picker")));
    // Changed before the detail of i2 is made, because the fake copies the item into the watch at
    // that moment.
    items->items[QStringLiteral("i2")].reporterId = QStringLiteral("someone");
    auto *other = new WorkItemDetail(*c, QStringLiteral("i2"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
    other->command(WorkItemCommand::editTitle);
    EXPECT_FALSE(other->title()->isEditing());
}

// Goes through the picker four times: choosing the current status, dismissing, choosing one that
// needs nothing, and choosing one with a required field. Just the third may leave a patch, and the
// fake does not apply it, so the item is still in To do when Done is chosen.
TEST_F(WorkItemDetailTest, StatusChangeWritesOnlyAnotherStatusAndAsksForRequiredFields) {
    auto c = container();
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    host.resize(900, 700);
    auto *detail = new WorkItemDetail(*c, QStringLiteral("i1"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
    host.show();
    // The current status (first row) writes nothing; a dismissed picker neither.
    detail->changeStatus();
    QDialog *picker = openDialog(QStringLiteral("work-item-status-picker"));
    ASSERT_TRUE(picker);
    // The current status is the list's selected row to a reader, named without the drawn mark;
    // the list and the dialog are named.
    auto *statusList = picker->findChild<QListView *>();
    ASSERT_TRUE(statusList);
    EXPECT_FALSE(statusList->accessibleName().isEmpty());
    QAccessibleInterface *statusNode = QAccessible::queryAccessibleInterface(statusList);
    ASSERT_TRUE(statusNode);
    // Collects the rows that report themselves as selected, as a reader hears them. Exactly one
    // must do so; none or several would leave a listener unsure which status the item has.
    QStringList selected;
    for (int i = 0; i < statusNode->childCount(); ++i)
        if (QAccessibleInterface *row = statusNode->child(i); row && row->state().selected) selected << row->text(QAccessible::Name);
    ASSERT_EQ(selected.size(), 1) << selected.join(u'|').toStdString();
    EXPECT_FALSE(selected[0].contains(QStringLiteral("✓"))) << selected[0].toStdString();
    EXPECT_EQ(statusList->currentIndex().row(), 0);
    pickRow(picker, 0);
    detail->changeStatus();
    closeDialogs();
    EXPECT_TRUE(items->patches.isEmpty());
    // In progress goes straight through.
    detail->changeStatus();
    pickRow(openDialog(QStringLiteral("work-item-status-picker")), 1);
    test::drainEvents();
    ASSERT_EQ(items->patches.size(), 1);
    // Comparing the whole patch shows that the status goes alone, with no other field sent along.
    EXPECT_EQ(items->patches[0].second.dump(), Json::parse(R"({"status_id":"doing"})").dump());
    // Done needs the assignee: Move waits for it.
    detail->changeStatus();
    // Row 2 is Done, whose transition requires the assignee the item does not have, so a second
    // dialog follows in place of a write.
    pickRow(openDialog(QStringLiteral("work-item-status-picker")), 2);
    QDialog *required = openDialog(QStringLiteral("work-item-required-fields"));
    ASSERT_TRUE(required);
    auto *move = required->findChild<QPushButton *>(QStringLiteral("work-item-required-move"));
    ASSERT_TRUE(move);
    EXPECT_FALSE(move->isEnabled());
    EXPECT_TRUE(required->findChild<QPushButton *>(QStringLiteral("work-item-required-assignee")));
    closeDialogs();
    // Still the one patch from In progress: closing the dialog of required fields leaves the
    // status as it was.
    EXPECT_EQ(items->patches.size(), 1);
}

// The card acts on single letters, and an editor's view may pass keys on to its parents. The test
// sends those letters to the view while the description is being edited and expects no dialog, no
// other item and no open title field, then sends A to the card itself to show that the letter does
// work there.
TEST_F(WorkItemDetailTest, LettersTypedInTheDescriptionsEditorDoNotActOnTheCard) {
    std::vector<ProviderOverride> o;
    // The fake host takes the place of the web page the editor normally runs in, so the test needs
    // no browser engine; what is left is a plain widget as the view, which does not take the
    // letters itself.
    o.push_back(pages::editorHostFactoryProvider.overrideWithValue(pages::EditorHostFactory(
        [] { return std::unique_ptr<pages::EditorHost>(std::make_unique<pages::fakes::FakeEditorHost>()); })));
    o.push_back(pages::pageImageResolverProvider.overrideWithValue(pages::PageImageResolver{}));
    auto c = container(std::move(o));
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(1000, 800);
    window.show();
    auto *host = new ItemCardHost(*c, &window, {});
    host->open(QStringLiteral("i1"), std::nullopt, std::nullopt, false);
    test::drainEvents();
    ASSERT_TRUE(host->detail());
    host->detail()->description()->startEditing();
    test::drainEvents();
    auto *editor = host->detail()->findChild<pages::PageBodyEditor *>();
    ASSERT_TRUE(editor);
    // The page's view: the keys its page did not take come back up to the card.
    QWidget *view = editor->webView();
    // The view needs a focus policy of its own for the test to put the focus on it by hand.
    view->setFocusPolicy(Qt::StrongFocus);
    view->setFocus();
    test::drainEvents();
    // Counts the visible windows of the application. Any picker, dialog or menu opened by a letter
    // would raise the number, so the test need not know the name of each one.
    const auto shown = [] {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets()) n += w->isVisible() ? 1 : 0;
        return n;
    };
    const int before = shown();
    // A, S, E and J are sent as to a person typing. On the card they would assign, change the
    // status, edit the title and step to another item.
    for (Qt::Key k : {Qt::Key_A, Qt::Key_S, Qt::Key_E, Qt::Key_J}) QTest::keyClick(view, k);
    test::drainEvents();
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(host->itemId(), QStringLiteral("i1"));
    EXPECT_FALSE(host->detail()->title()->isEditing());
    // Out of the editor, A opens the assignee picker.
    host->card()->setFocus();
    QTest::keyClick(host->card(), Qt::Key_A);
    test::drainEvents();
    EXPECT_GT(shown(), before);
    closeDialogs();
    // Closes whatever else is still open, so that a later test that counts or searches windows
    // starts without it.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != &window && w->isVisible()) w->close();
}

// Follows one card through its life: its size, stepping through the list, links stacked inside it,
// typing, and closing. Each part goes on from the state the one before it left, so the order of
// the steps matters.
TEST_F(WorkItemDetailTest, TheCardItsStackAndKeys) {
    auto c = container();
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(1000, 800);
    // Holds the focus before the card opens, which gives the host something to return it to; the
    // check near the end compares with this very widget.
    auto *before = new QLineEdit(&window);
    window.show();
    before->setFocus();
    test::drainEvents();
    auto *host = new ItemCardHost(*c, &window, {});
    // The order is a function and not a list, so the host can ask for it at each step and a list
    // that changes under the card is followed.
    host->setItemOrder([] { return QStringList{QStringLiteral("i1"), QStringLiteral("i2")}; });
    ASSERT_TRUE(host->fits());
    host->open(QStringLiteral("i1"), std::nullopt, std::nullopt, false);
    test::drainEvents();
    ASSERT_TRUE(host->card());
    // In a host of 1000 by 800 the card is 64 narrower and 48 lower, which leaves a margin around
    // it.
    EXPECT_EQ(host->card()->size(), QSize(936, 752));
    // K on the first item of the list is dead; J steps to the next one.
    QTest::keyClick(host->card(), Qt::Key_K);
    EXPECT_EQ(host->itemId(), QStringLiteral("i1"));
    QTest::keyClick(host->card(), Qt::Key_J);
    EXPECT_EQ(host->itemId(), QStringLiteral("i2"));
    // i2 is the last item of the order, so J stays on it and does not wrap round to the first.
    QTest::keyClick(host->card(), Qt::Key_J);
    EXPECT_EQ(host->itemId(), QStringLiteral("i2"));
    // Ctrl+[ with one entry does nothing; 21 links inside leave 20 entries.
    QTest::keyClick(host->card(), Qt::Key_BracketLeft, Qt::ControlModifier);
    // Stepping with J changed the entry and did not add one, so there is nothing to go back to.
    EXPECT_EQ(host->stack().entries().size(), 1);
    // Opens i2 up to i22 as links inside the card, one more than twenty on top of the entry that
    // was there. The stack stays at 20 and it is the newest that are kept: going back once from
    // i22 gives i21.
    for (int n = 2; n <= 22; ++n) host->open(QStringLiteral("i%1").arg(n), std::nullopt, std::nullopt, true);
    EXPECT_EQ(host->stack().entries().size(), 20);
    test::drainEvents();
    QTest::keyClick(host->card(), Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(host->itemId(), QStringLiteral("i21"));
    // Escape closes even while typing, and the focus goes back.
    host->detail()->title()->edit();
    test::drainEvents();
    QTest::keyClick(host->detail()->title()->field(), Qt::Key_J);
    EXPECT_EQ(host->itemId(), QStringLiteral("i21"));
    // The letter was typed into the field and did not step to another item. That the field now
    // holds "j" alone also shows that the old title was selected when editing began, so typing
    // replaces it.
    EXPECT_EQ(host->detail()->title()->field()->text(), QStringLiteral("j"));
    host->detail()->title()->cancel();
    // In a field that does not take Escape itself, letters stay text and Escape closes the card.
    auto *typing = new QLineEdit(host->card());
    typing->show();
    typing->setFocus();
    test::drainEvents();
    QTest::keyClicks(typing, QStringLiteral("k"));
    EXPECT_EQ(host->itemId(), QStringLiteral("i21"));
    QTest::keyClick(typing, Qt::Key_Escape);
    test::drainEvents();
    EXPECT_FALSE(host->itemId());
    EXPECT_FALSE(host->card());
    EXPECT_EQ(QApplication::focusWidget(), before);
    // Below 840 a host does not fit: the opener goes full screen.
    window.resize(839, 800);
    EXPECT_FALSE(host->fits());
}

// The input mixes people so that each rule has someone: Ada is the user, Ben is in the channel,
// Zed is in it but not active, Cy is outside it and Gus is a guest. The picker is then opened
// again with one setting changed at a time, and the rows or the answer are compared.
TEST(AssigneePickerTest, OrdersPeopleAgentsAndTheOnesToAdd) {
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.show();
    const auto member = [](const char *id, const char *name, OrgRole role = OrgRole::member, bool active = true) {
        MemberProfile m;
        m.userId = QString::fromLatin1(id);
        m.displayName = QString::fromLatin1(name);
        m.role = role;
        m.active = active;
        return m;
    };
    AssigneePickerInput input;
    input.members = {member("ben", "ben"), member("ada", "Ada"), member("zed", "Zed", OrgRole::member, false),
                     member("cy", "Cy"), member("gus", "Gus", OrgRole::guest)};
    input.inChannel = QSet<QString>{QStringLiteral("ada"), QStringLiteral("ben"), QStringLiteral("zed")};
    input.me = QStringLiteral("ada");
    OrgApp agent;
    agent.id = QStringLiteral("app1");
    agent.name = QStringLiteral("Builder");
    input.agents = {agent};
    input.mayAdd = true;
    input.channelName = QStringLiteral("general");
    // Shows the picker and returns it with its rows, each written as its key, "=" and its label.
    // The marks around names and the tick of the current person are taken out so that the expected
    // rows can be written plainly. An answer is stored through the pointer; dismissing stores an
    // empty one.
    const auto open = [&window](const AssigneePickerInput &in, std::optional<ItemValue> *answer) {
        QDialog *d = showAssigneePicker(&window, in, [answer](std::optional<ItemValue> v) { *answer = v; });
        test::drainEvents();
        auto *list = d->findChild<QListView *>();
        QStringList rows;
        for (int r = 0; r < list->model()->rowCount(); ++r) {
            const QModelIndex i = list->model()->index(r, 0);
            rows << i.data(Qt::UserRole + 2).toString() + QLatin1Char('=') +
                        i.data().toString().remove(QChar(0x2068)).remove(QChar(0x2069)).remove(QStringLiteral("\u2713 "));
        }
        return std::pair{d, rows};
    };
    std::optional<ItemValue> answer;
    auto [dialog, rows] = open(input, &answer);
    // The user (no guests, no one inactive), their agent, the channel, then the ones to add.
    EXPECT_EQ(rows, (QStringList{"work-item-person-none=Unassigned", "work-item-person-ada=Ada (you)",
                                 "work-item-agent-app1=My agent: Builder", "work-item-person-ben=ben",
                                 "work-item-add-heading=Not in #general", "work-item-add-person-cy=Cy\nAdd to #general and assign"}));
    // A real mouse click at the middle of the row, unlike pickRow, which emits the signal: this
    // way a heading or a disabled row has the chance to refuse it. The dialog is captured by
    // reference, so after std::tie puts a new one there the same lambda clicks in the new one.
    const auto click = [&dialog](int row) {
        auto *list = dialog->findChild<QListView *>();
        list->scrollTo(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(row, 0)).center());
        test::drainEvents();
    };
    click(4);  // the heading is no choice
    EXPECT_TRUE(dialog->isVisible());
    click(5);
    ASSERT_TRUE(answer);
    // Someone outside the channel comes back as a different kind of value from a plain choice, so
    // that the caller knows it must add the person before it can assign them.
    EXPECT_EQ(*answer, ItemValue(ItemAddMember{QStringLiteral("cy")}));
    answer.reset();
    std::tie(dialog, rows) = open(input, &answer);
    click(2);
    ASSERT_TRUE(answer);
    // The answer carries the agent and the person it works for, here the user, and not the agent's
    // id alone.
    EXPECT_EQ(*answer, ItemValue(ItemAgentPick{QStringLiteral("app1"), QStringLiteral("ada")}));
    // Offline the ones to add need a connection; where adding is not allowed they are not offered.
    input.offline = true;
    answer.reset();
    std::tie(dialog, rows) = open(input, &answer);
    EXPECT_EQ(rows.last(), "work-item-add-person-cy=Cy\nNeeds a connection");
    // The row is still listed offline but choosing it answers nothing, and the picker stays open;
    // that is why the test dismisses it by hand.
    click(5);
    EXPECT_FALSE(answer);
    dialog->reject();
    input.mayAdd = false;
    std::tie(dialog, rows) = open(input, &answer);
    // Six rows less the heading "Not in #general" and Cy, whom the user may not add.
    EXPECT_EQ(rows.size(), 4);
    dialog->reject();
    // With needs, an agent none of whose sessions covers them says so; a covering one says nothing.
    input.needs = {QStringLiteral("gpu"), QStringLiteral("linux")};
    for (const bool covered : {false, true}) {
        // The coverage says for each agent whether one of its sessions has all the needs. The
        // agent is row 2, after "Unassigned" and the user, and it can be chosen in both cases;
        // just the second line of its label changes.
        input.coverage = {{QStringLiteral("app1"), covered}};
        std::tie(dialog, rows) = open(input, &answer);
        EXPECT_EQ(rows[2], covered ? QStringLiteral("work-item-agent-app1=My agent: Builder")
                                   : QStringLiteral("work-item-agent-app1=My agent: Builder\nNo session with gpu and linux yet"));
        dialog->reject();
    }
}

// The nodes under `node` a reader can focus or act on that have no name, by class.
void unnamedUnder(QAccessibleInterface *node, QStringList &out) {
    if (!node) return;
    const bool acts = node->actionInterface() && !node->actionInterface()->actionNames().isEmpty();
    if ((node->state().focusable || acts) && !node->state().invisible && node->text(QAccessible::Name).trimmed().isEmpty())
        out << QString::fromLatin1(node->object() ? node->object()->metaObject()->className() : "part");
    for (int i = 0; i < node->childCount(); ++i) unnamedUnder(node->child(i), out);
}

// Every control of the Assign dialog has a name, the search's clear button too once it shows, wide
// and as a sheet; the rows read the members' names without the current one's drawn mark.
TEST(AssigneePickerTest, EveryControlIsNamed) {
    installButtonAccessibility();  // as the app reads its buttons
    // Both sides of the width at which the picker turns from a dialog into a sheet, because the
    // two may hold different controls.
    for (const int width : {1000, 600}) {
        SCOPED_TRACE(width);
        QWidget window;
        L10nScope::install(&window, ResolvedLocale{});
        window.resize(width, 700);
        window.show();
        MemberProfile ada, ben;
        ada.userId = QStringLiteral("ada");
        ada.displayName = QStringLiteral("Ada");
        ben.userId = QStringLiteral("ben");
        ben.displayName = QStringLiteral("Ben");
        ada.active = ben.active = true;
        AssigneePickerInput input;
        input.members = {ada, ben};
        input.me = QStringLiteral("ada");
        input.assigneeId = QStringLiteral("ben");
        QDialog *d = showAssigneePicker(&window, input, [](std::optional<ItemValue>) {});
        test::drainEvents();
        // One letter does two things: the search's clear button appears, and the list narrows to
        // names with an "e". Unassigned and Ben have one and Ada does not, which gives the two
        // rows expected below.
        QTest::keyClicks(d->findChild<QLineEdit *>(), QStringLiteral("e"));
        test::drainEvents();
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(d);
        QStringList unnamed;
        unnamedUnder(node, unnamed);
        EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
        QAccessibleInterface *clear = QAccessible::queryAccessibleInterface(d->findChild<QLineEdit *>()->findChild<QToolButton *>());
        ASSERT_NE(clear, nullptr);
        EXPECT_EQ(clear->text(QAccessible::Name), QStringLiteral("Clear text"));
        QStringList rows;
        for (const test::ReadRow &row : test::readRows(d->findChild<QListView *>())) rows << row.name;
        EXPECT_EQ(rows, (QStringList{"Unassigned", "Ben"}));
        d->reject();
    }
}

// A screen under the card: it hears which item is on top, to mark its row.
class ItemSource final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Invokable because the host does not know this class and can reach the method just by its
    // name. An empty id means that no item is on top any more.
    Q_INVOKABLE void overlayItemChanged(const QString &itemId) { heard << itemId; }
    QStringList heard;
};

// The order of what is heard is the check: i1 on opening, i2 after J, i7 for the link and an empty
// id on closing. The host was handed a plain widget inside the screen, so it has to look up the
// parents for one that can be told.
TEST_F(WorkItemDetailTest, TheScreenUnderTheCardFollowsTheItemOnTop) {
    auto c = container();
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(1000, 800);
    auto *source = new ItemSource(&window);
    auto *row = new QWidget(source);
    window.show();
    auto *host = new ItemCardHost(*c, &window, {});
    host->setItemOrder([] { return QStringList{QStringLiteral("i1"), QStringLiteral("i2")}; });
    // Opened from a row inside the screen: the screen, not the row, is told.
    host->openedFrom(row);
    host->open(QStringLiteral("i1"), std::nullopt, std::nullopt, false);
    test::drainEvents();
    QTest::keyClick(host->card(), Qt::Key_J);
    // A link opened inside the card moves the mark too; closing clears it.
    host->openedFrom(host->detail());
    host->open(QStringLiteral("i7"), std::nullopt, std::nullopt, true);
    test::drainEvents();
    QTest::keyClick(host->card(), Qt::Key_Escape);
    test::drainEvents();
    EXPECT_EQ(source->heard, (QStringList{QStringLiteral("i1"), QStringLiteral("i2"), QStringLiteral("i7"), QString()}));
}

// Walks the card and the address through both directions: what the host writes when an item opens
// or closes, and what it does when the address changes under it. The steps build on each other,
// since the stack and the location left by one are where the next begins.
TEST_F(WorkItemDetailTest, TheCardFollowsTheAddressAndWritesTheKey) {
    WorkRef eng2{QStringLiteral("ENG-2"), 2, QStringLiteral("i2"), WorkRefKind::item};
    WorkRef initiative{QStringLiteral("INI-2"), 2, QStringLiteral("n2"), WorkRefKind::initiative};
    items->keys = {{QStringLiteral("ENG-2"), eng2}, {QStringLiteral("INI-2"), initiative}};
    // Written in lower case here and typed in upper case further down, so the address must be
    // matched without regard to case and the item looked up by the lower-case form.
    const QString uuid = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    items->items.insert(uuid, detailItem(uuid, 30, QStringLiteral("Named by id")));
    orgId = QStringLiteral("o");
    auto c = container();
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(1000, 800);
    window.show();
    // The router starts with a parameter of the screen's own, sort=rank, which has to survive
    // while the card adds and changes its own.
    Router router({RouteNode{QStringLiteral("/list"), QStringLiteral("List")},
                   RouteNode{QStringLiteral("/board"), QStringLiteral("Board")}},
                  {}, QStringLiteral("/list?sort=rank"));
    // Records each location the router reaches. The last step counts them: going to another path
    // must add one, and a second would be the host writing there.
    QStringList visited;
    QObject::connect(&router, &Router::navigated, [&](const RouteMatch &m) { visited << m.location; });
    auto *host = new ItemCardHost(*c, &window, {});
    host->setRouter(&router);
    test::drainEvents();
    // An open writes the item's key, keeping the screen's own parameters.
    host->open(QStringLiteral("i1"), std::nullopt, std::nullopt, false);
    test::drainEvents();
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/list?sort=rank&item=ENG-1"));
    EXPECT_EQ(host->itemId(), QStringLiteral("i1"));
    // The write coming back opened nothing more.
    EXPECT_EQ(host->stack().entries().size(), 1);
    // The host notes its own writes so that it can tell them from an address someone typed. Once
    // the write has come back the note is used up; one left behind could make a later typed
    // address pass for the host's own.
    EXPECT_TRUE(host->echoes().values().isEmpty());
    // A typed key opens its item as a link inside the card; back in the address pops to ENG-1.
    router.go(QStringLiteral("/list?sort=rank&item=eng-2"));
    test::drainEvents();
    EXPECT_EQ(host->itemId(), QStringLiteral("i2"));
    EXPECT_EQ(host->stack().entries().size(), 2);
    // ENG-1 is the entry below in the stack, so the address going back to it pops the stack from
    // two entries to one and does not open it a third time.
    router.go(QStringLiteral("/list?sort=rank&item=ENG-1"));
    test::drainEvents();
    EXPECT_EQ(host->itemId(), QStringLiteral("i1"));
    EXPECT_EQ(host->stack().entries().size(), 1);
    // An id in the address is replaced by the key.
    router.go(QStringLiteral("/list?item=") + uuid.toUpper());
    test::drainEvents();
    EXPECT_EQ(host->itemId(), uuid);
    // Besides the key for the id, sort=rank is gone: the typed address did not have it, and the
    // host keeps what is in the location now, not what was there before.
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/list?item=ENG-30"));
    // An initiative's key, or a key no item has, leaves the card as it is.
    router.go(QStringLiteral("/list?item=INI-2"));
    test::drainEvents();
    router.go(QStringLiteral("/list?item=ENG-77"));
    test::drainEvents();
    EXPECT_EQ(host->itemId(), uuid);
    // Text that is neither an id nor a key reads nothing and shows not found.
    router.go(QStringLiteral("/list?item=x'%20OR%201%3D1"));
    test::drainEvents();
    ASSERT_TRUE(host->detail());
    EXPECT_TRUE(host->detail()->isNotFound());
    EXPECT_TRUE(host->detail()->itemId().isEmpty());
    // Closing removes the parameter; a location without it closes the card.
    host->close();
    test::drainEvents();
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/list"));
    // The comment travels with the item: it is written as a second parameter beside the key.
    host->open(QStringLiteral("i4"), std::nullopt, QStringLiteral("c7"), false);
    test::drainEvents();
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/list?item=ENG-4&comment=c7"));
    router.go(QStringLiteral("/list"));
    test::drainEvents();
    EXPECT_FALSE(host->itemId());
    // Another path closes the card and writes nothing there.
    host->open(QStringLiteral("i5"), std::nullopt, std::nullopt, false);
    test::drainEvents();
    const qsizetype before = visited.size();
    router.go(QStringLiteral("/board"));
    test::drainEvents();
    EXPECT_FALSE(host->itemId());
    // One navigation, the test's own. The card closed because of it, and the host did not go on to
    // take its parameter out of a location that belongs to another screen.
    EXPECT_EQ(visited.size(), before + 1);
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/board"));
}

// Each case builds a window and a host in it and asks whether a card has room. Nothing is shown or
// opened, since the answer follows from the sizes alone.
TEST_F(WorkItemDetailTest, ACardFitsByTheWindowAndCoversItWhenAsked) {
    auto c = container();
    struct Case {
        int window, host;
        bool cover, fits;
    };
    // A host narrower than 840 still fits in a wide window; covering the window, only its width counts.
    const Case cases[] = {{839, 839, false, false}, {840, 840, false, true}, {1200, 700, false, true},
                          {1200, 700, true, true}, {839, 839, true, false}};
    for (const Case &k : cases) {
        QWidget window;
        window.resize(k.window, 800);
        auto *owner = new QWidget(&window);
        // The host is set against the window's right edge, as a column beside a list would be; in
        // the first two cases and the last it fills the window.
        owner->setGeometry(k.window - k.host, 0, k.host, 800);
        auto *host = new ItemCardHost(*c, owner, {});
        host->setCoverWindow(k.cover);
        EXPECT_EQ(host->fits(), k.fits) << k.window << " " << k.host << " " << k.cover;
    }
}

// Three hosts share one window: the shell's, a nested one in the search results and one in a
// conversation. The nested ones pass each call to the outer one, so there is one card and one
// writer of the address, while the outer host remembers which of them asked.
TEST_F(WorkItemDetailTest, ANestedHostHandsEverythingToTheOuterOne) {
    WorkRef eng1{QStringLiteral("ENG-1"), 1, QStringLiteral("i1"), WorkRefKind::item};
    items->keys = {{QStringLiteral("ENG-1"), eng1}};
    orgId = QStringLiteral("o");
    auto c = container();
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(1200, 800);
    // Tells the overlays that the top 48 pixels belong to the top bar, which a card covering the
    // window has to leave free.
    TopBarInset::provide(&window, 48);
    // The shell's screens right of a rail and below the top bar, search results in a narrow
    // column of them, and a conversation page beside.
    auto *shell = new QWidget(&window);
    // The numbers fit together: 72 for the rail and 1128 for the shell make 1200, 48 for the bar
    // and 752 make 800, and the results' 400 and the conversation's 728 fill the shell.
    shell->setGeometry(72, 48, 1128, 752);
    auto *results = new QWidget(shell);
    results->setGeometry(0, 0, 400, 752);
    auto *conversation = new QWidget(shell);
    conversation->setGeometry(400, 0, 728, 752);
    auto *row = new QWidget(results);
    window.show();
    Router router({RouteNode{QStringLiteral("/search"), QStringLiteral("Search")}}, {}, QStringLiteral("/search?q=x"));
    // All three hosts are given the same router, so if two of them wrote the address for one
    // opening this counter would show 2.
    int writes = 0;
    QObject::connect(&router, &Router::navigated, [&](const RouteMatch &) { ++writes; });
    // Made before the two others, so that each of them finds it among its parents when it is
    // created. The nested host alone has an item order, which shows below whose order J follows.
    auto *outer = new ItemCardHost(*c, shell, {});
    outer->setRouter(&router);
    auto *nested = new ItemCardHost(*c, results, {});
    nested->setRouter(&router);
    nested->setItemOrder([] { return QStringList{QStringLiteral("i3"), QStringLiteral("i4")}; });
    auto *covering = new ItemCardHost(*c, conversation, {});
    covering->setCoverWindow(true);
    covering->setRouter(&router);
    QStringList heard;
    QObject::connect(nested, &ItemCardHost::openChanged,
                     [&](const std::optional<QString> &id) { heard << id.value_or(QString()); });
    test::drainEvents();
    EXPECT_EQ(nested->outer(), outer);
    EXPECT_EQ(ItemOverlayHost::maybeOf(row), nested);
    // The results are narrow, the window is not: the opener asks the nested host, which fits.
    ASSERT_TRUE(nested->fits());
    nested->openedFrom(row);
    nested->open(QStringLiteral("i3"), std::nullopt, std::nullopt, false);
    test::drainEvents();
    // One card, the outer host's, over the shell's area; one address write, the outer's.
    EXPECT_FALSE(nested->card());
    ASSERT_TRUE(outer->card());
    EXPECT_EQ(outer->sourceHost(), nested);
    EXPECT_EQ(nested->itemId(), QStringLiteral("i3"));
    // The scrim lies on the shell and has its size, and the card is sized by the shell too, not by
    // the narrow column the item was opened from.
    EXPECT_EQ(outer->scrim()->parentWidget(), shell);
    EXPECT_EQ(outer->scrim()->geometry(), shell->rect());
    EXPECT_EQ(outer->card()->size(), itemOverlaySize(shell->size()));
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/search?q=x&item=ENG-3"));
    EXPECT_EQ(writes, 1);
    // The nested screen's order drives stepping; its keys reach the outer card.
    QTest::keyClick(outer->card(), Qt::Key_J);
    test::drainEvents();
    // The outer host has no order of its own, so the step from i3 to i4 can come just from the
    // nested screen's.
    EXPECT_EQ(outer->itemId(), QStringLiteral("i4"));
    EXPECT_TRUE(nested->command(WorkItemCommand::editTitle));
    // A typed address is read once, by the outer host: a link inside its card.
    router.go(QStringLiteral("/search?q=x&item=eng-1"));
    test::drainEvents();
    EXPECT_EQ(outer->stack().entries().size(), 2);
    EXPECT_FALSE(nested->card());
    // Closing through the nested host closes the outer card and forgets the source.
    nested->close();
    // The close is drained before the checks, as the address is written back after it; the source
    // is dropped too, so that a later opening does not take the old screen's order.
    test::drainEvents();
    EXPECT_FALSE(outer->itemId());
    EXPECT_FALSE(outer->sourceHost());
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/search?q=x"));
    // Opened straight on the outer host, the nested screen that had the stack hears none first.
    nested->open(QStringLiteral("i3"), std::nullopt, std::nullopt, false);
    test::drainEvents();
    outer->open(QStringLiteral("i5"), std::nullopt, std::nullopt, false);
    test::drainEvents();
    EXPECT_FALSE(outer->sourceHost());
    // In order: i3 opened, i4 by J, i1 from the typed address, none on closing, i3 opened again,
    // and none when the outer host opened i5 by itself. The nested screen is not told of i5,
    // because that stack is not its own.
    EXPECT_EQ(heard, (QStringList{QStringLiteral("i3"), QStringLiteral("i4"), QStringLiteral("i1"), QString(),
                                  QStringLiteral("i3"), QString()}));
    // The address losing its item closes the card and forgets the source as well.
    nested->open(QStringLiteral("i3"), std::nullopt, std::nullopt, false);
    test::drainEvents();
    ASSERT_EQ(outer->sourceHost(), nested);
    router.go(QStringLiteral("/search?q=x"));
    test::drainEvents();
    EXPECT_FALSE(outer->itemId());
    EXPECT_FALSE(outer->sourceHost());
    // The conversation's host lets its card cover the whole window, below the top bar; links
    // inside that card still find the host.
    covering->open(QStringLiteral("i6"), std::nullopt, std::nullopt, false);
    test::drainEvents();
    ASSERT_TRUE(outer->card());
    EXPECT_EQ(outer->scrim()->parentWidget(), &window);
    EXPECT_EQ(outer->scrim()->geometry(), window.rect());
    // The window's 800 less the 48 of the bar gives 752. The scrim still covers the whole window;
    // it is the card that is sized and placed below the bar.
    EXPECT_EQ(outer->card()->size(), itemOverlaySize(QSize(1200, 752)));
    EXPECT_GE(outer->card()->geometry().top(), 48);
    EXPECT_EQ(ItemOverlayHost::maybeOf(outer->detail()), outer);
    EXPECT_TRUE(outer->isInOverlay(outer->detail()));
    // Back on the shell's own area once an item is opened from elsewhere.
    outer->close();
    test::drainEvents();
    outer->open(QStringLiteral("i7"), std::nullopt, std::nullopt, false);
    test::drainEvents();
    EXPECT_EQ(outer->scrim()->parentWidget(), shell);
    // With the shell's screens as the overlay (the app's), even the conversation's card leaves
    // the rail and the top bar uncovered.
    outer->close();
    // Marks the shell as the widget that cards lie on. The conversation's host still asks to cover
    // the window, and from here on that means the marked widget.
    ItemCardHost::markOverlay(shell);
    covering->open(QStringLiteral("i6"), std::nullopt, std::nullopt, false);
    test::drainEvents();
    EXPECT_EQ(outer->scrim()->parentWidget(), shell);
    EXPECT_EQ(outer->scrim()->geometry(), shell->rect());
}

// Over the app's stack of screens the card sits beside the stack's pages: a screen reader walking
// down from the window reaches the card and what it shows (its thread's cards and their buttons).
TEST_F(WorkItemDetailTest, TheCardOverTheScreensStackIsReachedByAScreenReader) {
    auto c = container();
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(1200, 800);
    auto *screens = new QStackedWidget(&window);
    screens->setGeometry(window.rect());
    // A second page that is not the current one, so that the check of the stack's children also
    // covers a page that is hidden.
    auto *other = new QWidget(screens);
    auto *page = new QWidget(screens);
    screens->addWidget(other);
    screens->addWidget(page);
    screens->setCurrentWidget(page);
    auto *conversation = new QWidget(page);
    conversation->setGeometry(0, 0, 500, 800);
    // Makes the stack the parent of the scrim, although the host itself sits in a conversation two
    // levels down.
    ItemCardHost::markOverlay(screens);
    window.show();
    auto *host = new ItemCardHost(*c, conversation, {});
    host->setCoverWindow(true);
    host->open(QStringLiteral("i1"), std::nullopt, std::nullopt, false);
    test::drainEvents();
    ASSERT_TRUE(host->detail());
    ASSERT_EQ(host->scrim()->parentWidget(), screens);
    // Depth first from the window, as a reader walks the tree.
    std::function<bool(QAccessibleInterface *, const QAccessibleInterface *, int)> reaches =
        [&](QAccessibleInterface *from, const QAccessibleInterface *wanted, int depth) {
            if (!from || depth > 12) return false;
            if (from == wanted) return true;
            for (int i = 0; i < from->childCount(); ++i) {
                if (reaches(from->child(i), wanted, depth + 1)) return true;
            }
            return false;
        };
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&window);
    QAccessibleInterface *stack = QAccessible::queryAccessibleInterface(screens);
    EXPECT_TRUE(reaches(root, QAccessible::queryAccessibleInterface(host->detail()), 0));
    EXPECT_GE(stack->indexOfChild(QAccessible::queryAccessibleInterface(host->scrim())), 0);
    // The card is named as its header reads.
    const auto *header = host->detail()->findChild<QLabel *>(QStringLiteral("work-item-header"));
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->text().isEmpty());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(host->card())->text(QAccessible::Name), header->text());
    // The pages stay the stack's children too.
    EXPECT_GE(stack->indexOfChild(QAccessible::queryAccessibleInterface(page)), 0);
    EXPECT_GE(stack->indexOfChild(QAccessible::queryAccessibleInterface(other)), 0);
    // The scrim reads as the "Close" its click is, and pressed it closes the card.
    QAccessibleInterface *scrim = QAccessible::queryAccessibleInterface(host->scrim());
    EXPECT_EQ(scrim->text(QAccessible::Name), QStringLiteral("Close"));
    ASSERT_NE(scrim->actionInterface(), nullptr);
    // Presses the scrim through its accessible action and not with the mouse, as a reader does;
    // the closing is waited for, since the action need not act within the call.
    scrim->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(test::processUntil([&] { return !host->itemId().has_value(); }));
}

// Fills the menu for three cases and compares the rows by their object names: an item that is on
// the server, one without a number, and the first again while offline.
TEST_F(WorkItemDetailTest, TheActionsMenuCopiesTheKeyAndTheLinkAlsoOffline) {
    // Without a number the item has no key. Copying the key and sharing depend on it and are
    // disabled; the link is still offered, and the actions that the server would have to carry out
    // are left out.
    items->items[QStringLiteral("i2")].number.reset();  // not on the server yet
    orgId = QStringLiteral("o");
    auto c = container();
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    // Writes each action as its name, with "!" behind it when it is disabled. A separator has no
    // name and shows as an empty string, which is the one before delete.
    auto rows = [&](const QString &itemId) {
        auto *detail = new WorkItemDetail(*c, itemId, WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
        QMenu menu;
        detail->fillActionsMenu(&menu);
        QStringList out;
        for (QAction *a : menu.actions()) out << a->objectName() + (a->isEnabled() ? QString() : QStringLiteral("!"));
        return std::make_pair(out, detail);
    };
    // A member who reported the item: every action this one-type project offers, delete apart.
    EXPECT_EQ(rows(QStringLiteral("i1")).first,
              (QStringList{"work-item-action-copyKey", "work-item-action-copyLink", "work-item-action-move",
                           "work-item-action-createLinked", "work-item-action-share", "", "work-item-action-delete"}));
    // Not on the server yet: copy key and share wait for the key.
    EXPECT_EQ(rows(QStringLiteral("i2")).first,
              (QStringList{"work-item-action-copyKey!", "work-item-action-copyLink", "work-item-action-share!"}));
    // The container copied the old value when it was made, so going offline needs a second one.
    connectivity = ConnectivityState::offline;
    auto offline = container();
    auto *detail = new WorkItemDetail(*offline, QStringLiteral("i1"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
    QMenu menu;
    detail->fillActionsMenu(&menu);
    ASSERT_EQ(menu.actions().size(), 7);
    // Offline, what needs the server is disabled; copying and sharing are not.
    EXPECT_FALSE(menu.actions()[2]->isEnabled());
    EXPECT_TRUE(menu.actions()[4]->isEnabled());
    EXPECT_TRUE(menu.actions()[0]->isEnabled());
    menu.actions()[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ENG-1"));
    menu.actions()[1]->trigger();
    // The link is built from the key and names the organisation, so that someone who belongs to
    // several opens it in the right one.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("/work/ENG-1?org=o")))
        << QGuiApplication::clipboard()->text().toStdString();
}

// Four items stand for the four cases: i3 has an epic, i4 none, i5 a parent that is not there to
// be read, and i6 is a subtask below i1. Which row appears follows from the level of the item's
// own type, not from the parent's.
TEST_F(WorkItemDetailTest, TheEpicAndParentRows) {
    projects->config->types.append({QStringLiteral("ep"), QStringLiteral("Epic"), WorkItemLevel::epic});
    projects->config->types.append({QStringLiteral("sub"), QStringLiteral("Subtask"), WorkItemLevel::subtask});
    items->items[QStringLiteral("i22")].typeId = QStringLiteral("ep");
    items->items[QStringLiteral("i3")].parentId = QStringLiteral("i22");
    // No item has the id "gone", so the watch of the parent answers empty. The row has to say that
    // there is a parent one may not see, which is different from having none.
    items->items[QStringLiteral("i5")].parentId = QStringLiteral("gone");
    items->items[QStringLiteral("i6")].typeId = QStringLiteral("sub");
    items->items[QStringLiteral("i6")].parentId = QStringLiteral("i1");
    auto c = container();
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    host.resize(1000, 700);
    auto detailOf = [&](const char *id) {
        auto *d = new WorkItemDetail(*c, QString::fromUtf8(id), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
        d->resize(1000, 700);
        return d;
    };
    // A standard item with an epic: an openable row with the epic's key and title.
    WorkItemDetail *withEpic = detailOf("i3");
    auto *epic = withEpic->findChild<ItemRefRow *>(QStringLiteral("work-item-detail-epic-link"));
    ASSERT_TRUE(epic);
    EXPECT_TRUE(epic->button()->text().contains(QStringLiteral("ENG-22"))) << epic->button()->text().toStdString();
    EXPECT_TRUE(epic->button()->text().contains(QStringLiteral("Item 22")));
    EXPECT_TRUE(epic->button()->accessibleName().startsWith(QStringLiteral("Open epic ENG-22: ")));
    EXPECT_TRUE(withEpic->findChild<QToolButton *>(QStringLiteral("work-item-detail-epic-edit")));
    EXPECT_FALSE(withEpic->findChild<QWidget *>(QStringLiteral("work-item-detail-parent")));
    // No epic: "None" and the edit button; an epic the user cannot read: a lock.
    WorkItemDetail *noEpic = detailOf("i4");
    EXPECT_TRUE(noEpic->findChild<QWidget *>(QStringLiteral("work-item-detail-epic")));
    EXPECT_FALSE(noEpic->findChild<ItemRefRow *>());
    auto *hidden = detailOf("i5")->findChild<ItemRefRow *>(QStringLiteral("work-item-detail-epic-link"));
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->isUnavailable());
    EXPECT_TRUE(hidden->unavailable()->text().endsWith(QStringLiteral("No access")));
    // A subtask shows its parent, never editable, and no epic row.
    WorkItemDetail *subtask = detailOf("i6");
    EXPECT_TRUE(subtask->findChild<ItemRefRow *>(QStringLiteral("work-item-detail-parent-link")));
    EXPECT_FALSE(subtask->findChild<QWidget *>(QStringLiteral("work-item-detail-epic")));
    // Changing the parent of a subtask is not offered in its details, so the row has the link
    // without the pencil beside it.
    EXPECT_FALSE(subtask->findChild<QToolButton *>(QStringLiteral("work-item-detail-parent-edit")));
    // The status shows as a dot under 480, as its name from 480.
    EXPECT_TRUE(itemRefRowIsCompact(479));
    EXPECT_FALSE(itemRefRowIsCompact(480));
}

// The values are drawn by different widgets with paddings of their own, so comparing their
// positions would prove little. The test paints each one and looks for the first column with ink,
// then compares that with the epic's row, in three situations, two languages, two widths and both
// themes.
TEST_F(WorkItemDetailTest, EveryDetailValueStartsInOneColumn) {
    projects->config->types.append({QStringLiteral("ep"), QStringLiteral("Epic"), WorkItemLevel::epic});
    // Releases and sprints have to be on for their rows to be among those measured.
    projects->project->releasesEnabled = true;
    projects->project->sprintsEnabled = true;
    items->items[QStringLiteral("i22")].typeId = QStringLiteral("ep");
    items->items[QStringLiteral("i3")].parentId = QStringLiteral("i22");
    items->items[QStringLiteral("i5")].parentId = QStringLiteral("gone");
    auto c = container();
    // Where the ink of a value's text (or its leading dot) starts, in the section's coordinates.
    auto inkLeft = [](QWidget *section, QWidget *value) {
        // The widget's place within the section turns a column of its own picture into one that
        // can be compared with the other rows.
        const QRect box(value->mapTo(section, QPoint(0, 0)), value->size());
        // The value drawn over the theme's page, as the window shows it.
        QImage picture(value->size(), QImage::Format_ARGB32);
        picture.fill(AppTheme::resolve(value)->color(ColorRole::surface));
        value->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        // The corner pixel is taken as the background. A pixel counts as ink when its four
        // channels together differ from it by more than 120, so a faint edge of a smoothed letter
        // does not count. Columns are tried from the left and the first hit is returned; a blank
        // picture gives -1.
        const QColor ground = picture.pixelColor(0, 0);
        for (int x = 0; x < picture.width(); ++x)
            for (int y = 0; y < picture.height(); ++y) {
                const QColor ink = picture.pixelColor(x, y);
                if (std::abs(ink.red() - ground.red()) + std::abs(ink.green() - ground.green()) +
                        std::abs(ink.blue() - ground.blue()) + std::abs(ink.alpha() - ground.alpha()) >
                    120)
                    return box.left() + x;
            }
        return -1;
    };
    // No epic ("None"), an epic, one the user cannot read; each beside the fix version and needs.
    for (const auto &[id, language] :
         {std::pair{"i4", AppLanguage::english}, std::pair{"i3", AppLanguage::english},
          std::pair{"i5", AppLanguage::english}, std::pair{"i4", AppLanguage::serbianCyrillic},
          std::pair{"i5", AppLanguage::serbianCyrillic}}) {
        for (const auto &[width, theme] : {std::pair{1280, AppTheme::light()}, std::pair{1024, AppTheme::light()},
                                           std::pair{1280, AppTheme::dark()}, std::pair{1024, AppTheme::dark()}}) {
            SCOPED_TRACE(testing::Message() << id << " " << appLanguage::tag(language).toStdString() << " at " << width
                                            << (theme->isDark() ? " dark" : " light"));
            QWidget host;
            L10nScope::install(&host, ResolvedLocale{language, appLanguage::locale(language)});
            // The app's look: the flat rows' padding comes from its style sheet.
            AppTheme::applyTo(&host, theme);
            host.resize(width, 800);
            auto *detail =
                new WorkItemDetail(*c, QString::fromUtf8(id), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
            detail->resize(width, 800);
            host.show();
            test::drainEvents();
            // The rows are built again as the screen is laid out: the shown ones count.
            auto shown = [detail](const QString &name) -> QWidget * {
                // Takes the visible one among widgets of the same name, as the rows replaced
                // during layout may not have been deleted yet and findChild could return one of
                // those.
                for (QWidget *w : detail->findChildren<QWidget *>(name))
                    if (w->isVisible()) return w;
                return nullptr;
            };
            // The epic row's value: what follows its name.
            QWidget *row = shown(QStringLiteral("work-item-detail-epic"));
            ASSERT_TRUE(row && row->layout() && row->layout()->count() > 1);
            // Item 0 of the row's layout is its name, so item 1 is the value, whatever kind of
            // widget that is.
            QWidget *epic = row->layout()->itemAt(1)->widget();
            if (auto *ref = qobject_cast<ItemRefRow *>(epic)) {
                // A linked epic is read separately and arrives later. Until either its button or
                // its "No access" text shows, there would be no ink to measure.
                ASSERT_TRUE(test::processUntil([&] { return ref->button()->isVisible() || ref->isUnavailable(); }));
                epic = ref->isUnavailable() ? static_cast<QWidget *>(ref->unavailable()) : ref->button();
            }
            ASSERT_TRUE(epic);
            test::drainEvents();
            QWidget *section = shown(QStringLiteral("work-item-details"));
            ASSERT_TRUE(section);
            const int column = inkLeft(section, epic);
            // A blank value gives -1; the others could then agree with it and prove nothing.
            ASSERT_GT(column, 0);
            for (const char *key : {"work-item-detail-fixRelease", "work-item-detail-needs", "work-item-detail-sprint",
                                    "work-item-detail-reporter"}) {
                QWidget *value = shown(QString::fromUtf8(key));
                ASSERT_TRUE(value) << key;
                // Two pixels are allowed, because letters leave a slightly different space before
                // their first stroke.
                EXPECT_NEAR(inkLeft(section, value), column, 2) << key;
            }
            // Looked at: gallery/work_item_details_<item>_<language>_<width>_<theme>.png.
            QImage look(section->size(), QImage::Format_ARGB32);
            look.fill(theme->color(ColorRole::surface));
            section->render(&look, QPoint(), QRegion(), QWidget::DrawChildren);
            const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
            QDir().mkpath(dir);
            EXPECT_TRUE(look.save(QStringLiteral("%1/work_item_details_%2_%3_%4_%5.png")
                                      .arg(dir, QString::fromLatin1(id), appLanguage::tag(language))
                                      .arg(width)
                                      .arg(theme->isDark() ? "dark" : "light")));
        }
    }
}

// The labels are sizes but what is stored is a number: row 0 is "None", then XS is 1, S is 2 and M
// is 3, so picking row 3 writes 3.0.
TEST_F(WorkItemDetailTest, TheTshirtScaleOffersItsSizes) {
    projects->project->estimateScale = EstimateScale::tshirt;
    auto c = container();
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    host.show();
    auto *detail = new WorkItemDetail(*c, QStringLiteral("i1"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
    detail->editField(ItemField::of(ItemFieldKind::estimate));
    test::drainEvents();
    QDialog *picker = openDialog(QStringLiteral("work-item-estimate-picker"));
    ASSERT_TRUE(picker);
    auto *list = picker->findChild<QListView *>();
    QStringList labels;
    for (int r = 0; r < list->model()->rowCount(); ++r) labels << list->model()->index(r, 0).data().toString();
    EXPECT_EQ(labels, (QStringList{"None", "XS", "S", "M", "L", "XL"}));
    pickRow(picker, 3);
    ASSERT_EQ(items->patches.size(), 1);
    EXPECT_EQ(items->patches[0].second["estimate"], Json(3.0));
    closeDialogs();
}

// The sprint picker offers no completed sprint and marks the active one; the fix version picker
// offers unreleased versions and the item's own, released or not, never an archived other.
TEST_F(WorkItemDetailTest, ThePlanningPickersOfferWhatMayBeChosen) {
    // The item is written out in full because detailItem has no fix version; the rest of the row
    // is as there, so the other tests' assumptions hold for it.
    WorkRow row = Json::parse(R"({"org_id":"o","project_id":"p1","rank":"a0","type_id":"task","status_id":"todo",
                                 "priority":"high","reporter_id":"u1","fix_release_id":"r-shipped"})");
    row["id"] = "i1";
    row["number"] = 1;
    row["title"] = "Check the backup restore path";
    items->items.insert(QStringLiteral("i1"), WorkItem::fromRow(row));
    QList<Sprint> sprints;
    for (const auto &[id, state] : {std::pair{"s-now", "active"}, std::pair{"s-next", "planned"}, std::pair{"s-old", "completed"}}) {
        Sprint s;
        s.id = QString::fromLatin1(id);
        s.name = QString::fromLatin1(id);
        s.state = parseSprintState(Json(state));
        sprints << s;
    }
    QList<Release> releases;
    for (const auto &[id, status] : {std::pair{"r-next", "unreleased"}, std::pair{"r-shipped", "released"},
                                     std::pair{"r-older", "released"}, std::pair{"r-gone", "archived"}}) {
        Release r;
        r.id = QString::fromLatin1(id);
        r.name = QString::fromLatin1(id);
        r.status = parseReleaseStatus(Json(status));
        releases << r;
    }
    std::vector<ProviderOverride> o;
    // The lists are captured by value, since the provider may build its controller after this
    // statement; each controller gets a watch that already has its rows.
    o.push_back(workSprintsProvider.overrideWith([sprints](Ref &, const QString &) {
        return std::make_shared<WorkListController<Sprint>>(std::make_unique<WorkRowsWatch<Sprint>>(sprints));
    }));
    o.push_back(workReleasesProvider.overrideWith([releases](Ref &, const QString &) {
        return std::make_shared<WorkListController<Release>>(std::make_unique<WorkRowsWatch<Release>>(releases));
    }));
    auto c = container(std::move(o));
    ProviderContainer &planning = *c;
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    host.show();
    auto *detail = new WorkItemDetail(planning, QStringLiteral("i1"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
    const auto rows = [](QDialog *picker) {
        QStringList out;
        auto *list = picker->findChild<QListView *>();
        for (int r = 0; list && r < list->model()->rowCount(); ++r) out << list->model()->index(r, 0).data().toString();
        return out;
    };
    detail->editField(ItemField::of(ItemFieldKind::sprint));
    test::drainEvents();
    QDialog *sprintPicker = openDialog(QStringLiteral("work-item-sprint-picker"));
    ASSERT_TRUE(sprintPicker);
    // The active sprint has a second line that says so; the planned one is plain and s-old, which
    // is completed, is missing.
    EXPECT_EQ(rows(sprintPicker), (QStringList{"None", "s-now\nActive", "s-next"}));
    closeDialogs();
    detail->editField(ItemField::of(ItemFieldKind::fixRelease));
    test::drainEvents();
    QDialog *releasePicker = openDialog(QStringLiteral("work-item-release-picker"));
    ASSERT_TRUE(releasePicker);
    EXPECT_EQ(rows(releasePicker), (QStringList{"None", "r-next", QStringLiteral("\u2713 r-shipped")}));  // the item's own, marked
    closeDialogs();
}

// The item itself still comes from the fake while the comments and the refused change come from a
// real database, so this covers the queries and how the screen follows them.
TEST_F(WorkItemDetailTest, TheCommentCountAndTheRefusedChangesComeFromTheOrganisationsDatabase) {
    QTemporaryDir dir;
    orgDb = std::make_shared<local_db::OrgDatabase>(
        local_db::openEncryptedExecutor(dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x24')), QStringLiteral("u1"));
    test::await(orgDb->ensureOpen());
    // Two comments count; a deleted one, a system line and another item's comment do not.
    test::await(orgDb->customStatement(QStringLiteral(
        "INSERT INTO messages (id, conversation_id, sender_id, kind, body, parent_id, deleted_at, created_at) VALUES "
        "('m1', 'c1', 'u1', 'text', 'a', 'i1', NULL, 1), ('m2', 'c1', 'u2', 'text', 'b', 'i1', NULL, 2), "
        "('m3', 'c1', 'u2', 'text', 'c', 'i1', 5, 3), ('m4', 'c1', NULL, 'system', 'd', 'i1', NULL, 4), "
        "('m5', 'c1', 'u2', 'text', 'e', 'i2', NULL, 5)")));
    // A change the server refused stays in the outbox with the state "failed" and its error code.
    // The notice above the title is made from such rows.
    test::await(orgDb->customStatement(QStringLiteral(
        "INSERT INTO outbox (op, entity_table, entity_id, payload, state, error_code, created_at) VALUES "
        "('patchWorkItem', 'work_items', 'i1', '{\"title\":\"x\"}', 'failed', 'not_allowed', 1)")));
    orgId = QStringLiteral("o");
    {
        // The inner block ends the container and the widgets before the database is let go of, so
        // that none of their watches outlives it.
        auto c = container();
        QWidget host;
        L10nScope::install(&host, ResolvedLocale{});
        host.resize(1000, 700);
        host.show();
        auto *detail = new WorkItemDetail(*c, QStringLiteral("i1"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
        detail->resize(1000, 700);
        // The count is empty until the query has answered, so the wait is for a value of any size
        // and the number is checked afterwards.
        test::processUntil([detail] { return detail->commentCount().has_value(); });
        EXPECT_EQ(detail->commentCount(), 2);
        auto *badge = detail->findChild<QLabel *>(QStringLiteral("work-item-thread-count"));
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->text(), QStringLiteral("2"));
        auto *tabs = detail->findChild<QTabBar *>(QStringLiteral("work-item-tabs"));
        EXPECT_EQ(tabs->accessibleTabName(int(ItemTab::thread)), QStringLiteral("Thread, 2 comments"));
        // The refused change shows above the title, one line for it.
        test::processUntil([detail] { return detail->notSentNotice()->isVisibleTo(detail); });
        EXPECT_EQ(detail->notSentNotice()->findChildren<WorkNotSentLine *>().size(), 1);
        // A second comment arriving updates the badge.
        test::await(orgDb->customStatement(QStringLiteral(
            "INSERT INTO messages (id, conversation_id, sender_id, kind, body, parent_id, created_at) VALUES "
            "('m6', 'c1', 'u2', 'text', 'f', 'i1', 6)")));
        test::processUntil([detail] { return detail->commentCount() == 3; });
        EXPECT_EQ(detail->findChild<QLabel *>(QStringLiteral("work-item-thread-count"))->text(), QStringLiteral("3"));
        // Deleted by hand, and its events drained, while the container it reads from is still
        // alive.
        delete detail;
        test::drainEvents();
    }
    orgDb.reset();
}

// An encrypted organisation database for the tests that read the device's own tables.
std::shared_ptr<local_db::OrgDatabase> openOrgDatabase(const QTemporaryDir &dir) {
    auto db = std::make_shared<local_db::OrgDatabase>(
        local_db::openEncryptedExecutor(dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x24')), QStringLiteral("u1"));
    test::await(db->ensureOpen());
    return db;
}

// Covers an item that a link names before it has been synced. The same detail has to go from its
// spinner to not found and then to the item, without being built again.
TEST_F(WorkItemDetailTest, TheScreenFillsInOnceTheMissingRowArrives) {
    QTemporaryDir dir;
    orgDb = openOrgDatabase(dir);
    orgId = QStringLiteral("o");
    // Lets the real repository read work_items, so the row inserted below is seen. The project and
    // its configuration still come from the fake.
    deviceItems = true;
    {
        auto c = container();
        QWidget host;
        L10nScope::install(&host, ResolvedLocale{});
        host.resize(1000, 700);
        host.show();
        const QString id = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3341");
        auto *screen = new WorkItemScreen(*c, id, std::nullopt, {}, &host);
        WorkItemDetail *detail = screen->detail();
        ASSERT_TRUE(detail);
        // Spinner first, then not found while the device has no row, then the item once it does.
        EXPECT_TRUE(detail->isLoading());
        ASSERT_TRUE(test::processUntil([detail] { return detail->isNotFound(); }));
        test::await(orgDb->customStatement(QStringLiteral(
            "INSERT INTO work_items (id, org_id, project_id, number, title, type_id, status_id, rank, priority, reporter_id) "
            "VALUES ('%1', 'o', 'p1', 41, 'Arrived late', 'task', 'doing', 'a0', 'high', 'u1')").arg(id)));
        ASSERT_TRUE(test::processUntil([detail] { return !detail->isNotFound() && !detail->isLoading(); }));
        // The same object as before: the detail filled itself in, and whoever holds a pointer to
        // it need not fetch it again.
        EXPECT_EQ(screen->detail(), detail);
        EXPECT_EQ(detail->key(), QStringLiteral("ENG-41"));
        EXPECT_EQ(detail->findChild<QPushButton *>(QStringLiteral("work-item-status"))->text(), QStringLiteral("In progress"));
        const auto *notFound = detail->findChild<QLabel *>(QStringLiteral("work-item-not-found"));
        // The label may have been removed or just hidden; either will do as long as it is not
        // seen.
        EXPECT_TRUE(!notFound || !notFound->isVisibleTo(detail));
        delete screen;
        test::drainEvents();
    }
    orgDb.reset();
}

// Both entries belong to i1, which lets one detail show the difference. Dropping the refused edit
// leaves an item that exists; dropping the refused creation leaves nothing for the screen to show,
// so it asks to be closed.
TEST_F(WorkItemDetailTest, DiscardingARefusedCreationClosesTheItemAndARefusedEditDoesNot) {
    QTemporaryDir dir;
    orgDb = openOrgDatabase(dir);
    test::await(orgDb->customStatement(QStringLiteral(
        "INSERT INTO outbox (op, entity_table, entity_id, payload, state, error_code, created_at) VALUES "
        "('patchWorkItem', 'work_items', 'i1', '{\"title\":\"x\"}', 'failed', 'not_allowed', 1), "
        "('createWorkItem', 'work_items', 'i1', '{\"title\":\"Check\"}', 'failed', 'not_allowed', 2)")));
    orgId = QStringLiteral("o");
    {
        auto c = container();
        QWidget host;
        L10nScope::install(&host, ResolvedLocale{});
        host.resize(1000, 700);
        host.show();
        int closed = 0;
        // The callback is how the detail asks its owner to close it. The test counts the calls, so
        // closing twice would show as well.
        auto *detail = new WorkItemDetail(*c, QStringLiteral("i1"), WorkItemLayout::screen, std::nullopt, nullptr,
                                          [&closed] { ++closed; }, &host);
        const auto lines = [detail] { return detail->notSentNotice()->findChildren<WorkNotSentLine *>(); };
        ASSERT_TRUE(test::processUntil([&] { return lines().size() == 2; }));
        // Looks for the line by its operation at each use. The lines change after a discard, so a
        // pointer kept from before might belong to one that is gone.
        const auto lineOf = [&](outbox::OutboxOp op) -> WorkNotSentLine * {
            for (WorkNotSentLine *line : lines())
                if (line->entry().op == op) return line;
            return nullptr;
        };
        ASSERT_TRUE(lineOf(outbox::OutboxOp::patchWorkItem));
        lineOf(outbox::OutboxOp::patchWorkItem)->discard();
        ASSERT_TRUE(test::processUntil([&] { return lines().size() == 1; }));
        EXPECT_EQ(closed, 0);
        ASSERT_TRUE(lineOf(outbox::OutboxOp::createWorkItem));
        lineOf(outbox::OutboxOp::createWorkItem)->discard();
        ASSERT_TRUE(test::processUntil([&] { return closed == 1; }));
        delete detail;
        test::drainEvents();
    }
    orgDb.reset();
}

// Each value is given to a new screen as the address would give it. A key is matched in any case
// and turned into the item's id; everything refused here ends in the same not-found text.
TEST_F(WorkItemDetailTest, TheRouteTakesIdsAndKeysOnly) {
    WorkRef item{QStringLiteral("ENG-1"), 1, QStringLiteral("i1"), WorkRefKind::item};
    WorkRef initiative{QStringLiteral("INI-2"), 2, QStringLiteral("n2"), WorkRefKind::initiative};
    items->keys = {{QStringLiteral("ENG-1"), item}, {QStringLiteral("INI-2"), initiative}};
    auto c = container();
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    struct Case {
        const char *value;
        std::optional<QString> shown;
    };
    const Case cases[] = {
        {"eng-1", QStringLiteral("i1")},
        {"i1", std::nullopt},                // neither a key nor an id
        {"x' OR 1=1 --", std::nullopt},
        {"ENG-99", std::nullopt},           // no such item on the device
        {"INI-2", std::nullopt},            // an initiative is no item
    };
    for (const Case &k : cases) {
        auto *screen = new WorkItemScreen(*c, QString::fromUtf8(k.value), std::nullopt, {}, &host);
        ASSERT_TRUE(screen->detail()) << k.value;
        if (k.shown) {
            EXPECT_EQ(screen->detail()->itemId(), *k.shown) << k.value;
            EXPECT_FALSE(screen->detail()->isNotFound()) << k.value;
        } else {
            EXPECT_TRUE(screen->detail()->isNotFound()) << k.value;
        }
    }
}

TEST(ItemPickers, WebAddressesAndTheLimitOfSeveralChoices) {
    for (const auto &[text, ok] : {std::pair{"https://example.test/a", true}, std::pair{"http://example.test", true},
                                   std::pair{"ftp://example.test/f", false}, std::pair{"javascript:alert(1)", false},
                                   std::pair{"example.test", false}, std::pair{"https://", false}})
        EXPECT_EQ(isItemWebAddress(QString::fromUtf8(text)), ok) << text;
    EXPECT_TRUE(itemPickerIsSheet(759));
    EXPECT_FALSE(itemPickerIsSheet(760));

    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    host.resize(1000, 800);
    host.show();
    ItemPickerSpec spec;
    // The dialog may give back 20 values, and 25 are offered so that five clicks come too late.
    spec.key = QStringLiteral("many");
    spec.max = 20;
    for (int n = 0; n < 25; ++n) spec.options.push_back({QStringLiteral("u%1").arg(n), QStringLiteral("Member %1").arg(n), {}, {}, {}});
    std::optional<QStringList> picked;
    QDialog *dialog = showItemMultiPicker(&host, spec, [&picked](std::optional<QStringList> values) { picked = values; });
    EXPECT_LE(dialog->width(), 420);
    EXPECT_LE(dialog->height(), 560);
    auto *list = dialog->findChild<QListView *>();
    // Clicks the rows from first to last. The first twenty, u0 to u19, are taken and the other
    // five change nothing, so the last value returned is u19 and no earlier choice has been pushed
    // out.
    for (int n = 0; n < 25; ++n) Q_EMIT list->clicked(list->model()->index(n, 0));
    dialog->accept();
    test::drainEvents();
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->size(), 20);
    EXPECT_EQ(picked->last(), QStringLiteral("u19"));
}

// The folder stands beside the test program. mkpath also succeeds when it is there already, so
// each test may call this without asking who was first.
QString galleryDir() {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    return dir;
}

// Renders the card, its trail, the pickers and the full screen in both themes for looking at, and
// checks on the way that each picture shows what it is meant to. One window and one container
// serve a whole theme, so each dialog is closed before the next opens.
TEST_F(WorkItemDetailTest, GalleryCardTrailAndDialogs) {
    projects->config->types.append({QStringLiteral("ep"), QStringLiteral("Epic"), WorkItemLevel::epic});
    items->items[QStringLiteral("i22")].typeId = QStringLiteral("ep");
    items->items[QStringLiteral("i1")].parentId = QStringLiteral("i22");
    for (const bool dark : {false, true}) {
        // Set for the whole application as well as for the window, since the pickers are windows
        // of their own.
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        auto c = container();
        QWidget window;
        L10nScope::install(&window, ResolvedLocale{});
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.resize(1200, 760);
        window.show();
        auto *host = new ItemCardHost(*c, &window, {});
        // The first item starts the card and the other four are links inside it. Opening i1 again
        // with the last argument false starts over, so the first picture has no trail.
        for (int n = 1; n <= 5; ++n) host->open(QStringLiteral("i%1").arg(n), std::nullopt, std::nullopt, n > 1);
        host->jumpTo(QStringLiteral("i5"));
        host->open(QStringLiteral("i1"), std::nullopt, std::nullopt, false);
        test::drainEvents();
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        ASSERT_TRUE(window.grab().save(galleryDir() + QStringLiteral("/work_item_card_%1.png").arg(mode)));
        // A trail of five: first, "…", fourth, current.
        for (int n = 2; n <= 5; ++n) host->open(QStringLiteral("i%1").arg(n), std::nullopt, std::nullopt, true);
        test::drainEvents();
        WorkItemDetail *detail = host->detail();
        // Five entries are too many to be shown in full: the trail keeps i1, a button for those
        // left out, i4 and the current item, so i2 has no part of its own.
        EXPECT_TRUE(detail->findChild<QWidget *>(QStringLiteral("item-trail-i1")));
        EXPECT_TRUE(detail->findChild<QWidget *>(QStringLiteral("item-trail-more")));
        EXPECT_TRUE(detail->findChild<QWidget *>(QStringLiteral("item-trail-i4")));
        EXPECT_FALSE(detail->findChild<QWidget *>(QStringLiteral("item-trail-i2")));
        ASSERT_TRUE(window.grab().save(galleryDir() + QStringLiteral("/work_item_trail_%1.png").arg(mode)));
        detail->changeStatus();
        test::drainEvents();
        QDialog *picker = openDialog(QStringLiteral("work-item-status-picker"));
        ASSERT_TRUE(picker);
        ASSERT_TRUE(picker->grab().save(galleryDir() + QStringLiteral("/work_item_status_picker_%1.png").arg(mode)));
        // Done, in row 2, leads to the dialog of required fields, as i1 has no assignee.
        pickRow(picker, 2);
        QDialog *required = openDialog(QStringLiteral("work-item-required-fields"));
        ASSERT_TRUE(required);
        test::drainEvents();
        ASSERT_TRUE(required->grab().save(galleryDir() + QStringLiteral("/work_item_required_%1.png").arg(mode)));
        closeDialogs();
        detail->editField(ItemField::of(ItemFieldKind::dueDate));
        test::drainEvents();
        QDialog *date = openDialog(QStringLiteral("work-item-date-picker"));
        ASSERT_TRUE(date);
        ASSERT_TRUE(date->grab().save(galleryDir() + QStringLiteral("/work_item_date_picker_%1.png").arg(mode)));
        closeDialogs();
        // Each row gives the field, the name of its dialog and the word used in the picture's
        // name. The needs editor may take a few turns of the event loop to appear, hence the wait
        // before it is looked up.
        for (const auto &[kind, key, name] :
             {std::tuple{ItemFieldKind::priority, "work-item-priority-picker", "priority"},
              std::tuple{ItemFieldKind::needs, "work-item-needs-editor", "needs"}}) {
            detail->editField(ItemField::of(kind));
            const QString dialogKey = QString::fromLatin1(key);
            ASSERT_TRUE(test::processUntil([&] { return openDialog(dialogKey) != nullptr; })) << key;
            QDialog *shown = openDialog(dialogKey);
            // More than two widgets inside, so that an empty frame is not saved as a good picture.
            EXPECT_GT(shown->findChildren<QWidget *>().size(), 2) << key;
            ASSERT_TRUE(shown->grab().save(galleryDir() + QStringLiteral("/work_item_%1_picker_%2.png")
                                                              .arg(QString::fromLatin1(name), mode)));
            closeDialogs();
        }
        {
            // The assignee picker with people in and out of the channel and an agent that cannot
            // take the item's needs.
            AssigneePickerInput input;
            for (const auto &[id, name] : {std::pair{"ada", "Ada Park"}, std::pair{"ben", "Ben Ortiz"}, std::pair{"cy", "Cy Lund"}}) {
                MemberProfile m;
                m.userId = QString::fromLatin1(id);
                m.displayName = QString::fromLatin1(name);
                m.active = true;
                m.role = OrgRole::member;
                input.members << m;
            }
            input.inChannel = QSet<QString>{QStringLiteral("ada"), QStringLiteral("ben")};
            input.me = QStringLiteral("ada");
            OrgApp agent;
            agent.id = QStringLiteral("app1");
            agent.name = QStringLiteral("Builder");
            input.agents = {agent};
            input.needs = {QStringLiteral("gpu")};
            input.coverage = {{QStringLiteral("app1"), false}};
            input.mayAdd = true;
            input.channelName = QStringLiteral("general");
            input.assigneeId = QStringLiteral("ben");
            QDialog *assign = showAssigneePicker(&window, input, [](std::optional<ItemValue>) {});
            test::drainEvents();
            // Unassigned, Ada, her agent, Ben, the heading and Cy, who is not in the channel.
            EXPECT_EQ(assign->findChild<QListView *>()->model()->rowCount(), 6);
            ASSERT_TRUE(assign->grab().save(galleryDir() + QStringLiteral("/work_item_assignee_picker_%1.png").arg(mode)));
            closeDialogs();
        }
        QWidget route;
        L10nScope::install(&route, ResolvedLocale{});
        AppTheme::applyTo(&route, dark ? AppTheme::dark() : AppTheme::light());
        auto *screen = new WorkItemDetail(*c, QStringLiteral("i1"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &route);
        route.resize(800, 700);
        screen->resize(800, 700);
        route.show();
        test::drainEvents();
        ASSERT_TRUE(route.grab().save(galleryDir() + QStringLiteral("/work_item_screen_%1.png").arg(mode)));
        // The screen shows its epic as an openable row; the actions menu copies key and link.
        auto *epic = screen->findChild<ItemRefRow *>(QStringLiteral("work-item-detail-epic-link"));
        ASSERT_TRUE(epic);
        EXPECT_TRUE(epic->button()->text().startsWith(QStringLiteral("ENG-22")));
        auto *menuButton = screen->findChild<QToolButton *>(QStringLiteral("work-item-menu"));
        ASSERT_TRUE(menuButton && menuButton->isVisible());
        QMenu menu(&route);
        screen->fillActionsMenu(&menu);
        menu.popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
        test::drainEvents();
        ASSERT_EQ(menu.actions().size(), 7);
        ASSERT_TRUE(menu.grab().save(galleryDir() + QStringLiteral("/work_item_menu_%1.png").arg(mode)));
        menu.close();
    }
    // Puts the light theme back for the tests that run after this one in the same process.
    AppTheme::applyToApplication(AppTheme::light());
}


// A shown window of `width` by `height` with the English texts, in the dark theme (set for the
// whole application too) when asked.
std::unique_ptr<QWidget> shownWindow(int width, int height, std::optional<bool> dark = std::nullopt) {
    if (dark) AppTheme::applyToApplication(*dark ? AppTheme::dark() : AppTheme::light());
    auto window = std::make_unique<QWidget>();
    L10nScope::install(window.get(), ResolvedLocale{});
    if (dark) AppTheme::applyTo(window.get(), *dark ? AppTheme::dark() : AppTheme::light());
    window->resize(width, height);
    window->show();
    return window;
}

// The create form: a project with one required "Customer" text field and a "Flag" checkbox.
struct WorkCreateFormTest : WorkItemDetailTest {
    // The fields are added to the configuration before a test makes its container, so the form
    // sees them from the start. Their order is used: Customer is at index 0 and Flag at index 1,
    // and tests change them there. Size is a number that is not required.
    WorkCreateFormTest() {
        CustomFieldDef customer;
        customer.id = "customer";
        customer.name = "Customer";
        customer.requiredOnCreate = true;
        CustomFieldDef flag;
        flag.id = "flag";
        flag.name = "Flag";
        flag.kind = CustomFieldKind::checkbox;
        CustomFieldDef size;
        size.id = "size";
        size.name = "Size";
        size.kind = CustomFieldKind::number;
        projects->config->fields = {customer, flag, size};
    }
    // setText does not emit textEdited, which Qt keeps for changes made by the user. A field that
    // listens to that signal would miss the text, so it is sent by hand.
    static void type(QLineEdit *edit, const QString &text) {
        edit->setText(text);
        Q_EMIT edit->textEdited(text);
    }
};

// The form open at an exit keeps its title and description on the device, no item made unasked;
// the project's next form starts with them, and a cancel lets go of them.
TEST_F(WorkCreateFormTest, TheFormOpenAtAnExitOpensAgainWithItsTitleAndDescription) {
    orgId = QStringLiteral("o1");
    std::vector<ProviderOverride> o;
    // The list of members is replaced by none, since the form does not need it here and the
    // organisation set above would otherwise have it loaded.
    o.push_back(orgMembersProvider.overrideWith(
        [](Ref &, const QString &) { return std::shared_ptr<OrgMembersController>(); }));
    auto c = container(std::move(o));
    const std::shared_ptr<UnsavedEdits> edits = c->read(unsavedEditsProvider);
    // Runs the saving that an exit does and waits for it. The result is the number of edits that
    // could not be kept; -1 stands for no answer, so a timeout fails the comparison with 0 too. As
    // in the title's test, the coroutine takes parameters and has no captures.
    const auto exit = [&] {
        std::optional<int> left;
        auto keeping = [](std::shared_ptr<UnsavedEdits> e, std::optional<int> *out) -> QCoro::Task<void> {
            *out = co_await e->keepAll(UnsavedExit::quit, kKeepUnsavedLimit);
        }(edits, &left);
        EXPECT_TRUE(test::processUntil([&] { return left.has_value(); }));
        EXPECT_EQ(left.value_or(-1), 0);
    };
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    auto *form = new WorkCreateForm(*c, QStringLiteral("p1"), {}, false, &host);
    form->findChild<QLineEdit *>("work-create-title")->setText("Ship the beta");
    form->findChild<QPlainTextEdit *>("work-create-description")->setPlainText("Before Friday");
    exit();
    // Deleted without a cancel or a submit, so nothing has told the form to let go of its text.
    delete form;  // the process ends with it

    form = new WorkCreateForm(*c, QStringLiteral("p1"), {}, false, &host);
    EXPECT_EQ(form->findChild<QLineEdit *>("work-create-title")->text(), "Ship the beta");
    EXPECT_EQ(form->findChild<QPlainTextEdit *>("work-create-description")->toPlainText(), "Before Friday");
    Q_EMIT form->cancelled();
    test::drainEvents();
    delete form;
    form = new WorkCreateForm(*c, QStringLiteral("p1"), {}, false, &host);
    EXPECT_TRUE(form->findChild<QLineEdit *>("work-create-title")->text().isEmpty()) << "a cancelled form came back";
}

// One list of tags is built by clicking suggestions and by typing, and is then sent with the item.
// It is kept in order of the alphabet and not of choosing, which is why cuda12, added last, stands
// first.
TEST_F(WorkCreateFormTest, NeedsAreChosenFromSuggestionsOrTypedUpToTen) {
    auto c = container();
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    auto *form = new WorkCreateForm(*c, QStringLiteral("p1"), {}, false, &host);
    // Handles the deferred deletions first. The chips are rebuilt when the choice changes, and an
    // old one of the same name, waiting to be deleted, could be found in place of the new.
    const auto chip = [&](const char *tag) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return form->findChild<QPushButton *>(QStringLiteral("work-create-needs-cap-") + QString::fromUtf8(tag));
    };
    EXPECT_FALSE(chip("linux"));  // only in the full form
    form->setFull(true);
    ASSERT_TRUE(chip("linux"));
    chip("linux")->click();
    chip("docker")->click();
    auto *field = form->findChild<QLineEdit *>(QStringLiteral("work-create-needs-cap-field"));
    auto *chooser = form->findChild<AgentCapabilityChooser *>(QStringLiteral("work-create-needs-capabilities"));
    ASSERT_TRUE(field && chooser);
    // A typed tag of one's own is added in its normal form; a bad one says why.
    field->setText(QStringLiteral(" CUDA12 "));
    // addTyped trims the text and puts it in lower case, so " CUDA12 " becomes cuda12 and gets a
    // chip of its own, although it is not among the suggestions.
    EXPECT_TRUE(chooser->addTyped());
    EXPECT_TRUE(chip("cuda12"));
    field->setText(QStringLiteral("-nope"));
    EXPECT_FALSE(chooser->addTyped());
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("work-create-needs-cap-problem"))->text(),
              QStringLiteral("Use lower case letters, digits and + . _ -, starting with a letter or digit."));
    EXPECT_EQ(chooser->chosen(), (QStringList{"cuda12", "docker", "linux"}));
    // Ten at most: the other chips and the field are off then.
    for (const char *tag : {"windows", "macos", "ios", "android", "node", "python", "rust"}) chip(tag)->click();
    EXPECT_EQ(chooser->chosen().size(), 10);
    EXPECT_FALSE(chip("gpu")->isEnabled());
    EXPECT_FALSE(field->isEnabled());
    chip("rust")->click();
    EXPECT_TRUE(chip("gpu")->isEnabled());

    // Customer is required, and the form would refuse to send the item without it.
    type(form->findChild<QLineEdit *>(QStringLiteral("work-create-cf-customer")), QStringLiteral("ACME"));
    form->titleEdit()->setText(QStringLiteral("Build on every platform"));
    form->submit();
    test::drainEvents();
    ASSERT_EQ(items->drafts.size(), 1);
    EXPECT_EQ(items->drafts[0].needs,
              (QStringList{"android", "cuda12", "docker", "ios", "linux", "macos", "node", "python", "windows"}));
}

// Tab goes through the full form as it is drawn, top to bottom and left to right: the fields made
// once the project's configuration came (status, custom fields) between the type and the
// description, the footer's buttons last.
TEST_F(WorkCreateFormTest, TabFollowsTheFormAsDrawn) {
    auto c = container();
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    auto *form = new WorkCreateForm(*c, QStringLiteral("p1"), {}, false, &host);
    form->setFull(true);
    // Tall enough for the full form to be laid out without scrolling, so that the positions
    // compared are those of fields that are really shown.
    host.resize(640, 2400);
    form->setGeometry(host.rect());
    host.show();
    test::drainEvents();
    auto *submit = form->findChild<QPushButton *>(QStringLiteral("work-create-submit"));
    ASSERT_NE(submit, nullptr);
    // The list starts with the title and goes on to the submit button. The chain is a ring, so the
    // loop also ends when it comes back to the title or has collected 80 stops. Widgets that Tab
    // would pass over, being hidden, disabled or without a tab policy, are left out.
    QList<QWidget *> stops{form->titleEdit()};
    for (QWidget *w = form->titleEdit()->nextInFocusChain(); w != form->titleEdit() && stops.size() < 80;
         w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() && form->isAncestorOf(w))
            stops << w;
        if (w == submit) break;
    }
    ASSERT_EQ(stops.last(), submit) << "Tab never reached Create";
    // A point at the left edge and half the height. The middle is used because fields of different
    // heights in one row share it, while their top edges differ.
    const auto place = [form](QWidget *w) { return w->mapTo(form, QPoint(0, w->height() / 2)); };
    QStringList names;
    for (QWidget *w : stops) names << w->objectName();
    ASSERT_TRUE(names.contains(QStringLiteral("work-create-status"))) << names.join(QStringLiteral(" > ")).toStdString();
    const auto inNeeds = [](QWidget *w) { return w->objectName().startsWith(QLatin1String("work-create-needs-cap-")); };
    for (int i = 1; i < stops.size(); ++i) {
        // The needs chooser keeps its own order inside (its field, then the chips it wraps).
        if (inNeeds(stops[i - 1]) && inNeeds(stops[i])) continue;
        const QPoint a = place(stops[i - 1]), b = place(stops[i]);
        // The next stop must be lower by more than 4 pixels, or be in the same row within 4 pixels
        // and further to the right.
        EXPECT_TRUE(b.y() > a.y() + 4 || (std::abs(b.y() - a.y()) <= 4 && b.x() > a.x()))
            << names.join(QStringLiteral(" > ")).toStdString() << ": " << stops[i]->objectName().toStdString()
            << " after " << stops[i - 1]->objectName().toStdString();
    }
    // Makes sure that the chain had a good number of stops, since the loop above would pass on a
    // list that is nearly empty.
    EXPECT_GT(stops.size(), 6);
}

// The form is opened in full, where a member has the chooser, so its absence comes from the role
// and not from a collapsed form.
TEST_F(WorkCreateFormTest, AGuestHasNoNeeds) {
    role = OrgRole::guest;
    auto c = container();
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    auto *form = new WorkCreateForm(*c, QStringLiteral("p1"), {}, false, &host);
    form->setFull(true);
    EXPECT_FALSE(form->findChild<AgentCapabilityChooser *>(QStringLiteral("work-create-needs-capabilities")));
}

TEST_F(WorkCreateFormTest, DialogFrom760AndASheetBelow) {
    auto c = container();
    for (const auto &[width, key] : {std::pair{760, "work-create-dialog"}, std::pair{759, "work-create-sheet"}}) {
        QWidget window;
        L10nScope::install(&window, ResolvedLocale{});
        window.resize(width, 700);
        window.show();
        // Two optionals, one inside the other: the outer says whether the callback ran at all, the
        // inner whether an item was made. Dismissing has to give the first without the second,
        // which a single optional could not tell from silence.
        std::optional<std::optional<WorkCreated>> result;
        QDialog *dialog = showWorkCreate(&window, *c, QStringLiteral("p1"), {},
                                         [&result](std::optional<WorkCreated> r) { result = r; });
        test::drainEvents();
        EXPECT_EQ(dialog->objectName(), QString::fromLatin1(key));
        if (width >= 760) {
            EXPECT_LE(dialog->width(), 560);
        }
        // Dismissing gives nothing, so no toast.
        dialog->reject();
        test::drainEvents();
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(result->has_value());
    }
    // Where no width is known yet, the dialog is chosen over the sheet.
    EXPECT_TRUE(workCreateUsesDialog(std::nullopt));
}

// Escape with a title typed asks before dropping it: keeping it leaves the dialog and the title,
// discarding closes it; the form's Cancel closes at once.
TEST_F(WorkCreateFormTest, EscapeWithATitleTypedAsksBeforeDroppingIt) {
    auto c = container();
    // Finds a button of the question by name, or null when the question is not shown. It searches
    // the visible windows, as the question is one of its own and not a child of the form.
    const auto question = [](const char *button) -> QPushButton * {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == QLatin1String("work-create-discard-dialog"))
                return top->findChild<QPushButton *>(QString::fromLatin1(button));
        return nullptr;
    };
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(1000, 700);
    window.show();
    std::optional<std::optional<WorkCreated>> result;
    QDialog *dialog = showWorkCreate(&window, *c, QStringLiteral("p1"), {},
                                     [&result](std::optional<WorkCreated> r) { result = r; });
    test::drainEvents();
    auto *title = dialog->findChild<WorkCreateForm *>()->titleEdit();
    title->setText(QStringLiteral("Fix the login"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    test::drainEvents();
    ASSERT_TRUE(question("work-create-discard-cancel")) << "Escape asks";
    EXPECT_TRUE(dialog->isVisible());
    // "Cancel" belongs to the question here, so it keeps the title; it is not the form's own
    // Cancel, which is used further down.
    question("work-create-discard-cancel")->click();
    test::drainEvents();
    EXPECT_FALSE(result.has_value()) << "kept";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(title->text(), QStringLiteral("Fix the login"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    test::drainEvents();
    ASSERT_TRUE(question("work-create-discard-confirm"));
    question("work-create-discard-confirm")->click();
    test::drainEvents();
    ASSERT_TRUE(result.has_value()) << "discarded";
    EXPECT_FALSE(result->has_value());

    result.reset();
    dialog = showWorkCreate(&window, *c, QStringLiteral("p1"), {}, [&result](std::optional<WorkCreated> r) { result = r; });
    test::drainEvents();
    dialog->findChild<WorkCreateForm *>()->titleEdit()->setText(QStringLiteral("Fix the login"));
    dialog->findChild<QPushButton *>(QStringLiteral("work-create-cancel"))->click();
    test::drainEvents();
    EXPECT_FALSE(question("work-create-discard-cancel")) << "Cancel is the user's choice";
    EXPECT_TRUE(result.has_value());
}

// Submits with one thing wrong at a time, then with nothing wrong. The title is checked before the
// fields, and nothing reaches the repository until both are in order.
TEST_F(WorkCreateFormTest, SubmitChecksTitleAndRequiredFieldsThenCreates) {
    auto c = container();
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    auto *form = new WorkCreateForm(*c, QStringLiteral("p1"), {}, false, &host);
    std::optional<WorkCreated> created;
    QObject::connect(form, &WorkCreateForm::created, [&created](const WorkCreated &w) { created = w; });
    ASSERT_TRUE(form->isReady());
    EXPECT_EQ(form->typeId(), QStringLiteral("task"));
    // Collapsed, only the required field shows, marked " *".
    auto *customer = form->findChild<QLineEdit *>(QStringLiteral("work-create-cf-customer"));
    ASSERT_TRUE(customer);
    EXPECT_FALSE(form->findChild<QCheckBox *>(QStringLiteral("work-create-cf-flag")));
    EXPECT_EQ(WorkCustomFieldInput::labelOf(projects->config->fields[0]), isolatedName(u"Customer") + QStringLiteral(" *"));

    struct Case {
        QString title;
        QString error;
    };
    // The three titles are blank, 256 characters long and 255 long. The last is just allowed, so
    // it passes the first check and the message is about the empty Customer field.
    for (const Case &k : {Case{QStringLiteral("   "), QStringLiteral("Give the item a title.")},
                          Case{QString(256, QLatin1Char('x')), QStringLiteral("Titles are at most 255 characters.")},
                          Case{QString(255, QLatin1Char('x')), QStringLiteral("Fill in ") + isolatedName(u"Customer") + QStringLiteral(".")}}) {
        form->titleEdit()->setText(k.title);
        form->submit();
        EXPECT_EQ(form->errorText(), k.error) << k.title.size();
    }
    // The missing field shows every field.
    EXPECT_TRUE(form->isFull());
    EXPECT_TRUE(items->drafts.isEmpty());
    type(form->findChild<QLineEdit *>(QStringLiteral("work-create-cf-customer")), QStringLiteral("ACME"));
    // A typed number follows the item fields' rule: "1,000" is a thousand, "1,5" one and a half.
    auto *size = form->findChild<QLineEdit *>(QStringLiteral("work-create-cf-size"));
    ASSERT_TRUE(size);
    type(size, QStringLiteral("1,000"));
    EXPECT_EQ(form->customValues().at("size"), Json(1000.0));
    // With a comma and three digits after it the comma groups thousands; with one digit after it,
    // it is the decimal mark.
    type(size, QStringLiteral("1,5"));
    EXPECT_EQ(form->customValues().at("size"), Json(1.5));
    type(size, QStringLiteral("abc"));
    // Text that is no number takes the value out and does not leave the 1.5 typed before it, so
    // the draft below has no size.
    EXPECT_FALSE(form->customValues().contains("size"));
    // A value for a field the project does not have is sent along and is not dropped by the form.
    form->setCustomValue(QStringLiteral("stale"), Json("kept: no field of that id"));
    form->titleEdit()->setText(QStringLiteral("  Restore the backups  "));
    form->submit();
    test::drainEvents();
    ASSERT_EQ(items->drafts.size(), 1);
    EXPECT_EQ(items->drafts[0].title, QStringLiteral("Restore the backups"));
    EXPECT_EQ(items->drafts[0].custom, Json::parse(R"({"customer":"ACME","stale":"kept: no field of that id"})"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id, QStringLiteral("new-1"));
    EXPECT_EQ(created->title, QStringLiteral("Restore the backups"));
}

// The form is built in full here, so the optional and the required fields exist at once. Flag is
// made required before the container is, and the failure set below then comes from the repository
// and not from the form's own checks.
TEST_F(WorkCreateFormTest, AFalseCheckboxFillsARequiredFieldAndFailuresKeepTheForm) {
    projects->config->fields[1].requiredOnCreate = true;
    auto c = container();
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    auto *form = new WorkCreateForm(*c, QStringLiteral("p1"), {}, true, &host);
    form->titleEdit()->setText(QStringLiteral("A title"));
    form->setCustomValue(QStringLiteral("customer"), Json("ACME"));
    auto *flag = form->findChild<QCheckBox *>(QStringLiteral("work-create-cf-flag"));
    ASSERT_TRUE(flag);
    // Ticked and cleared again so that the box reports a value. Its first state looks the same,
    // but the form has been told nothing about it then.
    flag->setChecked(true);
    flag->setChecked(false);  // a cleared box reports false, which counts as filled
    EXPECT_EQ(form->customValues().at("flag"), Json(false));
    items->createFails = std::make_exception_ptr(RankException(QStringLiteral("no room")));
    form->submit();
    test::drainEvents();
    EXPECT_EQ(form->errorText(), QStringLiteral("The item couldn't be put in that place in the list. Try again."));
    EXPECT_FALSE(form->isBusy());
    // The fake notes the draft before it throws, so one draft shows that the form did send it. The
    // form is free again afterwards, so the user can try once more with what was typed.
    EXPECT_EQ(items->drafts.size(), 1);
    EXPECT_EQ(items->drafts[0].custom.at("flag"), Json(false));
}

// Two things seen after creating without a connection: the note about the number, written with the
// project's key, and the toast, whose button hands back the id. The id serves because the item has
// no key yet.
TEST_F(WorkCreateFormTest, OfflineNoteAndTheToastOpensTheItem) {
    connectivity = ConnectivityState::offline;
    auto c = container();
    const auto shown = shownWindow(900, 700);
    QWidget &window = *shown;
    auto *form = new WorkCreateForm(*c, QStringLiteral("p1"), {}, false, &window);
    form->show();
    test::drainEvents();
    auto *note = form->findChild<QLabel *>(QStringLiteral("work-create-offline"));
    ASSERT_TRUE(note && note->isVisible());
    EXPECT_EQ(note->text(),
              QStringLiteral("You're offline. The item gets its number when it's sent; until then it shows as ENG-…."));
    QString opened;
    showWorkCreatedToast(&window, WorkCreated{QStringLiteral("new-1"), QStringLiteral("Fix it")},
                         [&opened](const QString &id) { opened = id; });
    test::drainEvents();
    auto *toast = window.findChild<QWidget *>(QStringLiteral("work-created-snackbar"));
    ASSERT_TRUE(toast);
    auto *open = toast->findChild<QAbstractButton *>(QStringLiteral("work-created-open"));
    ASSERT_TRUE(open);
    open->click();
    EXPECT_EQ(opened, QStringLiteral("new-1"));
}

// A preset status makes the form start in full, since the field that shows it is not in the
// collapsed one; that is why `full` alone decides both the preset and what isFull must say.
TEST_F(WorkCreateFormTest, GalleryCollapsedAndFull) {
    for (const bool dark : {false, true}) {
        auto c = container();
        const auto shown = shownWindow(1000, 760, dark);
        QWidget &window = *shown;
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const bool full : {false, true}) {
            WorkCreatePreset preset;
            if (full) preset.statusId = QStringLiteral("doing");
            QDialog *dialog = showWorkCreate(&window, *c, QStringLiteral("p1"), preset, [](std::optional<WorkCreated>) {});
            test::drainEvents();
            auto *form = dialog->findChild<WorkCreateForm *>();
            ASSERT_TRUE(form);
            EXPECT_EQ(form->isFull(), full);
            if (full) {
                auto *status = form->findChild<QComboBox *>(QStringLiteral("work-create-status"));
                ASSERT_TRUE(status);
                EXPECT_EQ(status->currentText(), QStringLiteral("In progress"));
                form->titleEdit()->setText(QStringLiteral(""));
                // Sent with an empty title so that the picture of the full form shows its error as
                // well.
                form->submit();
                test::drainEvents();
            }
            ASSERT_TRUE(dialog->grab().save(galleryDir() + QStringLiteral("/work_create_%1_%2.png")
                                                                .arg(full ? QStringLiteral("full") : QStringLiteral("collapsed"), mode)));
            dialog->reject();
            test::drainEvents();
        }
    }
    AppTheme::applyToApplication(AppTheme::light());
}


// The action dialogs: the item i1 (ENG-1, a task in "To do") of the detail tests.
struct ItemActionDialogTest : WorkItemDetailTest {
    // A snapshot of what a dialog is told about the item, made anew at each call. Changing the
    // returned copy, as the type test does with status, role and types, leaves the fixture as it
    // was.
    ItemSectionContext context() const {
        ItemSectionContext c;
        c.item = items->items.value(QStringLiteral("i1"));
        c.project = projects->project;
        c.config = projects->config;
        c.userId = QStringLiteral("u1");
        c.role = role;
        return c;
    }
    // A bug of the same workflow and a story of workflow w2, whose statuses share keys and
    // categories with w1's.
    void addTypes() {
        ProjectConfig &c = *projects->config;
        c.types.append({QStringLiteral("bug"), QStringLiteral("Bug")});
        c.types.append({QStringLiteral("story"), QStringLiteral("Story")});
        c.projectTypes.append({QStringLiteral("bug"), QStringLiteral("w1"), 1});
        c.projectTypes.append({QStringLiteral("story"), QStringLiteral("w2"), 2});
        c.workflows.append({QStringLiteral("w2"), false});
        c.statuses[1].systemKey = QStringLiteral("in_progress");
        WorkflowStatus open = detailStatus("s-open", "Open", WorkStatusCategory::notStarted, true);
        WorkflowStatus review = detailStatus("s-review", "Review", WorkStatusCategory::started);
        WorkflowStatus doing = detailStatus("s-doing", "Doing", WorkStatusCategory::started);
        doing.systemKey = QStringLiteral("in_progress");
        for (WorkflowStatus *st : {&open, &review, &doing}) st->workflowId = QStringLiteral("w2");
        c.statuses << open << review << doing;
    }
};

// planTypeChange is a plain function, so the rules are checked on it directly, one change at a
// time; the dialog at the end shows that what it sends is what was planned.
TEST_F(ItemActionDialogTest, TypeChangeKeepsTheStatusInTheSameWorkflowAndPreselectsInAnother) {
    addTypes();
    ItemSectionContext item = context();
    const auto type = [&](const char *id) { return std::optional(*item.config->type(QString::fromLatin1(id))); };
    // Same workflow: the item's own status is sent and no status is asked.
    TypeChangePlan same = planTypeChange(item, ChangeTypeMode::changeType, type("bug"), std::nullopt, false);
    EXPECT_TRUE(same.sameWorkflow);
    EXPECT_TRUE(same.statuses.isEmpty());
    EXPECT_EQ(same.statusId, QStringLiteral("todo"));
    EXPECT_TRUE(same.canSubmit);
    struct Case {
        const char *name;
        const char *current;
        const char *expected;
    };
    // Another workflow: the same system key, else the category, else the initial status.
    for (const Case &k : {Case{"system key", "doing", "s-doing"}, Case{"category", "todo", "s-open"},
                          Case{"initial", "done", "s-open"}}) {
        item.item.statusId = QString::fromLatin1(k.current);
        const TypeChangePlan plan = planTypeChange(item, ChangeTypeMode::changeType, type("story"), std::nullopt, false);
        EXPECT_FALSE(plan.sameWorkflow) << k.name;
        EXPECT_EQ(plan.statusId, QString::fromLatin1(k.expected)) << k.name;
    }
    // A chosen status stays while allowed; a guest is refused every status.
    item.item.statusId = QStringLiteral("todo");
    const WorkflowStatus review = *item.config->status(QStringLiteral("s-review"));
    EXPECT_EQ(planTypeChange(item, ChangeTypeMode::changeType, type("story"), review, false).statusId, "s-review");
    item.role = OrgRole::guest;
    const TypeChangePlan guest = planTypeChange(item, ChangeTypeMode::changeType, type("story"), std::nullopt, false);
    EXPECT_FALSE(guest.statusId);
    EXPECT_FALSE(guest.canSubmit);
    // Converting to a subtask needs a parent.
    item.role = OrgRole::member;
    item.config->types.append({QStringLiteral("sub"), QStringLiteral("Sub-task"), WorkItemLevel::subtask});
    item.config->projectTypes.append({QStringLiteral("sub"), QStringLiteral("w1"), 3});
    // The last argument says whether a parent has been chosen; all else is the same in the two
    // calls.
    EXPECT_FALSE(planTypeChange(item, ChangeTypeMode::toSubtask, std::nullopt, std::nullopt, false).canSubmit);
    EXPECT_TRUE(planTypeChange(item, ChangeTypeMode::toSubtask, std::nullopt, std::nullopt, true).canSubmit);

    // The dialog sends the change and says so.
    auto c = container();
    const auto shown = shownWindow(900, 700);
    QWidget &window = *shown;
    std::optional<bool> answer;
    QDialog *dialog = showChangeTypeDialog(&window, *c, context(), ChangeTypeMode::changeType,
                                           [&answer](bool done) { answer = done; });
    test::drainEvents();
    dialog->findChild<QPushButton *>(QStringLiteral("item-action-submit"))->click();
    test::drainEvents();
    EXPECT_EQ(items->calls, QStringList{QStringLiteral("changeType i1 todo bug")});
    EXPECT_EQ(answer, true);
}

// The dialog opens while the projects cannot be read, and has to recover by itself once they can.
// The list comes from a real table through a reader that the test can switch from refusing to
// reading.
TEST_F(ItemActionDialogTest, AMoveWhoseProjectsCannotBeReadSaysSoUntilTheyAre) {
    QTemporaryDir dir;
    auto db = std::make_shared<local_db::OrgDatabase>(
        local_db::openEncryptedExecutor(dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x24')), QStringLiteral("u1"));
    test::await(db->ensureOpen());
    test::await(db->customStatement(QStringLiteral(
        "INSERT INTO projects (id, org_id, channel_id, key) VALUES ('p1', 'o', 'c1', 'ENG'), ('p2', 'o', 'c2', 'MOB')")));
    // The reader refuses the rows until told otherwise, as a row it cannot read would.
    auto refuse = std::make_shared<bool>(true);
    projects->projectsWatch = [db, refuse] {
        // Watches the projects table and reads each row through the function given. An exception
        // from it stands for a row that cannot be understood and makes the whole read fail.
        return std::make_unique<WorkRowsWatch<Project>>(
            std::make_unique<WorkQueryWatch>(*db, QStringLiteral("SELECT * FROM projects ORDER BY key, id"), local_db::SqlArgs{},
                                             QSet<QString>{QStringLiteral("projects")}),
            [refuse](const WorkRow &row) {
                if (*refuse) throw std::runtime_error("unreadable");
                return Project::fromRow(row);
            });
    };
    ItemSectionContext item = context();
    item.item.projectId = QStringLiteral("p1");
    auto c = container();
    const auto shown = shownWindow(900, 700);
    QDialog *dialog = showMoveItemDialog(shown.get(), *c, item, {});
    auto *error = dialog->findChild<QLabel *>(QStringLiteral("item-action-error"));
    ASSERT_TRUE(error);
    test::processUntil([error] { return error->isVisibleTo(error->window()); });
    EXPECT_FALSE(error->text().isEmpty());
    EXPECT_FALSE(dialog->findChild<QComboBox *>(QStringLiteral("item-move-project")));

    // The next read that answers lists the other project and clears the error.
    *refuse = false;
    // Sets the key to the value it already has. The row is the same, but the write makes the watch
    // run its query again, and this time the reader answers.
    test::await(db->customStatement(QStringLiteral("UPDATE projects SET key = 'MOB' WHERE id = 'p2'")));
    test::processUntil([dialog] { return dialog->findChild<QComboBox *>(QStringLiteral("item-move-project")); });
    auto *list = dialog->findChild<QComboBox *>(QStringLiteral("item-move-project"));
    // Two projects are in the table and one is offered: p1 is the project the item is in, so
    // moving there means nothing.
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->itemData(0).toString(), QStringLiteral("p2"));
    EXPECT_FALSE(error->isVisibleTo(error->window()));

    // Choosing it adds the two-sentence warning, shown whole: the dialog grows to hold it.
    list->setCurrentIndex(0);
    Q_EMIT list->activated(0);
    test::processUntil([dialog] { return dialog->findChild<QLabel *>(QStringLiteral("item-move-warning")); });
    auto *warning = dialog->findChild<QLabel *>(QStringLiteral("item-move-warning"));
    test::processUntil([warning] { return warning->isVisible() && warning->height() > 0; });
    test::drainEvents();
    // heightForWidth is what the wrapped text needs at the label's width. A lower label would cut
    // off the second sentence, and the next check makes sure that the label lies inside the dialog
    // too.
    EXPECT_GE(warning->height(), warning->heightForWidth(warning->width())) << warning->text().toStdString();
    const QRect placed(warning->mapTo(dialog, QPoint(0, 0)), warning->size());
    EXPECT_TRUE(dialog->rect().contains(placed)) << placed.y() + placed.height() << " > " << dialog->height();
    const QString gallery = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(gallery);
    for (const bool dark : {false, true}) {
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        test::drainEvents();
        dialog->grab().save(gallery + QStringLiteral("/work_item_move_dialog_%1.png").arg(dark ? "dark" : "light"));
    }
    AppTheme::applyToApplication(AppTheme::light());
    dialog->reject();
    test::drainEvents();
}

// The share text first: a comment that is blank is left out, and another is trimmed and followed
// by an empty line and the key. Then the delete dialog, once with a connection and once without.
TEST_F(ItemActionDialogTest, ShareBodyAndDeleteNeedsAConnection) {
    EXPECT_EQ(shareItemBody(QStringLiteral("ENG-12"), QStringLiteral("  \n ")), QStringLiteral("ENG-12"));
    EXPECT_EQ(shareItemBody(QStringLiteral("ENG-12"), QStringLiteral("  Look at this \n")),
              QStringLiteral("Look at this\n\nENG-12"));
    for (const ConnectivityState state : {ConnectivityState::online, ConnectivityState::offline}) {
        connectivity = state;
        auto c = container();
        const auto shown = shownWindow(900, 700);
        QWidget &window = *shown;
        std::optional<bool> answer;
        QDialog *dialog = showDeleteItemDialog(&window, *c, context(), [&answer](bool done) { answer = done; });
        test::drainEvents();
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("item-action-title"))->text(), QStringLiteral("Delete ENG-1?"));
        dialog->findChild<QPushButton *>(QStringLiteral("item-action-submit"))->click();
        test::drainEvents();
        if (state == ConnectivityState::online) {
            EXPECT_EQ(items->calls, QStringList{QStringLiteral("delete i1")});
            EXPECT_EQ(answer, true);
        } else {
            // The calls are not cleared between the two rounds, so the one counted here is the
            // deletion sent while online.
            EXPECT_EQ(items->calls.size(), 1) << "offline sends nothing";
            // Still unset: the click was refused and the dialog is open, so the caller has heard
            // nothing. Dismissing it then answers false.
            EXPECT_FALSE(answer);
            dialog->reject();
            test::drainEvents();
            EXPECT_EQ(answer, false);
        }
    }
}

// A link needs an item that is on the server, so createLinkedItem makes the item, waits for its
// number and links it then. numberOnCreate decides whether that number comes.
TEST_F(ItemActionDialogTest, CreateLinkedLinksOnceTheItemHasItsNumber) {
    struct Case {
        bool numbered;
        WorkLinkReading reading;
        CreateLinkedOutcome outcome;
        QString link;
    };
    // The reading is from the old item's side. "Relates to" links i1 to new-1. "Is blocked by"
    // turns the pair round, as it is the new item that blocks. In the third case no number comes,
    // and the outcome says that the item was made without its link.
    for (const Case &k : {Case{true, WorkLinkReading::relatesTo, CreateLinkedOutcome::linked, "link i1 new-1 relates"},
                          Case{true, WorkLinkReading::isBlockedBy, CreateLinkedOutcome::linked, "link new-2 i1 blocks"},
                          Case{false, WorkLinkReading::blocks, CreateLinkedOutcome::notLinked, ""}}) {
        items->numberOnCreate = k.numbered;
        items->calls.clear();
        WorkItemDraft draft;
        draft.title = QStringLiteral("Follow-up");
        // The wait is cut to 50 milliseconds so that the case without a number ends quickly. The
        // drafts go on counting through the rounds, hence new-1 and then new-2.
        auto running = createLinkedItem(items, QStringLiteral("i1"), draft, k.reading, std::chrono::milliseconds(50));
        const CreateLinkedOutcome outcome = test::await(std::move(running));
        EXPECT_EQ(outcome, k.outcome);
        EXPECT_EQ(items->calls, k.link.isEmpty() ? QStringList{} : QStringList{k.link});
    }
    // Offline the title's Enter follows the button: nothing is created.
    connectivity = ConnectivityState::offline;
    auto c = container();
    const auto shown = shownWindow(900, 700);
    QWidget &window = *shown;
    const qsizetype before = items->drafts.size();
    // A QPointer turns null when its object is deleted, so the check below can tell a dialog that
    // closed and went away without touching a dead pointer.
    QPointer<QDialog> dialog = showCreateLinkedDialog(&window, *c, context(), {});
    test::drainEvents();
    auto *title = dialog->findChild<QLineEdit *>(QStringLiteral("item-create-linked-title"));
    title->setText(QStringLiteral("Offline follow-up"));
    QTest::keyClick(title, Qt::Key_Return);
    test::drainEvents();
    EXPECT_EQ(items->drafts.size(), before);
    ASSERT_TRUE(dialog) << "Enter does not close the dialog";
    dialog->reject();
}

TEST_F(ItemActionDialogTest, GalleryDialogs) {
    addTypes();
    for (const bool dark : {false, true}) {
        auto c = container();
        const auto shown = shownWindow(1000, 760, dark);
        QWidget &window = *shown;
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Each dialog is kept as a name and a function that shows it, so it is opened just when
        // its turn comes and the one before it has been closed.
        const std::pair<const char *, std::function<QDialog *()>> dialogs[] = {
            {"change_type", [&] { return showChangeTypeDialog(&window, *c, context(), ChangeTypeMode::changeType, {}); }},
            {"move", [&] { return showMoveItemDialog(&window, *c, context(), {}); }},
            {"create_linked", [&] { return showCreateLinkedDialog(&window, *c, context(), {}); }},
            {"share", [&] { return showShareItemDialog(&window, *c, context(), {}); }},
            {"delete", [&] { return showDeleteItemDialog(&window, *c, context(), {}); }},
        };
        for (const auto &[name, show] : dialogs) {
            QDialog *dialog = show();
            test::drainEvents();
            if (QString::fromLatin1(name) == QLatin1String("change_type")) {
                // A story follows another workflow: its status is asked.
                auto *types = dialog->findChild<QComboBox *>(QStringLiteral("item-action-type"));
                ASSERT_TRUE(types);
                // Chosen as a user would, by the signal the dialog listens to. The story is in
                // workflow w2, so the dialog has to add the field for the status, which the check
                // looks for.
                Q_EMIT types->activated(types->findData(QStringLiteral("story")));
                test::drainEvents();
                EXPECT_TRUE(dialog->findChild<QComboBox *>(QStringLiteral("item-action-status")));
            }
            ASSERT_TRUE(dialog->grab().save(galleryDir() + QStringLiteral("/item_action_%1_%2.png").arg(QString::fromLatin1(name), mode)));
            dialog->reject();
            test::drainEvents();
        }
    }
    AppTheme::applyToApplication(AppTheme::light());
}


// The message's text is the source of two fields: the title is its first line that is not blank,
// trimmed, and the description quotes all of it and adds a link back. The body begins with an
// empty line and has stray blanks to show both.
TEST_F(ItemActionDialogTest, CreateFromAMessageIsPrefilledAndRendered) {
    orgId = QStringLiteral("o");
    projects->project->orgId = QStringLiteral("o");
    projects->project->channelId = QStringLiteral("c-eng");
    for (const bool dark : {false, true}) {
        auto c = container();
        const auto shown = shownWindow(1000, 760, dark);
        QWidget &window = *shown;
        Message m;
        m.id = QStringLiteral("m1");
        m.conversationId = QStringLiteral("c-general");
        m.senderId = QStringLiteral("nobody");
        m.body = QStringLiteral("\n  Export fails for ACME \nsince Monday");
        QDialog *dialog = showCreateItemFromMessage(&window, *c, m, {}, {});
        test::drainEvents();
        EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("work-chat-create-title"))->text(),
                  QStringLiteral("Export fails for ACME"));
        // A sender not in the directory is "Unknown"; the message's channel is not the project's.
        const QString description =
            dialog->findChild<QPlainTextEdit *>(QStringLiteral("work-chat-create-description"))->toPlainText();
        // Every line is quoted, the empty first one as ">" alone. The blanks before "Export" stay
        // inside the quote and the one behind "ACME" is gone.
        EXPECT_TRUE(description.startsWith(QStringLiteral(">\n>   Export fails for ACME\n> since Monday\n\n[From a message by Unknown](")))
            << description.toStdString();
        // The link leads to the message in its own conversation and names the organisation; the
        // project's channel, c-eng, has no part in it.
        EXPECT_TRUE(description.endsWith(QStringLiteral("/conversations/c-general?message=m1&org=o)")));
        EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("work-chat-create-type"))->currentData().toString(), "task");
        EXPECT_TRUE(dialog->findChild<QPushButton *>(QStringLiteral("work-chat-create-submit"))->isEnabled());
        ASSERT_TRUE(dialog->grab().save(galleryDir() + QStringLiteral("/work_chat_create_%1.png")
                                                            .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        dialog->reject();
        test::drainEvents();
    }
    AppTheme::applyToApplication(AppTheme::light());
}

// A type that requires a field: the dialog asks for it and names it before anything is sent.
TEST_F(ItemActionDialogTest, CreateFromAMessageAsksForTheRequiredFields) {
    orgId = QStringLiteral("o");
    projects->project->orgId = QStringLiteral("o");
    projects->project->channelId = QStringLiteral("c-eng");
    CustomFieldDef customer;
    customer.id = "customer";
    customer.name = "Customer";
    customer.requiredOnCreate = true;
    projects->config->fields = {customer};
    for (const bool dark : {false, true}) {
        auto c = container();
        const auto shown = shownWindow(1000, 760, dark);
        Message m;
        m.id = QStringLiteral("m1");
        m.conversationId = QStringLiteral("c-general");
        m.body = QStringLiteral("Export fails for ACME");
        QDialog *dialog = showCreateItemFromMessage(shown.get(), *c, m, {}, {});
        test::drainEvents();
        auto *input = dialog->findChild<QLineEdit *>(QStringLiteral("work-create-cf-customer"));
        ASSERT_TRUE(input);
        dialog->findChild<QPushButton *>(QStringLiteral("work-chat-create-submit"))->click();
        test::drainEvents();
        auto *error = dialog->findChild<QLabel *>(QStringLiteral("work-chat-create-error"));
        EXPECT_EQ(error->text(), QStringLiteral("Fill in ") + isolatedName(u"Customer") + QStringLiteral("."));
        // The label exists before there is an error, so its text and its being shown are checked
        // apart.
        EXPECT_FALSE(error->isHidden());
        ASSERT_TRUE(dialog->grab().save(galleryDir() + QStringLiteral("/work_chat_create_required_%1.png")
                                                            .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        dialog->reject();
        test::drainEvents();
    }
    AppTheme::applyToApplication(AppTheme::light());
}

// Builds the section that lists pull requests, branches and commits over a fake server call. A
// test sets `reply` first and then calls build(), which reads once; for another read it changes
// `reply` and refreshes or pings.
struct DevelopmentTest : WorkItemDetailTest {
    DevelopmentTest() {
        orgId = QStringLiteral("o");
        projects->gitOn = true;
    }
    void build(bool guest = false) {
        GitRepositoryDeps deps;
        // Answers a request for the commits alone, the one behind the button that shows all, with
        // allReply, and any other with reply. Both are looked up at the time of the call, so a
        // test can change them between reads. Each request is recorded, which also shows when none
        // was made.
        deps.rpc = [this](QString, QJsonObject params) -> QCoro::Task<QJsonValue> {
            asked << params;
            const bool all = params.value(QStringLiteral("p_kind")) == QJsonValue(QStringLiteral("commit"));
            QJsonValue answer = all ? allReply : reply;
            co_return answer;
        };
        // Looks at the fixture's field at each read. The container copied its value when it was
        // made, so a test that goes offline after build() is noticed through this function.
        deps.offline = [this] { return connectivity == ConnectivityState::offline; };
        c = container({gitRepositoryProvider.overrideWithValue(std::make_shared<GitRepository>(deps)),
                       sync::gitRefsPingsProvider.overrideWithValue(pings)});
        L10nScope::install(&window, ResolvedLocale{});
        auto *column = new QVBoxLayout(&window);
        section = new ItemDevelopmentSection(*c, QStringLiteral("i1"), QStringLiteral("p1"), &window);
        column->addWidget(section);
        column->addStretch();
        section->setItem(key, QStringLiteral("Fix the Login page!"), guest);
        window.resize(600, 700);
        window.show();
        test::drainEvents();
    }
    // The id serves as the shown reference and as part of the title and the address, so a test can
    // tell the rows apart by it. A test that needs other values inserts them again, which replaces
    // them in a QJsonObject.
    static QJsonObject ref(const QString &id, const char *kind, const QString &at) {
        return QJsonObject{{"id", id},          {"kind", kind},
                           {"ref", id},         {"title", "Title of " + id},
                           {"state", "open"},   {"occurred_at", at},
                           {"url", "https://github.com/acme/app/" + id}, {"repo", QJsonObject{{"full_name", "acme/app"}}}};
    }
    // `held` is how many commits the reply carries and `count` how many it says there are. The two
    // differ when the server sends just the first ones, as with 50 of 120.
    void setCommits(int held, int count, bool connected = true) {
        QJsonArray commits;
        for (int i = 0; i < held; ++i) commits.append(ref(QStringLiteral("c%1").arg(i), "commit", "2026-12-01T10:00:00Z"));
        reply = QJsonObject{{"connected", connected},
                            {"counts", QJsonObject{{"pull_requests", 0}, {"branches", 0}, {"commits", count}}},
                            {"commits", commits}};
    }
    // Counts the rows by the beginning of their names, which is "git-ref-c" because the commits'
    // ids are c0, c1 and so on. Rows replaced by a newer read are deleted first, or they would be
    // counted too.
    int shownCommits() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int n = 0;
        for (QWidget *w : section->findChildren<QWidget *>())
            if (w->objectName().startsWith(QStringLiteral("git-ref-c"))) ++n;
        return n;
    }
    QWidget *child(const char *key) const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return section->findChild<QWidget *>(QString::fromUtf8(key));
    }

    QWidget window;
    std::unique_ptr<ProviderContainer> c;
    std::shared_ptr<sync::GitRefsPings> pings = std::make_shared<sync::GitRefsPings>();
    // Owned by the window as its child; null until build() has run.
    ItemDevelopmentSection *section = nullptr;
    std::optional<QString> key = QStringLiteral("ENG-12");
    QJsonValue reply = QJsonObject{};
    QJsonValue allReply = QJsonObject{};
    QList<QJsonObject> asked;
};

// Five rows fit without a button. With more than that five are still shown, and the button names
// the server's count of 120, not the 50 that came. Pressing it reads the list again, up to 100.
TEST_F(DevelopmentTest, FiveCommitsShowNoButtonSixDoAndExpandingListsTheFullList) {
    setCommits(5, 5);
    build();
    ASSERT_TRUE(test::processUntil([&] { return section->reads() == 1; }));
    EXPECT_EQ(shownCommits(), 5);
    EXPECT_FALSE(child("item-development-show-all"));
    EXPECT_EQ(section->findChild<QLabel *>(QStringLiteral("item-section-development-summary"))->text(),
              QStringLiteral("5 commits"));

    setCommits(50, 120);
    QJsonArray all;
    for (int i = 0; i < 100; ++i) all.append(ref(QStringLiteral("c%1").arg(i), "commit", "2026-12-01T10:00:00Z"));
    allReply = QJsonObject{{"counts", QJsonObject{{"commits", 120}}}, {"commits", all}};
    section->refresh();
    ASSERT_TRUE(test::processUntil([&] { return section->reads() == 2; }));
    EXPECT_EQ(shownCommits(), 5);
    auto *more = qobject_cast<QPushButton *>(child("item-development-show-all"));
    ASSERT_TRUE(more);
    EXPECT_EQ(more->text(), QStringLiteral("Show all 120 commits"));
    more->click();
    ASSERT_TRUE(test::processUntil([&] { return shownCommits() == 100; }));
    EXPECT_EQ(asked.last().value(QStringLiteral("p_limit")).toInt(), 100);
    EXPECT_EQ(qobject_cast<QPushButton *>(child("item-development-show-all"))->text(), QStringLiteral("Show fewer"));
}

// An empty answer means two things: without a connected repository the section has nothing to
// offer and hides; with one it suggests a branch name to start from.
TEST_F(DevelopmentTest, EmptyStatesByConnectionAndKey) {
    setCommits(0, 0, false);
    build();
    ASSERT_TRUE(test::processUntil([&] { return section->reads() == 1; }));
    EXPECT_FALSE(section->isVisible());  // not connected and nothing linked
    setCommits(0, 0, true);
    section->refresh();
    ASSERT_TRUE(test::processUntil([&] { return section->reads() == 2; }));
    EXPECT_TRUE(section->isVisible());
    auto *branch = qobject_cast<QLabel *>(child("item-development-branch-name"));
    ASSERT_TRUE(branch);
    // Made from the key and the title in lower case, with hyphens between the words and the "!"
    // left out: ENG-12 and "Fix the Login page!" give eng-12-fix-the-login-page.
    EXPECT_EQ(branch->text(), QStringLiteral("eng-12-fix-the-login-page"));
    EXPECT_TRUE(child("item-development-copy-branch"));
    // Without a number yet: the pending note instead of a branch.
    section->setItem(std::nullopt, QStringLiteral("Fix"), false);
    EXPECT_TRUE(child("item-development-pending"));
    EXPECT_FALSE(child("item-development-copy-branch"));
}

// A guest's section asks the server nothing at all. When the same section is told that the user is
// no guest it makes its first read, so the count stands at 1 and not at 2.
TEST_F(DevelopmentTest, HiddenForGuestsAndWithoutTheFeatureAndANoteOffline) {
    setCommits(1, 1);
    build(true);
    test::drainEvents();
    EXPECT_FALSE(section->isVisible());
    EXPECT_TRUE(asked.isEmpty());
    section->setItem(key, QStringLiteral("Fix"), false);
    ASSERT_TRUE(test::processUntil([&] { return section->reads() == 1; }));
    EXPECT_TRUE(section->isVisible());
    connectivity = ConnectivityState::offline;
    section->refresh();
    // The refused read counts as one as well, so the test can wait for it; there is no button to
    // retry, since without a connection it could do nothing.
    ASSERT_TRUE(test::processUntil([&] { return section->reads() == 2; }));
    auto *note = qobject_cast<QLabel *>(child("item-development-note"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), QStringLiteral("GitHub needs a connection."));
    EXPECT_FALSE(child("item-development-retry"));
}

// A ping names a project and either certain items or none, which means all of them. The first two
// are for project p2 and for another item; the third is for all of p1 and the fourth for i1
// itself.
TEST_F(DevelopmentTest, PingsReloadOnlyForThisItemOfThisProject) {
    setCommits(1, 1);
    build();
    ASSERT_TRUE(test::processUntil([&] { return section->reads() == 1; }));
    pings->add({QStringLiteral("p2"), std::nullopt});
    pings->add({QStringLiteral("p1"), QSet<QString>{QStringLiteral("other")}});
    test::drainEvents();
    // Both pings were handled and the number of requests is still the first one. Checking this
    // before the next ping matters, as a late read would otherwise be put down to that one.
    EXPECT_EQ(asked.size(), 1);
    pings->add({QStringLiteral("p1"), std::nullopt});
    ASSERT_TRUE(test::processUntil([&] { return section->reads() == 2; }));
    pings->add({QStringLiteral("p1"), QSet<QString>{QStringLiteral("i1")}});
    ASSERT_TRUE(test::processUntil([&] { return section->reads() == 3; }));
}

// A badge's painted text follows each live switch of language with what a reader hears: "Active"
// matched in the table, a pull request's state chosen from a list.
TEST(GitBadges, PaintedTextsFollowEachLiveSwitchOfLanguage) {
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    const AppLocalizations english = AppLocalizations::of(&host);
    auto *active = new git::GitBadge(english.gitSettingsStatusActive(), KitGlyph::check, std::nullopt, std::nullopt, &host);
    auto *merged = new git::GitPrStateChip(work::GitRefState::merged, &host);
    host.show();
    // The first texts are kept to compare with after each return, so a label that stayed in
    // Serbian would be noticed.
    const QStringList inEnglish{active->label(), merged->label()};
    // The scope is handed out as const because widgets just read it. The test plays the part of
    // the language setting, which changes it.
    auto *scope = const_cast<L10nScope *>(L10nScope::of(&host));
    const ResolvedLocale start = scope->resolvedLocale();
    // Two rounds, because the first starts from the text the badge was made with and the second
    // from one that a switch has put there; a badge that lost its place after one change would
    // fail in the second.
    for (int round = 0; round < 2; ++round) {
        scope->setResolvedLocale({AppLanguage::serbianCyrillic, appLanguage::locale(AppLanguage::serbianCyrillic)});
        const AppLocalizations serbian = AppLocalizations::of(&host);
        // "Active" as the reader hears it (the table's texts match it); the state as its own key.
        EXPECT_TRUE(test::processUntil([&] {
            return active->label() != inEnglish[0] && active->label() == active->accessibleName() &&
                   merged->label() == serbian.gitDevPrState("merged");
        })) << active->label().toStdString() << " " << merged->label().toStdString();
        EXPECT_EQ(merged->accessibleName(), merged->label());
        scope->setResolvedLocale(start);
        EXPECT_TRUE(test::processUntil([&] { return QStringList{active->label(), merged->label()} == inEnglish; }));
    }
}

struct DevelopmentGallery : DevelopmentTest, ::testing::WithParamInterface<bool> {};

// The parameter is the theme. The reply holds one of each kind and each note a row can carry: a
// merged pull request that did not move the item, a deleted branch, a commit list one longer than
// is shown at first, and a suspended connection.
TEST_P(DevelopmentGallery, GroupsLightAndDark) {
    const bool dark = GetParam();
    AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
    QJsonObject pr = ref(QStringLiteral("p1"), "pull_request", "2026-12-19T10:00:00Z");
    // Insert replaces what ref() put there under the same name, so the number and state here are
    // the ones the row gets.
    pr.insert("ref", 12);
    pr.insert("state", "merged");
    pr.insert("head_ref", "eng-12-fix-the-login-page");
    pr.insert("author_login", "ada");
    pr.insert("move_skipped", QJsonObject{{"reason", "required_fields"}, {"fields", QJsonArray{"estimate", "cf:9"}}});
    QJsonObject branch = ref(QStringLiteral("b1"), "branch", "2026-12-18T10:00:00Z");
    branch.insert("ref", "eng-12-fix-the-login-page");
    branch.insert("state", "deleted");
    QJsonArray commits;
    for (int i = 0; i < 6; ++i) {
        QJsonObject c = ref(QStringLiteral("c%1").arg(i), "commit", "2026-12-17T10:00:00Z");
        c.insert("ref", QStringLiteral("9f3e2a1b7c%1").arg(i));
        c.insert("title", QStringLiteral("Check the session before the login redirect %1\n\nLonger text").arg(i));
        commits.append(c);
    }
    reply = QJsonObject{{"connected", true}, {"suspended", true},
                        {"counts", QJsonObject{{"pull_requests", 1}, {"branches", 1}, {"commits", 6}}},
                        {"pull_requests", QJsonArray{pr}}, {"branches", QJsonArray{branch}}, {"commits", commits}};
    build();
    ASSERT_TRUE(test::processUntil([&] { return section->reads() == 1; }));
    test::drainEvents();
    EXPECT_TRUE(child("git-ref-not-moved-p1"));
    EXPECT_TRUE(child("git-branch-deleted"));
    EXPECT_TRUE(child("item-development-suspended"));
    EXPECT_TRUE(child("git-pr-state-merged"));
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    ASSERT_TRUE(window.grab().save(dir + QStringLiteral("/work_item_development_%1.png")
                                             .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
}
INSTANTIATE_TEST_SUITE_P(LightAndDark, DevelopmentGallery, ::testing::Values(false, true));

// A reader finds the section by its name, its title as a heading, and each reference as one link
// that says what the row shows (another's text without its controls) and opens it when pressed;
// the row's copy menu is its only child, named "Copy".
TEST_F(DevelopmentTest, EachReferenceIsALinkAReaderReadsAndPresses) {
    installButtonAccessibility();
    auto opener = std::make_shared<RecordingOpener>();
    // The opener is shared by the whole process, so the old one is kept and put back at the end.
    const std::shared_ptr<ExternalLinkOpener> before = externalLinkOpener();
    setExternalLinkOpener(opener);
    QJsonObject pr = ref(QStringLiteral("p1"), "pull_request", "2026-12-19T10:00:00Z");
    pr.insert("ref", 12);
    // Holds a bell character and a direction override. A title from elsewhere can contain such
    // characters, and neither may reach the name a reader speaks.
    pr.insert("title", QStringLiteral("Fix the\x07 login\u202e"));
    pr.insert("author_login", "ada");
    QJsonObject branch = ref(QStringLiteral("b1"), "branch", "2026-12-18T10:00:00Z");
    branch.insert("ref", "eng-12-fix");
    branch.insert("state", "deleted");
    QJsonObject commit = ref(QStringLiteral("c1"), "commit", "2026-12-17T10:00:00Z");
    commit.insert("ref", "9f3e2a1b7c0d");
    commit.insert("title", "Check the session\n\nLonger text");
    commit.insert("move_skipped", QJsonObject{{"reason", "admins_only"}});
    reply = QJsonObject{{"connected", true},
                        {"counts", QJsonObject{{"pull_requests", 1}, {"branches", 1}, {"commits", 1}}},
                        {"pull_requests", QJsonArray{pr}},
                        {"branches", QJsonArray{branch}},
                        {"commits", QJsonArray{commit}}};
    build();
    ASSERT_TRUE(test::processUntil([&] { return section->reads() == 1; }));
    test::drainEvents();

    QAccessibleInterface *frame = QAccessible::queryAccessibleInterface(child("item-section-development"));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->text(QAccessible::Name), QStringLiteral("Development"));
    QAccessibleInterface *title = QAccessible::queryAccessibleInterface(child("item-section-development-title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->role(), QAccessible::Heading);
    EXPECT_EQ(title->text(QAccessible::Name), QStringLiteral("Development"));

    // What the name begins and ends with; the part left out between the two is the time, which
    // changes with the day the test runs.
    struct Case {
        const char *key;
        const char *starts;
        const char *ends;
    };
    const Case cases[] = {
        {"git-ref-p1", "#12 Fix the login, Open, acme/app, ada, ", ""},
        {"git-ref-b1", "eng-12-fix, Deleted, acme/app, ", ""},
        {"git-ref-c1", "9f3e2a1 Check the session, acme/app, ", ", Not moved to Done: only admins can make that move."},
    };
    for (const Case &k : cases) {
        QAccessibleInterface *row = QAccessible::queryAccessibleInterface(child(k.key));
        ASSERT_TRUE(row) << k.key;
        EXPECT_EQ(row->role(), QAccessible::Link) << k.key;
        const QString name = row->text(QAccessible::Name);
        EXPECT_TRUE(name.startsWith(QString::fromUtf8(k.starts))) << name.toStdString();
        EXPECT_TRUE(name.endsWith(QString::fromUtf8(k.ends))) << name.toStdString();
        for (const QChar c : name)
            EXPECT_FALSE(c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) << k.key;
        // One child and no more: the texts drawn in the row are in its name already and would be
        // heard twice if they were nodes as well.
        ASSERT_EQ(row->childCount(), 1) << k.key;
        EXPECT_EQ(row->child(0)->text(QAccessible::Name), QStringLiteral("Copy"));
        EXPECT_EQ(row->child(0)->role(), QAccessible::Button);
        EXPECT_EQ(row->indexOfChild(row->child(0)), 0);
        ASSERT_TRUE(row->actionInterface());
        EXPECT_TRUE(row->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
    QAccessibleInterface *heading =
        accessibleChildNamed(QAccessible::queryAccessibleInterface(section), QStringLiteral("Pull requests"));
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->role(), QAccessible::Heading);

    QAccessible::queryAccessibleInterface(child("git-ref-p1"))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(test::processUntil([&] { return !opener->opened.isEmpty(); }));
    EXPECT_EQ(opener->opened, QStringList{QStringLiteral("https://github.com/acme/app/p1")});
    // Put back so that a later test does not send its links into this recorder.
    setExternalLinkOpener(before);
}

// A link can be copied from each kind. A branch name comes with a branch, and with a pull request
// that knows its head; a commit has its hash.
TEST(GitRows, CopiesByKindAndTheNotMovedNote) {
    GitRef pr;
    pr.kind = GitRefKind::pullRequest;
    GitRef prWithHead = pr;
    prWithHead.headRef = QStringLiteral("eng-12-fix");
    GitRef branch;
    branch.kind = GitRefKind::branch;
    GitRef commit;
    commit.kind = GitRefKind::commit;
    EXPECT_EQ(gitCopiesFor(pr), QList<GitCopy>{GitCopy::link});
    EXPECT_EQ(gitCopiesFor(prWithHead), (QList<GitCopy>{GitCopy::link, GitCopy::branch}));
    EXPECT_EQ(gitCopiesFor(branch), (QList<GitCopy>{GitCopy::link, GitCopy::branch}));
    EXPECT_EQ(gitCopiesFor(commit), (QList<GitCopy>{GitCopy::link, GitCopy::sha}));

    const AppLocalizations l(QStringLiteral("en"));
    // A custom field without a label is taken to be deleted, as nothing else says what it was. A
    // built-in one has a name of its own for when the label is blank, and a label that is given is
    // used as it stands.
    EXPECT_EQ(gitRequiredFieldName(l, {QStringLiteral("cf:1"), std::nullopt}), QStringLiteral("a field that no longer exists"));
    EXPECT_EQ(gitRequiredFieldName(l, {QStringLiteral("fix_release"), QStringLiteral(" ")}), QStringLiteral("Fix version"));
    EXPECT_EQ(gitRequiredFieldName(l, {QStringLiteral("x"), QStringLiteral("Customer")}), QStringLiteral("Customer"));
    // The three numbers are pull requests, branches and commits. A zero is left out, so there is
    // no "0 branches", and each word follows its own number: one request, two commits. All zero
    // gives an empty text.
    EXPECT_EQ(gitCountText(l, {1, 0, 2}), QStringLiteral("1 pull request · 2 commits"));
    EXPECT_TRUE(gitCountText(l, {}).isEmpty());
}

}  // namespace
}  // namespace vantery::work

#include "work_item_detail_test.moc"

namespace vantery::work {
namespace {

// The screen of item i1 in a shown 1200 × 900 host with the English texts.
WorkItemDetail *shownScreen(ProviderContainer &c, QWidget &host) {
    L10nScope::install(&host, ResolvedLocale{});
    host.resize(1200, 900);
    auto *detail = new WorkItemDetail(c, QStringLiteral("i1"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
    host.show();
    test::drainEvents();
    return detail;
}

// A number field's dialog: what no parser reads says "Enter a number." and keeps the dialog;
// "1,5" stores 1.5 and "1,000" 1000 in English.
TEST_F(WorkCreateFormTest, TheNumberDialogRefusesTextAndReadsCommas) {
    auto c = container();
    QWidget host;
    WorkItemDetail *detail = shownScreen(*c, host);
    for (const auto &[typed, stored] : {std::pair{"1,5", 1.5}, std::pair{"1,000", 1000.0}}) {
        items->patches.clear();
        auto *row = detail->findChild<QToolButton *>(QStringLiteral("work-item-custom-size"));
        ASSERT_TRUE(row);
        row->click();
        test::drainEvents();
        QDialog *dialog = openDialog(QStringLiteral("work-item-text-input"));
        ASSERT_TRUE(dialog);
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("work-item-text-input-field"));
        auto *done = dialog->findChild<QPushButton *>(QStringLiteral("work-item-text-input-done"));
        field->setText(QStringLiteral("abc"));
        done->click();
        test::drainEvents();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("work-item-text-input-error"))->text(),
                  QStringLiteral("Enter a number."));
        EXPECT_TRUE(items->patches.isEmpty());
        field->setText(QString::fromUtf8(typed));
        done->click();
        test::drainEvents();
        ASSERT_EQ(items->patches.size(), 1) << typed;
        // A custom value is written under "custom" by the field's id, as a number and not as the
        // text typed.
        EXPECT_EQ(items->patches[0].second["custom"]["size"].get<double>(), stored) << typed;
    }
}

// The needs row: a member edits the needs in the editor (Save writes them normalised, Cancel
// nothing); a guest sees no row while the item has none.
TEST_F(WorkItemDetailTest, TheNeedsRowEditsNeedsForMembersOnly) {
    auto c = container();
    QWidget host;
    WorkItemDetail *detail = shownScreen(*c, host);
    auto *row = detail->findChild<QToolButton *>(QStringLiteral("work-item-detail-needs"));
    ASSERT_TRUE(row);
    // The details section sits between the docs and the watchers and mentions.
    auto *docs = detail->findChild<ItemDocsSection *>();
    ASSERT_TRUE(docs);
    QWidget *body = docs->parentWidget();
    // Rebuilt sections linger until deleted later: the live one is the one in the layout.
    int details = -1;
    for (int i = 0; i < body->layout()->count(); ++i)
        if (QWidget *w = body->layout()->itemAt(i)->widget();
            w && w->findChild<QToolButton *>(QStringLiteral("work-item-detail-needs")))
            details = i;
    ASSERT_GE(details, 0);
    EXPECT_LT(body->layout()->indexOf(docs), details);
    for (ItemMentionsSection *below : detail->findChildren<ItemMentionsSection *>())
        EXPECT_GT(body->layout()->indexOf(below), details);
    for (const bool save : {false, true}) {
        row->click();
        ASSERT_TRUE(test::processUntil([] { return openDialog(QStringLiteral("work-item-needs-editor")) != nullptr; }));
        QDialog *editor = openDialog(QStringLiteral("work-item-needs-editor"));
        editor->findChild<QPushButton *>(QStringLiteral("work-item-needs-cap-linux"))->click();
        editor->findChild<QLineEdit *>(QStringLiteral("work-item-needs-cap-field"))->setText(QStringLiteral(" CUDA12 "));
        editor->findChild<AgentCapabilityChooser *>(QStringLiteral("work-item-needs-capabilities"))->addTyped();
        editor->findChild<QPushButton *>(save ? QStringLiteral("work-item-needs-save") : QStringLiteral("work-item-needs-cancel"))
            ->click();
        test::drainEvents();
        if (!save) {
            EXPECT_TRUE(items->patches.isEmpty());
            continue;
        }
        ASSERT_EQ(items->patches.size(), 1);
        // The typed tag is in its normal form and the list is in order of the alphabet, though
        // "linux" was chosen first.
        EXPECT_EQ(items->patches[0].second.dump(), Json::parse(R"({"needs":["cuda12","linux"]})").dump());
    }
    // The role is copied when a container is made, so the guest needs a new one. Item i1 still has
    // no needs, because the fake did not apply the patch.
    role = OrgRole::guest;
    auto g = container();
    auto *guest = new WorkItemDetail(*g, QStringLiteral("i1"), WorkItemLayout::screen, std::nullopt, nullptr, {}, &host);
    test::drainEvents();
    EXPECT_FALSE(guest->findChild<QToolButton *>(QStringLiteral("work-item-detail-needs")));
}

// Adding someone from outside the channel needs a connection: offline it says so in a toast
// and assigns nobody.
TEST_F(WorkItemDetailTest, AddingAMemberOfflineAssignsNobody) {
    connectivity = ConnectivityState::offline;
    auto c = container();
    QWidget host;
    // Made on the host before the screen is, so that the detail finds a place to show its message.
    auto *toasts = new ToastHost(&host, true);
    WorkItemDetail *detail = shownScreen(*c, host);
    detail->applyAssigneePick(ItemValue(ItemAddMember{QStringLiteral("cy")}));
    ASSERT_TRUE(test::processUntil([&] { return toasts->current() != nullptr; }));
    QStringList texts;
    for (QLabel *label : toasts->current()->findChildren<QLabel *>()) texts << label->text();
    // Looks for the one word that matters in all the labels of the toast, in either case, so the
    // sentence around it can be reworded.
    EXPECT_TRUE(texts.join(QLatin1Char('|')).contains(QStringLiteral("connection"), Qt::CaseInsensitive)) << texts.join('|').toStdString();
    EXPECT_TRUE(items->patches.isEmpty());
}

}  // namespace
}  // namespace vantery::work
