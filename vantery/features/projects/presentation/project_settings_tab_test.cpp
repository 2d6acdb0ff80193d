// The project settings tab over a fixed project: who may edit at which width, the missing and
// unreadable settings, the limits of the add buttons, what the board dialog sends, and PNGs of
// every section and the main dialogs (editable and read-only, online and offline, light and
// dark) under the build folder (gallery/).

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRegularExpression>
#include <QtGui/QAccessible>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>
#include <QtTest/QTest>
#include <QCoroTimer>

#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/prefs/prefs_store.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/application/project_settings_rules.h"
#include "vantery/features/projects/data/project_admin_remote.h"
#include "vantery/features/projects/presentation/project_settings_tab.h"
#include "vantery/features/projects/presentation/workflow_designer_screen.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::projects {
namespace {

using namespace work;

// Drives the settings tab and the workflow designer through their real widgets, with in-memory
// fakes behind the providers. A fixture test sets fields on the fixed repository, calls open() for
// a new container and window, finds widgets by object name, acts on them, runs events until the
// effect shows, and reads what the recording remote kept. The repository's watches carry one fixed
// value and no write comes back through them, so a test that needs the stored configuration to
// change hands it over with setConfigForTest. Repository, remote, sync and prefs live as long as
// the fixture, so recorded calls add up over several open() calls until a test clears them.
class SettingsFailingConfigWatch final : public WorkTablesWatch<std::optional<ProjectConfig>> {
public:
    // The failure is emitted in the constructor, so the watch has already failed when watchConfig
    // returns it. make_exception_ptr builds the error without a throw; the base starts from an
    // empty configuration, so there is no older value behind the error.
    SettingsFailingConfigWatch() : WorkTablesWatch(std::optional<ProjectConfig>()) {
        emitFailed(std::make_exception_ptr(std::runtime_error("unreadable row")));
    }
};

// Ignores the ids it is asked for and makes a new watch from its fields at the moment of the call.
// Set the fields before open(): a later change reaches an open tab only through setConfigForTest
// or another open().
class SettingsFixedRepository final : public ProjectRepository {
public:
    std::optional<Project> project;
    // Empty means the device has no settings for the project. The functions below must allow for
    // that, as must open(), which skips the admin list then.
    std::optional<ProjectConfig> config;
    // Wins over `config`: while it is set, watchConfig fails whatever configuration is stored.
    bool failConfig = false;
    // An empty list even when `project` is set: the single project is reached by its id or by its
    // channel, not through this list.
    std::unique_ptr<WorkRowsWatch<Project>> watchProjects(const QString &) const override {
        return std::make_unique<WorkRowsWatch<Project>>(QList<Project>());
    }
    std::unique_ptr<WorkRowWatch<Project>> watchProject(const QString &) const override {
        return std::make_unique<WorkRowWatch<Project>>(project);
    }
    std::unique_ptr<WorkTablesWatch<std::optional<ProjectConfig>>> watchConfig(const QString &) const override {
        if (failConfig) return std::make_unique<SettingsFailingConfigWatch>();
        return std::make_unique<WorkTablesWatch<std::optional<ProjectConfig>>>(config);
    }
    std::unique_ptr<WorkRowWatch<Project>> watchProjectForChannel(const QString &) const override {
        return std::make_unique<WorkRowWatch<Project>>(project);
    }
    // Derived from the configuration, so the admins seen here and those inside the configuration
    // can't disagree. The test on `config` keeps an empty optional from being dereferenced and
    // gives no admins instead.
    std::unique_ptr<WorkRowsWatch<ProjectAdmin>> watchAdmins(const QString &) const override {
        return std::make_unique<WorkRowsWatch<ProjectAdmin>>(config ? config->admins : QList<ProjectAdmin>());
    }
    std::unique_ptr<WorkRowWatch<ProjectNotifyLevel>> watchMyNotify(const QString &, const QString &) const override {
        return std::make_unique<WorkRowWatch<ProjectNotifyLevel>>(ProjectNotifyLevel::all);
    }
    // Feature flags are on, and the two watches after this one say that the flags and the
    // channel's project are known. The tests in this file therefore start past any state of
    // waiting for them.
    std::unique_ptr<WorkRowWatch<bool>> watchFeatureOn(const QString &, const QString &) const override {
        return std::make_unique<WorkRowWatch<bool>>(true);
    }
    std::unique_ptr<WorkRowWatch<bool>> watchFlagsKnown(const QString &) const override {
        return std::make_unique<WorkRowWatch<bool>>(true);
    }
    std::unique_ptr<WorkRowWatch<bool>> watchChannelProjectKnown(const QString &) const override {
        return std::make_unique<WorkRowWatch<bool>>(true);
    }
    // Empty unless a test fills it. It is separate from the types inside the configuration: a type
    // listed here but not there belongs to the organisation and is not used by the project.
    QList<WorkItemType> orgTypes;
    std::unique_ptr<WorkRowsWatch<WorkItemType>> watchOrgTypes(const QString &) const override {
        return std::make_unique<WorkRowsWatch<WorkItemType>>(orgTypes);
    }
};

// Records what the screens send.
class SettingsRecordingRemote final : public ProjectAdminRemote {
public:
    // Names in order of arrival. A method that records itself does so before anything else, so a
    // test can see that a call was made while its answer is still pending.
    QStringList calls;
    // One entry for each applyWorkflow call, in the same order as those names in `calls`.
    QList<WorkflowDefinition> definitions;
    QCoro::Task<bool> keyAvailable(QString, QString) override { co_return true; }
    QCoro::Task<QString> enable(QString, QString, QString) override { co_return QString(); }
    QCoro::Task<void> archive(QString) override { co_return; }
    QCoro::Task<void> restore(QString) override { co_return; }
    bool holdApply = false;  // the answer to apply_workflow waits while this holds
    // The call is recorded before the wait, so a test can act between the sending and the answer.
    // The loop sleeps 5 ms at a time and gives control back to the event loop, which lets the test
    // go on in the same thread; the answer comes at the first wake-up after holdApply is cleared.
    // A test that sets the flag has to clear it, or the save never ends.
    QCoro::Task<void> applyWorkflow(QString, WorkflowDefinition d) override {
        calls << QStringLiteral("applyWorkflow");
        definitions << d;
        while (holdApply) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    QCoro::Task<void> renameKey(QString, QString) override { co_return; }
    QCoro::Task<void> renameInitiativePrefix(QString, QString) override { co_return; }
    // One list of changes for each updateSettings call, with the pairs in the order they were
    // sent. GeneralDialogs takes entries out again as it checks them.
    QList<QList<QPair<QString, QJsonValue>>> settings;
    QCoro::Task<void> updateSettings(QString, QList<QPair<QString, QJsonValue>> changes) override {
        calls << QStringLiteral("updateSettings");
        settings << changes;
        co_return;
    }
    // Keeps the name of the call but not the columns, so a test can tell that columns were sent,
    // not what was in them.
    QCoro::Task<void> saveColumns(QString, QList<BoardColumn>, QSet<QString>) override {
        calls << QStringLiteral("saveColumns");
        co_return;
    }
    QCoro::Task<CustomFieldDef> saveField(CustomFieldDef f) override { co_return f; }
    QCoro::Task<void> archiveField(QString) override { co_return; }
    QCoro::Task<Label> saveLabel(Label l) override {
        calls << QStringLiteral("saveLabel");
        co_return l;
    }
    QCoro::Task<void> deleteLabel(QString) override { co_return; }
    // The list of the latest setProjectTypes call; a new call replaces it. Tests wait for it to
    // become non-empty, so it must be cleared before waiting for a second call.
    QList<ProjectType> types;
    QCoro::Task<void> setProjectTypes(QString, QList<ProjectType> t, QSet<QString>) override {
        calls << QStringLiteral("setProjectTypes");
        types = t;
        co_return;
    }
    QStringList created;  // name, icon, colour, level
    // Answers with the fixed id "t-new", which the caller needs for adding the type to the project
    // in a second call. A missing colour is recorded as an empty string, so `created` has four
    // entries either way.
    QCoro::Task<WorkItemType> createType(QString, QString name, QString icon, std::optional<QString> colour,
                                         WorkItemLevel level) override {
        calls << QStringLiteral("createType");
        created = {name, icon, colour.value_or(QString()), wireName(level)};
        WorkItemType t;
        t.id = QStringLiteral("t-new");
        t.name = name;
        co_return t;
    }
    // The latest updateType call only. The order of the pairs is kept because the test compares
    // the keys as a list.
    QList<QPair<QString, QJsonValue>> typeChanges;
    QCoro::Task<void> updateType(QString, QList<QPair<QString, QJsonValue>> changes) override {
        calls << QStringLiteral("updateType");
        typeChanges = changes;
        co_return;
    }
    QCoro::Task<void> addAdmin(QString, QString) override { co_return; }
    QCoro::Task<void> removeAdmin(QString, QString) override { co_return; }
};

// An empty column leaves the status off the board. The organisation and project ids are the ones
// settingsProject() uses, and they have to stay equal to those.
WorkflowStatus settingsStatus(const QString &id, const QString &workflow, const QString &name, std::optional<QString> column) {
    WorkflowStatus s;
    s.id = id;
    s.workflowId = workflow;
    s.name = name;
    s.boardColumnId = std::move(column);
    s.orgId = QStringLiteral("org");
    s.projectId = QStringLiteral("p");
    return s;
}

// The ids tie in with settingsConfig(): project "p" is the one its rows name, and the default type
// t2 is its Task, which follows w1. Tests count on that link for the workflow a newly added type
// gets and for the one the designer falls back to.
Project settingsProject() {
    Project p;
    p.id = QStringLiteral("p");
    p.channelId = QStringLiteral("c");
    p.key = QStringLiteral("ENG");
    p.orgId = QStringLiteral("org");
    p.templateKey = QStringLiteral("software_kanban");
    // The same numbers the points scale has as its defaults, so choosing "points" again in
    // GeneralDialogs sends this very list.
    p.estimateValues = {1, 2, 3, 5, 8, 13};
    p.timeZone = QStringLiteral("America/New_York");
    p.defaultTypeId = QStringLiteral("t2");
    return p;
}

// Two workflows share a two-column board, with five types, one custom field and as many labels as
// asked for. The irregular values are what the tests look for: a column without a name, a status
// without a column, a label with markup in its name and a type without a system key. Object names
// in the tests are built from these ids, so renaming an id breaks the lookups.
ProjectConfig settingsConfig(int labels = 2) {
    ProjectConfig c;
    c.projectId = QStringLiteral("p");
    for (const char *w : {"w1", "w2"}) {
        Workflow wf;
        wf.id = QString::fromLatin1(w);
        // Comparing with a QLatin1String compares the text; two plain char pointers would be
        // compared by address.
        wf.name = w == QLatin1String("w1") ? QStringLiteral("Development") : QStringLiteral("Bugs");
        c.workflows.push_back(wf);
    }
    // Column A holds a1 and a2 and column B holds b1 and b2, one from each workflow. Both statuses
    // in B are called "Done", which shows that a column lists a name once, and n2 has no column,
    // which fills the row of unmapped statuses.
    c.statuses = {settingsStatus("a1", "w1", "To do", "A"), settingsStatus("b1", "w1", "Done", "B"), settingsStatus("a2", "w2", "Open", "A"),
                  settingsStatus("b2", "w2", "Done", "B"), settingsStatus("n2", "w2", "Parked", std::nullopt)};
    // Picked by index: [1] is b1 and [3] is b2. Changing the order of the list above would move
    // the category to other statuses; designerConfig() relies on the same order for [0] and [2].
    c.statuses[1].category = WorkStatusCategory::done;
    c.statuses[3].category = WorkStatusCategory::done;
    BoardColumn a, b;
    a.id = QStringLiteral("A");
    a.name = QStringLiteral("To do");
    b.id = QStringLiteral("B");
    // B gets a system key and no name, so the screens have to show the name that goes with the
    // key. A is the opposite case, with a name and no key.
    b.systemKey = QStringLiteral("done");
    b.position = 1;
    b.wipLimit = 5;
    c.boardColumns = {a, b};
    for (int i = 0; i < labels; ++i) {
        Label l;
        // The number is padded to three digits: 1 gives "l001" and 99 gives "l099". Sorting by id
        // therefore matches sorting by number, up to 999.
        l.id = QStringLiteral("l%1").arg(i, 3, 10, QLatin1Char('0'));
        // Label 0 carries markup to show that names are not read as rich text. The others are
        // "Label 1", "Label 2" and so on; the gallery tries to add "Label 1" a second time.
        l.name = i == 0 ? QStringLiteral("<b>bold</b>") : QStringLiteral("Label %1").arg(i);
        l.color = optionColourAt(i);
        c.labels.push_back(l);
    }
    CustomFieldDef f;
    f.id = QStringLiteral("f1");
    f.name = QStringLiteral("Customer");
    f.kind = CustomFieldKind::singleSelect;
    f.options = {CustomFieldOption{QStringLiteral("o1"), QStringLiteral("Acme"), QStringLiteral("#8A8F98")}};
    c.fields = {f};
    const char *typeNames[] = {"Epic", "Story", "Task", "Bug", "Chore"};
    // Read side by side with the names above. The null entry leaves Chore without a system key,
    // which makes it the project's one custom type, and the `if` in the loop keeps the null
    // pointer away from fromLatin1.
    const char *systemKeys[] = {"epic", "story", "task", "bug", nullptr};
    for (int i = 0; i < 5; ++i) {
        WorkItemType t;
        t.id = QStringLiteral("t%1").arg(i);
        t.name = QString::fromLatin1(typeNames[i]);
        if (systemKeys[i]) t.systemKey = QString::fromLatin1(systemKeys[i]);
        t.level = i == 0 ? WorkItemLevel::epic : WorkItemLevel::standard;
        c.types.push_back(t);
        ProjectType pt;
        pt.typeId = t.id;
        // Bug (t3) alone follows w2. The other four follow w1, which is why the texts for w1 read
        // "Epic, Story, Task, Chore".
        pt.workflowId = i == 3 ? QStringLiteral("w2") : QStringLiteral("w1");
        // Steps of ten, 0 to 40, so that a write which renumbers the types from 0 by ones can be
        // told from one that sends the stored positions back.
        pt.position = i * 10;
        pt.projectId = QStringLiteral("p");
        c.projectTypes.push_back(pt);
    }
    // open() replaces this entry according to its `admin` argument. It counts where a
    // configuration goes straight to setConfigForTest: there "me" has to be an admin already, or
    // the signed-in user would lose the right to edit halfway through a test.
    ProjectAdmin me;
    me.userId = QStringLiteral("me");
    me.projectId = QStringLiteral("p");
    c.admins = {me};
    c.adminIds = {QStringLiteral("me")};
    return c;
}

// Pulls complete at once; their reasons are kept.
class ReasonSync final : public sync::SyncEngine {
public:
    // Grows for the whole test and is not reset by open(), so a check that a reason is present
    // says that it came at some time since the start.
    QStringList reasons;
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> pullNow(QString reason) override {
        reasons.append(reason);
        co_return;
    }
    QCoro::Task<void> ensureConversation(QString) override { co_return; }
};

// Holds the fakes through shared pointers that the container's overrides share, so a test changes
// and reads the same objects the tab uses. Dialogs and popups are windows of their own, which is
// why they are looked up among the application's top-level widgets and the rest inside `window`.
struct SettingsTab : ::testing::Test {
    std::shared_ptr<ReasonSync> sync = std::make_shared<ReasonSync>();
    std::shared_ptr<SettingsFixedRepository> repo = std::make_shared<SettingsFixedRepository>();
    std::shared_ptr<SettingsRecordingRemote> remote = std::make_shared<SettingsRecordingRemote>();
    // Made anew by each open(). Code that needs it, such as openWorkflowDesigner, must take it
    // after that call.
    std::unique_ptr<ProviderContainer> container;
    // Owned by the fixture through a raw pointer and null until the first open(); deleting null
    // does nothing, so a test that opens no tab is fine. The tab is its child and goes with it.
    QWidget *window = nullptr;
    // The device's store of what was typed at an exit: it outlives an open of the tab.
    std::shared_ptr<MemoryPrefsStore> prefs = std::make_shared<MemoryPrefsStore>();

