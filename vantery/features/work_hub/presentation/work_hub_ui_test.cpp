/*
 * Drives the Work screens as a user would, over a real encrypted database file with fixed rows, a
 * fake clock and no server. WorkHubWorld seeds the rows and builds a provider container from its
 * own fields; InitiativeWorld adds initiatives, epics and key prefixes. A test puts a screen into
 * a bare host widget, waits with processUntil for the asynchronous reads, then clicks or types and
 * compares keys, texts and navigation targets. A change of offline, role, feature or members takes
 * a new container, and a screen is deleted before the container it reads is replaced. Several
 * tests also save light and dark pictures.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QStandardItemModel>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/pinned_grid.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/application/channel_tabs.h"
#include "vantery/features/projects/data/project_admin_remote.h"
#include "vantery/features/projects/data/work_notify_remote.h"
#include "vantery/features/projects/presentation/route_tab_bar.h"
#include "vantery/features/projects/presentation/work_list_tab.h"
#include "vantery/features/projects/presentation/work_view_bar_widget.h"
#include "vantery/features/search/presentation/search_widgets.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/project_repository.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work_hub/application/initiatives.h"
#include "vantery/features/work_hub/application/work_notify_prefs_controller.h"
#include "vantery/features/work_hub/presentation/initiative_parts.h"
#include "vantery/features/work_hub/presentation/initiative_screens.h"
#include "vantery/features/work_hub/presentation/my_work_screen.h"
#include "vantery/features/work_hub/presentation/saved_filter_screen.h"
#include "vantery/features/work_hub/presentation/work_filter_builder.h"
#include "vantery/features/work_hub/presentation/work_hub.h"
#include "vantery/features/work_hub/presentation/work_hub_item_table.h"
#include "vantery/features/work_hub/presentation/work_inbox_entry_screen.h"
#include "vantery/features/work_hub/presentation/work_inbox_screen.h"
#include "vantery/features/work_hub/presentation/work_key_redirect.h"
#include "vantery/features/work_hub/presentation/work_notify_toggles.h"
#include "vantery/features/work_hub/presentation/work_projects_section.h"
#include "vantery/features/work_hub/presentation/work_search_screen.h"
#include "vantery/features/work_item/application/item_inbox_reader.h"
#include "vantery/features/work_transfer/data/work_csv_files.h"
#include "vantery/features/work_transfer/presentation/work_transfer_menu.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::work_hub {
namespace {

// The SQL below spells the same two ids out as literals. A changed constant has to be changed
// there too, or the seeded rows no longer belong to the organisation and the user that the
// providers name.
const QString kOrg = QStringLiteral("org");
const QString kMe = QStringLiteral("me");

// Takes every saved file without a dialog.
class KeptFiles final : public work_transfer::WorkCsvFiles {
public:
    // Both lists grow by one in saveCsv, so index i of one belongs to index i of the other. The
    // export tests wait on the size of files: 1 after the first export, still 1 after a refused
    // one, 2 after the search's.
    QStringList names;
    QList<QByteArray> files;
    // Answers as if the user had closed the dialog without picking a file.
    QCoro::Task<std::optional<work_transfer::PickedCsv>> pickCsv(QWidget *) override { co_return std::nullopt; }
    // Keeps the bytes for the test to read and reports success, which lets the caller go on to
    // what follows a finished save, such as the toast that counts the exported items.
    QCoro::Task<bool> saveCsv(QWidget *, QString fileName, QByteArray bytes) override {
        names.append(fileName);
        files.append(bytes);
        co_return true;
    }
};

// Sets the map as loaded data in its constructor, so a reader finds the names at its first look.
// When the fixture's members field has no value, makeContainer hands out a plain
// OrgMembersController instead, which is given no data.
class LoadedMembers final : public OrgMembersController {
public:
    explicit LoadedMembers(MemberMap map) { setState(AsyncValue<MemberMap>::data(std::move(map))); }
};

// The texts of the toast on screen.
QStringList toastTexts(ToastHost &host) {
    QStringList out;
    // No toast gives an empty list. A test can therefore check for silence with isEmpty, and a
    // wait can poll with contains until the text is there.
    if (!host.current()) return out;
    for (QLabel *label : host.current()->findChildren<QLabel *>()) out << label->text();
    return out;
}

class NoNotifyRemote final : public projects::WorkNotifyRemote {
public:
    QCoro::Task<QJsonObject> setProjectNotify(QString, work::ProjectNotifyLevel) override { co_return QJsonObject(); }
    // Holds a single stored exception, the inbox channel of "overdue", and says nothing about
    // other events or channels. The gallery checks the notification switches against this answer.
    QCoro::Task<QJsonObject> fetchPrefs() override {
        co_return QJsonObject{{QStringLiteral("overdue"), QJsonObject{{QStringLiteral("inbox"), false}}}};
    }
    QCoro::Task<void> savePrefs(QJsonObject) override { co_return; }
};

// An encrypted organisation database of "me" with two projects (one archived) and a few items
// and inbox entries, behind the providers the Work screens read.
class WorkHubWorld : public ::testing::Test {
protected:
    // Runs in a fixed order: open the database, insert projects, items and inbox entries, then
    // build the container. The status id s1 given to the items has no workflow row yet, so screens
    // fall back to the name of the status category until a test inserts one.
    WorkHubWorld() {
        db = std::make_shared<local_db::OrgDatabase>(
            local_db::openEncryptedExecutor(dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x5a')), kMe);
        // Awaited before the first insert, because the statements that follow need an open
        // database.
        test::await(db->ensureOpen());
        exec("INSERT INTO projects (id, org_id, channel_id, key) VALUES ('p1', 'org', 'c1', 'ENG')");
        exec("INSERT INTO projects (id, org_id, channel_id, key, archived_at) VALUES ('p2', 'org', 'c2', 'OLD', 5)");
        // Due dates are counted from the fake clock's local day, 16 December 2026, and not from
        // the day of the run. Offset 0 gives 2026-12-16, 7 gives 2026-12-23, 8 gives 2026-12-24
        // and -2 gives 2026-12-14.
        const QDate today = time->now().toLocalTime().date();
        // What is not passed in is the same for each item: assigned to and reported by me, medium
        // priority, type "task", synced, updated_at 1. The rank is the letter a and the id, so
        // ranks sort as the ids do. A missing due date is stored as NULL.
        const auto item = [&](const char *id, const char *project, int number, const char *category,
                              std::optional<int> due, const char *title) {
            test::await(db->customStatement(
                QStringLiteral(
                    "INSERT INTO work_items (id, org_id, project_id, number, type_id, status_id, status_category, "
                    "title, priority, assignee_id, reporter_id, due_date, rank, version, created_at, updated_at, "
                    "local_state, fetched_at) VALUES (?, 'org', ?, ?, 'task', 's1', ?, ?, 'medium', 'me', 'me', ?, "
                    "?, 1, 1, 1, 'synced', 1)"),
                local_db::SqlArgs{
                    QString::fromLatin1(id), QString::fromLatin1(project), qint64(number),
                    QString::fromLatin1(category), QString::fromUtf8(title),
                    due ? local_db::SqlValue(today.addDays(*due).toString(Qt::ISODate)) : local_db::SqlValue(nullptr),
                    QStringLiteral("a") + QString::fromLatin1(id)}));
        };
        // Dates and categories land in different groups of My Work. w6 is two days late, w1 and w2
        // lie at the two ends of the seven-day window, w3 is one day past it, w4 is past it too
        // but started, and w5 is closed. w7 sits in the archived project p2 and has to stay out of
        // that list.
        item("w1", "p1", 1, "not_started", 0, "Ship the login page");
        item("w2", "p1", 2, "not_started", 7, "Write the release notes");
        item("w3", "p1", 3, "not_started", 8, "Plan the offsite");
        item("w4", "p1", 4, "started", 8, "Migrate the build");
        item("w5", "p1", 5, "done", -1, "Fix the flaky test");
        item("w6", "p1", 6, "started", -2, "Answer the auditors");
        item("w7", "p2", 1, "not_started", 1, "Archived project's item");
        // e1 is the oldest at 30 minutes and e3 the newest at 10, and only e3 has been read. e2
        // names no single item; its detail counts 3 but lists 2, which leaves one for the line
        // that tells how many more there are.
        inbox("e1", "assigned", "w1", 30, false, "{}");
        inbox("e2", "bulk_changed", nullptr, 20, false,
              R"({"count": 3, "items": [{"id": "w2", "key": "ENG-2"}, {"id": "w3", "key": "ENG-3"}]})");
        inbox("e3", "due_soon", "w2", 10, true, "{}");
        container = makeContainer();
    }
    // The container goes first, while the database and the clock that its providers share with the
    // fixture are still there, and the drain lets work already queued finish. The other fields are
    // destroyed after this body.
    ~WorkHubWorld() override {
        container.reset();
        test::drainEvents();
    }
    // Returns once the statement has run. In the middle of a test it also plays a change arriving
    // on the device: an open screen is expected to follow it without being reloaded by hand.
    void exec(const char *sql) { test::await(db->customStatement(QString::fromUtf8(sql))); }
    // created counts minutes back from the fake now and is stored in microseconds: 30 becomes now
    // minus 30 * 60000000, half an hour. item is null for an entry that is not about one item. The
    // actor ada is in no member map of these tests, so headlines speak of a former member.
    void inbox(const char *id, const char *event, const char *item, qint64 created, bool read, const char *detail) {
        test::await(db->customStatement(
            QStringLiteral(
                "INSERT INTO work_inbox (id, org_id, user_id, project_id, work_item_id, event, actor_id, detail, "
                "created_at, read_at) VALUES (?, 'org', 'me', 'p1', ?, ?, 'ada', ?, ?, ?)"),
            local_db::SqlArgs{QString::fromLatin1(id),
                              item ? local_db::SqlValue(QString::fromLatin1(item)) : local_db::SqlValue(nullptr),
                              QString::fromLatin1(event), QString::fromUtf8(detail),
                              qint64(time->now().toMSecsSinceEpoch() * 1000 - created * 60000000),
                              read ? local_db::SqlValue(qint64(1)) : local_db::SqlValue(nullptr)}));
    }
    // Reads the fixture's fields as they stand at this moment. Connectivity, role and members are
    // copied in, while the item and inbox repositories ask for offline through a pointer each
    // time. A test that flips a field therefore builds a new container, so that the screens and
    // the repositories agree.
    std::unique_ptr<ProviderContainer> makeContainer() {
        std::vector<ProviderOverride> o;
        std::shared_ptr<local_db::OrgDatabase> database = db;
        bool *off = &offline;
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>(kOrg)));
        // The role goes into the membership here, so a test that wants a guest sets the field
        // before it calls makeContainer.
        o.push_back(currentOrgProvider.overrideWithValue(
            std::optional<OrgMembership>(OrgMembership{kOrg, QStringLiteral("Acme"), role, {}, {}})));
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(kMe)));
        o.push_back(
            connectivityProvider.overrideWithValue(offline ? ConnectivityState::offline : ConnectivityState::online));
        // Clock and timers come from the same fake object, so moving it changes what a screen
        // takes for now and also runs out the waits made through the timer factory.
        o.push_back(clockProvider.overrideWithValue(time->nowFn()));
        o.push_back(timerFactoryProvider.overrideWithValue(std::shared_ptr<TimerFactory>(time)));
        o.push_back(work::projectRepositoryProvider.overrideWithValue(
            std::shared_ptr<work::ProjectRepository>(std::make_shared<work::LocalProjectRepository>(
                work::ProjectRepositoryDeps{database, kOrg, [] { return std::optional<QString>(kMe); }, {}}))));
        // The outbox accessor gives a null outbox, and workRemote further down is null as well, so
        // a change has no way to a server through them. Tests that try a write expect it to be
        // refused, even when connectivity says online.
        o.push_back(work::workItemRepositoryProvider.overrideWithValue(
            std::shared_ptr<work::WorkItemRepository>(std::make_shared<work::LocalWorkItemRepository>(
                work::WorkRepositoryDeps{database,
                                         [] { return std::shared_ptr<outbox::Outbox>(); },
                                         {},
                                         kOrg,
                                         [] {
                                             return work::WorkActor{kMe, false, false};
                                         },
                                         [off] { return *off; },
                                         time->nowFn(),
                                         {},
                                         {},
                                         {}}))));
        work::LocalWorkInboxRepository::Deps inboxDeps;
        inboxDeps.db = database;
        inboxDeps.userId = kMe;
        inboxDeps.offline = [off] { return *off; };
        o.push_back(work::workInboxRepositoryProvider.overrideWithValue(
            std::shared_ptr<work::WorkInboxRepository>(std::make_shared<work::LocalWorkInboxRepository>(inboxDeps))));
        o.push_back(local_db::orgDbProvider.overrideWith([database](Ref &, const QString &) { return database; }));
        // Reads the field when the provider is created, not when the container is, and passes on
        // its three states unchanged.
        o.push_back(
            work::projectsFeatureKnownProvider.overrideWith([this](Ref &, const QString &) { return feature; }));
        o.push_back(work::workRemoteProvider.overrideWithValue(std::shared_ptr<work::WorkRemote>()));
        o.push_back(
            projects::projectAdminRemoteProvider.overrideWithValue(std::shared_ptr<projects::ProjectAdminRemote>()));
        // A null conversation list. A page that wants a channel's name finds none here and has to
        // use what the inbox entry itself holds.
        o.push_back(conversations::conversationListProvider.overrideWithValue(
            std::shared_ptr<conversations::ConversationListController>()));
        // Copied into the lambda, so a later change of the field does not reach a container that
        // already exists.
        std::optional<MemberMap> known = members;
        o.push_back(
            orgMembersProvider.overrideWith([known](Ref &, const QString &) -> std::shared_ptr<OrgMembersController> {
                if (known) return std::make_shared<LoadedMembers>(*known);
                return std::make_shared<OrgMembersController>();
            }));
        o.push_back(work::hasFeedbackItemsProvider.overrideWithValue(std::shared_ptr<work::FeedbackAnyController>()));
        o.push_back(
            work_transfer::workCsvFilesProvider.overrideWithValue(std::shared_ptr<work_transfer::WorkCsvFiles>(files)));
        o.push_back(projects::workNotifyRemoteProvider.overrideWithValue(
            std::shared_ptr<projects::WorkNotifyRemote>(std::make_shared<NoNotifyRemote>())));
        return std::make_unique<ProviderContainer>(std::move(o));
    }
    // The caller owns the returned widget and deletes it, which takes the screen and the toast
    // host inside along. Locale and theme are set before it is returned, so a screen built with it
    // as parent finds both. It has no layout: a test resizes the host and the screen separately.
    QWidget *host(bool dark, QSize size = {900, 640}) {
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        auto *w = new QWidget;
        L10nScope::install(w, ResolvedLocale{});
        AppTheme::applyTo(w, dark ? AppTheme::dark() : AppTheme::light());
        w->resize(size);
        w->show();
        return w;
    }
    // The name "builder" in dark gives gallery/work_hub_builder_dark.png beside the test binary,
    // and a later picture of the same name replaces it. Events are drained first so that pending
    // layout reaches the picture. ASSERT_TRUE leaves only this helper: a failed save fails the
    // test, but the caller runs on.
    void save(QWidget *w, const QString &name, bool dark) {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(folder);
        test::drainEvents();
        const QString file =
            folder +
            QStringLiteral("/work_hub_%1_%2.png").arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"));
        ASSERT_TRUE(w->grab().save(file)) << file.toStdString();
    }
    // Works for a view whose visibleKeys yields pairs of key and rectangle. The rectangles are
    // dropped and the view's own order is kept, so a comparison with a list also checks the order.
    template <class View>
    QStringList keysOf(View *view) {
        QStringList keys;
        for (const auto &[key, rect] : view->visibleKeys()) keys << key;
        return keys;
    }

    // Declared before db and so destroyed after it: the fixture lets go of the database before the
    // temporary directory and the file in it are removed.
    QTemporaryDir dir;
    // Ten in the morning, local time, on the day from which due dates, inbox ages and the date in
    // export file names are counted. Tests move it with setNow or advance.
    std::shared_ptr<test::FakeTime> time =
        std::make_shared<test::FakeTime>(QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::LocalTime));
    std::shared_ptr<local_db::OrgDatabase> db;
    bool offline = false;
    OrgRole role = OrgRole::member;
    // Three states: on, off, and no value while it is not known whether the organisation has the
    // feature. The gate test uses the last two, the others leave it on.
    std::optional<bool> feature = true;
    std::shared_ptr<KeptFiles> files = std::make_shared<KeptFiles>();
    // None: the member directory never loads.
    std::optional<MemberMap> members;
    // Replaced as a whole when a field changes. Screens hold a reference to what it points at, so
    // none built on the old container may still be in use at that moment.
    std::unique_ptr<ProviderContainer> container;
};

// Checks the grouping with one or two items for each group, then the folding of the closed group,
// then the narrow layout. w7 appears nowhere, because its project is archived.
TEST_F(WorkHubWorld, MyWorkGroupsLiveProjectsAndTogglesClosedRows) {
    QWidget *screen = host(false);
    auto *mine = new MyWorkScreen(*container, screen);
    mine->resize(900, 600);
    mine->show();
    // A spinner until the projects and the items are read.
    EXPECT_TRUE(mine->loading());
    // Lines appear when both projects and items have been read. The assertion stops the test if
    // they do not come, since the checks that follow would only repeat that failure.
    ASSERT_TRUE(test::processUntil([&] { return !mine->list()->lines().isEmpty(); }));
    EXPECT_FALSE(mine->loading());
    EXPECT_EQ(mine->list()->objectName(), "work-my-work-list-assigned");
    // The filter drops the other keys of a row, such as its status chip. Being late puts w6 first
    // although it is started. w1, due today, and w2, due in seven days, share this week. w4 and w3
    // are both due in eight days, and being started separates them. The closed group comes as a
    // header alone, with w5 folded away.
    EXPECT_EQ(keysOf(mine).filter(QRegularExpression(QStringLiteral("^work-my-work-(group|row)-"))),
              (QStringList{"work-my-work-group-overdue", "work-my-work-row-w6", "work-my-work-group-thisWeek",
                           "work-my-work-row-w1", "work-my-work-row-w2", "work-my-work-group-inProgress",
                           "work-my-work-row-w4", "work-my-work-group-later", "work-my-work-row-w3",
                           "work-my-work-group-closed"}));
    // The shared work rows: a key column of 84, one line on a wide window, no row menus.
    EXPECT_EQ(mine->list()->keyWidth(), 84);
    EXPECT_EQ(mine->list()->currentRowHeight(), projects::WorkListView::rowHeight);
    for (const auto &[key, rect] : mine->list()->visibleRowKeys())
        EXPECT_FALSE(key.startsWith("work-list-menu-")) << key.toStdString();
    // Folded rows are not part of the shown ids, so w5 is missing here and joins after the click
    // on its group.
    EXPECT_EQ(mine->shownIds(), (QStringList{"w6", "w1", "w2", "w4", "w3"}));
    // The closed group's header shows its rows; the overlay order then reaches them.
    QRect closed;
    // The click goes to a rectangle looked up by key, so the test does not depend on row heights.
    // The assertion after the loop matters: with an empty rectangle the click would land at a
    // meaningless point instead of failing here.
    for (const auto &[key, rect] : mine->visibleKeys())
        if (key == "work-my-work-group-closed") closed = rect;
    ASSERT_FALSE(closed.isEmpty());
    QTest::mouseClick(mine->list()->viewport(), Qt::LeftButton, {}, closed.center());
    EXPECT_EQ(mine->shownIds().back(), "w5");
    // The property has to follow the fold state. With the group open, w5 belongs to both lists,
    // and in the same place.
    EXPECT_EQ(mine->property("workItemOrder").toStringList(), mine->shownIds());
    // A click on another header folds nothing.
    QRect overdue;
    for (const auto &[key, rect] : mine->visibleKeys())
        if (key == "work-my-work-group-overdue") overdue = rect;
    QTest::mouseClick(mine->list()->viewport(), Qt::LeftButton, {}, overdue.center());
    EXPECT_EQ(mine->shownIds().back(), "w5");
    // Narrow, the rows take two lines.
    mine->resize(480, 600);
    // Lets the resize be laid out before the row height is read.
    test::drainEvents();
    EXPECT_EQ(mine->list()->currentRowHeight(), projects::WorkListView::twoLineRowHeight);
    // Takes the screen inside it along. This has to come before the fixture's destructor, which
    // destroys the container the screen was built on.
    delete screen;
}

// Two changes made in the database alone, a workflow and a failed outbox entry, have to reach the
// screen while it is open. Nothing is reloaded by hand in between.
TEST_F(WorkHubWorld, MyWorkRowsNameTheWorkflowsStatusAndMarkWhatWasNotSent) {
    QWidget *screen = host(false);
    auto *mine = new MyWorkScreen(*container, screen);
    mine->resize(900, 600);
    mine->show();
    // Before the workflow is on the device the status is its category's name.
    ASSERT_TRUE(test::processUntil([&] { return mine->rowText("w1").endsWith("Not started"); }))
        << mine->rowText("w1").toStdString();
    exec("INSERT INTO workflows (id, org_id, project_id, name) VALUES ('wf', 'org', 'p1', 'Main')");
    // The seeded items already carry the status id s1, so a status row with that id is enough to
    // turn "Not started" into "Triage". s2 gives the workflow a second status.
    exec(
        "INSERT INTO workflow_statuses (id, org_id, project_id, workflow_id, name, category, position) VALUES "
        "('s1', 'org', 'p1', 'wf', 'Triage', 'not_started', 0), ('s2', 'org', 'p1', 'wf', 'Doing', 'started', 1)");
    ASSERT_TRUE(test::processUntil([&] { return mine->rowText("w1").endsWith("Triage"); }))
        << mine->rowText("w1").toStdString();
    // The chip is the status picker once the workflow is known.
    QRect chip;
    ASSERT_TRUE(test::processUntil([&] {
        // The keys are searched anew on each pass, and the wait ends once a pass has found a chip
        // with an area to click on.
        for (const auto &[key, rect] : mine->visibleKeys())
            if (key == "work-my-work-status-w1") chip = rect;
        return !chip.isEmpty();
    }));
    QTest::mouseClick(mine->list()->viewport(), Qt::LeftButton, {}, chip.center());
    QMenu *menu = nullptr;
    ASSERT_TRUE(test::processUntil([&] {
        // The picker is found as the application's active popup. It is closed again further down,
        // since an open popup would take the input meant for the screen.
        menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        return menu != nullptr;
    }));
    EXPECT_EQ(menu->objectName(), "work-board-status-picker");
    menu->close();
    // A change the server refused marks the row.
    test::await(db->customStatement(QStringLiteral(
        "INSERT INTO outbox (op, entity_table, entity_id, payload, state, created_at, attempts, error_code) "
        "VALUES ('patchWorkItem', 'work_items', 'w1', '{\"id\": \"w1\", \"values\": {\"title\": \"x\"}}', 'failed', 1, "
        "3, "
        "'work_forbidden')")));
    ASSERT_TRUE(test::processUntil([&] { return keysOf(mine).contains("work-my-work-not-sent-w1"); }));
    // The mark belongs to the entity_id of the outbox row, w1, so another row of the same list
    // stays without one.
    EXPECT_FALSE(keysOf(mine).contains("work-my-work-not-sent-w2"));
    delete screen;
}

TEST_F(WorkHubWorld, MyWorkRegroupsAfterMidnightWithoutAnyAction) {
    // Set before the screen is built, so that its first grouping is made for the 16th, one minute
    // before the day ends. The order is then w6, w1, w2, w4, w3.
    time->setNow(QDateTime(QDate(2026, 12, 16), QTime(23, 59, 0), Qt::LocalTime));
    QWidget *screen = host(false);
    auto *mine = new MyWorkScreen(*container, screen);
    mine->show();
    ASSERT_TRUE(test::processUntil([&] { return !mine->list()->lines().isEmpty(); }));
    const QStringList before = mine->shownIds();
    // A day later w3 (due in 8 days) falls into this week's window.
    time->setNow(QDateTime(QDate(2026, 12, 17), QTime(0, 0, 1), Qt::LocalTime));
    // Called directly, so the test rests on the comparison of days and not on a timer. On the 17th
    // w1 is overdue beside w6, w2 is due in six days, and w3, due in seven, enters the window.
    // That moves w3 from index 4 to index 3.
    mine->checkToday();
    ASSERT_TRUE(test::processUntil([&] { return mine->shownIds() != before; }));
    EXPECT_EQ(mine->shownIds().indexOf("w3"), 3);
    delete screen;
}

// Runs the inbox twice: online, where entries open and the unread filter works, and offline, where
// a click on the mark-read control has to change nothing.
TEST_F(WorkHubWorld, InboxListsFiltersAndRefusesMarkingOffline) {
    QWidget *screen = host(false);
    QStringList went;
    // The navigation callback only records the path. No other screen is opened, which lets the
    // test compare where the inbox wanted to go.
    auto *inboxScreen = new WorkInboxScreen(
        *container, [&went](QString to) { went << to; }, screen);
    inboxScreen->resize(900, 600);
    inboxScreen->show();
    ASSERT_TRUE(test::processUntil([&] { return inboxScreen->list()->entries().size() == 3; }));
    EXPECT_EQ(inboxScreen->itemOrder(), (QStringList{"w2", "w1"}));  // newest first
    // The property carries the same order as itemOrder: e3 gives w2 and e1 gives w1, while e2
    // names no single item and is left out.
    EXPECT_EQ(inboxScreen->property("workItemOrder").toStringList(), inboxScreen->itemOrder());
    // The actor ada is in no loaded member directory, hence the wording for somebody who has left.
    EXPECT_EQ(inboxScreen->list()->headlineOf("e1"), "A former member · Assigned to you");
    // The subject is the item's title with its key, read from the device.
    ASSERT_TRUE(
        test::processUntil([&] { return inboxScreen->list()->subjectOf("e1").text.contains("Ship the login page"); }));
    // The key stands in the prefix, apart from the title. e2 has no item of its own, so its
    // subject names the items in its detail, ENG-3 among them.
    EXPECT_TRUE(inboxScreen->list()->subjectOf("e1").prefix.contains("ENG-1"));
    EXPECT_TRUE(inboxScreen->list()->subjectOf("e2").text.contains("ENG-3"));
    ASSERT_TRUE(test::processUntil([&] { return inboxScreen->markAllButton()->isEnabled(); }));
    // A bulk entry of several items opens its entry screen.
    inboxScreen->open(inboxScreen->list()->entries()[1]);
    EXPECT_EQ(went, (QStringList{"/work/inbox/e2"}));
    // Leaves e2 and e1, because e3 was seeded as read.
    inboxScreen->setUnreadOnly(true);
    ASSERT_TRUE(test::processUntil([&] { return inboxScreen->list()->entries().size() == 2; }));
    delete screen;

    // Offline the marking controls take no input.
    offline = true;
    // Assigning the new container destroys the old one. The screen that was built on it has been
    // deleted just above.
    container = makeContainer();
    screen = host(false);
    auto *offlineScreen = new WorkInboxScreen(*container, {}, screen);
    offlineScreen->resize(900, 600);
    offlineScreen->show();
    ASSERT_TRUE(test::processUntil([&] { return offlineScreen->list()->entries().size() == 3; }));
    EXPECT_FALSE(offlineScreen->markAllButton()->isEnabled());
    // If the control is not drawn offline the loop clicks nothing, and the checks after it still
    // hold the screen to the rule that e1 stays unread.
    for (const auto &[key, rect] : offlineScreen->list()->visibleKeys()) {
        if (key == QLatin1String("work-inbox-mark-read-e1"))
            QTest::mouseClick(offlineScreen->list()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    test::drainEvents();
    EXPECT_TRUE(offlineScreen->list()->entries()[2].unread());
    // Confirms that index 2 is the oldest entry, e1, so that the check for unread above looked at
    // the entry whose control was clicked.
    EXPECT_EQ(offlineScreen->list()->entries()[2].id, "e1");
    delete screen;
}

// An entry's own page names its item as the device has it, and shows the headline as typed.
TEST_F(WorkHubWorld, AnEntryPageNamesItsItemFromTheDevice) {
    // Tags in a title show whether it is taken as markup. The subject label has to contain the
    // closing tag as plain letters.
    exec("UPDATE work_items SET title = '<b>Ship</b> the login page' WHERE id = 'w1'");
    for (const bool dark : {false, true}) {
        QWidget *screen = host(dark);
        auto *entry = new WorkInboxEntryScreen(*container, QStringLiteral("e1"), {}, {}, screen);
        entry->resize(900, 600);
        entry->setVisible(true);
        ASSERT_TRUE(test::processUntil([&] {
            // The label is looked up on each pass, because it may not exist until the entry has
            // been read; the null check covers the passes before that.
            auto *subject = entry->findChild<QLabel *>(QStringLiteral("work-inbox-entry-subject"));
            return subject && subject->text().contains(QStringLiteral("Ship</b> the login page"));
        }));
        auto *subject = entry->findChild<QLabel *>(QStringLiteral("work-inbox-entry-subject"));
        // The subject may have another format as long as it is not rich text, while the label of
        // the headline has to be set to plain text outright.
        EXPECT_NE(subject->textFormat(), Qt::RichText);
        for (QLabel *label : entry->findChildren<QLabel *>())
            if (label->text().contains(QStringLiteral("Assigned to you"))) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
            }
        save(screen, QStringLiteral("inbox_entry"), dark);
        delete screen;
    }
    // A channel the loaded list does not hold: removed says so, and neither offers a way in.
    inbox("e4", "channel_removed", nullptr, 5, false,
          R"({"conversation_id": "aaaaaaaa-0000-4000-8000-00000000c0de", "name": "design"})");
    inbox("e5", "channel_added", nullptr, 6, false,
          R"({"conversation_id": "aaaaaaaa-0000-4000-8000-00000000c0df", "name": "launch"})");
    QWidget *screen = host(false);
    // The conversation list is null here, so the channel's name can come only from the detail of
    // the entry. The removed channel gets a sentence and the added one just its name, and in
    // neither case is there a button to open it.
    for (const auto &[id, said] : {std::pair{"e4", "You're no longer in #design."}, std::pair{"e5", "# launch"}}) {
        auto *page = new WorkInboxEntryScreen(*container, QString::fromLatin1(id), {}, {}, screen);
        page->setVisible(true);
        ASSERT_TRUE(
            test::processUntil([&] { return page->findChild<QLabel *>(QStringLiteral("work-inbox-entry-channel")); }));
        QString text = page->findChild<QLabel *>(QStringLiteral("work-inbox-entry-channel"))->text();
        text.remove(QChar(0x2068)).remove(QChar(0x2069));  // the name is isolated
        EXPECT_EQ(text, QString::fromUtf8(said));
        EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("work-inbox-entry-open-channel")), nullptr);
        // The two pages use the same host one after the other, so the first goes before the second
        // is made.
        delete page;
    }
    delete screen;
}

// A bulk change's and a leaver's items as the device has them now, kept live.
TEST_F(WorkHubWorld, BulkAndMemberLeftPagesFollowTheDevice) {
    // A total of 3 with two items listed. w1 carries the outdated title "Old words" and zz has no
    // row on the device, so the page reveals whether it reads the item or repeats the entry.
    inbox("e6", "member_left", nullptr, 4, false,
          R"({"user_id": "ada", "total": 3, "items": [{"id": "w1", "key": "ENG-1", "title": "Old words"},
              {"id": "zz", "key": "ENG-99", "title": "Gone item"}]})");
    QWidget *screen = host(false);
    // Gives the text of a label or a button by its key, and an empty text when there is none, so a
    // wait can poll before the page is filled. The marks U+2066, U+2068 and U+2069, which isolate
    // the direction of inserted names, are removed so that plain words can be compared. The key
    // has to name a QLabel or a QPushButton.
    const auto text = [](QWidget *page, const QString &key) {
        auto *w = page->findChild<QWidget *>(key);
        QString t = !w                          ? QString()
                    : qobject_cast<QLabel *>(w) ? qobject_cast<QLabel *>(w)->text()
                                                : qobject_cast<QPushButton *>(w)->text();
        return t.remove(QChar(0x2066)).remove(QChar(0x2068)).remove(QChar(0x2069));
    };
    auto *bulk = new WorkInboxEntryScreen(*container, QStringLiteral("e2"), {}, {}, screen);
    bulk->setVisible(true);
    // The subtitle is the name of the item's category. Waiting for it means the item's row has
    // been read, and the title checked next is the device's.
    ASSERT_TRUE(test::processUntil([&] { return text(bulk, "work-inbox-bulk-item-w2-subtitle") == "Not started"; }));
    EXPECT_EQ(text(bulk, "work-inbox-bulk-item-w2"), "ENG-2  Write the release notes");
    // The detail of e2 counts 3 and lists 2.
    EXPECT_EQ(text(bulk, "work-inbox-bulk-more"), "And 1 more item");
    exec("UPDATE work_items SET title = 'Write the notes' WHERE id = 'w2'");
    // A set deleted_at makes the item count as missing. Its line stays on the page and the
    // subtitle changes, since the entry still names it.
    exec("UPDATE work_items SET deleted_at = 5 WHERE id = 'w3'");
    ASSERT_TRUE(test::processUntil([&] { return text(bulk, "work-inbox-bulk-item-w2") == "ENG-2  Write the notes"; }));
    ASSERT_TRUE(test::processUntil(
        [&] { return text(bulk, "work-inbox-bulk-item-w3-subtitle") == "This item isn't on this device."; }));
    delete bulk;

    QStringList went;
    auto *left = new WorkInboxEntryScreen(
        *container, QStringLiteral("e6"), [&went](QString to) { went << to; }, {}, screen);
    left->setVisible(true);
    ASSERT_TRUE(
        test::processUntil([&] { return left->findChild<QPushButton *>(QStringLiteral("work-inbox-assign-w1")); }));
    // Taken from the item's row and not from the "Old words" of the entry.
    EXPECT_EQ(text(left, "work-inbox-member-left-item-w1"), "ENG-1  Ship the login page");
    // The assignee is me, but no member directory is loaded in this test, so even that id is
    // described as a former member.
    EXPECT_EQ(text(left, "work-inbox-member-left-item-w1-subtitle"), "Not started · A former member");
    // An item not on the device can be neither opened nor assigned.
    EXPECT_EQ(text(left, "work-inbox-member-left-item-zz-subtitle"), "This item isn't on this device.");
    EXPECT_FALSE(left->findChild<QPushButton *>(QStringLiteral("work-inbox-member-left-item-zz"))->isEnabled());
    EXPECT_EQ(left->findChild<QPushButton *>(QStringLiteral("work-inbox-assign-zz")), nullptr);
    EXPECT_EQ(text(left, "work-inbox-member-left-more"), "And 1 more item");
    // "Assign" opens the assignee picker; "Show unassigned items" leaves the filter on the list.
    left->findChild<QPushButton *>(QStringLiteral("work-inbox-assign-w1"))->click();
    // The picker opens as a modal dialog. It is closed again below so that it is out of the way
    // for the next button.
    ASSERT_TRUE(test::processUntil([&] { return QApplication::activeModalWidget(); }));
    EXPECT_EQ(QApplication::activeModalWidget()->objectName(), "work-item-assignee-picker");
    QApplication::activeModalWidget()->close();
    left->findChild<QPushButton *>(QStringLiteral("work-inbox-member-left-unassigned"))->click();
    // The path is built by the same function the screens use, for the list tab of c1, the channel
    // of project p1.
    EXPECT_EQ(went, QStringList{projects::channelTab::location(projects::ChannelTab::list, QStringLiteral("c1"))});
    const work::WorkViewKey list{QStringLiteral("p1"), work::WorkViewKind::list, std::nullopt};
    // Navigation alone would open the list unfiltered. The page also has to leave the assignee
    // value "none" in the view state kept for p1's list, and the container is where that state is
    // found.
    EXPECT_EQ(container->read(work::workViewStateProvider(list))->state().filter.assignees, QStringList{"none"});
    delete left;

    // The pictures get a page and a host of their own in each round, because the theme is applied
    // when the host is made.
    for (const bool dark : {false, true}) {
        QWidget *shown = host(dark);
        auto *page = new WorkInboxEntryScreen(*container, QStringLiteral("e6"), {}, {}, shown);
        page->resize(900, 600);
        page->setVisible(true);
        ASSERT_TRUE(
            test::processUntil([&] { return page->findChild<QPushButton *>(QStringLiteral("work-inbox-assign-w1")); }));
        save(shown, QStringLiteral("inbox_member_left"), dark);
        delete shown;
    }

    // An archived project's leaver offers neither; nor does a guest get "Assign".
    exec("UPDATE work_inbox SET project_id = 'p2' WHERE id = 'e6'");
    // Entry and item both move to the archived project p2, which turns the key ENG-1 into OLD-1.
    // The wait for that key shows that the page has read the move; a check for absent buttons made
    // earlier would prove nothing.
    exec("UPDATE work_items SET project_id = 'p2' WHERE id = 'w1'");
    auto *archived = new WorkInboxEntryScreen(*container, QStringLiteral("e6"), {}, {}, screen);
    archived->setVisible(true);
    ASSERT_TRUE(
        test::processUntil([&] { return text(archived, "work-inbox-member-left-item-w1").startsWith("OLD-1"); }));
    EXPECT_EQ(archived->findChild<QPushButton *>(QStringLiteral("work-inbox-assign-w1")), nullptr);
    EXPECT_EQ(archived->findChild<QPushButton *>(QStringLiteral("work-inbox-member-left-unassigned")), nullptr);
    delete archived;
    // Entry and item go back to p1, so that the guest's role is what differs from the first case.
    exec("UPDATE work_inbox SET project_id = 'p1' WHERE id = 'e6'");
    exec("UPDATE work_items SET project_id = 'p1' WHERE id = 'w1'");
    role = OrgRole::guest;
    // The pages built on the old container have been deleted by now. The host is still there, but
    // it does not use the container.
    container = makeContainer();
    auto *guest = new WorkInboxEntryScreen(*container, QStringLiteral("e6"), {}, {}, screen);
    guest->setVisible(true);
    // A guest is offered the unassigned items too. Waiting for that button shows that the page is
    // filled, and only then does the missing "Assign" mean anything.
    ASSERT_TRUE(test::processUntil(
        [&] { return guest->findChild<QPushButton *>(QStringLiteral("work-inbox-member-left-unassigned")); }));
    EXPECT_EQ(guest->findChild<QPushButton *>(QStringLiteral("work-inbox-assign-w1")), nullptr);
    delete screen;
}

TEST_F(WorkHubWorld, EmptyUnreadInboxIsCaughtUp) {
    // Marks all three entries as read before the screen opens, so the unread filter leaves
    // nothing.
    exec("UPDATE work_inbox SET read_at = 9");
    QWidget *screen = host(false);
    auto *inboxScreen = new WorkInboxScreen(*container, {}, screen);
    inboxScreen->show();
    inboxScreen->setUnreadOnly(true);
    // The label can be looked up before the entries are read; the wait is for it to become
    // visible.
    auto *empty = inboxScreen->findChild<QLabel *>(QStringLiteral("work-inbox-empty"));
    ASSERT_TRUE(test::processUntil([&] { return empty->isVisible(); }));
    EXPECT_EQ(empty->text(), "You're all caught up.");
    // With nothing unread there is nothing to mark, even though the device is online.
    EXPECT_FALSE(inboxScreen->markAllButton()->isEnabled());
    delete screen;
}

// Calls projectsLines with a hand-made input, without database or widget. The cases change one
// thing at a time: guest, then offline, then a directory with nothing left to offer.
TEST_F(WorkHubWorld, ProjectsOfferNothingToGuestsOrOfflineAndHideProjectsOnTheDevice) {
    const AppLocalizations l(QStringLiteral("en"));
    ProjectsInput in;
    work::Project eng;
    eng.id = QStringLiteral("p1");
    eng.key = QStringLiteral("ENG");
    eng.channelId = QStringLiteral("c1");
    // A copy of eng, so the two differ in id, key and archive time and share the channel.
    work::Project old = eng;
    old.id = QStringLiteral("p2");
    old.key = QStringLiteral("OLD");
    old.archivedAt = 5;
    in.projects = {eng, old};
    const auto entry = [](const char *id, const char *key, std::optional<work::WorkTime> archived) {
        work::ProjectDirectoryEntry e;
        e.id = QString::fromLatin1(id);
        e.key = QString::fromLatin1(key);
        e.channelName = QStringLiteral("design");
        e.archivedAt = archived;
        return e;
    };
    // Of these four only p3 belongs under the public channels. p1 and p2 are on the device
    // already, and the device's copy of p2 is what says that it is archived. p4 was archived in
    // the directory itself.
    in.directory = QList<work::ProjectDirectoryEntry>{entry("p1", "ENG", {}), entry("p2", "OLD", {}),
                                                      entry("p3", "DES", {}), entry("p4", "GONE", 7)};
    const auto keys = [&l](const ProjectsInput &input) {
        QStringList out;
        // Lines without a key, the headings, are represented by their text. A single list
        // therefore checks the rows, the headings and the order of both.
        for (const ProjectsLine &line : projectsLines(l, input)) out << (line.key.isEmpty() ? line.text : line.key);
        return out;
    };
    EXPECT_EQ(keys(in), (QStringList{"Your projects", "work-projects-project-p1", "Public channels",
                                     "work-projects-public-p3", "Archived", "work-projects-project-p2"}));
    in.guest = true;
    EXPECT_FALSE(keys(in).contains("Public channels"));
    // Set back before the next case, so that the offline note is tested for somebody who is
    // allowed to see public channels.
    in.guest = false;
    in.offline = true;
    EXPECT_TRUE(keys(in).contains("work-projects-public-offline"));
    in.offline = false;
    // p1 is on the device already, so nothing remains to offer and a note takes the place of the
    // rows.
    in.directory = QList<work::ProjectDirectoryEntry>{entry("p1", "ENG", {})};
    EXPECT_TRUE(keys(in).contains("work-projects-public-none"));
}

// The facts on a tile have to follow the device's rows while the section stays open: first the
// items, then the sprints, then the project's switch for sprints, then items again.
TEST_F(WorkHubWorld, ProjectTilesTellOpenItemsAndTheActiveSprintFromTheDevice) {
    QWidget *screen = host(false);
    auto *section = new WorkProjectsSection(*container, {}, screen);
    section->resize(900, 600);
    section->show();
    // An id that is not listed gives a default line, so a wait may call this before the projects
    // have been read. The line is returned by value and does not follow later changes.
    const auto tileOf = [section](const QString &id) {
        for (const ProjectsLine &line : section->lines())
            if (line.kind == ProjectsLine::Kind::project && line.project.id == id) return line;
        return ProjectsLine{};
    };
    // Nothing is said ("No projects yet") before the device's projects are read.
    EXPECT_TRUE(section->loading());
    EXPECT_TRUE(section->lines().isEmpty());
    // Five of ENG's six items are open; the archived project tells only that it is archived.
    ASSERT_TRUE(test::processUntil([&] { return tileOf("p1").openFact == "5 open items"; }));
    // No sprint exists yet, so the tile keeps quiet about one.
    EXPECT_TRUE(tileOf("p1").sprintFact.isEmpty());
    // The item w7 is open in p2, yet the tile of an archived project carries the archive note
    // alone.
    EXPECT_EQ(tileOf("p2").facts(), QStringList{"Archived"});
    EXPECT_FALSE(section->loading());
    // The first active sprint shows once sprints are on; a planned one never does.
    exec(
        "INSERT INTO sprints (id, org_id, project_id, name, state, number) VALUES "
        "('s9', 'org', 'p1', 'Sprint 9', 'planned', 9), ('s4', 'org', 'p1', 'Sprint 4', 'active', 4), "
        "('s5', 'org', 'p1', 'Sprint 5', 'active', 5)");
    // Gives the section time to react before checking that nothing changed. The sprints are
    // stored, but sprints_enabled is not yet set for p1.
    test::drainEvents();
    EXPECT_TRUE(tileOf("p1").sprintFact.isEmpty());
    exec("UPDATE projects SET sprints_enabled = 1 WHERE id = 'p1'");
    // s4 and s5 are both active, and s4 with the lower number is the one named. The planned s9
    // does not count although it was inserted first. The name stands between isolate marks, which
    // are part of the text.
    ASSERT_TRUE(test::processUntil([&] { return tileOf("p1").sprintFact == "Active sprint: \u2068Sprint 4\u2069"; }));
    // Deleted and closed items are not open: one left, then none.
    exec("UPDATE work_items SET deleted_at = 9 WHERE id IN ('w1', 'w2', 'w3')");
    // With w1 to w3 deleted, w4 canceled and w5 done from the start, w6 is the one open item left.
    // Closing it as well leads to the wording for none.
    exec("UPDATE work_items SET status_category = 'canceled' WHERE id = 'w4'");
    ASSERT_TRUE(test::processUntil([&] { return tileOf("p1").openFact == "1 open item"; }));
    exec("UPDATE work_items SET status_category = 'done' WHERE id = 'w6'");
    ASSERT_TRUE(test::processUntil([&] { return tileOf("p1").openFact == "No open items"; }));
    // The facts are painted parts with keys of their own. The archived tile has no such part for
    // open items.
    const QStringList keys = keysOf(section);
    EXPECT_TRUE(keys.contains("work-projects-open-p1"));
    EXPECT_TRUE(keys.contains("work-projects-sprint-p1"));
    EXPECT_FALSE(keys.contains("work-projects-open-p2"));
    delete screen;
}

// The keyboard goes down the projects (headings and notes are skipped) and opens the one it is
// on with Return or Space, as a click on its row does.
TEST_F(WorkHubWorld, ProjectRowsOpenByKey) {
    QWidget *screen = host(false);
    QStringList went;
    // The callback records where the section wants to go, so each case can compare the whole list
    // and would notice a row that opened twice.
    auto *section = new WorkProjectsSection(
        *container, [&went](QString to) { went << to; }, screen);
    section->resize(900, 600);
    section->show();
    // Without an active window the section might not get the keyboard focus that each case waits
    // for.
    QApplication::setActiveWindow(screen->window());
    ASSERT_TRUE(test::processUntil([&] { return !section->loading() && !section->lines().isEmpty(); }));
    QStringList projects;  // the keyed lines' boards, in their order
    // The expected targets are read from the section itself, in its own order, so the cases speak
    // of first, second and last row without fixing which project that is.
    for (const ProjectsLine &line : section->lines())
        if (line.kind == ProjectsLine::Kind::project)
            projects << projects::channelTab::location(projects::ChannelTab::board, line.project.channelId);
    // The case that goes down needs a second row to arrive at.
    ASSERT_GE(projects.size(), 2);
    struct Case {
        const char *what;
        QList<int> keys;
        QStringList opened;
    };
    // Each case starts on the first row. Up has to stay there and not wrap round to the end, and
    // End followed by Home has to come back. Key_Enter is the Enter key of the keypad, which has
    // to open a row as Return does.
    const Case cases[] = {
        {"return on the first", {Qt::Key_Return}, {projects.first()}},
        {"up stays on the first", {Qt::Key_Up, Qt::Key_Space}, {projects.first()}},
        {"down then space", {Qt::Key_Down, Qt::Key_Space}, {projects.at(1)}},
        {"end then return", {Qt::Key_End, Qt::Key_Return}, {projects.last()}},
        {"end, home, down and up",
         {Qt::Key_End, Qt::Key_Home, Qt::Key_Down, Qt::Key_Up, Qt::Key_Enter},
         {projects.first()}},
    };
    for (const Case &c : cases) {
        // Focus and record are cleared between the cases. The Home key sent further down puts the
        // row back to the first, because the position reached in one case could still be there in
        // the next.
        section->clearFocus();
        went.clear();
        section->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::processUntil([&] { return section->hasFocus(); })) << c.what;
        QTest::keyClick(section, Qt::Key_Home);
        for (int key : c.keys) QTest::keyClick(section, Qt::Key(key));
        EXPECT_EQ(went, c.opened) << c.what;
    }
    // A reader hears the keyboard's row focused.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(section);
    // Checked before use, since Qt gives no interface for an object without accessibility support.
    ASSERT_NE(list, nullptr);
    QStringList focusedParts;
    // Goes through all parts, so a second part that claims the focus fails the size check. The
    // name of a part may go on after the project's text, which is why the comparison asks only how
    // it begins.
    for (int i = 0; i < list->childCount(); ++i)
        if (list->child(i)->state().focused) focusedParts << list->child(i)->text(QAccessible::Name);
    ASSERT_EQ(focusedParts.size(), 1);
    EXPECT_TRUE(focusedParts.first().startsWith(section->lines().at(section->keyLine()).text))
        << focusedParts.first().toStdString();
    delete screen;
}

// Three gates in turn: feature unknown, unknown while offline, and off. The first and the last
// write to the same list, so the comparison at the end also shows that the waiting gate navigated
// nowhere.
TEST_F(WorkHubWorld, GateWaitsThenOffersHomeAndLeavesWhenOff) {
    feature = std::nullopt;
    container = makeContainer();
    QWidget *screen = host(false);
    QStringList went;
    auto *gate = new WorkFeatureGate(
        *container, [](QWidget *p) { return new QLabel(QStringLiteral("child"), p); },
        [&went](QString to) { went << to; }, screen);
    gate->show();
    test::drainEvents();
    auto *home = gate->findChild<QPushButton *>(QStringLiteral("work-feature-go-home"));
    EXPECT_FALSE(home->isVisible());
    // Moves the fake clock, so the ten seconds of patience cost no real time. The button is there
    // from the beginning and becomes visible when they are over.
    time->advance(std::chrono::seconds(10));
    EXPECT_TRUE(home->isVisible());
    // The gate goes with its host before the container it was built on is replaced.
    delete screen;

    // Pending and offline: the text and the button at once.
    offline = true;
    container = makeContainer();
    screen = host(false);
    gate = new WorkFeatureGate(
        *container, [](QWidget *p) { return new QLabel(p); }, {}, screen);
    gate->show();
    test::drainEvents();
    EXPECT_TRUE(gate->findChild<QPushButton *>(QStringLiteral("work-feature-go-home"))->isVisible());
    delete screen;

    // Off: one navigation home.
    offline = false;
    feature = false;
    container = makeContainer();
    screen = host(false);
    gate = new WorkFeatureGate(
        *container, [](QWidget *p) { return new QLabel(p); }, [&went](QString to) { went << to; }, screen);
    gate->show();
    // Events are drained twice before the whole list is compared, so a second navigation would
    // show up as a second entry.
    test::drainEvents();
    test::drainEvents();
    EXPECT_EQ(went, (QStringList{"/conversations"}));
    // With the feature off, the section behind the gate has not been built.
    EXPECT_EQ(gate->child(), nullptr);
    delete screen;
}

// A section chosen on the strip, by Right + Return or a reader's press, gives its view the keys.
TEST_F(WorkHubWorld, ASectionChosenOnTheStripTakesTheKeys) {
    for (const bool byReader : {false, true}) {
        // Names the round in the message of a failing check, since both run through the same
        // lines.
        SCOPED_TRACE(byReader ? "a reader's press" : "Right + Return");
        QWidget *screen = host(false);
        // Declared before it is assigned, because the navigation callback holds a reference to the
        // variable. By the time a section is chosen, hub points at the finished widget.
        WorkHub *hub = nullptr;
        hub = new WorkHub(
            WorkHubSection::myWork,
            [](WorkHubSection s, QWidget *p) -> QWidget * {
                // A plain view with one line edit named after its section, so the widget that ends
                // up with the focus can be told by its name.
                auto *view = new QWidget(p);
                auto *field = new QLineEdit(view);
                field->setObjectName(QStringLiteral("field-") + sectionName(s));
                return view;
            },
            [&hub](QString to) {
                // Does the router's part: the path the hub asks for is turned back into a section
                // and followed. A path that names no section is ignored.
                if (const auto s = sectionOfPath(to)) hub->follow(*s);
            },
            screen);
        hub->resize(900, 640);
        hub->show();
        QApplication::setActiveWindow(screen);
        // The focus starts on the strip, so finding it in the section's field later means that the
        // choice moved it.
        hub->tabs()->setFocus();
        if (byReader) {
            // Index 1 is the inbox. The signal is sent directly, which takes the keyboard out of
            // this round.
            Q_EMIT hub->tabs()->tapped(1, false);
        } else {
            // Starting from My Work, Right goes one tab on and Return chooses it.
            QTest::keyClick(hub->tabs(), Qt::Key_Right);
            QTest::keyClick(hub->tabs(), Qt::Key_Return);
        }
        ASSERT_EQ(hub->section(), WorkHubSection::inbox);
        ASSERT_TRUE(test::processUntil([&] {
            // Asks the host for its focus child. Qt remembers that one even while the window is
            // not the active one, so the check does not depend on the desktop.
            return screen->focusWidget() && screen->focusWidget()->objectName() == QStringLiteral("field-inbox");
        }));
        delete screen;
    }
}

// Builds the real sections inside the hub in both themes and saves a picture of each, then does
// the same for the notification switches. The checks on the way make sure that each picture shows
// loaded content.
TEST_F(WorkHubWorld, Gallery) {
    for (const bool dark : {false, true}) {
        for (const WorkHubSection section : {WorkHubSection::myWork, WorkHubSection::inbox, WorkHubSection::projects}) {
            QWidget *screen = host(dark);
            // The section builder captures this plain pointer. The container stays the same for
            // the whole test and outlives each hub, which is deleted with its host.
            ProviderContainer *c = container.get();
            auto *hub = new WorkHub(
                section,
                [c](WorkHubSection s, QWidget *p) -> QWidget * {
                    if (s == WorkHubSection::inbox) return new WorkInboxScreen(*c, {}, p);
                    if (s == WorkHubSection::projects) return new WorkProjectsSection(*c, {}, p);
                    return new MyWorkScreen(*c, p);
                },
                {}, screen);
            hub->resize(900, 640);
            hub->show();
            // The tab index equals the section's enum value, so reordering one of them alone would
            // fail here.
            EXPECT_EQ(hub->tabs()->selectedIndex(), static_cast<int>(section));
            EXPECT_EQ(hub->tabs()->keys().at(1), "work-section-inbox");
            // Each section has its own sign of being loaded. The cast that succeeds picks the
            // wait, and a picture taken without it could show a spinner.
            if (auto *inboxScreen = qobject_cast<WorkInboxScreen *>(hub->body())) {
                ASSERT_TRUE(test::processUntil([&] { return inboxScreen->list()->entries().size() == 3; }));
            }
            if (auto *mine = qobject_cast<MyWorkScreen *>(hub->body())) {
                ASSERT_TRUE(test::processUntil([&] { return !mine->list()->lines().isEmpty(); }));
            }
            if (auto *projectsList = qobject_cast<WorkProjectsSection *>(hub->body())) {
                ASSERT_TRUE(
                    test::processUntil([&] { return keysOf(projectsList).contains("work-projects-project-p1"); }));
            }
            // The hub is grabbed, not the host, so the picture has the tabs and the section
            // without the area around them.
            save(hub, QStringLiteral("section_") + sectionName(section), dark);
            delete screen;
        }
        QWidget *screen = host(dark, {640, 900});
        auto *toggles = new WorkNotifyToggles(*container, {}, screen);
        toggles->resize(640, 900);
        toggles->show();
        // The preferences are fetched asynchronously, and the switches are looked up by group and
        // channel once the fetch is through.
        ASSERT_TRUE(test::processUntil(
            [&] { return toggles->toggle(WorkNotifyGroup::dueDates, WorkNotifyChannel::inbox) != nullptr; }));
        // "overdue" stored with inbox off turns the whole group's inbox switch off; push stays on.
        EXPECT_FALSE(toggles->toggle(WorkNotifyGroup::dueDates, WorkNotifyChannel::inbox)->isChecked());
        EXPECT_TRUE(toggles->toggle(WorkNotifyGroup::dueDates, WorkNotifyChannel::push)->isChecked());
        // A null switch means that the choice is not offered: this group has none for push.
        EXPECT_EQ(toggles->toggle(WorkNotifyGroup::feedbackNew, WorkNotifyChannel::push), nullptr);
        save(toggles, QStringLiteral("notify_toggles"), dark);
        delete screen;
    }
}

// The results' painted rows under their trace keys, in order.
QStringList modelKeys(projects::WorkListView *list) {
    // Items give their id, and two kinds of header have keys of their own. fromServer is asked
    // before caption, so a header with both counts as the server section. Other headers add
    // nothing.
    QStringList keys;
    for (const projects::WorkListLine &line : list->lines()) {
        if (!line.header)
            keys << QStringLiteral("work-results-item-") + line.item.id;
        else if (line.fromServer)
            keys << QStringLiteral("work-results-server-section");
        else if (line.caption)
            keys << QStringLiteral("work-results-count");
    }
    return keys;
}

QStringList modelKeys(QListView *list) {
    QStringList keys;
    for (int r = 0; r < list->model()->rowCount(); ++r) {
        // The list models keep the trace key of a row under Qt::UserRole + 2. Rows without one are
        // passed over.
        const QString key = list->model()->index(r, 0).data(Qt::UserRole + 2).toString();
        if (!key.isEmpty()) keys << key;
    }
    return keys;
}

// Initiatives of three statuses (one archived), an epic in each of two projects, the WEB key
// after ENG so the groups sort by key, and a current initiative prefix.
class InitiativeWorld : public WorkHubWorld {
protected:
    // Runs after the base constructor and rearranges its items. w4 and w6 stay in ENG, w5 moves to
    // API, and all three hang on initiative i1: w4 started, w5 done, w6 canceled. w4 gets the
    // children w1, done, and w3, canceled, while w2 is left alone. The progress figures in the
    // tests below follow from this.
    InitiativeWorld() {
        exec("INSERT INTO projects (id, org_id, channel_id, key) VALUES ('p3', 'org', 'c3', 'API')");
        exec("INSERT INTO work_item_types (id, org_id, name, level) VALUES ('epic', 'org', 'Epic', 'epic')");
        exec(
            "INSERT INTO initiatives (id, org_id, number, name, status, owner_id, target_date, description) VALUES "
            "('i1', 'org', 1, 'Launch', 'active', 'me', '2026-12-31', 'Why **now**'), "
            "('i2', 'org', 2, 'Cleanup', 'planned', 'ben', NULL, NULL), "
            "('i3', 'org', 3, 'Old plan', 'done', 'me', NULL, NULL)");
        // Archives the one that is done, so i3 stays out of the list until archived initiatives
        // are asked for.
        exec("UPDATE initiatives SET archived_at = 5 WHERE id = 'i3'");
        exec("UPDATE work_items SET initiative_id = 'i1' WHERE id IN ('w4', 'w5', 'w6')");
        exec("UPDATE work_items SET status_category = 'canceled' WHERE id = 'w6'");
        exec("UPDATE work_items SET project_id = 'p3' WHERE id = 'w5'");
        // A done child of the started epic w4 and a canceled one: the child adds 1 of 1.
        exec("UPDATE work_items SET parent_id = 'w4' WHERE id IN ('w1', 'w3')");
        exec("UPDATE work_items SET status_category = 'done' WHERE id = 'w1'");
        exec("UPDATE work_items SET status_category = 'canceled' WHERE id = 'w3'");
        exec(
            "INSERT INTO project_keys (id, org_id, key, kind, is_current, created_at) VALUES "
            "('k1', 'org', 'GOAL', 'initiative', 1, 1), ('k2', 'org', 'PLAN', 'initiative', 1, 2)");
        exec(
            "INSERT INTO project_keys (id, org_id, key, kind, project_id, is_current, created_at) VALUES "
            "('k3', 'org', 'ENG', 'project', 'p1', 1, 1), ('k4', 'org', 'API', 'project', 'p3', 1, 1)");
        // A new container over the finished rows takes the place of the one the base constructor
        // made.
        container = makeContainer();
    }
};

// Four rows come out: two group headings, each with one initiative below it. The archived i3
// belongs to the last part only, after the switch has been thrown.
TEST_F(InitiativeWorld, ListGroupsByStatusAndWritesAtEveryWidth) {
    for (const bool dark : {false, true}) {
        QWidget *screen = host(dark, {900, 640});
        auto *list = new InitiativesScreen(*container, {}, screen);
        list->resize(900, 640);
        list->show();
        ASSERT_TRUE(test::processUntil([&] { return modelKeys(list->list()).size() == 4; }))
            << modelKeys(list->list()).join(',').toStdString();
        // Active before planned; the archived one waits for "Show archived".
        EXPECT_EQ(modelKeys(list->list()), (QStringList{"initiatives-group-active", "initiative-row-i1",
                                                        "initiatives-group-planned", "initiative-row-i2"}));
        // The newest current prefix names the keys.
        EXPECT_TRUE(test::processUntil([&] {
            return list->findChild<QLabel *>("initiatives-prefix")->text() == "Initiative keys look like PLAN-1.";
        }));
        // Creating is offered to a plain member too, the role this fixture has by default.
        EXPECT_TRUE(list->findChild<QPushButton *>("initiatives-new")->isVisibleTo(list));
        // Rows carry the owner and the progress (epics and their children); none without epics.
        const auto rowOf = [&](int r) { return list->list()->model()->index(r, 0); };
        // The epics' children arrive after the epics: the figures settle once they are read.
        ASSERT_TRUE(test::processUntil([&] { return rowOf(1).data(initiativeRowTotal).toInt() == 3; }))
            << rowOf(1).data(initiativeRowTotal).toInt();
        // Canceled work is left out. Of the epics w4 and w5 one is done, which gives 1 of 2, and
        // w4's done child w1 raises that to 2 of 3.
        EXPECT_EQ(rowOf(1).data(initiativeRowDone).toInt(), 2);
        EXPECT_EQ(rowOf(1).data(initiativeRowTotal).toInt(), 3);
        EXPECT_TRUE(rowOf(1).data(initiativeRowOwner).isValid());
        EXPECT_EQ(rowOf(1).data(initiativeRowTarget).toString(), "Target Dec 31");
        // i2 has no epics, and a total of 0 is what stands for no progress to show.
        EXPECT_EQ(rowOf(3).data(initiativeRowTotal).toInt(), 0);
        EXPECT_EQ(rowOf(0).data(initiativeRowHeader).toInt(), int(work::InitiativeStatus::active));
        auto *rows = qobject_cast<InitiativeRowDelegate *>(list->list()->itemDelegate());
        ASSERT_NE(rows, nullptr);
        EXPECT_FALSE(rows->compact());
        save(list, QStringLiteral("initiatives"), dark);
        // One pixel below the limit of 760. The screen is in no layout of the host, so both have
        // to be resized.
        screen->resize(759, 640);
        list->resize(759, 640);
        test::drainEvents();
        // A narrow window lays the rows out on two lines; it still creates.
        EXPECT_TRUE(list->findChild<QPushButton *>("initiatives-new")->isVisibleTo(list));
        EXPECT_TRUE(rows->compact()) << "two lines below 760 px";
        if (!dark) save(list, QStringLiteral("initiatives_narrow"), dark);
        delete screen;
    }
    // "Show archived" puts the archived one in its group, struck through.
    container->read(initiativesShowArchivedProvider)->toggle();
    // The switch lives in the container and not in the screen, so a screen built after it was
    // thrown starts with the archived rows.
    QWidget *screen = host(false);
    auto *list = new InitiativesScreen(*container, {}, screen);
    list->show();
    ASSERT_TRUE(test::processUntil([&] { return modelKeys(list->list()).contains("initiative-row-i3"); }));
    delete screen;
}

// Goes through one initiative offline, in both themes and two widths, then online, where the
// unlink button is pressed, and at last looks at an initiative of somebody else.
TEST_F(InitiativeWorld, OneInitiativeShowsProgressEpicsByKeyAndOfflineGuards) {
    offline = true;
    container = makeContainer();
    for (const bool dark : {false, true}) {
        QWidget *screen = host(dark, {900, 700});
        auto *page = new InitiativeScreen(*container, QStringLiteral("i1"), {}, screen);
        page->resize(900, 700);
        page->show();
        // Five rows are two project headings and three epics. API sorts before ENG, so the order
        // is API, w5, ENG and then w4 and w6. The title comes from the number of i1 and the newest
        // prefix.
        ASSERT_TRUE(test::processUntil([&] {
            auto *title = page->findChild<QLabel *>("initiative-title");
            auto *list = page->findChild<QListView *>("initiative-epic-list");
            return title && title->text() == "PLAN-1" && list && list->model()->rowCount() == 5 &&
                   list->model()->index(0, 0).data().toString() == "API";
        }));
        // Done, canceled and started epics: 1 of 2; the started one's done child makes 2 of 3.
        EXPECT_TRUE(test::processUntil(
            [&] { return page->findChild<QWidget *>("initiative-progress")->accessibleName() == "2 of 3 done"; }));
        // The heading counts the canceled epic as well, while the progress leaves it out.
        EXPECT_EQ(page->findChild<QLabel *>("initiative-epics")->text(), "Epics (3)");
        EXPECT_NE(page->findChild<QLabel *>("initiative-mentions-offline"), nullptr);
        // The button sits inside a NeedsConnection wrapper. Offline the wrapper stays visible and
        // reports its state, so the control is shown but guarded.
        auto *guard = NeedsConnection::around(page->findChild<QPushButton *>("initiative-edit"));
        ASSERT_NE(guard, nullptr);
        EXPECT_TRUE(guard->isOffline());
        EXPECT_TRUE(guard->isVisibleTo(page));
        // Epic rows: an unlink button at the end of each (drawn disabled offline).
        auto *epics = page->findChild<QListView *>("initiative-epic-list");
        auto *rows = qobject_cast<EpicRowDelegate *>(epics->itemDelegate());
        ASSERT_NE(rows, nullptr);
        // Row 1 is the first epic, since row 0 is a heading. An empty rectangle would mean that
        // the row has no unlink button.
        EXPECT_FALSE(rows->unlinkRect(epics->visualRect(epics->model()->index(1, 0))).isEmpty());
        EXPECT_EQ(rows->unlinkTip(page), "Needs a connection");
        save(page, QStringLiteral("initiative"), dark);
        // Below 760 px: one column, every edit control still there.
        screen->resize(559, 700);
        page->resize(559, 700);
        test::drainEvents();
        EXPECT_TRUE(guard->isVisibleTo(page));
        // List and delegate are looked up again, so that the check applies to the ones shown after
        // the resize.
        epics = page->findChild<QListView *>("initiative-epic-list");
        rows = qobject_cast<EpicRowDelegate *>(epics->itemDelegate());
        EXPECT_FALSE(rows->unlinkRect(epics->visualRect(epics->model()->index(1, 0))).isEmpty());
        delete screen;
    }
    // Online, the unlink button runs the unlink (refused here: no backend to send it to).
    offline = false;
    // Connectivity is copied into a container when it is built, so going online takes a new one.
    container = makeContainer();
    QWidget *online = host(false, {900, 700});
    // The toast host belongs to the online widget and is destroyed with it, which makes this
    // reference good until the delete below.
    ToastHost &toasts = *new ToastHost(online, true);
    auto *page = new InitiativeScreen(*container, QStringLiteral("i1"), {}, online);
    page->resize(900, 700);
    page->show();
    QListView *epics = nullptr;
    ASSERT_TRUE(test::processUntil([&] {
        epics = page->findChild<QListView *>("initiative-epic-list");
        return epics && epics->model()->rowCount() == 5;
    }));
    test::drainEvents();
    // Looked up once more after the drain, so that the click goes to the list as it stands after
    // the last update.
    epics = page->findChild<QListView *>("initiative-epic-list");
    const QModelIndex first = epics->model()->index(1, 0);
    const QRect unlink = qobject_cast<EpicRowDelegate *>(epics->itemDelegate())->unlinkRect(epics->visualRect(first));
    ASSERT_FALSE(unlink.isEmpty());
    EXPECT_EQ(qobject_cast<EpicRowDelegate *>(epics->itemDelegate())->unlinkTip(page), "Unlink epic");
    // The unlink button is painted by the row delegate and is no widget. The click therefore goes
    // to the viewport, at the middle of the rectangle the delegate reports.
    QTest::mouseClick(epics->viewport(), Qt::LeftButton, {}, unlink.center());
    ASSERT_TRUE(test::processUntil([&] { return toastTexts(toasts).contains("Needs a connection"); }))
        << toastTexts(toasts).join('|').toStdString();
    delete online;
    // Someone else's initiative, as a member: no edit.
    QWidget *screen = host(false);
    // i2 belongs to ben, and the user here has the role of a member.
    auto *theirs = new InitiativeScreen(*container, QStringLiteral("i2"), {}, screen);
    theirs->show();
    ASSERT_TRUE(test::processUntil([&] { return theirs->findChild<QLabel *>("initiative-name") != nullptr; }));
    // The button exists, but its parent widget is hidden. Asking the parent is what shows that no
    // edit is offered.
    EXPECT_FALSE(theirs->findChild<QPushButton *>("initiative-edit")->parentWidget()->isVisibleTo(theirs));
    delete screen;
}

// Calls the actions directly, without a screen. An update that changes nothing has to return
// normally although the device is offline; an exception would come out of await and fail the test.
TEST_F(InitiativeWorld, AnUnchangedEditSendsNothingEvenOffline) {
    offline = true;
    container = makeContainer();
    const auto initiative = container->read(initiativeProvider(QStringLiteral("i1")));
    // The state is empty until the initiative has been read, and the copy made next needs a value.
    ASSERT_TRUE(test::processUntil([&] { return initiative->state().has_value(); }));
    const work::Initiative i = *initiative->state();
    test::await(InitiativeActions(*container).update(i, InitiativeValues::of(i)));
    InitiativeValues changed = InitiativeValues::of(i);
    // One field that differs is enough to need the server. The archive call needs it in any case.
    changed.name = QStringLiteral("Launch v2");
    EXPECT_THROW(test::await(InitiativeActions(*container).update(i, changed)), work::WorkNeedsConnection);
    EXPECT_THROW(test::await(InitiativeActions(*container).archive(i, true, time->now())), work::WorkNeedsConnection);
}

// A form opened without an initiative is for a new one: planned, and owned by the given user. It
// can be submitted once it has a name and the target date does not lie before the start.
TEST_F(InitiativeWorld, FormStartsPlannedAndOwnedAndChecksTheDates) {
    QWidget *screen = host(false);
    MemberProfile me;
    me.userId = kMe;
    me.displayName = QStringLiteral("Ada");
    // Belongs to the host and goes with it. The reference made next only shortens the lines below.
    auto *dialog = new InitiativeForm({me}, kMe, std::nullopt, screen);
    InitiativeForm &form = *dialog;
    EXPECT_EQ(form.values().status, work::InitiativeStatus::planned);
    EXPECT_EQ(form.values().ownerId, kMe);
    auto *submit = form.findChild<QPushButton *>("initiative-form-submit");
    // The name is still empty, which alone keeps the button off.
    EXPECT_FALSE(submit->isEnabled());
    // The spaces around the name are not part of the value, which is compared with "Launch" below.
    form.findChild<QLineEdit *>("initiative-form-name")->setText(QStringLiteral("  Launch "));
    form.findChild<QLineEdit *>("initiative-form-start")->setText(QStringLiteral("2026-03-10"));
    // One day before the start, which is refused with a message. The same day, set further down,
    // is accepted, so the rule is "not before" and not "after".
    form.findChild<QLineEdit *>("initiative-form-target")->setText(QStringLiteral("2026-03-09"));
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_TRUE(form.findChild<QLabel *>("initiative-form-dates-invalid")->isVisibleTo(&form));
    form.findChild<QLineEdit *>("initiative-form-target")->setText(QStringLiteral("2026-03-10"));
    EXPECT_TRUE(submit->isEnabled());
    EXPECT_EQ(form.values().name, "Launch");
    // The calendar starts on the field's date and a picked day replaces it; clear empties it.
    form.show();
    form.findChild<QToolButton *>("initiative-form-target-pick")->click();
    QCalendarWidget *calendar = nullptr;
    // The calendar is looked for after its button was pressed. The condition stores the pointer
    // and tests it in one step, so the lines below can use it.
    ASSERT_TRUE(test::processUntil(
        [&] { return (calendar = form.findChild<QCalendarWidget *>("initiative-form-target-calendar")) != nullptr; }));
    EXPECT_EQ(calendar->selectedDate(), QDate(2026, 3, 10));
    // Ten years back, counted from the machine's real date and not from the fake clock.
    EXPECT_EQ(calendar->minimumDate(), QDate(QDate::currentDate().year() - 10, 1, 1));
    // Sending clicked acts as a picked day, and 2026-04-02 replaces the date that was typed.
    Q_EMIT calendar->clicked(QDate(2026, 4, 2));
    EXPECT_EQ(form.values().targetDate, work::WorkDate::parse(QStringLiteral("2026-04-02")));
    auto *clear = form.findChild<QToolButton *>("initiative-form-start-clear");
    EXPECT_TRUE(clear->isVisibleTo(&form));
    // An emptied field means no date at all, and the button that clears it disappears together
    // with the text.
    clear->click();
    EXPECT_EQ(form.values().startDate, std::nullopt);
    EXPECT_FALSE(clear->isVisibleTo(&form));
    delete screen;
}

// Offline a key has three outcomes that must stay apart: found on the device, unknown and
// therefore refused with WorkNeedsConnection, or not a key at all.
TEST_F(InitiativeWorld, KeysResolveOnTheDeviceOnlyWhileOffline) {
    offline = true;
    container = makeContainer();
    // Waits for the resolver's task, so an exception it ends with comes out here, where
    // EXPECT_THROW can see it.
    const auto resolve = [&](const char *key) {
        return test::await(WorkKeyResolver(*container).resolve(kOrg, QString::fromLatin1(key)));
    };
    // Lower case is accepted, and currentKey gives the key in its proper spelling.
    const auto eng = resolve("eng-4");
    ASSERT_TRUE(eng);
    EXPECT_EQ(eng->location(), "/work/items/w4");
    EXPECT_EQ(eng->currentKey, "ENG-4");
    // An archived initiative counts; a key the device does not know needs the server.
    const auto old = resolve("PLAN-3");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->location(), "/work/initiatives/i3");
    EXPECT_THROW(resolve("NOPE-1"), work::WorkNeedsConnection);
    // This text does not have the form of a key. The answer is empty and nothing is thrown,
    // although an unknown key just above did throw.
    EXPECT_FALSE(resolve("\u0131nit-1"));

    QStringList went;
    QWidget *screen = host(false);
    auto *redirect = new WorkKeyRedirect(
        *container, QStringLiteral("NOPE-1"), [&](QString l) { went << l; }, {}, screen);
    redirect->show();
    // The status tells "offline" apart from "not found": without a server the device cannot say
    // that a key does not exist.
    ASSERT_TRUE(test::processUntil([&] { return redirect->status() == WorkKeyRedirect::Status::offline; }));
    EXPECT_NE(redirect->findChild<QWidget *>("work-key-offline"), nullptr);
    delete screen;
    screen = host(false);
    // This redirect is not shown and still resolves its key. The record is shared with the first
    // one, and its single entry shows that NOPE-1 led nowhere.
    redirect = new WorkKeyRedirect(
        *container, QStringLiteral("ENG-4"), [&](QString l) { went << l; }, {}, screen);
    ASSERT_TRUE(test::processUntil([&] { return !went.isEmpty(); }));
    EXPECT_EQ(went, (QStringList{"/work/items/w4"}));
    delete screen;
}

TEST_F(InitiativeWorld, SearchStartsWithSavedFiltersAndSwitchesOnText) {
    // f1 is mine and names no organisation, f2 is ben's and shared, and f3 is ben's and private,
    // so it must not be listed.
    exec(
        "INSERT INTO saved_filters (id, org_id, owner_id, name, shared, filter) VALUES "
        "('f1', NULL, 'me', 'Mine shared', 1, '{}'), "
        "('f2', 'org', 'ben', 'Bens', 1, '{\"status_categories\": [\"started\"]}'), "
        "('f3', 'org', 'ben', 'Private', 0, '{}')");
    // Offline: the text search is the device's alone (this world has no server).
    offline = true;
    container = makeContainer();
    for (const bool dark : {false, true}) {
        QWidget *screen = host(dark, {900, 640});
        auto *search = new WorkSearchScreen(*container, {}, screen);
        search->resize(900, 640);
        search->show();
        ASSERT_TRUE(test::processUntil([&] { return modelKeys(search->start()).contains("work-saved-f2"); }));
        // Two headings, each followed by its filters, my own first. f3 is absent.
        EXPECT_EQ(modelKeys(search->start()),
                  (QStringList{"work-saved-mine", "work-saved-f1", "work-saved-shared", "work-saved-f2"}));
        save(search, QStringLiteral("search_start"), dark);
        // A tile puts its filter on the search: started items of every live project, newest first.
        QTest::mouseClick(search->start()->viewport(), Qt::LeftButton, {},
                          search->start()->visualRect(search->start()->model()->index(3, 0)).center());
        // The click went to row 3, which is f2 behind two headings and f1. Its filter asks for
        // started items.
        EXPECT_EQ(search->mode(), WorkSearchMode::filter);
        auto *results = search->findChild<WorkHubItemResults *>();
        // w6 is canceled in this world.
        ASSERT_TRUE(test::processUntil([&] { return results->count() == 1; }));
        // The count is the list's first line (no label above it); the key column is 84 wide.
        EXPECT_EQ(modelKeys(results->list()), (QStringList{"work-results-count", "work-results-item-w4"}));
        EXPECT_EQ(results->list()->lines().first().title, "1 item on this device");
        // The label exists for the table form; in the list form it has to stay hidden, or the
        // count would be there twice.
        EXPECT_FALSE(results->findChild<QLabel *>("work-results-count")->isVisibleTo(results));
        EXPECT_EQ(results->list()->keyWidth(), 84);
        // The work list's painted row, keyed by its own project: no row menu, a click opens nothing else.
        EXPECT_EQ(results->list()->rowText("w4"), QString::fromUtf8("ENG-4 \u2068Migrate the build\u2069"));
        EXPECT_TRUE(results->list()->menuCell(1).isEmpty());
        save(search, QStringLiteral("search_filter"), dark);
        // Takes the filter off again before the text cases. "?!" has no letter or digit and leaves
        // the search at its start, while "ENG-4" sets it to text mode. Text given through setText
        // counts at once, without the pause that typing has.
        search->apply(std::nullopt);
        search->setText(QStringLiteral("?!"));
        EXPECT_EQ(search->mode(), WorkSearchMode::start);
        search->setText(QStringLiteral("ENG-4"));
        EXPECT_EQ(search->mode(), WorkSearchMode::text);
        EXPECT_TRUE(search->results()->isVisibleTo(search));
        // The device's hit; the search ends (no server here) before the screen goes.
        ASSERT_TRUE(test::processUntil([&] {
            const auto &rows = search->results()->rows();
            return std::any_of(rows.begin(), rows.end(), [](const SearchRow &r) { return r.key == "work-hit-w4"; });
        }));
        save(search, QStringLiteral("search_text"), dark);
        delete screen;
    }
}

// Opens the same page on two filters to compare what it offers: f1 is mine, f2 belongs to ben and
// is shared. The second part narrows the window, and the third hands a filter over to the search.
TEST_F(InitiativeWorld, ASavedFilterPageOffersWritesOnlyToItsOwnerOnAWideWindow) {
    exec(
        "INSERT INTO saved_filters (id, org_id, owner_id, name, shared, filter) VALUES "
        "('f1', 'org', 'me', 'Started', 1, '{\"status_categories\": [\"started\"], \"text\": \"the\"}'), "
        "('f2', 'org', 'ben', 'Bens', 1, '{}')");
    offline = true;
    container = makeContainer();
    // buildMenu hands the menu to the caller, who deletes it. A disabled entry gets " (off)"
    // behind its name, so presence, order and state are all compared in one list.
    const auto menuOf = [](SavedFilterScreen *page) {
        QStringList out;
        QMenu *menu = page->buildMenu();
        for (QAction *a : menu->actions()) out << a->objectName() + (a->isEnabled() ? "" : " (off)");
        delete menu;
        return out;
    };
    // A widget that does not exist counts as not shown. For a control inside a NeedsConnection
    // wrapper the parent has to be visible too.
    const auto shown = [](SavedFilterScreen *page, const char *key) {
        QWidget *w = page->findChild<QWidget *>(QString::fromLatin1(key));
        return w && (w->isVisibleTo(page) && (!NeedsConnection::around(w) || w->parentWidget()->isVisibleTo(page)));
    };
    QWidget *screen = host(false, {900, 640});
    auto *page = new SavedFilterScreen(*container, QStringLiteral("f1"), {}, {}, screen);
    page->resize(900, 640);
    page->show();
    auto *results = page->findChild<WorkHubItemResults *>();
    // w4 is the one started item of this world, and its title "Migrate the build" contains the
    // filter's text "the".
    ASSERT_TRUE(test::processUntil([&] { return results->count() == 1; }));
    // Mine, offline: edit shown but disabled, rename and delete disabled, "Open in search" on.
    EXPECT_TRUE(shown(page, "work-filter-edit"));
    EXPECT_TRUE(NeedsConnection::around(page->findChild<QWidget *>("work-filter-edit"))->isOffline());
    EXPECT_EQ(menuOf(page),
              (QStringList{"work-filter-open-in-search", "work-filter-rename (off)", "work-filter-delete (off)"}));
    // Text and one condition, shared.
    EXPECT_EQ(page->findChild<QLabel *>("work-filter-facts")->text(), "2 conditions · Shared with the organization");
    delete screen;

    screen = host(false, {900, 640});
    auto *theirs = new SavedFilterScreen(*container, QStringLiteral("f2"), {}, {}, screen);
    theirs->resize(900, 640);
    theirs->show();
    ASSERT_TRUE(test::processUntil([&] { return theirs->findChild<QLabel *>("work-filter-title")->text() == "Bens"; }));
    EXPECT_TRUE(shown(theirs, "work-filter-layout"));
    EXPECT_TRUE(shown(theirs, "work-filter-export"));
    EXPECT_FALSE(shown(theirs, "work-filter-edit"));
    // For a filter of somebody else, rename and delete are absent and not just disabled.
    EXPECT_EQ(menuOf(theirs), (QStringList{"work-filter-open-in-search"}));
    EXPECT_EQ(theirs->findChild<QLabel *>("work-filter-facts")->text(), "0 conditions · Shared with the organization");
    // The layout switch shows the table; below 760 px it is a list with no layout switch, still
    // with its export.
    theirs->findChild<QToolButton *>("work-filter-layout")->click();
    EXPECT_TRUE(theirs->findChild<WorkHubItemResults *>()->table());
    // The table was chosen above, and just under 760 px the list is shown in spite of that choice.
    screen->resize(759, 640);
    theirs->resize(759, 640);
    test::drainEvents();
    EXPECT_FALSE(shown(theirs, "work-filter-layout"));
    EXPECT_TRUE(shown(theirs, "work-filter-export"));
    EXPECT_FALSE(theirs->findChild<WorkHubItemResults *>()->table());
    // "Open in search" puts the filter on the organisation's search view.
    QString went;
    delete screen;
    screen = host(false, {900, 640});
    // Only this page gets a callback for navigation, because only here is the target compared.
    auto *opening = new SavedFilterScreen(
        *container, QStringLiteral("f1"), [&went](QString to) { went = to; }, {}, screen);
    opening->show();
    ASSERT_TRUE(
        test::processUntil([&] { return opening->findChild<QLabel *>("work-filter-title")->text() == "Started"; }));
    // Besides navigating, this puts the filter and its id into the view state kept for the
    // organisation, the key that names no project. The search finds it there.
    opening->openInSearch();
    EXPECT_EQ(went, "/work/search");
    const auto view =
        container->read(work::workViewStateProvider(work::WorkViewKey{std::nullopt, work::WorkViewKind::list, kOrg}));
    EXPECT_EQ(view->state().savedViewId, "f1");
    EXPECT_EQ(view->state().filter.statusCategories,
              (QList<work::WorkStatusCategory>{work::WorkStatusCategory::started}));
    delete screen;
}

// The page's app bar leads back, to the search when there is no page to go back to. An edit
// applied unchanged writes nothing (no write, so no toast); a changed one is written (here with
// no backend, so its refusal is toasted). On a narrow window the builder takes the whole window.
TEST_F(InitiativeWorld, SavedFilterPageLeadsBackAndAnUnchangedEditWritesNothing) {
    exec(
        "INSERT INTO saved_filters (id, org_id, owner_id, name, shared, filter) VALUES "
        "('f1', 'org', 'me', 'Started', 1, '{\"status_categories\": [\"started\"]}')");
    QWidget *screen = host(false, {900, 640});
    ToastHost &toasts = *new ToastHost(screen, true);
    QString went;
    auto *page = new SavedFilterScreen(
        *container, QStringLiteral("f1"), [&went](QString to) { went = to; }, {}, screen);
    page->resize(900, 640);
    page->show();
    ASSERT_TRUE(
        test::processUntil([&] { return page->findChild<QLabel *>("work-filter-title")->text() == "Started"; }));
    // Opens the builder, presses one chip if a name is given, applies, and waits until the builder
    // is gone, so that the next call finds a new one. With a chip it also waits until the filter
    // holds two categories, "started" and the added one. Without a builder it gives up early,
    // after the failed check has been recorded.
    const auto applyEdit = [&](const char *chip) {
        page->edit();
        WorkFilterBuilder *builder = nullptr;
        EXPECT_TRUE(
            test::processUntil([&] { return (builder = screen->findChild<WorkFilterBuilder *>()) != nullptr; }));
        if (!builder) return;
        // At 900 px the builder is not a sheet; the narrow case further down is.
        EXPECT_FALSE(builder->property("sheet").toBool());
        if (chip) {
            EXPECT_TRUE(test::processUntil(
                [&] { return builder->findChild<QPushButton *>(QString::fromLatin1(chip)) != nullptr; }));
            builder->findChild<QPushButton *>(QString::fromLatin1(chip))->click();
            EXPECT_TRUE(test::processUntil([&] { return builder->edited().statusCategories.size() == 2; }));
        }
        builder->findChild<QPushButton *>("work-builder-apply")->click();
        EXPECT_TRUE(test::processUntil([&] { return screen->findChild<WorkFilterBuilder *>() == nullptr; }));
        test::drainEvents();
    };
    // The unchanged edit has to come first, because a toast left by the changed one would spoil
    // the check for silence.
    applyEdit(nullptr);
    EXPECT_TRUE(toastTexts(toasts).isEmpty()) << toastTexts(toasts).join('|').toStdString();
    applyEdit("work-builder-category-done");
    ASSERT_TRUE(test::processUntil([&] { return toastTexts(toasts).contains("Needs a connection"); }))
        << toastTexts(toasts).join('|').toStdString();
    // Back, with nothing to go back to: the search section.
    auto *back = page->findChild<QWidget *>("work-filter-back");
    ASSERT_NE(back, nullptr);
    // The click needs a visible target, so this is an assertion and ends the test if it fails.
    ASSERT_TRUE(back->isVisibleTo(page));
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(went, "/work/search");
    delete screen;

    screen = host(false, {480, 700});
    // The result is a task that is still running here. It is awaited after Cancel, when it ends
    // without a value; awaiting it at this point would stop the test before it could press the
    // button.
    auto asking = showWorkFilterBuilder(screen, container.get(), work::WorkFilter{}, kOrg);
    WorkFilterBuilder *sheet = nullptr;
    ASSERT_TRUE(test::processUntil([&] { return (sheet = screen->findChild<WorkFilterBuilder *>()) != nullptr; }));
    EXPECT_TRUE(sheet->property("sheet").toBool());
    EXPECT_EQ(sheet->size(), screen->size());
    sheet->findChild<QPushButton *>("work-builder-cancel")->click();
    EXPECT_EQ(test::await(std::move(asking)), std::nullopt);
    delete screen;
    // A guest renames without the share switch.
    role = OrgRole::guest;
    // The filter still belongs to the user, whose role has become guest. The screens built on the
    // old container are gone by now.
    container = makeContainer();
    screen = host(false, {900, 640});
    auto *guestPage = new SavedFilterScreen(*container, QStringLiteral("f1"), {}, {}, screen);
    guestPage->resize(900, 640);
    guestPage->show();
    ASSERT_TRUE(
        test::processUntil([&] { return guestPage->findChild<QLabel *>("work-filter-title")->text() == "Started"; }));
    guestPage->rename();
    QDialog *renaming = nullptr;
    // Found under the host and not under the page. The pointer is kept by the condition itself.
    ASSERT_TRUE(test::processUntil(
        [&] { return (renaming = screen->findChild<QDialog *>("work-save-view-dialog")) != nullptr; }));
    EXPECT_NE(renaming->findChild<QLineEdit *>("work-save-view-name"), nullptr);
    EXPECT_EQ(renaming->findChild<QWidget *>("work-save-view-share"), nullptr) << "guests do not share";
    renaming->reject();
    delete screen;
}

// Deleting asks first; Cancel keeps the filter, and a confirmed delete offline says why it
// did not happen and leaves the page where it is.
TEST_F(InitiativeWorld, DeletingASavedFilterAsksFirstAndNeedsAConnection) {
    exec(
        "INSERT INTO saved_filters (id, org_id, owner_id, name, shared, filter) VALUES "
        "('f1', 'org', 'me', 'Started', 1, '{\"status_categories\": [\"started\"]}')");
    // Offline from the start, so the confirmed delete further down is refused and the filter
    // stays.
    offline = true;
    container = makeContainer();
    QWidget *screen = host(false, {900, 640});
    ToastHost &toasts = *new ToastHost(screen, true);
    QString went;
    auto *page = new SavedFilterScreen(
        *container, QStringLiteral("f1"), [&went](QString to) { went = to; }, [] { return false; }, screen);
    page->resize(900, 640);
    page->show();
    ASSERT_TRUE(
        test::processUntil([&] { return page->findChild<QLabel *>("work-filter-title")->text() == "Started"; }));
    // Searches on each call and gives null once the dialog has been deleted, which is how the test
    // sees it close.
    const auto dialog = [&] { return page->findChild<QDialog *>("work-filter-delete-dialog"); };
    page->confirmRemove();
    ASSERT_NE(dialog(), nullptr);
    QStringList texts;
    for (QLabel *l : dialog()->findChildren<QLabel *>()) texts << l->text();
    EXPECT_TRUE(texts.contains("Delete saved filter?")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("Delete the saved filter “\u2068Started\u2069”? People it's shared with lose it too."))
        << texts.join('|').toStdString();
    dialog()->findChild<QPushButton *>("work-filter-delete-cancel")->click();
    // The wait matters for the second round: a dialog not yet deleted would be found by the next
    // search in place of the new one.
    ASSERT_TRUE(test::processUntil([&] { return dialog() == nullptr; }));
    EXPECT_TRUE(went.isEmpty());
    page->confirmRemove();
    ASSERT_NE(dialog(), nullptr);
    dialog()->findChild<QPushButton *>("work-filter-delete-confirm")->click();
    // The refusal is told by a toast. The record of navigation stays empty, since leaving the page
    // would suggest that the filter is gone.
    ASSERT_TRUE(test::processUntil([&] { return toastTexts(toasts).contains("Needs a connection"); }))
        << toastTexts(toasts).join('|').toStdString();
    EXPECT_TRUE(went.isEmpty()) << "nothing deleted, nowhere to go";
    delete screen;
}

// The saved filter page's export: a project's filter reads the device and writes the file in the
// view's sort, even offline; an organisation-wide one needs a connection (entries disabled, and
// an export started offline reads nothing); the search's export writes the device's results.
TEST_F(InitiativeWorld, SavedFilterExportsReadTheDeviceOrNeedAConnection) {
    // f1 covers the whole organisation. f4 is tied to project p1 and brings a view of its own,
    // with two columns and a sort by title.
    exec(
        "INSERT INTO saved_filters (id, org_id, owner_id, name, shared, filter, project_id, view) VALUES "
        "('f1', 'org', 'me', 'Started', 1, '{\"status_categories\": [\"started\"]}', NULL, NULL), "
        "('f4', 'org', 'ben', 'ENG: all', 1, '{}', 'p1', "
        "'{\"kind\": \"list\", \"columns\": [\"git\", \"priority\"], "
        "\"sort\": [{\"field\": \"title\", \"dir\": \"asc\"}]}')");
    offline = true;
    // An empty directory that counts as loaded, unlike the fixture's default. It has to be set
    // before the container is built.
    members = MemberMap{};
    container = makeContainer();
    QWidget *screen = host(false, {900, 640});
    // Owned by the screen, which goes first.
    ToastHost &toasts = *new ToastHost(screen, true);
    // Returns the page with its export button once there is at least one result, so that an export
    // finds rows to write. The page belongs to the host; the caller deletes it to make room for
    // the next.
    const auto open = [&](const QString &id) {
        auto *page = new SavedFilterScreen(*container, id, {}, {}, screen);
        page->resize(900, 640);
        page->show();
        auto *button = page->findChild<work_transfer::WorkSavedFilterExportButton *>();
        EXPECT_TRUE(test::processUntil([&] { return page->findChild<WorkHubItemResults *>()->count() > 0; }));
        return std::pair{page, button};
    };
    // Joins name, state and text of each entry. An enabled entry has nothing between name and
    // text, which is why the expected strings run together. The menu is deleted here.
    const auto entries = [](QMenu *menu) {
        QStringList out;
        for (QAction *a : menu->actions()) out << a->objectName() + (a->isEnabled() ? "" : " (off) ") + a->text();
        delete menu;
        return out;
    };

    // A project's filter, shared by someone else: export offered, the entries on while offline.
    auto [theirs, projectExport] = open(QStringLiteral("f4"));
    ASSERT_TRUE(projectExport->isVisibleTo(theirs));
    EXPECT_EQ(projectExport->button()->objectName(), "work-filter-export");
    EXPECT_EQ(projectExport->button()->toolTip(), "Export as CSV");
    EXPECT_EQ(entries(projectExport->buildMenu()), (QStringList{"work-filter-export-shownExport CSV: shown columns",
                                                                "work-filter-export-allExport CSV: all fields"}));
    // false asks for the shown columns and true, used further down, for all fields.
    projectExport->exportScope(false);
    ASSERT_TRUE(test::processUntil([&] { return files->files.size() == 1; }));
    // The colon of "ENG: all" becomes an underscore, and the day is the fake clock's, which gives
    // "ENG_ all-2026-12-16.csv".
    EXPECT_EQ(files->names.first(), "ENG_ all-" + time->now().toLocalTime().date().toString(Qt::ISODate) + ".csv");
    // "status" first, then the view's columns without "git"; rows by title (the view's sort).
    const QStringList lines = QString::fromUtf8(files->files.first().mid(3)).split("\r\n");
    EXPECT_EQ(lines.value(0), "Key,Title,Status,Priority");
    QStringList titles;
    // Splitting at commas is enough here, since no title contains one. The empty text behind the
    // last line end is skipped.
    for (const QString &line : lines.mid(1))
        if (!line.isEmpty()) titles << line.section(',', 1, 1);
    // Five items, all from ENG: w5 went to API in this world, and w7 belongs to the archived
    // project.
    EXPECT_EQ(titles, (QStringList{"Answer the auditors", "Migrate the build", "Plan the offsite",
                                   "Ship the login page", "Write the release notes"}))
        << lines.join('|').toStdString();
    ASSERT_TRUE(test::processUntil([&] { return toastTexts(toasts).contains("Exported 5 items."); }));
    // Below 760 px: a list, still with its export.
    screen->resize(559, 640);
    theirs->resize(559, 640);
    test::drainEvents();
    EXPECT_TRUE(projectExport->isVisibleTo(theirs));
    screen->resize(900, 640);
    delete theirs;

    // The organisation's filter offline: entries off with the hint; an export reads nothing.
    auto [mine, orgExport] = open(QStringLiteral("f1"));
    EXPECT_EQ(entries(orgExport->buildMenu()),
              (QStringList{"work-filter-export-shown (off) Export CSV: shown columns\nNeeds a connection",
                           "work-filter-export-all (off) Export CSV: all fields\nNeeds a connection"}));
    // A direct call goes round the disabled entries, so the refusal has to come from the export
    // itself.
    orgExport->exportScope(true);
    ASSERT_TRUE(test::processUntil([&] { return toastTexts(toasts).contains("Needs a connection"); }));
    test::drainEvents();
    // Still the one file from before, and no progress widget has been left on the screen either.
    EXPECT_EQ(files->files.size(), 1);
    EXPECT_EQ(screen->findChild<QWidget *>("work-export-progress"), nullptr);
    delete mine;

    // The search's filter mode exports its device results with all fields.
    auto *search = new WorkSearchScreen(*container, {}, screen);
    search->resize(900, 640);
    search->show();
    // A filter made by hand, with the same condition as the stored f1, can be applied without
    // being read from the database.
    work::SavedFilter started;
    started.id = QStringLiteral("f1");
    started.name = QStringLiteral("Started");
    started.filter.statusCategories = {work::WorkStatusCategory::started};
    search->apply(started);
    ASSERT_TRUE(test::processUntil([&] { return search->findChild<WorkHubItemResults *>()->count() == 1; }));
    // The world is still offline, and the export runs all the same, because it writes what the
    // device has.
    search->findChild<QPushButton *>("work-search-export")->click();
    ASSERT_TRUE(test::processUntil([&] { return files->files.size() == 2; }));
    EXPECT_TRUE(files->names.last().startsWith("Search-"));
    const QStringList all = QString::fromUtf8(files->files.last().mid(3)).split("\r\n");
    EXPECT_TRUE(all.value(0).startsWith("Key,Title,Type,Status,Priority,Assignee,Assignee email"))
        << all.value(0).toStdString();
    // w4 is the one started item, so the first line after the header is also the last with
    // content.
    EXPECT_TRUE(all.value(1).startsWith("ENG-4,Migrate the build,")) << all.value(1).toStdString();
    EXPECT_EQ(all.size(), 3);  // header, one row, and the empty text after the last line end
    delete screen;
}

// The table form: nine columns 1,426 wide, headers that sort (the same header flips), and a
// server page asked for under the previous sort is dropped when it lands.
TEST_F(InitiativeWorld, ItemTableSortsByItsHeadersAndDropsAPageOfAnOldSort) {
    EXPECT_EQ(workHubTableWidth(), 1426);
    QWidget *screen = host(false, {1500, 700});
    auto *results = new WorkHubItemResults(*container, screen);
    results->resize(1500, 700);
    results->show();
    // The page function waits as long as this is false, which holds an answer back until the sort
    // has been changed.
    bool release = false;
    int answered = 0;
    QList<work::WorkSort> asked;
    // Plays the server. It notes the sort it was asked with, then polls release every 10 ms
    // without blocking the event loop. Its page mixes w4, which the device has, with s1, which it
    // does not. The locals are captured by reference, so a page held back has to land before the
    // test returns.
    results->setServerPages([&](work::WorkFilter, std::optional<QString>, int limit,
                                work::WorkSort sort) -> QCoro::Task<work::WorkQueryPage> {
        asked << sort;
        EXPECT_EQ(limit, 50);
        QTimer t;
        t.setSingleShot(true);
        while (!release) {
            t.start(10);
            co_await nextSignal(&t, &QTimer::timeout);
        }
        work::WorkQueryPage page;
        work::WorkItemSummary known;
        known.id = QStringLiteral("w4");
        work::WorkItemSummary fresh;
        fresh.id = QStringLiteral("s1");
        fresh.projectId = QStringLiteral("p1");
        fresh.number = 40;
        fresh.title = QStringLiteral("Only on the server");
        page.items = {known, fresh};
        ++answered;
        co_return page;
    });
    results->setFilter(work::WorkFilter{});
    results->setTable(true);
    auto *table = results->itemTable();
    // The count of rows is enough to know that the device's items have been read; which ones they
    // are does not matter for the sort.
    ASSERT_TRUE(test::processUntil([&] { return table->rows().size() >= 5; }));
    const auto rowKeys = [&] {
        QStringList out;
        for (const WorkHubTableRow &r : table->rows()) out << r.key;
        return out;
    };
    const auto titles = [&] {
        QStringList out;
        for (const WorkHubTableRow &r : table->rows()) out << r.cells.value(1);
        return out;
    };
    // Without a click on a header the results start with the latest change first, and the arrow
    // says so.
    EXPECT_EQ(table->headerText(8), "Last updated ↓");
    // Above the table the count is a line of its own.
    EXPECT_TRUE(results->findChild<QLabel *>("work-results-count")->isVisibleTo(results));
    EXPECT_EQ(table->headerText(2), "Project");
    const auto clickHeader = [&](int column) {
        // Grid row 0 is the header, and the added 1 steps over the edge column. The rectangle is
        // in the coordinates of the viewport, where the click goes.
        const QRect r = table->grid()->cellRect(PinnedGridCell{0, column + 1});
        ASSERT_FALSE(r.isEmpty()) << column;
        QTest::mouseClick(table->grid()->viewport(), Qt::LeftButton, {}, r.center());
    };
    clickHeader(1);  // Title
    EXPECT_EQ(results->sort(), (work::WorkSort{{work::WorkSortKey{"title", false}}}));
    // Compared with a sorted copy of itself, so the check holds whichever items are there.
    QStringList sorted = titles();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(titles(), sorted);
    EXPECT_EQ(table->headerText(1), "Title ↑");
    clickHeader(2);  // Project: not sortable
    // The column has no sort field, so the sort by title is still in force.
    EXPECT_EQ(results->sort().keys.first().field, "title");
    // A date column starts with the newest, while the title started ascending. A second click on
    // the same header turns the direction round.
    clickHeader(8);
    EXPECT_EQ(results->sort(), (work::WorkSort{{work::WorkSortKey{"updated_at", true}}}));
    clickHeader(8);
    EXPECT_EQ(results->sort(), (work::WorkSort{{work::WorkSortKey{"updated_at", false}}}));
    // The results have no sort bar of their own: the host's view bar (or these headers) sorts.
    EXPECT_EQ(results->findChild<QComboBox *>(), nullptr);

    // A page asked for, then another sort from a header: the page lands and is dropped.
    results->loadServerPage();
    // The request has gone out with the old sort. release is still false, so it stays open during
    // the click that changes the sort.
    ASSERT_EQ(asked.size(), 1);
    clickHeader(6);  // Priority: most urgent first
    EXPECT_EQ(results->sort(), (work::WorkSort{{work::WorkSortKey{"priority", true}}}));
    release = true;
    ASSERT_TRUE(test::processUntil([&] { return answered == 1; }));
    // The page has been answered, and the drain gives the results their chance to take it in. The
    // checks after it show that they did not.
    test::drainEvents();
    EXPECT_TRUE(results->serverOnly().isEmpty());
    EXPECT_FALSE(rowKeys().contains("work-results-server-section"));
    // Asked again under the new sort: the server's new item follows the device's, under its heading.
    results->loadServerPage();
    ASSERT_TRUE(test::processUntil([&] { return !results->serverOnly().isEmpty(); }));
    // The second request carries the sort chosen in the meantime, and this time the answer is not
    // held back.
    EXPECT_EQ(asked.last(), results->sort());
    const QStringList keys = rowKeys();
    EXPECT_EQ(keys.count("work-table-row-w4"), 1) << "an item on the device shows once";
    ASSERT_EQ(keys.last(), "work-table-row-s1");
    // The heading stands directly above the server's items, and s1 is the one left after w4 was
    // recognised as present.
    EXPECT_EQ(keys.at(keys.size() - 2), "work-results-server-section");
    // The key is made from project p1, which the device knows, and the number 40 of an item it
    // does not have.
    EXPECT_EQ(table->rows().last().cells.value(0), "ENG-40");
    for (const bool dark : {false, true}) {
        QWidget *shot = host(dark, {1500, 520});
        auto *view = new WorkHubItemResults(*container, shot);
        view->resize(1500, 520);
        view->show();
        view->setFilter(work::WorkFilter{});
        view->setTable(true);
        ASSERT_TRUE(test::processUntil([&] { return view->itemTable()->rows().size() >= 5; }));
        save(shot, QStringLiteral("search_table"), dark);
        delete shot;
    }
    delete screen;
}

// The table's cells read the project's configuration (type, workflow status and its colour),
// the members (the assignee's name beside an avatar) and the refused changes; a server page
// that fails shows its error with a retry that asks the same page again.
TEST_F(InitiativeWorld, ItemTableCellsFollowTheConfigurationAndAFailedPageOffersRetry) {
    // A type, a workflow with the status s1, and the row that ties both to project p1. p3 gets no
    // workflow, so its item w5 shows what happens without one.
    exec(
        "INSERT INTO work_item_types (id, org_id, name, level, color) VALUES ('task', 'org', 'Task', 'standard', "
        "'#0EA5E9')");
    exec("INSERT INTO workflows (id, org_id, project_id, name) VALUES ('wf', 'org', 'p1', 'Main')");
    exec(
        "INSERT INTO workflow_statuses (id, org_id, project_id, workflow_id, name, category, position, color) VALUES "
        "('s1', 'org', 'p1', 'wf', 'Triage', 'not_started', 0, '#7C3AED')");
    exec(
        "INSERT INTO project_types (id, org_id, project_id, type_id, workflow_id) VALUES ('pt', 'org', 'p1', 'task', "
        "'wf')");
    test::await(db->customStatement(QStringLiteral(
        "INSERT INTO outbox (op, entity_table, entity_id, payload, state, created_at, attempts, error_code) "
        "VALUES ('patchWorkItem', 'work_items', 'w2', '{\"id\": \"w2\", \"values\": {\"title\": \"x\"}}', 'failed', 1, "
        "3, "
        "'work_forbidden')")));
    // The display name goes with the user's own id, me, to whom the seeded items are assigned.
    MemberProfile ada;
    ada.orgId = kOrg;
    ada.userId = kMe;
    ada.displayName = QStringLiteral("Ada Park");
    // Has to come before makeContainer, which copies the map.
    members = MemberMap{{kMe, ada}};
    container = makeContainer();
    QWidget *screen = host(false, {1500, 700});
    auto *results = new WorkHubItemResults(*container, screen);
    results->resize(1500, 700);
    results->show();
    int asked = 0;
    // A marker that is neither a real cursor nor the missing one. Seeing no value in it later
    // proves that the second call was made and that it asked for the first page.
    std::optional<QString> retriedCursor = QStringLiteral("unset");
    results->setServerPages(
        [&](work::WorkFilter, std::optional<QString> cursor, int, work::WorkSort) -> QCoro::Task<work::WorkQueryPage> {
            ++asked;
            // Only the first call fails. The function is a coroutine, so the exception reaches
            // whoever awaits the page and not the one who makes the call.
            if (asked == 1) throw work::WorkNeedsConnection();
            retriedCursor = cursor;
            work::WorkQueryPage page;
            work::WorkItemSummary fresh;
            fresh.id = QStringLiteral("s9");
            fresh.projectId = QStringLiteral("p1");
            fresh.number = 90;
            fresh.title = QStringLiteral("Only on the server");
            page.items = {fresh};
            co_return page;
        });
    results->setFilter(work::WorkFilter{});
    results->setTable(true);
    auto *table = results->itemTable();
    // Returns a copy, since the table may replace its rows at the next update.
    const auto rowOf = [&](const QString &id) -> std::optional<WorkHubTableRow> {
        for (const WorkHubTableRow &r : table->rows())
            if (r.itemId == id) return r;
        return std::nullopt;
    };
    // Configuration and members arrive separately, so the row is complete only when type, status
    // and assignee are all there. Cells 4 and 5 are the status and the assignee. If the wait
    // fails, the message prints the row as it was last seen.
    ASSERT_TRUE(test::processUntil([&] {
        const auto w1 = rowOf(QStringLiteral("w1"));
        return w1 && w1->type && w1->cells.value(4) == "Triage" && w1->cells.value(5) == "Ada Park";
    })) << (rowOf(QStringLiteral("w1")) ? rowOf(QStringLiteral("w1"))->cells.join('|').toStdString() +
                                              (rowOf(QStringLiteral("w1"))->type ? " typed" : " untyped")
                                        : std::string("no row"));
    const WorkHubTableRow w1 = *rowOf(QStringLiteral("w1"));
    EXPECT_EQ(w1.cells.value(3), "Task");
    EXPECT_EQ(w1.statusColor, QColor(0x7C, 0x3A, 0xED)) << "the workflow status's own colour";
    EXPECT_EQ(w1.priority, work::WorkPriority::medium);
    EXPECT_TRUE(w1.assigned);
    EXPECT_FALSE(w1.notSent);
    ASSERT_TRUE(
        test::processUntil([&] { return rowOf(QStringLiteral("w2")) && rowOf(QStringLiteral("w2"))->notSent; }));
    // A project without a workflow on the device: its category's name and colour.
    const WorkHubTableRow w5 = *rowOf(QStringLiteral("w5"));
    EXPECT_EQ(w5.cells.value(4), "Done");
    EXPECT_EQ(w5.statusColor, work::workCategoryColor(work::WorkStatusCategory::done));

    // The page fails: the device part stays, the footer shows the error with a retry.
    results->loadServerPage();
    QWidget *error = nullptr;
    // Polled, because the error is there only after the failed page has come back. The condition
    // keeps the pointer for the lines below.
    ASSERT_TRUE(test::processUntil([&] { return (error = results->serverError()) != nullptr; }));
    EXPECT_EQ(error->objectName(), "work-results-error");
    // The button that loads a page makes way for the retry, so there is one thing to press and not
    // two.
    EXPECT_FALSE(results->findChild<QPushButton *>("work-results-server")->isVisibleTo(results));
    EXPECT_NE(rowOf(QStringLiteral("w1")), std::nullopt);
    auto *retry = error->findChild<QPushButton *>("work-results-retry");
    ASSERT_NE(retry, nullptr);
    retry->click();
    ASSERT_TRUE(test::processUntil([&] { return !results->serverOnly().isEmpty(); }));
    // One failed call and one retry: nothing asked again by itself in between.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(retriedCursor, std::nullopt) << "the same, first page again";
    EXPECT_EQ(results->serverError(), nullptr);
    EXPECT_EQ(table->rows().last().key, "work-table-row-s9");
    delete screen;
    for (const bool dark : {false, true}) {
        QWidget *shot = host(dark, {1500, 560});
        auto *view = new WorkHubItemResults(*container, shot);
        view->resize(1500, 560);
        view->show();
        view->setServerPages(
            [](work::WorkFilter, std::optional<QString>, int, work::WorkSort) -> QCoro::Task<work::WorkQueryPage> {
                // The co_return after the throw is not reached, but it makes this lambda a
                // coroutine. Without it the exception would leave the call itself and not the
                // returned task.
                throw work::WorkNeedsConnection();
                co_return work::WorkQueryPage{};
            });
        view->setFilter(work::WorkFilter{});
        view->setTable(true);
        // Waits for a typed first row and for a row with a refused change, so that the picture has
        // the marks it is taken for.
        ASSERT_TRUE(test::processUntil([&] {
            const QList<WorkHubTableRow> &rows = view->itemTable()->rows();
            return rows.size() >= 6 && rows.first().type &&
                   std::any_of(rows.begin(), rows.end(), [](const auto &r) { return r.notSent; });
        }));
        view->loadServerPage();
        ASSERT_TRUE(test::processUntil([&] { return view->serverError() != nullptr; }));
        save(shot, QStringLiteral("search_table_marks"), dark);
        delete shot;
    }
}

// The builder: an empty filter's sections, a project chip that names it, the date and number
// fields keeping the last valid value, Clear and Apply; rendered light and dark.
TEST_F(InitiativeWorld, FilterBuilderOffersWhatTheProjectsAllowAndKeepsValidRanges) {
    for (const bool dark : {false, true}) {
        QWidget *screen = host(dark, {900, 800});
        auto *builder = new WorkFilterBuilder(*container, work::WorkFilter{}, kOrg, screen);
        builder->resize(680, 760);
        builder->show();
        // The project chips appear once the projects have been read, so their arrival shows that
        // the builder is filled.
        ASSERT_TRUE(test::processUntil(
            [&] { return builder->findChild<QPushButton *>("work-builder-project-p1") != nullptr; }));
        EXPECT_EQ(builder->counter()->text(), "0 conditions");
        auto *hint = builder->findChild<QLabel *>("work-builder-hint");
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(hint->text(), "Choose a project to filter by its statuses.");
        // No label or custom field is stored in this world, and no project is chosen yet, so
        // neither section has a chip.
        EXPECT_EQ(builder->findChildren<QPushButton *>(QRegularExpression("^work-builder-label-")).size(), 0);
        EXPECT_EQ(builder->findChildren<QPushButton *>(QRegularExpression("^work-builder-cf-")).size(), 0);
        QStringList sprintChips;
        for (QPushButton *b : builder->findChildren<QPushButton *>(QRegularExpression("^work-builder-sprint-")))
            sprintChips << b->objectName();
        // Without a project only the two general choices are offered. The planned or active
        // sprints of a project would come under their own ids.
        EXPECT_EQ(sprintChips, (QStringList{"work-builder-sprint-active", "work-builder-sprint-none"}));
        EXPECT_EQ(builder->findChildren<QPushButton *>(QRegularExpression("^work-builder-release-")).size(), 1);
        save(builder, QStringLiteral("builder"), dark);
        // Naming a project: the hint goes; one condition.
        builder->findChild<QPushButton *>("work-builder-project-p1")->click();
        ASSERT_TRUE(test::processUntil([&] { return builder->edited().projects == QStringList{"p1"}; }));
        EXPECT_EQ(builder->counter()->text(), "1 condition");
        // "Next 7 days" fills the fields; a bad date shows the error and keeps that range.
        builder->findChild<QPushButton *>("work-builder-due-week")->click();
        ASSERT_TRUE(test::processUntil([&] { return builder->edited().due.has_value(); }));
        // The chips are built anew after a chip changes the filter.
        auto *week = builder->findChild<QPushButton *>("work-builder-due-week");
        EXPECT_TRUE(week->isChecked());
        // Kept for comparison: each refused entry further down has to leave exactly this range in
        // the filter.
        const auto due = builder->edited().due;
        auto *fields = builder->findChild<WorkDateRangeFields *>("work-builder-due");
        // The shortcut writes its range into the fields as relative texts, so it still means the
        // next seven days on a later day.
        EXPECT_EQ(fields->after()->text(), "today");
        EXPECT_EQ(fields->before()->text(), "+7d");
        fields->before()->setText("2026-02-30");
        // setText does not send textEdited, which Qt keeps for typing by the user, so the signal
        // is sent by hand. The date does not exist, as February has no 30th.
        Q_EMIT fields->before()->textEdited("2026-02-30");
        EXPECT_TRUE(fields->error()->isVisibleTo(builder));
        EXPECT_EQ(builder->edited().due, due);
        // An offset of five digits is refused as well, and again the last valid range stays.
        fields->before()->setText("+12345d");
        Q_EMIT fields->before()->textEdited("+12345d");
        EXPECT_EQ(builder->edited().due, due);
        // A range other than the shortcut's unselects the chip, without a rebuild.
        fields->before()->setText("+1w");
        // One week reaches as far as seven days, but the filter keeps it as another range, so the
        // chip no longer matches.
        Q_EMIT fields->before()->textEdited("+1w");
        EXPECT_FALSE(fields->error()->isVisibleTo(builder));
        EXPECT_NE(builder->edited().due, due);
        EXPECT_FALSE(week->isChecked());
        EXPECT_EQ(builder->findChild<WorkDateRangeFields *>("work-builder-due"), fields) << "typing keeps the field";
        // Clear keeps nothing but unknown keys; Apply trims the text.
        builder->findChild<QLineEdit *>("work-builder-text")->setText("  login ");
        // built() takes in the text field, trimmed, which is what Apply would hand out.
        EXPECT_EQ(builder->built().text, "login");
        builder->findChild<QPushButton *>("work-builder-clear")->click();
        // An equal empty filter means that the project and the date range have both gone, along
        // with the text checked next.
        ASSERT_TRUE(test::processUntil([&] { return builder->edited() == work::WorkFilter{}; }));
        EXPECT_FALSE(builder->built().text);
        EXPECT_EQ(builder->counter()->text(), "0 conditions");
        delete screen;
    }
    // Numbers read "12,5" as 12.5 and refuse two points.
    std::unique_ptr<QWidget> holder(host(false));
    WorkNumberRange &range = *new WorkNumberRange(QStringLiteral("work-builder-cf-x"), std::nullopt, 5.0, holder.get());
    // The maximum of 5.0 is shown without decimals.
    EXPECT_EQ(range.max()->text(), "5");
    // Keeps the last minimum that was reported, so a refused entry shows as an unchanged 12.5.
    std::optional<double> min;
    QObject::connect(&range, &WorkNumberRange::changed,
                     [&min](std::optional<double> a, std::optional<double>) { min = a; });
    range.min()->setText("12,5");
    Q_EMIT range.min()->textEdited("12,5");
    EXPECT_EQ(min, 12.5);
    range.min()->setText("1.2.3");
    Q_EMIT range.min()->textEdited("1.2.3");
    EXPECT_EQ(min, 12.5);
    EXPECT_EQ(range.error()->text(), "Not a number");
}

// The search's Filter button: the builder's result goes on the search as a filter to save.
TEST_F(InitiativeWorld, ABuiltFilterGoesOnTheSearchReadyToSave) {
    // A saved filter of my own with one condition, which gives the search something it can link to
    // by name.
    exec(
        "INSERT INTO saved_filters (id, org_id, owner_id, name, shared, filter) VALUES "
        "('f1', 'org', 'me', 'Started', 1, '{\"status_categories\": [\"started\"]}')");
    QWidget *screen = host(false, {900, 640});
    auto *search = new WorkSearchScreen(*container, {}, screen);
    search->resize(900, 640);
    search->show();
    ASSERT_TRUE(test::processUntil([&] { return modelKeys(search->start()).contains("work-saved-f1"); }));
    // From a saved filter on the search: one more condition makes a filter of its own.
    QTest::mouseClick(search->start()->viewport(), Qt::LeftButton, {},
                      search->start()->visualRect(search->start()->model()->index(1, 0)).center());
    // The click went to row 1, which is f1 under the heading of my own filters.
    ASSERT_EQ(search->findChild<QLabel *>("work-search-filter-name")->text(), "Started");
    // The filter is on the search just as it was saved, so saving is not offered.
    EXPECT_FALSE(search->findChild<QPushButton *>("work-search-save")->isVisibleTo(search));
    search->buildFilter();
    WorkFilterBuilder *builder = nullptr;
    ASSERT_TRUE(test::processUntil([&] { return (builder = screen->findChild<WorkFilterBuilder *>()) != nullptr; }));
    ASSERT_TRUE(
        test::processUntil([&] { return builder->findChild<QPushButton *>("work-builder-assignee-me") != nullptr; }));
    // The builder opens with the filter that is on the search and not with an empty one.
    EXPECT_EQ(builder->edited().statusCategories, (QList<work::WorkStatusCategory>{work::WorkStatusCategory::started}));
    builder->findChild<QPushButton *>("work-builder-assignee-me")->click();
    ASSERT_TRUE(test::processUntil([&] { return !builder->edited().assignees.isEmpty(); }));
    builder->findChild<QPushButton *>("work-builder-apply")->click();
    // The added condition makes this another filter than f1, so the name gives way to the general
    // one.
    ASSERT_TRUE(
        test::processUntil([&] { return search->findChild<QLabel *>("work-search-filter-name")->text() == "Filter"; }));
    EXPECT_EQ(search->mode(), WorkSearchMode::filter);
    EXPECT_TRUE(search->findChild<QPushButton *>("work-search-save")->isVisibleTo(search));
    // Looks again after pending updates have run, since one of them could bring the old name back.
    test::drainEvents();
    EXPECT_EQ(search->findChild<QLabel *>("work-search-filter-name")->text(), "Filter")
        << "the view state does not relink it";
    delete screen;
}

// The search's view bar: words typed in it move the search into text mode after the pause,
// its sort menu starts the newest-first fields descending, and the sort reaches the results.
TEST_F(InitiativeWorld, TheSearchBarDrivesTheSearchView) {
    // Offline: the text search is the device's alone (this world has no server).
    offline = true;
    container = makeContainer();
    QWidget *screen = host(false, {900, 640});
    auto *search = new WorkSearchScreen(*container, {}, screen);
    search->resize(900, 640);
    search->show();
    auto *bar = search->findChild<projects::WorkViewBar *>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->searchField()->objectName(), "work-search-field");
    EXPECT_EQ(search->mode(), WorkSearchMode::start);
    // Sent key by key, as typing does it. The mode has to stay as it is until the words have
    // rested for a moment, so a search does not start at each letter.
    QTest::keyClicks(bar->searchField(), QStringLiteral("ENG-4"));
    EXPECT_EQ(search->mode(), WorkSearchMode::start) << "not before the pause";
    ASSERT_TRUE(test::processUntil([&] { return search->mode() == WorkSearchMode::text; }));
    // The device's search ends before the world goes.
    ASSERT_TRUE(test::processUntil([&] {
        const auto &rows = search->results()->rows();
        return std::any_of(rows.begin(), rows.end(), [](const SearchRow &r) { return r.key == "work-hit-w4"; });
    }));

    work::SavedFilter started;
    started.name = QStringLiteral("Started");
    started.filter.statusCategories = {work::WorkStatusCategory::started};
    search->apply(started);
    EXPECT_EQ(search->mode(), WorkSearchMode::filter);
    QMenu *sorts = bar->showSortMenu();
    QAction *created = nullptr;
    // The entry is found by its object name, which does not depend on the language or on its place
    // in the menu.
    for (QAction *a : sorts->actions())
        if (a->objectName() == "work-search-sort-created_at") created = a;
    ASSERT_NE(created, nullptr);
    created->trigger();
    sorts->close();
    auto *results = search->findChild<WorkHubItemResults *>();
    // A single choice from the menu gives the descending direction, and the results hold the same
    // sort as the bar.
    EXPECT_EQ(results->sort(), (work::WorkSort{{work::WorkSortKey{QStringLiteral("created_at"), true}}}));
    delete screen;
}

TEST_F(InitiativeWorld, PrefixDialogRenamesOnlyANewKeyAndKeepsItsErrors) {
    offline = true;
    container = makeContainer();
    QWidget *screen = host(false);
    auto *dialog = new InitiativePrefixDialog(*container, kOrg, QStringLiteral("PLAN"), screen);
    dialog->show();
    auto *rename = dialog->findChild<QPushButton *>("initiative-prefix-save");
    auto *example = dialog->findChild<QLabel *>("initiative-prefix-example");
    test::drainEvents();
    // The field starts with the prefix in use, PLAN, and renaming it to itself is not offered. The
    // example line shows it all the same.
    EXPECT_FALSE(rename->isEnabled());
    EXPECT_EQ(example->text(), "Keys will look like PLAN-1.");
    // Offline the availability check cannot answer: the backend would decide, so Rename is usable.
    dialog->findChild<QLineEdit *>("initiative-prefix-key")->setText(QStringLiteral("GOAL"));
    ASSERT_TRUE(test::processUntil([&] { return rename->isEnabled(); }));
    EXPECT_EQ(example->text(), "Keys will look like GOAL-1.");
    // The rename itself needs a connection: the dialog stays open with the error.
    rename->click();
    ASSERT_TRUE(test::processUntil([&] { return rename->isEnabled(); }));
    // The refused attempt leaves the dialog open with its button usable, so the user can try
    // again. renamed() stays false, because nothing was stored.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->renamed());
    delete screen;
}

}  // namespace
}  // namespace vantery::work_hub
