// The shell's smaller pieces: branch blanking per organisation, the no-organisation
// screen, the device chrome scope, the compact strip's plan and controller, and the
// bar-side frames' geometry.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/app_theme_controller.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/features/home/application/connectivity_bar_controller.h"
#include "vantery/features/home/domain/duo_strip_layout.h"
#include "vantery/features/home/presentation/app_sidebar.h"
#include "vantery/features/home/presentation/device_chrome.h"
#include "vantery/features/home/presentation/duo_strip.h"
#include "vantery/features/home/presentation/home_shell.h"
#include "vantery/features/home/presentation/home_test_support.h"
#include "vantery/features/home/presentation/no_org_screen.h"
#include "vantery/features/home/presentation/org_branch_stack.h"
#include "vantery/features/home/presentation/presence_label.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

// Builds real widgets in small windows, feeds them places, device data or strip entries through
// their public calls, and reads the outcome back from getters, object names and focus. Much of the
// behaviour under test arrives through the event loop, so the tests run pending events, and where
// a released widget matters the deferred deletions too, before they look. Places flow from a
// branch stack to its history and to the app bars inside it. Hardware bar data flows from a chrome
// scope to the frames and the shell, and bars publish to a strip controller which a strip then
// draws. The platform channel registry is shared by the whole process, so a test that installs a
// handler there must take it out again.
const QString kA = QStringLiteral("org-a");
const QString kB = QStringLiteral("org-b");

TEST(OrgBranchStack, BlanksBranchesThatShowAnotherOrganisation) {
    QHash<int, QString> shown;
    // The callback holds the hash by reference, so filling the hash later changes what the stack
    // is told. A branch missing from the hash yields nullopt, meaning no organisation at all,
    // which is a different answer from naming another one.
    OrgBranchStack stack([&shown](int b) -> std::optional<QString> {
        if (!shown.contains(b)) return std::nullopt;
        return shown.value(b);
    });
    for (int b = 0; b < OrgBranchStack::kBranches; ++b) stack.setScreen(b, new QLabel(QString::number(b)));
    // Branches 2 and 5 are left out on purpose of the check below: they name no organisation and
    // so can never conflict with the current one.
    shown = {{0, kB}, {1, kA}, {3, kA}, {4, kB}};
    // Branches name two different organisations here, yet with no current one there is nothing to
    // differ from, so none is blanked.
    stack.setCurrentOrg(std::nullopt);
    for (int b = 0; b < OrgBranchStack::kBranches; ++b) EXPECT_TRUE(stack.showsScreen(b)) << "no organisation: " << b;

    stack.setCurrentBranch(0);
    stack.setCurrentOrg(kB);
    struct Case {
        int branch;
        bool shows;
    };
    // With org-b current and branch 0 on screen, 0 and 4 match, 1 and 3 name org-a and are
    // blanked, and 2 and 5 name nothing and stay.
    for (const Case c : {Case{0, true}, Case{1, false}, Case{2, true}, Case{3, false}, Case{4, true}, Case{5, true}}) {
        EXPECT_EQ(stack.showsScreen(c.branch), c.shows) << c.branch;
    }
    // isVisibleTo walks up the parents as far as the stack, so the blank can't count as visible
    // inside a hidden page. Comparing it with its page keeps the check independent of which branch
    // is current.
    EXPECT_EQ(stack.widget(1)->findChild<QWidget *>(QStringLiteral("branch-blank-1"))->isVisibleTo(&stack),
              stack.widget(1)->isVisibleTo(&stack));

    // Settings of the other organisation still shows while it is the branch on screen.
    stack.setCurrentBranch(3);
    EXPECT_TRUE(stack.showsScreen(3));
    stack.setCurrentBranch(0);
    // Nothing but the current branch changed since the check above, so switching branches has to
    // work out the blanking again by itself, without another setCurrentOrg.
    EXPECT_FALSE(stack.showsScreen(3));
}

// A branch keeps the screen its way back leads to, as it was, and lets every other one go:
// twenty conversations in a row hold two screens, not twenty.
// A link that opened its item elsewhere at once: its screen, done, is not shown again and its
// place leads nowhere back; coming to the link again builds it anew.
TEST(OrgBranchStack, APlaceThatHandedOffLeavesNoScreenAndNoWayBack) {
    // No organisation lookup is given: this test sets no current organisation and looks at places
    // and screens alone.
    OrgBranchStack stack({});
    const QString hub = QStringLiteral("/work");
    const QString link = QStringLiteral("/work/items/i1");
    // Plays the part of the view that drives the stack: ask for the kept screen, build one if
    // there is none, set it under its place, then record the visit. The visit makes the place the
    // top of the branch's history, which canGoBack and places read.
    const auto show = [&](const QString &place) {
        QWidget *screen = stack.keptScreen(4, place);
        if (!screen) {
            // A screen holding the one that hands off, as the feature's gate holds the link's.
            screen = new QWidget(stack.screenParent(4));
            new QLabel(place, screen);
        }
        stack.setScreen(4, screen, place);
        stack.visit(4, place);
        return screen;
    };
    show(hub);
    // A QPointer turns null when its widget is destroyed, which is how the test sees that the
    // screen was let go; a raw pointer would dangle.
    QPointer<QWidget> linked = show(link);
    ASSERT_TRUE(stack.canGoBack(4));
    // The widget handed in is the label inside the screen, not the screen itself, so the stack has
    // to find the screen that contains it.
    stack.handOff(linked->findChild<QLabel *>(), link);
    // Runs pending deleteLater calls now. Without a running event loop, processEvents would leave
    // them waiting and the pointer below would still be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(linked) << "the link's screen is let go";
    // Handing off doesn't bring the hub's screen back either: the branch has no screen until the
    // next setScreen, although the hub is the top place again.
    EXPECT_EQ(stack.screen(4), nullptr);
    EXPECT_EQ(stack.keptScreen(4, link), nullptr);
    EXPECT_EQ(stack.history().places(4), QStringList{hub}) << "no way back leads to the link";
    EXPECT_FALSE(stack.canGoBack(4));
    QWidget *again = show(link);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(stack.screen(4), again) << "the link again: a new screen, which resolves anew";
    // A place that is not the top is left as it is.
    stack.handOff(again->findChild<QLabel *>(), hub);
    EXPECT_EQ(stack.history().places(4), (QStringList{hub, link}));
}

