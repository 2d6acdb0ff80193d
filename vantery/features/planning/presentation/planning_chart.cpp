/*
 * Draws line, guide and bar series over shared categories, with a legend, a read-out that follows
 * the pointer, and a table of the same values to switch to. PlanningChartGeometry turns data, font
 * and size into pixel positions, and both the painting and the pointer lookup go through it, so a
 * hover hits what was drawn. A pointer event becomes a category index, a changed index asks for a
 * repaint, and the paint draws the chart first and the read-out over it. The chart widget owns the
 * data; plot and legend keep pointers to it, while the table copies its texts once when it is
 * built.
 */
#include "vantery/features/planning/presentation/planning_chart.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "vantery/core/theme/app_theme.h"
#include "vantery/features/planning/domain/planning_series.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::planning {

namespace {
// The plot widget's height, the height given to the geometry and the height of the stack around
// the plot all come from here and have to agree, or the axis labels would be cut off or float.
constexpr double kPlotHeight = 220;

// fromRgba keeps the alpha of the scheme's colour, which fromRgb would drop.
QColor role(const ColorScheme &s, ColorRole r) { return QColor::fromRgba(s[r]); }

// Measuring and painting must both use this font, since the geometry reserves the axis margins
// from its text widths. A 10 point widget font gives 8.5 points.
QFont axisFont(const QWidget *w) {
    QFont f = w->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}
}  // namespace

// The search starts at 0, so no series, only missing values or only negative values all give 0.
double PlanningChartData::maxValue() const {
    double m = 0;
    for (const PlanningSeries &s : series)
        for (const auto &v : s.values)
            if (v && *v > m) m = *v;
    return m;
}

// Gives one colour per series in series order, so callers can index it by series position. A guide
// takes the muted colour and uses up no palette entry: line, guide, line gives primary, muted,
// tertiary.
QList<QColor> planningSeriesColors(const ColorScheme &scheme, const PlanningChartData &data) {
    const QList<QColor> palette{role(scheme, ColorRole::primary), role(scheme, ColorRole::tertiary),
                                role(scheme, ColorRole::secondary)};
    QList<QColor> out;
    int next = 0;
    for (const PlanningSeries &s : data.series) {
        if (s.mark == PlanningMark::guide) {
            out.append(role(scheme, ColorRole::onSurfaceVariant));
            continue;
        }
        // From the third line or bar series on, the last palette colour repeats.
        out.append(palette[std::min(next, 2)]);
        ++next;
    }
    return out;
}

// With bars, a category sits in the middle of its band: bands of 100 put index 2 at 250. Without
// bars, the first and last category lie on the plot's edges, so five labels over 400 pixels put
// index 1 at 100. A single label is centred, which also avoids dividing by zero.
double PlanningChartGeometry::x(int i) const {
    double offset;
    if (banded())
        offset = band() * (i + 0.5);
    else if (labelCount > 1)
        offset = plot.width() * i / (labelCount - 1);
    else
        offset = plot.width() / 2;
    // Right to left measures the same offset from the right edge, so callers need no mirroring of
    // their own.
    return rtl ? plot.right() - offset : plot.left() + offset;
}

// Pixel y grows downwards, so 0 lies on the bottom edge and yMax on the top: in a plot 200 high
// with yMax 100, 25 lies 50 pixels above the bottom. yMax must not be 0.
double PlanningChartGeometry::y(double v) const { return plot.bottom() - v / yMax * plot.height(); }

// Finds the category nearest to a pointer position by trying each one, which works in both
// directions and with or without bands. The 8 pixels of slack let the pointer reach the edge
// categories from just outside the plot.
std::optional<int> PlanningChartGeometry::indexAt(double dx) const {
    if (labelCount == 0 || dx < plot.left() - 8 || dx > plot.right() + 8) return std::nullopt;
    int best = 0;
    double distance = std::abs(x(0) - dx);
    for (int i = 1; i < labelCount; ++i) {
        const double d = std::abs(x(i) - dx);
        // Strictly less, so a pointer exactly between two categories stays with the lower index.
        if (d < distance) {
            distance = d;
            best = i;
        }
    }
    return best;
}

