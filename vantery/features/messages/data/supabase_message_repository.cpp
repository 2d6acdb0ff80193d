/*
 * Reads and writes a conversation's messages and reactions through Supabase, and opens its
 * realtime feed. Reads meet in rowsOf, which returns raw JSON rows; fetchPage and fetchByIds then
 * decode these into Message values. Writes ask client() for the current client, run a table query
 * or a stored procedure, and decode the answer where one is needed. Failures of these requests
 * reach the caller as AppException, and message writes pass through mapMessageError to get a text
 * that fits the action. Live updates and typing signals share one topic per conversation.
 */
#include "vantery/features/messages/data/supabase_message_repository.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QSet>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/mappers/org_mappers.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/local_db/mappers/service_text_limits.h"
#include "vantery/core/models/emoji/custom_emoji.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/messages/data/chat_payloads.h"
#include "vantery/features/messages/data/hidden_messages.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::messages {

namespace {
// A row of the service's answer as the store would keep it: its texts cut to their limits.
Message messageOf(const QJsonObject &row) {
    return Message::fromRow(local_db::cutToServiceLimits(local_db::messageFromServer, row));
}
}  // namespace

// Columns for a message after an edit, with its mentions and files embedded as nested arrays. It
// must stay above kMessageSelect, which is built from it: globals in one source file are
// initialised from top to bottom.
const QString kEditSelect = QStringLiteral(
    "id, conversation_id, sender_id, kind, body, code, code_language, parent_id, reply_to_id, file_id, "
    "call_session_id, edited_at, deleted_at, created_at, reply_user_ids, last_reply_at, broadcast_of_id, "
    "broadcast_root_id, via_agent, event, app_id, message_mentions(user_id), message_files(file_id, alt_text, "
    "position)");
// Adds the reply count by embedding messages in itself through parent_id. The alias "replies" is
// also used by the deleted_at filter in rowsOf, so the two names must change together.
const QString kMessageSelect = kEditSelect + QStringLiteral(", replies:messages!parent_id(count)");
const QString kReactionSelect = QStringLiteral("id, message_id, user_id, emoji, created_at, custom_emoji_id");

// watch and sendTyping both build their topic here; if the two differed, typing signals would not
// reach the people watching the room.
QString roomTopic(const QString &conversationId) { return QStringLiteral("room:") + conversationId; }

// Sets hold no duplicates, so equal sizes plus every member of b found in a proves equality. {x,
// y} and {x, z} have the same size but fail at z.
bool sameSet(const QSet<QString> &a, const QSet<QString> &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (const QString &x : b) {
        if (!a.contains(x)) {
            return false;
        }
    }
    return true;
}

// Unlike sameSet, order and repeats count here: [a, b] and [b, a] differ.
bool sameStrings(const QStringList &a, const QStringList &b) { return a == b; }

namespace {

// Keeps the first occurrence of each id and the original order: [b, a, b] becomes [b, a]. The
// search is linear for each id, which suits short lists such as mentions.
QStringList unique(const QStringList &ids) {
    QStringList out;
    for (const QString &id : ids) {
        if (!out.contains(id)) {
            out.append(id);
        }
    }
    return out;
}

// Pairs a localised text with the database code, so callers can still test the code. The cause
// keeps the original exception when there is one.
AppException textError(QString code, LocalizedText text, std::exception_ptr cause = nullptr) {
    return AppException(std::nullopt, std::move(text), false, std::move(code), std::move(cause));
}

// An answer that is not an array yields an empty list, because toArray() then returns an empty
// array. A bare object must therefore be wrapped in an array first, as edit does.
QList<QJsonObject> objectsOf(const QJsonValue &answer) {
    QList<QJsonObject> out;
    for (const QJsonValue &v : answer.toArray()) {
        if (v.isObject()) {
            out.append(v.toObject());
        }
    }
    return out;
}

}  // namespace

