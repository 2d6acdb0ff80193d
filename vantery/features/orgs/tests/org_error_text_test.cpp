/*
 * Passes one prepared read-only error to L10nContext under containers whose current organisation
 * is overridden, and checks that an admin or owner reads one text while a member, a guest or a
 * user without an organisation reads the other.
 */
#include "vantery/core/errors/error_text.h"

#include <gtest/gtest.h>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/l10n/locale.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery {
namespace {

const auto readOnly =
    std::make_exception_ptr(PostgrestException(QStringLiteral("org_read_only"), QStringLiteral("42501")));

TEST(L10nContextErrorText, ReadOnlyTextDependsOnTheRole) {
    const AppLocalizations en = lookupAppLocalizations(Locale(QStringLiteral("en")));
    const QString member = en.errorOrgReadOnlyMember();
    const QString admin = orgReadOnlyText(en, true);
    // The table below tells roles apart only by these two texts, so it would prove nothing if they
    // were equal.
    EXPECT_NE(admin, member) << "owners and admins get their own text";

    EXPECT_EQ(L10nContext(en, nullptr).errorText(readOnly), member) << "no container";

    auto membership = [](OrgRole role) {
        return std::optional<OrgMembership>(OrgMembership{QStringLiteral("o1"), QStringLiteral("Org"), role});
    };
    struct Case {
        std::optional<OrgMembership> org;
        QString expected;
    } cases[] = {
        {std::nullopt, member},
        {membership(OrgRole::member), member},
        {membership(OrgRole::guest), member},
        {membership(OrgRole::admin), admin},
        {membership(OrgRole::owner), admin},
    };
    for (const Case &c : cases) {
        // A new container for each case, so no organisation read in one case can carry over to the
        // next.
        ProviderContainer container({currentOrgProvider.overrideWithValue(c.org)});
        EXPECT_EQ(L10nContext(en, &container).errorText(readOnly), c.expected);
    }

    // Here the provider itself throws while the error text is being made. The error in hand must
    // still get a text, and the second failure must not escape.
    ProviderContainer failing({currentOrgProvider.overrideWith(
        [](Ref &) -> std::optional<OrgMembership> { throw std::runtime_error("not ready"); })});
    EXPECT_EQ(L10nContext(en, &failing).errorText(readOnly), member) << "a failed read is not admin";

    // The role matters for the read-only error alone: a 401 with the code "unauthorized" asks an
    // admin to sign in like anyone else.
    ProviderContainer admins({currentOrgProvider.overrideWithValue(membership(OrgRole::admin))});
    EXPECT_EQ(L10nContext(en, &admins)
                  .errorText(std::make_exception_ptr(FunctionException(
                      401, QJsonDocument::fromJson(R"({"error":{"code":"unauthorized"}})").object()))),
              en.errorSignInRequired());
}

}  // namespace
}  // namespace vantery
