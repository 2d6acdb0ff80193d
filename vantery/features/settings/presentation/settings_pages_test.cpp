// The account settings pages over the stateful stand-in backend, and their gallery.
#include <gtest/gtest.h>

#include <array>

#include <QtCore/QDir>
#include <QtWidgets/QLabel>
#include <QtGui/QImage>
#include <QtWidgets/QScrollBar>

#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QVBoxLayout>

#include <QtCore/QScopeGuard>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"
#include <QtCore/QJsonArray>
#include <QtWidgets/QAbstractButton>
#include "tests/support/stand_in_backend/auth.h"
#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/features/desktop/application/desktop_updater.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/features/auth/presentation/screen_test_support.h"
#include "vantery/core/l10n/l10n_providers.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/settings/application/appearance.h"
#include "vantery/features/settings/application/phone_hold.h"
#include "vantery/features/settings/presentation/phone_hold_setting.h"
#include "vantery/features/pages/application/license_registry.h"
#include "vantery/features/settings/presentation/more_settings_pages.h"
#include "vantery/features/settings/presentation/account_pages.h"
#include "vantery/features/settings/presentation/more_settings_pages.h"
#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/features/settings/presentation/two_factor_settings_page.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

using test::await;
using test::kAnnEmail;
using test::kAnnPassword;
using test::processUntil;

// Two fixed ids, so that rows inserted by ownOrg() and widget names ending in the same id can be
// matched without asking the backend for them.
const QString kOrgA = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kOrgB = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");

// Whether `image` has a pixel within a few steps of `colour` (glyph cores of a text).
bool hasPixelNear(const QImage &image, const QColor &colour) {
    // An image without pixels enters neither loop and gives false, so a title that paints nothing
    // fails the check instead of passing it.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            // The limit is on the sum of the three channel differences, not on each one. Against
            // (20, 20, 20) a pixel of (28, 28, 28) is 24 away and counts, while (29, 28, 28) is 25
            // away and does not. Alpha takes no part.
            if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                    std::abs(p.blue() - colour.blue()) <= 24) {
                return true;
            }
        }
    }
    return false;
}

// Shows `screen` in the theme and checks what it paints before the gallery saves it: the
// surface of the theme behind everything, the page title in the on-surface colour, no label
// cut shorter than its text and no sideways scroll bar.
void renderChecked(QWidget *screen, const QString &name, bool dark, QSize size = {900, 760}) {
    const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
    // The theme goes on before the window is shown, and events are drained before the grab, so
    // that the picture and the label widths below are read from a finished layout.
    AppTheme::applyTo(screen, theme);
    screen->resize(size);
    screen->show();
    test::drainEvents();
    SCOPED_TRACE((name + (dark ? QStringLiteral(" dark") : QStringLiteral(" light"))).toStdString());
    const QImage shot = screen->grab().toImage();
    // Samples one pixel three in from the right and bottom edges; at a device pixel ratio of 1 and
    // the default size that is (897, 757). A page checked here has to leave that corner free of
    // content.
    EXPECT_EQ(shot.pixelColor(shot.width() - 3, shot.height() - 3).rgb(), theme->color(ColorRole::surface).rgb());
    // A screen without a label of this name skips the colour check and does not fail.
    if (auto *title = screen->findChild<QLabel *>(QStringLiteral("settings-page-title"))) {
        EXPECT_TRUE(hasPixelNear(title->grab().toImage(), theme->color(ColorRole::onSurface)));
    }
    for (QLabel *label : screen->findChildren<QLabel *>()) {
        // Wrapped labels may rightly be narrower than their full text, and a hidden one may not
        // have been laid out yet, so neither says anything about cut text.
        if (!label->isVisible() || label->wordWrap() || label->text().isEmpty() || label->textFormat() == Qt::RichText) {
            continue;
        }
        EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
    }
    for (QScrollBar *bar : screen->findChildren<QScrollBar *>()) {
        if (bar->orientation() == Qt::Horizontal) {
            EXPECT_FALSE(bar->isVisible());
        }
    }
    // Comes last because render() takes the screen over: callers make it with new, never delete it
    // and must not touch it after this call.
    test::ScreensFixture::render(screen, name, dark, size);
}

// Adds to the shared screen fixture the set-ups that several tests here need: an organisation with
// an owner, an enrolled second factor, and unsent-change counters with a known answer. The
// counters reach the pages through build(), so a test that needs one builds its container before
// it makes a page.
struct SettingsPages : test::ScreensFixture {
    // Writes both rows straight into the backend's world and not through the client, so it works
    // for any user id, signed in or not. The membership is that of an active owner, which is what
    // blocks the account's deletion in the test further down.
    void ownOrg(const QString &id, const QString &name, const QString &userId) {
        backend.world().insert(QStringLiteral("orgs"), QJsonObject{{"id", id}, {"name", name}});
        backend.world().insert(
            QStringLiteral("org_members"),
            QJsonObject{{"org_id", id}, {"user_id", userId}, {"role", "owner"}, {"status", "active"}});
    }
    // Needs a signed-in user. It goes through the repository as a person would: starting gives the
    // secret and the factor id, the code is worked out from that secret for the present second,
    // and verifying sends both back.
    void enrol() {
        auto repo = container->read(twoFactorRepositoryProvider);
        const TotpEnrollment e = await(repo->startEnrollment());
        await(repo->verifyEnrollment(test::Auth::totpCode(e.secret, QDateTime::currentSecsSinceEpoch()), e.factorId));
        // The session hears of the change first, then the status is read again and awaited, so a
        // page made right after enrol() finds the factor on.
        auth()->twoFactorChanged();
        await(container->read(twoFactorStatusProvider)->refresh());
    }
    // The answer is the same however often the counter is asked. The number is captured by value
    // because the override is used long after this function has returned.
    std::vector<ProviderOverride> counting(int unsent) {
        std::vector<ProviderOverride> o;
        o.push_back(unsentChangesCounterProvider.overrideWithValue(
            UnsentChangesCount([unsent]() -> QCoro::Task<int> { return countOf(unsent); })));
        return o;
    }
    // A function with a parameter, not a coroutine lambda with a capture: a coroutine copies its
    // parameters into its own frame, whereas captures stay in the lambda object and may be gone
    // when it resumes.
    static QCoro::Task<int> countOf(int n) { co_return n; }
    // The co_return after the throw is never reached, but it makes this function a coroutine. Thus
    // the exception is kept in the task and comes out where the count is awaited; without it the
    // call itself would throw, before there was a task to await.
    static QCoro::Task<int> unreadable() {
        throw UnsentChangesUnknown(0);
        co_return 0;
    }
};

