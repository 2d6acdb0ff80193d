#include "vantery/core/widgets/width_layout.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QShortcut>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <memory>
#include <vector>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/widgets/field_identity.h"
#include "vantery/core/widgets/key_hold.h"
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

// A field typed into, which a view focused on purpose as it opened (a panel's reply box), or one
// inside a field named on purpose (a web editor's own view). A button or a list to pick from is no
// field, though named in a form: a held Space would press it.
bool takesText(const QWidget *w) {
    if (qobject_cast<const QAbstractButton *>(w)) return false;
    if (const auto *box = qobject_cast<const QComboBox *>(w); box && !box->isEditable()) return false;
    return w->inherits("QLineEdit") || w->inherits("QTextEdit") || w->inherits("QPlainTextEdit") ||
           w->property("typingControl").toBool() || !fieldIdentity(w).isEmpty();
}

// The keys back on `holder` when it is still shown; one made anew is found again by the focus
// keeper's walk to the control nearest its place.
void giveBack(QWidget *holder) {
    if (holder && takesKeys(holder) && QApplication::focusWidget() != holder) holder->setFocus(Qt::OtherFocusReason);
}

// What a field holds: its text, caret and selection, carried to its twin of the same identity.
struct FieldState {
    bool known = false;
    QString text;
    int cursor = 0, anchor = 0;
    bool modified = false;

    static FieldState of(const QWidget *w) {
        FieldState s;
        if (const auto *e = qobject_cast<const QLineEdit *>(w)) {
            s = {true, e->text(), e->cursorPosition(), e->cursorPosition(), e->isModified()};
            if (e->hasSelectedText()) {
                const int start = e->selectionStart(), end = e->selectionEnd();
                s.anchor = s.cursor == start ? end : start;
            }
        } else if (const auto *e = qobject_cast<const QPlainTextEdit *>(w)) {
            const QTextCursor c = e->textCursor();
            s = {true, e->toPlainText(), c.position(), c.anchor(), e->document()->isModified()};
        } else if (const auto *e = qobject_cast<const QTextEdit *>(w)) {
            const QTextCursor c = e->textCursor();
            s = {true, e->toPlainText(), c.position(), c.anchor(), e->document()->isModified()};
        }
        return s;
    }

    // As typed there: the field's own reactions to an edit (a search run, a Save turned on) follow.
    void putInto(QWidget *w) const {
        if (!known) return;
        if (auto *e = qobject_cast<QLineEdit *>(w)) {
            if (e->text() != text) {
                e->setText(text);
                e->setModified(modified);
            }
            e->setCursorPosition(anchor);
            if (cursor != anchor) e->cursorForward(true, cursor - anchor);
        } else if (auto *e = qobject_cast<QPlainTextEdit *>(w)) {
            if (e->toPlainText() != text) {
                e->setPlainText(text);
                e->document()->setModified(modified);
            }
            e->setTextCursor(cursorIn(e->document()));
        } else if (auto *e = qobject_cast<QTextEdit *>(w)) {
            // A rich field (a composer's chips) carries its own text to its twin: only the caret
            // goes across, over the same text.
            if (e->toPlainText() == text) e->setTextCursor(cursorIn(e->document()));
        }
    }

private:
    QTextCursor cursorIn(QTextDocument *doc) const {
        QTextCursor c(doc);
        const int last = doc->characterCount() - 1;
        c.setPosition(std::clamp(anchor, 0, last));
        c.setPosition(std::clamp(cursor, 0, last), QTextCursor::KeepAnchor);
        return c;
    }
};

// A key held back, and the widget it was going to.
struct Held {
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;
};

// Keys typed while a width change rebuilds the screen over several turns: the focus passes through
// the page, its list and buttons before the field typed in (or its twin, the field of the same
// identity the change shows or makes in its place) has it again, and a key then would press a
// button or open a picker. They wait here, and go in order to that field alone, with the text,
// caret and selection the one typed in had. The change is over only once the window has been
// quiet for a while: a screen may give the field the focus back and take it again on a later turn
// (a page holding the keys while its content is placed anew), and keys typed then wait too; while
// the field has the focus they go straight to it. Past the bound with no such field, they go
// nowhere: the field typed in keeps its text, never another field or a button takes them.
class KeyHold final : public QObject {
public:
    // Quiet this long (no change, focus move or part shown in the window), the change is over.
    static constexpr int kBoundMs = 500;
    // At the latest this long after the last change.
    static constexpr int kCapMs = 2000;

    static KeyHold *current() { return _current; }

    // Started, or carried on by another change of the same window.
    static KeyHold *begin(QWidget *window, QWidget *holder) {
        // Another window's change, or one typed in another field while the first is gone (a page
        // closed since): the keys held so far are the first field's, the next ones the new one's.
        // The first still there, the screen moved the keys away from it, and the hold goes on.
        if (_current && (_current->_window != window || (!_current->sameField(holder) && !_current->fieldBack())))
            _current->finish(true);
        if (!_current) _current = new KeyHold(window, holder);
        _current->_bound.start();
        _current->_cap.start();
        return _current;
    }

