/*
 * Wraps a panel's content in a frame with a divider and a drag handle on its left edge, and fixes
 * the frame's width. `relayout` is the one place that works out the geometry, from the window
 * width, the available width, a running drag and the stored width. Drags change `_drag` and lay
 * out again; the end of a drag, a step or a reset writes to the shared width controller, whose
 * provider the frame also listens to.
 */
#include "vantery/features/conversation/presentation/side_panel_frame.h"

#include <QtCore/QEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/conversation/application/side_panel_width.h"
#include "vantery/features/home/domain/breakpoints.h"
#include "vantery/features/home/presentation/pane_resize_handle.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

SidePanelFrame::SidePanelFrame(ProviderContainer &container, double available, QWidget *content, QWidget *parent)
    : QWidget(parent), _container(container), _available(available), _content(content) {
    setObjectName(QStringLiteral("side-panel-frame"));
    _divider = new QFrame(this);
    _divider->setObjectName(QStringLiteral("side-panel-divider"));
    _divider->setAutoFillBackground(true);
    _box = new QWidget(this);
    _box->setObjectName(QStringLiteral("side-panel"));
    auto *column = new QVBoxLayout(_box);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content);
    // A child of the frame and not of the box, so it can lie across the divider and the box's
    // edge.
    _handle = new PaneResizeHandle(PaneEdge::start, QStringLiteral("side-panel"), this);
    _handle->onDragStart = [this] { dragStart(); };
    _handle->onDragUpdate = [this](double d) { dragUpdate(d); };
    _handle->onDragEnd = [this] { dragEnd(); };
    _handle->onReset = [this] { reset(); };
    _handle->onStep = [this](double d) { step(d); };
    _sub = _container.listen<std::shared_ptr<SidePanelWidthController>>(
        sidePanelWidthProvider, [this](const auto &) { relayout(); }, false);
    // Comes last because it places the divider, box and handle, which must all exist by now.
    relayout();
}

SidePanelFrame::~SidePanelFrame() = default;

std::shared_ptr<SidePanelWidthController> SidePanelFrame::controller() const {
    return _container.read(sidePanelWidthProvider);
}

void SidePanelFrame::setAvailableWidth(double available) {
    if (available == _available) return;
    _available = available;
    relayout();
}

void SidePanelFrame::setWindowWidthOverride(std::optional<double> width) {
    _windowWidth = width;
    relayout();
}

// The override wins, then the top-level window's width, which decides between the wide and narrow
// forms.
double SidePanelFrame::windowWidth() const {
    if (_windowWidth) return *_windowWidth;
    return window() ? window()->width() : width();
}

bool SidePanelFrame::isWide() const { return Breakpoints::isWide(windowWidth()); }

void SidePanelFrame::relayout() {
    const bool wide = isWide();
    // In a narrow window the panel takes the default width: the stored width and the available
    // width are ignored and the handle is hidden.
    if (!wide) {
        _max = SidePanelSizing::kDefault;
        _width = SidePanelSizing::kDefault;
    } else {
        _max = SidePanelSizing::maxWidth(_available);
        // A running drag beats the stored width, and the default fills in when nothing is stored.
        // The clamp affects only what is shown, so a stored width too large for now comes back
        // when there is room.
        const double wanted = _drag ? *_drag : controller()->state().value_or(SidePanelSizing::kDefault);
        _width = SidePanelSizing::clamp(wanted, _max);
    }
    const int w = int(std::round(_width));
    const int total = w + int(SidePanelSizing::kDivider);
    setFixedWidth(total);
    _divider->setGeometry(0, 0, 1, height());
    QPalette p = _divider->palette();
    p.setColor(QPalette::Window, AppTheme::resolve(this)->color(ColorRole::outlineVariant));
    _divider->setPalette(p);
    _box->setGeometry(1, 0, w, height());
    _handle->setVisible(wide);
    if (wide) {
        const AppLocalizations t = AppLocalizations::of(this);
        _handle->setTexts(t.messagesSidePanelResize(), t.messagesSidePanelResizeHint(), QString());
        _handle->setWidthValue(_width);
        _handle->setLimits(SidePanelSizing::kMin, _max);
        _handle->setActive(_drag.has_value());
        _handle->setGeometry(0, 0, 8, height());
        // The 8 px handle overlaps the divider and the start of the box, so it must be on top to
        // get the mouse there.
        _handle->raise();
    }
}

void SidePanelFrame::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The divider, box and handle sit in no layout and take their heights from `height()`, so a
    // resize has to place them again.
    relayoutForWidth(this, [&] { relayout(); });
}

bool SidePanelFrame::event(QEvent *event) {
    // Either event can mean another top-level window, and with it another answer from `isWide`.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) relayout();
    return QWidget::event(event);
}

void SidePanelFrame::dragStart() {
    // Starts from the width on screen, not the stored one, so the panel does not jump when a drag
    // begins.
    _drag = _width;
    relayout();
}

void SidePanelFrame::dragUpdate(double delta) {
    // The sum is left unclamped so the edge stays with the pointer. If the maximum were 500, a
    // drag from 480 by 60 gives 540 and shows 500; moving back 30 gives 510 and still shows 500.
    _drag = _drag.value_or(_width) + delta;
    relayout();
}

void SidePanelFrame::dragEnd() {
    if (!_drag) return;
    const double clamped = SidePanelSizing::clamp(*_drag, _max);
    _width = clamped;
    // Ended before the width is stored, because a `relayout` set off by the store would still use
    // the drag. The store in turn comes before the last `relayout`, which reads it.
    _drag.reset();
    keep(SidePanelSizing::widthToKeep(clamped));
    relayout();
}

void SidePanelFrame::step(double delta) {
    // Counts from the current width and stays within the same limits as a drag.
    _width = SidePanelSizing::clamp(_width + delta, _max);
    keep(SidePanelSizing::widthToKeep(_width));
}

// Storing no value makes `relayout` fall back to the default width.
void SidePanelFrame::reset() { keep(std::nullopt); }

void SidePanelFrame::keep(std::optional<double> value) {
    auto setting = controller()->set(value);
    Q_UNUSED(setting);
}

}  // namespace vantery
