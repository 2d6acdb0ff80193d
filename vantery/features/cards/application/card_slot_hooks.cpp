/*
 * Gives the feedback hooks defaults that work without the feedback feature.
 */
#include "vantery/features/cards/application/card_slot_hooks.h"

namespace vantery {

const Provider<FeedbackCardRouter> feedbackCardRouteProvider(QStringLiteral("feedbackCardRouteProvider"), [](Ref &) {
    return FeedbackCardRouter([](const Message &) { return FeedbackCardRoute::none; });
});

// The default runner is an empty std::function; calling it would throw, so test it before use.
const Provider<FeedbackCardActionRunner> feedbackCardActionProvider(QStringLiteral("feedbackCardActionProvider"),
                                                                    [](Ref &) { return FeedbackCardActionRunner(); });

}  // namespace vantery
