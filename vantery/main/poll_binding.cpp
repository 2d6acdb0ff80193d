/*
 * Subscribes to the poll providers for the container's lifetime and feeds the conversation rows
 * from them.
 */
#include "vantery/main/poll_binding.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/conversations/presentation/conversations_screen.h"
#include "vantery/features/polls/application/poll_providers.h"
#include "vantery/main/local_store_binding.h"

namespace vantery {

void startPollServices(ProviderContainer &container) {
    // The callbacks are empty on purpose: the subscription alone keeps each provider computed,
    // even when no view is watching it.
    holdWhileContainerLives(container, container.listen<std::shared_ptr<polls::HiddenAwaitingCards>>(
                                           polls::hiddenAwaitingCardsProvider, [](const auto &) {}));
    holdWhileContainerLives(container, container.listen<std::shared_ptr<polls::CardsAwaitingMe>>(
                                           polls::cardsAwaitingMeProvider, [](const auto &) {}));
}

std::vector<ProviderOverride> pollBindingOverrides() {
    // Uses watch rather than read, so the rows' provider is recomputed whenever the set of waiting
    // conversations changes.
    return {conversations::awaitingAnswerConversationsProvider.overrideWith(
        [](Ref &ref) { return ref.watch(polls::conversationsAwaitingMeProvider); })};
}

}  // namespace vantery
