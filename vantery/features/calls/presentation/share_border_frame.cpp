/*
 * Keeps a thin ring around another application's window on an X11 desktop while that window is
 * being shared. The channel at the bottom creates the widget on the first show() and passes calls
 * on to it; follow() then places the ring once and starts a timer that places it again on each
 * tick. place() asks the geometry source for the window's frame, and painting uses whatever
 * colours were stored last. Whether the window can be found decides both the result of follow()
 * and whether the ring is visible.
 */
#include "vantery/features/calls/presentation/share_border_frame.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QRegion>

#include "vantery/core/logging/log_safe.h"
#include "vantery/features/calls/media/screen_geometry.h"

namespace vantery::calls {

ShareBorderFrame::ShareBorderFrame(std::unique_ptr<NativeScreenGeometry> geometry)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
      _geometry(std::move(geometry)) {
    setObjectName(QStringLiteral("share-border"));
    setWindowTitle(QStringLiteral("Vantery share border"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    _follow.setInterval(33);
    connect(&_follow, &QTimer::timeout, this, [this] {
        // The timer runs on after a failed tick, so the ring comes back by itself once the window
        // can be located again.
        if (!place()) hide();
    });
}

ShareBorderFrame::~ShareBorderFrame() = default;

// Unlike a failed tick, a failure here also stops the timer: the caller gets false and nothing is
// followed.
bool ShareBorderFrame::follow(const QString &sourceId, quint32 color, quint32 outline) {
    _sourceId = sourceId;
    _color = color;
    _outline = outline;
    if (!place()) {
        _follow.stop();
        hide();
        return false;
    }
    _follow.start();
    return true;
}

void ShareBorderFrame::setColors(quint32 color, quint32 outline) {
    _color = color;
    _outline = outline;
    update();
}

void ShareBorderFrame::stop() {
    _follow.stop();
    _sourceId.clear();
    hide();
}

bool ShareBorderFrame::place() {
    if (_sourceId.isEmpty() || !_geometry) return false;
    std::optional<QRectF> frame;
    try {
        frame = _geometry->windowFrame(_sourceId);
    } catch (...) {
        logSafe(QStringLiteral("calls: the shared window's place is unknown"), std::current_exception());
        return false;
    }
    if (!frame || frame->isEmpty()) return false;
    // toAlignedRect() rounds outwards, so fractional edges stay inside the ring. A window at (100,
    // 100) of 800x600 gives a ring at (96, 96) of 808x608.
    const QRect ring = frame->toAlignedRect().adjusted(-kThickness, -kThickness, kThickness, kThickness);
    if (geometry() != ring) {
        setGeometry(ring);
        // Only the ring is a window: what lies inside stays the shared window's, also without a compositor.
        const QRegion outer(0, 0, ring.width(), ring.height());
        // In the ring's own coordinates: for a ring of 808x608 the hole starts at (4, 4) and is
        // 800x600.
        const QRegion inner(kThickness, kThickness, ring.width() - 2 * kThickness, ring.height() - 2 * kThickness);
        setMask(outer.subtracted(inner));
    }
    if (!isVisible()) show();
    // Raised on each tick, because other windows may have been stacked above since the last one.
    raise();
    return true;
}

void ShareBorderFrame::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(_color));
    p.setPen(QColor::fromRgba(_outline));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    // A one pixel pen draws a rectangle one pixel wider than its width, hence the uneven margins.
    // For a ring 808 wide the lines fall on columns 3 and 804, just outside the hole.
    p.drawRect(rect().adjusted(kThickness - 1, kThickness - 1, -kThickness, -kThickness));
}

namespace {

class X11ShareBorderChannel final : public ShareBorderChannel {
public:
    QCoro::Task<bool> show(quint32 color, quint32 outline, QString sourceId) override {
        if (!_frame) _frame = std::make_unique<ShareBorderFrame>(createNativeScreenGeometry());
        co_return _frame->follow(sourceId, color, outline);
    }
    QCoro::Task<void> setColors(quint32 color, quint32 outline) override {
        if (_frame) _frame->setColors(color, outline);
        co_return;
    }
    QCoro::Task<void> hide() override {
        if (_frame) _frame->stop();
        co_return;
    }

private:
    std::unique_ptr<ShareBorderFrame> _frame;
};

}  // namespace

std::shared_ptr<ShareBorderChannel> createDesktopShareBorderChannel() {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        return std::make_shared<X11ShareBorderChannel>();
    }
    qDebug().noquote() << "calls: no shared window frame on this platform";
    return std::make_shared<NoShareBorderChannel>();
}

}  // namespace vantery::calls
