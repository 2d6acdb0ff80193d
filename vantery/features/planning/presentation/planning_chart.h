#pragma once

// One painted chart for the three planning reports: a category axis (days or sprints), series
// drawn as lines, dashed guides or bars, notes pinned to categories, a hover read-out, and a
// switch to a table of the same values.

#include <QtCore/QMap>
#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "vantery/core/theme/color_scheme.h"

class QPainter;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace vantery::planning {

enum class PlanningMark { line, guide, bar };

struct PlanningSeries {
    QString id;
    QString label;
    QList<std::optional<double>> values;
    PlanningMark mark = PlanningMark::line;
};

struct PlanningChartData {
    QString axisTitle;
    QStringList labels;
    std::optional<QStringList> shortLabels;
    QList<PlanningSeries> series;
    QMap<int, QString> notes;
    // The largest value over every series; 0 when there is none or all are below 0.
    double maxValue() const;
};

using PlanningFormatter = std::function<QString(double)>;

// Each series' colour: primary, tertiary, then secondary for those that are no guide; guides
// take the on-surface-variant colour and do not advance the palette.
QList<QColor> planningSeriesColors(const ColorScheme &scheme, const PlanningChartData &data);

// Where everything sits for one layout of the plot.
struct PlanningChartGeometry {
    double yMax = 4;
    QList<double> ticks;
    QStringList tickLabels;
    QRectF plot;
    double width = 0;  // of the whole chart
    int labelCount = 0;
    int bars = 0;
    bool rtl = false;
    bool banded() const { return bars > 0; }
    double band() const { return labelCount > 0 ? plot.width() / labelCount : 0; }
    double x(int index) const;
    double y(double value) const;
    // None more than 8 px outside the plot or without labels; the nearest index (lowest on a tie).
    std::optional<int> indexAt(double dx) const;
    // Every how many categories a label `widest` wide is drawn, so that drawn labels keep 8 px apart.
    int labelStep(double widest) const;

    static PlanningChartGeometry of(const PlanningChartData &data, const QFont &labelFont,
                                    Qt::LayoutDirection direction, const PlanningFormatter &format, double width,
                                    double height = 220);
};

// Draws the plot: grid and value axis, category labels, notes, the hover line, bars, guides,
// lines and dots, in that order.
void paintPlanningChart(QPainter &p, const PlanningChartGeometry &g, const PlanningChartData &data,
                        const QList<QColor> &colors, const ColorScheme &scheme, const QFont &labelFont,
                        std::optional<int> hovered);
// A dashed straight line whose pattern restarts at `a`.
void planningDashed(QPainter &p, QPointF a, QPointF b, double dash, double gap);

class PlanningChartTable;

class PlanningChart : public QWidget {
public:
    PlanningChart(QString id, QString title, PlanningChartData data, PlanningFormatter format, QWidget *parent);
    const PlanningChartData &data() const { return _data; }
    bool showsTable() const { return _showTable; }
    std::optional<int> hovered() const;

private:
    void flip();
    QString _id;
    PlanningChartData _data;
    PlanningFormatter _format;
    bool _showTable = false;
    QToolButton *_switch;
    QStackedWidget *_stack;
    QWidget *_plot;
};

// The chart's values as a table: the axis title, one column per series, notes when any.
class PlanningChartTable : public QWidget {
public:
    PlanningChartTable(const PlanningChartData &data, const PlanningFormatter &format, const QString &key,
                       QWidget *parent);
    QTableView *view() const { return _view; }

private:
    QTableView *_view;
};

}  // namespace vantery::planning