    // Runs before each test, so a test starts from the standard project whatever the one before it
    // did. Changes to these values belong before open().
    void SetUp() override {
        repo->project = settingsProject();
        repo->config = settingsConfig();
    }
    void TearDown() override {
        // The window goes while the container still exists, because the tab inside it holds a
        // reference to the container. Pending events are then run before the fixture's members are
        // destroyed.
        delete window;
        test::drainEvents();
    }
    // Builds the whole screen again and returns the new tab, which the window owns. Pointers to
    // widgets from an earlier open() are dangling afterwards, so look them up again. The two flags
    // at the end default to online and light.
    ProjectSettingsTab *open(bool admin, int width, bool offline = false, bool dark = false) {
        // First of all, since the old tab refers to the container that is replaced further down.
        delete window;
        // The admin list is rewritten on every call, so one test can open the same configuration
        // as an admin and then as a member. Both the rows and the id list are set, so they agree.
        // A test that removed the configuration keeps it removed.
        if (repo->config) {
            repo->config->admins.clear();
            repo->config->adminIds.clear();
            if (admin) {
                ProjectAdmin me;
                me.userId = QStringLiteral("me");
                me.projectId = QStringLiteral("p");
                repo->config->admins = {me};
                repo->config->adminIds = {me.userId};
            }
        }
        std::vector<ProviderOverride> o;
        o.push_back(projectRepositoryProvider.overrideWithValue(std::shared_ptr<ProjectRepository>(repo)));
        o.push_back(connectivityProvider.overrideWithValue(offline ? ConnectivityState::offline : ConnectivityState::online));
        o.push_back(projectAdminRemoteProvider.overrideWithValue(std::shared_ptr<ProjectAdminRemote>(remote)));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
        // Must be the id used for the admin above: this match is what makes the signed-in user an
        // admin of the project.
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))));
        o.push_back(sync::currentOrgSyncProvider.overrideWithValue(std::shared_ptr<sync::SyncEngine>(sync)));
        // The same store for each container, so text kept during one open can be found by a later
        // one.
        o.push_back(prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>(prefs)));
        o.push_back(local_db::localDataUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))));
        o.push_back(local_db::localDataCurrentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("o"))));
        container = std::make_unique<ProviderContainer>(std::move(o));
        // The application keeps its theme between tests and between calls, so it is set each time;
        // a light picture taken after a dark one would otherwise inherit the dark colours.
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        window = new QWidget;
        // On the window before the tab is created as its child, so that it is in place for any
        // text the tab looks up while being built.
        L10nScope::install(window, ResolvedLocale{});
        AppTheme::applyTo(window, dark ? AppTheme::dark() : AppTheme::light());
        auto *tab = new ProjectSettingsTab(*container, QStringLiteral("c"), QStringLiteral("p"), window);
        window->resize(width, 1600);
        // The window has no layout, so resizing it does not resize the tab. Without this line the
        // width under test would not reach the tab.
        tab->resize(width, 1600);
        window->show();
        test::drainEvents();
        return tab;
    }
    // Searches the window at any depth and also finds hidden widgets. A null result therefore
    // means that the widget was not built, not that it is merely out of sight.
    QWidget *key(const QString &name) const { return window->findChild<QWidget *>(name); }
    // isEnabledTo also looks at the parents below the window, so a control inside a disabled
    // section counts as disabled. A widget that doesn't exist gives false as well.
    bool enabled(const QString &name) const {
        QWidget *w = key(name);
        return w && w->isEnabledTo(window);
    }
    // Opens a row menu; its popup.
    QMenu *rowMenu(const QString &name) {
        // Null when the name is missing or belongs to something other than a tool button. The
        // popup is a top-level window named after its button, as in
        // "settings-label-menu-l001-popup". The caller gets it open and closes it; null comes back
        // when it doesn't appear in time.
        auto *button = qobject_cast<QToolButton *>(key(name));
        if (!button) return nullptr;
        button->click();
        QMenu *found = nullptr;
        test::processUntil([&] {
            // The check for visibility passes over a closed popup of the same name that has not
            // been destroyed yet.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == name + "-popup" && w->isVisible()) found = static_cast<QMenu *>(w);
            return found != nullptr;
        });
        return found;
    }
    // Counts a dialog only while it is on screen, so a null result doubles as the test that it has
    // closed. The cast goes by the name alone, so the name must belong to a QDialog.
    static QDialog *dialog(const QString &name) {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == name && w->isVisible()) return static_cast<QDialog *>(w);
        return nullptr;
    }
    // Writes, for example, gallery/settings_tab_admin_narrow_light.png next to the test program.
    // It returns void because ASSERT_TRUE leaves the function with a bare return; a failure there
    // ends this helper and marks the test as failed, while the test itself runs on.
    static void save(QWidget *w, const QString &name, bool dark) {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        test::drainEvents();
        const QString file =
            dir + QStringLiteral("/settings_%1_%2.png").arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"));
        ASSERT_TRUE(w->grab().save(file)) << file.toStdString();
    }
};

}  // namespace

