#pragma once

// The forward action of a message, as a conversation or thread view offers it: the targets from
// the conversation list, the backend call, a prompt pull and the confirmation.

#include <QCoroTask>
#include <QtCore/QHash>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/orgs/org_models.h"

class QWidget;

namespace vantery {
class ProviderContainer;
}

namespace vantery::conversations {

QCoro::Task<void> forwardMessageFrom(QWidget *context, ProviderContainer *container, Message message,
                                     QHash<QString, MemberProfile> members);

}  // namespace vantery::conversations
