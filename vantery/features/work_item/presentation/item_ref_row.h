#pragma once

// A row of another item inside an item's screen (its epic, its parent): key, title and status,
// opening the item when clicked. An item the user cannot read shows a lock with "Deleted" or
// "No access"; while it loads the row keeps its height, empty.

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/providers/provider_container.h"

class QLabel;
class QToolButton;

namespace vantery::work {

class WorkProjectController;
class WorkProjectConfigController;
template <class T>
class WorkTablesWatch;

// Under 480 the status shows as a dot with its name as tooltip, else as its name.
inline bool itemRefRowIsCompact(int width) { return width < 480; }

class ItemRefRow final : public QWidget {
    Q_OBJECT
public:
    // `label` gives the row's accessible name from the item's key and title, or none.
    ItemRefRow(ProviderContainer &container, QString itemId,
               std::function<QString(const QString &key, const QString &title)> label, QWidget *parent = nullptr);
    ~ItemRefRow() override;
    bool isUnavailable() const;
    QToolButton *button() const { return _button; }
    QToolButton *unavailable() const { return _unavailable; }

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void watchProject(const QString &projectId);
    void refresh();

    ProviderContainer &_container;
    QString _itemId;
    std::function<QString(const QString &, const QString &)> _label;
    std::unique_ptr<WorkTablesWatch<std::optional<WorkItem>>> _itemWatch;
    std::unique_ptr<WorkTablesWatch<WorkItemPresence>> _presenceWatch;
    std::shared_ptr<WorkProjectController> _project;
    std::shared_ptr<WorkProjectConfigController> _config;
    std::vector<ProviderSubscription> _subs;
    QMetaObject::Connection _projectChanged, _configChanged;
    QString _projectId;
    QToolButton *_button = nullptr;
    QToolButton *_unavailable = nullptr;
};

}  // namespace vantery::work
