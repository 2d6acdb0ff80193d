/*
 * Turns pointer, keyboard and screen reader input on a pane's border into callbacks, and draws the
 * border's highlight or, for a collapsed pane, a show button. Movements to the left or right pass
 * through mapDelta, so the owner receives changes of width whatever the edge and layout direction.
 * Hover, focus, activity and collapse are kept as flags, and each handler that changes one calls
 * refresh, which derives the children's look and place from them. The accessible interface at the
 * top reads the same value texts and steps through the same onStep callback.
 */
#include "vantery/features/home/presentation/pane_resize_handle.h"
#include "vantery/core/widgets/reader_gate.h"

#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <cmath>

#include "vantery/l10n/app_formats.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/width_layout.h"

namespace vantery {

namespace {

// Describes the handle as an adjustable value; increase and decrease step by 16.
class HandleAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit HandleAccessible(PaneResizeHandle *handle) : QAccessibleWidget(handle, QAccessible::Slider) {}
    PaneResizeHandle *handle() const { return static_cast<PaneResizeHandle *>(widget()); }

    // The value interface is a second base class, so its pointer differs from that of the object.
    // The static_cast makes that adjustment, which a plain void pointer would lose.
    void *interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return handle()->valueText();
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return handle()->valueText(); }
    // Only the direction of the requested value counts: a request far above the current width
    // still gives one step of 16, and the owner decides the new width. The step skips mapDelta
    // because it is already a change of width, not a movement on screen.
    void setCurrentValue(const QVariant &value) override {
        if (!readerMayActOn(this)) return;
        const double next = value.toDouble();
        const double now = handle()->isCollapsed() ? 0 : handle()->valueText().toDouble();
        if (handle()->onStep) handle()->onStep(next > now ? PaneResizeHandle::kStep : -PaneResizeHandle::kStep);
    }
    QVariant maximumValue() const override { return handle()->increasedValueText(); }
    QVariant minimumValue() const override { return handle()->decreasedValueText(); }
    QVariant minimumStepSize() const override { return PaneResizeHandle::kStep; }
};

// Asked about every object, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *handleAccessibleFactory(const QString &, QObject *object) {
    if (auto *handle = qobject_cast<PaneResizeHandle *>(object)) return new HandleAccessible(handle);
    return nullptr;
}

}  // namespace

