#pragma once

#include <QtGui/QPainterPath>
#include <QtGui/QTransform>
#include <QtWidgets/QWidget>
#include <optional>
#include <stdexcept>

#include "vantery/core/theme/line_dot_glyph.h"

namespace vantery {

// A path text that uses anything outside the small subset below.
class SvgPathFormatError : public std::runtime_error {
public:
    SvgPathFormatError(const QString &source, int tokenIndex);
    const QString &source() const { return _source; }
    int tokenIndex() const { return _tokenIndex; }

private:
    QString _source;
    int _tokenIndex;
};

// Absolute M, L, H, V, A and Z commands with implicit repetition. Throws SvgPathFormatError
// ("Unsupported path command") for any other command or for numbers before a command.
QPainterPath parseSvgPath(const QString &text, bool evenOdd = false);

// The geometry of one glyph on its 24-unit grid: stroked lines and accent fills below
// and above them.
struct LineDotPaths {
    QPainterPath lines;
    std::optional<QPainterPath> under;
    std::optional<QPainterPath> over;
};

// Parsed once, on first use.
const LineDotPaths &lineDotPaths(LineDotGlyph glyph);

// Maps the 24-unit grid into `box`: scaled to its shorter side and centred.
QTransform lineDotTransform(const QSizeF &box);

// One of the app's own section icons: thin rounded lines with one part in the accent.
// Size, line colour and accent fall back to the icon size of the place (property
// "iconSize" on an ancestor, else 24), the theme's on-surface colour and the theme's
// icon accent. Never takes focus and has no accessible name.
class LineDotIcon : public QWidget {
    Q_OBJECT
public:
    explicit LineDotIcon(LineDotGlyph glyph, QWidget *parent = nullptr);

    LineDotGlyph glyph() const { return _glyph; }
    void setGlyph(LineDotGlyph glyph);
    void setIconSize(std::optional<int> size);
    void setColor(std::optional<QColor> color);
    void setAccent(std::optional<QColor> accent);

    int resolvedSize() const;
    QColor resolvedColor() const;
    QColor resolvedAccent() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    LineDotGlyph _glyph;
    std::optional<int> _size;
    std::optional<QColor> _color;
    std::optional<QColor> _accent;
};

// Paints a glyph into `box` of an existing painter (icons inside other controls).
void paintLineDot(QPainter &painter, const QRectF &box, LineDotGlyph glyph, const QColor &color, const QColor &accent);

}  // namespace vantery
