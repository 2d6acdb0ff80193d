// The write side of the local message store: every change lands in the organisation database
// and its outbox entry is queued in the same transaction, so both commit or neither does.

#include <QtCore/QJsonArray>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QUuid>

#include "vantery/core/local_db/access/column_converters.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/models/emoji/emoji_text.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/outbox/blobs/outbox_blobs.h"
#include "vantery/core/outbox/blobs/outbox_files.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/core/sync/counters/chat_kinds.h"
#include "vantery/core/sync/counters/unread_counts.h"
#include "vantery/features/messages/data/attachment_enqueue.h"
#include "vantery/features/messages/data/chat_payloads.h"
#include "vantery/features/messages/data/hidden_messages.h"
#include "vantery/features/messages/data/local_message_repository.h"
#include "vantery/features/messages/data/supabase_message_repository.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::messages {

using local_db::SqlArgs;
using local_db::SqlResultSet;
using local_db::SqlValue;
using local_db::Transaction;

namespace {

// The limit is compared with QString::size(), which counts UTF-16 units and not visible
// characters. A character outside the basic plane takes two units, so 10000 such emoji already
// fill it.
constexpr int kMaxLength = 20000;

// Drops repeats and keeps each id at its first place, so [a, b, a] becomes [a, b]. The search is
// linear for each id, which suits short lists such as mentions but would grow slow on long ones.
QStringList uniqueIds(const QStringList &ids) {
    QStringList out;
    for (const QString &id : ids) {
        if (!out.contains(id)) {
            out.append(id);
        }
    }
    return out;
}

SqlValue optionalText(const std::optional<QString> &v) { return v ? SqlValue(*v) : SqlValue(nullptr); }

// Gives the text form in which id lists are bound to the mention columns. Writers here go through
// this one converter, so the stored form stays uniform.
QString listText(const QStringList &ids) { return local_db::StringListConverter::toSql(ids); }

// The text is a function of AppLocalizations and not a finished string, so the throwing code needs
// no language at hand and the wording is picked when the function is called.
AppException contentError(LocalizedText text) {
    return AppException(std::nullopt, std::move(text), false, QStringLiteral("23514"));
}

AppException notOwnError() {
    return AppException(
        std::nullopt, [](const AppLocalizations &l) { return l.messagesErrorEditNotOwn(); }, false,
        QStringLiteral("42501"));
}

AppException editDeletedError() {
    return AppException(
        std::nullopt, [](const AppLocalizations &l) { return l.messagesErrorEditDeleted(); }, false,
        QStringLiteral("42501"));
}

// Reduces stored previews to their links. A null pointer gives nullopt while an empty array gives
// an empty list, and callers keep the two apart: sendWithFiles writes the link_previews key for
// the second but leaves it out for the first. For example, ["u1", {"url": "u2"}, 7, {"url": ""}]
// gives [u1, u2], since numbers and objects with no url text are passed over.
std::optional<QStringList> linkList(const std::shared_ptr<const QJsonArray> &previews) {
    if (!previews) {
        return std::nullopt;
    }
    QStringList out;
    for (const QJsonValue &v : *previews) {
        if (v.isString()) {
            out.append(v.toString());
        } else if (v.isObject()) {
            const QString url = v.toObject().value(QLatin1String("url")).toString();
            if (!url.isEmpty()) {
                out.append(url);
            }
        }
    }
    return out;
}

local_db::JsonMap jsonMapOf(const QJsonObject &object) { return local_db::toOrderedJson(QJsonValue(object)); }

// The two ops that create a message on the service. The SQL in latestSendSeq spells out the same
// pair by name, so a new kind of send has to be added in both places, or later writes would not
// wait for it and discardFailed would not take back its reply count.
bool isSendOp(outbox::OutboxOp op) {
    return op == outbox::OutboxOp::sendMessage || op == outbox::OutboxOp::sendMessageWithAttachment;
}

}  // namespace

// Throws before anything is written, so callers run it ahead of their transaction. A body of
// spaces counts as empty, but code is tested untrimmed, because whitespace may be part of it. A
// GIF or file passed as hasMedia lets both texts be empty.
void LocalMessageRepository::checkContent(const QString &body, const std::optional<QString> &code, bool hasMedia) {
    const QString codeText = code.value_or(QString());
    if (body.trimmed().isEmpty() && codeText.isEmpty() && !hasMedia) {
        throw contentError([](const AppLocalizations &l) { return l.messagesErrorEmpty(); });
    }
    // Body and code are measured separately, not as a sum: 20000 units in each still pass, while
    // 20001 in either one is refused.
    if (body.size() > kMaxLength || codeText.size() > kMaxLength) {
        throw contentError([](const AppLocalizations &l) { return l.messagesErrorTooLong(); });
    }
}

// Takes the session as a parameter so that the same lookup works on the plain database and inside
// a transaction. The id is taken by value because a coroutine keeps its own copy of value
// parameters, while a reference could dangle once the caller moves on during a suspension. An
// unknown id gives nullopt and not an error.
QCoro::Task<std::optional<local_db::MessageRow>> LocalMessageRepository::message(local_db::DatabaseSession &session,
                                                                                 QString id) {
    SqlArgs args{id};
    auto run = session.select(_c.db->messages(), QStringLiteral("id = ?"), std::move(args), {}, 1);
    std::vector<local_db::MessageRow> rows = co_await std::move(run);
    if (rows.empty()) {
        co_return std::nullopt;
    }
    local_db::MessageRow row = rows.front();
    co_return row;
}

// Finds the outbox entry that a new write must wait for: the newest queued send among the given
// messages. Without this link an edit, delete or reaction could reach the service ahead of the
// message it refers to. With sends queued at 12 and 15 the answer is 15; nullopt means that no
// send of these messages is in the outbox.
QCoro::Task<std::optional<qint64>> LocalMessageRepository::latestSendSeq(local_db::DatabaseSession &session,
                                                                         QStringList ids) {
    // Blank ids are dropped first, and a list with nothing left returns before any SQL is built,
    // so the IN clause has at least one placeholder. This also changes just the coroutine's own
    // copy of the list.
    ids.removeAll(QString());
    if (ids.isEmpty()) {
        co_return std::nullopt;
    }
    const QString sql = QStringLiteral("SELECT seq FROM outbox WHERE entity_table = 'messages' AND entity_id IN (") +
                        placeholders(int(ids.size())) +
                        QStringLiteral(") AND op IN ('sendMessage', 'sendMessageWithAttachment') ORDER BY seq DESC "
                                       "LIMIT 1");
    SqlArgs args(ids.begin(), ids.end());
    auto run = session.customSelect(sql, std::move(args));
    const SqlResultSet result = co_await std::move(run);
    if (result.rows.empty()) {
        co_return std::nullopt;
    }
    // The query selects a single integer column, so the first value of the first row is the seq.
    // std::get throws if the column ever holds another type, which would show a schema change at
    // once.
    co_return std::get<qint64>(result.rows.front().front());
}

// An entry takes a single dependency, so the thread root and the quoted message are looked up
// together and the later send stands for both. The draft is taken by reference and must outlive
// the await; the callers hold it in their own coroutine frame.
QCoro::Task<std::optional<qint64>> LocalMessageRepository::sendDependsOn(local_db::DatabaseSession &session,
                                                                         const MessageDraft &draft) {
    QStringList ids;
    if (draft.parentId) {
        ids.append(*draft.parentId);
    }
    if (draft.replyToId) {
        ids.append(*draft.replyToId);
    }
    auto run = latestSendSeq(session, ids);
    const std::optional<qint64> seq = co_await std::move(run);
    // A queued message send wins, and with no parent there is nothing further to look for. Past
    // this point the parent id has no queued message send, so it is tried as the id of a work
    // item.
    if (seq || !draft.parentId) {
        co_return seq;
    }
    // A reply in a work item's comment thread waits for the item's queued creation.
    SqlArgs args{*draft.parentId};
    auto created = session.customSelect(QStringLiteral("SELECT seq FROM outbox WHERE entity_table = 'work_items' AND "
                                                       "entity_id = ? AND op = 'createWorkItem' ORDER BY seq LIMIT 1"),
                                        std::move(args));
    const SqlResultSet found = co_await std::move(created);
    if (found.rows.empty()) {
        co_return std::nullopt;
    }
    co_return std::get<qint64>(found.rows.front().front());
}