TEST_F(SettingsTab, AnAdminEditsAtEveryWidthAMemberNowhere) {
    // A narrow desktop window is still the desktop app: an admin edits there too.
    for (const int width : {560, 759}) {
        open(true, width);
        EXPECT_EQ(key("settings-read-only"), nullptr) << width;
        EXPECT_NE(key("settings-danger"), nullptr) << width;
        EXPECT_TRUE(enabled("settings-labels-add")) << width;
        // Nothing pushes the tab wider than its window.
        EXPECT_LE(key("project-settings-content")->width(), width) << width;
        if (width == 560) save(window, "tab_admin_narrow", false);
    }

    open(true, 1150);
    EXPECT_EQ(key("settings-read-only"), nullptr);
    EXPECT_NE(key("settings-danger"), nullptr);
    EXPECT_TRUE(enabled("settings-labels-add"));
    EXPECT_NE(key("settings-column-menu-A"), nullptr);
    // Every section, in order.
    QStringList order;
    // Direct children only, since controls deeper inside also have names that begin with
    // "settings-". The read-only note shares the prefix too and is left out by name. The children
    // come in the order the parent holds them, so this checks the order of the sections too.
    for (QWidget *w : key("project-settings-content")->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (w->objectName().startsWith("settings-") && w->objectName() != "settings-read-only") order << w->objectName();
    EXPECT_EQ(order, (QStringList{"settings-general", "settings-types", "settings-workflows", "settings-board", "settings-fields",
                                  "settings-labels", "settings-people", "settings-danger"}));
    // At 1150 the content stops at 880 instead of filling the window; the narrow cases above are
    // bounded by the window's own width.
    EXPECT_LE(key("project-settings-content")->width(), 880);

    open(false, 1000);
    // For a member the danger section, the add button and the row menus are not built at all,
    // rather than shown disabled, so the checks below look for null.
    ASSERT_NE(key("settings-read-only"), nullptr);
    EXPECT_EQ(static_cast<QLabel *>(key("settings-read-only-text"))->text(), "Only project admins can change these settings.");
    EXPECT_EQ(key("settings-danger"), nullptr);
    EXPECT_NE(key("settings-general"), nullptr);
    EXPECT_NE(key("settings-features"), nullptr);  // the switches become one row
    EXPECT_EQ(key("settings-sprints"), nullptr);
    EXPECT_EQ(key("settings-board-add"), nullptr);
    EXPECT_EQ(key("settings-label-menu-l001"), nullptr);
}

// A reader tells the rows' menus apart: each is named for its row ("Actions for In progress"),
// the workflow pickers for their type, and no two of them read alike.
TEST_F(SettingsTab, EachRowsMenuIsNamedForItsRow) {
    open(true, 1150);
    QStringList names;
    for (QToolButton *b : key("project-settings-content")->findChildren<QToolButton *>()) {
        const QString id = b->objectName();
        // The dash after "menu" picks out menus that belong to a row, such as
        // settings-label-menu-l001. A menu for a whole setting, such as settings-estimates-menu,
        // doesn't match and isn't held to the naming rule.
        if (!id.contains("-menu-") && !id.startsWith("settings-type-workflow-") && id != "settings-types-add") continue;
        names << b->accessibleName();
    }
    // The checks that follow would pass on an empty list, so a change to the object names has to
    // fail here first.
    ASSERT_GE(names.size(), 6) << names.join(" | ").toStdString();
    EXPECT_FALSE(names.contains("Actions")) << names.join(" | ").toStdString();
    // A set drops repeated names, so equal sizes mean that no two are the same.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << names.join(" | ").toStdString();
    EXPECT_TRUE(std::all_of(names.begin(), names.end(), [](const QString &n) {
        return n.startsWith("Actions for ") || n.startsWith("Change the workflow, ") || n == "Add a type";
    })) << names.join(" | ").toStdString();
}

TEST_F(SettingsTab, MissingAndUnreadableSettings) {
    // With neither a project nor a configuration the tab says that the settings are not loaded.
    // That is a different message from the failed read below, where the project is known and
    // reading its configuration gives an error.
    repo->project.reset();
    repo->config.reset();
    open(true, 1000);
    ASSERT_NE(key("settings-not-loaded"), nullptr);
    EXPECT_TRUE(key("settings-not-loaded")->isVisible());
    EXPECT_EQ(key("settings-general"), nullptr);

    repo->project = settingsProject();
    // The configuration is still empty from above; the flag takes precedence, so the tab sees an
    // error and not a missing value.
    repo->failConfig = true;
    open(true, 1000);
    ASSERT_NE(key("settings-read-failed"), nullptr);
    EXPECT_EQ(static_cast<QLabel *>(key("settings-read-failed"))->text(),
              "This project's settings can't be read on this device.");
}

TEST_F(SettingsTab, LimitsNamesAndOffline) {
    // Either side of the limit: with 99 labels one more may be added, with 100 the button is
    // disabled.
    repo->config = settingsConfig(99);
    open(true, 1000);
    EXPECT_TRUE(enabled("settings-labels-add"));
    repo->config = settingsConfig(100);
    open(true, 1000);
    EXPECT_FALSE(enabled("settings-labels-add"));
    // Names are plain text.
    auto *title = qobject_cast<QLabel *>(key("settings-label-l000-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    // Two "Done" statuses in one column show once; the column without a name shows its system name.
    EXPECT_EQ(static_cast<QLabel *>(key("settings-column-B-subtitle"))->text(), "Done");
    EXPECT_EQ(static_cast<QLabel *>(key("settings-column-B-title"))->text(), "Done");
    EXPECT_EQ(static_cast<QLabel *>(key("settings-board-unmapped-subtitle"))->text(), "Parked");

    repo->config = settingsConfig();
    open(true, 1000, true);
    // Offline these controls stay in place but are disabled, unlike the read-only view of a
    // member, where editing controls are missing.
    for (const char *k : {"settings-labels-add", "settings-board-add", "settings-fields-add", "settings-key-rename",
                          "settings-sprints", "settings-time-zone-edit", "settings-turn-off"})
        EXPECT_FALSE(enabled(QString::fromLatin1(k))) << k;
    // The row's menu still opens offline, so that its items can say why they can't be used.
    QMenu *menu = rowMenu("settings-label-menu-l001");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().size(), 2);
    for (QAction *a : menu->actions()) {
        EXPECT_FALSE(a->isEnabled());
        EXPECT_TRUE(a->text().contains("Needs a connection"));
    }
    menu->close();
}

TEST_F(SettingsTab, ColumnDialogSendsOnlyWhatChanged) {
    open(true, 1000);
    // Opens the row menu, triggers Edit and waits for the dialog. It uses EXPECT because ASSERT
    // returns without a value, which a lambda with a result can't do. The cast on the null gives
    // both returns the same type, as the deduced return type requires.
    auto editColumn = [&](const QString &id) {
        QMenu *menu = rowMenu("settings-column-menu-" + id);
        EXPECT_NE(menu, nullptr);
        if (!menu) return static_cast<QDialog *>(nullptr);
        for (QAction *a : menu->actions())
            if (a->objectName() == "settings-menu-edit") a->trigger();
        menu->close();
        test::processUntil([&] { return dialog("column-dialog") != nullptr; });
        return dialog("column-dialog");
    };
    // The first column has no "Move up", the last no "Move down".
    QStringList first, last;
    for (QAction *a : rowMenu("settings-column-menu-A")->actions()) first << a->objectName();
    for (QAction *a : rowMenu("settings-column-menu-B")->actions()) last << a->objectName();
    // With two columns each sits at one end, so A can move only down and B only up.
    EXPECT_EQ(first, (QStringList{"settings-menu-edit", "settings-menu-down", "settings-menu-delete"}));
    EXPECT_EQ(last, (QStringList{"settings-menu-edit", "settings-menu-up", "settings-menu-delete"}));
    // Unchanged: nothing is sent.
    QDialog *d = editColumn("B");
    ASSERT_NE(d, nullptr);
    // B has no name of its own; the field is filled with the one from its system key. Saving
    // without a change must not turn that shown text into a stored name, which is what the empty
    // call list below checks.
    EXPECT_EQ(d->findChild<QLineEdit *>("column-name-input")->text(), "Done");
    d->findChild<QPushButton *>("column-save")->click();
    // The dialog has to be gone, and the events behind it run, before an empty call list says
    // anything: a late call would otherwise slip past the check.
    test::processUntil([&] { return dialog("column-dialog") == nullptr; });
    test::drainEvents();
    EXPECT_TRUE(remote->calls.isEmpty()) << remote->calls.join(",").toStdString();

    // A WIP of "0" is refused in the dialog.
    d = editColumn("A");
    ASSERT_NE(d, nullptr);
    // Refused at Save, with the dialog left open. `d` therefore stays valid and the steps below go
    // on in the same dialog.
    d->findChild<QLineEdit *>("column-wip-input")->setText("0");
    d->findChild<QPushButton *>("column-save")->click();
    test::drainEvents();
    EXPECT_NE(dialog("column-dialog"), nullptr);
    EXPECT_TRUE(remote->calls.isEmpty());
    // Ticking another column's status: one definition, for that status's workflow only.
    d->findChild<QLineEdit *>("column-wip-input")->setText("");
    // b1 is the "Done" status of w1 and sits in column B. Ticking it in A's dialog moves it to A,
    // which is a change to w1 alone; w2 keeps its own "Done" in B and is not sent.
    d->findChild<QCheckBox *>("column-status-b1")->setChecked(true);
    save(d, "column_dialog", false);
    d->findChild<QPushButton *>("column-save")->click();
    // Waits for the first call, then runs the remaining events so that a second, unwanted one
    // would show in the count.
    test::processUntil([&] { return !remote->calls.isEmpty(); });
    test::drainEvents();
    EXPECT_EQ(remote->calls, (QStringList{"applyWorkflow"}));
    ASSERT_EQ(remote->definitions.size(), 1);
    EXPECT_EQ(remote->definitions[0].workflow.id, "w1");
}

TEST_F(SettingsTab, TypesMenusAndOrder) {
    open(true, 1000);
    // Gives the object names of a type's menu items in order, or an empty list when the menu
    // doesn't open.
    auto entries = [&](const QString &typeId) {
        QStringList out;
        QMenu *menu = rowMenu("settings-type-menu-" + typeId);
        if (!menu) return out;
        for (QAction *a : menu->actions()) out << a->objectName();
        menu->close();
        return out;
    };
    // An epic-level type is never made default; the default type is not removed.
    EXPECT_EQ(entries("t0"), (QStringList{"settings-menu-down", "settings-menu-remove"}));
    EXPECT_EQ(entries("t2"), (QStringList{"settings-menu-up", "settings-menu-down"}));
    // Only a custom type has Edit.
    EXPECT_EQ(entries("t4"),
              (QStringList{"settings-menu-default", "settings-menu-up", "settings-menu-edit", "settings-menu-remove"}));
    // Moving the third of five up sends every type at its new index.
    QMenu *menu = rowMenu("settings-type-menu-t2");
    ASSERT_NE(menu, nullptr);
    for (QAction *a : menu->actions())
        if (a->objectName() == "settings-menu-up") a->trigger();
    menu->close();
    ASSERT_TRUE(test::processUntil([&] { return !remote->types.isEmpty(); }));
    test::drainEvents();
    QStringList order;
    QList<int> positions;
    for (const ProjectType &pt : remote->types) {
        order << pt.typeId;
        positions << pt.position;
    }
    EXPECT_EQ(order, (QStringList{"t0", "t2", "t1", "t3", "t4"}));
    EXPECT_EQ(positions, (QList<int>{0, 1, 2, 3, 4}));
}

// The organisation's types: the project's five, one unused and one archived.
QList<WorkItemType> settingsOrgTypes() {
    QList<WorkItemType> out = settingsConfig().types;
    WorkItemType spike, old;
    spike.id = QStringLiteral("t5");
    spike.name = QStringLiteral("Spike");
    old.id = QStringLiteral("t6");
    old.name = QStringLiteral("Legacy");
    // A value here marks the type as archived. It is then not offered for adding, but its name
    // still counts as taken.
    old.archivedAt = 1;
    out << spike << old;
    return out;
}

TEST_F(SettingsTab, TypesAddCreateAndEdit) {
    // Before open(), because the tab's watch of the organisation's types is made from this list.
    repo->orgTypes = settingsOrgTypes();
    open(true, 1000);
    // The add menu offers only the unused live type; it lands last, on the default type's workflow.
    QMenu *add = rowMenu("settings-types-add");
    ASSERT_NE(add, nullptr);
    QStringList offered;
    for (QAction *a : add->actions()) offered << a->objectName();
    EXPECT_EQ(offered, QStringList{"settings-types-add-t5"});
    add->actions().first()->trigger();
    add->close();
    ASSERT_TRUE(test::processUntil([&] { return !remote->types.isEmpty(); }));
    EXPECT_EQ(remote->types.last().typeId, "t5");
    // w1 is the workflow of the default type t2. The position is 5 because the five types before
    // it take 0 to 4; carrying on the stored steps of ten would have given 50.
    EXPECT_EQ(remote->types.last().workflowId, "w1");
    EXPECT_EQ(remote->types.last().position, 5);
    // Emptied so that the waits further down react to the next call and not to this one.
    remote->types.clear();
    remote->calls.clear();
    test::drainEvents();

    // A new type: " story " clashes with the built-in Story, archived or unused names count too.
    QPushButton *create = nullptr;
    for (QPushButton *b : key("settings-types")->findChildren<QPushButton *>("settings-types-new")) create = b;
    ASSERT_NE(create, nullptr);
    create->click();
    ASSERT_TRUE(test::processUntil([&] { return dialog("type-dialog") != nullptr; }));
    QDialog *d = dialog("type-dialog");
    EXPECT_TRUE(d->findChild<QToolButton *>("type-icon-bolt")->isChecked());
    EXPECT_TRUE(d->findChild<QToolButton *>("colour-#2563EB")->isChecked());
    // The anchored pattern accepts lower-case letters, digits and underscores after the prefix, so
    // it counts the icon buttons and no other names that merely contain it. Adding or removing an
    // icon changes the 36.
    EXPECT_EQ(d->findChildren<QToolButton *>(QRegularExpression("^type-icon-[a-z_0-9]+$")).size(), 36);
    auto *name = d->findChild<QLineEdit *>("type-name-input");
    // " story " matches Story once spaces and case are set aside. "legacy" matches a type that is
    // archived and not in the project, so the check has to cover the organisation's types and not
    // just the project's.
    for (const char *taken : {" story ", "legacy"}) {
        name->setText(QString::fromLatin1(taken));
        d->findChild<QPushButton *>("type-save")->click();
        test::drainEvents();
        ASSERT_NE(dialog("type-dialog"), nullptr) << taken;
        // Looked up next to the name field, because the object name of the message is a general
        // one that other text fields can share.
        EXPECT_EQ(name->parentWidget()->findChild<QLabel *>("text-field-below")->text(), "That name is already used here.");
    }
    EXPECT_TRUE(remote->calls.isEmpty());
    name->setText("Research");
    d->findChild<QToolButton *>("type-level-epic")->click();
    d->findChild<QToolButton *>("colour-#DC2626")->click();
    d->findChild<QToolButton *>("type-icon-science")->click();
    d->findChild<QPushButton *>("type-save")->click();
    // Two calls in a fixed order: the id "t-new" is known only from createType's answer, and
    // setProjectTypes then adds that id to the project.
    ASSERT_TRUE(test::processUntil([&] { return remote->calls.size() == 2; }));
    EXPECT_EQ(remote->calls, (QStringList{"createType", "setProjectTypes"}));
    EXPECT_EQ(remote->created, (QStringList{"Research", "science", "#DC2626", "epic"}));
    EXPECT_EQ(remote->types.last().typeId, "t-new");
    remote->calls.clear();
    test::drainEvents();

    // Editing a custom type sends its name, icon and colour, never the level.
    QMenu *menu = rowMenu("settings-type-menu-t4");
    ASSERT_NE(menu, nullptr);
    for (QAction *a : menu->actions())
        if (a->objectName() == "settings-menu-edit") a->trigger();
    menu->close();
    ASSERT_TRUE(test::processUntil([&] { return dialog("type-dialog") != nullptr; }));
    d = dialog("type-dialog");
    EXPECT_EQ(d->findChild<QWidget *>("type-level"), nullptr);
    // The space at the end is trimmed, which leaves the name the type has already. A type doesn't
    // clash with itself, so the save goes through.
    d->findChild<QLineEdit *>("type-name-input")->setText("Chore ");
    d->findChild<QPushButton *>("type-save")->click();
    ASSERT_TRUE(test::processUntil([&] { return !remote->calls.isEmpty(); }));
    EXPECT_EQ(remote->calls, QStringList{"updateType"});
    QStringList keys;
    for (const auto &c : remote->typeChanges) keys << c.first;
    // The three keys go together even though nobody touched the icon or the colour.
    EXPECT_EQ(keys, (QStringList{"name", "icon", "color"}));
    EXPECT_EQ(remote->typeChanges.first().second.toString(), "Chore");
}

TEST_F(SettingsTab, GeneralDialogs) {
    // Set before the tab opens, since the sprint length is edited further down.
    repo->project->sprintsEnabled = true;
    open(true, 1000);
    // Waits for a write and takes it out of the list. With one write per step the list is empty
    // again afterwards, so the next use waits for a new write. When nothing arrives it returns an
    // empty list, and the size check that follows fails instead of reading past the end.
    auto lastSettings = [&] {
        test::processUntil([&] { return !remote->settings.isEmpty(); });
        test::drainEvents();
        return remote->settings.isEmpty() ? QList<QPair<QString, QJsonValue>>() : remote->settings.takeLast();
    };
    // The current scale saves its defaults again.
    auto *scale = qobject_cast<QToolButton *>(key("settings-estimates-menu"));
    ASSERT_NE(scale, nullptr);
    // The menu hangs on the button itself, so its actions can be triggered without opening the
    // popup.
    for (QAction *a : scale->menu()->actions())
        if (a->objectName() == "settings-estimates-points") a->trigger();
    const auto points = lastSettings();
    // The scale and its values go in one write, so the project can't be left with one scale and
    // the values of another.
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points[0].first, "estimate_scale");
    EXPECT_EQ(points[0].second.toString(), "points");
    EXPECT_EQ(points[1].second.toArray(), (QJsonArray{1, 2, 3, 5, 8, 13}));

    // The sprint length prompt refuses 0, 57 and nothing, and takes 7.
    EXPECT_EQ(key("settings-done-days"), nullptr);
    qobject_cast<QPushButton *>(key("settings-sprint-length-edit"))->click();
    ASSERT_TRUE(test::processUntil([&] { return dialog("settings-prompt") != nullptr; }));
    QDialog *d = dialog("settings-prompt");
    auto *field = d->findChild<QLineEdit *>("settings-prompt-field-input");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "14");
    QTest::keyClicks(field, "-a ");
    EXPECT_EQ(field->text(), "14");  // only digits go in
    // 0 and 57 consist of digits and so get past the filter on typed keys; the range is checked at
    // Save. The accepted range is 1 to 56, so these are the nearest values outside it, plus the
    // empty field.
    for (const char *bad : {"0", "57", ""}) {
        field->setText(QString::fromLatin1(bad));
        d->findChild<QPushButton *>("settings-prompt-save")->click();
        test::drainEvents();
        EXPECT_NE(dialog("settings-prompt"), nullptr) << bad;
    }
    bool said = false;
    // The message is searched for among the dialog's labels by its text, so the test doesn't
    // depend on where it is shown.
    for (QLabel *label : d->findChildren<QLabel *>()) said = said || label->text() == "Enter a whole number from 1 to 56.";
    EXPECT_TRUE(said);
    save(d, "number_prompt", false);
    field->setText("7");
    d->findChild<QPushButton *>("settings-prompt-save")->click();
    const auto length = lastSettings();
    ASSERT_EQ(length.size(), 1);
    EXPECT_EQ(length[0].first, "sprint_length_days");
    EXPECT_EQ(length[0].second.toInt(), 7);

    // Allowed points: parsed again and saved sorted.
    qobject_cast<QPushButton *>(key("settings-estimate-values-edit"))->click();
    ASSERT_TRUE(test::processUntil([&] { return dialog("settings-values-dialog") != nullptr; }));
    d = dialog("settings-values-dialog");
    auto *values = d->findChild<QLineEdit *>("settings-values-field-input");
    EXPECT_EQ(values->text(), "1, 2, 3, 5, 8, 13");
    // One entry that is no number refuses the whole list; the valid 1 and 2 are not saved on their
    // own.
    values->setText("1, 2, x");
    d->findChild<QPushButton *>("settings-values-save")->click();
    test::drainEvents();
    ASSERT_NE(dialog("settings-values-dialog"), nullptr);
    save(d, "values_dialog", false);
    // The repeated 3 is dropped and the rest sorted, so "3, 1, 3" is saved as 1, 3. One pair is
    // sent: changing the values doesn't send the scale again.
    values->setText("3, 1, 3");
    d->findChild<QPushButton *>("settings-values-save")->click();
    const auto saved = lastSettings();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].second.toArray(), (QJsonArray{1, 3}));

    // The time zone: "new york" suggests America/New_York; choosing it is the current zone, so
    // nothing is sent; UTC is.
    qobject_cast<QPushButton *>(key("settings-time-zone-edit"))->click();
    ASSERT_TRUE(test::processUntil([&] { return dialog("settings-time-zone-dialog") != nullptr; }));
    d = dialog("settings-time-zone-dialog");
    auto *zone = d->findChild<QLineEdit *>("settings-time-zone-field-input");
    auto *list = d->findChild<QListWidget *>("settings-time-zone-list");
    // Cleared before typing because the field already holds text, and typed keys are added to what
    // is there. The search ignores case, and a typed space finds the underscore in
    // America/New_York; the list shows the name with a space.
    zone->clear();
    QTest::keyClicks(zone, "new york");
    ASSERT_GE(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "America/New York");
    save(d, "time_zone_dialog", false);
    zone->clear();
    QTest::keyClicks(zone, "Mars/Base");
    d->findChild<QPushButton *>("settings-time-zone-save")->click();
    test::drainEvents();
    ASSERT_NE(dialog("settings-time-zone-dialog"), nullptr);  // not a zone
    // The dialog stayed open after the name that isn't a zone, so the same field is used again.
    zone->setText("UTC");
    d->findChild<QPushButton *>("settings-time-zone-save")->click();
    const auto tz = lastSettings();
    ASSERT_EQ(tz.size(), 1);
    EXPECT_EQ(tz[0].second.toString(), "UTC");

    // A label's deletion asks first, destructively, naming it; cancelling sends nothing.
    QMenu *menu = rowMenu("settings-label-menu-l001");
    ASSERT_NE(menu, nullptr);
    for (QAction *a : menu->actions())
        if (a->objectName() == "settings-menu-delete") a->trigger();
    menu->close();
    ASSERT_TRUE(test::processUntil([&] { return dialog("settings-confirm-dialog") != nullptr; }));
    d = dialog("settings-confirm-dialog");
    save(d, "confirm_dialog", false);
    d->findChild<QPushButton *>("settings-confirm-cancel")->click();
    test::drainEvents();
    EXPECT_FALSE(remote->calls.contains("deleteLabel"));
}

