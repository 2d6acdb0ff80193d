// What a desktop notification reads of an incoming message from the service.

#include <gtest/gtest.h>

#include "tests/support/stand_in_backend/world_client.h"
#include "vantery/features/desktop/application/desktop_notifications.h"

namespace vantery {
namespace {

using namespace vantery::test;

// The notification is made from the service's rows, not the mirror: the names another member
// wrote reach it cut as the mirror cuts them, however long an older service let them be.
TEST(DesktopNotificationReads, AnIncomingMessagesNamesAreCutToTheServicesLimits) {
    WorldBackend backend{orgWorldSeed()};
    World &world = backend.world();
    const QString huge = QString(10 * 1024 * 1024, QLatin1Char('n'));
    world.update(QStringLiteral("profiles"), kAliceId, QJsonObject{{QStringLiteral("display_name"), huge}}, true);
    world.update(QStringLiteral("conversations"), kGeneralId, QJsonObject{{QStringLiteral("name"), huge}}, true);
    const QString id = QStringLiteral("eeeeeeee-0000-4000-8000-0000000000a1");
    world.insert(QStringLiteral("messages"), QJsonObject{{QStringLiteral("id"), id},
                                                         {QStringLiteral("org_id"), kOrgId},
                                                         {QStringLiteral("conversation_id"), kGeneralId},
                                                         {QStringLiteral("sender_id"), kAliceId},
                                                         {QStringLiteral("kind"), QStringLiteral("text")},
                                                         {QStringLiteral("body"), QStringLiteral("hello")}});
    WorldClient bob(backend, bobEmail(), QStringLiteral("bob-pass-1"));
    SupabaseDesktopMessageRepository repo(bob.client.get());
    const std::optional<IncomingMessage> m = await(repo.fetchIncoming(id, kBobId));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->senderName, huge.left(100));
    EXPECT_EQ(m->conversationName, huge.left(100));
    EXPECT_EQ(m->body, QStringLiteral("hello"));
}

}  // namespace
}  // namespace vantery