TEST(OrgBranchStack, KeepsTheScreenBackLeadsToAndLetsTheRestGo) {
    OrgBranchStack stack({});
    // Holds one guarded pointer per place. A screen built again for the same place replaces the
    // old entry, so an entry always speaks of the latest build.
    QHash<QString, QPointer<QLabel>> made;  // by place
    // Records constructions, not visits, so an empty list after a step means that the step reused
    // a kept screen.
    QStringList built;
    // What the view does: the kept screen of a place, or a new one.
    const auto show = [&](const QString &place) {
        QWidget *screen = stack.keptScreen(0, place);
        if (!screen) {
            // Made under the stack's own parent for this branch, so that the screen needs no
            // reparenting later; setParent hides a QWidget and would disturb a screen that should
            // stay as it was.
            screen = new QLabel(place, stack.screenParent(0));
            made[place] = static_cast<QLabel *>(screen);
            built << place;
        }
        stack.setScreen(0, screen, place);
        stack.visit(0, place);
    };
    // goBack hands the place it returns to to this function, so going back takes the same path as
    // going forward: kept screen first, a new one otherwise.
    stack.setNavigate(show);
    const auto settle = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
    const QString root = QStringLiteral("/conversations");
    const auto room = [](int n) { return QStringLiteral("/conversations/room-%1").arg(n); };

    show(root);
    // The history grows to the root and rooms 0 to 19. With room 19 on top, the way back leads to
    // room 18, so rooms 0 to 17 and the root lose their screens.
    for (int n = 0; n < 20; ++n) show(room(n));
    settle();
    int alive = 0;
    // The hash has 21 entries, the root and twenty rooms; a destroyed label's pointer reads as
    // false and adds nothing.
    for (const auto &label : made) alive += label ? 1 : 0;
    EXPECT_EQ(alive, 2) << "the room on screen and the one back leads to";
    EXPECT_TRUE(made[room(19)] && made[room(18)]);
    EXPECT_EQ(stack.screen(0), made[room(19)].data());
    EXPECT_EQ(made[room(18)]->parentWidget(), stack.screenParent(0)) << "built where it stays";

    // Back finds the screen as it was; the one left is let go, and the next step back builds anew.
    QLabel *eighteen = made[room(18)];
    // Changes the label so that it differs from a fresh one, whose text would be its place.
    // Finding this text again proves that the state survived, not merely that some screen for room
    // 18 came back.
    eighteen->setText(QStringLiteral("scrolled"));
    // Emptied so that the list shows just what the steps back build.
    built.clear();
    ASSERT_TRUE(stack.goBack(0));
    settle();
    EXPECT_EQ(stack.screen(0), eighteen);
    EXPECT_EQ(eighteen->text(), QStringLiteral("scrolled"));
    EXPECT_TRUE(built.isEmpty());
    EXPECT_FALSE(made[room(19)]) << "nothing leads forward again";
    ASSERT_TRUE(stack.goBack(0));
    settle();
    // Room 17 lost its screen when room 19 was shown, so this step finds nothing kept and builds
    // exactly one.
    EXPECT_EQ(built, QStringList({room(17)}));
    EXPECT_FALSE(made[room(18)]) << "the place left lies above the top now: no way back leads to it";

    // One screen shown at two places (a tab changed in place) is the screen on top, kept once.
    QWidget *seventeen = stack.screen(0);
    // A visit without setScreen: the history gains a second place for the screen already on top.
    // Both places must lead to the one widget, so going back from the board finds it kept and
    // builds nothing.
    stack.visit(0, room(17) + QStringLiteral("/board"));
    settle();
    EXPECT_EQ(stack.keptScreen(0, room(17)), seventeen);
    ASSERT_TRUE(stack.goBack(0));
    settle();
    EXPECT_EQ(stack.screen(0), seventeen) << "back to the other tab stays on the same screen";

    // Without a way back (another organisation cleared the stack) only the screen on top stays.
    show(room(3));
    // Room 3 is on screen when the history goes. Room 4 then becomes the first place of an empty
    // stack, so nothing leads back to room 3; without this call it would be the place below and
    // keep its screen.
    stack.clearHistory();
    show(room(4));
    settle();
    EXPECT_FALSE(made[room(3)]);
    EXPECT_TRUE(made[room(4)]);
}

