#include "vantery/core/widgets/focus_order.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <limits>
#include <vector>

#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/widgets/toolkit_dialogs.h"

namespace vantery {

namespace {

bool takesTab(const QWidget *w) { return (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy(); }

bool within(const QWidget *w, const QWidget *root) { return w == root || root->isAncestorOf(w); }

bool focusable(const QWidget *w) { return takesTab(w) && w->isVisible() && w->isEnabled() && !w->isWindow(); }

constexpr const char *kNavigatesAway = "navigatesAway";
constexpr const char *kHidesAPart = "hidesAPart";

// A control the focus may be handed to when a view changes.
bool heirable(const QWidget *w) { return focusable(w) && !handedNoKeys(w); }

// The nearest control in `area` (outside `gone`) to the window point `from`, one of class `like`
// first when given; null when there is none.
QWidget *nearestIn(QWidget *area, QPoint from, const QWidget *gone, const QString &like = {}) {
    const QWidget *window = area->window();
    QWidget *best = nullptr;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    const QList<QWidget *> candidates = area->findChildren<QWidget *>();
    for (QWidget *w : candidates) {
        if ((gone && within(w, gone)) || !heirable(w)) continue;
        if (w->window() != window) continue;
        if (!like.isEmpty() && QLatin1String(w->metaObject()->className()) != like) continue;
        const QPoint at = w->mapTo(window, w->rect().center()) - from;
        const qint64 distance = qint64(at.x()) * at.x() + qint64(at.y()) * at.y();
        if (distance < bestDistance) {
            bestDistance = distance;
            best = w;
        }
    }
    if (!best && !like.isEmpty()) return nearestIn(area, from, gone);
    return best;
}

class HiddenFocusKeeper final : public QObject {
public:
    explicit HiddenFocusKeeper(QObject *parent) : QObject(parent) {
        _settle.setSingleShot(true);
        _settle.setInterval(kQuietMs);
        connect(&_settle, &QTimer::timeout, this, [this] { settle(); });
    }

protected:
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        // Sent before the toolkit moves the focus of a hidden control on along the Tab order.
        if (event->type() != QEvent::Hide || !watched->isWidgetType()) return false;
        auto *hidden = static_cast<QWidget *>(watched);
        // A dialog of the toolkit's moves its own focus.
        if (hidden->isWindow() || inToolkitDialog(hidden)) return false;
        // A page or sheet put away gives the focus to the view it uncovers itself.
        if (isCover(hidden) && hidden->isHidden()) return false;
        QWidget *focused = QApplication::focusWidget();
        if (focused && within(focused, hidden)) {
            if (!_window) {
                _lost = focused;
                _lostClass = QString::fromLatin1(focused->metaObject()->className());
                _window = focused->window();
                _ancestors.clear();
                for (QWidget *a = focused->parentWidget(); a && !a->isWindow(); a = a->parentWidget())
                    _ancestors.append(a);
                _from = focused->mapTo(focused->window(), focused->rect().center());
            }
            if (QWidget *heir = focusHeirOf(hidden, focused)) {
                _ours = heir;
                heir->setFocus(Qt::OtherFocusReason);
            }
        }
        // A narrower window lays a screen out again in steps (a panel goes, then the page
        // moves): the focus settles once they are over.
        if (_window) _settle.start();
        return false;
    }

private:
    // The focus goes back where it was, or to the control nearest to it on the part of its
    // screen that is still shown; focus the user gave meanwhile stays.
    void settle() {
        QPointer<QWidget> lost = _lost;
        QWidget *window = _window;
        _lost = nullptr;
        _window = nullptr;
        if (!window) return;
        QWidget *focused = QApplication::focusWidget();
        if (focused && focused != _ours.data() && focused->isVisible()) return;
        // The nearest part of the screen still shown; the screen may have been built again for
        // the new width, then the closest of its former holders that is still there.
        QWidget *anchor = lost && lost->isVisible() ? lost.data() : nullptr;
        for (const QPointer<QWidget> &a : std::as_const(_ancestors)) {
            if (anchor) break;
            if (a && a->isVisible()) anchor = a;
        }
        if (!anchor) anchor = window;
        if (anchor == lost.data()) {
            if (lost->isEnabled()) lost->setFocus(Qt::OtherFocusReason);
        } else if (QWidget *heir = nearestIn(anchor, _from, nullptr, _lostClass)) {
            if (heir != focused) heir->setFocus(Qt::OtherFocusReason);
        }
    }

    static constexpr int kQuietMs = 60;
    QPointer<QWidget> _lost;
    QString _lostClass;
    QPointer<QWidget> _ours;
    QPointer<QWidget> _window;
    QList<QPointer<QWidget>> _ancestors;  // of the control that had the focus, nearest first
    QPoint _from;
    QTimer _settle;
};

}  // namespace

void orderFocusChain(std::initializer_list<QWidget *> sections) {
    std::vector<QWidget *> parts;
    for (QWidget *s : sections)
        if (s) parts.push_back(s);
    if (parts.empty()) return;
    QWidget *window = parts.front()->window();
    std::vector<std::vector<QWidget *>> grouped(parts.size());
    for (QWidget *w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if (!takesTab(w)) continue;
        int owner = -1;
        for (int i = 0; i < int(parts.size()); ++i) {
            if (within(w, parts[size_t(i)]) && (owner < 0 || parts[size_t(owner)]->isAncestorOf(parts[size_t(i)])))
                owner = i;
        }
        if (owner >= 0) grouped[size_t(owner)].push_back(w);
    }
    QWidget *previous = nullptr;
    for (const auto &group : grouped) {
        for (QWidget *w : group) {
            if (previous) QWidget::setTabOrder(previous, w);
            previous = w;
        }
    }
}

void markNavigatesAway(QWidget *control) {
    if (control) control->setProperty(kNavigatesAway, true);
}

bool navigatesAway(const QWidget *control) { return control && control->property(kNavigatesAway).toBool(); }

void markHidesAPart(QWidget *control) {
    if (control) control->setProperty(kHidesAPart, true);
}

bool handedNoKeys(const QWidget *control) {
    return navigatesAway(control) || (control && control->property(kHidesAPart).toBool());
}

QWidget *firstControlIn(QWidget *view) {
    if (!view) return nullptr;
    for (QWidget *w = view->nextInFocusChain(); w && w != view; w = w->nextInFocusChain())
        if (view->isAncestorOf(w) && heirable(w)) return w;
    // The chain may leave the view and come back: any control of it, in the order of making.
    for (QWidget *w : view->findChildren<QWidget *>())
        if (heirable(w)) return w;
    return view->focusPolicy() != Qt::NoFocus && view->isVisible() && view->isEnabled() ? view : nullptr;
}

namespace {
constexpr const char *kTypingControl = "typingControl";

bool isTypingControl(const QWidget *w) {
    return w->property(kTypingControl).toBool() && w->isVisible() && w->isEnabled() && !w->isWindow();
}

QWidget *markedIn(QWidget *view) {
    for (QWidget *w : view->findChildren<QWidget *>())
        if (isTypingControl(w)) return w;
    return nullptr;
}

// A view shown in place of the focus's screen before its typing control was ready (a composer
// made or enabled once the conversation is read): the control takes the focus when it shows or
// turns enabled, as long as the user has not pressed a key or a button since and the focus is
// still on that view.
class TypingClaim final : public QObject {
public:
    static TypingClaim &instance() {
        static auto *claim = [] {
            auto *made = new TypingClaim;
            made->setParent(qApp);
            qApp->installEventFilter(made);
            return made;
        }();
        return *claim;
    }
    void claim(QWidget *view) { _view = view; }
    void drop() { _view = nullptr; }

protected:
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        if (!_view) return false;
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::MouseButtonPress:
                drop();
                break;
            case QEvent::FocusIn:
                // A page's Back or a list's Hide list handed the keys by the toolkit (the next in
                // the Tab order after the control that went): the content takes them once there.
                if (watched->isWidgetType() &&
                    (handedNoKeys(static_cast<QWidget *>(watched)) || standIn(static_cast<QWidget *>(watched))))
                    claimContent();
                break;
            case QEvent::Show:
                if (watched->isWidgetType() && !watched->property(kTypingControl).toBool()) {
                    // Content that comes after the page showed, while its Back or the page's own
                    // frame holds the keys.
                    if (standIn(QApplication::focusWidget())) claimContent();
                    break;
                }
                [[fallthrough]];
            case QEvent::EnabledChange:
                if (watched->isWidgetType() && watched->property(kTypingControl).toBool()) {
                    QPointer<QWidget> control = static_cast<QWidget *>(watched);
                    QPointer<QWidget> view = _view;
                    // Once the show is over: the control is laid out, and may still be disabled then.
                    QTimer::singleShot(0, this, [this, control, view] {
                        if (!control || !view || _view != view.data() || !view->isAncestorOf(control) ||
                            !isTypingControl(control))
                            return;
                        QWidget *focused = QApplication::focusWidget();
                        if (focused && !within(focused, view)) return;
                        drop();
                        control->setFocus(Qt::OtherFocusReason);
                    });
                }
                break;
            default:
                break;
        }
        return false;
    }

private:
    // Once the events in hand are over: the claimed view's first control that does not leave it
    // takes the keys from its Back.
    void claimContent() {
        if (_contentPending) return;
        _contentPending = true;
        QPointer<QWidget> view = _view;
        QTimer::singleShot(0, this, [this, view] {
            _contentPending = false;
            if (!view || _view != view.data() || !standIn(QApplication::focusWidget())) return;
            QWidget *content = firstControlIn(view);
            if (content && content != view.data()) content->setFocus(Qt::OtherFocusReason);
        });
    }

