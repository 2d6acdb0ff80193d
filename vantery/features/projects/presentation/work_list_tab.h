#pragma once

// The List tab of a project: a bar with search, grouping, sorting and saved views over one
// painted list of the project's items (group headers and rows, no widget per row). A row
// opens its item through the app's item opener.

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include "vantery/core/models/work/work_query.h"
#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <functional>
#include <vector>

#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_view.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/theme.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/git_summaries.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/projects/presentation/work_list_row.h"
#include "vantery/features/work_item/application/work_create.h"

class QLineEdit;
class QToolButton;
class QLabel;
class QPushButton;
class QMenu;
class QPainter;

namespace vantery {
class AppLocalizations;
}
namespace vantery::work {
class WorkNotSentController;
struct RankedItem;
}
namespace vantery::sync {
class ProjectFeed;
}

namespace vantery::projects {

class WorkSavedViews;
class WorkViewBar;

// One painted line of the list: a group header or an item row.
struct WorkListLine {
    bool header = false;
    QString title;  // header: the group's title
    int count = 0;  // header: items in the group
    QColor dot;     // header: the status or category colour, invalid for none
    work::WorkItemSummary item;
    int group = -1;  // index of the line's group in the tab's groups
    bool fromServer = false;  // an item only the server holds, or the header of those
    // A status category's header above its first status group (keyed by the category).
    std::optional<work::WorkStatusCategory> category;
    // A header line that is only its muted title ("work-list-caption"), such as a count.
    bool caption = false;
    // A header whose title is a warning (the error colour).
    bool alert = false;
    // A header that folds its rows: set, it ends with a chevron (up while expanded) and a
    // click on it asks for the other state.
    std::optional<bool> expanded;
};

// The section of items only the server holds, valid for one (filter, sort). Every request
// carries the epoch it was asked under; an answer from an older epoch never enters.
class WorkServerSection {
public:
    // A new pair empties the section (a request still running stays running); true when it did.
    bool resetFor(const work::WorkFilter &filter, const work::WorkSort &sort);
    // Starts a request: none while one runs, else the epoch to answer with.
    std::optional<int> begin();
    // A page: dropped when its epoch is old (false); else items neither local nor loaded yet
    // are appended in page order and the cursor is taken.
    bool accept(int epoch, const work::WorkQueryPage &page, const QSet<QString> &localIds);
    // A request that failed: the section keeps what it has and offers the next page again.
    void failed(int epoch);
    const QList<work::WorkItemSummary> &items() const { return _items; }
    const std::optional<QString> &cursor() const { return _cursor; }
    bool shown() const { return _shown; }
    bool done() const { return _done; }
    bool loading() const { return _loading; }

private:
    std::optional<std::pair<work::WorkFilter, work::WorkSort>> _scope;
    QList<work::WorkItemSummary> _items;
    std::optional<QString> _cursor;
    bool _shown = false;
    bool _done = false;
    bool _loading = false;
    int _epoch = 0;
};

// Rows of 720 px and more are one line; narrower ones take two.
bool workListRowIsOneLine(qreal width);
// Whether the rows take the phone's card form: never in a desktop window, at any width.
bool workListIsPhone(qreal windowWidth);
// The key column: the widest of the first texts of the two greatest lengths, rounded up, plus
// 2; 84 without keys.
qreal workListKeyColumnWidth(const QStringList &keys, const std::function<qreal(const QString &)> &measure);

// The list's view: rows are laid out once per width and item version, then painted.
class WorkListView final : public QAbstractScrollArea {
    Q_OBJECT
    // The item card steps through the rows in this order (J/K), read when it steps.
    Q_PROPERTY(QStringList workItemOrder READ itemOrder)
public:
    static constexpr int rowHeight = 40;
    static constexpr int headerHeight = 36;
    static constexpr int twoLineRowHeight = WorkListRow::twoLineHeight;
    static constexpr int phoneRowHeight = WorkListRow::cardHeight;

