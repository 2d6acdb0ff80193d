// The sign-in, reset and second-factor screens over the stateful stand-in backend, and
// their small pieces: the e-mail and password rules, the code formatters, the QR code.
#include <gtest/gtest.h>
#include <zbar.h>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/stand_in_backend/auth.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/features/auth/application/auth_test_support.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/features/auth/presentation/auth_models.h"
#include "vantery/features/auth/presentation/login_screen.h"
#include "vantery/features/auth/presentation/password_reset_screens.h"
#include "vantery/features/auth/presentation/two_factor_screens.h"
#include "vantery/features/auth/presentation/two_factor_widgets.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

using namespace zbar;
using test::await;
using test::kAnnEmail;
using test::kAnnPassword;
using test::processUntil;

// The refused addresses each break one part of the shape: no dot after the "@", an inner space, a
// second "@", angle brackets, or nothing after the last dot. The padded address passes because the
// outer spaces are trimmed.
TEST(AuthModels, LooksLikeEmail) {
    const std::vector<std::pair<QString, bool>> cases{
        {QStringLiteral("ann@example.com"), true},        {QStringLiteral("  ann@example.com  "), true},
        {QStringLiteral("ann@mail.example.co.uk"), true}, {QStringLiteral("ann@example"), false},
        {QStringLiteral("an n@example.com"), false},      {QStringLiteral("ann@@example.com"), false},
        {QStringLiteral("a@b@example.com"), false},       {QStringLiteral("<ann@example.com>"), false},
        {QStringLiteral("ann@example."), false},          {QString(), false},
    };
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(looksLikeEmail(text), expected) << text.toStdString();
    }
}

// Checks both sides of each limit, 9 against 10 and 72 against 73, so an off-by-one in either
// comparison shows. An empty password gets the same message as a short one.
TEST(AuthModels, NewPasswordLengths) {
    const AppLocalizations en = englishL10n();
    EXPECT_EQ(validateNewPassword(en, QString(9, QLatin1Char('a'))), QStringLiteral("Use at least 10 characters."));
    EXPECT_EQ(validateNewPassword(en, QString(10, QLatin1Char('a'))), std::nullopt);
    EXPECT_EQ(validateNewPassword(en, QString(72, QLatin1Char('a'))), std::nullopt);
    EXPECT_EQ(validateNewPassword(en, QString(73, QLatin1Char('a'))), QStringLiteral("Use at most 72 characters."));
    EXPECT_EQ(validateNewPassword(en, QString()), QStringLiteral("Use at least 10 characters."));
}

// Feeds the formatter the field before and after an edit, each as text with the two ends of its
// selection, and expects the resulting text and caret. The formatter needs both states: "12654321"
// alone does not tell that "12" was there first and "654321" was just pasted.
TEST(TotpCodeFormatter, FollowsItsTable) {
    struct Case {
        const char *name;
        FieldEdit before;
        FieldEdit after;
        FieldValue expected;
    };
    // Three characters in the string, although six bytes in UTF-8, so the caret after them is 3.
    const QString arabic = QString::fromUtf8("\u0661\u0662\u0663");  // ١٢٣
    const std::vector<Case> cases{
        {"paste a sentence into the empty field",
         {QString(), 0, 0},
         {QStringLiteral("code: 123 456, thanks"), 21, 21},
         {QStringLiteral("123456"), 6}},
        {"a whole code replaces the old one",
         {QStringLiteral("12"), 2, 2},
         {QStringLiteral("12654321"), 8, 8},
         {QStringLiteral("654321"), 6}},
        {"a seventh digit changes nothing",
         {QStringLiteral("123456"), 6, 6},
         {QStringLiteral("1234567"), 7, 7},
         {QStringLiteral("123456"), 6}},
        {"a letter leaves text and caret",
         {QStringLiteral("12"), 1, 1},
         {QStringLiteral("1x2"), 2, 2},
         {QStringLiteral("12"), 1}},
        {"Arabic-Indic digits become ASCII", {QString(), 0, 0}, {arabic, 3, 3}, {QStringLiteral("123"), 3}},
        {"full-width digits become ASCII",
         {QStringLiteral("1"), 1, 1},
         {QString::fromUtf8("1\uFF12"), 2, 2},
         {QStringLiteral("12"), 2}},
        {"typing over a selection",
         {QStringLiteral("123456"), 0, 6},
         {QStringLiteral("9"), 1, 1},
         {QStringLiteral("9"), 1}},
    };
    // The case name is printed with a mismatch, since the loop reports the same line for all of
    // them.
    for (const Case &c : cases) {
        EXPECT_EQ(formatTotpCode(c.before, c.after), c.expected) << c.name;
    }
}