// Picks a user-facing text from the database code, the message and the kind of write. What has no
// case here, such as a 42501 on send for a channel that is not archived, falls through to the
// general AppException::from at the end.
AppException mapMessageError(const std::exception_ptr &error, MessageWrite write) {
    const PostgrestException *db = nullptr;
    try {
        // Rethrowing is how the type behind an exception_ptr is found. Errors that are not a
        // PostgrestException land in the empty catch and take the general mapping.
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        db = &e;
        if (e.code && !e.code->isEmpty()) {
            const QString code = *e.code;
            if (code == QLatin1String("23514")) {
                // A check violation names its constraint only inside the message text, so these
                // strings must match the constraint names in the database. An unrecognised
                // constraint gets the broader "cannot send" text.
                if (e.message.contains(QLatin1String("messages_has_content"))) {
                    return textError(code, [](const AppLocalizations &l) { return l.messagesErrorEmpty(); }, error);
                }
                if (e.message.contains(QLatin1String("messages_body_check")) ||
                    e.message.contains(QLatin1String("messages_code_check"))) {
                    return textError(code, [](const AppLocalizations &l) { return l.messagesErrorTooLong(); }, error);
                }
                return textError(code, [](const AppLocalizations &l) { return l.messagesErrorCannotSend(); }, error);
            }
            // An archived channel takes no post and no edit: say so, not that the message is gone.
            if (code == QLatin1String("42501") && e.message == QLatin1String("channel_archived") &&
                write != MessageWrite::remove) {
                return textError(code, [](const AppLocalizations &l) { return l.conversationsErrorArchived(); }, error);
            }
            // The archived case has already returned, so this is an edit refused for another
            // reason. An edit that simply matches no row raises no database error and is handled
            // in edit itself.
            if (code == QLatin1String("42501") && write == MessageWrite::edit) {
                return textError(code, [](const AppLocalizations &l) { return l.messagesErrorEditDeleted(); }, error);
            }
            if (code == QLatin1String("42501") && write == MessageWrite::remove) {
                return textError(code, [](const AppLocalizations &l) { return l.messagesErrorDeleteNotAllowed(); },
                                 error);
            }
            // Only a delete reads P0002 as "not found"; for send and edit it takes the general
            // mapping.
            if (code == QLatin1String("P0002") && write == MessageWrite::remove) {
                return textError(code, [](const AppLocalizations &l) { return l.messagesErrorNotFound(); }, error);
            }
        }
    } catch (...) {
    }
    (void)db;
    return *AppException::from(error);
}

Reaction reactionFromJson(const QJsonObject &row) {
    Reaction r;
    r.id = row.value(QLatin1String("id")).toString();
    r.messageId = row.value(QLatin1String("message_id")).toString();
    r.appId = local_db::asString(row.value(QLatin1String("app_id")));
    // A reaction belongs either to an app or to a user. With an app_id present the user id stays
    // empty, even if the row has one.
    r.userId = r.appId ? QString() : row.value(QLatin1String("user_id")).toString();
    r.emoji = row.value(QLatin1String("emoji")).toString();
    r.customEmojiId = local_db::asString(row.value(QLatin1String("custom_emoji_id")));
    // createdAt keeps its default when the row has no readable time.
    if (const auto micros = local_db::asMicros(row.value(QLatin1String("created_at")))) {
        r.createdAt = local_db::fromMicros(*micros);
    }
    return r;
}

// Stores a function that returns the client, not the client itself, so each call works with
// whichever client is current. The feed must be set, since watch and sendTyping use it directly.
SupabaseMessageRepository::SupabaseMessageRepository(ClientReader client, std::shared_ptr<RealtimeFeed> feed)
    : _client(std::move(client)), _feed(std::move(feed)) {}

// Throws a sign-in error when there is no reader or it returns null, so callers never handle a
// null client. The reference is taken anew for each request and not stored.
SupabaseClient &SupabaseMessageRepository::client() const {
    SupabaseClient *c = _client ? _client() : nullptr;
    if (!c) {
        throw AppException(ErrorTextKey::SignInRequired, std::nullopt);
    }
    return *c;
}

// Answers an empty string instead of throwing when there is no client or session.
QString SupabaseMessageRepository::signedInUserId() const {
    SupabaseClient *c = _client ? _client() : nullptr;
    if (!c) {
        return {};
    }
    const auto &session = c->auth().currentSession();
    return session ? session->userId() : QString();
}

