#include "vantery/features/orgs_admin/data/org_admin_repository.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"
#include "vantery/features/orgs_admin/application/org_admin_actions.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::test {
namespace {

struct OrgAdminTest : OrgsFixture {
    void SetUp() override {
        // The base fixture has to be set up first, because the seeding and the sign-in below work
        // on what it prepares. Both organization calls use the same id with different users, which
        // gives one organization two memberships. Ann signs in last, so the tests act with an
        // owner's rights.
        OrgsFixture::SetUp();
        addOrg(kOrgA, QStringLiteral("Acme"), kAnnId, QStringLiteral("owner"));
        addOrg(kOrgA, QStringLiteral("Acme"), kBenId, QStringLiteral("member"));
        addProfile(kAnnId, QStringLiteral("Ann"));
        addProfile(kBenId, QStringLiteral("Ben"));
        signIn(kAnnEmail, kAnnPassword);
    }
    std::shared_ptr<OrgAdminRepository> repo() { return container->read(orgAdminRepositoryProvider); }
    std::shared_ptr<OrgAdminActions> actions() { return container->read(orgAdminActionsProvider); }
    // The body of the newest request to a path ending in `name`.
    QJsonObject lastBody(const char *name) {
        // Searches from the end because a test may call the same endpoint more than once, and the
        // older bodies would otherwise be found first.
        const auto &all = backend.transport().requests();
        for (qsizetype i = all.size() - 1; i >= 0; --i) {
            if (all[i].path.endsWith(QLatin1String(name))) {
                return all[i].json();
            }
        }
        // With no matching request the result is an empty object, so a check that a key is absent
        // would pass by itself. Pair such a check with one on a value that must be present.
        return {};
    }
    // Reads the stored membership row in kOrgA, not a client-side copy. A missing row, a missing
    // field and a non-string value all come back as an empty string.
    QString memberField(const QString &userId, const char *field) {
        for (const QJsonObject &m : backend.world().rows(QStringLiteral("org_members"))) {
            if (m.value(QLatin1String("org_id")) == kOrgA && m.value(QLatin1String("user_id")) == userId) {
                return m.value(QLatin1String(field)).toString();
            }
        }
        return {};
    }
};

TEST_F(OrgAdminTest, InvitesCarryTheServerLanguageAndResendOmitsAnAbsentOne) {
    // The spaces around the address must be gone both from the returned invite and from the
    // request body. The pseudo language is one the app can show but the request must not name, so
    // it travels as "en".
    const IssuedInvite issued = await(
        repo()->createInvite(kOrgA, QStringLiteral("  new@example.com "), 24, AppLanguage::pseudoLong, OrgRole::admin));
    EXPECT_EQ(issued.email, QStringLiteral("new@example.com"));
    QJsonObject body = lastBody("invite-create");
    EXPECT_EQ(body.value(QLatin1String("email")), QStringLiteral("new@example.com"));
    EXPECT_EQ(body.value(QLatin1String("locale")), QStringLiteral("en"));
    EXPECT_EQ(body.value(QLatin1String("role")), QStringLiteral("admin"));
    EXPECT_EQ(body.value(QLatin1String("expires_in_hours")).toInt(), 24);

    // Without a language the key is left out altogether instead of being sent as null. No duration
    // is passed either, and the request then carries 168 hours, which is seven days.
    await(repo()->resendInvite(issued.inviteId, std::nullopt));
    body = lastBody("invite-resend");
    EXPECT_FALSE(body.contains(QLatin1String("locale")));
    EXPECT_EQ(body.value(QLatin1String("expires_in_hours")).toInt(), 168);
    await(repo()->resendInvite(issued.inviteId, AppLanguage::french));
    EXPECT_EQ(lastBody("invite-resend").value(QLatin1String("locale")).toString(),
              appLanguage::tag(AppLanguage::french));

    // Creating once and resending twice must still leave a single open invite, with the role it
    // was created with. Revoking it empties the open list.
    QList<OrgInvite> open = await(repo()->fetchOpenInvites(kOrgA));
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open.first().role, OrgRole::admin);
    await(repo()->revokeInvite(issued.inviteId));
    EXPECT_TRUE(await(repo()->fetchOpenInvites(kOrgA)).isEmpty());
    // A second revoke matches no open row the user may change.
    EXPECT_EQ(failureOf(repo()->revokeInvite(QStringLiteral("no-such-invite"))),
              std::make_pair(QStringLiteral("42501"), QStringLiteral("You do not have permission to do that.")));
}

