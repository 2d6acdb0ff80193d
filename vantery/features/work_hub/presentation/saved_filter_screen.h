#pragma once

// The Work area's item results of an organisation-wide filter (one painted list, or a painted
// table, over the device copy in the chosen sort, then the server's pages) and the saved
// filter's own page at "/work/filters/<id>".

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/work_filter.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include <QtCore/QSet>
#include "vantery/core/models/work/work_query.h"
#include "vantery/core/models/work/work_sort.h"
#include <QCoroTask>
#include "vantery/core/models/work/work_view.h"
#include "vantery/core/providers/provider_container.h"

class QComboBox;
class QLabel;
class QListView;
class QMenu;
class QToolButton;
class QPushButton;
class QStandardItemModel;

namespace vantery {
class NeedsConnection;
class ShellAppBar;
}
namespace vantery::work {
class WorkItemsWatch;
}
namespace vantery::work_transfer {
class WorkSavedFilterExportButton;
}

namespace vantery::projects {
class WorkListView;
}
namespace vantery::work_hub {

class WorkHubItemTable;

class WorkHubItemResults final : public QWidget {
    Q_OBJECT
public:
    WorkHubItemResults(ProviderContainer &container, QWidget *parent = nullptr);
    ~WorkHubItemResults() override;
    void setFilter(const work::WorkFilter &filter);
    const work::WorkFilter &filter() const { return _filter; }
    // A new sort starts the server part over; a page asked for the old one is dropped.
    void setSort(const work::WorkSort &sort);
    const work::WorkSort &sort() const { return _sort; }
    void setTable(bool table);
    bool table() const { return _table; }
    projects::WorkListView *list() const { return _list; }
    // The failed page's error view ("work-results-error"), while there is one.
    QWidget *serverError() const { return _serverError; }
    WorkHubItemTable *itemTable() const { return _tableView; }
    // The server items the device lacks, in the server's order.
    QList<work::WorkItemSummary> serverOnly() const;
    int count() const;
    // The device's items, latest change first (what an export of the results writes).
    QList<work::WorkItemSummary> deviceItems() const;
    // The next server page of 50; a page for an earlier filter is dropped when it lands.
    void loadServerPage();
    static constexpr int kServerPage = 50;
    static constexpr int kKeyColumn = 84;
    // Where server pages come from: the work item repository's query unless replaced.
    using ServerPages = std::function<QCoro::Task<work::WorkQueryPage>(work::WorkFilter, std::optional<QString>, int,
                                                                       work::WorkSort)>;
    void setServerPages(ServerPages pages) { _pages = std::move(pages); }

Q_SIGNALS:
    // The user chose another sort (a table header).
    void sortChosen(const work::WorkSort &sort);

private:
    void refill();
    // The shown rows for the trace; `tries` more times while the list has no place yet.
    void traceRows(int tries);
    work::WorkSortContext sortContext() const;
    ProviderContainer &_container;
    QLabel *_count;
    projects::WorkListView *_list;
    WorkHubItemTable *_tableView;
    work::WorkSort _sort{{work::WorkSortKey{QStringLiteral("updated_at"), true}}};
    bool _table = false;
    ServerPages _pages;
    QHash<QString, MemberProfile> _members;
    // The configurations of the projects the rows show, followed once each is asked for.
    void followConfigs(const QList<work::WorkItemSummary> &items);
    QHash<QString, work::ProjectConfig> _configs;
    QSet<QString> _configsFollowed;
    QSet<QString> _notSent;
    bool _refilling = false;
    // The last server page's failure, shown with a retry in place of the server button.
    QWidget *_serverError = nullptr;
    QLabel *_none;
    std::unique_ptr<work::WorkItemsWatch> _watch;
    work::WorkFilter _filter;
    QList<work::WorkItemSummary> _server;
    std::optional<QString> _cursor;
    bool _serverStarted = false;
    bool _serverDone = false;
    bool _serverBusy = false;
    int _generation = 0;
    QPushButton *_more;
    NeedsConnection *_moreGuard;
    std::vector<ProviderSubscription> _subs;
    QHash<QString, QString> _keys;
    QString _traced;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Writes a saved filter online (WorkNeedsConnection offline, nothing sent), then asks for a
// work pull without waiting for it; the stored filter as the backend gives it back.
QCoro::Task<work::SavedFilter> writeSavedFilter(ProviderContainer *container, work::SavedFilter filter);

class SavedFilterScreen final : public QWidget {
    Q_OBJECT
public:
    // `back` goes back when there is a page to go back to; false otherwise.
    SavedFilterScreen(ProviderContainer &container, QString id, std::function<void(QString)> go,
                      std::function<bool()> back, QWidget *parent = nullptr);
    ~SavedFilterScreen() override;
    // The menu as it opens now: "Open in search" for an organisation's filter; rename and
    // delete for the owner on a wide window, disabled offline.
    QMenu *buildMenu();
    void openInSearch();
    void edit();
    void rename();
    // Asks first; deleting goes back, or to the search when there is no page to go back to.
    void confirmRemove();
    void remove();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    bool ownFilter() const;
    // Writes the changed filter online, then asks for a work pull; `done` is the toast.
    void write(const work::SavedFilter &next, const QString &done);
    ProviderContainer &_container;
    QString _id;
    std::function<void(QString)> _go;
    std::function<bool()> _back;
    std::optional<work::SavedFilter> _filter;
    bool _loaded = false;
    bool _busy = false;
    // Back when there is a page to go back to, else the search section.
    void leave();
    bool wentBack();
    ShellAppBar *_bar;
    QLabel *_facts;
    QToolButton *_edit;
    NeedsConnection *_editGuard;
    QToolButton *_menuButton;
    work_transfer::WorkSavedFilterExportButton *_export;
    QToolButton *_layout;
    std::optional<work::WorkSort> _chosenSort;
    std::optional<bool> _chosenTable;
    WorkHubItemResults *_results;
    QLabel *_missing;
    std::vector<ProviderSubscription> _subs;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::work_hub
