#include "vantery/features/polls/application/poll_footer_actions.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"

namespace vantery {

CardFooterActions pollFooterActionsOf(Ref &ref) {
    // Rebuilt when the user changes: who may close a poll depends on it.
    ref.watch(currentUserIdProvider);
    return [](const Message &) {
        // The close-poll button needs the poll rules of the composer feature.
        return std::vector<CardFooterAction>();
    };
}

}  // namespace vantery
