/*
 * Shows backlog sections as one scrollable, hand-painted list and turns mouse, touch, keyboard and
 * screen reader input into signals. Data comes in through setData, which flattens the sections
 * into entries; relayout stacks them into content offsets, and painting, hit testing, tooltips and
 * reader regions take their places from the same rectangle functions. Regions are addressed by
 * string keys made of a prefix and an id, which keyRects produces and keyText, keyPressable and
 * pressKey take apart again. Rows come in three forms (phone card, two lines, one line), and their
 * texts and painted cells are cached per item. The view itself changes only its cursor, focused
 * control, scroll position and drag state; changes to items are left to whoever receives the
 * signals.
 */
#include "vantery/features/work_views/presentation/backlog_view.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>
#include <algorithm>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/projects/presentation/work_list_cells.h"
#include "vantery/features/projects/presentation/work_list_tab.h"
#include "vantery/features/work_views/presentation/work_view_support.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_views {

using namespace vantery::work;

namespace {

constexpr int kRowPad = 16;
constexpr int kTitleRow = 36;
constexpr int kMetaRow = 20;
constexpr int kGoalLine = 18;
constexpr int kButtonHeight = 28;
constexpr int kCheck = 18;
constexpr int kMove = 32;
constexpr int kRowHoldMs = 500;  // a finger rests this long before a row lifts

// Midday stands for the whole date: in some time zones the clock change skips local midnight,
// while 12:00 keeps the calendar day that was given.
QDateTime noon(const WorkDate &d) { return QDateTime(QDate(d.year, d.month, d.day), QTime(12, 0)); }

// Assistive technology reads the key registry: the view is a list whose children are its keyed
// regions on screen (rows, headers, buttons, cells), each named by what it says.
QAccessible::Role regionRole(const QString &key) {
    // A key that matches none of the prefixes is announced as a button, so a new kind of plain
    // text region needs its prefix added above the last return.
    if (key.startsWith(QLatin1String("work-backlog-row-"))) return QAccessible::ListItem;
    if (key.startsWith(QLatin1String("work-backlog-section-"))) return QAccessible::Heading;
    if (key.startsWith(QLatin1String("work-backlog-check-"))) return QAccessible::CheckBox;
    if (key.startsWith(QLatin1String("work-backlog-cell-")) || key.startsWith(QLatin1String("work-backlog-count-")) ||
        key.startsWith(QLatin1String("work-backlog-points-")) || key.startsWith(QLatin1String("work-backlog-velocity-")))
        return QAccessible::StaticText;
    return QAccessible::Button;
}

// Describes the view to assistive technology through callbacks. A part's number is its position in
// keyRects, which is worked out anew on each call, so a number means the same part only until the
// list scrolls or its data changes.
void registerRegionsForReaders() {
    // The cast is unchecked. It holds because the callbacks are registered under this view's class
    // name at the end of the function.
    const auto view = [](const QWidget &w) -> const BacklogView & { return static_cast<const BacklogView &>(w); };
    const auto key = [view](const QWidget &w, int i) { return view(w).keyRects().value(i).first; };
    PaintedParts parts;
    parts.role = QAccessible::List;
    parts.count = [view](const QWidget &w) { return int(view(w).keyRects().size()); };
    parts.name = [view, key](const QWidget &w, int i) {
        const QString k = key(w, i);
        return view(w).keyText(k);
    };
    // Key rectangles are in viewport coordinates, while a part's place is wanted relative to the
    // widget, so the corner is mapped and the size kept.
    parts.rect = [view](const QWidget &w, int i) {
        const QRect r = view(w).keyRects().value(i).second;
        return QRect(view(w).viewport()->mapTo(&w, r.topLeft()), r.size());
    };
    parts.partRole = [key](const QWidget &w, int i) { return regionRole(key(w, i)); };
    // The keys' row (J and K move it) claims the focus while the view has it.
    parts.current = [view](const QWidget &w) {
        // The control reached by Tab wins over the row cursor. With neither set, or when the
        // wanted part is scrolled out of view and so missing from keyRects, no part is current and
        // the answer is -1.
        const std::optional<QString> cursor = view(w).cursor();
        const QString wanted = !view(w).keyPart().isEmpty() ? view(w).keyPart()
                               : cursor                      ? QStringLiteral("work-backlog-row-") + *cursor
                                                             : QString();
        if (wanted.isEmpty()) return -1;
        const auto keys = view(w).keyRects();
        for (int i = 0; i < keys.size(); ++i)
            if (keys[i].first == wanted) return i;
        return -1;
    };
    parts.pressable = [view, key](const QWidget &w, int i) { return view(w).keyPressable(key(w, i)); };
    parts.press = [key](QWidget &w, int i) { static_cast<BacklogView &>(w).pressKey(key(w, i)); };
    // A row's check box reads checked while its row is chosen.
    parts.selected = [view, key](const QWidget &w, int i) {
        const QString k = key(w, i);
        return k.startsWith(QLatin1String("work-backlog-check-")) &&
               view(w).data().selected.contains(k.mid(int(qstrlen("work-backlog-check-"))));
    };
    registerPaintedParts("vantery::work_views::BacklogView", std::move(parts));
}

}  // namespace

QStringList backlogDefaultColumns() {
    return {QStringLiteral("type"), QStringLiteral("priority"), QStringLiteral("assignee"), QStringLiteral("estimate")};
}

// Turns the sections into the flat run of entries that the other methods index. Three loaded items
// of a section that has more and is in `addRows` give header, item 0, item 1, item 2, more, add; a
// section without items gives header and empty. The header always comes first, so each section has
// at least two entries or its header plus rows.
QList<BacklogEntry> flattenBacklog(const QList<BacklogSection> &sections, const QSet<QString> &addRows) {
    QList<BacklogEntry> out;
    for (int s = 0; s < sections.size(); ++s) {
        out.append({BacklogEntry::headerEntry, s, -1});
        const BacklogSection &section = sections[s];
        if (section.items.isEmpty()) out.append({BacklogEntry::emptyEntry, s, -1});
        for (int i = 0; i < section.items.size(); ++i) out.append({BacklogEntry::itemEntry, s, i});
        // Here the item field holds the number of loaded items, one past the last valid index, so
        // it must not be used to look an item up.
        if (section.hasMore()) out.append({BacklogEntry::moreEntry, s, int(section.items.size())});
        if (addRows.contains(section.id())) out.append({BacklogEntry::addEntry, s, -1});
    }
    return out;
}

BacklogView::BacklogView(QWidget *parent) : QAbstractScrollArea(parent) {
    // The static local runs the registration once per process, when the first view is built; later
    // views only pass over it.
    static const bool accessible = [] {
        registerRegionsForReaders();
        return true;
    }();
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("work-backlog-view"));
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Takes over a new state and works out how much cached work it spoils. `changed` drops the row
// layouts with their texts, while `_look` counts up to make the painted cells stale and leaves the
// texts alone. The cursor is kept by item id, so it follows its item through a new order or
// another section.
void BacklogView::setData(BacklogViewData data) {
    bool changed = data.projectKey != _data.projectKey || data.git != _data.git || data.sprints != _data.sprints ||
                   data.releases != _data.releases;
    // The call stands left of `||` on purpose: with `changed` first, a change already found would
    // skip it and the row painter would keep its old columns. The estimate scale below is set the
    // same way.
    changed = _row.setColumns(data.columns) || changed;
    changed = _row.setEstimateScale(data.estimateScale) || changed;
    // What painted cells show beyond their texts.
    if (!(data.config == _data.config) || !data.members.isSharedWith(_data.members) || !(data.today == _data.today) ||
        data.activity != _data.activity || data.agentNames != _data.agentNames)
        ++_look;
    // A card's title gives its comment badge and avatar room.
    changed = changed || data.phone != _data.phone || (data.phone && data.activity != _data.activity);
    // Comparisons with the old state have to stand above this line. From here on `data` is moved
    // from, and the row painter is fed from `_data`.
    _data = std::move(data);
    _row.members = _data.members;
    _row.git = _data.git;
    _row.sprints = _data.sprints;
    _row.releases = _data.releases;
    _row.activity = _data.activity;
    _row.agentNames = _data.agentNames;
    // The "add" rows exist on phones only; in the other forms the set is replaced by an empty one
    // and adding goes through the header's "+" button.
    _entries = flattenBacklog(_data.sections, _data.phone ? _data.addRows : QSet<QString>());
    {
        // The key column as the list measures it: the first key of each of the greatest lengths.
        QStringList keys;
        // One label is measured per text length, which keeps the costly width measuring to a few
        // calls on a long list. With labels of 4, 5 and 4 characters, the third is skipped because
        // length 4 is already present.
        QSet<qsizetype> lengths;
        const AppLocalizations l = AppLocalizations::of(this);
        for (const BacklogSection &s : _data.sections)
            for (const WorkItemSummary &item : s.items) {
                const QString key = workKeyLabelText(l, _data.projectKey, item.number);
                if (lengths.contains(key.size())) continue;
                lengths.insert(key.size());
                keys << key;
            }
        const QFontMetricsF fm(smallFont());
        const int width = int(projects::workListKeyColumnWidth(keys, [&fm](const QString &t) { return fm.horizontalAdvance(t); }));
        changed = changed || width != _row.keyWidth;
        _row.keyWidth = width;
    }
    // layoutOf compares only version, number, title width and form, so a new project key, column
    // set or key width would go unnoticed there. Clearing the layouts makes the texts be built
    // again when next asked for.
    if (changed) {
        _layouts.clear();
        ++_look;
    }
    // A cursor on an item that is no longer loaded is dropped, so that the keyboard does not send
    // requests for a row nobody can see.
    if (_cursor) {
        bool shown = false;
        for (const BacklogSection &s : _data.sections)
            for (const WorkItemSummary &item : s.items) shown = shown || item.id == *_cursor;
        if (!shown) _cursor.reset();
    }
    // The order matters: the offsets and the scroll range must fit the new entries before the
    // distance to the end is measured. The nearEnd signal can therefore go out from inside this
    // call.
    relayout();
    viewport()->update();
    checkNearEnd();
}

