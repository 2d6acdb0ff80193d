/*
 * Presents the painted timeline to assistive technology as a tree: the list node holds a node per
 * visible row, and a row holds its real widgets, its painted parts and its reaction chips. Qt
 * reaches the list node through the factory registered at the end; rows, parts and chips are made
 * on first request and remembered by accessible id. These made nodes store little but ids and
 * keys, and ask the view again on each call, so answers follow what is painted now. Actions travel
 * the other way, from a node's doAction into the view's own methods and signals. Parents delete
 * the nodes they registered.
 */
#include "vantery/features/messages/presentation/timeline/timeline_accessible.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtWidgets/QAccessibleWidget>
#include <algorithm>
#include <optional>

#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/widgets/menu_accessible.h"
#include "vantery/core/widgets/reader_text.h"
#include "vantery/features/messages/presentation/timeline/tile_rules.h"
#include "vantery/features/messages/presentation/timeline/timeline_view.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::timeline {

namespace {

class RowAccessible;

// A painted part of a message that a reader reaches on its own: a link card (one link, no
// inner elements) or a button on it, a photo tile, a file and its download, the thread line. It is found again by its
// key each time it is asked.
class PartAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PartAccessible(TimelineView *view, QAccessibleInterface *row, QString id, QString key)
        : _view(view), _row(row), _id(std::move(id)), _key(std::move(key)) {}