    explicit WorkListView(QWidget *parent = nullptr);
    // The lines handed over whole (set back with setLines), for a change of one row's place.
    QList<WorkListLine> takeLines() { return std::exchange(_lines, {}); }
    const QString &projectKey() const { return _projectKey; }
    void setLines(QList<WorkListLine> lines, QString projectKey, std::optional<work::ProjectConfig> config,
                  MemberMap members);
    const QList<WorkListLine> &lines() const { return _lines; }
    // The members' pictures for the assignees; the rows paint again as they arrive.
    void setPictures(std::shared_ptr<PaintedAvatars> pictures);
    // Rows of several projects: each row's key and configuration by its project id (set before
    // the lines; the single project of `setLines` is then not used).
    void setProjects(QHash<QString, QString> keys, QHash<QString, work::ProjectConfig> configs);
    // Without row menus a row has no menu button (a list whose rows only open).
    void setRowMenus(bool on) {
        _rowMenus = on;
        viewport()->update();
    }
    // Which cells are pickers; a click elsewhere on the row opens its item.
    void setCellPickers(bool status, bool priorityAndAssignee) {
        _statusPicker = status;
        _fieldPickers = priorityAndAssignee;
    }
    // The row of an item in viewport coordinates, empty when it is not shown.
    QRect rowRect(const QString &itemId) const;
    // The status and priority cells of a shown row, in viewport coordinates.
    QRect statusCell(int line) const;
    QRect priorityCell(int line) const;
    QRect assigneeCell(int line) const;
    // The row menu's button at the end of a row ("work-list-menu-" + id).
    QRect menuCell(int line) const;
    // The add button at the end of a group's header ("work-list-add-" + group), wide form only.
    QRect addCell(int line) const;
    // The line of an item, -1 when it is not listed.
    int lineOf(const QString &itemId) const;
    // A cell's rectangle in global coordinates, where its picker opens.
    QRect globalCell(const QRect &cell) const;
    // The keyed lines on screen ("work-list-row-" + id, "work-list-header-" + group index →
    // rectangle), for tests and the trace.
    QList<std::pair<QString, QRect>> visibleRowKeys() const;
    QString rowText(const QString &itemId) const;
    // What a reader hears for a keyed line or cell of `visibleRowKeys`, whether it folds (open or
    // not), and its press: what a click on it does.
    QString keyText(const QString &key) const;
    std::optional<bool> keyExpanded(const QString &key) const;
    bool keyPressable(const QString &key) const;
    void pressKey(const QString &key);
    // The git chip's spoken label ("PR 12 open"), empty without one.
    QString gitLabel(const QString &itemId) const;
    int selectedRow() const { return _selected; }
    int currentRowHeight() const { return _rowHeight; }
    void setEstimateScale(work::EstimateScale scale) {
        if (!_row.setEstimateScale(scale)) return;
        _layouts.clear();
        viewport()->update();
    }
    // The view's columns: priority and type lead, the others trail as cells.
    void setColumns(QStringList columns);
    const QStringList &cellColumns() const { return _row.cellColumns(); }
    void setActivity(work::WorkActivityMap activity) {
        _row.activity = std::move(activity);
        // A card's title gives its comment badge room.
        if (_phone) _layouts.clear();
        restyle();
    }
    // Agents' names by app id, for rows assigned to an agent.
    void setAgentNames(QHash<QString, QString> names) {
        if (names == _row.agentNames) return;
        _row.agentNames = std::move(names);
        restyle();
    }
    void setGit(work::GitSummaries git) {
        if (git == _row.git) return;
        _row.git = std::move(git);
        restyle();
    }
    void setPlanning(QList<work::Sprint> sprints, QList<work::Release> releases) {
        if (sprints == _row.sprints && releases == _row.releases) return;
        _row.sprints = std::move(sprints);
        _row.releases = std::move(releases);
        _layouts.clear();
        viewport()->update();
    }
    int keyWidth() const { return _row.keyWidth; }
    // A key column of this width whatever the keys (none: the widest key's).
    void setKeyWidth(std::optional<int> width) {
        _fixedKeyWidth = width;
        if (width) _row.keyWidth = *width;
        _layouts.clear();
        ++_look;
        viewport()->update();
    }
    // Cards below 760 of window; grouped by status, a card shows only its status's dot.
    bool isPhone() const { return _phone; }
    void setGroupedByStatus(bool on) {
        if (on != _groupedByStatus) viewport()->update();
        _groupedByStatus = on;
    }
    // Items with a change the server refused: their rows wear the not-sent mark (keyed
    // "work-list-not-sent-" + id).
    void setNotSent(QSet<QString> ids);
    bool isNotSent(const QString &itemId) const { return _notSent.contains(itemId); }
    void moveSelection(int step);
    // The ids of the item rows, top to bottom (server rows included).
    QStringList itemOrder() const;
    // Scrolls the selected row into view.
    void revealSelected();
    // Selects the item's row when it is listed.
    void selectItem(const QString &itemId) {
        // No id: nothing is selected (the item's card closed).
        if (itemId.isEmpty() && _selected >= 0) {
            _selected = -1;
            viewport()->update();
        }
        if (const int line = lineOf(itemId); line >= 0) {
            _selected = line;
            viewport()->update();
        }
    }
    // Rows can be lifted and dropped (the tab allows it for the manual order only).
    void setDragEnabled(bool on) { _dragEnabled = on; }
    // The line before which a drop at viewport height `y` lands (the count of lines for the end).
    int dropLineAt(int y) const;

Q_SIGNALS:
    void activated(const QString &itemId);
    // The status or priority cell of a row was clicked; `cell` is its rectangle in global
    // coordinates, where the picker opens.
    void statusCellClicked(const QString &itemId, const QRect &cell);
    void priorityCellClicked(const QString &itemId, const QRect &cell);
    void assigneeCellClicked(const QString &itemId, const QRect &cell);
    // E, A and S on the selected item; "/" for the search field.
    void editTitleRequested(const QString &itemId);
    void assignRequested(const QString &itemId);
    void statusRequested(const QString &itemId);
    void searchRequested();
    // The row menu's button was pressed; `cell` in global coordinates.
    void rowMenuRequested(const QString &itemId, const QRect &cell);
    // A lifted row let go before line `beforeLine`.
    void dropped(const QString &itemId, int beforeLine);
    // A group header's add button; C anywhere in the list.
    void addRequested(int group);
    void createRequested();
    // A folding header was clicked (its line's group).
    void foldRequested(int group);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void leaveEvent(QEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    struct RowLayout {
        qint64 version = -1;
        std::optional<qint64> number;
        int width = -1;
        int keyWidth = -1;
        bool phone = false;
        WorkListRowTexts texts;
        // The one-line row's cells as last painted, while the row is on screen, and the look
        // they were painted in.
        QPixmap cells;
        quint64 cellsLook = 0;
    };
    // What the rows show changed without their texts: painted cells are painted again.
    void restyle() {
        ++_look;
        viewport()->update();
    }
    QString keyOf(const work::WorkItemSummary &item) const;
    const work::ProjectConfig *configOf(const work::WorkItemSummary &item) const;
    int lineTop(int index) const;
    QRect notSentMark(int top) const;
    QRect gitCell(int line) const;
    work::WorkFitLayout rowCells() const;
    int lineAt(int y) const;
    void relayout();
    const RowLayout &layoutOf(const work::WorkItemSummary &item) const;
    void paintLifted(QPainter &p, const vantery::Theme &theme);

    QList<WorkListLine> _lines;
    std::optional<int> _fixedKeyWidth;
    QList<int> _tops;  // top of each line in content coordinates
    int _contentHeight = 0;
    QString _projectKey;
    std::optional<work::ProjectConfig> _config;
    QHash<QString, QString> _projectKeys;
    QHash<QString, work::ProjectConfig> _configs;
    bool _rowMenus = true;
    bool _statusPicker = true;
    bool _fieldPickers = true;
    mutable QHash<QString, RowLayout> _layouts;
    int _hover = -1;
    int _selected = -1;
    bool _dragEnabled = false;
    bool _oneLine = true;
    bool _phone = false;
    bool _groupedByStatus = false;
    QSize _laidOutSize;
    // The one-line row: the view's columns and what its cells read.
    WorkListRow _row;
    quint64 _look = 1;
    const vantery::Theme *_lookTheme = nullptr;
    work::WorkDate _lookToday;
    QSet<QString> _painted;  // rows holding painted cells
    int _rowHeight = rowHeight;
    int _pressLine = -1;
    QPoint _pressAt;
    bool _dragging = false;
    int _dragY = 0;
    QSet<QString> _notSent;
    QList<QList<WorkListLine>> _retired;
};

class WorkListTab final : public QWidget {
    Q_OBJECT
public:
    WorkListTab(ProviderContainer &container, QString conversationId, QString projectId, QWidget *parent = nullptr);
    ~WorkListTab() override;

