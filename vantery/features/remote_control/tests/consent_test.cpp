// The consent dialog as the presenter meets it: Allow waits 750 ms after it opens and after a
// new request, Enter answers nothing, Escape and closing refuse, and an ended request leaves
// every input off. With VANTERY_SHOT_DIR set, pictures of it in light and dark.

#include "vantery/features/remote_control/presentation/remote_control_consent.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/l10n/app_language.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::remote_control {
namespace {

// The tests compare labels with literal English words, so each window gets the English scope
// before its dialog is built. Without it the texts would depend on the language the dialog finds
// otherwise.
void english(QWidget *w) {
    L10nScope::install(w, ResolvedLocale{AppLanguage::english, appLanguage::locale(AppLanguage::english)});
}

// Builds the smallest state that shows a request: a pending grant created now in UTC and expiring
// 60 s later. Whatever it leaves at its default (requestEnded, error, moreRequests) is set by the
// test that needs it. The id tells one request from the next.
PresenterState asking(const QString &grantId) {
    RemoteControlGrant g;
    g.id = grantId;
    g.status = GrantStatus::pending;
    g.createdAt = QDateTime::currentDateTimeUtc();
    g.expiresAt = g.createdAt.addSecs(60);
    PresenterState s;
    s.phase = PresenterPhase::consent;
    s.grant = g;
    return s;
}

// Stands in for the presenter by recording what the dialog's callbacks report. The lambdas capture
// this, so an Answers has to outlive the dialog that holds its actions; the tests declare it
// first, so it is destroyed last.
struct Answers {
    QStringList allowed, denied;
    RemoteControlConsentDialog::Actions actions() {
        RemoteControlConsentDialog::Actions a;
        // Packs the three arguments into one string so that a single comparison checks them
        // together: id g2 with the keyboard on for 15 minutes becomes "g2 keys 15", and with the
        // keyboard off it would read "g2 mouse 15".
        a.allow = [this](const QString &id, bool keyboard, int minutes) {
            allowed << QStringLiteral("%1 %2 %3").arg(id, keyboard ? "keys" : "mouse").arg(minutes);
        };
        a.deny = [this](const QString &id) { denied << id; };
        return a;
    }
};

// Sends the key press straight to the widget, whatever has the focus, and returns once it is
// handled. sendEvent takes no ownership, so the event may live on the stack. No release follows.
void press(QWidget *w, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &down);
}