TEST_F(SettingsTab, Gallery) {
    repo->orgTypes = settingsOrgTypes();
    for (const bool dark : {false, true}) {
        for (const bool admin : {true, false}) {
            for (const bool offline : {false, true}) {
                // Eight pictures of the tab come out of these loops: two themes, two roles, and
                // online or offline.
                repo->config = settingsConfig();
                open(admin, 1000, offline, dark);
                save(window, QStringLiteral("tab_%1_%2").arg(admin ? "admin" : "member", offline ? "offline" : "online"), dark);
            }
        }
        open(true, 700, false, dark);
        save(window, "tab_narrow", dark);
        // The label and field dialogs.
        open(true, 1000, false, dark);
        qobject_cast<QPushButton *>(key("settings-labels-add"))->click();
        ASSERT_TRUE(test::processUntil([&] { return dialog("label-dialog") != nullptr; }));
        QDialog *d = dialog("label-dialog");
        auto *swatch = d->findChild<QToolButton *>("colour-#2563EB");
        ASSERT_NE(swatch, nullptr);
        EXPECT_TRUE(swatch->isChecked());
        // "Label 1" exists in the standard configuration, so after trimming and without regard to
        // case this name is taken and the dialog has to stay open.
        d->findChild<QLineEdit *>("label-name-input")->setText(" label 1 ");
        d->findChild<QPushButton *>("label-save")->click();
        test::drainEvents();
        ASSERT_NE(dialog("label-dialog"), nullptr);  // taken, in another case and with spaces
        save(d, "label_dialog", dark);
        // Closes the dialog without saving. The events run next, so it is off the screen before
        // the following dialog is looked up.
        d->reject();
        test::drainEvents();
        qobject_cast<QPushButton *>(key("settings-fields-add"))->click();
        ASSERT_TRUE(test::processUntil([&] { return dialog("field-dialog") != nullptr; }));
        d = dialog("field-dialog");
        d->resize(528, 640);
        save(d, "field_dialog", dark);
        d->reject();
        test::drainEvents();
        for (QPushButton *b : key("settings-types")->findChildren<QPushButton *>("settings-types-new")) b->click();
        ASSERT_TRUE(test::processUntil([&] { return dialog("type-dialog") != nullptr; }));
        d = dialog("type-dialog");
        d->findChild<QLineEdit *>("type-name-input")->setText("story");
        d->findChild<QPushButton *>("type-save")->click();
        test::drainEvents();
        ASSERT_NE(dialog("type-dialog"), nullptr);  // taken by the built-in Story
        save(d, "type_dialog", dark);
        d->reject();
        test::drainEvents();
    }
    // The remote is the same object for all the open() calls above, so one check at the end covers
    // the whole run.
    EXPECT_TRUE(remote->calls.isEmpty());
}

