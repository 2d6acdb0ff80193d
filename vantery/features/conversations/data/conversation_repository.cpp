/*
 * Carries out changes to conversations on the backend, and locally where they can wait for a
 * connection. SupabaseConversationRemote calls the backend and turns its failures into errors with
 * a text for the user. LocalConversationRepository writes pins and notification levels to the
 * organisation database and queues them in the outbox within the same transaction; without a
 * current organisation it calls the remote directly. Joining a channel, opening a DM and creating
 * a channel need the server's answer, so they refuse to run offline and refresh the local data
 * after the call succeeds.
 */
#include "vantery/features/conversations/data/conversation_repository.h"

#include <QtCore/QJsonArray>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/conversations/data/conversation_list_query.h"
#include "vantery/features/messages/data/chat_payloads.h"
#include "vantery/features/messages/data/chat_remote.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::conversations {

namespace {
// Only fills the number into the error text of mapDmError. The count of people is not checked here
// before the call; the refusal comes from the backend, so this number has to agree with the limit
// applied there.
constexpr int kDmMaxPeople = 16;

// The text is passed as a function of the localisations, so its wording is chosen when the error
// is shown and not when it is thrown. The cause travels along for whoever handles the error.
AppException textError(const QString &code, LocalizedText text, std::exception_ptr cause = nullptr) {
    return AppException(std::nullopt, std::move(text), false, code, std::move(cause));
}

// The code and message of a backend (PostgREST) failure; none for any other failure.
struct BackendError {
    QString code;
    QString message;
};
// Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be null. A
// backend failure without a code gives none, so callers then treat it like any other failure.
std::optional<BackendError> backendErrorOf(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        if (e.code) return BackendError{*e.code, e.message};
    } catch (...) {
    }
    return std::nullopt;
}

// Reads the first column of the first row. No row, a NULL and a value that is not text all give
// none, so the callers below cannot tell a missing state row from an unset field, and do not need
// to.
std::optional<QString> sqlText(const local_db::SqlResultSet &r) {
    if (r.rows.empty() || r.rows.front().empty()) return std::nullopt;
    if (const auto *s = std::get_if<QString>(&r.rows.front().front())) return *s;
    return std::nullopt;
}
}  // namespace

// Used both when the backend refuses a pin and when the local count finds the limit reached, so
// the user gets the same code and text either way.
AppException pinLimitError(std::exception_ptr cause) {
    return textError(QStringLiteral("pin_limit"),
                     [](const AppLocalizations &l10n) { return l10n.conversationsPinLimit(kPinLimit); },
                     std::move(cause));
}

AppException needsConnectionError() {
    return textError(QStringLiteral("needs_connection"),
                     [](const AppLocalizations &l10n) { return l10n.localDataNeedsConnection(); });
}

// One backend code covers several causes, so the message decides between them. What matches no
// case, including a 42501 with another message, goes through the general conversion at the end.
AppException mapDmError(std::exception_ptr error) {
    if (const std::optional<BackendError> e = backendErrorOf(error)) {
        const QString code = e->code;
        // In PostgreSQL 22023 stands for an invalid parameter value. A message with "at most"
        // means too many people; any other message under this code is shown as an empty choice of
        // people.
        if (code == QLatin1String("22023")) {
            if (e->message.contains(QLatin1String("at most"))) {
                return textError(code, [](const AppLocalizations &l) { return l.conversationsErrorDmTooMany(kDmMaxPeople); },
                                 error);
            }
            return textError(code, [](const AppLocalizations &l) { return l.conversationsErrorDmEmpty(); }, error);
        }
        // In PostgreSQL 42501 stands for insufficient privilege. The first test wants the whole
        // message to be equal, the second only a word within it, so a change of these messages on
        // the backend changes which text the user sees.
        if (code == QLatin1String("42501")) {
            if (e->message == QLatin1String("dm_not_allowed")) {
                return textError(code, [](const AppLocalizations &l) { return l.conversationsErrorDmNotAllowed(); }, error);
            }
            if (e->message.contains(QLatin1String("participants"))) {
                return textError(code, [](const AppLocalizations &l) { return l.conversationsErrorDmUnavailable(); },
                                 error);
            }
        }
    }
    return *AppException::from(error);
}