// Gives null for an entry that is not an item, which callers use as their test. The pointer leads
// into `_data`, so it must not be kept across setData.
const WorkItemSummary *BacklogView::itemAt(const BacklogEntry &entry) const {
    if (entry.kind != BacklogEntry::itemEntry) return nullptr;
    return &_data.sections[entry.section].items[entry.item];
}

// The height must match what paintHeader and buttonsOf lay out. Meta places are asked for with top
// 0, so the last one's bottom plus 1 is the distance from the header's top. One meta line lies at
// 44 to 63 and adds 20, for 8 + 36 + 20 + 8 = 72 in all; a second line makes it 92.
int BacklogView::headerHeightOf(int section) const {
    const BacklogSection &s = _data.sections[section];
    const QList<std::pair<QString, QRect>> meta = metaPlaces(section, 0);
    int h = 8 + kTitleRow + (meta.isEmpty() ? kMetaRow : meta.last().second.bottom() + 1 - (8 + kTitleRow));
    if (s.sprint && s.sprint->goal && !s.sprint->goal->trimmed().isEmpty()) {
        const QFontMetrics fm(workViewFont(font(), 13));
        // An estimate of the wrapped lines from the width of the whole text: 500 pixels of goal in
        // 300 of room give 500 / 300 + 1 = 2 lines, which add 2 * 18 + 4 = 40. The count is capped
        // by goalLines(), and the lower bound of 1 avoids a division by zero in a very narrow
        // viewport.
        const int lines = fm.horizontalAdvance(s.sprint->goal->trimmed()) / std::max(1, viewport()->width() - 2 * kRowPad - 26) + 1;
        h += std::min(goalLines(), lines) * kGoalLine + 4;
    }
    if (viewport()->width() < narrowWidth) {
        // In a narrow view these buttons get a row of their own, 28 high with 8 of space. The "+"
        // button is not in the test because it stays in the title row.
        const BacklogHeaderActions a = _data.actions.value(s.id());
        if (a.start || a.startBlocked || a.complete || a.createSprint) h += kButtonHeight + 8;
    }
    return h + 8;
}

