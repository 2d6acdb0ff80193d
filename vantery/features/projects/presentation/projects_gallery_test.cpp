// Renders the enable-project dialog's three steps, the channel tab strip (wide, compact, the
// More sheet), the channel menu online and offline, the notification dialog and the Work
// screen in light and dark to PNG files under the build folder (gallery/).

#include <gtest/gtest.h>
#include <QtGui/QAccessible>
#include <QtCore/QPointer>
#include <QtWidgets/QToolButton>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/projects/application/channel_tabs.h"
#include "vantery/features/projects/data/project_admin_remote.h"
#include "vantery/features/projects/presentation/channel_menu.h"
#include "vantery/features/projects/presentation/channel_tab_shell.h"
#include "vantery/features/projects/presentation/enable_project_dialog.h"
#include "vantery/features/projects/presentation/route_tab_bar.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::projects {
namespace {

// Every key is free.
class FreeKeysRemote final : public ProjectAdminRemote {
public:
    // Makes enable fail while keyAvailable still answers yes, which plays out a key that somebody
    // else takes between the check and the submit.
    bool keyTakenOnEnable = false;
    QCoro::Task<bool> keyAvailable(QString, QString) override { co_return true; }
    QCoro::Task<QString> enable(QString, QString, QString) override {
        // Thrown inside a coroutine, so the error is kept in the task and reaches the dialog where
        // it awaits the result, not at the call itself.
        if (keyTakenOnEnable) throw work::WorkException(work::WorkError(work::WorkErrorCode::keyTaken));
        co_return QStringLiteral("p-new");
    }
    // The bare co_return is what makes this body a coroutine, so the caller gets a task that has
    // already finished.
    QCoro::Task<void> archive(QString) override { co_return; }
    QCoro::Task<void> restore(QString) override { co_return; }
    QCoro::Task<void> applyWorkflow(QString, WorkflowDefinition) override { co_return; }
    QCoro::Task<void> renameKey(QString, QString) override { co_return; }
    QCoro::Task<void> renameInitiativePrefix(QString, QString) override { co_return; }
    QCoro::Task<void> updateSettings(QString, QList<QPair<QString, QJsonValue>>) override { co_return; }
    QCoro::Task<void> saveColumns(QString, QList<work::BoardColumn>, QSet<QString>) override { co_return; }
    QCoro::Task<work::CustomFieldDef> saveField(work::CustomFieldDef f) override { co_return f; }
    QCoro::Task<void> archiveField(QString) override { co_return; }
    QCoro::Task<work::Label> saveLabel(work::Label l) override { co_return l; }
    QCoro::Task<void> deleteLabel(QString) override { co_return; }
    QCoro::Task<void> setProjectTypes(QString, QList<work::ProjectType>, QSet<QString>) override { co_return; }
    QCoro::Task<work::WorkItemType> createType(QString, QString, QString, std::optional<QString>,
                                               work::WorkItemLevel) override {
        co_return work::WorkItemType{};
    }
    QCoro::Task<void> updateType(QString, QList<QPair<QString, QJsonValue>>) override { co_return; }
    QCoro::Task<void> addAdmin(QString, QString) override { co_return; }
    QCoro::Task<void> removeAdmin(QString, QString) override { co_return; }
};

// Shared set-up for the picture tests: a container with fixed providers, a themed host window and
// a way to save a widget as an image. A test builds its container and host anew for each theme,
// then deletes the host itself.
struct Gallery : ::testing::Test {
    // Held by the fixture as well as by the containers, so a test can flip its flag after the
    // container is built and the dialog sees the change.
    std::shared_ptr<FreeKeysRemote> remote = std::make_shared<FreeKeysRemote>();
    // Builds a container that reaches no server for projects: an empty repository, the fake admin
    // remote and the fixed organisation id "org". The caller owns it and must keep it alive as
    // long as the widgets that were given it.
    std::unique_ptr<ProviderContainer> containerFor(bool offline) {
        std::vector<ProviderOverride> o;
        o.push_back(work::projectRepositoryProvider.overrideWithValue(
            std::shared_ptr<work::ProjectRepository>(std::make_shared<work::NoProjectsRepository>())));
        // The connection state is a fixed value for the life of the container, so showing both
        // states takes two containers, as the menu loop below does.
        o.push_back(connectivityProvider.overrideWithValue(offline ? ConnectivityState::offline : ConnectivityState::online));
        o.push_back(projectAdminRemoteProvider.overrideWithValue(std::shared_ptr<ProjectAdminRemote>(remote)));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))));
        return std::make_unique<ProviderContainer>(std::move(o));
    }
    // Returns a shown top-level window without a parent, so the caller must delete it. The
    // localisation scope is installed here, before any test adds children that look up their texts
    // through the parent.
    QWidget *host(bool dark) {
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        auto *w = new QWidget;
        L10nScope::install(w, ResolvedLocale{});
        AppTheme::applyTo(w, dark ? AppTheme::dark() : AppTheme::light());
        w->resize(900, 700);
        w->show();
        return w;
    }
    // Writes one image per name and theme, overwriting the one from an earlier run. The assertion
    // leaves only this helper when it fails, so the test goes on to its next step with the failure
    // recorded.
    void save(QWidget *w, const QString &name, bool dark) {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        // Pending layout, polish and paint events run first, otherwise the grab could catch the
        // widget before it has its final look.
        test::drainEvents();
        // The name "menu_online" in the dark pass gives projects_menu_online_dark.png.
        const QString file = dir + QStringLiteral("/projects_%1_%2.png").arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"));
        ASSERT_TRUE(w->grab().save(file)) << file.toStdString();
    }
    // Finds the dialog among the top-level windows, because the call that shows it returns a task
    // and not the widget. Hidden windows are skipped, so a closed dialog still waiting for
    // deletion is not taken for the new one. The cast relies on the object name belonging to a
    // QDialog.
    QDialog *openDialog() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("enable-project-dialog") && w->isVisible()) return static_cast<QDialog *>(w);
        return nullptr;
    }
};

}  // namespace

