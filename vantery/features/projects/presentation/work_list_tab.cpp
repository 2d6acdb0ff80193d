/*
 * Shows a project's work items as a painted, scrolling list and writes the changes made on it.
 * WorkListTab watches the view state, items, project, configuration and members; rebuild() turns
 * them into a flat list of header and row lines and gives it to WorkListView, which paints them
 * and reports clicks, keys and drops as signals. A change appears at once through the
 * _pendingMoves and _pendingRanks maps, is then sent to the repository, and is taken back if the
 * write fails. WorkServerSection holds extra rows fetched on request. Line numbers hold only until
 * the next setLines(), so work that waits keeps item ids.
 */
#include "vantery/features/projects/presentation/work_list_tab.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtGui/QCursor>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/work/rank_plan.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/models/work/work_sort.h"
#include "vantery/core/models/work/workflow_rules.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/sync/realtime/project_feed.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/projects/presentation/work_assignee_menu.h"
#include "vantery/features/projects/presentation/work_filter_editor.h"
#include "vantery/features/projects/presentation/work_list_cells.h"
#include "vantery/features/projects/presentation/work_list_drop.h"
#include "vantery/features/projects/presentation/work_list_item_host.h"
#include "vantery/features/projects/presentation/work_saved_views.h"
#include "vantery/features/projects/presentation/work_view_bar.h"
#include "vantery/features/projects/presentation/work_view_bar_widget.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/work_not_sent.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work/presentation/work_not_sent_sheet.h"
#include "vantery/features/work/presentation/work_pickers.h"
#include "vantery/features/work_item/presentation/item_required_fields.h"
#include "vantery/features/work_item/presentation/work_create_form.h"
#include "vantery/features/work_transfer/presentation/work_transfer_menu.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

using namespace vantery::work;

namespace {

// Text cells: key, title; then the fixed marks from the end edge.
constexpr int kPad = 16;
constexpr int kTypeIcon = WorkListRow::typeIcon;
// rowCells() leaves this much free at the end edge and menuCell() puts its button 32 wide into it,
// 4 from the start. In a view 800 wide the cells get 800 - 32 - 36 = 732 and the button covers 752
// to 784.
constexpr int kMenuCell = 36;

// The values of a move not yet read back, as the row shows them (status, assignee, priority).
bool isShownMoveValue(const std::string &key) {
    // These keys have to be the ones showMoveValues() can put on a row. showMoveInPlace() leaves a
    // move with any other key to rebuild(); a drop on another assignee's group is such a move,
    // since dropItem() adds assignee_agent_app_id to it.
    return key == "status_id" || key == "assignee_id" || key == "priority";
}

// Writes the values of a move onto a copy of the item, for display. A null assignee clears the
// assignee, while a null status or priority is passed over. The status category follows the
// configuration, because colours and the closed state depend on it; a status the configuration
// does not know leaves the old category.
void showMoveValues(WorkItemSummary &item, const WorkRow &values, const std::optional<ProjectConfig> &config) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.key() == "status_id" && it->is_string()) {
            item.statusId = QString::fromStdString(it->get<std::string>());
            if (config)
                if (const WorkflowStatus *st = config->status(item.statusId)) item.statusCategory = st->category;
        } else if (it.key() == "assignee_id") {
            const std::optional<QString> v =
                it->is_string() ? std::optional<QString>(QString::fromStdString(it->get<std::string>())) : std::nullopt;
            item.assigneeId = v;
        } else if (it.key() == "priority" && it->is_string()) {
            const WorkPriority v = parseWorkPriority(*it);
            item.priority = v;
        }
    }
}

// A picker opens next to its cell (or, opened by a key, near the list's upper middle).
void popupAt(QMenu *menu, const QRect &anchor) { menu->popup(workMenuPoint(anchor, menu->parentWidget())); }

}  // namespace

// The limit itself counts as wide: 720 gives the one-line row and 719 the two-line row.
bool workListRowIsOneLine(qreal width) { return width >= 720; }

// Finds a column width without measuring all keys. Digits and letters can differ in width, so a
// shorter key may run wider than the longest; measuring one text of each of the two greatest
// lengths allows for that. From AB-1, AB-2, AB-10 and AB-100 it measures AB-100 and AB-10. No keys
// give 84, the width a row starts with.
qreal workListKeyColumnWidth(const QStringList &keys, const std::function<qreal(const QString &)> &measure) {
    if (keys.isEmpty()) return 84;
    // The first text of each of the two greatest lengths.
    QMap<int, QString> byLength;
    for (const QString &key : keys)
        if (!byLength.contains(int(key.size()))) byLength.insert(int(key.size()), key);
    qreal widest = 0;
    int taken = 0;
    // The map is sorted by length, so walking back from its end meets the longest first; with keys
    // of one length the walk stops after a single text.
    for (auto it = byLength.end(); it != byLength.begin() && taken < 2; ++taken) {
        --it;
        widest = std::max(widest, measure(it.value()));
    }
    return std::ceil(widest) + 2;
}

// ---- the painted list ----

namespace {

// A reader meets the list's lines and cells on screen as its children, each read and pressed
// as it is painted and clicked.
QAccessible::Role workListKeyRole(const QString &key) {
    // The key's prefix decides the role. The menu, status, assignee, git and add cells are not
    // named here and fall through to the button at the end, so a new kind of key that cannot be
    // pressed needs its own line above.
    if (key.startsWith(QLatin1String("work-list-row-"))) return QAccessible::ListItem;
    if (key.startsWith(QLatin1String("work-list-not-sent-")) || key == QLatin1String("work-list-caption"))
        return QAccessible::StaticText;
    if (key.startsWith(QLatin1String("work-list-header-")) || key.startsWith(QLatin1String("work-list-category-")) ||
        key == QLatin1String("work-list-server-header"))
        return QAccessible::Heading;
    return QAccessible::Button;
}

// Describes the painted list to screen readers as numbered parts. A part's number is its position
// in visibleRowKeys(), which is worked out afresh on each call, so a number holds only until the
// list scrolls or changes. A number out of range gives an empty key and an empty rectangle.
void registerWorkListForReaders() {
    const auto view = [](const QWidget &w) -> const WorkListView & { return static_cast<const WorkListView &>(w); };
    const auto key = [view](const QWidget &w, int i) { return view(w).visibleRowKeys().value(i).first; };
    PaintedParts parts;
    parts.role = QAccessible::List;
    parts.count = [view](const QWidget &w) { return int(view(w).visibleRowKeys().size()); };
    parts.name = [view, key](const QWidget &w, int i) { return view(w).keyText(key(w, i)); };
    parts.rect = [view](const QWidget &w, int i) {
        const QRect r = view(w).visibleRowKeys().value(i).second;
        // The keys' rectangles are in the viewport's coordinates, while a part is reported in
        // those of the scroll area, so the corner is mapped and the size kept.
        return QRect(view(w).viewport()->mapTo(&w, r.topLeft()), r.size());
    };
    parts.partRole = [key](const QWidget &w, int i) { return workListKeyRole(key(w, i)); };
    parts.selected = [view, key](const QWidget &w, int i) {
        const QString k = key(w, i);
        const int line = view(w).selectedRow();
        // Compares item ids, since the part number counts visible cells and the selection counts
        // lines; 14 is the length of the row prefix.
        return k.startsWith(QLatin1String("work-list-row-")) && line >= 0 && line < view(w).lines().size() &&
               view(w).lines()[line].item.id == k.mid(14);
    };
    // The selected row's position among the parts on screen, or -1 when nothing is selected or the
    // selected row is scrolled out of view.
    parts.current = [view](const QWidget &w) {
        const int line = view(w).selectedRow();
        if (line < 0 || line >= view(w).lines().size() || view(w).lines()[line].header) return -1;
        const QString row = QStringLiteral("work-list-row-") + view(w).lines()[line].item.id;
        const auto keys = view(w).visibleRowKeys();
        for (int i = 0; i < keys.size(); ++i)
            if (keys[i].first == row) return i;
        return -1;
    };
    parts.expanded = [view, key](const QWidget &w, int i) { return view(w).keyExpanded(key(w, i)); };
    parts.pressable = [view, key](const QWidget &w, int i) { return view(w).keyPressable(key(w, i)); };
    parts.press = [key](QWidget &w, int i) { static_cast<WorkListView &>(w).pressKey(key(w, i)); };
    registerPaintedParts("vantery::projects::WorkListView", std::move(parts));
}

}  // namespace

// Gives the spoken text of a painted line or cell. The numbers passed to mid() are the lengths of
// the prefixes, such as 14 for work-list-row- and 17 for work-list-status-. A prefix that changes
// needs its number changed here, in pressKey() and in keyExpanded() as well. A key whose item is
// no longer in the list gives an empty text, apart from the menu, which falls back to its general
// name.
QString WorkListView::keyText(const QString &key) const {
    const AppLocalizations l = AppLocalizations::of(this);
    const auto itemOf = [this](const QString &id) -> const WorkListLine * {
        const int line = lineOf(id);
        return line >= 0 ? &_lines[line] : nullptr;
    };
    const auto statusOf = [this, &l](const WorkItemSummary &item) {
        const ProjectConfig *config = configOf(item);
        const WorkflowStatus *status = config ? config->status(item.statusId) : nullptr;
        return status ? workStatusName(l, *status) : workCategoryName(l, item.statusCategory);
    };
    const auto headerOf = [this](const QString &group) -> const WorkListLine * {
        // Category, caption and server lines are headers too, or can stand among them, so they are
        // left out and the number finds the group's own header.
        for (const WorkListLine &line : _lines)
            if (line.header && !line.category && !line.caption && !line.fromServer && QString::number(line.group) == group)
                return &line;
        return nullptr;
    };
    if (key.startsWith(QLatin1String("work-list-row-"))) {
        const WorkListLine *line = itemOf(key.mid(14));
        if (!line) return {};
        QStringList said{rowText(line->item.id), statusOf(line->item)};
        // layoutOf() lays the row out if that has not been done, so a row can be read out before
        // its first paint.
        const RowLayout &layout = layoutOf(line->item);
        if (!layout.texts.due.isEmpty()) said << layout.texts.due;
        if (line->item.assigneeId)
            if (const auto member = _row.members.constFind(*line->item.assigneeId); member != _row.members.constEnd())
                said << isolatedName(member->displayName);
        if (_notSent.contains(line->item.id)) said << l.localDataNotSent();
        return said.join(QStringLiteral(", "));
    }
    if (key.startsWith(QLatin1String("work-list-status-"))) {
        const WorkListLine *line = itemOf(key.mid(17));
        return line ? l.workCommonFieldStatus() + QStringLiteral(": ") + statusOf(line->item) : QString();
    }
    if (key.startsWith(QLatin1String("work-list-assignee-"))) {
        const WorkListLine *line = itemOf(key.mid(19));
        if (!line) return {};
        if (!line->item.assigneeId) return l.workCommonFieldAssignee() + QStringLiteral(": ") + l.workCommonUnassigned();
        const auto member = _row.members.constFind(*line->item.assigneeId);
        return l.workCommonFieldAssignee() + QStringLiteral(": ") +
               (member != _row.members.constEnd() ? isolatedName(member->displayName) : l.workCommonUnassigned());
    }
    if (key.startsWith(QLatin1String("work-list-menu-"))) {
        // For which item, as the Backlog's rows say it.
        const WorkListLine *line = itemOf(key.mid(15));
        if (!line) return l.workListRowMenu();
        const RowLayout &layout = layoutOf(line->item);
        return l.workListRowMenu() + QStringLiteral(", ") +
               (layout.texts.key.isEmpty() ? isolatedName(line->item.title, l.workItemUntitled()) : layout.texts.key);
    }
    if (key.startsWith(QLatin1String("work-list-not-sent-"))) return l.localDataNotSent();
    if (key.startsWith(QLatin1String("work-list-git-"))) return gitLabel(key.mid(14));
    if (key.startsWith(QLatin1String("work-list-add-"))) {
        const WorkListLine *header = headerOf(key.mid(14));
        return header ? l.workAddToGroup(isolatedName(header->title)) : QString();
    }
    if (key.startsWith(QLatin1String("work-list-header-"))) {
        const WorkListLine *header = headerOf(key.mid(17));
        return header ? isolatedName(header->title) + QStringLiteral(", ") + QString::number(header->count) : QString();
    }
    for (const WorkListLine &line : _lines) {
        if (key == QLatin1String("work-list-caption") && line.caption) return line.title;
        if (key == QLatin1String("work-list-server-header") && line.header && line.fromServer) return line.title;
        if (line.category && key == QStringLiteral("work-list-category-") + wireName(*line.category)) return line.title;
    }
    return {};
}

// Three answers: no value for a key that is not a group's header or whose header does not fold,
// otherwise whether its rows show. keyPressable() and pressKey() take the missing value to mean
// that pressing the header does nothing.
std::optional<bool> WorkListView::keyExpanded(const QString &key) const {
    if (!key.startsWith(QLatin1String("work-list-header-"))) return std::nullopt;
    for (const WorkListLine &line : _lines)
        if (line.header && !line.category && QString::number(line.group) == key.mid(17)) return line.expanded;
    return std::nullopt;
}

bool WorkListView::keyPressable(const QString &key) const {
    if (key.startsWith(QLatin1String("work-list-header-"))) return keyExpanded(key).has_value();
    return workListKeyRole(key) != QAccessible::StaticText && workListKeyRole(key) != QAccessible::Heading;
}