// Works in two modes. With ids it fetches exactly those messages and ignores conversationId;
// without ids it fetches one page of the conversation's top-level chat messages. An empty ids list
// therefore means "a page", never "nothing".
QCoro::Task<QList<QJsonObject>> SupabaseMessageRepository::rowsOf(QString conversationId, QStringList ids) {
    try {
        PostgrestQuery q = client().from(QStringLiteral("messages"));
        q.select(kMessageSelect);
        if (!ids.isEmpty()) {
            q.in(QStringLiteral("id"), ids);
        } else {
            q.eq(QStringLiteral("conversation_id"), conversationId)
                .is(QStringLiteral("parent_id"), QStringLiteral("null"))
                .in(QStringLiteral("kind"), local_db::chatKinds());
        }
        // The filter narrows only the embedded replies, not the messages themselves: a message
        // with three replies, one of them deleted, is still returned and counts two.
        q.is(QStringLiteral("replies.deleted_at"), QStringLiteral("null"));
        if (ids.isEmpty()) {
            // Sorting by id as well settles ties between equal created_at values, so the cut at
            // kPageSize does not fall at random among them.
            q.order(QStringLiteral("created_at"), false).order(QStringLiteral("id"), false).limit(kPageSize);
        }
        auto run = q.execute();
        const QJsonValue answer = co_await std::move(run);
        co_return objectsOf(answer);
    } catch (...) {
        throw *AppException::from(std::current_exception());
    }
}

QCoro::Task<QList<QJsonObject>> SupabaseMessageRepository::fetchRowsByIds(QStringList ids) {
    // One request per 500 ids keeps each request line short enough for any proxy.
    QList<QJsonObject> out;
    // Chunks run one after another, and a failure in one fails the whole call. Ids the server does
    // not return are simply absent, and rows need not follow the order of ids, so callers should
    // match by id.
    for (const QStringList &chunk : chunksOf(ids, kIdChunk)) {
        auto run = rowsOf(QString(), chunk);
        out.append(co_await std::move(run));
    }
    co_return out;
}

QCoro::Task<QList<QJsonObject>> SupabaseMessageRepository::fetchPageRows(QString conversationId) {
    auto run = rowsOf(std::move(conversationId), {});
    co_return co_await std::move(run);
}

QCoro::Task<QList<Message>> SupabaseMessageRepository::fetchByIds(QStringList ids) {
    auto run = fetchRowsByIds(std::move(ids));
    const QList<QJsonObject> rows = co_await std::move(run);
    QList<Message> out;
    // Fetch failures were already mapped in rowsOf; this try covers decoding. One row that cannot
    // be decoded fails the whole list.
    try {
        for (const QJsonObject &row : rows) {
            out.append(messageOf(row));
        }
    } catch (...) {
        throw *AppException::from(std::current_exception());
    }
    co_return out;
}

QCoro::Task<QList<Message>> SupabaseMessageRepository::fetchPage(QString conversationId) {
    auto run = fetchPageRows(std::move(conversationId));
    const QList<QJsonObject> rows = co_await std::move(run);
    QList<Message> out;
    // As in fetchByIds, only decoding can fail here.
    try {
        for (const QJsonObject &row : rows) {
            out.append(messageOf(row));
        }
    } catch (...) {
        throw *AppException::from(std::current_exception());
    }
    co_return out;
}

std::unique_ptr<FeedStream> SupabaseMessageRepository::watch(QString conversationId) {
    // Messages are watched without naming an event, the other three tables for inserts only. The
    // removal of a reaction or a pin therefore does not arrive through these watches.
    QList<TableWatch> watches{
        {QStringLiteral("messages"), QStringLiteral("conversation_id"), conversationId, std::nullopt},
        {QStringLiteral("reactions"), QStringLiteral("conversation_id"), conversationId, DbEvent::Insert},
        {QStringLiteral("app_reactions"), QStringLiteral("conversation_id"), conversationId, DbEvent::Insert},
        {QStringLiteral("message_pins"), QStringLiteral("conversation_id"), conversationId, DbEvent::Insert},
    };
    return _feed->watch(roomTopic(conversationId), watches, {QStringLiteral("typing")});
}