// Both readers are called anew for each operation, so the client and the chat object are looked up
// at the time of use and not when this object is built.
SupabaseConversationRemote::SupabaseConversationRemote(ClientReader client, ChatReader chat)
    : _client(std::move(client)), _chat(std::move(chat)) {}

QCoro::Task<void> SupabaseConversationRemote::setConversationPin(QString conversationId, std::optional<QString> rank) {
    std::exception_ptr failure;
    try {
        auto call = _chat()->setConversationPin(conversationId, rank);
        co_await std::move(call);
    } catch (...) {
        // The exception is kept past the handler so that it can be examined below and passed on as
        // the cause of the mapped error.
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // In PostgreSQL 23514 is a check violation, which other rules can raise too. The message has
    // to name pin_limit as well before the pin limit is reported.
    if (const std::optional<BackendError> e = backendErrorOf(failure);
        e && e->code == QLatin1String("23514") && e->message.contains(QLatin1String("pin_limit"))) {
        throw pinLimitError(failure);
    }
    throw *AppException::from(failure);
}

// The parameters are taken by value, here and in the other coroutines, because they are copied
// into the coroutine frame. A reference could outlive its object while the call is suspended.
QCoro::Task<void> SupabaseConversationRemote::setNotifyLevel(QString conversationId, NotifyLevel level) {
    std::exception_ptr failure;
    try {
        auto call = _chat()->setNotifyLevel(conversationId, notifyLevelName(level));
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw *AppException::from(failure);
}

QCoro::Task<void> SupabaseConversationRemote::joinChannel(QString conversationId) {
    std::exception_ptr failure;
    try {
        const QJsonObject params{{QStringLiteral("p_conversation_id"), conversationId}};
        auto call = _client()->rpc(QStringLiteral("join_channel"), params);
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw *AppException::from(failure);
}

// The one remote call that maps its failures through mapDmError, since the refusals for DMs have
// texts of their own.
QCoro::Task<QString> SupabaseConversationRemote::getOrCreateDm(QString orgId, QStringList userIds) {
    std::exception_ptr failure;
    QString id;
    try {
        const QJsonObject params{{QStringLiteral("p_org_id"), orgId},
                                 {QStringLiteral("p_user_ids"), QJsonArray::fromStringList(userIds)}};
        auto call = _client()->rpc(QStringLiteral("get_or_create_dm"), params);
        const QJsonValue answer = co_await std::move(call);
        id = answer.toString();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw mapDmError(failure);
    co_return id;
}

QCoro::Task<Conversation> SupabaseConversationRemote::createChannel(QString orgId, QString name, bool isPrivate,
                                                                    QString description) {
    std::exception_ptr failure;
    QJsonObject row;
    try {
        // A description of only spaces is sent as JSON null and not as an empty text. The name is
        // trimmed too, so " news " is created as "news".
        const QString about = description.trimmed();
        const QJsonObject params{
            {QStringLiteral("p_org_id"), orgId},
            {QStringLiteral("p_name"), name.trimmed()},
            {QStringLiteral("p_visibility"), isPrivate ? QStringLiteral("private") : QStringLiteral("public")},
            {QStringLiteral("p_description"), about.isEmpty() ? QJsonValue() : QJsonValue(about)},
            {QStringLiteral("p_is_org_wide"), false}};
        auto call = _client()->rpc(QStringLiteral("create_channel"), params);
        const QJsonValue answer = co_await std::move(call);
        // The function's answer is accepted as a list of rows, from which the first is taken, or
        // as a single object.
        row = answer.isArray() ? answer.toArray().first().toObject() : answer.toObject();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // In PostgreSQL 23505 is a unique violation; for this call it is reported as a channel
        // name already taken.
        if (const std::optional<BackendError> e = backendErrorOf(failure); e && e->code == QLatin1String("23505")) {
            throw textError(QStringLiteral("23505"),
                            [](const AppLocalizations &l) { return l.conversationsErrorChannelNameTaken(); }, failure);
        }
        throw *AppException::from(failure);
    }
    Conversation created = Conversation::fromRow(row);
    co_return created;
}

// Makes its requests one after another and builds the list only when they have succeeded. A
// failure in any of them fails the whole fetch, so the caller never gets a list with some parts
// left out.
QCoro::Task<ConversationListData> SupabaseConversationRemote::fetchList(QString orgId, QString userId) {
    std::exception_ptr failure;
    ConversationListData list;
    try {
        SupabaseClient *client = _client();  // await-safe: the app's one client (init_supabase), never let go
        const QJsonObject params{{QStringLiteral("p_org_id"), orgId}};
        auto counts = client->rpc(QStringLiteral("unread_counts"), params);
        // These rows serve as the state rows of buildConversationList, where having one is what
        // marks the user as a member. A conversation missing from this answer is therefore treated
        // as one the user has not joined.
        const QJsonArray states = (co_await std::move(counts)).toArray();
        PostgrestQuery conversations = client->from(QStringLiteral("conversations"));
        conversations
            .select(QStringLiteral("id, org_id, kind, name, description, visibility, is_org_wide, is_archived, "
                                   "avatar_key, last_message_at, created_by, created_at"))
            .eq(QStringLiteral("org_id"), orgId);
        auto readConversations = conversations.execute();
        const QJsonArray rows = (co_await std::move(readConversations)).toArray();
        // Only DMs show their participants, so members are asked for these ids alone and the
        // channels keep an empty participant list.
        QStringList dmIds;
        for (const QJsonValue &v : rows) {
            if (v.toObject().value(QLatin1String("kind")) == QJsonValue(QStringLiteral("dm"))) {
                dmIds << v.toObject().value(QLatin1String("id")).toString();
            }
        }
        // Rows without a rank are filtered out on the server, so only pinned conversations come
        // back.
        PostgrestQuery pins = client->from(QStringLiteral("conversation_user_state"));
        pins.select(QStringLiteral("conversation_id, pin_rank"))
            .eq(QStringLiteral("org_id"), orgId)
            .eq(QStringLiteral("user_id"), userId)
            .filter(QStringLiteral("pin_rank"), QStringLiteral("not.is"), QStringLiteral("null"));
        auto readPins = pins.execute();
        const QJsonArray pinRows = (co_await std::move(readPins)).toArray();
        QJsonArray memberRows;
        // Without DMs the request is left out, as its id filter would be empty; memberRows then
        // stays an empty array.
        if (!dmIds.isEmpty()) {
            PostgrestQuery members = client->from(QStringLiteral("conversation_members"));
            members.select(QStringLiteral("conversation_id, user_id")).in(QStringLiteral("conversation_id"), dmIds);
            auto readMembers = members.execute();
            memberRows = (co_await std::move(readMembers)).toArray();
        }
        list = buildConversationList(rows, memberRows, pinRows, states);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw *AppException::from(failure);
    co_return list;
}

// Refuses only in the offline state. In any other state the call is tried and reports its own
// failure. Thrown inside a coroutine, the error reaches the caller when it awaits the task.
void LocalConversationRepository::requireConnection() const {
    if (_s.connectivity() == ConnectivityState::offline) throw needsConnectionError();
}

// By the time this runs the backend has already made the change. A failed refresh is therefore
// logged and not thrown; otherwise a successful join or creation would look like a failure to the
// caller.
QCoro::Task<void> LocalConversationRepository::afterMembershipChange(QString orgId, QString conversationId) {
    if (!_s.membershipChanged) co_return;
    try {
        auto refresh = _s.membershipChanged(orgId, conversationId);
        co_await std::move(refresh);
    } catch (...) {
        logSafe(QStringLiteral("conversations: refresh after a membership change"), std::current_exception());
    }
}

// await-safe: its one caller, the list controller, holds the repository (`repo`, a shared pointer) while it awaits this
QCoro::Task<void> LocalConversationRepository::setConversationPin(QString conversationId, QString userId,
                                                                  std::optional<QString> rank) {
    // Without a current organisation there is no local database to write to or outbox to queue in,
    // so the change goes straight to the backend and needs a connection.
    const std::optional<QString> orgId = _s.currentOrgId();
    if (!orgId) {
        requireConnection();
        auto call = _s.remote->setConversationPin(conversationId, rank);
        co_await std::move(call);
        co_return;
    }
    // Guards against a change asked for by a user who is no longer the current one: it ends
    // quietly, before the database is opened, so the rank is not written under another user.
    if (_s.currentUserId() != userId) co_return;
    const std::shared_ptr<local_db::OrgDatabase> db = _s.database(*orgId);
    const std::shared_ptr<outbox::Outbox> outbox = _s.outbox(*orgId);
    // The read, the limit check, the update and the queue entry share one transaction, so the
    // check and the write see the same state. The returns and the throw before the commit come
    // before anything has been written.
    auto tx = db->transaction();
    auto read = tx->customSelect(QStringLiteral("SELECT pin_rank FROM conversation_state WHERE conversation_id = ?1"),
                                 {conversationId});
    const std::optional<QString> old = sqlText(co_await std::move(read));
    // Also covers unpinning what is not pinned, where both are none. Nothing is written and
    // nothing is queued.
    if (old == rank) co_return;
    // Only a new pin can raise the count. Moving a pinned conversation or unpinning it skips the
    // check, so both still work when the limit is reached.
    if (rank && !old) {
        // Counts the other pinned conversations of the same kind, so channels and DMs each have
        // the full limit to themselves.
        auto count = tx->customSelect(
            QStringLiteral("SELECT COUNT(*) AS n FROM conversation_state s JOIN conversations c ON c.id = "
                           "s.conversation_id WHERE s.pin_rank IS NOT NULL AND s.conversation_id <> ?1 AND c.kind = "
                           "(SELECT kind FROM conversations WHERE id = ?1)"),
            {conversationId});
        const local_db::SqlResultSet n = co_await std::move(count);
        const qint64 pins = n.rows.empty() ? 0 : std::get<qint64>(n.rows.front().front());
        // The count leaves out the conversation being pinned, so a count equal to the limit
        // already means that one more would exceed it.
        if (pins >= kPinLimit) throw pinLimitError();
    }
    const local_db::SqlValue rankValue = rank ? local_db::SqlValue(*rank) : local_db::SqlValue(nullptr);
    // Creates the state row if there is none. On an existing row only the rank and the pending
    // mark change, so unread counts and the notification level stay. Unpinning writes a NULL rank
    // and keeps the row.
    auto upsert = tx->customUpdate(
        QStringLiteral("INSERT INTO conversation_state (conversation_id, org_id, user_id, pin_rank, local_state) "
                       "VALUES (?1, ?2, ?3, ?4, 'pending') ON CONFLICT (conversation_id) DO UPDATE SET pin_rank = "
                       "excluded.pin_rank, local_state = 'pending'"),
        {conversationId, *orgId, userId, rankValue});
    co_await std::move(upsert);
    // The first payload holds the new rank, the second the rank read at the start of the
    // transaction.
    const messages::ChatWrite write = messages::ChatWrite::setConversationPin(
        messages::ConversationPinPayload{conversationId, rank}, messages::ConversationPinPayload{conversationId, old});
    // Passing the transaction ties the queue entry to the row change: both take effect with the
    // commit below, so a pending row is not left without its queued write.
    auto queued = messages::enqueueChatWrite(*outbox, write, std::nullopt, tx.get());
    co_await std::move(queued);
    auto commit = tx->commit();
    co_await std::move(commit);
}

// await-safe: its one caller, the list controller, holds the repository (`repo`, a shared pointer) while it awaits this
QCoro::Task<void> LocalConversationRepository::setNotifyLevel(QString conversationId, NotifyLevel level,
                                                              QString userId) {
    // Follows the same steps as setConversationPin, without a limit to check: direct call when
    // there is no organisation, quiet end for another user, then one transaction for the row and
    // its queue entry.
    const std::optional<QString> orgId = _s.currentOrgId();
    if (!orgId) {
        requireConnection();
        auto call = _s.remote->setNotifyLevel(conversationId, level);
        co_await std::move(call);
        co_return;
    }
    if (_s.currentUserId() != userId) co_return;
    const std::shared_ptr<local_db::OrgDatabase> db = _s.database(*orgId);
    const std::shared_ptr<outbox::Outbox> outbox = _s.outbox(*orgId);
    auto tx = db->transaction();
    auto read = tx->customSelect(
        QStringLiteral("SELECT notify_level FROM conversation_state WHERE conversation_id = ?1"), {conversationId});
    // A missing row or an unset level counts as "all". Choosing "all" for such a conversation
    // therefore ends below without a write, and for another level "all" is recorded as the old
    // value.
    const QString old = sqlText(co_await std::move(read)).value_or(QStringLiteral("all"));
    const QString next = notifyLevelName(level);
    if (old == next) co_return;
    auto upsert = tx->customUpdate(
        QStringLiteral("INSERT INTO conversation_state (conversation_id, org_id, user_id, notify_level, local_state) "
                       "VALUES (?1, ?2, ?3, ?4, 'pending') ON CONFLICT (conversation_id) DO UPDATE SET notify_level = "
                       "excluded.notify_level, local_state = 'pending'"),
        {conversationId, *orgId, userId, next});
    co_await std::move(upsert);
    const messages::ChatWrite write = messages::ChatWrite::setNotifyLevel(
        messages::NotifyLevelPayload{conversationId, next}, messages::NotifyLevelPayload{conversationId, old});
    auto queued = messages::enqueueChatWrite(*outbox, write, std::nullopt, tx.get());
    co_await std::move(queued);
    auto commit = tx->commit();
    co_await std::move(commit);
}

// await-safe: its one caller, the list controller, holds the repository (`repo`, a shared pointer) while it awaits this
QCoro::Task<void> LocalConversationRepository::joinChannel(QString conversationId) {
    // Joining is not queued for later: membership is granted by the backend, so the call is
    // refused at once when offline.
    requireConnection();
    auto call = _s.remote->joinChannel(conversationId);
    co_await std::move(call);
    // Runs only after the backend accepted the join, since a failed call has already thrown.
    // Without a current organisation there is no local data to refresh.
    if (const std::optional<QString> orgId = _s.currentOrgId()) {
        auto refresh = afterMembershipChange(*orgId, conversationId);
        co_await std::move(refresh);
    }
}

// The id is returned after the refresh has ended, so the new conversation has had its chance to
// reach the local data before the caller uses it. If the refresh fails, the id is still returned.
QCoro::Task<QString> LocalConversationRepository::getOrCreateDm(QString orgId, QStringList userIds) {
    requireConnection();
    auto call = _s.remote->getOrCreateDm(orgId, userIds);
    const QString id = co_await std::move(call);
    auto refresh = afterMembershipChange(orgId, id);
    co_await std::move(refresh);
    co_return id;
}

QCoro::Task<Conversation> LocalConversationRepository::createChannel(QString orgId, QString name, bool isPrivate,
                                                                     QString description) {
    requireConnection();
    auto call = _s.remote->createChannel(orgId, name, isPrivate, description);
    Conversation created = co_await std::move(call);
    // Uses the id from the backend's row, as the channel has none before the call. The channel is
    // returned even when this refresh fails.
    auto refresh = afterMembershipChange(orgId, created.id);
    co_await std::move(refresh);
    co_return created;
}

}  // namespace vantery::conversations
