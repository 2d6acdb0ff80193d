#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/features/auth/application/auth_test_support.h"
#include "vantery/features/signup/application/signup_controller.h"
#include "vantery/features/signup/data/signup_repository.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;

const QString kPath = QStringLiteral("/functions/v1/signup");

// Name and organisation carry blanks on both sides on purpose: the bodies expected below contain
// "Cleo" and "Cleo Co", which proves that the trimming takes place.
SignupFormData form(const QString &email, const QString &password = QStringLiteral("a fine long password")) {
    return SignupFormData{QStringLiteral(" Cleo "), email, QStringLiteral(" Cleo Co "), password, QStringLiteral("en")};
}

struct Signup : test::AccountsFixture {
    void SetUp() override {
        AccountsFixture::SetUp();
        // The clock is the fixture's own time, so the 60-second wait for a new code does not run
        // down while a test executes.
        build({clockProvider.overrideWithValue(time->nowFn())});
    }
    // Read afresh on each call. Without a listener the controller could be disposed between two
    // calls and its step and form data lost, so tests call hold() first.
    std::shared_ptr<SignupController> signup() { return container->read(signupControllerProvider); }
    QList<test::StandInRequest> calls() { return backend.transport().requestsTo("POST", kPath); }
    QString lastCode() { return backend.accounts().mail.last().code; }
    // Keeps the auto-disposed controller alive for the test.
    ProviderSubscription keep = {};
    // The callback is empty because the subscription itself is what matters; it lasts as long as
    // the fixture member does.
    void hold() {
        keep = container->listen<std::shared_ptr<SignupController>>(signupControllerProvider,
                                                                    [](const std::shared_ptr<SignupController> &) {});
    }
};

TEST_F(Signup, FormCodeAndTheNewSession) {
    hold();
    ASSERT_TRUE(test::await(signup()->start(form(QStringLiteral("cleo@example.com")), QStringLiteral("tok"))));
    EXPECT_EQ(calls().last().body, QByteArray(R"({"action":"start","email":"cleo@example.com","name":"Cleo",)"
                                              R"("org_name":"Cleo Co","locale":"en","turnstile_token":"tok"})"));
    EXPECT_EQ(signup()->state().step, SignupStep::code);
    EXPECT_EQ(signup()->resendWait(), 60s);

    // The same address in other letters during the wait goes straight to the code step.
    ASSERT_TRUE(test::await(signup()->start(form(QStringLiteral(" CLEO@example.com")), QStringLiteral("tok"))));
    EXPECT_EQ(calls().size(), 1);
    EXPECT_EQ(signup()->state().step, SignupStep::code);

    // Five digits are one too few, so the controller refuses the code itself and the count stays
    // at 1.
    EXPECT_FALSE(test::await(signup()->verify(QStringLiteral("12345"))));
    EXPECT_EQ(signup()->state().error->messageIn(englishL10n()),
              QStringLiteral("Enter the 6-digit code from the email."));
    EXPECT_EQ(calls().size(), 1) << "an incomplete code is not sent";

    // A different signed-in user is signed out before the new session is adopted.
    signIn(test::kBenEmail, test::kBenPassword);
    QStringList hooks;
    container->read(signOutHooksProvider)->add([&] { hooks << QStringLiteral("ran"); });
    const QString code = lastCode();
    // The code is typed as two groups, as in "123 456"; the blank has to be removed before the
    // length check and the request.
    const auto verified = test::await(signup()->verify(code.left(3) + QStringLiteral(" ") + code.mid(3)));
    ASSERT_TRUE(verified);
    // The address is now in capitals: the second start() sent nothing but still replaced the
    // stored form data. Its blank was trimmed and its case kept. The password first leaves the app
    // here, as the start body above does not contain it.
    EXPECT_EQ(
        calls().last().body,
        QByteArray(R"({"action":"verify","email":"CLEO@example.com","code":")") + code.toLatin1() +
            QByteArray(R"(","password":"a fine long password","name":"Cleo","org_name":"Cleo Co","locale":"en"})"));
    // A single entry, so the hooks ran exactly once.
    EXPECT_EQ(hooks, QStringList{"ran"});
    EXPECT_EQ(snapshot().userId(), verified->userId);
    EXPECT_NE(verified->userId, test::kBenId);
    EXPECT_TRUE(signup()->state().busy) << "the finished flow stays busy";
    EXPECT_EQ(signup()->state().verified, verified);
    EXPECT_EQ(verified->toString(), QStringLiteral("SignupVerified(") + verified->orgId + QLatin1Char(')'));
}