// Text that gets rewritten puts the caret at its end, as with "123-456", where 7 becomes 6. Text
// that is already clean keeps its caret, here in the middle of "1234". The sentence holds eight
// digits, so taking the first six would also be right by luck; the point is that the words and the
// trailing 60 vanish.
TEST(RecoveryCodeInput, KeepsTheNormalisedCode) {
    EXPECT_EQ(formatRecoveryCodeInput({}, {QStringLiteral("123-456"), 7, 7}),
              (FieldValue{QStringLiteral("123456"), 6}));
    EXPECT_EQ(formatRecoveryCodeInput({}, {QStringLiteral("Your code is 482 913 (valid 60 min)"), 35, 35}),
              (FieldValue{QStringLiteral("482913"), 6}));
    EXPECT_EQ(formatRecoveryCodeInput({}, {QStringLiteral("1234"), 2, 2}), (FieldValue{QStringLiteral("1234"), 2}));
}

// Reads the symbol back from the painted pixels.
QString decodeQr(const QImage &painted) {
    // The scanner reads one grey byte per pixel with no gaps between rows. QImage pads its lines
    // to four bytes, so a 145-pixel line takes 148, and copying the buffer whole would skew the
    // symbol. Hence the copy row by row.
    const QImage grey = painted.convertToFormat(QImage::Format_Grayscale8);
    QByteArray raw;
    for (int y = 0; y < grey.height(); ++y) {
        raw.append(reinterpret_cast<const char *>(grey.constScanLine(y)), grey.width());
    }
    zbar_image_scanner_t *scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t *image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, static_cast<unsigned>(grey.width()), static_cast<unsigned>(grey.height()));
    // The image borrows the bytes and, with no cleanup handler, does not free them. The array must
    // outlive the image, which is destroyed before this function returns.
    zbar_image_set_data(image, raw.constData(), static_cast<unsigned long>(raw.size()), nullptr);
    QString text;
    // Nothing found, or a failed scan, leaves the text empty, and the caller's comparison then
    // fails.
    if (zbar_scan_image(scanner, image) > 0) {
        text = QString::fromUtf8(zbar_symbol_get_data(zbar_image_first_symbol(image)));
    }
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return text;
}

// Checks the symbol in two ways: a real decoder reads it back from the pixels, and the painted
// modules are compared one by one with the encoder's grid. The decoder alone would forgive a
// narrow border or a few wrong modules, because QR codes carry error correction.
TEST(TotpQrView, DecodesToTheUriWithAFourModuleBorder) {
    const QString uri = QStringLiteral(
        "otpauth://totp/Vantery:ann%40example.com?secret=JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI&issuer=Vantery");
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    // The host is the parent and deletes the view, so the reference needs no cleanup.
    auto &view = *new TotpQrView(uri, &host);
    const QImage shown = view.grab().toImage();
    EXPECT_EQ(shown.size(), QSize(200, 200));
    // Enlarged threefold to give the scanner more pixels per module than the 200-pixel view has.
    EXPECT_EQ(decodeQr(shown.scaled(600, 600)), uri);

    // Module by module, whatever the module count: a white quiet zone of four modules, then
    // exactly the encoder's grid.
    for (const QString &text : {uri, QStringLiteral("x"), QString(300, QLatin1Char('q'))}) {
        const auto image = QrImage::encode(text.toUtf8());
        ASSERT_TRUE(image.has_value());
        const int n = image->moduleCount();
        // Four border modules on each side and five pixels per module: 21 modules give (21 + 8) *
        // 5 = 145 pixels. An exact multiple leaves no rounding, so the sampling below hits known
        // positions.
        const int side = (n + 8) * 5;
        QImage canvas(side, side, QImage::Format_RGB32);
        QPainter p(&canvas);
        TotpQrView::paintQr(p, *image, canvas.size());
        // Painting has to be finished before the pixels are read.
        p.end();
        for (int r = -4; r < n + 4; ++r) {
            for (int c = -4; c < n + 4; ++c) {
                const bool inside = r >= 0 && c >= 0 && r < n && c < n;
                // Samples the middle of the module, away from its edges. Row -4 is the first
                // border row and maps to pixel 2; row 0 maps to pixel 22.
                const bool dark = qGray(canvas.pixel((c + 4) * 5 + 2, (r + 4) * 5 + 2)) < 128;
                // Testing inside first keeps isDark from being asked about border positions, which
                // lie outside the grid.
                ASSERT_EQ(dark, inside && image->isDark(r, c)) << n << " modules, at " << r << "," << c;
            }
        }
        EXPECT_EQ(decodeQr(canvas), text);
    }
}

