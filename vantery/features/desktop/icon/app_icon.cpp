/*
 * Paints the icon with QPainter in 64-unit coordinates scaled to the requested size, so each size
 * comes from the same shapes. drawnAppIcon collects several sizes into a QIcon, which appIcon uses
 * as the fallback for the theme's icon.
 */
#include "vantery/features/desktop/icon/app_icon.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

namespace vantery {

QImage appIconImage(int size, bool unread) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 64-unit square, as in vantery.svg.
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x4a, 0x5b, 0xd4));
    p.drawRoundedRect(QRectF(0, 0, 64, 64), 14, 14);
    QPainterPath v;
    v.moveTo(15, 15);
    v.lineTo(25, 15);
    v.lineTo(32, 38);
    v.lineTo(39, 15);
    v.lineTo(49, 15);
    v.lineTo(37, 49);
    v.lineTo(27, 49);
    v.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(v);
    if (unread) {
        p.setPen(QPen(Qt::white, 4));
        p.setBrush(QColor(0xe0, 0x3e, 0x3e));
        // The 4-unit outline reaches 2 units beyond the ellipse, to x = 64 and y = 0, so it just
        // touches the canvas edge without being cut.
        p.drawEllipse(QRectF(36, 2, 26, 26));
    }
    // Painting has to end before the image is handed out.
    p.end();
    return image;
}

QIcon drawnAppIcon(bool unread) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(appIconImage(size, unread)));
    return icon;
}

QIcon appIcon() { return QIcon::fromTheme(QStringLiteral("vantery"), drawnAppIcon(false)); }

}  // namespace vantery
