/*
 * Draws the planning lists and builds the list-and-page layout around them. Rows live in a
 * QStandardItemModel as role values; the delegate reads those roles twice, once to measure a row
 * and once to paint it, so the paddings in the two methods have to agree. The pane builder wires
 * list, model and delegate together and leaves the rows to the tab. The remaining helpers handle
 * time: one folds repeated refresh requests into a single queued run, one swaps the page and
 * restores its scroll position a turn later, and one reports row positions after a short delay.
 */
#include "vantery/features/planning/presentation/planning_rows.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/features/planning/presentation/planning_views.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/presentation/work_components.h"

namespace vantery::planning {

using namespace vantery::work;

// Sets the scope and the sprint only; every other part of the query keeps its default, so callers
// can narrow the result further.
WorkItemsQuery sprintItemsQuery(const QString &projectId, const QString &sprintId) {
    WorkItemsQuery q;
    q.scopeId = projectId;
    q.filter.sprint = sprintId;
    return q;
}

QSize PlanningRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const int line = option.fontMetrics.height();
    // A row without a kKind value reads as 0, which is kHeading, so item rows have to set their
    // kind.
    if (index.data(kKind).toInt() == kHeading) return QSize(option.rect.width(), line + 14);
    const bool twoLines = !index.data(kSubtitle).toString().isEmpty();
    const int height = twoLines ? line * 2 + 18 : line + 16;
    // A card keeps room for its avatar and a gap to the next card.
    if (index.data(kCard).toBool()) return QSize(option.rect.width(), std::max(height, 40) + 8);
    // isValid() and not emptiness decides here: an unassigned row carries an empty avatar name and
    // still needs the room. 32 px leaves 4 px above and below the 24 px avatar.
    return QSize(option.rect.width(), index.data(kAvatar).isValid() ? std::max(height, 32) : height);
}
// Content is claimed from both ends. The category dot moves `left` inward; avatar, progress bar
// and extra text move `right` inward in that order; title and subtitle are elided into what
// remains. Reordering the blocks reorders the row.
void PlanningRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const ThemePtr theme = AppTheme::of(option.widget);
    // Pen, brush, font and render hint are shared with the view's other painting, so each way out
    // of this method has to pass a restore(), the heading's early return included.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // A card's content sits inside its outline.
    const int inset = index.data(kCard).toBool() ? 20 : 12;
    const QRect r = option.rect.adjusted(inset, 0, -inset, 0);
    const QFontMetrics m(option.font);
    if (index.data(kKind).toInt() == kHeading) {
        QFont f = option.font;
        f.setPointSizeF(f.pointSizeF() * 0.9);
        f.setWeight(QFont::DemiBold);
        p->setFont(f);
        p->setPen(theme->color(ColorRole::onSurfaceVariant));
        p->drawText(r.adjusted(0, 6, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
        p->restore();
        return;
    }
    const bool selected = index.data(kSelected).toBool();
    const bool hovered = option.state & QStyle::State_MouseOver;
    if (index.data(kCard).toBool()) {
        // Top and bottom insets add up to the 8 px that sizeHint() adds for cards, which is the
        // gap between neighbours. The half pixels put the 1 px outline on whole pixels.
        const QRectF card = QRectF(option.rect).adjusted(8.5, 2.5, -8.5, -5.5);
        p->setPen(QPen(theme->color(ColorRole::outlineVariant), 1));
        p->setBrush(theme->color(hovered ? ColorRole::surfaceContainerHigh : ColorRole::surfaceContainerLow));
        p->drawRoundedRect(card, 10, 10);
    } else if (selected || hovered) {
        p->setPen(Qt::NoPen);
        p->setBrush(theme->color(selected ? ColorRole::secondaryContainer : ColorRole::surfaceContainerHigh));
        p->drawRoundedRect(option.rect.adjusted(4, 1, -4, -1), 8, 8);
    }
    int left = r.left();
    const QVariant category = index.data(kCategory);
    if (category.isValid()) {
        p->setPen(Qt::NoPen);
        p->setBrush(workCategoryColor(WorkStatusCategory(category.toInt())));
        // The dot covers 1 to 9 px from the left edge; advancing by 16 leaves 7 px before the
        // title.
        p->drawEllipse(QPointF(left + 5, option.rect.center().y()), 4, 4);
        left += 16;
    }
    const double progress = index.data(kProgress).toDouble();
    // A missing value would read as 0 and draw an empty bar, so validity is checked apart from the
    // number. A negative value also means no bar.
    const bool bar = index.data(kProgress).isValid() && progress >= 0;
    const QString extra = index.data(kExtra).toString();
    int right = r.right();
    const QVariant avatar = index.data(kAvatar);
    if (avatar.isValid()) {
        const int size = 24;
        const QRectF square(right - size, option.rect.center().y() - size / 2.0, size, size);
        // An agent working for the assignee shows as the agent, with its owner's disc.
        if (const QVariant agent = index.data(kAgent); agent.isValid())
            paintWorkAgentAvatar(*p, square, agent.toString(), avatar.toString(), *theme,
                                 index.data(kAvatarId).toString());
        else
            paintWorkAvatar(*p, square, avatar.toString(), avatar.toString().isEmpty(), *theme,
                            index.data(kAvatarId).toString());
        right -= size + 8;
    }
    if (bar) {
        const QRectF track(right - 40, option.rect.center().y() - 2, 40, 4);
        p->setPen(Qt::NoPen);
        p->setBrush(theme->color(ColorRole::surfaceContainerHighest));
        p->drawRoundedRect(track, 2, 2);
        p->setBrush(theme->color(ColorRole::primary));
        // Progress is a fraction: 0.25 fills 10 of the 40 px. Values above 1 are held at the full
        // track instead of running into the avatar.
        p->drawRoundedRect(QRectF(track.left(), track.top(), track.width() * std::clamp(progress, 0.0, 1.0), 4), 2, 2);
        right -= 48;
    }
    if (!extra.isEmpty()) {
        // A text 30 px wide gets a 38 px box aligned right, and `right` then moves by 46, so the
        // title ends at least 16 px before it.
        const int w = m.horizontalAdvance(extra) + 8;
        p->setPen(theme->color(ColorRole::onSurfaceVariant));
        p->drawText(QRect(right - w, option.rect.top(), w, option.rect.height()), Qt::AlignRight | Qt::AlignVCenter,
                    extra);
        right -= w + 8;
    }
    const QString title = index.data(Qt::DisplayRole).toString();
    const QString subtitle = index.data(kSubtitle).toString();
    // In a very narrow pane the fixed parts can use more than the row has; the floor keeps the
    // width from going negative.
    const int width = std::max(0, right - left);
    p->setPen(theme->color(selected ? ColorRole::onSecondaryContainer : ColorRole::onSurface));
    p->setFont(option.font);
    if (subtitle.isEmpty()) {
        p->drawText(QRect(left, option.rect.top(), width, option.rect.height()), Qt::AlignVCenter,
                    m.elidedText(title, Qt::ElideRight, width));
    } else {
        // 8 px above, a line, 2 px, a line and 8 px below make the two lines plus 18 that
        // sizeHint() returns.
        const int top = option.rect.top() + 8;
        p->drawText(QRect(left, top, width, m.height()), Qt::AlignVCenter, m.elidedText(title, Qt::ElideRight, width));
        p->setPen(theme->color(ColorRole::onSurfaceVariant));
        p->drawText(QRect(left, top + m.height() + 2, width, m.height()), Qt::AlignVCenter,
                    m.elidedText(subtitle, Qt::ElideRight, width));
    }
    p->restore();
}

// The key is stored under kId just as a row's id is, so code that walks the model has to test
// kKind before it takes an id for an item. The flags leave the heading enabled but not selectable.
QStandardItem *planningHeadingItem(const QString &text, const QString &key) {
    auto *item = new QStandardItem(text);
    item->setData(kHeading, kKind);
    item->setData(key, kId);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

// Three calls within one turn give one run, with the first caller's function; the later two are
// dropped. The queued call keeps a pointer to `queued`, so the flag has to live as long as
// `owner`, best as its member: Qt discards the call once the owner is destroyed.
void planningOnceSoon(QObject *owner, bool &queued, std::function<void()> run) {
    if (queued) return;
    queued = true;
    bool *flag = &queued;
    QMetaObject::invokeMethod(
        owner,
        [flag, run = std::move(run)] {
            *flag = false;
            // The flag is cleared before this, so a request made during the run queues another one
            // instead of being lost.
            run();
        },
        Qt::QueuedConnection);
}

// The release counterpart of sprintItemsQuery(), again with the project as the scope.
WorkItemsQuery releaseItemsQuery(const QString &projectId, const QString &releaseId) {
    WorkItemsQuery q;
    q.scopeId = projectId;
    q.filter.release = releaseId;
    return q;
}

// Everything is owned through Qt parents below `tab`, so the returned pointers are borrowed and
// end with it. The heading starts without text and the model without rows; the empty line and the
// list are both in the column, and choosing between them is left to the tab.
PlanningPanes buildPlanningPanes(QWidget *tab, const QString &kind, const QString &createText,
                                 const QString &emptyText) {
    PlanningPanes p;
    auto *row = new QHBoxLayout(tab);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    p.listPane = new QWidget(tab);
    auto *listColumn = new QVBoxLayout(p.listPane);
    listColumn->setContentsMargins(0, 8, 0, 0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 8, 0);
    p.heading = planningLabel(QString(), p.listPane, QStringLiteral("planning-%1s-heading").arg(kind));
    header->addWidget(p.heading, 1);
    p.create = new QPushButton(createText, p.listPane);
    p.create->setObjectName(QStringLiteral("planning-%1-create").arg(kind));
    p.create->setFlat(true);
    p.createGuard = new NeedsConnection(p.create, NeedsConnectionHint::tooltip, p.listPane);
    // The guard goes into the layout, not the button, because it was built around the button.
    header->addWidget(p.createGuard);
    listColumn->addLayout(header);
    p.listEmpty = planningLabel(emptyText, p.listPane, QStringLiteral("planning-%1s-empty").arg(kind));
    p.listEmpty->setContentsMargins(16, 8, 16, 8);
    listColumn->addWidget(p.listEmpty);
    p.list = new QListView(p.listPane);
    p.list->setObjectName(QStringLiteral("planning-%1-list").arg(kind));
    p.listModel = new QStandardItemModel(p.list);
    p.list->setModel(p.listModel);
    p.list->setItemDelegate(new PlanningRowDelegate(p.list));
    p.list->setMouseTracking(true);
    p.list->setFrameShape(QFrame::NoFrame);
    // The chosen row is marked by the kSelected value in the model, which the delegate paints; the
    // view's own selection stays off so that the two cannot disagree.
    p.list->setSelectionMode(QAbstractItemView::NoSelection);
    p.list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listColumn->addWidget(p.list, 1);
    row->addWidget(p.listPane);
    auto *divider = new QFrame(tab);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    p.divider = divider;
    row->addWidget(divider);
    p.page = new QScrollArea(tab);
    p.page->setWidgetResizable(true);
    p.page->setFrameShape(QFrame::NoFrame);
    row->addWidget(p.page, 1);
    return p;
}

// The old page is taken out before the new one goes in, because QScrollArea::setWidget() deletes
// the widget it still holds at once. Deleting it later lets a button on the old page trigger its
// own replacement and still return from its click handler.
void planningReplacePage(QScrollArea *page, QWidget *next, bool keepPlace) {
    const int place = keepPlace ? page->verticalScrollBar()->value() : 0;
    QWidget *old = page->takeWidget();
    page->setWidget(next);
    // The area is no stop of the Tab order, with or without controls of the page's own ("No
    // releases yet."): it would be one with nothing to name it. Its controls scroll it as they
    // take the keys.
    page->setFocusPolicy(Qt::NoFocus);
    if (old) old->deleteLater();
    if (place <= 0) return;
    // The new page's height is known once its layout has run.
    QPointer<QScrollArea> area(page);
    // setValue() is bounded by the bar's range, so when the rebuilt page is shorter the view ends
    // at its bottom.
    QTimer::singleShot(0, page, [area, place] {
        if (area) area->verticalScrollBar()->setValue(place);
    });
}

// The delay gives the list time to lay its rows out before they are measured. The list may be
// deleted or hidden meanwhile, so both are checked again when the timer fires.
void planningTraceRowsSoon(QListView *list, const QString &what, const QString &prefix) {
    if (!projects::projectsTraceOn()) return;
    QPointer<QListView> guarded(list);
    QTimer::singleShot(60, list, [guarded, what, prefix] {
        if (!guarded || !guarded->isVisible()) return;
        QJsonObject keys;
        for (int r = 0; r < guarded->model()->rowCount(); ++r) {
            const QModelIndex index = guarded->model()->index(r, 0);
            if (index.data(kKind).toInt() != kRow) continue;
            const QRect rect = guarded->visualRect(index);
            // visualRect() is relative to the viewport, so the viewport and not the list does the
            // mapping to the screen.
            const QPoint at = guarded->viewport()->mapToGlobal(rect.topLeft());
            // The keys form a JSON object: two rows with the same id would leave just the later
            // one.
            keys.insert(prefix + index.data(kId).toString(),
                        QJsonArray{at.x(), at.y(), rect.width(), rect.height(), index.data(kSelected).toBool(),
                                   index.data(Qt::DisplayRole).toString()});
        }
        projects::traceKeysNow(what, keys);
    });
}

}  // namespace vantery::planning
