#pragma once

// The settings tab of a project's channel: the project's configuration in sections (general,
// types, workflows, board, fields, labels, people, danger), read from the local database and
// changed online by project admins on a wide window.

#include <QCoroTask>
#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/connectivity/connectivity_state.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/projects/data/project_admin_remote.h"

class QScrollArea;
class QVBoxLayout;
class QLabel;

namespace vantery::work {
class WorkWatchBase;
template <class T>
class WorkRowWatch;
template <class T>
class WorkTablesWatch;
template <class T>
class WorkRowsWatch;
}  // namespace vantery::work

namespace vantery::projects {

// What every section is given.
struct ProjectSettingsData {
    QString channelId;
    work::Project project;
    work::ProjectConfig config;
    bool canEdit = false;
};

// A section: a title with its actions at the far end, a muted description, then a card of rows.
QWidget *settingsSection(const QString &key, const QString &title, const QString &description,
                         const QList<QWidget *> &actions, const QList<QWidget *> &children, QWidget *parent);

struct SettingsMenuItem {
    QString label;
    std::function<void()> action;  // none: disabled
    QString key;
};
// The three-dot menu of a row, named for the row (`rowName`) when given; offline every item is
// disabled and says "Needs a connection".
QWidget *settingsRowMenu(const QString &key, QList<SettingsMenuItem> items, bool offline, QWidget *parent,
                         const QString &rowName = {});
// A text button usable only online.
QWidget *onlineTextButton(const QString &key, const QString &label, std::function<void()> onPressed, bool offline,
                          QWidget *parent);

// True only when the user confirmed.
QCoro::Task<bool> confirmSettingsAction(QWidget *context, QString confirmLabel, QString message, QString title,
                                        bool destructive = false);
// The entered whole number, or none when cancelled.
QCoro::Task<std::optional<qint64>> askSettingsNumber(QWidget *context, qint64 current, QString fieldLabel,
                                                     qint64 largest, qint64 smallest, QString title);

class ProjectSettingsTab final : public QWidget {
    Q_OBJECT
public:
    ProjectSettingsTab(ProviderContainer &container, QString conversationId, QString projectId,
                       QWidget *parent = nullptr);
    ~ProjectSettingsTab() override;

    ProviderContainer &container() const { return _container; }
    // The configuration as it is now (a write computes its changes from this one).
    const std::optional<work::ProjectConfig> &config() const { return _config; }
    const std::optional<work::Project> &project() const { return _project; }
    bool offline() const { return _offline; }
    const QString &conversationId() const { return _conversationId; }
    const QString &projectId() const { return _projectId; }
    // Runs one write of a section; the section's controls stay disabled until it ends.
    QCoro::Task<bool> runWrite(QString sectionKey, std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action,
                               std::optional<QString> done = std::nullopt);
    bool sectionBusy(const QString &key) const { return _busy.contains(key); }
    void rebuild();
    // Layouts run (for the speed figures and tests).
    int builds() const { return _builds; }
    struct Inputs;
    // A configuration as if the watch had brought it (tests and the speed figures).
    void setConfigForTest(work::ProjectConfig config) {
        _config = std::move(config);
        rebuild();
    }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void readWatches();

    ProviderContainer &_container;
    QString _conversationId;
    QString _projectId;
    std::unique_ptr<work::WorkRowWatch<work::Project>> _projectWatch;
    std::unique_ptr<work::WorkTablesWatch<std::optional<work::ProjectConfig>>> _configWatch;
    std::unique_ptr<work::WorkRowsWatch<work::WorkItemType>> _orgTypesWatch;
    std::optional<work::Project> _project;
    std::optional<work::ProjectConfig> _config;
    std::exception_ptr _readError;
    bool _projectLoaded = false;
    bool _configLoaded = false;
    bool _isAdmin = false;
    bool _offline = false;
    QSet<QString> _busy;
    std::vector<ProviderSubscription> _subs;
    QScrollArea *_scroll = nullptr;
    QLabel *_state = nullptr;
    int _builds = 0;
    QWidget *_content = nullptr;
    QVBoxLayout *_column = nullptr;
    QMap<QString, QPointer<QWidget>> _sections;
    std::unique_ptr<Inputs> _lastInputs;
};

void registerProjectSettingsTabScreen();

}  // namespace vantery::projects
