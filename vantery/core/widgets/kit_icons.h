#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtCore/QRectF>

#include <functional>

#include "vantery/core/theme/color_scheme.h"

class QLabel;
class QPainter;

namespace vantery {

// The kit's plain control icons, drawn in the same thin rounded line as the section
// icons so they sit beside them without the platform style's look.
enum class KitGlyph { back, close, check, lock, warning, offline, refresh, upload, search, add, document, send, mail, openInNew };

// Paints `glyph` into `box` (a 24-unit grid scaled to the box's shorter side).
void paintKitGlyph(QPainter &painter, const QRectF &box, KitGlyph glyph, const QColor &color);
// An icon of `glyph` in `color`, drawn for `size` pixels (and sharp on high-density screens).
QIcon kitIcon(KitGlyph glyph, const QColor &color, int size = 24);
// Shows `glyph` in `label` in the colour of `role` of the theme in force at the label, drawn
// again whenever that theme changes (a pixmap drawn once keeps the old theme's colour).
void setThemedKitIcon(QLabel *label, KitGlyph glyph, ColorRole role, int size = 24);
// The same for a picture of the label's own: `draw` makes it for the colour of `role`.
void setThemedPixmap(QLabel *label, ColorRole role, std::function<QPixmap(const QColor &, qreal dpr)> draw);

}  // namespace vantery