// Does for a reader or keyboard what mouseReleaseEvent() does for a click, so the two have to keep
// the same conditions. A key whose item has gone ends without a signal.
void WorkListView::pressKey(const QString &key) {
    // The same signals a click on the line or cell sends.
    const auto lineFor = [this, &key](int prefix) { return lineOf(key.mid(prefix)); };
    if (key.startsWith(QLatin1String("work-list-header-"))) {
        if (keyExpanded(key)) Q_EMIT foldRequested(key.mid(17).toInt());
        return;
    }
    if (key.startsWith(QLatin1String("work-list-add-"))) {
        Q_EMIT addRequested(key.mid(14).toInt());
        return;
    }
    int line = -1;
    QRect cell;
    if (key.startsWith(QLatin1String("work-list-menu-"))) {
        line = lineFor(15);
        if (line < 0) return;
        // The row is selected before its menu opens, so that it is marked while the menu stands.
        _selected = line;
        viewport()->update();
        // The handlers get copies of the ids: a menu's loop or a change may rebuild the lines.
        Q_EMIT rowMenuRequested(QString(_lines[line].item.id), globalCell(menuCell(line)));
        return;
    }
    if (key.startsWith(QLatin1String("work-list-status-"))) {
        line = lineFor(17);
        // With the picker off, or on a row from the server, this falls through with line set and
        // the item is opened, as a click on that cell does.
        if (line >= 0 && _statusPicker && !_lines[line].fromServer) {
            Q_EMIT statusCellClicked(QString(_lines[line].item.id), globalCell(statusCell(line)));
            return;
        }
    } else if (key.startsWith(QLatin1String("work-list-assignee-"))) {
        line = lineFor(19);
        if (line >= 0 && _fieldPickers && !_lines[line].fromServer) {
            Q_EMIT assigneeCellClicked(QString(_lines[line].item.id), globalCell(assigneeCell(line)));
            return;
        }
    } else if (key.startsWith(QLatin1String("work-list-git-")) || key.startsWith(QLatin1String("work-list-row-"))) {
        line = lineFor(14);
    }
    // Headers are refused here as well as -1, because the code below reads the line's item.
    if (line < 0 || _lines[line].header) return;
    _selected = line;
    viewport()->update();
    Q_EMIT activated(QString(_lines[line].item.id));
}

WorkListView::WorkListView(QWidget *parent) : QAbstractScrollArea(parent) {
    // The initializer of a local static runs once per process, so the description is registered
    // with the first list and shared by those made later.
    static const bool readable = [] {
        registerWorkListForReaders();
        return true;
    }();
    Q_UNUSED(readable);
    setObjectName(QStringLiteral("work-list-view"));
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(AppLocalizations::of(parent ? parent : this).projectTabsList());
}

// Replaces all lines and carries over what can be kept. The selection is remembered by item id
// because its line number means nothing in the new list; it ends up as -1 when the item is gone.
// The layouts stay too, since layoutOf() tests each one against its item when it is next used.
void WorkListView::setLines(QList<WorkListLine> lines, QString projectKey, std::optional<ProjectConfig> config,
                            MemberMap members) {
    QString selectedId;
    if (_selected >= 0 && _selected < _lines.size() && !_lines[_selected].header) selectedId = _lines[_selected].item.id;
    // The old lines are freed after the next frame (a project of thousands of items takes
    // longer to free than to paint); a hidden view that paints nothing keeps at most two.
    _retired.append(std::exchange(_lines, std::move(lines)));
    while (_retired.size() > 2) _retired.removeFirst();
    // The laid out texts contain the project key and layoutOf() does not compare it, so another
    // key has to empty the cache.
    if (projectKey != _projectKey) _layouts.clear();
    // Rows only moved (a drop shown in place) keep their painted cells.
    if (!(config == _config) || !(members.isSharedWith(_row.members) || (members.isEmpty() && _row.members.isEmpty())))
        ++_look;
    // Set before the widths are measured below, because keyOf() reads it for a list of a single
    // project.
    _projectKey = std::move(projectKey);
    if (_fixedKeyWidth) {
        _row.keyWidth = *_fixedKeyWidth;
    } else {
        // Only the first key of each length can count, so a key is written out only when its
        // length is new: a project of thousands of rows measures a handful of texts.
        QStringList keys;
        QSet<qsizetype> lengths;
        const AppLocalizations l = AppLocalizations::of(this);
        for (const WorkListLine &line : _lines) {
            if (line.header) continue;
            const QString projectKey = keyOf(line.item);
            qsizetype length = 0;
            if (line.item.number) {
                // Counts the characters without building the text: the project key, a separator,
                // then one for each digit. For the key AB and number 120 that is 2 + 1 + 3 = 6.
                // Dividing by ten until one digit is left also counts 0 as one digit, and a
                // negative number gets one more for its sign.
                length = projectKey.size() + 1;
                for (qint64 n = *line.item.number; ; n /= 10) {
                    ++length;
                    if (n > -10 && n < 10) break;
                }
                if (*line.item.number < 0) ++length;
            } else {
                length = workKeyLabelText(l, projectKey, std::nullopt).size();
            }
            // Later keys of a length already met are skipped here, which is what keeps the loop
            // cheap: 5000 items numbered up to 5000 under one project key have only four lengths
            // and so four texts.
            if (lengths.contains(length)) continue;
            lengths.insert(length);
            keys << workKeyLabelText(l, projectKey, line.item.number);
        }
        QFont small = font();
        small.setPixelSize(12);
        const QFontMetricsF fm(small);
        // A new key width needs no clearing of the cache: layoutOf() compares it and lays out
        // again the rows that were made with another.
        _row.keyWidth = int(workListKeyColumnWidth(keys, [&fm](const QString &t) { return fm.horizontalAdvance(t); }));
    }
    _config = std::move(config);
    _row.members = std::move(members);
    // Looks the remembered item up among the new lines. An empty id means that nothing was
    // selected, or a header, and then no row may match.
    _selected = -1;
    for (int i = 0; i < _lines.size(); ++i)
        if (!selectedId.isEmpty() && !_lines[i].header && _lines[i].item.id == selectedId) _selected = i;
    // The old hover was a line number of the previous list; the next mouse move sets it again.
    _hover = -1;
    relayout();
    viewport()->update();
}

void WorkListView::setPictures(std::shared_ptr<PaintedAvatars> pictures) {
    if (_row.pictures == pictures) return;
    // The old source has to be disconnected first, or pictures arriving there would go on making
    // this view repaint after it was replaced.
    if (_row.pictures) disconnect(_row.pictures.get(), nullptr, this, nullptr);
    _row.pictures = std::move(pictures);
    if (_row.pictures)
        connect(_row.pictures.get(), &PaintedAvatars::arrived, this, [this] {
            // The painted cells hold the initials the picture replaces.
            ++_look;
            viewport()->update();
        });
    // A row's cells are copied from a cached picture while _look stays the same, so a repaint
    // alone would show the old avatars again.
    ++_look;
    viewport()->update();
}

// The card form is a phone's: a desktop window keeps the desktop's rows, their cells and menus
// and every action at any width.
bool workListIsPhone(qreal) { return false; }

