#include "vantery/core/widgets/menu_accessible.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QAccessibleObject>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidgetAction>
#include <optional>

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
        if (!readerMayActOn(this)) return;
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

// A menu, as the toolkit reads one, but not claiming the focus beside its highlighted entry:
// a reader looking for the focus found the menu first and never heard the entry the keys reached.
class MenuAccessible final : public QAccessibleWidget {
public:
    explicit MenuAccessible(QMenu *menu) : QAccessibleWidget(menu, QAccessible::PopupMenu) {}

    QString text(QAccessible::Text t) const override {
        const QString given = QAccessibleWidget::text(t);
        return given.isEmpty() && t == QAccessible::Name ? menu()->windowTitle() : given;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const QAction *active = menu()->activeAction();
        if (active && !active->isSeparator() && menu() == QApplication::activePopupWidget()) s.focused = false;
        return s;
    }
    int childCount() const override { return int(menu()->actions().size()); }
    QAccessibleInterface *child(int index) const override {
        const QList<QAction *> actions = menu()->actions();
        return index >= 0 && index < actions.size() ? QAccessible::queryAccessibleInterface(actions.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        auto *action = child ? qobject_cast<QAction *>(child->object()) : nullptr;
        return action ? int(menu()->actions().indexOf(action)) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        QAction *action = menu()->actionAt(menu()->mapFromGlobal(QPoint(x, y)));
        return action && !action->isSeparator() ? QAccessible::queryAccessibleInterface(action) : nullptr;
    }
    QAccessibleInterface *focusChild() const override {
        QAction *active = menu()->activeAction();
        if (active && !active->isSeparator()) {
            QAccessibleInterface *entry = QAccessible::queryAccessibleInterface(active);
            // A widget entry holds the focus in one of its controls.
            if (QAccessibleInterface *inner = entry ? entry->focusChild() : nullptr) return inner;
            if (entry) return entry;
        }
        return QAccessibleWidget::focusChild();
    }
    // A submenu hangs below the menu that opened it.
    QAccessibleInterface *parent() const override {
        if (QAction *opener = menu()->menuAction()) {
            for (QObject *holder : opener->associatedObjects()) {
                auto *outer = qobject_cast<QMenu *>(holder);
                if (outer && outer != menu() && outer->isVisible()) return QAccessible::queryAccessibleInterface(outer);
            }
        }
        return QAccessibleWidget::parent();
    }

private:
    QMenu *menu() const { return static_cast<QMenu *>(widget()); }
};

constexpr const char *kNamedByOpener = "vanteryMenuNamedByOpener";

// The name of the control a reader pressed last, while what it opens may still come.
struct ReaderPress {
    QString name;
    QElapsedTimer since;
};
ReaderPress &readerPress() {
    static ReaderPress press;
    return press;
}
// A press's own pop-up opens within a few turns of the loop (a button's press is animated).
constexpr qint64 kReaderPressMs = 2000;

// What a reader calls the control: its own name, else the nearest named node above it.
QString readName(QAccessibleInterface *node) {
    for (int depth = 0; node && depth < 16; ++depth, node = node->parent()) {
        if (node->role() == QAccessible::Application) break;
        const QString name = node->text(QAccessible::Name).trimmed();
        if (!name.isEmpty()) return name;
    }
    return {};
}

// The node of `widget` the user acted on: the painted part under the pointer, or the part that
// has the focus inside it for a key.
QAccessibleInterface *actedOn(QWidget *widget, const std::optional<QPoint> &global) {
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(widget);
    for (int depth = 0; node && depth < 8; ++depth) {
        QAccessibleInterface *inner = global ? node->childAt(global->x(), global->y()) : node->focusChild();
        if (!inner || inner == node) break;
        // Only parts drawn by this widget: a child widget under the pointer is the receiver itself.
        if (inner->object() && inner->object() != widget && inner->object()->isWidgetType()) break;
        node = inner;
    }
    return node;
}

// Names each open pop-up after what opened it, unless the app named it. A menu has no title
// a reader hears, so it read as just "menu": the control pressed (its name, or the painted
// part of it under the pointer), the menu's title where it has one, else the widget it hangs on.
class PopupNamer final : public QObject {
public:
    explicit PopupNamer(QObject *parent) : QObject(parent) {}

    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            remember(watched, static_cast<QMouseEvent *>(event)->globalPosition().toPoint(), event);
            break;
        case QEvent::ContextMenu: {
            auto *menuEvent = static_cast<QContextMenuEvent *>(event);
            remember(watched, menuEvent->reason() == QContextMenuEvent::Mouse ? std::optional(menuEvent->globalPos())
                                                                             : std::nullopt,
                     event);
            break;
        }
        case QEvent::KeyPress: remember(watched, std::nullopt, event); break;
        case QEvent::Show:
            if (watched->isWidgetType()) {
                name(static_cast<QWidget *>(watched));
                takeFocus(static_cast<QWidget *>(watched));
            }
            break;
        default: break;
        }
        return false;
    }

