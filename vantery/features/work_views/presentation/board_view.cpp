/*
 * Paints a board of work items in one viewport and turns mouse, touch, wheel, keyboard and screen
 * reader input into signals; it moves no item itself. setData takes the model and relayout turns
 * it into cells and slots in content coordinates, which toView maps to the viewport for painting
 * and hit testing alike. Card heights, card texts and card pictures are built on demand and cached
 * by item id, each from the one before. A drag runs from the press through startDrag and
 * updateHover to the release, where the last hover decides which signal goes out.
 */
#include "vantery/features/work_views/presentation/board_view.h"

#include <cmath>
#include <QtCore/QDateTime>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAccessibleWidget>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <algorithm>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work_views/presentation/work_view_support.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_views {

using namespace vantery::work;

namespace {

// The heights of a card's rows. heightOf adds them up, layoutOf subtracts them to get the number
// of title lines, and paintCardFace steps down by them, so a row added or changed in one of the
// three has to be changed in the others too.
constexpr int kPad = 12;
constexpr int kTopRow = 20;
constexpr int kLineHeight = 20;
constexpr int kLabelsRow = 22;
constexpr int kProgressRow = 18;
constexpr int kBottomRow = 24;
constexpr int kDueRow = 18;
constexpr int kLongPressMs = 500;

QString dueText(const QObject *context, const std::optional<WorkDate> &due) {
    if (!due) return {};
    // Noon, since a local midnight can be missing on a day when the clocks go forward, and a date
    // built on it would be invalid.
    return AppFormats::of(context).dateShort(QDateTime(QDate(due->year, due->month, due->day), QTime(12, 0)));
}

// A card's title as the List shows it: "Untitled item" when nothing of it shows.
QString cardTitle(const AppLocalizations &l, const WorkItemSummary &item) {
    return isolatedName(item.title, l.workItemUntitled());
}

}  // namespace

// Finds the card that a drop at pointerY goes before; no value means the end of the column. The
// cards are walked in order, and centreY has no value for one that is out of sight. With cards in
// sight at 40 and 120 and a hidden one after them, a pointer at 100 gives the second card, and one
// at 150 gives the hidden card.
std::optional<QString> boardBeforeIdAt(const QList<WorkItemSummary> &cellItems, const QString &draggedId,
                                       qreal pointerY,
                                       const std::function<std::optional<qreal>(const QString &)> &centreY) {
    std::optional<QString> candidate;
    bool passed = false;
    for (const WorkItemSummary &item : cellItems) {
        // The dragged card is no target: dropping it before itself would say nothing about its new
        // place.
        if (item.id == draggedId) continue;
        if (const std::optional<qreal> centre = centreY(item.id)) {
            if (pointerY < *centre) return item.id;
            // Hidden cards ahead of the first one in sight are scrolled off above, so they count
            // as candidates only once a card in sight has been passed.
            passed = true;
            // A hidden card noted earlier is out of date when a later card in sight lies above the
            // pointer too.
            candidate.reset();
        } else if (passed && !candidate) {
            candidate = item.id;
        }
    }
    return candidate;
}

// The column's own name wins, then the name of its system status, then a general "untitled" text.
// A name made of spaces counts as none.
QString workBoardColumnName(const AppLocalizations &l, const BoardColumn &column) {
    const QString name = column.name.value_or(QString()).trimmed();
    if (!name.isEmpty()) return name;
    if (column.systemKey)
        if (const auto system = workStatusSystemName(l, *column.systemKey)) return *system;
    return l.workBoardColumnUntitled();
}

namespace {

// The board to a reader: its column headings, lane headers, cards and add boxes on screen as
// its children, pressed as they are clicked; the selected card's moves as the board's actions.
const QString kCard = QStringLiteral("work-board-card-");
const QString kLane = QStringLiteral("work-board-lane-");
const QString kAdd = QStringLiteral("work-board-add-");
const QString kColumn = QStringLiteral("work-board-column-");

// The painted parts that a reader is told about, in the order keyRects gives them. The rectangles
// are moved from the viewport to the view, since the view is the accessible parent. The list is
// built anew on each call, so an index holds only until the board scrolls or is laid out again.
QList<std::pair<QString, QRect>> readerKeys(const BoardView &view) {
    QList<std::pair<QString, QRect>> out;
    for (auto &[key, rect] : view.keyRects())
        if (key.startsWith(kCard) || key.startsWith(kLane) || key.startsWith(kAdd) || key.startsWith(kColumn) ||
            key.startsWith(QLatin1String("work-board-git-")))
            out.append({key, QRect(view.viewport()->mapTo(&view, rect.topLeft()), rect.size())});
    return out;
}

void registerBoardForReaders() {
    const auto view = [](const QWidget &w) -> const BoardView & { return static_cast<const BoardView &>(w); };
    // An index past the end gives an empty key. It matches none of the prefixes, so such a part is
    // plain text that cannot be pressed.
    const auto key = [view](const QWidget &w, int i) { return readerKeys(view(w)).value(i).first; };
    PaintedParts parts;
    parts.role = QAccessible::List;
    parts.count = [view](const QWidget &w) { return int(readerKeys(view(w)).size()); };
    parts.name = [view, key](const QWidget &w, int i) { return view(w).readerText(key(w, i)); };
    parts.rect = [view](const QWidget &w, int i) { return readerKeys(view(w)).value(i).second; };
    parts.partRole = [key](const QWidget &w, int i) {
        const QString k = key(w, i);
        if (k.startsWith(kCard)) return QAccessible::ListItem;
        if (k.startsWith(kColumn)) return QAccessible::Heading;
        if (k.startsWith(kLane) || k.startsWith(kAdd)) return QAccessible::Button;
        return QAccessible::StaticText;
    };
    parts.selected = [view, key](const QWidget &w, int i) {
        const QString k = key(w, i);
        return k.startsWith(kCard) && view(w).selectedId() == k.mid(kCard.size());
    };
    // The index of the selected card among the parts, or -1 with no selection or when the card is
    // scrolled out of sight and so has no part.
    parts.current = [view](const QWidget &w) {
        const std::optional<QString> selected = view(w).selectedId();
        if (!selected) return -1;
        const auto keys = readerKeys(view(w));
        for (int i = 0; i < keys.size(); ++i)
            if (keys[i].first == kCard + *selected) return i;
        return -1;
    };
    // A reader's focus on a card makes it the keyboard's, as the arrow keys do.
    parts.takesFocus = [key](const QWidget &w, int i) { return key(w, i).startsWith(kCard); };
    parts.focus = [key](QWidget &w, int i) {
        auto &board = static_cast<BoardView &>(w);
        board.setSelected(key(w, i).mid(kCard.size()));
        board.setFocus(Qt::OtherFocusReason);
    };
    // Lane headers alone can be open or closed; the other parts give no value, which is different
    // from being closed.
    parts.expanded = [view, key](const QWidget &w, int i) -> std::optional<bool> {
        const QString k = key(w, i);
        if (!k.startsWith(kLane)) return std::nullopt;
        return !view(w).data().collapsedLanes.contains(k.mid(kLane.size()));
    };
    parts.pressable = [key](const QWidget &w, int i) {
        const QString k = key(w, i);
        return k.startsWith(kCard) || k.startsWith(kLane) || k.startsWith(kAdd);
    };
    parts.press = [key](QWidget &w, int i) { static_cast<BoardView &>(w).pressKey(key(w, i)); };
    parts.actions = [view](const QWidget &w) { return view(w).moveActionNames(); };
    // Actions are known by the text that moveActionNames gave, and runMoveAction looks for the
    // column with the same text.
    parts.runAction = [](QWidget &w, const QString &name) { static_cast<BoardView &>(w).runMoveAction(name); };
    // The casts to BoardView above rest on this class name, which ties the parts to this widget
    // class.
    registerPaintedParts("vantery::work_views::BoardView", std::move(parts));
}

}  // namespace

int boardColumnWidth(bool phone, int availableWidth) {
    if (!phone) return 280;
    // On a phone the column is the available width less 56 px, held between 220 and 300. A width
    // of 360 would leave 304 and gives 300; 300 gives 244.
    return std::clamp(availableWidth - 56, 220, 300);
}