// Queues a write inside the caller's transaction and returns its seq. The transaction has to be
// passed on: an entry written outside it could survive a rollback of the row change it describes,
// or be lost while the row stays.
QCoro::Task<qint64> LocalMessageRepository::enqueue(ChatWrite write, std::optional<qint64> dependsOn,
                                                    local_db::Transaction *tx) {
    auto run = enqueueChatWrite(*_c.outbox, std::move(write), dependsOn, tx);
    co_return co_await std::move(run);
}

// Maps a message to the one whose id its outbox entries carry. A reply that is also shown in the
// conversation has a second row of kind thread_broadcast, but just the reply itself is queued, so
// looking up entries by the copy's id would find nothing. Other rows, and ids with no row, map to
// themselves.
QCoro::Task<QString> LocalMessageRepository::entriesOwner(QString messageId) {
    auto run = message(*_c.db, messageId);
    const std::optional<local_db::MessageRow> row = co_await std::move(run);
    if (row && row->kind == QLatin1String("thread_broadcast") && row->broadcastOfId) {
        co_return *row->broadcastOfId;
    }
    co_return messageId;
}

// Takes one reply off a root's count. The floor at 0 matters when the stored count does not
// include the reply being taken away: a root at 0 stays at 0 and does not turn to -1. The
// last_reply_at value is left as it is.
QCoro::Task<void> LocalMessageRepository::uncount(local_db::DatabaseSession &session, QString rootId) {
    SqlArgs args{rootId};
    auto run = session.customUpdate(
        QStringLiteral("UPDATE messages SET reply_count = max(reply_count - 1, 0) WHERE id = ?"), std::move(args));
    co_await std::move(run);
}

// Tells whether the root is one that the thread list must not follow and whose replies get no copy
// in the conversation. That holds for roots matched by hiddenRootSql and for ids that belong to a
// work item, whose comment thread uses the same parent field.
QCoro::Task<bool> LocalMessageRepository::threadRootHidden(local_db::DatabaseSession &session, QString rootId) {
    SqlArgs args{rootId};
    // The numbered parameter ?1 lets the whole condition share the single bound id. The SELECT has
    // no FROM, so it yields one row when the condition is true and none otherwise, and the result
    // is read from the row count alone.
    auto run = session.customSelect(QStringLiteral("SELECT 1 WHERE (") + hiddenRootSql() +
                                        QStringLiteral(" OR EXISTS (SELECT 1 FROM work_items w WHERE w.id = ?1))"),
                                    std::move(args));
    const SqlResultSet result = co_await std::move(run);
    co_return !result.rows.empty();
}

// Decides whether a reply also gets a copy in the conversation, and under which id. Asking for a
// copy without a parent is a caller's mistake and throws. A hidden root drops the request quietly,
// so the reply is still sent, and both the local copy and the id in the payload are left out
// together.
QCoro::Task<std::optional<QString>> LocalMessageRepository::broadcastIdFor(const MessageDraft &draft) {
    if (!draft.broadcastId) {
        co_return std::nullopt;
    }
    if (!draft.parentId) {
        throw MessageArgumentError(QStringLiteral("broadcastId"), *draft.broadcastId,
                                   QStringLiteral("needs a parentId"));
    }
    auto run = threadRootHidden(*_c.db, *draft.parentId);
    const bool hidden = co_await std::move(run);
    if (hidden) {
        co_return std::nullopt;
    }
    co_return draft.broadcastId;
}

// Builds the conversation's copy of a thread reply from the stored source row, so body, files,
// times and local_state match it exactly. It must run after the source is inserted and in the same
// transaction, which is where that row can be seen.
QCoro::Task<void> LocalMessageRepository::insertCopy(local_db::Transaction &tx, QString sourceId, QString copyId) {
    SqlArgs args{copyId, sourceId};
    // Columns and selected values pair up by position, so a new column has to go at the same place
    // in both lists. The copy differs on purpose: its parent and quoted message are NULL, which
    // makes it top level, its mentions and reply fields start empty, and the source's id and
    // parent_id move into broadcast_of_id and broadcast_root_id. For a reply r in thread t, copy c
    // therefore has parent NULL, source r and root t.
    auto run = tx.customUpdate(
        QStringLiteral(
            "INSERT INTO messages (server_updated_at, local_state, fetched_at, id, org_id, conversation_id, sender_id, "
            "kind, body, code, code_language, parent_id, reply_to_id, file_id, call_session_id, edited_at, deleted_at, "
            "deleted_by, created_at, updated_at, mention_ids, reply_count, last_reply_at, reply_user_ids, "
            "broadcast_of_id, broadcast_root_id, work_refs, forwarded_from_id, forwarded_work_item_id, via_agent, "
            "link_previews, event, gif, files, app_id, agent_session_id, agent_session_label, card, card_state) "
            "SELECT server_updated_at, local_state, fetched_at, ?1, org_id, conversation_id, sender_id, "
            "'thread_broadcast', body, code, code_language, NULL, NULL, file_id, call_session_id, edited_at, "
            "deleted_at, deleted_by, created_at, updated_at, '[]', 0, NULL, '[]', id, parent_id, work_refs, "
            "forwarded_from_id, forwarded_work_item_id, via_agent, link_previews, event, gif, files, app_id, "
            "agent_session_id, agent_session_label, card, card_state FROM messages WHERE id = ?2"),
        std::move(args));
    const int inserted = co_await std::move(run);
    // An INSERT from a SELECT that matches nothing succeeds with 0 rows. Without this check the
    // reply would be queued with a copy id that has no local row.
    if (inserted != 1) {
        throw std::logic_error("message store: the copy's source row is missing");
    }
}

// Applies the side effects of a send: the thread's count and follow state, then the removal of the
// draft that was just sent. It runs in the send's transaction, so a failed send leaves both the
// counts and the draft untouched.
QCoro::Task<void> LocalMessageRepository::afterSend(local_db::Transaction &tx, QString conversationId,
                                                    std::optional<QString> rootId, qint64 createdAt) {
    // The store may be let go (an organisation switch, the quit) while it writes.
    const auto self = weak_from_this().lock();
    if (rootId) {
        // The time only moves forward. With last_reply_at at 900 and a reply created at 850, the
        // count goes up but the time stays 900. If the root has no row in messages, as for a work
        // item's thread, the update changes nothing.
        SqlArgs bump{createdAt, *rootId};
        auto run = tx.customUpdate(QStringLiteral("UPDATE messages SET reply_count = reply_count + 1, last_reply_at = "
                                                  "max(coalesce(last_reply_at, 0), ?) WHERE id = ?"),
                                   std::move(bump));
        co_await std::move(run);
        auto hiddenRun = threadRootHidden(tx, *rootId);
        const bool hidden = co_await std::move(hiddenRun);
        if (!hidden) {
            // The user follows a thread they replied in.
            SqlArgs follow{*rootId, _c.orgId, conversationId};
            // Inserts the follow row or turns an existing one back on. Replying also clears
            // opted_out, so a user who had left the thread follows it again, and the row is marked
            // pending as a local change.
            auto following = tx.customUpdate(
                QStringLiteral("INSERT INTO thread_state (root_id, org_id, conversation_id, following, follow_source, "
                               "local_state) VALUES (?, ?, ?, 1, 'replied', 'pending') ON CONFLICT (root_id) DO "
                               "UPDATE SET following = 1, follow_source = 'replied', opted_out = 0, "
                               "local_state = 'pending'"),
                std::move(follow));
            co_await std::move(following);
        }
    }
    // Drafts are keyed by conversation and root, with an empty root for the conversation's own
    // composer. Sending a reply therefore leaves the unsent text of the main composer in place,
    // and the other way round.
    SqlArgs draftKey{conversationId, rootId.value_or(QString())};
    auto dropDraft =
        tx.customUpdate(QStringLiteral("DELETE FROM drafts WHERE conversation_id = ? AND root_id = ?"), std::move(draftKey));
    co_await std::move(dropDraft);
    // The rest deals with the draft kept on the service. saveDraft queues an entry for the main
    // composer alone, so a reply has nothing more to clear.
    if (rootId) {
        co_return;
    }
    SqlArgs queuedKey{conversationId};
    // A saved draft still waiting in the outbox would otherwise be sent after this message and
    // bring the finished text back. Entries in flight are left alone, since their request may
    // already be under way. The rows are read in full first, because each discard works on the
    // same table.
    auto queuedRun = tx.customSelect(QStringLiteral("SELECT seq FROM outbox WHERE op = 'saveDraft' AND conversation_id "
                                                    "= ? AND state != 'inflight' ORDER BY seq"),
                                     std::move(queuedKey));
    const SqlResultSet queued = co_await std::move(queuedRun);
    for (const auto &row : queued.rows) {  // await-safe: over `queued`, this frame's own
        auto discard = _c.outbox->discard(std::get<qint64>(row.front()), &tx);
        co_await std::move(discard);
    }
    SqlArgs stateKey{conversationId};
    // The conversation keeps its own copy of the draft, the one readServerDraft reads, apart from
    // the drafts table. Both the text and the flag are cleared, so the two columns cannot
    // disagree.
    auto clear = tx.customUpdate(
        QStringLiteral("UPDATE conversation_state SET draft = NULL, has_draft = 0 WHERE conversation_id = ?"),
        std::move(stateKey));
    co_await std::move(clear);
}