// Walks a single dialog from template to key to confirmation, so each step depends on the one
// before it. It then fails the submit once, to see the dialog return to the key step, and leaves
// through Cancel.
TEST_F(Gallery, EnableProjectDialogSteps) {
    for (const bool dark : {false, true}) {
        auto container = containerFor(false);
        QWidget *screen = host(dark);
        // The task ends only when the dialog closes, so it is kept here and awaited after the
        // Cancel click. Awaiting it at this point would block the steps that follow.
        auto showing = showEnableProjectDialog(screen, *container, QStringLiteral("c1"),
                                               MemberText(QStringLiteral("design")), QStringLiteral("org"));
        test::processUntil([&] { return openDialog() != nullptr; });
        QDialog *dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        AppTheme::applyTo(dialog, dark ? AppTheme::dark() : AppTheme::light());
        dialog->resize(560, 640);
        save(dialog, QStringLiteral("enable_template"), dark);
        auto *kanban = dialog->findChild<QRadioButton *>(QStringLiteral("enable-method-software_kanban"));
        ASSERT_NE(kanban, nullptr);
        kanban->click();
        // The preview may be built after the click has returned, so the picture of the chosen
        // template is waited for before the dialog moves on.
        test::processUntil([&] { return dialog->findChild<QWidget *>(QStringLiteral("template-preview-software_kanban")); });
        dialog->findChild<QPushButton *>(QStringLiteral("enable-next"))->click();
        auto *key = dialog->findChild<QLineEdit *>(QStringLiteral("project-key-field"));
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->text(), "DES");  // suggested from the channel name
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("enable-step"))->text(), "Step 2 of 3: Key");
        // The intro's example does not follow the single letter: it reads WEB-1 and not W-1. Once
        // the full key DES is back in the field, the example becomes DES-1.
        key->setText(QStringLiteral("W"));
        test::drainEvents();
        EXPECT_TRUE(dialog->findChild<QLabel *>(QStringLiteral("enable-key-intro"))->text().contains("WEB-1"));
        key->setText(QStringLiteral("DES"));
        // The key check is a task, so Next can become enabled later than the text change. A click
        // on a disabled button does nothing, and the dialog would then stay on the key step.
        test::processUntil([&] { return dialog->findChild<QPushButton *>(QStringLiteral("enable-next"))->isEnabled(); });
        EXPECT_TRUE(dialog->findChild<QLabel *>(QStringLiteral("enable-key-intro"))->text().contains("DES-1"));
        save(dialog, QStringLiteral("enable_key"), dark);
        dialog->findChild<QPushButton *>(QStringLiteral("enable-next"))->click();
        test::drainEvents();
        ASSERT_NE(dialog->findChild<QWidget *>(QStringLiteral("enable-confirm")), nullptr);
        save(dialog, QStringLiteral("enable_confirm"), dark);
        // A key taken meanwhile: back to the key step with the error under the field.
        remote->keyTakenOnEnable = true;
        dialog->findChild<QPushButton *>(QStringLiteral("enable-submit"))->click();
        test::processUntil([&] { return dialog->findChild<QLabel *>(QStringLiteral("enable-step"))->text() == "Step 2 of 3: Key"; });
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("enable-step"))->text(), "Step 2 of 3: Key");
        test::drainEvents();
        auto *error = dialog->findChild<QLabel *>(QStringLiteral("project-key-error"));
        ASSERT_NE(error, nullptr);
        // The expected text comes from the same localisation entry, so rewording the message does
        // not break the test.
        EXPECT_EQ(error->text(), AppLocalizations(QStringLiteral("en")).workErrorKeyTaken());
        // The remote outlives this pass of the loop, so the flag is cleared before the dark pass
        // starts.
        remote->keyTakenOnEnable = false;
        dialog->findChild<QPushButton *>(QStringLiteral("enable-cancel"))->click();
        const std::optional<QString> result = test::await(std::move(showing));
        // Cancel gives an empty result even after a submit was tried and failed.
        EXPECT_FALSE(result.has_value());
        // The container lives to the end of the loop body, so the screen and its children go first
        // and do not outlive the providers they were given.
        delete screen;
        test::drainEvents();
    }
}

