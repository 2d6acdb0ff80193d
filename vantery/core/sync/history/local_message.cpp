/*
 * Turns a stored messages row into the chat's Message record, field by field: plain columns are
 * copied, times converted from microseconds, and JSON columns parsed into their own types. The
 * steps at the end depend on fields filled before them.
 */
#include "vantery/core/sync/history/local_message.h"

#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/models/time/timestamps.h"

namespace vantery::sync {

Message messageFromRow(const local_db::MessageRow &row) {
    Message m;
    m.id = row.id;
    m.conversationId = row.conversationId;
    m.senderId = row.senderId;
    m.kind = parseMessageKind(row.kind);
    m.body = row.body;
    m.code = row.code;
    m.codeLanguage = row.codeLanguage;
    // The amounts for body and code are added into one figure; a message without code adds 0.
    m.bodyCut = cutAtServiceLimit(m.body) + (m.code ? cutAtServiceLimit(*m.code) : 0);
    m.parentId = row.parentId;
    m.replyToId = row.replyToId;
    m.fileId = row.fileId;
    m.callSessionId = row.callSessionId;
    m.editedAt = local_db::fromMicrosOrNull(row.editedAt);
    m.deletedAt = local_db::fromMicrosOrNull(row.deletedAt);
    m.createdAt = local_db::fromMicros(row.createdAt);
    // The raw microseconds stay beside createdAt because MessageCursor orders by this unit.
    m.createdAtMicros = row.createdAt;
    m.mentionedUserIds = row.mentionIds;
    m.replyCount = row.replyCount;
    m.replyUserIds = row.replyUserIds;
    m.lastReplyAt = local_db::fromMicrosOrNull(row.lastReplyAt);
    m.broadcastOfId = row.broadcastOfId;
    m.broadcastRootId = row.broadcastRootId;
    // Every stored column reaches the record: a missing one silently drops a GIF, a link card or an
    // event line from what the screen shows.
    m.forwardedFromId = row.forwardedFromId;
    m.forwardedWorkItemId = row.forwardedWorkItemId;
    m.viaAgent = row.viaAgent;
    if (row.workRefs) {
        // The JSON goes through text to become a work::Json. The last argument turns parse
        // exceptions off, so bad text does not throw here.
        m.workRefs = work::WorkRef::listFrom(work::Json::parse(row.workRefs->dump(), nullptr, false));
    }
    m.linkPreviews = LinkPreview::listFrom(local_db::toQtJson(row.linkPreviews));
    m.event = ChannelEvent::fromJson(local_db::toQtJson(row.event));
    m.gif = MessageGif::fromJson(local_db::toQtJson(row.gif));
    m.photos = MessagePhoto::listFrom(local_db::toQtJson(row.files));
    m.agentSessionId = row.agentSessionId;
    m.agentSessionLabel = row.agentSessionLabel;
    m.appId = row.appId;
    // Parsed with m.appId, so the app id has to be assigned first.
    m.card = MessageCard::fromJson(local_db::toQtJson(row.card), m.appId, row.cardBytes);
    m.cardState = CardState::fromJson(local_db::toQtJson(row.cardState));
    // Takes the whole record, so it comes after the sender and event are filled in.
    drawnAsItsSendersWithoutItsEvent(m);
    return m;
}

}  // namespace vantery::sync