    WorkListView *view() const { return _view; }
    WorkViewBar *bar() const { return _bar; }
    const work::WorkFilter &filter() const { return _viewState->state().filter; }
    const work::WorkViewSpec &spec() const { return _viewState->state().layout; }
    std::optional<QString> savedViewId() const { return _viewState->state().savedViewId; }
    // How many times the search text reached the filter (the debounce gathers keystrokes).
    int searchApplied() const { return _searchApplied; }

    void setGroupBy(const std::optional<QString> &field);
    void setSort(const work::WorkSort &sort);
    void applySavedView(const work::SavedFilter &view);
    void resetView();
    // The empty state's Clear filters: no condition left, unknown keys kept.
    void clearFilters();
    // Saves the current filter and layout under `name` (over `existing` when given) and links
    // the view to it; offline nothing is sent.
    void saveView(const QString &name, bool shared, const std::optional<work::SavedFilter> &existing = std::nullopt);
    void updateView(const work::SavedFilter &view);
    void deleteView(const QString &id);
    // A row dropped before line `beforeLine`: a new place in its group (ranks in one write) or
    // a move into another group (the group's values written, shown at once).
    void dropItem(const QString &itemId, int beforeLine);
    // A row moved to another group: its fields at once, then the spot's rank online.
    void moveToGroup(const QString &itemId, int group, int beforeLine, work::WorkRow values);
    // The pickers of a row's cells: each choice is one patch, a refusal a toast.
    void pickStatus(const QString &itemId, const QRect &cell);
    void pickPriority(const QString &itemId, const QRect &cell);
    // Unassigned, me, then the active members by name; the choice is one patch.
    void pickAssignee(const QString &itemId, const QRect &cell);
    // A dialog with the title (1 to 255 characters once trimmed); a changed title is one patch.
    void editTitle(const QString &itemId);
    // Open, and for members Edit title, Assign, Change status and Set priority.
    void showRowMenu(const QString &itemId, const QRect &cell);
    // The next page of items not on this device (100 at most), for the current filter and sort.
    void loadServerPage();
    const QList<work::WorkItemSummary> &serverItems() const { return _server.items(); }
    // The item card shows `itemId` (empty once closed): its row becomes the selection.
    Q_INVOKABLE void overlayItemChanged(const QString &itemId);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void watchItems();
    void rebuild();
    void traceLater();
    void updateServerFooter();
    // The item as the list shows it (pending moves included), or none.
    std::optional<work::WorkItemSummary> shownItem(const QString &itemId) const;
    bool isProjectAdmin() const;
    bool isGuest() const;
    QList<work::Sprint> sprints() const;
    // One patch shown at once and put back with a toast when refused.
    void patchShown(const QString &itemId, work::WorkRow values);
    // A drop inside its group shown at once: the row moved to its spot with the plan's ranks.
    void showDropInPlace(const QString &itemId, int beforeLine, const QList<work::RankedItem> &plan);
    // A move into another group shown at once the same way; false when only a rebuild shows it.
    bool showMoveInPlace(const QString &itemId, int group, int beforeLine, const work::WorkRow &values,
                         const QList<work::RankedItem> &plan);
    void openItem(const QString &itemId);
    // The create form with `preset`; the new item is selected and offered in a toast.
    void create(const work::WorkCreatePreset &preset);
    void createInGroup(int group);

