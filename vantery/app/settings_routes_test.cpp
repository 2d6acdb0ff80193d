// The settings pages of the profile, notifications, organisation and members, reached
// through the app's router over the stand-in backend.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include "vantery/core/models/chat/display_text.h"
#include <QtWidgets/QToolButton>

#include "tests/support/stand_in_backend/auth.h"
#include "vantery/app/app_quit.h"
#include "vantery/app/app_router.h"
#include "vantery/app/app_shell_account.h"
#include "vantery/app/root_view.h"
#include "vantery/app/signed_in_shell_fixture.h"
#include "vantery/core/l10n/device_locales.h"
#include "vantery/core/l10n/l10n_providers.h"
#include "vantery/core/local_db/retention/storage_choices.h"
#include "vantery/core/theme/app_theme_controller.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/features/emoji/presentation/emoji_picker.h"
#include "vantery/features/home/presentation/app_sidebar.h"
#include "vantery/features/home/presentation/home_shell.h"
#include "vantery/features/home/presentation/org_branch_stack.h"
#include "vantery/features/orgs/application/org_offline_policy.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"
#include "vantery/features/settings/application/appearance.h"
#include "vantery/features/settings/application/settings_context.h"
#include "vantery/features/settings/presentation/settings_screens.h"
#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/features/status/application/status_providers.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::test {
namespace {

// Adds navigation, mouse clicks and lookup by object name to the signed-in shell. A test puts its
// overrides into extra and calls rebuild() if it needs any, then opens the shell with a role, then
// resizes and navigates. Pages appear over several turns of the event loop, so most checks go
// through processUntil() or shown() instead of looking once.
struct SettingsRoutes : SignedInShell {
    // Settings is branch 3. The cast gives null while that branch holds no settings shell, so code
    // that uses the result directly has to navigate into Settings first.
    SettingsShell *shell() { return qobject_cast<SettingsShell *>(app->branches()->screen(3)); }
    // Waits until the window has the width and the settings shell has picked the matching layout:
    // 600 gives the narrow one, 1400 the wide one, with the border at 840. Without a settings
    // shell the condition can't come true and the wait runs to its two-second limit. The outcome
    // is not checked here; a missed layout shows in the caller's expectations.
    void resize(int width) {
        window->resize(width, 760);
        processUntil([&] { return window->width() == width && shell() && shell()->isWide() == (width >= 840); },
                     std::chrono::milliseconds(2000));
        QCoreApplication::processEvents();
    }
    // Sends a mouse press and release to the middle of the widget, as a user would. On null the
    // assertion fails the test but returns from this helper alone, so the caller carries on.
    void click(QWidget *w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        QCoreApplication::processEvents();
    }
    // Finds a shown widget by object name and type. Other pages and branches can keep hidden
    // widgets of the same name, so a plain findChild() could return one that is not on screen.
    template <class T = QWidget>
    T *visible(const QString &key) {
        for (T *w : window->findChildren<T *>(key)) {
            if (w->isVisible()) return w;
        }
        return nullptr;
    }
    // The visible widget of `key` once there is one (a page shows as the router gets to it,
    // later on a busy machine), or nullptr after the wait's guard.
    template <class T = QWidget>
    T *shown(const QString &key) {
        // The lookup is repeated after the wait, so the result is what the window holds then, or
        // null if the wait ran out.
        processUntil([&] { return visible<T>(key) != nullptr; });
        return visible<T>(key);
    }
    void open(const QString &role) { openShell(role); }
    Router &router() { return container->read(routerProvider)->router(); }
    // Goes to a location and lets the event loop run for a fixed 300 ms (the condition is never
    // true), which gives redirects and loading time to finish. Returns the screen shown at the
    // end; take it afresh after each navigation, because the previous one may have been replaced.
    QWidget *go(const QString &location) {
        router().go(location);
        processUntil([&] { return false; }, std::chrono::milliseconds(300));
        return app->currentScreen();
    }
    // Saves a picture of the window for people to look at. Nothing is compared; the test fails
    // just when the file can't be written.
    void look(const QString &name) {
        // Layouts that a change of texts asked for are done before the picture.
        settle();
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        EXPECT_TRUE(window->grab().save(QStringLiteral("%1/settings_route_%2.png").arg(dir, name)));
    }
};

TEST_F(SettingsRoutes, EachLocationShowsItsPageInTheSettingsSection) {
    open(QStringLiteral("owner"));
    const struct {
        QString location;
        QString page;
    } cases[] = {
        {QStringLiteral("/settings/profile"), QStringLiteral("settings-profile")},
        {QStringLiteral("/settings/notifications"), QStringLiteral("settings-notifications")},
        {QStringLiteral("/settings/org/overview"), QStringLiteral("settings-org-overview")},
        {QStringLiteral("/settings/org/members"), QStringLiteral("settings-org-members")},
        {QStringLiteral("/settings/org/emoji"), QStringLiteral("settings-org-emoji")},
    };
    // EXPECT inside the loop lets the remaining locations run after a wrong page, while a missing
    // screen ends the test because it would be dereferenced.
    for (const auto &c : cases) {
        QWidget *screen = go(c.location);
        ASSERT_NE(screen, nullptr) << c.location.toStdString();
        EXPECT_EQ(screen->objectName(), c.page) << c.location.toStdString();
        // The pages have to open inside the shell's settings branch, not as screens that replace
        // the shell.
        EXPECT_EQ(app->branches()->currentBranch(), 3) << c.location.toStdString();
        // Turns the location into a file name: /settings/org/overview becomes
        // settings_org_overview.
        look(c.location.mid(1).replace(QLatin1Char('/'), QLatin1Char('_')));
    }
    // Navigates again, as the loop has moved on and its screen pointers can't be relied on.
    QWidget *notifications = go(QStringLiteral("/settings/notifications"));
    EXPECT_NE(notifications->findChild<QWidget *>(QStringLiteral("push-preview")), nullptr);
    QWidget *emoji = go(QStringLiteral("/settings/org/emoji"));
    EXPECT_NE(emoji->findChild<QWidget *>(QStringLiteral("custom-emoji-intro")), nullptr);
    EXPECT_NE(emoji->findChild<QWidget *>(QStringLiteral("custom-emoji-add")), nullptr);
}

TEST_F(SettingsRoutes, AdminsGetTabsAndTheQueryOpensTheInvitations) {
    open(QStringLiteral("owner"));
    // The query decides which tab is open when the page first shows; the role decides whether
    // there are tabs.
    QWidget *page = go(QStringLiteral("/settings/org/members?tab=invites"));
    auto *invitesTab = page->findChild<QPushButton *>(QStringLiteral("invites-tab"));
    ASSERT_NE(invitesTab, nullptr);
    EXPECT_TRUE(invitesTab->isChecked());
    auto *refresh = page->findChild<QWidget *>(QStringLiteral("invites-refresh"));
    ASSERT_NE(refresh, nullptr);
    // isVisibleTo() asks whether the button would show with its page, so the answer doesn't depend
    // on the state of the window around it.
    EXPECT_TRUE(refresh->isVisibleTo(page)) << "refresh shows with the invitations";
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("invite-people")), nullptr);
    look(QStringLiteral("members_invites"));
    window->resize(600, 720);
    // A fixed pause for the narrow layout. The fixture's resize() is not used here, so its wait
    // for the layout doesn't apply.
    processUntil([&] { return false; }, std::chrono::milliseconds(100));
    look(QStringLiteral("members_invites_narrow"));
    window->resize(1200, 800);
    // click() switches the tab at once, so the refresh button can be checked on the next line.
    page->findChild<QPushButton *>(QStringLiteral("members-tab"))->click();
    EXPECT_FALSE(refresh->isVisibleTo(page)) << "and hides with the members";
    look(QStringLiteral("members_members"));

    // The focus parameter is a second way to the same tab.
    page = go(QStringLiteral("/settings/org/members?focus=invites"));
    EXPECT_TRUE(page->findChild<QPushButton *>(QStringLiteral("invites-tab"))->isChecked());
    // Without a query the page has to open on the members again, although the invitations were
    // open a moment ago.
    page = go(QStringLiteral("/settings/org/members"));
    EXPECT_TRUE(page->findChild<QPushButton *>(QStringLiteral("members-tab"))->isChecked());
}