// The host's secret clipboard as the app sees it: what was asked of it, and whether it works.
struct HostClipboard {
    QList<QVariantMap> asked;
    bool works = true;
    HostClipboard() {
        // The handler holds a pointer to this object, so it must not stay registered after the
        // object is gone; the destructor replaces it with an empty one.
        PlatformChannels::instance().setHandler(
            QStringLiteral("app.vantery/secret_clipboard"),
            [this](const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
                // Noted before the reply, so a copy that is about to be refused is counted too.
                if (method == QLatin1String("copy")) asked << arguments.toMap();
                reply(works ? ChannelReply::success() : ChannelReply::error(QStringLiteral("clipboard_unavailable")));
            });
    }
    ~HostClipboard() { PlatformChannels::instance().setHandler(QStringLiteral("app.vantery/secret_clipboard"), {}); }
};

// Runs one copy that works and one that is refused. In both, the system clipboard must keep its
// old text, and the user must hear about the outcome in a toast.
TEST(SecretClipboard, SecretsGoThroughTheHostsClipboardAndAFailureIsSaid) {
    HostClipboard host;
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    ToastHost toasts(&window, true);
    // The text of the toast on show, or an empty string while there is none, which lets the waits
    // below poll it from the start.
    const auto said = [&] {
        QStringList out;
        if (toasts.current())
            for (QLabel *label : toasts.current()->findChildren<QLabel *>()) out << label->text();
        return out.join(u' ');
    };
    // A marker text: if the secret were written here, "before" would be gone.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    copySecretToClipboard(&window, QStringLiteral("JBSWY3DP"), QStringLiteral("Key copied"));
    ASSERT_TRUE(test::processUntil([&] { return said().contains(QStringLiteral("Key copied")); }));
    ASSERT_EQ(host.asked.size(), 1);
    EXPECT_EQ(host.asked[0].value(QStringLiteral("text")).toString(), QStringLiteral("JBSWY3DP"));
    EXPECT_EQ(host.asked[0].value(QStringLiteral("expiresInSeconds")).toInt(), 120);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << "never the plain clipboard";
    // The registered handler reads this flag at each call, so the same host now answers with an
    // error.
    host.works = false;
    copySecretToClipboard(&window, QStringLiteral("JBSWY3DP"), QStringLiteral("Key copied"));
    ASSERT_TRUE(test::processUntil([&] { return said().contains(QStringLiteral("Couldn't copy")); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << "no quiet fallback";
}

// The button follows the tick box in both directions, and the copied text has one code per line.
TEST(RecoveryCodesView, DoneOnlyWhileTickedAndCopiesOnePerLine) {
    int done = 0;
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    auto *view = new RecoveryCodesView(
        {QStringLiteral("aaaa1bbbb2"), QStringLiteral("cccc3dddd4"), QStringLiteral("eeee5ffff6")}, [&done] { ++done; },
        &host);
    auto *button = view->findChild<QPushButton *>(QStringLiteral("mfa-codes-done"));
    auto *saved = view->findChild<QCheckBox *>(QStringLiteral("mfa-codes-saved"));
    // A selection would reach the X selection without the copy's hint and expiry.
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("mfa-codes-list"))->textInteractionFlags(),
              Qt::NoTextInteraction);
    EXPECT_FALSE(button->isEnabled());
    saved->setChecked(true);
    EXPECT_TRUE(button->isEnabled());
    saved->setChecked(false);
    EXPECT_FALSE(button->isEnabled());
    // Ticked again because click() on a disabled button does nothing, and the count would stay 0.
    saved->setChecked(true);
    button->click();
    EXPECT_EQ(done, 1);
    // Has to exist before the copy button is pressed, as its constructor registers the handler
    // that answers.
    HostClipboard clipboard;
    view->findChild<QPushButton *>(QStringLiteral("mfa-codes-copy"))->click();
    ASSERT_TRUE(test::processUntil([&] { return !clipboard.asked.isEmpty(); }));
    EXPECT_EQ(clipboard.asked[0].value(QStringLiteral("text")).toString(), QStringLiteral("aaaa1bbbb2\ncccc3dddd4\neeee5ffff6"));
}

// A complete code submits by itself, so the field must tell a new code from the one it has already
// sent. The counter is checked after each edit to catch a repeat at the step that causes it.
TEST(TotpCodeField, SubmitsOncePerDistinctCode) {
    int submits = 0;
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    auto *field = new TotpCodeField([&submits] { ++submits; }, false, &host);
    QLineEdit *edit = field->edit();
    edit->setFocus();
    // An edit that leaves the field empty must not submit; the count of 1 after the next insert
    // covers this one as well.
    Q_EMIT edit->textEdited(QString());  // nothing
    edit->insert(QStringLiteral("123 456"));
    EXPECT_EQ(edit->text(), QStringLiteral("123456"));
    EXPECT_EQ(submits, 1);
    // The seventh digit is dropped. The text ends up as the code already submitted, so the count
    // stays.
    edit->insert(QStringLiteral("7"));
    EXPECT_EQ(edit->text(), QStringLiteral("123456"));
    EXPECT_EQ(submits, 1);
    // After a failure the same code again submits only once it changed in between.
    selectCodeForRetry(edit);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("123456"));
    // Replaces the selection with the same six digits. The code has not changed, so it is not sent
    // again.
    edit->insert(QStringLiteral("123456"));
    EXPECT_EQ(submits, 1);
    // Going through "12345" counts as a change, so completing the same code afterwards submits it
    // a second time.
    edit->backspace();
    edit->insert(QStringLiteral("6"));
    EXPECT_EQ(submits, 2);
}

