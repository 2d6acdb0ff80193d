/*
 * Lays out and paints the rows of a flat work list in three forms: a one-line row with cells, a
 * two-line row and a phone card. A view sets the columns, the estimate scale and the data the
 * cells read, takes positions from cells() and texts from texts() or cardTexts(), and hands both
 * to a paint method. The column list fixes the number and order of the trailing cells, so layouts
 * and texts made before it changed no longer match and have to be made again. The rect methods
 * derive hit areas from the same layout the painting uses.
 */
#include "vantery/features/projects/presentation/work_list_row.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/features/projects/presentation/work_list_cells.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

using namespace vantery::work;

// Builds the date at noon because some time zones skip midnight when the clocks change, which
// would leave QDateTime with a local time that does not exist on that day.
QString workListDueText(const QObject *context, const std::optional<WorkDate> &due) {
    if (!due) return {};
    return AppFormats::of(context).dateShort(QDateTime(QDate(due->year, due->month, due->day), QTime(12, 0)));
}

// Answers whether rows look different, not whether the list differs. Going from type, priority,
// due_date, assignee to priority, type, due_date, assignee stores the new list but returns false:
// the trailing cells are the same and both leading marks are still there. The caller keeps its
// laid out texts in that case.
bool WorkListRow::setColumns(QStringList columns) {
    if (columns == _columns) return false;
    // Copied first, since updateCellColumns() overwrites _cellColumns and the old value is needed
    // for the comparison at the end.
    const QStringList before = _cellColumns;
    const bool leadChanged = columns.contains(QStringLiteral("priority")) != _columns.contains(QStringLiteral("priority")) ||
                             columns.contains(QStringLiteral("type")) != _columns.contains(QStringLiteral("type"));
    _columns = std::move(columns);
    updateCellColumns();
    return leadChanged || before != _cellColumns;
}

// Returns true for a change of scale even when the cells stay the same, because texts() writes the
// estimate in the current scale and the old texts would be stale.
bool WorkListRow::setEstimateScale(EstimateScale scale) {
    if (scale == _estimateScale) return false;
    _estimateScale = scale;
    updateCellColumns();
    return true;
}

// Keeps the view's order and drops priority, which has a fixed leading cell, and names without a
// column width. cells() dereferences the width of each entry without a test, so a name without one
// must not get into _cellColumns.
void WorkListRow::updateCellColumns() {
    QStringList cells;
    for (const QString &column : _columns)
        if (column != QLatin1String("priority") && workListColumnWidth(column, _estimateScale != EstimateScale::none))
            cells << column;
    _cellColumns = cells;
}

// Turns a column name into an index into a WorkFitLayout. With the default columns due_date is at
// position 0 and assignee at 1, so they give cells 6 and 7, six being the value of columnsFrom.
// Callers have to test for -1 before indexing.
int WorkListRow::cellOf(const QString &column) const {
    const qsizetype i = _cellColumns.indexOf(column);
    return i < 0 ? -1 : columnsFrom + int(i);
}

WorkFitLayout WorkListRow::cells(qreal width, qreal leadingWidth, bool rightToLeft) const {
    // The leading control, priority and type when shown; then key, title (fills, at least 160)
    // and status (gives way next); then a cell per column, hidden by its drop rank.
    const bool withPriority = _columns.contains(QStringLiteral("priority"));
    const bool withType = _columns.contains(QStringLiteral("type"));
    // The order has to match the Cell enum, which indexes the result. Priority and type keep their
    // slot at width 0 when they are switched off, so the cells after them do not shift. The widths
    // include the gap after the content: 24 + 4 = 28 for priority, 16 + 6 = 22 for type and 130 +
    // 8 = 138 for status.
    QList<WorkFitCell> cells{
        WorkFitCell{leadingWidth, std::nullopt, false, 0, false},
        WorkFitCell{qreal(withPriority ? priorityCell + 4 : 0), 1, false, 0, false},
        WorkFitCell{qreal(withType ? typeIcon + 6 : 0), std::nullopt, false, 0, false},
        WorkFitCell{qreal(keyWidth + 8), std::nullopt, false, 0, false},
        WorkFitCell{0, std::nullopt, true, 160, false},
        WorkFitCell{qreal(statusCell + 8), std::nullopt, false, 0, true},
    };
    // For these cells the extra 8 is a gap before the content, unlike the leading cells. paint(),
    // gitRect() and texts() take it off again, so all of them have to change together.
    for (const QString &column : _cellColumns)
        cells.append(WorkFitCell{*workListColumnWidth(column, true) + 8, workListColumnDropRank(column), false, 0, false});
    return layoutWorkFitRow(cells, width, rightToLeft);
}