// Stores a text, GIF or poll message as pending and queues its send, then returns the row as
// stored. The caller picks messageId, which makes a repeated call harmless: the second one finds
// the row and retries its failed entries instead of inserting again.
QCoro::Task<Message> LocalMessageRepository::send(QString conversationId, MessageDraft draft, QString messageId) {
    // The store may be let go (an organisation switch, the quit) while it writes.
    const auto self = weak_from_this().lock();
    // A GIF counts as content, but a poll does not, so a poll's draft needs a body of its own or
    // is refused as empty.
    checkContent(draft.body, std::nullopt, draft.gif.has_value());
    auto existingRun = message(*_c.db, messageId);
    const std::optional<local_db::MessageRow> existing = co_await std::move(existingRun);
    // The row is returned as it was read before the retry, and the new draft is ignored: a retry
    // sends what was queued the first time, not changed text passed under the same id.
    if (existing) {
        auto retry = retryFailed(messageId);
        co_await std::move(retry);
        co_return messageOfRow(*existing);
    }
    // A poll stays out of threads, so both a parent and a request for a copy are refused. This
    // comes after the check for an existing row, so retrying a stored message does not reach it.
    if (draft.poll && (draft.parentId || draft.broadcastId)) {
        throw MessageArgumentError(QStringLiteral("parentId"), draft.parentId.value_or(QString()),
                                   QStringLiteral("a poll is top level"));
    }
    // This runs ahead of the transaction because it may throw on bad arguments, and its result is
    // needed for the payload as well as for the local copy.
    auto copyRun = broadcastIdFor(draft);
    const std::optional<QString> copyId = co_await std::move(copyRun);
    // One reading of the clock serves the row, the poll card and the thread's last_reply_at.
    // Separate readings could give the root a reply time that differs from that of the reply
    // itself.
    const qint64 createdAt = nowMicros();
    const QStringList mentions = uniqueIds(draft.mentions);

    SendMessagePayload payload;
    payload.body = draft.body;
    payload.parentId = draft.parentId;
    payload.replyToId = draft.replyToId;
    payload.mentions = mentions;
    payload.broadcastId = copyId;
    payload.linkPreviews = linkList(draft.linkPreviews);
    if (draft.gif) {
        payload.gif = jsonMapOf(draft.gif->toJson());
    }
    if (draft.poll) {
        payload.poll = CreatePollPayload::fromJson(jsonMapOf(*draft.poll));
    }

    auto tx = _c.db->transaction();
    // Values bind by position to the question marks of the INSERT below, with the literals in
    // between left out: 'text', the two NULLs for code and the 0 for reply_count take no argument.
    // Reordering one list without the other would put values in the wrong columns.
    SqlArgs row{
        messageId, _c.orgId, conversationId, _c.userId, draft.body, optionalText(draft.parentId),
        optionalText(draft.replyToId), createdAt, listText(mentions),
        draft.gif ? SqlValue(local_db::JsonMapConverter::toSql(jsonMapOf(draft.gif->toJson()))) : SqlValue(nullptr),
        // A poll shows as its card from the first paint, before the server's row comes.
        payload.poll
            ? SqlValue(local_db::JsonMapConverter::toSql(pollCard(*payload.poll, local_db::fromMicros(createdAt))))
            : SqlValue(nullptr)};
    // The row starts pending with no server or fetch time, which marks it as written here and not
    // yet received from the service.
    auto insert = tx->customUpdate(
        QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, code, code_language, "
                       "parent_id, reply_to_id, created_at, mention_ids, reply_count, gif, card, server_updated_at, "
                       "fetched_at, local_state) VALUES (?, ?, ?, ?, 'text', ?, NULL, NULL, ?, ?, ?, ?, 0, ?, ?, NULL, "
                       "NULL, 'pending')"),
        std::move(row));
    co_await std::move(insert);
    if (copyId) {
        auto copy = insertCopy(*tx, messageId, *copyId);
        co_await std::move(copy);
    }
    // A poll skips the send's side effects. It has no parent, so no thread needs counting, and
    // text being typed in the composer stays there as a draft.
    if (!draft.poll) {
        auto after = afterSend(*tx, conversationId, draft.parentId, createdAt);
        co_await std::move(after);
    }
    // The dependency is read through the transaction and handed to the entry in the same one, so
    // both see one state of the outbox.
    auto dependsRun = sendDependsOn(*tx, draft);
    const std::optional<qint64> dependsOn = co_await std::move(dependsRun);
    auto queued = enqueue(ChatWrite::send(conversationId, messageId, payload), dependsOn, tx.get());
    co_await std::move(queued);
    co_await tx->commit();

    // The message is read again after the commit, so the caller gets what the database holds and
    // not what was bound. If the row has gone in between, value() throws.
    auto readBack = message(*_c.db, messageId);
    const std::optional<local_db::MessageRow> stored = co_await std::move(readBack);
    co_return messageOfRow(stored.value());
}

// Sends one to ten photos as one message. The lower bound is needed as well as the upper one,
// since sendWithFiles takes the first file's id for the message row. A single photo still uses the
// list form here, with its alt text, and so differs from the same picture sent through
// sendWithAttachment.
QCoro::Task<Message> LocalMessageRepository::sendWithPhotos(QString conversationId, MessageDraft draft,
                                                            QString messageId, QList<OutgoingPhoto> photos) {
    if (photos.isEmpty() || photos.size() > 10) {
        throw MessageArgumentError(QStringLiteral("photos"), QString::number(photos.size()),
                                   QStringLiteral("from 1 to 10"));
    }
    auto run = sendWithFiles(std::move(conversationId), std::move(draft), std::move(messageId), std::move(photos),
                             true);
    co_return co_await std::move(run);
}

// Wraps the single file in a one-element list so that both kinds of send share one path. The false
// flag selects the single form: one "file" in the payload, no files column on the row and no alt
// text.
QCoro::Task<Message> LocalMessageRepository::sendWithAttachment(QString conversationId, MessageDraft draft,
                                                                OutgoingFile file, QString messageId,
                                                                std::optional<ImageMeta> meta) {
    QList<OutgoingPhoto> one{OutgoingPhoto{std::move(file), std::move(meta), std::nullopt}};
    auto run = sendWithFiles(std::move(conversationId), std::move(draft), std::move(messageId), std::move(one), false);
    co_return co_await std::move(run);
}