private:
    // Handed what the app-wide filter sees, the web engine's objects too: no vptr check.
    __attribute__((no_sanitize("vptr"))) void remember(QObject *watched, std::optional<QPoint> global,
                                                       const QEvent *event) {
        if (!watched->isWidgetType()) return;
        // An event a widget leaves goes on to its parents: the first to get it is the control.
        const auto *input = static_cast<const QInputEvent *>(event);
        if (_opener && event == _event && input->timestamp() == _stamp) return;
        _event = event;
        _stamp = input->timestamp();
        auto *widget = static_cast<QWidget *>(watched);
        // A popup opened from inside another hangs below its entry and is named there.
        if (widget->window()->windowType() == Qt::Popup) return;
        _opener = widget;
        _at = global;
        readerPress().name.clear();
        // Only a pop-up opened while this event is handled was opened by it.
        if (!_clearing) {
            _clearing = true;
            QTimer::singleShot(0, this, [this] {
                _clearing = false;
                _opener = nullptr;
            });
        }
    }

    // An open pop-up holds the keyboard's focus from the start, as the toolkit gives a menu it at
    // the first key: until then the field behind it still read focused beside the pop-up's entry.
    // A pop-up of the app's own (the account menu, a calendar) gives it to its first control.
    // Closed, the toolkit gives the focus back to the field.
    static void takeFocus(QWidget *popup) {
        if (!popup->isWindow() || popup->windowType() != Qt::Popup || popup->focusWidget()) return;
        // A combo box's list takes the focus itself; a completer's list leaves it in its field.
        if (popup->inherits("QComboBoxPrivateContainer")) return;
        if (qobject_cast<QMenu *>(popup)) {
            popup->setFocus(Qt::PopupFocusReason);
            return;
        }
        QWidget *proxy = popup;
        while (proxy->focusProxy()) proxy = proxy->focusProxy();
        if (proxy->window() != popup) return;
        if (proxy != popup || popup->focusPolicy() != Qt::NoFocus) {
            popup->setFocus(Qt::PopupFocusReason);
            return;
        }
        for (QWidget *w = popup->nextInFocusChain(); w && w != popup; w = w->nextInFocusChain()) {
            if (w->window() == popup && w->isVisibleTo(popup) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                w->setFocus(Qt::PopupFocusReason);
                return;
            }
        }
    }

    void name(QWidget *popup) {
        if (!popup->isWindow() || popup->windowType() != Qt::Popup) return;
        if (popup->inherits("QComboBoxPrivateContainer")) return;
        auto *menu = qobject_cast<QMenu *>(popup);
        if (menu && isSubmenu(menu)) return;
        if (!popup->accessibleName().isEmpty() && !popup->property(kNamedByOpener).toBool()) return;
        QString name;
        if (menu) name = withoutMnemonics(menu->title());
        if (name.isEmpty() && _opener && _opener->window() != popup) name = readName(actedOn(_opener, _at));
        if (ReaderPress &press = readerPress(); name.isEmpty() && !press.name.isEmpty()) {
            if (press.since.isValid() && press.since.elapsed() < kReaderPressMs) name = press.name;
            press.name.clear();
        }
        if (name.isEmpty() && popup->parentWidget())
            name = readName(QAccessible::queryAccessibleInterface(popup->parentWidget()));
        if (name.isEmpty()) return;
        popup->setProperty(kNamedByOpener, true);
        popup->setAccessibleName(name);
    }

    QPointer<QWidget> _opener;
    std::optional<QPoint> _at;
    const QEvent *_event = nullptr;
    quint64 _stamp = 0;
    bool _clearing = false;
};

// Asked about every object, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *menuFactory(const QString &, QObject *object) {
    if (object && object == qApp) return new PopupsListedApplication;
    if (auto *menu = qobject_cast<QMenu *>(object)) return new MenuAccessible(menu);
    auto *action = qobject_cast<QAction *>(object);
    if (!action || !menuOfEntry(action)) return nullptr;
    return new MenuEntryAccessible(action);
}

}  // namespace

void notePressedByReader(QAccessibleInterface *node) {
    // An entry of an open pop-up opens what hangs below it, named there.
    QWindow *window = node ? node->window() : nullptr;
    if (!node || (window && window->type() == Qt::Popup)) return;
    ReaderPress &press = readerPress();
    press.name = readName(node);
    press.since.start();
}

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
        if (qApp) qApp->installEventFilter(new PopupNamer(qApp));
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
