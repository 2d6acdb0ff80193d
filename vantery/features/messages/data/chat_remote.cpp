/*
 * Carries out chat operations on the backend, either as database function calls or as table
 * queries. Each operation builds its parameters or filters and passes them to `rpc` or `table`,
 * which wrap the request in a function taking an abort signal and let `limits_` run it; the JSON
 * answer is then reduced to a row, a flag, a position or a count. Operations filtered by the
 * signed-in user resolve the id first, so they throw before sending anything when there is no
 * session. Backend errors travel to the caller, except for a few insert errors that `setMentions`
 * absorbs.
 */
#include "vantery/features/messages/data/chat_remote.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>
#include <algorithm>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery::messages {

namespace {

QJsonArray toArray(const QStringList &list) {
    QJsonArray out;
    for (const QString &s : list) {
        out.append(s);
    }
    return out;
}

// An empty QJsonValue is null, not undefined. A QJsonObject keeps a key whose value is null but
// drops one that is undefined, so the parameter still goes out.
QJsonValue orNull(const std::optional<QString> &value) { return value ? QJsonValue(*value) : QJsonValue(); }

// A free coroutine with parameters by value: they live in the coroutine frame, so the name, the
// parameters and the signal behind `abort.get()` outlast the suspension. References to a caller's
// locals would not.
QCoro::Task<QJsonValue> runRpc(SupabaseClient *client, QString name, QJsonObject params,
                               std::shared_ptr<AbortSignal> abort) {
    QJsonValue answer = co_await client->rpc(name, params, abort.get());
    co_return answer;
}

// Takes the query by value, so each run attaches its signal to its own copy. The signal has to be
// set before `execute`, and the shared pointer keeps it alive until the answer arrives.
QCoro::Task<QJsonValue> runQuery(PostgrestQuery query, std::shared_ptr<AbortSignal> abort) {
    query.abortWith(abort.get());
    QJsonValue answer = co_await query.execute();
    co_return answer;
}

// Accepts a bare object or a list of rows: {"id":"a"} and [{"id":"a"}] give the same object. An
// empty list, a null or a list starting with something else gives none, because `toArray` turns a
// non-array into an empty array.
std::optional<QJsonObject> firstObject(const QJsonValue &answer) {
    if (answer.isObject()) {
        return answer.toObject();
    }
    const QJsonArray rows = answer.toArray();
    if (!rows.isEmpty() && rows.first().isObject()) {
        return rows.first().toObject();
    }
    return std::nullopt;
}

// The backend call has already finished when this runs, so an unreadable answer costs only the
// position and does not make the call count as failed.
std::optional<qint64> readPosition(const QJsonValue &answer) {
    try {
        return local_db::timestampMicros(answer);
    } catch (const std::exception &) {
        return std::nullopt;  // an answer that is not a time
    }
}

// Shared by the fetch and the delete, so both address the same reaction. A custom emoji is matched
// by its id alone and the `emoji` text is then ignored; the user filter keeps other people's
// reactions out.
void reactionFilters(PostgrestQuery &q, const QString &messageId, const QString &emoji,
                     const std::optional<QString> &customEmojiId, const QString &userId) {
    q.eq(QStringLiteral("message_id"), messageId).eq(QStringLiteral("user_id"), userId);
    if (customEmojiId) {
        q.eq(QStringLiteral("custom_emoji_id"), *customEmojiId);
    } else {
        q.eq(QStringLiteral("emoji"), emoji);
    }
}

}  // namespace

// Looks in the message first and in the details second. Details may be any JSON value, so they are
// brought to text before the search; the match is case-sensitive.
bool errorMentions(const PostgrestException &error, const QString &text) {
    if (error.message.contains(text)) {
        return true;
    }
    QString details;
    if (error.details.isString()) {
        details = error.details.toString();
    } else if (error.details.isNull() || error.details.isUndefined()) {
        // Missing details are searched as the word "null", so a search for that word would match
        // them.
        details = QStringLiteral("null");
    } else {
        details =
            QString::fromUtf8(QJsonDocument::fromVariant(error.details.toVariant()).toJson(QJsonDocument::Compact));
        // Only objects and arrays form a JSON document. For a number or boolean the text is empty,
        // and the value's plain text is used instead.
        if (details.isEmpty()) {
            details = error.details.toVariant().toString();
        }
    }
    return details.contains(text);
}

