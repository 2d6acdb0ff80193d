/*
 * Turns the loaded conversation list into forward targets, channels before DMs, resolving each
 * title from the member profiles.
 */
#include "vantery/features/conversations/application/forward_targets.h"

#include "vantery/features/conversations/domain/row_rules.h"

namespace vantery::conversations {

QList<composer::ForwardTarget> forwardTargets(const AppFormats &formats, const ConversationListData *data,
                                              const QHash<QString, MemberProfile> &members,
                                              const QString &currentUserId) {
    QList<composer::ForwardTarget> out;
    if (!data) return out;
    // Both loops go through this one lambda, so the archived check and title rule apply equally to
    // channels and DMs; joinable channels are not visited.
    auto add = [&](const ConversationSummary &s) {
        if (s.conversation.isArchived) return;
        out.append(composer::ForwardTarget{
            s.id(), conversationTitle(formats, s.conversation, s.participantIds, members, currentUserId),
            !s.conversation.isDm(), s.conversation.isPrivate});
    };
    for (const ConversationSummary &s : data->channels) add(s);
    for (const ConversationSummary &s : data->dms) add(s);
    return out;
}

}  // namespace vantery::conversations