TEST(ConsentDialog, AllowWaitsAndNothingButAClickAllows) {
    QWidget window;
    english(&window);
    Answers answers;
    RemoteControlConsentDialog dialog(answers.actions(), &window);
    auto *allow = dialog.findChild<QPushButton *>(QStringLiteral("rc-consent-allow"));
    auto *deny = dialog.findChild<QPushButton *>(QStringLiteral("rc-consent-deny"));
    ASSERT_TRUE(allow && deny);
    // In Qt a push button inside a QDialog is auto-default unless told otherwise, and Enter then
    // clicks it. Both flags must be off on both buttons, or Enter could answer the request.
    EXPECT_FALSE(allow->isDefault() || allow->autoDefault() || deny->isDefault() || deny->autoDefault());

    QElapsedTimer since;
    // The timer starts before setState, so the measured time covers the whole wait and the lower
    // bound below cannot fail because the timer began late.
    since.start();
    dialog.setState(asking(QStringLiteral("g1")), QStringLiteral("Ben"), true, QStringLiteral("Ctrl+Alt+Super+X"), 60000);
    dialog.show();
    EXPECT_FALSE(allow->isEnabled());
    // A click on a disabled button does nothing in Qt; the empty list below shows that neither
    // this click nor Return was kept for later.
    allow->click();  // too early: nothing
    press(&dialog, Qt::Key_Return);
    EXPECT_TRUE(answers.allowed.isEmpty());
    ASSERT_TRUE(test::processUntil([&] { return allow->isEnabled(); }));
    // Only the lower bound is checked: a slow machine may enable the button later, but it must not
    // become enabled sooner than kArmMs.
    EXPECT_GE(since.elapsed(), RemoteControlConsentDialog::kArmMs);
    press(&dialog, Qt::Key_Enter);  // armed, still no answer by Enter
    EXPECT_TRUE(answers.allowed.isEmpty());

    // A second request in the same dialog waits again, with fresh choices.
    since.restart();
    // The button is enabled from g1 at this point. A new grant id has to disable it again, or a
    // click meant for g1 could allow g2, which the presenter has not read yet.
    dialog.setState(asking(QStringLiteral("g2")), QStringLiteral("Ben"), true, QStringLiteral("Ctrl+Alt+Super+X"), 60000);
    EXPECT_FALSE(allow->isEnabled());
    ASSERT_TRUE(test::processUntil([&] { return allow->isEnabled(); }));
    EXPECT_GE(since.elapsed(), RemoteControlConsentDialog::kArmMs);
    allow->click();
    // Comparing the whole list shows two things: the early click and both Enter keys added no
    // entry, and the answer carries the id of the request now on screen. With no choice touched,
    // it is the keyboard for 15 minutes.
    EXPECT_EQ(answers.allowed, QStringList{QStringLiteral("g2 keys 15")});

    // The click on Allow brought no new state, so g2 is still the request on screen and Escape
    // answers it with a refusal.
    press(&dialog, Qt::Key_Escape);  // Escape refuses
    EXPECT_EQ(answers.denied, QStringList{QStringLiteral("g2")});

    // The request ended while on screen: every input off, closing refuses nothing more.
    PresenterState ended = asking(QStringLiteral("g2"));
    ended.requestEnded = true;
    dialog.setState(ended, QStringLiteral("Ben"), true, QStringLiteral("Ctrl+Alt+Super+X"), 60000);
    EXPECT_FALSE(allow->isEnabled());
    EXPECT_FALSE(deny->isEnabled());
    dialog.close();
    // The single refusal is the one Escape gave above; closing a dialog whose request has ended
    // must not add a second.
    EXPECT_EQ(answers.denied.size(), 1);
}