// Takes one page through its refusals in order, first those found on the device, then the
// server's, and ends with a change that works. Each step alters just the fields it needs, so what
// the earlier steps typed is still in the others.
TEST_F(SettingsPages, ChangePasswordChecksLocallyThenWithTheServer) {
    signIn(kAnnEmail, kAnnPassword);
    ChangePasswordSettingsPage page(env());
    // Taken after the sign-in and after the page is made. The same count after the third local
    // refusal shows that none of those submits sent a request.
    const qsizetype before = requestCount();
    page.submit();
    EXPECT_EQ(fieldError(&page, QStringLiteral("settings-password-current")),
              QStringLiteral("Enter your current password."));
    EXPECT_EQ(fieldError(&page, QStringLiteral("settings-password-new")),
              QStringLiteral("Use at least 10 characters."));

    // A new password equal to the current one is refused before any request.
    input(&page, QStringLiteral("settings-password-current"))->setText(QStringLiteral("same password 1"));
    input(&page, QStringLiteral("settings-password-new"))->setText(QStringLiteral("same password 1"));
    input(&page, QStringLiteral("settings-password-confirm"))->setText(QStringLiteral("same password 1"));
    page.submit();
    EXPECT_EQ(fieldError(&page, QStringLiteral("settings-password-new")),
              QStringLiteral("Choose a password you have not used before."));
    // Differs from the new password in case alone, so the comparison has to be case-sensitive. New
    // and current are still equal at this point, yet the confirmation's own message is the one
    // expected under its field.
    input(&page, QStringLiteral("settings-password-confirm"))->setText(QStringLiteral("SAME PASSWORD 1"));
    page.submit();
    EXPECT_EQ(fieldError(&page, QStringLiteral("settings-password-confirm")),
              QStringLiteral("The passwords do not match."));
    EXPECT_EQ(requestCount(), before);

    // A wrong current password shows under its field, and typing removes it.
    input(&page, QStringLiteral("settings-password-new"))->setText(QStringLiteral("a new password 2"));
    input(&page, QStringLiteral("settings-password-confirm"))->setText(QStringLiteral("a new password 2"));
    page.submit();
    page.submit();  // a second press while busy
    // The field errors up to here came without waiting; this one needs the server's answer, and
    // busy() turns false once it has been dealt with.
    ASSERT_TRUE(processUntil([&] { return !page.busy(); }));
    EXPECT_EQ(fieldError(&page, QStringLiteral("settings-password-current")),
              QStringLiteral("That isn't your current password."));
    // The message belongs to the one field, so the page's general banner has to stay empty.
    EXPECT_EQ(errorBanner(&page), QString());
    input(&page, QStringLiteral("settings-password-current"))->setFocus();
    // A key press counts as the user's editing, which setText() does not: QLineEdit emits
    // textEdited for the first and not for the second. The field is given the focus before it, as
    // it would have it when someone types.
    QTest::keyClick(input(&page, QStringLiteral("settings-password-current")), Qt::Key_X);
    EXPECT_EQ(fieldError(&page, QStringLiteral("settings-password-current")), QString());

    input(&page, QStringLiteral("settings-password-current"))->setText(kAnnPassword);
    page.submit();
    // Success shows as the page leaving for the account settings. That alone does not prove what
    // the server stored, so the test signs out and comes back in with the new password.
    ASSERT_TRUE(processUntil([&] { return went.contains(QStringLiteral("/settings/account")); }));
    await(auth()->signOut());
    signIn(kAnnEmail, QStringLiteral("a new password 2"));
    EXPECT_TRUE(snapshot().signedIn());
}

// Covers two guards of the second factor page with the factor already on: leaving the question
// about new recovery codes must not create any, and an organisation's requirement must block
// turning the factor off while the page is open.
TEST_F(SettingsPages, TurningOffIsDisabledWhileRequiredAndEscapeCreatesNoCodes) {
    signIn(kAnnEmail, kAnnPassword);
    enrol();
    TwoFactorSettingsPage page(env());
    ASSERT_TRUE(processUntil([&] { return page.findChild<SettingsRow *>(QStringLiteral("mfa-turn-off")) != nullptr; }));
    auto *off = page.findChild<SettingsRow *>(QStringLiteral("mfa-turn-off"));
    EXPECT_TRUE(off->isEnabled());

    // Escape on the question creates nothing.
    const qsizetype before = requestCount();
    page.newCodes();
    ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("mfa-codes-new-dialog")) != nullptr; }));
    QTest::keyClick(dialog(QStringLiteral("mfa-codes-new-dialog")), Qt::Key_Escape);
    ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("mfa-codes-new-dialog")) == nullptr; }));
    // Drained once more after the dialog has gone, so that a request set off by its closing would
    // be in the log when it is read. The log is filtered by the call's name, since other requests
    // may run in the same stretch.
    test::drainEvents();
    EXPECT_TRUE(pathsSince(before).filter(QStringLiteral("two_factor_recovery_codes_create")).isEmpty());

    // Required by an organisation: the row is disabled with its reason.
    ownOrg(kOrgA, QStringLiteral("Harbour"), test::kAnnId);
    backend.world().update(QStringLiteral("orgs"), kOrgA, QJsonObject{{"two_factor_required", true}});
    // The change was made in the backend's world, behind the client's back, so the status has to
    // be read again before the open page can know of it.
    await(container->read(twoFactorStatusProvider)->refresh());
    // Looks the row up afresh on each turn, and once more below, as the page may replace its rows
    // when the status changes; the pointer in off from before the refresh must not be used again.
    ASSERT_TRUE(processUntil([&] {
        auto *row = page.findChild<SettingsRow *>(QStringLiteral("mfa-turn-off"));
        return row && !row->isEnabled();
    }));
    off = page.findChild<SettingsRow *>(QStringLiteral("mfa-turn-off"));
    EXPECT_EQ(off->subtitle(), QStringLiteral("It can't be turned off while it's required."));
}

// The set-up's next step takes the focus from the code field it replaces: handed on meanwhile, it
// rested on the window's Back, and the Return typed after the code left with the codes unseen.
TEST_F(SettingsPages, TheRecoveryCodesTakeTheFocusFromTheCodeBeforeThem) {
    signIn(kAnnEmail, kAnnPassword);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    int backs = 0;
    // Gives the focus somewhere else to go: if the step that replaces the code field left it
    // unclaimed, this button, first in the window, could take it. The counter tells whether it was
    // ever pressed.
    auto *back = new QToolButton(&window);
    back->setObjectName(QStringLiteral("settings-back"));
    QObject::connect(back, &QToolButton::clicked, [&backs] { ++backs; });
    layout->addWidget(back);
    auto *page = new TwoFactorSettingsPage(env(), &window);
    layout->addWidget(page);
    window.resize(900, 900);
    window.show();
    window.activateWindow();
    // A widget gets the application's focus only in the active window, so without this the focus
    // checks below would have nothing to go by.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(processUntil([&] { return page->findChild<QPushButton *>(QStringLiteral("mfa-settings-set-up")); }));
    page->findChild<QPushButton *>(QStringLiteral("mfa-settings-set-up"))->click();
    ASSERT_TRUE(processUntil([&] { return page->findChild<QLabel *>(QStringLiteral("mfa-secret")); }));
    // The spaces are dropped because the code is worked out from the bare secret.
    const QString secret = page->findChild<QLabel *>(QStringLiteral("mfa-secret"))->text().remove(u' ');
    // The step's page is shown by the layout after it is made, so wait for its field to show.
    QLineEdit *code = nullptr;
    ASSERT_TRUE(processUntil([&] {
        for (QLineEdit *e : page->findChildren<QLineEdit *>())
            if (e->isVisible()) code = e;
        return code != nullptr;
    }));
    code->setFocus();
    ASSERT_TRUE(processUntil([&] { return code->hasFocus(); }));

    QStringList holders;
    // Notes every widget that gets the focus on the way, by object name, since looking at the
    // final holder alone would miss a moment on the Back button. A change to no widget at all is
    // noted as (none).
    const auto watching = QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget *, QWidget *now) {
        holders << (now ? now->objectName() : QStringLiteral("(none)"));
    });
    // Typing the digits is enough to bring on the next step; the test presses no button and no
    // Return here.
    QTest::keyClicks(code, test::Auth::totpCode(secret, QDateTime::currentSecsSinceEpoch()));
    ASSERT_TRUE(processUntil([&] { return page->findChild<QWidget *>(QStringLiteral("mfa-recovery-codes")); }));
    test::drainEvents();
    QObject::disconnect(watching);
    // Stops the test when nothing has the focus, because the next lines read through the pointer.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("mfa-codes-saved"));
    EXPECT_FALSE(holders.contains(QStringLiteral("settings-back"))) << holders.join(u' ').toStdString();

    // The Return typed after the code leaves the codes on screen.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    test::drainEvents();
    EXPECT_EQ(backs, 0);
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("mfa-recovery-codes")), nullptr);
}