// Gives how many categories to advance per drawn label so that the widest text and an 8 pixel gap
// fit. Text 40 wide at a spacing of 10 needs 48 pixels, so every fifth label is drawn.
int PlanningChartGeometry::labelStep(double widest) const {
    if (labelCount <= 1) return 1;
    // Thousands of days share a plot of hundreds of pixels: less than a pixel apart each.
    const double spacing = banded() ? plot.width() / labelCount : plot.width() / (labelCount - 1);
    // A plot squeezed to no width has no spacing to divide by. Written as a negation, the test
    // also catches NaN. A step of labelCount leaves just the first label.
    if (!(spacing > 0)) return labelCount;
    // The clamp comes before the conversion, because a tiny spacing gives a quotient that may not
    // fit an int.
    return int(std::clamp(std::ceil((widest + 8) / spacing), 1.0, double(labelCount)));
}

// Tick texts come first because the widest of them sets the margin on the value axis side. At
// width 1000 with a widest text of 30, the plot runs from 38 to 992, or from 8 to 962 right to
// left.
PlanningChartGeometry PlanningChartGeometry::of(const PlanningChartData &data, const QFont &labelFont,
                                                Qt::LayoutDirection direction, const PlanningFormatter &format,
                                                double width, double height) {
    PlanningChartGeometry g;
    g.yMax = planningNiceMax(data.maxValue());
    const QFontMetricsF metrics(labelFont);
    double widest = 0;
    for (int i = 0; i <= 4; ++i) {
        // Five ticks at even quarters: a yMax of 100 gives 0, 25, 50, 75 and 100.
        const double tick = g.yMax * i / 4;
        g.ticks.append(tick);
        g.tickLabels.append(format(tick));
        widest = std::max(widest, metrics.horizontalAdvance(g.tickLabels.last()));
    }
    const double h = metrics.height();
    g.rtl = direction == Qt::RightToLeft;
    const double left = g.rtl ? 8 : widest + 8;
    const double right = g.rtl ? width - (widest + 8) : width - 8;
    // When the widget is narrower than its margins, the right edge is held at the left one, so the
    // plot's width becomes 0 and not negative.
    g.plot = QRectF(QPointF(left, 8), QPointF(std::max(left, right), height - h - 8));
    g.width = width;
    g.labelCount = int(data.labels.size());
    for (const PlanningSeries &s : data.series)
        if (s.mark == PlanningMark::bar) ++g.bars;
    return g;
}

// Draws each dash as a line of its own, with lengths in pixels whatever the pen's width. A length
// of 12 with dash 6 and gap 4 gives 0 to 6 and 10 to 12, the last dash cut at the end. Dash and
// gap together must be above 0, or the loop would not end.
void planningDashed(QPainter &p, QPointF a, QPointF b, double dash, double gap) {
    const QPointF delta = b - a;
    const double length = std::hypot(delta.x(), delta.y());
    // Two equal points have no direction, and the division below would be by zero.
    if (length == 0) return;
    const QPointF u = delta / length;
    for (double d = 0; d < length;) {
        const double end = std::min(d + dash, length);
        p.drawLine(a + u * d, a + u * end);
        d = end + gap;
    }
}

