#pragma once

// The frame around a shared window on an X11 desktop: a frameless, always-on-top window that
// lets every click through, drawn as a ring around the shared window and following it about 30
// times a second. Elsewhere (Wayland, offscreen) there is no frame.

#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include <memory>

#include "vantery/features/calls/application/share_border.h"

namespace vantery::calls {

class NativeScreenGeometry;

class ShareBorderFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kThickness = 4;
    explicit ShareBorderFrame(std::unique_ptr<NativeScreenGeometry> geometry);
    ~ShareBorderFrame() override;

    // Starts following the window; false when it cannot be found.
    bool follow(const QString &sourceId, quint32 color, quint32 outline);
    void setColors(quint32 color, quint32 outline);
    void stop();
    const QString &sourceId() const { return _sourceId; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool place();

    std::unique_ptr<NativeScreenGeometry> _geometry;
    QTimer _follow;
    QString _sourceId;
    quint32 _color = kShareBorderDefaultColor;
    quint32 _outline = 0xFFFFFFFF;
};

// The frame on this desktop when it is X11, else a channel that draws nothing.
std::shared_ptr<ShareBorderChannel> createDesktopShareBorderChannel();

}  // namespace vantery::calls
