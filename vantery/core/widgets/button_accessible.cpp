#include "vantery/core/widgets/button_accessible.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>

#include "vantery/core/widgets/painted_parts_accessible.h"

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

QString withoutMnemonic(const QString &text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out.append(text[i]);
    }
    return out;
}

// A tab bar's tabs. The toolkit's own tab says it has the focus whenever it is the current one,
// also while the focus is elsewhere, so a reader met two focused controls: here the bar has the
// focus and the current tab is the selected one.
PaintedParts tabBarParts() {
    PaintedParts parts;
    parts.role = QAccessible::PageTabList;
    parts.count = [](const QWidget &w) { return static_cast<const QTabBar &>(w).count(); };
    parts.name = [](const QWidget &w, int i) {
        const auto &bar = static_cast<const QTabBar &>(w);
        const QString named = bar.accessibleTabName(i);
        return named.isEmpty() ? withoutMnemonic(bar.tabText(i)) : named;
    };
    parts.rect = [](const QWidget &w, int i) { return static_cast<const QTabBar &>(w).tabRect(i); };
    parts.partRole = [](const QWidget &, int) { return QAccessible::PageTab; };
    parts.description = [](const QWidget &w, int i) { return static_cast<const QTabBar &>(w).tabToolTip(i); };
    parts.selected = [](const QWidget &w, int i) { return static_cast<const QTabBar &>(w).currentIndex() == i; };
    parts.press = [](QWidget &w, int i) {
        auto &bar = static_cast<QTabBar &>(w);
        if (bar.isTabEnabled(i)) bar.setCurrentIndex(i);
    };
    return parts;
}

}  // namespace

void installButtonAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(buttonFactory);
        registerPaintedParts("QTabBar", tabBarParts());
        return true;
    }();
    (void)installed;
}

}  // namespace vantery