// A screen shown in place of the one holding the focus takes it on its typing control, also one
// made after the screen came (a composer built once its conversation is read); a screen shown
// while the focus is elsewhere (the rail) leaves it there, and a key pressed meanwhile ends the
// wait for a late one.
TEST(OrgBranchStack, AScreenShownInPlaceOfTheFocusedOneTakesTheFocusOnItsTypingControl) {
    // One row per situation. keyMeanwhile has an effect just together with composerLate, and a row
    // must not set both composerLate and enabledLater, since the composer to disable would not
    // exist yet.
    struct Case {
        const char *what;
        bool focusOutside;
        bool composerLate;
        bool keyMeanwhile;
        // Names the widget expected to hold the focus at the end, which for the rail row and the
        // key row is not the composer.
        const char *focused;  // object name
        bool enabledLater = false;
    };
    const Case cases[] = {
        {"the composer there at once", false, false, false, "composer"},
        {"the composer made later", false, true, false, "composer"},
        {"the composer enabled later", false, false, false, "composer", true},
        {"the focus on the rail stays", true, false, false, "rail"},
        {"a key before the late composer", false, true, true, "first"},
    };
    for (const Case &c : cases) {
        // Each row gets a window of its own, which takes its widgets with it at the end of the
        // pass, so no focus or pending wait carries over to the next row.
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *rail = new QToolButton(&window);
        rail->setObjectName("rail");
        rail->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(rail);
        auto *stack = new OrgBranchStack({}, &window);
        column->addWidget(stack);
        auto *list = new QPushButton("row", stack->screenParent(0));
        stack->setScreen(0, list, "list");
        stack->setCurrentBranch(0);
        window.resize(400, 400);
        window.show();
        // Qt gives keyboard focus to widgets of the active window, so the window is activated
        // before the focus is set.
        QApplication::setActiveWindow(&window);
        QWidget *start = c.focusOutside ? static_cast<QWidget *>(rail) : list;
        start->setFocus(Qt::OtherFocusReason);
        // The starting focus has to be real before the screen is replaced: whether the new screen
        // may take the focus depends on where it was at that moment.
        ASSERT_TRUE(test::processUntil([&] { return start->hasFocus(); })) << c.what;
        auto *page = new QWidget(stack->screenParent(0));
        auto *rows = new QVBoxLayout(page);
        // An ordinary focusable control placed ahead of the composer. It is where the focus stands
        // in the row where a key ends the wait before the composer comes.
        auto *first = new QPushButton("Hide list", page);
        first->setObjectName("first");
        rows->addWidget(first);
        QPointer<QLineEdit> composer;
        // The mark is what tells the typing control from the other controls on the page, and it is
        // set before the composer is shown. The explicit show makes the composer visible at once,
        // also when the page is already on screen.
        const auto makeComposer = [&] {
            composer = new QLineEdit(page);
            composer->setObjectName("composer");
            markTypingControl(composer);
            rows->addWidget(composer);
            composer->show();
        };
        if (!c.composerLate) makeComposer();
        if (c.enabledLater) composer->setEnabled(false);
        stack->setScreen(0, page, "page");
        // The events are run while the composer is still disabled, so the stack has dealt with the
        // new page at a time when the composer can't accept the focus. Enabling it afterwards is
        // then a separate, later event.
        if (c.enabledLater) {
            QCoreApplication::processEvents();
            composer->setEnabled(true);
        }
        if (c.composerLate) {
            QCoreApplication::processEvents();
            // The key goes to whatever holds the focus, before the composer exists. Shift alone
            // counts as a key press but doesn't activate a button, so nothing else on the page
            // changes.
            if (c.keyMeanwhile) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Shift);
            makeComposer();
        }
        // Polls instead of looking once, as the focus may move in a later pass of the event loop.
        EXPECT_TRUE(test::processUntil([&] {
            QWidget *f = QApplication::focusWidget();
            return f && f->objectName() == QLatin1String(c.focused);
        })) << c.what
            << ": focused "
            << (QApplication::focusWidget() ? qPrintable(QApplication::focusWidget()->objectName()) : "nothing");
    }
}

TEST(BranchHistory, KeepsAStackPerBranchAndCutsBackToAPlaceSeenBefore) {
    BranchHistory h;
    const QString root = QStringLiteral("/conversations");
    const QString a = QStringLiteral("/conversations/a");
    const QString b = QStringLiteral("/conversations/b");
    h.visit(0, root);
    EXPECT_FALSE(h.canGoBack(0));
    h.visit(0, a);
    h.visit(0, a);  // the same place again is no new step
    h.visit(0, b);
    // A visit to another branch in between must leave branch 0 alone, and one single place gives
    // branch 2 no way back.
    h.visit(2, QStringLiteral("/schedule"));
    EXPECT_EQ(h.places(0), QStringList({root, a, b}));
    EXPECT_FALSE(h.canGoBack(2));
    // back drops the top and returns the new top: root, a, b gives a, then root. With one place
    // left it returns nullopt and keeps that place, as the check of places below shows.
    EXPECT_EQ(h.back(0), a);
    EXPECT_EQ(h.back(0), root);
    EXPECT_EQ(h.back(0), std::nullopt);
    EXPECT_EQ(h.places(0), QStringList({root}));
    // The section's root reached from deep inside: nothing above it stays.
    h.visit(0, a);
    h.visit(0, b);
    h.visit(0, root);
    EXPECT_FALSE(h.canGoBack(0));
    // Visits five different places more than the history holds. The length must stop at kDepth,
    // and the last entry shows that it is the newest place that stays.
    for (int i = 0; i < BranchHistory::kDepth + 5; ++i) h.visit(1, QStringLiteral("/pages/%1").arg(i));
    EXPECT_EQ(h.places(1).size(), BranchHistory::kDepth);
    EXPECT_EQ(h.places(1).last(), QStringLiteral("/pages/%1").arg(BranchHistory::kDepth + 4));
    h.visit(-1, root);
    h.visit(BranchHistory::kBranches, root);  // out of range: ignored
    h.clear();
    EXPECT_TRUE(h.places(0).isEmpty());
}

TEST(ShellAppBar, ImpliesABackButtonWhileItsBranchHasAPlaceBelow) {
    QWidget window;
    L10nScope::install(&window, {});
    auto *column = new QVBoxLayout(&window);
    auto *stack = new OrgBranchStack({}, &window);
    column->addWidget(stack);
    QStringList went;
    // Records where the stack wants to go and shows nothing, so the click below can be judged by
    // the location asked for.
    stack->setNavigate([&went](const QString &location) { went << location; });
    // The screen has no parent yet, so its bar is outside any stack when it is built and can learn
    // of its branch only once setScreen moves the screen in.
    auto *screen = new QWidget;
    auto *bar = new ShellAppBar(QStringLiteral("Chat"), screen);
    (new QVBoxLayout(screen))->addWidget(bar);
    auto *own = new QWidget;
    auto *ownBar = new ShellAppBar(QStringLiteral("Own"), own);
    ownBar->setLeading(new QLabel(QStringLiteral("L")));
    (new QVBoxLayout(own))->addWidget(ownBar);
    stack->setScreen(0, screen);
    stack->setScreen(1, own);
    window.resize(600, 400);
    window.show();
    stack->visit(0, QStringLiteral("/conversations"));
    EXPECT_EQ(bar->impliedBack(), nullptr) << "the first place of a branch leads nowhere back";

    // No call is made on the bar: the second place in the branch's history alone must bring up the
    // button.
    stack->visit(0, QStringLiteral("/conversations/a"));
    // Branch 1 gets a place below as well. Without it, the missing button on the other bar would
    // prove nothing, as there would be nowhere to go back to.
    stack->visit(1, QStringLiteral("/pages"));
    stack->visit(1, QStringLiteral("/pages/p"));
    ASSERT_NE(bar->impliedBack(), nullptr);
    EXPECT_TRUE(bar->impliedBack()->isVisibleTo(&window));
    EXPECT_EQ(ownBar->impliedBack(), nullptr) << "a bar with its own leading control keeps it";

    auto *button = qobject_cast<QToolButton *>(bar->impliedBack());
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->icon().isNull());
    // The click takes the top place off the branch's history and asks for the one below. The
    // history shrinks although the navigate function here does nothing but record, and the button
    // goes with it.
    button->click();
    EXPECT_EQ(went, QStringList({QStringLiteral("/conversations")}));
    EXPECT_FALSE(stack->canGoBack(0));
    EXPECT_EQ(bar->impliedBack(), nullptr);
    EXPECT_TRUE(stack->canGoBack(1)) << "another branch keeps its own stack";

    // Outside any branch stack a bar implies nothing.
    ShellAppBar alone(QStringLiteral("Alone"));
    // Shown, so that the bar goes through its show handling and still finds no stack.
    alone.show();
    EXPECT_EQ(alone.impliedBack(), nullptr);
}

