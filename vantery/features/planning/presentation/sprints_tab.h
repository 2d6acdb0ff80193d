#pragma once

// The sprints tab of a project channel: the sprints grouped by state beside one sprint in
// detail (its dates, goal, start and complete actions, burndown and items), and the painted
// item list the sprint detail and the release page share.

#include <QtWidgets/QListView>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/planning/domain/planning_series.h"
#include "vantery/features/planning/presentation/planning_rows.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QStandardItemModel;

namespace vantery {
class NeedsConnection;
}

namespace vantery::planning {

class PlanningFeedHold;

// The items of a sprint or release, grouped by status category (started, not started, done,
// canceled) under "{category} ({count})" headings; one painted row per item.
// How a planning item list groups: "status" (the four categories), none (one run) or another
// key the project's configuration allows, with what its headings need.
struct PlanningItemGrouping {
    std::optional<QString> groupBy = QStringLiteral("status");
    std::optional<work::ProjectConfig> config;
    QString userId;
    QHash<QString, MemberProfile> members;
    QList<work::Sprint> sprints;
    QList<work::Release> releases;
};

class PlanningItemList : public QListView {
public:
    PlanningItemList(ProviderContainer &container, QString channelId, QWidget *parent);
    // `compact`: rows take the card form (a window narrower than 760).
    void setItems(const QList<work::WorkItemSummary> &items, const QString &projectKey, bool points,
                  const PlanningItemGrouping &grouping = {}, bool compact = false);
    // Rows shown, headings included.
    int rowsShown() const;
    // The extra entries of an item's menu (right click), when given.
    std::function<void(const QString &itemId, const QPoint &globalPos)> rowMenu;

private:
    ProviderContainer &_container;
    QString _channelId;
    QStandardItemModel *_model;
};

// Two panes from 640 px of the tab's width (a 360 px list from 960, else 280); one pane below.
struct SprintsLayout {
    bool twoPanes = false;
    int listWidth = 0;
    static SprintsLayout of(int tabWidth);
};

class SprintsTab : public QWidget {
public:
    SprintsTab(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent);
    ~SprintsTab() override;
    std::optional<QString> shownSprintId() const;
    bool busy() const { return _busy; }
    // Every listed sprint's items have been read once (its tile shows its progress).
    bool itemsLoaded() const { return _items.size() == _sprints.size(); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void rebuildSoon();
    bool _rebuildQueued = false;
    void rebuildDetail(const std::optional<work::Sprint> &sprint, bool withBack);
    void createSprint();
    void followItems();
    ProviderContainer &_container;
    QString _channelId;
    QString _projectId;
    std::optional<QString> _selected;
    bool _busy = false;
    bool _loaded = false;
    bool _offline = false;
    QList<work::Sprint> _sprints;
    std::optional<work::Project> _project;
    bool _admin = false;
    bool _guest = false;
    QMap<QString, QList<work::WorkItemSummary>> _items;
    std::map<QString, ProviderSubscription> _itemSubs;
    std::vector<ProviderSubscription> _subs;
    std::unique_ptr<PlanningFeedHold> _hold;
    PlanningPanes _panes;
    QString _detailSignature;
    QString _detailFor;  // the sprint the detail showed last
};

}  // namespace vantery::planning
