#pragma once

// What the project views read: the items of a query (re-keyed when the day changes for filters
// with dates), today's date, and the project with its configuration.

#include <exception>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/models/work/work_query.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/planning_repository.h"
#include "vantery/features/work/data/project_repository.h"

namespace vantery::work {

QString providerKeyString(const WorkItemsQuery &query);

// The wait from `now` until one second after the next local midnight.
std::chrono::milliseconds workTodayDelay(const QDateTime &now);

// Today's date, moving on just after each local midnight; equal dates are not announced again.
class WorkTodayController : public Controller<WorkDate> {
public:
    WorkTodayController(NowFn clock, std::shared_ptr<TimerFactory> timers);

private:
    void tick();
    NowFn clock_;
    std::shared_ptr<TimerFactory> timers_;
    std::unique_ptr<Timer> timer_;
};

// The live items of a project matching a filter, by rank.
class WorkViewItemsController : public Controller<QList<WorkItemSummary>> {
public:
    WorkViewItemsController(const WorkItemRepository &repository, const WorkItemsQuery &query);
    // A fixed list, delivered at once (a view over items already read); setItems replaces it.
    explicit WorkViewItemsController(QList<WorkItemSummary> items);
    void setItems(QList<WorkItemSummary> items) { setState(std::move(items)); }
    bool loaded() const { return loaded_; }
    // Why the last read failed (loaded stays true, so a view shows it instead of waiting).
    std::exception_ptr error() const { return error_; }

private:
    std::unique_ptr<WorkItemsWatch> watch_;
    bool loaded_ = false;
    std::exception_ptr error_;
};

template <class T>
class WorkValueController : public Controller<std::optional<T>> {
public:
    bool loaded() const { return loaded_; }

protected:
    void publish(std::optional<T> value) {
        loaded_ = true;
        this->setState(std::move(value));
    }

private:
    bool loaded_ = false;
};

class WorkProjectController : public WorkValueController<Project> {
public:
    WorkProjectController(const ProjectRepository &repository, const QString &projectId);

private:
    std::unique_ptr<WorkRowWatch<Project>> watch_;
};

class WorkProjectConfigController : public WorkValueController<ProjectConfig> {
public:
    WorkProjectConfigController(const ProjectRepository &repository, const QString &projectId);

private:
    std::unique_ptr<WorkTablesWatch<std::optional<ProjectConfig>>> watch_;
};

// A list watched from the database; `loaded` once the first answer is in.
template <class T>
class WorkListController : public Controller<QList<T>> {
public:
    explicit WorkListController(std::unique_ptr<WorkRowsWatch<T>> watch) : watch_(std::move(watch)) {
        if (watch_->relay()->hasValue()) {
            publish();
        }
        QObject::connect(watch_->relay(), &WorkWatchBase::changed, this, [this] { publish(); });
    }
    bool loaded() const { return loaded_; }

private:
    void publish() {
        loaded_ = true;
        this->setState(watch_->value());
    }
    std::unique_ptr<WorkRowsWatch<T>> watch_;
    bool loaded_ = false;
};

// One record or none, watched from the database.
template <class T>
class WorkRecordController : public WorkValueController<T> {
public:
    explicit WorkRecordController(std::unique_ptr<WorkRowWatch<T>> watch) : watch_(std::move(watch)) {
        if (watch_->relay()->hasValue()) {
            this->publish(watch_->value());
        }
        QObject::connect(watch_->relay(), &WorkWatchBase::changed, this, [this] { this->publish(watch_->value()); });
    }

private:
    std::unique_ptr<WorkRowWatch<T>> watch_;
};

class WorkActivityController : public Controller<WorkActivityMap> {
public:
    explicit WorkActivityController(std::unique_ptr<WorkTablesWatch<WorkActivityMap>> watch);
    bool loaded() const { return loaded_; }

private:
    std::unique_ptr<WorkTablesWatch<WorkActivityMap>> watch_;
    bool loaded_ = false;
};

// The saved views of an organisation, of one project or (without one) of none.
struct WorkSavedViewsKey {
    QString orgId;
    std::optional<QString> projectId;
    friend bool operator==(const WorkSavedViewsKey &, const WorkSavedViewsKey &) = default;
};
QString providerKeyString(const WorkSavedViewsKey &key);

// The key a view uses: today only when the filter has dates (and once today is known).
WorkItemsQuery workItemsQuery(Ref &ref, const QString &projectId, const WorkFilter &filter);

extern const Provider<std::shared_ptr<WorkTodayController>> workTodayProvider;
extern const ProviderFamily<std::shared_ptr<WorkViewItemsController>, WorkItemsQuery> workViewItemsProvider;
extern const ProviderFamily<std::shared_ptr<WorkProjectController>, QString> workProjectProvider;
extern const ProviderFamily<std::shared_ptr<WorkProjectConfigController>, QString> workProjectConfigProvider;

// The current organisation's sprints, releases and saved filters (empty without one).
extern const Provider<std::shared_ptr<LocalPlanningRepository>> planningRepositoryProvider;
extern const Provider<std::shared_ptr<LocalSavedFilterRepository>> savedFilterRepositoryProvider;
extern const ProviderFamily<std::shared_ptr<WorkListController<Sprint>>, QString> workSprintsProvider;
extern const ProviderFamily<std::shared_ptr<WorkListController<Release>>, QString> workReleasesProvider;
// One sprint by id, or none.
extern const ProviderFamily<std::shared_ptr<WorkRecordController<Sprint>>, QString> planningSprintProvider;
extern const ProviderFamily<std::shared_ptr<WorkRecordController<SavedFilter>>, QString> workSavedViewProvider;
extern const ProviderFamily<std::shared_ptr<WorkListController<SavedFilter>>, WorkSavedViewsKey>
    workSavedViewsProvider;
extern const ProviderFamily<std::shared_ptr<WorkActivityController>, QString> workItemActivityProvider;

}  // namespace vantery::work
