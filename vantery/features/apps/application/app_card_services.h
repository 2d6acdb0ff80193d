#pragma once

#include <functional>

#include "vantery/core/providers/provider.h"

namespace vantery {

// Where the app card's settings button takes the user; the app's composition binds it to the
// router. Unbound, the card offers no settings button.
using AppCardGoTo = std::function<void(const QString &location)>;
extern const Provider<AppCardGoTo> appCardGoToProvider;

}  // namespace vantery
