#pragma once

// The Backlog tab of a project with sprints: the sprints not completed and the backlog as
// sections of one painted list, read in pages of 200; items move between sections and places by
// drags, by "Move to" and for a selection at once. Sprint changes are local writes (the outbox
// takes them), order changes are online; sprints are created, started and completed from the
// section headers. A project without sprints shows the List tab instead.

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/features/work/application/git_summaries.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work_views/presentation/backlog_view.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vantery::projects {
class WorkViewBar;
}
namespace vantery::agents {
class AgentItemsRequestButton;
}

namespace vantery::sync {
class ProjectFeed;
}
namespace vantery::work {
class WorkNotSentController;
}

namespace vantery::work_views {

// One page of a section, live.
class BacklogPageController : public Controller<QList<work::WorkItemSummary>> {
public:
    BacklogPageController(const work::WorkItemRepository &repository, const work::BacklogSectionQuery &query);
    // A fixed page, delivered at once.
    explicit BacklogPageController(QList<work::WorkItemSummary> items);
    bool loaded() const { return _loaded; }
    std::exception_ptr error() const { return _error; }

private:
    std::unique_ptr<work::WorkItemsWatch> _watch;
    bool _loaded = false;
    std::exception_ptr _error;
};
extern const ProviderFamily<std::shared_ptr<BacklogPageController>, work::BacklogSectionQuery>
    backlogSectionPageProvider;
extern const ProviderFamily<std::shared_ptr<work::WorkRecordController<work::WorkSectionTotals>>,
                            work::BacklogSectionQuery>
    backlogSectionTotalsProvider;

// The project's velocity: fetched online (the last six completed sprints), the last figure kept
// per project for offline use until the signed-in user changes.
struct BacklogVelocity {
    enum Kind { unknown, known, needsConnection };
    Kind kind = unknown;
    std::optional<work::Velocity> velocity;
    bool stale = false;
    friend bool operator==(const BacklogVelocity &, const BacklogVelocity &) = default;
};
class BacklogVelocityController : public Controller<BacklogVelocity> {
public:
    BacklogVelocityController(Ref &ref, const QString &projectId);
    ~BacklogVelocityController() override;
    // How many fetches went out (they follow the completed sprints, not every sprint edit).
    int fetches() const { return _fetches; }

private:
    void fetch();
    QString _projectId;
    bool _offline = false;
    std::shared_ptr<work::LocalPlanningRepository> _planning;
    std::shared_ptr<work::WorkListController<work::Sprint>> _sprints;
    std::shared_ptr<QHash<QString, work::Velocity>> _cache;
    QString _completed;
    int _fetches = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
extern const ProviderFamily<std::shared_ptr<BacklogVelocityController>, QString> backlogVelocityProvider;

class BacklogPane final : public QWidget {
    Q_OBJECT
public:
    BacklogPane(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent = nullptr);
    ~BacklogPane() override;

    BacklogView *view() const { return _view; }
    QWidget *selectionBar() const { return _selectionBar; }
    agents::AgentItemsRequestButton *selectionAgentButton() const { return _selectionAgent; }
    const QHash<QString, QString> &pendingRanks() const { return _pendingRanks; }