TEST_F(SettingsTab, LayoutOfALargeConfiguration) {
    // Totals 100 labels, 10 workflows with 200 statuses, 400 transitions, and 50 fields with 5000
    // options between them.
    ProjectConfig c = settingsConfig(100);
    c.workflows.clear();
    c.statuses.clear();
    for (int w = 0; w < 10; ++w) {
        Workflow wf;
        // The ids run from w0 to w9, so w1 and w2, which the types of the standard configuration
        // follow, still exist after the lists were cleared.
        wf.id = QStringLiteral("w%1").arg(w);
        wf.name = QStringLiteral("Workflow %1").arg(w);
        c.workflows.push_back(wf);
        // Statuses with an odd number go in column A and the even ones stay off the board, which
        // makes ten of each in a workflow.
        for (int s = 0; s < 20; ++s)
            c.statuses.push_back(settingsStatus(QStringLiteral("s%1-%2").arg(w).arg(s), wf.id, QStringLiteral("Status %1").arg(s),
                                        s % 2 ? std::optional<QString>(QStringLiteral("A")) : std::nullopt));
    }
    // 20 is a multiple of 10, so the target belongs to the transition's own workflow: number 37
    // goes to w7 and to status s7-17. Each workflow gets 40 transitions, spread over two of its
    // statuses.
    for (int t = 0; t < 400; ++t) {
        WorkflowTransition tr;
        tr.id = QStringLiteral("t%1").arg(t);
        tr.workflowId = QStringLiteral("w%1").arg(t % 10);
        tr.toStatusId = QStringLiteral("s%1-%2").arg(t % 10).arg(t % 20);
        c.transitions.push_back(tr);
    }
    c.fields.clear();
    for (int f = 0; f < 50; ++f) {
        CustomFieldDef d;
        d.id = QStringLiteral("f%1").arg(f);
        d.name = QStringLiteral("Field %1").arg(f);
        d.kind = CustomFieldKind::multiSelect;
        d.position = f;
        for (int o = 0; o < 100; ++o)
            d.options.push_back(CustomFieldOption{QStringLiteral("o%1").arg(o), QStringLiteral("Option %1").arg(o), std::nullopt});
        c.fields.push_back(d);
    }
    repo->config = c;
    // The time covers everything open() does, the window, container and theme included. The two
    // figures are printed and not compared with a limit, so a slow machine doesn't fail the test.
    QElapsedTimer first;
    first.start();
    ProjectSettingsTab *tab = open(true, 1000);
    const qint64 firstMs = first.elapsed();
    // One label renamed: only its section is made again.
    QWidget *board = key("settings-board");
    repo->config->labels[5].name = QStringLiteral("Renamed");
    QElapsedTimer again;
    again.start();
    // Passes the configuration in directly, as the fixed watch would not report the change made
    // above. The rebuild runs inside this call, so the timer measures it without an event loop.
    tab->setConfigForTest(*repo->config);
    const qint64 rebuildMs = again.elapsed();
    test::drainEvents();
    EXPECT_EQ(key("settings-board"), board);
    EXPECT_EQ(static_cast<QLabel *>(key("settings-label-l005-title"))->text(), "Renamed");
    std::printf("settings tab, large configuration: first layout %lld ms, rebuild %lld ms\n",
                static_cast<long long>(firstMs), static_cast<long long>(rebuildMs));
    // The last of the 50 fields has its row, so the list isn't cut short.
    EXPECT_NE(key("settings-field-f49"), nullptr);
}