// Works out the row form, the row height and where each line starts. It has to run after the lines
// or the viewport's size change, since lineAt() and lineTop() trust _tops to match _lines. One
// header and two rows give tops of 0, headerHeight and headerHeight + _rowHeight.
void WorkListView::relayout() {
    _laidOutSize = viewport()->size();
    const bool phone = workListIsPhone(window()->width());
    if (phone != _phone) _layouts.clear();
    _phone = phone;
    _oneLine = !_phone && workListRowIsOneLine(viewport()->width());
    _rowHeight = _phone ? phoneRowHeight : _oneLine ? rowHeight : twoLineRowHeight;
    _tops.clear();
    int y = 0;
    for (const WorkListLine &line : _lines) {
        _tops.append(y);
        y += line.header ? headerHeight : _rowHeight;
    }
    _contentHeight = y;
    // A list shorter than the viewport would give a negative maximum, so it is held at 0 and the
    // list does not scroll.
    verticalScrollBar()->setRange(0, std::max(0, _contentHeight - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(_rowHeight);
}

// In viewport coordinates, so a line scrolled partly or wholly above the upper edge has a negative
// top.
int WorkListView::lineTop(int index) const { return _tops.value(index) - verticalScrollBar()->value(); }

int WorkListView::lineAt(int y) const {
    const int content = y + verticalScrollBar()->value();
    const auto it = std::upper_bound(_tops.begin(), _tops.end(), content);
    const int index = int(it - _tops.begin()) - 1;
    if (index < 0 || index >= _lines.size() || content >= _contentHeight) return -1;
    return index;
}

// Empty both for an item that is not in the list and for one scrolled out of view, so callers need
// a single test.
QRect WorkListView::rowRect(const QString &itemId) const {
    for (int i = 0; i < _lines.size(); ++i)
        if (!_lines[i].header && _lines[i].item.id == itemId) {
            const QRect r(0, lineTop(i), viewport()->width(), _rowHeight);
            return r.intersects(viewport()->rect()) ? r : QRect();
        }
    return {};
}

// Painting and hit testing both take the layout from here and start it at kPad, which keeps what
// is clicked in line with what is painted. The menu's room is left out even when the rows have no
// menu.
WorkFitLayout WorkListView::rowCells() const {
    return _row.cells(qreal(viewport()->width() - 2 * kPad - kMenuCell), 0, layoutDirection() == Qt::RightToLeft);
}

void WorkListView::setColumns(QStringList columns) {
    if (!_row.setColumns(std::move(columns))) return;
    // Needed because layoutOf() does not compare columns. Clearing the layouts also drops the
    // painted cells stored in them.
    _layouts.clear();
    viewport()->update();
}

// The clickable status in viewport coordinates, empty on headers, on cards and for a number out of
// range. In the two-line form it is a fixed 130 - 8 = 122 wide, whatever the length of the chip's
// text.
QRect WorkListView::statusCell(int line) const {
    if (line < 0 || line >= _lines.size() || _lines[line].header || _phone) return {};
    const int top = lineTop(line);
    if (_oneLine) return _row.statusRect(rowCells(), kPad, top, _rowHeight);
    return _row.twoLineStatusRect(kPad, top);
}

// Only the one-line row has a priority cell to press. The two-line row paints the mark, but a
// click there opens the item.
QRect WorkListView::priorityCell(int line) const {
    if (line < 0 || line >= _lines.size() || _lines[line].header || !_oneLine) return {};
    return _row.priorityRect(rowCells(), kPad, lineTop(line), _rowHeight);
}

// Empty for a two-line row or a hidden column too. The key that assigns passes this empty cell on,
// and the menu is then placed by workMenuPoint() instead of next to a cell.
QRect WorkListView::assigneeCell(int line) const {
    if (line < 0 || line >= _lines.size() || _lines[line].header || !_oneLine) return {};
    return _row.assigneeRect(rowCells(), kPad, lineTop(line), _rowHeight);
}

// Searches from the top, so its cost grows with the list: fine for a click or a key, too slow to
// call for each row of a large project.
int WorkListView::lineOf(const QString &itemId) const {
    for (int i = 0; i < _lines.size(); ++i)
        if (!_lines[i].header && _lines[i].item.id == itemId) return i;
    return -1;
}

// An empty _projectKeys means a list of one project. Once setProjects() has filled it, the keys
// come from there and a project it does not name gives an empty key.
QString WorkListView::keyOf(const WorkItemSummary &item) const {
    return _projectKeys.isEmpty() ? _projectKey : _projectKeys.value(item.projectId);
}

// Points into the view's own configuration, or is null when none is known. The pointer must not be
// kept past setLines() or setProjects(), which replace what it points to.
const ProjectConfig *WorkListView::configOf(const WorkItemSummary &item) const {
    if (_projectKeys.isEmpty()) return _config ? &*_config : nullptr;
    const auto it = _configs.constFind(item.projectId);
    return it == _configs.constEnd() ? nullptr : &*it;
}

// Switches the view to items of several projects. The texts laid out so far hold keys from the old
// source and layoutOf() cannot tell, so they are all dropped.
void WorkListView::setProjects(QHash<QString, QString> keys, QHash<QString, ProjectConfig> configs) {
    _projectKeys = std::move(keys);
    _configs = std::move(configs);
    _layouts.clear();
    viewport()->update();
}

// A square of 32 at the end edge, centred on the row in the one-line form and on the second text
// line, 42 down, in the two-line form. Empty without row menus, which paintEvent() and the hit
// test both rely on.
QRect WorkListView::menuCell(int line) const {
    if (line < 0 || line >= _lines.size() || _lines[line].header || _phone || !_rowMenus) return {};
    const int top = lineTop(line);
    const int mid = _oneLine ? top + _rowHeight / 2 : top + 42;
    return QRect(viewport()->width() - kPad - kMenuCell + 4, mid - 16, 32, 32);
}

// Only a group's own header has an add button: categories, the server section and rows give an
// empty rectangle. The group number sent with addRequested is an index into the tab's groups, so a
// negative one is refused here.
QRect WorkListView::addCell(int line) const {
    if (line < 0 || line >= _lines.size() || _phone) return {};
    const WorkListLine &l = _lines[line];
    // A list whose rows only open (no row menus) adds nothing either.
    if (!l.header || l.fromServer || l.category || l.group < 0 || !_rowMenus) return {};
    return QRect(viewport()->width() - kPad - 32, lineTop(line) + (headerHeight - 32) / 2, 32, 32);
}

QRect WorkListView::globalCell(const QRect &cell) const {
    return QRect(viewport()->mapToGlobal(cell.topLeft()), cell.size());
}

// Names each line and pressable cell on screen with its viewport rectangle; screen readers and the
// trace both work from this list. A row comes before its cells. The tests for server, caption and
// category lines have to precede the one for headers in general, which would catch them too and
// name them by group.
QList<std::pair<QString, QRect>> WorkListView::visibleRowKeys() const {
    QList<std::pair<QString, QRect>> out;
    const int first = lineAt(0);
    if (first < 0) return out;
    for (int i = first; i < _lines.size() && lineTop(i) < viewport()->height(); ++i) {
        if (_lines[i].header && _lines[i].fromServer) {
            out.append({QStringLiteral("work-list-server-header"), QRect(0, lineTop(i), viewport()->width(), headerHeight)});
            continue;
        }
        if (_lines[i].caption) {
            out.append({QStringLiteral("work-list-caption"), QRect(0, lineTop(i), viewport()->width(), headerHeight)});
            continue;
        }
        if (_lines[i].category) {
            out.append({QStringLiteral("work-list-category-") + wireName(*_lines[i].category),
                        QRect(0, lineTop(i), viewport()->width(), headerHeight)});
            continue;
        }
        if (_lines[i].header) {
            out.append({QStringLiteral("work-list-header-") + QString::number(_lines[i].group),
                        QRect(0, lineTop(i), viewport()->width(), headerHeight)});
            if (!addCell(i).isEmpty())
                out.append({QStringLiteral("work-list-add-") + QString::number(_lines[i].group), addCell(i)});
            continue;
        }
        out.append({QStringLiteral("work-list-row-") + _lines[i].item.id,
                    QRect(0, lineTop(i), viewport()->width(), _rowHeight)});
        if (!_phone && _rowMenus) out.append({QStringLiteral("work-list-menu-") + _lines[i].item.id, menuCell(i)});
        // Rows from the server get no status key, in line with pressKey() and the mouse, which
        // open such a row instead of its picker.
        if (!_lines[i].fromServer && !statusCell(i).isEmpty())
            out.append({QStringLiteral("work-list-status-") + _lines[i].item.id, statusCell(i)});
        // Unassigned too: its painted "assign" disc opens the picker as an assignee's picture does.
        if (!assigneeCell(i).isEmpty())
            out.append({QStringLiteral("work-list-assignee-") + _lines[i].item.id, assigneeCell(i)});
        if (_notSent.contains(_lines[i].item.id))
            out.append({QStringLiteral("work-list-not-sent-") + _lines[i].item.id, notSentMark(lineTop(i))});
        if (const QRect git = gitCell(i); !git.isEmpty())
            out.append({QStringLiteral("work-list-git-") + _lines[i].item.id, git});
    }
    return out;
}

QString WorkListView::gitLabel(const QString &itemId) const {
    const auto git = _row.git.constFind(itemId);
    return git == _row.git.constEnd() ? QString() : workGitLabel(AppLocalizations::of(this), *git);
}

// Reads the line without a range or header test, so it may be called only for a number known to be
// a row, as visibleRowKeys() does after its header branches.
QRect WorkListView::gitCell(int line) const {
    if (_phone || !_oneLine) return {};  // on the second line, not a cell of its own
    return _row.gitRect(_lines[line].item, rowCells(), kPad, lineTop(line), _rowHeight);
}

// The mark lies in the left margin, from 2 to 14 of the 16 that kPad leaves, so it moves no cell.
// In the two-line form it stands level with the first text line.
QRect WorkListView::notSentMark(int top) const {
    const int mid = _oneLine ? top + _rowHeight / 2 : top + 18;
    return QRect(2, mid - 6, 12, 12);
}

void WorkListView::setNotSent(QSet<QString> ids) {
    if (ids == _notSent) return;
    _notSent = std::move(ids);
    viewport()->update();
}

// Besides an item id this takes header- with a group number or category- with a category name,
// which is what traceLater() has left after cutting the common prefix from a key.
QString WorkListView::rowText(const QString &itemId) const {
    for (const WorkListLine &line : _lines) {
        if (line.category && itemId == QStringLiteral("category-") + wireName(*line.category)) return line.title;
        if (line.header && !line.category && itemId == QStringLiteral("header-") + QString::number(line.group))
            return line.title;
    }
    for (const WorkListLine &line : _lines)
        // The key as the row paints it.
        if (!line.header && line.item.id == itemId) return layoutOf(line.item).texts.key + QLatin1Char(' ') +
                                                                 isolatedName(line.item.title, AppLocalizations::of(this).workItemUntitled());
    return {};
}

// Returns the row's cached texts and makes them again when the item's version or number, the
// view's width, the key width or the form has changed. What is not compared here, such as columns
// or project keys, has to clear _layouts where it changes. The reference points into the cache, so
// use it before asking for another item's layout, which may add an entry.
const WorkListView::RowLayout &WorkListView::layoutOf(const WorkItemSummary &item) const {
    RowLayout &layout = _layouts[item.id];
    const int width = viewport()->width();
    // A created item gets its number from the server without a new version.
    if (layout.version == item.version && layout.number == item.number && layout.width == width &&
        layout.keyWidth == _row.keyWidth && layout.phone == _phone)
        return layout;
    layout.number = item.number;
    layout.phone = _phone;
    layout.keyWidth = _row.keyWidth;
    layout.version = item.version;
    layout.width = width;
    QFont small = font();
    small.setPixelSize(12);
    // Marks the painted cells as out of date, so that paintCached() draws them again with the new
    // texts.
    layout.cellsLook = 0;
    if (_phone) {
        layout.texts = _row.cardTexts(this, item, keyOf(item), configOf(item), width, font());
        return layout;
    }
    const WorkFitLayout cells = rowCells();
    // Two-line rows have no cells, so their title width comes from the row's edges less the type
    // icon and key, and the column texts are not elided.
    const int titleWidth = _oneLine ? int(cells.widths[WorkListRow::title]) : int(_row.twoLineTitleWidth(kPad, width - kPad));
    layout.texts = _row.texts(this, item, keyOf(item), configOf(item), titleWidth, font(), _oneLine ? &cells : nullptr, small);
    return layout;
}

// Paints the lines between the first visible one and the lower edge, so the cost depends on the
// window and not on the size of the project. Rows are drawn in layers: background, separator,
// marks, then the cells from their cached pictures. Captions, headers, cards and two-line rows are
// drawn directly in each frame.
void WorkListView::paintEvent(QPaintEvent *) {
    // The viewport's size can differ from the one last laid out, for example when a scroll bar
    // comes or goes; painting with the old tops and row form would misplace the rows.
    if (viewport()->size() != _laidOutSize) relayout();
    QPainter p(viewport());
    const ThemePtr theme = AppTheme::resolve(this);
    const AppLocalizations l = AppLocalizations::of(this);
    const int width = viewport()->width();
    p.fillRect(viewport()->rect(), theme->color(ColorRole::surface));
    const int first = lineAt(0);
    if (first < 0) return;
    const QDate today = QDate::currentDate();
    const WorkDate workToday{today.year(), today.month(), today.day()};
    QFont small = font();
    small.setPixelSize(12);
    const WorkFitLayout cells = rowCells();
    // The cached cells depend on the theme's colours and on today's date, which decides whether a
    // due date looks overdue. A window left open past midnight therefore gets its cells painted
    // again with the next frame.
    if (theme.get() != _lookTheme || !(workToday == _lookToday)) {
        _lookTheme = theme.get();
        _lookToday = workToday;
        ++_look;
    }
    // Collects the rows drawn through the cache. At the end the rows of the previous frame that
    // are missing here give up their pictures, so the memory used follows the height of the window
    // and not the distance scrolled.
    QSet<QString> painted;
    for (int i = first; i < _lines.size(); ++i) {
        const int top = lineTop(i);
        if (top >= viewport()->height()) break;
        const WorkListLine &line = _lines[i];
        if (line.caption) {
            p.setFont(font());
            p.setPen(theme->color(ColorRole::onSurfaceVariant));
            p.drawText(QRect(kPad, top, width - 2 * kPad, headerHeight), Qt::AlignVCenter | Qt::TextSingleLine,
                       p.fontMetrics().elidedText(isolatedName(line.title), Qt::ElideRight, width - 2 * kPad));
            continue;
        }
        if (line.header) {
            const QRect r(0, top, width, headerHeight);
            p.fillRect(r, theme->color(line.category ? ColorRole::surfaceContainer : ColorRole::surfaceContainerLow));
            int x = kPad;
            if (line.dot.isValid()) {
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(line.dot);
                p.drawEllipse(QRectF(x, r.center().y() - 4, 8, 8));
                x += 16;
            }
            QFont bold = font();
            bold.setWeight(QFont::DemiBold);
            p.setFont(bold);
            p.setPen(theme->color(line.alert ? ColorRole::error : ColorRole::onSurface));
            const QString title = isolatedName(line.title);
            // The title may take its own width plus 2 for rounding, but leaves 60 for the count.
            // In a view 400 wide without a dot it is capped at 400 - 16 - 60 = 324 and elided
            // there.
            const int tw = std::min(p.fontMetrics().horizontalAdvance(title) + 2, width - x - 60);
            p.drawText(QRect(x, top, tw, headerHeight), Qt::AlignVCenter | Qt::TextSingleLine,
                       p.fontMetrics().elidedText(title, Qt::ElideRight, tw));
            p.setFont(font());
            p.setPen(theme->color(ColorRole::onSurfaceVariant));
            p.drawText(QRect(x + tw + 8, top, 60, headerHeight), Qt::AlignVCenter | Qt::TextSingleLine,
                       QString::number(line.count));
            if (const QRect add = addCell(i); !add.isEmpty()) {
                QFont plus = font();
                plus.setPixelSize(20);
                p.setFont(plus);
                p.drawText(add, Qt::AlignCenter, QStringLiteral("+"));
                p.setFont(font());
            }
            if (line.expanded) {
                // The chevron: up while the rows show, down while folded.
                p.save();
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(QPen(theme->color(ColorRole::onSurfaceVariant), 1.6));
                p.setBrush(Qt::NoBrush);
                const QPointF c(width - kPad - 8, r.center().y());
                // The screen's y grows downwards. With -3 the middle point lies 3 above the centre
                // and the ends 3 below it, so the arrow points up; +3 turns it over.
                const qreal d = *line.expanded ? -3 : 3;
                p.drawPolyline(QPolygonF({QPointF(c.x() - 5, c.y() - d), QPointF(c.x(), c.y() + d), QPointF(c.x() + 5, c.y() - d)}));
                p.restore();
            }
            continue;
        }
        const WorkItemSummary &item = line.item;
        const RowLayout &layout = layoutOf(item);
        const QRect r(0, top, width, _rowHeight);
        if (_phone) {
            const bool lifted = _dragging && _pressLine >= 0 && _lines[_pressLine].item.id == item.id;
            _row.paintCard(p, *theme, l, {item, layout.texts, configOf(item), r, font(), i == _selected, lifted,
                                          _notSent.contains(item.id), _groupedByStatus});
            continue;
        }
        // Selection wins over hover. Both go under the cells, whose cached picture is transparent,
        // so changing either needs no new painting of the cells.
        if (i == _selected) p.fillRect(r, theme->color(ColorRole::secondaryContainer));
        else if (i == _hover) p.fillRect(r, theme->color(ColorRole::surfaceContainer));
        p.setPen(theme->color(ColorRole::outlineVariant));
        p.drawLine(r.left() + kPad, r.bottom(), r.right() - kPad, r.bottom());
        if (_notSent.contains(item.id)) {
            const QRect mark = notSentMark(top);
            paintWorkNotSentMarker(&p, QPointF(mark.left() - 4, mark.top() + mark.height() / 2.0), mark.width(), *theme);
        }
        // The row menu: three dots, stronger under the pointer; none where rows only open (a
        // list without menus has no cell, and its dots stood at the view's corner).
        if (const QRect menu = menuCell(i); !menu.isEmpty()) {
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(theme->color(i == _hover ? ColorRole::onSurface : ColorRole::onSurfaceVariant));
            for (int d = -1; d <= 1; ++d) p.drawEllipse(QPointF(menu.center().x() + 0.5 + d * 5, menu.center().y() + 0.5), 1.6, 1.6);
            p.restore();
        }
        if (!_oneLine) {
            _row.paintTwoLines(p, *theme, l, item, layout.texts, configOf(item), kPad, width - kPad, top, font(), workToday);
            continue;
        }
        // The cells are painted once while the row stays on screen; a frame copies them.
        RowLayout &cached = const_cast<RowLayout &>(layout);
        // The picture starts at kPad and runs to the right edge of the view, hence the width less
        // one margin. The look number of this frame decides inside whether the stored cells are
        // still good.
        _row.paintCached(p, *theme, l, {item, layout.texts, configOf(item), cells, qreal(kPad), top, _rowHeight, font(), small, workToday},
                         width - kPad, cached.cells, cached.cellsLook, _look);
        painted.insert(item.id);
    }
    // Rows gone from the screen let their painted cells go.
    for (const QString &id : std::as_const(_painted))
        if (!painted.contains(id))
            if (const auto it = _layouts.find(id); it != _layouts.end()) it->cells = QPixmap();
    _painted = std::move(painted);
    // Drawn last, so that the drop marker and the dragged row lie over the rows.
    paintLifted(p, *theme);
    // The timer fires once control is back in the event loop, so freeing the old lines does not
    // lengthen this paint.
    if (!_retired.isEmpty()) QTimer::singleShot(0, this, [this] { _retired.clear(); });
}

void WorkListView::paintLifted(QPainter &p, const Theme &theme) {
    if (!_dragging || _pressLine < 0) return;
    const int before = dropLineAt(_dragY);
    const int y = before < _lines.size() ? lineTop(before) : _contentHeight - verticalScrollBar()->value();
    p.fillRect(QRect(kPad, y - 1, viewport()->width() - 2 * kPad, 2), theme.color(ColorRole::primary));
    const QRect lifted(8, _dragY - _rowHeight / 2, viewport()->width() - 16, _rowHeight);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme.color(ColorRole::outlineVariant), 1));
    p.setBrush(theme.color(ColorRole::surfaceContainerHigh));
    p.drawRoundedRect(lifted, 8, 8);
    const RowLayout &layout = layoutOf(_lines[_pressLine].item);
    p.setPen(theme.color(ColorRole::onSurfaceVariant));
    p.drawText(lifted.adjusted(kPad, 0, -kPad, 0), Qt::AlignVCenter | Qt::TextSingleLine, layout.texts.key);
    p.setPen(theme.color(ColorRole::onSurface));
    p.drawText(lifted.adjusted(kPad + _row.keyWidth + kTypeIcon, 0, -kPad, 0), Qt::AlignVCenter | Qt::TextSingleLine,
               isolatedName(layout.texts.title));
}

