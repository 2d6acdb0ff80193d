#pragma once

// The work notification switches of the notifications settings: push first, then inbox, one
// switch per group (feedback only where the organisation has feedback items). Offline the
// block says "Needs a connection"; a failed save moves the switch back with a toast.

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work_hub/domain/work_notify_prefs.h"

class QCheckBox;
class QVBoxLayout;

namespace vantery::work_hub {

class WorkNotifyPrefsController;

class WorkNotifyToggles final : public QWidget {
    Q_OBJECT
public:
    // `anchor` wraps a row in the settings anchor of the given id (search scrolls to it).
    using Anchor = std::function<QWidget *(const QString &id, QWidget *row)>;
    WorkNotifyToggles(ProviderContainer &container, Anchor anchor, QWidget *parent = nullptr);
    ~WorkNotifyToggles() override;
    QCheckBox *toggle(WorkNotifyGroup group, WorkNotifyChannel channel) const;

private:
    void rebuild();

    ProviderContainer &_container;
    Anchor _anchor;
    QVBoxLayout *_column;
    QWidget *_content = nullptr;
    std::shared_ptr<WorkNotifyPrefsController> _controller;
    std::vector<ProviderSubscription> _subs;
    QMetaObject::Connection _prefsChanged;
    QMetaObject::Connection _feedbackChanged;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::work_hub
