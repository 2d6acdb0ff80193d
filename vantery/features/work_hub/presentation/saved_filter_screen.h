#pragma once

// The Work area's item results of an organisation-wide filter (one painted list over the device
// copy, the latest change first) and the saved filter's own page at "/work/filters/<id>".

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/work_filter.h"
#include "vantery/core/models/work/work_view.h"
#include "vantery/core/providers/provider_container.h"

class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;

namespace vantery {
class NeedsConnection;
}
namespace vantery::work {
class WorkItemsWatch;
}

namespace vantery::work_hub {

class WorkHubItemResults final : public QWidget {
    Q_OBJECT
public:
    WorkHubItemResults(ProviderContainer &container, QWidget *parent = nullptr);
    ~WorkHubItemResults() override;
    void setFilter(const work::WorkFilter &filter);
    QListView *list() const { return _list; }
    int count() const;
    // The next server page of 50; a page for an earlier filter is dropped when it lands.
    void loadServerPage();
    static constexpr int kServerPage = 50;

private:
    void refill();
    ProviderContainer &_container;
    QLabel *_count;
    QListView *_list;
    QStandardItemModel *_model;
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

class SavedFilterScreen final : public QWidget {
    Q_OBJECT
public:
    // `back` goes back when there is a page to go back to; false otherwise.
    SavedFilterScreen(ProviderContainer &container, QString id, std::function<void(QString)> go,
                      std::function<bool()> back, QWidget *parent = nullptr);
    ~SavedFilterScreen() override;
    void remove();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    ProviderContainer &_container;
    QString _id;
    std::function<void(QString)> _go;
    std::function<bool()> _back;
    std::optional<work::SavedFilter> _filter;
    bool _loaded = false;
    bool _busy = false;
    QLabel *_title;
    QLabel *_facts;
    QPushButton *_delete;
    NeedsConnection *_deleteGuard;
    WorkHubItemResults *_results;
    QLabel *_missing;
    std::vector<ProviderSubscription> _subs;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::work_hub