namespace {

// The number is written in decimal and padded to twelve digits, so 11 gives
// d0000000-0000-4000-8000-000000000011.
QString designerUuid(int n) { return QStringLiteral("d0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')); }

// The settings configuration with ids the validation takes: w1 and w2 become UUIDs.
ProjectConfig designerConfig() {
    ProjectConfig c = settingsConfig();
    // The numbers follow the workflow: 11 and 12 are statuses of workflow 1, and 21 to 23 of
    // workflow 2. An id that is missing here would come back as an empty string, so a workflow or
    // status added to settingsConfig() needs an entry.
    QHash<QString, QString> ids{{"w1", designerUuid(1)}, {"w2", designerUuid(2)}, {"a1", designerUuid(11)},
                                {"b1", designerUuid(12)}, {"a2", designerUuid(21)}, {"b2", designerUuid(22)},
                                {"n2", designerUuid(23)}};
    for (Workflow &w : c.workflows) w.id = ids.value(w.id);
    for (WorkflowStatus &st : c.statuses) {
        st.id = ids.value(st.id);
        st.workflowId = ids.value(st.workflowId);
    }
    // One starting status for each workflow: [0] is a1 and [2] is a2. A definition with two
    // starting statuses in one workflow is refused, as a later test shows.
    c.statuses[0].isInitial = true;
    c.statuses[2].isInitial = true;
    // The types have to follow the renamed ids, or no type would belong to either workflow.
    for (ProjectType &pt : c.projectTypes) pt.workflowId = ids.value(pt.workflowId);
    return ProjectConfig::ordered(c, c.types);
}

}  // namespace

// What the move dialog offers: the built-in fields with a note where the project has them off,
// then the live custom fields with a note where none of the workflow's types uses them.
TEST(DesignerFieldOptions, NotesSayWhatDoesNotApply) {
    const AppLocalizations l(QStringLiteral("en"));
    ProjectConfig c;
    // One type for each workflow. Customer is limited to t-story, so it applies in w-main and gets
    // a note in w-bugs.
    c.projectTypes = {ProjectType{"t-story", "w-main", 0, {}, "p"}, ProjectType{"t-bug", "w-bugs", 1, {}, "p"}};
    CustomFieldDef customer;
    // In upper case on purpose: the option's key is "cf:aaaa-1", so ids are put in lower case when
    // keys are made and compared.
    customer.id = QStringLiteral("AAAA-1");
    customer.name = QStringLiteral("Customer");
    customer.typeIds = QStringList{"t-story"};
    CustomFieldDef gone;
    gone.id = QStringLiteral("bbbb-2");
    gone.name = QStringLiteral("Old");
    // Archived, so it is missing from the offered fields, while its name can still be looked up
    // for rules that mention it.
    gone.archivedAt = 5;
    c.fields = {customer, gone};
    Project project;
    // Estimates and sprints are off and releases are on, so the first two carry a note and
    // fix_release doesn't.
    project.estimateScale = EstimateScale::none;
    project.sprintsEnabled = false;
    project.releasesEnabled = true;
    // Writes each option as key=note, with "-" for no note, so that one list comparison checks
    // order, keys and notes together.
    const auto notesOf = [&](const QString &workflow) {
        QStringList out;
        for (const DesignerFieldOption &o : designerFieldOptions(l, c, project, workflow))
            out << o.key + QLatin1Char('=') + o.note.value_or(QStringLiteral("-"));
        return out;
    };
    EXPECT_EQ(notesOf("w-main"), (QStringList{"assignee=-", "estimate=Estimates are off in this project", "due_date=-",
                                              "fix_release=-", "sprint=Sprints are off in this project",
                                              "cf:aaaa-1=-"}));
    EXPECT_EQ(notesOf("w-bugs").last(), "cf:aaaa-1=Not used by this workflow's types");
    // A workflow no type follows: custom fields never apply, the others by the project.
    EXPECT_EQ(notesOf("w-none").last(), "cf:aaaa-1=Not used by this workflow's types");
    EXPECT_EQ(designerFieldName(l, c, "cf:aaaa-1"), std::optional<QString>("Customer"));
    EXPECT_EQ(designerFieldName(l, c, "cf:bbbb-2"), std::optional<QString>("Old"));  // archived ones keep their name
    // An unknown field gives no name, rather than an empty one.
    EXPECT_EQ(designerFieldName(l, c, "cf:none"), std::nullopt);
    EXPECT_EQ(designerFieldName(l, c, "fix_release"), std::optional<QString>("Fix version"));
}

TEST_F(SettingsTab, DesignerDraftStaleProblemAndSave) {
    // The designer checks the ids before saving, so the short ids of the standard configuration
    // would not do here.
    repo->config = designerConfig();
    open(true, 1000);
    // The editable workflows list opens the designer; a workflow id the project lacks opens the
    // default type's.
    QToolButton *row = window->findChild<QToolButton *>("workflows-section-open-" + designerUuid(1));
    ASSERT_NE(row, nullptr);
    row->click();
    test::drainEvents();
    auto *designer = window->findChild<WorkflowDesignerScreen *>("workflow-designer");
    ASSERT_NE(designer, nullptr);
    EXPECT_EQ(designer->selectedWorkflowId(), designerUuid(1));
    // The designer is a child of the window and can be deleted by hand. Doing so before opening
    // another keeps lookups by name from finding the old one.
    delete designer;
    designer = openWorkflowDesigner(window, *container, "c", "p", "no-such-workflow");
    test::drainEvents();
    EXPECT_EQ(designer->selectedWorkflowId(), designerUuid(1));  // the default type t2 follows w1
    EXPECT_TRUE(designer->mayEdit());
    auto *colour = designer->findChild<QToolButton *>("designer-status-color-" + designerUuid(12));
    ASSERT_NE(colour, nullptr);
    ASSERT_EQ(colour->menu()->actions().size(), 12);
    colour->menu()->actions().at(2)->trigger();  // "#D97706"
    EXPECT_EQ(designer->draft()->status(designerUuid(12))->color, "#D97706");
    // Drops the colour change, so the steps below start from a clean draft.
    designer->reload();
    save(designer, "designer_statuses", false);

    // Renaming and renaming back leaves the draft clean.
    auto *name = designer->findChild<QLineEdit *>("designer-workflow-name");
    // Being dirty comes from comparing the draft with its base, not from a flag set by the first
    // key: "x" makes it differ and Backspace makes it equal again.
    QTest::keyClicks(name, "x");
    EXPECT_TRUE(designer->dirty());
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_FALSE(designer->dirty());

    // The matrix: every move allowed, the diagonal inert, a cell announced by its names.
    designer->findChild<QPushButton *>("designer-allow-all")->click();
    const QString a = designerUuid(11), b = designerUuid(12);
    auto *cell = designer->findChild<QWidget *>("designer-cell-" + a + "-" + b);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->accessibleName(), "From To do to Done: allowed");
    EXPECT_FALSE(designer->findChild<QWidget *>("designer-cell-" + a + "-" + a)->isEnabled());
    // Two statuses give 2 × 1 = 2 moves, since a status doesn't move to itself and the diagonal is
    // left out.
    EXPECT_EQ(designer->draft()->transitions().size(), 2);
    EXPECT_TRUE(designer->dirty());
    // The same cell widget is updated in place.
    designer->edit([&](const WorkflowDraft &d) { return d.setTransition(a, b, true); });
    // An edit updates the cell and doesn't replace it, so a pointer to a cell stays valid from one
    // edit to the next.
    EXPECT_EQ(designer->findChild<QWidget *>("designer-cell-" + a + "-" + b), cell);
    EXPECT_EQ(cell->accessibleName(), "From To do to Done: allowed with rules");
    auto *tabs = designer->findChild<QTabWidget *>("designer-tabs");
    tabs->setCurrentIndex(1);
    save(designer, "designer_transitions", false);

    // A configuration equal to the base keeps the draft and the generation.
    const int generation = designer->generation();
    designer->setConfigForTest(designerConfig());
    EXPECT_EQ(designer->generation(), generation);
    EXPECT_TRUE(designer->dirty());
    // Dirty and a different stored version: stale, the edits kept, Save disabled until Reload.
    ProjectConfig changed = designerConfig();
    // Stands for a change saved by somebody else. Saving the draft now would write over it, so
    // Save stays disabled until the user reloads.
    changed.workflows[0].name = "Changed elsewhere";
    designer->setConfigForTest(changed);
    EXPECT_TRUE(designer->stale());
    EXPECT_TRUE(designer->dirty());
    ASSERT_NE(designer->findChild<QWidget *>("designer-stale"), nullptr);
    EXPECT_FALSE(designer->findChild<QPushButton *>("designer-save")->isEnabled());
    save(designer, "designer_stale", false);
    designer->findChild<QPushButton *>("designer-reload")->click();
    test::drainEvents();
    EXPECT_FALSE(designer->stale());
    EXPECT_FALSE(designer->dirty());
    // Reload drops the draft's own edits and takes the latest stored version as the new base.
    EXPECT_EQ(designer->draft()->workflow().name, "Changed elsewhere");

    // A validation problem shows and sends nothing: two starting statuses.
    designer->edit([&](const WorkflowDraft &d) {
        QList<WorkflowStatus> statuses = d.statuses();
        statuses[1].isInitial = true;
        return WorkflowDraft(d.workflow(), statuses, d.transitions());
    });
    designer->save();
    test::drainEvents();
    ASSERT_NE(designer->findChild<QWidget *>("designer-problem"), nullptr);
    EXPECT_TRUE(remote->calls.isEmpty());
    save(designer, "designer_problem", false);

    // A good save: one apply_workflow, then the draft is clean.
    designer->reload();
    designer->edit([](const WorkflowDraft &d) { return d.setRestrict(true).allowEveryMove(); });
    designer->save();
    ASSERT_TRUE(test::processUntil([&] { return !remote->calls.isEmpty(); }));
    test::drainEvents();
    EXPECT_EQ(remote->calls, QStringList{"applyWorkflow"});
    EXPECT_TRUE(remote->definitions.first().workflow.restrictTransitions);
    // The fixed repository doesn't send the saved workflow back, so the draft became clean through
    // the save's own answer.
    EXPECT_FALSE(designer->dirty());
    // The saved workflow comes back with a pull for the work rows.
    EXPECT_TRUE(test::processUntil([&] { return sync->reasons.contains(QStringLiteral("work")); }));
    EXPECT_FALSE(sync->reasons.contains(QStringLiteral("project_admin")));
    delete designer;

    // 560 wide: an admin still edits.
    window->resize(560, 900);
    designer = openWorkflowDesigner(window, *container, "c", "p", designerUuid(2));
    test::drainEvents();
    EXPECT_TRUE(designer->mayEdit());
    // The note exists here and is hidden, unlike in the settings tab, where it isn't built for an
    // admin. Visibility has to be asked for, not mere presence.
    EXPECT_FALSE(designer->findChild<QWidget *>("designer-read-only")->isVisible());
    EXPECT_TRUE(designer->findChild<QWidget *>("designer-save")->isVisibleTo(designer));
    save(designer, "designer_narrow", false);
    // Before the next open(): that call deletes the window and its children with it, and a delete
    // after it would free the designer a second time.
    delete designer;

    // A member looks only.
    open(false, 1000);
    designer = openWorkflowDesigner(window, *container, "c", "p", designerUuid(2));
    test::drainEvents();
    EXPECT_FALSE(designer->mayEdit());
    EXPECT_TRUE(designer->findChild<QWidget *>("designer-read-only")->isVisible());
    // isVisibleTo asks whether the button would show if the designer did, so the result doesn't
    // depend on the state of the window around it.
    EXPECT_FALSE(designer->findChild<QWidget *>("designer-save")->isVisibleTo(designer));
    // Read-only moves are a list, not the grid.
    EXPECT_NE(designer->findChild<QLabel *>("designer-moves-empty"), nullptr);
    EXPECT_FALSE(designer->findChild<QWidget *>("designer-matrix")->isVisibleTo(designer));
    save(designer, "designer_read_only", false);
    delete designer;
}

// The saved workflow can reach the open designer before the save's own answer does: it is the
// user's own save, not another admin's, so the draft never shows as stale and the next edit saves.
TEST_F(SettingsTab, DesignerOwnSaveBackBeforeItsAnswerIsNotStale) {
    repo->config = designerConfig();
    open(true, 1000);
    auto *designer = openWorkflowDesigner(window, *container, "c", "p", designerUuid(1));
    test::drainEvents();
    auto *name = designer->findChild<QLineEdit *>("designer-workflow-name");
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, " 2");
    // Set before save(), so the call goes out and its answer waits. That opens the gap in which
    // the stored version arrives first.
    remote->holdApply = true;
    designer->save();
    ASSERT_TRUE(test::processUntil([&] { return !remote->calls.isEmpty(); }));
    ProjectConfig saved = designerConfig();
    // Takes the name as it was sent, so the arriving version matches the save even if the designer
    // tidied the typed text.
    saved.workflows[0].name = remote->definitions.first().workflow.name;
    // The draft is still waiting for its answer and the stored version now differs from the base,
    // which for any other change would mean stale.
    designer->setConfigForTest(saved);
    EXPECT_FALSE(designer->stale());
    // The waiting call sees this the next time it wakes. The pull with the reason "work" follows a
    // finished save, so waiting for it below waits for the end of the save.
    remote->holdApply = false;
    ASSERT_TRUE(test::processUntil([&] { return sync->reasons.contains(QStringLiteral("work")); }));
    test::drainEvents();
    EXPECT_FALSE(designer->stale());
    EXPECT_FALSE(designer->dirty());
    // Typing once more shows that the saved version became the base: the draft is dirty against
    // it, and Save can be used without a reload.
    QTest::keyClicks(name, "B");
    EXPECT_TRUE(designer->dirty());
    EXPECT_TRUE(designer->findChild<QPushButton *>("designer-save")->isEnabled());
    EXPECT_EQ(designer->findChild<QWidget *>("designer-stale"), nullptr);
    delete designer;
}

