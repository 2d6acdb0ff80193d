#pragma once

// Wraps a remote video's renderer and reports the physical pixels it occupies, at most once
// per frame, so that layer selection can receive the smallest layer that looks sharp.

#include <QtWidgets/QWidget>

#include <optional>

#include "vantery/features/calls/media/layer_selection.h"

namespace vantery::calls {

// The room's layers companion as views see it.
class LayerDemandSink {
public:
    virtual ~LayerDemandSink() = default;
    virtual void reportDemand(const QString &trackId, const void *viewKey, const TileDemand &demand) = 0;
    virtual void removeView(const QString &trackId, const void *viewKey) = 0;
};

class SimulcastLayerReporter : public QWidget {
    Q_OBJECT
public:
    SimulcastLayerReporter(LayerDemandSink *layers, QString trackId, QWidget *child, QWidget *parent = nullptr);
    ~SimulcastLayerReporter() override;

    // A new description: another companion or track withdraws the old demand first.
    void setTarget(LayerDemandSink *layers, QString trackId);
    QWidget *child() const { return _child; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool event(QEvent *event) override;

private:
    void schedule();
    void report();
    void withdraw();

    LayerDemandSink *_layers;
    QString _trackId;
    QWidget *_child;
    std::optional<QSizeF> _size;
    std::optional<TileDemand> _reported;
    LayerDemandSink *_reportedTo = nullptr;
    QString _reportedTrack;
    bool _scheduled = false;
};

// Tells its callback the new size of what it wraps after each layout in which the size
// changed, at the end of that turn; the first size is recorded, not reported.
class CaptureSizeObserver : public QWidget {
    Q_OBJECT
public:
    using ResizeFn = std::function<void(QSizeF)>;
    CaptureSizeObserver(ResizeFn onResize, QWidget *child, QWidget *parent = nullptr);
    void setCallback(ResizeFn onResize) { _onResize = std::move(onResize); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    ResizeFn _onResize;
    QWidget *_child;
    std::optional<QSizeF> _last;
};

}  // namespace vantery::calls
