#include "vantery/core/widgets/width_layout.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>
#include <memory>
#include <vector>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/widgets/toolkit_dialogs.h"
#include "vantery/core/widgets/window_shortcuts_first.h"

namespace vantery {

namespace {
constexpr const char *kOpenEditor = "openEditor";
int closedEditors = 0;

// The editors open now, so that a relayout (on every resize) looks at these alone.
QList<QPointer<QWidget>> &openEditors() {
    static QList<QPointer<QWidget>> open;
    return open;
}

bool takesKeys(const QWidget *w) { return w && w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus; }

// A field typed into, which a view focused on purpose as it opened (a panel's reply box).
bool takesText(const QWidget *w) {
    return w->inherits("QLineEdit") || w->inherits("QTextEdit") || w->inherits("QPlainTextEdit") ||
           w->property("typingControl").toBool();
}

// The keys back on `holder` when it is still shown; one made anew is found again by the focus
// keeper's walk to the control nearest its place.
void giveBack(QWidget *holder) {
    if (holder && takesKeys(holder) && QApplication::focusWidget() != holder) holder->setFocus(Qt::OtherFocusReason);
}

// A key held back, and the widget it was going to.
struct Held {
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;
};

// Keys typed while a width change rebuilds the screen over several turns: the focus passes through
// the page, its list and buttons before the field typed in (or the one made in its place) has it
// again, and a key then would press a button or open a picker. They wait here, and go in order to
// that field once it has the keys; past the bound, to the field that has them or where they were going.
class KeyHold final : public QObject {
public:
    static constexpr int kBoundMs = 500;

    static KeyHold *current() { return _current; }

    // Started, or carried on by another change of the same window.
    static KeyHold *begin(QWidget *window, QWidget *holder) {
        if (_current && _current->_window != window) _current->finish(false);
        if (!_current) _current = new KeyHold(window, holder);
        _current->_bound.start();
        return _current;
    }

    // Ends once what holds the keys is the field typed in, or a field made by the change.
    void settle() {
        if (!_ending && settled()) finish(true);
    }

protected:
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        if (!watches(event->type()) || !watched->isWidgetType() || inToolkitDialog(watched)) return false;
        switch (event->type()) {
            case QEvent::ChildAdded:
                // Made (or placed) by the change: a field among these may take the typed keys.
                if (QObject *child = static_cast<QChildEvent *>(event)->child(); child->isWidgetType())
                    _made.insert(child);
                return false;
            case QEvent::FocusIn:
                if (!_ending && ofWindow(watched)) {
                    _ending = true;
                    // Once the focus is given: a screen may pass it on again in the same turn.
                    QTimer::singleShot(0, this, [this] {
                        _ending = false;
                        settle();
                    });
                }
                return false;
            case QEvent::MouseButtonPress:
                // The user moved on by hand: what they typed goes before their click.
                if (ofWindow(watched)) finish(false);
                return false;
            case QEvent::ShortcutOverride: {
                if (!ofWindow(watched)) return false;
                // A plain key's shortcut (Escape) is that of the field it goes to; a chord runs now.
                auto *key = static_cast<QKeyEvent *>(event);
                if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
                key->accept();
                return true;
            }
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::InputMethod:
                if (!ofWindow(watched)) return false;
                _held.push_back({QPointer<QObject>(watched), std::unique_ptr<QEvent>(event->clone())});
                return true;
            default:
                return false;
        }
    }

private:
    KeyHold(QWidget *window, QWidget *holder) : QObject(qApp), _window(window), _holder(holder) {
        _bound.setSingleShot(true);
        _bound.setInterval(kBoundMs);
        connect(&_bound, &QTimer::timeout, this, [this] { finish(false); });
        qApp->installEventFilter(this);
    }
    // Deleted with the application at the latest, when qApp is gone already.
    ~KeyHold() override {
        if (!_done && qApp) qApp->removeEventFilter(this);
        if (_current == this) _current = nullptr;
    }

    static bool watches(QEvent::Type type) {
        switch (type) {
            case QEvent::ChildAdded:
            case QEvent::FocusIn:
            case QEvent::MouseButtonPress:
            case QEvent::ShortcutOverride:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::InputMethod:
                return true;
            default:
                return false;
        }
    }

    bool ofWindow(QObject *watched) const { return _window && static_cast<QWidget *>(watched)->window() == _window; }

    bool settled() const {
        QWidget *now = QApplication::focusWidget();
        if (!_window || !now || now->window() != _window || !takesKeys(now)) return false;
        return now == _holder || (takesText(now) && _made.contains(now));
    }

