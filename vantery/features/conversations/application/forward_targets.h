#pragma once

// The conversations a message can be forwarded to, from the conversation list.

#include <QtCore/QHash>
#include <QtCore/QList>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/conversations/domain/conversation.h"
#include "vantery/features/messages/application/composer/forward_target.h"

namespace vantery {
class AppFormats;
}

namespace vantery::conversations {

// The channels the user is in, then the direct conversations, each in list order; never an
// archived conversation or a channel the user has not joined. None while the list is not loaded.
QList<composer::ForwardTarget> forwardTargets(const AppFormats &formats, const ConversationListData *data,
                                              const QHash<QString, MemberProfile> &members,
                                              const QString &currentUserId);

}  // namespace vantery::conversations
