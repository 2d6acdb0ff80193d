#pragma once

// Writing releases: the create and edit form (one form) and the release dialog that marks a
// version shipped on a date and says where its unfinished items go.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtWidgets/QDialog>
#include <exception>
#include <optional>
#include <vector>

#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/providers/provider_container.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vantery {
class NeedsConnection;
}

namespace vantery::planning {

class PlanningDateField;

// The keys an edit sends: only what changed, in the order name, description, start_date,
// target_date; a cleared value is sent as null.
QJsonObject releaseChanges(const work::Release &release, const QString &name, const QString &descriptionTyped,
                           const std::optional<work::WorkDate> &startDate,
                           const std::optional<work::WorkDate> &targetDate);

class ReleaseFormDialog : public QDialog {
public:
    // Without a release: creating one in the project.
    ReleaseFormDialog(ProviderContainer &container, QString projectId, std::optional<work::Release> editing,
                      QWidget *parent);
    const std::optional<QString> &createdId() const { return _createdId; }
    bool saved() const { return _saved; }

private:
    void refresh();
    void submit();
    bool valid() const;
    ProviderContainer &_container;
    QString _projectId;
    std::optional<work::Release> _editing;
    bool _busy = false;
    bool _offline = false;
    std::exception_ptr _error;
    std::optional<QString> _createdId;
    bool _saved = false;
    std::vector<ProviderSubscription> _subs;
    QLineEdit *_name;
    QPlainTextEdit *_description;
    PlanningDateField *_start;
    PlanningDateField *_target;
    QLabel *_order;
    QLabel *_errorLine;
    QPushButton *_cancel;
    QPushButton *_submit;
    NeedsConnection *_guard;
};

class ReleaseVersionDialog : public QDialog {
public:
    ReleaseVersionDialog(ProviderContainer &container, work::Release release, QWidget *parent);
    bool released() const { return _released; }

private:
    void refresh();
    void submit();
    ProviderContainer &_container;
    work::Release _release;
    QList<work::Release> _targets;
    std::optional<QString> _moveTo;
    int _open = 0;
    bool _busy = false;
    bool _offline = false;
    bool _released = false;
    std::exception_ptr _error;
    std::vector<ProviderSubscription> _subs;
    PlanningDateField *_date;
    QLabel *_openLine;
    QComboBox *_move;
    QLabel *_errorLine;
    QPushButton *_cancel;
    QPushButton *_submit;
    NeedsConnection *_guard;
};

// The new release's id, or none when cancelled.
QCoro::Task<std::optional<QString>> showCreateReleaseDialog(ProviderContainer *container, QWidget *context,
                                                            QString projectId);
QCoro::Task<bool> showEditReleaseDialog(ProviderContainer *container, QWidget *context, work::Release release);
// True when released; "{name} is released." then shows over the context.
QCoro::Task<bool> showReleaseVersionDialog(ProviderContainer *container, QWidget *context, work::Release release);

}  // namespace vantery::planning