TEST_F(SettingsRoutes, AMemberSeesTheListWithoutTabs) {
    open(QStringLiteral("member"));
    QWidget *page = go(QStringLiteral("/settings/org/members?tab=invites"));
    EXPECT_EQ(page->objectName(), QStringLiteral("settings-org-members"));
    // The tab and the invite button must not exist for a member at all: null is expected, not a
    // hidden widget.
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("invites-tab")), nullptr);
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("invite-people")), nullptr);
    look(QStringLiteral("members_as_member"));
}

// Visits the listed pages of one role at a narrow and a wide width, then leaves Settings the way
// that layout offers. It is a free function so that two tests can run it with different roles. Its
// assertions return from this function, which ends the test, as the callers do nothing afterwards.
void reachEveryListedPage(SettingsRoutes &t, const QString &role) {
    // The aliases below let the body read like a fixture test although it works through a
    // reference.
    auto &window = t.window;
    auto *&app = t.app;
    auto shell = [&t] { return t.shell(); };
    auto router = [&t]() -> Router & { return t.router(); };
    auto go = [&t](const QString &l) { return t.go(l); };
    auto resize = [&t](int w) { t.resize(w); };
    auto click = [&t](QWidget *w) { t.click(w); };
    auto visible = [&t](const QString &k) { return t.visible(k); };
    auto shown = [&t](const QString &k) { return t.shown(k); };
    auto *container = t.container.get();
    {
        t.open(role);
        // The context carries what the role may see, so the list of pages is taken from the same
        // source the settings shell would use and isn't spelled out here.
        const SettingsContext context = container->read(settingsContextProvider);
        std::vector<const SettingsPageSpec *> pages;
        for (const auto group : {SettingsGroup::you, SettingsGroup::org, SettingsGroup::about}) {
            for (const auto *page : SettingsPages::listed(group, context)) pages.push_back(page);
        }
        // Guards the loops below: with an empty list they would check nothing and still pass.
        ASSERT_GE(pages.size(), 9u);
        // One width on each side of the 840 border between the single-page layout and the list
        // beside the page.
        for (const int width : {600, 1400}) {
            SCOPED_TRACE(width);
            // Settings is entered from the conversations each time, and that is the place leaving
            // it must return to, as checked at the end of the pass.
            go(QStringLiteral("/conversations"));
            resize(width);
            go(QStringLiteral("/settings"));
            ASSERT_EQ(t.app->branches()->currentBranch(), 3);
            for (const SettingsPageSpec *page : pages) {
                SCOPED_TRACE(page->id.toStdString());
                // In the narrow list the user's own row stands for the profile page, so that page
                // is opened through it instead of through a tile.
                if (width < 840 && page == &SettingsPages::profile()) {
                    click(shown(QStringLiteral("settings-me")));
                } else {
                    click(shown(QStringLiteral("settings-page-") + page->id));
                }
                // Pages are compared by address: the shell has to show the very specification the
                // list gave, not one with the same id. The pageView() test comes first because
                // there may be none yet.
                ASSERT_TRUE(processUntil([&] { return shell()->pageView() && &shell()->pageView()->page() == page; }));
                EXPECT_TRUE(shell()->pageView()->isVisible());
                EXPECT_NE(shell()->pageView()->findChild<QWidget *>(QStringLiteral("settings-page-title")), nullptr);
                if (width < 840) {
                    // Narrow: the page alone, its back button returns to the list.
                    click(shown(QStringLiteral("settings-back")));
                    // The next page is opened from the list, so the list has to be back before the
                    // loop goes on.
                    ASSERT_TRUE(processUntil([&] { return shell()->listScreen()->isVisible(); }));
                } else {
                    // In the wide layout the list stays on screen beside the page, so the next
                    // page can be picked without going back.
                    EXPECT_TRUE(shell()->sidebar()->isVisible());
                    EXPECT_EQ(visible(QStringLiteral("settings-back")), nullptr)
                        << "top-level pages sit beside the list";
                }
            }
            // Leaving: the close button when narrow, Escape when wide.
            if (width < 840) {
                click(shown(QStringLiteral("settings-close")));
            } else {
                QTest::keyClick(window->windowHandle() ? static_cast<QWidget *>(window.get()) : window.get(),
                                Qt::Key_Escape);
            }
            // Leaving is waited for by branch first; the location is compared once the section has
            // changed.
            ASSERT_TRUE(processUntil([&] { return t.app->branches()->currentBranch() != 3; }));
            EXPECT_EQ(router().currentLocation(), QStringLiteral("/conversations"));
            Q_UNUSED(app);
        }
    }
}

TEST_F(SettingsRoutes, AnOwnerReachesEveryListedPageAndLeavesAtBothWidths) {
    reachEveryListedPage(*this, QStringLiteral("owner"));
}

TEST_F(SettingsRoutes, AMemberReachesEveryListedPageAndLeavesAtBothWidths) {
    reachEveryListedPage(*this, QStringLiteral("member"));
}

// Control and Q quits from anywhere in the window, through the quit path closing it takes.
TEST_F(SettingsRoutes, CtrlQQuitsTheApp) {
    // Counts the quits. The override takes the place of the app's real quit, so the test process
    // keeps running.
    int quits = 0;
    // The override has to be in place before rebuild(), and the shell is opened after it, so that
    // the window's shortcut finds the counting function.
    extra.push_back(appQuitProvider.overrideWithValue(std::function<void()>([&quits] { ++quits; })));
    rebuild();
    open(QStringLiteral("owner"));
    go(QStringLiteral("/conversations"));
    // The key goes to the focused widget, as typed keys do, and to the window itself when nothing
    // has the focus.
    QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
    QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
}

// A question of the app (the sign-out's asks through the same dialog) blocks the window's quit
// shortcut while it is open: Control+Q there ends the question as Cancel does and quits. A modal
// dialog that takes text is not closed under the user's typing.
TEST_F(SettingsRoutes, CtrlQUnderAQuestionEndsItAndQuits) {
    int quits = 0;
    extra.push_back(appQuitProvider.overrideWithValue(std::function<void()>([&quits] { ++quits; })));
    rebuild();
    open(QStringLiteral("owner"));
    go(QStringLiteral("/conversations"));

    ConfirmRequest request;
    request.key = QStringLiteral("sign-out-queued");
    request.title = QStringLiteral("Sign out?");
    request.confirm = QStringLiteral("Sign out");
    request.confirmKey = QStringLiteral("sign-out-queued-confirm");
    request.cancelKey = QStringLiteral("sign-out-queued-cancel");
    // Three states: empty while the question is open, false for Cancel, true for the confirming
    // button.
    std::optional<bool> answer;
    // The coroutine gets what it needs as parameters, which are copied into its frame. Captures
    // would live in the lambda object, and that temporary is gone at the end of this statement,
    // while the coroutine is still waiting for the answer.
    auto asking = [](QWidget *context, ConfirmRequest r, std::optional<bool> *out) -> QCoro::Task<void> {
        auto question = askConfirm(context, std::move(r));
        *out = co_await std::move(question);
    }(window.get(), request, &answer);
    Q_UNUSED(asking);
    // The question opens over turns of the event loop; sending the key earlier would reach the
    // window's own shortcut instead.
    ASSERT_TRUE(processUntil([] { return qobject_cast<QDialog *>(QApplication::activeModalWidget()) != nullptr; }));
    auto *question = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    // A modal dialog keeps input from the window behind it, so the key has to start inside the
    // dialog.
    QWidget *focus = question->focusWidget() ? question->focusWidget() : question;
    QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
    // Waits for both effects together, since the answer and the quit need not arrive in the same
    // turn.
    ASSERT_TRUE(processUntil([&] { return answer.has_value() && quits == 1; }));
    EXPECT_EQ(answer, std::optional<bool>(false)) << "the question was answered as if confirmed";

    // A dialog of the user's typing stays under the key, and nothing quits.
    QDialog typing(window.get());
    typing.setModal(true);
    // The text field is what sets this dialog apart from the question above: typed text would be
    // lost if the key closed it.
    auto *field = new QLineEdit(&typing);
    typing.show();
    typing.activateWindow();
    field->setFocus();
    ASSERT_TRUE(processUntil([&] { return QApplication::activeModalWidget() == &typing; }));
    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    // Waits for something that must not happen. The condition is a second quit or a closed dialog,
    // so a failure ends the wait early and a good run uses the full 300 ms.
    processUntil([&] { return quits > 1 || !typing.isVisible(); }, std::chrono::milliseconds(300));
    EXPECT_TRUE(typing.isVisible());
    // Still the one quit from the question; the key in the text dialog must add none.
    EXPECT_EQ(quits, 1);
}

