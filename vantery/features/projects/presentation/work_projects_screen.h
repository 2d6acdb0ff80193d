#pragma once

// The first Work screen: one painted list of the organisation's live projects (key, channel,
// template). A row opens the channel at its last tab, else its first project tab.

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work/data/project_repository.h"

class QListView;
class QLabel;
class QStandardItemModel;

namespace vantery::projects {

class WorkProjectsScreen final : public QWidget {
    Q_OBJECT
public:
    WorkProjectsScreen(ProviderContainer &container, std::function<void(QString)> go, QWidget *parent = nullptr);
    QListView *list() const { return _list; }
    // Where a project's row leads.
    static QString locationOf(ProviderContainer &container, const work::Project &project);

private:
    void refresh();

    ProviderContainer &_container;
    std::function<void(QString)> _go;
    QListView *_list;
    QLabel *_empty;
    QStandardItemModel *_model;
    std::unique_ptr<work::WorkRowsWatch<work::Project>> _projects;
    std::vector<ProviderSubscription> _subs;
    QList<work::Project> _rows;
};

}  // namespace vantery::projects
