#pragma once

#include "vantery/features/cards/application/card_interaction.h"

namespace vantery {

class Ref;
class ProviderContainer;

// Start-up's override builder of cardFooterActionsProvider: a close-poll button for each poll the
// current user may close now. Watches the current user id.
CardFooterActions pollFooterActionsOf(Ref &ref);

namespace polls {
// The footer button widget (built by the presentation of this feature).
QWidget *makeClosePollButton(ProviderContainer &container, const Message &message, QWidget *parent);
}  // namespace polls

}  // namespace vantery