// Stores the message, one files row for each file and the outbox entry in one transaction. The
// order is fixed by the data: file ids come before the message row that names one, the entry comes
// before the bytes because they are stored under its seq, and the copy comes after the message it
// is read from.
QCoro::Task<Message> LocalMessageRepository::sendWithFiles(QString conversationId, MessageDraft draft,
                                                           QString messageId, QList<OutgoingPhoto> files,
                                                           bool photos) {
    // The store may be let go (an organisation switch, the quit) while it writes.
    const auto self = weak_from_this().lock();
    // The file itself is content, so an empty body is allowed and just the length can be refused
    // here.
    checkContent(draft.body, std::nullopt, true);
    auto existingRun = message(*_c.db, messageId);
    const std::optional<local_db::MessageRow> existing = co_await std::move(existingRun);
    // As in send, a known id means a repeated call. No file is queued a second time; the stored
    // row is returned and its failed entries are retried.
    if (existing) {
        auto retry = retryFailed(messageId);
        co_await std::move(retry);
        co_return messageOfRow(*existing);
    }
    auto copyRun = broadcastIdFor(draft);
    const std::optional<QString> copyId = co_await std::move(copyRun);
    const qint64 createdAt = nowMicros();
    const QStringList mentions = uniqueIds(draft.mentions);

    auto tx = _c.db->transaction();
    auto dependsRun = sendDependsOn(*tx, draft);
    const std::optional<qint64> dependsOn = co_await std::move(dependsRun);

    // The bytes go to the outbox file store when the file is a path to be compressed, else to
    // the entry's blob once its seq is known.
    QStringList fileIds;
    // Runs in step with files: position k tells whether file k went to the file store or still
    // needs its bytes written to the entry. A file must add exactly one element here, even an
    // empty one, or the later loop would match bytes to the wrong file.
    QList<std::optional<QString>> sources;
    auto fileList = nlohmann::ordered_json::array();
    auto photoList = nlohmann::ordered_json::array();
    for (const OutgoingPhoto &photo : files) {
        const QString fileId = newId();
        fileIds.append(fileId);
        auto queueing = queueFile(photo.file, _c.outboxFiles.get());
        const std::optional<QString> source = co_await std::move(queueing);
        sources.append(source);
        // A file given as a path has its size stated by the caller, while one given as bytes is
        // measured. A path's byte buffer may be empty, so measuring it would not give the file's
        // size.
        const qint64 size = photo.file.path ? photo.file.size : qint64(photo.file.bytes.size());
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["local_id"] = fileId.toStdString();
        entry["name"] = photo.file.name.toStdString();
        entry["content_type"] = photo.file.contentType.toStdString();
        entry["size_bytes"] = size;
        if (photo.file.compress) {
            entry["compress"] = true;
        }
        if (source) {
            entry["source"] = source->toStdString();
        }
        // Without image data the three keys are left out of the payload, while the files row holds
        // NULL. With image data but no blurhash, the key is present and null.
        if (photo.meta) {
            entry["width"] = photo.meta->width;
            entry["height"] = photo.meta->height;
            entry["blurhash"] = photo.meta->blurhash ? nlohmann::ordered_json(photo.meta->blurhash->toStdString())
                                                     : nlohmann::ordered_json(nullptr);
        }
        // Alt text is trimmed and a blank one becomes null, so "  " and no alt text are stored
        // alike. The value goes to two places: the upload entry and the short id and alt reference
        // kept on the message row.
        const QString alt = photo.alt.value_or(QString()).trimmed();
        if (photos) {
            entry["alt"] = alt.isEmpty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(alt.toStdString());
            nlohmann::ordered_json ref = nlohmann::ordered_json::object();
            ref["id"] = fileId.toStdString();
            ref["alt"] = entry["alt"];
            photoList.push_back(ref);
        }
        fileList.push_back(entry);
        SqlArgs fileRow{fileId,
                        _c.orgId,
                        conversationId,
                        _c.userId,
                        photo.file.name,
                        photo.file.contentType,
                        size,
                        photo.meta ? SqlValue(qint64(photo.meta->width)) : SqlValue(nullptr),
                        photo.meta ? SqlValue(qint64(photo.meta->height)) : SqlValue(nullptr),
                        photo.meta ? optionalText(photo.meta->blurhash) : SqlValue(nullptr),
                        createdAt,
                        createdAt};
        // The file row takes the same local id as the payload entry, and this id is what ties the
        // pending row to the upload. It needs to be there in the same transaction as the message
        // whose file_id names it.
        auto insertFile = tx->customUpdate(
            QStringLiteral("INSERT INTO files (id, org_id, conversation_id, uploaded_by, file_name, content_type, "
                           "size_bytes, width, height, blurhash, status, purpose, created_at, updated_at, local_state) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', 'message', ?, ?, 'pending')"),
            std::move(fileRow));
        co_await std::move(insertFile);
    }
    // The message points at the first file through file_id in both forms. With three photos f1, f2
    // and f3, file_id is f1 and the files column lists all three; a plain attachment leaves that
    // column NULL.
    SqlArgs row{messageId,
                _c.orgId,
                conversationId,
                _c.userId,
                draft.body,
                optionalText(draft.parentId),
                optionalText(draft.replyToId),
                fileIds.first(),
                createdAt,
                listText(mentions),
                photos ? SqlValue(local_db::JsonListConverter::toSql(photoList)) : SqlValue(nullptr)};
    auto insert = tx->customUpdate(
        QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, parent_id, "
                       "reply_to_id, file_id, created_at, mention_ids, reply_count, files, local_state) VALUES (?, ?, "
                       "?, ?, 'text', ?, ?, ?, ?, ?, ?, 0, ?, 'pending')"),
        std::move(row));
    co_await std::move(insert);

    // The message part is built key by key. The parent, reply and code keys are present even when
    // null, while broadcast_id and link_previews appear only when there is a value, so a reader
    // has to treat an absent key apart from a null one.
    nlohmann::ordered_json text = nlohmann::ordered_json::object();
    text["body"] = draft.body.toStdString();
    text["parent_id"] = draft.parentId ? nlohmann::ordered_json(draft.parentId->toStdString()) : nullptr;
    text["reply_to_id"] = draft.replyToId ? nlohmann::ordered_json(draft.replyToId->toStdString()) : nullptr;
    text["code"] = nullptr;
    text["code_language"] = nullptr;
    auto mentionList = nlohmann::ordered_json::array();
    for (const QString &m : mentions) {
        mentionList.push_back(m.toStdString());
    }
    text["mentions"] = mentionList;
    if (copyId) {
        text["broadcast_id"] = copyId->toStdString();
    }
    if (const auto links = linkList(draft.linkPreviews)) {
        auto linkJson = nlohmann::ordered_json::array();
        for (const QString &l : *links) {
            linkJson.push_back(l.toStdString());
        }
        text["link_previews"] = linkJson;
    }
    local_db::JsonMap payload = nlohmann::ordered_json::object();
    payload["message"] = text;
    // The two forms use different keys, so whoever reads the entry can tell them apart by "files"
    // or "file". The choice follows the flag and not the number of files: one photo still gives a
    // list with one element.
    if (photos) {
        payload["files"] = fileList;
    } else {
        payload["file"] = fileList.front();
    }
    // The entry is filed under the messages table and the message's id. latestSendSeq searches by
    // exactly these two, so later edits and reactions find this send and wait for it.
    ChatWrite write{outbox::OutboxOp::sendMessageWithAttachment, QStringLiteral("messages"), messageId,
                    conversationId, payload, std::nullopt};
    auto queued = enqueue(write, dependsOn, tx.get());
    // The seq exists only once the entry is written, and the bytes below are stored under it. This
    // is why the loop cannot be merged with the earlier one.
    const qint64 seq = co_await std::move(queued);
    for (qsizetype k = 0; k < files.size(); ++k) {
        // Files already in the outbox file store are referred to by the source in the payload, so
        // writing their bytes again would store them twice.
        if (sources.at(k)) {
            continue;
        }
        const OutgoingFile &file = files.at(k).file;
        // Photos are numbered by their position in the full list, not by how many blobs were
        // written. If the first of three is in the file store, the other two are still parts 1 and
        // 2 and match their places in the payload. A single attachment has no part number.
        const std::optional<int> part = photos ? std::optional<int>(int(k)) : std::nullopt;
        auto write = writeQueuedBytes(*_c.db, seq, file, part, tx.get());
        co_await std::move(write);
    }
    if (copyId) {
        auto copy = insertCopy(*tx, messageId, *copyId);
        co_await std::move(copy);
    }
    auto after = afterSend(*tx, conversationId, draft.parentId, createdAt);
    co_await std::move(after);
    co_await tx->commit();

    auto readBack = message(*_c.db, messageId);
    const std::optional<local_db::MessageRow> stored = co_await std::move(readBack);
    co_return messageOfRow(stored.value());
}

// Retries the failed entries of a message and leaves waiting or running ones alone. Besides the
// send, these may be later writes filed under the same message id. A copy leads to the entries of
// its source, so a retry works from either row.
QCoro::Task<void> LocalMessageRepository::retryFailed(QString messageId) {
    // The store may be let go (an organisation switch, the quit) while it writes.
    const auto self = weak_from_this().lock();
    auto ownerRun = entriesOwner(messageId);
    const QString owner = co_await std::move(ownerRun);
    auto entriesRun = outbox::outboxEntriesFor(*_c.db, QStringLiteral("messages"), owner);
    const std::vector<outbox::OutboxEntry> entries = co_await std::move(entriesRun);
    for (const auto &entry : entries) {
        if (entry.state == local_db::OutboxState::failed) {
            auto retry = _c.outbox->retry(entry.seq);
            co_await std::move(retry);
        }
    }
}

