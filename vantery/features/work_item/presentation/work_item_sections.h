#pragma once

// The registry of an item's sections and actions. The sections of the detail body are filled
// in by their own screens; the actions menu of the header takes its rows from here.

#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>
#include <memory>

#include "vantery/core/providers/provider.h"
#include "vantery/features/work_item/application/item_actions.h"

class QWidget;

namespace vantery {
class ProviderContainer;
}

namespace vantery::work {

// One row of the item's actions menu.
struct WorkItemAction {
    QString id;  // the action's name: "copyKey", …
    ItemAction action;
    QString label;
    std::function<void()> run;
    bool needsConnection = true;
    bool destructive = false;
    bool enabled = true;
};

class WorkItemSections {
public:
    virtual ~WorkItemSections() = default;
    // The item's actions that this build can run, in menu order. `context` is the widget the
    // menu belongs to (toasts show there); `onClose` closes the item's view.
    virtual QList<WorkItemAction> actions(ProviderContainer &container, QWidget *context,
                                          const ItemSectionContext &item, bool hasChildren,
                                          std::function<void()> onClose) const = 0;
};

// Copying the key and the link run here; the other actions open their dialogs.
class C4WorkItemSections final : public WorkItemSections {
public:
    QList<WorkItemAction> actions(ProviderContainer &container, QWidget *context, const ItemSectionContext &item,
                                  bool hasChildren, std::function<void()> onClose) const override;
};

// The item's web link: "<base>/work/<key>?org=<org>", or "/work/items/<id>" without a key.
QString itemLink(const ItemSectionContext &item, const std::optional<QString> &orgId);

extern const Provider<std::shared_ptr<WorkItemSections>> workItemSectionsProvider;

}  // namespace vantery::work