// Without a layout, as for the two-line row, the column texts stay whole and only the title is
// elided to titleWidth. The members, sprints and releases have to be set before, because the
// column texts are made from them here and not while painting.
WorkListRowTexts WorkListRow::texts(const QWidget *context, const WorkItemSummary &item, const QString &projectKey,
                                    const ProjectConfig *config, qreal titleWidth, const QFont &font,
                                    const WorkFitLayout *cells, const QFont &small) const {
    const AppLocalizations l = AppLocalizations::of(context);
    WorkListRowTexts out;
    out.key = workKeyLabelText(l, projectKey, item.number);
    // A project without an estimate scale shows no estimate.
    out.estimate = workEstimateText(l, item.estimate, _estimateScale).value_or(QString());
    out.due = workListDueText(context, item.dueDate);
    if (!_cellColumns.isEmpty()) {
        const AppFormats formats = AppFormats::of(context);
        const QFontMetrics fm(small);
        for (int c = 0; c < _cellColumns.size(); ++c) {
            const QString text = workListCellText(formats, _cellColumns[c], item, config, members, sprints, releases);
            const int cell = columnsFrom + c;
            const bool fits = cells && cell < cells->widths.size();
            // A text is appended for each column, an empty one too, so that the index in cellTexts
            // stays the index in _cellColumns by which paint() reads it. The elided width is the
            // cell's less its gap of 8, held at 0 so that a narrow cell cannot give a negative
            // width.
            out.cellTexts << (text.isEmpty() || !fits ? text
                                                      : fm.elidedText(isolatedName(text), Qt::ElideRight,
                                                                      std::max(0, int(cells->widths[cell] - 8))));
        }
    }
    out.title = QFontMetrics(font).elidedText(isolatedName(item.title, AppLocalizations::of(context).workItemUntitled()), Qt::ElideRight,
                                                                  std::max(0, int(titleWidth)));
    return out;
}

// The status cell may be squeezed by the layout. At a cell width of 5 the subtraction would give
// -3, so it is held at 0 and the empty rectangle contains no point to click.
QRect WorkListRow::statusRect(const WorkFitLayout &cells, qreal left, int top, int height) const {
    return QRect(int(left + cells.x[status]), top + (height - 24) / 2, std::max(0, int(cells.widths[status]) - 8), 24);
}

// The column is tested as well as the shown flag: a priority that is switched off still has its
// slot of width 0, and without the second test a 24 wide hit area would lie over its neighbour.
QRect WorkListRow::priorityRect(const WorkFitLayout &cells, qreal left, int top, int height) const {
    if (!cells.shown[priority] || !_columns.contains(QStringLiteral("priority"))) return {};
    return QRect(int(left + cells.x[priority]), top + (height - 24) / 2, priorityCell, 24);
}

// The area is 28 square and starts after the gap of 8. paint() puts the 22 wide avatar 3 further
// in, which leaves 3 free on either side, so the picture sits in the middle of what can be
// clicked.
QRect WorkListRow::assigneeRect(const WorkFitLayout &cells, qreal left, int top, int height) const {
    const int cell = cellOf(QStringLiteral("assignee"));
    if (cell < 0 || cell >= cells.shown.size() || !cells.shown[cell]) return {};
    return QRect(int(left + cells.x[cell]) + 8, top + (height - 28) / 2, avatarCell, 28);
}