// Creates a message or a poll under an id chosen by the caller, so the caller knows the id before
// the server answers.
QCoro::Task<Message> SupabaseMessageRepository::send(QString conversationId, MessageDraft draft, QString messageId) {
    try {
        QJsonObject params;
        QString procedure;
        // A poll has its own procedure and takes only the poll's fields: body, parent, reply
        // target and gif of the same draft are not sent.
        if (draft.poll) {
            const CreatePollPayload poll = CreatePollPayload::fromJson(
                local_db::JsonMap(local_db::toOrderedJson(QJsonValue(*draft.poll))));
            procedure = QStringLiteral("create_poll");
            params = QJsonObject{
                {QStringLiteral("p_conversation_id"), conversationId},
                {QStringLiteral("p_question"), poll.question},
                {QStringLiteral("p_options"), QJsonArray::fromStringList(poll.options)},
                {QStringLiteral("p_multiple"), poll.multiple},
                {QStringLiteral("p_anonymous"), poll.anonymous},
                {QStringLiteral("p_results"), poll.resultsOnClose ? QStringLiteral("on_close") : QStringLiteral("live")},
                {QStringLiteral("p_guests"), poll.guests},
                {QStringLiteral("p_id"), messageId}};
            // The closing time is worked out from the clock at the moment of sending. A poll
            // without one leaves the parameter out.
            if (const auto closes = poll.closesAtFrom(local_db::toMicros(QDateTime::currentDateTimeUtc()))) {
                params.insert(QStringLiteral("p_closes_at"), local_db::formatTimestampMicros(*closes));
            }
        } else {
            procedure = QStringLiteral("send_message");
            params = QJsonObject{{QStringLiteral("p_conversation_id"), conversationId},
                                 {QStringLiteral("p_body"), draft.body},
                                 {QStringLiteral("p_id"), messageId}};
            // Optional parameters are left out when unset rather than sent as null, so the
            // procedure's own defaults apply.
            if (draft.parentId) {
                params.insert(QStringLiteral("p_parent_id"), *draft.parentId);
            }
            if (draft.replyToId) {
                params.insert(QStringLiteral("p_reply_to_id"), *draft.replyToId);
            }
            if (!draft.mentions.isEmpty()) {
                params.insert(QStringLiteral("p_mentions"), QJsonArray::fromStringList(draft.mentions));
            }
            // A broadcast only makes sense for a reply in a thread, so a broadcastId without a
            // parentId is ignored.
            if (draft.parentId && draft.broadcastId) {
                params.insert(QStringLiteral("p_broadcast_id"), *draft.broadcastId);
            }
            if (draft.linkPreviews) {
                params.insert(QStringLiteral("p_link_previews"), *draft.linkPreviews);
            }
            if (draft.gif) {
                params.insert(QStringLiteral("p_gif"), draft.gif->toJson());
            }
        }
        auto run = client().rpc(procedure, params);
        const QJsonValue answer = co_await std::move(run);
        QJsonObject row = answer.toObject();
        QJsonArray mentions;
        // The returned message takes its mentions from the draft, replacing any in the answer.
        // Repeats are removed: mentions [a, b, a] give two entries.
        for (const QString &id : unique(draft.mentions)) {
            mentions.append(QJsonObject{{QStringLiteral("user_id"), id}});
        }
        row.insert(QStringLiteral("message_mentions"), mentions);
        co_return messageOf(row);
    } catch (...) {
        throw mapMessageError(std::current_exception(), MessageWrite::send);
    }
}