    ProviderContainer &_container;
    QString _conversationId;
    QString _projectId;
    QString _orgId;
    // The view's filter, layout and linked saved view, shared with every reader of the key.
    std::shared_ptr<work::WorkViewController> _viewState;
    work::WorkFilter _watchedFilter;
    WorkViewBar *_bar = nullptr;
    WorkSavedViews *_savedViews = nullptr;
    int _searchApplied = 0;

    QWidget *_transfer = nullptr;
    QLabel *_empty = nullptr;
    QPushButton *_clearFilters = nullptr;
    QPushButton *_emptyNew = nullptr;
    QToolButton *_newItem = nullptr;
    WorkListView *_view = nullptr;
    QToolButton *_serverMore = nullptr;
    QLabel *_serverNone = nullptr;

    std::shared_ptr<work::WorkViewItemsController> _items;
    std::shared_ptr<work::WorkProjectController> _project;
    std::shared_ptr<work::WorkProjectConfigController> _config;
    std::shared_ptr<OrgMembersController> _members;
    std::shared_ptr<work::WorkActivityController> _activity;
    std::shared_ptr<work::ProjectGitSummariesController> _git;
    QMetaObject::Connection _gitChanged;
    std::vector<ProviderSubscription> _subs;
    std::vector<QMetaObject::Connection> _itemConnections;
    QMetaObject::Connection _projectChanged, _configChanged, _membersChanged, _notSentChanged,
        _activityChanged;
    std::shared_ptr<work::WorkNotSentController> _notSent;
    std::shared_ptr<sync::ProjectFeed> _feed;
    QList<work::WorkItemGroup> _groups;
    // Written but not yet read back: ranks of reordered items, group values of moved ones.
    QHash<QString, QString> _pendingRanks;
    QHash<QString, work::WorkRow> _pendingMoves;
    WorkServerSection _server;
    // A created item, selected once its row shows.
    QString _selectAfterCreate;
};

// Puts the List tab into the channel tab shell's registry.
void registerWorkListTabScreen();

}  // namespace vantery::projects