// What the host cannot control and what it cannot prevent, each under its own closed section
// that a reader hears as collapsed and opens by its Press; a kind with nothing in it has no section.
TEST(ConsentDialog, TheHostsLimitsAreListedByKindUnderClosedSections) {
    // Comes before the header's accessible interface is first asked for: Qt caches the interface
    // it makes for an object, so a later installation would not change one already made.
    installButtonAccessibility();
    QWidget window;
    english(&window);
    Answers answers;
    using L = remote_input::HostLimitation;
    // The first case has limits of both kinds, the second has two that belong to the first section
    // alone, so its other section must stay hidden. The limits are a constructor argument, hence a
    // new dialog for each case.
    for (const auto &[limits, gapsShown] : std::vector<std::pair<QList<L>, bool>>{
             {remote_input::linuxHostLimitations(), true}, {{L::lockScreen, L::systemKeys}, false}}) {
        RemoteControlConsentDialog dialog(answers.actions(), &window, limits);
        dialog.setState(asking(QStringLiteral("g1")), QStringLiteral("Ben"), false, QString(), 60000);
        dialog.show();
        // The two boxes carry the grant id in their object names, so these lookups depend on
        // asking() having been given g1.
        auto *limitsBox = dialog.findChild<QWidget *>(QStringLiteral("rc-limits-of-g1"));
        auto *gapsBox = dialog.findChild<QWidget *>(QStringLiteral("rc-gaps-of-g1"));
        ASSERT_TRUE(limitsBox && gapsBox);
        EXPECT_TRUE(limitsBox->isVisible());
        // An empty kind hides its box rather than leaving it out, which is why the box is found in
        // both cases. isVisible also needs every parent to be shown, so show() has to come first.
        EXPECT_EQ(gapsBox->isVisible(), gapsShown);
        auto *header = dialog.findChild<QToolButton *>(QStringLiteral("rc-consent-limits"));
        auto *list = dialog.findChild<QLabel *>(QStringLiteral("rc-consent-limits-list"));
        ASSERT_TRUE(header && list);
        EXPECT_EQ(header->text(), QStringLiteral("Can't be controlled"));
        EXPECT_FALSE(list->isVisible());
        // The text is filled in while the section is still closed, so it can be read before the
        // header is pressed. Both cases hold the lock screen and the system keys and must show
        // these two lines.
        EXPECT_TRUE(list->text().contains(QStringLiteral("The login window and the lock screen")));
        EXPECT_TRUE(list->text().contains(QStringLiteral("Power, sleep, media and app-launch keys, and Fn")));
        // A gap in this list would tell the presenter that something cannot be controlled when in
        // fact it just cannot be prevented.
        EXPECT_FALSE(list->text().contains(QStringLiteral("on-screen keyboard")));
        if (gapsShown) {
            auto *gaps = dialog.findChild<QLabel *>(QStringLiteral("rc-consent-gaps-list"));
            ASSERT_TRUE(gaps);
            EXPECT_TRUE(gaps->text().contains(QStringLiteral("on-screen keyboard")));
            EXPECT_FALSE(gaps->text().contains(QStringLiteral("lock screen")));
        }
        // Qt's cache owns this interface, so the test does not delete it.
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(header);
        ASSERT_TRUE(node && node->actionInterface());
        EXPECT_EQ(node->role(), QAccessible::Button);
        // A screen reader would announce a checkable button as checked or not; the header has to
        // be told as collapsed or expanded instead.
        EXPECT_TRUE(node->state().expandable && node->state().collapsed && !node->state().checkable);
        // Opens the section through the accessibility action, as a screen reader does, not by a
        // mouse click. The list is then waited for, since it may open in a later turn of the event
        // loop.
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        ASSERT_TRUE(test::processUntil([&] { return list->isVisible(); }));
        EXPECT_TRUE(node->state().expanded);
    }
}

// Each kind of failure in its own words: a request that met a stopped share names whose share.
TEST(ConsentDialog, ErrorsAreToldByTheirKind) {
    QWidget window;
    english(&window);
    const AppLocalizations t = AppLocalizations::of(&window);
    // Of these kinds wrongState alone names the person; network and notAllowed share the general
    // sentence. The kind's name is printed on failure, because the text would not tell those two
    // apart.
    const std::vector<std::pair<ErrorKind, QString>> cases{
        {ErrorKind::wrongState, QStringLiteral("Ada is no longer sharing their screen")},
        {ErrorKind::tooSoon, QStringLiteral("Wait a moment before asking again")},
        {ErrorKind::network, QStringLiteral("Remote control didn't work. Try again.")},
        {ErrorKind::notAllowed, QStringLiteral("Remote control didn't work. Try again.")},
    };
    for (const auto &[kind, text] : cases) {
        EXPECT_EQ(RemoteControlConsentDialog::errorText(t, kind, QStringLiteral("Ada")), text) << nameOf(kind).toStdString();
    }
    Answers answers;
    RemoteControlConsentDialog dialog(answers.actions(), &window);
    PresenterState failed = asking(QStringLiteral("g1"));
    failed.error = ErrorKind::wrongState;
    // Two different names are passed: Ben is the one who asks, Ada the one whose share has
    // stopped. A notice built from the wrong one would fail the check below.
    dialog.setState(failed, QStringLiteral("Ben"), true, QString(), 60000, QStringLiteral("Ada"));
    auto *notice = dialog.findChild<QLabel *>(QStringLiteral("rc-consent-error"));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text(), QStringLiteral("Ada is no longer sharing their screen"));
}