// Fills `_tops` with the content offset of each entry, index for index with `_entries`. It has to
// run again whenever the entries, the width or the row form change, since entryRect and entryAt
// trust the two lists to agree. After a header of 72 the second entry starts at 72.
void BacklogView::relayout() {
    _tops.clear();
    int y = 0;
    for (const BacklogEntry &e : _entries) {
        _tops.append(y);
        switch (e.kind) {
            case BacklogEntry::headerEntry: y += headerHeightOf(e.section); break;
            case BacklogEntry::itemEntry: y += itemHeight(); break;
            case BacklogEntry::emptyEntry: y += emptyHeight; break;
            case BacklogEntry::moreEntry: y += moreHeight; break;
            case BacklogEntry::addEntry: y += addHeight; break;
        }
    }
    // The 24 is empty space below the last entry. entryRect takes the same 24 off to find where
    // that entry ends, so the two numbers have to change together.
    _contentHeight = y + 24;
    verticalScrollBar()->setRange(0, std::max(0, _contentHeight - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(itemHeight());
}

bool BacklogView::twoLines() const { return !_data.phone && !projects::workListRowIsOneLine(viewport()->width()); }

int BacklogView::itemHeight() const {
    return _data.phone ? projects::WorkListRow::cardHeight : twoLines() ? projects::WorkListRow::twoLineHeight : rowHeight;
}

// The check box of 18 plus a gap of 8 shifts the row's content by 26, but only for an editor who
// is selecting, and not on a card. Other methods use a value above 0 as the test for a check box
// being there.
int BacklogView::leadingWidth() const { return _data.selecting && _data.canEdit && !_data.phone ? kCheck + 8 : 0; }

// Room kept free at the row's end for its buttons: 72 for an editor (move and menu button, each 32
// plus 4), 36 for a reader who has the menu alone, and 0 on a card. moveButton and menuButton
// place themselves inside it.
int BacklogView::endWidth() const {
    if (_data.phone) return 0;
    return kMove + 4 + (_data.canEdit ? kMove + 4 : 0);
}

// Gives the entry's place in viewport coordinates, so it can lie above or below the visible part.
// The height is the distance to the next entry's top. An index out of range, such as the -1 of
// entryAt, gives an empty rectangle.
QRect BacklogView::entryRect(int index) const {
    if (index < 0 || index >= _entries.size()) return {};
    const int top = _tops[index] - verticalScrollBar()->value();
    const int bottom = index + 1 < _tops.size() ? _tops[index + 1] : _contentHeight - 24;
    return QRect(0, top, viewport()->width(), bottom - _tops[index]);
}

// A binary search for the last entry that starts at or above the point, which relies on `_tops`
// rising. With tops 0, 72 and 120 and content position 100, the search stops at 120 and the entry
// is 1. The closing check turns a point in the space below the last entry into -1; the horizontal
// position plays no part.
int BacklogView::entryAt(int y) const {
    const int content = y + verticalScrollBar()->value();
    const auto it = std::upper_bound(_tops.begin(), _tops.end(), content);
    const int index = int(it - _tops.begin()) - 1;
    if (index < 0 || index >= _entries.size()) return -1;
    return entryRect(index).contains(QPoint(1, y)) ? index : -1;
}

QFont BacklogView::smallFont() const {
    QFont small = font();
    small.setPixelSize(12);
    return small;
}

WorkFitLayout BacklogView::rowCells() const {
    return _row.cells(qreal(viewport()->width() - 2 * kRowPad - endWidth()), leadingWidth(), false);
}

// Returns the item's cached texts and rebuilds them when its version, number, form or title width
// differ from what was stored. A resize thus refreshes rows one by one as they are asked for. The
// reference leads into the `_layouts` hash, so it holds only until another item's layout is added
// or the hash is cleared.
const BacklogView::RowLayout &BacklogView::layoutOf(const WorkItemSummary &item) const {
    RowLayout &layout = _layouts[item.id];
    // The forms are numbered 2 for a card, 1 for two lines and 0 for one line. The number is part
    // of the cache check because the same item has different texts in each.
    const int form = _data.phone ? 2 : twoLines() ? 1 : 0;
    const WorkFitLayout cells = rowCells();
    const int width = viewport()->width();
    // A card's texts follow the row's width, the other forms' their title cell.
    const int titleWidth = form == 2   ? width
                           : form == 1 ? int(_row.twoLineTitleWidth(kRowPad + leadingWidth(), width - kRowPad - endWidth()))
                                       : int(cells.widths[projects::WorkListRow::title]);
    if (layout.version == item.version && layout.number == item.number && layout.titleWidth == titleWidth &&
        layout.form == form)
        return layout;
    layout.version = item.version;
    layout.number = item.number;
    layout.titleWidth = titleWidth;
    layout.form = form;
    // The stored cells were drawn from the old texts, so their stamp goes back to 0 and no longer
    // equals a `_look` that has counted up.
    layout.cellsLook = 0;
    const ProjectConfig *config = _data.config ? &*_data.config : nullptr;
    layout.texts = form == 2 ? _row.cardTexts(this, item, _data.projectKey, config, width, font())
                             : _row.texts(this, item, _data.projectKey, config, titleWidth, font(),
                                          form == 0 ? &cells : nullptr, smallFont());
    const auto git = _data.git.constFind(item.id);
    layout.gitLabel = git != _data.git.constEnd() && git->kind() ? workGitLabel(AppLocalizations::of(this), *git) : QString();
    return layout;
}

QRect BacklogView::gitChip(const WorkItemSummary &item, const QRect &row) const {
    // A cell of the one-line form only.
    if (_data.phone || twoLines()) return {};
    return _row.gitRect(item, rowCells(), kRowPad, row.top(), row.height());
}

QRect BacklogView::checkBox(const QRect &row) const {
    if (_data.phone) return {};
    // On the first line of two.
    if (twoLines()) return QRect(kRowPad, row.top() + 18 - kCheck / 2, kCheck, kCheck);
    const WorkFitLayout cells = rowCells();
    return QRect(kRowPad + int(cells.x[projects::WorkListRow::leading]), row.center().y() - kCheck / 2, kCheck, kCheck);
}

// The area where a click opens a column's picker. It differs from cellIn for the assignee in the
// one-line form, where the row painter gives its own rectangle. In two lines only the status can
// be hit; a card has no pickers, so a click there counts as a tap on the row.
QRect BacklogView::pickerIn(const QRect &r, const QString &column) const {
    if (_data.phone || (twoLines() && column != QLatin1String("status"))) return {};
    if (column == QLatin1String("assignee")) return _row.assigneeRect(rowCells(), kRowPad, r.top(), r.height());
    return cellIn(r, column);
}

// The mark sits in the left margin, before the row's content. In two lines it is centred 18 below
// the top, on the first line, level with the check box.
QRect BacklogView::notSentMark(const QRect &row) const {
    if (_data.phone) return {};  // the card wears it after its key
    const int mid = twoLines() ? row.top() + 18 : row.center().y();
    return QRect(2, mid - 6, 12, 12);
}

QRect BacklogView::addBox(const QRect &row) const { return row.adjusted(8, 6, -8, -6); }

QRect BacklogView::cellIn(const QRect &r, const QString &column) const {
    // A card has no cells: a tap anywhere on it opens the item.
    if (_data.phone) return {};
    if (twoLines())
        return column == QLatin1String("status") ? _row.twoLineStatusRect(kRowPad + leadingWidth(), r.top()) : QRect();
    const WorkFitLayout cells = rowCells();
    if (column == QLatin1String("priority")) return _row.priorityRect(cells, kRowPad, r.top(), r.height());
    if (column == QLatin1String("status")) return _row.statusRect(cells, kRowPad, r.top(), r.height());
    // A column that is unknown, or that found no room at this width, gives an empty rectangle, and
    // keyRects then lists no cell for it. The 8 added on the left is taken off the width, so the
    // right edge stays where the cell ends.
    const int cell = _row.cellOf(column);
    if (cell < 0 || !cells.shown[cell]) return {};
    return QRect(kRowPad + int(cells.x[cell]) + 8, r.top(), int(cells.widths[cell]) - 8, r.height());
}

// The empty rectangle doubles as "no such button": hit tests on it fail and keyRects leaves the
// key out, so callers need no check of the edit right.
QRect BacklogView::moveButton(const QRect &row) const {
    if (_data.phone || !_data.canEdit) return {};
    return QRect(row.right() - kRowPad - kMove, row.center().y() - kMove / 2, kMove, kMove);
}

QRect BacklogView::menuButton(const QRect &row) const {
    if (_data.phone) return {};
    // Before the move button.
    const int right = row.right() - kRowPad - (_data.canEdit ? kMove + 4 : 0);
    return QRect(right - kMove, row.center().y() - kMove / 2, kMove, kMove);
}

// Builds the header's buttons in two passes: first their texts and states with empty rectangles,
// then their places from the right edge inwards. In a wide 800 pixel view the free edge starts at
// 783, the "+" takes 28 and a gap of 8, and a 100 wide button then starts at 647. The "+" is
// appended last in the list although it stands rightmost in the title row.
QList<BacklogView::Button> BacklogView::buttonsOf(int section, const QRect &header) const {
    const AppLocalizations l = AppLocalizations::of(this);
    const BacklogSection &s = _data.sections[section];
    const QString id = s.id();
    const BacklogHeaderActions a = _data.actions.value(id);
    const QFontMetrics fm(workViewFont(font(), 13, QFont::Medium));
    QList<Button> out;
    const QString offlineTip = l.localDataNeedsConnection();
    // A blocked start is still listed, disabled and with a tip saying why. Being offline is the
    // reason given first when both apply, and it disables complete and create as well; adding an
    // item stays enabled offline.
    if (a.start || a.startBlocked)
        out.append({QStringLiteral("work-backlog-start-") + id, QStringLiteral("start"), l.workBacklogStartSprint(), {},
                    !_data.offline && !a.startBlocked,
                    _data.offline ? offlineTip : (a.startBlocked ? l.workBacklogStartBlocked() : QString())});
    if (a.complete)
        out.append({QStringLiteral("work-backlog-complete-") + id, QStringLiteral("complete"),
                    l.workBacklogCompleteSprint(), {}, !_data.offline, _data.offline ? offlineTip : QString()});
    if (a.createSprint)
        out.append({QStringLiteral("work-backlog-create-sprint"), QStringLiteral("create-sprint"),
                    QStringLiteral("+ ") + l.workBacklogCreateSprint(), {}, !_data.offline,
                    _data.offline ? offlineTip : QString()});
    const bool narrow = viewport()->width() < narrowWidth;
    // From the end: the add button in the title row, then the others (their own row when narrow).
    int x = header.right() - kRowPad;
    const int titleY = header.top() + 8 + (kTitleRow - kButtonHeight) / 2;
    std::optional<Button> add;
    if (a.add) {
        add = Button{QStringLiteral("work-backlog-add-") + id, QStringLiteral("add"), QStringLiteral("+"),
                     QRect(x - kButtonHeight, titleY, kButtonHeight, kButtonHeight), true,
                     l.workBoardAddToColumn(s.sprint ? isolatedName(s.sprint->name) : l.workBacklogSectionBacklog())};
        x -= kButtonHeight + 8;
    }
    const int rowY = narrow ? header.bottom() - 8 - kButtonHeight : titleY;
    // In a narrow view the buttons have a row to themselves, so the edge is set back to the full
    // width and the room taken by "+" in the title row does not count.
    if (narrow) x = header.right() - kRowPad;
    // Walking backwards puts the last button rightmost, so from left to right they read in the
    // order they were added.
    for (int i = int(out.size()) - 1; i >= 0; --i) {
        const int w = fm.horizontalAdvance(out[i].text) + 24;
        out[i].rect = QRect(x - w, rowY, w, kButtonHeight);
        x -= w + 8;
    }
    if (add) out.append(*add);
    return out;
}


// Lists the regions now on screen with their viewport rectangles, top to bottom and each entry
// before the controls inside it. Tab order, reader parts and the focus ring follow this list. The
// prefixes are parsed again in regionRole, keyText, keyPressable and pressKey, so a renamed prefix
// has to change there too.
QList<std::pair<QString, QRect>> BacklogView::keyRects() const {
    QList<std::pair<QString, QRect>> out;
    const QRect area = viewport()->rect();
    for (int i = 0; i < _entries.size(); ++i) {
        const QRect r = entryRect(i);
        if (!r.intersects(area)) continue;
        const BacklogEntry &e = _entries[i];
        const QString sectionId = _data.sections[e.section].id();
        switch (e.kind) {
            case BacklogEntry::headerEntry:
                out.append({QStringLiteral("work-backlog-section-") + sectionId, r});
                {
                    // Index 0 is the item count and index 1 the points, which are present only
                    // with an estimate scale. This leans on the order in which metaOf adds its
                    // texts.
                    const QList<std::pair<QString, QRect>> meta = metaPlaces(e.section, r.top());
                    out.append({QStringLiteral("work-backlog-count-") + sectionId, meta.value(0).second});
                    if (_data.estimateScale != EstimateScale::none && meta.size() > 1)
                        out.append({QStringLiteral("work-backlog-points-") + sectionId, meta[1].second});
                }
                if (const QRect velocity = velocityRect(e.section, r); !velocity.isEmpty())
                    out.append({QStringLiteral("work-backlog-velocity-") + sectionId, velocity});
                for (const Button &b : buttonsOf(e.section, r)) out.append({b.key, b.rect});
                break;
            case BacklogEntry::itemEntry: {
                const QString id = itemAt(e)->id;
                out.append({QStringLiteral("work-backlog-row-") + id, r});
                // A card is the list row alone: no check box, no move button.
                if (_data.selecting && _data.canEdit && !_data.phone)
                    out.append({QStringLiteral("work-backlog-check-") + id, checkBox(r)});
                if (const QRect move = moveButton(r); !move.isEmpty())
                    out.append({QStringLiteral("work-backlog-move-") + id, move});
                if (const QRect menu = menuButton(r); !menu.isEmpty())
                    out.append({QStringLiteral("work-list-menu-") + id, menu});
                if (_data.notSent.contains(id) && !_data.phone)
                    out.append({QStringLiteral("work-backlog-not-sent-") + id, notSentMark(r)});
                if (const QRect git = gitChip(*itemAt(e), r); !git.isEmpty())
                    out.append({QStringLiteral("work-backlog-git-") + id, git});
                for (const QString &column : _row.columns())
                    if (const QRect cell = cellRect(id, column); !cell.isEmpty())
                        out.append({QStringLiteral("work-backlog-cell-") + column + QLatin1Char('-') + id, cell});
                break;
            }
            case BacklogEntry::emptyEntry: out.append({QStringLiteral("work-backlog-empty-") + sectionId, r}); break;
            case BacklogEntry::moreEntry: out.append({QStringLiteral("work-backlog-more-") + sectionId, r}); break;
            case BacklogEntry::addEntry: out.append({QStringLiteral("work-backlog-add-row-") + sectionId, addBox(r)}); break;
        }
    }
    return out;
}

// A region scrolled out of view has no key in the list, so the answer is a null rectangle.
// keyPressable uses that to refuse what is not on screen.
QRect BacklogView::keyRect(const QString &key) const {
    for (const auto &[k, r] : keyRects())
        if (k == key) return r;
    return {};
}

// Finds the words for a key by walking the entries and comparing whole keys, not by splitting off
// an id first. It does not ask whether the region is on screen. A key that fits nothing gives an
// empty text.
QString BacklogView::keyText(const QString &key) const {
    const AppLocalizations l = AppLocalizations::of(this);
    for (int i = 0; i < _entries.size(); ++i) {
        const BacklogEntry &e = _entries[i];
        const BacklogSection &s = _data.sections[e.section];
        const QString id = s.id();
        if (e.kind == BacklogEntry::itemEntry && key == QStringLiteral("work-backlog-row-") + itemAt(e)->id)
            return layoutOf(*itemAt(e)).texts.key + QLatin1Char(' ') +
                   shownText(itemAt(e)->title, AppLocalizations::of(this).workItemUntitled(), kLongestShownColumns)
                       .line();
        if (e.kind == BacklogEntry::itemEntry && key == QStringLiteral("work-backlog-git-") + itemAt(e)->id)
            return layoutOf(*itemAt(e)).gitLabel;
        // The row's own buttons say what they do and for which item, never the item's id.
        if (e.kind == BacklogEntry::itemEntry && key.endsWith(itemAt(e)->id)) {
            const WorkItemSummary &item = *itemAt(e);
            // An item whose key text is empty is named by its title instead, so that the buttons
            // of two rows can still be told apart.
            const QString named = layoutOf(item).texts.key.isEmpty() ? isolatedName(item.title, l.workItemUntitled())
                                                                     : layoutOf(item).texts.key;
            if (key == QStringLiteral("work-list-menu-") + item.id) return l.workListRowMenu() + QStringLiteral(", ") + named;
            if (key == QStringLiteral("work-backlog-move-") + item.id) return l.workBacklogMoveTo() + QStringLiteral(", ") + named;
            if (key == QStringLiteral("work-backlog-check-") + item.id) return l.workTableSelectItem(named);
            if (key == QStringLiteral("work-backlog-not-sent-") + item.id) return l.localDataNotSent();
        }
        static const QString cellPrefix = QStringLiteral("work-backlog-cell-");
        if (e.kind == BacklogEntry::itemEntry && key.startsWith(cellPrefix) &&
            key.endsWith(QLatin1Char('-') + itemAt(e)->id)) {
            const QString &id = itemAt(e)->id;
            // The key is prefix, column, a dash and the item id. For
            // `work-backlog-cell-due_date-42` that is 29 - 18 - 2 - 1 = 8 characters, which gives
            // `due_date`. Taking the id off by its known length keeps this right for ids that
            // contain dashes themselves.
            const QString column = key.mid(cellPrefix.size(), key.size() - cellPrefix.size() - id.size() - 1);
            const QString said = cellText(id, column);
            // An empty cell is still read: nobody, or no value.
            if (!said.isEmpty()) return said;
            return column == QLatin1String("assignee") ? l.workCommonUnassigned() : l.workListNoValue();
        }
        if (e.kind == BacklogEntry::headerEntry) {
            if (key == QStringLiteral("work-backlog-section-") + id)
                return s.sprint ? s.sprint->name : l.workBacklogSectionBacklog();
            if (key == QStringLiteral("work-backlog-count-") + id) return l.workBacklogItemCount(int(s.count()));
            if (key == QStringLiteral("work-backlog-points-") + id) return l.workEstimatePointsShort(s.points());
            if (key == QStringLiteral("work-backlog-velocity-") + id) return _data.velocity.value(id);
            // Read as what they do: "+" by its tip, "+ Create sprint" without the drawn plus.
            for (const Button &b : buttonsOf(e.section, entryRect(i)))
                if (b.key == key)
                    return b.action == QLatin1String("add") && !b.tip.isEmpty()
                               ? b.tip
                               : (b.text.startsWith(QLatin1String("+ ")) ? b.text.mid(2) : b.text);
        }
        if (e.kind == BacklogEntry::emptyEntry && key == QStringLiteral("work-backlog-empty-") + id)
            return _data.filtered ? l.workBacklogEmptyFiltered()
                   : s.sprint     ? l.workBacklogEmptySprint()
                                  : l.workBacklogEmptyBacklog();
        if (e.kind == BacklogEntry::moreEntry && key == QStringLiteral("work-backlog-more-") + id)
            return l.workBacklogShowMore(int(s.count() - s.items.size()));
        if (e.kind == BacklogEntry::addEntry && key == QStringLiteral("work-backlog-add-row-") + id)
            return l.workItemSectionEpicItemAdd();
    }
    return {};
}

QRect BacklogView::cellRect(const QString &itemId, const QString &column) const {
    for (int i = 0; i < _entries.size(); ++i) {
        const WorkItemSummary *item = itemAt(_entries[i]);
        if (!item || item->id != itemId) continue;
        const QRect r = entryRect(i);
        if (!r.intersects(viewport()->rect())) return {};
        return cellIn(r, column);
    }
    return {};
}

// The due date and the estimate come from the cached row texts, so they read as painted. Priority
// and assignee are answered even when their column is not shown, while other columns give an empty
// text unless they are among the shown cells. An item that is not loaded also gives an empty text.
QString BacklogView::cellText(const QString &itemId, const QString &column) const {
    for (const BacklogSection &s : _data.sections)
        for (const WorkItemSummary &item : s.items) {
            if (item.id != itemId) continue;
            const RowLayout &layout = layoutOf(item);
            if (column == QLatin1String("due_date")) return layout.texts.due;
            if (column == QLatin1String("estimate")) return layout.texts.estimate;
            if (column == QLatin1String("priority")) return workPriorityName(AppLocalizations::of(this), item.priority);
            if (column == QLatin1String("assignee"))
                return item.assigneeId ? _data.members.value(*item.assigneeId).displayName : QString();
            if (!_row.cellColumns().contains(column)) return {};
            return projects::workListCellText(AppFormats::of(this), column, item, _data.config ? &*_data.config : nullptr,
                                              _data.members, _data.sprints, _data.releases);
        }
    return {};
}

QStringList BacklogView::itemOrder() const {
    QStringList out;
    for (const BacklogSection &s : _data.sections)
        for (const WorkItemSummary &item : s.items) out << item.id;
    return out;
}

QList<WorkItemSummary> BacklogView::itemsInOrder() const {
    QList<WorkItemSummary> out;
    for (const BacklogSection &s : _data.sections) out.append(s.items);
    return out;
}

// The id is stored without checking that it is loaded. Only a row that is partly or wholly out of
// view is scrolled, and then to the middle: a 48 high row at 1000 in a 600 high viewport gives
// 1000 - 300 + 24 = 724, which shows it from 276 to 324. The scroll bar itself cuts values beyond
// its range.
void BacklogView::setCursor(const std::optional<QString> &id, bool scroll) {
    _cursor = id;
    if (id && scroll)
        for (int i = 0; i < _entries.size(); ++i)
            if (const WorkItemSummary *item = itemAt(_entries[i]); item && item->id == *id) {
                const QRect r = entryRect(i);
                if (r.top() < 0 || r.bottom() > viewport()->height())
                    verticalScrollBar()->setValue(_tops[i] - viewport()->height() / 2 + r.height() / 2);
            }
    viewport()->update();
    paintedPartFocused(this);
}

// --- painting -------------------------------------------------------------------------------

void BacklogView::paintEvent(QPaintEvent *) {
    ++_paints;
    QPainter p(viewport());
    const ThemePtr theme = AppTheme::resolve(this);
    const AppLocalizations l = AppLocalizations::of(this);
    p.fillRect(viewport()->rect(), theme->color(ColorRole::surface));
    p.setRenderHint(QPainter::Antialiasing);
    // The row cells are kept as pixmaps with their colours in them, so another theme has to count
    // `_look` up before the first row is drawn.
    if (theme.get() != _lookTheme) {
        _lookTheme = theme.get();
        ++_look;
    }
    // `_painted` is emptied and filled again by paintRow during this pass. Comparing it with the
    // previous pass at the end shows which rows have left the screen, and their pixmaps are
    // released so that memory follows the visible rows and not the length of the backlog.
    const QSet<QString> before = std::exchange(_painted, {});
    // entryAt gives -1 for an empty list or when the top edge lies below the last entry; the lower
    // bound turns that into a start at 0.
    const int first = std::max(0, entryAt(0));
    for (int i = first; i < _entries.size(); ++i) {
        const QRect r = entryRect(i);
        if (r.top() > viewport()->height()) break;
        if (r.bottom() < 0) continue;
        const BacklogEntry &e = _entries[i];
        const BacklogSection &s = _data.sections[e.section];
        switch (e.kind) {
            case BacklogEntry::headerEntry: paintHeader(p, *theme, e.section, r); break;
            case BacklogEntry::itemEntry: {
                const WorkItemSummary &item = *itemAt(e);
                const bool dragged = _dragging && _press == i;
                if (dragged) p.setOpacity(0.35);
                paintRow(p, *theme, item, r, _cursor == item.id || _data.selected.contains(item.id));
                if (dragged) p.setOpacity(1);
                break;
            }
            case BacklogEntry::emptyEntry: {
                const QString text = _data.filtered ? l.workBacklogEmptyFiltered()
                                     : s.sprint     ? l.workBacklogEmptySprint()
                                                    : l.workBacklogEmptyBacklog();
                p.setFont(workViewFont(font(), 13));
                p.setPen(theme->color(ColorRole::onSurfaceVariant));
                p.drawText(r.adjusted(kRowPad + 26, 0, -kRowPad, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text);
                break;
            }
            case BacklogEntry::addEntry: {
                const QRect box = addBox(r);
                paintWorkDashedBorder(p, box, theme->color(ColorRole::outlineVariant));
                p.setFont(workViewFont(font(), 13, QFont::Medium));
                p.setPen(theme->color(ColorRole::onSurfaceVariant));
                p.drawText(box.adjusted(kRowPad, 0, -kRowPad, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                           QStringLiteral("+  ") + l.workItemSectionEpicItemAdd());
                break;
            }
            case BacklogEntry::moreEntry: {
                p.setFont(workViewFont(font(), 13, QFont::Medium));
                p.setPen(theme->color(ColorRole::primary));
                p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine,
                           QStringLiteral("⌄ ") + l.workBacklogShowMore(int(s.count() - s.items.size())));
                break;
            }
        }
    }
    if (_dragging && _press >= 0) {
        // The drop line at the gap, and the lifted row under the pointer.
        const int gap = gapAt(_dragY);
        // Turns the gap number back into a height by counting entries without the lifted one, just
        // as gapAt does. With entry 2 lifted and gap 3, entries 0, 1 and 3 are counted and the
        // line goes to the top of entry 4. For a gap after the last entry the loop runs out and
        // the line stays at that entry's bottom.
        int y = 0;
        int seen = 0;
        for (int i = 0; i < _entries.size(); ++i) {
            if (i == _press) continue;
            if (seen == gap) {
                y = entryRect(i).top();
                break;
            }
            ++seen;
            y = entryRect(i).bottom() + 1;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(theme->color(ColorRole::primary));
        p.drawRoundedRect(QRectF(kRowPad, y - 1.5, viewport()->width() - 2 * kRowPad, 3), 2, 2);
        if (const WorkItemSummary *item = itemAt(_entries[_press]); item && _data.phone) {
            // The card itself, lifted: its border in the primary colour.
            const QRect lifted(0, _dragY - itemHeight() / 2, viewport()->width(), itemHeight());
            paintRow(p, *theme, *item, lifted, false, true);
        } else if (item) {
            const QRect lifted(8, _dragY - itemHeight() / 2, viewport()->width() - 16, itemHeight());
            p.setOpacity(0.92);
            p.setBrush(theme->color(ColorRole::surfaceContainerHigh));
            p.setPen(QPen(theme->color(ColorRole::outlineVariant), 1));
            p.drawRoundedRect(lifted, 8, 8);
            paintRow(p, *theme, *item, lifted, false);
            p.setOpacity(1);
        }
    }
    // Drawn after the rows so that they do not cover the ring. A control scrolled out of view is
    // not in keyRects and gets none, though `_keyPart` still names it.
    if (hasFocus() && !_keyPart.isEmpty())
        for (const auto &[k, r] : keyRects())
            if (k == _keyPart) {
                // The painted control Tab is on, ringed as the kit's controls are.
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(theme->color(ColorRole::primary), 2));
                p.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 4, 4);
            }
    // Rows gone from the screen let their painted cells go.
    for (const QString &id : before)
        if (!_painted.contains(id))
            if (const auto it = _layouts.find(id); it != _layouts.end()) it->cells = QPixmap();
}

// The order of these texts is relied on elsewhere: keyRects takes the first as the count and the
// second as the points, and velocityRect takes the last as the velocity. A new text has to go
// between the points and the velocity.
QStringList BacklogView::metaOf(int section) const {
    const AppLocalizations l = AppLocalizations::of(this);
    const BacklogSection &s = _data.sections[section];
    const bool active = s.sprint && s.sprint->state == SprintState::active;
    QStringList meta{l.workBacklogItemCount(int(s.count()))};
    if (_data.estimateScale != EstimateScale::none) meta << l.workEstimatePointsShort(s.points());
    // The done count appears for the active sprint alone, and not while it has no items, which
    // avoids a "0 of 0".
    if (active && s.count() > 0) meta << l.workBacklogDoneCount(int(s.doneCount()), int(s.count()));
    if (s.sprint && s.sprint->startsOn && s.sprint->endsOn)
        meta << AppFormats::of(this).dateRange(noon(*s.sprint->startsOn), noon(*s.sprint->endsOn));
    if (s.sprint && _data.velocity.contains(s.id())) meta << _data.velocity.value(s.id());
    return meta;
}

QList<std::pair<QString, QRect>> BacklogView::metaPlaces(int section, int top) const {
    // Under the name, 12 apart, wrapping onto further lines; a text wider than a line is cut.
    const QFontMetrics fm(workViewFont(font(), 12));
    // In a 400 wide view the line runs from 42 to 376. Texts 100, 120 and 130 wide start at 42,
    // 154 and 286; the third would end at 416, so it moves to 42 on the next line, 20 lower.
    const int left = kRowPad + 26, right = viewport()->width() - 24;
    QList<std::pair<QString, QRect>> out;
    int x = left, y = top + 8 + kTitleRow;
    for (const QString &text : metaOf(section)) {
        const int w = fm.horizontalAdvance(text) + 1;
        // The first text on a line is never moved on, however wide it is. Without the `x > left`
        // test a text wider than the view would leave an empty line above it and still not fit.
        if (x > left && x + w > right) {
            x = left;
            y += kMetaRow;
        }
        out.append({text, QRect(x, y, std::max(0, std::min(w, right - x)), kMetaRow)});
        x += w + 12;
    }
    return out;
}

QRect BacklogView::velocityRect(int section, const QRect &header) const {
    const QString id = _data.sections[section].id();
    if (!_data.sections[section].sprint || !_data.velocity.contains(id)) return {};
    // The last text of the meta line.
    const QList<std::pair<QString, QRect>> meta = metaPlaces(section, header.top());
    return meta.isEmpty() ? QRect() : meta.last().second;
}

void BacklogView::paintHeader(QPainter &p, const Theme &theme, int section, const QRect &r) {
    const AppLocalizations l = AppLocalizations::of(this);
    const BacklogSection &s = _data.sections[section];
    const QRect band = r.adjusted(8, 4, -8, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.color(s.sprint ? ColorRole::surfaceContainerLow : ColorRole::surfaceContainer));
    p.drawRoundedRect(band, 10, 10);
    const bool active = s.sprint && s.sprint->state == SprintState::active;
    // The section's mark: a box for the backlog, a filled dot for the running sprint, a ring
    // for a planned one.
    const QRectF mark(kRowPad, r.top() + 8 + kTitleRow / 2.0 - 7, 14, 14);
    p.setPen(QPen(theme.color(active ? ColorRole::primary : ColorRole::onSurfaceVariant), 1.6));
    p.setBrush(active ? theme.color(ColorRole::primary) : QColor(Qt::transparent));
    if (s.sprint) p.drawEllipse(mark.adjusted(1, 1, -1, -1));
    else p.drawRoundedRect(mark.adjusted(1, 1, -1, -1), 3, 3);
    const int left = kRowPad + 26;
    const QList<Button> buttons = buttonsOf(section, r);
    int right = band.right() - 8;
    // The name ends 12 before the leftmost button that shares its row. In a wide view every button
    // does; in a narrow one only the "+" does, since the others sit at the header's foot.
    if (viewport()->width() >= narrowWidth)
        for (const Button &b : buttons) right = std::min(right, b.rect.left() - 12);
    else
        for (const Button &b : buttons)
            if (b.action == QStringLiteral("add")) right = std::min(right, b.rect.left() - 12);
    const QString name = isolatedName(s.sprint ? s.sprint->name : l.workBacklogSectionBacklog());
    const QFont titleFont = workViewFont(font(), 15, QFont::DemiBold);
    p.setFont(titleFont);
    p.setPen(theme.color(ColorRole::onSurface));
    const QFontMetrics fm(titleFont);
    const QRect titleRow(left, r.top() + 8, 0, kTitleRow);
    // 90 pixels are held back for the state chip after the name. The inner lower bound keeps the
    // width from going negative when the buttons leave less room than that.
    const int nameWidth = std::min(fm.horizontalAdvance(name) + 2, std::max(0, right - left - 90));
    p.drawText(QRect(left, titleRow.top(), nameWidth, kTitleRow), Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(name, Qt::ElideRight, nameWidth));
    if (s.sprint) {
        const QString chip = active ? l.workBacklogActive() : l.workBacklogPlanned();
        const QFont chipFont = workViewFont(font(), 11, QFont::DemiBold);
        const int cw = QFontMetrics(chipFont).horizontalAdvance(chip) + 16;
        const QRect c(left + nameWidth + 8, titleRow.top() + kTitleRow / 2 - 10, cw, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(theme.color(active ? ColorRole::primaryContainer : ColorRole::surfaceContainerHighest));
        p.drawRoundedRect(c, 8, 8);
        p.setFont(chipFont);
        p.setPen(theme.color(active ? ColorRole::onPrimaryContainer : ColorRole::onSurfaceVariant));
        p.drawText(c, Qt::AlignCenter, chip);
    }
    // The meta line.
    const QList<std::pair<QString, QRect>> meta = metaPlaces(section, r.top());
    p.setFont(workViewFont(font(), 12));
    p.setPen(theme.color(ColorRole::onSurfaceVariant));
    for (const auto &[text, place] : meta)
        p.drawText(place, Qt::AlignVCenter | Qt::TextSingleLine,
                   p.fontMetrics().elidedText(isolatedName(text), Qt::ElideRight, place.width()));
    int y = (meta.isEmpty() ? r.top() + 8 + kTitleRow : meta.last().second.top()) + kMetaRow;
    if (s.sprint && s.sprint->goal && !s.sprint->goal->trimmed().isEmpty()) {
        QFont goal = workViewFont(font(), 13);
        goal.setItalic(true);
        p.setFont(goal);
        p.setPen(theme.color(ColorRole::onSurface));
        // The text is cut to the length of goalLines() full lines before it is wrapped, so a long
        // goal ends in an ellipsis. Word wrap leaves some room unused at line ends, which makes
        // this cut approximate; the rectangle below sets the final height.
        const QString text = QFontMetrics(goal).elidedText(isolatedName(s.sprint->goal->trimmed()), Qt::ElideRight,
                                                           goalLines() * (band.right() - left - 8));
        p.drawText(QRect(left, y + 2, band.right() - left - 8, goalLines() * kGoalLine), Qt::TextWordWrap, text);
    }
    for (const Button &b : buttons) {
        p.setOpacity(b.enabled ? 1 : 0.38);
        const bool add = b.action == QStringLiteral("add");
        p.setPen(QPen(theme.color(ColorRole::outline), 1));
        p.setBrush(add ? QColor(Qt::transparent) : theme.color(ColorRole::surfaceContainerLowest));
        p.drawRoundedRect(QRectF(b.rect).adjusted(0.5, 0.5, -0.5, -0.5), kButtonHeight / 2.0, kButtonHeight / 2.0);
        p.setFont(workViewFont(font(), add ? 16 : 13, QFont::Medium));
        p.setPen(theme.color(ColorRole::primary));
        p.drawText(b.rect, Qt::AlignCenter, b.text);
        p.setOpacity(1);
    }
}

// Draws one row in the form the width calls for. A card is handed over whole, so the highlight,
// marks and buttons below are for the other two forms. In two lines the texts are painted afresh
// each time; only the one-line form keeps its cells as a pixmap. The lifted row of a drag comes
// through here as well, with a rectangle that follows the pointer.
void BacklogView::paintRow(QPainter &p, const Theme &theme, const WorkItemSummary &item, const QRect &r,
                           bool highlighted, bool lifted) {
    const AppLocalizations l = AppLocalizations::of(this);
    const RowLayout &layout = layoutOf(item);
    const ProjectConfig *config = _data.config ? &*_data.config : nullptr;
    const bool notSent = _data.notSent.contains(item.id);
    if (_data.phone)
        return _row.paintCard(p, theme, l, {item, layout.texts, config, r, font(), highlighted, lifted, notSent, false});
    if (highlighted) p.fillRect(r, theme.color(ColorRole::secondaryContainer));
    p.setPen(theme.color(ColorRole::outlineVariant));
    p.drawLine(r.left() + kRowPad, r.bottom(), r.right() - kRowPad, r.bottom());
    if (notSent) {
        const QRect mark = notSentMark(r);
        paintWorkNotSentMarker(&p, QPointF(mark.left() - 4, mark.center().y() + 0.5), mark.width(), theme);
    }
    if (leadingWidth() > 0) {
        const QRect box = checkBox(r);
        const qreal cy = box.center().y() + 0.5;
        const bool on = _data.selected.contains(item.id);
        p.setPen(QPen(theme.color(on ? ColorRole::primary : ColorRole::outline), 1.6));
        p.setBrush(on ? theme.color(ColorRole::primary) : QColor(Qt::transparent));
        p.drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 3, 3);
        if (on) {
            p.setPen(QPen(theme.color(ColorRole::onPrimary), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QList<QPointF>{QPointF(box.left() + 4.5, cy), QPointF(box.left() + 8, cy + 3.5),
                                          QPointF(box.right() - 3.5, cy - 4)});
        }
    }
    {
        // The row menu: three dots.
        const QRect menu = menuButton(r);
        p.setPen(Qt::NoPen);
        p.setBrush(theme.color(ColorRole::onSurfaceVariant));
        for (int d = -1; d <= 1; ++d) p.drawEllipse(QPointF(menu.center().x() + 0.5 + d * 5, menu.center().y() + 0.5), 1.6, 1.6);
    }
    if (const QRect move = moveButton(r); !move.isEmpty()) {
        // The move button: a folder with an arrow.
        p.setPen(QPen(theme.color(ColorRole::onSurfaceVariant), 1.4));
        p.setBrush(Qt::NoBrush);
        const QRectF f(move.center().x() - 8, move.center().y() - 6, 16, 12);
        p.drawRoundedRect(f, 2, 2);
        p.drawLine(QPointF(f.left() + 4, f.center().y()), QPointF(f.right() - 4, f.center().y()));
        p.drawLine(QPointF(f.right() - 6, f.center().y() - 2.5), QPointF(f.right() - 4, f.center().y()));
        p.drawLine(QPointF(f.right() - 6, f.center().y() + 2.5), QPointF(f.right() - 4, f.center().y()));
    }
    if (twoLines())
        return _row.paintTwoLines(p, theme, l, item, layout.texts, config, r.left() + kRowPad + leadingWidth(),
                                  r.right() - kRowPad - endWidth(), r.top(), font(), _data.today);
    // The cells: the list's row with the view's columns, painted once while the row is on screen.
    const WorkFitLayout cells = rowCells();
    // Only the pixmap and its stamp are written through this cast; the texts stay as layoutOf
    // built them. No other item's layout is asked for in between, so the reference is still valid
    // here.
    RowLayout &cached = const_cast<RowLayout &>(layout);
    _row.paintCached(p, theme, l,
                     {item, layout.texts, config, cells, qreal(kRowPad), r.top(), r.height(), font(), smallFont(),
                      _data.today},
                     r.width() - kRowPad, cached.cells, cached.cellsLook, _look);
    // Reached by the one-line form alone, the one that holds a pixmap, so paintEvent knows which
    // rows have something to release later.
    _painted.insert(item.id);
}

// --- input ----------------------------------------------------------------------------------

void BacklogView::resizeEvent(QResizeEvent *e) {
    QAbstractScrollArea::resizeEvent(e);
    // A new width can change the row form, wrap the header texts differently or move header
    // buttons to their own row, so the offsets are computed again and not just the scroll range.
    relayout();
    checkNearEnd();
}

void BacklogView::scrollContentsBy(int, int) {
    // Nothing is shifted on screen: entryRect subtracts the scroll value at paint time, so a
    // repaint alone puts the rows in their new places.
    viewport()->update();
    checkNearEnd();
}

// The signal is sent on every scroll, resize or data change while the end is closer than
// `loadAhead`, so the receiver has to cope with repeats. A list that fits its viewport has a
// maximum of 0 and counts as near the end; an empty one sends nothing.
void BacklogView::checkNearEnd() {
    if (_entries.isEmpty()) return;
    const QScrollBar *bar = verticalScrollBar();
    if (std::max(0, bar->maximum() - bar->value()) < loadAhead) Q_EMIT nearEnd();
}

int BacklogView::gapAt(int y) const {
    // The gap among the entries without the dragged one, nearest the pointer.
    int gap = 0;
    // Compares the pointer with the middle of each entry. With four 40 high entries, entry 1
    // lifted and the pointer at 110, the middles 19 and 99 are passed and 139 is not, so the gap
    // is 2: between entries 2 and 3. At 60 the gap is 1, equal to the lifted index, which means
    // the row is back where it was.
    for (int i = 0; i < _entries.size(); ++i) {
        if (i == _press) continue;
        const QRect r = entryRect(i);
        if (y < r.center().y()) return gap;
        ++gap;
    }
    return gap;
}

// Header buttons answer by their own enabled state, whether or not the header is on screen. Rows,
// row controls, "show more" and the three picker cells count only while visible, because keyRect
// finds nothing for them otherwise. Counts, points, velocity and empty texts fall through to
// false.
bool BacklogView::keyPressable(const QString &key) const {
    for (int i = 0; i < _entries.size(); ++i) {
        if (_entries[i].kind != BacklogEntry::headerEntry) continue;
        for (const Button &b : buttonsOf(_entries[i].section, entryRect(i)))
            if (b.key == key) return b.enabled;
    }
    for (const char *prefix : {"work-backlog-row-", "work-backlog-check-", "work-backlog-move-", "work-list-menu-",
                               "work-backlog-more-", "work-backlog-add-row-"})
        if (key.startsWith(QLatin1String(prefix))) return keyRect(key).isValid();
    for (const char *column : {"status", "assignee", "priority"})
        if (key.startsWith(QStringLiteral("work-backlog-cell-") + QLatin1String(column) + QLatin1Char('-')))
            return keyRect(key).isValid();
    return false;
}

void BacklogView::pressKey(const QString &key) {
    if (!keyPressable(key)) return;
    const auto global = [this](const QRect &r) { return QRect(viewport()->mapToGlobal(r.topLeft()), r.size()); };
    const auto after = [&key](const char *prefix) { return key.mid(int(qstrlen(prefix))); };
    // Keys that belong to a section are settled first, by comparing them whole with each section's
    // id. Only then are the prefixes of the row keys stripped to get the item's id.
    for (int i = 0; i < _entries.size(); ++i) {
        if (_entries[i].kind != BacklogEntry::headerEntry) continue;
        const QString section = _data.sections[_entries[i].section].id();
        for (const Button &b : buttonsOf(_entries[i].section, entryRect(i)))
            if (b.key == key) {
                // Returns right after the signal: a receiver connected directly may call setData,
                // which would replace the entries this loop is walking.
                Q_EMIT headerAction(section, b.action);
                return;
            }
        if (key == QStringLiteral("work-backlog-more-") + section) Q_EMIT moreRequested(section);
        else if (key == QStringLiteral("work-backlog-add-row-") + section) Q_EMIT headerAction(section, QStringLiteral("add"));
        else continue;
        return;
    }
    // A row pressed this way counts as a plain click, without modifiers.
    if (key.startsWith(QLatin1String("work-backlog-row-"))) Q_EMIT itemTapped(after("work-backlog-row-"), Qt::NoModifier);
    else if (key.startsWith(QLatin1String("work-backlog-check-"))) Q_EMIT toggled(after("work-backlog-check-"));
    else if (key.startsWith(QLatin1String("work-backlog-move-")))
        Q_EMIT moveRequested(after("work-backlog-move-"), global(keyRect(key)).bottomLeft());
    else if (key.startsWith(QLatin1String("work-list-menu-")))
        Q_EMIT rowMenuRequested(after("work-list-menu-"), global(keyRect(key)));
    else
        for (const char *column : {"status", "assignee", "priority"}) {
            const QString prefix = QStringLiteral("work-backlog-cell-") + QLatin1String(column) + QLatin1Char('-');
            if (key.startsWith(prefix)) Q_EMIT cellTapped(key.mid(prefix.size()), QLatin1String(column), global(keyRect(key)));
        }
}

void BacklogView::mousePressEvent(QMouseEvent *e) {
    setFocus(Qt::MouseFocusReason);
    // Forgotten before the button is looked at, so a press of another mouse button ends a press in
    // progress.
    _press = -1;
    if (e->button() != Qt::LeftButton) return;
    const QPoint pos = e->position().toPoint();
    const int index = entryAt(pos.y());
    if (index < 0) return;
    const BacklogEntry &entry = _entries[index];
    const QRect r = entryRect(index);
    switch (entry.kind) {
        // Header buttons, "show more" and the add row act on the press itself. Only item rows wait
        // for the release, since their press may become a drag.
        case BacklogEntry::headerEntry:
            for (const Button &b : buttonsOf(entry.section, r))
                if (b.rect.contains(pos) && b.enabled) Q_EMIT headerAction(_data.sections[entry.section].id(), b.action);
            return;
        case BacklogEntry::moreEntry: Q_EMIT moreRequested(_data.sections[entry.section].id()); return;
        case BacklogEntry::addEntry:
            if (addBox(r).contains(pos)) Q_EMIT headerAction(_data.sections[entry.section].id(), QStringLiteral("add"));
            return;
        case BacklogEntry::emptyEntry: return;
        case BacklogEntry::itemEntry: break;
    }
    const QString id = itemAt(entry)->id;
    if (menuButton(r).contains(pos)) {
        const QRect menu = menuButton(r);
        Q_EMIT rowMenuRequested(id, QRect(viewport()->mapToGlobal(menu.topLeft()), menu.size()));
        return;
    }
    if (moveButton(r).contains(pos)) {
        Q_EMIT moveRequested(id, viewport()->mapToGlobal(moveButton(r).bottomLeft()));
        return;
    }
    // The target reaches 6 pixels past the box on each side, 30 across for a box of 18, and is
    // tried before the press is taken as one on the row.
    if (leadingWidth() > 0 && checkBox(r).adjusted(-6, -6, 6, 6).contains(pos)) {
        Q_EMIT toggled(id);
        return;
    }
    _press = index;
    _pressPos = pos;
    // Qt marks mouse events it makes from touches as synthesized. A finger must rest for the hold
    // time before the row lifts, because the same movement may be meant for scrolling; a mouse
    // drags as soon as it has moved far enough.
    _pressTouch = e->source() != Qt::MouseEventNotSynthesized;
    if (_pressTouch && _data.canEdit) _hold.start(kRowHoldMs, this);
}

void BacklogView::timerEvent(QTimerEvent *e) {
    if (e->timerId() != _hold.timerId()) return QAbstractScrollArea::timerEvent(e);
    // Stopped on its first tick, which makes the repeating timer fire once per press. If the press
    // has ended meanwhile there is nothing to lift.
    _hold.stop();
    if (_press < 0 || _dragging) return;
    _dragging = true;
    _dragY = _pressPos.y();
    viewport()->update();
}

void BacklogView::mouseMoveEvent(QMouseEvent *e) {
    const QPoint pos = e->position().toPoint();
    // A viewer without the edit right never gets past this test, so for them a press and release
    // stay a tap however far the pointer moves.
    if (_press >= 0 && (e->buttons() & Qt::LeftButton) && _data.canEdit) {
        if (!_dragging && (pos - _pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            // A finger that moves before its hold lifts nothing: the row stays.
            if (_pressTouch) {
                // Forgetting the press also keeps the coming release from counting as a tap on the
                // row.
                _hold.stop();
                _press = -1;
                return;
            }
            _dragging = true;
        }
        if (_dragging) {
            _dragY = pos.y();
            // Near an edge the list scrolls one step per move.
            if (pos.y() < 40) verticalScrollBar()->setValue(verticalScrollBar()->value() - 18);
            else if (pos.y() > viewport()->height() - 40) verticalScrollBar()->setValue(verticalScrollBar()->value() + 18);
            viewport()->update();
        }
    }
}

void BacklogView::mouseReleaseEvent(QMouseEvent *e) {
    _hold.stop();
    // Cleared at once and kept in a local, so that no path below leaves a stale press behind.
    const int press = std::exchange(_press, -1);
    if (_dragging) {
        _dragging = false;
        viewport()->update();
        // Let go where it was picked up: no move.
        _press = press;
        // gapAt leaves out the entry that `_press` names, so the index is put back for this one
        // call. Entry 4 let go over its own place gives gap 4, and the equal numbers mean nothing
        // moved.
        const int gap = gapAt(e->position().toPoint().y());
        _press = -1;
        // Both numbers count entries, headers and "show more" rows included: the first in the full
        // list, the second in the list without the dragged entry. The drag state is already
        // cleared, so the receiver may replace the data at once.
        if (gap != press) Q_EMIT reordered(press, gap);
        return;
    }
    if (press >= 0 && e->button() == Qt::LeftButton)
        if (const WorkItemSummary *item = itemAt(_entries[press])) {
            const QPoint point = e->position().toPoint();
            // Picker cells react to plain clicks only. A click with Shift or Ctrl goes on as a tap
            // with its modifiers, wherever on the row it lands, so that the receiver can extend a
            // selection.
            if (e->modifiers() == Qt::NoModifier && entryRect(press).contains(point)) {
                const QRect r = entryRect(press);
                for (const char *column : {"status", "assignee", "priority"})
                    if (const QRect cell = pickerIn(r, QLatin1String(column)); cell.contains(point)) {
                        Q_EMIT cellTapped(item->id, QLatin1String(column),
                                          QRect(viewport()->mapToGlobal(cell.topLeft()), cell.size()));
                        return;
                    }
            }
            Q_EMIT itemTapped(item->id, e->modifiers());
        }
}

bool BacklogView::viewportEvent(QEvent *e) {
    if (e->type() == QEvent::ToolTip) {
        // The event was sent to the viewport, so its position compares directly with the
        // rectangles here. The area given to showText makes the tip go away once the pointer
        // leaves that button, velocity text or chip.
        auto *help = static_cast<QHelpEvent *>(e);
        const int index = entryAt(help->pos().y());
        if (index >= 0 && _entries[index].kind == BacklogEntry::headerEntry) {
            const int section = _entries[index].section;
            for (const Button &b : buttonsOf(section, entryRect(index)))
                if (b.rect.contains(help->pos()) && !b.tip.isEmpty()) {
                    QToolTip::showText(help->globalPos(), b.tip, viewport(), b.rect);
                    return true;
                }
            // The velocity says what it averages, or that it is the last figure fetched online.
            const QRect velocity = velocityRect(section, entryRect(index));
            if (const QString tip = velocityTip(section); velocity.contains(help->pos()) && !tip.isEmpty()) {
                QToolTip::showText(help->globalPos(), tip, viewport(), velocity);
                return true;
            }
        }
        if (index >= 0 && _entries[index].kind == BacklogEntry::itemEntry)
            if (const WorkItemSummary *item = itemAt(_entries[index]))
                if (const QRect git = gitChip(*item, entryRect(index)); git.contains(help->pos())) {
                    QToolTip::showText(help->globalPos(), layoutOf(*item).gitLabel, viewport(), git);
                    return true;
                }
        // No part with a tip lies under the pointer: an earlier tip is taken down, and the event
        // counts as handled so that the base class does not look for another.
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

// The painted controls Tab goes through, top to bottom: every pressable one shown but the rows
// themselves, which the arrows and J and K move between.
QStringList BacklogView::tabParts() const {
    QStringList out;
    for (const auto &[k, r] : keyRects())
        if (!k.startsWith(QLatin1String("work-backlog-row-")) && keyPressable(k)) out << k;
    return out;
}

// Moves Tab through the painted controls before letting the focus leave the view. With three
// controls and the second current, Tab goes to the third; the next Tab finds no fourth, clears
// `_keyPart` and passes the focus on. When no control is current, or the current one has scrolled
// away, Tab starts at the first and Shift+Tab at the last.
bool BacklogView::focusNextPrevChild(bool next) {
    // Not while the toolkit moves the focus away from it (disabled or hidden).
    if (hasFocus() && isEnabled() && isVisible()) {
        const QStringList parts = tabParts();
        const int at = int(parts.indexOf(_keyPart));
        const int to = at < 0 ? (next ? 0 : int(parts.size()) - 1) : at + (next ? 1 : -1);
        if (to >= 0 && to < parts.size()) {
            _keyPart = parts[to];
            viewport()->update();
            paintedPartFocused(this);
            return true;
        }
        _keyPart.clear();
        viewport()->update();
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void BacklogView::focusInEvent(QFocusEvent *e) {
    QAbstractScrollArea::focusInEvent(e);
    // Tabbed into from before or after: the first or the last of its controls.
    const QStringList parts = tabParts();
    if (!parts.isEmpty() && e->reason() == Qt::TabFocusReason) _keyPart = parts.first();
    else if (!parts.isEmpty() && e->reason() == Qt::BacktabFocusReason) _keyPart = parts.last();
    viewport()->update();
}

// `_keyPart` is kept while the focus is elsewhere. The repaint takes the ring away, since
// paintEvent draws it only with the focus.
void BacklogView::focusOutEvent(QFocusEvent *e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

void BacklogView::keyPressEvent(QKeyEvent *e) {
    // Keys with Ctrl, Alt or Meta are left to the base class, so shortcuts such as Ctrl+C do not
    // trigger the single letter commands. Shift is not in the mask and changes nothing here.
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return QAbstractScrollArea::keyPressEvent(e);
    const QList<WorkItemSummary> items = itemsInOrder();
    // Return and Space press the control Tab is on, as a click does.
    if (!_keyPart.isEmpty() && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)) {
        // The key is used up even when the control is disabled or out of view. Falling through
        // would send the "Enter" command for the cursor's row instead.
        if (keyPressable(_keyPart)) pressKey(_keyPart);
        return;
    }
    switch (e->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_J:
        case Qt::Key_K: {
            if (items.isEmpty()) return;
            // The arrows move between rows, as J and K do.
            _keyPart.clear();
            const int delta = e->key() == Qt::Key_J || e->key() == Qt::Key_Down ? 1 : -1;
            int at = -1;
            for (int i = 0; i < items.size(); ++i)
                if (_cursor && items[i].id == *_cursor) at = i;
            // Without a cursor, Down starts at the first item and Up at the last. Otherwise the
            // move stops at the ends and does not wrap: with 5 items and the cursor on index 4,
            // Down gives clamp(5, 0, 4) = 4. Items are counted across sections, so headers and
            // "show more" rows are stepped over.
            const int next = at < 0 ? (delta < 1 ? int(items.size()) - 1 : 0)
                                    : std::clamp(at + delta, 0, int(items.size()) - 1);
            setCursor(items[next].id);
            // Onto the last loaded item of a section with more: its next page.
            for (const BacklogSection &s : _data.sections)
                if (delta > 0 && s.hasMore() && !s.items.isEmpty() && s.items.last().id == items[next].id)
                    Q_EMIT moreRequested(s.id());
            return;
        }
        case Qt::Key_Return:
        // Commands leave as plain names and without an item; the receiver has to ask for the
        // cursor to know which row is meant.
        case Qt::Key_Enter: Q_EMIT command(QStringLiteral("Enter")); return;
        case Qt::Key_C: Q_EMIT command(QStringLiteral("C")); return;
        case Qt::Key_E: Q_EMIT command(QStringLiteral("E")); return;
        case Qt::Key_A: Q_EMIT command(QStringLiteral("A")); return;
        case Qt::Key_S: Q_EMIT command(QStringLiteral("S")); return;
        case Qt::Key_Slash: Q_EMIT command(QStringLiteral("/")); return;
        case Qt::Key_Escape: Q_EMIT command(QStringLiteral("Esc")); return;
        case Qt::Key_Menu:
            if (_cursor) Q_EMIT moveRequested(*_cursor, mapToGlobal(rect().center()));
            return;
        default: break;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

// The context menu of a row is the "Move to" request, so it is for editors alone. Opened from the
// keyboard it belongs to the cursor's row and appears at the middle of the view, as there is no
// pointer position to go by. A right click on anything but an item row does nothing.
void BacklogView::contextMenuEvent(QContextMenuEvent *e) {
    if (!_data.canEdit) return;
    if (e->reason() == QContextMenuEvent::Keyboard) {
        if (_cursor) Q_EMIT moveRequested(*_cursor, mapToGlobal(rect().center()));
        return;
    }
    const int index = entryAt(e->pos().y());
    if (index < 0) return;
    if (const WorkItemSummary *item = itemAt(_entries[index])) Q_EMIT moveRequested(item->id, e->globalPos());
}

}  // namespace vantery::work_views
