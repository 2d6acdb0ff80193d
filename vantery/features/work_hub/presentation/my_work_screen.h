#pragma once

// "My work": the signed-in user's items across the organisation's live projects, in three
// views and six date groups, on the work list's painted rows (headers and rows laid out once
// per width and item version, no widget per row).

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "vantery/core/models/work/work_date.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work_hub/domain/work_hub_rules.h"

class QPushButton;
class QLabel;
class QTimer;

namespace vantery::work {
class WorkItemsWatch;
class WorkNotSentController;
class WorkProjectConfigController;
struct Project;
template <class T>
class WorkRowsWatch;
}  // namespace vantery::work

namespace vantery::projects {
class WorkListView;
struct WorkListLine;
}  // namespace vantery::projects

namespace vantery {
class AppLocalizations;
}

namespace vantery::work_hub {

struct MyWorkLine {
    bool header = false;
    MyWorkGroup group = MyWorkGroup::toDo;
    int count = 0;
    bool expanded = true;
    work::WorkItemSummary item;
};

// The lines of one view: each non-empty group's header, then its rows (closed rows only when shown).
QList<MyWorkLine> myWorkLines(const QList<work::WorkItemSummary> &items, const work::WorkDate &today, bool showClosed);

// The same lines on the shared work list: each group's header (Overdue in the error colour; Done
// and cancelled folds its rows), then its rows.
QList<projects::WorkListLine> myWorkListLines(QList<MyWorkLine> lines, const AppLocalizations &l);

class MyWorkScreen final : public QWidget {
    Q_OBJECT
public:
    explicit MyWorkScreen(ProviderContainer &container, QWidget *parent = nullptr);
    ~MyWorkScreen() override;
    // The work list's painted rows, each with its project's key and configuration.
    projects::WorkListView *list() const { return _list; }
    // The keyed lines on screen ("work-my-work-row-" + id, "work-my-work-group-" + group,
    // "work-my-work-status-" + id, "work-my-work-not-sent-" + id), for tests and the trace.
    QList<std::pair<QString, QRect>> visibleKeys() const;
    // What a row says: key, title and status, as drawn ("" for an item not listed).
    QString rowText(const QString &itemId) const;
    MyWorkTab tab() const { return _tab; }
    // The spinner shown while the projects or the items are not read yet.
    bool loading() const;
    void setTab(MyWorkTab tab);
    // The ids of the rows shown, in order (the overlay's previous and next).
    QStringList shownIds() const;
    // Re-reads the clock; regroups when the date changed (also after a clock jump).
    void checkToday();
    // The item card on top changed (empty: closed); its row is the selected one.
    Q_INVOKABLE void overlayItemChanged(const QString &itemId);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void watchSource();
    void refresh();
    void armMidnight();
    // Follows the configuration of every project the rows come from.
    void watchConfigs(const QList<work::WorkItemSummary> &items);
    void configsChanged();
    // The status picker of a row's item, when its project and configuration are known and it
    // is live; else the item opens.
    void pickStatus(const QString &itemId, const QPoint &globalPos);

    ProviderContainer &_container;
    MyWorkTab _tab = MyWorkTab::assigned;
    bool _showClosed = false;
    work::WorkDate _today;
    QList<QPushButton *> _chips;
    projects::WorkListView *_list;
    QHash<QString, QString> _keys;
    QHash<QString, work::ProjectConfig> _configMap;
    QString _traced;
    void traceRows();
    QLabel *_message;
    QWidget *_loading;
    QTimer *_midnight;
    QTimer *_clockCheck;
    QDateTime _armedAt;
    std::unique_ptr<work::WorkRowsWatch<work::Project>> _projects;
    std::unique_ptr<work::WorkItemsWatch> _items;
    QHash<QString, std::shared_ptr<work::WorkProjectConfigController>> _configs;
    std::vector<ProviderSubscription> _subs;
    std::shared_ptr<work::WorkNotSentController> _notSent;
    QMetaObject::Connection _notSentChanged;
};

}  // namespace vantery::work_hub
