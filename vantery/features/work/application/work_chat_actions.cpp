/*
 * Gives the provider a null default, so a reader must check for null before calling the hook.
 */
#include "vantery/features/work/application/work_chat_actions.h"

#include "vantery/core/providers/provider_container.h"

namespace vantery::work {

const Provider<std::shared_ptr<WorkChatActions>> workChatActionsProvider(
    QStringLiteral("workChatActionsProvider"), [](Ref &) -> std::shared_ptr<WorkChatActions> { return nullptr; });

}  // namespace vantery::work
