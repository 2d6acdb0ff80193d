#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtCore/QRectF>

class QPainter;

namespace vantery {

// The kit's plain control icons, drawn in the same thin rounded line as the section
// icons so they sit beside them without the platform style's look.
enum class KitGlyph { back, close, check, lock, warning, offline, refresh, upload, search, add, document, send, mail, openInNew };

// Paints `glyph` into `box` (a 24-unit grid scaled to the box's shorter side).
void paintKitGlyph(QPainter &painter, const QRectF &box, KitGlyph glyph, const QColor &color);
// An icon of `glyph` in `color`, drawn for `size` pixels (and sharp on high-density screens).
QIcon kitIcon(KitGlyph glyph, const QColor &color, int size = 24);

}  // namespace vantery