// Gives up the failed entries of a message in one transaction. When a failed send of a thread
// reply is among them, the root's count is lowered as well, since afterSend raised it before the
// service had accepted the reply.
QCoro::Task<void> LocalMessageRepository::discardFailed(QString messageId) {
    // The store may be let go (an organisation switch, the quit) while it writes.
    const auto self = weak_from_this().lock();
    auto ownerRun = entriesOwner(messageId);
    const QString owner = co_await std::move(ownerRun);
    // The row is read before anything is discarded, because its parent and deletion state are
    // needed afterwards to decide on the count. It is the source's row: a copy has no parent and
    // would not lead to the root.
    auto rowRun = message(*_c.db, owner);
    const std::optional<local_db::MessageRow> row = co_await std::move(rowRun);
    auto tx = _c.db->transaction();
    auto entriesRun = outbox::outboxEntriesFor(*tx, QStringLiteral("messages"), owner);
    const std::vector<outbox::OutboxEntry> entries = co_await std::move(entriesRun);
    bool discardedSend = false;
    for (const auto &entry : entries) {
        if (entry.state != local_db::OutboxState::failed) {
            continue;
        }
        auto discard = _c.outbox->discard(entry.seq, tx.get());
        co_await std::move(discard);
        // Dropping a failed edit or delete leaves the reply in its thread, so just a discarded
        // send may lower the count. The flag also keeps this to one step, however many entries are
        // dropped.
        discardedSend = discardedSend || isSendOp(entry.op);
    }
    // A deleted reply already gave its count back when it was tombstoned.
    if (discardedSend && row && row->parentId && !row->deletedAt) {
        auto lower = uncount(*tx, *row->parentId);
        co_await std::move(lower);
    }
    co_await tx->commit();
}

// Returns the source's id when the row is the user's own copy of a thread reply, and nullopt for
// another row. A result tells edit and deleteMessage to act on the source, since that is the
// message the outbox and the service are addressed by.
std::optional<QString> LocalMessageRepository::ownCopy(const local_db::MessageRow &row) const {
    if (row.kind == QLatin1String("thread_broadcast") && row.senderId == _c.userId) {
        return row.broadcastOfId;
    }
    return std::nullopt;
}

// Carries an edit to the copies of a reply so that thread and conversation show the same text.
// Mentions and local_state are left out: a copy holds no mentions, and the pending write belongs
// to the source. Deleted copies are skipped, or their cleared text would come back.
QCoro::Task<void> LocalMessageRepository::mirrorEditToCopies(local_db::DatabaseSession &session, QString sourceId,
                                                             QString body, std::optional<QString> code,
                                                             std::optional<QString> codeLanguage, qint64 editedAt) {
    SqlArgs args{body, optionalText(code), optionalText(codeLanguage), editedAt, sourceId};
    auto run = session.customUpdate(QStringLiteral("UPDATE messages SET body = ?, code = ?, code_language = ?, "
                                                   "edited_at = ? WHERE broadcast_of_id = ? AND deleted_at IS NULL"),
                                    std::move(args));
    co_await std::move(run);
}

// Edits a message in one of three ways: through the service when it has no local row, through the
// source when it is the user's own copy, and otherwise locally with a queued entry. Just the last
// way works without waiting for the service.
QCoro::Task<Message> LocalMessageRepository::edit(QString body, std::optional<QString> code,
                                                  std::optional<QString> codeLanguage,
                                                  std::optional<QStringList> linkPreviews, QStringList mentionIds,
                                                  QString messageId) {
    // The store may be let go (an organisation switch, the quit) while it writes.
    const auto self = weak_from_this().lock();
    auto rowRun = message(*_c.db, messageId);
    const std::optional<local_db::MessageRow> row = co_await std::move(rowRun);
    if (!row) {
        auto online = _c.remote->edit(body, code, codeLanguage, linkPreviews, mentionIds, messageId);
        co_return co_await std::move(online);
    }
    if (const auto source = ownCopy(*row)) {
        auto copy = editCopy(*row, *source, body, code, codeLanguage, linkPreviews, mentionIds);
        co_return co_await std::move(copy);
    }
    // The copy was handled above, so what remains must be the user's own message of kind text.
    // Ownership is tested before deletion, so another member's deleted message gives the ownership
    // error.
    if (row->senderId != _c.userId || row->kind != QLatin1String("text")) {
        throw notOwnError();
    }
    if (row->deletedAt) {
        throw editDeletedError();
    }
    // The media test looks at the stored row, because an edit cannot add or remove media: a
    // picture's caption may be emptied, while a text message may not.
    checkContent(body, code, row->fileId.has_value() || row->gif.has_value());
    // A language without code means nothing, so it is dropped here, ahead of the payload, the row
    // and the mirrored copies that all use it.
    if (!code) {
        codeLanguage.reset();
    }
    const QStringList mentions = uniqueIds(mentionIds);
    const qint64 editedAt = nowMicros();

    EditMessagePayload payload{body, code, codeLanguage, mentions, linkPreviews};
    // Records the text, code, mentions and edit time as they were before this change and queues
    // them with the new values. It has to come from the row read at the start, because the update
    // below overwrites those columns.
    EditMessageBase base{row->body, row->code, row->codeLanguage, row->mentionIds, row->editedAt};

    auto tx = _c.db->transaction();
    SqlArgs args{body, optionalText(code), optionalText(codeLanguage), editedAt, listText(mentions), messageId};
    auto update = tx->customUpdate(QStringLiteral("UPDATE messages SET body = ?, code = ?, code_language = ?, "
                                                  "edited_at = ?, mention_ids = ?, local_state = 'pending' WHERE id = ?"),
                                   std::move(args));
    co_await std::move(update);
    auto mirror = mirrorEditToCopies(*tx, messageId, body, code, codeLanguage, editedAt);
    co_await std::move(mirror);
    // When the message is itself still waiting to be sent, the edit is tied to that send and
    // cannot go out first. Otherwise this is nullopt and the edit depends on nothing.
    auto dependsRun = latestSendSeq(*tx, {messageId});
    const std::optional<qint64> dependsOn = co_await std::move(dependsRun);
    auto queued = enqueue(ChatWrite::edit(row->conversationId, messageId, payload, base), dependsOn, tx.get());
    co_await std::move(queued);
    co_await tx->commit();

    auto readBack = message(*_c.db, messageId);
    const std::optional<local_db::MessageRow> stored = co_await std::move(readBack);
    co_return messageOfRow(stored.value());
}

// Edits a reply through its copy in the conversation. The copy is not written directly; the source
// is edited and the change comes back through mirrorEditToCopies, which keeps the two alike. The
// copy is then read again, since the caller asked about that row and not the source.
QCoro::Task<Message> LocalMessageRepository::editCopy(local_db::MessageRow copy, QString sourceId, QString body,
                                                      std::optional<QString> code, std::optional<QString> codeLanguage,
                                                      std::optional<QStringList> linkPreviews,
                                                      QStringList mentionIds) {
    // The store may be let go (an organisation switch, the quit) while it writes.
    const auto self = weak_from_this().lock();
    if (copy.deletedAt) {
        throw editDeletedError();
    }
    auto sourceRun = message(*_c.db, sourceId);
    const std::optional<local_db::MessageRow> source = co_await std::move(sourceRun);
    if (source) {
        // The source is of the reply's own kind and not a copy, so this call takes the ordinary
        // path and does its own checks, queueing and mirroring. Its returned message is the source
        // and is therefore dropped.
        auto local = edit(body, code, codeLanguage, linkPreviews, mentionIds, sourceId);
        co_await std::move(local);
    } else {
        auto online = _c.remote->edit(body, code, codeLanguage, linkPreviews, mentionIds, sourceId);
        const Message edited = co_await std::move(online);
        // With no local source, the service has already applied the edit, so its text and time are
        // mirrored and not the arguments. The local clock fills in when the answer carries no edit
        // time.
        const qint64 editedAt = edited.editedAt ? local_db::toMicros(*edited.editedAt) : nowMicros();
        auto mirror = mirrorEditToCopies(*_c.db, sourceId, edited.body, edited.code, edited.codeLanguage, editedAt);
        co_await std::move(mirror);
    }
    auto readBack = message(*_c.db, copy.id);
    const std::optional<local_db::MessageRow> stored = co_await std::move(readBack);
    co_return messageOfRow(stored.value());
}

// Empties a message but keeps its row, with the time of deletion and who did it. keepState leaves
// local_state alone, for copies and for deletions the service has already carried out, where this
// row has no write of its own in the queue. With an outer transaction the work joins it; without
// one it gets its own.
QCoro::Task<void> LocalMessageRepository::tombstone(local_db::MessageRow row, bool keepState,
                                                    local_db::Transaction *outer) {
    auto tx = local_db::transactionWithin(*_c.db, outer);
    SqlArgs args{nowMicros(), _c.userId, row.id};
    const QString state = keepState ? QString() : QStringLiteral(", local_state = 'pending'");
    auto write = tx->customUpdate(QStringLiteral("UPDATE messages SET body = '', code = NULL, code_language = NULL, "
                                                 "file_id = NULL, deleted_at = ?, deleted_by = ?, mention_ids = '[]'") +
                                      state + QStringLiteral(" WHERE id = ?"),
                                  std::move(args));
    co_await std::move(write);
    // A copy has no parent, so this cannot count one reply twice. With a root at 3, deleting a
    // reply that has a copy gives 2 for the reply, and the copy leaves it at 2.
    if (row.parentId) {
        auto lower = uncount(*tx, *row.parentId);
        co_await std::move(lower);
    }
    co_await tx->commit();
}

