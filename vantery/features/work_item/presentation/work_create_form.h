#pragma once

// The create form of a work item: title and type at once, every other field on demand, in a
// dialog on wide windows and a sheet along the bottom on narrow ones. The item is written on
// the device (and sent later), so the form works offline.

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work_item/application/work_create.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vantery::work {

class WorkProjectController;
class WorkProjectConfigController;

// Opens the date picker on `current` (else today), from 1 January five years before to
// 1 January ten years after; `picked` gets the day, or nothing when dismissed.
using WorkDatePicker = std::function<void(QWidget *context, std::optional<WorkDate> current,
                                          std::function<void(WorkDate)> picked)>;
void pickWorkDate(QWidget *context, std::optional<WorkDate> current, std::function<void(WorkDate)> picked);
// The same between `first` and `last`.
void pickWorkDate(QWidget *context, std::optional<WorkDate> current, std::function<void(WorkDate)> picked, QDate first,
                  QDate last);

// The control of one custom field ("work-create-cf-" + id), labelled with its name and " *"
// when required on create. Every change reports a plain value (null for none).
class WorkCustomFieldInput final : public QWidget {
    Q_OBJECT
public:
    WorkCustomFieldInput(const CustomFieldDef &field, const Json &value, const QList<MemberProfile> &members,
                         std::function<void(Json)> changed, WorkDatePicker pick, QWidget *parent = nullptr);
    // The label every kind shows.
    static QString labelOf(const CustomFieldDef &field);
    // A typed number: the item fields' rule ("1,5" is 1.5, "1,000" is 1000); blank or
    // unreadable is null.
    static Json numberValue(const QString &text, const QString &localeName);
};

class WorkCreateForm final : public QWidget {
    Q_OBJECT
public:
    WorkCreateForm(ProviderContainer &container, QString projectId, WorkCreatePreset preset, bool startFull,
                   QWidget *parent = nullptr);
    ~WorkCreateForm() override;

    bool isFull() const { return _full; }
    void setFull(bool full);
    // The configuration and project are loaded and a type is chosen.
    bool isReady() const;
    bool isBusy() const { return _busy; }
    QString errorText() const;
    const std::optional<QString> &typeId() const { return _typeId; }
    const std::optional<QString> &statusOverride() const { return _statusOverride; }
    const Json &customValues() const { return _custom; }
    QLineEdit *titleEdit() const { return _title; }
    void setType(const QString &typeId);
    void setStatus(const QString &statusId);
    void setCustomValue(const QString &fieldId, Json value);
    void submit();

Q_SIGNALS:
    void created(const vantery::work::WorkCreated &created);
    void cancelled();

private:
    void follow();
    void init();
    void rebuildFields();
    void updateFooter();
    void setError(const QString &text);
    std::optional<ProjectConfig> config() const;
    std::optional<Project> project() const;
    bool isGuest() const;
    QList<MemberProfile> activeMembers() const;

    ProviderContainer &_container;
    QString _projectId;
    WorkCreatePreset _preset;
    bool _full = false;
    bool _busy = false;
    bool _initialised = false;
    std::optional<QString> _typeId;
    std::optional<QString> _statusOverride;
    WorkPriority _priority = WorkPriority::none;
    std::optional<QString> _assigneeId;
    std::optional<QString> _assigneeAgentAppId;
    std::optional<WorkDate> _dueDate;
    std::optional<double> _estimate;
    std::optional<QString> _sprintId;
    std::optional<QString> _releaseId;
    QStringList _labelIds;
    QStringList _needs;
    Json _custom = Json::object();

    QLineEdit *_title = nullptr;
    QLabel *_typeLabel = nullptr;
    QComboBox *_type = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_fields = nullptr;
    QVBoxLayout *_fieldsColumn = nullptr;
    QPlainTextEdit *_description = nullptr;
    QLabel *_descriptionLabel = nullptr;
    QLabel *_error = nullptr;
    QLabel *_offline = nullptr;
    QPushButton *_more = nullptr;
    QPushButton *_create = nullptr;

    std::shared_ptr<WorkProjectController> _projectState;
    std::shared_ptr<WorkProjectConfigController> _configState;
    std::vector<ProviderSubscription> _subs;
    std::vector<QMetaObject::Connection> _connections;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// 760 and wider (or no width known): a dialog; narrower: a sheet.
bool workCreateUsesDialog(std::optional<qreal> windowWidth);
// Opens the form; `done` gets the created item, or nothing when the form was cancelled or
// dismissed. Returns the dialog ("work-create-dialog" or "work-create-sheet").
QDialog *showWorkCreate(QWidget *context, ProviderContainer &container, const QString &projectId,
                        const WorkCreatePreset &preset, std::function<void(std::optional<WorkCreated>)> done);
// "Created “title”" with "Open", which calls `open` with the new item's id.
void showWorkCreatedToast(QWidget *context, const WorkCreated &created, std::function<void(const QString &)> open);

}  // namespace vantery::work