TEST(AccountAvatar, TakesItsColourFromTheUserIdLikeEveryOtherAvatarOfThem) {
    test::FakeShellAccount account;
    account.name = QStringLiteral("Ann Lee");
    // The id is set before the avatar is built, and a new avatar is built for each id, so the test
    // says nothing about an id that changes under a living avatar.
    for (const QString &id : {QString(), QStringLiteral("ann")}) {
        account.id = id;
        AccountAvatar avatar(&account, 16, std::nullopt);
        avatar.resize(avatar.sizeHint());
        auto *initials = avatar.findChild<InitialsAvatar *>(QStringLiteral("account-avatar"));
        ASSERT_NE(initials, nullptr);
        // Without an id the name stands in, as it does for every avatar without a key.
        EXPECT_EQ(initials->background(), InitialsAvatar::colorFor(id.isEmpty() ? account.name : id));
    }
    // Guards the loop above: if the id and the name happened to share a colour, its checks would
    // pass whichever of the two was used as the key.
    EXPECT_NE(InitialsAvatar::colorFor(QStringLiteral("ann")), InitialsAvatar::colorFor(QStringLiteral("Ann Lee")));
}

TEST(NoOrgScreen, SaysWhoIsSignedInAndOffersTheWayOut) {
    QWidget window;
    L10nScope::install(&window, {});
    int checks = 0, signOuts = 0, deletes = 0;
    // The callbacks are passed by position: check again, sign out, delete account. The buttons are
    // clicked without showing the window, which click() allows.
    NoOrgScreen screen(AppLocalizations::of(&window), QString(),
                       {[&] { ++checks; }, [&] { ++signOuts; }, [&] { ++deletes; }}, &window);
    auto *body = screen.findChild<QLabel *>(QStringLiteral("no-org-body"));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->text(), QStringLiteral("You're signed in as , but you're not a member of any organization. Ask an "
                                           "admin to invite you, then open the invite link on this device."));
    screen.findChild<QPushButton *>(QStringLiteral("no-org-check-again"))->click();
    screen.findChild<QPushButton *>(QStringLiteral("no-org-sign-out"))->click();
    auto *remove = screen.findChild<QPushButton *>(QStringLiteral("no-org-delete-account"));
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text(), QStringLiteral("Delete account"));
    remove->click();
    EXPECT_EQ(checks + signOuts + deletes, 3);
}

TEST(NoOrgScreen, ShowsItsWholeTextAtEveryWidthAndDeleteInTheErrorColour) {
    for (const bool dark : {false, true}) {
        for (const int width : {420, 1400}) {
            QWidget window;
            L10nScope::install(&window, {});
            AppThemeController theme([dark] { return dark; });
            AppTheme::applyTo(&window, theme.current());
            auto *layout = new QVBoxLayout(&window);
            // Without margins the screen gets the full window width, on which the width bounds
            // below rely.
            layout->setContentsMargins(0, 0, 0, 0);
            auto *screen =
                new NoOrgScreen(AppLocalizations::of(&window), QStringLiteral("ann@example.com"), {}, &window);
            layout->addWidget(screen);
            window.resize(width, 800);
            window.show();
            // Lets the layout reach its final sizes; measuring earlier would read stale geometry.
            QCoreApplication::processEvents();
            auto *body = screen->findChild<QLabel *>(QStringLiteral("no-org-body"));
            auto *card = screen->findChild<QWidget *>(QStringLiteral("no-org-card"));
            // The card uses the width it has (at most 420), and the text gets the height it needs.
            EXPECT_LE(card->width(), 420) << width;
            // At 420 the card must be between 360 and 420 wide, since min(420, 420 - 60) is 360.
            // At 1400 both bounds are 420, so the card has exactly its greatest width.
            EXPECT_GE(card->width(), std::min(420, width - 60)) << width;
            // A wrapped text needs more height the narrower it gets. A label lower than
            // heightForWidth for its own width would cut off its last lines.
            EXPECT_GE(body->height(), body->heightForWidth(body->width())) << width;
            // Catches a card of the right width whose text is still squeezed into a narrow column.
            EXPECT_GT(body->width(), 300) << width;
            auto *remove = screen->findChild<QPushButton *>(QStringLiteral("no-org-delete-account"));
            const QImage shot = remove->grab().toImage();
            bool errorInk = false;
            const QColor error = theme.current()->color(ColorRole::error);
            for (int y = 0; y < shot.height() && !errorInk; ++y) {
                for (int x = 0; x < shot.width() && !errorInk; ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    // Smoothed letter edges blend the ink with the background, so each channel may
                    // be up to 23 away from the error colour: a channel of 179, for example,
                    // accepts 156 to 202. One such pixel is enough and ends both loops.
                    errorInk = std::abs(c.red() - error.red()) < 24 && std::abs(c.green() - error.green()) < 24 &&
                               std::abs(c.blue() - error.blue()) < 24;
                }
            }
            EXPECT_TRUE(errorInk) << "delete account is drawn in the error colour";
            // Four pictures, one per theme and width, go to a folder beside the test program, such
            // as no_org_420_dark.png. They are written and not compared with anything.
            const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
            QDir().mkpath(dir);
            window.grab().save(QStringLiteral("%1/no_org_%2_%3.png").arg(dir).arg(width).arg(dark ? "dark" : "light"));
        }
    }
}

