/*
 * Shows the pages of one or more channels as a tree and lets the user open, fold, create, reorder
 * and search them. The pane's refresh() reads the providers, turns them into a flat list of rows
 * and hands that to the model; depth is just a number in a row, which the delegate paints as an
 * indent. Clicks, keys, drags and a screen reader's presses leave the view as callbacks, which the
 * pane wires to providers and page flows. Nothing edits the rows in place: a change goes to a
 * provider, and a later refresh() replaces the whole list.
 */
#include "vantery/features/pages/presentation/page_tree_pane.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/widgets/field_identity.h"
#include "vantery/core/widgets/list_focus_ring.h"

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"

#include <QtCore/QMimeData>
#include <QtGui/QDrag>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/search/search_query.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/home/presentation/list_detail_split.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/features/pages/application/page_providers.h"
#include "vantery/features/pages/presentation/channel_pages_button.h"
#include "vantery/features/pages/presentation/page_dialogs.h"
#include "vantery/features/pages/presentation/page_watch.h"
#include "vantery/features/pages/presentation/pages_trace.h"
#include "vantery/features/search/presentation/search_widgets.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {

namespace {
// A page's title as the tree shows it: one line, blanks collapsed, and a word for one that shows
// nothing (a row of blanks or invisible characters from an older service).
QString shownTitle(const MemberText &title, const AppLocalizations &l) {
    return memberLine(title, l.pagesUntitled(), kLongestShownColumns);
}
}  // namespace