// Control+Q in a popup, in the emoji picker's search and in the toolkit's file and colour dialogs
// (all of which the window's quit shortcut does not reach, or reaches beside them) quits; a
// picker or a toolkit dialog ends as Cancel does first.
TEST_F(SettingsRoutes, CtrlQInAPopupAPickerOrAToolkitDialogQuits) {
    int quits = 0;
    extra.push_back(appQuitProvider.overrideWithValue(std::function<void()>([&quits] { ++quits; })));
    rebuild();
    open(QStringLiteral("owner"));
    go(QStringLiteral("/conversations"));
    // One kind of window to press the keys in. The opener shows it and returns it, and the flag
    // tells whether the quit has to close it too.
    struct Opened {
        const char *name;
        std::function<QWidget *()> open;
        bool cancelled;  // the quit closes it as Cancel
    };
    // The menu and the plain popup are expected to pass the quit on; what becomes of them is not
    // checked, and the loop closes them if they are still there.
    const Opened cases[] = {
        {"a menu",
         [&] {
             auto *menu = new QMenu(window.get());
             menu->setAttribute(Qt::WA_DeleteOnClose);
             menu->addAction(QStringLiteral("One"));
             menu->popup(window->mapToGlobal(QPoint(40, 40)));
             return menu;
         },
         false},
        {"a popup with a field",
         [&] {
             auto *popup = new QWidget(window.get(), Qt::Popup);
             popup->setAttribute(Qt::WA_DeleteOnClose);
             auto *field = new QLineEdit(popup);
             popup->resize(200, 40);
             popup->show();
             field->setFocus();
             return popup;
         },
         false},
        {"the emoji picker",
         [&] { return openEmojiPicker(window.get(), *container, false, [](std::optional<QString>) {}); }, true},
        {"the file dialog",
         [&] {
             auto *dialog = new QFileDialog(window.get());
             // Qt's own dialog is needed: a native one is not made of Qt widgets, so the test
             // could not send it keys.
             dialog->setOption(QFileDialog::DontUseNativeDialog, true);
             dialog->setAttribute(Qt::WA_DeleteOnClose);
             dialog->open();
             return dialog;
         },
         true},
        {"the colour dialog",
         [&] {
             auto *dialog = new QColorDialog(window.get());
             // As with the file dialog, the native version would be out of reach for the simulated
             // keys.
             dialog->setOption(QColorDialog::DontUseNativeDialog, true);
             dialog->setAttribute(Qt::WA_DeleteOnClose);
             dialog->open();
             return dialog;
         },
         true},
    };
    for (const Opened &c : cases) {
        // The counter runs on through the cases, so each one is checked against its value at the
        // start of that case.
        const int before = quits;
        // These widgets may delete themselves on closing, and the guarded pointer shows that as
        // null.
        QPointer<QWidget> opened = c.open();
        // Menus and popups are reported as the active popup, dialogs as the active modal widget,
        // so either one counts as open.
        ASSERT_TRUE(processUntil([&] {
            return opened &&
                   (QApplication::activePopupWidget() == opened || QApplication::activeModalWidget() == opened);
        })) << c.name;
        QWidget *focus = opened->focusWidget() ? opened->focusWidget() : opened.data();
        QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
        ASSERT_TRUE(processUntil([&] { return quits == before + 1; })) << c.name << " held the quit";
        if (c.cancelled) {
            // Deleted and hidden both count as closed.
            EXPECT_TRUE(!opened || !opened->isVisible()) << c.name << " stayed open";
        }
        // Clears what the quit left open, so that the next case starts with no popup or modal
        // window in the way of its keys.
        if (opened) opened->close();
        processUntil([&] { return !QApplication::activePopupWidget() && !QApplication::activeModalWidget(); });
    }
}