TEST(PresenceLabel, JoinsTheBackTimeUnlessDoNotDisturbAndShowsNothingWithoutADot) {
    QWidget window;
    L10nScope::install(&window, {});
    PresenceLabel label(QStringLiteral("u1"),
                        PresenceLabelInput{new QWidget, QStringLiteral("Away"), false, QStringLiteral("Back at 14:00")},
                        &window);
    EXPECT_EQ(label.label()->objectName(), QStringLiteral("presence-label-u1"));
    EXPECT_EQ(label.label()->text(), QStringLiteral("Away · Back at 14:00"));
    // The back text is given here too, but with the flag set it must not be joined on.
    label.setInput(
        PresenceLabelInput{new QWidget, QStringLiteral("Do not disturb"), true, QStringLiteral("Back soon")});
    EXPECT_EQ(label.label()->text(), QStringLiteral("Do not disturb"));
    // Without a back text the label has no separator either, just the status.
    label.setInput(PresenceLabelInput{new QWidget, QStringLiteral("Active"), false, std::nullopt});
    EXPECT_EQ(label.label()->text(), QStringLiteral("Active"));
    label.setInput(std::nullopt);
    EXPECT_TRUE(label.isHidden()) << "an offline member without a status shows no label";
}

TEST(DeviceChrome, TheDesktopHasNoneAndReadersHearOnlyTheirAspects) {
    QWidget window;
    QWidget child(&window);
    // Asking without a scope above gives default data instead of failing, so a widget can read the
    // chrome anywhere.
    EXPECT_EQ(DeviceChrome::of(&child), DeviceChromeData{}) << "no scope above: the empty data";
    // Placed on the window after the child exists; the child still finds it, as the checks below
    // read through the child's parents.
    auto *scope = new DeviceChromeScope(&window);
    EXPECT_EQ(scope->source(), DeviceChromeSource::none);
    EXPECT_FALSE(PlatformChannels::instance().hasHandler(DeviceChromeScope::kEvents));
    EXPECT_EQ(DeviceChrome::barSideOf(&child), BarSide::none);

    DeviceChromeData bar;
    bar.bar = BarSide::left;
    EXPECT_EQ(DeviceChromeScope::changedAspects({}, bar), barEdgeAspect);
    DeviceChromeData hinged;
    hinged.hinge = DeviceHinge{HingeStatus::fullyOpen, 1.0};
    // A hinge that appears changes both its status and its angle, so both bits are set in the
    // mask.
    EXPECT_EQ(DeviceChromeScope::changedAspects({}, hinged), foldAspect | hingeAspect);
    DeviceChromeData angled = hinged;
    // Moves the angle from 1 to 2 and leaves the status, which separates readers of the angle from
    // readers of the fold.
    angled.hinge->angle = 2.0;
    EXPECT_EQ(DeviceChromeScope::changedAspects(hinged, angled), hingeAspect) << "same status: fold readers stay";

    QList<int> heard;
    QObject::connect(scope, &DeviceChromeScope::changed, [&](int aspects) { heard.append(aspects); });
    scope->apply(bar);
    scope->apply(bar);
    EXPECT_EQ(heard, QList<int>{barEdgeAspect}) << "equal data is not applied again";
    EXPECT_EQ(DeviceChrome::barSideOf(&child), BarSide::left);
}

