#include "vantery/core/widgets/covering_view.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <utility>

#include "vantery/core/widgets/focus_order.h"

namespace vantery {

namespace {

constexpr char kCoverGuard[] = "vanteryCoverGuard";
// How many shown covers hold a widget hidden, and disabled: covers open over one another, and
// the one that goes first must not give back what another still covers.
constexpr char kHiddenBy[] = "vanteryCoverHiddenBy";
constexpr char kDisabledBy[] = "vanteryCoverDisabledBy";

// Takes `w` out of reach for one more cover; false when its owner had already put it away
// (hidden, or disabled), which it then keeps.
bool holdUnder(QWidget *w, CoverKind kind) {
    const char *key = kind == CoverKind::hides ? kHiddenBy : kDisabledBy;
    const int holds = w->property(key).toInt();
    if (holds == 0) {
        if (kind == CoverKind::hides) {
            if (w->isHidden()) return false;
            w->hide();
        } else {
            if (w->testAttribute(Qt::WA_ForceDisabled)) return false;
            w->setEnabled(false);
        }
    }
    w->setProperty(key, holds + 1);
    return true;
}

// Gives `w` back once the last cover that holds it has gone.
void releaseUnder(QWidget *w, CoverKind kind) {
    const char *key = kind == CoverKind::hides ? kHiddenBy : kDisabledBy;
    const int holds = std::max(0, w->property(key).toInt() - 1);
    w->setProperty(key, holds == 0 ? QVariant() : QVariant(holds));
    if (holds > 0) return;
    if (kind == CoverKind::hides)
        w->show();
    else
        w->setEnabled(true);
}

bool holdsFocus(const QWidget *w) {
    const QWidget *focused = QApplication::focusWidget();
    return focused && (focused == w || w->isAncestorOf(focused));
}

bool takesFocusNow(const QWidget *w) {
    return w && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
}

// The widgets stacked under `cover` among its siblings that it overlaps (holds whole, when `whole`).
QList<QWidget *> siblingsUnder(QWidget *cover, bool whole) {
    QList<QWidget *> under;
    QWidget *parent = cover->parentWidget();
    if (!parent) return under;
    const QRect area = cover->geometry();
    for (QObject *child : parent->children()) {
        if (child == cover) break;  // the rest lie above it
        if (!child->isWidgetType()) continue;
        auto *w = static_cast<QWidget *>(child);
        if (w->isWindow() || w->testAttribute(Qt::WA_TransparentForMouseEvents)) continue;
        const QRect r = w->geometry();
        if (r.isEmpty() || !(whole ? area.contains(r) : area.intersects(r))) continue;
        under << w;
    }
    return under;
}

class CoverGuard final : public QObject {
public:
    CoverGuard(QWidget *cover, CoverOptions options) : QObject(cover), _cover(cover), _options(std::move(options)) {
        cover->installEventFilter(this);
        if (cover->isVisible()) coverNow();
    }
    ~CoverGuard() override { uncover(false); }

    void setOptions(CoverOptions options) { _options = std::move(options); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != _cover) return false;
        if (event->type() == QEvent::Show) {
            coverNow();
        } else if ((event->type() == QEvent::Hide && _cover->isHidden()) || event->type() == QEvent::DeferredDelete) {
            // Put away itself (not with a screen that holds it), or going while still shown (a
            // back action's deleteLater): what it covered comes back, and the focus with it.
            uncover(true);
        }
        return false;
    }

private:
    void coverNow() {
        const QList<QWidget *> wanted =
            _options.covered ? _options.covered() : siblingsUnder(_cover, _options.kind == CoverKind::hides);
        // A field of the view may have taken the focus as the view was made, before it showed.
        if (!_active) _focusBefore.takeBefore(_cover);
        // Asked before what it covers goes: hiding the focused control moves the focus on by
        // itself, maybe into the view's first control, and the view's own choice must still win.
        const bool focusWasInside = holdsFocus(_cover);
        _active = true;
        for (QWidget *w : wanted) {
            if (!w || w == _cover || w->isAncestorOf(_cover) || _cover->isAncestorOf(w)) continue;
            bool known = false;
            for (const Held &c : std::as_const(_covered)) known = known || c.widget == w;
            if (known) continue;
            // One its owner hid or disabled stays so once uncovered.
            if (!holdUnder(w, _options.kind)) continue;
            _covered << Held{w, _options.kind};
        }
        if (focusWasInside) return;
        QWidget *target = _options.focus ? _options.focus() : nullptr;
        if (!takesFocusNow(target)) target = firstControl();
        // A view with nothing to take the keys but its Back holds them itself once it is built,
        // unless it gave the focus away itself: left alone, the focus would move on to a control
        // outside it, and typing would go there.
        if (target) {
            target->setFocus(Qt::OtherFocusReason);
            return;
        }
        QTimer::singleShot(0, this, [this] {
            if (_active && _cover && !holdsFocus(_cover)) _cover->setFocus(Qt::OtherFocusReason);
        });
    }