void WorkListView::resizeEvent(QResizeEvent *e) {
    QAbstractScrollArea::resizeEvent(e);
    relayout();
}

void WorkListView::showEvent(QShowEvent *e) {
    QAbstractScrollArea::showEvent(e);
    // Resized while hidden (the empty state stood in): the scroll range follows the new size.
    relayout();
}

// Gives the line a drop would go in front of, or the number of lines for the end. The upper half
// of a row means before it, the lower half after it, and a header sends the drop below itself.
// With a header of 40 and rows of 48, position 10 gives 1, position 50 gives 1 as it is above the
// first row's middle at 64, and 70 gives 2.
int WorkListView::dropLineAt(int y) const {
    const int content = y + verticalScrollBar()->value();
    for (int i = 0; i < _lines.size(); ++i) {
        const int height = _lines[i].header ? headerHeight : _rowHeight;
        if (content < _tops[i] + height / 2) return std::max(i, _lines[i].header ? i + 1 : i);
    }
    return int(_lines.size());
}

void WorkListView::mousePressEvent(QMouseEvent *e) {
    // Only the left button records a line, so a press with another button cannot begin a drag.
    _pressLine = e->button() == Qt::LeftButton ? lineAt(int(e->position().y())) : -1;
    _pressAt = e->position().toPoint();
    _dragging = false;
}

void WorkListView::mouseMoveEvent(QMouseEvent *e) {
    if (_dragEnabled && _pressLine >= 0 && !_lines[_pressLine].header && !_lines[_pressLine].fromServer &&
        (e->buttons() & Qt::LeftButton)) {
        // The pointer has to travel the platform's drag distance first, so a hand that shakes
        // during a click still opens the row. Once begun, the drag goes on until the release, even
        // if the pointer returns to where it started.
        if (!_dragging && (e->position().toPoint() - _pressAt).manhattanLength() >= QApplication::startDragDistance())
            _dragging = true;
        if (_dragging) {
            _dragY = int(e->position().y());
            viewport()->update();
            return;
        }
    }
    const int at = lineAt(int(e->position().y()));
    // Headers do not take the hover, so they keep the arrow cursor and their own colour.
    const int hover = at >= 0 && !_lines[at].header ? at : -1;
    if (hover != _hover) {
        _hover = hover;
        viewport()->update();
    }
    viewport()->setCursor(hover >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void WorkListView::leaveEvent(QEvent *) {
    _hover = -1;
    viewport()->update();
}

// Ends a drag or sorts out what was clicked. The order matters: the add button lies inside a
// foldable header, and the menu, status, assignee and priority cells lie inside a row, so the
// small targets are tested first and opening the item is what remains.
void WorkListView::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton) return;
    if (_dragging) {
        _dragging = false;
        // The id is copied and the drag state cleared before the signal goes out, because the
        // handler moves the lines and _pressLine would then point at another row.
        const QString id = _lines[_pressLine].item.id;
        const int before = dropLineAt(int(e->position().y()));
        _pressLine = -1;
        viewport()->update();
        Q_EMIT dropped(id, before);
        return;
    }
    _pressLine = -1;
    const int at = lineAt(int(e->position().y()));
    if (at >= 0 && addCell(at).contains(e->position().toPoint())) {
        Q_EMIT addRequested(_lines[at].group);
        return;
    }
    // A header without a folded state takes the click and does nothing; the test further down ends
    // it.
    if (at >= 0 && _lines[at].header && _lines[at].expanded) {
        Q_EMIT foldRequested(_lines[at].group);
        return;
    }
    if (at < 0 || _lines[at].header) return;
    const QPoint point = e->position().toPoint();
    if (menuCell(at).contains(point)) {
        _selected = at;
        viewport()->update();
        Q_EMIT rowMenuRequested(QString(_lines[at].item.id), globalCell(menuCell(at)));
        return;
    }
    // The ids go out as copies, since the handler may rebuild the lines while the signal is still
    // being handled. A cell whose picker is off is not a target, and the click goes on to open the
    // item.
    if (_statusPicker && !_lines[at].fromServer && statusCell(at).contains(point)) {
        const QRect cell = statusCell(at);
        Q_EMIT statusCellClicked(QString(_lines[at].item.id), QRect(viewport()->mapToGlobal(cell.topLeft()), cell.size()));
        return;
    }
    if (_fieldPickers && !_lines[at].fromServer && assigneeCell(at).contains(point)) {
        Q_EMIT assigneeCellClicked(QString(_lines[at].item.id), globalCell(assigneeCell(at)));
        return;
    }
    if (_fieldPickers && !_lines[at].fromServer && priorityCell(at).contains(point)) {
        const QRect cell = priorityCell(at);
        Q_EMIT priorityCellClicked(QString(_lines[at].item.id), QRect(viewport()->mapToGlobal(cell.topLeft()), cell.size()));
        return;
    }
    _selected = at;
    viewport()->update();
    Q_EMIT activated(QString(_lines[at].item.id));
}

// Steps over headers to the next row. With nothing selected, down starts at the first line and up
// at the last. Moving up from the first row meets its header, then the edge, and returns before
// anything is stored, so the selection stays where it was.
void WorkListView::moveSelection(int step) {
    int i = _selected;
    for (int n = 0; n < _lines.size(); ++n) {
        const int next = i < 0 ? (step > 0 ? 0 : int(_lines.size()) - 1) : i + step;
        if (next < 0 || next >= _lines.size()) return;  // no wrap
        i = next;
        if (!_lines[i].header) break;
    }
    if (i < 0 || i >= _lines.size() || _lines[i].header) return;
    _selected = i;
    revealSelected();
    paintedPartFocused(this);
}

// The order as shown, groups included, with the server's rows at the end; headers are left out.
QStringList WorkListView::itemOrder() const {
    QStringList order;
    for (const WorkListLine &line : _lines)
        if (!line.header) order << line.item.id;
    return order;
}

// Scrolls by the least that shows the whole row: one above the view is brought to the upper edge,
// one below it to the lower edge, and a row already in full view does not move.
void WorkListView::revealSelected() {
    if (_selected < 0 || _selected >= _tops.size()) return;
    const int top = _tops[_selected];
    if (top < verticalScrollBar()->value()) verticalScrollBar()->setValue(top);
    else if (top + _rowHeight > verticalScrollBar()->value() + viewport()->height())
        verticalScrollBar()->setValue(top + _rowHeight - viewport()->height());
    viewport()->update();
}

