#pragma once

// The Table tab of a project: one painted grid of the project's items (pinned header, key and
// title), grouped and sorted by the shared view state, with cells edited in place (local
// first), a bulk bar over a selection (online, one write for all) and a CSV export.

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/work_query.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/pinned_grid.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work_item/application/item_fields.h"
#include "vantery/features/work_item/application/work_create.h"
#include "vantery/features/work_views/domain/work_table.h"

class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QToolButton;
class QPushButton;

namespace vantery::agents {
class AgentItemsRequestButton;
}

namespace vantery {
class NeedsConnection;
}
namespace vantery::sync {
class ProjectFeed;
}

namespace vantery::projects {
class WorkViewBar;
}
namespace vantery::work_views {

// What editing needs: project, configuration, who the user is and whether the app is offline.
struct WorkTableEditContext {
    work::Project project;
    work::ProjectConfig config;
    std::optional<QString> userId;
    std::optional<OrgRole> role;
    bool offline = false;
    work::WorkItemAccess accessOf(const work::WorkItemSummary &item) const;
};

// The field a column edits, or none ("type", "status", "updated_at", structural columns).
std::optional<work::ItemField> workTableItemField(const QString &column, const work::ProjectConfig &config);

// One painted cell as laid out once per item version.
enum class WorkTableTone { normal, muted, error, accent };
struct WorkTableCellText {
    QString text;
    WorkTableTone tone = WorkTableTone::normal;  // a theme role, resolved when painted
    QColor dot;     // invalid: none
    int check = -1;  // a painted check box: Qt::CheckState, -1 for none
    std::optional<QString> avatar;  // a person cell: the name its avatar is drawn from ("" unassigned)
    QStringList people;             // a people cell: the user ids of its avatar stack
    QString avatarId;               // a person cell: the user id that colours its avatar
};

class TableTab final : public QWidget {
    Q_OBJECT
public:
    TableTab(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent = nullptr);
    ~TableTab() override;

    PinnedGrid *grid() const { return _grid; }
    QWidget *bulkBar() const { return _bulkBar; }
    NeedsConnection *bulkEditWrapper() const { return _bulkEditWrapper; }
    agents::AgentItemsRequestButton *bulkAgentButton() const { return _bulkAgent; }
    const QStringList &columns() const { return _columns; }
    const QList<work::WorkTableRow> &rows() const { return _rows; }
    const QSet<QString> &selection() const { return _selection; }
    QList<work::WorkItemSummary> selectedShown() const;
    bool selectionPossible() const { return _selectable; }
    std::optional<QString> cursorId() const { return _cursor; }
    int rowHeight() const { return _phone ? 56 : 40; }
    bool phone() const { return _phone; }
    std::optional<WorkTableEditContext> editContext() const;