namespace {

// The type of a page drag's data, which is the page's id in UTF-8. startPageDrag() writes it and
// the drag handlers read it; a drag without this type is refused on entry.
const char *const kPageMime = "application/x-vantery-page";

QColor roleColor(const QWidget *w, ColorRole role) {
    return AppTheme::resolve(w)->color(role);
}

// Page, orphan draft and empty rows share the default of 36. As the heights differ by kind, the
// view must not be told that its rows are uniform.
int rowHeight(TreeRowKind kind) {
    switch (kind) {
        case TreeRowKind::channelHeader: return 48;
        case TreeRowKind::gap: return 24;
        case TreeRowKind::attentionHeader: return 32;
        default: return 36;
    }
}

// Paints each kind of row by itself, without the base class's painting, so selection, hover,
// indent, chevron and drop line are all drawn here. Hit areas such as toggleRect() and
// addButtonRect() live in the view and must match what is painted.
class TreeRowDelegate final : public QStyledItemDelegate {
public:
    explicit TreeRowDelegate(PageTreeView *view) : QStyledItemDelegate(view), view_(view) {}
    // The id of the page that is open, which is separate from the view's own selection and current
    // row. refresh() sets it before new rows arrive; it is empty when no page is selected.
    QString selectedId;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const TreeRow *row = view_->pageModel()->rowAt(index.row());
        return {option.rect.width(), row ? rowHeight(row->kind) : 36};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const TreeRow *row = view_->pageModel()->rowAt(index.row());
        if (!row) return;
        p->save();
        // Intersecting keeps the clip already set on the painter, so a row painted in part does
        // not spill over what lies around it.
        p->setClipRect(option.rect, Qt::IntersectClip);
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        const QColor text = roleColor(view_, ColorRole::onSurface);
        const QColor muted = roleColor(view_, ColorRole::onSurfaceVariant);
        const QColor error = roleColor(view_, ColorRole::error);
        QFont font = option.font;
        switch (row->kind) {
            case TreeRowKind::gap: break;
            case TreeRowKind::attentionHeader: {
                font.setWeight(QFont::DemiBold);
                p->setFont(font);
                p->setPen(error);
                p->drawText(r.adjusted(16, 0, -8, 0), Qt::AlignVCenter | Qt::TextSingleLine, isolatedName(row->title));
                break;
            }
            case TreeRowKind::channelHeader: {
                font.setWeight(QFont::DemiBold);
                p->setFont(font);
                p->setPen(text);
                // The 56 pixels kept free on the right are the 48 of the "+" area and 8 of space.
                // They are kept even when the row has no "+", so names end at the same place in
                // each heading.
                QRect label = r.adjusted(16, 0, -56, 0);
                QString name = QStringLiteral("# ") + isolatedName(row->title);
                if (row->archived) {
                    QFont small = option.font;
                    // pixelSize() is -1 for a font set in points, and then 11 is used. Otherwise
                    // the badge is 2 smaller than the row's font but at least 10: 14 gives 12, and
                    // 11 gives 10 rather than 9.
                    small.setPixelSize(qMax(10, small.pixelSize() > 0 ? small.pixelSize() - 2 : 11));
                    const QString archived = AppLocalizations::of(view_).pagesArchived();
                    const int w = QFontMetrics(small).horizontalAdvance(archived) + 8;
                    p->setFont(small);
                    p->setPen(muted);
                    p->drawText(QRect(label.right() - w, r.top(), w, r.height()), Qt::AlignVCenter | Qt::AlignRight,
                                archived);
                    // The name gives up the badge's width and 4 pixels more, so the elision below
                    // is measured against what is really left. The painter's font and pen were
                    // changed for the badge and must be put back before the name is drawn.
                    label.setRight(label.right() - w - 4);
                    p->setFont(font);
                    p->setPen(text);
                }
                p->drawText(label, Qt::AlignVCenter | Qt::TextSingleLine,
                            QFontMetrics(font).elidedText(name, Qt::ElideRight, label.width()));
                if (row->canCreate) {
                    QColor plus = roleColor(view_, ColorRole::primary);
                    if (view_->offline) plus.setAlphaF(0.38);
                    // In a heading 48 high the button area is 48 by 48, so an inset of 12 on each
                    // side leaves a glyph of 24 by 24.
                    paintKitGlyph(*p, QRectF(PageTreeView::addButtonRect(r)).adjusted(12, 12, -12, -12), KitGlyph::add,
                                  plus);
                }
                break;
            }
            case TreeRowKind::empty: {
                p->setPen(muted);
                // The same left edge as the title of a page at depth 0: 4 pixels and then the slot
                // for the icon.
                p->drawText(r.adjusted(4 + PageTreeView::kLeadSlot, 0, -8, 0), Qt::AlignVCenter | Qt::TextSingleLine,
                            isolatedName(row->title));
                break;
            }
            case TreeRowKind::orphanDraft:
            case TreeRowKind::page: {
                const bool selected = row->id == selectedId;
                // The row being dragged is faded while the drag lasts. The opacity goes back to 1
                // further down, before the drop line is drawn.
                if (row->kind == TreeRowKind::page && row->id == view_->draggedId()) p->setOpacity(0.4);
                if (selected) {
                    QPainterPath path;
                    path.addRoundedRect(QRectF(r).adjusted(4, 1, -4, -1), 8, 8);
                    p->fillPath(path, roleColor(view_, ColorRole::secondaryContainer));
                } else if (option.state & QStyle::State_MouseOver) {
                    p->fillRect(r, roleColor(view_, ColorRole::surfaceContainerHigh));
                }
                // This sum must stay equal to the one in toggleRect(), or a click on the painted
                // chevron would open the page instead of folding it.
                const int indent = 4 + PageTreeView::kIndentPerLevel * row->depth;
                const QRect lead(r.left() + indent, r.top(), PageTreeView::kLeadSlot, r.height());
                // The order of the tests matters: an orphan draft shows the warning sign in the
                // lead slot, a page with children its chevron, and what remains the document icon.
                if (row->kind == TreeRowKind::orphanDraft) {
                    paintKitGlyph(*p, QRectF(lead).adjusted(10, 8, -10, -8), KitGlyph::warning, error);
                } else if (row->hasChildren) {
                    // A chevron: down when expanded, right when collapsed.
                    const QPointF c = QRectF(lead).center();
                    QPainterPath chevron;
                    if (row->expanded) {
                        chevron.moveTo(c + QPointF(-5, -2));
                        chevron.lineTo(c + QPointF(0, 3));
                        chevron.lineTo(c + QPointF(5, -2));
                    } else {
                        chevron.moveTo(c + QPointF(-2, -5));
                        chevron.lineTo(c + QPointF(3, 0));
                        chevron.lineTo(c + QPointF(-2, 5));
                    }
                    p->setPen(QPen(muted, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    p->drawPath(chevron);
                } else {
                    paintKitGlyph(*p, QRectF(lead).adjusted(11, 9, -11, -9), KitGlyph::document, muted);
                }
                // Starts just after the lead slot and ends 8 pixels short of the row's right edge,
                // however deep the row is.
                QRect title(lead.right() + 1, r.top(), r.right() - lead.right() - 8, r.height());
                if (row->attention) {
                    // The mark takes the last 20 pixels of the title's room, and the title then
                    // ends 4 pixels before it, so a long title is elided instead of running under
                    // the sign.
                    const QRect mark(title.right() - 20, r.center().y() - 10, 20, 20);
                    paintKitGlyph(*p, QRectF(mark), KitGlyph::warning, error);
                    title.setRight(mark.left() - 4);
                }
                p->setFont(font);
                p->setPen(text);
                p->drawText(title, Qt::AlignVCenter | Qt::TextSingleLine,
                            QFontMetrics(font).elidedText(isolatedName(row->title), Qt::ElideRight, title.width()));
                p->setOpacity(1);
                if (const auto line = view_->dropLine(); line && line->first == index.row()) {
                    // The line is 2 pixels thick and must lie inside this row's clip. For a row
                    // with top 100 and height 36, bottom() is 135, so a line below it covers 134
                    // and 135.
                    const int y = line->second ? r.bottom() - 1 : r.top();
                    p->fillRect(QRect(r.left(), y, r.width(), 2), roleColor(view_, ColorRole::primary));
                }
                break;
            }
        }
        p->restore();
    }

private:
    PageTreeView *view_;
};

// Runs one keyboard move and shows a failure as a toast. The parameters are values because the
// coroutine goes on after the caller has returned: the shared pointer keeps the controller alive
// meanwhile, and the QPointer tells whether the widget is still there to carry the toast.
QCoro::Task<void> moveByRun(QPointer<QWidget> context, std::shared_ptr<PageTreeController> tree, QString id, int step) {
    try {
        auto run = tree->moveBy(id, step);
        co_await std::move(run);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

// The counterpart of moveByRun() for drops, with the same lifetimes. The index is a place among
// the page's siblings, as siblingIndexFor() counts it, not a row of the model.
QCoro::Task<void> reorderRun(QPointer<QWidget> context, std::shared_ptr<PageTreeController> tree, QString id,
                             int index) {
    try {
        auto run = tree->reorder(id, index);
        co_await std::move(run);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

// The page a tree opened while it had the keys. Its route's screen is made anew, and the tree
// made for it takes the keys back, so that a keyboard user stays on the row.
QString &keysBackTo() {
    // One slot shared by all trees, since the tree that opens a page and the one that takes the
    // keys may be different objects. openPageRun() fills it and showEvent() empties it.
    static QString pageId;
    return pageId;
}

QCoro::Task<void> openPageRun(QPointer<PageTreePane> pane, ProviderContainer *container, PageHost host, PageGo go,
                              QString pageId) {
    // Read before the wait, because the question about unsaved changes can move the focus
    // elsewhere before it is answered.
    const bool hadKeys = pane && pane->tree()->hasFocus();
    auto leave = confirmLeaveUnsaved(pane.data(), container, pageId);
    const bool may = co_await std::move(leave);
    // The user may have chosen to stay, or the pane may have been destroyed during the wait; in
    // both cases nothing is opened.
    if (!may || !pane) co_return;
    // Set before go(), as the new screen's tree looks for it when it is shown. It is also written
    // when the tree had no focus, which wipes an id left by an earlier opening.
    keysBackTo() = hadKeys ? pageId : QString();
    go(host.page(pageId));
}

// The buttons carry an icon and no text, so the tip doubles as the name a screen reader speaks.
QToolButton *iconButton(KitGlyph glyph, const QString &key, const QString &tip, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(key);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setIcon(themedKitIcon(b, glyph, ColorRole::onSurfaceVariant, 20));
    b->setAutoRaise(true);
    b->setFixedSize(40, 40);
    return b;
}

}  // namespace

// A name for the row that lasts across resets, when row numbers may change; rowOf() finds rows by
// it. The prefixes keep a channel and a page with equal ids apart. The two keys without an id stay
// unique because buildRows() adds at most one attention header and one gap.
QString TreeRow::key() const {
    switch (kind) {
        case TreeRowKind::attentionHeader: return QStringLiteral("attention-header");
        case TreeRowKind::orphanDraft: return QStringLiteral("orphan-draft-") + id;
        case TreeRowKind::channelHeader: return QStringLiteral("channel-header-") + id;
        case TreeRowKind::page: return QStringLiteral("page-row-") + id;
        case TreeRowKind::empty: return QStringLiteral("tree-empty-") + channelId;
        case TreeRowKind::gap: return QStringLiteral("tree-gap");
    }
    return {};
}

// ---- model

void PageTreeModel::setRows(std::vector<TreeRow> rows) {
    // The reset drops the view's current index and selection, and it ends the life of the pointers
    // rowAt() gave out. Hence callers copy a row before they run something that may lead here, and
    // refresh() sets the current row again afterwards.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// Gives null for a row out of range, including the -1 of an invalid index, so callers can pass
// index.row() unchecked and test just the pointer. The pointer holds until the next setRows().
const TreeRow *PageTreeModel::rowAt(int row) const {
    return row >= 0 && row < int(rows_.size()) ? &rows_[size_t(row)] : nullptr;
}

// Returns the first match, or -1, which rowAt() in turn answers with null.
int PageTreeModel::rowOf(const QString &key) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].key() == key) return int(i);
    return -1;
}

// The list is flat: no row has children as far as Qt knows. Levels and folding come from the rows'
// own fields.
int PageTreeModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant PageTreeModel::data(const QModelIndex &index, int role) const {
    const TreeRow *row = rowAt(index.row());
    if (!row) return {};
    if (role == Qt::DisplayRole) return row->title;
    if (role == Qt::AccessibleTextRole) return accessibleText(row->title);
    if (role == keyRole) return row->key();
    return {};
}

Qt::ItemFlags PageTreeModel::flags(const QModelIndex &index) const {
    // An invalid index ends up here as well, as rowAt() has no row for it.
    const TreeRow *row = rowAt(index.row());
    // A gap only spaces the channels: the arrows pass over it.
    if (!row || row->kind == TreeRowKind::gap) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    // Headings and the empty line stay enabled but cannot be selected, so the arrows can rest on
    // them while the selection is left to pages and orphan drafts.
    if (row->kind == TreeRowKind::page || row->kind == TreeRowKind::orphanDraft) f |= Qt::ItemIsSelectable;
    if (row->kind == TreeRowKind::page && row->canReorder) f |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    return f;
}

// Turns a place between rows into a place among the siblings of the dragged page, which is itself
// left out of the count. With siblings A, B and C in rows 0 to 2, dropping A at 3 counts B and C
// and gives 2; dropping C at 0 gives 0.
std::optional<int> PageTreeModel::siblingIndexFor(int sourceRow, int destinationChild) const {
    const TreeRow *source = rowAt(sourceRow);
    if (!source || source->kind != TreeRowKind::page) return std::nullopt;
    int index = 0;
    for (int i = 0; i < int(rows_.size()) && i < destinationChild; ++i) {
        const TreeRow &r = rows_[size_t(i)];
        if (i == sourceRow || r.kind != TreeRowKind::page) continue;
        if (r.channelId == source->channelId && r.parentId == source->parentId) ++index;
    }
    return index;
}

// Checks a move and passes it on without touching rows_; the list changes when the pane next
// rebuilds it. True therefore means that the place was valid, not that the reorder has been
// carried out. One row at a time can move, and destinationChild is the row it would be put in
// front of.
bool PageTreeModel::moveRows(const QModelIndex &sourceParent, int sourceRow, int count,
                             const QModelIndex &destinationParent, int destinationChild) {
    if (sourceParent.isValid() || destinationParent.isValid() || count != 1) return false;
    const TreeRow *source = rowAt(sourceRow);
    if (!source || !source->canReorder) return false;
    // The neighbour the drop lands next to must be a sibling.
    const TreeRow *before = rowAt(destinationChild - 1);
    const TreeRow *after = rowAt(destinationChild);
    // Leaves out the dragged page itself, since lying next to its own old place says nothing about
    // whether the drop is among its siblings.
    auto sibling = [source](const TreeRow *r) {
        return r && r->kind == TreeRowKind::page && r->id != source->id && r->channelId == source->channelId &&
               r->parentId == source->parentId;
    };
    bool nextToSibling = sibling(after) || sibling(before);
    if (!nextToSibling && before && before->kind == TreeRowKind::page) {
        // Under the expanded children of the last sibling.
        for (int i = destinationChild - 1; i >= 0; --i) {
            // Climbs to the nearest row at the dragged page's depth and lets it decide. For a drop
            // under A1, a child of A, the walk skips the deeper A1 and tests A. A heading or a
            // shallower page means the siblings have ended, so the drop is refused.
            const TreeRow *r = rowAt(i);
            if (!r || r->kind != TreeRowKind::page || r->depth < source->depth) break;
            if (r->depth == source->depth) {
                nextToSibling = sibling(r);
                break;
            }
        }
    }
    if (!nextToSibling) return false;
    const std::optional<int> index = siblingIndexFor(sourceRow, destinationChild);
    if (!index) return false;
    // The source pointer may be stale once this returns, if the callback leads to new rows, so it
    // is not used after the call.
    if (reorder_) reorder_(source->id, *index);
    return true;
}

// ---- view

namespace {

// The rows a reader lists: every row but the gaps between channels, which only space them.
std::vector<int> readerRows(const PageTreeView &view) {
    // Maps a reader's place to a row of the model. With a heading, a gap and a page the result is
    // 0 and 2, so the reader's place 1 is row 2. It is built anew on each call, so a reset leaves
    // no old mapping behind.
    std::vector<int> rows;
    const std::vector<TreeRow> &all = view.pageModel()->rows();
    for (int i = 0; i < int(all.size()); ++i) {
        if (all[size_t(i)].kind != TreeRowKind::gap) rows.push_back(i);
    }
    return rows;
}

// Each drawn row as a screen reader sees it: a tree item named as it reads, the current one
// selected, a page with subpages open or closed, and a press that opens what a click on the
// row opens. Only the keyboard's row claims the focus, and only while the tree has it (the
// toolkit's own cells each said they had it while the current one).
void registerRowsForReaders() {
    // The cast holds because the parts are registered at the end under this very class name.
    const auto tree = [](const QWidget &w) -> const PageTreeView & { return static_cast<const PageTreeView &>(w); };
    const auto rowAt = [tree](const QWidget &w, int i) -> const TreeRow * {
        const std::vector<int> rows = readerRows(tree(w));
        return i >= 0 && i < int(rows.size()) ? tree(w).pageModel()->rowAt(rows[size_t(i)]) : nullptr;
    };
    // Out of range gives an invalid index, whose data is empty and whose rectangle is empty too,
    // so the callbacks below need no range check of their own.
    const auto indexAt = [tree](const QWidget &w, int i) {
        const std::vector<int> rows = readerRows(tree(w));
        return i >= 0 && i < int(rows.size()) ? tree(w).model()->index(rows[size_t(i)], 0) : QModelIndex();
    };
    PaintedParts parts;
    parts.role = QAccessible::Tree;
    parts.count = [tree](const QWidget &w) { return int(readerRows(tree(w)).size()); };
    parts.name = [indexAt](const QWidget &w, int i) { return indexAt(w, i).data(Qt::AccessibleTextRole).toString(); };
    parts.rect = [tree, indexAt](const QWidget &w, int i) {
        const PageTreeView &v = tree(w);
        // A row scrolled out of view gets an empty rectangle, and one partly in view just its
        // visible part. The result is moved from the viewport's coordinates to the widget's, the
        // ones its callers work in.
        const QRect r = v.visualRect(indexAt(w, i)).intersected(v.viewport()->rect());
        return r.isEmpty() ? QRect() : QRect(v.viewport()->mapTo(&w, r.topLeft()), r.size());
    };
    parts.partRole = [rowAt](const QWidget &w, int i) {
        const TreeRow *row = rowAt(w, i);
        if (row && (row->kind == TreeRowKind::channelHeader || row->kind == TreeRowKind::attentionHeader))
            return QAccessible::Heading;
        // A place without a row is reported as a tree item as well, the role that pages and orphan
        // drafts have.
        return row && row->kind == TreeRowKind::empty ? QAccessible::StaticText : QAccessible::TreeItem;
    };
    parts.selected = [tree, indexAt](const QWidget &w, int i) {
        const PageTreeView &v = tree(w);
        return v.selectionModel() && v.selectionModel()->isSelected(indexAt(w, i));
    };
    parts.expanded = [rowAt](const QWidget &w, int i) -> std::optional<bool> {
        const TreeRow *row = rowAt(w, i);
        // No value means neither open nor closed: a page without subpages should not be read out
        // as collapsed.
        if (!row || row->kind != TreeRowKind::page || !row->hasChildren) return std::nullopt;
        return row->expanded;
    };
    parts.current = [tree](const QWidget &w) {
        // While Tab is on a "+", its heading counts as the current row, whatever the view's
        // current index says. The row is then turned into the reader's place, or -1 when there is
        // no current row or it is a gap.
        const int current = tree(w).focusedAdd() >= 0 ? tree(w).focusedAdd() : tree(w).currentIndex().row();
        const std::vector<int> rows = readerRows(tree(w));
        const auto at = std::find(rows.begin(), rows.end(), current);
        return at == rows.end() ? -1 : int(at - rows.begin());
    };
    parts.pressable = [rowAt](const QWidget &w, int i) {
        const TreeRow *row = rowAt(w, i);
        return row && (row->kind == TreeRowKind::page || row->kind == TreeRowKind::orphanDraft);
    };
    parts.press = [rowAt](QWidget &w, int i) {
        auto &v = static_cast<PageTreeView &>(w);
        const TreeRow *row = rowAt(w, i);
        // The handler gets a copy, as the row it came from disappears if the call leads to new
        // rows.
        if (row && v.onOpen) v.onOpen(TreeRow(*row));
    };
    // A channel's "+" inside its heading: a new page there, greyed while offline as its click is.
    const auto adds = [rowAt](const QWidget &w, int i) {
        const TreeRow *row = rowAt(w, i);
        return row && row->kind == TreeRowKind::channelHeader && row->canCreate;
    };
    // A heading has one inner part, its "+", when pages can be created in the channel; other rows
    // have none.
    parts.innerCount = [adds](const QWidget &w, int i) { return adds(w, i) ? 1 : 0; };
    parts.innerName = [rowAt](const QWidget &w, int i, int) {
        const TreeRow *row = rowAt(w, i);
        return row ? AppLocalizations::of(&w).pagesNewPageIn(isolatedName(row->title)) : QString();
    };
    parts.innerRect = [tree, indexAt](const QWidget &w, int i, int) {
        const PageTreeView &v = tree(w);
        const QRect r = PageTreeView::addButtonRect(v.visualRect(indexAt(w, i))).intersected(v.viewport()->rect());
        return r.isEmpty() ? QRect() : QRect(v.viewport()->mapTo(&w, r.topLeft()), r.size());
    };
    parts.innerEnabled = [tree](const QWidget &w, int, int) { return !tree(w).offline; };
    // The "+" Tab is on claims the focus in its heading's place.
    parts.innerCurrent = [tree, indexAt](const QWidget &w, int i) {
        // 0 means the first inner part and -1 none. The test for a real heading must come first:
        // with no "+" focused and an invalid index both sides would be -1 and compare equal.
        return tree(w).focusedAdd() >= 0 && tree(w).focusedAdd() == indexAt(w, i).row() ? 0 : -1;
    };
    parts.innerPress = [rowAt, adds](QWidget &w, int i, int) {
        auto &v = static_cast<PageTreeView &>(w);
        const TreeRow *row = rowAt(w, i);
        // adds() is true only for a row that exists, so the pointer can be followed here.
        if (adds(w, i) && !v.offline && v.onCreate) v.onCreate(TreeRow(*row));
    };
    registerPaintedParts("vantery::pages::PageTreeView", std::move(parts));
}

}  // namespace

PageTreeView::PageTreeView(QWidget *parent)
    : QTreeView(parent),
      stops_(RowButtonStops::Rows{
          [this] { return pageModel() ? pageModel()->rowCount() : 0; },
          [this] { return currentIndex().isValid() ? currentIndex().row() : -1; },
          [this](int row) {
              // One Tab stop for a heading that shows a "+", none for other rows.
              const TreeRow *r = pageModel()->rowAt(row);
              return r && r->kind == TreeRowKind::channelHeader && r->canCreate ? 1 : 0;
          },
          // Offline the "+" is greyed, and Tab passes it as it passes a disabled control.
          [this](int, int) { return !offline; },
          [this](int row) {
              const TreeRow *r = pageModel()->rowAt(row);
              return r ? r->key() : QString();
          }}) {
    // Before any name is given: a name given while a reader is on makes the toolkit's own
    // interface first.
    static const bool registered = [] {
        // The static initializer runs this once for the process, however many trees are made.
        registerRowsForReaders();
        return true;
    }();
    Q_UNUSED(registered);
    setObjectName(QStringLiteral("page-tree"));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    // Qt's own indent, branches and expanding are switched off because the model is flat; the
    // delegate indents by depth and the pane folds by leaving rows out.
    setIndentation(0);
    setItemsExpandable(false);
    setUniformRowHeights(false);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // The delegate draws the drop line from dropLine(), so Qt's indicator would be a second one.
    setDropIndicatorShown(false);
    setItemDelegate(new TreeRowDelegate(this));
    setModel(new PageTreeModel(this));
    setFocusPolicy(Qt::StrongFocus);
    // Each reset arms the trace for one paint, and paintEvent() disarms it. With tracing off the
    // flag stays down.
    connect(model(), &QAbstractItemModel::modelReset, this, [this] { tracePaint_ = pagesTraceOn(); });
}

PageTreeModel *PageTreeView::pageModel() const {
    // Holds because the constructor installs a PageTreeModel; giving the view another type of
    // model would break this cast.
    return static_cast<PageTreeModel *>(model());
}

QRect PageTreeView::addButtonRect(const QRect &row) {
    // Painting, clicks, the tooltip, the focus ring and the screen reader all take the area from
    // here. For a row from 0 with width 300, right() is 299, so the area covers 251 to 298.
    return {row.right() - 48, row.top(), 48, row.height()};
}

QRect PageTreeView::toggleRect(const QRect &row, int depth) {
    // The lead slot at the row's depth, the same place where the delegate paints the chevron.
    return {row.left() + 4 + kIndentPerLevel * depth, row.top(), kLeadSlot, row.height()};
}

void PageTreeView::mousePressEvent(QMouseEvent *event) {
    // A press with the mouse ends the keyboard's stay on a "+", so a later Return does not create
    // a page there.
    stops_.clear();
    pressPos_ = event->pos();
    // Remembered for the two things a press can become: a drag once the pointer has moved far
    // enough, or a click on release. It is -1 over empty space.
    pressRow_ = indexAt(event->pos()).row();
    QTreeView::mousePressEvent(event);
}

void PageTreeView::mouseMoveEvent(QMouseEvent *event) {
    if ((event->buttons() & Qt::LeftButton) && pressRow_ >= 0 &&
        (event->pos() - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
        const TreeRow *row = pageModel()->rowAt(pressRow_);
        if (row && row->kind == TreeRowKind::page && row->canReorder) {
            // A copy, because the drag runs its own event loop, in which the rows may be replaced.
            const TreeRow copy = *row;
            // Cleared before the drag starts, so that the release is not taken for a click and
            // further moves do not start a second drag.
            pressRow_ = -1;
            startPageDrag(copy);
            return;
        }
    }
    QTreeView::mouseMoveEvent(event);
}

void PageTreeView::mouseReleaseEvent(QMouseEvent *event) {
    const QModelIndex index = indexAt(event->pos());
    const int pressed = pressRow_;
    pressRow_ = -1;
    QTreeView::mouseReleaseEvent(event);
    // A click needs the left button and the same row at both ends: pressed on row 3 and released
    // on row 4 does nothing.
    if (event->button() != Qt::LeftButton || !index.isValid() || index.row() != pressed) return;
    const TreeRow *row = pageModel()->rowAt(index.row());
    if (!row) return;
    const QRect rect = visualRect(index);
    // The callbacks may lead to new rows, so they work on a copy.
    const TreeRow copy = *row;
    if (copy.kind == TreeRowKind::channelHeader) {
        if (copy.canCreate && !offline && addButtonRect(rect).contains(event->pos()) && onCreate) onCreate(copy);
    } else if (copy.kind == TreeRowKind::page) {
        // The lead slot folds just for a page with children. For a leaf the same spot holds the
        // document icon, and a click there opens the page like the rest of the row.
        if (copy.hasChildren && toggleRect(rect, copy.depth).contains(event->pos())) {
            if (onToggle) onToggle(copy);
        } else if (onOpen) {
            onOpen(copy);
        }
    } else if (copy.kind == TreeRowKind::orphanDraft && onOpen) {
        onOpen(copy);
    }
}

void PageTreeView::keyPressEvent(QKeyEvent *event) {
    // This part applies while Tab is on a heading's "+". The keypad flag is ignored so that the
    // keypad's Enter counts like the main one; with Shift, Ctrl or Alt held the key goes on to the
    // handling below.
    if (const int heading = stops_.at().first; heading >= 0 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        const int key = event->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            // Pressed as clicked.
            const TreeRow *header = pageModel()->rowAt(heading);
            if (header && !offline && onCreate) onCreate(TreeRow(*header));
            // The key ends here even when offline, or it would go on and act on the current row,
            // which need not be this heading.
            return;
        }
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End ||
            key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
            // The arrows go on from the heading to the rows around it.
            stops_.clear();
            // NoUpdate moves the current row without touching the selection. The key is not used
            // up: it falls through to the base class, which now moves on from the heading. With
            // the heading in row 5, Down goes on from row 5 and not from the old current row.
            selectionModel()->setCurrentIndex(model()->index(heading, 0), QItemSelectionModel::NoUpdate);
            viewport()->update();
        }
    }
    const TreeRow *row = pageModel()->rowAt(currentIndex().row());
    if (event->modifiers() == Qt::AltModifier && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        // Reordering is only for editors online; otherwise the keys do nothing.
        if (row && row->kind == TreeRowKind::page && row->canReorder && onMoveBy)
            onMoveBy(*row, event->key() == Qt::Key_Up ? -1 : 1);
        // Accepted even when nothing could move, so that neither the base class nor a parent takes
        // Alt and an arrow for plain navigation.
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && row &&
        (row->kind == TreeRowKind::page || row->kind == TreeRowKind::orphanDraft) && onOpen) {
        onOpen(*row);
        return;
    }
    QTreeView::keyPressEvent(event);
}

void PageTreeView::focusInEvent(QFocusEvent *event) {
    QTreeView::focusInEvent(event);
    stops_.focusIn(event->reason());
    viewport()->update();
}

bool PageTreeView::focusNextPrevChild(bool next) {
    // The "+" stops are tried first, and only when they have no further stop does the focus go on
    // to the next widget.
    return stops_.tabWithin(this, next) || QTreeView::focusNextPrevChild(next);
}

// The toolkit's tree tells a reader of its rows by their place counted with its header and the
// gaps, which are no rows here, and names the current row even when the focus is elsewhere: so
// these tell it by the reader's own places, and the current row only while the tree has the focus.
void PageTreeView::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    QAbstractItemView::currentChanged(current, previous);  // NOLINT(bugprone-parent-virtual-call)
    paintedPartFocused(this);
}

void PageTreeView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) {
    QAbstractItemView::selectionChanged(selected, deselected);  // NOLINT(bugprone-parent-virtual-call)
    // Listing the rows costs a pass over the model, so it is skipped when no reader is listening.
    if (!QAccessible::isActive()) return;
    const std::vector<int> rows = readerRows(*this);
    const auto tell = [&](const QItemSelection &which, QAccessible::Event type) {
        // Single selection in one column means at most one index matters. An empty selection gives
        // an invalid index, and nothing is told.
        const QModelIndex index = which.indexes().value(0);
        const auto at = std::find(rows.begin(), rows.end(), index.row());
        if (!index.isValid() || at == rows.end()) return;
        QAccessibleEvent event(this, type);
        // The child number is the reader's place, the same numbering as parts.count, so gaps do
        // not shift it.
        event.setChild(int(at - rows.begin()));
        QAccessible::updateAccessibility(&event);
    };
    tell(selected, QAccessible::SelectionAdd);
    tell(deselected, QAccessible::SelectionRemove);
}

