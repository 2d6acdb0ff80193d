#include "vantery/core/widgets/button_accessible.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>

namespace vantery {

namespace {

// Every button, read as it is now: a button is made before it becomes checkable or gets its
// menu, and the toolkit's own interface, made at that moment, toggles the check mark alone.
class ButtonAccessible final : public QAccessibleWidget {
public:
    explicit ButtonAccessible(QAbstractButton *button) : QAccessibleWidget(button, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QAccessible::Role role() const override {
        QAbstractButton *b = button();
        if (qobject_cast<QRadioButton *>(b)) return QAccessible::RadioButton;
        if (qobject_cast<QCheckBox *>(b)) return QAccessible::CheckBox;
        if (b->isCheckable()) {
            // One of several exclusive choices reads as a radio button, as it behaves.
            const QButtonGroup *group = b->group();
            return b->autoExclusive() || (group && group->exclusive()) ? QAccessible::RadioButton
                                                                       : QAccessible::CheckBox;
        }
        return hasMenu() ? QAccessible::ButtonMenu : QAccessible::Button;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            QString name = widget()->accessibleName();
            if (name.isEmpty()) name = button()->text().remove(QLatin1Char('&'));
            if (name.isEmpty()) name = widget()->toolTip();
            return name;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        QAbstractButton *b = button();
        s.checkable = b->isCheckable();
        s.checked = b->isChecked();
        s.pressed = b->isDown();
        s.hasPopup = hasMenu();
        if (auto *push = qobject_cast<QPushButton *>(b)) s.defaultButton = push->isDefault();
        return s;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) {
            if (button()->isCheckable()) {
                names << toggleAction();
            } else if (hasMenu()) {
                names << showMenuAction();
            } else {
                names << pressAction();
            }
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override {
        if (!widget()->isEnabled()) return;
        if (name == showMenuAction() && hasMenu()) {
            if (auto *push = qobject_cast<QPushButton *>(button())) push->showMenu();
            if (auto *tool = qobject_cast<QToolButton *>(button())) tool->showMenu();
            return;
        }
        // A click, not toggle(): what listens to clicked() (most choices do) runs as for the
        // pointer. Later, so that a dialog it opens does not hold the reader's call.
        if (name == toggleAction() || name == pressAction()) {
            button()->animateClick();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }

    bool hasMenu() const {
        if (auto *push = qobject_cast<QPushButton *>(button())) return push->menu();
        if (auto *tool = qobject_cast<QToolButton *>(button())) {
            return tool->menu() || (tool->defaultAction() && tool->defaultAction()->menu());
        }
        return false;
    }
};

QAccessibleInterface *buttonFactory(const QString &, QObject *object) {
    auto *button = qobject_cast<QAbstractButton *>(object);
    return button ? new ButtonAccessible(button) : nullptr;
}

}  // namespace

void installButtonAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(buttonFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace vantery
