#pragma once

// The workflow designer: one workflow of a project at a time, edited in memory as a draft and
// sent whole in one `apply_workflow`. Shown over the whole window; read-only for members, on a
// narrow window and for an archived project.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/projects/domain/workflow_draft.h"
#include "vantery/features/projects/domain/workflow_validation.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class QCheckBox;
class QDialog;
class QGridLayout;

namespace vantery::work {
class WorkItemsWatch;
template <class T>
class WorkRowWatch;
template <class T>
class WorkTablesWatch;
}  // namespace vantery::work

namespace vantery {
class AppLocalizations;
namespace sync {
class ProjectFeed;
}
}

namespace vantery::projects {

class DesignerMatrix;

// A required field the move dialog offers: its key ("assignee" … or "cf:" + a custom field id),
// its label, and why it does not apply to this workflow's items, when it does not.
struct DesignerFieldOption {
    QString key;
    QString label;
    std::optional<QString> note;
    bool operator==(const DesignerFieldOption &) const = default;
};

// The display name of a required field, or none for a key no field has.
std::optional<QString> designerFieldName(const AppLocalizations &texts, const work::ProjectConfig &config,
                                         const QString &name);
// The five built-in fields, then the live custom fields, each with its note when it does not
// apply to the items of `workflowId`'s types.
QList<DesignerFieldOption> designerFieldOptions(const AppLocalizations &texts, const work::ProjectConfig &config,
                                                const std::optional<work::Project> &project, const QString &workflowId);

class WorkflowDesignerScreen final : public QWidget {
    Q_OBJECT
public:
    WorkflowDesignerScreen(ProviderContainer &container, QString channelId, QString projectId, QString workflowId,
                           QWidget *parent = nullptr);
    ~WorkflowDesignerScreen() override;

    const std::optional<WorkflowDraft> &draft() const { return _draft; }
    std::optional<QString> selectedWorkflowId() const { return _selected; }
    bool dirty() const;
    bool stale() const { return _stale; }
    bool mayEdit() const;
    int generation() const { return _generation; }
    const std::optional<WorkflowProblem> &problem() const { return _problem; }

    // Every change of the views goes through here.
    void edit(const std::function<WorkflowDraft(const WorkflowDraft &)> &transform);
    // An edit typed into a field of the rows: the rows stay as they are.
    void editInPlace(const std::function<WorkflowDraft(const WorkflowDraft &)> &transform);
    QCoro::Task<void> save();
    void reload();
    // A configuration as if the watch had brought it (tests).
    void setConfigForTest(work::ProjectConfig config);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void readWatches();
    void reconcile();
    void reset(WorkflowDraft draft);
    void refresh();
    void rebuildBody();
    void rebuildStatuses();
    void rebuildBoard();
    void rebuildMoveList();
    QCoro::Task<void> select(QString workflowId);
    QCoro::Task<void> discard();
    QCoro::Task<void> close();
    QCoro::Task<bool> confirmDiscard();
    QCoro::Task<void> addStatus();
    // The key the screen's typed fields, and its dialogs', are kept under at an exit.
    QString keepKey() const;
    QCoro::Task<void> archiveStatus(QString statusId);
    QCoro::Task<void> editCell(std::optional<QString> from, QString to);
    QCoro::Task<void> separate(QString typeId, QString typeName);
    std::optional<QString> initialWorkflowId() const;

    ProviderContainer &_container;
    QString _channelId;
    QString _projectId;
    QString _workflowArg;
    std::unique_ptr<work::WorkRowWatch<work::Project>> _projectWatch;
    std::unique_ptr<work::WorkTablesWatch<std::optional<work::ProjectConfig>>> _configWatch;
    std::unique_ptr<work::WorkItemsWatch> _itemsWatch;
    QHash<QString, int> _counts;  // items on this device by status
    std::vector<ProviderSubscription> _subs;
    std::shared_ptr<sync::ProjectFeed> _feed;
    std::optional<work::Project> _project;
    std::optional<work::ProjectConfig> _config;
    std::optional<work::ProjectConfig> _lastConfig;
    std::optional<QString> _selected;
    std::optional<WorkflowDraft> _draft;
    std::optional<WorkflowDefinition> _base;
    std::optional<WorkflowDefinition> _inFlight;  // what a save under way sends
    int _generation = 0;
    int _builtGeneration = -1;
    // What the statuses and board tabs were last made from.
    std::optional<QList<work::WorkflowStatus>> _builtStatuses;
    QList<work::BoardColumn> _builtColumns;
    bool _builtEditable = false;
    bool _saving = false;
    bool _stale = false;
    bool _admin = false;
    bool _offline = false;
    std::optional<WorkflowProblem> _problem;
    std::optional<QString> _saveError;
    QSet<QString> _added;
    std::optional<QString> _pending;  // a separate copy sent and not yet in the configuration
    QSet<QString> _offBoard;          // live statuses without a board column, while the project has columns

    QLabel *_loading = nullptr;
    QWidget *_body = nullptr;
    QPushButton *_discard = nullptr;
    QPushButton *_save = nullptr;
    QWidget *_saveWrap = nullptr;
    QWidget *_chips = nullptr;
    QWidget *_banners = nullptr;
    QWidget *_header = nullptr;
    QLineEdit *_name = nullptr;
    QLabel *_usedBy = nullptr;
    QPushButton *_separate = nullptr;
    QWidget *_separateWrap = nullptr;
    QLabel *_note = nullptr;
    QTabWidget *_tabs = nullptr;
    QWidget *_statuses = nullptr;
    QWidget *_board = nullptr;
    QCheckBox *_restrict = nullptr;
    QPushButton *_allowAll = nullptr;
    DesignerMatrix *_matrix = nullptr;
    QWidget *_moveList = nullptr;  // the moves as a list, read-only
};

// Opens the dialog (never exec) and waits until it closes; answers whether it was accepted.
QCoro::Task<bool> openSettingsDialog(QPointer<QDialog> dialog);

// Calls `changed` with whether the user administers the channel's project, now and at each change.
ProviderSubscription followChannelAdmin(ProviderContainer &container, const QString &channelId, QObject *owner,
                                        std::function<void(bool)> changed);

// Opens the designer over the whole window of `context`, on `workflowId` (a workflow the
// project does not have opens the default type's).
WorkflowDesignerScreen *openWorkflowDesigner(QWidget *context, ProviderContainer &container, const QString &channelId,
                                             const QString &projectId, const QString &workflowId);

}  // namespace vantery::projects