// Fits the same tabs into a wide and a compact strip and saves both in one picture, then builds
// the channel menu with and without a connection. The menu is compared by keys, which do not
// depend on the language.
TEST_F(Gallery, TabStripAndMenus) {
    const AppLocalizations l(QStringLiteral("en"));
    for (const bool dark : {false, true}) {
        QWidget *screen = host(dark);
        for (const bool compact : {false, true}) {
            auto *bar = new RouteTabBar(screen);
            const int width = compact ? 420 : 880;
            // The wide strip sits at the top and the compact one at 60, below its height of 48, so
            // the two do not overlap in the picture.
            bar->setGeometry(0, compact ? 60 : 0, width, 48);
            work::ChannelProject project;
            project.templateKey = QStringLiteral("design");
            project.sprintsEnabled = true;
            project.calendarEnabled = true;
            project.isAdmin = true;
            const QList<ChannelTab> visible = visibleChannelTabs(true, project);
            // Measures with the bar's own font, so the widths that decide the fit are the ones for
            // the text the bar will draw.
            const auto widthOf = [&](ChannelTab t) { return double(RouteTabBar::tabWidth(bar->font(), channelTab::label(l, t))); };
            // Splits the visible tabs into those shown on the strip and those left for More. The
            // width of the More label is passed in too, since that entry takes room from the tabs.
            const TabFit fit = fitChannelTabs(compact, ChannelTab::board, widthOf, visible,
                                              RouteTabBar::tabWidth(bar->font(), l.projectTabsMore()), width);
            QStringList labels, keys;
            for (ChannelTab t : fit.shown) {
                labels.append(channelTab::label(l, t));
                keys.append(QStringLiteral("channel-tab-") + channelTab::name(t));
            }
            // More comes after the tabs and only when something was left out, so the index of the
            // board found in the shown tabs is also its index among the labels.
            if (!fit.more.isEmpty()) labels.append(l.projectTabsMore());
            bar->setTabs(labels, keys, int(fit.shown.indexOf(ChannelTab::board)), fit.scrollable, 16);
            bar->show();
            if (compact) {
                EXPECT_TRUE(fit.more.contains(ChannelTab::sprints) && fit.more.contains(ChannelTab::table));
            }
        }
        save(screen, QStringLiteral("tab_strips"), dark);
        for (const bool offline : {false, true}) {
            auto container = containerFor(offline);
            ChannelMenuContext menu;
            menu.conversationId = QStringLiteral("c1");
            menu.orgId = QStringLiteral("org");
            menu.projectsOn = true;
            work::ChannelProject project;
            project.projectId = QStringLiteral("p1");
            project.isAdmin = true;
            menu.project = project;
            menu.openDetails = [] {};
            ChannelMenuFacts facts;
            facts.offline = offline;
            const QList<ChannelMenuEntry> entries = channelMenuItems(screen, *container, menu, facts);
            QStringList keys;
            for (const ChannelMenuEntry &e : entries) keys.append(e.key);
            // The comparison covers the order as well as the keys. Both connection states must
            // give the same four entries, so going offline disables an entry but does not remove
            // it.
            EXPECT_EQ(keys, (QStringList{"channel-menu-details", "project-menu-settings", "project-menu-turn-off",
                                         "project-notify-menu"}));
            // Index 2 is the turn-off entry, by the key order checked just above.
            EXPECT_EQ(entries[2].enabled, !offline);
            EXPECT_EQ(entries[2].subtitle, offline ? QStringLiteral("Needs a connection") : QString());
            auto *popup = new QMenu(screen);
            for (const ChannelMenuEntry &e : entries) {
                if (e.dividerBefore) popup->addSeparator();
                // QMenu draws the text after a tab character in its shortcut column, so the
                // subtitle appears at the right of the title instead of running on from it.
                QAction *a = popup->addAction(e.subtitle.isEmpty() ? e.title : e.title + QLatin1Char('\t') + e.subtitle);
                a->setEnabled(e.enabled);
            }
            AppTheme::applyTo(popup, dark ? AppTheme::dark() : AppTheme::light());
            // popup returns at once, while exec would block here until the menu closed and leave
            // nothing to save.
            popup->popup(QPoint(0, 0));
            save(popup, offline ? QStringLiteral("menu_offline") : QStringLiteral("menu_online"), dark);
            popup->close();
            delete popup;
        }
        delete screen;
        test::drainEvents();
    }
}