// Has two halves. Ann owns two organisations and is shown what blocks the deletion, with no
// password field. Ben owns none and goes through an empty, a wrong and the right password until
// the account is gone. The container is built anew between them, so that Ben's has one unsent
// change.
TEST_F(SettingsPages, AccountDeletionShowsTheBlockersThenDeletesAndSignsOut) {
    signIn(kAnnEmail, kAnnPassword);
    ownOrg(kOrgA, QStringLiteral("Harbour"), test::kAnnId);
    ownOrg(kOrgB, QStringLiteral("Elsewhere"), test::kAnnId);
    {
        AccountDeleteBody body(env());
        ASSERT_TRUE(processUntil([&] { return body.findChild<QWidget *>(QStringLiteral("account-delete-blocked")); }));
        EXPECT_NE(body.findChild<QWidget *>(QStringLiteral("account-delete-blocked-") + kOrgA), nullptr);
        EXPECT_NE(body.findChild<QWidget *>(QStringLiteral("account-delete-blocked-") + kOrgB), nullptr);
        EXPECT_EQ(field(&body, QStringLiteral("account-delete-password")), nullptr);
        // Presses the second organisation's button and not the first, which shows that each button
        // carries its own id. The fixture notes the switch as the id, a space and the path.
        button(&body, QStringLiteral("account-delete-transfer-") + kOrgB)->click();
        EXPECT_EQ(switched, QStringList{kOrgB + QStringLiteral(" /settings/org/members")});
    }
    // A sign-out keeps the user's remembered organisation for the next sign-in.
    const QString annKey = SelectedOrgController::keyFor(test::kAnnId);
    await(container->read(prefsStoreProvider)->setString(annKey, kOrgA));
    // Ben owns no organisation.
    await(auth()->signOut());
    EXPECT_EQ(container->read(prefsStoreProvider)->getString(annKey), kOrgA);
    // From here on container is a new object, so providers are read from it again instead of kept
    // from Ann's half. The count of 1 is what the banner further down puts into words.
    build(counting(1));
    signIn(test::kBenEmail, test::kBenPassword);
    const QString benKey = SelectedOrgController::keyFor(test::kBenId);
    await(container->read(prefsStoreProvider)->setString(benKey, kOrgB));
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    // Sits on the window, so the toast can still be found after the sign-out that follows the
    // deletion.
    ToastHost toasts(&window, true);
    auto *body = new AccountDeleteBody(env(), &window);
    window.show();
    // The password field comes up once the page knows that nothing blocks the deletion, hence the
    // wait; the line about unsent changes may arrive separately and has a wait of its own.
    ASSERT_TRUE(processUntil([&] { return field(body, QStringLiteral("account-delete-password")) != nullptr; }));
    ASSERT_TRUE(processUntil([&] { return body->findChild<QWidget *>(QStringLiteral("account-delete-unsent")); }));
    EXPECT_TRUE(body->findChild<QLabel *>(QStringLiteral("info-banner-text"))
                    ->text()
                    .startsWith(QStringLiteral("1 change made on this device hasn't been sent yet.")));

    // An empty password asks nothing; a wrong one shows under the field.
    body->submit();
    EXPECT_EQ(dialog(QStringLiteral("account-delete-confirm")), nullptr);
    EXPECT_EQ(fieldError(body, QStringLiteral("account-delete-password")), QStringLiteral("Enter your password."));
    input(body, QStringLiteral("account-delete-password"))->setText(QStringLiteral("not it"));
    body->submit();
    // A wrong password is not noticed before the question: the dialog comes up just the same, and
    // the error appears under the field after the deletion has been confirmed and refused.
    ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("account-delete-confirm")) != nullptr; }));
    {
        QWidget *d = dialog(QStringLiteral("account-delete-confirm"));
        QPushButton *b = button(d, QStringLiteral("account-delete-confirm-delete"));
        ASSERT_NE(b, nullptr);
        b->click();
        ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("account-delete-confirm")) == nullptr; }));
    }
    ASSERT_TRUE(processUntil([&] { return !fieldError(body, QStringLiteral("account-delete-password")).isEmpty(); }));
    EXPECT_EQ(fieldError(body, QStringLiteral("account-delete-password")), QStringLiteral("That isn't your password."));

    // What a full disk keeps in memory for Ben is lost with the account: the window counts it
    // with the queued change, as a sign-out does, in the disk's words, with its text to copy;
    // the deletion lets go of it, so no quit counts it after.
    local_db::appUnstoredWrites().hold(QStringLiteral("ben-kept"), QStringLiteral("Ben's kept words"),
                                       local_db::UnstoredKind::message, test::kBenId, kOrgB);
    // The store of kept writes is reached through one function for the whole program, so an entry
    // left by a failed ASSERT would be counted by later tests. The guard lets go of it on every
    // way out; when the deletion works, the entry has gone before that.
    const auto letGo = qScopeGuard([] { local_db::appUnstoredWrites().release(QStringLiteral("ben-kept")); });
    input(body, QStringLiteral("account-delete-password"))->setText(test::kBenPassword);
    body->submit();
    ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("account-delete-confirm")) != nullptr; }));
    {
        QWidget *d = dialog(QStringLiteral("account-delete-confirm"));
        QStringList words;
        for (QLabel *l : d->findChildren<QLabel *>()) words << l->text();
        // One change from the counter and one held for Ben give the 2 in the title.
        EXPECT_TRUE(words.contains(QStringLiteral("2 changes haven't been sent"))) << words.join(" | ").toStdString();
        // The labels are joined because these sentences may be spread over several of them, while
        // the title above has to match one label exactly.
        const QString all = words.join(QStringLiteral(" "));
        EXPECT_TRUE(all.contains(QStringLiteral("Your disk is full"))) << all.toStdString();
        EXPECT_TRUE(all.contains(QStringLiteral("deleted with its copy"))) << all.toStdString();
        EXPECT_TRUE(all.contains(QStringLiteral("This can't be undone."))) << all.toStdString();
        QPushButton *copy = button(d, QStringLiteral("account-delete-confirm-copy"));
        ASSERT_NE(copy, nullptr);
        copy->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Ben's kept words"));
    }
    button(dialog(QStringLiteral("account-delete-confirm")), QStringLiteral("account-delete-confirm-delete"))->click();
    ASSERT_TRUE(processUntil([&] { return !snapshot().signedIn(); }));
    // Read without a wait: Ben's kept write has to be gone by the time he counts as signed out, or
    // a quit at that moment would still ask about it.
    EXPECT_EQ(local_db::appUnstoredWrites().countOf(test::kBenId), 0);
    ASSERT_TRUE(processUntil([&] { return toasts.current() != nullptr; }));
    EXPECT_EQ(toasts.current()->objectName(), QStringLiteral("account-deleted-toast"));
    EXPECT_EQ(backend.world().userByEmail(test::kBenEmail), nullptr);
    // The deleted account leaves no preference of its own behind.
    EXPECT_TRUE(processUntil([&] { return !container->read(prefsStoreProvider)->getString(benKey).has_value(); }));
}

