#pragma once

#include "vantery/core/router/route_tree.h"

#include <QtCore/QString>

#include <functional>

class QWidget;

namespace vantery {

class ProviderContainer;

// Builds the screen of a route. Features register theirs; a route whose feature has not
// registered one shows a plainly labelled placeholder.
using ScreenFactory = std::function<QWidget *(const RouteMatch &match, ProviderContainer &container)>;

void registerScreen(const QString &name, ScreenFactory factory);
QWidget *buildScreen(const RouteMatch &match, ProviderContainer &container);

}  // namespace vantery