// A status row moves by its handle: dragged below the last row it goes last; Alt+Up moves it
// back one place.
TEST_F(SettingsTab, DesignerStatusesMoveByTheirHandles) {
    repo->config = designerConfig();
    open(true, 1000);
    auto *designer = openWorkflowDesigner(window, *container, "c", "p", designerUuid(1));
    test::drainEvents();
    // Reads the order from the draft rather than from the rows on screen, so it checks the result
    // of a move and not just its picture.
    const auto order = [&] {
        QStringList ids;
        for (const WorkflowStatus &st : designer->draft()->active()) ids << st.id;
        return ids;
    };
    const QStringList before = order();
    ASSERT_GE(before.size(), 2);
    QWidget *handle = designer->findChild<QWidget *>("designer-status-handle-" + before.first());
    QWidget *last = designer->findChild<QWidget *>("designer-status-" + before.last());
    ASSERT_TRUE(handle && last);
    const QPoint from = handle->mapToGlobal(handle->rect().center());
    // Four pixels under the bottom edge of the last row, halfway across, which is past the last
    // row and so means the end of the list.
    const QPoint below = last->mapToGlobal(QPoint(last->width() / 2, last->height() + 4));
    // Sends the event to the widget directly, with the point converted to its own coordinates. The
    // move and the release go to the handle although they lie outside it, just as a real press
    // keeps the mouse with the widget it began on.
    const auto send = [](QWidget *w, QEvent::Type type, const QPoint &global, Qt::MouseButtons buttons) {
        QMouseEvent e(type, w->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    send(handle, QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(handle, QEvent::MouseMove, below, Qt::LeftButton);
    EXPECT_TRUE(designer->findChild<QWidget *>("designer-drop-line")->isVisible());
    // For a release Qt gives the buttons still held after the event, hence none here, while the
    // button that caused it stays the left one.
    send(handle, QEvent::MouseButtonRelease, below, Qt::NoButton);
    test::drainEvents();
    // The first status goes to the end and the others close up: 11, 12 becomes 12, 11.
    QStringList expected = before.mid(1);
    expected << before.first();
    EXPECT_EQ(order(), expected);
    // Looked up again because the pointer from before the drop may belong to a row that has been
    // replaced.
    QWidget *moved = designer->findChild<QWidget *>("designer-status-handle-" + before.first());
    ASSERT_NE(moved, nullptr);
    QTest::keyClick(moved, Qt::Key_Up, Qt::AltModifier);
    test::drainEvents();
    // After the drag the status was last, at size - 1; one step up is size - 2, which is 0 with
    // two statuses.
    EXPECT_EQ(order().indexOf(before.first()), before.size() - 2);
    delete designer;
}

TEST_F(SettingsTab, DesignerCellRulesAndSeparateCopy) {
    repo->config = designerConfig();
    open(true, 1000);
    auto *designer = openWorkflowDesigner(window, *container, "c", "p", designerUuid(1));
    test::drainEvents();
    const QString a = designerUuid(11), b = designerUuid(12);
    // A blocked cell is allowed at once; an allowed one opens its rules: by a click, and by a
    // reader's press as by a click (the diagonal's greyed cell offers none).
    auto *cell = designer->findChild<QWidget *>("designer-cell-" + a + "-" + b);
    ASSERT_NE(cell, nullptr);
    // The move is blocked at first, so this click allows it and opens no dialog. The press further
    // down finds it allowed and so opens its rules.
    QTest::mouseClick(cell, Qt::LeftButton);
    ASSERT_NE(designer->draft()->transition(a, b), nullptr);
    // A reader presses only what is on screen: the moves' tab in front.
    auto *tabs = designer->findChild<QTabWidget *>(QStringLiteral("designer-tabs"));
    ASSERT_NE(tabs, nullptr);
    // Finds the page that holds the cell, so the test doesn't depend on the order of the tabs.
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(cell)) tabs->setCurrentIndex(i);
    ASSERT_TRUE(test::processUntil([&] { return cell->isVisible() && cell->height() > 0; }));
    QAccessibleInterface *readCell = QAccessible::queryAccessibleInterface(cell);
    ASSERT_TRUE(readCell && readCell->actionInterface());
    EXPECT_EQ(readCell->role(), QAccessible::Button);
    QAccessibleInterface *diagonal =
        QAccessible::queryAccessibleInterface(designer->findChild<QWidget *>("designer-cell-" + a + "-" + a));
    EXPECT_TRUE(diagonal->state().disabled);
    // Having no actions at all and having an empty list of them both count: in either case a
    // reader has nothing to press.
    EXPECT_TRUE(!diagonal->actionInterface() || diagonal->actionInterface()->actionNames().isEmpty());
    readCell->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(test::processUntil([&] { return dialog("designer-cell-dialog") != nullptr; }));
    QDialog *d = dialog("designer-cell-dialog");
    d->findChild<QCheckBox *>("designer-cell-field-assignee")->setChecked(true);
    save(d, "designer_cell_dialog", false);
    d->findChild<QPushButton *>("designer-cell-apply")->click();
    test::drainEvents();
    // Applying the dialog changes the draft and sends nothing yet; the rules are stored with the
    // workflow when that is saved.
    EXPECT_EQ(designer->draft()->transition(a, b)->requiredFields, QStringList{"assignee"});
    EXPECT_EQ(cell->accessibleName(), "From To do to Done: allowed with rules");

    // Dirty: no split. Clean: a copy for Story, its name checked against the others in any case.
    auto *split = designer->findChild<QPushButton *>("designer-separate");
    ASSERT_NE(split, nullptr);
    EXPECT_FALSE(split->isEnabled());
    EXPECT_EQ(split->toolTip(), "Save or discard your changes first");
    // Drops the rule and the allowed move made above, which leaves the draft clean and frees the
    // button.
    designer->reload();
    EXPECT_TRUE(split->isEnabled());
    split->click();
    QMenu *menu = nullptr;
    ASSERT_TRUE(test::processUntil([&] {
        // This menu has a name of its own, without the "-popup" ending that rowMenu() expects, so
        // the search is written out here.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == "designer-separate-menu" && w->isVisible()) menu = static_cast<QMenu *>(w);
        return menu != nullptr;
    }));
    for (QAction *act : menu->actions())
        if (act->objectName() == "designer-separate-t1") act->trigger();
    menu->close();
    ASSERT_TRUE(test::processUntil([&] { return dialog("designer-separate-dialog") != nullptr; }));
    d = dialog("designer-separate-dialog");
    auto *name = d->findChild<QLineEdit *>("designer-separate-name");
    EXPECT_EQ(name->text(), "Story workflow");
    // Equals "Bugs", the name of the second workflow, once spaces and case are set aside.
    name->setText(" bugs ");
    d->findChild<QPushButton *>("designer-separate-save")->click();
    test::drainEvents();
    ASSERT_NE(dialog("designer-separate-dialog"), nullptr);
    EXPECT_EQ(d->findChild<QLabel *>("designer-separate-error")->text(), "That name is already used here.");
    name->setText("Story flow");
    d->findChild<QPushButton *>("designer-separate-save")->click();
    ASSERT_TRUE(test::processUntil([&] { return !remote->calls.isEmpty(); }));
    test::drainEvents();
    ASSERT_EQ(remote->definitions.size(), 1);
    const WorkflowDefinition copy = remote->definitions.first();
    EXPECT_EQ(copy.typeIds, QStringList{"t1"});
    EXPECT_EQ(copy.workflow.name, "Story flow");
    EXPECT_EQ(designer->selectedWorkflowId(), designerUuid(1));  // until the copy arrives
    // The stored configuration as it would look with the copy in it: the new workflow and its
    // statuses added to the old ones. The designer has kept the copy's id and selects it once a
    // configuration contains it.
    ProjectConfig arrived = designerConfig();
    arrived.workflows.push_back(copy.workflow);
    for (const WorkflowStatus &st : copy.statuses) arrived.statuses.push_back(st);
    designer->setConfigForTest(ProjectConfig::ordered(arrived, arrived.types));
    EXPECT_EQ(designer->selectedWorkflowId(), copy.workflow.id);
    delete designer;
}

// The designer's dialogs are windows of their own, not in the screen: each keeps what was typed
// at an exit and opens again with it, once.
TEST_F(SettingsTab, DesignerDialogsOpenAgainWithWhatWasTypedAtAnExit) {
    repo->config = designerConfig();
    open(true, 1000);
    auto *designer = openWorkflowDesigner(window, *container, "c", "p", designerUuid(1));
    test::drainEvents();
    // Runs the step that keeps unsaved text at an exit, without ending the program, so the same
    // tab can go on. Within this test the name hides the C library's exit().
    const auto exit = [&] {
        EXPECT_EQ(test::await(container->read(unsavedEditsProvider)->keepAll(UnsavedExit::quit, kKeepUnsavedLimit)), 0);
    };
    const auto addStatus = [&] {
        designer->findChild<QPushButton *>("designer-add-status")->click();
        EXPECT_TRUE(test::processUntil([&] { return dialog("designer-add-status-dialog") != nullptr; }));
        return dialog("designer-add-status-dialog");
    };
    QDialog *d = addStatus();
    ASSERT_NE(d, nullptr);
    auto *name = d->findChild<QLineEdit *>("designer-add-status-name");
    // insert() replaces the selected text, so the field holds just "In review" whatever was in it
    // before.
    name->selectAll();
    name->insert(QStringLiteral("In review"));
    exit();
    // Cancelled after the text was kept; cancelling must not remove what the exit saved.
    d->reject();
    test::drainEvents();
    d = addStatus();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QLineEdit *>("designer-add-status-name")->text(), QStringLiteral("In review"));
    d->reject();
    test::drainEvents();
    // The second opening used up the kept text, so this one starts empty. Otherwise an old name
    // would turn up in each new status.
    d = addStatus();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QLineEdit *>("designer-add-status-name")->text(), QString()) << "given back twice";
    d->reject();
    test::drainEvents();
}