TEST(DeviceChrome, TheChannelSourceAppliesSnapshotsAndCancelsOnDispose) {
    QWidget window;
    {
        // A platform without the channel: the listener stays silent and removes itself.
        DeviceChromeScope silent(&window, DeviceChromeSource::iosChannel);
        // The exchange with the channel is given three passes of the event loop to finish before
        // the result is read.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        EXPECT_FALSE(PlatformChannels::instance().hasHandler(DeviceChromeScope::kEvents));
    }
    QStringList calls;
    // Stands in for the platform side. It has to be in place before the next scope is built,
    // because that scope asks to listen as it starts, and the successful reply leaves it listening
    // for events.
    PlatformChannels::instance().setHandler(
        DeviceChromeScope::kChannel, [&calls](const QString &method, const QVariant &, ChannelResultCallback reply) {
            calls << method;
            reply(ChannelReply::success());
        });
    auto *scope = new DeviceChromeScope(&window, DeviceChromeSource::iosChannel);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(PlatformChannels::instance().hasHandler(DeviceChromeScope::kEvents));
    // Sends one event the way the platform does: an envelope with either a value or an error under
    // its key. The passes afterwards let the scope apply it.
    const auto send = [](const QVariantMap &envelope) {
        PlatformChannels::instance().invoke(DeviceChromeScope::kEvents, QStringLiteral("event"), envelope,
                                            [](ChannelReply) {});
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    send({{QStringLiteral("value"), QVariantMap{{QStringLiteral("barEdge"), QStringLiteral("trailing")}}}});
    EXPECT_EQ(scope->data().bar, BarSide::right);
    send({{QStringLiteral("error"), QStringLiteral("boom")}});
    EXPECT_EQ(scope->data().bar, BarSide::right) << "an error event is dropped";
    delete scope;
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // The silent scope above ran before the handler was set, so just the second scope's two calls
    // are in the list.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("listen"), QStringLiteral("cancel")}));
    EXPECT_FALSE(PlatformChannels::instance().hasHandler(DeviceChromeScope::kEvents));
    // The registry outlives the test while the handler refers to the local list of calls, so
    // leaving it installed would let a later scope write to a destroyed list.
    PlatformChannels::instance().setHandler(DeviceChromeScope::kChannel, {});
}

TEST(DuoStripLayout, PlansActionsAndSectionsForTheHeight) {
    // Back and three actions with five sections in 500 px: 525 needed, one action stays.
    const StripPlan p = DuoStripLayout::plan(3, true, 5, 500);
    // Five sections stay, one of the three actions stays, and the other two go behind the more
    // button. Space is taken from the actions before the sections.
    EXPECT_EQ(p, (StripPlan{5, StripMetrics::regular(), true, false, 1}));
    // The boundary itself: at exactly 525 px everything fits, so all three actions show and there
    // is no more button.
    EXPECT_EQ(DuoStripLayout::plan(3, true, 5, 525), (StripPlan{5, StripMetrics::regular(), false, false, 3}));
    // Keyboard up in 200 px: back and more, two sections in the capsule.
    const StripPlan k = DuoStripLayout::planAboveKeyboard(3, true, 5, 200);
    // Above the keyboard even the last action gives way and the compact sizes are used, so that
    // two sections can stay.
    EXPECT_EQ(k, (StripPlan{2, StripMetrics::compact(), true, false, 0}));
    // The selected section beyond the capsule takes its last place.
    EXPECT_EQ(DuoStripLayout::capsuleOf(2, 5, 3), (StripCapsule{{0, 3}, {1, 2, 4}}));
    // Section 1 is already among the first two, so nothing is swapped. In the case above, section
    // 3 takes the place of section 1, which moves to the rest in its usual order.
    EXPECT_EQ(DuoStripLayout::capsuleOf(2, 5, 1), (StripCapsule{{0, 1}, {2, 3, 4}}));
    // With -1 no section is selected, and as five places hold five sections the rest is empty.
    EXPECT_EQ(DuoStripLayout::capsuleOf(5, 5, -1), (StripCapsule{{0, 1, 2, 3, 4}, {}}));
}

TEST(DuoStripLayout, WidthCentreAndKeepOut) {
    // QMarginsF takes left, top, right, bottom, so the right side has an inset of 90 and the left
    // none. That is why a strip on the left falls back to the least width of 72.
    const QMarginsF insets(0, 30, 90, 20);
    EXPECT_EQ(DuoStripLayout::widthOf(insets, BarSide::right), 90);
    EXPECT_EQ(DuoStripLayout::widthOf(insets, BarSide::left), 72);
    EXPECT_EQ(DuoStripLayout::centreOf(insets, BarSide::right, 90), 42);
    // A strip without an inset is centred at half its width, 72 / 2 = 36; the inset strip above is
    // centred at 42, not at half of 90.
    EXPECT_EQ(DuoStripLayout::centreOf(insets, BarSide::left, 72), 36);
    const QSizeF screen(1000, 800);
    const QRectF camera(950, 0, 50, 60), inactive(950, 700, 50, 100);
    // The camera reaches down to 60 in the strip's column, so 60 is kept clear at the top, more
    // than the inset of 30. The other rectangle would claim 100 at the bottom, but it is listed as
    // inactive, so just the bottom inset of 20 counts.
    EXPECT_EQ(DuoStripLayout::keepOut({inactive}, {camera, inactive}, insets, BarSide::right, screen, 90),
              (StripKeepOut{60, 20}));
    EXPECT_EQ(DuoStripLayout::keepOut({}, {}, insets, BarSide::right, screen, 90), (StripKeepOut{124, 20}))
        << "an inset bar with nothing touching keeps 124 clear at the top";
}

TEST(DuoFrames, ColumnRectMinimumAndBesideFiltering) {
    const QMarginsF insets(0, 0, 0, 0);
    const QSizeF window(1000, 800);
    // With no insets the column has its least width: it starts at 1000 - 72 = 928 and runs the
    // full height.
    EXPECT_EQ(duoColumnRect(insets, BarSide::right, window), QRectF(928, 0, 72, 800));
    EXPECT_EQ(duoColumnRect(insets, BarSide::left, window), QRectF(0, 0, 72, 800));
    EXPECT_FALSE(duoColumnRect(insets, BarSide::none, window));
    EXPECT_EQ(duoColumnMinimum(insets, BarSide::none), QMarginsF());
    EXPECT_EQ(duoColumnMinimum(insets, BarSide::right), QMarginsF(0, 0, 72, 0));
    // The strip's column already covers the left edge, so the content beside it drops its left
    // padding of 10 and keeps the other three sides.
    EXPECT_EQ(duoBesidePadding(QMarginsF(10, 20, 30, 40), BarSide::left), QMarginsF(0, 20, 30, 40));
    const QRectF column(0, 0, 72, 800), partial(0, 100, 72, 300), middle(400, 0, 20, 800);
    // The first rectangle fills the edge column from top to bottom and is dropped. The second lies
    // in that column but covers just part of the height, and the third has the full height but
    // stands in the middle, so both stay.
    EXPECT_EQ(duoBesideCutouts({column, partial, middle}, window), (QList<QRectF>{partial, middle}));
}

TEST(DuoStripController, TheNewestFirstPublisherWinsAndChangesAreCoalesced) {
    DuoStripController controller;
    int changes = 0;
    QObject::connect(&controller, &DuoStripController::changed, [&] { ++changes; });
    // The addresses of these two serve as the publishers' identities; their values are never read.
    int a = 0, b = 0;
    controller.publish(&a, StripEntry{StripBack{{}, false, {}, QStringLiteral("back-a")}, {}});
    controller.publish(&b, StripEntry{StripBack{{}, true, {}, QStringLiteral("close-b")}, {}});
    controller.publish(&a, StripEntry{StripBack{{}, false, {}, QStringLiteral("back-a2")}, {}});
    EXPECT_EQ(controller.current()->back->key, QStringLiteral("close-b")) << "republishing keeps its place";
    // The three publishes above end in a single signal, sent from the event loop. current() was
    // already up to date before it.
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);
    controller.withdraw(&b);
    // Publishing again kept the older publisher's place but replaced its entry, so the newer key
    // comes to light here.
    EXPECT_EQ(controller.current()->back->key, QStringLiteral("back-a2"));
    controller.withdraw(&b);
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 2) << "withdrawing nothing signals nothing";
    controller.dispose();
    // After dispose a publish is ignored, so a publisher that outlives the strip's layout can
    // still call it.
    controller.publish(&a, {});
    EXPECT_FALSE(controller.current());
}

TEST(StripAction, ShowsItselfAndIsDisabledInMenusWithoutACallback) {
    int pressed = 0;
    // The actions get no parent here, so the test owns them; in a bar they are handed to addAction
    // as plain pointers.
    std::unique_ptr<StripAction> on(
        StripAction::icon(QIcon(), QStringLiteral("pin"), QStringLiteral("Pin"), [&] { ++pressed; }));
    std::unique_ptr<StripAction> off(StripAction::icon(QIcon(), QStringLiteral("pin"), QStringLiteral("Pin"), {}));
    EXPECT_TRUE(on->isEnabledInMenus());
    EXPECT_FALSE(off->isEnabledInMenus());
    EXPECT_FALSE(off->child()->isEnabled());
    static_cast<QToolButton *>(on->child())->click();
    // Choosing the action from a menu runs the same callback as clicking its button, so the count
    // reaches two.
    on->select(nullptr);
    EXPECT_EQ(pressed, 2);
    EXPECT_EQ(on->child()->objectName(), QStringLiteral("pin"));
}

