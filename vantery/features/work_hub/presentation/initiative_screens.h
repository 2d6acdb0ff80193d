#pragma once

// The initiatives section (grouped by status) and one initiative's screen (header, epics by
// project key, where it is mentioned), with the form that creates and edits one and the dialog
// that links an epic. Writes are online only; a narrow window shows the same data read-only.

#include <QCoroTask>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work_hub/domain/initiative_rules.h"

class QLabel;
class QLineEdit;
class QListView;
class QComboBox;
class QPlainTextEdit;
class QPushButton;
class QStandardItemModel;
class QToolButton;
class QVBoxLayout;

namespace vantery {
class NeedsConnection;
}
namespace vantery::work {
class WorkItemsWatch;
}
namespace vantery::projects {
class ProjectKeyField;
}

namespace vantery::work_hub {

inline constexpr int kInitiativeWideWidth = 760;
// "Mentioned in" snippets as rich text: each run escaped, then the matches marked.
QString markedSnippetHtml(const QString &marked);

class InitiativeForm final : public QDialog {
    Q_OBJECT
public:
    // Editing when `initiative` is given; a new one starts planned and owned by `me`.
    InitiativeForm(QList<MemberProfile> owners, std::optional<QString> me, std::optional<work::Initiative> initiative,
                   QWidget *parent);
    InitiativeValues values() const;
    bool valid() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    QLineEdit *_name;
    QComboBox *_status;
    QComboBox *_owner;
    // A labelled date field with its calendar and, while it holds a date, a clear button.
    QWidget *dateField(QWidget *parent, const QString &label, QLineEdit *edit, QToolButton **clear);
    QLineEdit *_start;
    QLineEdit *_target;
    QToolButton *_startClear = nullptr;
    QToolButton *_targetClear = nullptr;
    QLabel *_datesError;
    QPlainTextEdit *_description;
    QPushButton *_submit;
};

class LinkEpicDialog final : public QDialog {
    Q_OBJECT
public:
    LinkEpicDialog(ProviderContainer &container, QString orgId, QString initiativeId, QWidget *parent);
    std::optional<QString> chosen() const { return _chosen; }
    QListView *list() const { return _list; }

private:
    struct Candidate {
        QString id, title, key, initiativeId;
    };
    void load();
    void refill();
    ProviderContainer &_container;
    QString _orgId;
    QString _initiativeId;
    QLineEdit *_search;
    QListView *_list;
    QStandardItemModel *_model;
    QLabel *_none;
    QList<Candidate> _all;
    std::optional<QString> _chosen;
    QString _traced;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Renames the organisation's initiative key prefix; Rename only for an available key, or an
// unknown one (the check failed: the backend decides).
class InitiativePrefixDialog final : public QDialog {
    Q_OBJECT
public:
    InitiativePrefixDialog(ProviderContainer &container, QString orgId, QString current, QWidget *parent);
    std::optional<QString> renamed() const { return _renamed; }

private:
    void save();
    void refresh();
    ProviderContainer &_container;
    QString _orgId;
    QString _current;
    QString _key;
    int _state = 0;
    bool _busy = false;
    std::optional<QString> _renamed;
    class projects::ProjectKeyField *_field;
    QLabel *_example;
    QPushButton *_rename;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

class InitiativesScreen final : public QWidget {
    Q_OBJECT
public:
    InitiativesScreen(ProviderContainer &container, std::function<void(QString)> go, QWidget *parent = nullptr);
    ~InitiativesScreen() override;
    QListView *list() const { return _list; }
    void create();
    void renamePrefix();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();
    void rebuild();
    ProviderContainer &_container;
    std::function<void(QString)> _go;
    std::optional<QString> _orgId;
    QLabel *_prefix;
    QPushButton *_new;
    NeedsConnection *_newGuard;
    QToolButton *_menu;
    class QAction *_prefixItem = nullptr;
    QLabel *_empty;
    QListView *_list;
    QStandardItemModel *_model;
    QList<work::Initiative> _items;
    class InitiativeRowDelegate *_rows;
    // Each row's progress, followed while the initiative is listed.
    void followProgress();
    std::map<QString, ProviderSubscription> _progressSubs;
    QHash<QString, std::optional<WorkProgress>> _progress;
    QString _traced;
    bool _loaded = false;
    std::vector<ProviderSubscription> _subs;
    std::vector<ProviderSubscription> _listSubs;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

class InitiativeScreen final : public QWidget {
    Q_OBJECT
public:
    InitiativeScreen(ProviderContainer &container, QString id, std::function<void(QString)> go,
                     QWidget *parent = nullptr);
    ~InitiativeScreen() override;
    void edit();
    void linkEpic();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Where the epic list was pressed: its unlink buttons are parts of the painted rows.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void loadMentions();
    void loadProjectKeys(const QString &orgId);
    void run(std::function<QCoro::Task<void>()> action, QString done);
    ProviderContainer &_container;
    QString _id;
    std::function<void(QString)> _go;
    std::optional<work::Initiative> _initiative;
    bool _loaded = false;
    QList<work::WorkItemSummary> _epics;
    QHash<QString, QString> _projectKeys;
    std::optional<WorkProgress> _progress;
    // Each epic's project configuration (its type and status) and its own progress.
    void followEpics();
    std::map<QString, ProviderSubscription> _epicSubs;
    QHash<QString, work::ProjectConfig> _epicConfigs;
    QHash<QString, QString> _epicChannels;
    QHash<QString, std::optional<WorkProgress>> _epicProgress;
    bool _offline = false;
    QLabel *_title;
    QPushButton *_edit;
    NeedsConnection *_editGuard;
    QToolButton *_menu;
    QWidget *_body;
    QVBoxLayout *_bodyColumn;
    QLabel *_mentions = nullptr;
    QString _mentionsText;
    std::vector<ProviderSubscription> _subs;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::work_hub
