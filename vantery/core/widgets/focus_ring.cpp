#include "vantery/core/widgets/focus_ring.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/geometry_follower.h"
#include "vantery/core/widgets/handed_objects.h"
#include "vantery/core/widgets/list_focus_ring.h"
#include "vantery/core/widgets/toolkit_dialogs.h"

namespace vantery {

namespace {

constexpr const char *kOwnRing = "ownFocusRing";
constexpr int kGap = 2;
constexpr int kWidth = 2;

// Text fields show the focus as their own 2 px border (the root style sheet's).
bool ringedBySheet(const QWidget *w) {
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w) ||
           qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w) ||
           qobject_cast<const QComboBox *>(w);
}

// The ring of the control with the keyboard's focus, for every control that draws none of its
// own: 2 px around it with a 2 px gap, so it touches only what is behind the control; where
// its parent has no room around it (a list filling its pane), just inside its edge.
class RingOverlay final : public QWidget {
public:
    RingOverlay() {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("focus-ring"));
        hide();
    }

    void follow(QWidget *target) {
        if (_target == target) return place();
        delete _follower.data();
        _target = target;
        if (!target || !target->parentWidget()) {
            hide();
            return;
        }
        _follower = new Follower(target, this);
        place();
    }

    void place() {
        // Moving the ring sends its old and new parents events, and what they lay out again can
        // move its control: that placement waits until this one is over, then runs.
        if (_placing) {
            _again = true;
            return;
        }
        _placing = true;
        for (int round = 0; round < 3; ++round) {
            _again = false;
            placeOnce();
            if (!_again) break;
        }
        _placing = false;
    }

private:
    void placeOnce() {
        QWidget *target = _target;
        QWidget *parent = target ? target->parentWidget() : nullptr;
        if (!target || !parent || !target->isVisible() || target->property(kOwnRing).toBool() ||
            inToolkitDialog(target)) {
            hide();
            return;
        }
        if (parentWidget() != parent) setParent(parent);
        const int out = kGap + kWidth;
        const QRect around = target->geometry().adjusted(-out, -out, out, out);
        _inside = !parent->rect().contains(around);
        setGeometry(_inside ? target->geometry() : around);
        // The colour that stands out from what is behind the control.
        const ThemePtr theme = AppTheme::resolve(target);
        const QRgb behind = parent->palette().color(parent->backgroundRole()).rgb();
        const QRgb primary = theme->color(ColorRole::primary).rgb();
        const QRgb ink = theme->color(ColorRole::onSurface).rgb();
        _colour = AppTheme::contrast(primary, behind) >= 3.0                                  ? primary
                  : AppTheme::contrast(ink, behind) >= AppTheme::contrast(0xFFFFFFFF, behind) ? ink
                                                                                              : 0xFFFFFFFF;
        raise();
        show();
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgb(_colour), kWidth));
        p.setBrush(Qt::NoBrush);
        const qreal half = kWidth / 2.0;
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), _inside ? 4 : 6, _inside ? 4 : 6);
    }

private:
    // The ring moves, resizes, shows and hides with its control.
    class Follower final : public GeometryFollower {
    public:
        Follower(QWidget *target, RingOverlay *ring) : GeometryFollower(target), _ring(ring) {}

    protected:
        void measure() override {
            if (_ring) _ring->place();
        }

    private:
        QPointer<RingOverlay> _ring;
    };

    QPointer<QWidget> _target;
    QPointer<Follower> _follower;
    QRgb _colour = 0xFF000000;
    bool _inside = false;
    bool _placing = false;
    bool _again = false;
};

// A plain scroll area around controls is no Tab stop of its own: Tab goes to its first control
// (the area scrolls it into view). One with nothing to focus inside keeps its stop, to scroll by
// the keyboard.
bool holdsTabStops(const QScrollArea *area) {
    const QWidget *content = area->widget();
    if (!content || !(area->focusPolicy() & Qt::TabFocus)) return false;
    for (const QWidget *w : content->findChildren<QWidget *>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->isHidden()) return true;
    return false;
}

QScrollArea *plainScrollArea(QObject *o) { return qobject_cast<QScrollArea *>(o); }

class InputModeWatcher : public QObject {
public:
    bool keyboard = false;

