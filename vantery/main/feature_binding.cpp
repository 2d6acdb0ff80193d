/*
 * Joins feature code to the app's core in three ways: replay handlers go into the outbox's handler
 * table, hooks and searches are handed back as provider overrides, and long-running services are
 * started by listening to their providers. The handler registration takes no container and works
 * once per process, while the start functions need a container that already exists. Their
 * subscriptions are handed to holdWhileContainerLives, so the services end with the container and
 * have no stop call.
 */
#include "vantery/main/feature_binding.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/realtime/project_feed.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/application/list_order_controller.h"
#include "vantery/features/cards/data/card_answers.h"
#include "vantery/features/feedback/data/feedback_remote.h"
#include "vantery/features/messages/data/chat_handlers.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/pages/application/page_providers.h"
#include "vantery/features/pages/data/page_save_handler.h"
#include "vantery/features/pages/presentation/page_finder.h"
#include "vantery/features/schedule/data/schedule_handlers.h"
#include "vantery/features/schedule/presentation/schedule_dialogs.h"
#include "vantery/features/status_settings/presentation/account_status_section.h"
#include "vantery/features/status/application/activity_heartbeat.h"
#include "vantery/features/status/application/status_providers.h"
#include "vantery/features/work/data/work_handlers.h"
#include "vantery/main/local_store_binding.h"

namespace vantery {

void registerFeatureOutboxHandlers() {
    // The handler table keeps every registration: a second one would replay entries twice.
    static const bool once = [] {
        // Chat registers ahead of the schedules, and the handlers come out of the outbox in that
        // order; the binding test checks it, so keep the sequence when adding a feature.
        messages::registerChatOutboxHandlers();
        // Page saves come first among the documents' handlers.
        pages::registerPageOutboxHandlers();
        schedule::registerScheduleOutboxHandlers();
        work::registerWorkOutboxHandlers();
        cards::registerCardOutboxHandlers();
        feedback::registerFeedbackOutboxHandlers();
        // The value carries no meaning. It gives the static an initialiser, which the language
        // runs on the first call only, even when two threads arrive together.
        return true;
    }();
    Q_UNUSED(once);
}

std::vector<ProviderOverride> scheduleBindingOverrides() {
    std::vector<ProviderOverride> out;
    // The lambda captures nothing: the container comes in with each call, so the hook is not tied
    // to the container that the overrides are used for.
    schedule::OfferFollowHours offer = [](QWidget *context, ProviderContainer &container) {
        return offerFollowHours(context, container);
    };
    out.push_back(schedule::offerFollowHoursProvider.overrideWithValue(offer));
    // The search screens' Pages groups read the page area's search.
    out.push_back(pageFinderProvider.overrideWithValue(pages::pageSearchFinder()));
    return out;
}

void startFeatureServices(ProviderContainer &container) {
    // Generic so that one callback fits the bool providers and the shared_ptr ones. The values are
    // dropped because the subscription itself is what keeps a provider built.
    auto ignore = [](const auto &) {};
    holdWhileContainerLives(container, container.listen<bool>(activityHeartbeatProvider, ignore));
    holdWhileContainerLives(container, container.listen<bool>(ownPresencePublisherProvider, ignore));
    holdWhileContainerLives(container,
                            container.listen<std::shared_ptr<UserStatusesController>>(userStatusesProvider, ignore));
    holdWhileContainerLives(container, container.listen<bool>(sync::workLifecycleProvider, ignore));
    // The organisation's page tree follows its pages from sign-in on.
    holdWhileContainerLives(container, container.listen<std::shared_ptr<pages::PageTreeController>>(
                                           pages::pageTreeProvider, ignore));
}

void startConversationList(ProviderContainer &container) {
    using namespace conversations;
    // The list and its order are separate providers, so each gets its own subscription.
    holdWhileContainerLives(container, container.listen<std::shared_ptr<ConversationListController>>(
                                           conversationListProvider, [](const auto &) {}));
    holdWhileContainerLives(container, container.listen<std::shared_ptr<ConversationListOrderController>>(
                                           conversationListOrderProvider, [](const auto &) {}));
}

}  // namespace vantery