BoardView::BoardView(QWidget *parent) : QAbstractScrollArea(parent) {
    // Before anything here asks for the view's interface (a name given with a reader on).
    static const bool installed = [] {
        // This runs once for the whole process, however many boards are made, because the result
        // initialises a function-local static.
        registerBoardForReaders();
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("work-board-view"));
    setAccessibleName(AppLocalizations::of(parent ? parent : this).projectTabsBoard());
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // The viewport receives the mouse events, and without tracking it would get moves only while a
    // button is held, so the pointer shape could not follow the cards.
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// One text for each column but the card's own. The list is empty when nothing is selected, when
// the board is read-only, and when the selected card is not laid out.
QStringList BoardView::moveActionNames() const {
    QStringList out;
    if (!_selected || _data.readOnly) return out;
    const auto slot = slotOf(*_selected);
    if (!slot) return out;
    const AppLocalizations l = AppLocalizations::of(this);
    for (int c = 0; c < _data.model.columns.size(); ++c)
        if (c != slot->column) out << l.workBoardMoveTo(workBoardColumnName(l, _data.model.columns[c].column));
    return out;
}

// The texts are built again just as moveActionNames builds them and compared with the given one. A
// name that no longer fits a column, for instance after a rename, asks for nothing.
void BoardView::runMoveAction(const QString &name) {
    if (!_selected) return;
    const auto slot = slotOf(*_selected);
    if (!slot) return;
    const AppLocalizations l = AppLocalizations::of(this);
    for (int c = 0; c < _data.model.columns.size(); ++c)
        if (c != slot->column && l.workBoardMoveTo(workBoardColumnName(l, _data.model.columns[c].column)) == name)
            Q_EMIT moveToColumnRequested(*_selected, c);
}

// A plain board has a lane whose swimlane is empty. The answer decides more than the headers: with
// lanes the whole board scrolls down on the vertical bar, without them each column keeps an offset
// of its own.
bool BoardView::swimlanes() const {
    return !_data.model.lanes.isEmpty() && !_data.model.lanes.first().swimlane.isEmpty();
}

int BoardView::columnWidth() const { return boardColumnWidth(_data.phone, viewport()->width()); }

// A gap is left free on both sides, so a 280 px column has cards of 264 px, up to the cap of
// maxCardWidth.
int BoardView::cardWidth() const { return std::min(maxCardWidth, columnWidth() - 2 * gap); }

// Takes new data in a fixed order: drop the caches that the change makes stale, move the picture
// connection, store the data, lay it out, and then put the selection and a running drag in line
// with the new layout.
void BoardView::setData(BoardViewData data) {
    // Compares just what a card shows of a member, the name and the picture key, so a change in
    // other profile fields does not throw the caches away.
    const auto sameNames = [](const MemberMap &a, const MemberMap &b) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it)
            if (b.value(it.key()).displayName != it->displayName || b.value(it.key()).avatarKey != it->avatarKey)
                return false;
        return true;
    };
    // These values are drawn on the cards but do not change an item's version, so the checks in
    // heightOf and paintCard would not notice them. A change in one of them therefore clears the
    // caches as a whole. What the version does cover, such as the title, is left to those checks.
    if (data.projectKey != _data.projectKey || data.estimateScale != _data.estimateScale ||
        data.dueDatesProminent != _data.dueDatesProminent || !(data.today == _data.today) ||
        data.activity != _data.activity || data.git != _data.git || data.agentNames != _data.agentNames ||
        !sameNames(data.members, _data.members) ||
        data.config != _data.config) {
        _layouts.clear();
        _pictures.clear();
        _pictureOrder.clear();
    }
    if (data.pictures != _data.pictures) {
        // Cuts the link to the old source alone. Without it, a source kept alive elsewhere would
        // go on marking this board's pictures as stale.
        if (_data.pictures) disconnect(_data.pictures.get(), nullptr, this, nullptr);
        if (data.pictures)
            connect(data.pictures.get(), &PaintedAvatars::arrived, this, [this] {
                // The cards' pictures hold the initials the picture replaces; they are drawn
                // again at the next paint (a picture may arrive while a card is being drawn).
                _picturesStale = true;
                viewport()->update();
            });
    }
    // The comparisons above need the old data, so it is replaced only after them.
    _data = std::move(data);
    relayout();
    // An item that has left the board, or whose lane is now collapsed, has no slot and loses the
    // selection. No signal tells of it.
    if (_selected && !_slotOfItem.contains(*_selected)) _selected.reset();
    // The cards under a resting pointer may have changed, so the drop position is worked out again
    // without waiting for a mouse move.
    if (_drag) updateHover();
    viewport()->update();
}

// The card's height, from the cache if version, number and width are unchanged. relayout asks this
// for each card of the open lanes, in sight or not, so it measures no more than the height needs
// and leaves the texts to layoutOf.
int BoardView::heightOf(const WorkItemSummary &item) const {
    CardLayout &layout = _layouts[item.id];
    const int width = cardWidth();
    if (layout.version == item.version && layout.number == item.number && layout.width == width) return layout.height;
    // Starting from an empty entry also clears the full mark, so layoutOf builds the texts again
    // for the new version or width.
    layout = CardLayout{};
    layout.version = item.version;
    layout.number = item.number;
    layout.width = width;
    // A title wider than its line takes two lines (at most two are shown).
        // Measured by the advances of its characters (cached per character): shaping thousands of
    // titles would be most of the first frame. The painted title elides what does not fit.
    if (_advances.isEmpty()) _advanceFont = workViewFont(this->font(), 14, QFont::Medium);
    const QFontMetricsF fm(_advanceFont);
    // The sum ignores kerning and where words break, so it is an estimate. It settles one line or
    // two, and layoutOf then fits the drawn title to that number.
    qreal advance = 0;
    const QString shown = cardTitle(AppLocalizations::of(this), item);
    for (const QChar c : shown) {
        auto at = _advances.constFind(c.unicode());
        if (at == _advances.constEnd()) at = _advances.insert(c.unicode(), fm.horizontalAdvance(c));
        advance += *at;
    }
    // A 264 px card leaves 264 - 24 = 240 px for the title: up to 240 takes one line, and more
    // takes two.
    const int lines = advance <= width - 2 * kPad ? 1 : 2;
    bool labels = false;
    if (_data.config)
        for (const QString &id : item.labelIds) labels = labels || _data.config->label(id);
    const WorkItemActivity activity = _data.activity.value(item.id);
    // With a gap of 8, a card with one title line and no extras is 12 + 20 + 8 + 20 + 8 + 24 + 12
    // = 104 px high. A label row adds 30, a progress row 26 and a prominent due date 22.
    int h = kPad + kTopRow;
    if (_data.dueDatesProminent && item.dueDate) h += 4 + kDueRow;
    h += gap + lines * kLineHeight;
    if (labels) h += gap + kLabelsRow;
    if (activity.total > 0) h += gap + kProgressRow;
    h += gap + kBottomRow + kPad;
    layout.height = h;
    return h;
}

// The texts and inner positions of a card, built the first time it is painted or asked about.
// heightOf runs first, because it empties an entry that is out of date. The result refers into the
// cache, so use it before the cache is cleared or changed.
const BoardView::CardLayout &BoardView::layoutOf(const WorkItemSummary &item) const {
    const int height = heightOf(item);
    CardLayout &layout = _layouts[item.id];
    if (layout.full) return layout;
    const int width = layout.width;
    const AppLocalizations l = AppLocalizations::of(this);
    layout.full = true;
    layout.key = workKeyLabelText(l, _data.projectKey, item.number);
    const WorkItemActivity activity = _data.activity.value(item.id);
    layout.parentKey = activity.parentNumber
                           ? _data.projectKey + QLatin1Char('-') + QString::number(*activity.parentNumber)
                           : QString();
    layout.title.clear();
    {
        const QFont font = workViewFont(this->font(), 14, QFont::Medium);
        const QFontMetricsF fm(font);
        const QString text = cardTitle(l, item);
        QTextLayout tl(text, font);
        tl.beginLayout();
        const qreal lineWidth = width - 2 * kPad;
        // The first line is broken at a word by QTextLayout. The second takes the rest of the
        // title from where that line starts, so a long rest ends in an ellipsis instead of
        // stopping at the next break.
        for (int n = 0; n < 2; ++n) {
            QTextLine line = tl.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(lineWidth);
            if (n == 1) {
                layout.title << fm.elidedText(text.mid(line.textStart()), Qt::ElideRight, lineWidth);
                break;
            }
            layout.title << text.mid(line.textStart(), line.textLength()).trimmed();
        }
        tl.endLayout();
        if (layout.title.isEmpty()) layout.title << QString();
    }
    layout.labels.clear();
    if (_data.config)
        for (const QString &id : item.labelIds)
            if (const Label *label = _data.config->label(id)) layout.labels << isolatedName(label->name);
    layout.due = dueText(this, item.dueDate);
    layout.estimate = workEstimateText(l, item.estimate, _data.estimateScale).value_or(QString());
    // The same condition that gave the card its progress row in heightOf; the two must agree, or
    // the rows below would shift.
    layout.progress = activity.total > 0
                          ? QString::number(activity.done) + QLatin1Char('/') + QString::number(activity.total)
                          : QString();
    // The git chip sits in the bottom row after the due date.
    if (const auto git = _data.git.constFind(item.id); git != _data.git.constEnd() && git->kind()) {
        // The widths come from the paint functions themselves, called with no painter, so that
        // what is measured here is what is drawn later.
        const QFont body = workViewFont(this->font(), 13);
        layout.git = workGitText(l, *git, false);
        layout.gitLabel = workGitLabel(l, *git);
        layout.gitX = kPad;
        // The chip moves right only when the due date shares the bottom row with it. A prominent
        // due date has a row of its own, and the chip then starts at the padding.
        if (!_data.dueDatesProminent && !layout.due.isEmpty())
            layout.gitX += int(std::ceil(paintWorkDueDate(nullptr, {}, layout.due, WorkDueState::none, false,
                                                          *AppTheme::resolve(this), body))) + gap;
        layout.gitWidth = int(std::ceil(paintWorkGitChip(nullptr, {}, WorkGitLook{}, layout.git, false, body)));
    }
    // The painted lines follow the measured height.
    const int lines = (height - kPad - kTopRow - gap - (layout.labels.isEmpty() ? 0 : gap + kLabelsRow) -
                       (layout.progress.isEmpty() ? 0 : gap + kProgressRow) - gap - kBottomRow - kPad -
                       (_data.dueDatesProminent && !layout.due.isEmpty() ? 4 + kDueRow : 0)) /
                      kLineHeight;
    // The estimate said one line but the shaped title broke into two. The whole title is cut to
    // one line, since there is no room for a second.
    if (lines <= 1 && layout.title.size() > 1) {
        const QFont font = workViewFont(this->font(), 14, QFont::Medium);
        layout.title = {QFontMetricsF(font).elidedText(cardTitle(l, item), Qt::ElideRight, width - 2 * kPad)};
    }
    // The opposite case: two lines were allowed for and one was enough. An empty second line keeps
    // the rows below at their measured height.
    if (lines == 2 && layout.title.size() == 1) layout.title << QString();
    return layout;
}