void WorkListView::keyPressEvent(QKeyEvent *e) {
    switch (e->key()) {
    case Qt::Key_J:
    case Qt::Key_Down: moveSelection(1); return;
    case Qt::Key_K:
    case Qt::Key_Up: moveSelection(-1); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter is used up even without a selected row, so it does not reach the widgets around
        // the list.
        if (_selected >= 0 && _selected < _lines.size() && !_lines[_selected].header)
            Q_EMIT activated(QString(_lines[_selected].item.id));
        return;
    case Qt::Key_E:
    case Qt::Key_A:
    case Qt::Key_S:
        // Commands on the selected item; a server row only opens. Keys with modifiers go on.
        if ((e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && _selected >= 0 && _selected < _lines.size() &&
            !_lines[_selected].header && !_lines[_selected].fromServer) {
            // Copied before the signal, because the handler may rebuild the lines and the
            // reference into _lines would go with them.
            const QString id = _lines[_selected].item.id;
            if (e->key() == Qt::Key_E) Q_EMIT editTitleRequested(id);
            else if (e->key() == Qt::Key_A) Q_EMIT assignRequested(id);
            else Q_EMIT statusRequested(id);
            return;
        }
        break;
    case Qt::Key_C:
        if (e->modifiers() == Qt::NoModifier) {
            Q_EMIT createRequested();
            return;
        }
        break;
    case Qt::Key_Slash:
        // The keypad flag is masked out so that the slash of the numeric pad opens the search as
        // well.
        if ((e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            Q_EMIT searchRequested();
            return;
        }
        break;
    case Qt::Key_Escape:
        // The first Escape clears the selection. With none left the key goes to the base class,
        // which leaves it for the widgets around the list.
        if (_selected >= 0) {
            _selected = -1;
            viewport()->update();
            return;
        }
        break;
    default: break;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

// ---- the tab ----

WorkListTab::WorkListTab(ProviderContainer &container, QString conversationId, QString projectId, QWidget *parent)
    : QWidget(parent), _container(container), _conversationId(std::move(conversationId)), _projectId(std::move(projectId)) {
    setObjectName(QStringLiteral("work-list-tab"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    _orgId = container.read(currentOrgIdProvider).value_or(QString());
    // Others' changes of the project's items reach the list while it is shown.
    if (!_orgId.isEmpty()) {
        // Paired with release() in the destructor, which passes the same project and the same tab;
        // one without the other would leave the feed's record of watchers wrong.
        _feed = container.read(sync::projectFeedProvider(_orgId));
        if (_feed) _feed->watch(_projectId, this);
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    // One key for the bar, the transfer menu and the state, so that all three work on the same
    // stored view of this project.
    const WorkViewKey viewKey{_projectId, WorkViewKind::list, std::nullopt};
    _viewState = container.read(workViewStateProvider(viewKey));
    auto *transfer = new work_transfer::WorkViewTransferMenu(container, viewKey, _conversationId, false, this);
    connect(transfer, &work_transfer::WorkViewTransferMenu::shown, this, [](QWidget *w, const QString &what) {
        if (auto *menu = qobject_cast<QMenu *>(w)) traceMenuLater(menu, what);
        else traceKeyedLater(w, what);
    });
    _newItem = workViewNewItemButton(this, QStringLiteral("work-list-new"));
    connect(_newItem, &QToolButton::clicked, this, [this] { create({}); });
    _transfer = transfer;
    WorkViewBarOptions bar;
    bar.viewKey = viewKey;
    bar.keyPrefix = QStringLiteral("work-list");
    bar.allowUngrouped = true;
    // The project and its configuration are not read yet; rebuild() replaces both choices once
    // they are known.
    bar.groupings = workListGroupings(std::nullopt, std::nullopt);
    bar.sortFields = workListSortFieldsFor(std::nullopt);
    bar.columnChoices = workListColumnChoices();
    bar.actions = {_newItem, transfer};
    _bar = new WorkViewBar(container, std::move(bar), this);
    _savedViews = _bar->savedViews();
    connect(_bar, &WorkViewBar::textApplied, this, [this] { ++_searchApplied; });
    auto *barRow = new QHBoxLayout;
    barRow->setContentsMargins(16, 0, 16, 0);
    barRow->addWidget(_bar);
    column->addLayout(barRow);
    // Toasts go below the view's bar, never over Filter, Group and Views.
    auto *area = new ToastArea(this);
    auto *lower = new QVBoxLayout(area);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(8);
    column->addWidget(area, 1);
    _empty = new QLabel(l.workListEmpty(), this);
    _empty->setObjectName(QStringLiteral("work-list-empty"));
    _empty->setTextFormat(Qt::PlainText);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->hide();
    lower->addWidget(_empty, 1);
    _clearFilters = new QPushButton(l.workViewClearFilters(), this);
    _clearFilters->setObjectName(QStringLiteral("work-list-clear-filters"));
    _clearFilters->hide();
    lower->addWidget(_clearFilters, 0, Qt::AlignHCenter);
    connect(_clearFilters, &QPushButton::clicked, this, &WorkListTab::clearFilters);
    _emptyNew = new QPushButton(QStringLiteral("+ ") + l.workCreateNewItem(), this);
    _emptyNew->setObjectName(QStringLiteral("work-list-empty-new"));
    _emptyNew->hide();
    lower->addWidget(_emptyNew, 0, Qt::AlignHCenter);
    connect(_emptyNew, &QPushButton::clicked, this, [this] { create({}); });
    _view = new WorkListView(this);
    _view->setAccessibleName(l.projectTabsList());
    // The pictures follow the open organisation's cache; kept while the list shows.
    try {
        _subs.push_back(_container.listen<std::shared_ptr<PaintedAvatars>>(
            paintedAvatarsProvider,
            [this](const std::shared_ptr<PaintedAvatars> &pictures) { _view->setPictures(pictures); }, true));
    } catch (...) {
        // Without the picture sources the initials stay.
    }
    lower->addWidget(_view, 1);
    // The footer: items only the server holds, fetched on request.
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 4, 16, 8);
    _serverMore = new QToolButton(this);
    _serverMore->setObjectName(QStringLiteral("work-list-server-more"));
    _serverMore->setAutoRaise(true);
    _serverNone = new QLabel(l.workListServerNone(), this);
    _serverNone->setObjectName(QStringLiteral("work-list-server-none"));
    _serverNone->setTextFormat(Qt::PlainText);
    _serverNone->hide();
    footer->addStretch(1);
    footer->addWidget(_serverMore);
    footer->addWidget(_serverNone);
    footer->addStretch(1);
    lower->addLayout(footer);
    connect(_serverMore, &QToolButton::clicked, this, &WorkListTab::loadServerPage);
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider, [this](const ConnectivityState &) { updateServerFooter(); }));

    connect(_view, &WorkListView::dropped, this, &WorkListTab::dropItem);
    // Scrolling moves the rows: the trace follows.
    connect(_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { traceLater(); });
    connect(_view, &WorkListView::statusCellClicked, this, &WorkListTab::pickStatus);
    connect(_view, &WorkListView::priorityCellClicked, this, &WorkListTab::pickPriority);
    connect(_view, &WorkListView::assigneeCellClicked, this, &WorkListTab::pickAssignee);
    connect(_view, &WorkListView::editTitleRequested, this, &WorkListTab::editTitle);
    connect(_view, &WorkListView::rowMenuRequested, this, &WorkListTab::showRowMenu);
    connect(_view, &WorkListView::assignRequested, this, [this](const QString &id) {
        pickAssignee(id, _view->globalCell(_view->assigneeCell(_view->lineOf(id))));
    });
    connect(_view, &WorkListView::statusRequested, this, [this](const QString &id) {
        pickStatus(id, _view->globalCell(_view->statusCell(_view->lineOf(id))));
    });
    connect(_view, &WorkListView::addRequested, this, &WorkListTab::createInGroup);
    connect(_view, &WorkListView::createRequested, this, [this] { create({}); });
    connect(_view, &WorkListView::searchRequested, _bar, &WorkViewBar::focusSearch);
    connect(_view, &WorkListView::activated, this, [this](const QString &itemId) {
        if (const std::shared_ptr<ItemOpener> opener = _container.read(itemOpenerProvider))
            opener->open(_view, itemId, _conversationId);
    });

    // Holds a subscription to the view state for as long as the tab lives and does nothing with
    // its values. The changes arrive through the connection to _viewState below.
    _subs.push_back(container.listen<std::shared_ptr<WorkViewController>>(
        workViewStateProvider(WorkViewKey{_projectId, WorkViewKind::list, std::nullopt}),
        [](const std::shared_ptr<WorkViewController> &) {}));
    connect(_viewState.get(), &ControllerBase::changed, this, [this] {
        traceLater();
        // A new sort, grouping or set of columns works on the items at hand and needs only a
        // rebuild. A new filter is another query, so watchItems() has to fetch another source of
        // items.
        if (filter() == _watchedFilter) rebuild();
        else watchItems();
    });
    // These callbacks call rebuild(), which uses the bar, the list, the empty state and the
    // footer, so the subscriptions have to come after all of those are made.
    _subs.push_back(container.listen<std::shared_ptr<WorkProjectController>>(
        workProjectProvider(_projectId),
        [this](const std::shared_ptr<WorkProjectController> &c) {
            _project = c;
            // The provider may hand over a new controller. Without dropping the connection to the
            // old one, its later changes would still rebuild the list. The subscriptions below
            // follow the same pattern.
            disconnect(_projectChanged);
            if (c) _projectChanged = connect(c.get(), &ControllerBase::changed, this, [this] { rebuild(); });
            rebuild();
        },
        true));
    _subs.push_back(container.listen<std::shared_ptr<WorkProjectConfigController>>(
        workProjectConfigProvider(_projectId),
        [this](const std::shared_ptr<WorkProjectConfigController> &c) {
            _config = c;
            disconnect(_configChanged);
            if (c) _configChanged = connect(c.get(), &ControllerBase::changed, this, [this] { rebuild(); });
            rebuild();
        },
        true));
    // Rows of items with a change the server refused wear the not-sent mark.
    _subs.push_back(container.listen<std::shared_ptr<WorkNotSentController>>(
        workNotSentProvider,
        [this](const std::shared_ptr<WorkNotSentController> &c) {
            _notSent = c;
            disconnect(_notSentChanged);
            if (c) _notSentChanged = connect(c.get(), &ControllerBase::changed, this, [this] {
                _view->setNotSent(_notSent->itemIds());
                traceLater();
            });
            // Also run without a controller, to take the marks off when there is none.
            _view->setNotSent(c ? c->itemIds() : QSet<QString>());
        },
        true));
    // Members, activity and git summaries are followed only with an organisation open. Without one
    // the list works with an empty member map, and the assignees' names are unknown.
    if (!_orgId.isEmpty()) {
        _subs.push_back(container.listen<std::shared_ptr<OrgMembersController>>(
            orgMembersProvider(_orgId),
            [this](const std::shared_ptr<OrgMembersController> &c) {
                _members = c;
                disconnect(_membersChanged);
                if (c) _membersChanged = connect(c.get(), &ControllerBase::changed, this, [this] { rebuild(); });
                rebuild();
            },
            true));
        _subs.push_back(container.listen<std::shared_ptr<WorkActivityController>>(
            workItemActivityProvider(_projectId),
            [this](const std::shared_ptr<WorkActivityController> &c) {
                _activity = c;
                disconnect(_activityChanged);
                if (c) _activityChanged = connect(c.get(), &ControllerBase::changed, this, [this] {
                    _view->setActivity(_activity->state());
                });
                if (c) _view->setActivity(c->state());
            },
            true));
        _subs.push_back(container.listen<std::shared_ptr<ProjectGitSummariesController>>(
            projectGitSummariesProvider(_projectId),
            [this](const std::shared_ptr<ProjectGitSummariesController> &c) {
                _git = c;
                disconnect(_gitChanged);
                if (c) _gitChanged = connect(c.get(), &ControllerBase::changed, this, [this] { _view->setGit(_git->state()); });
                _view->setGit(c ? c->state() : GitSummaries{});
            },
            true));
    }
    // Comes after the subscriptions, so that the first rebuild with items finds the project,
    // configuration and members that are already there.
    watchItems();
    // Rows open items through the tab's own host (found before any host around the tab).
    new WorkListItemHost(container, this, _view);
}

// Follows the card as it steps through the list. An id that is not among the lines, such as an
// item opened from another one, leaves the selection alone.
void WorkListTab::overlayItemChanged(const QString &itemId) {
    // Stepping in the card moves the selection along; a closed card leaves it.
    if (itemId.isEmpty() || _view->lineOf(itemId) < 0) return;
    _view->selectItem(itemId);
    _view->revealSelected();
}

void WorkListTab::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // A phone's bar has no New item, as the other views' bars: the empty state offers one.
    const bool phone = workListIsPhone(window() ? window()->width() : width());
    // Resizes come in long runs, so the bar is laid out again only when the button really changes
    // between shown and hidden.
    if (_newItem->property(kWorkBarHidden).toBool() != phone) {
        _newItem->setProperty(kWorkBarHidden, phone);
        _bar->relayout();
    }
    // A bar above the tab (the connectivity strip) moves the rows: the trace says where to.
    traceLater();
}

WorkListTab::~WorkListTab() {
    if (_feed) _feed->release(_projectId, this);
}

// Swaps the source of items for the present filter. The old connections go first, or the former
// query would go on rebuilding the list. The filter is noted in _watchedFilter, which the view
// state's handler compares to tell a new filter from other changes.
void WorkListTab::watchItems() {
    for (const QMetaObject::Connection &c : _itemConnections) disconnect(c);
    _itemConnections.clear();
    _watchedFilter = filter();
    _items = _container.read(workViewItemsProvider(WorkItemsQuery{_projectId, _watchedFilter, std::nullopt}));
    if (_items) _itemConnections.push_back(connect(_items.get(), &ControllerBase::changed, this, [this] { rebuild(); }));
    rebuild();
}

// Makes the whole list again from the present state, and is the one place where the items, pending
// changes, sort, grouping and server rows come together. It may run before everything has loaded:
// a missing controller counts as empty. The steps depend on each other: pending values go on
// before sorting, sorting before grouping, and the group sizes are taken before the items are
// moved out.
void WorkListTab::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    _bar->setGroupings(workListGroupings(config, project));
    _bar->setSortFields(workListSortFieldsFor(project));
    MemberMap members;
    if (_members && _members->state().value) members = *_members->state().value;
    // A copy of the list, so the pending values written onto it below do not reach the
    // controller's own items.
    QList<WorkItemSummary> items = _items ? _items->state() : QList<WorkItemSummary>{};
    // Writes not yet read back show as made; one the database already shows is done.
    for (WorkItemSummary &item : items) {
        // A pending rank is dropped as soon as the stored item has it. Until then it covers the
        // old rank, so the row does not jump back while the write is on its way.
        if (const auto rank = _pendingRanks.constFind(item.id); rank != _pendingRanks.constEnd()) {
            if (item.rank == *rank) _pendingRanks.remove(item.id);
            else item.rank = *rank;
        }
        if (const auto move = _pendingMoves.constFind(item.id); move != _pendingMoves.constEnd())
            showMoveValues(item, *move, config);
    }
    // Reads the stored items again and not the copy above: that copy already wears the pending
    // values, so each move would look finished at once.
    if (_items && !_pendingMoves.isEmpty())
        for (const WorkItemSummary &stored : _items->state())
            if (const auto move = _pendingMoves.constFind(stored.id); move != _pendingMoves.constEnd()) {
                // Done once the stored row holds every value the move wrote.
                bool held = true;
                // A move of several values has to be held in full before it is dropped. Status,
                // priority and assignee are compared; other keys do not keep the entry waiting. A
                // null assignee compares as no value and so matches an unassigned item.
                for (auto it = move->begin(); it != move->end(); ++it) {
                    const std::optional<QString> text =
                        it->is_string() ? std::optional<QString>(QString::fromStdString(it->get<std::string>())) : std::nullopt;
                    if (it.key() == "status_id") held = held && text == stored.statusId;
                    else if (it.key() == "priority") held = held && it->is_string() && parseWorkPriority(*it) == stored.priority;
                    else if (it.key() == "assignee_id") held = held && text == stored.assigneeId;
                }
                if (held) _pendingMoves.remove(stored.id);
            }
    const WorkFilter &shownFilter = filter();
    const WorkViewSpec &layout = spec();
    // Sorts with the pending ranks and values in place, which puts a dropped row at its new spot
    // at once.
    items = sortWorkItems(std::move(items), layout.sort, WorkSortContext::project(config, members, {}, {}));
    const QString me = _container.read(currentUserIdProvider).value_or(QString());
    WorkGroupOptions options;
    // Empty status groups show only while nothing narrows the list.
    options.includeEmpty = shownFilter.isEmpty() && layout.groupBy == QStringLiteral("status");
    const auto nameOf = [&members](const QString &id) {
        const auto it = members.constFind(id);
        return it != members.constEnd() ? it->displayName : QString();
    };
    // Has to come before the section's items are read below: it throws them away when the filter
    // or the sort is no longer the one they were asked with.
    _server.resetFor(shownFilter, layout.sort);
    QList<WorkListLine> lines;
    // A stored grouping is used only if the configuration is loaded and allows that field;
    // otherwise the list is shown without groups instead of with wrong ones.
    const std::optional<QString> groupBy =
        layout.groupBy && config && canGroupBy(*layout.groupBy, config) ? layout.groupBy : std::nullopt;
    // The groups' items move into the lines below (a project can hold thousands): their counts
    // are taken first, and the kept groups hold only what a drop or a create reads.
    _groups = groupWorkItems(items, groupBy, config, me, nameOf, options);
    QList<WorkItemGroup> &groups = _groups;
    // Taken now because the loop below moves the items out of the groups, after which their own
    // size says nothing.
    QList<int> sizes;
    sizes.reserve(groups.size());
    for (const WorkItemGroup &group : groups) sizes.append(int(group.items.size()));
    qsizetype itemCount = 0;
    for (const int n : sizes) itemCount += n;
    // Room for the rows, at most two headers for each group (its own and a category's) and the
    // server header, so the large list does not grow by copying. Rows from the server are added on
    // top.
    lines.reserve(itemCount + 2 * groups.size() + 1);
    int groupIndex = -1;
    // By status: each category's header before its first group, counting all its groups' items.
    const bool byStatus = groupBy == QStringLiteral("status");
    std::optional<WorkStatusCategory> lastCategory;
    for (WorkItemGroup &group : groups) {
        ++groupIndex;
        // A header is written when the category differs from the group before, so this relies on
        // groups of one category standing next to each other. A group without a category counts as
        // not started, here and in the count below.
        if (byStatus && group.category.value_or(WorkStatusCategory::notStarted) != lastCategory) {
            const WorkStatusCategory category = group.category.value_or(WorkStatusCategory::notStarted);
            lastCategory = category;
            WorkListLine header;
            header.header = true;
            header.category = category;
            header.title = workCategoryName(l, category);
            header.dot = workCategoryColor(category);
            // Adds up the sizes of all groups in the category. Two statuses of 3 and 2 items stand
            // under a category header that says 5.
            for (qsizetype g = 0; g < groups.size(); ++g)
                if (groups[g].category.value_or(WorkStatusCategory::notStarted) == category) header.count += sizes[g];
            lines.append(header);
        }
        if (groupBy) {
            WorkListLine header;
            header.header = true;
            header.title = workGroupTitle(l, group, config, members);
            header.count = sizes[groupIndex];
            if (*groupBy == QLatin1String("status")) {
                const WorkflowStatus *status =
                    config && !group.statusIds.isEmpty() ? config->status(group.statusIds.first()) : nullptr;
                header.dot = status || group.category ? workStatusColor(status, group.category.value_or(WorkStatusCategory::notStarted))
                                                      : QColor();
            }
            // The index into _groups ties a line to its group; dropItem(), moveToGroup() and
            // createInGroup() use it to look the group up again.
            header.group = groupIndex;
            lines.append(header);
        }
        for (WorkItemSummary &item : group.items) {
            WorkListLine row;
            row.item = std::move(item);
            row.group = groupIndex;
            lines.append(std::move(row));
        }
        // The items left behind have been moved from and hold nothing useful, so they are cleared
        // to keep later code from reading them.
        group.items.clear();
    }
    // Items the server sent that the device does not hold, after every local group.
    QSet<QString> localIds;
    // Built only when there are rows from the server. An item that has reached the device since it
    // was fetched is skipped below, so it does not stand in the list twice.
    if (!_server.items().isEmpty())
        for (const WorkItemSummary &item : items) localIds.insert(item.id);
    QList<WorkListLine> serverLines;
    for (const WorkItemSummary &item : _server.items()) {
        if (localIds.contains(item.id)) continue;
        WorkListLine row;
        row.item = item;
        row.fromServer = true;
        serverLines.append(std::move(row));
    }
    if (!serverLines.isEmpty()) {
        WorkListLine header;
        header.header = true;
        header.fromServer = true;
        header.title = l.workListServerSection();
        header.count = int(serverLines.size());
        lines.append(header);
        lines.append(serverLines);
    }
    updateServerFooter();
    // Until the items have loaded, an empty list proves nothing, so the message that there is
    // nothing here waits.
    const bool loaded = _items && _items->loaded();
    // Nothing here and nothing from the server: the empty state instead of the list.
    const bool none = loaded && items.isEmpty() && serverLines.isEmpty();
    _empty->setVisible(none);
    _empty->setText(shownFilter.isEmpty() ? l.workListEmpty() : l.workViewNoMatch());
    // An empty list offers one way out: clearing the filter when one is set, a new item when none
    // is.
    _clearFilters->setVisible(none && !shownFilter.isEmpty());
    _emptyNew->setVisible(none && shownFilter.isEmpty());
    _view->setVisible(!none);
    const std::optional<OrgMembership> membership = _container.read(currentOrgProvider);
    // A drop writes ranks, and they decide the order only in the manual sort, so dragging is off
    // in any other. Guests cannot drag at all.
    _view->setDragEnabled(isRankSort(layout.sort) && !(membership && membership->role == OrgRole::guest));
    _view->setEstimateScale(project ? project->estimateScale : EstimateScale::none);
    _view->setGroupedByStatus(groupBy == QStringLiteral("status"));
    _view->setColumns(layout.columns);
    if (!_orgId.isEmpty()) {
        const auto sprintList = _container.read(workSprintsProvider(_projectId));
        const auto releaseList = _container.read(workReleasesProvider(_projectId));
        _view->setPlanning(sprintList ? sprintList->state() : QList<Sprint>{},
                           releaseList ? releaseList->state() : QList<Release>{});
    }
    if (_activity) _view->setActivity(_activity->state());
    {
        QHash<QString, QString> agents;
        const AppDirectory apps = _container.read(appsProvider);
        for (auto it = apps.apps.constBegin(); it != apps.apps.constEnd(); ++it) agents.insert(it.key(), it->name);
        _view->setAgentNames(std::move(agents));
    }
    _view->setLines(std::move(lines), project ? project->key : QString(), config, std::move(members));
    // A created item may reach the list some rebuilds after the form closed. Its id waits here
    // until a line has it, and is then cleared, so later rebuilds leave the user's own selection
    // alone.
    if (!_selectAfterCreate.isEmpty() && _view->lineOf(_selectAfterCreate) >= 0) {
        _view->selectItem(_selectAfterCreate);
        _selectAfterCreate.clear();
    }
    traceLater();
}

// Starts over when the filter or the sort has changed and says whether it did. The higher epoch
// makes a page still on its way count as old. _loading is left as it is: that request still ends
// in accept() or failed(), and until then begin() refuses another.
bool WorkServerSection::resetFor(const WorkFilter &filter, const WorkSort &sort) {
    if (_scope && _scope->first == filter && _scope->second == sort) return false;
    _scope = std::make_pair(filter, sort);
    _items.clear();
    _cursor.reset();
    _shown = false;
    _done = false;
    ++_epoch;
    return true;
}

// Returns the number the answer has to be handed back with, or nothing while a page is loading, so
// a second press cannot ask for the same page twice.
std::optional<int> WorkServerSection::begin() {
    if (_loading) return std::nullopt;
    _loading = true;
    _shown = true;
    return _epoch;
}

// Takes a page only if it was asked in the present epoch. A page asked in epoch 3 that arrives
// after the filter moved on to 4 is dropped, but the section is free to load again. Items held
// locally, already fetched or repeated within the page are skipped.
bool WorkServerSection::accept(int epoch, const WorkQueryPage &page, const QSet<QString> &localIds) {
    _loading = false;
    if (epoch != _epoch) return false;
    QSet<QString> known = localIds;
    for (const WorkItemSummary &item : _items) known.insert(item.id);
    for (const WorkItemSummary &item : page.items) {
        if (known.contains(item.id)) continue;
        known.insert(item.id);
        _items.append(item);
    }
    _cursor = page.nextCursor;
    // A page without a further cursor is the last one, even if it brought items.
    _done = !page.nextCursor;
    return true;
}

void WorkServerSection::failed(int) { _loading = false; }

void WorkListTab::updateServerFooter() {
    if (!_serverMore) return;
    const AppLocalizations l = AppLocalizations::of(this);
    // The note that the server has no more replaces the button only after a page was asked for and
    // the last one has arrived. Before that the button reads either as the first request or as the
    // next page.
    const bool done = _server.shown() && _server.done() && !_server.loading();
    _serverNone->setVisible(done);
    _serverMore->setVisible(!done);
    // While a page loads the button stays, disabled.
    _serverMore->setText(_server.shown() ? l.workListServerLoadMore() : l.workListServerMore());
    // Called on each change of connectivity as well, so the button follows the connection; offline
    // it is disabled and its tooltip says why.
    const bool online = _container.read(connectivityProvider) != ConnectivityState::offline;
    _serverMore->setEnabled(online && !_server.loading());
    _serverMore->setToolTip(online ? QString() : l.localDataNeedsConnection());
}

namespace {

// Asks for one page of up to 100 items and passes on either the page or the exception. The
// parameters are taken by value because the coroutine goes on after its caller has returned, and
// references would be left dangling. The tab may be gone by the time the answer comes, so it is
// tested before the callback runs.
QCoro::Task<void> runServerPage(QPointer<WorkListTab> tab, std::shared_ptr<WorkItemRepository> repository,
                                WorkFilter filter, std::optional<QString> cursor, WorkSort sort,
                                std::function<void(std::optional<WorkQueryPage>, std::exception_ptr)> finished) {
    std::optional<WorkQueryPage> page;
    std::exception_ptr error;
    try {
        auto querying = repository->query(std::move(filter), std::move(cursor), 100, std::move(sort));
        page = co_await std::move(querying);
    } catch (...) {
        error = std::current_exception();
    }
    if (tab) finished(std::move(page), error);
}

}  // namespace

void WorkListTab::loadServerPage() {
    const std::optional<int> epoch = _server.begin();
    if (!epoch) return;
    updateServerFooter();
    WorkFilter asked = filter();
    // The view's filter need not name the project, so it is set here; otherwise the answer could
    // hold items of other projects.
    asked.projects = {_projectId};
    // The ids as they are when asking. Items that arrive on the device while the page is loading
    // are caught later, when rebuild() compares again.
    QSet<QString> localIds;
    if (_items)
        for (const WorkItemSummary &item : _items->state()) localIds.insert(item.id);
    QPointer<WorkListTab> self(this);
    const int asking = *epoch;
    // The task is not waited for; it runs on by itself and ends in the callback. That one tells a
    // missing connection from a refusal, and frees the section for another try after either.
    runServerPage(self, _container.read(workItemRepositoryProvider), asked, _server.cursor(), spec().sort,
                  [self, asking, localIds](std::optional<WorkQueryPage> page, std::exception_ptr error) {
                      if (!self) return;
                      if (error || !page) {
                          self->_server.failed(asking);
                          const AppLocalizations l = AppLocalizations::of(self);
                          showToast(self, isNeedsConnection(error) ? l.localDataNeedsConnection()
                                                                   : l.workOutboxReasonRefused());
                          self->updateServerFooter();
                          return;
                      }
                      // A page asked for another (filter, sort) never enters this section.
                      if (self->_server.accept(asking, *page, localIds)) self->rebuild();
                      else self->updateServerFooter();
                  });
}

void WorkListTab::traceLater() {
    // With tracing off this returns at once, so it may be called from scrolling and from each
    // rebuild.
    if (!projectsTraceOn()) return;
    traceKeyedLater(this, QStringLiteral("work-list"));
    QPointer<WorkListTab> self(this);
    // The rectangles are read 60 ms later and turned into screen coordinates. A tab that is gone
    // or hidden by then reports nothing.
    QTimer::singleShot(60, this, [self] {
        if (!self || !self->isVisible()) return;
        QJsonObject keys;
        for (const auto &[key, rect] : self->_view->visibleRowKeys()) {
            const QPoint at = self->_view->viewport()->mapToGlobal(rect.topLeft());
            // Each entry holds the place, the size, true and a text. Header and category keys lose
            // only the common prefix, so work-list-header-0 reaches rowText() as header-0, while a
            // row's key is cut down to the item id.
            keys.insert(key, QJsonArray{at.x(), at.y(), rect.width(), rect.height(), true,
                                        key.startsWith(QStringLiteral("work-list-git-"))
                                            ? self->_view->gitLabel(key.mid(QStringLiteral("work-list-git-").size()))
                                        : key.startsWith(QStringLiteral("work-list-not-sent-")) ||
                                                key == QLatin1String("work-list-server-header")
                                            ? QString()
                                            : self->_view->rowText(key.startsWith(QStringLiteral("work-list-header-")) ||
                                                                           key.startsWith(QStringLiteral("work-list-category-"))
                                                                       ? key.mid(QStringLiteral("work-list-").size())
                                                                       : key.mid(QStringLiteral("work-list-row-").size()))});
        }
        // The shell's "Show items" of refused changes, which the tests press from here.
        if (auto *show = self->window()->findChild<QWidget *>(QStringLiteral("connectivity-bar-show"));
            show && show->isVisible()) {
            const QPoint at = show->mapToGlobal(QPoint(0, 0));
            keys.insert(QStringLiteral("connectivity-bar-show"), QJsonArray{at.x(), at.y(), show->width(), show->height(), true, QString()});
        }
        traceKeysNow(QStringLiteral("work-list-rows"), keys);
    });
}

void WorkListTab::clearFilters() {
    // Every condition goes, the text too; keys this version does not know stay as stored.
    WorkFilter cleared;
    // Carried over by hand, because the new filter starts empty and storing it would otherwise
    // drop these keys.
    cleared.unknownKeys = filter().unknownKeys;
    _viewState->setFilter(std::move(cleared));
}

void WorkListTab::setGroupBy(const std::optional<QString> &field) { _viewState->setGroupBy(field); }

// Takes a copy to correct it: a descending rank is turned round before it is stored, while the
// other fields keep their direction.
void WorkListTab::setSort(const WorkSort &sort) {
    WorkSort next = sort;
    // The manual order is always ascending.
    for (WorkSortKey &key : next.keys)
        if (key.field == QLatin1String("rank")) key.descending = false;
    _viewState->setSort(std::move(next));
}

void WorkListTab::applySavedView(const SavedFilter &view) { _savedViews->apply(view); }

void WorkListTab::resetView() { _savedViews->reset(); }

void WorkListTab::saveView(const QString &name, bool shared, const std::optional<SavedFilter> &existing) {
    _savedViews->save(name, shared, existing);
}

void WorkListTab::updateView(const SavedFilter &view) { _savedViews->update(view); }

void WorkListTab::deleteView(const QString &id) { _savedViews->remove(id); }

namespace {

// Writes a set of ranks in one call and reports success as a single answer. A failure can come as
// an exception or as an error in the result, and both end as false. The callback is skipped if the
// tab is gone.
QCoro::Task<void> runRerank(QPointer<WorkListTab> tab, std::shared_ptr<WorkItemRepository> repository,
                            QList<RankedItem> plan, std::function<void(bool)> finished) {
    bool ok = false;
    try {
        auto reranking = repository->rerankMany(std::move(plan));
        const WorkRerankResult result = co_await std::move(reranking);
        ok = !result.error;
    } catch (...) {
    }
    if (tab) finished(ok);
}

// Writes changed fields of one item. True means that patch() ended without throwing; the list
// learns the stored values separately, through its items controller.
QCoro::Task<void> runMove(QPointer<WorkListTab> tab, std::shared_ptr<WorkItemRepository> repository, QString id,
                          WorkRow values, std::function<void(bool)> finished) {
    bool ok = false;
    try {
        auto patching = repository->patch(std::move(id), std::move(values));
        co_await std::move(patching);
        ok = true;
    } catch (...) {
    }
    if (tab) finished(ok);
}

}  // namespace

// Moves an item to another group with the field values that belong to it, and gives it a rank for
// the spot where it was dropped. It can run long after the drop, once the form for required fields
// is closed, so the item and the group number are looked up and tested again. The row is shown
// moved first; the writes follow, fields before ranks.
void WorkListTab::moveToGroup(const QString &itemId, int group, int beforeLine, WorkRow values) {
    const AppLocalizations l = AppLocalizations::of(this);
    const QList<WorkListLine> &lines = _view->lines();
    const std::optional<WorkItemSummary> item = shownItem(itemId);
    if (!item || group < 0 || group >= _groups.size()) return;
    QPointer<WorkListTab> self(this);
    // The spot in the new group, unless the item's rank already sorts there; ranks are
    // written online only, so offline the move keeps its rank.
    QList<RankedItem> shown;
    int index = 0;
    for (int i = 0; i < lines.size(); ++i) {
        // Counts only the target group's rows, without the moved one: index is how many of them
        // stand above the drop, and shown is the order the new rank has to fit into.
        if (lines[i].header || lines[i].group != group || lines[i].item.id == itemId) continue;
        if (i < beforeLine) ++index;
        shown.append(RankedItem{lines[i].item.id, lines[i].item.rank});
    }
    // Checks whether the present rank already lies between the neighbours. With ranks b and d
    // around the spot, an item ranked c needs no new one. At either end of the group there is only
    // one neighbour to compare.
    const bool sortsAt = (index == 0 || shown[index - 1].rank < item->rank) &&
                         (index >= shown.size() || item->rank < shown[index].rank);
    QList<RankedItem> plan;
    if (!sortsAt && _container.read(connectivityProvider) != ConnectivityState::offline) {
        try {
            plan = planRankDrop(shown, index, {itemId});
        } catch (...) {
            showToast(this, l.workErrorRankInvalid());
            return;
        }
    }
    if (values.empty() && plan.isEmpty()) return;
    // The pending entries have to be in place before the row is shown, because the rebuild reads
    // them from these maps.
    if (!values.empty()) _pendingMoves.insert(itemId, values);
    for (const RankedItem &r : plan) _pendingRanks.insert(r.id, r.rank);
    // At its spot when the rank sorts it there; else the rebuild places it.
    if (!((sortsAt || !plan.isEmpty()) && showMoveInPlace(itemId, group, beforeLine, values, plan))) rebuild();
    // Runs after the fields have been written. If only the ranks fail, only they are taken back:
    // the item stays in its new group, at the place its old rank gives it.
    const auto rerank = [self, plan] {
        if (!self || plan.isEmpty()) return;
        runRerank(self, self->_container.read(workItemRepositoryProvider), plan, [self, plan](bool ok) {
            if (ok || !self) return;
            for (const RankedItem &r : plan) self->_pendingRanks.remove(r.id);
            self->rebuild();
            showToast(self, AppLocalizations::of(self).workOutboxReasonRefused());
        });
    };
    // The ranks wait for the fields, so a refused move leaves no new rank behind in a group the
    // item never reached.
    if (values.empty()) return rerank();
    runMove(self, _container.read(workItemRepositoryProvider), itemId, values, [self, itemId, plan, rerank](bool ok) {
        if (!self) return;
        if (ok) return rerank();
        // Refused: the row goes back where the database has it, and no rank is written.
        self->_pendingMoves.remove(itemId);
        for (const RankedItem &r : plan) self->_pendingRanks.remove(r.id);
        self->rebuild();
        showToast(self, AppLocalizations::of(self).workOutboxReasonRefused());
    });
}

// Works out from a line number which group the row was dropped in, then either orders it within
// its group or moves it to another. Within a group only ranks are written. Another group means a
// change of fields, which the workflow may refuse or which may need more input first.
void WorkListTab::dropItem(const QString &itemId, int beforeLine) {
    const AppLocalizations l = AppLocalizations::of(this);
    const QList<WorkListLine> &lines = _view->lines();
    // The group of the spot: the line's before it, else the first.
    int group = -1;
    const int at = std::min(beforeLine, int(lines.size()));
    // Just under a category's header: the first place of the group below it.
    if (at > 0 && lines[at - 1].category && at < lines.size()) group = lines[at].group;
    // Looks upwards from the spot, so a drop after a group's last row belongs to that group. Lines
    // without a group are passed over; if none is found above, the first line's group is taken.
    for (int i = at - 1; i >= 0 && group < 0; --i) group = lines[i].group;
    if (group < 0 && !lines.isEmpty()) group = lines.first().group;
    if (group < 0 || group >= _groups.size()) return;
    int from = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (!lines[i].header && lines[i].item.id == itemId) from = lines[i].group;
    // Refers into _groups, whose items rebuild() has moved out, so only the group's own values may
    // be read from it.
    const WorkItemGroup &target = _groups[group];
    QPointer<WorkListTab> self(this);
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const std::optional<WorkItemSummary> item = shownItem(itemId);
    if (from != group) {
        if (!config || !item) return;
        // The answer is either a refusal with its reason, shown as a toast, or the fields to
        // change. The list has not been touched yet, so on a refusal the row is simply where it
        // was.
        const WorkGroupDrop answer = workGroupDrop(*item, target, *config, isGuest(), isProjectAdmin(),
                                                   _project ? _project->state() : std::nullopt, sprints());
        if (const auto *refused = std::get_if<WorkGroupDropRefused>(&answer)) {
            showToast(this, workGroupDropRefusalText(l, *refused, *item, *config));
            return;
        }
        const WorkGroupDropChange &changeTo = std::get<WorkGroupDropChange>(answer);
        WorkRow values = changeTo.fields;
        // A new assignee group is a person: an agent working for the old one goes with them.
        if (values.contains("assignee_id")) values["assignee_agent_app_id"] = nullptr;
        // A status that needs fields asks for them first; cancelling leaves the row where it was.
        if (changeTo.status)
            if (const auto *needs = std::get_if<TransitionNeedsFields>(&changeTo.status->check); needs && !needs->fields.isEmpty()) {
                const std::optional<Project> project = _project ? _project->state() : std::nullopt;
                if (!project) return;
                // The values are copied into the callback, which adds what the form returns and
                // then makes the move. Nothing is pending while the form is open, so a cancelled
                // form has nothing to undo.
                showItemRequiredFields(this, _container, workItemViewFor(_container, *item, *project, *config),
                                       changeTo.status->status, needs->fields,
                                       [self, itemId, group, beforeLine, values](std::optional<WorkRow> fields) mutable {
                                           if (!self || !fields) return;
                                           for (auto it = fields->begin(); it != fields->end(); ++it) values[it.key()] = it.value();
                                           self->moveToGroup(itemId, group, beforeLine, std::move(values));
                                       });
                return;
            }
        return moveToGroup(itemId, group, beforeLine, std::move(values));
    }
    // The group's rows as shown, the moving one taken out; the spot counted among them.
    QList<RankedItem> shown;
    // index is the spot and own the row's former place, both counted without the row itself. With
    // A, B and C, dragging B gives own = 1; letting go just above or just below B counts one row
    // before it both times, so index is 1 and nothing is written.
    int index = 0, own = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].header || lines[i].group != group) continue;
        if (lines[i].item.id == itemId) {
            own = int(shown.size());
            continue;
        }
        if (i < beforeLine) ++index;
        shown.append(RankedItem{lines[i].item.id, lines[i].item.rank});
    }
    // Let go where it was: nothing to write.
    if (index == own) return;
    // Ordering within a group writes nothing but ranks, so offline there is nothing left to do and
    // the drop is refused, unlike a move between groups, which can still write its fields.
    if (_container.read(connectivityProvider) == ConnectivityState::offline) {
        showToast(this, l.localDataNeedsConnection());
        return;
    }
    QList<RankedItem> plan;
    try {
        plan = planRankDrop(shown, index, {itemId});
    } catch (...) {
        showToast(this, l.workErrorRankInvalid());
        return;
    }
    if (plan.isEmpty()) return;
    // Noted before the row is shown moved, so that a rebuild coming from elsewhere in the meantime
    // keeps the new order.
    for (const RankedItem &r : plan) _pendingRanks.insert(r.id, r.rank);
    showDropInPlace(itemId, beforeLine, plan);
    // Every rank of the drop in one write, so a failure leaves no half-made order.
    runRerank(self, _container.read(workItemRepositoryProvider), plan, [self, plan](bool ok) {
        // On success the pending ranks stay until rebuild() finds them in the stored items. Taking
        // them off now could put the row back for a moment.
        if (ok || !self) return;
        for (const RankedItem &r : plan) self->_pendingRanks.remove(r.id);
        self->rebuild();
        showToast(self, AppLocalizations::of(self).workOutboxReasonRefused());
    });
}