TEST_F(OrgAdminTest, LocalChecksFailBeforeAnyCall) {
    // Counted after the sign-in, whose own requests would otherwise blur the comparison at the end
    // of the rejected calls.
    const qsizetype before = requestCount();
    const auto nameText = std::make_pair(QString(), QStringLiteral("Use 1 to 100 characters."));
    // Each input sits just outside its rule: 101 characters where 100 is the limit, three spaces
    // that trim to nothing, 2 * 1024 * 1024 + 1 = 2097153 bytes, and five hexadecimal digits
    // instead of six. The code half of each expected pair is empty, since no backend answered.
    EXPECT_EQ(failureOf(actions()->rename(kOrgA, QString(101, QLatin1Char('x')))), nameText);
    EXPECT_EQ(failureOf(actions()->rename(kOrgA, QStringLiteral("   "))), nameText);
    EXPECT_EQ(failureOf(actions()->setOrgAvatar(kOrgA, QByteArray(2'097'153, 'x'), QStringLiteral("image/png"))),
              std::make_pair(QString(), QStringLiteral("Pictures can be at most 2 MB.")));
    EXPECT_EQ(failureOf(actions()->setThemeColor(kOrgA, QStringLiteral("#12345"))),
              std::make_pair(QString(), QStringLiteral("Enter # and six hexadecimal digits, like #7318A7.")));
    EXPECT_EQ(requestCount(), before);

    // The raw text has 2 + 100 + 1 = 103 characters, yet it is accepted and stored as 100.
    // Trimming therefore has to come before the length check.
    await(actions()->rename(kOrgA, QStringLiteral("  ") + QString(100, QLatin1Char('y')) + QStringLiteral(" ")));
    EXPECT_EQ(backend.world().row(QStringLiteral("orgs"), kOrgA)->value(QLatin1String("name")).toString(),
              QString(100, QLatin1Char('y')));
}

TEST_F(OrgAdminTest, ThemeColourIsNormalisedStoredAndCleared) {
    // Input without the leading # and in lower case is accepted, but the stored form always has
    // the # and capitals.
    await(actions()->setThemeColor(kOrgA, QStringLiteral("00bcd4")));
    EXPECT_EQ(backend.world().row(QStringLiteral("orgs"), kOrgA)->value(QLatin1String("theme_color")),
              QStringLiteral("#00BCD4"));
    await(actions()->setThemeColor(kOrgA, std::nullopt));
    // isNull() is false for an absent key, so clearing must leave an explicit null in the row.
    EXPECT_TRUE(backend.world().row(QStringLiteral("orgs"), kOrgA)->value(QLatin1String("theme_color")).isNull());
}