// A window on a device that reports a hardware bar.
struct BarWindow {
    QWidget window;
    // Kept so that a test can change the report later: apply({}) takes the bar away while the
    // window is open.
    DeviceChromeScope *chrome;
    explicit BarWindow(BarSide side) {
        L10nScope::install(&window, {});
        AppTheme::applyTo(&window, AppTheme::light());
        window.setAutoFillBackground(true);
        chrome = new DeviceChromeScope(&window);
        DeviceChromeData data;
        data.bar = side;
        // Applied before a test adds its content, so widgets find the bar from the start and not
        // as a later change.
        chrome->apply(data);
        window.resize(700, 600);
    }
    // Handling one event may post others, hence several passes. Deferred deletions come last and
    // separately, since processEvents leaves them waiting here; tests that expect a widget to be
    // gone depend on them.
    void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST(DuoStrip, ShowsTheScreensEntryAndTheSectionsThatFit) {
    BarWindow w(BarSide::right);
    DuoStripController controller;
    int backs = 0, taps = 0;
    // Owns the actions while the entry merely points at them. The vector may move its unique_ptrs
    // as it grows, but the actions themselves stay where they are, so the pointers remain valid.
    std::vector<std::unique_ptr<StripAction>> actions;
    StripEntry entry{StripBack{[&] { ++backs; }, false, {}, {}}, {}};
    for (int i = 0; i < 3; ++i) {
        actions.emplace_back(
            StripAction::icon(QIcon(), QStringLiteral("a%1").arg(i), QStringLiteral("A%1").arg(i), [] {}));
        entry.actions.append(actions.back().get());
    }
    controller.publish(&w, entry);
    QList<DuoStripDestination> sections;
    for (const char *id : {"channels", "dms", "work", "pages", "schedule"}) {
        // The fourth field marks the selected section: pages, at index 3, which matters for the
        // short strip below.
        sections.append({QString::fromLatin1(id), QString::fromLatin1(id), LineDotGlyph::channels,
                         QLatin1String(id) == QLatin1String("pages"), [&] { ++taps; }, 0});
    }
    auto *strip = new DuoStrip(BarSide::right, 72, &controller, sections, 0, &w.window);
    // Set by hand, as no layout manages the strip: 700 - 72 = 628 puts it at the right edge. The
    // height of 500 gives the same plan as the layout test with these numbers.
    strip->setGeometry(628, 0, 72, 500);
    w.window.show();
    w.settle();
    EXPECT_EQ(strip->plan(), (StripPlan{5, StripMetrics::regular(), true, false, 1}));
    for (const char *key : {"strip-button-0", "strip-button-1", "strip-button-2", "strip-back", "strip-more",
                            "strip-selected-pill", "strip-channels", "strip-schedule"}) {
        EXPECT_NE(strip->findChild<QWidget *>(QString::fromLatin1(key)), nullptr) << key;
    }
    // Back, one action and more make three buttons, numbered 0 to 2.
    EXPECT_EQ(strip->findChild<QWidget *>(QStringLiteral("strip-button-3")), nullptr);
    auto *more = strip->findChild<QToolButton *>(QStringLiteral("strip-more"));
    ASSERT_NE(more->menu(), nullptr);
    EXPECT_EQ(more->menu()->actions().size(), 2) << "two actions overflow, every section stays";
    strip->findChild<QToolButton *>(QStringLiteral("strip-back"))->click();
    static_cast<QAbstractButton *>(strip->findChild<QWidget *>(QStringLiteral("strip-dms")))->click();
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(taps, 1);

    // The keyboard up in 200 px: back and more, two sections with the selected one.
    strip->setGeometry(628, 0, 72, 200);
    // The inset tells the strip that the keyboard is up, which switches it to the plan above a
    // keyboard; the height of 200 is set separately.
    strip->setKeyboardInset(300);
    w.settle();
    EXPECT_EQ(strip->plan().destinationsShown, 2);
    EXPECT_NE(strip->findChild<QWidget *>(QStringLiteral("strip-pages")), nullptr);
    // Of the two places, channels keeps the first and the selected pages takes the last, which dms
    // would have had. The lookup finds nothing only once the old button is really deleted, so
    // settle must run first.
    EXPECT_EQ(strip->findChild<QWidget *>(QStringLiteral("strip-dms")), nullptr);
}

TEST(DuoRouteFrame, AddsAStripOnlyWithABarAndNoStripAbove) {
    QWidget plain;
    L10nScope::install(&plain, {});
    auto *child = new QLabel(QStringLiteral("screen"));
    auto *frame = new DuoRouteFrame(child, &plain);
    plain.show();
    EXPECT_FALSE(frame->hasStrip()) << "the desktop: the child alone";

    BarWindow w(BarSide::right);
    auto *kept = new QLabel(QStringLiteral("screen"));
    auto *framed = new DuoRouteFrame(kept, &w.window);
    w.window.show();
    w.settle();
    ASSERT_TRUE(framed->hasStrip());
    auto *row = static_cast<QBoxLayout *>(framed->layout());
    // Items in the row are ordered from left to right, so the side of the bar decides whether the
    // strip is the first or the last one.
    EXPECT_EQ(row->itemAt(row->count() - 1)->widget()->objectName(), QStringLiteral("duo-route-strip"))
        << "a right bar: the strip comes last";
    // The bar goes away while the frame is on screen. The frame must drop its strip and keep the
    // same child widget, or the screen would lose its state.
    w.chrome->apply({});
    w.settle();
    EXPECT_FALSE(framed->hasStrip());
    EXPECT_EQ(kept->parentWidget(), framed) << "the same screen in both layouts";

    // Inside a layout that already has a strip, no second one.
    BarWindow inside(BarSide::left);
    DuoStripController outer;
    auto *host = new QWidget(&inside.window);
    // Marks the host as already served by a strip. The device does report a bar here, so the scope
    // above is the one thing that stops the nested frame from adding its own.
    new DuoStripScope(&outer, host);
    auto *nested = new DuoRouteFrame(new QLabel, host);
    inside.window.show();
    inside.settle();
    EXPECT_FALSE(nested->hasStrip());
}

TEST(StripHoist, PublishesWhileOnScreen) {
    BarWindow w(BarSide::left);
    DuoStripController controller;
    new DuoStripScope(&controller, &w.window);
    auto *first = new StripHoist(StripEntry{StripBack{{}, false, {}, QStringLiteral("one")}, {}}, nullptr, &w.window);
    auto *second = new StripHoist(StripEntry{StripBack{{}, true, {}, QStringLiteral("two")}, {}}, nullptr, &w.window);
    w.window.show();
    // Both publish as the window is shown, and the one that came second wins. The entry can be
    // read at once, without running events.
    EXPECT_EQ(controller.current()->back->key, QStringLiteral("two"));
    second->hide();
    EXPECT_EQ(controller.current()->back->key, QStringLiteral("one"));
    // Deleting a visible publisher withdraws its entry just as hiding does. The other one still
    // exists but is hidden, so nothing is left to show.
    delete first;
    EXPECT_FALSE(controller.current());
}

TEST(ShellAppBar, MovesBackAndStripActionsIntoAStripAbove) {
    BarWindow w(BarSide::left);
    // Declared after the window, so it is destroyed first and the bars outlive it; a bar refers to
    // the controller it moved into through a QPointer, which turns null then.
    DuoStripController controller;
    new DuoStripScope(&controller, &w.window);
    auto *column = new QVBoxLayout(&w.window);
    int backs = 0;
    auto *bar = new ShellAppBar(QStringLiteral("Pages"), &w.window);
    bar->setBackButton([&] { ++backs; }, false, QStringLiteral("pages-back"));
    auto *pin = StripAction::icon(QIcon(), QStringLiteral("pin"), QStringLiteral("Pin"), [] {});
    // A plain button is no StripAction, so it has no form for the strip and must stay in the bar.
    auto *plainAction = new QToolButton;
    bar->addAction(pin);
    bar->addAction(plainAction);
    column->addWidget(bar);
    auto *whole = new ShellAppBar(QStringLiteral("List"), &w.window);
    // Set before the window is shown, so this bar never publishes and the controller's entry can
    // come from the first bar alone.
    whole->setHoist(false);
    whole->setBackButton([] {}, true);
    column->addWidget(whole);
    w.window.show();
    ASSERT_TRUE(controller.current());
    EXPECT_EQ(controller.current()->back->key, QStringLiteral("pages-back"));
    ASSERT_EQ(controller.current()->actions.size(), 1);
    // The entry points at the very action given to the bar, which hides it there meanwhile instead
    // of making a copy.
    EXPECT_EQ(controller.current()->actions.first().data(), pin);
    EXPECT_FALSE(pin->isVisible());
    EXPECT_TRUE(plainAction->isVisible());
    // The strip calls the back function through the entry, and this must reach the callback given
    // to setBackButton.
    controller.current()->back->onPressed();
    EXPECT_EQ(backs, 1);
    EXPECT_TRUE(whole->findChild<QToolButton *>(QStringLiteral("back"))->isVisible()) << "not hoisted: whole";
    EXPECT_FALSE(whole->isHoisted());
    // Just the toolbar height of 56, since this bar has no bottom part.
    EXPECT_EQ(whole->preferredHeight(), 56);
}

TEST(HomeShell, ABarMovesTheSectionsIntoTheStrip) {
    BarWindow w(BarSide::right);
    auto time = std::make_shared<test::FakeTime>();
    test::FakeShellAccount account;
    account.memberships = test::sampleOrgs(1);
    // The current organisation is taken from the memberships, so the account is consistent when
    // the shell first reads it.
    account.current = account.memberships.first().orgId;
    test::FakeNavigator navigator;
    auto *column = new QVBoxLayout(&w.window);
    column->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget;
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    auto *bar = new ShellAppBar(QStringLiteral("Release notes"), content);
    bar->setBackButton([] {});
    bar->addAction(StripAction::icon(QIcon(), QStringLiteral("page-pin"), QStringLiteral("Pin"), [] {}));
    contentColumn->addWidget(bar);
    contentColumn->addWidget(new QLabel(QStringLiteral("  The new palette ships on Monday."), content));
    contentColumn->addStretch();
    auto *shell = new HomeShell(&account, &navigator, content, std::make_shared<ConnectivityBarController>(time),
                                0xFF7318A7, &w.window);
    column->addWidget(shell);
    // Wide enough for the wide layout with its sidebar, so the checks below show that the bar
    // decides first.
    w.window.resize(1200, 600);
    w.window.show();
    w.settle();
    EXPECT_TRUE(shell->isBarLayout()) << "the bar wins over the width";
    // The sidebar and the bottom bar both exist in the shell and are merely hidden, which lets the
    // layout change back when the bar goes.
    EXPECT_FALSE(shell->findChild<AppSidebar *>()->isVisible());
    EXPECT_FALSE(shell->findChild<QWidget *>(QStringLiteral("home-bottom-bar"))->isVisible());
    auto *pages = shell->findChild<QAbstractButton *>(QStringLiteral("strip-pages"));
    ASSERT_NE(pages, nullptr);
    EXPECT_TRUE(bar->isHoisted()) << "the screen's back and pin stand in the strip";
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    w.window.resize(900, 600);
    w.settle();
    EXPECT_TRUE(w.window.grab().save(dir + QStringLiteral("/shell_bar_right_900.png")));
    pages->click();
    // The strip's section button goes through the same navigator as the rest of the shell; pages
    // is branch 1.
    EXPECT_EQ(navigator.branch, 1);
    w.chrome->apply({});
    w.settle();
    EXPECT_FALSE(shell->isBarLayout());
    // With the bar gone the width decides again, and 900 px is enough for the wide layout.
    EXPECT_TRUE(shell->isWideLayout());
}

}  // namespace
}  // namespace vantery