// Moves a single row within its group on screen, leaving the headers' counts as they are. If the
// row or the spot cannot be found, it falls back to a full rebuild.
void WorkListTab::showDropInPlace(const QString &itemId, int beforeLine, const QList<RankedItem> &plan) {
    // The rows as shown with the one row moved and the new ranks: the order a rebuild with the
    // pending ranks gives, without sorting and grouping the whole project again.
    const int selectedRow = _view->selectedRow();
    // Has to be read before the lines are taken out of the view, since the selected number means
    // nothing without them.
    const QString selectedId = selectedRow >= 0 && selectedRow < _view->lines().size() && !_view->lines()[selectedRow].header
                                   ? _view->lines()[selectedRow].item.id
                                   : QString();
    // The lines are taken out to be changed here without a copy of a long list. From now on the
    // view has none, so each way out of this method has to hand them back through setLines().
    QList<WorkListLine> lines = _view->takeLines();
    int from = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (!lines[i].header && lines[i].item.id == itemId) from = i;
    if (from < 0 || beforeLine < 0 || beforeLine > lines.size()) {
        _view->setLines(std::move(lines), _view->projectKey(), _config ? _config->state() : std::nullopt,
                        _members && _members->state().value ? *_members->state().value : MemberMap{});
        rebuild();
        return;
    }
    QHash<QString, QString> ranks;
    for (const RankedItem &r : plan) ranks.insert(r.id, r.rank);
    for (WorkListLine &line : lines)
        if (!line.header)
            if (const auto rank = ranks.constFind(line.item.id); rank != ranks.constEnd()) line.item.rank = *rank;
    // The spot among the lines without the moved row; only the lines between the two places move.
    const int n = int(lines.size()) - 1;
    const auto at = [&](int k) -> const WorkListLine & { return lines[k >= from ? k + 1 : k]; };
    int to = beforeLine > from ? beforeLine - 1 : beforeLine;
    // A spot just under a category's header lands under the group's own header.
    while (to < n && at(to).header && !at(to).category && at(to).group == lines[from].group) ++to;
    // QList::move() takes the index the row has afterwards, which is why the spot was counted
    // without it.
    lines.move(from, to);
    _view->setLines(std::move(lines), _view->projectKey(), _config ? _config->state() : std::nullopt,
                    _members && _members->state().value ? *_members->state().value : MemberMap{});
    if (!selectedId.isEmpty()) _view->selectItem(selectedId);
    traceLater();
}