    void endByUser() { finish(true); }

    // Once the field typed in or its twin is shown: it takes the keys held so far, and the next
    // ones as they come.
    void settle() {
        if (_ending || _done) return;
        QPointer<QWidget> field = fieldBack();
        if (!field) return;
        giveKeysTo(field);
        if (_held.empty())
            carryTo(field);
        else
            deliver(field);
        if (field && hasKeys(field)) _back = true;
    }

protected:
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        if (_delivering || !watches(event->type()) || !watched->isWidgetType() || inToolkitDialog(watched))
            return false;
        switch (event->type()) {
            case QEvent::FocusIn: {
                if (!ofWindow(watched)) return false;
                // Moved on by a shortcut (a buddy's mnemonic): the keys are for where it went. Any
                // other move, to a field too, may be the screen's own on a later turn.
                if (static_cast<QFocusEvent *>(event)->reason() == Qt::ShortcutFocusReason) {
                    finish(true);
                    return false;
                }
                _bound.start();
                [[fallthrough]];
            }
            case QEvent::Show:
                if (!ofWindow(watched)) return false;
                // The change goes on while it moves the keys or shows parts away from the field.
                if (!typingInTheField()) _bound.start();
                if (!_ending) {
                    _ending = true;
                    // Once the focus is given or the part shown: a screen may pass the focus on
                    // again, or show the twin, in the same turn.
                    QTimer::singleShot(0, this, [this] {
                        _ending = false;
                        settle();
                    });
                }
                return false;
            case QEvent::FocusOut:
                // What the field held as the focus leaves it: its twin starts from there.
                if (ofWindow(watched) && sameField(static_cast<QWidget *>(watched)))
                    snapshot(static_cast<QWidget *>(watched));
                return false;
            case QEvent::MouseButtonPress:
                // The user moved on by hand: what they typed goes before their click.
                if (ofWindow(watched)) finish(true);
                return false;
            case QEvent::ShortcutOverride: {
                if (!ofWindow(watched) || typingInTheField()) return false;
                // A plain key's shortcut (Escape) is that of the field it goes to; a chord runs now.
                auto *key = static_cast<QKeyEvent *>(event);
                if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
                key->accept();
                return true;
            }
            case QEvent::KeyPress:
                if (!ofWindow(watched)) return false;
                if (typingInTheField()) {
                    _back = true;
                    QPointer<QWidget> field = QApplication::focusWidget();
                    carryTo(field);
                    // What it reads once the key is in: a twin shown after it was gone starts there.
                    QTimer::singleShot(0, this, [this, field] {
                        if (field && sameField(field)) snapshot(field);
                    });
                    // A key that may act rather than write (Tab, Return, Escape, a chord) hands the
                    // keys back to the screen's own rules.
                    if (!writes(static_cast<QKeyEvent *>(event))) QTimer::singleShot(0, this, [this] { finish(true); });
                    return false;
                }
                hold(watched, event);
                return true;
            case QEvent::KeyRelease:
            case QEvent::InputMethod:
                if (!ofWindow(watched)) return false;
                if (typingInTheField()) return false;
                hold(watched, event);
                return true;
            default:
                return false;
        }
    }

