#pragma once

#include "vantery/features/cards/application/card_interaction.h"

namespace vantery {

class Ref;

// Start-up's override builder of cardFooterActionsProvider: the footer actions of poll
// cards (a close-poll button once polls exist). Watches the current user id. Polls are
// not part of the app yet, so every message gets an empty list.
CardFooterActions pollFooterActionsOf(Ref &ref);

}  // namespace vantery