// An item without a summary, or whose summary has no kind, gives an empty rectangle, so a view
// that tests isEmpty() offers no git cell for it.
QRect WorkListRow::gitRect(const WorkItemSummary &item, const WorkFitLayout &cells, qreal left, int top,
                           int height) const {
    const auto summary = git.constFind(item.id);
    if (summary == git.constEnd() || !summary->kind()) return {};
    const int cell = cellOf(QStringLiteral("git"));
    if (cell < 0 || cell >= cells.shown.size() || !cells.shown[cell]) return {};
    return QRect(int(left + cells.x[cell] + 8), top, int(cells.widths[cell] - 8), height);
}

// Keeps a picture of the row's cells so that scrolling copies pixels and draws no text. The caller
// owns the picture and its look number and has to pass another look whenever something the cells
// show has changed; the size and the screen's scale are compared here.
void WorkListRow::paintCached(QPainter &p, const Theme &theme, const AppLocalizations &l, const Paint &row, int width,
                              QPixmap &cache, quint64 &cacheLook, quint64 look) const {
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1;
    if (cacheLook != look || cache.isNull() || cache.devicePixelRatio() != ratio ||
        cache.deviceIndependentSize().toSize() != QSize(width, row.height)) {
        // The picture is made in device pixels: a row 900 wide and 48 high at a scale of 1.5 needs
        // 1350 by 72. The transparent fill lets the hover or selection colour painted under the
        // row show through.
        cache = QPixmap(QSize(width, row.height) * ratio);
        cache.setDevicePixelRatio(ratio);
        cache.fill(Qt::transparent);
        QPainter cp(&cache);
        // The picture has its own origin, so the cells are painted at 0, 0 and the row's place on
        // screen matters only for the final copy. That is why a scrolled row needs no new
        // painting.
        Paint at = row;
        at.left = 0;
        at.top = 0;
        paint(cp, theme, l, at);
        cacheLook = look;
    }
    p.drawPixmap(QPointF(row.left, row.top), cache);
}

namespace {

// The card's content: 12 inside its border; the type icon and a gap of 12 before the title.
QRectF cardContent(const QRect &row) { return WorkListRow::cardRect(row).adjusted(12, 0, -12, 0); }

// cardTexts() measures with canceled set to false for all items, because the strike-out is a line
// through the text and does not change how wide the title runs.
QFont cardTitleFont(const QFont &font, bool canceled) {
    QFont large = font;
    large.setPixelSize(15);
    large.setStrikeOut(canceled);
    return large;
}

QFont smallOf(const QFont &font) {
    QFont small = font;
    small.setPixelSize(12);
    return small;
}

}  // namespace

// The room for the title has to be worked out as paintCard() uses it, or the text would run under
// the marks. In a row 360 wide the card is 343 and its content 319; a type icon takes 20 + 12 and
// an assignee 20 + 12 more, which leaves 255.
WorkListRowTexts WorkListRow::cardTexts(const QWidget *context, const WorkItemSummary &item, const QString &projectKey,
                                        const ProjectConfig *config, int width, const QFont &font) const {
    const AppLocalizations l = AppLocalizations::of(context);
    WorkListRowTexts out;
    out.key = workKeyLabelText(l, projectKey, item.number);
    out.due = workListDueText(context, item.dueDate);
    const QRectF content = cardContent(QRect(0, 0, width, cardHeight));
    qreal w = content.width();
    if (config && config->type(item.typeId)) w -= cardIcon + 12;
    const WorkItemActivity counts = activity.value(item.id);
    // Called without a painter, for the width it returns; paintCard() measures the badge the same
    // way before drawing it.
    if (counts.comments > 0 || counts.unread > 0)
        w -= paintWorkCommentCount(nullptr, {}, counts.comments, counts.unread > 0, {}, *AppTheme::resolve(context),
                                   smallOf(font)) + 12;
    if (item.assigneeId) w -= 20 + 12;
    const int room = std::max(0, int(w));
    // The title takes two lines at most, broken at a space, the second elided.
    const QFontMetrics fm(cardTitleFont(font, false));
    const QString title = isolatedName(item.title, AppLocalizations::of(context).workItemUntitled());
    int cut = int(title.size());
    while (cut > 0 && fm.horizontalAdvance(title.left(cut)) > room) --cut;
    if (cut < title.size()) {
        // The search starts at the cut itself, so a space right there counts. The text "Fix login
        // page" cut at 11 goes back to the space at 9 and gives "Fix login" and "page". Without a
        // space after the first character the word is broken where it stops fitting, since a cut
        // at 0 would leave the first line empty.
        const int space = int(title.lastIndexOf(QLatin1Char(' '), cut));
        if (space > 0) cut = space;
    }
    out.title = title.left(cut).trimmed();
    out.titleRest = fm.elidedText(title.mid(cut).trimmed(), Qt::ElideRight, room);
    return out;
}