// Builds the drag and its picture, then stays in exec() until the drop or the cancel. The drag
// takes over the data object. draggedId_ is set for just that time, and the delegate fades the row
// by it.
void PageTreeView::startPageDrag(const TreeRow &row) {
    auto *mime = new QMimeData;
    mime->setData(QLatin1String(kPageMime), row.id.toUtf8());
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    // A small raised card with the title, held at the pointer.
    const QFontMetrics fm(font());
    const QString title = fm.elidedText(isolatedName(row.title), Qt::ElideRight, 220);
    // The text starts 16 pixels in and has a box 24 narrower than the card. A title of 100 gives a
    // card of 132 and a box of 108, which leaves 8 spare so that the title is not cut.
    const QSize size(fm.horizontalAdvance(title) + 32, 36);
    const qreal dpr = devicePixelRatioF();
    // The pixmap is made in device pixels and then told its ratio, so drawing goes on in logical
    // units. At a ratio of 2 a card of 132 by 36 has 264 by 72 pixels and stays sharp.
    QPixmap card(size * dpr);
    card.setDevicePixelRatio(dpr);
    card.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is handed to the drag.
        QPainter p(&card);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(2, 2, size.width() - 4, size.height() - 4), 8, 8);
        // The shadow goes first, so that the card covers all of it but the lower edge.
        p.fillPath(path.translated(0, 1.5), QColor(0, 0, 0, 50));
        p.fillPath(path, roleColor(this, ColorRole::surfaceContainerHighest));
        p.setPen(roleColor(this, ColorRole::onSurface));
        p.drawText(QRect(16, 0, size.width() - 24, size.height()), Qt::AlignVCenter, title);
    }
    drag->setPixmap(card);
    drag->setHotSpot(QPoint(12, size.height() / 2));
    draggedId_ = row.id;
    viewport()->update();
    drag->exec(Qt::MoveAction);
    // Reached after a cancelled drag as well as after a drop, so the fade and the drop line go
    // away in both cases.
    draggedId_.clear();
    dropLine_.reset();
    viewport()->update();
}

