// Renders the sign-in, reset and second-factor screens in light and dark to PNG files under
// the build folder (gallery/), so a person can look at them.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/stand_in_backend/auth.h"
#include "vantery/core/media/motion_environment.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/features/auth/application/auth_test_support.h"
#include "vantery/features/auth/presentation/login_screen.h"
#include "vantery/features/auth/presentation/password_reset_screens.h"
#include "vantery/features/auth/presentation/two_factor_screens.h"
#include "vantery/features/auth/presentation/two_factor_widgets.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

// Builds screens on the container of the accounts fixture and photographs them. The pictures
// themselves are not compared with anything; the test fails when a screen cannot reach its state
// or a file cannot be written.
struct AuthGallery : test::AccountsFixture {
    AccountEnvPtr env() {
        auto e = std::make_shared<AccountEnv>();
        e->container = container.get();
        // Navigation goes nowhere, so a screen that asks to leave still stays up for its picture.
        e->go = [](QString) {};
        return e;
    }
    // Takes over the screen and deletes it after the grab, so callers must not touch the pointer
    // afterwards. The name and the theme make up the file name, for example auth_login_dark.png; a
    // later run overwrites it.
    void render(QWidget *screen, const QString &name, bool dark, QSize size = {900, 760}) {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        AppTheme::applyTo(screen, dark ? AppTheme::dark() : AppTheme::light());
        screen->resize(size);
        screen->show();
        // Layout and style changes arrive as posted events; they have to run before the grab.
        test::drainEvents();
        const QString file =
            dir + QStringLiteral("/auth_%1_%2.png").arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"));
        ASSERT_TRUE(screen->grab().save(file)) << file.toStdString();
        delete screen;
        test::drainEvents();
    }
};

TEST_F(AuthGallery, RendersTheScreens) {
    // With animations off, a grab shows the end state and not a frame on the way there.
    setAnimationsDisabled(true);
    for (const bool dark : {false, true}) {
        {
            auto *login = new LoginScreen(env());
            // Without an "@" the address is refused on the screen itself, so there is no answer to
            // wait for before the picture.
            login->findChild<OutlinedTextField *>(QStringLiteral("login-email"))
                ->edit()
                ->setText(QStringLiteral("ann"));
            login->submit();  // shows the field's message
            render(login, QStringLiteral("login"), dark);
        }
        {
            auto *login = new LoginScreen(env());
            login->findChild<OutlinedTextField *>(QStringLiteral("login-email"))->edit()->setText(test::kAnnEmail);
            login->findChild<OutlinedTextField *>(QStringLiteral("login-password"))
                ->edit()
                ->setText(QStringLiteral("wrong one"));
            login->submit();
            // This attempt does reach the backend. Waiting for the end of the busy state puts the
            // error in the picture instead of the pending button.
            ASSERT_TRUE(test::processUntil([&] { return !login->busy(); }));
            render(login, QStringLiteral("login_failed"), dark);
        }
        render(new ForgotPasswordScreen(env()), QStringLiteral("forgot"), dark);
        render(new ResetCodeScreen(env()), QStringLiteral("reset_code"), dark);
        render(new ResetPasswordScreen(env()), QStringLiteral("reset_password_no_session"), dark);
        render(new TwoFactorCodeScreen(env()), QStringLiteral("mfa_code"), dark);
        {
            auto *recovery = new TwoFactorCodeScreen(env());
            recovery->setRecoveryMode(true);
            render(recovery, QStringLiteral("mfa_recovery"), dark);
        }
    }
    // The order matters: the pictures above need a signed-out user, including the reset screen
    // without a session, and the ones below need a signed-in one.
    signIn(test::kAnnEmail, test::kAnnPassword);
    for (const bool dark : {false, true}) {
        render(new ResetPasswordScreen(env()), QStringLiteral("reset_password"), dark);
        auto *setup = new TwoFactorSetupScreen(env(), std::nullopt, true);
        // The QR view appears once the enrolment has been answered; an earlier grab would miss it.
        ASSERT_TRUE(test::processUntil([&] { return setup->findChild<TotpQrView *>() != nullptr; }));
        render(setup, QStringLiteral("mfa_setup"), dark, {900, 1100});
        // RecoveryCodesView is a bare widget, so the host supplies the margins and the
        // localisation scope, installed before the view is built inside it.
        QWidget *host = new QWidget;
        L10nScope::install(host, ResolvedLocale{});
        auto *layout = new QVBoxLayout(host);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->addWidget(new RecoveryCodesView(
            {QStringLiteral("we2wh-ewnby"), QStringLiteral("kwgtq-gm8sg"), QStringLiteral("47hby-gq3rb"),
             QStringLiteral("wsanh-a3rse"), QStringLiteral("bmbmz-cg2yz"), QStringLiteral("tducc-rfc2w"),
             QStringLiteral("y7cr7-b9q5s"), QStringLiteral("tcngk-yedap"), QStringLiteral("x7cr7-b9q5s"),
             QStringLiteral("ucngk-yedap")},
            {}, host));
        // Takes up the spare height, so that the view keeps to the top.
        layout->addStretch();
        render(host, QStringLiteral("recovery_codes"), dark, {420, 520});
    }
    // The service ends the session: the sign-in screen keeps the address and says why.
    backend.faults().add("POST", QStringLiteral("/auth/v1/token"),
                         test::Fault::sqlState(QStringLiteral("refresh_token_not_found"),
                                               QStringLiteral("Invalid Refresh Token"), {}, 400)
                             .whenQueryHas(QStringLiteral("grant_type=refresh_token")));
    EXPECT_ANY_THROW(test::await(client->auth().refreshSession()));
    // The refresh has failed by now, but the snapshot may follow later through the event loop.
    ASSERT_TRUE(test::processUntil([&] { return !snapshot().signedIn(); }));
    for (const bool dark : {false, true}) {
        // Both passes build a new screen and expect the address and the banner, so showing them
        // once must not use them up.
        auto *login = new LoginScreen(env());
        EXPECT_EQ(login->findChild<OutlinedTextField *>(QStringLiteral("login-email"))->edit()->text(), test::kAnnEmail);
        EXPECT_NE(login->findChild<QWidget *>(QStringLiteral("info-banner")), nullptr);
        render(login, QStringLiteral("login_session_ended"), dark);
    }
}

}  // namespace
}  // namespace vantery
