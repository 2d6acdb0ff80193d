#include "vantery/features/auth/application/auth_test_support.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;

const QString kRequestPath = QStringLiteral("/functions/v1/password-reset-request");
const QString kVerifyPath = QStringLiteral("/functions/v1/password-reset-verify");

struct PasswordReset : test::AccountsFixture {
    // Returns the controller and clears nothing, despite sharing its name with the controller's
    // own reset().
    std::shared_ptr<PasswordResetController> reset() { return container->read(passwordResetControllerProvider); }
    int sends() { return int(backend.transport().requestsTo("POST", kRequestPath).size()); }
    // Needs at least one mail, so call it only after a successful send.
    QString lastCode() { return backend.accounts().mail.last().code; }
};

TEST_F(PasswordReset, TheWaitHoldsPerAddress) {
    EXPECT_TRUE(test::await(reset()->sendCode(QStringLiteral(" ann@example.com "))));
    EXPECT_EQ(backend.transport().requestsTo("POST", kRequestPath).last().json(),
              (QJsonObject{{"email", "ann@example.com"}, {"locale", "en"}}));
    EXPECT_EQ(reset()->state().email, QStringLiteral("ann@example.com"));
    EXPECT_TRUE(reset()->state().codeSent);
    EXPECT_EQ(reset()->resendWait(QStringLiteral("ANN@example.com")), 60s);

    // Different case and spaces still make the same address, so the call returns false without a
    // second request.
    EXPECT_FALSE(test::await(reset()->sendCode(QStringLiteral("  ANN@Example.com"))));
    EXPECT_EQ(sends(), 1) << "the same address waits";
    time->advance(59s);
    // 59 of the 60 seconds have passed, which leaves one.
    EXPECT_EQ(reset()->resendWait(QStringLiteral("ANN@EXAMPLE.COM")), 1s);

    // Another address is sent to at once; its own wait comes from the answer, rounded up.
    backend.transport().on("POST", kRequestPath,
                           test::StandInReply::json(200, QJsonObject{{"resend_after_seconds", 30.2}}));
    EXPECT_TRUE(test::await(reset()->sendCode(test::kBenEmail)));
    EXPECT_EQ(reset()->resendWait(test::kBenEmail), 31s);
    // One second of Ann's wait would be left, but the state now holds Ben's address, so hers reads
    // as zero.
    EXPECT_EQ(reset()->resendWait(test::kAnnEmail), 0s) << "the wait belongs to the address of the state";
    backend.transport().clearRoutes();
}

TEST_F(PasswordReset, VerifyOpensAResetSessionAndTheStateIsForgottenAfterwards) {
    ASSERT_TRUE(test::await(reset()->sendCode(test::kAnnEmail)));
    const QString code = lastCode();

    // Five digits are refused by the controller itself, which the missing verify request below
    // confirms.
    EXPECT_FALSE(test::await(reset()->verifyCode(test::kAnnEmail, QStringLiteral("12345"))));
    EXPECT_EQ(reset()->state().error->messageIn(englishL10n()),
              QStringLiteral("Enter the 6-digit code from the email."));
    EXPECT_TRUE(backend.transport().requestsTo("POST", kVerifyPath).isEmpty());

    // The mailed code could happen to be 000000, so the wrong one is chosen to differ from it.
    const QString wrong = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    EXPECT_FALSE(test::await(reset()->verifyCode(test::kAnnEmail, wrong)));
    EXPECT_EQ(reset()->state().error->code(), QStringLiteral("invalid_code"));
    // A refused code leaves the flow open for another try.
    EXPECT_TRUE(reset()->state().codeSent);
    EXPECT_FALSE(snapshot().signedIn());

    // Typed with a separator: normalised before it is sent.
    EXPECT_TRUE(test::await(reset()->verifyCode(test::kAnnEmail, code.left(3) + QStringLiteral(" ") + code.mid(3))));
    EXPECT_EQ(backend.transport().requestsTo("POST", kVerifyPath).last().json().value("code").toString(), code);
    EXPECT_EQ(snapshot(), (AuthSnapshot{AppUser(test::kAnnId, test::kAnnEmail), true, false}));
    EXPECT_EQ(reset()->state(), (PasswordResetState{test::kAnnEmail, false, std::nullopt, false, nullptr}));

    // Setting the password ends recovery while the user stays signed in, and that change makes the
    // provider clear the controller.
    test::await(auth()->updatePassword(QStringLiteral("the reset password")));
    EXPECT_FALSE(snapshot().recovery);
    EXPECT_EQ(reset()->state(), PasswordResetState{}) << "a finished reset leaves no address behind";
}

TEST_F(PasswordReset, SignOutForgetsTheFlowAndUseEmailRules) {
    // Someone has to be signed in, because the sign-out at the end clears the state only on a
    // change from signed in to signed out.
    signIn(test::kBenEmail, test::kBenPassword);
    ASSERT_TRUE(test::await(reset()->sendCode(test::kAnnEmail)));
    backend.faults().add("POST", kRequestPath, test::Fault::tooMany());
    // Goes past the 60-second wait. Within it sendCode() would return false without a request, and
    // the fault would never show up as an error.
    time->advance(61s);
    EXPECT_FALSE(test::await(reset()->sendCode(test::kAnnEmail)));
    EXPECT_EQ(reset()->state().error->code(), QStringLiteral("rate_limited"));

    reset()->useEmail(QStringLiteral(" ANN@example.com"));
    EXPECT_FALSE(reset()->state().error) << "the same address only loses its error";
    EXPECT_TRUE(reset()->state().codeSent);
    reset()->useEmail(test::kBenEmail);
    EXPECT_EQ(reset()->state(), (PasswordResetState{test::kBenEmail, false, std::nullopt, false, nullptr}));

    // Ben has no wait of his own, so this send goes out at once and fills the state that signing
    // out must clear.
    ASSERT_TRUE(test::await(reset()->sendCode(test::kBenEmail)));
    test::await(auth()->signOut());
    EXPECT_EQ(reset()->state(), PasswordResetState{}) << "the next person does not see the address";
}

}  // namespace
}  // namespace vantery