    // What holds the keys for the claimed view until its content comes: its Back (or a list's Hide
    // list), or the view itself, given them by the toolkit though it is no Tab stop (a stack's
    // page shown with nothing to focus in it yet).
    bool standIn(const QWidget *focused) const {
        if (!focused || !_view) return false;
        if (focused == _view.data()) return !(focused->focusPolicy() & Qt::TabFocus);
        return handedNoKeys(focused) && _view->isAncestorOf(focused);
    }

    QPointer<QWidget> _view;
    bool _contentPending = false;
};
}  // namespace

void markTypingControl(QWidget *control) {
    if (control) control->setProperty(kTypingControl, true);
}

QWidget *typingControlIn(QWidget *view) {
    if (!view || !view->isVisible()) return nullptr;
    if (QWidget *marked = markedIn(view)) return marked;
    // Not where the focus of the screen that went was handed on to (the control nearest to it).
    return firstControlIn(view);
}

bool focusWithinOrLost(const QWidget *area) {
    const QWidget *focused = QApplication::focusWidget();
    return !focused || (area && within(focused, area));
}

void focusShownView(QWidget *view) {
    TypingClaim &claim = TypingClaim::instance();
    claim.drop();
    if (!view || !view->isVisible()) return;
    QWidget *target = typingControlIn(view);
    if (target && target != QApplication::focusWidget()) target->setFocus(Qt::OtherFocusReason);
    // Its typing control, when it comes, takes the focus from the stand-in given it now.
    if (!markedIn(view)) claim.claim(view);
}