// Empties the remaining copies of a reply. The deleted_at condition makes a second call do
// nothing, which deleteMessage relies on when it comes here again after deleting the source.
QCoro::Task<void> LocalMessageRepository::tombstoneCopies(QString sourceId, local_db::Transaction *outer) {
    SqlArgs args{sourceId};
    // Inside a transaction the copies are read through it, so the search sees the same state that
    // the tombstones then change.
    local_db::DatabaseSession &session = outer ? static_cast<local_db::DatabaseSession &>(*outer) : *_c.db;
    auto run = session.select(_c.db->messages(), QStringLiteral("broadcast_of_id = ? AND deleted_at IS NULL"),
                              std::move(args));
    const std::vector<local_db::MessageRow> copies = co_await std::move(run);
    for (const auto &copy : copies) {
        auto stone = tombstone(copy, true, outer);
        co_await std::move(stone);
    }
}

// Deletes by who owns the row and what is known locally. The user's own text message is emptied at
// once and queued; a message with no local row, or one that is not the user's own text, goes to
// the service first; the user's own copy is traced to its source. A row already deleted is left as
// it is, so its count is not lowered again.
QCoro::Task<void> LocalMessageRepository::deleteMessage(QString messageId) {
    // The store may be let go (an organisation switch, the quit) while it writes.
    const auto self = weak_from_this().lock();
    auto rowRun = message(*_c.db, messageId);
    const std::optional<local_db::MessageRow> row = co_await std::move(rowRun);
    if (!row) {
        auto online = _c.remote->deleteMessage(messageId);
        co_await std::move(online);
        co_return;
    }
    if (row->deletedAt) {
        co_return;
    }
    const std::optional<QString> source = ownCopy(*row);
    if (!source) {
        if (row->senderId == _c.userId && row->kind == QLatin1String("text")) {
            auto tx = _c.db->transaction();
            // The reply, its copies and the queued deletion share one transaction, so the
            // conversation cannot keep showing a copy of a reply that is already gone from its
            // thread.
            auto stone = tombstone(*row, false, tx.get());
            co_await std::move(stone);
            auto copies = tombstoneCopies(messageId, tx.get());
            co_await std::move(copies);
            auto dependsRun = latestSendSeq(*tx, {messageId});
            const std::optional<qint64> dependsOn = co_await std::move(dependsRun);
            auto queued = enqueue(ChatWrite::deleteMessage(row->conversationId, messageId), dependsOn, tx.get());
            co_await std::move(queued);
            co_await tx->commit();
            co_return;
        }
        // The service decides here, so it is asked before the local row changes. If it refuses by
        // throwing, the message stays as it was.
        auto online = _c.remote->deleteMessage(messageId);
        co_await std::move(online);
        auto stone = tombstone(*row, true, nullptr);
        co_await std::move(stone);
        co_return;
    }
    auto sourceRun = message(*_c.db, *source);
    const std::optional<local_db::MessageRow> sourceRow = co_await std::move(sourceRun);
    if (sourceRow) {
        auto whole = deleteMessage(*source);
        co_await std::move(whole);
        // When the source was already deleted, the call above returns without touching its copies,
        // so they are emptied here. After a fresh deletion this finds nothing left to do.
        auto copies = tombstoneCopies(*source, nullptr);
        co_await std::move(copies);
        co_return;
    }
    // The copy is here but its source is not, so the deletion goes to the service under the
    // source's id, and just the local copy is emptied afterwards.
    auto online = _c.remote->deleteMessage(*source);
    co_await std::move(online);
    auto stone = tombstone(*row, true, nullptr);
    co_await std::move(stone);
}

// Tells whether the last queued word on a reaction is its removal. A removal counts only while no
// add for the same reaction has a higher seq: a removal at 5 gives true, but one at 5 followed by
// an add at 7 gives false. Removals are matched by message and emoji, adds by the reaction's id.
QCoro::Task<bool> LocalMessageRepository::removalQueued(QString messageId, QString emoji, QString reactionId) {
    SqlArgs args{messageId, emoji, reactionId};
    auto run = _c.db->customSelect(
        QStringLiteral("SELECT 1 FROM outbox o WHERE o.op = 'removeReaction' AND json_extract(o.payload, "
                       "'$.message_id') = ? AND json_extract(o.payload, '$.emoji') = ? AND NOT EXISTS (SELECT 1 FROM "
                       "outbox a WHERE a.op = 'addReaction' AND a.entity_id = ? AND a.seq > o.seq) LIMIT 1"),
        std::move(args));
    const SqlResultSet result = co_await std::move(run);
    co_return !result.rows.empty();
}

// Stores a reaction the service has just returned, using the same upsert as rows that come from
// it. The org id is filled in from the store because the model does not supply it here. An unknown
// time leaves created_at out instead of writing a null.
QCoro::Task<void> LocalMessageRepository::storeReaction(Reaction reaction) {
    QJsonObject row{{QStringLiteral("id"), reaction.id},
                    {QStringLiteral("message_id"), reaction.messageId},
                    {QStringLiteral("user_id"), reaction.userId},
                    {QStringLiteral("emoji"), reaction.emoji},
                    {QStringLiteral("custom_emoji_id"),
                     reaction.customEmojiId ? QJsonValue(*reaction.customEmojiId) : QJsonValue(QJsonValue::Null)},
                    {QStringLiteral("org_id"), _c.orgId}};
    if (reaction.createdAt) {
        row.insert(QStringLiteral("created_at"), local_db::formatTimestampMicros(local_db::toMicros(*reaction.createdAt)));
    }
    auto run = local_db::upsertRows(*_c.db, QStringLiteral("reactions"), {row}, now());
    co_await std::move(run);
}

// Adds the user's reaction, or returns the one already there. A message with no local row goes
// through the service and its answer is stored; otherwise the reaction is written as pending and
// queued behind the message's own send.
QCoro::Task<Reaction> LocalMessageRepository::addReaction(std::optional<QString> customEmojiId, QString emoji,
                                                          QString messageId) {
    // One emoji is one reaction: sent in its one form, so its chip counts every member's.
    if (!customEmojiId) emoji = reactionForm(emoji).value_or(emoji);
    // The store may be let go (an organisation switch, the quit) while it writes.
    const auto self = weak_from_this().lock();
    auto rowRun = message(*_c.db, messageId);
    const std::optional<local_db::MessageRow> row = co_await std::move(rowRun);
    if (!row) {
        auto online = _c.remote->addReaction(customEmojiId, emoji, messageId);
        const Reaction added = co_await std::move(online);
        auto store = storeReaction(added);
        co_await std::move(store);
        co_return added;
    }
    // A custom emoji is matched by its id and a plain one by its text. The plain case also asks
    // for a NULL custom id, so a custom emoji stored under the same text is not taken for it.
    QString where = QStringLiteral("message_id = ? AND user_id = ? AND ");
    SqlArgs args{messageId, _c.userId};
    if (customEmojiId) {
        where += QStringLiteral("custom_emoji_id = ?");
        args.push_back(*customEmojiId);
    } else {
        where += QStringLiteral("emoji = ? AND custom_emoji_id IS NULL");
        args.push_back(emoji);
    }
    auto existingRun = _c.db->select(_c.db->reactions(), where, std::move(args), {}, 1);
    const std::vector<local_db::ReactionRow> existing = co_await std::move(existingRun);
    if (!existing.empty()) {
        auto queuedRun = removalQueued(messageId, existing.front().emoji, existing.front().id);
        const bool removing = co_await std::move(queuedRun);
        // An existing row is a finished answer unless its removal is queued. In that case
        // returning early would let the removal win, so the code goes on and queues a new add
        // after it.
        if (!removing) {
            const auto &r = existing.front();
            Reaction out{r.id, r.messageId, r.userId, std::nullopt, r.emoji, r.customEmojiId,
                         local_db::fromMicrosOrNull(r.createdAt)};
            co_return out;
        }
    }
    // A row that is kept passes on its id and its stored emoji. removalQueued compares adds by
    // this id, so a new one would leave the old removal looking like the last word.
    const QString reactionId = existing.empty() ? newId() : existing.front().id;
    const QString storedEmoji = existing.empty() ? emoji : existing.front().emoji;
    auto tx = _c.db->transaction();
    if (existing.empty()) {
        SqlArgs insert{reactionId, messageId, _c.userId, emoji, optionalText(customEmojiId), _c.orgId,
                       row->conversationId, nowMicros()};
        auto write = tx->customUpdate(
            QStringLiteral("INSERT INTO reactions (id, message_id, user_id, emoji, custom_emoji_id, org_id, "
                           "conversation_id, created_at, server_updated_at, fetched_at, local_state) VALUES (?, ?, ?, "
                           "?, ?, ?, ?, ?, NULL, NULL, 'pending')"),
            std::move(insert));
        co_await std::move(write);
    }
    auto dependsRun = latestSendSeq(*tx, {messageId});
    const std::optional<qint64> dependsOn = co_await std::move(dependsRun);
    const ReactionPayload payload{messageId, storedEmoji, customEmojiId};
    auto queued = enqueue(ChatWrite::addReaction(row->conversationId, reactionId, payload), dependsOn, tx.get());
    co_await std::move(queued);
    co_await tx->commit();

    SqlArgs key{reactionId};
    auto readBack = _c.db->select(_c.db->reactions(), QStringLiteral("id = ?"), std::move(key), {}, 1);
    const std::vector<local_db::ReactionRow> stored = co_await std::move(readBack);
    const auto &r = stored.at(0);
    Reaction out{r.id, r.messageId, r.userId, std::nullopt, r.emoji, r.customEmojiId,
                 local_db::fromMicrosOrNull(r.createdAt)};
    co_return out;
}

