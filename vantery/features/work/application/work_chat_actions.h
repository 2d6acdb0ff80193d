#pragma once

// How the chat timeline turns a message into work without depending on the work screens: the
// message menu asks this hook, which the work item screens bind.

#include <QtCore/QHash>
#include <QtCore/QString>
#include <memory>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/provider.h"

class QWidget;

namespace vantery::work {

class WorkChatActions {
public:
    virtual ~WorkChatActions() = default;
    // The "Create work item" dialog for the message; `members` name its sender.
    virtual void createItemFromMessage(QWidget *context, const Message &message,
                                       const QHash<QString, MemberProfile> &members) = 0;
    // Posts a reply of an item's thread into the project's channel `channelName`.
    virtual void shareCommentToChannel(QWidget *context, const Message &reply, const QString &channelName) = 0;
};

// Unbound (tests of the chat screens), the menu's work actions do nothing.
extern const Provider<std::shared_ptr<WorkChatActions>> workChatActionsProvider;

}  // namespace vantery::work
