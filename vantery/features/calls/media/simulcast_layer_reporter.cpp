/*
 * Two wrapper widgets turn Qt layout events into size reports. In the first, resizing, showing,
 * hiding, a screen change or a new target leads to schedule(), which queues one report() for a
 * later pass of the event loop. report() sends the demand and remembers where it went, so that
 * withdraw() can cancel exactly that. The second queues its callback with the new size.
 */
#include "vantery/features/calls/media/simulcast_layer_reporter.h"

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

namespace vantery::calls {

namespace {
// Zero margins and spacing give the child the wrapper's whole area, so the wrapper's own resize
// events measure the child.
void wrap(QWidget *self, QWidget *child) {
    auto *layout = new QVBoxLayout(self);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}
}  // namespace

SimulcastLayerReporter::SimulcastLayerReporter(LayerDemandSink *layers, QString trackId, QWidget *child, QWidget *parent)
    : QWidget(parent), _layers(layers), _trackId(std::move(trackId)), _child(child) {
    wrap(this, child);
}

SimulcastLayerReporter::~SimulcastLayerReporter() { withdraw(); }

void SimulcastLayerReporter::setTarget(LayerDemandSink *layers, QString trackId) {
    if (layers != _layers || trackId != _trackId) withdraw();
    _layers = layers;
    _trackId = std::move(trackId);
    schedule();
}

void SimulcastLayerReporter::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const QSizeF size = event->size();
    if (_size == size) return;
    _size = size;
    schedule();
}

void SimulcastLayerReporter::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    schedule();
}

void SimulcastLayerReporter::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    schedule();
}

bool SimulcastLayerReporter::event(QEvent *event) {
    // A new screen can change the pixel ratio without a resize.
    if (event->type() == QEvent::ScreenChangeInternal) schedule();
    return QWidget::event(event);
}

void SimulcastLayerReporter::schedule() {
    if (_scheduled) return;
    _scheduled = true;
    QPointer<SimulcastLayerReporter> self = this;
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            // Cleared before report(), so that a change made while reporting can queue another
            // pass.
            self->_scheduled = false;
            self->report();
        },
        Qt::QueuedConnection);
}

void SimulcastLayerReporter::report() {
    if (!_size || !_layers) return;
    const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    const TileDemand demand = TileDemand::fromLogicalSize(_size->width(), _size->height(), isVisible(), ratio);
    // withdraw() empties _reported, so after a change of target even an equal demand goes out
    // again.
    if (_reported == demand && _reportedTo == _layers && _reportedTrack == _trackId) return;
    _layers->reportDemand(_trackId, this, demand);
    _reported = demand;
    _reportedTo = _layers;
    _reportedTrack = _trackId;
}

// Uses the pair last reported to, not the current target. Clearing it makes a second call, such as
// the destructor's, do nothing.
void SimulcastLayerReporter::withdraw() {
    if (_reportedTo && !_reportedTrack.isEmpty()) _reportedTo->removeView(_reportedTrack, this);
    _reported.reset();
    _reportedTo = nullptr;
    _reportedTrack.clear();
}

CaptureSizeObserver::CaptureSizeObserver(ResizeFn onResize, QWidget *child, QWidget *parent)
    : QWidget(parent), _onResize(std::move(onResize)), _child(child) {
    wrap(this, child);
}

void CaptureSizeObserver::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const QSizeF size = event->size();
    if (_last && *_last == size) return;
    // A first size of 640x480 is just stored; a later 800x600 is delivered.
    const bool first = !_last;
    _last = size;
    if (first) return;
    QPointer<CaptureSizeObserver> self = this;
    // Delivered after layout and painting of this turn, even if the observer goes away.
    QMetaObject::invokeMethod(
        qApp,
        [self, size, held = _onResize] {
            // A living observer uses its current callback, so setCallback() still counts after
            // queueing; otherwise the copy held by the lambda runs.
            const ResizeFn &fn = self ? self->_onResize : held;
            if (fn) fn(size);
        },
        Qt::QueuedConnection);
}

}  // namespace vantery::calls