    // The grid's cell actions, as a click on them does.
    // `at`: where in the grid's viewport the click landed (a group heading's add button).
    void clickCell(const PinnedGridCell &cell, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                   std::optional<QPoint> at = std::nullopt);
    // The add button painted in a group's heading, in viewport coordinates; empty when none.
    QRect groupAddRect(const QString &groupId) const { return _groupAdd.value(groupId); }
    void doubleClickCell(const PinnedGridCell &cell);
    void toggle(const work::WorkItemSummary &item, bool checked, bool shift);
    void move(int delta);
    void reveal(const QString &id);
    void editCell(const work::WorkItemSummary &item, const QString &column);
    void runBulk(const work::WorkTableBulkField &field, bool clear);
    void exportCsv(work::WorkTableExportScope scope);
    // Shows a hidden column at the end, or hides a shown one.
    void toggleColumn(const QString &column);
    QMenu *bulkMenu();
    QMenu *exportMenu();
    // The cell texts of an item row as painted (laid out on first use).
    const QList<WorkTableCellText> &rowLayout(int rowIndex);
    // Where an item's cell is, in viewport coordinates (scrolled into view first).
    QRect cellRectOf(const QString &itemId, const QString &column);

Q_SIGNALS:
    // A picker, menu or dialog the tab opened, for tests.
    void shown(QWidget *widget);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void watchItems();
    void rebuild();
    void relayoutGrid();
    void paintCell(QPainter &p, const PinnedGridCell &cell, const QRect &rect);
    QString cellKey(const PinnedGridCell &cell) const;
    QString headerLabel(const QString &column) const;
    // The column the view is sorted by first: whether downwards; none for another column.
    std::optional<bool> sortedDescending(const QString &column) const;
    QString groupTitle(const work::WorkItemGroup &group) const;
    // What a screen reader hears of a cell, and whether a check cell is ticked.
    QString readerText(const PinnedGridCell &cell);
    std::optional<Qt::CheckState> readerChecked(const PinnedGridCell &cell) const;
    // How many of `items` can be selected, and whether all, some or none of them are.
    std::pair<int, Qt::CheckState> selectionState(const QList<work::WorkItemSummary> &items) const;
    QColor rowBackground(int row) const;
    WorkTableCellText layoutCell(const work::WorkItemSummary &item, const QString &column) const;
    void open(const QString &id);
    void create(const work::WorkCreatePreset &preset);
    void ensureDefaultColumns();
    void pickField(const work::ItemField &field, const work::WorkItemSummary &item, bool withCurrent,
                   std::function<void(std::optional<work::ItemPick>)> done);
    void pickStatus(const work::WorkItemSummary &item);
    void write(const QString &id, work::WorkRow values);
    void traceLater();
    QPoint globalOf(const QString &itemId, const QString &column);
    const work::WorkItemSummary *shownItem(const QString &id) const;

    ProviderContainer &_container;
    QString _channelId;
    QString _projectId;
    QString _orgId;
    work::WorkViewKey _viewKey;
    std::shared_ptr<work::WorkViewController> _viewState;
    std::shared_ptr<work::WorkViewItemsController> _items;
    std::optional<work::WorkItemsQuery> _query;
    std::shared_ptr<work::WorkProjectController> _project;
    std::shared_ptr<work::WorkProjectConfigController> _config;
    std::shared_ptr<work::WorkListController<work::Sprint>> _sprints;
    std::shared_ptr<work::WorkListController<work::Release>> _releases;
    std::shared_ptr<OrgMembersController> _members;
    std::shared_ptr<sync::ProjectFeed> _feed;
    std::vector<ProviderSubscription> _subs;
    std::vector<QMetaObject::Connection> _connections;
    std::vector<QMetaObject::Connection> _itemConnections;

    projects::WorkViewBar *_bar = nullptr;
    QToolButton *_export = nullptr;
    QToolButton *_new = nullptr;
    QWidget *_bulkBar = nullptr;
    QLabel *_bulkCount = nullptr;
    QPushButton *_bulkEdit = nullptr;
    NeedsConnection *_bulkEditWrapper = nullptr;
    agents::AgentItemsRequestButton *_bulkAgent = nullptr;
    QStackedWidget *_body = nullptr;
    QLabel *_message = nullptr;
    QWidget *_empty = nullptr;
    QLabel *_emptyText = nullptr;
    QPushButton *_emptyAction = nullptr;
    PinnedGrid *_grid = nullptr;

    QStringList _columns;       // the grid's columns, structural ones included
    QStringList _shownColumns;  // the field and custom columns shown
    QList<work::WorkTableRow> _rows;
    QList<work::WorkItemSummary> _shownItems;
    QHash<QString, int> _rowOf;  // item id → row index
    QSet<QString> _selection;
    std::optional<QString> _anchor;
    std::optional<QString> _cursor;
    bool _selectable = false;
    bool _phone = false;
    mutable QHash<QString, QRect> _groupAdd;  // filled as headings are painted
    bool _defaultsPending = false;
    struct RowLayout {
        qint64 version = -1;
        QString updatedStamp;
        quint64 generation = 0;
        QList<WorkTableCellText> cells;
    };
    QHash<QString, RowLayout> _layouts;
    quint64 _generation = 1;  // bumped when anything but the items changes
    QTimer _traceTimer;
};

void registerTableTabScreen();

}  // namespace vantery::work_views
