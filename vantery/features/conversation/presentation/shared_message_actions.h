#pragma once

// The message actions the conversation screen and the thread panel share: reactions, the
// composer's reply, edit and typing, forwarding, and a work item made from a message.

#include <QtCore/QPointer>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/agents/presentation/agent_request_flow.h"
#include "vantery/features/conversations/presentation/forward_action.h"
#include "vantery/features/emoji/presentation/emoji_picker.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/features/messages/presentation/timeline/message_list.h"
#include "vantery/features/work/application/work_chat_actions.h"

namespace vantery {

// `controllerOf` and `membersOf` are asked when an action runs, so they follow the screen's
// current controller and members.
template <typename Screen, typename ControllerOf, typename MembersOf>
void addSharedMessageActions(timeline::MessageActions &actions, QPointer<Screen> self, ProviderContainer *container,
                             ControllerOf controllerOf, MembersOf membersOf) {
    actions.onReact = [self, controllerOf](const Message &m, const QString &emoji) {
        if (self) timeline::guarded(self.data(), controllerOf(*self)->toggleReaction(m.id, emoji));
    };
    actions.onPickReaction = [self, container, controllerOf](const Message &m) {
        if (!self) return;
        const QString id = m.id;
        openEmojiPicker(self, *container, true, [self, id, controllerOf](std::optional<QString> pick) {
            if (self && pick) timeline::guarded(self.data(), controllerOf(*self)->toggleReaction(id, *pick));
        });
    };
    actions.onType = [self](const QString &text) {
        if (self && self->composer()) self->composer()->typeFromTimeline(text);
    };
    actions.onEscape = [self] {
        if (self && self->composer()) self->composer()->focusField();
    };
    actions.onQuote = [self](const Message &m) {
        if (self && self->composer()) self->composer()->startReply(m);
    };
    actions.onEdit = [self](const Message &m) {
        if (self && self->composer()) self->composer()->startEdit(m);
    };
    // A message becomes a work item through the work screens' dialog.
    actions.onCreateWorkItem = [self, container, membersOf](const Message &m) {
        if (!self) return;
        if (const std::shared_ptr<work::WorkChatActions> work = container->read(work::workChatActionsProvider))
            work->createItemFromMessage(self, m, membersOf(*self));
    };
    actions.onAgentThreadToItems = [self, container](const Message &m) {
        if (!self) return;
        auto asking = agents::runAgentRequest(QPointer<QWidget>(self.data()), container, agents::AgentRequestKind::threadToItems,
                                              agents::AgentRequestContext::thread(m.conversationId, m.id));
        Q_UNUSED(asking);
    };
    actions.onForward = [self, container, membersOf](const Message &m) {
        if (!self) return;
        auto forwarding = conversations::forwardMessageFrom(self, container, m, membersOf(*self));
        Q_UNUSED(forwarding);
    };
}

}  // namespace vantery