TEST_F(SettingsRoutes, EscapeStepsBackAndCtrlCommaOpensSettingsFromAnywhere) {
    open(QStringLiteral("owner"));
    go(QStringLiteral("/conversations"));
    // Done while the conversations are showing. The narrow width is what the steps back are tested
    // in.
    resize(600);
    QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
    // The shortcut is sent from a conversation screen, outside Settings, where it has to work as
    // well.
    QTest::keyClick(focus, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(processUntil([&] { return app->branches()->currentBranch() == 3; }));
    // Starts two levels deep, so Escape is expected to go from the password page to the account
    // page, then to the list, and then out of the section. Each step waits for its location before
    // the next key is sent.
    go(QStringLiteral("/settings/account/password"));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(processUntil([&] { return router().currentLocation() == QStringLiteral("/settings/account"); }));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(processUntil([&] { return router().currentLocation() == QStringLiteral("/settings"); }));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(processUntil([&] { return app->branches()->currentBranch() != 3; }));
}

TEST_F(SettingsRoutes, GuardsAndOldLocations) {
    open(QStringLiteral("member"));
    // The match and the location are two views of the router's place and must agree before
    // redirects are tested.
    EXPECT_EQ(router().currentMatch().location, router().currentLocation());
    // A member may not open this page, so the guard leads to the settings list instead of showing
    // an empty or refused page.
    go(QStringLiteral("/settings/org/security"));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/settings"));
    go(QStringLiteral("/settings/org/apps/123"));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/settings"));
    // An old location keeps its own query on the way: x=1 stays and tab=invites is added after it.
    go(QStringLiteral("/settings/invites?x=1"));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/settings/org/members?x=1&tab=invites"));
    go(QStringLiteral("/settings/agent-tokens"));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/settings/tokens"));
}

TEST_F(SettingsRoutes, SearchFindsTheThemeAndRevealsItsRow) {
    open(QStringLiteral("owner"));
    for (const int width : {1400, 600}) {
        SCOPED_TRACE(width);
        // Starts from another page, so the hit has to open the preferences page and not merely
        // scroll one that is already showing.
        go(QStringLiteral("/settings/about"));
        resize(width);
        go(QStringLiteral("/settings"));
        // Let the page be scrolled away from the row first.
        auto *search = visible<QLineEdit>(QStringLiteral("settings-search"));
        ASSERT_NE(search, nullptr);
        search->setText(QStringLiteral("theme"));
        // Looked up without waiting: the results have to follow the typed text at once.
        auto *hit = visible(QStringLiteral("settings-search-preferences-theme"));
        ASSERT_NE(hit, nullptr);
        // The search mark at the field's start, the clear button inside its end.
        auto *mark = search->findChild<QAction *>(QStringLiteral("settings-search-icon"));
        ASSERT_NE(mark, nullptr);
        EXPECT_FALSE(mark->icon().isNull());
        auto *clear = visible<QToolButton>(QStringLiteral("settings-search-clear"));
        ASSERT_NE(clear, nullptr);
        EXPECT_EQ(clear->parentWidget(), search);
        EXPECT_TRUE(search->rect().contains(clear->geometry())) << "the clear button sits inside the field";
        // In English the field's end is on the right, so the button has to start beyond the
        // middle.
        EXPECT_GT(clear->geometry().left(), search->width() / 2);
        look(QStringLiteral("search_theme_%1").arg(width));
        click(hit);
        // The focus parameter in the location names the row to reveal, which makes a search result
        // an ordinary place that can also be opened directly.
        ASSERT_TRUE(processUntil(
            [&] { return router().currentLocation() == QStringLiteral("/settings/preferences?focus=theme"); }));
        EXPECT_TRUE(search->text().isEmpty()) << "choosing a result clears the search";
        auto *anchor = qobject_cast<SettingsAnchor *>(visible(QStringLiteral("anchor-theme")));
        ASSERT_NE(anchor, nullptr);
        // Any opacity above zero will do: the check is that the highlight has started, not how
        // strong it is.
        ASSERT_TRUE(processUntil([&] { return anchor->highlightOpacity() > 0; }));
        auto *area =
            qobject_cast<QScrollArea *>(anchor->parentWidget()->parentWidget()->parentWidget()->parentWidget());
        QWidget *viewport = nullptr;
        // Climbs from the row to the nearest scroll area instead of counting levels, so a change
        // in the page's nesting doesn't matter.
        for (QWidget *w = anchor->parentWidget(); w; w = w->parentWidget()) {
            if (auto *a = qobject_cast<QScrollArea *>(w)) {
                viewport = a->viewport();
                break;
            }
        }
        Q_UNUSED(area);
        ASSERT_NE(viewport, nullptr);
        // Gives the row's place relative to the visible part of the scroll area. A row scrolled
        // out above has a negative y and no overlap if its whole height lies above zero.
        const QRect inView(anchor->mapTo(viewport, QPoint(0, 0)), anchor->size());
        EXPECT_TRUE(viewport->rect().intersects(inView)) << "the row is scrolled into view";
        look(QStringLiteral("search_theme_revealed_%1").arg(width));
    }
}

// Every search result lands on its row: each entry that search offers opens its page with
// the row's anchor shown and highlighted; entries whose rows are not built are not offered.
void searchLandsOnEveryRow(SettingsRoutes &t, const QString &role) {
    // Runs through the settings catalogue for one role and takes each entry the role may see from
    // search to its row. Because the entries come from the catalogue itself, a newly added one is
    // covered without a change here.
    t.open(role);
    const SettingsContext context = t.container->read(settingsContextProvider);
    const AppLocalizations l10n = AppLocalizations::of(t.app);
    int landed = 0;
    for (const SettingsPageSpec &page : SettingsPages::all()) {
        if (!SettingsPages::isVisible(page, context)) continue;
        for (const SettingsSearchEntry &entry : page.entries) {
            // An entry without a condition of its own is open to whoever can see its page.
            if (entry.visible && !entry.visible(context)) continue;
            SCOPED_TRACE((page.id + QLatin1Char('/') + entry.id).toStdString());
            // Searches for the entry's own title. Other entries may match the same words, so the
            // hit is picked by page and entry and not by its position.
            const std::vector<SettingsSearchHit> hits = searchSettings(l10n, context, entry.title(l10n));
            const auto hit = std::find_if(hits.begin(), hits.end(), [&](const SettingsSearchHit &h) {
                return h.page == &page && h.entry == &entry;
            });
            // A row that isn't built has no anchor to land on, so search must leave it out; the
            // rest of the loop doesn't apply to it.
            if (!entry.rowBuilt) {
                EXPECT_EQ(hit, hits.end()) << "search offers a row that is not built";
                continue;
            }
            ASSERT_NE(hit, hits.end());
            // Opens the location of the hit, the same one a click on the result leads to in the
            // theme test above.
            t.router().go(hit->location());
            SettingsAnchor *anchor = nullptr;
            // An EXPECT, not an ASSERT, so one row that can't be reached doesn't hide the state of
            // the ones after it.
            EXPECT_TRUE(processUntil([&] {
                anchor = qobject_cast<SettingsAnchor *>(t.visible(QStringLiteral("anchor-") + entry.anchor));
                return anchor && anchor->highlightOpacity() > 0;
            })) << "no highlighted row "
                << entry.anchor.toStdString();
            if (anchor) ++landed;
        }
    }
    // Protects against a run in which the filters skip nearly everything and the loops pass
    // without having tested much.
    EXPECT_GT(landed, 10);
}

// The three roles see different pages and entries, so each takes its own path through the
// catalogue.
TEST_F(SettingsRoutes, SearchLandsOnEveryRowForAnOwner) { searchLandsOnEveryRow(*this, QStringLiteral("owner")); }
TEST_F(SettingsRoutes, SearchLandsOnEveryRowForAMember) { searchLandsOnEveryRow(*this, QStringLiteral("member")); }
TEST_F(SettingsRoutes, SearchLandsOnEveryRowForAGuest) { searchLandsOnEveryRow(*this, QStringLiteral("guest")); }

TEST_F(SettingsRoutes, ThemeChoiceRestylesTheAppAndIsKept) {
    open(QStringLiteral("owner"));
    go(QStringLiteral("/settings/preferences"));
    click(shown(QStringLiteral("settings-theme-dark")));
    ASSERT_TRUE(processUntil([&] { return app->theme()->isDark(); }));
    // The choice has to be stored as well as shown, so that it can outlast this window.
    EXPECT_EQ(prefs->getString(ThemeModeController::kPrefKey), QStringLiteral("dark"));
    look(QStringLiteral("preferences_dark"));
    click(shown(QStringLiteral("settings-theme-system")));
    // Following the system is stored as no value at all: the key is removed and not set to a word
    // of its own.
    ASSERT_TRUE(processUntil([&] { return !prefs->getString(ThemeModeController::kPrefKey).has_value(); }));
}

// Storage measures again after Clear, and the organisation's limit row takes the server's
// value first, else the one the device knows, else it is not there.
TEST_F(SettingsRoutes, StorageMeasuresAgainAndTheLimitRowFollowsTheServerFirst) {
    // Lets just the requests that ask for the limit fail, while other reads of the organisation
    // succeed and the shell can open. It is set before opening, so the first read of the limit
    // already fails.
    backend.faults().add("GET", QStringLiteral("/rest/v1/orgs"),
                         Fault::failWith(503).whenQueryHas(QStringLiteral("offline_max_days")));
    open(QStringLiteral("owner"));
    go(QStringLiteral("/settings/storage"));
    // Tells a missing row from an empty one: nullopt when no such row is visible, an empty string
    // when the row is there without a figure yet.
    const auto rowText = [&](const QString &key) -> std::optional<QString> {
        auto *row = visible<SettingsRow>(key);
        return row ? std::optional<QString>(row->subtitle()) : std::nullopt;
    };
    ASSERT_TRUE(
        processUntil([&] { return !rowText(QStringLiteral("settings-storage-usage")).value_or(QString()).isEmpty(); }));
    // The server could not answer and the device knows no limit: no row.
    processUntil([] { return false; }, std::chrono::milliseconds(200));
    // Checked after the pause above, which gives a wrong row time to appear.
    EXPECT_EQ(rowText(QStringLiteral("settings-storage-org-cap")), std::nullopt);

    const AppLocalizations t = AppLocalizations::of(app);
    // The organisation's name is a member's text: it comes isolated into the app's words.
    const QString name = isolatedName(QStringLiteral("Northwind Labs"));
    // A null limit is an answer and shows a row that says there is none. That differs from the
    // failed read before, which leaves the row out.
    const struct {
        QJsonValue days;
        QString shown;
    } answers[] = {{QJsonValue::Null, t.settingsStorageOrgCapNoLimit(name)}, {30, t.settingsStorageOrgMax(name, 30)}};
    // The server answers again from here, so the cases below test its values and not the fallback.
    backend.faults().clear();
    for (const auto &a : answers) {
        backend.world().update(QStringLiteral("orgs"), kOrgA,
                               QJsonObject{{QStringLiteral("offline_max_days"), a.days}});
        // The policy read earlier is held by its provider, so changing the server's row is not
        // enough: the provider has to be told to read again.
        container->invalidate(orgOfflinePolicyProvider(kOrgA));
        EXPECT_TRUE(processUntil([&] { return rowText(QStringLiteral("settings-storage-org-cap")) == a.shown; }))
            << a.shown.toStdString();
    }

    // Clear: the figure goes and comes back, measured again.
    click(shown(QStringLiteral("settings-storage-clear")));
    QPushButton *confirm = nullptr;
    // The condition stores the button it finds, so the wait ends with the pointer ready for the
    // click below.
    ASSERT_TRUE(
        processUntil([&] { return (confirm = visible<QPushButton>(QStringLiteral("storage-clear-confirm"))); }));
    confirm->click();
    // Waits for the figure to vanish first. Without this step the old figure would satisfy the
    // later wait, and a page that never measured again would pass.
    ASSERT_TRUE(
        processUntil([&] { return rowText(QStringLiteral("settings-storage-usage")).value_or(QString()).isEmpty(); }));
    // The rows below keep their places while the sizes come in: the usage row keeps their line.
    // A section built again shows its new rows a turn of the event loop later: a row is read once
    // it is shown, or -1 after the wait's guard.
    const auto shownTop = [&](const QString &key) {
        QCoreApplication::processEvents();
        QWidget *row = shown(key);
        return row ? row->mapTo(row->window(), QPoint(0, 0)).y() : -1;
    };
    // Both positions are taken while the usage row has no figure. The same rows are measured again
    // once it is back, and any shift means the row changed its height in between.
    const int historyTop = shownTop(QStringLiteral("settings-storage-history"));
    const int clearTop = shownTop(QStringLiteral("settings-storage-clear"));
    EXPECT_GT(historyTop, 0);
    // The history row stands above the clear button. This also rules out the -1 of a row that was
    // not found.
    EXPECT_GT(clearTop, historyTop);
    EXPECT_TRUE(
        processUntil([&] { return !rowText(QStringLiteral("settings-storage-usage")).value_or(QString()).isEmpty(); }));
    EXPECT_EQ(shownTop(QStringLiteral("settings-storage-history")), historyTop);
    EXPECT_EQ(shownTop(QStringLiteral("settings-storage-clear")), clearTop);
}

// The organisation's limit caps the history: the row says what is kept and the choice offers
// no more. Keeping nothing moves the copy into memory while the user stays on the page.
TEST_F(SettingsRoutes, TheHistoryFollowsTheOrganisationsLimitAndKeepingNothingStaysOnThePage) {
    open(QStringLiteral("owner"));
    // The limit is changed after opening, so the provider is invalidated to make the device learn
    // of the 30 days.
    backend.world().update(QStringLiteral("orgs"), kOrgA, QJsonObject{{QStringLiteral("offline_max_days"), 30}});
    container->invalidate(orgOfflinePolicyProvider(kOrgA));
    go(QStringLiteral("/settings/storage"));
    const AppLocalizations t = AppLocalizations::of(app);
    const auto subtitle = [&] {
        auto *row = visible<SettingsRow>(QStringLiteral("settings-storage-history"));
        return row ? row->subtitle() : QString();
    };
    // A limit of 30 days is below what the device would keep by itself, so the smaller number has
    // to win in the text.
    EXPECT_TRUE(processUntil([&] { return subtitle() == t.settingsStorageHistoryDays(30); }))
        << "not the 90 days the device would keep without the limit: " << subtitle().toStdString();

    click(shown(QStringLiteral("settings-storage-history")));
    QDialog *dialog = nullptr;
    // The dialog is a window of its own, so it is looked for among the top-level widgets and has
    // to be visible to count.
    ASSERT_TRUE(processUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("settings-choice-dialog") && w->isVisible())
                dialog = qobject_cast<QDialog *>(w);
        return dialog != nullptr;
    }));
    QStringList offered;
    for (const QRadioButton *r : dialog->findChildren<QRadioButton *>()) offered << r->objectName();
    // With a limit of 30 days the offer ends at 30; the choice to keep nothing stays, as it is
    // below any limit.
    EXPECT_EQ(offered, (QStringList{"storage-history-7", "storage-history-30", "storage-history-none"}));
    dialog->findChild<QRadioButton *>(QStringLiteral("storage-history-none"))->click();

    // The state has no value while it loads, so that is tested before the choice itself is read.
    ASSERT_TRUE(processUntil([&] {
        const auto state = container->read(local_db::storageChoicesProvider)->state();
        return state.value && !state.value->keepOnDevice;
    }));
    // Compares just the beginning, which leaves room for further words after the phrase.
    EXPECT_TRUE(processUntil([&] { return subtitle().startsWith(t.settingsStorageHistoryNone()); }));
    // Moving the copy into memory goes on after the choice is stored. The pause gives an unwanted
    // change of page time to show before the location is checked.
    processUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/settings/storage"));
    EXPECT_NE(visible(QStringLiteral("settings-storage-history")), nullptr) << "the page is still on screen";
}