// Works out each rectangle in content coordinates, before scrolling and mirroring. The slots lie
// in one list, lane by lane and column by column, and each cell notes the range that is its own,
// from firstSlot up to but not including endSlot. Painting and hit testing depend on that order,
// with the cards of a cell running from top to bottom and the add box last.
void BoardView::relayout() {
    _slots.clear();
    _slotOfItem.clear();
    _cells.clear();
    _laneTops.clear();
    const int columns = int(_data.model.columns.size());
    const bool lanes = swimlanes();
    const int cw = cardWidth();
    int y = bodyTop();
    // On a plain board the cells fill the window below the headers, however many cards they hold;
    // the cards scroll inside them.
    const int fullHeight = std::max(0, viewport()->height() - bodyTop() - gap);
    for (int lane = 0; lane < _data.model.lanes.size(); ++lane) {
        const BoardLane &boardLane = _data.model.lanes[lane];
        QList<CellGeometry> row;
        int laneTop = y;
        if (lanes) {
            // Filled only when there are lanes, so an empty list also tells laneHeaderViewRect
            // that there is no header to place.
            _laneTops.append(y);
            laneTop = y + laneHeaderHeight;
        }
        const bool collapsed = lanes && _data.collapsedLanes.contains(boardLane.id());
        int rowHeight = 0;
        for (int c = 0; c < columns; ++c) {
            CellGeometry cell;
            cell.firstSlot = int(_slots.size());
            int cy = laneTop + gap;
            if (!collapsed) {
                const QList<WorkItemSummary> &items = boardLane.cells[c];
                for (int i = 0; i < items.size(); ++i) {
                    const int h = heightOf(items[i]);
                    // Items of a collapsed lane never get here. slotOf then finds nothing for
                    // them, and they cannot be selected, dragged or scrolled to.
                    _slotOfItem.insert(items[i].id, int(_slots.size()));
                    _slots.append(Slot{lane, c, i, QRect(columnX(c) + gap, cy, cw, h)});
                    cy += h + gap;
                }
                if (_data.addBoxes) {
                    // Index -1 marks the add box; itemOf answers null for it.
                    _slots.append(Slot{lane, c, -1, QRect(columnX(c) + gap, cy, cw, addBoxHeight)});
                    cy += addBoxHeight + gap;
                }
                // Free space below the last part. cy already includes a gap, so a lane ends 24 px
                // below it, and a plain column can scroll until 72 px more than the gap are free.
                cy += lanes ? 24 - gap : 72;
            }
            cell.endSlot = int(_slots.size());
            cell.contentHeight = cy - laneTop;
            rowHeight = std::max(rowHeight, cell.contentHeight);
            row.append(cell);
        }
        // A collapsed lane would still measure one gap. At zero height its cells are neither
        // painted nor hit.
        if (collapsed) rowHeight = 0;
        // A second pass, because a lane is as high as its fullest column, which is known only
        // after the columns have been walked.
        for (int c = 0; c < columns; ++c)
            row[c].rect = QRect(columnX(c), laneTop, columnWidth(), lanes ? rowHeight : fullHeight);
        _cells.append(row);
        y = laneTop + (lanes ? rowHeight + gap : fullHeight);
    }
    _contentHeight = lanes ? y + 72 : bodyTop() + fullHeight;
    // Three columns of 280 need 3 * 288 + 8 = 872 px. In a viewport of 600 the bar runs from 0 to
    // 272; in one of 1000 there is nothing to scroll.
    const int contentWidth = std::max(viewport()->width(), columns * (columnWidth() + gap) + gap);
    // By now the slots and cells are complete. They have to be, since a narrower range can move
    // the bar and so call scrollContentsBy, which reads them during a drag.
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(40);
    verticalScrollBar()->setRange(0, lanes ? std::max(0, _contentHeight - viewport()->height()) : 0);
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
    if (!lanes)
        for (int c = 0; c < columns; ++c) {
            // The offsets are kept by column id, so a column keeps its place when columns are
            // added or change order. They are clamped again, because a column with fewer cards may
            // no longer reach as far down.
            const QString id = _data.model.columns[c].column.id;
            _columnOffsets[id] = std::clamp(_columnOffsets.value(id), 0, maxColumnOffset(c));
        }
}

// How far a column's cards can scroll on a plain board, which is why the first lane's cells are
// enough. A column that fits gives 0.
int BoardView::maxColumnOffset(int column) const {
    if (_cells.isEmpty() || column >= _cells.first().size()) return 0;
    const CellGeometry &cell = _cells.first()[column];
    return std::max(0, cell.contentHeight - cell.rect.height());
}

// Takes a card or lane rectangle from content to viewport coordinates. The column picks the offset
// on a plain board; with lanes the vertical bar's value serves for the whole board.
QRect BoardView::toView(QRect r, int column) const {
    const int dy = swimlanes() ? verticalScrollBar()->value()
                               : (column >= 0 && column < _data.model.columns.size()
                                      ? _columnOffsets.value(_data.model.columns[column].column.id)
                                      : 0);
    r.translate(-horizontalScrollBar()->value(), -dy);
    // Mirrored after scrolling: in a viewport of 1000, a 280 px column at 8 moves to 1000 - 8 -
    // 280 = 712. Doing this last lets the layout and the scroll values ignore the text direction.
    if (layoutDirection() == Qt::RightToLeft) r.moveLeft(viewport()->width() - r.left() - r.width());
    return r;
}

QRect BoardView::cellViewRect(int lane, int column) const {
    if (lane >= _cells.size() || column >= _cells[lane].size()) return {};
    QRect r = _cells[lane][column].rect;
    if (!swimlanes()) {
        // The cell itself stays; only its cards scroll.
        r.translate(-horizontalScrollBar()->value(), 0);
        if (layoutDirection() == Qt::RightToLeft) r.moveLeft(viewport()->width() - r.left() - r.width());
        return r;
    }
    return toView(r, column);
}

// Headers follow the board across but not down, so they stay at the top while the cards pass
// beneath.
QRect BoardView::headerViewRect(int column) const {
    QRect r(columnX(column), gap, columnWidth(), headerHeight);
    r.translate(-horizontalScrollBar()->value(), 0);
    if (layoutDirection() == Qt::RightToLeft) r.moveLeft(viewport()->width() - r.left() - r.width());
    return r;
}

QRect BoardView::laneHeaderViewRect(int lane) const {
    if (lane >= _laneTops.size()) return {};
    const int width = int(_data.model.columns.size()) * (columnWidth() + gap) - gap;
    // The header spans the columns and the gaps between them. Column 0 is passed for form, as the
    // vertical bar is used when there are lanes.
    return toView(QRect(gap, _laneTops[lane], std::max(width, 0), laneHeaderHeight), 0);
}

std::optional<std::pair<int, int>> BoardView::cellAt(const QPoint &pos) const {
    // With lanes, cells scroll up behind the column headers. A point on a header must not reach
    // the cell hidden under it.
    if (pos.y() < bodyTop() - gap) return std::nullopt;
    for (int lane = 0; lane < _cells.size(); ++lane)
        for (int c = 0; c < _cells[lane].size(); ++c)
            if (cellViewRect(lane, c).contains(pos)) return std::pair{lane, c};
    return std::nullopt;
}

// The card or add box under a point. The cell is found first, so just its own slots are tried, and
// a card scrolled out of its column is not hit where it is cut off.
std::optional<BoardView::Slot> BoardView::slotAt(const QPoint &pos) const {
    const auto cell = cellAt(pos);
    if (!cell) return std::nullopt;
    const QRect clip = cellViewRect(cell->first, cell->second);
    const CellGeometry &geometry = _cells[cell->first][cell->second];
    for (int i = geometry.firstSlot; i < geometry.endSlot; ++i) {
        const QRect r = toView(_slots[i].rect, _slots[i].column);
        if (r.contains(pos) && clip.contains(pos)) return _slots[i];
    }
    return std::nullopt;
}