    QWidget *firstControl() const { return firstControlIn(_cover); }

    void uncover(bool giveFocusBack) {
        if (!_active) return;
        _active = false;
        const bool focusInside = !QApplication::focusWidget() || (_cover && holdsFocus(_cover));
        const QList<Held> covered = std::exchange(_covered, {});
        QList<QWidget *> shown;
        for (const Held &held : covered) {
            if (!held.widget) continue;
            releaseUnder(held.widget, held.kind);
            shown << held.widget;
        }
        const FocusReturn opener = std::exchange(_focusBefore, {});
        if (!giveFocusBack || !focusInside) return;
        // The view shown again takes the focus where its typing goes, else the opener (or the
        // one in its place when its screen was built again meanwhile), never its Back.
        // With no opener known (the focus was already inside when it came), the control hiding
        // hands the focus on to its heir.
        QPointer<QWidget> before = opener.control();
        if (!before) return;
        if (QWidget *target = focusAfterClose(shown, before)) {
            target->setFocus(Qt::OtherFocusReason);
        } else if (takesFocusNow(before) ||
                   (before->isVisible() && before->isEnabled() && before->focusPolicy() != Qt::NoFocus)) {
            before->setFocus(Qt::OtherFocusReason);
        }
    }

    QPointer<QWidget> _cover;
    CoverOptions _options;
    bool _active = false;
    struct Held {
        QPointer<QWidget> widget;
        CoverKind kind;  // as it was taken: the options may change meanwhile
    };
    QList<Held> _covered;
    FocusReturn _focusBefore;
};

bool live(const QWidget *w) {
    if (holdsFocus(w)) return true;
    // Paint that lets the mouse through and holds nothing (a pane's gap under its handle) takes
    // no input to keep from anyone.
    const bool paintOnly = w->testAttribute(Qt::WA_TransparentForMouseEvents) && w->focusPolicy() == Qt::NoFocus &&
                           !w->findChild<QWidget *>();
    return w->isVisible() && w->isEnabled() && !paintOnly;
}

void collectLiveUnder(QWidget *parent, QList<QWidget *> &out) {
    QList<QWidget *> kids;
    for (QObject *child : parent->children())
        if (child->isWidgetType() && !static_cast<QWidget *>(child)->isWindow()) kids << static_cast<QWidget *>(child);
    for (int i = 0; i < kids.size(); ++i) {
        QWidget *w = kids[i];
        if (!w->isVisible()) continue;
        bool under = false;
        for (int j = i + 1; j < kids.size() && !under; ++j) {
            const QWidget *above = kids[j];
            if (!above->isVisible() || above->testAttribute(Qt::WA_TransparentForMouseEvents)) continue;
            under = !w->geometry().isEmpty() && above->geometry().contains(w->geometry());
        }
        if (under) {
            if (live(w)) out << w;
            continue;  // what lies in it is as reachable as it is
        }
        collectLiveUnder(w, out);
    }
}

}  // namespace

void makeCover(QWidget *cover, CoverOptions options) {
    if (!cover) return;
    if (auto *guard = qobject_cast<QObject *>(cover->property(kCoverGuard).value<QObject *>())) {
        static_cast<CoverGuard *>(guard)->setOptions(std::move(options));
        return;
    }
    FocusReturn::keepHistory();
    auto *guard = new CoverGuard(cover, std::move(options));
    cover->setProperty(kCoverGuard, QVariant::fromValue<QObject *>(guard));
}

bool isCover(const QWidget *widget) { return widget && widget->property(kCoverGuard).value<QObject *>(); }

QList<QWidget *> liveUnderCovers(QWidget *root) {
    QList<QWidget *> out;
    if (root && root->window()) collectLiveUnder(root->window(), out);
    return out;
}

}  // namespace vantery
