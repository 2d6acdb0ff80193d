#pragma once

// The Work area's search: a field for a key or words; empty (or punctuation only) it shows the
// start page with the user's saved filters, else the items and initiatives that match, device
// hits first and the server's merged in, in one painted list.

#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "vantery/core/models/work/work_view.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work/data/work_search.h"
#include "vantery/features/work_hub/domain/initiative_rules.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStandardItemModel;

namespace vantery {
class NeedsConnection;
class SearchResultsView;
class SearchProgress;
}

namespace vantery::work {
class WorkViewController;
}
namespace vantery::projects {
class WorkViewBar;
}

namespace vantery::work_hub {

class WorkSearchScreen final : public QWidget {
    Q_OBJECT
public:
    WorkSearchScreen(ProviderContainer &container, std::function<void(QString)> go, QWidget *parent = nullptr);
    ~WorkSearchScreen() override;
    WorkSearchMode mode() const;
    void setText(const QString &text);
    // A saved filter's conditions on the search (filter mode); none goes back to the text.
    void apply(const std::optional<work::SavedFilter> &saved);
    SearchResultsView *results() const { return _results; }
    // Opens the filter builder on the current filter; its result goes on the search.
    void buildFilter();
    // Names a built filter and saves it (online), then shows it as saved.
    void saveFilter();
    QListView *start() const { return _start; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void restart();
    std::shared_ptr<work::WorkViewController> view() const;
    void makeBar();
    void followView(const work::WorkViewState &state);
    void storeFilter(const work::SavedFilter &next);
    void rebuild();
    void rebuildStart();
    ProviderContainer &_container;
    std::function<void(QString)> _go;
    std::optional<QString> _orgId;
    QString _text;
    QHBoxLayout *_barRow;
    projects::WorkViewBar *_bar = nullptr;
    QLineEdit *_field = nullptr;
    QLabel *_prompt;
    SearchProgress *_progress;
    QListView *_start;
    QStandardItemModel *_startModel;
    SearchResultsView *_results;
    class WorkHubItemResults *_items;
    QWidget *_filterBar;
    QLabel *_filterName;
    class QToolButton *_layout;
    QPushButton *_export;
    QPushButton *_save;
    NeedsConnection *_saveGuard;
    bool _table = false;
    std::optional<work::SavedFilter> _applied;
    // A saved filter just applied or saved here, named before the local list holds it.
    std::optional<work::SavedFilter> _named;
    QList<work::SavedFilter> _saved;
    QList<work::WorkSearchHit> _hits;
    bool _done = true;
    bool _failed = false;
    int _generation = 0;
    QString _traced;
    QString _tracedStart;
    std::vector<ProviderSubscription> _subs;
    std::vector<ProviderSubscription> _savedSubs;
};

}  // namespace vantery::work_hub