// Saves the new text first, then brings the stored mentions in line with mentionIds. The order
// matters, because the saved row brings back the mentions that the comparison needs.
QCoro::Task<Message> SupabaseMessageRepository::edit(QString body, std::optional<QString> code,
                                                     std::optional<QString> codeLanguage,
                                                     std::optional<QStringList> linkPreviews, QStringList mentionIds,
                                                     QString messageId) {
    try {
        // An explicit null clears a stored code block; leaving the column out of the update would
        // keep the old value.
        const QJsonValue nullable = QJsonValue(QJsonValue::Null);
        QJsonValue answer;
        // Only a missing list takes the plain table update. A list that is present but empty still
        // goes through the procedure, so that it is passed on.
        if (!linkPreviews) {
            PostgrestQuery q = client().from(QStringLiteral("messages"));
            // The language is kept only together with code: a codeLanguage given without code is
            // stored as null.
            q.update(QJsonObject{{QStringLiteral("body"), body},
                                 {QStringLiteral("code"), code ? QJsonValue(*code) : nullable},
                                 {QStringLiteral("code_language"),
                                  code && codeLanguage ? QJsonValue(*codeLanguage) : nullable}})
                .eq(QStringLiteral("id"), messageId)
                .select(kEditSelect);
            auto run = q.execute();
            answer = co_await std::move(run);
        } else {
            QJsonObject params{{QStringLiteral("p_message_id"), messageId},
                               {QStringLiteral("p_body"), body},
                               {QStringLiteral("p_code"), code ? QJsonValue(*code) : nullable},
                               {QStringLiteral("p_code_language"),
                                code && codeLanguage ? QJsonValue(*codeLanguage) : nullable},
                               {QStringLiteral("p_link_previews"), QJsonArray::fromStringList(*linkPreviews)}};
            auto run = client().rpc(QStringLiteral("edit_message"), params);
            answer = co_await std::move(run);
            // objectsOf reads arrays only, so a single object is wrapped to give both paths the
            // same shape.
            if (answer.isObject()) {
                answer = QJsonArray{answer};
            }
            // The procedure answers the bare row: read it again with the edit columns, so the
            // stored mentions are known.
            const QList<QJsonObject> bare = objectsOf(answer);
            // Without this reread, missing mentions would look like none, and those already stored
            // would be inserted again below. An empty answer skips it and ends in the error that
            // follows.
            if (!bare.isEmpty() && !bare.first().value(QLatin1String("message_mentions")).isArray()) {
                PostgrestQuery q = client().from(QStringLiteral("messages"));
                q.select(kEditSelect).eq(QStringLiteral("id"), messageId);
                auto reread = q.execute();
                answer = co_await std::move(reread);
            }
        }
        const QList<QJsonObject> rows = objectsOf(answer);
        // An update that matches no row the user may change answers an empty list, not an error,
        // so the refusal is raised here with the matching code.
        if (rows.isEmpty()) {
            throw textError(QStringLiteral("42501"), [](const AppLocalizations &l) { return l.messagesErrorEditNotOwn(); });
        }
        Message message = messageOf(rows.first());
        // Only the difference is written. With [a, b] stored and [b, c] wanted, a is deleted, c is
        // inserted and b is left alone. If both lists agree, neither request is made.
        const QStringList wanted = unique(mentionIds);
        const QStringList had = message.mentionedUserIds.value_or(QStringList());
        QStringList gone;
        QStringList added;
        for (const QString &id : had) {
            if (!wanted.contains(id)) {
                gone.append(id);
            }
        }
        for (const QString &id : wanted) {
            if (!had.contains(id)) {
                added.append(id);
            }
        }
        if (!gone.isEmpty()) {
            PostgrestQuery q = client().from(QStringLiteral("message_mentions"));
            q.remove().eq(QStringLiteral("message_id"), messageId).in(QStringLiteral("user_id"), gone);
            auto run = q.execute();
            co_await std::move(run);
        }
        if (!added.isEmpty()) {
            QJsonArray rowsToAdd;
            for (const QString &id : added) {
                rowsToAdd.append(QJsonObject{{QStringLiteral("message_id"), messageId}, {QStringLiteral("user_id"), id}});
            }
            PostgrestQuery q = client().from(QStringLiteral("message_mentions"));
            q.insert(rowsToAdd);
            auto run = q.execute();
            co_await std::move(run);
        }
        // The decoded message still holds the mentions from before the changes above, so they are
        // replaced with the wanted ones.
        message.mentionedUserIds = wanted;
        co_return message;
    } catch (const AppException &) {
        // These errors already carry their text, such as the "not your message" error above or the
        // sign-in error from client(), and pass through unchanged.
        throw;
    } catch (...) {
        throw mapMessageError(std::current_exception(), MessageWrite::edit);
    }
}

