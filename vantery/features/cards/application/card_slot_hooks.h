#pragma once

// What the message card slot asks of features it may not know: whether a card belongs to the
// platform's feedback view. Start-up binds the feedback feature's answer.

#include <functional>

#include "vantery/core/providers/provider.h"

namespace vantery {

struct Message;
}  // namespace vantery

class QWidget;
class QString;

namespace vantery {

enum class FeedbackCardRoute {
    none,        // not a feedback card
    feedback,    // the feedback view shows it
    lookalike,   // a feedback card the feedback view does not take: shown without its feedback actions
    fallback,    // the platform's feedback card with a template it cannot read: only its feedback buttons
};

using FeedbackCardRouter = std::function<FeedbackCardRoute(const Message &message)>;
// Defaults to none for every message.
extern const Provider<FeedbackCardRouter> feedbackCardRouteProvider;

// Runs a fallback feedback card's button ("feedback.bug", "feedback.feature"): opens the sheet.
// Start-up binds the feedback feature's; unbound, the buttons answer nothing.
using FeedbackCardActionRunner = std::function<void(QWidget *host, const QString &action)>;
extern const Provider<FeedbackCardActionRunner> feedbackCardActionProvider;

}  // namespace vantery
