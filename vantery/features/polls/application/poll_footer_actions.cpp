/*
 * Builds the function that gives a message its footer buttons: a close button when the current
 * user may close that poll at the time of the call, else an empty list.
 */
#include "vantery/features/polls/application/poll_footer_actions.h"

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/polls/domain/poll_rules.h"

namespace vantery {

CardFooterActions pollFooterActionsOf(Ref &ref) {
    // Rebuilt when the user changes: who may close a poll depends on it.
    const std::optional<QString> userId = ref.watch(currentUserIdProvider);
    // The returned function may run long after this builder is done, so it keeps the container's
    // address; the container must outlive it.
    ProviderContainer *container = &ref.container();
    return [userId, container](const Message &message) {
        // The clock is read on each call, so a poll is judged by the time at which the footer is
        // asked for.
        const NowFn now = container->read(clockProvider);
        std::vector<CardFooterAction> actions;
        if (polls::canClosePoll(message, userId, now ? now() : QDateTime::currentDateTimeUtc())) {
            // The button is built later, when the message passed in may be gone, so the action
            // holds its own copy.
            const Message copy = message;
            actions.push_back(CardFooterAction{QStringLiteral("poll-close-") + message.id,
                                               [container, copy](QWidget *parent) {
                                                   return polls::makeClosePollButton(*container, copy, parent);
                                               }});
        }
        return actions;
    };
}

}  // namespace vantery