// The callback waits for the forms on screen to go. The three-second limit is not reached in this
// test, so each result comes from the count of forms and not from the time running out.
TEST(HandoffAutofillGroup, SettlesWhenTheLastFormGoes) {
    bool settled = false;
    QObject context;
    HandoffAutofillGroup::whenSettled(&context, std::chrono::seconds(3), [&settled] { settled = true; });
    test::drainEvents();
    EXPECT_TRUE(settled);  // no form on screen

    settled = false;
    auto *first = new HandoffAutofillGroup(new QWidget);
    auto *second = new HandoffAutofillGroup(new QWidget);
    HandoffAutofillGroup::whenSettled(&context, std::chrono::seconds(3), [&settled] { settled = true; });
    // One of two forms is gone, which must not settle anything yet.
    delete first;
    test::drainEvents();
    EXPECT_FALSE(settled);
    // No events are drained after this, so the callback has to run during the deletion itself.
    delete second;
    EXPECT_TRUE(settled);
}

// Drives the real screens over the backend of the accounts fixture. Navigation is recorded in a
// list in place of being carried out, so a test can check where a screen wanted to go. The screens
// are mostly never shown, which shapes how the helpers look at visibility.
struct AuthScreens : test::AccountsFixture {
    AccountEnvPtr env() {
        auto e = std::make_shared<AccountEnv>();
        e->container = container.get();
        // Captures the fixture, so the environment must not be used after the test has ended.
        e->go = [this](QString location) { went << location; };
        return e;
    }
    template <class T>
    T *find(QWidget *root, const QString &key) {
        // Null when there is no child of that type and name. The helpers below dereference the
        // result, so a misspelt key crashes the test and does not just fail it.
        return root->findChild<T *>(key);
    }
    // The key names the outlined field; the line edit is inside it.
    QLineEdit *input(QWidget *root, const QString &key) { return find<OutlinedTextField>(root, key)->edit(); }
    QString fieldError(QWidget *root, const QString &key) {
        auto *below = find<OutlinedTextField>(root, key)->findChild<QLabel *>(QStringLiteral("text-field-below"));
        // A child of a window that was never shown is not visible, even if it would be. isHidden()
        // tells whether the label itself was hidden, so the message can be read without showing
        // the screen.
        return below->isVisible() || !below->isHidden() ? below->text() : QString();
    }
    QString bannerText(QWidget *root) {
        auto *banner = root->findChild<QLabel *>(QStringLiteral("error-banner-text"));
        // No banner reads as an empty text, so a comparison fails with a message and not on a null
        // pointer.
        return banner ? banner->text() : QString();
    }
    QStringList went;
};

