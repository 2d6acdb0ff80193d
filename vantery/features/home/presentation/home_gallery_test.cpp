// Renders the shell in light and dark at 600, 900 and 1400 px with one and with three
// organisations to PNG files under the build folder (gallery/), with the account menu
// open beside it, so a person can look at them.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/fake_time.h"
#include "vantery/core/media/motion_environment.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/home/application/connectivity_bar_controller.h"
#include "vantery/features/home/presentation/app_sidebar.h"
#include "vantery/features/home/presentation/connectivity_strip.h"
#include "vantery/features/home/presentation/home_shell.h"
#include "vantery/features/home/presentation/home_test_support.h"
#include "vantery/features/home/presentation/list_detail_split.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/features/home/presentation/top_bar.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

QWidget *sampleList(QWidget *parent, ShellAccount *account, int windowWidth) {
    auto *list = new QWidget(parent);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 12);
    auto *bar = new ShellAppBar(QStringLiteral("Channels"), list);
    bar->setLeading(accountPillLeadingOf(bar, account, windowWidth), accountPillLeadingWidthOf(windowWidth));
    bar->addAction(new ListPaneCollapseButton(bar));
    column->addWidget(bar);
    for (const char *name : {"# general", "# design", "# releases", "# random"}) {
        auto *row = new QLabel(QString::fromUtf8(name), list);
        row->setContentsMargins(16, 4, 16, 4);
        column->addWidget(row);
    }
    // The state is set on the widget by hand, since the test's connectivity controller isn't
    // passed to it; the caption belongs to the offline look.
    auto *needs =
        new NeedsConnection(new QPushButton(QStringLiteral("Invite people"), list), NeedsConnectionHint::caption, list);
    needs->setConnectivity(ConnectivityState::offline);
    column->addWidget(needs);
    // The stretch takes the spare height, so the rows stay packed under the app bar in a tall
    // pane.
    column->addStretch();
    return list;
}

// The right-hand pane, built only for widths that get a split. The title's font is changed on a
// copy and has to be set back to take effect.
QWidget *sampleDetail(QWidget *parent) {
    auto *detail = new QWidget(parent);
    auto *column = new QVBoxLayout(detail);
    column->setContentsMargins(24, 16, 24, 16);
    auto *title = new QLabel(QStringLiteral("# design"), detail);
    QFont f = title->font();
    f.setPixelSize(18);
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title);
    column->addWidget(new QLabel(QStringLiteral("Grace: the new palette is in."), detail));
    column->addStretch();
    return detail;
}

// Offline with two writes kept only in memory: the strip counts them.
TEST(HomeGallery, RendersTheStripOfAnOrganisationInMemory) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    // mkpath also creates missing parents and succeeds when the folder is already there, so either
    // test can run alone or second.
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        QWidget window;
        // Texts and theme go onto the window before the strip is built, so both are in place
        // whenever the strip looks them up through its parents.
        L10nScope::install(&window, {});
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        auto *column = new QVBoxLayout(&window);
        auto *strip = new ConnectivityStrip(&window);
        column->addWidget(strip);
        // The closing 2 is the number the label text below must repeat.
        strip->setState(ConnectivityBarState{ConnectivityBarKind::offline, 0, std::nullopt, 2});
        window.resize(900, 80);
        window.show();
        QCoreApplication::processEvents();
        auto *detail = strip->findChild<QLabel *>(QStringLiteral("connectivity-bar-memory-unsent"));
        // This has to be an assert: an expectation would carry on and dereference a null label.
        ASSERT_TRUE(detail);
        EXPECT_EQ(detail->text(), QStringLiteral("2 changes haven't been sent. They're kept only while the app is open."));
        const QString name = QStringLiteral("%1/strip_memory_unsent_%2.png").arg(dir, dark ? "dark" : "light");
        // The check covers only that the file was written; nothing compares the pixels.
        EXPECT_TRUE(window.grab().save(name)) << name.toStdString();
    }
}

