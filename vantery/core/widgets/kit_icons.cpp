#include "vantery/core/widgets/kit_icons.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <QtWidgets/QLabel>
#include <utility>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"

namespace vantery {

namespace {

QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF &p : points) {
        if (first) path.moveTo(p);
        else path.lineTo(p);
        first = false;
    }
    return path;
}

// The stroked lines of a glyph on its 24-unit grid, and any filled dots.
struct GlyphShape {
    QPainterPath lines;
    QPainterPath dots;
};

GlyphShape shapeOf(KitGlyph glyph) {
    GlyphShape s;
    switch (glyph) {
        case KitGlyph::back:
            s.lines = polyline({{19, 12}, {5, 12}});
            s.lines.addPath(polyline({{11, 6}, {5, 12}, {11, 18}}));
            break;
        case KitGlyph::close:
            s.lines = polyline({{6, 6}, {18, 18}});
            s.lines.addPath(polyline({{18, 6}, {6, 18}}));
            break;
        case KitGlyph::check: s.lines = polyline({{5, 12.5}, {10, 17.5}, {19, 7}}); break;
        case KitGlyph::lock:
            s.lines.addRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
            s.lines.moveTo(8, 11);
            s.lines.lineTo(8, 8);
            s.lines.arcTo(QRectF(8, 4, 8, 8), 180, -180);
            s.lines.lineTo(16, 11);
            s.dots.addEllipse(QPointF(12, 16), 1.2, 1.2);
            break;
        case KitGlyph::warning: {
            QPainterPath triangle = polyline({{12, 3.5}, {21.5, 20}, {2.5, 20}});
            triangle.closeSubpath();
            s.lines = triangle;
            s.lines.addPath(polyline({{12, 9.5}, {12, 14}}));
            s.dots.addEllipse(QPointF(12, 17), 1.1, 1.1);
            break;
        }
        case KitGlyph::offline: {
            QPainterPath cloud;
            cloud.addEllipse(QRectF(3, 10, 8, 8));
            QPainterPath top;
            top.addEllipse(QRectF(7, 5, 10, 10));
            QPainterPath right;
            right.addEllipse(QRectF(13, 10, 8, 8));
            QPainterPath base;
            base.addRect(QRectF(7, 12, 10, 6));
            s.lines = cloud.united(top).united(right).united(base).simplified();
            s.lines.addPath(polyline({{3, 3}, {21, 21}}));
            break;
        }
        case KitGlyph::refresh:
            s.lines.arcMoveTo(QRectF(5, 5, 14, 14), 60);
            s.lines.arcTo(QRectF(5, 5, 14, 14), 60, 290);
            s.lines.addPath(polyline({{15.5, 3.5}, {15.5, 6.9}, {12.1, 6.9}}));
            break;
        case KitGlyph::upload:
            s.lines = polyline({{12, 19}, {12, 5}});
            s.lines.addPath(polyline({{6, 11}, {12, 5}, {18, 11}}));
            break;
        case KitGlyph::search:
            s.lines.addEllipse(QPointF(10.5, 10.5), 6, 6);
            s.lines.addPath(polyline({{15, 15}, {20, 20}}));
            break;
        case KitGlyph::add:
            s.lines = polyline({{12, 5}, {12, 19}});
            s.lines.addPath(polyline({{5, 12}, {19, 12}}));
            break;
        case KitGlyph::send: {
            QPainterPath plane = polyline({{3, 11}, {21, 3}, {13, 21}, {11, 13}});
            plane.closeSubpath();
            s.lines = plane;
            s.lines.addPath(polyline({{11, 13}, {21, 3}}));
            break;
        }
        case KitGlyph::mail:
            s.lines.addRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
            s.lines.addPath(polyline({{3.5, 7}, {12, 13}, {20.5, 7}}));
            break;
        case KitGlyph::openInNew:
            s.lines = polyline({{11, 5}, {5, 5}, {5, 19}, {19, 19}, {19, 13}});
            s.lines.addPath(polyline({{14, 4}, {20, 4}, {20, 10}}));
            s.lines.addPath(polyline({{20, 4}, {11, 13}}));
            break;
        case KitGlyph::document: {
            QPainterPath page = polyline({{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}});
            page.closeSubpath();
            s.lines = page;
            s.lines.addPath(polyline({{14, 3}, {14, 8}, {19, 8}}));
            s.lines.addPath(polyline({{9, 13}, {16, 13}}));
            s.lines.addPath(polyline({{9, 17}, {16, 17}}));
            break;
        }
    }
    return s;
}

}  // namespace

void paintKitGlyph(QPainter &painter, const QRectF &box, KitGlyph glyph, const QColor &color) {
    const double side = qMin(box.width(), box.height());
    if (side <= 0) return;
    const double scale = side / 24.0;
    QTransform t;
    t.translate(box.center().x() - 12 * scale, box.center().y() - 12 * scale);
    t.scale(scale, scale);
    const GlyphShape shape = shapeOf(glyph);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.8 * scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(t.map(shape.lines));
    if (!shape.dots.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(t.map(shape.dots));
    }
    painter.restore();
}

QIcon kitIcon(KitGlyph glyph, const QColor &color, int size) {
    // The style's own disabled tint barely changes a grey glyph, so a disabled control would
    // look pressable; the disabled form is drawn faint instead.
    QColor faint = color;
    faint.setAlphaF(color.alphaF() * 0.38f);
    QIcon icon;
    for (const int ratio : {1, 2}) {
        for (const auto &[mode, ink] : {std::pair{QIcon::Normal, color}, std::pair{QIcon::Disabled, faint}}) {
            QPixmap pixmap(size * ratio, size * ratio);
            pixmap.fill(Qt::transparent);
            {
                QPainter p(&pixmap);
                paintKitGlyph(p, QRectF(0, 0, size * ratio, size * ratio), glyph, ink);
            }
            pixmap.setDevicePixelRatio(ratio);
            icon.addPixmap(pixmap, mode);
        }
    }
    return icon;
}

void setThemedPixmap(QLabel *label, ColorRole role, std::function<QPixmap(const QColor &, qreal dpr)> draw) {
    followTheme(label, [role, draw = std::move(draw)](QWidget *w) {
        static_cast<QLabel *>(w)->setPixmap(draw(AppTheme::resolve(w)->color(role), w->devicePixelRatioF()));
    });
}

void setThemedKitIcon(QLabel *label, KitGlyph glyph, ColorRole role, int size) {
    setThemedPixmap(label, role, [glyph, size](const QColor &color, qreal) { return kitIcon(glyph, color, size).pixmap(size, size); });
}

}  // namespace vantery