// First an address that the screen refuses by itself, then a valid one submitted twice in a row.
TEST_F(AuthScreens, LoginRefusesAnAddressWithoutAtAndIgnoresASecondPress) {
    LoginScreen screen(env());
    input(&screen, QStringLiteral("login-email"))->setText(QStringLiteral("ann.example.com"));
    input(&screen, QStringLiteral("login-password"))->setText(kAnnPassword);
    const qsizetype before = requestCount();
    find<QPushButton>(&screen, QStringLiteral("login-submit"))->click();
    test::drainEvents();
    // The unchanged count shows that the refusal came from the screen and no request left it.
    EXPECT_EQ(requestCount(), before);
    EXPECT_EQ(fieldError(&screen, QStringLiteral("login-email")), QStringLiteral("Enter your email."));

    input(&screen, QStringLiteral("login-email"))->setText(kAnnEmail);
    screen.submit();
    // Busy must be set before submit() returns; otherwise the second call below would start
    // another sign-in.
    EXPECT_TRUE(screen.busy());
    EXPECT_FALSE(find<QPushButton>(&screen, QStringLiteral("login-submit"))->isEnabled());
    screen.submit();  // a second press while busy
    ASSERT_TRUE(processUntil([&] { return !screen.busy(); }));
    // Counted from before the refused attempt: three tries, one token request.
    EXPECT_EQ(pathsSince(before).filter(QStringLiteral("/auth/v1/token")).size(), 1);
    EXPECT_TRUE(snapshot().signedIn());
}

TEST_F(AuthScreens, LoginShowsAWrongPasswordInTheBanner) {
    LoginScreen screen(env());
    input(&screen, QStringLiteral("login-email"))->setText(kAnnEmail);
    input(&screen, QStringLiteral("login-password"))->setText(QStringLiteral("not the password"));
    // Emits the signal as the Enter key would, so this covers the keyboard path and not the
    // button.
    input(&screen, QStringLiteral("login-password"))->returnPressed();
    ASSERT_TRUE(processUntil([&] { return !screen.busy(); }));
    EXPECT_EQ(bannerText(&screen), QStringLiteral("Email or password is incorrect."));
    EXPECT_FALSE(snapshot().signedIn());
    // The typed password stays, so that the user can correct it.
    EXPECT_EQ(input(&screen, QStringLiteral("login-password"))->text(), QStringLiteral("not the password"));
}