    // The list's reorder: the dragged entry and the gap among the other entries.
    void reorder(int oldIndex, int newIndex);
    // Plans a drop and applies it.
    void drop(const QList<work::WorkItemSummary> &moving, const work::BacklogSection &section, int position);
    // Writes a plan: offline without its rank changes; sprint changes first, then the ranks in
    // one write. True when every write succeeded.
    void apply(const work::BacklogMove &move, std::function<void(bool)> done = {});
    // "Move to" for items: a menu of the other sections.
    void moveVia(const QPoint &globalPos, const QList<work::WorkItemSummary> &items, bool selection);
    void more(const QString &sectionId);
    void createSprint();
    void clearSelection();
    void tap(const QString &itemId, Qt::KeyboardModifiers modifiers);
    // A plain click on a row's status, assignee or priority cell: its picker for an editor who is
    // not selecting, else as a tap on the row.
    void tapCell(const QString &itemId, const QString &column, const QRect &cell);
    void toggle(const QString &itemId);
    // A row's menu at its button: Open; for an editor the title, assignee, status and priority
    // pickers and "Move to".
    void showRowMenu(const QString &itemId, const QRect &cell);
    // The item card over the screen shows `itemId` (empty once closed): its row becomes the cursor.
    Q_INVOKABLE void overlayItemChanged(const QString &itemId);

Q_SIGNALS:
    void menuShown(QWidget *menu);

protected:
    // A tab shown again traces where its rows are now.
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void resetPaging();
    std::optional<work::BacklogSection> readSection(const std::optional<work::Sprint> &sprint,
                                                   const work::BacklogSectionQuery &query, std::exception_ptr &error);
    bool canEdit() const;
    bool isGuest() const;
    bool isProjectAdmin() const;
    bool offline() const;
    QString sectionOf(const QString &itemId) const;
    QString sectionName(const work::BacklogSection &section) const;
    void headerAction(const QString &sectionId, const QString &action);
    void create(const std::optional<QString> &sprintId);
    void command(const QString &key);
    // The pickers of a row, opening at `at` (global).
    void pickStatus(const work::WorkItemSummary &item, const QPoint &at);
    void pickAssignee(const work::WorkItemSummary &item, const QPoint &at);
    void pickPriority(const QString &itemId, const QRect &cell);
    // Writes a change of the item (a local write the outbox sends); a refusal is toasted.
    void patchItem(const QString &itemId, const work::WorkRow &values);
    void open(const QString &itemId);
    std::optional<work::WorkItemSummary> itemOf(const QString &itemId) const;
    void toastError(const std::exception_ptr &error);
    void traceLater();
    QList<work::WorkItemSummary> selectedItems() const;
    // The controller of a provider read by this build: the one held since an earlier build, so
    // a page keeps its live watch and its value across rebuilds.
    template <class C, class P>
    std::shared_ptr<C> held(const QString &key, const P &provider);

    ProviderContainer &_container;
    QString _channelId;
    QString _projectId;
    QString _orgId;
    std::shared_ptr<work::WorkViewController> _viewState;
    std::shared_ptr<work::WorkProjectController> _project;
    std::shared_ptr<work::WorkProjectConfigController> _config;
    std::shared_ptr<work::WorkListController<work::Sprint>> _sprints;
    std::shared_ptr<work::WorkListController<work::Release>> _releases;
    std::shared_ptr<work::WorkActivityController> _activity;
    std::shared_ptr<OrgMembersController> _members;
    std::shared_ptr<work::ProjectGitSummariesController> _git;
    std::shared_ptr<work::WorkNotSentController> _notSent;
    std::shared_ptr<sync::ProjectFeed> _feed;
    std::vector<ProviderSubscription> _subs;
    std::vector<QMetaObject::Connection> _connections;
    // The page and totals controllers read by the last build, kept until the next one.
    QHash<QString, std::shared_ptr<ControllerBase>> _held;
    QSet<QString> _used;
    std::shared_ptr<BacklogVelocityController> _velocity;
    QMetaObject::Connection _velocityChanged;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _rebuilding = false;

    projects::WorkViewBar *_bar = nullptr;
    QToolButton *_select = nullptr;
    QToolButton *_new = nullptr;
    QWidget *_selectionBar = nullptr;
    QLabel *_selectedCount = nullptr;
    QPushButton *_selectionMove = nullptr;
    agents::AgentItemsRequestButton *_selectionAgent = nullptr;
    QStackedWidget *_body = nullptr;
    QLabel *_message = nullptr;
    BacklogView *_view = nullptr;

    work::WorkFilter _pagingFilter;
    QHash<QString, int> _wantedPages;
    QHash<QString, QList<QList<work::WorkItemSummary>>> _pageCache;
    QHash<QString, work::WorkSectionTotals> _totalsCache;
    bool _includeClosed = false;
    QList<work::BacklogSection> _sections;
    QHash<QString, QString> _sectionOfItem;
    QHash<QString, QString> _pendingRanks;
    QSet<QString> _selected;
    bool _selectionMode = false;
    std::optional<QString> _anchor;
    bool _creatingSprint = false;
    bool _phone = false;  // as the last build saw the window
};

// The tab: the backlog with sprints on, the List tab with them off.
class BacklogTab final : public QWidget {
    Q_OBJECT
public:
    BacklogTab(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent = nullptr);
    BacklogPane *pane() const { return _pane; }

private:
    void update();
    ProviderContainer &_container;
    QString _channelId;
    QString _projectId;
    std::shared_ptr<work::WorkProjectController> _project;
    std::vector<ProviderSubscription> _subs;
    QMetaObject::Connection _changed;
    BacklogPane *_pane = nullptr;
    QWidget *_list = nullptr;
};

void registerBacklogTabScreen();

}  // namespace vantery::work_views