TEST_F(Signup, RefusalsFollowTheMapping) {
    hold();
    // The organisation is a single blank, which trims to nothing. The refusal must name that field
    // and leave the flow on the form step.
    EXPECT_FALSE(test::await(signup()->start(SignupFormData{"Cleo", "cleo@example.com", " ", "pw long enough", "en"},
                                             QStringLiteral("tok"))));
    // A plain pointer into the error held by the state; it is read before clearError() below,
    // which drops that error.
    const auto *field = dynamic_cast<const SignupException *>(signup()->state().error.get());
    ASSERT_TRUE(field);
    EXPECT_EQ(field->field(), SignupField::orgName);
    EXPECT_EQ(field->toString(), QStringLiteral("SignupException(invalid_request, orgName)"));
    EXPECT_EQ(signup()->state().step, SignupStep::form);
    signup()->clearError();
    EXPECT_FALSE(signup()->state().error);

    // An existing account with the wrong password.
    ASSERT_TRUE(test::await(signup()->start(form(test::kAnnEmail), QStringLiteral("tok"))));
    EXPECT_FALSE(test::await(signup()->verify(lastCode(), QStringLiteral("not her password"))));
    EXPECT_EQ(dynamic_cast<const SignupException *>(signup()->state().error.get())->field(), SignupField::password);
    // A refused code makes the controller idle again and keeps the code step, so the user can
    // retry. A successful one stays busy instead.
    EXPECT_FALSE(signup()->state().busy);
    EXPECT_EQ(signup()->state().step, SignupStep::code);
    EXPECT_FALSE(test::await(signup()->resend(QStringLiteral("tok")))) << "the wait is not over";

    // No refresh token in the answer: the generic text, idle.
    backend.transport().on("POST", kPath, test::StandInReply::json(200, QJsonObject{{"access_token", "a"}}));
    EXPECT_FALSE(test::await(signup()->verify(QStringLiteral("123456"))));
    EXPECT_EQ(signup()->state().error->messageIn(englishL10n()),
              QStringLiteral("Something went wrong. Check your connection and try again."));
    backend.transport().clearRoutes();
    // Status and body disagree on purpose: the 429 decides, so the code becomes rate_limited and
    // the body's invalid_code is ignored.
    backend.transport().on(
        "POST", kPath, test::StandInReply::json(429, QJsonObject{{"error", QJsonObject{{"code", "invalid_code"}}}}));
    EXPECT_FALSE(test::await(signup()->verify(QStringLiteral("123456"))));
    EXPECT_EQ(signup()->state().error->code(), QStringLiteral("rate_limited"));
    backend.transport().clearRoutes();
    // Going back keeps the form data, so the address can be corrected instead of typed again, and
    // it clears the error of the step being left.
    signup()->changeEmail();
    EXPECT_EQ(signup()->state().step, SignupStep::form);
    EXPECT_EQ(signup()->state().data->email, test::kAnnEmail);
    EXPECT_FALSE(signup()->state().error);
}