// Walks through the whole reset: request a code, enter it, choose a new password. Each screen
// depends on what the one before left in the shared container, so the steps cannot be reordered.
TEST_F(AuthScreens, ResetFlowEndToEnd) {
    ForgotPasswordScreen forgot(env());
    // Spaces around the address and capitals in it must not keep the mail from going out.
    input(&forgot, QStringLiteral("forgot-email"))->setText(QStringLiteral(" Ann@Example.com "));
    forgot.submit();
    ASSERT_TRUE(processUntil([&] { return went.contains(QStringLiteral("/forgot-password/code")); }));
    ASSERT_EQ(backend.accounts().mail.size(), 1);
    // The code is taken from the mail that the backend recorded, as a user would read it.
    const QString code = backend.accounts().mail.last().code;

    ResetCodeScreen screen(env());
    auto *resend = find<QPushButton>(&screen, QStringLiteral("reset-code-resend"));
    // Sixty seconds shown as minutes and seconds. After 55 s of the test's clock, 5 remain and the
    // button reads 0:05, with no real waiting.
    EXPECT_EQ(resend->text(), QStringLiteral("Send a new code in 1:00"));
    EXPECT_FALSE(resend->isEnabled());
    EXPECT_TRUE(screen.tickerRunning());
    time->advance(std::chrono::seconds(55));
    EXPECT_EQ(resend->text(), QStringLiteral("Send a new code in 0:05"));

    // A pasted code verifies by itself, once.
    const qsizetype before = requestCount();
    QLineEdit *codeEdit = input(&screen, QStringLiteral("reset-code"));
    codeEdit->setFocus();
    // Builds a paste with words and a space in the middle of the code. The field has to cut it
    // down to the bare code and then verify without a button press.
    codeEdit->insert(QStringLiteral("Your code: ") + code.left(3) + QLatin1Char(' ') + code.mid(3));
    EXPECT_EQ(codeEdit->text(), code);
    ASSERT_TRUE(processUntil([&] { return snapshot().signedIn(); }));
    // Gives a second, unwanted verification the chance to go out before the requests are counted.
    test::drainEvents();
    EXPECT_EQ(pathsSince(before).filter(QStringLiteral("password-reset-verify")).size(), 1);
    // Verifying the code signs the user in but marks the session as a reset; the mark stays until
    // the new password is saved.
    EXPECT_TRUE(snapshot().recovery);

    // The reset session has no cancel button; a normal session has one.
    ResetPasswordScreen reset(env());
    // Uses isHidden() because the screen is not shown, and isVisible() would be false for either
    // kind of session.
    EXPECT_TRUE(find<QPushButton>(&reset, QStringLiteral("new-password-cancel"))->isHidden());
    input(&reset, QStringLiteral("new-password"))->setText(QStringLiteral("a brand new password"));
    input(&reset, QStringLiteral("new-password-confirm"))->setText(QStringLiteral("a brand new password"));
    reset.save();
    // Leaving for the conversations is the sign that saving has succeeded; the reset mark must be
    // gone by then.
    ASSERT_TRUE(processUntil([&] { return went.contains(QStringLiteral("/conversations")); }));
    EXPECT_FALSE(snapshot().recovery);
    ResetPasswordScreen normal(env());
    EXPECT_FALSE(find<QPushButton>(&normal, QStringLiteral("new-password-cancel"))->isHidden());
}

// Covers a user who has lost the authenticator: a recovery code takes the place of the second
// factor and leads on to setting up a new one.
TEST_F(AuthScreens, AnAcceptedRecoveryCodeLeadsToSetUp) {
    signIn(kAnnEmail, kAnnPassword);
    // Ann enrols an authenticator and keeps her recovery codes.
    auto repo = container->read(twoFactorRepositoryProvider);
    const TotpEnrollment enrollment = await(repo->startEnrollment());
    const QString secret = enrollment.secret;
    // Computes the current code from the secret, as an authenticator app would, because a factor
    // has to be verified before it counts.
    await(
        repo->verifyEnrollment(test::Auth::totpCode(secret, QDateTime::currentSecsSinceEpoch()), enrollment.factorId));
    const QStringList codes = await(repo->createRecoveryCodes());
    ASSERT_FALSE(codes.isEmpty());
    // Enrolling happened within the session. A fresh sign-in is needed to get one that still waits
    // for its second factor.
    await(auth()->signOut());
    signIn(kAnnEmail, kAnnPassword);
    ASSERT_TRUE(snapshot().secondFactor);

    TwoFactorCodeScreen screen(env());
    screen.setRecoveryMode(true);
    // Without the hyphens this has eight letters, not ten, so the screen refuses it and names the
    // rule at the field.
    input(&screen, QStringLiteral("mfa-recovery-code"))->setText(QStringLiteral("not-a-code"));
    screen.recover();
    EXPECT_EQ(fieldError(&screen, QStringLiteral("mfa-recovery-code")),
              QStringLiteral("A recovery code has 10 letters and digits."));
    input(&screen, QStringLiteral("mfa-recovery-code"))->setText(codes.first());
    screen.recover();
    // Being busy right after the call shows that this code passed the format check and was sent.
    EXPECT_TRUE(screen.busy()) << codes.join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(processUntil([&] { return !screen.busy(); }));
    // Compares the whole list, so a second navigation would fail as well. The query tells the
    // set-up screen that the user came through a recovery code.
    EXPECT_EQ(went, QStringList{QStringLiteral("/two-factor?recovered=1")}) << bannerText(&screen).toStdString();
}

