// The invitation screen over the stateful stand-in backend, and its gallery.
#include "vantery/features/invites/presentation/invite_screen.h"

#include <gtest/gtest.h>

#include "tests/support/stand_in_backend/rpc.h"
#include "vantery/features/auth/presentation/screen_test_support.h"

namespace vantery {
namespace {

using test::processUntil;

const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kToken = QStringLiteral("invite-token-0123456789");

struct InviteScreens : test::ScreensFixture {
    // Adds the organisation and an open invitation that expires far in the future. The
    // organisation is inserted on each call, so the tests here call this once. The table holds the
    // token's hash, not the token.
    void invite(const QString &token, const QString &email) {
        backend.world().insert(QStringLiteral("orgs"), QJsonObject{{"id", kOrg}, {"name", "Acme"}});
        backend.world().insert(QStringLiteral("invites"), QJsonObject{{"org_id", kOrg},
                                                                      {"email", email},
                                                                      {"role", "member"},
                                                                      {"token_hash", test::tokenHash(token)},
                                                                      {"expires_at", "2999-01-01T00:00:00Z"},
                                                                      {"consumed_at", QJsonValue::Null},
                                                                      {"revoked_at", QJsonValue::Null}});
    }
};

// Runs one screen through three submits: refused locally, refused by the backend, then accepted.
// The invitation survives both refusals, so the same token works in the last one.
TEST_F(InviteScreens, TheTokenLeavesTheLocationAndACommonPasswordIsRefusedUnderItsField) {
    invite(kToken, QStringLiteral("new@example.com"));
    InviteScreen screen(env(), kToken);
    // The navigation comes from a zero timer set in the constructor, so the event loop must run
    // before it can be seen.
    ASSERT_TRUE(processUntil([&] { return went.contains(QStringLiteral("/invite")); }));
    EXPECT_EQ(container->read(pendingInviteProvider)->state(), kToken);

    // Nine characters are refused without a request.
    input(&screen, QStringLiteral("invite-name"))->setText(QStringLiteral("Nia"));
    input(&screen, QStringLiteral("invite-password"))->setText(QStringLiteral("123456789"));
    input(&screen, QStringLiteral("invite-confirm"))->setText(QStringLiteral("123456789"));
    // Taken just before accept(), which makes its local checks before it returns, so the two
    // counts can be compared without waiting.
    const qsizetype before = requestCount();
    screen.accept();
    EXPECT_EQ(fieldError(&screen, QStringLiteral("invite-password")), QStringLiteral("Use at least 10 characters."));
    EXPECT_EQ(requestCount(), before);

    // Eleven characters pass the local length rule, so this refusal comes from the backend and the
    // test has to wait for busy() to end.
    input(&screen, QStringLiteral("invite-password"))->setText(QStringLiteral("password123"));
    input(&screen, QStringLiteral("invite-confirm"))->setText(QStringLiteral("password123"));
    screen.accept();
    ASSERT_TRUE(processUntil([&] { return !screen.busy(); }));
    EXPECT_EQ(fieldError(&screen, QStringLiteral("invite-password")),
              QStringLiteral("That password is too common. Choose another."));
    // The refusal is stored as the password's own error and not as the screen's, so the banner
    // stays empty.
    EXPECT_EQ(errorBanner(&screen), QString());

    // Setting the text from code emits no textEdited, so it is accept() that drops the stored
    // refusal here.
    input(&screen, QStringLiteral("invite-password"))->setText(QStringLiteral("a fine long password"));
    input(&screen, QStringLiteral("invite-confirm"))->setText(QStringLiteral("a fine long password"));
    screen.accept();
    ASSERT_TRUE(processUntil([&] { return !switched.isEmpty(); }));
    // Each entry joins the organisation's id and the target location, as passed to the
    // environment's switch function.
    EXPECT_EQ(switched, QStringList{kOrg + QStringLiteral(" /conversations")});
    EXPECT_TRUE(snapshot().signedIn());
    // The used token must be gone, or the next visit would offer the invitation again.
    EXPECT_FALSE(container->read(pendingInviteProvider)->state().has_value());
}

TEST_F(InviteScreens, ASignedInUserJoinsWithTheOwnAccount) {
    invite(kToken, test::kBenEmail);
    signIn(test::kBenEmail, test::kBenPassword);
    // The token comes through the provider and the constructor gets none, which is the state after
    // the token has left the location.
    container->read(pendingInviteProvider)->set(kToken);
    InviteScreen screen(env(), std::nullopt);
    // Nothing is redeemed until the user says so.
    const qsizetype before = requestCount();
    // Lets queued timers and listeners run, so that a redemption started without consent would
    // show up in the requests.
    test::drainEvents();
    // isVisibleTo() asks whether the page would show along with its screen, so the window itself
    // need not be on display.
    EXPECT_TRUE(screen.findChild<QWidget *>(QStringLiteral("invite-confirm-join"))->isVisibleTo(&screen));
    EXPECT_TRUE(pathsSince(before).filter(QStringLiteral("redeem_invite")).isEmpty());
    button(&screen, QStringLiteral("invite-join"))->click();
    // Checked without waiting: join() refreshes the screen inside the click, before the queued
    // redemption has started.
    EXPECT_TRUE(screen.findChild<QWidget *>(QStringLiteral("invite-joining"))->isVisibleTo(&screen));
    ASSERT_TRUE(processUntil([&] { return !switched.isEmpty(); }));
    EXPECT_EQ(switched, QStringList{kOrg + QStringLiteral(" /conversations")});
}

// Renders three pages, each in light and dark, by changing just the two inputs that choose them:
// the sign-in state and the pending token. The order matters, since each block builds on the state
// left by the one before.
TEST_F(InviteScreens, Gallery) {
    invite(kToken, QStringLiteral("new@example.com"));
    container->read(pendingInviteProvider)->set(kToken);
    for (const bool dark : {false, true}) {
        render(new InviteScreen(env(), std::nullopt), QStringLiteral("invite_form"), dark);
    }
    // The same pending token now leads to the confirmation page, because a user is signed in.
    signIn(test::kBenEmail, test::kBenPassword);
    for (const bool dark : {false, true}) {
        render(new InviteScreen(env(), std::nullopt), QStringLiteral("invite_confirm_join"), dark);
    }
    // Both are reset: signed out with a token would show the form again, and only without one does
    // the missing-link page appear.
    auth()->setSnapshot(AuthSnapshot::signedOut());
    container->read(pendingInviteProvider)->clear();
    for (const bool dark : {false, true}) {
        render(new InviteScreen(env(), std::nullopt), QStringLiteral("invite_missing_link"), dark);
    }
}

}  // namespace
}  // namespace vantery