// The language: the server's choice arrives at sign-in, and a choice the server never
// stored (no settings row of the user) is reported as a failure and undone.
TEST_F(SettingsPages, TheServersLanguageArrivesAtSignInAndAChoiceNeedsASettingsRow) {
    // Reads the backend's rows anew at each call, so it can serve as a condition to wait on. A
    // user without a row gives nullopt, which the last check relies on.
    auto settingsRow = [this](const QString &user) -> std::optional<QJsonObject> {
        for (const QJsonObject &row : backend.world().rows(QStringLiteral("user_settings"))) {
            if (row.value(QLatin1String("user_id")).toString() == user) return row;
        }
        return std::nullopt;
    };
    // The two columns go opposite ways: locale holds the choice that the server hands to the app,
    // and app_locale takes the language the app reports back. The second starts as null so that
    // the report can be seen to arrive.
    backend.world().insert(QStringLiteral("user_settings"),
                           QJsonObject{{"user_id", test::kAnnId}, {"locale", "fr-CA"}, {"app_locale", QJsonValue()}});
    // The loader brings the server's language in and the reporter sends the one in force out.
    // Their callbacks are empty because the test wants both providers in use to its end, not their
    // values.
    auto loader = container->listen<std::shared_ptr<LanguageLoads>>(serverLanguageLoaderProvider, [](const auto &) {});
    auto reporter =
        container->listen<std::shared_ptr<ReportedLocale>>(appLocaleReporterProvider, [](const auto &) {});
    auto override = [this] { return container->read(localeOverrideProvider)->state(); };
    EXPECT_EQ(override(), std::nullopt);
    signIn(kAnnEmail, kAnnPassword);
    ASSERT_TRUE(processUntil([&] { return override() == AppLanguage::french; }));
    // The choice is also kept on the device, in the same form as the server's, fr-CA, and not
    // under the name of the enum value.
    EXPECT_EQ(container->read(prefsStoreProvider)->getString(LocaleOverrideController::kPrefKey), QStringLiteral("fr-CA"));
    // The language in force goes back to the server (this fixture pins English).
    ASSERT_TRUE(processUntil(
        [&] { return settingsRow(test::kAnnId)->value(QLatin1String("app_locale")).toString() == QStringLiteral("en"); }));

    // A choice with a row: stored on the server.
    await(chooseLanguage(container.get(), AppLanguage::spanish));
    // AppLanguage::spanish is written as the tag es-419, so the enum's name and the stored text
    // must not be taken for one another.
    EXPECT_EQ(settingsRow(test::kAnnId)->value(QLatin1String("locale")).toString(), QStringLiteral("es-419"));

    // Ben has no settings row: the choice fails, nothing is inserted, the old one is back.
    await(auth()->signOut());
    signIn(test::kBenEmail, test::kBenPassword);
    // A condition that is never true makes this a plain wait of 100 ms with events running. It
    // lets the work after the sign-in settle, so that the value read next is the one a failed
    // choice has to come back to.
    processUntil([] { return false; }, std::chrono::milliseconds(100));
    const std::optional<AppLanguage> before = override();
    std::optional<QString> shown;
    try {
        await(chooseLanguage(container.get(), AppLanguage::serbianLatin));
    } catch (...) {
        // Compares the words a person would read, not the type of the exception. If nothing were
        // thrown, shown would stay empty and the comparison below would fail.
        shown = AppException::from(std::current_exception())->messageIn(englishL10n());
    }
    // The text says what happened, not that the (working) connection failed.
    EXPECT_EQ(shown, englishL10n().settingsLanguageNoSettingsRow());
    EXPECT_NE(shown, englishL10n().errorGeneric());
    EXPECT_EQ(override(), before);
    EXPECT_EQ(settingsRow(test::kBenId), std::nullopt);
}

// The phone hold follows the server's row: off when it says exactly false, on without a row or
// a value. A change is saved at once; one that reaches no row comes back with a true text.
TEST_F(SettingsPages, ThePhoneHoldSwitchFollowsTheRowAndRollsBackAFailedChange) {
    // Undefined stands for two cases, no row for the user and a row without this column, since
    // QJsonObject gives Undefined for a missing key. Both differ from a stored false.
    const auto holdOf = [this](const QString &user) -> QJsonValue {
        for (const QJsonObject &row : backend.world().rows(QStringLiteral("user_settings"))) {
            if (row.value(QLatin1String("user_id")).toString() == user) return row.value(QLatin1String("push_hold_while_active"));
        }
        return QJsonValue::Undefined;
    };
    // Ben has no row: on; turning it off fails with its own text and the value comes back.
    signIn(test::kBenEmail, test::kBenPassword);
    {
        auto keep = container->listen<std::shared_ptr<PhoneHoldController>>(phoneHoldProvider, [](const auto &) {});
        std::shared_ptr<PhoneHoldController> controller = container->read(phoneHoldProvider);
        ASSERT_TRUE(processUntil([&] { return controller->state().value.has_value(); }));
        // The state is true although the backend holds nothing for Ben: a missing row reads as on.
        EXPECT_EQ(controller->state().value, true);
        std::optional<QString> shown;
        try {
            await(controller->set(false));
        } catch (...) {
            shown = AppException::from(std::current_exception())->messageIn(englishL10n());
        }
        EXPECT_EQ(shown, englishL10n().pushHoldNoSettingsRow());
        // The failed change has to leave the controller on its earlier value, and the next line
        // shows that no row was made for Ben to hold it.
        EXPECT_EQ(controller->state().value, true);
        EXPECT_EQ(holdOf(test::kBenId), QJsonValue(QJsonValue::Undefined));
    }
    await(auth()->signOut());

    backend.world().insert(QStringLiteral("user_settings"),
                           QJsonObject{{"user_id", test::kAnnId}, {"push_hold_while_active", false}});
    // Ann's false makes the switch leave its default. Ben's false is there for the end of the
    // test, where Ann's client tries to set it to true and must leave it as it is.
    backend.world().insert(QStringLiteral("user_settings"),
                           QJsonObject{{"user_id", test::kBenId}, {"push_hold_while_active", false}});
    signIn(kAnnEmail, kAnnPassword);
    auto *host = new QWidget;
    L10nScope::install(host, ResolvedLocale{});
    // No pointer is kept, as the host is the parent and deletes the widget with itself.
    new PhoneHoldSetting(*container, host);
    host->show();
    auto *toggle = host->findChild<QAbstractButton *>(QStringLiteral("phone-hold-switch"));
    ASSERT_NE(toggle, nullptr);
    // Loading: on and waiting.
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(toggle->isEnabled());
    ASSERT_TRUE(processUntil([&] { return toggle->isEnabled(); }));
    EXPECT_FALSE(toggle->isChecked());

    toggle->click();
    // Read straight after the click, before the wait for the backend, so the switch must not jump
    // back to off while the write is under way.
    EXPECT_TRUE(toggle->isChecked());
    ASSERT_TRUE(processUntil([&] { return holdOf(test::kAnnId) == QJsonValue(true); }));
    delete host;

    // The stand-in keeps the column boolean and each row to its owner, as the server does.
    SupabaseClient *client = container->read(supabaseClientProvider);
    // Both writes go out with Ann signed in: a text for the boolean column of her own row, then a
    // proper boolean for Ben's row. Neither may change anything, and the two checks after the loop
    // read the rows to confirm it.
    for (const auto &[user, value] : std::vector<std::pair<QString, QJsonValue>>{
             {test::kAnnId, QStringLiteral("no")}, {test::kBenId, true}}) {
        PostgrestQuery query = client->from(QStringLiteral("user_settings"));
        query.update(QJsonObject{{QStringLiteral("push_hold_while_active"), value}})
            .eq(QStringLiteral("user_id"), user)
            .select(QStringLiteral("user_id"));
        // The update asks for the ids of the rows it touched. A write may be refused with an
        // exception or answered with an empty list, and either way written stays false.
        bool written = false;
        try {
            written = !await(query.execute()).toArray().isEmpty();
        } catch (...) {
        }
        EXPECT_FALSE(written) << user.toStdString();
    }
    EXPECT_EQ(holdOf(test::kAnnId), QJsonValue(true));
    EXPECT_EQ(holdOf(test::kBenId), QJsonValue(false));
}