TEST(HomeGallery, RendersTheShell) {
    // With animations off, a grab can't catch a transition halfway. The switch outlives this
    // window, so the end of the test turns it back on.
    setAnimationsDisabled(true);
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    // One store serves every pass, so whatever a split keeps in it is still there for the next
    // one.
    auto prefs = std::make_shared<MemoryPrefsStore>();
    for (const bool dark : {false, true}) {
        for (const int width : {600, 900, 1400}) {
            // Two themes, three widths and two organisation counts make 12 shell pictures; the
            // three-organisation passes add 6 with the menu.
            for (const int orgs : {1, 3}) {
                auto time = std::make_shared<test::FakeTime>();
                auto bar = std::make_shared<ConnectivityBarController>(time);
                if (orgs == 3) bar->setWrites({{}, {1, 2, 3}, false});
                // The account and the navigator are declared before the window because the shell
                // keeps plain pointers to both: locals die in reverse order, so the window and its
                // shell go first.
                test::FakeShellAccount account;
                account.memberships = test::sampleOrgs(orgs);
                account.current = account.memberships.first().orgId;
                // Indexes 1 and 2 exist only with three organisations, hence the condition.
                if (orgs == 3) {
                    account.badges.insert(account.memberships[1].orgId, {150, true});
                    account.badges.insert(account.memberships[2].orgId, {0, true});
                }
                test::FakeNavigator navigator;
                const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
                QWidget window;
                window.setObjectName(QStringLiteral("gallery"));
                // This must precede the shell, whose constructor already runs rebuild() and reads
                // labels and colours through its parents.
                L10nScope::install(&window, {});
                AppTheme::applyTo(&window, theme);
                window.setAutoFillBackground(true);
                auto *column = new QVBoxLayout(&window);
                column->setContentsMargins(0, 0, 0, 0);
                auto *content = new QWidget(&window);
                auto *contentRow = new QVBoxLayout(content);
                contentRow->setContentsMargins(0, 0, 0, 0);
                ListDetailSplit *split = nullptr;
                // The same limit is expected of the shell further down: 600 is narrow, 900 and
                // 1400 are wide. A narrow window shows the list alone and leaves `split` null.
                if (width >= 840) {
                    split =
                        new ListDetailSplit(QStringLiteral("conversations"), 320, sampleList(content, &account, width),
                                            sampleDetail(content), prefs, content);
                    contentRow->addWidget(split);
                } else {
                    contentRow->addWidget(sampleList(content, &account, width));
                }
                auto *shell = new HomeShell(&account, &navigator, content, bar, theme->appSeed().seed, &window);
                // A four-digit count, a small one and zero; a bottom bar destination draws no
                // badge for zero.
                shell->setBadges({1000, 3, 0});
                auto *frame = new AppFrame(shell, theme->appSeed().seed, &window);
                frame->setLocation(QStringLiteral("/conversations/c1"), true);
                frame->topBar()->meetingPill()->setCall(
                    MeetingPillCall{QStringLiteral("k1"), QStringLiteral("Standup")},
                    QStringLiteral("/conversations/c1"));
                column->addWidget(frame);
                // The shell was built before the window had this width, so its first layout may
                // have been chosen for another one.
                window.resize(width, 720);
                window.show();
                QCoreApplication::processEvents();
                // Clearing the override also runs rebuild(), which now measures the real window at
                // its final width. The second round of events then settles the layout before the
                // grab.
                shell->setWindowWidthOverride(std::nullopt);
                if (split) split->setWindowWidthOverride(std::nullopt);
                QCoreApplication::processEvents();
                EXPECT_EQ(shell->isWideLayout(), width >= 840);
                const QString name =
                    QStringLiteral("%1/shell_%2_%3_%4org.png").arg(dir, dark ? "dark" : "light").arg(width).arg(orgs);
                EXPECT_TRUE(window.grab().save(name)) << name.toStdString();
                if (orgs == 1) continue;
                // A fresh grab to paint on; the plain picture is already saved.
                QPixmap shot = window.grab();
                // The account menu, drawn under its pill into a second picture.
                QWidget *pill = window.findChild<QWidget *>(width >= 840 ? QStringLiteral("sidebar-header")
                                                                         : QStringLiteral("account-pill"));
                // If the pill is absent or hidden, the second file is still written, showing the
                // shell without a menu.
                if (pill && pill->isVisible()) {
                    AccountMenu *menu = showAccountMenu(pill, &account);
                    QCoreApplication::processEvents();
                    QPainter painter(&shot);
                    // The menu's position is in screen coordinates, while the picture starts at
                    // the window's own corner. The painter ends with this block, before the pixmap
                    // is saved.
                    const QPoint at = window.mapFromGlobal(menu->pos());
                    painter.drawPixmap(at, menu->grab());
                    menu->close();
                }
                // replace() edits in place, so it works on a copy: shell_dark_900_3org.png becomes
                // shell_dark_900_3org_menu.png.
                const QString menuName = QString(name).replace(QStringLiteral(".png"), QStringLiteral("_menu.png"));
                EXPECT_TRUE(shot.save(menuName)) << menuName.toStdString();
            }
        }
    }
    setAnimationsDisabled(false);
}

}  // namespace
}  // namespace vantery