private:
    KeyHold(QWidget *window, QWidget *holder)
        : QObject(qApp),
          _window(window),
          _holder(holder),
          _stateOf(holder),
          _identity(fieldIdentity(holder)),
          _state(FieldState::of(holder)) {
        for (QTimer *timer : {&_bound, &_cap}) {
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, this, [this] { finish(); });
        }
        _bound.setInterval(kBoundMs);
        _cap.setInterval(kCapMs);
        qApp->installEventFilter(this);
    }
    // Deleted with the application at the latest, when qApp is gone already.
    ~KeyHold() override {
        if (!_done && qApp) qApp->removeEventFilter(this);
        if (_current == this) _current = nullptr;
    }

    static bool watches(QEvent::Type type) {
        switch (type) {
            case QEvent::FocusIn:
            case QEvent::FocusOut:
            case QEvent::Show:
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

    // A key that only writes in the field or moves its caret along the line.
    static bool writes(const QKeyEvent *key) {
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
        switch (key->key()) {
            case Qt::Key_Backspace:
            case Qt::Key_Delete:
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_Home:
            case Qt::Key_End:
                return true;
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Escape:
                return false;
            default:
                return !key->text().isEmpty() && key->text().at(0).isPrint();
        }
    }

    void hold(QObject *watched, QEvent *event) {
        _held.push_back({QPointer<QObject>(watched), std::unique_ptr<QEvent>(event->clone())});
    }

    // The field or a part of it (a web view's own widget) has the keys.
    static bool hasKeys(const QWidget *field) {
        const QWidget *now = QApplication::focusWidget();
        return now && (now == field || field->isAncestorOf(now));
    }
    static void giveKeysTo(QWidget *field) {
        if (field && !hasKeys(field)) field->setFocus(Qt::OtherFocusReason);
    }

    bool ofWindow(QObject *watched) const { return _window && static_cast<QWidget *>(watched)->window() == _window; }

    bool sameField(const QWidget *w) const {
        return w && (w == _holder || (!_identity.isEmpty() && takesText(w) && fieldIdentity(w) == _identity));
    }

    // The field (or its twin) has the focus, shown, with nothing held before: keys go to it as typed.
    bool typingInTheField() const {
        if (!_held.empty()) return false;
        QWidget *now = QApplication::focusWidget();
        return now && now->window() == _window && takesKeys(now) && sameField(now);
    }

    // The field typed in, or its twin, shown in the window and taking keys: the one with the
    // focus first, else the one typed in, else the twin the change shows. None: null.
    QWidget *fieldBack() const {
        if (!_window) return nullptr;
        QWidget *now = QApplication::focusWidget();
        if (now && now->window() == _window && takesKeys(now) && sameField(now)) return now;
        if (takesKeys(_holder) && _holder->window() == _window) return _holder;
        if (_identity.isEmpty()) return nullptr;
        // Outermost first: a field named on purpose takes the keys through its own parts (a web view's).
        for (QWidget *w : _window->findChildren<QWidget *>()) {
            const bool reachable =
                w->isVisible() && w->isEnabled() && (w->focusPolicy() != Qt::NoFocus || w->focusProxy());
            if (reachable && w->window() == _window && sameField(w)) return w;
        }
        return nullptr;
    }

    void snapshot(QWidget *field) {
        if (const FieldState state = FieldState::of(field); state.known) {
            _state = state;
            _stateOf = field;
        }
    }

    // A twin taking the keys starts where the field that had them stopped (read again now when
    // that one is still there).
    void carryTo(QWidget *field) {
        if (!field || field == _stateOf || fieldIdentity(field) != _identity) return;
        if (_stateOf) snapshot(_stateOf);
        _state.putInto(field);
        _stateOf = field;
    }

    // The keys held so far, in order, to `field` (shown, of the same identity), which then goes on
    // from where the field they were typed for stopped.
    void deliver(QPointer<QWidget> field) {
        giveKeysTo(field);
        // The focus may sit on a web view's own widget inside the field: the keys go there.
        if (QWidget *now = QApplication::focusWidget();
            field && now && now != field && sameField(now) && field->isAncestorOf(now))
            field = now;
        std::vector<Held> held = std::move(_held);
        _held.clear();
        if (!field) return;
        carryTo(field);
        _delivering = true;
        for (Held &h : held) {
            if (!field) break;
            if (h.event->type() == QEvent::KeyPress)
                deliverPress(field, h);
            else
                QCoreApplication::sendEvent(field, h.event.get());
        }
        _delivering = false;
        if (field) snapshot(field);
    }

    // The change is over: held keys in order to the field typed in or its twin; with none, nowhere.
    // `byUser`: the user moved on (a click, Tab, a shortcut, a reader's action, another field's
    // change); else the window went quiet, and a later turn's move of the screen is undone.
    void finish(bool byUser = false) {
        if (_done) return;
        _done = true;
        qApp->removeEventFilter(this);
        _current = nullptr;
        _bound.stop();
        _cap.stop();
        QWidget *field = fieldBack();
        if (!field && !_held.empty()) {
            _held.clear();
            logSafe(
                QStringLiteral("width layout: keys typed during a width change kept from every other field; "
                               "the field typed in did not come back"));
        } else if (!_held.empty()) {
            deliver(field);
        } else if (field && !(_back && byUser)) {
            // Nothing typed meanwhile: the field has the keys again, unless it had them already
            // and the user moved on. The screen passing them on after giving them back (a hidden
            // part's heir, a page's first control) is not the user's move.
            giveKeysTo(field);
            carryTo(field);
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
    // The field the state below is of: the one typed in, then the last that had the keys.
    QPointer<QWidget> _stateOf;
    const QString _identity;
    FieldState _state;
    std::vector<Held> _held;
    QTimer _bound;
    QTimer _cap;
    bool _ending = false;
    bool _delivering = false;
    // The field had the keys again since the change began.
    bool _back = false;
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

bool widthChangeHoldsKeys() { return KeyHold::current() != nullptr; }

void endKeyHoldForUser() {
    if (KeyHold *hold = KeyHold::current()) hold->endByUser();
}

void holdKeysAcrossMove(QWidget *part) {
    QWidget *focused = QApplication::focusWidget();
    if (!part || !focused || (part != focused && !part->isAncestorOf(focused))) return;
    if (takesText(focused) && takesKeys(focused)) KeyHold::begin(part->window(), focused);
}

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
