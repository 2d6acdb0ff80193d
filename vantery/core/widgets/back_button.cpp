/*
 * Builds flat Back and Close buttons and marks controls that leave the screen. Built buttons pass
 * through makeBack, so they get the same naming and marking as buttons drawn elsewhere.
 */
#include "vantery/core/widgets/back_button.h"

#include <QtWidgets/QToolButton>

#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/kit_icons.h"

namespace vantery {

QToolButton *makeBackButton(QWidget *parent, const QString &objectName, const QString &label, BackKind kind,
                            ColorRole ink, int iconSize) {
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    // Drawn again in the theme in force: a light theme's mark is invisible on a dark bar.
    setThemedKitIcon(button, kind == BackKind::close ? KitGlyph::close : KitGlyph::back, ink, iconSize);
    button->setIconSize(QSize(iconSize, iconSize));
    // The button shows only an icon, so the label is what a screen reader has to read.
    makeBack(button, label);
    return button;
}

void makeBack(QAbstractButton *button, const QString &label) {
    if (!button) return;
    // An empty label leaves the button's existing name and tip alone.
    if (!label.isEmpty()) {
        button->setAccessibleName(label);
        button->setToolTip(label);
    }
    markNavigatesAway(button);
}

void makeLeavesTheScreen(QWidget *control) { markNavigatesAway(control); }

}  // namespace vantery
