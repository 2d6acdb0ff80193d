#pragma once

// The dialogs of the item's actions menu: change type and convert, move to another project,
// create a linked item, share to the channel, delete. Each is modal, may be dismissed at any
// time, and answers true when its action was carried out. Those that need the server keep
// their submit button in the needs-connection wrapper.

#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_satellites.h"
#include "vantery/features/work_item/application/item_actions.h"

class QComboBox;
class QDialog;
class QWidget;

namespace vantery {
class ProviderContainer;
}

namespace vantery::work {

class WorkItemRepository;

using ItemActionDone = std::function<void(bool)>;

// The name of a channel the user is in, "" when not found or unnamed.
QString workChannelName(ProviderContainer &container, const QString &conversationId);

// A type dropdown ("item-action-type") and a status dropdown ("item-action-status", entries
// "item-action-status-" + id); a status `allowed` refuses is dimmed and cannot be chosen.
QComboBox *actionTypeField(const QList<WorkItemType> &types, const std::optional<WorkItemType> &shown,
                           std::function<void(const WorkItemType &)> changed, QWidget *parent);
QComboBox *actionStatusField(const QList<WorkflowStatus> &statuses, const std::optional<WorkflowStatus> &shown,
                             std::function<void(const WorkflowStatus &)> changed,
                             const std::function<bool(const WorkflowStatus &)> &allowed, QWidget *parent);

enum class ChangeTypeMode { changeType, toSubtask, toStandard };

// What the change type dialog offers and sends, derived again from its choices on every build.
struct TypeChangePlan {
    QList<WorkItemType> types;
    std::optional<WorkItemType> type;
    bool sameWorkflow = true;
    QList<WorkflowStatus> statuses;  // empty when the workflow stays
    std::optional<WorkflowStatus> status;
    std::optional<QString> statusId;  // what is sent
    bool canSubmit = false;
};
TypeChangePlan planTypeChange(const ItemSectionContext &item, ChangeTypeMode mode,
                              const std::optional<WorkItemType> &chosenType,
                              const std::optional<WorkflowStatus> &chosenStatus, bool hasParent);

// The body of a shared item: the trimmed note, a blank line and the key; the key alone
// without a note.
QString shareItemBody(const QString &key, const QString &note);

enum class CreateLinkedOutcome { linked, notLinked };
// Creates the item, waits at most `wait` for its number, then links it by `reading`.
QCoro::Task<CreateLinkedOutcome> createLinkedItem(std::shared_ptr<WorkItemRepository> repository, QString currentId,
                                                  WorkItemDraft draft, WorkLinkReading reading,
                                                  std::chrono::milliseconds wait = std::chrono::seconds(30));

QDialog *showChangeTypeDialog(QWidget *context, ProviderContainer &container, const ItemSectionContext &item,
                              ChangeTypeMode mode, ItemActionDone done);
QDialog *showMoveItemDialog(QWidget *context, ProviderContainer &container, const ItemSectionContext &item,
                            ItemActionDone done);
QDialog *showCreateLinkedDialog(QWidget *context, ProviderContainer &container, const ItemSectionContext &item,
                                ItemActionDone done);
QDialog *showShareItemDialog(QWidget *context, ProviderContainer &container, const ItemSectionContext &item,
                             ItemActionDone done);
QDialog *showDeleteItemDialog(QWidget *context, ProviderContainer &container, const ItemSectionContext &item,
                              ItemActionDone done);

}  // namespace vantery::work