// The More sheet: a row per tab with its icon and label, the shown tab marked, resting on the
// window's bottom edge; a row closes it with its tab, Escape without one.
TEST_F(Gallery, MoreSheet) {
    installButtonAccessibility();  // as the app reads its buttons
    const QList<ChannelTab> more{ChannelTab::sprints, ChannelTab::releases, ChannelTab::table, ChannelTab::calendar,
                                 ChannelTab::reports, ChannelTab::settings};
    for (const bool dark : {false, true}) {
        QWidget *screen = host(dark);
        screen->resize(420, 700);
        // Stays empty until the callback runs, which is how a sheet closed by Escape is told apart
        // from one closed by a choice.
        std::optional<ChannelTab> picked;
        QDialog *sheet = showChannelTabMoreSheet(screen, more, ChannelTab::table, [&](ChannelTab t) { picked = t; });
        ASSERT_TRUE(sheet);
        test::drainEvents();
        QStringList keys;
        // The children come back in the order they are stored, so the key list compared below
        // checks the order of the rows too.
        for (QToolButton *row : sheet->findChildren<QToolButton *>()) {
            keys.append(row->objectName());
            EXPECT_EQ(row->isChecked(), row->objectName() == QLatin1String("channel-tab-more-table"));
            EXPECT_FALSE(row->icon().isNull()) << row->objectName().toStdString();
        }
        EXPECT_EQ(keys, (QStringList{"channel-tab-more-sprints", "channel-tab-more-releases", "channel-tab-more-table",
                                     "channel-tab-more-calendar", "channel-tab-more-reports",
                                     "channel-tab-more-settings"}));
        // The sheet's geometry is in screen coordinates, so the host's rectangle is mapped to them
        // as well. QRect counts the bottom as top plus height minus one on both sides: a window at
        // 0 with height 700 gives 699, and the sheet must end on that same row.
        const QRect window(screen->mapToGlobal(QPoint(0, 0)), screen->size());
        EXPECT_EQ(sheet->geometry().bottom(), window.bottom());
        EXPECT_EQ(sheet->width(), 420);
        save(sheet, QStringLiteral("more_sheet"), dark);
        QTest::keyClick(sheet, Qt::Key_Escape);
        test::drainEvents();
        EXPECT_FALSE(picked);
        // A QPointer becomes null if the sheet deletes itself on closing, so the checks after each
        // choice accept either a deleted sheet or a hidden one.
        QPointer<QDialog> again = showChannelTabMoreSheet(screen, more, ChannelTab::table, [&](ChannelTab t) { picked = t; });
        test::drainEvents();
        // The rows are one choice among several, and Enter on a row opens it as Space does.
        auto *reports = again->findChild<QToolButton *>(QStringLiteral("channel-tab-more-reports"));
        ASSERT_TRUE(reports);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(reports)->role(), QAccessible::RadioButton);
        QTest::keyClick(reports, Qt::Key_Return);
        test::drainEvents();
        // An empty optional equals no tab, so this also fails when the callback was not run.
        EXPECT_EQ(picked, ChannelTab::reports);
        EXPECT_TRUE(!again || !again->isVisible());
        again = showChannelTabMoreSheet(screen, more, ChannelTab::table, [&](ChannelTab t) { picked = t; });
        test::drainEvents();
        // The variable still holds reports from the last sheet, so picking a different tab proves
        // that this click ran the callback.
        again->findChild<QToolButton *>(QStringLiteral("channel-tab-more-calendar"))->click();
        test::drainEvents();
        EXPECT_EQ(picked, ChannelTab::calendar);
        EXPECT_TRUE(!again || !again->isVisible());
        delete screen;
        test::drainEvents();
    }
}