QWidget *focusAfterClose(const QList<QWidget *> &shown, QWidget *opener, bool orFirstControl) {
    for (QWidget *view : shown)
        if (view && view->isVisible())
            if (QWidget *marked = markedIn(view); marked && marked->isVisible() && marked->isEnabled()) return marked;
    if (opener && opener->isVisible() && opener->isEnabled() && opener->focusPolicy() != Qt::NoFocus &&
        !handedNoKeys(opener)) {
        for (QWidget *view : shown)
            if (view && within(opener, view)) return opener;
        // Nothing named as shown (a sheet over its siblings): the opener on the same window.
        if (shown.isEmpty()) return opener;
    }
    if (!orFirstControl) return nullptr;
    for (QWidget *view : shown)
        if (QWidget *first = view && view->isVisible() ? firstControlIn(view) : nullptr) return first;
    return nullptr;
}

QWidget *focusHeirOf(QWidget *hidden, const QWidget *focused) {
    const QPoint from = hidden->mapTo(hidden->window(), hidden->rect().center());
    const QString like = focused ? QString::fromLatin1(focused->metaObject()->className()) : QString();
    for (QWidget *level = hidden->parentWidget(); level; level = level->parentWidget()) {
        if (QWidget *best = nearestIn(level, from, hidden, like)) return best;
        if (level->isWindow()) break;
        // A screen that takes the focus itself holds it while its content is built again, rather
        // than letting it out to the window's navigation until the content is back.
        if (level->focusPolicy() != Qt::NoFocus && level->isVisible() && level->isEnabled()) return level;
    }
    return nullptr;
}