// Returns true when it has shown the move and false when the caller has to rebuild. All the
// refusals come before takeLines(), so after false the view still has its lines unchanged.
bool WorkListTab::showMoveInPlace(const QString &itemId, int group, int beforeLine, const WorkRow &values,
                                  const QList<RankedItem> &plan) {
    // The rows as shown, the one row moved with its values, the plan's ranks and the headers'
    // counts: what the rebuild with the pending values gives, without sorting and grouping the
    // whole project again. Where the rebuild could differ (values a row does not show, a group
    // left empty, another sort, a spot outside the group) the rebuild does it.
    for (auto it = values.begin(); it != values.end(); ++it)
        if (!isShownMoveValue(it.key())) return false;
    if (!isRankSort(_viewState->state().layout.sort)) return false;
    const QList<WorkListLine> &shown = _view->lines();
    const int from = _view->lineOf(itemId);
    if (from < 0 || shown[from].fromServer || beforeLine < 0 || beforeLine > shown.size()) return false;
    // The headers of both groups, and of their categories when grouped by status.
    const auto headerOf = [&shown](int groupIndex, int near) {
        // Searches upwards first, as a header stands above its rows, then downwards for a drop
        // that lies above it. A list without groups has no such header and gives -1, which sends
        // the move to the rebuild.
        for (int i = std::min(near, int(shown.size()) - 1); i >= 0; --i)
            if (shown[i].header && !shown[i].category && !shown[i].fromServer && shown[i].group == groupIndex) return i;
        for (int i = near + 1; i < shown.size(); ++i)
            if (shown[i].header && !shown[i].category && !shown[i].fromServer && shown[i].group == groupIndex) return i;
        return -1;
    };
    const auto categoryOf = [&shown](int header) {
        for (int i = header - 1; i >= 0; --i)
            if (shown[i].category) return i;
        return -1;
    };
    const int source = headerOf(shown[from].group, from), target = headerOf(group, beforeLine);
    // A source of one row would be left empty, and whether an empty group keeps its header depends
    // on the grouping options, so rebuild() decides that.
    if (source < 0 || target < 0 || shown[source].count < 2) return false;
    const int sourceCategory = categoryOf(source), targetCategory = categoryOf(target);
    // The spot among the lines without the moved row; just under a category's header it lands
    // under the group's own header.
    const int n = int(shown.size()) - 1;
    const auto at = [&](int k) -> const WorkListLine & { return shown[k >= from ? k + 1 : k]; };
    int to = beforeLine > from ? beforeLine - 1 : beforeLine;
    while (to < n && at(to).header && !at(to).category && at(to).group == group) ++to;
    // The line above the spot has to belong to the target group, as its header or one of its rows.
    // Otherwise the row would stand under another group's header while carrying this group's
    // number.
    if (to <= 0 || to > n || at(to - 1).fromServer || at(to - 1).group != group) return false;
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const int selectedRow = _view->selectedRow();
    const QString selectedId = selectedRow >= 0 && selectedRow < shown.size() && !shown[selectedRow].header
                                   ? shown[selectedRow].item.id
                                   : QString();
    // shown refers to the view's own list, which is emptied here. All positions and the selected
    // id are therefore worked out above, and only lines may be read from now on.
    QList<WorkListLine> lines = _view->takeLines();
    if (!plan.isEmpty()) {
        QHash<QString, QString> ranks;
        for (const RankedItem &r : plan) ranks.insert(r.id, r.rank);
        for (WorkListLine &line : lines)
            if (!line.header)
                if (const auto rank = ranks.constFind(line.item.id); rank != ranks.constEnd()) line.item.rank = *rank;
    }
    // One row fewer in its group (and category), one more in the other, counted before the row moves.
    --lines[source].count;
    ++lines[target].count;
    // A move between two statuses of one category leaves the category's count alone. A position of
    // -1 means that there is no category header, as when grouped by another field.
    if (sourceCategory != targetCategory) {
        if (sourceCategory >= 0) --lines[sourceCategory].count;
        if (targetCategory >= 0) ++lines[targetCategory].count;
    }
    // Puts the new values on the row itself, so its status or priority changes together with its
    // place.
    showMoveValues(lines[from].item, values, config);
    lines[from].group = group;
    lines.move(from, to);
    _view->setLines(std::move(lines), _view->projectKey(), config,
                    _members && _members->state().value ? *_members->state().value : MemberMap{});
    if (!selectedId.isEmpty()) _view->selectItem(selectedId);
    traceLater();
    return true;
}