// Later steps cover earlier ones, so the order of the steps is the stacking order. The geometry
// must come from the same data and font, and colors must follow the series order. Pen, brush and
// font are left changed, so a caller that paints on sets its own.
void paintPlanningChart(QPainter &p, const PlanningChartGeometry &g, const PlanningChartData &data,
                        const QList<QColor> &colors, const ColorScheme &scheme, const QFont &labelFont,
                        std::optional<int> hovered) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(labelFont);
    const QFontMetricsF metrics(labelFont);
    const QColor muted = role(scheme, ColorRole::onSurfaceVariant);
    // 1. Grid and value axis.
    for (int i = 0; i < g.ticks.size(); ++i) {
        const double y = g.y(g.ticks[i]);
        p.setPen(QPen(role(scheme, ColorRole::outlineVariant), 1));
        p.drawLine(QPointF(g.plot.left(), y), QPointF(g.plot.right(), y));
        p.setPen(muted);
        const double w = metrics.horizontalAdvance(g.tickLabels[i]);
        // Tick texts end 6 pixels before the plot, or start 6 pixels after it right to left, which
        // fits the margin of the widest text plus 8.
        const double x = g.rtl ? g.plot.right() + 6 : g.plot.left() - 6 - w;
        p.drawText(QRectF(x, y - metrics.height() / 2, w + 1, metrics.height()), Qt::AlignVCenter, g.tickLabels[i]);
    }
    // 2. Category axis, thinned to fit.
    const int n = g.labelCount;
    if (n > 0) {
        // The short labels may be fewer than the categories, so the loop below checks both counts.
        const QStringList &texts = data.shortLabels ? *data.shortLabels : data.labels;
        double widest = 0;
        for (const QString &t : texts) widest = std::max(widest, metrics.horizontalAdvance(t));
        const int step = g.labelStep(widest);
        p.setPen(muted);
        for (int i = 0; i < n && i < texts.size(); i += step) {
            const double w = metrics.horizontalAdvance(texts[i]);
            // Centred under its category but kept inside the widget, so the first and last labels
            // are not cut. The inner maximum keeps the upper bound at 0 or more, as clamp needs,
            // when the text is wider than the widget.
            const double left = std::clamp(g.x(i) - w / 2, 0.0, std::max(0.0, g.width - w));
            p.drawText(QRectF(left, g.plot.bottom() + 6, w + 1, metrics.height()), Qt::AlignLeft, texts[i]);
        }
    }
    // 3. Notes.
    const QColor secondary = role(scheme, ColorRole::secondary);
    for (auto it = data.notes.cbegin(); it != data.notes.cend(); ++it) {
        // A note whose key matches no category has no place on the axis and is left out.
        if (it.key() < 0 || it.key() >= n) continue;
        const double x = g.x(it.key());
        p.setPen(QPen(secondary, 1));
        planningDashed(p, QPointF(x, g.plot.top()), QPointF(x, g.plot.bottom()), 2, 3);
        QPainterPath diamond;
        // The diamond reaches 5 pixels above the plot, within the 8 pixel top margin that the
        // geometry leaves.
        diamond.moveTo(x, g.plot.top() - 5);
        diamond.lineTo(x + 5, g.plot.top());
        diamond.lineTo(x, g.plot.top() + 5);
        diamond.lineTo(x - 5, g.plot.top());
        diamond.closeSubpath();
        p.fillPath(diamond, secondary);
    }
    // 4. Hover line.
    if (hovered && *hovered < n) {
        // Drawn before bars and lines so that the data stays on top of it.
        p.setPen(QPen(role(scheme, ColorRole::outline), 1));
        p.drawLine(QPointF(g.x(*hovered), g.plot.top()), QPointF(g.x(*hovered), g.plot.bottom()));
    }
    // 5. Bars.
    if (g.banded()) {
        // The bars of a category share 70% of its band with 2 pixels between them: a band of 40
        // with two bars gives a group of 28 and bars of 13. The minimum of 2 keeps bars visible in
        // very narrow bands, where they may then spill over the group.
        const double group = 0.7 * g.band();
        const double barWidth = std::max(2.0, (group - 2.0 * (g.bars - 1)) / g.bars);
        // Counts bar series alone, so a line or guide among them leaves no empty slot in the
        // group.
        int position = 0;
        for (int s = 0; s < data.series.size(); ++s) {
            const PlanningSeries &series = data.series[s];
            if (series.mark != PlanningMark::bar) continue;
            for (int i = 0; i < n && i < series.values.size(); ++i) {
                const auto &v = series.values[i];
                // Zero and negative values would give a bar with no height or a negative one.
                if (!v || *v <= 0) continue;
                const double lead = g.x(i) - group / 2 + position * (barWidth + 2);
                // Mirrors the slot around the category's centre. With the centre at 100, a group
                // of 28 and bars of 13, the first bar starts at 86, or at 101 right to left, where
                // it becomes the rightmost.
                const double left = g.rtl ? 2 * g.x(i) - lead - barWidth : lead;
                const QRectF bar(left, g.y(*v), barWidth, g.plot.bottom() - g.y(*v));
                QPainterPath path;
                // Half the shorter side limits the radius, so the two rounded corners never
                // overlap: a bar 2 wide gets a radius of 1.
                const double r = std::min(4.0, std::min(bar.width(), bar.height()) / 2);
                // The outline rounds the top corners and leaves the bottom ones square, so the bar
                // stands flat on the baseline.
                path.moveTo(bar.bottomLeft());
                path.lineTo(bar.left(), bar.top() + r);
                path.quadTo(bar.topLeft(), QPointF(bar.left() + r, bar.top()));
                path.lineTo(bar.right() - r, bar.top());
                path.quadTo(bar.topRight(), QPointF(bar.right(), bar.top() + r));
                path.lineTo(bar.bottomRight());
                path.closeSubpath();
                p.fillPath(path, colors.value(s));
            }
            ++position;
        }
    }
    // 6-7. Guides, then lines with their dots.
    const QColor surface = role(scheme, ColorRole::surface);
    // Guides go in a pass of their own before the lines, so a guide never covers a line whatever
    // the series order.
    for (PlanningMark pass : {PlanningMark::guide, PlanningMark::line}) {
        for (int s = 0; s < data.series.size(); ++s) {
            const PlanningSeries &series = data.series[s];
            if (series.mark != pass) continue;
            QPen pen(colors.value(s), 2);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            QList<QPointF> points;
            for (int i = 0; i < n && i < series.values.size(); ++i) {
                // A missing value adds no point but does not break the line: values at index 0 and
                // 2 with none at 1 are joined by one straight segment.
                if (!series.values[i]) continue;
                const QPointF point(g.x(i), g.y(*series.values[i]));
                if (!points.isEmpty()) {
                    if (pass == PlanningMark::guide)
                        planningDashed(p, points.last(), point, 6, 4);
                    else
                        p.drawLine(points.last(), point);
                }
                points.append(point);
            }
            // A month of daily values still gets dots; beyond 31 points they would crowd the line.
            // A series with a single point has no segment, so its dot is all that shows.
            if (pass == PlanningMark::line && points.size() <= 31) {
                p.setPen(Qt::NoPen);
                for (const QPointF &point : points) {
                    // The larger disc in the surface colour leaves a 1 pixel ring around the dot
                    // and sets it off from the line.
                    p.setBrush(surface);
                    p.drawEllipse(point, 4, 4);
                    p.setBrush(colors.value(s));
                    p.drawEllipse(point, 3, 3);
                }
                p.setBrush(Qt::NoBrush);
            }
        }
    }
}

