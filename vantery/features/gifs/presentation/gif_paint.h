#pragma once

// Small glyphs the GIF views draw themselves (a line style matching the kit's icons).

#include <QtCore/QRectF>
#include <QtGui/QColor>

class QPainter;

namespace vantery::gifs {

enum class GifGlyph { brokenImage, star, starOutline, hourglass, cloudOff, error, openInFull, download, search, clearAll };
void paintGifGlyph(QPainter &painter, const QRectF &box, GifGlyph glyph, const QColor &color);

}  // namespace vantery::gifs