// Finds the row the line belongs to and whether it goes below it. There is no value where a drop
// would not be a move among siblings: over a heading, a gap or empty space, over the dragged page
// itself, or over a page with another parent or channel. A drag thus cannot change a page's
// parent.
std::optional<std::pair<int, bool>> PageTreeView::dropAt(const QString &draggedId, const QPoint &pos) const {
    const QModelIndex index = indexAt(pos);
    const TreeRow *target = pageModel()->rowAt(index.row());
    if (!target || target->kind != TreeRowKind::page || target->id == draggedId) return std::nullopt;
    const int source = pageModel()->rowOf(QStringLiteral("page-row-") + draggedId);
    const TreeRow *dragged = pageModel()->rowAt(source);
    if (!dragged || dragged->channelId != target->channelId || dragged->parentId != target->parentId)
        return std::nullopt;
    const QRect rect = visualRect(index);
    // The middle decides between above and below. A row with top 100 and height 36 has its centre
    // at 117, so 116 means before the row and 117 after it.
    const bool after = rect.height() > 0 && pos.y() >= rect.center().y();
    return std::make_pair(index.row(), after);
}

void PageTreeView::dragEnterEvent(QDragEnterEvent *event) {
    if (event->mimeData()->hasFormat(QLatin1String(kPageMime))) event->acceptProposedAction();
    else event->ignore();
}