TEST_F(SettingsTab, DesignerGallery) {
    repo->config = designerConfig();
    for (const bool dark : {false, true}) {
        for (const bool admin : {true, false}) {
            open(admin, 1000, false, dark);
            auto *designer = openWorkflowDesigner(window, *container, "c", "p", designerUuid(1));
            test::drainEvents();
            EXPECT_EQ(designer->mayEdit(), admin);
            const QString who = admin ? "editable" : "read_only";
            auto *tabs = designer->findChild<QTabWidget *>("designer-tabs");
            // Three tabs for each role and theme, twelve pictures in all.
            for (int i = 0; i < 3; ++i) {
                tabs->setCurrentIndex(i);
                save(designer, QStringLiteral("designer_%1_tab%2").arg(who).arg(i), dark);
            }
            if (admin) {
                designer->findChild<QPushButton *>("designer-add-status")->click();
                ASSERT_TRUE(test::processUntil([&] { return dialog("designer-add-status-dialog") != nullptr; }));
                QDialog *d = dialog("designer-add-status-dialog");
                d->findChild<QPushButton *>("designer-add-status-save")->click();  // no name: refused
                test::drainEvents();
                ASSERT_NE(dialog("designer-add-status-dialog"), nullptr);
                save(d, "designer_add_status_dialog", dark);
                d->reject();
                test::drainEvents();
                // Archiving Done offers the other live status, To do (the starting one).
                designer->findChild<QTabWidget *>("designer-tabs")->setCurrentIndex(0);
                test::drainEvents();
                designer->findChild<QToolButton *>("designer-status-archive-" + designerUuid(12))->click();
                ASSERT_TRUE(test::processUntil([&] { return dialog("designer-archive-dialog") != nullptr; }));
                d = dialog("designer-archive-dialog");
                EXPECT_EQ(d->findChild<QComboBox *>("designer-archive-target")->currentData().toString(), designerUuid(11));
                EXPECT_EQ(d->findChild<QLabel *>("designer-archive-count")->text(), "No items on this device are in this status.");
                save(d, "designer_archive_dialog", dark);
                d->findChild<QPushButton *>("designer-archive-save")->click();
                test::drainEvents();
                // The draft remembers which status takes over the items of the archived one, as a
                // pair from old to new.
                EXPECT_EQ(designer->draft()->replacements().value(designerUuid(12)), designerUuid(11));
                EXPECT_NE(designer->findChild<QWidget *>("designer-archived"), nullptr);
            }
            // Must come before the next open(), which deletes the window that owns the designer.
            delete designer;
        }
    }
    // Archiving above changed the draft alone, and no draft was saved in this test, so nothing may
    // have been sent.
    EXPECT_TRUE(remote->calls.isEmpty());
}

TEST_F(SettingsTab, WorkflowsSectionListsDifferForEditorsAndMembers) {
    repo->config = designerConfig();
    open(false, 1000);
    // Read-only: by id, names joined with ", ", the chips of live statuses.
    auto *used = window->findChild<QLabel *>("settings-workflow-" + designerUuid(1) + "-used-by");
    ASSERT_NE(used, nullptr);
    // Bug is missing because it follows the other workflow. Members get a list joined with commas,
    // admins get "and" before the last name; the two lists also use different object names, so
    // each is looked up by its own.
    EXPECT_EQ(used->text(), "Used by Epic, Story, Task, Chore");
    EXPECT_NE(window->findChild<QWidget *>("settings-status-chip-" + designerUuid(11)), nullptr);
    open(true, 1000);
    auto *row = window->findChild<QWidget *>("workflows-section-" + designerUuid(1));
    ASSERT_NE(row, nullptr);
    auto *subtitle = row->findChild<QLabel *>("workflows-section-" + designerUuid(1) + "-subtitle");
    ASSERT_NE(subtitle, nullptr);
    // The two statuses are To do and Done of the first workflow; the three of the second are not
    // counted here.
    EXPECT_EQ(subtitle->text(), "2 statuses\nUsed by Epic, Story, Task and Chore");
}

}  // namespace vantery::projects
