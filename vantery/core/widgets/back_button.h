#pragma once

// A control whose press leaves the screen it is on: a header's Back, a page's or panel's Close, a
// step back in a flow. Every one is made here, so that each is marked as navigating away: no view
// that opens or changes hands it the keys, and a line typed next never presses it.

#include <QtCore/QString>

#include "vantery/core/theme/color_scheme.h"

class QAbstractButton;
class QToolButton;
class QWidget;

namespace vantery {

enum class BackKind { back, close };

// A flat tool button drawn with the Back (or Close) mark in `ink` of the theme in force, named and
// tipped `label`, marked as navigating away. `objectName` is what tests and traces find it by.
QToolButton *makeBackButton(QWidget *parent, const QString &objectName, const QString &label,
                            BackKind kind = BackKind::back, ColorRole ink = ColorRole::onSurface, int iconSize = 24);

// Makes a button drawn otherwise (a text button, a strip's round one) a Back: named and tipped
// `label` when given, marked as navigating away.
void makeBack(QAbstractButton *button, const QString &label = {});

// Marks a control whose press opens another place in this one's stead (a chip that opens a
// project): like a Back, a page never hands it the keys as it opens.
void makeLeavesTheScreen(QWidget *control);

}  // namespace vantery