void WorkListRow::paintCard(QPainter &p, const Theme &theme, const AppLocalizations &l, const Card &c) const {
    const WorkItemSummary &item = c.item;
    const QRectF card = cardRect(c.row);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = theme.color(ColorRole::surface);
    if (c.selected) {
        // The selection's tint at 60 % over the surface.
        const QColor tint = theme.color(ColorRole::secondaryContainer);
        fill = QColor::fromRgbF(fill.redF() * 0.4 + tint.redF() * 0.6, fill.greenF() * 0.4 + tint.greenF() * 0.6,
                                fill.blueF() * 0.4 + tint.blueF() * 0.6);
    }
    p.setPen(QPen(theme.color(c.lifted ? ColorRole::primary : ColorRole::outlineVariant), 1));
    p.setBrush(fill);
    p.drawRoundedRect(card, 12, 12);
    const QRectF content = cardContent(c.row);
    qreal x = content.left();
    if (const WorkItemType *type = c.config ? c.config->type(item.typeId) : nullptr) {
        paintWorkTypeIcon(&p, QPointF(x, card.center().y()), type, cardIcon);
        x += cardIcon + 12;
    }
    // From the end: the assignee, then the comment badge.
    const QFont small = smallOf(c.font);
    // This edge moves inwards with each mark drawn from the end. The title and the status name are
    // bounded by it, so the marks have to be placed before any text.
    qreal right = content.right();
    if (item.assigneeId) {
        paintAssignee(p, theme, item, QRectF(right - 20, card.center().y() - 10, 20, 20));
        right -= 20 + 12;
    }
    const WorkItemActivity counts = activity.value(item.id);
    if (counts.comments > 0 || counts.unread > 0) {
        const qreal w = paintWorkCommentCount(nullptr, {}, counts.comments, counts.unread > 0, fill, theme, small);
        paintWorkCommentCount(&p, QPointF(right - w, card.center().y()), counts.comments, counts.unread > 0, fill, theme,
                              small);
        right -= w + 12;
    }
    // The title, muted once the item is closed and struck through when cancelled.
    const QFont large = cardTitleFont(c.font, item.statusCategory == WorkStatusCategory::canceled);
    p.setFont(large);
    const bool closed = item.statusCategory == WorkStatusCategory::done || item.statusCategory == WorkStatusCategory::canceled;
    p.setPen(theme.color(closed ? ColorRole::onSurfaceVariant : ColorRole::onSurface));
    const qreal lineHeight = QFontMetricsF(large).height();
    const bool two = !c.texts.titleRest.isEmpty();
    // A title on one line is moved down by half a line, to the middle of the space two lines would
    // take. With a line height of 18 two lines cover 8 to 44 below the card's top and a single one
    // covers 17 to 35.
    const qreal y = card.top() + 8 + (two ? 0 : lineHeight / 2);
    p.drawText(QRectF(x, y, right - x, lineHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, isolatedName(c.texts.title));
    if (two)
        p.drawText(QRectF(x, y + lineHeight, right - x, lineHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   c.texts.titleRest);
    // Key, the not-sent mark and the status: only its dot when the list is grouped by status.
    const qreal cy = card.bottom() - 14;
    qreal kx = x + paintWorkKeyLabel(&p, QPointF(x, cy), c.texts.key, theme.color(ColorRole::onSurfaceVariant), small);
    if (c.notSent) kx += paintWorkNotSentMarker(&p, QPointF(kx + 4, cy), 14, theme) + 4;
    kx += 12;
    const WorkflowStatus *status = c.config ? c.config->status(item.statusId) : nullptr;
    p.setPen(Qt::NoPen);
    p.setBrush(workStatusColor(status, item.statusCategory));
    p.drawEllipse(QPointF(kx + 5, cy), 5, 5);
    if (!c.groupedByStatus) {
        p.setFont(small);
        p.setPen(theme.color(ColorRole::onSurfaceVariant));
        const QString name = status ? workStatusName(l, *status) : workCategoryName(l, item.statusCategory);
        const qreal tx = kx + 16;
        const int room = int(std::max<qreal>(0, right - tx));
        p.drawText(QRectF(tx, cy - 10, room, 20), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetrics(small).elidedText(isolatedName(name), Qt::ElideRight, room));
    }
    p.restore();
}

// The two lines are centred 18 and 42 below the row's top. twoLineStatusRect() uses the same
// second centre, 30 plus half of 24, so a change here has to be made there too. On the second line
// each mark starts where the one before ended, by the width its paint call returned.
void WorkListRow::paintTwoLines(QPainter &p, const Theme &theme, const AppLocalizations &l, const WorkItemSummary &item,
                                const WorkListRowTexts &texts, const ProjectConfig *config, qreal left, qreal right,
                                int top, const QFont &font, const WorkDate &today) const {
    const QFont small = smallOf(font);
    const qreal first = top + 18, second = top + 42;
    qreal x = left;
    paintWorkTypeIcon(&p, QPointF(x, first), config ? config->type(item.typeId) : nullptr, typeIcon);
    x += typeIcon + 6;
    paintWorkKeyLabel(&p, QPointF(x, first), texts.key, theme.color(ColorRole::onSurfaceVariant), small);
    x += keyWidth + 8;
    p.setFont(font);
    p.setPen(theme.color(ColorRole::onSurface));
    p.drawText(QRectF(x, top + 4, std::max<qreal>(0, right - x), 28), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               isolatedName(texts.title));
    x = left + typeIcon + 6;
    const WorkflowStatus *status = config ? config->status(item.statusId) : nullptr;
    const QString statusName = status ? workStatusName(l, *status) : workCategoryName(l, item.statusCategory);
    x += paintWorkStatusChip(&p, QPointF(x, second), statusName, workStatusColor(status, item.statusCategory), true, theme,
                             font);
    x += 8;
    x += paintWorkPriorityIcon(&p, QPointF(x, second), item.priority, 16, false) + 4;
    paintAssignee(p, theme, item, QRectF(x, second - 11, 22, 22));
    x += 22 + 8;
    if (!texts.due.isEmpty())
        x += paintWorkDueDate(&p, QPointF(x, second), texts.due, workDueState(item.dueDate, today, item.statusCategory), true,
                              theme, font) +
             8;
    if (const auto summary = git.constFind(item.id); summary != git.constEnd())
        if (const std::optional<WorkGitLook> look = workGitLook(*summary, theme))
            paintWorkGitChip(&p, QPointF(x, second), *look, workGitText(l, *summary, true), true, small);
}

// Someone missing from the member map appears as a question mark, which tells them from an
// unassigned item. The corner radius tells people from agents: in a square of 22 it is 11, a
// circle, for a person and 5.5 for an agent.
void WorkListRow::paintAssignee(QPainter &p, const Theme &theme, const WorkItemSummary &item, const QRectF &square) const {
    if (!item.assigneeId) return paintWorkAvatar(p, square, {}, true, theme);
    const auto member = members.constFind(*item.assigneeId);
    const bool known = member != members.constEnd();
    const QString person = known ? member->displayName : QStringLiteral("?");
    // An agent working for the assignee shows as the agent, with its owner's disc.
    const qreal radius = item.assigneeAgentAppId ? square.width() / 4 : square.width() / 2;
    const QPixmap picture = known && pictures
                                ? pictures->memberPicture(member->orgId, member->userId, member->avatarKey, radius,
                                                          p.device() ? p.device()->devicePixelRatioF() : 1.0)
                                : QPixmap();
    if (item.assigneeAgentAppId)
        return paintWorkAgentAvatar(p, square, agentNames.value(*item.assigneeAgentAppId), person, theme,
                                    *item.assigneeId, picture);
    paintWorkAvatar(p, square, person, false, theme, *item.assigneeId, picture);
}

// The layout has to come from cells() with the present columns: the loop below indexes it by
// column position without a range test.
void WorkListRow::paint(QPainter &p, const Theme &theme, const AppLocalizations &l, const Paint &row) const {
    const WorkItemSummary &item = row.item;
    const WorkFitLayout &cells = row.cells;
    const qreal cy = row.top + row.height / 2.0;
    const auto cellX = [&](int cell) { return row.left + cells.x[cell]; };
    const WorkItemType *itemType = row.config ? row.config->type(item.typeId) : nullptr;
    if (_columns.contains(QStringLiteral("priority")) && cells.shown[priority])
        paintWorkPriorityIcon(&p, QPointF(cellX(priority) + 4, cy), item.priority, 16, true);
    if (_columns.contains(QStringLiteral("type"))) paintWorkTypeIcon(&p, QPointF(cellX(type), cy), itemType, typeIcon);
    paintWorkKeyLabel(&p, QPointF(cellX(key), cy), row.texts.key, theme.color(ColorRole::onSurfaceVariant), row.small);
    p.setFont(row.font);
    p.setPen(theme.color(ColorRole::onSurface));
    p.drawText(QRectF(cellX(title), row.top, std::max<qreal>(0, cells.widths[title]), row.height),
               Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, isolatedName(row.texts.title));
    const WorkflowStatus *itemStatus = row.config ? row.config->status(item.statusId) : nullptr;
    const QString statusName = itemStatus ? workStatusName(l, *itemStatus) : workCategoryName(l, item.statusCategory);
    p.save();
    // The chip is drawn at its natural width while its cell can shrink, so without the clip it
    // would run into the first column after it.
    p.setClipRect(QRectF(cellX(status), row.top, std::max<qreal>(0, cells.widths[status] - 8), row.height));
    paintWorkStatusChip(&p, QPointF(cellX(status), cy), statusName, workStatusColor(itemStatus, item.statusCategory),
                        true, theme, row.font);
    p.restore();
    // The view's columns, each 8 after the one before.
    for (int c = 0; c < _cellColumns.size(); ++c) {
        const int cell = columnsFrom + c;
        if (!cells.shown[cell]) continue;
        const QString &column = _cellColumns[c];
        const qreal x = cellX(cell) + 8, w = cells.widths[cell] - 8;
        if (column == QLatin1String("due_date")) {
            if (!row.texts.due.isEmpty())
                paintWorkDueDate(&p, QPointF(x, cy), row.texts.due,
                                 workDueState(item.dueDate, row.today, item.statusCategory), true, theme, row.font);
        } else if (column == QLatin1String("assignee")) {
            paintAssignee(p, theme, item, QRectF(x + 3, cy - 11, 22, 22));
        } else if (column == QLatin1String("estimate")) {
            paintWorkEstimateBadge(&p, QPointF(x, cy), row.texts.estimate, theme, row.font);
        } else if (column == QLatin1String("comments")) {
            const WorkItemActivity counts = activity.value(item.id);
            paintWorkCommentCount(&p, QPointF(x, cy), counts.comments, counts.unread > 0,
                                  theme.color(ColorRole::surface), theme, row.small);
        } else if (column == QLatin1String("git")) {
            if (const auto summary = git.constFind(item.id); summary != git.constEnd())
                if (const std::optional<WorkGitLook> look = workGitLook(*summary, theme)) {
                    p.save();
                    p.setClipRect(QRectF(x, row.top, std::max<qreal>(0, w), row.height));
                    paintWorkGitChip(&p, QPointF(x, cy), *look, workGitText(l, *summary, true), true, row.small);
                    p.restore();
                }
        } else if (const QString text = row.texts.cellTexts.value(c); !text.isEmpty()) {
            // The text is painted as it is because texts() has already elided it to this cell when
            // given the layout.
            p.setFont(row.small);
            p.setPen(theme.color(ColorRole::onSurfaceVariant));
            p.drawText(QRectF(x, row.top, w, row.height), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
        }
    }
}

}  // namespace vantery::projects
