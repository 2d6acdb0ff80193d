#pragma once

// Small helpers the channel screens share.

#include <QtWidgets/QWidget>
#include <vector>

#include "vantery/core/providers/provider_container.h"

namespace vantery::channels {

// Wraps `control` so that it works only online and says why while offline; follows the
// connection through a subscription kept in `subs`.
QWidget *guardOnline(ProviderContainer &container, QWidget *control, std::vector<ProviderSubscription> &subs);

// A label in the muted colour at `px`.
void mute(QWidget *label, int px = 0);

// Fills `widget` with the theme's surface colour.
void useSurface(QWidget *widget);

}  // namespace vantery::channels
