#pragma once

// Picking a field's value and the required-fields dialog of a status move, shared by the item
// screen, the board and the list: every surface that moves an item through its workflow asks
// for the fields the move needs the same way.

#include <QtCore/QSet>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/models/work/work_query.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work_item/application/item_fields.h"
#include "vantery/features/work_item/presentation/item_pickers.h"

class QWidget;

namespace vantery::work {

// What the pickers offer and the value texts name, as they stand now.
struct ItemFieldChoices {
    QHash<QString, MemberProfile> members;
    std::optional<QSet<QString>> channelMemberIds;  // none until the channel's members are read
    QList<Sprint> sprints;
    QList<Release> releases;
    QList<WorkItemSummary> epics;
    // Where the assignee picker reads the user, their agents and the channel from.
    ProviderContainer *container = nullptr;
};

// The assignee picker's people for an item of `channelId`: the organisation's members, the user,
// their assignable agents (none for a guest or outside the channel) and whether people outside
// the channel may be added (never by a guest, nor to a private, archived or unlisted channel).
AssigneePickerInput assigneePickerInput(ProviderContainer &container, const QString &channelId,
                                        const std::optional<QSet<QString>> &inChannel, bool guest, bool mayAdd = true);


// The value texts' lookups; it points to the project and configuration, which must outlive it.
ItemValueContext itemValueContext(const Project *project, const ProjectConfig *config, const ItemFieldChoices &choices);

// The field's picker; `done` gets none when dismissed. `addToChannel` offers people outside the
// project's channel (picked as `ItemAddMember`).
void pickItemFieldValue(QWidget *context, const WorkItemView &view, const ItemFieldChoices &choices,
                        const ItemField &field, const std::optional<ItemValue> &current, bool addToChannel,
                        std::function<void(std::optional<ItemPick>)> done);

// The item as a move outside the item screen sees it: its access from the signed-in user's role.
WorkItemView workItemViewFor(ProviderContainer &container, const WorkItemSummary &item, const Project &project,
                             const ProjectConfig &config);

// The fields a move to `status` needs (the transition's required names): one row per field
// that maps to one, "Move" enabled once the workflow allows the move with what was entered.
// `done` gets the patch of the entered values, none when cancelled.
void showItemRequiredFields(QWidget *context, ProviderContainer &container, const WorkItemView &view,
                            const WorkflowStatus &status, const QStringList &names,
                            std::function<void(std::optional<WorkRow>)> done);

}  // namespace vantery::work
