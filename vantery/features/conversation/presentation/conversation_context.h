#pragma once

// What the timeline of a conversation or a thread knows about the viewer and the conversation,
// built by the screen at each drawing.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/messages/presentation/body/message_body_layout.h"

namespace vantery {

struct ConversationContext {
    QString myId;
    QHash<QString, MemberProfile> members;
    bool offline = false;
    bool isAdmin = false;
    bool canWrite = true;
    bool inThread = false;
    QSet<QString> broadcastReplyIds;
    std::optional<QString> channelName;
    bool canPin = false;
    bool isDm = false;
    bool canCreateWorkItem = false;
    bool canAskAgentThreadToItems = false;
    QSet<QString> agentThreadsAsked;  // thread roots whose request is being sent
    // The organisation's apps by id, with their names as supplied: app senders and mentions.
    QHash<QString, QString> apps;

    MessageListContext body() const {
        MessageListContext c;
        c.viewerId = myId;
        c.members = members;
        c.offline = offline;
        c.isAdmin = isAdmin;
        c.canWrite = canWrite;
        c.canCreateWorkItem = canCreateWorkItem;
        c.canAskAgentThreadToItems = canAskAgentThreadToItems;
        c.agentThreadsAsked = agentThreadsAsked;
        c.inThread = inThread;
        c.broadcastReplyIds = broadcastReplyIds;
        c.channelName = channelName;
        c.canPin = canPin;
        c.isDm = isDm;
        c.apps = apps;
        return c;
    }
    bool operator==(const ConversationContext &other) const {
        if (myId != other.myId || offline != other.offline || isAdmin != other.isAdmin || canWrite != other.canWrite ||
            inThread != other.inThread || broadcastReplyIds != other.broadcastReplyIds ||
            channelName != other.channelName || canPin != other.canPin || isDm != other.isDm ||
            apps != other.apps || canAskAgentThreadToItems != other.canAskAgentThreadToItems ||
            agentThreadsAsked != other.agentThreadsAsked || members.size() != other.members.size()) {
            return false;
        }
        for (auto it = members.begin(); it != members.end(); ++it) {
            auto theirs = other.members.find(it.key());
            if (theirs == other.members.end() || theirs->displayName != it->displayName ||
                theirs->avatarKey != it->avatarKey || theirs->role != it->role) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace vantery
