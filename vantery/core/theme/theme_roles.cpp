/*
 * Stores colour roles, looks and states as dynamic properties that style sheet selectors can
 * match. A call that would not change the stored value returns early; otherwise the property is
 * written first and the widget repolished after it.
 */
#include "vantery/core/theme/theme_roles.h"

#include <QtWidgets/QStyle>
#include <QtWidgets/QWidget>

namespace vantery {
namespace {

const char *propertyOf(RolePart part) {
    switch (part) {
        case RolePart::text:
            return "roleText";
        case RolePart::fill:
            return "roleFill";
        case RolePart::edge:
            return "roleEdge";
        case RolePart::hover:
            return "roleHover";
    }
    return "roleText";
}

// A changed property reaches the style sheet only after the widget is polished again.
void repolish(QWidget *widget) {
    // A widget not polished yet meets its properties at its first polish, so there is nothing to
    // redo.
    if (!widget->testAttribute(Qt::WA_WState_Polished)) return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

}  // namespace

void setColorRole(QWidget *widget, RolePart part, ColorRole role) {
    const QString name = colorRoleName(role);
    if (widget->property(propertyOf(part)).toString() == name) return;
    widget->setProperty(propertyOf(part), name);
    repolish(widget);
}

void clearColorRole(QWidget *widget, RolePart part) {
    if (!widget->property(propertyOf(part)).isValid()) return;
    // An invalid QVariant removes a dynamic property, so the check above then sees it as unset.
    widget->setProperty(propertyOf(part), QVariant());
    repolish(widget);
}

void setKitLook(QWidget *widget, const char *look) {
    if (widget->property("look").toString() == QLatin1String(look)) return;
    widget->setProperty("look", QString::fromLatin1(look));
    repolish(widget);
}

void setKitState(QWidget *widget, const char *state, bool on) {
    // An unset property reads as false, so switching off a state that was never set restyles
    // nothing.
    if (widget->property(state).toBool() == on) return;
    widget->setProperty(state, on);
    repolish(widget);
}

}  // namespace vantery
