#pragma once

// The Board tab of a project: its items as cards in the board's columns, optionally in
// swimlanes, with drags that re-rank a card in its column (online, in one write) or move it to
// another column (a status change the workflow must allow, written locally and shown at once).

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/work_query.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/work/application/git_summaries.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work_views/presentation/board_view.h"

class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QToolButton;
class QPushButton;

namespace vantery::sync {
class ProjectFeed;
}
namespace vantery::work {
class WorkNotSentController;
}

namespace vantery::projects {
class WorkViewBar;
}
namespace vantery::work_views {

// The key of the board's item query: the items query and the done window's cut-off.
struct WorkBoardQuery {
    work::WorkItemsQuery itemsQuery;
    std::optional<work::WorkTime> closedSince;
    friend bool operator==(const WorkBoardQuery &, const WorkBoardQuery &) = default;
};
QString providerKeyString(const WorkBoardQuery &query);

// The board's items; every list it delivers carries a new generation number, so a write that
// finished under one list knows when the next one has come.
class WorkBoardItemsController : public Controller<QList<work::WorkItemSummary>> {
public:
    WorkBoardItemsController(const work::WorkItemRepository &repository, const WorkBoardQuery &query);
    // A fixed list, delivered at once (a board over items already read).
    explicit WorkBoardItemsController(QList<work::WorkItemSummary> items);
    bool loaded() const { return _loaded; }
    std::exception_ptr error() const { return _error; }
    quint64 generation() const { return _generation; }

private:
    std::unique_ptr<work::WorkItemsWatch> _watch;
    bool _loaded = false;
    std::exception_ptr _error;
    quint64 _generation = 0;
};
extern const ProviderFamily<std::shared_ptr<WorkBoardItemsController>, WorkBoardQuery> workBoardItemsProvider;

// A column move not yet read back: the card as expected, and the generation of the item list
// that was current when the write finished (none while it runs).
struct PendingStatus {
    work::WorkItemSummary item;
    std::optional<quint64> settledOn;
};

// Drops settled entries once a newer list came, and entries the list already shows; the others
// replace their item in the list. An entry whose item is absent stays.
QList<work::WorkItemSummary> withPendingStatuses(QList<work::WorkItemSummary> items, quint64 generation,
                                                 QHash<QString, PendingStatus> &pending);
// A stable order by (pending rank, else rank), then id; unchanged without pending ranks.
QList<work::WorkItemSummary> byPendingRank(QList<work::WorkItemSummary> items, const QHash<QString, QString> &ranks);

class BoardTab final : public QWidget {
    Q_OBJECT
public:
    BoardTab(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent = nullptr);
    ~BoardTab() override;

    BoardView *view() const { return _view; }
    const std::optional<work::BoardModel> &model() const { return _model; }
    QString captionText() const;
    bool readOnly() const { return _readOnly; }
    const QHash<QString, PendingStatus> &pendingStatuses() const { return _pendingStatuses; }
    const QHash<QString, QString> &pendingRanks() const { return _pendingRanks; }

    // The drop of a card (also the keyboard's "Move to" actions).
    void drop(const work::WorkItemSummary &item, const QString &fromColumnId, const BoardHover &hover,
              const QPoint &globalPos);
    void moveToColumn(const work::WorkItemSummary &item, int column, const QPoint &globalPos);
    void rerankInColumn(const QList<work::WorkItemSummary> &cellItems, const work::WorkItemSummary &item,
                        const std::optional<QString> &beforeId);
    void setSwimlane(const std::optional<QString> &swimlane);
    // The menu a card offers: open, then "Move to" each other column.
    QMenu *cardMenu(const QString &itemId);

Q_SIGNALS:
    // A menu or dialog the tab opened (the status choice, the swimlane menu), for tests.
    void menuShown(QWidget *menu);

protected:
    void resizeEvent(QResizeEvent *event) override;
    // A tab shown again traces where its cards are now.
    void showEvent(QShowEvent *event) override;

private:
    void watchItems();
    void rebuild();
    void traceLater();
    bool isGuest() const;
    bool isProjectAdmin() const;
    bool offline() const;
    void showSwimlaneMenu();
    void create(const std::optional<QString> &laneId, const std::optional<QString> &columnId);
    void command(const QString &key);
    void pickStatus(const QList<work::StatusOption> &options, const QPoint &globalPos,
                    std::function<void(const work::StatusOption &)> chosen);
    void applyMove(const work::WorkItemSummary &item, const work::StatusOption &option);
    // The status, with the fields it needed, shown at once and written locally first.
    void writeMove(const work::WorkItemSummary &item, const work::WorkflowStatus &status, const work::WorkRow &fields);
    void open(const QString &itemId);
    void toastError(const std::exception_ptr &error);
    std::optional<work::WorkItemSummary> shownItem(const QString &itemId) const;
    QHash<QString, QString> laneTitles(const work::BoardModel &model) const;

    ProviderContainer &_container;
    QString _channelId;
    QString _projectId;
    QString _orgId;
    std::shared_ptr<work::WorkViewController> _viewState;
    std::shared_ptr<WorkBoardItemsController> _items;
    std::optional<WorkBoardQuery> _query;
    std::shared_ptr<work::WorkViewItemsController> _epics;
    std::shared_ptr<work::WorkProjectController> _project;
    std::shared_ptr<work::WorkProjectConfigController> _config;
    std::shared_ptr<work::WorkListController<work::Sprint>> _sprints;
    std::shared_ptr<work::WorkActivityController> _activity;
    std::shared_ptr<work::ProjectGitSummariesController> _git;
    std::shared_ptr<OrgMembersController> _members;
    std::shared_ptr<work::WorkNotSentController> _notSent;
    std::shared_ptr<sync::ProjectFeed> _feed;
    std::vector<ProviderSubscription> _subs;
    std::vector<QMetaObject::Connection> _connections;
    std::vector<QMetaObject::Connection> _itemConnections;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

    projects::WorkViewBar *_bar = nullptr;
    QToolButton *_swimlane = nullptr;
    QToolButton *_new = nullptr;
    QLabel *_caption = nullptr;
    QPushButton *_offBoardBacklog = nullptr;
    QStackedWidget *_body = nullptr;
    QWidget *_message = nullptr;
    QLabel *_messageTitle = nullptr;
    QLabel *_messageBody = nullptr;
    QPushButton *_messageAction = nullptr;
    QMetaObject::Connection _messageClicked;
    BoardView *_view = nullptr;

    std::optional<work::BoardModel> _model;
    bool _readOnly = true;
    QHash<QString, PendingStatus> _pendingStatuses;
    QHash<QString, QString> _pendingRanks;
    QSet<QString> _collapsedLanes;
};

void registerBoardTabScreen();

}  // namespace vantery::work_views