// Removes the user's own reaction. Another member's reaction is left alone without an error. The
// service is called directly when there is no local row, or when no conversation can be found for
// it, since a queued entry needs one.
QCoro::Task<void> LocalMessageRepository::removeReaction(QString reactionId) {
    // The store may be let go (an organisation switch, the quit) while it writes.
    const auto self = weak_from_this().lock();
    SqlArgs key{reactionId};
    auto rowRun = _c.db->select(_c.db->reactions(), QStringLiteral("id = ?"), std::move(key), {}, 1);
    const std::vector<local_db::ReactionRow> rows = co_await std::move(rowRun);
    if (!rows.empty() && rows.front().userId != _c.userId) {
        co_return;
    }
    if (!rows.empty()) {
        const local_db::ReactionRow row = rows.front();
        std::optional<QString> conversationId = row.conversationId;
        // The reaction row may lack its conversation, so the message it belongs to is asked
        // instead.
        if (!conversationId) {
            auto messageRun = message(*_c.db, row.messageId);
            const std::optional<local_db::MessageRow> owner = co_await std::move(messageRun);
            if (owner) {
                conversationId = owner->conversationId;
            }
        }
        if (conversationId) {
            auto tx = _c.db->transaction();
            // Deleting the row and queueing the removal share the transaction. The payload can
            // still be filled afterwards because the row was copied out beforehand.
            auto drop = local_db::deleteRows(*_c.db, QStringLiteral("reactions"), {reactionId}, true, tx.get());
            co_await std::move(drop);
            const ReactionPayload payload{row.messageId, row.emoji, row.customEmojiId};
            auto queued = enqueue(ChatWrite::removeReaction(*conversationId, reactionId, payload), std::nullopt,
                                  tx.get());
            co_await std::move(queued);
            co_await tx->commit();
            co_return;
        }
    }
    auto online = _c.remote->removeReaction(reactionId);
    co_await std::move(online);
}

// Keeps the unsent text of a composer. An empty draft deletes the row instead of storing blank
// text, and a call that would change nothing returns before the transaction, so repeated saves of
// the same text do not fill the outbox.
QCoro::Task<void> LocalMessageRepository::saveDraft(QString conversationId, MessageDraft draft) {
    // The store may be let go (an organisation switch, the quit) while it writes.
    const auto self = weak_from_this().lock();
    const QString rootId = draft.parentId.value_or(QString());
    SqlArgs key{conversationId, rootId};
    auto rowRun = _c.db->select(_c.db->drafts(), QStringLiteral("conversation_id = ? AND root_id = ?"), std::move(key),
                                {}, 1);
    const std::vector<local_db::DraftRow> rows = co_await std::move(rowRun);
    const QStringList mentions = uniqueIds(draft.mentions);
    // Being empty is judged once by the draft itself and decides three things below: whether to
    // return early, whether to delete or upsert, and what the payload carries.
    const bool empty = draft.isEmptyDraft();
    if (empty && rows.empty()) {
        co_return;
    }
    if (!empty && !rows.empty()) {
        const auto &row = rows.front();
        if (row.body == draft.body && row.replyToId == draft.replyToId && sameStrings(row.mentions, mentions)) {
            co_return;
        }
    }
    const qint64 updatedAt = nowMicros();
    auto tx = _c.db->transaction();
    if (empty) {
        SqlArgs drop{conversationId, rootId};
        auto run = tx->customUpdate(QStringLiteral("DELETE FROM drafts WHERE conversation_id = ? AND root_id = ?"),
                                    std::move(drop));
        co_await std::move(run);
    } else {
        SqlArgs upsert{conversationId, rootId, draft.body, listText(mentions), optionalText(draft.replyToId),
                       updatedAt};
        auto run = tx->customUpdate(
            QStringLiteral("INSERT INTO drafts (conversation_id, root_id, body, mentions, reply_to_id, updated_at) "
                           "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (conversation_id, root_id) DO UPDATE SET body = "
                           "excluded.body, mentions = excluded.mentions, reply_to_id = excluded.reply_to_id, "
                           "updated_at = excluded.updated_at"),
            std::move(upsert));
        co_await std::move(run);
    }
    // Thread drafts stay on this device. For the main composer an entry is queued even when the
    // draft is empty, because the blank text is what clears the saved draft on the service. It
    // carries the same updatedAt as the local row.
    if (rootId.isEmpty()) {
        DraftPayload payload;
        payload.updatedAt = updatedAt;
        payload.body = empty ? QString() : draft.body;
        payload.mentions = empty ? QStringList() : mentions;
        payload.replyToId = draft.replyToId;
        auto queued = enqueue(ChatWrite::draft(conversationId, payload), std::nullopt, tx.get());
        co_await std::move(queued);
    }
    co_await tx->commit();
}

// Keeps an unfinished edit, one for each conversation and root. Starting to edit another message
// in the same place replaces it, since message_id is part of the updated values and not of the
// key. Nothing is queued, so it stays local, and nullopt removes it.
QCoro::Task<void> LocalMessageRepository::saveEditDraft(QString conversationId, std::optional<QString> rootId,
                                                       std::optional<MessageEditDraft> edit) {
    // Holds the store for as long as the coroutine runs, so the members it uses are still there if
    // the last outside owner lets go during an await.
    const auto self = weak_from_this().lock();
    if (!edit) {
        SqlArgs drop{conversationId, rootId.value_or(QString())};
        auto run = _c.db->customUpdate(
            QStringLiteral("DELETE FROM edit_drafts WHERE conversation_id = ? AND root_id = ?"), std::move(drop));
        co_await std::move(run);
        co_return;
    }
    SqlArgs upsert{conversationId, rootId.value_or(QString()), edit->messageId, edit->body,
                   listText(uniqueIds(edit->mentions)), nowMicros()};
    auto run = _c.db->customUpdate(
        QStringLiteral("INSERT INTO edit_drafts (conversation_id, root_id, message_id, body, mentions, updated_at) "
                       "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (conversation_id, root_id) DO UPDATE SET message_id = "
                       "excluded.message_id, body = excluded.body, mentions = excluded.mentions, updated_at = "
                       "excluded.updated_at"),
        std::move(upsert));
    co_await std::move(run);
}

// Reads back what saveEditDraft stored, under the same key with an empty root for the main
// composer. The result names the message being edited, so a caller can tell which one the text
// belongs to.
QCoro::Task<std::optional<MessageEditDraft>> LocalMessageRepository::editDraft(QString conversationId,
                                                                               std::optional<QString> rootId) {
    const auto self = weak_from_this().lock();
    SqlArgs key{conversationId, rootId.value_or(QString())};
    auto rowRun = _c.db->select(_c.db->editDrafts(), QStringLiteral("conversation_id = ? AND root_id = ?"),
                                std::move(key), {}, 1);
    const std::vector<local_db::EditDraftRow> rows = co_await std::move(rowRun);
    if (rows.empty()) co_return std::nullopt;
    co_return MessageEditDraft{rows.front().messageId, rows.front().body, rows.front().mentions};
}