// Returns a copy of the item as the list shows it, with pending changes included, so it stays
// valid when the lines are rebuilt. Rows from the server are found too.
std::optional<WorkItemSummary> WorkListTab::shownItem(const QString &itemId) const {
    for (const WorkListLine &line : _view->lines())
        if (!line.header && line.item.id == itemId) return line.item;
    return std::nullopt;
}

QList<Sprint> WorkListTab::sprints() const {
    if (_orgId.isEmpty()) return {};
    const auto controller = _container.read(workSprintsProvider(_projectId));
    return controller ? controller->state() : QList<Sprint>{};
}

// A missing membership does not count as a guest; only the guest role itself does.
bool WorkListTab::isGuest() const {
    const std::optional<OrgMembership> membership = _container.read(currentOrgProvider);
    return membership && membership->role == OrgRole::guest;
}

// Owners and admins of the organisation count as admins of each project. Anyone else needs an
// admin entry in the project's configuration, so while that is not loaded the answer for them is
// no.
bool WorkListTab::isProjectAdmin() const {
    const std::optional<OrgMembership> membership = _container.read(currentOrgProvider);
    if (membership && (membership->role == OrgRole::owner || membership->role == OrgRole::admin)) return true;
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    return me && config && config->hasAdminRow(*me);
}

void WorkListTab::create(const WorkCreatePreset &preset) {
    QPointer<WorkListTab> self(this);
    showWorkCreate(this, _container, _projectId, preset, [self](std::optional<WorkCreated> created) {
        if (!self || !created) return;
        // The item may be in the list already or arrive with a later rebuild. selectItem() serves
        // the first case, and the id kept in _selectAfterCreate the second.
        self->_selectAfterCreate = created->id;
        self->_view->selectItem(created->id);
        showWorkCreatedToast(self, *created, [self](const QString &id) {
            if (self) self->openItem(id);
        });
        self->_view->setFocus(Qt::OtherFocusReason);
    });
}

// Opens the form with the values that put an item in this group. If they cannot be made into a
// preset, the form opens empty, so the button still works.
void WorkListTab::createInGroup(int group) {
    if (group < 0 || group >= _groups.size()) return;
    try {
        create(WorkCreatePreset::fromFields(_groups[group].preset()));
    } catch (const WorkTypeException &) {
        create({});
    }
}

void WorkListTab::openItem(const QString &itemId) {
    if (std::shared_ptr<ItemOpener> opener = _container.read(itemOpenerProvider)) opener->open(this, itemId, _conversationId);
}

// Shows the new values at once and then writes them. An entry already pending for the item is
// replaced by this one. A failed write removes the entry and rebuilds, which brings the stored
// values back, and a toast tells the user.
void WorkListTab::patchShown(const QString &itemId, WorkRow values) {
    QPointer<WorkListTab> self(this);
    _pendingMoves.insert(itemId, values);
    rebuild();
    const QString id = itemId;
    runMove(self, _container.read(workItemRepositoryProvider), id, values, [self, id](bool ok) {
        if (ok || !self) return;
        self->_pendingMoves.remove(id);
        self->rebuild();
        showToast(self, AppLocalizations::of(self).workOutboxReasonRefused());
    });
}

// Opens a menu with the present status and those the workflow offers this user. Choosing a plain
// one changes the status here; one that needs further fields opens the item instead. Without a
// configuration no status is known and no menu opens.
void WorkListTab::pickStatus(const QString &itemId, const QRect &cell) {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    if (!config) return;
    const std::optional<WorkItemSummary> item = shownItem(itemId);
    if (!item) return;
    const WorkflowRules rules(*config, _project ? _project->state() : std::nullopt);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("work-status-picker"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The current status, not choosable; then what the workflow allows this user.
    if (const WorkflowStatus *current = config->status(item->statusId)) {
        // Qt reads a single ampersand in an action's text as the mark of a shortcut letter, so it
        // is doubled to show as it is. The options below do the same.
        QAction *a = menu->addAction(workStatusName(l, *current).replace(QLatin1Char('&'), QStringLiteral("&&")));
        a->setObjectName(QStringLiteral("work-status-pick-") + current->id);
        a->setCheckable(true);
        a->setChecked(true);
        a->setEnabled(false);
    }
    QPointer<WorkListTab> self(this);
    // Holds the configuration by reference, which is fine as it is called only while the menu is
    // being filled. The actions outlive this call and therefore copy what they need.
    const auto fieldName = [&config](const QString &id) -> std::optional<QString> {
        if (const CustomFieldDef *f = config->field(id)) return f->name;
        return std::nullopt;
    };
    for (const StatusOption &option : rules.statusOptions(*item, isGuest(), isProjectAdmin())) {
        QString text = workStatusName(l, option.status);
        const auto *needs = std::get_if<TransitionNeedsFields>(&option.check);
        const bool needsFields = needs && !needs->fields.isEmpty();
        if (needsFields)
            text += QStringLiteral(" · ") +
                    workErrorText(l, WorkError(WorkErrorCode::transitionRequires, needs->fields.join(QLatin1Char(','))),
                                  fieldName);
        QAction *a = menu->addAction(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
        a->setObjectName(QStringLiteral("work-status-pick-") + option.status.id);
        const QString statusId = option.status.id;
        const QString id = itemId;
        // The user may choose long after this method has returned, when the tab could be gone and
        // the lines rebuilt, so the action keeps a guarded pointer and copies of the ids.
        connect(a, &QAction::triggered, this, [self, id, statusId, needsFields] {
            if (!self) return;
            // The fields are set on the item itself, with the status; nothing is written here.
            if (needsFields) return self->openItem(id);
            WorkRow values = Json::object();
            values["status_id"] = statusId.toStdString();
            self->patchShown(id, std::move(values));
        });
    }
    popupAt(menu, cell);
    traceMenuLater(menu, QStringLiteral("work-list-menu"));
}

void WorkListTab::pickAssignee(const QString &itemId, const QRect &cell) {
    const std::optional<WorkItemSummary> item = shownItem(itemId);
    // Guests get no menu. The tab tests this here, because the key and the painted cell both lead
    // to this method.
    if (!item || isGuest()) return;
    QPointer<WorkListTab> self(this);
    const QString id = itemId;
    QMenu *menu = showWorkAssigneeMenu(this, _container, *item, _conversationId, workMenuPoint(cell, this),
                                       [self, id](const WorkRow &patch) {
                                           if (self) self->patchShown(id, patch);
                                       });
    traceMenuLater(menu, QStringLiteral("work-list-menu"));
}

void WorkListTab::editTitle(const QString &itemId) {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<WorkItemSummary> item = shownItem(itemId);
    if (!item || isGuest()) return;
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("work-edit-title-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(l.workCommonEditTitle());
    auto *column = new QVBoxLayout(dialog);
    auto *label = new QLabel(l.workCommonFieldTitle(), dialog);
    auto *field = new QLineEdit(item->title.written(), dialog);  // the title's own edit field
    field->setObjectName(QStringLiteral("work-edit-title"));
    field->setMaxLength(255);
    field->selectAll();
    label->setBuddy(field);
    column->addWidget(label);
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *save = buttons->addButton(l.workListSave(), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("work-edit-title-save"));
    save->setDefault(true);
    buttons->addButton(l.commonCancel(), QDialogButtonBox::RejectRole);
    column->addWidget(buttons);
    // Length is judged without the blanks around it, as they are cut off before saving: a title of
    // spaces counts as 0 and leaves the save button disabled.
    const auto valid = [field] {
        const qsizetype n = field->text().trimmed().size();
        return n >= 1 && n <= 255;
    };
    save->setEnabled(valid());
    connect(field, &QLineEdit::textChanged, dialog, [save, valid] { save->setEnabled(valid()); });
    keepTypedFields(dialog, _container, QStringLiteral("work-title.") + itemId);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QPointer<WorkListTab> self(this);
    const QString id = itemId;
    const QString before = item->title.written();
    // No pending entry is made, because showMoveValues() does not handle titles; the row shows the
    // new one once the items controller reports it. The text is read before the dialog is closed,
    // and an unchanged title writes nothing.
    connect(buttons, &QDialogButtonBox::accepted, dialog, [self, dialog, field, valid, id, before] {
        if (!valid()) return;
        const QString title = field->text().trimmed();
        dialog->accept();
        if (!self || title == before) return;
        WorkRow values = Json::object();
        values["title"] = title.toStdString();
        runMove(self, self->_container.read(workItemRepositoryProvider), id, values, [self](bool ok) {
            if (!ok && self) showToast(self, AppLocalizations::of(self).workOutboxReasonRefused());
        });
    });
    // open() returns at once and the dialog lives on, deleting itself when closed. That is why the
    // handlers above hold copies and a guarded pointer.
    dialog->open();
    field->setFocus();
    traceKeyedLater(dialog, QStringLiteral("work-edit-title"));
}

void WorkListTab::pickPriority(const QString &itemId, const QRect &cell) {
    QPointer<WorkListTab> self(this);
    const QString id = itemId;
    const std::optional<WorkItemSummary> item = shownItem(itemId);
    // An item that has left the list gives no value, and the menu then has no present priority to
    // mark.
    const std::optional<WorkPriority> current = item ? std::optional(item->priority) : std::nullopt;
    QMenu *menu = showWorkPriorityMenu(this, cell, current, [self, id](WorkPriority p) {
        if (!self) return;
        WorkRow values = Json::object();
        values["priority"] = wireName(p).toStdString();
        // The order counts: the pending entry first, then the rebuild that shows it, then the
        // write. A failure takes the entry off and rebuilds, as in patchShown().
        self->_pendingMoves.insert(id, values);
        self->rebuild();
        runMove(self, self->_container.read(workItemRepositoryProvider), id, values, [self, id](bool ok) {
            if (ok || !self) return;
            self->_pendingMoves.remove(id);
            self->rebuild();
            showToast(self, AppLocalizations::of(self).workOutboxReasonRefused());
        });
    });
    traceMenuLater(menu, QStringLiteral("work-list-menu"));
}

// Fills in only the actions this user may take on this row; the others stay unset. The actions
// keep the item's id, not its line, since the list may change while the menu is open.
void WorkListTab::showRowMenu(const QString &itemId, const QRect &cell) {
    const std::optional<WorkItemSummary> item = shownItem(itemId);
    if (!item) return;
    bool fromServer = false;
    for (const WorkListLine &line : _view->lines())
        if (!line.header && line.item.id == itemId) fromServer = line.fromServer;
    QPointer<WorkListTab> self(this);
    const QString id = itemId;
    WorkListRowMenuActions actions;
    actions.open = [self, id] {
        if (self) self->openItem(id);
    };
    // Guests, items only the server holds and a project without its configuration only open.
    if (!isGuest() && !fromServer && _config && _config->state()) {
        // The pickers open where the menu button is.
        actions.editTitle = [self, id] {
            if (self) self->editTitle(id);
        };
        // The rectangle is in screen coordinates and copied, so the picker opens where the menu
        // button was even if the rows have moved since.
        actions.assign = [self, id, cell] {
            if (self) self->pickAssignee(id, cell);
        };
        actions.status = [self, id, cell] {
            if (self) self->pickStatus(id, cell);
        };
        actions.priority = [self, id, cell] {
            if (self) self->pickPriority(id, cell);
        };
    }
    QMenu *menu = showWorkListRowMenu(this, cell, actions);
    traceMenuLater(menu, QStringLiteral("work-list-menu"));
}

// Tells the project screen how to make the list tab. Each call of the function makes a new tab,
// which belongs to the parent passed in.
void registerWorkListTabScreen() {
    // The refused-changes sheet the connectivity bar opens is traced with the list's keys.
    if (projectsTraceOn())
        work::setWorkNotSentSheetObserver([](QWidget *sheet) { traceKeyedLater(sheet, QStringLiteral("work-not-sent")); });
    registerProjectTabScreen(ChannelTab::list, [](ProviderContainer &container, const QString &conversationId,
                                                  const QString &projectId, QWidget *parent) -> QWidget * {
        return new WorkListTab(container, conversationId, projectId, parent);
    });
}

}  // namespace vantery::projects
