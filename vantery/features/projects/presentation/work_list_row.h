#pragma once

// The row of every flat work list (the list tab, the backlog) in its three forms: one line whose
// cells follow the view's columns, two lines for narrower lists, and the phone card. Which cells
// the columns give, where they sit in a row of a given width, the texts a row lays out once per
// item, and its painting. Each view keeps its own cache of texts and paints its own surface,
// hover and end control around the row.

#include <QtCore/QHash>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QFont>
#include <QtGui/QPixmap>
#include <memory>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/widgets/painted_avatars.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/work/application/git_summaries.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/presentation/work_components.h"

class QPainter;
class QWidget;

namespace vantery {
class AppLocalizations;
class Theme;
}  // namespace vantery

namespace vantery::projects {

// What a row shows of an item, laid out once per item version and width.
struct WorkListRowTexts {
    QString key;
    QString title;  // elided to the title cell; the card: its title's first line
    QString titleRest;  // the card's second title line, elided
    QString estimate;
    QString due;
    QStringList cellTexts;  // one per cell column, isolated and elided (empty for the cells that paint marks)
};

class WorkListRow {
public:
    static constexpr int typeIcon = 16;
    static constexpr int statusCell = 130;
    static constexpr int priorityCell = 24;
    static constexpr int avatarCell = 28;
    static constexpr int cardIcon = 20;
    // Heights of the two-line row and of the phone card's row.
    static constexpr int twoLineHeight = 60;
    static constexpr int cardHeight = 76;

    // The cells of the one-line row, in order; then one per cell column.
    enum Cell { leading, priority, type, key, title, status, columnsFrom };

    // The view's columns: priority and type lead, the others with a cell trail. True when what
    // the rows show changed (their texts are then laid out again).
    bool setColumns(QStringList columns);
    bool setEstimateScale(work::EstimateScale scale);
    const QStringList &columns() const { return _columns; }
    const QStringList &cellColumns() const { return _cellColumns; }
    work::EstimateScale estimateScale() const { return _estimateScale; }
    // The cell of `column`, -1 without one.
    int cellOf(const QString &column) const;

    // What the cells read.
    int keyWidth = 84;
    MemberMap members;
    std::shared_ptr<PaintedAvatars> pictures;  // the members' pictures; none: their initials
    QHash<QString, QString> agentNames;  // agents' names by app id
    work::WorkActivityMap activity;
    work::GitSummaries git;
    QList<work::Sprint> sprints;
    QList<work::Release> releases;

    // The cells in a row `width` wide (between its paddings, its end control left out), with
    // `leadingWidth` for a control before the cells (the backlog's check box).
    work::WorkFitLayout cells(qreal width, qreal leadingWidth, bool rightToLeft) const;

    // The texts of `item`'s row with a title cell `titleWidth` wide in `font`; with `cells`, the
    // text cells elided to their cells in `small` (so a frame elides nothing).
    WorkListRowTexts texts(const QWidget *context, const work::WorkItemSummary &item, const QString &projectKey,
                           const work::ProjectConfig *config, qreal titleWidth, const QFont &font,
                           const work::WorkFitLayout *cells = nullptr, const QFont &small = QFont()) const;

    // Cells of a row whose cells start at `left` (content or viewport coordinates, as `top` is);
    // empty when the cell is hidden.
    QRect statusRect(const work::WorkFitLayout &cells, qreal left, int top, int height) const;
    QRect priorityRect(const work::WorkFitLayout &cells, qreal left, int top, int height) const;
    QRect assigneeRect(const work::WorkFitLayout &cells, qreal left, int top, int height) const;
    QRect gitRect(const work::WorkItemSummary &item, const work::WorkFitLayout &cells, qreal left, int top,
                  int height) const;

    // The phone card's texts: the key and the title on at most two lines, the second elided, for
    // a card in a row `width` wide.
    WorkListRowTexts cardTexts(const QWidget *context, const work::WorkItemSummary &item, const QString &projectKey,
                               const work::ProjectConfig *config, int width, const QFont &font) const;
    // The card inside a row's rectangle.
    static QRectF cardRect(const QRect &row) { return QRectF(row).adjusted(8.5, 4.5, -8.5, -4.5); }
    struct Card {
        const work::WorkItemSummary &item;
        const WorkListRowTexts &texts;
        const work::ProjectConfig *config;
        QRect row;  // the row's rectangle; the card sits inside it
        QFont font;
        bool selected = false;
        bool lifted = false;  // held by a drag: the border in the primary colour
        bool notSent = false;
        bool groupedByStatus = false;  // only the status's dot
    };
    // Paints the phone card: its surface, type, title, key, status and assignee.
    void paintCard(QPainter &p, const Theme &theme, const AppLocalizations &l, const Card &card) const;

    // The two-line row: type, key and title on the first line; status, priority, assignee, due
    // date and git chip on the second (`left` where the row's content starts, `right` where the
    // title ends).
    qreal twoLineTitleWidth(qreal left, qreal right) const { return std::max<qreal>(0, right - left - typeIcon - 6 - keyWidth - 8); }
    QRect twoLineStatusRect(qreal left, int top) const {
        return QRect(int(left) + typeIcon + 6, top + 30, statusCell - 8, 24);
    }
    void paintTwoLines(QPainter &p, const Theme &theme, const AppLocalizations &l, const work::WorkItemSummary &item,
                       const WorkListRowTexts &texts, const work::ProjectConfig *config, qreal left, qreal right, int top,
                       const QFont &font, const work::WorkDate &today) const;

    struct Paint {
        const work::WorkItemSummary &item;
        const WorkListRowTexts &texts;
        const work::ProjectConfig *config;
        const work::WorkFitLayout &cells;
        qreal left;
        int top;
        int height;
        QFont font;
        QFont small;
        work::WorkDate today;
    };
    // Paints the cells (not the row's surface).
    void paint(QPainter &p, const Theme &theme, const AppLocalizations &l, const Paint &row) const;
    // Paints the cells through `cache`: again only when `look` is not `cacheLook` (then noted),
    // else the cells painted before are copied (`width` the row's from `row.left` on).
    void paintCached(QPainter &p, const Theme &theme, const AppLocalizations &l, const Paint &row, int width,
                     QPixmap &cache, quint64 &cacheLook, quint64 look) const;
    // The assignee's avatar (an agent as the agent with its owner's disc; an empty circle for none).
    void paintAssignee(QPainter &p, const Theme &theme, const work::WorkItemSummary &item, const QRectF &square) const;

private:
    void updateCellColumns();

    QStringList _columns{QStringLiteral("type"), QStringLiteral("priority"), QStringLiteral("due_date"),
                         QStringLiteral("assignee")};
    QStringList _cellColumns{QStringLiteral("due_date"), QStringLiteral("assignee")};
    work::EstimateScale _estimateScale = work::EstimateScale::none;
};

// A due date as a row shows it (a short date), empty for none.
QString workListDueText(const QObject *context, const std::optional<work::WorkDate> &due);

}  // namespace vantery::projects