// Every tab has a glyph of its own.
TEST(MoreSheet, EveryTabHasItsOwnGlyph) {
    // Equal glyphs collapse into one entry, so the set is as large as the tab list only when no
    // two tabs share one. The list is written by hand, so a new tab is checked only once it is
    // added there.
    QSet<int> glyphs;
    const QList<ChannelTab> all{ChannelTab::chat,     ChannelTab::docs,   ChannelTab::board,    ChannelTab::backlog,
                                ChannelTab::list,     ChannelTab::sprints, ChannelTab::releases, ChannelTab::table,
                                ChannelTab::calendar, ChannelTab::reports, ChannelTab::settings};
    // Each tab gets a cell 40 wide, with a 24 pixel glyph and a margin of 8 around it. Eleven tabs
    // make a strip of 440, and the third glyph spans 88 to 112.
    QImage strip(all.size() * 40, 40, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::white);
    QPainter p(&strip);
    int x = 0;
    for (ChannelTab t : all) {
        glyphs.insert(int(channelTabGlyph(t)));
        paintKitGlyph(p, QRectF(x + 8, 8, 24, 24), channelTabGlyph(t), Qt::black);
        x += 40;
    }
    // The painter is ended before the image is saved, so that nothing is still drawing on it.
    p.end();
    EXPECT_EQ(glyphs.size(), all.size());
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    EXPECT_TRUE(strip.save(dir + QStringLiteral("/projects_tab_glyphs.png")));
}