TEST(SignupErrors, CodesFieldsAndTexts) {
    // Wraps an error object as the backend would send it, runs it through mapSignupError and
    // flattens the result into code, field and English text. "none" stands for a SignupException
    // without a field, "plain" for an AppException that is not a SignupException.
    const auto map = [](int status, QJsonObject error) {
        try {
            std::rethrow_exception(
                mapSignupError(std::make_exception_ptr(FunctionException(status, QJsonObject{{"error", error}}))));
        } catch (const SignupException &e) {
            return std::make_tuple(e.code().value_or(QString()),
                                   e.field() ? toString(*e.field()) : QStringLiteral("none"),
                                   e.messageIn(englishL10n()));
        } catch (const AppException &e) {
            return std::make_tuple(e.code().value_or(QString()), QStringLiteral("plain"), e.messageIn(englishL10n()));
        }
        return std::make_tuple(QString(), QString(), QString());
    };
    const auto field = [](const char *f) {
        return QJsonObject{{"code", "invalid_request"}, {"details", QJsonObject{{"field", f}}}};
    };
    const auto weak = [](const char *reason, const char *message) {
        return QJsonObject{
            {"code", "weak_password"}, {"message", message}, {"details", QJsonObject{{"reason", reason}}}};
    };
    EXPECT_EQ(map(400, field("name")), std::make_tuple(QString("invalid_request"), QString("name"),
                                                       QString("Enter your name, up to 100 characters.")));
    EXPECT_EQ(map(400, field("code")),
              std::make_tuple(QString("invalid_request"), QString("code"), QString("Enter the 6-digit code.")));
    // The name in the request and the name of the field differ: turnstile_token is reported as
    // turnstile.
    EXPECT_EQ(std::get<1>(map(400, field("turnstile_token"))), QString("turnstile"));
    // An unknown field name must not break the mapping. The code is kept, no field is marked and
    // the text falls back to the generic one.
    EXPECT_EQ(map(400, field("mystery")),
              std::make_tuple(QString("invalid_request"), QString("none"),
                              QString("Something went wrong. Check your connection and try again.")));
    // A known reason selects a fixed text, so the empty server message does no harm. For another
    // reason, the server's own words are set into the sentence, as the next case shows.
    EXPECT_EQ(std::get<2>(map(400, weak("too_short", ""))), QString("Use at least 10 characters."));
    EXPECT_EQ(std::get<2>(map(400, weak("other", "too repetitive"))),
              QString("That password is too repetitive. Choose another."));
    EXPECT_EQ(map(403, QJsonObject{{"code", "signup_closed"}}),
              std::make_tuple(QString("signup_closed"), QString("none"),
                              QString("Sign-up is closed: Vantery is invite-only during the pilot.")));
    // Some codes imply their field: no details are sent here, yet the error belongs to the email
    // field.
    EXPECT_EQ(std::get<1>(map(400, QJsonObject{{"code", "disposable_email"}})), QString("email"));
    EXPECT_EQ(std::get<1>(map(500, QJsonObject{{"code", "boom"}})), QString("plain"));
    // The 429 wins over invalid_request here as well, even with a valid field in the details.
    EXPECT_EQ(std::get<0>(map(429, field("email"))), QString("rate_limited"));

    // An empty string counts as no key. With both keys present the build's key wins; the server's
    // key is used only when the build has none.
    EXPECT_EQ(resolveTurnstileSiteKey(QString(), QString()), std::nullopt);
    EXPECT_EQ(resolveTurnstileSiteKey(QString(), QStringLiteral("server")), QStringLiteral("server"));
    EXPECT_EQ(resolveTurnstileSiteKey(QStringLiteral("build"), QStringLiteral("server")), QStringLiteral("build"));
    // The text form shows the locale alone, so logging the data reveals neither address nor
    // password.
    const SignupFormData data = form(QStringLiteral("secret@example.com"), QStringLiteral("hunter2 hunter2"));
    EXPECT_EQ(data.toString(), QStringLiteral("SignupFormData(en)"));
}

TEST_F(Signup, AvailabilityFollowsTheSwitchAndTheInfoAnswer) {
    // The fixture's container does not turn the switch on. That alone gives closed, and draining
    // the events shows that no question to the backend was merely delayed.
    EXPECT_EQ(container->read(signupAvailabilityProvider), SignupAvailability::closed);
    test::drainEvents();
    EXPECT_TRUE(calls().isEmpty()) << "no info request while the switch is off";

    // A second container, this time with the switch on, so that the answer of the backend decides.
    build({clockProvider.overrideWithValue(time->nowFn()), signupEnabledProvider.overrideWithValue(true)});
    QList<SignupAvailability> seen;
    // The final true delivers the current value at once, which is how checking becomes the first
    // entry of the list. The subscription also keeps the provider alive during the waits.
    auto sub = container->listen<SignupAvailability>(
        signupAvailabilityProvider, [&seen](const SignupAvailability &a) { seen << a; }, true);
    EXPECT_TRUE(test::processUntil([&] { return !seen.isEmpty() && seen.last() != SignupAvailability::checking; }));
    EXPECT_EQ(seen, (QList<SignupAvailability>{SignupAvailability::checking, SignupAvailability::open}));
    const SignupInfo info = *container->read(signupInfoProvider)->state().value;
    EXPECT_EQ(info.turnstileSiteKey, QStringLiteral("stand-in-site-key"));
    EXPECT_EQ(calls().last().body, QByteArray(R"({"action":"info"})"));

    // With the switch still on, a closed backend alone must be enough to close sign-up.
    backend.accounts().signupOpen = false;
    container->invalidate(signupInfoProvider);
    EXPECT_TRUE(test::processUntil([&] { return container->read(signupInfoProvider)->state().value.has_value(); }));
    EXPECT_TRUE(container->read(signupInfoProvider)->state().value->closed());
    EXPECT_EQ(container->read(signupAvailabilityProvider), SignupAvailability::closed);

    // An array where an object is expected: the answer is read as a default SignupInfo and does
    // not turn into an error.
    backend.transport().on("POST", kPath, test::StandInReply::json(200, QJsonArray{}));
    container->invalidate(signupInfoProvider);
    EXPECT_TRUE(test::processUntil([&] { return container->read(signupInfoProvider)->state().value.has_value(); }));
    EXPECT_EQ(*container->read(signupInfoProvider)->state().value, SignupInfo{});
    backend.transport().clearRoutes();
}

}  // namespace
}  // namespace vantery
