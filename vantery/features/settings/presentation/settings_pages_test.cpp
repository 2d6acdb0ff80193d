// The account settings pages over the stateful stand-in backend, and their gallery.
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>

#include "tests/support/stand_in_backend/auth.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/features/auth/presentation/screen_test_support.h"
#include "vantery/features/settings/presentation/more_settings_pages.h"
#include "vantery/features/settings/presentation/account_pages.h"
#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/features/settings/presentation/two_factor_settings_page.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

using test::await;
using test::kAnnEmail;
using test::kAnnPassword;
using test::processUntil;

const QString kOrgA = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kOrgB = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");

struct SettingsPages : test::ScreensFixture {
    void ownOrg(const QString &id, const QString &name, const QString &userId) {
        backend.world().insert(QStringLiteral("orgs"), QJsonObject{{"id", id}, {"name", name}});
        backend.world().insert(
            QStringLiteral("org_members"),
            QJsonObject{{"org_id", id}, {"user_id", userId}, {"role", "owner"}, {"status", "active"}});
    }
    void enrol() {
        auto repo = container->read(twoFactorRepositoryProvider);
        const TotpEnrollment e = await(repo->startEnrollment());
        await(repo->verifyEnrollment(test::Auth::totpCode(e.secret, QDateTime::currentSecsSinceEpoch()), e.factorId));
        auth()->twoFactorChanged();
        await(container->read(twoFactorStatusProvider)->refresh());
    }
    std::vector<ProviderOverride> counting(int unsent) {
        std::vector<ProviderOverride> o;
        o.push_back(unsentChangesCounterProvider.overrideWithValue(
            UnsentChangesCount([unsent]() -> QCoro::Task<int> { return countOf(unsent); })));
        return o;
    }
    static QCoro::Task<int> countOf(int n) { co_return n; }
};

TEST_F(SettingsPages, ChangePasswordChecksLocallyThenWithTheServer) {
    signIn(kAnnEmail, kAnnPassword);
    ChangePasswordSettingsPage page(env());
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
    ASSERT_TRUE(processUntil([&] { return !page.busy(); }));
    EXPECT_EQ(fieldError(&page, QStringLiteral("settings-password-current")),
              QStringLiteral("That isn't your current password."));
    EXPECT_EQ(errorBanner(&page), QString());
    input(&page, QStringLiteral("settings-password-current"))->setFocus();
    QTest::keyClick(input(&page, QStringLiteral("settings-password-current")), Qt::Key_X);
    EXPECT_EQ(fieldError(&page, QStringLiteral("settings-password-current")), QString());

    input(&page, QStringLiteral("settings-password-current"))->setText(kAnnPassword);
    page.submit();
    ASSERT_TRUE(processUntil([&] { return went.contains(QStringLiteral("/settings/account")); }));
    await(auth()->signOut());
    signIn(kAnnEmail, QStringLiteral("a new password 2"));
    EXPECT_TRUE(snapshot().signedIn());
}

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
    test::drainEvents();
    EXPECT_TRUE(pathsSince(before).filter(QStringLiteral("two_factor_recovery_codes_create")).isEmpty());

    // Required by an organisation: the row is disabled with its reason.
    ownOrg(kOrgA, QStringLiteral("Harbour"), test::kAnnId);
    backend.world().update(QStringLiteral("orgs"), kOrgA, QJsonObject{{"two_factor_required", true}});
    await(container->read(twoFactorStatusProvider)->refresh());
    ASSERT_TRUE(processUntil([&] {
        auto *row = page.findChild<SettingsRow *>(QStringLiteral("mfa-turn-off"));
        return row && !row->isEnabled();
    }));
    off = page.findChild<SettingsRow *>(QStringLiteral("mfa-turn-off"));
    EXPECT_EQ(off->subtitle(), QStringLiteral("It can't be turned off while it's required."));
}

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
        button(&body, QStringLiteral("account-delete-transfer-") + kOrgB)->click();
        EXPECT_EQ(switched, QStringList{kOrgB + QStringLiteral(" /settings/org/members")});
    }
    // Ben owns no organisation.
    await(auth()->signOut());
    build(counting(1));
    signIn(test::kBenEmail, test::kBenPassword);
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    ToastHost toasts(&window, true);
    auto *body = new AccountDeleteBody(env(), &window);
    window.show();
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

    input(body, QStringLiteral("account-delete-password"))->setText(test::kBenPassword);
    body->submit();
    ASSERT_TRUE(processUntil([&] { return dialog(QStringLiteral("account-delete-confirm")) != nullptr; }));
    button(dialog(QStringLiteral("account-delete-confirm")), QStringLiteral("account-delete-confirm-delete"))->click();
    ASSERT_TRUE(processUntil([&] { return !snapshot().signedIn(); }));
    ASSERT_TRUE(processUntil([&] { return toasts.current() != nullptr; }));
    EXPECT_EQ(toasts.current()->objectName(), QStringLiteral("account-deleted-toast"));
    EXPECT_EQ(backend.world().userByEmail(test::kBenEmail), nullptr);
}

TEST_F(SettingsPages, Gallery) {
    signIn(kAnnEmail, kAnnPassword);
    ownOrg(kOrgA, QStringLiteral("Harbour"), test::kAnnId);
    for (const bool dark : {false, true}) {
        render(new AccountSettingsPage(env()), QStringLiteral("settings_account"), dark);
        auto *password = new ChangePasswordSettingsPage(env());
        password->submit();
        render(password, QStringLiteral("settings_password"), dark);
        auto *twoFactor = new TwoFactorSettingsPage(env());
        processUntil([&] { return twoFactor->findChild<QWidget *>(QStringLiteral("mfa-settings-off")) != nullptr; });
        render(twoFactor, QStringLiteral("settings_two_factor_off"), dark);
        auto *blocked = new AccountDeleteSettingsPage(env());
        processUntil(
            [&] { return blocked->findChild<QWidget *>(QStringLiteral("account-delete-blocked")) != nullptr; });
        render(blocked, QStringLiteral("settings_delete_blocked"), dark, {900, 1000});
    }
    enrol();
    for (const bool dark : {false, true}) {
        auto *twoFactor = new TwoFactorSettingsPage(env());
        processUntil([&] { return twoFactor->findChild<QWidget *>(QStringLiteral("mfa-turn-off")) != nullptr; });
        render(twoFactor, QStringLiteral("settings_two_factor_on"), dark);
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
    EXPECT_EQ(subtitle->text(), QStringLiteral("Links to other sites ask before opening."));
    render(page, QStringLiteral("settings_preferences"), false);
}

}  // namespace
}  // namespace vantery
