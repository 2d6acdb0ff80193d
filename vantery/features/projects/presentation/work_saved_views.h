#pragma once

// The saved views of one project view: the menu that applies them and saves, updates,
// renames, deletes and resets, over the view's state. Saved views are written online only;
// a view saved here shows its name until the pull brings it into the local list.

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/work_view.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"

class QMenu;
class QWidget;

namespace vantery::projects {

class WorkSavedViews final : public QObject {
    Q_OBJECT
public:
    // An empty project id: the organisation-wide views. Menu entries are keyed `keyPrefix` + "-view-" + id, "-save-view", "-update-view",
    // "-rename-view", "-delete-view" and "-reset-view"; dialogs and toasts open over `owner`.
    WorkSavedViews(ProviderContainer &container, QString projectId, std::shared_ptr<work::WorkViewController> viewState,
                   QString keyPrefix, QWidget *owner);
    ~WorkSavedViews() override;

    // The linked view's name, empty when no view is linked.
    QString linkedName() const;
    void fillMenu(QMenu *menu);
    void apply(const work::SavedFilter &view);
    void reset();
    // Saves the view's filter and layout under `name` (over `existing` when given) and links
    // the view to it; offline nothing is sent.
    void save(const QString &name, bool shared, const std::optional<work::SavedFilter> &existing = std::nullopt);
    void update(const work::SavedFilter &view);
    void remove(const QString &id);

Q_SIGNALS:
    // The linked view or its name changed.
    void changed();
    // A saved view or the default replaced the filter: a search field shows its text again.
    void applied();

private:
    void askSave();
    void askRename(const work::SavedFilter &view);
    void askName(bool rename, const QString &initialName, bool initialShared,
                 std::function<void(const QString &, bool)> done);
    void write(work::SavedFilter filter, bool link);
    std::optional<QString> linkedId() const { return _viewState->state().savedViewId; }
    bool isGuest() const;

    ProviderContainer &_container;
    QString _orgId;
    std::optional<QString> _projectId;  // none for the organisation-wide search
    std::shared_ptr<work::WorkViewController> _viewState;
    QString _prefix;
    QPointer<QWidget> _owner;
    std::shared_ptr<work::WorkListController<work::SavedFilter>> _saved;
    QMetaObject::Connection _savedChanged;
    // Views saved here, by id, until the pull brings them into the local list.
    QHash<QString, QString> _savedHere;
    std::vector<ProviderSubscription> _subs;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::projects