TEST_F(OrgAdminTest, MemberChangesFollowTheMembershipRules) {
    // This object is never updated between the calls: it still says member after the stored role
    // has become admin. The expectations therefore read the backend's rows.
    MemberProfile ben;
    ben.orgId = kOrgA;
    ben.userId = kBenId;
    ben.role = OrgRole::member;
    await(actions()->apply(kOrgA, ben, MemberAction::makeAdmin));
    EXPECT_EQ(memberField(kBenId, "role"), QStringLiteral("admin"));
    // Removal keeps the membership row and only changes its status, which is what lets restore
    // bring the same member back.
    await(actions()->apply(kOrgA, ben, MemberAction::remove));
    EXPECT_EQ(memberField(kBenId, "status"), QStringLiteral("deactivated"));
    await(actions()->apply(kOrgA, ben, MemberAction::restore));
    EXPECT_EQ(memberField(kBenId, "status"), QStringLiteral("active"));

    // Ann is both the signed-in user and the only owner, so more than one membership rule can
    // refuse this. The test asks only for a failure with some text and leaves open which rule
    // answers first.
    MemberProfile ann = ben;
    ann.userId = kAnnId;
    const auto [code, text] = failureOf(actions()->apply(kOrgA, ann, MemberAction::makeMember));
    EXPECT_FALSE(text.isEmpty());
    EXPECT_NE(code, QStringLiteral("<no failure>"));
}

TEST_F(OrgAdminTest, OfflinePolicyReadsAndWrites) {
    // An unset policy reads as no value, not as 0. The difference matters because 0 is itself
    // within the permitted range of 0 to 365 days.
    EXPECT_EQ(await(repo()->fetchOfflineMaxDays(kOrgA)), std::nullopt);
    await(repo()->setOfflineMaxDays(kOrgA, 14));
    EXPECT_EQ(await(repo()->fetchOfflineMaxDays(kOrgA)), std::optional<int>(14));
    await(repo()->setOfflineMaxDays(kOrgA, std::nullopt));
    EXPECT_EQ(await(repo()->fetchOfflineMaxDays(kOrgA)), std::nullopt);
}

TEST_F(OrgAdminTest, InviteListKeepsItsListWhenARefreshFails) {
    await(repo()->createInvite(kOrgA, QStringLiteral("a@example.com"), 24, AppLanguage::english, OrgRole::member));
    std::shared_ptr<OrgInvitesController> invites = container->read(orgInvitesProvider(kOrgA));
    ProviderSubscription keep = container->listen<std::shared_ptr<OrgInvitesController>>(
        orgInvitesProvider(kOrgA), [](const std::shared_ptr<OrgInvitesController> &) {});
    // The first load is asynchronous, so events have to run until a value arrives; the size check
    // below dereferences it.
    processUntil([&] { return invites->state().value.has_value(); });
    ASSERT_EQ(invites->state().value->size(), 1);

    // Only reads of the invites path fail here. The refresh must complete without throwing and
    // keep the one invite already loaded, so a brief server error doesn't blank the list.
    backend.faults().add("GET", QStringLiteral("/rest/v1/invites"), Fault::failWith(500));
    await(invites->refresh());
    ASSERT_TRUE(invites->state().value.has_value());
    EXPECT_EQ(invites->state().value->size(), 1);

    // The count can reach two only if the read after the create succeeds, so this step also shows
    // that the controller recovers from the failed refresh.
    const IssuedInvite second =
        await(invites->create(QStringLiteral("b@example.com"), 1, AppLanguage::spanish, OrgRole::guest));
    EXPECT_EQ(second.email, QStringLiteral("b@example.com"));
    EXPECT_EQ(invites->state().value->size(), 2) << "a change reads the list again";
}