    // Looks the key up in the view's current parts and returns a copy, so nothing here points into
    // view data that may be rebuilt between two calls. The name, role, state and actions below all
    // start from this lookup.
    std::optional<RowContentAccessiblePart> part() const {
        if (!_view) return std::nullopt;
        for (const RowContentAccessiblePart &p : _view->rowPartsOf(_id)) {
            if (p.key == _key) return p;
        }
        return std::nullopt;
    }
    // A reader can keep this interface after the card or button is gone from the message; the node
    // then turns invalid instead of describing something stale.
    bool isValid() const override { return part().has_value(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return _view ? _view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return _row; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name) return {};
        const std::optional<RowContentAccessiblePart> p = part();
        return p ? readerName(p->name) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        if (!_view) return {};
        // The rectangle comes back in viewport coordinates, while accessibility wants screen
        // coordinates: only the corner is mapped and the size is kept. A key with no rectangle
        // gives a null QRect.
        const std::optional<QRect> r = _view->keyRect(_key);
        if (!r) return {};
        return QRect(_view->viewport()->mapToGlobal(r->topLeft()), r->size());
    }
    QAccessible::Role role() const override {
        const std::optional<RowContentAccessiblePart> p = part();
        // Pressable is decided before link: a part with link set but pressable unset is StaticText
        // here, though state() still reports it as linked.
        if (!p || !p->pressable) return QAccessible::StaticText;
        return p->link ? QAccessible::Link : QAccessible::Button;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        s.invisible = !_view || !_view->isVisible() || !_view->keyRect(_key);
        const std::optional<RowContentAccessiblePart> p = part();
        s.linked = p && p->link;
        // Only a pressable part can be disabled. Such a part keeps its Button or Link role, but
        // actionNames() then offers nothing to press.
        s.disabled = p && p->pressable && !p->enabled;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override {
        // With two base classes, the action interface sits at another address than the object. The
        // cast adjusts the pointer before it becomes void*; returning plain this would make Qt
        // call through the wrong table.
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }
    QStringList actionNames() const override {
        const std::optional<RowContentAccessiblePart> p = part();
        if (!p || !p->pressable || !p->enabled) return {};
        return {pressAction()};
    }
    QString localizedActionDescription(const QString &name) const override { return name; }
    void doAction(const QString &name) override {
        // Asked before anything else, so a refused call is neither noted nor queued.
        if (!readerMayActOn(this)) return;
        if (name != pressAction() || !_view) return;
        notePressedByReader(this);
        // Later, as a click would arrive: what the press opens must not hold the reader's call.
        QPointer<TimelineView> view = _view;
        // The queued call runs after this function has returned, when this node may already be
        // deleted, so the lambda carries copies of the strings and a guarded view pointer rather
        // than this.
        const QString id = _id, key = _key;
        QMetaObject::invokeMethod(
            view.data(),
            [view, id, key] {
                if (view) view->pressPart(id, key);
            },
            Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // Becomes null when the view is destroyed. A node can outlast the view in a reader's hands,
    // hence the null test before each use.
    QPointer<TimelineView> _view;
    // Can stay a raw pointer because the row's destructor deletes its registered parts.
    QAccessibleInterface *_row;  // owns this part
    QString _id;
    QString _key;
};

// Builds the name by which the view knows a chip: id "m07" with a reaction key "x" gives
// "reaction-m07-x". The same string goes to keyRect, keyTooltip, keyEnabled and pressPart, so its
// format has to stay in step with the view's keys.
QString chipKey(const QString &id, const ReactionGroup &group) {
    return QStringLiteral("reaction-") + id + QLatin1Char('-') + reactionKey(group);
}

// One painted reaction chip under a message: named as its tooltip says (the emoji, the count
// and who reacted), pressed as a click toggles the user's own reaction, and its menu action
// lists who reacted as holding it does.
class ReactionAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The row is passed as an accessible id, not a pointer. parent() resolves it on each call and
    // gets null once that row is no longer registered.
    ReactionAccessible(TimelineView *view, QString id, QString key, QAccessible::Id row)
        : _view(view), _id(std::move(id)), _key(std::move(key)), _row(row) {}
    const QString &key() const { return _key; }

    // Valid as long as the view still lists the group. A chip scrolled out of sight stays valid
    // and is reported as invisible by state() instead.
    bool isValid() const override { return group().has_value(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return _view ? _view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::accessibleInterface(_row); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (!_view || (t != QAccessible::Name && t != QAccessible::Description)) return {};
        return t == QAccessible::Name ? readerName(_view->keyTooltip(_key)) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        if (!_view) return {};
        const std::optional<QRect> r = _view->keyRect(_key);
        if (!r) return {};
        return QRect(_view->viewport()->mapToGlobal(r->topLeft()), r->size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const std::optional<ReactionGroup> g = group();
        s.checkable = true;
        // The checked state mirrors whether the user is among those who reacted, which is what a
        // press toggles.
        s.checked = g && g->mine;
        s.disabled = !_view || !_view->keyEnabled(_key);
        s.invisible = !_view || !_view->isVisible() || !_view->keyRect(_key);
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override {
        // A found group also proves that the view is alive, since group() returns nothing without
        // one; the lines below rely on that and use the view unchecked.
        if (!group()) return {};
        QStringList names;
        // A chip that cannot be pressed still offers its menu: enabled gives press and show-menu,
        // disabled gives show-menu alone.
        if (_view->keyEnabled(_key)) names << pressAction();
        names << showMenuAction();
        return names;
    }
    QString localizedActionDescription(const QString &name) const override { return name; }
    void doAction(const QString &name) override {
        if (!readerMayActOn(this)) return;
        // Holds its own copy of the group, so the signal below does not depend on the view's list
        // staying unchanged.
        const std::optional<ReactionGroup> g = group();
        if (!g) return;
        if (name == pressAction()) {
            _view->pressPart(_id, _key);  // as the click and the keys press it
        } else if (name == showMenuAction()) {
            Q_EMIT _view->reactorsRequested(_id, *g);
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // Rebuilds the key of each current group and compares it whole. The key is never split back
    // into id and reaction, so dashes inside an id do no harm.
    std::optional<ReactionGroup> group() const {
        if (!_view) return std::nullopt;
        for (const ReactionGroup &g : _view->reactionGroupsOf(_id)) {
            if (chipKey(_id, g) == _key) return g;
        }
        return std::nullopt;
    }

    QPointer<TimelineView> _view;
    QString _id;
    QString _key;
    QAccessible::Id _row;
};

// One message: its label (who, when, state), its body through the text interface and its
// actions; its children are the widgets over it, its painted parts and then its reaction chips.
class RowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface, public ReaderTextInterface {
public:
    RowAccessible(TimelineView *view, QString id) : _view(view), _id(std::move(id)) {}
    // Parts and chips have no QObject behind them, so no object's destruction would remove them
    // from Qt's registry. Parts also point straight at this row and must not outlive it.
    ~RowAccessible() override {
        for (QAccessible::Id part : std::as_const(_parts)) QAccessible::deleteAccessibleInterface(part);
        for (QAccessible::Id chip : std::as_const(_chips)) QAccessible::deleteAccessibleInterface(chip);
    }
    const QString &id() const { return _id; }

    // A negative rowTop is read as the view no longer having this row.
    bool isValid() const override { return _view && _view->rowTop(_id) >= 0; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return _view ? _view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(_view.data()); }
    // The real widgets over the row (a card with its own buttons, fields and options) are the
    // row's children, so a screen reader reaches and presses them.
    QList<QWidget *> widgets() const { return _view ? _view->rowWidgetsOf(_id) : QList<QWidget *>(); }
    // The painted parts (link cards and their buttons) come after the widgets.
    QStringList partKeys() const {
        QStringList keys;
        if (_view) {
            for (const RowContentAccessiblePart &p : _view->rowPartsOf(_id)) keys << p.key;
        }
        return keys;
    }
    QAccessibleInterface *partFor(const QString &key) const {
        // The same key has to yield the same node on each request, because indexOfChild compares
        // pointers and readers remember nodes. A new node is made only when the key is unknown or
        // Qt no longer has its id, and the insert then replaces the old id.
        auto it = _parts.constFind(key);
        if (it != _parts.constEnd()) {
            if (QAccessibleInterface *known = QAccessible::accessibleInterface(*it)) return known;
        }
        auto *part = new PartAccessible(_view.data(), const_cast<RowAccessible *>(this), _id, key);
        // Registering hands the node to Qt's registry, which is why it is later deleted through
        // its id and not with delete.
        _parts.insert(key, QAccessible::registerAccessibleInterface(part));
        return part;
    }
    // The chips shown under the message, by key.
    QStringList chips() const {
        QStringList keys;
        if (!_view) return keys;
        for (const ReactionGroup &g : _view->reactionGroupsOf(_id)) {
            const QString key = chipKey(_id, g);
            // Only chips with a rectangle count as children. child(), childCount() and
            // indexOfChild() all go through this list, so their indexes agree.
            if (_view->keyRect(key)) keys << key;
        }
        return keys;
    }
    QAccessibleInterface *chip(const QString &key) const {
        auto it = _chips.constFind(key);
        if (it != _chips.constEnd()) {
            if (QAccessibleInterface *known = QAccessible::accessibleInterface(*it)) return known;
        }
        // uniqueId gives the id under which the list registered this row, and the chip finds its
        // parent by it.
        auto *made = new ReactionAccessible(_view, _id, key, QAccessible::uniqueId(const_cast<RowAccessible *>(this)));
        _chips.insert(key, QAccessible::registerAccessibleInterface(made));
        return made;
    }
    // Children are numbered widgets first, then parts, then chips, with the index reduced by each
    // group passed. With 2 widgets, 3 parts and 1 chip, index 4 becomes 2, the third part; index 5
    // becomes 3 and then 0, the chip; index 6 gives null.
    QAccessibleInterface *child(int index) const override {
        const QList<QWidget *> list = widgets();
        if (index < 0) return nullptr;
        if (index < list.size()) return QAccessible::queryAccessibleInterface(list[index]);
        const QStringList keys = partKeys();
        index -= int(list.size());
        if (index < keys.size()) return partFor(keys[index]);
        const QStringList chipKeys = chips();
        index -= int(keys.size());
        return index < chipKeys.size() ? chip(chipKeys[index]) : nullptr;
    }
    // Has to add up the same three lists that child() walks, or a reader would ask for missing
    // children or overlook real ones.
    int childCount() const override { return int(widgets().size() + partKeys().size() + chips().size()); }
    int indexOfChild(const QAccessibleInterface *child) const override {
        if (!child) return -1;
        // Parts and chips return a null object(), so a child that has one can only be a widget.
        if (child->object()) return int(widgets().indexOf(qobject_cast<QWidget *>(child->object())));
        if (const auto *reaction = dynamic_cast<const ReactionAccessible *>(child)) {
            const int at = int(chips().indexOf(reaction->key()));
            // The not-found case is handled before the offset is added. Otherwise, with 2 widgets
            // and 3 parts, a vanished chip would give 5 - 1 = 4, the index of the last part.
            return at < 0 ? -1 : int(widgets().size() + partKeys().size()) + at;
        }
        // A part is recognised by comparing registered pointers, and the hash key then gives its
        // place in the current list. A part that is remembered but no longer painted gives -1.
        for (auto it = _parts.constBegin(); it != _parts.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(*it) != child) continue;
            const int at = int(partKeys().indexOf(it.key()));
            return at < 0 ? -1 : int(widgets().size()) + at;
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        for (QWidget *w : widgets()) {
            if (QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(w);
        }
        // The buttons on a card lie over the card: the last part under the point is the one.
        QAccessibleInterface *found = nullptr;
        for (const QString &key : partKeys()) {
            QAccessibleInterface *part = partFor(key);
            // A part without a rectangle on screen has a null rect, which contains no point, so it
            // cannot be picked.
            if (part->rect().contains(x, y)) found = part;
        }
        if (found) return found;
        for (const QString &key : chips()) {
            QAccessibleInterface *c = chip(key);
            if (c->rect().contains(x, y)) return c;
        }
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (!_view) return {};
        // A row's label and text are its writer's: read as shown, never turned around.
        if (t == QAccessible::Name) return readerName(_view->rowLabel(_id));
        if (t == QAccessible::Value) return accessibleText(_view->rowText(_id));
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        if (!_view) return {};
        const std::optional<QRect> r = _view->messageRect(_id);
        if (!r) return {};
        return QRect(_view->viewport()->mapToGlobal(r->topLeft()), r->size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.focusable = true;
        // Rows never hold keyboard focus themselves: the view has it, and the row of the current
        // message is reported as focused. ListAccessible::focusChild() follows the same rule.
        s.focused = _view && _view->hasFocus() && _view->currentMessageId() == _id;
        s.readOnly = true;
        s.invisible = !_view || !_view->isVisible() || !_view->messageRect(_id);
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface *>(this);
        // Cast to Qt's own text type, not to ReaderTextInterface, since Qt turns the void*
        // straight back into that type.
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface *>(this);
        return nullptr;
    }

    // The body as read-only text.
    QString body() const { return _view ? _view->rowText(_id) : QString(); }
    // Nothing can be selected, but both outputs are still written so the caller does not read
    // unset values.
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override {
        const QString b = body();
        // Offsets from a reader may be out of range or reversed. For a body of 5 characters, (3,
        // 99) becomes 3 to 5, (4, 2) becomes an empty range at 4, and an end of -1 means the end
        // of the body. Clamping the start first keeps the bounds of the second clamp in order.
        const int from = std::clamp(startOffset, 0, int(b.size()));
        const int to = endOffset < 0 ? int(b.size()) : std::clamp(endOffset, from, int(b.size()));
        return b.mid(from, to - from);
    }
    int characterCount() const override { return int(body().size()); }
    // The body is drawn inside the row: each character's place is the row's, found from the row
    // alone (a reader asks it once per character of a range).
    QRect characterRect(int) const override { return rect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    // Scrolling works by whole messages: the offsets are ignored and the row becomes the current
    // one.
    void scrollToSubstring(int, int) override {
        if (_view) _view->setCurrentMessage(_id);
    }
    // Reports the whole body as one run without attributes, so a reader stepping from run to run
    // is done after the first.
    QString attributes(int, int *startOffset, int *endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    // "Message actions", "Quote in reply", "Forward", "Pin message" or "Unpin message", as they apply.
    QStringList actionNames() const override {
        QStringList names;
        if (!_view) return names;
        // A row that could not be sent offers its line's buttons first, as a sent row its own.
        names << _view->notSentActions(_id);
        // Read after the unsent actions were added, so a row without permissions still offers
        // those.
        const std::optional<MessagePermissions> p = _view->permissionsOf(_id);
        if (!p) return names;
        // The translated label is also the action's identifier: doAction() compares the name it
        // receives with these same strings. An action added here needs a matching branch there.
        const AppLocalizations t = formatsAt(_view).l10n();
        names << t.messagesActionsSemantics();
        if (p->canReply) names << t.messagesActionQuote();
        if (p->canForward && !p->forwardBlocked) names << t.messagesForwardSubmit();
        if (p->canPin && !p->pinBlocked) names << (p->pinned ? t.messagesPinActionUnpin() : t.messagesPinActionPin());
        return names;
    }
    QString localizedActionDescription(const QString &name) const override { return name; }
    void doAction(const QString &name) override {
        if (!readerMayActOn(this)) return;
        if (!_view) return;
        notePressedByReader(this);
        // Tried before the permissions for the same reason as in actionNames(): a row that has
        // none must still be able to run its unsent actions.
        if (_view->doNotSentAction(_id, name)) return;
        const std::optional<MessagePermissions> p = _view->permissionsOf(_id);
        if (!p) return;
        const AppLocalizations t = formatsAt(_view).l10n();
        if (name == t.messagesActionsSemantics()) {
            _view->openMenuFor(_id);
        } else if (name == t.messagesActionQuote()) {
            Q_EMIT _view->actionRequested(_id, MessageAction{MessageActionKind::quote, {}});
        } else if (name == t.messagesForwardSubmit()) {
            Q_EMIT _view->actionRequested(_id, MessageAction{MessageActionKind::forward, {}});
        } else if (name == t.messagesPinActionPin() || name == t.messagesPinActionUnpin()) {
            // Either label leads here, and the pinned state as read in this call selects pin or
            // unpin.
            Q_EMIT _view->actionRequested(
                _id, MessageAction{p->pinned ? MessageActionKind::unpin : MessageActionKind::pin, {}});
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<TimelineView> _view;
    QString _id;
    // Part key to accessible id; mutable because the const child() fills it on demand. Entries
    // stay until the row is destroyed, so a part that disappears and returns gets its old node
    // back. The chip hash works alike.
    mutable QHash<QString, QAccessible::Id> _parts;
    mutable QHash<QString, QAccessible::Id> _chips;
};

// The view's own node. The widget base class supplies what any widget reports, while the child
// methods are replaced so that rows and the jump control appear as the children.
class ListAccessible final : public QAccessibleWidget {
public:
    explicit ListAccessible(TimelineView *view) : QAccessibleWidget(view, QAccessible::List) {}
    ~ListAccessible() override {
        // Rows are registered by id without a QObject, so they have to be removed here; each takes
        // its parts and chips with it.
        for (QAccessible::Id id : std::as_const(_rows)) QAccessible::deleteAccessibleInterface(id);
    }
    TimelineView *view() const { return static_cast<TimelineView *>(widget()); }
    QString text(QAccessible::Text t) const override {
        // A name set on the widget itself wins; the translated default only fills an empty one.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return formatsAt(view()).l10n().searchGroupMessages();
        }
        return QAccessibleWidget::text(t);
    }
    QStringList ids() const {
        QStringList out;
        for (const QString &id : view()->visibleRowIds()) {
            // Entries ending in "-edge" are not offered as children. All indexes count the
            // filtered list, so for "a-edge", "b" the row "b" is child 0.
            if (!id.endsWith(QLatin1String("-edge"))) out << id;
        }
        return out;
    }
    // The "Jump to latest" pill over the rows while it shows: after them, as it is painted last.
    QWidget *jump() const {
        QWidget *pill = view()->jumpControl();
        return pill && pill->isVisible() ? pill : nullptr;
    }
    int childCount() const override { return int(ids().size()) + (jump() ? 1 : 0); }
    QAccessibleInterface *child(int index) const override {
        const QStringList list = ids();
        // The pill takes the index just past the rows: with 8 rows it is child 8 and childCount()
        // is 9. It is tested before the range check, which would reject that index.
        if (index == list.size() && jump()) return QAccessible::queryAccessibleInterface(jump());
        if (index < 0 || index >= list.size()) return nullptr;
        const QString &id = list[index];
        auto it = _rows.constFind(id);
        // A row that scrolls away and comes back keeps its node, so a reader's reference to it
        // still holds.
        if (it != _rows.constEnd()) {
            if (QAccessibleInterface *known = QAccessible::accessibleInterface(*it)) return known;
        }
        auto *row = new RowAccessible(view(), id);
        _rows.insert(id, QAccessible::registerAccessibleInterface(row));
        return row;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        // The pill is a real widget and is recognised by its object; everything else must be a
        // row. A null child falls through the dynamic_cast and gives -1.
        if (child && jump() && child->object() == jump()) return int(ids().size());
        const auto *row = dynamic_cast<const RowAccessible *>(child);
        return row ? int(ids().indexOf(row->id())) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        // The pill lies over the rows, so it is tested before the base class can answer with the
        // row beneath it.
        if (QWidget *pill = jump(); pill && QRect(pill->mapToGlobal(QPoint(0, 0)), pill->size()).contains(x, y))
            return QAccessible::queryAccessibleInterface(pill);
        return QAccessibleWidget::childAt(x, y);
    }
    QAccessibleInterface *focusChild() const override {
        // The pill can take real keyboard focus. Otherwise focus belongs to the current message,
        // provided the view has focus and that row is among the visible ones; a current message
        // scrolled out of sight gives null.
        if (QWidget *pill = jump(); pill && pill->hasFocus()) return QAccessible::queryAccessibleInterface(pill);
        const std::optional<QString> current = view()->currentMessageId();
        if (!current || !view()->hasFocus()) return nullptr;
        const int at = int(ids().indexOf(*current));
        return at >= 0 ? child(at) : nullptr;
    }

private:
    mutable QHash<QString, QAccessible::Id> _rows;
};

// Asked about every object, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *factory(const QString &className, QObject *object) {
    // Qt passes the class name from the meta-object, namespace included, so renaming the class or
    // its namespace without changing this string would silently drop the whole tree. The match is
    // also what justifies the static_cast. Returning null leaves other objects to other factories.
    if (className == QLatin1String("vantery::timeline::TimelineView") && object && object->isWidgetType()) {
        return new ListAccessible(static_cast<TimelineView *>(object));
    }
    return nullptr;
}

}  // namespace

void installTimelineAccessibility() {
    // A function-local static is initialised once, even with several threads calling, so repeated
    // calls do not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace vantery::timeline