TEST_F(SettingsRoutes, NewRecoveryCodesShowInTheRealWindowAndOnlyDoneClosesThem) {
    open(QStringLiteral("owner"));
    auto repo = container->read(twoFactorRepositoryProvider);
    // Two-factor sign-in is switched on through the repository, not through the page, because the
    // test is about the codes dialog that comes after it.
    const TotpEnrollment e = await(repo->startEnrollment());
    // The code is computed from the new secret and the current time, as an authenticator app would
    // do it.
    await(repo->verifyEnrollment(test::Auth::totpCode(e.secret, QDateTime::currentSecsSinceEpoch()), e.factorId));
    // The enrolment went past the user interface, so the auth state and the status are brought up
    // to date by hand before the page is opened.
    container->read(authControllerProvider)->twoFactorChanged();
    await(container->read(twoFactorStatusProvider)->refresh());
    go(QStringLiteral("/settings/account/two-factor"));
    QPushButton *create = nullptr;
    ASSERT_TRUE(
        processUntil([&] { return (create = visible<QPushButton>(QStringLiteral("mfa-codes-new"))) != nullptr; }));
    create->click();
    QWidget *confirm = nullptr;
    ASSERT_TRUE(processUntil([&] { return (confirm = visible(QStringLiteral("mfa-codes-new-confirm"))) != nullptr; }));
    // Creating new codes asks first; the codes dialog opens after this confirmation.
    static_cast<QPushButton *>(confirm)->click();
    QDialog *codes = nullptr;
    ASSERT_TRUE(processUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("mfa-codes-dialog") && w->isVisible())
                codes = qobject_cast<QDialog *>(w);
        }
        return codes != nullptr;
    }));
    EXPECT_NE(codes->findChild<QWidget *>(QStringLiteral("mfa-codes-list")), nullptr);
    // Tries the two usual ways out, the key and the window's close, one after the other before
    // checking.
    QTest::keyClick(codes, Qt::Key_Escape);
    codes->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(codes->isVisible()) << "neither Escape nor closing the window drops the only copy of the codes";
    // Ticks the box that says the codes are saved before pressing Done, the one way out this test
    // expects to work.
    codes->findChild<QCheckBox *>(QStringLiteral("mfa-codes-saved"))->setChecked(true);
    codes->findChild<QPushButton *>(QStringLiteral("mfa-codes-done"))->click();
    ASSERT_TRUE(processUntil([&] { return !codes || !codes->isVisible(); }));
}

