#pragma once

// The releases tab of a project channel: the releases grouped by status beside one release's
// page (status and dates, edit, release, the status menu, release notes, progress, burn-up and
// its items).

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/models/work/work_view.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/planning/presentation/planning_rows.h"

class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QToolButton;
class QStandardItemModel;

namespace vantery {
class NeedsConnection;
}

namespace vantery::projects {
class WorkSavedViews;
}

namespace vantery::planning {

class PlanningFeedHold;

struct ReleaseAccess {
    bool mayManage = false;       // create, edit, release, the status menu
    bool mayWriteNotes = false;   // generate and update notes of a release that is not archived
    bool mayRemoveItems = false;  // take items out of an unreleased release
    static ReleaseAccess of(bool admin, bool guest, bool archivedProject);
    friend bool operator==(const ReleaseAccess &, const ReleaseAccess &) = default;
};

enum class ReleaseStatusAction { reopen, archive, restore };
// The menu's entries for a status: unreleased archive; released reopen, archive; archived restore.
QList<ReleaseStatusAction> releaseMenuActions(work::ReleaseStatus status);

// What the release page's view bar offers: the list's sort fields and groupings without the
// fix version; the sprint only where the project plans with sprints (or is not loaded yet).
QStringList releaseViewSortFields(const std::optional<work::Project> &project);
QStringList releaseViewGroupings(const std::optional<work::Project> &project);

// "Released {date}" for a released release; "Target {date}" for a target date alone; else the
// span of its start and target dates (or nothing).
QString releaseDates(const QWidget *context, const work::Release &release);

// The notes page in the channel's docs (also offline: the page is on the device).
void openReleaseNotes(ProviderContainer *container, const QString &channelId, const QString &pageId);

class ReleasesTab : public QWidget {
public:
    ReleasesTab(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent);
    ~ReleasesTab() override;
    std::optional<QString> shownReleaseId() const;
    // A status action or notes generation is running: their controls are locked.
    bool running() const { return _running; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void rebuildSoon();
    bool _rebuildQueued = false;
    void rebuildPage(const std::optional<work::Release> &release, bool withBack);
    void create();
    void runStatusAction(ReleaseStatusAction action, work::Release release);
    void generateNotes(work::Release release);
    void removeItem(const QString &itemId);
    // The view (text, grouping, sort) of the shown release's items, held by the work view
    // service so it outlives the page.
    void followView(const QString &releaseId);
    QWidget *viewBar(const work::Release &release);
    QList<work::WorkItemSummary> shownItems(const QString &releaseId) const;
    ProviderContainer &_container;
    QString _channelId;
    QString _projectId;
    std::optional<QString> _selected;
    bool _offline = false;
    bool _admin = false;
    bool _guest = false;
    bool _loaded = false;
    bool _running = false;
    std::optional<work::Project> _project;
    QList<work::Release> _releases;
    QMap<QString, QList<work::WorkItemSummary>> _items;
    std::map<QString, ProviderSubscription> _itemSubs;
    std::vector<ProviderSubscription> _subs;
    std::unique_ptr<PlanningFeedHold> _hold;
    PlanningPanes _panes;
    QString _pageSignature;
    QString _pageFor;  // the release the page showed last
    std::optional<work::ProjectConfig> _config;
    QList<work::Sprint> _sprints;
    QString _viewFor;
    std::optional<work::WorkViewState> _view;
    ProviderSubscription _viewSub;
    std::optional<work::WorkFilter> _filteredFor;
    std::optional<QList<work::WorkItemSummary>> _filtered;
    ProviderSubscription _filteredSub;
    QPointer<QWidget> _bar;
};

}  // namespace vantery::planning