// Null for an add box. The pointer leads into _data, so it does not outlive the next setData.
const WorkItemSummary *BoardView::itemOf(const Slot &slot) const {
    if (slot.index < 0) return nullptr;
    return &_data.model.lanes[slot.lane].cells[slot.column][slot.index];
}

// No value for an item that is not laid out, because it is not on the board or its lane is
// collapsed.
std::optional<BoardView::Slot> BoardView::slotOf(const QString &itemId) const {
    const auto at = _slotOfItem.constFind(itemId);
    if (at == _slotOfItem.constEnd()) return std::nullopt;
    return _slots[*at];
}

// In screen coordinates, for a menu opened from the keyboard. An item that is not laid out gives
// the point (0, 0).
QPoint BoardView::centreOf(const QString &itemId) const {
    const auto slot = slotOf(itemId);
    if (!slot) return {};
    return viewport()->mapToGlobal(toView(slot->rect, slot->column).center());
}

// Names the painted parts that are on screen, with their rectangles in viewport coordinates: first
// the headers, then lanes and cells, then cards and add boxes. The tests and the screen reader
// parts both work through these keys, so a changed prefix has to be changed there as well. A card
// that is partly in sight is listed with its whole rectangle.
QList<std::pair<QString, QRect>> BoardView::keyRects() const {
    QList<std::pair<QString, QRect>> out;
    const QRect area = viewport()->rect();
    for (int c = 0; c < _data.model.columns.size(); ++c) {
        const QString id = _data.model.columns[c].column.id;
        const QRect header = headerViewRect(c);
        if (!header.intersects(area)) continue;
        out.append({QStringLiteral("work-board-column-") + id, header});
        // A fixed box at the end of the header, not the measured width of the number in it.
        out.append({QStringLiteral("work-board-count-") + id,
                    QRect(header.right() - 64, header.top(), 56, header.height())});
    }
    const bool lanes = swimlanes();
    for (int lane = 0; lane < _cells.size(); ++lane) {
        const QString laneId = _data.model.lanes[lane].id();
        if (lanes) {
            const QRect r = laneHeaderViewRect(lane);
            if (r.intersects(area)) out.append({QStringLiteral("work-board-lane-") + laneId, r});
        }
        for (int c = 0; c < _cells[lane].size(); ++c) {
            const QRect r = cellViewRect(lane, c);
            // The height check leaves out the cells of collapsed lanes.
            if (r.height() > 0 && r.intersects(area))
                out.append({QStringLiteral("work-board-cell-") + laneId + QLatin1Char('-') +
                                _data.model.columns[c].column.id,
                            r});
        }
    }
    for (const Slot &slot : _slots) {
        const QRect r = toView(slot.rect, slot.column);
        const QRect clip = cellViewRect(slot.lane, slot.column);
        // A card can lie inside the viewport and still be scrolled out of its own column, so both
        // areas are checked.
        if (!r.intersects(clip) || !r.intersects(area)) continue;
        if (const WorkItemSummary *item = itemOf(slot)) {
            out.append({QStringLiteral("work-board-card-") + item->id, r});
            if (item->priority != WorkPriority::none)
                out.append({QStringLiteral("work-board-priority-") + item->id,
                            QRect(r.right() - kPad - 16, r.top() + kPad + 2, 16, 16)});
            // This needs the card's full texts, which is why it comes after the test for being in
            // sight.
            if (const CardLayout &layout = layoutOf(*item); !layout.git.isEmpty())
                out.append({QStringLiteral("work-board-git-") + item->id,
                            QRect(r.left() + layout.gitX, r.bottom() - kPad - kBottomRow + 2, layout.gitWidth, 20)});
        } else {
            out.append({QStringLiteral("work-board-add-") + _data.model.lanes[slot.lane].id() + QLatin1Char('-') +
                            _data.model.columns[slot.column].column.id,
                        r});
        }
    }
    return out;
}

// Builds the whole list for one key, so it suits tests and single questions, not painting. A part
// out of sight gives an empty rectangle.
QRect BoardView::keyRect(const QString &key) const {
    for (const auto &[k, r] : keyRects())
        if (k == key) return r;
    return {};
}

// What a part shows or, for a git chip, its spoken label. Cards and chips are answered if the card
// is laid out, even when scrolled away. A key of another kind gives an empty text.
QString BoardView::keyText(const QString &key) const {
    static const QString card = QStringLiteral("work-board-card-"), count = QStringLiteral("work-board-count-"),
                         column = QStringLiteral("work-board-column-"), git = QStringLiteral("work-board-git-");
    if (key.startsWith(git)) {
        if (const auto slot = slotOf(key.mid(git.size())))
            if (const WorkItemSummary *item = itemOf(*slot)) return layoutOf(*item).gitLabel;
        return {};
    }
    if (key.startsWith(card)) {
        if (const auto slot = slotOf(key.mid(card.size())))
            if (const WorkItemSummary *item = itemOf(*slot))
                return layoutOf(*item).key + QLatin1Char(' ') + cardTitle(AppLocalizations::of(this), *item);
        return {};
    }
    const AppLocalizations l = AppLocalizations::of(this);
    for (const BoardColumnModel &c : _data.model.columns) {
        if (key == column + c.column.id) return workBoardColumnName(l, c.column);
        if (key == count + c.column.id) {
            const QString n = AppFormats::of(this).number(_data.model.columnCounts.value(c.column.id));
            // With a limit the text names both numbers; without one it is the plain count.
            return c.column.wipLimit ? l.workBoardWipCount(n, AppFormats::of(this).number(*c.column.wipLimit)) : n;
        }
    }
    return {};
}

// What a reader says for a part, which can be more than is painted as text: a heading adds its
// count, and a card adds the assignee's name and its priority. Members who are not in the data and
// cards without a priority add nothing.
QString BoardView::readerText(const QString &key) const {
    const AppLocalizations l = AppLocalizations::of(this);
    if (key.startsWith(kColumn)) {
        const QString id = key.mid(kColumn.size());
        return keyText(key) + QStringLiteral(", ") + keyText(QStringLiteral("work-board-count-") + id);
    }
    if (key.startsWith(kLane)) return isolatedName(_data.laneTitles.value(key.mid(kLane.size())));
    if (key.startsWith(kAdd)) {
        // The key ends in the column's id, after the lane's, so the column is found by comparing
        // the end of the key.
        for (const BoardColumnModel &c : _data.model.columns)
            if (key.endsWith(QLatin1Char('-') + c.column.id)) return l.workBoardAddToColumn(workBoardColumnName(l, c.column));
        return {};
    }
    if (key.startsWith(kCard)) {
        QString said = keyText(key);
        if (const auto slot = slotOf(key.mid(kCard.size())))
            if (const WorkItemSummary *item = itemOf(*slot)) {
                if (item->assigneeId)
                    if (const auto member = _data.members.constFind(*item->assigneeId); member != _data.members.constEnd())
                        said += QStringLiteral(", ") + isolatedName(member->displayName);
                if (item->priority != WorkPriority::none) said += QStringLiteral(", ") + workPriorityName(l, item->priority);
            }
        return said;
    }
    return keyText(key);
}

// Does for a reader what a click does, with the same signals.
void BoardView::pressKey(const QString &key) {
    if (key.startsWith(kCard)) {
        const QString id = key.mid(kCard.size());
        // The board may have changed since the reader was given the key, and a card that is gone
        // is not activated.
        if (!slotOf(id)) return;
        setSelected(id, true);
        Q_EMIT cardActivated(id);
        return;
    }
    if (key.startsWith(kLane)) {
        Q_EMIT laneToggled(key.mid(kLane.size()));
        return;
    }
    // Ids may contain hyphens, so the key is not split. Each pair of lane and column builds its
    // key, and the whole is compared.
    if (key.startsWith(kAdd))
        for (const BoardLane &lane : _data.model.lanes)
            for (const BoardColumnModel &c : _data.model.columns)
                if (key == kAdd + lane.id() + QLatin1Char('-') + c.column.id) {
                    Q_EMIT addRequested(lane.id(), c.column.id);
                    return;
                }
}

// --- selection ------------------------------------------------------------------------------

void BoardView::setSelected(const std::optional<QString> &id, bool scroll) {
    // Selecting the same card again does nothing at all: it does not scroll, repaint or emit.
    if (_selected == id) return;
    _selected = id;
    if (id && scroll) scrollIntoView(*id);
    viewport()->update();
    // Told after _selected is set, because the focused part is read back from the selection.
    // Clearing the selection is told here too, but emits no selectionChanged.
    paintedPartFocused(this);
    if (id) Q_EMIT selectionChanged(*id);
}

// Steps through the cards in reading order and stops at both ends. With seven cards, a step of 1
// from index 6 stays at 6. With nothing selected, a step forward takes the first card and a step
// back the last.
void BoardView::moveSelection(int delta) {
    const QList<WorkItemSummary> ordered = _data.model.ordered();
    if (ordered.isEmpty()) return;
    int at = -1;
    for (int i = 0; i < ordered.size(); ++i)
        if (_selected && ordered[i].id == *_selected) at = i;
    const int next = at < 0 ? (delta > 0 ? 0 : int(ordered.size()) - 1)
                            : std::clamp(at + delta, 0, int(ordered.size()) - 1);
    setSelected(ordered[next].id);
}