    // A control that draws its own ring takes the shared one away.
    void ownRing(QWidget *widget) {
        if (widget->property(kOwnRing).toBool()) return;
        widget->setProperty(kOwnRing, true);
        if (_overlay) _overlay->place();
    }

protected:
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent *>(event)->key();
                if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Up || key == Qt::Key_Down ||
                    key == Qt::Key_Left || key == Qt::Key_Right) {
                    setKeyboard(true);
                }
                break;
            }
            case QEvent::MouseButtonPress:
            case QEvent::TouchBegin:
                setKeyboard(false);
                break;
            case QEvent::Polish:
            case QEvent::Show:
            case QEvent::LayoutRequest:
                if (QScrollArea *area = plainScrollArea(watched); area && holdsTabStops(area) && !inToolkitDialog(area))
                    area->setFocusPolicy(Qt::NoFocus);
                break;
            case QEvent::ChildPolished: {
                // A control shown inside scroll areas: they are no stops of their own any more.
                auto *child = widgetOf(static_cast<QChildEvent *>(event)->child());
                if (!child || !(child->focusPolicy() & Qt::TabFocus) || inToolkitDialog(child)) break;
                for (QWidget *p = child->parentWidget(); p; p = p->parentWidget())
                    if (QScrollArea *area = plainScrollArea(p); area && (area->focusPolicy() & Qt::TabFocus))
                        area->setFocusPolicy(Qt::NoFocus);
                break;
            }
            case QEvent::FocusIn:
                // A dialog of the toolkit's draws its own focus; the ring goes from the window behind.
                if (inToolkitDialog(watched)) {
                    ring(nullptr);
                    break;
                }
                if (QScrollArea *area = plainScrollArea(watched)) {
                    const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
                    if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && holdsTabStops(area)) {
                        area->setFocusPolicy(Qt::NoFocus);
                        // After this focus change has ended.
                        QPointer<QScrollArea> from(area);
                        const bool forward = reason == Qt::TabFocusReason;
                        QMetaObject::invokeMethod(
                            area,
                            [from, forward] {
                                if (from && from->hasFocus()) passOn(from, forward);
                            },
                            Qt::QueuedConnection);
                        break;
                    }
                }
                if (auto *widget = widgetOf(watched)) {
                    markRing(widget, keyboard);
                    styleRings(widget->window(), keyboard);
                    ring(keyboard ? widget : nullptr);
                }
                break;
            case QEvent::FocusOut:
                if (inToolkitDialog(watched)) break;
                if (auto *widget = widgetOf(watched)) {
                    markRing(widget, false);
                    if (QApplication::focusWidget() != widget) ring(nullptr);
                }
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void setKeyboard(bool on) {
        if (keyboard == on) return;
        keyboard = on;
        // The focused control repaints with or without its ring.
        if (QWidget *focus = QApplication::focusWidget(); focus && !inToolkitDialog(focus)) {
            markRing(focus, on);
            styleRings(focus->window(), on);
            ring(on ? focus : nullptr);
            focus->update();
        }
    }

    // The next (or previous) Tab stop after `from` in its window's focus chain.
    static void passOn(QWidget *from, bool forward) {
        QWidget *w = from;
        for (int guard = 0; guard < 10000; ++guard) {
            w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
            if (!w || w == from) return;
            if (w->window() == from->window() && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
                w->isVisibleTo(from->window()) && !w->focusProxy()) {
                w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return;
            }
        }
    }

    void ring(QWidget *target) {
        // A window (a menu, a popup) draws its own current entry.
        if (target && (target->isWindow() || ringedBySheet(target) || target->property(kOwnRing).toBool()))
            target = nullptr;
        if (!target && !_overlay) return;
        if (!_overlay) _overlay = new RingOverlay;
        _overlay->follow(target);
    }

    QPointer<RingOverlay> _overlay;

    // The style draws its own focus frames (buttons, check boxes) in a window that once saw a Tab,
    // for as long as it lives; they follow the last input instead, as the sheet's rings do.
    static void styleRings(QWidget *window, bool on) {
        if (!window || window->testAttribute(Qt::WA_KeyboardFocusChange) == on) return;
        window->setAttribute(Qt::WA_KeyboardFocusChange, on);
        window->update();
    }

    // The root style sheet draws the ring of a control that has this property.
    static void markRing(QWidget *widget, bool on) {
        if (widget->property("focusRing").toBool() == on) return;
        widget->setProperty("focusRing", on);
        if (!widget->testAttribute(Qt::WA_WState_Polished)) return;
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
    }
};

InputModeWatcher *watcher() {
    static InputModeWatcher *w = [] {
        auto *created = new InputModeWatcher;
        if (auto *app = QCoreApplication::instance()) {
            created->setParent(app);
            app->installEventFilter(created);
        }
        return created;
    }();
    return w;
}

}  // namespace

bool keyboardNavigating() { return watcher()->keyboard; }

void installFocusRings() { watcher(); }

bool focusRingVisible(const QWidget *widget) {
    if (!widget) return false;
    // Asking is drawing a ring of one's own.
    watcher()->ownRing(const_cast<QWidget *>(widget));
    return widget->hasFocus() && keyboardNavigating();
}

void paintListFocusRing(QAbstractItemView *view, const QRectF &rect, double radius) {
    if (!view || !focusRingVisible(view) || rect.isEmpty()) return;
    QPainter ring(view->viewport());
    paintPartFocusRing(ring, view, rect, radius);
}

void paintPartFocusRing(QPainter &painter, const QWidget *widget, const QRectF &rect, double radius) {
    if (!widget || !focusRingVisible(widget) || rect.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AppTheme::resolve(widget)->color(ColorRole::primary), kWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

}  // namespace vantery