// Sign-out asks before wiping whenever queued writes may exist, also when a copy could not
// be counted, and whenever a full disk keeps writes in memory: those it counts with the queued
// ones, in the disk's words, offering their text. It goes ahead unasked only when both are 0.
// Online, what is queued gets a few moments to be sent first: what goes meanwhile is not asked
// about, and what is left is named as being sent, never as waiting for a connection.
TEST_F(SettingsPages, SignOutAsksUnlessNothingIsQueuedOrKept) {
    // One situation at sign-out. The count is a function and not a number, because it can fail or
    // change between calls. An empty title or words means that text is not checked, and the
    // defaults stand for no kept writes and no connection.
    struct Case {
        const char *name;
        std::function<QCoro::Task<int>()> count;
        bool asks;
        QString title;
        int kept = 0;     // writes a full disk keeps in memory
        QString words{};  // in the body
        ConnectivityState net = ConnectivityState::offline;
    };
    // Shared because std::function may copy the lambda, and all copies must go on counting from
    // the same place. The first two calls answer 2 and the later ones 0, so the queue empties
    // while the sign-out is waiting.
    auto sentSoon = std::make_shared<int>(0);
    // The title adds the queued and the kept writes: 1 queued and 2 kept give 3 changes. Where the
    // count cannot be read there is no number to add, so that title names none.
    const std::vector<Case> cases{
        {"nothing queued", [] { return countOf(0); }, false, {}},
        {"two queued", [] { return countOf(2); }, true, QStringLiteral("2 changes haven't been sent"), 0,
         QStringLiteral("back online")},
        {"a copy unreadable", [] { return unreadable(); }, true, QStringLiteral("Some changes may not have been sent")},
        {"one kept by the full disk", [] { return countOf(0); }, true, QStringLiteral("1 change hasn't been sent"), 1,
         QStringLiteral("Your disk is full")},
        {"two queued online, sent while the sign-out waits",
         [sentSoon] { return countOf((*sentSoon)++ < 2 ? 2 : 0); },
         false,
         {},
         0,
         {},
         ConnectivityState::online},
        {"one queued, two kept", [] { return countOf(1); }, true, QStringLiteral("3 changes haven't been sent"), 2,
         QStringLiteral("deleted with its copy")},
    };
    for (const Case &c : cases) {
        for (int i = 0; i < c.kept; ++i) {
            local_db::appUnstoredWrites().hold(QStringLiteral("kept-%1").arg(i), QStringLiteral("kept text"),
                                               local_db::UnstoredKind::message);
        }
        // Runs at the end of each turn, also through the continue and after a failed ASSERT.
        // Anything left in the store would be added to the next case's number.
        const auto letGo = qScopeGuard([&c] {
            for (int i = 0; i < c.kept; ++i) local_db::appUnstoredWrites().release(QStringLiteral("kept-%1").arg(i));
        });
        std::vector<ProviderOverride> o;
        // Counter and connection are both replaced before the container is built, so that neither
        // the real queue nor the real network has a say in the result.
        o.push_back(unsentChangesCounterProvider.overrideWithValue(UnsentChangesCount(c.count)));
        o.push_back(connectivityProvider.overrideWithValue(c.net));
        build(std::move(o));
        QWidget window;
        L10nScope::install(&window, ResolvedLocale{});
        window.show();
        auto asking = confirmSignOut(&window, *container);
        std::optional<bool> answer;
        // Turns the finished task into a value the test can poll. Awaiting it here would leave
        // nobody to press the dialog's buttons. It captures nothing and takes the task and the
        // target as parameters, which the coroutine keeps in its own frame; answer has to live
        // until it is written.
        auto waiting = [](QCoro::Task<bool> t, std::optional<bool> *out) -> QCoro::Task<void> {
            *out = co_await std::move(t);
        };
        auto run = waiting(std::move(asking), &answer);
        // In a case without a question the answer has to come by itself, and it is true: the
        // sign-out may go ahead.
        if (!c.asks) {
            ASSERT_TRUE(processUntil([&] { return answer.has_value(); })) << c.name;
            EXPECT_TRUE(*answer) << c.name;
            EXPECT_EQ(dialog(QStringLiteral("sign-out-queued")), nullptr) << c.name;
            continue;
        }
        ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("sign-out-queued")) != nullptr; })) << c.name;
        QWidget *d = dialog(QStringLiteral("sign-out-queued"));
        if (!c.title.isEmpty()) {
            bool found = false;
            // Looks for the title as the whole text of one label, where the words below may be any
            // part of one.
            for (QLabel *l : d->findChildren<QLabel *>()) found = found || l->text() == c.title;
            EXPECT_TRUE(found) << c.name;
        }
        if (!c.words.isEmpty()) {
            bool found = false;
            for (QLabel *l : d->findChildren<QLabel *>()) found = found || l->text().contains(c.words);
            EXPECT_TRUE(found) << c.name;
        }
        // Compares two truths, so it checks both ways: the copy button has to be there when writes
        // are kept in memory, and has to be missing when changes are only queued.
        EXPECT_EQ(button(d, QStringLiteral("sign-out-queued-copy")) != nullptr, c.kept > 0) << c.name;
        // Cancelling gives false, which means stay signed in, and it also ends the question before
        // the window and the container of this turn are replaced.
        button(d, QStringLiteral("sign-out-queued-cancel"))->click();
        ASSERT_TRUE(processUntil([&] { return answer.has_value(); })) << c.name;
        EXPECT_FALSE(*answer) << c.name;
    }
}

// Text an editor is still storing when the sign-out's wait for it ends is asked about as a draft
// not yet saved, never cut unannounced; staying lets it finish, and the next sign-out asks nothing.
TEST_F(SettingsPages, ASignOutAsksAboutTextStillBeingKept) {
    using namespace std::chrono_literals;
    std::vector<ProviderOverride> o;
    o.push_back(unsentChangesCounterProvider.overrideWithValue(UnsentChangesCount([] { return countOf(0); })));
    o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::offline));
    build(std::move(o));
    bool stored = false;
    auto slow = std::make_shared<bool>(true);
    // Stands for an editor whose save takes as long as the test wants. It polls the flag on the
    // system's timer, while the sign-out's limit is moved by the fixture's own clock, so that
    // limit can be passed without waiting for it in real time.
    UnsavedEditRegistration editor(container->read(unsavedEditsProvider), QStringLiteral("slow editor"),
                                   [&stored, slow](UnsavedExit) -> QCoro::Task<void> {
                                       // Stores once the test lets it, past the sign-out's wait.
                                       while (*slow) co_await delayFor(*systemTimerFactory(), 50ms);
                                       stored = true;
                                   });
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.show();
    std::optional<bool> answer;
    auto waiting = [](QCoro::Task<bool> t, std::optional<bool> *out) -> QCoro::Task<void> {
        *out = co_await std::move(t);
    };
    auto run = waiting(confirmSignOut(&window, *container), &answer);
    // Lets the sign-out reach its wait for the editor before the clock is moved on. A jump made
    // earlier would be over before the wait had begun and would not end it.
    test::drainEvents();
    time->advance(kKeepUnsavedLimit + 100ms);
    ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("sign-out-queued")) != nullptr; }));
    QStringList texts;
    for (QLabel *l : dialog(QStringLiteral("sign-out-queued"))->findChildren<QLabel *>()) texts << l->text();
    // The counter answers 0, so this one draft can only come from the editor that has not
    // finished.
    EXPECT_TRUE(texts.contains(QStringLiteral("1 draft hasn't been saved to your account")))
        << texts.join(QLatin1Char('|')).toStdString();
    // The question has to come while the save is still running, not after it.
    EXPECT_FALSE(stored);
    button(dialog(QStringLiteral("sign-out-queued")), QStringLiteral("sign-out-queued-cancel"))->click();
    ASSERT_TRUE(processUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    *slow = false;
    ASSERT_TRUE(processUntil([&] { return stored; })) << "the keep goes on after the question";
    // Cleared so that the second sign-out cannot pass on the answer of the first one.
    answer.reset();
    auto again = waiting(confirmSignOut(&window, *container), &answer);
    // The editor is still registered, but its flag is now off and its save ends at once, so the
    // answer comes without moving the clock again.
    ASSERT_TRUE(processUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    EXPECT_EQ(dialog(QStringLiteral("sign-out-queued")), nullptr);
}

// Sign out pressed in the account menu: the menu goes while the edits are kept, and the question
// still stands, over the app's window, never a sign-out dropped without a word.
TEST_F(SettingsPages, ASignOutAskedFromAMenuThatWentStillAsks) {
    using namespace std::chrono_literals;
    std::vector<ProviderOverride> o;
    o.push_back(unsentChangesCounterProvider.overrideWithValue(UnsentChangesCount([] { return countOf(0); })));
    o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::offline));
    build(std::move(o));
    auto slow = std::make_shared<bool>(true);
    // The save that does not end keeps the sign-out waiting long enough for the menu to be deleted
    // in the middle of it.
    UnsavedEditRegistration editor(container->read(unsavedEditsProvider), QStringLiteral("slow editor"),
                                   [slow](UnsavedExit) -> QCoro::Task<void> {
                                       while (*slow) co_await delayFor(*systemTimerFactory(), 50ms);
                                   });
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.show();
    auto *menu = new QWidget(&window, Qt::Popup);
    menu->show();
    std::optional<bool> answer;
    auto waiting = [](QCoro::Task<bool> t, std::optional<bool> *out) -> QCoro::Task<void> {
        *out = co_await std::move(t);
    };
    auto run = waiting(confirmSignOut(menu, *container), &answer);
    // The widget that confirmSignOut() was given dies here, while the call is under way, so the
    // question has to find its place without it. The window that owned the menu is still there.
    delete menu;
    test::drainEvents();
    time->advance(kKeepUnsavedLimit + 100ms);
    // Waits for either outcome. A sign-out that went ahead unasked thus ends the wait and reaches
    // the next line, whose message says what happened.
    ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("sign-out-queued")) != nullptr || answer; }));
    ASSERT_NE(dialog(QStringLiteral("sign-out-queued")), nullptr) << "the sign-out went without a question";
    button(dialog(QStringLiteral("sign-out-queued")), QStringLiteral("sign-out-queued-cancel"))->click();
    ASSERT_TRUE(processUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    *slow = false;
    test::drainEvents();
}