void BoardView::moveAcross(int direction) {
    const std::optional<Slot> from = _selected ? slotOf(*_selected) : std::nullopt;
    // Without a selected card on the board there is no height to start from, so the arrow acts
    // like a step in reading order: the first card going on, the last going back.
    if (!from) return moveSelection(direction);
    // Where the cards are seen: a column without swimlanes scrolls on its own.
    const auto seenY = [this](const Slot &slot) { return toView(slot.rect, slot.column).center().y(); };
    const int y = seenY(*from);
    // Goes on past columns that have no card. When none is left in this direction, the selection
    // stays where it is.
    for (int c = from->column + direction; c >= 0 && c < _data.model.columns.size(); c += direction) {
        const Slot *nearest = nullptr;
        // The card's own lane first, then the one nearest by height; the upper one of two as near.
        const auto farther = [&](const Slot &a, const Slot &b) {
            // Pairs compare by their first part, and false is less than true. A card 300 px away
            // in the own lane thus beats one 10 px away in another lane. The strict comparison
            // keeps the earlier of two equal slots.
            return std::pair(a.lane != from->lane, std::abs(seenY(a) - y)) >
                   std::pair(b.lane != from->lane, std::abs(seenY(b) - y));
        };
        for (const Slot &slot : _slots)
            if (slot.column == c && slot.index >= 0 && (!nearest || farther(*nearest, slot))) nearest = &slot;
        if (nearest) return setSelected(itemOf(*nearest)->id);
    }
}

// Works on content coordinates, as the scroll values do, so it is the same for both text
// directions.
void BoardView::scrollIntoView(const QString &itemId) {
    const auto slot = slotOf(itemId);
    if (!slot) return;
    // Centred, across and down.
    const int cx = slot->rect.center().x() - viewport()->width() / 2;
    // The bar clamps the value itself, so a card near an edge comes as close to the middle as the
    // range allows.
    horizontalScrollBar()->setValue(cx);
    const int cy = slot->rect.center().y() - viewport()->height() / 2;
    if (swimlanes()) {
        verticalScrollBar()->setValue(cy);
    } else {
        const QString id = _data.model.columns[slot->column].column.id;
        const QRect cell = _cells.first()[slot->column].rect;
        // A card centred at 900 in a cell centred at 350 asks for an offset of 550. Offsets have
        // no scroll bar to limit them, so they are clamped here.
        _columnOffsets[id] = std::clamp(slot->rect.center().y() - cell.center().y(), 0, maxColumnOffset(slot->column));
    }
    viewport()->update();
}

void BoardView::scrollColumn(int column, int delta) {
    if (column < 0 || column >= _data.model.columns.size()) return;
    const QString id = _data.model.columns[column].column.id;
    const int next = std::clamp(_columnOffsets.value(id) + delta, 0, maxColumnOffset(column));
    // At the top or bottom end nothing moves, and neither a repaint nor the scrolled signal
    // follows.
    if (next == _columnOffsets.value(id)) return;
    _columnOffsets[id] = next;
    // During a drag the cards slide under a still pointer, so the drop position can change without
    // a mouse move.
    if (_drag) updateHover();
    viewport()->update();
    Q_EMIT scrolled();
}

// --- painting -------------------------------------------------------------------------------

void BoardView::paintEvent(QPaintEvent *) {
    ++_paints;
    QPainter p(viewport());
    const ThemePtr theme = AppTheme::resolve(this);
    p.fillRect(viewport()->rect(), theme->color(ColorRole::surface));
    p.setRenderHint(QPainter::Antialiasing);
    const int columns = int(_data.model.columns.size());
    p.save();
    // The clip starts halfway into the gap below the headers, so cards scrolled up do not show
    // through above it.
    p.setClipRect(QRect(0, bodyTop() - gap / 2, viewport()->width(), viewport()->height()));
    for (int lane = 0; lane < _cells.size(); ++lane) {
        if (swimlanes()) paintLaneHeader(p, *theme, lane);
        for (int c = 0; c < columns; ++c) paintCell(p, *theme, lane, c);
    }
    p.restore();
    // Drawn after the clip is lifted and over the cells. The dragged copy comes last and so lies
    // on top of both.
    for (int c = 0; c < columns; ++c) paintHeader(p, *theme, c);
    if (_drag) {
        // The dragged copy: (column width − 16) wide, shifted from the pointer.
        const int w = columnWidth() - 2 * gap;
        const int h = heightOf(_drag->item);
        // The copy begins half a column left of the pointer and 24 px above it, wherever the card
        // was taken hold of.
        const QRect ghost(_drag->pos.x() - columnWidth() / 2, _drag->pos.y() - 24, w, h);
        p.setOpacity(0.92);
        paintCard(p, *theme, _drag->item, ghost, false, true);
        p.setOpacity(1);
    }
}