    // Held keys in order to the field that has the keys; with none, where each was going.
    void finish(bool settledNow) {
        if (_done) return;
        _done = true;
        qApp->removeEventFilter(this);
        _current = nullptr;
        _bound.stop();
        QWidget *focused = QApplication::focusWidget();
        QPointer<QWidget> field =
            focused && (settledNow || takesText(focused)) && focused->window() == _window ? focused : nullptr;
        std::vector<Held> held = std::move(_held);
        for (Held &h : held) {
            QObject *to = field ? static_cast<QObject *>(field.data()) : h.receiver.data();
            if (!to) to = QApplication::focusWidget();
            if (!to) continue;
            if (h.event->type() == QEvent::KeyPress && to->isWidgetType())
                deliverPress(static_cast<QWidget *>(to), h);
            else
                QCoreApplication::sendEvent(to, h.event.get());
        }
        deleteLater();
    }

    static void deliverPress(QWidget *to, Held &h) {
        auto *key = static_cast<QKeyEvent *>(h.event.get());
        QKeyEvent override(QEvent::ShortcutOverride, key->key(), key->modifiers(), key->nativeScanCode(),
                           key->nativeVirtualKey(), key->nativeModifiers(), key->text(), key->isAutoRepeat(),
                           key->count());
        override.ignore();
        QCoreApplication::sendEvent(to, &override);
        if (!override.isAccepted()) {
            if (QShortcut *shortcut = shortcutReaching(QKeySequence(key->keyCombination()), to)) {
                Q_EMIT shortcut->activated();
                return;
            }
        }
        QCoreApplication::sendEvent(to, key);
    }

    static inline KeyHold *_current = nullptr;
    QPointer<QWidget> _window;
    QPointer<QWidget> _holder;
    QSet<const QObject *> _made;
    std::vector<Held> _held;
    QTimer _bound;
    bool _ending = false;
    bool _done = false;
};
}  // namespace

void markOpenEditor(QWidget *editor, bool open) {
    if (!editor) return;
    editor->setProperty(kOpenEditor, open);
    QList<QPointer<QWidget>> &list = openEditors();
    list.removeIf([editor](const QPointer<QWidget> &w) { return !w || w == editor; });
    if (open) list.append(editor);
}

bool isOpenEditor(const QWidget *widget) { return widget && widget->property(kOpenEditor).toBool(); }

QWidget *keepWidgetAcrossLayouts(QWidget *part, QWidget *view) {
    if (!part || !view) return nullptr;
    if (QWidget *parent = part->parentWidget(); parent && parent->layout()) parent->layout()->removeWidget(part);
    if (part->parentWidget() != view) part->setParent(view);
    part->hide();
    return part;
}

int editorsClosedByWidth() { return closedEditors; }

QList<QWidget *> openEditorsNow() {
    QList<QWidget *> now;
    for (const QPointer<QWidget> &w : std::as_const(openEditors()))
        if (w && isOpenEditor(w)) now.append(w);
    return now;
}

void relayoutForWidth(QWidget *view, const std::function<void()> &relayout) {
    if (!view) return;
    QWidget *focused = QApplication::focusWidget();
    const bool holds = focused && view->isAncestorOf(focused);
    QPointer<QWidget> holder = holds ? focused : nullptr;
    QList<QPointer<QWidget>> editors;
    for (const QPointer<QWidget> &w : std::as_const(openEditors()))
        if (w && isOpenEditor(w) && w->isVisible() && view->isAncestorOf(w)) editors.append(w);
    QPointer<QWidget> guard = view;
    // Typing in a field of the view: keys that come while the change goes on wait for it. A field
    // focused before it shows (an edit opening) is not typed in yet.
    QPointer<KeyHold> hold =
        holds && takesText(focused) && takesKeys(focused) ? KeyHold::begin(view->window(), focused) : nullptr;
    relayout();
    if (hold) hold->settle();
    if (!guard || (editors.isEmpty() && !holder)) return;
    // Where the change left the keys: moved on from there since to a field (a panel's reply box
    // focused as it opens), they stay where they were put.
    QPointer<QWidget> after = QApplication::focusWidget();
    // Parts placed again show once the layout runs: looked at then.
    QTimer::singleShot(0, view, [view, holder, after, editors] {
        for (const QPointer<QWidget> &editor : editors) {
            // One still there, hidden, is carried on by the view shown in its place.
            if (editor) continue;
            ++closedEditors;
            logSafe(QStringLiteral("width layout: %1 deleted an open editor")
                        .arg(QString::fromLatin1(view->metaObject()->className())));
        }
        QWidget *now = QApplication::focusWidget();
        if (!now || now == after.data() || !takesText(now)) giveBack(holder);
    });
}

}  // namespace vantery