FocusPlace focusPlaceIn(QWidget *screen) {
    QWidget *focused = QApplication::focusWidget();
    if (!screen || !focused || focused == screen || !screen->isAncestorOf(focused)) return {};
    FocusPlace place;
    place.className = QString::fromLatin1(focused->metaObject()->className());
    place.at = focused->mapTo(focused->window(), focused->rect().center());
    for (QWidget *w = focused; w && w != screen; w = w->parentWidget()) {
        if (!w->objectName().isEmpty()) place.names.prepend(w->objectName());
    }
    return place;
}

QWidget *controlAt(QWidget *screen, const FocusPlace &place) {
    if (!screen || place.isEmpty()) return nullptr;
    // Down the names as far as shown parts have them.
    QWidget *part = screen;
    int matched = 0;
    for (const QString &name : place.names) {
        // The shallowest shown one: a part's own, before one of the same name deeper in it.
        QWidget *next = nullptr;
        int nextDepth = 0;
        for (QWidget *w : part->findChildren<QWidget *>(name)) {
            if (!w->isVisible()) continue;
            int depth = 0;
            for (QWidget *a = w->parentWidget(); a && a != part; a = a->parentWidget()) ++depth;
            if (!next || depth < nextDepth) {
                next = w;
                nextDepth = depth;
            }
        }
        if (!next) break;
        part = next;
        ++matched;
    }
    const bool same = matched == place.names.size() && !place.names.isEmpty() &&
                      QLatin1String(part->metaObject()->className()) == place.className;
    if (same && focusable(part)) return part;
    // The control itself had no name: the one of its class nearest to where it was.
    return nearestIn(part, place.at, nullptr, place.className);
}

void FocusReturn::take() {
    QWidget *focused = QApplication::focusWidget();
    _control = focused;
    _window = focused ? focused->window() : nullptr;
    _place = _window ? focusPlaceIn(_window) : FocusPlace{};
}

namespace {
// The last few controls that took the focus, newest last, each with its place when it took it.
class FocusHistory final : public QObject {
public:
    static FocusHistory &instance() {
        static auto *history = new FocusHistory(qApp);
        return *history;
    }
    const QList<FocusReturn> &entries() const { return _entries; }

private:
    explicit FocusHistory(QObject *parent) : QObject(parent) {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            // None: the window went inactive, its focus stays where it was. Moved on already
            // (by the control's own focus-in): the later move was kept first.
            if (!now || now != QApplication::focusWidget()) return;
            FocusReturn entry;
            entry.take();
            _entries.append(entry);
            if (_entries.size() > kKept) _entries.removeFirst();
        });
    }
    static constexpr int kKept = 8;
    QList<FocusReturn> _entries;
};
}  // namespace

void FocusReturn::keepHistory() { FocusHistory::instance(); }

void FocusReturn::takeBefore(const QWidget *area) {
    *this = {};
    QWidget *focused = QApplication::focusWidget();
    if (!focused) return;
    if (!area || !within(focused, area)) {
        take();
        return;
    }
    const QList<FocusReturn> &entries = FocusHistory::instance().entries();
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        // One gone since (its screen built again) is found again by its place.
        if (it->_control && within(it->_control, area)) continue;
        if (!it->_control && !it->_window) continue;
        *this = *it;
        return;
    }
}

QWidget *FocusReturn::control() const {
    if (_control) return _control->isVisible() ? _control.data() : nullptr;
    // A window going (its children deleted one by one) is searched no more.
    if (!_window || !_window->isVisible() || _place.isEmpty()) return nullptr;
    // The same named control, else the one nearest to its place in the part still shown.
    return controlAt(_window, _place);
}

void keepFocusOnTheScreen() {
    FocusReturn::keepHistory();
    static HiddenFocusKeeper *keeper = [] {
        auto *k = new HiddenFocusKeeper(qApp);
        qApp->installEventFilter(k);
        return k;
    }();
    Q_UNUSED(keeper);
}

}  // namespace vantery