// The quotes are part of the search, as PostgreSQL quotes identifiers in its messages. A longer
// name such as "message_mentions_pkey" therefore does not match.
bool errorNamesTable(const PostgrestException &error) {
    return errorMentions(error, QStringLiteral("\"message_mentions\""));
}

SupabaseChatRemote::SupabaseChatRemote(ClientReader client, RequestLimits limits)
    : client_(std::move(client)), limits_(std::move(limits)) {}

// The reader is asked on each call instead of keeping a client, so a replaced client is picked up
// by the next request. It must not return null.
SupabaseClient &SupabaseChatRemote::client() const { return *client_(); }

// A session with an empty user id counts as signed out, so callers never filter by an empty id.
std::optional<QString> SupabaseChatRemote::currentUserId() const {
    const auto &session = client().auth().currentSession();
    if (!session || session->userId().isEmpty()) {
        return std::nullopt;
    }
    return session->userId();
}

// For operations that need a user. Called inside a coroutine, the exception reaches whoever awaits
// the task.
QString SupabaseChatRemote::me() const {
    const auto id = currentUserId();
    if (!id) {
        throw AuthSessionMissingException();
    }
    return *id;
}

// The client is read once, before the request is handed to `limits_`, so the call stays with that
// client even if the provider changes meanwhile.
QCoro::Task<QJsonValue> SupabaseChatRemote::rpc(QString name, QJsonObject params) {
    SupabaseClient *c = client_();
    // The lambda is not a coroutine itself: it passes copies of its captures to `runRpc` and
    // returns that task, so nothing depends on the lambda's lifetime after it returns.
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [c, name, params](std::shared_ptr<AbortSignal> abort) { return runRpc(c, name, params, std::move(abort)); };
    QJsonValue answer = co_await limits_.run<QJsonValue>(std::move(request));
    co_return answer;
}

// `build` runs synchronously, once, before the limits come into play, so an exception in it means
// that no request is sent. It chooses the operation and adds the filters to the query in place.
QCoro::Task<QJsonValue> SupabaseChatRemote::table(QString name, std::function<void(PostgrestQuery &)> build) {
    PostgrestQuery query = client().from(name);
    build(query);
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [query](std::shared_ptr<AbortSignal> abort) { return runQuery(query, std::move(abort)); };
    QJsonValue answer = co_await limits_.run<QJsonValue>(std::move(request));
    co_return answer;
}

// The caller supplies the message id, so it knows the id before the backend answers.
// `payload.poll` is not sent from here; polls go through `createPoll`.
QCoro::Task<QJsonObject> SupabaseChatRemote::sendMessage(QString conversationId, QString messageId,
                                                         SendMessagePayload payload) {
    QJsonObject params{{QStringLiteral("p_conversation_id"), conversationId},
                       {QStringLiteral("p_body"), payload.body},
                       {QStringLiteral("p_id"), messageId}};
    // Leaves an unset value out of the parameters instead of sending null, unlike `orNull`.
    const auto putIf = [&params](const char *key, const std::optional<QString> &value) {
        if (value) {
            params.insert(QLatin1String(key), *value);
        }
    };
    putIf("p_parent_id", payload.parentId);
    putIf("p_reply_to_id", payload.replyToId);
    putIf("p_code", payload.code);
    putIf("p_code_language", payload.codeLanguage);
    // An empty mention list is left out, while an empty preview list is sent as [], because for
    // previews empty and unset mean different things.
    if (!payload.mentions.isEmpty()) {
        params.insert(QStringLiteral("p_mentions"), toArray(payload.mentions));
    }
    putIf("p_broadcast_id", payload.broadcastId);
    if (payload.linkPreviews) {
        params.insert(QStringLiteral("p_link_previews"), toArray(*payload.linkPreviews));
    }
    if (payload.gif) {
        params.insert(QStringLiteral("p_gif"), local_db::toQtJson(*payload.gif));
    }
    const QJsonValue answer = co_await rpc(QStringLiteral("send_message"), params);
    co_return answer.toObject();
}