void PageTreeView::dragMoveEvent(QDragMoveEvent *event) {
    // Data without our type gives an empty id, which matches no row, so no line is shown.
    const QString id = QString::fromUtf8(event->mimeData()->data(QLatin1String(kPageMime)));
    const auto line = dropAt(id, event->position().toPoint());
    // Move events come in quick succession, and a repaint is needed only when the line changes
    // place.
    if (line != dropLine_) {
        dropLine_ = line;
        viewport()->update();
    }
    if (line) event->acceptProposedAction();
    else event->ignore();
}

void PageTreeView::dragLeaveEvent(QDragLeaveEvent *event) {
    dropLine_.reset();
    viewport()->update();
    QTreeView::dragLeaveEvent(event);
}

void PageTreeView::dropEvent(QDropEvent *event) {
    const QString id = QString::fromUtf8(event->mimeData()->data(QLatin1String(kPageMime)));
    // The line the user last saw decides, so the page lands where it was shown. Where no line was
    // shown, the pointer's position is used.
    const auto line = dropLine_ ? dropLine_ : dropAt(id, event->position().toPoint());
    dropLine_.reset();
    viewport()->update();
    const int source = pageModel()->rowOf(QStringLiteral("page-row-") + id);
    if (!line || source < 0) {
        event->ignore();
        return;
    }
    // A drop under a page lands after its subtree's shown rows.
    int destination = line->first;
    if (line->second) {
        const int depth = pageModel()->rowAt(line->first)->depth;
        destination = line->first + 1;
        // Skips the deeper rows that follow the target. With A in row 1, its children in rows 2
        // and 3 and B in row 4, a drop under A gives 4, in front of B. The source row needs no
        // correction, as siblingIndexFor() leaves it out.
        while (const TreeRow *r = pageModel()->rowAt(destination)) {
            if (r->kind != TreeRowKind::page || r->depth <= depth) break;
            ++destination;
        }
    }
    if (pageModel()->moveRows(QModelIndex(), source, 1, QModelIndex(), destination)) event->acceptProposedAction();
    else event->ignore();
}

void PageTreeView::paintEvent(QPaintEvent *event) {
    {
        // The background's painter has its own block because it must be finished before the base
        // class opens another on the same viewport.
        QPainter p(viewport());
        p.fillRect(viewport()->rect(), roleColor(this, ColorRole::surface));
    }
    QTreeView::paintEvent(event);
    // The "+" Tab is on wears the ring.
    if (const int heading = stops_.at().first; heading >= 0)
        paintListFocusRing(this, QRectF(addButtonRect(visualRect(model()->index(heading, 0)))).adjusted(6, 4, -6, -4), 6);
    // The first paint of new rows, for the outside-in timing.
    if (tracePaint_ && pageModel()->rowCount() > 1) {
        // Disarmed at once, so one reset is traced once. A single row does not count, since
        // buildRows() ends each list with a gap, and that gap alone shows nothing.
        tracePaint_ = false;
        traceEvent(QStringLiteral("painted"), QStringLiteral("page-tree"), QString::number(pageModel()->rowCount()));
    }
}

