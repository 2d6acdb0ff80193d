/*
 * Turns short path strings in SVG syntax into painter paths and draws them as two-colour glyphs on
 * a 24 by 24 grid. Each glyph has stroked lines, plus optional accent fills below and above them.
 * The texts are parsed once, on first use, into a table shared by all icons, and the drawing code
 * scales those paths to whatever box it is given. The widget stores only optional overrides for
 * size and colours, and looks up whatever is unset among its ancestors, the theme or the palette
 * when it is needed.
 */
#include "vantery/core/widgets/line_dot_icon.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QPainter>
#include <array>
#include <cmath>
#include <numbers>

#include "vantery/core/theme/app_theme.h"

namespace vantery {
namespace {

// An SVG elliptical arc from `from` to `to`, as cubic curves (endpoint to centre form).
void arcTo(QPainterPath &path, QPointF from, double rx, double ry, double rotationDeg, bool large, bool sweep,
           QPointF to) {
    // Coinciding ends define no centre, so nothing is drawn. A full circle therefore needs at
    // least two arcs.
    if (from == to) return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const double phi = rotationDeg * std::numbers::pi / 180.0;
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    const double dx = (from.x() - to.x()) / 2, dy = (from.y() - to.y()) / 2;
    // Half the chord, turned into the ellipse's own axes. With the chord's midpoint as origin, the
    // arc runs from (x1, y1) to (-x1, -y1).
    const double x1 = cosPhi * dx + sinPhi * dy;
    const double y1 = -sinPhi * dx + cosPhi * dy;
    // Radii too small to reach the end point grow just enough.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // Example: radii of 1 and a chord of length 4 give lambda 4, so both radii double to 2 and the
    // arc becomes a half circle.
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After the radii have grown, the numerator is zero up to rounding. The clamp keeps a tiny
    // negative value from turning into NaN.
    double coef = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
    // Two ellipses fit the same ends and radii, and the flags pick one. From (17, 17) to (21, 13)
    // with radius 4 and both flags 0, coef is -1 and the centre is (17, 13).
    if (large == sweep) coef = -coef;
    const double cx1 = coef * rx * y1 / ry;
    const double cy1 = -coef * ry * x1 / rx;
    const double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x() + to.x()) / 2;
    const double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y() + to.y()) / 2;
    // Signed angle from u to v, between -pi and pi.
    const auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double theta1 = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // Forces the turn to match the sweep flag: positive, which is clockwise with y pointing down,
    // when it is set, and negative otherwise.
    if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
    if (sweep && delta < 0) delta += 2 * std::numbers::pi;
    // One cubic covers at most a quarter turn, which keeps the error small. The 1e-9 stops
    // rounding from splitting an exact quarter into two pieces.
    const int segments = std::max(1, int(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / segments;
    // Control point distance on the unit circle, about 0.552 for a quarter turn. It takes the sign
    // of step, so the same formulas serve both directions.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    // Maps angle t on the unit circle, shifted by (ox, oy), to path coordinates by scaling,
    // rotating and then moving to the centre.
    const auto point = [&](double t, double ox, double oy) {
        const double ex = rx * (std::cos(t) + ox), ey = ry * (std::sin(t) + oy);
        return QPointF(cx + cosPhi * ex - sinPhi * ey, cy + sinPhi * ex + cosPhi * ey);
    };
    double t = theta1;
    for (int i = 0; i < segments; ++i) {
        const double t2 = t + step;
        const QPointF c1 = point(t, -k * std::sin(t), k * std::cos(t));
        const QPointF c2 = point(t2, k * std::sin(t2), -k * std::cos(t2));
        // The last piece ends exactly on the requested point, so rounding cannot open a gap before
        // the next command.
        const QPointF end = i == segments - 1 ? to : point(t2, 0, 0);
        path.cubicTo(QPointF(c1.x(), c1.y()), QPointF(c2.x(), c2.y()), end);
        t = t2;
    }
}

// The output always uses a dot as decimal separator, and any exponent form it yields is accepted
// by the parser's number pattern.
QString num(double v) { return QString::number(v, 'g', 12); }

// A rounded rectangle as path text.
QString r(double x, double y, double w, double h, double rad) {
    // Corners sweep clockwise, matching the order in which the edges are written. The radius must
    // not exceed half the shorter side, or the straight edges would run backwards.
    const QString a = QStringLiteral("A") + num(rad) + QLatin1Char(' ') + num(rad) + QStringLiteral(" 0 0 1 ");
    return QStringLiteral("M") + num(x + rad) + QLatin1Char(' ') + num(y) + QStringLiteral("H") + num(x + w - rad) + a +
           num(x + w) + QLatin1Char(' ') + num(y + rad) + QStringLiteral("V") + num(y + h - rad) + a +
           num(x + w - rad) + QLatin1Char(' ') + num(y + h) + QStringLiteral("H") + num(x + rad) + a + num(x) +
           QLatin1Char(' ') + num(y + h - rad) + QStringLiteral("V") + num(y + rad) + a + num(x + rad) +
           QLatin1Char(' ') + num(y) + QStringLiteral("Z");
}

// A circle as path text.
QString c(double cx, double cy, double rad) {
    // Two half circles, from the leftmost point to the rightmost and back.
    const QString a = QStringLiteral("A") + num(rad) + QLatin1Char(' ') + num(rad) + QStringLiteral(" 0 1 0 ");
    return QStringLiteral("M") + num(cx - rad) + QLatin1Char(' ') + num(cy) + a + num(cx + rad) + QLatin1Char(' ') +
           num(cy) + a + num(cx - rad) + QLatin1Char(' ') + num(cy) + QStringLiteral("Z");
}

// Path texts for one glyph. An empty under or over means that the glyph lacks that layer.
struct GlyphTexts {
    QString lines;
    QString under;
    QString over;
};

GlyphTexts textsOf(LineDotGlyph glyph) {
    switch (glyph) {
        case LineDotGlyph::channels:
            // The accent corners lie on the slanted strokes: the left one runs from (10, 4) to (8,
            // 20), so at y = 9 its x is 10 - 2 * 5 / 16 = 9.375. Moving a stroke means recomputing
            // them.
            return {QStringLiteral("M10 4L8 20M16 4L14 20M4.5 9H19.5M3.5 15H18.5"),
                    QStringLiteral("M9.375 9H15.375L14.625 15H8.625Z"),
                    {}};
        case LineDotGlyph::dms:
            return {QStringLiteral("M11 17H17A4 4 0 0 0 21 13V8A4 4 0 0 0 17 4H7A4 4 0 0 0 3 8V13A4 4 0 0 0 6.5 "
                                   "16.97V20.5Z"),
                    {},
                    c(8, 10.5, 1.3) + c(12, 10.5, 1.3) + c(16, 10.5, 1.3)};
        case LineDotGlyph::work:
            // The middle bar appears in both layers, outlined and filled, so its numbers must
            // change together.
            return {r(3.25, 4, 3.75, 16, 1.5) + r(10.125, 4, 3.75, 11, 1.5) + r(17, 4, 3.75, 7, 1.5),
                    r(10.125, 4, 3.75, 11, 1.5),
                    {}};
        case LineDotGlyph::pages:
            return {QStringLiteral("M7 3H14L19 8V19A2 2 0 0 1 17 21H7A2 2 0 0 1 5 19V5A2 2 0 0 1 7 3ZM14 3V6.5A1.5 "
                                   "1.5 0 0 0 15.5 8H19M8.5 13H15.5M8.5 16.5H13"),
                    QStringLiteral("M14 3L19 8H15.5A1.5 1.5 0 0 1 14 6.5Z"),
                    {}};
        case LineDotGlyph::schedule:
            return {r(3, 5.5, 18, 15.5, 2.5) + QStringLiteral("M8 3V7.5M16 3V7.5M3 10.5H21"),
                    r(13.25, 13.5, 4.25, 4.25, 1),
                    {}};
        case LineDotGlyph::threads:
            // The connector ends at (12, 15), the middle of the card's left edge.
            return {QStringLiteral("M5 3V10A5 5 0 0 0 10 15H12") + r(12, 11, 9, 8, 3), r(12, 11, 9, 8, 3), {}};
        case LineDotGlyph::settings:
            // The horizontal strokes stop at the circles' edges: 9 - 2.25 = 6.75 and 9 + 2.25 =
            // 11.25.
            return {QStringLiteral("M4 7H6.75M11.25 7H20M4 17H12.75M17.25 17H20") + c(9, 7, 2.25) + c(15, 17, 2.25),
                    c(9, 7, 2.25),
                    {}};
    }
    return {};
}

// Glyph values must run from 0 to one less than this, since they index the path table directly.
// Raise it when adding a glyph.
constexpr int kGlyphCount = 7;

}  // namespace

// The index counts tokens, not characters.
SvgPathFormatError::SvgPathFormatError(const QString &source, int tokenIndex)
    : std::runtime_error("Unsupported path command"), _source(source), _tokenIndex(tokenIndex) {}

QPainterPath parseSvgPath(const QString &text, bool evenOdd) {
    // Characters that match neither a letter nor a number act as separators. A minus sign starts a
    // new number, so "1.5-2" gives two, but arc flags must be spaced apart because "01" reads as a
    // single number.
    static const QRegularExpression tokenPattern(QStringLiteral(R"([A-Za-z]|-?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)"));
    QStringList tokens;
    for (auto it = tokenPattern.globalMatch(text); it.hasNext();) tokens << it.next().captured(0);

    QPainterPath path;
    path.setFillRule(evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    QChar command;
    QPointF current(0, 0);
    int i = 0;
    const auto number = [&]() -> double {
        // A number never ends in a letter, even with an exponent, so the last character is enough
        // to recognise a command.
        if (i >= tokens.size() || tokens[i].at(tokens[i].size() - 1).isLetter()) throw SvgPathFormatError(text, i);
        return tokens[i++].toDouble();
    };
    while (i < tokens.size()) {
        const QString &token = tokens[i];
        if (token.size() == 1 && token[0].isLetter()) {
            command = token[0];
            ++i;
            // Clearing the command makes a number straight after Z an error.
            if (command == QLatin1Char('Z')) {
                path.closeSubpath();
                command = QChar();
                continue;
            }
            // Only these absolute commands are accepted; lowercase relative ones throw. The index
            // steps back because i has already moved past the letter.
            if (QStringLiteral("MLHVA").indexOf(command) < 0) throw SvgPathFormatError(text, i - 1);
            continue;
        }
        if (command.isNull()) throw SvgPathFormatError(text, i);
        // Remembers where the argument group starts, so an error inside it is reported there and
        // not at the argument that was lacking.
        const int at = i;
        try {
            switch (command.unicode()) {
                case 'M': {
                    const double x = number(), y = number();
                    current = QPointF(x, y);
                    path.moveTo(current);
                    // Further pairs after a move are lines, as in SVG: "M1 2 3 4" moves to (1, 2)
                    // and draws to (3, 4).
                    command = QLatin1Char('L');
                    break;
                }
                case 'L': {
                    const double x = number(), y = number();
                    current = QPointF(x, y);
                    path.lineTo(current);
                    break;
                }
                case 'H':
                    current.setX(number());
                    path.lineTo(current);
                    break;
                case 'V':
                    current.setY(number());
                    path.lineTo(current);
                    break;
                case 'A': {
                    // Separate declarators are evaluated left to right. As arguments of one call,
                    // these reads could happen in any order.
                    const double rx = number(), ry = number(), rotation = number(), large = number(), sweep = number(),
                                 x = number(), y = number();
                    const QPointF to(x, y);
                    arcTo(path, current, rx, ry, rotation, large != 0, sweep != 0, to);
                    current = to;
                    break;
                }
            }
        } catch (const SvgPathFormatError &) {
            throw SvgPathFormatError(text, at);
        }
    }
    return path;
}

const LineDotPaths &lineDotPaths(LineDotGlyph glyph) {
    // Built on the first call, with initialisation guarded by the language against concurrent
    // callers. A bad text in any glyph throws here, whichever glyph was asked for. The returned
    // reference stays valid until static destruction.
    static const std::array<LineDotPaths, kGlyphCount> paths = [] {
        std::array<LineDotPaths, kGlyphCount> all;
        for (int g = 0; g < kGlyphCount; ++g) {
            const GlyphTexts texts = textsOf(static_cast<LineDotGlyph>(g));
            all[g].lines = parseSvgPath(texts.lines);
            if (!texts.under.isEmpty()) all[g].under = parseSvgPath(texts.under, true);
            if (!texts.over.isEmpty()) all[g].over = parseSvgPath(texts.over, true);
        }
        return all;
    }();
    return paths[static_cast<int>(glyph)];
}

QTransform lineDotTransform(const QSizeF &box) {
    // The shorter side sets the scale and the rest is split evenly. A 48 by 30 box gives a scale
    // of 1.25 and a shift of (9, 0).
    const double s = std::min(box.width(), box.height()) / 24.0;
    QTransform t;
    // Must come before scale, so that the shift is in box units and is not scaled itself.
    t.translate((box.width() - 24 * s) / 2, (box.height() - 24 * s) / 2);
    t.scale(s, s);
    return t;
}

void paintLineDot(QPainter &painter, const QRectF &box, LineDotGlyph glyph, const QColor &color, const QColor &accent) {
    const LineDotPaths &paths = lineDotPaths(glyph);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // Combines with the painter's current transform, keeping the move to the box corner and
    // anything the caller had set.
    painter.setTransform(lineDotTransform(box.size()), true);
    if (paths.under) painter.fillPath(*paths.under, accent);
    // The width is in grid units and scales with the glyph: 3.5 in a 48 by 48 box.
    QPen pen(color, 1.75, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.strokePath(paths.lines, pen);
    if (paths.over) painter.fillPath(*paths.over, accent);
    painter.restore();
}

LineDotIcon::LineDotIcon(LineDotGlyph glyph, QWidget *parent) : QWidget(parent), _glyph(glyph) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QString());
    // A fixed policy makes layouts hold the widget at its size hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LineDotIcon::setGlyph(LineDotGlyph glyph) {
    if (glyph == _glyph) return;
    _glyph = glyph;
    update();
}

void LineDotIcon::setIconSize(std::optional<int> size) {
    _size = size;
    // The size hint depends on this value, so layouts must ask again; a repaint alone would keep
    // the old size.
    updateGeometry();
    update();
}

void LineDotIcon::setColor(std::optional<QColor> color) {
    if (color == _color) return;
    _color = color;
    update();
}

void LineDotIcon::setAccent(std::optional<QColor> accent) {
    if (accent == _accent) return;
    _accent = accent;
    update();
}

// An explicit size wins, then the nearest ancestor with an "iconSize" property, then the grid's
// own 24. Nothing is cached.
int LineDotIcon::resolvedSize() const {
    if (_size) return *_size;
    for (const QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        const QVariant ambient = w->property("iconSize");
        if (ambient.isValid()) return ambient.toInt();
    }
    return 24;
}

QColor LineDotIcon::resolvedColor() const {
    if (_color) return *_color;
    const ThemePtr theme = AppTheme::of(this);
    // Without a theme, the widget's palette supplies the text colour.
    return theme ? theme->color(ColorRole::onSurface) : palette().color(QPalette::WindowText);
}

QColor LineDotIcon::resolvedAccent() const {
    return _accent ? *_accent : QColor::fromRgba(AppTheme::iconAccentOf(this));
}

QSize LineDotIcon::sizeHint() const { return QSize(resolvedSize(), resolvedSize()); }

void LineDotIcon::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // Fits the glyph to the actual widget rectangle, not to the resolved size. Colours are looked
    // up on every paint, so a theme change shows at the next repaint.
    paintLineDot(painter, QRectF(rect()), _glyph, resolvedColor(), resolvedAccent());
}

}  // namespace vantery
