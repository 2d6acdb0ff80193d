// The GitHub page and the on-merge row as a member sees them: the pending link's lines, who
// linked an account, the history progress, the limit, the admins-only notice, and the on-merge
// choice that sends nothing until a repository is ticked. With VANTERY_SHOT_DIR set, pictures of
// both in light and dark.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/features/git/presentation/git_settings_page.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/presentation/git_on_merge_tile.h"
#include "vantery/features/work/application/git_summaries.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::git {
namespace {

using namespace work;

// Runs the real page and tile against a real `GitRepository` whose two entry points, `rpc` and
// `select`, are fakes owned by the fixture. The fakes log what was asked for in `calls` and answer
// from the JSON in `status`, so a test shapes the screen by replacing that object before the
// request is made. Answers travel through coroutines and providers, so tests wait with
// `processUntil` before they look widgets up by object name. The widgets under test are children
// of one `host`, which supplies theme, locale and background.
const QString kOrg = QStringLiteral("org-1");

// The values are picked for what the page must derive from them: the linker's name and login are
// both "ada", so the name should appear once, and a backfill of 1 out of 3 is unfinished, so the
// progress row has something to show.
QJsonObject installation(const QString &id, const char *status = "active") {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("account_login"), QStringLiteral("acme-") + id},
                       {QStringLiteral("account_type"), QStringLiteral("organization")},
                       {QStringLiteral("status"), QLatin1String(status)},
                       {QStringLiteral("linked_by_name"), QStringLiteral("ada")},
                       {QStringLiteral("linked_by_external_login"), QStringLiteral("ada")},
                       {QStringLiteral("linked_at"), QStringLiteral("2026-12-01T10:00:00Z")},
                       {QStringLiteral("backfill_done"), 1},
                       {QStringLiteral("backfill_total"), 3}};
}

// Builds the whole answer of the status call. Both repositories belong to `i0`, so further
// accounts have none. `r1` leaves out `enabled` and `is_archived` and relies on how absent fields
// are read, while `r2` sets both against itself.
QJsonObject statusWith(int installations, bool canManage = true) {
    QJsonArray list;
    // Ids count from `i0`, and the account at index 1 is the suspended one: `statusWith(2)` gives
    // an active `i0` and a suspended `i1`, and `statusWith(5)` still has just one suspended
    // account.
    for (int i = 0; i < installations; ++i) list.append(installation(QStringLiteral("i%1").arg(i), i == 1 ? "suspended" : "active"));
    return QJsonObject{
        {QStringLiteral("configured"), true},
        {QStringLiteral("projects_enabled"), true},
        {QStringLiteral("git_enabled"), true},
        {QStringLiteral("can_manage"), canManage},
        {QStringLiteral("has_installation"), installations > 0},
        {QStringLiteral("installations"), list},
        {QStringLiteral("repos"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")}, {QStringLiteral("installation_id"), QStringLiteral("i0")},
                                {QStringLiteral("full_name"), QStringLiteral("acme/app")}, {QStringLiteral("is_private"), true}},
                    QJsonObject{{QStringLiteral("id"), QStringLiteral("r2")}, {QStringLiteral("installation_id"), QStringLiteral("i0")},
                                {QStringLiteral("full_name"), QStringLiteral("acme/site")}, {QStringLiteral("enabled"), false},
                                {QStringLiteral("is_archived"), true}}}},
        {QStringLiteral("pending_links"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("p1")},
                                {QStringLiteral("account_login"), QStringLiteral("harbour-labs")},
                                {QStringLiteral("account_type"), QStringLiteral("organization")},
                                {QStringLiteral("repo_count"), 3},
                                {QStringLiteral("installation_external_id"), QStringLiteral("4242")},
                                {QStringLiteral("eligibility"), QStringLiteral("org_admin")},
                                {QStringLiteral("github_login"), QStringLiteral("ada-park")},
                                {QStringLiteral("expires_at"), QStringLiteral("2026-12-02T10:00:00Z")}}}}};
}

class GitScreens : public ::testing::Test {
protected:
    // The fakes read this when they are called, not when they are built, so a test can assign a
    // new status after `SetUp`. An answer the container already holds needs an `invalidate` as
    // well.
    QJsonObject status = statusWith(2);
    // RPC names and table names share this list, in the order they were requested. Arguments are
    // not kept.
    QStringList calls;
    // The fakes reached through the container capture `this`. Members are destroyed in reverse
    // order, so `status` and `calls` outlive the container, and the container outlives `host`.
    // Keep that order.
    std::unique_ptr<ProviderContainer> container;
    QWidget host;