bool PageTreeView::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        const TreeRow *row = pageModel()->rowAt(index.row());
        const AppLocalizations l = AppLocalizations::of(this);
        QString tip;
        // The first match wins, from the smallest area to the whole row: the "+", the chevron, a
        // draft that needs attention, then the reorder hint. A page that needs attention therefore
        // shows that instead of the hint.
        if (row && row->kind == TreeRowKind::channelHeader && row->canCreate &&
            addButtonRect(visualRect(index)).contains(help->pos())) {
            tip = offline ? l.localDataNeedsConnection() : l.pagesNewPageIn(isolatedName(row->title));
        } else if (row && row->kind == TreeRowKind::page && row->hasChildren &&
                   toggleRect(visualRect(index), row->depth).contains(help->pos())) {
            tip = row->expanded ? l.pagesHideSubpages() : l.pagesShowSubpages();
        } else if (row && row->attention) {
            tip = l.localDataNeedsAttention();
        } else if (row && row->kind == TreeRowKind::page && row->canReorder) {
            tip = l.pagesReorderHint();
        }
        if (tip.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), tip, this);
        // Handled even without a tip, so the base class does not go on to show one of its own.
        return true;
    }
    return QTreeView::viewportEvent(event);
}

// ---- pane

PageTreePane::PageTreePane(ProviderContainer &container, PageHost host, PageGo go, std::optional<QString> selectedId,
                           QWidget *parent)
    : QWidget(parent), container_(container), host_(std::move(host)), go_(std::move(go)),
      selectedId_(std::move(selectedId)) {
    // The pane has two forms. With a conversation id it serves one channel, with a small header
    // and its "+"; without one it serves all channels, with the app bar, search and filter. Each
    // form creates only its own widgets, so shared code must test for the form or the widget
    // before using them.
    setObjectName(host_.conversationId ? QStringLiteral("docs-tree-") + *host_.conversationId
                                       : QStringLiteral("page-tree-pane"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!host_.conversationId) {
        bar_ = new ShellAppBar(l.pagesTitle(), this);
        bar_->setObjectName(QStringLiteral("pages-app-bar"));
        searchButton_ = iconButton(KitGlyph::search, QStringLiteral("search-pages"), l.pagesFilterTooltip(), bar_);
        closeSearchButton_ = iconButton(KitGlyph::close, QStringLiteral("close-page-search"), l.pagesCloseSearch(), bar_);
        bar_->addAction(searchButton_);
        bar_->addAction(closeSearchButton_);
        bar_->addAction(new ListPaneCollapseButton(bar_));
        closeSearchButton_->hide();
        searchField_ = new QLineEdit(this);
        fieldNeedNotKeep(searchField_, "a search box: what it looks for is typed again, nothing written is lost");
        searchField_->setObjectName(QStringLiteral("page-search-field"));
        searchField_->setPlaceholderText(l.pagesSearchHint());
        searchField_->setAccessibleName(l.pagesSearchHint());
        // One field across the panes a width change makes.
        setFieldIdentity(searchField_, QStringLiteral("pages.search"));
        searchField_->setFrame(false);
        searchField_->setClearButtonEnabled(false);
        auto *searchRow = new QWidget(this);
        auto *searchLine = new QHBoxLayout(searchRow);
        searchLine->setContentsMargins(16, 0, 16, 8);
        searchLine->addWidget(searchField_);
        bar_->setBottom(searchRow);
        // The row is the field's parent widget, through which openSearch() and closeSearch() show
        // and hide it.
        searchRow->hide();
        column->addWidget(bar_);
        connect(searchButton_, &QToolButton::clicked, this, [this] { openSearch(); });
        connect(closeSearchButton_, &QToolButton::clicked, this, [this] { closeSearch(); });
        // Each change restarts the single-shot timer, so the query is applied once the typing
        // pauses, not for each letter.
        connect(searchField_, &QLineEdit::textChanged, this, [this] { debounce_.start(); });
        // textEdited comes from the user's typing and not from setText() or clear(), so filling or
        // emptying the field by code does not count as typed text.
        connect(searchField_, &QLineEdit::textEdited, this,
                [this](const QString &text) { container_.read(pageSearchQueryProvider)->setTyped(text); });
        connect(searchField_, &QLineEdit::returnPressed, this, [this] {
            // Return searches at once; a timer left running would apply the same text a second
            // time.
            debounce_.stop();
            applyQuery();
        });
        searchField_->installEventFilter(this);
        debounce_.setSingleShot(true);
        debounce_.setInterval(kSearchDebounceMs);
        connect(&debounce_, &QTimer::timeout, this, [this] { applyQuery(); });
        filterBar_ = new QWidget(this);
        filterBar_->setObjectName(QStringLiteral("page-filter-bar"));
        auto *filterRow = new QHBoxLayout(filterBar_);
        filterRow->setContentsMargins(16, 0, 8, 0);
        filterLabel_ = new QLabel(filterBar_);
        // A channel's name is part of the text, so markup in it must show as it was written. The
        // same holds for the other plain text labels here.
        filterLabel_->setTextFormat(Qt::PlainText);
        filterLabel_->setObjectName(QStringLiteral("page-filter-label"));
        filterRow->addWidget(filterLabel_, 1);
        auto *all = textButton(l.pagesAllChannels(), filterBar_, QStringLiteral("show-all-channels"));
        connect(all, &QPushButton::clicked, this, [this] { container_.read(pageChannelFilterProvider)->set(std::nullopt); });
        filterRow->addWidget(all);
        filterBar_->hide();
        column->addWidget(filterBar_);
    } else {
        docsHeader_ = new QWidget(this);
        docsHeader_->setObjectName(QStringLiteral("docs-tree-header"));
        docsHeader_->setFixedHeight(48);
        auto *row = new QHBoxLayout(docsHeader_);
        row->setContentsMargins(16, 0, 4, 0);
        docsTitle_ = new QLabel(docsHeader_);
        docsTitle_->setTextFormat(Qt::PlainText);
        QFont f = docsTitle_->font();
        f.setWeight(QFont::DemiBold);
        docsTitle_->setFont(f);
        row->addWidget(docsTitle_, 1);
        docsAdd_ = iconButton(KitGlyph::add, QStringLiteral("new-page-") + *host_.conversationId, QString(), docsHeader_);
        connect(docsAdd_, &QToolButton::clicked, this, [this] {
            createPageFlow(this, &container_, *host_.conversationId);
        });
        row->addWidget(docsAdd_);
        row->addWidget(new ChannelPagesButton(container_, *host_.conversationId, go_, docsHeader_));
        column->addWidget(docsHeader_);
    }
    // Exactly one of three is in front: the tree, a message in its place, or the search list.
    // refresh() and refreshSearch() choose which.
    stack_ = new QStackedWidget(this);
    tree_ = new PageTreeView(stack_);
    tree_->setAccessibleName(AppLocalizations::of(this).pagesTitle());
    model_ = tree_->pageModel();
    stack_->addWidget(tree_);
    message_ = new QLabel(stack_);
    message_->setObjectName(QStringLiteral("page-tree-message"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    message_->setContentsMargins(24, 24, 24, 24);
    stack_->addWidget(message_);
    searchList_ = new PageSearchList(stack_);
    searchList_->onOpenPage = [this](const QString &id) { openPage(id); };
    searchList_->onSearchMessages = [this](const QString &query) { go_(searchLocation(query)); };
    stack_->addWidget(searchList_);
    column->addWidget(stack_, 1);

    // A drop reaches the pane here, after moveRows() has checked it. The reorder runs on its own,
    // and the new order shows when the page tree provider has changed.
    model_->setReorder([this](QString id, int index) {
        reorderRun(this, container_.read(pageTreeProvider), std::move(id), index);
    });
    tree_->onOpen = [this](const TreeRow &row) { openPage(row.id); };
    tree_->onToggle = [this](const TreeRow &row) {
        auto expansion = container_.read(pageTreeExpansionProvider);
        // The stored set is copied, changed and set again as a whole; the tree itself is redrawn
        // through the watch on this provider.
        QSet<QString> ids = expansion->state();
        if (ids.contains(row.id)) ids.remove(row.id);
        else ids.insert(row.id);
        expansion->set(ids);
    };
    tree_->onCreate = [this](const TreeRow &row) { createPageFlow(this, &container_, row.id); };
    tree_->onMoveBy = [this](const TreeRow &row, int step) {
        moveByRun(this, container_.read(pageTreeProvider), row.id, step);
    };

    // The providers whose changes must redraw the pane. One that refresh() or buildRows() comes to
    // depend on and that changes by itself belongs in this list, or the tree would show old data.
    refresh_ = new PageRefresh(this, [this] { refresh(); });
    refresh_->controller(container_, pageTreeProvider);
    refresh_->controller(container_, pageTreeExpansionProvider);
    refresh_->controller(container_, pageChannelFilterProvider);
    refresh_->controller(container_, pageDraftsProvider);
    refresh_->controller(container_, pageSearchQueryProvider);
    refresh_->value(container_, pageChannelsProvider);
    refresh_->value(container_, pageNeedsConnectionProvider);
    // Returning to the screen with a search still set: search mode with that query.
    if (!host_.conversationId) {
        const std::shared_ptr<PageSearchQuery> search = container_.read(pageSearchQueryProvider);
        // No value means that search is closed, while an empty string means it is open with
        // nothing searched yet. The difference brings an empty search back open as well.
        if (const std::optional<QString> q = search->state()) {
            searching_ = true;
            query_ = *q;
            // What was typed is the field's text, searched for or not yet: that goes on after the pause.
            const QString typed = search->typed().value_or(*q);
            // Blocked so that filling the field does not start the timer by itself.
            const QSignalBlocker block(searchField_);
            searchField_->setText(typed);
            // The timer is needed only when the typed text has not been searched. With "road"
            // applied, "road " is equal once trimmed and "roads" is not, so just the latter starts
            // it.
            if (typed.trimmed() != *q) debounce_.start();
            searchField_->parentWidget()->show();
            searchButton_->hide();
            closeSearchButton_->show();
        }
    }
    refresh();
}

PageTreePane::~PageTreePane() {
    *alive_ = false;
    debounce_.stop();
}

void PageTreePane::settle() {
    refresh_->settle();
    // This watch exists only while a searchable query is shown.
    if (searchWatch_) searchWatch_->settle();
}

void PageTreePane::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Taking the id empties the slot even when it names another page, so an old request cannot
    // pull the focus at some later time.
    if (const QString back = std::exchange(keysBackTo(), QString()); !back.isEmpty() && selectedId_ == back) {
        QPointer<PageTreeView> tree(tree_);
        // Waits for the next turn of the event loop, by which time the tree may be gone or hidden
        // again; hence both tests.
        QTimer::singleShot(0, this, [tree] {
            if (tree && tree->isVisible()) tree->setFocus(Qt::OtherFocusReason);
        });
    }
    // The selected page joins the stored expansion once the pane is on screen.
    if (!expandedSelection_ && selectedId_) {
        // Once per pane: hiding and showing it again must not reopen a page the user has folded
        // since.
        expandedSelection_ = true;
        QPointer<PageTreePane> self(this);
        const QString id = *selectedId_;
        QTimer::singleShot(0, this, [self, id] {
            // Tested again because the pane may have been hidden or destroyed between the request
            // and this turn.
            if (self && self->isVisible() && self->selectedId_ == id)
                self->container_.read(pageTreeExpansionProvider)->expandAll({id});
        });
    }
    traceKeyedLater(this, QStringLiteral("tree"));
}

void PageTreePane::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // For the outside-in tests: another section took the window.
    traceEvent(QStringLiteral("hidden"), QStringLiteral("page-tree"), QString());
}

void PageTreePane::applyQuery() {
    // Blanks at the ends do not count: "  road " is searched as "road". The raw text is stored
    // apart as the typed text.
    query_ = searchField_->text().trimmed();
    container_.read(pageSearchQueryProvider)->set(query_);
}

bool PageTreePane::eventFilter(QObject *watched, QEvent *event) {
    if (watched == searchField_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        closeSearch();
        // Escape is used up here, so nothing further up acts on it as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PageTreePane::openSearch() {
    // The form for one channel has no search field, so there is nothing to open.
    if (!searchField_) return;
    container_.read(pageSearchQueryProvider)->set(QString());
    container_.read(pageSearchQueryProvider)->setTyped(std::nullopt);
    searching_ = true;
    query_.clear();
    searchField_->parentWidget()->show();
    // The keys go to the field before the button that opened it goes, never left on the bar.
    searchField_->setFocus(Qt::OtherFocusReason);
    searchButton_->hide();
    closeSearchButton_->show();
    QPointer<QLineEdit> field(searchField_);
    QTimer::singleShot(0, this, [field] {
        if (field) field->setFocus();
    });
    refresh();
}

void PageTreePane::closeSearch() {
    if (!searchField_) return;
    // A timer still running, or one started by clear() below, would call applyQuery() and store an
    // empty query, which means an open search, after this has closed it. Hence the stop here and
    // the blocked signals.
    debounce_.stop();
    {
        const QSignalBlocker block(searchField_);
        searchField_->clear();
    }
    container_.read(pageSearchQueryProvider)->set(std::nullopt);
    container_.read(pageSearchQueryProvider)->setTyped(std::nullopt);
    searching_ = false;
    query_.clear();
    searchField_->parentWidget()->hide();
    closeSearchButton_->hide();
    searchButton_->show();
    refresh();
}

void PageTreePane::openPage(const QString &pageId) {
    openPageRun(this, &container_, host_, go_, pageId);
}

// Lists the rows from top to bottom: orphan drafts under their header, then for each channel its
// heading, if the form has one, and its visible pages or an "empty" line, and last a gap. It reads
// the providers but writes none, so the same state gives the same rows.
std::vector<TreeRow> PageTreePane::buildRows(const PageForest &forest, const std::vector<QString> &channelIds) {
    const AppLocalizations l = AppLocalizations::of(this);
    std::vector<TreeRow> rows;
    const QMap<QString, PageDraft> drafts = container_.read(pageDraftsProvider)->state();
    const bool offline = container_.read(pageNeedsConnectionProvider);
    const auto channels = container_.read(pageChannelsProvider).value_or(std::vector<conversations::Conversation>{});
    // Drafts that need attention and whose page is out of reach.
    std::vector<TreeRow> orphans;
    for (auto it = drafts.begin(); it != drafts.end(); ++it) {
        // A draft whose page is in the forest gets no row here, as the page's own row carries the
        // mark. A draft that needs no attention is left out altogether.
        if (!it->attention || forest.find(it.key())) continue;
        if (host_.conversationId && it->base.summary.conversationId != *host_.conversationId) continue;
        TreeRow row;
        row.kind = TreeRowKind::orphanDraft;
        row.id = it.key();
        row.channelId = it->base.summary.conversationId;
        // The edited title is preferred; if it is blank, the title the edit started from is shown.
        row.title = shownTitle(it->edit.title.trimmed().isEmpty() ? it->base.summary.title : MemberText(it->edit.title), l);
        row.attention = true;
        orphans.push_back(row);
    }
    if (!orphans.empty()) {
        TreeRow header;
        header.kind = TreeRowKind::attentionHeader;
        header.title = l.localDataNeedsAttention();
        rows.push_back(header);
        rows.insert(rows.end(), orphans.begin(), orphans.end());
    }
    // A local copy. The ancestors added below make the selected page visible, without being stored
    // as opened by the user.
    QSet<QString> expanded = container_.read(pageTreeExpansionProvider)->state();
    if (selectedId_) {
        for (const PageSummary &a : forest.ancestorsOf(*selectedId_)) expanded.insert(a.id);
    }
    for (const QString &channelId : channelIds) {
        // Stays null for an id that is not among the channels; the heading then gets the word for
        // an unnamed channel and no archived badge.
        const conversations::Conversation *channel = nullptr;
        for (const auto &c : channels)
            if (c.id == channelId) channel = &c;
        const PageAccess access = container_.read(pageAccessProvider(channelId));
        const bool canEdit = access.canEdit();
        if (!host_.conversationId) {
            TreeRow header;
            header.kind = TreeRowKind::channelHeader;
            header.id = channelId;
            header.channelId = channelId;
            const QString channelName =
                channel ? shownLine(channel->name.value_or(QString()), kLongestShownColumns) : QString();
            // An older service may send a channel without a name: never a bare "#".
            header.title = hasVisibleText(channelName) ? channelName : l.conversationsUnnamedChannel();
            header.archived = channel && channel->isArchived;
            // Not tied to the connection, unlike canReorder below: offline the "+" stays in sight
            // but greyed, while dragging is simply not offered.
            header.canCreate = canEdit;
            rows.push_back(header);
        }
        const std::vector<PageRow> visible = forest.visibleRows(channelId, expanded);
        if (visible.empty()) {
            TreeRow empty;
            empty.kind = TreeRowKind::empty;
            empty.channelId = channelId;
            empty.title = l.pagesTreeEmpty();
            rows.push_back(empty);
        }
        for (const PageRow &pr : visible) {
            TreeRow row;
            row.kind = TreeRowKind::page;
            row.id = pr.node->summary.id;
            row.channelId = channelId;
            // A page drawn at depth 0 gets no parent, whatever its summary says. The top rows of a
            // channel thus count as siblings of each other when a drop is checked.
            row.parentId = forest.find(row.id) && pr.depth > 0 ? pr.node->summary.parentId : std::nullopt;
            row.title = shownTitle(pr.node->summary.title, l);
            row.depth = pr.depth;
            row.hasChildren = pr.hasChildren();
            row.expanded = expanded.contains(row.id);
            const auto draft = drafts.find(row.id);
            // This is the other half of the orphan test above: the draft's page can be reached, so
            // the mark goes on its row.
            row.attention = draft != drafts.end() && draft->attention.has_value();
            row.canReorder = canEdit && !offline;
            rows.push_back(row);
        }
    }
    // Added once, after the last channel, and even when there is nothing else, so the list is
    // never quite empty.
    TreeRow gap;
    gap.kind = TreeRowKind::gap;
    rows.push_back(gap);
    return rows;
}

void PageTreePane::refreshSearch() {
    const AppLocalizations l = AppLocalizations::of(this);
    // With too little to search for, the prompt is shown. The old watch goes too, or a late answer
    // to the last query would call back here, and resultsFor_ is cleared to match.
    if (!search::isSearchableQuery(query_)) {
        if (searchWatch_) {
            delete searchWatch_;
            searchWatch_ = nullptr;
        }
        resultsFor_.clear();
        searchList_->showPrompt();
        stack_->setCurrentWidget(searchList_);
        return;
    }
    // One watch follows the results of the current query, and a new query replaces it. When
    // results arrive the watch calls this method again, which then skips this block and just shows
    // them; without the test each call would make a new watch.
    if (resultsFor_ != query_ || !searchWatch_) {
        delete searchWatch_;
        resultsFor_ = query_;
        searchWatch_ = new PageRefresh(this, [this] { refreshSearch(); });
        searchWatch_->controller(container_, pageSearchResultsProvider(query_));
    }
    const PageSearchResults results = container_.read(pageSearchResultsProvider(query_))->state();
    const auto channels = container_.read(pageChannelsProvider).value_or(std::vector<conversations::Conversation>{});
    QHash<QString, QString> channelNames;
    for (const auto &c : channels) channelNames.insert(c.id, c.name.value_or(QString()));
    QList<PageSearchList::Hit> hits;
    for (const PageSearchHit &hit : results.hits) {
        // A channel that is not in the list gives an empty name, and the hit is still shown.
        hits.append({hit.id, channelNames.value(hit.conversationId), hit.title, hit.snippet});
    }
    const PageSearchList::Stage stage = results.stage == PageSearchStage::device       ? PageSearchList::Stage::device
                                        : results.stage == PageSearchStage::deviceOnly ? PageSearchList::Stage::deviceOnly
                                                                                       : PageSearchList::Stage::done;
    searchList_->showResults(query_, stage, hits, std::nullopt);
    stack_->setCurrentWidget(searchList_);
}

// The one place that brings the widgets in line with the providers. It runs at construction, on
// each watched change and when search opens or closes, so it must give the same result however
// often it is called.
void PageTreePane::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    const bool offline = container_.read(pageNeedsConnectionProvider);
    // Set before any branch can return, as the delegate, the Tab stops and the click handling all
    // read it from the view.
    tree_->offline = offline;
    const auto channels = container_.read(pageChannelsProvider);
    // Which channels are shown.
    std::vector<QString> shown;
    std::optional<QString> filtered;
    if (channels) {
        if (host_.conversationId) {
            for (const auto &c : *channels)
                if (c.id == *host_.conversationId) shown.push_back(c.id);
        } else {
            const std::optional<QString> filter = container_.read(pageChannelFilterProvider)->state();
            if (filter) {
                for (const auto &c : *channels)
                    if (c.id == *filter) {
                        shown.push_back(c.id);
                        filtered = c.name.value_or(QString());
                    }
            }
            // A filter on a channel that is no longer in the list falls back to all channels,
            // instead of an empty tree. The form for one channel has no such fallback.
            if (shown.empty()) {
                filtered.reset();
                for (const auto &c : *channels) shown.push_back(c.id);
            }
        }
    }
    if (filterBar_) {
        // The filter narrows the tree, not the search, so its bar is hidden while search is on.
        filterBar_->setVisible(filtered.has_value() && !searching_);
        if (filtered) filterLabel_->setText(l.pagesFilterChannel(*filtered));
    }
    if (docsHeader_) {
        QString name;
        if (channels)
            for (const auto &c : *channels)
                if (c.id == *host_.conversationId) name = c.name.value_or(QString());
        docsTitle_->setText(QStringLiteral("# ") + isolatedName(name));
        const bool canEdit = container_.read(pageAccessProvider(*host_.conversationId)).canEdit();
        docsAdd_->setVisible(canEdit);
        // Offline the button stays visible but disabled, and its tip says why.
        docsAdd_->setEnabled(!offline);
        docsAdd_->setToolTip(offline ? l.localDataNeedsConnection() : l.pagesNewPageIn(name));
    }
    if (searching_ && !host_.conversationId) {
        // Search takes over from here and leaves the tree's rows as they were; closeSearch() calls
        // refresh() to bring them up to date.
        refreshSearch();
        traceKeyedLater(this, QStringLiteral("tree"));
        return;
    }
    const AsyncValue<PageForest> forest = container_.read(pageTreeProvider)->state();
    // An error is shown only when there is no earlier value. With one the tree stays up, so a
    // failed reload does not take the pages away.
    if (forest.hasError() && !forest.value) {
        message_->setText(AppException::from(forest.error)->messageIn(l));
        stack_->setCurrentWidget(message_);
        return;
    }
    // Comes before the test for no channels, because shown is also empty while the channels are
    // still loading.
    if (!forest.value || !channels) {
        message_->setText(QStringLiteral("…"));
        stack_->setCurrentWidget(message_);
        return;
    }
    if (shown.empty()) {
        message_->setText(l.pagesNoChannels());
        stack_->setCurrentWidget(message_);
        return;
    }
    auto *delegate = static_cast<TreeRowDelegate *>(tree_->itemDelegate());
    // Set before the rows are replaced, so the paint that follows marks the right page.
    delegate->selectedId = selectedId_.value_or(QString());
    model_->setRows(buildRows(*forest.value, shown));
    if (selectedId_) {
        // The reset has dropped the current row, so it is set again from the selected page. A page
        // that is filtered out or gone gives -1, and then no row is current and the list is not
        // scrolled.
        const int row = model_->rowOf(QStringLiteral("page-row-") + *selectedId_);
        if (row >= 0) {
            tree_->setCurrentIndex(model_->index(row));
            tree_->scrollTo(model_->index(row));
        }
    }
    stack_->setCurrentWidget(tree_);
    traceKeyedLater(this, QStringLiteral("tree"));
}

}  // namespace vantery::pages
