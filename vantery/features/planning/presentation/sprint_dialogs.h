#pragma once

// Starting and completing a sprint: each runs through a dialog that shows what will happen
// before it calls the planning repository, and the app's PlanningActions that open them.

#include <QCoroTask>
#include <QtWidgets/QDialog>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/planning_results.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work/application/planning_actions.h"

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QVBoxLayout;

namespace vantery {
class NeedsConnection;
}

namespace vantery::planning {

class PlanningDateField;

class StartSprintDialog : public QDialog {
public:
    StartSprintDialog(ProviderContainer &container, QString sprintId, QWidget *parent);
    // The started sprint's name once it started; the dialog then closes accepted.
    const QString &startedName() const { return _startedName; }

private:
    void refresh();
    void submit();
    ProviderContainer &_container;
    QString _sprintId;
    std::optional<work::Sprint> _sprint;
    std::optional<work::Project> _project;
    QList<work::Sprint> _sprints;
    std::optional<work::SprintStartPlan> _plan;
    std::optional<work::ProjectConfig> _config;
    bool _filled = false;
    bool _busy = false;
    bool _offline = false;
    bool _sprintLoading = true;
    std::exception_ptr _error;
    QString _startedName;
    std::vector<ProviderSubscription> _subs;
    std::vector<QMetaObject::Connection> _watch;
    QString _projectWatched;
    QLabel *_title;
    QLabel *_notice;
    QLabel *_missing;
    QWidget *_form;
    PlanningDateField *_starts;
    PlanningDateField *_ends;
    QLabel *_order;
    QPlainTextEdit *_goal;
    QLabel *_counter;
    QLabel *_moves;
    QLabel *_notMoved;
    QLabel *_errorLine;
    QPushButton *_cancel;
    QPushButton *_submit;
    NeedsConnection *_submitGuard;
};

class CompleteSprintDialog : public QDialog {
public:
    CompleteSprintDialog(ProviderContainer &container, QString sprintId, QWidget *parent);
    bool completed() const { return _completion.has_value(); }

private:
    void refresh();
    void submit();
    void showSummary();
    ProviderContainer &_container;
    QString _sprintId;
    std::optional<work::Sprint> _sprint;  // as first seen
    std::optional<work::Project> _project;
    QList<work::Sprint> _sprints;
    QList<work::Sprint> _sprintsAtSubmit;
    QList<work::WorkItemSummary> _items;
    work::SprintCarryTo _carryTo = work::SprintCarryTo::next;
    std::optional<work::SprintCompletion> _completion;
    bool _busy = false;
    bool _offline = false;
    bool _sprintLoading = true;
    std::exception_ptr _error;
    std::vector<ProviderSubscription> _subs;
    QStackedWidget *_pages;
    QLabel *_title;
    QLabel *_notice;
    QLabel *_missing;
    QWidget *_form;
    QLabel *_done;
    QLabel *_open;
    QLabel *_where;
    QRadioButton *_next;
    QRadioButton *_new;
    QRadioButton *_backlog;
    QButtonGroup *_choices;
    QLabel *_nothingOpen;
    QLabel *_errorLine;
    QPushButton *_cancel;
    QPushButton *_submit;
    NeedsConnection *_submitGuard;
    QWidget *_summary;
};

// True when the sprint was started; a toast "{name} started" then shows over the context.
QCoro::Task<bool> showStartSprintDialog(ProviderContainer *container, QWidget *context, QString sprintId);
// True when the sprint was completed and its summary closed.
QCoro::Task<bool> showCompleteSprintDialog(ProviderContainer *container, QWidget *context, QString sprintId);

// The app's planning actions: the two dialogs above.
class AppPlanningActions final : public work::PlanningActions {
public:
    explicit AppPlanningActions(ProviderContainer *container) : _container(container) {}
    QCoro::Task<void> startSprint(QWidget *context, QString sprintId) override;
    QCoro::Task<void> completeSprint(QWidget *context, QString sprintId) override;

private:
    ProviderContainer *_container;
};

// The completion summary's line about the open items.
QString carriedLine(const QWidget *context, const work::SprintCompletion &completion,
                    const QList<work::Sprint> &sprintsAtSubmit);

}  // namespace vantery::planning
