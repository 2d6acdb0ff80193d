/*
 * Turns widgets that paint their own tabs, tiles or rows into a tree a screen reader can walk,
 * driven by callbacks registered per class name. The factory looks the class up and builds a
 * PartsAccessible, which makes PartAccessible children on demand, and these make InnerAccessible
 * buttons. The three levels share one immutable set of callbacks and store little more than
 * indices, so names, rects and states are computed from the widget at the moment of asking.
 * Actions go the other way: checked at once, then queued through later(), with the indices checked
 * again before the callback runs.
 */
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/menu_accessible.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QListView>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <memory>
#include <vector>

#include "vantery/core/models/chat/visible_text.h"

namespace vantery {

namespace {

using Spec = std::shared_ptr<const PaintedParts>;

// Never destroyed: the toolkit asks its factory about widgets that go at the process's exit,
// after the function-local objects are gone.
QHash<QString, Spec> &registry() {
    static auto *classes = new QHash<QString, Spec>;
    return *classes;
}

// A reader's action answers at once: what it does (a menu, a dialog with its own loop) runs
// after the call has returned.
void later(QWidget *widget, std::function<void(QWidget &)> run) {
    // The widget is also the context object of the queued call, so Qt drops the call if the widget
    // is destroyed first; the guarded pointer covers the same case inside the lambda.
    QPointer<QWidget> target(widget);
    QMetaObject::invokeMethod(
        widget,
        [target, run = std::move(run)] {
            if (target) run(*target);
        },
        Qt::QueuedConnection);
}

// The place of `child` among the first `count` interfaces kept in `ids`, or -1.
int indexAmong(const std::vector<QAccessible::Id> &ids, int count, const QAccessibleInterface *child) {
    // The id lists grow and are not shortened when the widget loses parts, so the search stops at
    // the live count. With five ids made and three parts left, only places 0 to 2 can match, and a
    // kept interface for part 4 gives -1.
    for (size_t i = 0; i < ids.size() && int(i) < count; ++i)
        if (QAccessible::accessibleInterface(ids[i]) == child) return int(i);
    return -1;
}

// The child of `parent` drawn at the point (x, y) of the screen, or none.
QAccessibleInterface *childDrawnAt(const QAccessibleInterface &parent, int x, int y) {
    // Children are tried in index order and the first hit wins, so where two rects overlap the
    // lower index is reported. Asking for a child creates its interface if it was not there yet.
    for (int i = 0; i < parent.childCount(); ++i)
        if (QAccessibleInterface *c = parent.child(i); c && c->rect().contains(x, y)) return c;
    return nullptr;
}

// A button painted inside a part, pressed as it is clicked.
class InnerAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The part is held as a plain pointer because it owns this button: it deletes its buttons in
    // its own destructor, so a button does not outlive its part.
    InnerAccessible(QAccessibleInterface *part, QWidget *widget, Spec spec, int index, int inner)
        : _part(part), _widget(widget), _spec(std::move(spec)), _index(index), _inner(inner) {}
    bool isValid() const override {
        // The part's index is checked before the button count is asked for, so innerCount is not
        // called here with a part that has gone. innerCount itself is known to be set, since a
        // part without it reports no children and creates no buttons.
        return _widget && _index < _spec->count(*_widget) && _inner < _spec->innerCount(*_widget, _index);
    }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return _widget ? _widget->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return _part; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (!isValid() || t != QAccessible::Name || !_spec->innerName) return {};
        return readerName(_spec->innerName(*_widget, _index, _inner));
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        if (!isValid() || !_spec->innerRect) return {};
        const QRect r = _spec->innerRect(*_widget, _index, _inner);
        // An empty rect is returned as it is; mapping its corner to the screen would give a place
        // to something that is not drawn.
        return r.isEmpty() ? QRect() : QRect(_widget->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.hasPopup = opensMenu();
        s.disabled = !enabled();
        // Without innerCurrent the keyboard has no way to be reported on a button, so the button
        // claims neither focusable nor focused.
        if (_spec->innerCurrent) {
            s.focusable = true;
            s.focused = _widget->hasFocus() && _spec->innerCurrent(*_widget, _index) == _inner;
        }
        // The rect is in the widget's coordinates, so comparing it with the widget's own rect
        // tells whether the button shows. A null rect, as given for a button scrolled away,
        // intersects nothing and so reads as invisible.
        s.invisible = !_widget->isVisible() || !_spec->innerRect ||
                      !_widget->rect().intersects(_spec->innerRect(*_widget, _index, _inner));
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface && _spec->innerPress ? static_cast<QAccessibleActionInterface *>(this)
                                                                         : nullptr;
    }
    QStringList actionNames() const override {
        // A button offers exactly one action, show-menu or press, and doAction accepts just that
        // name. If opensMenu changes its answer between the two calls, the older name is ignored.
        if (!_spec->innerPress || !isValid() || !enabled()) return {};
        return {opensMenu() ? showMenuAction() : pressAction()};
    }
    void doAction(const QString &name) override {
        if (!_spec->innerPress || !isValid() || !enabled() || !readerMayAct(_widget) || name != (opensMenu() ? showMenuAction() : pressAction()))
            return;
        notePressedByReader(this);
        // The lambda takes the callbacks and the indices by value and not `this`, because the
        // interface may be deleted before the queue is reached. Rows may also have gone by then: a
        // press on button 1 of row 4 does nothing if four rows are left, since 4 < 4 fails.
        later(_widget, [spec = _spec, index = _index, inner = _inner](QWidget &w) {
            if (index < spec->count(w) && inner < spec->innerCount(w, index)) spec->innerPress(w, index, inner);
        });
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // isValid() comes before the callback here and in enabled(), so neither callback sees a null
    // widget or an index past the current count.
    bool opensMenu() const { return _spec->innerOpensMenu && isValid() && _spec->innerOpensMenu(*_widget, _index, _inner); }
    bool enabled() const {
        return isValid() && _widget->isEnabled() && (!_spec->innerEnabled || _spec->innerEnabled(*_widget, _index, _inner));
    }
    QAccessibleInterface *_part;
    QPointer<QWidget> _widget;
    Spec _spec;
    int _index;
    int _inner;
};

// One painted part: read from the widget each time, so it follows what is painted now.
class PartAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PartAccessible(QWidget *widget, Spec spec, int index) : _widget(widget), _spec(std::move(spec)), _index(index) {}
    ~PartAccessible() override {
        // The buttons were registered under ids, so they are removed through the toolkit, which
        // both forgets the id and deletes the object.
        for (QAccessible::Id id : _inner) QAccessible::deleteAccessibleInterface(id);
    }
    bool isValid() const override { return _widget && _index < _spec->count(*_widget); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return _widget ? _widget->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(_widget.data()); }
    QAccessibleInterface *child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Interfaces are made in order up to the one asked for, which keeps the position in
        // `_inner` equal to the button's index. Asking for button 2 of a fresh part creates 0, 1
        // and 2; asking again returns the same object.
        while (int(_inner.size()) <= index)
            _inner.push_back(QAccessible::registerAccessibleInterface(new InnerAccessible(
                const_cast<PartAccessible *>(this), _widget.data(), _spec, _index, int(_inner.size()))));
        return QAccessible::accessibleInterface(_inner[size_t(index)]);
    }
    int childCount() const override {
        // A negative answer from the callback counts as no buttons, so the loops over children and
        // the range check in child() can rely on zero or more.
        return _spec->innerCount && isValid() ? std::max(0, _spec->innerCount(*_widget, _index)) : 0;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        return indexAmong(_inner, childCount(), child);
    }
    QAccessibleInterface *childAt(int x, int y) const override { return childDrawnAt(*this, x, y); }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        // What a part is named is often another member's text: read as it shows, never turned
        // around by a direction control in it.
        if (t == QAccessible::Name) return readerName(_spec->name(*_widget, _index));
        if (t == QAccessible::Description && _spec->description) {
            return accessibleText(_spec->description(*_widget, _index));
        }
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = _spec->rect(*_widget, _index);
        return QRect(_widget->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override {
        return _spec->partRole && _widget ? _spec->partRole(*_widget, _index) : QAccessible::Button;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const QAccessible::Role r = role();
        if (_spec->selected) {
            // A painted check box or choice is checked, not selected, as the toolkit's are.
            if (r == QAccessible::CheckBox || r == QAccessible::RadioButton) {
                s.checkable = true;
                s.checked = _spec->selected(*_widget, _index);
                if (r == QAccessible::CheckBox && _spec->mixed) s.checkStateMixed = _spec->mixed(*_widget, _index);
            } else {
                s.selectable = true;
                s.selected = _spec->selected(*_widget, _index);
            }
        } else if (r == QAccessible::CheckBox || r == QAccessible::RadioButton) {
            // Without a `selected` callback a check box or radio button still reads as checkable,
            // but its checked state stays at the default, off.
            s.checkable = true;
        }
        // A control that takes presses but not now (greyed) reads as disabled.
        const bool control = r == QAccessible::Button || r == QAccessible::CheckBox || r == QAccessible::RadioButton ||
                             r == QAccessible::ButtonMenu || r == QAccessible::PageTab || r == QAccessible::MenuItem;
        // Limited to roles that are controls: a list item whose pressable() is false is ordinary
        // content and must not read as greyed out, while a button in the same state must. A
        // control with no press callback at all is not marked either.
        if (control && _spec->press && !pressable()) s.disabled = true;
        if (_spec->expanded)
            if (const std::optional<bool> open = _spec->expanded(*_widget, _index)) {
                // An empty optional leaves the three flags unset, so a part that does not fold is
                // told apart from one that is closed. When there is a value, expanded and
                // collapsed are set as opposites.
                s.expandable = true;
                s.expanded = *open;
                s.collapsed = !*open;
            }
        if (_spec->current) {
            // Focusable only where a reader's focus request does something.
            s.focusable = canFocus() || _spec->current(*_widget) == _index;
            // A button inside it that the keyboard is on claims the focus instead.
            s.focused = _widget->hasFocus() && _spec->current(*_widget) == _index &&
                        !(_spec->innerCurrent && _spec->innerCurrent(*_widget, _index) >= 0);
        }
        // A part scrolled out of the widget is not showing, as it is not drawn.
        s.invisible = !_widget->isVisible() || !_widget->rect().intersects(_spec->rect(*_widget, _index));
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override {
        // Offered when at least one of the two actions is possible now, so a part that cannot be
        // pressed but takes the focus still has the interface. It matches actionNames(), which
        // lists the same two conditions.
        return type == QAccessible::ActionInterface && (pressable() || canFocus())
                   ? static_cast<QAccessibleActionInterface *>(this)
                   : nullptr;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (pressable()) names << pressAction();
        if (canFocus()) names << setFocusAction();
        return names;
    }
    void doAction(const QString &name) override {
        if (name == setFocusAction() && canFocus() && readerMayAct(_widget)) {
            // The part is asked again whether it takes the focus, since it may have changed while
            // the call was queued. canFocus() has already shown that both callbacks are set, so
            // they can be called without a check.
            later(_widget, [spec = _spec, index = _index](QWidget &w) {
                if (index < spec->count(w) && spec->takesFocus(w, index)) spec->focus(w, index);
            });
            return;
        }
        if (name != pressAction() || !pressable() || !readerMayAct(_widget)) return;
        notePressedByReader(this);
        later(_widget, [spec = _spec, index = _index](QWidget &w) {
            if (index < spec->count(w)) spec->press(w, index);
        });
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    bool canFocus() const {
        // Both callbacks are needed: takesFocus alone would advertise an action with nothing to
        // run. They are tested first, before anything touches the widget.
        return _spec->focus && _spec->takesFocus && isValid() && _widget->isEnabled() &&
               _spec->takesFocus(*_widget, _index);
    }
    bool pressable() const {
        // A row under a modal sheet (its widget disabled) offers no press, as it takes no click.
        return _spec->press && isValid() && _widget->isEnabled() && (!_spec->pressable || _spec->pressable(*_widget, _index));
    }
    QPointer<QWidget> _widget;
    Spec _spec;
    int _index;
    // Ids of the buttons made so far, where position is button index; mutable because the const
    // child() fills it on demand. It may be longer than the current button count, so readers of it
    // must bound themselves by childCount().
    mutable std::vector<QAccessible::Id> _inner;
};

// The toolkit names the widget that took the focus once its focus-in has run; the keyboard's
// part is named after that, so that it is the reader's last word.
class FocusNamer final : public QObject {
public:
    // The widget is the parent, so the filter is deleted along with it and needs no other owner.
    explicit FocusNamer(QWidget *widget) : QObject(widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::FocusIn) {
            QPointer<QWidget> widget(static_cast<QWidget *>(watched));
            // An event filter runs before the widget has handled the event, so the naming is
            // queued to come after the focus-in. By then the widget may be gone or have lost the
            // focus again; paintedPartFocused checks for both.
            QMetaObject::invokeMethod(this, [widget] { paintedPartFocused(widget); }, Qt::QueuedConnection);
        }
        // The event is only observed; returning true would keep the focus-in from reaching the
        // widget.
        return false;
    }
};

// The widget with one child per part; a part's interface is made once and kept, so a reader
// holding it sees the same object on every visit.
class PartsAccessible final : public QAccessibleWidget {
public:
    PartsAccessible(QWidget *w, Spec spec) : QAccessibleWidget(w, spec->role), _spec(std::move(spec)) {
        // The filter is installed when the widget's interface is first built, and just for widgets
        // that can tell which part the keyboard is on.
        if (_spec->current) new FocusNamer(w);
    }
    // The keyboard's part, or -1.
    int current() const {
        // A stale answer is treated as none: current 3 with a count of 3 gives -1. The widget then
        // keeps its own focus claim in state(), and no event is sent for a part that does not
        // exist.
        const int at = _spec->current ? _spec->current(*widget()) : -1;
        return at >= 0 && at < _spec->count(*widget()) ? at : -1;
    }
    // The button inside `part` that the keyboard is on, or -1.
    int innerCurrent(int part) const { return _spec->innerCurrent ? _spec->innerCurrent(*widget(), part) : -1; }
    ~PartsAccessible() override {
        for (QAccessible::Id id : _parts) QAccessible::deleteAccessibleInterface(id);
    }
    // A viewport holding a placed control counts as one more child after the parts. With five
    // parts, child 5 is the viewport and childCount() is 6; when the control is hidden the count
    // falls back to 5.
    int childCount() const override { return _spec->count(*widget()) + (placed() ? 1 : 0); }
    QAccessibleInterface *child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // This has to come before the loop below, which would otherwise create a part interface
        // for the viewport's slot. The slot moves with the part count, so the viewport is looked
        // up on each call and is not kept in `_parts`.
        if (QWidget *holder = placed(); holder && index == childCount() - 1)
            return QAccessible::queryAccessibleInterface(holder);
        while (int(_parts.size()) <= index)
            _parts.push_back(QAccessible::registerAccessibleInterface(
                new PartAccessible(widget(), _spec, int(_parts.size()))));
        return QAccessible::accessibleInterface(_parts[size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        // The viewport is recognised by its object, as its interface belongs to the toolkit and is
        // not among the ids kept here.
        if (QWidget *holder = placed(); holder && child && child->object() == holder) return childCount() - 1;
        return indexAmong(_parts, _spec->count(*widget()), child);
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        // A widget placed over the parts (a reply box under a card) is what a click there reaches.
        if (QWidget *holder = placed())
            for (QWidget *w : holder->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                if (w->isVisible() && QRect(w->mapToGlobal(QPoint()), w->size()).contains(x, y))
                    return QAccessible::queryAccessibleInterface(holder);
        return childDrawnAt(*this, x, y);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The keyboard's part has the focus, not the widget as well: one claim.
        if (s.focused && current() >= 0) s.focused = false;
        return s;
    }
    QStringList actionNames() const override {
        // The toolkit's actions come first and the widget's own are appended. In doAction a name
        // found among the widget's own is taken by runAction, so on a shared name the widget's own
        // action wins.
        QStringList names = QAccessibleWidget::actionNames();
        if (_spec->actions) names += _spec->actions(*widget());
        return names;
    }
    void doAction(const QString &name) override {
        // The list is asked for again when the action is run, so a name that is no longer offered
        // falls through to the toolkit's handling below.
        if (_spec->actions && _spec->runAction && _spec->actions(*widget()).contains(name)) {
            if (!readerMayAct(widget())) return;
            notePressedByReader(this);
            later(widget(), [spec = _spec, name](QWidget &w) { spec->runAction(w, name); });
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    // A scroll area's viewport when a control is placed on it over the painted parts (the
    // Threads inbox's reply under a card): read after the parts, so that the control and its
    // typing are in the tree, as they are on screen. Overlays the mouse goes through are none.
    QWidget *placed() const {
        // Other widgets have no viewport to place controls on, so for them this is null and the
        // children are the parts alone.
        auto *area = qobject_cast<QAbstractScrollArea *>(widget());
        QWidget *viewport = area ? area->viewport() : nullptr;
        if (!viewport) return nullptr;
        for (QWidget *w : viewport->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (!w->isWindow() && w->isVisible() && !w->testAttribute(Qt::WA_TransparentForMouseEvents))
                return viewport;
        return nullptr;
    }

    Spec _spec;
    mutable std::vector<QAccessible::Id> _parts;
};

// Asked about every object, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *paintedPartsFactory(const QString &className,
                                                                               QObject *object) {
    // A combo box's popup keeps the toolkit's own reading.
    if (!object || !object->isWidgetType() || object->inherits("QComboBoxListView")) return nullptr;
    // A class that is not registered yields a null entry, and the null result lets the toolkit go
    // on to other factories and then to the base class's name. That walk up the class chain is how
    // a subclass gets the registration of its parent.
    const Spec spec = registry().value(className);
    return spec ? new PartsAccessible(static_cast<QWidget *>(object), spec) : nullptr;
}

}  // namespace

void registerPaintedParts(const char *className, PaintedParts parts) {
    // A function-local static runs its initialiser once, so the factory is installed by the first
    // registration and later ones just add to the registry.
    static const bool installed = [] {
        QAccessible::installFactory(&paintedPartsFactory);
        return true;
    }();
    Q_UNUSED(installed);
    const QString name = QString::fromLatin1(className);
    if (!registry().contains(name)) registry().insert(name, std::make_shared<const PaintedParts>(std::move(parts)));
}

bool isContextMenuKey(const QKeyEvent &event) {
    // Shift is left out of this mask because F10 requires it: Shift+F10 is accepted,
    // Ctrl+Shift+F10 is not. The menu key is accepted with any modifiers. Auto-repeat is refused
    // so that holding the key down does not ask for the menu again and again.
    const Qt::KeyboardModifiers others = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (event.isAutoRepeat()) return false;
    return event.key() == Qt::Key_Menu ||
           (event.key() == Qt::Key_F10 && (event.modifiers() & Qt::ShiftModifier) && !(event.modifiers() & others));
}

void registerListViewRows(const char *className, RowButtons buttons) {
    // The casts are unchecked, so `className` must name QListView or a class derived from it. The
    // lambdas below are stored in the registry and keep their own copies of `buttons`.
    const auto view = [](const QWidget &w) -> const QListView & { return static_cast<const QListView &>(w); };
    const auto at = [view](const QWidget &w, int i) {
        const QListView &v = view(w);
        // Without a model this is an invalid index, whose data is empty and whose flags are none,
        // so callers need no check of their own.
        return v.model() ? v.model()->index(i, v.modelColumn(), v.rootIndex()) : QModelIndex();
    };
    PaintedParts parts;
    parts.role = QAccessible::List;
    parts.count = [view](const QWidget &w) {
        const QListView &v = view(w);
        return v.model() ? v.model()->rowCount(v.rootIndex()) : 0;
    };
    parts.name = [at, buttons](const QWidget &w, int i) {
        if (buttons.rowName) return buttons.rowName(static_cast<const QListView &>(w), i);
        const QModelIndex index = at(w, i);
        const QString said = index.data(Qt::AccessibleTextRole).toString();
        return said.isEmpty() ? index.data(Qt::DisplayRole).toString() : said;
    };
    parts.description = [at](const QWidget &w, int i) {
        return at(w, i).data(Qt::AccessibleDescriptionRole).toString();
    };
    parts.rect = [view, at](const QWidget &w, int i) {
        const QListView &v = view(w);
        if (v.isRowHidden(i)) return QRect();
        // visualRect is in viewport coordinates, while parts are placed in the widget's, so the
        // rect is clipped and then moved. With the viewport at (1, 1) and 100 high, a row at y 90
        // that is 40 high is clipped to 10 and lands at y 91. A row scrolled out gives a null rect
        // and reads as invisible.
        const QRect r = v.visualRect(at(w, i)).intersected(v.viewport()->rect());
        return r.isEmpty() ? QRect() : QRect(v.viewport()->mapTo(&w, r.topLeft()), r.size());
    };
    parts.partRole = [buttons](const QWidget &w, int i) {
        return buttons.rowRole ? buttons.rowRole(static_cast<const QListView &>(w), i) : QAccessible::ListItem;
    };
    parts.selected = [view, at](const QWidget &w, int i) {
        const QListView &v = view(w);
        return v.selectionModel() && v.selectionModel()->isSelected(at(w, i));
    };
    parts.current = [view, buttons](const QWidget &w) {
        // A button the keyboard is on makes its row the current part even when the view's current
        // index is elsewhere; innerCurrent then names the button within that row.
        if (buttons.focused)
            if (const int row = buttons.focused(view(w)).first; row >= 0) return row;
        const QModelIndex current = view(w).currentIndex();
        // The row number means something only under the view's root. A current index with another
        // parent would otherwise point at an unrelated row.
        return current.isValid() && current.parent() == view(w).rootIndex() ? current.row() : -1;
    };
    if (buttons.focused)
        parts.innerCurrent = [view, buttons](const QWidget &w, int i) {
            const std::pair<int, int> at = buttons.focused(view(w));
            return at.first == i ? at.second : -1;
        };
    parts.pressable = [at, buttons](const QWidget &w, int i) {
        if (buttons.rowPressable && !buttons.rowPressable(static_cast<const QListView &>(w), i)) return false;
        // rowPressable can refuse a row but cannot enable one: the item's own enabled flag must be
        // set as well.
        return bool(at(w, i).flags() & Qt::ItemIsEnabled);
    };
    // A press is the click on the row's middle, so it does what the view does for a click.
    parts.press = [at, buttons](QWidget &w, int i) {
        auto &v = static_cast<QListView &>(w);
        if (buttons.pressRow) {
            v.scrollTo(at(w, i));
            buttons.pressRow(v, i);
            return;
        }
        const QModelIndex index = at(w, i);
        // Scrolling comes before the rect is read, because it moves the row; a point taken earlier
        // could lie outside the viewport or on another row.
        v.scrollTo(index);
        const QPointF point = QRectF(v.visualRect(index)).center();
        const QPointF global = v.viewport()->mapToGlobal(point);
        // What the press runs may take the view away before the release.
        QPointer<QWidget> viewport(v.viewport());
        // The release carries the left button as its cause but no buttons as held, as a real
        // release does. The viewport is tested before each event, since handling the press can
        // already destroy the view.
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            if (!viewport) return;
            QMouseEvent click(type, point, global, Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &click);
        }
    };
    // Inner buttons need these four callbacks together; if one is missing, innerCount stays unset
    // and rows have no children.
    if (buttons.count && buttons.name && buttons.rect && buttons.press) {
        const auto list = [](const QWidget &w) -> const QListView & { return static_cast<const QListView &>(w); };
        parts.innerCount = [list, buttons](const QWidget &w, int i) {
            // A hidden row keeps its index among the parts but holds no buttons, which also makes
            // any button interface kept from before invalid.
            return list(w).isRowHidden(i) ? 0 : buttons.count(list(w), i);
        };
        parts.innerName = [list, buttons](const QWidget &w, int i, int b) { return buttons.name(list(w), i, b); };
        parts.innerRect = [list, buttons](const QWidget &w, int i, int b) {
            const QListView &v = list(w);
            const QRect r = buttons.rect(v, i, b).intersected(v.viewport()->rect());
            return r.isEmpty() ? QRect() : QRect(v.viewport()->mapTo(&w, r.topLeft()), r.size());
        };
        parts.innerPress = [at, buttons](QWidget &w, int i, int b) {
            auto &v = static_cast<QListView &>(w);
            // The row is brought into view first, so that a menu placed by the button's rect opens
            // where the button is drawn.
            v.scrollTo(at(w, i));
            buttons.press(v, i, b);
        };
        // These two are set just when given, since InnerAccessible reads an unset callback as
        // enabled and as opening no menu. A wrapper around an empty function would throw when
        // called.
        if (buttons.enabled)
            parts.innerEnabled = [list, buttons](const QWidget &w, int i, int b) { return buttons.enabled(list(w), i, b); };
        if (buttons.opensMenu)
            parts.innerOpensMenu = [list, buttons](const QWidget &w, int i, int b) { return buttons.opensMenu(list(w), i, b); };
    }
    registerPaintedParts(className, std::move(parts));
}

void paintedPartsChanged(QWidget *widget) {
    if (!widget || !QAccessible::isActive()) return;
    // The event names the widget and no single part. Nothing cached needs refreshing first,
    // because the interfaces hold indices and read the rest from the widget.
    QAccessibleEvent changed(widget, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&changed);
}

void paintedPartFocused(QWidget *widget) {
    if (!widget || !QAccessible::isActive() || !widget->hasFocus()) return;
    // The cast gives null when the widget's interface is of another kind, for instance when its
    // class was not registered; the function then ends without an event.
    const auto *parts = dynamic_cast<const PartsAccessible *>(QAccessible::queryAccessibleInterface(widget));
    const int current = parts ? parts->current() : -1;
    if (current < 0) return;
    const int inner = parts->innerCurrent(current);
    // The button's own interface is the subject when the keyboard is on one, since a child number
    // on the widget can name a part but not something inside it. If no such button exists any
    // more, the part is named below.
    if (QAccessibleInterface *part = inner >= 0 ? parts->child(current) : nullptr) {
        if (QAccessibleInterface *button = part->child(inner)) {
            QAccessibleEvent focus(button, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
            return;
        }
    }
    QAccessibleEvent focus(widget, QAccessible::Focus);
    // The child number is the part's index, the same one PartsAccessible::child() takes, so the
    // event leads to the part whose state reads as focused.
    focus.setChild(current);
    QAccessible::updateAccessibility(&focus);
}

}  // namespace vantery