// The closing time arrives already resolved. The poll's own `closesAt` and `closesIn` are not read
// here, so a relative span such as 3600 seconds has to be turned into a time beforehand, as
// `closesAtFrom` does.
QCoro::Task<QJsonObject> SupabaseChatRemote::createPoll(std::optional<qint64> closesAt, QString conversationId,
                                                        QString messageId, CreatePollPayload poll) {
    QJsonObject params{
        {QStringLiteral("p_conversation_id"), conversationId},
        {QStringLiteral("p_question"), poll.question},
        {QStringLiteral("p_options"), toArray(poll.options)},
        {QStringLiteral("p_multiple"), poll.multiple},
        {QStringLiteral("p_anonymous"), poll.anonymous},
        {QStringLiteral("p_results"), poll.resultsOnClose ? QStringLiteral("on_close") : QStringLiteral("live")},
        {QStringLiteral("p_guests"), poll.guests},
        {QStringLiteral("p_id"), messageId}};
    // Without a closing time the parameter is left out altogether.
    if (closesAt) {
        params.insert(QStringLiteral("p_closes_at"), local_db::formatTimestampMicros(*closesAt));
    }
    const QJsonValue answer = co_await rpc(QStringLiteral("create_poll"), params);
    co_return answer.toObject();
}

// The query does not ask for a single row, so an unknown id comes back as an empty list and reads
// as none instead of raising an error.
QCoro::Task<std::optional<QJsonObject>> SupabaseChatRemote::fetchMessage(QString messageId) {
    const std::function<void(PostgrestQuery &)> build = [messageId](PostgrestQuery &q) {
        q.select().eq(QStringLiteral("id"), messageId);
    };
    const QJsonValue answer = co_await table(QStringLiteral("messages"), build);
    co_return firstObject(answer.toArray());
}

// The answer is ignored; returning without an exception is the only sign of success.
QCoro::Task<void> SupabaseChatRemote::deleteMessage(QString messageId) {
    const QJsonObject params{{QStringLiteral("p_message_id"), messageId}};
    co_await rpc(QStringLiteral("delete_message"), params);
}

// Takes one of two routes, depending on whether the previews are to change. Both give the edited
// row, or none when the answer holds no row.
QCoro::Task<std::optional<QJsonObject>> SupabaseChatRemote::updateMessage(QString messageId, QString body,
                                                                          std::optional<QString> code,
                                                                          std::optional<QString> codeLanguage,
                                                                          std::optional<QStringList> linkPreviews) {
    // A language is meaningless without code, so removing the code clears the language too, even
    // if the caller passed one.
    const QJsonValue language = code ? orNull(codeLanguage) : QJsonValue();
    // Unset previews must stay as they are, so this update names only the three text columns. An
    // empty list does not come this way: it goes to the function below as [].
    if (!linkPreviews) {
        const QJsonObject values{{QStringLiteral("body"), body},
                                 {QStringLiteral("code"), orNull(code)},
                                 {QStringLiteral("code_language"), language}};
        // The trailing `select` makes the update return the changed row; if no row has this id,
        // the list is empty.
        const std::function<void(PostgrestQuery &)> build = [messageId, values](PostgrestQuery &q) {
            q.update(values).eq(QStringLiteral("id"), messageId).select();
        };
        const QJsonValue answer = co_await table(QStringLiteral("messages"), build);
        co_return firstObject(answer.toArray());
    }
    const QJsonObject params{{QStringLiteral("p_message_id"), messageId},
                             {QStringLiteral("p_body"), body},
                             {QStringLiteral("p_code"), orNull(code)},
                             {QStringLiteral("p_code_language"), language},
                             {QStringLiteral("p_link_previews"), toArray(*linkPreviews)}};
    const QJsonValue answer = co_await rpc(QStringLiteral("edit_message"), params);
    co_return firstObject(answer.toArray());
}