namespace {

// The plot: paints the chart and its read-out, follows the pointer.
class PlotView : public QWidget {
public:
    // The data is not owned and must outlive the widget. The accessible description is put
    // together once here, so it tells the values as they are at construction.
    PlotView(const PlanningChartData *data, PlanningFormatter format, QString title, QWidget *parent)
        : QWidget(parent), _data(data), _format(std::move(format)) {
        setObjectName(QStringLiteral("planning-chart-plot"));
        setFixedHeight(int(kPlotHeight));
        // Without tracking, Qt sends move events only while a button is held, and hovering would
        // do nothing.
        setMouseTracking(true);
        setAccessibleName(AppLocalizations::of(parent).planningChartSemantics(title));
        setAccessibleDescription(valuesRead());
    }
    std::optional<int> hovered() const { return _hovered; }
    void clearHover() { setHovered(std::nullopt); }
    // Worked out anew on each call from the current width, font and direction, so there is no
    // cached copy to refresh after a resize.
    PlanningChartGeometry geometryNow() const {
        return PlanningChartGeometry::of(*_data, axisFont(this), layoutDirection(), _format, width(), kPlotHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const ColorScheme &scheme = AppTheme::of(this)->scheme();
        const PlanningChartGeometry g = geometryNow();
        paintPlanningChart(p, g, *_data, planningSeriesColors(scheme, *_data), scheme, axisFont(this), _hovered);
        if (_hovered && *_hovered < g.labelCount) paintReadOut(p, g, scheme);
    }
    void mouseMoveEvent(QMouseEvent *e) override { setHovered(geometryNow().indexAt(e->position().x())); }
    // A press selects too, for a pointer that lands on the plot without moving over it first.
    void mousePressEvent(QMouseEvent *e) override { setHovered(geometryNow().indexAt(e->position().x())); }
    void leaveEvent(QEvent *) override { setHovered(std::nullopt); }

private:
    // What the pointer's read-out shows, for every category at once: a reader hears the values,
    // not only the chart's title.
    QString valuesRead() const {
        // One category reads like "Day 1 — Scope: 200, Done: 0", and categories are joined by
        // semicolons. Missing values are left out, but the category itself is still named.
        QStringList categories;
        for (int i = 0; i < _data->labels.size(); ++i) {
            QStringList rows;
            for (const PlanningSeries &series : _data->series) {
                if (i < series.values.size() && series.values[i]) {
                    rows.append(series.label + QStringLiteral(": ") + _format(*series.values[i]));
                }
            }
            if (_data->notes.contains(i)) rows.append(_data->notes.value(i));
            categories.append(_data->labels[i] + QStringLiteral(" — ") + rows.join(QStringLiteral(", ")));
        }
        return categories.join(QStringLiteral("; "));
    }
    void setHovered(std::optional<int> index) {
        // Most small moves stay within one category, and returning here spares a repaint for them.
        if (index == _hovered) return;
        _hovered = index;
        update();
    }
    // Reads the hover index unchecked, so the caller must first make sure that it is set and below
    // the label count.
    void paintReadOut(QPainter &p, const PlanningChartGeometry &g, const ColorScheme &scheme) {
        const int i = *_hovered;
        const QList<QColor> colors = planningSeriesColors(scheme, *_data);
        // Rows and dots grow together, so an entry in one belongs to the same entry in the other
        // even when series without a value are skipped.
        QStringList rows;
        QList<QColor> dots;
        for (int s = 0; s < _data->series.size(); ++s) {
            const auto &values = _data->series[s].values;
            if (i < values.size() && values[i]) {
                rows.append(_data->series[s].label + QStringLiteral(": ") + _format(*values[i]));
                dots.append(colors[s]);
            }
        }
        const QFontMetricsF m(font());
        const double line = m.height() + 4;
        const bool note = _data->notes.contains(i);
        const double height = 12 + line * (1 + rows.size() + (note ? 1 : 0));
        // The card stands to the right of the hover line if its 180 pixels fit there, otherwise to
        // the left. At width 1000, x 800 puts it at 812 and x 850 puts it at 658.
        double left = g.x(i) + 12 + 180 <= g.width ? g.x(i) + 12 : g.x(i) - 12 - 180;
        // In a narrow widget neither side may fit, and the card then starts at the left edge.
        left = std::max(0.0, left);
        const QRectF card(left, g.plot.top(), 180, height);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 40));
        p.drawRoundedRect(card.translated(0, 2), 8, 8);
        p.setBrush(role(scheme, ColorRole::surfaceContainerHigh));
        p.drawRoundedRect(card, 8, 8);
        p.setFont(font());
        double y = card.top() + 6;
        p.setPen(role(scheme, ColorRole::onSurface));
        p.drawText(QRectF(card.left() + 8, y, 164, line), Qt::AlignVCenter,
                   m.elidedText(_data->labels[i], Qt::ElideRight, 164));
        y += line;
        for (int r = 0; r < rows.size(); ++r) {
            p.setPen(Qt::NoPen);
            p.setBrush(dots[r]);
            p.drawEllipse(QPointF(card.left() + 12, y + line / 2), 4, 4);
            p.setPen(role(scheme, ColorRole::onSurface));
            // The text starts at 22 to clear the dot, and 150 pixels leave 8 free at the card's
            // right edge.
            p.drawText(QRectF(card.left() + 22, y, 150, line), Qt::AlignVCenter,
                       m.elidedText(rows[r], Qt::ElideRight, 150));
            y += line;
        }
        if (note) {
            p.setPen(role(scheme, ColorRole::onSurfaceVariant));
            p.drawText(QRectF(card.left() + 8, y, 164, line), Qt::AlignVCenter,
                       m.elidedText(_data->notes.value(i), Qt::ElideRight, 164));
        }
    }
    const PlanningChartData *_data;
    PlanningFormatter _format;
    std::optional<int> _hovered;
};

