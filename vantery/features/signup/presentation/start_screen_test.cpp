// The sign-up screen over the stateful stand-in backend, and its gallery.
#include "vantery/features/signup/presentation/start_screen.h"

#include <gtest/gtest.h>

#include <QtWidgets/QComboBox>

#include "vantery/features/auth/presentation/screen_test_support.h"
#include "vantery/features/signup/application/signup_controller.h"

namespace vantery {
namespace {

using test::processUntil;

// Builds the container with a fixed bot-check key from the build settings, so the screens do not
// depend on the key the backend would supply.
struct StartScreens : test::ScreensFixture {
    void SetUp() override {
        test::ScreensFixture::SetUp();
        std::vector<ProviderOverride> o;
        o.push_back(turnstileBuildKeyProvider.overrideWithValue(QStringLiteral("build-site-key")));
        build(std::move(o));
    }
    // Fills the four text fields but delivers no bot-check token, so each test decides whether a
    // submit has one.
    void fill(QWidget *s, const QString &email) {
        input(s, QStringLiteral("signup-name"))->setText(QStringLiteral("Ann"));
        input(s, QStringLiteral("signup-email"))->setText(email);
        input(s, QStringLiteral("signup-org"))->setText(QStringLiteral("Ann's Bakery"));
        input(s, QStringLiteral("signup-password"))->setText(QStringLiteral("long enough pass"));
    }
    // Uses isHidden() because these screens are never shown as windows, which makes isVisible()
    // false for every child. A hidden label counts as no message, even if it still holds an older
    // text.
    QString botCheckMessage(QWidget *s) {
        auto *l = s->findChild<QLabel *>(QStringLiteral("signup-turnstile-error"));
        return l->isHidden() ? QString() : l->text();
    }
};

TEST_F(StartScreens, WithoutABotCheckTokenNothingIsSent) {
    StartScreen screen(env());
    // The form appears only once availability is known, so the test lets the event loop run until
    // the submit button is visible within the screen.
    ASSERT_TRUE(processUntil([&] { return button(&screen, QStringLiteral("signup-submit"))->isVisibleTo(&screen); }));
    fill(&screen, QStringLiteral("new@example.com"));
    // Counted after the form is up, so requests made while loading do not blur the comparison
    // below.
    const qsizetype before = requestCount();
    screen.submit();
    // Lets queued work run first; a request sent from the event loop would otherwise escape the
    // count.
    test::drainEvents();
    EXPECT_EQ(botCheckMessage(&screen), QStringLiteral("Wait for the security check to finish, then try again."));
    EXPECT_EQ(requestCount(), before);
}

TEST_F(StartScreens, AnExistingAccountAsksForItsPassword) {
    StartScreen screen(env());
    ASSERT_TRUE(processUntil([&] { return button(&screen, QStringLiteral("signup-submit"))->isVisibleTo(&screen); }));
    fill(&screen, test::kAnnEmail);
    screen.setBotCheckToken(QStringLiteral("token-1"));
    screen.submit();
    screen.submit();  // a second press while busy
    ASSERT_TRUE(processUntil([&] { return field(&screen, QStringLiteral("signup-code"))->isVisibleTo(&screen); }));
    // Exactly one mail shows that the second submit() started no request of its own.
    EXPECT_EQ(backend.accounts().mail.size(), 1);
    const QString code = backend.accounts().mail.last().code;
    EXPECT_EQ(button(&screen, QStringLiteral("signup-resend"))->text(), QStringLiteral("Send a new code in 1:00"));

    // The pasted code verifies by itself; the server wants the account's password.
    input(&screen, QStringLiteral("signup-code"))->insert(code);
    // Nothing calls verify() before this wait: inserting the code has to start the request by
    // itself, and the refusal then reveals the password field.
    ASSERT_TRUE(
        processUntil([&] { return field(&screen, QStringLiteral("signup-code-password"))->isVisibleTo(&screen); }));
    EXPECT_TRUE(button(&screen, QStringLiteral("signup-forgot-password"))->isVisibleTo(&screen));
    const qsizetype before = requestCount();
    screen.verify();  // an empty password sends nothing
    EXPECT_EQ(fieldError(&screen, QStringLiteral("signup-code-password")), QStringLiteral("Enter your password."));
    EXPECT_EQ(requestCount(), before);
}

// Renders the form and the closed notice, each in light and dark. It asserts nothing, so its waits
// only give the screens time to settle.
TEST_F(StartScreens, Gallery) {
    for (const bool dark : {false, true}) {
        auto *form = new StartScreen(env());
        processUntil([&] { return button(form, QStringLiteral("signup-submit"))->isVisibleTo(form); });
        // Submitting the empty form makes the picture include what a refused submit displays.
        form->submit();
        render(form, QStringLiteral("signup_form"), dark, {900, 1000});
    }
    // The backend changes first and the cached answer is dropped second; in the other order the
    // new read could still find sign-up open.
    backend.accounts().signupOpen = false;
    container->invalidate(signupInfoProvider);
    for (const bool dark : {false, true}) {
        auto *closed = new StartScreen(env());
        processUntil(
            [&] { return closed->findChild<QWidget *>(QStringLiteral("signup-closed"))->isVisibleTo(closed); });
        render(closed, QStringLiteral("signup_closed"), dark);
    }
}

}  // namespace
}  // namespace vantery
