#include "vantery/core/widgets/menu_accessible.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessibleObject>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidgetAction>

#include "vantery/core/widgets/button_accessible.h"

namespace vantery {

namespace {

// A submenu hangs below the entry that opens it.
bool isSubmenu(const QMenu *menu) {
    const QAction *opener = menu->menuAction();
    if (!opener) return false;
    for (QObject *holder : opener->associatedObjects()) {
        auto *outer = qobject_cast<QMenu *>(holder);
        if (outer && outer != menu && outer->isVisible()) return true;
    }
    return false;
}

// The application as the toolkit reads it, with the open pop-ups after its windows.
class PopupsListedApplication final : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(readablePopups().size()); }

    QAccessibleInterface *child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const QList<QWidget *> popups = readablePopups();
        const int at = index - windows;
        return at >= 0 && at < popups.size() ? QAccessible::queryAccessibleInterface(popups.at(at)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override {
        const int window = QAccessibleApplication::indexOfChild(child);
        if (window >= 0 || !child) return window;
        const int at = int(readablePopups().indexOf(qobject_cast<QWidget *>(child->object())));
        return at < 0 ? -1 : QAccessibleApplication::childCount() + at;
    }
};

// One entry of a menu. Made for the entry's action, so that the menu's own interface, which
// asks for the action's interface first, lists these.
class MenuEntryAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit MenuEntryAccessible(QAction *action) : _action(action) {}

    bool isValid() const override { return _action && menu(); }
    QObject *object() const override { return _action; }
    QWindow *window() const override {
        QMenu *m = menu();
        return m ? m->window()->windowHandle() : nullptr;
    }

    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(menu()); }
    int childCount() const override { return inside() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override {
        QObject *held = index == 0 ? inside() : nullptr;
        return held ? QAccessible::queryAccessibleInterface(held) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        return child && inside() && child->object() == inside() ? 0 : -1;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (!_action) return {};
        switch (t) {
        case QAccessible::Name: {
            // A second column after a tab (a choice's current value) is read after the entry.
            QString name = withoutMnemonics(_action->text()).replace(QLatin1Char('\t'), QStringLiteral(", "));
            if (name.isEmpty()) name = withoutMnemonics(_action->iconText());
            if (name.isEmpty()) {
                if (QWidget *widget = entryWidget()) name = widget->accessibleName();
            }
            return name;
        }
        case QAccessible::Description: return _action->statusTip();
        case QAccessible::Accelerator: return _action->shortcut().toString(QKeySequence::NativeText);
        default: return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override {
        QMenu *m = menu();
        if (!m || !m->isVisible()) return {};
        const QRect inMenu = m->actionGeometry(_action);
        return inMenu.isValid() ? QRect(m->mapToGlobal(inMenu.topLeft()), inMenu.size()) : QRect();
    }

    QAccessible::Role role() const override {
        // The menu finds its entries by these two roles. A widget entry (a row of reactions, a
        // check box) is pressed by the controls it holds.
        return _action && _action->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        QMenu *m = menu();
        if (!_action || !m) {
            s.invalid = true;
            return s;
        }
        if (!_action->isVisible() || !m->isVisible()) {
            s.invisible = true;
        } else if (!m->actionGeometry(_action).intersects(m->rect())) {
            // Scrolled out of a long menu.
            s.offscreen = true;
        }
        if (!_action->isEnabled()) s.disabled = true;
        if (pressable()) {
            s.focusable = true;
            const bool current = m->activeAction() == _action;
            s.focused = current && m == QApplication::activePopupWidget();
            s.selected = current;
            s.selectable = true;
        }
        s.checkable = _action->isCheckable();
        s.checked = _action->isChecked();
        s.hasPopup = _action->menu() != nullptr;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override {
        if (!pressable()) return {};
        return {_action->menu() ? showMenuAction() : pressAction()};
    }
    QStringList keyBindingsForAction(const QString &name) const override {
        if (!_action || name != pressAction() || _action->shortcut().isEmpty()) return {};
        return {_action->shortcut().toString(QKeySequence::NativeText)};
    }

    void doAction(const QString &name) override {
        if (!pressable() || (name != pressAction() && name != showMenuAction())) return;
        // As Enter on the entry: the menu closes and chooses it (or opens the submenu), as a click
        // does. Later, so that what it opens does not hold the reader's call.
        QPointer<QMenu> m(menu());
        QPointer<QAction> action(_action);
        QMetaObject::invokeMethod(
            m.data(),
            [m, action] {
                if (!m || !action || !m->isVisible() || !m->actions().contains(action.data())) return;
                if (!action->isEnabled() || !action->isVisible()) return;
                m->setActiveAction(action);
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(m, &enter);
            },
            Qt::QueuedConnection);
    }

private:
    QMenu *menu() const { return menuOfEntry(_action); }

    bool pressable() const {
        return _action && menu() && !_action->isSeparator() && _action->isEnabled() && _action->isVisible() &&
               !entryWidget();
    }

    // The widget a widget entry shows in its menu.
    QWidget *entryWidget() const {
        auto *widgetAction = qobject_cast<QWidgetAction *>(_action.data());
        QMenu *m = widgetAction ? menu() : nullptr;
        if (!m) return nullptr;
        QWidget *widget = widgetAction->defaultWidget();
        if (widget && widget->parentWidget() == m) return widget;
        // One the action made for this menu stands where the menu lays out the entry.
        const QRect place = m->actionGeometry(widgetAction);
        for (QWidget *child : m->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!child->isWindow() && child->geometry() == place) return child;
        }
        return nullptr;
    }

    // What the entry holds: the submenu it opens, or its widget.
    QObject *inside() const {
        if (!_action) return nullptr;
        if (QMenu *sub = _action->menu()) return sub;
        return entryWidget();
    }

    QPointer<QAction> _action;
};

QAccessibleInterface *menuFactory(const QString &, QObject *object) {
    if (object && object == qApp) return new PopupsListedApplication;
    auto *action = qobject_cast<QAction *>(object);
    if (!action || !menuOfEntry(action)) return nullptr;
    return new MenuEntryAccessible(action);
}

}  // namespace

QMenu *menuOfEntry(const QAction *action) {
    if (!action) return nullptr;
    QMenu *first = nullptr;
    for (QObject *holder : action->associatedObjects()) {
        auto *menu = qobject_cast<QMenu *>(holder);
        if (!menu) continue;
        if (menu->isVisible()) return menu;
        if (!first) first = menu;
    }
    return first;
}

QList<QWidget *> readablePopups() {
    QList<QWidget *> popups;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->type() != Qt::Popup || !window->isVisible()) continue;
        QAccessibleInterface *root = window->accessibleRoot();
        auto *widget = root ? qobject_cast<QWidget *>(root->object()) : nullptr;
        if (!widget || !widget->isVisible()) continue;
        if (auto *menu = qobject_cast<QMenu *>(widget); menu && isSubmenu(menu)) continue;
        // The list a combo box drops down is read below the combo box.
        if (widget->inherits("QComboBoxPrivateContainer")) continue;
        popups.append(widget);
    }
    return popups;
}

void installMenuAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(menuFactory);
        // A reader that ran before the app asked for the application's interface already.
        if (qApp) {
            QAccessibleInterface *made = QAccessible::queryAccessibleInterface(qApp);
            if (made && !dynamic_cast<PopupsListedApplication *>(made))
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        }
        return true;
    }();
    (void)installed;
}

}  // namespace vantery