// Brings the stored mentions in line with `userIds` by sending only the differences, and returns
// those that hold afterwards. With a and b stored and b and c wanted, it deletes a, keeps b and
// inserts c, giving [b, c], or [b] if c is refused. The steps are separate requests: after an
// exception the earlier ones stand, and a repeated call reads the rows afresh and does what
// remains.
QCoro::Task<QStringList> SupabaseChatRemote::setMentions(QString messageId, QStringList userIds) {
    const QString mentions = QStringLiteral("message_mentions");
    const std::function<void(PostgrestQuery &)> reading = [messageId](PostgrestQuery &q) {
        q.select(QStringLiteral("user_id")).eq(QStringLiteral("message_id"), messageId);
    };
    const QJsonValue rows = co_await table(mentions, reading);
    QSet<QString> present;
    for (const QJsonValue &r : rows.toArray()) {
        present.insert(r.toObject().value(QLatin1String("user_id")).toString());
    }
    // The set also folds duplicate ids, so no user is inserted twice.
    const QSet<QString> wanted(userIds.begin(), userIds.end());
    const QSet<QString> extra = present - wanted;
    // Skips the request when nothing has to go, so an `in` filter with no ids is never sent.
    if (!extra.isEmpty()) {
        const QStringList ids(extra.begin(), extra.end());
        const std::function<void(PostgrestQuery &)> removing = [messageId, ids](PostgrestQuery &q) {
            q.remove().eq(QStringLiteral("message_id"), messageId).in(QStringLiteral("user_id"), ids);
        };
        co_await table(mentions, removing);
    }
    // Starts with the mentions that were already there; the loop adds those it manages to insert.
    QSet<QString> result = present & wanted;
    // Holds all wanted ids at first, and the loop skips the stored ones. Sorting matters because a
    // QSet has no stable order; it makes the inserts run in the same order every time.
    QStringList missing(wanted.begin(), wanted.end());
    missing.sort();
    for (const QString &userId : missing) {
        if (present.contains(userId)) {
            continue;
        }
        // One request per user, so that a refused user does not take the others down with it.
        const QJsonObject row{{QStringLiteral("message_id"), messageId}, {QStringLiteral("user_id"), userId}};
        const std::function<void(PostgrestQuery &)> inserting = [row](PostgrestQuery &q) { q.insert(row); };
        try {
            co_await table(mentions, inserting);
            result.insert(userId);
        } catch (const PostgrestException &e) {
            const QString code = e.code.value_or(QString());
            // 23505 is PostgreSQL's unique violation: the row appeared since the read, so the
            // mention holds. 42501 (insufficient privilege) and 23503 (foreign key violation)
            // concern this one user, who is left out of the result. Other errors, including those
            // without a code, end the whole call.
            if (code == QLatin1String("23505")) {
                result.insert(userId);
            } else if (code != QLatin1String("42501") && code != QLatin1String("23503")) {
                throw;
            }
        }
    }
    // The list can be shorter than `userIds`, which is how the caller learns that someone was
    // refused.
    QStringList sorted(result.begin(), result.end());
    sorted.sort();
    co_return sorted;
}

// The row carries no user id. The emoji text is stored even with a custom emoji, although lookups
// then go by the custom id only.
QCoro::Task<QJsonObject> SupabaseChatRemote::insertReaction(QString messageId, QString emoji,
                                                            std::optional<QString> customEmojiId) {
    QJsonObject row{{QStringLiteral("message_id"), messageId}, {QStringLiteral("emoji"), emoji}};
    if (customEmojiId) {
        row.insert(QStringLiteral("custom_emoji_id"), *customEmojiId);
    }
    // `single` asks for one object instead of a list, which is why the answer is read with
    // `toObject`.
    const std::function<void(PostgrestQuery &)> build = [row](PostgrestQuery &q) { q.insert(row).select().single(); };
    const QJsonValue answer = co_await table(QStringLiteral("reactions"), build);
    co_return answer.toObject();
}

QCoro::Task<std::optional<QJsonObject>> SupabaseChatRemote::fetchOwnReaction(QString messageId, QString emoji,
                                                                             std::optional<QString> customEmojiId) {
    // Resolved before the query is built, so a missing session raises its own error and no request
    // goes out.
    const QString user = me();
    const std::function<void(PostgrestQuery &)> build = [messageId, emoji, customEmojiId, user](PostgrestQuery &q) {
        q.select();
        reactionFilters(q, messageId, emoji, customEmojiId, user);
    };
    const QJsonValue answer = co_await table(QStringLiteral("reactions"), build);
    co_return firstObject(answer.toArray());
}

// Deleting a reaction that is already gone matches no row and succeeds, so the call can be
// repeated.
QCoro::Task<void> SupabaseChatRemote::deleteOwnReaction(QString messageId, QString emoji,
                                                        std::optional<QString> customEmojiId) {
    const QString user = me();
    const std::function<void(PostgrestQuery &)> build = [messageId, emoji, customEmojiId, user](PostgrestQuery &q) {
        q.remove();
        reactionFilters(q, messageId, emoji, customEmojiId, user);
    };
    co_await table(QStringLiteral("reactions"), build);
}

// Updates the user's state row for a conversation and tells whether there was one. It never
// inserts, so false means that no row matched and nothing was stored.
QCoro::Task<bool> SupabaseChatRemote::updateOwnState(QString conversationId, QJsonObject values) {
    const QString user = me();
    const std::function<void(PostgrestQuery &)> build = [conversationId, user, values](PostgrestQuery &q) {
        // Selecting the id returns one entry per changed row; without it there would be nothing to
        // tell a hit from a miss.
        q.update(values)
            .eq(QStringLiteral("conversation_id"), conversationId)
            .eq(QStringLiteral("user_id"), user)
            .select(QStringLiteral("id"));
    };
    const QJsonValue answer = co_await table(QStringLiteral("conversation_user_state"), build);
    co_return !answer.toArray().isEmpty();
}