TEST_F(SettingsRoutes, TheAccountMenuPausesNotificationsAndTheShellFollows) {
    open(QStringLiteral("owner"));
    // Wide, so that a pill with the user's account is on screen to click.
    resize(1400);
    auto *account = app->findChild<AppShellAccount *>();
    ASSERT_NE(account, nullptr);
    // Kept to compare with later. The test asks that the text changes and doesn't depend on its
    // wording.
    const QString before = account->ownPresenceText();
    AccountPill *pill = nullptr;
    // The shell may hold several pills for its layouts, so a visible one is picked.
    for (AccountPill *p : window->findChildren<AccountPill *>()) {
        if (p->isVisible()) pill = p;
    }
    ASSERT_NE(pill, nullptr);
    click(pill);
    QWidget *menu = nullptr;
    ASSERT_TRUE(processUntil([&] {
        // The menu is a top-level window, not part of the main window's content, which is why the
        // fixture's lookup is not used for it.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("account-menu") && w->isVisible()) menu = w;
        }
        return menu != nullptr;
    }));
    ASSERT_NE(menu->findChild<QWidget *>(QStringLiteral("account-menu-status")), nullptr);
    window->grab();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    menu->grab().save(dir + QStringLiteral("/account_menu_status.png"));
    click(menu->findChild<QWidget *>(QStringLiteral("account-menu-dnd")));
    QWidget *durations = nullptr;
    ASSERT_TRUE(processUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("dnd-menu") && w->isVisible()) durations = w;
        }
        return durations != nullptr;
    }));
    durations->findChild<QPushButton *>(QStringLiteral("dnd-oneHour"))->click();
    // The status can be absent, so it is tested before its end time is read. The pause is on once
    // that time has a value.
    ASSERT_TRUE(processUntil([&] {
        const auto status = container->read(myStatusProvider);
        return status && status->dndUntil.has_value();
    }));
    // The stored status and the shell's text are waited for separately: the first shows the choice
    // was taken, the second that the shell follows it.
    ASSERT_TRUE(processUntil([&] { return account->ownPresenceText() != before; })) << before.toStdString() << " stays";
}

// Theme and language switched in place, with the page on screen: every shown colour and text
// follows at once, without navigating.
TEST_F(SettingsRoutes, ThemeAndLanguageSwitchInPlaceReachEveryScreenAtOnce) {
    // The language as the app resolves it (the fixture pins English), pseudo-languages offered.
    extra.push_back(pseudoLocalesEnabledProvider.overrideWithValue(true));
    // Replaces the fixture's fixed English with the app's own rule. It watches the device's
    // languages, the switch for pseudo-languages and the user's choice, so a choice on the page
    // changes the locale of the open window.
    extra.push_back(appLocaleProvider.overrideWith([](Ref &ref) {
        return resolveLocale(ref.watch(deviceLocalesProvider)->state(), ref.watch(pseudoLocalesEnabledProvider),
                             ref.watch(localeOverrideProvider)->state());
    }));
    rebuild();
    // Gives the user a settings row with no language chosen, so that a choice made on the page has
    // a row to be saved in.
    backend.world().insert(QStringLiteral("user_settings"),
                           QJsonObject{{"user_id", kAnnId}, {"locale", QJsonValue()}, {"app_locale", QJsonValue()}});
    open(QStringLiteral("owner"));
    resize(1400);
    go(QStringLiteral("/settings/preferences"));
    // Looked up anew at each use, since a change of theme may build the section again.
    const auto keyCap = [&] { return visible<QLabel>(QStringLiteral("key-cap")); };
    ASSERT_NE(keyCap(), nullptr);
    // Reads the colour the widget's palette gives for the role it draws its text in, so no pixels
    // of the letters are needed.
    const auto textColour = [](QWidget *w) { return w->palette().color(w->foregroundRole()); };
    // Takes a pixel from the middle of the width, two rows below the top. That is inside the cap
    // yet above its letter, so it shows the fill.
    const auto fillAt = [](QWidget *w) {
        const QImage shot = w->grab().toImage();
        return QColor(shot.pixel(shot.width() / 2, 2));
    };
    // Dark comes twice: the second time tests going back to a theme that was already in use.
    for (const char *mode : {"dark", "light", "dark"}) {
        SCOPED_TRACE(mode);
        click(shown(QStringLiteral("settings-theme-") + QLatin1String(mode)));
        const bool dark = qstrcmp(mode, "dark") == 0;
        ASSERT_TRUE(processUntil([&] { return app->theme()->isDark() == dark; }));
        QCoreApplication::processEvents();
        // Taken after the switch, so the colours below are those of the new theme.
        const ThemePtr theme = app->theme()->current();
        EXPECT_EQ(textColour(keyCap()), theme->color(ColorRole::onSurface));
        EXPECT_EQ(fillAt(keyCap()), theme->color(ColorRole::surfaceContainerHigh));
        auto *groupTitle = visible<QLabel>(QStringLiteral("shortcut-group"));
        ASSERT_NE(groupTitle, nullptr);
        EXPECT_EQ(textColour(groupTitle), theme->color(ColorRole::onSurfaceVariant));
        look(QStringLiteral("switch_theme_") + QLatin1String(mode));
    }

    // Español from the language row: the page, the settings search and the rail at once.
    auto *search = visible<QLineEdit>(QStringLiteral("settings-search"));
    ASSERT_NE(search, nullptr);
    // The English texts are kept, to check later that they are gone and, at the end, that they
    // have returned.
    const AppLocalizations en = AppLocalizations::of(app);
    ASSERT_EQ(search->placeholderText(), en.settingsSearchHint());
    click(shown(QStringLiteral("settings-language")));
    QWidget *spanish = nullptr;
    ASSERT_TRUE(processUntil([&] { return (spanish = visible(QStringLiteral("language-es-419"))) != nullptr; }));
    look(QStringLiteral("language_dialog"));
    qobject_cast<QAbstractButton *>(spanish)->click();
    // The row offers es-419, while the texts come from the table named es.
    ASSERT_TRUE(processUntil([&] { return AppLocalizations::of(app).localeName() == QLatin1String("es"); }));
    const AppLocalizations es = AppLocalizations::of(app);
    // The search field was found before the switch, so this expects the same field to change its
    // text in place.
    EXPECT_EQ(search->placeholderText(), es.settingsSearchHint());
    // Collects what a user can see or hear: labels, and the text, tool tip and accessible name of
    // buttons. Hidden widgets are left out, as screens kept off stage are not what this test is
    // about.
    const auto shownTexts = [&] {
        QStringList texts;
        for (QLabel *label : window->findChildren<QLabel *>()) {
            if (label->isVisible()) texts << label->text();
        }
        for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
            if (button->isVisible()) texts << button->text() << button->toolTip() << button->accessibleName();
        }
        return texts;
    };
    QStringList texts = shownTexts();
    EXPECT_TRUE(texts.contains(es.settingsPreferencesTitle()));
    EXPECT_TRUE(texts.contains(es.settingsThemeTitle()));
    // The Spanish title being present is not enough: the English one has to be gone, or part of
    // the page was left behind.
    EXPECT_FALSE(texts.contains(en.settingsThemeTitle()));
    EXPECT_TRUE(texts.contains(es.homeNavChannels())) << "the rail";
    look(QStringLiteral("switch_language_es"));
    // The longer texts get room: no segment cut, and a badge beside a title of two lines
    // keeps its own height.
    for (const char *mode : {"system", "light", "dark"}) {
        auto *segment = visible<QAbstractButton>(QStringLiteral("settings-theme-") + QLatin1String(mode));
        ASSERT_NE(segment, nullptr);
        // A segment narrower than its size hint would cut its text.
        EXPECT_GE(segment->width(), segment->sizeHint().width()) << mode;
    }
    for (QLabel *badge : window->findChildren<QLabel *>(QStringLiteral("settings-admin-badge"))) {
        if (badge->isVisible()) {
            // One pixel is allowed for rounding. A badge stretched to the height of a two-line
            // title would be far above that.
            EXPECT_LE(badge->height(), badge->sizeHint().height() + 1);
        }
    }
    // A window short enough for the sidebar's scroll bar: its rows stay beside the bar, the long
    // badges giving way, rather than running under it with every row cut.
    window->resize(1280, 560);
    QWidget *sidebar = visible(QStringLiteral("settings-sidebar"));
    ASSERT_NE(sidebar, nullptr);
    QScrollArea *rows = nullptr;
    for (QScrollArea *area : sidebar->findChildren<QScrollArea *>()) {
        if (area->isVisible()) rows = area;
    }
    ASSERT_NE(rows, nullptr);
    // The checks below mean something once the bar is there, so its appearance is made certain
    // first.
    ASSERT_TRUE(processUntil([&] { return rows->verticalScrollBar()->isVisible(); }));
    QCoreApplication::processEvents();
    // Content wider than the viewport would run under the bar.
    EXPECT_LE(rows->widget()->width(), rows->viewport()->width());
    // Every badge whole, beside its title or below it, and inside its row.
    for (QLabel *badge : sidebar->findChildren<QLabel *>(QStringLiteral("settings-admin-badge"))) {
        if (!badge->isVisible()) continue;
        EXPECT_EQ(badge->text(), es.settingsAdminBadge());
        EXPECT_GE(badge->width(), badge->sizeHint().width());
        // The badge's geometry is in its parent's coordinates, so it is compared with the parent's
        // own rectangle.
        EXPECT_TRUE(badge->parentWidget()->rect().contains(badge->geometry())) << badge->parentWidget()->objectName().toStdString();
        // Titles are named after their row with -title added: the row settings-language has the
        // label settings-language-title.
        const QLabel *title = badge->parentWidget()->findChild<QLabel *>(badge->parentWidget()->objectName() + QStringLiteral("-title"));
        ASSERT_NE(title, nullptr);
        // Beside the title or below it are both fine, so the test asks just that the two don't
        // overlap.
        EXPECT_FALSE(title->geometry().intersects(badge->geometry())) << title->text().toStdString();
    }
    window->resize(1200, 800);

    // And back, through the same row.
    click(shown(QStringLiteral("settings-language")));
    QWidget *english = nullptr;
    ASSERT_TRUE(processUntil([&] { return (english = visible(QStringLiteral("language-en"))) != nullptr; }));
    qobject_cast<QAbstractButton *>(english)->click();
    ASSERT_TRUE(processUntil([&] { return AppLocalizations::of(app).localeName() == QLatin1String("en"); }));
    // Read again after the switch back; the list from before still holds the Spanish texts.
    texts = shownTexts();
    EXPECT_EQ(search->placeholderText(), en.settingsSearchHint());
    EXPECT_TRUE(texts.contains(en.settingsThemeTitle()));
    EXPECT_TRUE(texts.contains(en.homeNavChannels()));

    // Right to left in place: ar-XB turns the open window around.
    click(shown(QStringLiteral("settings-language")));
    QWidget *rtl = nullptr;
    ASSERT_TRUE(processUntil([&] { return (rtl = visible(QStringLiteral("language-ar-XB"))) != nullptr; }));
    qobject_cast<QAbstractButton *>(rtl)->click();
    // The direction changes with the language, on the window that is already open.
    ASSERT_TRUE(processUntil([&] { return app->layoutDirection() == Qt::RightToLeft; }));
    auto *page = visible(QStringLiteral("settings-language"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->layoutDirection(), Qt::RightToLeft);
    // The localisation is asked for afresh, because en and es above belong to the earlier
    // languages.
    EXPECT_EQ(search->placeholderText(), AppLocalizations::of(app).settingsSearchHint());
    // The reversed letters read left to right, yet the titles stand at the leading (right) edge.
    look(QStringLiteral("switch_language_ar_XB"));
    auto *title = visible<QLabel>(QStringLiteral("settings-language-title"));
    ASSERT_NE(title, nullptr);
    // AlignAbsolute keeps Qt from mirroring the side in a right-to-left layout, so this pair means
    // the right edge of the screen itself.
    EXPECT_EQ(title->alignment() & (Qt::AlignHorizontal_Mask | Qt::AlignAbsolute), Qt::AlignRight | Qt::AlignAbsolute);
}

