#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/link_previews/application/link_preview_state.h"
#include "vantery/features/link_previews/domain/link_preview_settings.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"

namespace vantery::test {
namespace {

struct LinkPreviewStateTest : OrgsFixture {
    std::shared_ptr<ShowLinkPreviewsController> show() { return container->read(showLinkPreviewsProvider); }
};

TEST_F(LinkPreviewStateTest, TheRememberedSwitchShowsAtOnceThenTheBackendDecides) {
    await(prefs->setString(link_previews::showLinkPreviewsPrefsKey(kAnnId), QStringLiteral("false")));
    signIn(kAnnEmail, kAnnPassword);
    auto controller = show();
    EXPECT_FALSE(controller->state());  // before the backend answers
    await(controller->refreshed());
    EXPECT_TRUE(controller->state());  // no settings row reads as on
    EXPECT_EQ(prefs->getString(link_previews::showLinkPreviewsPrefsKey(kAnnId)), QStringLiteral("true"));
}

TEST_F(LinkPreviewStateTest, SwitchingOffWithoutASettingsRowIsKeptByTheBackend) {
    signIn(kAnnEmail, kAnnPassword);
    auto controller = show();
    await(controller->refreshed());
    await(controller->set(false));
    EXPECT_FALSE(controller->state());
    // A later refresh reads the stored row, so the switch does not flip back.
    container->invalidate(showLinkPreviewsProvider);
    auto again = show();
    await(again->refreshed());
    EXPECT_FALSE(again->state());
}

TEST_F(LinkPreviewStateTest, AFailedSetUndoesTheSwitchAndRaises) {
    signIn(kAnnEmail, kAnnPassword);
    auto controller = show();
    await(controller->refreshed());
    backend.transport().on(QByteArray("POST"), QStringLiteral("/rest/v1/user_settings"),
                           StandInReply::json(500, QJsonObject{{QStringLiteral("message"), QStringLiteral("down")}}));
    EXPECT_ANY_THROW(await(controller->set(false)));
    EXPECT_TRUE(controller->state());
    EXPECT_EQ(prefs->getString(link_previews::showLinkPreviewsPrefsKey(kAnnId)), QStringLiteral("true"));
}

TEST_F(LinkPreviewStateTest, OrganisationSwitchesFollowTheLocalRowAndReadOnWithoutOne) {
    addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
    signIn(kAnnEmail, kAnnPassword);
    await(container->read(myOrgsProvider)->refresh());
    ASSERT_EQ(container->read(currentOrgIdProvider), kOrgA);
    const ProviderSubscription keep = container->listen<bool>(orgEmbedsEnabledProvider, [](bool) {});
    EXPECT_TRUE(container->read(orgEmbedsEnabledProvider));  // no org row yet
    auto db = container->read(local_db::orgDbProvider(kOrgA));
    await(db->customStatement(QStringLiteral("INSERT INTO org (id, name) VALUES (?1, 'A')"), {kOrgA}));
    await(writeOrgEmbedsEnabled(db, kOrgA, false));
    processUntil([&] { return !container->read(orgEmbedsEnabledProvider); });
    EXPECT_FALSE(container->read(orgEmbedsEnabledProvider));
    EXPECT_TRUE(container->read(orgLinkPreviewsEnabledProvider));
}

}  // namespace
}  // namespace vantery::test