// "Sign out anyway" over queued changes cuts what is under way for them (a send, an upload) as at
// a lost connection; staying signed in cuts nothing.
TEST_F(SettingsPages, SigningOutOverQueuedChangesCutsTheirRequestsUnderWay) {
    // Each turn builds its own container with one queued change and no connection, so the two
    // answers do not affect each other.
    for (const bool anyway : {false, true}) {
        SCOPED_TRACE(anyway ? "sign out anyway" : "stay");
        std::vector<ProviderOverride> o;
        o.push_back(unsentChangesCounterProvider.overrideWithValue(UnsentChangesCount([] { return countOf(1); })));
        o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::offline));
        build(std::move(o));
        int cut = 0;
        // Registers the way a running request would, to be told when the connection is lost. The
        // returned function takes the entry out again at the end of the turn, because the callback
        // writes to a local of that turn.
        const auto unregister = container->read(connectionLossProvider)->onNextLoss([&cut] { ++cut; });
        QWidget window;
        L10nScope::install(&window, ResolvedLocale{});
        window.show();
        std::optional<bool> answer;
        auto waiting = [](QCoro::Task<bool> t, std::optional<bool> *out) -> QCoro::Task<void> {
            *out = co_await std::move(t);
        };
        auto run = waiting(confirmSignOut(&window, *container), &answer);
        ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("sign-out-queued")) != nullptr; }));
        button(dialog(QStringLiteral("sign-out-queued")),
               anyway ? QStringLiteral("sign-out-queued-confirm") : QStringLiteral("sign-out-queued-cancel"))
            ->click();
        ASSERT_TRUE(processUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, anyway);
        // Expects exactly one call when signing out anyway and none when staying, so a loss
        // reported too often would fail as well.
        EXPECT_EQ(cut, anyway ? 1 : 0);
        unregister();
    }
}

// The sign-out's questions say what happens: a composer's draft is named as a draft, and online
// the changes are said to be on their way, in light and dark.
TEST_F(SettingsPages, PicturesOfTheSignOutQuestionsInLightAndDark) {
    build(counting(0));
    struct Case {
        const char *name;
        UnsentLeft left;
        bool online;
        QString title;
        QString words;
    };
    // In the third case two things are left and one of them is a draft, so the title counts 2 - 1
    // = 1 change. In the first the draft is all there is, and the title speaks of a draft instead.
    const Case cases[] = {
        {"draft", UnsentLeft{1, 1, 0}, true, QStringLiteral("1 draft hasn't been saved to your account"),
         QStringLiteral("this draft with it")},
        {"online", UnsentLeft{2, 0, 0}, true, QStringLiteral("2 changes haven't been sent"),
         QStringLiteral("being sent now")},
        {"a draft and a change", UnsentLeft{2, 1, 0}, false, QStringLiteral("1 change hasn't been sent"),
         QStringLiteral("back online")},
    };
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    // QPixmap::save() makes no folders, so the path has to exist first; mkpath() also succeeds
    // when it is already there.
    QDir().mkpath(dir);
    for (const Case &c : cases) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
            QWidget window;
            L10nScope::install(&window, ResolvedLocale{});
            AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
            window.resize(900, 700);
            window.show();
            const AppLocalizations t = AppLocalizations::of(&window);
            // Builds the question straight from the numbers of the case, without the counting and
            // waiting of a sign-out, so the picture depends on the case and the theme alone.
            const ConfirmRequest request = unsentLeftRequest(
                t, c.left, QStringLiteral("sign-out-queued"), QStringLiteral("sign-out-queued-confirm"),
                c.online ? t.settingsSignOutQueuedOnlineBody() : t.settingsSignOutQueuedBody(),
                t.settingsSignOutUnstoredBody(), t.settingsSignOutQueuedConfirm());
            std::optional<bool> answer;
            auto waiting = [](QCoro::Task<bool> task, std::optional<bool> *out) -> QCoro::Task<void> {
                *out = co_await std::move(task);
            };
            auto run = waiting(askConfirm(&window, request), &answer);
            ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("sign-out-queued")) != nullptr; }));
            QWidget *d = dialog(QStringLiteral("sign-out-queued"));
            QStringList texts;
            for (QLabel *l : d->findChildren<QLabel *>()) texts << l->text();
            // The title has to be the whole text of one label. The words may stand anywhere in the
            // texts joined together, as they are part of a longer sentence.
            EXPECT_TRUE(texts.contains(c.title)) << texts.join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(texts.join(QLatin1Char(' ')).contains(c.words)) << texts.join(QLatin1Char('|')).toStdString();
            test::drainEvents();
            // Spaces in the case's name become underscores: the third case in the dark theme is
            // saved as settings_sign_out_a_draft_and_a_change_dark.png.
            d->grab().save(dir + QStringLiteral("/settings_sign_out_%1_%2.png")
                                     .arg(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')),
                                          dark ? QStringLiteral("dark") : QStringLiteral("light")));
            // Each question is answered before its window goes at the end of the turn, so the next
            // search by name cannot find the dialog of the turn before.
            button(d, QStringLiteral("sign-out-queued-cancel"))->click();
            ASSERT_TRUE(processUntil([&] { return answer.has_value(); }));
        }
    }
}

// A sign-out the user confirms over writes a full disk keeps tells whose they are: the next
// sign-in of another address is warned of them, where the sign-in of the same one is not.
TEST_F(SettingsPages, ASignOutOverKeptWritesRemembersWhoseTheyAre) {
    build(counting(0));
    signIn(kAnnEmail, kAnnPassword);
    // The entry carries Ann's id, and that id is what her address is filed under once she
    // confirms. Without a counted change, this write is the sole reason for the question.
    local_db::appUnstoredWrites().hold(QStringLiteral("ann-kept"), QStringLiteral("Ann's words"),
                                       local_db::UnstoredKind::message, test::kAnnId, kOrgA);
    const auto letGo = qScopeGuard([] { local_db::appUnstoredWrites().release(QStringLiteral("ann-kept")); });
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.show();
    std::optional<bool> answer;
    auto waiting = [](QCoro::Task<bool> t, std::optional<bool> *out) -> QCoro::Task<void> {
        *out = co_await std::move(t);
    };
    auto run = waiting(confirmSignOut(&window, *container), &answer);
    ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("sign-out-queued")) != nullptr; }));
    EXPECT_TRUE(local_db::appUnstoredWrites().ownersWithEmail().isEmpty()) << "nothing until the user goes on";
    button(dialog(QStringLiteral("sign-out-queued")), QStringLiteral("sign-out-queued-confirm"))->click();
    ASSERT_TRUE(processUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    const QHash<QString, QString> owners = local_db::appUnstoredWrites().ownersWithEmail();
    // An id that is not in the table gives an empty text, which does not equal the address, so a
    // missing owner fails here too. Case is ignored, because the spelling of an address may change
    // on its way through the sign-in.
    EXPECT_EQ(owners.value(test::kAnnId).compare(kAnnEmail, Qt::CaseInsensitive), 0);
}