// The legend: a swatch and the label of every series, wrapping.
class LegendView : public QWidget {
public:
    LegendView(const PlanningChartData *data, QWidget *parent) : QWidget(parent), _data(data) {
        setObjectName(QStringLiteral("planning-chart-legend"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override { return QSize(300, fontMetrics().height() + 8); }
    bool hasHeightForWidth() const override { return true; }
    // Measuring runs the same code as painting, without a painter, so the height asked for and the
    // rows drawn can't differ.
    int heightForWidth(int w) const override { return layout(w, nullptr); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        layout(width(), &p);
    }

private:
    // Places the entries row by row and returns the height used. With a null painter it only
    // measures. With no series it still returns the height of one row.
    int layout(int width, QPainter *p) const {
        const QFontMetrics m = fontMetrics();
        const int h = std::max(12, m.height());
        const ColorScheme &scheme = AppTheme::of(this)->scheme();
        const QList<QColor> colors = planningSeriesColors(scheme, *_data);
        int x = 0, y = 0;
        for (int s = 0; s < _data->series.size(); ++s) {
            const QString label = _data->series[s].label;
            const int w = 20 + 6 + m.horizontalAdvance(label);
            // An entry at the start of a row stays there even if it is too wide, as wrapping would
            // just leave an empty row. At width 200, a second entry of 100 starts at 116, would
            // end at 216 and so moves down.
            if (x > 0 && x + w > width) {
                x = 0;
                y += h + 4;
            }
            if (p) {
                p->setRenderHint(QPainter::Antialiasing);
                const QRectF swatch(x, y + (h - 12) / 2.0, 20, 12);
                QPen pen(colors[s], 2);
                pen.setCapStyle(Qt::RoundCap);
                p->setPen(pen);
                switch (_data->series[s].mark) {
                    case PlanningMark::line:
                        p->drawLine(QPointF(swatch.left(), swatch.center().y()),
                                    QPointF(swatch.right(), swatch.center().y()));
                        p->setBrush(colors[s]);
                        p->drawEllipse(swatch.center(), 3, 3);
                        p->setBrush(Qt::NoBrush);
                        break;
                    case PlanningMark::guide:
                        planningDashed(*p, QPointF(swatch.left(), swatch.center().y()),
                                       QPointF(swatch.right(), swatch.center().y()), 5, 3);
                        break;
                    case PlanningMark::bar:
                        p->setPen(Qt::NoPen);
                        p->setBrush(colors[s]);
                        p->drawRoundedRect(swatch.adjusted(4, 0, -4, 0), 2, 2);
                        p->setBrush(Qt::NoBrush);
                        break;
                }
                // The pen is set again for the text, because the bar swatch leaves it at none and
                // the others at the series colour.
                p->setPen(palette().color(QPalette::WindowText));
                p->drawText(QRect(x + 26, y, w - 26, h), Qt::AlignVCenter, label);
            }
            x += w + 16;
        }
        return y + h;
    }
    const PlanningChartData *_data;
};

}  // namespace

// The data is moved into the member before legend and plot get its address, so they point at the
// copy that stays. From here on the moved parameters are spent, and the body uses the members
// instead.
PlanningChart::PlanningChart(QString id, QString title, PlanningChartData data, PlanningFormatter format,
                             QWidget *parent)
    : QWidget(parent), _id(std::move(id)), _data(std::move(data)), _format(std::move(format)) {
    setObjectName(QStringLiteral("planning-chart-") + _id);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    header->addWidget(new LegendView(&_data, this), 1);
    _switch = new QToolButton(this);
    _switch->setObjectName(QStringLiteral("planning-chart-table-") + _id);
    header->addWidget(_switch);
    column->addLayout(header);
    _stack = new QStackedWidget(this);
    _plot = new PlotView(&_data, _format, title, _stack);
    _stack->addWidget(_plot);
    // The order of adding fixes the page numbers that flip() uses: 0 for the plot, 1 for the
    // table.
    _stack->addWidget(new PlanningChartTable(_data, _format, QStringLiteral("planning-table-") + _id, _stack));
    column->addWidget(_stack);
    connect(_switch, &QToolButton::clicked, this, [this] { flip(); });
    // Starting from true and flipping once brings up the chart and lets flip() set tooltip, icon
    // and height. It needs the button, plot and stack made above.
    _showTable = true;
    flip();
}

// The cast holds because the constructor stores a PlotView in this member.
std::optional<int> PlanningChart::hovered() const { return static_cast<PlotView *>(_plot)->hovered(); }

void PlanningChart::flip() {
    _showTable = !_showTable;
    // Otherwise the read-out of the last hover would still be there when the chart comes back.
    static_cast<PlotView *>(_plot)->clearHover();
    const AppLocalizations l = AppLocalizations::of(this);
    // Tooltip and icon stand for the view that the next click brings, not for the one on show.
    _switch->setToolTip(_showTable ? l.planningChartShowChart() : l.planningChartShowTable());
    _switch->setIcon(
        style()->standardIcon(_showTable ? QStyle::SP_FileDialogContentsView : QStyle::SP_FileDialogListView));
    _stack->setCurrentIndex(_showTable ? 1 : 0);
    // The stack takes the height of the page on show. The table gets 28 pixels per row for up to
    // 12 rows, plus 40, and at least 120: 2 rows give 120, 7 give 236 and 365 give 376, with the
    // rest scrolled.
    _stack->setFixedHeight(_showTable ? std::max(120, int(std::min<qsizetype>(_data.labels.size(), 12) * 28 + 40))
                                      : int(kPlotHeight));
}

// The data is read during construction and not kept, so a later change to it would not reach the
// table.
PlanningChartTable::PlanningChartTable(const PlanningChartData &data, const PlanningFormatter &format,
                                       const QString &key, QWidget *parent)
    : QWidget(parent) {
    setObjectName(key);
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _view = new QTableView(this);
    _view->setObjectName(key + QStringLiteral("-view"));
    const bool notes = !data.notes.isEmpty();
    // The notes column exists only if there is at least one note. The view is made the model's
    // parent because setModel does not take ownership.
    auto *model = new QStandardItemModel(int(data.labels.size()), int(data.series.size()) + 1 + (notes ? 1 : 0), _view);
    QStringList headers{data.axisTitle};
    for (const PlanningSeries &s : data.series) headers.append(s.label);
    if (notes) headers.append(l.planningChartNotes());
    model->setHorizontalHeaderLabels(headers);
    for (int r = 0; r < data.labels.size(); ++r) {
        model->setItem(r, 0, new QStandardItem(data.labels[r]));
        for (int s = 0; s < data.series.size(); ++s) {
            const auto &values = data.series[s].values;
            // A series shorter than the labels and a missing value both show the same placeholder
            // text, so no cell is left blank.
            auto *item =
                new QStandardItem(r < values.size() && values[r] ? format(*values[r]) : l.planningChartNoValue());
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            model->setItem(r, s + 1, item);
        }
        // value() gives an empty text for a category without a note.
        if (notes) model->setItem(r, int(data.series.size()) + 1, new QStandardItem(data.notes.value(r)));
    }
    // Standard items are editable by default, and typing in this table would change nothing but
    // the table.
    for (int r = 0; r < model->rowCount(); ++r)
        for (int c = 0; c < model->columnCount(); ++c)
            if (QStandardItem *item = model->item(r, c)) item->setEditable(false);
    _view->setModel(model);
    _view->verticalHeader()->hide();
    _view->horizontalHeader()->setStretchLastSection(true);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column->addWidget(_view);
}

}  // namespace vantery::planning