    void SetUp() override {
        GitRepositoryDeps deps;
        deps.rpc = [this](QString name, QJsonObject) -> QCoro::Task<QJsonValue> {
            calls << name;
            // A copy: a member named in co_return is moved out by this compiler.
            if (name == QLatin1String("git_connection_status")) {
                QJsonObject copy = status;
                co_return copy;
            }
            // Every other RPC, the settings save included, answers null. Tests can tell that it
            // was sent, but get no stored result back.
            co_return QJsonValue();
        };
        deps.select = [this](QString table, QString, QString, QString, QString) -> QCoro::Task<QJsonValue> {
            calls << table;
            // The same array as in the status answer, so the two sources of repositories can't
            // disagree within a test.
            if (table == QLatin1String("git_repos")) co_return status.value(QLatin1String("repos"));
            // Other tables are empty, which is how the on-merge tile comes to find no settings row
            // for its project.
            co_return QJsonArray{};
        };
        // Organisation, connectivity and feature flag are fixed here, so the outcome doesn't
        // depend on a session or a network. The flag override ignores its key and gives the same
        // kind of controller for whichever organisation asks.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            gitRepositoryProvider.overrideWithValue(std::make_shared<GitRepository>(deps)),
            currentOrgIdProvider.overrideWithValue(std::optional<QString>(kOrg)),
            connectivityProvider.overrideWithValue(ConnectivityState::online),
            gitFeatureProvider.overrideWith(
                [](Ref &, const QString &) { return std::make_shared<WorkFlagController>(nullptr, true); })});
        L10nScope::installForApplication(&host, ResolvedLocale{});
        AppTheme::applyTo(&host, AppTheme::light());
        // The window's surface, as the app's shell paints it under every page.
        setColorRole(&host, RolePart::fill, ColorRole::surface);
        host.setAutoFillBackground(true);
        host.resize(900, 1100);
    }
    // The environment borrows the container as a raw pointer, so it must not be used after the
    // fixture is gone. Navigation is swallowed by an empty `go`.
    AccountEnvPtr env() {
        auto e = std::make_shared<AccountEnv>();
        e->container = container.get();
        e->go = [](QString) {};
        return e;
    }
    template <class T>
    T *find(QWidget &root, const QString &key) {
        // Searches all descendants, and gives null both when no object has the name and when the
        // one that has it isn't a `T`. A check that something is absent therefore holds for the
        // type asked for.
        return root.findChild<T *>(key);
    }
    // Saves `name_light.png` and `name_dark.png`. The grab goes through `host`, so its surface is
    // painted under the widget. `geometry()` is in the parent's coordinates, so the widget has to
    // be a direct child of `host`.
    void shoot(QWidget &widget, const QString &name) {
        const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
        if (dir.isEmpty()) return;
        for (const bool dark : {false, true}) {
            AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
            AppTheme::applyTo(&host, dark ? AppTheme::dark() : AppTheme::light());
            // The theme change has to be processed before the grab, or the picture could show the
            // previous colours.
            test::drainEvents();
            host.grab(widget.geometry()).save(QDir(dir).filePath(name + (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"))));
        }
        // The application theme outlives this fixture, so light is put back for the tests that
        // follow.
        AppTheme::applyToApplication(AppTheme::light());
        AppTheme::applyTo(&host, AppTheme::light());
    }
};

TEST_F(GitScreens, ThePageShowsPendingLinksAccountsAndTheirRepositories) {
    // On the stack although it has a parent: the page is destroyed at the end of the test, before
    // `host`, and detaches itself, so it isn't deleted twice.
    GitHubSettingsPage page(env(), std::nullopt, &host);
    page.resize(900, 1100);
    host.show();
    ASSERT_TRUE(test::processUntil([&] { return find<QWidget>(page, QStringLiteral("git-pending-p1")); }, std::chrono::seconds(10)));
    test::drainEvents();
    QWidget *pending = find<QWidget>(page, QStringLiteral("git-pending-p1"));
    QStringList texts;
    for (QLabel *l : pending->findChildren<QLabel *>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("GitHub organization · 3 selected repositories"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Completed on GitHub by ada-park, an admin of harbour-labs.")));
    QWidget *first = find<QWidget>(page, QStringLiteral("git-installation-i0"));
    ASSERT_TRUE(first);
    texts.clear();
    for (QLabel *l : first->findChildren<QLabel *>()) texts << l->text();
    // Compares the beginning only, because the date's wording follows locale and time zone. A
    // login added after the name would break this prefix.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString &t) { return t.startsWith(QStringLiteral("Linked by ada on ")); }))
        << "a linker whose login is the same name reads once: " << texts.join(u'|').toStdString();
    EXPECT_TRUE(find<QWidget>(*first, QStringLiteral("git-installation-backfill")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Private · Linking history…"))) << "enabled and never backfilled";
    EXPECT_TRUE(texts.contains(QStringLiteral("Archived · No activity yet")));
    // Comes from `i1`, the second account of `statusWith(2)`.
    EXPECT_TRUE(find<QWidget>(page, QStringLiteral("git-installation-suspended")));
    // Two accounts leave room for another. The next test has five, and there the button is gone
    // altogether.
    EXPECT_TRUE(find<QPushButton>(page, QStringLiteral("git-connect"))->isEnabled());
    shoot(page, QStringLiteral("git_settings_page"));
}

TEST_F(GitScreens, FiveAccountsShowTheLimitAndMembersOnlyTheNotice) {
    status = statusWith(5);
    {
        // The inner scope ends this page before the status changes, so the second half observes a
        // newly built page only.
        GitHubSettingsPage page(env(), std::nullopt, &host);
        ASSERT_TRUE(test::processUntil([&] { return find<QLabel>(page, QStringLiteral("git-settings-limit")); }, std::chrono::seconds(10)));
        EXPECT_FALSE(find<QPushButton>(page, QStringLiteral("git-connect")));
    }
    status = statusWith(2, false);
    // Drops the answer with five accounts, so that the next page asks the fake again and gets the
    // new status.
    container->invalidate(gitConnectionStatusProvider(kOrg));
    GitHubSettingsPage page(env(), std::nullopt, &host);
    ASSERT_TRUE(test::processUntil([&] { return find<QWidget>(page, QStringLiteral("git-settings-admins-only")); }, std::chrono::seconds(10)));
    // The answer still lists two accounts. It is `can_manage` being false that keeps them off the
    // page.
    EXPECT_FALSE(find<QWidget>(page, QStringLiteral("git-installation-i0")));
}

TEST_F(GitScreens, ChoosingDoneSendsNothingUntilARepositoryIsTickedAndSaved) {
    // The tile shows once the status says an account is linked.
    auto keep = container->listen<std::shared_ptr<GitStatusController>>(gitConnectionStatusProvider(kOrg), [](const auto &) {});
    projects::GitOnMergeTile tile(*container, kOrg, QStringLiteral("proj"), true, &host);
    tile.resize(700, 400);
    host.show();
    ASSERT_TRUE(test::processUntil([&] { return find<QWidget>(tile, QStringLiteral("settings-git-on-merge-menu")); },
                                   std::chrono::seconds(10)));
    EXPECT_EQ(tile.effectiveRule(), GitOnMerge::none) << "no settings row reads as Do nothing";
    auto *menu = find<QWidget>(tile, QStringLiteral("settings-git-on-merge-menu"));
    QAction *done = nullptr;
    // The actions are children of the menu, so one can be found and triggered without opening it.
    for (QAction *a : menu->findChildren<QAction *>())
        if (a->objectName() == QLatin1String("settings-git-on-merge-done")) done = a;
    ASSERT_TRUE(done);
    // Forgets the requests made while loading, so the checks below see only what the choice itself
    // causes.
    calls.clear();
    done->trigger();
    ASSERT_TRUE(test::processUntil([&] { return find<QCheckBox>(tile, QStringLiteral("settings-git-on-merge-repo-r1")); },
                                   std::chrono::seconds(10)));
    EXPECT_FALSE(find<QCheckBox>(tile, QStringLiteral("settings-git-on-merge-repo-r2"))) << "an archived, switched-off repository is not offered";
    EXPECT_FALSE(find<QPushButton>(tile, QStringLiteral("settings-git-on-merge-save"))->isEnabled());
    EXPECT_TRUE(find<QLabel>(tile, QStringLiteral("settings-git-on-merge-repos-required")));
    // Checked after the repository list has appeared, when the choice has already taken effect, so
    // an early send would be in the list by now.
    EXPECT_FALSE(calls.contains(QStringLiteral("set_project_git_settings")));
    shoot(tile, QStringLiteral("git_on_merge_choosing"));
    find<QCheckBox>(tile, QStringLiteral("settings-git-on-merge-repo-r1"))->click();
    ASSERT_TRUE(test::processUntil([&] {
        // Looked up again on each pass, since the tile may have replaced the button while
        // rebuilding after the click.
        auto *save = find<QPushButton>(tile, QStringLiteral("settings-git-on-merge-save"));
        return save && save->isEnabled();
    }, std::chrono::seconds(10)));
    find<QPushButton>(tile, QStringLiteral("settings-git-on-merge-save"))->click();
    ASSERT_TRUE(test::processUntil([&] { return calls.contains(QStringLiteral("set_project_git_settings")); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace vantery::git