// Returns a live value that follows the stored draft. It owns the query behind it, so dropping the
// value ends the watch. A missing row is published as nullopt, which tells a removed draft from
// one with text.
std::unique_ptr<DraftValue> LocalMessageRepository::watchDraft(QString conversationId, std::optional<QString> rootId) {
    auto value = std::make_unique<DraftValue>();
    std::unique_ptr<local_db::QueryWatch> query =
        _c.db->watch(QStringLiteral("SELECT * FROM drafts WHERE conversation_id = ? AND root_id = ?"),
                     {conversationId, rootId.value_or(QString())}, {QStringLiteral("drafts")});
    // Plain pointers are taken before ownership moves. Moving a unique_ptr does not move the
    // object, so both stay valid, while capturing the value's owner in its own handler would form
    // a cycle.
    local_db::QueryWatch *raw = query.get();
    DraftValue *target = value.get();
    auto db = _c.db;
    // The target is the connection's context object, so Qt drops the handler when it is destroyed
    // and the pointer is not used after that. The connections are made before the query is handed
    // over.
    QObject::connect(raw, &local_db::QueryWatch::resultChanged, target, [raw, target, db] {
        const auto rows = db->drafts().mapAll(raw->result());
        if (rows.empty()) {
            target->publish(std::nullopt);
            return;
        }
        const auto &row = rows.front();
        MessageDraft draft;
        draft.body = row.body;
        // Undoes the key's convention: the empty root used for the main composer becomes an absent
        // parent again, as saveDraft received it.
        draft.parentId = row.rootId.isEmpty() ? std::nullopt : std::optional<QString>(row.rootId);
        draft.replyToId = row.replyToId;
        draft.mentions = row.mentions;
        target->publish(draft);
    });
    QObject::connect(raw, &local_db::QueryWatch::failed, target, &LiveValueBase::failed);
    value->keep(std::move(query));
    return value;
}

// Reads the draft held in conversation_state, which is separate from the drafts table. No row, a
// NULL column, text that does not parse and JSON that is not an object give the same nullopt, so
// callers need just one test.
QCoro::Task<std::optional<QJsonObject>> LocalMessageRepository::readServerDraft(QString conversationId) {
    SqlArgs key{conversationId};
    auto run = _c.db->customSelect(QStringLiteral("SELECT draft FROM conversation_state WHERE conversation_id = ?"),
                                   std::move(key));
    const SqlResultSet result = co_await std::move(run);
    if (result.rows.empty()) {
        co_return std::nullopt;
    }
    const auto *text = std::get_if<QString>(&result.rows.front().front());
    if (!text) {
        co_return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject()) {
        co_return std::nullopt;
    }
    co_return doc.object();
}

// Turns "read up to this message" into two marks: how far this device has read, and the newest
// message that can be named to the service. They differ when the newest rows are not yet ones the
// service can date. A message with no local row is passed on by id alone, with no times.
QCoro::Task<void> LocalMessageRepository::markRead(QString conversationId, QString messageId) {
    // The store may be let go (an organisation switch, the quit) while it writes.
    const auto self = weak_from_this().lock();
    auto rowRun = message(*_c.db, messageId);
    const std::optional<local_db::MessageRow> row = co_await std::move(rowRun);
    if (!row) {
        auto mark = markReadAt(conversationId, messageId, std::nullopt, std::nullopt);
        co_await std::move(mark);
        co_return;
    }
    // The newest shown row by someone else up to the one read: the device is read through it. The
    // service is told the newest of those it dates by its clock (see nameableByReadMarkSql).
    const QString newest =
        QStringLiteral("SELECT id, created_at FROM messages WHERE conversation_id = ?1 AND parent_id IS NULL AND ") +
        shownKind() +
        QStringLiteral(" AND (sender_id IS NULL OR sender_id != ?2) AND created_at <= ?3 AND (created_at < ?3 OR "
                       "id <= ?4)");
    const QString order = QStringLiteral(" ORDER BY created_at DESC, id DESC LIMIT 1");
    SqlArgs args{conversationId, _c.userId, row->createdAt, row->id};
    // The arguments are passed as a copy because the second query uses the same four and adds a
    // fifth.
    auto readRun = _c.db->customSelect(newest + order, args);
    const SqlResultSet read = co_await std::move(readRun);
    if (read.rows.empty()) {
        co_return;
    }
    const qint64 readTime = std::get<qint64>(read.rows.front().at(1));
    // Becomes parameter ?5, the number given to nameableByReadMarkSql below. Adding another
    // argument ahead of it would shift that number.
    args.push_back(sync::latestNameableMicros(nowMicros()));
    auto namedRun = _c.db->customSelect(newest + QStringLiteral(" AND ") + sync::nameableByReadMarkSql(5) + order,
                                        std::move(args));
    const SqlResultSet named = co_await std::move(namedRun);
    // Nothing in range can be named to the service yet, so the conversation is marked read on this
    // device and no entry is queued.
    if (named.rows.empty()) {
        auto mark = sync::markConversationReadLocally(*_c.db, conversationId, std::get<QString>(read.rows.front().at(0)),
                                                      readTime);
        co_await std::move(mark);
        co_return;
    }
    const QString namedId = std::get<QString>(named.rows.front().at(0));
    const qint64 namedTime = std::get<qint64>(named.rows.front().at(1));
    auto mark = markReadAt(conversationId, namedId, namedTime, readTime);
    co_await std::move(mark);
}

// Marks the conversation read locally and queues the mark. The two times have different uses:
// readThrough is how far this device has read, while time belongs to the named message and is what
// the payload carries. Without readThrough, time serves for both.
QCoro::Task<void> LocalMessageRepository::markReadAt(QString conversationId, QString messageId,
                                                     std::optional<qint64> time, std::optional<qint64> readThrough) {
    // The store may be let go (an organisation switch, the quit) while it writes.
    const auto self = weak_from_this().lock();
    const std::optional<qint64> localTime = readThrough ? readThrough : time;
    auto tx = _c.db->transaction();
    SqlArgs key{conversationId};
    auto stateRun = tx->customSelect(QStringLiteral("SELECT unread_count, mention_count, last_read_at FROM "
                                                    "conversation_state WHERE conversation_id = ?"),
                                     std::move(key));
    const SqlResultSet state = co_await std::move(stateRun);
    // Skips a mark that would change nothing, which keeps repeated reads out of the outbox. With
    // no unread messages or mentions and a last read time of 500, a mark at 400 returns, but two
    // unread messages let it through. Nothing has been written when it returns, so no commit is
    // needed. With no time to compare, the mark goes ahead.
    if (!state.rows.empty() && localTime) {
        const auto &r = state.rows.front();
        const qint64 unread = std::get_if<qint64>(&r.at(0)) ? std::get<qint64>(r.at(0)) : 0;
        const qint64 mentions = std::get_if<qint64>(&r.at(1)) ? std::get<qint64>(r.at(1)) : 0;
        // A NULL time becomes -1, below real times, so a conversation that has not been read yet
        // does not pass for one already read.
        const qint64 lastRead = std::get_if<qint64>(&r.at(2)) ? std::get<qint64>(r.at(2)) : -1;
        if (unread == 0 && mentions == 0 && lastRead >= *localTime) {
            co_return;
        }
    }
    auto local = sync::markConversationReadLocally(*_c.db, conversationId, messageId, localTime, tx.get());
    co_await std::move(local);
    // Flags the user's state for this conversation as having a local change under way. It belongs
    // to the same transaction as the entry, so the flag is not set without a queued write behind
    // it.
    auto pending = local_db::setLocalState(*_c.db, QStringLiteral("conversation_user_state"), conversationId,
                                           local_db::LocalState::pending, tx.get());
    co_await std::move(pending);
    auto dependsRun = latestSendSeq(*tx, {messageId});
    const std::optional<qint64> dependsOn = co_await std::move(dependsRun);
    const MarkReadPayload payload{messageId, time};
    auto queued = enqueue(ChatWrite::markRead(conversationId, payload), dependsOn, tx.get());
    co_await std::move(queued);
    co_await tx->commit();
}

// Typing is passed straight to the service and neither stored nor queued, since a notice delivered
// later would say nothing true.
QCoro::Task<void> LocalMessageRepository::sendTyping(QString conversationId, QString userId, bool typing) {
    auto run = _c.remote->sendTyping(std::move(conversationId), std::move(userId), typing);
    co_await std::move(run);
}

}  // namespace vantery::messages