// The code field is ready for the first digit as soon as the screen shows (no wait for a
// form that is not there), and the authenticator mode starts from an empty field.
TEST_F(AuthScreens, TheCodeFieldTakesFocusAtOnceAndStartsEmptyAgain) {
    signIn(kAnnEmail, kAnnPassword);
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    auto *column = new QVBoxLayout(&window);
    auto *screen = new TwoFactorCodeScreen(env(), &window);
    column->addWidget(screen);
    // A widget has focus only in an active window, so this test shows and activates one, unlike
    // its neighbours.
    window.show();
    window.activateWindow();
    QLineEdit *code = input(screen, QStringLiteral("mfa-code"));
    ASSERT_NE(code, nullptr);
    // The fallback waits 3 s: a second is far more than the direct path needs.
    EXPECT_TRUE(processUntil([&] { return code->hasFocus(); }, std::chrono::milliseconds(1000)));
    code->setText(QStringLiteral("123"));
    // Switching to the recovery mode and back must clear the digits typed before.
    screen->setRecoveryMode(true);
    screen->setRecoveryMode(false);
    EXPECT_TRUE(code->text().isEmpty());
}

// The service refusing the refresh token ends the session: the sign-in screen keeps the
// address and says the session ended. Signing out by choice leaves the screen as it always was,
// and a refresh the service could not answer ends nothing.
TEST_F(AuthScreens, ASessionTheServiceEndedKeepsTheAddressOnTheSignInScreen) {
    using test::Fault;
    signIn(kAnnEmail, kAnnPassword);
    // The query condition limits the fault to refreshing. A password sign-in uses the same path
    // and has to keep working further down.
    backend.faults().add("POST", QStringLiteral("/auth/v1/token"),
                         Fault::failWith(520).whenQueryHas(QStringLiteral("grant_type=refresh_token")));
    // The exception type marks the difference: a server failure may be retried and leaves the
    // session alone, while the refusal below is final.
    EXPECT_THROW(test::await(client->auth().refreshSession()), AuthRetryableFetchException);
    EXPECT_TRUE(snapshot().signedIn()) << "a 520 on the refresh keeps the session";

    backend.faults().add("POST", QStringLiteral("/auth/v1/token"),
                         Fault::sqlState(QStringLiteral("refresh_token_not_found"), QStringLiteral("Invalid Refresh Token"),
                                         {}, 400)
                             .whenQueryHas(QStringLiteral("grant_type=refresh_token")));
    EXPECT_THROW(test::await(client->auth().refreshSession()), AuthApiException);
    // The sign-out follows from the refusal and can reach the snapshot later than the exception.
    ASSERT_TRUE(processUntil([&] { return !snapshot().signedIn(); }));
    {
        // The inner block destroys this screen before the second sign-in, so it does not react to
        // what follows.
        LoginScreen screen(env());
        EXPECT_EQ(input(&screen, QStringLiteral("login-email"))->text(), kAnnEmail);
        auto *info = screen.findChild<QWidget *>(QStringLiteral("info-banner"));
        // Stops the test here if the banner is missing, since the next lines read its labels.
        ASSERT_NE(info, nullptr);
        QStringList texts;
        for (QLabel *label : info->findChildren<QLabel *>()) texts << label->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("Your session ended. Sign in again to go on."))) << texts.join(';').toStdString();
    }

    // Starts a new session in order to end it by choice. The address and the notice from the ended
    // session must not show up again on the next sign-in screen.
    signIn(kAnnEmail, kAnnPassword);
    test::await(auth()->signOut());
    LoginScreen screen(env());
    EXPECT_TRUE(input(&screen, QStringLiteral("login-email"))->text().isEmpty()) << "signed out by choice";
    EXPECT_EQ(screen.findChild<QWidget *>(QStringLiteral("info-banner")), nullptr);
}

}  // namespace
}  // namespace vantery
