// The chat procedures: sending, polls, edits, deletes, read marks, thread follow and
// conversation pins, with the refusals the outbox handlers map.

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QUuid>

#include "tests/support/stand_in_backend/channel_rules.h"
#include "tests/support/stand_in_backend/rest.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/table_rules.h"
#include "tests/support/stand_in_backend/work_rules.h"

namespace vantery::test {

namespace {

// Answers the chat procedures against an in-memory World: registerChatRpcs ties a procedure name
// and its parameter names to a handler, and the handler reads its parameters from the RpcCall,
// checks sight, membership and input, then reads or changes World rows. A refusal leaves as a
// thrown PgError carrying an HTTP status, an SQLSTATE and a message, so a handler returns a value
// when the call succeeded. Sends, polls, forwards and shared comments all end in storeMessage,
// which inserts the row and keeps the thread and conversation fields in step. Read positions,
// thread follows and conversation pins are rows per user, written through upsertState. Handlers
// that need a conversation to post in get it from memberConversation first, because storeMessage
// does not check membership itself.
PgError notFound(const QString &message) { return PgError(404, QStringLiteral("P0002"), message); }
// 42501 is PostgreSQL's insufficient_privilege. This answer admits that the thing exists, so the
// handlers use it once sight of the row is settled, and notFound before that.
PgError refused(const QString &message) { return PgError(403, QStringLiteral("42501"), message); }

// Looks the conversation up without asking whether the caller may see it. Callers settle that
// beforehand: memberConversation through canSeeConversation, editMessage and setMessagePin by
// first requiring a readable message of that conversation.
QJsonObject conversationOf(RpcCall &call, const QString &id) {
    const auto c = call.world.row(QStringLiteral("conversations"), id);
    if (!c) {
        throw notFound(QStringLiteral("conversation not found"));
    }
    return *c;
}

// Refuses writes in an organisation whose read_only flag is true. An organisation without a row,
// or a row without the flag, passes, since toBool() of an absent value is false.
void checkWritable(RpcCall &call, const QString &orgId) {
    const auto org = call.world.row(QStringLiteral("orgs"), orgId);
    if (org && org->value(QLatin1String("read_only")).toBool()) {
        throw refused(QStringLiteral("org_read_only"));
    }
}

// The conversation of a write by the caller: it must be a member of it.
QJsonObject memberConversation(RpcCall &call, const QString &conversationId) {
    // A conversation out of the caller's sight is answered as one that is not there.
    if (!call.world.canSeeConversation(call.me(), conversationId)) {
        throw notFound(QStringLiteral("conversation not found"));
    }
    const QJsonObject c = conversationOf(call, conversationId);
    // The order decides which answer wins. Someone who sees the conversation but has not joined it
    // hears org_read_only in a read-only organisation, and the membership refusal in a writable
    // one.
    checkWritable(call, c.value(QLatin1String("org_id")).toString());
    if (!call.world.inConversation(call.me(), conversationId)) {
        throw refused(QStringLiteral("not a member of the conversation"));
    }
    return c;
}

// Gives a copy of a message the caller may read; a missing and an unreadable one get the same 404.
// A deleted message still passes as long as canRead allows its tombstone, which is why edit,
// delete, forward and share test deleted_at on their own.
QJsonObject message(RpcCall &call, const QString &id) {
    const auto m = call.world.row(QStringLiteral("messages"), id);
    if (!m || !call.world.canRead(call.me(), QStringLiteral("messages"), *m)) {
        throw notFound(QStringLiteral("message not found"));
    }
    return *m;
}

// A GIF or a file is content of its own: such a message may have no text.
void checkBody(const QJsonValue &body, const QJsonValue &code, int maxLength, bool otherContent = false) {
    // Trimming counts for the emptiness test alone: a body of two spaces with no code is refused
    // here, but the text is stored untrimmed. toString() turns an absent, null or non-string value
    // into an empty string, so these count as no content. otherContent lifts this test and leaves
    // the two length tests in force.
    if (!otherContent && body.toString().trimmed().isEmpty() && code.toString().trimmed().isEmpty()) {
        throw PgError(
            400, QStringLiteral("23514"),
            QStringLiteral("new row for relation \"messages\" violates check constraint \"messages_has_content\""));
    }
    // The size is in UTF-16 code units of the untrimmed text, so an emoji outside the basic plane
    // counts as two. With a limit of 10, ten letters pass and eleven are refused. Body and code
    // are measured separately, each against the full limit.
    if (body.toString().size() > maxLength) {
        throw PgError(
            400, QStringLiteral("23514"),
            QStringLiteral("new row for relation \"messages\" violates check constraint \"messages_body_check\""));
    }
    if (code.toString().size() > maxLength) {
        throw PgError(
            400, QStringLiteral("23514"),
            QStringLiteral("new row for relation \"messages\" violates check constraint \"messages_code_check\""));
    }
}

// Inserts a message of the caller with its mentions; thread and conversation counters follow.
// The service keeps a root message of kind "work_item" for every work item, in its project's
// channel, with the item's id: comments are its replies. Seeded items have none yet; it is made
// when the first comment arrives.
std::optional<QJsonObject> workItemRoot(World &world, const QString &itemId, const QJsonObject &conversation) {
    // The id in hand is the parent_id of a reply for which no message row exists. An empty result
    // means that it names no live work item of this conversation either, and storeMessage then
    // reports a missing parent.
    const auto item = world.row(QStringLiteral("work_items"), itemId);
    if (!item) return std::nullopt;
    // An absent deleted_at and a null one both mean a live item, as seeded rows may leave the
    // field out.
    if (const QJsonValue gone = item->value(QLatin1String("deleted_at")); !gone.isNull() && !gone.isUndefined()) {
        return std::nullopt;
    }
    const auto project = world.row(QStringLiteral("projects"), item->value(QLatin1String("project_id")).toString());
    // The item must belong to the channel the reply is posted in. Otherwise a comment sent in one
    // conversation would create the item's root in another project's conversation.
    if (!project || project->value(QLatin1String("channel_id")) != conversation.value(QLatin1String("id"))) {
        return std::nullopt;
    }
    // The root takes the item's own id, so one parent_id leads both to the thread and to the work
    // item; storeMessage and shareItemComment rely on that. Sender and creation time come from the
    // item, not from the member whose comment caused the insert. The explicit null parent_id is
    // needed too, because the top-level test in storeMessage asks isNull(), which an absent field
    // fails.
    return world.insert(QStringLiteral("messages"),
                        QJsonObject{{QStringLiteral("id"), itemId},
                                    {QStringLiteral("org_id"), conversation.value(QLatin1String("org_id"))},
                                    {QStringLiteral("conversation_id"), conversation.value(QLatin1String("id"))},
                                    {QStringLiteral("sender_id"), item->value(QLatin1String("reporter_id"))},
                                    {QStringLiteral("kind"), QStringLiteral("work_item")},
                                    {QStringLiteral("body"), item->value(QLatin1String("title"))},
                                    {QStringLiteral("parent_id"), QJsonValue::Null},
                                    {QStringLiteral("created_at"), item->value(QLatin1String("created_at"))}});
}

// The work references of a body, as the service attaches them: each key of a project of the
// organisation whose item exists, once, in order of appearance.
QJsonArray bodyWorkRefs(const World &world, const QString &orgId, const QString &body) {
    // A key is 2 to 10 characters, a capital first, then a dash and 1 to 9 digits, standing as a
    // word of its own. "see AB-12." yields AB and 12; "A-1" has too short a key, "xAB-12" has no
    // word boundary before the A, and ten digits leave no boundary after the ninth. Nine digits at
    // most also means that toLongLong cannot overflow. The pattern is static so that it is built
    // once and not per message.
    static const QRegularExpression key(QStringLiteral("\\b([A-Z][A-Z0-9]{1,9})-([0-9]{1,9})\\b"));
    QJsonArray refs;
    QSet<QString> seen;
    // The organisation's current initiative prefix (the newest current one), else "INIT".
    QString initiativePrefix = QStringLiteral("INIT");
    qint64 newest = -1;
    for (const QJsonObject &k : world.rowsHolding(QStringLiteral("project_keys"), QStringLiteral("org_id"), orgId)
                                    .value_or(QList<QJsonObject>{})) {
        // The organisation is compared again here, so the result does not depend on rowsHolding
        // giving exact matches only.
        if (k.value(QLatin1String("kind")).toString() != QLatin1String("initiative") ||
            !k.value(QLatin1String("is_current")).toBool() || k.value(QLatin1String("org_id")).toString() != orgId)
            continue;
        const qint64 at = QDateTime::fromString(k.value(QLatin1String("created_at")).toString(), Qt::ISODateWithMs)
                              .toMSecsSinceEpoch();
        // With >= the later row in the list wins when two current prefixes carry the same time.
        if (at >= newest) {
            newest = at;
            initiativePrefix = k.value(QLatin1String("key")).toString();
        }
    }
    for (auto it = key.globalMatch(body); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString text = m.captured(0);
        // Each key is looked up once, by index, whether it names something or not: a body may
        // name one key thousands of times.
        if (seen.contains(text)) continue;
        // A message names at most so many items; the keys past them stay plain text.
        if (seen.size() >= bounds::kWorkRefsPerMessage) break;
        // Keys that name nothing are counted as well, so the limit bounds the lookups a body can
        // cause and not just the references it ends up with.
        seen.insert(text);
        const qint64 number = m.captured(2).toLongLong();
        // The initiative prefix takes precedence: after this branch the key is not looked up among
        // projects, even if a project has the same one.
        if (m.captured(1) == initiativePrefix) {
            // An initiative's key: a reference without an id, of kind initiative.
            for (qsizetype n = numberedIds(world, QStringLiteral("initiatives"), orgId, number).size(); n > 0; --n) {
                // One reference is added for each initiative with this number. It carries no id,
                // and readableWorkRefs takes that absence as the sign of a reference it need not
                // check.
                refs.append(QJsonObject{{QStringLiteral("k"), m.captured(1)},
                                        {QStringLiteral("n"), number},
                                        {QStringLiteral("t"), QStringLiteral("initiative")}});
            }
            continue;
        }
        const QString projectKey = m.captured(1);
        for (const QJsonObject &project :
             world.rowsHolding(QStringLiteral("projects"), QStringLiteral("key"), projectKey)
                 .value_or(QList<QJsonObject>{})) {
            // Projects of other organisations may use the same key, so a match on the key alone
            // could attach a foreign item. In an organisation where AB is a project, "AB-12" gives
            // a reference with k "AB", n 12 and the item's id.
            if (project.value(QLatin1String("org_id")).toString() != orgId ||
                project.value(QLatin1String("key")).toString() != projectKey)
                continue;
            // Item numbers are looked up within a project, while initiative numbers above are
            // looked up within the organisation. That is why the two calls pass different owner
            // ids.
            for (const QString &itemId : numberedIds(world, QStringLiteral("work_items"),
                                                     project.value(QLatin1String("id")).toString(), number)) {
                refs.append(QJsonObject{
                    {QStringLiteral("k"), projectKey}, {QStringLiteral("n"), number}, {QStringLiteral("id"), itemId}});
            }
        }
    }
    return refs;
}

// The references of a body its sender may read: an item of a project out of their sight is not
// named in a message every member of the conversation reads.
QJsonArray readableWorkRefs(const RpcCall &call, const QJsonArray &refs) {
    QJsonArray kept;
    for (const QJsonValue &ref : refs) {
        // An absent id is kept and a present one has to prove itself. Given an initiative
        // reference without an id and an AB-1 whose item the caller cannot read, the result holds
        // just the initiative. An id that is not a string finds no item and is dropped.
        const QJsonValue id = ref.toObject().value(QLatin1String("id"));
        const auto item = id.isString() ? call.world.row(QStringLiteral("work_items"), id.toString()) : std::nullopt;
        if (!id.isUndefined() && !(item && call.world.canRead(call.me(), QStringLiteral("work_items"), *item)))
            continue;
        kept.append(ref);
    }
    return kept;
}

// The common end of all posting: refusals first, then the message and its mentions, then the
// inbox, thread or conversation fields. Apart from a work item's root made on demand, nothing is
// written before the last refusal, so a new check belongs above the first insert. The caller must
// hand in a conversation that memberConversation has passed; archiving, by contrast, is checked
// here for all of them.
QJsonObject storeMessage(RpcCall &call, const QJsonObject &conversation, QJsonObject row) {
    World &world = call.world;
    const QString me = call.me();
    // A call that names no id gets the column's default, as the service's does.
    if (row.value(QLatin1String("id")).isUndefined() || row.value(QLatin1String("id")).isNull()) {
        row.insert(QStringLiteral("id"), World::newId());
    }
    const QString id = row.value(QLatin1String("id")).toString();
    // An archived channel is read-only: nobody posts there, in threads neither.
    if (conversationArchived(conversation)) {
        throw refused(QStringLiteral("channel_archived"));
    }
    // Repeating a send with the same id ends here with 23505, unique_violation, instead of making
    // a second message, so the sender can tell that the first one arrived.
    if (world.row(QStringLiteral("messages"), id)) {
        throw PgError(409, QStringLiteral("23505"),
                      QStringLiteral("duplicate key value violates unique constraint \"messages_pkey\""),
                      QStringLiteral("Key (id)=(%1) already exists.").arg(id));
    }
    // A null or absent parent_id becomes an empty string, which from here on means a top-level
    // message.
    const QString parentId = row.value(QLatin1String("parent_id")).toString();
    std::optional<QJsonObject> parent;
    if (!parentId.isEmpty()) {
        parent = world.row(QStringLiteral("messages"), parentId);
        // A parent out of the caller's sight is one that is not there.
        if (parent && !world.canRead(me, QStringLiteral("messages"), *parent)) parent.reset();
        // The second lookup tells two empty parents apart: one reset because the caller may not
        // read it, and one with no row at all. Only the latter may become a work item's root.
        // Without it a hidden root that shares its id with an item would be inserted again.
        if (!parent && !world.row(QStringLiteral("messages"), parentId))
            parent = workItemRoot(world, parentId, conversation);
        if (!parent) {
            throw missingReference(QStringLiteral("messages"), QStringLiteral("parent_id"), parentId,
                                   QStringLiteral("messages"));
        }
        // Threads are one level deep and stay within a conversation: a reply to a reply is
        // refused, since the would-be parent has a parent_id of its own.
        if (parent->value(QLatin1String("conversation_id")) != conversation.value(QLatin1String("id")) ||
            !parent->value(QLatin1String("parent_id")).isNull()) {
            throw PgError(400, QStringLiteral("23514"), QStringLiteral("the thread parent is not a top-level message"));
        }
    }
    // A quote is of a message of the same conversation.
    if (const QJsonValue quoted = row.value(QLatin1String("reply_to_id")); quoted.isString()) {
        const auto q = world.row(QStringLiteral("messages"), quoted.toString());
        if (q && !world.canRead(me, QStringLiteral("messages"), *q)) {
            throw missingReference(QStringLiteral("messages"), QStringLiteral("reply_to_id"), quoted.toString(),
                                   QStringLiteral("messages"));
        }
        if (q && q->value(QLatin1String("conversation_id")) != conversation.value(QLatin1String("id"))) {
            throw PgError(400, QStringLiteral("23514"),
                          QStringLiteral("new row for relation \"messages\" violates check constraint "
                                         "\"messages_reply_to_same_conversation\""));
        }
    }
    QJsonArray mentionIds;
    for (const QJsonValue &u : row.value(QLatin1String("mention_ids")).toArray()) {
        // A mentioned user must belong to the organisation, not necessarily to the conversation;
        // the follow step below makes the narrower test. The whole list is checked before the
        // insert, so one bad id refuses the message and leaves no partial mentions. 23503 is
        // foreign_key_violation.
        if (!world.orgMember(u.toString(), conversation.value(QLatin1String("org_id")).toString())) {
            throw PgError(
                409, QStringLiteral("23503"),
                QStringLiteral("insert or update on table \"message_mentions\" violates foreign key constraint "
                               "\"message_mentions_user_id_fkey\""),
                QStringLiteral("Key (user_id)=(%1) is not present in table \"profiles\".").arg(u.toString()));
        }
        mentionIds.append(u);
    }
    // One time serves the whole send: the message's created_at, the root's last_reply_at, the
    // sender's last_read_at and the conversation's last_message_at. As they are equal, the
    // sender's own reply does not lie after their read position.
    const QString now = World::timestampText(world.stamp());
    // These fields are set from the conversation and the call, over anything already in the row,
    // so a handler cannot post under another sender or into another organisation by what it puts
    // there. mention_ids is likewise replaced by the checked list.
    row.insert(QStringLiteral("org_id"), conversation.value(QLatin1String("org_id")));
    row.insert(QStringLiteral("conversation_id"), conversation.value(QLatin1String("id")));
    row.insert(QStringLiteral("sender_id"), me);
    row.insert(QStringLiteral("created_at"), now);
    row.insert(QStringLiteral("mention_ids"), mentionIds);
    // Columns the handler did not give are stored as null, so readers of the row find them
    // present. A value that was given, explicit nulls included, is left alone.
    for (const char *k : {"edited_at", "deleted_at", "deleted_by", "last_reply_at", "broadcast_of_id", "file_id",
                          "reply_to_id", "code", "code_language", "card", "card_state", "gif", "link_previews"}) {
        if (!row.contains(QLatin1String(k))) {
            row.insert(QLatin1String(k), QJsonValue::Null);
        }
    }
    if (!row.contains(QLatin1String("parent_id"))) {
        // Null and absent differ here: the parent test above and threadRoot accept a root only if
        // parent_id isNull(), which is false for an absent field. Without this line nobody could
        // reply to the new message.
        row.insert(QStringLiteral("parent_id"), QJsonValue::Null);
    }
    // A new message starts without replies; both fields are changed later, on the parent, by the
    // replies themselves.
    row.insert(QStringLiteral("reply_count"), 0);
    row.insert(QStringLiteral("reply_user_ids"), QJsonArray{});
    const QJsonObject stored = world.insert(QStringLiteral("messages"), row);
    for (const QJsonValue &u : mentionIds) {
        world.insert(QStringLiteral("message_mentions"),
                     QJsonObject{{QStringLiteral("message_id"), id}, {QStringLiteral("user_id"), u}});
    }
    if (parent && parent->value(QLatin1String("kind")).toString() == QLatin1String("work_item")) {
        // A member mentioned in an item's comment gets a "mentioned" entry in the work inbox,
        // naming the comment (read once the thread shows it).
        if (const auto item = world.row(QStringLiteral("work_items"), parentId)) {
            for (const QJsonValue &u : mentionIds) {
                // Mentioning yourself makes no inbox entry.
                if (u.toString() == me) continue;
                writeWorkInbox(world, *item, u.toString(), QStringLiteral("mentioned"), me,
                               QJsonObject{{QStringLiteral("message_id"), id}});
            }
        }
    }
    if (parent) {
        // The count and the repliers start from the copy of the parent read above. A root with
        // reply_count 2 becomes 3, and a missing count reads as 0, so the first comment on a fresh
        // work item root gives 1. The sender is added to reply_user_ids once, however often they
        // reply.
        QJsonArray repliers = parent->value(QLatin1String("reply_user_ids")).toArray();
        if (!repliers.contains(QJsonValue(me))) {
            repliers.append(me);
        }
        world.update(
            QStringLiteral("messages"), parentId,
            QJsonObject{{QStringLiteral("reply_count"), parent->value(QLatin1String("reply_count")).toInt() + 1},
                        {QStringLiteral("last_reply_at"), now},
                        {QStringLiteral("reply_user_ids"), repliers}});
        const QJsonObject key{{QStringLiteral("root_id"), parentId}, {QStringLiteral("user_id"), me}};
        // Replying makes the sender a follower only if they have no state for this thread. An
        // existing row, such as one left by a manual unfollow, is not touched.
        if (!world.findRow(QStringLiteral("thread_user_state"), key)) {
            QJsonObject state = key;
            state.insert(QStringLiteral("following"), true);
            state.insert(QStringLiteral("follow_source"), QStringLiteral("replied"));
            state.insert(QStringLiteral("opted_out"), false);
            state.insert(QStringLiteral("last_read_at"), now);
            world.insert(QStringLiteral("thread_user_state"), state);
        }
        // The root's author and the members the reply mentions or quotes follow the thread too,
        // unless they already have a state of it (an unfollow or an opt-out stays).
        const QString conversationId = conversation.value(QLatin1String("id")).toString();
        // Skips an empty id (a root without a sender), the caller, whose state is handled above,
        // and people outside the conversation, who could not read the thread. The null
        // last_read_at means that these followers have read nothing of it yet, unlike the sender,
        // who starts at the present time.
        auto follow = [&](const QString &userId, const QString &source) {
            if (userId.isEmpty() || userId == me || !world.inConversation(userId, conversationId)) return;
            const QJsonObject theirs{{QStringLiteral("root_id"), parentId}, {QStringLiteral("user_id"), userId}};
            if (world.findRow(QStringLiteral("thread_user_state"), theirs)) return;
            QJsonObject state = theirs;
            state.insert(QStringLiteral("following"), true);
            state.insert(QStringLiteral("follow_source"), source);
            state.insert(QStringLiteral("opted_out"), false);
            state.insert(QStringLiteral("last_read_at"), QJsonValue::Null);
            world.insert(QStringLiteral("thread_user_state"), state);
        };
        // The order sets follow_source, because the first call that creates a row wins. A root
        // author who is also mentioned is recorded as "author", and someone both mentioned and
        // quoted as "mentioned".
        follow(parent->value(QLatin1String("sender_id")).toString(), QStringLiteral("author"));
        for (const QJsonValue &u : mentionIds) follow(u.toString(), QStringLiteral("mentioned"));
        if (const auto quoted = world.row(QStringLiteral("messages"), row.value(QLatin1String("reply_to_id")).toString())) {
            follow(quoted->value(QLatin1String("sender_id")).toString(), QStringLiteral("quoted"));
        }
    } else {
        // Replies do not move last_message_at; top-level messages do, and so does the channel copy
        // of a reply, which has no parent_id.
        world.update(QStringLiteral("conversations"), conversation.value(QLatin1String("id")).toString(),
                     QJsonObject{{QStringLiteral("last_message_at"), now}});
    }
    // Reads the row back after all updates and shapes it with messageRow, so the answer shows what
    // the World holds and not the row as it was handed in.
    return messageRow(world, *world.row(QStringLiteral("messages"), id));
}

// One file of a send. alt is null when no usable description was given, and for a file named
// through p_file_id.
struct AttachedFile {
    QString fileId;
    QJsonValue alt;
};

// The files a send names (p_files, else p_file_id); each must be an uploaded file of the caller
// shared in this conversation.
QList<AttachedFile> attachedFiles(RpcCall &call, const QJsonObject &conversation) {
    QList<AttachedFile> out;
    // An array in p_files takes precedence, and p_file_id is then not looked at. With neither the
    // list is empty, which sendMessage takes as a message without files.
    const QJsonValue list = call.param(QStringLiteral("p_files"));
    if (list.isArray()) {
        for (const QJsonValue &v : list.toArray()) {
            const QJsonObject f = v.toObject();
            if (!f.value(QLatin1String("file_id")).isString()) {
                throw PgError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid"));
            }
            const QJsonValue alt = f.value(QLatin1String("alt"));
            // A description of blanks alone becomes null; any other is kept as typed, outer spaces
            // included.
            out.append(AttachedFile{f.value(QLatin1String("file_id")).toString(),
                                    alt.isString() && !alt.toString().trimmed().isEmpty() ? alt : QJsonValue()});
        }
        // The empty array has to be refused here: sendMessage counts the mere presence of p_files
        // as content and lets the body be empty, so an empty list would otherwise store a message
        // with nothing in it. Ten files pass, eleven do not.
        if (out.isEmpty() || out.size() > 10) {
            throw PgError(400, QStringLiteral("22023"), QStringLiteral("a message carries 1 to 10 photos"));
        }
    } else if (call.param(QStringLiteral("p_file_id")).isString()) {
        out.append(AttachedFile{call.text(QStringLiteral("p_file_id")), QJsonValue()});
    }
    // The files are all checked before sendMessage stores anything, so one bad file refuses the
    // whole message. For a single file the order is existence, ownership, conversation and status:
    // somebody else's unfinished upload is answered with file_not_owned, not file_not_ready.
    for (const AttachedFile &a : out) {
        const auto file = call.world.row(QStringLiteral("files"), a.fileId);
        if (!file) {
            throw PgError(409, QStringLiteral("23503"),
                          QStringLiteral("insert or update on table \"messages\" violates foreign key constraint "
                                         "\"messages_file_id_fkey\""));
        }
        if (file->value(QLatin1String("uploaded_by")).toString() != call.me()) {
            throw refused(QStringLiteral("file_not_owned"));
        }
        if (file->value(QLatin1String("conversation_id")) != conversation.value(QLatin1String("id"))) {
            throw PgError(400, QStringLiteral("23514"), QStringLiteral("file_other_conversation"));
        }
        if (file->value(QLatin1String("status")).toString() != QLatin1String("ready")) {
            throw PgError(400, QStringLiteral("22023"), QStringLiteral("file_not_ready"));
        }
    }
    return out;
}

// Runs the checks, builds the row and leaves the insert to storeMessage. Files, the recent GIF and
// the channel copy come after it because they need a message that was accepted.
QJsonValue sendMessage(RpcCall &call, const ChatSettings &settings) {
    const QJsonObject conversation = memberConversation(call, call.text(QStringLiteral("p_conversation_id")));
    // A GIF or a named file waives the need for text. This looks at the parameters' types alone;
    // whether the files exist and may be used is settled by attachedFiles further down.
    checkBody(call.param(QStringLiteral("p_body")), call.param(QStringLiteral("p_code")), settings.maxBodyLength,
              call.param(QStringLiteral("p_gif")).isObject() || call.param(QStringLiteral("p_file_id")).isString() ||
                  call.param(QStringLiteral("p_files")).isArray());
    QJsonObject row{{QStringLiteral("id"), call.param(QStringLiteral("p_id"))},
                    {QStringLiteral("kind"), QStringLiteral("text")},
                    {QStringLiteral("body"), call.param(QStringLiteral("p_body"))}};
    // The column name is the parameter name without its "p_". A parameter that was not sent is
    // left out and becomes null in storeMessage.
    for (const char *p : {"parent_id", "reply_to_id", "code", "code_language", "gif"}) {
        const QJsonValue v = call.param(QStringLiteral("p_") + QLatin1String(p));
        if (!v.isUndefined()) {
            row.insert(QLatin1String(p), v);
        }
    }
    // The links the composer kept become the cards the preview function gives for them.
    if (const QJsonValue links = call.param(QStringLiteral("p_link_previews")); !links.isUndefined()) {
        row.insert(QStringLiteral("link_previews"), storedLinkPreviews(links));
    }
    // Anything but an array becomes an empty list. The ids are unchecked at this point;
    // storeMessage verifies them and writes its own list over this one.
    row.insert(QStringLiteral("mention_ids"), call.param(QStringLiteral("p_mentions")).toArray());
    // The references are worked out from the body on this side, not taken from the client, and cut
    // down to what the sender may read. A send without any leaves work_refs out, whereas an edit
    // always writes it.
    if (const QJsonArray refs =
            readableWorkRefs(call, bodyWorkRefs(call.world, conversation.value(QLatin1String("org_id")).toString(),
                                                call.text(QStringLiteral("p_body"))));
        !refs.isEmpty())
        row.insert(QStringLiteral("work_refs"), refs);
    // storeMessage would make up an id for a missing one. A send must bring its own, since a
    // repeat can be recognised as a duplicate only if both attempts carry the same id.
    if (!call.param(QStringLiteral("p_id")).isString()) {
        throw PgError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid"));
    }
    const QString broadcastId = call.text(QStringLiteral("p_broadcast_id"));
    // A broadcast is the channel copy of a thread reply, so it makes no sense without a parent.
    // Refusing it here keeps the reply from being stored first.
    if (!broadcastId.isEmpty() && call.text(QStringLiteral("p_parent_id")).isEmpty()) {
        throw PgError(400, QStringLiteral("23514"), QStringLiteral("broadcast_not_allowed"));
    }
    const QList<AttachedFile> attached = attachedFiles(call, conversation);
    if (!attached.isEmpty()) {
        // file_id holds the first file even when there are several, so code that knows about a
        // single file still finds one, and editMessage can tell a media message by this field.
        row.insert(QStringLiteral("file_id"), attached.first().fileId);
    }
    QJsonObject stored = storeMessage(call, conversation, row);
    // Rows in message_files are made for p_files alone. A send through p_file_id is fully
    // described by the message's file_id.
    if (!attached.isEmpty() && call.param(QStringLiteral("p_files")).isArray()) {
        const QString id = stored.value(QLatin1String("id")).toString();
        QJsonArray files;
        // Positions start at 0 and follow the order of p_files: three photos get 0, 1 and 2. The
        // same values go into the table and into the answer, so the client sees the order that was
        // stored.
        for (qsizetype i = 0; i < attached.size(); ++i) {
            call.world.insert(QStringLiteral("message_files"),
                              QJsonObject{{QStringLiteral("message_id"), id},
                                          {QStringLiteral("file_id"), attached[i].fileId},
                                          {QStringLiteral("alt_text"), attached[i].alt},
                                          {QStringLiteral("position"), double(i)}});
            files.append(QJsonObject{{QStringLiteral("id"), attached[i].fileId},
                                     {QStringLiteral("alt"), attached[i].alt},
                                     {QStringLiteral("position"), double(i)}});
        }
        // The message is read again now that its file rows exist, and the file list is then put
        // into this answer.
        stored = messageRow(call.world, *call.world.row(QStringLiteral("messages"), id));
        stored.insert(QStringLiteral("files"), files);
    }
    // Comes after the store, so that a refused send does not change the caller's recent GIFs.
    if (const QJsonValue gif = call.param(QStringLiteral("p_gif")); gif.isObject()) {
        rememberRecentGif(call.world, call.me(), gif.toObject());
    }
    // The copy goes through storeMessage with its own id and no parent_id, which makes it a
    // top-level message that moves last_message_at. It carries no mentions, so nobody is recorded
    // as mentioned twice. broadcast_of_id names the reply and broadcast_root_id the thread. The
    // caller gets the reply back, not the copy.
    if (!broadcastId.isEmpty()) {
        // The channel copy of a thread reply.
        QJsonObject copy{{QStringLiteral("id"), broadcastId},
                         {QStringLiteral("kind"), QStringLiteral("thread_broadcast")},
                         {QStringLiteral("body"), call.param(QStringLiteral("p_body"))},
                         {QStringLiteral("broadcast_of_id"), stored.value(QLatin1String("id"))},
                         {QStringLiteral("broadcast_root_id"), call.param(QStringLiteral("p_parent_id"))}};
        storeMessage(call, conversation, copy);
    }
    return stored;
}

// Checks what is particular to polls, then posts an ordinary text message whose card holds the
// poll. Unlike send_message it does not insist on an id: storeMessage supplies one if p_id is
// missing.
QJsonValue createPoll(RpcCall &call) {
    const QJsonObject conversation = memberConversation(call, call.text(QStringLiteral("p_conversation_id")));
    // Guests may be members of the conversation, so passing memberConversation is not enough; the
    // role in the organisation decides.
    if (call.world.orgRole(call.me(), conversation.value(QLatin1String("org_id")).toString()) ==
        QLatin1String("guest")) {
        throw refused(QStringLiteral("guests_cannot_create_polls"));
    }
    const QJsonValue closesAt = call.param(QStringLiteral("p_closes_at"));
    // The closing time must lie strictly in the future. Text that cannot be parsed counts as 0 and
    // is refused by the same comparison, and a time equal to the present is refused too. Without a
    // string here the poll has no closing time to check.
    if (closesAt.isString() && World::parseTimestamp(closesAt.toString()).value_or(0) <= call.world.nowMicros()) {
        throw PgError(400, QStringLiteral("22023"), QStringLiteral("poll_invalid"), QStringLiteral("closes_at"));
    }
    if (call.param(QStringLiteral("p_anonymous")).toBool()) {
        int members = 0;
        for (const QJsonObject &m : call.world.rows(QStringLiteral("conversation_members"))) {
            members += m.value(QLatin1String("conversation_id")) == conversation.value(QLatin1String("id")) ? 1 : 0;
        }
        // With two members, a voter could tell the other's vote from the totals, so an anonymous
        // poll needs at least three. The count covers all members of the conversation, the caller
        // among them.
        if (members < 3) {
            throw PgError(400, QStringLiteral("22023"), QStringLiteral("poll_anonymous_small"));
        }
    }
    const QJsonObject card = standInPollCard(call);
    QJsonObject row{{QStringLiteral("id"), call.param(QStringLiteral("p_id"))},
                    {QStringLiteral("kind"), QStringLiteral("text")},
                    // Read where cards are not shown (previews, notifications, search).
                    {QStringLiteral("body"), QStringLiteral("📊 Poll: ") + call.text(QStringLiteral("p_question"))},
                    {QStringLiteral("card"), card},
                    {QStringLiteral("card_state"), QJsonObject{}}};
    return storeMessage(call, conversation, row);
}

// Replaces the content of a message; it is not a patch. Sight comes first, then the organisation's
// write lock, the sender, the archive state and finally the content, so a message out of sight is
// not hinted at by a later refusal.
QJsonValue editMessage(RpcCall &call, const ChatSettings &settings) {
    const QJsonObject m = message(call, call.text(QStringLiteral("p_message_id")));
    checkWritable(call, m.value(QLatin1String("org_id")).toString());
    if (m.value(QLatin1String("sender_id")).toString() != call.me() || m.value(QLatin1String("deleted_at")).isString()) {
        throw refused(QStringLiteral("not the sender of the message"));
    }
    if (conversationArchived(conversationOf(call, m.value(QLatin1String("conversation_id")).toString()))) {
        throw refused(QStringLiteral("channel_archived"));
    }
    // A message with a GIF or file may be edited down to no text, as it still has content. The
    // stored message decides this, since an edit cannot add media.
    const bool media = m.value(QLatin1String("gif")).isObject() || !m.value(QLatin1String("file_id")).toString().isEmpty();
    checkBody(call.param(QStringLiteral("p_body")), call.param(QStringLiteral("p_code")), settings.maxBodyLength, media);
    const QJsonValue code = call.param(QStringLiteral("p_code"));
    // All these fields are written whatever the call sent: leaving out p_code removes the code,
    // and without code the language goes as well. work_refs is written even when empty, so editing
    // "AB-12" out of a body also removes its reference.
    call.world.update(
        QStringLiteral("messages"), m.value(QLatin1String("id")).toString(),
        QJsonObject{
            {QStringLiteral("body"), call.param(QStringLiteral("p_body"))},
            {QStringLiteral("work_refs"),
             readableWorkRefs(call, bodyWorkRefs(call.world, m.value(QLatin1String("org_id")).toString(),
                                                 call.text(QStringLiteral("p_body"))))},
            {QStringLiteral("code"), code.isUndefined() ? QJsonValue() : code},
            {QStringLiteral("code_language"),
             code.isString() ? call.param(QStringLiteral("p_code_language")) : QJsonValue()},
            {QStringLiteral("link_previews"), storedLinkPreviews(call.param(QStringLiteral("p_link_previews")))},
            {QStringLiteral("edited_at"), World::timestampText(call.world.stamp())}});
    // The answer is an array with one row, where send_message gives the bare object. The row is
    // read back after the update.
    return QJsonArray{
        messageRow(call.world, *call.world.row(QStringLiteral("messages"), m.value(QLatin1String("id")).toString()))};
}

// Allowed to the sender and to owners and admins of the organisation. The row itself survives, so
// it can still be found and its replies keep their root.
QJsonValue deleteMessage(RpcCall &call) {
    const QJsonObject m = message(call, call.text(QStringLiteral("p_message_id")));
    const QString orgId = m.value(QLatin1String("org_id")).toString();
    checkWritable(call, orgId);
    const QString role = call.world.orgRole(call.me(), orgId);
    if (m.value(QLatin1String("sender_id")).toString() != call.me() && role != QLatin1String("owner") &&
        role != QLatin1String("admin")) {
        throw refused(QStringLiteral("not allowed to delete the message"));
    }
    // A repeated delete succeeds without doing anything. If it went on, it would lower the
    // parent's reply_count a second time and replace the first deleted_at and deleted_by.
    if (m.value(QLatin1String("deleted_at")).isString()) {
        return QJsonValue::Null;  // deleted already
    }
    const QString id = m.value(QLatin1String("id")).toString();
    const QString parentId = m.value(QLatin1String("parent_id")).toString();
    // A tombstone: the row stays (with its thread's replies, which are other people's
    // messages), its content goes, and so do the pin and reactions on it.
    call.world.update(QStringLiteral("messages"), id,
                      QJsonObject{{QStringLiteral("deleted_at"), World::timestampText(call.world.stamp())},
                                  {QStringLiteral("deleted_by"), call.me()},
                                  {QStringLiteral("body"), QString()},
                                  {QStringLiteral("code"), QJsonValue::Null},
                                  {QStringLiteral("code_language"), QJsonValue::Null},
                                  {QStringLiteral("gif"), QJsonValue::Null},
                                  {QStringLiteral("card"), QJsonValue::Null},
                                  {QStringLiteral("link_previews"), QJsonValue::Null}});
    for (const char *table : {"message_pins", "reactions"}) {
        // The ids are gathered first and removed afterwards, so the table does not change while it
        // is being walked.
        QStringList gone;
        for (const QJsonObject &r : call.world.rows(QLatin1String(table))) {
            if (r.value(QLatin1String("message_id")).toString() == id) {
                gone << r.value(QLatin1String("id")).toString();
            }
        }
        for (const QString &rowId : gone) {
            call.world.remove(QLatin1String(table), rowId);
        }
    }
    // A top-level message has an empty parentId, which finds no row, so this applies to replies. A
    // parent with 3 replies goes to 2, and the floor keeps a parent whose seeded count is already
    // 0 from going negative.
    if (const auto parent = call.world.row(QStringLiteral("messages"), parentId)) {
        call.world.update(QStringLiteral("messages"), parentId,
                          QJsonObject{{QStringLiteral("reply_count"),
                                       std::max(0, parent->value(QLatin1String("reply_count")).toInt() - 1)}});
    }
    return QJsonValue::Null;
}

// Upserts one row of a per-user state table and returns it.
QJsonObject upsertState(World &world, const QString &table, const QJsonObject &key, const QJsonObject &values) {
    // The key fields find the row, and the update then goes by its id with the values alone. The
    // key must therefore identify a single row, such as one user in one conversation.
    if (const auto existing = world.findRow(table, key)) {
        return world.update(table, existing->value(QLatin1String("id")).toString(), values);
    }
    QJsonObject row = key;
    // Key and values become one row here. If both named the same field, the value would win.
    for (auto it = values.begin(); it != values.end(); ++it) {
        row.insert(it.key(), it.value());
    }
    return world.insert(table, row);
}

// Compares the parsed times but returns one of the texts as it was given. Absent or unparsable
// times count as 0, so any valid candidate beats an empty position. On a tie the candidate is
// returned, and markAllThreadsRead relies on that.
QString laterOf(const QJsonValue &current, const QString &candidate) {
    const qint64 a = World::parseTimestamp(current.toString()).value_or(0);
    const qint64 b = World::parseTimestamp(candidate).value_or(0);
    return a > b ? current.toString() : candidate;
}

// Moves a read position forward to `message` (never back) and gives the position kept.
QString advanceReadPosition(World &world, const QString &table, const QJsonObject &key, const QJsonObject &message) {
    const auto existing = world.findRow(table, key);
    // With a position of 10:05, marking a message from 10:00 keeps 10:05, and one from 10:10 moves
    // it to 10:10. Without a state row yet, the message's own time is taken.
    const QString readAt = laterOf(existing ? existing->value(QLatin1String("last_read_at")) : QJsonValue(),
                                   message.value(QLatin1String("created_at")).toString());
    upsertState(world, table, key,
                QJsonObject{{QStringLiteral("last_read_at"), readAt},
                            {QStringLiteral("last_read_message_id"), message.value(QLatin1String("id"))}});
    return readAt;
}

// Membership is asked for first, and someone outside gets a 404 here, not the 403 of
// memberConversation. The answer is the position kept, which may be later than the message named.
QJsonValue markRead(RpcCall &call) {
    const QString conversationId = call.text(QStringLiteral("p_conversation_id"));
    if (!call.world.inConversation(call.me(), conversationId)) {
        throw notFound(QStringLiteral("not a member of the conversation"));
    }
    const auto m = call.world.row(QStringLiteral("messages"), call.text(QStringLiteral("p_message_id")));
    // A message the caller cannot read is answered as one that is not there.
    if (!m || !call.world.canRead(call.me(), QStringLiteral("messages"), *m)) {
        throw notFound(QStringLiteral("message not found"));
    }
    // The position is a time within one conversation, so a message from elsewhere would move it to
    // a moment that means nothing there.
    if (m->value(QLatin1String("conversation_id")).toString() != conversationId) {
        throw PgError(400, QStringLiteral("23514"), QStringLiteral("the message is not in the conversation"));
    }
    return advanceReadPosition(
        call.world, QStringLiteral("conversation_user_state"),
        QJsonObject{{QStringLiteral("conversation_id"), conversationId}, {QStringLiteral("user_id"), call.me()}}, *m);
}

// Finds the top message of a thread for the handlers that keep a thread state. The id of a reply
// is answered like a missing or unreadable message, so state rows are keyed by the root alone.
QJsonObject threadRoot(RpcCall &call) {
    const auto root = call.world.row(QStringLiteral("messages"), call.text(QStringLiteral("p_root_id")));
    if (!root || !root->value(QLatin1String("parent_id")).isNull() ||
        !call.world.canRead(call.me(), QStringLiteral("messages"), *root)) {
        throw notFound(QStringLiteral("thread not found"));
    }
    return *root;
}

// Like markRead, but the position belongs to the pair of thread root and user in
// thread_user_state, the table in which storeMessage records followers. The root is checked before
// the message, so a bad root id is the refusal reported when both are wrong.
QJsonValue markThreadRead(RpcCall &call) {
    const QJsonObject root = threadRoot(call);
    const auto m = call.world.row(QStringLiteral("messages"), call.text(QStringLiteral("p_message_id")));
    if (!m || !call.world.canRead(call.me(), QStringLiteral("messages"), *m)) {
        throw notFound(QStringLiteral("message not found"));
    }
    return advanceReadPosition(call.world, QStringLiteral("thread_user_state"),
                               QJsonObject{{QStringLiteral("root_id"), root.value(QLatin1String("id"))},
                                           {QStringLiteral("user_id"), call.me()}},
                               *m);
}

// An explicit choice. Unfollowing leaves a row with opted_out set, and because storeMessage skips
// users who already have a row, later replies or mentions do not bring them back. An absent
// p_following reads as false and so unfollows.
QJsonValue setThreadFollow(RpcCall &call) {
    const QJsonObject root = threadRoot(call);
    const bool following = call.param(QStringLiteral("p_following")).toBool();
    const QJsonObject key{{QStringLiteral("root_id"), root.value(QLatin1String("id"))},
                          {QStringLiteral("user_id"), call.me()}};
    return upsertState(call.world, QStringLiteral("thread_user_state"), key,
                       QJsonObject{{QStringLiteral("following"), following},
                                   {QStringLiteral("follow_source"), QStringLiteral("manual")},
                                   {QStringLiteral("opted_out"), !following}});
}

QJsonValue markAllThreadsRead(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    call.roleIn(orgId);
    const QJsonValue upto = call.param(QStringLiteral("p_upto"));
    // Without p_upto the present time is used, taken once so that all threads get the same
    // position.
    const QString readAt = upto.isString() ? upto.toString() : World::timestampText(call.world.stamp());
    int count = 0;
    for (const QJsonObject &s : call.world.rows(QStringLiteral("thread_user_state"))) {
        if (s.value(QLatin1String("user_id")).toString() == call.me() &&
            s.value(QLatin1String("org_id")).toString() == orgId &&
            laterOf(s.value(QLatin1String("last_read_at")), readAt) == readAt &&
            s.value(QLatin1String("last_read_at")).toString() != readAt) {
            call.world.update(QStringLiteral("thread_user_state"), s.value(QLatin1String("id")).toString(),
                              QJsonObject{{QStringLiteral("last_read_at"), readAt}});
            ++count;
        }
    }
    return count;
}

// A string rank pins the conversation at that place or moves it there; anything else takes the pin
// off and is never held up by the limit.
QJsonValue setConversationPin(RpcCall &call, const ChatSettings &settings) {
    const QString conversationId = call.text(QStringLiteral("p_conversation_id"));
    if (!call.world.inConversation(call.me(), conversationId)) {
        throw notFound(QStringLiteral("no conversation state for the user"));
    }
    const QJsonValue rank = call.param(QStringLiteral("p_rank"));
    if (rank.isString()) {
        int pinned = 0;
        // The conversation itself is left out of the count, so a pinned one can be moved while the
        // user is at the limit. With a limit of 5, four others pinned let this one through and
        // five others refuse it.
        for (const QJsonObject &s : call.world.rows(QStringLiteral("conversation_user_state"))) {
            pinned += s.value(QLatin1String("user_id")).toString() == call.me() &&
                              s.value(QLatin1String("conversation_id")).toString() != conversationId &&
                              s.value(QLatin1String("pin_rank")).isString()
                          ? 1
                          : 0;
        }
        if (pinned >= settings.pinLimit) {
            throw PgError(400, QStringLiteral("23514"), QStringLiteral("pin_limit"),
                          QStringLiteral("at most %1 pinned conversations").arg(settings.pinLimit));
        }
    }
    const QJsonObject key{{QStringLiteral("conversation_id"), conversationId}, {QStringLiteral("user_id"), call.me()}};
    // Writes pin_rank alone, as the same row also holds the read position and pins_seen_at of this
    // user.
    return upsertState(call.world, QStringLiteral("conversation_user_state"), key,
                       QJsonObject{{QStringLiteral("pin_rank"), rank.isString() ? rank : QJsonValue()}});
}

// Pins: one row per message, at most 100 per conversation; under the "managers" policy only
// channel managers and organisation admins pin.
QJsonValue setMessagePin(RpcCall &call) {
    const QString messageId = call.text(QStringLiteral("p_message_id"));
    const auto m = call.world.row(QStringLiteral("messages"), messageId);
    // Missing, unreadable and deleted messages share one answer, and it differs from notFound:
    // status 400 with P0001, the code of an exception raised inside a PostgreSQL function.
    if (!m || !call.world.canRead(call.me(), QStringLiteral("messages"), *m) ||
        m->value(QLatin1String("deleted_at")).isString()) {
        throw PgError(400, QStringLiteral("P0001"), QStringLiteral("message_not_found"));
    }
    const QString conversationId = m->value(QLatin1String("conversation_id")).toString();
    const QJsonObject c = conversationOf(call, conversationId);
    const QString orgId = c.value(QLatin1String("org_id")).toString();
    // Stands before the branch on p_pinned, so taking a pin off is subject to the same check as
    // setting one.
    checkMessagePin(call.world, call.me(), *m);
    const auto existing =
        call.world.findRow(QStringLiteral("message_pins"), {{QStringLiteral("message_id"), messageId}});
    // Unpinning a message that has no pin succeeds as well, so repeating the call does no harm.
    if (!call.param(QStringLiteral("p_pinned")).toBool()) {
        if (existing) {
            call.world.remove(QStringLiteral("message_pins"), existing->value(QLatin1String("id")).toString());
        }
        return QJsonObject{{QStringLiteral("pinned"), false}};
    }
    // Pinning again returns the first pin's time and author unchanged. It comes before
    // checkPinRoom, so a full conversation does not refuse a message that is already pinned, and
    // it keeps to one row per message. This answer has no count field.
    if (existing) {
        return QJsonObject{{QStringLiteral("pinned"), true},
                           {QStringLiteral("pinned_at"), existing->value(QLatin1String("pinned_at"))},
                           {QStringLiteral("pinned_by"), existing->value(QLatin1String("pinned_by"))}};
    }
    // Counted before the insert, hence the + 1 in the answer: with 4 pins before, the client gets
    // 5.
    const int count = checkPinRoom(call.world, conversationId);
    const QJsonObject pin = call.world.insert(
        QStringLiteral("message_pins"),
        QJsonObject{{QStringLiteral("message_id"), messageId},
                    {QStringLiteral("org_id"), orgId},
                    {QStringLiteral("conversation_id"), conversationId},
                    {QStringLiteral("pinned_by"), call.me()},
                    {QStringLiteral("pinned_by_app"), QJsonValue::Null},
                    {QStringLiteral("pinned_at"), World::timestampText(call.world.stamp())}});
    return QJsonObject{{QStringLiteral("pinned"), true},
                       {QStringLiteral("pinned_at"), pin.value(QLatin1String("pinned_at"))},
                       {QStringLiteral("pinned_by"), call.me()},
                       {QStringLiteral("count"), count + 1}};
}

QJsonValue setChannelPinPolicy(RpcCall &call) {
    const QString conversationId = call.text(QStringLiteral("p_conversation_id"));
    const QJsonObject c = memberConversation(call, conversationId);
    const QString policy = call.text(QStringLiteral("p_policy"));
    // Gets the caller's standing in the channel and the policy asked for, before anything is
    // written, so the update below is reached once both are accepted.
    checkChannelPinPolicy(channelActor(call.world, c, call.me()), policy);
    call.world.update(QStringLiteral("conversations"), conversationId,
                      QJsonObject{{QStringLiteral("pin_policy"), policy}});
    return QJsonValue::Null;
}

QJsonValue markPinsSeen(RpcCall &call) {
    const QString conversationId = call.text(QStringLiteral("p_conversation_id"));
    if (!call.world.inConversation(call.me(), conversationId)) {
        throw notFound(QStringLiteral("no conversation state for the user"));
    }
    // The text stored is also the answer, so the client can hold exactly the moment the World has
    // and compare later pins against it.
    const QString now = World::timestampText(call.world.stamp());
    const QJsonObject key{{QStringLiteral("conversation_id"), conversationId}, {QStringLiteral("user_id"), call.me()}};
    upsertState(call.world, QStringLiteral("conversation_user_state"), key,
                QJsonObject{{QStringLiteral("pins_seen_at"), now}});
    return now;
}

// A copy of a message in another conversation, with an optional note sent after it.
QJsonValue forwardMessage(RpcCall &call) {
    const QJsonObject source = message(call, call.text(QStringLiteral("p_message_id")));
    // The tombstone of a deleted message can still be found, but its content is gone, so it is
    // answered as missing and not forwarded as an empty message.
    if (source.value(QLatin1String("deleted_at")).isString()) {
        throw notFound(QStringLiteral("message not found"));
    }
    const QJsonObject conversation = memberConversation(call, call.text(QStringLiteral("p_conversation_id")));
    // A null parent counts as none, so a client may always send the parameter; a real one is
    // refused.
    if (!call.param(QStringLiteral("p_parent_id")).isNull() && !call.param(QStringLiteral("p_parent_id")).isUndefined()) {
        throw PgError(400, QStringLiteral("22023"), QStringLiteral("forwards go to the top level"));
    }
    // Text and code are taken over, with the caller as sender through storeMessage. Mentions are
    // left behind, so people named in the source are not mentioned again. forwarded_from_id names
    // the message that was forwarded: forwarding a forward points at the middle copy, not at the
    // first message.
    QJsonObject copy{{QStringLiteral("id"), call.param(QStringLiteral("p_id"))},
                     {QStringLiteral("kind"), QStringLiteral("text")},
                     {QStringLiteral("body"), source.value(QLatin1String("body"))},
                     {QStringLiteral("code"), source.value(QLatin1String("code"))},
                     {QStringLiteral("code_language"), source.value(QLatin1String("code_language"))},
                     {QStringLiteral("forwarded_from_id"), source.value(QLatin1String("id"))}};
    const QJsonObject stored = storeMessage(call, conversation, copy);
    const QString note = call.text(QStringLiteral("p_note"));
    if (!note.trimmed().isEmpty()) {
        const QJsonValue noteId = call.param(QStringLiteral("p_note_id"));
        // The note is a message of its own and needs a separate primary key. A missing id would be
        // made up by storeMessage, and the copy's id would collide with the row just stored.
        if (!noteId.isString() || noteId == call.param(QStringLiteral("p_id"))) {
            throw PgError(400, QStringLiteral("22P02"), QStringLiteral("a note needs its own id"));
        }
        storeMessage(call, conversation,
                     QJsonObject{{QStringLiteral("id"), noteId},
                                 {QStringLiteral("kind"), QStringLiteral("text")},
                                 {QStringLiteral("body"), note}});
    }
    return QJsonObject{{QStringLiteral("id"), stored.value(QLatin1String("id"))}};
}

// Tells, for forwarded copies, which message they came from. Ids that are unknown, unreadable to
// the caller or not forwards are skipped, so the answer can be shorter than the request and has to
// be matched by message_id, not by position.
QJsonValue messageForwardOrigins(RpcCall &call) {
    QJsonArray out;
    for (const QJsonValue &v : call.param(QStringLiteral("p_message_ids")).toArray()) {
        const auto copy = call.world.row(QStringLiteral("messages"), v.toString());
        if (!copy || !call.world.canRead(call.me(), QStringLiteral("messages"), *copy) ||
            !copy->value(QLatin1String("forwarded_from_id")).isString()) {
            continue;
        }
        const auto origin =
            call.world.row(QStringLiteral("messages"), copy->value(QLatin1String("forwarded_from_id")).toString());
        // If the origin's row no longer exists the entry is still given, with origin_id from the
        // copy and null for the rest, so the client can tell a forward with a lost source from an
        // ordinary message.
        out.append(QJsonObject{
            {QStringLiteral("message_id"), v},
            {QStringLiteral("origin_id"), copy->value(QLatin1String("forwarded_from_id"))},
            {QStringLiteral("sender_id"), origin ? origin->value(QLatin1String("sender_id")) : QJsonValue()},
            {QStringLiteral("app_id"), origin ? origin->value(QLatin1String("app_id")) : QJsonValue()},
            {QStringLiteral("conversation_id"), origin ? origin->value(QLatin1String("conversation_id")) : QJsonValue()},
            {QStringLiteral("sent_at"), origin ? origin->value(QLatin1String("created_at")) : QJsonValue()},
            {QStringLiteral("parent_id"), origin ? origin->value(QLatin1String("parent_id")) : QJsonValue()}});
    }
    return out;
}

// A work item made from a message the caller can read, in a project whose channel the caller
// is in; the item's description and thread link are the client's business.
QJsonValue createItemFromMessage(RpcCall &call) {
    const QString me = call.me();
    const QJsonObject source = message(call, call.text(QStringLiteral("p_message_id")));
    // Reading the message is not enough, as a conversation can be visible to people who have not
    // joined it. They get a 403 here, while an unreadable message was already answered with 404.
    if (!call.world.inConversation(me, source.value(QLatin1String("conversation_id")).toString())) {
        throw refused(QStringLiteral("not a member of the conversation"));
    }
    const auto project = call.world.row(QStringLiteral("projects"), call.text(QStringLiteral("p_project_id")));
    const QJsonValue archived = project ? project->value(QLatin1String("archived_at")) : QJsonValue();
    // A project that is missing, unreadable or archived gets one answer. An absent archived_at
    // counts as not archived, like a null one.
    if (!project || !call.world.canRead(me, QStringLiteral("projects"), *project) ||
        !(archived.isNull() || archived.isUndefined())) {
        throw notFound(QStringLiteral("project not found"));
    }
    // Called for its refusals; the conversation it returns is not needed. It makes sure that the
    // project's channel is visible, its organisation writable and the caller a member.
    memberConversation(call, project->value(QLatin1String("channel_id")).toString());
    const QJsonObject fields = call.param(QStringLiteral("p_fields")).toObject();
    // The rank is the number of items the project already has, padded to six digits so that text
    // order agrees with number order: after 9 items the next gets "z000009", and the one after it
    // "z000010". Without the padding "z10" would sort before "z9".
    qint64 rank = 0;
    for (const QJsonObject &w : call.world.rows(QStringLiteral("work_items")))
        if (w.value(QLatin1String("project_id")) == project->value(QLatin1String("id"))) ++rank;
    QJsonObject item{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                     {QStringLiteral("org_id"), project->value(QLatin1String("org_id"))},
                     {QStringLiteral("project_id"), project->value(QLatin1String("id"))},
                     {QStringLiteral("type_id"), fields.value(QLatin1String("type_id"))},
                     {QStringLiteral("title"), fields.value(QLatin1String("title")).toString().trimmed()},
                     {QStringLiteral("description"), fields.value(QLatin1String("description")).toString()},
                     {QStringLiteral("reporter_id"), me},
                     {QStringLiteral("rank"), QStringLiteral("z%1").arg(rank, 6, 10, QLatin1Char('0'))},
                     {QStringLiteral("source_message_id"), source.value(QLatin1String("id"))}};
    // custom is passed on when it is an object; otherwise the field stays absent.
    if (fields.value(QLatin1String("custom")).isObject()) {
        item.insert(QStringLiteral("custom"), fields.value(QLatin1String("custom")));
    }
    const QString title = item.value(QLatin1String("title")).toString();
    // The title was trimmed above, so blanks alone count as empty. 255 UTF-16 units pass and 256
    // are refused.
    if (title.isEmpty() || title.size() > 255) {
        throw PgError(400, QStringLiteral("23514"), QStringLiteral("work item title out of range"));
    }
    // completeWorkInsert comes first, so that the check and the insert both see the item as it
    // leaves that step.
    completeWorkInsert(call.world, me, QStringLiteral("work_items"), item);
    checkWorkInsert(call.world, me, QStringLiteral("work_items"), item);
    const QJsonObject stored = call.world.insert(QStringLiteral("work_items"), item);
    return stored.value(QLatin1String("id"));
}

// A reply of a work item's thread posted into the item's channel as a message of the caller.
QJsonValue shareItemComment(RpcCall &call) {
    const QJsonObject reply = message(call, call.text(QStringLiteral("p_message_id")));
    const QString itemId = reply.value(QLatin1String("parent_id")).toString();
    // A work item's root message has the item's id, so a reply whose parent_id names a work item
    // is a comment on it. A top-level message has no parent and is ruled out without a lookup.
    const auto item = itemId.isEmpty() ? std::nullopt : call.world.row(QStringLiteral("work_items"), itemId);
    const QJsonValue deleted = reply.value(QLatin1String("deleted_at"));
    if (!item || !(deleted.isNull() || deleted.isUndefined())) {
        throw notFound(QStringLiteral("not a comment of a work item"));
    }
    const QJsonObject conversation = memberConversation(call, reply.value(QLatin1String("conversation_id")).toString());
    // No parent_id is given, so the copy lands at the top level of the same conversation that
    // holds the thread. forwarded_from_id is the same field that forwardMessage sets, so
    // message_forward_origins can trace a shared comment too.
    QJsonObject row{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                    {QStringLiteral("body"), reply.value(QLatin1String("body"))},
                    {QStringLiteral("forwarded_from_id"), reply.value(QLatin1String("id"))},
                    // The channel's copy names the item it came from, as the service writes it.
                    {QStringLiteral("forwarded_work_item_id"), itemId}};
    // The service answers with the copy's id; the app reads it (a missing one reads as "not found").
    return storeMessage(call, conversation, row).value(QLatin1String("id"));
}

}  // namespace

// Lists for each procedure the parameter names it takes, and a new parameter has to be added here
// as well as in its handler. The settings are captured by reference in three of the handlers, so
// the object must outlive the registry, and a value changed in it later holds for the next call.
void registerChatRpcs(RpcRegistry &registry, const ChatSettings &settings) {
    registry.add(QStringLiteral("create_item_from_message"),
                 {QStringLiteral("p_message_id"), QStringLiteral("p_project_id"), QStringLiteral("p_fields")},
                 [](RpcCall &call) { return createItemFromMessage(call); });
    registry.add(QStringLiteral("share_item_comment"), {QStringLiteral("p_message_id")},
                 [](RpcCall &call) { return shareItemComment(call); });
    registry.add(QStringLiteral("set_message_pin"), {QStringLiteral("p_message_id"), QStringLiteral("p_pinned")},
                 [](RpcCall &call) { return setMessagePin(call); });
    registry.add(QStringLiteral("set_channel_pin_policy"),
                 {QStringLiteral("p_conversation_id"), QStringLiteral("p_policy")},
                 [](RpcCall &call) { return setChannelPinPolicy(call); });
    registry.add(QStringLiteral("mark_pins_seen"), {QStringLiteral("p_conversation_id")},
                 [](RpcCall &call) { return markPinsSeen(call); });
    registry.add(QStringLiteral("forward_message"),
                 {QStringLiteral("p_message_id"), QStringLiteral("p_conversation_id"), QStringLiteral("p_note"),
                  QStringLiteral("p_parent_id"), QStringLiteral("p_id"), QStringLiteral("p_note_id")},
                 [](RpcCall &call) { return forwardMessage(call); });
    registry.add(QStringLiteral("message_forward_origins"), {QStringLiteral("p_message_ids")},
                 [](RpcCall &call) { return messageForwardOrigins(call); });
    // The settings give the body limit. Apart from p_conversation_id, p_body and p_id, the
    // parameters are optional extras that the handler tests for before using them.
    registry.add(QStringLiteral("send_message"),
                 {QStringLiteral("p_conversation_id"), QStringLiteral("p_body"), QStringLiteral("p_id"),
                  QStringLiteral("p_parent_id"), QStringLiteral("p_reply_to_id"), QStringLiteral("p_code"),
                  QStringLiteral("p_code_language"), QStringLiteral("p_mentions"), QStringLiteral("p_broadcast_id"),
                  QStringLiteral("p_link_previews"), QStringLiteral("p_gif"), QStringLiteral("p_file_id"),
                  QStringLiteral("p_files")},
                 [&settings](RpcCall &call) { return sendMessage(call, settings); });
    // p_options, p_multiple, p_results and p_guests are not read in createPoll itself; the whole
    // call goes to standInPollCard, which builds the card.
    registry.add(QStringLiteral("create_poll"),
                 {QStringLiteral("p_conversation_id"), QStringLiteral("p_question"), QStringLiteral("p_options"),
                  QStringLiteral("p_multiple"), QStringLiteral("p_anonymous"), QStringLiteral("p_results"),
                  QStringLiteral("p_closes_at"), QStringLiteral("p_guests"), QStringLiteral("p_id")},
                 [](RpcCall &call) { return createPoll(call); });
    registry.add(QStringLiteral("edit_message"),
                 {QStringLiteral("p_message_id"), QStringLiteral("p_body"), QStringLiteral("p_code"),
                  QStringLiteral("p_code_language"), QStringLiteral("p_link_previews")},
                 [&settings](RpcCall &call) { return editMessage(call, settings); });
    registry.add(QStringLiteral("delete_message"), {QStringLiteral("p_message_id")},
                 [](RpcCall &call) { return deleteMessage(call); });
    registry.add(QStringLiteral("mark_read"), {QStringLiteral("p_conversation_id"), QStringLiteral("p_message_id")},
                 [](RpcCall &call) { return markRead(call); });
    registry.add(QStringLiteral("mark_thread_read"), {QStringLiteral("p_root_id"), QStringLiteral("p_message_id")},
                 [](RpcCall &call) { return markThreadRead(call); });
    registry.add(QStringLiteral("set_thread_follow"), {QStringLiteral("p_root_id"), QStringLiteral("p_following")},
                 [](RpcCall &call) { return setThreadFollow(call); });
    registry.add(QStringLiteral("mark_all_threads_read"), {QStringLiteral("p_org_id"), QStringLiteral("p_upto")},
                 [](RpcCall &call) { return markAllThreadsRead(call); });
    // Needs the settings for pinLimit. A p_rank that is null or left out takes the pin off.
    registry.add(QStringLiteral("set_conversation_pin"),
                 {QStringLiteral("p_conversation_id"), QStringLiteral("p_rank")},
                 [&settings](RpcCall &call) { return setConversationPin(call, settings); });
}

}  // namespace vantery::test