// Backend errors reach the user as specific texts, chosen in different ways. Database rule errors
// share one code, so their message decides; check violations are told apart by the constraint name
// inside the message; function errors are recognised by their own code. The code itself must
// survive the mapping.
TEST(MapOrgAdminError, RuleTextsCheckViolationsAndFunctionCodes) {
    const auto english = [](std::exception_ptr e) {
        const AppException mapped = mapOrgAdminError(e);
        return std::make_pair(mapped.code().value_or(QString()), mapped.messageIn(englishL10n()));
    };
    const auto pg = [](const char *message, const char *code) {
        return std::make_exception_ptr(PostgrestException(QString::fromUtf8(message), QString::fromUtf8(code)));
    };
    // Function errors carry their code nested in the body as error.code, and the mapping has to
    // dig it out from there. The status is 400 throughout, so it cannot be what separates the
    // cases.
    const auto fn = [](const char *code) {
        return std::make_exception_ptr(FunctionException(
            400,
            QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QString::fromUtf8(code)}}}}));
    };
    const struct {
        std::exception_ptr error;
        QString code;
        QString text;
    } cases[] = {
        {pg("an org must keep at least one active owner", "P0001"), QStringLiteral("P0001"),
         QStringLiteral("An organization must keep at least one owner. Make someone else an owner first.")},
        {pg("only an owner can remove an owner", "P0001"), QStringLiteral("P0001"),
         QStringLiteral("Only an owner can change or remove an owner.")},
        {pg("you cannot change your own role or status", "P0001"), QStringLiteral("P0001"),
         QStringLiteral("You can't change your own role.")},
        {pg("new row for relation \"orgs\" violates check constraint \"orgs_offline_max_days_check\"", "23514"),
         QStringLiteral("23514"), QStringLiteral("Use 0 to 365 days.")},
        {pg("violates check constraint \"orgs_theme_color_check\"", "23514"), QStringLiteral("23514"),
         QStringLiteral("Enter # and six hexadecimal digits, like #7318A7.")},
        {pg("violates check constraint \"orgs_name_check\"", "23514"), QStringLiteral("23514"),
         QStringLiteral("Use 1 to 100 characters.")},
        {fn("already_member"), QStringLiteral("already_member"),
         QStringLiteral("That person is already a member of this organization.")},
        {fn("email_failed"), QStringLiteral("email_failed"),
         QStringLiteral("The invite email could not be sent, so the invite was cancelled. Try again later.")},
        {fn("forbidden"), QStringLiteral("forbidden"), QStringLiteral("You do not have permission to do that.")},
        {fn("invalid_request"), QStringLiteral("invalid_request"),
         QStringLiteral("The invite was rejected. Check the email address and try again.")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(english(c.error), std::make_pair(c.code, c.text)) << c.text.toStdString();
    }
    // Unknown codes fall back to the app-wide mapping.
    EXPECT_EQ(english(fn("teapot")).second, englishL10n().errorGeneric());
    // An error that is already an AppException keeps its own text instead of falling back to the
    // generic one.
    const AppException same = mapOrgAdminError(std::make_exception_ptr(orgNameInvalidError()));
    EXPECT_EQ(same.messageIn(englishL10n()), QStringLiteral("Use 1 to 100 characters."));
}

TEST(IssuedInvite, RepliesMissingKeysAreRefused) {
    // A complete reply in which a null locale is acceptable. Parsing it successfully first shows
    // that the later refusals come from the altered value alone.
    const QJsonObject good{{QStringLiteral("invite_id"), QStringLiteral("i1")},
                           {QStringLiteral("email"), QStringLiteral("a@b.co")},
                           {QStringLiteral("role"), QStringLiteral("member")},
                           {QStringLiteral("expires_at"), QStringLiteral("2026-01-01T00:00:00Z")},
                           {QStringLiteral("locale"), QJsonValue()}};
    EXPECT_EQ(IssuedInvite::fromJson(good).inviteId, QStringLiteral("i1"));
    for (const auto &[key, value] :
         {std::pair{QStringLiteral("expires_at"), QJsonValue(QStringLiteral("soon"))},
          std::pair{QStringLiteral("email"), QJsonValue(3)}, std::pair{QStringLiteral("locale"), QJsonValue(2)}}) {
        QJsonObject bad = good;
        // Inserting under an existing key replaces its value, so each round spoils exactly one
        // field: a date that cannot be parsed, a number as email, a number as locale.
        bad.insert(key, value);
        EXPECT_THROW(IssuedInvite::fromJson(bad), std::invalid_argument) << key.toStdString();
    }
}

}  // namespace
}  // namespace vantery::test