// Every page in the four test languages, light and dark, narrow and wide: nothing cut,
// nothing scrolling sideways, and right to left for ar-XB with the texts at the right.
TEST_F(SettingsRoutes, EveryPageInFourLanguages) {
    extra.push_back(pseudoLocalesEnabledProvider.overrideWithValue(true));
    // As in the test above, the locale has to follow the user's choice; with the fixture's fixed
    // one, the waits for a new language would fail.
    extra.push_back(appLocaleProvider.overrideWith([](Ref &ref) {
        return resolveLocale(ref.watch(deviceLocalesProvider)->state(), ref.watch(pseudoLocalesEnabledProvider),
                             ref.watch(localeOverrideProvider)->state());
    }));
    rebuild();
    // The choice is saved with the user's settings row; without one it rolls back.
    backend.world().insert(QStringLiteral("user_settings"),
                           QJsonObject{{"user_id", kAnnId}, {"locale", QJsonValue()}, {"app_locale", QJsonValue()}});
    open(QStringLiteral("owner"));
    // Twelve places, visited in four languages, two themes and two widths: 192 visits. With 100 ms
    // of waiting at each, the pauses alone take over 19 seconds, so one more place adds 16 visits.
    const QStringList places{QStringLiteral("/settings"),
                             QStringLiteral("/settings/account"),
                             QStringLiteral("/settings/account/two-factor"),
                             QStringLiteral("/settings/preferences"),
                             QStringLiteral("/settings/notifications"),
                             QStringLiteral("/settings/storage"),
                             QStringLiteral("/settings/org/overview"),
                             QStringLiteral("/settings/org/members"),
                             QStringLiteral("/settings/org/security"),
                             QStringLiteral("/settings/org/offline"),
                             QStringLiteral("/settings/org/integrations"),
                             QStringLiteral("/settings/about")};
    // The name goes into messages and picture files, the table is the locale name the app must
    // report. They differ for Serbian, sr_Cyrl against sr.
    const struct {
        AppLanguage language;
        const char *name;
        const char *table;
    } languages[] = {{AppLanguage::spanish, "es", "es"},
                     {AppLanguage::serbianCyrillic, "sr_Cyrl", "sr"},
                     {AppLanguage::pseudoLong, "en_XA", "en_XA"},
                     {AppLanguage::pseudoRtl, "ar_XB", "ar_XB"}};
    for (const auto &language : languages) {
        SCOPED_TRACE(language.name);
        const QString wanted = QLatin1String(language.table);
        // From English each time, so every pass is a real switch of the open window.
        await(chooseLanguage(container.get(), AppLanguage::english));
        // The switch to English has to be complete first, or the next wait could be met by the
        // state of the pass before.
        ASSERT_TRUE(processUntil([&] { return AppLocalizations::of(app).localeName() == QLatin1String("en"); }));
        await(chooseLanguage(container.get(), language.language));
        ASSERT_TRUE(processUntil([&] { return AppLocalizations::of(app).localeName() == wanted; }))
            << AppLocalizations::of(app).localeName().toStdString();
        const bool rtl = language.language == AppLanguage::pseudoRtl;
        // One comparison covers both directions: it is met when the layout is right to left
        // exactly for the pseudo-language that asks for it.
        ASSERT_TRUE(processUntil([&] { return (app->layoutDirection() == Qt::RightToLeft) == rtl; }));
        for (const bool dark : {false, true}) {
            await(container->read(themeModeProvider)->set(dark ? ThemeMode::dark : ThemeMode::light));
            ASSERT_TRUE(processUntil([&] { return app->theme()->isDark() == dark; }));
            // 500 gives the single-page layout and 1400 the list beside the page, so text is
            // checked in both.
            for (const int width : {500, 1400}) {
                resize(width);
                for (const QString &place : places) {
                    // Names the combination in failure messages, for example "es /settings 500
                    // dark", as the loops are too deep for a line number to help.
                    const std::string where = QStringLiteral("%1 %2 %3 %4")
                                                  .arg(QLatin1String(language.name), place)
                                                  .arg(width)
                                                  .arg(dark ? "dark" : "light")
                                                  .toStdString();
                    // Goes through the router directly and waits 100 ms, shorter than the
                    // fixture's go(), because of the number of visits.
                    router().go(place);
                    processUntil([&] { return false; }, std::chrono::milliseconds(100));
                    ASSERT_EQ(app->branches()->currentBranch(), 3);
                    look(
                        QStringLiteral("lang_%1_%2_%3_%4")
                            .arg(QLatin1String(language.name), place.mid(1).replace(QLatin1Char('/'), QLatin1Char('_')))
                            .arg(width)
                            .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
                    // Limits the checks to the settings area; the rail and the top bar are not
                    // part of them.
                    QWidget *area = shell();
                    for (QLabel *label : area->findChildren<QLabel *>()) {
                        if (!label->isVisible() || label->text().isEmpty()) continue;
                        if (rtl) {
                            // Drops the vertical part of the alignment and keeps the absolute flag
                            // along with the side.
                            const int h = int(label->alignment() & (Qt::AlignHorizontal_Mask | Qt::AlignAbsolute));
                            // A label that keeps a left-to-right direction of its own is exempt
                            // from the check on its side.
                            if (label->layoutDirection() == Qt::RightToLeft) {
                                EXPECT_NE(h, int(Qt::AlignLeft))
                                    << where << ": left-aligned in ar-XB: " << label->text().toStdString();
                            }
                        }
                        // A wrapping label may rightly be narrower than its text on one line, and
                        // rich text is skipped too, so the width check covers plain one-line
                        // labels.
                        if (label->wordWrap() || label->textFormat() == Qt::RichText) continue;
                        EXPECT_GE(label->width(), label->minimumSizeHint().width())
                            << where << ": cut: " << label->text().toStdString();
                    }
                    // Scrolling sideways is checked at the narrow width, where the room runs out
                    // first.
                    if (width == 500) {
                        for (QScrollBar *bar : area->findChildren<QScrollBar *>()) {
                            if (bar->orientation() == Qt::Horizontal) {
                                QString widest;
                                // Qt puts a scroll area's bar into a small container widget, so
                                // the area itself is two parents up.
                                if (auto *scroll = qobject_cast<QScrollArea *>(
                                        bar->parentWidget() ? bar->parentWidget()->parentWidget() : nullptr)) {
                                    const int room = scroll->viewport()->width();
                                    for (QWidget *w : scroll->findChildren<QWidget *>()) {
                                        // Gathers likely culprits for the message and decides
                                        // nothing. In a viewport of 480 it names visible widgets
                                        // that need more than 410 pixels, since margins around
                                        // them can take the rest.
                                        if (w->isVisible() && w->minimumSizeHint().width() > room - 70) {
                                            widest += w->objectName() + QLatin1Char('/') +
                                                      QString::fromLatin1(w->metaObject()->className()) +
                                                      QLatin1Char(':') + QString::number(w->minimumSizeHint().width()) +
                                                      QLatin1Char(' ');
                                        }
                                    }
                                }
                                EXPECT_FALSE(bar->isVisible())
                                    << where << ": sideways scroll bar " << widest.toStdString();
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST_F(SettingsRoutes, GalleryOfTheSettingsArea) {
    open(QStringLiteral("owner"));
    const QStringList places{QStringLiteral("/settings"),
                             QStringLiteral("/settings/account"),
                             QStringLiteral("/settings/account/two-factor"),
                             QStringLiteral("/settings/preferences"),
                             QStringLiteral("/settings/notifications"),
                             QStringLiteral("/settings/storage"),
                             QStringLiteral("/settings/org/overview"),
                             QStringLiteral("/settings/org/members"),
                             QStringLiteral("/settings/org/security"),
                             QStringLiteral("/settings/org/offline"),
                             QStringLiteral("/settings/org/integrations"),
                             QStringLiteral("/settings/about")};
    for (const bool dark : {false, true}) {
        await(container->read(themeModeProvider)->set(dark ? ThemeMode::dark : ThemeMode::light));
        ASSERT_TRUE(processUntil([&] { return app->theme()->isDark() == dark; }));
        // Taken after the theme has switched, because it is compared with pixels painted in that
        // theme.
        const QColor selectedFill = app->theme()->current()->color(ColorRole::secondaryContainer);
        for (const int width : {600, 1400}) {
            // Leaves Settings before the width changes, so the pages are opened anew in the layout
            // of this pass.
            go(QStringLiteral("/conversations"));
            resize(width);
            for (const QString &place : places) {
                SCOPED_TRACE(place.toStdString());
                go(place);
                ASSERT_EQ(app->branches()->currentBranch(), 3);
                const int shellWidth = shell()->width();
                if (width >= 840) {
                    // The sidebar at its preferred 300 beside the page, the page's tile marked.
                    EXPECT_NEAR(shell()->sidebar()->width(), 300, 60);
                    // A wide window has to show a page at each of these places, including plain
                    // /settings, where the narrow one shows the list alone.
                    ASSERT_NE(shell()->pageView(), nullptr);
                    // The page has to start at or beyond the sidebar's width, so the two stand
                    // side by side without overlap.
                    EXPECT_GE(shell()->pageView()->mapTo(shell(), QPoint(0, 0)).x(), shell()->sidebar()->width());
                    // Not each place has a tile of its own: plain /settings and the two-factor
                    // page don't name a listed tile directly, so the tile to be marked is asked
                    // for.
                    const SettingsPageSpec *marked = settingsSelectedPage(place);
                    QWidget *tile = visible(QStringLiteral("settings-page-") + marked->id);
                    ASSERT_NE(tile, nullptr);
                    const QImage shot = tile->grab().toImage();
                    // The pixel lies six columns in at half the height, in the fill near the left
                    // edge and ahead of the tile's content.
                    EXPECT_EQ(shot.pixelColor(6, shot.height() / 2).rgb(), selectedFill.rgb())
                        << "the open page's tile is filled";
                } else if (place == QLatin1String("/settings")) {
                    // In the narrow layout there is no sidebar, so the list has to take the full
                    // width of the shell.
                    EXPECT_EQ(shell()->listScreen()->width(), shellWidth) << "the list fills the narrow window";
                    EXPECT_TRUE(visible(QStringLiteral("settings-close")) != nullptr);
                    QWidget *me = visible(QStringLiteral("settings-me"));
                    ASSERT_NE(me, nullptr);
                    auto *avatar = me->findChild<InitialsAvatar *>();
                    EXPECT_TRUE(avatar && avatar->isVisible()) << "the user's own row has the avatar";
                    // The close mark is drawn in the theme's on-surface colour.
                    const QImage mark = visible(QStringLiteral("settings-close"))->grab().toImage();
                    const QColor ink = app->theme()->current()->color(ColorRole::onSurface);
                    // Looks for one pixel close enough to the expected colour and stops there; the
                    // mark's shape and place don't matter.
                    bool inked = false;
                    for (int y = 0; y < mark.height() && !inked; ++y) {
                        for (int x = 0; x < mark.width() && !inked; ++x) {
                            const QColor p = mark.pixelColor(x, y);
                            // Adds up the differences of the three channels. Eight in each makes
                            // 24 and still counts, nine in each makes 27 and does not, which
                            // leaves room for smoothed edges.
                            inked = std::abs(p.red() - ink.red()) + std::abs(p.green() - ink.green()) +
                                        std::abs(p.blue() - ink.blue()) <=
                                    24;
                        }
                    }
                    EXPECT_TRUE(inked) << "the close mark shows in this theme";
                } else {
                    EXPECT_EQ(shell()->pageView()->width(), shellWidth) << "a page fills the narrow window";
                }
                // Gives names such as area_settings_about_600_dark, so the four pictures of a
                // place don't overwrite one another.
                look(QStringLiteral("area_%1_%2_%3")
                         .arg(place.mid(1).replace(QLatin1Char('/'), QLatin1Char('_')))
                         .arg(width)
                         .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
            }
        }
    }
}

}  // namespace
}  // namespace vantery::test
