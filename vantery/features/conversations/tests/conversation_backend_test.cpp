/*
 * Signs a client in to the test backend, fetches one member's conversation list through the real
 * remote class and checks that the general channel is in it under its name.
 */
#include <gtest/gtest.h>

#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/features/conversations/data/conversation_repository.h"
#include "vantery/features/messages/data/chat_remote.h"

namespace vantery::conversations {
namespace {

// The backend list against the stand-in backend's test organisation.
TEST(ConversationBackend, FetchListReadsTheMembersConversations) {
    // Declared before the client, so it is destroyed after it.
    test::WorldBackend backend{test::orgWorldSeed()};
    auto client = std::move(test::WorldClient(backend, test::aliceEmail(), QStringLiteral("alice-pass-1")).client);
    SupabaseClient *raw = client.get();
    // The lambda hands out a raw pointer; client owns the object and outlives the awaited fetch.
    SupabaseConversationRemote remote([raw] { return raw; }, [] { return std::shared_ptr<messages::ChatRemote>(); });
    const ConversationListData list = test::await(remote.fetchList(test::kOrgId, test::kAliceId));
    // Fatal on purpose, because the next line dereferences the result.
    ASSERT_TRUE(list.byId(test::kGeneralId)) << "the general channel is missing";
    EXPECT_EQ(list.byId(test::kGeneralId)->conversation.name, QStringLiteral("general"));
}

}  // namespace
}  // namespace vantery::conversations