PaneResizeHandle::PaneResizeHandle(PaneEdge edge, const QString &id, QWidget *parent)
    : QWidget(parent), _edge(edge), _id(id) {
    // The static's initialiser runs for the first handle only, so the factory is registered once
    // however many handles are made.
    static const bool installed = [] {
        QAccessible::installFactory(handleAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(id + QStringLiteral("-handle"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::SplitHCursor);
    setMouseTracking(true);
    _highlight = new QWidget(this);
    _highlight->setObjectName(id + QStringLiteral("-highlight"));
    // The bar lies over the handle; without this it would take the hover, press and drag meant for
    // the handle beneath.
    _highlight->setAttribute(Qt::WA_TransparentForMouseEvents);
    _show = new QToolButton(this);
    _show->setObjectName(id + QStringLiteral("-show"));
    _show->setFixedSize(16, 44);
    _show->setArrowType(edge == PaneEdge::end ? Qt::RightArrow : Qt::LeftArrow);
    _show->setAutoRaise(false);
    setKitLook(_show, "handle-button");
    connect(_show, &QToolButton::clicked, this, [this] {
        if (onShow) onShow();
    });
    refresh();
}

void PaneResizeHandle::setTexts(const QString &label, const QString &hint, const QString &showLabel) {
    setAccessibleName(label);
    setAccessibleDescription(hint);
    setToolTip(QString());
    _show->setToolTip(showLabel);
    _show->setAccessibleName(showLabel);
}

void PaneResizeHandle::setEdgeOffset(double offset) {
    _edgeOffset = offset;
    refresh();
}

void PaneResizeHandle::setCollapsed(bool collapsed) {
    _collapsed = collapsed;
    refresh();
}

void PaneResizeHandle::setActive(bool active) {
    _active = active;
    refresh();
}

// Left to right, a move of +10 widens an end-edge pane by 10 and narrows a start-edge one by 10.
// Right to left, the sign is turned once more, so the same move gives -10 for end and +10 for
// start.
double PaneResizeHandle::mapDelta(double dx) const {
    double d = layoutDirection() == Qt::RightToLeft ? -dx : dx;
    return _edge == PaneEdge::start ? -d : d;
}

QString PaneResizeHandle::formatted(double value) const {
    return AppFormats::of(this).number(qint64(std::llround(value)));
}

QString PaneResizeHandle::valueText() const { return _collapsed ? formatted(0) : formatted(_width); }

// From collapsed, the next larger value is the stored width, since opening the pane brings that
// back. Otherwise the step stops at the upper limit, if there is one: width 300 with a limit of
// 310 gives 310, not 316.
QString PaneResizeHandle::increasedValueText() const {
    if (_collapsed) return formatted(_width);
    double up = _width + kStep;
    if (_maxWidth) up = std::min(up, *_maxWidth);
    return formatted(up);
}

// Stops at the lower limit: width 250 with a minimum of 240 gives 240, not 234.
QString PaneResizeHandle::decreasedValueText() const { return formatted(std::max(_minWidth, _width - kStep)); }

// Hover alone gives (true, false), a faint bar; a drag marked active by the owner, or keyboard
// focus, gives (true, true).
std::pair<bool, bool> PaneResizeHandle::highlightState() const {
    // The focus shows as the bar only when the keyboard brought it: a drag's click leaves none.
    const bool ring = _focused && focusRingVisible(this);
    return {_hovered || ring || _active, _active || ring};
}

// Safe to call at any time, as it works everything out anew from the flags and the current size.
// The colour goes to the highlight's own palette, not the handle's, so changeEvent is not set off
// again by it.
void PaneResizeHandle::refresh() {
    _show->setVisible(_collapsed);
    _highlight->setVisible(!_collapsed && highlightState().first);
    // Centres the 3 px bar on the edge: offset 4 covers pixels 3 to 5. Offset 0 is held at 0 so
    // the bar does not start outside the handle.
    const int x = int(std::max(_edgeOffset - 1, 0.0));
    _highlight->setGeometry(x, 0, 3, height());
    _show->move((width() - _show->width()) / 2, (height() - _show->height()) / 2);
    QColor color = AppTheme::resolve(this)->color(ColorRole::primary);
    if (!highlightState().second) color.setAlphaF(0.6);
    QPalette p = _highlight->palette();
    p.setColor(QPalette::Window, color);
    _highlight->setPalette(p);
    _highlight->setAutoFillBackground(true);
    update();
}

void PaneResizeHandle::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Left) {
        // The arrow stands for a movement on screen, so it is mapped like a drag: Right on a
        // start-edge pane, left to right, reports -16.
        const double dx = event->key() == Qt::Key_Right ? kStep : -kStep;
        if (onStep) onStep(mapDelta(dx));
        event->accept();
        return;
    }
    const bool toggleKey =
        event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    if (onToggle && toggleKey) {
        // A held key toggles once; its repeats are still accepted, so they do not travel on to the
        // parent.
        if (!event->isAutoRepeat()) onToggle();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PaneResizeHandle::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Global coordinates keep the deltas right when the handle itself moves along with the border.
    // A set _dragX also marks a drag in progress for the move and release handlers.
    _dragX = event->globalPosition().x();
    if (onDragStart) onDragStart();
    event->accept();
}

void PaneResizeHandle::mouseMoveEvent(QMouseEvent *event) {
    // Mouse tracking delivers moves without a pressed button too; those find no _dragX and are no
    // drag.
    if (!_dragX) return QWidget::mouseMoveEvent(event);
    const double x = event->globalPosition().x();
    const double dx = x - *_dragX;
    // Each report covers only the movement since the last one: positions 100, 104, 103 give 4 and
    // then -1 before mapping. The owner has to add them up.
    _dragX = x;
    if (dx != 0 && onDragUpdate) onDragUpdate(mapDelta(dx));
}

void PaneResizeHandle::mouseReleaseEvent(QMouseEvent *event) {
    if (!_dragX) return QWidget::mouseReleaseEvent(event);
    _dragX.reset();
    if (onDragEnd) onDragEnd();
}

// Does not call the base handler, which would treat the second click as a press and start a drag.
// A collapsed pane has no width on show to reset, so the event is just consumed.
void PaneResizeHandle::mouseDoubleClickEvent(QMouseEvent *event) {
    if (!_collapsed && onReset) onReset();
    event->accept();
}

void PaneResizeHandle::enterEvent(QEnterEvent *event) {
    _hovered = true;
    refresh();
    QWidget::enterEvent(event);
}

void PaneResizeHandle::leaveEvent(QEvent *event) {
    _hovered = false;
    refresh();
    QWidget::leaveEvent(event);
}

void PaneResizeHandle::focusInEvent(QFocusEvent *event) {
    _focused = true;
    refresh();
    QWidget::focusInEvent(event);
}

void PaneResizeHandle::focusOutEvent(QFocusEvent *event) {
    _focused = false;
    refresh();
    QWidget::focusOutEvent(event);
}

void PaneResizeHandle::resizeEvent(QResizeEvent *event) {
    relayoutForWidth(this, [&] { refresh(); });
    QWidget::resizeEvent(event);
}

// The highlight's colour is a copy taken from the theme, so it has to be fetched again when the
// palette or style changes.
void PaneResizeHandle::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) refresh();
    QWidget::changeEvent(event);
}

// Draws nothing itself: what is visible are the child widgets.
void PaneResizeHandle::paintEvent(QPaintEvent *) {}

}  // namespace vantery
