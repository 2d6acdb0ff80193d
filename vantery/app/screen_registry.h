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

// A factory given the screen's parent: a screen that reads its texts or theme while it is
// being built needs its place in the window from the start.
using ParentedScreenFactory =
    std::function<QWidget *(const RouteMatch &match, ProviderContainer &container, QWidget *parent)>;

void registerScreen(const QString &name, ScreenFactory factory);
void registerScreen(const QString &name, ParentedScreenFactory factory);
bool hasScreen(const QString &name);
// The screen of a route, placed under `parent` (when given).
QWidget *buildScreen(const RouteMatch &match, ProviderContainer &container, QWidget *parent = nullptr);

}  // namespace vantery