// The procedure's answer is not used; finishing without an exception means success. Refused and
// missing messages get their own texts through MessageWrite::remove.
QCoro::Task<void> SupabaseMessageRepository::deleteMessage(QString messageId) {
    try {
        const QJsonObject params{{QStringLiteral("p_message_id"), messageId}};
        auto run = client().rpc(QStringLiteral("delete_message"), params);
        co_await std::move(run);
    } catch (...) {
        throw mapMessageError(std::current_exception(), MessageWrite::remove);
    }
}

// Adding a reaction that already exists succeeds too: when the insert reports a duplicate, the
// stored row is read and returned. So a repeated call gives the same reaction, not an error.
QCoro::Task<Reaction> SupabaseMessageRepository::addReaction(std::optional<QString> customEmojiId, QString emoji,
                                                             QString messageId) {
    try {
        QJsonObject row{{QStringLiteral("message_id"), messageId}, {QStringLiteral("emoji"), emoji}};
        if (customEmojiId) {
            row.insert(QStringLiteral("custom_emoji_id"), *customEmojiId);
        }
        PostgrestQuery q = client().from(QStringLiteral("reactions"));
        q.insert(row).select(kReactionSelect).single();
        auto run = q.execute();
        const QJsonValue answer = co_await std::move(run);
        co_return reactionFromJson(answer.toObject());
    } catch (const PostgrestException &e) {
        // A custom emoji removed meanwhile is told as that emoji's problem.
        if (customEmojiId && e.message == QStringLiteral("emoji_not_found")) {
            throw customEmojiProblemException(CustomEmojiProblem::notFound, std::current_exception());
        }
        // Only a unique violation goes on past this handler; an error without a code also throws
        // here. The reread sits after the try because co_await is not allowed inside a catch
        // block.
        if (e.code != QStringLiteral("23505")) {
            throw *AppException::from(std::current_exception());
        }
    } catch (...) {
        throw *AppException::from(std::current_exception());
    }
    try {
        PostgrestQuery q = client().from(QStringLiteral("reactions"));
        q.select(kReactionSelect).eq(QStringLiteral("message_id"), messageId).eq(QStringLiteral("user_id"),
                                                                                   signedInUserId());
        // A custom emoji is looked up by its id alone, a plain one by its text, so a custom
        // emoji's text need not match the stored row.
        if (customEmojiId) {
            q.eq(QStringLiteral("custom_emoji_id"), *customEmojiId);
        } else {
            q.eq(QStringLiteral("emoji"), emoji);
        }
        // single() asks for one object instead of an array. If the reaction has been removed in
        // the meantime, no row matches and the call ends as an AppException.
        q.limit(1).single();
        auto run = q.execute();
        const QJsonValue answer = co_await std::move(run);
        co_return reactionFromJson(answer.toObject());
    } catch (...) {
        throw *AppException::from(std::current_exception());
    }
}

// Takes the reaction's own id, not message and emoji. Deleting a row that is already gone matches
// nothing and still succeeds.
QCoro::Task<void> SupabaseMessageRepository::removeReaction(QString reactionId) {
    try {
        PostgrestQuery q = client().from(QStringLiteral("reactions"));
        q.remove().eq(QStringLiteral("id"), reactionId);
        auto run = q.execute();
        co_await std::move(run);
    } catch (...) {
        throw *AppException::from(std::current_exception());
    }
}

QCoro::Task<void> SupabaseMessageRepository::sendTyping(QString conversationId, QString userId, bool typing) {
    const QJsonObject payload{{QStringLiteral("user_id"), userId}, {QStringLiteral("typing"), typing}};
    // The event name must equal the one watch subscribes to. Nothing is stored in a table, and a
    // failure passes to the caller without being turned into an AppException here.
    auto run = _feed->broadcast(roomTopic(conversationId), QStringLiteral("typing"), payload);
    co_await std::move(run);
}

}  // namespace vantery::messages
