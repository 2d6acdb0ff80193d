/*
 * Checks which repository each organisation and role gets, and how view states are shared and
 * reset. Each test builds a container whose providers are overridden: a real encrypted database in
 * a temporary directory, no outbox, no remote, and connectivity fixed at offline. What passes here
 * therefore works without a server.
 */
#include "vantery/features/work/application/work_providers.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/data/work_remote.h"

namespace vantery::work {
namespace {

class WorkProvidersTest : public ::testing::Test {
protected:
    // The closures capture copies of the shared pointers and not the fixture. The user id is read
    // through its pointer on each build, so a test can change the user after the container exists.
    std::vector<ProviderOverride> overrides(std::optional<QString> orgId, std::optional<OrgMembership> membership) {
        auto db = db_;
        auto userId = userId_;
        return {
            currentOrgIdProvider.overrideWithValue(orgId),
            currentOrgProvider.overrideWithValue(membership),
            currentUserIdProvider.overrideWith([userId](Ref &) { return *userId; }),
            local_db::orgDbProvider.overrideWith([db](Ref &, const QString &) { return db; }),
            outbox::outboxProvider.overrideWith([](Ref &, const QString &) { return std::shared_ptr<outbox::Outbox>(); }),
            workRemoteProvider.overrideWithValue(std::shared_ptr<WorkRemote>()),
            connectivityProvider.overrideWithValue(ConnectivityState::offline),
        };
    }

    // Declared before the database, whose path comes from it: members are built in this order and
    // destroyed in reverse, so the directory outlasts the database.
    QTemporaryDir dir_;
    std::shared_ptr<local_db::OrgDatabase> db_ = std::make_shared<local_db::OrgDatabase>(
        local_db::openEncryptedExecutor(dir_.filePath(QStringLiteral("org.db")), QByteArray(32, '\x11')),
        QStringLiteral("me"));
    std::shared_ptr<std::optional<QString>> userId_ =
        std::make_shared<std::optional<QString>>(QStringLiteral("11111111-1111-4111-8111-111111111111"));
};

// Walks through three containers in turn: no organisation, a guest and a member.
TEST_F(WorkProvidersTest, RepositoriesFollowTheCurrentOrganisationAndRole) {
    {
        ProviderContainer none(overrides(std::nullopt, std::nullopt));
        const auto repo = none.read(workItemRepositoryProvider);
        EXPECT_TRUE(dynamic_cast<const NoWorkItemsRepository *>(repo.get()));
        EXPECT_TRUE(repo->watchItems(QStringLiteral("p"), WorkFilter{})->hasItems());
        WorkItemDraft draft;
        draft.title = QStringLiteral("x");
        // The refusal is thrown while the task is awaited, not returned as a value.
        EXPECT_THROW(test::await(repo->create(draft)), WorkNeedsConnection);
        QList<WorkSearchResults> found;
        test::await(none.read(workSearchRepositoryProvider)->search(QStringLiteral("plan"), [&](const WorkSearchResults &r) {
            found.push_back(r);
            return true;
        }));
        // One call of the callback is the whole answer: an empty result that already counts as
        // complete, so a search screen doesn't wait for more.
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.front(), (WorkSearchResults{{}, true, false}));
        EXPECT_FALSE((dynamic_cast<const work::LocalFeedbackHostRepository *>(none.read(work::feedbackHostRepositoryProvider).get()) != nullptr));
    }
    ProviderContainer guest(overrides(QStringLiteral("org-1"), OrgMembership{QStringLiteral("org-1"), {}, OrgRole::guest}));
    EXPECT_FALSE((dynamic_cast<const work::LocalFeedbackHostRepository *>(guest.read(work::feedbackHostRepositoryProvider).get()) != nullptr));
    // The null object's answers are there at once.
    EXPECT_TRUE(guest.read(hasFeedbackItemsProvider)->loaded());
    // Loaded and false together mean that there is known to be no feedback; false alone could also
    // mean not read yet.
    EXPECT_FALSE(guest.read(hasFeedbackItemsProvider)->state());
    EXPECT_TRUE(guest.read(feedbackItemProvider(QStringLiteral("w1")))->loaded());
    EXPECT_FALSE(guest.read(feedbackItemProvider(QStringLiteral("w1")))->state());

    ProviderContainer member(
        overrides(QStringLiteral("org-1"), OrgMembership{QStringLiteral("org-1"), {}, OrgRole::member}));
    EXPECT_TRUE((dynamic_cast<const work::LocalFeedbackHostRepository *>(member.read(work::feedbackHostRepositoryProvider).get()) != nullptr));
    // The cast succeeds only for the local repository, which tells it from the one that holds no
    // work items.
    const auto repo = std::dynamic_pointer_cast<LocalWorkItemRepository>(member.read(workItemRepositoryProvider));
    ASSERT_NE(repo, nullptr);
    EXPECT_EQ(repo->orgId(), QStringLiteral("org-1"));
    // Offline, an online operation refuses before it looks at anything.
    EXPECT_THROW(test::await(repo->deleteItem(QStringLiteral("missing"))), WorkNeedsConnection);
    // The compiled filter binds the signed-in user for "me".
    WorkFilter mine;
    mine.assignees = {QStringLiteral("me")};
    // The filter holds the word "me", while the one bound argument is the id of the user signed
    // in, taken from the override.
    const WorkCondition condition = repo->condition(mine);
    ASSERT_EQ(condition.args.size(), 1u);
    EXPECT_EQ(std::get<QString>(condition.args[0]), **userId_);
}

TEST_F(WorkProvidersTest, ViewStatesAreSharedPerKeyAndResetWithTheUser) {
    ProviderContainer container(overrides(QStringLiteral("org-1"), std::nullopt));
    const WorkViewKey board{QStringLiteral("p"), WorkViewKind::board, std::nullopt};
    const auto controller = container.read(workViewStateProvider(board));
    // A second key with equal parts gives the very same controller; changing only the kind from
    // board to list gives another.
    EXPECT_EQ(container.read(workViewStateProvider(WorkViewKey{QStringLiteral("p"), WorkViewKind::board, std::nullopt})),
              controller);
    EXPECT_NE(container.read(workViewStateProvider(WorkViewKey{QStringLiteral("p"), WorkViewKind::list, std::nullopt})),
              controller);
    int changes = 0;
    QObject::connect(controller.get(), &ControllerBase::changed, [&changes] { ++changes; });
    controller->setText(QStringLiteral("  login "));
    controller->setText(QStringLiteral("login"));
    // The first text is stored trimmed as "login", so the second call leaves the state equal and
    // sends no signal: two calls, one change.
    EXPECT_EQ(changes, 1);
    controller->apply(SavedWorkView{QStringLiteral("v"), WorkFilter{}, std::nullopt});
    // Editing the filter after a saved view was applied must not cut the link to it.
    controller->setFilter(WorkFilter{});
    EXPECT_EQ(controller->state().savedViewId, QStringLiteral("v"));

    *userId_ = QStringLiteral("22222222-2222-4222-8222-222222222222");
    // The container can't see a change made through the shared pointer. Invalidating makes it read
    // the id again, which in turn rebuilds the view state that watches it.
    container.invalidate(currentUserIdProvider);
    // Read through the provider again, because the controller held above belongs to the former
    // user.
    EXPECT_EQ(container.read(workViewStateProvider(board))->state(), WorkViewState::initial(board));
}

}  // namespace
}  // namespace vantery::work