// Who asks, beside the name: a guest is marked, and a known address is shown as it stands.
TEST(ConsentDialog, AGuestAskingIsMarkedWithTheAddress) {
    QWidget window;
    english(&window);
    Answers answers;
    RemoteControlConsentDialog dialog(answers.actions(), &window);
    dialog.show();
    auto *guest = dialog.findChild<QLabel *>(QStringLiteral("rc-consent-guest"));
    auto *email = dialog.findChild<QLabel *>(QStringLiteral("rc-consent-email"));
    ASSERT_TRUE(guest && email);
    MemberProfile asker;
    asker.role = OrgRole::guest;
    // The address holds markup on purpose. A QLabel left at its automatic format would take it for
    // rich text and show a bold "zed", so the label must be plain text and show the tags as typed.
    asker.email = QStringLiteral("<b>zed</b>@example.com");
    dialog.setState(asking(QStringLiteral("g1")), QStringLiteral("Zed"), true, QString(), 60000, {}, asker);
    EXPECT_TRUE(guest->isVisible());
    EXPECT_EQ(guest->text(), QStringLiteral("Guest"));
    EXPECT_TRUE(email->isVisible());
    EXPECT_EQ(email->textFormat(), Qt::PlainText);
    EXPECT_EQ(email->text(), QStringLiteral("<b>zed</b>@example.com"));
    asker.role = OrgRole::member;
    asker.email.reset();
    // The same grant is shown again with another profile: both labels must follow the profile and
    // hide, even though the grant id has not changed.
    dialog.setState(asking(QStringLiteral("g1")), QStringLiteral("Zed"), true, QString(), 60000, {}, asker);
    EXPECT_FALSE(guest->isVisible());
    EXPECT_FALSE(email->isVisible());
}

// Writes three pictures for each theme (as opened, with the sections open, and ended), six files
// in all, and checks just that each was saved. Nothing is compared with an earlier picture.
TEST(ConsentGallery, TheDialogInBothThemes) {
    const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "VANTERY_SHOT_DIR not set";
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        QWidget window;
        english(&window);
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        Answers answers;
        RemoteControlConsentDialog dialog(answers.actions(), &window);
        PresenterState s = asking(QStringLiteral("g1"));
        s.moreRequests = 1;
        MemberProfile ben;
        ben.role = OrgRole::guest;
        ben.email = QStringLiteral("ben@example.com");
        dialog.setState(s, QStringLiteral("Ben Okafor"), true, QStringLiteral("Ctrl+Alt+Super+X"), 60000, {}, ben);
        dialog.show();
        // Waits for the dialog to arm, so that the first picture shows Allow as the presenter can
        // use it.
        test::processUntil([&] { return dialog.armed(); });
        EXPECT_TRUE(dialog.grab().toImage().save(QStringLiteral("%1/rc_consent_%2.png").arg(dir, dark ? "dark" : "light")));
        for (const char *key : {"rc-consent-limits", "rc-consent-gaps"}) {
            if (auto *header = dialog.findChild<QToolButton *>(QLatin1String(key))) header->click();
        }
        // Lets the layout that follows the clicks settle, since grab() paints the dialog as it is
        // at that moment.
        test::drainEvents();
        EXPECT_TRUE(
            dialog.grab().toImage().save(QStringLiteral("%1/rc_consent_open_%2.png").arg(dir, dark ? "dark" : "light")));
        PresenterState ended = s;
        ended.requestEnded = true;
        dialog.setState(ended, QStringLiteral("Ben Okafor"), false, QStringLiteral("Ctrl+Alt+Super+X"), 60000);
        test::drainEvents();
        EXPECT_TRUE(
            dialog.grab().toImage().save(QStringLiteral("%1/rc_consent_ended_%2.png").arg(dir, dark ? "dark" : "light")));
    }
}

}  // namespace
}  // namespace vantery::remote_control