QCoro::Task<bool> SupabaseChatRemote::saveDraft(QString conversationId, std::optional<JsonMap> draft) {
    const QJsonObject values{{QStringLiteral("draft"), local_db::toQtJson(draft)}};
    const bool changed = co_await updateOwnState(conversationId, values);
    co_return changed;
}

// The message id is sent as null when unset, not left out. The result is the position the backend
// reports, in microseconds, which need not be that of the message passed in.
QCoro::Task<std::optional<qint64>> SupabaseChatRemote::markRead(QString conversationId,
                                                                std::optional<QString> messageId) {
    const QJsonObject params{{QStringLiteral("p_conversation_id"), conversationId},
                             {QStringLiteral("p_message_id"), orNull(messageId)}};
    const QJsonValue answer = co_await rpc(QStringLiteral("mark_read"), params);
    co_return readPosition(answer);
}

// The root message alone identifies the thread, so no conversation id is sent.
QCoro::Task<std::optional<qint64>> SupabaseChatRemote::markThreadRead(QString rootId,
                                                                      std::optional<QString> messageId) {
    const QJsonObject params{{QStringLiteral("p_root_id"), rootId},
                             {QStringLiteral("p_message_id"), orNull(messageId)}};
    const QJsonValue answer = co_await rpc(QStringLiteral("mark_thread_read"), params);
    co_return readPosition(answer);
}

QCoro::Task<QJsonObject> SupabaseChatRemote::setThreadFollow(QString rootId, bool following) {
    const QJsonObject params{{QStringLiteral("p_root_id"), rootId}, {QStringLiteral("p_following"), following}};
    const QJsonValue answer = co_await rpc(QStringLiteral("set_thread_follow"), params);
    // The answer may be an object or a list of rows; anything else becomes an empty object, so the
    // caller has to expect missing keys.
    co_return firstObject(answer).value_or(QJsonObject());
}

QCoro::Task<qint64> SupabaseChatRemote::markAllThreadsRead(QString orgId, std::optional<qint64> upto) {
    const QJsonObject params{
        {QStringLiteral("p_org_id"), orgId},
        {QStringLiteral("p_upto"), upto ? QJsonValue(local_db::formatTimestampMicros(*upto)) : QJsonValue()}};
    const QJsonValue answer = co_await rpc(QStringLiteral("mark_all_threads_read"), params);
    // JSON numbers arrive as doubles, so the count is cast to an integer, and an answer that is
    // not a number counts as 0.
    co_return answer.isDouble() ? static_cast<qint64>(answer.toDouble()) : 0;
}

// An unset rank goes out as an explicit null, which stands for not pinned.
QCoro::Task<QJsonObject> SupabaseChatRemote::setConversationPin(QString conversationId,
                                                                std::optional<QString> pinRank) {
    const QJsonObject params{{QStringLiteral("p_conversation_id"), conversationId},
                             {QStringLiteral("p_rank"), orNull(pinRank)}};
    const QJsonValue answer = co_await rpc(QStringLiteral("set_conversation_pin"), params);
    co_return answer.toObject();
}

// The level is passed on unchecked; NotifyLevelPayload's reader is what rejects values such as
// "ALL".
QCoro::Task<bool> SupabaseChatRemote::setNotifyLevel(QString conversationId, QString level) {
    const QJsonObject values{{QStringLiteral("notify_level"), level}};
    const bool changed = co_await updateOwnState(conversationId, values);
    co_return changed;
}

const Provider<std::shared_ptr<ChatRemote>> chatRemoteProvider(
    QStringLiteral("chatRemoteProvider"), [](Ref &ref) -> std::shared_ptr<ChatRemote> {
        ProviderContainer *container = &ref.container();
        auto loss = ref.watch(connectionLossProvider);
        auto timers = ref.read(timerFactoryProvider);
        // Captures the container and not `ref`, which is only a reference parameter of this
        // callback. The container must outlive the remote, since each request reads the client
        // through it.
        SupabaseChatRemote::ClientReader client = [container] { return container->read(supabaseClientProvider); };
        return std::make_shared<SupabaseChatRemote>(std::move(client),
                                                    RequestLimits(std::move(loss), std::move(timers)));
    });

}  // namespace vantery::messages