// Opens the notification dialog with a project that has no stored level, checks which choice is
// selected and closes it by Cancel.
TEST_F(Gallery, NotificationDialog) {
    for (const bool dark : {false, true}) {
        auto container = containerFor(false);
        QWidget *screen = host(dark);
        auto showing = showProjectNotifyDialog(screen, *container, QStringLiteral("org"), QStringLiteral("p1"));
        QDialog *dialog = nullptr;
        // The dialog appears some time after the call, so the search is repeated while events run,
        // and the match is passed out through the captured pointer.
        test::processUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("project-notify-dialog") && w->isVisible()) dialog = static_cast<QDialog *>(w);
            return dialog != nullptr;
        });
        ASSERT_NE(dialog, nullptr);
        // The level read from the device (all without a row) is the one selected.
        EXPECT_TRUE(dialog->findChild<QRadioButton *>(QStringLiteral("project-notify-all"))->isChecked());
        ASSERT_NE(dialog->findChild<QRadioButton *>(QStringLiteral("project-notify-mine")), nullptr);
        save(dialog, QStringLiteral("notify_dialog"), dark);
        dialog->findChild<QPushButton *>(QStringLiteral("project-notify-cancel"))->click();
        // Lets the dialog's task run to its end before the window it was opened from is deleted.
        test::await(std::move(showing));
        delete screen;
        test::drainEvents();
    }
}

// Checks who is offered to turn a project on, first for a channel without a project and then for
// one whose project is turned off. The menu context has no active project throughout, and only the
// facts change.
TEST(ChannelMenu, TurnOnFollowsTheRules) {
    QWidget screen;
    L10nScope::install(&screen, ResolvedLocale{});
    ProviderContainer container;
    ChannelMenuContext menu;
    menu.conversationId = QStringLiteral("c1");
    menu.projectsOn = true;
    // The facts of one channel, and whether turning a project on must be the first entry of its
    // menu.
    struct Case {
        std::optional<OrgRole> role;
        bool orgWide;
        bool archived;
        bool listed;
        bool offered;
    };
    // A guest is refused, and a member is accepted until the channel is organisation-wide, where
    // the owner still passes. An archived channel or one that is not listed stops even the owner.
    const Case cases[] = {{OrgRole::guest, false, false, true, false}, {OrgRole::member, false, false, true, true},
                          {OrgRole::member, true, false, true, false}, {OrgRole::owner, true, false, true, true},
                          {OrgRole::owner, false, true, true, false},  {OrgRole::owner, false, false, false, false}};
    for (const Case &c : cases) {
        ChannelMenuFacts facts;
        facts.role = c.role;
        facts.orgWide = c.orgWide;
        facts.archivedChannel = c.archived;
        // A channel that is not listed is one whose name stays unset.
        if (c.listed) facts.channelName = QStringLiteral("design");
        facts.anyProjectKnown = true;
        const QList<ChannelMenuEntry> entries = channelMenuItems(&screen, container, menu, facts);
        // The empty check comes first because first() must not be called on an empty list. A case
        // that is not offered passes with an empty menu or with another entry at the front.
        EXPECT_EQ(!entries.isEmpty() && entries.first().key == "project-menu-turn-on", c.offered);
    }
    // A turned-off project: a plain member restores only when nobody else can.
    ChannelMenuFacts off;
    off.role = OrgRole::member;
    off.channelName = QStringLiteral("design");
    off.anyProjectKnown = true;
    work::Project project;
    project.id = QStringLiteral("p1");
    project.archivedAt = 1;
    off.anyProject = project;
    // An empty list means the admins are loaded and there are none, which differs from the unset
    // value tried at the end.
    off.admins = QList<work::ProjectAdmin>{};
    EXPECT_EQ(channelMenuItems(&screen, container, menu, off).size(), 1);
    off.adminOrOwnerInChannel = true;
    EXPECT_TRUE(channelMenuItems(&screen, container, menu, off).isEmpty());
    // While the admins are unknown the member gets nothing, even with no admin or owner in the
    // channel. Reading unset as empty would offer the restore too early.
    off.admins.reset();
    off.adminOrOwnerInChannel = false;
    EXPECT_TRUE(channelMenuItems(&screen, container, menu, off).isEmpty());  // admins not loaded yet
}

}  // namespace vantery::projects