void BoardView::paintHeader(QPainter &p, const Theme &theme, int column) {
    const QRect r = headerViewRect(column);
    if (!r.intersects(viewport()->rect())) return;
    const AppLocalizations l = AppLocalizations::of(this);
    const BoardColumnModel &model = _data.model.columns[column];
    p.setPen(Qt::NoPen);
    p.setBrush(theme.color(ColorRole::surfaceContainerHigh));
    p.drawRoundedRect(r, 10, 10);
    int x = r.left() + 12;
    // The dot has the colour of the column's first status. In a column without statuses the name
    // moves up to its place.
    if (!model.statuses.isEmpty()) {
        p.setBrush(workStatusColor(&model.statuses.first(), model.statuses.first().category));
        p.drawEllipse(QRectF(x, r.center().y() - 3.5, 8, 8));
        x += 16;
    }
    const int count = _data.model.columnCounts.value(model.column.id);
    QString countText = AppFormats::of(this).number(count);
    // Over means more than the limit: 3 of 3 is still in order, and 4 of 3 is shown bold in the
    // error colour.
    const bool over = model.column.wipLimit && count > *model.column.wipLimit;
    if (model.column.wipLimit)
        countText = l.workBoardWipCount(countText, AppFormats::of(this).number(*model.column.wipLimit));
    const QFont countFont = workViewFont(font(), 12, over ? QFont::Bold : QFont::Medium);
    const int countWidth = QFontMetrics(countFont).horizontalAdvance(countText) + 2;
    p.setFont(workViewFont(font(), 14, QFont::Medium));
    p.setPen(theme.color(ColorRole::onSurface));
    const QString name = isolatedName(workBoardColumnName(l, model.column));
    // The count is measured first and keeps its width; the name is cut to what is left, which may
    // be nothing in a very narrow header.
    const int nameWidth = std::max(0, r.right() - 12 - countWidth - 8 - x);
    p.drawText(QRect(x, r.top(), nameWidth, r.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               p.fontMetrics().elidedText(name, Qt::ElideRight, nameWidth));
    p.setFont(countFont);
    p.setPen(theme.color(over ? ColorRole::error : ColorRole::onSurfaceVariant));
    p.drawText(QRect(r.right() - 12 - countWidth, r.top(), countWidth, r.height()),
               Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, countText);
}

void BoardView::paintLaneHeader(QPainter &p, const Theme &theme, int lane) {
    const QRect r = laneHeaderViewRect(lane);
    if (!r.intersects(viewport()->rect())) return;
    const BoardLane &model = _data.model.lanes[lane];
    const bool collapsed = _data.collapsedLanes.contains(model.id());
    // The chevron: right when collapsed, down when open.
    p.setPen(QPen(theme.color(ColorRole::onSurfaceVariant), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c(r.left() + 10, r.center().y() + 0.5);
    QPainterPath chevron;
    if (collapsed) {
        chevron.moveTo(c + QPointF(-2, -5));
        chevron.lineTo(c + QPointF(3, 0));
        chevron.lineTo(c + QPointF(-2, 5));
    } else {
        chevron.moveTo(c + QPointF(-5, -2));
        chevron.lineTo(c + QPointF(0, 3));
        chevron.lineTo(c + QPointF(5, -2));
    }
    p.drawPath(chevron);
    p.setFont(workViewFont(font(), 14, QFont::Medium));
    p.setPen(theme.color(ColorRole::onSurface));
    const QString title = isolatedName(_data.laneTitles.value(model.id()));
    // 100 px of the header are held back from the title, so that the count after it still has room
    // when the title is long.
    const int tw = std::min(p.fontMetrics().horizontalAdvance(title) + 2, std::max(0, r.width() - 100));
    p.drawText(QRect(r.left() + 28, r.top(), tw, r.height()), Qt::AlignVCenter | Qt::TextSingleLine,
               p.fontMetrics().elidedText(title, Qt::ElideRight, tw));
    p.setFont(workViewFont(font(), 12, QFont::Medium));
    p.setPen(theme.color(ColorRole::onSurfaceVariant));
    p.drawText(QRect(r.left() + 28 + tw + 8, r.top(), 80, r.height()), Qt::AlignVCenter | Qt::TextSingleLine,
               AppFormats::of(this).number(model.count()));
}

// Paints one column of one lane: the background, the parts in sight and, during a drag, the drop
// line. Everything is clipped to the cell, because the cards of a plain board scroll behind its
// edges.
void BoardView::paintCell(QPainter &p, const Theme &theme, int lane, int column) {
    const QRect cell = cellViewRect(lane, column);
    if (cell.height() <= 0 || !cell.intersects(viewport()->rect())) return;
    const BoardLane &boardLane = _data.model.lanes[lane];
    const QString columnId = _data.model.columns[column].column.id;
    QColor background = theme.color(ColorRole::surfaceContainerLow);
    const bool hovered = _hover && _hover->laneId == boardLane.id() && _hover->columnId == columnId;
    // Another column answers a drag with a tint, the accepting or the refusing colour. The card's
    // own column keeps its background and shows a drop line instead.
    if (hovered && !_hover->sameColumn) {
        background = theme.color(_hover->accepts ? ColorRole::primaryContainer : ColorRole::errorContainer);
        background.setAlphaF(0.5);
        // The tint is half transparent, so the usual background is laid under it; otherwise the
        // board's surface would show through.
        QColor base = theme.color(ColorRole::surfaceContainerLow);
        p.setPen(Qt::NoPen);
        p.setBrush(base);
        p.drawRoundedRect(cell, 10, 10);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(cell, 10, 10);
    p.save();
    // Intersects with the clip set in paintEvent. Replacing it would let cards paint over the
    // headers.
    p.setClipRect(cell, Qt::IntersectClip);
    const QList<WorkItemSummary> &items = boardLane.cells[column];
    const CellGeometry &geometry = _cells[lane][column];
    // Only the cards in sight: a long column runs far below the window, and a card drawn for
    // the first time is shaped and pictured.
    const QRect shown = cell.intersected(viewport()->rect());
    for (int s = geometry.firstSlot; s < geometry.endSlot; ++s) {
        const Slot &slot = _slots[s];
        const QRect r = toView(slot.rect, column);
        if (r.bottom() < shown.top()) continue;
        // The slots run from top to bottom, so once one starts below the visible part the rest do
        // too.
        if (r.top() > shown.bottom()) break;
        if (slot.index < 0) {
            // The add box.
            paintWorkDashedBorder(p, r, theme.color(ColorRole::outlineVariant));
            p.setFont(workViewFont(font(), 13, QFont::Medium));
            p.setPen(theme.color(ColorRole::onSurfaceVariant));
            p.drawText(r.adjusted(kPad, 0, -kPad, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                       QStringLiteral("+  ") + AppLocalizations::of(this).workItemSectionEpicItemAdd());
            continue;
        }
        const WorkItemSummary &item = items[slot.index];
        // The line sits 6 px above the card, in the gap that separates it from the one before.
        if (hovered && _hover->sameColumn && _hover->beforeId == item.id)
            paintDropLine(p, theme, r.left(), r.top() - 6, r.width());
        const bool dragged = _drag && _drag->item.id == item.id;
        // The original stays in its place, faded, while the copy follows the pointer. The opacity
        // is put back at once, as the next card uses the same painter.
        if (dragged) p.setOpacity(0.35);
        paintCard(p, theme, item, r, _selected == item.id, false);
        if (dragged) p.setOpacity(1);
    }
    if (hovered && _hover->sameColumn && !_hover->beforeId) {
        // At the end of the cards (before the add box).
        int y = toView(QRect(0, _cells[lane][column].rect.top() + gap, 1, 1), column).top();
        // Ends with the lowest card, even one scrolled out of sight; the clip then hides the line.
        // In a column without cards the line stays one gap below the top.
        for (int s = geometry.firstSlot; s < geometry.endSlot; ++s)
            if (_slots[s].index >= 0) y = toView(_slots[s].rect, column).bottom() + gap / 2;
        paintDropLine(p, theme, cell.left() + gap, y, cardWidth());
    }
    p.restore();
}

void BoardView::paintDropLine(QPainter &p, const Theme &theme, int x, int y, int width) {
    p.setPen(Qt::NoPen);
    p.setBrush(theme.color(ColorRole::primary));
    p.drawRoundedRect(QRectF(x, y - 1.5, width, 3), 2, 2);
}

void BoardView::paintCard(QPainter &p, const Theme &theme, const WorkItemSummary &item, const QRect &rect,
                          bool selected, bool lifted) {
    // The lifted copy is drawn directly. Its shadow reaches outside the card's rectangle, where a
    // picture of the card's size would cut it off.
    if (lifted) return paintCardFace(p, theme, item, rect, selected, true);
    // A card is drawn once into a picture of its own and blitted after that: shaping its texts
    // is most of a frame's cost.
    const qreal dpr = viewport()->devicePixelRatioF();
    // Arrived avatars are acted on here, before a reference into the cache is taken, and not in
    // the signal handler, which may run while a card is being drawn.
    if (_picturesStale) {
        _picturesStale = false;
        _pictures.clear();
        _pictureOrder.clear();
    }
    CardPicture &picture = _pictures[item.id];
    const bool notSent = _data.notSent.contains(item.id);
    // Whatever changes a card's look without clearing the cache is compared here. The pixel ratio
    // is part of it, because a picture made for another screen would look blurred.
    if (picture.version != item.version || picture.number != item.number || picture.size != rect.size() ||
        picture.selected != selected ||
        picture.notSent != notSent || picture.theme != &theme || picture.dpr != dpr) {
        // The pixmap has the card's size in device pixels, and its ratio is set so that painting
        // still uses the card's own units.
        picture.pixmap = QPixmap((QSizeF(rect.size()) * dpr).toSize());
        picture.pixmap.setDevicePixelRatio(dpr);
        picture.pixmap.fill(Qt::transparent);
        QPainter cp(&picture.pixmap);
        cp.setRenderHint(QPainter::Antialiasing);
        // Painted at the origin, so the same picture can be reused wherever the card scrolls to.
        paintCardFace(cp, theme, item, QRect(QPoint(0, 0), rect.size()), selected, false);
        picture.version = item.version;
        picture.number = item.number;
        picture.size = rect.size();
        picture.selected = selected;
        picture.notSent = notSent;
        picture.theme = &theme;
        picture.dpr = dpr;
        _pictureOrder.append(item.id);
        // A bounded number of pictures: the oldest go first.
        while (_pictureOrder.size() > kMaxPictures) _pictures.remove(_pictureOrder.takeFirst());
    }
    p.drawPixmap(rect.topLeft(), picture.pixmap);
}

// Draws the card from top to bottom with the row heights that heightOf added up. The rows follow
// the same conditions as there, through the texts of layoutOf. In the top and bottom rows x grows
// from the left and end shrinks from the right, and what does not fit between them is left out.
void BoardView::paintCardFace(QPainter &p, const Theme &theme, const WorkItemSummary &item, const QRect &rect,
                              bool selected, bool lifted) {
    const AppLocalizations l = AppLocalizations::of(this);
    const CardLayout &layout = layoutOf(item);
    if (lifted) {
        // Raised: a soft shadow below the card.
        QColor shadow = theme.color(ColorRole::shadow);
        // Three rounded shapes, the widest first. The widest reaches 2 px past the sides and 7 px
        // below the card, the narrowest 0 and 3, so they add up to a shadow that fades outwards.
        for (int i = 3; i >= 1; --i) {
            shadow.setAlphaF(0.08 * i);
            p.setPen(Qt::NoPen);
            p.setBrush(shadow);
            p.drawRoundedRect(QRectF(rect).adjusted(-i + 1, i + 1, i - 1, 2 * i + 1), 8 + i, 8 + i);
        }
    }
    p.setBrush(theme.color(ColorRole::surfaceContainerLowest));
    if (selected) p.setPen(QPen(theme.color(ColorRole::primary), 2));
    else p.setPen(QPen(theme.color(ColorRole::outlineVariant), 1));
    // The half pixel puts a border 1 px wide onto whole pixels; without it the line would be
    // spread over two rows.
    p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

    const int left = rect.left() + kPad, right = rect.right() - kPad;
    int y = rect.top() + kPad;
    const QFont small = workViewFont(font(), 12, QFont::DemiBold);
    const QFont body = workViewFont(font(), 13);
    // Top row: type, key, parent key; then the not-sent mark and the priority from the end.
    qreal cy = y + kTopRow / 2.0;
    qreal x = left;
    const WorkItemType *type = _data.config ? _data.config->type(item.typeId) : nullptr;
    // The paint helpers return the width they used, so each part begins where the one before it
    // ended.
    x += paintWorkTypeIcon(&p, QPointF(x, cy), type, 14) + 6;
    x += paintWorkKeyLabel(&p, QPointF(x, cy), layout.key, theme.color(ColorRole::onSurfaceVariant), small) + gap;
    qreal end = right;
    if (item.priority != WorkPriority::none) {
        end -= 16;
        paintWorkPriorityIcon(&p, QPointF(end, cy), item.priority, 16, false);
        end -= gap;
    }
    // Placed after the priority, so it takes the outer position when the card has no priority.
    if (_data.notSent.contains(item.id)) {
        end -= 16;
        paintWorkNotSentMarker(&p, QPointF(end, cy), 16, theme);
        end -= gap;
    }
    // The parent key is the first thing to go when the row is full. It needs more than 40 px and
    // is cut off at the marks on the right.
    if (!layout.parentKey.isEmpty() && x + 40 < end) {
        p.save();
        p.setClipRect(QRectF(x, y, end - x, kTopRow));
        paintWorkKeyLabel(&p, QPointF(x, cy), layout.parentKey, theme.color(ColorRole::outline), small);
        p.restore();
    }
    y += kTopRow;
    if (_data.dueDatesProminent && !layout.due.isEmpty()) {
        y += 4;
        paintWorkDueDate(&p, QPointF(left, y + kDueRow / 2.0), layout.due,
                         workDueState(item.dueDate, _data.today, item.statusCategory), true, theme, body);
        y += kDueRow;
    }
    y += gap;
    QFont title = workViewFont(font(), 14, QFont::Medium);
    // The titles of closed items are struck through and muted, whichever column they are in.
    const bool closed = isClosed(item.statusCategory);
    title.setStrikeOut(closed);
    p.setFont(title);
    p.setPen(theme.color(closed ? ColorRole::onSurfaceVariant : ColorRole::onSurface));
    for (const QString &line : layout.title) {
        p.drawText(QRect(left, y, right - left, kLineHeight), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   line);
        y += kLineHeight;
    }
    if (!layout.labels.isEmpty()) {
        y += gap;
        paintWorkLabelChips(&p, QPointF(left, y + kLabelsRow / 2.0), layout.labels, right - left, theme,
                            workViewFont(font(), 12));
        y += kLabelsRow;
    }
    if (!layout.progress.isEmpty()) {
        y += gap;
        p.setFont(workViewFont(font(), 12, QFont::Medium));
        p.setPen(theme.color(ColorRole::onSurfaceVariant));
        p.drawText(QRect(left, y, right - left, kProgressRow), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   QStringLiteral("☑ ") + layout.progress);
        y += kProgressRow;
    }
    y += gap;
    // Bottom row: the due date and from the end the avatar, the comments and the estimate.
    cy = y + kBottomRow / 2.0;
    x = left;
    if (!_data.dueDatesProminent && !layout.due.isEmpty())
        x += paintWorkDueDate(&p, QPointF(x, cy), layout.due,
                              workDueState(item.dueDate, _data.today, item.statusCategory), false, theme, body) +
             gap;
    // The chip uses the position that layoutOf measured rather than x, because keyRects reports it
    // at that same place.
    if (!layout.git.isEmpty())
        if (const std::optional<WorkGitLook> look = workGitLook(_data.git.value(item.id), theme))
            x += paintWorkGitChip(&p, QPointF(rect.left() + layout.gitX, cy), *look, layout.git, false, body) + gap;
    end = right - 22;
    const QRectF avatar(end, cy - 11, 22, 22);
    if (item.assigneeId) {
        const auto member = _data.members.constFind(*item.assigneeId);
        const bool known = member != _data.members.constEnd();
        // An assignee who is not among the members is shown as "?", which sets the card apart from
        // one with no assignee.
        const QString person = known ? member->displayName : QStringLiteral("?");
        // Agents get a rounded square with a radius of 5.5 px, people a full circle with one of
        // 11.
        const qreal radius = item.assigneeAgentAppId ? avatar.width() / 4 : avatar.width() / 2;
        // Until the picture has been loaded the avatar shows initials. Its arrival marks the card
        // pictures as stale, and the card is then drawn again with it.
        const QPixmap picture = known && _data.pictures
                                    ? _data.pictures->memberPicture(member->orgId, member->userId, member->avatarKey,
                                                                    radius, devicePixelRatioF())
                                    : QPixmap();
        if (item.assigneeAgentAppId)
            paintWorkAgentAvatar(p, avatar, _data.agentNames.value(*item.assigneeAgentAppId), person, theme,
                                 *item.assigneeId, picture);
        else
            paintWorkAvatar(p, avatar, person, false, theme, *item.assigneeId, picture);
    } else {
        paintWorkAvatar(p, avatar, {}, true, theme);
    }
    end -= gap;
    const WorkItemActivity activity = _data.activity.value(item.id);
    // The number is the count of comments. Unread ones turn it bold and primary, and make it
    // appear even when the count is 0.
    if (activity.comments > 0 || activity.unread > 0) {
        const QFont countFont = workViewFont(font(), 12, activity.unread > 0 ? QFont::Bold : QFont::Medium);
        const QString text = QString::number(activity.comments);
        // 16 px for the bubble and the space after it, and 2 px to spare for the text.
        const int w = QFontMetrics(countFont).horizontalAdvance(text) + 18;
        end -= w;
        p.setPen(QPen(theme.color(activity.unread > 0 ? ColorRole::primary : ColorRole::onSurfaceVariant), 1.3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(end, cy - 5.5, 12, 10), 3, 3);
        p.setFont(countFont);
        p.drawText(QRectF(end + 16, cy - 10, w - 16, 20), Qt::AlignVCenter | Qt::AlignLeft, text);
        end -= gap;
    }
    if (!layout.estimate.isEmpty()) {
        // Measured first with no painter, since the badge is set from the right. It is left out
        // when it would run into the due date or the git chip.
        const qreal w = paintWorkEstimateBadge(nullptr, QPointF(0, 0), layout.estimate, theme, body);
        end -= w;
        if (end > x) paintWorkEstimateBadge(&p, QPointF(end, cy), layout.estimate, theme, body);
    }
}

// --- input ----------------------------------------------------------------------------------

void BoardView::resizeEvent(QResizeEvent *e) {
    QAbstractScrollArea::resizeEvent(e);
    // The viewport's width sets the column width on a phone, and its height sets how far the
    // columns of a plain board reach, so the slots have to be made again.
    relayout();
}

// Nothing is shifted on screen: the headers stay put while the cards move beneath them, so the
// viewport is painted anew.
void BoardView::scrollContentsBy(int, int) {
    if (_drag) updateHover();
    viewport()->update();
    Q_EMIT scrolled();
}

// Lane headers and add boxes act on the press itself. A card is only remembered here: the release
// makes it a click, and a move or a hold makes it a drag.
void BoardView::mousePressEvent(QMouseEvent *e) {
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = e->position().toPoint();
    _press.reset();
    if (e->button() != Qt::LeftButton) return;
    if (swimlanes())
        for (int lane = 0; lane < _laneTops.size(); ++lane)
            if (laneHeaderViewRect(lane).contains(pos) && pos.y() >= bodyTop() - gap) {
                // Checked before the cards, and only below the column headers, behind which a lane
                // header may have scrolled.
                Q_EMIT laneToggled(_data.model.lanes[lane].id());
                return;
            }
    const auto slot = slotAt(pos);
    if (!slot) return;
    if (slot->index < 0) {
        Q_EMIT addRequested(_data.model.lanes[slot->lane].id(), _data.model.columns[slot->column].column.id);
        return;
    }
    // A copy of the slot, which holds indices into the layout and not a pointer to the item.
    _press = slot;
    _pressPos = pos;
    // A touch lifts the card after a hold; a mouse as soon as it moves.
    _pressTouch = e->source() != Qt::MouseEventNotSynthesized;
    // A touch arrives as a mouse event that the system made from it, which the event's source
    // gives away. On a read-only board there is nothing to lift, so no timer is started.
    if (_pressTouch && !_data.readOnly) _longPress.start(kLongPressMs, this);
}

void BoardView::timerEvent(QTimerEvent *e) {
    if (e->timerId() != _longPress.timerId()) return QAbstractScrollArea::timerEvent(e);
    // The timer would fire again and again; stopping it makes this a single hold.
    _longPress.stop();
    // The press may have ended or turned into a drag since the timer was started.
    if (_press && !_drag) startDrag(*_press, _pressPos);
}

void BoardView::startDrag(const Slot &slot, const QPoint &pos) {
    const WorkItemSummary *item = itemOf(slot);
    if (!item || _data.readOnly) return;
    // The item is copied, so the drag still has its card when new data arrives meanwhile. The lane
    // and the column say where it started.
    _drag = Drag{*item, slot.lane, slot.column, pos};
    updateHover();
    viewport()->update();
}

// Three cases: a running drag follows the pointer, a press that has moved far enough becomes a
// drag, and otherwise the pointer's shape is brought up to date.
void BoardView::mouseMoveEvent(QMouseEvent *e) {
    const QPoint pos = e->position().toPoint();
    if (_drag) {
        _drag->pos = pos;
        // Scrolls before the hover is worked out, so that the hover is taken from where the cards
        // are after the step.
        autoScroll(pos);
        updateHover();
        viewport()->update();
        return;
    }
    if (_press && (e->buttons() & Qt::LeftButton)) {
        if ((pos - _pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            if (_pressTouch) {
                // Moving before the hold scrolls instead of lifting.
                _longPress.stop();
                // With the press forgotten, lifting the finger later does not activate the card.
                _press.reset();
            } else {
                startDrag(*_press, pos);
            }
        }
        return;
    }
    // Only the pointer shape follows the hover: nothing is repainted for it.
    const auto slot = slotAt(pos);
    // "+" stands for an add box in place of an item id. Moving from one add box to another thus
    // changes nothing, and the cursor is set only when the value differs.
    const std::optional<QString> over =
        slot ? std::optional<QString>(slot->index < 0 ? QStringLiteral("+") : itemOf(*slot)->id) : std::nullopt;
    if (over != _hoverCard) {
        _hoverCard = over;
        viewport()->setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

// Ends a drag or completes a click. A drag ends in one of three ways: dropped on an accepting
// hover, refused over a different cell, or without a signal over its own cell or outside the
// cells.
void BoardView::mouseReleaseEvent(QMouseEvent *e) {
    _longPress.stop();
    if (_drag) {
        // The state is copied and cleared before a signal goes out, so a slot that gives the view
        // new data does not find a drag still running.
        const Drag drag = *_drag;
        const std::optional<BoardHover> hover = _hover;
        _drag.reset();
        _hover.reset();
        _press.reset();
        viewport()->update();
        if (hover && hover->accepts) {
            Q_EMIT dropped(drag.item, _data.model.columns[drag.column].column.id, *hover, e->globalPosition().toPoint());
        } else if (const auto cell = cellAt(drag.pos); cell && (cell->first != drag.lane || cell->second != drag.column)) {
            // The first flag tells that the card was let go over another lane, which is refused
            // whatever the column.
            Q_EMIT dropRefused(drag.item, cell->first != drag.lane, cell->second, e->globalPosition().toPoint());
        }
        return;
    }
    if (_press && e->button() == Qt::LeftButton) {
        const WorkItemSummary *item = itemOf(*_press);
        _press.reset();
        if (item) {
            // The id is copied first, because setSelected emits a signal and a slot may replace
            // the data that the item points into.
            const QString id = item->id;
            setSelected(id, false);
            Q_EMIT cardActivated(id);
        }
    }
}

// Qt sends this in place of the second press. Treating it as a press lets fast repeated clicks
// each count.
void BoardView::mouseDoubleClickEvent(QMouseEvent *e) { mousePressEvent(e); }

void BoardView::wheelEvent(QWheelEvent *e) {
    const QPoint delta = e->angleDelta();
    // On a plain board the wheel scrolls the column under the pointer. With Shift, with lanes or
    // outside the cells it goes to the scroll bars.
    if (!swimlanes() && delta.y() != 0 && !(e->modifiers() & Qt::ShiftModifier)) {
        if (const auto cell = cellAt(e->position().toPoint())) {
            // One notch is 120 units, which makes 40 px. Turning the wheel towards the user gives
            // a negative delta and moves the column down, hence the sign.
            scrollColumn(cell->second, -delta.y() / 3);
            e->accept();
            return;
        }
    }
    QAbstractScrollArea::wheelEvent(e);
}

// Works out where the dragged card would land and stores it for painting and for the release.
// Cells of another lane give no hover, so cards never change lanes.
void BoardView::updateHover() {
    if (!_drag) return;
    std::optional<BoardHover> next;
    if (const auto cell = cellAt(_drag->pos); cell && cell->first == _drag->lane) {
        const int column = cell->second;
        BoardHover h;
        h.laneId = _data.model.lanes[cell->first].id();
        h.columnId = _data.model.columns[column].column.id;
        h.sameColumn = column == _drag->column;
        if (h.sameColumn) {
            const QRect clip = cellViewRect(cell->first, column);
            h.beforeId = boardBeforeIdAt(
                _data.model.lanes[cell->first].cells[column], _drag->item.id, _drag->pos.y(),
                [&](const QString &id) -> std::optional<qreal> {
                    const auto slot = slotOf(id);
                    if (!slot) return std::nullopt;
                    const QRect r = toView(slot->rect, slot->column);
                    // A card scrolled out of the column counts as hidden, although it has a slot.
                    // boardBeforeIdAt then treats it as lying beyond the cards in sight.
                    if (!r.intersects(clip)) return std::nullopt;
                    // QRect::center() rounds to a whole row. With the half added, a pointer on
                    // that very row is still above the centre, so the drop goes before the card.
                    return r.center().y() + 0.5;
                });
        }
        // The card's own column is accepted without asking. Another one needs the callback's
        // consent, and with no callback set it is refused.
        h.accepts = h.sameColumn || (_accepts && _accepts(_drag->item, column));
        next = h;
    }
    // Repaints only on a change, as this is called for each move and scroll step.
    if (next != _hover) {
        _hover = next;
        viewport()->update();
    }
}

// Makes one step per mouse move while the pointer is near an edge; a pointer at rest does not
// scroll on.
void BoardView::autoScroll(const QPoint &pos) {
    // Across: near an edge the board moves the other way for right-to-left text.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    int dx = 0;
    if (pos.x() < edge) dx = rtl ? scrollStep : -scrollStep;
    else if (pos.x() > viewport()->width() - edge) dx = rtl ? -scrollStep : scrollStep;
    // Moving the bar calls scrollContentsBy, which works out the hover again, so the part below
    // already sees the new columns.
    if (dx) horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx);
    // Down: the lanes when there are lanes, else the hovered column's own list.
    int dy = 0;
    if (swimlanes()) {
        if (pos.y() < bodyTop() + edge && pos.y() >= bodyTop() - gap) dy = -scrollStep;
        else if (pos.y() > viewport()->height() - edge) dy = scrollStep;
        if (dy) verticalScrollBar()->setValue(verticalScrollBar()->value() + dy);
    } else if (_hover) {
        // The column comes from the hover, so columns scroll only while the pointer is over a cell
        // of the plain board.
        for (int c = 0; c < _data.model.columns.size(); ++c) {
            if (_data.model.columns[c].column.id != _hover->columnId) continue;
            const QRect cell = cellViewRect(0, c);
            if (pos.y() < cell.top() + edge) dy = -scrollStep;
            else if (pos.y() > cell.bottom() - edge) dy = scrollStep;
            if (dy) scrollColumn(c, dy);
        }
    }
}

void BoardView::keyPressEvent(QKeyEvent *e) {
    // Escape gives up a drag without a signal. The press is cleared as well, so letting the button
    // go afterwards neither drops nor activates the card. With no drag running, Escape is passed
    // on as a command further down.
    if (_drag && e->key() == Qt::Key_Escape) {
        _drag.reset();
        _hover.reset();
        _press.reset();
        viewport()->update();
        return;
    }
    // Keys with Ctrl, Alt or Meta are left alone, so that a shortcut such as Ctrl+C does not start
    // the command of the plain letter.
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return QAbstractScrollArea::keyPressEvent(e);
    switch (e->key()) {
        // Down and Up move through the cards as J and K do, rather than scrolling the board.
        case Qt::Key_Down:
        case Qt::Key_J: return moveSelection(1);
        case Qt::Key_Up:
        case Qt::Key_K: return moveSelection(-1);
        // Left and Right go to the nearest card of the next column that has one, as drawn.
        case Qt::Key_Right: return moveAcross(layoutDirection() == Qt::RightToLeft ? -1 : 1);
        case Qt::Key_Left: return moveAcross(layoutDirection() == Qt::RightToLeft ? 1 : -1);
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (_selected) Q_EMIT cardActivated(*_selected);
            return;
        // The view does not act on these keys itself. It passes the key's name on, and the
        // receiver can read the selection from the view.
        case Qt::Key_C: return Q_EMIT command(QStringLiteral("C"));
        case Qt::Key_E: return Q_EMIT command(QStringLiteral("E"));
        case Qt::Key_A: return Q_EMIT command(QStringLiteral("A"));
        case Qt::Key_S: return Q_EMIT command(QStringLiteral("S"));
        case Qt::Key_Slash: return Q_EMIT command(QStringLiteral("/"));
        case Qt::Key_Escape: return Q_EMIT command(QStringLiteral("Esc"));
        case Qt::Key_Menu:
            if (_selected) Q_EMIT cardMenuRequested(*_selected, centreOf(*_selected));
            return;
        default: break;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

void BoardView::contextMenuEvent(QContextMenuEvent *e) {
    // A menu asked for with a key belongs to the selected card and opens at its centre, wherever
    // the mouse happens to be.
    if (e->reason() == QContextMenuEvent::Keyboard) {
        if (_selected) Q_EMIT cardMenuRequested(*_selected, centreOf(*_selected));
        return;
    }
    const auto slot = slotAt(e->pos());
    // Add boxes and empty space have no menu.
    if (!slot || slot->index < 0) return;
    const QString id = itemOf(*slot)->id;
    // The card is selected before the menu is asked for, so the selection and the menu speak of
    // the same card. The id was copied above, as the selection's signal may lead to new data.
    setSelected(id, false);
    Q_EMIT cardMenuRequested(id, e->globalPos());
}

}  // namespace vantery::work_views