// The about page leads to the about box and from there, or straight from its row, to the
// licences registered at start-up, each entry naming its packages and showing its text.
TEST_F(SettingsPages, AboutLeadsToTheRegisteredLicences) {
    // The registry is static and shared by the whole program, so it is emptied first; collectors
    // added earlier would upset the count of 2 below. The reset at the end removes this test's own
    // collector.
    LicenseRegistry::resetForTests();
    LicenseRegistry::addCollector([] {
        return std::vector<LicenseEntry>{{{QStringLiteral("alpha"), QStringLiteral("beta")}, QStringLiteral("MIT text")},
                                         {{QStringLiteral("gamma")}, QStringLiteral("BSD text")}};
    });
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    auto *column = new QVBoxLayout(&window);
    auto *page = new AboutSettingsPage(env(), &window);
    column->addWidget(page);
    window.show();
    // An ASSERT leaves the function it stands in, which here is this lambda, and needs it to
    // return nothing. The click goes to the middle of the row in the row's own coordinates.
    auto clickRow = [](QWidget *row) {
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    };
    clickRow(page->findChild<QWidget *>(QStringLiteral("settings-about-app")));
    ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("about-dialog")) != nullptr; }));
    EXPECT_EQ(dialog(QStringLiteral("about-dialog"))->findChild<QLabel *>(QStringLiteral("about-version"))->text(),
              QStringLiteral("1.0.0 (187)"));
    {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        dialog(QStringLiteral("about-dialog"))->grab().save(dir + QStringLiteral("/settings_about_box.png"));
    }
    button(dialog(QStringLiteral("about-dialog")), QStringLiteral("about-licenses"))->click();
    ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("licenses-dialog")) != nullptr; }));
    // Opening the licences has to close the about box, so that the two dialogs do not lie on top
    // of each other.
    EXPECT_EQ(dialog(QStringLiteral("about-dialog")), nullptr);
    QWidget *licenses = dialog(QStringLiteral("licenses-dialog"));
    auto *list = licenses->findChild<QListWidget *>(QStringLiteral("licenses-list"));
    auto *text = licenses->findChild<QTextBrowser *>(QStringLiteral("licenses-text"));
    // Three packages in two entries make two lines, as an entry lists its packages together,
    // joined by a comma. The first entry's text is there before the test selects anything.
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("alpha, beta"));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("MIT text"));
    list->setCurrentRow(1);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("BSD text"));
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    licenses->grab().save(dir + QStringLiteral("/settings_licenses.png"));
    button(licenses, QStringLiteral("licenses-close"))->click();
    ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("licenses-dialog")) == nullptr; }));

    clickRow(page->findChild<QWidget *>(QStringLiteral("settings-about-licenses")));
    ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("licenses-dialog")) != nullptr; }));
    button(dialog(QStringLiteral("licenses-dialog")), QStringLiteral("licenses-close"))->click();
    LicenseRegistry::resetForTests();
}

// A downloaded, verified update is not installed here: About offers its file in the file manager,
// through the host's downloads service, and only once there is one.
TEST_F(SettingsPages, AboutShowsADownloadedUpdateInTheFileManager) {
    // Does nothing by itself: both tasks end at once, and a status is published just when the test
    // calls downloaded(). The page can thus be seen before and after that moment.
    struct Updater final : DesktopUpdater {
        bool isSupported() const override { return true; }
        QCoro::Task<void> start() override { co_return; }
        QCoro::Task<void> checkNow() override { co_return; }
        void downloaded(const QString &path) {
            DesktopUpdateStatus s;
            s.phase = DesktopUpdateStatus::Phase::downloaded;
            s.version = QStringLiteral("0.2.0");
            s.filePath = path;
            publish(s);
        }
    };
    auto updater = std::make_shared<Updater>();
    std::vector<ProviderOverride> o;
    // The test keeps its own pointer to the derived type in order to call downloaded(); the cast
    // gives the provider the base type it is declared with.
    o.push_back(desktopUpdaterProvider.overrideWithValue(std::shared_ptr<DesktopUpdater>(updater)));
    build(std::move(o));
    QStringList revealed;
    // The channels are one instance for the whole program, and this handler refers to a local
    // list, so the last line of the test puts an empty handler in its place.
    PlatformChannels::instance().setHandler(
        QStringLiteral("app.vantery/downloads"),
        [&revealed](const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
            // Joins the method and the path with a space, so that one comparison below checks
            // both, as well as the number of calls.
            revealed << method + u' ' + arguments.toMap().value(QStringLiteral("path")).toString();
            reply(ChannelReply::success());
        });
    const QString file = QStringLiteral("/home/ann/.cache/Vantery/Vantery/updates/vantery-0.2.0.tar");
    // The first turn goes through the whole sequence. In the second the same updater still holds
    // the published status, so a newly made page has to show the row from the start, without
    // another call of downloaded().
    for (const bool dark : {false, true}) {
        auto *page = new AboutSettingsPage(env());
        L10nScope::install(page, ResolvedLocale{});
        page->show();
        QWidget *folder = page->findChild<QWidget *>(QStringLiteral("settings-about-update-folder"));
        ASSERT_NE(folder, nullptr);
        if (!dark) {
            // isVisibleTo() asks about the row in relation to the page, so the answer does not
            // depend on whether the page's own window is on screen.
            EXPECT_FALSE(folder->isVisibleTo(page)) << "nothing downloaded yet";
            updater->downloaded(file);
        }
        EXPECT_TRUE(folder->isVisibleTo(page));
        if (!dark) {
            QTest::mouseClick(folder, Qt::LeftButton, {}, folder->rect().center());
            ASSERT_TRUE(processUntil([&] { return !revealed.isEmpty(); }));
            EXPECT_EQ(revealed, QStringList{QStringLiteral("reveal ") + file});
        }
        renderChecked(page, QStringLiteral("settings_about_update_downloaded"), dark);  // takes the page
    }
    PlatformChannels::instance().setHandler(QStringLiteral("app.vantery/downloads"), {});
}

// Saves the account pages in both themes, with the checks of renderChecked() on each. The second
// factor is shown off in the first loop and on in the second, and as enrol() changes the account
// for the rest of the test, the loop without it has to come first.
TEST_F(SettingsPages, Gallery) {
    signIn(kAnnEmail, kAnnPassword);
    ownOrg(kOrgA, QStringLiteral("Harbour"), test::kAnnId);
    for (const bool dark : {false, true}) {
        renderChecked(new AccountSettingsPage(env()), QStringLiteral("settings_account"), dark);
        auto *password = new ChangePasswordSettingsPage(env());
        // Submitted with empty fields, so that the picture holds the error texts too and their
        // labels are checked for being cut.
        password->submit();
        renderChecked(password, QStringLiteral("settings_password"), dark);
        auto *twoFactor = new TwoFactorSettingsPage(env());
        // Waits for the loaded state, since a picture taken earlier would show a page that is
        // still asking the server.
        processUntil([&] { return twoFactor->findChild<QWidget *>(QStringLiteral("mfa-settings-off")) != nullptr; });
        renderChecked(twoFactor, QStringLiteral("settings_two_factor_off"), dark);
        auto *blocked = new AccountDeleteSettingsPage(env());
        processUntil(
            [&] { return blocked->findChild<QWidget *>(QStringLiteral("account-delete-blocked")) != nullptr; });
        // Ann owns an organisation here, so this page shows the blocked state; it gets a height of
        // 1000 instead of the default 760.
        renderChecked(blocked, QStringLiteral("settings_delete_blocked"), dark, {900, 1000});
    }
    enrol();
    for (const bool dark : {false, true}) {
        auto *twoFactor = new TwoFactorSettingsPage(env());
        processUntil([&] { return twoFactor->findChild<QWidget *>(QStringLiteral("mfa-turn-off")) != nullptr; });
        renderChecked(twoFactor, QStringLiteral("settings_two_factor_on"), dark);
    }
}

// The preferences page lists the trusted link domains of the signed-in user.
TEST_F(SettingsPages, PreferencesShowTheTrustedLinkDomains) {
    signIn(kAnnEmail, kAnnPassword);
    auto *page = new PreferencesSettingsPage(env());
    const auto *tile = page->findChild<QWidget *>(QStringLiteral("trusted-link-domains"));
    ASSERT_NE(tile, nullptr);
    const auto *subtitle = tile->findChild<QLabel *>(QStringLiteral("trusted-link-domains-subtitle"));
    ASSERT_NE(subtitle, nullptr);
    // The test adds no trusted domain, so the row shows the general sentence and no list.
    EXPECT_EQ(subtitle->text(), QStringLiteral("Links to other sites ask before opening."));
    // Goes to render() directly, so the picture is taken in the light theme alone and without the
    // checks of renderChecked().
    render(page, QStringLiteral("settings_preferences"), false);
}

}  // namespace
}  // namespace vantery

