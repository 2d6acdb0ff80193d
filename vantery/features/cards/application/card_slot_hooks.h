#pragma once

// What the message card slot asks of features it may not know: whether a card belongs to the
// platform's feedback view. Start-up binds the feedback feature's answer.

#include <functional>

#include "vantery/core/providers/provider.h"

namespace vantery {

struct Message;

enum class FeedbackCardRoute {
    none,        // not a feedback card
    feedback,    // the feedback view shows it
    lookalike,   // a feedback card the feedback view does not take: shown without its feedback actions
};

using FeedbackCardRouter = std::function<FeedbackCardRoute(const Message &message)>;
// Defaults to none for every message.
extern const Provider<FeedbackCardRouter> feedbackCardRouteProvider;

}  // namespace vantery