namespace vantery {
namespace {

// A row's badge keeps its whole word: beside a title that leaves room for it, below one that
// does not, and neither the title nor the badge runs past the row, at any width the sidebar has.
TEST(SettingsRowBadge, BesideTheTitleWhileBothFitElseBelowIt) {
    struct Case {
        const char *title;
        int width;
        bool below;
    };
    // The second and third cases share a title and differ in width alone, which places the change
    // from beside to below somewhere between 400 and 264. The badge is the same long word in every
    // case.
    const Case cases[] = {
        {"Offline data", 300, false},
        {"Подаци ван мреже", 400, false},
        {"Подаци ван мреже", 264, true},
        {"Интеграције и апликације", 220, true},
        {"Интеграције", 200, true},
    };
    for (const Case &c : cases) {
        QWidget host;
        auto *column = new QVBoxLayout(&host);
        column->setContentsMargins(0, 0, 0, 0);
        auto *row = new SettingsRow(QStringLiteral("row"), QString::fromUtf8(c.title), &host);
        row->setIcon(QStringLiteral("tune"));
        auto *badge = new QLabel(QStringLiteral("Администратор"));
        row->setTitleBadge(badge);
        column->addWidget(row);
        // Takes up the spare part of the host's 400 pixels in height, so the row keeps the height
        // it asks for and the positions compared below are not stretched.
        column->addStretch(1);
        host.resize(c.width, 400);
        host.show();
        QCoreApplication::processEvents();
        const QLabel *title = row->findChild<QLabel *>(QStringLiteral("row-title"));
        ASSERT_NE(title, nullptr);
        const std::string what = std::string(c.title) + " at " + std::to_string(c.width);
        EXPECT_EQ(badge->text(), QStringLiteral("Администратор")) << what;
        // A badge narrower than its size hint would have its word cut, which is why the width is
        // compared and not the text alone.
        EXPECT_GE(badge->width(), badge->sizeHint().width()) << what;
        // A long title or badge must not push the row beyond the width it is given; the two checks
        // after the next one then hold each label to the row's own area.
        EXPECT_LE(row->width(), c.width) << what;
        EXPECT_TRUE(row->rect().contains(badge->geometry())) << what;
        EXPECT_TRUE(row->rect().contains(title->geometry())) << what;
        EXPECT_FALSE(title->geometry().intersects(badge->geometry())) << what;
        // QRect::bottom() is top + height - 1, so a title at 10 with a height of 20 ends at 29,
        // and a badge right under it starts at 30 and counts as below. A badge beside the title
        // starts higher than that.
        EXPECT_EQ(badge->geometry().top() >= title->geometry().bottom(), c.below) << what;
    }
}

// What leaving the device's copy loses is counted by its kind in every language: a message, an
// edit, a draft, a reply; the drafts are named also when a send waits, and the full disk's
// writes are counted with the rest.
TEST(UnsentLeftQuestion, CountsEveryKindInFourLocales) {
    // Fills the fields by name, so the cases do not depend on the order in which UnsentLeft
    // declares them. The count of queued changes is optional, and nullopt stands for a copy that
    // could not be read.
    auto left = [](std::optional<int> queued, int drafts, int messages, int edits, int typedEdits, int replies,
                   int unstored, KeptKinds unstoredKinds) {
        UnsentLeft l;
        l.queued = queued;
        l.drafts = drafts;
        l.messages = messages;
        l.edits = edits;
        l.typedEdits = typedEdits;
        l.replies = replies;
        l.unstored = unstored;
        l.unstoredKinds = unstoredKinds;
        return l;
    };
    struct Case {
        const char *name;
        UnsentLeft left;
        // en, es, fr, sr: the title, and words the body holds.
        std::array<const char8_t *, 4> title;
        // A null entry means that nothing is checked for that language, so a case can leave out a
        // text without leaving out the call itself.
        std::array<const char8_t *, 4> words;
    };
    // In the case with every kind, 6 are queued with 1 draft among them, so the title says 6 - 1 =
    // 5. The body counts 1 + 1 = 2 edits, and the other changes are 6 - 1 - 1 - 1 = 3 after draft,
    // message and queued edit. The replies and the typed edit are not part of the 6. Serbian uses
    // different forms for 1, 2 and 5, and all three occur in the titles.
    const Case cases[] = {
        {"an edit only this device keeps", left(0, 0, 0, 0, 1, 0, 0, {}),
         {u8"1 draft hasn't been saved to your account", u8"Hay 1 borrador sin guardar en tu cuenta",
          u8"1 brouillon n’a pas été enregistré sur votre compte", u8"1 нацрт није сачуван на вашем налогу"},
         {u8"In all: 1 edit.", u8"En total: 1 edición.", u8"En tout\u00a0: 1 modification de message.",
          u8"Укупно: 1 измена."}},
        {"a send and a draft", left(2, 1, 1, 0, 0, 0, 0, {}),
         {u8"1 change hasn't been sent", u8"Hay 1 cambio sin enviar", u8"1 modification n’a pas été envoyée",
          u8"1 измена није послата"},
         {u8"The draft kept only on this device is deleted with it too. In all: 1 message, 1 draft.",
          u8"El borrador guardado solo en este dispositivo también se elimina con ella. En total: 1 mensaje, "
          u8"1 borrador.",
          u8"Le brouillon gardé seulement sur cet appareil est supprimé avec elle aussi. En tout\u00a0: 1 message, "
          u8"1 brouillon.",
          u8"Нацрт сачуван само на овом уређају брише се са њом. Укупно: 1 порука, 1 нацрт."}},
        {"every kind", left(6, 1, 1, 1, 1, 5, 0, {}),
         {u8"5 changes haven't been sent", u8"Hay 5 cambios sin enviar", u8"5 modifications n’ont pas été envoyées",
          u8"5 измена није послато"},
         {u8"In all: 1 message, 2 edits, 1 draft, 5 replies, 3 other changes.",
          u8"En total: 1 mensaje, 2 ediciones, 1 borrador, 5 respuestas, 3 cambios más.",
          u8"En tout\u00a0: 1 message, 2 modifications de messages, 1 brouillon, 5 réponses, 3 autres modifications.",
          u8"Укупно: 1 порука, 2 измене, 1 нацрт, 5 одговора, 3 друге измене."}},
        {"a full disk's message and draft", left(0, 0, 0, 0, 0, 0, 2, KeptKinds{1, 0, 1, 0, 0}),
         {u8"2 changes haven't been sent", u8"Hay 2 cambios sin enviar", u8"2 modifications n’ont pas été envoyées",
          u8"2 измене нису послате"},
         {u8"In all: 1 message, 1 draft.", u8"En total: 1 mensaje, 1 borrador.", u8"En tout\u00a0: 1 message, 1 brouillon.",
          u8"Укупно: 1 порука, 1 нацрт."}},
        {"a copy that could not be read", left(std::nullopt, 0, 0, 0, 0, 0, 0, {}),
         {u8"Some changes may not have been sent", nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}},
    };
    // The order has to be that of the texts in each case, because one index picks the language and
    // its expected words.
    const char *locales[] = {"en", "es", "fr", "sr"};
    for (const Case &c : cases) {
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(std::string(c.name) + " in " + locales[i]);
            const AppLocalizations t{QString::fromLatin1(locales[i])};
            const ConfirmRequest request =
                unsentLeftRequest(t, c.left, QStringLiteral("sign-out-queued"), QStringLiteral("sign-out-queued-confirm"),
                                  t.settingsSignOutQueuedBody(), t.settingsSignOutUnstoredBody(),
                                  t.settingsSignOutQueuedConfirm());
            if (c.title[i]) {
                // Both sides are turned into UTF-8 strings, so that a failure prints readable text
                // in all four languages.
                EXPECT_EQ(request.title.toStdString(), QString::fromUtf8(c.title[i]).toStdString());
            }
            if (c.words[i]) {
                // Looks for the words inside the body, since it also holds sentences that are the
                // same for every case and are not compared here.
                EXPECT_TRUE(request.body.contains(QString::fromUtf8(c.words[i]))) << request.body.toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace vantery
